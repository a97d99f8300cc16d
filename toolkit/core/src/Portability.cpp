#include "Portability.h"

#include "dicora/dicora.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace dicora {

char* DKT_strncpy(char* destination, const char* source, size_t size) {
    if (!destination || size == 0) return destination;
    size_t n = 0;
    if (source)
        while (n + 1 < size && source[n]) ++n;
    if (n) std::memcpy(destination, source, n);
    destination[n] = '\0';
    return destination;
}

int DKT_sprintf(char* destination, size_t size, const char* format, ...) {
    if (!destination || size == 0) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(destination, size, format, args);
    va_end(args);
    if (n < 0) {
        destination[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int DKT_stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int DKT_strnicmp(const char* a, const char* b, size_t count) { return strncasecmp(a, b, count); }

char* DKT_strtok(char* text, const char* delimiters, char** context) { return strtok_r(text, delimiters, context); }

int DKT_fileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

void DKT_makepath(char* destination, const char* drive, const char* directory, const char* name,
                  const char* extension) {
    std::string path;
    if (drive) path += drive;
    if (directory && *directory) {
        path += directory;
        if (path.back() != '/') path += '/';
    }
    if (name) path += name;
    if (extension && *extension) {
        if (*extension != '.') path += '.';
        path += extension;
    }
    DKT_strncpy(destination, path.c_str(), 260);
}

void DKT_splitpath(const char* path, char* drive, char* directory, char* name, char* extension) {
    std::string p = path ? path : "";
    if (drive) drive[0] = '\0'; // no drives here
    size_t slash = p.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = file.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    if (dot != std::string::npos) file = file.substr(0, dot);
    if (directory) DKT_strncpy(directory, dir.c_str(), 256);
    if (name) DKT_strncpy(name, file.c_str(), 256);
    if (extension) DKT_strncpy(extension, ext.c_str(), 256);
}

void DKT_getLocalTime(struct tm* local, unsigned* hundredths) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, local);
    *hundredths = static_cast<unsigned>(now.tv_usec / 1000 / 10);
}

int DKT_fopen(DKT_File* file, const char* path, const char* mode) {
    file->handle = std::fopen(path, mode);
    return file->handle ? 0 : -1;
}

void DKT_fclose(DKT_File* file) {
    if (file->handle) std::fclose(file->handle);
    file->handle = nullptr;
}

int DKT_feof(DKT_File* file) { return std::feof(file->handle); }
long DKT_ftell(DKT_File* file) { return std::ftell(file->handle); }
int DKT_fseek(DKT_File* file, long offset, int origin) { return std::fseek(file->handle, offset, origin); }
size_t DKT_fread(void* buffer, size_t size, size_t count, DKT_File* file) {
    return std::fread(buffer, size, count, file->handle);
}
size_t DKT_fwrite(const void* buffer, size_t size, size_t count, DKT_File* file) {
    return std::fwrite(buffer, size, count, file->handle);
}

int DKT_socketErrorFromErrno(int number) {
    switch (number) {
    case 0: return 0;
    case EINVAL: return 10022;
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    default: return number;
    }
}

} // namespace dicora

extern "C" const char* DKT_strerror(int number) {
    using dicora::DKT_socketErrorFromErrno;
    switch (number < 10000 ? DKT_socketErrorFromErrno(number) : number) {
    case 0: return "no error";
    case 10022: return "Invalid argument";
    case 10035: return "Resource temporarily unavailable.  EWOULDBLOCK";
    case 10036: return "Operation now in progress.  EINPROGRESS";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Can't assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10093: return "Successful WSAStartup not yet performed";
    default: break;
    }
    static thread_local char text[16];
    unsigned value = static_cast<unsigned>(number < 0 ? -number : number);
    text[0] = 'e', text[1] = 'r', text[2] = 'r', text[3] = 'o', text[4] = 'r', text[5] = ' ', text[6] = '#';
    text[7] = static_cast<char>('0' + (value / 100) % 10);
    text[8] = static_cast<char>('0' + (value / 10) % 10);
    text[9] = static_cast<char>('0' + value % 10);
    text[10] = '\0';
    return text;
}
