// graphics_bench: the measurement tools' goals.
//   HitTest/500      one mouse move over an image with 500 graphics (goal: under 20 us)
//   Paint/500        composing 500 graphics onto a 1024 x 1024 tile (goal: 60 a second, 16.7 ms)
//   EllipseStats     mean and deviation over a 3000 x 3000 region (goal: under 10 ms)
//   EllipseNaive     the same region with the per-pixel test and two passes, for reference
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstring>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

using namespace korvia::viewer;
using namespace korvia::viewer::tools;

namespace {

// Gives the benchmarks a loaded image and a set of lines and ellipses without a server or a
// display. Hit testing and painting take a 512 x 512 image with 500 graphics, the two ellipse
// cases a 3000 x 3000 image with none. Each benchmark builds its scene before its loop, so
// generating pixels and placing graphics stay out of the measured time.
struct Scene {
    korvia::dsx::FakeDSXSource source;
    // The member order matters: the factory refers to the source and the image is given the
    // factory, so the image must be made last of the three and destroyed first.
    korvia::dsx::FakeDSXFactory factory{source};
    std::unique_ptr<CImage> image;
    ImageGraphics graphics;

    // Header texts must be in place before LoadAttributes and the pixels before LoadImage, since
    // the image is filled from the fake source.
    Scene(int size, int count) {
        auto& h = source.AddImage("1.2", "1.2.3", "1.2.3.4", "CT");
        const auto T = [](unsigned short g, unsigned short e) { return DSXMakeTag(g, e); };
        h.SetText(T(0x0028, 0x0010), std::to_string(size));
        h.SetText(T(0x0028, 0x0011), std::to_string(size));
        // 16 bits allocated, 12 stored and 11 as the high bit belong together: the high bit is one
        // less than the stored bits.
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), "12");
        h.SetText(T(0x0028, 0x0102), "11");
        h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
        h.SetText(T(0x0028, 0x0030), "0.5\\0.5");
        std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 2);
        // Only the low byte of each little-endian pixel is written, so values stay below 256:
        // pixel 19 has i = 38, and 266 wraps to 10.
        for (std::size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<unsigned char>(i * 7);
        source.SetPixels("1.2.3.4", pixels);
        image = std::make_unique<CImage>("1.2.3.4", &h, 0, &factory);
        image->LoadAttributes();
        image->LoadImage(0, 0, 0, 0);
        image->Set(0, 0, size, size, 0, 0, 1024, 1024, 1.0f, 0, 0, 1, 1, 1, image.get(), 0);
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<CMeasureTool> g;
            if (i % 2) g = std::make_unique<CLineTool>(nullptr);
            else g = std::make_unique<CEllipseTool>(nullptr);
            g->SetTransformFrom(*image);
            // 37 and 53 share no factor with 900, so the starts scatter without repeating: i = 25
            // gives x = 45, y = 445. The largest start, 919, plus 60 is 979, still inside the 1024
            // view.
            const int x = (i * 37) % 900 + 20, y = (i * 53) % 900 + 20;
            g->BeginAt({x, y}, false);
            g->SetEndPoint({x + 60, y + 40}, 0, 0, false);
            if (auto* e = dynamic_cast<CEllipseTool*>(g.get())) e->showStatistics = 1;
            graphics.Add(std::move(g));
        }
    }
};

void HitTest(benchmark::State& state) {
    Scene scene(512, static_cast<int>(state.range(0)));
    int x = 0;
    for (auto _ : state) {
        // The pointer moves along row 500 in steps of 7. As 7 and 1000 share no factor, all 1000
        // columns come up before one repeats, and the time is not that of a single lucky spot.
        x = (x + 7) % 1000;
        InteractiveGraphic* best = nullptr;
        // There is no early exit on a hit: overlapping graphics are compared to find the best, so
        // the cost grows with the full count.
        for (auto& g : scene.graphics.measurements) {
            g->SetTransformFrom(*scene.image);
            const int part = g->HitTest(x, 500);
            if ((part == kHitHandle || part == kHitBody || part == kHitLabel) && (!best || g->IsNotGreater(best)))
                best = g.get();
            // Clears the highlight so that each simulated move starts from the same state.
            g->SetHighlighted(false, false);
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(HitTest)->Arg(500)->Unit(benchmark::kMicrosecond);

void Paint(benchmark::State& state) {
    Scene scene(512, static_cast<int>(state.range(0)));
    QImage target(1024, 1024, QImage::Format_RGB32);
    for (auto _ : state) {
        // The device context is made anew for each pass, so its set-up counts in the paint time.
        CQtDC dc(target);
        DrawMeasurements(dc, *scene.image, scene.graphics, kDrawStandard, {});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Paint)->Arg(500)->Unit(benchmark::kMillisecond);

void EllipseStats(benchmark::State& state) {
    Scene scene(3000, 0);
    for (auto _ : state) benchmark::DoNotOptimize(EllipseStatistics(*scene.image, {0, 0}, {3000, 3000}));
}
BENCHMARK(EllipseStats)->Unit(benchmark::kMillisecond);

void EllipseNaive(benchmark::State& state) {
    Scene scene(3000, 0);
    // Reads the pixels as 16-bit words with rows packed 3000 apart, matching the scene's size.
    const auto* p = reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(scene.image.get()));
    for (auto _ : state) {
        const double a = 1500, b = 1500, cx = 1500, cy = 1500;
        double sum = 0;
        long n = 0;
        for (int y = 0; y < 3000; ++y)
            for (int x = 0; x < 3000; ++x) {
                // Scaled so that the ellipse's edge is at 1: pixel (1500, 0) gives 0 + 1 and
                // counts, the corner (0, 0) gives 2 and does not.
                const double u = (x - cx) / a, v = (y - cy) / b;
                if (u * u + v * v <= 1) sum += p[y * 3000 + x], ++n;
            }
        const double mean = sum / n;
        // The second pass is needed because the deviations are taken from the mean, known only
        // after the first.
        double squares = 0;
        for (int y = 0; y < 3000; ++y)
            for (int x = 0; x < 3000; ++x) {
                const double u = (x - cx) / a, v = (y - cy) / b;
                if (u * u + v * v <= 1) squares += (p[y * 3000 + x] - mean) * (p[y * 3000 + x] - mean);
            }
        // Divides by n - 1, the sample deviation; about 7 million pixels are inside, so n is far
        // above 1.
        benchmark::DoNotOptimize(std::sqrt(squares / (n - 1)));
    }
}
BENCHMARK(EllipseNaive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
