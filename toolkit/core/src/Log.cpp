#include "Log.h"

#include "GlobalState.h"
#include "Library.h"
#include "Portability.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dicora {
namespace {

constexpr int kMaxLine = 356;
constexpr int kMemoryEntry = 256;
constexpr unsigned char kEndMark = 4;

struct Level {
    const char* tag;
    int destinationIndex;
    int lineNumber; // the number a registered line function receives
    int typeCode;
    bool alwaysFile;
};

Level levelOf(unsigned short value) {
    switch (value) {
    case DKLOG_ERROR: return {"E", 0, 1, DK_ERROR_MESSAGE, true};
    case DKLOG_WARNING: return {"W", 1, 2, DK_WARNING_MESSAGE, false};
    case DKLOG_INFO: return {"I", 2, 3, DK_INFO_MESSAGE, false};
    default: break;
    }
    static const char* const traceTags[] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"};
    for (int i = 0; i < 9; ++i)
        if (value == (1u << i)) return {traceTags[i], 3 + i, 4, DK_T1_MESSAGE + i, false};
    return {"UNKN_TYPE", 0, 4, DK_OTHER_MESSAGE, true};
}

// State that outlives a reset: the prefix, the registered functions and the memory ring.
struct LogGlobals {
    char prefix[11];
    DK_MemoryLog_Function lineFunction;
    DK_Enhanced_MemoryLog_Function recordFunction;
    char* ring;
    int ringSize;
    int newest = -1;
    int oldest;
};
LogGlobals g;

std::string filtered(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= ' ' && c <= '~') out += static_cast<char>(c);
    }
    return out;
}

// The line in pieces of at most L characters; further pieces begin with 15 blanks.
std::vector<std::string> cutIntoPieces(const std::string& line, size_t L) {
    std::vector<std::string> pieces;
    const std::string indent(15, ' ');
    size_t pos = 0;
    bool first = true;
    while (pos < line.size()) {
        if (!first) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            if (pos >= line.size()) break;
        }
        const std::string lead = first ? std::string() : indent;
        size_t avail = L > lead.size() ? L - lead.size() : 1;
        std::string rest = line.substr(pos);
        if (lead.size() + rest.size() >= L) {
            std::string candidate = rest.substr(0, avail);
            size_t minIndex = first ? 2 : 1; // position 2 of a first piece, 16 of a further one
            size_t blank = candidate.rfind(' ');
            if (blank != std::string::npos && blank >= minIndex) {
                pieces.push_back(lead + candidate.substr(0, blank));
                pos += blank + 1;
            } else {
                pieces.push_back(lead + candidate);
                pos += candidate.size();
            }
        } else {
            pieces.push_back(lead + rest);
            pos = line.size();
        }
        first = false;
    }
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

std::string historicalName(const std::string& logPath, int number) {
    size_t slash = logPath.find_last_of('/');
    size_t dot = logPath.find_last_of('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? logPath.substr(0, dot)
                           : logPath;
    char ext[8];
    std::snprintf(ext, sizeof ext, ".L%2.2d", number);
    return base + ext;
}

void rotate(const std::string& path) {
    if (!DKT_fileExists(path.c_str())) return;
    int n = Cfg->NUM_HISTORICAL_LOG_FILES;
    if (n > 1) {
        for (int i = 1; i <= n - 1; ++i) {
            if (DKT_fileExists(historicalName(path, i).c_str())) continue;
            int free = i;
            for (int j = i + 1; j <= n - 1; ++j) {
                if (!DKT_fileExists(historicalName(path, j).c_str())) continue;
                std::rename(historicalName(path, j).c_str(), historicalName(path, free).c_str());
                ++free;
            }
            std::rename(path.c_str(), historicalName(path, free).c_str());
            return;
        }
        std::remove(historicalName(path, 1).c_str());
        for (int j = 2; j <= n - 1; ++j)
            std::rename(historicalName(path, j).c_str(), historicalName(path, j - 1).c_str());
        std::rename(path.c_str(), historicalName(path, n - 1).c_str());
        return;
    }
    std::remove(historicalName(path, 1).c_str());
    std::rename(path.c_str(), historicalName(path, 1).c_str());
}

int openLogFile(long L) {
    DKI_LogFileState& log = S.log;
    const char* path = Cfg && Cfg->LOG_FILE ? Cfg->LOG_FILE : "";
    if (!*path) return 2;
    if (log.wrapped && log.file) {
        log.wrapped = false;
        log.mustCreate = false;
        return std::fseek(log.file, 0, SEEK_SET) == 0 ? 0 : 2;
    }
    if (log.file) {
        std::fclose(log.file);
        log.file = nullptr;
    }
    if (Cfg->LOG_FILE_BACKUP) rotate(path);
    FILE* created = std::fopen(path, "wb");
    if (!created) return 2;
    std::fclose(created);
    log.file = std::fopen(path, "rb+");
    if (!log.file) return 2;
    log.created = true;
    log.wrapped = false;
    log.mustCreate = false;
    log.lineNumber = 0;
    if (Cfg->BLANK_FILL_LOG_FILE) {
        std::vector<unsigned char> zeros(static_cast<size_t>(L) + 2, 0);
        std::fputc(kEndMark, log.file);
        std::fwrite(zeros.data(), 1, zeros.size() - 1, log.file);
        for (int i = 1; i < Cfg->LOG_FILE_SIZE; ++i) std::fwrite(zeros.data(), 1, zeros.size(), log.file);
    }
    return std::fseek(log.file, 0, SEEK_SET) == 0 ? 0 : 2;
}

// Finds the record slot for the next line and leaves the file positioned on it.
int seekWritePosition(long L) {
    DKI_LogFileState& log = S.log;
    FILE* f = log.file;
    const long record = L + 2;
    if (log.lineNumber > 0 && log.lineNumber < Cfg->LOG_FILE_SIZE) {
        if (std::fseek(f, log.lineNumber * record, SEEK_SET) != 0) return 2;
    }
    const long start = std::ftell(f);
    if (start < 0) return 2;
    std::vector<unsigned char> buffer(static_cast<size_t>(record));
    long pos = start;
    int wraps = 0;
    for (;;) {
        if (std::fseek(f, pos, SEEK_SET) != 0) return 2;
        size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0 && (buffer[0] == kEndMark || buffer[0] == 0)) break;
        if (n < buffer.size()) {
            std::clearerr(f);
            if (std::fseek(f, 0, SEEK_END) != 0) return 2;
            if (std::ftell(f) == 0) {
                pos = 0;
                break;
            }
            pos = 0;
            ++wraps;
        } else {
            pos += record;
        }
        if (pos == start || wraps > 1) {
            pos = start;
            std::printf("writing over log at line: %ld\n", start / record);
            break;
        }
    }
    return std::fseek(f, pos, SEEK_SET) == 0 ? 0 : 2;
}

int writePiece(const std::string& piece) {
    ScopedLock hold(S.logSemaphore);
    DKI_LogFileState& log = S.log;
    long L = Cfg->LOG_FILE_LINE_LENGTH;
    if (log.mustCreate || !log.file) {
        if (int rc = openLogFile(L)) return rc;
    }
    std::string record = piece.substr(0, static_cast<size_t>(L));
    record.resize(static_cast<size_t>(L), ' ');
    record += "\r\n";
    if (int rc = seekWritePosition(L)) return rc;
    if (std::fwrite(record.data(), 1, record.size(), log.file) < record.size()) {
        if (std::ferror(log.file)) std::printf("error writting to log file\n");
        return 2;
    }
    bool last = log.lineNumber >= Cfg->LOG_FILE_SIZE - 1;
    if (last && !Cfg->LOG_FILE_BACKUP) std::fseek(log.file, 0, SEEK_SET);
    if (!(last && Cfg->LOG_FILE_BACKUP)) std::fputc(kEndMark, log.file);
    ++log.lineNumber;
    if (last) {
        log.lineNumber = 0;
        if (Cfg->LOG_FILE_BACKUP) log.mustCreate = true;
        else log.wrapped = log.mustCreate = true;
    }
    std::fflush(log.file);
    return 0;
}

int addToMemoryLog(const std::string& line) {
    // looked at before the lock as an atomic word; the lock orders the rest
    if (!std::atomic_ref<char*>(g.ring).load(std::memory_order_relaxed)) {
        int entries = Cfg->LOG_MEMORY_SIZE > 0 ? Cfg->LOG_MEMORY_SIZE : 1;
        char* ring = static_cast<char*>(std::calloc(static_cast<size_t>(entries), kMemoryEntry));
        if (!ring) {
            writePiece("!!!!! UNABLE TO ACQUIRE MEMORY FOR LOG !!!");
            writePiece(line);
            return 8;
        }
        ScopedLock hold(S.logSemaphore);
        if (!g.ring) {
            g.ringSize = entries;
            g.newest = -1;
            std::atomic_ref<char*>(g.ring).store(ring, std::memory_order_relaxed);
        } else {
            std::free(ring);
        }
    }
    ScopedLock hold(S.logSemaphore);
    if (g.newest < 0) {
        g.newest = g.oldest = 0;
    } else {
        g.newest = (g.newest + 1) % g.ringSize;
        if (g.newest == g.oldest) g.oldest = (g.oldest + 1) % g.ringSize;
    }
    DKT_strncpy(g.ring + static_cast<size_t>(g.newest) * kMemoryEntry, line.c_str(), kMemoryEntry);
    return 0;
}

struct Stamp {
    struct tm tm;
    unsigned hundredths;
    char threadText[24];
    char timeText[32];
};

Stamp takeStamp() {
    Stamp s{};
    DKT_getLocalTime(&s.tm, &s.hundredths);
    std::snprintf(s.threadText, sizeof s.threadText, "%lu", static_cast<unsigned long>(gettid()));
    std::strftime(s.timeText, sizeof s.timeText, "%m-%d %H:%M:%S", &s.tm);
    return s;
}

int emit(const char* function, unsigned short value, const char* text, bool raw) {
    if (!DKI_LogReady() || !Cfg) return 7;
    if (!S.log.sizeBounded) {
        S.log.sizeBounded = true;
        if (Cfg->LOG_FILE_SIZE <= 0) Cfg->LOG_FILE_SIZE = 100;
        else if (Cfg->LOG_FILE_SIZE > 30720) Cfg->LOG_FILE_SIZE = 30720;
    }
    if (Cfg->LOG_FILE_LINE_LENGTH > 254) Cfg->LOG_FILE_LINE_LENGTH = 254;

    const Level level = levelOf(value);
    int destinations = Cfg->logDestination[level.destinationIndex];
    if (level.alwaysFile) destinations |= DK_LOG_DEST_FILE;
    else if (destinations & DK_LOG_DEST_OFF) return 0;

    Stamp stamp = takeStamp();
    std::string message = raw ? std::string(text) : filtered(text);
    char header[160];
    if (raw) {
        std::snprintf(header, sizeof header, "%s(%s) ", g.prefix, stamp.threadText);
    } else {
        char head[96];
        std::snprintf(head, sizeof head, "%s(%s) %s.%02u DKT", g.prefix, stamp.threadText, stamp.timeText,
                      stamp.hundredths);
        if (function && *function)
            std::snprintf(header, sizeof header, "%s(%s) %s: ", head, function, level.tag);
        else
            std::snprintf(header, sizeof header, "%s %s: ", head, level.tag);
    }
    std::string line = std::string(header) + message;
    if (line.size() > kMaxLine) line.resize(kMaxLine);

    if (destinations & (DK_LOG_DEST_SCREEN | DK_LOG_DEST_FILE)) {
        size_t L = static_cast<size_t>(Cfg->LOG_FILE_LINE_LENGTH > 0 ? Cfg->LOG_FILE_LINE_LENGTH : 78);
        for (const std::string& piece : cutIntoPieces(line, L)) {
            if (destinations & DK_LOG_DEST_SCREEN) std::printf("%s\n", piece.c_str());
            if (destinations & DK_LOG_DEST_FILE) {
                if (int rc = writePiece(piece)) return rc;
            }
        }
    }
    if (g.recordFunction) {
        DKlogInfo info{};
        info.typeCode = level.typeCode;
        info.hour = stamp.tm.tm_hour;
        info.min = stamp.tm.tm_min;
        info.sec = stamp.tm.tm_sec;
        info.hun = static_cast<int32_t>(stamp.hundredths);
        info.day = stamp.tm.tm_mday;
        info.mon = stamp.tm.tm_mon;
        info.year = stamp.tm.tm_year;
        info.type = level.tag;
        info.prefix = g.prefix;
        info.processID = stamp.threadText;
        info.timeStamp = stamp.timeText;
        info.method = function ? function : "";
        info.message = message.c_str();
        g.recordFunction(&info);
    }
    if (g.lineFunction) g.lineFunction(level.lineNumber, line.c_str());
    if (destinations & DK_LOG_DEST_MEMORY) return addToMemoryLog(line);
    return 0;
}

} // namespace

int DKlogV(const char* function, unsigned short level, const char* format, va_list args) {
    if (!format || !*format) return 4;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strlen(text) > 256) {
        emit(function ? "DKlog_Function" : "DKlog", DKLOG_WARNING, "NEXT LOG MESSAGE WAS TRUNCATED", false);
        text[255] = '\0';
    }
    return emit(function, level, text, false);
}

bool DKI_LogDropsLevel(unsigned short value) {
    // the trace levels sit at 3 + their bit, as DKI_LogDrops takes them
    const Level level = levelOf(value);
    return !level.alwaysFile && (Cfg->logDestination[level.destinationIndex] & DK_LOG_DEST_OFF) != 0;
}

int DKlog_Raw(unsigned short level, const char* text) {
    if (!text) return 4;
    return emit(nullptr, level, text, true);
}

void DKI_LogFileClose() {
    ScopedLock hold(S.logSemaphore);
    if (S.log.file) std::fclose(S.log.file);
    S.log.file = nullptr;
    S.log.created = false;
    S.log.wrapped = false;
    S.log.mustCreate = true;
    S.log.lineNumber = 0;
}

bool DKI_LogFileCreated() { return S.log.created; }

void DKI_LogRelease() {
    g.lineFunction = nullptr;
    g.recordFunction = nullptr;
    std::free(g.ring);
    g.ring = nullptr;
    g.ringSize = 0;
    g.newest = -1;
    g.oldest = 0;
}

void DKI_LogBoundaryFailure(const char* function, const char* what) {
    DKlog_Function(function, DKLOG_ERROR, "Internal failure: %s", what);
}

} // namespace dicora

using namespace dicora;

extern "C" int DKlog(unsigned short level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = DKlogV(nullptr, level, format, args);
    va_end(args);
    return rc;
}

extern "C" int DKlog_Function(const char* function, unsigned short level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = DKlogV(function ? function : "", level, format, args);
    va_end(args);
    return rc;
}

extern "C" void DK_Set_Log_Prefix(const char* prefix) {
    g.prefix[0] = '\0';
    if (!prefix) return;
    while (*prefix == ' ' || *prefix == '\t' || *prefix == '\r' || *prefix == '\n') ++prefix;
    DKT_strncpy(g.prefix, prefix, sizeof g.prefix);
}

extern "C" void DK_Register_MemoryLog_Function(DK_MemoryLog_Function function) {
    if (DKI_LibraryStarted()) g.lineFunction = function;
}

extern "C" void DK_Register_Enhanced_MemoryLog_Function(DK_Enhanced_MemoryLog_Function function) {
    if (DKI_LibraryStarted()) g.recordFunction = function;
}

extern "C" DK_STATUS DK_MemoryLog_To_Function(int emptyAfterwards, DK_MemoryLog_Reader function) {
    return DKI_StartedBoundary("DK_MemoryLog_To_Function", [&]() -> DK_STATUS {
        if (!function) return DK_NULL_POINTER_PARM;
        if (!g.ring || g.newest < 0) return DK_LOG_EMPTY;
        int index = g.oldest;
        bool first = true;
        for (;;) {
            bool last = index == g.newest;
            int rc = function(g.ring + static_cast<size_t>(index) * kMemoryEntry, first ? 1 : 0, last ? 1 : 0);
            if (last || rc != 1) break;
            first = false;
            index = (index + 1) % g.ringSize;
        }
        if (emptyAfterwards) g.newest = -1;
        return DK_NORMAL_COMPLETION;
    });
}
