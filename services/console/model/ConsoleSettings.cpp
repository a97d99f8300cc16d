#include "ConsoleSettings.h"

#include "ManualStopList.h"
#include "ServicePassword.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::console {

using platform::RegistryKey;

namespace {

std::optional<RegistryKey> OpenForWriting() {
    if (auto key = RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey)) return key;
    return RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey, platform::KeyAccess::ReadWrite);
}

}  // namespace

ConsoleSettings ConsoleSettings::Load() {
    auto key = sitebase::OpenSettingsKey();
    const RegistryKey* k = key ? &*key : nullptr;
    auto text = [&](const char* name) { return sitebase::GetRegLocalMachineStr(k, name, 1); };
    auto number = [&](const char* name) { return sitebase::GetRegLocalMachineInt(k, name, 1); };
    ConsoleSettings s;
    s.aeTitle = text("AE Title");
    s.port = text("Port");
    s.installDir = text("Install Dir");
    s.storageDir = text("Storage Dir");
    s.logDir = text("Log Dir");
    s.servicePassword = text("Service Password");
    s.dbDays = text("DB Days");
    s.dbTime = text("DB Time");
    s.serverChildPriority = text("Server Child Priority");
    s.highwater = number("Highwater");
    s.lowwater = number("Lowwater");
    s.daysBetweenMaintenance = number("Days between DB maintenance");
    s.studiesBetweenMaintenance = number("Number of new Studies between DB maintenance");
    s.maxConnections = number("Maximum Connections");
    if (key && sitebase::GetRegLocalMachineStr(k, kManualStopValue, 0).empty()) key->SetString(kManualStopValue, "None");
    if (!s.servicePassword.empty() && !IsVerifier(s.servicePassword)) {
        s.servicePassword = MakeVerifier(s.servicePassword);
        if (auto writable = OpenForWriting()) writable->SetString("Service Password", s.servicePassword);
    }
    return s;
}

void ConsoleSettings::Save() const {
    auto key = OpenForWriting();
    if (!key) return;
    // A value in clear never goes back to the store.
    std::string password = servicePassword.empty() || IsVerifier(servicePassword) ? servicePassword
                                                                                  : MakeVerifier(servicePassword);
    key->SetString("AE Title", aeTitle);
    key->SetString("Port", port);
    key->SetString("Install Dir", installDir);
    key->SetString("Storage Dir", storageDir);
    key->SetString("Log Dir", logDir);
    key->SetString("Service Password", password);
    key->SetString("DB Days", dbDays);
    key->SetString("DB Time", dbTime);
    key->SetString("Server Child Priority", serverChildPriority);
    key->SetDword("Highwater", static_cast<std::uint32_t>(highwater));
    key->SetDword("Lowwater", static_cast<std::uint32_t>(lowwater));
    key->SetDword("Days between DB maintenance", static_cast<std::uint32_t>(daysBetweenMaintenance));
    key->SetDword("Number of new Studies between DB maintenance", static_cast<std::uint32_t>(studiesBetweenMaintenance));
    key->SetDword("Maximum Connections", static_cast<std::uint32_t>(maxConnections));
}

}  // namespace korvia::console
