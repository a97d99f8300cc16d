#include "korvia/platform/DataRoot.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvia::platform {
namespace fs = std::filesystem;

namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

fs::path HomeDir() {
    if (const char* home = Env("HOME")) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}

const char* FolderName(Folder folder) {
    switch (folder) {
        case Folder::Root: return "";
        case Folder::Registry: return "registry";
        case Folder::Run: return "run";
        case Folder::Log: return "log";
        case Folder::Images: return "images";
        case Folder::Db: return "db";
        case Folder::Profiles: return "profiles";
        case Folder::Temp: return "temp";
    }
    return "";
}

unsigned FolderMode(Folder folder) {
    return folder == Folder::Temp ? 0700u : 0770u;  // run/ holds pipes the korvia group may use
}

}  // namespace

fs::path DataRoot() {
    if (const char* root = Env("KORVIA_ROOT")) return fs::path(root).lexically_normal();
    if (const char* xdg = Env("XDG_DATA_HOME")) return fs::path(xdg) / "korvia";
    return HomeDir() / ".local" / "share" / "korvia";
}

fs::path FolderPath(Folder folder) {
    fs::path root = DataRoot();
    return folder == Folder::Root ? root : root / FolderName(folder);
}

void CreateFolders(const fs::path& path, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    if (path.has_parent_path() && path.parent_path() != path) {
        CreateFolders(path.parent_path(), 0770);
    }
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);  // mkdir's mode is narrowed by the umask
    } else if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create folder " + path.string());
    }
}

fs::path EnsureFolder(Folder folder) {
    fs::path root = DataRoot();
    CreateFolders(root, 0770);
    fs::path path = FolderPath(folder);
    CreateFolders(path, FolderMode(folder));
    return path;
}

fs::path InstallDir() {
    if (const char* dir = Env("KORVIA_INSTALL_DIR")) return dir;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    fs::path bin = exe.parent_path();
    return bin.filename() == "bin" ? bin.parent_path() : bin;
}

fs::path ShareDir() { return InstallDir() / "share" / "korvia"; }

std::string RootNamespace() {
    // Asked several times for each received image (every shared table and named object names
    // its root): the hash is kept for the variable the root was made from, and made again only
    // when that changes. Without HOME the root comes from the user database: not kept.
    struct Made {
        int from = -1;  // which of kFrom gave the root
        std::string value, hash;
    };
    static constexpr const char* kFrom[] = {"KORVIA_ROOT", "XDG_DATA_HOME", "HOME"};
    thread_local Made made;
    int from = 0;
    const char* value = Env(kFrom[0]);
    while (!value && ++from < 3) value = Env(kFrom[from]);
    if (value && made.from == from && made.value == value) return made.hash;
    // FNV-1a over the normalised root: short, stable across processes and runs.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : DataRoot().string()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string out;
    for (int i = 0; i < 10; ++i) {
        out += digits[h & 31];
        h >>= 5;
    }
    if (value) {
        made.from = from;
        made.value = value;
        made.hash = out;
    }
    return out;
}

}  // namespace korvia::platform
