#include "ManualStopList.h"

#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::console {

namespace {

// Where the entry equal to `name` starts, or npos.
size_t FindEntry(const std::string& list, const std::string& name) {
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        size_t length = (comma == std::string::npos ? list.size() : comma) - start;
        if (length == name.size() && list.compare(start, length, name) == 0) return start;
        if (comma == std::string::npos) return std::string::npos;
        start = comma + 1;
    }
}

bool Empty(const std::string& list) { return list.empty() || list == "None"; }

std::string Cut(const std::string& name) { return name.substr(0, kDisplayNameLimit); }

}  // namespace

bool InManualStopList(const std::string& list, const std::string& name) {
    return !Empty(list) && FindEntry(list, name) != std::string::npos;
}

std::string AddToManualStopList(const std::string& list, const std::string& name) {
    if (InManualStopList(list, name)) return list;
    if (Empty(list)) return name;
    return name + "," + list;
}

std::string RemoveFromManualStopList(const std::string& list, const std::string& name) {
    if (Empty(list)) return list;
    size_t start = FindEntry(list, name);
    if (start == std::string::npos) return list;
    std::string rest = list;
    rest.erase(start, name.size());
    if (start < rest.size()) rest.erase(start, 1);
    return rest.empty() ? "None" : rest;
}

void UpdateManualStopList(const std::string& name, bool add) {
    std::string list = sitebase::GetRegLocalMachineStr(kManualStopValue, 1);
    // the list may name the program in the language the site had when it was stopped
    std::string changed = list;
    if (add && !IsManuallyStopped(name)) changed = AddToManualStopList(list, Cut(name));
    if (!add)
        for (const std::string& alias : sitebase::ProcessNameAliases(Cut(name)))
            changed = RemoveFromManualStopList(changed, Cut(alias));
    if (changed.empty()) changed = "None";
    if (auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey))
        key->SetString(kManualStopValue, changed);
}

bool IsManuallyStopped(const std::string& name) {
    const std::string list = sitebase::GetRegLocalMachineStr(kManualStopValue, 1);
    for (const std::string& alias : sitebase::ProcessNameAliases(Cut(name)))
        if (InManualStopList(list, Cut(alias))) return true;
    return false;
}

}  // namespace korvia::console
