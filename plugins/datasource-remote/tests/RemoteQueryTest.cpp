// Remote study, series and image queries against dcmqrscp holding a few studies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "DSXObjects.h"
#include "PluginFixture.h"
#include "korvia/test/Tools.h"

namespace korvia::dsxnet::test {
namespace {

using korvia::test::Peer;

// Runs the remote queries against a dcmqrscp process that serves four small studies. SetUp writes
// the images, indexes them with dcmqridx, starts the server on a free port and waits until a plain
// TCP connection is accepted, then adds the server to the device table. The ID of that row goes
// into the keys of each search as the device to ask. Find opens a study query and collects its
// records, and StopAndReadLog ends the server to see what it was asked.
bool Accepting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class RemoteQuery : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"dcmqrscp", "dcmqridx"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        fs::path archive = work_ / "archive";
        fs::create_directories(archive);
        struct Study {
            std::string uid, patientId, name, modality, date;
            int series, images;
        };
        // The expected counts below rest on this table: ten images in four studies, two studies
        // for PA1, two of modality MR, and one dated before February 2024.
        const Study studies[] = {
            {"1.2.826.0.1.3680043.9.101", "PA1", "ALPHA^OMEGA", "CT", "20240101", 2, 3},
            {"1.2.826.0.1.3680043.9.102", "PA1", "ALPHA^OMEGA", "MR", "20240301", 1, 2},
            {"1.2.826.0.1.3680043.9.103", "PB2", "BETA^GAMMA", "MR", "20240405", 1, 1},
            {"1.2.826.0.1.3680043.9.104", "PC3", "DELTA", "US", "20240505", 1, 1},
        };
        // The files are appended to one command line, so a single run indexes them all.
        std::string index = "dcmqridx " + archive.string();
        for (const Study& s : studies)
            for (int series = 1; series <= s.series; ++series)
                for (int image = 1; image <= s.images; ++image) {
                    // The UIDs nest: image 3 of series 2 in study ...101 is ...101.2.3.
                    std::string seriesUid = s.uid + "." + std::to_string(series);
                    std::string sop = seriesUid + "." + std::to_string(image);
                    fs::path file = archive / (sop + ".dcm");
                    // The pixels are 8 by 8 with 8 bits, 64 bytes in all, since the queries look
                    // at the attributes only.
                    WriteImage(file,
                               {{0x0020000D, s.uid},
                                {0x0020000E, seriesUid},
                                {0x00080018, sop},
                                {0x00100020, s.patientId},
                                {0x00100010, s.name},
                                {0x00080060, s.modality},
                                {0x00080020, s.date},
                                {0x00080030, "101010"},
                                {0x00080050, "ACC" + s.patientId},
                                {0x00200010, "7"},
                                {0x00200011, std::to_string(series)},
                                {0x00200013, std::to_string(image)},
                                {0x00081030, "Study of " + s.modality}},
                               Pixels{8, 8, 1, 8, 8, 1});
                    index += " " + file.string();
                }
        std::string output;
        // Without the index the server would have nothing to find, so the case ends here with the
        // tool's output.
        ASSERT_EQ(korvia::test::RunTool(index, &output), 0) << output;
        port_ = korvia::test::FreePort();
        fs::path config = work_ / "dcmqrscp.cfg";
        // The temporary stream closes with the statement, so the configuration is complete before
        // the server starts. The archive is read only, and ANY admits each calling title.
        std::ofstream(config) << "NetworkTCPPort = " << port_ << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                              << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                              << "AETable BEGIN\nARCHIVE " << archive.string() << " R (200, 1024mb) ANY\nAETable END\n";
        peer_ = std::make_unique<Peer>(std::vector<std::string>{"dcmqrscp", "-v", "-c", config.string()},
                                       Peer::Output::Capture);
        ASSERT_TRUE(peer_->started());
        // Tries up to 1000 times with 10 ms between, about ten seconds, and gives up early if the
        // process has ended.
        for (int i = 0; i < 1000 && !Accepting(port_) && peer_->running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop also ends on a timeout or a dead server, so the port is tried once more.
        ASSERT_TRUE(Accepting(port_)) << "dcmqrscp does not listen";
        archive_ = AddServer("ARCHIVE", "127.0.0.1", std::to_string(port_), "Archive");
    }
    void TearDown() override {
        // The log lies under the data root, so it is printed while that still exists; index_ is
        // null if the base was skipped.
        if (HasFailure() && index_) std::cerr << studyindex::test::ReadFile(index_->logDir / "KORVIA_DICOM.LOG");
        // The server is ended before the base takes down the rest.
        peer_.reset();
        PluginTest::TearDown();
    }
    int AddServer(const std::string& ae, const std::string& host, const std::string& port, const std::string& desc) {
        studyservices::CServersSet set(index_->db.get());
        EXPECT_TRUE(set.Open(0, nullptr, 0));
        set.AddNew();
        set.m_AETitle = ae;
        set.m_Hostname = host;
        set.m_Port = port;
        set.m_Description = desc;
        set.m_Source = "Local";
        set.m_Type = "Server";
        EXPECT_TRUE(set.Update());
        set.Close();
        // The new row is taken to be the one with the highest ID, as nothing else adds servers
        // meanwhile.
        return static_cast<int>(studyindex::test::Count(*index_->db, "SELECT MAX([Server ID]) FROM [Server]"));
    }
    std::vector<StudyRootTags> Find(StudyRootTags keys, int* status = nullptr) {
        DSXRemoteStudyRootQuery query;
        query.SetShowErrors(0);
        std::vector<StudyRootTags> found;
        // A failed search and one without a match both come back empty; the status tells them
        // apart.
        if (!query.Open(keys, status)) return found;
        StudyRootTags record;
        while (query.GetNext(record)) found.push_back(record);
        // Reading past the end must go on saying no and not start over.
        EXPECT_FALSE(query.GetNext(record)) << "stays at its end";
        return found;
    }
    // What dcmqrscp printed, once it has ended.
    std::string StopAndReadLog() {
        // The server has to end first: its end of the pipe closes then, and without that the read
        // below would wait for more.
        peer_->stop();
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(peer_->output(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    StudyRootTags Keys() const {
        StudyRootTags keys;
        // With just the device set, the other keys are blank and filter nothing.
        keys.DeviceID = archive_;
        return keys;
    }

    std::unique_ptr<Peer> peer_;
    int port_ = 0;
    int archive_ = 0;
};

TEST_F(RemoteQuery, StudiesComeBackAtTheirRecordPositions) {
    StudyRootTags keys = Keys();
    keys.PatientID = "PB2";
    int status = -1;
    auto found = Find(keys, &status);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(status, 0);
    const StudyRootTags& s = found[0];
    EXPECT_EQ(s.SourceText, "Archive");
    EXPECT_EQ(s.PatientID, "PB2");
    // Looks for the two parts on their own, so the separator between them is left open.
    EXPECT_NE(s.PatientsName.find("BETA"), std::string::npos);
    EXPECT_NE(s.PatientsName.find("GAMMA"), std::string::npos);
    EXPECT_EQ(s.StudyInstanceUID, "1.2.826.0.1.3680043.9.103");
    EXPECT_EQ(s.StudyDate, "20240405");
    EXPECT_EQ(s.AccessionNumber, "ACCPB2");
    EXPECT_EQ(s.StudyDescription, "Study of MR");

    keys = Keys();
    // The range leaves out the study of January 2024 and keeps those of March, April and May.
    keys.StudyDate = "20240201-29990101";
    EXPECT_EQ(Find(keys).size(), 3u);
    // The date range is still in the keys, so both filters apply.
    keys.PatientID = "NOBODY";
    EXPECT_TRUE(Find(keys, &status).empty());
    EXPECT_EQ(status, 3);
}

TEST_F(RemoteQuery, AMultiModalitySearchAsksForEveryModality) {
    StudyRootTags keys = Keys();
    // The keys carry several modalities as one quoted list, which the query has to take apart into
    // one search for each.
    keys.Modality = "'CT' OR 'MR'";
    auto found = Find(keys);
    std::set<std::string> uids;
    for (const auto& s : found) uids.insert(s.StudyInstanceUID);
    // dcmqrscp does not match Modalities in Study, so each search lists every study.
    EXPECT_EQ(found.size(), 4u) << "no study twice";
    EXPECT_EQ(uids.size(), 4u);
    // This ends the server, so no search can follow in this case.
    std::string log = StopAndReadLog();
    EXPECT_NE(log.find("[CT]"), std::string::npos) << log;
    EXPECT_NE(log.find("[MR]"), std::string::npos) << "the second modality is asked for too";
}

TEST_F(RemoteQuery, CaretNamesMatchAsDicomPersonNames) {
    StudyRootTags keys = Keys();
    keys.PatientsName = "ALPHA^OMEGA";
    EXPECT_EQ(Find(keys).size(), 2u);
    // With nothing before the caret the name still matches BETA^GAMMA, by its second part.
    keys.PatientsName = "^GAMMA";
    auto found = Find(keys);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].PatientID, "PB2");
    std::string dicom, joined;
    DSXRemoteStudyRootQuery::NameForms("ALPHA^OMEGA", dicom, joined);
    EXPECT_EQ(dicom, "ALPHA^OMEGA");
    EXPECT_EQ(joined, "ALPHAOMEGA");
    // The strings still hold the last result, so the second form must be cleared when there is no
    // caret to drop.
    DSXRemoteStudyRootQuery::NameForms("ALPHA", dicom, joined);
    EXPECT_EQ(dicom, "ALPHA");
    EXPECT_EQ(joined, "");
}

TEST_F(RemoteQuery, ARefusedAssociationNamesTheDevice) {
    // Host and port are right and only the title is unknown, so the connection is made and the
    // association is then refused.
    int wrong = AddServer("NOT_HERE", "127.0.0.1", std::to_string(port_), "Wrong title");
    StudyRootTags keys = Keys();
    keys.DeviceID = wrong;
    int status = -1;
    try {
        // Passing a status is what makes the failure throw; the same search without one below
        // returns an empty list.
        Find(keys, &status);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "127.0.0.1:" + std::to_string(port_) + ":Wrong title");
    }
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Find(keys).empty()) << "without a status the failure is a plain no";
    int noPort = AddServer("ARCHIVE", "127.0.0.1", "", "No port");
    // A device without a port cannot be called: that gives status 3 and no exception.
    keys.DeviceID = noPort;
    EXPECT_TRUE(Find(keys, &status).empty());
    EXPECT_EQ(status, 3);
    // an IPv6 host comes bracketed, so that the viewer still finds the port between the colons
    EXPECT_EQ(DeviceFailureText({"ARCHIVE", "fe80::1", "104", "East"}), "[fe80::1]:104:East");
    // A host that already has its brackets does not get a second pair.
    EXPECT_EQ(DeviceFailureText({"ARCHIVE", "[fe80::1]", "104", "East"}), "[fe80::1]:104:East");
}

TEST_F(RemoteQuery, SeriesAreListedWithCountsAndSlowCountingCountsImages) {
    DSXRemoteSeriesQuery series;
    int status = -1;
    // The empty series UID lists the whole study.
    ASSERT_TRUE(series.Open("1.2.826.0.1.3680043.9.101", "", archive_, &status));
    EXPECT_EQ(status, 0);
    std::vector<DSXSeriesRecord> records;
    DSXSeriesRecord r;
    while (series.GetNext(r)) {
        records.push_back(r);
        // GetNext reads the count slot as a request, so each round starts from a blank record and
        // not from the last answer.
        r = DSXSeriesRecord{};
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Tags[0], "1.2.826.0.1.3680043.9.101");
    EXPECT_EQ(records[0].Tags[1], "CT");
    EXPECT_EQ(records[0].Tags[30], "N/A") << "no count was asked for";

    // The setting is stored before the second query is made, so that query counts the slow way.
    studyindex::test::SetNumber("Use Slow Image Counting Method", 1);
    DSXRemoteSeriesQuery slow;
    ASSERT_TRUE(slow.Open("1.2.826.0.1.3680043.9.101", "", archive_, &status));
    DSXSeriesRecord counted;
    // Names the device for the count, which is made at the server while the record is fetched.
    counted.Leading = archive_;
    counted.Tags[30] = "QUERY";
    ASSERT_TRUE(slow.GetNext(counted));
    // Both series of this study have three images, so the order in which they come does not
    // matter.
    EXPECT_EQ(counted.Tags[30], "3");

    DSXRemoteImageQuery images;
    EXPECT_TRUE(images.Open("1.2.826.0.1.3680043.9.102", "1.2.826.0.1.3680043.9.102.1", "", archive_, nullptr, 0));
    // A remote image query knows its count once opened but hands out no headers, as the GetNext
    // below shows.
    EXPECT_EQ(images.ImageCount(), 2);
    DSXHeader* header = nullptr;
    EXPECT_FALSE(images.GetNext(&header));
}

TEST_F(RemoteQuery, ConfirmationAsksOnlyForUnfilteredOrWideSearches) {
    DSXRemoteStudyRootQuery query;
    StudyRootTags keys = Keys();
    // The second argument is the number of servers. With none there is nothing to confirm, and the
    // result is 0 without a question.
    EXPECT_EQ(query.ConfirmQuery(keys, 0), 0);
    EXPECT_TRUE(prompt_.asked.empty());
    // One server and no filter: the question is asked once, and the prompt's default yes gives 1.
    EXPECT_EQ(query.ConfirmQuery(keys, 1), 1);
    ASSERT_EQ(prompt_.asked.size(), 1u);
    prompt_.answer = false;
    // The answer is no from here on, which gives 0.
    EXPECT_EQ(query.ConfirmQuery(keys, 3), 0);
    EXPECT_NE(prompt_.asked.back().find("3"), std::string::npos);
    keys.StudyDate = "19000101-29990101";
    prompt_.asked.clear();
    // The prompt would still say no, so a result of 1 also shows that it was not asked.
    EXPECT_EQ(query.ConfirmQuery(keys, 1), 1);
    EXPECT_TRUE(prompt_.asked.empty()) << "the dates count as a filter";
    // Several servers bring the question back even with a filter set.
    EXPECT_EQ(query.ConfirmQuery(keys, 3), 0);
    EXPECT_NE(prompt_.asked.back().find("You are querying 3 servers."), std::string::npos);
}

}  // namespace
}  // namespace korvia::dsxnet::test
