/*
 * Seals and opens the signed, encrypted commands carried in a stanza's Relayon element. Going out,
 * PrepareRelayonCommand builds the reply stanza and Seal encrypts the text with a fresh AES key,
 * wraps that key with RSA for the recipient and signs the result. Coming in, DecryptRelayonCommand
 * looks up the sender's key, has Open verify and then decrypt, and puts the plain command back
 * into the stanza. Both directions must build the same Addressing, or 2.0 signatures do not match.
 * The signatures of accepted commands are shared between threads under seenLock.
 */
#include "korvia/relay/Envelope.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <chrono>
#include <map>
#include <mutex>

#include "korvia/relay/Base64.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

using namespace CryptoPP;
using Clock = std::chrono::steady_clock;

// Bytes 0 to 15 are the IV, bytes 16 to 31 the AES key.
constexpr std::size_t kBlobSize = 32;

// Signatures of accepted commands, so a recorded command cannot be played again.
std::mutex seenLock;
std::map<std::string, Clock::time_point> seen;
constexpr auto kSeenFor = std::chrono::hours(24);
// The size at which FirstSighting starts to sweep out entries older than kSeenFor, not a hard cap.
// Below it, old entries stay and are still refused.
constexpr std::size_t kSeenMax = 100000;

// Looks up and records in one step under the lock, so of two threads holding the same command just
// one gets true. A repeat does not renew the time stored, because emplace leaves an existing entry
// as it is.
bool FirstSighting(const std::string& signature) {
    std::lock_guard guard(seenLock);
    auto now = Clock::now();
    if (seen.size() >= kSeenMax) {
        for (auto it = seen.begin(); it != seen.end();) it = now - it->second > kSeenFor ? seen.erase(it) : std::next(it);
    }
    return seen.emplace(signature, now).second;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The command's element name only: its contents (patient data) stay out of the log.
std::string Outline(const std::string& xml) {
    std::unique_ptr<gloox::Tag> tag(TagParser::Parse(xml));
    return tag ? "<" + tag->name() + "> (" + std::to_string(xml.size()) + " bytes)" : "(not XML)";
}

}  // namespace

// Everything but "2.0" counts as V1, so a version from outside has to be checked before it gets
// here, as DecryptRelayonCommand does.
Scheme SchemeOf(const std::string& version) { return version == "2.0" ? Scheme::V2 : Scheme::V1; }

// The exact bytes a 2.0 signature covers. Both ends must produce them identically, so field order,
// line breaks and the base64 text as transmitted are part of the protocol.
std::string SignedText(const Addressing& a, const std::string& key64, const std::string& body64) {
    return "Relayon " + a.version + "\n" + a.id + "\n" + a.from + "\n" + a.to + "\n" + key64 + "\n" + body64;
}

// AES-128-CBC with PKCS #7 padding over the whole text at once: commands carry megabytes of image
// data, which a filter chain would copy block by block.
std::string AesEncrypt(const std::string& blob, const std::string& plaintext) {
    // The constructor takes key, key length and IV, hence the second half of the blob before the
    // first. The blob must be 32 bytes long; that is not checked here.
    CBC_Mode<AES>::Encryption aes(reinterpret_cast<const byte*>(blob.data() + 16), 16,
                                  reinterpret_cast<const byte*>(blob.data()));
    // Between 1 and 16 bytes are added: 20 bytes of text get 12 and become 32, while 32 bytes get
    // a whole block of 16 and become 48. The padding is therefore present in every ciphertext.
    const std::size_t pad = AES::BLOCKSIZE - plaintext.size() % AES::BLOCKSIZE;
    std::string out = plaintext;
    out.append(pad, static_cast<char>(pad));
    aes.ProcessData(reinterpret_cast<byte*>(out.data()), reinterpret_cast<const byte*>(out.data()), out.size());
    return out;
}

// Undoes AesEncrypt. Input of the wrong shape is reported by Crypto++ exceptions, which Open
// catches and turns into an empty result.
std::string AesDecrypt(const std::string& blob, const std::string& ciphertext) {
    if (blob.size() != kBlobSize) {
        Log::Do(kError, "AESManager::Decrypt", "Key length incorrect. Target length: %d,  Actual length: %d",
                static_cast<int>(kBlobSize), static_cast<int>(blob.size()));
        throw InvalidArgument("key blob of the wrong length");
    }
    // Refusing empty input here also keeps out.back() below valid.
    if (ciphertext.empty() || ciphertext.size() % AES::BLOCKSIZE != 0)
        throw InvalidCiphertext("StreamTransformationFilter: ciphertext length is not a multiple of block size");
    CBC_Mode<AES>::Decryption aes(reinterpret_cast<const byte*>(blob.data() + 16), 16,
                                  reinterpret_cast<const byte*>(blob.data()));
    std::string out(ciphertext.size(), '\0');
    aes.ProcessData(reinterpret_cast<byte*>(out.data()), reinterpret_cast<const byte*>(ciphertext.data()),
                    ciphertext.size());
    const std::size_t pad = static_cast<unsigned char>(out.back());
    // The last byte gives the padding length, and that many bytes at the end must all hold the
    // same value. With 32 bytes ending in 12, the last 12 are compared and 20 remain.
    bool padded = pad >= 1 && pad <= AES::BLOCKSIZE;
    for (std::size_t i = 0; padded && i < pad; ++i) padded = static_cast<unsigned char>(out[out.size() - 1 - i]) == pad;
    if (!padded) throw InvalidCiphertext("StreamTransformationFilter: invalid PKCS #7 block padding found");
    out.resize(out.size() - pad);
    return out;
}

// Encrypts first and signs afterwards, which lets the receiver verify before decrypting. The
// caller passes the recipient's key for wrapping the blob; signing takes none from the caller.
Sealed Seal(const std::string& plaintext, const RSA::PublicKey& recipient, const Addressing& address) {
    Scheme scheme = SchemeOf(address.version);
    std::string blob(kBlobSize, '\0');
    {
        AutoSeededRandomPool pool;
        // IV first, then the key: the blob's layout.
        pool.GenerateBlock(reinterpret_cast<byte*>(blob.data() + 16), 16);
        pool.GenerateBlock(reinterpret_cast<byte*>(blob.data()), 16);
    }
    std::string ciphertext = AesEncrypt(blob, plaintext);
    Sealed sealed;
    sealed.key64 = base64_encode(RSAKeyManager::Encrypt(recipient, blob, scheme));
    sealed.body64 = base64_encode(ciphertext);
    // V1 signs the raw ciphertext bytes, V2 the text with addresses, id and wrapped key. Open has
    // to make the same choice.
    std::string signedBytes = scheme == Scheme::V1 ? ciphertext : SignedText(address, sealed.key64, sealed.body64);
    sealed.signature64 = base64_encode(RSAKeyManager::Sign(signedBytes, scheme));
    return sealed;
}

// An empty result stands for a failed signature as well as for a failed decryption; the caller
// cannot tell them apart.
std::optional<std::string> Open(const Sealed& sealed, const RSA::PublicKey& sender, const Addressing& address) {
    Scheme scheme = SchemeOf(address.version);
    // The decoding stops at the first character outside the alphabet: only what follows it is
    // looked at again, for the warning.
    std::size_t stopped = 0;
    std::string ciphertext = base64_decode(sealed.body64, &stopped);
    int bad = 0;
    if (stopped < sealed.body64.size() && !is_valid_base64_string(sealed.body64.substr(stopped), &bad)) {
        // The second check counts from where decoding stopped, so both offsets are added. The log
        // then shows up to 200 characters around the spot: for position 250, those from 150 to
        // 349. This is a warning only; the signature check decides.
        const std::size_t at = stopped + static_cast<std::size_t>(bad);
        const std::size_t from = at < 100 ? 0 : at - 100;
        Log::Do(kWarning, "MessageDispatcher::DecryptRelayonCommand",
                "Invalid base64 cipher text in message. Offending block: %s", sealed.body64.substr(from, 200).c_str());
    }
    std::string signature = base64_decode(sealed.signature64);
    std::string signedBytes = scheme == Scheme::V1 ? ciphertext : SignedText(address, sealed.key64, sealed.body64);
    if (!RSAKeyManager::Verify(sender, signedBytes, signature, scheme)) return std::nullopt;
    // Only a verified command is decrypted.
    try {
        std::string blob = RSAKeyManager::Decrypt(base64_decode(sealed.key64), scheme);
        return AesDecrypt(blob, ciphertext);
    } catch (const Exception& e) {
        Log::Do(kWarning, "MessageDispatcher::DecryptRelayonCommand", "CryptoPP exception caught. ex: %s", e.what());
    } catch (...) {
        Log::Do(kWarning, "MessageDispatcher::DecryptRelayonCommand", "CryptoPP exception caught.");
    }
    return std::nullopt;
}

// Judges by the signature attribute alone and proves nothing about it.
bool IsEncryptedRelayonCommand(const gloox::Tag* stanza) {
    const gloox::Tag* relayon = Find(stanza, "message/Relayon");
    return relayon && !relayon->findAttribute("signature").empty();
}

// On success the ciphertext in the stanza is replaced by the parsed command as a child of Relayon,
// so paths such as message/Relayon/Shutdown resolve. On failure the stanza is left as it was.
bool DecryptRelayonCommand(gloox::Tag* stanza, bool refresh) {
    auto started = Clock::now();
    gloox::Tag* relayon = const_cast<gloox::Tag*>(Find(stanza, "message/Relayon"));
    if (!relayon || relayon->findAttribute("signature").empty()) return false;
    Sealed sealed{relayon->cdata(), relayon->findAttribute("key"), relayon->findAttribute("signature")};
    std::string from = stanza->findAttribute("from");
    std::string version = relayon->findAttribute("version");
    // Checked here because SchemeOf would treat an unknown version as V1.
    if (version != "1.0" && version != "2.0") return false;
    // The sender passed both addresses through BareOf before signing, so the same is done here.
    Addressing address{version, relayon->findAttribute("id"), BareOf(from), BareOf(stanza->findAttribute("to"))};
    PublicKeyPtr key = RSAKeyManager::GetKey(UserOf(from), refresh);
    std::optional<std::string> plaintext;
    if (key) plaintext = Open(sealed, *key, address);
    if (!plaintext) {
        Log::Do(kWarning, "MessageDispatcher::DecryptRelayonCommand", "Command failed verification from: %s",
                from.c_str());
        return false;
    }
    // Comes after verification, so a message that fails it leaves no entry and the retry with a
    // refreshed key is not mistaken for a repeat.
    if (!FirstSighting(sealed.signature64)) {
        Log::Do(kWarning, "MessageDispatcher::DecryptRelayonCommand", "Command from %s was seen before; refused.",
                from.c_str());
        return false;
    }
    Log::Do(kDebug, "MessageDispatcher::DecryptRelayonCommand", "Relayon Command VERIFIED.");
    Log::Do(kDebug, "MessageDispatcher::DecryptRelayonCommand", "Decrypted Relayon Command: %s",
            Outline(*plaintext).c_str());
    relayon->setCData("");
    // Text that is not XML leaves Relayon without a child, yet the result is still true.
    if (gloox::Tag* command = TagParser::Parse(*plaintext)) relayon->addChild(command);
    Log::Do(kProfile, "MessageDispatcher::DecryptRelayonCommand", "Decrypt/Verify: %.3f seconds", Seconds(started));
    return true;
}

// Builds the answer to request with from and to swapped and the request's id copied. It owns
// content on all paths, and the caller owns the result. Null comes back when request has no
// message element, the peer's key is missing or encryption fails.
gloox::Tag* PrepareRelayonCommand(gloox::Tag* content, const gloox::Tag* request, bool encrypt) {
    std::unique_ptr<gloox::Tag> owned(content);
    const gloox::Tag* message = Find(request, "message");
    if (!message) return nullptr;
    auto started = Clock::now();
    std::string from = message->findAttribute("from"), to = message->findAttribute("to");
    auto reply = std::make_unique<gloox::Tag>("message");
    reply->addAttribute("from", to);
    reply->addAttribute("to", from);
    gloox::Tag* relayon = new gloox::Tag(reply.get(), "Relayon");
    std::string version = "2.0";
    if (const gloox::Tag* asked = Find(request, "message/Relayon")) {
        relayon->addAttribute("id", asked->findAttribute("id"));
        // A request that came unsigned is answered in clear, even if the caller asked for
        // encryption.
        encrypt = encrypt && !asked->findAttribute("signature").empty();
        // A peer that spoke 1.0 can only read 1.0.
        if (asked->findAttribute("version") == "1.0") version = "1.0";
    }
    relayon->addAttribute("version", version);
    if (!encrypt) {
        relayon->addChild(owned.release());
        return reply.release();
    }
    std::string text = owned->xml();
    Log::Do(kDebug, "KorviaXMPPServer::PrepareRelayonCommand", "Plaintext Relayon Response: %s", Outline(text).c_str());
    std::string peer = UserOf(from);
    PublicKeyPtr key = RSAKeyManager::GetKey(peer, false);
    if (!key) {
        Log::Do(kError, "KorviaXMPPServer::PrepareRelayonCommand", "Public key not found for user: %s; no reply sent.",
                peer.c_str());
        // There is no fallback to clear text: a reply meant to be encrypted is given up instead.
        return nullptr;
    }
    try {
        // Written from this side's view: the request's to is the sender now. The receiver builds
        // the same pair from the reply's own attributes.
        Addressing address{version, relayon->findAttribute("id"), BareOf(to), BareOf(from)};
        Sealed sealed = Seal(text, *key, address);
        relayon->setCData(sealed.body64);
        relayon->addAttribute("signature", sealed.signature64);
        relayon->addAttribute("key", sealed.key64);
    } catch (const Exception& e) {
        Log::Do(kWarning, "KorviaXMPPServer::PrepareRelayonCommand", "Cryptographic exception caught: %s", e.what());
        return nullptr;
    }
    Log::Do(kProfile, "KorviaXMPPServer::PrepareRelayonCommand", "Encrypt/Sign: %.3f seconds", Seconds(started));
    return reply.release();
}

// Afterwards a signature accepted earlier counts as new again.
void ForgetSeenCommands() {
    std::lock_guard guard(seenLock);
    seen.clear();
}

}  // namespace korvia::relay
