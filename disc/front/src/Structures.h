// The user's folder structures on disk: where they lie, the per-user settings file
// "MediaBurningSettings.ini", the kept-folders list "PermFolders.dat" of a structure, and the
// folder work of the layout manager.
#pragma once

#include "korvia/disc/PermFolders.h"

#include <string>
#include <vector>

#include "FrontRecords.h"

namespace korvia::disc {

// "Folder Structures Dir" of the settings; when missing, <Install Dir>/FolderStructures/ (or,
// without an "Install Dir", <data root>/FolderStructures/) is stored as its value. Empty when the
// settings cannot be opened.
std::string ReadFolderStructuresDir();
// "Logged-In Username" of the current user's settings; a name that could leave the structures
// folder ("..", a separator, a NUL) reads as none.
std::string ReadLoggedInUser();
// The user's folder of structures with a final '/': the structures folder and the user name.
std::string UserStructuresFolder(const std::string& structuresDir, const std::string& user);
// Creates a folder and its missing parents (at most ten levels are made); true when it exists.
bool CreateFolderPath(const std::string& path);

// A folder or structure name: not empty, none of " \ / < > | * ?, and not "." or "..". The colon
// passes, as in the suite's other name checks.
bool IsValidFolderName(const std::string& name);
inline constexpr const char* kInvalidNameChars = "\"\\/<>|*?";

// ---- "MediaBurningSettings.ini" ------------------------------------------------------------

inline constexpr const char* kSettingsFileName = "MediaBurningSettings.ini";
inline constexpr const char* kStructuresSection = "Media Folder Structures";
inline constexpr const char* kBurnerSection = "Media Burner Settings";

// The default file's text (CR LF between lines, none after the last).
std::string DefaultSettingsText();
// Writes the default file when none exists; never replaces a file.
void EnsureSettingsFile(const std::string& path);
std::string GetLastUsedStructure(const std::string& userFolder);
void SetLastUsedStructure(const std::string& userFolder, const std::string& name);
void LoadBurnerSettings(const std::string& userFolder, MEDIABURNERSETTINGS* settings);
void SaveBurnerSettings(const std::string& userFolder, const MEDIABURNERSETTINGS* settings);

// ---- "PermFolders.dat" ---------------------------------------------------------------------

inline constexpr const char* kPermFoldersFile = "PermFolders.dat";
// The byte form: a 16-bit count (FF FF and a 32-bit count from 65535), then each entry with a
// 1-, 3- or 7-byte length prefix.

// The kept folders of one structure. Entries are ".\" and the folder's path below the root with
// '\' between its parts, as the export manager reads them.
class CPermFolderList {
public:
    CPermFolderList() = default;
    explicit CPermFolderList(const std::string& root);
    ~CPermFolderList();
    CPermFolderList(const CPermFolderList&) = delete;
    CPermFolderList& operator=(const CPermFolderList&) = delete;

    void SetRoot(const std::string& root);
    void Add(const std::string& folderPath);
    void Remove(const std::string& folderPath);
    void Load();
    void Save();
    void Prune();

    const std::string& Root() const { return root_; }
    const std::vector<std::string>& Entries() const { return entries_; }
    int GetCount() const { return static_cast<int>(entries_.size()); }
    bool IsEmpty() const { return entries_.empty(); }

private:
    std::string Relative(const std::string& folderPath) const;
    std::vector<std::string> entries_;
    std::string root_;
};

// ---- the layout manager --------------------------------------------------------------------

// What the layout manager needs of the other-files page.
class ILayoutOwner {
public:
    virtual ~ILayoutOwner() = default;
    virtual std::string GetStructuresFolder() = 0;  // no final '/'
    virtual std::string GetCurrentStructure() = 0;
    virtual std::vector<std::string> StructureNames() = 0;  // without "<None>"
    virtual void AddStructure(const std::string& name) = 0;
    virtual void RemoveStructure(const std::string& name) = 0;
    virtual void RenameStructure(const std::string& oldName, const std::string& newName) = 0;
};

// The layout manager's state and buttons; the dialog shows it.
class CLayoutManager {
public:
    CLayoutManager(ILayoutOwner& owner, IFrontMessages& messages);

    void Open();
    const std::vector<std::string>& Names() const { return names_; }
    int Selection() const { return selection_; }
    void Select(int index) { selection_ = index; }
    void SelectName(const std::string& name);
    std::string NameText() const { return nameText_; }
    void SetNameText(const std::string& text) { nameText_ = text; }

    bool NewEnabled() const { return !nameText_.empty(); }
    bool RemoveEnabled() const { return selection_ >= 0; }
    bool RenameEnabled() const { return NewEnabled() && RemoveEnabled(); }
    bool CloneEnabled() const { return RenameEnabled(); }

    bool OnNew();
    bool OnRemove();
    bool OnRename();
    bool OnClone();

    // The folder work, on its own: true, or false with the message text in `error`.
    static bool CreateStructureFolder(const std::string& parent, const std::string& name, std::string* error);
    bool RemoveStructureFolder(const std::string& root, const std::string& name, std::string* error);
    static bool RenameStructureFolder(const std::string& root, const std::string& oldName, const std::string& newName,
                                      std::string* error);
    static bool CloneStructureFolder(const std::string& root, const std::string& source, const std::string& newName,
                                     std::string* error);

private:
    void AddName(const std::string& name);
    std::string Selected() const;
    ILayoutOwner& owner_;
    IFrontMessages& messages_;
    std::vector<std::string> names_;
    int selection_ = -1;
    std::string nameText_;
};

}  // namespace korvia::disc
