// The frame's study manager, off screen: made at start with a tab for the local index, it lists
// a study stored there, the Find Studies command shows and hides it, and opening the study gives
// a series window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTimer>
#include <QTableView>

#include "FakeLogin.h"
#include "FrameSession.h"
#include "IndexSupport.h"
#include "MainFrame.h"
#include "StudyManagerService.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Ids.h"

namespace {

namespace odbc = korvia::sitebase::odbc;
using namespace korvia::viewer;

QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "viewer_study_manager_start_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

TEST(StudyManagerStart, ListsTheLocalIndexAndOpensAStudyIntoASeriesWindow) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    CUserProfile::Current().Clear();
    korvia::studyindex::test::IndexRoot index;
    {
        odbc::Statement s(*index.db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                  {std::string("P1"), std::string("DOE^JANE")});
        auto puid = odbc::QueryInteger(*index.db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                                       {std::string("P1")});
        s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", "
                  "\"StudyDate\") VALUES (?, ?, ?, ?, ?)",
                  {std::string("1.2.3"), std::string("P1"), puid, std::string("CT"), std::string("20240510")});
    }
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
        ASSERT_GE(manager->TabCount(), 1);
        EXPECT_EQ(manager->GetTab(0).factory->GetIdentifier(), dsx_source::kLocalDatabase);
        EXPECT_TRUE(frame.CreateStudyManager()) << "a second call keeps the one made";
        EXPECT_EQ(frame.StudyManagerModel(), manager);

        // The login shows it with the index's studies.
        frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
        EXPECT_TRUE(service->IsVisible());
        ASSERT_EQ(manager->GetTab(0).list->RowCount(), 1);
        EXPECT_EQ(manager->GetTab(0).list->Row(0).Record().StudyInstanceUID, "1.2.3");
        EXPECT_EQ(frame.StudyManagerWindow()->List(0)->model()->rowCount(), 1);

        EXPECT_TRUE(frame.OnCommand(ids::kFindStudies));
        EXPECT_FALSE(service->IsVisible()) << "Find Studies hides a shown study manager";
        EXPECT_TRUE(frame.OnCommand(ids::kFindStudies));
        EXPECT_TRUE(service->IsVisible());

        // A failure would ask in a modal box: its text is kept and the box closed.
        std::string told;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told += box->text().toStdString() + " " + box->informativeText().toStdString() + "\n";
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(50);
        manager->GetTab(0).list->Select(0, true);
        manager->OpenSelectedStudies(false, false, false);
        closer.stop();
        EXPECT_EQ(told, "");
        QApplication::processEvents();
        ASSERT_EQ(frame.SeriesWindows().size(), 1u);
        EXPECT_EQ(frame.findChild<QMdiArea*>()->subWindowList().size(), 1);
        EXPECT_FALSE(service->IsVisible()) << "a load hides the study manager";
    }
    App().StudyIndexDatabase = nullptr;
    CUserProfile::Current().Clear();
}

struct NoLock : login::LockDialogRunner {
    login::LockDialogEnd Run(const std::string&, bool) override { return {}; }
};

TEST(StudyManagerStart, TheOpenStudyMethodsFindTheStudyInTheSourceAndOpenIt) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    QtApp();
    CUserProfile::Current().Clear();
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
        login::test::FakeFactory factory;
        factory.script.choose = "Site";
        auto services = login::test::FakeServices(&factory, nullptr, nullptr);
        services.loginSources = [] { return std::vector<login::LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        login::CLoginManager manager(std::move(services));
        NoLock lock;
        app::MainFrame frame(false);
        frame.resize(900, 600);
        app::FrameSessionParts parts;
        parts.manager = &manager;
        parts.lockDialog = &lock;
        parts.idleSeconds = [] { return std::uint64_t{0}; };
        frame.StartSession(std::move(parts));
        app::CAutomationDocument& automation = frame.SessionHost()->Document();
        const std::string local = dsx_source::kLocalDatabase;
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
        EXPECT_FALSE(automation.Call("oleOpenStudy2", keys({"P1", ""}, {"{no-such-source}"})));
        EXPECT_FALSE(automation.Call("oleOpenStudy3", keys({"P9", "", "1.2.3"}, {local})))
            << "the study UID counts only without the other keys";
        EXPECT_TRUE(frame.SeriesWindows().empty());
        EXPECT_TRUE(automation.Call("oleOpenStudy3", keys({"", "", "1.2.3"}, {local})));
        QApplication::processEvents();
        EXPECT_EQ(frame.SeriesWindows().size(), 1u);
        EXPECT_TRUE(automation.Call("oleOpenStudy2", keys({"", "ACC"}, {local}))) << "the accession number as a prefix";
        closer.stop();
        EXPECT_EQ(told, "");
    }
    App().StudyIndexDatabase = nullptr;
    CUserProfile::Current().Clear();
}

}  // namespace
