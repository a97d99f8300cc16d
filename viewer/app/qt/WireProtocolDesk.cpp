#include "WireProtocolDesk.h"

#include "FrameCommands.h"
#include "MainFrame.h"
#include "korvia/viewer/prefs/ServicesSettings.h"

#if KORVIA_WITH_HP
#include <dlfcn.h>

#include <filesystem>

#include "FrameProtocols.h"
#include "WireSeriesWindow.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/manager/HpManager.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#endif

namespace korvia::viewer::app {

#if KORVIA_WITH_HP
namespace {

namespace hpx = korvia::protocols;

std::filesystem::path DeskModule() { return platform::InstallDir() / "lib" / hpx::kProtocolDeskModule; }

// The viewer's side of the manager: Preview and Apply lay the active series window out by the
// chosen protocol; the builder's capture reads the active window's layout. This program has no
// builder yet, so the manager's builder button stays off.
class ViewerSubscriber final : public hpx::HPSubscriber {
public:
    explicit ViewerSubscriber(MainFrame& frame) : frame_(frame) {}
    void SetApplicator(studies::HangingProtocolApplicator* applicator) { applicator_ = applicator; }

    void ApplyHP(xmlNodePtr protocol, bool, int) override {
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame_.GetActiveSeriesWindow());
        if (!applicator_ || !window) throw hpx::KorviaException("There is no series window to apply the hanging protocol to.");
        const std::string list = "<ProtocolList xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'>" + hpx::NodeXml(protocol) +
                                 "</ProtocolList>";
        try {
            applicator_->ApplyList(*window, list, 0);
        } catch (const KorviaException& e) {
            throw hpx::KorviaException(e.GetMessage(), 0, e.GetDetail());
        }
    }
    bool CanApply() override {
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame_.GetActiveSeriesWindow());
        return applicator_ && window && window->Document();
    }
    // The captured group stays valid until the next capture.
    void CaptureCurrentPG(xmlNodePtr& group, xmlNodePtr definitions, xmlNodePtr imageSets, bool& relatedReplaced) override {
        group = nullptr;
        WithActiveWindow([&](studies::hp::HPApplicator& applicator) {
            captured_ = applicator.CaptureCurrentPG(definitions, imageSets, relatedReplaced);
        });
        group = captured_ ? captured_->Node() : nullptr;
    }
    void GetOperationFilterTagValues(xmlNodePtr values) override {
        WithActiveWindow([&](studies::hp::HPApplicator& applicator) { applicator.GetOperationFilterTagValues(values); });
    }
    void EditHP(xmlNodePtr, hpx::WindowHandle, bool) override { throw NoBuilder(); }
    void UpdateHP(xmlNodePtr) override {}
    hpx::WindowHandle GetBuilderParent() override { return nullptr; }
    void OnBuilderClosed(hpx::WindowHandle, bool, bool) override {}
    bool HasBuilder() override { return false; }

private:
    static hpx::KorviaException NoBuilder() { return hpx::KorviaException("The hanging protocol builder is not available."); }
    // The applicator bound to the active series window; the viewer's exceptions as the manager's.
    template <typename F>
    void WithActiveWindow(F&& use) {
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame_.GetActiveSeriesWindow());
        FrameProtocols* protocols = frame_.Protocols();
        if (!window || !protocols) throw hpx::KorviaException("A required variable is NULL.", 0, "HPApplicator --> mpSeriesWindow == NULL");
        try {
            if (!protocols->WithApplicator(*window, use)) throw NoBuilder();
        } catch (const KorviaException& e) {
            throw hpx::KorviaException(e.GetMessage(), static_cast<hpx::HRESULT>(e.GetCode()), e.GetDetail());
        }
    }
    MainFrame& frame_;
    studies::HangingProtocolApplicator* applicator_ = nullptr;
    hpx::ComPtr<hpx::XmlNodeRef> captured_;
};

// The frame's view of the manager over the library's interface. The library stays loaded for
// the rest of the run: its windows' code may be reached until the program ends.
class DeskManager final : public HpManager {
public:
    DeskManager(MainFrame& frame, hpx::HpManager* manager, std::unique_ptr<ViewerSubscriber> subscriber)
        : manager_(manager), subscriber_(std::move(subscriber)) {
        (void)frame;
    }
    ~DeskManager() override { delete manager_; }
    bool HasFocus() const override { return manager_->HasFocus(); }
    bool IsVisible() const override { return manager_->IsVisible() != 0; }
    void Show(int command) override { manager_->Show(command); }
    void SetUser(const std::string& user, studies::HangingProtocolApplicator* applicator) override {
        subscriber_->SetApplicator(applicator);
        manager_->SetCurrentUser(user);
        manager_->SetSubscriber(subscriber_.get());
    }
    // the manager asks whether to reconnect when it is next activated
    void ServerSettingChanged() override { manager_->SetServerSettingChanged(true); }

private:
    hpx::HpManager* manager_;
    std::unique_ptr<ViewerSubscriber> subscriber_;
};

// Loads the library once and makes the manager, hidden; false (logged) when it cannot.
bool CreateManager(MainFrame& frame) {
    static void* library = nullptr;
    if (!library) {
        library = ::dlopen(DeskModule().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            sitebase::Log(std::string("CMainFrame::OnToggleHpManager --> ") + ::dlerror(), sitebase::MISC);
            return false;
        }
    }
    auto create = reinterpret_cast<hpx::CreateHpManagerFn>(::dlsym(library, hpx::kCreateHpManagerName));
    if (!create) {
        sitebase::Log("CMainFrame::OnToggleHpManager --> CreateHpManager is missing", sitebase::MISC);
        return false;
    }
    auto subscriber = std::make_unique<ViewerSubscriber>(frame);
    studies::StudyManager* studyManager = frame.StudyManagerModel();
    subscriber->SetApplicator(studyManager ? studyManager->protocolApplicator : nullptr);
    const std::string user = LoggedInUser(frame);
    hpx::HpManager* manager = create(&user, subscriber.get(), static_cast<QWidget*>(&frame));
    if (!manager) return false;
    frame.SetProtocolManager(std::make_unique<DeskManager>(frame, manager, std::move(subscriber)));
    return true;
}

}  // namespace

bool ProtocolDeskAvailable() {
    std::error_code ec;
    return !prefs::IsHPServerDisabled() && std::filesystem::exists(DeskModule(), ec);
}

bool RouteProtocolDeskCommand(MainFrame& frame, std::uint16_t command) {
    if (command != kCmdProtocolManager) return false;
    if (!ProtocolDeskAvailable()) return true;
    if (HpManager* manager = frame.ProtocolManager()) {
        manager->Show(manager->IsVisible() ? 0 : 5);
        return true;
    }
    if (CreateManager(frame)) frame.ProtocolManager()->Show(5);
    return true;
}

#else
bool ProtocolDeskAvailable() { return false; }
bool RouteProtocolDeskCommand(MainFrame&, std::uint16_t command) { return command == kCmdProtocolManager; }
#endif

bool IsProtocolDeskCommand(std::uint16_t command) { return command == kCmdProtocolManager; }

std::optional<CommandState> ProtocolDeskCommandState(MainFrame& frame, std::uint16_t command) {
    if (command != kCmdProtocolManager) return std::nullopt;
    HpManager* manager = frame.ProtocolManager();
    return CommandState{ProtocolDeskAvailable(), manager && manager->IsVisible()};
}

}  // namespace korvia::viewer::app
