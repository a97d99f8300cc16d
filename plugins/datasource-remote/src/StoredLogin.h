// The help launcher and the stored enterprise login. The login's password is kept encrypted
// (AES-GCM) under the Admin key; its key lives in a key file of the data root that only the owner
// can read, never beside the ciphertext.
#pragma once

#include <optional>
#include <string>

namespace korvia::dsxnet {

inline constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";
inline constexpr const char* kLoginNameValue = "Database Login Name";
inline constexpr const char* kPasswordValue = "{3BB33A32-D939-4c3b-A689-8A8827055CFB}";

// The user name as stored, or nothing.
std::optional<std::string> GetStoredLoginName();
// The deciphered password, or nothing (no value, no key file, damaged value).
std::optional<std::string> GetStoredPassword();
bool DecryptStoredValue(const std::string& stored, std::string& plain);
// Writes the login (creating the key file when missing); false when it cannot.
bool StoreLogin(const std::string& user, const std::string& password);
// The key file's path: <root>/keys/enterprise-login.key.
std::string LoginKeyFile();

// Opens a help file of the installation in the desktop's browser; 0 when it cannot. After one
// failure to find the opener the launcher does not look again.
// The help page for `file` ("Korvia.chm" is Korvia.html) in the install folder's help, else the
// build's; "" when there is none.
std::string HelpFilePath(const std::string& file);
int CallHtmlHelp(const std::string& file, int command);

}  // namespace korvia::dsxnet
