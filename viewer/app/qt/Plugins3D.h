// The 3-D plug-in manager of start-up: DeepView from the install's library folder, tried once on
// the main window so that the volume views know whether 3-D may be offered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "korvia/viewer/PluginManager.h"

namespace korvia::viewer::app {

class Ckv3DPluginManager : public CPluginManager {
public:
    // What the trial found.
    enum Status : std::int32_t {
        kNotTried = 0,
        kReady = 2,           // loaded, and a trial renderer worked
        kNotLoaded = 3,       // no library, no entry, or no factory
        kNoRenderDevice = 5,  // loaded, but the trial renderer could not start or shade volumes
    };

    // The window the trial renderer starts on (0: none yet).
    explicit Ckv3DPluginManager(std::function<std::uintptr_t()> mainWindow = {}) : mainWindow_(std::move(mainWindow)) {}
    // The plug-in file of the folder, then the trial; true when the plug-in loaded.
    bool LoadPlugins() override;
    // What LoadPlugins found (start-up runs it; a manager made elsewhere tries at the first read).
    std::int32_t GetStatus();
    bool Tried() const { return status_ != kNotTried; }
    CObjectFactory* GetFirstFactory() const { return GetCount() >= 1 ? GetFactory(0) : nullptr; }

private:
    std::function<std::uintptr_t()> mainWindow_;
    std::int32_t status_ = kNotTried;
};

// The plug-in's file of `folder` and the libraries it needs, loaded on a thread of their own: the
// renderer's libraries are large, and relocating them took some 90 ms of the user-interface
// thread. The manager's own load then finds them loaded. `loaded` runs on that thread at its end.
class Ckv3DPluginPreload {
public:
    Ckv3DPluginPreload(const std::string& folder, std::function<void()> loaded);
    // Waits for the thread, then lets go of the file (the manager holds it from its own load on).
    ~Ckv3DPluginPreload();
    Ckv3DPluginPreload(const Ckv3DPluginPreload&) = delete;
    Ckv3DPluginPreload& operator=(const Ckv3DPluginPreload&) = delete;

private:
    void* module_ = nullptr;
    std::thread thread_;
};

// The program's one manager (made by start-up; null before).
Ckv3DPluginManager* ThreeDPluginManager();
void SetThreeDPluginManager(Ckv3DPluginManager* manager);
// Whether 3-D may be offered: the manager's status is ready (the trial runs on the first call).
bool ThreeDOffered();

}  // namespace korvia::viewer::app
