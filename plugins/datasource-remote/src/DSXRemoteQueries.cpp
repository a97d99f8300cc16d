// Study, series and image searches on remote DICOM devices, one device per Open.
#include <cstdio>
#include <set>
#include <stdexcept>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "DeviceSync.h"
#include "korvia/sitebase/StringsConvHelper.h"

namespace korvia::dsxnet {

namespace {

std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The record's twenty texts by position.
std::array<std::string*, 20> Positions(StudyRootTags& r) {
    return {&r.PatientID,
            &r.PatientsName,
            &r.PatientsSex,
            &r.PatientsBirthDate,
            &r.AccessionNumber,
            &r.StudyDescription,
            &r.StudyDate,
            &r.StudyTime,
            &r.StudyID,
            &r.Modality,
            &r.NameOfPhysicianReadingStudy,
            &r.ReferringPhysiciansName,
            &r.StudyInstanceUID,
            &r.SourceTexts[0],
            &r.SourceTexts[1],
            &r.SourceTexts[2],
            &r.InstanceAvailability,
            &r.FurtherTexts[0],
            &r.FurtherTexts[1],
            &r.FurtherTexts[2]};
}

// Drops every result whose Study Instance UID an earlier result holds.
void RemoveDuplicateStudies(studyservices::CResultsArray& results) {
    std::set<std::string> seen;
    for (int i = 0; i < results.GetSize();) {
        studyservices::CResult* result = results.GetAt(i);
        const std::string* uid = result && result->GetSize() > 4 ? result->GetAt(4) : nullptr;
        if (uid && !seen.insert(*uid).second) {
            delete result;
            results.RemoveAt(i);
            continue;
        }
        ++i;
    }
}

}  // namespace

std::optional<DeviceRow> LookUpDevice(int serverId, bool withDescription) {
    studyservices::CServersSet set(Module().database);
    set.m_strFilter = "[Server ID] = ?";
    set.m_filterParameters.emplace_back(static_cast<std::int64_t>(serverId));
    DeviceRow row;
    bool found = false;
    try {
        if (set.Open(0, nullptr, 0)) {
            if (!set.IsEOF()) {
                row = {set.m_AETitle, set.m_Hostname, set.m_Port, withDescription ? set.m_Description : std::string()};
                found = true;
            }
            set.Close();
        }
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
        return std::nullopt;
    }
    if (!found || row.aeTitle.empty() || row.host.empty() || row.port.empty()) return std::nullopt;
    return row;
}

namespace {

// The user's sentence for a failed query: the association's open failure tells a device that is
// down from one that refuses this station.
std::string DeviceFailureReason(DK_STATUS openFailure, bool timedOut, const DeviceRow& device,
                                const std::string& localTitle) {
    if (openFailure == DK_NORMAL_COMPLETION)
        return timedOut ? "it did not answer the query in time." : "it failed the query.";
    if (openFailure == DK_CONNECTION_FAILED)
        return "it is not answering: the connection to port " + device.port + " was refused or not answered. Is the "
               "PACS running, and are its address and port right?";
    if (openFailure == DK_UNKNOWN_HOST_NAME) return "its host name " + device.host + " is not known on this network.";
    if (openFailure == DK_NEGOTIATION_FAILED)
        return "it rejected the association: it does not accept this station's AE title " + localTitle +
               ", or its own AE title is not " + device.aeTitle + ". Add this station to the PACS's known stations.";
    return "it took the connection but did not answer the association request.";
}

}  // namespace

std::string EchoFailureReason(DK_STATUS failure, const DeviceRow& device, const std::string& localTitle) {
    if (failure == DK_CONNECTION_FAILED || failure == DK_UNKNOWN_HOST_NAME || failure == DK_NEGOTIATION_FAILED)
        return DeviceFailureReason(failure, false, device, localTitle);
    return "it took the connection but did not answer the association request or the verification.";
}

std::string DeviceFailureText(const DeviceRow& device) {
    // an IPv6 host is bracketed, so that the text still splits at the colons around the port
    const std::string host = device.host.find(':') != std::string::npos && device.host.front() != '[' ? "[" + device.host + "]" : device.host;
    return host + ":" + device.port + ":" + device.description;
}

// ---- study root -------------------------------------------------------------------------------

DSXRemoteStudyRootQuery::DSXRemoteStudyRootQuery() : languageId_(CDSXApp::ReadLanguageId()) {}

DSXRemoteStudyRootQuery::~DSXRemoteStudyRootQuery() { Discard(); }

void DSXRemoteStudyRootQuery::Discard() {
    if (results_) results_->DeleteAll();
    results_.reset();
    open_ = false;
    next_ = 0;
}

void DSXRemoteStudyRootQuery::NameForms(const std::string& name, std::string& dicomName, std::string& joinedName) {
    dicomName.clear();
    joinedName.clear();
    if (name.empty()) return;
    // DICOM matches a person name by its components; a leading caret is "any family name".
    dicomName = name[0] == '^' ? "*" + name : name;
    if (name.find('^') == std::string::npos) return;
    std::string rest = name[0] == '^' ? name.substr(1) : name;
    for (char c : rest)
        if (c != '^') joinedName += c;
    if (name[0] == '^') joinedName = "*" + joinedName;
}

std::vector<std::string> DSXRemoteStudyRootQuery::Modalities(const std::string& key) {
    std::vector<std::string> modalities;
    std::size_t start = 0;
    while (start < key.size()) {
        std::size_t end = key.find(' ', start);
        if (end == std::string::npos) end = key.size();
        std::string part = key.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "OR") continue;
        if (part.size() >= 2 && part.front() == '\'' && part.back() == '\'') part = part.substr(1, part.size() - 2);
        if (!part.empty()) modalities.push_back(part);
    }
    return modalities;
}

namespace {
void DateRange(const std::string& text, std::string& from, std::string& to) {
    from.clear();
    to.clear();
    auto dash = text.find('-');
    if (dash == std::string::npos) return;
    from = text.substr(0, dash);
    to = text.substr(dash + 1);
}
}  // namespace

int DSXRemoteStudyRootQuery::ConfirmQuery(const StudyRootTags& keys, int deviceCount) {
    std::string from, to;
    DateRange(keys.StudyDate, from, to);
    if (deviceCount <= 0) return 0;
    CDSXApp& app = CDSXApp::Instance();
    bool noFilter = keys.PatientID.empty() && keys.PatientsName.empty() && keys.AccessionNumber.empty() &&
                    keys.ReferringPhysiciansName.empty() && from.empty() && to.empty() &&
                    keys.StudyDescription.empty() && keys.Modality.empty();
    char text[1024];
    if (noFilter) {
        if (deviceCount == 1) {
            std::snprintf(text, sizeof text, "%s", app.Text(IDS_NO_FILTER).c_str());
        } else {
            std::string format = app.Text(IDS_NO_FILTER_SERVERS);
            std::string::size_type at = format.find("%d");
            if (at != std::string::npos) format.replace(at, 2, std::to_string(deviceCount));
            std::snprintf(text, sizeof text, "%s", format.c_str());
        }
        return app.Prompt().AskYesNo(text, DSXPrompt::Question, true) ? 1 : 0;
    }
    if (deviceCount == 1) return 1;
    std::snprintf(text, sizeof text,
                  "You are querying %d servers.\nThis query could take a long time to complete.\nDo you want to "
                  "continue?",
                  deviceCount);
    return app.Prompt().AskYesNo(text, DSXPrompt::Question, true) ? 1 : 0;
}

bool DSXRemoteStudyRootQuery::Prepare(const StudyRootTags& keys) {
    Prepared p;
    p.deviceId = keys.DeviceID;
    p.localTitle = CDSXApp::ReadAETitle();
    p.wildcards = CDSXApp::ReadDICOMWildcards();
    p.device = LookUpDevice(keys.DeviceID);
    if (p.device) RefreshServerFromEnterprise(p.device->aeTitle);
    cancel_ = false;
    // "localhost" is searched in the index itself
    const bool apart = !p.device || p.device->host != "localhost";
    prepared_ = std::move(p);
    return apart;
}

int DSXRemoteStudyRootQuery::Open(StudyRootTags keys, int* status) {
    if (!prepared_ || prepared_->deviceId != keys.DeviceID) {
        Prepare(keys);
        cancel_ = false;
    }
    const std::string localTitle = prepared_->localTitle;
    const std::optional<DeviceRow> device = prepared_->device;
    const int wildcards = prepared_->wildcards;
    prepared_.reset();  // read again for the next Open
    if (!device) {
        Discard();
        if (status) *status = 3;
        return 0;
    }
    Discard();
    failure_.clear();
    results_ = std::make_unique<studyservices::CResultsArray>();
    open_ = true;
    next_ = 0;
    std::string from, to;
    DateRange(keys.StudyDate, from, to);
    std::vector<std::string> modalities = Modalities(keys.Modality);
    if (modalities.empty()) modalities.emplace_back();
    std::string dicomName, joinedName;
    NameForms(keys.PatientsName, dicomName, joinedName);
    std::vector<std::string> names{dicomName};
    if (!joinedName.empty() && joinedName != dicomName) names.push_back(joinedName);
    studyservices::CFindStudyRoot root(results_.get(), Module().database, Module().library);
    root.SetShowErrorMessage(showErrors_);
    root.SetCancel(&cancel_);
    int searches = 0;
    // One search per name form and modality: a device is asked for every modality of the key.
    for (const std::string& name : names) {
        for (const std::string& modality : modalities) {
            if (cancel_) {
                Discard();
                if (status) *status = static_cast<int>(studyservices::DCMDLL_CANCELLED);
                return 0;
            }
            std::string filter = modality.empty() ? std::string() : "(Modality = '" + modality + "')";
            studyservices::DCMDLL_STATUS local = studyservices::DCMDLL_COMPLETED;
            root.StudyQuery(Module().database, keys.StudyInstanceUID, name, keys.PatientID, keys.AccessionNumber,
                            keys.ReferringPhysiciansName, from, to, filter, keys.StudyDescription, device->host,
                            device->port, localTitle, device->aeTitle, wildcards, 0, &local);
            ++searches;
            if (status &&
                (local == studyservices::DCMDLL_ASSOCIATION_FAILED || local == studyservices::DCMDLL_FAILED)) {
                *status = static_cast<int>(local);
                failure_ = DeviceFailureReason(root.OpenFailure(), local == studyservices::DCMDLL_FAILED && root.TimedOut(),
                                               *device, localTitle);
                throw std::runtime_error(DeviceFailureText(*device));
            }
        }
    }
    if (searches > 1) RemoveDuplicateStudies(*results_);
    if (results_->GetSize() > 0) {
        sourceName_ = device->description;
        if (status) *status = 0;
        return 1;
    }
    Discard();
    if (status) *status = 3;
    return 0;
}

int DSXRemoteStudyRootQuery::GetNext(StudyRootTags& record) {
    if (!open_ || !results_) return 0;
    if (next_ >= results_->GetSize()) {
        sourceName_.clear();
        Discard();
        return 0;
    }
    studyservices::CResult* result = results_->GetAt(next_++);
    if (!result) return 0;
    struct Map {
        int position, result;
        bool converted;
    };
    static constexpr Map maps[] = {{0, 1, false},  {1, 0, true},   {2, 2, false},  {3, 3, false},
                                   {4, 8, false},  {5, 11, true},  {6, 6, false},  {7, 7, false},
                                   {8, 5, false},  {9, 13, false}, {10, 10, true}, {11, 9, true},
                                   {12, 4, false}, {13, 16, true}, {14, 12, true}, {16, 17, false}};
    auto positions = Positions(record);
    for (const Map& m : maps) {
        const std::string* value = m.result < result->GetSize() ? result->GetAt(m.result) : nullptr;
        if (!value) continue;
        std::string text = *value;
        if (m.converted) text = sitebase::CStringsConvHelper::ConvertToUnicode(text, languageId_);
        *positions[static_cast<std::size_t>(m.position)] = Trimmed(text);
    }
    record.SourceText = sourceName_;
    return 1;
}

// ---- series -----------------------------------------------------------------------------------

DSXRemoteSeriesQuery::DSXRemoteSeriesQuery() : slowCounting_(CDSXApp::ReadUseSlowImageCounting()) {}

DSXRemoteSeriesQuery::~DSXRemoteSeriesQuery() { Discard(); }

void DSXRemoteSeriesQuery::Discard() {
    if (results_) results_->DeleteAll();
    results_.reset();
    open_ = false;
    next_ = 0;
}

bool DSXRemoteSeriesQuery::Prepare(int deviceId) {
    deviceId_ = deviceId;
    localTitle_ = CDSXApp::ReadAETitle();
    device_ = LookUpDevice(deviceId);
    return !device_ || device_->host != "localhost";  // "localhost" is searched in the index itself
}

int DSXRemoteSeriesQuery::Open(const std::string& studyUid, const std::string&, int deviceId, int* status) {
    if (deviceId != deviceId_) Prepare(deviceId);
    deviceId_ = -1;  // read again for the next Open; GetNext counts on what was read
    const std::string& localTitle = localTitle_;
    const std::optional<DeviceRow>& device = device_;
    if (!device) {
        Discard();
        if (status) *status = 3;
        return 0;
    }
    Discard();
    results_ = std::make_unique<studyservices::CResultsArray>();
    open_ = true;
    studyservices::CFindStudyRoot root(results_.get(), Module().database, Module().library);
    studyservices::DCMDLL_STATUS local = studyservices::DCMDLL_COMPLETED;
    root.SeriesQuery(studyUid, device->host, device->port, localTitle, device->aeTitle, &local);
    if (status && local == studyservices::DCMDLL_ASSOCIATION_FAILED) {
        *status = 1;
        throw std::runtime_error(DeviceFailureText(*device));
    }
    if (results_->GetSize() > 0) {
        studyUid_ = studyUid;
        if (status) *status = 0;
        return 1;
    }
    Discard();
    if (status) *status = 3;
    return 0;
}

int DSXRemoteSeriesQuery::GetNext(DSXSeriesRecord& record) {
    if (!open_ || !results_) return 0;
    if (next_ >= results_->GetSize()) {
        Discard();
        return 0;
    }
    studyservices::CResult* result = results_->GetAt(next_++);
    if (!result) return 0;
    bool countWanted = record.Tags[30] == "QUERY";
    record.Tags[30] = "N/A";
    struct Map {
        int position, result;
    };
    static constexpr Map maps[] = {{1, 2},  {16, 6}, {17, 0}, {18, 1}, {19, 10},
                                   {20, 9}, {23, 3}, {24, 7}, {27, 8}, {30, 12}};
    for (const Map& m : maps) {
        const std::string* value = m.result < result->GetSize() ? result->GetAt(m.result) : nullptr;
        if (value) record.Tags[static_cast<std::size_t>(m.position)] = *value;
    }
    record.Tags[0] = studyUid_;
    std::string count = Trimmed(record.Tags[30]);
    record.Tags[30] = count.empty() || count == "0" ? "N/A" : count;
    if (slowCounting_ && countWanted) {
        // Counted per series: a device that finds no image for one series may still list the
        // next one's, so a zero only marks this series.
        int images = device_ ? CountSeriesImages(record.Tags[0], record.Tags[17], *device_, localTitle_) : 0;
        record.Tags[30] = images > 0 ? std::to_string(images) : "N/A";
    }
    return 1;
}

int CountSeriesImages(const std::string& studyUid, const std::string& seriesUid, const DeviceRow& device,
                      const std::string& localTitle) {
    DSXRemoteImageQuery query;
    if (!query.OpenAt(device, localTitle, studyUid, seriesUid)) return 0;
    return query.ImageCount();
}

// ---- images -----------------------------------------------------------------------------------

DSXRemoteImageQuery::~DSXRemoteImageQuery() { Discard(); }

void DSXRemoteImageQuery::Discard() {
    if (results_) results_->DeleteAll();
    results_.reset();
    open_ = false;
}

int DSXRemoteImageQuery::Open(const std::string& studyUid, const std::string& seriesUid, const std::string&,
                              int deviceId, int*, int) {
    auto device = LookUpDevice(deviceId, false);
    if (!device) {
        Discard();
        return 0;
    }
    return OpenAt(*device, CDSXApp::ReadAETitle(), studyUid, seriesUid);
}

int DSXRemoteImageQuery::OpenAt(const DeviceRow& device, const std::string& localTitle, const std::string& studyUid,
                                const std::string& seriesUid) {
    Discard();
    results_ = std::make_unique<studyservices::CResultsArray>();
    open_ = true;
    studyservices::CFindStudyRoot root(results_.get(), Module().database, Module().library);
    root.ImageQuery(studyUid, seriesUid, device.host, device.port, localTitle, device.aeTitle, nullptr);
    if (results_->GetSize() > 0) {
        studyUid_ = studyUid;
        seriesUid_ = seriesUid;
        return 1;
    }
    Discard();
    return 0;
}

int DSXRemoteImageQuery::GetNext(DSXHeader**) { return 0; }

}  // namespace korvia::dsxnet
