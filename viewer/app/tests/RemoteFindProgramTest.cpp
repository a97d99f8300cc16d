// The real korvia under Xvfb searching a PACS that takes the connection and never answers: the
// user's Find in the study manager waits on a thread of its own, so the program keeps answering
// and painting; the search ends with the reason once the association's reply time-out has passed,
// and the program then exits through File > Exit without waiting on anything.
#include <gtest/gtest.h>

#include <QImage>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

namespace {

using korvia::test::Eventually;
using korvia::test::XInput;
using namespace korvia::studyindex::test;
using namespace std::chrono_literals;

constexpr const char* kRemoteSource = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";
// The toolkit's wait for an association's answer, in seconds (its shipped configuration).
constexpr int kReplyTimeout = 15;

int Automation(const std::string& arguments, std::string* text = nullptr) {
    return korvia::test::AutomatedProgram::Client(arguments, text);
}

// A port on 127.0.0.1 whose connections the system takes into its backlog and nobody answers.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);  // Connections() never waits
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int Port() const { return port_; }
    // The connections made to it so far (taken from the backlog, closed or not).
    int Connections() {
        for (int taken; (taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++connections_)
            ::close(taken);
        return connections_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int connections_ = 0;
};

class RemoteFindProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::CanReadText() ||
            !SqliteDriverInstalled())
            GTEST_SKIP() << "needs Xvfb, xdotool, tesseract and the SQLite ODBC driver";
        index = std::make_unique<IndexRoot>();
        SetText("AE Title", "KORVIAVIEW");
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
    }
    void TearDown() override {
        if (index && HasFailure()) {
            korvia::test::KeepPicture(last, "korvia-remote-find-screen.png");
            std::cout << "the last picture: /tmp/korvia-remote-find-screen.png\n" << korvia::test::Logs(index->root.path());
        }
        viewer.reset();
    }
    QImage Grab() { return last = screen.Grab(); }
    std::optional<QRect> Word(const std::string& text, const QRect& area) {
        return korvia::test::FindWord(Grab(), area, text, index->root.path());
    }

    std::unique_ptr<IndexRoot> index;
    std::unique_ptr<korvia::test::Xvfb> x;
    std::unique_ptr<korvia::test::AutomatedProgram> viewer;
    korvia::test::Screen screen;
    QImage last;
};

TEST_F(RemoteFindProgram, FindOnASilentPacsKeepsTheProgramAnsweringAndEndsWithTheReasonAfterTheTimeOut) {
    SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    korvia::sitebase::odbc::Statement(*index->db)
        .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port], [Description], [Type], [Source], [Default]) "
                 "VALUES ('SILENT', '127.0.0.1', ?, 'Silent', 'Server', 'Local', 0)",
                 {std::to_string(silent.Port())});
    x = std::make_unique<korvia::test::Xvfb>("1280x1024x24");
    ASSERT_TRUE(x->Running());
    viewer = std::make_unique<korvia::test::AutomatedProgram>();
    ASSERT_TRUE(viewer->started());
    ASSERT_TRUE(viewer->Show()) << "the automation interface answers";
    ASSERT_EQ(Automation("oleSelectServers '" + std::string(kRemoteSource) + "' '\\silent\\'"), 0);

    // The study manager on the remote tab, its filter filled; the user's Return in the patient
    // ID field asks the chosen server.
    ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
    const QImage before = Grab();
    ASSERT_EQ(Automation("oleOpenSearchRemote PR1 ''"), 0);
    ASSERT_EQ(Automation("oleShowSearchWindow 5"), 0);
    QRect manager;
    ASSERT_TRUE(Eventually([&] { return (manager = korvia::test::ChangedBox(before, Grab())).width() > 300; }, 15s))
        << "the study manager is not shown";
    std::optional<QRect> label;
    ASSERT_TRUE(Eventually([&] { return (label = Word("Patient ID:", manager)).has_value(); }, 10s)) << "no patient ID field";
    const QPoint field(label->right() + 150, label->center().y());
    ASSERT_TRUE(XInput::FocusAt(field) && XInput::Click(field) && XInput::Key("Return"));
    const auto asked = std::chrono::steady_clock::now();

    // While the server keeps silent the program answers its automation client and its dialog
    // stays drawn: the search waits on another thread.
    int answered = 0, drawn = 0;
    while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(kReplyTimeout - 5)) {
        const auto call = std::chrono::steady_clock::now();
        EXPECT_NE(Automation("oleIsLocked"), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - call, 3s) << "the program did not answer at once";
        ++answered;
        if (Word("Patient ID:", manager)) ++drawn;  // reading the screen spaces the calls out
    }
    EXPECT_GE(answered, 3);
    EXPECT_EQ(drawn, answered) << "the dialog is still drawn during the search";
    EXPECT_FALSE(Word("association", QRect(0, 0, 1280, 1024))) << "the search ended before the time-out";
    EXPECT_TRUE(Word("Searching", manager)) << "the dialog says what it waits for";

    // Once the reply time-out has passed the user is told which server, where, and why.
    ASSERT_TRUE(Eventually([&] { return Word("association", QRect(0, 0, 1280, 1024)).has_value(); },
                           std::chrono::seconds(kReplyTimeout * 2)))
        << "no message after the time-out";
    const auto told = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(told, std::chrono::seconds(kReplyTimeout - 1));
    EXPECT_TRUE(Word("Silent", QRect(0, 0, 1280, 1024))) << "the message names the server";
    EXPECT_TRUE(Word(std::to_string(silent.Port()), QRect(0, 0, 1280, 1024))) << "and its port";
    ASSERT_TRUE(XInput::Key("Escape"));  // Return would reach the dialog's Find once the box is gone
    ASSERT_TRUE(Eventually([&] { return !Word("association", QRect(0, 0, 1280, 1024)).has_value(); }, 10s))
        << "the message stays";
    EXPECT_EQ(silent.Connections(), 1) << "one Return asks the server once";

    // File > Exit ends the program at once: nothing waits on the silent server any more.
    ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
    std::optional<QRect> file, exit;
    ASSERT_TRUE(Eventually([&] { return (file = Word("File", QRect(0, 0, 200, 40))).has_value(); }, 10s)) << "no File menu";
    ASSERT_TRUE(XInput::Click(file->center()));
    ASSERT_TRUE(Eventually([&] { return (exit = Word("Exit", QRect(0, 0, 500, 1024))).has_value(); }, 10s))
        << "no Exit in the File menu";
    ASSERT_TRUE(XInput::Click(exit->center()));
    EXPECT_GE(viewer->Process().wait(20), 0) << "the program did not end";
}

}  // namespace
