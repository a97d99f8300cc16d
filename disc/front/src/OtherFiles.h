// The other-files page's state: the user's folder structures, the one on show in the folder tree,
// its kept folders, the per-user settings file, and the folder operations of its buttons.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FolderTree.h"
#include "SetupModel.h"
#include "Structures.h"

namespace korvia::disc {

inline constexpr const char* kNoStructure = "<None>";

class COtherFilesModel : public IOtherFilesPage, public ILayoutOwner, public Observer<CDirTreeCtrl> {
public:
    explicit COtherFilesModel(IFrontMessages& messages);
    ~COtherFilesModel() override = default;

    // The page's start: folders, "Standard", the list, the last structure. `owner` gets the size.
    void Start(CSetupModel* owner);
    const std::vector<std::string>& List() const { return list_; }  // "<None>" first, then sorted
    void ChooseStructure(const std::string& name);
    CDirTreeCtrl& Tree() { return tree_; }
    CPermFolderList& KeptFolders() { return kept_; }
    const std::string& UserFolder() const { return userFolder_; }
    std::function<void()> onListChanged;

    // Buttons (with the tree's selection).
    struct Buttons {
        bool tree, addFolder, copyFiles, copyFolder, emptyFolder, removeFolder, removeFile;
    };
    Buttons ButtonStates() const;
    // New folder below the selected folder: empty text on success, else the message.
    std::string CreateFolder(const std::string& parent, const std::string& name);
    void CopyFilesIn(const std::vector<std::string>& files);
    void CopyFolderIn(const std::string& folder);
    void EmptyFolder();       // asks first
    void RemoveSelectedFile();
    void RemoveFolder();      // asks first

    // IOtherFilesPage
    void LoadBurnerSettings(MEDIABURNERSETTINGS* settings) override;
    void SaveBurnerSettings(const MEDIABURNERSETTINGS* settings) override;
    int GetFolderCount() override { return tree_.GetFolderItemCount(); }
    int GetFileCount() override { return tree_.GetFileItemCount(); }
    bool IsNoStructure() override { return current_ == kNoStructure; }
    std::string GetStructurePath() override;
    void StopWatching() override { tree_.StopFolderWatch(); }

    // ILayoutOwner
    std::string GetStructuresFolder() override;
    std::string GetCurrentStructure() override { return current_; }
    std::vector<std::string> StructureNames() override { return {list_.begin() + 1, list_.end()}; }
    void AddStructure(const std::string& name) override;
    void RemoveStructure(const std::string& name) override;
    void RenameStructure(const std::string& oldName, const std::string& newName) override;

    // Observer
    void OnSubjectEvent(CDirTreeCtrl* subject, std::string event, std::string argument) override;

private:
    void AddToList(const std::string& name);
    IFrontMessages& messages_;
    CSetupModel* owner_ = nullptr;
    std::string structuresDir_;
    std::string user_;
    std::string userFolder_;
    std::vector<std::string> list_{kNoStructure};
    std::string current_ = kNoStructure;
    CDirTreeCtrl tree_;
    CPermFolderList kept_;
};

}  // namespace korvia::disc
