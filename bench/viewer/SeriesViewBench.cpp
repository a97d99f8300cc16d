// The series view's speed goals, measured through the view core as the widget drives it (the
// widget adds one copy of the back buffer to the screen per paint):
// (1) stack scrolling through 1,000 CT slices of 512 x 512 in a 1 x 1 view of 1024 x 1024, one
//     image rendered into its tile per step, and the full render that ends the burst;
// (2) a dirty 4 x 8 view of 512 x 512 tiles rendered in full;
// (3) window/level, zoom and pan drag steps on a 2500 x 3000 CR in a 1000 x 1200 view.
// (4) scrolling a 500-image CT of 512 x 512, stored JPEG lossless, whose images are read and
//     decoded from their files as the user reaches them, with the preloader's threads reading
//     ahead and without them.
// Beside them dcmimgle does the same work per step: a 512 x 512 frame scaled to 1024 x 1024 and
// windowed, and a new window on the scaled CR (8-bit output, not even turned into RGB32); and
// for (4) dcmimgle reading each file and scaling and windowing its frame.
#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/view/SeriesView.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;

namespace {

// dcmimgle's interpolation codes: 1 is its pbmplus scaler, 3 its bilinear magnification, the
// interpolation the view's tiles use.
constexpr int kDcmimgleBilinear = 3;

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// A body in air with a little noise, stored as HU + 1024 in 12 signed bits.
std::vector<unsigned char> Frame(int columns, int rows, int slice, bool ct) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 2);
    std::uint32_t seed = 7u + static_cast<std::uint32_t>(slice);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double r = std::hypot(x - columns / 2.0, y - rows / 2.0) / columns;
            int v = r > 0.45 ? -1000 : static_cast<int>(40 + 300 * std::cos(r * 20 + slice * 0.01));
            v += static_cast<int>((seed >> 25) & 63) - 32 + (ct ? 1024 : 2048);
            const auto word = static_cast<std::uint16_t>(std::clamp(v, 0, 4095));
            std::memcpy(&bytes[(static_cast<std::size_t>(y) * columns + x) * 2], &word, 2);
        }
    return bytes;
}

class BenchSeries : public CSeriesNode {
public:
    explicit BenchSeries(CStudyNode* study) : CSeriesNode("1.2.3", study) {}
    ~BenchSeries() override {
        for (CImage* image : Images()) delete image;
    }
    int GetSeriesType() const override { return SERIES_DICOM; }
    std::string GetDisplayName() const override { return "bench"; }
    int GetSeriesNumber() const override { return 1; }
    std::string GetDisplaySetName() const override { return {}; }
};

// A series of `count` frames in a view of the given client size and grid, every image loaded
// (as the preloader leaves them) before the clock runs.
struct Setup {
    std::filesystem::path root;
    korvia::dsx::FakeDSXSource source;
    korvia::dsx::FakeDSXFactory factory{source};
    CTree tree;
    std::unique_ptr<BenchSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;

    Setup(int count, int columns, int rows, const std::string& modality, int width, int height, int tileRows,
          int tileColumns) {
        root = std::filesystem::temp_directory_path() / ("korvia-seriesview-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        App().InstallDir = root.string();
        StudyRootTags srt;
        srt.StudyInstanceUID = "1.2";
        srt.PatientID = "P";
        srt.Factory = &factory;
        CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, false);
        series = std::make_unique<BenchSeries>(study);
        const bool ct = modality == "CT";
        // Distinct pixels for a handful of frames, shared round the stack: the renderer reads
        // each image's own buffer all the same.
        std::vector<std::vector<unsigned char>> frames;
        for (int i = 0; i < std::min(count, 8); ++i) frames.push_back(Frame(columns, rows, i, ct));
        for (int i = 0; i < count; ++i) {
            const std::string sop = "1.2.3." + std::to_string(i + 1);
            korvia::dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, modality);
            h.SetText(T(0x0028, 0x0010), std::to_string(rows));
            h.SetText(T(0x0028, 0x0011), std::to_string(columns));
            h.SetText(T(0x0028, 0x0100), "16");
            h.SetText(T(0x0028, 0x0101), "12");
            h.SetText(T(0x0028, 0x0102), "11");
            h.SetText(T(0x0028, 0x0103), ct ? "1" : "0");
            h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
            h.SetText(T(0x0028, 0x0002), "1");
            h.SetText(T(0x0028, 0x1052), ct ? "-1024" : "0");
            h.SetText(T(0x0028, 0x1053), "1");
            h.SetText(T(0x0020, 0x0013), std::to_string(i + 1));
            source.SetPixels(sop, frames[static_cast<std::size_t>(i) % frames.size()]);
            auto* image = new CImage(sop, &h, 0, &factory);
            image->LoadAttributes();
            image->LoadImage(0, 0, 0, 1);
            series->AddImage(sop, image);
        }
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = modality;
        settings->windowWidth = ct ? 400 : 2000;
        settings->windowCentre = ct ? 40 : 2048;
        settings->defaultWindowLevel = 0;
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(tileRows, tileColumns);
        view.SetClientSize(width, height);
        view.MarkDirty();
        view.PrepareBackBuffer();
    }
    ~Setup() { std::filesystem::remove_all(root); }
};

void BM_SeriesView_StackScroll_CT512_1000Slices_1x1At1024(benchmark::State& state) {
    Setup s(1000, 512, 512, "CT", 1024, 1024, 1, 1);
    int direction = 1;
    for (auto _ : state) {
        const int current = s.view.GetCurrentImageIndex();
        if (current == 999) direction = -1;
        if (current == 0) direction = 1;
        s.view.StepImages(direction, false);
    }
    state.SetItemsProcessed(state.iterations());  // images a second
}

void BM_SeriesView_EndOfBurstFullRender_CT512_1x1At1024(benchmark::State& state) {
    Setup s(1000, 512, 512, "CT", 1024, 1024, 1, 1);
    s.view.SetCurrentImageIndex(500);
    for (auto _ : state) {
        s.view.EndStackScroll();  // moves the first image, marks dirty
        s.view.PrepareBackBuffer();
        s.view.SetCurrentImageIndex(s.view.GetCurrentImageIndex() == 500 ? 501 : 500);
    }
}

void BM_SeriesView_DirtyFullRender_4x8_512Tiles(benchmark::State& state) {
    Setup s(32, 512, 512, "CT", 8 * 512, 4 * 512, 4, 8);
    for (auto _ : state) {
        s.view.MarkDirty();
        s.view.PrepareBackBuffer();
    }
}

Setup& CR() {
    static Setup s(1, 2500, 3000, "CR", 1000, 1200, 1, 1);
    return s;
}

void BM_SeriesView_WindowLevelDragStep_CR2500x3000(benchmark::State& state) {
    Setup& s = CR();
    int dx = 1;
    for (auto _ : state) {
        s.view.ChangeWindowLevel(dx, dx, false);
        dx = -dx;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SeriesView_ZoomDragStep_CR2500x3000(benchmark::State& state) {
    Setup& s = CR();
    int dy = -1;
    for (auto _ : state) {
        s.view.ZoomBy(dy);
        dy = -dy;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SeriesView_PanDragStep_CR2500x3000(benchmark::State& state) {
    Setup& s = CR();
    int d = 3;
    for (auto _ : state) {
        s.view.PanBy(d, d);
        d = -d;
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- (4) scrolling images read from their files

// The pixels of each image come from its own DICOM file, read as the source of the program reads
// it: the whole file parsed, the frame decoded and copied out.
class FileImageManager : public DSXImageManager {
public:
    explicit FileImageManager(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void NotifyVisibleRegion(const std::string&, double, Region) override {}
    void ImageRequestedAgain(const std::string&, const std::string&) override {}
    void RequestImages(const std::string&, const std::string*, int) override {}
    int RequestThumbnailImages(const std::string&, const std::string*, int) override { return 1; }
    int LoadPixels(ImageLoadRequest* r) override {
        if (!r || !r->pixelBuffer) return 0;
        DcmFileFormat file;
        if (file.loadFile((folder_ / (r->sopInstanceUID + ".dcm")).string().c_str()).bad()) return 0;
        if (file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) return 0;
        const Uint16* words = nullptr;
        unsigned long count = 0;
        if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, words, &count).bad() || !words) return 0;
        std::lock_guard<std::recursive_mutex> hold(*r->pixelLock);
        auto* buffer = new unsigned char[count * 2];
        std::memcpy(buffer, words, count * 2);
        *r->pixelBuffer = buffer;
        if (r->loadedMark) *r->loadedMark = 1;
        return 1;
    }

private:
    std::filesystem::path folder_;
};

class FileFactory : public korvia::dsx::FakeDSXFactory {
public:
    FileFactory(korvia::dsx::FakeDSXSource& source, std::filesystem::path folder)
        : FakeDSXFactory(source), folder_(std::move(folder)) {}
    DSXImageManager* CreateDSXImageManager() override { return new FileImageManager(folder_); }

private:
    std::filesystem::path folder_;
};

void FillDataset(DcmDataset& dataset, const std::vector<unsigned char>& bytes, int columns, int rows, bool ct) {
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_HighBit, 11);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, ct ? 1 : 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, ct ? "-1024" : "0");
    dataset.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(bytes.data()),
                                    static_cast<unsigned long>(bytes.size() / 2));
}

constexpr int kFileImages = 500;

// The 500 files, written once per run; the page cache holds them, as it holds a study just received.
const std::filesystem::path& CTFiles() {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("korvia-seriesview-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        DJEncoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        const DJ_RPLossless lossless;
        for (int i = 0; i < kFileImages; ++i) {
            DcmFileFormat file;
            FillDataset(*file.getDataset(), Frame(512, 512, i, true), 512, 512, true);
            file.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
            file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, ("1.2.3." + std::to_string(i + 1)).c_str());
            file.getDataset()->chooseRepresentation(EXS_JPEGProcess14SV1, &lossless);
            file.saveFile((f / ("1.2.3." + std::to_string(i + 1) + ".dcm")).string().c_str(), EXS_JPEGProcess14SV1);
        }
        std::atexit([] { std::filesystem::remove_all(CTFiles()); });
        return f;
    }();
    return folder;
}

struct FileSetup {
    korvia::dsx::FakeDSXSource source;
    FileFactory factory{source, CTFiles()};
    CTree tree;
    std::unique_ptr<BenchSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;

    FileSetup() {
        App().InstallDir = CTFiles().string();
        StudyRootTags srt;
        srt.StudyInstanceUID = "1.2";
        srt.PatientID = "P";
        srt.Factory = &factory;
        CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, false);
        series = std::make_unique<BenchSeries>(study);
        for (int i = 0; i < kFileImages; ++i) {
            const std::string sop = "1.2.3." + std::to_string(i + 1);
            korvia::dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, "CT");
            for (auto [tag, text] : {std::pair{T(0x0028, 0x0010), "512"}, {T(0x0028, 0x0011), "512"},
                                     {T(0x0028, 0x0100), "16"}, {T(0x0028, 0x0101), "12"}, {T(0x0028, 0x0102), "11"},
                                     {T(0x0028, 0x0103), "1"}, {T(0x0028, 0x0004), "MONOCHROME2"},
                                     {T(0x0028, 0x0002), "1"}, {T(0x0028, 0x1052), "-1024"}, {T(0x0028, 0x1053), "1"}})
                h.SetText(tag, text);
            h.SetText(T(0x0020, 0x0013), std::to_string(i + 1));
            auto* image = new CImage(sop, &h, 0, &factory);
            image->LoadAttributes();
            series->AddImage(sop, image);
        }
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        settings->windowWidth = 400, settings->windowCentre = 40, settings->defaultWindowLevel = 0;
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(1, 1);
        view.SetClientSize(1024, 1024);
        view.MarkDirty();
        view.PrepareBackBuffer();
    }
};

// One pass from the first image to the last, one step a notch as the wheel gives them; the
// argument says whether the preloader reads ahead.
void BM_SeriesView_Scroll_CT512_500FromFiles(benchmark::State& state) {
    const bool preload = state.range(0) != 0;
    auto setup = std::make_unique<FileSetup>();
    std::unique_ptr<CPreloadImage> preloader;
    if (preload) {
        preloader = std::make_unique<CPreloadImage>();
        Display().preloader = preloader.get();
        ViewEnv().preloadDistance = 50;
        setup->view.SetPreloadEnabled(true);
        setup->view.SetSelected(true);
    }
    for (auto _ : state) setup->view.StepImages(1, false);
    state.SetItemsProcessed(state.iterations());  // images drawn a second
    state.SetLabel(preload ? "preloader on" : "preloader off");
    if (preloader) preloader->DeleteLoadingItems();
    Display().preloader = nullptr;
    setup.reset();
}

void BM_Dcmimgle_Scroll_CT512_500FromFiles_ScaledTo1024(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        const std::string file = (CTFiles() / ("1.2.3." + std::to_string(i++ % kFileImages + 1) + ".dcm")).string();
        DicomImage image(file.c_str());
        std::unique_ptr<DicomImage> scaled(image.createScaledImage(1024UL, 1024UL, kDcmimgleBilinear));
        scaled->setWindow(40, 400);
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- dcmimgle beside them


std::unique_ptr<DicomImage> PeerImage(DcmDataset& dataset, int columns, int rows, bool ct) {
    std::vector<unsigned char> bytes = Frame(columns, rows, 0, ct);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_HighBit, 11);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, ct ? 1 : 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, ct ? "-1024" : "0");
    dataset.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(bytes.data()),
                                    static_cast<unsigned long>(bytes.size() / 2));
    return std::make_unique<DicomImage>(&dataset, EXS_LittleEndianExplicit);
}

void BM_Dcmimgle_StackStep_CT512_ScaledTo1024(benchmark::State& state) {
    DcmDataset dataset;
    auto image = PeerImage(dataset, 512, 512, true);
    if (image->getStatus() != EIS_Normal) return state.SkipWithError("dcmimgle cannot read the frame");
    for (auto _ : state) {
        std::unique_ptr<DicomImage> scaled(image->createScaledImage(1024UL, 1024UL, kDcmimgleBilinear));
        scaled->setWindow(40, 400);
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Dcmimgle_WindowStep_CR2500x3000_ScaledTo1000x1200(benchmark::State& state) {
    DcmDataset dataset;
    auto image = PeerImage(dataset, 2500, 3000, false);
    if (image->getStatus() != EIS_Normal) return state.SkipWithError("dcmimgle cannot read the frame");
    std::unique_ptr<DicomImage> scaled(image->createScaledImage(1000UL, 1200UL, kDcmimgleBilinear));
    double width = 2000;
    for (auto _ : state) {
        scaled->setWindow(2048, width);
        width = width == 2000 ? 2001 : 2000;
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SeriesView_StackScroll_CT512_1000Slices_1x1At1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmimgle_StackStep_CT512_ScaledTo1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesView_EndOfBurstFullRender_CT512_1x1At1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesView_DirtyFullRender_4x8_512Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesView_WindowLevelDragStep_CR2500x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesView_ZoomDragStep_CR2500x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesView_PanDragStep_CR2500x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmimgle_WindowStep_CR2500x3000_ScaledTo1000x1200)->Unit(benchmark::kMillisecond);
// Wall time: the loading threads work beside the stepping thread.
BENCHMARK(BM_SeriesView_Scroll_CT512_500FromFiles)->Arg(0)->Arg(1)->Iterations(kFileImages - 1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmimgle_Scroll_CT512_500FromFiles_ScaledTo1024)->Iterations(kFileImages - 1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
