// DeepView's frames a second on the headless device: a 512 x 512 x 300 CT phantom in a 512 x 512
// view, composite and maximum intensity, full and quick (interactive) volumes, turning a little
// every frame so each one is sliced and drawn anew. `--write FILE` also saves the phantom as raw
// 16-bit voxels (x fastest) for the peer's run in render3d_device_vs_vtk.py.
// `--compare DIR` draws instead one fixed view for render3d_image_vs_vtk.py: the volume face on,
// slice 0 nearest the eye, zoomed so that the volume's width fills the picture, one slicing plane a
// voxel, under a soft-tissue window (the body shows, not only its bone). It writes into DIR the
// phantom (phantom.raw), and for each method the colour table (table_<m>.raw: 65,536 R, then G, B,
// A bytes) and the picture (ours_<m>.raw: 32-bit words, blue lowest, rows top first), prints
// "ready", and then for each line "<m>" it reads draws 16 frames of that view, read back, and
// prints their median time as "<m>_ms <time>": the script alternates these rounds with the peer's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "OsMesaDevice.h"
#include "Renderer.h"

using namespace korvia::render3d;

namespace {

constexpr int kX = 512, kY = 512, kZ = 300;

// Air outside an elliptic body of soft tissue that fills most of the slice, a bone ring and a
// contrast-filled vessel.
std::uint16_t Ct(int x, int y, int z) {
    double u = (x - 255.5) / 250, v = (y - 255.5) / 215, r = std::sqrt(u * u + v * v);
    double value = 24;
    if (r < 1) value = 1064 + 30 * std::sin(x * 0.05) * std::cos(y * 0.04 + z * 0.03);
    double b = std::sqrt(((x - 256) / 90.0) * ((x - 256) / 90.0) + ((y - 300) / 70.0) * ((y - 300) / 70.0));
    if (b > 0.8 && b < 1) value = 1900 + 400 * (1 - std::abs(b - 0.9) * 10);
    double vx = x - 200 - 20 * std::sin(z * 0.02), vy = y - 220;
    if (vx * vx + vy * vy < 15 * 15) value = 1500;
    return static_cast<std::uint16_t>(value);
}

double FramesPerSecond(CKorviaD3DRender& r, bool interactive, std::vector<std::uint32_t>& pixels) {
    using clock = std::chrono::steady_clock;
    int frames = 0;
    auto start = clock::now();
    double seconds = 0;
    while (seconds < 4.0 || frames < 5) {
        r.RotateY(3);
        if (interactive)
            r.Render(1);  // the device keeps the last picture's size
        else
            r.GetRenderImage(pixels.data(), 512, 512, 0);
        ++frames;
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    }
    return frames / seconds;
}

void WriteFile(const std::string& path, const void* data, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

// The view of `--compare`: the volume's 512 voxels across the 512 pixels (zoom 1 spans 640).
constexpr float kCompareZoom = 1.25f;
// A soft-tissue window (stored values, 1024 is water): grey over -160..240 HU, the opacity rising
// from -24 HU to 1576 HU, so the body is seen and its bone and vessel through it.
constexpr int kGreyWidth = 400, kGreyCentre = 1064, kOpacityWidth = 1600, kOpacityCentre = 1800;

// The fixed view of `--compare`: each method drawn and written, then timed round by round as the
// script asks.
int CompareView(CKorviaD3DRender& r, const std::string& folder) {
    std::vector<std::uint32_t> pixels(512 * 512);
    const char* names[2] = {"mip", "composite"};
    r.SetWindowLevel(kGreyWidth, kGreyCentre);
    r.SetOpacityWindow(kOpacityWidth, kOpacityCentre);
    for (int method : {1, 0}) {
        r.SetRenderMethod(method);
        r.SetZoom(kCompareZoom);
        if (r.GetRenderImage(pixels.data(), 512, 512, 0) != 0) return 1;
        WriteFile(folder + "/ours_" + names[method] + ".raw", pixels.data(), pixels.size() * 4);
        WriteFile(folder + "/table_" + names[method] + ".raw", r.Table().planes.data(), r.Table().planes.size());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::uint32_t> scratch(pixels.size());
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const int method = std::strncmp(line, "mip", 3) == 0 ? 0 : 1;
        r.SetRenderMethod(method);
        // the same view drawn anew each time: a zoom a hair off and back marks it changed
        std::vector<double> times;
        for (int frame = 0; frame < 16; ++frame) {
            r.SetZoom(frame % 2 ? kCompareZoom : kCompareZoom * 1.00001f);
            const auto t0 = std::chrono::steady_clock::now();
            if (r.GetRenderImage(scratch.data(), 512, 512, 0) != 0) return 1;
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%s_ms %.2f\n", names[method], times[times.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint16_t> voxels(static_cast<std::size_t>(kX) * kY * kZ);
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x) voxels[(static_cast<std::size_t>(z) * kY + y) * kX + x] = Ct(x, y, z);
    const bool compare = argc == 3 && std::strcmp(argv[1], "--compare") == 0;
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) WriteFile(argv[2], voxels.data(), voxels.size() * 2);
    if (compare) WriteFile(std::string(argv[2]) + "/phantom.raw", voxels.data(), voxels.size() * 2);
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    if (r.Initialize(1) != 0) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    std::vector<VolumeSlice> slices(kZ);
    std::vector<VolumeSlice*> list;
    for (int z = 0; z < kZ; ++z) {
        slices[static_cast<std::size_t>(z)].pixels = voxels.data() + static_cast<std::size_t>(z) * kX * kY;
        slices[static_cast<std::size_t>(z)].position = static_cast<float>(z);
        slices[static_cast<std::size_t>(z)].columns = kX;
        slices[static_cast<std::size_t>(z)].rows = kY;
        list.push_back(&slices[static_cast<std::size_t>(z)]);
    }
    auto t0 = std::chrono::steady_clock::now();
    if (r.LoadVolume(list, kZ) != 0) {
        std::fprintf(stderr, "volume not loaded\n");
        return 1;
    }
    double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("DeepView OSMesa  volume hand-over %.2f s\n", load);
    r.SetRenderParameter(1);
    r.SetCropMode(0);
    if (compare) return CompareView(r, argv[2]);
    std::vector<std::uint32_t> pixels(512 * 512);
    const char* names[2] = {"MIP", "composite"};
    for (int method : {1, 0}) {
        r.SetRenderMethod(method);
        r.GetRenderImage(pixels.data(), 512, 512, 0);
        double full = FramesPerSecond(r, false, pixels);
        double quick = FramesPerSecond(r, true, pixels);
        std::printf("DeepView OSMesa  %-9s full %6.2f frames/s   interactive (half) %6.2f frames/s\n", names[method],
                    full, quick);
    }
    return 0;
}
