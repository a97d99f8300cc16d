// The one connection to the XMPP server: logs on with the account, reconnects after failures,
// hands every incoming message and IQ to the dispatcher as a job and is the one path out.
// start() runs the loop on the calling (main) thread until the process is to end.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvia::relay {

// Looks at what the server sends before the XML parser does: a document nested deeper than
// kMaxDepth, or a stanza (or text between stanzas) longer than kMaxStanza, is refused, where the
// parser would take it all in and its recursive clean-up could overflow the stack.
class StreamGuard {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxStanza = 8 * 1024 * 1024;
    void Reset() { *this = StreamGuard(); }
    // False once the stream broke a bound; Reason() then says which.
    bool Feed(std::string_view data);
    const std::string& Reason() const { return reason_; }

private:
    enum class State { Text, Open, Name, Quote, Skip };
    State state_ = State::Text;
    int depth_ = 0;
    bool closing_ = false, slash_ = false, naming_ = false;
    char quote_ = 0;
    std::string name_;
    std::size_t run_ = 0;  // bytes since the last stanza boundary
    std::string reason_;
};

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
