/*
 * Ties the study manager's model and dialog to the frame, and carries filter settings between the
 * user's profile, the model and the filter options dialog. WireStudyManager sets the user and the
 * dialog's callbacks, then loads the settings; it does nothing until both model and dialog exist.
 * Loading and saving both go through FilterProfile, which first makes sure the profile has its
 * filter section. FilterHost is the adapter the options dialog works on, turning its records into
 * the model's options and back.
 */
#include "WireStudyManager.h"

#include "FrameServices.h"
#include "StudyManagerDialogs.h"
#include "WireSeriesWindow.h"
#include "WireProtocolDesk.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/viewer/prefs/StudyFilter.h"
#include "korvia/viewer/prefs/qt/FilterDialog.h"
#include "korvia/viewer/studies/FilterSettingsXml.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::app {

namespace {
using ids::kProtocolManager;

// The filter options dialog over the study manager: its records are the tabs' filter options,
// its modalities in the dialog's own order.
class FilterHost final : public prefs::StudyFilterHost {
public:
    explicit FilterHost(studies::StudyManager& manager) : manager_(manager) {}
    int GetCurrentTab() const override { return manager_.CurrentTabIndex(); }
    // A tab counts as filterable when its source reports at least one of these three fields. With
    // three tabs, -1 and 3 give false before GetTab is reached.
    bool TabHasFilter(int tab) const override {
        if (tab < 0 || tab >= manager_.TabCount()) return false;
        const DSXSOURCEINFO info = manager_.SourceInfo(manager_.GetTab(tab).factory);
        return info.Fields[4] != 0 || info.Fields[5] != 0 || info.Fields[6] != 0;
    }
    prefs::FilterRecord GetRecord(int tab) const override {
        const studies::FilterOptionRecord& o = manager_.GetTab(tab).options;
        prefs::FilterRecord r;
        r.dateOn = o.dateEnabled ? 1 : 0;
        r.mode = o.dateIndex;
        r.from = Date(o.fromDate);
        r.to = Date(o.toDate);
        // The two sides order their modalities differently, so each is matched by name: if the
        // dialog's modality 3 is the manager's box 5, r.modalities[3] is read from
        // o.modalities[5].
        for (int i = 0; i < 14; ++i) r.modalities[static_cast<std::size_t>(i)] = o.modalities[Box(i)] ? 1 : 0;
        return r;
    }
    // Only stores the options in the tab; ApplyFilter is the one that makes the manager act on
    // them.
    void SetRecord(int tab, const prefs::FilterRecord& record) override {
        if (tab >= 0 && tab < manager_.TabCount()) manager_.GetTab(tab).options = Options(record);
    }
    bool AllowsSeveralModalities() const override {
        return manager_.SourceInfo(manager_.CurrentFactory()).Fields[5] != 0;
    }
    void ApplyFilter(int tab, const prefs::FilterRecord& record) override {
        // The manager applies options to its current tab, so a record for another tab is ignored
        // here.
        if (tab == manager_.CurrentTabIndex()) manager_.ApplyFilterOptions(Options(record));
    }

private:
    // The study manager's box of the dialog's modality i.
    static std::size_t Box(int i) {
        const std::string name = prefs::FilterModalities()[static_cast<std::size_t>(i)];
        for (int box = 0; box < studies::kModalityBoxes; ++box)
            if (name == studies::ModalityBoxName(box)) return static_cast<std::size_t>(box);
        return 0;
    }
    static prefs::FilterDate Date(const studies::CivilDate& d) {
        // An unset date becomes status 1, and Civil takes only status 0 as valid, so an unset date
        // stays unset on the way there and back.
        if (!d.valid) return prefs::FilterDate{0, 1};
        return prefs::ToFilterDate(prefs::Day{d.year, d.month, d.day});
    }
    static studies::CivilDate Civil(const prefs::FilterDate& d) {
        const prefs::Day day = prefs::ToDay(d);
        return {day.year, day.month, day.day, d.status == 0};
    }
    // The reverse of GetRecord. It starts from a fresh record, so whatever the dialog does not
    // carry gets its default and not the tab's former value.
    static studies::FilterOptionRecord Options(const prefs::FilterRecord& r) {
        studies::FilterOptionRecord o;
        o.dateEnabled = r.dateOn != 0;
        o.dateIndex = r.mode;
        o.fromDate = Civil(r.from);
        o.toDate = Civil(r.to);
        for (int i = 0; i < 14; ++i) o.modalities[Box(i)] = r.modalities[static_cast<std::size_t>(i)] != 0;
        return o;
    }
    studies::StudyManager& manager_;
};

// The profile's filter settings, given their first form when the profile lacks them; null when
// there is no profile or it cannot take them.
_xmlDoc* FilterProfile(FrameServices& frame) {
    // The pointer returned is borrowed from this document; both callers use it at once and do not
    // keep it.
    ui::XmlDocument profile = frame.ProfileDocument();
    if (!profile || !ui::Root(profile)) return nullptr;
    if (ui::CKorviaToolBarManager* bars = frame.MainToolBarManager()) {
        // A failed upgrade is not reported. The section test below decides instead, so a profile
        // that already has its section is still used, even without toolbars.
        try {
            bars->UpgradeConfig_OPTIONSFILTERSETTINGS();
        } catch (const KorviaException&) {
        }
    }
    return ui::FirstChild(ui::Root(profile), "OPTIONSFILTERSETTINGS") ? profile.get() : nullptr;
}
}  // namespace

void WireStudyManager(FrameServices& frame) {
    studies::StudyManager* manager = frame.StudyManagerModel();
    studies::StudyManagerDialog* dialog = frame.StudyManagerWindow();
    if (!manager || !dialog) return;
    manager->loggedInUser = LoggedInUser(frame);
    if (studies::DialogPrompts* prompts = frame.StudyPrompts()) prompts->userName = manager->loggedInUser;
    dialog->protocolManagerAvailable = [] { return ProtocolDeskAvailable(); };
    dialog->openProtocolManager = [&frame] { frame.OnCommand(kProtocolManager); };
    // The host can live on the stack because exec returns only when the dialog has closed.
    dialog->openOptions = [manager, dialog] {
        FilterHost host(*manager);
        prefs::qt::FilterDialog options(host, dialog);
        options.exec();
    };
    // Comes after the callbacks are set, so that a refresh asking whether the protocol manager is
    // available finds an answer.
    dialog->RefreshButtons();
    ReloadStudyManagerFilters(frame);
}

void StudyManagerLoggedIn(FrameServices& frame, const std::string& user) {
    // The model and the prompts keep separate copies of the name and either may be absent, so each
    // is set on its own. The filters are not reloaded here.
    if (studies::StudyManager* manager = frame.StudyManagerModel()) manager->loggedInUser = user;
    // the share dialog writes who granted the access
    if (studies::DialogPrompts* prompts = frame.StudyPrompts()) prompts->userName = user;
}

void ReloadStudyManagerFilters(FrameServices& frame) {
    studies::StudyManager* manager = frame.StudyManagerModel();
    studies::StudyManagerDialog* dialog = frame.StudyManagerWindow();
    if (!manager || !dialog) return;
    // The user's Hanging Protocols and Priors choice; a profile without it keeps what is set.
    if (ui::XmlDocument profile = frame.ProfileDocument(); profile && ui::Root(profile)) {
        // The locals start from the current values and are copied back only after a successful
        // read, so a failed one leaves the manager unchanged.
        int priors = manager->numberOfPriors;
        bool enabled = manager->hangingProtocols;
        if (studies::ReadHangingProtocolSetting(profile.get(), priors, enabled)) {
            manager->hangingProtocols = enabled;
            manager->numberOfPriors = priors;
        }
    }
    if (_xmlDoc* profile = FilterProfile(frame)) manager->ReloadFilterSettings(profile);
    // Runs even when no profile could be read, so the dialog then shows the settings the manager
    // already had.
    dialog->ShowControls();
}

void SaveStudyManagerFilters(FrameServices& frame) {
    studies::StudyManager* manager = frame.StudyManagerModel();
    if (!manager) return;
    // Written apart from the filters: this choice is stored even when FilterProfile gives null.
    // Saving needs only the model, not the dialog.
    if (ui::XmlDocument profile = frame.ProfileDocument(); profile && ui::Root(profile))
        studies::WriteHangingProtocolSetting(profile.get(), manager->numberOfPriors, manager->hangingProtocols);
    if (_xmlDoc* profile = FilterProfile(frame)) manager->SaveFilterSettings(profile);
}

}  // namespace korvia::viewer::app
