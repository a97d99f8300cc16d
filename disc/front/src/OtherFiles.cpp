/*
 * Keeps the list of a user's structure folders, shows the chosen one in tree_ and runs the copy,
 * create and delete actions of the page. Start has to run first, as it sets userFolder_, from
 * which the structure paths are built; a switch then goes through ChooseStructure, which keeps
 * current_, the tree and kept_ in step. Changes in the tree come back through OnSubjectEvent,
 * which passes the size to the setup model and drops removed folders from kept_.
 */
#include "OtherFiles.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "FileSystem.h"

namespace korvia::disc {
namespace fs = std::filesystem;

COtherFilesModel::COtherFilesModel(IFrontMessages& messages) : messages_(messages) { tree_.AddObserver(this); }

void COtherFilesModel::Start(CSetupModel* owner) {
    owner_ = owner;
    user_ = ReadLoggedInUser();
    structuresDir_ = ReadFolderStructuresDir();
    userFolder_ = UserStructuresFolder(structuresDir_, user_);
    list_.assign(1, kNoStructure);
    if (!userFolder_.empty()) {
        // "Standard" is created before the subfolders are listed, so a new user finds it in the
        // list. Names are appended to userFolder_ with no separator, so it has to end in '/'.
        CreateFolderPath(userFolder_ + "Standard");
        for (const std::string& folder : CFileSystem().SubFolders(userFolder_))
            AddToList(fs::path(folder).filename().string());
    }
    if (owner_) owner_->SetOtherFilesPage(this);
    std::string last = userFolder_.empty() ? std::string() : GetLastUsedStructure(userFolder_);
    // "<None>" stays the pick when the remembered name is no longer listed. A name that differs
    // only in case is replaced by the listed spelling, which is the folder's real name.
    std::string pick = kNoStructure;
    for (const std::string& name : list_)
        if (::strcasecmp(name.c_str(), last.c_str()) == 0) pick = name;
    ChooseStructure(pick);
}

void COtherFilesModel::AddToList(const std::string& name) {
    if (std::find(list_.begin(), list_.end(), name) != list_.end()) return;
    // The search starts behind "<None>", which keeps it first. Adding "beta" to "<None>", "Alpha",
    // "Standard" puts it at index 2.
    auto at = std::lower_bound(list_.begin() + 1, list_.end(), name, [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    list_.insert(at, name);
    if (onListChanged) onListChanged();
}

void COtherFilesModel::ChooseStructure(const std::string& name) {
    if (!userFolder_.empty()) SetLastUsedStructure(userFolder_, name);
    current_ = name;
    bool none = name == kNoStructure || userFolder_.empty();
    std::string folder = none ? std::string(kNoStructure) : userFolder_ + name;
    tree_.ShowFolder(folder, true);
    kept_.SetRoot(none ? std::string() : folder);
}

std::string COtherFilesModel::GetStructurePath() {
    // An empty result tells CompleteExportSettings in the setup model to leave the other files
    // out.
    if (current_ == kNoStructure || userFolder_.empty()) return {};
    return userFolder_ + current_ + "/";
}

std::string COtherFilesModel::GetStructuresFolder() {
    std::string folder = userFolder_;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void COtherFilesModel::AddStructure(const std::string& name) {
    AddToList(name);
    ChooseStructure(name);
}

void COtherFilesModel::RemoveStructure(const std::string& name) {
    for (auto it = list_.begin() + 1; it != list_.end(); ++it)
        if (::strcasecmp(it->c_str(), name.c_str()) == 0) {
            list_.erase(it);
            break;
        }
    if (onListChanged) onListChanged();
}

void COtherFilesModel::RenameStructure(const std::string& oldName, const std::string& newName) {
    RemoveStructure(oldName);
    AddToList(newName);
}

void COtherFilesModel::OnSubjectEvent(CDirTreeCtrl* subject, std::string event, std::string argument) {
    if (event == "TOTAL_SIZE_CHANGED") {
        if (owner_) owner_->SetOtherFilesSize(subject->GetTotalMegabytes());
    } else if (event == "FOLDER_REMOVED") {
        kept_.Remove(argument);
    }
}

COtherFilesModel::Buttons COtherFilesModel::ButtonStates() const {
    // The root counts as a folder, so the folder buttons work on it too; "<None>" turns every
    // button off.
    bool none = current_ == kNoStructure;
    const CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    bool folder = item && item->isFolder;
    bool top = item && item == tree_.GetRootItem();
    bool f = !none && item && folder;
    return Buttons{!none, f, f, f, f, f, !none && item && !folder && !top};
}

std::string COtherFilesModel::CreateFolder(const std::string& parent, const std::string& rawName) {
    std::string name = rawName;
    // For a name of spaces only, the first erase clears it all; in the second, npos + 1 wraps to 0
    // and there is nothing more to erase, so the empty check below reports it.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    CFileSystem files;
    if (name.empty()) return FrontText(kTextFolderNameEmpty);
    if (!IsValidFolderName(name)) return FrontText(kTextFolderNameChars);
    if (!files.FolderExists(parent)) return FrontText(kTextFolderNoParent);
    std::string path = (fs::path(parent) / name).string();
    if (files.FolderExists(path) || files.FileExists(path)) return FrontText(kTextFolderExists);
    if (!files.CreateFolder(path)) return FrontText(kTextFolderNotCreated);
    kept_.Add(path);
    return {};
}

void COtherFilesModel::CopyFilesIn(const std::vector<std::string>& paths) {
    const CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    if (!item || !item->isFolder) return;
    CFileSystem files;
    for (const std::string& file : paths) files.CopyFile(file, item->path + "/", true);
}

void COtherFilesModel::CopyFolderIn(const std::string& folder) {
    const CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    if (!item || !item->isFolder || folder.empty()) return;
    CFileSystem().CopyFolder(folder, item->path, true);
}

namespace {
std::string Format(std::string text, const std::string& value) {
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}
}  // namespace

void COtherFilesModel::EmptyFolder() {
    CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    if (!item || !item->isFolder) {
        messages_.Tell(FrontText(18021), IFrontMessages::None);
        return;
    }
    CDirTreeCtrl::Item* root = tree_.GetRootItem();
    bool top = item == root;
    if (!messages_.Ask(Format(FrontText(top ? 18020 : 18019), item->text), false)) return;
    // The closing '/' keeps siblings apart: for "/u/a" the prefix "/u/a/" fits "/u/a/x" but not
    // "/u/ab".
    std::string prefix = item->path + "/";
    std::vector<std::string> doomed;
    for (CDirTreeCtrl::Item* at = tree_.NextItemInOrder(item); at; at = tree_.NextItemInOrder(at)) {
        if ((at->path + "/").compare(0, prefix.size(), prefix) != 0) break;
        // Folders stay, and so do files lying directly in the root: emptying "/u/S" deletes
        // "/u/S/d/y" but not "/u/S/x". The paths are gathered first, so no file is deleted while
        // the walk still steps through tree items.
        if (!at->isFolder && at->parent != root) doomed.push_back(at->path);
    }
    CFileSystem files;
    for (const std::string& path : doomed) files.DeleteFile(path, true);
}

void COtherFilesModel::RemoveSelectedFile() {
    const CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    if (!item || item->isFolder) return;
    CFileSystem().DeleteFile(item->path, true);
}

void COtherFilesModel::RemoveFolder() {
    CDirTreeCtrl::Item* item = tree_.GetSelectedEntry();
    CDirTreeCtrl::Item* root = tree_.GetRootItem();
    if (!item) return;
    CFileSystem files;
    if (item == root) {
        if (!messages_.Ask(Format(FrontText(18023), item->text), false)) return;
        // The root folder itself and its own files remain; only its subfolders go.
        for (const std::string& folder : files.SubFolders(root->path)) files.DeleteFolder(folder, true);
    } else if (item->isFolder) {
        if (!messages_.Ask(Format(FrontText(18022), item->text), false)) return;
        // The path is copied because the tree may drop the item once its folder is gone.
        std::string path = item->path;
        files.DeleteFolder(path, true);
        // A folder that couldn't be deleted stays among the kept ones.
        if (!files.FolderExists(path)) kept_.Remove(path);
    }
}

void COtherFilesModel::LoadBurnerSettings(MEDIABURNERSETTINGS* settings) {
    // disc:: is needed: inside the class the bare name finds this method, not the free function
    // with two arguments.
    disc::LoadBurnerSettings(userFolder_, settings);
}
void COtherFilesModel::SaveBurnerSettings(const MEDIABURNERSETTINGS* settings) {
    disc::SaveBurnerSettings(userFolder_, settings);
}

}  // namespace korvia::disc
