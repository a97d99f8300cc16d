// One fused 512 x 512 frame: a CT of 512 x 512 at 0.7 mm under a PT of 128 x 128 at 4 mm in the
// same plane, the PT's overlap scaled up bicubically, both windowed and blended through a colour
// map at half opacity; timed beside a VTK pipeline doing the same (cubic reslice of the PT
// region, window/level of the CT, the map on the PT, a 50 % blend) with one thread each.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/fusion/FusionPicture.h"
#include "korvia/viewer/fusion/FusionSettings.h"
#include "BenchOptions.h"

using namespace korvia::viewer;

namespace {

// Builds a synthetic CT slice and PT slice, hangs them as two layers under one fused series and
// times how long the picture takes to render its only frame. The same pixel arrays then go to raw
// files for a Python script, whose printed time is read back through a pipe. Our runs are finished
// and their median taken before the script starts, so the two sides never compete for the
// processor. A script that yields no figure leaves the report with our time alone.
struct BenchSeries : CSeriesNode {
    using CSeriesNode::CSeriesNode;
    int GetSeriesType() const override { return SERIES_DICOM; }
    std::string GetDisplayName() const override { return "s"; }
    int GetSeriesNumber() const override { return 1; }
    std::string GetDisplaySetName() const override { return "s"; }
};

// Pixels are put straight into the image, which has no factory to load them from. `px` must hold
// size * size values, since the buffer is sized from the vector while the rows and columns come
// from `size`.
CImage* Slice(const std::string& uid, int size, double spacing, CVector origin, std::vector<std::uint16_t>& px) {
    auto* i = new CImage(uid, nullptr, 0, nullptr);
    i->rows = i->columns = size;
    i->rowSpacing = i->columnSpacing = spacing;
    i->rowDirection = CVector(1.0, 0.0, 0.0), i->columnDirection = CVector(0.0, 1.0, 0.0);
    i->imagePosition = origin;
    i->samplesPerPixel = 1, i->bitsAllocated = 16, i->bitsStored = 12, i->photometric = "MONOCHROME2";
    i->sliceThickness = 2;
    *CImage::GetPixelDataAddress(i) = new unsigned char[px.size() * 2];
    std::memcpy(CImage::GetPixelData(i), px.data(), px.size() * 2);
    return i;
}

}  // namespace

int Bench(int argc, char** argv) {
    int runs = 30;
    korvia::bench::ReadCounts(argc, argv, "usage: viewer_fusion_bench [RUNS]", {&runs}, 1);
    std::vector<std::uint16_t> ct(512 * 512), pt(128 * 128);
    // The rings run from 424 to 1660, within the 12 stored bits. The window of 400 around 1064 set
    // below covers only about 864 to 1264, so the frame has clipped and graded pixels alike.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) ct[y * 512 + x] = static_cast<std::uint16_t>(1024 + 600 * std::sin(std::hypot(x - 256.0, y - 256.0) / 9) + (x ^ y) % 37);
    // 2000 plus or minus 1500 gives 500 to 3500, the span of the PT's window of 3000 around 2000.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) pt[y * 128 + x] = static_cast<std::uint16_t>(2000 + 1500 * std::cos(x / 7.0) * std::sin(y / 5.0));
    // the CT's field inside the PT's
    korvia::dsx::FakeDSXSource source;
    korvia::dsx::FakeDSXFactory factory{source};
    CTree tree;
    StudyRootTags srt;
    srt.StudyInstanceUID = "1", srt.PatientID = "P", srt.Factory = &factory;
    CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, false);
    if (!study) return 1;
    // Declared after the tree and before the fused series, so destruction runs the other way: the
    // fused series goes first, then its two sources, then the tree that holds their study.
    BenchSeries base("1.1", study), overlay("1.2", study);
    // The CT covers 512 * 0.7 = 358.4 mm from 50 mm on, ending near 408 mm, inside the PT's 512
    // mm. About 90 x 90 PT pixels therefore lie under it, each stretched over some 5.7 CT pixels.
    CImage* c = Slice("1.1.1", 512, 0.7, CVector(50.0, 50.0, 0.0), ct);
    CImage* p = Slice("1.2.1", 128, 4.0, CVector(0.0, 0.0, 0.0), pt);
    c->windowWidth = 400, c->windowCentre = 1064, p->windowWidth = 3000, p->windowCentre = 2000;
    base.AddImage(c->sopInstanceUID, c);
    overlay.AddImage(p->sopInstanceUID, p);
    FusionSeries fused("1.3", study);
    fused.SetLayerSource(0, &base), fused.SetLayerSource(1, &overlay);
    CImage* record = fused.AddFusedImage("1.3.1", c);
    // The fused record is colour, three samples of 8 bits, unlike the 16-bit grey slices it is
    // made from.
    record->samplesPerPixel = 3, record->bitsAllocated = 8;

    fusion::FusionDisplaySettings settings;
    fusion::ColourMapping hot;
    // Red, green and blue rise one after another, each over 85 steps: v = 100 gives red 255 (300
    // capped), green 45 and blue 0 (-210 raised to 0).
    for (int v = 0; v < 256; ++v)
        hot.channels[0][v] = static_cast<std::uint8_t>(std::min(255, 3 * v)),
        hot.channels[1][v] = static_cast<std::uint8_t>(std::clamp(3 * v - 255, 0, 255)),
        hot.channels[2][v] = static_cast<std::uint8_t>(std::clamp(3 * v - 510, 0, 255));
    settings.SetMaps({hot});
    settings.method = 2, settings.opacity = 0.5;
    fusion::FusionPicture::Hooks hooks;
    hooks.settings = &settings;
    fusion::FusionPicture picture(hooks);
    // This first render is outside the timing: it proves that the frame can be made and keeps
    // first-use costs out of the median.
    if (!picture.Initialize(&fused) || !picture.Render(0)) {
        std::fprintf(stderr, "the fused frame could not be made\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        picture.Render(0);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    // Needs at least one run. With an even count this is the upper of the two middle values: index
    // 15 of 30.
    const double ours = times[times.size() / 2];

    // Stays negative unless the script prints a figure, which is how the report knows that the
    // peer did not run.
    double peer = -1;
    const char* python = std::getenv("KORVIA_BENCH_PYTHON") ? std::getenv("KORVIA_BENCH_PYTHON") : "/usr/bin/python3";
    const std::filesystem::path script = std::filesystem::path(KORVIA_BENCH_DIR) / "fusion_blend.py";
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the script opens it. It has no header, just the 16-bit values in memory order.
    std::ofstream(dir / "korvia-fusion-ct.raw", std::ios::binary).write(reinterpret_cast<const char*>(ct.data()), static_cast<std::streamsize>(ct.size() * 2));
    std::ofstream(dir / "korvia-fusion-pt.raw", std::ios::binary).write(reinterpret_cast<const char*>(pt.data()), static_cast<std::streamsize>(pt.size() * 2));
    // The script's error output joins its normal output, so that its complaints come through the
    // same pipe.
    const std::string command = std::string(python) + " " + script.string() + " " + (dir / "korvia-fusion-ct.raw").string() + " " +
                                (dir / "korvia-fusion-pt.raw").string() + " " + std::to_string(runs) + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            double ms = 0;
            // A line such as "fused 12.5" sets the peer's time; other lines, a Python traceback
            // for instance, are passed on to the error output.
            if (std::sscanf(line, "fused %lf", &ms) == 1) peer = ms;
            else std::fputs(line, stderr);
        }
        // Waits for the script to end, so the raw files are removed only after it has finished
        // with them.
        pclose(pipe);
    }
    std::filesystem::remove(dir / "korvia-fusion-ct.raw");
    std::filesystem::remove(dir / "korvia-fusion-pt.raw");
    std::printf("fused 512 x 512 frame (CT 512 at 0.7 mm over PT 128 at 4 mm, colour map, 50 %%), one thread, median of %d\n", runs);
    if (peer > 0) std::printf("korvia %.3f ms   VTK pipeline %.3f ms   ratio %.1fx   goal < 5 ms\n", ours, peer, peer / ours);
    else std::printf("korvia %.3f ms   VTK pipeline (not run)   goal < 5 ms\n", ours);
    return 0;
}

int main(int argc, char** argv) {
    try {
        return Bench(argc, argv);
    } catch (const KorviaException& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage().c_str());
        return 1;
    }
}
