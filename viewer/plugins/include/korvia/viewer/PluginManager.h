// The base of the viewer's plug-in managers: loads shared objects that export
// CreateObjectFactory, keeps one LIBINFO per loaded plug-in in load order, finds factories by
// index or identifier and releases everything at the end (factory first, then its library).
#pragma once

#include <string>
#include <vector>

#include "korvia/dsx/ObjectFactory.h"

namespace korvia::viewer {

struct LIBINFO {
    void* module = nullptr;  // dlopen handle
    std::string path;
    std::string name;        // left empty by the loaders here
    std::string identifier;  // the factory's identifier at load time
    CObjectFactory* factory = nullptr;  // owned by the manager
};

class CPluginManager {
public:
    CPluginManager() = default;
    virtual ~CPluginManager();
    CPluginManager(const CPluginManager&) = delete;
    CPluginManager& operator=(const CPluginManager&) = delete;

    // Null when the library does not load, lacks the export or gives no factory; no entry then.
    virtual CObjectFactory* LoadPlugin(const std::string& path);
    // True when at least one plug-in was loaded.
    virtual bool LoadPlugins() = 0;
    virtual bool UnloadAll();

    void SetFolder(const std::string& folder) { folder_ = folder; }
    const std::string& GetFolder() const { return folder_; }
    int GetCount() const { return static_cast<int>(libraries_.size()); }
    // Throws std::invalid_argument for an index outside 0 .. count - 1.
    CObjectFactory* GetFactory(int index) const;
    // First entry in load order whose identifier equals the text exactly; null when none.
    CObjectFactory* FindFactory(const std::string& identifier) const;
    const LIBINFO& GetInfo(int index) const { return libraries_.at(static_cast<std::size_t>(index)); }

protected:
    std::string folder_;
    std::vector<LIBINFO> libraries_;

private:
    void ReleaseAll();
};

}  // namespace korvia::viewer
