// Serves C-STORE on an association: reads each request, checks it, has its file written, answers,
// and hands the stored image to the filer. Siblings: StoreMedia.cpp writes and places the file,
// StoreFiler.h files the images on a thread of their own through UpdaterPool.h's index
// connections, StoreNotices.cpp tells the queues, the audit trail and the viewer, ElementWalk.h
// walks the streamed data set, StoreParts.h holds what they share.
#include "korvia/studyservices/StoreRoot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DicomHelpers.h"
#include "HeldStream.h"
#include "PlainResponse.h"
#include "StoredFile.h"
#include "KeyChangeWatch.h"
#include "NetLog.h"
#include "ReceiverParts.h"
#include "StoreFiler.h"
#include "StoreParts.h"
#include "UpdaterPool.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreJournal.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/ThreadHeap.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices {

namespace {

using store::BigEndianSyntax, store::JournalRefusal, store::kSCPStore, store::NativeSyntax, store::ReturnedObjects,
    store::StoredImageFiler, store::UpdaterPool;

constexpr unsigned short kCStoreRq = 0x0001;
// Storage requests are read up to their pixel data: the rest goes to the file as it arrives.
constexpr std::uint32_t kBeforePixelData = 0x7FE0000F;

// Whether the (whole) message's pixel data is an item sequence: the item tag first, the
// sequence delimiter last, as encapsulated data is read when its syntax says native.
bool EncapsulatedPixels(int messageID, bool bigEndian) {
    struct Look {
        bool bigEndian;
        bool starts = false;
        std::string tail;
    } look{bigEndian};
    auto receiver = [](int, std::uint32_t, void* user, int length, void* data, int first, int) -> DK_STATUS {
        auto& l = *static_cast<Look*>(user);
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        if (first) {
            static const unsigned char kItemLE[4] = {0xFE, 0xFF, 0x00, 0xE0}, kItemBE[4] = {0xFF, 0xFE, 0xE0, 0x00};
            l.starts = n >= 4 && std::memcmp(bytes, l.bigEndian ? kItemBE : kItemLE, 4) == 0;
            if (!l.starts) return DK_CANNOT_COMPLY;  // native pixels: no need to read on
        }
        l.tail.append(reinterpret_cast<const char*>(bytes), n);
        if (l.tail.size() > 8) l.tail.erase(0, l.tail.size() - 8);
        return DK_NORMAL_COMPLETION;
    };
    if (DK_Get_Value_To_Function(messageID, 0x7FE00010, &look, receiver) != DK_NORMAL_COMPLETION || !look.starts)
        return false;
    static const unsigned char kEndLE[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}, kEndBE[8] = {0xFF, 0xFE, 0xE0, 0xDD, 0, 0, 0, 0};
    return look.tail.size() == 8 && std::memcmp(look.tail.data(), bigEndian ? kEndBE : kEndLE, 8) == 0;
}

// The new-image event of the data root, opened once for the receiver and kept.
platform::NamedEvent* NewImageEvent(store::ReceiverParts& parts) {
    std::lock_guard<std::mutex> hold(parts.eventLock);
    std::optional<platform::NamedEvent>& event = parts.newImageEvents[platform::DataRoot().string()];
    if (!event) event = platform::NamedEvent::Create("Global\\NewImageEvent", platform::EventReset::Auto);
    return event ? &*event : nullptr;
}

// Whether a message read so far says a data set follows its command.
bool HasDataSet(int messageID) {
    int type = 0;
    return DK_Get_Value_To_Int(messageID, 0x00000800, &type) == DK_NORMAL_COMPLETION && type != 0x0101;
}

}  // namespace

ReceiverContext::ReceiverContext() : m_parts(std::make_unique<store::ReceiverParts>()) {}

ReceiverContext::~ReceiverContext() = default;

CStoreRoot::CStoreRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library, ReceiverContext& context)
    : m_database(database), m_library(library), m_parts(context.Parts()), m_loggingLevel(DicomLoggingLevel()),
      m_language(LanguageFromRegistry()) {
    m_storageFolder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    while (m_storageFolder.size() > 1 && (m_storageFolder.back() == '\\' || m_storageFolder.back() == '/'))
        m_storageFolder.pop_back();
    m_newImageEvent = NewImageEvent(m_parts);
}

CStoreRoot::~CStoreRoot() = default;

const char* CStoreRoot::GetRoleDescription(int role) {
    switch (role) {
    case 0: return "SCU";
    case 1: return "SCP";
    case 2: return "BOTH";
    default: return "Unknown";
    }
}

const char* CStoreRoot::GetSyntaxDescription(TRANSFER_SYNTAX syntax) {
    static const char* const kNames[] = {
        "Implicit VR Little Endian",                                  // 100
        "Explicit VR Little Endian",                                  // 101
        "Explicit VR Big Endian",                                     // 102
        "Implicit VR Big Endian",                                     // 103
        nullptr,                                                      // 104
        "RLE",                                                        // 105
        "JPEG Baseline (Process 1)",                                  // 106
        "JPEG Extended (Process 2 & 4)",                              // 107
        "JPEG Extended (Process 3 & 5)",                              // 108
        "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8)",  // 109
        "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9)",  // 110
        "JPEG Full Progression, Non-Hierarchical (Process 10 & 12)",  // 111
        "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)",  // 112
        "JPEG Lossless, Non-Hierarchical (Process 14)",               // 113
        "JPEG Lossless, Non-Hierarchical (Process 15)",               // 114
        "JPEG Extended, Hierarchical (Process 16 & 18)",              // 115
        "JPEG Extended, Hierarchical (Process 17 & 19)",              // 116
        "JPEG Spectral Selection Hierarchical (Process 20 & 22)",     // 117
        "JPEG Spectral Selection Hierarchical (Process 21 & 23)",     // 118
        "JPEG Full Progression, Hierarchical (Process 24 & 26)",      // 119
        "JPEG Full Progression, Hierarchical (Process 25 & 27)",      // 120
        "JPEG Lossless, Hierarchical (Process 28)",                   // 121
        "JPEG Lossless, Hierarchical (Process 29)",                   // 122
        "JPEG Lossless, Non-Hierarchical, First-Order Prediction",    // 123
        "JPEG 2000, Lossless only",                                   // 124
        "JPEG 2000",                                                  // 125
        nullptr, nullptr, nullptr,                                    // 126 to 128
        "Private Syntax 1",                                           // 129
        "Private Syntax 2",                                           // 130
    };
    int index = static_cast<int>(syntax) - 100;
    if (index < 0 || index >= static_cast<int>(sizeof kNames / sizeof kNames[0]) || !kNames[index])
        return "Unknown Transfer Syntax";
    return kNames[index];
}

const platform::RegistryKey* CStoreRoot::Settings() {
    if (!m_settings) m_settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    return m_settings ? &*m_settings : nullptr;
}

bool CStoreRoot::GetSuspendReceiveOperationsReg() {
    auto key = Settings();
    if (!key) return false;
    if (!m_suspendWatch) m_suspendWatch = std::make_unique<KeyChangeWatch>(key->Folder());
    if (m_suspendWatch->Changed()) {
        auto value = key->GetDword("Suspend Receive Operations");
        m_suspendSetting = value && *value == 1;
    }
    return m_suspendSetting;
}

bool CStoreRoot::GetStoreFromKnownAEsOnlyReg() {
    auto key = Settings();
    if (!key) return false;
    auto value = key->GetDword("Store From Known AEs Only");
    return value && *value == 1;
}

DK_STATUS CStoreRoot::GetSavingInfo(StoreAssociation& a, StudySavingInfo& info) {
    static const char* const kName = "CStoreRoot::GetSavingInfo";
    struct Field {
        std::uint32_t tag;
        char* buffer;
        int size;
        bool required;
    };
    const Field fields[] = {
        {0x0020000D, info.studyInstanceUID, 65, true}, {0x0020000E, info.seriesInstanceUID, 65, true},
        {0x00080018, info.sopInstanceUID, 65, true},   {0x00080016, info.sopClassUID, 65, true},
        {0x00080050, info.accessionNumber, 65, false}, {0x00100010, info.patientName, 256, false},
        {0x00100020, info.patientID, 256, false},      {0x00080020, info.studyDate, 256, false},
    };
    for (const Field& field : fields) {
        DK_STATUS status = DK_Get_Value_To_String(a.m_messageID, field.tag, field.size, field.buffer);
        if (status != DK_NORMAL_COMPLETION) {
            field.buffer[0] = '\0';
            if (!field.required) continue;
            KV_LOG(
                "%s: Unable to DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = 65,%s value = null). "
                "Error message = %s.",
                kName, a.m_messageID, field.tag, field.tag == 0x00080016 ? " " : "", DK_Error_Message(status));
            a.m_lastToolkitStatus = status;
            return status;
        }
        // the UIDs name the file
        if (field.required && !studyindex::HasOneValue(a.m_messageID, field.tag)) {
            KV_LOG("%s: The data set's UID (0x%08x) %s has more than one value: refused.", kName, field.tag, field.buffer);
            return a.m_lastToolkitStatus = DK_TOO_MANY_VALUES;
        }
        // patient names and IDs stay out of the log
        if (m_loggingLevel > 2) {
            bool identifying = field.tag == 0x00100010 || field.tag == 0x00100020;
            KV_LOG("%s: DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = %d, value = %s).", kName,
                   a.m_messageID, field.tag, field.size, identifying ? "***" : field.buffer);
        }
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CStoreRoot::SendResponseMessage(StoreAssociation& a, std::uint16_t status, const char* sopClassUID,
                                          const char* sopInstanceUID) {
    static const char* const kName = "CStoreRoot::SendResponseMessage";
    const char* serviceName = a.m_serviceName;
    // the affected SOP class and instance are named for a success only
    DK_STATUS s = dicora::DKI_Send_Store_Response(a.m_associationID, serviceName, status,
                                                  status == 0 ? (sopClassUID ? sopClassUID : "") : nullptr,
                                                  status == 0 ? (sopInstanceUID ? sopInstanceUID : "") : nullptr);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG(
            "%s: Unable to send the C_STORE_RSP (AssociationID = %d, Service Name = %s, ResponseStatus = %d). "
            "Error message = %s.",
            kName, a.m_associationID, serviceName, status, DK_Error_Message(s));
        a.m_lastToolkitStatus = s;
    } else if (m_loggingLevel > 2) {
        KV_LOG("%s: C_STORE_RSP sent (AssociationID = %d, Service Name = %s, ResponseStatus = %d).", kName,
               a.m_associationID, serviceName, status);
    }
    return s;
}

DK_STATUS CStoreRoot::ToStoredFile(const StoreAssociation& a, TRANSFER_SYNTAX syntax, int messageID,
                                   const std::string& fileName, const StudySavingInfo& saving, bool partial,
                                   bool& made) {
    static const char* const kName = "CStoreRoot::AddGroup2Elements";
    made = false;
    char uid[66] = {};
    DK_STATUS s = DK_Get_Transfer_Syntax_From_Enum(syntax, uid, 65);
    if (s != DK_NORMAL_COMPLETION) {
        if (partial) DK_Delete_Attribute(messageID, 0x7FE00000);
        const DK_STATUS madeFile = DK_Message_To_File(messageID, fileName.c_str());
        if (madeFile != DK_NORMAL_COMPLETION) {
            KV_LOG("CStoreRoot::WriteToMedia: Unable to DK_Message_To_File(MessageID = %d, file name = %s). Error "
                   "message = %s.",
                   messageID, fileName.c_str(), DK_Error_Message(madeFile));
            return madeFile;
        }
        made = true;
        KV_LOG("%s: Unable to set (0002,0010) = %s. Error message = %s.", kName, uid, DK_Error_Message(s));
        return s;
    }
    // the data set's class and instance, as GetSavingInfo read them
    const char* local = a.m_info ? a.m_info->LocalApplicationTitle : "";
    const dicora::DKI_StoredFileMeta meta{uid, saving.sopClassUID, saving.sopInstanceUID, local};
    std::uint32_t failed = 0;
    // a group length of the pixels' group would count pixels the object does not hold
    s = dicora::DKI_Message_To_Stored_File(messageID, fileName.c_str(), meta, partial, &failed);
    made = s == DK_NORMAL_COMPLETION || failed != 0;
    if (s == DK_NORMAL_COMPLETION) return s;
    if (failed == 0) {
        KV_LOG("CStoreRoot::WriteToMedia: Unable to DK_Message_To_File(MessageID = %d, file name = %s). Error message "
               "= %s.",
               messageID, fileName.c_str(), DK_Error_Message(s));
        return s;
    }
    const char* value = failed == 0x00020010   ? uid
                        : failed == 0x00020002 ? saving.sopClassUID
                        : failed == 0x00020003 ? saving.sopInstanceUID
                        : failed == 0x00020016 ? local
                                               : nullptr;
    if (value)
        KV_LOG("%s: Unable to set (%04X,%04X) = %s. Error message = %s.", kName, failed >> 16, failed & 0xFFFF, value,
               DK_Error_Message(s));
    else
        KV_LOG("%s: Unable to set (%04X,%04X). Error message = %s.", kName, failed >> 16, failed & 0xFFFF,
               DK_Error_Message(s));
    return s;
}

bool CStoreRoot::DrainMessage(StoreAssociation& a) {
    a.m_partial = false;
    int unused = 0;
    auto drop = [](int, void*, int, void*, int, int) -> DK_STATUS { return DK_NORMAL_COMPLETION; };
    DK_STATUS s = DK_Continue_Read_Message_To_Stream(a.m_associationID, &a.m_messageID, &unused, drop);
    if (s == DK_NORMAL_COMPLETION) return true;
    KV_LOG("%s: Unable to DK_Continue_Read_Message_To_Stream(AssociationID = %d). Error message = %s.", kSCPStore,
           a.m_associationID, DK_Read_Failure_Message(s));
    a.m_lastToolkitStatus = s;
    a.m_messageID = -1;  // freed with the association
    return false;
}

void CStoreRoot::FreeMessage(StoreAssociation& a) {
    if (a.m_messageID <= 0) return;
    int id = a.m_messageID;
    if (DK_Free_Message(&a.m_messageID) != DK_NORMAL_COMPLETION)
        KV_LOG("%s: Unable to DK_Free_Message(MessageID = %d).", kSCPStore, id);
    a.m_messageID = -1;
}

DK_STATUS CStoreRoot::ReadRequest(int associationID, int timeout, int& message, char*& serviceName,
                                  unsigned short& command, bool& partial, bool& dropped) {
    dropped = false;
    DK_STATUS s = DK_Read_Message_To_Tag(associationID, timeout, kBeforePixelData, &message, &serviceName, &command);
    while (s == DK_INVALID_MESSAGE_RECEIVED && message > 0) {
        // a request whose data set arrived whole but does not decode (cut inside an element's
        // header, a sequence left open, a length beyond its end): "Cannot understand", and the
        // association goes on
        const std::string why = DK_Read_Failure_Message(s);
        KV_LOG("%s: The data set of a request (command = %d) does not decode%s: refused as not understood.", kSCPStore,
               command, why == DK_Error_Message(s) ? "" : (" (" + why + ")").c_str());
        int response = -1;
        DK_STATUS answered = DK_Open_Empty_Message(&response);
        if (answered == DK_NORMAL_COMPLETION)
            answered = DK_Set_Service_Command(response, serviceName ? serviceName : "", command | 0x8000);
        if (answered == DK_NORMAL_COMPLETION)
            answered = DK_Send_Response_Message(associationID, kStatusCannotUnderstand, response);
        if (response > 0) DK_Free_Message(&response);
        DK_Free_Message(&message);
        message = -1;
        if (answered != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unable to answer the request(AssociationID = %d). Error message = %s.", kSCPStore,
                   associationID, DK_Error_Message(answered));
            return answered;
        }
        s = DK_Read_Message_To_Tag(associationID, timeout, kBeforePixelData, &message, &serviceName, &command);
    }
    partial = s == DK_NORMAL_COMPLETION && HasDataSet(message);
    if (!partial || command == kCStoreRq) return s;
    // other services take their message whole
    partial = false;
    s = DK_Continue_Read_Message(associationID, &message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Continue_Read_Message(AssociationID = %d). Error message = %s.", kSCPStore,
               associationID, DK_Read_Failure_Message(s));
        message = -1;  // freed with the association the read dropped
        dropped = true;
    }
    return s;
}

bool CStoreRoot::SameInstance(const StoreAssociation& a, const StudySavingInfo& saving) {
    char affected[65] = {};
    if (DK_Get_Value_To_String(a.m_messageID, 0x00001000, sizeof affected, affected) != DK_NORMAL_COMPLETION)
        return true;
    if (std::strcmp(affected, saving.sopInstanceUID) == 0) return true;
    KV_LOG("%s: The request's Affected SOP Instance UID (%s) is not the data set's SOP Instance UID (%s).", kSCPStore,
           affected, saving.sopInstanceUID);
    return false;
}

std::uint16_t CStoreRoot::StoreRequest(StoreAssociation& a, StudySavingInfo& saving, StoreJournal& journal,
                                       std::string& fileName, std::string& temporary) {
    std::memset(&saving, 0, sizeof saving);
    a.m_streamed = false;
    TRANSFER_SYNTAX syntax{};
    DK_STATUS s = DK_Get_Message_Transfer_Syntax(a.m_messageID, &syntax);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Get_Message_Transfer_Syntax(MessageID = %d). Error message = %s.", kSCPStore,
               a.m_messageID, DK_Error_Message(s));
        a.m_lastToolkitStatus = s;
        return kStatusProcessingFailure;
    }
    if (a.m_partial && syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
        // the rest would arrive inflated: such a file is written from the whole object
        a.m_partial = false;
        if ((s = DK_Continue_Read_Message(a.m_associationID, &a.m_messageID)) != DK_NORMAL_COMPLETION) {
            a.m_lastToolkitStatus = s;
            a.m_messageID = -1;  // freed with the association
            a.m_associationGone = true;
            return kStatusProcessingFailure;
        }
    }
    if (GetSavingInfo(a, saving) != DK_NORMAL_COMPLETION) return kStatusInvalidDataSet;
    if (a.m_peerRefused) {
        KV_LOG("%s : The calling AE %s is not a known remote AE: storage refused.", kSCPStore,
               a.m_info->RemoteApplicationTitle);
        return kStatusNotAuthorized;
    }
    if (GetSuspendReceiveOperationsReg()) {
        KV_LOG("%s: Unable to SCPStore. Out of Resources.", kSCPStore);
        a.m_suspended = true;
        return kStatusOutOfResources;
    }
    // PS3.4 B.2.3 has no status of its own for this; dcmtk answers it as a data set that does
    // not match the request too
    if (!SameInstance(a, saving)) return kStatusInvalidDataSet;
    // Pixels that the negotiated syntax cannot carry: the SCP cannot understand the data set
    // (PS3.4 B.2.3 "Cannot understand", C000), though it matches its SOP class.
    if (!a.m_partial && NativeSyntax(syntax) && EncapsulatedPixels(a.m_messageID, BigEndianSyntax(syntax))) {
        KV_LOG("%s: Encapsulated pixel data in a native transfer syntax (%s): refused.", kSCPStore,
               GetSyntaxDescription(syntax));
        return kStatusCannotUnderstand;
    }
    if (!CreateSavingFolder(a, saving.studyInstanceUID, saving.seriesInstanceUID, saving.sopInstanceUID, fileName))
        return kStatusProcessingFailure;
    if (!journal.Writing(m_storageFolder)) return JournalRefusal(fileName);
    bool spareHeld = a.m_spareFd >= 0;
    const bool streaming = a.m_partial;
    MediaOutcome written = WriteToMedia(a, fileName, a.m_messageID, syntax, saving, a.m_partial);
    a.m_partial = written.partial;
    a.m_streamed = streaming && !written.partial;
    if (spareHeld && a.m_spareFd < 0) journal.Filed();  // the spare's own entry: it is this image's file now
    if (written.status == DK_NORMAL_COMPLETION && written.wholeFd >= 0) {
        std::uint16_t linked = LinkWhole(a, journal, fileName, written);
        if (linked != 0) journal.Filed();  // never stored
        temporary = std::move(written.temporary);
        return linked;
    }
    if (written.status == DK_NORMAL_COMPLETION) {
        temporary = std::move(written.temporary);
        if (journal.Answering(temporary, fileName)) return 0;
        ::unlink(temporary.c_str());
        journal.Filed();  // never stored
        return JournalRefusal(fileName);
    }
    journal.Filed();  // never stored
    a.m_lastToolkitStatus = written.status;
    if (a.m_messageID < 0) a.m_associationGone = true;
    if (written.encapsulated) {
        KV_LOG("%s: Encapsulated pixel data in a native transfer syntax (%s): refused.", kSCPStore,
               GetSyntaxDescription(syntax));
        return kStatusCannotUnderstand;
    }
    if (written.cutShort) {
        // PS3.4 B.2.3 "Cannot understand": its elements do not add up to what arrived
        KV_LOG("%s: The data set of %s ends inside an element or with an item, sequence or fragment list left open: "
               "refused.",
               kSCPStore, saving.sopInstanceUID);
        return kStatusCannotUnderstand;
    }
    if (written.writeError == ENOSPC || written.writeError == EDQUOT) {
        KV_LOG("%s: Unable to SCPStore. Out of Resources (no space left for %s).", kSCPStore, fileName.c_str());
        return kStatusOutOfResources;
    }
    return kStatusProcessingFailure;
}

bool CStoreRoot::Refuse(StoreAssociation& a, std::uint16_t status) {
    // the answer may only follow the whole request
    if (a.m_partial && !DrainMessage(a)) {
        a.m_associationGone = true;
        return false;
    }
    bool sent = a.m_serviceName && SendResponseMessage(a, status, nullptr, nullptr) == DK_NORMAL_COMPLETION;
    FreeMessage(a);
    return sent;
}

// Made at the association's first storage request and ended with it. The filer is last: it
// files what waits before the journal and the index lease go, and gives its objects back to
// `returned` till its end.
struct StoreAssociation::Filing {
    using Work = std::function<void(Filing& filing, std::vector<StoredImageFiler::Stored>& batch)>;
    Filing(store::ReceiverParts& parts, int associationID, Work work)
        : index(parts.indexConnections, sitebase::GetConnectionString(true, false)), journal(associationID),
          filer(parts.filerThreads,
                [this, work = std::move(work)](std::vector<StoredImageFiler::Stored>& batch) { work(*this, batch); }) {}

    sitebase::CQueueManager queue;
    UpdaterPool::Lease index;
    StoreJournal journal;
    // opened once for the association: creating and dropping it for every new study costs
    // more than filing a small object
    std::optional<platform::NamedEvent> newStudyEvent;
    ReturnedObjects returned;
    StoredImageFiler filer;
};

StoreAssociation::StoreAssociation(ReceiverContext& context, int applicationID, int associationID, DK_Assoc_Info* info)
    : m_parts(context.Parts()), m_applicationID(applicationID), m_associationID(associationID), m_info(info),
      m_gather(m_parts.gatherBuffers.Take()) {}

StoreAssociation::~StoreAssociation() {
    m_filing.reset();
    CStoreRoot::DropSpare(*this, nullptr);
    for (int end : m_pipe)
        if (end >= 0) ::close(end);
    m_parts.gatherBuffers.Give(std::move(m_gather));
}

void StoreAssociation::Failed(DK_STATUS why) {
    if (why != DK_NORMAL_COMPLETION) m_lastToolkitStatus = why;
    m_status = kStatusProcessingFailure;
}

bool CStoreRoot::Begin(StoreAssociation& a) {
    if (a.m_applicationID <= 0 || a.m_associationID <= 0 || a.m_messageID <= 0 || !a.m_info || !m_library) {
        KV_LOG("%s: Unable to SCPStore. Wrong parameters.", kSCPStore);
        return false;
    }
    a.m_partSuffix.clear();  // made with the association's ID at its first file
    // storage is open to any peer unless the site restricts it to the Server table's entities
    a.m_peerRefused = false;
    if (GetStoreFromKnownAEsOnlyReg()) {
        std::unique_ptr<sitebase::CDatabase> own;
        if (!m_database) own.reset(sitebase::OpenDatabase());
        a.m_peerRefused = !IsKnownPeer(m_database ? m_database : own.get(), *a.m_info);
    }
    m_queueSettings = Settings();
    if (m_queueSettings && !m_viewerWatch) m_viewerWatch = std::make_unique<KeyChangeWatch>(m_queueSettings->Folder());
    // the index reads the stored object itself: the file holds just what it holds
    auto file = [this, &a](StoreAssociation::Filing& filing, std::vector<StoredImageFiler::Stored>& batch) {
        std::vector<studyindex::DatabaseUpdater::StoredFile> files(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            files[i].fileID = batch[i].object;
            files[i].path = batch[i].fileName;
            files[i].keepObject = true;
        }
        HeldAudit audited;
        m_heldAudit = &audited;
        struct Release {
            HeldAudit*& held;
            ~Release() { held = nullptr; }
        } release{m_heldAudit};
        try {
            if (!filing.index.FileShared(files, a.m_applicationID)) {
                if (studyindex::DatabaseUpdater* updater = filing.index.Get())
                    updater->UpdateDatabase(files, a.m_applicationID, true);
            }
        } catch (const std::exception&) {
            // each entry says it was not indexed
        }
        for (const StoredImageFiler::Stored& stored : batch) filing.returned.Give(stored.object);
        const bool viewer = ViewerRunning();
        int studyImages = 0;  // of the study of the images before, not yet in its queue entry
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const StudySavingInfo& stored = batch[i].info;
            bool indexed = files[i].indexed;
            if (!indexed) {
                filing.index.Discard();
                KV_LOG("%s: Unable to UpdateDatabase(filename = %s, applicationID = %d).", kSCPStore,
                       batch[i].fileName.c_str(), a.m_applicationID);
            } else {
                filing.journal.Filed();  // an image not indexed stays in the journal for the next start
            }
            if (indexed && files[i].DoesAddNewStudy()) {
                if (!filing.newStudyEvent)
                    filing.newStudyEvent =
                        platform::NamedEvent::Create("Global\\NewStudyEvent", platform::EventReset::Auto);
                if (filing.newStudyEvent) filing.newStudyEvent->Pulse();
            }
            if (viewer) WriteToSOPQueue(stored);
            // the queue entry of a study takes its images of the batch in one update
            ++studyImages;
            if (i + 1 == batch.size() ||
                std::strcmp(batch[i + 1].info.studyInstanceUID, stored.studyInstanceUID) != 0) {
                UpdateQueue(a, &a.m_item, StoreQueueImageStored, &stored, nullptr, studyImages);
                studyImages = 0;
            }
            WriteToAuditor(audit::kAuditEventImport, stored);
        }
        SendHeldAudit();
    };
    a.m_filing = std::make_unique<StoreAssociation::Filing>(m_parts, a.m_associationID, std::move(file));
    return true;
}

bool CStoreRoot::Store(StoreAssociation& a, int messageID, const char* serviceName, bool partial) {
    a.m_messageID = messageID;
    a.m_serviceName = serviceName;
    a.m_partial = partial;  // the message may come read up to its pixel data
    try {
        if (!a.m_began) {
            a.m_began = true;
            if (!Begin(a)) {
                a.m_status = kStatusProcessingFailure;
                return false;
            }
        }
        if (!a.m_filing) return false;  // it could not begin
        StoreAssociation::Filing& filing = *a.m_filing;
        StudySavingInfo& saving = a.m_saving;
        std::string fileName, temporary;
        std::uint16_t refusal = StoreRequest(a, saving, filing.journal, fileName, temporary);
        if (refusal != 0) {
            // a refused image gets its answer and the association goes on
            a.m_status = refusal;
            if (a.m_associationGone) return false;
            if (!Refuse(a, refusal)) {
                a.m_status = kStatusProcessingFailure;
                return false;
            }
            return !a.m_suspended;  // a suspended association is aborted after its answer
        }
        bool answered = SendResponseMessage(a, 0, saving.sopClassUID, saving.sopInstanceUID) == DK_NORMAL_COMPLETION;
        // placed and filed even when the answer did not go out: the file is whole; one that
        // cannot be placed stays in the journal
        if (PlaceFile(a, fileName, temporary)) {
            // the index needs no pixels: they are let go here, where the next image reuses them
            // (streamed ones never were in the message)
            if (!a.m_streamed) DK_Delete_Attribute(a.m_messageID, 0x7FE00010);
            filing.filer.Push(std::move(fileName), saving, a.m_messageID);
            a.m_messageID = -1;
        }
        if (!answered) {
            a.m_status = kStatusProcessingFailure;
            return false;
        }
        MakeSpare(a, filing.journal);
        filing.returned.Free(2);  // one an image, and the odd one more to catch up
        FreeMessage(a);
        return true;
    } catch (const std::exception&) {
        KV_LOG("%s: Exception. Error code = %d.", kSCPStore, errno);
        if (a.m_status == 0) a.m_status = kStatusProcessingFailure;
        a.m_filing.reset();
        return false;
    }
}

std::uint16_t CStoreRoot::End(StoreAssociation& a) {
    try {
        if (a.m_partial && !a.m_associationGone && !DrainMessage(a)) a.m_associationGone = true;
        FreeMessage(a);
        if (a.m_filing) DropSpare(a, &a.m_filing->journal);
        a.m_filing.reset();  // what waits is filed
    } catch (const std::exception&) {
        KV_LOG("%s: Exception. Error code = %d.", kSCPStore, errno);
        if (a.m_status == 0) a.m_status = kStatusProcessingFailure;
    }
    // no association outlives its provider: one the peer did not end (a time-out, an ending
    // failure, suspended receiving) is aborted, or its connection would stay open for good
    if (!a.m_associationGone) {
        int association = a.m_associationID;
        DK_STATUS s = DK_Abort_Association(&association);
        if (s != DK_NORMAL_COMPLETION && s != DK_INVALID_ASSOCIATION_ID)
            KV_LOG("%s: Unable to DK_Abort_Association(AssociationID = %d). Error message = %s.", kSCPStore,
                   a.m_associationID, DK_Error_Message(s));
        a.m_associationGone = true;
    }
    if (a.m_status == 0) {
        UpdateQueue(a, &a.m_item, StoreQueueAssociationEnded, &a.m_saving, nullptr);
    } else {
        // a request this thread failed to read is told by what was wrong with its data
        std::string message = a.m_suspended ? "Suspend DICOM Receive Operation!"
                              : a.m_peerRefused
                                  ? "The calling AE is not a known remote AE."
                                  : std::string(DK_Read_Failure_Message(a.m_lastToolkitStatus)).substr(0, 255);
        UpdateQueue(a, &a.m_item, StoreQueueFailed, &a.m_saving, message.c_str());
    }
    return a.m_status;
}

}  // namespace korvia::studyservices
