// The user side of the retrieve roots: a C-MOVE request to a remote entity, followed to its
// final response.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "NetLog.h"
#include "korvia/studyservices/MoveRoot.h"

namespace korvia::studyservices {

namespace {

// The command codes DICOM gives C-MOVE-RQ and C-CANCEL-RQ.
constexpr unsigned short kCMoveRq = 0x0021;
constexpr unsigned short kCancelRequest = 0x0FFF;
constexpr const char* kSCUMove = "CMoveRoot::SCUMove";
constexpr const char* kBuild = "CMoveRoot::BuildRequestMessage";
constexpr const char* kSendMove = "CMoveRoot::SendCMOVEMessage";

// Tags hold the group in the upper 16 bits and the element in the lower: 0x00080052 is
// (0008,0052). The destination lies in group 0000 and so belongs to the command, the others to the
// identifier. Shown relies on this layout to mask group 0010, such as the patient ID.
constexpr std::uint32_t kLevel = 0x00080052;
constexpr std::uint32_t kDestination = 0x00000600;
constexpr std::uint32_t kPatientID = 0x00100020;
constexpr std::uint32_t kStudyUID = 0x0020000D;
constexpr std::uint32_t kSeriesUID = 0x0020000E;
constexpr std::uint32_t kSOPUID = 0x00080018;

// The C-MOVE statuses a peer answers with, in words.
const char* MoveStatusText(std::uint16_t status) {
    // Exact codes come first; the tests below then sort the rest by their top four bits, so 0xC001
    // is "unable to process". A code that fits neither, such as 0xA700, is just "failed".
    switch (status) {
        case 0xA701: return "out of resources, unable to calculate the number of matches";
        case 0xA702: return "out of resources, unable to perform the sub-operations";
        case 0xA801: return "move destination unknown";
        case 0xA900: return "the identifier does not match the SOP class";
        case 0xFE00: return "cancelled";
        case 0x0122: return "SOP class not supported";
        case 0x0124: return "refused: not authorized";
        case 0x0211: return "unrecognized operation";
    }
    if ((status & 0xF000) == 0xB000) return "one or more sub-operations failed";
    if ((status & 0xF000) == 0xC000) return "unable to process";
    return "failed";
}

// Patient data stays out of the log.
const char* Shown(const TAGFieldPair& key) { return (key.tag & 0xFFFF0000u) == 0x00100000u ? "***" : key.value.c_str(); }

}  // namespace

// Begins a new request and must come before the AddKey calls, since it drops the keys of the last
// one. The level and the destination become its first two keys.
void CMoveRoot::StartKeys(const char* level, const char* serviceName, const std::string& moveDestination) {
    m_requestKeys.clear();
    m_userServiceName = serviceName;
    // Points into m_userServiceName, so it is valid only until that string changes again; the two
    // must be set together.
    m_serviceName = m_userServiceName.c_str();
    m_level = level;
    AddKey(kLevel, level);
    AddKey(kDestination, moveDestination);
}

// Appends without looking for the tag among the earlier keys. An empty value is allowed and is
// sent as a null attribute.
void CMoveRoot::AddKey(std::uint32_t tag, const std::string& value) {
    TAGFieldPair key;
    key.tag = tag;
    key.value = value;
    m_requestKeys.push_back(std::move(key));
}

// On success the caller owns the message and must free it; on failure a message already opened has
// been freed here.
DK_STATUS CMoveRoot::BuildRequestMessage(int& messageID) {
    // Logging a null pointer with %s is undefined, so a service not yet set becomes an empty text.
    const char* service = m_serviceName ? m_serviceName : "";
    DK_STATUS s = DK_Open_Empty_Message(&messageID);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Open_Empty_Message for Service Name(%s) and Command(C_MOVE_RQ). Error message = %s.",
               kBuild, service, DK_Error_Message(s));
        return s;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Open_Empty_Message(MessageID = %d) for Service Name(%s) and Command(C_MOVE_RQ).", kBuild,
               messageID, service);
    s = DK_Set_Service_Command(messageID, service, kCMoveRq);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Set_Service_Command(MeesageID = %d, Service Name = %s, Command = C_MOVE_RQ). Error "
               "message = %s.",
               kBuild, messageID, service, DK_Error_Message(s));
        DK_Free_Message(&messageID);
        return s;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Set_Service_Command(MeesageID = %d, Service Name = %s, Command = C_MOVE_RQ).", kBuild, messageID,
               service);
    for (const TAGFieldPair& key : m_requestKeys) {
        // The result is not looked at; the status of the value call that follows decides how the
        // loop goes on.
        DK_Add_Standard_Attribute(messageID, key.tag);
        s = key.value.empty() ? DK_Set_Value_To_NULL(messageID, key.tag)
                              : DK_Set_Value_From_String(messageID, key.tag, key.value.c_str());
        if (s == DK_NORMAL_COMPLETION) {
            if (m_loggingLevel > 2)
                KV_LOG("%s : DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = %s).", kBuild, messageID,
                       key.tag, Shown(key));
            continue;
        }
        // A value refused for its characters or its VR is no reason to stop: it is logged as a
        // warning from level 2 up, and the loop goes on to the remaining keys.
        if (s == DK_INVALID_CHARS_IN_VALUE || s == DK_INVALID_VALUE_FOR_VR) {
            if (m_loggingLevel >= 2)
                KV_LOG("%s : (Warning)Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = %s). "
                       "Error message = %s.",
                       kBuild, messageID, key.tag, Shown(key), DK_Error_Message(s));
            s = DK_NORMAL_COMPLETION;
            continue;
        }
        // Any other failure ends the request, whatever the logging level.
        KV_LOG("%s : Unable to DK_Set_Value_From_String(messageID = %d, Tag = 0x%08x, value = %s). Error message = %s.",
               kBuild, messageID, key.tag, Shown(key), DK_Error_Message(s));
        DK_Free_Message(&messageID);
        return s;
    }
    return DK_NORMAL_COMPLETION;
}

// Builds the message from the collected keys, sends it and frees it. The answers are read by
// SCUMove.
DK_STATUS CMoveRoot::SendCMOVEMessage(int associationID) {
    int request = -1;
    DK_STATUS s = BuildRequestMessage(request);
    if (s != DK_NORMAL_COMPLETION) return s;
    s = DK_Send_Request_Message(associationID, request);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Send_Request_Message(AssocID = %d, MeesageID = %d). Error message = %s.", kSendMove,
               associationID, request, DK_Error_Message(s));
        DK_Free_Message(&request);
        return s;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Send_Request_Message(AssocID = %d, MeesageID = %d).", kSendMove, associationID, request);
    // The free call takes the ID by pointer and may change it, so the log line below uses a copy.
    int id = request;
    s = DK_Free_Message(&request);
    if (s != DK_NORMAL_COMPLETION)
        KV_LOG("%s : Unable to DK_Free_Message(MeesageID = %d). Error message = %s.", kSendMove, id, DK_Error_Message(s));
    return s;
}

// Carries out the move whose keys StartKeys and AddKey have collected, and blocks until the final
// response, a time-out, a lost association or a failed cancel. The unnamed argument is the move
// destination, which already stands among the keys. status may be null; the result is also kept in
// m_retrieveResult. Standard exceptions end here as DCMDLL_FAILED.
void CMoveRoot::SCUMove(const std::string& host, const std::string& port, const std::string&,
                        const std::string& remoteAETitle, DCMDLL_STATUS* status) {
    // Failure is the starting value, so a path that leaves early without setting a result reports
    // one.
    DCMDLL_STATUS result = DCMDLL_FAILED;
    // The object can be used for several retrieves, and RetrieveFailureText reads these fields, so
    // nothing of the last one may remain.
    m_hasRetrieveStatus = m_retrieveCancelled = m_retrieveOpened = false;
    m_retrieveStatus = 0;
    m_retrieveFailedCount = 0;
    m_retrieveSentCount = 0;
    m_retrieveTotalCount = 0;
    // Delivers the result on every way out, including the returns inside the try block. It refers
    // to result instead of copying it and is declared outside the try, so it also sees the value
    // the catch block sets.
    struct Outcome {
        CMoveRoot& root;
        DCMDLL_STATUS& result;
        DCMDLL_STATUS* status;
        ~Outcome() {
            root.m_retrieveResult = result;
            if (status) *status = result;
        }
    } outcome{*this, result, status};
    try {
        CQueryAssociation association(m_library);
        // atoi gives 0 for a port that is not a number, and the opening is tried with that.
        if (association.Open(remoteAETitle.c_str(), host.c_str(), std::atoi(port.c_str())) != DK_NORMAL_COMPLETION) {
            result = DCMDLL_ASSOCIATION_FAILED;
            return;
        }
        // Lets RetrieveFailureText tell a peer that could not be reached from one that did not
        // finish.
        m_retrieveOpened = true;
        int associationID = association.GetAssociationID();
        if (SendCMOVEMessage(associationID) != DK_NORMAL_COMPLETION) {
            // no request went out: nothing was retrieved
            association.Abort();
            return;
        }
        int limit = sitebase::GetRegLocalMachineInt("DICOM Association Timeout", 1);
        // The limit counts reads in a row that brought nothing; a setting of zero or less becomes
        // 300.
        if (limit <= 0) limit = 300;
        // Set when the peer or the network has already ended the association, so that it is not
        // closed again after the loop.
        bool aborted = false;
        // the wait restarts with every response: only a peer silent for the whole time-out ends it
        for (int idle = 0;;) {
            // Asked once in each turn, so a cancel waits for at most one read. The flag sees to it
            // that a single C-CANCEL goes out, after which the loop keeps reading for the final
            // response.
            if (!m_retrieveCancelled && m_cancelCheck && m_cancelCheck()) {
                // the peer stops its sub-operations and ends with a final response
                m_retrieveCancelled = true;
                // Stays negative if no message could be opened, which the free below tests.
                int cancel = -1;
                DK_STATUS c = DK_Open_Empty_Message(&cancel);
                // Each step runs only if the one before succeeded, so c ends as the first failure
                // or as success.
                if (c == DK_NORMAL_COMPLETION) c = DK_Set_Service_Command(cancel, m_serviceName, kCancelRequest);
                if (c == DK_NORMAL_COMPLETION) c = DK_Send_Request_Message(associationID, cancel);
                if (cancel >= 0) DK_Free_Message(&cancel);
                KV_LOG("%s : The retrieve from %s was cancelled%s.", kSCUMove, remoteAETitle.c_str(),
                       c == DK_NORMAL_COMPLETION ? "" : "; the C-CANCEL could not be sent");
                // Without the C-CANCEL the peer would go on with its sub-operations, so the
                // association is aborted instead of waiting for an end.
                if (c != DK_NORMAL_COMPLETION) {
                    association.Abort();
                    return;
                }
            }
            int message = -1;
            char* service = nullptr;
            unsigned short command = 0;
            // The short wait brings the loop back often enough to ask for a cancel; the long
            // time-out is made up of many such reads.
            DK_STATUS s = DK_Read_Message(associationID, 1, &message, &service, &command);
            if (s == DK_NORMAL_COMPLETION) {
                idle = 0;
                if (m_loggingLevel > 2)
                    KV_LOG("%s : DK_Read_Message(AssociationID = %d, MessageID = %d, serviceName = %s, command = %d).",
                           kSCUMove, associationID, message, service ? service : "", command);
                unsigned int type = 0, value = 0, failed = 0;
                // The data set type serves the log line only; the status alone decides what the
                // response means.
                bool haveType = DK_Get_Value_To_UInt(message, 0x00000800, &type) == DK_NORMAL_COMPLETION;
                bool haveStatus = DK_Get_Value_To_UInt(message, 0x00000900, &value) == DK_NORMAL_COMPLETION;
                if (haveType && haveStatus && m_loggingLevel > 2)
                    KV_LOG("%s : C_MOVE_RSP message(ID = %d, DataSetType = 0x%08x, Status = 0x%08x).", kSCUMove, message,
                           type, value);
                // 0xFF00 and 0xFF01 are DICOM's pending statuses: the move is still running and
                // more responses follow.
                bool pending = value == 0xFF00 || value == 0xFF01;
                if (haveStatus && pending) {
                    // how far it got, for a retrieve that ends without its final response
                    unsigned int done = 0, warned = 0, remaining = 0;
                    // Progress is taken only when both the remaining and the completed counts are
                    // there; otherwise the last known figures stay. With 6 remaining, 3 completed,
                    // 1 warned and no failed count, it reads 4 sent of 10.
                    if (DK_Get_Value_To_UInt(message, 0x00001020, &remaining) == DK_NORMAL_COMPLETION &&
                        DK_Get_Value_To_UInt(message, 0x00001021, &done) == DK_NORMAL_COMPLETION) {
                        if (DK_Get_Value_To_UInt(message, 0x00001022, &failed) != DK_NORMAL_COMPLETION) failed = 0;
                        if (DK_Get_Value_To_UInt(message, 0x00001023, &warned) != DK_NORMAL_COMPLETION) warned = 0;
                        m_retrieveSentCount = done + warned;
                        m_retrieveTotalCount = done + warned + failed + remaining;
                    }
                }
                // A response without a readable status is neither pending nor final; it is freed
                // below and the loop reads on.
                if (haveStatus && !pending) {
                    // the final response: complete only when every sub-operation succeeded
                    if (DK_Get_Value_To_UInt(message, 0x00001022, &failed) != DK_NORMAL_COMPLETION) failed = 0;
                    // Marks that status and counts now come from the peer's last word, not from a
                    // pending response.
                    m_hasRetrieveStatus = true;
                    m_retrieveStatus = static_cast<std::uint16_t>(value);
                    m_retrieveFailedCount = failed;
                    unsigned int done = 0, warned = 0;
                    if (DK_Get_Value_To_UInt(message, 0x00001021, &done) != DK_NORMAL_COMPLETION) done = 0;
                    if (DK_Get_Value_To_UInt(message, 0x00001023, &warned) != DK_NORMAL_COMPLETION) warned = 0;
                    // An image stored with a warning did arrive, so it counts as sent.
                    m_retrieveSentCount = done + warned;
                    unsigned int remaining = 0;
                    // A count the final response does not carry is taken as 0. A cancelled move
                    // that reports 3 completed and 7 remaining gives a total of 10.
                    if (DK_Get_Value_To_UInt(message, 0x00001020, &remaining) != DK_NORMAL_COMPLETION) remaining = 0;
                    m_retrieveTotalCount = done + warned + failed + remaining;
                    // A 0xB000 status without failed sub-operations means warnings alone, and the
                    // images arrived; with 2 failed the same status is a failure.
                    bool warningOnly = (value & 0xF000) == 0xB000 && failed == 0;
                    // Success is tested before the cancel: a move that finished before the
                    // C-CANCEL reached the peer is complete, not cancelled.
                    result = value == 0 || warningOnly ? DCMDLL_COMPLETED
                             : m_retrieveCancelled      ? DCMDLL_CANCELLED
                                                        : DCMDLL_FAILED;
                    if (result == DCMDLL_FAILED)
                        KV_LOG("%s : The move ended with status 0x%04x (%u failed sub-operations).", kSCUMove, value,
                               failed);
                    DK_Free_Message(&message);
                    break;
                }
                // Pending responses are freed as they are read, since a large study can bring one
                // for each image.
                DK_Free_Message(&message);
                continue;
            }
            // The peer is gone without a final response; the result stays a failure unless a
            // cancel had been asked for.
            if (s == DK_ASSOCIATION_ABORTED || s == DK_NETWORK_SHUT_DOWN) {
                KV_LOG("%s : An association(ID = %d) is shut down or aborted!", kSCUMove, associationID);
                aborted = true;
                break;
            }
            // An orderly close before the final response ends the move just as an abort does, but
            // is logged only at a level above 2.
            if (s == DK_ASSOCIATION_CLOSED) {
                if (m_loggingLevel > 2) KV_LOG("%s :  An association(ID = %d) is closed!", kSCUMove, associationID);
                aborted = true;
                break;
            }
            if (s == DK_TIMEOUT) {
                // With a limit of 300 the first 299 empty reads go on and the 300th ends the wait.
                // Any response sets the count back to 0.
                if (++idle < limit) continue;
                KV_LOG("%s : Failed to DK_Read_Message(AssociationID = %d, ...). Timeout = %d", kSCUMove, associationID,
                       limit);
                break;
            }
            KV_LOG("%s: Unable to DK_Read_Message(AssociationID = %d, ...). Error message = %s.", kSCUMove,
                   associationID, DK_Read_Failure_Message(s));
            association.Abort();
            break;
        }
        if (!aborted) association.Close();
        // Once a cancel was sent, an end by time-out or lost association also counts as cancelled;
        // only a completed move keeps its result.
        if (m_retrieveCancelled && result != DCMDLL_COMPLETED) result = DCMDLL_CANCELLED;
    } catch (const std::exception&) {
        result = DCMDLL_FAILED;
    }
}

// Puts the fields left by the last SCUMove into a sentence for the user, for a retrieve that did
// not complete. The order of the tests matters: a cancelled move may also have a final status, and
// the status means something only once a final response was read.
std::string CMoveRoot::RetrieveFailureText(const std::string& peer) const {
    if (m_retrieveCancelled) return "The retrieve from " + peer + " was cancelled.";
    if (!m_retrieveOpened) return "The retrieve failed: " + peer + " could not be reached or refused the association.";
    if (!m_hasRetrieveStatus) {
        // No total means that no pending response brought counts, so there is no progress to tell.
        if (m_retrieveTotalCount == 0) return "The retrieve failed: " + peer + " gave no final answer.";
        // in the words of a cancelled one's row, which the local list reads
        return "The retrieve failed, " + peer + " gave no final answer: " + std::to_string(m_retrieveSentCount) +
               " of " + std::to_string(m_retrieveTotalCount) + " images arrived.";
    }
    // "0x", four digits and the terminator take 7 characters; a 16-bit status cannot need more.
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", m_retrieveStatus);
    // For a peer named ARCHIVE and 0xA801 this reads "ARCHIVE refused the retrieve: status 0xA801
    // (move destination unknown)", with the failed images added if there were some.
    std::string text = peer + " refused the retrieve: status " + code + " (" + MoveStatusText(m_retrieveStatus) + ")";
    if (m_retrieveFailedCount > 0) text += ", " + std::to_string(m_retrieveFailedCount) + " image(s) failed";
    return text + ".";
}

// ---- the Retrieve calls ----

void CMovePatientRoot::Retrieve(const std::string& patientID, const std::string& host, const std::string& port,
                                const std::string& moveDestination, const std::string& remoteAETitle,
                                DCMDLL_STATUS* status) {
    // The overloads share one pattern: StartKeys with the level, then the identifiers from the
    // patient down to that level, then the move. They differ only in the number of strings, so one
    // argument too many or too few can silently pick another level.
    StartKeys("PATIENT", "PATIENT_ROOT_QR_MOVE", moveDestination);
    AddKey(kPatientID, patientID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

void CMovePatientRoot::Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& host,
                                const std::string& port, const std::string& moveDestination,
                                const std::string& remoteAETitle, DCMDLL_STATUS* status) {
    // At a lower level the identifiers above it go along as well, here the patient ID with the
    // study UID.
    StartKeys("STUDY", "PATIENT_ROOT_QR_MOVE", moveDestination);
    AddKey(kPatientID, patientID);
    AddKey(kStudyUID, studyUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

void CMovePatientRoot::Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& seriesUID,
                                const std::string& host, const std::string& port, const std::string& moveDestination,
                                const std::string& remoteAETitle, DCMDLL_STATUS* status) {
    // One series: patient, study and series are all named.
    StartKeys("SERIES", "PATIENT_ROOT_QR_MOVE", moveDestination);
    AddKey(kPatientID, patientID);
    AddKey(kStudyUID, studyUID);
    AddKey(kSeriesUID, seriesUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

void CMovePatientRoot::Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& seriesUID,
                                const std::string& sopUID, const std::string& host, const std::string& port,
                                const std::string& moveDestination, const std::string& remoteAETitle,
                                DCMDLL_STATUS* status) {
    // One image, with the full path of four identifiers down to the SOP instance UID.
    StartKeys("IMAGE", "PATIENT_ROOT_QR_MOVE", moveDestination);
    AddKey(kPatientID, patientID);
    AddKey(kStudyUID, studyUID);
    AddKey(kSeriesUID, seriesUID);
    AddKey(kSOPUID, sopUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

// Takes the same argument types as the patient-level call of CMovePatientRoot, but the first
// string is the study UID here. The study root has no patient level, so no patient ID is sent.
void CMoveStudyRoot::Retrieve(const std::string& studyUID, const std::string& host, const std::string& port,
                              const std::string& moveDestination, const std::string& remoteAETitle,
                              DCMDLL_STATUS* status) {
    StartKeys("STUDY", "STUDY_ROOT_QR_MOVE", moveDestination);
    AddKey(kStudyUID, studyUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

void CMoveStudyRoot::Retrieve(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                              const std::string& port, const std::string& moveDestination,
                              const std::string& remoteAETitle, DCMDLL_STATUS* status) {
    // One series under the study root, named by its study and series UIDs.
    StartKeys("SERIES", "STUDY_ROOT_QR_MOVE", moveDestination);
    AddKey(kStudyUID, studyUID);
    AddKey(kSeriesUID, seriesUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

void CMoveStudyRoot::Retrieve(const std::string& studyUID, const std::string& seriesUID, const std::string& sopUID,
                              const std::string& host, const std::string& port, const std::string& moveDestination,
                              const std::string& remoteAETitle, DCMDLL_STATUS* status) {
    // One image under the study root; three identifiers are enough, as the study is the top level.
    StartKeys("IMAGE", "STUDY_ROOT_QR_MOVE", moveDestination);
    AddKey(kStudyUID, studyUID);
    AddKey(kSeriesUID, seriesUID);
    AddKey(kSOPUID, sopUID);
    SCUMove(host, port, moveDestination, remoteAETitle, status);
}

// Moves the whole study of the request; its series and SOP UIDs are not read. The request's local
// AE title becomes the move destination. A null request is ignored. No status pointer is passed,
// so the outcome is found in m_retrieveResult.
void CMoveStudyRoot::SCUMove(CRequestObjectInfo* request) {
    if (!request) return;
    Retrieve(request->m_strStudyUID, request->m_strHostName, request->m_strPort, request->m_strLocalAETitle,
             request->m_strRemoteAETitle, nullptr);
}

// Like the study form, but for one series of the request. It collects the keys itself instead of
// going through a Retrieve call.
void CMoveSeriesRoot::SCUMove(CRequestObjectInfo* request) {
    if (!request) return;
    StartKeys("SERIES", "STUDY_ROOT_QR_MOVE", request->m_strLocalAETitle);
    AddKey(kStudyUID, request->m_strStudyUID);
    AddKey(kSeriesUID, request->m_strSeriesUID);
    // The class name is needed: this class's own SCUMove hides the base overload with the five
    // arguments.
    CMoveRoot::SCUMove(request->m_strHostName, request->m_strPort, request->m_strLocalAETitle,
                       request->m_strRemoteAETitle, nullptr);
}

}  // namespace korvia::studyservices
