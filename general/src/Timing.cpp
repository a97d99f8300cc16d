// Clocks, stopwatches, CPU time and the shared counter block.
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include "SharedObjects.h"
#include "korvia/general/Timing.h"

namespace {

constexpr double kSecondsPerTick = 1e-9;  // the monotonic clock counts nanoseconds

// Shared by elapsed_time and elapsed: a call to either one restarts the interval for both.
std::uint64_t ownMark;
// Set by mode 0 of CpuTime. While they are zero, the other modes measure from the start of the
// process.
std::uint64_t cpuUser, cpuSystem;  // baseline, 100 ns units

// Layout inside the shared block: three 32-bit words, 12 bytes. The size field is the step to the
// next entry.
struct PerfEntry {
    std::uint32_t identifier;
    std::uint32_t size;
    std::uint32_t value;
};

std::unique_ptr<korvia::general::Segment> perfBlock;

std::uint32_t* perfWords() { return perfBlock ? static_cast<std::uint32_t*>(perfBlock->data()) : nullptr; }

// The block starts with the tag and the entry count, so entries begin at byte 8. The walk ends at
// the count or the end of the segment, whichever comes first. An entry size below 12 also ends it,
// since a size of 0 would keep the loop on the same entry.
PerfEntry* perfFind(std::uint32_t identifier) {
    std::uint32_t* words = perfWords();
    if (!words || words[0] != GEN_TAG_PERF_BLOCK) return nullptr;
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    std::size_t offset = 8, limit = perfBlock->size();
    for (std::uint32_t i = 0; i < words[1] && offset + sizeof(PerfEntry) <= limit; ++i) {
        auto* e = reinterpret_cast<PerfEntry*>(bytes + offset);
        if (e->identifier == identifier) return e;
        if (e->size < sizeof(PerfEntry)) return nullptr;
        offset += e->size;
    }
    return nullptr;
}

// 1.5 s arrives as 1 s and 500000 us, giving 10000000 + 5000000 = 15000000 units.
std::uint64_t hundredNs(const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000ull + static_cast<std::uint64_t>(t.tv_usec) * 10ull;
}

}  // namespace

extern "C" {

// Nanoseconds of the monotonic clock, which setting the wall clock does not move. Only differences
// between two readings are meaningful.
std::uint64_t ChronoNow(void) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

void ChronoInit(std::uint64_t* counter) {
    if (counter) *counter = ChronoNow();
}

std::uint64_t ChronoTicks(std::uint64_t* counter, int reset) {
    if (!counter) return 0;
    std::uint64_t now = ChronoNow();
    std::uint64_t ticks = now - *counter;
    // The mark takes the same reading the result was computed from, so consecutive laps add up
    // without a gap.
    if (reset) *counter = now;
    return ticks;
}

double ChronoTime(std::uint64_t* counter, int reset) { return ChronoSecs(ChronoTicks(counter, reset)); }

double ChronoSecs(std::uint64_t ticks) { return static_cast<double>(ticks) * kSecondsPerTick; }

// Needs room for eight words: year, month from 1, weekday with Sunday as 0, day, hour, minute,
// second and microseconds.
std::uint32_t* ChronoLocalTime(std::uint32_t* out) {
    if (!out) return out;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    out[0] = static_cast<std::uint32_t>(local.tm_year + 1900);
    out[1] = static_cast<std::uint32_t>(local.tm_mon + 1);
    out[2] = static_cast<std::uint32_t>(local.tm_wday);
    out[3] = static_cast<std::uint32_t>(local.tm_mday);
    out[4] = static_cast<std::uint32_t>(local.tm_hour);
    out[5] = static_cast<std::uint32_t>(local.tm_min);
    out[6] = static_cast<std::uint32_t>(local.tm_sec);
    // Microseconds in whole milliseconds: 123456789 ns gives 123, stored as 123000.
    out[7] = static_cast<std::uint32_t>(now.tv_nsec / 1000000) * 1000u;
    return out;
}

// Mode 0 sets the baseline; 1 and 3 measure user time, 2 and 4 system time, 5 their sum. Another
// mode returns 0 and prints nothing. The result is in milliseconds: a span of 15000000 units
// prints as 1.500 secs and returns 1500.
unsigned long CpuTime(const char* label, std::uint32_t mode) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::uint64_t user = hundredNs(usage.ru_utime), system = hundredNs(usage.ru_stime);
    std::uint64_t span = 0;
    switch (mode) {
        case 0:
            cpuUser = user;
            cpuSystem = system;
            return 0;
        case 1:
        case 3: span = user - cpuUser; break;
        case 2:
        case 4: span = system - cpuSystem; break;
        case 5: span = (user - cpuUser) + (system - cpuSystem); break;
        default: return 0;
    }
    if (label) std::fprintf(stderr, "%s: %.3f secs\n", label, static_cast<double>(span) / 1e7);
    return static_cast<unsigned long>(span / 10000);
}

double elapsed_time(const char* label) {
    double seconds = ChronoTime(&ownMark, 1);
    if (label) std::fprintf(stderr, "%s: %.3f secs\n", label, seconds);
    return seconds;
}

// The cast drops the fraction: 1.2345 s returns 1234.
long elapsed(const char* label) { return static_cast<long>(elapsed_time(label) * 1000); }

// Prints the raw clock reading and leaves the elapsed_time mark alone.
void time_stamp(const char* label) {
    if (label) std::fprintf(stderr, "%s: @ %.3f\n", label, ChronoSecs(ChronoNow()));
}

int eprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

// Returns 3 for bad arguments, for a block that already exists and for a failed creation.
// PerfShutdown must run before a second PerfInit can succeed.
int PerfInit(const char* name, const PerfObjectDef* objects, int objectCount) {
    if (!name || perfBlock || objectCount < 0 || (objectCount > 0 && !objects)) return 3;
    std::uint32_t kept = 0;
    for (int o = 0; o < objectCount; ++o)
        for (std::uint32_t c = 0; c < objects[o].count; ++c)
            if (!objects[o].counters[c].notKept) ++kept;
    // Two header words plus 12 bytes for each kept counter: 2 counters need 32 bytes. The filling
    // loop must skip the same counters as the count above, or it would write past this size.
    std::size_t size = 8 + 12 * std::size_t{kept};
    perfBlock = korvia::general::Segment::Create(name, size, [&](void* data) {
        auto* words = static_cast<std::uint32_t*>(data);
        auto* entry = reinterpret_cast<PerfEntry*>(words + 2);
        std::uint32_t written = 0;
        for (int o = 0; o < objectCount; ++o)
            for (std::uint32_t c = 0; c < objects[o].count; ++c) {
                const PerfCounterDef& d = objects[o].counters[c];
                if (d.notKept) continue;
                entry[written++] = {d.identifier, 12, d.initial};
            }
        words[1] = written;
        // The tag goes in last, with release order, so a reader that acquires it also sees the
        // count and the entries.
        std::atomic_ref<std::uint32_t>(words[0]).store(GEN_TAG_PERF_BLOCK, std::memory_order_release);
    });
    return perfBlock ? 0 : 3;
}

void PerfShutdown(void) {
    // Clearing the tag before letting go tells others who still have the block mapped that it is
    // no longer valid.
    if (std::uint32_t* words = perfWords()) std::atomic_ref<std::uint32_t>(words[0]).store(0);
    perfBlock.reset();
}

// An identifier that is not in the block, or a call without a block, is ignored and still returns
// 0.
int PerfSetValue(std::uint32_t identifier, std::uint32_t value) {
    if (PerfEntry* e = perfFind(identifier)) e->value = value;
    return 0;
}

int PerfApplyDelta(std::uint32_t identifier, std::int32_t delta) {
    // The unsigned addition wraps, so negative deltas work: 5 with delta -2 gives 3, while 1 with
    // delta -2 gives 4294967295.
    if (PerfEntry* e = perfFind(identifier)) e->value += static_cast<std::uint32_t>(delta);
    return 0;
}

}  // extern "C"
