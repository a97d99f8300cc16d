/*
 * Builds pages of the options dialog and carries values between their controls and the models or
 * settings behind them. The per-modality page holds a second row of tabs, where the model's pages,
 * the views and the tabs share one index. The services page takes its controls into its model,
 * lets the model react and shows the model again. The general page fills its controls once and
 * writes only after its model finds no problem, while the DICOM page reads and writes its settings
 * directly. Load has to come before Apply, which the dialog sees to by skipping pages that were
 * not opened.
 */
#include "korvia/viewer/prefs/qt/Pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/prefs/ProfileSettings.h"

namespace korvia::viewer::prefs::qt {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The on/off pictures, drawn by the style so they match the desktop's own controls.
QIcon Picture(int image) {
    // Each picture is drawn once per image number and reused, as Refresh asks for one per item
    // each time. The map has no lock, so this belongs on the GUI thread, like QPixmap itself.
    static std::map<int, QIcon> cache;
    if (auto it = cache.find(image); it != cache.end()) return it->second;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    // A group gets an empty 16 x 16 icon, so its text starts as far in as that of an item with a
    // picture.
    if (image != kGroupImage) {
        QPainter painter(&pixmap);
        QStyleOptionButton option;
        option.rect = QRect(1, 1, 14, 14);
        option.state = QStyle::State_Enabled | (image == kCheckOn || image == kRadioOn ? QStyle::State_On : QStyle::State_Off);
        QStyle::PrimitiveElement element =
            image == kRadioOn || image == kRadioOff ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox;
        QApplication::style()->drawPrimitive(element, &option, &painter);
    }
    return cache[image] = QIcon(pixmap);
}

// A tree whose space bar goes to the options model; other keys change no value.
class OptionsTreeWidget : public QTreeWidget {
public:
    std::function<void(QTreeWidgetItem*)> onSpace;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Space is used up here even with no current item, so the base class does not act on it as
        // well.
        if (event->key() == Qt::Key_Space) {
            if (onSpace && currentItem()) onSpace(currentItem());
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};

// A nested page this build does not have: its tab is disabled and it stores nothing.
class UnbuiltUserPage : public CUserPage {
public:
    using CUserPage::CUserPage;
};
class UnbuiltPageView : public UserPageView {
public:
    using UserPageView::UserPageView;
    void Refresh() override {}
};

// The result can be empty, so callers test it before use.
std::optional<platform::RegistryKey> SettingsKey() {
    return platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
}

}  // namespace

// ---- the advanced page

AdvancedPageWidget::AdvancedPageWidget(CAdvancedPage& page, QWidget* parent) : UserPageView(parent), page_(page) {
    // Kept under its own type as well, since onSpace is not part of QTreeWidget, the type of
    // tree_.
    auto* tree = new OptionsTreeWidget;
    tree_ = tree;
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    // The user cannot fold a branch, so expandAll below keeps the whole tree open.
    tree_->setItemsExpandable(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    // Options that the page already has are kept; building them is only for an empty list.
    if (page_.Options().Items().empty()) page_.BuildOptions();
    OptionsTree& model = page_.Tree();
    model.FillTree();
    const auto& options = page_.Options().Items();
    // A parent must come before its children in the list, as at throws std::out_of_range when the
    // parent has no item yet. With Parent(3) == 1, item 3 hangs under item 1; a negative parent
    // makes a top-level item.
    for (int i = 0; i < static_cast<int>(options.size()); ++i) {
        int parent = model.Parent(i);
        QTreeWidgetItem* item = parent < 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(items_.at(parent));
        items_[i] = item;
    }
    tree_->expandAll();
    // Comes after expandAll, so the rows above the item are already unfolded when the position is
    // worked out. A negative top item means no scrolling.
    if (model.TopItem() >= 0) tree_->scrollToItem(items_.at(model.TopItem()), QAbstractItemView::PositionAtTop);
    // The model decides what a click changes. The whole tree is shown again, not just the clicked
    // item, in case other options changed with it.
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        page_.Tree().OnClick(IndexOf(item));
        Refresh();
    });
    tree->onSpace = [this](QTreeWidgetItem* item) {
        page_.Tree().OnChar(IndexOf(item), ' ');
        Refresh();
    };
    Refresh();
}

// A linear search, enough for one item per click or key press; -1 when the item is not in the map.
int AdvancedPageWidget::IndexOf(QTreeWidgetItem* item) const {
    for (const auto& [index, shown] : items_)
        if (shown == item) return index;
    return -1;
}

// Greying is only a text colour: the items stay enabled for Qt, so a click on a greyed option
// still reaches the model.
void AdvancedPageWidget::Refresh() {
    const OptionsTree& model = page_.Tree();
    QColor grey = palette().color(QPalette::Disabled, QPalette::Text), normal = palette().color(QPalette::Active, QPalette::Text);
    for (const auto& [index, item] : items_) {
        item->setText(0, Q(model.DisplayText(index)));
        item->setIcon(0, Picture(model.Image(index)));
        item->setForeground(0, model.Greyed(index) ? grey : normal);
    }
}

// ---- the per-modality page

std::vector<std::string> NestedPageNames(bool userEditsOverlay) {
    std::vector<std::string> names = {"Window/Level Presets", "Layout", "Advanced"};
    if (userEditsOverlay) names.push_back("Overlay Text");
    return names;
}

UserPrefsPageWidget::UserPrefsPageWidget(const std::string& initialModality, QWidget* parent)
    : OptionsPageWidget(parent), model_(initialModality), box_(new QComboBox), nested_(new QTabWidget) {
    for (const std::string& code : CUserPrefsPage::Modalities()) box_->addItem(Q(code));
    // Set before the connection below, so the starting modality does not count as a change by the
    // user.
    box_->setCurrentIndex(model_.SelectedIndex());
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Modality:"));
    row->addWidget(box_);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(nested_);
    // With overlay editing allowed this makes four tabs, of which only Advanced, at index 2, is
    // enabled; it becomes the current one, and the others wait for AddNestedPage to replace them.
    for (const std::string& name : NestedPageNames(TheProfileSettings().allowUserEditsOverlay != 0)) {
        if (name == "Advanced") {
            auto advanced = std::make_unique<CAdvancedPage>(&model_);
            // Taken before ownership passes to the model. Moving a unique_ptr does not move the
            // page, so the view's reference stays valid.
            CAdvancedPage* page = advanced.get();
            advanced_ = new AdvancedPageWidget(*page);
            AddNestedPage(std::move(advanced), advanced_);
        } else {
            AddNestedPage(std::make_unique<UnbuiltUserPage>(name, &model_), new UnbuiltPageView, false);
        }
    }
    connect(box_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only the view on screen is refreshed; another one catches up when its tab is chosen.
        model_.OnSelChangeModality(index);
        RefreshActive();
    });
    connect(nested_, &QTabWidget::currentChanged, this, [this](int index) {
        // Active still gives the tab being left, because SetActive is called only further down.
        // When SaveSettings refuses, the tab goes back with signals blocked, and the model's
        // active page has not changed.
        int previous = model_.Active();
        if (previous >= 0 && previous != index && previous < static_cast<int>(model_.Pages().size()) &&
            !model_.Pages()[static_cast<std::size_t>(previous)]->SaveSettings()) {
            QSignalBlocker block(nested_);
            nested_->setCurrentIndex(previous);
            return;
        }
        model_.SetActive(index);
        if (index >= 0) model_.Pages()[static_cast<std::size_t>(index)]->Load();
        RefreshActive();
    });
}

// Keeps the model's pages, views_ and the tabs in step: what goes to index i in one goes to i in
// the others. The tab signal is blocked throughout, so the tab-change handler does not run and
// SetActive has to be called on both ways out.
void UserPrefsPageWidget::AddNestedPage(std::unique_ptr<CUserPage> page, UserPageView* view, bool enabled) {
    // Read now, because page is moved from below.
    QString name = Q(page->Name());
    QSignalBlocker block(nested_);
    // enabled is part of the loop condition, so a disabled page replaces nothing and goes to the
    // end.
    for (int i = 0; enabled && i < nested_->count(); ++i)
        if (!nested_->isTabEnabled(i) && nested_->tabText(i) == name) {
            model_.ReplacePage(i, std::move(page));
            QWidget* old = nested_->widget(i);
            nested_->removeTab(i);
            // removeTab leaves the widget alive, so the old view is deleted here.
            delete old;
            views_[static_cast<std::size_t>(i)] = view;
            nested_->insertTab(i, view, name);
            // A page placed left of the current tab becomes current. With Advanced current at 2
            // and a built Layout for index 1, removing the old tab moves the current index to 1
            // and inserting moves it back to 2; as 1 < 2, Layout is chosen.
            if (!nested_->isTabEnabled(nested_->currentIndex()) || i < nested_->currentIndex()) nested_->setCurrentIndex(i);
            model_.SetActive(nested_->currentIndex());
            return;
        }
    model_.AddPage(std::move(page));
    views_.push_back(view);
    const int tab = nested_->addTab(view, name);
    nested_->setTabEnabled(tab, enabled);
    // a disabled first tab stays current until a built one comes
    if (enabled && !nested_->isTabEnabled(nested_->currentIndex())) nested_->setCurrentIndex(tab);
    model_.SetActive(nested_->currentIndex());
}

void UserPrefsPageWidget::RefreshActive() {
    int active = model_.Active();
    // Covers an active index without a view, such as -1 from a tab widget with no current tab.
    if (active >= 0 && active < static_cast<int>(views_.size())) views_[static_cast<std::size_t>(active)]->Refresh();
}

bool UserPrefsPageWidget::Load() {
    // The view is refreshed even when Load returns false, so it shows what the model holds now.
    bool shown = model_.Load();
    RefreshActive();
    return shown;
}

// ---- the visualization services page

ServicesPageWidget::ServicesPageWidget(QWidget* parent)
    : OptionsPageWidget(parent), webHost_(new QLineEdit), remotingHost_(new QLineEdit), channel_(new QLineEdit), result_(new QLabel) {
    auto* layout = new QVBoxLayout(this);
    auto* hosts = new QFormLayout;
    hosts->addRow("Web server:", webHost_);
    hosts->addRow("Remoting host:", remotingHost_);
    hosts->addRow("Channel:", channel_);
    layout->addLayout(hosts);
    const char* names[3] = {"Hanging protocols", "Key images", "Profiles"};
    for (int kind = 0; kind < 3; ++kind) {
        auto* box = new QGroupBox(names[kind]);
        auto* row = new QHBoxLayout(box);
        address_[kind] = new QLineEdit;
        use_[kind] = new QCheckBox("Use");
        tcp_[kind] = new QCheckBox("tcp");
        auto* test = test_[kind] = new QPushButton("Test");
        row->addWidget(address_[kind], 1);
        row->addWidget(use_[kind]);
        row->addWidget(tcp_[kind]);
        row->addWidget(test);
        layout->addWidget(box);
        // textEdited comes from typing, not from setText, so Show can rewrite the field without
        // coming back here. Take goes first in each handler, or Show would put older model values
        // over what was typed in the other fields.
        connect(address_[kind], &QLineEdit::textEdited, this, [this, kind] {
            Take();
            model_.OnAddressChanged(kind);
            Show();
        });
        // For a box that was off: the click turns it on, Take copies true, the negation makes it
        // false again, and OnUseClicked starts from the state before the click. The tcp box is
        // handled the same way.
        connect(use_[kind], &QCheckBox::clicked, this, [this, kind] {
            Take();
            model_.Of(kind).use = !model_.Of(kind).use;  // the click toggled the box; the model toggles it itself
            model_.OnUseClicked(kind);
            Show();
        });
        connect(tcp_[kind], &QCheckBox::clicked, this, [this, kind] {
            Take();
            model_.Of(kind).tcp = !model_.Of(kind).tcp;  // the click toggled the box; the model toggles it itself
            model_.OnTcpClicked(kind);
            Show();
        });
        // The test runs on the values now in the controls, whether saved or not, and Show then
        // displays resultText.
        connect(test, &QPushButton::clicked, this, [this, kind] {
            Take();
            model_.OnTest(kind);
            Show();
        });
    }
    layout->addWidget(result_);
    layout->addStretch();
    connect(webHost_, &QLineEdit::textEdited, this, [this] {
        Take();
        model_.OnWebHostChanged();
        Show();
    });
    connect(remotingHost_, &QLineEdit::textEdited, this, [this] {
        Take();
        model_.OnRemotingHostChanged();
        Show();
    });
    // editingFinished comes on Enter or loss of focus, so typing in the channel field does not
    // call the model at each key. showing_ drops a signal that arrives while Show is at work, when
    // the controls hold a mix of old and new values.
    connect(channel_, &QLineEdit::editingFinished, this, [this] {
        if (showing_) return;
        Take();
        model_.OnChannelChanged();
        Show();
    });
    Show();
}

void ServicesPageWidget::Take() {
    model_.webHost = webHost_->text().toStdString();
    model_.remotingHost = remotingHost_->text().toStdString();
    model_.channel = channel_->text().toStdString();
    for (int kind = 0; kind < 3; ++kind) {
        model_.Of(kind).address = address_[kind]->text().toStdString();
        model_.Of(kind).use = use_[kind]->isChecked();
        model_.Of(kind).tcp = tcp_[kind]->isChecked();
    }
}

void ServicesPageWidget::Show() {
    showing_ = true;
    webHost_->setText(Q(model_.webHost));
    remotingHost_->setText(Q(model_.remotingHost));
    channel_->setText(Q(model_.channel));
    for (int kind = 0; kind < 3; ++kind) {
        const auto& s = model_.Of(kind);
        address_[kind]->setText(Q(s.address));
        address_[kind]->setEnabled(s.editEnabled);
        use_[kind]->setChecked(s.use);
        tcp_[kind]->setChecked(s.tcp);
    }
    result_->setText(Q(model_.resultText));
    showing_ = false;
}

bool ServicesPageWidget::Load() {
    // The dialog calls Load each time the tab is chosen. Only the first call reads the stored
    // values; later ones show the model again, so changes are kept.
    if (!loaded_) model_.Load();
    loaded_ = true;
    Show();
    return true;
}

bool ServicesPageWidget::Apply() {
    // Nothing is checked, so this page does not refuse. Called before Load, it would save the
    // model's starting values over the stored ones.
    Take();
    model_.Save();
    return true;
}

// ---- the general page

GeneralPageWidget::GeneralPageWidget(QWidget* parent)
    : OptionsPageWidget(parent),
      single_(new QRadioButton("Single monitor")),
      dual_(new QRadioButton("Dual monitors")),
      mb_(new QRadioButton("MB")),
      percent_(new QRadioButton("%")),
      refresh_(new QCheckBox("Refresh the local study list when a new study arrives")),
      onTop_(new QCheckBox("Always show the locked window on top")),
      topLevel_(new QCheckBox("Create a top-level folder for other files")),
      warn_(new QCheckBox("Warn when the free space falls below")),
      cdFolder_(new QLineEdit),
      cdCapacity_(new QLineEdit),
      dvdCapacity_(new QLineEdit),
      topName_(new QLineEdit),
      preloading_(new QLineEdit),
      speed_(new QComboBox),
      threshold_(new QSpinBox) {
    auto* form = new QFormLayout(this);
    auto* monitors = new QHBoxLayout;
    monitors->addWidget(single_);
    monitors->addWidget(dual_);
    form->addRow(monitors);
    form->addRow(refresh_);
    form->addRow(onTop_);
    form->addRow("Disc image folder:", cdFolder_);
    form->addRow("CD capacity (MB):", cdCapacity_);
    form->addRow("DVD capacity (MB):", dvdCapacity_);
    for (const std::string& s : RecordingSpeeds()) speed_->addItem(Q(s));
    form->addRow("Recording speed:", speed_);
    form->addRow(topLevel_);
    topName_->setMaxLength(60);
    form->addRow("Folder name:", topName_);
    auto* threshold = new QHBoxLayout;
    threshold->addWidget(warn_);
    threshold->addWidget(threshold_);
    threshold->addWidget(mb_);
    threshold->addWidget(percent_);
    form->addRow(threshold);
    form->addRow("Preloaded images around the visible ones:", preloading_);
    append_ = new QCheckBox("Append to the latest key-image series");
    saveKeys_ = new QCheckBox("Save key images when the study is closed");
    shortMenu_ = new QCheckBox("Short menu on a right click in the thumbnail panel");
    form->addRow(append_);
    form->addRow(saveKeys_);
    auto* thumbs = new QGridLayout;
    const char* modeNames[3] = {"Rows x columns", "Maximum rows", "Maximum columns"};
    for (int i = 0; i < 3; ++i) {
        modes_[i] = new QRadioButton(modeNames[i]);
        connect(modes_[i], &QRadioButton::clicked, this, [this] { ShowThumbnailMode(); });
    }
    for (int i = 0; i < 4; ++i) {
        combos_[i] = new QComboBox;
        // The entries are the texts 1 to 10; Load finds the stored value by its text.
        for (int n = 1; n <= 10; ++n) combos_[i]->addItem(QString::number(n));
    }
    thumbs->addWidget(modes_[0], 0, 0);
    thumbs->addWidget(combos_[0], 0, 1);
    thumbs->addWidget(combos_[1], 0, 2);
    thumbs->addWidget(modes_[1], 1, 0);
    thumbs->addWidget(combos_[2], 1, 1);
    thumbs->addWidget(modes_[2], 2, 0);
    thumbs->addWidget(combos_[3], 2, 1);
    form->addRow(thumbs);
    form->addRow(shortMenu_);
    // toggled, unlike clicked, also follows setChecked, so the name field keeps up when Load
    // changes the box.
    connect(topLevel_, &QCheckBox::toggled, topName_, &QWidget::setEnabled);
    auto warnToggled = [this](bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{threshold_, mb_, percent_}) w->setEnabled(on);
    };
    connect(warn_, &QCheckBox::toggled, this, warnToggled);
    auto unit = [this](int newUnit) {
        // The box is read first, so a value just typed is the one converted. The range must change
        // before the value, because a spin box cuts a value to its current range: with an old
        // upper end of 100, 5000 would become 100.
        model_.threshold = threshold_->value();
        model_.ConvertThreshold(newUnit);
        auto [low, high] = model_.ThresholdRange();
        threshold_->setRange(static_cast<int>(low), static_cast<int>(std::min<long long>(high, 1 << 30)));
        threshold_->setValue(static_cast<int>(model_.threshold));
    };
    connect(mb_, &QRadioButton::clicked, this, [unit] { unit(kUnitMB); });
    connect(percent_, &QRadioButton::clicked, this, [unit] { unit(kUnitPercent); });
}

bool GeneralPageWidget::Load() {
    // Filled only once, so coming back to the tab keeps what the user entered.
    if (model_.initialised) return true;
    settings_ = GeneralSettings::Read();
    (settings_.dualMonitors ? dual_ : single_)->setChecked(true);
    refresh_->setChecked(settings_.refreshLocalList);
    onTop_->setChecked(settings_.lockedWindowOnTop);
    cdFolder_->setText(Q(settings_.cdFolder));
    cdCapacity_->setText(QString::number(settings_.cdCapacity));
    dvdCapacity_->setText(QString::number(settings_.dvdCapacity));
    speed_->setCurrentText(Q(settings_.recordingSpeed));
    topLevel_->setChecked(settings_.createTopLevelFolder);
    topName_->setText(Q(settings_.topLevelFolder));
    // Set directly as well, because toggled is not emitted when the box already has the value: a
    // new, unchecked box set to false would leave the name field enabled. The same holds for the
    // threshold controls below.
    topName_->setEnabled(settings_.createTopLevelFolder);
    warn_->setChecked(settings_.warnHighWatermark);
    for (QWidget* w : std::initializer_list<QWidget*>{threshold_, mb_, percent_}) w->setEnabled(settings_.warnHighWatermark);
    model_.diskSizeMB = DiskSizeMB(sitebase::GetRegLocalMachineStr("Storage Dir", 1));
    // A disk size of 0 or 3 gives the range 5 to 5, as the upper end does not fall below the
    // lower; a size above 1 << 30 stops at 1073741824, which fits an int.
    threshold_->setRange(5, static_cast<int>(std::clamp<long long>(model_.diskSizeMB, 5, 1 << 30)));
    threshold_->setValue(settings_.thresholdMB);
    mb_->setChecked(true);
    preloading_->setText(QString::number(settings_.preloadingDelta));
    model_.hasFolderStructuresValue = settings_.hasFolderStructuresDir;
    model_.folderStructuresDir = settings_.folderStructuresDir;
    // This page reads the user's own profile, and Apply writes to it, not to the editing copy made
    // by the dialog.
    const ui::XmlDocument& profile = TheUserProfile().Document();
    // Each group of settings has its own try, so a failure is reported and the rest of the page is
    // still filled.
    try {
        KeyImageSettings keys = GetKeyImageSettingsFromProfile(profile);
        append_->setChecked(keys.append);
        saveKeys_->setChecked(keys.saveOnClose);
    } catch (const KorviaException& e) {
        notice_.ShowException(e, "CPreferencesPage::OnInitDialog ==> GetKeyImageSettingsFromProfile");
    }
    // Keeps its starting values when the read below throws, so the controls can be set either way.
    ThumbnailSettings t;
    try {
        t = GetThumbnailPanelSettingsFromProfile(profile);
    } catch (const KorviaException& e) {
        notice_.ShowException(e, "CPreferencesPage::OnInitDialog ==> GetThumbnailPanelSettingsFromProfile");
    }
    shortMenu_->setChecked(t.shortMenu);
    // rowsXCols is tested first and wins over maxRows; with neither set, button 2 is taken.
    modes_[t.rowsXCols ? 0 : t.maxRows ? 1 : 2]->setChecked(true);
    const std::string* texts[4] = {&t.rows, &t.cols, &t.maxRowsText, &t.maxColsText};
    for (int i = 0; i < 4; ++i) combos_[i]->setCurrentIndex(combos_[i]->findText(Q(*texts[i])));  // none when no entry matches
    ShowThumbnailMode();
    model_.initialised = true;
    return true;
}

void GeneralPageWidget::ShowThumbnailMode() {
    combos_[0]->setEnabled(modes_[0]->isChecked());
    combos_[1]->setEnabled(modes_[0]->isChecked());
    combos_[2]->setEnabled(modes_[1]->isChecked());
    combos_[3]->setEnabled(modes_[2]->isChecked());
}

// Copies only what the model keeps; Apply reads the other controls itself.
void GeneralPageWidget::Take() {
    model_.cdFolder = cdFolder_->text().toStdString();
    model_.cdCapacity = cdCapacity_->text().toStdString();
    model_.dvdCapacity = dvdCapacity_->text().toStdString();
    model_.createTopLevelFolder = topLevel_->isChecked();
    model_.topLevelFolder = topName_->text().toStdString();
    model_.threshold = threshold_->value();
}

bool GeneralPageWidget::Apply() {
    if (!model_.initialised) return true;
    Take();
    // Checked before the first write, so a refusal leaves the settings and the profile as they
    // were. The false makes the dialog stay on this page.
    if (std::optional<PreferencesModel::Problem> problem = model_.Validate()) {
        notice_.ShowMessage(problem->message, PrefsText(5092), Icon::Warning);
        return false;
    }
    // Shows the name as the model holds it after Validate, which is the one stored below.
    topName_->setText(Q(model_.topLevelFolder));
    settings_.dualMonitors = dual_->isChecked();
    settings_.refreshLocalList = refresh_->isChecked();
    settings_.lockedWindowOnTop = onTop_->isChecked();
    settings_.cdFolder = model_.cdFolder;
    // atoi gives 0 for text without a leading number and reports no error, so the capacities are
    // converted only after Validate has passed.
    settings_.cdCapacity = std::atoi(model_.cdCapacity.c_str());
    settings_.dvdCapacity = std::atoi(model_.dvdCapacity.c_str());
    // With no speed chosen, the one that was loaded is kept.
    if (speed_->currentIndex() >= 0) settings_.recordingSpeed = speed_->currentText().toStdString();
    settings_.createTopLevelFolder = model_.createTopLevelFolder;
    settings_.topLevelFolder = model_.topLevelFolder;
    settings_.warnHighWatermark = warn_->isChecked();
    // The threshold is stored in MB whatever unit is on screen. A copy is converted, so model_
    // still matches the controls if the dialog stays open.
    PreferencesModel inMB = model_;
    inMB.ConvertThreshold(kUnitMB);
    settings_.thresholdMB = static_cast<int>(inMB.threshold);
    // Empty or non-numeric text gives 0.
    settings_.preloadingDelta = preloading_->text().toInt();
    settings_.Write();
    const ui::XmlDocument& profile = TheUserProfile().Document();
    // The settings are already written by now. An exception from the profile is shown, but it
    // neither undoes them nor makes the page refuse.
    try {
        SaveKeyImageSettingToProfile(profile, {append_->isChecked(), saveKeys_->isChecked()});
    } catch (const KorviaException& e) {
        notice_.ShowException(e, "CPreferencesPage::OnOK ==> SaveKeyImageSettingToProfile");
    }
    ThumbnailSettings t;
    t.shortMenu = shortMenu_->isChecked();
    t.rowsXCols = modes_[0]->isChecked();
    t.maxRows = modes_[1]->isChecked();
    t.maxCols = modes_[2]->isChecked();
    std::string* texts[4] = {&t.rows, &t.cols, &t.maxRowsText, &t.maxColsText};
    // A box with no entry chosen leaves the text that ThumbnailSettings starts with.
    for (int i = 0; i < 4; ++i)
        if (combos_[i]->currentIndex() >= 0) *texts[i] = combos_[i]->currentText().toStdString();
    try {
        SaveThumbnailPanelSettingToProfile(profile, t);
    } catch (const KorviaException& e) {
        notice_.ShowException(e, "CPreferencesPage::OnOK ==> SaveThumbnailPanelSettingToProfile");
    }
    return true;
}

// ---- the DICOM page

DicomPageWidget::DicomPageWidget(QWidget* parent)
    : OptionsPageWidget(parent),
      wildcard_(new QCheckBox("Append a wildcard to the patient ID")),
      slow_(new QCheckBox("Use the slow image counting method")) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wildcard_);
    layout->addWidget(slow_);
    layout->addStretch();
}

bool DicomPageWidget::Load() {
    std::optional<platform::RegistryKey> key = SettingsKey();
    // A missing key or value counts as on: no value checks the box, 0 clears it, 1 checks it.
    std::optional<std::uint32_t> wildcards = key ? key->GetDword("DICOM Wildcards") : std::nullopt;
    wildcard_->setChecked(!wildcards || *wildcards != 0);
    slow_->setChecked(ReadSlowImageCounting());
    return true;
}

bool DicomPageWidget::Apply() {
    // Without a key the wildcard choice is not written; the counting method has its own function
    // and is passed on either way.
    if (auto key = SettingsKey()) key->SetDword("DICOM Wildcards", wildcard_->isChecked() ? 1 : 0);
    WriteSlowImageCounting(slow_->isChecked());
    return true;
}

}  // namespace korvia::viewer::prefs::qt
