// The text overlay's speed goal: laying out 32 tiles x 20 rows of corner text in under 2 ms a
// frame, with real font metrics (Qt's raster painter, offscreen). Beside it the same layout with
// fonts resolved per row (no cache) and a full frame that also paints every row.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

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
            s.manager.DrawLayout("CT", dc, s.Tile(t), s.headers[static_cast<std::size_t>(t)], flags, false, position, 1, 1);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OverlayLayout32x20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayLayout32x20_ColdFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayLayout32x20_FontsPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayFrame32x20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
