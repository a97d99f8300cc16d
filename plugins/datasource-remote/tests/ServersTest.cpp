// The device list of the remote tab and the servers page: their headless models, and the Qt
// widgets over them on the offscreen platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "DSXObjects.h"
#include "PluginFixture.h"
#include "ServerModels.h"
#include "ServerWidgets.h"
#include "StoredLogin.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyservices/StudyIndexSets.h"
#include "korvia/test/Tools.h"

namespace korvia::dsxnet::test {
namespace {

// Fills the Server table of the test index with device rows, which the list and page models and
// the widgets over them then load. The tests compare what is shown, what is stored and what the
// user is told, the last through the prompt_ of the base fixture.
class Servers : public PluginTest {
protected:
    int Add(const std::string& desc, const std::string& ae, const std::string& source, const std::string& type,
            int isDefault = 0, const std::string& port = "104") {
        studyservices::CServersSet set(index_->db.get());
        EXPECT_TRUE(set.Open(0, nullptr, 0));
        set.AddNew();
        set.m_Description = desc;
        set.m_AETitle = ae;
        set.m_Hostname = "127.0.0.1";
        set.m_Port = port;
        set.m_Source = source;
        set.m_Type = type;
        set.m_Default = isDefault;
        EXPECT_TRUE(set.Update());
        set.Close();
        return static_cast<int>(studyindex::test::Count(*index_->db, "SELECT MAX([Server ID]) FROM [Server]"));
    }
    // Keeps the model's row order, so comparing the result checks the sorting as well as the
    // filter.
    static std::vector<std::string> Descriptions(const DeviceListModel& m) {
        std::vector<std::string> out;
        for (const auto& r : m.Rows()) out.push_back(r.description);
        return out;
    }
};

TEST_F(Servers, TheDeviceListFiltersBySourceAndTypeAndKeepsTheSelection) {
    int c = Add("Charlie", "CHARLIE", "Remote", "Server", 1);
    Add("Alpha", "ALPHA", "Remote", "Laptop");
    int b = Add("Bravo", "BRAVO", "Local", "Laptop");
    // Choice 1 lists only rows whose source is "Remote", which leaves Bravo out. Choice 0, set
    // further down, lists both sources.
    Module().deviceListChoice = 1;
    DeviceListModel list;
    list.Refresh(false, "All");
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"Alpha", "Charlie"}));
    EXPECT_EQ(list.GetSelectedCount(), 1) << "the default device on the first fill";
    EXPECT_EQ(list.GetFirstSelected(), c);

    Module().deviceListChoice = 0;
    list.Refresh(false, "Laptop");
    EXPECT_EQ(Descriptions(list), (std::vector<std::string>{"Alpha", "Bravo"}));
    // Charlie was selected as the default but is no laptop, so its selection goes with its row.
    EXPECT_EQ(list.GetSelectedCount(), 0);
    // The index counts the rows now shown, Alpha and Bravo, so 1 is Bravo.
    list.SetSelected(1, true);
    list.Refresh(false, "All");
    EXPECT_EQ(list.GetSelectedCount(), 1) << "the user's choice survives, no defaults come back";
    EXPECT_EQ(list.GetFirstSelected(), b);
    // With true as first argument the defaults are selected again on top of the user's choice:
    // Bravo and Charlie make 2.
    list.Refresh(true, "All");
    EXPECT_EQ(list.GetSelectedCount(), 2);

    const char* titles[] = {"alpha"};
    // Titles match without regard to case, and the result is the number of devices selected. The
    // second argument gives the length of the array, so 0 selects nothing even with a title in it.
    EXPECT_EQ(list.SelectByAETitles(titles, 1), 1);
    EXPECT_EQ(list.SelectByAETitles(titles, 0), 0);
    const char* all[] = {"ALPHA", "bravo", "Charlie"};
    ASSERT_EQ(list.SelectByAETitles(all, 3), 3);
    std::vector<int> ids{list.GetFirstSelected()};
    // GetNextSelected answers 0 at the end of the walk, then begins again with the first device. A
    // loop has to stop at that 0 or it would go round for ever.
    for (int id; (id = list.GetNextSelected()) != 0;) ids.push_back(id);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(list.GetNextSelected(), ids[0]) << "after the end it starts over";
}

TEST_F(Servers, HelpIsTheShippedPageAndAMissingOneOpensNothing) {
    auto settings = sitebase::OpenSettingsKey();
    ASSERT_TRUE(settings);
    fs::path install = index_->root.path() / "install";
    settings->SetString("Install Dir", install.string());
    // A .chm name is turned into the .html page of the same stem. The install folder is looked at
    // first and the shared folder second, so creating the page in the install folder below changes
    // the answer.
    EXPECT_EQ(HelpFilePath("Korvia.chm"), (platform::ShareDir() / "help" / "Korvia.html").string())
        << "the build's page when the install folder has none";
    fs::create_directories(install / "share" / "korvia" / "help");
    std::ofstream(install / "share" / "korvia" / "help" / "Korvia.html") << "<html></html>";
    EXPECT_EQ(HelpFilePath("Korvia.chm"), (install / "share" / "korvia" / "help" / "Korvia.html").string());
    EXPECT_EQ(HelpFilePath("Missing.chm"), "");
    // A page found in neither folder gives an empty path, and the call then returns 0.
    EXPECT_EQ(CallHtmlHelp("Missing.chm", 0), 0);
}

TEST_F(Servers, ThePageAddsUpdatesAndDeletesLocalRows) {
    Add("Archive", "ARCHIVE", "Local", "Server");
    RemotePageModel page;
    page.InitDialog();
    ASSERT_EQ(page.List().size(), 1u);
    // Differs from the stored row in description and port, and in its title only by case. It is
    // still refused, so the uniqueness check ignores case and looks at title and host alone.
    page.fields = {"Copy", "archive", "127.0.0.1", "11112", "Server", 0};
    page.OnAdd();
    ASSERT_EQ(prompt_.told.size(), 1u);
    EXPECT_EQ(prompt_.told[0], "The AE_TITLE and Hostname field combination must be unique.");
    // The title is free this time, so the empty port is the only reason left to refuse.
    page.fields = {"Copy", "COPY", "127.0.0.1", "", "Server", 0};
    page.OnAdd();
    EXPECT_EQ(prompt_.told.back(), "All fields must be completed.");
    page.fields = {"Copy", "COPY", "127.0.0.1", "11112", "Server", 1};
    page.OnAdd();
    ASSERT_EQ(page.List().size(), 2u);
    EXPECT_EQ(page.modified, 1);
    EXPECT_EQ(studyindex::test::One(*index_->db, "SELECT Source FROM Server WHERE \"AE Title\" = 'COPY'"), "Local");

    // Rows are sorted by AE title, which puts COPY at index 1 after ARCHIVE. A click fills both
    // picked and fields: picked remembers the stored row while fields can be edited.
    page.ClickServerList(1);
    EXPECT_EQ(page.picked.aeTitle, "COPY");
    page.fields.aeTitle = "ARCHIVE";
    // Unlike OnAdd, OnUpdate accepts a title and host that another row already has, so two rows
    // are now called ARCHIVE.
    page.OnUpdate();
    EXPECT_EQ(studyindex::test::Count(*index_->db, "SELECT COUNT(*) FROM Server WHERE \"AE Title\" = 'ARCHIVE'"), 2)
        << "a change to another row's title is taken";

    page.ClickServerList(0);
    // OnDelete goes by the edited fields rather than by the clicked row. No row has port 9999, so
    // none is deleted until a new click restores the stored values.
    page.fields.port = "9999";
    page.OnDelete();
    EXPECT_EQ(page.List().size(), 2u) << "fields edited by hand match no row";
    page.ClickServerList(0);
    page.OnDelete();
    EXPECT_EQ(page.List().size(), 1u);
    // An index of -1 stands for no row and empties both fields and picked.
    page.ClickServerList(-1);
    EXPECT_EQ(page.fields.aeTitle, "");
    EXPECT_EQ(page.picked.description, "");
}

// The two boxes are stored as one number: 0 for both lists, 1 for remote only, 2 for local only.
// Each step calls OnOK before reading the setting, since that is what saves the boxes.
TEST_F(Servers, DisplayModesAndTheirSettings) {
    RemotePageModel page;
    page.InitDialog();
    EXPECT_TRUE(page.useLocal && page.useRemote);
    page.LocalDeviceListClicked(false);
    page.OnOK();
    EXPECT_EQ(CDSXApp::ReadUseLocalOrRemoteDeviceList(), 1);
    page.RemoteDeviceListClicked(false);
    EXPECT_TRUE(page.useRemote) << "the last box stays checked";
    EXPECT_EQ(prompt_.told.back(), "At least one mode of device display must be selected.");
    // The local box has to be checked before the remote one is cleared. In the other order the
    // page would refuse, as it just did.
    page.LocalDeviceListClicked(true);
    page.RemoteDeviceListClicked(false);
    page.autoUpdate = false;
    page.OnOK();
    EXPECT_EQ(CDSXApp::ReadUseLocalOrRemoteDeviceList(), 2);
    EXPECT_EQ(CDSXApp::ReadAutoUpdateDeviceList(), 0);
    page.RemoteDeviceListClicked(true);
    page.OnOK();
    EXPECT_EQ(CDSXApp::ReadUseLocalOrRemoteDeviceList(), 0);
}

TEST_F(Servers, VerificationReportsEachDevice) {
    if (!korvia::test::HaveTool("storescp")) GTEST_SKIP() << "storescp is not installed";
    int port = korvia::test::FreePort();
    korvia::test::Peer peer({"storescp", "--fork", std::to_string(port)});
    // Tries a plain TCP connection, which succeeds only once storescp is listening. The loop below
    // repeats it up to 1000 times with 10 ms pauses, about ten seconds, and then goes on
    // regardless.
    auto accepting = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    for (int i = 0; i < 1000 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Add("A first", "ANY", "Local", "Server", 0, std::to_string(port));
    // Nothing is started on this port, so the connection is refused and this device is the one
    // that fails.
    Add("B second", "NONE", "Local", "Server", 0, std::to_string(korvia::test::FreePort()));
    Add("C third", "ANY3", "Local", "Server", 0, std::to_string(port));
    RemotePageModel page;
    page.InitDialog();
    page.OnVerify({});
    EXPECT_EQ(prompt_.told.back(), "No server has been selected for verification.");
    prompt_.told.clear();
    // Sorted by AE title: ANY, ANY3, NONE.
    std::vector<std::string> shown;
    page.statusChanged = [&] { shown.push_back(page.status); };
    // The numbers are row indexes in AE title order: 0 is ANY, 2 is NONE and 1 is ANY3. That
    // verifies A, B and C in turn and puts the failure in the middle, where it must not stop the
    // last device.
    page.OnVerify({0, 2, 1});
    ASSERT_EQ(prompt_.told.size(), 1u);
    EXPECT_EQ(prompt_.told[0], "B second verification failed. It is not answering: the connection to port " +
                                   page.List()[2].port +
                                   " was refused or not answered. Is the PACS running, and are its address and port "
                                   "right?");
    EXPECT_EQ(page.status, "C third - connection verified.");
    // Each step is shown as it comes, the failure before its message box.
    EXPECT_EQ(shown, (std::vector<std::string>{"Verifying...", "Verifying... A first", "A first - connection verified.",
                                               "Verifying... B second", prompt_.told[0], "Verifying... C third",
                                               "C third - connection verified."}));

    // A device that takes the connection and never answers: the echo waits on the page's
    // thread of its own while the caller goes on, and the reason is the search's.
    int silentPort = 0;
    // The test never accepts on this socket. The system still completes the connection from the
    // listen queue, so the echo connects and then gets no reply.
    const int silent = korvia::test::ListenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    Add("D silent", "QUIET", "Local", "Server", 0, std::to_string(silentPort));
    // The page reads the table only when told to. After the reload QUIET sorts last, at index 3.
    page.LoadServerList();
    int replyWait = 0;
    // The time-out belongs to the toolkit's configuration, not to the page, so the old value is
    // kept and put back. That happens before the final checks, where a failed ASSERT would leave
    // the test early.
    DK_Get_Int_Config_Value(ASSOC_REPLY_TIMEOUT, &replyWait);
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, 2);
    int ticks = 0;
    // Stands in for the page's way of running an echo: the work goes to a second thread while this
    // one counts ticks. The join before returning keeps work and done alive for as long as that
    // thread uses them. More than 10 ticks of 10 ms mean the wait lasted over 100 ms.
    page.runEcho = [&](const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread asking([&] {
            work();
            done = true;
        });
        while (!done) {
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        asking.join();
    };
    prompt_.told.clear();
    page.OnVerify({3});
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, replyWait);
    ::close(silent);
    EXPECT_GT(ticks, 10) << "the caller went on while the device kept silent";
    ASSERT_EQ(prompt_.told.size(), 1u);
    EXPECT_EQ(prompt_.told[0], "D silent verification failed. It took the connection but did not answer the "
                               "association request or the verification.");
}

// A row clicked on the servers page stays selected, so Test sends its C-ECHO.
TEST_F(Servers, TestOnThePageVerifiesTheClickedServer) {
    if (!korvia::test::HaveTool("storescp")) GTEST_SKIP() << "storescp is not installed";
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "kvdsxnet_tests";
    char* argv[] = {name};
    QApplication app(argc, argv);
    int port = korvia::test::FreePort();
    korvia::test::Peer peer({"storescp", std::to_string(port)});
    for (int i = 0; i < 1000 && !korvia::test::Listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Add("Archive", "ANY", "Local", "Server", 0, std::to_string(port));
    Add("Gone", "NONE", "Local", "Server", 0, std::to_string(korvia::test::FreePort()));
    DSXRemoteConfigManager config;
    std::unique_ptr<DSXPropertyPage> page(config.CreatePropertyPage());
    QWidget parent;
    auto* shown = static_cast<RemotePageWidget*>(page->Create(&parent));
    QTreeWidget* list = shown->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTreeWidgetItem* archive = list->findItems("Archive", Qt::MatchExactly).value(0);
    ASSERT_NE(archive, nullptr);
    // Setting the current item does not send itemClicked, so the signal is emitted by hand to run
    // the page's click handler.
    list->setCurrentItem(archive);
    emit list->itemClicked(archive, 0);
    // Looked up again because handling the click may refill the list, which would leave the old
    // pointer dangling.
    archive = list->findItems("Archive", Qt::MatchExactly).value(0);
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->isSelected()) << "the click's row stays selected";
    QPushButton* test = nullptr;
    // The button is found by its caption, so changing that text in the page breaks this test.
    for (auto* button : shown->findChildren<QPushButton*>())
        if (button->text() == "Test") test = button;
    ASSERT_NE(test, nullptr);
    test->click();
    auto says = [&](const QString& text) {
        for (auto* label : shown->findChildren<QLabel*>())
            if (label->text() == text) return true;
        return false;
    };
    // The result arrives while the event loop runs, so events are processed between the checks.
    // The wait ends after about ten seconds if the text never appears.
    for (int i = 0; i < 1000 && !says("Archive - connection verified."); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(says("Archive - connection verified."));
    // The text after the check is evaluated only when the check fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(prompt_.told.empty()) << prompt_.told.front();
}

// Test on a device that takes the connection and never answers: the page keeps its input while
// it waits (a click picks another row), and Cancel ends the wait at once, saying so.
TEST_F(Servers, TestOnASilentServerCanBeCancelledWhileThePageTakesInput) {
    int argc = 1;
    char name[] = "kvdsxnet_tests";
    char* argv[] = {name};
    QApplication app(argc, argv);
    int silentPort = 0;
    const int silent = korvia::test::ListenOnLoopback(silentPort);
    ASSERT_GE(silent, 0);
    Add("Quiet", "QUIET", "Local", "Server", 0, std::to_string(silentPort));
    Add("Other", "OTHER", "Local", "Server", 0, "104");
    int replyWait = 0;
    DK_Get_Int_Config_Value(ASSOC_REPLY_TIMEOUT, &replyWait);
    // The silent server makes the echo last until this time-out. Its length is also the limit
    // below: a Cancel that takes effect within 3 seconds cannot have waited for it.
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, 3);
    DSXRemoteConfigManager config;
    std::unique_ptr<DSXPropertyPage> page(config.CreatePropertyPage());
    QWidget parent;
    auto* shown = static_cast<RemotePageWidget*>(page->Create(&parent));
    // A widget counts as visible only when its parents are shown, so the isVisible checks depend
    // on this.
    parent.show();
    QTreeWidget* list = shown->List();
    // Searches anew on each call, so no item pointer is kept across a refill of the list.
    auto item = [&](const char* text) { return list->findItems(text, Qt::MatchExactly).value(0); };
    ASSERT_NE(item("Quiet"), nullptr);
    item("Quiet")->setSelected(true);
    QPushButton *test = nullptr, *cancel = nullptr, *remove = nullptr;
    for (auto* button : shown->findChildren<QPushButton*>()) {
        if (button->text() == "Test") test = button;
        if (button->text() == "Cancel") cancel = button;
        if (button->text() == "Delete") remove = button;
    }
    ASSERT_TRUE(test && cancel && remove);
    EXPECT_FALSE(cancel->isVisible());
    const auto asked = std::chrono::steady_clock::now();
    test->click();
    EXPECT_TRUE(cancel->isVisible()) << "no Cancel while the server is waited for";
    EXPECT_FALSE(remove->isEnabled()) << "what changes the list waits";
    // The status label is recognised by its wording, which covers both the running and the ended
    // verification. An empty string means that no label has such a text.
    auto status = [&] {
        for (auto* label : shown->findChildren<QLabel*>())
            if (label->text().startsWith("Verifying") || label->text().contains("verification")) return label->text();
        return QString();
    };
    EXPECT_EQ(status(), "Verifying... Quiet");
    // the page takes input meanwhile: a click on the other row picks it
    QTreeWidgetItem* other = item("Other");
    ASSERT_NE(other, nullptr);
    // A real mouse event on the viewport, at the centre of the row, goes through Qt's own input
    // handling. Emitting the signal would not show whether the page still takes input.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(other).center());
    QApplication::processEvents();
    EXPECT_TRUE(item("Other") && item("Other")->isSelected()) << "the click during the wait is lost";
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3)) << "the wait held the page";
    EXPECT_EQ(status(), "Quiet verification cancelled.");
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(test->isVisible() && remove->isEnabled());
    // the cancelled echo, dropped once its time-out ends, tells nothing
    pollfd waiting{silent, POLLIN, 0};
    // The cancelled echo had already connected, so its connection is waiting in the listen queue
    // and makes the listening socket readable.
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    const int taken = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(taken, 0);
    // Reads and drops what the echo sent until recv reports the end, which shows that the echo has
    // given up its connection. Each poll allows 10 seconds, well beyond the time-out of 3.
    for (bool closed = false; !closed;) {
        pollfd peer{taken, POLLIN, 0};
        ASSERT_EQ(::poll(&peer, 1, 10000), 1) << "the echo's connection stays open";
        char buffer[4096];
        closed = ::recv(taken, buffer, sizeof buffer, 0) <= 0;
    }
    ::close(taken);
    // Gives a late result of the echo the chance to reach the page, so the checks below would
    // notice it.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(status(), "Quiet verification cancelled.");
    EXPECT_TRUE(prompt_.told.empty()) << prompt_.told.front();
    DK_Set_Int_Config_Value(ASSOC_REPLY_TIMEOUT, replyWait);
    ::close(silent);
}

TEST_F(Servers, TheWidgetsShowTheirModels) {
    int argc = 1;
    char name[] = "kvdsxnet_tests";
    char* argv[] = {name};
    QApplication app(argc, argv);
    Add("Archive", "ARCHIVE", "Local", "Server", 1);
    Add("Laptop", "LAPTOP", "Local", "Laptop");
    DSXRemoteConfigManager config;
    std::unique_ptr<DSXDeviceCtrl> control(config.CreateDeviceCtrl());
    auto* widget = static_cast<DeviceListWidget*>(control->Widget());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->List()->topLevelItemCount(), 2);
    // Archive was added as a default device, so it is selected on the first fill.
    EXPECT_EQ(control->GetSelectedCount(), 1);
    widget->TypeBox()->setCurrentIndex(widget->TypeBox()->findText("Laptop"));
    EXPECT_EQ(widget->List()->topLevelItemCount(), 1);
    widget->List()->topLevelItem(0)->setSelected(true);
    // The filter removed Archive together with its selection, so the one device counted is the
    // laptop just selected.
    EXPECT_EQ(control->GetSelectedCount(), 1);

    std::unique_ptr<DSXPropertyPage> page(config.CreatePropertyPage());
    QWidget parent;
    auto* shown = static_cast<RemotePageWidget*>(page->Create(&parent));
    EXPECT_EQ(shown->List()->topLevelItemCount(), 2);
    // Column 5 shows the default flag, and ARCHIVE comes first in title order.
    EXPECT_EQ(shown->List()->topLevelItem(0)->text(5), "Yes");
    EXPECT_EQ(page->IsModified(), 0);

    DSXCommandEntry commands[7];
    config.GetCommands(commands, 7);
    // These are the ids that NotifyItems takes: 2 retrieves and 3 shows the queue.
    EXPECT_EQ(commands[0].commandId, 2);
    EXPECT_EQ(commands[1].commandId, 3);
    EXPECT_EQ(commands[2].commandId, -1);
    EXPECT_FALSE(commands[0].caption.empty());
}

}  // namespace
}  // namespace korvia::dsxnet::test
