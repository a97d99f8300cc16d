// Header-only reads of DICOM files in files/s: CDICOMFile::ReadFileHeader beside dcmtk's
// DcmFileFormat::loadFileUntilTag stopping at Pixel Data, on the same files in one run; and writes
// of the same files, read whole before: CDICOMFile::Write (its file beside the target, renamed
// when complete) beside dcmtk's saveFile, into one scratch folder, the last round's files removed
// before each round (untimed). Beside the header read, its floor: each file opened, read once for
// the bytes the object layer's header read took of it (counted in an untimed read before) and
// closed; and (printed last) header rounds, the two in turn over all the files within each round,
// the order turned from round to round: floor time over header-read time, lowest, median, highest;
// the same for the header read with the look-ups of a C-MOVE's collection, and for the toolkit's
// own read of the header (the object made as it reads); and full rounds (printed first, run before
// the registered benchmarks), the same for CDICOMFile::ReadImageFile beside the bare read of each
// whole file in the object layer's blocks, each into the next place of one buffer the size of the
// file (where a reader that keeps the values must have the bytes).
//   objects_file_bench [--benchmark_...] [--header-rounds N] [--full-rounds N] FILE...
//   objects_file_bench --make-files DIR N     writes N 512x512 16-bit CT files to DIR first
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "BenchOptions.h"

namespace {

using korvia::objects::CDICOMFile;
using korvia::objects::CDICOMLibrary;

std::vector<std::string> g_files;
CDICOMLibrary* g_library = nullptr;

void CDICOMFileHeader(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : g_files) {
            CDICOMFile file(g_library);
            if (!file.ReadFileHeader(path.c_str())) state.SkipWithError(file.GetErrorMessage());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files.size()));
}

// The bytes this process has read so far (read calls of every kind), from /proc, and in `own` what
// that one read of /proc returned: counted in the next look, not in the file's bytes.
size_t BytesRead(size_t* own) {
    *own = 0;
    int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    *own = size_t(n);
    text[n] = '\0';
    const char* at = std::strstr(text, "rchar:");
    return at ? std::strtoull(at + 6, nullptr, 10) : 0;
}

// What the object layer's header read takes of each file, counted once.
std::vector<size_t> g_headerBytes;

void CountHeaderBytes() {
    g_headerBytes.clear();
    for (const std::string& path : g_files) {
        CDICOMFile file(g_library);
        size_t own = 0, ignored = 0;
        const size_t before = BytesRead(&own);
        file.ReadFileHeader(path.c_str());
        const size_t after = BytesRead(&ignored);
        g_headerBytes.push_back(after - before > own ? after - before - own : 0);
    }
}

// Each file opened, its header's bytes read in one call, closed: what any header read of the
// same bytes pays.
bool FloorPass(std::vector<char>& buffer) {
    for (size_t f = 0; f < g_files.size(); ++f) {
        int fd = ::open(g_files[f].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ssize_t got = ::read(fd, buffer.data(), g_headerBytes[f]);
        benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
        if (got < 0) return false;
    }
    return true;
}

bool HeaderPass() {
    for (const std::string& path : g_files) {
        CDICOMFile file(g_library);
        if (!file.ReadFileHeader(path.c_str())) return false;
    }
    return true;
}

// The header read as a C-MOVE's collection of what to send takes it: the header, then the transfer
// syntax, SOP class, photometric interpretation and study of each file.
bool HeaderLookupPass() {
    char text[CDICOMFile::kTagTextSize];
    for (const std::string& path : g_files) {
        CDICOMFile file(g_library);
        if (!file.ReadFileHeader(path.c_str())) return false;
        for (uint32_t tag : {0x00020010u, 0x00080016u, 0x00280004u, 0x0020000Du}) {
            file.GetTag(tag, text, false);
            benchmark::DoNotOptimize(text);
        }
    }
    return true;
}

// The toolkit's own read of each header, the object made as it reads.
bool ToolkitHeaderPass() {
    for (const std::string& path : g_files) {
        CDICOMFile file(g_library);
        if (!file.Open(path.c_str()) || !file.Read(0, true)) return false;
    }
    return true;
}

void HeaderFloor(benchmark::State& state) {
    std::vector<char> buffer(*std::max_element(g_headerBytes.begin(), g_headerBytes.end()) + 1);
    for (auto _ : state)
        if (!FloorPass(buffer)) state.SkipWithError("could not read a file");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files.size()));
}

bool FullPass() {
    for (const std::string& path : g_files) {
        CDICOMFile file(g_library);
        if (!file.ReadImageFile(path.c_str())) return false;
    }
    return true;
}

// Each whole file read as the object layer reads it, in its blocks, and nothing more, each block
// into the next place of one buffer the size of the file.
bool BarePass(std::vector<char>& buffer) {
    constexpr size_t kBlock = CDICOMFile::kTransferBufferSize;
    for (const std::string& path : g_files) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        size_t total = 0;
        ssize_t got;
        while (total + kBlock <= buffer.size() && (got = ::read(fd, buffer.data() + total, kBlock)) > 0) total += size_t(got);
        benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    return true;
}

// Two passes in turn, `rounds` times over all the files, the order turned from round to round:
// the second's time over the first's, lowest, median and highest.
template <class Ours, class Floor>
void Rounds(const char* what, int rounds, Ours ours, Floor floor) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios, oursTimes, floorTimes;
    for (int r = 0; r < rounds; ++r) {
        double oursTime = 0, floorTime = 0;
        for (int side = 0; side < 2; ++side) {
            const bool floorSide = (side == 0) == (r % 2 == 0);
            const auto start = Clock::now();
            const bool done = floorSide ? floor() : ours();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!done) {
                std::printf("%s: a file could not be read\n", what);
                return;
            }
            (floorSide ? floorTime : oursTime) = seconds;
        }
        ratios.push_back(floorTime / oursTime);
        oursTimes.push_back(oursTime);
        floorTimes.push_back(floorTime);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(floorTimes.begin(), floorTimes.end());
    const double perFile = 1e6 / double(std::max<size_t>(1, g_files.size()));
    std::printf("%s, %d rounds of %zu files: lowest %.2f, median %.2f, highest %.2f "
                "(median a file: ours %.2f us, floor %.2f us)\n",
                what, rounds, g_files.size(), ratios.front(), ratios[ratios.size() / 2], ratios.back(),
                oursTimes[oursTimes.size() / 2] * perFile, floorTimes[floorTimes.size() / 2] * perFile);
}

// The header read and its floor in turn, `rounds` times over all the files.
void HeaderRounds(int rounds) {
    std::vector<char> buffer(*std::max_element(g_headerBytes.begin(), g_headerBytes.end()) + 1);
    size_t bytes = 0;
    for (size_t b : g_headerBytes) bytes += b;
    std::string what = "header rounds, floor over ReadFileHeader (1.0: at the floor), " +
                       std::to_string(bytes / std::max<size_t>(1, g_files.size())) + " bytes read a file on average";
    Rounds(what.c_str(), rounds, HeaderPass, [&] { return FloorPass(buffer); });
    Rounds("header and look-ups rounds, floor over ReadFileHeader and a move's four GetTag", rounds, HeaderLookupPass,
           [&] { return FloorPass(buffer); });
    Rounds("toolkit header rounds, floor over Open and Read(0, true), the toolkit object made at once", rounds,
           ToolkitHeaderPass, [&] { return FloorPass(buffer); });
}

void FullRounds(int rounds) {
    size_t largest = 0;
    for (const std::string& path : g_files) largest = std::max<size_t>(largest, std::filesystem::file_size(path));
    std::vector<char> buffer(largest + CDICOMFile::kTransferBufferSize);
    Rounds("full rounds, bare read over ReadImageFile (1.0: at the bare read)", rounds, FullPass,
           [&] { return BarePass(buffer); });
}

void DcmtkLoadFileUntilTag(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : g_files) {
            DcmFileFormat file;
            OFCondition status = file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                       ERM_autoDetect, DCM_PixelData);
            if (status.bad()) state.SkipWithError(status.text());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files.size()));
}

std::filesystem::path g_scratch;

void RemoveTargets(benchmark::State& state, const char* prefix) {
    state.PauseTiming();
    std::error_code ignored;
    for (size_t f = 0; f < g_files.size(); ++f)
        std::filesystem::remove(g_scratch / (prefix + std::to_string(f) + ".dcm"), ignored);
    state.ResumeTiming();
}

void CDICOMFileWrite(benchmark::State& state) {
    std::vector<std::unique_ptr<CDICOMFile>> files;
    for (const std::string& path : g_files) {
        files.push_back(std::make_unique<CDICOMFile>(g_library));
        if (!files.back()->ReadImageFile(path.c_str())) state.SkipWithError(files.back()->GetErrorMessage());
    }
    for (auto _ : state) {
        RemoveTargets(state, "objects");
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("objects" + std::to_string(f) + ".dcm")).string();
            if (!files[f]->Write(target.c_str())) state.SkipWithError(files[f]->GetErrorMessage());
            files[f]->Close();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

void DcmtkSaveFile(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const std::string& path : g_files) {
        files.push_back(std::make_unique<DcmFileFormat>());
        OFCondition status = files.back()->loadFile(path.c_str());
        if (status.good()) status = files.back()->loadAllDataIntoMemory();
        if (status.bad()) state.SkipWithError(status.text());
    }
    for (auto _ : state) {
        RemoveTargets(state, "dcmtk");
        for (size_t f = 0; f < files.size(); ++f) {
            std::string target = (g_scratch / ("dcmtk" + std::to_string(f) + ".dcm")).string();
            OFCondition status = files[f]->saveFile(target.c_str());
            if (status.bad()) state.SkipWithError(status.text());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

bool makeFiles(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    std::vector<Uint16> pixels(512 * 512);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>(i % 4096);
    for (int n = 0; n < count; ++n) {
        DcmFileFormat file;
        DcmDataset* data = file.getDataset();
        std::string instance = "1.2.826.0.1.3680043.2.1.4711.9." + std::to_string(n + 1);
        data->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        data->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
        data->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1.4711.9");
        data->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1.4711.9.0");
        data->putAndInsertString(DCM_PatientName, "BENCH^PATIENT");
        data->putAndInsertString(DCM_PatientID, "BENCH-1");
        data->putAndInsertString(DCM_Modality, "CT");
        data->putAndInsertString(DCM_StudyDate, "20080131");
        data->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
        data->putAndInsertString(DCM_InstanceNumber, std::to_string(n + 1).c_str());
        data->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\0");
        data->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        data->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        data->putAndInsertUint16(DCM_Rows, 512);
        data->putAndInsertUint16(DCM_Columns, 512);
        data->putAndInsertUint16(DCM_BitsAllocated, 16);
        data->putAndInsertUint16(DCM_BitsStored, 12);
        data->putAndInsertUint16(DCM_HighBit, 11);
        data->putAndInsertUint16(DCM_PixelRepresentation, 0);
        data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
        std::string path = folder + "/ct" + std::to_string(n + 1) + ".dcm";
        if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-files") == 0) return makeFiles(argv[2], std::atoi(argv[3])) ? 0 : 1;
    // dcmtk warns on every file that it stopped at the pixel data, as it was asked to.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    int headerRounds = 15, fullRounds = 0;
    // absolute first: starting the toolkit moves the working directory to its folder
    static const char* const kUsage =
        "usage: objects_file_bench [--benchmark_...] [--header-rounds N] [--full-rounds N] FILE...  |  --make-files DIR N";
    for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
        std::string file;
        if (o.Number("--header-rounds", headerRounds, 0) || o.Number("--full-rounds", fullRounds, 0)) continue;
        if (o.Plain(file)) g_files.emplace_back(std::filesystem::absolute(file).string());
        else o.Refuse();  // an option neither the benchmark library nor this program knows
    }
    if (g_files.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // The bench's log lines go to a data root of its own, removed once the library has closed
    // its logs (the guard outlives the library object below).
    struct OwnRoot {
        std::filesystem::path path;
        ~OwnRoot() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } ownRoot;
    if (!std::getenv("KORVIA_ROOT")) {
        static char root[] = "/tmp/korvia-bench-XXXXXX";
        if (mkdtemp(root)) {
            setenv("KORVIA_ROOT", root, 1);
            ownRoot.path = root;
        }
    }
    CDICOMLibrary library;
    std::string folder = (korvia::platform::ShareDir() / "dicora").string();
    if (!library.Initialize(folder.c_str(), "OBJECTS_BENCH")) {
        std::fprintf(stderr, "cannot start the toolkit from %s\n", folder.c_str());
        return 1;
    }
    g_library = &library;
    CountHeaderBytes();
    benchmark::RegisterBenchmark("CDICOMFile_ReadFileHeader", CDICOMFileHeader)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ReadFileHeader_floor", HeaderFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("dcmtk_loadFileUntilTag", DcmtkLoadFileUntilTag)->Unit(benchmark::kMillisecond);
    char scratch[] = "/tmp/objects_file_bench.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 2;
    }
    g_scratch = scratch;
    benchmark::RegisterBenchmark("CDICOMFile_Write", CDICOMFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("dcmtk_saveFile", DcmtkSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The full rounds come before dcmtk's loads: what those leave in the process heap moves where
    // the object layer's values land and slows its reads by 2-3 %, while the bare read's one buffer
    // is made after them and not touched by it.
    if (fullRounds > 0) FullRounds(fullRounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (headerRounds > 0) HeaderRounds(headerRounds);
    DK_Library_Release();
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
    return 0;
}
