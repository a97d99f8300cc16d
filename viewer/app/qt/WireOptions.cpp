/*
 * Builds the options dialog of the frame and the pages the viewer adds to it: one for each
 * data-source plug-in that offers one, the administrator page and the HIS/RIS page.
 * MakeFrameOptionsDialog registers makers for the named pages, then appends the plug-in pages
 * itself. The administrator and plug-in pages hold their edits until Apply, while the HIS/RIS page
 * writes its path to the registry as soon as a library is chosen or unloaded. When the dialog
 * closes, the sources whose pages report a change are refreshed and then the caller's profile
 * update runs.
 */
#include "WireOptions.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "FrameSession.h"
#include "LoginOptionsForm.h"
#include "FrameServices.h"
#include "WirePrinters.h"
#include "WireTemplates.h"
#include "WireView.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/login/LoginOptions.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/XMLFileMgr.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

namespace korvia::viewer::app {

// ---- data-source pages

DataSourcePageWidget::DataSourcePageWidget(std::string name, std::unique_ptr<DSXPropertyPage> page,
                                           DSXObjectFactory* factory)
    : name_(std::move(name)), page_(std::move(page)), factory_(factory) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A plug-in page may return no widget; this one then stays empty, but Apply and Changed still
    // reach the page object.
    if (QWidget* shown = page_->Create(this)) layout->addWidget(shown);
}

// The page's widget is a child of this one and goes with it; the page object after.
DataSourcePageWidget::~DataSourcePageWidget() = default;

bool DataSourcePageWidget::Apply() {
    page_->OnOK();
    return true;
}

// Read by the dialog's onClosed handler to decide whether the plug-in's source is refreshed.
bool DataSourcePageWidget::Changed() const { return page_->IsModified() != 0; }

// ---- the administrator page

bool& ProfileChoiceMade() {
    // One flag for the whole run. AdminPageWidget::Apply sets it and nothing here clears it; the
    // page's constructor reads it to tell a chosen "Default" profile from one that is merely in
    // use.
    static bool made = false;
    return made;
}

AdminPageWidget::AdminPageWidget(Hooks hooks, QWidget* parent) : OptionsPageWidget(parent) {
    table_ = std::make_unique<login::CLoginSourceSet>(App().StudyIndexDatabase);
    login::LoginOptionsForm::Parts parts;
    // The form gets a plain pointer; the page keeps the table.
    parts.table = table_.get();
    parts.hooks.reinitAudit = InitAuditLog;
    // Only this member is moved out of hooks; lastTypedUser is still needed further down.
    parts.hooks.reloadLoginTimeout = std::move(hooks.reloadLoginTimeout);
    parts.storageDir = sitebase::GetRegLocalMachineStr("Storage Dir", 1);

    // The form is taller than the sheet: it scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    form_ = new login::LoginOptionsForm(login::LoginOptionsForm::Kind::Page, std::move(parts), inner);
    column->addWidget(form_);

    auto* box = new QGroupBox("Profile", inner);
    auto* grid = new QGridLayout(box);
    profile_ = new QComboBox(box);
    accept_ = new QRadioButton("Accept site updates", box);
    allow_ = new QRadioButton("Allow user edits", box);
    acceptOverlay_ = new QCheckBox("Overlay", box);
    acceptOther_ = new QCheckBox("Other settings", box);
    allowOverlay_ = new QCheckBox("Overlay", box);
    allowOther_ = new QCheckBox("Other settings", box);
    grid->addWidget(profile_, 0, 0, 1, 3);
    grid->addWidget(accept_, 1, 0);
    grid->addWidget(acceptOverlay_, 1, 1);
    grid->addWidget(acceptOther_, 1, 2);
    grid->addWidget(allow_, 2, 0);
    grid->addWidget(allowOverlay_, 2, 1);
    grid->addWidget(allowOther_, 2, 2);
    column->addWidget(box);
    column->addStretch();
    scroll->setWidget(inner);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The profile in use: the name last typed at the login dialog, then the shared one.
    if (!hooks.lastTypedUser.empty() && hooks.lastTypedUser != "Default")
        profile_->addItem(QString::fromStdString(hooks.lastTypedUser));
    // Added last in every case, so its index is count() - 1. A typed name equal to "Default" was
    // left out above, which keeps the entry from appearing twice.
    profile_->addItem("Default");
    // With "reader1" and "Default" listed, index 1 is picked only if "Default" is the profile in
    // use and was applied during this run; otherwise index 0, the typed name. With "Default" alone
    // both branches give 0.
    profile_->setCurrentIndex(prefs::ProfileUserName() == "Default" && ProfileChoiceMade() ? profile_->count() - 1 : 0);
    const prefs::CProfileSettings& settings = prefs::TheProfileSettings();
    allowOverlay_->setChecked(settings.allowUserEditsOverlay != 0);
    allowOther_->setChecked(settings.allowUserEditsOtherSettings != 0);
    acceptOverlay_->setChecked(settings.acceptSiteUpdatesOverlay != 0);
    acceptOther_->setChecked(settings.acceptSiteUpdatesOtherSettings != 0);
    (settings.acceptSiteUpdates ? accept_ : allow_)->setChecked(true);
    // Called by hand because the signal is connected only afterwards, so the initial check above
    // triggers nothing.
    EnableProfileBoxes();
    // One connection is enough: the two radio buttons share a parent and exclude each other, so
    // accept_ toggles whichever of them is clicked.
    connect(accept_, &QRadioButton::toggled, this, [this] { EnableProfileBoxes(); });
}

AdminPageWidget::~AdminPageWidget() = default;

// Enables the pair of boxes that belongs to the chosen radio button. The other pair is greyed but
// keeps its ticks, and Apply stores those as well.
void AdminPageWidget::EnableProfileBoxes() {
    const bool site = accept_->isChecked();
    acceptOverlay_->setEnabled(site);
    acceptOther_->setEnabled(site);
    allowOverlay_->setEnabled(!site);
    allowOther_->setEnabled(!site);
}

// Copies the controls into the shared profile settings, then saves the login form. The profile
// name is set first, and the overlay value written at the end is derived from the settings just
// stored.
bool AdminPageWidget::Apply() {
    prefs::SetProfileUserName(profile_->currentText().toStdString());
    prefs::CProfileSettings& settings = prefs::TheProfileSettings();
    settings.acceptSiteUpdates = accept_->isChecked();
    settings.allowUserEditsOverlay = allowOverlay_->isChecked();
    settings.allowUserEditsOtherSettings = allowOther_->isChecked();
    settings.acceptSiteUpdatesOverlay = acceptOverlay_->isChecked();
    settings.acceptSiteUpdatesOtherSettings = acceptOther_->isChecked();
    ProfileChoiceMade() = true;
    form_->Save();
    // The overlay stays fixed unless the user may edit it.
    login::WriteAdminDword("Overlay Fixed", settings.allowUserEditsOverlay ? 0 : 1);
    return true;
}

// ---- the HIS/RIS interface page

namespace {
constexpr unsigned kTextHisRisNotConnected = 59497, kTextHisRisUnload = 59498, kTextHisRisUnloaded = 59499;
constexpr int kHisRisPathControl = 1430, kHisRisBrowse = 1429, kHisRisSettings = 1382, kHisRisUnloadButton = 1495;

// The viewer's own text for the id, or the English fallback when that text comes back empty.
QString HisRisText(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

// True only if the key could be opened or created and the value was written; SetString's result
// counts as success when it is false, hence the negation. Both callers change the page only after
// this returns true.
bool WriteHisRisPath(const std::string& path) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, view::window::kStudyInterfaceKey);
    return key && !key->SetString("Path", path);
}
}  // namespace

CHISRISPage::CHISRISPage(QWidget* parent) : OptionsPageWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("HIS/RIS interface library:", this));
    auto* row = new QHBoxLayout;
    path_ = new QLineEdit(this);
    // The path cannot be typed: it changes only through Load, Browse and Unload, so the field
    // follows what was read from or written to the registry.
    path_->setReadOnly(true);
    path_->setProperty("controlId", kHisRisPathControl);
    auto* browse = new QPushButton("&Browse...", this);
    browse->setProperty("controlId", kHisRisBrowse);
    row->addWidget(path_, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    auto* settings = new QPushButton("&Settings...", this);
    settings->setProperty("controlId", kHisRisSettings);
    auto* unload = new QPushButton("&Unload", this);
    unload->setProperty("controlId", kHisRisUnloadButton);
    buttons->addWidget(settings);
    buttons->addWidget(unload);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    QObject::connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    QObject::connect(settings, &QPushButton::clicked, this, [this] { OnSettings(); });
    QObject::connect(unload, &QPushButton::clicked, this, [this] { OnUnload(); });
}

// A missing key or value is not an error: the field is left blank and the page still loads.
bool CHISRISPage::Load() {
    std::string path;
    if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, view::window::kStudyInterfaceKey))
        path = key->GetString("Path").value_or("");
    path_->setText(QString::fromStdString(path));
    return true;
}

// Stores the chosen library at once, without waiting for the sheet's Apply, so cancelling the
// sheet afterwards does not bring the old path back.
void CHISRISPage::OnBrowse() {
    QFileDialog dialog(this, "HIS/RIS Interface Library", path_->text());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Interface libraries (*.so)", "All files (*)"});
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string chosen = dialog.selectedFiles().front().toStdString();
    // If the write fails, the field keeps showing the previous path.
    if (!WriteHisRisPath(chosen)) return;
    path_->setText(QString::fromStdString(chosen));
}

void CHISRISPage::OnSettings() {
    // The library gets this page's native window handle. Only a result of -1 counts as not
    // connected; other results pass silently.
    if (view::window::SiteStudyInterface().SetProperties(static_cast<std::uintptr_t>(winId())) == -1)
        QMessageBox::warning(this, "Korvia",
                             HisRisText(kTextHisRisNotConnected, "The HIS/RIS interface library cannot be connected."));
}

void CHISRISPage::OnUnload() {
    if (QMessageBox::question(this, "Korvia", HisRisText(kTextHisRisUnload, "Unload the HIS/RIS interface library?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The registry comes before the field: if the write fails, the path stays visible and the
    // closing message is not shown.
    if (!WriteHisRisPath("")) return;
    path_->clear();
    // the library already loaded stays connected until the viewer ends
    QMessageBox::information(this, "Korvia",
                             HisRisText(kTextHisRisUnloaded, "The HIS/RIS interface library is unloaded at the next start."));
}

// ---- the sheet

std::unique_ptr<prefs::qt::OptionsDialog> MakeFrameOptionsDialog(FrameServices& frame, const std::string& modality,
                                                                 std::function<void()> updateProfileSettings) {
    prefs::qt::OptionsSheetParts parts;
    parts.administrator = prefs::CanWriteAdminKey();
    parts.veterinary = IsVeterinaryEdition();
    // Pages are made through callbacks registered under their names. Those that capture the frame
    // hold it by reference, so the frame must outlive the dialog.
    parts.makers["Templates"] = [&frame] { return MakeTemplatePage(frame); };
    parts.makers["Printers"] = [] { return MakePrintersPage(); };
    parts.makers["HIS/RIS"] = []() -> prefs::qt::OptionsPageWidget* { return new CHISRISPage; };
    parts.makers["Administrator"] = [&frame]() -> prefs::qt::OptionsPageWidget* {
        AdminPageWidget::Hooks hooks;
        CFrameSessionHost* session = frame.SessionHost();
        // Without a session the name stays empty, and the administrator page then offers only
        // "Default".
        if (session) hooks.lastTypedUser = session->Manager().LastTypedUserName();
        hooks.reloadLoginTimeout = [&frame] {
            // The session is looked up when the hook runs rather than captured, so a session that
            // ended or changed in the meantime is handled.
            if (CFrameSessionHost* s = frame.SessionHost()) s->Session().ReloadLoginTimeout();
        };
        return new AdminPageWidget(std::move(hooks));
    };
    std::unique_ptr<prefs::qt::OptionsDialog> dialog = prefs::qt::MakeOptionsDialog(&frame.DialogParent(), modality, parts);

    // One page for each data-source plug-in that offers one, in the plug-ins' order.
    std::vector<DataSourcePageWidget*> sources;
    // A plug-in is passed over at the first thing it lacks: a factory, a configuration manager or
    // a property page. The others keep their order.
    if (DSXPluginManager* plugins = GetDSXPluginManager())
        for (int i = 0; i < plugins->GetCount(); ++i) {
            DSXObjectFactory* factory = plugins->GetFactory(i);
            if (!factory) continue;
            // The configuration manager lives for one turn of the loop. Its name is read before it
            // goes, while the property page moves into the widget and outlives it.
            std::unique_ptr<DSXConfigManager> config(factory->CreateDSXConfigManager());
            if (!config) continue;
            std::unique_ptr<DSXPropertyPage> page(config->CreatePropertyPage());
            if (!page) continue;
            auto* shown = new DataSourcePageWidget(config->GetName(), std::move(page), factory);
            dialog->AddPage(shown);
            // Plain pointers that onClosed uses later, so the pages must still exist when that
            // handler runs.
            sources.push_back(shown);
        }

    // Worked out at each call, so a change of the review mode or of the rights shows without
    // rebuilding the dialog.
    dialog->helpDisabled = [] { return ComputeLimitedReviewFlags(ReadLimitedReviewMode(), prefs::CanWriteAdminKey()).helpDisabled; };
    // The handler keeps its own copy of the page list and takes over the update callback, since
    // both locals are gone by the time the dialog closes.
    dialog->onClosed = [&frame, sources, update = std::move(updateProfileSettings)] {
        if (studies::StudyManager* manager = frame.StudyManagerModel())
            for (DataSourcePageWidget* page : sources)
                if (page->Changed()) manager->RefreshSource(page->Factory(), true);
        // Runs after the refreshes, and also when no page changed or there is no study manager; an
        // empty callback is skipped.
        if (update) update();
    };
    return dialog;
}

}  // namespace korvia::viewer::app
