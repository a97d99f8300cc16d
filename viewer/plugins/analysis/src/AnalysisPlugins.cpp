/*
 * Finds the analysis programs in the Plugins folder, loads one on request into the viewer's
 * process and answers the messages it sends back. A scan fills a table numbered from 1, and menu
 * commands map onto those numbers. A launch first prepares the images and parks their identifier
 * in pending_, then loads the module; the program's own code 2 message collects the images and
 * turns the entry into a running one. From then on its window is the key by which further messages
 * find the entry, until code 999 clears it and a later launch unloads the module. records_ points
 * into the one shared coupler_, so it describes the set prepared last.
 */
#include "korvia/viewer/analysis/AnalysisPlugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/ProgramCalls.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::analysis {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can be.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file opened for loading after the checks (-1 and `why` when it may not be loaded): a
// regular file of the Plugins folder itself, no link out of it, that only its owner (this user
// or the system) can change. The load reads the same file through the descriptor.
int OpenChecked(const fs::path& path, const fs::path& folder, std::string& why) {
    // `why` must come in empty: the checks below report only by filling it, and any text already
    // there would refuse the file.
    std::error_code ec, folderEc;
    // Both sides are resolved before the comparison, so a link inside Plugins that leads elsewhere
    // has another parent and is refused, while a Plugins folder that is itself a link still
    // matches. A file in a subfolder is refused too, as the parent must be equal.
    const fs::path real = fs::canonical(path, ec);
    const fs::path realFolder = fs::canonical(folder, folderEc);
    if (ec || folderEc || real.parent_path() != realFolder) {
        why = "The analysis program is not a file of the installation's Plugins folder.";
        return -1;
    }
    // O_NOFOLLOW makes the open fail if the last part of the path has become a link since it was
    // resolved. The checks that follow use fstat on the descriptor, not the path, so they describe
    // the very file that is loaded later.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        why = "The analysis program cannot be opened.";
        return -1;
    }
    // A folder can also be opened read-only, hence the test for a regular file. The mode test
    // looks at the write bits of group and others: 0755 passes, 0775 is refused because of the
    // group bit.
    if (!S_ISREG(st.st_mode)) why = "The analysis program is not a regular file.";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0) why = "The analysis program belongs to another user.";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = "The analysis program can be changed by other users.";
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor from here and has to close it.
    return fd;
}

}  // namespace

CPlugins::~CPlugins() {
    // Programs still loaded stay until the process ends: their windows may still be open.
}

// Trailing separators have to go because parent_path of "/opt/korvia/bin/" is "/opt/korvia/bin",
// while without the slash it is "/opt/korvia", next to whose "bin" the Plugins folder is looked
// for. The size test keeps a lone "/". A path that is no folder leaves folder_ empty, which makes
// ScanPlugins return 0.
void CPlugins::SetPluginDirectory(const std::string& path) {
    std::error_code ec;
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    folder_ = fs::is_directory(folder, ec) ? folder : std::string();
}

// Builds the name from the letters before the last dot; digits and signs drop out. The first
// letter and a letter right after the first underscore become capitals: "vari_dovo.so" has its
// underscore at 4, so the "d" at 5 is raised and the result is "VariDovo". A name without letters
// gives an empty string, which the scan skips.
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
    // Two names have capitals the rule above cannot produce: "zir.so" arrives here as "Zir" and
    // must become "ZIR", since IsKnownPlugin compares with case.
    if (Lower(name) == "zurozez") name = "ZuroZEZ";
    if (Lower(name) == "zir") name = "ZIR";
    return name;
}

// Rebuilds the table and returns its count. Without a folder it returns 0 and leaves the table as
// it was; with a folder that holds no known program the count is 1, for the placeholder. Otherwise
// the old entries are replaced as a whole, so pointers from GetEntry do not outlive a scan.
int CPlugins::ScanPlugins() {
    if (folder_.empty()) return 0;
    const fs::path search = fs::path(folder_).parent_path() / "Plugins";
    std::vector<Entry> found;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop just ends,
    // and what was found up to then is used.
    for (fs::directory_iterator it(search, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        if (file.extension() != ".so") continue;
        const std::string display = DisplayName(file.filename().string());
        // no version resource in a shared object: the version reads 0.0
        if (display.empty() || !IsKnownPlugin(display)) continue;
        Entry e;
        // The version follows the name after a tab, so a stored name reads "ZIR\t0.0". Searches by
        // name therefore compare a prefix or look for a part, not the whole text.
        e.name = display + "\t0.0";
        e.path = file.string();
        found.push_back(std::move(e));
        // Slot 0 stays unused because 0 means "no program" as a number, so one slot fewer than
        // kSlots can be filled.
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

// Number 0 and numbers beyond the count give null, which lets callers pass the result of a failed
// search straight in.
const CPlugins::Entry* CPlugins::GetEntry(int number) const {
    return number >= 1 && number <= count_ ? &entries_[static_cast<std::size_t>(number)] : nullptr;
}

// Matches the start of the stored name, so "ZIR" finds "ZIR\t0.0" and the first match in sorted
// order wins. An empty name would match entry 1; callers have to rule it out.
int CPlugins::FindPluginByName(const std::string& name) const {
    for (int n = 1; n <= count_; ++n)
        if (entries_[static_cast<std::size_t>(n)].name.compare(0, name.size(), name) == 0) return n;
    return 0;
}

// On success launching_ stays set until the program announces its window and SetRunning clears it.
// `error` must be empty on entry, as OpenChecked treats existing text as a refusal.
bool CPlugins::LoadPlugin(int number, std::string& error) {
    Entry* e = number >= 1 && number <= count_ ? &At(number) : nullptr;
    if (!e || e->path.empty()) {
        error = "The analysis program cannot be found.";
        return false;
    }
    // Set before dlopen, since the module's initializers run inside that call and an announcement
    // sent from there must already find a launch in progress.
    launching_ = number;
    const int fd = OpenChecked(e->path, fs::path(folder_).parent_path() / "Plugins", error);
    void* module = nullptr;
    if (fd >= 0) {
        // Loading through /proc/self/fd reads the checked file even if the path has been given to
        // another one meanwhile; the descriptor must stay open until dlopen returns, after which
        // the mapping no longer needs it. RTLD_NOW makes an unresolved function fail here instead
        // of at its first call, and RTLD_LOCAL keeps the module's symbols out of the lookup for
        // modules loaded later.
        module = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
        ::close(fd);
        if (!module) {
            const char* text = ::dlerror();
            error = text ? text : "";
        }
    }
    if (!module) {
        // A failed load must end the launch, or a later announcement would be booked on this
        // entry.
        launching_ = 0;
        return false;
    }
    e->module = module;
    return true;
}

// Ends a launch: the entry takes the window and the identifier, its state goes up by one and it
// counts as running. With no launch in progress only the window of the program started last is
// replaced, and the identifier passed in is dropped.
void CPlugins::SetRunning(WindowHandle window, std::shared_ptr<KorviaPluginIdentifier> identifier) {
    if (launching_ == 0) {
        if (lastStarted_ > 0) At(lastStarted_).window = window;
        return;
    }
    Entry& e = At(launching_);
    e.window = window;
    e.identifier = std::move(identifier);
    ++e.state;
    e.running = true;
    anyRunning_ = true;
    lastStarted_ = launching_;
    launching_ = 0;
}

// Only does the bookkeeping; the module stays loaded, because the call comes out of the program's
// own code 999 message and its code is still on the stack. FreeIdlePlugins unloads it at a later
// launch. A state of 1 drops to 0 and ends running, a state of 2 drops to 1 and the entry still
// counts as running. A null module matches nothing but still refreshes anyRunning_.
void CPlugins::OnPluginClosed(void* module) {
    anyRunning_ = false;
    for (int n = 1; n <= count_; ++n) {
        Entry& e = At(n);
        // The placeholder state is a marker, not a count, so it must not be decremented.
        if (module && e.module == module) {
            if (e.state > 0 && e.state != kPlaceholderState && --e.state == 0) e.running = false;
            if (e.state == 0) e.running = false;
            e.window = 0;
            e.identifier.reset();
        }
        anyRunning_ = anyRunning_ || e.running;
    }
}

// Unloads modules whose entry has a state of 0 or no window. The entry itself stays in the table
// with its name and path, so the program can be loaded again under the same number.
void CPlugins::FreeIdlePlugins() {
    for (int n = 1; n <= count_; ++n) {
        Entry& e = At(n);
        if (!e.module || (e.state != 0 && e.window != 0)) continue;
        // a program whose windows are still open may still be called: it stays loaded
        if (!ProgramWindowsOf(e.module).empty()) continue;
        ::dlclose(e.module);
        e.module = nullptr;
        e.window = 0;
        e.identifier.reset();
        e.running = false;
    }
}

// The order matters: ParseInstalledPlugins sets flag i for name i, so moving a name changes which
// flag it sets. The list is also the filter that decides which files a scan accepts.
const std::vector<std::string>& DediZidedPluginManager::ProductNames() {
    static const std::vector<std::string> names = {"ZIR",       "DadivodivAru", "VariDovo",  "VuvUdava", "Reruroduz",
                                                   "DerozEdor", "DadudOrir",    "ViziVevoru", "VerodIvaz", "ZoruVirozere"};
    return names;
}

bool DediZidedPluginManager::IsKnownPlugin(const std::string& name) const {
    return std::any_of(ProductNames().begin(), ProductNames().end(),
                       [&](const std::string& product) { return name.find(product) != std::string::npos; });
}

// Turns a table number into a menu command in place: with first_ at 100, number 3 becomes 102. On
// false `number` is unchanged.
bool DediZidedPluginManager::ConvertToResourceID(int& number) const {
    if (GetCount() == 0 || OnlyPlaceholder() || number <= 0 || number > GetCount()) return false;
    number = first_ + number - 1;
    return true;
}

// The inverse of ConvertToResourceID: with first_ at 100 and three programs, 100 to 102 become 1
// to 3 and 103 is refused even if last_ lies higher. `command` changes only on true, so callers
// that still need it convert a copy.
bool DediZidedPluginManager::ConvertToPluginID(int& command) const {
    if (GetCount() == 0 || OnlyPlaceholder() || command < first_ || command > last_ || command > first_ + GetCount() - 1)
        return false;
    command = command - first_ + 1;
    return true;
}

// Returns the menu command, not the table number. The empty name is caught first because the
// prefix search would take it for entry 1.
int DediZidedPluginManager::FindPlugins(const std::string& name) const {
    int number = name.empty() ? 0 : FindPluginByName(name);
    if (number == 0 || !ConvertToResourceID(number))
        throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::FindPlugins --> " + name);
    return number;
}

// The result includes the tab and version, the same form AppendPluginMenu expects in `current`.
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

// The caption comes first, then a separator and one item per program. Without real programs the
// caption stands alone. `current` is compared with the whole stored name, version included, so a
// bare product name marks nothing.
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

// With isCommandId the number is a menu command and is converted first; otherwise it is already a
// table number. Returning normally means the module is loaded, while the entry starts to count as
// running only with the program's announcement.
void DediZidedPluginManager::LaunchPlugin(int number, bool isCommandId) {
    if (isCommandId && !ConvertToPluginID(number))
        throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LaunchPlugin --> FALSE == ConvertToPluginID", 1);
    const Entry* e = GetEntry(number);
    if (!e) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LaunchPlugin --> unknown plug-in", 1);
    if (e->running) throw KorviaException(kTextPluginRunning, "DediZidedPluginManager::LaunchPlugin --> running", 1);
    // Done before loading, so an idle earlier load of the same program is closed first if none of
    // its windows is left.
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
    // Entries without a window hold 0, so searching for 0 would return one of them.
    if (window == 0) return 0;
    for (int n = 1; n <= count_; ++n)
        if (entries_[static_cast<std::size_t>(n)].window == window) return n;
    return 0;
}

std::string CPlugins::GetNameByWindow(WindowHandle window) const {
    const Entry* e = GetEntry(FindPluginByWindow(window));
    return e ? e->name : std::string();
}

KorviaPluginIdentifier* CPlugins::GetIdentifierByWindow(WindowHandle window) const {
    const Entry* e = GetEntry(FindPluginByWindow(window));
    return e ? e->identifier.get() : nullptr;
}

// A null tree is answered first, as identifiers without a document would otherwise compare equal
// to it.
bool CPlugins::IsDocumentInUse(const CTree* tree) const {
    if (!tree) return false;
    for (int n = 1; n <= count_; ++n) {
        const Entry& e = entries_[static_cast<std::size_t>(n)];
        if (e.running && e.identifier && e.identifier->GetDocument().tree == tree) return true;
    }
    return false;
}

namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// The first `count` text pointers of a message; empty when the message does not hold them all or
// one is null (a program's message is read only as far as its size covers).
std::vector<std::string> TextsOf(const ProgramCopyData& message, std::size_t count) {
    // With 8-byte pointers three texts need 24 bytes; 23 give an empty result. Callers compare the
    // returned size with the count they asked for.
    if (!message.data || message.size < count * sizeof(const char*)) return {};
    const auto* texts = static_cast<const char* const*>(message.data);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (!texts[i]) return {};
        // Copied, so the result does not depend on the sender's memory.
        out.emplace_back(texts[i]);
    }
    return out;
}

// Replaces the first "%s" by hand instead of through a format call, so percent signs in the value
// stay plain text and a message without a placeholder is returned unchanged.
std::string WithSeriesUid(unsigned textId, const std::string& value) {
    std::string text = ViewerText(textId);
    const std::size_t at = text.find("%s");
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + 2);
}

}  // namespace

// Searches for each product name inside `name`, which is why the tab and version at its end do no
// harm.
ProgramFlags DediZidedPluginManager::ParseInstalledPlugins(const std::string& name) {
    ProgramFlags flags;
    for (std::size_t i = 0; i < ProductNames().size(); ++i) flags.on[i] = name.find(ProductNames()[i]) != std::string::npos;
    return flags;
}

std::shared_ptr<KorviaPluginIdentifier> DediZidedPluginManager::NewIdentifier(PluginDocument document) const {
    return std::make_shared<KorviaPluginIdentifier>(document, hooks_.shownImages);
}

// Loads the images, adds the set to the identifier and prepares the records that are sent to the
// program. A failure to load or a cancel throws before the identifier is touched. Since coupler_
// is shared by the programs, the records have to be sent before another set is prepared.
void DediZidedPluginManager::LoadImageSet(const PluginImageSet& images, KorviaPluginIdentifier& identifier) {
    const std::vector<CImage*> keep = hooks_.shownImages ? hooks_.shownImages() : std::vector<CImage*>{};
    if (hooks_.unrequestImages) hooks_.unrequestImages(images.images);
    bool finished = false;
    if (hooks_.loadImages) {
        finished = hooks_.loadImages(images.images, keep);
    } else {
        finished = true;
        for (CImage* image : images.images) {
            // An image counts as loaded only with a result of 1 and pixel data present. The first
            // that fails ends the loop: with its own text if it recorded a failure, otherwise, or
            // for a null pointer, with text 450.
            if (image && image->LoadImage(0, 1, 0, 1) == 1 && CImage::GetPixelData(image)) continue;
            if (image && !image->loadFailure.empty())
                throw KorviaException(image->UnreadableText(), 0, "DediZidedPluginManager::LoadImageSet --> " + image->loadFailure);
            throw KorviaException(450, "DediZidedPluginManager::LoadImageSet --> an image does not load");
        }
    }
    if (!finished) throw KorviaException(kTextLoadCancelled, "DediZidedPluginManager::LoadImageSet --> bcanceled == true", 1);
    identifier.AddImageSet(images);
    identifier.FillDataCoupler(coupler_);
    if (!coupler_.PrepareData())
        throw KorviaException(kTextPrepareFailed, "DediZidedPluginManager::LoadImageSet --> FALSE == mDataCoupler.PrepareData()");
    records_ = &coupler_.Records();
}

// Launch from the menu with the images chosen from the view. The running check comes before the
// selection and the loading, so a second start is turned down without that work.
void DediZidedPluginManager::LaunchPlugin(int command, const ViewSelection& view, PluginDocument document) {
    int number = command;
    if (!ConvertToPluginID(number) || !GetEntry(number))
        throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LaunchPlugin --> FALSE == ConvertToPluginID");
    if (GetEntry(number)->running) throw KorviaException(kTextPluginRunning, "DediZidedPluginManager::LaunchPlugin --> running", 1);
    const ProgramFlags flags = ParseInstalledPlugins(GetNameAt(command));
    PluginImageSet chosen;
    // The constructor does the selecting and fills `chosen`; the object is not used afterwards.
    ImageSetSelector select(flags, view, chosen);
    std::shared_ptr<KorviaPluginIdentifier> identifier = NewIdentifier(document);
    try {
        LoadImageSet(chosen, *identifier);
        // Must be in place before the launch, because the program may announce itself while it is
        // being loaded and then takes pending_.
        pending_ = std::move(identifier);
        LaunchPlugin(number, false);
    } catch (...) {
        // Left in place, these images would be handed to the next program that announces itself.
        pending_.reset();
        throw;
    }
}

// Sends code 200 to the programs working on this tree, with `force` as its data. The pointer to
// the parameter is good for the length of the synchronous call. Entries are fetched anew by number
// each turn, since a program may close itself during the call.
void DediZidedPluginManager::NotifyDocumentPlugins(const CTree* tree, std::int32_t force) {
    for (int n = 1; n <= GetCount(); ++n) {
        const Entry* e = GetEntry(n);
        if (e->window != 0 && e->identifier && e->identifier->GetDocument().tree == tree)
            SendAnswer(e->window, 200, &force, sizeof force);
    }
}

// True means that no running program uses the tree any more, false that the wait was given up. The
// clock is called without a check, so `now` must be set whenever a program is using the tree.
bool DediZidedPluginManager::WaitForDocumentPrograms(const CTree* tree, bool force, const ProgramWait& wait) {
    if (!IsDocumentInUse(tree)) return true;
    NotifyDocumentPlugins(tree, force ? 1 : 0);
    // the events are waited for (no spinning), and the user is asked again now and then, so a
    // program that never closes cannot hold the viewer for ever
    auto deadline = wait.now() + wait.limit;
    while (IsDocumentInUse(tree)) {
        if (wait.now() >= deadline) {
            if (!wait.keepWaiting || !wait.keepWaiting()) return false;
            NotifyDocumentPlugins(tree, force ? 1 : 0);
            deadline = wait.now() + wait.limit;
        }
        // Without a pump no closing message could arrive during the loop and the state would never
        // change, so the wait ends at once.
        if (!wait.pump) return false;
        wait.pump(std::chrono::milliseconds(100));
    }
    return true;
}

// `data` is only lent for the call. Without a hook or a window the answer is dropped silently.
void DediZidedPluginManager::SendAnswer(WindowHandle window, std::uintptr_t code, const void* data, std::uint32_t size) {
    if (hooks_.sendToWindow && window != 0) hooks_.sendToWindow(window, ProgramCopyData{code, size, data});
}

void DediZidedPluginManager::SendFailure(WindowHandle window, const std::string& text) {
    // Points into `text`, which outlives the synchronous send below.
    const PLUGINFAILURE failed{text.c_str(), 0, 16};
    SendAnswer(window, kAnswerFailed, &failed, sizeof failed);
}

// All or nothing: one refused path throws with the list of refused ones and nothing is imported.
// The importer gets the filtered paths together with the command, whose lowest bit asks for
// removal after the import.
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

// Starts another program with a copy of the sender's primary image set. checkSenderFirst decides
// only which failure is reported when both the target and the sender's images are missing. A
// KorviaException does not reach the caller but goes back to the sender as an answer.
void DediZidedPluginManager::StartWithSendersImages(WindowHandle sender, const char* handler, const char* target,
                                                    const char* otherTarget, bool checkSenderFirst) {
    const std::string where = std::string("DediZidedPluginManager::") + handler + " --> ";
    try {
        auto findTarget = [&] {
            int number = FindPluginByName(target);
            if (number == 0 && otherTarget) number = FindPluginByName(otherTarget);
            if (number == 0) throw KorviaException(kTextPluginNotFound, where + "nID == 0");
            return number;
        };
        auto senderSet = [&]() -> std::pair<KorviaPluginIdentifier*, PluginImageSet*> {
            KorviaPluginIdentifier* source = GetIdentifierByWindow(sender);
            if (!source) throw KorviaException(kTextPrepareFailed, where + "psourceidentifier == NULL");
            PluginImageSet* primary = source->GetPrimaryImageSet();
            if (!primary) throw KorviaException(kTextNoImageSet, where + "pprimaryimageset == NULL");
            return {source, primary};
        };
        int number = 0;
        std::pair<KorviaPluginIdentifier*, PluginImageSet*> from{};
        if (checkSenderFirst) {
            from = senderSet();
            number = findTarget();
        } else {
            number = findTarget();
            from = senderSet();
        }
        // The new identifier shares the sender's document, so IsDocumentInUse counts the started
        // program for that tree as well.
        std::shared_ptr<KorviaPluginIdentifier> identifier = NewIdentifier(from.first->GetDocument());
        const PluginImageSet primary = *from.second;  // the sender's set may move while loading
        LoadImageSet(primary, *identifier);
        pending_ = std::move(identifier);
        LaunchPlugin(number, false);
    } catch (const KorviaException& e) {
        pending_.reset();
        SendFailure(sender, e.GetMessage());
    }
}

// Answers with the DICOM series that match a patient ID, a study date and a modality, given in
// this order. Incomplete requests and requests without a match get no answer at all.
void DediZidedPluginManager::RequestStudies(WindowHandle sender, const ProgramCopyData& message) {
    try {
        KorviaPluginIdentifier* identifier = GetIdentifierByWindow(sender);
        const std::string name = GetNameByWindow(sender);
        if (!identifier || !identifier->GetDocument().tree || name.empty()) return;
        const ProgramFlags flags = ParseInstalledPlugins(name);
        std::vector<std::string> texts = TextsOf(message, 3);
        if (texts.size() != 3) return;
        for (std::string& t : texts) t = Trimmed(t);
        if (texts[0].empty() || texts[1].empty() || texts[2].empty()) return;
        const PluginDocument& document = identifier->GetDocument();
        std::vector<std::string> lines;
        {
            // The lock covers only the walk through the tree and is released before SendAnswer,
            // which runs the program's code and may bring new messages back in. A document without
            // a lock is read without one.
            std::unique_lock<std::recursive_mutex> hold;
            if (document.lock) hold = std::unique_lock<std::recursive_mutex>(*document.lock);
            const CTree& tree = *document.tree;
            for (int p = 0; p < tree.GetPatientCount(); ++p)
                for (int s = 0; s < tree.GetStudyCount(p); ++s)
                    for (int se = 0; se < tree.GetSeriesCount(p, s); ++se) {
                        const CStudyNode* study = tree.GetStudy(p, s);
                        const CSeriesNode* series = tree.GetSeries(p, s, se);
                        if (!study || !series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
                        // DICOM pads text values with spaces to an even length, so the stored
                        // values are trimmed like the request before they are compared.
                        if (Trimmed(tree.GetPatient(p)->GetPatientID()) != texts[0] || Trimmed(study->GetStudyDate()) != texts[1] ||
                            Trimmed(series->GetModality()) != texts[2])
                            continue;
                        try {
                            PluginImageSet chosen;
                            series->GetImagesInOrder(chosen.images, -1);
                            ImageSetSelector select(flags, chosen);
                            CImage* first = chosen.images.front();
                            first->LoadAttributes();
                            char orientation[160];
                            // Row direction, then column direction, joined by the DICOM value
                            // separator: a plain axial image gives
                            // 1.000000\0.000000\0.000000\0.000000\1.000000\0.000000.
                            std::snprintf(orientation, sizeof orientation, "%.6f\\%.6f\\%.6f\\%.6f\\%.6f\\%.6f", first->rowDirection.x,
                                          first->rowDirection.y, first->rowDirection.z, first->columnDirection.x,
                                          first->columnDirection.y, first->columnDirection.z);
                            lines.push_back(std::to_string(chosen.images.size()) + "," + first->seriesNumber + "," + orientation + "," +
                                            study->GetStudyID() + "," + study->GetPatientsName() + "," + series->GetSeriesUID());
                        } catch (const KorviaException&) {
                            // a series the program cannot take is left out
                        }
                    }
        }
        if (lines.empty()) return;
        // The head carries the number of lines: two series give "1,2" and three pointers in the
        // answer, 24 bytes with 8-byte pointers.
        const std::string head = "1," + std::to_string(lines.size());
        std::vector<const char*> answer{head.c_str()};
        // The pointers are taken only now that `lines` is complete, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        for (const std::string& line : lines) answer.push_back(line.c_str());
        SendAnswer(sender, 107, answer.data(), static_cast<std::uint32_t>(answer.size() * sizeof(const char*)));
    } catch (...) {
        // a study request drops its failures
    }
}

// Finds the series by its own UID. The study UID matters only when several series share that UID;
// a single match is taken without looking at its study.
std::vector<CImage*> DediZidedPluginManager::GetSeriesToVector(const std::string& studyUID, const std::string& seriesUID,
                                                               const PluginDocument& document) const {
    if (!document.tree)
        throw KorviaException(WithSeriesUid(kTextLocationNotFound, seriesUID), 0, "DediZidedPluginManager::GetSeriesToVector --> no document");
    std::unique_lock<std::recursive_mutex> hold;
    if (document.lock) hold = std::unique_lock<std::recursive_mutex>(*document.lock);
    const CTree& tree = *document.tree;
    std::vector<const CSeriesNode*> found;
    for (int p = 0; p < tree.GetPatientCount(); ++p)
        for (int s = 0; s < tree.GetStudyCount(p); ++s)
            for (int se = 0; se < tree.GetSeriesCount(p, s); ++se) {
                const CSeriesNode* series = tree.GetSeries(p, s, se);
                if (series && series->GetSeriesType() == CSeriesNode::SERIES_DICOM && series->GetSeriesUID() == seriesUID)
                    found.push_back(series);
            }
    if (found.empty())
        throw KorviaException(WithSeriesUid(kTextLocationNotFound, seriesUID), 0, "DediZidedPluginManager::GetSeriesToVector --> no series");
    const CSeriesNode* chosen = found.front();
    if (found.size() > 1) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const CSeriesNode* series) {
            return series->GetParent() && series->GetParent()->GetStudyUID() == studyUID;
        });
        // Several series carry the UID and none lies in the requested study, so there is no ground
        // to prefer one. If several lie in that study, the first is taken.
        if (it == found.end())
            throw KorviaException(WithSeriesUid(kTextAmbiguousSeries, seriesUID), 0,
                                  "DediZidedPluginManager::GetSeriesToVector --> ambiguous series instance UID");
        chosen = *it;
    }
    std::vector<CImage*> images;
    chosen->GetImagesInOrder(images, -1);
    if (images.empty())
        throw KorviaException(WithSeriesUid(kTextLocationNotFound, seriesUID), 0, "DediZidedPluginManager::GetSeriesToVector --> no image");
    return images;
}

// Adds a series to the images of a program that is already running. The request holds the study
// UID, then the series UID; the answer is code 109 with the fresh records, or a failure.
void DediZidedPluginManager::LoadSeries(WindowHandle sender, const ProgramCopyData& message) {
    try {
        const std::vector<std::string> uids = TextsOf(message, 2);
        if (uids.size() != 2) throw KorviaException(kTextUnknownError, "DediZidedPluginManager::LoadSeries --> NULL == pData");
        KorviaPluginIdentifier* identifier = GetIdentifierByWindow(sender);
        if (!identifier) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::LoadSeries --> pidentifier == NULL");
        PluginImageSet chosen;
        chosen.images = GetSeriesToVector(uids[0], uids[1], identifier->GetDocument());
        ImageSetSelector select(ParseInstalledPlugins(GetNameByWindow(sender)), chosen);
        if (chosen.images.empty()) throw KorviaException(kTextUnknownError, "DediZidedPluginManager::LoadSeries --> empty image set");
        LoadImageSet(chosen, *identifier);
        SendAnswer(sender, 109, records_, sizeof(PLUGINSERIESINFO));
    } catch (const KorviaException& e) {
        SendFailure(sender, e.GetMessage());
    }
}

// Takes the same two UIDs as LoadSeries and drops that set from the sender's identifier. Only a
// failure is answered.
void DediZidedPluginManager::ReleaseSeries(WindowHandle sender, const ProgramCopyData& message) {
    try {
        const std::vector<std::string> uids = TextsOf(message, 2);
        if (uids.size() != 2) throw KorviaException(kTextUnknownError, "DediZidedPluginManager::ReleaseSeries --> NULL == pData");
        KorviaPluginIdentifier* identifier = GetIdentifierByWindow(sender);
        if (!identifier) throw KorviaException(kTextPluginNotFound, "DediZidedPluginManager::ReleaseSeries --> pidentifier == NULL");
        identifier->RemoveImageSet(uids[0], uids[1]);
    } catch (const KorviaException& e) {
        SendFailure(sender, e.GetMessage());
    }
}

// Entry point for the programs' messages. Failures of codes 105 and 108 are thrown to the caller,
// while the start, load and release handlers answer a KorviaException to the sender themselves.
void DediZidedPluginManager::ProcessCopyDataMessage(WindowHandle sender, const ProgramCopyData* message) {
    if (sender == 0 || !message)
        throw KorviaException(kTextInvalidInput, "DediZidedPluginManager::ProcessCopyDataMessage --> NULL == pWnd || NULL == pCopyDataStruct");
    // Accepted only while a launch is in progress, with the sender's own window as data and a
    // window no entry has yet; other announcements are ignored.
    if (message->code == 2) {
        // the announcement of the program being started, about its own window
        if (Launching() == 0 || reinterpret_cast<WindowHandle>(message->data) != sender || FindPluginByWindow(sender) != 0) return;
        // Without a pending identifier records_ may still describe an earlier set, so an empty
        // answer goes out instead. The send comes before SetRunning because that call takes
        // pending_ away.
        SendAnswer(sender, kAnswerImages, pending_ ? records_ : nullptr, pending_ && records_ ? sizeof(PLUGINSERIESINFO) : 0);
        SetRunning(sender, std::move(pending_));
        pending_.reset();
        return;
    }
    const int from = FindPluginByWindow(sender);
    if (from == 0) return;  // not a window of a running program
    switch (message->code) {
    case 999:
        // only the sender's own module, whatever handle it names; its images go with it
        OnPluginClosed(GetEntry(from)->module);
        return;
    // Passed on unchanged to the other program's window; the sender's pointer stays good because
    // the sender is still waiting in its own call.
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
    case 3: StartWithSendersImages(sender, "StartPrint", "DezoVazuz", nullptr, false); return;
    case 4: StartWithSendersImages(sender, "StartFilm", "ZoduVira", nullptr, false); return;
    case 5: StartWithSendersImages(sender, "StartAviator", "EbFlyview", "RavaDodivar", true); return;
    case 7: StartWithSendersImages(sender, "StartProjector", "DadivodivAru", "DuvaVazozorir", true); return;
    case 8: StartWithSendersImages(sender, "StartEdit", "VariDovo", nullptr, false); return;
    case 9: StartWithSendersImages(sender, "StartZIR", "ZIR", nullptr, false); return;
    case 107: RequestStudies(sender, *message); return;
    case 109: LoadSeries(sender, *message); return;
    case 110: ReleaseSeries(sender, *message); return;
    default: return;
    }
}

}  // namespace korvia::viewer::analysis
