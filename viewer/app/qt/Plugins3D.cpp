#include "Plugins3D.h"

#include <memory>

#include "korvia/render3d/Manager3D.h"
#include "korvia/viewer/app/Settings.h"

namespace korvia::viewer::app {

bool Ckv3DPluginManager::LoadPlugins() {
    // The graphics device is what the trial renderer finds: there is no separate version record
    // to check first.
    auto* factory = dynamic_cast<render3d::Ckv3DObjectFactory*>(LoadPlugin(JoinInstallPath(folder_, render3d::kPluginFile)));
    if (!factory) {
        status_ = kNotLoaded;
        return false;
    }
    status_ = kNoRenderDevice;
    try {
        std::unique_ptr<render3d::Ckv3DManager> trial(factory->CreateManager());
        if (trial && trial->Initialize(mainWindow_) == 0 && trial->IsSupported()) status_ = kReady;
    } catch (const std::exception&) {
        // a device that throws cannot be offered either
    }
    return true;
}

}  // namespace korvia::viewer::app
