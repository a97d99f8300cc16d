/*
 * Keeps the database login name and password under the Admin key, the password encrypted with
 * AES-GCM. The encryption key lives in a file of its own below the data root, so the stored record
 * cannot be read without that file. Storing makes the key file when there is no usable one, while
 * reading only ever uses an existing one. A record is the nonce followed by the encrypted bytes.
 */
#include "korvia/viewer/login/StoredDatabaseLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "korvia/crypto/Crypto.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/login/LoginManager.h"

namespace korvia::viewer::login {

namespace fs = std::filesystem;
using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

namespace {

constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// The key when its file holds exactly a key and is private to its owner.
std::optional<std::string> ReadKey() {
    struct stat st {};
    const std::string path = DatabaseLoginKeyFile();
    // lstat does not follow links, so a link in place of the file is refused. Any permission for
    // group or others rules the file out: 0600 passes, 0640 leaves 040 and fails. The owner must
    // be the user this process acts as.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid != ::geteuid())
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (key.size() != kKeyBytes) return std::nullopt;
    return key;
}

// Returns the usable key if there is one, since replacing it would make every record written with
// it unreadable. Otherwise a new key is put in place and returned only once it is on disk.
std::optional<std::string> MakeKey() {
    if (auto key = ReadKey()) return key;
    const fs::path path = DatabaseLoginKeyFile();
    try {
        platform::CreateFolders(path.parent_path(), 0700);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::string key(kKeyBytes, '\0');
    crypto::RandomBytes(key.data(), key.size());
    // Written beside the real file and renamed over it, so a reader sees a whole key or none, even
    // if the program dies halfway.
    const std::string temporary = path.string() + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    // A short write counts as failure. The fsync comes before the rename so the final name does
    // not point at data that is not yet stored.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return key;
}

// Cuts to one byte less than the field size; name and password share this limit.
std::string Field(const std::string& text) { return text.substr(0, kDatabaseFieldBytes - 1); }

}  // namespace

std::string DatabaseLoginKeyFile() { return (platform::DataRoot() / "keys" / "enterprise-login.key").string(); }

std::optional<std::string> EncryptDatabasePassword(const std::string& password) {
    // Comes first, as a record whose key could not be saved could never be read again.
    auto key = MakeKey();
    if (!key) return std::nullopt;
    try {
        std::string nonce(kNonceBytes, '\0');
        crypto::RandomBytes(nonce.data(), nonce.size());
        return nonce + crypto::AesGcmEncrypt(*key, nonce, Field(password));
    } catch (const crypto::Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> DecryptDatabasePassword(const std::string& record) {
    // The shortest record is 12 + 16 = 28 bytes, that of an empty password. Anything shorter
    // cannot be split into nonce and tag.
    if (record.size() < kNonceBytes + kTagBytes) return std::nullopt;
    // ReadKey, not MakeKey: a newly made key could not open an old record.
    auto key = ReadKey();
    if (!key) return std::nullopt;
    return crypto::AesGcmDecrypt(*key, std::string_view(record).substr(0, kNonceBytes),
                                 std::string_view(record).substr(kNonceBytes));
}

bool StoreDatabasePassword(const std::string& password) {
    auto record = EncryptDatabasePassword(password);
    if (!record) return false;
    // Create rather than Open, so the first store works where the Admin key does not exist yet.
    auto key = RegistryKey::Create(Hive::LocalMachine, kAdminKey);
    return key && !key->SetBinary(kDatabasePasswordValue, *record);
}

std::optional<std::string> ReadDatabasePassword() {
    auto key = RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::Read);
    if (!key) return std::nullopt;
    auto value = key->Get(kDatabasePasswordValue);
    // A value of another type under this name is treated as no password.
    if (!value || value->type != platform::ValueType::Binary) return std::nullopt;
    return DecryptDatabasePassword(value->data);
}

bool StoreDatabaseLoginName(const std::string& name) {
    auto key = RegistryKey::Create(Hive::LocalMachine, kAdminKey);
    return key && !key->SetString(kDatabaseLoginNameValue, Field(name));
}

std::optional<std::string> ReadDatabaseLoginName() {
    auto key = RegistryKey::Open(Hive::LocalMachine, kAdminKey, KeyAccess::Read);
    if (!key) return std::nullopt;
    return key->GetString(kDatabaseLoginNameValue);
}

}  // namespace korvia::viewer::login
