// Reads and writes the DICOM files given as arguments, from and to disk, as programs do:
//   FullRead/Blocks64K   the file read call fed 64 KiB blocks read from the open file
//   FullRead/OneBlock    the whole file read from disk, then fed as one block
//   HeaderRead/Blocks64K up to the pixel data
//   FullRead/dcmtk       dcmtk's loadFile + loadAllDataIntoMemory on the same files
//   FullRead/gdcm        GDCM's Reader on the same files (it reads every value into memory)
//   Write                each file written to a real file in a scratch folder
//   Write/dcmtk          dcmtk's saveFile of the same files (read into memory before), same folder
//   Write/gdcm           GDCM's Writer of the same files (read before), same folder
//   Encode, Encode/dcmtk, Encode/gdcm  the same writes into memory (a buffer kept from file to
//                        file), where the file system's share drops out
// as files/s (items_per_second) and MB/s (bytes_per_second), on the wall clock with the process's
// CPU time beside it; the closing lines give the ratios of the block-fed read to the one-block
// read, to dcmtk and to GDCM, and of our write to theirs, all measured in this run, from the
// medians of the repetitions (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// lets load from elsewhere weigh on every case alike).
//   dicora_file_bench [--benchmark_...] FILE...
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/oflog/oflog.h>

#include <gdcmReader.h>
#include <gdcmWriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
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
        // grown, never shrunk: no zero fill of the bytes a larger file needs again
        size_t want = length > 0 ? size_t(length) : 0;
        if (r->buffer.size() < want) r->buffer.resize(want);
        got = std::fread(r->buffer.data(), 1, want, r->file);
    } else {
        if (r->buffer.size() < size_t(kBlock)) r->buffer.resize(kBlock);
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

// Runs shorter than a tenth of a second are the library's sizing runs: not counted.
void Record(const std::string& name, double seconds, int64_t files) {
    if (files > 0 && seconds >= 0.1) g_secondsPerFile[name].push_back(seconds / double(files));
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

// Programs store new files: the targets of the last round go before each round (untimed), so no
// side pays for the file system flushing a file that is truncated and written again.
void RemoveTargets(benchmark::State& state, const char* prefix, size_t count) {
    state.PauseTiming();
    std::error_code ignored;
    for (size_t f = 0; f < count; ++f) std::filesystem::remove(g_scratch / (prefix + std::to_string(f) + ".dcm"), ignored);
    state.ResumeTiming();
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
    double seconds = 0;
    for (auto _ : state) {
        RemoveTargets(state, "out", ids.size());
        auto t0 = std::chrono::steady_clock::now();
        for (int id : ids)
            if (DK_Write_File(id, 0, &writer, writeFile) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(writer.bytes));
    Record("Write", seconds, static_cast<int64_t>(state.iterations() * ids.size()));
    for (int& id : ids) DK_Free_File(&id);
}

void WriteDcmtk(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const std::string& path : g_paths) {
        auto file = std::make_unique<DcmFileFormat>();
        OFCondition done = file->loadFile(path.c_str());
        if (done.good()) done = file->loadAllDataIntoMemory();
        if (done.bad()) state.SkipWithError(done.text());
        files.push_back(std::move(file));
    }
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        RemoveTargets(state, "dcmtk", files.size());
        auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("dcmtk" + std::to_string(f) + ".dcm")).string();
            OFCondition done = files[f]->saveFile(target.c_str());
            if (done.bad()) state.SkipWithError(done.text());
            bytes += size_t(g_sizes[f]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("Write/dcmtk", seconds, static_cast<int64_t>(state.iterations() * files.size()));
}

void WriteGdcm(benchmark::State& state) {
    std::vector<std::unique_ptr<gdcm::Reader>> files;
    for (const std::string& path : g_paths) {
        auto reader = std::make_unique<gdcm::Reader>();
        reader->SetFileName(path.c_str());
        if (!reader->Read()) state.SkipWithError("GDCM could not read a file");
        files.push_back(std::move(reader));
    }
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        RemoveTargets(state, "gdcm", files.size());
        auto t0 = std::chrono::steady_clock::now();
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("gdcm" + std::to_string(f) + ".dcm")).string();
            gdcm::Writer writer;
            writer.SetFileName(target.c_str());
            writer.SetFile(files[f]->GetFile());
            if (!writer.Write()) state.SkipWithError("GDCM could not write a file");
            bytes += size_t(g_sizes[f]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("Write/gdcm", seconds, static_cast<int64_t>(state.iterations() * files.size()));
}

// The writing side into memory: every block appended to a buffer kept from file to file.
DK_STATUS collectFile(const char*, void* userInfo, int size, void* block, int isFirst, int) {
    auto* out = static_cast<std::vector<unsigned char>*>(userInfo);
    if (isFirst) out->clear();
    if (size > 0) out->insert(out->end(), static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + size);
    return DK_NORMAL_COMPLETION;
}

void EncodeOurs(benchmark::State& state) {
    std::vector<int> ids;
    Reader reader;
    for (size_t f = 0; f < g_paths.size(); ++f) {
        int id = -1;
        DK_Create_Empty_File(&id, "memory.dcm");
        reader.path = g_paths[f].c_str();
        if (DK_Open_File(g_app, id, &reader, readFile) != DK_NORMAL_COMPLETION) state.SkipWithError("read failed");
        ids.push_back(id);
    }
    std::vector<unsigned char> out;
    out.reserve(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) * 2);
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int id : ids) {
            if (DK_Write_File(id, 0, &out, collectFile) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
            bytes += out.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("Encode", seconds, static_cast<int64_t>(state.iterations() * ids.size()));
    for (int& id : ids) DK_Free_File(&id);
}

// dcmtk's saveFile steps (meta group made anew, group lengths recalculated, sequences of
// undefined length) into a buffer stream.
void EncodeDcmtk(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const std::string& path : g_paths) {
        auto file = std::make_unique<DcmFileFormat>();
        OFCondition done = file->loadFile(path.c_str());
        if (done.good()) done = file->loadAllDataIntoMemory();
        if (done.bad()) state.SkipWithError(done.text());
        files.push_back(std::move(file));
    }
    std::vector<char> buffer(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) * 2 + 65536);
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (auto& file : files) {
            E_TransferSyntax xfer = file->getDataset()->getOriginalXfer();
            file->validateMetaInfo(xfer, EWM_createNewMeta);
            DcmOutputBufferStream stream(buffer.data(), offile_off_t(buffer.size()));
            file->transferInit();
            OFCondition done = file->write(stream, xfer, EET_UndefinedLength, nullptr, EGL_recalcGL, EPD_noChange);
            file->transferEnd();
            if (done.bad()) state.SkipWithError(done.text());
            void* written = nullptr;
            offile_off_t length = 0;
            stream.flushBuffer(written, length);
            bytes += size_t(length);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("Encode/dcmtk", seconds, static_cast<int64_t>(state.iterations() * files.size()));
}

// A stream over a fixed buffer, for GDCM's Writer.
struct FixedBuffer : std::streambuf {
    explicit FixedBuffer(std::vector<char>& b) { setp(b.data(), b.data() + b.size()); }
    size_t size() const { return size_t(pptr() - pbase()); }
};

void EncodeGdcm(benchmark::State& state) {
    std::vector<std::unique_ptr<gdcm::Reader>> files;
    for (const std::string& path : g_paths) {
        auto reader = std::make_unique<gdcm::Reader>();
        reader->SetFileName(path.c_str());
        if (!reader->Read()) state.SkipWithError("GDCM could not read a file");
        files.push_back(std::move(reader));
    }
    std::vector<char> buffer(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) * 2 + 65536);
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (auto& file : files) {
            FixedBuffer memory(buffer);
            std::ostream stream(&memory);
            gdcm::Writer writer;
            writer.SetStream(stream);
            writer.SetFile(file->GetFile());
            if (!writer.Write()) state.SkipWithError("GDCM could not write a file");
            bytes += memory.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    Record("Encode/gdcm", seconds, static_cast<int64_t>(state.iterations() * files.size()));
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
    if (have("FullRead/OneBlock") && have("FullRead/gdcm"))
        std::printf("ratio FullRead/OneBlock over FullRead/gdcm: %.2f\n",
                    speed("FullRead/OneBlock") / speed("FullRead/gdcm"));
    if (have("Write") && have("Write/dcmtk"))
        std::printf("ratio Write over Write/dcmtk: %.2f\n", speed("Write") / speed("Write/dcmtk"));
    if (have("Write") && have("Write/gdcm"))
        std::printf("ratio Write over Write/gdcm: %.2f\n", speed("Write") / speed("Write/gdcm"));
    if (have("Encode") && have("Encode/dcmtk"))
        std::printf("ratio Encode over Encode/dcmtk: %.2f\n", speed("Encode") / speed("Encode/dcmtk"));
    if (have("Encode") && have("Encode/gdcm"))
        std::printf("ratio Encode over Encode/gdcm: %.2f\n", speed("Encode") / speed("Encode/gdcm"));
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
    // wall clock for every side, with the CPU time of all the process's threads beside it
    auto timed = [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MeasureProcessCPUTime(); };
    timed(benchmark::RegisterBenchmark("FullRead/Blocks64K",
                                       [](benchmark::State& s) { Read(s, "FullRead/Blocks64K", 0xFFFFFFFFu, false); }));
    timed(benchmark::RegisterBenchmark("FullRead/OneBlock",
                                       [](benchmark::State& s) { Read(s, "FullRead/OneBlock", 0xFFFFFFFFu, true); }));
    timed(benchmark::RegisterBenchmark("FullRead/dcmtk", ReadDcmtk));
    timed(benchmark::RegisterBenchmark("FullRead/gdcm", ReadGdcm));
    timed(benchmark::RegisterBenchmark("HeaderRead/Blocks64K", [](benchmark::State& s) {
        Read(s, "HeaderRead/Blocks64K", 0x7FDFFFFFu, false);
    }));
    timed(benchmark::RegisterBenchmark("Write", Write));
    timed(benchmark::RegisterBenchmark("Write/dcmtk", WriteDcmtk));
    timed(benchmark::RegisterBenchmark("Write/gdcm", WriteGdcm));
    timed(benchmark::RegisterBenchmark("Encode", EncodeOurs));
    timed(benchmark::RegisterBenchmark("Encode/dcmtk", EncodeDcmtk));
    timed(benchmark::RegisterBenchmark("Encode/gdcm", EncodeGdcm));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    DK_Library_Release();
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    return 0;
}
