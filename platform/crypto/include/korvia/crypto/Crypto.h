// The ciphers, hashes and key derivation the viewer's libraries use. The cipher library is built
// into this one library with its symbols kept inside: linked as a shared library by each user, its
// 30,000 symbol relocations were resolved at every program start.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The library is built with hidden symbols; these are its interface.
#define KORVIA_CRYPTO_API __attribute__((visibility("default")))

namespace korvia::crypto {

// What a call that cannot complete throws (no entropy, a key of a size the cipher refuses).
class KORVIA_CRYPTO_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

KORVIA_CRYPTO_API std::array<unsigned char, 16> Md5(std::string_view data);

// RC4 over data in place.
KORVIA_CRYPTO_API void Arc4(const unsigned char* key, std::size_t keySize, char* data, std::size_t size);

// RC2 in CBC mode with PKCS #5 padding, the key's effective length in bits as given.
KORVIA_CRYPTO_API std::string Rc2CbcEncrypt(std::string_view plain, std::string_view key, unsigned effectiveBits,
                                            const std::array<unsigned char, 8>& iv);
// nullopt for a text that is not a whole number of blocks or whose padding is wrong.
KORVIA_CRYPTO_API std::optional<std::string> Rc2CbcDecrypt(std::string_view data, std::string_view key,
                                                           unsigned effectiveBits,
                                                           const std::array<unsigned char, 8>& iv);

// RSAES-OAEP with SHA-256 to a public key in X.509 DER; nullopt for a key that cannot be read.
KORVIA_CRYPTO_API std::optional<std::string> RsaOaepSha256Encrypt(std::string_view plain,
                                                                  std::string_view publicKeyDer);

KORVIA_CRYPTO_API std::string Base64Encode(std::string_view data);  // one line, no breaks
KORVIA_CRYPTO_API std::string Base64Decode(std::string_view text);  // what is not base64 is skipped
KORVIA_CRYPTO_API std::string HexEncode(std::string_view data);     // upper case
KORVIA_CRYPTO_API std::string HexDecode(std::string_view text);     // what is not hex is skipped

KORVIA_CRYPTO_API std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt,
                                               unsigned iterations, std::size_t size);

KORVIA_CRYPTO_API void RandomBytes(void* out, std::size_t size);

// Compares in a time that does not depend on where the buffers differ.
KORVIA_CRYPTO_API bool BuffersEqual(const void* a, const void* b, std::size_t size);

// AES in GCM mode with a 16-byte tag after the cipher text.
KORVIA_CRYPTO_API std::string AesGcmEncrypt(std::string_view key, std::string_view nonce, std::string_view plain);
// nullopt when the text or its tag does not match the key and nonce.
KORVIA_CRYPTO_API std::optional<std::string> AesGcmDecrypt(std::string_view key, std::string_view nonce,
                                                           std::string_view sealed);

}  // namespace korvia::crypto
