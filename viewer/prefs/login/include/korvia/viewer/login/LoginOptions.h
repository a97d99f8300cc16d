// The login options of the administrator: the login sources of the [Login] table, the test of
// one source, and the Admin values (bypass switches, login timeout, limited review mode,
// overlay fixing, audit, the enterprise database login). One model serves the options page
// and the login settings dialog; the windows only show it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/login/LoginManager.h"

namespace korvia::viewer::login {

// The [Login] table.
struct LoginSourceEntry {
    std::int32_t key = 0;  // [Index]
    LoginSourceRow row;
    bool operator==(const LoginSourceEntry&) const = default;
};
class LoginSourceTable {
public:
    virtual ~LoginSourceTable() = default;
    virtual std::optional<std::vector<LoginSourceEntry>> Rows() = 0;  // nullopt: cannot be opened
    virtual bool Add(const LoginSourceRow& row) = 0;
    virtual bool Replace(std::int32_t key, const LoginSourceRow& row) = 0;
    virtual bool Remove(std::int32_t key) = 0;
};

// Admin DWORD values: a reader with the value when absent, a writer that reports success.
bool ReadAdminSwitch(const char* name, bool whenAbsent);
std::optional<std::uint32_t> ReadAdminDword(const char* name);
bool WriteAdminDword(const char* name, std::uint32_t value);
bool AdminKeyWritable();

// "Limited Review Mode" bits, in the order of the six boxes.
using LimitedReviewBoxes = std::array<bool, 6>;
std::uint32_t LimitedReviewMask(const LimitedReviewBoxes& boxes);
LimitedReviewBoxes LimitedReviewFromMask(std::uint32_t mask);

// The inactivity period when "Login Timeout Period" is absent or 0.
inline constexpr std::uint32_t kDefaultLoginTimeoutSeconds = 600;
// The timeout box in minutes: below 1 (or not a number) gives "1", above 60 gives "60".
std::string ClampTimeoutText(const std::string& text);
std::string MinutesText(std::uint32_t seconds);

class LoginUiQuestions {
public:
    virtual ~LoginUiQuestions() = default;
    virtual void Message(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    // The verification dialog: user name and password, or nothing when cancelled.
    virtual std::optional<std::pair<std::string, std::string>> AskCredentials() = 0;
    virtual void ShowException(const std::string& message, const std::string& detail, const std::string& context) = 0;
};

class LoginSourcesModel {
public:
    LoginSourcesModel(LoginSourceTable& table, LoginUiQuestions& ui, LoginPluginOpener openPlugin = OpenLoginPlugin)
        : table_(table), ui_(ui), openPlugin_(std::move(openPlugin)) {}

    // The fields of the entry.
    std::string description, domain, type = "DOMAIN", testResult;

    void Fill();
    void Select(int item);  // -1: none
    void Add();
    void Update();
    // Deletes the selected entry as listed, whatever was typed into the fields since.
    void Delete();
    void Test();

    const std::vector<LoginSourceEntry>& Items() const { return items_; }
    int Selected() const { return selected_; }
    bool EntryCommandsEnabled() const { return selected_ >= 0; }  // update, delete, test
    bool BrowseEnabled() const { return type == "CARAVEL"; }
    // A browsed authentication.asmx becomes "<path>?wsdl".
    void Browsed(const std::string& path);

private:
    bool Complete();
    LoginSourceTable& table_;
    LoginUiQuestions& ui_;
    LoginPluginOpener openPlugin_;
    std::vector<LoginSourceEntry> items_;
    int selected_ = -1;
};

// The values saved by OK.
struct LoginOptionsValues {
    bool disableTimeout = false;
    std::string timeoutMinutes = "10";
    LimitedReviewBoxes limited{};
    bool auditOn = true;
    std::string auditPort;
    bool overlayFixed = true;
    // The enterprise database login (options page only). The password boxes start empty:
    // both left empty keep the stored password.
    bool hasDatabaseLogin = false;
    std::string databaseLoginName, databasePassword, databasePasswordAgain;
};

class LoginOptionsModel {
public:
    struct Hooks {
        std::function<void()> reinitAudit;        // the application's audit log
        std::function<void()> reloadLoginTimeout;  // the main frame's timer
    };
    LoginOptionsModel(LoginUiQuestions& ui, std::string context, Hooks hooks)
        : ui_(ui), context_(std::move(context)), hooks_(std::move(hooks)) {}

    LoginOptionsValues Load(bool withDatabaseLogin) const;
    // Writes the bypass switch at once; the box's state after it (the old one when it failed).
    bool SetBypassAuthentication(bool checked);
    bool SetBypassLoginWhenAutomated(bool checked);
    void Save(LoginOptionsValues& values);

private:
    LoginUiQuestions& ui_;
    std::string context_;  // "CLoginPage" or "CLoginSettingsDlg"
    Hooks hooks_;
};

// Clears the temporary files under the Storage Dir's Temp folder: files whose names end in
// "tmp", and the folders they leave empty. Symbolic links are never followed.
void CleanTemporaryFiles(const std::string& storageDir);

}  // namespace korvia::viewer::login

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer::login {

// The [Login] table of the study index, in the order of its [Index].
class CLoginSourceSet : public LoginSourceTable {
public:
    explicit CLoginSourceSet(sitebase::CDatabase* database) : database_(database) {}
    std::optional<std::vector<LoginSourceEntry>> Rows() override;
    bool Add(const LoginSourceRow& row) override;
    bool Replace(std::int32_t key, const LoginSourceRow& row) override;
    bool Remove(std::int32_t key) override;

private:
    sitebase::CDatabase* database_;
};

}  // namespace korvia::viewer::login
