// The series views' MPR lines and volume display, as far as the program has them.
#include <ctime>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "MainFrame.h"
#include "WireView.h"
#include "korvia/dsx/DSXRecords.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/mpr/MprTool.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer::app {

namespace {

mpr::MprToolEngine& MprLineEngine() {
    static mpr::MprToolEngine engine([] {
        mpr::MprToolEngine::Hooks hooks;
        hooks.stack.loadAttributes = [](CImage& image) {
            if (image.GetHeader()) image.LoadAttributes();
            std::array<std::string, 4> labels;
            image.planeName.clear();
            image.GetOrientationLabel(0, 0, 0, labels);
        };
        hooks.stack.loadPixels = [](const std::vector<CImage*>& slices) {
            // Streamed slices still partial are asked for whole, together; the batch drops what
            // they hold, so nothing else goes through it.
            std::vector<CImage*> partial;
            for (CImage* slice : slices)
                if (slice->factory && slice->factory->GetIdentifier() == dsx_source::kStreaming && CImage::GetPixelData(slice) &&
                    slice->sourceLoadResult == 0)
                    partial.push_back(slice);
            if (!partial.empty()) CImage::LoadImages(partial);
            for (CImage* slice : slices)
                if (!CImage::GetPixelData(slice) && slice->LoadImage(0, 0, 0, 1) != 1) return false;
            return true;
        };
        hooks.stack.warn = [](const std::string& text) {
            if (view::ViewEnv().message) view::ViewEnv().message(text, 0x30);
        };
        hooks.log = [](const std::string& text) { sitebase::Log(text, sitebase::MISC); };
        // The bilinear pass once a drag pauses.
        hooks.later = [](std::function<void()> f) { QTimer::singleShot(120, [f = std::move(f)] { f(); }); };
        return hooks;
    }());
    return engine;
}

}  // namespace

void WireMpr(MainFrame&) {
    view::MprEnvironment& env = view::MprEnv();
    // ask: set with the views' message boxes (MainFrame::InstallViewMessageBoxes).
    env.message = [](const std::string& text, int icon) {
        if (view::ViewEnv().message) view::ViewEnv().message(text, icon);
    };
    env.now = [] {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return local;
    };
    env.volumeRenderingOption = 0;
    // No background reader runs beside an MPR build yet (the preloader and the thumbnail
    // generator come later): stopping and restarting them is nothing.
    env.stopBackground = [] {};
    env.restartBackground = [] {};
    // No cine bar: nothing plays.
    env.stopCine = [] { return false; };
    env.resumeCine = [] {};
    env.storingBlocked = [](CImage*) { return false; };
    // The MPR line reformats its stack; the volume display comes with WireVolume, after this.
    env.engine = &MprLineEngine();
    env.makeVolume = nullptr;
}

bool NeedsMissingSubsystem(std::uint16_t command) {
    switch (command) {
    case 6424: case 6426: case 6427: case 6429:     // volume display, its tool and re-render
    case 6430: case 6431: case 6449: case 6432:     // volume projections and option
    case 6422:                                      // hologram order of a volume
    case 6415: case 6416: case 6417: case 6418:     // volume orientations
    case 6420: case 6421: case 6436: case 6510:     // and its reset
    case 6500:                                      // 3-D plug-in operations
    case 8500: case 8501: case 8502:                // volume render modes
        return true;
    default: return false;
    }
}

}  // namespace korvia::viewer::app
