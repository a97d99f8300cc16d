// The receiver's retrieve side: C-MOVE requests read on an association, and the send and
// retrieve requests of the request pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RequestQueue.h"
#include "dicora/dicora.h"

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::services {

struct ServerShared;

// Answers a C-MOVE request. `freeMessage`: the request is this call's to free (it is not when
// the storage provider reads it on its association).
bool ProcessCMOVERQ(int applicationID, int associationID, int messageID, const char* serviceName, DK_Assoc_Info* info,
                    const ServerShared& shared, bool freeMessage);

bool ProcessCFINDRQ(int associationID, int messageID, const char* serviceName, DK_Assoc_Info* info,
                    sitebase::CDatabase* database);

// A final response with a failure status, for a request no provider could take.
void SendFailureResponse(int associationID, const char* serviceName, unsigned short command, std::uint16_t status);

// A request of the pipe (the XML of a SendingObject or RetrievingObject); null when it does not parse.
std::unique_ptr<SendRequest> ParseSendRequest(const std::string& text);

}  // namespace korvia::services
