// The real korvia under Xvfb driven through korvia-automation: a study of the local index found
// by oleSearch and listed by oleOpenSearch, opened from the study manager by a double click, one
// image marked by a click on its tile's mark box and written by oleExportAsBitmap, the picture
// compared with the tile on the screen; the remote source's servers chosen by oleSelectServers
// and searched on a dcmqrscp of the test's own; and a study its source holds offline, asked
// for, awaited and opened once the source has it online.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

namespace {

using korvia::test::Env;
using korvia::test::Eventually;
using korvia::test::Peer;
using korvia::test::XInput;
using namespace korvia::studyindex::test;
using namespace std::chrono_literals;

constexpr const char* kLocal = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
constexpr const char* kRemote = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

int Call(const std::string& arguments, std::string* text = nullptr) {
    return korvia::test::AutomatedProgram::Client(arguments, text);
}

// 256 x 256 pixels in 4 x 4 blocks of 64, each block its own value (12 bits), so that every part
// of the picture says where in the image it lies.
constexpr int kSide = 256, kBlock = 64;
int BlockValue(int bx, int by) { return 512 + (by * 4 + bx) * 200; }

std::vector<unsigned char> BlockPixels() {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int v = BlockValue(x / kBlock, y / kBlock);
            pixels.push_back(static_cast<unsigned char>(v & 0xFF));
            pixels.push_back(static_cast<unsigned char>(v >> 8));
        }
    return pixels;
}

Attributes BlockImage(const std::string& study, const std::string& patientId, const std::string& name) {
    const std::string series = study + ".1";
    return {{0x00020002, "1.2.840.10008.5.1.4.1.1.7"}, {0x00080016, "1.2.840.10008.5.1.4.1.1.7"},
            {0x00080018, series + ".1"},                {0x00080020, "20240405"},
            {0x00080030, "101010"},                     {0x00080050, "ACC" + patientId},
            {0x00080060, "OT"},                         {0x00100010, name},
            {0x00100020, patientId},                    {0x0020000D, study},
            {0x0020000E, series},                       {0x00200011, "1"},
            {0x00200013, "1"},                          {0x00280010, std::to_string(kSide)},
            {0x00280011, std::to_string(kSide)},        {0x00281050, "2048"},
            {0x00281051, "4096"},                       {0x00281052, "0"},
            {0x00281053, "1"}};
}

// The viewer started for automation under its own X server, its main window shown.
class AutomationProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::CanReadText() ||
            !SqliteDriverInstalled())
            GTEST_SKIP() << "needs Xvfb, xdotool, tesseract and the SQLite ODBC driver";
        index = std::make_unique<IndexRoot>();
        SetText("AE Title", "KORVIAVIEW");
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
    }
    void Start() {
        x = std::make_unique<korvia::test::Xvfb>("1280x1024x24");
        ASSERT_TRUE(x->Running());
        viewer = std::make_unique<korvia::test::AutomatedProgram>();
        ASSERT_TRUE(viewer->started());
        ASSERT_TRUE(viewer->Show()) << "the automation interface answers";
    }
    void TearDown() override {
        if (index && (HasFailure() || !Env("KORVIA_KEEP_SCREEN").empty())) {
            korvia::test::KeepPicture(last, "korvia-automation-screen.png");
            std::cout << "the last picture: /tmp/korvia-automation-screen.png\n" << korvia::test::Logs(index->root.path());
        }
        if (viewer) {
            EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
        }
        viewer.reset();
    }
    QImage Grab() { return last = screen.Grab(); }
    // The screen once it has not changed for `still`.
    QImage Settled(std::chrono::milliseconds still = 300ms) {
        QImage before;
        auto since = std::chrono::steady_clock::now();
        Eventually([&] {
            const QImage now = Grab();
            if (before.isNull() || korvia::test::Changed(before, now, now.rect()) > 60) since = std::chrono::steady_clock::now();
            before = now;
            return std::chrono::steady_clock::now() - since >= still;
        }, 15s);
        return last;
    }
    // The study manager shown by the client, where X places it.
    QRect ShowStudyManager() {
        EXPECT_EQ(Call("oleShowSearchWindow 0"), 0);
        const QImage before = Settled();
        EXPECT_EQ(Call("oleShowSearchWindow 5"), 0);
        Eventually([&] { return korvia::test::ChangedBox(before, Settled()).width() > 300; }, 10s);
        // the dialog's place as X gives it: what changed may take in the toolbars as well
        return XInput::WindowBox("^Study Manager", 10);
    }
    std::optional<QRect> Word(const std::string& text, const QRect& area) {
        return korvia::test::FindWord(Settled(), area, text, index->root.path());
    }
    // The user's Return in the study manager's patient ID field: the chosen servers are asked.
    void AskByPatientId(const QRect& manager) {
        const std::optional<QRect> label = Word("Patient ID:", manager);
        ASSERT_TRUE(label) << "no patient ID field";
        const QPoint field(label->right() + 150, label->center().y());
        ASSERT_TRUE(XInput::FocusAt(field) && XInput::Click(field) && XInput::Key("Return"));
    }
    // A dcmqrscp configuration of the archive "ARCHIVE" in `archive`, listening at `port`, with
    // `hosts` (lines of its host table) as the move destinations it knows.
    fs::path ArchiveConfig(int port, const fs::path& archive, const std::string& hosts, int studies) const {
        const fs::path config = index->root.path() / "dcmqrscp.cfg";
        std::ofstream(config) << "NetworkTCPPort = " << port << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                              << "HostTable BEGIN\n" << hosts << "HostTable END\nVendorTable BEGIN\nVendorTable END\n"
                              << "AETable BEGIN\nARCHIVE " << archive.string() << " R (" << studies
                              << ", 1024mb) ANY\nAETable END\n";
        return config;
    }
    // The build's image receiver, which carries retrieves out, listening at `port`.
    void StartReceiver(int port) {
        receiver = std::make_unique<Peer>(std::vector<std::string>{
            ReceiverProgram().string(), "-s", "-n", std::to_string(port), "KORVIAVIEW", index->store.string()});
        ASSERT_TRUE(Eventually([&] { return korvia::test::Listening(port); }, 30s)) << "the receiver does not listen";
    }
    void StopReceiver() {
        RunProgram({ReceiverProgram().string(), "-e", "-n"}, true);
        receiver->wait(60);
    }
    static fs::path ReceiverProgram() { return fs::path(Env("KORVIA_PROGRAM")).parent_path() / "ImageReceiver"; }
    // The viewer started, the archive its remote source's server, and the study of patient `id`
    // asked for by the user and listed: `patient` is where its `name` is shown.
    void ListFromTheArchive(const std::string& id, const std::string& name, QRect& manager,
                            std::optional<QRect>& patient) {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_EQ(Call("oleSelectServers " + Quote(kRemote) + " '\\archive\\'"), 0);
        ASSERT_EQ(Call("oleOpenSearchRemote " + id + " ''"), 0);
        manager = ShowStudyManager();
        ASSERT_NO_FATAL_FAILURE(AskByPatientId(manager));
        ASSERT_TRUE(Eventually([&] { return (patient = Word(name, manager)).has_value(); }, 20s)) << "not listed";
    }
    // That archive as the remote source's server "ARCHIVE".
    void AddArchiveServer(int port) {
        korvia::sitebase::odbc::Statement(*index->db)
            .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port], [Description], [Type], [Source], [Default]) "
                     "VALUES ('ARCHIVE', '127.0.0.1', ?, 'Archive', 'Server', 'Local', 0)",
                     {std::to_string(port)});
    }

    std::unique_ptr<IndexRoot> index;
    std::unique_ptr<korvia::test::Xvfb> x;
    std::unique_ptr<korvia::test::AutomatedProgram> viewer;
    std::unique_ptr<Peer> receiver;
    korvia::test::Screen screen;
    QImage last;
};

// Where a block of the picture lies on the screen: the middle of the pixels of its exact grey.
std::optional<QPointF> BlockCentre(const QImage& shot, QRgb grey) {
    std::vector<int> xs, ys;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == grey) xs.push_back(x), ys.push_back(y);
    if (xs.size() < 100) return std::nullopt;
    std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
    std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
    return QPointF(xs[xs.size() / 2], ys[ys.size() / 2]);
}

TEST_F(AutomationProgram, SearchesListsOpensAndWritesTheMarkedImageAsTheTileShowsIt) {
    const std::string study = "1.2.826.0.1.3680043.9.76", other = "1.2.826.0.1.3680043.9.77";
    const std::string sop = study + ".1.1";
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (const auto& [uid, id, name] : {std::tuple{study, std::string("E76"), std::string("Export^Eve")},
                                            std::tuple{other, std::string("O77"), std::string("Other^Otto")}}) {
            const fs::path folder = index->store / uid / (uid + ".1");
            fs::create_directories(folder);
            const fs::path file = folder / (uid + ".1.1.dcm");
            MakeFile(file, BlockImage(uid, id, name), BlockPixels());
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true)) << index->DbLog();
        }
    }
    Start();
    if (HasFatalFailure()) return;

    // oleSearch: the one study of the patient, as an XML line of its tags.
    std::string found;
    ASSERT_EQ(Call("oleSearch " + Quote("PatientID=\"E76\"") + " " + Quote(kLocal), &found), 0) << found;
    EXPECT_NE(found.find("<STUDYROOTRESULTS>"), std::string::npos) << found;
    EXPECT_NE(found.find("StudyInstanceUID=\"" + study + "\""), std::string::npos) << found;
    EXPECT_EQ(found.find(other), std::string::npos) << "the other patient's study is no match\n" << found;
    EXPECT_EQ(Call("oleSearch " + Quote("PatientID=\"NOBODY\"") + " " + Quote(kLocal)), 1) << "nothing found";
    EXPECT_EQ(Call("oleSearch " + Quote("PatientID=\"E76\"") + " '{00000000-0000-0000-0000-000000000000}'"), 1)
        << "no such source";

    // oleOpenSearch fills the filter and lists the study; the study manager shown, the user opens
    // it with a double click on its patient.
    ASSERT_EQ(Call("oleOpenSearch E76 '' " + Quote(kLocal)), 0);
    const QRect manager = ShowStudyManager();
    const std::optional<QRect> patient = Word("Eve", manager);
    ASSERT_TRUE(patient) << "the study is not listed";
    EXPECT_FALSE(Word("Otto", manager)) << "the filter keeps the other patient out";
    XInput::Click(patient->center(), XInput::Left, 2);
    EXPECT_EQ(Call("oleShowSearchWindow 0"), 0);

    // The image drawn; a click on it selects the view, whose frame is then drawn in green; a click
    // on the tile's mark box (its lower right corner) marks the image.
    auto greenCorner = [&](const QImage& shot) {
        QPoint corner(-1, -1);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == qRgb(0, 255, 0) && x + y > corner.x() + corner.y()) corner = QPoint(x, y);
        return corner;
    };
    ASSERT_TRUE(Eventually([&] { return korvia::test::Colours(Grab(), QRect(300, 300, 600, 400)) > 8; }, 30s))
        << "no image drawn";
    const QImage opened = Settled(1500ms);
    // Nothing is marked yet: nothing is written.
    const fs::path out = index->root.path() / "export";
    fs::create_directories(out);
    EXPECT_EQ(Call("oleExportAsBitmap " + Quote(out.string()) + " 2"), 1);
    EXPECT_TRUE(fs::is_empty(out));
    XInput::Click(QPoint(opened.width() / 2, opened.height() / 2));
    QPoint corner;
    ASSERT_TRUE(Eventually([&] { return (corner = greenCorner(Grab())).x() > 0; }, 10s)) << "the view is not selected";
    const QImage selected = Settled();
    corner = greenCorner(selected);
    const QRect box(corner - QPoint(13, 13), QSize(12, 12));
    XInput::Click(box.center());
    ASSERT_TRUE(Eventually([&] { return korvia::test::Changed(selected, Grab(), box) > 40; }, 10s)) << "the mark box is not filled";
    const QImage tile = Settled();

    // The marked image as a bitmap file named by its UID; the same as JPEG and TIFF.
    ASSERT_EQ(Call("oleExportAsBitmap " + Quote(out.string()) + " 2"), 0);
    const fs::path bmp = out / (sop + ".bmp");
    ASSERT_TRUE(fs::exists(bmp)) << "files: " << std::distance(fs::directory_iterator(out), fs::directory_iterator());
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(bmp.string()))) << "no bitmap";
    ASSERT_EQ(picture.size(), QSize(kSide, kSide));
    EXPECT_EQ(Call("oleExportAsBitmap " + Quote(out.string()) + " 1"), 0);
    EXPECT_EQ(Call("oleExportAsBitmap " + Quote(out.string()) + " 3"), 0);
    EXPECT_EQ(ReadFile(out / (sop + ".jpg")).substr(0, 2), "\xFF\xD8") << "JPEG";
    EXPECT_EQ(ReadFile(out / (sop + ".tif")).substr(0, 2), "II") << "TIFF";

    // Each block of the picture has its own grey (the most frequent value of the block: the
    // corner texts lie over some of it), darker to brighter in reading order. The tile shows the
    // picture's greys where the picture has them: the blocks' middles on the screen give the
    // scale and place of the image, then every pixel of the picture's inner part that shows its
    // block's grey (away from the blocks' edges) is looked up on the screen.
    std::array<QRgb, 16> greys{};
    for (int k = 0; k < 16; ++k) {
        std::map<QRgb, int> counts;
        for (int y = 0; y < kBlock; ++y)
            for (int x = 0; x < kBlock; ++x) ++counts[picture.pixel(k % 4 * kBlock + x, k / 4 * kBlock + y)];
        greys[k] = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) { return l.second < r.second; })->first;
        if (k > 0) {
            EXPECT_GT(qGray(greys[k]), qGray(greys[k - 1]) + 4) << "block " << k;
        }
    }
    const std::optional<QPointF> a = BlockCentre(tile, greys[5]), b = BlockCentre(tile, greys[10]);
    ASSERT_TRUE(a && b) << "the blocks' greys are not on the screen";
    const double scale = (b->x() - a->x()) / kBlock;
    ASSERT_GT(scale, 1.0) << "the tile shows the image larger than its pixels";
    EXPECT_NEAR((b->y() - a->y()) / kBlock, scale, 0.05) << "square pixels";
    const QPointF origin = *a - QPointF(1.5 * kBlock, 1.5 * kBlock) * scale;
    int compared = 0, differ = 0;
    for (int y = kBlock / 2; y < kSide - kBlock / 2; ++y)
        for (int x = kBlock / 2; x < kSide - kBlock / 2; ++x) {
            if (x % kBlock < 3 || x % kBlock > kBlock - 4 || y % kBlock < 3 || y % kBlock > kBlock - 4) continue;
            if (picture.pixel(x, y) != greys[y / kBlock * 4 + x / kBlock]) continue;
            const QPoint at = (origin + QPointF(x + 0.5, y + 0.5) * scale).toPoint();
            ++compared;
            if (tile.pixel(at) != picture.pixel(x, y)) ++differ;
        }
    EXPECT_GT(compared, (kSide - kBlock) * (kSide - kBlock) / 2) << "most of the picture's inner part is image";
    EXPECT_LT(differ, compared * 3 / 100) << differ << " of " << compared << " pixels differ from the tile";
}

// The remote source against a dcmqrscp of the test's own with two patients' studies.
TEST_F(AutomationProgram, ChoosesTheRemoteServersAndSearchesThem) {
    for (const char* tool : {"dcmqrscp", "dcmqridx"})
        if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path archive = index->root.path() / "archive";
    fs::create_directories(archive);
    const std::string rita = "1.2.826.0.1.3680043.9.78", otto = "1.2.826.0.1.3680043.9.79";
    std::string indexing = "dcmqridx " + archive.string();
    {
        Toolkit toolkit;
        for (const auto& [uid, id, name] : {std::tuple{rita, std::string("PR1"), std::string("Remote^Rita")},
                                            std::tuple{otto, std::string("PR2"), std::string("Other^Otto")}}) {
            const fs::path file = archive / (uid + ".dcm");
            MakeFile(file, BlockImage(uid, id, name), BlockPixels());
            indexing += " " + file.string();
        }
    }
    std::string output;
    ASSERT_EQ(korvia::test::RunTool(indexing, &output), 0) << output;
    const int port = korvia::test::FreePort();
    const fs::path config = ArchiveConfig(port, archive, "", 200);
    Peer peer({"dcmqrscp", "-c", config.string()});
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(Eventually([&] { return korvia::test::Listening(port); }, 10s)) << "dcmqrscp does not listen";
    AddArchiveServer(port);
    Start();
    if (HasFatalFailure()) return;

    const std::string search = "oleSearch " + Quote("PatientID=\"PR1\"") + " " + Quote(kRemote);
    EXPECT_EQ(Call("oleSelectServers " + Quote(kRemote) + " '\\NOSUCH\\'"), 1) << "no server of that name";
    EXPECT_EQ(Call(search), 1) << "no server selected: nothing is asked";
    EXPECT_EQ(Call("oleSelectServers " + Quote(kRemote) + " ''"), 1);
    // Names without regard to case, empty pieces of the list dropped.
    ASSERT_EQ(Call("oleSelectServers " + Quote(kRemote) + " '\\archive\\\\'"), 0);
    std::string found;
    ASSERT_EQ(Call(search, &found), 0) << found;
    EXPECT_NE(found.find("StudyInstanceUID=\"" + rita + "\""), std::string::npos) << found;
    EXPECT_NE(found.find("PatientsName=\"Remote"), std::string::npos) << found;
    EXPECT_EQ(found.find(otto), std::string::npos) << found;

    // oleOpenSearchRemote fills the filter and chooses the remote tab without asking the server.
    ASSERT_EQ(Call("oleOpenSearchRemote PR1 ''"), 0);
    const QRect manager = ShowStudyManager();
    EXPECT_TRUE(Word("PR1", manager)) << "the patient ID is in its field";
    EXPECT_FALSE(Word("Rita", manager)) << "nothing is listed before the user asks";
    // The user's Return in the patient ID field asks the chosen server once and lists the one
    // patient's study.
    ASSERT_NO_FATAL_FAILURE(AskByPatientId(manager));
    EXPECT_TRUE(Eventually([&] { return Word("Rita", manager).has_value(); }, 20s)) << "the remote study is not listed";
    EXPECT_FALSE(Word("Otto", manager)) << "the filter keeps the other patient out";
    EXPECT_EQ(Call("oleIsLocked"), 1) << "the viewer answers: its query has ended";
}

// A study on a PACS that does not know this station as a move destination: opened from the
// remote tab, the retrieve the PACS refuses (0xA801) is told, and no empty window opens for it.
TEST_F(AutomationProgram, ARetrieveThePacsRefusesIsToldAndOpensNoEmptyWindow) {
    for (const char* tool : {"dcmqrscp", "dcmqridx"})
        if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path archive = index->root.path() / "archive";
    fs::create_directories(archive);
    const std::string rita = "1.2.826.0.1.3680043.9.78";
    const fs::path file = archive / (rita + ".dcm");
    {
        Toolkit toolkit;
        MakeFile(file, BlockImage(rita, "PR1", "Remote^Rita"), BlockPixels());
    }
    std::string output;
    ASSERT_EQ(korvia::test::RunTool("dcmqridx " + archive.string() + " " + file.string(), &output), 0) << output;
    const int port = korvia::test::FreePort();
    // No host table: no move destination is known there.
    const fs::path config = ArchiveConfig(port, archive, "", 200);
    Peer peer({"dcmqrscp", "-c", config.string()});
    ASSERT_TRUE(Eventually([&] { return korvia::test::Listening(port); }, 10s)) << "dcmqrscp does not listen";
    // The build's image receiver carries the retrieve out.
    ASSERT_NO_FATAL_FAILURE(StartReceiver(korvia::test::FreePort()));
    AddArchiveServer(port);
    QRect manager;
    std::optional<QRect> patient;
    ASSERT_NO_FATAL_FAILURE(ListFromTheArchive("PR1", "Rita", manager, patient));
    auto black = [](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) n += shot.pixel(x, y) == qRgb(0, 0, 0);
        return n;
    };
    const int blackBefore = black(Settled());

    // The user opens the study: the refusal and its code are told, in a message box read once X
    // shows it (a whole screen's reading takes seconds on a busy machine).
    const std::set<std::string> boxes = XInput::Shown("^Korvia$");
    XInput::Click(patient->center(), XInput::Left, 2);
    const std::string message = XInput::NewWindow("^Korvia$", boxes, 30);
    ASSERT_FALSE(message.empty()) << "no message box";
    const QRect box = XInput::WindowBoxOf(message) & QRect(0, 0, 1280, 1024);
    ASSERT_TRUE(Eventually([&] { return Word("0xA801", box).has_value(); }, 30s)) << "the refusal is not told";
    EXPECT_TRUE(Word("refused", box)) << "in words";
    EXPECT_TRUE(Word("ARCHIVE", box)) << "naming the PACS";
    if (!Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(last, "korvia-refused-retrieve.png");
    ASSERT_TRUE(XInput::Key("Return"));
    ASSERT_TRUE(Eventually([&] { return !XInput::Shown("^Korvia$").count(message); }, 10s)) << "the message stays";
    EXPECT_FALSE(Word("0xA801", box)) << "the message is not drawn over";
    // No window of four black panes: the study manager is shown again over the empty frame.
    EXPECT_TRUE(Word("Rita", manager)) << "the study manager is shown again";
    const QImage after = Settled(1000ms);
    EXPECT_LT(black(after), blackBefore + 20000) << "an empty black window opened";
    EXPECT_EQ(Call("oleIsLocked"), 1) << "the viewer answers";
    StopReceiver();
}

// A CT of 400 slices opened from the remote tab while it arrives, and the PACS dies part way: the
// open window says, where the reader reads, that the study is incomplete, how far it got and
// why, and the network queue's row keeps the retrieve's own reason.
TEST_F(AutomationProgram, ARetrieveThatDiesPartWayIsToldInTheOpenWindow) {
    for (const char* tool : {"dcmqrscp", "dcmqridx"})
        if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path archive = index->root.path() / "archive";
    fs::create_directories(archive);
    const std::string study = "1.2.826.0.1.3680043.9.147";
    constexpr int kSlices = 400;
    {
        Toolkit toolkit;
        const std::vector<unsigned char> pixels = BlockPixels();
        for (int i = 1; i <= kSlices; ++i) {
            Attributes a = BlockImage(study, "PD1", "Remote^Dora");
            a[0x00080018] = study + ".1." + std::to_string(i);
            a[0x00200013] = std::to_string(i);
            MakeFile(archive / ("ct" + std::to_string(i) + ".dcm"), a, pixels);
        }
    }
    std::string output;
    ASSERT_EQ(korvia::test::RunTool("dcmqridx " + archive.string() + " " + (archive / "ct*.dcm").string(), &output), 0)
        << output;
    const int receiving = korvia::test::FreePort();
    const int port = korvia::test::FreePortOtherThan(receiving);
    const fs::path config =
        ArchiveConfig(port, archive, "korvia = (KORVIAVIEW, 127.0.0.1, " + std::to_string(receiving) + ")\n", 2000);
    Peer pacs({"dcmqrscp", "-c", config.string()});
    // the PACS and the processes it forked for its associations, the move's among them
    auto signal = [&](int number) {
        std::ifstream children("/proc/" + std::to_string(pacs.pid()) + "/task/" + std::to_string(pacs.pid()) + "/children");
        for (int child = 0; children >> child;) ::kill(child, number);
        ::kill(pacs.pid(), number);
    };
    ASSERT_TRUE(Eventually([&] { return korvia::test::Listening(port); }, 10s)) << "dcmqrscp does not listen";
    ASSERT_NO_FATAL_FAILURE(StartReceiver(receiving));
    AddArchiveServer(port);
    QRect manager;
    std::optional<QRect> patient;
    ASSERT_NO_FATAL_FAILURE(ListFromTheArchive("PD1", "Dora", manager, patient));

    // The user opens it; once some slices are here the PACS is held, and stopped once the
    // window shows the study.
    auto arrived = [&] {
        return Count(*index->db, "SELECT COUNT(*) FROM [Image] WHERE [StudyInstanceUID] = ?", {study});
    };
    XInput::Click(patient->center(), XInput::Left, 2);
    ASSERT_TRUE(Eventually([&] { return arrived() >= 20; }, 60s, 5ms)) << "no slice arrived";
    signal(SIGSTOP);
    const QRect whole(0, 0, 1280, 1024);
    ASSERT_TRUE(Eventually([&] { return korvia::test::Colours(Grab(), QRect(200, 200, 880, 600)) > 8; }, 30s))
        << "the study is not drawn";
    EXPECT_FALSE(Word("Incomplete", whole)) << "told before the retrieve ended";
    signal(SIGKILL);
    pacs.stop(SIGKILL);
    const std::int64_t kept = arrived();
    ASSERT_LT(kept, kSlices) << "the retrieve was over before the PACS stopped";

    // The window tells it above its panes, within the new-image pass's second.
    std::optional<QRect> told;
    ASSERT_TRUE(Eventually([&] { return (told = Word("Incomplete", whole)).has_value(); }, 20s))
        << "the open window does not say the study is incomplete";
    // The network queue the View started runs behind the window: the middle of the image, where
    // the queue's white list would lie over it, shows the image.
    EXPECT_TRUE(Eventually([&] { return !XInput::Shown("^Korvia Network Queue$").empty(); }, 10s)) << "no queue";
    const QRect middle(300, 380, 600, 150);
    int white = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) white += last.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_LT(white, 2000) << "the network queue covers the image";
    const QRect strip(0, told->top() - 6, 1280, told->height() + 30);
    EXPECT_TRUE(Word("ARCHIVE", strip)) << "naming the PACS";
    EXPECT_TRUE(Word(std::to_string(kSlices), strip)) << "how many slices the study has";
    if (!Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(last, "korvia-incomplete-retrieve.png");
    // The queue's row keeps the retrieve's reason, not the broken association's.
    korvia::sitebase::QUEUEITEM row{};
    std::snprintf(row.szIdentifier, sizeof row.szIdentifier, "%s", study.c_str());
    std::snprintf(row.szType, sizeof row.szType, "Receive");
    korvia::sitebase::CQueueManager queue;
    const int slot = korvia::sitebase::CQueueManager::FindItem(&row);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(korvia::sitebase::CQueueManager::GetItem(slot, &row));
    EXPECT_STREQ(row.szStatus, "Failed");
    EXPECT_EQ(std::string(row.szMessage).rfind("The retrieve failed, ARCHIVE gave no final answer: ", 0), 0u)
        << row.szMessage;
    EXPECT_EQ(Call("oleIsLocked"), 1) << "the viewer answers";
    StopReceiver();
}

// A study of a source that holds it offline (the streaming source's identifier, in an
// installation of the build's with that one more source): opening it asks whether to wait, the
// status window and the waiting box show while the source holds it back, and once the source
// has it online the box ends by itself, the image is drawn and the status window shows it done.
// An installation of the build's with the offline test source besides; the file whose presence
// brings its study online. Empty when there is no such source.
fs::path InstallOfflineSource(const fs::path& root) {
    const std::string offlineSource = Env("KORVIA_TEST_OFFLINE_SOURCE");
    if (offlineSource.empty()) return {};
    const fs::path build = fs::path(Env("KORVIA_PROGRAM")).parent_path().parent_path();
    const fs::path install = root / "install";
    fs::create_directories(install / "lib" / "DSX");
    fs::create_directory_symlink(build / "share", install / "share");
    for (const auto& entry : fs::directory_iterator(build / "lib"))
        if (entry.path().filename() != "DSX") fs::create_symlink(entry.path(), install / "lib" / entry.path().filename());
    fs::create_symlink(build / "lib" / "DSX" / "kvDSXNet.so", install / "lib" / "DSX" / "kvDSXNet.so");
    fs::create_symlink(offlineSource, install / "lib" / "DSX" / "kvDSXOfflineTest.so");
    SetText("Install Dir", install.string());
    const fs::path online = root / "online";
    ::setenv("KORVIA_TEST_OFFLINE_READY", online.c_str(), 1);
    return online;
}

// The status window's done mark: a green disc.
int DoneMark(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == qRgb(0, 150, 0)) ++n;
    return n;
}

TEST_F(AutomationProgram, AnOfflineStudyIsAskedForAwaitedAndOpenedOnceItsSourceHasItOnline) {
    const fs::path online = InstallOfflineSource(index->root.path());
    if (online.empty()) GTEST_SKIP() << "no offline test source";
    Start();
    if (HasFatalFailure()) return;

    // The open call waits for the user: it runs beside the test.
    std::atomic<int> opened{-1};
    std::thread open([&] {
        opened = Call("oleOpenStudy3 OFF88 '' '' 1 0 0 0 0 0 0 0 '{2DC1E741-C299-4681-8ED0-C5185F30D11A}'");
    });
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{open};
    const QRect whole(0, 0, 1280, 1024);
    auto doneMark = DoneMark;
    std::optional<QRect> question;
    ASSERT_TRUE(Eventually([&] { return (question = Word("wait until the study is online", whole)).has_value(); }, 60s))
        << "the user is not asked whether to wait";
    ASSERT_TRUE(XInput::FocusAt(question->center()) && XInput::Key("Return")) << "Yes is the default answer";

    // The status window names the patient; the waiting box stays while the source holds the study.
    EXPECT_TRUE(Eventually([&] { return Word("Please wait for the offline", whole).has_value(); }, 30s))
        << "no waiting box";
    EXPECT_TRUE(Word("Archived", whole)) << "no status window with the study's description";
    EXPECT_EQ(doneMark(last), 0) << "not done yet";
    EXPECT_EQ(opened.load(), -1) << "the open waits for the study";

    // Online now: the poller finds it within its three seconds, the box ends, the study opens.
    std::ofstream(online) << "1";
    ASSERT_TRUE(Eventually([&] { return opened.load() != -1; }, 30s)) << "the waiting box does not end";
    EXPECT_EQ(opened.load(), 0) << "the study opened";
    // The image's grey ramp in the series area, and the status window's green done mark.
    EXPECT_TRUE(Eventually([&] { return korvia::test::Colours(Grab(), QRect(300, 300, 600, 400)) > 8; }, 30s))
        << "no image drawn";
    EXPECT_TRUE(Eventually([&] { return doneMark(Grab()) > 100; }, 10s)) << "the status window shows no done mark";
}

// A later study of the patient opened from the archive, whose search for the patient's other
// studies finds the archived one offline: the view's menu offers it as offline with its
// retrieval, the status window shows the retrieval until the archive has it online, and then
// the menu lists it with its series, one of which the view shows when chosen.
TEST_F(AutomationProgram, AnOfflineRelatedStudyIsOfferedByTheViewMenuAndRetrievedFromIt) {
    const fs::path online = InstallOfflineSource(index->root.path());
    if (online.empty()) GTEST_SKIP() << "no offline test source";
    ::setenv("KORVIA_TEST_OFFLINE_PRIOR", "1", 1);
    Start();
    ::unsetenv("KORVIA_TEST_OFFLINE_PRIOR");
    if (HasFatalFailure()) return;
    ASSERT_EQ(Call("oleOpenStudy3 '' '' 1.2.826.0.1.3680043.9.89 1 0 1 1 1 1 0 0 '{2DC1E741-C299-4681-8ED0-C5185F30D11A}'"),
              0);
    EXPECT_EQ(Call("oleShowSearchWindow 0"), 0);
    const QRect area(300, 300, 600, 400), whole(0, 0, 1280, 1024);
    // The later study's grey rises down the rows: along a row it keeps one value.
    auto ramp = [&](const QImage& shot, bool across) {
        const QPoint mid = area.center();
        const QRgb a = shot.pixel(mid.x() - 100, mid.y()), b = shot.pixel(mid.x() + 100, mid.y());
        const QRgb c = shot.pixel(mid.x(), mid.y() - 100), d = shot.pixel(mid.x(), mid.y() + 100);
        return across ? qGray(b) > qGray(a) + 40 && std::abs(qGray(c) - qGray(d)) < 8
                      : qGray(d) > qGray(c) + 40 && std::abs(qGray(a) - qGray(b)) < 8;
    };
    ASSERT_TRUE(Eventually([&] { return ramp(Grab(), false); }, 30s)) << "the later study is not drawn";
    const QPoint at = area.center();
    ASSERT_TRUE(XInput::Click(at));

    // The view menu, once the search has ended: the archived study offline, its retrieval offered.
    std::optional<QRect> archived, offline;
    QRect box;
    auto viewMenu = [&] {
        return Eventually(
            [&] {
                const QImage before = Settled();
                if (!XInput::Click(at, XInput::Right)) return false;
                const QImage menu = Settled();
                box = korvia::test::ChangedBox(before, menu).adjusted(-4, -4, 4, 4);
                archived = korvia::test::FindWord(menu, box, "Archived", index->root.path());
                offline = korvia::test::FindWord(menu, box, "Offline", index->root.path());
                if (archived) return true;
                XInput::Key("Escape");
                return false;
            },
            40s);
    };
    ASSERT_TRUE(viewMenu()) << "the view menu does not offer the archived study";
    EXPECT_TRUE(offline && std::abs(offline->center().y() - archived->center().y()) < 8) << "not shown offline";
    // What opens beside the menu when the pointer rests on the study's entry.
    auto submenu = [&] {
        const QRect right(box.right() + 1, 0, 1280 - box.right() - 1, 1024);
        const QImage before = Settled().copy(right);
        QRect opened;
        if (!XInput::MoveTo(archived->center())) return opened;
        Eventually([&] { return (opened = korvia::test::ChangedBox(before, Settled().copy(right))).height() > 10; }, 10s);
        return opened.translated(right.topLeft());
    };
    const QRect retrievals = submenu();
    const std::optional<QRect> retrieve = korvia::test::FindWord(last, retrievals, "Retrieve", index->root.path());
    ASSERT_TRUE(retrieve) << "no retrieval item";
    ASSERT_TRUE(XInput::MoveTo(QPoint(retrievals.left() + 10, archived->center().y())) && XInput::Click(retrieve->center()));

    // The status window while the archive holds the study back; then its done mark.
    EXPECT_TRUE(Eventually([&] { return Word("Archived", whole).has_value(); }, 20s)) << "no status window";
    EXPECT_EQ(DoneMark(last), 0) << "not done yet";
    std::ofstream(online) << "1";
    ASSERT_TRUE(Eventually([&] { return DoneMark(Grab()) > 100; }, 30s)) << "the retrieval does not end";

    // The menu now lists the study with its series; its one series chosen, the view shows it.
    ASSERT_TRUE(viewMenu()) << "the retrieved study is not in the view menu";
    EXPECT_FALSE(offline && std::abs(offline->center().y() - archived->center().y()) < 8) << "still offline";
    const QRect series = submenu();
    ASSERT_GT(series.height(), 10) << "no series submenu";
    ASSERT_TRUE(XInput::MoveTo(QPoint(series.left() + 10, archived->center().y())) &&
                XInput::Click(QPoint(series.left() + 40, archived->center().y())));
    EXPECT_TRUE(Eventually([&] { return ramp(Grab(), true); }, 20s)) << "the archived study is not shown";
}

}  // namespace
