// The frame's study manager, off screen: made at start with a tab for the local index, it lists
// a study stored there, the Find Studies command shows and hides it, and opening the study gives
// a series window.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTimer>
#include <QTableView>
#include <QHeaderView>
#include <QToolBar>

#include <tuple>

#include "FakeLogin.h"
#include "FrameSession.h"
#include "IndexSupport.h"
#include "MainFrame.h"
#include "StudyManagerDialogs.h"
#include "StudyManagerService.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "korvia/test/QtApp.h"

namespace {

namespace odbc = korvia::sitebase::odbc;
using namespace korvia::viewer;

// Each test calls this before it makes its first widget, because Qt widgets need a living
// QApplication.
QApplication& QtApp() { return korvia::test::QtApp(); }

// Walks through the whole life of the study manager in one frame: absent, created, shown by the
// login request, toggled by the command, and hidden again once a study is opened from its list.
TEST(StudyManagerStart, ListsTheLocalIndexAndOpensAStudyIntoASeriesWindow) {
    // The skip comes before the profile or the application's database pointer is touched, so a
    // skipped test has nothing to put back.
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    // The profile is reached through a global accessor and outlives the test, so it is emptied
    // here and again at the end; otherwise values kept by one test could steer the next.
    prefs::TheUserProfile().RemoveAll();
    korvia::studyindex::test::IndexRoot index;
    {
        // The block ends the statement's life before the application starts to use the same
        // database.
        odbc::Statement s(*index.db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                  {std::string("P1"), std::string("DOE^JANE")});
        // The insert names no PatientUID, so the value the index gave the patient is read back;
        // the study row below needs it to point at its patient.
        auto puid = odbc::QueryInteger(*index.db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                                       {std::string("P1")});
        s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                  "\"StudyDate\") VALUES (?, ?, ?, ?, ?)",
                  {std::string("1.2.3"), std::string("P1"), puid, std::string("CT"), std::string("20240510")});
    }
    // Only a plain pointer is lent; `index` stays the owner. The frame therefore lives in an inner
    // block, and the pointer is cleared after the frame is gone and before `index` is destroyed.
    App().StudyIndexDatabase = index.db.get();
    {
        app::MainFrame frame(false);
        frame.resize(900, 600);
        frame.show();
        EXPECT_EQ(frame.GetStudyManager(), nullptr) << "nothing before the start-up step";
        ASSERT_TRUE(frame.CreateStudyManager());
        studies::StudyManager* manager = frame.StudyManagerModel();
        ASSERT_NE(manager, nullptr);
        contracts::StudyManager* service = frame.GetStudyManager();
        ASSERT_NE(service, nullptr);
        // At least one tab, not exactly one, is asked for, so further sources would not break the
        // test; the local index has to be the first.
        ASSERT_GE(manager->TabCount(), 1);
        EXPECT_EQ(manager->GetTab(0).factory->GetIdentifier(), dsx_source::kLocalDatabase);
        EXPECT_TRUE(frame.CreateStudyManager()) << "a second call keeps the one made";
        EXPECT_EQ(frame.StudyManagerModel(), manager);

        // The login shows it with the index's studies.
        frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
        EXPECT_TRUE(service->IsVisible());
        // The row is checked twice, in the list's own model and in the Qt table below, so a list
        // that was filled but not passed on to its view would be noticed.
        ASSERT_EQ(manager->GetTab(0).list->RowCount(), 1);
        EXPECT_EQ(manager->GetTab(0).list->Row(0).Record().StudyInstanceUID, "1.2.3");
        EXPECT_EQ(frame.StudyManagerWindow()->List(0)->model()->rowCount(), 1);

        EXPECT_TRUE(frame.OnCommand(ids::kFindStudies));
        EXPECT_FALSE(service->IsVisible()) << "Find Studies hides a shown study manager";
        EXPECT_TRUE(frame.OnCommand(ids::kFindStudies));
        EXPECT_TRUE(service->IsVisible());

        // A failure would ask in a modal box: its text is kept and the box closed.
        std::string told;
        // A modal box runs its own event loop and would hold the test inside the call that opened
        // it. The timer still fires in that inner loop and closes the box from there.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // The cast gives null both when no modal widget is active and when it is some other
            // kind of dialog, so only message boxes are closed.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told += box->text().toStdString() + " " + box->informativeText().toStdString() + "\n";
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(50);
        manager->GetTab(0).list->Select(0, true);
        manager->OpenSelectedStudies(false, false, false);
        closer.stop();
        // Each box adds at least a line break, so an empty string means that no box was caught,
        // not even one without text.
        EXPECT_EQ(told, "");
        // Lets the work queued by the opening run before the windows are counted.
        QApplication::processEvents();
        ASSERT_EQ(frame.SeriesWindows().size(), 1u);
        // One sub-window for one series window: the study manager is not itself a child window of
        // this area.
        EXPECT_EQ(frame.findChild<QMdiArea*>()->subWindowList().size(), 1);
        EXPECT_FALSE(service->IsVisible()) << "a load hides the study manager";
    }
    App().StudyIndexDatabase = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

// Returns a default result at once instead of showing a dialog, so no test waits for someone to
// unlock the session.
struct NoLock : login::LockDialogRunner {
    login::LockDialogEnd Run(const std::string&, bool) override { return {}; }
};

// A main frame whose session logs in at the site source, as the automation client finds it.
struct SessionFrame {
    // The order of the members matters. The manager is built from the factory, and the frame gets
    // pointers to the manager and the lock; as the last member the frame is destroyed first, while
    // everything it points to still exists.
    login::test::FakeFactory factory;
    login::CLoginManager manager{Services(factory)};
    NoLock lock;
    app::MainFrame frame{false};
    SessionFrame() {
        frame.resize(900, 600);
        app::FrameSessionParts parts;
        parts.manager = &manager;
        parts.lockDialog = &lock;
        // Reports zero idle seconds at each call, so the session sees a user who is active.
        parts.idleSeconds = [] { return std::uint64_t{0}; };
        frame.StartSession(std::move(parts));
    }
    // Static because it runs while `manager` is being initialized, when the lock and the frame do
    // not exist yet; it may use only the factory passed to it.
    static login::CLoginManager::Services Services(login::test::FakeFactory& factory) {
        // The scripted choice has to equal the name of the single source row below, "Site", for
        // the login to find it.
        factory.script.choose = "Site";
        auto services = login::test::FakeServices(&factory, nullptr, nullptr);
        services.loginSources = [] { return std::vector<login::LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        return services;
    }
};

// Calls the automation methods by name, first with requests that must be refused and then with
// ones that must open the study, so that the window count shows that the refusals left nothing
// behind.
TEST(StudyManagerStart, TheOpenStudyMethodsFindTheStudyInTheSourceAndOpenIt) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    prefs::TheUserProfile().RemoveAll();
    korvia::studyindex::test::IndexRoot index;
    {
        odbc::Statement s(*index.db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                  {std::string("P1"), std::string("DOE^JANE")});
        auto puid = odbc::QueryInteger(*index.db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                                       {std::string("P1")});
        s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                  "\"StudyDate\", \"AccessionNumber\") VALUES (?, ?, ?, ?, ?, ?)",
                  {std::string("1.2.3"), std::string("P1"), puid, std::string("CT"), std::string("20240510"),
                   std::string("ACC7")});
    }
    App().StudyIndexDatabase = index.db.get();
    {
        SessionFrame session;
        login::CLoginManager& manager = session.manager;
        app::MainFrame& frame = session.frame;
        app::CAutomationDocument& automation = frame.SessionHost()->Document();
        const std::string local = dsx_source::kLocalDatabase;
        // Builds an argument list as the identifier methods expect it: the search keys, eight
        // numbers all "0", then the source if there is one. Two keys and a source give 2 + 8 + 1 =
        // 11 arguments, three keys and a source give 12.
        auto keys = [](std::vector<std::string> head, std::vector<std::string> tail = {}) {
            for (int i = 0; i < 8; ++i) head.push_back("0");
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        std::string told;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told += box->text().toStdString() + "\n";
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(50);

        // The first call logs in through the login request.
        EXPECT_FALSE(automation.Call("oleOpenStudy", keys({"P9", ""})));
        EXPECT_TRUE(manager.IsLoggedIn());
        EXPECT_FALSE(automation.Call("oleOpenStudy3", keys({"", "", ""}, {local}))) << "no key at all";
        // The patient does exist; the unknown source alone is enough to refuse the call.
        EXPECT_FALSE(automation.Call("oleOpenStudy2", keys({"P1", ""}, {"{no-such-source}"})));
        EXPECT_FALSE(automation.Call("oleOpenStudy3", keys({"P9", "", "1.2.3"}, {local})))
            << "the study UID counts only without the other keys";
        EXPECT_TRUE(frame.SeriesWindows().empty());
        // With patient and accession number empty, the study UID is used, and the same UID that
        // did not help beside P9 now finds the study.
        EXPECT_TRUE(automation.Call("oleOpenStudy3", keys({"", "", "1.2.3"}, {local})));
        QApplication::processEvents();
        EXPECT_EQ(frame.SeriesWindows().size(), 1u);
        // "ACC" finds the study stored with "ACC7", with no patient given.
        EXPECT_TRUE(automation.Call("oleOpenStudy2", keys({"", "ACC"}, {local}))) << "the accession number as a prefix";
        closer.stop();
        // The refusals are told to the caller through the return value only; none of them put up a
        // message box.
        EXPECT_EQ(told, "");
    }
    App().StudyIndexDatabase = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

// Shown at the login on a new data root (no placement kept), the study manager opens inside the
// series area, below every tool bar, as large as that area allows (a frame of 1280 x 1000 shows a
// dozen rows or more). The frame's size and tool bar rows settle only after it is shown (the
// window manager's answer): until the user moves it, the study manager follows the area.
TEST(StudyManagerStart, TheFirstShowIsInsideTheSeriesAreaBelowTheToolBars) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    prefs::TheUserProfile().RemoveAll();
    korvia::studyindex::test::IndexRoot index;
    // The index stays empty here: the test is about placement, and an empty list has the same
    // geometry.
    App().StudyIndexDatabase = index.db.get();
    {
        SessionFrame session;
        app::MainFrame& frame = session.frame;
        // Replaces the 900 x 600 that SessionFrame sets, since the row count checked below needs
        // the taller frame.
        frame.resize(1280, 1000);
        frame.show();
        QApplication::processEvents();
        session.frame.SessionHost()->Document().Call("oleShowSearchWindow", {"1"});  // logs in first
        ASSERT_TRUE(session.manager.IsLoggedIn());
        QApplication::processEvents();
        studies::StudyManagerDialog* dialog = frame.StudyManagerWindow();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        auto* mdi = frame.findChild<QMdiArea*>();
        // Compares rectangles in screen coordinates: the area and the tool bars are mapped to the
        // screen, and the geometry of a top-level window is given in those coordinates already.
        // `when` names the moment in the failure text, as the check runs more than once.
        auto inside = [&](const char* when) {
            const QRect area(mdi->mapToGlobal(QPoint(0, 0)), mdi->size());
            const QRect placed = dialog->geometry();
            EXPECT_TRUE(area.contains(placed)) << when << ": area " << area.x() << "," << area.y() << " " << area.width()
                                               << "x" << area.height() << ", study manager " << placed.x() << ","
                                               << placed.y() << " " << placed.width() << "x" << placed.height();
            // A hidden tool bar may keep an old rectangle that overlaps, so only visible ones
            // count.
            for (QToolBar* bar : frame.findChildren<QToolBar*>()) {
                const QRect shown(bar->mapToGlobal(QPoint(0, 0)), bar->size());
                EXPECT_FALSE(bar->isVisible() && shown.intersects(placed)) << when << ": a tool bar under the study manager";
            }
        };
        inside("shown");
        const QTableView* list = dialog->List(0);
        // The visible height divided by the height of one row; the integer division counts whole
        // rows only. A viewport of 360 pixels with rows of 30 would just reach 12.
        EXPECT_GE(list->viewport()->height() / list->verticalHeader()->defaultSectionSize(), 12);
        // the frame's size settles after the show: the study manager follows the series area
        frame.resize(1000, 740);
        // The follow-up to a resize may arrive through the event loop, so the events are handled
        // before the placement is checked.
        QApplication::processEvents();
        inside("the frame made smaller");
        // moved by the user, it stays where it was put
        const QRect own = dialog->geometry().translated(5, 5);
        // Setting the geometry from outside stands for the user's move. The shift of five pixels
        // makes the placement differ from the one the study manager chose itself.
        dialog->setGeometry(own);
        // The frame grows again, so a study manager that still followed the area would change its
        // size and fail the comparison.
        frame.resize(1280, 1000);
        QApplication::processEvents();
        EXPECT_EQ(dialog->geometry(), own);
    }
    App().StudyIndexDatabase = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

// The HIS/RIS library as a closing series window tells it.
struct RecordingCloses : view::window::StudyCloseLibrary {
    // Keeps copies of the records, so they can be read after the window that sent them has closed.
    std::vector<view::window::StudyCloseRecord> closed;
    bool OffersSetStudyStatus() const override { return false; }
    void SetStudyStatus(const std::vector<view::window::StudyCloseRecord>&) override {}
    void OnStudyClose(const view::window::StudyCloseRecord& record) override { closed.push_back(record); }
};

// Opens two studies in two windows and closes them one after the other, checking after each close
// whether the study manager is hidden or shown and what the closing window reported.
TEST(StudyManagerStart, TheLastWindowClosedBringsTheStudyManagerBackAndNamesWhoClosedIt) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    prefs::TheUserProfile().RemoveAll();
    korvia::studyindex::test::IndexRoot index;
    {
        odbc::Statement s(*index.db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                  {std::string("P1"), std::string("DOE^JANE")});
        auto puid = odbc::QueryInteger(*index.db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                                       {std::string("P1")});
        // Both studies belong to the same patient, so either may turn up as a prior in the other's
        // window; the checks on the close records allow for that.
        for (const char* uid : {"1.2.3", "1.2.4"})
            s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                      "\"StudyDate\") VALUES (?, ?, ?, ?, ?)",
                      {std::string(uid), std::string("P1"), puid, std::string("CT"), std::string("20240510")});
    }
    App().StudyIndexDatabase = index.db.get();
    {
        SessionFrame session;
        app::MainFrame& frame = session.frame;
        frame.show();
        frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
        ASSERT_TRUE(session.manager.IsLoggedIn());
        const std::string user = session.manager.GetUserName();
        ASSERT_FALSE(user.empty());
        // No explicit CreateStudyManager call here: after the login request the model has to be
        // there already.
        studies::StudyManager* manager = frame.StudyManagerModel();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->loggedInUser, user) << "whose held studies stay held";
        contracts::StudyManager* service = frame.GetStudyManager();
        ASSERT_TRUE(service->IsVisible());
        ASSERT_EQ(manager->GetTab(0).list->RowCount(), 2);

        // SelectOnly drops the earlier selection; otherwise opening row 1 would take the study of
        // row 0 along.
        auto open = [&](int row) {
            manager->GetTab(0).list->SelectOnly(row);
            manager->OpenSelectedStudies(false, false, false);
            QApplication::processEvents();
        };
        open(0);
        ASSERT_EQ(frame.SeriesWindows().size(), 1u);
        auto* first = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.findChild<QMdiArea*>()->subWindowList().at(0));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->isMaximized()) << "a study is read over the whole area";
        EXPECT_EQ(first->Hooks().userName, user);
        EXPECT_FALSE(service->IsVisible());
        // The window hooks hold only the address of this recorder, which is destroyed before the
        // frame. Both windows are therefore closed before the block ends.
        RecordingCloses closes;
        // Set on this one window only; the second window gets the recorder just before it is
        // closed.
        first->Hooks().hisRis = &closes;

        // One window of two closed: the study manager stays hidden.
        open(1);
        ASSERT_EQ(frame.SeriesWindows().size(), 2u);
        EXPECT_FALSE(service->IsVisible());
        first->close();
        // Lets the closing finish, so that the frame's list no longer holds the window when it is
        // counted.
        QApplication::processEvents();
        ASSERT_EQ(frame.SeriesWindows().size(), 1u);
        EXPECT_FALSE(service->IsVisible()) << "another window is still open";
        // The window's own study; the patient's other study may have joined it as a prior.
        ASSERT_GE(closes.closed.size(), 1u);
        // Priors are reported too, but exactly one record may be marked as current, and the next
        // check wants the window's own study to be the first record.
        EXPECT_EQ(std::count_if(closes.closed.begin(), closes.closed.end(), [](const auto& r) { return r.current; }), 1);
        EXPECT_EQ(closes.closed[0].studyUID, manager->GetTab(0).list->Row(0).Record().StudyInstanceUID);
        EXPECT_EQ(closes.closed[0].userName, user) << "the close record names who closed the study";

        // The last one closed: the study manager is back.
        auto* last = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.findChild<QMdiArea*>()->subWindowList().at(0));
        ASSERT_NE(last, nullptr);
        last->Hooks().hisRis = &closes;
        last->close();
        QApplication::processEvents();
        EXPECT_TRUE(frame.SeriesWindows().empty());
        EXPECT_TRUE(service->IsVisible()) << "closing the last window shows the study manager";
        // The recorder was not emptied in between: one current record from the first window and
        // one from the second make 2.
        EXPECT_EQ(std::count_if(closes.closed.begin(), closes.closed.end(), [](const auto& r) { return r.current; }), 2)
            << "each window's own study";
    }
    App().StudyIndexDatabase = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

// The HIS/RIS library as the open methods tell it.
struct RecordingHisRis : studies::StudyInterfaceLibrary {
    // Collects the notices of all senders in order of arrival; the test sorts out the frame's own
    // by their window handle.
    std::vector<studies::StudyInfo> opened;
    bool GetStudyStatus(const studies::StudyInfo&, std::string&, std::string&) override { return false; }
    void OnStudyOpen(const studies::StudyInfo& study) override { opened.push_back(study); }
    void SetStudyStatus(const std::vector<studies::StudyInfo>&) override {}
    void OnStudyClose(const studies::StudyInfo&) override {}
};

// Puts the sources into the list in the order given, which is the order they are tried in. The
// values go in unescaped, so callers pass plain text only. An empty `sources` gives a study
// without any source, and `doctype` lands before the root element, where XML requires it.
std::string StudyList(const std::string& patient, const std::vector<std::string>& sources, const std::string& doctype = "") {
    std::string xml = doctype + "<hp:AutomationOpenStudyInfo xmlns:hp=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" PatientID=\"" +
                      patient + "\"><hp:AutomationStudy>";
    for (const std::string& s : sources) xml += "<hp:AutomationImageSource GUID=\"" + s + "\"/>";
    return xml + "</hp:AutomationStudy></hp:AutomationOpenStudyInfo>";
}

// Opens the same patient's studies through three automation methods in turn and follows two things
// across them: the layout of the active window, and the number of the frame's notices, which must
// rise by one for each success and stay put on a refusal.
TEST(StudyManagerStart, TheListMethodsOpenThePatientsStudiesNewestFirstInTheAskedLayout) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    prefs::TheUserProfile().RemoveAll();
    korvia::studyindex::test::IndexRoot index;
    {
        odbc::Statement s(*index.db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                  {std::string("P1"), std::string("DOE^JANE")});
        auto puid = odbc::QueryInteger(*index.db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                                       {std::string("P1")});
        // The older study first, as the index lists them.
        for (const auto& [uid, date, accession] : {std::tuple{"1.2.3", "20240510", "A1"}, std::tuple{"1.2.4", "20240601", "A2"}})
            s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                      "\"StudyDate\", \"AccessionNumber\") VALUES (?, ?, ?, ?, ?, ?)",
                      {std::string(uid), std::string("P1"), puid, std::string("CT"), std::string(date), std::string(accession)});
    }
    App().StudyIndexDatabase = index.db.get();
    {
        SessionFrame session;
        app::MainFrame& frame = session.frame;
        app::CAutomationDocument& automation = frame.SessionHost()->Document();
        // Made by hand before the first automation call, because the recorder has to be in place
        // on the model when the first study is opened.
        ASSERT_TRUE(frame.CreateStudyManager());
        RecordingHisRis his;
        // Only the address is kept, and `his` is destroyed before the session, so the pointer is
        // taken back at the end of the block.
        frame.StudyManagerModel()->studyInterface = &his;
        const std::string local = dsx_source::kLocalDatabase;
        // Gives null when no sub-window is active or the active one is no series window, so each
        // use is preceded by a check.
        auto active = [&]() -> view::window::SeriesWindow* {
            auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.findChild<QMdiArea*>()->activeSubWindow());
            return window ? &window->Model() : nullptr;
        };
        std::string told;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told += box->text().toStdString() + "\n";
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(50);

        // oleOpenStudy5 without protocols: the grid asked for, negative numbers as none; an
        // unknown source is passed over for the next one.
        // The frame's own notice after a hand-over (the study manager tells of each study too).
        auto frameNotices = [&] {
            // Filtered afresh from everything recorded so far, so the count is a running total for
            // the test: 1, then 2, then 3.
            std::vector<studies::StudyInfo> notices;
            for (const studies::StudyInfo& n : his.opened)
                if (n.window == frame.Handle()) notices.push_back(n);
            return notices;
        };
        // Eleven arguments: the list, the rows, "2" for the columns, further numbers with "-1"
        // among them, and an empty protocol text at the end.
        auto list5 = [](const std::string& xml, const std::string& rows) {
            return std::vector<std::string>{xml, rows, "2", "-1", "3", "1", "0", "0", "0", "0", ""};
        };
        EXPECT_TRUE(automation.Call("oleOpenStudy5", list5(StudyList("P1", {"{no-such-source}", local}), "1")));
        QApplication::processEvents();
        ASSERT_EQ(frame.SeriesWindows().size(), 1u);
        ASSERT_NE(active(), nullptr);
        // The grid is the one asked for, one row by two columns.
        EXPECT_EQ(active()->GetRows(), 1);
        EXPECT_EQ(active()->GetColumns(), 2);
        CTree* tree = active()->GetTree();
        ASSERT_NE(tree, nullptr);
        EXPECT_NE(tree->FindStudy("1.2.4"), nullptr);
        EXPECT_NE(tree->FindStudy("1.2.3"), nullptr) << "the patient's other study comes along";
        // The notice names the first record handed over: the newest study.
        const std::vector<studies::StudyInfo> notices = frameNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].patientID, "P1");
        // "A2" belongs to the study of 20240601, "A1" to that of 20240510. The older one was
        // inserted first, so "A2" in the notice shows that the studies were put in order by date
        // before the hand-over.
        EXPECT_EQ(notices[0].accessionNumber, "A2");
        EXPECT_EQ(notices[0].username, "alice");

        // Lists that are refused open nothing and tell the HIS/RIS nothing.
        const std::string entity = "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>";
        // In turn: no source at all, a document type declaration, XML that is not well formed,
        // only an unknown source, and an unknown patient.
        for (const std::string& bad : {StudyList("P1", {}), StudyList("P1", {local}, entity), std::string("<unclosed"),
                                       StudyList("P1", {"{no-such-source}"}), StudyList("P9", {local})})
            EXPECT_FALSE(automation.Call("oleOpenStudy5", list5(bad, "1"))) << bad;
        EXPECT_FALSE(automation.Call("oleOpenStudy4", {StudyList("P1", {local}), "0", "0", "0", "<hp:ProtocolList/>"}))
            << "a protocol list that does not follow its schema";
        // Both counts are unchanged from the first success, so the refused calls neither opened
        // nor replaced a window.
        EXPECT_EQ(frame.SeriesWindows().size(), 1u);
        EXPECT_EQ(frameNotices().size(), 1u);

        // oleOpenStudy4 opens with protocols and no layout; the current window is replaced.
        EXPECT_TRUE(automation.Call("oleOpenStudy4", {StudyList("P1", {local}), "1", "0", "0", ""}));
        QApplication::processEvents();
        EXPECT_EQ(frame.SeriesWindows().size(), 1u);
        EXPECT_EQ(frameNotices().size(), 2u);

        // The identifier methods take their layout too.
        std::vector<std::string> keys{"", "", "1.2.3", "0", "1", "2", "1", "1", "1", "0", "0", local};
        EXPECT_TRUE(automation.Call("oleOpenStudy3", keys));
        QApplication::processEvents();
        ASSERT_NE(active(), nullptr);
        EXPECT_EQ(active()->GetRows(), 2);
        EXPECT_EQ(active()->GetColumns(), 1);
        EXPECT_EQ(frameNotices().size(), 3u);
        closer.stop();
        EXPECT_EQ(told, "");
        // Detached while `his` still exists, so the frame's destruction cannot reach the recorder
        // after it is gone.
        frame.StudyManagerModel()->studyInterface = nullptr;
    }
    App().StudyIndexDatabase = nullptr;
    prefs::TheUserProfile().RemoveAll();
}

}  // namespace
