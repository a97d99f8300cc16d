// The plug-in folders' loader and the manager's plug-in objects.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "korvia/disc/DiscPipeline.h"

namespace korvia::disc {

namespace fs = std::filesystem;

CCDPluginManager::~CCDPluginManager() { UnloadAll(); }

CCDObjectFactory* CCDPluginManager::LoadPlugin(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto create = reinterpret_cast<CreateObjectFactoryFunction>(::dlsym(handle, kFactoryExport));
    CCDObjectFactory* factory = create ? create() : nullptr;
    if (!factory) {
        // A library without a factory is of no use; keeping it loaded would only hide it.
        ::dlclose(handle);
        return nullptr;
    }
    libraries_.push_back({handle, path, factory});
    return factory;
}

bool CCDPluginManager::LoadPlugins() {
    std::error_code ec;
    if (folder_.empty() || !fs::is_directory(folder_, ec)) return false;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        std::string ext = entry.path().extension().string();
        if (entry.is_regular_file(ec) && (ext == ".so" || ext == ".dll")) names.push_back(entry.path().string());
    }
    // A fixed order, so the objects (and the dialogs' lists) come in the same order on every start.
    std::sort(names.begin(), names.end());
    bool anyLoaded = false;
    for (const auto& name : names)
        if (LoadPlugin(name)) anyLoaded = true;
    return names.empty() || anyLoaded;
}

CCDObjectFactory* CCDPluginManager::GetFactory(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return libraries_[index].factory;
}

void CCDPluginManager::UnloadAll() {
    for (auto& library : libraries_) {
        delete library.factory;
        library.factory = nullptr;
        if (library.handle) ::dlclose(library.handle);
    }
    libraries_.clear();
}

}  // namespace korvia::disc
