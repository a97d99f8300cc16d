// Status texts, system error texts and the library's debug output.
#include "korvia/general/Conventions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Turns status numbers and system error codes into text, and writes debug messages to standard
// error. The status functions index fixed tables after a range check, so the order of each table
// defines the meaning of its numbers. Debug calls build the whole message in a stack buffer
// through vcompose, then hand it to writeAll if standard error is open.
const char* const kArrayLstNames[] = {"ARRAYLST_OK",          "ARRAYLST_BAD_MALLOC",  "ARRAYLST_EMPTY",
                                      "ARRAYLST_INVALID_ARGS", "ARRAYLST_NO_SUCH_KEY", "ARRAYLST_NO_SUCH_LST",
                                      "ARRAYLST_NO_SUCH_OBJ"};
// The upper bound in CBufStatStr is a literal 4, so a name added here needs that bound raised too.
const char* const kCBufNames[] = {"CBUF_OK", "CBUF_BAD_HANDLE", "CBUF_BAD_MALLOC", "CBUF_BAD_QUANTUM",
                                  "CBUF_BAD_SIZE"};
const char* const kGlobTexts[] = {"valid",
                                  "dangling escape at end of pattern",
                                  "[..] construct is empty",
                                  "[..] construct is missing closing bracket",
                                  "missing operand for range operator",
                                  "operands for range operator are out of order"};

// One buffer per thread: text from GetErrorText lasts until the same thread calls it again.
thread_local char errorText[128];

// Standard error is looked up once; a process without one sends debug text nowhere.
enum class StdErr { Unknown, Present, Absent };
StdErr stdErrState = StdErr::Unknown;

// F_GETFD fails on a closed descriptor, which makes it a test without side effects. The answer is
// kept, so opening or closing standard error later goes unnoticed.
bool haveStdErr() {
    if (stdErrState == StdErr::Unknown)
        stdErrState = ::fcntl(STDERR_FILENO, F_GETFD) == -1 ? StdErr::Absent : StdErr::Present;
    return stdErrState == StdErr::Present;
}

// Continues after partial writes and interrupted calls; on other errors the rest of the text is
// dropped silently.
void writeAll(const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Returns the number of characters actually in the buffer. snprintf reports the length it wanted,
// so a 7-character lead plus 2000 more in a 1024-byte buffer is cut back to 1023.
int vcompose(char* out, std::size_t size, const char* lead, const char* prefix, const char* format,
             va_list args) {
    int used = std::snprintf(out, size, "%s%s: ", lead, prefix ? prefix : "");
    if (used < 0) used = 0;
    // Without this return, size - used could wrap round to a huge unsigned value.
    if (static_cast<std::size_t>(used) >= size) return static_cast<int>(size - 1);
    int more = std::vsnprintf(out + used, size - used, format ? format : "", args);
    if (more < 0) more = 0;
    std::size_t total = used + static_cast<std::size_t>(more);
    return static_cast<int>(total >= size ? size - 1 : total);
}

int storedValue;

}  // namespace

extern "C" {

const char* ArrayLstStatStr(int status) {
    if (status < 0 || status > 6) return "arraylstStat unknown enum value";
    return kArrayLstNames[status];
}

const char* CBufStatStr(int status) {
    if (status < 0 || status > 4) return "Bad cbufStat value";
    return kCBufNames[status];
}

const char* GlobError(int status) {
    if (status < 0 || status > 5) return "<unknown status>";
    return kGlobTexts[status];
}

const char* GetErrorText(unsigned code) {
    // Codes that do not fit a positive int skip the lookup. They and unknown codes come out as a
    // signed number.
    const char* text = code <= 0x7fffffffu ? ::strerrordesc_np(static_cast<int>(code)) : nullptr;
    if (text)
        std::snprintf(errorText, sizeof errorText, "%s", text);
    else
        std::snprintf(errorText, sizeof errorText, "%d", static_cast<int>(code));
    return errorText;
}

void osmir_debug(const char* prefix, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int length = vcompose(buffer, sizeof buffer, "", prefix, format, args);
    va_end(args);
    if (haveStdErr()) writeAll(buffer, static_cast<std::size_t>(length));
}

void osmir_debug_log(const char* prefix, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // One byte is held back for the newline: length is at most 1022, so the newline lands at index
    // 1022 at the latest. It may replace the terminator, as the write goes by length.
    int length = vcompose(buffer, sizeof buffer - 1, "Log: ", prefix, format, args);
    va_end(args);
    buffer[length++] = '\n';
    if (haveStdErr()) writeAll(buffer, static_cast<std::size_t>(length));
}

// Passes the file name as the message prefix and returns normally, so execution continues after a
// failed assertion.
void osmir_assert(const char* expression, const char* file, int line) {
    osmir_debug(file, "Osmir assertion failed: (%s) at line %d\n", expression ? expression : "", line);
}

int VeryStupidFunction(int value) {
    storedValue = value;
    return storedValue;
}

}  // extern "C"
