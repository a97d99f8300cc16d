#include "DeviceSync.h"

#include <ctime>

#include "DSXModule.h"
#include "KVDataObject.h"
#include "StoredLogin.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::dsxnet {

namespace {

// "Last DB Update Time" as the database compares times: a timestamp, not the settings' text.
std::string UpdateTimeForDatabase() {
    auto date = CDate::FromText(Module().lastUpdateTime);
    return date ? date->Iso() : CDate{1899, 12, 30, 23, 0, 0}.Iso();
}

std::string LaterThanCondition(KVDatabase& db) {
    return db.DatabaseKind() == sitebase::odbc::Kind::PostgreSQL ? "[Device].[LastChangedTime] > CAST(? AS TIMESTAMP)"
                                                                 : "[Device].[LastChangedTime] > ?";
}

struct DeviceValues {
    std::string deviceId, aeTitle, description, hostname, port, type;
    int isDefault = 0;
    int deleted = 0;
};

DeviceValues Current(KVDataObject& data) {
    DeviceValues v;
    v.deviceId = data.GetField("DeviceID").AsString();
    v.aeTitle = data.GetField("AETitle").AsString();
    v.description = data.GetField("Description").AsString();
    v.hostname = data.GetField("Hostname").AsString();
    v.port = data.GetField("Port").AsString();
    v.type = data.GetField("Type").AsString();
    v.isDefault = data.GetField("Default").AsInteger();
    v.deleted = data.GetField("Deleted").AsInteger();
    return v;
}

void Assign(studyservices::CServersSet& set, const DeviceValues& v) {
    set.m_AETitle = v.aeTitle;
    set.m_Default = v.isDefault;
    set.m_Description = v.description;
    set.m_Hostname = v.hostname;
    set.m_Port = v.port;
    set.m_Source = "Remote";
    set.m_Type = v.type;
}

// Applies one enterprise row; true when a [Server] row changed.
bool Apply(const DeviceValues& v) {
    studyservices::CServersSet set(Module().database);
    set.m_strFilter = "[DeviceID] = ?";
    set.m_filterParameters.emplace_back(v.deviceId);
    if (!set.Open(0, nullptr, 0)) return false;
    bool found = false;
    while (!set.IsEOF()) {
        if (set.m_DeviceID == v.deviceId) {
            found = true;
            break;
        }
        set.MoveNext();
    }
    bool changed = false;
    if (found) {
        if (v.deleted) {
            set.Delete();
        } else {
            set.Edit();
            Assign(set, v);
            set.Update();
        }
        changed = true;
    } else if (!v.deleted) {
        set.AddNew();
        set.m_DeviceID = v.deviceId;
        Assign(set, v);
        set.Update();
        changed = true;
    }
    set.Close();
    return changed;
}

}  // namespace

KVDatabase& EnterpriseDatabase() {
    static KVDatabase database;
    return database;
}

bool OpenEnterpriseDatabase() {
    std::string user = GetStoredLoginName().value_or("");
    std::string password = GetStoredPassword().value_or("");
    bool opened = EnterpriseDatabase().OpenWithLogin(kEnterpriseDataSource, user, password, 5);
    password.assign(password.size(), '\0');
    return opened;
}

std::string CurrentUpdateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
    return text;
}

int SyncDeviceList(int maxRows, bool incremental) {
    KVDatabase& db = EnterpriseDatabase();
    KVDataObject data("Device", "DeviceID", &db);
    data.BindAllFields();
    if (incremental) data.SetFilter(LaterThanCondition(db), {UpdateTimeForDatabase()});
    // A stable order, so that the rows of one run are read page by page without gaps.
    data.SetSort("[Device].[LastChangedTime], [Device].[DeviceID]");
    bool changed = false;
    for (int skip = 0;; skip += maxRows) {
        if (!data.Fetch(maxRows, false, skip)) break;
        for (int row = 0; row < data.GetRowCount(); ++row) {
            data.SetRow(row);
            if (Apply(Current(data))) changed = true;
        }
        if (data.GetRowCount() < maxRows) break;
    }
    if (changed) Module().lastUpdateTime = CurrentUpdateTime();
    return changed ? 1 : 0;
}

void DeleteRemoteServers() {
    studyservices::CServersSet set(Module().database);
    set.m_strFilter = "[Source] = 'Remote'";
    if (!set.Open(0, nullptr, 0)) return;
    while (!set.IsEOF()) {
        set.Delete();
        set.MoveNext();
    }
    set.Close();
}

void OnGetDeviceList() {
    CDSXApp& app = CDSXApp::Instance();
    if (!OpenEnterpriseDatabase()) {
        app.Prompt().Tell("Unable to connect to Enterprise Manager.\nCannot update device list.", DSXPrompt::Stop);
        return;
    }
    bool rebuild = app.Prompt().AskYesNo(
        "Would you like to rebuild the entire device list?\nClick \"Yes\" to rebuild the entire device list.  This may "
        "take a few seconds.\nClick \"No\" to get updates only.",
        DSXPrompt::Question, false);
    if (rebuild) {
        DeleteRemoteServers();
        SyncDeviceList(1000, false);
    } else {
        SyncDeviceList(1000, true);
    }
    EnterpriseDatabase().Close();
}

void RefreshServerFromEnterprise(const std::string& aeTitle) {
    if (!Module().autoUpdateDeviceList) return;
    studyservices::CServersSet set(Module().database);
    set.m_strFilter = "[AE Title] = ? AND [Source] = 'Remote'";
    set.m_filterParameters.emplace_back(aeTitle);
    try {
        if (!set.Open(0, nullptr, 0)) return;
        if (set.IsEOF()) {
            set.Close();
            return;
        }
        bool withdrawn = false;
        if (OpenEnterpriseDatabase()) {
            KVDatabase& db = EnterpriseDatabase();
            {
                KVDataObject data("Device", "DeviceID", &db);
                data.BindAllFields();
                data.SetFilter("[Device].[DeviceID] = ? AND " + LaterThanCondition(db),
                               {set.m_DeviceID, UpdateTimeForDatabase()});
                if (data.Fetch(1) && data.GetRowCount() > 0) {
                    DeviceValues v = Current(data);
                    if (v.deleted) {
                        withdrawn = true;
                    } else {
                        set.Edit();
                        Assign(set, v);
                        set.Update();
                    }
                    Module().lastUpdateTime = CurrentUpdateTime();
                }
            }
            db.Close();
        }
        if (withdrawn) {
            CDSXApp::Instance().Prompt().Tell(
                "Enterprise Manager has indicated that this server is no longer available.\nIt will be removed from "
                "the database.",
                DSXPrompt::Information);
            set.Delete();
        }
        set.Close();
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
        if (EnterpriseDatabase().IsOpen() && EnterpriseDatabase().Nesting() == 0) EnterpriseDatabase().Close();
    }
}

}  // namespace korvia::dsxnet
