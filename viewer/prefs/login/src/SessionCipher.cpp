#include "SessionCipher.h"

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/gcm.h>
#include <crypto++/hex.h>
#include <crypto++/osrng.h>

namespace korvia::viewer::login {

namespace {

constexpr std::size_t kNonceBytes = 12;

const CryptoPP::SecByteBlock& SessionKey() {
    static const CryptoPP::SecByteBlock key = [] {
        CryptoPP::SecByteBlock made(CryptoPP::AES::MAX_KEYLENGTH);
        CryptoPP::AutoSeededRandomPool random;
        random.GenerateBlock(made, made.size());
        return made;
    }();
    return key;
}

}  // namespace

std::string EncipherForSession(const std::string& plain) {
    if (plain.empty()) return {};
    try {
        CryptoPP::AutoSeededRandomPool random;
        std::string nonce(kNonceBytes, '\0');
        random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(nonce.data()), nonce.size());
        CryptoPP::GCM<CryptoPP::AES>::Encryption encryption;
        encryption.SetKeyWithIV(SessionKey(), SessionKey().size(), reinterpret_cast<const CryptoPP::byte*>(nonce.data()),
                                nonce.size());
        std::string sealed;
        CryptoPP::StringSource(plain, true,
                               new CryptoPP::AuthenticatedEncryptionFilter(encryption, new CryptoPP::StringSink(sealed)));
        std::string hex;
        CryptoPP::StringSource(nonce + sealed, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex)));
        return hex;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

std::string DecipherForSession(const std::string& hex) {
    if (hex.empty()) return {};
    try {
        std::string bytes;
        CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
        if (bytes.size() <= kNonceBytes) return {};
        CryptoPP::GCM<CryptoPP::AES>::Decryption decryption;
        decryption.SetKeyWithIV(SessionKey(), SessionKey().size(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                kNonceBytes);
        std::string plain;
        CryptoPP::StringSource(bytes.substr(kNonceBytes), true,
                               new CryptoPP::AuthenticatedDecryptionFilter(decryption, new CryptoPP::StringSink(plain)));
        return plain;
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

}  // namespace korvia::viewer::login
