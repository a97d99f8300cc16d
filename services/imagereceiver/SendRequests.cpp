#include "SendRequests.h"

#include "KorviaServer.h"
#include "korvia/sitebase/Log.h"
#include "korvia/studyservices/FindRoot.h"

namespace korvia::services {

namespace {
constexpr unsigned short kCMoveRsp = 0x8021;
}

bool ProcessCMOVERQ(int, int associationID, int messageID, const char* serviceName, DK_Assoc_Info*,
                    const ServerShared&, bool freeMessage) {
    char level[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(messageID, 0x00080052, sizeof level, level);
    if (s != DK_NORMAL_COMPLETION) {
        sitebase::Log(std::string("ProcessCMOVERQ : Unable to query retrieve level! Error message = ") +
                          DK_Error_Message(s) + ".",
                      sitebase::DICOM);
    } else {
        sitebase::Log("ProcessCMOVERQ : Unable to CreateMoveRoot!", sitebase::PROCESS);
    }
    // No move provider takes the request: it is answered, never left waiting.
    SendFailureResponse(associationID, serviceName, kCMoveRsp,
                        s != DK_NORMAL_COMPLETION ? studyservices::kStatusInvalidDataSet
                                                  : studyservices::kStatusUnableToProcess);
    if (freeMessage) DK_Free_Message(&messageID);
    return false;
}

std::unique_ptr<SendRequest> ParseSendRequest(const std::string&) { return nullptr; }

}  // namespace korvia::services
