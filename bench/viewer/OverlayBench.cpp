// The text overlay's speed goal: laying out 32 tiles x 20 rows of corner text in under 2 ms a
// frame, with real font metrics (Qt's raster painter, offscreen). Beside it the same layout with
// fonts resolved per row (no cache) and a full frame that also paints every row. And a scroll
// step's corner text on a grey tile (the back buffer): four shadowed blocks and four letters, two
// lines new at each image, and its scale rulers; run them over another build's libraries (LD_LIBRARY_PATH) to compare.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/overlay/OverlayManager.h"

using namespace korvia::viewer;

namespace {

constexpr int kTiles = 32, kColumns = 8, kTileSize = 256;

// Four corners of five rows, two header values a row.
std::string Section() {
    std::string items, quadrants;
    for (int i = 0; i < 10; ++i)
        items += "<DISPLAYITEM item=\"V" + std::to_string(i) + "\" tag=\"0x0010" + std::to_string(1000 + i) + "\"/>";
    for (const char* location : {"TL", "TR", "BL", "BR"}) {
        quadrants += std::string("<QUADRANT location=\"") + location + "\">";
        for (int r = 0; r < 5; ++r)
            quadrants += "<ROW crop=\"\"><OVERLAYITEM item=\"V" + std::to_string(2 * r) + "\" postfix=\" \"/><OVERLAYITEM item=\"V" +
                         std::to_string(2 * r + 1) + "\"/></ROW>";
        quadrants += "</QUADRANT>";
    }
    return "<PREFERENCES><KORVIAOVERLAY><DISPLAYITEMDEFINITION><USERDEFINEDITEMS>" + items +
           "</USERDEFINEDITEMS></DISPLAYITEMDEFINITION><LAYOUTDEFINITION><MODALITYOVERLAY modality=\"CT\">" + quadrants +
           "</MODALITYOVERLAY></LAYOUTDEFINITION></KORVIAOVERLAY></PREFERENCES>";
}

struct Scene {
    COverlayManager manager{ui::ParseXml(Section())};
    std::vector<std::map<std::uint32_t, std::string>> headers;  // one a tile
    QImage image{kColumns * kTileSize, (kTiles / kColumns) * kTileSize, QImage::Format_RGB32};
    Scene() {
        manager.LoadKorviaOverlay();
        // Half the values are the study's, half change from image to image (numbers, positions).
        headers.resize(kTiles);
        for (int t = 0; t < kTiles; ++t)
            for (int i = 0; i < 10; ++i)
                headers[static_cast<std::size_t>(t)][0x00101000u + static_cast<unsigned>(i)] =
                    i < 5 ? "Study value " + std::to_string(i * 1234) : "Image " + std::to_string(t * 10 + i);
    }
    RECT Tile(int t) const {
        const int x = (t % kColumns) * kTileSize, y = (t / kColumns) * kTileSize;
        return {x + 5, y + 5, x + kTileSize - 5, y + kTileSize - 5};
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void Layout(benchmark::State& state, bool cached, bool freshEachFrame = false) {
    Scene& s = TheScene();
    CQtDC dc(s.image);
    COverlayDefinition& d = *s.manager.Definition();
    OverlayFontCache fonts;
    for (auto _ : state) {
        if (freshEachFrame) fonts = OverlayFontCache();
        for (int t = 0; t < kTiles; ++t) {
            const OverlaySources sources{&s.headers[static_cast<std::size_t>(t)], &d.mandatoryItems, &d.korviaDefinedItems,
                                         &d.userDefinedItems, &d.conditionalMandatoryItems};
            CModalityOverlay copy(&d, *d.FindModalityOverlay("CT"));
            const RECT tile = s.Tile(t);
            copy.DrawQuadrants(true, &dc, &tile, sources, false, 1, 1, cached ? &fonts : nullptr);
            benchmark::DoNotOptimize(copy.quadrants[0]->rows[0]->truncated);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OverlayLayout32x20(benchmark::State& state) { Layout(state, true); }
// The first frame of new images: nothing measured yet.
void BM_OverlayLayout32x20_ColdFrame(benchmark::State& state) { Layout(state, true, true); }
void BM_OverlayLayout32x20_FontsPerRow(benchmark::State& state) { Layout(state, false); }

void BM_OverlayFrame32x20(benchmark::State& state) {
    Scene& s = TheScene();
    CQtDC dc(s.image);
    LayoutMessageFlags flags;
    for (auto _ : state) {
        for (int t = 0; t < kTiles; ++t) {
            int position[2] = {0, 0};
            s.manager.DrawLayout("CT", dc, s.Tile(t), s.headers[static_cast<std::size_t>(t)], flags, false, position, 1, 1,
                                 {});
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void Shadowed(CDC& dc, const std::string& text, RECT r, unsigned format) {
    dc.SetTextColor(RGBColour(0, 0, 0));
    RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    dc.DrawText(text, shadow, format | DT_NOPREFIX);
    dc.SetTextColor(RGBColour(255, 255, 255));
    dc.DrawText(text, r, format | DT_NOPREFIX);
}

// `slices` images in turn; 0 for a new image at every step, as a first scroll through a long series,
// where each image's own lines are new.
void GreyTileText(benchmark::State& state, int slices) {
    const int w = 870, h = 550;
    std::vector<unsigned char> bits(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 7);
    int image = 0;
    for (auto _ : state) {
        const int n = slices ? image++ % slices : image++;
        CQtDC dc(bits.data(), w, h, 8);  // as the view makes one for each paint
        dc.SelectFont({130, "", true});
        const RECT top{5, 25, w - 5, h - 5}, lower{5, h - 70, w - 5, h - 5}, last{5, h - 30, w - 5, h - 5};
        Shadowed(dc, "Ex: 75\nAxial\nSe: 1/1\nIm: " + std::to_string(n + 1) + "/300\nAx: H" + std::to_string(500 - n) + ".0\n\nMag: 1.1x",
                 top, DT_LEFT);
        Shadowed(dc, "Phantom Scenario\n1970 Jan 01  O  PH75\nAcc: A75\n2024 Mar 05\nStdy Tm: 10:15:00\n\n512 x 512\nBONE", top,
                 DT_RIGHT);
        Shadowed(dc, "200.0 mA\n2.5 mm\nW:400  L:40", lower, DT_LEFT);
        Shadowed(dc, "DFOV: 35.8 x 35.8cm", last, DT_RIGHT);
        dc.SelectFont({160, "", true});
        const struct {
            int x, y;
            const char* letter;
        } letters[] = {{430, 8, "A"}, {5, 270, "R"}, {850, 270, "L"}, {430, 520, "P"}};
        for (const auto& l : letters) {
            dc.SetTextColor(RGBColour(0, 0, 0));
            dc.TextOut(l.x + 1, l.y + 1, l.letter);
            dc.SetTextColor(RGBColour(255, 255, 255));
            dc.TextOut(l.x, l.y, l.letter);
        }
    }
    benchmark::DoNotOptimize(bits.data());
    state.SetItemsProcessed(state.iterations());
}

void BM_GreyTileText_ScrollStep(benchmark::State& state) { GreyTileText(state, 300); }
void BM_GreyTileText_NewImageStep(benchmark::State& state) { GreyTileText(state, 0); }

// The dotted frame of a 575x573 tile on the window's colour store, its four sides, with a new CQtDC
// as the view's compose makes.
void BM_DottedTileFrame(benchmark::State& state) {
    QImage store(600, 600, QImage::Format_RGB32);
    store.fill(Qt::black);
    for (auto _ : state) {
        CQtDC dc(store);
        const COLORREF ink = RGBColour(255, 255, 0);
        dc.DottedLine({10, 10, 585, 11}, ink);
        dc.DottedLine({10, 582, 585, 583}, ink);
        dc.DottedLine({10, 10, 11, 583}, ink);
        dc.DottedLine({584, 10, 585, 583}, ink);
    }
    benchmark::DoNotOptimize(store.constBits());
    state.SetItemsProcessed(state.iterations());
}

// A scroll step's scale rulers on a grey tile: an upright and a level line of 300-odd pixels with a
// tick at each centimetre, every line XORed onto the back buffer, with a new CQtDC as the view makes.
void BM_GreyTileRulers_ScrollStep(benchmark::State& state) {
    const int w = 575, h = 573;
    std::vector<unsigned char> bits(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) {
        CQtDC dc(bits.data(), w, h, 8);
        const int at = w - 29, bottom = h - 29, p0 = 115, p1 = 459, ticks = 15;
        for (int i = 0; i <= ticks; ++i) {
            const int p = p0 + i * (p1 - p0) / ticks, length = i % 5 == 0 ? 28 : 14;
            dc.XorLine(at, p, at - length, p);
            dc.XorLine(p, bottom, p, bottom - length);
        }
        dc.XorLine(at, p0, at, p1);
        dc.XorLine(p0, bottom, p1, bottom);
    }
    benchmark::DoNotOptimize(bits.data());
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OverlayLayout32x20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayLayout32x20_ColdFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayLayout32x20_FontsPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayFrame32x20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyTileText_ScrollStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DottedTileFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreyTileText_NewImageStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreyTileRulers_ScrollStep)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
