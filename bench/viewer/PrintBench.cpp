// A 512 x 512 16-bit CT slice drawn for a 14 x 17 in film at 600 DPI on STANDARD\1,1 (fit size:
// 8400 x 8400 grey pixels), its time and the process's peak memory; beside it, dcmimgle scaling the
// same slice to the same size with 8-bit output, both bilinear (dcmimgle's interpolation 3; its 1
// is the pbmplus scaler). And the AVI export's Motion JPEG writer at
// 512 x 512, in frames per second, beside ffmpeg encoding the same frames where it is installed.
// Run it pinned to one CPU with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true:
// the sides then take their rounds in turn, and the medians are like for like. The peak memory of
// each round is the rise of the resident set's high-water mark, which is reset before the round.
#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/PrintLayout.h"
#include "korvia/viewer/app/PrintRender.h"
#include "korvia/viewer/avi/AviWriter.h"

using namespace korvia;

namespace {

constexpr int kSize = 512;
constexpr int kDcmimgleBilinear = 3;

DSXTag Tag(int g, int e) { return DSXMakeTag(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(e)); }

std::vector<unsigned char> CtSlice() {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kSize) * kSize * 2);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0) / kSize;
            const auto v = static_cast<std::uint16_t>((r > 0.45 ? -1000 : static_cast<int>(40 + 300 * std::cos(r * 30))) + 1024);
            std::memcpy(&bytes[static_cast<std::size_t>(2 * (y * kSize + x))], &v, 2);
        }
    return bytes;
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
long StatusKilobytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::atol(line + n + 1);
            break;
        }
    std::fclose(f);
    return value;
}

// The resident set now; the high-water mark starts again from it.
long ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return StatusKilobytes("VmRSS");
}

void PeakCounters(benchmark::State& state, long before) {
    state.counters["peak_rise_MB"] = static_cast<double>(StatusKilobytes("VmHWM") - before) / 1024.0;
}

const viewer::app::FilmLayout kFilm{"STANDARD\\1,1", "PORTRAIT", "14INX17IN", "600 DPI"};

void BM_Korvia_PrintRender_14x17in_600dpi(benchmark::State& state) {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.1", "1.2.1.1", "CT");
    for (auto [g, e, v] : std::initializer_list<std::tuple<int, int, const char*>>{
             {0x28, 0x10, "512"}, {0x28, 0x11, "512"}, {0x28, 0x100, "16"}, {0x28, 0x101, "12"}, {0x28, 0x102, "11"},
             {0x28, 0x103, "0"}, {0x28, 0x4, "MONOCHROME2"}, {0x28, 0x2, "1"}, {0x28, 0x1052, "-1024"},
             {0x28, 0x1053, "1"}, {0x28, 0x1050, "40"}, {0x28, 0x1051, "400"}})
        h.SetText(Tag(g, e), v);
    source.SetPixels("1.2.1.1", CtSlice());
    viewer::CImage image("1.2.1.1", source.FindImage("1.2", "1.2.1.1")->header.get(), 0, &factory);
    image.LoadAttributes();
    viewer::CSeriesSettings settings(nullptr);
    viewer::CImageAttributes attributes(&settings);
    const viewer::app::ScalePair scale = *viewer::app::FitScale(kFilm, kSize, kSize);
    const long before = ResetPeak();
    int side = 0;
    for (auto _ : state) {
        std::optional<viewer::app::GreyPicture> picture = viewer::app::RenderPrintPicture(image, settings, attributes, scale);
        if (!picture) {
            state.SkipWithError("nothing drawn");
            break;
        }
        side = picture->columns;
        benchmark::DoNotOptimize(picture->pixels.data());
    }
    state.counters["side_px"] = side;
    PeakCounters(state, before);
}

void BM_Dcmimgle_PrintScale_14x17in_600dpi(benchmark::State& state) {
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, kSize);
    dataset.putAndInsertUint16(DCM_Columns, kSize);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_HighBit, 11);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, "-1024");
    const std::vector<unsigned char> bytes = CtSlice();
    std::vector<Uint16> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    dataset.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
    const auto side = static_cast<unsigned long>(kSize * viewer::app::FitScale(kFilm, kSize, kSize)->column);
    const long before = ResetPeak();
    for (auto _ : state) {
        DicomImage source(&dataset, EXS_LittleEndianExplicit);
        std::unique_ptr<DicomImage> scaled(source.createScaledImage(side, side, kDcmimgleBilinear));
        scaled->setWindow(40, 400);
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.counters["side_px"] = static_cast<double>(side);
    PeakCounters(state, before);
}

// 64 frames of a moving gradient, 32-bit bottom-up as the renderer gives them.
std::vector<std::vector<unsigned char>> Frames() {
    std::vector<std::vector<unsigned char>> frames(64, std::vector<unsigned char>(static_cast<std::size_t>(kSize) * kSize * 4));
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (int i = 0; i < kSize * kSize; ++i) {
            const auto v = static_cast<unsigned char>((i % kSize + static_cast<int>(f) * 8 + i / kSize) & 0xFF);
            std::memset(&frames[f][static_cast<std::size_t>(i) * 4], v, 3);
        }
    return frames;
}

void BM_Korvia_AviMotionJpeg_512(benchmark::State& state) {
    const auto frames = Frames();
    const std::string path = (std::filesystem::temp_directory_path() / "korvia-bench.avi").string();
    for (auto _ : state) {
        viewer::avi::AviWriter writer(path, kSize, kSize, 25, viewer::avi::kHandlerMjpeg, 7500);
        for (std::size_t f = 0; f < frames.size(); ++f) writer.AddFrame(static_cast<int>(f), frames[f].data(), kSize * 4);
        if (!writer.Close()) state.SkipWithError("the AVI was not written");
    }
    std::filesystem::remove(path);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Ffmpeg_AviMotionJpeg_512(benchmark::State& state) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const auto frames = Frames();
    const std::string path = (std::filesystem::temp_directory_path() / "korvia-bench-ffmpeg.avi").string();
    const std::string command = "/usr/bin/ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgr0 -s 512x512 -r 25 -i - "
                                "-vf vflip -c:v mjpeg -q:v 3 -threads 1 " + path;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "w");
        if (!pipe) {
            state.SkipWithError("ffmpeg did not start");
            break;
        }
        for (const auto& f : frames) std::fwrite(f.data(), 1, f.size(), pipe);
        if (pclose(pipe) != 0) state.SkipWithError("ffmpeg failed");
    }
    std::filesystem::remove(path);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Korvia_PrintRender_14x17in_600dpi)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Dcmimgle_PrintScale_14x17in_600dpi)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Korvia_AviMotionJpeg_512)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ffmpeg_AviMotionJpeg_512)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
