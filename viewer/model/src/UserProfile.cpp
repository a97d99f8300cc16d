/*
 * Stores user preferences in memory under a group and element and moves them to and from the
 * current user's key store. Modality preferences first turn the modality code into a group number
 * and then use the same store. Each value is an int or a string, and Load must run before stored
 * values can be read.
 */
#include "korvia/viewer/UserProfile.h"

#include <cstdio>
#include <cstdlib>

#include "korvia/platform/KeyStore.h"

namespace korvia::viewer {

namespace {

// Load and Save must use the same path, or saved preferences are not found again.
constexpr const char* kProfileKey = "Software\\Korvia Medical\\Korvia\\Profile";

// Strips spaces and tabs at both ends; a blank string becomes empty. For " CT " a is 1 and b is 2,
// so two characters are kept.
std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

CUserProfile::CUserProfile() {
    static const char* modalities[] = {"CR", "CT", "MR", "NM", "US", "XA", "RF", "DX", "MG",
                                       "PT", "OT", "RT", "SC", "IO", "ES", "XC", "PX", "KO"};
    // Numbers follow the list order: CR gets 0x0C00, CT 0x0C01 and KO 0x0C11. They become part of
    // the stored keys, so add new codes at the end; one inserted earlier would shift the groups
    // after it.
    int group = 0x0C00;
    for (const char* m : modalities) groups_[m] = group++;
}

// Reading a missing preference also stores the default, so a later Save writes it and later reads
// ignore another default. A value held as a string gives the default and stays unchanged.
int CUserProfile::GetIntPref(int group, int element, int defaultValue) {
    auto [it, added] = prefs_.try_emplace(Key(group, element), defaultValue);
    if (const int* v = std::get_if<int>(&it->second)) return *v;
    return defaultValue;
}

void CUserProfile::SetIntPref(int group, int element, int value) { prefs_[Key(group, element)] = value; }

std::string CUserProfile::GetStringPref(int group, int element, const std::string& defaultValue) {
    auto [it, added] = prefs_.try_emplace(Key(group, element), defaultValue);
    if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
    return defaultValue;
}

void CUserProfile::SetStringPref(int group, int element, const std::string& value) {
    prefs_[Key(group, element)] = value;
}

// RTIMAGE shares the group of RT. Matching is case-sensitive, and an unknown code gives -1.
int CUserProfile::GetModalityGroup(const std::string& modality) const {
    std::string m = Trim(modality);
    if (m == "RTIMAGE") m = "RT";
    auto it = groups_.find(m);
    return it == groups_.end() ? -1 : it->second;
}

int CUserProfile::GetModalityIntPref(const std::string& modality, int element, int defaultValue) {
    int group = GetModalityGroup(modality);
    if (group < 0) {
        // Tells an unknown modality from a preference that merely equals the default.
        error_ = 100;
        return defaultValue;
    }
    return GetIntPref(group, element, defaultValue);
}

void CUserProfile::SetModalityIntPref(const std::string& modality, int element, int value) {
    int group = GetModalityGroup(modality);
    if (group < 0) {
        error_ = 100;
        return;
    }
    SetIntPref(group, element, value);
}

bool CUserProfile::Load(const std::string& user) {
    // Cleared before the key is opened, so a failed load leaves no preferences from earlier.
    prefs_.clear();
    auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, kProfileKey);
    (void)user;  // the key store's current-user hive is the logged-in user's
    if (!key) return false;
    for (const auto& [name, value] : key->Values()) {
        // Names are the eight hex digits that Save writes; others in the key are skipped.
        if (name.size() != 8) continue;
        char* end = nullptr;
        unsigned long k = std::strtoul(name.c_str(), &end, 16);
        if (*end) continue;
        if (auto n = key->GetDword(name)) prefs_[static_cast<std::uint32_t>(k)] = static_cast<int>(*n);
        else if (auto s = key->GetString(name)) prefs_[static_cast<std::uint32_t>(k)] = *s;
    }
    return true;
}

bool CUserProfile::Save(const std::string& user) const {
    (void)user;
    auto key = platform::RegistryKey::Create(platform::Hive::CurrentUser, kProfileKey);
    if (!key) return false;
    bool ok = true;
    for (const auto& [k, value] : prefs_) {
        // Eight digits and the terminating null.
        char name[9];
        std::snprintf(name, sizeof name, "%08X", k);
        if (const int* n = std::get_if<int>(&value)) ok = !key->SetDword(name, static_cast<std::uint32_t>(*n)) && ok;
        else ok = !key->SetString(name, std::get<std::string>(value)) && ok;
    }
    return ok;
}

CUserProfile& CUserProfile::Current() {
    static CUserProfile profile;
    return profile;
}

}  // namespace korvia::viewer
