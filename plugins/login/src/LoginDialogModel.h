// What the login dialog shows and gives back, without a window: the sorted list of login
// sources and its preselection, the starting user name, which boxes are shown, and the result.
#pragma once

#include <string>
#include <vector>

#include "korvia/login/LoginPlugin.h"

namespace korvia::login {

inline constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";
inline constexpr const char* kSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings";

struct LoginSourceItem {
    std::string name;
    std::size_t index = 0;  // position in the host's list
};

class LoginDialogModel {
public:
    // `keepers` may be null; null entries are skipped.
    LoginDialogModel(std::vector<CGateKeeper*>* keepers, const std::string& user, bool adminWritable, bool bypass);

    const std::vector<LoginSourceItem>& Items() const { return items_; }  // sorted by name
    int Selected() const { return selected_; }                              // -1: none
    const std::string& InitialUser() const { return initialUser_; }
    bool ShowsSettings() const { return adminWritable_; }
    // With authentication bypassed the login source is this computer's and needs no choice;
    // the password is still asked.
    bool ShowsLoginSources() const { return !bypass_; }
    bool FocusOnPassword() const { return !givenUser_.empty(); }

    struct Result {
        std::string user;        // trimmed
        std::string password;    // as typed
        CGateKeeper* chosen = nullptr;
    };
    // `item` is the chosen row of Items(), -1 for none.
    Result Confirm(const std::string& typedUser, const std::string& typedPassword, int item) const;

    // Read from the key store: may the user change the administrator settings, and is
    // authentication bypassed.
    static bool AdminKeyWritable();
    static bool AuthenticationBypassed();

private:
    std::vector<CGateKeeper*>* keepers_;
    std::vector<LoginSourceItem> items_;
    int selected_ = -1;
    std::string givenUser_;
    std::string initialUser_;
    bool adminWritable_;
    bool bypass_;
};

std::string Trimmed(const std::string& text);

}  // namespace korvia::login
