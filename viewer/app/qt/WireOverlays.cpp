// The text overlays of the program: the overlay manager from the profile, the views' layouts,
// the marker settings and the options pages of the overlay text, the presets and the marker.
#include "WireOverlays.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "LayoutPage.h"
#include "FrameServices.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/overlay/Marker.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/viewer/overlay/qt/OverlayPages.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/prefs/qt/Pages.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/viewer/view/GraphicOverlays.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

// Null until WireOverlays has run; the code below tests it, so a profile may be loaded before the
// frame is wired. It is not owned here.
FrameServices* theFrame = nullptr;

// Holds null until LoadOverlaySettings makes the manager. Later profiles go into the same object,
// so a pointer from OverlayManager() stays good across a change of profile.
std::unique_ptr<COverlayManager>& Manager() {
    static std::unique_ptr<COverlayManager> manager;
    return manager;
}

// Does nothing before the frame is known, and passes over widgets that are not series windows and
// panes that are empty.
void ForEachView(const std::function<void(view::SeriesView&)>& act) {
    if (!theFrame) return;
    for (QWidget* widget : theFrame->SeriesWindowWidgets()) {
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(widget);
        if (!window) continue;
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = window->Pane(i)) act(pane->View());
    }
}

// The modality preferences of the profile under edit, as the presets page changes them.
class EditingPreferences : public ModalityPreferences {
public:
    int GetModalityIntPref(const std::string& modality, int preference, int defaultValue) const override {
        // The profile is asked for at each call, so this object holds no state and one instance
        // can serve every dialog.
        return prefs::TheEditingProfile().GetModalityIntPref(modality, preference, defaultValue);
    }
    void SetModalityIntPref(const std::string& modality, int preference, int value) override {
        prefs::TheEditingProfile().SetModalityIntPref(modality, preference, value);
    }
};

// A page of the user preferences page's own sheet: it shows the modality chosen there.
class ModalityPage : public prefs::CUserPage {
public:
    // The page is held by reference and belongs to the view it is shown in, so that view must live
    // as long as this object is used.
    ModalityPage(prefs::CUserPrefsPage* owner, PreferencePage& page) : CUserPage(page.Name(), owner), page_(page) {}
    bool LoadSettings() override { return page_.LoadForModality(Modality()); }
    bool SaveSettings() override { return page_.SaveForModality(); }

private:
    PreferencePage& page_;
};

class ModalityPageView : public prefs::qt::UserPageView {
public:
    explicit ModalityPageView(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Hands the page to Qt's ownership: it is deleted together with this view.
        page->setParent(this);
        layout->addWidget(page);
    }
    // Nothing to do here, as the values reach the page through ModalityPage::LoadSettings.
    void Refresh() override {}
};

// One widget plays two parts, so its class must be both a QWidget, for the view, and a
// PreferencePage, for the model that loads and saves it.
template <class Widget>
void AddModalityPage(prefs::qt::UserPrefsPageWidget& userPrefs, Widget* widget) {
    auto* view = new ModalityPageView(widget);
    userPrefs.AddNestedPage(std::make_unique<ModalityPage>(&userPrefs.Model(), *widget), view);
}

void AddUserPages(prefs::qt::UserPrefsPageWidget& userPrefs) {
    // Static, so that it outlives each dialog whose presets page is given it.
    static EditingPreferences editing;
    // Without a profile document the presets page is left out and the other pages are still added.
    if (ui::XmlDocument profile = prefs::TheUserProfile().Document())
        AddModalityPage(userPrefs, new viewer::qt::WLPresetsPageWidget(profile, editing));
    // Passed as a function, so the page gets the profile under edit at the time it asks, not the
    // one in place when the page was made.
    AddModalityPage(userPrefs, new LayoutPageWidget([]() -> prefs::CUserProfile& { return prefs::TheEditingProfile(); },
                                                    [&userPrefs](const std::string& text) {
                                                        QMessageBox::information(&userPrefs, "Korvia", QString::fromStdString(text));
                                                    }));
    // The overlay page only for those whom the profile lets edit it.
    COverlayManager* manager = OverlayManager();
    if (manager && prefs::TheProfileSettings().allowUserEditsOverlay != 0) {
        COverlayPage::Hooks hooks;
        hooks.ask = [&userPrefs](const std::string& question) {
            const auto answer = QMessageBox::warning(&userPrefs, "Korvia", QString::fromStdString(question),
                                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            // Whatever is neither Yes nor No becomes Cancel, so closing the box with Escape does
            // not pass for an answer.
            return answer == QMessageBox::Yes ? COverlayPage::Yes
                   : answer == QMessageBox::No ? COverlayPage::No
                                               : COverlayPage::Cancel;
        };
        hooks.refreshViews = [] { ForEachView([](view::SeriesView& v) { v.RefreshSeries(false); }); };
        hooks.defaultProfile = [] { return DefaultUserProfile(); };
        AddModalityPage(userPrefs, new viewer::qt::OverlayPageWidget(manager, std::move(hooks)));
    }
}

// The marker page of the options dialog: leaving it moves the marker item in the MG layout and
// stores the settings; the settings go to the machine's settings with the others.
class MarkerOptionsPage : public prefs::qt::OptionsPageWidget {
public:
    MarkerOptionsPage() {
        auto* layout = new QVBoxLayout(this);
        // Made with this widget as its parent, so Qt deletes it. The manager handed over is null
        // if no profile has been loaded yet.
        page_ = new viewer::qt::MarkerPageWidget(MarkerSettings(), OverlayManager(), this, [] { RedrawAllViews(); });
        layout->addWidget(page_);
    }
    std::string Name() const override { return "Marker"; }
    bool Load() override {
        page_->Reload();
        return true;
    }
    bool Apply() override {
        // The page finishes first, because the lines below copy what it left in the shared
        // MarkerSettings() into the program's settings; copied earlier, they would save the values
        // from before the edit.
        page_->Leave();
        page_->Page().OK();
        page_->Page().changed = false;
        ViewerSettings& settings = Settings();
        // Kept as 1 or 0; WireOverlays reads it back at the next start as "not 0".
        settings.ShowMarker = MarkerSettings().shown ? 1 : 0;
        settings.MarkerSettings = MarkerSettings().settings;
        SaveSettings(settings);
        return true;
    }

private:
    viewer::qt::MarkerPageWidget* page_;
};

}  // namespace

// The manager stays owned by the static above; callers must not delete it.
COverlayManager* OverlayManager() { return Manager().get(); }

void RedrawAllViews() {
    ForEachView([](view::SeriesView& v) { v.RefreshSeries(false); });
}

void WireOverlays(FrameServices& frame) {
    theFrame = &frame;
    // The stored marker values; the MG layout of the profile then says where it goes.
    MammoMarkerSettings& marker = MarkerSettings();
    marker.shown = Settings().ShowMarker != 0;
    // An empty stored value means that nothing was saved yet, so the marker keeps the settings it
    // already has.
    if (!Settings().MarkerSettings.empty()) marker.settings = Settings().MarkerSettings;
    prefs::qt::OptionsPageMakers& makers = prefs::qt::TheOptionsPageMakers();
    // Only stored here and called when an options dialog needs its pages, so the profile and
    // manager they use are those of that moment.
    makers.userPages = [](prefs::qt::UserPrefsPageWidget& userPrefs) { AddUserPages(userPrefs); };
    makers.markerPage = []() -> prefs::qt::OptionsPageWidget* { return new MarkerOptionsPage; };
}

bool LoadOverlaySettings(const ui::XmlDocument& profile) {
    bool loaded = false;
    try {
        std::unique_ptr<COverlayManager>& manager = Manager();
        // The pointer is set only after the constructor has succeeded, so if it throws, the
        // manager stays null and the next call tries again.
        if (!manager) manager = std::make_unique<COverlayManager>(profile);
        else manager->SetProfile(profile);
        loaded = manager->LoadKorviaOverlay();
        // The layouts are installed whatever LoadKorviaOverlay returned; its result only goes back
        // to the caller.
        view::InstallOverlayLayouts(manager.get());
    } catch (const std::exception& e) {
        sitebase::Log(std::string("Load overlay setting error: ") + e.what(), sitebase::MISC);
        // Before WireOverlays there is no parent for a message box, and the log line above is the
        // only trace.
        if (theFrame) QMessageBox::critical(&theFrame->DialogParent(), "Korvia", "Load overlay setting error");
    }
    // Done after an error too, so the open views show whatever layouts are now in place.
    RedrawAllViews();
    return loaded;
}

}  // namespace korvia::viewer::app
