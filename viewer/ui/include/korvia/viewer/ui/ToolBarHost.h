// What the toolbar managers ask of the main frame and the application around them. The frame
// implements it; tests hand the managers a fake. Every operation has the answer of a viewer
// without main window and without application, so a bare host is a valid host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::ui {

class ToolBarHost {
public:
    virtual ~ToolBarHost() = default;

    // ---- the main window
    virtual bool HasMainWindow() const { return false; }
    virtual void ShowMessage(const std::string& /*text*/, const std::string& /*caption*/) {}
    // True for Yes.
    virtual bool AskYesNo(const std::string& /*text*/, const std::string& /*caption*/) { return false; }
    virtual void CloseMainWindow() {}
    virtual void RecalcLayout() {}
    // The frame's accelerator for the command; false when the frame refuses the key.
    virtual bool SetCommandAccelerator(int /*command*/, const std::string& /*key*/, unsigned /*flags*/) { return true; }
    virtual void SendCommand(int /*command*/) {}  // handled before the call returns
    virtual void PostCommand(int /*command*/) {}  // queued
    virtual int DisplayMode() const { return 0; }
    virtual void SetSpineLabellingAutoOn() {}     // command 6468 was switched on by the tool choice
    virtual void StepSplash(int /*amount*/) {}

    // ---- the application and its menus
    virtual bool HasApplication() const { return false; }
    virtual std::string Text(unsigned id) const;  // the viewer's text table
    virtual int LanguageId() const { return 1033; }
    virtual bool IsVeterinaryVersion() const { return false; }
    virtual bool IsLimitedReviewSet() const { return false; }
    virtual bool SetMenuItemText(int /*command*/, const std::string& /*text*/) { return false; }
    virtual bool RemoveMenuItem(int /*command*/) { return false; }
    virtual bool RemoveMenuCommand(int /*command*/) { return false; }  // from the current menu
    virtual void RemoveToolMenus() {}
    virtual bool AddMenuItem(int /*command*/, const std::string& /*path*/) { return false; }
    virtual void RefreshDocumentMenus() {}

    // ---- image filters
    virtual std::vector<std::string> GetInstalledFilters() const { return {}; }
    virtual std::string GetFilterDescription(const std::string& /*name*/) const { return {}; }

    // ---- the profile upgrade
    // "Install Dir" of the machine settings; nothing when the key or value cannot be read.
    virtual std::optional<std::string> ReadInstallDir() const;
    // The document of a profile manager made for that folder, user folder and file; null when none.
    virtual XmlDocument LoadProfile(const std::string& folder, const std::string& userFolder,
                                    const std::string& fileName) const;
    virtual std::string ProfileFileName() const { return "UserProfile.xml"; }
    // The document of the application's profile manager (the section upgrades write into it).
    virtual XmlDocument ProfileDocument() const { return {}; }
    virtual std::string MarkerSettings() const { return "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1"; }
    // The text-overlay manager takes the profile and reloads its layouts.
    virtual void ReloadOverlay(const XmlDocument& /*profile*/) {}
};

// The folder of the installation's profiles below "Install Dir".
std::string ProfilesFolder(const std::string& installDir);

}  // namespace korvia::viewer::ui
