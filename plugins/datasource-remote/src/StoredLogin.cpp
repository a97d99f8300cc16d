#include "StoredLogin.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "korvia/crypto/Crypto.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::dsxnet {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// The key, when the file exists, holds exactly the key and is private to its owner.
std::optional<std::string> ReadKey() {
    struct stat st {};
    std::string path = LoginKeyFile();
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (key.size() != kKeyBytes) return std::nullopt;
    return key;
}

std::optional<std::string> MakeKey() {
    if (auto key = ReadKey()) return key;
    std::string path = LoginKeyFile();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    ::chmod(fs::path(path).parent_path().c_str(), 0700);
    std::string key(kKeyBytes, '\0');
    crypto::RandomBytes(key.data(), key.size());
    std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return std::nullopt;
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) return std::nullopt;
    return key;
}

std::optional<platform::RegistryKey> AdminKey(bool write) {
    if (write) return platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey);
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey, platform::KeyAccess::Read);
}

}  // namespace

std::string LoginKeyFile() { return (platform::DataRoot() / "keys" / "enterprise-login.key").string(); }

std::optional<std::string> GetStoredLoginName() {
    auto key = AdminKey(false);
    if (!key) return std::nullopt;
    return key->GetString(kLoginNameValue);
}

bool DecryptStoredValue(const std::string& stored, std::string& plain) {
    plain.clear();
    if (stored.size() < kNonceBytes + kTagBytes) return false;
    auto key = ReadKey();
    if (!key) return false;
    auto opened = crypto::AesGcmDecrypt(*key, std::string_view(stored).substr(0, kNonceBytes),
                                        std::string_view(stored).substr(kNonceBytes));
    if (!opened) return false;
    plain = std::move(*opened);
    return true;
}

std::optional<std::string> GetStoredPassword() {
    auto key = AdminKey(false);
    if (!key) return std::nullopt;
    auto value = key->Get(kPasswordValue);
    if (!value) return std::nullopt;
    std::string plain;
    if (!DecryptStoredValue(value->data, plain)) return std::nullopt;
    return plain;
}

bool StoreLogin(const std::string& user, const std::string& password) {
    auto secret = MakeKey();
    auto key = AdminKey(true);
    if (!secret || !key) return false;
    std::string nonce(kNonceBytes, '\0');
    crypto::RandomBytes(nonce.data(), nonce.size());
    const std::string cipher = crypto::AesGcmEncrypt(*secret, nonce, password);
    return !key->SetString(kLoginNameValue, user) && !key->SetBinary(kPasswordValue, nonce + cipher);
}

std::string HelpFilePath(const std::string& file) {
    // the help ships as HTML: a compiled help name stands for the page of the same name
    fs::path name = file;
    if (strcasecmp(name.extension().c_str(), ".chm") == 0) name.replace_extension(".html");
    std::error_code ec;
    for (const fs::path& folder : {fs::path(sitebase::GetRegLocalMachineStr("Install Dir", 1)) / "share" / "korvia" / "help",
                                   platform::ShareDir() / "help"}) {
        if (fs::is_regular_file(folder / name, ec)) return (folder / name).string();
    }
    return "";
}

int CallHtmlHelp(const std::string& file, int command) {
    (void)command;
    static bool failed = false;
    if (failed) return 0;
    std::error_code ec;
    fs::path opener = "/usr/bin/xdg-open";
    if (!fs::exists(opener, ec)) {
        failed = true;
        return 0;
    }
    std::string help = HelpFilePath(file);
    if (help.empty()) return 0;
    platform::StartOptions options;
    options.arguments = {opener.string(), help};
    auto process = platform::Process::Start(options);
    return process ? 1 : 0;
}

}  // namespace korvia::dsxnet
