// The Relayon command envelope: a fresh AES-128-CBC key per command, the 32-byte blob IV ‖ key
// wrapped with the recipient's RSA key, a signature by the sender. Version "1.0" signs the
// ciphertext alone with SHA-1; "2.0" signs, with SHA-256, the version, command id, both bare
// JIDs, the wrapped key and the ciphertext, so a command cannot be replayed under another id
// or re-addressed.
#pragma once

#include <optional>
#include <string>

#include <gloox/tag.h>

#include "korvia/relay/Keys.h"

namespace korvia::relay {

struct Sealed {
    std::string body64;       // base64 of the AES ciphertext
    std::string key64;        // base64 of the wrapped key blob
    std::string signature64;  // base64 of the signature
};

struct Addressing {
    std::string version;  // "1.0" or "2.0"
    std::string id;       // the Relayon id
    std::string from;     // bare JIDs
    std::string to;
};

Scheme SchemeOf(const std::string& version);
// The text a "2.0" signature covers.
std::string SignedText(const Addressing& address, const std::string& key64, const std::string& body64);

// Throws CryptoPP::Exception.
Sealed Seal(const std::string& plaintext, const CryptoPP::RSA::PublicKey& recipient, const Addressing& address);
// The plaintext, only once the signature has been verified with the sender's key; nullopt
// otherwise (the reason goes to the log).
std::optional<std::string> Open(const Sealed& sealed, const CryptoPP::RSA::PublicKey& sender,
                                const Addressing& address);

// AES-128-CBC with PKCS #7 padding of a blob IV ‖ key (exposed for tests).
std::string AesEncrypt(const std::string& blob, const std::string& plaintext);
std::string AesDecrypt(const std::string& blob, const std::string& ciphertext);

// Stanza level. True when message/Relayon has a non-empty signature.
bool IsEncryptedRelayonCommand(const gloox::Tag* stanza);
// Verifies and decrypts in place; the sender's key comes from the key store (`refresh` fetches
// it anew). A command whose signature was seen before is refused.
bool DecryptRelayonCommand(gloox::Tag* stanza, bool refresh);
// The reply envelope to `request` carrying `content` (taken over). Encrypted when asked and the
// request came signed; null when the request has no message, or when the reply cannot be
// encrypted (no key for the peer, a crypto failure): nothing half-made goes out.
gloox::Tag* PrepareRelayonCommand(gloox::Tag* content, const gloox::Tag* request, bool encrypt);
// Forgets the signatures seen (for tests).
void ForgetSeenCommands();

}  // namespace korvia::relay
