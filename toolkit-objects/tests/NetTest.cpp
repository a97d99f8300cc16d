#include "korvia/test/Tools.h"
#include "ObjectsFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "korvia/objects/DICOMAssociation.h"
#include "korvia/objects/DICOMFile.h"

namespace korvia::objects::test {

namespace {

const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
const char* kStudy = "1.2.826.0.1.3680043.2.1.4711";
const char* kSeries = "1.2.826.0.1.3680043.2.1.4711.0";

using korvia::test::FreePort;

bool accepting(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A dcmtk peer on a loopback port, ended when the object goes.
class Peer {
public:
    Peer(std::vector<std::string> args, int port) {
        platform::StartOptions options;
        options.arguments = std::move(args);
        process_ = platform::Process::Start(options);
        // The peer offers no readiness signal: its port answering is the event.
        for (int i = 0; process_ && i < 200 && !accepting(port); ++i) {
            if (!process_->IsRunning()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ready_ = process_ && accepting(port);
    }
    ~Peer() {
        if (process_) {
            process_->End(false);
            process_->Wait(std::chrono::seconds(5));
        }
    }
    bool ready() const { return ready_; }

private:
    std::optional<platform::Process> process_;
    bool ready_ = false;
};

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

}  // namespace

class NetTest : public ObjectsTest {
protected:
    void SetUp() override {
        ObjectsTest::SetUp();
        for (const char* tool : {"storescp", "dcmqrscp", "dump2dcm", "dcmdump"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        start(library_);
        // Three CT images of one series under root/a/b/c.
        series_ = path("root") / "a" / "b" / "c";
        fs::create_directories(series_);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(makeFile(series_ / ("img" + std::to_string(i) + ".dcm"),
                                 imageDump(8, 16, 12, std::string(kSeries) + "." + std::to_string(i))));
    }
    // storescp accepting implicit little endian only, writing into `folder`.
    std::unique_ptr<Peer> startStorescp(int port, const fs::path& folder, const char* title = "STORESCP") {
        fs::create_directories(folder);
        return std::make_unique<Peer>(std::vector<std::string>{"/usr/bin/storescp", "+xi", "-aet", title, "-od",
                                                               folder.string(), std::to_string(port)},
                                      port);
    }
    std::string ctServiceList() {
        std::string sop = kCT, syntax = "1.2.840.10008.1.2.1", photometric = "MONOCHROME2";
        return library_.GetServiceList(sop, syntax, photometric);
    }
    CDICOMLibrary library_;
    fs::path series_;
};

TEST_F(NetTest, StoresAFolderIntoAPeerThatTakesOneSyntax) {
    int port = FreePort();
    auto peer = startStorescp(port, path("received"));
    ASSERT_TRUE(peer->ready());
    CDICOMAssociation association(&library_);
    std::string list = ctServiceList();
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(association.Open("STORESCP", "127.0.0.1", port, list.c_str()), DK_NORMAL_COMPLETION) << dicomLog();
    EXPECT_EQ(association.Open("STORESCP", "127.0.0.1", port, list.c_str()), DK_CALL_INVALID_NOW);
    EXPECT_EQ(association.RemoteAETitle(), "STORESCP");
    EXPECT_EQ(association.GetAcceptedSyntaxOfSOPClass(kCT), IMPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(association.GetAcceptedSyntaxOfSOPClass("1.2.840.10008.5.1.4.1.1.4"), 0);
    // Without an accepted verification context the echo cannot go.
    EXPECT_NE(association.CECHO_Target(), DK_NORMAL_COMPLETION);

    bool stop = false;
    EXPECT_EQ(association.CSTORE_ImageFiles(30, stop, "a", "b", "c", "", path("root").c_str()), DK_NORMAL_COMPLETION)
        << dicomLog();
    EXPECT_EQ(association.CSTORE_ImageFiles(30, stop, "a", "b", "c", "img2", path("root").c_str()), DK_NORMAL_COMPLETION);
    // An unreadable file costs that file only; the association stays.
    writeText(path("broken.dcm"), "not a DICOM file");
    EXPECT_EQ(association.CSTORE_ImageFile(path("broken.dcm").c_str(), 30, false), DK_CANNOT_COMPLY);
    EXPECT_NE(association.GetAssociationID(), -1);
    fs::create_directories(path("root/a/b/empty"));
    EXPECT_EQ(association.CSTORE_ImageFiles(30, stop, "a", "b", "empty", "", path("root").c_str()), DK_CANNOT_COMPLY);
    EXPECT_NE(dicomLog().find("Traversal of directory failed, cannot send images: "), std::string::npos);
    association.Close();
    EXPECT_EQ(association.GetAssociationID(), -1);
    // storescp serves one association at a time: verify it on a new one.
    CDICOMAssociation echo(&library_);
    ASSERT_EQ(echo.Open("STORESCP", "127.0.0.1", port, "Verification_Service_List"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(echo.CECHO_Target(), DK_NORMAL_COMPLETION);
    echo.Close();

    auto received = filesIn(path("received"));
    ASSERT_EQ(received.size(), 3u) << dicomLog();
    for (const fs::path& file : received) {
        std::string dump = dcmdump(file);
        EXPECT_NE(dump.find("=LittleEndianImplicit"), std::string::npos) << dump;
        EXPECT_NE(dump.find("[LAST^FIRST^M^^]"), std::string::npos) << dump;
    }
}

TEST_F(NetTest, AStopRequestEndsTheFolderAfterTheFirstFile) {
    int port = FreePort();
    auto peer = startStorescp(port, path("received"));
    ASSERT_TRUE(peer->ready());
    CDICOMAssociation association(&library_);
    ASSERT_EQ(association.Open("STORESCP", "127.0.0.1", port, ctServiceList().c_str()), DK_NORMAL_COMPLETION);
    bool stop = true;
    EXPECT_EQ(association.CSTORE_ImageFiles(30, stop, "a", "b", "c", "", path("root").c_str()), DK_TIMEOUT);
    association.Abort();
    EXPECT_EQ(association.GetAssociationID(), -1);
}

TEST_F(NetTest, PreparesAFileForTheNegotiatedSyntax) {
    int port = FreePort();
    auto peer = startStorescp(port, path("received"));
    ASSERT_TRUE(peer->ready());
    CDICOMAssociation association(&library_);
    ASSERT_EQ(association.Open("STORESCP", "127.0.0.1", port, ctServiceList().c_str()), DK_NORMAL_COMPLETION);
    CDICOMFile ct(&library_);
    ASSERT_TRUE(ct.ReadImageFile((series_ / "img1.dcm").c_str()));
    EXPECT_TRUE(association.SetFileTransferSyntax(ct, ""));
    EXPECT_EQ(ct.m_transferSyntax, IMPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(association.CSTORE_ImageFile(ct, 30, false), DK_NORMAL_COMPLETION);

    std::string mr = imageDump();
    mr.replace(mr.find("=CTImageStorage"), std::strlen("=CTImageStorage"), "=MRImageStorage");
    ASSERT_TRUE(makeFile(path("mr.dcm"), mr));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("mr.dcm").c_str()));
    EXPECT_FALSE(association.SetFileTransferSyntax(file, ""));
    EXPECT_NE(dicomLog().find("Unable to find negotiated service for the DICOM message!"), std::string::npos);
}

TEST_F(NetTest, SendsAJpeg2000SideFileWhenThePeerTakesJpeg2000) {
    // The codestream kept beside an uncompressed file.
    CDICOMFile source(&library_);
    ASSERT_TRUE(source.ReadImageFile((series_ / "img1.dcm").c_str()));
    ASSERT_TRUE(source.ConvertFile(JPEG_2000_LOSSLESS_ONLY));
    ASSERT_TRUE(source.WriteJ2K(path("img1.j2k").c_str(), FILETYPE_PIXEL_DATA));

    int port = FreePort();
    fs::create_directories(path("received"));
    Peer peer({"/usr/bin/storescp", "+xv", "-aet", "STORESCP", "-od", path("received").string(), std::to_string(port)},
              port);
    ASSERT_TRUE(peer.ready());
    std::string sop = kCT, syntax = "1.2.840.10008.1.2.4.90", photometric = "MONOCHROME2";
    std::string list = library_.GetServiceList(sop, syntax, photometric);
    CDICOMAssociation association(&library_);
    ASSERT_EQ(association.Open("STORESCP", "127.0.0.1", port, list.c_str()), DK_NORMAL_COMPLETION);
    ASSERT_EQ(association.GetAcceptedSyntaxOfSOPClass(kCT), JPEG_2000_LOSSLESS_ONLY);
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile((series_ / "img1.dcm").c_str()));
    ASSERT_TRUE(association.SetFileTransferSyntax(file, path("img1.j2k").c_str())) << dicomLog();
    EXPECT_EQ(file.m_transferSyntax, JPEG_2000_LOSSLESS_ONLY);
    EXPECT_EQ(association.CSTORE_ImageFile(file, 30, false), DK_NORMAL_COMPLETION) << dicomLog();
    association.Close();
    auto received = filesIn(path("received"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(dcmdump(received[0]).find("=JPEG2000LosslessOnly"), std::string::npos);
}

TEST_F(NetTest, StoreResponsesCountAsAcceptedOnlyForSuccessAndKnownWarnings) {
    CDICOMAssociation association(&library_);
    struct Case {
        unsigned status;
        bool accepted;
    } cases[] = {{0x0000, true},  {0xB000, true},  {0xB006, true},  {0xB007, true},  {0x0110, false},
                 {0xA700, false}, {0xA900, false}, {0xC000, false}, {0x0122, false}, {0xFF01, false}};
    for (const Case& c : cases) {
        int response = -1;
        ASSERT_EQ(DK_Open_Empty_Message(&response), DK_NORMAL_COMPLETION);
        DK_Add_Standard_Attribute(response, 0x00000900);
        ASSERT_EQ(DK_Set_Value_From_UInt(response, 0x00000900, c.status), DK_NORMAL_COMPLETION);
        EXPECT_EQ(association.CheckResponseMessage(response), c.accepted) << std::hex << c.status;
        DK_Free_Message(&response);
    }
}

TEST_F(NetTest, MovesASeriesFromAnArchive) {
    int archivePort = FreePort();
    int destinationPort = FreePort();
    fs::create_directories(path("archive"));
    writeText(path("dcmqrscp.cfg"),
              "NetworkTCPPort = " + std::to_string(archivePort) +
                  "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                  "HostTable BEGIN\nstorescp = (STORESCP, 127.0.0.1, " + std::to_string(destinationPort) +
                  ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                  "AETable BEGIN\nARCHIVE " + path("archive").string() + " RW (200, 1024mb) ANY\nAETable END\n");
    Peer archive({"/usr/bin/dcmqrscp", "-c", path("dcmqrscp.cfg").string(), std::to_string(archivePort)}, archivePort);
    ASSERT_TRUE(archive.ready());
    auto destination = startStorescp(destinationPort, path("moved"));
    ASSERT_TRUE(destination->ready());

    {
        // Fill the archive with our own C-STORE.
        CDICOMAssociation store(&library_);
        ASSERT_EQ(store.Open("ARCHIVE", "127.0.0.1", archivePort, ctServiceList().c_str()), DK_NORMAL_COMPLETION);
        bool stop = false;
        ASSERT_EQ(store.CSTORE_ImageFiles(30, stop, "a", "b", "c", "", path("root").c_str()), DK_NORMAL_COMPLETION);
    }

    CDICOMAssociation move(&library_);
    ASSERT_EQ(move.Open("ARCHIVE", "127.0.0.1", archivePort, "Query_SCU_Service_List"), DK_NORMAL_COMPLETION)
        << dicomLog();
    bool stop = false;
    EXPECT_EQ(move.CMOVE_Series(30, stop, "STORESCP", kStudy, kSeries), DK_NORMAL_COMPLETION) << dicomLog();
    EXPECT_EQ(filesIn(path("moved")).size(), 3u);
    // A destination the archive does not know.
    EXPECT_EQ(move.CMOVE_Series(30, stop, "NOWHERE", kStudy, kSeries), DK_CANNOT_COMPLY);
    EXPECT_NE(dicomLog().find("C_MOVE_FAILURE_REFUSED_DEST_UNKNOWN moving series"), std::string::npos) << dicomLog();
    // With stop set the request goes and nothing is read.
    stop = true;
    EXPECT_EQ(move.CMOVE_Series(30, stop, "STORESCP", kStudy, kSeries), DK_TIMEOUT);
    move.Abort();
}

TEST_F(NetTest, OpeningAPortWithoutPeerFails) {
    CDICOMAssociation association(&library_);
    DK_STATUS status = association.Open("NOBODY", "127.0.0.1", FreePort(), ctServiceList().c_str());
    EXPECT_NE(status, DK_NORMAL_COMPLETION);
    EXPECT_EQ(association.GetAssociationID(), -1);
    EXPECT_NE(dicomLog().find("Unable to open association"), std::string::npos);
}

}  // namespace korvia::objects::test
