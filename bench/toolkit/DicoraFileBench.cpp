// Reads and writes the DICOM files given as arguments: full read, header read (up to the pixel
// data) and write, as files/s (items_per_second) and MB/s (bytes_per_second).
//   dicora_file_bench [--benchmark_...] FILE...
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

DkConfigRecord g_record;

DkConfigRecord* configuration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.LOG_FILE = "/dev/null";
    return &g_record;
}

struct Input {
    const std::vector<char>* bytes;
    bool given;
};

DK_STATUS readWhole(const char*, void* userInfo, int* size, void** block, int, int* last) {
    auto* input = static_cast<Input*>(userInfo);
    *size = input->given ? 0 : static_cast<int>(input->bytes->size());
    *block = input->given ? nullptr : const_cast<char*>(input->bytes->data());
    input->given = true;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS countBytes(const char*, void* userInfo, int size, void*, int, int) {
    *static_cast<size_t*>(userInfo) += static_cast<size_t>(size);
    return DK_NORMAL_COMPLETION;
}

std::vector<std::vector<char>> g_files;
int g_app = -1;

void Read(benchmark::State& state, uint32_t stopTag) {
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& file : g_files) {
            int id = -1;
            DK_Create_Empty_File(&id, "bench.dcm");
            Input input{&file, false};
            unsigned long offset = 0;
            DK_STATUS status = stopTag == 0xFFFFFFFFu ? DK_Open_File(g_app, id, &input, readWhole)
                                                      : DK_Open_File_Upto_Tag(g_app, id, &input, stopTag, &offset, readWhole);
            if (status != DK_NORMAL_COMPLETION) state.SkipWithError(DK_Error_Message(status));
            DK_Free_File(&id);
            bytes += stopTag == 0xFFFFFFFFu ? file.size() : offset;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void Write(benchmark::State& state) {
    std::vector<int> ids;
    for (const auto& file : g_files) {
        int id = -1;
        DK_Create_Empty_File(&id, "bench.dcm");
        Input input{&file, false};
        DK_Open_File(g_app, id, &input, readWhole);
        ids.push_back(id);
    }
    size_t bytes = 0;
    for (auto _ : state)
        for (int id : ids)
            if (DK_Write_File(id, 0, &bytes, countBytes) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    for (int& id : ids) DK_Free_File(&id);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        g_files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (g_files.empty()) {
        std::fprintf(stderr, "usage: dicora_file_bench [--benchmark_...] FILE...\n");
        return 2;
    }
    if (DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) return 2;
    DK_Register_Application(&g_app, "FILE_BENCH");
    benchmark::RegisterBenchmark("FullRead", [](benchmark::State& s) { Read(s, 0xFFFFFFFFu); });
    benchmark::RegisterBenchmark("HeaderRead", [](benchmark::State& s) { Read(s, 0x7FDFFFFFu); });
    benchmark::RegisterBenchmark("Write", Write);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DK_Library_Release();
    return 0;
}
