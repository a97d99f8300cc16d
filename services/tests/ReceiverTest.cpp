// The image receiver as the process table runs it, fed by dcmtk's tools on loopback.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include <set>
#include <sstream>
#include <string_view>

#include "RawStore.h"
#include "../imagereceiver/ServingSlots.h"
#include "ServicesFixture.h"
#include "korvia/sitebase/NamedPipe.h"

namespace korvia::services::test {

namespace {

// Runs the command lines at once; their exit codes and outputs.
std::vector<std::pair<int, std::string>> RunAtOnce(const std::vector<std::string>& commands) {
    std::vector<std::future<std::pair<int, std::string>>> running;
    for (const auto& command : commands)
        running.push_back(std::async(std::launch::async, [command] {
            std::string output;
            int code = korvia::test::RunTool(command, &output);
            return std::make_pair(code, output);
        }));
    std::vector<std::pair<int, std::string>> results;
    for (auto& r : running) results.push_back(r.get());
    return results;
}

// The images storescu -v reports stored: the numbers N of the files ctN.dcm it sent and got a
// Success for.
std::set<int> StoredImages(const std::string& output) {
    std::set<int> stored;
    std::istringstream lines(output);
    int sending = -1;
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find("Sending file: ");
        if (at != std::string::npos) {
            std::size_t ct = line.rfind("/ct");
            sending = ct == std::string::npos ? -1 : std::atoi(line.c_str() + ct + 3);
        } else if (line.find("Received Store Response (Success)") != std::string::npos && sending > 0) {
            stored.insert(sending);
            sending = -1;
        }
    }
    return stored;
}

// The process's descriptors besides those of the study index: its connections are kept in a
// small pool whose size follows how associations overlapped.
int DescriptorsBesidesTheIndex(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code gone;
        fs::path target = fs::read_symlink(it->path(), gone);
        if (target.filename().string().rfind("StudyIndex.db", 0) != 0) ++n;
    }
    return n;
}

// The thread stacks the process has mapped: a one-page guard without access right below a
// writable mapping, as the C library lays each out; -1 when the maps cannot be read. The address
// space as a whole is no measure: each malloc arena the threads' contention makes takes 64 MiB.
int ThreadStacks(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) return -1;
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    int n = 0;
    unsigned long guardEnd = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (guardEnd != 0 && start == guardEnd && perms[0] == 'r' && perms[1] == 'w') ++n;
        guardEnd = (std::string_view(perms, 3) == "---" && end - start == page) ? end : 0;
    }
    return n;
}

// A number of the process's status ("Threads", "VmRSS" in kB); -1 when not there.
long ProcStatus(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

// The start of a P-DATA PDU whose one data set PDV is to bring `size` bytes: the bytes then
// follow as the peer pleases.
Bytes OpenPdv(std::uint32_t size) {
    Bytes pdu = {4, 0};
    Put32BE(pdu, size + 6);
    Put32BE(pdu, size + 2);
    pdu.push_back(1);
    pdu.push_back(0);
    return pdu;
}

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

TEST_F(ServicesTest, EveryImageFromOneAndFromFourStorescuAtOnceIsFiledAndIndexedBesideAnEchoStorm) {
    StartReceiver();
    fs::path first = MakeStudy(work_ / "s1", 1, 1000);
    std::string output;
    ASSERT_EQ(StoreScu(first, &output), 0) << output;
    EXPECT_EQ(RowsOnceFiled(1000), 1000);
    EXPECT_EQ(Files(), 1000);

    std::vector<std::string> commands;
    const std::string to = " -aec KORVIA 127.0.0.1 " + std::to_string(port_);
    for (int study = 2; study <= 5; ++study) {
        fs::path folder = MakeStudy(work_ / ("s" + std::to_string(study)), study, 250);
        commands.push_back("TCP_NODELAY=1 storescu -aet MODALITY +sd" + to + " " + folder.string());
    }
    for (int i = 0; i < 5; ++i) commands.push_back("echoscu -aet ECHOER" + to);
    for (const auto& [code, output] : RunAtOnce(commands)) EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(RowsOnceFiled(2000), 2000) << DicomLog();
    EXPECT_EQ(Files(), 2000);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study"), 5);
    EXPECT_EQ(StopReceiver(), 0) << "a normal stop ends with 0";
}

// Up to one more association than "Maximum Connections" is served. When all are held, a new one
// takes the place of the one that has waited longest for a request; one that comes while every
// association has a request under way is turned away, and is taken again once another ended.
// Linking a file by its descriptor asks CAP_DAC_READ_SEARCH of older kernels: a receiver without
// it names its unnamed files through /proc and still stores every image.
TEST_F(ServicesTest, AReceiverWithoutTheRightToLinkByDescriptorStoresASeriesWhole) {
    if (::geteuid() != 0 || korvia::test::RunTool("setpriv --version") != 0) GTEST_SKIP() << "needs root and setpriv";
    StartReceiver({"setpriv", "--bounding-set=-dac_read_search", "--"});
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s", 8, 6)), 0);
    EXPECT_EQ(RowsOnceFiled(6), 6);
    EXPECT_EQ(Files(), 6);
    EXPECT_EQ(Temporaries(), 0);
}

TEST_F(ServicesTest, OneMoreThanMaximumConnectionsIsServedAndANewOneTakesTheLongestSilentOnesPlace) {
    SetNumber("Maximum Connections", 2);
    StartReceiver();
    std::vector<std::unique_ptr<RawStore>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawStore>(port_, "KORVIA", "MODALITY"));
        ASSERT_TRUE(silent.back()->ok()) << "association " << i + 1 << " of 2 + 1";
    }
    auto fourth = std::make_unique<RawStore>(port_, "KORVIA", "MODALITY");
    EXPECT_TRUE(fourth->ok()) << "takes the place of the first, silent longest";
    EXPECT_EQ(silent[0]->NextPdu(10), 7) << "the first is aborted";
    EXPECT_TRUE(
        WaitUntil([&] { return DicomLog().find("gives its place to a new one: aborted") != std::string::npos; }));

    // three with a store under way hold every place
    const std::string study = "1.2.826.0.1.3680043.9.20.61";
    Bytes image = CtDataSet(study, 1, false, 64);
    std::vector<std::unique_ptr<RawStore>> busy;
    silent.clear();
    fourth.reset();
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<RawStore> peer;
        // a place is free once the receiver has seen the peer above go
        ASSERT_TRUE(WaitUntil([&] { return (peer = std::make_unique<RawStore>(port_, "KORVIA", "MODALITY"))->ok(); }));
        EXPECT_EQ(peer->Store(image, study + ".1." + std::to_string(i), {100}, image.size() / 2, false), -1);
        busy.push_back(std::move(peer));
    }
    RawStore refused(port_, "KORVIA", "MODALITY");
    EXPECT_FALSE(refused.ok()) << "no place: every association has a request under way";
    EXPECT_TRUE(WaitUntil(
        [&] { return DicomLog().find("Connections exceeds the maximum number of connections!") != std::string::npos; }));
    busy.pop_back();
    std::string output;
    EXPECT_TRUE(
        WaitUntil([&] { return StoreScu(MakeStudy(work_ / "s", 1, 1), &output) == 0; }, std::chrono::seconds(10)))
        << output;
}

// Associations that stored hold their places: a new one finds none it can take and is refused at
// once, as is every one of a flood, whose threads and memory do not stay behind.
TEST_F(ServicesTest, AtTheLimitANewAssociationIsRefusedAtOnceAndAFloodLeavesNoThreadNorMemoryBehind) {
    SetNumber("Maximum Connections", 2);
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.62";
    auto store = [&](RawStore& peer, int image) {
        return peer.Store(CtDataSet(study, image, false, 8), study + ".1." + std::to_string(image));
    };
    std::vector<std::unique_ptr<RawStore>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawStore>(port_, "KORVIA", "MODALITY"));
        ASSERT_TRUE(held.back()->ok()) << i;
        ASSERT_EQ(store(*held.back(), i + 1), 0) << i;
    }
    const pid_t pid = receiver_->pid();
    const long threads = ProcStatus(pid, "Threads"), resident = ProcStatus(pid, "VmRSS");
    const std::string echo = "echoscu -aet ECHOER -aec KORVIA 127.0.0.1 " + std::to_string(port_);
    std::string output;
    Clock::time_point start = Clock::now();
    EXPECT_NE(korvia::test::RunTool(echo, &output), 0);
    EXPECT_LT(SecondsSince(start), 1.0) << "refused at once, not left to its own time-out";
    EXPECT_NE(output.find("Local Limit Exceeded"), std::string::npos) << output;

    // 300 at once, each told no at once
    std::vector<std::future<bool>> flood;
    start = Clock::now();
    for (int i = 0; i < 300; ++i)
        flood.push_back(std::async(std::launch::async, [&] { return RawStore(port_, "KORVIA", "FLOOD").ok(); }));
    int accepted = 0;
    for (auto& f : flood) accepted += f.get();
    EXPECT_EQ(accepted, 0);
    const double flooded = SecondsSince(start);
    EXPECT_LT(flooded, 10.0);
    EXPECT_TRUE(WaitUntil([&] { return ProcStatus(pid, "Threads") <= threads + 5; }, std::chrono::seconds(5)))
        << ProcStatus(pid, "Threads") << " threads, " << threads << " before";
    EXPECT_LT(ProcStatus(pid, "VmRSS") - resident, 20 * 1024) << resident << " kB before";
    std::printf("300 refused in %.2f s; threads %ld -> %ld, resident %ld -> %ld kB\n", flooded, threads,
                ProcStatus(pid, "Threads"), resident, ProcStatus(pid, "VmRSS"));

    // once one that stored leaves, the next is served
    held.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return korvia::test::RunTool(echo) == 0; }, std::chrono::seconds(5)));
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(store(*held[i], 10 + static_cast<int>(i)), 0) << "still served";
}

// Requests that stall or trickle held every place for as long as their peers liked: past a moment
// the slowest gives its place to a new association, and every one ends with the association
// timeout however its bytes come.
TEST_F(ServicesTest, StalledAndTricklingRequestsGiveTheirPlaceAndEndAtTheAssociationTimeout) {
    SetNumber("Maximum Connections", 2);
    // long enough that none of the three ends by the timeout before the new one comes, however
    // slowly a loaded machine sets them up
    SetNumber("DICOM Association Timeout", 10);
    StartReceiver();
    fs::path folder = MakeStudy(work_ / "s", 1, 1);
    const pid_t pid = receiver_->pid();
    const int sockets = AssociationFds(pid, index_->store);
    const std::string study = "1.2.826.0.1.3680043.9.20.63";
    const Bytes image = CtDataSet(study, 1, false, 64);
    std::vector<std::unique_ptr<RawStore>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<RawStore>(port_, "KORVIA", "MODALITY"));
        ASSERT_TRUE(slow.back()->ok()) << i;
        if (i == 0) {
            // one stops inside the data set before its pixels, one inside them, one trickles
            ASSERT_EQ(slow.back()->Store(image, study + ".1.1", {60}, 120, false), -1);
        } else {
            ASSERT_EQ(slow.back()->Store(image, study + ".1.1", {1024}, image.size() / 2, false), -1);
            ASSERT_TRUE(slow.back()->SendRaw(OpenPdv(static_cast<std::uint32_t>(image.size() - image.size() / 2))));
        }
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (int i = 0; trickling && slow[2]->SendRaw({image[image.size() / 2 + static_cast<std::size_t>(i)]}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // past the moment from which a request counts as slow, with a margin: its clock starts when
    // the receiver has read the request's command, a little after it was sent
    std::this_thread::sleep_for(ServingSlots::kSlowAfter + std::chrono::seconds(1));
    std::string output;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(StoreScu(folder, &output), 0) << output;
    EXPECT_LT(SecondsSince(start), 1.0) << "served at once";
    EXPECT_TRUE(WaitUntil([&] { return DicomLog().find("whose request trickles gives its place") != std::string::npos; }))
        << DicomLog();

    // the others end with the association timeout, the trickle too
    start = Clock::now();
    int aborted = 0;
    for (auto& peer : slow) aborted += peer->NextPdu(15) == 7;
    EXPECT_EQ(aborted, 3);
    EXPECT_LT(SecondsSince(start), 14.0);
    trickling = false;
    trickle.join();
    EXPECT_NE(DicomLog().find("under way for longer than the association timeout"), std::string::npos);
    EXPECT_NE(DicomLog().find("does not come whole within the association timeout"), std::string::npos);
    slow.clear();
    EXPECT_TRUE(WaitUntil([&] { return AssociationFds(pid, index_->store) <= sockets; }, std::chrono::seconds(5)))
        << FdTargets(pid);
    EXPECT_EQ(RowsOnceFiled(1), 1);
    EXPECT_EQ(Temporaries(), 0);
}

// Peers that renew silent associations are never the longest silent: a modality pausing between
// its images was ended in their favour. It keeps its place; the renewals take each other's.
TEST_F(ServicesTest, ASenderPausingBetweenImagesKeepsItsPlaceAgainstPeersThatOnlyRenewAssociations) {
    SetNumber("Maximum Connections", 2);
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.64";
    RawStore modality(port_, "KORVIA", "MODALITY");
    ASSERT_TRUE(modality.ok());
    ASSERT_EQ(modality.Store(CtDataSet(study, 1, false, 8), study + ".1.1"), 0);
    std::atomic<bool> renewing{true};
    std::atomic<int> renewed{0};
    std::thread renewer([&] {
        std::vector<std::unique_ptr<RawStore>> held;
        while (renewing) {
            auto peer = std::make_unique<RawStore>(port_, "KORVIA", "RENEWER");
            renewed += peer->ok();
            held.push_back(std::move(peer));
            if (held.size() > 2) held.erase(held.begin());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    for (int image = 2; image <= 4; ++image) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(modality.Store(CtDataSet(study, image, false, 8), study + ".1." + std::to_string(image)), 0) << image;
    }
    renewing = false;
    renewer.join();
    EXPECT_GT(renewed, 4) << "the renewals took each other's places";
    EXPECT_TRUE(modality.Release());
    EXPECT_EQ(RowsOnceFiled(4), 4);
}

// The main loop looks at the first event set, which is the listen socket's while associations
// come back to back: their ended handlers were never joined and each kept its thread's stack
// (8 MiB of address space and two mappings), until the process could make no more threads.
TEST_F(ServicesTest, HandlersOfAssociationsThatComeBackToBackAreCollectedAsTheyEnd) {
    StartReceiver();
    const int app = library_.GetApplicationID();
    auto associate = [&] {
        int port = port_;
        int association = -1;
        return DK_Open_Association(app, &association, "KORVIA", &port, "127.0.0.1", "ImageReceiver_Service_List") ==
                   DK_NORMAL_COMPLETION &&
               DK_Close_Association(&association) == DK_NORMAL_COMPLETION;
    };
    // a settled receiver: its threads' heaps and the stacks kept for reuse are there
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(associate()) << i;
    const int before = ThreadStacks(receiver_->pid());
    ASSERT_GT(before, 0);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(associate()) << i;
    EXPECT_LT(ThreadStacks(receiver_->pid()) - before, 16) << "stacks more after 100 associations";
}

// The process table counts the associations being served, which the service console shows as its
// connections: it stayed 0 under any load.
TEST_F(ServicesTest, TheProcessTableCountsTheAssociationsBeingServed) {
    StartReceiver();
    const int app = library_.GetApplicationID();
    std::vector<int> open;
    for (int i = 0; i < 3; ++i) {
        int port = port_, association = -1;
        ASSERT_EQ(DK_Open_Association(app, &association, "KORVIA", &port, "127.0.0.1", "ImageReceiver_Service_List"),
                  DK_NORMAL_COMPLETION);
        open.push_back(association);
    }
    EXPECT_TRUE(WaitUntil([] { return sitebase::CProcessManager::GetServerChildCount() == 3; }))
        << sitebase::CProcessManager::GetServerChildCount();
    for (int& association : open) EXPECT_EQ(DK_Close_Association(&association), DK_NORMAL_COMPLETION);
    EXPECT_TRUE(WaitUntil([] { return sitebase::CProcessManager::GetServerChildCount() == 0; }))
        << sitebase::CProcessManager::GetServerChildCount();
}

// Peers that associate and send nothing, and peers that make the receiver abort them and keep
// their socket open, held every place: the first until "DICOM Association Timeout" (300 s), the
// others the 30 s the receiver gives a peer to close. A normal peer is served meanwhile, at once.
TEST_F(ServicesTest, SilentPeersAndPeersThatAreAbortedButStayDoNotShutTheNextPeerOut) {
    StartReceiver();
    fs::path folder = MakeStudy(work_ / "s", 1, 1);
    std::vector<std::unique_ptr<RawStore>> held;
    for (int i = 0; i < 11; ++i) {
        held.push_back(std::make_unique<RawStore>(port_, "KORVIA", "MODALITY"));
        ASSERT_TRUE(held.back()->ok()) << i;
        // every other one sends a command without a command field: aborted, it keeps its socket open
        if (i % 2 == 1) {
            ASSERT_TRUE(
                held.back()->SendRaw({4, 0, 0, 0, 0, 18, 0, 0, 0, 14, 1, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(held.back()->NextPdu(10), 7) << i;
        }
    }
    std::string output;
    EXPECT_EQ(StoreScu(folder, &output), 0) << output;
    EXPECT_EQ(StoreScu(folder, &output), 0) << output;
    EXPECT_EQ(RowsOnceFiled(1), 1);
}

// A peer whose association request comes a moment after its connection (a slow link, a busy
// modality) came after the wait that took the connection in had ended: it was answered only at
// the next sweep, some 30 s on. Two such peers, one after the other, are answered at once.
TEST_F(ServicesTest, APeerWhoseRequestComesAMomentAfterItsConnectionIsAnsweredAtOnce) {
    StartReceiver();
    for (int peer = 0; peer < 2; ++peer) {
        const auto start = std::chrono::steady_clock::now();
        RawStore late(port_, "KORVIA", "MODALITY", "1.2.840.10008.1.2.1", std::chrono::milliseconds(1500));
        EXPECT_TRUE(late.ok()) << peer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << peer;
    }
}

// Silence ends with "DICOM Association Timeout": the receiver aborts the association.
TEST_F(ServicesTest, ASilentAssociationIsAbortedAfterTheAssociationTimeout) {
    SetNumber("DICOM Association Timeout", 2);
    StartReceiver();
    RawStore silent(port_, "KORVIA", "MODALITY");
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(silent.NextPdu(10), 7);
    EXPECT_NE(DicomLog().find("for 2 seconds: aborted"), std::string::npos) << DicomLog();
}

// Connections that never send their association request were ended only while another peer's
// connection was being taken: without one they stayed for good.
TEST_F(ServicesTest, ConnectionsThatNeverAssociateAreClosedOnceTheirTimeIsOverWithoutAnotherArriving) {
    StartReceiver();
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    // the toolkit's time to associate is 30 s
    for (int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        EXPECT_EQ(::poll(&p, 1, 40000), 1);
        EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        ::close(fd);
    }
    // waited for again every second meanwhile, they do not fill the log with those waits
    const std::string log = DicomLog();
    std::size_t timeouts = 0;
    for (std::size_t at = log.find("Timeout of DK_Wait_For_Association"); at != std::string::npos;
         at = log.find("Timeout of DK_Wait_For_Association", at + 1))
        ++timeouts;
    EXPECT_LE(timeouts, 3u) << log;
}

TEST_F(ServicesTest, AStorescuKilledMidTransferLeavesNoPartialFileIndexedAndNoDescriptorBehind) {
    StartReceiver();
    const int size = 256;
    // a settled receiver: one association served first
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "warm", 99, 1)), 0);
    ASSERT_TRUE(WaitUntil([&] { return OpenFds(receiver_->pid()) > 0; }));
    const int baseline = AssociationFds(receiver_->pid(), index_->store);
    const std::string held = FdTargets(receiver_->pid());
    for (int round = 0; round < 50; ++round) {
        fs::path folder = MakeStudy(work_ / ("k" + std::to_string(round)), 100 + round, 30, size);
        std::int64_t before = Files();
        Peer storescu({"storescu", "-aet", "MODALITY", "-aec", "KORVIA", "+sd", "127.0.0.1",
                       std::to_string(port_), folder.string()});
        // killed once the receiver is into this association's images
        WaitUntil([&] { return Files() > before + round % 3 || !storescu.running(); });
        storescu.stop(SIGKILL);
    }
    // every handler ends with its aborted association and gives its descriptors back
    EXPECT_TRUE(WaitUntil([&] { return AssociationFds(receiver_->pid(), index_->store) <= baseline; }))
        << AssociationFds(receiver_->pid(), index_->store) << " sockets and store files, " << baseline << " before\nbefore:\n"
        << held << "now:\n" << FdTargets(receiver_->pid());
    EXPECT_TRUE(WaitUntil([&] { return Rows() == Files(); }));
    EXPECT_EQ(Rows(), Files());
    sitebase::odbc::Statement images(*index_->db);
    images.Execute("SELECT StudyInstanceUID, SeriesInstanceUID, SOPInstanceUID FROM Image");
    while (images.Fetch()) {
        fs::path file = index_->store / *images.Text(1) / *images.Text(2) / (*images.Text(3) + ".dcm");
        ASSERT_TRUE(fs::exists(file)) << file;
        std::uintmax_t bytes = fs::file_size(file);
        if (file.string().find(".20.99/") == std::string::npos) {
            EXPECT_GT(bytes, std::uintmax_t(size * size * 2)) << file;
        }
    }
    EXPECT_TRUE(receiver_->running());
}

TEST_F(ServicesTest, RefusedStoresAreAnsweredTheAssociationGoesOnAndNoDescriptorStaysBehind) {
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "warm", 98, 1)), 0);
    ASSERT_TRUE(WaitUntil([&] { return Rows() == 1; }));
    const int baseline = DescriptorsBesidesTheIndex(receiver_->pid());
    const std::string to = " -aec KORVIA 127.0.0.1 " + std::to_string(port_);
    // a storescu whose release (or next request) goes unanswered gives up after 20 s (a loaded
    // CI machine can take seconds to answer one)
    const std::string storescu = "storescu -v +sd -ta 20 -td 20 -aet MODALITY" + to + " ";

    fs::path bad = MakeStudy(work_ / "bad", 31, 1);
    ASSERT_EQ(korvia::test::RunTool("dcmodify -nb -m SOPInstanceUID=1.2.826.0.1.3680043.9.20.31.1.1x " +
                                    (bad / "ct1.dcm").string()),
              0);
    fs::path good = MakeStudy(work_ / "good", 32, 1);
    // 200 refusals, each on its own association: a UID that is not one, then an unknown peer
    for (int refusal = 0; refusal < 200; ++refusal) {
        if (refusal == 100) SetNumber("Store From Known AEs Only", 1);
        std::string output;
        korvia::test::RunTool(storescu + (refusal < 100 ? bad : good).string(), &output);
        ASSERT_NE(output.find("Received Store Response ("), std::string::npos) << output;
        ASSERT_EQ(output.find("Received Store Response (Success)"), std::string::npos) << output;
        ASSERT_NE(output.find("Releasing Association"), std::string::npos) << output;
        ASSERT_EQ(output.find("Association Release Failed"), std::string::npos) << output;
    }
    EXPECT_TRUE(WaitUntil([&] { return DescriptorsBesidesTheIndex(receiver_->pid()) <= baseline; },
                          std::chrono::seconds(10)))
        << DescriptorsBesidesTheIndex(receiver_->pid()) << " descriptors, " << baseline << " before: "
        << korvia::test::ToolOutput("ls -l /proc/" + std::to_string(receiver_->pid()) + "/fd");
    EXPECT_EQ(korvia::test::RunTool("echoscu" + to), 0);
    EXPECT_EQ(Rows(), 1);

    // a refused image among good ones: it gets its failure, the others are stored
    SetNumber("Store From Known AEs Only", 0);
    fs::path mixed = MakeStudy(work_ / "mixed", 33, 4);
    ASSERT_EQ(korvia::test::RunTool("dcmodify -nb -m SOPInstanceUID=1.2.826.0.1.3680043.9.20.33.1.2x " +
                                    (mixed / "ct2.dcm").string()),
              0);
    std::string output;
    korvia::test::RunTool(storescu + "-nh " + mixed.string(), &output);
    EXPECT_EQ(StoredImages(output), (std::set<int>{1, 3, 4})) << output;
    EXPECT_EQ(output.find("Association Release Failed"), std::string::npos) << output;
    EXPECT_EQ(RowsOnceFiled(4), 4);
}

TEST_F(ServicesTest, EncapsulatedPixelsOnANativeContextAndAnotherInstanceThanTheCommandNamesAreRefused) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.40", series = study + ".1";
    {
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        // the first request is read whole, the later ones stream their pixels to the file
        EXPECT_EQ(peer.Store(CtDataSet(study, 1, true), series + ".1"), 0xC000);
        EXPECT_EQ(peer.Store(CtDataSet(study, 2, true), series + ".2"), 0xC000);
        EXPECT_EQ(peer.Store(CtDataSet(study, 3, false), series + ".99"), 0xA900);
        EXPECT_EQ(peer.Store(CtDataSet(study, 4, false), series + ".4"), 0x0000);
        EXPECT_TRUE(peer.Release());
    }
    EXPECT_EQ(RowsOnceFiled(1), 1);
    // the association ends once the peer has closed its connection
    EXPECT_TRUE(WaitUntil([&] { return Temporaries() == 0; }));
    std::vector<std::string> stored;
    for (const auto& entry : fs::recursive_directory_iterator(index_->store))
        if (entry.is_regular_file()) stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored, std::vector<std::string>{series + ".4.dcm"});

    RawStore first(port_, "KORVIA", "MODALITY");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.Store(CtDataSet(study, 5, false), series + ".55"), 0xA900) << "refused when read whole too";
    EXPECT_TRUE(first.Release());
}

// A stored file's bytes after its meta group (whose group length comes first); empty when none.
Bytes DataSetOf(const fs::path& file) {
    std::string bytes = ReadFile(file);
    if (bytes.size() < 144 || bytes.compare(128, 4, "DICM") != 0) return {};
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t start = 144 + (byte(140) | byte(141) << 8 | byte(142) << 16 | byte(143) << 24);
    return start <= bytes.size() ? Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()) : Bytes{};
}

TEST_F(ServicesTest, LargeImagesKeepTheirDataSetByteForByteWhateverTheSizesOfTheirPdvs) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.41", series = study + ".1";
    // sizes about the writer's hand-over (64 KiB), single bytes, and the largest PDV our PDU
    // takes; odd ones after the head only, which the toolkit takes in even pieces
    struct Case {
        std::uint16_t side;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {400, {64228}},
        {400, {1000, 1, 3, 64001, 4097}},
        {181, {2000, 16383, 1, 24577}},
        {300, {1000, 32767, 32769, 5}},
        // together more than the toolkit reads ahead (1 MiB): its buffer is refilled under
        // blocks the writer still holds
        {512, {64228}},
        {500, {1000, 60001, 7, 10000}},
        {512, {16000, 3}},
    };
    std::vector<Bytes> sent;
    {
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(peer.Store(CtDataSet(study, 1, false), series + ".1"), 0) << "read whole, the others streamed";
        int image = 2;
        for (const Case& c : cases) {
            sent.push_back(CtDataSet(study, image, false, c.side));
            EXPECT_EQ(peer.Store(sent.back(), series + "." + std::to_string(image), c.pieces), 0) << DicomLog();
            ++image;
        }
        EXPECT_TRUE(peer.Release());
    }
    const int images = static_cast<int>(sent.size()) + 1;
    EXPECT_EQ(RowsOnceFiled(images), images);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        fs::path file = index_->store / study / series / (series + "." + std::to_string(i + 2) + ".dcm");
        EXPECT_TRUE(DataSetOf(file) == sent[i]) << file << ": not the data set sent";
    }
    EXPECT_TRUE(WaitUntil([&] { return Temporaries() == 0; }));
}

// Data sets sent as complete whose elements do not add up to what arrived: cut inside their
// pixels, pixels announced longer than sent, an item or a fragment list never closed. Each is
// answered "Cannot understand" with no file and no row, and the association goes on.
TEST_F(ServicesTest, ADataSetThatDoesNotAddUpIsRefusedAsNotUnderstoodAndTheAssociationGoesOn) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.43", series = study + ".1";
    auto large = [&](int image) { return CtDataSet(study, image, false, 400); };
    auto cut = [](Bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };
    // a sequence after the pixels, of one item holding one element, closed as far as `closed` says
    auto withSequence = [](Bytes b, int closed) {
        Put16LE(b, 0xFFFA), Put16LE(b, 0xFFFA), b.push_back('S'), b.push_back('Q'), Put16LE(b, 0), Put32LE(b, 0xFFFFFFFF);
        Put16LE(b, 0xFFFE), Put16LE(b, 0xE000), Put32LE(b, 0xFFFFFFFF);
        Element(b, 0x0400, 0x0100, "UI", Text("1.2.3"));
        if (closed > 0) Put16LE(b, 0xFFFE), Put16LE(b, 0xE00D), Put32LE(b, 0);
        if (closed > 1) Put16LE(b, 0xFFFE), Put16LE(b, 0xE0DD), Put32LE(b, 0);
        return b;
    };
    // pixels announced as 0xFFFFFFF0 bytes, 1 MB of them sent
    Bytes announced = cut(CtDataSet(study, 6, false, 1), CtDataSet(study, 6, false, 1).size() - 14);
    Put16LE(announced, 0x7FE0), Put16LE(announced, 0x0010), announced.push_back('O'), announced.push_back('W');
    Put16LE(announced, 0), Put32LE(announced, 0xFFFFFFF0);
    announced.resize(announced.size() + (std::size_t{1} << 20), 0x5A);
    const std::size_t full = large(2).size(), pixels = std::size_t{400} * 400 * 2;
    // before the pixel data: `element` in place, the rest of the data set after it
    auto before = [](Bytes b, std::size_t pixelBytes, const Bytes& element) {
        b.insert(b.end() - static_cast<std::ptrdiff_t>(pixelBytes + 12), element.begin(), element.end());
        return b;
    };
    Bytes openSequence, overlong;
    Put16LE(openSequence, 0x0040), Put16LE(openSequence, 0x0275), openSequence.push_back('S'),
        openSequence.push_back('Q');
    Put16LE(openSequence, 0), Put32LE(openSequence, 0xFFFFFFFF);
    Put16LE(openSequence, 0xFFFE), Put16LE(openSequence, 0xE000), Put32LE(openSequence, 0xFFFFFFFF);
    Element(openSequence, 0x0040, 0x0009, "SH", Text("A1"));
    Put16LE(overlong, 0x0028), Put16LE(overlong, 0x1050), overlong.push_back('D'), overlong.push_back('S');
    Put16LE(overlong, 0xFFF0), overlong.push_back('4'), overlong.push_back('0');
    struct Case {
        const char* what;
        Bytes dataSet;
    } cases[] = {
        {"the last fragment at 40 %", cut(large(2), full * 2 / 5)},
        {"the last fragment at 50 %", cut(large(3), full / 2)},
        {"3 bytes short", cut(large(4), full - 3)},
        {"1 byte short", cut(large(5), full - 1)},
        {"pixels announced longer than sent", announced},
        {"an item never closed", withSequence(large(7), 0)},
        {"a sequence never closed", withSequence(large(8), 1)},
        {"a cut inside the pixel data's header", cut(large(15), full - pixels - 6)},
        {"a sequence before the pixels never closed", before(large(16), pixels, openSequence)},
        {"an element longer than the rest before the pixels", before(CtDataSet(study, 17, false, 1), 2, overlong)},
    };
    std::vector<Bytes> stored;
    {
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        stored.push_back(large(1));
        ASSERT_EQ(peer.Store(stored.back(), series + ".1", {16000}), 0);
        int image = 2;
        for (const Case& c : cases)
            EXPECT_EQ(peer.Store(c.dataSet, series + "." + std::to_string(image++), {16000}), 0xC000) << c.what;
        stored.push_back(withSequence(large(9), 2));
        EXPECT_EQ(peer.Store(stored.back(), series + ".9", {16000}), 0) << "a closed sequence is whole";
        EXPECT_TRUE(peer.Release());
    }
    {
        // a fragment list without its delimiter, between two whole ones
        RawStore peer(port_, "KORVIA", "MODALITY", "1.2.840.10008.1.2.4.50");
        ASSERT_TRUE(peer.ok());
        stored.push_back(CtDataSet(study, 10, true));
        ASSERT_EQ(peer.Store(stored.back(), series + ".10"), 0);
        Bytes open = CtDataSet(study, 11, true);
        EXPECT_EQ(peer.Store(cut(open, open.size() - 8), series + ".11"), 0xC000);
        stored.push_back(CtDataSet(study, 12, true));
        EXPECT_EQ(peer.Store(stored.back(), series + ".12"), 0);
        EXPECT_TRUE(peer.Release());
    }
    {
        // the association's first request
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(peer.Store(cut(large(13), full / 2), series + ".13", {16000}), 0xC000);
        stored.push_back(large(14));
        EXPECT_EQ(peer.Store(stored.back(), series + ".14", {16000}), 0);
        EXPECT_TRUE(peer.Release());
    }
    EXPECT_EQ(RowsOnceFiled(5), 5);
    EXPECT_TRUE(WaitUntil([&] { return Temporaries() == 0; }));
    EXPECT_EQ(Files(), 5);
    const int images[] = {1, 9, 10, 12, 14};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        fs::path file = index_->store / study / series / (series + "." + std::to_string(images[i]) + ".dcm");
        EXPECT_TRUE(DataSetOf(file) == stored[i]) << file << ": not the data set sent";
    }
}

TEST_F(ServicesTest, ALargeImageCutOffMidwayLeavesNoFileBehindNorDoesOneAKilledReceiverWasWriting) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.42", series = study + ".1";
    const fs::path folder = index_->store / study / series;
    const Bytes large = CtDataSet(study, 2, false, 500);
    {
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        ASSERT_EQ(peer.Store(CtDataSet(study, 1, false), series + ".1"), 0);
        EXPECT_EQ(peer.Store(large, series + ".2", {10000, 7, 60001}, 300001), -1);  // the connection dropped
    }
    EXPECT_TRUE(WaitUntil([&] { return Temporaries() == 0; })) << "the begun file is removed";
    EXPECT_FALSE(fs::exists(folder / (series + ".2.dcm")));
    EXPECT_EQ(RowsOnceFiled(1), 1);

    // killed while the writer has most of an image: the next start removes it
    RawStore peer(port_, "KORVIA", "MODALITY");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(peer.Store(CtDataSet(study, 3, false), series + ".3"), 0);
    EXPECT_EQ(peer.Store(large, series + ".2", {64228}, 400000, false), -1);
    ASSERT_TRUE(WaitUntil([&] { return LargestTemporary() >= 300000; })) << LargestTemporary();
    receiver_->stop(SIGKILL);
    StartReceiver();
    EXPECT_EQ(Temporaries(), 0);
    EXPECT_FALSE(fs::exists(folder / (series + ".2.dcm")));
    EXPECT_EQ(RowsOnceFiled(2), 2) << "the answered images are indexed";
    EXPECT_EQ(Files(), 2);
}

// The PDUs of a streamed image go to its file while the peer still sends the rest, not in one
// write once it is whole: what arrived is on disk before the peer waits for its answer.
TEST_F(ServicesTest, AStreamedImageIsWrittenWhileItsRestIsAwaited) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.44", series = study + ".1";
    RawStore peer(port_, "KORVIA", "MODALITY");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(peer.Store(CtDataSet(study, 1, false), series + ".1"), 0);
    // some 200 KB of it in PDUs of 64228 bytes, then the peer goes quiet with the rest unsent
    EXPECT_EQ(peer.Store(CtDataSet(study, 2, false, 500), series + ".2", {64228}, 200000, false), -1);
    EXPECT_TRUE(WaitUntil([&] { return LargestTemporary() >= 3 * 64228; })) << LargestTemporary();
}

TEST_F(ServicesTest, EveryImageAnsweredSuccessIsIndexedAfterTheReceiverIsKilledAndStarted) {
    std::set<std::string> answered;
    // a few kills at different points of 200-image transfers
    for (int round = 0; round < 3; ++round) {
        StartReceiver();
        const int study = 60 + round;
        fs::path folder = MakeStudy(work_ / ("k" + std::to_string(round)), study, 200, 32);
        std::int64_t before = Files();
        auto transfer = std::async(std::launch::async, [&] {
            std::string output;
            korvia::test::RunTool("TCP_NODELAY=1 storescu -v +sd -aet MODALITY -aec KORVIA 127.0.0.1 " +
                                      std::to_string(port_) + " " + folder.string(),
                                  &output);
            return output;
        });
        ASSERT_TRUE(WaitUntil([&] { return Files() >= before + 20 + 60 * round; })) << DicomLog();
        receiver_->stop(SIGKILL);
        for (int image : StoredImages(transfer.get()))
            answered.insert("1.2.826.0.1.3680043.9.20." + std::to_string(study) + ".1." + std::to_string(image));
    }
    StartReceiver();
    std::set<std::string> rows;
    sitebase::odbc::Statement images(*index_->db);
    images.Execute("SELECT SOPInstanceUID FROM Image");
    while (images.Fetch()) rows.insert(*images.Text(1));
    ASSERT_FALSE(answered.empty());
    for (const std::string& sop : answered) EXPECT_TRUE(rows.count(sop)) << sop << " was answered Success";
    for (const auto& entry : fs::recursive_directory_iterator(index_->store))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    EXPECT_EQ(Rows(), Files()) << "every stored file has its row";
}

// A PostgreSQL index that goes away for a while: what was answered meanwhile is indexed once it
// is back, by the running receiver, and the outage does not fill the database log.
TEST_F(ServicesTest, ImagesAnsweredWhileTheIndexServerIsDownAreIndexedOnceItAnswersAgain) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    SetText("Database Connection String", pg->ConnectionString());
    auto reopen = [&] {
        index_->db = std::make_unique<sitebase::CDatabase>();
        return index_->db->OpenEx(sitebase::GetConnectionString(true, true));
    };
    ASSERT_TRUE(reopen());
    ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(*index_->db)) << index_->DbLog();
    auto images = [&] {
        try {
            return Count(*index_->db, "SELECT COUNT(*) FROM \"Image\"");
        } catch (const std::exception&) {
            return std::int64_t{-1};
        }
    };
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "before", 70, 5)), 0);
    ASSERT_TRUE(WaitUntil([&] { return images() == 5; })) << images();

    ASSERT_TRUE(pg->Stop());
    std::string output;
    korvia::test::RunTool("TCP_NODELAY=1 storescu -v +sd -aet MODALITY -aec KORVIA 127.0.0.1 " + std::to_string(port_) +
                              " " + MakeStudy(work_ / "outage", 71, 120).string(),
                          &output);
    EXPECT_EQ(StoredImages(output).size(), 120u) << "answered Success: the rows wait in the journal";
    ASSERT_TRUE(pg->Resume());
    ASSERT_TRUE(WaitUntil([&] { return (images() >= 0 || reopen()) && images() == 125; }, std::chrono::seconds(30)))
        << images() << "\n" << DicomLog();
    EXPECT_TRUE(receiver_->running());
    const std::string log = index_->DbLog();
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
    EXPECT_NE(log.find("The study index answers again"), std::string::npos) << log;
    StopReceiver();
    receiver_.reset();
    index_->db.reset();
}

// IndexRebuild on a server index while the receiver writes the studies it rebuilds: neither gives
// up on the other's rows, and every image answered ends up indexed.
TEST_F(ServicesTest, ARebuildWhileTheReceiverWritesTheSameStudiesCompletesAndLosesNoImage) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    SetText("Database Connection String", pg->ConnectionString());
    index_->db = std::make_unique<sitebase::CDatabase>();
    ASSERT_TRUE(index_->db->OpenEx(sitebase::GetConnectionString(true, true)));
    ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(*index_->db)) << index_->DbLog();
    auto images = [&] { return Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""); };
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "first", 80, 100)), 0);
    ASSERT_TRUE(WaitUntil([&] { return images() == 100; })) << images();
    // the same study again and a second one, while the store is rebuilt over and over
    std::vector<std::string> commands;
    for (int study : {80, 81})
        commands.push_back("TCP_NODELAY=1 storescu -aet MODALITY -aec KORVIA +sd 127.0.0.1 " + std::to_string(port_) +
                           " " + MakeStudy(work_ / ("s" + std::to_string(study)), study, 300).string());
    auto sending = std::async(std::launch::async, [&] { return RunAtOnce(commands); });
    int rebuilds = 0;
    while (sending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready || rebuilds < 2) {
        EXPECT_EQ(RunProgram({Program("IndexRebuild")}, true), 0) << index_->DbLog();
        ++rebuilds;
    }
    for (const auto& [code, output] : sending.get()) EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(WaitUntil([&] { return images() == 600; }, std::chrono::seconds(30))) << images();
    const std::string log = index_->DbLog();
    EXPECT_EQ(log.find("Rebuild failed"), std::string::npos) << log;
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Study\""), 2);
    StopReceiver();
    receiver_.reset();
    index_->db.reset();
}

TEST_F(ServicesTest, AStopDuringTransfersLetsThemCompleteAndEndsWithZero) {
    StartReceiver();
    fs::path a = MakeStudy(work_ / "a", 1, 100), b = MakeStudy(work_ / "b", 2, 100);
    auto first = std::async(std::launch::async, [&] { return StoreScu(a); });
    auto second = std::async(std::launch::async, [&] { return StoreScu(b); });
    // both associations under way
    ASSERT_TRUE(WaitUntil([&] {
        return fs::exists(index_->store / "1.2.826.0.1.3680043.9.20.1") && fs::exists(index_->store / "1.2.826.0.1.3680043.9.20.2");
    }));
    EXPECT_EQ(RunProgram({Program("ImageReceiver"), "-e", "-n"}, true), 0);
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(receiver_->wait(60), 0);
    EXPECT_EQ(RowsOnceFiled(200), 200);
    EXPECT_EQ(Files(), 200);
}

TEST_F(ServicesTest, SuspendedReceivingRefusesImagesUntilItIsLifted) {
    SetNumber("Suspend Receive Operations", 1);
    StartReceiver();
    fs::path folder = MakeStudy(work_ / "s", 1, 3);
    std::string output;
    StoreScu(folder, &output);
    EXPECT_EQ(Files(), 0) << output;
    EXPECT_EQ(Rows(), 0);
    SetNumber("Suspend Receive Operations", 0);
    ASSERT_EQ(StoreScu(folder, &output), 0) << output;
    EXPECT_EQ(RowsOnceFiled(3), 3);
}

namespace {

// The status of the next response on `association`, or -1 when none comes.
int NextResponseStatus(int association) {
    int response = -1;
    char* service = nullptr;
    unsigned short command = 0;
    if (DK_Read_Message(association, 30, &response, &service, &command) != DK_NORMAL_COMPLETION) return -1;
    unsigned short status = 0xFFFF;
    DK_Get_Value_To_UShortInt(response, 0x00000900, &status);
    DK_Free_Message(&response);
    return status;
}

// Sends image `image` of a small CT series on `association` through the toolkit: the status of
// its answer, or -1 when it was not answered.
int SendCtImage(int association, const std::string& study, const std::string& series, int image) {
    const std::string sop = series + "." + std::to_string(image);
    int message = -1;
    if (DK_Open_Message(&message, "STANDARD_CT", 0x0001) != DK_NORMAL_COMPLETION) return -1;
    const std::pair<std::uint32_t, std::string> values[] = {
        {0x00080016, "1.2.840.10008.5.1.4.1.1.2"},
        {0x00080018, sop},
        {0x00080060, "CT"},
        {0x00100010, "Doe^Five"},
        {0x00100020, "P5"},
        {0x0020000D, study},
        {0x0020000E, series},
        {0x00200013, std::to_string(image)},
        {0x00280010, "2"},
        {0x00280011, "2"},
    };
    for (const auto& [tag, value] : values) DK_Set_Value_From_String(message, tag, value.c_str());
    unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DK_Set_Value_From_Buffer(message, 0x7FE00010, pixels, sizeof pixels);
    DK_Set_Value_From_String(message, 0x00001000, sop.c_str());
    if (DK_Send_Request_Message(association, message) != DK_NORMAL_COMPLETION) return -1;
    DK_Free_Message(&message);
    return NextResponseStatus(association);
}

}  // namespace

// One association, its images sent one at a time: what changes between two of them counts for
// the next (settings and folders are looked up once per association where that is safe).
TEST_F(ServicesTest, AStoreRemovedAndASuspendSetBetweenTwoImagesOfOneAssociationCountForTheNext) {
    StartReceiver();
    const int app = library_.GetApplicationID();
    int association = -1;
    int port = port_;
    ASSERT_EQ(DK_Open_Association(app, &association, "KORVIA", &port, "127.0.0.1", "ImageReceiver_Service_List"),
              DK_NORMAL_COMPLETION);
    const std::string study = "1.2.826.0.1.3680043.9.20.5", series = study + ".1";
    auto send = [&](int image) { return SendCtImage(association, study, series, image); };
    fs::path folder = index_->store / study / series;
    ASSERT_EQ(send(1), 0x0000);
    ASSERT_TRUE(WaitUntil([&] { return Rows() == 1; }));
    fs::remove_all(index_->store / study);  // a disk clean-up took the study meanwhile
    EXPECT_EQ(send(2), 0x0000);
    // the answered file goes to its folder, made again, right after its answer
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder / (series + ".2.dcm")); }));
    // the next image's temporary file is made after an answer (unnamed after a series' second
    // image): a clean-up can take its folder, with the whole store, before that image comes
    ASSERT_TRUE(WaitUntil([&] { return Temporaries() + UnnamedFiles() == 1; }));
    fs::remove_all(index_->store);
    EXPECT_EQ(send(3), 0x0000);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder / (series + ".3.dcm")); }));
    SetNumber("Suspend Receive Operations", 1);
    EXPECT_EQ(send(4), 0xA700);
    EXPECT_FALSE(fs::exists(folder / (series + ".4.dcm")));
    int ended = association;
    DK_Abort_Association(&ended);
    EXPECT_EQ(RowsOnceFiled(3), 3);
    EXPECT_TRUE(WaitUntil([&] { return Temporaries() == 0; })) << "no temporary file outlives its association";
}

// Storage, queries and verifications share one association: a query refused after an image was
// stored gets its answer, and the association goes on to its next image and its release.
TEST_F(ServicesTest, AQueryRefusedBetweenTwoImagesIsAnsweredAndTheAssociationStoresOn) {
    StartReceiver();
    int association = -1;
    int port = port_;
    ASSERT_EQ(DK_Open_Association(library_.GetApplicationID(), &association, "KORVIA", &port, "127.0.0.1",
                                  "Query_SCP_Service_List"),
              DK_NORMAL_COMPLETION);
    const std::string study = "1.2.826.0.1.3680043.9.20.8", series = study + ".1";
    ASSERT_EQ(SendCtImage(association, study, series, 1), 0x0000) << DicomLog();
    int request = -1;
    ASSERT_EQ(DK_Open_Message(&request, "STUDY_ROOT_QR_FIND", 0x0020), DK_NORMAL_COMPLETION);
    DK_Set_Value_From_String(request, 0x00080052, "BOGUS");
    DK_Add_Standard_Attribute(request, 0x0020000D);
    DK_Set_Value_To_NULL(request, 0x0020000D);
    ASSERT_EQ(DK_Send_Request_Message(association, request), DK_NORMAL_COMPLETION);
    DK_Free_Message(&request);
    EXPECT_EQ(NextResponseStatus(association), 0xA900) << "a level the receiver does not serve\n" << DicomLog();
    EXPECT_EQ(SendCtImage(association, study, series, 2), 0x0000) << DicomLog();
    EXPECT_EQ(DK_Close_Association(&association), DK_NORMAL_COMPLETION);
    EXPECT_EQ(RowsOnceFiled(2), 2);
}

TEST_F(ServicesTest, QueriesOfKnownPeersAreAnsweredAndAMissingLevelGetsAFailureInsteadOfSilence) {
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s", 7, 2)), 0);
    ASSERT_EQ(RowsOnceFiled(2), 2);  // indexed a moment after their answers
    sitebase::odbc::Statement(*index_->db)
        .Execute("INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('FINDSCU', '127.0.0.1', '104')");
    const std::string to = " -aec KORVIA 127.0.0.1 " + std::to_string(port_);
    auto output = [](const std::string& command) {
        std::string text;
        korvia::test::RunTool(command, &text);
        return text;
    };
    std::string study = output("findscu -v -aet FINDSCU -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID" + to);
    EXPECT_NE(study.find("1.2.826.0.1.3680043.9.20.7"), std::string::npos) << study;
    std::string stranger = output("findscu -v -aet STRANGER -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID" + to);
    EXPECT_EQ(stranger.find("1.2.826.0.1.3680043.9.20.7"), std::string::npos) << stranger;
    // refused as unable to process; not as "move destination unknown"
    EXPECT_NE(stranger.find("Final Find Response (Failed: UnableToProcess)"), std::string::npos) << stranger;
    // and the unknown caller's verification is still answered
    EXPECT_EQ(korvia::test::RunTool("echoscu -aet STRANGER" + to), 0);
    for (const char* level : {"BOGUS", ""}) {
        std::string find = output(std::string("findscu -v -aet FINDSCU -S -k QueryRetrieveLevel=") + level +
                                                    " -k StudyInstanceUID" + to);
        EXPECT_NE(find.find("Final Find Response (Error"), std::string::npos) << find;
        std::string move = output(std::string("movescu -v -aet FINDSCU -S -k QueryRetrieveLevel=") + level +
                                                    " -k StudyInstanceUID=1.2.826.0.1.3680043.9.20.7" + to);
        EXPECT_NE(move.find("Move Response"), std::string::npos) << move;
    }
    // the association goes on after the failure
    EXPECT_EQ(korvia::test::RunTool("echoscu -aec KORVIA 127.0.0.1 " + std::to_string(port_)), 0);
}

// PS3.7 lets a C-CANCEL cross the final response: the receiver ignores it there.
TEST_F(ServicesTest, ACancelThatCrossesTheFinalFindResponseIsIgnoredAndTheAssociationGoesOnToItsRelease) {
    StartReceiver();
    fs::path folder = work_ / "studies";
    fs::create_directories(folder);
    for (int study = 1; study <= 50; ++study) MakeCt(folder / ("ct" + std::to_string(study) + ".dcm"), study, 1);
    ASSERT_EQ(StoreScu(folder), 0);
    ASSERT_EQ(RowsOnceFiled(50), 50);
    sitebase::odbc::Statement(*index_->db)
        .Execute("INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('MODALITY', '127.0.0.1', '104')");
    const std::string to = " -aec KORVIA 127.0.0.1 " + std::to_string(port_);
    for (int run = 0; run < 4; ++run) {
        std::string output;
        int code = korvia::test::RunTool(
            "findscu -v --cancel 1 -aet MODALITY -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID" + to, &output);
        EXPECT_EQ(code, 0) << "run " << run << "\n" << output;
        EXPECT_EQ(output.find("Peer aborted"), std::string::npos) << "run " << run << "\n" << output;
    }

    // The toolkit as the peer: a cancel right after the final response, another query, a release.
    int association = -1;
    int port = port_;
    ASSERT_EQ(DK_Open_Association(library_.GetApplicationID(), &association, "KORVIA", &port, "127.0.0.1",
                                  "Query_SCU_Service_List"),
              DK_NORMAL_COMPLETION);
    // The pending responses of one study-level query until its final one; -1 when it went wrong.
    auto find = [&](unsigned short& requestID) -> int {
        int request = -1;
        if (DK_Open_Message(&request, "STUDY_ROOT_QR_FIND", 0x0020) != DK_NORMAL_COMPLETION) return -1;
        DK_Set_Value_From_String(request, 0x00080052, "STUDY");
        DK_Add_Standard_Attribute(request, 0x0020000D);
        DK_Set_Value_To_NULL(request, 0x0020000D);
        DK_STATUS s = DK_Send_Request_Message(association, request);
        DK_Get_Value_To_UShortInt(request, 0x00000110, &requestID);
        DK_Free_Message(&request);
        if (s != DK_NORMAL_COMPLETION) return -1;
        for (int pending = 0;;) {
            const int status = NextResponseStatus(association);
            if (status == 0xFF00) ++pending;
            else return status == 0x0000 ? pending : -1;
        }
    };
    for (int round = 0; round < 2; ++round) {
        unsigned short requestID = 0;
        EXPECT_EQ(find(requestID), 50) << "round " << round;
        int cancel = -1;
        ASSERT_EQ(DK_Open_Message(&cancel, "STUDY_ROOT_QR_FIND", 0x0FFF), DK_NORMAL_COMPLETION);
        DK_Set_Value_From_UShortInt(cancel, 0x00000120, requestID);
        EXPECT_EQ(DK_Send_Request_Message(association, cancel), DK_NORMAL_COMPLETION);
        DK_Free_Message(&cancel);
    }
    unsigned short last = 0;
    EXPECT_EQ(find(last), 50) << "the association goes on after the cancels";
    EXPECT_EQ(DK_Close_Association(&association), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DicomLog().find("is shut down or aborted"), std::string::npos) << DicomLog();
}

TEST_F(ServicesTest, BadCommandLinesAndATakenPortEndTheReceiverWithMinusOne) {
    const std::string port = std::to_string(port_);
    const std::vector<std::vector<std::string>> refused = {
        {"-s", "-n", port, "KORVIA"},
        {"-s", "-n", port, "KORVIA", "dir", "extra"},
        {"-S", "-n", port, "KORVIA", "dir"},
        {"-s", "-N", port, "KORVIA", "dir"},
        {"-s", "-n", "0", "KORVIA", "dir"},
        {"-s", "-n", "port", "KORVIA", "dir"},
        {"-s"},
    };
    for (auto arguments : refused) {
        arguments.insert(arguments.begin(), Program("ImageReceiver"));
        EXPECT_EQ(RunProgram(arguments, true), 255) << arguments[1] << " " << arguments[2] << " " << arguments.size();
    }
    EXPECT_FALSE(sitebase::CProcessManager::IsProcessRunning("ImageReceiver.exe"));

    StartReceiver();
    std::string output;
    int code = korvia::test::RunTool(Program("ImageReceiver") + " -s -n " + std::to_string(port_) + " KORVIA dir", &output);
    EXPECT_EQ(code, 255) << "a second copy is refused";
    int other = FreePort();
    StopReceiver();
    Peer holder({"storescp", std::to_string(other)});
    ASSERT_TRUE(WaitUntil([&] { return Listening(other); }));
    code = korvia::test::RunTool(Program("ImageReceiver") + " -s -n " + std::to_string(other) + " KORVIA dir", &output);
    EXPECT_EQ(code, 255);
    EXPECT_NE(output.find("setting \"Port\""), std::string::npos) << output;
}

// A data set whose sequences nest deeper than a reader goes is refused as not understood, logged
// by what is wrong with it rather than the status that stopped the read, and nothing is filed.
TEST_F(ServicesTest, ADataSetNestedTooDeepIsRefusedAndLoggedByWhatIsWrongWithIt) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.44", series = study + ".1";
    Bytes nested;
    Element(nested, 0x0008, 0x1150, "UI", Text("1.2.3"));
    for (int level = 0; level < 65; ++level) {
        Bytes outer;
        Put16LE(outer, 0x0008), Put16LE(outer, 0x1140), outer.push_back('S'), outer.push_back('Q');
        Put16LE(outer, 0), Put32LE(outer, 0xFFFFFFFF);
        Put16LE(outer, 0xFFFE), Put16LE(outer, 0xE000), Put32LE(outer, 0xFFFFFFFF);
        outer.insert(outer.end(), nested.begin(), nested.end());
        Put16LE(outer, 0xFFFE), Put16LE(outer, 0xE00D), Put32LE(outer, 0);
        Put16LE(outer, 0xFFFE), Put16LE(outer, 0xE0DD), Put32LE(outer, 0);
        nested = std::move(outer);
    }
    Bytes dataSet = CtDataSet(study, 1, false);
    const unsigned char patientName[] = {0x10, 0x00, 0x10, 0x00, 'P', 'N'};
    auto at = std::search(dataSet.begin(), dataSet.end(), std::begin(patientName), std::end(patientName));
    ASSERT_NE(at, dataSet.end());
    dataSet.insert(at, nested.begin(), nested.end());
    {
        RawStore peer(port_, "KORVIA", "MODALITY");
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(peer.Store(dataSet, series + ".1"), 0xC000);
    }
    EXPECT_TRUE(WaitUntil([&] {
        return DicomLog().find("does not decode (its sequences are nested too deep: (0008,1140) is at level 65, and at most "
                               "64 levels are read): refused as not understood") != std::string::npos;
    })) << DicomLog();
    EXPECT_EQ(Files(), 0);
}

TEST_F(ServicesTest, ARequestThatDoesNotParseIsNotAccepted) {
    StartReceiver();
    sitebase::CKorviaNamedPipe pipe(sitebase::PIPE_CLIENT);
    // the pipe opens just after the port: tried until the receiver has read it
    EXPECT_TRUE(WaitUntil([&] {
        EXPECT_FALSE(pipe.SendRequest("<NotARequest/>")) << "no ACCEPT for it";
        return ProcessLog().find("Unable to parse the study/series sending message") != std::string::npos;
    }));
}

}  // namespace korvia::services::test
