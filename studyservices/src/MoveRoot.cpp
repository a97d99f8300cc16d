/*
 * Serves network C-MOVE requests and local send requests by turning a patient, study, series or
 * image key into a list of stored files that SendImages then transmits. Both SCPMove overloads
 * check the destination against the servers table before they look up any image, then run the
 * match step of the level root. That step fills m_filesToSend, either from the database through
 * AddImageRows or with the path of one temporary file. The list owns its entries, and the list,
 * the counters and the message fields are members shared by the steps, so an object works on one
 * request at a time. The network path ends by sending a C-MOVE response built from the counters,
 * while the local path just returns its status.
 */
#include "korvia/studyservices/MoveRoot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Database.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::studyservices {

namespace fs = std::filesystem;

namespace {

constexpr unsigned short kCMoveRsp = 0x8021;
// Tags are written as one number, group in the high half and element in the low half, so this is
// (0000,0600).
constexpr std::uint32_t kMoveDestination = 0x00000600;
constexpr const char* kSCPMove = "CMoveRoot::SCPMove";
constexpr const char* kCollect = "CMoveRoot::CollectSendingInformation";
constexpr const char* kResponse = "CMoveRoot::SendResponseMessage";
constexpr const char* kMissingInfo =
    "Warning: database info for image is missing one of SOPClass, TransferSyntax or PhotometricInterpretation.  Image "
    "will not be sent.";

// DICOM pads text values with blanks, so keys and titles are trimmed before they are compared:
// "STORE1 " becomes "STORE1". Text of blanks only gives an empty string, which the callers treat
// as missing.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A null result means that the response carries no error comment at all; SendResponseMessage adds
// that element only for the statuses listed here.
const char* ErrorComment(std::uint16_t status) {
    switch (status) {
    case 0xA701: return "Refused : Can't calculate!";
    case 0xA702: return "Refused : Can't perform!";
    case kStatusUnknownPeer: return "Refused: Move destination unknown.";
    case kStatusNotAuthorized: return "Refused: Remote AE is not in the list.";
    case kStatusInvalidDataSet: return "Failed : Invalid dataset!";
    case kStatusUnableToProcess: return "Unable to process!";
    default: return nullptr;
    }
}

// Whether `path` lies inside `folder` once both are made absolute and normal ("..", links).
bool LiesIn(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and normalises the rest, so a
    // file that is not there can be tested too. When either path cannot be resolved the answer is
    // false, which makes the callers refuse or keep the file.
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    // The comparison goes by path component, not by character: for the folder /s/Temp,
    // /s/Temp/1.2/a.tmp lies inside, but /s/Temp2/a.tmp does not, though its text starts the same.
    // The test on `rest` excludes the folder itself, which keeps DeleteTemporaryFiles from
    // removing Temp.
    auto [end, rest] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return end == f.end() && rest != p.end();
}

}  // namespace

CMoveRoot::CMoveRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : m_database(database),
      m_library(library),
      m_loggingLevel(DicomLoggingLevel()),
      m_languageID(static_cast<std::uint16_t>(LanguageFromRegistry())) {
    m_storageFolder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    // Paths are built by appending "/", so separators at the end are dropped: "/store//" becomes
    // "/store". A lone "/" is kept, as it would otherwise turn into an empty path.
    while (m_storageFolder.size() > 1 && (m_storageFolder.back() == '\\' || m_storageFolder.back() == '/'))
        m_storageFolder.pop_back();
}

CMoveRoot::~CMoveRoot() {
    ClearFiles();
    m_requestKeys.clear();
}

// The entries are raw pointers owned by the list. Code that takes one out of m_filesToSend
// elsewhere must delete it itself, or it leaks.
void CMoveRoot::ClearFiles() {
    for (CSendingInfo* info : m_filesToSend) delete info;
    m_filesToSend.clear();
}

std::string CMoveRoot::TempFolder() const { return m_storageFolder + "/Temp"; }

// These base steps add no files and still report success, so success from a match step does not by
// itself mean that there is something to send.
std::uint16_t CMoveRoot::PerformDatabaseMatch(CRequestObjectInfo*) { return kStatusSuccess; }
std::uint16_t CMoveRoot::PerformDatabaseMatch() { return kStatusSuccess; }
std::uint16_t CMoveRoot::PerformTempFileMatch(CRequestObjectInfo*) { return kStatusSuccess; }
void CMoveRoot::SCUMove(CRequestObjectInfo*) {}

// Past the parameter check, every exit goes through `finish`, so the requester gets exactly one
// final response from here and the request message is freed once. With wrong parameters neither
// happens, and the message stays with the caller.
std::uint16_t CMoveRoot::SCPMove(int applicationID, int associationID, int messageID, const char* serviceName,
                                 DK_Assoc_Info* info) {
    if (applicationID <= 0 || associationID <= 0 || messageID <= 0 || !info || !m_library) {
        KV_LOG("%s: Wrong parameters.", kSCPMove);
        return kStatusUnableToProcess;
    }
    m_applicationID = applicationID;
    m_associationID = associationID;
    m_messageID = messageID;
    m_serviceName = serviceName;
    m_info = info;
    m_completed = m_failed = m_warning = m_skipped = 0;

    // The result tells whether the response could be sent, not how the move went: a refusal that
    // was delivered returns kStatusSuccess. The message number is copied first because
    // DK_Free_Message is given the address of m_messageID, and the log line still needs the
    // number.
    auto finish = [&](std::uint16_t status) {
        std::uint16_t result = SendResponseMessage(status, 0, m_completed, m_failed, m_warning);
        int id = m_messageID;
        DK_STATUS s = DK_Free_Message(&m_messageID);
        if (s != DK_NORMAL_COMPLETION)
            KV_LOG("%s : Unable to DK_Free_Message(messageID = %d)! Error message = %s.", kSCPMove, id,
                   DK_Error_Message(s));
        m_messageID = -1;
        return result;
    };

    if (!QualifyOn(info)) {
        KV_LOG("%s: The calling AE %s is not a known remote AE: move refused.", kSCPMove, info->RemoteApplicationTitle);
        return finish(kStatusNotAuthorized);
    }
    // The images go to the Move Destination, which must be a known remote AE (PS3.4 C.4.2.1.5).
    char destination[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(messageID, kMoveDestination, sizeof destination, destination);
    // A failed read and a blank value both end as an empty title, which is refused without a
    // database query.
    m_destinationTitle = s == DK_NORMAL_COMPLETION ? Trim(destination) : std::string();
    if (m_destinationTitle.empty() || !GetDestination(m_destinationTitle, m_destinationHost, m_destinationPort)) {
        KV_LOG("%s: The move destination %s is not a known remote AE: move refused.", kSCPMove,
               m_destinationTitle.c_str());
        return finish(kStatusUnknownPeer);
    }
    // This overload reads its key from the request message, so m_messageID must be set by now and
    // the message may be freed only in `finish`.
    std::uint16_t status = PerformDatabaseMatch();
    if (status != kStatusSuccess) {
        KV_LOG("%s: Unable to PerformDatabaseMatch.", kSCPMove);
        return finish(status);
    }
    // There is no request object on this path; the title, host and port of the destination were
    // stored in members by GetDestination above.
    status = SendImages(nullptr);
    // what really happened: success only when every sub-operation succeeded
    if (status == kStatusSuccess && (m_failed > 0 || m_warning > 0)) status = kStatusSubOperationsFailed;
    return finish(status);
}

// Returns the reason why the temporary file cannot be sent, or an empty string when nothing stands
// in the way. The check runs the real match step, so it leaves the entry it found in
// m_filesToSend.
std::string CMoveRoot::TemporaryFileRefusal(CRequestObjectInfo& request) {
    if (request.m_strSendTempFile == "NO") return {};
    const std::string asked = "SendTempFile \"" + request.m_strSendTempFile + "\" asks for a temporary file";
    // The empty list has to be tested as well, because the patient, study and series roots answer
    // kStatusSuccess here without adding a file.
    if (PerformTempFileMatch(&request) != kStatusSuccess || m_filesToSend.empty())
        return asked + ", which only an image-level request with its study, series and SOP UIDs names (\"NO\" sends "
                       "the stored images)";
    for (const CSendingInfo* info : m_filesToSend) {
        std::error_code ec;
        if (!fs::is_regular_file(info->m_strFilePath, ec)) return asked + ", and " + info->m_strFilePath + " is not there";
    }
    return {};
}

// The local counterpart of the network move: no response message is built, and the caller learns
// the outcome from the returned status and the counters.
std::uint16_t CMoveRoot::SCPMove(CRequestObjectInfo* request) {
    if (!request) return kStatusUnableToProcess;
    m_completed = m_failed = m_warning = m_skipped = 0;
    if (!IsKnownDestination(*request)) {
        KV_LOG("%s: The destination %s at %s:%s is not a known remote AE: send request refused.", kSCPMove,
               request->m_strRemoteAETitle.c_str(), request->m_strHostName.c_str(), request->m_strPort.c_str());
        return kStatusUnknownPeer;
    }
    std::uint16_t status;
    if (request->m_strSendTempFile != "NO") {
        status = PerformTempFileMatch(request);
        // The temporary match knows only the path, so the UIDs and the image format are read from
        // the file itself. The database match needs no such step, since AddImageRows copies them
        // from the rows.
        if (status == kStatusSuccess) CollectSendingInformation();
    } else {
        status = PerformDatabaseMatch(request);
    }
    if (status != kStatusSuccess) return status;
    if (!m_alreadySent.empty()) {
        // sent before the receiver was restarted
        std::size_t before = m_filesToSend.size();
        // The predicate frees an entry just before erase_if drops its pointer, so it must return
        // true after the delete, or a dangling pointer would stay in the list. Entries are
        // recognised by the exact text of their path.
        std::erase_if(m_filesToSend, [&](CSendingInfo* info) {
            if (!m_alreadySent.contains(info->m_strFilePath)) return false;
            delete info;
            return true;
        });
        // Files sent earlier count as completed: with 10 matched files of which 4 were already
        // sent, m_completed is 4 and SendImages gets the other 6.
        m_completed = static_cast<std::uint32_t>(before - m_filesToSend.size());
        if (m_filesToSend.empty()) return kStatusSuccess;
    }
    status = SendImages(request);
    // The files go only after a send that reported success, so a failed one leaves them in place
    // for another attempt.
    if (status == kStatusSuccess && request->m_strSendTempFile == "YES") DeleteTemporaryFiles();
    return status;
}

bool CMoveRoot::QualifyOn(DK_Assoc_Info* info) { return info && IsKnownPeer(m_database, *info); }

// False means that the query ran and found no such server. When the table could not be read the
// result is true with an empty port, so a caller has to look at `port` too.
bool CMoveRoot::GetDestinationPort(const std::string& aeTitle, const std::string& host, std::string& port) {
    port.clear();
    try {
        CServersSet servers(m_database);
        servers.m_strFilter = "[AE Title] = ? AND [Hostname] = ?";
        servers.m_filterParameters = {sitebase::odbc::Value(aeTitle), sitebase::odbc::Value(host)};
        if (!servers.Open()) return true;
        if (servers.IsEOF()) return false;
        port = servers.m_Port;
    } catch (const std::exception&) {
    }
    return true;
}

// Several rows may carry the same title; the first one with a usable address wins. Both outputs
// are cleared at the start, so they are empty whenever the result is false.
bool CMoveRoot::GetDestination(const std::string& aeTitle, std::string& host, std::string& port) {
    host.clear();
    port.clear();
    if (!m_database) return false;
    try {
        CServersSet servers(m_database);
        servers.m_strFilter = "[AE Title] = ?";
        servers.m_filterParameters = {sitebase::odbc::Value(aeTitle)};
        if (!servers.Open()) return false;
        for (; !servers.IsEOF(); servers.MoveNext()) {
            std::string rowHost = Trim(servers.m_Hostname), rowPort = Trim(servers.m_Port);
            // atoi gives 0 for blank or non-numeric text, so a port of "104" passes while "" and
            // "abc" make the loop go on to the next row.
            if (rowHost.empty() || std::atoi(rowPort.c_str()) <= 0) continue;  // no address to send to
            host = rowHost;
            port = rowPort;
            return true;
        }
    } catch (const std::exception&) {
        KV_LOG("CMoveRoot::GetDestination : Failed to retrieve information from database.");
    }
    return false;
}

// A destination that could not be checked counts as unknown here, so a database failure refuses
// the send instead of letting it through.
bool CMoveRoot::IsKnownDestination(const CRequestObjectInfo& request) {
    return KnownDestination(request).value_or(false);
}

// Gives three answers: true or false when the table could be read, and no value when there is no
// database, the query did not open or an exception came. An empty title is false without a query.
std::optional<bool> CMoveRoot::KnownDestination(const CRequestObjectInfo& request) {
    if (request.m_strRemoteAETitle.empty()) return false;
    if (!m_database) return std::nullopt;
    // SameHost compares a table entry with an association, so a blank one is filled in for it. The
    // request's host may be an address or a name, hence the same text goes into both fields.
    DK_Assoc_Info target{};
    std::snprintf(target.RemoteIPAddress, sizeof target.RemoteIPAddress, "%s", Trim(request.m_strHostName).c_str());
    std::snprintf(target.RemoteHostName, sizeof target.RemoteHostName, "%s", Trim(request.m_strHostName).c_str());
    try {
        CServersSet servers(m_database);
        servers.m_strFilter = "[AE Title] = ?";
        servers.m_filterParameters = {sitebase::odbc::Value(request.m_strRemoteAETitle)};
        if (!servers.Open()) return std::nullopt;
        for (; !servers.IsEOF(); servers.MoveNext()) {
            std::string rowPort = Trim(servers.m_Port);
            // A row without a port accepts any port. Otherwise the two are compared as numbers, so
            // "0104" equals "104".
            bool portMatches = rowPort.empty() || std::atoi(rowPort.c_str()) == std::atoi(request.m_strPort.c_str());
            if (portMatches && SameHost(Trim(servers.m_Hostname), target)) return true;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return false;
}

// Builds, sends and frees a message of its own, separate from the request in m_messageID. It
// relies on m_serviceName and m_associationID as set by the network SCPMove, and its result says
// only whether the response went out.
std::uint16_t CMoveRoot::SendResponseMessage(std::uint16_t status, std::uint32_t remaining, std::uint32_t completed,
                                             std::uint32_t failed, std::uint32_t warning) {
    const char* service = m_serviceName ? m_serviceName : "";
    int message = -1;
    DK_STATUS s = DK_Open_Empty_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Open_Empty_Message for Service Name(%s) and Command(C_MOVE_RSP). Error message = %s.",
               kResponse, service, DK_Error_Message(s));
        return kStatusUnableToProcess;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s: DK_Open_Empty_Message(MessageID = %d) for Service Name(%s) and Command(C_MOVE_RSP).", kResponse,
               message, service);
    // `s` is captured by reference, so the failed call must have stored its status there before
    // this runs; that is why the calls below assign it inside their conditions.
    auto fail = [&](const char* call, std::uint32_t tag) {
        KV_LOG("%s: Unable to %s(MessageID = %d, Tag = 0x%08x). Error message = %s.", kResponse, call, message, tag,
               DK_Error_Message(s));
        DK_Free_Message(&message);
        return kStatusUnableToProcess;
    };
    s = DK_Set_Service_Command(message, service, kCMoveRsp);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_MOVE_RSP). Error "
               "message = %s.",
               kResponse, message, service, DK_Error_Message(s));
        DK_Free_Message(&message);
        return kStatusUnableToProcess;
    }
    if ((s = DK_Set_Value_From_UInt(message, 0x00000900, status)) != DK_NORMAL_COMPLETION)
        return fail("DK_Set_Value_From_UInt", 0x00000900);
    if (const char* comment = ErrorComment(status)) {
        if ((s = DK_Set_Value_From_String(message, 0x00000902, comment)) != DK_NORMAL_COMPLETION)
            return fail("DK_Set_Value_From_String", 0x00000902);
    }
    // Only a pending response carries the number of remaining sub-operations. A refusal made
    // before any sub-operation has all counts at zero and is sent without them.
    bool pending = status == kStatusPending;
    // a final response after sub-operations tells how they went (PS3.7 C.4.2.1)
    bool counts = pending || completed + failed + warning > 0;
    if (pending && (s = DK_Set_Value_From_UInt(message, 0x00000800, 0x0101)) != DK_NORMAL_COMPLETION)
        return fail("DK_Set_Value_From_UInt", 0x00000800);
    if (counts) {
        // For a final response after 3 completed and 1 failed, (0000,1021) is 3, (0000,1022) is 1
        // and (0000,1023) is 0, while (0000,1020) is left out.
        const std::pair<std::uint32_t, std::uint32_t> numbers[] = {
            {0x00001020, remaining}, {0x00001021, completed}, {0x00001022, failed}, {0x00001023, warning}};
        for (const auto& [tag, value] : numbers) {
            if (tag == 0x00001020 && !pending) continue;
            if ((s = DK_Set_Value_From_UInt(message, tag, value)) != DK_NORMAL_COMPLETION)
                return fail("DK_Set_Value_From_UInt", tag);
        }
    }
    s = DK_Send_Response_Message(m_associationID, status, message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, MessageID = %d). Error "
               "message = %s.",
               kResponse, m_associationID, status, message, DK_Error_Message(s));
        DK_Free_Message(&message);
        return kStatusUnableToProcess;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s: DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, MessageID = %d).", kResponse,
               m_associationID, status, message);
    DK_Free_Message(&message);
    return kStatusSuccess;
}

// Fills in from the file headers what AddImageRows takes from the database. A file that cannot be
// read stays in the list with these fields as they were; it is logged, not removed.
void CMoveRoot::CollectSendingInformation() {
    for (CSendingInfo* info : m_filesToSend) {
        objects::CDICOMFile file(m_library);
        const char* path = info->m_strFilePath.c_str();
        if (!file.ReadFileHeader(path)) {
            KV_LOG("%s: Unable to open DICOM file(%s).", kCollect, path);
            continue;
        }
        char text[objects::CDICOMFile::kTagTextSize] = {};
        // `text` is reused from tag to tag and may still hold the previous value, so it is copied
        // only when GetTag succeeds.
        if (file.GetTag(0x00020010, text, false)) info->m_strTransferSyntaxUID = text;
        else KV_LOG("%s: Unable to retrieve transfer syntax from file(%s).", kCollect, path);
        if (file.GetTag(0x00080016, text, false)) info->m_strSOPClassUID = text;
        else KV_LOG("%s: Unable to retrieve SOP Class UID from file(%s).", kCollect, path);
        if (file.GetTag(0x00280004, text, false)) info->m_strPhotometricInterpretation = text;
        else KV_LOG("%s: Unable to retrieve photometric interpretation from file(%s).", kCollect, path);
        if (file.GetTag(0x0020000D, text, false)) info->m_strStudyInstanceUID = text;
        info->m_bPlanarConfiguration = false;
        // The planar configuration is looked up only for photometric interpretations containing
        // "RGB"; for others it stays false, the same rule AddImageRows applies to its rows.
        if (info->m_strPhotometricInterpretation.find("RGB") != std::string::npos) {
            if (file.GetTag(0x00280006, text, false)) info->m_bPlanarConfiguration = std::atoi(text) != 0;
            else KV_LOG("%s: (Warning)Unable to  retrieve planar configuration from file(%s).", kCollect, path);
        }
        file.Close();
        file.Free();
    }
}

// Removes the files from disk only; the entries stay in m_filesToSend until ClearFiles.
void CMoveRoot::DeleteTemporaryFiles() {
    fs::path temp = TempFolder();
    for (CSendingInfo* info : m_filesToSend) {
        fs::path file = info->m_strFilePath;
        // only the store's own temporary files are ever deleted
        if (!LiesIn(file, temp)) {
            KV_LOG("CMoveRoot::DeleteTemporaryFiles: %s is not a temporary file; it is kept.", file.c_str());
            continue;
        }
        std::error_code ec;
        // The error code form does not throw, so one file that cannot be removed does not stop the
        // loop.
        fs::remove(file, ec);
        fs::path series = file.parent_path();
        // fs::remove deletes a directory only when it is empty, so folders still holding other
        // images survive. After Temp/1.2/3.4/5.6.tmp it tries Temp/1.2/3.4, and Temp/1.2 only if
        // that went.
        if (LiesIn(series, temp) && fs::remove(series, ec) && !ec) {
            fs::path study = series.parent_path();
            if (LiesIn(study, temp)) fs::remove(study, ec);
        }
    }
}

// Walks a set that is already open and appends one entry for each image that can be sent. Rows
// left out add to m_skipped, not to m_failed, since no sub-operation was tried for them.
template <class ImageRows>
void CMoveRoot::AddImageRows(ImageRows& rows, const std::string& studyUID) {
    // Remembers which studies were already reported, so a study with 500 absent images gives one
    // log line instead of 500.
    std::set<std::string> elsewhere;
    for (; !rows.IsEOF(); rows.MoveNext()) {
        if (rows.m_SOPClassUID.empty() || rows.m_TransferSyntax.empty() || rows.m_PhotometricInterpretation.empty()) {
            KV_LOG("%s", kMissingInfo);
            ++m_skipped;
            continue;
        }
        // The patient and study searches pass the UID they already know; the series and image
        // searches pass an empty one, and each row then names its own study.
        std::string study = studyUID.empty() ? rows.m_StudyInstanceUID : studyUID;
        auto* info = new CSendingInfo;
        // The path is not stored in the row but derived from the UIDs, so it must follow the
        // layout of the store: study folder, series folder, then the SOP instance UID with ".dcm".
        info->m_strFilePath =
            m_storageFolder + "/" + study + "/" + rows.m_SeriesInstanceUID + "/" + rows.m_SOPInstanceUID + ".dcm";
        std::error_code ec;
        if (!fs::is_regular_file(info->m_strFilePath, ec)) {
            // a shared index lists the images of every station's store
            if (elsewhere.insert(study).second)
                KV_LOG(
                    "%s: Images of study %s are not in this station's image store (%s): their files are on another "
                    "station; they are not sent.",
                    kCollect, study.c_str(), m_storageFolder.c_str());
            // The entry has not reached the list yet, so ClearFiles would never free it.
            delete info;
            ++m_skipped;
            continue;
        }
        info->m_strStudyInstanceUID = study;
        info->m_strSOPClassUID = rows.m_SOPClassUID;
        info->m_strTransferSyntaxUID = rows.m_TransferSyntax;
        info->m_strPhotometricInterpretation = rows.m_PhotometricInterpretation;
        info->m_bPlanarConfiguration = rows.m_PhotometricInterpretation.find("RGB") != std::string::npos &&
                                       std::atoi(rows.m_PlanarConfiguration.c_str()) != 0;
        m_filesToSend.push_back(info);
    }
}

namespace {

// The key of the level read from the C-MOVE request; false when it is missing.
bool ReadKey(int messageID, std::uint32_t tag, const char* name, int loggingLevel, std::string& key) {
    // Room for 64 characters and the closing null; 64 is the longest a DICOM UID or patient ID may
    // be.
    char value[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(messageID, tag, sizeof value, value);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, ...). Error message = %s", name,
               messageID, tag, DK_Error_Message(s));
        return false;
    }
    // Values of group 0010, the patient data, are kept out of the log: 0x00100020 masks to
    // 0x00100000 and is skipped, while 0x0020000D masks to 0x00200000 and is logged.
    if (loggingLevel > 2 && (tag & 0xFFFF0000u) != 0x00100000u)
        KV_LOG("%s : DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = 65, Value = %s).", name, messageID,
               tag, value);
    // A key of blanks only counts as missing, so the network move answers with an invalid data set
    // instead of searching for an empty key.
    key = Trim(value);
    return !key.empty();
}

// The Image rows of one series, in instance order.
bool OpenSeriesImages(CImageSet& images, const std::string& seriesUID) {
    // The assignment replaces any filter the set came with, and the key is bound as a parameter,
    // so its text never becomes part of the SQL.
    images.m_strFilter = "[Image].[SeriesInstanceUID] = ?";
    images.m_filterParameters = {sitebase::odbc::Value(seriesUID)};
    return images.Open();
}

bool OpenStudySeries(CSeriesQuerySet& series, const std::string& studyUID) {
    series.m_strFilter = "[Series].[ReferencedStudyComponent] = ?";
    series.m_filterParameters = {sitebase::odbc::Value(studyUID)};
    return series.Open();
}

}  // namespace

// ---- the level roots ----

CMovePatientRoot::CMovePatientRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : CMoveRoot(database, library) {
    m_level = "PATIENT";
}

// Descends from the patient's studies to their series and images. A patient without studies is a
// success that adds nothing; an exception from the database becomes kStatusUnableToProcess.
std::uint16_t CMovePatientRoot::SearchDatabase(const std::string& key) {
    try {
        CStudyQuerySet studies(m_database);
        // Appended, not assigned: the condition starts with AND and so depends on the set already
        // having a filter. Assigning it, as the other searches do, would leave SQL that begins
        // with AND.
        studies.m_strFilter += " AND [Study].[PatientID] = ?";
        studies.m_filterParameters = {sitebase::odbc::Value(key)};
        if (!studies.Open()) return kStatusSuccess;
        for (; !studies.IsEOF(); studies.MoveNext()) {
            // The inner sets are opened while the outer ones are still being read, so up to three
            // result sets are open on the same database at once.
            CSeriesQuerySet series(m_database);
            if (!OpenStudySeries(series, studies.m_StudyInstanceUID)) return kStatusSuccess;
            for (; !series.IsEOF(); series.MoveNext()) {
                CImageSet images(m_database);
                if (!OpenSeriesImages(images, series.m_SeriesInstanceUID)) return kStatusSuccess;
                AddImageRows(images, studies.m_StudyInstanceUID);
            }
        }
    } catch (const std::exception&) {
        KV_LOG("CMovePatientRoot::PerformDatabaseMatch : Failed to retrieve information from database.");
        return kStatusUnableToProcess;
    }
    return kStatusSuccess;
}

std::uint16_t CMovePatientRoot::PerformDatabaseMatch(CRequestObjectInfo* request) {
    return request ? SearchDatabase(request->m_strPatientID) : kStatusInvalidDataSet;
}

// The network form takes the key from (0010,0020) of the request message, the local form from the
// request object; both then share SearchDatabase.
std::uint16_t CMovePatientRoot::PerformDatabaseMatch() {
    std::string key;
    if (!ReadKey(m_messageID, 0x00100020, "CMovePatientRoot::PerformDatabaseMatch", m_loggingLevel, key))
        return kStatusInvalidDataSet;
    return SearchDatabase(key);
}

std::uint16_t CMovePatientRoot::PerformTempFileMatch(CRequestObjectInfo*) { return kStatusSuccess; }
void CMovePatientRoot::SCUMove(CRequestObjectInfo*) {}

CMoveStudyRoot::CMoveStudyRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : CMoveRoot(database, library) {
    m_level = "STUDY";
}

// The key is the study UID itself, so it also serves as the study folder name when AddImageRows
// builds the paths.
std::uint16_t CMoveStudyRoot::SearchDatabase(const std::string& key) {
    try {
        CSeriesQuerySet series(m_database);
        if (!OpenStudySeries(series, key)) return kStatusSuccess;
        for (; !series.IsEOF(); series.MoveNext()) {
            CImageSet images(m_database);
            if (!OpenSeriesImages(images, series.m_SeriesInstanceUID)) return kStatusSuccess;
            AddImageRows(images, key);
        }
    } catch (const std::exception&) {
        KV_LOG("CMoveStudyRoot::PerformDatabaseMatch : Failed to retrieve information from database.");
        return kStatusUnableToProcess;
    }
    return kStatusSuccess;
}

std::uint16_t CMoveStudyRoot::PerformDatabaseMatch(CRequestObjectInfo* request) {
    return request ? SearchDatabase(request->m_strStudyUID) : kStatusInvalidDataSet;
}

std::uint16_t CMoveStudyRoot::PerformDatabaseMatch() {
    std::string key;
    if (!ReadKey(m_messageID, 0x0020000D, "CMoveStudyRoot::PerformDatabaseMatch", m_loggingLevel, key))
        return kStatusInvalidDataSet;
    return SearchDatabase(key);
}

std::uint16_t CMoveStudyRoot::PerformTempFileMatch(CRequestObjectInfo*) { return kStatusSuccess; }

CMoveSeriesRoot::CMoveSeriesRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : CMoveRoot(database, library) {
    m_level = "SERIES";
}

std::uint16_t CMoveSeriesRoot::SearchDatabase(const std::string& key) {
    try {
        CImageSet images(m_database);
        if (!OpenSeriesImages(images, key)) return kStatusSuccess;
        // A series key does not name its study, so the empty UID makes AddImageRows take the study
        // from each row.
        AddImageRows(images, std::string());
    } catch (const std::exception&) {
        KV_LOG("CMoveSeriesRoot::PerformDatabaseMatch : Failed to retrieve information from database.");
        return kStatusUnableToProcess;
    }
    return kStatusSuccess;
}

std::uint16_t CMoveSeriesRoot::PerformDatabaseMatch(CRequestObjectInfo* request) {
    return request ? SearchDatabase(request->m_strSeriesUID) : kStatusInvalidDataSet;
}

std::uint16_t CMoveSeriesRoot::PerformDatabaseMatch() {
    std::string key;
    if (!ReadKey(m_messageID, 0x0020000E, "CMoveSeriesRoot::PerformDatabaseMatch", m_loggingLevel, key))
        return kStatusInvalidDataSet;
    return SearchDatabase(key);
}

std::uint16_t CMoveSeriesRoot::PerformTempFileMatch(CRequestObjectInfo*) { return kStatusSuccess; }

CMoveImageRoot::CMoveImageRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : CMoveRoot(database, library) {
    m_level = "IMAGE";
}

// Needs no walk through studies and series, as the SOP instance UID is matched directly. Every row
// with that UID is added, should there be more than one.
std::uint16_t CMoveImageRoot::SearchDatabase(const std::string& key) {
    try {
        CImageSet images(m_database);
        images.m_strFilter = "[Image].[SOPInstanceUID] = ?";
        images.m_filterParameters = {sitebase::odbc::Value(key)};
        if (!images.Open()) return kStatusSuccess;
        AddImageRows(images, std::string());
    } catch (const std::exception&) {
        KV_LOG("CMoveImageRoot::PerformDatabaseMatch : Failed to retrieve information from database.");
        return kStatusUnableToProcess;
    }
    return kStatusSuccess;
}

std::uint16_t CMoveImageRoot::PerformDatabaseMatch(CRequestObjectInfo* request) {
    return request ? SearchDatabase(request->m_strSOPUID) : kStatusInvalidDataSet;
}

std::uint16_t CMoveImageRoot::PerformDatabaseMatch() {
    std::string key;
    if (!ReadKey(m_messageID, 0x00080018, "CMoveImageRoot::PerformDatabaseMatch", m_loggingLevel, key))
        return kStatusInvalidDataSet;
    return SearchDatabase(key);
}

// The only level that can name a temporary file, because its path takes all three UIDs. The file
// itself is not looked at here: TemporaryFileRefusal tests that it exists, and
// CollectSendingInformation reads it.
std::uint16_t CMoveImageRoot::PerformTempFileMatch(CRequestObjectInfo* request) {
    if (!request) return kStatusInvalidDataSet;
    // the UIDs name folders and the file: they may hold UID characters only
    for (const std::string* uid : {&request->m_strStudyUID, &request->m_strSeriesUID, &request->m_strSOPUID}) {
        if (uid->empty() || !IsSUIDValid(*uid)) {
            KV_LOG("CMoveImageRoot::PerformTempFileMatch: The request does not name a temporary file.");
            return kStatusInvalidDataSet;
        }
    }
    std::string path = TempFolder() + "/" + request->m_strStudyUID + "/" + request->m_strSeriesUID + "/" +
                       request->m_strSOPUID + ".tmp";
    // The UID test looks at the text alone; this one also follows links, so a folder below Temp
    // that leads elsewhere is refused.
    if (!LiesIn(path, TempFolder())) return kStatusInvalidDataSet;
    auto* info = new CSendingInfo;
    info->m_strFilePath = path;
    m_filesToSend.push_back(info);
    return kStatusSuccess;
}

void CMoveImageRoot::SCUMove(CRequestObjectInfo*) {}

// Level names must match exactly, including case: "STUDY" gives a study root, "Study" gives null.
// The caller owns the returned object and must be ready for null.
CMoveRoot* CreateRootApplicator::CreateMoveRoot(const char* level, sitebase::CDatabase* database,
                                                objects::CDICOMLibrary* library) {
    if (!level) return nullptr;
    if (std::strcmp(level, "PATIENT") == 0) return new CMovePatientRoot(database, library);
    if (std::strcmp(level, "STUDY") == 0) return new CMoveStudyRoot(database, library);
    if (std::strcmp(level, "SERIES") == 0) return new CMoveSeriesRoot(database, library);
    if (std::strcmp(level, "IMAGE") == 0) return new CMoveImageRoot(database, library);
    return nullptr;
}

}  // namespace korvia::studyservices
