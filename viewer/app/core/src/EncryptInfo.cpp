/*
 * Enciphers and deciphers short texts by one of two methods, a character substitution or RC4, with
 * optional hex coding on top. A four-character marker at the front of a stored text tells which
 * combination was used. SetPassword derives both the RC4 key and the shuffled table, which Encrypt
 * and Decrypt then only read. CheckCipherPassword stands apart and words the complaints about a
 * newly typed password.
 */
#include "korvia/viewer/app/EncryptInfo.h"

#include <algorithm>
#include <cstdio>

#include "korvia/crypto/Crypto.h"

namespace korvia::viewer::app {

namespace {

struct Marker {
    const char* text;
    bool hex, substitution;
};
constexpr Marker kMarkers[] = {{"####", false, true}, {"$$$$", true, true}, {"@@@@", false, false}, {"!!!!", true, false}};

// A text shorter than four characters needs no length check: compare then uses what there is,
// which cannot equal a full marker.
const Marker* FindMarker(const std::string& text) {
    for (const Marker& m : kMarkers)
        if (text.compare(0, 4, m.text) == 0) return &m;
    return nullptr;
}

std::string ToHex(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    char pair[3];
    // Reading the bytes as unsigned char matters: a negative char would be widened and print as
    // FFFFFFE9 instead of E9, overrunning the two digits that pair has room for.
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        out += pair;
    }
    return out;
}

// Lower-case digits give -1 as well, so FromHex refuses them; ToHex writes upper case only.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of upper-case digits; an odd last character is ignored.
std::optional<std::string> FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// The shuffle's constants: every stored substitution text depends on them, so they never change.
constexpr unsigned kBaseRounds = 997, kRoundsPerCode = 3;

}  // namespace

int ParseCipherMarker(const std::string& text, bool& hexCoded, bool& substitution) {
    const Marker* m = FindMarker(text);
    if (!m) return 0;
    hexCoded = m->hex;
    substitution = m->substitution;
    return 1;
}

int StripCipherMarker(std::string& text) {
    if (FindMarker(text)) text.erase(0, 4);
    return 0;
}

// The base table is a run of consecutive characters starting at the space. Shuffling here makes
// substitution usable before a password is set, while RC4 is refused until SetPassword has run.
CEncryptInfo::CEncryptInfo() {
    for (int i = 0; i < kTableSize; ++i) base_[static_cast<std::size_t>(i)] = static_cast<char>(' ' + i);
    Shuffle();
}

// Starts again from base_, so the table depends on the current password and not on earlier ones.
// Each password character adds rounds, rounded down separately: code 64 adds 3 * kTableSize * 64 /
// 32 = 6 * kTableSize. The loop only swaps places, so working_ stays a rearrangement of base_ and
// Decrypt can reverse the mapping.
void CEncryptInfo::Shuffle() {
    working_ = base_;
    unsigned rounds = kBaseRounds;
    for (unsigned char c : password_) rounds += kRoundsPerCode * kTableSize * c / 32;
    for (unsigned i = 0; i < rounds; ++i) {
        const unsigned a = i % kTableSize;
        const unsigned b = (i * 31 + static_cast<unsigned char>(working_[a]) * 17 + 7) % kTableSize;
        std::swap(working_[a], working_[b]);
    }
}

int CEncryptInfo::SetPassword(const std::string& password) {
    // The key of the old platform provider: a 40-bit RC4 key from the MD5 of the password,
    // padded with eleven zero bytes of salt.
    const std::array<unsigned char, 16> digest = crypto::Md5(password);
    std::array<unsigned char, 16> key{};
    std::copy_n(digest.begin(), 5, key.begin());
    key_ = key;
    password_ = password;
    // Shuffle reads password_, so it has to come after the assignment above.
    Shuffle();
    return 1;
}

// Works on a copy, so text is untouched when 0 is returned: for a character missing from the
// table, or for RC4 without a key. The marker is not added here.
int CEncryptInfo::Encrypt(std::string& text, bool hexCoded, bool substitution) const {
    std::string out = text;
    if (substitution) {
        for (char& c : out) {
            auto at = std::find(base_.begin(), base_.end(), c);
            if (at == base_.end()) return 0;
            c = working_[static_cast<std::size_t>(at - base_.begin())];
        }
    } else {
        if (!key_) return 0;
        crypto::Arc4(key_->data(), key_->size(), out.data(), out.size());
    }
    text = hexCoded ? ToHex(out) : out;
    return 1;
}

// Undoes Encrypt in the opposite order: hex first, then the cipher. RC4 is its own inverse, so the
// same call serves both directions. On failure text keeps its old value.
int CEncryptInfo::Decrypt(std::string& text, bool hexCoded, bool substitution) const {
    std::string out = text;
    if (hexCoded) {
        auto bytes = FromHex(text);
        if (!bytes) return 0;
        out = *bytes;
    }
    if (!substitution) {
        if (!key_) return 0;
        crypto::Arc4(key_->data(), key_->size(), out.data(), out.size());
    } else {
        for (char& c : out) {
            auto at = std::find(working_.begin(), working_.end(), c);
            if (at == working_.end()) return 0;
            c = base_[static_cast<std::size_t>(at - working_.begin())];
        }
    }
    text = out;
    return 1;
}

// Text without a marker counts as plain and succeeds unchanged. False means a marked text could
// not be deciphered, and it then keeps its marker.
bool CEncryptInfo::DecryptMarked(std::string& text) const {
    bool hex = false, substitution = false;
    if (!ParseCipherMarker(text, hex, substitution)) return true;
    std::string body = text;
    StripCipherMarker(body);
    if (!Decrypt(body, hex, substitution)) return false;
    text = body;
    return true;
}

// Returns an empty string when the password is acceptable. Both complaints can appear together,
// one per line, followed by the request to enter it again. The text callback must not be null once
// a check fails.
std::string CheckCipherPassword(const std::string& password, const std::string& confirmation,
                                std::string (*text)(unsigned)) {
    std::string message;
    if (password != confirmation) message = text(kTextPasswordsDiffer);
    if (password.size() < kMinCipherPassword) {
        std::string tooShort = text(kTextPasswordTooShort);
        if (auto at = tooShort.find("%d"); at != std::string::npos)
            tooShort.replace(at, 2, std::to_string(kMinCipherPassword));
        if (!message.empty()) message += "\n";
        message += tooShort;
    }
    if (!message.empty()) message += "\n" + text(kTextEnterAgain);
    return message;
}

}  // namespace korvia::viewer::app
