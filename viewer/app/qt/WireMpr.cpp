// The series views' MPR lines and volume display, as far as the program has them.
#include <ctime>

#include <QMessageBox>

#include "MainFrame.h"
#include "WireView.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer::app {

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
    // The reformatting of MPR lines and the volume interface are not built: the MPR line tool
    // and the volume commands are unavailable (NeedsMissingSubsystem), and the view's own
    // checks refuse an MPR line or a volume without them.
    env.engine = nullptr;
    env.makeVolume = nullptr;
}

bool NeedsMissingSubsystem(std::uint16_t command) {
    switch (command) {
    case 6444:                                      // MPR line tool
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
