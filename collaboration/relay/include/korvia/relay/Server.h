// The one connection to the XMPP server: logs on with the account, reconnects after failures,
// hands every incoming message and IQ to the dispatcher as a job and is the one path out.
// start() runs the loop on the calling (main) thread until the process is to end.
#pragma once

#include <memory>
#include <string>

namespace korvia::relay {

class KorviaXMPPServer {
public:
    static KorviaXMPPServer& Instance();
    // Returns when stopped; has then shut the process's parts down.
    void start(const std::string& user, const std::string& password, const std::string& server,
               const std::string& bot);
    static void Shutdown();
    static void RequestRoster();
    // The client's debug traffic as the log shows it: image data, command bodies and the
    // authentication exchange stripped (exposed for tests).
    static std::string StripTraffic(const std::string& xml);

private:
    KorviaXMPPServer() = default;
    struct Client;
    std::unique_ptr<Client> client_;
};

}  // namespace korvia::relay
