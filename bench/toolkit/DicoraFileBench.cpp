// Reads and writes the DICOM files given as arguments, from and to disk, as programs do:
//   FullRead/Blocks64K   the file read call fed 64 KiB blocks read from the open file
//   FullRead/OneBlock    the whole file read from disk, then fed as one block
//   HeaderRead/Blocks64K up to the pixel data
//   FullRead/dcmtk       dcmtk's loadFile + loadAllDataIntoMemory on the same files
//   FullRead/gdcm        GDCM's Reader on the same files (it reads every value into memory)
//   Write                each file written to a real file in a scratch folder
// as files/s (items_per_second) and MB/s (bytes_per_second); the closing lines give the ratios of
// the block-fed read to the one-block read, to dcmtk and to GDCM, all measured in this run, from the
// medians of the repetitions (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// lets load from elsewhere weigh on every case alike).
//   dicora_file_bench [--benchmark_...] FILE...
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <gdcmReader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

constexpr int kBlock = 64 * 1024;

// The reading side of a program: the file opened on the first call, then read block by block
// (or whole, in one block) into a buffer kept from file to file.
struct Reader {
    bool whole = false;
    const char* path = nullptr;  // read this one instead of the object's file name
    std::FILE* file = nullptr;
    std::vector<char> buffer;
};

DK_STATUS readFile(const char* fileName, void* userInfo, int* size, void** block, int isFirst, int* last) {
    auto* r = static_cast<Reader*>(userInfo);
    if (isFirst) {
        if (r->file) std::fclose(r->file);
        r->file = std::fopen(r->path ? r->path : fileName, "rb");
        if (!r->file) return DK_CALLBACK_CANNOT_COMPLY;
    }
    if (!r->file) return DK_CALLBACK_CANNOT_COMPLY;
    size_t got = 0;
    if (r->whole) {
        std::fseek(r->file, 0, SEEK_END);
        long length = std::ftell(r->file);
        std::fseek(r->file, 0, SEEK_SET);
        r->buffer.resize(length > 0 ? size_t(length) : 0);
        got = std::fread(r->buffer.data(), 1, r->buffer.size(), r->file);
    } else {
        r->buffer.resize(kBlock);
        got = std::fread(r->buffer.data(), 1, kBlock, r->file);
    }
    *size = static_cast<int>(got);
    *block = r->buffer.data();
    *last = r->whole || got < size_t(kBlock) || std::feof(r->file) ? 1 : 0;
    if (*last) {
        std::fclose(r->file);
        r->file = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

// The writing side: the file created on the first block and closed after the last.
struct Writer {
    std::FILE* file = nullptr;
    size_t bytes = 0;
};

DK_STATUS writeFile(const char* fileName, void* userInfo, int size, void* block, int isFirst, int isLast) {
    auto* w = static_cast<Writer*>(userInfo);
    if (isFirst) {
        if (w->file) std::fclose(w->file);
        w->file = std::fopen(fileName, "wb");
    }
    if (!w->file) return DK_CALLBACK_CANNOT_COMPLY;
    if (size > 0 && std::fwrite(block, 1, size_t(size), w->file) != size_t(size)) return DK_CALLBACK_CANNOT_COMPLY;
    w->bytes += size_t(size > 0 ? size : 0);
    if (isLast) {
        std::fclose(w->file);
        w->file = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

std::vector<std::string> g_paths;
std::vector<uintmax_t> g_sizes;
std::filesystem::path g_scratch;
int g_app = -1;
std::map<std::string, std::vector<double>> g_secondsPerFile;  // by case, one a repetition, for the ratios

void Record(const std::string& name, double seconds, int64_t files) {
    if (files > 0) g_secondsPerFile[name].push_back(seconds / double(files));
}

// The median of a case's repetitions: one slow round (load from elsewhere) does not move the ratio.
double MedianSeconds(const std::string& name) {
    std::vector<double> v = g_secondsPerFile[name];
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Read(benchmark::State& state, const std::string& name, uint32_t stopTag, bool whole) {
    size_t bytes = 0;
    Reader reader;
    reader.whole = whole;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < g_paths.size(); ++f) {
            int id = -1;
            DK_Create_Empty_File(&id, g_paths[f].c_str());
            unsigned long offset = 0;
            DK_STATUS status = stopTag == 0xFFFFFFFFu
                                   ? DK_Open_File(g_app, id, &reader, readFile)
                                   : DK_Open_File_Upto_Tag(g_app, id, &reader, stopTag, &offset, readFile);
            if (status != DK_NORMAL_COMPLETION) state.SkipWithError(DK_Error_Message(status));
            DK_Free_File(&id);
            bytes += stopTag == 0xFFFFFFFFu ? size_t(g_sizes[f]) : offset;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (reader.file) std::fclose(reader.file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record(name, seconds, static_cast<int64_t>(state.iterations() * g_paths.size()));
}

void ReadDcmtk(benchmark::State& state) {
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < g_paths.size(); ++f) {
            DcmFileFormat file;
            OFCondition done = file.loadFile(g_paths[f].c_str());
            if (done.good()) done = file.loadAllDataIntoMemory();
            if (done.bad()) state.SkipWithError(done.text());
            bytes += size_t(g_sizes[f]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("FullRead/dcmtk", seconds, static_cast<int64_t>(state.iterations() * g_paths.size()));
}

void ReadGdcm(benchmark::State& state) {
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < g_paths.size(); ++f) {
            gdcm::Reader reader;
            reader.SetFileName(g_paths[f].c_str());
            if (!reader.Read()) state.SkipWithError("GDCM could not read a file");
            bytes += size_t(g_sizes[f]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("FullRead/gdcm", seconds, static_cast<int64_t>(state.iterations() * g_paths.size()));
}

void Write(benchmark::State& state) {
    std::vector<int> ids;
    Reader reader;
    for (size_t f = 0; f < g_paths.size(); ++f) {
        int id = -1;
        std::string target = (g_scratch / ("out" + std::to_string(f) + ".dcm")).string();
        DK_Create_Empty_File(&id, target.c_str());
        reader.path = g_paths[f].c_str();
        if (DK_Open_File(g_app, id, &reader, readFile) != DK_NORMAL_COMPLETION) state.SkipWithError("read failed");
        ids.push_back(id);
    }
    Writer writer;
    for (auto _ : state)
        for (int id : ids)
            if (DK_Write_File(id, 0, &writer, writeFile) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(writer.bytes));
    for (int& id : ids) DK_Free_File(&id);
}

void PrintRatios() {
    auto have = [](const char* name) { return g_secondsPerFile.count(name) != 0; };
    auto speed = [](const char* name) { return 1.0 / MedianSeconds(name); };
    if (have("FullRead/Blocks64K") && have("FullRead/OneBlock"))
        std::printf("ratio FullRead/Blocks64K over FullRead/OneBlock: %.2f\n",
                    speed("FullRead/Blocks64K") / speed("FullRead/OneBlock"));
    if (have("FullRead/Blocks64K") && have("FullRead/dcmtk"))
        std::printf("ratio FullRead/Blocks64K over FullRead/dcmtk: %.2f\n",
                    speed("FullRead/Blocks64K") / speed("FullRead/dcmtk"));
    if (have("FullRead/Blocks64K") && have("FullRead/gdcm"))
        std::printf("ratio FullRead/Blocks64K over FullRead/gdcm: %.2f\n",
                    speed("FullRead/Blocks64K") / speed("FullRead/gdcm"));
    if (have("FullRead/OneBlock") && have("FullRead/dcmtk"))
        std::printf("ratio FullRead/OneBlock over FullRead/dcmtk: %.2f\n",
                    speed("FullRead/OneBlock") / speed("FullRead/dcmtk"));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(argv[i], error);
        if (error) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        g_paths.emplace_back(argv[i]);
        g_sizes.push_back(size);
    }
    if (g_paths.empty()) {
        std::fprintf(stderr, "usage: dicora_file_bench [--benchmark_...] FILE...\n");
        return 2;
    }
    char scratch[] = "/tmp/dicora_file_bench.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 2;
    }
    g_scratch = scratch;
    if (DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) return 2;
    DK_Register_Application(&g_app, "FILE_BENCH");
    benchmark::RegisterBenchmark("FullRead/Blocks64K",
                                 [](benchmark::State& s) { Read(s, "FullRead/Blocks64K", 0xFFFFFFFFu, false); });
    benchmark::RegisterBenchmark("FullRead/OneBlock",
                                 [](benchmark::State& s) { Read(s, "FullRead/OneBlock", 0xFFFFFFFFu, true); });
    benchmark::RegisterBenchmark("FullRead/dcmtk", ReadDcmtk);
    benchmark::RegisterBenchmark("FullRead/gdcm", ReadGdcm);
    benchmark::RegisterBenchmark("HeaderRead/Blocks64K",
                                 [](benchmark::State& s) { Read(s, "HeaderRead/Blocks64K", 0x7FDFFFFFu, false); });
    benchmark::RegisterBenchmark("Write", Write);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    DK_Library_Release();
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    return 0;
}
