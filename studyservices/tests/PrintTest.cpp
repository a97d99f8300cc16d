// The print client against dcmtk's print SCP: the printer query, a film session with a film box
// of two image boxes holding pixels, printing and deleting; refusals and warnings as exceptions.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "NetFixture.h"

#include "korvia/studyservices/PrintFilmBox.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::studyservices::test {

namespace {

using korvia::test::Peer;

constexpr const char* kPrinterConfig = R"([[GENERAL]]
[PRINT]
Directory = @DIR@/spool
DetailedLog = false
BinaryLog = false
[DATABASE]
Directory = @DIR@/database
[[COMMUNICATION]]
[PRINTER]
Aetitle = PRINTSCP
Description = test printer
Hostname = localhost
Port = @PORT@
Type = LOCALPRINTER
DisplayFormat = 1,1\1,2\2,2
FilmSizeID = 8INX10IN\14INX17IN
MagnificationType = REPLICATE\NONE
MediumType = PAPER\CLEAR FILM
FilmDestination = MAGAZINE\PROCESSOR
MinDensity = 20
MaxDensity = 320
MaxPDU = 32768
ImplicitOnly = false
DisableNewVRs = false
SmoothingType = NONE
Supports12Bit = true
)";

bool Connects(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

class ServicesPrint : public ServicesNet {
protected:
    void SetUp() override {
        ServicesNet::SetUp();
        if (IsSkipped()) return;
        if (!korvia::test::HaveTool("dcmprscp")) GTEST_SKIP() << "dcmprscp is not installed";
        printerDir_ = work_ / "printer";
        fs::create_directories(printerDir_ / "spool");
        fs::create_directories(printerDir_ / "database");
        printerPort_ = FreePort();
        std::string config = kPrinterConfig;
        config.replace(config.find("@PORT@"), 6, std::to_string(printerPort_));
        for (std::size_t at; (at = config.find("@DIR@")) != std::string::npos;) config.replace(at, 5, printerDir_.string());
        WriteText(printerDir_ / "printer.cfg", config);
        printer_ = std::make_unique<Peer>(
            std::vector<std::string>{"dcmprscp", "-c", (printerDir_ / "printer.cfg").string(), "-p", "PRINTER"});
        ASSERT_TRUE(printer_->started());
        // listening once it takes a connection; it may also have given up
        for (auto pause = std::chrono::milliseconds(2); !Connects(printerPort_);
             pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
            ASSERT_TRUE(printer_->running()) << "dcmprscp ended";
            std::this_thread::sleep_for(pause);
        }
        SetPrintUserMessage([this](const std::string& text) { shown_.push_back(text); });
    }
    void TearDown() override {
        SetPrintUserMessage(nullptr);
        printer_.reset();
        ServicesNet::TearDown();
    }
    static void WriteText(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // An open session on the printer, created when `create`.
    void OpenSession(CBasicFilmSession& session) {
        session.SetApplicationID(library_.GetApplicationID());
        ASSERT_EQ(session.Open("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 1)
            << session.GetErrorMessage();
    }

    fs::path printerDir_;
    int printerPort_ = 0;
    std::unique_ptr<Peer> printer_;
    std::vector<std::string> shown_;
};

// Takes an exception thrown by pointer and owns it.
template <typename F>
std::unique_ptr<CDICOMException> Thrown(F&& call) {
    try {
        call();
    } catch (CDICOMException* e) {
        return std::unique_ptr<CDICOMException>(e);
    }
    return nullptr;
}

}  // namespace

TEST_F(ServicesPrint, PrinterQuerySessionFilmBoxImageBoxesPrintAndDelete) {
    CPrinter printer(library_.GetApplicationID());
    // dcmprscp knows only two of the nine attributes asked for: it answers "No such attribute"
    // and none of them; the query still succeeds and the status is shown
    ASSERT_EQ(printer.Client("127.0.0.1", std::to_string(printerPort_) + "x", "", "PRINTSCP"), 1) << DicomLog();
    EXPECT_EQ(printer.GetPrinterName(), "");
    EXPECT_EQ(printer.GetPrinterStatus(), "");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "Unknown: Status code not recognized 0x105");
    shown_.clear();

    CBasicFilmSession session;
    session.SetNumberOfCopies(" 2 ");
    EXPECT_EQ(session.GetNumberOfCopies(), "2");
    session.SetMediumType("PAPER");
    session.SetFilmDestination("MAGAZINE");
    session.SetFilmSessionLabel("  Korvia  ");
    OpenSession(session);
    ASSERT_EQ(session.NCreate(), 1) << session.GetErrorMessage();
    EXPECT_FALSE(session.GetSOPInstanceUID().empty());
    EXPECT_EQ(session.GetAffectedSOPClassUID(), "1.2.840.10008.5.1.1.1");

    CBasicFilmBox box(session.GetApplicationID(), session.GetAssociationID());
    box.SetBasicFilmSessionSOPInstanceUID(session.GetSOPInstanceUID());
    box.SetImageDisplayFormat("STANDARD\\1,2");
    box.SetMinDensity(0);  // 0 is sent, not taken for "not set"
    ASSERT_EQ(box.NCreate(), 1) << box.GetErrorMessage();
    EXPECT_FALSE(box.GetSOPInstanceUID().empty());
    ASSERT_EQ(box.ImageBoxSOPInstanceUIDs.size(), 2u);

    // an 8-bit image of odd length (padded on the way) and a 12-bit one
    std::vector<unsigned char> small(63 * 63);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> wide(64 * 64 * 2);
    for (std::size_t i = 0; i < wide.size(); i += 2) wide[i] = static_cast<unsigned char>(i), wide[i + 1] = 0x0F;
    for (int position = 1; position <= 2; ++position) {
        CBasicGrayscaleImageBox image(session.GetAssociationID());
        image.SetSOPInstanceUID(box.ImageBoxSOPInstanceUIDs[position - 1]);
        image.SetImagePosition(static_cast<std::uint16_t>(position));
        image.SetPolarity("NORMAL");
        if (position == 1)
            image.SetPreformattedGrayscaleImageSequence(1, "MONOCHROME2", 63, 63, "1\\1", 8, 8, 7, 0, small.data(),
                                                        static_cast<std::uint32_t>(small.size()));
        else
            image.SetPreformattedGrayscaleImageSequence(1, "MONOCHROME2", 64, 64, "1\\1", 16, 12, 11, 0, wide.data(),
                                                        static_cast<std::uint32_t>(wide.size()));
        ASSERT_EQ(image.NSet(), 1) << image.GetErrorMessage();
    }
    ASSERT_EQ(box.NAction(), 1) << box.GetErrorMessage();
    ASSERT_EQ(session.NAction(), 1) << session.GetErrorMessage();
    EXPECT_EQ(box.NDelete(), 1) << box.GetErrorMessage();
    EXPECT_EQ(session.NDelete(), 1) << session.GetErrorMessage();
    EXPECT_EQ(session.Close(), 1);
    EXPECT_EQ(session.GetAssociationID(), -1);
    // the printer kept both images as sent
    std::string dumps;
    for (auto& entry : fs::recursive_directory_iterator(printerDir_ / "database"))
        if (entry.is_regular_file() && entry.path().extension() == ".dcm")
            dumps += korvia::test::ToolOutput("dcmdump " + entry.path().string());
    EXPECT_NE(dumps.find("(0028,0010) US 63"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("(0028,0101) US 12"), std::string::npos);
    EXPECT_NE(dumps.find("# 3970, 1 PixelData"), std::string::npos) << "an odd length padded to even";
    EXPECT_NE(dumps.find("# 8192, 1 PixelData"), std::string::npos);
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

TEST_F(ServicesPrint, StatusesRaiseByTheExceptionLevelAndFailuresReportTheirText) {
    std::string text;
    {
        CBasicFilmSession warned;
        warned.SetMemoryAllocation("4096");  // not supported: a warning
        OpenSession(warned);
        auto warning = Thrown([&] { warned.NCreate(); });
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->GetStatus(), 0xB600);
        EXPECT_EQ(warning->GetContext(), "BasicFilmSession:NCreate");
        EXPECT_EQ(warning->GetInterpretation(text), 1);
        EXPECT_EQ(text, "Memory allocation not supported");
        EXPECT_EQ(warned.Close(), 1);
    }
    // below the exception level the warning is accepted
    CBasicFilmSession session;
    session.SetMemoryAllocation("4096");
    session.SetExceptionOnFailure();
    OpenSession(session);
    ASSERT_EQ(session.NCreate(), 1);
    EXPECT_FALSE(session.GetSOPInstanceUID().empty());

    CBasicFilmBox box(session.GetApplicationID(), session.GetAssociationID());
    box.SetBasicFilmSessionSOPInstanceUID(session.GetSOPInstanceUID());
    box.SetFilmSizeID("99INX99IN");  // not one of the printer's sizes
    box.SetExceptionOnFailure();
    auto failure = Thrown([&] { box.NCreate(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(GetStatusCategory(failure->GetStatus()), 2) << std::hex << failure->GetStatus();
    EXPECT_EQ(failure->GetContext(), "BasicFilmBox:NCreate");
    EXPECT_TRUE(box.ImageBoxSOPInstanceUIDs.empty());
    EXPECT_EQ(session.NDelete(), 1);
    EXPECT_EQ(session.Close(), 1);

    // toolkit failures: an association that is gone
    auto gone = Thrown([&] { session.NAction(); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->GetMessageID(), -1);
    EXPECT_EQ(gone->GetStatusText(text), 2);
    EXPECT_EQ(text, "Unable to send a N_ACTION_RQ message");
    EXPECT_NE(session.GetErrorMessage().find("CBasicFilmSession::NAction: Unable to DK_Send_Request_Message"),
              std::string::npos);

    // nobody listening: no association, the text shown to the user and logged
    printer_.reset();
    CBasicFilmSession lost;
    lost.SetApplicationID(library_.GetApplicationID());
    EXPECT_EQ(lost.Open("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 0);
    EXPECT_NE(lost.GetErrorMessage().find("Unable to open association, could not be negotiated with remote AE "
                                          "'PRINTSCP' on 127.0.0.1(" + std::to_string(printerPort_) + "): "),
              std::string::npos)
        << lost.GetErrorMessage();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], lost.GetErrorMessage());
    EXPECT_NE(DicomLog().find(lost.GetErrorMessage()), std::string::npos);
    CPrinter printer(library_.GetApplicationID());
    EXPECT_EQ(printer.Client("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 0);
    EXPECT_EQ(shown_.size(), 2u);
}

}  // namespace korvia::studyservices::test

namespace korvia::studyservices::test {

TEST_F(ServicesNet, PreformattedImageWithoutPixelsWritesItsDescriptionOnly) {
    int item = -1;
    ASSERT_EQ(DK_Open_Empty_Item(&item), DK_NORMAL_COMPLETION);
    CPreformattedGrayscaleImage image;
    image.SetSamplesPerPixel(1);
    image.SetPhotometricInterpretation("MONOCHROME2");
    image.SetRows(2);
    image.SetColumns(3);
    image.SetPixelAspectRatio("1\\1");
    image.SetBitsAllocated(8);
    image.SetBitsStored(8);
    image.SetHighBit(7);
    EXPECT_EQ(image.BuildMessage(item), DK_NORMAL_COMPLETION);
    unsigned int rows = 0;
    EXPECT_EQ(DK_Get_Value_To_UInt(item, 0x00280010, &rows), DK_NORMAL_COMPLETION);
    EXPECT_EQ(rows, 2u);
    DK_VR_CODE vr{};
    int count = 0;
    EXPECT_NE(DK_Get_Attribute_Info(item, 0x7FE00010, &vr, &count), DK_NORMAL_COMPLETION);
    DK_Free_Item(&item);
}

}  // namespace korvia::studyservices::test
