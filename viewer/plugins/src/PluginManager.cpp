#include "korvia/viewer/PluginManager.h"

#include <dlfcn.h>

#include <stdexcept>

namespace korvia::viewer {

CPluginManager::~CPluginManager() { ReleaseAll(); }

CObjectFactory* CPluginManager::LoadPlugin(const std::string& path) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto create = reinterpret_cast<CreateObjectFactoryFunction>(::dlsym(module, kCreateObjectFactoryExport));
    if (!create) {
        ::dlclose(module);
        return nullptr;
    }
    CObjectFactory* factory = create();
    if (!factory) {
        // Nothing of the plug-in is in use; release it at once.
        ::dlclose(module);
        return nullptr;
    }
    LIBINFO info;
    info.module = module;
    info.path = path;
    info.identifier = factory->GetIdentifier();
    info.factory = factory;
    libraries_.push_back(std::move(info));
    return factory;
}

bool CPluginManager::UnloadAll() {
    ReleaseAll();
    return true;
}

void CPluginManager::ReleaseAll() {
    for (LIBINFO& info : libraries_) {
        // The factory's code lives in the library: delete it before the library goes.
        delete info.factory;
        info.factory = nullptr;
        if (info.module) ::dlclose(info.module);
        info.module = nullptr;
    }
    libraries_.clear();
}

CObjectFactory* CPluginManager::GetFactory(int index) const {
    if (index < 0 || index >= GetCount()) throw std::invalid_argument("CPluginManager::GetFactory: index out of range");
    return libraries_[static_cast<std::size_t>(index)].factory;
}

CObjectFactory* CPluginManager::FindFactory(const std::string& identifier) const {
    for (const LIBINFO& info : libraries_)
        if (info.identifier == identifier) return info.factory;
    return nullptr;
}

}  // namespace korvia::viewer
