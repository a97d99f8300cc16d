// The protocol manager's tests: a protocol server of the test's own on loopback, a window that
// records what the controller asks and answers from a script, and a viewer stand-in.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProtocolFixtures.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/protocols/ProtocolStore.h"
#include "korvia/protocols/manager/ManagerController.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::protocols::test {

// A protocol with its creator and UID, as the store keeps it.
inline std::string StoredProtocol(const std::string& name, const std::string& creator, const std::string& uid,
                                  const std::string& modality = "MR") {
    std::string p = Alone(Protocol(name, "", Group(Screen(1, 1, Residual()), true),
                                   "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid));
    p.insert(p.find(" UID="), " CreatedBy='" + creator + "'");
    p.replace(p.find("Modality='MR'"), 13, "Modality='" + modality + "'");
    return p;
}

class DeskServer {
public:
    DeskServer() {
        store_ = std::make_unique<ProtocolStore>(ProtocolStore::Options{root_.path() / "hpstore", {1, 0, 0, 0}, {}});
        server_ = std::make_unique<ProtocolServer>(*store_);
        port_ = server_->Start("127.0.0.1", 0);
        EXPECT_GT(port_, 0);
        SetServerSetting(Address());
    }
    ~DeskServer() { server_->Stop(); }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hp"; }
    void SetServerSetting(const std::string& server) {
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        key->SetString("Hanging Protocol Server", server);
    }
    void Store(const std::string& uid, const std::string& text) {
        std::filesystem::create_directories(root_.path() / "hpstore" / "protocols");
        std::ofstream(root_.path() / "hpstore" / "protocols" / (uid + ".xml")) << text;
    }
    bool Stored(const std::string& uid) const {
        return std::filesystem::exists(root_.path() / "hpstore" / "protocols" / (uid + ".xml"));
    }
    std::string StoredText(const std::string& uid) const {
        std::ifstream in(root_.path() / "hpstore" / "protocols" / (uid + ".xml"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Associate(const std::string& user, const std::string& uid) {
        EXPECT_EQ(store_->Handle("AssociateUserWithProtocol", {{"user", user}, {"uid", uid}}, "", user).status, 200);
    }
    const std::filesystem::path& Root() const { return root_.path(); }
    ProtocolStore& StoreObject() { return *store_; }

private:
    korvia::test::TempRoot root_;
    std::unique_ptr<ProtocolStore> store_;
    std::unique_ptr<ProtocolServer> server_;
    int port_ = 0;
};

struct Shown {
    std::string message, detail, context, caption;
    int icon = 0;
};

class ScriptedView : public desk::ManagerView {
public:
    bool ShowException(const KorviaException& e, const std::string& context, int icon, const std::string& caption,
                       bool retry) override {
        shown.push_back({e.GetMessage(), e.GetDetail(), context, caption, icon});
        if (!retry || retries.empty()) return false;
        bool again = retries.front();
        retries.pop_front();
        return again;
    }
    void ShowMessage(const std::string& text, const std::string& caption) override { shown.push_back({text, "", "", caption, 0}); }
    bool AskYesNo(const std::string& text, const std::string&) override {
        questions.push_back(text);
        return yes;
    }
    bool EditProtocolText(std::string& text) override {
        edited.push_back(text);
        if (edits.empty()) return false;
        text = edits.front()(text);
        edits.pop_front();
        return true;
    }
    int AskImportConflict(const std::string& message, const std::string& name) override {
        conflicts.push_back(name + "|" + message);
        return conflictAnswer;
    }
    std::optional<std::string> ChooseExportFile() override { return exportPath; }
    std::vector<std::string> ChooseImportPaths() override { return importPaths; }
    void HideWindow() override { hidden = true; }
    WindowHandle Handle() override { return this; }
    void Refresh() override { ++refreshes; }

    std::vector<Shown> shown;
    std::deque<bool> retries;
    bool yes = true;
    std::deque<std::function<std::string(const std::string&)>> edits;  // each Update's text
    std::vector<std::string> edited, questions, conflicts;
    int conflictAnswer = desk::kAnswerCancel;
    std::optional<std::string> exportPath;
    std::vector<std::string> importPaths;
    bool hidden = false;
    int refreshes = 0;
};

class FakeViewer : public HPSubscriber {
public:
    void ApplyHP(xmlNodePtr protocol, bool, int) override { applied.push_back(GetAttribute(protocol, "UID").value_or("")); }
    bool CanApply() override { return canApply; }
    void CaptureCurrentPG(xmlNodePtr&, xmlNodePtr, xmlNodePtr, bool&) override {}
    void GetOperationFilterTagValues(xmlNodePtr) override {}
    void EditHP(xmlNodePtr protocol, WindowHandle, bool isNew) override {
        built.push_back(isNew ? "new" : GetAttribute(protocol, "Name").value_or(""));
    }
    void UpdateHP(xmlNodePtr) override {}
    WindowHandle GetBuilderParent() override { return builderParent; }
    void OnBuilderClosed(WindowHandle, bool, bool) override {}

    std::vector<std::string> applied, built;
    bool canApply = true;
    WindowHandle builderParent = nullptr;
};

}  // namespace korvia::protocols::test
