// Reads and writes the DICOM files given as arguments, from and to disk, as programs do:
//   FullRead/Blocks64K   the file read call fed 64 KiB reads of the open file, each made into the
//                        place the toolkit offers for the bytes when it offers one (the first read,
//                        a value's rest)
//   FullRead/Blocks64K/own  the same reads, each into the reader's own block, which is then copied
//   FullRead/OneBlock    the whole file read from disk, then fed as one block
//   HeaderRead/Blocks64K up to the pixel data
//   HeaderRead/Blocks16K the same fed 16 KiB blocks, as the object layer asks for a header
//   HeaderRead/dcmtk     dcmtk's loadFileUntilTag stopping at the pixel data, on the same files
//   HeaderRead/floor     each file opened, read once for the bytes HeaderRead/Blocks64K takes of it
//                        (counted in an untimed read before) and closed, nothing more: what any
//                        header read of those bytes pays
//   HeaderRead/memory    the header read with each file's first 64 KiB already in memory (read
//                        before, untimed): the toolkit's own share of a header read, without the file
//   FullRead/dcmtk       dcmtk's loadFile + loadAllDataIntoMemory on the same files
//   FullRead/gdcm        GDCM's Reader on the same files (it reads every value into memory)
//   FullRead/floor       each file read whole into memory and nothing more: what any reader pays
//   FullRead/bare-64K    each file's bytes read as the read call is fed them (the same 64 KiB reads of
//                        the open file) and nothing more: the bare read of those bytes
//   FullRead/bare-64K-kept  the same reads, each into the next place of one buffer the size of the
//                        file: where a reader that keeps the values must put the bytes
//   FullRead/floor-fed   the same and one copy more: what a reader pays that is fed the program's
//                        blocks (our read call), which it must copy before the next one comes
//   Write                each file written to a real file in a scratch folder, by a writer shaped as
//                        the object layer's: the blocks before the pixel data gathered and written
//                        with it in one writev
//   Write/stdio          the same through a writer that hands every block to fwrite
//   Write/dcmtk          dcmtk's saveFile of the same files (read into memory before), same folder
//   Write/gdcm           GDCM's Writer of the same files (read before), same folder
//   Write/floor          each file's bytes (encoded before) created, written in one call and closed,
//                        same folder: what any writer pays
//   Encode, Encode/dcmtk, Encode/gdcm  the same writes into memory (a buffer kept from file to
//                        file), where the file system's share drops out
//   write rounds         (printed last) Write, Write/dcmtk and Write/floor in turn within each round,
//                        the order turned from round to round, so that the page cache's write
//                        throttling, which comes at random, falls on each alike: the ratios over all
//                        rounds and over the unthrottled ones (no side over 1.5 times its fastest)
// as files/s (items_per_second) and MB/s (bytes_per_second), on the wall clock with the process's
// CPU time beside it; the closing lines give the ratios (wall and CPU) of the block-fed read to
// the one-block read, to dcmtk and to GDCM, and of our writes to theirs, and the bound the floors
// set on any reader's or writer's ratio to the peers, all measured in this run, from the medians
// of the repetitions (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// lets load from elsewhere weigh on every case alike).
//   dicora_file_bench [--benchmark_...] FILE...   (make_ct_series.py writes a CT series to give it)
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/oflog/oflog.h>

#include <gdcmReader.h>
#include <gdcmWriter.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The floors' buffers start on a cache line: the kernel copies a read into a line-aligned place
// faster (some 10% for 64 KiB), and a floor is what the bare reads cost at their best.
struct LineBuffer {
    explicit LineBuffer(size_t size) : storage(size + 63) {}
    char* data() { return storage.data() + (-reinterpret_cast<uintptr_t>(storage.data()) & 63); }
    size_t size() const { return storage.size() - 63; }
    std::vector<char> storage;
};

// The reading side of a program: the file opened on the first call, then read block by block
// (or whole, in one block) into a buffer kept from file to file.
struct Reader {
    bool whole = false;
    size_t block = kBlock;  // what each read asks for
    const char* path = nullptr;  // read this one instead of the object's file name
    bool intoPlace = true;       // reads straight into the place the toolkit offers
    std::FILE* file = nullptr;
    std::vector<char> buffer;
    size_t taken = 0;  // bytes read so far
};

DK_STATUS readFile(const char* fileName, void* userInfo, int* size, void** block, int isFirst, int* last) {
    auto* r = static_cast<Reader*>(userInfo);
    if (isFirst) {
        if (r->file) std::fclose(r->file);
        r->file = std::fopen(r->path ? r->path : fileName, "rb");
        if (!r->file) return DK_CALLBACK_CANNOT_COMPLY;
    }
    if (!r->file) return DK_CALLBACK_CANNOT_COMPLY;
    size_t got = 0, asked = r->block;
    if (r->whole) {
        std::fseek(r->file, 0, SEEK_END);
        long length = std::ftell(r->file);
        std::fseek(r->file, 0, SEEK_SET);
        // grown, never shrunk: no zero fill of the bytes a larger file needs again
        asked = length > 0 ? size_t(length) : 0;
        if (r->buffer.size() < asked) r->buffer.resize(asked);
        got = std::fread(r->buffer.data(), 1, asked, r->file);
        *block = r->buffer.data();
    } else if (r->intoPlace && *block && *size > 0) {
        // the same read, into the place the toolkit offers for the bytes
        asked = std::min(r->block, size_t(*size));
        got = std::fread(*block, 1, asked, r->file);
    } else {
        if (r->buffer.size() < r->block) r->buffer.resize(r->block);
        got = std::fread(r->buffer.data(), 1, r->block, r->file);
        *block = r->buffer.data();
    }
    *size = static_cast<int>(got);
    r->taken += got;
    *last = r->whole || got < asked || std::feof(r->file) ? 1 : 0;
    if (*last) {
        std::fclose(r->file);
        r->file = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

// The writing side: the file created on the first block and closed after the last. As the object
// layer's writer does, blocks shorter than 64 KiB wait and go out with the next one in a single
// writev (a file's head with its pixel data); `stdio` writes every block through the C library's
// buffered stream instead.
struct Writer {
    bool stdio = false;
    std::FILE* file = nullptr;
    int fd = -1;
    std::vector<unsigned char> held;
    size_t bytes = 0;
};

bool writeAll(int fd, const std::vector<unsigned char>& held, const unsigned char* block, size_t size) {
    size_t done = 0, total = held.size() + size;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < held.size()) parts[count++] = {const_cast<unsigned char*>(held.data()) + done, held.size() - done};
        size_t inBlock = done > held.size() ? done - held.size() : 0;
        if (inBlock < size) parts[count++] = {const_cast<unsigned char*>(block) + inBlock, size - inBlock};
        ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

DK_STATUS writeFile(const char* fileName, void* userInfo, int size, void* block, int isFirst, int isLast) {
    auto* w = static_cast<Writer*>(userInfo);
    size_t length = size > 0 ? size_t(size) : 0;
    w->bytes += length;
    if (w->stdio) {
        if (isFirst) {
            if (w->file) std::fclose(w->file);
            w->file = std::fopen(fileName, "wb");
        }
        if (!w->file) return DK_CALLBACK_CANNOT_COMPLY;
        if (length > 0 && std::fwrite(block, 1, length, w->file) != length) return DK_CALLBACK_CANNOT_COMPLY;
        if (isLast) {
            bool closed = std::fclose(w->file) == 0;
            w->file = nullptr;
            if (!closed) return DK_CALLBACK_CANNOT_COMPLY;
        }
        return DK_NORMAL_COMPLETION;
    }
    if (isFirst) {
        if (w->fd >= 0) ::close(w->fd);
        w->fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        w->held.clear();
    }
    if (w->fd < 0) return DK_CALLBACK_CANNOT_COMPLY;
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (!isLast && w->held.size() + length < 64 * 1024) {
        w->held.insert(w->held.end(), bytes, bytes + length);
        return DK_NORMAL_COMPLETION;
    }
    bool written = writeAll(w->fd, w->held, bytes, length);
    w->held.clear();
    if (isLast) {
        written = ::close(w->fd) == 0 && written;
        w->fd = -1;
    }
    return written ? DK_NORMAL_COMPLETION : DK_CALLBACK_CANNOT_COMPLY;
}

std::vector<std::string> g_paths;
std::vector<uintmax_t> g_sizes;
std::filesystem::path g_scratch;
int g_app = -1;
// Per case, the median wall and CPU seconds of one round (or the one run's, without repetitions),
// as the library reports them: the closing ratios come from these.
struct Times {
    double wall = 0, cpu = 0;
};
std::map<std::string, Times> g_times;

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) g_times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void Read(benchmark::State& state, uint32_t stopTag, bool whole, size_t block = kBlock, bool intoPlace = true) {
    size_t bytes = 0;
    Reader reader;
    reader.whole = whole;
    reader.block = block;
    reader.intoPlace = intoPlace;
    for (auto _ : state) {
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
    }
    if (reader.file) std::fclose(reader.file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void ReadDcmtk(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < g_paths.size(); ++f) {
            DcmFileFormat file;
            OFCondition done = file.loadFile(g_paths[f].c_str());
            if (done.good()) done = file.loadAllDataIntoMemory();
            if (done.bad()) state.SkipWithError(done.text());
            bytes += size_t(g_sizes[f]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void ReadHeaderDcmtk(benchmark::State& state) {
    size_t files = 0;
    for (auto _ : state) {
        for (const std::string& path : g_paths) {
            DcmFileFormat file;
            OFCondition done = file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                     ERM_autoDetect, DCM_PixelData);
            if (done.bad()) state.SkipWithError(done.text());
            ++files;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(files));
}

void ReadGdcm(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < g_paths.size(); ++f) {
            gdcm::Reader reader;
            reader.SetFileName(g_paths[f].c_str());
            if (!reader.Read()) state.SkipWithError("GDCM could not read a file");
            bytes += size_t(g_sizes[f]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Only the file's bytes into memory, in one read to a buffer kept from file to file; `fed` copies
// them once more, to a second such buffer.
void ReadFloor(benchmark::State& state, bool fed) {
    LineBuffer buffer(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())));
    LineBuffer values(fed ? buffer.size() : 0);
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < g_paths.size(); ++f) {
            std::FILE* file = std::fopen(g_paths[f].c_str(), "rb");
            if (!file || std::fread(buffer.data(), 1, size_t(g_sizes[f]), file) != size_t(g_sizes[f]))
                state.SkipWithError("could not read a file");
            if (file) std::fclose(file);
            if (fed) std::memcpy(values.data(), buffer.data(), size_t(g_sizes[f]));
            benchmark::DoNotOptimize(buffer.data());
            benchmark::DoNotOptimize(values.data());
            bytes += size_t(g_sizes[f]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The bytes the block-fed read takes, read the same way (64 KiB reads of the open file) and
// nothing more: into one block kept from file to file, or (`kept`) each into the next place of one
// buffer the size of the file, where the bytes stay as a reader that keeps the values must have them.
void ReadBare(benchmark::State& state, bool kept) {
    LineBuffer buffer(kept ? size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) + kBlock : kBlock);
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < g_paths.size(); ++f) {
            std::FILE* file = std::fopen(g_paths[f].c_str(), "rb");
            if (!file) state.SkipWithError("could not read a file");
            size_t got = 0, total = 0;
            while (file && (got = std::fread(buffer.data() + (kept ? total : 0), 1, kBlock, file)) > 0) {
                benchmark::DoNotOptimize(buffer.data());
                total += got;
            }
            if (file) std::fclose(file);
            if (total != size_t(g_sizes[f])) state.SkipWithError("could not read a file");
            bytes += total;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// What HeaderRead/Blocks64K reads of each file, counted once.
std::vector<size_t> g_headerBytes;

void CountHeaderBytes() {
    for (const std::string& path : g_paths) {
        Reader reader;
        int id = -1;
        DK_Create_Empty_File(&id, path.c_str());
        unsigned long offset = 0;
        DK_Open_File_Upto_Tag(g_app, id, &reader, 0x7FDFFFFFu, &offset, readFile);
        DK_Free_File(&id);
        if (reader.file) std::fclose(reader.file);
        g_headerBytes.push_back(reader.taken);
    }
}

// Each file opened, the bytes the header read takes of it read in one call, and closed.
void HeaderFloor(benchmark::State& state) {
    LineBuffer buffer(*std::max_element(g_headerBytes.begin(), g_headerBytes.end()) + 1);
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < g_paths.size(); ++f) {
            int fd = ::open(g_paths[f].c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t got = fd >= 0 ? ::read(fd, buffer.data(), g_headerBytes[f]) : -1;
            if (fd >= 0) ::close(fd);
            if (got < 0) {
                state.SkipWithError("could not read a file");
                return;
            }
            bytes += size_t(got);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Each file's first block, read before and fed from memory: only the object, its parse and its free.
DK_STATUS memoryBlock(const char*, void* userInfo, int* size, void** block, int, int* last) {
    auto* bytes = static_cast<std::vector<char>*>(userInfo);
    *block = bytes->data();
    *size = static_cast<int>(bytes->size());
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

void HeaderFromMemory(benchmark::State& state) {
    std::vector<std::vector<char>> heads;
    for (const std::string& path : g_paths) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        heads.emplace_back(kBlock);
        size_t got = file ? std::fread(heads.back().data(), 1, kBlock, file) : 0;
        if (file) std::fclose(file);
        heads.back().resize(got & ~size_t{1});
    }
    for (auto _ : state) {
        for (size_t f = 0; f < heads.size(); ++f) {
            int id = -1;
            DK_Create_Empty_File(&id, g_paths[f].c_str());
            unsigned long offset = 0;
            if (DK_Open_File_Upto_Tag(g_app, id, &heads[f], 0x7FDFFFFFu, &offset, memoryBlock) != DK_NORMAL_COMPLETION)
                state.SkipWithError("read failed");
            DK_Free_File(&id);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * heads.size()));
}

// Programs store new files: the targets of the last round go before each round (untimed), so no
// side pays for the file system flushing a file that is truncated and written again.
void RemoveFiles(const char* prefix, size_t count) {
    std::error_code ignored;
    for (size_t f = 0; f < count; ++f) std::filesystem::remove(g_scratch / (prefix + std::to_string(f) + ".dcm"), ignored);
}

void RemoveTargets(benchmark::State& state, const char* prefix, size_t count) {
    state.PauseTiming();
    RemoveFiles(prefix, count);
    state.ResumeTiming();
}

void Write(benchmark::State& state, bool stdio) {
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
    writer.stdio = stdio;
    for (auto _ : state) {
        RemoveTargets(state, "out", ids.size());
        for (int id : ids)
            if (DK_Write_File(id, 0, &writer, writeFile) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(writer.bytes));
    for (int& id : ids) DK_Free_File(&id);
}

// The writing side into memory: every block appended to a buffer kept from file to file.
DK_STATUS collectFile(const char*, void* userInfo, int size, void* block, int isFirst, int) {
    auto* out = static_cast<std::vector<unsigned char>*>(userInfo);
    if (isFirst) out->clear();
    if (size > 0) out->insert(out->end(), static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + size);
    return DK_NORMAL_COMPLETION;
}

// Each file's bytes as our writer makes them (untimed), then only created, written and closed.
void WriteFloor(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> contents;
    Reader reader;
    for (const std::string& path : g_paths) {
        int id = -1;
        DK_Create_Empty_File(&id, "memory.dcm");
        reader.path = path.c_str();
        contents.emplace_back();
        if (DK_Open_File(g_app, id, &reader, readFile) != DK_NORMAL_COMPLETION ||
            DK_Write_File(id, 0, &contents.back(), collectFile) != DK_NORMAL_COMPLETION)
            state.SkipWithError("read failed");
        DK_Free_File(&id);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        RemoveTargets(state, "floor", contents.size());
        for (size_t f = 0; f < contents.size(); ++f) {
            std::string target = (g_scratch / ("floor" + std::to_string(f) + ".dcm")).string();
            std::FILE* file = std::fopen(target.c_str(), "wb");
            if (!file || std::fwrite(contents[f].data(), 1, contents[f].size(), file) != contents[f].size())
                state.SkipWithError("could not write a file");
            if (file) std::fclose(file);
            bytes += contents[f].size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * contents.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Every file read whole by dcmtk, for its writers.
std::vector<std::unique_ptr<DcmFileFormat>> LoadDcmtkFiles(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const std::string& path : g_paths) {
        auto file = std::make_unique<DcmFileFormat>();
        OFCondition done = file->loadFile(path.c_str());
        if (done.good()) done = file->loadAllDataIntoMemory();
        if (done.bad()) state.SkipWithError(done.text());
        files.push_back(std::move(file));
    }
    return files;
}

void WriteDcmtk(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files = LoadDcmtkFiles(state);
    size_t bytes = 0;
    for (auto _ : state) {
        RemoveTargets(state, "dcmtk", files.size());
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("dcmtk" + std::to_string(f) + ".dcm")).string();
            OFCondition done = files[f]->saveFile(target.c_str());
            if (done.bad()) state.SkipWithError(done.text());
            bytes += size_t(g_sizes[f]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Every file read whole by GDCM, for its writers.
std::vector<std::unique_ptr<gdcm::Reader>> LoadGdcmFiles(benchmark::State& state) {
    std::vector<std::unique_ptr<gdcm::Reader>> files;
    for (const std::string& path : g_paths) {
        auto reader = std::make_unique<gdcm::Reader>();
        reader->SetFileName(path.c_str());
        if (!reader->Read()) state.SkipWithError("GDCM could not read a file");
        files.push_back(std::move(reader));
    }
    return files;
}

void WriteGdcm(benchmark::State& state) {
    std::vector<std::unique_ptr<gdcm::Reader>> files = LoadGdcmFiles(state);
    size_t bytes = 0;
    for (auto _ : state) {
        RemoveTargets(state, "gdcm", files.size());
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("gdcm" + std::to_string(f) + ".dcm")).string();
            gdcm::Writer writer;
            writer.SetFileName(target.c_str());
            writer.SetFile(files[f]->GetFile());
            if (!writer.Write()) state.SkipWithError("GDCM could not write a file");
            bytes += size_t(g_sizes[f]);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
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
    for (auto _ : state) {
        for (int id : ids) {
            if (DK_Write_File(id, 0, &out, collectFile) != DK_NORMAL_COMPLETION) state.SkipWithError("write failed");
            bytes += out.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    for (int& id : ids) DK_Free_File(&id);
}

// dcmtk's saveFile steps (meta group made anew, group lengths recalculated, sequences of
// undefined length) into a buffer stream.
void EncodeDcmtk(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files = LoadDcmtkFiles(state);
    std::vector<char> buffer(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) * 2 + 65536);
    size_t bytes = 0;
    for (auto _ : state) {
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
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// A stream over a fixed buffer, for GDCM's Writer.
struct FixedBuffer : std::streambuf {
    explicit FixedBuffer(std::vector<char>& b) { setp(b.data(), b.data() + b.size()); }
    size_t size() const { return size_t(pptr() - pbase()); }
};

void EncodeGdcm(benchmark::State& state) {
    std::vector<std::unique_ptr<gdcm::Reader>> files = LoadGdcmFiles(state);
    std::vector<char> buffer(size_t(*std::max_element(g_sizes.begin(), g_sizes.end())) * 2 + 65536);
    size_t bytes = 0;
    for (auto _ : state) {
        for (auto& file : files) {
            FixedBuffer memory(buffer);
            std::ostream stream(&memory);
            gdcm::Writer writer;
            writer.SetStream(stream);
            writer.SetFile(file->GetFile());
            if (!writer.Write()) state.SkipWithError("GDCM could not write a file");
            bytes += memory.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void PrintSpread(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%s: no rounds\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%s: min %.2f, median %.2f, max %.2f (%zu rounds)\n", what, v.front(), Median(v), v.back(), v.size());
}

// Write, Write/dcmtk and Write/floor of every file in turn within each round, the order turned
// from round to round; the targets of a side go before its turn (untimed).
void WriteRounds(int rounds) {
    std::vector<int> ids;
    Reader reader;
    std::vector<std::vector<unsigned char>> contents;
    for (size_t f = 0; f < g_paths.size(); ++f) {
        int id = -1;
        std::string target = (g_scratch / ("out" + std::to_string(f) + ".dcm")).string();
        DK_Create_Empty_File(&id, target.c_str());
        reader.path = g_paths[f].c_str();
        contents.emplace_back();
        if (DK_Open_File(g_app, id, &reader, readFile) != DK_NORMAL_COMPLETION ||
            DK_Write_File(id, 0, &contents.back(), collectFile) != DK_NORMAL_COMPLETION) {
            std::printf("write rounds: a file could not be read\n");
            return;
        }
        ids.push_back(id);
    }
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const std::string& path : g_paths) {
        auto file = std::make_unique<DcmFileFormat>();
        if (file->loadFile(path.c_str()).bad() || file->loadAllDataIntoMemory().bad()) {
            std::printf("write rounds: dcmtk could not read a file\n");
            return;
        }
        files.push_back(std::move(file));
    }
    Writer writer;
    bool failed = false;
    auto ours = [&] {
        for (int id : ids) failed |= DK_Write_File(id, 0, &writer, writeFile) != DK_NORMAL_COMPLETION;
    };
    auto dcmtk = [&] {
        for (size_t f = 0; f < files.size(); ++f)
            failed |= files[f]->saveFile((g_scratch / ("dcmtk" + std::to_string(f) + ".dcm")).c_str()).bad();
    };
    auto floor = [&] {
        for (size_t f = 0; f < contents.size(); ++f) {
            std::FILE* file = std::fopen((g_scratch / ("floor" + std::to_string(f) + ".dcm")).c_str(), "wb");
            failed |= !file || std::fwrite(contents[f].data(), 1, contents[f].size(), file) != contents[f].size();
            if (file) std::fclose(file);
        }
    };
    const char* prefixes[3] = {"out", "dcmtk", "floor"};
    std::vector<std::array<double, 3>> seconds;
    for (int round = 0; round < rounds; ++round) {
        std::array<double, 3> t{};
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (round + turn) % 3;
            RemoveFiles(prefixes[side], g_paths.size());
            const auto start = std::chrono::steady_clock::now();
            if (side == 0) ours();
            else if (side == 1) dcmtk();
            else floor();
            t[side] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        seconds.push_back(t);
    }
    for (int& id : ids) DK_Free_File(&id);
    if (failed) {
        std::printf("write rounds: a write failed\n");
        return;
    }
    std::array<double, 3> fastest{1e30, 1e30, 1e30};
    for (const auto& t : seconds)
        for (int side = 0; side < 3; ++side) fastest[side] = std::min(fastest[side], t[side]);
    std::vector<double> overDcmtk, ofFloor, overDcmtkClear, ofFloorClear;
    for (const auto& t : seconds) {
        overDcmtk.push_back(t[1] / t[0]);
        ofFloor.push_back(t[2] / t[0]);
        bool clear = true;
        for (int side = 0; side < 3; ++side) clear &= t[side] <= 1.5 * fastest[side];
        if (clear) {
            overDcmtkClear.push_back(t[1] / t[0]);
            ofFloorClear.push_back(t[2] / t[0]);
        }
    }
    PrintSpread("write rounds, Write over Write/dcmtk, all rounds", overDcmtk);
    PrintSpread("write rounds, Write over Write/dcmtk, unthrottled rounds", overDcmtkClear);
    PrintSpread("write rounds, Write/floor over Write (1.0: at the floor), all rounds", ofFloor);
    PrintSpread("write rounds, Write/floor over Write, unthrottled rounds", ofFloorClear);
}

void PrintRatios() {
    // speed of a over b: b's time over a's, on the wall clock and in CPU time
    auto ratio = [](const char* a, const char* b) {
        if (!g_times.count(a) || !g_times.count(b)) return;
        const Times &x = g_times[a], &y = g_times[b];
        std::printf("ratio %s over %s: %.2f wall, %.2f cpu\n", a, b, y.wall / x.wall, y.cpu / x.cpu);
    };
    // the block-fed read beside the bare read of the same bytes in the same blocks (1.0: parsing costs nothing)
    ratio("FullRead/Blocks64K", "FullRead/bare-64K");
    ratio("FullRead/Blocks64K/own", "FullRead/bare-64K");
    ratio("FullRead/Blocks64K", "FullRead/bare-64K-kept");
    ratio("FullRead/Blocks64K", "FullRead/OneBlock");
    ratio("FullRead/Blocks64K", "FullRead/dcmtk");
    ratio("FullRead/Blocks64K", "FullRead/gdcm");
    ratio("FullRead/OneBlock", "FullRead/dcmtk");
    ratio("HeaderRead/Blocks64K", "HeaderRead/dcmtk");
    ratio("HeaderRead/Blocks16K", "HeaderRead/dcmtk");
    ratio("HeaderRead/Blocks64K", "HeaderRead/floor");  // 1.0: the header costs no more than its read
    ratio("FullRead/OneBlock", "FullRead/gdcm");
    ratio("Write", "Write/dcmtk");
    ratio("Write", "Write/gdcm");
    ratio("Write/stdio", "Write/dcmtk");
    ratio("Encode", "Encode/dcmtk");
    ratio("Encode", "Encode/gdcm");
    // no reader or writer of these files goes faster than its floor: the best ratio any can reach
    auto bound = [](const char* floor, const char* peer) {
        if (!g_times.count(floor) || !g_times.count(peer)) return;
        std::printf("bound %s over %s: %.2f wall\n", floor, peer, g_times[peer].wall / g_times[floor].wall);
    };
    bound("FullRead/floor", "FullRead/dcmtk");
    bound("FullRead/floor", "FullRead/gdcm");
    bound("FullRead/floor-fed", "FullRead/gdcm");
    bound("Write/floor", "Write/dcmtk");
    bound("Write/floor", "Write/gdcm");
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
    CountHeaderBytes();
    // wall clock for every side, with the CPU time of all the process's threads beside it
    auto timed = [](benchmark::internal::Benchmark* b) { b->UseRealTime()->MeasureProcessCPUTime(); };
    timed(benchmark::RegisterBenchmark("FullRead/Blocks64K",
                                       [](benchmark::State& s) { Read(s, 0xFFFFFFFFu, false); }));
    timed(benchmark::RegisterBenchmark("FullRead/Blocks64K/own",
                                       [](benchmark::State& s) { Read(s, 0xFFFFFFFFu, false, kBlock, false); }));
    timed(benchmark::RegisterBenchmark("FullRead/OneBlock",
                                       [](benchmark::State& s) { Read(s, 0xFFFFFFFFu, true); }));
    timed(benchmark::RegisterBenchmark("FullRead/dcmtk", ReadDcmtk));
    timed(benchmark::RegisterBenchmark("FullRead/gdcm", ReadGdcm));
    timed(benchmark::RegisterBenchmark("FullRead/floor", [](benchmark::State& s) { ReadFloor(s, false); }));
    timed(benchmark::RegisterBenchmark("FullRead/bare-64K", [](benchmark::State& s) { ReadBare(s, false); }));
    timed(benchmark::RegisterBenchmark("FullRead/bare-64K-kept", [](benchmark::State& s) { ReadBare(s, true); }));
    timed(benchmark::RegisterBenchmark("FullRead/floor-fed", [](benchmark::State& s) { ReadFloor(s, true); }));
    timed(benchmark::RegisterBenchmark("HeaderRead/Blocks64K", [](benchmark::State& s) {
        Read(s, 0x7FDFFFFFu, false);
    }));
    timed(benchmark::RegisterBenchmark("HeaderRead/Blocks16K", [](benchmark::State& s) {
        Read(s, 0x7FDFFFFFu, false, 16 * 1024);
    }));
    timed(benchmark::RegisterBenchmark("HeaderRead/dcmtk", ReadHeaderDcmtk));
    timed(benchmark::RegisterBenchmark("HeaderRead/floor", HeaderFloor));
    timed(benchmark::RegisterBenchmark("HeaderRead/memory", HeaderFromMemory));
    timed(benchmark::RegisterBenchmark("Write", [](benchmark::State& s) { Write(s, false); }));
    timed(benchmark::RegisterBenchmark("Write/stdio", [](benchmark::State& s) { Write(s, true); }));
    timed(benchmark::RegisterBenchmark("Write/dcmtk", WriteDcmtk));
    timed(benchmark::RegisterBenchmark("Write/gdcm", WriteGdcm));
    timed(benchmark::RegisterBenchmark("Write/floor", WriteFloor));
    timed(benchmark::RegisterBenchmark("Encode", EncodeOurs));
    timed(benchmark::RegisterBenchmark("Encode/dcmtk", EncodeDcmtk));
    timed(benchmark::RegisterBenchmark("Encode/gdcm", EncodeGdcm));
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatios();
    if (g_times.count("Write")) WriteRounds(15);  // with the write cases, not with a filter leaving them out
    DK_Library_Release();
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    return 0;
}
