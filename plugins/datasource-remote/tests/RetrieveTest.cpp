// Retrieval through the image receiver's send pipe and the shared job queue, with a test pipe
// server in the receiver's place.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "DSXObjects.h"
#include "PluginFixture.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Pipe.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/QueueManager.h"

namespace korvia::dsxnet::test {
namespace {

// Takes every request on the send pipe and answers "ACCEPT" until it is stopped.
class TestReceiver {
public:
    // The thread starts in the body, once every member is built, because its loop reads stop_,
    // lock_ and requests_, which are declared after thread_. Starting it in the initializer list
    // would let it run before they exist. The pipe is created first, so it is there for requests
    // as soon as the constructor returns.
    TestReceiver() {
        server_ = platform::PipeServer::Create(sitebase::kSendPipeName, platform::PipeMode::Message,
                                               sitebase::kSendPipeBuffer);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Accept gives up after 50 ms so that the loop comes back to stop_. With an
                // endless wait, the join in the destructor would hang whenever no further client
                // came.
                auto client = server_->Accept(std::chrono::milliseconds(50));
                if (!client) continue;
                std::string request;
                if (client->Receive(request, std::chrono::seconds(5)) == platform::PipeStatus::Ok) {
                    // recorded before the answer, which is what the caller waits for
                    {
                        std::lock_guard guard(lock_);
                        // Taking c_str() cuts the message at its first NUL, so the tests search
                        // plain text.
                        requests_.push_back(request.c_str());
                    }
                    // The length of 7 sends the literal's closing NUL along with the six letters.
                    client->Send(std::string_view("ACCEPT", 7));
                }
            }
        });
    }
    // The flag must be set before the join, or the loop would not end. The join itself cannot be
    // left out: destroying a std::thread that is still joinable terminates the process.
    ~TestReceiver() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy made under the lock, since the thread may append to requests_ at the same
    // moment. A caller that wants later requests has to call again.
    std::vector<std::string> Requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    bool Listening() const { return server_.has_value(); }

private:
    std::optional<platform::PipeServer> server_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// Gives each test two device rows, a process table entry for the receiver and fast pacing. Study
// builds the input record for the handler and Item reads back what the handler left in the shared
// queue. The receiver itself is not part of it: a test that wants its requests answered creates a
// TestReceiver.
class Retrieve : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // here before index_ is used.
        if (IsSkipped()) return;
        SetRetrievePacing(3, std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        // No queue monitor to start: the build's own JobBoard would open a window and outlive the test.
        if (auto settings = sitebase::OpenSettingsKey()) settings->SetString("Install Dir", index_->root.path().string());
        // The receiver counts as running: this process stands in its table entry.
        sitebase::CProcessManager table;
        sitebase::CProcessManager::RegisterProcess(std::string("ImageReceiver.exe"), 1,
                                                   static_cast<std::uint32_t>(::getpid()));
        // These row ids are what Study puts in DeviceID. Through them the handler finds the AE
        // title, host and port that appear in the request.
        first_ = AddServer("FIRST", "10.0.0.1", "104");
        second_ = AddServer("SECOND", "10.0.0.2", "11112");
    }
    // The queue and the process table are shared memory rather than members, so they are let go
    // explicitly, before the base class takes down its own part.
    void TearDown() override {
        sitebase::CQueueManager::ReleaseSharedMemory();
        sitebase::CProcessManager::CloseMMF();
        PluginTest::TearDown();
    }
    // Inserts a device row and reads its id back as the highest one in the table, which holds as
    // long as ids grow and nothing else inserts in between. The checks are EXPECT because the
    // ASSERT macros cannot be used in a function that returns a value.
    int AddServer(const std::string& ae, const std::string& host, const std::string& port) {
        studyservices::CServersSet set(index_->db.get());
        EXPECT_TRUE(set.Open(0, nullptr, 0));
        set.AddNew();
        set.m_AETitle = ae;
        set.m_Hostname = host;
        set.m_Port = port;
        set.m_Description = ae + " device";
        set.m_Source = "Local";
        set.m_Type = "Server";
        EXPECT_TRUE(set.Update());
        set.Close();
        return static_cast<int>(studyindex::test::Count(*index_->db, "SELECT MAX([Server ID]) FROM [Server]"));
    }
    static StudyRootTags Study(int device, const std::string& uid, const std::string& patient) {
        StudyRootTags s;
        s.DeviceID = device;
        s.StudyInstanceUID = uid;
        s.PatientID = patient;
        s.PatientsName = "Doe^" + patient;
        s.StudyDate = "20240102";
        return s;
    }
    // Looks up the queue row by identifier and the type "Receive" and returns a snapshot, so a
    // later change in the queue shows only after another call. With no matching row the result is
    // zeroed, and its empty szStatus is how the tests recognise a study that was never queued.
    static sitebase::QUEUEITEM Item(const std::string& study) {
        sitebase::QUEUEITEM item{};
        std::snprintf(item.szIdentifier, sizeof item.szIdentifier, "%s", study.c_str());
        std::snprintf(item.szType, sizeof item.szType, "Receive");
        sitebase::CQueueManager queue;
        int slot = sitebase::CQueueManager::FindItem(&item);
        if (slot < 0) return sitebase::QUEUEITEM{};
        sitebase::CQueueManager::GetItem(slot, &item);
        return item;
    }
    int first_ = 0, second_ = 0;
};

TEST_F(Retrieve, TwoStudiesFromTwoDevicesGoToTheReceiverAsPendingItems) {
    TestReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    StudyRootTags a = Study(first_, "1.2.3.1", "PA"), b = Study(second_, "1.2.3.2", "PB");
    void* records[] = {&a, &b};
    DSXRemoteEventHandler handler;
    // The result 1 stands for success, not for the number of studies. The last argument selects
    // the level: 1 gives the STUDY requests checked below, while 2 gives SERIES.
    EXPECT_EQ(handler.RetrieveItems(records, 2, 1), 1);
    auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Matching the elements as one string also fixes their order and the absence of white space
    // between them.
    EXPECT_NE(requests[0].find("<RemoteAETitle>FIRST</RemoteAETitle><HostName>10.0.0.1</HostName><Port>104</Port>"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("<Level>STUDY</Level><LocalAETitle>KORVIA</LocalAETitle><StudyUID>1.2.3.1</StudyUID>"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[1].find("<HostName>10.0.0.2</HostName><Port>11112</Port>"), std::string::npos);
    for (const auto& [uid, patient] : {std::pair{"1.2.3.1", "PA"}, {"1.2.3.2", "PB"}}) {
        auto item = Item(uid);
        EXPECT_STREQ(item.szStatus, "Pending") << uid;
        EXPECT_STREQ(item.szPatientID, patient);
        EXPECT_STREQ(item.szStudyDate, "20240102");
    }
    EXPECT_EQ(sitebase::CQueueManager::GetNumItems(), 2);

    // Again: the item in the queue is reused, its status kept.
    sitebase::QUEUEITEM existing = Item("1.2.3.1");
    // An item at work is the case in which its status must survive a repeated retrieve.
    sitebase::CQueueManager::SetStatus(&existing, "Active");
    EXPECT_EQ(handler.RetrieveItems(records, 1, 1), 1);
    EXPECT_EQ(sitebase::CQueueManager::GetNumItems(), 2);
    EXPECT_STREQ(Item("1.2.3.1").szStatus, "Active");
    // Reusing the row does not spare the request: two from the first call and one from the repeat
    // make three.
    EXPECT_EQ(receiver.Requests().size(), 3u);
    // One that ended is a new job: the last retrieve's counts and outcome are not this one's.
    existing = Item("1.2.3.1");
    // Counts other than zero are needed here, or the reset to 0 checked below would prove nothing.
    sitebase::CQueueManager::IncrementImages(&existing, 400);
    sitebase::CQueueManager::IncrementSeries(&existing, 1);
    sitebase::CQueueManager::SetStatus(&existing, "Idle");
    // Read after the change to "Idle" and before the new retrieve, so it is the ended attempt's
    // last activity. The comparison below allows equality, since both times may fall on the same
    // clock value.
    const double lastActive = Item("1.2.3.1").dtLastActivity;
    EXPECT_EQ(handler.RetrieveItems(records, 1, 1), 1);
    EXPECT_STREQ(Item("1.2.3.1").szStatus, "Pending");
    EXPECT_EQ(Item("1.2.3.1").nImageCount, 0);
    EXPECT_EQ(Item("1.2.3.1").nSeriesCount, 0);
    // its Started and Last Active are this attempt's
    EXPECT_GE(Item("1.2.3.1").dtAdded, lastActive);
    EXPECT_EQ(Item("1.2.3.1").dtLastActivity, Item("1.2.3.1").dtAdded);
    EXPECT_EQ(sitebase::CQueueManager::GetNumItems(), 2);
    EXPECT_FALSE(prompt_.told.empty()) << "no queue monitor in the install folder";
}

TEST_F(Retrieve, OpeningWaitsForTheDevicesFirstWordAndTellsARefusal) {
    TestReceiver receiver;
    const std::string uid = "1.2.3.7";
    StudyRootTags a = Study(first_, uid, "PR");
    void* records[] = {&a};
    DSXRemoteEventHandler handler;
    // One outcome of a retrieve: what is written to the queue row during the wait, the result
    // expected from RetrieveItems and the refusal expected to be told.
    struct Case {
        const char* status;
        const char* message;
        int images;
        int answer;
        std::string told;  // empty: no refusal told
    };
    // A failure passes on the row's own message, while "Idle" with no images gets a text naming
    // the device. Two images on an active row are enough to open the study, so only that case
    // answers 1.
    const Case cases[] = {
        {"Failed", "FIRST refused the retrieve: status 0xA801 (move destination unknown).", 0, 0,
         "The study cannot be opened. FIRST refused the retrieve: status 0xA801 (move destination unknown)."},
        {"Idle", "", 0, 0, "The study cannot be opened. FIRST device sent no images for it."},
        {"Active", "", 2, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Plays the receiver's part while the handler waits. The ASSERT inside leaves only this
        // lambda, not the test. The status is written last, so whoever reacts to it finds the
        // message and image count already in place.
        prompt_.duringWait = [&] {
            sitebase::QUEUEITEM row = Item(uid);
            ASSERT_STREQ(row.szStatus, "Pending") << "each retrieve starts anew";
            sitebase::CQueueManager::SetMessage(&row, c.message);
            if (c.images) sitebase::CQueueManager::IncrementImages(&row, c.images);
            sitebase::CQueueManager::SetStatus(&row, c.status);
        };
        prompt_.told.clear();
        prompt_.waited.clear();
        EXPECT_EQ(handler.RetrieveItems(records, 1, 1), c.answer);
        EXPECT_EQ(prompt_.waited, std::vector<std::string>{"Retrieving the study from FIRST device..."});
        // Other notices, such as the one about the queue monitor, may be told as well, so the
        // refusal is searched for by its text instead of expecting an empty list.
        const bool refused = std::any_of(prompt_.told.begin(), prompt_.told.end(),
                                         [](const std::string& t) { return t.find("cannot be opened") != std::string::npos; });
        if (c.told.empty()) {
            EXPECT_FALSE(refused);
        } else {
            ASSERT_FALSE(prompt_.told.empty());
            EXPECT_EQ(prompt_.told.front(), c.told);
        }
    }

    // The user stops waiting: the retrieve is cancelled and its row says so.
    sitebase::QUEUEITEM ended = Item(uid);
    // The last case left the row "Active", a status that a new retrieve keeps. Ending it first
    // makes the next one start anew.
    sitebase::CQueueManager::SetStatus(&ended, "Idle");
    // The hook still refers to the loop's last case, so it is removed before anything waits again.
    prompt_.duringWait = nullptr;
    prompt_.cancelWait = true;
    // Takes away any cancel mark already there, so the one found below must come from this
    // retrieve.
    sitebase::CQueueManager::TakeCancel(uid);
    EXPECT_EQ(handler.RetrieveItems(records, 1, 1), 0);
    EXPECT_STREQ(Item(uid).szStatus, "Failed");
    EXPECT_STREQ(Item(uid).szMessage, "The retrieve was cancelled.");
    EXPECT_TRUE(sitebase::CQueueManager::TakeCancel(uid)) << "the receiver is asked to cancel";

    // The Retrieve command of the list opens nothing and waits for nothing.
    prompt_.waited.clear();
    // cancelWait is still set, so a wait here would be cancelled like the one before. The row
    // going from "Failed" to "Pending" shows the job was simply queued again.
    EXPECT_EQ(handler.NotifyItems(2, records, 1, 1, nullptr, 0), 0);
    EXPECT_TRUE(prompt_.waited.empty());
    EXPECT_STREQ(Item(uid).szStatus, "Pending");
}

TEST_F(Retrieve, ARunningQueueMonitorIsToldTheSlotOfEachJob) {
    // the monitor's side of its socket: lines of "slot N"
    std::string path = (platform::FolderPath(platform::Folder::Run) / "JobBoard.sock").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket must be listening before the retrieve, because the handler connects during that
    // call. The backlog keeps the connection and its line until accept4 runs afterwards on this
    // same thread.
    ASSERT_EQ(::listen(listener, 4), 0);
    TestReceiver receiver;
    StudyRootTags a = Study(first_, "1.2.3.3", "PN");
    void* records[] = {&a};
    DSXRemoteEventHandler handler;
    EXPECT_EQ(handler.RetrieveItems(records, 1, 1), 1);
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    char line[32] = {};
    // Reading one byte less than the zeroed buffer holds keeps the text terminated. For slot 0 the
    // expected line is "slot 0" and a newline.
    ASSERT_GT(::recv(peer, line, sizeof line - 1, 0), 0);
    sitebase::QUEUEITEM item{};
    std::snprintf(item.szIdentifier, sizeof item.szIdentifier, "1.2.3.3");
    std::snprintf(item.szType, sizeof item.szType, "Receive");
    sitebase::CQueueManager queue;
    EXPECT_EQ(std::string(line), "slot " + std::to_string(sitebase::CQueueManager::FindItem(&item)) + "\n");
    ::close(peer);
    ::close(listener);
}

TEST_F(Retrieve, AnUnansweredRequestAndAMissingDeviceFailTheirItemOnly) {
    StudyRootTags lost = Study(first_, "1.2.3.9", "PL");
    void* one[] = {&lost};
    DSXRemoteEventHandler handler;
    // No TestReceiver exists yet, so nothing serves the pipe. The one for the second half is
    // created only after this.
    EXPECT_EQ(handler.RetrieveItems(one, 1, 1), 0) << "nobody read the request";
    EXPECT_STREQ(Item("1.2.3.9").szStatus, "Failed");

    TestReceiver receiver;
    // The fixture added two devices, and 999 is the id of neither.
    StudyRootTags missing = Study(999, "1.2.3.7", "PM"), good = Study(second_, "1.2.3.8", "PG");
    void* two[] = {&missing, &good};
    // One study without a device makes the whole call answer 0, even though the other is sent and
    // stays "Pending".
    EXPECT_EQ(handler.RetrieveItems(two, 2, 1), 0);
    auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u) << "the missing row's item is not sent to the last device";
    EXPECT_NE(requests[0].find("1.2.3.8"), std::string::npos);
    EXPECT_STREQ(Item("1.2.3.7").szStatus, "");
    EXPECT_STREQ(Item("1.2.3.8").szStatus, "Pending");
}

TEST_F(Retrieve, SeriesLevelSuspensionAndCommands) {
    TestReceiver receiver;
    DSXSeriesRecord series;
    // In a series record the device id is in Leading, the study UID in tag 0 and the series UID in
    // tag 17.
    series.Leading = second_;
    series.Tags[0] = "1.2.3.5";
    series.Tags[17] = "1.2.3.5.1";
    void* records[] = {&series};
    DSXRemoteEventHandler handler;
    EXPECT_EQ(handler.NotifyItems(2, records, 1, 2, nullptr, 0), 0) << "commands always answer 0";
    auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("<Level>SERIES</Level>"), std::string::npos);
    EXPECT_NE(requests[0].find("<SeriesUID>1.2.3.5.1</SeriesUID>"), std::string::npos);

    prompt_.told.clear();
    // Command 0 tells the user nothing, and the unchanged request count below shows that it sends
    // nothing either.
    EXPECT_EQ(handler.NotifyItems(0, records, 1, 2, nullptr, 0), 0);
    EXPECT_TRUE(prompt_.told.empty());
    EXPECT_EQ(handler.NotifyItems(3, records, 1, 2, nullptr, 0), 0);
    EXPECT_EQ(receiver.Requests().size(), 1u) << "command 3 only shows the queue";

    studyindex::test::SetNumber("Suspend Receive Operations", 1);
    StudyRootTags s = Study(first_, "1.2.3.6", "PS");
    void* study[] = {&s};
    // While receiving is suspended the retrieve is turned down before anything is queued: the
    // request count stays at 1 and the study has no status.
    EXPECT_EQ(handler.RetrieveItems(study, 1, 1), 0);
    EXPECT_EQ(receiver.Requests().size(), 1u);
    EXPECT_STREQ(Item("1.2.3.6").szStatus, "");
    EXPECT_EQ(handler.CanExit(0), 1);
}

}  // namespace
}  // namespace korvia::dsxnet::test
