// The receiver's request pipe: send and retrieve requests carried out against real peers, equal
// requests queued once, at most 25 senders at once, and requests kept across a stop.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "JobBoardModel.h"
#include "RequestQueue.h"
#include "ServicesFixture.h"
#include "korvia/sitebase/NamedPipe.h"

namespace korvia::services::test {

namespace {

const std::string kStudy1 = "1.2.826.0.1.3680043.9.20.1";
const std::string kStudy2 = "1.2.826.0.1.3680043.9.20.2";

std::string SendingXml(const std::string& ae, int port, const std::string& study, const std::string& priority = "0") {
    return "<SendingObject><RemoteAETitle>" + ae + "</RemoteAETitle><HostName>127.0.0.1</HostName><Port>" +
           std::to_string(port) + "</Port><Encrypt>NO</Encrypt><Level>STUDY</Level><Priority>" + priority +
           "</Priority><PatientsName></PatientsName><PatientID>P1</PatientID><StudyUID>" + study +
           "</StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID><SendTempFile>NO</SendTempFile></SendingObject>";
}

std::string RetrievingXml(const std::string& ae, int port, const std::string& study, const std::string& local) {
    return "<RetrievingObject><RemoteAETitle>" + ae + "</RemoteAETitle><HostName>127.0.0.1</HostName><Port>" +
           std::to_string(port) + "</Port><Level>STUDY</Level><LocalAETitle>" + local + "</LocalAETitle><StudyUID>" +
           study + "</StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID></RetrievingObject>";
}

// Writes a request as the other programs do; the pipe opens just after the port, so it is tried
// until the receiver answers.
bool Request(const std::string& xml) {
    return WaitUntil([&] { return sitebase::CKorviaNamedPipe(sitebase::PIPE_CLIENT).SendRequest(xml); },
                     std::chrono::seconds(10));
}

std::int64_t FilesIn(const fs::path& folder) {
    std::int64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        n += it->is_regular_file();
    return n;
}

// A peer that takes connections and, while holding, keeps them without a word, so that each
// sender waits on it; it counts the connections and the most held at once. Released, it closes
// what it holds and every later connection at once.
class Holder {
public:
    Holder() : port_(FreePort()) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 64);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Holder() {
        end_ = true;
        thread_.join();
        Release();
        ::close(listen_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(held_.size());
    }
    int mostHeld() const { return most_; }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        for (int fd : held_) ::close(fd);
        held_.clear();
    }

private:
    void Serve() {
        while (!end_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                ++accepted_;
                std::lock_guard<std::mutex> lock(mutex_);
                if (!holding_) {
                    ::close(fd);
                    continue;
                }
                held_.push_back(fd);
                most_ = std::max(most_.load(), static_cast<int>(held_.size()));
            }
            // a sender that gave up counts no more
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = held_.size(); i-- > 0;) {
                pollfd h{held_[i], POLLIN, 0};
                char c;
                if (::poll(&h, 1, 0) == 1 && ::recv(held_[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                    ::close(held_[i]);
                    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    int port_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> end_{false};
    std::mutex mutex_;
    bool holding_ = true;
    std::vector<int> held_;
    std::atomic<int> accepted_{0}, most_{0};
};

void KnownPeer(sitebase::CDatabase& db, const std::string& ae, int port) {
    sitebase::odbc::Statement(db).Execute("INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES (?, '127.0.0.1', ?)",
                                          {ae, std::to_string(port)});
}

}  // namespace

TEST_F(ServicesTest, ASendRequestReachesItsPeerAndARetrieveRequestBringsTheStudyIn) {
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s1", 1, 3)), 0);
    ASSERT_EQ(RowsOnceFiled(3), 3);

    // Send: the study goes to a storage peer known by its address.
    const int scpPort = FreePort();
    const fs::path received = work_ / "storescp";
    fs::create_directories(received);
    Peer storescp({"storescp", "-aet", "STORESCP", "-od", received.string(), std::to_string(scpPort)});
    ASSERT_TRUE(WaitUntil([&] { return Listening(scpPort); }));
    // while the Server table does not hold it, the writer is told the request is refused
    sitebase::CKorviaNamedPipe pipe(sitebase::PIPE_CLIENT);
    EXPECT_TRUE(
        WaitUntil([&] { return !pipe.SendRequest(SendingXml("STORESCP", scpPort, kStudy1)) && !pipe.Reply().empty(); },
                  std::chrono::seconds(10)));
    EXPECT_NE(pipe.Reply().find("STORESCP at 127.0.0.1:" + std::to_string(scpPort) + " is not in the Server table"),
              std::string::npos)
        << pipe.Reply();
    KnownPeer(*index_->db, "STORESCP", scpPort);
    // a send of a temporary file there is none of was told ACCEPT and then sent nothing
    struct TempCase {
        std::string from, to, why;
    };
    for (const TempCase& c :
         {TempCase{"<Encrypt>NO</Encrypt>", "<Encrypt>0</Encrypt>", ""},
          TempCase{"<SendTempFile>NO</SendTempFile>", "<SendTempFile/>", "which only an image-level request"},
          TempCase{"<Level>STUDY</Level>", "<Level>IMAGE</Level>", "is not there"}}) {
        static std::string xml = SendingXml("STORESCP", scpPort, kStudy1);
        xml.replace(xml.find(c.from), c.from.size(), c.to);
        if (c.why.empty()) continue;
        if (c.to == "<Level>IMAGE</Level>") {
            xml.replace(xml.find("<SeriesUID></SeriesUID>"), 23, "<SeriesUID>" + kStudy1 + ".1</SeriesUID>");
            xml.replace(xml.find("<SOPUID></SOPUID>"), 17, "<SOPUID>" + kStudy1 + ".1.1</SOPUID>");
        }
        SCOPED_TRACE(xml);
        EXPECT_FALSE(pipe.SendRequest(xml));
        EXPECT_NE(pipe.Reply().find("REFUSED: SendTempFile \"\" asks for a temporary file"), std::string::npos)
            << pipe.Reply();
        EXPECT_NE(pipe.Reply().find(c.why), std::string::npos) << pipe.Reply();
    }
    ASSERT_TRUE(Request(SendingXml("STORESCP", scpPort, kStudy1)));
    EXPECT_TRUE(WaitUntil([&] { return FilesIn(received) == 3; })) << FilesIn(received) << "\n" << ProcessLog();

    // Retrieve: an archive holding study 2 is asked to move it to this receiver.
    if (!korvia::test::HaveTool("dcmqrscp") || !korvia::test::HaveTool("dcmqridx"))
        GTEST_SKIP() << "dcmqrscp is not installed";
    const int archivePort = FreePort();
    const fs::path archive = work_ / "archive";
    fs::create_directories(archive / "db");
    {
        std::ofstream config(archive / "dcmqrscp.cfg");
        config << "NetworkTCPPort = " << archivePort << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
               << "HostTable BEGIN\nkorvia = (KORVIA, 127.0.0.1, " << port_ << ")\nHostTable END\n"
               << "VendorTable BEGIN\nVendorTable END\n"
               << "AETable BEGIN\nARCHIVE " << (archive / "db").string() << " RW (100, 1024mb) ANY\nAETable END\n";
    }
    fs::path study2 = MakeStudy(work_ / "s2", 2, 4);
    std::string files;
    for (int i = 1; i <= 4; ++i) files += " " + (study2 / ("ct" + std::to_string(i) + ".dcm")).string();
    ASSERT_EQ(korvia::test::RunTool("dcmqridx " + (archive / "db").string() + files), 0);
    Peer dcmqrscp({"dcmqrscp", "-c", (archive / "dcmqrscp.cfg").string(), std::to_string(archivePort)});
    ASSERT_TRUE(WaitUntil([&] { return Listening(archivePort); }));
    KnownPeer(*index_->db, "ARCHIVE", archivePort);
    ASSERT_TRUE(Request(RetrievingXml("ARCHIVE", archivePort, kStudy2, "KORVIA")));
    EXPECT_TRUE(WaitUntil([&] {
        return Count(*index_->db, "SELECT COUNT(*) FROM Image WHERE StudyInstanceUID = ?", {kStudy2}) == 4;
    })) << DicomLog();
}

// An archive of its own for one test: dcmqrscp holding `images` images of study 3, with the
// receiver as its one known move destination.
struct Archive {
    int port = FreePort();
    std::unique_ptr<Peer> server;
    // `oneProcess`: dcmqrscp serves its associations itself, so that stopping it stops a move.
    Archive(const fs::path& work, int receiverPort, int images, bool oneProcess = false) {
        const fs::path folder = work / "archive";
        fs::create_directories(folder / "db");
        std::ofstream(folder / "dcmqrscp.cfg")
            << "NetworkTCPPort = " << port << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
            << "HostTable BEGIN\nkorvia = (KORVIA, 127.0.0.1, " << receiverPort << ")\nHostTable END\n"
            << "VendorTable BEGIN\nVendorTable END\n"
            << "AETable BEGIN\nARCHIVE " << (folder / "db").string() << " RW (2000, 1024mb) ANY\nAETable END\n";
        fs::path study = MakeStudy(work / "s3", 3, images, 64);
        EXPECT_EQ(korvia::test::RunTool("dcmqridx " + (folder / "db").string() + " " + (study / "*.dcm").string()), 0);
        std::vector<std::string> args{"dcmqrscp", "-c", (folder / "dcmqrscp.cfg").string(), std::to_string(port)};
        if (oneProcess) args.insert(args.begin() + 1, "--single-process");
        server = std::make_unique<Peer>(args);
        EXPECT_TRUE(WaitUntil([&] { return Listening(port); }));
    }
};

// The retrieve's row as the viewer makes it before it sends the request.
sitebase::QUEUEITEM RetrieveRow(const std::string& study) {
    sitebase::QUEUEITEM row{};
    std::snprintf(row.szIdentifier, sizeof row.szIdentifier, "%s", study.c_str());
    std::snprintf(row.szType, sizeof row.szType, "Receive");
    std::snprintf(row.szStatus, sizeof row.szStatus, "Pending");
    return row;
}

// That row as the network queue holds it now; none where it is not there.
std::optional<sitebase::QUEUEITEM> QueuedRetrieve(const std::string& study) {
    sitebase::QUEUEITEM wanted = RetrieveRow(study), found{};
    int slot = sitebase::CQueueManager::FindItem(&wanted);
    if (slot < 0 || !sitebase::CQueueManager::GetItem(slot, &found)) return std::nullopt;
    return found;
}

TEST_F(ServicesTest, ARetrieveThePacsRefusesFailsItsRowWithThePacsStatusAndDeletingARunningOneCancelsIt) {
    if (!korvia::test::HaveTool("dcmqrscp") || !korvia::test::HaveTool("dcmqridx"))
        GTEST_SKIP() << "dcmqrscp is not installed";
    StartReceiver();
    const std::string study3 = "1.2.826.0.1.3680043.9.20.3";
    Archive archive(work_, port_, 400);
    KnownPeer(*index_->db, "ARCHIVE", archive.port);
    sitebase::CQueueManager queue;
    auto row = [&] { return QueuedRetrieve(study3); };

    // A destination the archive does not know: it answers 0xA801, which the row tells.
    sitebase::QUEUEITEM pending = RetrieveRow(study3);
    sitebase::CQueueManager::Add(&pending);
    ASSERT_TRUE(Request(RetrievingXml("ARCHIVE", archive.port, study3, "NOWHERE")));
    ASSERT_TRUE(WaitUntil([&] { return row() && std::string(row()->szStatus) == "Failed"; })) << ProcessLog();
    EXPECT_NE(std::string(row()->szMessage).find("ARCHIVE refused the retrieve: status 0xA801 (move destination unknown)"),
              std::string::npos)
        << row()->szMessage;

    // Deleted from the network queue while images come in: the archive is told to stop.
    sitebase::CQueueManager::Remove(&pending);
    pending = RetrieveRow(study3);
    sitebase::CQueueManager::Add(&pending);
    const double started = pending.dtAdded;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the queue's times are whole seconds
    ASSERT_TRUE(Request(RetrievingXml("ARCHIVE", archive.port, study3, "KORVIA")));
    ASSERT_TRUE(WaitUntil([&] { return Files() >= 20; })) << DicomLog();
    jobboard::JobBoardModel board;
    int slot = sitebase::CQueueManager::FindItem(&pending);
    ASSERT_GE(slot, 0);
    board.Delete({slot});
    ASSERT_TRUE(WaitUntil([&] { return DicomLog().find("was cancelled") != std::string::npos; })) << DicomLog();
    std::int64_t settled = -1;
    ASSERT_TRUE(WaitUntil([&] {
        std::int64_t now = Files();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return (settled = now) == Files();
    }));
    EXPECT_LT(settled, 400) << "the move went on to its end";
    EXPECT_EQ(ProcessLog().find("refused the retrieve: status 0xFE00"), std::string::npos) << "a cancel is no failure";
    // The row the last images made again says it was cancelled, and how far it got, after the
    // images' association ended too.
    ASSERT_TRUE(WaitUntil([&] { return row() && row()->nSeriesCount > 0; })) << "the association ended";
    ASSERT_TRUE(row());
    EXPECT_STREQ(row()->szStatus, "Failed");
    const std::string told = row()->szMessage;
    EXPECT_EQ(told.rfind("The retrieve was cancelled: ", 0), 0u) << told;
    EXPECT_NE(told.find(" of 400 images arrived."), std::string::npos) << told;
    EXPECT_EQ(std::atoi(told.c_str() + std::strlen("The retrieve was cancelled: ")), settled) << told;
    EXPECT_EQ(row()->dtAdded, started) << "the row started at the cancel, not with its retrieve";
}

// The PACS dies part way through a retrieve: its move and its store association break at once,
// and the row keeps the retrieve's own reason with how far it got, not the store's broken link.
TEST_F(ServicesTest, ARetrieveWhosePacsDiesPartWayKeepsItsOwnReasonAndHowFarItGot) {
    if (!korvia::test::HaveTool("dcmqrscp") || !korvia::test::HaveTool("dcmqridx"))
        GTEST_SKIP() << "dcmqrscp is not installed";
    StartReceiver();
    const std::string study3 = "1.2.826.0.1.3680043.9.20.3";
    Archive archive(work_, port_, 400, true);
    KnownPeer(*index_->db, "ARCHIVE", archive.port);
    sitebase::CQueueManager queue;
    auto row = [&] { return QueuedRetrieve(study3); };
    sitebase::QUEUEITEM pending = RetrieveRow(study3);
    sitebase::CQueueManager::Add(&pending);
    ASSERT_TRUE(Request(RetrievingXml("ARCHIVE", archive.port, study3, "KORVIA")));
    ASSERT_TRUE(WaitUntil([&] { return Files() >= 20; })) << DicomLog();
    archive.server->stop(SIGKILL);
    const std::int64_t stopped = Files();
    ASSERT_LT(stopped, 400) << "the move was over before the PACS was stopped";
    // Both associations break at the kill and tell the row in either order: it is read once
    // it has stayed as it is for a second.
    ASSERT_TRUE(WaitUntil([&] { return ProcessLog().find("gave no final answer") != std::string::npos; }))
        << ProcessLog();
    std::string last;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string now = row() ? row()->szMessage : "";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto settled = row();
        return settled && (last = now) == settled->szMessage && std::string(settled->szStatus) == "Failed";
    })) << last;
    ASSERT_TRUE(row());
    const std::string told = row()->szMessage;
    EXPECT_EQ(told.rfind("The retrieve failed, ARCHIVE gave no final answer: ", 0), 0u) << told;
    EXPECT_TRUE(told.ends_with(" of 400 images arrived.")) << told;
    EXPECT_GE(row()->nImageCount, 20);
}

TEST_F(ServicesTest, RequestsBeyondTwentyFiveWaitEqualOnesAreQueuedOnceAndWaitingOnesOutliveAStop) {
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s1", 1, 1)), 0);
    ASSERT_EQ(RowsOnceFiled(1), 1);
    Holder holder;
    KnownPeer(*index_->db, "HOLDER", holder.port());

    // Thirty different requests (their priorities differ); the first 25 senders wait on the peer.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(Request(SendingXml("HOLDER", holder.port(), kStudy1, std::to_string(i))));
    ASSERT_TRUE(WaitUntil([&] { return holder.held() == 25; }, std::chrono::seconds(10))) << holder.held();
    // Equal to one in progress and to one waiting: both dropped.
    ASSERT_TRUE(Request(SendingXml("HOLDER", holder.port(), kStudy1, "0")));
    ASSERT_TRUE(Request(SendingXml("HOLDER", holder.port(), kStudy1, "29")));
    // A send elsewhere waits behind them as well.
    const int scpPort = FreePort();
    const fs::path received = work_ / "storescp";
    fs::create_directories(received);
    Peer storescp({"storescp", "-aet", "STORESCP", "-od", received.string(), std::to_string(scpPort)});
    ASSERT_TRUE(WaitUntil([&] { return Listening(scpPort); }));
    KnownPeer(*index_->db, "STORESCP", scpPort);
    ASSERT_TRUE(Request(SendingXml("STORESCP", scpPort, kStudy1)));

    // Stopped while 25 are under way: they end (the peer lets go), the 6 waiting are kept. A
    // 26th sender started before the stop would have connected before the receiver ended.
    EXPECT_EQ(RunProgram({Program("ImageReceiver"), "-e", "-n"}, true), 0);
    holder.Release();
    EXPECT_EQ(receiver_->wait(60), 0);
    EXPECT_EQ(holder.accepted(), 25);
    EXPECT_EQ(holder.mostHeld(), 25);
    EXPECT_EQ(FilesIn(received), 0);
    EXPECT_EQ(FilesIn(SendQueueFolder()), 6);

    // Started again, it carries them out.
    StartReceiver();
    EXPECT_TRUE(WaitUntil([&] { return holder.accepted() == 30 && FilesIn(received) == 1; }))
        << holder.accepted() << " connections, " << FilesIn(received) << " files\n"
        << ProcessLog() << DicomLog();
    // One equal to a request already done is carried out again.
    ASSERT_TRUE(Request(SendingXml("HOLDER", holder.port(), kStudy1, "0")));
    EXPECT_TRUE(WaitUntil([&] { return holder.accepted() == 31; }));
    EXPECT_EQ(StopReceiver(), 0);
    EXPECT_EQ(holder.accepted(), 31);
    EXPECT_EQ(FilesIn(SendQueueFolder()), 0) << "nothing left";
    EXPECT_EQ(holder.mostHeld(), 25);
}

// A request answered "ACCEPT" was kept only by an orderly stop: a receiver killed mid-send lost
// the rest. Kept from before its answer, with the files it sent, it carries on after a restart
// with what is left, and every image arrives once.
TEST_F(ServicesTest, ASendCutByAKillCarriesOnAfterTheRestartAndEveryImageArrivesOnce) {
    const int count = 600;
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s1", 1, count)), 0);
    ASSERT_EQ(RowsOnceFiled(count), count);
    const int scpPort = FreePort();
    const fs::path received = work_ / "storescp";
    fs::create_directories(received);
    // each image received gets a file of its own, a second copy too; answered without delay
    ::setenv("TCP_NODELAY", "1", 1);
    Peer storescp({"storescp", "+uf", "-aet", "STORESCP", "-od", received.string(), std::to_string(scpPort)});
    ASSERT_TRUE(WaitUntil([&] { return Listening(scpPort); }));
    KnownPeer(*index_->db, "STORESCP", scpPort);
    ASSERT_TRUE(Request(SendingXml("STORESCP", scpPort, kStudy1)));
    ASSERT_TRUE(WaitUntil([&] { return FilesIn(received) >= 50; }, std::chrono::seconds(20)));
    receiver_->stop(SIGKILL);
    ASSERT_LT(FilesIn(received), count) << "killed mid-send";

    StartReceiver();
    EXPECT_TRUE(WaitUntil([&] { return FilesIn(SendQueueFolder()) == 0; })) << ProcessLog();
    // the images received, by their number in the study
    std::multiset<int> images;
    const std::string series = kStudy1 + ".1.";
    for (const auto& entry : fs::directory_iterator(received)) {
        std::string bytes = ReadFile(entry.path());
        std::size_t at = bytes.find(series);
        if (at != std::string::npos) images.insert(std::atoi(bytes.c_str() + at + series.size()));
    }
    EXPECT_EQ(std::set<int>(images.begin(), images.end()).size(), static_cast<std::size_t>(count)) << "every image";
    // the one under way at the kill may come twice: the peer had it, its answer was lost
    EXPECT_LE(images.size(), static_cast<std::size_t>(count + 1)) << "no image sent again besides";
}

TEST_F(ServicesTest, CopiesStartedAtOnceLeaveOneRunningAndRegistered) {
    const std::vector<std::string> command = {Program("ImageReceiver"), "-s", "-n", std::to_string(port_), "KORVIA",
                                              index_->store.string()};
    std::vector<std::unique_ptr<Peer>> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(std::make_unique<Peer>(command));
    ASSERT_TRUE(WaitUntil([&] {
        int running = 0;
        for (auto& copy : copies) running += copy->running();
        return running == 1 && Listening(port_);
    })) << ProcessLog();
    for (auto& copy : copies) {
        if (copy->running()) {
            EXPECT_EQ(sitebase::CProcessManager::GetPID("ImageReceiver.exe"), static_cast<std::uint32_t>(copy->pid()))
                << "the running copy stays in the table";
            receiver_ = std::move(copy);
        } else {
            EXPECT_EQ(copy->wait(10), 255);
        }
    }
    EXPECT_EQ(StopReceiver(), 0);
}

}  // namespace korvia::services::test
