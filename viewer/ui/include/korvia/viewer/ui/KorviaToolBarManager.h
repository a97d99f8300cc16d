// The manager of the main bar: it makes every command item of the viewer, keeps the frame's
// accelerators and the menus in step with the items, makes the automatic tool choice per series
// window, drives the mini bar, shows the builder's buttons, wraps the docked bar and upgrades
// older profiles.
#pragma once

#include <vector>

#include "korvia/viewer/ui/ToolBarManager.h"

namespace korvia::viewer::ui {

class CMiniBarManager;

// Texts of the main bar.
inline constexpr unsigned kTextMenuBar = 402;
inline constexpr unsigned kTextLoginAsOther = 6458;

class CKorviaToolBarManager : public CToolBarManager {
public:
    CKorviaToolBarManager(ToolBar* toolbar, XmlDocument properties, XmlDocument profile, ToolBarHost* host = nullptr);
    ~CKorviaToolBarManager() override;

    void OnCommand(int command) override;
    void AddItem(CToolBarItem* item) override;
    bool RemoveItem(int command) override;
    bool SetItemType(int command, int type) override;
    bool SetItemAccelerator(int command, const std::string& key, bool ctrl, bool alt, bool shift) override;
    void ShowForModalities(ModalityMask mask) override;
    void AutoSelectTools(ModalityMask mask) override;
    bool UpgradeConfig() override;

    void CreateItems();
    void WrapButtons(int length, bool horizontal);
    void RebuildToolMenus();

    void SetMiniBarManager(CMiniBarManager* mini) { miniBar_ = mini; }
    CMiniBarManager* GetMiniBarManager() const { return miniBar_; }
    void SetBuilderMode(bool on) { builderMode_ = on; }
    bool IsBuilderMode() const { return builderMode_; }
    const std::vector<int>& BuilderCommands() const { return builderCommands_; }
    const std::vector<int>& MenuCommands() const { return menuCommands_; }

    // The profile upgrade's parts.
    void UpgradeConfig_OPTIONSFILTERSETTINGS();
    void UpgradeConfig_KEYIMG();
    void UpgradeConfig_THUMBNAILPANEL();
    static bool XMLAddItemFromDefault(XmlNode target, XmlNode source, int id, int index);
    static bool XMLReplaceItemFromDefault(XmlNode target, XmlNode source, int id);

private:
    void RenewMenuText(const CToolBarItem& item);

    std::vector<int> menuCommands_;
    CMiniBarManager* miniBar_ = nullptr;
    std::vector<int> builderCommands_;
    bool builderMode_ = false;
};

}  // namespace korvia::viewer::ui
