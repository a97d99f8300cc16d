/*
 * Keeps a user's folder structures on disk: it locates their directory, reads and writes the
 * settings file there, stores the list of kept folders and carries out the layout dialog's create,
 * remove, rename and clone. UserStructuresFolder joins the directory and the user name into the
 * kind of folder path that the settings functions take. CPermFolderList loads its list when it
 * gets a root and writes it back when it leaves that root. CLayoutManager changes the disk first
 * and its name list and owner afterwards, so a refused step leaves both lists as they were.
 */
#include "Structures.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FileSystem.h"
#include "IniFile.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::disc {
namespace fs = std::filesystem;

namespace {
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}
}  // namespace

// A stored directory wins. Otherwise one is derived and written back, so later calls find it
// stored: an "Install Dir" of "/opt/app" gives "/opt/app/FolderStructures/".
std::string ReadFolderStructuresDir() {
    using platform::RegistryKey;
    if (auto key = RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey))
        if (auto dir = key->GetString("Folder Structures Dir")) return *dir;
    auto key = RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) return {};
    // Without an "Install Dir" the structures live in the workstation's data folder, which its
    // users may write (an installed program folder often is not).
    auto install = key->GetString("Install Dir");
    std::string dir = install ? WithSlash(*install) + "FolderStructures/"
                              : WithSlash(platform::FolderPath(platform::Folder::Root).string()) + "FolderStructures/";
    key->SetString("Folder Structures Dir", dir);
    return dir;
}

// An empty result stands for no user as well as for a refused name; UserStructuresFolder then
// yields the structures directory itself. The set of refused characters is built with an explicit
// length of 3 because its last character is a NUL, which a plain C string would lose.
std::string ReadLoggedInUser() {
    auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, sitebase::kSettingsKey);
    if (!key) return {};
    std::string user = key->GetString("Logged-In Username").value_or("");
    // The value is the user's own to write: a name that walks out of the structures folder
    // would let the dialogs remove or rename folders elsewhere.
    if (user == "." || user == ".." || user.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return {};
    return user;
}

// Results end in a slash: "/s" and "ann" give "/s/ann/". Without a structures directory the result
// stays empty rather than becoming a path relative to the working directory.
std::string UserStructuresFolder(const std::string& structuresDir, const std::string& user) {
    if (structuresDir.empty()) return {};
    if (user.empty()) return WithSlash(structuresDir);
    return WithSlash(structuresDir) + user + "/";
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::path p(path);
    int made = 0;
    std::vector<fs::path> missing;
    // Walks from the wanted folder up to the nearest one that exists, collecting what is missing
    // on the way.
    for (fs::path at = p; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        // The parent of "/" is "/" itself, so the walk would not end there without this test.
        if (at == at.parent_path()) break;
    }
    // Created in reverse, parents first: if just /a exists, the list for /a/b/c holds c then b,
    // and b is made before c. At most ten folders are made; a deeper path stays incomplete and the
    // check below returns false.
    for (auto it = missing.rbegin(); it != missing.rend() && made < 10; ++it, ++made) fs::create_directory(*it, ec);
    return fs::is_directory(p, ec);
}

bool IsValidFolderName(const std::string& name) {
    // Joined to a root, "." would name the root itself and ".." its parent, so neither may reach
    // the folder operations.
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(kInvalidNameChars) == std::string::npos && name.find('\0') == std::string::npos;
}

// ---- settings file -------------------------------------------------------------------------

std::string DefaultSettingsText() {
    // A new file starts with autorun on, although LoadBurnerSettings reads any value but "1" as
    // off.
    return "[Media Folder Structures]\r\n"
           "LastUsed=Standard \r\n"
           "[Media Burner Settings]\r\n"
           "UsePackager=1\r\n"
           "Include KorviaLite=1\r\n"
           "RemovePackage=1\r\n"
           "RemoveOtherFiles=1\r\n"
           "BeepAfter=0\r\n"
           "EjectAfter=0\r\n"
           "Include KeyImage=0\r\n"
           "Limit Profile=0\r\n"
           "Allow autorun=1\r\n"
           "Recent Media=1\r\n"
           "UseAction=1";
}

void EnsureSettingsFile(const std::string& path) {
    CFileSystem files;
    // An existing file is left untouched, so defaults do not overwrite a user's choices.
    if (path.empty() || files.FileExists(path)) return;
    files.CreateTextFile(path, false, DefaultSettingsText());
}

namespace {
std::string SettingsPath(const std::string& userFolder) {
    return userFolder.empty() ? std::string() : WithSlash(userFolder) + kSettingsFileName;
}
}  // namespace

std::string GetLastUsedStructure(const std::string& userFolder) {
    std::string path = SettingsPath(userFolder);
    // Without a user folder the result is one NUL character, not an empty string: its size is 1
    // and empty() is false, so callers must test for it explicitly.
    if (path.empty()) return std::string(1, '\0');
    EnsureSettingsFile(path);
    CIniFile ini(path);
    return ini.LookupValue(kStructuresSection, "LastUsed");
}

void SetLastUsedStructure(const std::string& userFolder, const std::string& name) {
    std::string path = SettingsPath(userFolder);
    if (path.empty()) return;
    CIniFile ini(path);
    ini.ReloadFile();
    ini.ReplaceValue(kStructuresSection, "LastUsed", name);
    ini.SaveFile();
    ini.SaveIfModified();
}

void LoadBurnerSettings(const std::string& userFolder, MEDIABURNERSETTINGS* s) {
    std::string path = SettingsPath(userFolder);
    if (!s) return;
    if (!path.empty()) EnsureSettingsFile(path);
    CIniFile ini(path);
    auto v = [&](const char* key) { return ini.LookupValue(kBurnerSection, key); };
    // The comparisons set the fallback. Keys tested against "0" count as on for any other text,
    // and those tested against "1" count as off, so "RemovePackage=yes" gives 1 while
    // "BeepAfter=yes" gives 0.
    s->usePackager = v("UsePackager") == "2" ? 2 : 1;
    s->includeViewer = v("Include KorviaLite") == "0" ? 0 : 1;
    s->removePackage = v("RemovePackage") == "0" ? 0 : 1;
    s->removeOtherFiles = v("RemoveOtherFiles") == "0" ? 0 : 1;
    s->beepAfter = v("BeepAfter") == "1" ? 1 : 0;
    s->ejectAfter = v("EjectAfter") == "1" ? 1 : 0;
    s->limitProfile = v("Limit Profile") == "1" ? 1 : 0;
    s->allowAutorun = v("Allow autorun") == "1" ? 1 : 0;
    std::string media = v("Recent Media");
    // Any other text leaves recentMedia as it was, and useAction below behaves the same way. The
    // caller must therefore put usable values into *s beforehand.
    if (media == "1") s->recentMedia = 1;
    else if (media == "2") s->recentMedia = 2;
    std::string action = v("UseAction");
    if (action == "1" || action == "2" || action == "3") s->useAction = action[0] - '0';
    s->includeKeyImage = v("Include KeyImage") == "1" ? 1 : 0;
    ini.SaveIfModified();
}

// Values are narrowed to those LoadBurnerSettings accepts: a useAction of 7 or a recentMedia of 0
// is written as "1", and any nonzero flag as "1".
void SaveBurnerSettings(const std::string& userFolder, const MEDIABURNERSETTINGS* s) {
    std::string path = SettingsPath(userFolder);
    if (path.empty() || !s) return;
    CIniFile ini(path);
    ini.ReloadFile();
    auto flag = [](int value) { return std::string(value ? "1" : "0"); };
    ini.ReplaceValue(kBurnerSection, "UsePackager", s->usePackager == 2 ? "2" : "1");
    ini.ReplaceValue(kBurnerSection, "Include KorviaLite", flag(s->includeViewer));
    ini.ReplaceValue(kBurnerSection, "RemovePackage", flag(s->removePackage));
    ini.ReplaceValue(kBurnerSection, "RemoveOtherFiles", flag(s->removeOtherFiles));
    ini.ReplaceValue(kBurnerSection, "BeepAfter", flag(s->beepAfter));
    ini.ReplaceValue(kBurnerSection, "EjectAfter", flag(s->ejectAfter));
    ini.ReplaceValue(kBurnerSection, "Limit Profile", flag(s->limitProfile));
    ini.ReplaceValue(kBurnerSection, "Allow autorun", flag(s->allowAutorun));
    ini.ReplaceValue(kBurnerSection, "Recent Media", s->recentMedia == 2 ? "2" : "1");
    ini.ReplaceValue(kBurnerSection, "UseAction", s->useAction == 3 ? "3" : s->useAction == 2 ? "2" : "1");
    ini.ReplaceValue(kBurnerSection, "Include KeyImage", flag(s->includeKeyImage));
    ini.SaveFile();
    ini.SaveIfModified();
}

// ---- kept folders --------------------------------------------------------------------------

namespace {
// The folder an entry names below the root, or nothing for an entry that would leave the root.
bool EntryPath(const std::string& root, const std::string& entry, fs::path* out) {
    // The shortest entry accepted is ".\" plus one character. With root "/s/", the entry ".\a\b"
    // becomes "/s/a/b".
    if (entry.size() < 3 || entry.compare(0, 2, ".\\") != 0) return false;
    std::string rest = entry.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    fs::path relative(rest);
    // Joining an absolute path with the / operator would discard the root: ".\\etc" turns into
    // "/etc" after the replacement and has to stop here.
    if (relative.is_absolute()) return false;
    // Compares whole path components, so a folder called "a..b" passes while "a/../b" is refused.
    for (const auto& part : relative)
        if (part == ".." || part == ".") return false;
    *out = fs::path(root) / relative;
    return true;
}
}  // namespace

// An empty root gives an inert list: root_ stays empty, and the operations on entries and on the
// list file return at once. Otherwise the stored list is loaded, cleared of folders that no longer
// exist and saved again straight away.
CPermFolderList::CPermFolderList(const std::string& root) {
    if (root.empty()) return;
    root_ = WithSlash(root);
    Load();
    Prune();
    Save();
}

CPermFolderList::~CPermFolderList() {
    if (root_.empty()) return;
    // Add and Remove change the list in memory, so this save is what keeps the changes made since
    // the last one.
    Prune();
    Save();
}

void CPermFolderList::SetRoot(const std::string& root) {
    // The old list must be written before root_ changes, or its entries would land under the new
    // root. Clearing entries_ matters just as much, because Load appends.
    Prune();
    Save();
    entries_.clear();
    root_.clear();
    if (root.empty()) return;
    root_ = WithSlash(root);
    Load();
    Prune();
    Save();
}

// Expects a path that starts with root_, which Add and Remove check beforehand. With root "/s/",
// "/s/a/b" becomes ".\a\b". Being relative, the entries stay right when the root folder is
// renamed.
std::string CPermFolderList::Relative(const std::string& folderPath) const {
    std::string rest = folderPath.substr(root_.size());
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return ".\\" + rest;
}

void CPermFolderList::Add(const std::string& folderPath) {
    // root_ ends in a slash, so with root "/s/" a path such as "/s2/a" does not pass as lying
    // below it.
    if (root_.empty() || folderPath.compare(0, root_.size(), root_) != 0) return;
    std::string entry = Relative(folderPath);
    while (!entry.empty() && entry.back() == '\\') entry.pop_back();
    // Duplicates are not filtered: a folder added twice is listed twice.
    entries_.push_back(entry);
}

void CPermFolderList::Remove(const std::string& folderPath) {
    if (root_.empty() || folderPath.compare(0, root_.size(), root_) != 0) return;
    std::string prefix = Relative(folderPath);
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    // Goes from the back so that an erase does not shift the entries still to be visited; the
    // decrement inside the condition also copes with an empty list.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].compare(0, prefix.size(), prefix) == 0) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
}

void CPermFolderList::Prune() {
    if (root_.empty() || entries_.empty()) return;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        fs::path path;
        std::error_code ec;
        // The error_code form of exists returns false instead of throwing when a path cannot be
        // examined.
        if (!EntryPath(root_, entries_[i], &path) || !fs::exists(path, ec))
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CPermFolderList::Load() {
    if (root_.empty()) return;
    std::ifstream in(root_ + kPermFoldersFile, std::ios::binary);
    // A missing file means an empty list, the counterpart of Save removing the file when nothing
    // is left to store.
    if (!in) return;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (std::string& entry : DecodePermFolders(bytes)) {
        fs::path path;
        // Entries that point out of the structure are not kept: the export manager spares
        // the folders of this list when it clears the structure.
        if (EntryPath(root_, entry, &path)) entries_.push_back(std::move(entry));
    }
}

void CPermFolderList::Save() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::path mark = root_ + kStagingMarkFile;
    // This precedes the empty-list return, so a root without kept folders gets its mark file too.
    // A root that is not an existing directory gets none.
    if (!fs::exists(mark, ec) && fs::is_directory(root_, ec)) std::ofstream(mark, std::ios::binary).flush();
    fs::path file = root_ + kPermFoldersFile;
    if (entries_.empty()) {
        fs::remove(file, ec);
        return;
    }
    std::string bytes = EncodePermFolders(entries_);
    // The list is written to a neighbouring temporary file and renamed over the old one, so a
    // write that breaks off leaves the previous list intact.
    fs::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << bytes;
        // Closing pushes out buffered bytes, so an error such as a full disk shows in the stream
        // state before the rename rather than after it.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, file, ec);
    // After a failed rename the old list still stands, and just the temporary file has to go.
    if (ec) fs::remove(temp, ec);
}

// ---- layout manager ------------------------------------------------------------------------

CLayoutManager::CLayoutManager(ILayoutOwner& owner, IFrontMessages& messages) : owner_(owner), messages_(messages) {}

void CLayoutManager::Open() {
    nameText_.clear();
    names_.clear();
    selection_ = -1;
    for (const std::string& name : owner_.StructureNames()) AddName(name);
    SelectName(owner_.GetCurrentStructure());
}

void CLayoutManager::AddName(const std::string& name) {
    // lower_bound needs names_ already sorted by this same case-blind comparison, so new names
    // should enter through this method. "beta" goes between "Alpha" and "Gamma".
    auto at = std::lower_bound(names_.begin(), names_.end(), name,
                               [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    names_.insert(at, name);
}

// Matching is exact although the sorting ignores case: "standard" does not select "Standard". An
// unknown name leaves nothing selected.
void CLayoutManager::SelectName(const std::string& name) {
    selection_ = -1;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) selection_ = static_cast<int>(i);
}

// An empty string stands for no selection; the handlers below test for it before they use
// selection_ as an index.
std::string CLayoutManager::Selected() const {
    return selection_ >= 0 && static_cast<std::size_t>(selection_) < names_.size()
               ? names_[static_cast<std::size_t>(selection_)]
               : std::string();
}

// Writes *error on failure and leaves it alone on success. The name is checked before it is joined
// to the parent, and the parent must already exist, as it is not created here.
bool CLayoutManager::CreateStructureFolder(const std::string& parent, const std::string& name, std::string* error) {
    CFileSystem files;
    std::string folder = WithSlash(parent);
    if (!IsValidFolderName(name)) {
        *error = FrontText(18007);
        return false;
    }
    if (!files.FolderExists(parent)) {
        *error = FrontText(18008);
        return false;
    }
    folder += name;
    // A plain file of that name blocks the new folder as well, since both would share one path.
    if (files.FolderExists(folder) || files.FileExists(folder)) {
        *error = FrontText(18009);
        return false;
    }
    if (!files.CreateFolder(folder)) {
        *error = FrontText(18010);
        return false;
    }
    return true;
}

bool CLayoutManager::RemoveStructureFolder(const std::string& root, const std::string& name, std::string* error) {
    // The structure in use cannot be removed. OnRemove tests this too, before it asks the user,
    // while this check also covers direct calls.
    if (name == owner_.GetCurrentStructure()) {
        *error = FrontText(18011);
        return false;
    }
    if (!IsValidFolderName(name)) {
        *error = FrontText(kTextNameNotAllowed);
        return false;
    }
    CFileSystem files;
    std::string path = WithSlash(root) + name;
    files.DeleteFolder(path, true);
    // The entry stays while the folder does: it would come back at the next listing anyway.
    if (files.FolderExists(path)) {
        *error = FrontText(kTextStructureNotRemoved);
        return false;
    }
    return true;
}

bool CLayoutManager::RenameStructureFolder(const std::string& root, const std::string& oldName,
                                           const std::string& newName, std::string* error) {
    CFileSystem files;
    // A pasted name could carry separators or "..": the structure would leave the root.
    if (!IsValidFolderName(newName) || !IsValidFolderName(oldName)) {
        *error = FrontText(18007);
        return false;
    }
    std::string from = WithSlash(root) + oldName, to = WithSlash(root) + newName;
    if (!files.FolderExists(from)) {
        *error = FrontText(18017);
        return false;
    }
    // Giving the old name again ends here too, because the target is then the source folder
    // itself.
    if (files.FolderExists(to) || files.FileExists(to)) {
        *error = FrontText(18016);
        return false;
    }
    if (!files.MoveFolder(from, to)) {
        *error = FrontText(18015);
        return false;
    }
    return true;
}

bool CLayoutManager::CloneStructureFolder(const std::string& root, const std::string& source, const std::string& newName,
                                          std::string* error) {
    // Creating the target first applies the name and collision checks, so the copy below goes into
    // a fresh, empty folder.
    if (!CreateStructureFolder(root, newName, error)) return false;
    // A source name that is not valid, an empty one included, still succeeds and leaves the new
    // structure empty.
    if (!IsValidFolderName(source)) return true;
    // The whole structure, files in its sub-folders too: a clone is a copy of the structure.
    std::error_code ec;
    fs::copy(fs::path(WithSlash(root) + source), fs::path(WithSlash(root) + newName),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return true;
}

bool CLayoutManager::OnNew() {
    std::string error;
    if (!CreateStructureFolder(owner_.GetStructuresFolder(), nameText_, &error)) {
        // The typed name is kept after a failure, so the user can correct it instead of starting
        // again.
        messages_.Tell(error, IFrontMessages::Warning);
        return false;
    }
    AddName(nameText_);
    // Selected by name because AddName inserts in sorted order and the position is not known
    // beforehand. nameText_ is cleared last, since the calls before it still read it.
    SelectName(nameText_);
    owner_.AddStructure(nameText_);
    nameText_.clear();
    return true;
}

bool CLayoutManager::OnRemove() {
    std::string name = Selected();
    if (name.empty()) return false;
    if (name == owner_.GetCurrentStructure()) {
        messages_.Tell(FrontText(18011), IFrontMessages::Warning);
        return false;
    }
    if (name == "Standard") {
        std::string text = FrontText(18012);
        if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, "Standard");
        messages_.Tell(text, IFrontMessages::Warning);
        return false;
    }
    std::string question = FrontText(18013);
    // The name is put in by plain replacement, not by a format call, so a percent sign in it stays
    // ordinary text.
    if (auto at = question.find("%s"); at != std::string::npos) question.replace(at, 2, name);
    if (!messages_.Ask(question, false)) return false;
    std::string error;
    if (!RemoveStructureFolder(owner_.GetStructuresFolder(), name, &error)) {
        messages_.Tell(error, IFrontMessages::Warning);
        return false;
    }
    // selection_ is a valid index here, because Selected returned a name and the list has not
    // changed since.
    auto index = static_cast<std::size_t>(selection_);
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(index));
    owner_.RemoveStructure(name);
    // The selection stays at the same position, or moves to the new last name if the last one
    // went: removing index 2 of three names leaves two, and min(2, 1) selects index 1.
    if (names_.empty()) selection_ = -1;
    else selection_ = static_cast<int>(std::min(index, names_.size() - 1));
    return true;
}

bool CLayoutManager::OnRename() {
    std::string oldName = Selected();
    if (oldName.empty()) return false;
    if (oldName == owner_.GetCurrentStructure()) {
        messages_.Tell(FrontText(18014), IFrontMessages::Warning);
        return false;
    }
    std::string error;
    if (!RenameStructureFolder(owner_.GetStructuresFolder(), oldName, nameText_, &error)) {
        messages_.Tell(error, IFrontMessages::Warning);
        return false;
    }
    // Erased and inserted again rather than changed in place, because the new name may sort
    // elsewhere and AddName relies on a sorted list.
    names_.erase(names_.begin() + selection_);
    AddName(nameText_);
    SelectName(nameText_);
    owner_.RenameStructure(oldName, nameText_);
    nameText_.clear();
    return true;
}

bool CLayoutManager::OnClone() {
    // The structure in use may be cloned, unlike removed or renamed, because its own folder is
    // just read.
    std::string source = Selected();
    if (source.empty()) return false;
    std::string error;
    if (!CloneStructureFolder(owner_.GetStructuresFolder(), source, nameText_, &error)) {
        messages_.Tell(error, IFrontMessages::Warning);
        return false;
    }
    AddName(nameText_);
    owner_.AddStructure(nameText_);
    // Ends with the clone selected, so a following remove or rename applies to the copy and not to
    // its source.
    SelectName(nameText_);
    nameText_.clear();
    return true;
}

}  // namespace korvia::disc
