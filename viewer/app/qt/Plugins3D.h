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
    // Waits for a load still running on its thread.
    ~Ckv3DPluginManager() override;
    // The plug-in file of the folder, then the trial; true when the plug-in loaded.
    bool LoadPlugins() override;
    // LoadPlugins on a thread of its own: the renderer's libraries are large (relocating them took
    // some 90 ms) and the trial renderer compiles its shaders, none of which needs the user
    // interface's thread (the renderer draws off screen). Every read of the manager waits for it;
    // `loaded` runs on that thread at its end, with the status. Nothing when the manager has tried.
    void LoadPluginsInBackground(std::function<void(std::int32_t)> loaded = {});
    // What LoadPlugins found (start-up runs it; a manager made elsewhere tries at the first read).
    std::int32_t GetStatus();
    bool Tried() const;
    CObjectFactory* GetFirstFactory() const;

private:
    bool Load(const std::function<std::uintptr_t()>& window);
    void AwaitBackground() const;

    std::function<std::uintptr_t()> mainWindow_;
    std::int32_t status_ = kNotTried;
    mutable std::thread background_;
};

// The program's one manager (made by start-up; null before).
Ckv3DPluginManager* ThreeDPluginManager();
void SetThreeDPluginManager(Ckv3DPluginManager* manager);
// Whether 3-D may be offered: the manager's status is ready (the trial runs on the first call).
bool ThreeDOffered();

}  // namespace korvia::viewer::app
