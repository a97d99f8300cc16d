// The print client against dcmtk's print SCP: the printer query, a film session with a film box
// of two image boxes holding pixels, printing and deleting; refusals and warnings as exceptions.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "NetFixture.h"
#include "PrintServer.h"

#include "korvia/studyservices/PrintFilmBox.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::studyservices::test {

namespace {


// Tests the print classes from the client side, first against a real dcmprscp and then against a
// printer scripted within the test. This fixture starts the server for a test and collects in
// shown_ the messages meant for the user, so a test can tell a silent success from a reported
// fault. The calls follow the print service's order: open a session, create it, create a film box
// that refers to it, fill the image boxes the printer returned, print, delete, close. The film box
// and image boxes work on the session's association, so the session has to stay open while they
// are used. Tests on ServicesNet alone do not need dcmprscp.
class ServicesPrint : public ServicesNet {
protected:
    void SetUp() override {
        ServicesNet::SetUp();
        // A skip in the base's SetUp returns from that function only; without this check the
        // server would be started for a test that will not run.
        if (IsSkipped()) return;
        if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp is not installed";
        printer_ = std::make_unique<korvia::test::PrintServer>(work_ / "printer");
        ASSERT_TRUE(printer_->Listening()) << "dcmprscp does not listen";
        printerPort_ = printer_->Port();
        // The callback holds this fixture, so TearDown takes it back before the fixture is gone.
        SetPrintUserMessage([this](const std::string& text) { shown_.push_back(text); });
    }
    void TearDown() override {
        SetPrintUserMessage(nullptr);
        // The server's files lie under work_, so it is ended before the base tears down.
        printer_.reset();
        ServicesNet::TearDown();
    }
    // An open session on the printer, created when `create`.
    void OpenSession(CBasicFilmSession& session) {
        session.SetApplicationID(library_.GetApplicationID());
        // A failed ASSERT leaves this helper only; the calling test runs on.
        ASSERT_EQ(session.Open("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 1)
            << session.GetErrorMessage();
    }

    int printerPort_ = 0;
    std::unique_ptr<korvia::test::PrintServer> printer_;
    std::vector<std::string> shown_;
};

// Takes an exception thrown by pointer and owns it.
template <typename F>
std::unique_ptr<CDICOMException> Thrown(F&& call) {
    // The exceptions arrive as pointers from the print classes, and the unique_ptr frees them.
    // Other exception types pass through.
    try {
        call();
    } catch (CDICOMException* e) {
        return std::unique_ptr<CDICOMException>(e);
    }
    // Null means that nothing was thrown, so callers assert the result before they use it.
    return nullptr;
}

}  // namespace

TEST_F(ServicesPrint, PrinterQuerySessionFilmBoxImageBoxesPrintAndDelete) {
    CPrinter printer(library_.GetApplicationID());
    // dcmprscp knows only two of the nine attributes asked for: it refuses the list ("No such
    // attribute"), so the two every printer gives are asked for again; the others are empty and
    // the user is told of no fault
    ASSERT_EQ(printer.Client("127.0.0.1", std::to_string(printerPort_) + "x", "", "PRINTSCP"), 1) << DicomLog();
    EXPECT_EQ(printer.GetPrinterStatus(), "NORMAL");
    EXPECT_EQ(printer.GetPrinterName(), "");
    EXPECT_EQ(printer.GetDateOfLastCalibration(), "");
    // The text after << is evaluated on failure only, so front() is not called on an empty list.
    EXPECT_TRUE(shown_.empty()) << shown_.front();

    CBasicFilmSession session;
    session.SetNumberOfCopies(" 2 ");
    EXPECT_EQ(session.GetNumberOfCopies(), "2");
    session.SetMediumType("PAPER");
    session.SetFilmDestination("MAGAZINE");
    session.SetFilmSessionLabel("  Korvia  ");
    OpenSession(session);
    ASSERT_EQ(session.NCreate(), 1) << session.GetErrorMessage();
    EXPECT_FALSE(session.GetSOPInstanceUID().empty());
    // The SOP class of a basic film session, taken over from the printer's answer.
    EXPECT_EQ(session.GetAffectedSOPClassUID(), "1.2.840.10008.5.1.1.1");

    CBasicFilmBox box(session.GetApplicationID(), session.GetAssociationID());
    // Has to be set before NCreate, because the request carries the reference to the session.
    box.SetBasicFilmSessionSOPInstanceUID(session.GetSOPInstanceUID());
    // One column and two rows, hence the two image boxes expected below.
    box.SetImageDisplayFormat("STANDARD\\1,2");
    box.SetMinDensity(0);  // 0 is sent, not taken for "not set"
    ASSERT_EQ(box.NCreate(), 1) << box.GetErrorMessage();
    EXPECT_FALSE(box.GetSOPInstanceUID().empty());
    // An ASSERT, because the loop below indexes both entries.
    ASSERT_EQ(box.ImageBoxSOPInstanceUIDs.size(), 2u);

    // an 8-bit image of odd length (padded on the way) and a 12-bit one
    std::vector<unsigned char> small(63 * 63);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> wide(64 * 64 * 2);
    // Little-endian words with the high byte fixed at 0x0F: at i = 2 the pixel is 0x0F02, or 3842,
    // which stays within the 12-bit maximum of 4095.
    for (std::size_t i = 0; i < wide.size(); i += 2) wide[i] = static_cast<unsigned char>(i), wide[i + 1] = 0x0F;
    for (int position = 1; position <= 2; ++position) {
        CBasicGrayscaleImageBox image(session.GetAssociationID());
        // Image positions start at 1, the vector at 0.
        image.SetSOPInstanceUID(box.ImageBoxSOPInstanceUIDs[position - 1]);
        image.SetImagePosition(static_cast<std::uint16_t>(position));
        image.SetPolarity("NORMAL");
        // The numbers after the aspect ratio are bits allocated, bits stored, high bit and pixel
        // representation. The high bit is one less than the bits stored: 8 gives 7, 12 gives 11.
        if (position == 1)
            image.SetPreformattedGrayscaleImageSequence(1, "MONOCHROME2", 63, 63, "1\\1", 8, 8, 7, 0, small.data(),
                                                        static_cast<std::uint32_t>(small.size()));
        else
            image.SetPreformattedGrayscaleImageSequence(1, "MONOCHROME2", 64, 64, "1\\1", 16, 12, 11, 0, wide.data(),
                                                        static_cast<std::uint32_t>(wide.size()));
        ASSERT_EQ(image.NSet(), 1) << image.GetErrorMessage();
    }
    // Prints the film box by itself, then the session; both have to succeed on the same
    // association.
    ASSERT_EQ(box.NAction(), 1) << box.GetErrorMessage();
    ASSERT_EQ(session.NAction(), 1) << session.GetErrorMessage();
    // The box goes before the session it belongs to.
    EXPECT_EQ(box.NDelete(), 1) << box.GetErrorMessage();
    EXPECT_EQ(session.NDelete(), 1) << session.GetErrorMessage();
    EXPECT_EQ(session.Close(), 1);
    // -1 is the value for "no association"; the gone association of the next test relies on it.
    EXPECT_EQ(session.GetAssociationID(), -1);
    // the printer kept both images as sent
    std::string dumps;
    // The dumps are joined, so the checks below ask whether some stored file has the value, not
    // which one.
    for (auto& entry : fs::recursive_directory_iterator(printer_->Database()))
        if (entry.is_regular_file() && entry.path().extension() == ".dcm")
            dumps += korvia::test::ToolOutput("dcmdump " + entry.path().string());
    EXPECT_NE(dumps.find("(0028,0010) US 63"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("(0028,0101) US 12"), std::string::npos);
    // dcmdump ends a line with "# length, multiplicity name", so this is the stored byte count of
    // the first image; 64 * 64 * 2 gives the 8192 of the second.
    EXPECT_NE(dumps.find("# 3970, 1 PixelData"), std::string::npos) << "an odd length padded to even";
    EXPECT_NE(dumps.find("# 8192, 1 PixelData"), std::string::npos);
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

// The same warning is met twice, first raised and then accepted, followed by a refusal by the
// printer, a send without an association and a printer that is gone.
TEST_F(ServicesPrint, StatusesRaiseByTheExceptionLevelAndFailuresReportTheirText) {
    std::string text;
    {
        CBasicFilmSession warned;
        warned.SetMemoryAllocation("4096");  // not supported: a warning
        OpenSession(warned);
        // No exception level is set on this session, and a mere warning is thrown.
        auto warning = Thrown([&] { warned.NCreate(); });
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->GetStatus(), 0xB600);
        EXPECT_EQ(warning->GetContext(), "BasicFilmSession:NCreate");
        EXPECT_EQ(warning->GetInterpretation(text), 1);
        EXPECT_EQ(text, "Memory allocation not supported");
        // The exception does not end the association: it is still open and closes normally.
        EXPECT_EQ(warned.Close(), 1);
    }
    // below the exception level the warning is accepted
    CBasicFilmSession session;
    session.SetMemoryAllocation("4096");
    // Set before NCreate, whose status it governs: the same unsupported allocation now returns 1
    // and the instance UID is filled in.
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
    // Checks the category only, 2 being a failure, and prints the code in hex should it differ.
    EXPECT_EQ(GetStatusCategory(failure->GetStatus()), 2) << std::hex << failure->GetStatus();
    EXPECT_EQ(failure->GetContext(), "BasicFilmBox:NCreate");
    // A refused creation leaves no image box UIDs behind.
    EXPECT_TRUE(box.ImageBoxSOPInstanceUIDs.empty());
    EXPECT_EQ(session.NDelete(), 1);
    EXPECT_EQ(session.Close(), 1);

    // toolkit failures: an association that is gone
    auto gone = Thrown([&] { session.NAction(); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->GetMessageID(), -1);
    // The return value tells the kinds of text apart: 2 for this toolkit failure, where
    // GetInterpretation gave 1 for a printer status above.
    EXPECT_EQ(gone->GetStatusText(text), 2);
    EXPECT_EQ(text, "Unable to send a N_ACTION_RQ message");
    EXPECT_NE(session.GetErrorMessage().find("CBasicFilmSession::NAction: Unable to DK_Send_Request_Message"),
              std::string::npos);

    // nobody listening: no association, the text shown to the user and logged
    printer_.reset();
    CBasicFilmSession lost;
    lost.SetApplicationID(library_.GetApplicationID());
    EXPECT_EQ(lost.Open("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 0);
    // The message is matched up to the colon; the reason that follows is left open.
    EXPECT_NE(lost.GetErrorMessage().find("Unable to open association, could not be negotiated with remote AE "
                                          "'PRINTSCP' on 127.0.0.1(" + std::to_string(printerPort_) + "): "),
              std::string::npos)
        << lost.GetErrorMessage();
    ASSERT_EQ(shown_.size(), 1u);
    // One text goes to three places: the user, the session's error message and the log.
    EXPECT_EQ(shown_[0], lost.GetErrorMessage());
    EXPECT_NE(DicomLog().find(lost.GetErrorMessage()), std::string::npos);
    CPrinter printer(library_.GetApplicationID());
    EXPECT_EQ(printer.Client("127.0.0.1", std::to_string(printerPort_), "", "PRINTSCP"), 0);
    // The failed printer query adds one message of its own to the one from the session.
    EXPECT_EQ(shown_.size(), 2u);
}

}  // namespace korvia::studyservices::test

namespace korvia::studyservices::test {

// The description has to be written even though no pixels were given, and the pixel attribute must
// then be missing altogether rather than present and empty.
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
    // 7FE0,0010 is Pixel Data; asking for its information has to fail because it was not written.
    EXPECT_NE(DK_Get_Attribute_Info(item, 0x7FE00010, &vr, &count), DK_NORMAL_COMPLETION);
    DK_Free_Item(&item);
}

}  // namespace korvia::studyservices::test

namespace korvia::studyservices::test {

namespace {

// A printer scripted by the test, on our own toolkit: it accepts one print association and hands
// each request to the test's handler, which answers it.
class ScriptedPrinter {
public:
    using Handler = std::function<void(int association, int message, const std::string& service, unsigned short command)>;
    // The handler is stored before the thread starts, as the thread calls it. It runs on that
    // thread, so whatever it shares with the test needs a lock.
    ScriptedPrinter(int application, int port, Handler handler) : handler_(std::move(handler)) {
        thread_ = std::thread([this, application, port] {
            int association = -1;
            // Accepts only after a successful wait; if either call fails the thread ends and no
            // request is served.
            if (DK_Wait_For_Association_On_Port("Print_Service_List", 30, application, port, &association) !=
                    DK_NORMAL_COMPLETION ||
                DK_Accept_Association(association) != DK_NORMAL_COMPLETION)
                return;
            for (;;) {
                int message = -1;
                char* service = nullptr;
                unsigned short command = 0;
                // A read that fails ends the thread, which is how the client's closing of the
                // association stops the printer.
                if (DK_Read_Message(association, 30, &message, &service, &command) != DK_NORMAL_COMPLETION) return;
                // A null service name becomes an empty text, since a std::string must not be built
                // from null.
                handler_(association, message, service ? service : "", command);
                // Freed as soon as the handler returns, so a handler must not keep the message
                // number.
                DK_Free_Message(&message);
            }
        });
    }
    // Waits for the loop to end. Destroying a thread that is still joinable would terminate the
    // program, and a client that keeps its association open holds up this join.
    ~ScriptedPrinter() { thread_.join(); }

private:
    Handler handler_;
    std::thread thread_;
};

// Any failed read gives "<absent>", which keeps a missing attribute apart from an empty one in the
// checks.
std::string Text(int id, std::uint32_t tag) {
    char buffer[256] = {};
    return DK_Get_Value_To_String(id, tag, sizeof buffer, buffer) == DK_NORMAL_COMPLETION ? buffer : "<absent>";
}

// Sends an answer with status 0, success. The callback runs after service and command are set and
// before sending, so it can add the attributes of that answer.
void Respond(int association, const char* service, unsigned short command, const std::function<void(int)>& fill) {
    int response = -1;
    DK_Open_Empty_Message(&response);
    DK_Set_Service_Command(response, service, command);
    fill(response);
    DK_Send_Response_Message(association, 0, response);
    DK_Free_Message(&response);
}

}  // namespace

// The printer sends an event report while the client waits for the answer to its creation. The
// client has to answer the event and go on waiting; the handler records what it received, and the
// test compares that at the end.
TEST_F(ServicesNet, EventReportsAreAnsweredAndTheRequestsCarryTheirDefaults) {
    int port = FreePort();
    // The map, the lock and note are declared before the printer, whose handler refers to them:
    // they are destroyed after its thread has been joined.
    std::map<std::string, std::string> seen;
    std::mutex lock;
    auto note = [&](const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> hold(lock);
        seen[key] = value;
    };
    ScriptedPrinter printer(library_.GetApplicationID(), port, [&](int association, int message, const std::string& service,
                                                                   unsigned short command) {
        // 0x0140 is the N-CREATE request; its answer has the top bit set, 0x8140.
        if (service == "BASIC_FILM_SESSION" && command == 0x0140) {
            // Starts at -1, so that the 0 expected for "abc" must come from the message and not
            // from a failed read.
            int copies = -1;
            DK_Get_Value_To_Int(message, 0x20000010, &copies);
            note("copies", std::to_string(copies));
            note("priority", Text(message, 0x20000020));
            // the printer reports its state before it answers
            int event = -1;
            DK_Open_Empty_Message(&event);
            // 0x0100 is the N-EVENT-REPORT request, sent for the well-known printer instance set
            // on the next line.
            DK_Set_Service_Command(event, "PRINTER", 0x0100);
            DK_Set_Value_From_String(event, 0x00001000, "1.2.840.10008.5.1.1.17");
            DK_Set_Value_From_Int(event, 0x00001002, 1);
            note("event sent", std::to_string(DK_Send_Request_Message(association, event)));
            DK_Free_Message(&event);
            int reply = -1;
            char* replyService = nullptr;
            unsigned short replyCommand = 0;
            if (DK_Read_Message(association, 30, &reply, &replyService, &replyCommand) == DK_NORMAL_COMPLETION) {
                // Starts at a value other than success, so a reply without a status cannot pass
                // for 0.
                unsigned int status = 0xFFFF;
                DK_Get_Value_To_UInt(reply, 0x00000900, &status);
                note("event reply", std::to_string(replyCommand) + " " + std::to_string(status));
                DK_Free_Message(&reply);
            }
            // The creation is answered only now, after the client has dealt with the event.
            Respond(association, "BASIC_FILM_SESSION", 0x8140,
                    [](int r) { DK_Set_Value_From_String(r, 0x00001000, "1.2.826.0.1.3680043.9.1.1"); });
        } else if (service == "BASIC_FILM_BOX" && command == 0x0140) {
            // The keys are the tags in decimal: 0x20100010 becomes "537919504". The checks at the
            // end build them in the same way.
            for (std::uint32_t tag : {0x20100010u, 0x20100040u, 0x20100050u, 0x20100120u, 0x20100130u})
                note(std::to_string(tag), Text(message, tag));
            int item = -1;
            std::string referenced = "<absent>";
            if (DK_Get_Next_Value_To_Int(message, 0x20100500, &item) == DK_NORMAL_COMPLETION)
                referenced = Text(item, 0x00081150) + " " + Text(item, 0x00081155);
            note("referenced session", referenced);
            // Returns four image boxes whatever the format asked for, to show that the client
            // takes its list from the answer.
            Respond(association, "BASIC_FILM_BOX", 0x8140, [](int r) {
                DK_Set_Value_From_String(r, 0x00001000, "1.2.826.0.1.3680043.9.1.2");
                for (int i = 1; i <= 4; ++i) {
                    int box = -1;
                    DK_Open_Empty_Item(&box);
                    DK_Set_Value_From_String(box, 0x00081150, "1.2.840.10008.5.1.1.4");
                    DK_Set_Value_From_String(box, 0x00081155, ("1.2.826.0.1.3680043.9.1.3." + std::to_string(i)).c_str());
                    // The first item sets the sequence, the later ones are added to it; setting
                    // each time would not build up the four.
                    if (i == 1) DK_Set_Value_From_Int(r, 0x20100510, box);
                    else DK_Set_Next_Value_From_Int(r, 0x20100510, box);
                }
            });
        } else {
            // Requests without a case of their own succeed with an empty answer: a delete, 0x0150,
            // is answered with 0x8150.
            Respond(association, service.c_str(), static_cast<unsigned short>(command | 0x8000), [](int) {});
        }
    });

    CBasicFilmSession session;
    session.SetApplicationID(library_.GetApplicationID());
    // Not a number on purpose: the request is expected to carry 0 copies.
    session.SetNumberOfCopies("abc");
    // The printer thread may not be listening yet, so a refused connection is tried again up to 50
    // times, with about one second of pauses in total.
    for (int tries = 0; session.Open("127.0.0.1", std::to_string(port), "", "KORVIA") != 1 && tries < 50; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the printer thread starts listening
    // The loop also ends when the tries are used up, so the association is checked here.
    ASSERT_NE(session.GetAssociationID(), -1) << session.GetErrorMessage();
    ASSERT_EQ(session.NCreate(), 1) << session.GetErrorMessage();
    EXPECT_EQ(session.GetSOPInstanceUID(), "1.2.826.0.1.3680043.9.1.1");

    CBasicFilmBox box(session.GetApplicationID(), session.GetAssociationID());
    box.SetBasicFilmSessionSOPInstanceUID(session.GetSOPInstanceUID());
    ASSERT_EQ(box.NCreate(), 1) << box.GetErrorMessage();
    ASSERT_EQ(box.ImageBoxSOPInstanceUIDs.size(), 4u);
    // The UIDs keep the order of the answer, which matters to callers that pick an image box by
    // its position.
    EXPECT_EQ(box.ImageBoxSOPInstanceUIDs[3], "1.2.826.0.1.3680043.9.1.3.4");
    // NCreate does not clear the list first, so the four new UIDs follow the four old ones.
    ASSERT_EQ(box.NCreate(), 1);
    EXPECT_EQ(box.ImageBoxSOPInstanceUIDs.size(), 8u) << "a second creation appends";
    EXPECT_EQ(box.NDelete(), 1);
    EXPECT_EQ(session.NDelete(), 1);
    // Closing makes the printer's next read fail, which lets its thread end and the join return.
    EXPECT_EQ(session.Close(), 1);

    // The printer is joined only when the test function ends, so its thread may still be alive
    // here and the map is read under the lock.
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen["copies"], "0");
    EXPECT_EQ(seen["priority"], "<absent>");
    EXPECT_EQ(seen["event sent"], "1");
    // 0x8100 is the answer to an event report; the text compared is "33024 0", command and status.
    EXPECT_EQ(seen["event reply"], std::to_string(0x8100) + " 0");
    EXPECT_EQ(seen[std::to_string(0x20100010u)], "STANDARD\\1,1");
    EXPECT_EQ(seen[std::to_string(0x20100040u)], "PORTRAIT");
    EXPECT_EQ(seen[std::to_string(0x20100050u)], "14INX17IN");
    // Densities that were not set are left out of the request, while the other film box values go
    // out with a default. This is the counterpart of the density of 0 set in the first test.
    EXPECT_EQ(seen[std::to_string(0x20100120u)], "<absent>");
    EXPECT_EQ(seen[std::to_string(0x20100130u)], "<absent>");
    EXPECT_EQ(seen["referenced session"], "1.2.840.10008.5.1.1.1 1.2.826.0.1.3680043.9.1.1");
}

}  // namespace korvia::studyservices::test
