#include "Plugins3D.h"

#include <dlfcn.h>

#include <exception>
#include <memory>

#include "korvia/render3d/Manager3D.h"
#include "korvia/viewer/app/Settings.h"

namespace korvia::viewer::app {

namespace {
Ckv3DPluginManager* g_threeDManager = nullptr;
}  // namespace

bool Ckv3DPluginManager::LoadPlugins() {
    if (status_ != kNotTried) return GetCount() >= 1;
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
        if (trial && trial->Initialize(mainWindow_ ? mainWindow_() : 0) == 0 && trial->IsSupported()) status_ = kReady;
    } catch (const std::exception&) {
        // a device that throws cannot be offered either
    }
    return true;
}

std::int32_t Ckv3DPluginManager::GetStatus() {
    if (status_ == kNotTried) LoadPlugins();
    return status_;
}

Ckv3DPluginPreload::Ckv3DPluginPreload(const std::string& folder, std::function<void()> loaded) {
    // the flags of the manager's own load, so that it finds nothing left to bind
    thread_ = std::thread([this, path = JoinInstallPath(folder, render3d::kPluginFile), loaded = std::move(loaded)] {
        module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded) loaded();
    });
}

Ckv3DPluginPreload::~Ckv3DPluginPreload() {
    thread_.join();
    if (module_) ::dlclose(module_);
}

Ckv3DPluginManager* ThreeDPluginManager() { return g_threeDManager; }
void SetThreeDPluginManager(Ckv3DPluginManager* manager) { g_threeDManager = manager; }

bool ThreeDOffered() {
    Ckv3DPluginManager* manager = ThreeDPluginManager();
    if (!manager) return false;
    const std::int32_t status = manager->GetStatus();
    return status == Ckv3DPluginManager::kReady || status == 7;
}

}  // namespace korvia::viewer::app
