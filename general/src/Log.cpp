// Log lines to the system log: one record per message, numbered from 1 in each process.
#include "korvia/general/Log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct Backend {
    bool open = false;
    int socket = -1;
    std::string identifier;
    std::uint32_t events = 0;
};
Backend backend;

void closeBackend() {
    if (backend.socket >= 0) ::close(backend.socket);
    backend.socket = -1;
    backend.open = false;
}

void openBackend(const char* identifier) {
    backend.identifier = identifier ? identifier : "";
    backend.open = true;
    const char* path = std::getenv("KORVIA_SYSLOG_SOCKET");
    if (!path || !*path) path = "/dev/log";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    backend.socket = fd;  // without a socket every later write reports failure
}

int write(const char* tag, const char* text) {
    ++backend.events;
    if (backend.socket < 0) return 0;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // user facility, informational
    std::string line = std::string("<14>") + stamp + " " + backend.identifier + "[" + std::to_string(::getpid()) +
                       "]: [event " + std::to_string(backend.events) + "] " + tag + ": <" + text + ">";
    return ::send(backend.socket, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) ? 1 : 0;
}

}  // namespace

extern "C" {

void LogName(const char* identifier) {
    if (backend.open) closeBackend();
    openBackend(identifier);
}

int LogMessage(const char* tag, const char* text) {
    if (!backend.open) LogName("Osmir");
    return write(tag ? tag : "", text ? text : "");
}

int LogPrintf(const char* tag, const char* format, ...) {
    if (!format) return LogMessage(tag, nullptr);
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return LogMessage(tag, buffer);
}

}  // extern "C"
