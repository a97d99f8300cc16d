/*
 * Implements the interface on Crypto++. Most functions build a short pipeline in Through, which
 * pushes the input through one filter into a string. Guarded turns library exceptions into Error,
 * while the two decryptions and the RSA encryption catch them themselves and return nullopt.
 * Ciphers and random pools are made anew in each call, so no state is kept between calls.
 */
#include "korvia/crypto/Crypto.h"

// Must stand before the includes: without it the headers do not provide the Weak namespace through
// which MD5 and ARC4 are named below.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/arc4.h>
#include <cryptopp/argnames.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/rc2.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace korvia::crypto {

namespace {

const CryptoPP::byte* Bytes(std::string_view text) { return reinterpret_cast<const CryptoPP::byte*>(text.data()); }

// The library's exceptions stay inside: their type information is not exported.
template <class Work>
auto Guarded(Work work) -> decltype(work()) {
    // Error is exported, so callers in other libraries can catch it by type. The message is copied
    // into it before the original exception goes away.
    try {
        return work();
    } catch (const CryptoPP::Exception& e) {
        throw Error(e.what());
    }
}

// Pumps in through the filter that make() builds in front of the sink it is given.
template <class Make>
std::string Through(std::string_view in, Make make) {
    std::string out;
    // The argument true pumps the whole input and the end of the message during construction,
    // which is when filters add or check padding and tags. The source owns the filter and the
    // filter owns the sink, so the chain is deleted at the end of this statement. If a filter
    // throws, out is lost with it and no partial text reaches the caller.
    CryptoPP::StringSource(Bytes(in), in.size(), true, make(new CryptoPP::StringSink(out)));
    return out;
}

// Crypto++ checks the type of a named parameter when it is read, hence the cast to int. The IV is
// held as a pointer and not copied, so iv must outlive the SetKey call that uses the result.
CryptoPP::AlgorithmParameters Rc2Parameters(unsigned effectiveBits, const std::array<unsigned char, 8>& iv) {
    return CryptoPP::MakeParameters(CryptoPP::Name::EffectiveKeyLength(), static_cast<int>(effectiveBits))(
        CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(iv.data(), iv.size()));
}

}  // namespace

std::array<unsigned char, 16> Md5(std::string_view data) {
    std::array<unsigned char, 16> digest{};
    CryptoPP::Weak::MD5().CalculateDigest(digest.data(), Bytes(data), data.size());
    return digest;
}

void Arc4(const unsigned char* key, std::size_t keySize, char* data, std::size_t size) {
    Guarded([&] {
        // A new cipher starts the key stream from its beginning, so a second call with the same
        // key undoes the first. Data split over several calls would not give the same result as
        // one call.
        CryptoPP::Weak::ARC4 rc4(key, keySize);
        rc4.ProcessString(reinterpret_cast<CryptoPP::byte*>(data), size);
    });
}

std::string Rc2CbcEncrypt(std::string_view plain, std::string_view key, unsigned effectiveBits,
                          const std::array<unsigned char, 8>& iv) {
    return Guarded([&] {
        CryptoPP::CBC_Mode<CryptoPP::RC2>::Encryption cipher;
        cipher.SetKey(Bytes(key), key.size(), Rc2Parameters(effectiveBits, iv));
        return Through(plain, [&](CryptoPP::BufferedTransformation* sink) {
            // The padding adds 1 to 8 bytes, a full block when the text already fills its blocks:
            // 8 bytes become 16, 25 become 32.
            return new CryptoPP::StreamTransformationFilter(cipher, sink, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
        });
    });
}

std::optional<std::string> Rc2CbcDecrypt(std::string_view data, std::string_view key, unsigned effectiveBits,
                                         const std::array<unsigned char, 8>& iv) {
    // A key size the cipher refuses also ends as nullopt here, whereas Rc2CbcEncrypt throws Error
    // for it. The padding is the only check on the content, so a result does not prove that the
    // key was right.
    try {
        CryptoPP::CBC_Mode<CryptoPP::RC2>::Decryption cipher;
        cipher.SetKey(Bytes(key), key.size(), Rc2Parameters(effectiveBits, iv));
        return Through(data, [&](CryptoPP::BufferedTransformation* sink) {
            return new CryptoPP::StreamTransformationFilter(cipher, sink, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
        });
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> RsaOaepSha256Encrypt(std::string_view plain, std::string_view publicKeyDer) {
    try {
        CryptoPP::RSA::PublicKey key;
        // Without a filter attached, the source keeps the bytes in a queue of its own, from which
        // Load then reads the key.
        CryptoPP::StringSource source(Bytes(publicKeyDer), publicKeyDer.size(), true);
        key.Load(source);
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Encryptor encryptor(key);
        // OAEP mixes in random bytes, so equal texts encrypt differently each time. A text too
        // long for the key also gives nullopt: a 2048-bit key takes at most 256 - 2 * 32 - 2 = 190
        // bytes.
        return Through(plain, [&](CryptoPP::BufferedTransformation* sink) {
            return new CryptoPP::PK_EncryptorFilter(random, encryptor, sink);
        });
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

std::string Base64Encode(std::string_view data) {
    // The false turns off the line breaks that the encoder inserts by default.
    return Guarded([&] { return Through(data, [](auto* sink) { return new CryptoPP::Base64Encoder(sink, false); }); });
}

std::string Base64Decode(std::string_view text) {
    return Guarded([&] { return Through(text, [](auto* sink) { return new CryptoPP::Base64Decoder(sink); }); });
}

std::string HexEncode(std::string_view data) {
    return Guarded([&] { return Through(data, [](auto* sink) { return new CryptoPP::HexEncoder(sink); }); });
}

std::string HexDecode(std::string_view text) {
    return Guarded([&] { return Through(text, [](auto* sink) { return new CryptoPP::HexDecoder(sink); }); });
}

std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, unsigned iterations,
                             std::size_t size) {
    return Guarded([&] {
        std::string out(size, '\0');
        // The 0 is the library's purpose byte, which PBKDF2 does not use. DeriveKey fills the
        // buffer it is given, so out has its final size beforehand.
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256>().DeriveKey(reinterpret_cast<CryptoPP::byte*>(out.data()),
                                                                  out.size(), 0, Bytes(password), password.size(),
                                                                  Bytes(salt), salt.size(), iterations);
        return out;
    });
}

void RandomBytes(void* out, std::size_t size) {
    // The pool is seeded from the operating system in each call, which costs time but leaves
    // nothing for threads to share.
    Guarded([&] { CryptoPP::AutoSeededRandomPool().GenerateBlock(static_cast<CryptoPP::byte*>(out), size); });
}

bool BuffersEqual(const void* a, const void* b, std::size_t size) {
    // Both buffers must hold at least size bytes, so lengths have to be compared beforehand.
    return CryptoPP::VerifyBufsEqual(static_cast<const CryptoPP::byte*>(a), static_cast<const CryptoPP::byte*>(b), size);
}

std::string AesGcmEncrypt(std::string_view key, std::string_view nonce, std::string_view plain) {
    return Guarded([&] {
        CryptoPP::GCM<CryptoPP::AES>::Encryption encryption;
        // AES takes keys of 16, 24 or 32 bytes; others end as Error. A nonce must not be used
        // twice with the same key, and it is not stored in the result, so the caller has to keep
        // it for decryption.
        encryption.SetKeyWithIV(Bytes(key), key.size(), Bytes(nonce), nonce.size());
        return Through(plain, [&](CryptoPP::BufferedTransformation* sink) {
            return new CryptoPP::AuthenticatedEncryptionFilter(encryption, sink);
        });
    });
}

std::optional<std::string> AesGcmDecrypt(std::string_view key, std::string_view nonce, std::string_view sealed) {
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption decryption;
        decryption.SetKeyWithIV(Bytes(key), key.size(), Bytes(nonce), nonce.size());
        return Through(sealed, [&](CryptoPP::BufferedTransformation* sink) {
            // The filter throws at the end of the message when the tag does not match, so text
            // already decrypted is dropped inside Through.
            return new CryptoPP::AuthenticatedDecryptionFilter(decryption, sink);
        });
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

}  // namespace korvia::crypto
