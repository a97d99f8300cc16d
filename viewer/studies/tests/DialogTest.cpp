// The study manager's windows off screen: the dialog over a fake source, the unreachable question
// and the disk warning.
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "StudyFakes.h"
#include "StudyManagerDialogs.h"
#include "StudyManagerService.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::studies {
namespace {

using test::FakePrompts;
using test::FakeSource;
using test::FakeWindows;
using test::Study;

// Qt needs its application object before the first widget is made, so tests without the fixture
// call this first.
QApplication& App() { return korvia::test::QtApp(true); }

class Dialog : public ::testing::Test {
protected:
    // Fills the fake source before the manager and the dialog are built on it. The manager gets a
    // fixed today, 10 May 2024, and fixed disk figures, so no test depends on the machine or the
    // day it runs on.
    void SetUp() override {
        App();
        source.state.studiesByDevice[0] = {Study("1.1", "P1"), Study("1.2", "P2", "MR")};
        source.state.commands[0].commandId = 2;
        source.state.commands[0].caption = "Retrieve";
        source.state.commands[0].switches = {0, 1, 1, 1};
        // An ID of -1 marks a slot without a command; its button is expected to stay hidden.
        source.state.commands[1].commandId = -1;
        other.state.name = "Other";
        manager = std::make_unique<StudyManager>(
            prompts, windows, StudyManagerSettings{}, [] { return 0u; }, [] { return CivilDate{2024, 5, 10, true}; },
            [](const std::string&) { return std::optional<VolumeSpace>(VolumeSpace{100, 50}); });
        manager->AddTab(&source);
        manager->AddTab(&other);
        dialog = std::make_unique<StudyManagerDialog>(*manager);
    }
    // Members are destroyed in reverse order: the dialog goes first, then the manager it works on,
    // and the sources, windows and prompts last. Keep the two pointers at the end.
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    FakeSource source, other;
    std::unique_ptr<StudyManager> manager;
    std::unique_ptr<StudyManagerDialog> dialog;
};

TEST_F(Dialog, FindFillsTheListAndTypedValuesBecomeKeys) {
    QTest::keyClicks(dialog->Edit(StudyManagerDialog::kFamilyName), "Doe");
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    ASSERT_EQ(dialog->List(0)->model()->rowCount(), 2);
    EXPECT_EQ(dialog->List(0)->model()->headerData(0, Qt::Horizontal).toString(), "Patient ID");
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(source.state.keys.empty());
    EXPECT_EQ(source.state.keys.back().PatientsName, "DOE*");
    EXPECT_NE(dialog->windowTitle().toStdString().find("2"), std::string::npos);
}

// The list's columns are fitted to the widths the view's own measure gives: its size hints over
// the first 1000 rows, with kerned capitals, letters of several bytes and a wider text past them.
TEST_F(Dialog, FittedColumnsAreAsWideAsTheViewsOwnMeasure) {
    const char* descriptions[] = {"AVAVAVAV WAWA To", "Ärztliche Übersicht", "iiiiiiiiiiiiiiiiiiiiii", "WWWWWWWWW",
                                  "Thorax 2 Ebenen", "Abdomen", "LTAVYWAT kerning pairs", "0123456789"};
    auto& rows = source.state.studiesByDevice[0];
    rows.clear();
    // The lengths of the accession numbers run from 1 to 13, in wide letters on odd rows and
    // narrow ones on even rows: row 25 gets thirteen W, row 12 thirteen l. The widest text is
    // therefore not the first one met.
    for (int i = 0; i < 1100; ++i) {
        DSXStudyRecord r = Study("1." + std::to_string(i), "P" + std::to_string(1000 + i));
        r.StudyDescription = descriptions[i % 8];
        r.AccessionNumber = std::string(static_cast<std::size_t>(1 + i % 13), i % 2 ? 'W' : 'l');
        rows.push_back(r);
    }
    // past the rows measured (the list shows names in order): wider than all, and not fitted to
    rows[1099].PatientsName = "ZZZZ^WWWWWWWWWWWWWWWWWWWWWWWWWW";
    QTableView* view = dialog->List(0);
    QHeaderView* header = view->horizontalHeader();
    // Taken before the search, since fitting may widen a column but must not narrow it.
    std::vector<int> before;
    for (int c = 0; c < header->count(); ++c) before.push_back(header->sectionSize(c));
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    ASSERT_EQ(view->model()->rowCount(), 1100);
    for (int c = 0; c < header->count(); ++c) {
        // QTableView declares this function protected while its base class has it public. The cast
        // only gets past the access check; the call is virtual and still runs the table's own
        // measure.
        const int measure = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c);
        // The larger of text and header, capped at 400, but never below the old width. A measure
        // of 500 gives 400; with an old width of 450 the column stays at 450.
        const int expected = std::max(before[static_cast<std::size_t>(c)], std::min(std::max(measure, header->sectionSizeHint(c)), 400));
        EXPECT_EQ(header->sectionSize(c), expected) << "column " << c << ": " << view->model()->headerData(c, Qt::Horizontal).toString().toStdString();
    }
}

// The field passes Return on to the default button Find: the source is asked once, not twice.
TEST_F(Dialog, ReturnInAFilterFieldAsksTheSourceOnce) {
    // QDialog passes Return on only to a default button that is visible, so the window has to be
    // shown.
    dialog->show();
    QLineEdit* id = dialog->Edit(StudyManagerDialog::kPatientID);
    QTest::keyClicks(id, "P1");
    const std::size_t before = source.state.keys.size();
    QTest::keyClick(id, Qt::Key_Return);
    ASSERT_EQ(source.state.keys.size(), before + 1);
    // With position 0, rfind can match at the start only. The check leaves open whether a star
    // follows, as that depends on the settings.
    EXPECT_EQ(source.state.keys.back().PatientID.rfind("P1", 0), 0u);
}

TEST_F(Dialog, SelectionEnablesViewAndDoubleClickOpens) {
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->ViewButton()->isEnabled());
    // A user button follows the selection just as View does: disabled with no study picked,
    // enabled after selectRow.
    EXPECT_FALSE(dialog->UserButton(0)->isEnabled());
    EXPECT_TRUE(dialog->UserButton(1)->isHidden());
    dialog->List(0)->selectRow(1);
    EXPECT_TRUE(dialog->ViewButton()->isEnabled());
    EXPECT_TRUE(dialog->UserButton(0)->isEnabled());
    QTest::mouseClick(dialog->ViewButton(), Qt::LeftButton);
    ASSERT_EQ(windows.windows.size(), 1u);
    EXPECT_EQ(windows.Last()->studies.size(), 1u);
}

// The program's own keys on Home, End and the F keys (the last image of a stack, the presets)
// must not take the list's keys: Home and End go to its first and last study in the column the
// row is in, a user button's hot key runs the button; a key no button has is left to the program.
TEST_F(Dialog, HomeEndAndAButtonsHotKeyAreTheListsBeforeTheProgramsKeys) {
    // Set after the dialog was built, so the hot key has to be looked up when the key is pressed
    // or the list is filled, not in the constructor.
    source.state.commands[0].reserved1 = 0x74;  // F5
    auto& rows = source.state.studiesByDevice[0];
    // Adds 38 studies to the two from SetUp, which makes 40 rows and 39 the last index.
    for (int i = 3; i <= 40; ++i) rows.push_back(Study("1." + std::to_string(i), "P" + std::to_string(i)));
    std::map<int, int> programKeys;
    // Stands in for the program's own keys. Each shortcut counts how often it fires, and a key the
    // list has taken leaves no entry in the map at all.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Home), QKeySequence(Qt::Key_End), QKeySequence(Qt::Key_F5),
                                    QKeySequence(Qt::Key_F6)}) {
        auto* shortcut = new QShortcut(keys, dialog.get());
        shortcut->setContext(Qt::ApplicationShortcut);
        // The key sequence is captured by copy, because the loop's reference is gone by the time
        // the shortcut fires.
        QObject::connect(shortcut, &QShortcut::activated, [&programKeys, keys] { ++programKeys[keys[0].key()]; });
    }
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get())) << "shortcuts go to the active window only";
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    QTableView* view = dialog->List(0);
    const int last = view->model()->rowCount() - 1;
    ASSERT_EQ(last, 39);
    // Qt offers a key to the focused widget before it fires a shortcut, so the list can only claim
    // its keys while it has the focus.
    view->setFocus();
    // Starts in the middle of the list and in column 1, so that a jump to either end and a change
    // of column would both be seen.
    view->setCurrentIndex(view->model()->index(2, 1));
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(view->currentIndex().row(), last);
    EXPECT_EQ(view->currentIndex().column(), 1) << "the row's column is kept";
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_EQ(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_F5);
    EXPECT_EQ(source.state.notified, (std::vector<std::pair<int, int>>{{2, 1}})) << "the button's command, on the selection";
    QTest::keyClick(view, Qt::Key_F6);
    // Exactly one entry: Home, End and F5 never reached the program, and F6, which no button uses,
    // did so once.
    EXPECT_EQ(programKeys, (std::map<int, int>{{Qt::Key_F6, 1}}));
}

TEST_F(Dialog, SwitchingTabsKeepsEachTabsModalities) {
    // The boxes are one set shared by all tabs. Switching has to store their state with the tab
    // being left and load that of the tab being entered.
    dialog->ModalityBox(kCT)->click();
    dialog->Tabs()->setCurrentIndex(1);
    EXPECT_FALSE(dialog->ModalityBox(kCT)->isChecked());
    dialog->Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(dialog->ModalityBox(kCT)->isChecked());
}

TEST_F(Dialog, TheRemoteTabsNameFieldsSayTheNameIsSentInCapitals) {
    // Changed after the tab was added; the dialog has to ask for the identifier when the tab is
    // switched to.
    other.state.identifier = dsx_source::kRemoteDevices;
    QLineEdit* family = dialog->Edit(StudyManagerDialog::kFamilyName);
    EXPECT_TRUE(family->placeholderText().isEmpty()) << "the local index matches names whatever their case";
    dialog->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(family->placeholderText(), "sent in capitals");
    EXPECT_TRUE(dialog->Edit(StudyManagerDialog::kGivenName)->toolTip().contains("matches names by case"));
    QTest::keyClicks(family, "Doe");
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    ASSERT_FALSE(other.state.keys.empty());
    EXPECT_EQ(other.state.keys.back().PatientsName, "DOE*") << "what is sent stays";
    dialog->Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(family->placeholderText().isEmpty());
}

TEST_F(Dialog, AllModalitiesFromIndeterminateUnchecksEvery) {
    dialog->ModalityBox(kCT)->click();
    // Brings the box for all modalities up to date with the single boxes; one of fourteen ticked
    // makes it partly checked.
    dialog->ShowControls();
    EXPECT_EQ(dialog->AllModalities()->checkState(), Qt::PartiallyChecked);
    dialog->AllModalities()->click();
    EXPECT_EQ(dialog->AllModalities()->checkState(), Qt::Unchecked);
    for (int box = 0; box < kModalityBoxes; ++box) EXPECT_FALSE(dialog->ModalityBox(box)->isChecked()) << box;
    dialog->AllModalities()->click();
    EXPECT_EQ(dialog->AllModalities()->checkState(), Qt::Checked);
    for (int box = 0; box < kModalityBoxes; ++box) EXPECT_TRUE(dialog->ModalityBox(box)->isChecked()) << box;
    // The ticks reach the manager's fields at once, without a search.
    EXPECT_TRUE(manager->Fields().modalities[kXA]);
}

TEST_F(Dialog, PriorsEditLocksAtTheOtherSelectedStudies) {
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    dialog->HangingProtocols()->setChecked(true);
    // The user's own number. It must survive the locked phase below, where the field shows a
    // derived one.
    dialog->PriorsEdit()->setValue(3);
    // Two studies are selected, so each has one other beside it and the field shows 1, locked.
    dialog->List(0)->selectAll();
    EXPECT_EQ(dialog->PriorsEdit()->value(), 1);
    EXPECT_FALSE(dialog->PriorsEdit()->isEnabled());
    dialog->List(0)->selectRow(0);
    EXPECT_EQ(dialog->PriorsEdit()->value(), 3);
    EXPECT_TRUE(dialog->PriorsEdit()->isEnabled());
}

TEST_F(Dialog, MovingToAStudyListsItsSeriesAndEnterOpens) {
    source.state.seriesByStudy["1.2"] = {"1.2.1", "1.2.2", "1.2.3"};
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    // Looked up by its UID, because the order of the list need not be the order in which the
    // source answered.
    int row = manager->CurrentList()->FindStudyRow("1.2");
    // Picking the row is enough to ask for the series; nothing has been opened yet.
    dialog->List(0)->selectRow(row);
    EXPECT_EQ(dialog->SeriesList(0)->List().GetCount(), 3);
    QTest::keyClick(dialog->List(0), Qt::Key_Return);
    ASSERT_EQ(windows.windows.size(), 1u);
    EXPECT_EQ(windows.Last()->studies.at(0).StudyInstanceUID, "1.2");
    // The menu has the dialog as parent but is deleted here first. Qt then takes it off the
    // parent's list, so it is not deleted twice.
    std::unique_ptr<QMenu> menu(dialog->BuildContextMenu(dialog.get()));
    ASSERT_EQ(menu->actions().size(), 2);  // View and Retrieve
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
}

// The study list is drawn as the tree list's master: every row has its box in the first column,
// a minus on the study whose series are listed below and a plus elsewhere, and the asterisk on the
// first study picked.
TEST_F(Dialog, TheStudyListDrawsTheBoxesAndTheAsteriskOfATreeList) {
    source.state.seriesByStudy["1.2"] = {"1.2.1", "1.2.2"};
    QTest::mouseClick(dialog->FindButton(), Qt::LeftButton);
    QTableView* list = dialog->List(0);
    dialog->resize(900, 600);
    dialog->show();
    // The list has exactly two rows, 0 and 1, so one minus the picked row is the other.
    const int picked = manager->CurrentList()->FindStudyRow("1.2"), other = 1 - picked;
    list->selectRow(picked);
    ASSERT_EQ(dialog->SeriesList(0)->List().GetCount(), 2);
    // Lets the pending layout and paint events run, or the picture could show the state before the
    // selection.
    QApplication::processEvents();
    const QImage shot = list->viewport()->grab().toImage();
    // Asks for the column shown first, which need not be column 0 once the user has moved columns.
    auto row = [&](int r) { return list->visualRect(list->model()->index(r, list->horizontalHeader()->logicalIndex(0))); };
    const QColor grey(0xC6, 0xC6, 0xC6);
    for (int r : {picked, other}) {
        const QRect cell = row(r);
        // The centre of the box: 17 pixels from the cell's left edge, at half its height. The
        // checks below are offsets from it, so a change to the drawing's measures must be carried
        // over here.
        const int cx = cell.left() + 17, cy = cell.top() + cell.height() / 2;
        EXPECT_EQ(shot.pixelColor(cx - 4, cy - 4), grey) << "row " << r << " has no box";
        // The horizontal stroke belongs to both signs, so this point is black in every row.
        EXPECT_EQ(shot.pixelColor(cx - 2, cy), QColor(Qt::black)) << "row " << r << " has no sign";
        // Two pixels above the centre only a plus has ink; this point tells it from a minus.
        const bool vertical = shot.pixelColor(cx, cy - 2) == QColor(Qt::black);
        EXPECT_EQ(vertical, r == other) << (r == picked ? "the listed study shows a plus" : "another study shows a minus");
        // the asterisk's left arm at the strip's centre row
        const bool star = shot.pixelColor(cell.left() + 6 - 3, cy) != shot.pixelColor(cell.left() + 6 - 3, cy - 2);
        // The star is found by comparing a point on its arm with one two pixels higher, not with a
        // fixed colour, so the test works on the selected row's background as well as on the plain
        // one.
        EXPECT_EQ(star, r == picked) << "row " << r;
    }
}

TEST_F(Dialog, TheShellsNewStudyRefreshAddsToTheSourcesList) {
    StudyManagerService service(*manager, *dialog);
    // No search was made before, so these two rows come from the service's call alone.
    service.QueryDevice(source.state.identifier);
    EXPECT_EQ(dialog->List(0)->model()->rowCount(), 2);
    source.state.studiesByDevice[0].push_back(Study("1.3", "P3"));
    // The source answers with all three studies again. Three rows and not five show that those
    // already listed are not added a second time.
    service.QueryDevice(source.state.identifier);
    EXPECT_EQ(dialog->List(0)->model()->rowCount(), 3);
    EXPECT_FALSE(service.HasReportedProtocolError());
    service.SetReportedProtocolError();
    EXPECT_TRUE(service.HasReportedProtocolError());
}

TEST_F(Dialog, LimitedReviewNeverShowsTheStudyManager) {
    dialog->show();
    ASSERT_TRUE(dialog->isVisible());
    dialog->SetNeverShown(true);
    EXPECT_FALSE(dialog->isVisible()) << "hidden at once";
    // Both ways in are tried: show() and a direct setVisible(true), which is what the service's
    // Show uses.
    dialog->show();
    dialog->setVisible(true);
    EXPECT_FALSE(dialog->isVisible());
    dialog->SetNeverShown(false);
    dialog->show();
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Dialog, ColumnLayoutTextRoundTripsThroughTheHeader) {
    // The text starts with the number of columns, followed by a pair for each.
    std::string text = dialog->ColumnLayoutText(0);
    ASSERT_EQ(text.substr(0, 3), "17,");
    // columns 0 and 1 swapped; widths 90, 110, 150 for columns 0, 1, 2
    std::string wanted = "17,1,90,0,110,2,150";
    // Pairs stand in the order of the columns themselves, each with the position where the column
    // is shown and its width. 1,90 puts column 0 second and makes it 90 wide; 0,110 puts column 1
    // first. Columns 3 to 16 keep their places at width 60.
    for (int i = 3; i < 17; ++i) wanted += "," + std::to_string(i) + ",60";
    dialog->ApplyColumnLayout(0, wanted);
    EXPECT_EQ(dialog->ColumnLayoutText(0), wanted);
    EXPECT_EQ(dialog->List(0)->horizontalHeader()->sectionSize(0), 90);
    dialog->ApplyColumnLayout(0, "2000000000,1,2");  // damaged: nothing changes
    // Position 0 still shows column 1, the swap from before, so the damaged text was refused as a
    // whole.
    EXPECT_EQ(dialog->List(0)->horizontalHeader()->logicalIndex(0), 1);
}

// A source's device panel, owned by its control as the remote source owns its list.
class PanelDevices : public DSXDeviceCtrl {
public:
    // A panel still inside a window belongs to its Qt parent and is left to it; one without a
    // parent is deleted here. The counter must have been set by then, as it is written without a
    // check.
    ~PanelDevices() override {
        if (panel_ && !panel_->parent()) delete panel_;
        ++*gone;
    }
    // Made on the first call and then returned unchanged, so the dialog and the tests see the same
    // widget.
    QWidget* Widget() override {
        if (!panel_) panel_ = new QLabel("ARCHIVE");
        return panel_;
    }
    void Refresh(int) override {}
    int GetFirstSelected() override { return -1; }
    int GetNextSelected() override { return -1; }
    int GetSelectedCount() override { return 0; }
    int* gone = nullptr;

private:
    QLabel* panel_ = nullptr;
};

class PanelConfig : public test::FakeConfig {
public:
    PanelConfig(test::FakeSourceState& s, int* gone) : FakeConfig(s), gone_(gone) {}
    // The counter is handed over right after construction, because the control's destructor writes
    // to it. Whoever receives the control has to delete it.
    DSXDeviceCtrl* CreateDeviceCtrl() override {
        auto* d = new PanelDevices;
        d->gone = gone_;
        return d;
    }

    void GetSourceInfo(DSXSOURCEINFO& out) override {
        // The base fills the whole record first; setting the field before that call could be
        // overwritten.
        FakeConfig::GetSourceInfo(out);
        out.Fields[16] = 4100;
    }
    void GetServersButton(DSXCommandEntry& entry) override { entry.caption = "Archives"; }

private:
    int* gone_;
};

// The counter lives in the source, which outlasts the manager and its controls, so it can still be
// read after they are gone.
class PanelSource : public FakeSource {
public:
    DSXConfigManager* CreateDSXConfigManager() override { return new PanelConfig(state, &gone); }
    int gone = 0;
};

TEST(DevicePanel, ShownInItsTabAndLeftToItsControl) {
    App();
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    PanelSource source;
    {
        // The nested scopes fix the order of destruction: first the dialog, then the manager with
        // its device control, and only then is the counter read.
        StudyManager manager(prompts, windows, {});
        manager.AddTab(&source);
        {
            StudyManagerDialog dialog(manager);
            QWidget* panel = manager.GetTab(0).device->Widget();
            EXPECT_TRUE(dialog.Tabs()->widget(0)->isAncestorOf(panel));
            // The tab pages are made anew while the panel is still the same widget, so it has to
            // be taken out of the old page before that page is deleted.
            dialog.RebuildTabs();
            EXPECT_TRUE(dialog.Tabs()->widget(0)->isAncestorOf(panel));
        }
        EXPECT_EQ(manager.GetTab(0).device->Widget()->parent(), nullptr) << "the dialog gave the panel back";
    }
    // The control was destroyed exactly once, and as the panel had no parent by then, it was
    // deleted along with it.
    EXPECT_EQ(source.gone, 1);
}

// The profile as a map of (group, element) to its text.
struct MapPreferences : TabStatePreferences {
    // An entry that was never stored gives the caller's fallback; a stored text that is no number
    // would make std::stoi throw.
    int GetInt(int g, int e, int fallback) override {
        auto it = values.find({g, e});
        return it == values.end() ? fallback : std::stoi(it->second);
    }
    // Numbers are kept as text, so a value written with SetInt can be checked through GetString.
    void SetInt(int g, int e, int v) override { values[{g, e}] = std::to_string(v); }
    std::string GetString(int g, int e) override { return values.count({g, e}) ? values[{g, e}] : ""; }
    void SetString(int g, int e, const std::string& v) override { values[{g, e}] = v; }
    std::map<std::pair<int, int>, std::string> values;
};

TEST(DevicePanel, ServerButtonTogglesThePaneAndTheTabStateComesBackFromTheProfile) {
    App();
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    PanelSource servers;
    servers.state.identifier = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";
    FakeSource local;
    StudyManager manager(prompts, windows, {});
    manager.AddTab(&local);
    manager.AddTab(&servers);
    MapPreferences profile;
    {
        StudyManagerDialog dialog(manager);
        dialog.show();
        EXPECT_FALSE(dialog.ServerButton()->isVisible()) << "the first tab's source has no devices";
        dialog.Tabs()->setCurrentIndex(1);
        ASSERT_TRUE(dialog.ServerButton()->isVisible());
        EXPECT_EQ(dialog.ServerButton()->text(), "Archives");
        QWidget* panel = manager.GetTab(1).device->Widget();
        ASSERT_TRUE(panel->isVisible());
        dialog.ServerButton()->click();
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(dialog.IsDevicePaneShown(1));
        // An unusual width that no fitting or default is likely to give, so that finding it again
        // proves it came from the profile.
        dialog.List(1)->horizontalHeader()->resizeSection(0, 177);
        dialog.SaveTabState(profile);
        // The group 4100 is the number PanelConfig puts into the source's information, so each
        // source keeps its values apart. Element 6 holds whether the pane is shown, element 3 the
        // column layout.
        EXPECT_EQ(profile.GetString(4100, 6), "0");
        // The current tab is remembered by its source's identifier and not by its position.
        EXPECT_EQ(profile.GetString(4098, 2), servers.state.identifier);
        EXPECT_EQ(profile.GetString(4100, 3), dialog.ColumnLayoutText(1));
        EXPECT_EQ(profile.GetString(0, 6), "1") << "the local tab's pane under its own group";
    }
    {
        // A new dialog, as at the next start: the remembered tab, its hidden pane and its widths.
        manager.SelectTab(0);
        StudyManagerDialog dialog(manager);
        dialog.show();
        // Replaces the stored 0 with 1, so the pane is expected to be shown again after loading.
        profile.SetInt(4100, 6, 1);
        dialog.LoadTabState(profile);
        EXPECT_EQ(dialog.Tabs()->currentIndex(), 1);
        EXPECT_EQ(manager.CurrentTabIndex(), 1);
        EXPECT_TRUE(dialog.IsDevicePaneShown(1));
        EXPECT_TRUE(manager.GetTab(1).device->Widget()->isVisible());
        EXPECT_EQ(dialog.List(1)->horizontalHeader()->sectionSize(0), 177);
    }
}

TEST(LoadProgressWindow, ShowsTheImageAndPercentAndItsCancelButtonStopsTheLoad) {
    App();
    FloatingProgressWindow window;
    LoadProgress progress(&window);
    // Report returns 1 to go on and 0 to stop. The first call also brings the window up.
    EXPECT_EQ(progress.Report(1, 8), 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(progress.Report(2, 8), 1);
    // Two of eight images are 25 percent.
    EXPECT_EQ(window.Title(), "Progress [25%]");
    EXPECT_EQ(window.Text()->text(), "Loading image 2 of 8");
    // The click itself does not interrupt anything. The load learns of it at its next Report,
    // which returns 0 and hides the window.
    window.CancelButton()->click();
    EXPECT_EQ(progress.Report(3, 8), 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(progress.Report(1, 8), 1) << "the next load starts uncancelled";
    // Escape cancels in the same way as the button.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(progress.Report(2, 8), 0);
}

// The loader's thread posts its question and waits; the dialog's thread asks it and releases the
// thread. The dialog's own progress window names a prior's patient in its title.
TEST_F(Dialog, LoaderQuestionPostedFromItsThreadIsAskedHere) {
    struct Loader : test::FakeLoader {
        std::atomic<bool> released{false};
        // Notes that the waiting loader would be let go; the answer itself is not looked at.
        void Release(const UnreachableAnswer*) override { released = true; }
    } loader;
    loader.question.text = "No answer from the archive";
    manager->SetRelatedStudiesLoader(&loader);
    // The thread is joined before any event is handled here, so posting must return without
    // waiting for the answer, or the join would never end.
    std::thread worker([&] { dialog->PostLoaderMessage(kLoaderMessageBoxMessage); });
    worker.join();
    EXPECT_TRUE(prompts.messages.empty()) << "asked on the dialog's thread, not the loader's";
    // Runs the event loop until the flag is set or the wait times out; the posted message is
    // handled inside it.
    QTRY_VERIFY(loader.released.load());
    EXPECT_EQ(prompts.messages, (std::vector<std::string>{"No answer from the archive"}));

    FloatingProgressWindow* progress = dialog->LoadProgressWindow();
    ASSERT_TRUE(progress);
    progress->SetTitle("DOE JANE - 01/02/2024");
    progress->SetRange(0, 10);
    // Position 5 in a range of 0 to 10 is 50 percent, which is added after the title and does not
    // replace it.
    progress->SetPosition(5);
    EXPECT_EQ(progress->Title(), "DOE JANE - 01/02/2024 [50%]");
}

// The rest of a list read ahead is put in place later: asked as the start shows the list, before
// the main loop runs, it is done in that loop (it waited for a click before); asked in a loop, never
// inside a wait nested in it.
TEST_F(Dialog, ListWorkAskedBeforeTheMainLoopRunsInItAndNeverInANestedWait) {
    // No event loop is running yet, the condition that the first half of the test needs.
    ASSERT_EQ(QThread::currentThread()->loopLevel(), 0);
    std::vector<std::string> done;
    // a loop as the program's main one, run until `count` works are done (or 10 s)
    auto runUntil = [&](std::size_t count, const std::function<void()>& first) {
        QEventLoop main;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &main, [&] { if (done.size() >= count) main.quit(); });
        poll.start(5);
        // A timer of zero runs the function only once the loop has started, so it is called from
        // inside that loop.
        if (first) QTimer::singleShot(0, &main, first);
        // Ends the loop even if a work never comes; the comparison after it then fails and the
        // test does not hang.
        QTimer::singleShot(10000, &main, &QEventLoop::quit);
        main.exec();
    };
    manager->later([] { return true; }, [&] { done.push_back("asked before the loop"); });
    runUntil(1, nullptr);
    EXPECT_EQ(done, (std::vector<std::string>{"asked before the loop"}));
    // Waits for three entries: the one from before plus the two added here.
    runUntil(3, [&] {
        manager->later([] { return true; }, [&] { done.push_back("asked in the loop"); });
        QEventLoop nested;
        // Gives the work 150 ms in which it could wrongly run inside the nested loop. In that case
        // its entry would come before the one for the end of the wait.
        QTimer::singleShot(150, &nested, &QEventLoop::quit);
        nested.exec();
        done.push_back("nested wait over");
    });
    EXPECT_EQ(done, (std::vector<std::string>{"asked before the loop", "nested wait over", "asked in the loop"}));
}

TEST(ServerUnreachable, OkAtOnceContinuesAndWaitTakesTheMinutes) {
    App();
    ServerUnreachableDialog first("10.0.0.1", "104", "Archive");
    first.show();
    // Nothing was chosen, so the answer shows the defaults: continue, with 15 minutes standing in
    // a field that is locked.
    first.accept();
    EXPECT_EQ(first.Answer().choice, UnreachableAnswer::ContinueNormally);
    EXPECT_EQ(first.Answer().minutes, 15);
    EXPECT_FALSE(first.Minutes()->isEnabled());

    ServerUnreachableDialog second("10.0.0.1", "104", "Archive");
    second.show();
    // The second choice is to wait; only then can the minutes be changed.
    second.Choice(1)->click();
    EXPECT_TRUE(second.Minutes()->isEnabled());
    second.Minutes()->setValue(5);
    second.close();  // the close box answers like OK
    // QDialog by itself treats closing as a rejection, so the dialog has to turn it into an
    // acceptance.
    EXPECT_EQ(second.result(), QDialog::Accepted);
    EXPECT_EQ(second.Answer().choice, UnreachableAnswer::Wait);
    EXPECT_EQ(second.Answer().minutes, 5);
}

TEST(DiskWarning, TickedBoxMeansDoNotShowAgain) {
    App();
    DiskUsageDialog dialog;
    EXPECT_FALSE(dialog.DoNotShowAgain());
    dialog.Silence()->click();
    EXPECT_TRUE(dialog.DoNotShowAgain());
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {

// A command's failure reaches the user through the viewer's exception dialog: the message, and
// the detail with the place that caught it in the details box.
TEST(DialogPromptsShown, AFailureIsShownInTheExceptionDialogWithWhereItWasCaught) {
    korvia::test::QtApp(true);
    DialogPrompts prompts(nullptr);
    QString message, details;
    // Has to be set up before ShowException, which returns only after the dialog is closed. The
    // timer fires in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<kit::qt::KorviaExceptionDlg*>(w); dialog && dialog->isVisible()) {
                message = dialog->MessageText();
                details = dialog->DetailsText();
                // Closes the dialog; without this the call below would wait for a user for ever.
                dialog->accept();
            }
    });
    prompts.ShowException(KorviaException("The device did not answer.", 0, "DSXStudyRootQuery::Open --> C-FIND"),
                          "CStudyManagerDlg::SendButtonMessage");
    EXPECT_EQ(message, "The device did not answer.");
    // The exception's own detail comes first, then a blank line and the place passed as second
    // argument.
    EXPECT_EQ(details, "DSXStudyRootQuery::Open --> C-FIND\n\nCaught in:\nCStudyManagerDlg::SendButtonMessage");
}

}  // namespace korvia::viewer::studies
