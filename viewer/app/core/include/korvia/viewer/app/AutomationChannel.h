// The automation channel on Linux: a Unix stream socket that admits only processes of the
// session's own user (checked on the peer's credentials, and the socket file is the user's
// alone). One call per line: the method and its arguments separated by tabs, each
// percent-escaped; the answer is "TRUE" with the call's text, or "FALSE".
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvia::viewer::app {

// The data root's run folder's "korvia-automation.sock"; for a root too deep for a socket name,
// $XDG_RUNTIME_DIR/korvia-automation or a per-user name in the temporary folder.
std::string DefaultAutomationSocketPath();

std::string EscapeAutomationField(const std::string& text);
std::string UnescapeAutomationField(const std::string& text);
std::string JoinAutomationLine(const std::vector<std::string>& fields);
std::vector<std::string> SplitAutomationLine(const std::string& line);

class CAutomationServer {
public:
    // The call's value and text; runs on the server's thread (the owner moves it where it must run).
    using Handler = std::function<bool(const std::string& method, const std::vector<std::string>& args,
                                       std::string& result)>;
    CAutomationServer() = default;
    ~CAutomationServer() { Stop(); }
    CAutomationServer(const CAutomationServer&) = delete;
    CAutomationServer& operator=(const CAutomationServer&) = delete;

    // Binds the socket (a stale socket of an earlier run is replaced; any other file is left
    // alone and the start fails) and serves on a thread. False with the reason in error.
    bool Start(const std::string& path, Handler handler, std::string* error = nullptr);
    void Stop();
    // Calls refused because the peer was another user.
    int Refused() const { return refused_.load(); }

private:
    void Run();
    void Serve(int fd);

    std::string path_;
    Handler handler_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> refused_{0};
};

// The client's side: one call. False when the viewer could not be reached or refused the caller
// (the reason in error); otherwise value holds the method's answer.
bool CallAutomation(const std::string& path, const std::string& method, const std::vector<std::string>& args,
                    bool& value, std::string& result, std::string* error = nullptr);

}  // namespace korvia::viewer::app
