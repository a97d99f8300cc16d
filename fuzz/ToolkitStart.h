// The toolkit started once per harness on its compiled-in dictionary and services, with its log
// going nowhere: a fuzzer's run is millions of failed reads.
#pragma once

#include "Config.h"
#include "FuzzSupport.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvia::fuzz {

inline DkConfigRecord g_record;

// Settings a harness changes once the toolkit has started (set before main).
inline void (*g_tune)() = nullptr;

inline DkConfigRecord* QuietConfiguration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.version = DK_VERSION_TEXT;
    g_record.LOG_FILE = "/dev/null";
    // the message definitions that DICOMDIRs and commands are built and read by
    g_record.MSG_INFO_FILE = KORVIA_FUZZ_MSG_FILE;
    for (int& destination : g_record.logDestination) destination = DK_LOG_DEST_OFF;
    return &g_record;
}

// Starts the toolkit the first time it is called (then g_tune runs); the application ID that
// reads take.
inline int StartToolkit() {
    static int app = [] {
        if (DK_Library_Initialization(QuietConfiguration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION)
            std::abort();
        if (g_tune) g_tune();
        int id = -1;
        DK_Register_Application(&id, "FUZZ");
        return id;
    }();
    return app;
}

// Hands a buffer to a reader in one block, then an empty last block, as the file reader does.
struct WholeInput {
    const uint8_t* data;
    size_t size;
    bool given = false;
};

inline DK_STATUS GiveWhole(const char*, void* userInfo, int* size, void** block, int, int* last) {
    auto* input = static_cast<WholeInput*>(userInfo);
    *size = input->given ? 0 : static_cast<int>(input->size);
    *block = const_cast<uint8_t*>(input->data);
    *last = input->given ? 1 : 0;
    input->given = true;
    return DK_NORMAL_COMPLETION;
}

inline DK_STATUS Discard(const char*, void*, int, void*, int, int) { return DK_NORMAL_COMPLETION; }

// Output functions that append what a writer gives to the Bytes behind `userInfo` (seeds).
inline DK_STATUS CollectFile(const char*, void* userInfo, int size, void* block, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(userInfo);
    out->insert(out->end(), static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    return DK_NORMAL_COMPLETION;
}

inline DK_STATUS CollectStream(int, void* userInfo, int size, void* block, int first, int last) {
    return CollectFile(nullptr, userInfo, size, block, first, last);
}

}  // namespace korvia::fuzz

// The toolkit's harnesses start it before their first input, and write their seeds when asked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvia::fuzz::StartToolkit();
    korvia::fuzz::WriteSeedsWhenAsked();
    return 0;
}
