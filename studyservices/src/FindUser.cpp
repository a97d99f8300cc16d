// The user side of the find roots: the query operations, reading responses into results, and
// the local searches of the host "localhost".
#include <strings.h>

#include <exception>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::studyservices {

namespace {

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Every text between a pair of apostrophes, joined by backslashes.
std::string ModalityCodes(const std::string& condition) {
    std::string codes;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = condition.find('\'', at);
        if (open == std::string::npos) break;
        std::size_t close = condition.find('\'', open + 1);
        if (close == std::string::npos) break;
        if (close > open + 1) codes += (codes.empty() ? "" : "\\") + condition.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    return codes;
}

// The first value of an attribute (at most 1,023 characters), or null.
std::string* First(int message, std::uint32_t tag) {
    char buffer[1024] = {};
    if (DK_Get_Value_To_String(message, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return nullptr;
    return new std::string(buffer);
}
// All values joined by backslashes, or null.
std::string* Joined(int message, std::uint32_t tag) {
    std::string text;
    if (GetTagToString(message, tag, text) != DK_NORMAL_COMPLETION || text.empty()) return nullptr;
    return new std::string(text);
}
std::string* Text(const std::string& value) { return new std::string(value); }
std::string* TextOrNull(const std::string& value) { return value.empty() ? nullptr : new std::string(value); }

// "%" (and with `starToo` also "*") alone asks for everything: sent empty.
std::string Universal(const std::string& value, bool starToo) {
    if (value == "%" || (starToo && value == "*")) return {};
    return value;
}

void FillSeriesFromLocal(CResult* result, const CSeriesQuerySet& set) {
    result->SetSize(13);
    result->SetAt(0, TextOrNull(set.m_SeriesInstanceUID));
    result->SetAt(1, TextOrNull(set.m_SeriesNumber));
    result->SetAt(2, TextOrNull(set.m_Modality));
    result->SetAt(3, TextOrNull(set.m_SeriesDescription));
    result->SetAt(5, TextOrNull(set.m_Laterality));
    result->SetAt(6, TextOrNull(set.m_OperatorsName));
    result->SetAt(7, TextOrNull(set.m_PatientPosition));
    result->SetAt(8, TextOrNull(set.m_ProtocolName));
    result->SetAt(9, TextOrNull(set.m_SeriesTime));
    result->SetAt(10, TextOrNull(set.m_SeriesDate));
    result->SetAt(11, TextOrNull(set.m_PerformingPhysiciansName));
    result->SetAt(12, Text(std::to_string(set.m_NumImages)));
}

void LocalSeriesQuery(sitebase::CDatabase* database, CResultsArray* results, const std::string& studyUID) {
    if (!results) return;
    try {
        CSeriesQuerySet set(database);
        set.m_strFilter =
            "EXISTS (SELECT 1 FROM [Image] WHERE [Image].SeriesInstanceUID = [Series].SeriesInstanceUID) AND "
            "[Series].[ReferencedStudyComponent] = ?";
        set.m_filterParameters = {sitebase::odbc::Value(studyUID)};
        if (!set.Open(CRecordset::forwardOnly,
                      "SELECT [Series].*, (SELECT COUNT(*) FROM [Image] WHERE [Image].SeriesInstanceUID = "
                      "[Series].SeriesInstanceUID) AS NumImages FROM [Series]"))
            return;
        for (; !set.IsEOF(); set.MoveNext()) {
            auto* result = new CResult;
            FillSeriesFromLocal(result, set);
            results->Add(result);
        }
    } catch (const std::exception&) {
        // a failed local search leaves no result
    }
}

}  // namespace

// ---- study root ----

void CFindStudyRoot::StudyQuery(sitebase::CDatabase* database, const std::string& studyUID, const std::string& name,
                                const std::string& id, const std::string& accession, const std::string& physician,
                                const std::string& dateFrom, const std::string& dateTo, const std::string& modality,
                                const std::string& description, const std::string& host, const std::string& port,
                                const std::string& ignored, const std::string& aeTitle, int wildcard, int unused,
                                DCMDLL_STATUS* status) {
    StudyQuery(database, studyUID, name, id, accession, physician, dateFrom, dateTo, modality, description, host, port,
               ignored, aeTitle, std::string(), wildcard, unused, status);
}

void CFindStudyRoot::StudyQuery(sitebase::CDatabase* database, const std::string& studyUID, std::string name,
                                const std::string& id, const std::string& accession, const std::string& physician,
                                const std::string& dateFrom, const std::string& dateTo, const std::string& modality,
                                const std::string& description, const std::string& host, const std::string& port,
                                const std::string& ignored, const std::string& aeTitle, const std::string& readStatus,
                                int wildcard, int, DCMDLL_STATUS* status) {
    name = Trim(name);
    if (m_loggingLevel > 2)
        KV_LOG("Start: DICOM Study Root Query\nPatientsName = %s, PatientsID = %s, Accession = %s, From = %s, To = %s, "
               "Modality = %s, Desc = %s, IP = %s, Port = %s, AE = %s",
               name.empty() ? "" : "***", id.empty() ? "" : "***", accession.c_str(), dateFrom.c_str(), dateTo.c_str(),
               modality.c_str(), description.c_str(), host.c_str(), port.c_str(), aeTitle.c_str());
    if (host == "localhost") {
        if (!m_results) return;
        SetQueryLevelTags(studyUID, name, id, accession, physician, dateFrom, dateTo, modality, description, 1);
        AddKey(0x00000000, "Study", "ReadStatus", strcasecmp(readStatus.c_str(), "UNREAD") == 0 ? "Is NULL" : "=", "",
               readStatus);
        try {
            CStudyQuerySet set(database ? database : m_database);
            std::string condition = ConstructQueryFilter(set.m_filterParameters);
            if (!condition.empty()) set.m_strFilter += " AND " + condition;
            if (!set.Open()) return;
            for (; !set.IsEOF(); set.MoveNext()) {
                auto* r = new CResult;
                r->SetSize(20);
                const std::string* texts[] = {&set.m_PatientsName,     &set.m_Study_PatientID,
                                              &set.m_PatientsSex,      &set.m_PatientsBirthDate,
                                              &set.m_StudyInstanceUID, &set.m_StudyID,
                                              &set.m_StudyDate,        &set.m_StudyTime,
                                              &set.m_AccessionNumber,  &set.m_ReferringPhysiciansName,
                                              &set.m_NameOfPhysiciansReadingStudy, &set.m_StudyDescription,
                                              &set.m_InstitutionName,  &set.m_Modality,
                                              &set.m_Status};
                for (int i = 0; i < 15; ++i) r->SetAt(i, Text(*texts[i]));
                r->SetAt(15, Text(""));
                r->SetAt(16, Text(set.m_InstitutionalDepartmentName));
                r->SetAt(18, Text(set.m_ReadStatus));
                r->SetAt(19, Text(std::to_string(set.m_Patient_PatientUID)));
                m_results->Add(r);
            }
        } catch (const std::exception&) {
        }
        return;
    }
    bool starToo = wildcard == 0;
    std::string range = dateFrom + "-" + dateTo;
    if (range == "-") range.clear();
    std::string firstModality;
    std::size_t open = modality.find('\'');
    std::size_t close = open == std::string::npos ? open : modality.find('\'', open + 1);
    if (close != std::string::npos) firstModality = modality.substr(open + 1, close - open - 1);
    m_keys.clear();
    m_serviceName = "STUDY_ROOT_QR_FIND";
    m_level = "STUDY";
    auto key = [&](std::uint32_t tag, std::string value = {}) { AddKey(tag, "", "", "", "", std::move(value)); };
    key(0x00080052, m_level);
    key(0x0020000D, studyUID);
    key(0x00100010, Universal(name, starToo));
    key(0x00100020, Universal(id, starToo));
    key(0x00080020, range);
    key(0x00080030);
    key(0x00080050, Universal(accession, starToo));
    key(0x00080061, firstModality);
    key(0x00080090, Universal(physician, starToo));
    key(0x00081040);
    key(0x00080080);
    key(0x00081030, Universal(description, starToo));
    key(0x00100030);
    key(0x00100040);
    key(0x00200010);
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

void CFindStudyRoot::SetQueryLevelTags(const std::string& studyUID, const std::string& name, const std::string& id,
                                       const std::string& accession, const std::string& physician,
                                       const std::string& dateFrom, const std::string& dateTo,
                                       const std::string& modality, const std::string& description,
                                       int separateDates) {
    m_keys.clear();
    auto local = [](const std::string& v) { return Universal(Trim(v), true); };
    AddKey(0x0020000D, "Study", "StudyInstanceUID", "=", "", studyUID);
    AddKey(0x00100010, "Patient", "PatientsName", "Like", "%", local(name));
    AddKey(0x00100020, "Patient", "PatientID", "Like", "", local(id));
    AddKey(0x00080050, "Study", "AccessionNumber", "Like", "%", local(accession));
    AddKey(0x00080090, "Study", "ReferringPhysiciansName", "Like", "%", local(physician));
    if (separateDates) {
        AddKey(0x00080020, "Study", "StudyDate", ">=", "", dateFrom);
        AddKey(0x00080020, "Study", "StudyDate", "<=", "", dateTo);
    } else {
        std::string range = dateFrom + "-" + dateTo;
        AddKey(0x00080020, "Study", "StudyDate", ">=", "", range == "-" ? std::string() : range);
    }
    AddKey(0x00080061, "Study", "Modality", "LISTED", "", ModalityCodes(modality));
    AddKey(0x00081030, "Study", "StudyDescription", "Like", "%", local(description));
}

void CFindStudyRoot::SeriesQuery(const std::string& studyUID, const std::string& host, const std::string& port,
                                 const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status) {
    m_level = "SERIES";
    if (host == "localhost") {
        LocalSeriesQuery(m_database, m_results, studyUID);
        return;
    }
    m_serviceName = "STUDY_ROOT_QR_FIND";
    m_keys.clear();
    for (std::uint32_t tag : {0x00080052u, 0x00080060u, 0x0008103Eu, 0x00200011u, 0x0020000Du, 0x0020000Eu, 0x00201209u,
                              0x00080021u, 0x00080031u})
        AddKey(tag, "", "", "", "", tag == 0x00080052u ? m_level : tag == 0x0020000Du ? studyUID : std::string());
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

void CFindStudyRoot::ImageQuery(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                                const std::string& port, const std::string& ignored, const std::string& aeTitle,
                                DCMDLL_STATUS* status) {
    if (host == "localhost") return;
    m_level = "IMAGE";
    m_serviceName = "STUDY_ROOT_QR_FIND";
    m_keys.clear();
    AddKey(0x00080052, "", "", "", "", m_level);
    AddKey(0x00080018, "", "", "");
    AddKey(0x0020000D, "", "", "", "", studyUID);
    AddKey(0x0020000E, "", "", "", "", seriesUID);
    AddKey(0x00200013, "", "", "");
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

DK_STATUS CFindStudyRoot::ReadCFINDMessage(int message) {
    if (!m_results) return DK_CANNOT_COMPLY;
    auto* r = new CResult;
    m_results->Add(r);
    if (m_level == "STUDY") {
        r->SetSize(19);
        r->SetAt(0, Joined(message, 0x00100010));
        r->SetAt(1, First(message, 0x00100020));
        r->SetAt(2, First(message, 0x00100040));
        r->SetAt(3, First(message, 0x00100030));
        r->SetAt(4, First(message, 0x0020000D));
        r->SetAt(5, First(message, 0x00200010));
        r->SetAt(6, First(message, 0x00080020));
        r->SetAt(7, First(message, 0x00080030));
        r->SetAt(8, First(message, 0x00080050));
        r->SetAt(9, Joined(message, 0x00080090));
        r->SetAt(11, Joined(message, 0x00081030));
        r->SetAt(12, Joined(message, 0x00080080));
        std::string* modalities = Joined(message, 0x00080061);
        r->SetAt(13, modalities ? modalities : First(message, 0x00080060));
        r->SetAt(14, Text(""));
        r->SetAt(15, Text(""));
        r->SetAt(16, Joined(message, 0x00081040));
        r->SetAt(17, First(message, 0x00080056));
        r->SetAt(18, Text(""));
    } else if (m_level == "SERIES") {
        r->SetSize(13);
        r->SetAt(0, First(message, 0x0020000E));
        r->SetAt(1, First(message, 0x00200011));
        r->SetAt(2, First(message, 0x00080060));
        r->SetAt(3, Joined(message, 0x0008103E));
        r->SetAt(9, First(message, 0x00080031));
        r->SetAt(10, First(message, 0x00080021));
        r->SetAt(12, First(message, 0x00201209));
    } else {
        r->SetSize(16);
        r->SetAt(0, First(message, 0x00080018));
        r->SetAt(5, First(message, 0x00200013));
    }
    return DK_NORMAL_COMPLETION;
}

// ---- patient root ----

void CFindPatientRoot::PatientQuery(std::string name, std::string id, const std::string& host, const std::string& port,
                                    const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status) {
    m_level = "PATIENT";
    if (host == "localhost") {
        if (!m_results) {
            if (status) *status = DCMDLL_CANCELLED;
            return;
        }
        m_keys.clear();
        AddKey(0x00100010, "Patient", "PatientsName", "Like", "", Trim(name));
        AddKey(0x00100020, "Patient", "PatientID", "Like", "", Trim(id));
        try {
            CPatientQuerySet set(m_database);
            set.m_strFilter = ConstructQueryFilter(set.m_filterParameters);
            if (!set.Open()) return;
            for (; !set.IsEOF(); set.MoveNext()) {
                auto* r = new CResult;
                r->SetSize(4);
                r->SetAt(0, Text(set.m_PatientsName));
                r->SetAt(1, Text(set.m_PatientID));
                r->SetAt(2, Text(set.m_PatientsSex));
                r->SetAt(3, Text(set.m_PatientsBirthDate));
                m_results->Add(r);
            }
            if (status) *status = DCMDLL_COMPLETED;
        } catch (const std::exception&) {
        }
        return;
    }
    m_serviceName = "PATIENT_ROOT_QR_FIND";
    m_keys.clear();
    AddKey(0x00080052, "", "", "", "", m_level);
    AddKey(0x00100010, "", "", "", "", name);
    AddKey(0x00100020, "", "", "", "", id);
    AddKey(0x00100030, "", "", "");
    AddKey(0x00100040, "", "", "");
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

void CFindPatientRoot::StudyQuery(std::string id, std::string accession, const std::string& host,
                                  const std::string& port, const std::string& ignored, const std::string& aeTitle,
                                  DCMDLL_STATUS* status) {
    m_level = "STUDY";
    if (host == "localhost") {
        if (!m_results) return;
        try {
            CStudyQuerySet set(m_database);
            m_keys.clear();
            AddKey(0x00100020, "Study", "PatientID", "=", "", Trim(id));
            std::string condition = ConstructQueryFilter(set.m_filterParameters);
            if (!condition.empty()) set.m_strFilter += " AND " + condition;
            std::string acc = Trim(accession);
            if (!acc.empty() && acc != "*" && acc != "%") {
                TAGFieldPair key{0x00080050, "Study", "AccessionNumber", acc, "", "Like"};
                std::string like;
                AddParameter(like, set.m_filterParameters, key);
                if (!like.empty())
                    set.m_strFilter += " AND (" + like + " OR [Study].[AccessionNumber] IS NULL OR "
                                       "[Study].[AccessionNumber] = '')";
            }
            if (!set.Open()) return;
            for (; !set.IsEOF(); set.MoveNext()) {
                auto* r = new CResult;
                r->SetSize(9);
                r->SetAt(0, TextOrNull(set.m_StudyInstanceUID));
                r->SetAt(1, TextOrNull(set.m_StudyID));
                r->SetAt(2, TextOrNull(set.m_StudyDate));
                r->SetAt(3, TextOrNull(set.m_StudyTime));
                r->SetAt(4, TextOrNull(set.m_AccessionNumber));
                r->SetAt(5, TextOrNull(set.m_ReferringPhysiciansName));
                r->SetAt(7, TextOrNull(set.m_StudyDescription));
                r->SetAt(8, TextOrNull(set.m_InstitutionalDepartmentName));
                m_results->Add(r);
            }
        } catch (const std::exception&) {
        }
        return;
    }
    m_serviceName = "PATIENT_ROOT_QR_FIND";
    m_keys.clear();
    for (std::uint32_t tag : {0x00080052u, 0x00080020u, 0x00080030u, 0x00080050u, 0x00080090u, 0x00081030u, 0x00081040u,
                              0x00100020u, 0x00200010u, 0x0020000Du})
        AddKey(tag, "", "", "", "",
               tag == 0x00080052u ? m_level : tag == 0x00080050u ? accession : tag == 0x00100020u ? id : std::string());
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

void CFindPatientRoot::SeriesQuery(const std::string& studyUID, const std::string& host, const std::string& port,
                                   const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status) {
    m_level = "SERIES";
    if (host == "localhost") {
        LocalSeriesQuery(m_database, m_results, studyUID);
        return;
    }
    m_serviceName = "PATIENT_ROOT_QR_FIND";
    m_keys.clear();
    for (std::uint32_t tag : {0x00080052u, 0x0020000Du, 0x00080060u, 0x00200011u, 0x0020000Eu})
        AddKey(tag, "", "", "", "", tag == 0x00080052u ? m_level : tag == 0x0020000Du ? studyUID : std::string());
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

void CFindPatientRoot::ImageQuery(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                                  const std::string& port, const std::string& ignored, const std::string& aeTitle,
                                  DCMDLL_STATUS* status) {
    if (host == "localhost") return;
    m_level = "IMAGE";
    m_serviceName = "PATIENT_ROOT_QR_FIND";
    m_keys.clear();
    AddKey(0x00080052, "", "", "", "", m_level);
    AddKey(0x0020000D, "", "", "", "", studyUID);
    AddKey(0x0020000E, "", "", "", "", seriesUID);
    AddKey(0x00080018, "", "", "");
    AddKey(0x00200013, "", "", "");
    int cancel = 0;
    SCUQuery(host, port, ignored, aeTitle, &cancel, status);
}

DK_STATUS CFindPatientRoot::ReadCFINDMessage(int message) {
    if (!m_results) return DK_CANNOT_COMPLY;
    auto* r = new CResult;
    m_results->Add(r);
    if (m_level == "PATIENT") {
        r->SetSize(4);
        r->SetAt(0, First(message, 0x00100010));
        r->SetAt(1, First(message, 0x00100020));
        r->SetAt(2, First(message, 0x00100040));
        r->SetAt(3, First(message, 0x00100030));
    } else if (m_level == "STUDY") {
        r->SetSize(9);
        r->SetAt(0, First(message, 0x0020000D));
        r->SetAt(1, First(message, 0x00200010));
        r->SetAt(2, First(message, 0x00080020));
        r->SetAt(3, First(message, 0x00080030));
        r->SetAt(4, First(message, 0x00080050));
        r->SetAt(5, First(message, 0x00080090));
        r->SetAt(7, First(message, 0x00081030));
        r->SetAt(8, First(message, 0x00081040));
    } else if (m_level == "SERIES") {
        r->SetSize(13);
        r->SetAt(0, First(message, 0x0020000E));
        r->SetAt(1, First(message, 0x00200011));
    } else {
        r->SetSize(16);
        r->SetAt(0, First(message, 0x00080018));
        r->SetAt(5, First(message, 0x00200013));
    }
    return DK_NORMAL_COMPLETION;
}

}  // namespace korvia::studyservices
