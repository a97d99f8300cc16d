/*
 * Answers a C-ECHO request on an open association and, in the other direction, opens an
 * association to another station to echo it. The two directions are separate and share only the
 * logging level and the application ID taken at construction. Failures are logged at any level,
 * the successful steps only above level 2.
 */
#include "korvia/studyservices/EchoCommand.h"

#include "NetLog.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/objects/DICOMAssociation.h"

namespace korvia::studyservices {

namespace {
// A response's command value is the request's with the top bit set: C-ECHO's 0x0030 becomes
// 0x8030.
constexpr unsigned short kCEchoRsp = 0x8030;
constexpr const char* kProvider = "CEchoCommand::ProcessCECHORQ";
constexpr const char* kUser = "CEchoCommand::ProcessCEchoTarget";
}  // namespace

CEchoCommand::CEchoCommand(int applicationID)
    : m_loggingLevel(DicomLoggingLevel()), m_applicationID(applicationID) {}

// Opens a message, makes it a C-ECHO response, sets its status and sends it. From the moment the
// message is open, each way out has to free it. True means that the response was sent and its
// message freed.
bool CEchoCommand::ProcessCECHORQ(int associationID, const char* serviceName) {
    if (associationID <= 0) {
        KV_LOG("%s : Invalid association ID = %d.", kProvider, associationID);
        return false;
    }
    // A null name would be undefined behaviour for the %s in the log calls, so an empty text
    // stands in for it.
    const char* service = serviceName ? serviceName : "";
    int message = -1;
    DK_STATUS status = DK_Open_Empty_Message(&message);
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Open_Empty_Message for %s and C_ECHO_RSP. Error message = %s.", kProvider, service,
               DK_Error_Message(status));
        return false;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s :DK_Open_Empty_Message(MessageID = %d) for %s and C_ECHO_RSP.", kProvider, message, service);
    status = DK_Set_Service_Command(message, service, kCEchoRsp);
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_ECHO_RSP). Error "
               "message = %s.",
               kProvider, message, service, DK_Error_Message(status));
        DK_Free_Message(&message);
        return false;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s :DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_ECHO_RSP).", kProvider,
               message, service);
    status = DK_Set_Value_From_Int(message, 0x00000900, kStatusSuccess);
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Set_Value_From_Int(MessageID = %d, Tag = 0x%08x, value = %d). Error message = %s.",
               kProvider, message, 0x00000900u, kStatusSuccess, DK_Error_Message(status));
        // DK_Free_Message gets the address of the ID and may change it, so a copy is kept for the
        // log line.
        int id = message;
        DK_STATUS freed = DK_Free_Message(&message);
        if (freed != DK_NORMAL_COMPLETION)
            KV_LOG("%s: Unable to DK_Free_Message(MessageID = %d). Error message = %s.", kProvider, id,
                   DK_Error_Message(freed));
        return false;
    }
    // the toolkit sends a response through its response call only (the status travels with it)
    status = DK_Send_Response_Message(associationID, kStatusSuccess, message);
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to Send_Request_Message(AssoicationID = %d, messageID = %d). Error message = %s.",
               kProvider, associationID, message, DK_Error_Message(status));
        int id = message;
        DK_STATUS freed = DK_Free_Message(&message);
        if (freed != DK_NORMAL_COMPLETION)
            KV_LOG("%s : Unable to Free_Message(messageID = %d). Error message = %s.", kProvider, id,
                   DK_Error_Message(freed));
        return false;
    }
    int id = message;
    // The response has already gone out here; a failing free still makes the method return false.
    status = DK_Free_Message(&message);
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Free_Message(messageID = %d). Error message = %s.", kProvider, id,
               DK_Error_Message(status));
        return false;
    }
    return true;
}

// Returns the toolkit's status of the first step that fails, so the caller can tell a failed open
// from a failed echo by its text. The application ID is set before Open, and the association
// object lives only as long as this call.
DK_STATUS CEchoCommand::ProcessCEchoTarget(const std::string& aeTitle, const std::string& host, int port) {
    objects::CDICOMAssociation association;
    association.SetApplicationID(m_applicationID);
    DK_STATUS status = association.Open(aeTitle.c_str(), host.c_str(), port, "Verification_Service_List");
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Uanble to open an assoication(AETitle = %s, IPAddress = %s, Port = %d, serviceList = "
               "\"STANDARD_ECHO\"). Error message = %s.",
               kUser, aeTitle.c_str(), host.c_str(), port, DK_Error_Message(status));
        return status;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : Open an assoication(AETitle = %s, IPAddress = %s, Port = %d, serviceList = \"STANDARD_ECHO\").",
               kUser, aeTitle.c_str(), host.c_str(), port);
    // Runs on the association opened above, so it is reached only after a successful Open.
    status = association.CECHO_Target();
    if (status != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to CECHO_Target. Error message = %s.", kUser, DK_Error_Message(status));
        return status;
    }
    if (m_loggingLevel > 2) KV_LOG("%s : Success to C_ECHO target.", kUser);
    return DK_NORMAL_COMPLETION;
}

}  // namespace korvia::studyservices
