/*
 * Keeps a password enciphered in memory with AES-GCM. Both directions share one random key that is
 * made on first use and is never written out here, so text from one process cannot be read in
 * another. The text is the hex form of the nonce followed by the enciphered bytes.
 */
#include "SessionCipher.h"

#include "korvia/crypto/Crypto.h"

namespace korvia::viewer::login {

namespace {

constexpr std::size_t kNonceBytes = 12, kKeyBytes = 32;

const std::string& SessionKey() {
    // Initialised once, even with several threads calling. If making the key throws, the next call
    // tries again.
    static const std::string key = [] {
        std::string made(kKeyBytes, '\0');
        crypto::RandomBytes(made.data(), made.size());
        return made;
    }();
    return key;
}

}  // namespace

std::string EncipherForSession(const std::string& plain) {
    if (plain.empty()) return {};
    try {
        // A new nonce for every text, because AES-GCM must not use one twice under the same key.
        // Equal passwords therefore give different texts.
        std::string nonce(kNonceBytes, '\0');
        crypto::RandomBytes(nonce.data(), nonce.size());
        return crypto::HexEncode(nonce + crypto::AesGcmEncrypt(SessionKey(), nonce, plain));
    } catch (const crypto::Error&) {
        return {};
    }
}

std::string DecipherForSession(const std::string& hex) {
    if (hex.empty()) return {};
    try {
        const std::string bytes = crypto::HexDecode(hex);
        // The first 12 bytes, 24 hex digits, are the nonce; without anything after it there is
        // nothing to decipher.
        if (bytes.size() <= kNonceBytes) return {};
        return crypto::AesGcmDecrypt(SessionKey(), std::string_view(bytes).substr(0, kNonceBytes),
                                     std::string_view(bytes).substr(kNonceBytes))
            .value_or(std::string());
    } catch (const crypto::Error&) {
        return {};
    }
}

}  // namespace korvia::viewer::login
