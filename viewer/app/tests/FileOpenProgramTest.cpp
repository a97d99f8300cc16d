// The real program under X: a JPEG picture opened with File > Open (Ctrl+O and the program's
// own file dialog) becomes a secondary-capture study of the local index, shown in a window;
// File > DICOM Dump then starts the companion program on the stored image, which a lock hides
// and the unlock shows again.
#include <gtest/gtest.h>


#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Env;
using korvia::test::Eventually;
using korvia::test::XInput;

namespace {

// A flat magenta picture: no part of the program's own look has that colour.
void WriteMagentaJpeg(const std::filesystem::path& path) {
    constexpr int w = 64, h = 48;
    std::vector<unsigned char> planes(static_cast<std::size_t>(w * h * 3));
    for (int i = 0; i < w * h; ++i) {
        planes[static_cast<std::size_t>(i)] = 255;
        planes[static_cast<std::size_t>(w * h * 2 + i)] = 255;
    }
    korvia::viewer::PixelBufferDesc d;
    d.rows = h;
    d.columns = w;
    d.rowStride = w;
    d.bitsAllocated = d.bitsStored = 8;
    d.planes = 3;
    d.colourKind = 1;
    d.pixels = planes.data();
    korvia::viewer::CDIMPLRenderer renderer;
    ASSERT_EQ(renderer.SaveImage(d, path.string(), 2), 1);
}

// The middle of the picture's pixels on the screen.
QPoint MagentaCentre(const QImage& shot) {
    long long x = 0, y = 0, n = 0;
    for (int j = 0; j < shot.height(); j += 2)
        for (int i = 0; i < shot.width(); i += 2) {
            const QRgb p = shot.pixel(i, j);
            if (qRed(p) > 215 && qGreen(p) < 45 && qBlue(p) > 215) x += i, y += j, ++n;
        }
    return n ? QPoint(static_cast<int>(x / n), static_cast<int>(y / n)) : QPoint();
}

int MagentaPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb p = shot.pixel(x, y);
            if (qRed(p) > 215 && qGreen(p) < 45 && qBlue(p) > 215) ++n;
        }
    return n;
}

// Whether a window whose title matches `title` is visible now.
bool Visible(const std::string& title) {
    return korvia::test::RunTool("xdotool search --onlyvisible --name '" + title + "'") == 0;
}

}  // namespace

TEST(FileOpenProgram, AJpegOpenedByTheFileDialogBecomesAnIndexedStudyOnScreenAndItsDumpOpensOnItsFile) {
    using namespace korvia::studyindex::test;
    if (!korvia::test::Xvfb::Installed() || !XInput::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    // The program's home is a folder of the test's own, holding the first picture; the pages it
    // hands to the desktop go to a stand-in for the desktop's opener, which notes them.
    const std::filesystem::path home = index.root.path() / "home", elsewhere = index.root.path() / "elsewhere",
                                bin = index.root.path() / "bin", opened = index.root.path() / "opened.txt";
    for (const auto& folder : {home, elsewhere, bin}) std::filesystem::create_directories(folder);
    const std::filesystem::path picture = home / "wound.jpg";
    WriteMagentaJpeg(picture);
    WriteMagentaJpeg(elsewhere / "first.jpg");
    WriteMagentaJpeg(elsewhere / "second.jpg");
    if (::testing::Test::HasFatalFailure()) return;
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    korvia::test::ScopedEnv homeFolder("HOME", home.string());
    korvia::test::ScopedEnv path("PATH", bin.string() + ":" + Env("PATH"));
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";

    const std::filesystem::path png = index.root.path() / "screen.png";
    QImage shot;
    ASSERT_TRUE(Eventually(
        [&] {
            shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
            return !shot.isNull();
        },
        20));
    EXPECT_EQ(MagentaPixels(shot), 0);
    // the frame's empty middle takes the keyboard, then the frame's key of File > Open
    ASSERT_TRUE(XInput::FocusAt(QPoint(shot.width() / 2, shot.height() / 2)));
    ASSERT_TRUE(XInput::Key("ctrl+o"));
    ASSERT_TRUE(XInput::AwaitKeysIn("^Open$")) << "no file dialog";
    // the first file dialog opens in the home folder: the picture's bare name finds it
    ASSERT_TRUE(XInput::Type(picture.filename().string()));
    ASSERT_TRUE(XInput::Key("Return"));

    // what it writes: a patient and a secondary-capture image in the local index and the store
    ASSERT_TRUE(Eventually([&] { return Count(*index.db, "SELECT COUNT(*) FROM Patient WHERE PatientsName = 'wound'") == 1; }, 30))
        << "the picture did not reach the index";
    const std::string study = One(*index.db, "SELECT StudyInstanceUID FROM Study WHERE StudyDescription = 'wound'");
    EXPECT_EQ(One(*index.db, "SELECT SOPClassUID FROM Image WHERE StudyInstanceUID = ?", {study}), "1.2.840.10008.5.1.4.1.1.7");
    int stored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(index.store / study))
        stored += entry.path().extension() == ".dcm";
    EXPECT_EQ(stored, 1) << "one image in the study's folder of the store";

    // and shown: the picture's colour fills a tile of the series window
    const bool shown = Eventually(
        [&] {
            shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
            return MagentaPixels(shot) > 200;
        },
        30);
    if (!shown) korvia::test::KeepPicture(shot, "korvia-file-open-screen.png");
    ASSERT_TRUE(shown) << "the picture is not on screen";

    // Help > Help Topics: the page the installation ships goes to the desktop's opener, with no
    // word of help missing.
    ASSERT_TRUE(XInput::FocusAt(MagentaCentre(shot)));
    ASSERT_TRUE(XInput::Key("alt+h") && XInput::Key("h"));
    std::string page;
    EXPECT_TRUE(Eventually(
        [&] {
            std::ifstream in(opened);
            page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return !page.empty();
        },
        20))
        << "no page handed to the desktop";
    if (page.empty()) korvia::test::KeepPicture(korvia::test::GrabWith(Env("KORVIA_GRAB"), png), "korvia-help-topics.png");
    const std::string prefix = "file://";
    ASSERT_EQ(page.rfind(prefix, 0), 0u) << page;
    const std::filesystem::path shipped = page.substr(prefix.size(), page.find_last_not_of("\n") + 1 - prefix.size());
    EXPECT_EQ(shipped.filename(), "Korvia.html");
    EXPECT_TRUE(std::filesystem::is_regular_file(shipped)) << shipped;

    // Show Report with no HIS/RIS library set: the message sends the user to the Options page
    // where one is chosen, under the name this program gives it.
    if (korvia::test::CanReadText()) {
        std::optional<QRect> button;
        ASSERT_TRUE(Eventually(
            [&] {
                shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
                return (button = korvia::test::FindWord(shot, QRect(0, 20, shot.width(), 150), "Show", index.root.path())).has_value();
            },
            10))
            << "no Show Report button";
        ASSERT_TRUE(XInput::Click(button->center()));
        const QRect box = XInput::WindowBox("^Korvia$", 20);
        ASSERT_FALSE(box.isEmpty()) << "no message";
        std::string said;
        EXPECT_TRUE(Eventually(
            [&] {
                shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
                said.clear();
                for (const auto& w : korvia::test::ReadWords(shot, box, index.root.path())) said += w.text + " ";
                return said.find("DLL") != std::string::npos;
            },
            10))
            << said;
        std::string joined = said;  // the box breaks its lines at the slashes
        std::erase(joined, ' ');
        EXPECT_NE(joined.find("View/Options/HIS/RIS."), std::string::npos) << said;
        EXPECT_EQ(said.find("Properties"), std::string::npos) << said;
        ASSERT_TRUE(XInput::Key("Return"));
        ASSERT_TRUE(Eventually([] { return !Visible("^Korvia$"); }, 10));
    }

    // The DICOM dump of the image in the selected view: the companion program starts on the
    // stored file (its name holds no shell: the program gets it as one argument).
    // (with no window manager the closed box leaves the keyboard nowhere: it is given back to
    // the frame before the menu's keys)
    ASSERT_TRUE(XInput::Click(MagentaCentre(shot)));
    ASSERT_TRUE(XInput::FocusAt(MagentaCentre(shot)));
    ASSERT_TRUE(XInput::Key("alt+f"));
    ASSERT_TRUE(XInput::Key("d"));
    const std::string sop = One(*index.db, "SELECT SOPInstanceUID FROM Image WHERE StudyInstanceUID = ?", {study});
    const bool dumped = korvia::test::RunTool("timeout 30 xdotool search --sync --onlyvisible --name 'Korvia DICOM Dump \\[" +
                                              sop + ".dcm\\]'") == 0;
    if (!dumped) korvia::test::KeepPicture(korvia::test::GrabWith(Env("KORVIA_GRAB"), png), "korvia-file-dump.png");
    ASSERT_TRUE(dumped) << "no DICOM dump of " << sop << "\n" << korvia::test::Logs(index.root.path());

    // A lock leaves nothing of the patient on the screen: the dump's window (another program's)
    // and the box it has open go with the viewer's; the unlock puts both back.
    ASSERT_TRUE(XInput::AwaitKeysIn("^Korvia DICOM Dump"));
    ASSERT_TRUE(XInput::Key("alt+h") && XInput::Key("a"));
    ASSERT_TRUE(XInput::AwaitKeysIn("^About TagInspector$")) << "no box of the dump's";
    ASSERT_EQ(viewer.Call("oleLock"), 0);
    EXPECT_TRUE(Eventually([&] { return !Visible("^Korvia DICOM Dump") && !Visible("^About TagInspector$"); }, 10))
        << "the dump stays on the locked screen";
    ASSERT_EQ(viewer.Call("oleUnlock"), 0);
    EXPECT_TRUE(Eventually([&] { return Visible("^Korvia DICOM Dump") && Visible("^About TagInspector$"); }, 10))
        << "the dump is not shown again";
    ASSERT_TRUE(XInput::AwaitKeysIn("^About TagInspector$") && XInput::Key("Return"));
    ASSERT_TRUE(Eventually([&] { return !Visible("^About TagInspector$"); }, 10));

    // A picture opened from another folder by its whole path; the next dialog opens there, so
    // the bare name of a second picture of that folder finds it. (The dump's window is put out
    // of the way first: with no window manager it stays over the frame.)
    ASSERT_EQ(korvia::test::RunTool("xdotool search --onlyvisible --name 'Korvia DICOM Dump' windowunmap"), 0);
    for (const std::string& typed : {(elsewhere / "first.jpg").string(), std::string("second.jpg")}) {
        // the study on screen closed first, so that no question comes between
        ASSERT_EQ(viewer.Call("oleCloseAllWindows"), 0);
        ASSERT_TRUE(XInput::FocusAt(QPoint(shot.width() / 2, shot.height() / 2)));
        ASSERT_TRUE(XInput::Key("ctrl+o"));
        const bool dialog = XInput::AwaitKeysIn("^Open$");
        if (!dialog) korvia::test::KeepPicture(korvia::test::GrabWith(Env("KORVIA_GRAB"), png), "korvia-open-again.png");
        ASSERT_TRUE(dialog) << "no file dialog for " << typed;
        ASSERT_TRUE(XInput::Type(typed) && XInput::Key("Return"));
        const std::string name = std::filesystem::path(typed).stem().string();
        const bool opened = Eventually(
            [&] { return Count(*index.db, "SELECT COUNT(*) FROM Patient WHERE PatientsName = ?", {name}) == 1; }, 30);
        if (!opened) korvia::test::KeepPicture(korvia::test::GrabWith(Env("KORVIA_GRAB"), png), "korvia-open-" + name + ".png");
        EXPECT_TRUE(opened) << typed << " was not opened";
    }
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}

// File > Import Other Images: the patient and study typed into the dialog, then the pictures of
// a folder chosen in the file dialog, become one series of one new study in the index and the store.
TEST(FileOpenProgram, TheImportDialogMakesTheChosenPicturesOneSeriesOfTheStudyTypedIn) {
    using namespace korvia::studyindex::test;
    if (!korvia::test::Xvfb::Installed() || !XInput::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing";
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    const std::filesystem::path folder = index.root.path() / "photos";
    std::filesystem::create_directories(folder);
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) WriteMagentaJpeg(folder / name);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";
    const std::filesystem::path png = index.root.path() / "screen.png";
    QImage shot;
    ASSERT_TRUE(Eventually(
        [&] {
            shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
            return !shot.isNull();
        },
        20));
    ASSERT_TRUE(XInput::FocusAt(QPoint(shot.width() / 2, shot.height() / 2)));
    ASSERT_TRUE(XInput::Key("alt+f"));
    ASSERT_TRUE(XInput::Key("t"));
    ASSERT_TRUE(XInput::AwaitKeysIn("^Import Other Images$")) << "no import dialog";
    // its labels read without a literal ampersand: "Birth date" and "Study date" show their keys
    // underlined, as the others do
    if (korvia::test::CanReadText()) {
        const QRect dialog = XInput::WindowBox("^Import Other Images$", 20);
        ASSERT_FALSE(dialog.isEmpty());
        std::string labels;
        ASSERT_TRUE(Eventually(
            [&] {
                shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
                labels.clear();
                for (const auto& w : korvia::test::ReadWords(shot, dialog, index.root.path())) labels += w.text + " ";
                return labels.find("Birth") != std::string::npos && labels.find("Study") != std::string::npos;
            },
            10))
            << "the dialog's labels are not read: " << labels;
        EXPECT_EQ(labels.find('&'), std::string::npos) << labels;
    }
    // the patient ID has the focus; the other boxes are reached by their labels' keys
    ASSERT_TRUE(XInput::Type("P-83"));
    ASSERT_TRUE(XInput::Key("alt+n") && XInput::Type("Imported^Ina"));
    ASSERT_TRUE(XInput::Key("alt+a") && XInput::Type("ACC83"));
    ASSERT_TRUE(XInput::Key("alt+d") && XInput::Type("Photos"));
    ASSERT_TRUE(XInput::Key("Return"));
    ASSERT_TRUE(XInput::AwaitKeysIn("^Open$")) << "no file dialog after OK";
    ASSERT_TRUE(XInput::Type(folder.string()) && XInput::Key("Return"));
    ASSERT_TRUE(XInput::Type("\"one.jpg\" \"two.jpg\" \"three.jpg\"") && XInput::Key("Return"));

    ASSERT_TRUE(Eventually([&] { return Count(*index.db, "SELECT COUNT(*) FROM Study WHERE AccessionNumber = 'ACC83'") == 1; }, 30))
        << "no study of the typed accession number in the index";
    const std::string study = One(*index.db, "SELECT StudyInstanceUID FROM Study WHERE AccessionNumber = 'ACC83'");
    EXPECT_EQ(One(*index.db, "SELECT StudyDescription FROM Study WHERE StudyInstanceUID = ?", {study}), "Photos");
    EXPECT_TRUE(Eventually([&] { return Count(*index.db, "SELECT COUNT(*) FROM Image WHERE StudyInstanceUID = ?", {study}) == 3; }, 20));
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(DISTINCT SeriesInstanceUID) FROM Image WHERE StudyInstanceUID = ?", {study}), 1)
        << "one series";
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM Image WHERE SOPInstanceUID = ?", {study + ".1.3"}), 1);
    // (the index keeps a name's components apart by blanks)
    EXPECT_EQ(One(*index.db, "SELECT PatientsName FROM Patient WHERE PatientID = 'P-83'"), "Imported Ina");
    int stored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(index.store / study))
        stored += entry.path().extension() == ".dcm";
    EXPECT_EQ(stored, 3);
    // the count told, then the frame goes on
    ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Korvia$' key Return"), 0);
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}
