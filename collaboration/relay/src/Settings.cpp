/*
 * Reads and writes named strings and numbers under one registry key of the local machine, and
 * answers with the caller's default when a value is missing. Protected values use the same string
 * calls, but are sealed with AES-GCM first, under a key file kept in the data root. SetProtected
 * stores what Protect returns; GetProtected loads that text and has Unprotect open it with the
 * same key, so sealed values cannot be read once the key file is gone.
 */
#include "korvia/relay/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <fstream>
#include <mutex>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/relay/Base64.h"

namespace korvia::relay {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr const char* kSealPrefix = "KVP1:";

std::optional<platform::RegistryKey> OpenKey(bool write) {
    if (write) return platform::RegistryKey::Create(platform::Hive::LocalMachine, kSettingsKey);
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, kSettingsKey);
}

// The sealing key lives in the data root, readable by the owner only; made on first use.
bool SealingKey(std::string& key) {
    // Serialises the threads of this process only; between processes the link call below decides
    // whose key counts.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::filesystem::path folder = platform::DataRoot() / "keys";
    std::filesystem::path file = folder / "relay-settings.key";
    std::ifstream in(file, std::ios::binary);
    if (in) {
        key.assign(std::istreambuf_iterator<char>(in), {});
        if (key.size() == kKeySize) return true;
        return false;  // a damaged key file is never replaced: values sealed with it would be lost
    }
    platform::CreateFolders(folder, 0700);
    CryptoPP::AutoSeededRandomPool rng;
    key.resize(kKeySize);
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(key.data()), key.size());
    // The key is written and synced under a temporary name, so the final name appears only once
    // all 32 bytes are in place.
    std::filesystem::path temp = file;
    temp += ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // Another process may have made one meanwhile: link fails then and we read that one.
    if (!ok || ::link(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        // A failed write ends here too: with no key file to read, the key comes out empty and
        // fails the size check.
        std::ifstream again(file, std::ios::binary);
        key.assign(std::istreambuf_iterator<char>(again), {});
        return key.size() == kKeySize;
    }
    ::unlink(temp.c_str());
    return true;
}

}  // namespace

// Returns the prefix and then, in Base64, the nonce, the ciphertext and the 16-byte tag, in the
// order Unprotect expects. A text of 5 bytes gives 12 + 5 + 16 = 33 bytes before encoding. An
// empty result means that no key could be had.
std::string Protect(const std::string& clear) {
    std::string key;
    if (!SealingKey(key)) return std::string();
    CryptoPP::AutoSeededRandomPool rng;
    std::string nonce(kNonceSize, '\0');
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(nonce.data()), nonce.size());
    CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
    gcm.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                     reinterpret_cast<const CryptoPP::byte*>(nonce.data()), nonce.size());
    std::string sealed;
    CryptoPP::StringSource(clear, true,
                           new CryptoPP::AuthenticatedEncryptionFilter(gcm, new CryptoPP::StringSink(sealed)));
    return kSealPrefix + base64_encode(nonce + sealed);
}

bool Unprotect(const std::string& sealed, std::string& clear) {
    std::string prefix = kSealPrefix;
    if (sealed.compare(0, prefix.size(), prefix) != 0) return false;
    std::string bytes = base64_decode(sealed.substr(prefix.size()));
    std::string key;
    // Nonce and tag alone take 12 + 16 = 28 bytes, so a shorter value cannot be a sealed one, and
    // the nonce below is read within bounds.
    if (bytes.size() < kNonceSize + 16 || !SealingKey(key)) return false;
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                         reinterpret_cast<const CryptoPP::byte*>(bytes.data()), kNonceSize);
        std::string out;
        // The filter throws when the tag does not match, as with altered text or another key, so
        // clear is assigned only after that check.
        CryptoPP::StringSource(bytes.substr(kNonceSize), true,
                               new CryptoPP::AuthenticatedDecryptionFilter(gcm, new CryptoPP::StringSink(out)));
        clear = std::move(out);
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

std::string Settings::Get(const std::string& name, const std::string& def) {
    auto key = OpenKey(false);
    if (!key) return def;
    auto value = key->GetString(name);
    // An empty stored string counts as missing, which is how SetProtected clears a value.
    return value && !value->empty() ? *value : def;
}

int Settings::Get(const std::string& name, int def) {
    auto key = OpenKey(false);
    if (!key) return def;
    auto value = key->GetDword(name);
    // A stored -1 is kept as 0xFFFFFFFF and becomes -1 again here.
    return value ? static_cast<int>(*value) : def;
}

bool Settings::Set(const std::string& name, const std::string& value) {
    auto key = OpenKey(true);
    return key && !key->SetString(name, value);
}

bool Settings::Set(const std::string& name, int value) {
    auto key = OpenKey(true);
    return key && !key->SetDword(name, static_cast<std::uint32_t>(value));
}

std::string Settings::GetProtected(const std::string& name, const std::string& def) {
    std::string sealed = Get(name, std::string());
    std::string clear;
    if (sealed.empty() || !Unprotect(sealed, clear) || clear.empty()) return def;
    return clear;
}

bool Settings::SetProtected(const std::string& name, const std::string& value) {
    if (value.empty()) return Set(name, std::string());
    std::string sealed = Protect(value);
    // Protect reports failure as an empty string; storing that would wipe the old value.
    return !sealed.empty() && Set(name, sealed);
}

}  // namespace korvia::relay
