// The move provider behind the dispatcher, asked by movescu, and send requests; the images go
// to a storescp that is a known entity of the Server table.
#include "NetFixture.h"
#include "PeerSupport.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/MoveRoot.h"

namespace korvia::studyservices::test {

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.88";
const std::string kSeries = kStudy + ".1";

class ServicesMove : public ServicesNet {
protected:
    void SetUp() override {
        ServicesNet::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"movescu", "storescp", "dcmdump", "dcmcjpeg"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        destinationPort_ = FreePort();
        AddServer("MOVER", "127.0.0.1", "0");
        AddServer("DEST", " 127.0.0.1 ", std::to_string(destinationPort_));
        AddServer("FARAWAY", "192.0.2.1", "104");
    }
    void AddServer(const std::string& title, const std::string& host, const std::string& port) {
        sitebase::odbc::Statement insert(*index_->db);
        insert.Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port]) VALUES (?, ?, ?)",
                       {sitebase::odbc::Value(title), sitebase::odbc::Value(host), sitebase::odbc::Value(port)});
    }
    // An image of the study filed in the store and indexed, as the storage provider leaves it.
    fs::path Stored(int image, Attributes extra = {}, const std::string& jpegOption = {}) {
        Attributes a = studyindex::test::Image("Move", 88, 1, image);
        a[0x00080050] = "ACC88";
        for (auto& [tag, value] : extra) a[tag] = value;
        fs::path folder = index_->store / kStudy / a[0x0020000E];
        fs::create_directories(folder);
        fs::path file = folder / (a[0x00080018] + ".dcm");
        if (jpegOption.empty()) {
            MakeFile(file, a);
        } else {
            fs::path plain = work_ / "plain.dcm";
            MakeFile(plain, a);
            std::string output;
            EXPECT_EQ(korvia::test::RunTool("dcmcjpeg " + jpegOption + " " + plain.string() + " " + file.string(),
                                            &output),
                      0)
                << output;
        }
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        EXPECT_TRUE(updater.UpdateDatabase(file.string(), library_.GetApplicationID(), true)) << index_->DbLog();
        return file;
    }
    // storescp as DEST, accepting only `syntaxOption` when given.
    std::unique_ptr<korvia::test::Peer> Destination(const char* syntaxOption = nullptr) {
        received_ = work_ / ("received" + std::to_string(++destinations_));
        fs::create_directories(received_);
        std::vector<std::string> args = {"storescp", "-aet", "DEST", "-od", received_.string()};
        if (syntaxOption) args.insert(args.begin() + 1, syntaxOption);
        args.push_back(std::to_string(destinationPort_));
        auto peer = std::make_unique<korvia::test::Peer>(args);
        WaitListening(*peer, destinationPort_);
        return peer;
    }
    // movescu from `caller` asking for the study to go to `destination`; its output.
    std::string MoveScu(const std::string& destination, const std::string& caller = "MOVER",
                        const std::string& keys = "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + kStudy,
                        const char* model = "-S") {
        std::string output;
        korvia::test::RunTool(std::string("movescu -v -d ") + model + " -aet " + caller + " -aec KORVIA -aem " + destination + " " + keys +
                                  " 127.0.0.1 " + std::to_string(port_),
                              &output);
        return output;
    }
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
    static std::string Dump(const fs::path& file) { return korvia::test::ToolOutput("dcmdump +P 0002,0010 " + file.string()); }

    int destinationPort_ = 0;
    int destinations_ = 0;
    fs::path received_;
};

TEST_F(ServicesMove, TheStudyGoesToTheMoveDestinationWithTrueCounts) {
    StartAudit();
    for (int i = 1; i <= 3; ++i) Stored(i);
    auto destination = Destination();
    ASSERT_TRUE(destination->running());

    std::string output = MoveScu("DEST");
    EXPECT_EQ(FilesIn(received_).size(), 3u) << output << DicomLog();
    EXPECT_EQ(Occurrences(output, "0xff00: Pending"), 3) << output;
    for (const char* counts : {"Remaining Suboperations       : 2", "Remaining Suboperations       : 0",
                               "Completed Suboperations       : 3"})
        EXPECT_NE(output.find(counts), std::string::npos) << counts << "\n" << output;
    EXPECT_NE(output.find("0x0000: Success"), std::string::npos) << output;
    EXPECT_EQ(output.find("Failed Suboperations          : 1"), std::string::npos) << output;

    sitebase::QUEUEITEM item = QueueItem(kStudy, "Send");
    EXPECT_STREQ(item.szStatus, "Idle");
    EXPECT_EQ(item.nImageCount, 3);
    EXPECT_STREQ(item.szFromTo, "DEST");
    auto audits = sink_.WaitFor(1);
    ASSERT_EQ(audits.size(), 1u) << "one entry for the job";
    EXPECT_NE(audits[0].find("code=\"110104\""), std::string::npos);
    EXPECT_EQ(DicomLog().find("Doe^Move"), std::string::npos) << "patient names stay out of the log";
    EXPECT_EQ(DicomLog().find("PMove"), std::string::npos) << "patient IDs stay out of the log";

    // a file gone from the store fails, and the final status says so
    fs::remove(index_->store / kStudy / kSeries / (kSeries + ".2.dcm"));
    output = MoveScu("DEST");
    EXPECT_EQ(FilesIn(received_).size(), 3u) << "the two left arrive again under their names";
    EXPECT_NE(output.find("Failed Suboperations          : 1"), std::string::npos) << output;
    EXPECT_NE(output.find("Completed Suboperations       : 2"), std::string::npos) << output;
    EXPECT_NE(output.find("0xb000: Warning"), std::string::npos) << output;

    // none of its files in this store, as when only another station of a shared index holds the
    // study: nothing is sent, every image fails, and the log says where they are
    fs::remove_all(index_->store / kStudy);
    output = MoveScu("DEST");
    EXPECT_NE(output.find("Failed Suboperations          : 3"), std::string::npos) << output;
    EXPECT_NE(output.find("Completed Suboperations       : 0"), std::string::npos) << output;
    EXPECT_NE(DicomLog().find("Images of study " + kStudy + " are not in this station's image store"),
              std::string::npos)
        << DicomLog();
    EXPECT_EQ(DicomLog().find("nvalid transfer syntax"), std::string::npos) << DicomLog();
}

TEST_F(ServicesMove, UnknownDestinationsCallersAndKeysAreRefused) {
    Stored(1);
    auto destination = Destination();
    struct Case {
        std::string destination, caller, keys, expected;
    };
    const Case cases[] = {
        {"NOWHERE", "MOVER", "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + kStudy, "0xa801"},
        // a caller that is not known is not authorized; the destination is not what is unknown
        {"DEST", "STRANGER", "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + kStudy, "0x0124"},
        {"DEST", "FARAWAY", "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + kStudy, "0x0124"},
        {"DEST", "MOVER", "-k QueryRetrieveLevel=STUDY", "0xa900"},
        {"DEST", "MOVER", "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=1.2.3.4", "0xa900"},
    };
    for (const Case& c : cases) {
        std::string output = MoveScu(c.destination, c.caller, c.keys);
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.destination << " " << c.caller << "\n" << output;
    }
    EXPECT_TRUE(FilesIn(received_).empty());
    EXPECT_NE(DicomLog().find("The move destination NOWHERE is not a known remote AE"), std::string::npos);
    CMoveStudyRoot root(index_->db.get(), &library_);
    DK_Assoc_Info info{};
    EXPECT_EQ(root.SCPMove(library_.GetApplicationID(), 0, 1, "STUDY_ROOT_QR_MOVE", &info), kStatusUnableToProcess);
    EXPECT_EQ(root.SCPMove(library_.GetApplicationID(), 1, 1, "STUDY_ROOT_QR_MOVE", nullptr), kStatusUnableToProcess);
    EXPECT_EQ(root.SCPMove(nullptr), kStatusUnableToProcess);
    EXPECT_NE(DicomLog().find("CMoveRoot::SCPMove: Wrong parameters."), std::string::npos);
    EXPECT_EQ(CreateRootApplicator::CreateMoveRoot("STUDY ", index_->db.get(), &library_), nullptr);
    EXPECT_EQ(CreateRootApplicator::CreateMoveRoot("series", index_->db.get(), &library_), nullptr);
}

TEST_F(ServicesMove, EachLevelSendsTheFilesOfItsKey) {
    for (int i = 1; i <= 2; ++i) Stored(i);
    Stored(3, {{0x0020000E, kStudy + ".2"}, {0x00080018, kStudy + ".2.1"}});
    // a row without a transfer syntax is left out, with a warning, and counts as failed
    Stored(4);
    sitebase::odbc::Statement(*index_->db).Execute("UPDATE [Image] SET [TransferSyntax] = '' WHERE [SOPInstanceUID] = ?",
                                                   {sitebase::odbc::Value(kSeries + ".4")});
    auto destination = Destination();
    struct Case {
        const char* model;
        std::string keys;
        int files;
        const char* failed;
    };
    const Case cases[] = {
        {"-P", "-k QueryRetrieveLevel=PATIENT -k PatientID=PMove", 3, "Failed Suboperations          : 1"},
        {"-S", "-k QueryRetrieveLevel=SERIES -k StudyInstanceUID=" + kStudy + " -k SeriesInstanceUID=" + kStudy + ".2",
         1, "Failed Suboperations          : 0"},
        {"-S", "-k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=" + kStudy + " -k SeriesInstanceUID=" + kSeries +
                   " -k SOPInstanceUID=" + kSeries + ".2",
         1, "Failed Suboperations          : 0"},
    };
    for (const Case& c : cases) {
        fs::remove_all(received_);
        fs::create_directories(received_);
        std::string output = MoveScu("DEST", "MOVER", c.keys, c.model);
        EXPECT_EQ(FilesIn(received_).size(), static_cast<std::size_t>(c.files)) << c.keys << "\n" << output;
        EXPECT_NE(output.find(c.failed), std::string::npos) << c.keys << "\n" << output;
    }
    EXPECT_NE(DicomLog().find("Warning: database info for image is missing one of SOPClass"), std::string::npos);
}

TEST_F(ServicesMove, JpegIsDecompressedForADestinationThatTakesImplicitLittleEndianOnly) {
    // 8-bit pixels: 4 rows of 8
    Attributes eightBit = {{0x00280011, "8"}, {0x00280100, "8"}, {0x00280101, "8"}, {0x00280102, "7"}};
    fs::path jpeg = Stored(1, eightBit, "+eb +un");
    std::string stored = ReadFile(jpeg);
    ASSERT_NE(Dump(jpeg).find("=JPEGBaseline"), std::string::npos) << Dump(jpeg);
    auto destination = Destination("+xi");

    std::string output = MoveScu("DEST");
    auto files = FilesIn(received_);
    ASSERT_EQ(files.size(), 1u) << output << DicomLog();
    std::string dump = korvia::test::ToolOutput("dcmdump " + files[0].string());
    EXPECT_NE(dump.find("(0002,0010) UI =LittleEndianImplicit"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(7fe0,0010) OW"), std::string::npos) << dump;
    // the pixels are those dcmtk decodes from the stored file
    fs::path reference = work_ / "reference.dcm";
    ASSERT_EQ(korvia::test::RunTool("dcmdjpeg +te " + jpeg.string() + " " + reference.string()), 0);
    auto pixels = [](const std::string& text) {
        std::size_t at = text.find("(7fe0,0010)");
        return at == std::string::npos ? std::string("<none>") : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(pixels(dump), pixels(korvia::test::ToolOutput("dcmdump " + reference.string())));
    EXPECT_NE(pixels(dump).find("#  32, 1 PixelData"), std::string::npos) << dump;
    EXPECT_EQ(ReadFile(jpeg), stored) << "the stored file is not changed";
}

TEST_F(ServicesMove, SendRequestsGoOnlyToKnownDestinationsAndDeleteOnlyTheirTemporaryFiles) {
    Stored(1);
    Stored(2);
    auto destination = Destination();
    std::string port = std::to_string(destinationPort_);
    {
        CMoveStudyRoot root(index_->db.get(), &library_);
        CRequestObjectInfo request("DEST", "127.0.0.1", port, "NO", "STUDY", "MEDIUM", "", "", kStudy, "", "", "NO");
        EXPECT_EQ(root.SCPMove(&request), kStatusSuccess) << DicomLog();
        EXPECT_EQ(root.CompletedCount(), 2u);
    }
    EXPECT_EQ(FilesIn(received_).size(), 2u);

    // a title, host or port that the Server table does not hold gets nothing
    const std::array<std::array<std::string, 3>, 3> unknown = {
        {{"NOWHERE", "127.0.0.1", port}, {"DEST", "192.0.2.7", port}, {"DEST", "127.0.0.1", "1"}}};
    for (const auto& [title, host, p] : unknown) {
        CMoveStudyRoot root(index_->db.get(), &library_);
        CRequestObjectInfo request(title, host, p, "NO", "STUDY", "MEDIUM", "", "", kStudy, "", "", "NO");
        EXPECT_EQ(root.SCPMove(&request), kStatusUnknownPeer) << title << " " << host << " " << p;
    }

    // an image-level temporary file is sent and, with "YES", removed with its folders
    fs::path temp = index_->store / "Temp" / "1.2.3" / "1.2.3.4";
    fs::create_directories(temp);
    Attributes a = studyindex::test::Image("Temp", 5, 1, 1);
    a[0x0020000D] = "1.2.3", a[0x0020000E] = "1.2.3.4", a[0x00080018] = "1.2.3.4.5";
    MakeFile(temp / "1.2.3.4.5.tmp", a);
    fs::path outside = index_->root.path() / "keep.tmp";
    MakeFile(outside, a);
    {
        CMoveImageRoot root(index_->db.get(), &library_);
        CRequestObjectInfo request("DEST", "127.0.0.1", port, "YES", "IMAGE", "MEDIUM", "Anon^Ymous", "", "1.2.3",
                                   "1.2.3.4", "1.2.3.4.5", "YES");
        EXPECT_EQ(root.SCPMove(&request), kStatusSuccess) << DicomLog();
    }
    EXPECT_FALSE(fs::exists(index_->store / "Temp" / "1.2.3")) << "the file and its emptied folders are gone";
    auto files = FilesIn(received_);
    ASSERT_EQ(files.size(), 3u);
    bool renamed = false;
    for (const fs::path& f : files) renamed = renamed || ReadFile(f).find("Anon^Ymous") != std::string::npos;
    EXPECT_TRUE(renamed) << "the request's name replaces the patient's";

    // UIDs that climb out of the temporary folder name no file, and nothing is deleted
    for (const char* study : {"..", "../..", "1.2/../../.."}) {
        CMoveImageRoot root(index_->db.get(), &library_);
        CRequestObjectInfo request("DEST", "127.0.0.1", port, "NO", "IMAGE", "MEDIUM", "", "", study, "..", "keep",
                                   "YES");
        EXPECT_EQ(root.SCPMove(&request), kStatusInvalidDataSet) << study;
    }
    EXPECT_TRUE(fs::exists(outside));
    // patient, study and series level have no temporary file
    CMoveSeriesRoot series(index_->db.get(), &library_);
    CRequestObjectInfo request("DEST", "127.0.0.1", port, "NO", "SERIES", "MEDIUM", "", "", kStudy, kSeries, "", "YES");
    EXPECT_EQ(series.SCPMove(&request), kStatusInvalidDataSet);
}

}  // namespace

}  // namespace korvia::studyservices::test
