// The "Remote" rows of the study index's [Server] table kept in step with the enterprise device
// database. User-interface thread only.
#pragma once

#include <string>

namespace korvia::dsxnet {

class KVDatabase;

inline constexpr const char* kEnterpriseDataSource = "korviaEnterpriseManagement";

// The enterprise connection of the plug-in (closed between synchronisations).
KVDatabase& EnterpriseDatabase();
// Opens it with the stored login; false when it does not connect.
bool OpenEnterpriseDatabase();

// Applies the enterprise Device rows (every row, or those changed since "Last DB Update Time"),
// fetched `maxRows` at a time; 1 when a [Server] row was added, changed or deleted.
int SyncDeviceList(int maxRows, bool incremental);
// Deletes every [Server] row whose [Source] is "Remote".
void DeleteRemoteServers();
// The servers page's "get the latest device list": asks for a rebuild or an update.
void OnGetDeviceList();
// Brings the one "Remote" device up to date before it is queried (when the setting is on).
void RefreshServerFromEnterprise(const std::string& aeTitle);

// The workstation's local time in the form of "Last DB Update Time".
std::string CurrentUpdateTime();

}  // namespace korvia::dsxnet
