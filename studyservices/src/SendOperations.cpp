// Sending the files of a retrieve root with C-STORE sub-operations: presentation contexts from
// the files, conversion to a syntax the destination accepted, the "Send" job of the job queue
// and the audit entry of the transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "NetLog.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMAssociation.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::studyservices {

namespace {

constexpr const char* kSend = "CMoveRoot::SendImages";
constexpr const char* kConvert = "CMoveRoot::ConvertDICOMFile_IfNeeded";
constexpr const char* kCurrent = "CMoveRoot::GetCurrentInfoForTransfer";
constexpr const char* kStudyInfo = "CMoveRoot::GetStudyLevelInfo";
constexpr const char* kOpen = "CMoveRoot::OpenDICOMFile";

// Service lists are built one at a time (the library's list of them grows as they are made).
std::mutex g_associationSetUp;

// Copies as much of text as fits and always ends it with a zero byte, so a 64-byte field keeps at
// most 63 characters and longer text is cut without notice. size must be at least 1, because size
// - 1 would wrap around for 0.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

template <class... Args>
std::string Format(const char* format, Args... args) {
    // The result is cut at 1023 characters, which snprintf does by itself. The arguments go
    // through C varargs, so a std::string has to be passed as c_str(), and each argument must
    // match its conversion in the format.
    char text[1024];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The job's message holds at most 255 characters.
std::string Cut(const std::string& text) { return text.substr(0, 255); }

// Reads one tag as text. An absent tag and a present but empty one both come back as an empty
// string, so callers have to look at found to tell them apart. found is overwritten by each call
// and must be tested before the next one.
std::string Tag(objects::CDICOMFile* file, std::uint32_t tag, bool& found) {
    char text[objects::CDICOMFile::kTagTextSize] = {};
    found = file->GetTag(tag, text, false);
    return found ? std::string(text) : std::string();
}

}  // namespace

// Fills four parallel vectors with the distinct pairs of SOP class and transfer syntax among the
// files: index k in each of them belongs to the same pair. Files that cannot be offered are taken
// out of m_filesToSend and counted in m_skipped, so the list may be empty afterwards. Photometric
// interpretation and planar configuration come from the first file met with a pair, which, as the
// walk runs backwards, is the one nearest the end of the list.
void CMoveRoot::CollectSOPClassTansferSyntax(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                                             std::vector<std::string>& photometrics, std::vector<bool>& planar) {
    // Going from the end lets the loop erase an entry without shifting those still to be visited.
    // The test comes before the decrement, so three files give i = 2, 1, 0 and an empty list gives
    // no pass at all, although i is unsigned.
    for (std::size_t i = m_filesToSend.size(); i-- > 0;) {
        CSendingInfo* info = m_filesToSend[i];
        TRANSFER_SYNTAX syntax{};
        DK_STATUS s = DK_Get_Enum_From_Transfer_Syntax(info->m_strTransferSyntaxUID.c_str(), &syntax);
        if (s != DK_NORMAL_COMPLETION || info->m_strSOPClassUID.empty()) {
            KV_LOG("%s: Unable to DK_Get_Enum_From_Transfer_Syntax(TransferSyntax=%s, ...). Error message = %s.",
                   "CMoveRoot::CollectSOPClassTansferSyntax", info->m_strTransferSyntaxUID.c_str(),
                   DK_Error_Message(s));
            // The list holds raw pointers, so the object has to be deleted before its entry is
            // erased. Adding to m_skipped keeps the sum of listed and skipped files unchanged, and
            // SendImages relies on that for its failure counts.
            delete info;
            m_filesToSend.erase(m_filesToSend.begin() + static_cast<std::ptrdiff_t>(i));
            ++m_skipped;
            continue;
        }
        bool known = false;
        // Both parts must match: one SOP class stored in two transfer syntaxes gives two entries,
        // while a hundred files sharing class and syntax give one.
        for (std::size_t k = 0; k < sopClasses.size() && !known; ++k)
            known = sopClasses[k] == info->m_strSOPClassUID && syntaxes[k] == info->m_strTransferSyntaxUID;
        if (known) continue;
        sopClasses.push_back(info->m_strSOPClassUID);
        syntaxes.push_back(info->m_strTransferSyntaxUID);
        photometrics.push_back(info->m_strPhotometricInterpretation);
        planar.push_back(info->m_bPlanarConfiguration);
        if (m_loggingLevel > 2)
            KV_LOG("%s :New SOP Class UID -Transfer Syntax(SOP Class UID = %s, TransferSyntaxUID = %s, PI = %s, PC = %d).",
                   "CMoveRoot::CollectSOPClassTansferSyntax", info->m_strSOPClassUID.c_str(),
                   info->m_strTransferSyntaxUID.c_str(), info->m_strPhotometricInterpretation.c_str(),
                   info->m_bPlanarConfiguration ? 1 : 0);
    }
}

// Sums up the syntaxes of the files as three flags, which SendImages uses when it asks for the
// service list. Flags are set here but not cleared, so the description has to start out blank. One
// lossy and one uncompressed syntax, for instance, set lossyCompressed and uncompressed. The
// result is 1 on success and 0 for an empty list or an unknown UID; after an unknown UID some
// flags may already be set.
int CMoveRoot::EnumerateServiceList(std::vector<std::string>& syntaxes, CTransferSyntaxListDescription& description,
                                    std::vector<std::string>&, std::vector<std::string>&, std::vector<bool>&) {
    if (syntaxes.empty()) return 0;
    for (const std::string& uid : syntaxes) {
        TRANSFER_SYNTAX syntax{};
        DK_STATUS s = DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax);
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: DK_Get_Enum_From_Transfer_Syntax could not convert transfer syntax %s. Error message = %s.",
                   "CMoveRoot::EnumerateServiceList", uid.c_str(), DK_Error_Message(s));
            return 0;
        }
        if (objects::CDICOMLibrary::SyntaxIsCompressed(syntax)) {
            if (objects::CDICOMLibrary::SyntaxIsLossy(syntax)) description.lossyCompressed = 1;
            else description.losslessCompressed = 1;
        } else {
            description.uncompressed = 1;
        }
    }
    return 1;
}

// Copies the services accepted on an open association into accepted, in the order the library
// lists them; FindAcceptedSyntaxForSOP uses the indexes of this vector as positions. If false is
// returned, entries gathered so far stay in the vector.
bool CMoveRoot::CreatePresentationContextList(std::vector<DK_Service_Info>& accepted, int associationID) {
    static const char* const kName = "CMoveRoot::CreatePresentationContextList";
    DK_Service_Info info{};
    DK_STATUS s = DK_Get_First_Acceptable_Service(associationID, &info);
    while (s == DK_NORMAL_COMPLETION) {
        if (m_loggingLevel > 2) {
            char uid[128] = {};
            DK_STATUS u = DK_Get_Transfer_Syntax_From_Enum(static_cast<TRANSFER_SYNTAX>(info.SyntaxType), uid, sizeof uid);
            if (u != DK_NORMAL_COMPLETION) {
                KV_LOG("%s: Unable to DK_Get_Transfer_Syntax_From_Enum(%d, ...). Error message = %s.", kName,
                       info.SyntaxType, DK_Error_Message(u));
                return false;
            }
            KV_LOG("%s: AcceptedService(Name = %s, Tansfer Syntax = %s, Role Type = %s).", kName, info.ServiceName, uid,
                   CStoreRoot::GetRoleDescription(info.Role));
        }
        accepted.push_back(info);
        s = DK_Get_Next_Acceptable_Service(associationID, &info);
    }
    // The walk ends with a status other than normal completion in either case, and DK_END_OF_LIST
    // is the one that means success. If the very first call gives it, the result is true with
    // nothing added, and the files then fail one by one for want of a context.
    if (s == DK_END_OF_LIST) return true;
    KV_LOG("%s: Unable to recurse through Accepted Services. Error message = %s.", kName, DK_Error_Message(s));
    return false;
}

// Chooses the syntax in which a file of sopClassUID can go out, or returns 0 if no context fits or
// a lookup fails. position is both input and output: the second search starts there and leaves the
// index of its match, so a caller whose conversion failed can add one and ask for the next
// candidate.
TRANSFER_SYNTAX CMoveRoot::FindAcceptedSyntaxForSOP(const std::vector<DK_Service_Info>& accepted, int& position,
                                                    const std::string& sopClassUID, const std::string& fileSyntaxUID,
                                                    bool planar, const std::string& requestedSyntaxUID) {
    static const char* const kName = "CMoveRoot::FindAcceptedSyntaxForSOP";
    TRANSFER_SYNTAX wanted{};
    // A requested syntax takes the place of the file's own one as the syntax to look for, and it
    // also switches off the fallback to uncompressed contexts further down.
    const std::string& looked = requestedSyntaxUID.empty() ? fileSyntaxUID : requestedSyntaxUID;
    if (DK_Get_Enum_From_Transfer_Syntax(looked.c_str(), &wanted) != DK_NORMAL_COMPLETION)
        return static_cast<TRANSFER_SYNTAX>(0);
    // An accepted context carries a service name, not a UID, so the name is translated before it
    // can be compared. One name that cannot be translated ends the whole search with 0, even if a
    // later context would have matched.
    auto classOf = [&](const DK_Service_Info& context, const char* text, std::string& uid) {
        char buffer[128] = {};
        DK_STATUS s = DK_Get_UID_From_Dicora_Service(context.ServiceName, buffer, sizeof buffer);
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG(text, kName, context.ServiceName, DK_Error_Message(s));
            return false;
        }
        uid = buffer;
        return true;
    };
    std::string uid;
    // the file's own syntax first, wherever the destination accepted it
    if (requestedSyntaxUID.empty() && position == 0) {
        for (const DK_Service_Info& context : accepted) {
            if (!classOf(context, "%s: Unable to get SOP Class UID from Service Name(%s). Error message = %s.", uid))
                return static_cast<TRANSFER_SYNTAX>(0);
            if (uid == sopClassUID && context.SyntaxType == wanted) return wanted;
        }
    }
    for (int i = position; i < static_cast<int>(accepted.size()); ++i) {
        const DK_Service_Info& context = accepted[static_cast<std::size_t>(i)];
        if (!classOf(context, "%s: Unable to get SOP Class UID from Service Name2(%s). Error message = %s.", uid))
            return static_cast<TRANSFER_SYNTAX>(0);
        if (uid != sopClassUID) continue;
        auto syntax = static_cast<TRANSFER_SYNTAX>(context.SyntaxType);
        // With planar data or a requested syntax, only the exact syntax will do. Otherwise any
        // uncompressed one is taken too. For a file in explicit little endian and contexts of its
        // class in 0: JPEG baseline, 1: implicit little endian, the first pass finds nothing,
        // index 0 is refused as compressed, and index 1 is returned with position = 1.
        bool acceptable = planar || !requestedSyntaxUID.empty()
                              ? syntax == wanted
                              : syntax == wanted || !objects::CDICOMLibrary::SyntaxIsCompressed(syntax);
        if (acceptable) {
            position = i;
            return syntax;
        }
    }
    return static_cast<TRANSFER_SYNTAX>(0);
}

// Reads the whole image and makes sure m_transferSyntax names the syntax the file is really stored
// in. It returns false after logging the reason; a null file gives false without a log line.
bool CMoveRoot::OpenDICOMFile(objects::CDICOMFile* file, const std::string& path) {
    if (!file) return false;
    if (!file->ReadImageFile(path.c_str())) {
        KV_LOG("%s: Unable to read DICOM file(%s).", kOpen, path.c_str());
        return false;
    }
    // Compressed DICOM data sets are themselves encoded in explicit little endian, so this value
    // does not yet rule out a compressed file. The transfer syntax tag of the file settles it.
    if (file->m_transferSyntax == EXPLICIT_LITTLE_ENDIAN) {
        bool found = false;
        std::string uid = Tag(file, 0x00020010, found);
        if (!found) {
            KV_LOG("%s: Unable to retrieve transfer syntax from file(%s).", kOpen, path.c_str());
            return false;
        }
        TRANSFER_SYNTAX syntax{};
        if (DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax) != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unknown transfer syntax(%s) in file(%s).", kOpen, uid.c_str(), path.c_str());
            return false;
        }
        if (syntax != file->m_transferSyntax) file->m_transferSyntax = syntax;
    }
    return true;
}

// Takes from an opened file what the choice of a context needs. All of it comes from the file
// itself and not from the CSendingInfo entry, so the values match the data about to be sent. A
// missing tag makes the file unusable for sending, and the outputs may then be partly filled.
bool CMoveRoot::GetCurrentInfoForTransfer(objects::CDICOMFile* file, std::string& sopClassUID, std::string& syntaxUID,
                                          bool& planar) {
    if (!file) return false;
    const char* path = file->m_filePath.c_str();
    bool found = false;
    syntaxUID = Tag(file, 0x00020010, found);
    if (!found) {
        KV_LOG("%s: Unable to retrieve transfer syntax from file(%s).", kCurrent, path);
        return false;
    }
    sopClassUID = Tag(file, 0x00080016, found);
    if (!found) {
        KV_LOG("%s: Unable to retrieve SOP Class UID from file(%s).", kCurrent, path);
        return false;
    }
    std::string photometric = Tag(file, 0x00280004, found);
    if (!found) {
        KV_LOG("%s: Unable to retrieve photometric interpretation from file(%s).", kCurrent, path);
        return false;
    }
    planar = false;
    // Planar configuration is demanded of RGB images alone; a MONOCHROME2 file without that tag
    // passes with planar = false. Searching for the substring also accepts a value with padding.
    // For RGB, "0" gives false and "1" gives true.
    if (photometric.find("RGB") != std::string::npos) {
        std::string configuration = Tag(file, 0x00280006, found);
        if (!found) {
            KV_LOG("%s: Unable to  retrieve planar configuration from file(%s).", kCurrent, path);
            return false;
        }
        planar = std::atoi(configuration.c_str()) != 0;
    }
    return true;
}

// Brings the file object to the target syntax in memory. If the syntaxes are already equal it
// returns true and leaves converted as it was, so the caller must set that to false beforehand.
// After a false result the object may be partly changed and should not be sent.
bool CMoveRoot::ConvertDICOMFile_IfNeeded(objects::CDICOMFile* file, const std::string& fileSyntaxUID,
                                          TRANSFER_SYNTAX target, bool& converted) {
    TRANSFER_SYNTAX current{};
    DK_STATUS s = DK_Get_Enum_From_Transfer_Syntax(fileSyntaxUID.c_str(), &current);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Get_Enum_From_Transfer_Syntax(%s). Error messge = %s.", kConvert, fileSyntaxUID.c_str(),
               DK_Error_Message(s));
        return false;
    }
    if (current == target) return true;
    // An exception from the library is turned into an ordinary false, so that one bad image costs
    // SendImages an attempt and not the whole transfer.
    try {
        // Colour JPEG usually holds YBR data, so an image with three samples per pixel is labelled
        // RGB before it is decompressed. Greyscale images, with one sample, keep their photometric
        // interpretation. The tag changes before ConvertFile runs, which is one reason a failed
        // conversion calls for reading the file again.
        if (current == JPEG_BASELINE || current == JPEG_EXTENDED_2_4) {
            bool found = false;
            std::string samples = Tag(file, 0x00280002, found);
            if (!found) {
                KV_LOG("%s: Unable to retrieve samples per pixel from file.", kConvert);
                return false;
            }
            if (std::atoi(samples.c_str()) == 3 && !file->SetTag(0x00280004, "RGB")) {
                KV_LOG("%s: Unable to set Photometric Interpretation tag to RGB before decompression of compressed "
                       "image.",
                       kConvert);
                return false;
            }
        }
        if (!file->ConvertFile(target, 0)) {
            KV_LOG("%s: Unable to convert compressed image to non-compressed format before sending.", kConvert);
            return false;
        }
    } catch (const std::exception&) {
        KV_LOG("%s: Unable to convert compressed image to non-compressed format before send.", kConvert);
        return false;
    }
    converted = true;
    return true;
}

// Reads the header of the first listed file and lets it speak for the whole transfer, both in the
// job queue and in the audit entry. It has to run after files have been dropped from the list, so
// that the front entry is one that will be sent. error is filled on failure only.
bool CMoveRoot::GetStudyLevelInfo(objects::CDICOMFile* file, std::string& patientsName, std::string& patientID,
                                  std::string& studyUID, std::string& studyDate, std::string& accession,
                                  std::string& error) {
    if (m_filesToSend.empty() || !file) {
        error = "Unable to get DICOM information!";
        return false;
    }
    const std::string& path = m_filesToSend.front()->m_strFilePath;
    if (!file->ReadFileHeader(path.c_str())) {
        KV_LOG("%s: Unable to read DICOM file header(%s).", kStudyInfo, path.c_str());
        error = Format("Unable to read DICOM file header(%s).", path.c_str());
        return false;
    }
    bool found = false;
    // The study UID is the one value that must be present. This exit closes and frees the file
    // just like the normal one, since the header has been read by now.
    studyUID = Tag(file, 0x0020000D, found).substr(0, 64);
    if (!found) {
        KV_LOG("%s: Unable to retrieve Study Instance UID from file(%s).", kStudyInfo, path.c_str());
        error = Format("Unable to retrieve Study Instance UID from file(%s).", path.c_str());
        file->Close();
        file->Free();
        return false;
    }
    struct Optional {
        std::uint32_t tag;
        std::string* value;
        std::size_t width;
        const char* what;
    };
    const Optional optional[] = {{0x00100010, &patientsName, 192, "Patient Name"},
                                 {0x00100020, &patientID, 64, "Patient ID"},
                                 {0x00080020, &studyDate, 64, "Study Date"},
                                 {0x00080050, &accession, 64, "Accession Number"}};
    // A missing value is logged and left empty, and the transfer goes on. Longer text is cut to
    // the width in the table: a name of 200 characters keeps its first 192.
    for (const Optional& o : optional) {
        *o.value = Tag(file, o.tag, found).substr(0, o.width);
        if (!found) KV_LOG("%s: Unable to retrieve %s from file(%s).", kStudyInfo, o.what, path.c_str());
    }
    file->Close();
    file->Free();
    return true;
}

// Puts the job into the queue on first use and changes its status afterwards. increment adds one
// image to its count. A null message leaves the present text alone, whereas an empty string
// replaces it; the null test is also needed because a std::string cannot be built from a null
// pointer.
void CMoveRoot::UpdateQueue(sitebase::CQueueManager* manager, sitebase::QUEUEITEM* item, bool increment,
                            const char* status, const char* message) {
    using sitebase::CQueueManager;
    if (!manager || !item || !status) return;
    if (CQueueManager::FindItem(item) < 0) {
        int slot = -1;
        CQueueManager::Add(item, &slot);
    }
    CQueueManager::SetStatus(item, status);
    if (increment) CQueueManager::IncrementImages(item, 1);
    if (message) CQueueManager::SetMessage(item, Cut(message));
}

// Writes one audit entry for a run of calls with the same study and patient data. SendImages calls
// this after each image sent, so 200 images of one transfer give a single entry. eventID takes no
// part in the comparison.
void CMoveRoot::WriteToAuditor(long eventID, const std::string& studyUID, const std::string& accession,
                               const std::string& patientID, const std::string& patientsName) {
    std::string name = patientsName, id = patientID, number = accession;
    // The conversion comes before the comparison because the remembered values are stored
    // converted; comparing raw text with them could make the same patient look new.
    name = sitebase::CStringsConvHelper::ConvertToUnicode(name, m_languageID);
    id = sitebase::CStringsConvHelper::ConvertToUnicode(id, m_languageID);
    number = sitebase::CStringsConvHelper::ConvertToUnicode(number, m_languageID);
    if (!m_lastStudyUID.empty() && studyUID == m_lastStudyUID && name == m_lastPatientsName && id == m_lastPatientID &&
        number == m_lastAccession)
        return;
    // The values are remembered before the write is tried, so an entry that fails is not tried
    // again for the next image of the same study.
    m_lastStudyUID = studyUID;
    m_lastPatientsName = name;
    m_lastPatientID = id;
    m_lastAccession = number;
    if (!m_auditor || !m_auditor->auditLog) return;
    // The lock serves all users of this auditor and is held for the write alone. A KorviaException
    // ends up in the process log and goes no further, so a failing audit does not stop the images.
    try {
        std::lock_guard<std::mutex> hold(m_auditor->lock);
        m_auditor->auditLog->WriteLogEntry(static_cast<std::uint32_t>(eventID), studyUID, number, id, name);
    } catch (const audit::KorviaException& e) {
        std::string text = "CMoveRoot::WriteToAuditor : Auditor for KorviaServer failed.";
        if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
        if (!e.GetDetail().empty()) text += "\n" + e.GetDetail();
        sitebase::Log(text, sitebase::PROCESS);
    }
}

// Sends the listed files over one association and keeps the job queue and the counters up to date.
// A null request means a C-MOVE, which gets a pending response after each file; otherwise the
// destination comes from the request and no responses are sent. Each early exit sets m_failed to
// cover the files not sent. Once the loop has started, failed files show in m_failed and not in
// the returned status.
std::uint16_t CMoveRoot::SendImages(CRequestObjectInfo* request) {
    int timeout = sitebase::GetRegLocalMachineInt("DICOM Association Timeout", 1);
    if (timeout <= 0) timeout = 300;
    sitebase::QUEUEITEM item{};
    // The job carries this identifier until a study UID is known. A C-MOVE whose first file cannot
    // be read still shows up in the queue under it, while a request supplies its own study UID.
    CopyField(item.szIdentifier, sizeof item.szIdentifier, "Dummy UID");
    sitebase::CQueueManager manager;

    // the destination: the request's entity, or the Move Destination of the C-MOVE
    std::string title = request ? request->m_strRemoteAETitle : m_destinationTitle;
    std::string host = request ? request->m_strHostName : m_destinationHost;
    std::string portText = request ? request->m_strPort : m_destinationPort;
    std::string fromTo = request ? request->m_strHostName : title;
    int port = std::atoi(portText.c_str());
    // atoi gives 0 for empty or non-numeric text, so a port that was not configured ends here as
    // well. The list has not been filtered yet, so 10 files plus 2 skipped earlier make 12 failed.
    if (port <= 0 || port > 65535 || host.empty()) {
        KV_LOG("%s: Unable to GetDestinationPort() from database.Please configure remote machine.", kSend);
        m_failed = static_cast<std::uint32_t>(m_filesToSend.size()) + m_skipped;
        return kStatusUnableToProcess;
    }

    std::vector<std::string> sopClasses, syntaxes, photometrics;
    std::vector<bool> planar;
    CollectSOPClassTansferSyntax(sopClasses, syntaxes, photometrics, planar);
    // This has to follow the collecting step, which may have raised m_skipped. Skipped files count
    // as failed from the start, and the loop adds its own failures on top.
    m_failed = m_skipped;
    // every image was left out (its file on another station, or its row lacking what a send needs)
    if (m_filesToSend.empty() && m_skipped > 0) return kStatusSubOperationsFailed;
    if (m_filesToSend.empty()) {
        KV_LOG("%s: Unable to get enough presentation contexts.", kSend);
        return kStatusInvalidDataSet;
    }
    // Assigns the total instead of adding to it, as m_failed already contains m_skipped: with 8
    // files listed and 2 skipped the result is 10, not 12.
    auto failAll = [&] { m_failed = static_cast<std::uint32_t>(m_filesToSend.size()) + m_skipped; };

    std::string patientsName, patientID, studyUID, studyDate, accession, error;
    {
        objects::CDICOMFile first(m_library);
        if (!GetStudyLevelInfo(&first, patientsName, patientID, studyUID, studyDate, accession, error)) {
            CopyField(item.szStatus, sizeof item.szStatus, "Failed");
            CopyField(item.szType, sizeof item.szType, "Send");
            CopyField(item.szFromTo, sizeof item.szFromTo, fromTo);
            // The file gave no patient data, so the job is labelled with what the request knows.
            if (request) {
                CopyField(item.szIdentifier, sizeof item.szIdentifier, request->m_strStudyUID);
                CopyField(item.szPatientID, sizeof item.szPatientID, request->m_strPatientID);
                CopyField(item.szPatientName, sizeof item.szPatientName, request->m_strPatientsName);
            }
            item.bUpdated = 1;
            UpdateQueue(&manager, &item, false, "Failed", error.c_str());
            failAll();
            return kStatusUnableToProcess;
        }
    }
    CopyField(item.szIdentifier, sizeof item.szIdentifier, studyUID);
    CopyField(item.szStatus, sizeof item.szStatus, "Active");
    CopyField(item.szType, sizeof item.szType, "Send");
    CopyField(item.szFromTo, sizeof item.szFromTo, fromTo);
    CopyField(item.szPatientID, sizeof item.szPatientID, patientID);
    CopyField(item.szPatientName, sizeof item.szPatientName, patientsName);
    CopyField(item.szStudyDate, sizeof item.szStudyDate, studyDate);
    item.bUpdated = 1;

    CTransferSyntaxListDescription description;
    if (!EnumerateServiceList(syntaxes, description, sopClasses, photometrics, planar)) {
        KV_LOG("%s: EnumerateServiceList returned FALSE.", kSend);
        failAll();
        return kStatusUnableToProcess;
    }

    objects::CDICOMAssociation association(m_library);
    {
        std::string list;
        {
            // Only the list building: a peer slow to answer must not hold up every other send.
            std::lock_guard<std::mutex> hold(g_associationSetUp);
            list = m_library->GetServiceList(sopClasses, syntaxes, photometrics, planar,
                                             description.lossyCompressed != 0, description.losslessCompressed != 0);
        }
        if (list.empty()) {
            KV_LOG("%s: Unable to retrieve service list.", kSend);
            failAll();
            return kStatusUnableToProcess;
        }
        // The job is queued before the connection is opened, so it is visible while a slow peer
        // answers. A request's job was filled in with the host name, which the title now replaces;
        // for a C-MOVE both are the same.
        UpdateQueue(&manager, &item, false, "Active", "");
        sitebase::CQueueManager::SetFromTo(&item, title);
        DK_STATUS s = association.Open(title.c_str(), host.c_str(), port, list.c_str());
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unable to open a DICOM Association. Error message = %s. See details in 'quenwick.log'.", kSend,
                   DK_Error_Message(s));
            UpdateQueue(&manager, &item, false, "Failed",
                        Format("Unable to connect to %s:%d. Error message = '%s'. See details in 'quenwick.log'.",
                               host.c_str(), port, DK_Error_Message(s))
                            .c_str());
            failAll();
            return kStatusUnableToProcess;
        }
    }
    std::vector<DK_Service_Info> accepted;
    if (!CreatePresentationContextList(accepted, association.GetAssociationID())) {
        KV_LOG("%s: Unable to cache association information.", kSend);
        // The association is open from here on, so each way out has to close it.
        association.Close();
        UpdateQueue(&manager, &item, false, "Failed", "Unable to cache association information.");
        failAll();
        return kStatusUnableToProcess;
    }

    std::uint16_t result = kStatusSuccess;
    std::string lastError;
    // Keeps the last error beyond the file it belongs to. Later files set the job back to
    // "Active", and the text is shown again when the job ends.
    auto fileFailed = [&](const std::string& text) {
        lastError = Cut(text);
        UpdateQueue(&manager, &item, false, "Failed", lastError.c_str());
    };
    const std::uint32_t count = static_cast<std::uint32_t>(m_filesToSend.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string path = m_filesToSend[i]->m_strFilePath;
        bool sent = false;
        auto file = std::make_unique<objects::CDICOMFile>(m_library);
        if (!OpenDICOMFile(file.get(), path)) {
            KV_LOG("%s: Unable to open DICOM file(%s).", kSend, path.c_str());
            fileFailed(Format("Unable to open DICOM file(%s).", path.c_str()));
        } else {
            std::string sopClass, syntax;
            bool planarFile = false;
            if (GetCurrentInfoForTransfer(file.get(), sopClass, syntax, planarFile)) {
                // Each pass tries one accepted context. Only a failed conversion leads to another
                // pass; a missing context, a finished send and a failed send all leave the loop,
                // so a file refused by the destination is not offered again in another syntax.
                for (int position = 0;;) {
                    TRANSFER_SYNTAX target =
                        FindAcceptedSyntaxForSOP(accepted, position, sopClass, syntax, planarFile, std::string());
                    if (target == 0) {
                        KV_LOG("%s: Unable to find an accepted presentation context.", kSend);
                        fileFailed(
                            Format("Unable to find an accepted presentation context for DICOM file(%s).", path.c_str()));
                        break;
                    }
                    // Clears a "Failed" status left by an earlier file or attempt. The null
                    // message keeps the earlier error text in view.
                    UpdateQueue(&manager, &item, false, "Active", nullptr);
                    bool converted = false;
                    if (!ConvertDICOMFile_IfNeeded(file.get(), syntax, target, converted)) {
                        KV_LOG("%s: Unable to convert DICOM file(%s) to another transfer syntax(%d).", kSend,
                               path.c_str(), static_cast<int>(target));
                        fileFailed(Format("Unable to convert DICOM file(%s) to another transfer syntax(%d).",
                                          path.c_str(), static_cast<int>(target)));
                        // Moves past the context whose conversion failed. Without this step the
                        // search would return the same context again and the loop would not end.
                        ++position;
                        // the failed conversion may have left the object half done: start again from disk
                        file = std::make_unique<objects::CDICOMFile>(m_library);
                        if (!OpenDICOMFile(file.get(), path)) break;
                        continue;
                    }
                    // The name is replaced after the conversion, on the object that is about to be
                    // sent. Done earlier, it would be lost whenever a failed conversion makes the
                    // file be read again.
                    if (request && request->m_strEncrypt == "YES")
                        file->SetTag(0x00100010, request->m_strPatientsName, true);
                    DK_STATUS s = association.CSTORE_ImageFile(*file, timeout, false);
                    if (s == DK_NORMAL_COMPLETION) {
                        sent = true;
                        if (m_sent) m_sent(path);
                        UpdateQueue(&manager, &item, true, "Active", nullptr);
                        WriteToAuditor(audit::kAuditEventInstancesTransferred, studyUID, accession, patientID,
                                       patientsName);
                    } else {
                        KV_LOG("%s: Unable to send DICOM file(%s) to client. Error message = %s.", kSend, path.c_str(),
                               DK_Error_Message(s));
                        fileFailed(Format("Unable to send DICOM file(%s) to client. Error message = '%s'.",
                                          path.c_str(), DK_Error_Message(s)));
                    }
                    break;
                }
            }
        }
        file->Close();
        file->Free();
        // Each listed file adds exactly one to either counter. With 2 skipped and 10 listed files
        // of which one fails, m_failed goes from 2 to 3 and m_completed grows by 9, which accounts
        // for all 12.
        if (sent) ++m_completed;
        else ++m_failed;
        if (!request) {
            // The remaining count leaves out the current file: after the first of 10 it is 9,
            // after the last 0. If a response fails, its status becomes the result, but the
            // remaining files are still sent.
            std::uint16_t pending = SendResponseMessage(kStatusPending, count - i - 1, m_completed, m_failed, m_warning);
            if (pending != kStatusSuccess) result = pending;
        }
    }
    // The job ends as "Idle" even if files failed; the message then holds the last error. If there
    // was none, the empty text clears the message.
    UpdateQueue(&manager, &item, false, "Idle", lastError.c_str());
    association.Close();
    return result;
}

}  // namespace korvia::studyservices
