/*
 * Resolves the audit file and level from the registry, then appends each entry to that file.
 * Initialize has to succeed before WriteLogEntry: without it target_ is empty, open fails and the
 * write throws. The file is opened and closed for each entry, so no descriptor is held between
 * calls.
 */
#include "AuditLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "korvia/platform/KeyStore.h"

namespace korvia::tools {

namespace {

// Line breaks become character references, so a value that holds one still leaves its entry on a
// single line.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

void AuditLog::Initialize() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin",
                                           platform::KeyAccess::Read);
    std::string uri;
    if (key) {
        uri = key->GetString("Auditor URI").value_or("");
        // Without the value level_ keeps its default of 1, so entries are written.
        if (auto level = key->GetDword("Audit Level")) level_ = static_cast<int>(*level);
    }
    if (uri.rfind("file://", 0) == 0) uri = uri.substr(7);
    if (uri.empty() || uri.front() != '/') {
        throw KorviaException("Failed to instantiate the Auditor client.", 0,
                              "AuditLog::Initialize --> no usable \"Auditor URI\"");
    }
    target_ = uri;
}

void AuditLog::WriteLogEntry(std::uint32_t eventID, const std::string& first, const std::string& second,
                             const std::string& third, const std::string& fourth) {
    if (level_ == 0) return;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::string line = "<AuditEvent id=\"" + std::to_string(eventID) + "\" time=\"" + stamp + "\" application=\"" +
                       Escaped(application_) + "\" process=\"" + Escaped(process_) + "\"><Value>" + Escaped(first) +
                       "</Value><Value>" + Escaped(second) + "</Value><Value>" + Escaped(third) + "</Value><Value>" +
                       Escaped(fourth) + "</Value></AuditEvent>\n";
    // O_APPEND places each write at the file's current end, so entries of other processes are not
    // overwritten.
    int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    bool written = false;
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        // A short write counts as a failure, like a failed open.
        written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
    }
    if (!written) throw KorviaException("Failed to log audit event.", 0, "AuditLog::WriteLogEntry --> " + target_);
}

}  // namespace korvia::tools
