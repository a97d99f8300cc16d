// The 3-D plug-in manager of start-up: DeepView loaded from the install's library folder and
// tried once on the main window, so that the volume views know whether 3-D may be offered.
#pragma once

#include <cstdint>
#include <string>

#include "korvia/viewer/PluginManager.h"

namespace korvia::viewer::app {

class Ckv3DPluginManager : public CPluginManager {
public:
    // What the start-up trial found.
    enum Status : std::int32_t {
        kNotTried = 0,
        kReady = 2,           // loaded, and a trial renderer worked
        kNotLoaded = 3,       // no library, no entry, or no factory
        kNoRenderDevice = 5,  // loaded, but the trial renderer could not start or shade volumes
    };

    // The window the trial renderer starts on (0: none yet).
    explicit Ckv3DPluginManager(std::uintptr_t mainWindow = 0) : mainWindow_(mainWindow) {}
    // The plug-in file of the folder, then the trial; the status (also kept).
    bool LoadPlugins() override;
    std::int32_t GetStatus() const { return status_; }

private:
    std::uintptr_t mainWindow_;
    std::int32_t status_ = kNotTried;
};

}  // namespace korvia::viewer::app
