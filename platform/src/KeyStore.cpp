#include "korvia/platform/KeyStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvia/platform/DataRoot.h"

namespace korvia::platform {
namespace fs = std::filesystem;

namespace {

// Neither name can be a key folder: escaped key names never hold '@'.
constexpr const char* kValuesFile = "@values";
constexpr const char* kTempPrefix = "@tmp.";

std::error_code Errno(int err = errno) { return std::error_code(err, std::generic_category()); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

std::vector<std::string> EntriesOf(int dirFd, bool folders) {
    std::vector<std::string> names;
    int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return names;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) == folders) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<std::string> ReadAll(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

using ValueList = std::vector<std::pair<std::string, KeyValue>>;

// The values of the key whose folder is open as `dirFd`; nullopt with `error` set when unreadable.
// `identity`, when given, receives the status of the file read (left zero when there is none).
std::optional<ValueList> LoadValues(int dirFd, std::error_code* error, struct stat* identity = nullptr) {
    Fd file(::openat(dirFd, kValuesFile, O_RDONLY | O_CLOEXEC));
    if (!file.ok()) {
        if (errno == ENOENT) return ValueList{};
        if (error) *error = Errno();
        return std::nullopt;
    }
    if (identity && ::fstat(file.get(), identity) != 0) {
        if (error) *error = Errno();
        return std::nullopt;
    }
    auto text = ReadAll(file.get());
    if (!text) {
        if (error) *error = Errno();
        return std::nullopt;
    }
    auto values = DecodeKeyValues(*text);
    if (!values && error) *error = std::make_error_code(std::errc::illegal_byte_sequence);
    return values;
}

std::error_code WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno();
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The folder component of `want` as it is on disk: the entry equal to it but for letter case.
std::string OnDiskName(const fs::path& parent, const std::string& want) {
    std::error_code ec;
    if (fs::is_directory(parent / want, ec)) return want;
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return want;
    for (const auto& name : EntriesOf(dir.get(), true)) {
        if (SameName(name, want)) return name;
    }
    return want;
}

}  // namespace

std::optional<RegistryKey> RegistryKey::OpenAt(const fs::path& base, std::string_view path, KeyAccess access,
                                               bool create, bool* created, std::error_code* error) {
    auto fail = [&](std::error_code ec) -> std::optional<RegistryKey> {
        if (error) *error = ec;
        return std::nullopt;
    };
    if (created) *created = false;
    // Escape the components the way KeyFolder does, then find each one whatever its case.
    fs::path escaped;
    try {
        fs::path hiveRoot = KeyFolder(Hive::LocalMachine, "");
        escaped = KeyFolder(Hive::LocalMachine, path).lexically_relative(hiveRoot);
    } catch (const std::invalid_argument&) {
        return fail(std::make_error_code(std::errc::invalid_argument));
    }
    // Most keys asked for exist with the case they are asked in: one look settles it.
    fs::path direct = base;
    for (const auto& part : escaped) {
        if (part != ".") direct /= part;
    }
    std::error_code directError;
    if (fs::is_directory(direct, directError)) {
        if (access == KeyAccess::ReadWrite && ::access(direct.c_str(), W_OK | X_OK) != 0) return fail(Errno());
        return RegistryKey(direct, access);
    }
    fs::path folder = base;
    if (create) {
        try {
            CreateFolders(base, 0770);
        } catch (const std::system_error& e) {
            return fail(e.code());
        }
    }
    for (const auto& part : escaped) {
        if (part == ".") continue;
        std::string name = OnDiskName(folder, part.string());
        folder /= name;
        std::error_code ec;
        if (fs::is_directory(folder, ec)) continue;
        if (!create) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
        if (::mkdir(folder.c_str(), 0770) == 0) {
            ::chmod(folder.c_str(), 0770);
            if (created) *created = true;
        } else if (errno != EEXIST) {
            return fail(Errno());
        }
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
    if (access == KeyAccess::ReadWrite && ::access(folder.c_str(), W_OK | X_OK) != 0) return fail(Errno());
    return RegistryKey(folder, access);
}

std::optional<RegistryKey> RegistryKey::Open(Hive hive, std::string_view path, KeyAccess access, std::error_code* error) {
    return OpenAt(KeyFolder(hive, ""), path, access, false, nullptr, error);
}

std::optional<RegistryKey> RegistryKey::Create(Hive hive, std::string_view path, bool* created, std::error_code* error) {
    return OpenAt(KeyFolder(hive, ""), path, KeyAccess::ReadWrite, true, created, error);
}

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view name, KeyAccess access, std::error_code* error) const {
    return OpenAt(folder_, name, access, false, nullptr, error);
}

std::optional<RegistryKey> RegistryKey::CreateSubKey(std::string_view name, bool* created, std::error_code* error) const {
    return OpenAt(folder_, name, KeyAccess::ReadWrite, true, created, error);
}

std::error_code RegistryKey::Delete(Hive hive, std::string_view path) {
    std::error_code error;
    auto key = Open(hive, path, KeyAccess::ReadWrite, &error);
    if (!key) return error;
    if (key->folder_ == KeyFolder(hive, "")) return std::make_error_code(std::errc::invalid_argument);
    Fd dir(::open(key->folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return Errno();
    if (::flock(dir.get(), LOCK_EX) != 0) return Errno();
    if (!EntriesOf(dir.get(), true).empty()) return std::make_error_code(std::errc::directory_not_empty);
    for (const auto& name : EntriesOf(dir.get(), false)) ::unlinkat(dir.get(), name.c_str(), 0);
    if (::rmdir(key->folder_.c_str()) != 0) return Errno();
    return {};
}

namespace {

// The values files last read, by folder: a file is replaced whole (written aside, then renamed),
// so while its inode, size and times are the same its values are. File times move in clock
// ticks and a freed inode comes back at once, so a file changed in the last seconds is always
// read afresh. Settings are read for every image a receiver takes; this makes that one stat.
struct ReadValues {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
    std::shared_ptr<const ValueList> values;
};

bool Same(const ReadValues& read, const struct stat& st) {
    return read.device == st.st_dev && read.inode == st.st_ino && read.size == st.st_size &&
           read.modified.tv_sec == st.st_mtim.tv_sec && read.modified.tv_nsec == st.st_mtim.tv_nsec &&
           read.changed.tv_sec == st.st_ctim.tv_sec && read.changed.tv_nsec == st.st_ctim.tv_nsec;
}

std::shared_ptr<const ValueList> CachedValues(const fs::path& folder) {
    static std::mutex lock;
    static std::map<std::string, ReadValues> cache;
    std::string file = (folder / kValuesFile).string();
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) return nullptr;
        return std::make_shared<const ValueList>();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool settled = now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) > 3;
    if (settled) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = cache.find(file);
        if (it != cache.end() && Same(it->second, st)) return it->second.values;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return nullptr;
    // What is read is kept under the identity it had when read: a newer file differs from it.
    struct stat opened{};
    auto decoded = LoadValues(dir.get(), nullptr, &opened);
    if (!decoded) return nullptr;
    auto shared = std::make_shared<const ValueList>(std::move(*decoded));
    if (opened.st_ino == 0) return shared;  // no file: nothing to keep
    std::lock_guard<std::mutex> hold(lock);
    if (cache.size() >= 256) cache.clear();
    cache[file] = ReadValues{opened.st_dev, opened.st_ino, opened.st_size, opened.st_mtim, opened.st_ctim, shared};
    return shared;
}

}  // namespace

std::optional<KeyValue> RegistryKey::Get(std::string_view name) const {
    auto values = CachedValues(folder_);
    if (!values) return std::nullopt;
    for (const auto& [n, v] : *values) {
        if (SameName(n, name)) return v;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, KeyValue>> RegistryKey::Values(std::error_code* error) const {
    if (error) error->clear();
    Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (error) *error = std::error_code(errno, std::generic_category());
        return {};
    }
    auto values = LoadValues(dir.get(), error);
    return values ? std::move(*values) : ValueList{};
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return {};
    std::vector<std::string> names;
    for (const auto& folder : EntriesOf(dir.get(), true)) {
        // Folder names are escaped key names: undo the %XX.
        std::string name;
        for (size_t i = 0; i < folder.size(); ++i) {
            int hi = i + 2 < folder.size() ? HexValue(folder[i + 1]) : -1;
            int lo = hi >= 0 ? HexValue(folder[i + 2]) : -1;
            if (folder[i] == '%' && lo >= 0) {
                name += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                name += folder[i];
            }
        }
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Fold(x) < Fold(y); });
    });
    return names;
}

namespace {

// Runs `change` on the key's values under the key's lock and replaces the values file with the
// result. `change` returns an error to leave the key as it was.
template <typename Change>
std::error_code Rewrite(const fs::path& folder, KeyAccess access, Change change) {
    if (access != KeyAccess::ReadWrite) return std::make_error_code(std::errc::permission_denied);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return Errno();
    if (::flock(dir.get(), LOCK_EX) != 0) return Errno();
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) return Errno();
    if (st.st_nlink == 0) return std::make_error_code(std::errc::no_such_file_or_directory);  // key deleted

    // Temporary files left by a writer that died: no writer is active while we hold the lock.
    for (const auto& name : EntriesOf(dir.get(), false)) {
        if (name.rfind(kTempPrefix, 0) == 0) ::unlinkat(dir.get(), name.c_str(), 0);
    }
    std::error_code error;
    auto values = LoadValues(dir.get(), &error);
    if (!values) return error;  // a damaged file is left for inspection, not overwritten
    if (auto ec = change(*values)) return ec;

    std::string temp = std::string(kTempPrefix) + std::to_string(::getpid());
    Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
    if (!file.ok()) return Errno();
    ::fchmod(file.get(), 0660);
    error = WriteAll(file.get(), EncodeKeyValues(*values));
    if (!error && ::fsync(file.get()) != 0) error = Errno();
    if (!error && ::renameat(dir.get(), temp.c_str(), dir.get(), kValuesFile) != 0) error = Errno();
    if (error) ::unlinkat(dir.get(), temp.c_str(), 0);
    return error;
}

}  // namespace

std::error_code RegistryKey::Set(std::string_view name, const KeyValue& value) {
    return Rewrite(folder_, access_, [&](ValueList& values) -> std::error_code {
        for (auto& [n, v] : values) {
            if (SameName(n, name)) {
                v = value;  // the name keeps the case it was first written with
                return {};
            }
        }
        values.emplace_back(std::string(name), value);
        return {};
    });
}

std::error_code RegistryKey::DeleteValue(std::string_view name) {
    return Rewrite(folder_, access_, [&](ValueList& values) -> std::error_code {
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& p) { return SameName(p.first, name); });
        if (it == values.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
        values.erase(it);
        return {};
    });
}

std::optional<std::string> RegistryKey::GetString(std::string_view name) const {
    auto value = Get(name);
    if (!value || (value->type != ValueType::String && value->type != ValueType::ExpandString)) return std::nullopt;
    size_t zero = value->data.find('\0');
    if (zero != std::string::npos) value->data.resize(zero);
    return std::move(value->data);
}

std::optional<std::uint32_t> RegistryKey::GetDword(std::string_view name) const {
    auto value = Get(name);
    if (!value || value->type != ValueType::Dword || value->data.size() != 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value->data[static_cast<size_t>(i)]);
    return n;
}

std::optional<std::vector<std::string>> RegistryKey::GetMultiString(std::string_view name) const {
    auto value = Get(name);
    if (!value || value->type != ValueType::MultiString) return std::nullopt;
    std::vector<std::string> texts;
    std::string_view data = value->data;
    while (!data.empty()) {
        size_t zero = data.find('\0');
        std::string_view text = data.substr(0, zero);
        if (text.empty() && zero != std::string_view::npos) break;  // the closing empty string
        texts.emplace_back(text);
        if (zero == std::string_view::npos) break;
        data.remove_prefix(zero + 1);
    }
    return texts;
}

std::error_code RegistryKey::SetString(std::string_view name, std::string_view text, ValueType type) {
    if (type != ValueType::String && type != ValueType::ExpandString) return std::make_error_code(std::errc::invalid_argument);
    std::string data(text);
    data += '\0';
    return Set(name, KeyValue{type, std::move(data)});
}

std::error_code RegistryKey::SetDword(std::string_view name, std::uint32_t value) {
    std::string data(4, '\0');
    for (size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return Set(name, KeyValue{ValueType::Dword, std::move(data)});
}

std::error_code RegistryKey::SetBinary(std::string_view name, std::string_view bytes) {
    return Set(name, KeyValue{ValueType::Binary, std::string(bytes)});
}

std::error_code RegistryKey::SetMultiString(std::string_view name, const std::vector<std::string>& texts) {
    std::string data;
    for (const auto& t : texts) {
        if (t.empty() || t.find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
        data += t;
        data += '\0';
    }
    data += '\0';
    return Set(name, KeyValue{ValueType::MultiString, std::move(data)});
}

}  // namespace korvia::platform
