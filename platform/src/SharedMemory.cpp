#include "korvia/platform/SharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvia/platform/DataRoot.h"

namespace korvia::platform {

namespace {

// Byte 0 of a block's reference file serialises opening and closing; byte 1 is read-locked by
// every open handle, so "no process has it open" is a write lock that can be had on byte 1.
// Open-file-description locks go away with the handle or the process, so a crash never leaves
// a block that cannot be recreated.
constexpr off_t kGuardByte = 0;
constexpr off_t kUsersByte = 1;

bool RangeLock(int fd, short type, off_t at, bool wait) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    for (;;) {
        if (::fcntl(fd, cmd, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void SetError(std::error_code* error, int err) {
    if (error) *error = std::error_code(err, std::generic_category());
}

std::string Escape(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// A stable short hash for names too long for the system's limit.
std::string Hash(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Removes the block whose reference file `refFd` is when no process has it open; with `mine`,
// this process's own share of it is given up first. The guard is waited for only when asked.
void UnlinkIfUnused(int refFd, const std::string& systemName, bool mine, bool wait) {
    if (!RangeLock(refFd, F_WRLCK, kGuardByte, wait)) return;
    if (mine) RangeLock(refFd, F_UNLCK, kUsersByte, false);
    if (RangeLock(refFd, F_WRLCK, kUsersByte, false)) {
        ::shm_unlink(systemName.c_str());
        RangeLock(refFd, F_UNLCK, kUsersByte, false);
    }
    RangeLock(refFd, F_UNLCK, kGuardByte, false);
}

// The blocks this process has open, by reference file. Blocks held till the end (kept by
// objects that are never destroyed, or by threads still running) are given up when the process
// exits in order: the last user's end removes a block, whether or not its handle was closed.
class OpenBlocks {
public:
    static OpenBlocks& Get() {
        // never destroyed: handles may be closed after the process's end began
        static OpenBlocks* blocks = [] {
            auto* made = new OpenBlocks;
            std::atexit([] { Get().GiveUp(); });
            return made;
        }();
        return *blocks;
    }
    void Add(int refFd, const std::string& systemName) {
        std::lock_guard<std::mutex> hold(lock_);
        if (owner_ != ::getpid()) {  // a forked child: the parent's blocks are the parent's
            blocks_.clear();
            owner_ = ::getpid();
        }
        blocks_[refFd] = systemName;
    }
    void Remove(int refFd) {
        std::lock_guard<std::mutex> hold(lock_);
        blocks_.erase(refFd);
    }
    // Whether the blocks of the current root's namespace were looked at by this process.
    bool FirstInRoot(const std::string& root) {
        std::lock_guard<std::mutex> hold(lock_);
        return swept_.insert(root).second;
    }
    void GiveUp() {
        std::lock_guard<std::mutex> hold(lock_);
        if (owner_ != ::getpid()) return;
        // the mappings stay: threads may still be using them
        for (const auto& [refFd, systemName] : blocks_) UnlinkIfUnused(refFd, systemName, true, true);
        blocks_.clear();
    }

private:
    OpenBlocks() = default;
    std::mutex lock_;
    pid_t owner_ = ::getpid();
    std::map<int, std::string> blocks_;
    std::set<std::string> swept_;
};

}  // namespace

void RemoveUnusedNamedObjects() {
    std::error_code ec;
    std::filesystem::path folder = FolderPath(Folder::Run) / "shm";
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path& ref = it->path();
        if (ref.extension() != ".ref") continue;
        int fd = ::open(ref.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        UnlinkIfUnused(fd, "/" + ref.stem().string(), false, false);
        ::close(fd);
    }
}

std::string NamedObjectSystemName(char kind, std::string_view name) {
    constexpr std::string_view global = "Global\\";
    if (name.substr(0, global.size()) == global) name.remove_prefix(global.size());
    std::string escaped = Escape(name);
    if (escaped.size() > 180) escaped = escaped.substr(0, 160) + "~" + Hash(name);
    return "/korvia." + RootNamespace() + "." + kind + "." + escaped;
}

std::optional<SharedMemory> SharedMemory::Open(std::string_view name, std::size_t size, OpenMode mode,
                                               std::error_code* error) {
    return OpenObject('s', name, size, mode, nullptr, error);
}

std::optional<SharedMemory> SharedMemory::OpenObject(char kind, std::string_view name, std::size_t size,
                                                     OpenMode mode, void (*init)(void*), std::error_code* error) {
    if (size == 0) {
        SetError(error, EINVAL);
        return std::nullopt;
    }
    SharedMemory block;
    block.systemName_ = NamedObjectSystemName(kind, name);
    block.size_ = size;
    block.openerPid_ = static_cast<int>(::getpid());

    std::filesystem::path refFolder;
    try {
        refFolder = EnsureFolder(Folder::Run) / "shm";
        CreateFolders(refFolder, 0700);
    } catch (const std::system_error& e) {
        if (error) *error = e.code();
        return std::nullopt;
    }
    // what processes of this root that are gone left behind
    if (OpenBlocks::Get().FirstInRoot(refFolder.string())) RemoveUnusedNamedObjects();
    std::filesystem::path refPath = refFolder / (block.systemName_.substr(1) + ".ref");
    block.refFd_ = ::open(refPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (block.refFd_ < 0 || !RangeLock(block.refFd_, F_WRLCK, kGuardByte, true)) {
        SetError(error, errno);
        return std::nullopt;  // the destructor closes refFd_
    }

    int err = 0;
    int fd = -1;
    bool alone = RangeLock(block.refFd_, F_WRLCK, kUsersByte, false);
    if (alone) {
        if (mode == OpenMode::OpenExisting) {
            err = ENOENT;
        } else {
            ::shm_unlink(block.systemName_.c_str());  // left by a process that died
            fd = ::shm_open(block.systemName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
            if (fd < 0 || ::fchmod(fd, 0660) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
            block.created_ = true;
        }
    } else {
        fd = ::shm_open(block.systemName_.c_str(), O_RDWR | O_CLOEXEC, 0);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            err = errno;
        } else if (static_cast<std::size_t>(st.st_size) < size) {
            err = EINVAL;
        }
    }
    if (err == 0) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            err = errno;
        } else {
            block.data_ = p;
            if (block.created_ && init) init(p);
        }
    }
    if (fd >= 0) ::close(fd);
    if (err == 0 && !RangeLock(block.refFd_, F_RDLCK, kUsersByte, true)) err = errno;
    if (err != 0) {
        if (block.created_) ::shm_unlink(block.systemName_.c_str());
        block.created_ = false;
        if (block.data_) ::munmap(block.data_, size);
        block.data_ = nullptr;
        ::close(block.refFd_);  // drops the guard as well
        block.refFd_ = -1;
        SetError(error, err);
        return std::nullopt;
    }
    RangeLock(block.refFd_, F_UNLCK, kGuardByte, false);
    OpenBlocks::Get().Add(block.refFd_, block.systemName_);
    return block;
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        refFd_ = std::exchange(other.refFd_, -1);
        openerPid_ = other.openerPid_;
        created_ = other.created_;
        systemName_ = std::move(other.systemName_);
    }
    return *this;
}

SharedMemory::~SharedMemory() { Close(); }

void SharedMemory::Close() noexcept {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    if (refFd_ < 0) return;
    // A forked child shares the parent's lock description: it must not judge the block unused.
    if (openerPid_ == static_cast<int>(::getpid())) {
        OpenBlocks::Get().Remove(refFd_);
        if (RangeLock(refFd_, F_WRLCK, kGuardByte, true) && RangeLock(refFd_, F_WRLCK, kUsersByte, false))
            ::shm_unlink(systemName_.c_str());
    }
    ::close(refFd_);
    refFd_ = -1;
}

}  // namespace korvia::platform
