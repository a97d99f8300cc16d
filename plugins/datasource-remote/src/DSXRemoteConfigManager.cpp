// How the remote data source presents itself in the study manager.
#include <new>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "ServerWidgets.h"
#include "korvia/platform/DataRoot.h"

namespace korvia::dsxnet {

std::string DSXRemoteConfigManager::GetName() { return CDSXApp::Instance().Text(IDS_SOURCE_NAME); }

// Only the path is filled in; the image is not opened here. A null bitmap is ignored.
void DSXRemoteConfigManager::GetBitmap(DSXBitmap* bitmap) {
    if (bitmap) bitmap->file = (platform::ShareDir() / "resources" / "kvDSXNet-6006.xpm").string();
}

// Gives null instead of throwing when memory for the object runs out.
DSXDeviceCtrl* DSXRemoteConfigManager::CreateDeviceCtrl() { return new (std::nothrow) DSXRemoteDeviceCtrl(); }

DSXPropertyPage* DSXRemoteConfigManager::CreatePropertyPage() { return new (std::nothrow) CRemotePage(); }

void DSXRemoteConfigManager::GetSourceInfo(DSXSOURCEINFO& out) {
    static constexpr std::int32_t values[19] = {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 4100, 1, 0};
    // The values are matched to the fields by position alone, so their order must not change.
    for (int i = 0; i < 19; ++i) out.Fields[static_cast<std::size_t>(i)] = values[i];
}

// Fills only as many entries as count allows. Ids 2 and 3 are the commands that NotifyItems
// handles: 2 retrieves the records, 3 opens the queue monitor.
void DSXRemoteConfigManager::GetCommands(DSXCommandEntry* entries, int count) {
    if (!entries) return;
    CDSXApp& app = CDSXApp::Instance();
    if (count > 0) {
        entries[0].caption = app.Text(IDS_RETRIEVE);
        entries[0].commandId = 2;
        entries[0].statusText = app.Text(IDS_RETRIEVE_STATUS);
        entries[0].switches = {0, 1, 1, 1};
    }
    if (count > 1) {
        entries[1].caption = app.Text(IDS_QUEUE);
        entries[1].commandId = 3;
        entries[1].statusText = app.Text(IDS_QUEUE_STATUS);
        entries[1].switches = {1, 1, 1, 1};
    }
    // Marks the unused slots 2 to 4; with a count of 3 only entry 2 is marked, and entries from 5
    // on stay untouched.
    for (int i = 2; i < count && i < 5; ++i) entries[i].commandId = -1;
}

// Sets the two texts only; the entry's command id and switches keep the caller's values.
void DSXRemoteConfigManager::GetServersButton(DSXCommandEntry& entry) {
    CDSXApp& app = CDSXApp::Instance();
    entry.caption = app.Text(IDS_SERVERS);
    entry.statusText = app.Text(IDS_SERVERS_STATUS);
}

}  // namespace korvia::dsxnet
