#include "korvia/viewer/analysis/AnalysisPlugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::analysis {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file opened for loading after the checks (-1 and `why` when it may not be loaded): a
// regular file of the Plugins folder itself, no link out of it, that only its owner (this user
// or the system) can change. The load reads the same file through the descriptor.
int OpenChecked(const fs::path& path, const fs::path& folder, std::string& why) {
    std::error_code ec, folderEc;
    const fs::path real = fs::canonical(path, ec);
    const fs::path realFolder = fs::canonical(folder, folderEc);
    if (ec || folderEc || real.parent_path() != realFolder) {
        why = "The analysis program is not a file of the installation's Plugins folder.";
        return -1;
    }
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        why = "The analysis program cannot be opened.";
        return -1;
    }
    if (!S_ISREG(st.st_mode)) why = "The analysis program is not a regular file.";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0) why = "The analysis program belongs to another user.";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = "The analysis program can be changed by other users.";
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CPlugins::~CPlugins() {
    // Programs still loaded stay until the process ends: their windows may still be open.
}

void CPlugins::SetPluginDirectory(const std::string& path) {
    std::error_code ec;
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    folder_ = fs::is_directory(folder, ec) ? folder : std::string();
}

std::string CPlugins::DisplayName(const std::string& fileName) {
    const std::string lower = Lower(fileName);
    const std::size_t dot = lower.rfind('.');
    const std::size_t underscore = lower.find('_');
    std::string name;
    for (std::size_t i = 0; i < lower.size() && (dot == std::string::npos || i < dot); ++i) {
        const char c = lower[i];
        if (!std::isalpha(static_cast<unsigned char>(c))) continue;
        const bool upper = name.empty() || (underscore != std::string::npos && i == underscore + 1);
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    if (Lower(name) == "zurozez") name = "ZuroZEZ";
    if (Lower(name) == "zir") name = "ZIR";
    return name;
}

int CPlugins::ScanPlugins() {
    if (folder_.empty()) return 0;
    const fs::path search = fs::path(folder_).parent_path() / "Plugins";
    std::vector<Entry> found;
    std::error_code ec;
    for (fs::directory_iterator it(search, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        if (file.extension() != ".so") continue;
        const std::string display = DisplayName(file.filename().string());
        // no version resource in a shared object: the version reads 0.0
        if (display.empty() || !IsKnownPlugin(display)) continue;
        Entry e;
        e.name = display + "\t0.0";
        e.path = file.string();
        found.push_back(std::move(e));
        if (found.size() >= kSlots - 1) break;
    }
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (found.empty()) {
        Entry placeholder;
        placeholder.name = kPlaceholderName;
        placeholder.state = kPlaceholderState;
        found.push_back(std::move(placeholder));
    }
    entries_.assign(kSlots, Entry{});
    count_ = 0;
    for (Entry& e : found) {
        e.number = ++count_;
        entries_[static_cast<std::size_t>(count_)] = std::move(e);
    }
    return count_;
}

const CPlugins::Entry* CPlugins::GetEntry(int number) const {
    return number >= 1 && number <= count_ ? &entries_[static_cast<std::size_t>(number)] : nullptr;
}

int CPlugins::FindPluginByName(const std::string& name) const {
    for (int n = 1; n <= count_; ++n)
        if (entries_[static_cast<std::size_t>(n)].name.compare(0, name.size(), name) == 0) return n;
    return 0;
}

bool CPlugins::LoadPlugin(int number, std::string& error) {
    Entry* e = number >= 1 && number <= count_ ? &At(number) : nullptr;
    if (!e || e->path.empty()) {
        error = "The analysis program cannot be found.";
        return false;
    }
    launching_ = number;
    const int fd = OpenChecked(e->path, fs::path(folder_).parent_path() / "Plugins", error);
    void* module = nullptr;
    if (fd >= 0) {
        module = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
        ::close(fd);
        if (!module) {
            const char* text = ::dlerror();
            error = text ? text : "";
        }
    }
    if (!module) {
        launching_ = 0;
        return false;
    }
    e->module = module;
    return true;
}

void CPlugins::SetRunning(WindowHandle window) {
    if (launching_ == 0) {
        if (lastStarted_ > 0) At(lastStarted_).window = window;
        return;
    }
    Entry& e = At(launching_);
    e.window = window;
    ++e.state;
    e.running = true;
    anyRunning_ = true;
    lastStarted_ = launching_;
    launching_ = 0;
}

void CPlugins::OnPluginClosed(void* module) {
    anyRunning_ = false;
    for (int n = 1; n <= count_; ++n) {
        Entry& e = At(n);
        if (module && e.module == module) {
            if (e.state > 0 && e.state != kPlaceholderState && --e.state == 0) e.running = false;
            if (e.state == 0) e.running = false;
            e.window = 0;
        }
        anyRunning_ = anyRunning_ || e.running;
    }
}

void CPlugins::FreeIdlePlugins() {
    for (int n = 1; n <= count_; ++n) {
        Entry& e = At(n);
        if (!e.module || (e.state != 0 && e.window != 0)) continue;
        ::dlclose(e.module);
        e.module = nullptr;
        e.window = 0;
        e.running = false;
    }
}

const std::vector<std::string>& DediZidedPluginManager::ProductNames() {
    static const std::vector<std::string> names = {"ZIR",       "DadivodivAru", "VariDovo",  "VuvUdava", "Reruroduz",
                                                   "DerozEdor", "DadudOrir",    "ViziVevoru", "VerodIvaz", "ZoruVirozere"};
    return names;
}

bool DediZidedPluginManager::IsKnownPlugin(const std::string& name) const {
    return std::any_of(ProductNames().begin(), ProductNames().end(),
                       [&](const std::string& product) { return name.find(product) != std::string::npos; });
}

bool DediZidedPluginManager::ConvertToResourceID(int& number) const {
    if (GetCount() == 0 || OnlyPlaceholder() || number <= 0 || number > GetCount()) return false;
    number = first_ + number - 1;
    return true;
}

bool DediZidedPluginManager::ConvertToPluginID(int& command) const {
    if (GetCount() == 0 || OnlyPlaceholder() || command < first_ || command > last_ || command > first_ + GetCount() - 1)
        return false;
    command = command - first_ + 1;
    return true;
}

int DediZidedPluginManager::FindPlugins(const std::string& name) const {
    int number = name.empty() ? 0 : FindPluginByName(name);
    if (number == 0 || !ConvertToResourceID(number))
        throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::FindPlugins --> " + name);
    return number;
}

std::string DediZidedPluginManager::GetNameAt(int command) const {
    int number = command;
    const Entry* e = ConvertToPluginID(number) ? GetEntry(number) : nullptr;
    if (!e || e->name.empty()) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::GetNameAt --> empty name");
    return e->name;
}

bool DediZidedPluginManager::IsPluginRunning(int command) const {
    int number = command;
    if (!ConvertToPluginID(number)) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::IsPluginRunning");
    return GetEntry(number)->running;
}

std::vector<PluginMenuEntry> DediZidedPluginManager::AppendPluginMenu(int command, const std::string& caption,
                                                                       const std::string& current) const {
    std::vector<PluginMenuEntry> menu{{caption, command, false, false}};
    if (GetCount() == 0 || OnlyPlaceholder()) return menu;
    menu.push_back({{}, 0, true, false});
    for (int n = 1; n <= GetCount(); ++n) {
        const Entry* e = GetEntry(n);
        if (e->name.empty()) continue;
        menu.push_back({e->name, first_ + n - 1, false, e->name == current});
    }
    return menu;
}

void DediZidedPluginManager::LaunchPlugin(int number, bool isCommandId) {
    if (isCommandId && !ConvertToPluginID(number))
        throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LaunchPlugin --> FALSE == ConvertToPluginID", 1);
    const Entry* e = GetEntry(number);
    if (!e) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LaunchPlugin --> unknown plug-in", 1);
    if (e->running) throw KorviaException(kTextPluginRunning, "DediZidedPluginManager::LaunchPlugin --> running", 1);
    FreeIdlePlugins();
    std::string error;
    if (!LoadPlugin(number, error)) {
        if (error.empty()) error = ViewerText(kTextUnknownError);
        throw KorviaException(error, 0, "DediZidedPluginManager::LaunchPlugin --> FALSE == LoadPlugin(npluginid)");
    }
}

}  // namespace korvia::viewer::analysis

namespace korvia::viewer::analysis {

int CPlugins::FindPluginByWindow(WindowHandle window) const {
    if (window == 0) return 0;
    for (int n = 1; n <= count_; ++n)
        if (entries_[static_cast<std::size_t>(n)].window == window) return n;
    return 0;
}

void DediZidedPluginManager::SendAnswer(WindowHandle window, std::uintptr_t code, const void* data, std::uint32_t size) {
    if (hooks_.sendToWindow) hooks_.sendToWindow(window, ProgramCopyData{code, size, data});
}

void DediZidedPluginManager::ImportImages(const ProgramCopyData& message) {
    ImportRequest request = ParseImportRequest(message);
    std::vector<std::string> refused;
    request.paths = PathsInsideFolders(request.paths, hooks_.importFolders, &refused);
    if (!refused.empty()) {
        std::string detail = "DediZidedPluginManager::ImportImages --> a path is outside the import folders\n\n";
        for (const std::string& path : refused) detail += path + "\n";
        throw KorviaException(kTextPathInvalid, detail);
    }
    if (request.paths.empty()) return;
    if (!hooks_.importImages)
        throw KorviaException(kTextUnknownError, "DediZidedPluginManager::ImportImages --> no importer in this build");
    hooks_.importImages(request);
}

void DediZidedPluginManager::ProcessCopyDataMessage(WindowHandle sender, const ProgramCopyData* message) {
    if (sender == 0 || !message)
        throw KorviaException(kTextInvalidInput, "DediZidedPluginManager::ProcessCopyDataMessage --> NULL == pWnd || NULL == pCopyDataStruct");
    if (message->code == 2) {
        // the announcement of the program being started, about its own window
        if (Launching() == 0 || reinterpret_cast<WindowHandle>(message->data) != sender || FindPluginByWindow(sender) != 0) return;
        SendAnswer(sender, kAnswerImages, nullptr, 0);
        SetRunning(sender);
        return;
    }
    const int from = FindPluginByWindow(sender);
    if (from == 0) return;  // not a window of a running program
    switch (message->code) {
    case 999:
        // only the sender's own module, whatever handle it names
        OnPluginClosed(GetEntry(from)->module);
        return;
    case 105: {
        int target = FindPluginByName("DadivodivAru");
        if (target == 0) target = FindPluginByName("DuvaVazozorir");
        const Entry* e = GetEntry(target);
        if (!e || !e->running || e->window == 0)
            throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::ProcessCopyDataMessage --> nID == 0 || !IsActive(nID)");
        SendAnswer(e->window, 105, message->data, message->size);
        return;
    }
    case 108: ImportImages(*message); return;
    case 3: case 4: case 5: case 7: case 8: case 9: case 107: case 109: case 110: {
        // image hand-over is not in this build: the program is told its request failed
        const std::string text = ViewerText(kTextUnknownError);
        struct {
            const char* text;
            std::int32_t zero, sixteen;
        } failed{text.c_str(), 0, 16};
        SendAnswer(sender, kAnswerFailed, &failed, sizeof failed);
        return;
    }
    default: return;
    }
}

}  // namespace korvia::viewer::analysis
