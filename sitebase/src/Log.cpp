/*
 * Appends time-stamped lines to one log file per category, shared by several processes. Log reads
 * the folder and the AE title from the settings for each line, gets file suffix and mutex name
 * from CategoryInfo, and writes while holding that named mutex. LogMutexes keeps the opened
 * mutexes for all threads of the process. The other functions build a text and end in Log, which
 * swallows exceptions and reports no failure, so a line can be lost silently.
 */
#include "korvia/sitebase/Log.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "LogFormat.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::sitebase {

namespace detail {

// The category is the position in the table, so entries may be added at the end but not moved.
LogCategoryInfo CategoryInfo(int category) {
    // The mutex names of 6 and 12 are spelled as every program of the suite spells them.
    static const LogCategoryInfo kTable[] = {
        {"_DISK.LOG", "KORVIA_LOGFILES_DISK"},
        {"_DB.LOG", "KORVIA_LOGFILES_DB"},
        {"_NET.LOG", "KORVIA_LOGFILES_NET"},
        {"_DICOM.LOG", "KORVIA_LOGFILES_DICOM"},
        {"_FTP.LOG", "KORVIA_LOGFILES_FTP"},
        {"_UPDATE_SUCCESS.LOG", "KORVIA_LOGFILES_UPDATE_SUCCESS"},
        {"_UPDATE_ERROR.LOG", "KORVIA_LOGFILES_DUPDATE_ERROR"},
        {"_SERVICE.LOG", "KORVIA_LOGFILES_SERVICE"},
        {"_PROCESS.LOG", "KORVIA_LOGFILES_PROCESS"},
        {"_MISC.LOG", "KORVIA_LOGFILES_MISC"},
        {"_SVCHLD.LOG", "KORVIA_LOGFILES_SVCHLD"},
        {"_MIGRATE.LOG", "KORVIA_LOGFILES_MIGRATE"},
        {"_WORKLIST.LOG", "KORVIA_LOGFILES_WORKLSIT"},
        {"_DICOM_IMPORTER.LOG", "KORVIA_LOGFILES_DICOM_IMPORTER"},
        {"_APPIF.LOG", "KORVIA_LOGFILES_APPIF"},
        {"_OVERLAY.LOG", "KORVIA_LOGFILES_OVERLAY"},
        {"_RELAYON.LOG", "KORVIA_LOGFILES_RELAYON"},
        {"_DB_MAINT.LOG", "KORVIA_LOGFILES_DB_MAINT"},
    };
    // A number outside the table gets no suffix, which leaves the AE title alone as the file name,
    // and a mutex of its own.
    if (category < 0 || category >= static_cast<int>(std::size(kTable))) return {"", "KORVIA_LOGFILES"};
    return kTable[category];
}

// The last field is hundredths of a second: 987 ms is written as 98. Process 123 on 7 March gives
// "( 123) 03-07 09:05:02.98 " before the text.
std::string FormatLogLine(unsigned pid, int month, int day, int hour, int minute, int second, int millisecond,
                          const std::string& text) {
    char head[64];
    std::snprintf(head, sizeof head, "(%4u) %02d-%02d %02d:%02d:%02d.%02d ", pid, month, day, hour, minute, second,
                  millisecond / 10);
    return head + text + "\n";
}

}  // namespace detail

namespace {

// In append mode each write goes to the end of the file, and "e" closes the handle when a child
// process runs another program.
std::FILE* OpenAppend(const std::string& path) { return std::fopen(path.c_str(), "ae"); }

// Call it with the mutex of the category held: the size test, the deletion and the write are
// separate steps, and another process could come in between.
void WriteLine(const std::string& path, const std::string& line) {
    std::FILE* file = OpenAppend(path);
    if (!file) return;
    struct stat st{};
    // The size is tested before the line is added, so a file can pass the limit by its last line.
    // After that it is deleted with all its content; no older copy is kept.
    if (::fstat(::fileno(file), &st) == 0 && st.st_size > detail::kLogFileLimit) {
        std::fclose(file);
        ::unlink(path.c_str());
        // The file has to be opened anew, since the old handle would write into the deleted one.
        file = OpenAppend(path);
        if (!file) return;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    std::fclose(file);
}

// The log mutexes a process has opened, kept open: creating and dropping one for every line
// costs more than the line. Keyed by the data root's namespace, so a program that moves to
// another root takes that root's mutexes; a forked child opens its own.
class LogMutexes {
public:
    ~LogMutexes() {
        std::lock_guard<std::mutex> hold(guard_);
        gone_ = true;
        // A forked child that ends without having logged still has the parent's entries here,
        // because With never ran to drop them.
        if (owner_ != ::getpid())
            for (auto& entry : open_) entry.second.release();
        open_.clear();
    }
    // Runs `write` holding the mutex `name`; false when the mutex could not be had.
    template <class Write>
    bool With(const std::string& name, Write write) {
        // guard_ covers the map and the fields around it, not the writing.
        std::unique_lock<std::mutex> hold(guard_);
        if (gone_) {
            hold.unlock();
            return Once(name, write);
        }
        // A changed process id is the sign of a fork. Storing the new one below makes this
        // clean-up happen once per child.
        if (owner_ != ::getpid()) {
            // The parent's handles are the parent's: left as they are, never closed here.
            for (auto& entry : open_) entry.second.release();
            open_.clear();
            owner_ = ::getpid();
        }
        // The line feed keeps the two parts apart, so different pairs of root and name do not run
        // together into one key.
        const std::string key = platform::RootNamespace() + '\n' + name;
        auto it = open_.find(key);
        if (it == open_.end()) {
            auto mutex = platform::NamedMutex::Create(name);
            // Nothing is stored on failure, so the next line tries to create the mutex again.
            if (!mutex) return false;
            it = open_.emplace(key, std::make_unique<platform::NamedMutex>(std::move(*mutex))).first;
        }
        platform::NamedMutex& mutex = *it->second;
        // guard_ is given up before waiting for the named mutex, so a slow writer in one category
        // does not hold up the others. The reference stays valid while other threads add entries,
        // as map nodes do not move.
        hold.unlock();
        // A writer that died while holding the mutex leaves it abandoned: write all the same.
        platform::MutexLock lock(mutex);
        if (!lock.Owns()) return false;
        write();
        return true;
    }

private:
    // Opens the mutex for a single write and drops it afterwards, touching neither the map nor
    // guard_.
    template <class Write>
    static bool Once(const std::string& name, Write write) {
        auto mutex = platform::NamedMutex::Create(name);
        if (!mutex) return false;
        platform::MutexLock lock(*mutex);
        if (!lock.Owns()) return false;
        write();
        return true;
    }

    std::mutex guard_;
    bool gone_ = false;
    // The process whose handles are in open_.
    pid_t owner_ = ::getpid();
    std::map<std::string, std::unique_ptr<platform::NamedMutex>> open_;
};

LogMutexes& TheLogMutexes() {
    static LogMutexes mutexes;
    return mutexes;
}

}  // namespace

void Log(const std::string& text, int category) {
    try {
        std::string logDir;
        std::string aeTitle;
        // Without a settings key both strings stay empty: the line goes to the default folder,
        // into a file named by the suffix alone.
        if (auto key = OpenSettingsKey()) {
            logDir = GetRegLocalMachineStr(&*key, "Log Dir", 0);
            aeTitle = GetRegLocalMachineStr(&*key, "AE Title", 0);
        }

        struct timeval now{};
        ::gettimeofday(&now, nullptr);
        struct tm local{};
        ::localtime_r(&now.tv_sec, &local);
        std::string line = detail::FormatLogLine(static_cast<unsigned>(::getpid()), local.tm_mon + 1, local.tm_mday,
                                                 local.tm_hour, local.tm_min, local.tm_sec,
                                                 static_cast<int>(now.tv_usec / 1000), text);

        detail::LogCategoryInfo info = detail::CategoryInfo(category);
        std::filesystem::path folder;
        if (logDir.empty()) {
            // No "Log Dir": the data root's log folder rather than the file system's root.
            folder = platform::EnsureFolder(platform::Folder::Log);
        } else {
            folder = logDir;
            ::mkdir(folder.c_str(), 0770);  // only the last level; failures show when opening
        }
        // The AE title "AE1" and category 2 give "AE1_NET.LOG".
        std::string path = (folder / (aeTitle + info.suffix)).string();

        // The result is ignored: when the mutex cannot be had, the line is dropped rather than
        // written unguarded.
        TheLogMutexes().With(info.mutexName, [&] { WriteLine(path, line); });
    } catch (...) {
        // Logging never fails towards its caller.
    }
}

void KorviaLog(const std::string& text, int category) { Log(text, category); }

void GetSystemErrorMessageString(std::string& message, std::uint32_t error) {
    char buffer[256];
    // This strerror_r returns a pointer that need not point into `buffer`, so the returned text is
    // used and not the buffer.
    const char* text = ::strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    message = text ? text : "";
    // A number the system does not know gives an empty message, and LogSystemError then logs only
    // the number.
    if (message.rfind("Unknown error", 0) == 0) message.clear();
    size_t lf = message.find('\n');
    if (lf != std::string::npos) message.resize(lf);
}

void LogSystemError(std::uint32_t error, int category) {
    std::string message;
    GetSystemErrorMessageString(message, error);
    char head[32];
    // Error 2 gives "ERROR (0x2): " and the system's text. The longest head has 20 characters, so
    // it fits.
    std::snprintf(head, sizeof head, "ERROR (0x%x): ", error);
    Log(head + message, category);
}

void LogFileError(const std::string& file, int line, int category) {
    Log("FILE: " + file + ", Line: " + std::to_string(line), category);
}

// `types` has one letter for each further argument: i, f, c or s. They must agree in order and
// type, as va_arg cannot check them. Types "is" with 16 and "abc" after the function name Open
// gives Open(0x10, "abc").
void LogFunctionError(const std::string& function, int category, const char* types, ...) {
    std::string text = function + "(";
    bool any = false;
    va_list args;
    va_start(args, types);
    for (const char* t = types ? types : ""; *t; ++t) {
        char buffer[64];
        switch (*t) {
            case 'i':
                std::snprintf(buffer, sizeof buffer, "0x%x, ", static_cast<unsigned>(va_arg(args, int)));
                text += buffer;
                break;
            case 'f':
                std::snprintf(buffer, sizeof buffer, "%f, ", va_arg(args, double));
                text += buffer;
                break;
            case 'c':
                // A char passed through the dots arrives as an int and has to be fetched as one,
                // just as a float arrives as a double.
                text += static_cast<char>(va_arg(args, int));
                text += ", ";
                break;
            case 's': {
                const char* s = va_arg(args, const char*);
                text += "\"";
                text += s ? s : "";
                text += "\", ";
                break;
            }
            default:
                // An unknown letter takes no argument, so the next letter reads the one that is
                // due; `any` stays as it was.
                continue;
        }
        any = true;
    }
    va_end(args);
    // Takes off the last ", ". Without an argument there is none, and the cut would remove the
    // bracket and a letter of the name.
    if (any) text.resize(text.size() - 2);
    text += ")";
    Log("FUNCTION: " + text, category);
}

void LogFooter(int) {}

}  // namespace korvia::sitebase

extern "C" void KorviaLogManaged(const char* text, int category) {
    // A null text is logged as an empty one, since a std::string must not be built from a null
    // pointer.
    korvia::sitebase::Log(text ? text : "", category);
}
