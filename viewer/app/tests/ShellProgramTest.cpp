// The real program under X, reached through its own keys: the frame's fixed keys and the status
// bar's lock indicators, the cipher's password dialog (File, Set Password) and a name enciphered
// with that password read plainly afterwards, and an exit that the site's HIS/RIS library refuses.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <cctype>
#include <iostream>
#include <sstream>
#include <thread>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/app/EncryptInfo.h"
#include "korvia/test/KeptPictures.h"

namespace fs = std::filesystem;
using korvia::test::Env;
using korvia::test::XInput;
using namespace std::chrono_literals;

namespace {

// "xdotool search --onlyvisible --name '<pattern>' <then>": its exit status, its output in `out`.
// The search walks every window and ends in an X error when one goes during the walk, as a dialog
// that just closed does: such a search is made again.
int SearchWindows(const std::string& pattern, const std::string& then, std::string& out) {
    int status = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        status = korvia::test::RunTool("xdotool search --onlyvisible --name '" + pattern + "' " + then, &out);
        if (out.find("X Error") == std::string::npos) break;
    }
    return status;
}

// The visible windows whose title matches `pattern` (exactly `title` by default), by xdotool.
int Windows(const std::string& title, bool exactly = true) {
    std::string out;
    SearchWindows(exactly ? "^" + title + "$" : title, "", out);
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    return count;
}

// Keys to the window of that title (there is no window manager to give them).
bool FocusWindow(const std::string& title) {
    std::string out;
    return SearchWindows("^" + title + "$", "windowfocus --sync", out) == 0;
}

// The title of the window that has the keyboard.
std::string FocusedTitle() {
    std::string title = korvia::test::ToolOutput("xdotool getwindowfocus getwindowname");
    while (!title.empty() && std::isspace(static_cast<unsigned char>(title.back()))) title.pop_back();
    return title;
}

// One image of a patient whose name is `name` (in a series so described), stored and indexed.
void StoreImage(korvia::studyindex::test::IndexRoot& index, const std::string& name, const std::string& series = "") {
    using namespace korvia::studyindex::test;
    Attributes a = Image("1", 41, 1, 1);
    a[0x00100010] = name;
    if (!series.empty()) a[0x0008103E] = series;
    a[0x00080060] = "OT";
    a[0x00280010] = "64";
    a[0x00280011] = "64";
    a[0x00280100] = "8";
    a[0x00280101] = "8";
    a[0x00280102] = "7";
    a[0x00281050] = "128";
    a[0x00281051] = "256";
    const fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
    fs::create_directories(folder);
    const fs::path file = folder / (a[0x00080018] + ".dcm");
    Toolkit toolkit;
    std::vector<unsigned char> pixels(64 * 64, 60);
    MakeFile(file, a, pixels);
    korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
    ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
}

// The viewer started for automation on the index, logged in without a dialog, its main window
// shown.
class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::CanReadText())
            GTEST_SKIP() << "needs Xvfb, xdotool and tesseract";
        if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index = std::make_unique<korvia::studyindex::test::IndexRoot>();
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
        x = std::make_unique<korvia::test::Xvfb>("1280x1024x24");
        ASSERT_TRUE(x->Running());
    }
    void TearDown() override {
        if (HasFailure() && !last.isNull()) {
            korvia::test::KeepPicture(last, "korvia-shell-screen.png");
            std::cout << "the last picture: " << (fs::temp_directory_path() / "korvia-shell-screen.png").string() << "\n";
        }
        viewer.reset();
    }
    void Start() {
        viewer = std::make_unique<korvia::test::AutomatedProgram>();
        ASSERT_TRUE(viewer->started());
        ASSERT_TRUE(viewer->Show()) << "no automation interface";
        ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 20s)) << "no main window";
        frame = korvia::test::Drawn(last);
        // the keys go to the main window
        XInput::FocusAt(frame.center());
    }
    int Client(const std::string& call) { return korvia::test::AutomatedProgram::Client(call); }
    QImage Grab() { return korvia::test::GrabWith(Env("KORVIA_GRAB"), index->root.path() / "screen.png"); }
    template <class F>
    bool Until(F ready, std::chrono::milliseconds limit) {
        return korvia::test::Eventually([&] { return ready(last = Grab()); }, limit, 150ms);
    }
    std::string Text(const QRect& area, bool lightOnDark = false) {
        std::string text;
        for (const auto& w : korvia::test::ReadWords(last, area, index->root.path(), lightOnDark)) text += w.text + " ";
        return text;
    }
    QRect StatusBand() const { return QRect(frame.left(), frame.bottom() - 28, frame.width(), 29); }

    std::unique_ptr<korvia::studyindex::test::IndexRoot> index;
    std::unique_ptr<korvia::test::Xvfb> x;
    std::unique_ptr<korvia::test::AutomatedProgram> viewer;
    QImage last;
    QRect frame;
};

}  // namespace

TEST_F(ShellProgram, TheFramesKeysReachTheirCommandsAndTheStatusBarShowsTheLockKeys) {
    StoreImage(*this->index, "Doe^Jane");
    if (HasFatalFailure()) return;
    Start();
    if (HasFatalFailure()) return;
    // The status bar is shown (View, Status Bar when the profile hides it).
    if (Text(StatusBand()).find("Help") == std::string::npos) {
        XInput::Key("alt+v");
        XInput::Key("s");
    }
    ASSERT_TRUE(Until([&](const QImage&) { return Text(StatusBand()).find("Help") != std::string::npos; }, 10s))
        << "no status bar: " << Text(StatusBand());

    // Each key, and what the user sees of it.
    struct Row {
        const char* key;
        std::function<bool()> seen;
        const char* what;
    };
    auto status = [&](const char* word, bool shown) {
        return [this, word, shown] { return (Text(StatusBand()).find(word) != std::string::npos) == shown; };
    };
    const std::vector<Row> rows = {
        {"Caps_Lock", status("CAP", true), "CAP on the status bar"},
        {"Num_Lock", status("NUM", true), "NUM on the status bar"},
        {"Caps_Lock", status("CAP", false), "CAP gone again"},
    };
    for (const Row& row : rows) {
        XInput::FocusAt(QPoint(frame.center().x(), frame.bottom() - 60));
        // without --clearmodifiers, which would undo the lock keys around each press
        korvia::test::RunTool(std::string("xdotool key ") + row.key);
        EXPECT_TRUE(Until([&](const QImage&) { return row.seen(); }, 10s)) << row.key << ": " << row.what;
    }
    korvia::test::RunTool("xdotool key Num_Lock");
}

TEST_F(ShellProgram, APasswordSetInTheDialogReadsTheNamesEncipheredWithIt) {
    // The patient's name as an earlier workstation stored it: keyed by "Secret-7", hex-coded.
    std::string name = "Doe^Jane";
    {
        korvia::viewer::app::CEncryptInfo cipher;
        ASSERT_TRUE(cipher.SetPassword("Secret-7"));
        ASSERT_TRUE(cipher.Encrypt(name, true, false));
    }
    StoreImage(*this->index, "!!!!" + name);
    if (HasFatalFailure()) return;
    Start();
    if (HasFatalFailure()) return;

    // File, Set Password (its letter is W: P is DICOM Print's).
    XInput::Key("alt+f");
    XInput::Key("w");
    ASSERT_TRUE(korvia::test::Eventually([] { return Windows("Set Password") == 1; }, 10s)) << "no password dialog";
    // Two texts that differ: told so, and asked again.
    const int boxes = Windows("Korvia");
    XInput::Type("Secret-7");
    XInput::Key("Tab");
    XInput::Type("Secret-8");
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Korvia") == boxes + 1; }, 10s)) << "no word of the mismatch";
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Korvia") == boxes; }, 10s));
    EXPECT_EQ(Windows("Set Password"), 1) << "the dialog stays for another try";
    // no window manager gives the keyboard back to the dialog once the box is gone
    ASSERT_TRUE(FocusWindow("Set Password"));
    XInput::Type("Secret-7");
    XInput::Key("Tab");
    XInput::Type("Secret-7");
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([] { return Windows("Set Password") == 0; }, 10s)) << "the dialog stays open";

    // The study opened now shows the name in plain text.
    ASSERT_EQ(Client("oleOpenStudy P1 '' 0 0 1 1 1 1 0 0"), 0);
    EXPECT_TRUE(Until([&](const QImage&) {
        const std::string text = Text(frame, true) + Text(frame);
        return text.find("Jane") != std::string::npos || text.find("JANE") != std::string::npos;
    }, 20s)) << "the name is not shown in plain text";
}

TEST_F(ShellProgram, AnExitTheHisRisLibraryRefusesIsOfferedAsAForcedClose) {
    {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "SOFTWARE\\Korvia Medical\\Korvia\\KorviaStudyInterface");
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->SetString("Path", Env("KORVIA_TEST_HISRIS")));
    }
    korvia::test::ScopedEnv refuse("KORVIA_TEST_HISRIS_REFUSE", "1");
    Start();
    if (HasFatalFailure()) return;
    const int before = Windows("Korvia");
    auto exit = [&] {
        XInput::FocusAt(QPoint(frame.center().x(), frame.bottom() - 60));
        XInput::Key("alt+f");
        XInput::Key("x");
        return korvia::test::Eventually([&] { return Windows("Korvia") == before + 1; }, 10s);
    };
    ASSERT_TRUE(exit()) << "no question";
    ASSERT_TRUE(Until([&](const QImage&) { return Text(frame).find("anyway") != std::string::npos; }, 10s))
        << "the question is not the forced close's: " << Text(frame);
    XInput::Key("alt+n");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Korvia") == before; }, 10s));
    EXPECT_EQ(viewer->Process().waitMs(500), -1) << "No keeps the viewer open";
    ASSERT_TRUE(exit()) << "no question the second time";
    XInput::Key("alt+y");
    EXPECT_GE(viewer->Process().waitMs(30000), 0) << "Yes closes it";
}

namespace {
// The pixels of `area` that differ between two pictures.
int Differing(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom() && y < a.height() && y < b.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < a.width() && x < b.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
}  // namespace

TEST_F(ShellProgram, TheToolbarSheetMovesAButtonOnTheBarAtOnceAndCancelPutsItBack) {
    Start();
    if (HasFatalFailure()) return;
    const std::string sheet = "Toolbar Customization";
    // The same bar to the pixel, the » list button at the second row's end included, also once
    // the bar is rebuilt from the sheet's trees.
    constexpr int kSameBar = 0;
    // The bar's band, under the menu bar; the sheet is moved below it once open (there is no
    // window manager to place it).
    const QRect band(frame.left(), frame.top() + 24, frame.width(), 460);
    auto open = [&] {
        XInput::FocusAt(frame.center());
        XInput::Key("alt+a");
        XInput::Key("c");
        if (!korvia::test::Eventually([&] { return Windows(sheet) == 1; }, 10s)) return false;
        std::string out;
        SearchWindows("^" + sheet + "$", "windowmove --sync 0 " + std::to_string(band.bottom() + 40), out);
        return FocusWindow(sheet);
    };
    // the bar as it stands, settled
    QImage before;
    ASSERT_TRUE(Until([&](const QImage& s) {
        const bool same = !before.isNull() && Differing(s, before, band) == 0;
        before = s;
        return same;
    }, 15s)) << "the frame does not settle";

    // The first button of the bar one place down: the bar shows it while the sheet is open.
    ASSERT_TRUE(open()) << "Appearance, Customize Toolbars opens no sheet";
    QImage shown;
    EXPECT_TRUE(Until([&](const QImage& s) {
        shown = s;
        return Differing(s, before, band) <= kSameBar;
    }, 10s)) << "opening the sheet changed the bar";
    if (Differing(shown, before, band) > kSameBar) {
        korvia::test::KeepPicture(before, "korvia-sheet-before.png");
        korvia::test::KeepPicture(shown, "korvia-sheet-open.png");
    }
    XInput::Key("Home");
    XInput::Key("alt+d");
    ASSERT_TRUE(Until([&](const QImage& s) { return Differing(s, shown, band) > 100; }, 10s))
        << "the bar did not follow the sheet";
    // Cancel: the bar as it was
    XInput::Key("Escape");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows(sheet) == 0; }, 10s)) << "Escape left the sheet open";
    EXPECT_TRUE(Until([&](const QImage& s) { return Differing(s, before, band) <= kSameBar; }, 10s))
        << "Cancel did not put the bar back (" << Differing(last, before, band) << " pixels differ)";

    // The same move with OK stays.
    ASSERT_TRUE(open()) << "the sheet does not open a second time";
    XInput::Key("Home");
    XInput::Key("alt+d");
    ASSERT_TRUE(Until([&](const QImage& s) { return Differing(s, before, band) > 100; }, 10s));
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows(sheet) == 0; }, 10s)) << "OK left the sheet open";
    QImage kept;
    EXPECT_TRUE(Until([&](const QImage& s) {
        const bool same = !kept.isNull() && Differing(s, kept, band) == 0;
        kept = s;
        return same && Differing(s, before, band) > 100;
    }, 10s)) << "OK did not keep the moved button";
}

namespace {
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

TEST_F(ShellProgram, ImportDicomFoldersHandsTheFoldersPickedInTheTreeToTheImporter) {
    // the user's home with two folders of images, and an importer that writes what it is given
    const fs::path home = index->root.path() / "home";
    fs::create_directories(home / "more");
    fs::create_directories(home / "scans");
    const fs::path install = index->root.path() / "install", said = index->root.path() / "importer.txt";
    fs::create_directories(install / "bin");
    {
        std::ofstream script(install / "bin/FileIntake");
        script << "#!/bin/sh\necho \"$@\" >> '" << said.string() << "'\n";
    }
    fs::permissions(install / "bin/FileIntake", fs::perms::owner_all);
    korvia::test::ScopedEnv user("HOME", home.string());
    Start();
    if (HasFatalFailure()) return;
    {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->SetString("Install Dir", install.string()));
    }
    XInput::Key("alt+f");
    XInput::Key("i");
    ASSERT_TRUE(korvia::test::Eventually([] { return Windows("DICOM Import") == 1; }, 10s)) << "no import dialog";
    FocusWindow("DICOM Import");
    // the home folder is the last root: opened, its two folders picked with Shift, and OK
    for (const char* key : {"End", "Right", "Down", "shift+Down"}) XInput::Key(key);
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([] { return Windows("DICOM Import") == 0; }, 10s)) << "OK left the dialog open";
    // one importer a folder, both at once: their lines in either order
    const std::string more = (home / "more").string() + " -s\n", scans = (home / "scans").string() + " -s\n";
    EXPECT_TRUE(korvia::test::Eventually([&] {
        const std::string text = ReadAll(said);
        return text == more + scans || text == scans + more;
    }, 10s)) << ReadAll(said);
}

TEST_F(ShellProgram, OpeningFilesShowsItsProgressDialogWhileAFileThatCannotBeReadIsReported) {
    const fs::path broken = index->root.path() / "broken.dcm";
    std::ofstream(broken) << "not an image";
    Start();
    if (HasFatalFailure()) return;
    const int boxes = Windows("Korvia");
    XInput::Key("ctrl+o");
    ASSERT_TRUE(korvia::test::Eventually([] { return Windows("Open") == 1; }, 10s)) << "no file dialog";
    FocusWindow("Open");
    XInput::Type(broken.string());
    XInput::Key("Return");
    // the question about the file stands over the progress dialog, which stays up meanwhile
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Korvia") == boxes + 1; }, 20s)) << "no word of the file";
    EXPECT_EQ(Windows("Storing Images"), 1) << "no progress dialog";
    FocusWindow("Korvia");
    XInput::Key("alt+n");
    // then where to read more: the last word before the dialog closes
    ASSERT_TRUE(Until([&](const QImage&) { return Text(frame).find("log") != std::string::npos; }, 10s)) << Text(frame);
    EXPECT_EQ(Windows("Storing Images"), 1);
    XInput::FocusAt(frame.center());  // the box, over the frame's middle
    XInput::Key("Return");
    EXPECT_TRUE(korvia::test::Eventually([] { return Windows("Storing Images") == 0; }, 20s)) << "the progress dialog stays";
}

TEST_F(ShellProgram, TheStudyManagerListsTheSeriesOfTheStudyMovedToInItsTreeList) {
    StoreImage(*this->index, "Doe^Jane", "Thorax");
    if (HasFatalFailure()) return;
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Client("oleOpenSearch P1 '' '{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}'"), 0);
    ASSERT_EQ(Client("oleShowSearchWindow 5"), 0);
    const QRect screen(0, 0, 1280, 1024);
    std::optional<QRect> patient, series;
    ASSERT_TRUE(Until([&](const QImage& s) { return bool(patient = korvia::test::FindWord(s, screen, "Jane", index->root.path())); },
                      20s))
        << "the study is not listed";
    // a click on the study row lists its series below
    XInput::Click(patient->center());
    ASSERT_TRUE(Until([&](const QImage& s) { return bool(series = korvia::test::FindWord(s, screen, "Thorax", index->root.path())); },
                      10s))
        << "the series list shows no series";
    EXPECT_GT(series->top(), patient->bottom());
    // a click on the series row picks it: the row painted on the selection's ground
    const QImage before = last;
    const QRect row(series->left() - 40, series->top(), series->width() + 80, series->height());
    XInput::Click(series->center());
    EXPECT_TRUE(Until([&](const QImage& s) { return Differing(s, before, row) > row.width() * row.height() / 3; }, 10s))
        << "the series row is not shown picked";
}

namespace {
// The user profiles under the data root's profiles folder (not the shipped default), each with
// the time it was last written.
std::map<fs::path, fs::file_time_type> UserProfiles(const fs::path& root) {
    std::map<fs::path, fs::file_time_type> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".xml" && p.parent_path().parent_path().filename() == "profiles" &&
            p.parent_path().filename() != "Default")
            found[p] = fs::last_write_time(p, ec);
    }
    return found;
}
}  // namespace

// Appearance > Save Appearance writes the user's own profile; Save Appearance As writes it under
// the name typed into its dialog, in the user's own folder, and Save Appearance then writes that
// file again.
TEST_F(ShellProgram, SaveAppearanceWritesTheProfileAndSaveAppearanceAsTheFileNamedInItsDialog) {
    Start();
    if (HasFatalFailure()) return;
    const fs::path root = index->root.path();
    auto written = [&](const std::map<fs::path, fs::file_time_type>& before) {
        fs::path changed;
        for (const auto& [path, time] : UserProfiles(root))
            if (!before.count(path) || before.at(path) != time) changed = path;
        return changed;
    };
    auto menu = [&](const char* key) {
        XInput::FocusAt(frame.center());
        XInput::Key("alt+a");
        XInput::Key(key);
    };
    // the login's own save over
    std::map<fs::path, fs::file_time_type> atStart = UserProfiles(root);
    ASSERT_TRUE(korvia::test::Eventually([&] {
        const auto now = UserProfiles(root);
        const bool same = !now.empty() && now == atStart;
        atStart = now;
        return same;
    }, 10s, 1s)) << "no profile of the user, or it keeps changing";
    menu("v");
    fs::path own;
    ASSERT_TRUE(korvia::test::Eventually([&] { return !(own = written(atStart)).empty(); }, 10s))
        << "Save Appearance wrote no profile";
    EXPECT_EQ(own.filename(), "UserProfile.xml");

    menu("e");
    const std::string dialog = "Save the user profile as";
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows(dialog) == 1; }, 10s)) << "no save dialog";
    ASSERT_TRUE(FocusWindow(dialog));
    XInput::Key("ctrl+a");
    XInput::Type("mine");
    XInput::Key("Return");
    fs::path mine;
    ASSERT_TRUE(korvia::test::Eventually([&] {
        mine = written(atStart);
        return mine.filename() == "mine.xml";
    }, 10s)) << "mine.xml not written";
    EXPECT_EQ(mine.parent_path(), own.parent_path()) << "not in the user's folder";
    EXPECT_TRUE(korvia::test::Eventually([&] { return Windows(dialog) == 0; }, 10s)) << "the dialog stayed";
    EXPECT_NE(ReadAll(mine).find("TOOLBARCONFIGURATION"), std::string::npos) << "not a profile";

    const auto afterAs = UserProfiles(root);
    menu("v");
    EXPECT_TRUE(korvia::test::Eventually([&] { return written(afterAs) == mine; }, 10s))
        << "Save Appearance did not write the user's own appearance";
}

// The local source's Share... button on the selected study: the share dialog lists the roster's
// partners; the one picked with OK may see the patient from then on.
TEST_F(ShellProgram, TheLocalSourcesShareButtonGrantsThePickedPartnerThePatient) {
    StoreImage(*this->index, "Doe^Jane", "Thorax");
    if (HasFatalFailure()) return;
    {
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("INSERT INTO \"XMPPRoster\" (\"UserGUID\", \"Nick\") VALUES ('guid-77', 'Radiologist')");
    }
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Client("oleOpenSearch P1 '' '{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}'"), 0);
    ASSERT_EQ(Client("oleShowSearchWindow 5"), 0);
    const QRect screen(0, 0, 1280, 1024);
    const fs::path work = index->root.path();
    std::optional<QRect> patient, share, partner;
    ASSERT_TRUE(Until([&](const QImage& s) { return bool(patient = korvia::test::FindWord(s, screen, "Jane", work)); }, 20s))
        << "the study is not listed";
    XInput::Click(patient->center());
    ASSERT_TRUE(Until([&](const QImage& s) { return bool(share = korvia::test::FindWord(s, screen, "Share", work)); }, 10s))
        << "no Share button";
    XInput::Click(share->center());
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Edit Permissions") == 1; }, 10s)) << "no share dialog";
    ASSERT_TRUE(Until([&](const QImage& s) { return bool(partner = korvia::test::FindWord(s, screen, "Radiologist", work)); }, 10s))
        << "the roster's partner is not offered";
    XInput::Click(partner->center());
    ASSERT_TRUE(FocusWindow("Edit Permissions"));
    XInput::Key("Return");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Edit Permissions") == 0; }, 10s)) << "OK left the dialog open";
    EXPECT_EQ(korvia::studyindex::test::Count(*index->db, "SELECT COUNT(*) FROM \"XMPPPatientAccess\" WHERE \"UserGUID\" = "
                                                          "'guid-77' AND \"PatientID\" = 'P1'"),
              1);
}

// View > Options..., the HIS/RIS page: Browse... picks the site's library and writes it to the key
// store; Settings... opens the library's own settings; Unload, confirmed, clears the choice for the
// next start.
TEST_F(ShellProgram, TheHisRisPageChoosesTheLibraryOpensItsSettingsAndUnloadsIt) {
    const fs::path mark = index->root.path() / "hisris.txt";
    korvia::test::ScopedEnv marked("KORVIA_TEST_HISRIS_MARK", mark.string());
    {
        // auditing off, its channel set: the sheet's administrator page reads both
        auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Admin");
        ASSERT_TRUE(admin);
        ASSERT_FALSE(admin->SetDword("Audit Level", 0));
        ASSERT_FALSE(admin->SetString("Auditor URI", "tcp://127.0.0.1:1/AuditHost"));
    }
    Start();
    if (HasFatalFailure()) return;
    const fs::path work = index->root.path();
    const QRect screen(0, 0, 1280, 1024);
    auto path = [] {
        auto key = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine,
                                                       "SOFTWARE\\Korvia Medical\\Korvia\\KorviaStudyInterface");
        return key ? key->GetString("Path").value_or("") : std::string();
    };
    auto click = [&](const char* word) {
        std::optional<QRect> at;
        if (!Until([&](const QImage& s) { return bool(at = korvia::test::FindWord(s, screen, word, work)); }, 10s)) return false;
        XInput::Click(at->center());
        return true;
    };
    XInput::FocusAt(frame.center());
    XInput::Key("alt+v");
    XInput::Key("o");
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows("Options") == 1; }, 10s)) << "no options dialog";
    ASSERT_TRUE(click("HIS/RIS")) << "no HIS/RIS tab";
    ASSERT_TRUE(click("Browse...")) << "no Browse button";
    const std::string chooser = "HIS/RIS Interface Library";
    ASSERT_TRUE(korvia::test::Eventually([&] { return Windows(chooser) == 1; }, 10s)) << "no file dialog";
    ASSERT_TRUE(FocusWindow(chooser));
    XInput::Type(Env("KORVIA_TEST_HISRIS"));
    XInput::Key("Return");
    EXPECT_TRUE(korvia::test::Eventually([&] { return path() == Env("KORVIA_TEST_HISRIS"); }, 10s)) << "Path: " << path();

    ASSERT_TRUE(FocusWindow("Options"));
    ASSERT_TRUE(click("Settings...")) << "no Settings button";
    EXPECT_TRUE(korvia::test::Eventually([&] { return ReadAll(mark).find("properties") != std::string::npos; }, 10s))
        << "the library's settings were not asked for";

    ASSERT_TRUE(click("Unload")) << "no Unload button";
    // a box takes the keyboard once it is mapped, a moment after it shows
    auto boxHasTheKeys = [] { return Windows("Korvia") >= 2 && FocusedTitle() == "Korvia"; };
    ASSERT_TRUE(korvia::test::Eventually(boxHasTheKeys, 10s)) << "no question";
    XInput::Key("alt+y");
    EXPECT_TRUE(korvia::test::Eventually([&] { return path().empty(); }, 10s)) << "Path kept: " << path();
    EXPECT_TRUE(korvia::test::Eventually(boxHasTheKeys, 10s)) << "no notice that it goes at the next start";
    XInput::Key("Return");
}
