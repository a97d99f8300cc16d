/* libgeneral: clocks and stopwatches, shared performance counters, processor identification.
 * Process-wide caches are filled on first use without a lock. */
#ifndef KORVIA_GENERAL_TIMING_H
#define KORVIA_GENERAL_TIMING_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

void ChronoInit(uint64_t* counter);
uint64_t ChronoTicks(uint64_t* counter, int reset);
double ChronoTime(uint64_t* counter, int reset);
uint64_t ChronoNow(void);
double ChronoSecs(uint64_t ticks);
/* year, month, day of week, day, hour, minute, second, microseconds (milliseconds x 1000) */
uint32_t* ChronoLocalTime(uint32_t* out);
/* mode 0 sets the baseline; 1 and 3 user time, 2 and 4 system time, 5 both, in ms since it. */
unsigned long CpuTime(const char* label, uint32_t mode);
double elapsed_time(const char* label);
long elapsed(const char* label);
void time_stamp(const char* label);
int eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Counter descriptions for PerfInit. */
typedef struct PerfCounterDef {
    uint32_t identifier;
    uint32_t word1;
    uint32_t word2;
    uint32_t notKept; /* non-zero: not kept in the block */
    uint32_t word4;
    uint32_t initial;
} PerfCounterDef;

typedef struct PerfObjectDef {
    uint32_t word0;
    uint32_t word1;
    uint32_t word2;
    const PerfCounterDef* counters;
    uint32_t count;
    uint32_t word5;
    uint32_t word6;
} PerfObjectDef;

/* Creates the shared block (named for the current data root, owner and group only): 0, or 3. */
int PerfInit(const char* name, const PerfObjectDef* objects, int objectCount);
void PerfShutdown(void);
int PerfSetValue(uint32_t identifier, uint32_t value);
int PerfApplyDelta(uint32_t identifier, int32_t delta);

uint32_t IAcpuid_supported(void);
/* eax and ecx go in; all four come out. */
void IAcpuid32(uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
int IAcpuid_vendorid(char* vendor13);
const char* IAcpuid_model_name(void);
int IAcpuid_model(uint32_t* type, uint32_t* family, uint32_t* model, uint32_t* stepping, uint32_t* features);
const char* IAcpuid_get_brand_string(void);
uint32_t IAcpuid_frequency(uint32_t milliseconds);
int IAMMX_supported(void);
int IAXMMX_supported(void);
int IASSE2_supported(void);
int IASIMD_fp_OS_supported(void);
int IAHT_supported(void);
uint32_t IALogicalProcPerPhysicalProc(void);
uint32_t IACorePerPhysicalProc(void);
uint32_t IAGetAPIC_ID(void);
int IACPUCount(uint32_t* logical, uint32_t* cores, uint32_t* packages);
const char* IAGet3LevelSubIDStr(void);

long Osmirsysconf(int name);
const char* Osmirgetdomainname(void);

#ifdef __cplusplus
}
#endif

#endif
