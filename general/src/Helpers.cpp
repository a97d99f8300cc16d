// Dynamic loading, shell-style patterns and small text and number helpers.
#include "korvia/general/Helpers.h"

#include <dlfcn.h>
#include <link.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvia/general/Keyed.h"

namespace {

RbNode* libraries;  // loaded libraries by name; never emptied
thread_local char loadError[256];

signed char sc(char c) { return static_cast<signed char>(c); }

int globMatch(const char* t, const char* p) {
    for (;; ++p, ++t) {
        switch (*p) {
            case '\0':
                return *t == '\0';
            case '*':
                if (p[1] == '\0') return 1;
                for (const char* s = t;; ++s) {
                    if (globMatch(s, p + 1)) return 1;
                    if (*s == '\0') return 0;
                }
            case '?':
                if (*t == '\0') return 0;
                break;
            case '\\':
                ++p;
                if (*p == '\0' || *t != *p) return 0;
                break;
            case '[': {
                if (*t == '\0') return 0;
                ++p;
                bool negate = *p == '^';
                if (negate) ++p;
                bool matched = false, first = true;
                signed char prev = 0;
                bool havePrev = false;
                for (; *p && (first || *p != ']'); ++p, first = false) {
                    if (*p == '-' && havePrev && p[1] && p[1] != ']') {
                        ++p;
                        if (*p == '\\' && p[1]) ++p;
                        signed char upper = sc(*p);
                        if (sc(*t) > prev && sc(*t) <= upper) matched = true;
                        prev = upper;
                        continue;
                    }
                    if (*p == '\\' && p[1]) ++p;
                    if (*p == *t) matched = true;
                    prev = sc(*p);
                    havePrev = true;
                }
                if (*p != ']') return 0;  // unterminated set
                if (matched == negate) return 0;
                break;
            }
            default:
                if (*p != *t) return 0;
        }
    }
}

bool allOf(const char* s, bool (*accept)(char)) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!accept(*s)) return false;
    return true;
}

const unsigned char kPermutation[256] = {
    161, 71,  77,  187, 15,  229, 9,   176, 221, 119, 239, 21,  85,  138, 203, 86,  102, 65,  80,  199, 235, 32,
    140, 96,  224, 78,  126, 127, 144, 0,   11,  179, 64,  30,  120, 23,  225, 226, 33,  50,  205, 167, 130, 240,
    174, 99,  206, 73,  231, 210, 189, 162, 48,  93,  246, 54,  213, 141, 135, 39,  41,  192, 236, 193, 157, 88,
    95,  104, 188, 63,  133, 177, 234, 110, 158, 214, 238, 131, 233, 91,  125, 82,  94,  79,  66,  92,  151, 45,
    252, 98,  26,  183, 7,   191, 171, 106, 145, 154, 251, 100, 113, 5,   74,  62,  76,  124, 14,  217, 200, 75,
    115, 190, 103, 28,  198, 196, 169, 219, 37,  118, 150, 18,  152, 175, 49,  136, 6,   142, 89,  19,  243, 254,
    47,  137, 24,  166, 180, 10,  40,  186, 202, 46,  184, 67,  148, 108, 181, 81,  25,  241, 13,  139, 58,  38,
    84,  253, 201, 12,  116, 17,  195, 22,  112, 69,  255, 43,  147, 222, 111, 56,  194, 216, 149, 244, 42,  173,
    232, 220, 249, 105, 207, 51,  197, 242, 72,  211, 208, 59,  122, 230, 237, 170, 165, 44,  68,  123, 129, 245,
    143, 101, 8,   209, 215, 247, 185, 57,  218, 53,  114, 121, 3,   128, 4,   204, 212, 146, 2,   155, 83,  250,
    87,  29,  31,  159, 60,  27,  107, 156, 227, 182, 1,   61,  36,  160, 109, 97,  90,  20,  168, 132, 223, 248,
    70,  164, 55,  172, 34,  52,  163, 117, 35,  153, 134, 16,  178, 228};

const char* controlName(unsigned char c) {
    switch (c) {
        case 1: return "<SOH>";
        case 2: return "<STX>";
        case 3: return "<ETX>";
        case 4: return "<EOT>";
        case 5: return "<ENQ>";
        case 6: return "<ACK>";
        case 7: return "<BEL>";
        case 10: return "<LF>";
        case 13: return "<CR>";
        case 17: return "<XON>";
        case 18: return "<DC2>";
        case 19: return "<XOFF>";
        case 20: return "<DC4>";
        case 21: return "<NAK>";
        case 22: return "<SYN>";
        default: return nullptr;
    }
}

// The official name of a host entry, cut at its first '.'.
std::string shortOfficialName(const char* host) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return {};
    std::string name = result->ai_canonname ? result->ai_canonname : "";
    ::freeaddrinfo(result);
    return name.substr(0, name.find('.'));
}

}  // namespace

extern "C" {

int DynLd(const char* library, const char* symbol, void** address, char* path, int pathSize) {
    if (path && pathSize > 0) path[0] = '\0';
    if (!library || !symbol) return DYNLD_NO_LIBRARY;
    int status = DYNLD_OK;
    void* module = nullptr;
    if (!libraries) libraries = RbCreate();
    RbNode* known = libraries ? RbExact(libraries, library) : nullptr;
    if (known) {
        module = RbVal(known);
    } else {
        module = ::dlopen(library, RTLD_NOW);
        if (!module) {
            std::snprintf(loadError, sizeof loadError, "%s", ::dlerror());
            return DYNLD_NO_LIBRARY;
        }
        char* copy = libraries ? ::strdup(library) : nullptr;
        if (!copy || !RbInsert_b(RbFindKey(libraries, copy), copy, module)) {
            std::free(copy);
            status = DYNLD_NO_TABLE;
        }
    }
    ::dlerror();
    void* found = ::dlsym(module, symbol);
    if (!found) {
        const char* e = ::dlerror();
        std::snprintf(loadError, sizeof loadError, "%s", e ? e : "symbol is null");
        return DYNLD_NO_SYMBOL;
    }
    if (address) *address = found;
    if (path && pathSize > 0) {
        link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            std::snprintf(path, static_cast<std::size_t>(pathSize), "%s", map->l_name);
    }
    return status;
}

const char* DynLdErr(void) { return loadError; }
const char* DynLdExt(void) { return "so"; }

int GlobCheck(const char* pattern, int* flags) {
    int f = 0;
    int status = 0;
    // status first: a failed class leaves p on the terminating NUL
    for (const char* p = pattern ? pattern : ""; status == 0 && *p; ++p) {
        switch (*p) {
            case '*':
            case '?':
                f |= 1;
                break;
            case '\\':
                f |= 1;
                if (p[1] == '\0') status = 1;
                else ++p;
                break;
            case '[': {
                f |= 1;
                ++p;
                if (*p == '\0') { status = 3; break; }
                if (*p == ']') { status = 2; break; }
                bool haveLower = false;
                signed char lower = 0;
                for (;; ++p) {
                    if (*p == '\0') { status = 3; break; }
                    if (*p == ']') break;
                    if (*p == '-') {
                        if (!haveLower) { status = 4; break; }
                        const char* u = p + 1;
                        if (*u == '\\') {
                            if (u[1] == '\0') { status = 1; break; }
                            ++u;
                        }
                        if (*u == '\0' || *u == ']') { status = 4; break; }
                        if (sc(*u) < lower) { status = 5; break; }
                        lower = sc(*u);
                        p = u;
                        continue;
                    }
                    if (*p == '\\') {
                        if (p[1] == '\0') { status = 1; break; }
                        ++p;
                    }
                    lower = sc(*p);
                    haveLower = true;
                }
                break;
            }
            default:
                break;
        }
    }
    if (flags) *flags = f;
    return status;
}

int GlobEval(const char* text, const char* pattern) {
    if (!text || !pattern) return 0;
    return globMatch(text, pattern);
}

int isinteger(const char* text) {
    if (!text) return 0;
    if (*text == '-') ++text;
    return allOf(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int isnatural(const char* text) {
    return text && allOf(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int isreal(const char* text) {
    if (!text) return 0;
    if (*text == '-') ++text;
    if (!*text) return 0;
    int dots = 0;
    for (; *text; ++text) {
        if (*text == '.') {
            if (++dots > 1) return 0;
        } else if (!std::isdigit(static_cast<unsigned char>(*text))) {
            return 0;
        }
    }
    return 1;
}

int isboolean(const char* text, int* value) {
    if (!text) return 0;
    static const char* const yes[] = {"on", "yes", "true", "1"};
    static const char* const no[] = {"off", "no", "false", "0"};
    for (const char* t : yes)
        if (::strcasecmp(text, t) == 0) {
            if (value) *value = 1;
            return 1;
        }
    for (const char* t : no)
        if (::strcasecmp(text, t) == 0) {
            if (value) *value = 0;
            return 1;
        }
    return 0;
}

int issize(const char* text, long* value) {
    if (!text) return 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 0);
    if (end == text) return 0;
    if (*end == 'M' || *end == 'm') n *= 1L << 20;
    else if (*end == 'K' || *end == 'k') n *= 1L << 10;
    if (value) *value = n;
    return 1;
}

int isident(const char* text) {
    if (!text || !(std::isalpha(static_cast<unsigned char>(*text)) || *text == '_')) return 0;
    int n = 0;
    for (; text[n]; ++n)
        if (!(std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) return 0;
    return n;
}

int isdirectory(const char* path, int) {
    struct stat st {};
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int isfile(const char* path, int) {
    struct stat st {};
    return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int islocal(const char* host) {
    if (!host) return 0;
    char own[256] = {};
    if (::gethostname(own, sizeof own - 1) != 0) return 0;
    std::string name;
    if (std::strchr(host, '.') && std::isdigit(static_cast<unsigned char>(host[0]))) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return 0;
        char found[NI_MAXHOST] = {};
        int rc = ::getnameinfo(result->ai_addr, result->ai_addrlen, found, sizeof found, nullptr, 0, NI_NAMEREQD);
        ::freeaddrinfo(result);
        if (rc != 0) return 0;
        name = shortOfficialName(found);
    } else {
        name = shortOfficialName(host);
    }
    std::string ownShort = std::string(own).substr(0, std::string(own).find('.'));
    return !name.empty() && name == ownShort;
}

int isloadable(const char* file, char* directory) {
    if (!file || !*file) return 0;
    const char* env = std::getenv("PATH");
    std::string search = env ? env : "";
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        std::string piece = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string dir = piece.empty() ? std::string(1, '.') : piece;
        std::string full = dir;
        full += '/';
        full.append(file);
        if (isfile(full.c_str(), 0)) {
            if (directory) std::snprintf(directory, 512, "%s", dir.c_str());
            return 1;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}

int isabbrev(const char* word, const char* abbreviation, int minimum) {
    if (!abbreviation) return word == nullptr;
    if (!word) return 0;
    if (::strcasecmp(word, abbreviation) == 0) return 1;
    std::size_t w = std::strlen(word), a = std::strlen(abbreviation);
    return a < w && static_cast<int>(a) >= minimum && ::strncasecmp(word, abbreviation, a) == 0;
}

int iswin95(void) { return 0; }
int iswinNT(void) { return 0; }
int iswin2K(void) { return 0; }
int iswinXP(void) { return 0; }

char* signal_name(int signal, char* buffer, int length) {
    if (!buffer || length <= 0) return buffer;
    const char* name = nullptr;
    switch (signal) {
        case SIGINT: name = "SIGINT"; break;
        case SIGILL: name = "SIGILL"; break;
        case SIGFPE: name = "SIGFPE"; break;
        case SIGSEGV: name = "SIGSEGV"; break;
        case SIGTERM: name = "SIGTERM"; break;
        case SIGABRT: name = "SIGABRT"; break;
        default: break;
    }
    char number[16];
    if (!name) {
        std::snprintf(number, sizeof number, "%d", signal);
        name = number;
    }
    std::strncpy(buffer, name, static_cast<std::size_t>(length));
    return buffer;
}

const char* signal_code_name(void) { return "unknown"; }

int strcntrl(char* destination, const char* source) {
    if (!destination || !source) return 0;
    char* out = destination;
    for (const char* s = source; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (std::isprint(c)) {
            *out++ = *s;
        } else if (const char* name = controlName(c)) {
            out += std::sprintf(out, "%s", name);
        } else {
            out += std::sprintf(out, "<0x%X>", static_cast<unsigned>(static_cast<int>(sc(*s))));
        }
    }
    *out = '\0';
    return 1;
}

int strhash(const char* text, const unsigned char* permutation) {
    const unsigned char* p = permutation ? permutation : kPermutation;
    unsigned h = 0;
    for (const char* s = text ? text : ""; *s; ++s) h = p[static_cast<unsigned char>(*s) ^ h];
    return static_cast<int>(h);
}

char* strstrip(char* text, int leading, int trailing) {
    if (!text) return nullptr;
    if (leading)
        while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (trailing) {
        std::size_t n = std::strlen(text);
        while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    }
    return text;
}

char* strtoknst(char* text, const char* delimiters, char** state) {
    if (!state || !delimiters) return nullptr;
    if (text) *state = text;
    char* s = *state;
    if (!s) return nullptr;
    s += std::strspn(s, delimiters);
    if (!*s) {
        *state = nullptr;
        return nullptr;
    }
    char* token = s;
    s += std::strcspn(s, delimiters);
    if (!*s) {
        *state = nullptr;
        return token;
    }
    *s++ = '\0';
    s += std::strspn(s, delimiters);
    *state = *s ? s : nullptr;
    return token;
}

int uprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

double fp_scinotation(double value, int* exponent) {
    if (exponent) *exponent = 0;
    if (value == 0 || !std::isfinite(value)) return 0;
    double l = std::log10(std::fabs(value));
    double whole = 0;
    double fraction = std::modf(l, &whole);
    int e = static_cast<int>(whole);
    double m = std::pow(10.0, fraction);
    if (m < 1) {
        m *= 10;
        --e;
    }
    if (exponent) *exponent = e;
    return value < 0 ? -m : m;
}

int fp_equal(double a, double b, int digits) {
    int ea = 0, eb = 0;
    double ma = fp_scinotation(a, &ea), mb = fp_scinotation(b, &eb);
    double d = 0;
    if (ea == eb) d = std::fabs(ma - mb);
    else if (ea == eb - 1) d = std::fabs(ma * 0.1 - mb);
    else if (ea == eb + 1) d = std::fabs(ma - mb * 0.1);
    else return 0;  // magnitudes apart by more than one power of ten never agree
    return d <= 5 * std::pow(10.0, -digits) ? 1 : 0;
}

int fp_close(double a, double b) { return std::fabs(a - b) < 0.0001; }
int fp_valid_d(double value) { return std::isfinite(value) ? 1 : 0; }

std::uint32_t next_power_2(std::uint32_t n) {
    if (n < 2) return n;
    if (n > 0x80000000u) return 1;
    std::uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // extern "C"
