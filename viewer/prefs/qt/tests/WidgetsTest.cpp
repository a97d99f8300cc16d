/*
 * Drives the options sheet, its pages and the study filter dialog as a user would, with clicks,
 * typed keys and hand-emitted signals, then checks the widgets, the models behind them and what
 * was stored. Pages are loaded when opened and applied on OK, and much of what is checked is which
 * pages take part in that. Stub pages and an in-memory filter host stand at the edges to count
 * calls or refuse them. Profiles, profile settings and page makers are shared by the whole
 * process, so tests that change them clear them first or put them back afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "korvia/platform/KeyStore.h"
#include "korvia/protocols/ProtocolStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/qt/FilterDialog.h"
#include "korvia/viewer/prefs/qt/Pages.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::prefs::qt {
namespace {

class Widgets : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because Qt cannot construct a widget without
    // an application object.
    static void SetUpTestSuite() {
        korvia::test::QtApp();
    }
    // A new fixture object is made for each test, so each gets its own root.
    korvia::test::TempRoot root_;
};

// A page that refuses to be applied while `refuse` is set.
class StubbornPage : public OptionsPageWidget {
public:
    std::string Name() const override { return "Stubborn"; }
    // The comma operator counts the call and then yields the result.
    bool Load() override { return ++loads, true; }
    // Refused attempts are counted too, since the increment comes before the answer.
    bool Apply() override { return ++applies, !refuse; }
    bool refuse = true;
    int loads = 0, applies = 0;
};

// OK applies the opened pages, and a refusal must keep the sheet open and bring the refusing page
// to the front, even if another one was showing.
TEST_F(Widgets, OptionsDialogStaysOpenOnThePageThatRefuses) {
    OptionsDialog dialog;
    auto* prefs = new UserPrefsPageWidget("MR");
    auto* stubborn = new StubbornPage;
    dialog.AddPage(prefs);
    dialog.AddPage(new DicomPageWidget);
    dialog.AddPage(stubborn);
    dialog.show();
    EXPECT_EQ(prefs->ModalityBox()->currentText(), "MR");
    // Refusal is off while the page is visited and left, and on again just before OK, so the only
    // refusal in play is the one accept() meets.
    stubborn->refuse = false;
    dialog.SetCurrentPage(2);  // opened, then left for the first page
    dialog.SetCurrentPage(0);
    stubborn->refuse = true;
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    // The first page was current when OK was pressed, so index 2 here shows that the sheet moved
    // by itself.
    EXPECT_EQ(dialog.CurrentPage(), 2);
    stubborn->refuse = false;
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(Widgets, AdvancedTreeTogglesOnClickAndSpaceOnly) {
    // Both profiles are emptied so that the option values checked below start from their defaults
    // and not from what an earlier test stored.
    TheUserProfile().RemoveAll();
    TheEditingProfile().RemoveAll();
    UserPrefsPageWidget page("CT");
    page.Load();
    page.show();
    AdvancedPageWidget* advanced = page.Advanced();
    ASSERT_EQ(page.Model().Active(), 2) << "the first page built is shown";
    ASSERT_EQ(page.Model().Pages()[2]->Name(), "Advanced");
    // The cast is unchecked; the name assertion just above is what justifies it.
    COptions& options = static_cast<CAdvancedPage*>(page.Model().Pages()[2].get())->Options();
    // Looks an item up by its exact text, including the leading tab that is part of the stored
    // string, and gives -1 when there is none.
    auto find = [&](const std::string& text) {
        for (int i = 0; i < static_cast<int>(options.Items().size()); ++i)
            if (options.Items()[static_cast<std::size_t>(i)].text == text) return i;
        return -1;
    };
    QTreeWidget* tree = advanced->Tree();
    QTreeWidgetItem* hide = advanced->ItemOf(find("\tHide stacking scrollbar"));
    // Emitting the signal stands in for a mouse click and needs no item coordinates. The value
    // goes from 0 to 1 here, must stay 1 after the letter key, and returns to 0 with the space
    // bar.
    emit tree->itemClicked(hide, 0);
    EXPECT_EQ(options.GetValue("HIDE_VERT_SCROLLBAR"), 1);
    tree->setCurrentItem(hide);
    QTest::keyClick(tree, Qt::Key_A);  // moves to an item starting with A, changes no value
    EXPECT_EQ(options.GetValue("HIDE_VERT_SCROLLBAR"), 1);
    EXPECT_EQ(options.GetValue("ALLOW_WL_INDIVIDUAL_IMAGE"), 0);
    // The letter key moved the current item, so it has to be set back before the space bar can act
    // on the right one.
    tree->setCurrentItem(hide);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(options.GetValue("HIDE_VERT_SCROLLBAR"), 0);
    // The echo box of CT is greyed, and a click on it does nothing.
    QTreeWidgetItem* echo = advanced->ItemOf(find("\tSeparate multi-echo sequences"));
    // Greyed is judged by comparing with an item known to be active, so no particular colour is
    // assumed.
    EXPECT_NE(echo->foreground(0).color(), hide->foreground(0).color());
    emit tree->itemClicked(echo, 0);
    EXPECT_EQ(options.GetValue("SEPARATE_ECHO_ON"), 0);
    // Another modality in the box stores CT's values first.
    page.ModalityBox()->setCurrentText("US");
    EXPECT_EQ(TheEditingProfile().GetModalityIntPref("CT", 0x5001, 7), 0);
    // Read through the reference taken before the switch: the model must keep the same page object
    // and refill it with the new modality's values.
    EXPECT_EQ(options.GetValue("AUTO_SEPARATE_MULTIPHASE_ON"), 1);
}

// OK with pages the user never opened leaves their stored settings alone: the servers' addresses
// and use flags and the DICOM wildcard stay as they were, and what an opened page shows is saved.
TEST_F(Widgets, OkWritesOnlyThePagesThatWereOpened) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    const std::string address = "http://srv/VisualizationServices/KeyImages.asmx?wsdl";
    // The setters return something that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(key->SetString("Key Image Server", address));
    ASSERT_FALSE(key->SetDword("Disable Key Image Server", 0));
    ASSERT_FALSE(key->SetDword("DICOM Wildcards", 1));
    {
        // Only the first page is ever shown here. The services and DICOM pages stay unloaded, and
        // applying them would replace the stored values with whatever their untouched widgets
        // hold.
        OptionsDialog dialog;
        auto* stubborn = new StubbornPage;
        stubborn->refuse = false;
        dialog.AddPage(stubborn);
        dialog.AddPage(new ServicesPageWidget);
        dialog.AddPage(new DicomPageWidget);
        dialog.show();
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(stubborn->applies, 1) << "the page shown is applied";
    }
    EXPECT_EQ(GetKeyImageServerFromRegistry().address, address);
    EXPECT_FALSE(IsKeyImageServerDisabled());
    // The fallback of 0 makes a deleted value fail as well as a changed one.
    EXPECT_EQ(key->GetDword("DICOM Wildcards").value_or(0), 1u);
    {
        // opened, the services page shows what is stored and OK keeps it
        OptionsDialog dialog;
        auto* services = new ServicesPageWidget;
        auto* first = new StubbornPage;
        first->refuse = false;
        dialog.AddPage(first);
        dialog.AddPage(services);
        dialog.show();
        // Making the page current is what loads it, so from here on OK applies it too and the
        // stored address has to survive the round trip through the widget.
        dialog.SetCurrentPage(1);
        EXPECT_EQ(services->Address(kKeyImageService)->text().toStdString(), address);
        EXPECT_TRUE(services->Address(kKeyImageService)->isEnabled()) << "in use";
        dialog.accept();
    }
    EXPECT_EQ(GetKeyImageServerFromRegistry().address, address);
    EXPECT_FALSE(IsKeyImageServerDisabled());
}

TEST_F(Widgets, ServicesPageBuildsAddressesFromTheHost) {
    ServicesPageWidget page;
    page.Load();
    page.WebHost()->setText("srv");
    // QLineEdit::setText does not emit textEdited, which is sent only for user edits, so the test
    // emits it itself.
    emit page.WebHost()->textEdited("srv");
    EXPECT_EQ(page.Address(kProfileService)->text().toStdString(), "http://srv/VisualizationServices/Profiles.asmx?wsdl");
    page.Tcp(kProfileService)->click();
    EXPECT_TRUE(page.Tcp(kProfileService)->isChecked());
    // The web host does not carry over to the TCP form, which is built from the remoting host and
    // channel. Nothing was entered there, so they give localhost and 8086.
    EXPECT_EQ(page.Address(kProfileService)->text().toStdString(), "tcp://localhost:8086/VisualizationServices/Profiles");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(GetProfileServerFromRegistry().address, "tcp://localhost:8086/VisualizationServices/Profiles");
}

// The page as a site sets up the suite's own protocol server: the remoting host and channel make
// its address, Use ticks, and Test meets the server there; with nobody there Test says why.
TEST_F(Widgets, ServicesPageMeetsTheProtocolServerOnTheAddressItMakes) {
    protocols::ProtocolStore store(protocols::ProtocolStore::Options{root_.path() / "hpstore"});
    protocols::ProtocolServer server(store);
    // Port 0 lets the system choose a free port, and Start() returns the one chosen, so the test
    // cannot collide with a server already running.
    const int port = server.Start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    ServicesPageWidget page;
    page.Load();
    QTest::keyClicks(page.RemotingHost(), "127.0.0.1");
    // Typed keys add to what the field already holds, so the channel is emptied first; otherwise
    // the port would be joined to the old number.
    page.Channel()->clear();
    QTest::keyClicks(page.Channel(), QString::number(port));
    // No Return key or change of focus happens here, so the end of editing is signalled by hand.
    emit page.Channel()->editingFinished();
    page.Tcp(kHangingProtocolService)->click();
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port) + "/VisualizationServices/HangingProtocols";
    EXPECT_EQ(page.Address(kHangingProtocolService)->text().toStdString(), address);
    // A click toggles, so clicking a box that is already ticked would clear it.
    if (!page.Use(kHangingProtocolService)->isChecked()) page.Use(kHangingProtocolService)->click();
    EXPECT_TRUE(page.Use(kHangingProtocolService)->isChecked()) << "Use cannot be ticked";
    EXPECT_TRUE(page.Address(kHangingProtocolService)->isEnabled());
    page.TestButton(kHangingProtocolService)->click();
    EXPECT_EQ(page.Result()->text().toStdString(), "Test passed.");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(GetHPServerFromRegistry().address, address);
    EXPECT_FALSE(IsHPServerDisabled());

    // a click on a ticked Use clears it
    page.Use(kHangingProtocolService)->click();
    EXPECT_FALSE(page.Use(kHangingProtocolService)->isChecked());
    // Ticks the box again, so that the failing attempt below differs from the passing one only in
    // the stopped server.
    page.Use(kHangingProtocolService)->click();

    server.Stop();
    page.TestButton(kHangingProtocolService)->click();
    const std::string failed = page.Result()->text().toStdString();
    // A search for the last match limited to position 0 is a starts-with check; the reason after
    // the prefix is free to vary.
    EXPECT_EQ(failed.rfind("Test failed. ", 0), 0u) << failed;
    EXPECT_NE(failed.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << "where it failed: " << failed;
}

// A filter host that keeps one record in memory, whatever tab is asked for, and counts how often a
// filter is applied. A test sets `several` before building the dialog to choose between one
// modality and many.
class OneSource : public StudyFilterHost {
public:
    int GetCurrentTab() const override { return 0; }
    bool TabHasFilter(int) const override { return true; }
    FilterRecord GetRecord(int) const override { return record; }
    void SetRecord(int, const FilterRecord& r) override { record = r; }
    bool AllowsSeveralModalities() const override { return several; }
    void ApplyFilter(int, const FilterRecord&) override { ++applied; }
    FilterRecord record;
    bool several = false;
    int applied = 0;
};

TEST_F(Widgets, FilterDialogKeepsOneModalityForASingleModalitySource) {
    OneSource source;
    FilterDialog dialog(source);
    dialog.show();
    dialog.Modality(1)->click();  // CT
    // The host allows a single modality, so ticking the second must clear the first, as radio
    // buttons would.
    dialog.Modality(5)->click();  // MR
    EXPECT_FALSE(dialog.Modality(1)->isChecked());
    EXPECT_TRUE(dialog.Modality(5)->isChecked());
    // With one modality chosen out of many, the All box can be neither ticked nor clear. It is
    // also disabled, as ticking it would select several.
    EXPECT_EQ(dialog.All()->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(dialog.All()->isEnabled());
    dialog.reject();
    EXPECT_EQ(source.applied, 0);
    EXPECT_EQ(source.record.modalities[5], 0);  // cancel changed nothing
    // A second dialog on the same host starts from the record that the cancelled one left
    // untouched.
    FilterDialog again(source);
    again.show();
    again.DateFilter()->click();
    // The start date becomes editable only when the date filter is on and a mode that needs a date
    // is chosen.
    again.Mode(3)->click();
    EXPECT_TRUE(again.From()->isEnabled());
    again.Modality(11)->click();
    again.accept();
    // OK must do both things: store the record in the host and apply it, exactly once.
    EXPECT_EQ(source.applied, 1);
    EXPECT_EQ(source.record.modalities[11], 1);
    EXPECT_EQ(source.record.mode, 3);
}

}  // namespace
}  // namespace korvia::viewer::prefs::qt

namespace korvia::viewer::prefs::qt {
namespace {

// The start must stay below the end. With the end at 50, a start of 90 is within the spin box's
// own limit of 99, so it is the page's handler that pulls it down to 49.
TEST_F(Widgets, VolumeRangeStaysOrderedAndDefaultsComeBack) {
    VolumePageWidget page;
    page.Load();
    page.To()->setValue(50);
    page.From()->setValue(90);
    EXPECT_EQ(page.From()->value(), 49);
    page.RestoreDefaults();
    ASSERT_TRUE(page.Apply());
    // The comparison also shows that the defaults survive being written as text with limited
    // decimals and parsed back.
    EXPECT_EQ(ProfileVolumeSettings(), VolumeSettings{});
}

// A nested page made elsewhere, by name.
class NamedUserPage : public CUserPage {
public:
    using CUserPage::CUserPage;
};
// A view with nothing to draw, for nested pages of which only the name and place matter.
class EmptyView : public UserPageView {
public:
    void Refresh() override {}
};

// The sheet follows the page order; a page made elsewhere takes its place, one not built is a
// disabled tab, and so are the nested pages not built here until a page of their name comes.
TEST_F(Widgets, StandardOptionsDialogHasThePagesInOrder) {
    struct Case {
        bool administrator, overlayEdits, presetsMade;
        std::vector<std::string> enabled, disabled;
        std::vector<std::string> nested;
        std::string nestedShown;
    };
    const Case cases[] = {
        {false, false, false, {"User Preferences", "Preferences", "Volume", "DICOM", "Visualization Services"},
         {"Marker", "HIS/RIS", "Printers"}, {"Window/Level Presets", "Layout", "Advanced"}, "Advanced"},
        {true, true, true, {"User Preferences", "Preferences", "Volume", "Marker", "DICOM", "Administrator", "Visualization Services"},
         {"HIS/RIS", "Printers"}, {"Window/Level Presets", "Layout", "Advanced", "Overlay Text"}, "Window/Level Presets"},
    };
    for (const Case& c : cases) {
        // Set before the sheet is built, because it decides whether the overlay page is among the
        // nested ones.
        TheProfileSettings().allowUserEditsOverlay = c.overlayEdits;
        OptionsPageMakers& makers = TheOptionsPageMakers();
        makers = {};
        if (c.presetsMade) {
            makers.userPages = [](UserPrefsPageWidget& prefs) {
                // The nested page takes the place reserved for its name instead of being added at
                // the end, so it becomes the first usable tab and is the one shown.
                prefs.AddNestedPage(std::make_unique<NamedUserPage>("Window/Level Presets", &prefs.Model()), new EmptyView);
            };
            // This widget comes from a maker, so its tab is expected to be enabled: what counts is
            // how a page was added, not its class.
            makers.markerPage = [] { return new UnbuiltPageWidget("Marker"); };
        }
        OptionsSheetParts parts;
        parts.administrator = c.administrator;
        // Given in both cases, but used only when the administrator flag puts that name in the
        // page list; a maker alone adds no tab.
        parts.makers["Administrator"] = [] { return new StubbornPage; };
        auto dialog = MakeOptionsDialog(nullptr, "CT", parts);
        std::vector<std::string> names, enabled, disabled;
        for (int i = 0; i < dialog->PageCount(); ++i) {
            const std::string name = dialog->Page(i)->Name();
            // The stub reports its own name, so it is mapped back to the tab it stands for before
            // the lists are compared.
            names.push_back(name == "Stubborn" ? "Administrator" : name);
            (dialog->PageEnabled(i) ? enabled : disabled).push_back(names.back());
        }
        EXPECT_EQ(names, StandardPageNames(false, c.administrator));
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(disabled, c.disabled);
        auto* prefs = dynamic_cast<UserPrefsPageWidget*>(dialog->Page(0));
        ASSERT_NE(prefs, nullptr);
        std::vector<std::string> nested;
        for (int i = 0; i < prefs->Nested()->count(); ++i) {
            nested.push_back(prefs->Nested()->tabText(i).toStdString());
            // The advanced page is built in and enabled in both cases. The other nested tabs stay
            // disabled unless a maker supplied them.
            EXPECT_EQ(prefs->Nested()->isTabEnabled(i), nested.back() == "Advanced" || nested.back() == c.nestedShown)
                << nested.back();
            // Tabs and model pages are matched by index, so both must keep the same order after a
            // page is put in place.
            EXPECT_EQ(prefs->Model().Pages()[static_cast<std::size_t>(i)]->Name(), nested.back());
        }
        EXPECT_EQ(nested, c.nested);
        EXPECT_EQ(prefs->Nested()->tabText(prefs->Nested()->currentIndex()).toStdString(), c.nestedShown);
        EXPECT_EQ(prefs->Model().Active(), prefs->Nested()->currentIndex());
        // The makers outlive the test, and those left here would change the next sheet built.
        makers = {};
    }
    TheProfileSettings().allowUserEditsOverlay = 0;
}

// Closing runs the sheet's destroy handling whether it was confirmed or not.
TEST_F(Widgets, OptionsDialogRunsItsClosingHandlingOnOkAndCancel) {
    for (bool confirm : {true, false}) {
        // Declared before the dialog so that it outlives the callback that holds a reference to
        // it.
        int closed = 0;
        OptionsDialog dialog;
        dialog.AddPage(new DicomPageWidget);
        dialog.onClosed = [&] { ++closed; };
        dialog.show();
        if (confirm) dialog.accept();
        else dialog.reject();
        // Exactly one call is expected, and it must have come by the time accept() or reject()
        // returns, while the dialog still exists.
        EXPECT_EQ(closed, 1) << confirm;
    }
}

}  // namespace
}  // namespace korvia::viewer::prefs::qt

namespace korvia::viewer::prefs::qt {
namespace {

TEST_F(Widgets, GeneralPageKeepsTheTrimmedFolderNameAndWritesTheProfileSections) {
    // An empty preferences root, so that each section the page shows comes from defaults and each
    // one it saves has to be created.
    ui::XmlDocument doc = ui::ParseXml(std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\"/>");
    TheUserProfile().SetDocument(doc);
    GeneralPageWidget page;
    page.Load();
    // A profile without the section shows rows x columns, 2 by 2.
    EXPECT_TRUE(page.ThumbnailMode(0)->isChecked());
    EXPECT_EQ(page.ThumbnailCombo(0)->currentText(), "2");
    // The third combo belongs to the second thumbnail mode and stays disabled while the first is
    // chosen.
    EXPECT_FALSE(page.ThumbnailCombo(2)->isEnabled());
    page.CdFolder()->setText(QString::fromStdString(root_.path().string()));
    page.TopLevel()->setChecked(true);
    page.TopLevelName()->setText("  Reports ");
    page.ThumbnailMode(1)->click();
    page.ThumbnailCombo(2)->setCurrentText("3");
    page.KeyImageAppend()->setChecked(true);
    ASSERT_TRUE(page.Apply());
    // The trimmed name is written back to the field, so the user sees what was stored: "  Reports
    // " becomes "Reports".
    EXPECT_EQ(page.TopLevelName()->text(), "Reports");
    GeneralSettings stored = GeneralSettings::Read();
    EXPECT_TRUE(stored.createTopLevelFolder);
    EXPECT_EQ(stored.cdFolder, root_.path().string());
    // Reads through the handle made at the start, so it relies on the profile writing to that same
    // document and not to a copy.
    ThumbnailSettings t = GetThumbnailPanelSettingsFromProfile(doc);
    EXPECT_TRUE(t.maxRows);
    EXPECT_EQ(t.maxRowsText, "3");
    EXPECT_TRUE(GetKeyImageSettingsFromProfile(doc).append);
    // Detaches the document so that later tests do not inherit these sections.
    TheUserProfile().SetDocument({});
}

}  // namespace
}  // namespace korvia::viewer::prefs::qt
