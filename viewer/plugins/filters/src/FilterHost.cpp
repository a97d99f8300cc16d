/*
 * Checks, loads and registers image filter plug-ins. Checking and loading share one routine that
 * opens the file and hands back a descriptor; the wrapper loads the library through that
 * descriptor and binds its exports, or ends up with nothing loaded. Registration connects a filter
 * once to ask for its own name and description, then stores them with the resolved path in a key
 * of that name under the current user's hive. A caller can read the path back by name and connect
 * to it. The wrapper's function pointers point into the loaded library, so they are good only
 * until the next disconnect.
 */
#include "korvia/viewer/filters/FilterHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"

namespace korvia::viewer::filters {

namespace fs = std::filesystem;
using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

fs::path InstallationFilterFolder() { return platform::InstallDir() / "lib" / "Filters"; }

namespace {

// Only the folder is resolved here, so `file` must already be canonical. The match is on the
// direct parent: Filters/a.so is inside, Filters/sub/a.so is not. A folder that does not exist
// contains nothing.
bool InFolder(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    return !ec && file.parent_path() == real;
}

// The file opened for loading, after the checks; -1 with `why` set when it may not be loaded.
int OpenChecked(const fs::path& path, const fs::path& trusted, std::string& why) {
    std::error_code ec;
    // Links are resolved first, so owner and mode are judged on the target; O_NOFOLLOW then
    // refuses a final component that has become a link since.
    const fs::path real = fs::canonical(path, ec);
    if (ec) {
        why = "The filter file cannot be found.";
        return -1;
    }
    // The checks and the load see the same file: it is loaded through this descriptor.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        why = "The filter file cannot be opened.";
        return -1;
    }
    // The first failed check gives the reason. The mode check holds inside the trusted folder too:
    // 0755 & 022 is 0 and passes, 0720 & 022 is 020 and is refused.
    if (!S_ISREG(st.st_mode)) why = "The filter file is not a regular file.";
    else if (st.st_uid != ::geteuid() && !InFolder(real, trusted))
        why = "The filter file belongs to another user and is not in the installation's filter folder.";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = "The filter file can be changed by other users.";
    // `why` doubles as the verdict, so callers must pass it in empty; old text would refuse a good
    // file.
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Readers pass false, so asking for an unknown filter leaves no empty key behind.
std::optional<RegistryKey> FilterKey(const std::string& name, bool create) {
    const std::string path = std::string(kFilterRegistryKey) + "\\" + name;
    return create ? RegistryKey::Create(Hive::CurrentUser, path) : RegistryKey::Open(Hive::CurrentUser, path);
}

// A filter name becomes one key below the registry key: nothing that reaches elsewhere.
bool UsableName(const std::string& name) {
    return !name.empty() && name.size() <= 1000 && name != "." && name != ".." &&
           name.find_first_of("\\/") == std::string::npos && name.find('\0') == std::string::npos;
}

// An unusable name, a missing key and a missing value all read as the empty string.
std::string ReadValue(const std::string& name, const char* value) {
    if (!UsableName(name)) return {};
    std::optional<RegistryKey> key = FilterKey(name, false);
    if (!key) return {};
    return key->GetString(value).value_or(std::string());
}

bool WriteValue(const std::string& name, const char* value, const std::string& text) {
    if (!UsableName(name)) return false;
    std::optional<RegistryKey> key = FilterKey(name, true);
    // SetString's result tests true on failure, hence the negation.
    return key && !key->SetString(value, text);
}

}  // namespace

// An empty result means the file may be loaded. That holds for this moment only; Connect runs the
// same checks again on the descriptor it loads from.
std::string CheckFilterFile(const fs::path& path, const fs::path& trustedFolder) {
    std::string why;
    const int fd = OpenChecked(path, trustedFolder, why);
    if (fd >= 0) ::close(fd);
    return why;
}

// Names are appended to what the vector already holds. False means the filters' key could not be
// opened, and the vector is then untouched.
bool GetInstalledFilters(std::vector<std::string>& names) {
    std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kFilterRegistryKey);
    if (!key) return false;
    for (std::string& name : key->SubKeyNames())
        if (name.size() <= 1000) names.push_back(std::move(name));
    return true;
}

std::string GetFilterPath(const std::string& name) { return ReadValue(name, "Path"); }
std::string GetFilterDescription(const std::string& name) { return ReadValue(name, "Description"); }
bool SetFilterPath(const std::string& name, const std::string& path) { return WriteValue(name, "Path", path); }
bool SetFilterDescription(const std::string& name, const std::string& text) { return WriteValue(name, "Description", text); }

bool RegisterFilter(const std::string& path) {
    CKorviaFilterWrapper wrapper;
    if (!wrapper.Connect(path)) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    const std::string name = wrapper.GetFilterName();
    // Nothing is written unless the path resolved. A filter that reports an empty name is refused
    // by WriteValue.
    return !ec && SetFilterPath(name, real.string()) && SetFilterDescription(name, wrapper.GetFilterDescription());
}

CKorviaFilterWrapper::~CKorviaFilterWrapper() { Disconnect(); }

// Safe to repeat, also with nothing loaded. The pointers are cleared along with the library
// because calling one after dlclose would jump into unmapped code.
void CKorviaFilterWrapper::Disconnect() {
    kvGetFilterName = kvGetFilterDescription = nullptr;
    kvSaveSettingsToRegistry = kvLoadSettingsFromRegistry = nullptr;
    kvSettingsDialog = nullptr;
    kvIsSupported = nullptr;
    kvRunFilter = nullptr;
    if (module_) ::dlclose(module_);
    module_ = nullptr;
}

bool CKorviaFilterWrapper::Connect(const std::string& path) {
    Disconnect();
    error_.clear();
    const int fd = OpenChecked(path, trusted_, error_);
    if (fd < 0) return false;
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a filter run;
    // RTLD_LOCAL keeps the export names, the same in each filter, from resolving against one
    // another.
    module_ = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!module_) {
        // dlerror may return null, which a std::string must not be built from.
        const char* text = ::dlerror();
        error_ = text ? text : "The filter file cannot be loaded.";
        return false;
    }
    // The && chain below stops at the first missing export, so the error names that one.
    auto bind = [this](const char* name, auto& entry) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(module_, name));
        if (!entry) error_ = std::string("The filter lacks ") + name + ".";
        return entry != nullptr;
    };
    // A plug-in without every export is no filter: it is not kept loaded half-bound.
    if (bind("kvGetFilterName", kvGetFilterName) && bind("kvGetFilterDescription", kvGetFilterDescription) &&
        bind("kvSaveSettingsToRegistry", kvSaveSettingsToRegistry) &&
        bind("kvLoadSettingsFromRegistry", kvLoadSettingsFromRegistry) && bind("kvSettingsDialog", kvSettingsDialog) &&
        bind("kvIsSupported", kvIsSupported) && bind("kvRunFilter", kvRunFilter))
        return true;
    const std::string why = error_;
    Disconnect();
    error_ = why;
    return false;
}

// The text is copied, so it outlives the library. Unconnected, or when the filter returns null,
// the name is empty.
std::string CKorviaFilterWrapper::GetFilterName() const {
    const char* text = kvGetFilterName ? kvGetFilterName() : nullptr;
    return text ? text : "";
}

std::string CKorviaFilterWrapper::GetFilterDescription() const {
    const char* text = kvGetFilterDescription ? kvGetFilterDescription() : nullptr;
    return text ? text : "";
}

}  // namespace korvia::viewer::filters
