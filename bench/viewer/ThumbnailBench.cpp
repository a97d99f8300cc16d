// A study page of 40 series, each shown by the first of its 512 x 512 16-bit CT slices, made into
// 200 x 200 thumbnails by the generator thread: from the pixels' load through the data source to
// the last thumbnail final (goal: the page complete in under 1 s). Beside it, dcmimgle making the
// same 40 pictures (its scaled image with the window, 8-bit output) on one thread. The thumbnails
// are drawn bicubic; dcmimgle's bicubic (4) and bilinear (3) only magnify, and on a reduction
// both run its interpolated reduction, which is what it is given here (not 1, its pbmplus
// scaler). Run it pinned to one CPU with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: the sides then take
// their rounds in turn on the same core, the generator thread's included.
#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/thumbnails/Thumbnail.h"
#include "korvia/viewer/thumbnails/ThumbnailGenerator.h"

using namespace korvia;

namespace {

constexpr int kSeries = 40, kSize = 512;
constexpr int kDcmimgleBicubic = 4;

DSXTag T(int g, int e) { return DSXMakeTag(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(e)); }

// 12 bits stored, as the data source hands signed CT samples over: a body in air with noise.
std::vector<unsigned char> Slice(int series) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kSize) * kSize * 2);
    std::uint32_t seed = 7u + static_cast<std::uint32_t>(series);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double r = std::hypot(x - kSize / 2.0, y - kSize / 2.0) / kSize;
            const int hu = r > 0.45 ? -1000 : static_cast<int>(40 + 300 * std::cos(r * (20 + series))) + static_cast<int>((seed >> 25) & 63) - 32;
            const auto v = static_cast<std::uint16_t>(hu + 1024);
            std::memcpy(&bytes[static_cast<std::size_t>(2 * (y * kSize + x))], &v, 2);
        }
    return bytes;
}

struct Page {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    std::vector<std::unique_ptr<viewer::CImage>> images;

    Page() {
        source.identifier = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
        for (int s = 0; s < kSeries; ++s) {
            const std::string series = "1.2." + std::to_string(s + 1), sop = series + ".1";
            dsx::FakeDSXHeader& h = source.AddImage("1.2", series, sop, "CT");
            h.SetText(T(0x0028, 0x0010), std::to_string(kSize));
            h.SetText(T(0x0028, 0x0011), std::to_string(kSize));
            h.SetText(T(0x0028, 0x0100), "16");
            h.SetText(T(0x0028, 0x0101), "12");
            h.SetText(T(0x0028, 0x0102), "11");
            h.SetText(T(0x0028, 0x0103), "0");
            h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
            h.SetText(T(0x0028, 0x0002), "1");
            h.SetText(T(0x0028, 0x1052), "-1024");
            h.SetText(T(0x0028, 0x1053), "1");
            h.SetText(T(0x0028, 0x1050), "40");
            h.SetText(T(0x0028, 0x1051), "400");
            source.SetPixels(sop, Slice(s));
        }
    }
    // Fresh images each round: their pixels are loaded again through the source.
    std::vector<viewer::CImage*> Images() {
        images.clear();
        std::vector<viewer::CImage*> out;
        for (int s = 0; s < kSeries; ++s) {
            const std::string series = "1.2." + std::to_string(s + 1), sop = series + ".1";
            images.push_back(std::make_unique<viewer::CImage>(sop, source.FindImage("1.2", sop)->header.get(), 0, &factory));
            images.back()->LoadAttributes();
            out.push_back(images.back().get());
        }
        return out;
    }
};

void BM_Korvia_Page40_512To200(benchmark::State& state) {
    Page page;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<viewer::CImage*> images = page.Images();
        std::vector<std::unique_ptr<viewer::thumbnails::CThumbnail>> thumbs;
        for (viewer::CImage* image : images) {
            thumbs.push_back(std::make_unique<viewer::thumbnails::CThumbnail>());
            thumbs.back()->Initialize(0, image, "", "1.2", "", "", "", image->seriesInstanceUID, "CT", "", "P1", "");
        }
        state.ResumeTiming();
        viewer::thumbnails::ThumbnailGenerator generator;
        for (auto& t : thumbs) generator.Enqueue(t.get());
        generator.SetCurrentKey("1.2");
        generator.Restart();
        // the sheet's 50 ms tick would see the page finished; here it is looked at closely
        while (!generator.IsCurrentGroupFinished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        generator.Stop();
        for (auto& t : thumbs)
            if (!t->IsRendered()) state.SkipWithError("a thumbnail was not rendered");
    }
    state.SetItemsProcessed(state.iterations() * kSeries);
}

void BM_Dcmimgle_Page40_512To200(benchmark::State& state) {
    std::vector<std::unique_ptr<DcmDataset>> sets;
    for (int s = 0; s < kSeries; ++s) {
        auto dataset = std::make_unique<DcmDataset>();
        dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        dataset->putAndInsertUint16(DCM_Rows, kSize);
        dataset->putAndInsertUint16(DCM_Columns, kSize);
        dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
        dataset->putAndInsertUint16(DCM_BitsStored, 12);
        dataset->putAndInsertUint16(DCM_HighBit, 11);
        dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
        dataset->putAndInsertString(DCM_RescaleSlope, "1");
        dataset->putAndInsertString(DCM_RescaleIntercept, "-1024");
        const std::vector<unsigned char> bytes = Slice(s);
        std::vector<Uint16> words(bytes.size() / 2);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        dataset->putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
        sets.push_back(std::move(dataset));
    }
    for (auto _ : state) {
        for (auto& dataset : sets) {
            DicomImage image(dataset.get(), EXS_LittleEndianExplicit);
            std::unique_ptr<DicomImage> scaled(image.createScaledImage(200UL, 200UL, kDcmimgleBicubic));
            scaled->setWindow(40, 400);
            benchmark::DoNotOptimize(scaled->getOutputData(8));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSeries);
}

}  // namespace

BENCHMARK(BM_Korvia_Page40_512To200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dcmimgle_Page40_512To200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
