// The local store behind the DSX interfaces: study, series and image queries over the study
// index and the frames of its files.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "DSXLocalHeaderImpl.h"
#include "DSXModule.h"
#include "DSXObjects.h"
#include "StudyHeaderCache.h"
#include "UidPath.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/StringsConvHelper.h"

namespace korvia::dsxnet {

namespace {
std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
std::string Converted(std::string text, int languageId) {
    return Trimmed(sitebase::CStringsConvHelper::ConvertToUnicode(text, languageId));
}

// The character set the study's texts were written in, as the index keeps it; empty when it
// keeps none (an index of an earlier build, images without one).
std::string StudyCharacterSet(const std::string& studyUid) {
    if (!Module().database || studyUid.empty()) return {};
    try {
        sitebase::odbc::Statement statement(*Module().database);
        statement.Execute("SELECT \"SpecificCharacterSet\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?",
                          {sitebase::odbc::Value(studyUid)});
        return statement.Fetch() ? statement.Text(1).value_or("") : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// A text of the study in its own character set when the index names one, else in the viewer's
// language (as before the index kept the set); without carets, as the corner texts show it.
std::string Converted(std::string text, const std::string& characterSet, int languageId) {
    if (characterSet.empty()) return Converted(std::move(text), languageId);
    std::string shown = sitebase::DicomTextToUtf8(text, characterSet);
    sitebase::CStringsConvHelper::RemoveCaratCharacters(shown);
    return Trimmed(shown);
}
}  // namespace

// ---- study ------------------------------------------------------------------------------------

DSXLocalStudyQuery::DSXLocalStudyQuery() : set_(Module().database), languageId_(CDSXApp::ReadLanguageId()) {}

DSXLocalStudyQuery::~DSXLocalStudyQuery() {
    if (set_.IsOpen()) set_.Close();
}

int DSXLocalStudyQuery::Open(const std::string& patientId, const std::string& studyUid, int, int* status) {
    std::string conditions;
    std::vector<sitebase::odbc::Value> parameters;
    if (!patientId.empty()) AddCondition(conditions, parameters, "[Study].PatientID", patientId);
    if (!studyUid.empty()) AddCondition(conditions, parameters, "[Study].StudyInstanceUID", studyUid);
    auto fail = [&] {
        if (set_.IsOpen()) set_.Close();
        if (status) *status = 3;
        return 0;
    };
    if (conditions.empty()) return fail();
    set_.m_strFilter += " AND " + conditions;
    for (auto& p : parameters) set_.m_filterParameters.push_back(p);
    try {
        if (!set_.Open(0, nullptr, 0) || set_.IsEOF()) return fail();
    } catch (const std::exception&) {
        return fail();
    }
    open_ = true;
    if (status) *status = 0;
    return 1;
}

int DSXLocalStudyQuery::GetNext(DSXStudyTagsRecord& r) {
    if (!open_) return 0;
    if (set_.IsEOF()) {
        set_.Close();
        open_ = false;
        return 0;
    }
    const int l = languageId_;
    const std::string set = StudyCharacterSet(Trimmed(set_.m_StudyInstanceUID));
    auto Converted = [&set](const std::string& text, int languageId) {
        return korvia::dsxnet::Converted(text, set, languageId);
    };
    r.T(1) = Trimmed(set_.m_StudyInstanceUID);
    r.T(2) = Trimmed(set_.m_Modality);
    r.T(3) = Trimmed(set_.m_StudyDate);
    r.T(4) = Trimmed(set_.m_StudyTime);
    r.T(5) = Converted(set_.m_StudyDescription, l);
    r.T(6) = Trimmed(set_.m_StudyID);
    r.T(7) = Converted(set_.m_NameOfPhysiciansReadingStudy, l);
    r.T(8) = Converted(set_.m_PatientsName, l);
    r.T(9) = Trimmed(set_.m_PatientsBirthDate);
    r.T(10) = Trimmed(set_.m_PatientsSex);
    r.T(11) = Trimmed(set_.m_PatientsAge);
    r.T(12) = Trimmed(set_.m_PatientsWeight);
    r.T(13) = Trimmed(set_.m_Patient_PatientID);
    r.T(14) = Trimmed(set_.m_AccessionNumber);
    r.T(15) = Converted(set_.m_ReferringPhysiciansName, l);
    r.T(16) = Converted(set_.m_AdditionalPatientsHistory, l);
    r.T(17) = Converted(set_.m_OperatorsName, l);
    r.T(18) = Converted(set_.m_AdmittingDiagnosesDescription, l);
    set_.MoveNext();
    return 1;
}

// ---- series -----------------------------------------------------------------------------------

DSXLocalSeriesQuery::DSXLocalSeriesQuery() : set_(Module().database) {}

DSXLocalSeriesQuery::~DSXLocalSeriesQuery() {
    if (set_.IsOpen()) set_.Close();
}

int DSXLocalSeriesQuery::Open(const std::string& studyUid, const std::string& seriesUid, int, int* status) {
    std::string conditions;
    std::vector<sitebase::odbc::Value> parameters;
    if (!studyUid.empty()) AddCondition(conditions, parameters, "ReferencedStudyComponent", studyUid);
    if (!seriesUid.empty()) AddCondition(conditions, parameters, "SeriesInstanceUID", seriesUid);
    auto fail = [&] {
        if (set_.IsOpen()) set_.Close();
        if (status) *status = 3;
        return 0;
    };
    if (conditions.empty()) return fail();
    set_.m_strFilter += (set_.m_strFilter.empty() ? "" : " AND ") + conditions;
    for (auto& p : parameters) set_.m_filterParameters.push_back(p);
    try {
        if (!set_.Open(0, nullptr, 0) || set_.IsEOF()) return fail();
    } catch (const std::exception&) {
        return fail();
    }
    open_ = true;
    if (status) *status = 0;
    return 1;
}

int DSXLocalSeriesQuery::GetNext(DSXSeriesRecord& r) {
    if (!open_) return 0;
    if (set_.IsEOF()) {
        set_.Close();
        open_ = false;
        return 0;
    }
    bool countWanted = r.Tags[30] == "QUERY";
    r.Tags[0] = set_.m_ReferencedStudyComponent;
    r.Tags[1] = set_.m_Modality;
    // the series' texts in its study's character set; carets stay, as the index gives them
    if (set_.m_ReferencedStudyComponent != seriesStudy_) {
        seriesStudy_ = set_.m_ReferencedStudyComponent;
        seriesSet_ = StudyCharacterSet(seriesStudy_);
    }
    auto text = [this](const std::string& bytes) {
        return seriesSet_.empty() ? bytes : sitebase::DicomTextToUtf8(bytes, seriesSet_);
    };
    r.Tags[16] = text(set_.m_OperatorsName);
    r.Tags[17] = set_.m_SeriesInstanceUID;
    r.Tags[18] = set_.m_SeriesNumber;
    r.Tags[19] = set_.m_SeriesDate;
    r.Tags[20] = set_.m_SeriesTime;
    r.Tags[23] = text(set_.m_SeriesDescription);
    r.Tags[24] = set_.m_PatientPosition;
    r.Tags[26] = set_.m_FrameOfReferenceUID;
    r.Tags[27] = text(set_.m_ProtocolName);
    r.Tags[28] = set_.m_BodyPartExamined;
    r.Tags[31] = set_.m_Laterality;
    for (int empty : {21, 22, 25, 29}) r.Tags[static_cast<std::size_t>(empty)].clear();
    if (countWanted) r.Tags[30] = std::to_string(CountIndexImages(r.Tags[17]));
    set_.MoveNext();
    return 1;
}

// ---- images -----------------------------------------------------------------------------------

int DSXLocalImageQuery::Open(const std::string& studyUid, const std::string& seriesUid,
                             const std::string& sopInstanceUid, int, int* status, int) {
    study_ = studyUid;
    series_ = seriesUid;
    sop_ = sopInstanceUid;
    StudyHeaderCache& cache = CDSXApp::Instance().Cache();
    headers_.clear();
    next_ = 0;
    if (!cache.LoadStudyHeaders(studyUid, seriesUid, sopInstanceUid)) {
        if (status) *status = 3;
        return 0;
    }
    headers_ = cache.Headers(studyUid);
    if (status) *status = 0;
    return 1;
}

int DSXLocalImageQuery::GetNext(DSXHeader** header) {
    while (next_ < headers_.size()) {
        DSXLocalHeaderImpl* h = headers_[next_++];
        std::string series, sop;
        h->GetTagToString(DSXMakeTag(0x0020, 0x000E), series);
        h->GetTagToString(DSXMakeTag(0x0008, 0x0018), sop);
        if ((series_.empty() || series_ == series) && (sop_.empty() || sop_ == sop)) {
            if (header) *header = h;
            return 1;
        }
    }
    return 0;
}

// ---- frames -----------------------------------------------------------------------------------

int DSXLocalImageManager::LoadPixels(ImageLoadRequest* request) {
    if (!request) throw std::runtime_error(StatusText(DSX_STATUS_NULL_PARAM));
    auto path = ImagePath(Module().storageFolder, request->studyUID, request->seriesUID, request->sopInstanceUID);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
        // An index on a database server may be shared by several stations: it lists studies whose
        // files another station holds.
        // A study may also be split between stations: each image this one lacks says so alone.
        const std::string& store = Module().storageFolder;
        if (path && Module().sqlServer) {
            const bool wholly = !std::filesystem::is_directory(std::filesystem::path(store) / request->studyUID, ec);
            std::string text = CDSXApp::Instance().Text(wholly ? 116 : 117);
            std::size_t at = text.find("%s");
            if (at != std::string::npos) text.replace(at, 2, store);
            throw std::runtime_error(text.empty() ? "File not found\n" : text);
        }
        throw std::runtime_error("File not found\n");
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (request->pixelLock) lock = std::unique_lock(*request->pixelLock);
    DSXLocalHeaderImpl* header = CDSXApp::Instance().Cache().FindHeader(request->studyUID, request->sopInstanceUID);
    if (!header) return 0;
    int kind = 0;
    header->GetSourceKind(&kind);
    if (kind != 1)
        header->Load(1, request->studyUID.c_str(), request->seriesUID.c_str(), request->sopInstanceUID.c_str());
    void* pixels = nullptr;
    int planar = request->planarConfiguration ? *request->planarConfiguration : 0;
    double ratio = 1.0;
    bool lossy = false;
    int status = header->File().LoadPixelData(&pixels, request->frameNumber, planar, ratio, lossy);
    // a file whose data the toolkit refused is told by what is wrong with it
    if (status != 0 && !header->File().ReadFailure().empty()) throw std::runtime_error(header->File().ReadFailure());
    if (status != 0) throw std::runtime_error(StatusText(status));
    if (request->pixelBuffer)
        *request->pixelBuffer = static_cast<unsigned char*>(pixels);
    else
        delete[] static_cast<unsigned char*>(pixels);
    // A decoder that gave RGB for the file's YCbCr says so, or the viewer would convert it again.
    const std::string delivered = header->File().DeliveredPhotometric();
    if (request->photometricInterpretation && delivered != header->File().Photometric())
        *request->photometricInterpretation = delivered;
    if (lossy && request->compressionText) {
        char text[64];
        std::snprintf(text, sizeof text, "LOSSY (%2.1f:1)", ratio);
        *request->compressionText = text;
    }
    if (request->loadedMark) *request->loadedMark = 1;
    return 1;
}

}  // namespace korvia::dsxnet
