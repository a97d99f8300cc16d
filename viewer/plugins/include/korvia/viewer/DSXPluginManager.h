// The data-source plug-ins of the install's DSX folder, and the relay through which sources and
// images leave keyed notices for a window: each relayed entry is stored for the window and
// message 1034 is posted to it; the window takes the entries out one by one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/PluginManager.h"
#include "korvia/viewer/WindowMessages.h"

namespace korvia::viewer {

inline constexpr unsigned kRelayMessage = kUserMessage + 10;  // 1034

class DSXPluginManager : public CPluginManager {
public:
    ~DSXPluginManager() override;

    // Every "kvDSX*.so" of the folder, in name order; true when a factory was obtained.
    bool LoadPlugins() override;
    // Hands a new factory the study index connection and the relay.
    CObjectFactory* LoadPlugin(const std::string& path) override;

    DSXObjectFactory* GetFactory(const std::string& identifier) const;
    DSXObjectFactory* GetFactory(int index) const;
    // True only when the factory at that index returned 1.
    bool SetUserName(int index, const std::string& userName) const;

    // The relay function the sources get. Posts 1034 to the window; a handle that is no longer
    // a window loses its stored entries and nothing is posted.
    static int RelayWindowMessage(DSXWindow* window, RELAYENTRY* entry);
    // Takes one entry for the window: the newest entry for the first shown image that has one
    // (`shownImageKeys`: the current image first), else the oldest. False when none is stored.
    static bool FetchRelayedEntry(WindowHandle window, const std::vector<std::string>& shownImageKeys,
                                  RELAYENTRY& out);
    static void DiscardRelayedEntries(DSXWindow* window);
    // How many windows the relay holds entries for: only live windows with entries not yet taken.
    static std::size_t RelayedWindowCount();
    static void InitRelayLock();
    static void DeleteRelayLock();
};

// The application's manager; null before start-up makes it.
DSXPluginManager* GetDSXPluginManager();
void SetDSXPluginManager(DSXPluginManager* manager);

}  // namespace korvia::viewer
