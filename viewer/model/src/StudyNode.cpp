/*
 * Holds one study of a patient in memory: its tags, the series it owns and its read mark in the
 * study index. The tags come from a record given to the constructor or from LoadStudyTags;
 * LoadSeries then asks the factory for the study's series and builds, registers and fills them
 * through CreateNewSeries and AddSeries. Series sit in an ordered list and in a map by node UID,
 * and the two must change together, because lookups use the map and indexes use the list. Display
 * sets taken out of both wait in a third list, still owned by the study.
 */
#include "korvia/viewer/StudyNode.h"

#include <algorithm>
#include <cstdio>

#include "StudyIndexMark.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer {

namespace {

// The sources give the program's text (UTF-8), read in each study's character set; only bytes
// that are not (a source of raw bytes, escape sequences) are read in the viewer's language.
std::string Converted(std::string text) {
    // An escape byte is plain ASCII and so passes the UTF-8 check; without the second test, text
    // with undecoded escape sequences would be returned as if it were ready to show.
    if (sitebase::IsUtf8(text) && text.find('\x1b') == std::string::npos) {
        sitebase::CStringsConvHelper::RemoveCaratCharacters(text);
        return text;
    }
    sitebase::CStringsConvHelper::ConvertToUnicode(text, App().ViewerLanguageID);
    return text;
}

}  // namespace

std::string ShownPersonName(std::string stored) {
    bool hex = false, table = false;
    // The marker yields the two flags Decrypt needs and is then cut off, as it is not part of the
    // encrypted text. Decryption comes before Converted, since the character encoding can only be
    // judged on the decrypted bytes.
    if (ParseCipherMarker(stored, hex, table)) {
        StripCipherMarker(stored);
        CEncryptInfo::Application().Decrypt(stored, hex, table);
    }
    std::string shown = Converted(std::move(stored));
    // Only spaces are trimmed; an empty name or one of spaces alone gives an empty string. For "
    // DOE " first is 2 and the last non-space is at 4, so 4 - 2 + 1 = 3 characters are kept.
    const std::size_t first = shown.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

// Takes the record's tags as they are, with no query and no text conversion. A NEARLINE or OFFLINE
// study starts as offline and stays so until a DICOM series is added to it. The modality is kept
// twice: LoadStudyTags may replace modality_ but leaves recordModality_ alone.
CStudyNode::CStudyNode(const StudyRootTags& srt, CPatientNode* patient, DSXObjectFactory* factory, bool visible,
                       bool previous)
    : patient_(patient),
      studyID_(srt.StudyID),
      studyUID_(srt.StudyInstanceUID),
      accessionNumber_(srt.AccessionNumber),
      studyDescription_(srt.StudyDescription),
      patientsName_(srt.PatientsName),
      patientID_(srt.PatientID),
      patientsSex_(srt.PatientsSex),
      studyDate_(srt.StudyDate),
      studyTime_(srt.StudyTime),
      referringPhysiciansName_(srt.ReferringPhysiciansName),
      readingPhysician_(srt.NameOfPhysicianReadingStudy),
      modality_(srt.Modality),
      visible_(visible),
      current_(!previous),
      previous_(previous),
      offline_(srt.InstanceAvailability == "NEARLINE" || srt.InstanceAvailability == "OFFLINE"),
      recordModality_(srt.Modality),
      factory_(factory),
      deviceID_(srt.DeviceID) {
    CheckConstruction();
}

// The study query runs inside the constructor, so a throw from it means the object never comes to
// exist and the destructor does not run; no series is owned yet at that point.
CStudyNode::CStudyNode(const std::string& studyUID, CPatientNode* patient, DSXObjectFactory* factory, bool visible,
                       bool previous)
    : patient_(patient),
      studyUID_(studyUID),
      visible_(visible),
      current_(!previous),
      previous_(previous),
      factory_(factory) {
    CheckConstruction();
    LoadStudyTags();
}

// Has to run before any loading: the UID is the key of the study and series queries, and the
// loading methods use patient_ without testing it.
void CStudyNode::CheckConstruction() const {
    if (studyUID_.empty()) throw KorviaException(210, "CStudyNode::CStudyNode --> mstrStudyUID is empty");
    if (!patient_) throw KorviaException(210, "CStudyNode::CStudyNode --> pPatient is NULL");
}

// Deletes the series of both lists. ResetDisplaySets moves a series from one list to the other and
// never copies it, so none is deleted twice. The map only refers to the series in series_.
CStudyNode::~CStudyNode() {
    for (CSeriesNode* series : series_) delete series;
    series_.clear();
    seriesMap_.clear();
    thumbnails_.clear();
    for (CSeriesNode* series : setAside_) delete series;
    setAside_.clear();
}

int CStudyNode::GetIndex() const { return patient_ ? patient_->GetStudyIndex(this) : -1; }

void CStudyNode::LoadStudyTags() {
    std::unique_ptr<DSXStudyQuery> query(factory_ ? factory_->CreateDSXStudyQuery() : nullptr);
    if (!query)
        throw KorviaException(217, "CStudyNode::LoadStudyTags --> mpFactory->CreateDSXStudyQuery() returned NULL");
    if (!query->Open("", studyUID_, deviceID_, nullptr))
        throw KorviaException(217, "CStudyNode::LoadStudyTags --> pSq->Open(_T(), mstrStudyUID, mDeviceID)) returned FALSE");
    DSXStudyTagsRecord r;
    // No record is not an error: the tags keep what they had and the patient node is not touched.
    if (query->GetNext(r) != 1) return;
    studyID_ = r.T(DSX_STUDY_ID);
    accessionNumber_ = r.T(DSX_STUDY_ACCESSION_NUMBER);
    // Only descriptions and names go through Converted; identifiers, dates, times and codes are
    // taken over unchanged.
    studyDescription_ = Converted(r.T(DSX_STUDY_DESCRIPTION));
    patientsName_ = Converted(r.T(DSX_STUDY_PATIENTS_NAME));
    patientID_ = r.T(DSX_STUDY_PATIENT_ID);
    patientsSex_ = r.T(DSX_STUDY_PATIENTS_SEX);
    studyDate_ = r.T(DSX_STUDY_DATE);
    studyTime_ = r.T(DSX_STUDY_TIME);
    referringPhysiciansName_ = Converted(r.T(DSX_STUDY_REFERRING_PHYSICIAN));
    readingPhysician_ = Converted(r.T(DSX_STUDY_READING_PHYSICIAN));
    modality_ = r.T(DSX_STUDY_MODALITY);
    // The patient node receives the converted name, the same text the study shows, and the birth
    // date, which is not kept in the study's own tags here.
    patient_->SetPatientName(patientsName_);
    patient_->SetBirthDate(r.T(DSX_STUDY_PATIENTS_BIRTH_DATE));
}

std::string CStudyNode::SourceName() const {
    std::unique_ptr<DSXConfigManager> config(factory_ ? factory_->CreateDSXConfigManager() : nullptr);
    return config ? config->GetName() : std::string();
}

// May run again on a study that is already loaded: known series UIDs are skipped, so only new
// series are added.
void CStudyNode::LoadSeries() {
    std::unique_ptr<DSXSeriesQuery> query(factory_ ? factory_->CreateDSXSeriesQuery(0) : nullptr);
    if (!query) throw KorviaException(216, "CStudyNode::LoadSeries --> mpFactory->CreateDSXSeriesQuery() returned NULL");
    DSXSeriesRecord record;
    if (!query->Open(studyUID_, "", deviceID_, nullptr)) {
        // A series query that does not open ends the load without an exception. Only for a
        // streaming source and a study not known as offline is it recorded as a failed retrieval,
        // on the study and on its patient, and logged; for an offline study the missing series are
        // no surprise.
        if (factory_->GetIdentifier() == dsx_source::kStreaming && !offline_) {
            retrievalOK_ = false;
            patient_->SetAvailable(false);
            char text[1024];
            std::snprintf(text, sizeof text,
                          "Failed to retrieve series in study(UID = %s) from device(ID = %d) of image source(%s)!",
                          studyUID_.c_str(), deviceID_, SourceName().c_str());
            sitebase::Log(text, sitebase::DICOM);
        }
        return;
    }
    while (query->GetNext(record)) {
        const std::string uid = record.Tags[DSX_SERIES_INSTANCE_UID];
        auto known = seriesMap_.find(uid);
        if (known != seriesMap_.end() && known->second) continue;
        CSeriesNode* series = CreateNewSeries(CSeriesNode::SERIES_DICOM, uid);
        if (!series)
            throw KorviaException(216, "CStudyNode::LoadSeries --> CreateNewSeries(CSeriesNode::SERIES_DICOM, "
                                       "set.strSeriesInstanceUID) returned NULL");
        // Owns the series until the study accepts it: if LoadSeriesTags throws or AddSeries
        // refuses the UID, the series is deleted here.
        std::unique_ptr<CSeriesNode> owned(series);
        auto* stored = static_cast<DICOMSeries*>(series);
        stored->LoadSeriesTags();
        if (AddSeries(series)) {
            // Ownership is given up before LoadImages, because the study already holds the
            // pointer; a throw while loading images would otherwise delete a series that the list
            // and the map still refer to.
            owned.release();
            stored->LoadImages();
            if (GetDICOMSeriesCount() > 0) offline_ = false;
        }
    }
}

// Only constructs the node; the caller owns it until AddSeries takes it. A UID already in the map
// gives null, while an unknown kind throws. A set-aside display set is no longer in the map, so
// its UID can be used again.
CSeriesNode* CStudyNode::CreateNewSeries(int kind, const std::string& uid) {
    if (FindSeries(uid)) return nullptr;
    switch (kind) {
        case CSeriesNode::SERIES_DICOM: return new DICOMSeries(uid, this);
        case CSeriesNode::SERIES_ECHO: return new EchoSeries(uid, this);
        case CSeriesNode::SERIES_SINGLEFRAME: return new SingleframeSeries(uid, this);
        case CSeriesNode::SERIES_MULTIFRAME: return new MultiframeSeries(uid, this);
        case CSeriesNode::SERIES_MPR: return new MPRSeries(uid, this);
        case CSeriesNode::SERIES_FUSION: return new FusionSeries(uid, this);
        case CSeriesNode::SERIES_KEY_IMAGES: return new KeyImageSeries(uid, this);
        case CSeriesNode::SERIES_DISPLAY_SET: return new DisplaySetSeries(uid, this);
        case CSeriesNode::SERIES_MULTIPHASE: return new MultiPhaseSeries(uid, this);
        default: throw KorviaException(214, "CStudyNode::CreateNewSeries --> Invalid series type");
    }
}

bool CStudyNode::AddSeries(CSeriesNode* series) {
    if (!series) throw KorviaException(215, "CStudyNode::AddSeries --> pSeries is NULL");
    if (series->GetNodeUID().empty()) throw KorviaException(215, "CStudyNode::AddSeries --> UID of pSeries is empty");
    // The insertion is also the test for duplicates. When it fails, neither container has changed
    // and the caller still owns the series.
    if (!seriesMap_.emplace(series->GetNodeUID(), series).second) return false;
    series_.push_back(series);
    return true;
}

// Loads the tags and the image before registering the series, so a throw on the way leaves the
// study as it was and frees the new node. The UID test at the top also rules out a null from
// CreateNewSeries. The pointer returned belongs to the study, not to the caller.
CSeriesNode* CStudyNode::AddNewDICOMSeriesWithFirstImage(const std::string& seriesUID, const std::string& imageUID) {
    if (FindSeries(seriesUID))
        throw KorviaException(215, "CStudyNode::AddNewDICOMSeriesWithFirstImage --> GetSeries(strSeriesUID) != NULL");
    std::unique_ptr<CSeriesNode> series(CreateNewSeries(CSeriesNode::SERIES_DICOM, seriesUID));
    auto* stored = static_cast<DICOMSeries*>(series.get());
    stored->LoadSeriesTags();
    stored->LoadDICOMImage(imageUID);
    if (!AddSeries(series.get()))
        throw KorviaException(215, "CStudyNode::AddNewDICOMSeriesWithFirstImage --> false == pStudy->AddSeries(...)");
    if (GetDICOMSeriesCount() > 0) offline_ = false;
    return series.release();
}

// An index is only a place in the present order; sorting, removing a series or setting display
// sets aside can shift it, so keep the UID rather than the index across such calls.
CSeriesNode* CStudyNode::GetSeries(int i) const {
    if (i < 0 || i >= GetSeriesCount()) throw KorviaException(211, "CStudyNode::GetSeries --> i is out of bounds");
    return series_[static_cast<std::size_t>(i)];
}

// Indexes the series set aside by ResetDisplaySets, which GetSeries and FindSeries no longer
// reach.
CSeriesNode* CStudyNode::GetDerivedSeries(int i) const {
    if (i < 0 || i >= GetDerivedSeriesCount())
        throw KorviaException(211, "CStudyNode::GetSeries --> i is out of bounds");
    return setAside_[static_cast<std::size_t>(i)];
}

int CStudyNode::GetDICOMSeriesCount() const {
    return static_cast<int>(std::count_if(series_.begin(), series_.end(), [](const CSeriesNode* s) {
        return s->GetSeriesType() == CSeriesNode::SERIES_DICOM;
    }));
}

int CStudyNode::GetShownSeriesCount() const {
    // What the viewer made in memory (an MPR, a fusion, the key images, a protocol's display set)
    // is no series of the study; what it stored (a scrapbook, a kept MPR) is, as after a reload.
    return static_cast<int>(std::count_if(series_.begin(), series_.end(), [](const CSeriesNode* s) {
        const int type = s->GetSeriesType();
        return type != CSeriesNode::SERIES_DISPLAY_SET && type != CSeriesNode::SERIES_MPR &&
               type != CSeriesNode::SERIES_FUSION && type != CSeriesNode::SERIES_KEY_IMAGES;
    }));
}

CSeriesNode* CStudyNode::FindSeries(const std::string& uid) const {
    auto it = seriesMap_.find(uid);
    return it == seriesMap_.end() ? nullptr : it->second;
}

int CStudyNode::GetSeriesIndex(const std::string& uid) const {
    for (std::size_t i = 0; i < series_.size(); ++i)
        if (series_[i]->GetNodeUID() == uid) return static_cast<int>(i);
    return -1;
}

int CStudyNode::GetSeriesIndex(const CSeriesNode* series) const {
    for (std::size_t i = 0; i < series_.size(); ++i)
        if (series_[i] == series) return static_cast<int>(i);
    return -1;
}

// Asks the DICOM series alone, in list order, and the first that knows the key wins; derived
// series are passed over.
CImage* CStudyNode::FindImage(const std::string& imageKey) const {
    for (CSeriesNode* series : series_) {
        if (series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
        if (CImage* image = series->FindImage(imageKey)) return image;
    }
    return nullptr;
}

// The range test relies on the order of the kind values from SERIES_ECHO to SERIES_MULTIFRAME;
// other kinds add nothing. The match is on the series UID, not the node UID, so several nodes may
// fit. Results are appended to what out already holds.
void CStudyNode::FindSeriesByType(int kind, const std::string& sourceUID, std::vector<std::string>& out) const {
    if (kind < CSeriesNode::SERIES_ECHO || kind > CSeriesNode::SERIES_MULTIFRAME) return;
    for (CSeriesNode* series : series_)
        if (series->GetSeriesType() == kind && series->GetSeriesUID() == sourceUID) out.push_back(series->GetNodeUID());
}

// AddSeries does not reset sorted_, so a series added after the first sort stays at the end until
// a call with force. Series of equal type and number may end up in either order, as std::sort is
// not stable.
void CStudyNode::SortSeries(bool force) {
    if (sorted_ && !force) return;
    std::sort(series_.begin(), series_.end(), [](const CSeriesNode* a, const CSeriesNode* b) {
        if (a->GetSeriesType() != b->GetSeriesType()) return a->GetSeriesType() < b->GetSeriesType();
        return a->GetSeriesNumber() < b->GetSeriesNumber();
    });
    sorted_ = true;
}

bool CStudyNode::RemoveSeries(const std::string& uid) {
    CSeriesNode* series = FindSeries(uid);
    if (!series) return false;
    // Both containers let go of the series before it is deleted. The delete comes last also
    // because uid may refer to a string inside the series.
    auto it = std::find(series_.begin(), series_.end(), series);
    if (it != series_.end()) series_.erase(it);
    seriesMap_.erase(uid);
    delete series;
    return true;
}

bool CStudyNode::RemoveSeries(int i) {
    if (i < 0 || i >= GetSeriesCount()) throw KorviaException(218, "CStudyNode::RemoveSeries --> i is out of bounds");
    return RemoveSeries(GetSeries(i)->GetNodeUID());
}

void CStudyNode::ResetDisplaySets() {
    // Runs backwards so that erasing entry i does not move those still to be visited. The series
    // are not deleted and pointers to them stay valid; they land in setAside_ in reverse order.
    for (int i = GetSeriesCount() - 1; i >= 0; --i) {
        CSeriesNode* series = series_[static_cast<std::size_t>(i)];
        if (series->GetSeriesType() != CSeriesNode::SERIES_DISPLAY_SET) continue;
        setAside_.push_back(series);
        seriesMap_.erase(series->GetNodeUID());
        series_.erase(series_.begin() + i);
    }
}

int CStudyNode::DeleteSetAsideDisplaySets(const std::function<bool(CSeriesNode&)>& keep) {
    int deleted = 0;
    // The index is tested before it is lowered, so three entries are visited as 2, 1, 0 and an
    // empty list not at all. keep is asked about display sets only, and an empty function spares
    // none of them.
    for (std::size_t i = setAside_.size(); i-- > 0;) {
        CSeriesNode* series = setAside_[i];
        if (series->GetSeriesType() != CSeriesNode::SERIES_DISPLAY_SET || (keep && keep(*series))) continue;
        setAside_.erase(setAside_.begin() + static_cast<std::ptrdiff_t>(i));
        delete series;
        ++deleted;
    }
    return deleted;
}

bool CStudyNode::MarkRead() {
    const bool unicode = App().DatabaseIsSQLServer && App().ViewerLanguageID != 1033;
    auto status = ReadStudyStatus(App().StudyIndexDatabase, studyUID_, unicode);
    // Only an existing row with an empty status is marked; any other status stays.
    // WriteStudyStatus tests for an empty status again, so a mark set between the two calls is not
    // overwritten and the result is then false.
    if (!status || !status->empty()) return false;
    return WriteStudyStatus(App().StudyIndexDatabase, studyUID_, "READ", unicode);
}

bool CStudyNode::IsMarkedRead() const {
    // Chosen by the same condition as in MarkRead, so that both address the row in the same way.
    // No row, a failed query and any other status all count as not read.
    const bool unicode = App().DatabaseIsSQLServer && App().ViewerLanguageID != 1033;
    auto status = ReadStudyStatus(App().StudyIndexDatabase, studyUID_, unicode);
    return status && *status == "READ";
}

}  // namespace korvia::viewer
