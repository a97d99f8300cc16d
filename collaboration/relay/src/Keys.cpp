#include "korvia/relay/Keys.h"

#include <cryptopp/filters.h>
#include <cryptopp/modarith.h>
#include <cryptopp/oaep.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "korvia/relay/Base64.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/ModExp52.h"
#include "korvia/relay/Settings.h"

namespace korvia::relay {
namespace {

using namespace CryptoPP;

// The own key's private operation, prepared when the key is loaded: the powers modulo both
// primes (in lockstep, on the vector unit where it multiplies 52-bit limbs), and a blinding pair
// renewed by squaring (drawn afresh every 32 uses) rather than a modular inverse each time. The
// result is checked with the public exponent, as the library's own operation does. Callers hold
// poolLock.
class PrivateRoot {
public:
    explicit PrivateRoot(const RSA::PrivateKey& key)
        : n_(key.GetModulus()), e_(key.GetPublicExponent()), p_(key.GetPrime1()), q_(key.GetPrime2()),
          dp_(key.GetModPrime1PrivateExponent()), dq_(key.GetModPrime2PrivateExponent()),
          u_(key.GetMultiplicativeInverseOfPrime2ModPrime1()), modN_(n_), modP_(p_), powP_(p_), powQ_(q_) {}

    const Integer& Modulus() const { return n_; }

    Integer Apply(RandomNumberGenerator& random, const Integer& x) {
        if (x.IsNegative() || x >= n_) throw InvalidArgument("RSA block out of range");
        if (uses_++ % 32 == 0) {
            Integer r;
            do {
                r.Randomize(random, Integer::One(), n_ - Integer::One());
                unblind_ = modN_.MultiplicativeInverse(r);
            } while (unblind_.IsZero());
            blind_ = modN_.Exponentiate(r, e_);
        } else {
            blind_ = modN_.Square(blind_);
            unblind_ = modN_.Square(unblind_);
        }
        const Integer c = modN_.Multiply(x, blind_);
        const auto [yp, yq] = ModExp52::PowerPair(powP_, c, dp_, powQ_, c, dq_);
        // Garner's recombination, u = q^-1 mod p
        const Integer h = modP_.Multiply(modP_.Subtract(yp, yq % p_), u_);
        Integer y = modN_.Multiply(yq + q_ * h, unblind_);
        if (modN_.Exponentiate(y, e_) != x)
            throw Exception(Exception::OTHER_ERROR, "computational error during private key operation");
        return y;
    }

private:
    Integer n_, e_, p_, q_, dp_, dq_, u_;
    ModularArithmetic modN_, modP_;
    ModExp52 powP_, powQ_;
    Integer blind_, unblind_;
    unsigned uses_ = 0;
};

struct OwnPair {
    RSA::PrivateKey privateKey;
    std::unique_ptr<PrivateRoot> root;
    std::shared_ptr<RSA::PublicKey> publicKey;
    std::string published;
    bool loaded = false;
};
OwnPair& Own() {
    static OwnPair pair;
    return pair;
}
std::mutex poolLock;
AutoSeededRandomPool& Pool() {
    static AutoSeededRandomPool pool;
    return pool;
}

std::string DerPublicPkcs1(const RSA::PublicKey& key) {
    std::string der;
    StringSink sink(der);
    key.DEREncodePublicKey(sink);
    return der;
}

bool Load(const std::string& publicText, const std::string& privateText, OwnPair& pair) {
    try {
        std::string pub = base64_decode(publicText), priv = base64_decode(privateText);
        auto publicKey = std::make_shared<RSA::PublicKey>();
        StringSource pubSource(pub, true);
        publicKey->BERDecode(pubSource);
        StringSource privSource(priv, true);
        pair.privateKey.BERDecode(privSource);
        // The halves must belong together, or every signature would fail at the peers.
        if (publicKey->GetModulus() != pair.privateKey.GetModulus()) return false;
        std::lock_guard guard(poolLock);
        if (!pair.privateKey.Validate(Pool(), 1)) return false;
        pair.root = std::make_unique<PrivateRoot>(pair.privateKey);
        pair.publicKey = publicKey;
        pair.published = base64_encode(DerPublicPkcs1(*publicKey));
        pair.loaded = true;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

struct Entry {
    PublicKeyPtr key;
    bool fetching = false;
};
std::mutex storeLock;
std::condition_variable storeChanged;
std::map<std::string, Entry>& Entries() {
    static std::map<std::string, Entry> entries;
    return entries;
}
std::function<void(const std::string&)>& Fetcher() {
    static std::function<void(const std::string&)> fetcher;
    return fetcher;
}
std::chrono::milliseconds waitLimit{10000};

}  // namespace

bool RSAKeyManager::Initialize(unsigned bits) {
    OwnPair& pair = Own();
    std::string publicText = Settings::Get("PublicKey", "");
    std::string privateText = Settings::GetProtected("PrivateKey", "");
    if (!publicText.empty() && !privateText.empty()) {
        Log::Do(kTrace, "RSAKeyManager::Initialize", "Loading public/private keys.");
        if (Load(publicText, privateText, pair)) return true;
        Log::Do(kError, "RSAKeyManager::Initialize", "The stored key pair cannot be read; a new pair is made.");
    }
    Log::Do(kDebug, "RSAKeyManager::Initialize", "Generating new public/private key pair.");
    try {
        RSA::PrivateKey privateKey;
        {
            std::lock_guard guard(poolLock);
            privateKey.GenerateRandomWithKeySize(Pool(), bits);
        }
        RSA::PublicKey publicKey(privateKey);
        std::string pubDer, privDer;
        StringSink pubSink(pubDer), privSink(privDer);
        publicKey.DEREncode(pubSink);
        privateKey.DEREncode(privSink);
        publicText = base64_encode(pubDer);
        privateText = base64_encode(privDer);
    } catch (const Exception& e) {
        Log::Do(kError, "RSAKeyManager::Initialize", "Key generation failed: %s", e.what());
        return false;
    }
    if (!Settings::Set("PublicKey", publicText) || !Settings::SetProtected("PrivateKey", privateText))
        Log::Do(kError, "RSAKeyManager::Initialize", "The new key pair could not be stored.");
    return Load(publicText, privateText, pair);
}

std::string RSAKeyManager::GetBase64EncodedPublicKey() { return Own().published; }

PublicKeyPtr RSAKeyManager::OwnPublicKey() { return Own().publicKey; }

PublicKeyPtr RSAKeyManager::PublicKeyFromBase64String(const std::string& text) {
    try {
        std::string der = base64_decode(text);
        if (der.empty()) return nullptr;
        auto key = std::make_shared<RSA::PublicKey>();
        StringSource source(der, true);
        ByteQueue queue;
        source.TransferTo(queue);
        key->BERDecodePublicKey(queue, false, queue.MaxRetrievable());
        if (key->GetModulus().BitCount() < 1024) return nullptr;
        return key;
    } catch (const Exception&) {
        return nullptr;
    }
}

std::string RSAKeyManager::Sign(const std::string& bytes, Scheme scheme) {
    std::string signature;
    std::lock_guard guard(poolLock);
    if (scheme == Scheme::V1) {
        RSASS<PKCS1v15, SHA1>::Signer signer(Own().privateKey);
        StringSource(bytes, true, new SignerFilter(Pool(), signer, new StringSink(signature)));
    } else {
        RSASS<PKCS1v15, SHA256>::Signer signer(Own().privateKey);
        StringSource(bytes, true, new SignerFilter(Pool(), signer, new StringSink(signature)));
    }
    return signature;
}

bool RSAKeyManager::Verify(const RSA::PublicKey& key, const std::string& message, const std::string& signature,
                           Scheme scheme) {
    try {
        auto run = [&](auto&& verifier) {
            if (signature.size() != verifier.SignatureLength()) return false;
            // straight from the texts: a command of megabytes is not copied to be hashed
            return verifier.VerifyMessage(reinterpret_cast<const byte*>(message.data()), message.size(),
                                          reinterpret_cast<const byte*>(signature.data()), signature.size());
        };
        if (scheme == Scheme::V1) return run(RSASS<PKCS1v15, SHA1>::Verifier(key));
        return run(RSASS<PKCS1v15, SHA256>::Verifier(key));
    } catch (...) {
        return false;
    }
}

std::string RSAKeyManager::Encrypt(const RSA::PublicKey& key, const std::string& bytes, Scheme scheme) {
    auto run = [&](auto&& encryptor) {
        std::string out;
        std::size_t piece = encryptor.FixedMaxPlaintextLength();
        std::lock_guard guard(poolLock);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            std::string part = bytes.substr(at, piece);
            std::string block(encryptor.CiphertextLength(part.size()), '\0');
            encryptor.Encrypt(Pool(), reinterpret_cast<const byte*>(part.data()), part.size(),
                              reinterpret_cast<byte*>(block.data()));
            out += block;
        }
        return out;
    };
    if (scheme == Scheme::V1) return run(RSAES_PKCS1v15_Encryptor(key));
    return run(RSAES<OAEP<SHA256>>::Encryptor(key));
}

std::string RSAKeyManager::Decrypt(const std::string& bytes, Scheme scheme) {
    auto run = [&](const PK_EncryptionMessageEncodingMethod& encoding) {
        std::lock_guard guard(poolLock);
        PrivateRoot* root = Own().root.get();
        if (!root) throw InvalidArgument("no own key");
        const std::size_t block = root->Modulus().ByteCount();
        if (block == 0 || bytes.empty() || bytes.size() % block != 0)
            throw InvalidArgument("wrapped key of " + std::to_string(bytes.size()) + " bytes");
        const std::size_t paddedBits = root->Modulus().BitCount() - 1;
        SecByteBlock padded(BitsToBytes(paddedBits));
        std::string out;
        std::string plain(encoding.MaxUnpaddedLength(paddedBits), '\0');
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            Integer y = root->Apply(Pool(), Integer(reinterpret_cast<const byte*>(bytes.data() + at), block));
            if (y.ByteCount() > padded.size()) y = Integer::Zero();  // fails the unpadding, in the same time
            y.Encode(padded, padded.size());
            DecodingResult result =
                encoding.Unpad(padded, paddedBits, reinterpret_cast<byte*>(plain.data()), g_nullNameValuePairs);
            if (!result.isValidCoding) throw InvalidCiphertext("key block does not unwrap");
            out.append(plain.data(), result.messageLength);
        }
        return out;
    };
    if (scheme == Scheme::V1) return run(PKCS_EncryptionPaddingScheme());
    return run(OAEP<SHA256>());
}

PublicKeyPtr RSAKeyManager::GetKey(const std::string& user, bool refresh) { return RSAKeyStore::Lookup(user, refresh); }

bool RSAKeyManager::AddKey(const std::string& user, const std::string& text) { return RSAKeyStore::AddKey(user, text); }

void RSAKeyStore::SetFetcher(std::function<void(const std::string&)> fetcher) {
    std::lock_guard guard(storeLock);
    Fetcher() = std::move(fetcher);
}

void RSAKeyStore::SetWaitLimit(std::chrono::milliseconds limit) { waitLimit = limit; }

bool RSAKeyStore::AddKey(const std::string& user, const std::string& text) {
    PublicKeyPtr key = RSAKeyManager::PublicKeyFromBase64String(text);
    std::lock_guard guard(storeLock);
    Entry& entry = Entries()[user];
    entry.fetching = false;
    if (key) {
        // A key in use by a running command stays valid through its shared pointer.
        if (entry.key && entry.key->GetModulus() != key->GetModulus())
            Log::Do(kWarning, "RSAKeyStore::AddKey", "The public key of %s has changed.", user.c_str());
        entry.key = key;
    }
    storeChanged.notify_all();
    return key != nullptr;
}

void RSAKeyStore::FetchEnded(const std::string& user) {
    std::lock_guard guard(storeLock);
    auto it = Entries().find(user);
    if (it != Entries().end()) it->second.fetching = false;
    storeChanged.notify_all();
}

void RSAKeyStore::FetchStarted(const std::string& user) {
    std::lock_guard guard(storeLock);
    Entries()[user].fetching = true;
}

bool RSAKeyStore::HasKey(const std::string& user) {
    std::lock_guard guard(storeLock);
    auto it = Entries().find(user);
    return it != Entries().end() && it->second.key;
}

PublicKeyPtr RSAKeyStore::Lookup(const std::string& user, bool refresh) {
    std::unique_lock guard(storeLock);
    Entry& entry = Entries()[user];
    // a key not there yet is asked for again: the peer may have published it since the last ask
    if ((refresh || !entry.key) && !entry.fetching && Fetcher()) {
        entry.fetching = true;
        auto fetcher = Fetcher();
        guard.unlock();
        fetcher(user);
        guard.lock();
    }
    Entry& current = Entries()[user];
    if (!storeChanged.wait_for(guard, waitLimit, [&] { return !Entries()[user].fetching; })) {
        current.fetching = false;  // the next refresh fetches again
        return nullptr;
    }
    return Entries()[user].key;
}

void RSAKeyStore::Clear() {
    std::lock_guard guard(storeLock);
    Entries().clear();
    Fetcher() = nullptr;
}

}  // namespace korvia::relay
