// The cipher of enciphered texts in image data and stored login values: a four-character marker
// in front tells the form (table substitution or RC4 keyed by the MD5 of a password, optionally
// hex-coded). It exists to read texts written by earlier workstations; it protects nothing, so
// nothing new is to be stored with it. User-interface thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

// Non-zero when the text starts with one of "####", "$$$$", "@@@@", "!!!!" (the flags are set
// then, and left alone otherwise).
int ParseCipherMarker(const std::string& text, bool& hexCoded, bool& substitution);
// Drops the marker from the front when there is one; 0 in every case.
int StripCipherMarker(std::string& text);

class CEncryptInfo {
public:
    static constexpr int kTableSize = 95;

    CEncryptInfo();
    virtual ~CEncryptInfo() = default;

    int Initialize() { return 1; }
    // Derives the RC4 key from the password and reshuffles the table.
    int SetPassword(const std::string& password);
    const std::string& Password() const { return password_; }
    // Non-zero on success; on failure the text is unchanged (a character outside the alphabet,
    // no key yet for RC4).
    int Encrypt(std::string& text, bool hexCoded, bool substitution) const;
    int Decrypt(std::string& text, bool hexCoded, bool substitution) const;
    void Release() { key_.reset(); }

    // A reader's step: deciphers a marked text, leaves any other as it is. False: marked but not
    // decipherable (the text is unchanged then).
    bool DecryptMarked(std::string& text) const;

private:
    void Shuffle();

    std::string password_;
    std::array<char, kTableSize> base_{}, working_{};
    std::optional<std::array<unsigned char, 16>> key_;
};

// The password dialog's check: empty when both fields agree and are long enough, otherwise the
// message to show (texts 908 and 59492, then 59493).
inline constexpr unsigned kTextPasswordsDiffer = 908, kTextPasswordTooShort = 59492, kTextEnterAgain = 59493;
inline constexpr std::size_t kMinCipherPassword = 5;
std::string CheckCipherPassword(const std::string& password, const std::string& confirmation,
                                std::string (*text)(unsigned));

}  // namespace korvia::viewer::app
