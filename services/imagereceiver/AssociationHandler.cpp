// The handler of one association: takes it from the toolkit, rejects or accepts it, reads its
// requests and hands each to its provider: C-ECHO to the verification command, C-FIND to the find
// root of its level, C-MOVE to the move provider, C-STORE to the storage provider, which keeps
// what it needs from one image to the next in the association's StoreAssociation. Siblings:
// KorviaServer.cpp starts the handlers, ServingSlots.cpp keeps their places, SendRequests.cpp
// serves C-MOVE.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "KorviaServer.h"
#include "SendRequests.h"
#include "dicora/dicora.h"
#include "korvia/platform/ThreadHeap.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::services {

using sitebase::DICOM;
using sitebase::PROCESS;

namespace {

constexpr unsigned short kCStoreRq = 0x0001;
constexpr unsigned short kCFindRq = 0x0020;
constexpr unsigned short kCMoveRq = 0x0021;
constexpr unsigned short kCEchoRq = 0x0030;
constexpr unsigned short kCCancelRq = 0x0FFF;

void LogLine(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(int category, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sitebase::Log(text, category);
}

// One connection to the study index per association, opened when a query first needs it.
class HandlerDatabase {
public:
    sitebase::CDatabase* Get() {
        if (!m_database) m_database.reset(sitebase::OpenDatabase());
        return m_database.get();
    }
    ~HandlerDatabase() {
        if (m_database) sitebase::CloseDatabase(m_database.release());
    }

private:
    std::unique_ptr<sitebase::CDatabase> m_database;
};

// The query/retrieve level of a request; empty when it has none.
std::string QueryLevel(int message, const char* caller) {
    char level[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(message, 0x00080052, sizeof level, level);
    if (s != DK_NORMAL_COMPLETION) {
        LogLine(DICOM, "%s : Unable to query retrieve level! Error message = %s.", caller, DK_Error_Message(s));
        return {};
    }
    return level;
}

}  // namespace

bool ProcessCFINDRQ(int associationID, int messageID, const char* serviceName, DK_Assoc_Info* info,
                    sitebase::CDatabase* database) {
    std::string level = QueryLevel(messageID, "ProcessCFINDRQ");
    std::unique_ptr<studyservices::CFindRoot> root;
    if (!level.empty()) root.reset(studyservices::CreateRootApplicator::CreateFindRoot(level.c_str(), serviceName, database));
    if (!root) {
        if (!level.empty()) sitebase::Log("ProcessCFINDRQ : Unable to CreateFindRoot!", PROCESS);
        // A request without a level we serve still gets its answer.
        SendFailureResponse(associationID, serviceName, 0x8020, studyservices::kStatusInvalidDataSet);
        return false;
    }
    try {
        root->SCPQuery(associationID, messageID, info);
    } catch (const std::exception&) {
        sitebase::Log("ProcessCFINDRQ : Unable to Process CFIND_RQ!", PROCESS);
        return false;
    }
    return true;
}

void AssociationHandler(AssociationThreadInfo& record, const ServerShared& shared) {
    // enough for an image's header and its pixels; touched page by page as images came, the
    // heap made some 500 faults in an association, a tenth of the receiver's time. It reaches
    // 2.4 to 3 MiB: grown to 3 in one step, the last MiB left to be touched as used.
    platform::PrepareThreadHeap(std::size_t{2} << 20, std::size_t{3} << 20);
    struct Ended {
        AssociationThreadInfo& record;
        const ServerShared& shared;
        ~Ended() {
            record.ended = true;
            shared.handlerEnd->Set();
        }
    } ended{record, shared};

    int calledApplication = -1;
    int association = -1;
    DK_STATUS s = DK_Wait_For_Association("ImageReceiver_Service_List", 1, &calledApplication, &association);
    record.tookAssociation = s == DK_NORMAL_COMPLETION;
    int coming = 0;
    record.requestsComing = s != DK_NORMAL_COMPLETION && DK_Get_Waiting_Connections(&coming) == DK_NORMAL_COMPLETION &&
                            coming > 0;
    shared.handlerAccept->Set();
    if (s == DK_TIMEOUT) {
        // while connections are still sending their requests a handler waits for them every
        // second: a silent one would write a line for each of those waits
        if (!record.requestsComing) sitebase::Log("AssociationHandler: Timeout of DK_Wait_For_Association.", DICOM);
        return;
    }
    if (s == DK_NEGOTIATION_ABORTED) {
        sitebase::Log("AssociationHandler: DK_Wait_For_Association -> Negotiation is aborted.", DICOM);
        return;
    }
    if (s != DK_NORMAL_COMPLETION) {
        LogLine(DICOM, "AssociationHandler: Unnormal completion of DK_Wait_For_Association. Error message = %s.",
                DK_Error_Message(s));
        return;
    }
    const bool detailed = shared.loggingLevel >= 3;
    if (detailed)
        LogLine(DICOM, "AssociationHandler: DK_Wait_For_Association(CalledApplicationID = %d, AssociationID = %d).",
                calledApplication, association);
    if (calledApplication != record.applicationID) {
        DK_Reject_Association(association, DK_PERMANENT_CALLING_AE_TITLE_NOT_RECOGNIZED);
        sitebase::Log("AssociationHandler: Unexpected application identifier from DK_Wait_For_Association.", DICOM);
        return;
    }
    DK_Assoc_Info info{};
    s = DK_Get_Association_Info(association, &info);
    if (s != DK_NORMAL_COMPLETION) {
        DK_Reject_Association(association, DK_TRANSIENT_NO_REASON);
        LogLine(DICOM, "AssociationHandler: Unable to DK_Get_Association_Info(AssociationID = %d,...)!  Error message = %s.",
                association, DK_Error_Message(s));
        return;
    }
    // Only associations being served count, up to one more than the setting; when all are held,
    // this one takes the place of one that cannot be serving anyone, or is turned away at once.
    ServingSlots::Slot slot;
    if (!shared.serving->Take(slot, shared.maximumConnections + 1, info.Tcp_socket)) {
        DK_Reject_Association(association, DK_TRANSIENT_LOCAL_LIMIT_EXCEEDED);
        sitebase::Log("AssociationHandler: Connections exceeds the maximum number of connections!", DICOM);
        return;
    }
    // given back as soon as the association is over, before an abort waits for the peer; the
    // process table's count of them is what the service console shows as its connections
    sitebase::CProcessManager::IncrementServerChildCount();
    struct Served {
        ServingSlots* serving;
        ServingSlots::Slot& slot;
        void Release() {
            if (!serving) return;
            std::exchange(serving, nullptr)->Release(slot);
            sitebase::CProcessManager::DecrementServerChildCount();
        }
        ~Served() { Release(); }
    } served{shared.serving, slot};
    if (detailed) {
        LogLine(DICOM,
                "AssociationHandler: DK_Get_Association_Info: AssocInfo(NumOfProposedServices = %d, "
                "NumbOfAcceptableServices = %d, RemoteApplicationTitle = %s, RemoteHostName = %s, Tcp_socket = %d, "
                "RemoteIPAddress = %s, LocalApplicationTitle = %s, RemoteImplementationClassUID = %s, "
                "RemoteImplementationVersion = %s.)",
                info.NumberOfProposedServices, info.NumberOfAcceptableServices, info.RemoteApplicationTitle,
                info.RemoteHostName, info.Tcp_socket, info.RemoteIPAddress, info.LocalApplicationTitle,
                info.RemoteImplementationClassUID, info.RemoteImplementationVersion);
        DK_Service_Info service{};
        for (s = DK_Get_First_Acceptable_Service(association, &service); s == DK_NORMAL_COMPLETION;
             s = DK_Get_Next_Acceptable_Service(association, &service)) {
            LogLine(DICOM, "AssociationHandler: Acceptable Service Info(name = %s, Transfer Syntax = %s, Role Type = %s). ",
                    service.ServiceName,
                    studyservices::CStoreRoot::GetSyntaxDescription(static_cast<TRANSFER_SYNTAX>(service.SyntaxType)),
                    studyservices::CStoreRoot::GetRoleDescription(service.Role));
        }
        if (s != DK_END_OF_LIST)
            LogLine(DICOM, "AssociationHandler: (Warining)Unable to get service info! Error message = %s.",
                    DK_Error_Message(s));
    }
    s = DK_Accept_Association(association);
    if (s != DK_NORMAL_COMPLETION) {
        LogLine(DICOM, "AssociationHandler: Unable to DK_Accept_Association(AssociationID = %d)! Error message = %s.",
                association, DK_Error_Message(s));
        return;
    }

    HandlerDatabase database;
    // made at the first storage request and ended with the association
    std::optional<studyservices::CStoreRoot> store;
    std::optional<studyservices::StoreAssociation> storage;
    // The association is over, by the peer or the toolkit (`failure`: the status that ended it, when
    // its work failed), or ends here by an abort, its slot given back first: the abort waits a
    // while for the peer to close.
    auto over = [&](DK_STATUS failure = DK_NORMAL_COMPLETION) {
        if (storage && failure != DK_NORMAL_COMPLETION) storage->Failed(failure);
        if (storage) storage->Gone();
    };
    auto abort = [&] {
        served.Release();
        DK_STATUS aborted = DK_Abort_Association(&association);
        if (aborted != DK_NORMAL_COMPLETION && aborted != DK_INVALID_ASSOCIATION_ID)
            LogLine(DICOM,
                    "AssociationHandler: Unable to DK_Abort_Association(AssociationID = %d)! Error message = %s.",
                    association, DK_Error_Message(aborted));
        over();
    };
    int silent = 0;  // seconds without a request
    while (!record.stop) {
        // an association that stored images waits between them: it gives its place later
        shared.serving->Waiting(slot, storage.has_value());
        if (slot.Evicted()) {  // its place is another's, and the peer was told
            LogLine(DICOM,
                    "AssociationHandler: The association(ID = %d) waiting for a request gives its place to a "
                    "new one: aborted.",
                    association);
            abort();
            break;
        }
        int message = -1;
        char* serviceName = nullptr;
        unsigned short command = 0;
        // a storage request is read up to its pixel data, which then go to the file as they come
        bool partial = false, dropped = false;
        s = studyservices::CStoreRoot::ReadRequest(association, 1, message, serviceName, command, partial, dropped);
        if (dropped) {
            LogLine(DICOM, "AssociationHandler: An association(ID = %d) was dropped while a request was read!", association);
            over(s);
            break;
        }
        if (s == DK_TIMEOUT) {
            if (++silent < shared.silentSeconds) continue;
            LogLine(DICOM, "AssociationHandler: No request on the association(ID = %d) for %d seconds: aborted.",
                    association, shared.silentSeconds);
            abort();
            break;
        }
        silent = 0;
        if (s == DK_NORMAL_COMPLETION) shared.serving->Busy(slot);
        if (s == DK_ASSOCIATION_CLOSED) {
            if (message > 0) DK_Free_Message(&message);
            if (detailed) LogLine(DICOM, "AssociationHandler: An association(ID = %d) is closed!", association);
            over();
            break;
        }
        if (s == DK_ASSOCIATION_ABORTED || s == DK_NETWORK_SHUT_DOWN) {
            if (message > 0) DK_Free_Message(&message);
            LogLine(DICOM, "AssociationHandler: An association(ID = %d) is shut down or aborted!", association);
            over(s);
            break;
        }
        if (s != DK_NORMAL_COMPLETION) {
            LogLine(DICOM, "AssociationHandler: Unable to DK_Read_Message(AssociationID = %d, ...). Error message = %s.",
                    association, DK_Read_Failure_Message(s));
            if (message > 0) DK_Free_Message(&message);
            if (storage) storage->Failed(s);
            abort();
            break;
        }
        if (detailed)
            LogLine(DICOM,
                    "AssociationHandler: DK_Read_Message(AssociationID = %d, MessageID = %d, serviceName = %s, "
                    "command = %d).",
                    association, message, serviceName ? serviceName : "", command);
        if (command == kCStoreRq) {
            if (!storage) {
                store.emplace(nullptr, shared.library, *shared.receiver);
                store->SetAuditor(shared.auditor);
                storage.emplace(*shared.receiver, record.applicationID, association, &info);
            }
            // the message is the provider's; a refused image was answered and the association goes on
            if (!store->Store(*storage, message, serviceName, partial)) break;
        } else if (command == kCEchoRq) {
            bool answered = studyservices::CEchoCommand(record.applicationID).ProcessCECHORQ(association, serviceName);
            if ((s = DK_Free_Message(&message)) != DK_NORMAL_COMPLETION) {
                LogLine(DICOM, "AssociationHandler: Unable to DK_Free_Message! Error message = %s.", DK_Error_Message(s));
                break;
            }
            if (!answered) {  // its answer could not go out: the association cannot go on
                if (storage) storage->Failed();
                abort();
                break;
            }
        } else if (command == kCFindRq) {
            ProcessCFINDRQ(association, message, serviceName, &info, database.Get());
            if ((s = DK_Free_Message(&message)) != DK_NORMAL_COMPLETION) {
                LogLine(DICOM, "ProcessCFINDRQ : Unable to DK_Free_Message! Error message = %s.", DK_Error_Message(s));
                break;
            }
        } else if (command == kCMoveRq) {
            ProcessCMOVERQ(record.applicationID, association, message, serviceName, &info, shared, true);
        } else if (command == kCCancelRq) {
            // A cancel may cross the final response of the operation it names (PS3.7 9.3.2.3):
            // that operation is over, so the cancel is let go and the association goes on.
            if (detailed) LogLine(DICOM, "AssociationHandler: C-CANCEL-RQ after the operation ended, ignored.");
            DK_Free_Message(&message);
        } else {
            LogLine(DICOM, "AssociationHandler: Unable to serve command 0x%04x (service %s) on association %d.",
                    command, serviceName ? serviceName : "", association);
            DK_Free_Message(&message);
            if (storage) storage->Failed();
            abort();
            break;
        }
    }
    if (!storage) return;
    // the storage ends with the association: its last images filed, an association still open
    // (a time-out, an ending failure, suspended receiving) aborted, its queue entry told
    store->End(*storage);
    if (storage->ReceivingSuspended())
        LogLine(DICOM,
                "ProcessCSTORERQ: Unable to processCSTORERQ(AssociationID = %d, ...). Error message = Suspend DICOM "
                "Recieve operation enabled.",
                association);
}

void SendFailureResponse(int associationID, const char* serviceName, unsigned short command, std::uint16_t status) {
    int response = -1;
    if (DK_Open_Empty_Message(&response) != DK_NORMAL_COMPLETION) return;
    DK_STATUS s = DK_Set_Service_Command(response, serviceName ? serviceName : "", command);
    if (s == DK_NORMAL_COMPLETION) s = DK_Send_Response_Message(associationID, status, response);
    if (s != DK_NORMAL_COMPLETION)
        LogLine(DICOM, "Unable to DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%04x). Error message = %s.",
                associationID, status, DK_Error_Message(s));
    DK_Free_Message(&response);
}

}  // namespace korvia::services
