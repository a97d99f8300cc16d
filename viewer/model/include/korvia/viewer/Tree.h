// The in-memory root of everything open in a study document: patients, their studies, the
// studies' series and the series' images, reached by four positions or by UID. The tree has no
// lock; its document serialises the threads that change it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"

namespace korvia::viewer {

class CTree;

class CPatientNode {
public:
    // A node made from a record can take its texts from it; one made from the ID alone has no such
    // source, so the name and birth date are left to SetPatientName and SetBirthDate.
    CPatientNode(const StudyRootTags& srt, CTree* tree);
    CPatientNode(const std::string& patientID, CTree* tree);
    virtual ~CPatientNode();
    // A copy would share the raw study pointers and the back pointer to the same tree, so two
    // nodes would stand for one patient.
    CPatientNode(const CPatientNode&) = delete;
    CPatientNode& operator=(const CPatientNode&) = delete;

    CTree* GetTree() const { return tree_; }
    std::string GetPatientID() const { return patientID_; }
    std::string GetPatientName() const { return patientName_; }
    std::string GetBirthDate() const { return birthDate_; }
    void SetPatientName(const std::string& name) { patientName_ = name; }
    void SetBirthDate(const std::string& date) { birthDate_ = date; }
    int GetIndex() const;

    int GetStudyCount() const { return static_cast<int>(studies_.size()); }
    CStudyNode* GetStudy(int i) const;
    int GetStudyIndex(const CStudyNode* study) const;
    CStudyNode* FindStudy(const std::string& studyUID) const;
    bool AddStudy(CStudyNode* study);
    CStudyNode* AddNewStudy(const StudyRootTags& srt, DSXObjectFactory* factory, bool visible, bool previous);
    CStudyNode* AddNewStudy(const std::string& studyUID, DSXObjectFactory* factory, bool visible, bool previous);

    // Starts true. DICOMSeries::LoadImages clears it when the image query of a streaming source
    // cannot be opened, so it tells whether the patient's images could be reached, not whether
    // studies are open.
    bool IsAvailable() const { return available_; }
    void SetAvailable(bool available) { available_ = available; }
    bool IsSelected() const { return selected_; }
    void SetSelected(bool selected) { selected_ = selected; }

    void SetSRTs(const std::vector<StudyRootTags>& records) { srts_.Set(records); }
    void ClearSRTs() { srts_.Clear(); }
    // Counts studies, not records: a study known to two sources counts once. With one such study
    // and one from a single source this gives 2, while GetNumberSRTs gives 2 and 1 for them.
    int GetSRTCount() const { return srts_.GetNumberStudies(); }
    int GetNumberSRTs(int i) const { return srts_.GetNumberSRTs(i); }
    // Position i follows the order in which the study UIDs were first added, not the date; j picks
    // one of the records held for that study.
    StudyRootTags GetSRT(int i, int j) const { return srts_.GetSRT(i, j); }
    StudyRootTags GetSRT(const std::string& studyUID, int j) const { return srts_.GetSRT(studyUID, j); }
    // This changes the record collection, so positions taken from GetSRTCount before the call may
    // no longer name the same study.
    void DropOpenedStudiesFromSRTs();

private:
    void Check() const;

    CTree* tree_;
    std::string patientID_, patientName_, birthDate_;
    bool available_ = true;
    // The same studies twice, by UID for lookups and by position for indexes; a change to one
    // container has to be made to the other as well.
    std::map<std::string, CStudyNode*> studyMap_;
    std::vector<CStudyNode*> studies_;
    CStudyNode* lastCreated_ = nullptr;
    bool selected_ = false;
    CStudyRootTagsCollection srts_;
};

// Item data of the series viewer's menus.
class CNodeIndexes {
public:
    // Stores the positions as given, without a range check. They name places and not nodes, so
    // adding or removing a patient, study, series or image can make them point at something else.
    CNodeIndexes(int patient, int study, int series, int image)
        : patientIndex(patient), studyIndex(study), seriesIndex(series), imageIndex(image) {}
    virtual ~CNodeIndexes() = default;
    int patientIndex, studyIndex, seriesIndex, imageIndex;
};

class CTree {
public:
    CTree() = default;
    virtual ~CTree();
    // Patients keep a pointer to their tree, so a copied tree would hold nodes that still refer to
    // the first one.
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    // Out-of-range positions give null or -1.
    int GetPatientCount() const { return static_cast<int>(patients_.size()); }
    int GetPatientIndex(const CPatientNode* patient) const;
    CPatientNode* GetPatient(int p) const;
    int GetStudyCount(int p) const;
    CStudyNode* GetStudy(int p, int s) const;
    int GetSeriesCount(int p, int s) const;
    int GetDICOMSeriesCount(int p, int s) const;
    CSeriesNode* GetSeries(int p, int s, int se) const;
    int GetImageCount(int p, int s, int se) const;
    CImage* GetImage(int p, int s, int se, int i) const;
    // Attributes belong to a settings object and a series can have several of those, so the four
    // positions of an image are not enough to pick one entry.
    CImageAttributes* GetImageAttributes(int p, int s, int se, int k, int i) const;
    // The reverse of GetSeries: the three positions are results, written through the references.
    void CalcIndices(int& p, int& s, int& se, const CSeriesNode* series) const;

    CPatientNode* FindPatient(const std::string& patientID) const;
    CStudyNode* FindStudy(const std::string& studyUID) const;
    CSeriesNode* FindSeries(const std::string& seriesUID) const;
    CSeriesNode* FindStoredSeries(const std::string& seriesUID) const;
    CStudyNode* GetFirstFlaggedStudy() const;

    bool AddPatient(CPatientNode* patient);
    CPatientNode* AddNewPatient(const StudyRootTags& srt);
    CPatientNode* AddNewPatient(const std::string& patientID);
    // Opens a study (its patient made when new) and loads its series; null when it is open.
    CStudyNode* AddNewStudy(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag, bool visible,
                            bool previous);
    // The same without loading the series.
    CStudyNode* AddNewStudyDeferred(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag, bool visible,
                                    bool previous);
    CStudyNode* AddNewStudy(const std::string& patientID, const std::string& studyUID, DSXObjectFactory* factory,
                            bool flag, bool visible, bool previous);
    void ResetAll();
    void UpdateRelatedStudies(const std::vector<std::string>& patientIDs, const std::vector<StudyRootTags>& records);

    int GetSeriesMarkedImageCount(int p, int s, int se) const;
    int GetStudyMarkedImageCount(int p, int s) const;
    int GetPatientMarkedImageCount(int p) const;
    int GetMarkedImageCount() const;

private:
    CStudyNode* OpenStudy(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag, bool visible, bool previous);

    std::map<std::string, CPatientNode*> patientMap_;
    std::vector<CPatientNode*> patients_;
};

}  // namespace korvia::viewer
