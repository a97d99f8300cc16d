// The preferences of the user logged in: integer and text preferences keyed by tag group and
// element, a tag group per modality, read from and written to the user's key in the key store.
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace korvia::viewer {

// Modality preference elements.
inline constexpr int INTERPOLATION_MODE = 0x2000;
inline constexpr int ALLOW_WL_INDIVIDUAL_IMAGE = 0x3004;
inline constexpr int AUTO_WL_ALGORITHM = 0x3005;
inline constexpr int SEPARATE_ECHO_ON = 0x4007;
inline constexpr int AUTO_SEPARATE_MULTIPHASE_ON = 0x4008;
inline constexpr int SEPARATE_MULTIPHASE_KEEP_ORG = 0x4009;

class CUserProfile {
public:
    CUserProfile();

    // Missing preferences are created with the default.
    int GetIntPref(int group, int element, int defaultValue);
    void SetIntPref(int group, int element, int value);
    std::string GetStringPref(int group, int element, const std::string& defaultValue);
    void SetStringPref(int group, int element, const std::string& value);
    // The default and error code 100 for a modality without a tag group; "RTIMAGE" reads as "RT".
    int GetModalityIntPref(const std::string& modality, int element, int defaultValue);
    void SetModalityIntPref(const std::string& modality, int element, int value);
    int GetModalityGroup(const std::string& modality) const;  // -1 when none
    int GetErrorCode() const { return error_; }

    // The user's key HKCU "Software\Korvia Medical\Korvia\Profile": one value a preference, named
    // by the key as eight hexadecimal digits, DWORD for numbers and text for texts.
    bool Load(const std::string& user);
    bool Save(const std::string& user) const;
    void Clear() { prefs_.clear(); }

    // The profile of the user logged in.
    static CUserProfile& Current();

private:
    static std::uint32_t Key(int group, int element) {
        return (static_cast<std::uint32_t>(group & 0xFFFF) << 16) | static_cast<std::uint32_t>(element & 0xFFFF);
    }
    std::map<std::uint32_t, std::variant<int, std::string>> prefs_;
    std::map<std::string, int> groups_;
    int error_ = 0;
};

}  // namespace korvia::viewer
