// A host that records what the managers ask of the frame and the application.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/ui/ToolBarHost.h"

namespace korvia::viewer::ui::uitest {

class FakeHost : public ToolBarHost {
public:
    bool HasMainWindow() const override { return mainWindow; }
    void ShowMessage(const std::string& text, const std::string& caption) override { messages.push_back(caption + ": " + text); }
    bool AskYesNo(const std::string& text, const std::string&) override {
        questions.push_back(text);
        bool yes = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return yes;
    }
    void CloseMainWindow() override { ++closes; }
    void RecalcLayout() override { ++layouts; }
    bool SetCommandAccelerator(int command, const std::string& key, unsigned flags) override {
        accelerators.push_back(std::to_string(command) + " " + key + " " + std::to_string(flags));
        return acceptKeys;
    }
    void SendCommand(int command) override { sent.push_back(command); }
    void PostCommand(int command) override { posted.push_back(command); }
    int DisplayMode() const override { return displayMode; }
    void SetSpineLabellingAutoOn() override { spineAuto = true; }
    void StepSplash(int amount) override { splash += amount; }
    bool HasApplication() const override { return application; }
    std::string Text(unsigned id) const override {
        auto it = texts.find(id);
        return it != texts.end() ? it->second : "text " + std::to_string(id);
    }
    int LanguageId() const override { return language; }
    bool IsVeterinaryVersion() const override { return veterinary; }
    bool IsLimitedReviewSet() const override { return limitedReview; }
    bool SetMenuItemText(int command, const std::string& text) override { return menuTexts[command] = text, true; }
    bool RemoveMenuItem(int command) override { return removedMenus.push_back(command), true; }
    bool RemoveMenuCommand(int command) override { return removedMenus.push_back(command), true; }
    void RemoveToolMenus() override { ++toolMenuRemovals; }
    bool AddMenuItem(int command, const std::string& path) override { return menuAdds.push_back({command, path}), true; }
    std::vector<std::string> GetInstalledFilters() const override { return filters; }
    std::optional<std::string> ReadInstallDir() const override { return installDir; }
    XmlDocument LoadProfile(const std::string&, const std::string& user, const std::string& file) const override {
        loadedDefault = user + "/" + file;
        return defaults;
    }
    XmlDocument ProfileDocument() const override { return profile; }
    std::string MarkerSettings() const override { return marker; }
    void ReloadOverlay(const XmlDocument&) override { ++overlayReloads; }

    bool mainWindow = true, application = true, acceptKeys = true, veterinary = false, limitedReview = false;
    bool spineAuto = false;
    int language = 1033, displayMode = 0, closes = 0, layouts = 0, splash = 0, toolMenuRemovals = 0, overlayReloads = 0;
    std::map<unsigned, std::string> texts;
    std::vector<bool> answers;
    std::vector<std::string> messages, questions, accelerators, filters;
    std::vector<int> sent, posted, removedMenus;
    std::map<int, std::string> menuTexts;
    std::vector<std::pair<int, std::string>> menuAdds;
    std::optional<std::string> installDir = std::string("/opt/korvia");
    XmlDocument defaults, profile;
    std::string marker = "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1";
    mutable std::string loadedDefault;
};

inline std::filesystem::path ShippedProperties() { return platform::ShareDir() / "Profiles" / "ToolBarProperties.xml"; }
inline std::filesystem::path ShippedProfile() { return platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml"; }

}  // namespace korvia::viewer::ui::uitest
