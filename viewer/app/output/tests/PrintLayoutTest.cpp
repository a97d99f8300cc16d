#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/studyservices/DICOMException.h"
#include "PrintServer.h"
#include "korvia/viewer/app/PrinterAdmin.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/app/DicomPrinter.h"
#include "korvia/viewer/app/PrintLayout.h"
#include "korvia/viewer/app/PrinterTable.h"
#include "korvia/test/ToolkitFiles.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::app;

// A 512² image on 14×17 in portrait, 2×2, 200 DPI fits its cell at 2.734 (the width decides);
// layouts that give no cell give no scale instead of a zero one.
TEST(PrintScale, FitSizeFillsOneCellAndUnknownLayoutsGiveNone) {
    FilmLayout layout{"STANDARD\\2,2", "PORTRAIT", "14INX17IN", "200 DPI"};
    const std::optional<ScalePair> s = FitScale(layout, 512, 512);
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->column, 200.0 * 14 / (512 * 2), 1e-9);
    EXPECT_NEAR(s->row, s->column, 1e-12);
    EXPECT_EQ(static_cast<int>(512 * s->column + 1e-9), 1400);
    layout.orientation = "LANDSCAPE";  // 17 wide, 14 high: the height decides
    EXPECT_NEAR(FitScale(layout, 512, 512)->row, 200.0 * 14 / (512 * 2), 1e-9);
    layout.resolution.clear();  // a printer row without one: the new row's 200 DPI
    ASSERT_TRUE(FitScale(layout, 512, 512));
    EXPECT_NEAR(FitScale(layout, 512, 512)->row, 200.0 * 14 / (512 * 2), 1e-9);
    for (FilmLayout typed : {FilmLayout{"CUSTOM\\9", "PORTRAIT", "14INX17IN", "200 DPI"},
                             FilmLayout{"STANDARD\\2,2", "PORTRAIT", "13INX13IN", "200 DPI"},
                             FilmLayout{"STANDARD\\2,2", "PORTRAIT", "14INX17IN", "250 DPI"},
                             FilmLayout{"STANDARD\\2,2", "SIDEWAYS", "14INX17IN", "200 DPI"}}) {
        EXPECT_FALSE(FitScale(typed, 512, 512)) << typed.format << " " << typed.filmSize << " " << typed.resolution;
        EXPECT_EQ(CalibrationCellSide(typed) == 0, typed.Columns() == 0 || typed.Dpi() == 0 || typed.FilmWidth() == 0);
    }
    EXPECT_EQ(FilmLayout{"CUSTOM\\9"}.ImagesPerFilm(), 0);
}

TEST(PrintScale, OtherModesMakePrintedPixelsSquare) {
    const struct {
        double av, ah, rs, cs, row, column;
    } cases[] = {
        {2, 1, 0, 0, 2, 1},         // aspect ratio 2\1: rows doubled
        {1, 2, 0, 0, 1, 2},         // 1\2: columns doubled
        {0, 0, 0.5, 0.25, 2, 1},    // no aspect ratio: the spacings
        {2, 1, 0.25, 0.5, 2, 1},    // the aspect ratio before the spacings
        {0, 0, 0, 0, 1, 1},         // neither
    };
    for (const auto& c : cases) {
        const ScalePair s = SquarePixelScale(c.av, c.ah, c.rs, c.cs);
        EXPECT_DOUBLE_EQ(s.row, c.row) << c.av << " " << c.ah << " " << c.rs << " " << c.cs;
        EXPECT_DOUBLE_EQ(s.column, c.column);
    }
}

TEST(PrintLayouts, OrientationChoosesTheFormatsAndSwapsTheFilm) {
    EXPECT_EQ(FormatsFor("PORTRAIT").size(), 13u);
    EXPECT_EQ(FormatsFor("LANDSCAPE").size(), 13u);
    EXPECT_EQ(FormatsFor("LANDSCAPE")[1], "STANDARD\\2,1");
    const FilmLayout l{"STANDARD\\3,2", "LANDSCAPE", "A4", "600 DPI"};
    EXPECT_EQ(l.Columns(), 3);
    EXPECT_EQ(l.Rows(), 2);
    EXPECT_DOUBLE_EQ(l.FilmWidth(), 11.69);
    EXPECT_EQ(l.Dpi(), 600);
    EXPECT_EQ((FilmLayout{"STANDARD\\3,2", "PORTRAIT"}).ImagesPerFilm(), 0) << "a landscape format in portrait";
}

// 16 × 16 squares from black at the top left to white at the bottom right; rows padded to 4.
TEST(CalibrationImage, SixteenBySixteenGreysOnPaddedRows) {
    for (int side : {100, 101}) {
        const GreyPicture p = MakeCalibrationImage(side);
        EXPECT_EQ(p.rows, side);
        EXPECT_EQ(p.columns, side == 100 ? 100 : 104);
        ASSERT_EQ(p.pixels.size(), static_cast<std::size_t>(p.rows * p.columns));
        EXPECT_EQ(p.pixels.front(), 0);
        EXPECT_EQ(p.pixels.back(), 255);
        EXPECT_EQ(p.pixels[static_cast<std::size_t>(p.columns - 1)], 15) << "the top band's last square";
        EXPECT_EQ(p.pixels[static_cast<std::size_t>(p.rows - 1) * p.columns], 240);
    }
    EXPECT_TRUE(MakeCalibrationImage(0).pixels.empty());
    // a cell per column of the format: 14 in at 200 DPI over 2 columns
    EXPECT_EQ(CalibrationCellSide({"STANDARD\\2,3", "PORTRAIT", "14INX17IN", "200 DPI"}), 1400);
}

// Fit size prints every marked image; the other modes warn of mixed calibrations (308, 309,
// 310), keep only images with spacings after 308/309, and stop when the user says No.
TEST(PrintList, MixedCalibrationsAreWarnedOf) {
    const PrintCandidate calibrated{true, 0.5, 0.5}, spaced{false, 0.3, 0.3}, unspaced{false, 0, 0};
    const struct {
        std::vector<PrintCandidate> images;
        unsigned question;
        std::vector<std::size_t> kept;
    } cases[] = {
        {{calibrated, spaced, unspaced}, kTextMixedAllKinds, {0, 1}},
        {{spaced, unspaced}, kTextMixedUnspaced, {0}},
        {{unspaced, calibrated}, kTextMixedUnspaced, {1}},
        {{calibrated, spaced}, kTextMixedCalibrations, {0, 1}},
        {{spaced, spaced}, 0, {0, 1}},
        {{unspaced}, 0, {0}},
    };
    for (const auto& c : cases) {
        for (bool yes : {true, false}) {
            std::vector<unsigned> asked;
            const auto list = ChoosePrintList(c.images, ScaleMode::UserScale, [&](unsigned text) {
                asked.push_back(text);
                return yes;
            });
            EXPECT_EQ(asked, c.question ? std::vector<unsigned>{c.question} : std::vector<unsigned>{}) << c.images.size();
            if (yes || !c.question) {
                ASSERT_TRUE(list);
                EXPECT_EQ(*list, c.kept);
            } else {
                EXPECT_FALSE(list);
            }
        }
        const auto fit = ChoosePrintList(c.images, ScaleMode::FitSize, [](unsigned) { return false; });
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->size(), c.images.size());
    }
}

namespace {

// A printer that keeps the order of the calls and fails where told.
struct FakePrinter : PrintPeer {
    std::vector<std::string> calls;
    int boxes = 4;
    std::deque<bool> sessionResults, setResults;
    bool OpenSession() override {
        calls.push_back("session");
        if (sessionResults.empty()) return true;
        bool r = sessionResults.front();
        sessionResults.pop_front();
        return r;
    }
    bool CreateFilmBox() override { calls.push_back("box"); return true; }
    std::string problem;
    std::string LastProblem() const override { return problem; }
    int ImageBoxCount() override { return boxes; }
    bool SetImageBox(int position, const GreyPicture&) override {
        calls.push_back("set" + std::to_string(position));
        if (setResults.empty()) return true;
        bool r = setResults.front();
        setResults.pop_front();
        return r;
    }
    bool PrintFilmBox() override { calls.push_back("print"); return true; }
    void DeleteFilmBox() override { calls.push_back("delete"); }
    void EndSession() override { calls.push_back("end"); }
};

std::optional<GreyPicture> Grey(int) {
    GreyPicture p;
    p.rows = p.columns = 4;
    p.pixels.assign(16, 128);
    return p;
}

}  // namespace

TEST(PrintJob, SevenImagesOnTwoByTwoMakeTwoFilmsInOrder) {
    FakePrinter printer;
    std::vector<int> percents;
    PrintJobHooks hooks;
    hooks.render = Grey;
    hooks.progress = [&](const std::string&, int percent) { percents.push_back(percent); };
    const PrintOutcome r = RunPrintJob(printer, 4, 7, hooks);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.films, 2);
    EXPECT_EQ(r.images, 7);
    EXPECT_EQ(printer.calls, (std::vector<std::string>{"session", "box", "set1", "set2", "set3", "set4", "print", "delete",
                                                       "box", "set1", "set2", "set3", "print", "delete", "end"}));
    EXPECT_EQ(percents.front(), 1);
}

// A failing step is asked about: Retry repeats it, Cancel ends the film and the session; a
// layout with no images per film opens no session and says so; a picture that cannot be drawn
// ends the job with the memory message.
TEST(PrintJob, FailuresRetryOrEndTheSessionAndEmptyLayoutsPrintNothing) {
    {
        FakePrinter printer;
        printer.sessionResults = {false, true};
        printer.setResults = {true, false, true};
        std::vector<std::string> asked;
        PrintJobHooks hooks;
        hooks.render = Grey;
        hooks.retry = [&](const std::string& text) { asked.push_back(text); return true; };
        const PrintOutcome r = RunPrintJob(printer, 2, 2, hooks);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(printer.calls, (std::vector<std::string>{"session", "session", "box", "set1", "set2", "set2", "print",
                                                           "delete", "end"}));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[1].find("2"), std::string::npos) << asked[1];
    }
    {
        // the question gives the printer's reason
        FakePrinter printer;
        printer.sessionResults = {false};
        printer.problem = "Film session N-CREATE: Refused: Film size 11INX17IN not supported";
        std::vector<std::string> asked;
        PrintJobHooks hooks;
        hooks.render = Grey;
        hooks.retry = [&](const std::string& text) { asked.push_back(text); return false; };
        RunPrintJob(printer, 2, 2, hooks);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("11INX17IN not supported"), std::string::npos) << asked[0];
    }
    {
        FakePrinter printer;
        printer.setResults = {false};
        PrintJobHooks hooks;
        hooks.render = Grey;
        hooks.retry = [](const std::string&) { return false; };
        const PrintOutcome r = RunPrintJob(printer, 4, 3, hooks);
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(r.failure, kTextImageBoxProblem);
        EXPECT_EQ(printer.calls, (std::vector<std::string>{"session", "box", "set1", "delete", "end"}));
    }
    {
        FakePrinter printer;
        PrintJobHooks hooks;
        hooks.render = Grey;
        const PrintOutcome r = RunPrintJob(printer, 0, 3, hooks);
        EXPECT_TRUE(r.noLayout);
        EXPECT_TRUE(printer.calls.empty());
    }
    {
        FakePrinter printer;
        PrintJobHooks hooks;
        hooks.render = [](int k) { return k == 1 ? std::nullopt : Grey(k); };
        const PrintOutcome r = RunPrintJob(printer, 4, 3, hooks);
        EXPECT_EQ(r.failure, kTextNotEnoughMemory);
        EXPECT_EQ(printer.calls, (std::vector<std::string>{"session", "box", "set1", "delete", "end"}));
    }
}

// The job through the print client at a print server of the test's own: seven images on
// A print server of the test's own in a folder of its own, with the toolkit started there; the
// server, the toolkit and the folder are gone after.
class PrintServerRun {
public:
    using Config = korvia::test::PrintServer::Config;
    PrintServerRun(const std::string& name, Config config = Config::Own)
        : work_(fs::temp_directory_path() / ("korvia-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(work_);
        server.emplace(work_, config);
        korvia::test::CopyToolkitFiles(work_);
        ready_ = server->Listening() && library_.Initialize(work_.c_str(), "KORVIA");
    }
    ~PrintServerRun() {
        server.reset();
        DK_Library_Release();
        fs::remove_all(work_);
    }
    // False when the server did not start or the toolkit did not.
    bool Ready() const { return ready_; }
    int Application() { return library_.GetApplicationID(); }
    PrinterAddress Address(int port) const { return {"127.0.0.1", std::to_string(port), server->AeTitle()}; }
    PrinterAddress Address() const { return Address(server->Port()); }

    std::optional<korvia::test::PrintServer> server;

private:
    fs::path work_;
    korvia::objects::CDICOMLibrary library_;
    bool ready_ = false;
};

// Every picture a flat grey: image k is base + step × k.
PrintJobHooks FlatPictures(int base, int step) {
    PrintJobHooks hooks;
    hooks.render = [base, step](int k) {
        GreyPicture p;
        p.rows = p.columns = 64;
        p.pixels.assign(64 * 64, static_cast<std::uint8_t>(base + step * k));
        return std::optional<GreyPicture>(p);
    };
    return hooks;
}

// STANDARD\2,2 are two film boxes, the printer keeps seven pictures and two films.
TEST(PrintJob, SevenImagesReachAPrintServerAsTwoFilms) {
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    PrintServerRun run("print");
    ASSERT_TRUE(run.Ready()) << "dcmprscp or the toolkit did not start";
    PrintAttributes attributes;
    attributes.format = "STANDARD\\2,2";
    attributes.filmSize = "14INX17IN";
    attributes.orientation = "PORTRAIT";
    attributes.medium = "PAPER";
    attributes.destination = "MAGAZINE";
    PrintOutcome outcome;
    {
        DicomPrinter printer(run.Application(), run.Address(), attributes);
        outcome = RunPrintJob(printer, FilmLayout{attributes.format, "PORTRAIT"}.ImagesPerFilm(), 7, FlatPictures(0, 30));
        EXPECT_TRUE(outcome.completed) << printer.LastError();
    }
    EXPECT_EQ(outcome.films, 2);
    EXPECT_EQ(outcome.images, 7);
    const korvia::test::PrintedFilms printed = run.server->Printed();
    run.server->Stop();
    EXPECT_EQ(printed.pictures, 7);
    EXPECT_EQ(printed.boxesPerFilm, (std::multiset<int>{3, 4})) << "films of four and three images";
    EXPECT_EQ(printed.formats, (std::multiset<std::string>{"STANDARD\\2,2", "STANDARD\\2,2"}));
}

// A film box the printer refuses (a film size it does not have) is shown to the user with the
// printer's own answer and the step that failed, once, and no other step is.
TEST(PrintJob, APrintersRefusalIsShownWithItsStatusAndTheStepThatFailed) {
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    PrintServerRun run("print-refused");
    ASSERT_TRUE(run.Ready()) << "dcmprscp or the toolkit did not start";
    PrintAttributes attributes;
    attributes.format = "STANDARD\\1,1";
    attributes.filmSize = "99INX99IN";
    std::vector<std::pair<std::string, std::uint16_t>> shown;
    {
        DicomPrinter printer(run.Application(), run.Address(), attributes);
        printer.SetFailureShown([&](korvia::studyservices::CDICOMException& e, const std::string& where) {
            shown.emplace_back(where, e.GetStatus());
        });
        ASSERT_TRUE(printer.OpenSession()) << printer.LastError();
        EXPECT_FALSE(printer.CreateFilmBox());
        printer.EndSession();
    }
    run.server->Stop();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "CDICOMPrint::CreateBasicFilmBox");
    EXPECT_NE(shown[0].second, 0) << "the printer's status";
}

// A printer added with the printers page's start values prints on the print server as dcmtk ships
// it (its full printer): nothing in the film box is refused (a smoothing name or film size it has
// not would refuse the whole box).
TEST(PrintJob, ANewPrintersStartValuesPrintOnTheShippedPrintServer) {
    using korvia::test::PrintServer;
    if (!PrintServer::Installed(PrintServer::Config::Shipped)) GTEST_SKIP() << "dcmprscp or its configuration is not installed";
    PrintServerRun run("print-shipped", PrintServer::Config::Shipped);
    ASSERT_TRUE(run.Ready()) << "dcmprscp or the toolkit did not start";
    const PrinterRow row = NewPrinterRow();
    PrintOutcome outcome;
    {
        DicomPrinter printer(run.Application(), run.Address(), AttributesOf(row));
        outcome = RunPrintJob(printer, FilmLayout{row.format, row.orientation}.ImagesPerFilm(), 2, FlatPictures(100, 0));
        EXPECT_TRUE(outcome.completed) << printer.LastError();
    }
    const korvia::test::PrintedFilms printed = run.server->Printed();
    run.server->Stop();
    EXPECT_EQ(outcome.films, 2);
    EXPECT_EQ(printed.pictures, 2);
    EXPECT_EQ(printed.formats, (std::multiset<std::string>{"STANDARD\\1,1", "STANDARD\\1,1"}));
}

// The printers page's test and the queue's status query at a print server of the test's own:
// the verification is answered, a port nobody listens on is not, and the status query succeeds
// (the server has only the status and its information: the other texts come back empty).
TEST(PrinterAdmin, APrintServerAnswersItsVerificationAndStatusQuery) {
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    PrintServerRun run("printers");
    ASSERT_TRUE(run.Ready()) << "dcmprscp or the toolkit did not start";
    EXPECT_EQ(EchoPrinter(run.Application(), "PRINTSCP", "127.0.0.1", run.server->Port()), 1);
    const std::optional<PrinterStatus> status = QueryPrinterStatus(run.Application(), run.Address());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status, "NORMAL");
    EXPECT_EQ(status->name + status->calibrationDate + status->calibrationTime, "");
    const int port = run.server->Port();
    run.server->Stop();
    EXPECT_NE(EchoPrinter(run.Application(), "PRINTSCP", "127.0.0.1", port), 1) << "nobody listens now";
    EXPECT_FALSE(QueryPrinterStatus(run.Application(), run.Address(port)));
}

#include "korvia/viewer/app/PagePrint.h"

// Seven images on the default 2 x 2 grid are two pages; a grid preference of 0 prints one image
// a page instead of dividing by zero; a 400 x 300 tile in a 2000 x 2000 cell is scaled by 5 and
// centred (top 250); a tile of no size fills the cell.
TEST(PagePrint, PagesCellsAndTheTileInItsCell) {
    EXPECT_EQ(PageGrid(2, 2).Pages(7), 2);
    EXPECT_EQ(PageGrid(2, 2).Pages(0), 0);
    EXPECT_EQ(PageGrid(0, 3).PerPage(), 3);
    EXPECT_EQ(PageGrid(0, 0).Pages(4), 4);
    const CellRect cell = PageCell(PageGrid(2, 2), 2000, 3000, 3);
    EXPECT_EQ(cell.left, 1005);
    EXPECT_EQ(cell.top, 1505);
    EXPECT_EQ(cell.right, 1995);
    EXPECT_EQ(cell.bottom, 2995);
    const CellRect wide = FitTileInCell(400, 300, 2000, 2000);
    EXPECT_EQ(wide.left, 0);
    EXPECT_EQ(wide.top, 250);
    EXPECT_EQ(wide.Width(), 2000);
    EXPECT_EQ(wide.Height(), 1500);
    const CellRect tall = FitTileInCell(300, 400, 2000, 2000);
    EXPECT_EQ(tall.left, 250);
    EXPECT_EQ(tall.Height(), 2000);
    const CellRect none = FitTileInCell(0, 0, 640, 480);
    EXPECT_EQ(none.Width(), 640);
    EXPECT_EQ(none.Height(), 480);
}
