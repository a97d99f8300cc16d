// A 512 x 512 x 300 CT stack (0.7 mm pixels, 1.25 mm apart, 16-bit files on disk) built as a
// volume on both paths, beside reading the slices alone. Each side reads the same files in the
// same way (one buffer per slice, as an image loads its pixels; every file is in the page
// cache for every side) and does what the viewer does with them:
//  - the built-in path (the volume view's build: checks, alignment, sorting, resampling to 1.1 x
//    the pixel spacing) asks for each slice's pixels while it builds, as the view's loader does,
//    and lets them go once the slice is in the volume, as an image loaded for the volume does;
//  - the 3-D plug-in's path reads every slice first (the viewer's loading window), then hands the
//    list to the renderer, which builds its full and reduced volumes (its device stands aside);
//    the images keep their pixels.
// Each side runs in a child process of its own so that its peak memory is its own, and the sides
// take turns run by run. Prints the minimum and median time of the runs (up to the end of each
// side's work; freeing its memory afterwards is not counted), the peak resident memory of each
// side and the machine's load before and after.
//
//   volume_build_bench [runs] [side: 0 reading, 1 built-in, 2 plug-in, to run its runs alone in-process]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Renderer.h"
#include "RenderDevice.h"
#include "korvia/viewer/volumeview/StackBuild.h"
#include "BenchOptions.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::volumeview;

namespace {

constexpr int W = 512, H = 512, D = 300;
constexpr double kPixel = 0.7, kGap = 1.25;

fs::path SliceFile(const fs::path& dir, int i) { return dir / ("slice" + std::to_string(i) + ".raw"); }

void WriteSlices(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(W) * H);
    for (int z = 0; z < D; ++z) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int dx = x - 256, dy = y - 256;
                pixels[static_cast<std::size_t>(y) * W + x] =
                    static_cast<std::uint16_t>(dx * dx + dy * dy < 200 * 200 ? 1000 + (x + y + z) % 400 : 24);
            }
        std::ofstream(SliceFile(dir, z), std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 2));
    }
}

bool ReadSlice(const fs::path& dir, int i, std::uint16_t* into) {
    std::ifstream in(SliceFile(dir, i), std::ios::binary);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(W) * H * 2));
}

long PeakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// When a side's work was done: what it then gives back (hundreds of megabytes) is not timed.
std::chrono::steady_clock::time_point g_done;
void Done() { g_done = std::chrono::steady_clock::now(); }

// One slice read into a buffer of its own, as an image keeps its pixels.
const std::uint16_t* Load(const fs::path& dir, int z, std::vector<std::uint16_t>& into) {
    into.assign(static_cast<std::size_t>(W) * H, 0);
    return ReadSlice(dir, z, into.data()) ? into.data() : nullptr;
}

std::vector<std::vector<std::uint16_t>> ReadAll(const fs::path& dir) {
    std::vector<std::vector<std::uint16_t>> slices(D);
    for (int z = 0; z < D; ++z)
        if (!Load(dir, z, slices[static_cast<std::size_t>(z)])) std::exit(3);
    return slices;
}

int ReadOnly(const fs::path& dir) {
    auto slices = ReadAll(dir);
    Done();
    return slices.back()[0] == 24 ? 0 : 4;
}

int BuiltIn(const fs::path& dir) {
    std::vector<std::vector<std::uint16_t>> pixels(D);
    std::vector<StackSlice> slices(D);
    for (int z = 0; z < D; ++z) {
        StackSlice& s = slices[static_cast<std::size_t>(z)];
        s.rows = H, s.columns = W, s.bitsStored = 12;
        s.rowSpacing = s.columnSpacing = kPixel;
        s.position = {-180, -180, -z * kGap};
        s.slope = 1.0f, s.intercept = -1024.0f;
        s.orientation = "RAPL";
    }
    StackBuild build(
        std::move(slices), [&](std::size_t i) { return Load(dir, static_cast<int>(i), pixels[i]); }, 1.1 * kPixel,
        [&](std::size_t i) { std::vector<std::uint16_t>().swap(pixels[i]); });
    const bool built = build.Run();
    Done();
    return built ? 0 : 5;
}

struct IdleDevice : korvia::render3d::RenderDevice {
    std::int32_t Create(korvia::render3d::ViewHandle) override { return 0; }
    bool SupportsVolumeShading() const override { return true; }
    int MaxVolumeExtent() const override { return 512; }
    std::uint64_t AvailableTextureMemory() const override { return 1ull << 32; }
    bool LoadVolume(korvia::render3d::CKorviaVolumeData&, const korvia::render3d::CKorvia3DBox&, bool,
                    korvia::render3d::ProgressSink*) override {
        return true;
    }
    std::int32_t DrawFrame(const korvia::render3d::FrameRequest&) override { return 0; }
    std::int32_t ReadFrame(std::uint32_t*, int, int) override { return 0; }
};

int Plugin(const fs::path& dir) {
    korvia::render3d::SetRenderDeviceMaker([] { return std::make_unique<IdleDevice>(); });
    korvia::render3d::CKorviaD3DRender renderer;
    if (renderer.Initialize(7) != 0) return 6;
    auto pixels = ReadAll(dir);
    // The viewer's hand-over: the reference scale from the slices, the images keep their pixels.
    korvia::render3d::PresetContext reference;
    reference.modality = "CT";
    reference.slope = 1.0f, reference.intercept = -1024.0f, reference.bitsStored = 12;
    renderer.SetPresetContext(reference);
    std::vector<korvia::render3d::VolumeSlice> slices(D);
    std::vector<korvia::render3d::VolumeSlice*> list;
    for (int z = 0; z < D; ++z) {
        korvia::render3d::VolumeSlice& s = slices[static_cast<std::size_t>(z)];
        s.pixels = pixels[static_cast<std::size_t>(z)].data();
        s.ownsPixels = 0;
        s.position = static_cast<float>(z * kGap);
        s.reserved = z;
        s.columns = W, s.rows = H;
        s.bitDepth = 12;
        s.slope = 1.0f, s.intercept = -1024.0f;
        list.push_back(&s);
    }
    const bool loaded = renderer.LoadVolume(list, static_cast<int>(D * kGap / kPixel)) == 0;
    Done();
    return loaded ? 0 : 7;
}

struct Figure {
    double seconds;
    long peak;
};

Figure InChild(int (*side)(const fs::path&), const fs::path& dir) {
    int pipes[2];
    if (pipe(pipes) != 0) std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        const auto start = std::chrono::steady_clock::now();
        const int code = side(dir);
        const Figure f{std::chrono::duration<double>(g_done - start).count(), PeakKilobytes()};
        if (write(pipes[1], &f, sizeof f) != sizeof f) _exit(9);
        _exit(code);
    }
    close(pipes[1]);
    Figure f{0, 0};
    const bool got = read(pipes[0], &f, sizeof f) == sizeof f;
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a side failed (%d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::exit(1);
    }
    return f;
}

}  // namespace

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

int main(int argc, char** argv) {
    int runs = 3, side = -1;
    korvia::bench::ReadCounts(argc, argv, "usage: volume_build_bench [RUNS [SIDE (0 reading, 1 built-in, 2 plug-in)]]",
                              {&runs, &side}, 0);
    runs = std::max(1, runs);
    const fs::path dir = fs::temp_directory_path() / ("korvia-build-bench-" + std::to_string(getpid()));
    WriteSlices(dir);
    if (side >= 0) {
        // For a profiler: the side's runs one after the other in this process.
        int (*alone[])(const fs::path&) = {ReadOnly, BuiltIn, Plugin};
        int code = 0;
        for (int r = 0; r < runs && code == 0; ++r) {
            const auto start = std::chrono::steady_clock::now();
            code = alone[std::clamp(side, 0, 2)](dir);
            std::printf("%.3f s\n", std::chrono::duration<double>(g_done - start).count());
        }
        fs::remove_all(dir);
        return code;
    }
    struct Side {
        const char* name;
        int (*run)(const fs::path&);
        std::vector<double> times;
        long peak = 0;
    } sides[] = {{"reading the slices", ReadOnly, {}, 0}, {"built-in volume", BuiltIn, {}, 0}, {"3-D plug-in volume", Plugin, {}, 0}};
    const std::string loadBefore = LoadAverage();
    for (int r = 0; r < runs; ++r)
        for (Side& s : sides) {
            const Figure f = InChild(s.run, dir);
            s.times.push_back(f.seconds);
            s.peak = std::max(s.peak, f.peak);
        }
    fs::remove_all(dir);
    std::printf("%d x %d x %d slices, %d runs, load %s before, %s after\n", W, H, D, runs, loadBefore.c_str(),
                LoadAverage().c_str());
    for (Side& s : sides) std::sort(s.times.begin(), s.times.end());
    const auto median = [](const Side& s) { return s.times[s.times.size() / 2]; };
    const double read = median(sides[0]), readMin = sides[0].times.front();
    std::printf("%-20s %9s %7s %9s %7s %9s\n", "", "min s", "x read", "median s", "x read", "peak MB");
    for (const Side& s : sides)
        std::printf("%-20s %9.3f %7.2f %9.3f %7.2f %9.0f\n", s.name, s.times.front(), s.times.front() / readMin,
                    median(s), median(s) / read, s.peak / 1024.0);
    return 0;
}
