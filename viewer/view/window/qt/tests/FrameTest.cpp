// The series window in the main frame, off screen: the study manager opens a study and the
// frame's MDI area gets a series window with one pane per series; closing it tells the source.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QMdiArea>
#include <QMenu>
#include <QTest>

#include <dlfcn.h>
#include <map>
#include <mutex>

#include "FrameFixture.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"
#include "korvia/viewer/view/window/qt/StudyInfoDialog.h"
#include "korvia/viewer/view/window/qt/StudyInterfaceCloser.h"
#include "korvia/viewer/view/window/qt/StudyInterfaceFilter.h"
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/thumbnails/SeriesDrag.h"
#include "korvia/viewer/thumbnails/ThumbnailSize.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view::window;
using namespace korvia::viewer::view::window::qt;
using namespace korvia::viewer::view::window::qt::test;

namespace {

QApplication& QtApp() { return korvia::test::QtApp(); }

// Tests fill the fake source with AddStudy, then open a study through a StudyManager or through a
// SeriesWindowFrame built by hand, and read the closing notices from factory.closed. Windows hold
// pointers to the factory, so each test closes its windows before the fixture goes.
struct FrameTest : ::testing::Test {
    korvia::test::TempRoot root;
    korvia::dsx::FakeDSXSource source;
    // Declared after source because it is built on it: source is constructed first and destroyed
    // last.
    LoadingFactory factory{source};
    QuietPrompts prompts;
    // The application object has to exist before a test makes its first widget. The profile is
    // emptied here and again in TearDown, so settings stored by one test do not steer the next.
    void SetUp() override {
        QtApp();
        prefs::TheUserProfile().RemoveAll();
        source.identifier = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";  // a source that gets thumbnails
    }
    void TearDown() override { prefs::TheUserProfile().RemoveAll(); }
    void AddStudy(const std::string& uid, int seriesCount) {
        source.AddStudy(uid, "P1", "CT");
        for (int s = 0; s < seriesCount; ++s) {
            const std::string series = uid + "." + std::to_string(s + 1);
            source.AddSeries(uid, series, "CT", std::to_string(s + 1));
            for (int i = 0; i < 2; ++i)
                AddSlice(source, uid, series, series + "." + std::to_string(i + 1), i + 1, 16, FlatPixels(16, 40 * s));
        }
    }
};

// 1.8 is new to the window and enters the tree hidden. 1.9 is the study on display, and adding it
// once more as a prior must neither hide it nor take the flag from it.
TEST_F(FrameTest, APriorStaysHiddenInTheTreeAndAShownStudyStaysShown) {
    AddStudy("1.9", 1);
    AddStudy("1.8", 1);
    app::MainFrame frame(false);
    // The date and the volume space come from fixed callbacks, so the load does not depend on the
    // clock or the disk of the machine running the test.
    studies::StudyManager manager(prompts, frame.StudyWindowList(), {}, [] { return 0u; },
                                  [] { return studies::CivilDate{2024, 5, 10, true}; },
                                  [](const std::string&) { return std::optional<studies::VolumeSpace>(studies::VolumeSpace{100, 40}); });
    ASSERT_TRUE(manager.LoadStudies({Record("1.9", &factory)}, &factory, false, false, false));
    std::vector<SeriesWindowFrame*> frames = Frames(frame);
    ASSERT_EQ(frames.size(), 1u);
    frames[0]->AddPriorStudy(Record("1.8", &factory), &factory);
    frames[0]->AddPriorStudy(Record("1.9", &factory), &factory);
    CTree* tree = frames[0]->Model().GetTree();
    ASSERT_NE(tree->FindStudy("1.8"), nullptr);
    EXPECT_FALSE(tree->FindStudy("1.8")->IsVisible());
    EXPECT_TRUE(tree->FindStudy("1.9")->IsVisible());
    EXPECT_EQ(frames[0]->Model().GetFlaggedStudy(), tree->FindStudy("1.9")) << "the study the window opened for";
    EXPECT_TRUE(frames[0]->close());
    // Deferred deletes wait for an event loop, and the test body is not run from one. Sending them
    // by hand lets the closed window go while the frame, the manager and the factory it refers to
    // are still alive.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Follows one study from the load to the closing notice, then a second one that replaces it:
// layout, title, pane geometry and study menu are read in between, while the first window is still
// open.
TEST_F(FrameTest, OpeningAStudyShowsItsSeriesAndClosingTellsTheSource) {
    AddStudy("1.9", 3);
    app::MainFrame frame(false);
    // The frame gets a size and is shown because the visibility and width checks below need panes
    // that have been laid out.
    frame.resize(1000, 700);
    frame.show();
    studies::StudyManager manager(prompts, frame.StudyWindowList(), {}, [] { return 0u; },
                                  [] { return studies::CivilDate{2024, 5, 10, true}; },
                                  [](const std::string&) { return std::optional<studies::VolumeSpace>(studies::VolumeSpace{100, 40}); });
    ASSERT_TRUE(manager.LoadStudies({Record("1.9", &factory)}, &factory, false, false, false)) << prompts.errors.size();
    // The streamed text is evaluated only when the check fails, and then errors has a front
    // element.
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
    std::vector<SeriesWindowFrame*> frames = Frames(frame);
    ASSERT_EQ(frames.size(), 1u);
    // The frame keeps its own list of series windows beside the MDI area's subwindows; the new
    // window has to be in both.
    ASSERT_EQ(frame.SeriesWindows().size(), 1u);
    SeriesWindow& model = frames[0]->Model();
    EXPECT_EQ(model.GetRows(), 1);
    EXPECT_EQ(model.GetColumns(), 4) << "three series: one row of four";
    // Series fill the panes from the left in the order they were added: column 0 shows 1.9.1,
    // column 2 shows 1.9.3, and the fourth pane stays empty.
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(model.GetViewAt(0, c)->GetSeries(), nullptr) << c;
        EXPECT_EQ(model.GetViewAt(0, c)->GetSeries()->GetSeriesUID(), "1.9." + std::to_string(c + 1));
    }
    EXPECT_EQ(model.GetViewAt(0, 3)->GetSeries(), nullptr);
    EXPECT_FALSE(model.IsBlank());
    // Built from the record: the caret of DOE^JANE becomes a space, and 20240510 with 093000
    // becomes the readable date and time.
    EXPECT_TRUE(frames[0]->windowTitle() == "DOE JANE, 2024 May 10, 09:30:00") << frames[0]->windowTitle().toStdString();
    // Lets the pending layout and show events run before visibility and positions are read.
    QApplication::processEvents();
    int shown = 0;
    // Goes through all kPanes panes, adding 1 for each visible one. The sum of 4 takes in the
    // empty fourth pane: the layout decides what is visible, not whether a pane has a series.
    for (int i = 0; i < kPanes; ++i) shown += frames[0]->Pane(i)->isVisible();
    EXPECT_EQ(shown, 4);
    EXPECT_GT(frames[0]->Pane(0)->width(), 100);
    // The second pane begins where the first one ends, with up to 3 pixels allowed for a border
    // between them.
    EXPECT_NEAR(frames[0]->Pane(0)->x() + frames[0]->Pane(0)->width(), frames[0]->Pane(1)->x(), 3);

    // the study menu of the first pane: close item, separator, the loaded study with its series
    CPatientNode* patient = model.GetTree()->GetPatient(0);
    StudyMenuContext context;
    context.patientIndex = 0;
    // Declared before the menu, so the pool handed to BuildStudyMenu outlives the menu filled from
    // the result.
    SRTResourceManager pool;
    QMenu menu;
    FillMenu(menu, BuildStudyMenu(patient, context, pool));
    // Stops the test here if the menu is too short for the indices 0 to 2 used below.
    ASSERT_GE(menu.actions().size(), 3);
    // An entry's command number travels in the action's data.
    EXPECT_EQ(menu.actions()[0]->data().toInt(), kCloseMenuCommand);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    ASSERT_NE(menu.actions()[2]->menu(), nullptr) << "a loaded study opens its series";
    EXPECT_EQ(menu.actions()[2]->menu()->actions().size(), 3);
    EXPECT_TRUE(menu.actions()[2]->text().contains("[CT]")) << menu.actions()[2]->text().toStdString();

    // a second study with closing the current window: the first closes as replaced
    AddStudy("2.9", 1);
    ASSERT_TRUE(manager.LoadStudies({Record("2.9", &factory)}, &factory, false, true, false));
    // The replaced window has to be gone before the subwindows are listed again, or the count of
    // one below could include it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(factory.closed, std::vector<std::string>{"1.9"}) << "one notice for the closed study";
    // The old list still points to the replaced window, so it is read anew before use.
    frames = Frames(frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->Model().GetColumns(), 1) << "one series: one pane";
    EXPECT_TRUE(frames[0]->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The list keeps growing over the test: the first study's notice stays in front and the second
    // close adds exactly one more.
    EXPECT_EQ(factory.closed, (std::vector<std::string>{"1.9", "2.9"}));
    EXPECT_TRUE(frame.SeriesWindows().empty());
}

// The HIS/RIS library hears of the window's studies once, with their texts and no password.
TEST_F(FrameTest, ClosingAWindowSetsTheStudyStatusAndClosesTheCurrentStudies) {
    // Writes each call down as text, so one comparison covers which calls came, their order and
    // what they carried. Opening a study is not recorded, which leaves the list to the closing
    // alone.
    struct Library : studies::StudyInterfaceLibrary {
        std::vector<std::string> calls;
        bool GetStudyStatus(const studies::StudyInfo&, std::string&, std::string&) override { return false; }
        void OnStudyOpen(const studies::StudyInfo&) override {}
        // The list must hold at least one study, since the first is read unchecked. The word
        // password is added only if one was passed on, so its absence from the expected text
        // proves that none was.
        void SetStudyStatus(const std::vector<studies::StudyInfo>& s) override {
            calls.push_back("status " + std::to_string(s.size()) + " " + s[0].patientName + " " + s[0].username +
                            (s[0].password.empty() ? "" : " password"));
        }
        void OnStudyClose(const studies::StudyInfo& s) override { calls.push_back("close " + s.studyUID); }
    } library;
    // The closer works on the library and the hooks point to the closer, so both have to live
    // until the window has closed.
    StudyInterfaceCloser closer(library);
    AddStudy("4.9", 1);
    FrameHooks hooks;
    hooks.hisRis = &closer;
    hooks.userName = "reader";
    // Made with new and without a parent: the deferred delete sent after close() disposes of it,
    // and the pointer is not used after that.
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>(), hooks);
    // The study goes in before Initialize, the order each window built by hand in these tests
    // follows.
    window->AddStudy(Record("4.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The status goes out before the study is closed, each once. The patient's name is passed with
    // its caret, unlike in the window's title.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"status 1 DOE^JANE reader", "close 4.9"}));
    EXPECT_EQ(factory.closed, std::vector<std::string>{"4.9"});
}

// The look-up on a view's menu: the selected patient's related studies keep what they held and
// gain the studies the index has that the window has not opened; a patient not selected is not
// looked up.
TEST_F(FrameTest, TheIndexLookUpAddsTheSelectedPatientsUnopenedStudies) {
    AddStudy("5.9", 1);
    std::vector<std::string> asked;
    FrameHooks hooks;
    // Stands in for the index: it notes which patient was asked for and returns, among others, the
    // open study 5.9, the already held 5.8 and the unknown 5.7.
    hooks.relatedStudies = [&](const std::string& patientID) {
        asked.push_back(patientID);
        std::vector<StudyRootTags> found;
        for (const char* uid : {"5.9", "5.7", "5.8", ""}) found.push_back(Record(uid, &factory));
        return found;
    };
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>(), hooks);
    window->AddStudy(Record("5.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    StudyRootTags archived = Record("5.8", &factory);
    // The mark that tells the held record of 5.8 from the one the index returns, which has no
    // availability set. If the look-up replaced the held record, the mark would be lost.
    archived.InstanceAvailability = "OFFLINE";
    window->AddOfflineStudies({"P1"}, {archived});
    CPatientNode* patient = window->Model().GetTree()->FindPatient("P1");
    ASSERT_NE(patient, nullptr);
    // The selection is cleared first, so the look-up that follows has no patient to ask for,
    // whatever the window selected on opening.
    patient->SetSelected(false);
    window->LookUpRelatedStudies();
    EXPECT_TRUE(asked.empty()) << "a patient not selected is looked up";
    // Only the offline record added above; the study that is open does not count among the related
    // ones.
    EXPECT_EQ(patient->GetSRTCount(), 1);

    window->SelectPatient("P1");
    window->LookUpRelatedStudies();
    EXPECT_EQ(asked, std::vector<std::string>{"P1"});
    // Keyed by study UID, so the comparison does not depend on the order in which the look-up adds
    // its finds.
    std::map<std::string, std::string> held;
    for (int i = 0; i < patient->GetSRTCount(); ++i) {
        const StudyRootTags r = patient->GetSRT(i, 0);
        held[r.StudyInstanceUID] = r.InstanceAvailability;
    }
    EXPECT_EQ(held, (std::map<std::string, std::string>{{"5.7", ""}, {"5.8", "OFFLINE"}}))
        << "the open study is left out and the held record kept";
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Without a library of the main frame the window tells the site's library the key store names.
TEST_F(FrameTest, TheSitesLibraryOfTheKeyStoreHearsTheClose) {
    // The library's path is written before the window closes, as the close is what reads it.
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, kStudyInterfaceKey);
    ASSERT_TRUE(key);
    // A false result means that the value was written.
    ASSERT_FALSE(key->SetString("Path", TEST_STUDY_INTERFACE));
    AddStudy("4.8", 1);
    // hisRis stays unset here; that is what sends the window to the library named in the key
    // store.
    FrameHooks hooks;
    hooks.userName = "reader";
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>(), hooks);
    window->AddStudy(Record("4.8", &factory), &factory, true, false);
    window->Initialize(false, false);
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // RTLD_NOLOAD yields a handle only if the library is already in the process and does not load
    // it itself, so a null handle would mean that the close never brought it in. The handle counts
    // as a further reference, given back by the dlclose at the end.
    void* module = ::dlopen(TEST_STUDY_INTERFACE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "loaded by the close";
    // dlsym returns an untyped pointer; the cast must match the signature of TestCalls in the
    // library.
    auto calls = reinterpret_cast<const char* (*)()>(::dlsym(module, "TestCalls"));
    ASSERT_NE(calls, nullptr);
    // The library reports its calls as one string, each ended by a semicolon: the status first,
    // then the close, both naming the user from the hooks. It is read before the handle is
    // released.
    EXPECT_EQ(std::string(calls()), "status 1 [4.8 DOE^JANE reader pw= current=1];close 4.8 DOE^JANE reader pw= current=1;");
    ::dlclose(module);
}

// The site's library sees the keys first and may take them; a password field's keys it never sees.
TEST_F(FrameTest, TheSitesLibraryFiltersTheKeysButNeverSeesAPassword) {
    LoadedStudyInterface library(TEST_STUDY_INTERFACE, false);
    // Constructing the filter is enough to put it in the path of the keys typed below; no further
    // call installs it.
    StudyInterfaceFilter filter(library);
    QWidget top;
    auto* name = new QLineEdit(&top);
    auto* password = new QLineEdit(&top);
    // Apart from its position, the echo mode is all that sets this field apart from the other one.
    password->setEchoMode(QLineEdit::Password);
    password->move(0, 40);
    top.show();
    QTest::keyClicks(name, "wq");
    EXPECT_EQ(name->text(), "w") << "the library takes Q";
    QTest::keyClicks(password, "qq");
    EXPECT_EQ(password->text(), "qq");
    void* module = ::dlopen(TEST_STUDY_INTERFACE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(::dlsym(module, "TestCalls"));
    // Copied into a string before dlclose, because the characters belong to the library. Without
    // the symbol the text stays empty, and the counts expected to be 1 fail instead of a null
    // pointer being called.
    const std::string seen = calls ? calls() : "";
    ::dlclose(module);
    // Counts how often a message occurs, searching on from one character after the last find.
    // Exact counts are needed because a key event can pass through several widgets on its way and
    // must still be reported once.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("message 256 87;"), 1u) << seen;   // W pressed, once however far it travels
    EXPECT_EQ(count("message 258 119;"), 1u) << seen;  // and its character
    // Q is pressed three times, once in the name field and twice in the password field, and the
    // library may hear of the first only.
    EXPECT_EQ(count("message 256 81;"), 1u) << "Q in the name field only: " << seen;
    // Since the library takes the press of Q, no character message for it follows.
    EXPECT_EQ(count("message 258 113;"), 0u) << seen;
}

// The dialog is checked without an image first, then with one whose header differs from the
// record's usual texts, and last for the screen position it remembers.
TEST_F(FrameTest, TheStudyInformationShowsTheImageTexts) {
    StudyInfoDialog empty(nullptr, nullptr);
    EXPECT_EQ(empty.FieldText(1303), "");
    // An unknown field number gives null, so a caller has to check before using the field.
    EXPECT_EQ(empty.Field(9999), nullptr);
    // Forgets a position left by an earlier dialog, so the value read at the end comes from this
    // one.
    RememberedStudyInfoPosition().clear();
    AddStudy("3.9", 1);
    // A third image in the study's only series. The returned header is the one the source holds,
    // so the texts set next belong to this image alone.
    korvia::dsx::FakeDSXHeader& h = AddSlice(source, "3.9", "3.9.1", "3.9.1.9", 9, 16, FlatPixels(16, 0));
    h.SetText(T(0x0010, 0x0010), "ROE^RICHARD");
    h.SetText(T(0x0008, 0x0020), "20231224");
    // Declared before the dialog that is handed its address, so it also outlives it.
    CImage image("3.9.1.9", &h, 0, &factory);
    StudyInfoDialog dialog(nullptr, &image);
    EXPECT_EQ(dialog.FieldText(1303), "ROE RICHARD") << "the name as the image shows it";
    // 20231224 is the header's date; the fixture's records carry 20240510, so the text must have
    // come from the image.
    EXPECT_EQ(dialog.FieldText(1312), "2023 Dec 24");
    dialog.show();
    dialog.move(40, 30);
    QApplication::processEvents();
    // Compared with the position the window really has, frame included, rather than with 40 and
    // 30, as the platform may place it elsewhere. The events processed before this deliver the
    // move.
    EXPECT_EQ(RememberedStudyInfoPosition(), std::to_string(dialog.frameGeometry().x()) + "," +
                                                 std::to_string(dialog.frameGeometry().y()));
    dialog.hide();
}

// The frame's own hooks: the thumbnail rebuild 400 ms after the fill, the status panes on
// activation, panes swapped by screen points, and a refused graphics deletion keeping it open.
TEST_F(FrameTest, TimersStatusPanesSwapsAndGraphicsRefusal) {
    // A panel that draws nothing and keeps what the window asks of it: rebuilds add up, while
    // marks holds only the latest set.
    struct Panel : ThumbnailPanel {
        std::vector<std::string> rebuilt;
        std::vector<ThumbnailMark> marks;
        bool IsVisible() const override { return false; }
        void Show() override {}
        void Hide() override {}
        void MarkDisplayedSeries(const std::vector<ThumbnailMark>& m) override { marks = m; }
        void RebuildPages(const std::string& uid) override { rebuilt.push_back(uid); }
    } panel;
    app::CKorviaStatusBar bar;
    bar.SetMode(true);
    // Texts that activation has to replace; with empty panes the check below could not tell a
    // fresh text from one never written.
    bar.SetPaneString(1, "stale"), bar.SetPaneString(2, "stale");
    int refreshed = 0;
    // Read through a reference by the graphics hook, so the test can turn the refusal off later
    // without building a new window.
    bool refuse = true;
    FrameHooks hooks;
    hooks.thumbnails = &panel;
    hooks.statusBar = &bar;
    // The hooks capture locals by reference, so these have to live until the window is gone.
    hooks.statusChanged = [&] { ++refreshed; };
    hooks.deleteAllGraphics = [&](view::SeriesView&, bool&) { return !refuse; };
    AddStudy("5.9", 2);
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>(), hooks);
    area.addSubWindow(window);
    window->AddStudy(Record("5.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    // Activation writes the status panes and calls statusChanged.
    area.setActiveSubWindow(window);
    // Runs the event loop until the condition holds, for 5 seconds at most; the timer cannot fire
    // while the test body holds the thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.rebuilt.empty(); }, 5000)) << "the rebuild timer fired";
    EXPECT_EQ(panel.rebuilt.size(), 1u);
    EXPECT_EQ(panel.rebuilt[0], "5.9") << "the page of the opened study";
    // At least one refresh: how often the window gets activated is left open.
    EXPECT_GE(refreshed, 1);
    EXPECT_EQ(bar.Panes()[1].text, app::kNoProtocol);
    EXPECT_EQ(bar.Panes()[2].text, app::kNoProtocol);

    SeriesWindow& model = window->Model();
    ASSERT_EQ(model.GetViewAt(0, 1)->GetSeries()->GetSeriesUID(), "5.9.2");
    // The panes need their final geometry before their centres are turned into screen points, or
    // both points could fall into the same pane.
    QApplication::processEvents();
    const QPoint from = window->Pane(0)->mapToGlobal(window->Pane(0)->rect().center());
    const QPoint to = window->Pane(1)->mapToGlobal(window->Pane(1)->rect().center());
    // The panes held 5.9.1 and 5.9.2 from left to right; after the swap the order is reversed and
    // the marks reach the panel in the new order.
    window->SwapPanesAt(from, to);
    EXPECT_EQ(model.GetViewAt(0, 0)->GetSeries()->GetSeriesUID(), "5.9.2");
    EXPECT_EQ(model.GetViewAt(0, 1)->GetSeries()->GetSeriesUID(), "5.9.1");
    ASSERT_EQ(panel.marks.size(), 2u);
    EXPECT_EQ(panel.marks[0].seriesUID, "5.9.2");

    // a notice of the first pane's image, posted to the window, redraws that pane
    view::SeriesView& first = *model.GetViewAt(0, 0);
    // The pane must be clean before the notice is sent; if it were still dirty from the swap, the
    // check after draining would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.IsDirty(); }, 5000)) << "painted";
    DSXWindow handle = window->Handle();
    // The frame key ties the notice to the image the first pane shows at this moment.
    RELAYENTRY notice{first.GetCurrentImage()->FrameKey(), 1, 0};
    // Relaying only puts the notice into the window's queue and returns 1 for the one posted. The
    // pane is not touched until DrainMessages takes it out.
    ASSERT_EQ(DSXPluginManager::RelayWindowMessage(&handle, &notice), 1);
    window->DrainMessages();
    EXPECT_TRUE(first.IsDirty());
    EXPECT_FALSE(TakePostedMessage(handle)) << "the queue is drained";

    // The graphics hook is asked before the studies are given up: a refusal stops the close early
    // enough that the source has heard nothing.
    EXPECT_FALSE(window->close()) << "graphics not given up: the window stays";
    EXPECT_TRUE(factory.closed.empty());
    refuse = false;
    // The same window closes on the second try, and the list below shows that the refused attempt
    // left no extra notice.
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(factory.closed, std::vector<std::string>{"5.9"});
}

// Without a panel of the main frame the window shows its own: a page for its study after the
// first rebuild, a picture per series rendered by the generator, the shown series marked; a
// double-click fills a free pane, a thumbnail dropped on a pane shows its series there, and the
// toggle gives the panes the room back.
TEST_F(FrameTest, TheWindowsOwnThumbnailPanel) {
    AddStudy("6.9", 3);
    QMdiArea area;
    area.resize(900, 600);
    area.show();
    // No hooks are passed, so there is no panel from outside and the window makes its own.
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>());
    area.addSubWindow(window);
    window->resize(860, 560);
    window->AddStudy(Record("6.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    ThumbnailPanelWidget* panel = window->OwnThumbnails();
    ASSERT_NE(panel, nullptr);
    // The page appears only after the rebuild timer, so the test waits for the page and the panel
    // together.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->PageCount() == 1 && panel->IsVisible(); }, 5000));
    EXPECT_EQ(panel->PageStudy(0), "6.9");
    EXPECT_TRUE(panel->PageLabel(0).startsWith("CT 2024 May 10")) << panel->PageLabel(0).toStdString();
    ASSERT_EQ(panel->ThumbnailCount(0), 3);
    // The pictures are rendered in the background and may finish in any order; all three must be
    // there before their pixels are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->IsRendered(0, 0) && panel->IsRendered(0, 1) && panel->IsRendered(0, 2); },
                                5000))
        << "the generator renders the page's thumbnails";
    // series s is flat at 40 * s HU: brighter pictures for later series
    auto grey = [&](int i) { return qGray(panel->Picture(0, i).pixel(100, 100)); };
    // The slices are flat, so one pixel inside the picture speaks for the whole. More than 20
    // rules out a black picture, and the second check compares 0 HU with 80 HU.
    EXPECT_GT(grey(0), 20);
    EXPECT_LT(grey(0), grey(2));
    SeriesWindow& model = window->Model();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(panel->IsMarked(0, i)) << "shown in a pane: " << i;
    EXPECT_EQ(panel->ActiveStudy(), "6.9");

    // Emptying the pane and updating the marks takes the mark off the third series, as no pane
    // shows it now.
    model.GetViewAt(0, 2)->DetachSettings();
    model.UpdateThumbnailMarks();
    EXPECT_FALSE(panel->IsMarked(0, 2));
    // a double-click shows the series in the selected views; with none, in the first free pane
    for (int c = 0; c < model.GetColumns(); ++c)
        if (auto* v = model.GetViewAt(0, c); v->GetSeriesSettings()) v->GetSeriesSettings()->selected = c == 1;
    // Only pane 1 is selected, so the third series replaces the second one there. Pane 2 is free
    // but stays empty, because a selected view comes first.
    panel->DoubleClick(0, 2);
    EXPECT_EQ(model.GetViewAt(0, 1)->GetSeries(), panel->ThumbnailSeries(0, 2)) << "the selected view shows it";
    EXPECT_EQ(model.GetViewAt(0, 2)->GetSeries(), nullptr);
    // With the last selection gone, the same double-click falls back to the free panes: 0 and 1
    // are taken, so it lands in pane 2.
    model.GetViewAt(0, 1)->GetSeriesSettings()->selected = 0;
    panel->DoubleClick(0, 2);
    ASSERT_NE(model.GetViewAt(0, 2)->GetSeries(), nullptr) << "none selected: the first free pane shows it";
    EXPECT_EQ(model.GetViewAt(0, 2)->GetSeries(), panel->ThumbnailSeries(0, 2));
    EXPECT_TRUE(panel->IsMarked(0, 2));

    // the drag block of the third series dropped on the first pane: that pane shows it
    const auto block = thumbnails::EncodeDragBlock({"6.9", panel->ThumbnailSeries(0, 2)->GetSeriesUID(), "", 0});
    const QByteArray bytes(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
    // geometry() is relative to the pane's parent, which is the coordinate system the drop point
    // is given in.
    ASSERT_TRUE(window->DropSeries(bytes, window->Pane(0)->geometry().center()));
    EXPECT_EQ(model.GetViewAt(0, 0)->GetSeries(), panel->ThumbnailSeries(0, 2));
    EXPECT_FALSE(window->DropSeries(QByteArray("foreign"), window->Pane(0)->geometry().center()))
        << "a foreign payload fails without a word";

    // a series that left the tree after the pages were made is not touched
    CStudyNode* study = model.GetTree()->FindStudy("6.9");
    // Panes are emptied and the thumbnail work is stopped before the series is removed, so that
    // neither still holds it when it leaves the tree.
    for (int c = 0; c < 3; ++c) model.GetViewAt(0, c)->DetachSettings();
    window->StopThumbnails();
    study->RemoveSeries(2);
    // The page keeps its cell, but asking for the series gives null instead of a pointer to the
    // removed node, and the double-click then changes no pane.
    EXPECT_EQ(panel->ThumbnailSeries(0, 2), nullptr);
    panel->DoubleClick(0, 2);
    EXPECT_EQ(model.GetViewAt(0, 2)->GetSeries(), nullptr);

    QApplication::processEvents();
    // Measured while the panel is visible and after pending layout events; taken earlier, the
    // width could belong to an older layout.
    const int narrow = window->Pane(0)->width();
    model.ToggleThumbnailPanel();
    EXPECT_FALSE(panel->IsVisible());
    QApplication::processEvents();
    EXPECT_GT(window->Pane(0)->width(), narrow) << "the panes take the panel's room";
    model.ToggleThumbnailPanel();
    EXPECT_TRUE(panel->IsVisible());
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One panel for the windows, as the main frame's dock has it: only the window it serves
// drives it, that window's closing takes its pages before its studies go, the DICOMDIR
// source's studies get no pages, a new thumbnail size lays the cells out again, and the
// user's auto-popup setting decides whether a window's first pages bring the panel up.
TEST_F(FrameTest, APanelSharedByWindowsServesTheCurrentOneOnly) {
    AddStudy("6.7", 2);
    AddStudy("6.8", 1);
    // The window being served. The panel's tree callback and the windows' hooks read it at the
    // time of each call, so setting it switches them all at once; null means that there is no
    // tree.
    SeriesWindowFrame* current = nullptr;
    // Hides the fixture's member of the same name inside this test. AddStudy still fills the
    // member; the hook below reads this string.
    std::string source;
    // Declared before the MDI area and so destroyed after it: the panel outlives the windows that
    // point to it.
    ThumbnailPanelWidget shared([&]() -> CTree* { return current ? current->Model().GetTree() : nullptr; });
    shared.resize(300, 500);
    QMdiArea area;
    area.resize(900, 600);
    area.show();
    // Builds a window tied to the shared panel but does not initialize it, so the test can settle
    // which window is current first.
    auto make = [&](const std::string& uid) {
        FrameHooks hooks;
        hooks.thumbnails = &shared;
        hooks.thumbnailsServe = [&current](const SeriesWindowFrame& w) { return &w == current; };
        hooks.currentSource = [&source] { return source; };
        auto* w = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>(), std::move(hooks));
        area.addSubWindow(w);
        w->AddStudy(Record(uid, &factory), &factory, true, false);
        w->ServeThumbnails(shared);
        return w;
    };
    SeriesWindowFrame* a = make("6.7");
    SeriesWindowFrame* b = make("6.8");
    EXPECT_EQ(a->OwnThumbnails(), nullptr) << "the frame's panel: no panel of its own";
    // A switch takes two steps in this order: current is set, then ServeThumbnails hands the panel
    // over. The windows' hook compares against current, so the other order would serve a window
    // that does not yet count.
    current = a;
    a->ServeThumbnails(shared);
    a->Initialize(false, false);
    b->Initialize(false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared.PageCount() == 1 && shared.IsVisible(); }, 5000));
    EXPECT_EQ(shared.PageStudy(0), "6.7");
    // Calls the timer's handler directly instead of waiting for the timer. The page must still be
    // 6.7 with its two thumbnails; 6.8 would bring one.
    b->Model().OnTimer(kTimerThumbnailRebuild);
    b->Model().UpdateThumbnailMarks();
    EXPECT_EQ(shared.PageStudy(0), "6.7") << "a window that is not current leaves the panel alone";
    EXPECT_EQ(shared.ThumbnailCount(0), 2);

    current = b;
    b->ServeThumbnails(shared);
    b->Model().OnTimer(kTimerThumbnailRebuild);
    ASSERT_EQ(shared.PageCount(), 1);
    EXPECT_EQ(shared.PageStudy(0), "6.8");
    EXPECT_EQ(shared.ThumbnailCount(0), 1);
    EXPECT_TRUE(b->close());
    // Checked before the deferred delete runs, which shows that the pages go during close() itself
    // and not with the window's destruction.
    EXPECT_EQ(shared.PageCount(), 0) << "the closed window's pages went with it";
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    current = a;
    a->ServeThumbnails(shared);
    source = dsx_source::kOutside;
    // The source is asked for at each rebuild, so changing the string empties the panel at the
    // next one, and clearing it brings the page back.
    a->Model().OnTimer(kTimerThumbnailRebuild);
    EXPECT_EQ(shared.PageCount(), 0) << "the DICOMDIR source's studies get no pages";
    source.clear();
    a->Model().OnTimer(kTimerThumbnailRebuild);
    ASSERT_EQ(shared.PageCount(), 1);

    // The size mode is shared state outside this test, so the old value is kept and put back after
    // the checks.
    const int before = thumbnails::ThumbnailSize().mode;
    thumbnails::SetThumbnailSizeMode(thumbnails::kSizeMedium);
    // Setting the mode alone does not move the cells; this call lays them out for the new size.
    shared.SizeChanged();
    EXPECT_EQ(shared.ThumbnailRect(0, 0).width(), 112);
    thumbnails::SetThumbnailSizeMode(thumbnails::kSizeSmall);
    shared.SizeChanged();
    EXPECT_EQ(shared.ThumbnailRect(0, 0).width(), 64);
    thumbnails::SetThumbnailSizeMode(before);

    // a new window's first pages leave a hidden panel hidden when the user turned that off
    shared.Hide();
    bool popUp = false;
    // Asked when a window's first pages arrive. It answers no here, so the page is made while the
    // panel stays hidden.
    shared.popUp = [&popUp] { return popUp; };
    SeriesWindowFrame* c = make("6.8");
    current = c;
    c->ServeThumbnails(shared);
    c->Initialize(false, false);
    // Runs the rebuild at once, so the page count and the hidden panel are read after the pages
    // are certain to exist.
    c->Model().OnTimer(kTimerThumbnailRebuild);
    ASSERT_EQ(shared.PageCount(), 1);
    EXPECT_EQ(shared.PageStudy(0), "6.8");
    EXPECT_FALSE(shared.IsVisible());
    EXPECT_TRUE(c->close());
    EXPECT_TRUE(a->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// More series than the page's rows hold: the page's bar scrolls its columns, and the tab shows
// the page's state.
TEST_F(FrameTest, APageOfManySeriesScrolls) {
    AddStudy("8.9", 9);
    QMdiArea area;
    area.resize(900, 500);
    area.show();
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>());
    area.addSubWindow(window);
    window->resize(860, 460);
    window->AddStudy(Record("8.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    ThumbnailPanelWidget* panel = window->OwnThumbnails();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->PageCount() == 1 && panel->IsVisible(); }, 5000));
    // Several rounds, since handling one layout event can post another for a nested widget; the
    // explicit Relayout then works with the settled size.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    panel->PageWidget(0)->Relayout();
    const thumbnails::ThumbnailPage& page = *panel->PageWidget(0)->Page();
    ASSERT_EQ(page.GetGrid().columns, 1);
    const int rows = page.GetGrid().rows;
    // The premise of the test: if nine rows fitted, there would be no second column to scroll to.
    ASSERT_LT(rows, 9);
    auto* bar = panel->PageWidget(0)->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // The number of columns rounded up, less the one already in view. With 4 rows, (9 + 3) / 4
    // gives 3 columns and a maximum of 2.
    EXPECT_EQ(page.Bar().maximum, (9 + rows - 1) / rows - 1);
    const int top = panel->ThumbnailRect(0, 0).top();
    // Index rows is the first cell of the second column: with 4 rows, cells 0 to 3 fill the first
    // one.
    EXPECT_EQ(panel->ThumbnailRect(0, rows).top(), top) << "the next column starts at the top";
    // One step brings the second column into view, with its left edge at 7.
    bar->setValue(1);
    EXPECT_EQ(panel->ThumbnailRect(0, rows).left(), 7) << "the second column shows";
    window->Model().UpdateThumbnailMarks();
    EXPECT_FALSE(panel->findChild<QTabWidget*>()->tabIcon(0).isNull()) << "a study shown here has its tab's mark";
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// At the end of a streaming open the flagged study's images that no visible pane shows go to
// the preloader at priority 3.
TEST_F(FrameTest, TheFlaggedStudysHiddenImagesArePreloaded) {
    AddStudy("9.9", 3);
    QMdiArea area;
    area.resize(900, 500);
    area.show();
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>());
    area.addSubWindow(window);
    window->resize(860, 460);
    window->AddStudy(Record("9.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    SeriesWindow& model = window->Model();
    // the first study of a new window is its flagged one
    ASSERT_EQ(model.GetFlaggedStudy(), model.GetTree()->FindStudy("9.9"));
    for (int r = 0; r < model.GetRows(); ++r)  // the third series is shown nowhere
        for (int c = 0; c < model.GetColumns(); ++c)
            if (CSeriesNode* s = model.GetViewAt(r, c)->GetSeries(); s && s->GetSeriesUID() == "9.9.3")
                model.GetViewAt(r, c)->DetachSettings();
    CPreloadImage preloader;
    // A global pointer to a local object: it has to be reset before the preloader goes out of
    // scope, and is reset before the window closes.
    korvia::viewer::Display().preloader = &preloader;
    std::vector<std::string> queued;
    {
        // the loading threads wait on the queue's lock, so none takes an item before it is read here
        std::lock_guard<std::recursive_mutex> hold(preloader.Lock());
        // Queues the images and reads them back under the same lock; the mutex is recursive, so
        // this thread may lock it again inside these calls. Taking items at priority 3 until none
        // is left shows exactly what was queued there.
        window->PreloadFlaggedStudyImages();
        while (CLoadingItem* item = preloader.GetItem(3)) queued.push_back(item->image->sopInstanceUID);
    }
    korvia::viewer::Display().preloader = nullptr;
    // Sorted because the order in the queue is not what is being checked.
    std::sort(queued.begin(), queued.end());
    // Both images of the third series and none of the first two, which panes still show.
    EXPECT_EQ(queued, (std::vector<std::string>{"9.9.3.1", "9.9.3.2"}));
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A Shift drag from one pane released over another exchanges them; a plain drag, or a Shift
// drag released inside its own pane, does not.
TEST_F(FrameTest, AShiftDragExchangesPanes) {
    AddStudy("7.9", 2);
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    auto* window = new SeriesWindowFrame(std::make_unique<app::CMedicalImagingSystemDoc>());
    area.addSubWindow(window);
    window->AddStudy(Record("7.9", &factory), &factory, true, false);
    window->Initialize(false, false);
    QApplication::processEvents();
    SeriesWindow& model = window->Model();
    // Expects a series in the pane asked for, which holds here: two series, two panes.
    auto shownIn = [&](int c) { return model.GetViewAt(0, c)->GetSeries()->GetSeriesUID(); };
    view::qt::SeriesViewWidget* pane = window->Pane(0);
    const QPoint inside = pane->rect().center();
    // The second pane's centre in the first pane's coordinates, since the release is sent to the
    // pane where the button went down, even when the pointer is over another.
    const QPoint overSecond = pane->mapFromGlobal(window->Pane(1)->mapToGlobal(window->Pane(1)->rect().center()));
    struct Drag {
        Qt::KeyboardModifiers press, release;
        QPoint end;
        bool exchanged;
    };
    // Third row: Shift held at the press but let go before the release does not count, so the key
    // is needed at both ends. The one drag that exchanges comes last, so the rows before it start
    // from the original order.
    const Drag drags[] = {{Qt::NoModifier, Qt::NoModifier, overSecond, false},
                          {Qt::ShiftModifier, Qt::ShiftModifier, inside + QPoint(3, 3), false},
                          {Qt::ShiftModifier, Qt::NoModifier, overSecond, false},
                          {Qt::ShiftModifier, Qt::ShiftModifier, overSecond, true}};
    for (const Drag& d : drags) {
        const std::string before = shownIn(0);
        QTest::mousePress(pane, Qt::LeftButton, d.press, inside);
        QTest::mouseRelease(pane, Qt::LeftButton, d.release, d.end);
        // An exchange is recognised by the first pane showing another series than before the drag.
        EXPECT_EQ(shownIn(0) != before, d.exchanged) << d.end.x() << " " << int(d.press) << int(d.release);
    }
    // One exchange in four drags leaves the two series in reversed order.
    EXPECT_EQ(shownIn(0), "7.9.2");
    EXPECT_EQ(shownIn(1), "7.9.1");
    EXPECT_TRUE(window->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
