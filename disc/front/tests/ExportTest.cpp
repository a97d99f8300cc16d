// A whole export as a user makes it: the export manager loads the real packager and burner
// plug-ins and shows DiscFront's own Qt setup dialog (offscreen), whose widgets a script sets and
// continues; the package is written as an ISO image on a "stdio:" recorder and read back with
// xorriso, dcmdump and pydicom. The folder structure's other files go on the disc and are removed
// afterwards, though no folder of it is kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <optional>
#include <poll.h>
#include <thread>

#include "FrontDialogs.h"
#include "FrontRecords.h"
#include "Structures.h"
#include "korvia/disc/DiscFront.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/disc/test/IsoImage.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"
#include "Packager.h"
#include "korvia/test/QtApp.h"
#include "korvia/test/KeptPictures.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;

QApplication& App() { return korvia::test::QtApp(); }

struct FrontMessages : IFrontMessages {
    std::vector<std::string> told;
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    bool Ask(const std::string& text, bool) override {
        told.push_back(text);
        return true;  // a refused choice ends in a cancel, never in a loop
    }
};

struct PipelineMessages : IDiscMessages {
    std::vector<std::string> shown;
    void ShowError(const std::string& text) override { shown.push_back(text); }
    bool AskRetry(const std::string& text) override {
        shown.push_back(text);
        return false;
    }
};

// What the user does in the setup dialog.
struct Choices {
    std::string title = "KORVIA_DISC";
    // Keeping each image's compression, without the viewer: "DICOMDIR (Legacy)".
    bool ihe = false;
    bool viewer = false;
    bool removeOtherFiles = true;
    bool autorun = false;
};

template <class Button>
Button* ButtonOf(QWidget* dialog, unsigned textId) {
    for (Button* b : dialog->findChildren<Button*>())
        if (b->text() == QString::fromStdString(FrontText(textId))) return b;
    return nullptr;
}

void SetChecked(QAbstractButton* b, bool on) {
    if (b && b->isChecked() != on) b->click();
}

// Sets the choices in the first setup dialog that comes up and continues it.
void PlayUser(const Choices& choices, std::atomic<bool>& done, int& dialogs) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&choices, &done, &dialogs, timer] {
        if (done) {
            timer->deleteLater();
            return;
        }
        auto shown = [](unsigned title) -> QDialog* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == QString::fromStdString(FrontText(title)))
                    return d;
            return nullptr;
        };
        // The disk space check of a small test volume: go on.
        if (QDialog* space = shown(19007)) {
            static int tries = 0;
            QPushButton* go = ButtonOf<QPushButton>(space, 19013);
            if (go && ++tries < 3) go->click();
            else space->reject();
            return;
        }
        QDialog* dialog = shown(19024);
        if (!dialog) return;
        ++dialogs;
        for (QGroupBox* box : dialog->findChildren<QGroupBox*>())
            if (box->title() == QString::fromStdString(FrontText(19027)))
                if (auto* title = box->findChild<QLineEdit*>()) title->setText(QString::fromStdString(choices.title));
        SetChecked(ButtonOf<QRadioButton>(dialog, choices.ihe ? 19030 : 19031), true);
        SetChecked(ButtonOf<QCheckBox>(dialog, 19032), choices.viewer);
        SetChecked(ButtonOf<QRadioButton>(dialog, 19036), true);
        SetChecked(ButtonOf<QCheckBox>(dialog, 19038), choices.removeOtherFiles);
        SetChecked(ButtonOf<QCheckBox>(dialog, 19039), false);
        if (choices.viewer) SetChecked(ButtonOf<QCheckBox>(dialog, 19041), choices.autorun);
        if (QPushButton* go = ButtonOf<QPushButton>(dialog, 19013)) go->click();
        // A dialog still open after Continue refused the choices: leave it.
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start(50);
}

class DiscExportThroughTheDialogs : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    fs::path tools = root.path() / "tools", install = root.path() / "install", exportDir = root.path() / "export";
    fs::path iso = root.path() / "disc.iso";
    fs::path structure;
    CCDExportFile file;

    void SetUp() override {
        for (const char* tool : {"dump2dcm", "xorriso", "dcmdump"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        App();
        for (const fs::path& d : {tools / "CDPackagerLibs", tools / "CDBurnerLibs", install, exportDir}) fs::create_directories(d);
        for (const char* p : {"CDPackagerLibs/DiscIndexer.so", "CDPackagerLibs/DiscIndexerViewer.so", "CDBurnerLibs/DiscWriter.so"})
            fs::copy_file(fs::path(DISC_PLUGIN_DIR) / p, tools / p);
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetString("Disc Recorder Devices", "stdio:" + iso.string());
        key->SetString("Folder Structures Dir", (root.path() / "structures").string());
        key->SetString("CD Dir", exportDir.string());

        // The user's standard structure holds a report to go on the disc beside the images.
        structure = fs::path(UserStructuresFolder(ReadFolderStructuresDir(), ReadLoggedInUser())) / "Standard";
        fs::create_directories(structure / "Reports");
        std::ofstream(structure / "Reports" / "report.txt") << "findings";

        file.strExportFolder = exportDir.string();
        PATIENTNODE patient;
        patient.strPatientId = "PID1";
        patient.strPatientName = "DOE^JOHN";
        STUDYNODE study;
        study.strStudyInstanceUID = "1.2.3.1";
        study.strStudyDate = "20240111";
        study.strStudyTime = "101010";
        study.strStudyID = "S1";
        SERIESNODE series;
        series.strSeriesInstanceUID = "1.2.3.1.1";
        series.strModality = "MR";
        series.strSeriesNumber = "1";
        for (int i = 1; i <= 2; ++i) {
            IMAGENODE image;
            image.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.4";
            image.strSOPInstanceUID = "1.2.3.1.1." + std::to_string(i);
            image.strInstanceNumber = std::to_string(i);
            image.strStoragePath = MakeImage(image.strSOPInstanceUID, i);
            series.vImages.push_back(image);
        }
        study.vSeries.push_back(series);
        patient.vStudies.push_back(study);
        file.vPatients.push_back(patient);
    }

    // A 4 x 4 MR image of 16-bit samples 0x<first>00 to 0x<first>15 (dump2dcm reads OW values as hex).
    std::string MakeImage(const std::string& uid, int first) {
        fs::path dump = root.path() / (uid + ".dump"), image = root.path() / (uid + ".dcm");
        std::string pixels;
        for (int v = 0; v < 16; ++v) pixels += (v ? "\\" : "") + std::to_string(first * 100 + v);
        std::ofstream(dump) << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =MRImageStorage\n"
                               "(0008,0018) UI [" << uid << "]\n(0008,0060) CS [MR]\n(0010,0010) PN [DOE^JOHN]\n"
                               "(0010,0020) LO [PID1]\n(0020,000d) UI [1.2.3.1]\n(0020,000e) UI [1.2.3.1.1]\n"
                               "(0020,0011) IS [1]\n(0020,0013) IS [" << first << "]\n"
                               "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
                               "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                               "(7fe0,0010) OW " << pixels << "\n";
        EXPECT_EQ(korvia::test::RunTool("dump2dcm +te '" + dump.string() + "' '" + image.string() + "'"), 0);
        return image.string();
    }

    // The export as the product runs it: the manager off the GUI thread, the dialogs on it.
    int RunExport(const Choices& choices, FrontMessages& front, PipelineMessages& shown, int& dialogs) {
        CCDWinUserInterface ui(nullptr, &front);
        CKorviaDiscPipeline manager(ui, shown);
        CDUIARGUMENTS args;
        args.strToolsFolder = tools.string();
        args.strInstallFolder = install.string();
        args.fCapacity = 650;
        if (manager.Initialize(true, &args) != 0) return -2;
        std::atomic<bool> done{false};
        std::atomic<int> result{-1};
        PlayUser(choices, done, dialogs);
        std::thread worker([&] {
            result = manager.Run(&file, nullptr, false);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        QCoreApplication::processEvents();
        manager.Destroy();
        return result;
    }

    fs::path Extract() {
        fs::path out = root.path() / "disc";
        EXPECT_TRUE(korvia::disc::test::ExtractIso(iso, out));
        return out;
    }

    // The disc's DICOMDIR, read by dcmdump and by pydicom, leads to both images as written.
    void ExpectTheImagesOn(const fs::path& disc) {
        std::string dump = korvia::disc::test::DumpDicomdir(disc);
        for (const char* text : {"(0004,1430) CS [PATIENT]", "(0004,1430) CS [STUDY]", "(0004,1430) CS [SERIES]",
                                 "(0004,1430) CS [IMAGE]", "(0010,0020) LO [PID1]", "(0004,1511) UI [1.2.3.1.1.2]",
                                 "(0004,1500) CS [DICOM\\PA000000\\ST000000\\SE000000\\IM000001]"})
            EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
        if (!korvia::disc::test::HavePydicom()) return;
        // The samples as written (in hex): 0x100 to 0x115 in the first, 0x200 to 0x215 in the second.
        const std::string image = " True True DICOM/PA000000/ST000000/SE000000/IM00000";
        EXPECT_EQ(korvia::disc::test::ReadFileSet(disc, root.path()),
                  "PID1" + image + "0 1.2.840.10008.1.2.1 1.2.840.10008.1.2.1 4x4 256 277\n"
                  "PID1" + image + "1 1.2.840.10008.1.2.1 1.2.840.10008.1.2.1 4x4 512 533\n");
    }
};

TEST_F(DiscExportThroughTheDialogs, BurnsTheChosenPackageAndTheOtherFilesToAnIsoImage) {
    FrontMessages front;
    PipelineMessages shown;
    int dialogs = 0;
    Choices choices;
    int result = RunExport(choices, front, shown, dialogs);
    for (const auto& m : front.told) ADD_FAILURE() << m;
    ASSERT_EQ(result, kRunDone) << (shown.shown.empty() ? "" : shown.shown.back());
    EXPECT_EQ(dialogs, 1);
    for (const auto& m : shown.shown) ADD_FAILURE() << m;

    auto paths = korvia::disc::test::IsoPaths(iso);
    for (const char* path : {"/DICOMDIR", "/DICOM/PA000000/ST000000/SE000000/IM000000",
                             "/DICOM/PA000000/ST000000/SE000000/IM000001", "/Other Files/Reports/report.txt"})
        EXPECT_TRUE(paths.count(path)) << path << "\n" << korvia::disc::test::Listing(paths);

    ExpectTheImagesOn(Extract());

    // The other files went on the disc and then out of the structure, which stays for the next disc.
    EXPECT_FALSE(fs::exists(structure / "Reports"));
    EXPECT_TRUE(fs::is_directory(structure));
}

// Standard output of a program started by a test, up to the first line that holds `text` (all of
// it when none came within `seconds`).
std::string OutputUpTo(korvia::test::Peer& program, const std::string& text, int seconds) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::size_t at = out.find(text); at != std::string::npos && out.find('\n', at) != std::string::npos) break;
        pollfd p{program.output(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(program.output(), buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

#ifdef KORVIA_TEST_GRAB
// The top-left corner and length of the first run of at least 8 pixels of `grey` along a row.
std::optional<std::pair<QPoint, int>> GreyRun(const QImage& shot, int grey, int fromX = 0) {
    const QRgb colour = qRgb(grey, grey, grey);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = fromX; x < shot.width(); ++x) {
            int n = 0;
            while (x + n < shot.width() && shot.pixel(x + n, y) == colour) ++n;
            if (n >= 8) return std::pair{QPoint(x, y), n};
            x += n;
        }
    return std::nullopt;
}
#endif

// With the light viewer chosen, the disc carries every file the light viewer needs, and the
// disc's own korvia-lite, started from the extracted image, opens the disc's DICOMDIR and shows
// both images' samples in its tiles.
TEST_F(DiscExportThroughTheDialogs, TheLightViewerGoesOnTheDiscAndOpensItsImages) {
    // The light viewer where the viewer's own export takes it from.
    install = DiscProgramFolder();
    ASSERT_TRUE(fs::is_directory(install / kLightViewerFolder)) << install;
    FrontMessages front;
    PipelineMessages shown;
    int dialogs = 0;
    Choices choices;
    choices.ihe = true;
    choices.viewer = true;
    choices.autorun = true;
    int result = RunExport(choices, front, shown, dialogs);
    for (const auto& m : front.told) ADD_FAILURE() << m;
    ASSERT_EQ(result, kRunDone) << (shown.shown.empty() ? "" : shown.shown.back());
    for (const auto& m : shown.shown) ADD_FAILURE() << m;

    // Every listed file is on the disc, and nothing else of the light viewer's folder but the
    // autorun file, which goes to the root.
    auto paths = korvia::disc::test::IsoPaths(iso);
    EXPECT_TRUE(paths.count("/DICOMDIR") && paths.count("/Autorun.inf")) << korvia::disc::test::Listing(paths);
    fs::path disc = Extract();
    ExpectTheImagesOn(disc);
    std::set<std::string> listed, found;
    for (const auto& entry : LightViewerFiles()) listed.insert("/KorviaLite/" + entry);
    for (const auto& p : paths)
        if (p.rfind("/KorviaLite/", 0) == 0 && fs::is_regular_file(disc / p.substr(1))) found.insert(p);
    EXPECT_EQ(found, listed) << korvia::disc::test::Listing(paths);

    // The suite's libraries the program loads all come from the disc's lib/; the rest from the system.
    fs::path lite = disc / "KorviaLite";
    const std::string build = fs::path(std::getenv("KORVIA_INSTALL_DIR")).string();
    std::string ldd;
    ASSERT_EQ(korvia::test::RunTool("LD_LIBRARY_PATH='" + (lite / "lib").string() + "' ldd '" + (lite / "bin/korvia-lite").string() + "'", &ldd), 0) << ldd;
    EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;
    EXPECT_EQ(ldd.find(build + "/"), std::string::npos) << "a library from the build tree:\n" << ldd;
    EXPECT_NE(ldd.find((lite / "lib/libDicoraCore.so").string()), std::string::npos) << ldd;

    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    korvia::test::Xvfb xvfb("1280x1024x24");
    ASSERT_TRUE(xvfb.Running());
    // Nothing of the build or of the test leads it: the disc stands alone.
    const fs::path liteTemp = root.path() / "lite-temp";
    fs::create_directory(liteTemp);
    korvia::test::Peer viewer({"env", "-u", "QT_QPA_PLATFORM", "-u", "KORVIA_INSTALL_DIR", "-u", "KORVIA_ROOT", "-u", "LD_LIBRARY_PATH",
                               "TMPDIR=" + liteTemp.string(), (lite / "korvia-lite").string()},
                              korvia::test::Peer::Output::Capture);
    ASSERT_TRUE(viewer.started());
    std::string out = OutputUpTo(viewer, "2 of 2 images shown", 30);
    EXPECT_NE(out.find("korvia-lite: " + (disc / "DICOMDIR").string() + ": 1 patients, 1 studies, 1 series, 2 images\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find(" MR of DOE JOHN: 2 of 2 images shown\n"), std::string::npos) << out;

    // Each image's 16 samples (written in hex, so 0x100 to 0x109 and 0x110 to 0x115 in the first)
    // run from black to white over their range: each tile, found by its block of sample 8, shows
    // every sample's block in its place.
#ifndef KORVIA_TEST_GRAB
    GTEST_SKIP() << "the screen grab is built with the viewer";
#else
    auto grey = [](int k) {
        auto sample = [](int i) { return std::stoi(std::to_string(100 + i), nullptr, 16); };
        const int level = static_cast<int>(std::lround((sample(k) - sample(0)) * 255.0 / (sample(15) - sample(0))));
        return qRgb(level, level, level);
    };
    QImage shot;
    int tiles = 0;
    std::string wrong;
    korvia::test::Eventually(
        [&] {
            shot = korvia::test::GrabWith("env -u QT_QPA_PLATFORM '" KORVIA_TEST_GRAB "'", root.path() / "screen.png");
            tiles = 0;
            wrong.clear();
            for (int from = 0; auto run = GreyRun(shot, qRed(grey(8)), from);) {
                const auto [at, s] = *run;
                const QPoint origin(at.x(), at.y() - 2 * s);
                bool whole = origin.y() >= 0 && origin.x() + 4 * s <= shot.width() && origin.y() + 4 * s <= shot.height();
                for (int k = 0; whole && k < 16; ++k) {
                    const QPoint centre = origin + QPoint(k % 4 * s + s / 2, k / 4 * s + s / 2);
                    if (shot.pixel(centre) != grey(k)) {
                        whole = false;
                        wrong += "sample " + std::to_string(k) + " at " + std::to_string(centre.x()) + "," +
                                 std::to_string(centre.y()) + " is " + std::to_string(qRed(shot.pixel(centre))) + "\n";
                    }
                }
                if (whole) ++tiles;
                from = at.x() + 4 * s;
            }
            return tiles == 2;
        },
        20);
    if (tiles != 2) korvia::test::KeepPicture(shot, "korvia-lite-disc.png");
    EXPECT_EQ(tiles, 2) << "the picture is kept as korvia-lite-disc.png in the temporary folder\n" << wrong;
#endif
    // Ended as its launcher or a closed terminal ends it, it closes as from its window: neither its
    // temporary data root nor that root's named objects are left.
    fs::path liteRoot;
    for (const auto& entry : fs::directory_iterator(liteTemp))
        if (entry.path().filename().string().rfind("korvia-lite.", 0) == 0) liteRoot = entry.path();
    ASSERT_FALSE(liteRoot.empty());
    std::string liteNamespace;
    {
        const std::string testRoot = std::getenv("KORVIA_ROOT");
        ::setenv("KORVIA_ROOT", liteRoot.c_str(), 1);
        liteNamespace = "korvia." + korvia::platform::RootNamespace() + ".";
        ::setenv("KORVIA_ROOT", testRoot.c_str(), 1);
    }
    EXPECT_EQ(viewer.stop(), 0);
    EXPECT_FALSE(fs::exists(liteRoot));
    std::string left;
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(liteNamespace, 0) == 0) left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
}

}  // namespace
