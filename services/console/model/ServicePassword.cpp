/*
 * Makes and checks the text that stands for a password in the settings. MakeVerifier draws a salt,
 * derives a digest and joins count, salt and digest into one line; VerifyPassword has Parse split
 * that line and derives again with the same salt and count. Parse alone decides whether a text is
 * a verifier, so IsVerifier and VerifyPassword agree on it.
 */
#include "ServicePassword.h"

#include <crypto++/misc.h>
#include <crypto++/osrng.h>
#include <crypto++/pwdbased.h>
#include <crypto++/sha.h>

#include <charconv>
#include <optional>

namespace korvia::console {

namespace {

constexpr std::string_view kPrefix = "$pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;
// A stored count above this is no verifier of ours (and would stall the start-up).
constexpr unsigned long kMostIterations = 50000000;

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Pairs of digits become bytes, upper or lower case; an odd length is refused, an empty text gives
// empty bytes.
std::optional<std::string> Unhex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops at the first character that is no hex digit: "1g" yields 1 with `end`
        // one short of the pair, so the position must be checked as well as the error.
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

struct Verifier {
    unsigned iterations;
    std::string salt;
    std::string digest;
};

// With "1000$<salt>$<digest>" left after the prefix, `first` is 4. A further '$' would land in the
// digest part, where Unhex refuses it.
std::optional<Verifier> Parse(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    stored.remove_prefix(kPrefix.size());
    size_t first = stored.find('$');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = stored.find('$', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view count = stored.substr(0, first);
    unsigned long iterations = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (error != std::errc() || end != count.data() + count.size() || iterations == 0 || iterations > kMostIterations)
        return std::nullopt;
    auto salt = Unhex(stored.substr(first + 1, second - first - 1));
    auto digest = Unhex(stored.substr(second + 1));
    if (!salt || !digest || salt->size() != kSaltBytes || digest->size() != kDigestBytes) return std::nullopt;
    return Verifier{static_cast<unsigned>(iterations), *salt, *digest};
}

}  // namespace

std::string DerivePbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               size_t length) {
    std::string out(length, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf2;
    // The 0 is Crypto++'s purpose byte, which PBKDF2 does not use.
    pbkdf2.DeriveKey(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size(), 0,
                     reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                     reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), iterations);
    return out;
}

std::string MakeVerifier(std::string_view password, unsigned iterations) {
    // No password stays an empty text, which VerifyPassword matches with nothing.
    if (password.empty()) return {};
    std::string salt(kSaltBytes, '\0');
    CryptoPP::AutoSeededRandomPool random;
    random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(salt.data()), salt.size());
    std::string digest = DerivePbkdf2Sha256(password, salt, iterations, kDigestBytes);
    return std::string(kPrefix) + std::to_string(iterations) + "$" + Hex(salt) + "$" + Hex(digest);
}

bool IsVerifier(std::string_view stored) { return Parse(stored).has_value(); }

bool VerifyPassword(std::string_view entered, std::string_view stored) {
    if (stored.empty()) return false;
    auto verifier = Parse(stored);
    if (!verifier) return entered == stored;
    std::string digest = DerivePbkdf2Sha256(entered, verifier->salt, verifier->iterations, kDigestBytes);
    // Compares the full length without stopping at the first difference; Parse has ensured that
    // the stored digest has kDigestBytes bytes.
    return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(verifier->digest.data()), kDigestBytes);
}

}  // namespace korvia::console
