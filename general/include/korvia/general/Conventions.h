/* libgeneral: handle convention, status texts and diagnostics.
 * Every family hands out opaque handles to records the library owns; a NULL, foreign or destroyed
 * handle is refused with the family's bad-handle status. Handles are not safe for concurrent use:
 * callers serialise their calls on one handle. Plain C interface. */
#ifndef KORVIA_GENERAL_CONVENTIONS_H
#define KORVIA_GENERAL_CONVENTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Family tags: the first 32-bit word of each record (the List tag is the header's last word). */
enum {
    GEN_TAG_ARRAYLST = 0x0004676Cu,
    GEN_TAG_LIST = 0x4C697374u,
    GEN_TAG_PQ = 0x50517565u,
    GEN_TAG_QUE = 0x51756531u,
    GEN_TAG_STACK = 0x53746131u,
    GEN_TAG_BUFPOOL = 0x00048FB2u,
    GEN_TAG_CBUF = 0x000499B6u,
    GEN_TAG_VSTR = 0x0005DAB2u,
    GEN_TAG_CACHE = 0x43616331u,
    GEN_TAG_MAP = 0x4D415020u,
    GEN_TAG_ACTION = 0x41637441u,
    GEN_TAG_KEYCALL = 0x4B657930u,
    GEN_TAG_SHMQUEUE = 0x53484D51u,
    GEN_TAG_SPLINE1 = 0x53706C31u,
    GEN_TAG_SPLINE_PACKET = 0x5331706Bu,
    GEN_TAG_PERF_BLOCK = 0x5368766Du
};

typedef enum arraylstStat {
    ARRAYLST_OK = 0,
    ARRAYLST_BAD_MALLOC = 1,
    ARRAYLST_EMPTY = 2,
    ARRAYLST_INVALID_ARGS = 3,
    ARRAYLST_NO_SUCH_KEY = 4,
    ARRAYLST_NO_SUCH_LST = 5,
    ARRAYLST_NO_SUCH_OBJ = 6
} arraylstStat;

typedef enum cbufStat {
    CBUF_OK = 0,
    CBUF_BAD_HANDLE = 1,
    CBUF_BAD_MALLOC = 2,
    CBUF_BAD_QUANTUM = 3,
    CBUF_BAD_SIZE = 4
} cbufStat;

const char* ArrayLstStatStr(int status);
const char* CBufStatStr(int status);
const char* GlobError(int status);

/* Text of a system error number (errno value), or the number as a signed decimal when the system
 * has none. The text lives in one buffer per thread that the next call overwrites. */
const char* GetErrorText(unsigned code);

/* "prefix: message" to standard error, cut to 1023 characters. */
void osmir_debug(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* "Log: prefix: message\n" to standard error, cut to 1023 characters. */
void osmir_debug_log(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Reports a failed assertion through osmir_debug and returns: it never stops the process. */
void osmir_assert(const char* expression, const char* file, int line);

int VeryStupidFunction(int value);

#ifdef __cplusplus
}
#endif

#endif
