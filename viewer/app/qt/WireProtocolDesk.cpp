#include "WireProtocolDesk.h"

#include "FrameCommands.h"
#include "FrameHpManager.h"
#include "FrameServices.h"
#include "korvia/viewer/app/HpCommands.h"
#include "korvia/viewer/prefs/ServicesSettings.h"

#if KORVIA_WITH_HP
#include <dlfcn.h>

#include <filesystem>

#include <QPointer>

#include "FrameProtocols.h"
#include "WireSeriesWindow.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/builder/HPWizPropertySheet.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"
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
namespace hpb = korvia::protocols::builder;

std::filesystem::path DeskModule() { return platform::InstallDir() / "lib" / hpx::kProtocolDeskModule; }

// The viewer's side of the manager and the builder: Preview and Apply lay the active series
// window out by the chosen protocol, and the builder opens here. A child of the frame, so that the
// builder goes with the frame's windows.
class ViewerSubscriber final : public QObject, public hpx::HPSubscriber {
public:
    explicit ViewerSubscriber(FrameServices& frame) : QObject(&frame.DialogParent()), frame_(frame) { setObjectName("protocolSubscriber"); }
    ~ViewerSubscriber() override { delete sheet_.data(); }
    void SetApplicator(studies::HangingProtocolApplicator* applicator) { applicator_ = applicator; }

    void ApplyHP(xmlNodePtr protocol, bool createNew, int group) override {
        view::window::qt::SeriesWindowFrame* window = Window();
        if (!applicator_ || !window || !frame_.Protocols())
            throw hpx::KorviaException("There is no series window to apply the hanging protocol to.");
        try {
            frame_.Protocols()->ApplyProtocol(*window, protocol, createNew, group);
        } catch (const KorviaException& e) {
            throw hpx::KorviaException(e.GetMessage(), 0, e.GetDetail());
        }
    }
    bool CanApply() override {
        view::window::qt::SeriesWindowFrame* window = Window();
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

    // Opens the builder on the protocol (a copy of the one in use, or the template's), or hides
    // and shows the one open for a parent.
    void EditHP(xmlNodePtr protocol, hpx::WindowHandle parent, bool isNew) override {
        if (sheet_ && parent_) {
            sheet_->setVisible(!sheet_->isVisible());
            return;
        }
        hpx::ComPtr<hpx::XmlDocument> document;
        bool localNew = isNew;
        xmlNodePtr chosen = IsElement(protocol) ? protocol : ChooseProtocol(document, localNew);
        if (!chosen) throw hpx::KorviaException("EditHP", 0, "Failed to obtain HP xml node!");
        if (CanApply()) {
            try {
                if (!CaptureInto(chosen, localNew)) return;
            } catch (const hpx::KorviaException& e) {
                // the builder still opens on the protocol as it is; its Capture button tries again
                sitebase::Log("HPApplicator::EditHP --> the layout was not captured: " + e.GetMessage() + " " + e.GetDetail(),
                              sitebase::MISC);
            }
        }
        FillDefinitionFromStudy(chosen);
        const auto createdBy = hpx::GetAttribute(chosen, "CreatedBy");
        if (!createdBy || createdBy->empty()) hpx::SetAttribute(chosen, "CreatedBy", LoggedInUser(frame_));
        delete sheet_.data();
        const std::string user = LoggedInUser(frame_);
        auto* parentWidget = static_cast<QWidget*>(parent);
        try {
            sheet_ = new hpb::HPWizPropertySheet(user, chosen, this, "HP Builder", parentWidget ? parentWidget : &frame_.DialogParent(), 0, isNew);
        } catch (const hpx::KorviaException&) {
            throw;
        } catch (...) {
            throw hpx::KorviaException("EditHP", 0, "Failed to create HP Builder!");
        }
        parent_ = parent;
        if (HpManager* manager = frame_.ProtocolManager()) manager->UpdateBuilderButton();
        QWidget& window = frame_.DialogParent();
        const bool enabled = window.isEnabled();
        window.setEnabled(false);
        sheet_->show();
        sheet_->raise();
        sheet_->activateWindow();
        window.setEnabled(enabled);
    }
    void UpdateHP(xmlNodePtr protocol) override {
        if (view::window::qt::SeriesWindowFrame* window = Window(); window && frame_.Protocols()) {
            try {
                frame_.Protocols()->UpdateProtocol(*window, protocol);
            } catch (const KorviaException& e) {
                throw hpx::KorviaException(e.GetMessage(), 0, e.GetDetail());
            }
        }
    }
    hpx::WindowHandle GetBuilderParent() override { return sheet_ ? parent_ : nullptr; }
    void OnBuilderClosed(hpx::WindowHandle window, bool applied, bool) override {
        if (sheet_ && window == parent_) {
            sheet_->hide();
            sheet_->deleteLater();  // the sheet is still on the stack of its own handler
            sheet_ = nullptr;
            parent_ = nullptr;
        }
        if (applied)
            if (view::window::qt::SeriesWindowFrame* w = Window()) w->Repaint();
        if (HpManager* manager = frame_.ProtocolManager()) {
            if (applied) manager->RefreshList();
            manager->UpdateBuilderButton();
        }
    }
    bool HasBuilder() override { return true; }

    // The frame's builder command: the open builder comes to the top, else it opens on the
    // protocol in use (the template's for "No Protocol").
    void Launch() {
        if (sheet_) {
            sheet_->show();
            sheet_->raise();
            sheet_->activateWindow();
            return;
        }
        bool isNew = false;
        hpx::ComPtr<hpx::XmlDocument> document;
        xmlNodePtr protocol = ChooseProtocol(document, isNew);
        EditHP(protocol, static_cast<QWidget*>(&frame_.DialogParent()), isNew);
    }

private:
    // The first definition describes the open study (the document's own routine).
    void FillDefinitionFromStudy(xmlNodePtr protocol) {
        view::window::qt::SeriesWindowFrame* window = Window();
        if (window && window->Document()) window->Document()->GetProtocolDefinitionInfo(protocol);
    }
    // What the window shows, captured into the protocol: before the residual layout of a new one,
    // in the place of the layout shown for the one in use. False when the protocol lacks the
    // sequences the capture rewrites.
    bool CaptureInto(xmlNodePtr protocol, bool isNew) {
        xmlNodePtr definitions = hpx::SelectSingleNode(protocol, "hp:DefinitionSequence");
        xmlNodePtr imageSets = hpx::SelectSingleNode(protocol, "hp:ImageSetsSequence");
        if (!definitions || !imageSets) return false;
        bool related = false;
        hpx::ComPtr<hpx::XmlNodeRef> group;
        WithActiveWindow([&](studies::hp::HPApplicator& applicator) {
            group = applicator.CaptureCurrentPG(definitions, imageSets, related);
        });
        if (!group || !group->Node()) return true;
        xmlNodePtr sequence = hpx::SelectSingleNode(protocol, "hp:PresentationGroupSequence");
        if (!sequence) return true;
        xmlNodePtr place = nullptr;  // the group the captured one goes before
        bool replace = false;
        view::window::qt::SeriesWindowFrame* window = Window();
        if (isNew) {
            place = hpx::SelectSingleNode(protocol, "hp:PresentationGroupSequence/hp:ResidualPresentationGroup");
        } else if (window && window->Model().HasPresentationGroups()) {
            view::PresentationGroup* shown = window->Model().GetPresentationGroups()->GetCurrentPG();
            if (!shown) return true;
            for (xmlNodePtr g : hpx::SelectNodes(protocol, hpx::hp::kPresentationGroups))
                if (hpx::GetAttribute(g, "Description").value_or("") == shown->description) {
                    place = g;
                    replace = true;
                    break;
                }
            if (!place) return true;  // the groups stay as they were
        } else {
            return true;
        }
        xmlNodePtr copy = xmlDocCopyNode(group->Node(), protocol->doc, 1);
        if (place) xmlAddPrevSibling(place, copy);
        else xmlAddChild(sequence, copy);
        xmlReconciliateNs(protocol->doc, copy);
        if (replace) hpx::RemoveNode(place);
        return true;
    }
    // The applicator bound to the active series window; the viewer's exceptions as the manager's.
    template <typename F>
    void WithActiveWindow(F&& use) {
        auto* window = Window();
        FrameProtocols* protocols = frame_.Protocols();
        if (!window || !protocols) throw hpx::KorviaException("A required variable is NULL.", 0, "HPApplicator --> mpSeriesWindow == NULL");
        try {
            if (!protocols->WithApplicator(*window, use))
                throw hpx::KorviaException("The hanging protocol component is not available.");
        } catch (const KorviaException& e) {
            throw hpx::KorviaException(e.GetMessage(), static_cast<hpx::HRESULT>(e.GetCode()), e.GetDetail());
        }
    }
    view::window::qt::SeriesWindowFrame* Window() {
        return dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame_.GetActiveSeriesWindow());
    }

    // A copy of the protocol in use from the window's engine list (marked as continued when the
    // document accepted it), or the template's protocol, then new.
    xmlNodePtr ChooseProtocol(hpx::ComPtr<hpx::XmlDocument>& document, bool& isNew) {
        view::window::qt::SeriesWindowFrame* window = Window();
        contracts::StudyDocument* doc = window ? window->Document() : nullptr;
        const std::string name = doc ? doc->GetProtocolName() : std::string(kNoProtocol);
        if (name.empty() || name == kNoProtocol) {
            isNew = true;
            hpx::HPXMLManager::GetHangingProtocolTemplateCopy(document);
            if (!document) return nullptr;
            document->SetSelectionNamespaces(hpx::hp::kSelectionNamespaces);
            // the template's examples (a nameless layout, a prior's image set) are no part of a
            // new protocol: it starts with the primary image set and the residual layout
            for (xmlNodePtr example :
                 hpx::SelectNodes(document->Root(), "hp:PresentationGroupSequence/hp:PresentationGroup[not(@Description) or "
                                                    "@Description=''] | hp:ImageSetsSequence/hp:ImageSet"))
                hpx::RemoveNode(example);
            return document->Root();
        }
        isNew = false;
        const std::string list = frame_.Protocols() ? frame_.Protocols()->ProtocolListOf(*window) : std::string();
        hpx::ComPtr<hpx::XmlDocument> engineList = hpx::XmlDocument::FromText(list);
        if (!engineList) throw hpx::KorviaException("EditHP", 0, "Error:spxmldochplist == NULL");
        engineList->SetSelectionNamespaces(hpx::hp::kSelectionNamespaces);
        try {
            xmlNodePtr found = hpx::SelectSingleNode(engineList->Root(), hpx::hp::kProtocolByName, {{"name", name}});
            if (!found) throw hpx::KorviaException("EditHP");
            document = hpx::CopyToNewDocument(found);
            document->SetSelectionNamespaces(hpx::hp::kSelectionNamespaces);
        } catch (...) {
            throw hpx::KorviaException("EditHP", 0, "Error happens while trying to obtain orginal protocol!");
        }
        xmlNodePtr copy = document->Root();
        if (auto uid = hpx::GetAttribute(copy, "UID"); uid && !uid->empty() && doc->IsProtocolAccepted(*uid))
            hpx::SetAttribute(copy, "CreatedNewContinued", "1");
        return copy;
    }
    static bool IsElement(xmlNodePtr node) { return hpx::IsElement(node); }

    FrameServices& frame_;
    studies::HangingProtocolApplicator* applicator_ = nullptr;
    hpx::ComPtr<hpx::XmlNodeRef> captured_;
    QPointer<hpb::HPWizPropertySheet> sheet_;
    hpx::WindowHandle parent_ = nullptr;
};

ViewerSubscriber& SubscriberOf(FrameServices& frame) {
    if (auto* existing = frame.DialogParent().findChild<ViewerSubscriber*>("protocolSubscriber", Qt::FindDirectChildrenOnly)) return *existing;
    auto* made = new ViewerSubscriber(frame);
    studies::StudyManager* studyManager = frame.StudyManagerModel();
    made->SetApplicator(studyManager ? studyManager->protocolApplicator : nullptr);
    return *made;
}

// The frame's view of the manager over the library's interface. The library stays loaded for
// the rest of the run: its windows' code may be reached until the program ends.
class DeskManager final : public HpManager {
public:
    DeskManager(hpx::HpManager* manager, ViewerSubscriber& subscriber) : manager_(manager), subscriber_(subscriber) {}
    ~DeskManager() override { delete manager_; }
    bool HasFocus() const override { return manager_->HasFocus(); }
    bool IsVisible() const override { return manager_->IsVisible() != 0; }
    void Show(int command) override { manager_->Show(command); }
    void SetUser(const std::string& user, studies::HangingProtocolApplicator* applicator) override {
        subscriber_.SetApplicator(applicator);
        manager_->SetCurrentUser(user);
        manager_->SetSubscriber(&subscriber_);
    }
    // the manager asks whether to reconnect when it is next activated
    void ServerSettingChanged() override { manager_->SetServerSettingChanged(true); }
    void RefreshList() override { manager_->RefreshList(); }
    void UpdateBuilderButton() override { manager_->UpdateBuilderButton(); }

private:
    hpx::HpManager* manager_;
    ViewerSubscriber& subscriber_;
};

// Loads the library once and makes the manager, hidden; false (logged) when it cannot.
bool CreateManager(FrameServices& frame) {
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
    ViewerSubscriber& subscriber = SubscriberOf(frame);
    const std::string user = LoggedInUser(frame);
    hpx::HpManager* manager = create(&user, &subscriber, &frame.DialogParent());
    if (!manager) return false;
    frame.SetProtocolManager(std::make_unique<DeskManager>(manager, subscriber));
    return true;
}

}  // namespace

bool ProtocolDeskAvailable() {
    std::error_code ec;
    return !prefs::IsHPServerDisabled() && std::filesystem::exists(DeskModule(), ec);
}

static bool RouteProtocolDeskCommand(FrameServices& frame, std::uint16_t command) {
    if (command == kHangingProtocolBuilder) {
        try {
            SubscriberOf(frame).Launch();
        } catch (const hpx::KorviaException& e) {
            prefs::qt::QtNotice(&frame.DialogParent()).ShowException(KorviaException(e.GetMessage(), 0, e.GetDetail()),
                                                      "CMainFrame::LaunchHpBuilder");
        }
        return true;
    }
    if (command != kProtocolManager) return false;
    if (!ProtocolDeskAvailable()) return true;
    if (HpManager* manager = frame.ProtocolManager()) {
        manager->Show(manager->IsVisible() ? 0 : 5);
        return true;
    }
    if (CreateManager(frame)) frame.ProtocolManager()->Show(5);
    return true;
}

bool BuilderAvailable() { return KORVIA_WITH_BUILDER != 0; }

#else
bool ProtocolDeskAvailable() { return false; }
bool BuilderAvailable() { return false; }
static bool RouteProtocolDeskCommand(FrameServices&, std::uint16_t command) {
    return command == kProtocolManager || command == kHangingProtocolBuilder;
}
#endif

static bool IsProtocolDeskCommand(std::uint16_t command) {
    return command == kProtocolManager || command == kHangingProtocolBuilder;
}

static std::optional<CommandState> ProtocolDeskCommandState(FrameServices& frame, std::uint16_t command) {
    // the builder works on the active series window's study
    if (command == kHangingProtocolBuilder)
        return CommandState{BuilderAvailable() && frame.GetActiveSeriesWindow() != nullptr, false};
    if (command != kProtocolManager) return std::nullopt;
    HpManager* manager = frame.ProtocolManager();
    return CommandState{ProtocolDeskAvailable(), manager && manager->IsVisible()};
}

void RegisterProtocolDeskCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("protocol desk", IsProtocolDeskCommand, [&frame](std::uint16_t command) { return RouteProtocolDeskCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ProtocolDeskCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
