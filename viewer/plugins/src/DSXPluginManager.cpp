#include "korvia/viewer/DSXPluginManager.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "korvia/viewer/AppValues.h"

namespace korvia::viewer {

namespace {

struct RelayStore {
    std::mutex lock;
    std::map<WindowHandle, std::vector<RELAYENTRY>> lists;
};

RelayStore& Relay() {
    static RelayStore store;
    return store;
}

DSXPluginManager*& ApplicationManager() {
    static DSXPluginManager* manager = nullptr;
    return manager;
}

}  // namespace

DSXPluginManager::~DSXPluginManager() { UnloadAll(); }

bool DSXPluginManager::LoadPlugins() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder_.empty() || !fs::is_directory(folder_, ec)) return false;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.starts_with("kvDSX") && name.ends_with(".so")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    bool any = false;
    for (const auto& path : found)
        if (LoadPlugin(path.string())) any = true;
    return any;
}

CObjectFactory* DSXPluginManager::LoadPlugin(const std::string& path) {
    CObjectFactory* factory = CPluginManager::LoadPlugin(path);
    if (auto* source = dynamic_cast<DSXObjectFactory*>(factory)) {
        source->SetDatabase(App().StudyIndexDatabase);
        source->SetCallback(&DSXPluginManager::RelayWindowMessage);
    }
    return factory;
}

DSXObjectFactory* DSXPluginManager::GetFactory(const std::string& identifier) const {
    return dynamic_cast<DSXObjectFactory*>(FindFactory(identifier));
}

DSXObjectFactory* DSXPluginManager::GetFactory(int index) const {
    return dynamic_cast<DSXObjectFactory*>(CPluginManager::GetFactory(index));
}

bool DSXPluginManager::SetUserName(int index, const std::string& userName) const {
    if (index < 0 || index >= GetCount()) return false;
    DSXObjectFactory* factory = GetFactory(index);
    return factory && factory->SetUserName(userName) == 1;
}

int DSXPluginManager::RelayWindowMessage(DSXWindow* window, RELAYENTRY* entry) {
    if (!window || !entry) return 0;
    if (!IsWindow(*window)) {
        DiscardRelayedEntries(window);
        return 0;
    }
    {
        RelayStore& store = Relay();
        std::lock_guard<std::mutex> hold(store.lock);
        // A window that closed with entries still stored never takes them: they go here, so
        // that a viewer opening and closing studies all day keeps no list per window it had.
        std::erase_if(store.lists, [](const auto& held) { return !IsWindow(held.first); });
        std::vector<RELAYENTRY>& list = store.lists[*window];
        auto same = std::find_if(list.begin(), list.end(), [&](const RELAYENTRY& e) { return e.key == entry->key; });
        if (same != list.end()) *same = *entry;
        else list.push_back(*entry);
    }
    // Posted after the lock is left, so the window's thread never waits on a sender.
    return PostWindowMessage(*window, kRelayMessage, 0, 0) ? 1 : 0;
}

bool DSXPluginManager::FetchRelayedEntry(WindowHandle window, const std::vector<std::string>& shownImageKeys,
                                         RELAYENTRY& out) {
    RelayStore& store = Relay();
    std::lock_guard<std::mutex> hold(store.lock);
    auto it = store.lists.find(window);
    if (it == store.lists.end() || it->second.empty()) return false;
    std::vector<RELAYENTRY>& list = it->second;
    for (const std::string& key : shownImageKeys) {
        for (auto e = list.rbegin(); e != list.rend(); ++e) {
            if (e->key != key) continue;
            out = *e;
            list.erase(std::next(e).base());
            if (list.empty()) store.lists.erase(it);
            return true;
        }
    }
    out = list.front();
    list.erase(list.begin());
    if (list.empty()) store.lists.erase(it);
    return true;
}

std::size_t DSXPluginManager::RelayedWindowCount() {
    RelayStore& store = Relay();
    std::lock_guard<std::mutex> hold(store.lock);
    return store.lists.size();
}

void DSXPluginManager::DiscardRelayedEntries(DSXWindow* window) {
    if (!window) return;
    RelayStore& store = Relay();
    std::lock_guard<std::mutex> hold(store.lock);
    store.lists.erase(*window);
}

// The relay's lock is a function-local static, made on first use and gone at process exit;
// these two stay for the start-up and exit order the application keeps.
void DSXPluginManager::InitRelayLock() { Relay(); }
void DSXPluginManager::DeleteRelayLock() {}

DSXPluginManager* GetDSXPluginManager() { return ApplicationManager(); }
void SetDSXPluginManager(DSXPluginManager* manager) { ApplicationManager() = manager; }

}  // namespace korvia::viewer
