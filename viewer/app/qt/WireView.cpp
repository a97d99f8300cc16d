// The series views' environment and the panes' context menus, as the program fills them.
#include "WireView.h"
#include "WireFusion.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include "FrameServices.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/ViewMessageMap.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"
#include "korvia/viewer/view/window/ViewMenu.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "FrameSession.h"

namespace korvia::viewer::app {

namespace {

// The report commands of the views go to the site's HIS/RIS library (no password travels).
class SiteReports final : public view::StudyInterface {
public:
    int ViewReport(const view::StudyReportRecord& r) override { return view::window::SiteStudyInterface().ViewReport(Record(r)); }
    int CreateReport(const view::StudyReportRecord& r) override {
        return view::window::SiteStudyInterface().CreateReport(Record(r));
    }

private:
    static view::window::StudyCloseRecord Record(const view::StudyReportRecord& s) {
        view::window::StudyCloseRecord r;
        r.window = s.window;
        r.patientID = s.patientID, r.patientName = s.patientName, r.patientSex = s.patientSex;
        r.accessionNumber = s.accessionNumber, r.modality = s.modality;
        r.studyDate = s.studyDate, r.studyTime = s.studyTime, r.studyDescription = s.studyDescription;
        r.referringPhysician = s.referringPhysician, r.readingPhysician = s.readingPhysician;
        r.studyUID = s.studyUID, r.userName = s.userName;
        return r;
    }
};

// The frame's toolbars as the views ask them: the frame makes its managers again when the user
// switches profiles, so the views hold this and not a manager.
class FrameToolBars final : public contracts::ToolBarManager {
public:
    explicit FrameToolBars(FrameServices& frame) : frame_(frame) {}
    void OnButtonCommand(std::uint16_t command) override {
        if (auto* m = Now()) m->OnButtonCommand(command);
    }
    int GetItemState(std::uint16_t command) const override { return Now() ? Now()->GetItemState(command) : -1; }
    std::string GetDescription(std::uint16_t command) const override { return Now() ? Now()->GetDescription(command) : ""; }
    std::string GetToolTip(std::uint16_t command) const override { return Now() ? Now()->GetToolTip(command) : ""; }
    void SetButtonSize(int size) override {
        if (auto* m = Now()) m->SetButtonSize(size);
    }
    int GetButtonSize() const override { return Now() ? Now()->GetButtonSize() : 1; }
    void SetGrayscale(bool on) override {
        if (auto* m = Now()) m->SetGrayscale(on);
    }
    bool IsGrayscale() const override { return Now() && Now()->IsGrayscale(); }
    void AddViewKey(std::uintptr_t key) override {
        if (auto* m = Now()) m->AddViewKey(key);
    }
    void SetViewKey(std::uintptr_t key) override {
        if (auto* m = Now()) m->SetViewKey(key);
    }
    void RemoveViewKey(std::uintptr_t key) override {
        if (auto* m = Now()) m->RemoveViewKey(key);
    }
    void ShowForModalities(std::array<bool, 31> mask) override {
        if (auto* m = Now()) m->ShowForModalities(mask);
    }
    void AutoSelectTools(std::array<bool, 31> mask) override {
        if (auto* m = Now()) m->AutoSelectTools(mask);
    }
    int GetActiveTool(int type) const override { return Now() ? Now()->GetActiveTool(type) : -1; }
    std::string GetDefaultSubItem(std::uint16_t command, const std::string& modality) const override {
        return Now() ? Now()->GetDefaultSubItem(command, modality) : "";
    }
    int FindSubItem(std::uint16_t command, const std::string& name) const override {
        return Now() ? Now()->FindSubItem(command, name) : -1;
    }
    bool EnableSubItem(std::uint16_t command, int subCommand) override {
        return Now() && Now()->EnableSubItem(command, subCommand);
    }

private:
    contracts::ToolBarManager* Now() const { return frame_.GetToolBarManager(); }
    FrameServices& frame_;
};

// The last context menu opened: its series list answers the view's series commands after the
// popup has closed, and its pane closes it.
struct OpenViewMenu {
    view::window::ViewMenu menu;
    view::qt::SeriesViewWidget* pane = nullptr;
};
OpenViewMenu& LastViewMenu() {
    static OpenViewMenu last;
    return last;
}

void FillViewMenu(view::window::qt::SeriesWindowFrame& window, view::qt::SeriesViewWidget& pane, QMenu& menu) {
    OpenViewMenu& last = LastViewMenu();
    if (CurrentLimitedReview().seriesMenusLimited) {
        // the administrator's limited review: no patient, study and series menus
        last.menu.root = {};
        last.menu.series.clear();
        last.pane = &pane;
        return;
    }
    window.LookUpRelatedStudies();
    view::window::BuildViewMenu(window.Model(), &pane.View(), last.menu);
    last.pane = &pane;
    view::window::qt::FillMenu(menu, last.menu.root);
    // Every command of the menu goes to the view it was opened on; the thumbnail panel's is
    // greyed while the panel is up.
    const QList<QAction*> actions = menu.findChildren<QAction*>();
    auto* panel = window.Thumbnails();
    for (QAction* action : actions) {
        if (action->menu() || action->isSeparator() || !action->data().isValid()) continue;
        const int command = action->data().toInt();
        if (command == view::window::kThumbnailPanelCommand) action->setEnabled(!panel || !panel->IsVisible());
        QObject::connect(action, &QAction::triggered, &pane, [&pane, command] { pane.OnCommand(command); });
    }
}

}  // namespace

std::shared_ptr<_xmlDoc> ProfilePresetDocument() { return prefs::TheUserProfile().Document(); }

int ProfileWlSensitivity() { return prefs::WindowLevelSensitivity(); }

void WireViews(FrameServices& frame) {
    InstallViewMessageBoxes();
    view::ViewEnvironment& env = view::ViewEnv();
    env.dualMonitors = Settings().DualMonitors != 0;
    env.currentWlSensitivity = [] { return ProfileWlSensitivity(); };
    env.presetDocument = [] { return ProfilePresetDocument(); };
    static SiteReports reports;
    env.studyInterface = &reports;
    env.mainWindow = static_cast<std::uintptr_t>(frame.Handle());
    env.makeFusionRenderer = [&frame] { return MakeFusionPicture(frame); };
    env.applicationReady = true;
    static FrameToolBars* toolBars = nullptr;
    delete toolBars;
    toolBars = new FrameToolBars(frame);
    env.toolBars = toolBars;

    view::SelectionHooks& selection = view::Selection();
    selection.confirm = [](const std::string& text) {
        return QMessageBox::question(nullptr, "Korvia", QString::fromStdString(text), QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok;
    };
    selection.menuSeries = [](int index) -> std::optional<view::MenuSeries> {
        const auto& list = LastViewMenu().menu.series;
        if (index < 0 || index >= static_cast<int>(list.size())) return std::nullopt;
        return list[static_cast<std::size_t>(index)];
    };
    selection.closeViewMenu = [] {
        if (view::qt::SeriesViewWidget* pane = LastViewMenu().pane) pane->Pointer().CloseViewMenu();
    };
    selection.showException = [](const std::string& text, const std::string& caption) {
        sitebase::Log(caption + " --> " + text, sitebase::MISC);
        QMessageBox::warning(nullptr, "Korvia", QString::fromStdString(text));
    };
    WireMpr(frame);
    RefreshViewEnvironment(frame);
}

void InstallViewMessageBoxes() {
    view::ViewEnv().message = [](const std::string& text, int icon) {
        const QString shown = QString::fromStdString(text);
        if (icon == 0x10) QMessageBox::critical(nullptr, "Korvia", shown);
        else QMessageBox::warning(nullptr, "Korvia", shown);
    };
    // Yes, No, No to all (no more questions in this operation) or Cancel
    view::MprEnv().ask = [](const std::string& text) {
        kit::qt::CPromptDialog prompt(QString::fromStdString(text), kit::qt::GetMainFrame());
        return prompt.exec();
    };
}

void RefreshViewEnvironment(FrameServices& frame) {
    view::ViewEnvironment& env = view::ViewEnv();
    CFrameSessionHost* session = frame.SessionHost();
    env.userName = session && session->Manager().IsLoggedIn() ? session->Manager().GetUserName() : std::string();
    SetAuditUser(env.userName);
    env.auditLog = AuditClient();
    env.wlSensitivity = ProfileWlSensitivity();
}

void OnUserChanged(FrameServices& frame, bool loggedIn) {
    if (loggedIn) InitAuditLog();  // changed audit settings take effect at each login
    RefreshViewEnvironment(frame);
}

void WirePanes(view::window::qt::SeriesWindowFrame& window) {
    for (int i = 0; i < view::window::kPanes; ++i) {
        view::qt::SeriesViewWidget* pane = window.Pane(i);
        if (!pane) continue;
        pane->Pointer().fillViewMenu = [&window, pane](QMenu& menu) { FillViewMenu(window, *pane, menu); };
        // A command chosen from the menu arrives once the menu has hidden: the menu it came from
        // is still held then.
        pane->Handlers().closeViewMenu = [pane] {
            const bool held = pane->Pointer().HoldsViewMenu();
            pane->Pointer().CloseViewMenu();
            return held;
        };
        // A related study of the menu: its source brings it on line, the status window shows how far.
        pane->Handlers().requestRelatedStudy = [&window](int command) {
            StudyRootTags record;
            try {
                record = LastViewMenu().menu.related.GetSRT(command);
            } catch (const KorviaException&) {
                return;
            }
            if (record.StudyInstanceUID.empty()) return;
            if (view::window::OfflineRetrievals* r = window.Model().GetOfflineRetrievalManager())
                r->RequestStudy(record, false, false, false, false, true);
        };
        // Several series selected, or the selection exploded: a double click toggles the
        // exploded selection of the window, as its Explode command does.
        pane->Handlers().selectionExplodes = [&window] { return window.Model().DoubleClickExplodes(); };
        pane->Handlers().toggleExplodedSelection = [&window] {
            window.Model().ExplodeSelectedSeries();
            window.LayOutPanes();
            window.Repaint();
        };
        // A pane that goes takes the menu's hold on it along.
        QObject::connect(pane, &QObject::destroyed, [pane] {
            if (LastViewMenu().pane == pane) LastViewMenu().pane = nullptr;
        });
    }
    WireMagnifier(window);
}

}  // namespace korvia::viewer::app
