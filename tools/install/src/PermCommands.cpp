#include "PermCommands.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"

namespace fs = std::filesystem;
using korvia::platform::Hive;
using korvia::platform::KeyAccess;
using korvia::platform::RegistryKey;

namespace korvia::install {
namespace {

const char* const kUsage =
    "Usage: %s -<a|e|u|s> -<r|d|dr> -<i|c> <full_path_of_new_dir>  OR\r\n"
    "       %s -delete <full_reg_path>  OR\r\n"
    "       %s -rename <orig_fulL_reg_path> <new_full_reg_path>\r\n"
    "\"a\" - authenticated users\r\n"
    "\"e\" - everyone\r\n"
    "\"u\" - users\r\n"
    "\"s\" - administrators\r\n"
    "\"r\" - registry path\r\n"
    "\"d\" - directory\r\n"
    "\"dr\" - directory, recursive\r\n"
    "\"i\" - make objects in container inherit permissions\r\n"
    "\"c\" - apply permissions to container only\r\n"
    "Returns 1 if failure, 0 if success\r\n"
    "Reg path eg. \"\\HKEY_CURRENT_USER\\Software\\Korvia Medical\"";

constexpr const char* kCannotOpenKey = "Could not open the desired registry key.";

// Entry flags as the command line gives them.
constexpr unsigned kObjectInherit = 0x01, kContainerInherit = 0x02, kNoPropagate = 0x04;

// Who is given access: a named group or a named user of the access lists.
struct Account {
    acl_tag_t tag;
    id_t id;
};

struct KeyPath {
    Hive hive;
    std::string subkey;
};

std::string usage(const std::string& program) {
    std::string name = program.substr(program.find_last_of('/') + 1).substr(0, 260);
    std::string out = kUsage;
    for (std::size_t at; (at = out.find("%s")) != std::string::npos;) out.replace(at, 2, name);
    return out;
}

// "\ROOT\sub\key": the first character is skipped, the root runs to the next backslash.
std::optional<KeyPath> splitKeyPath(const std::string& path) {
    std::string root, subkey;
    std::size_t slash = path.size() > 1 ? path.find('\\', 1) : std::string::npos;
    if (slash == std::string::npos) {
        subkey = path;
    } else {
        root = path.substr(1, slash - 1);
        subkey = path.substr(slash + 1);
    }
    if (root == "HKEY_CURRENT_USER") return KeyPath{Hive::CurrentUser, subkey};
    if (root == "HKEY_USERS") return std::nullopt;  // other users' hives are not reachable here
    if (root == "HKEY_CLASSES_ROOT") return KeyPath{Hive::LocalMachine, "SOFTWARE\\Classes\\" + subkey};
    if (root == "HKEY_CURRENT_CONFIG")
        return KeyPath{Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\" + subkey};
    return KeyPath{Hive::LocalMachine, subkey};
}

std::optional<fs::path> keyFolder(const KeyPath& key) {
    try {
        return korvia::platform::KeyFolder(key.hive, key.subkey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Creates the key if missing; nullopt when it can be neither created nor opened.
std::optional<fs::path> createOrOpenKey(const std::string& path) {
    auto key = splitKeyPath(path);
    if (!key) return std::nullopt;
    auto folder = keyFolder(*key);
    if (!folder) return std::nullopt;
    try {
        korvia::platform::CreateFolders(*folder, 0770);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return folder;
}

std::string errorReport(const char* step, int code) {
    char buffer[512];
    std::string text = std::strerror(code);
    std::snprintf(buffer, sizeof buffer, "%s Error: %s (0x%x)", step, text.substr(0, text.find('\n')).c_str(), code);
    return buffer;
}

std::optional<Account> accountFor(const std::string& sw, std::vector<std::string>& messages) {
    if (sw == "-s") return Account{ACL_USER, 0};  // administrators: the superuser
    // Everyone, authenticated users and users: the suite's own group, never the whole world.
    if (const group* g = ::getgrnam("korvia")) return Account{ACL_GROUP, g->gr_gid};
    messages.push_back(errorReport("getgrnam(korvia)", ENOENT));
    return std::nullopt;
}

bool setPerm(acl_entry_t entry, bool read, bool write, bool execute) {
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0) return false;
    acl_clear_perms(perms);
    if (read) acl_add_perm(perms, ACL_READ);
    if (write) acl_add_perm(perms, ACL_WRITE);
    if (execute) acl_add_perm(perms, ACL_EXECUTE);
    return acl_set_permset(entry, perms) == 0;
}

// Gives the account one entry in the list of `type` on `fd`/`path`: earlier entries of the same
// account are replaced, the others stay as they were.
bool addEntry(int fd, const fs::path& path, acl_type_t type, const Account& account, bool write, bool execute,
              std::vector<std::string>& messages) {
    acl_t acl = type == ACL_TYPE_ACCESS ? acl_get_fd(fd) : acl_get_file(path.c_str(), type);
    if (!acl) {
        messages.push_back(errorReport("GetSecurityInfo", errno));
        return false;
    }
    if (type == ACL_TYPE_DEFAULT && acl_entries(acl) == 0) {
        // A first default list starts from the folder's own owner, group and other rights.
        acl_free(acl);
        acl = acl_get_fd(fd);
        if (!acl) {
            messages.push_back(errorReport("GetSecurityInfo", errno));
            return false;
        }
    }
    bool ok = true;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(entry, &tag);
        if (tag != account.tag) continue;
        auto* qualifier = static_cast<id_t*>(acl_get_qualifier(entry));
        bool same = qualifier && *qualifier == account.id;
        if (qualifier) acl_free(qualifier);
        if (same) acl_delete_entry(acl, entry);
    }
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, account.tag) != 0 ||
        acl_set_qualifier(entry, &account.id) != 0 || !setPerm(entry, true, write, execute) || acl_calc_mask(&acl) != 0) {
        messages.push_back(errorReport("AddAce()", errno));
        ok = false;
    }
    if (ok) {
        int rc = type == ACL_TYPE_ACCESS ? acl_set_fd(fd, acl) : acl_set_file(path.c_str(), type, acl);
        if (rc != 0) {
            messages.push_back(errorReport("SetSecurityInfo()", errno));
            ok = false;
        }
    }
    acl_free(acl);
    return ok;
}

// Access for a folder (rwx, and the same for what is made in it when inherited) or a file (rw).
bool grant(const fs::path& path, bool folder, unsigned flags, const Account& account, std::vector<std::string>& messages) {
    int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        messages.push_back(std::strerror(errno));
        return false;
    }
    bool ok = addEntry(fd, path, ACL_TYPE_ACCESS, account, true, folder, messages);
    if (ok && folder && (flags & (kObjectInherit | kContainerInherit)) && !(flags & kNoPropagate))
        ok = addEntry(fd, path, ACL_TYPE_DEFAULT, account, true, true, messages);
    ::close(fd);
    return ok;
}

bool grantTree(const fs::path& root, const Account& account, std::vector<std::string>& messages) {
    bool ok = true;
    std::error_code ec;
    // Links are not followed: a link inside the tree must not carry the change outside it.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink(ec)) continue;
        bool folder = entry.is_directory(ec);
        ok = grant(entry.path(), folder, folder ? kObjectInherit : 0, account, messages) && ok;
    }
    if (ec) {
        messages.push_back(std::strerror(ec.value()));
        ok = false;
    }
    return ok;
}

// Deletes a key and everything under it; the hive itself is never deleted.
bool deleteKeyTree(const fs::path& folder, const KeyPath& key, std::vector<std::string>& messages) {
    if (key.subkey.empty() || key.subkey.find_first_not_of("\\/") == std::string::npos) {
        messages.push_back(errorReport("RegDeleteKey", EINVAL));
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        messages.push_back(errorReport("RegDeleteKey", ec.value()));
        return false;
    }
    return true;
}

// Creates the key if missing, as the key store opens it; nullopt when it can be neither.
std::optional<RegistryKey> createOrOpenStoreKey(const std::string& path) {
    auto key = splitKeyPath(path);
    if (!key) return std::nullopt;
    try {
        return RegistryKey::Create(key->hive, key->subkey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Copies the values and subkeys of `from` into `to`, value by value: values of `to` with the same
// names are overwritten, its other values and subkeys stay.
bool copyKeyTree(const RegistryKey& from, RegistryKey& to, std::vector<std::string>& messages) {
    std::error_code readError;
    auto values = from.Values(&readError);
    if (readError) {  // never delete a tree whose values could not be copied
        messages.push_back(errorReport("RegEnumValue", readError.value()));
        return false;
    }
    for (const auto& [name, value] : values) {
        if (std::error_code ec = to.Set(name, value)) {
            messages.push_back(errorReport("RegSetValueEx", ec.value()));
            return false;
        }
    }
    for (const auto& name : from.SubKeyNames()) {
        std::error_code ec;
        auto source = from.OpenSubKey(name, KeyAccess::Read, &ec);
        if (!source) {
            messages.push_back(errorReport("RegOpenKeyEx", ec.value()));
            return false;
        }
        auto target = to.CreateSubKey(name, nullptr, &ec);
        if (!target) {
            messages.push_back(errorReport("RegCreateKeyEx", ec.value()));
            return false;
        }
        if (!copyKeyTree(*source, *target, messages)) return false;
    }
    return true;
}

int permission(const std::vector<std::string>& args, std::vector<std::string>& messages, const std::string& program) {
    static const char* const errors[] = {"Access for AUTHENTICATED USERS or EVERYONE or USERS must be specified.\n",
                                         "Target on registry key or directory must be specified.\n",
                                         "Child objects inherit permissions, or current item only must be specified.\n"};
    const std::string& access = args[0];
    const std::string& target = args[1];
    const std::string& inherit = args[2];
    const std::string& path = args[3];
    int bad = -1;
    if (access != "-a" && access != "-e" && access != "-u" && access != "-s")
        bad = 0;
    else if (target != "-r" && target != "-d" && target != "-dr")
        bad = 1;
    else if (inherit != "-i" && inherit != "-c")
        bad = 2;
    if (bad >= 0) {
        messages.push_back(errors[bad] + usage(program));
        return 1;
    }
    unsigned flags = inherit == "-i" ? (kObjectInherit | kContainerInherit) : kNoPropagate;
    auto account = accountFor(access, messages);
    if (!account) return 1;
    if (target == "-r") {
        auto folder = createOrOpenKey(path);
        if (!folder) {
            messages.push_back(kCannotOpenKey);
            return 1;
        }
        return grant(*folder, true, flags, *account, messages) ? 0 : 1;
    }
    ::mkdir(path.c_str(), 0770);  // one level; it may exist already
    if (!grant(path, true, flags, *account, messages)) return 1;
    if (target == "-dr" && !grantTree(path, *account, messages)) return 1;
    return 0;
}

}  // namespace

int RunPermTool(const std::string& programPath, const std::vector<std::string>& args, std::vector<std::string>& messages) {
    if (args.size() >= 5) {
        messages.push_back("Too many parameters.  If the path contains a space, place the entire path in quotes.\n" +
                           usage(programPath));
        return 1;
    }
    if (args.size() == 4) return permission(args, messages, programPath);
    if (args.size() == 2 && args[0] == "-delete") {
        auto folder = createOrOpenKey(args[1]);
        if (!folder) {
            messages.push_back(kCannotOpenKey);
            return 1;
        }
        return deleteKeyTree(*folder, *splitKeyPath(args[1]), messages) ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == "-rename") {
        auto from = createOrOpenStoreKey(args[1]);
        auto to = from ? createOrOpenStoreKey(args[2]) : std::nullopt;
        if (!from || !to) {
            messages.push_back(kCannotOpenKey);
            return 1;
        }
        fs::path inside = to->Folder().lexically_relative(from->Folder());
        if (inside == ".") return 0;
        // A copy into the key's own subtree would never end, and deleting the old tree would take it.
        if (!inside.empty() && *inside.begin() != "..") {
            messages.push_back(errorReport("RegCopyTree", EINVAL));
            return 1;
        }
        if (!copyKeyTree(*from, *to, messages)) return 1;
        return deleteKeyTree(from->Folder(), *splitKeyPath(args[1]), messages) ? 0 : 1;
    }
    messages.push_back("Too few parameters. Please supply the full path of the new directory.\n" + usage(programPath));
    return 1;
}

}  // namespace korvia::install
