/*
 * Loads the 3-D plug-in once, on the caller's thread or on a background one, and records in
 * status_ whether a trial renderer worked. No lock guards that state: the public methods defined
 * here join the background thread before they read it, so a first read may block until the trial
 * ends. ThreeDOffered asks the one registered manager, which starts the load itself if nothing has
 * yet.
 */
#include "Plugins3D.h"

#include <exception>
#include <memory>

#include "korvia/render3d/Manager3D.h"
#include "korvia/viewer/app/Settings.h"

namespace korvia::viewer::app {

namespace {
Ckv3DPluginManager* g_threeDManager = nullptr;
}  // namespace

// The load uses this object's members, and destroying a std::thread that is still joinable
// terminates the program.
Ckv3DPluginManager::~Ckv3DPluginManager() { AwaitBackground(); }

bool Ckv3DPluginManager::LoadPlugins() {
    AwaitBackground();
    return Load(mainWindow_);
}

void Ckv3DPluginManager::LoadPluginsInBackground(std::function<void(std::int32_t)> loaded) {
    AwaitBackground();
    if (status_ != kNotTried) return;
    // the window's id is the user interface thread's to give
    const std::uintptr_t window = mainWindow_ ? mainWindow_() : 0;
    // The callback is handed the status because it runs on the new thread, where GetStatus would
    // try to join that thread to itself.
    background_ = std::thread([this, window, loaded = std::move(loaded)] {
        Load([window] { return window; });
        if (loaded) loaded(status_);
    });
}

void Ckv3DPluginManager::AwaitBackground() const {
    if (background_.joinable()) background_.join();
}

bool Ckv3DPluginManager::Tried() const {
    AwaitBackground();
    return status_ != kNotTried;
}

CObjectFactory* Ckv3DPluginManager::GetFirstFactory() const {
    AwaitBackground();
    return GetCount() >= 1 ? GetFactory(0) : nullptr;
}

bool Ckv3DPluginManager::Load(const std::function<std::uintptr_t()>& window) {
    if (status_ != kNotTried) return GetCount() >= 1;
    // The graphics device is what the trial renderer finds: there is no separate version record
    // to check first.
    auto* factory = dynamic_cast<render3d::Ckv3DObjectFactory*>(LoadPlugin(JoinInstallPath(folder_, render3d::kPluginFile)));
    if (!factory) {
        status_ = kNotLoaded;
        return false;
    }
    // Set ahead of the trial, so that a null trial, a failed Initialize, missing support or an
    // exception leaves this status. The result is true even then, as the plug-in itself did load.
    status_ = kNoRenderDevice;
    try {
        std::unique_ptr<render3d::Ckv3DManager> trial(factory->CreateManager());
        if (trial && trial->Initialize(window ? window() : 0) == 0 && trial->IsSupported()) status_ = kReady;
    } catch (const std::exception&) {
        // a device that throws cannot be offered either
    }
    return true;
}

std::int32_t Ckv3DPluginManager::GetStatus() {
    AwaitBackground();
    if (status_ == kNotTried) LoadPlugins();
    return status_;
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
