// The retrieve user calls: against dcmqrscp, with the finds of the query user calls and the
// images moved back into our storage provider; against a scripted slow or failing mover.
#include <fstream>

#include "NetFixture.h"
#include "PeerSupport.h"
#include "korvia/studyservices/MoveRoot.h"

namespace korvia::studyservices::test {

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.99";

class ServicesRetrieve : public ServicesNet {
protected:
    // dcmqrscp as ARCHIVE, knowing our receiver as KORVIA and holding three images of one study.
    void StartArchive() {
        if (!korvia::test::HaveTool("dcmqrscp")) GTEST_SKIP() << "dcmqrscp is not installed";
        archivePort_ = FreePort();
        fs::path data = work_ / "archive";
        fs::create_directories(data);
        std::ofstream(work_ / "dcmqrscp.cfg")
            << "NetworkTCPPort = " << archivePort_ << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
            << "HostTable BEGIN\nkorvia = (KORVIA, 127.0.0.1, " << port_ << ")\nHostTable END\n"
            << "VendorTable BEGIN\nVendorTable END\n"
            << "AETable BEGIN\nARCHIVE " << data.string() << " RW (200, 1024mb) ANY\nAETable END\n";
        archive_ = std::make_unique<korvia::test::Peer>(
            std::vector<std::string>{"dcmqrscp", "-c", (work_ / "dcmqrscp.cfg").string(), std::to_string(archivePort_)});
        ASSERT_TRUE(WaitListening(*archive_, archivePort_));
        std::string command = "storescu -aet MODALITY -aec ARCHIVE 127.0.0.1 " + std::to_string(archivePort_);
        for (int series = 1; series <= 2; ++series)
            for (int image = 1; image <= (series == 1 ? 2 : 1); ++image) {
                Attributes a = studyindex::test::Image("Far", 99, series, image);
                a[0x00200011] = std::to_string(series);
                command += " " + Image("a" + std::to_string(series) + std::to_string(image) + ".dcm", a).string();
            }
        std::string output;
        ASSERT_EQ(korvia::test::RunTool(command, &output), 0) << output;
    }
    std::string Port() const { return std::to_string(archivePort_); }
    std::vector<fs::path> Received() { return FilesIn(index_->store / kStudy); }

    int archivePort_ = 0;
    std::unique_ptr<korvia::test::Peer> archive_;
};

TEST_F(ServicesRetrieve, FindsAtEachLevelAndMovesBackIntoOurStorage) {
    StartArchive();
    if (IsSkipped()) return;
    CResultsArray results;
    DCMDLL_STATUS status = DCMDLL_FAILED;
    CFindPatientRoot patients(&results, index_->db.get(), &library_);
    patients.PatientQuery("Doe^F*", "", "127.0.0.1", Port(), "", "ARCHIVE", &status);
    EXPECT_EQ(status, DCMDLL_COMPLETED) << DicomLog();
    EXPECT_EQ(results.GetSize(), 1);
    results.DeleteAll();

    CFindStudyRoot studies(&results, index_->db.get(), &library_);
    studies.StudyQuery(index_->db.get(), "", "Doe^Far", "", "", "", "", "", "", "", "127.0.0.1", Port(), "", "ARCHIVE",
                       0, 0, &status);
    EXPECT_EQ(status, DCMDLL_COMPLETED);
    ASSERT_EQ(results.GetSize(), 1) << DicomLog();
    results.DeleteAll();
    studies.SeriesQuery(kStudy, "127.0.0.1", Port(), "", "ARCHIVE", &status);
    EXPECT_EQ(results.GetSize(), 2);
    results.DeleteAll();
    studies.ImageQuery(kStudy, kStudy + ".1", "127.0.0.1", Port(), "", "ARCHIVE", &status);
    EXPECT_EQ(results.GetSize(), 2);
    results.DeleteAll();

    // a series, from a retrieve request of the send pipe, then the whole study
    CRequestObjectInfo request("ARCHIVE", "127.0.0.1", Port(), "KORVIA", "SERIES", kStudy, kStudy + ".2", "");
    std::unique_ptr<CMoveRoot> series(CreateRootApplicator::CreateMoveRoot("SERIES", index_->db.get(), &library_));
    series->SCUMove(&request);
    // the archive's move ends once our receiver has answered its images; the receiver files
    // them a moment later, when its association ends
    ASSERT_TRUE(dispatcher_->WaitForAssociations(1));
    EXPECT_EQ(Received().size(), 1u) << DicomLog();
    CMoveStudyRoot study(index_->db.get(), &library_);
    status = DCMDLL_FAILED;
    study.Retrieve(kStudy, "127.0.0.1", Port(), "KORVIA", "ARCHIVE", &status);
    EXPECT_EQ(status, DCMDLL_COMPLETED) << DicomLog();
    ASSERT_TRUE(dispatcher_->WaitForAssociations(2));
    EXPECT_EQ(Received().size(), 3u);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image"), 3) << "the storage provider indexed them";

    // patient-root image level
    CMovePatientRoot patient(index_->db.get(), &library_);
    patient.Retrieve("PFar", kStudy, kStudy + ".1", kStudy + ".1.2", "127.0.0.1", Port(), "KORVIA", "ARCHIVE", &status);
    EXPECT_EQ(status, DCMDLL_COMPLETED) << DicomLog();

    // the archive refuses a destination it does not know: not a completed retrieve
    study.Retrieve(kStudy, "127.0.0.1", Port(), "NOWHERE", "ARCHIVE", &status);
    EXPECT_EQ(status, DCMDLL_FAILED);
    study.Retrieve(kStudy, "127.0.0.1", std::to_string(FreePort()), "KORVIA", "ARCHIVE", &status);
    EXPECT_EQ(status, DCMDLL_ASSOCIATION_FAILED);

    // patient and image level requests from the send pipe do nothing
    CRequestObjectInfo image("ARCHIVE", "127.0.0.1", Port(), "KORVIA", "IMAGE", kStudy, kStudy + ".1", kStudy + ".1.1");
    std::unique_ptr<CMoveRoot> imageRoot(CreateRootApplicator::CreateMoveRoot("IMAGE", index_->db.get(), &library_));
    imageRoot->SCUMove(&image);
    EXPECT_EQ(DicomLog().find("PFar"), std::string::npos) << "patient IDs stay out of the log";
}

// A mover that answers after pauses longer than a read's wait, then with the given final status.
struct ScriptedMover {
    int pendings = 0;
    int pauseMs = 0;
    std::uint16_t final = 0;
    std::vector<std::string> requests;  // the request data sets, as level/destination/study

    bool operator()(int association, int message, const char* service, unsigned short command) {
        if (command != 0x0021) return false;
        char level[65] = {}, destination[65] = {}, study[65] = {};
        DK_Get_Value_To_String(message, 0x00080052, sizeof level, level);
        DK_Get_Value_To_String(message, 0x00000600, sizeof destination, destination);
        DK_Get_Value_To_String(message, 0x0020000D, sizeof study, study);
        requests.push_back(std::string(level) + "/" + destination + "/" + study + "/" + service);
        for (int i = 0; i <= pendings; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));  // the peer's own slowness
            int response = -1;
            DK_Open_Empty_Message(&response);
            DK_Set_Service_Command(response, service, 0x8021);
            std::uint16_t status = i < pendings ? 0xFF00 : final;
            if (i < pendings) {
                DK_Set_Value_From_UInt(response, 0x00000800, 0x0101);
                DK_Set_Value_From_UInt(response, 0x00001020, static_cast<unsigned>(pendings - i));
            }
            bool sent = DK_Send_Response_Message(association, status, response) == DK_NORMAL_COMPLETION;
            DK_Free_Message(&response);
            if (!sent) return false;
        }
        return true;
    }
};

TEST_F(ServicesRetrieve, TheWaitRestartsWithEveryResponseAndFailuresAreNotCompleted) {
    SettingsKey().SetDword("DICOM Association Timeout", 3);
    struct Case {
        int pendings;
        int pauseMs;
        std::uint16_t final;
        DCMDLL_STATUS expected;
    };
    // four pauses of 1.2 s: each costs one wait, more than the time-out in all, less each
    const Case cases[] = {{4, 1200, 0x0000, DCMDLL_COMPLETED},
                          {0, 0, 0xA702, DCMDLL_FAILED},
                          {0, 0, 0xC000, DCMDLL_FAILED},
                          {0, 4500, 0x0000, DCMDLL_FAILED}};
    int served = 0;
    for (const Case& c : cases) {
        ScriptedMover mover{c.pendings, c.pauseMs, c.final, {}};
        dispatcher_->SetHandler([&](int a, int m, const char* s, unsigned short command, DK_Assoc_Info&) {
            return mover(a, m, s, command);
        });
        CMoveStudyRoot root(index_->db.get(), &library_);
        DCMDLL_STATUS status = DCMDLL_CANCELLED;
        root.Retrieve(kStudy, "127.0.0.1", std::to_string(port_), "KORVIA", "KORVIA", &status);
        EXPECT_EQ(status, c.expected) << std::hex << c.final << " after " << std::dec << c.pauseMs << " ms";
        ASSERT_EQ(mover.requests.size(), 1u);
        EXPECT_EQ(mover.requests[0], "STUDY/KORVIA/" + kStudy + "/STUDY_ROOT_QR_MOVE");
        // a mover the retrieve gave up on is still pausing: it must be done before it goes
        ASSERT_TRUE(dispatcher_->WaitForAssociations(++served, 30));
    }
}

}  // namespace

}  // namespace korvia::studyservices::test
