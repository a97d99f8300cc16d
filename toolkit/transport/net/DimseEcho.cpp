// Serving a verification-only association inside the wait: accept it, answer every request
// with success until the peer releases.
#include "Dimse.h"
#include "Log.h"

namespace dicora {
namespace {

// Looks the association up again by ID, since a failed read or send may already have freed it;
// then there is nothing left to abort.
void abortSession(int id) {
    if (DKI_Association* a = DKI_FindAssociation(id)) DKI_AbortAndFreeAssociation(a);
}

void serveEchoSession(DKI_Association* a) {
    int response = -1;
    // Opened before the accept, so that a failure here aborts before the peer has been accepted.
    // The one message then serves every answer.
    if (DK_Open_Message(&response, "STANDARD_ECHO", 0x8030) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "(HandleEchoSession)Unable to open echo response message");
        DKI_AbortAndFreeAssociation(a);
        return;
    }
    int rc = DUL_associate_accept(a->handle, a->params);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "(HandleEchoSession)DUL_associate_accept error: %s", DUL_status_text(rc));
        DK_Free_Message(&response);
        DKI_AbortAndFreeAssociation(a);
        return;
    }
    DKI_freeAssocParams(a->params);
    // The first read frees any parameters still set, so a stale pointer here would be freed twice.
    a->params = nullptr;
    // While this is set, DK_Read_Message returns DK_CALL_INVALID_NOW.
    a->pending = 0;
    // Copied because the reads below can free the association, after which a must not be touched.
    const int id = a->id;
    for (;;) {
        int msgId = -1;
        char* service = nullptr;
        unsigned short command = 0;
        DK_STATUS s = DK_Read_Message(id, 15, &msgId, &service, &command);
        // The read has already answered the release and freed the association.
        if (s == DK_ASSOCIATION_CLOSED) {
            DKlog(DKLOG_INFO, "DICOM Echo association closed");
            break;
        }
        // A time-out while waiting for a command leaves the association open, so it has to be
        // aborted here.
        if (s == DK_TIMEOUT) {
            DKlog(DKLOG_ERROR, "Timed out while handling echo response:");
            abortSession(id);
            break;
        }
        if (s != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Read error while handling echo request:");
            DKlog(DKLOG_ERROR, "|   %s", DK_Error_Message(s));
            abortSession(id);
            break;
        }
        // The request can go before it is answered: its message ID stays in the association's
        // record of received requests.
        DK_Free_Message(&msgId);
        DK_Delete_Attribute(response, 0x00000120); // answers the oldest request
        s = DK_Send_Response_Message(id, 0x0000, response);
        if (s != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Error while sending echo response:");
            DKlog(DKLOG_ERROR, "|   %s", DK_Error_Message(s));
            abortSession(id);
            break;
        }
    }
    DK_Free_Message(&response);
}

struct Registration {
    // Runs during static initialization, so no explicit call is needed to install the handler.
    Registration() { DKI_HandleEchoSession = &serveEchoSession; }
} g_registration;

} // namespace
} // namespace dicora
