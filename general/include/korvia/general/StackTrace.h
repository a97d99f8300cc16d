/* libgeneral: the calling thread's return addresses, and module, symbol and source line of an
 * address (from the program's own debug information). Symbol queries are not thread-safe. */
#ifndef KORVIA_GENERAL_STACKTRACE_H
#define KORVIA_GENERAL_STACKTRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OsmirFrame {
    uintptr_t address;
    char* module;
    char* symbol;
    uintptr_t displacement;
} OsmirFrame;

/* Stored and returned; while set, captures keep the library's own frames. */
uintptr_t OsmirsetFramePointer(uintptr_t frame);
int OsmirgetStackTrace(uintptr_t* addresses, int maximum);
int OsmirgetAddrSym(uintptr_t address, char** module, char** symbol, uintptr_t* displacement);
void OsmirfreeAddrSym(char** module, char** symbol);
int OsmirgetStackTraceWithSyms(OsmirFrame* frames, int maximum);
void OsmirfreeStackTraceWithSyms(OsmirFrame* frames, int count);
int OsmircheckDbgHelpDll(void);

#ifdef __cplusplus
}
#endif

#endif
