// Dictionary look-ups per second, and pool allocate/free against plain malloc/free.
#include "Config.h"
#include "Dictionary.h"
#include "GlobalState.h"
#include "Memory.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Each toolkit case starts the library ahead of its timed loop and releases it on return, so
// start-up stays out of the figures. The malloc case needs no library. Both buffer cases fill 64
// slots, then empty them, at the same three sizes, so their rates compare directly.
DkConfigRecord g_record;
DkConfigRecord* configuration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    g_record.LOG_FILE = "/dev/null";
    return &g_record;
}

// Declared first in a case, so destroyed last: the library outlives every call in the body.
struct Started {
    Started() { DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr); }
    ~Started() { DK_Library_Release(); }
};

void DictionaryLookUp(benchmark::State& state) {
    Started library;
    const uint32_t tags[] = {0x00100010, 0x0020000D, 0x7FE00010, 0x00280010, 0x60023000, 0x00080018, 0x00189079};
    size_t i = 0;
    for (auto _ : state) {
        int vr;
        uint16_t low, high;
        // The index wraps after seven tags, so the eighth look-up asks for 0x00100010 again.
        benchmark::DoNotOptimize(
            dicora::DKI_Get_Dictionary_Info(tags[i++ % 7], "", &vr, &low, &high, nullptr, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DictionaryLookUp);

void PoolBuffers(benchmark::State& state) {
    Started library;
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    std::vector<void*> held(64);
    for (auto _ : state) {
        for (void*& p : held) p = DKI_newBuffer(length);
        for (void* p : held) DKI_releaseBuffer(p);
    }
    // An item is one allocation with its release: 1000 iterations count as 64000.
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(PoolBuffers)->Arg(16)->Arg(256)->Arg(2048);

void MallocBuffers(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<void*> held(64);
    for (auto _ : state) {
        // calloc zeroes the block, so clearing is part of the measured cost.
        for (void*& p : held) p = std::calloc(1, length);
        for (void* p : held) std::free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(MallocBuffers)->Arg(16)->Arg(256)->Arg(2048);

} // namespace
