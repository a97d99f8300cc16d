// The enterprise SQL database login under the Admin key, as the remote data source reads it:
// "Database Login Name" (REG_SZ) and the password sealed with AES-256-GCM in the GUID-named
// REG_BINARY value (12-byte nonce, ciphertext, 16-byte tag). The key is a 32-byte file of the
// data root (keys/enterprise-login.key) that only its owner can read; it is never stored
// beside the ciphertext. A new nonce per store: the same password gives a new record each time.
#pragma once

#include <optional>
#include <string>

namespace korvia::viewer::login {

inline constexpr const char* kDatabaseLoginNameValue = "Database Login Name";
inline constexpr const char* kDatabasePasswordValue = "{3BB33A32-D939-4c3b-A689-8A8827055CFB}";
inline constexpr std::size_t kDatabaseFieldBytes = 512;  // at most 511 characters

// The sealed record, or nothing when the key cannot be made or sealing fails.
std::optional<std::string> EncryptDatabasePassword(const std::string& password);
// The password, or nothing (no key, a record too short or damaged).
std::optional<std::string> DecryptDatabasePassword(const std::string& record);

bool StoreDatabasePassword(const std::string& password);
std::optional<std::string> ReadDatabasePassword();
bool StoreDatabaseLoginName(const std::string& name);
std::optional<std::string> ReadDatabaseLoginName();

std::string DatabaseLoginKeyFile();

}  // namespace korvia::viewer::login
