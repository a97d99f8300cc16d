// One mail message at a time, sent through the outside mail program or the sendmail interface.
#include "korvia/general/Mail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvia/general/Conventions.h"
#include "korvia/general/Log.h"
#include "korvia/general/Sequence.h"

extern char** environ;

namespace {

constexpr const char* kTag = "OsmirMail";
constexpr const char* kNoSubject = "OsmirMail (no subject)";

struct Message {
    char* recipients = nullptr;
    char* subject = nullptr;
    std::FILE* body = nullptr;
    std::string bodyName;
    Que* attachments = nullptr;  // elements: char* to a copy of the path
};
Message message;

bool replace(char*& field, const char* text) {
    char* copy = text ? ::strdup(text) : nullptr;
    if (text && !copy) return false;
    std::free(field);
    field = copy;
    return true;
}

bool ensureBody() {
    if (message.body) return true;
    const char* dir = std::getenv("TMP");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/OsmirMailXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    message.body = ::fdopen(fd, "wb+");
    if (!message.body) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return false;
    }
    message.bodyName = pattern;
    return true;
}

void clear() {
    if (message.body) {
        std::fclose(message.body);
        ::unlink(message.bodyName.c_str());
    }
    message.body = nullptr;
    message.bodyName.clear();
    if (message.attachments) {
        char* path = nullptr;
        while (QueRmv(message.attachments, &path) == QUE_OK) std::free(path);
        QueDestroy(message.attachments);
        message.attachments = nullptr;
    }
    std::free(message.recipients);
    std::free(message.subject);
    message.recipients = message.subject = nullptr;
}

// Waits up to `ms` (negative: without limit) for the child; its exit status, or -1 on time-out.
int waitChild(pid_t pid, int ms) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void stopChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

bool sendWithProgram() {
    std::fflush(message.body);
    // Each value is its own argument: nothing of it reaches a command interpreter.
    std::vector<std::string> args = {"osmirmail", "-t", message.recipients ? message.recipients : "", "-s",
                                     message.subject ? message.subject : kNoSubject, "-b", message.bodyName};
    auto argv = argvOf(args);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "osmirmail", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        LogPrintf(kTag, "CreateProcess for osmirmail failed with error <%s>", GetErrorText(static_cast<unsigned>(rc)));
        return false;
    }
    if (waitChild(pid, 5000) < 0) {
        LogPrintf(kTag, "WaitForSingleObject failed with error <%s>", GetErrorText(static_cast<unsigned>(errno)));
        stopChild(pid);  // its body file goes away now
        return false;
    }
    return true;
}

bool hasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string base64(const std::string& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < data.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[v & 63] : '=';
        if ((column += 4) >= 76) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column) out += "\r\n";
    return out;
}

bool readFile(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string baseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name)
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
    return name;
}

bool sendWithMailer() {
    const char* mailer = std::getenv("KORVIA_SENDMAIL");
    if (!mailer || !*mailer) mailer = "/usr/sbin/sendmail";
    if (::access(mailer, X_OK) != 0) {
        LogPrintf(kTag, "MAPI GetProcAddress failed");
        return false;
    }
    if (hasLineBreak(message.recipients) || hasLineBreak(message.subject)) {
        LogPrintf(kTag, "header text holds a line break: message not sent");
        return false;
    }
    std::fflush(message.body);
    std::string body;
    if (!readFile(message.bodyName, body)) {
        LogPrintf(kTag, "malloc() for message of %d bytes failed", 0);
        return false;
    }
    std::vector<std::string> names;
    std::string all = message.recipients ? message.recipients : "";
    for (std::size_t start = 0;;) {
        std::size_t comma = all.find(',', start);
        std::string piece = trim(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) names.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string text = "To: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    text += "\r\nSubject: " + std::string(message.subject ? message.subject : kNoSubject) + "\r\nMIME-Version: 1.0\r\n";
    std::vector<std::string> files;
    if (message.attachments) {
        std::uint32_t count = 0;
        QueLength(message.attachments, &count);
        for (std::uint32_t i = 0; i < count; ++i) {
            char* path = nullptr;
            QueLook(message.attachments, i, &path);
            files.emplace_back(path);
        }
    }
    if (files.empty()) {
        text += "Content-Type: text/plain\r\n\r\n" + body;
    } else {
        const std::string boundary = "=_OsmirMail_part_boundary";
        text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        text += "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
        for (const std::string& f : files) {
            std::string content;
            if (!readFile(f, content)) {
                LogPrintf(kTag, "malloc() for files of %d bytes failed", static_cast<int>(files.size()));
                return false;
            }
            text += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                    baseName(f) + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(content);
        }
        text += "--" + boundary + "--\r\n";
    }
    // Recipients follow "--" so none of them can be read as an option.
    std::vector<std::string> args = {mailer, "-i", "--"};
    args.insert(args.end(), names.begin(), names.end());
    auto argv = argvOf(args);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, mailer, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (rc != 0) {
        ::close(pipeFds[1]);
        LogPrintf(kTag, "MAPISendMail failed with code %lu", static_cast<unsigned long>(rc));
        return false;
    }
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(pipeFds[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    int status = waitChild(pid, -1);
    if (status != 0) {
        LogPrintf(kTag, "MAPISendMail failed with code %lu", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int OsmirMailTo(const char* recipients) { return replace(message.recipients, recipients) ? 1 : 0; }

int OsmirMailSubject(const char* subject) { return replace(message.subject, subject) ? 1 : 0; }

int OsmirMailPrint(const char* format, ...) {
    if (!ensureBody()) return 0;
    if (!format) return 1;
    va_list args;
    va_start(args, format);
    std::vfprintf(message.body, format, args);
    va_end(args);
    return 1;
}

int OsmirMailBody(const char* path) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        LogPrintf(kTag, "copy_body_from_file(): can't open file %s", path ? path : "");
        return 0;
    }
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) {
        LogPrintf(kTag, "copy_body_from_file(): fstat() on file %s failed", path);
        std::fclose(f);
        return 0;
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = std::fread(content.data(), 1, content.size(), f);
    std::fclose(f);
    if (!OsmirMailPrint(nullptr)) {
        LogPrintf(kTag, "copy_body_from_file(): OsmirMailPrint failed");
        return 0;
    }
    if (got != content.size() || std::fwrite(content.data(), 1, got, message.body) != got) {
        LogPrintf(kTag, "copy_body_from_file(): read/write of file %s failed (%lu bytes read)", path,
                  static_cast<unsigned long>(got));
        return 0;
    }
    return 1;
}

int OsmirMailAttachment(const char* path) {
    if (!path) return 0;
    char* copy = ::strdup(path);
    if (!copy) return 0;
    if (!message.attachments) message.attachments = QueCreate(sizeof(char*));
    int status = message.attachments ? QueAdd(message.attachments, &copy) : QUE_NO_MEMORY;
    if (status != QUE_OK) {
        LogPrintf(kTag, "OsmirMailAttachment: QueAdd failed with code %u", static_cast<unsigned>(status));
        std::free(copy);
        return 0;
    }
    return 1;
}

int OsmirMailClose(int useMailProgram) {
    if (!message.body) {
        clear();
        return 1;
    }
    bool sent = useMailProgram ? sendWithProgram() : sendWithMailer();
    clear();
    return sent ? 1 : 0;
}

}  // extern "C"
