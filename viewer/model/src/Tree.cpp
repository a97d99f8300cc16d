/*
 * Keeps the patients, studies, series and images open in the viewer and finds them by index or by
 * UID. CTree owns the patient nodes and each patient node owns its study nodes; both hold a vector
 * for order and a map for lookup, and an add fills the two together. Opening a study runs from
 * CTree through FindPatient or AddNewPatient to CPatientNode::AddNewStudy, then to LoadSeries
 * unless the load is deferred. The index getters of CTree build on one another and turn a bad
 * index into null or -1, whereas CPatientNode::GetStudy throws.
 */
#include "korvia/viewer/Tree.h"

#include <map>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer {

// --- patients --------------------------------------------------------------------------------

CPatientNode::CPatientNode(const StudyRootTags& srt, CTree* tree)
    : tree_(tree), patientID_(srt.PatientID), patientName_(srt.PatientsName), birthDate_(srt.PatientsBirthDate) {
    Check();
}

CPatientNode::CPatientNode(const std::string& patientID, CTree* tree) : tree_(tree), patientID_(patientID) { Check(); }

// Both constructors end with this check. A throw here means that no node comes into being, so the
// other methods can count on a tree and a non-empty ID.
void CPatientNode::Check() const {
    if (!tree_) throw KorviaException(219, "CPatientNode::CPatientNode --> mpTree is NULL");
    if (patientID_.empty()) throw KorviaException(219, "CPatientNode::CPatientNode --> mstrPatientID is empty");
}

CPatientNode::~CPatientNode() {
    // studyMap_ holds the same pointers as studies_, so deleting through the vector alone frees
    // each study once.
    for (CStudyNode* study : studies_) delete study;
    studies_.clear();
    studyMap_.clear();
    srts_.Clear();
}

// The position is searched for, not stored, so a node that has not yet gone through AddPatient
// gets -1.
int CPatientNode::GetIndex() const { return tree_ ? tree_->GetPatientIndex(this) : -1; }

CStudyNode* CPatientNode::GetStudy(int i) const {
    // A bad index is an error here; callers that want null instead, such as CTree::GetStudy, test
    // the range first.
    if (i < 0 || i >= GetStudyCount()) throw KorviaException(220, "CPatientNode::GetStudy --> i is out of bounds");
    return studies_[static_cast<std::size_t>(i)];
}

// Compares addresses, not UIDs: a different node with the same UID gives -1.
int CPatientNode::GetStudyIndex(const CStudyNode* study) const {
    for (std::size_t i = 0; i < studies_.size(); ++i)
        if (studies_[i] == study) return static_cast<int>(i);
    return -1;
}

CStudyNode* CPatientNode::FindStudy(const std::string& studyUID) const {
    auto it = studyMap_.find(studyUID);
    return it == studyMap_.end() ? nullptr : it->second;
}

// On true the patient takes ownership and deletes the study in its destructor. On false, a UID
// this patient already has, the caller still owns it. Null or an empty UID throws 222.
bool CPatientNode::AddStudy(CStudyNode* study) {
    if (!study) throw KorviaException(222, "CPatientNode::AddStudy --> pStudy is NULL");
    if (study->GetStudyUID().empty()) throw KorviaException(222, "CPatientNode::AddStudy --> UID of pStudy is empty");
    // emplace leaves an existing entry alone, so the first study with a UID stays. Returning
    // before the push_back keeps the map and the vector holding the same studies.
    if (!studyMap_.emplace(study->GetStudyUID(), study).second) return false;
    studies_.push_back(study);
    return true;
}

// Null means the UID is already open under this patient, and lastCreated_ then still points to the
// study made before. Because FindStudy has ruled out a duplicate, the result of AddStudy needs no
// test.
CStudyNode* CPatientNode::AddNewStudy(const StudyRootTags& srt, DSXObjectFactory* factory, bool visible,
                                      bool previous) {
    if (FindStudy(srt.StudyInstanceUID)) return nullptr;
    lastCreated_ = new CStudyNode(srt, this, factory, visible, previous);
    AddStudy(lastCreated_);
    return lastCreated_;
}

CStudyNode* CPatientNode::AddNewStudy(const std::string& studyUID, DSXObjectFactory* factory, bool visible,
                                      bool previous) {
    if (FindStudy(studyUID)) return nullptr;
    lastCreated_ = new CStudyNode(studyUID, this, factory, visible, previous);
    AddStudy(lastCreated_);
    return lastCreated_;
}

// Takes the studies that are open as nodes out of the patient's list of known study records, so
// that srts_ keeps just those not yet opened.
void CPatientNode::DropOpenedStudiesFromSRTs() {
    std::vector<std::string> open;
    for (int i = 0; i < srts_.GetNumberStudies(); ++i) {
        try {
            std::string uid = srts_.GetStudyInstanceUID(i);
            if (FindStudy(uid)) open.push_back(uid);
        } catch (const KorviaException&) {
            // one bad entry does not stop the others
        }
    }
    // Removal waits until the loop over the indices is done, since taking out an entry during it
    // would shift the later ones and skip some.
    for (const auto& uid : open) srts_.Remove(uid);
}

// --- the tree --------------------------------------------------------------------------------

CTree::~CTree() {
    for (CPatientNode* patient : patients_) delete patient;
    patients_.clear();
    patientMap_.clear();
}

int CTree::GetPatientIndex(const CPatientNode* patient) const {
    for (std::size_t i = 0; i < patients_.size(); ++i)
        if (patients_[i] == patient) return static_cast<int>(i);
    return -1;
}

CPatientNode* CTree::GetPatient(int p) const {
    return p < 0 || p >= GetPatientCount() ? nullptr : patients_[static_cast<std::size_t>(p)];
}

// -1 marks a bad patient index, 0 a patient without studies. A loop that runs up to the count does
// nothing in either case, which the marked-image sums below rely on.
int CTree::GetStudyCount(int p) const {
    CPatientNode* patient = GetPatient(p);
    return patient ? patient->GetStudyCount() : -1;
}

CStudyNode* CTree::GetStudy(int p, int s) const {
    CPatientNode* patient = GetPatient(p);
    // The range test comes first because CPatientNode::GetStudy would throw 220 where this method
    // promises null.
    if (!patient || s < 0 || s >= patient->GetStudyCount()) return nullptr;
    return patient->GetStudy(s);
}

int CTree::GetSeriesCount(int p, int s) const {
    CStudyNode* study = GetStudy(p, s);
    return study ? study->GetSeriesCount() : -1;
}

int CTree::GetDICOMSeriesCount(int p, int s) const {
    CStudyNode* study = GetStudy(p, s);
    return study ? study->GetDICOMSeriesCount() : -1;
}

CSeriesNode* CTree::GetSeries(int p, int s, int se) const {
    CStudyNode* study = GetStudy(p, s);
    if (!study || se < 0 || se >= study->GetSeriesCount()) return nullptr;
    return study->GetSeries(se);
}

int CTree::GetImageCount(int p, int s, int se) const {
    CSeriesNode* series = GetSeries(p, s, se);
    return series ? series->GetImageCount() : -1;
}

CImage* CTree::GetImage(int p, int s, int se, int i) const {
    CSeriesNode* series = GetSeries(p, s, se);
    if (!series || i < 0 || i >= series->GetImageCount()) return nullptr;
    return series->GetImage(i);
}

// k picks the series settings and i the image within them; mind that k comes before i. The
// attributes belong to the pair, so one image can have different ones under each settings object.
CImageAttributes* CTree::GetImageAttributes(int p, int s, int se, int k, int i) const {
    CSeriesNode* series = GetSeries(p, s, se);
    if (!series || i < 0 || i >= series->GetImageCount()) return nullptr;
    if (k < 0 || k >= series->GetSeriesSettingsCount()) return nullptr;
    CSeriesSettings* settings = series->GetSeriesSettings(k);
    return settings ? settings->GetImageAttributes(i) : nullptr;
}

// On a null series this throws before p, s and se are written, so they keep the caller's values.
void CTree::CalcIndices(int& p, int& s, int& se, const CSeriesNode* series) const {
    if (!series) throw KorviaException("Series indices were not properly identified.", 0, "CTree::CalcIndices");
    p = series->GetPatientIndex();
    s = series->GetStudyIndex();
    se = series->GetSeriesIndex();
}

CPatientNode* CTree::FindPatient(const std::string& patientID) const {
    auto it = patientMap_.find(patientID);
    return it == patientMap_.end() ? nullptr : it->second;
}

// UIDs are kept unique per patient, not across the tree. If two patients hold the same study UID,
// the one added first wins.
CStudyNode* CTree::FindStudy(const std::string& studyUID) const {
    for (CPatientNode* patient : patients_)
        if (CStudyNode* study = patient->FindStudy(studyUID)) return study;
    return nullptr;
}

// Compares the node UID of each listed series whatever its type, so derived series are found as
// well as stored ones.
CSeriesNode* CTree::FindSeries(const std::string& seriesUID) const {
    for (CPatientNode* patient : patients_)
        for (int s = 0; s < patient->GetStudyCount(); ++s) {
            CStudyNode* study = patient->GetStudy(s);
            for (int se = 0; se < study->GetSeriesCount(); ++se)
                if (study->GetSeries(se)->GetNodeUID() == seriesUID) return study->GetSeries(se);
        }
    return nullptr;
}

// Finds only series of type SERIES_DICOM. A match of another type does not end the search, which
// goes on with the next study.
CSeriesNode* CTree::FindStoredSeries(const std::string& seriesUID) const {
    for (CPatientNode* patient : patients_)
        for (int s = 0; s < patient->GetStudyCount(); ++s) {
            CSeriesNode* series = patient->GetStudy(s)->FindSeries(seriesUID);
            if (series && series->GetSeriesType() == CSeriesNode::SERIES_DICOM) return series;
        }
    return nullptr;
}

// First means first in patient order, then in study order; the flag is the one passed in when the
// study was opened.
CStudyNode* CTree::GetFirstFlaggedStudy() const {
    for (CPatientNode* patient : patients_)
        for (int s = 0; s < patient->GetStudyCount(); ++s)
            if (patient->GetStudy(s)->GetCreationFlag()) return patient->GetStudy(s);
    return nullptr;
}

// On true the tree owns the patient. On false, for null or a patient ID already present, nothing
// changes and the caller keeps ownership.
bool CTree::AddPatient(CPatientNode* patient) {
    if (!patient || !patientMap_.emplace(patient->GetPatientID(), patient).second) return false;
    patients_.push_back(patient);
    return true;
}

// Null means that the patient exists already; use FindPatient to get that node.
CPatientNode* CTree::AddNewPatient(const StudyRootTags& srt) {
    if (FindPatient(srt.PatientID)) return nullptr;
    auto* patient = new CPatientNode(srt, this);
    AddPatient(patient);
    return patient;
}

CPatientNode* CTree::AddNewPatient(const std::string& patientID) {
    if (FindPatient(patientID)) return nullptr;
    auto* patient = new CPatientNode(patientID, this);
    AddPatient(patient);
    return patient;
}

// Common part of the two record-based openers: finds or creates the patient, adds the study and
// sets its flag, but loads no series. Null means that the study is already open under this
// patient; a missing record or factory throws 221.
CStudyNode* CTree::OpenStudy(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag, bool visible,
                             bool previous) {
    if (!srt) throw KorviaException(221, "CTree::AddNewStudy --> pSrt is NULL");
    if (!factory) throw KorviaException(221, "CTree::AddNewStudy --> pFactory is NULL");
    CPatientNode* patient = FindPatient(srt->PatientID);
    if (!patient) patient = AddNewPatient(*srt);
    CStudyNode* study = patient->AddNewStudy(*srt, factory, visible, previous);
    if (!study) return nullptr;
    study->SetCreationFlag(flag);
    return study;
}

// Opens the study and loads its series at once. The loaded mark is set after LoadSeries returns,
// so if that throws, the study stays in the tree without the mark and the exception reaches the
// caller.
CStudyNode* CTree::AddNewStudy(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag, bool visible,
                               bool previous) {
    CStudyNode* study = OpenStudy(srt, factory, flag, visible, previous);
    if (!study) return nullptr;
    study->LoadSeries();
    study->SetSeriesLoaded(true);
    return study;
}

// Gives a study with no series loaded; the caller runs LoadSeries on it when they are needed.
CStudyNode* CTree::AddNewStudyDeferred(const StudyRootTags* srt, DSXObjectFactory* factory, bool flag,
                                       bool visible, bool previous) {
    return OpenStudy(srt, factory, flag, visible, previous);
}

// Opens a study from its two IDs when there is no record to copy from. A patient created on this
// path therefore gets an ID but no name or birth date from here.
CStudyNode* CTree::AddNewStudy(const std::string& patientID, const std::string& studyUID,
                               DSXObjectFactory* factory, bool flag, bool visible, bool previous) {
    if (patientID.empty()) throw KorviaException(221, "CTree::AddNewStudy --> strPatientID is empty");
    if (studyUID.empty()) throw KorviaException(221, "CTree::AddNewStudy --> strStudyUID is empty");
    if (!factory) throw KorviaException(221, "CTree::AddNewStudy --> pFactory is NULL");
    CPatientNode* patient = FindPatient(patientID);
    if (!patient) patient = AddNewPatient(patientID);
    CStudyNode* study = patient->AddNewStudy(studyUID, factory, visible, previous);
    if (!study) return nullptr;
    study->SetCreationFlag(flag);
    study->LoadSeries();
    return study;
}

void CTree::ResetAll() {
    for (CPatientNode* patient : patients_)
        for (int s = 0; s < patient->GetStudyCount(); ++s) patient->GetStudy(s)->ResetDisplaySets();
}

// Refreshes the known study records of the listed patients. A listed patient without records has
// its list cleared; patients not listed keep theirs, and records of unlisted patients are ignored.
// With IDs P1 and P2 and records for P1 and P3, P1 gets its records, P2 is emptied and P3 is left
// as it was.
void CTree::UpdateRelatedStudies(const std::vector<std::string>& patientIDs,
                                 const std::vector<StudyRootTags>& records) {
    std::map<std::string, std::vector<StudyRootTags>> byPatient;
    for (const auto& r : records) byPatient[r.PatientID].push_back(r);
    for (const auto& id : patientIDs) {
        CPatientNode* patient = FindPatient(id);
        if (!patient) continue;
        auto it = byPatient.find(id);
        if (it != byPatient.end()) patient->SetSRTs(it->second);
        else patient->ClearSRTs();
        // Has to follow SetSRTs, because the new records may include studies that are already
        // open.
        patient->DropOpenedStudiesFromSRTs();
    }
}

// Counts marks, not distinct images: an image marked under two settings objects adds 2. Settings
// that are empty or shown nowhere are left out. A bad index gives 0, not -1, so the sums for
// study, patient and tree need no check.
int CTree::GetSeriesMarkedImageCount(int p, int s, int se) const {
    CSeriesNode* series = GetSeries(p, s, se);
    if (!series || series->GetImageCount() == 0) return 0;
    int count = 0;
    for (int i = 0; i < series->GetImageCount(); ++i)
        for (int k = 0; k < series->GetSeriesSettingsCount(); ++k) {
            CSeriesSettings* settings = series->GetSeriesSettings(k);
            if (!settings || settings->empty || settings->shownNowhere) continue;
            CImageAttributes* attributes = GetImageAttributes(p, s, se, k, i);
            if (attributes && attributes->marked) ++count;
        }
    return count;
}

int CTree::GetStudyMarkedImageCount(int p, int s) const {
    int count = 0;
    for (int se = 0; se < GetSeriesCount(p, s); ++se) count += GetSeriesMarkedImageCount(p, s, se);
    return count;
}

int CTree::GetPatientMarkedImageCount(int p) const {
    int count = 0;
    for (int s = 0; s < GetStudyCount(p); ++s) count += GetStudyMarkedImageCount(p, s);
    return count;
}

int CTree::GetMarkedImageCount() const {
    int count = 0;
    for (int p = 0; p < GetPatientCount(); ++p) count += GetPatientMarkedImageCount(p);
    return count;
}

}  // namespace korvia::viewer
