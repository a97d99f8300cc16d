/*
 * Prepares the dialog's data and maps the chosen row back to a keeper. The constructor copies
 * names and positions into a sorted list, while the keepers themselves stay in the host's vector,
 * which must therefore live as long as the model. Confirm looks the keeper up there by its stored
 * position. Two static readers supply the flags that decide which controls appear.
 */
#include "LoginDialogModel.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "korvia/platform/KeyStore.h"

namespace korvia::login {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    // Text of blanks alone ends here, before npos could be used as a start. For " anna " first is
    // 1 and last is 4, giving 4 characters.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

// The name of the user of this session: "USERNAME" where set, else the process's account.
std::string SessionUser() {
    // An empty variable counts as unset; a longer name is cut to 1023 bytes.
    if (const char* name = std::getenv("USERNAME"); name && *name) return std::string(name).substr(0, 1023);
    if (const passwd* account = ::getpwuid(::geteuid())) return account->pw_name;
    return {};
}

}  // namespace

LoginDialogModel::LoginDialogModel(std::vector<CGateKeeper*>* keepers, const std::string& user, bool adminWritable,
                                   bool bypass)
    : keepers_(keepers), givenUser_(user), adminWritable_(adminWritable), bypass_(bypass) {
    initialUser_ = user.empty() ? SessionUser() : user;
    if (!keepers_) return;
    // The list's size stands for "none yet", so the first default keeper wins over later ones.
    std::size_t preselected = keepers_->size();
    for (std::size_t i = 0; i < keepers_->size(); ++i) {
        CGateKeeper* keeper = (*keepers_)[i];
        if (!keeper) continue;
        // Stores the host's position, nulls counted, because sorting changes the row numbers.
        items_.push_back({keeper->m_name, i});
        if (keeper->m_default != 0 && preselected == keepers_->size()) preselected = i;
    }
    // Stable, so sources with equal names keep the host's order.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const LoginSourceItem& a, const LoginSourceItem& b) { return a.name < b.name; });
    if (items_.empty()) return;
    // Without a default the first row is taken. With "Clinic", null and a default "Web",
    // preselected is 2 and row 1 is selected.
    selected_ = 0;
    for (std::size_t row = 0; row < items_.size(); ++row)
        if (items_[row].index == preselected) selected_ = static_cast<int>(row);
}

LoginDialogModel::Result LoginDialogModel::Confirm(const std::string& typedUser, const std::string& typedPassword,
                                                   int item) const {
    Result result{Trimmed(typedUser), typedPassword, nullptr};
    if (keepers_ && item >= 0 && item < static_cast<int>(items_.size())) {
        std::size_t index = items_[static_cast<std::size_t>(item)].index;
        // The bound is tested again because the host's vector may have shrunk since construction.
        if (index < keepers_->size()) result.chosen = (*keepers_)[index];
    }
    return result;
}

bool LoginDialogModel::AdminKeyWritable() {
    // Tests by really opening the key for writing; a missing key and a denied one both give false.
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey, platform::KeyAccess::ReadWrite)
        .has_value();
}

bool LoginDialogModel::AuthenticationBypassed() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    if (!key) return false;
    auto value = key->GetDword("Bypass Authentication");
    return value && *value != 0;
}

}  // namespace korvia::login
