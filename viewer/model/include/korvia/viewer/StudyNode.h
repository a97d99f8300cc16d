// One open study of a patient: its texts, the data source it came from, display flags, and the
// series built for it from the source's queries. The node has no lock: the tree's users keep
// it to one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer {

class CPatientNode;

// A study thumbnail; the thumbnail code fills the study's list.
class CThumbnail {
public:
    virtual ~CThumbnail() = default;
};

// A stored person name as the program shows it: deciphered when it carries a cipher marker,
// converted from the interface language's repertoire, its carets as blanks and no blanks around.
std::string ShownPersonName(std::string stored);

class CStudyNode {
public:
    CStudyNode(const StudyRootTags& srt, CPatientNode* patient, DSXObjectFactory* factory, bool visible,
               bool previous);
    // Loads its tags from the data source.
    CStudyNode(const std::string& studyUID, CPatientNode* patient, DSXObjectFactory* factory, bool visible,
               bool previous);
    virtual ~CStudyNode();
    CStudyNode(const CStudyNode&) = delete;
    CStudyNode& operator=(const CStudyNode&) = delete;

    CPatientNode* GetPatient() const { return patient_; }
    DSXObjectFactory* GetFactory() const { return factory_; }
    int GetDeviceID() const { return deviceID_; }
    std::string GetStudyUID() const { return studyUID_; }
    std::string GetStudyID() const { return studyID_; }
    std::string GetAccessionNumber() const { return accessionNumber_; }
    std::string GetStudyDescription() const { return studyDescription_; }
    std::string GetPatientsName() const { return patientsName_; }
    std::string GetPatientID() const { return patientID_; }
    std::string GetPatientsSex() const { return patientsSex_; }
    std::string GetStudyDate() const { return studyDate_; }
    std::string GetStudyTime() const { return studyTime_; }
    std::string GetReferringPhysiciansName() const { return referringPhysiciansName_; }
    std::string GetNameOfPhysicianReadingStudy() const { return readingPhysician_; }
    std::string GetModality() const { return modality_; }
    std::string GetRecordModality() const { return recordModality_; }

    bool IsVisible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    bool IsCurrent() const { return current_; }
    bool IsPrevious() const { return previous_; }
    bool IsRetrievalOK() const { return retrievalOK_; }
    bool IsSeriesLoaded() const { return seriesLoaded_; }
    void SetSeriesLoaded(bool v) { seriesLoaded_ = v; }
    bool IsNewImageNoticeShown() const { return noticeShown_; }
    void SetNewImageNoticeShown(bool v) { noticeShown_ = v; }
    bool IsSorted() const { return sorted_; }
    bool GetCreationFlag() const { return created_; }
    void SetCreationFlag(bool v) { created_ = v; }
    bool IsOffline() const { return offline_; }
    void SetOffline(bool v) { offline_ = v; }
    // The derived-series counter: each derived series gets the next value as its number.
    int NextDerivedSeriesNumber() { return ++derivedSeries_; }

    int GetIndex() const;
    void LoadStudyTags();
    void LoadSeries();

    CSeriesNode* CreateNewSeries(int kind, const std::string& uid);
    bool AddSeries(CSeriesNode* series);
    CSeriesNode* AddNewDICOMSeriesWithFirstImage(const std::string& seriesUID, const std::string& imageUID);

    int GetSeriesCount() const { return static_cast<int>(series_.size()); }
    CSeriesNode* GetSeries(int i) const;
    int GetDerivedSeriesCount() const { return static_cast<int>(setAside_.size()); }
    CSeriesNode* GetDerivedSeries(int i) const;
    int GetDICOMSeriesCount() const;
    // The series the study holds for the reader to count: a protocol's display sets, which show
    // its other series again, and what the viewer made of them in memory are not among them.
    int GetShownSeriesCount() const;
    CSeriesNode* FindSeries(const std::string& uid) const;
    int GetSeriesIndex(const std::string& uid) const;
    int GetSeriesIndex(const CSeriesNode* series) const;
    CImage* FindImage(const std::string& imageKey) const;
    void FindSeriesByType(int kind, const std::string& sourceUID, std::vector<std::string>& out) const;

    void SortSeries(bool force);
    bool RemoveSeries(const std::string& uid);
    bool RemoveSeries(int i);
    void ResetDisplaySets();
    // Deletes the set-aside display sets that `keep` does not keep; the count deleted. Only for
    // a caller that knows nothing shows them any longer.
    int DeleteSetAsideDisplaySets(const std::function<bool(CSeriesNode&)>& keep);

    // The study's row of the study index, through the viewer's connection.
    bool MarkRead();
    bool IsMarkedRead() const;

    std::vector<std::unique_ptr<CThumbnail>>& GetThumbnails() { return thumbnails_; }

private:
    void CheckConstruction() const;
    // The source's name as its configuration manager gives it; empty without one.
    std::string SourceName() const;

    CPatientNode* patient_;
    std::string studyID_, studyUID_, accessionNumber_, studyDescription_, patientsName_, patientID_, patientsSex_;
    std::string studyDate_, studyTime_, referringPhysiciansName_, readingPhysician_, modality_;
    int derivedSeries_ = 0;
    bool visible_ = false, current_ = true, previous_ = false, retrievalOK_ = true, seriesLoaded_ = false;
    bool noticeShown_ = false, sorted_ = false, created_ = false, offline_ = false;
    std::string recordModality_;
    DSXObjectFactory* factory_;
    int deviceID_ = 0;
    std::vector<std::unique_ptr<CThumbnail>> thumbnails_;
    std::map<std::string, CSeriesNode*> seriesMap_;
    std::vector<CSeriesNode*> series_;
    std::vector<CSeriesNode*> setAside_;
};

}  // namespace korvia::viewer
