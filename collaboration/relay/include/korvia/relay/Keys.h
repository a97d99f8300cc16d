// The own RSA key pair, the cache of peers' public keys and the RSA operations of the command
// envelope. Two schemes: "1.0" (PKCS #1 v1.5 key wrap, SHA-1 signatures) read and answered for
// peers that speak only it, and "2.0" (OAEP/SHA-256 key wrap, SHA-256 signatures).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <cryptopp/rsa.h>

namespace korvia::relay {

using PublicKeyPtr = std::shared_ptr<const CryptoPP::RSA::PublicKey>;

enum class Scheme { V1, V2 };

class RSAKeyManager {
public:
    // Loads the pair from "PublicKey"/"PrivateKey", or makes and stores a new one when they are
    // empty or cannot be read (a damaged pair must not keep the process from starting).
    static bool Initialize(unsigned bits = 2048);
    // Base64 of the DER PKCS #1 RSAPublicKey: what the key node holds.
    static std::string GetBase64EncodedPublicKey();
    static PublicKeyPtr PublicKeyFromBase64String(const std::string& text);
    static PublicKeyPtr OwnPublicKey();

    static std::string Sign(const std::string& bytes, Scheme scheme);
    static bool Verify(const CryptoPP::RSA::PublicKey& key, const std::string& message, const std::string& signature,
                       Scheme scheme);
    // Wraps piecewise (blocks of the modulus size); throws CryptoPP::Exception.
    static std::string Encrypt(const CryptoPP::RSA::PublicKey& key, const std::string& bytes, Scheme scheme);
    // Unwraps with the own private key; throws CryptoPP::Exception.
    static std::string Decrypt(const std::string& bytes, Scheme scheme);

    // The peer's key: waits for a fetch under way; with `refresh`, starts one when none is.
    static PublicKeyPtr GetKey(const std::string& user, bool refresh);
    static bool AddKey(const std::string& user, const std::string& text);
};

// Peers' keys by user name; one fetch at a time per user.
class RSAKeyStore {
public:
    // Sends the key request for a user (installed by the connection); the answer comes through
    // AddKey or FetchEnded.
    static void SetFetcher(std::function<void(const std::string& user)> fetcher);
    static void SetWaitLimit(std::chrono::milliseconds limit);  // 10000 ms
    static bool AddKey(const std::string& user, const std::string& text);
    // A fetch answered without a usable key: waiters stop waiting.
    static void FetchEnded(const std::string& user);
    // A fetch started elsewhere (the roster's): lookups wait for it.
    static void FetchStarted(const std::string& user);
    static bool HasKey(const std::string& user);
    static PublicKeyPtr Lookup(const std::string& user, bool refresh);
    static void Clear();
};

}  // namespace korvia::relay
