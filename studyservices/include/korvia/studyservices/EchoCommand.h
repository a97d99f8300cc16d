// CEchoCommand: the verification service (C-ECHO) as provider, answering a request read on an
// association, and as user, checking that a remote entity answers. Holds no per-call state.
#pragma once

#include <string>

#include "dicora/dicora.h"

namespace korvia::studyservices {

class CEchoCommand {
public:
    explicit CEchoCommand(int applicationID);
    ~CEchoCommand() = default;

    // Sends the C-ECHO-RSP (status 0) for a request read on the association under `serviceName`.
    bool ProcessCECHORQ(int associationID, const char* serviceName);
    // Opens an association, sends one C-ECHO-RQ and ends it; 1 when the remote answered.
    DK_STATUS ProcessCEchoTarget(const std::string& aeTitle, const std::string& host, int port);

private:
    int m_loggingLevel;
    int m_applicationID;
};

}  // namespace korvia::studyservices
