// A server program started with "--ready-fd N": once it listens it writes "port P" on that pipe and
// closes it, so a test waits for that word instead of for a time.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "korvia/platform/Process.h"

namespace korvia::test {

// A server still running when this goes (a failed assertion on the way) is killed and waited for.
struct ReadyServer {
    ReadyServer() = default;
    ReadyServer(ReadyServer&&) = default;
    ReadyServer& operator=(ReadyServer&&) = default;
    ~ReadyServer() {
        if (process && process->End(true)) process->Wait();
    }

    std::optional<platform::Process> process;
    std::string port;  // empty when it did not start or did not say its port
    std::string said;  // what it wrote on the pipe, for the failure message
};

// `arguments`: the program and its own arguments; "--ready-fd N" is added.
inline ReadyServer StartReadyServer(std::vector<std::string> arguments) {
    ReadyServer server;
    int ready[2];
    if (::pipe(ready) != 0) return server;
    arguments.insert(arguments.end(), {"--ready-fd", std::to_string(ready[1])});
    platform::StartOptions options;
    options.arguments = std::move(arguments);
    server.process = platform::Process::Start(options);
    ::close(ready[1]);
    char buffer[64];
    for (ssize_t n; server.process && (n = ::read(ready[0], buffer, sizeof buffer)) > 0;)
        server.said.append(buffer, static_cast<size_t>(n));
    ::close(ready[0]);
    if (server.said.rfind("port ", 0) == 0) server.port = server.said.substr(5, server.said.find('\n') - 5);
    return server;
}

}  // namespace korvia::test
