// The collaboration process's settings: values under HKLM "SOFTWARE\Korvia Medical\Korvia\XMPP" in
// the key store. A missing value or one of the wrong kind reads as the caller's default.
// Protected values are sealed with AES-256-GCM under a key file only the owner can read.
#pragma once

#include <string>

namespace korvia::relay {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Korvia Medical\\Korvia\\XMPP";

class Settings {
public:
    static std::string Get(const std::string& name, const std::string& def);
    static std::string Get(const std::string& name, const char* def) { return Get(name, std::string(def)); }
    static int Get(const std::string& name, int def);
    static bool Set(const std::string& name, const std::string& value);
    static bool Set(const std::string& name, const char* value) { return Set(name, std::string(value)); }
    static bool Set(const std::string& name, int value);
    // A stored value that cannot be unsealed reads as the default.
    static std::string GetProtected(const std::string& name, const std::string& def);
    static bool SetProtected(const std::string& name, const std::string& value);
};

// Sealing for protected values (exposed for tests): base64 of nonce, ciphertext and tag.
std::string Protect(const std::string& clear);
bool Unprotect(const std::string& sealed, std::string& clear);

}  // namespace korvia::relay
