// The protocol manager in the real program under X: the study manager's Protocols button (the
// frame's Protocol Manager command) loads the manager, which lists the protocols of a protocol
// server the test started, a name typed into its filter searches the server again, and its
// Protocol Builder button opens the builder, whose Finish stores a new protocol on the server.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <unistd.h>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/Screen.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/ReadyServer.h"
#include "korvia/test/KeptPictures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvia::test::Env;
using korvia::test::XInput;

// The values go into the XML unescaped, between single quotes, so they must hold no apostrophe,
// ampersand or angle bracket. "Thorax" with "CT" gives Name='Thorax' and Modality='CT'.
std::string StoredProtocol(const std::string& name, const std::string& uid, const std::string& modality) {
    return "<Protocol xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol' Name='" + name +
           "' Description='d' Level='SINGLE_USER' NumberOfColourScreens='1' NumberOfGrayscaleScreens='0' UID='" + uid +
           "' CreatedBy='radiology' CreationDateAndTime='2004-09-24T22:51:12Z' ModifiedDateAndTime='2004-09-24T22:51:12Z'>"
           "<Version Major='2' Minor='0'/><DefinitionSequence><Definition Modality='" + modality +
           "' StudyDescription='ROUTINE'/></DefinitionSequence><ImageSetsSequence><PrimaryImageSet>"
           "<TimeBasedImageSetsSequence><TimeBasedImageSet Number='1' Category='ABSTRACT_PRIOR' AbstractPriorValue='PRIMARY' "
           "Label='L'/></TimeBasedImageSetsSequence></PrimaryImageSet></ImageSetsSequence><PresentationGroupSequence>"
           "<ResidualPresentationGroup Description='Res'><ScreenSequence><Screen Rows='1' Columns='1'><DisplaySetSequence>"
           "<ResidualDisplaySet Description='Res'><MatchingImages/></ResidualDisplaySet></DisplaySetSequence></Screen>"
           "</ScreenSequence></ResidualPresentationGroup></PresentationGroupSequence></Protocol>";
}

// korvia-hpserver on a folder of the test, on loopback; its port once it is ready.
class ProtocolServerProgram {
public:
    // Asks for port 0, so that the system picks a free one, and keeps the port the server reports.
    // Nothing is asserted here: the caller must check Port() before using it.
    explicit ProtocolServerProgram(const fs::path& folder) {
        auto started = korvia::test::StartReadyServer(
            {Env("KORVIA_HPSERVER"), "--folder", folder.string(), "--host", "127.0.0.1", "--port", "0"});
        process_ = std::move(started.process);
        port_ = started.port;
    }
    // Ends the server and waits for it, so that no process outlives the test. In the test the
    // server is declared after the index root and before the viewer, so it stops after the viewer
    // and before the folder it serves goes.
    ~ProtocolServerProgram() {
        if (process_) {
            process_->End(false);
            process_->Wait();
        }
    }
    const std::string& Port() const { return port_; }

private:
    // Empty when no process was started; the destructor then has nothing to end.
    std::optional<korvia::platform::Process> process_;
    std::string port_;
};

}  // namespace

// One run through a single viewer, where each step starts from the screen the one before left. A
// step that gives later ones a position or a window is asserted, while the others are only
// expected, so that the run goes on after them.
TEST(ProtocolDeskProgram, TheManagerOpensFromTheFrameListsSearchesAndItsBuilderStoresANewProtocol) {
    if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::CanReadText())
        GTEST_SKIP() << "needs Xvfb, xdotool and tesseract";
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    korvia::studyindex::test::IndexRoot index;
    const fs::path store = index.root.path() / "hpstore";
    // An output file stream creates no folders, so this one must exist before the two files are
    // written.
    fs::create_directories(store / "protocols");
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before the server starts on the folder. The file is named after the protocol's UID.
    std::ofstream(store / "protocols" / "11111111-2222-3333-4444-55555555555A.xml")
        << StoredProtocol("Thorax", "11111111-2222-3333-4444-55555555555A", "CT");
    std::ofstream(store / "protocols" / "11111111-2222-3333-4444-55555555555B.xml")
        << StoredProtocol("Pelvis", "11111111-2222-3333-4444-55555555555B", "MR");
    ProtocolServerProgram server(store);
    ASSERT_FALSE(server.Port().empty()) << "the protocol server did not start";
    // The address needs the port, known only once the server is up, and the settings are written
    // before the viewer starts.
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(settings);
    settings->SetString("Hanging Protocol Server", "http://127.0.0.1:" + server.Port() + "/hp");
    settings->SetDword("Disable Hanging Protocol Server", 0);
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());

    // Declared before the viewer, so that it is destroyed after it and the program never loses its
    // display while running.
    korvia::test::Xvfb x("1280x1024x24");
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "no automation interface";
    QImage last;
    // Every grab replaces `last`, which text(), shows() and keep() use without taking a picture
    // themselves: call grab() first to see the current screen.
    auto grab = [&] { return last = korvia::test::GrabWith(Env("KORVIA_GRAB"), index.root.path() / "screen.png"); };
    // The words are joined with one space after each, so "Thorax" and "CT" become "Thorax CT " and
    // shows() finds any part of that.
    auto text = [&] {
        std::string all;
        for (const auto& w : korvia::test::ReadWords(last, last.rect(), index.root.path())) all += w.text + " ";
        return all;
    };
    auto shows = [&](const std::string& word) { return text().find(word) != std::string::npos; };
    auto keep = [&] {
        if (last.isNull()) return;
        korvia::test::KeepPicture(last, "korvia-protocol-desk-screen.png");
        std::cout << "the last picture: " << (fs::temp_directory_path() / "korvia-protocol-desk-screen.png").string() << "\n";
    };
    ASSERT_TRUE(korvia::test::Eventually([&] { return korvia::test::Drawn(grab()).width() > 900; }, 20s)) << "no main window";
    const QRect frame = korvia::test::Drawn(last);
    XInput::FocusAt(frame.center());
    // The name must be absent beforehand, or finding it later would not prove that the manager's
    // list came up.
    EXPECT_FALSE(shows("Pelvis"));

    // The study manager (shown through the automation interface), then its Protocols button,
    // which gives the frame the Protocol Manager command: the manager opens with the server's list.
    ASSERT_EQ(viewer.Call("oleShowSearchWindow 5"), 0);
    // Kept for the whole test: the same place is clicked again to reopen the manager.
    std::optional<QRect> protocols;
    const bool offered = korvia::test::Eventually(
        [&] { return (protocols = korvia::test::FindWord(grab(), last.rect(), "Protocols...", index.root.path())).has_value(); }, 30s,
        300ms);
    // The picture is kept before the assertion, which leaves the test at once when it fails.
    if (!offered) keep();
    ASSERT_TRUE(offered) << "no Protocols button: " << text();
    XInput::Click(protocols->center());
    // Both names must be read in the same picture, as both stored protocols belong in the
    // unfiltered list.
    const bool listed = korvia::test::Eventually([&] { grab(); return shows("Pelvis") && shows("Thorax"); }, 30s, 300ms);
    if (!listed) keep();
    ASSERT_TRUE(listed) << "the manager's list is not on screen: " << text() << korvia::test::Logs(index.root.path());

    // A name in the filter (the field has the keys when the manager opens) and Enter for Find.
    XInput::Type("Pel");
    XInput::Key("Return");
    // "Pel" fits Pelvis and not Thorax. Both conditions are needed: Pelvis was already listed
    // before the search, and Thorax would also be missing from an empty list.
    const bool searched = korvia::test::Eventually([&] { grab(); return shows("Pelvis") && !shows("Thorax"); }, 20s, 300ms);
    if (!searched) keep();
    EXPECT_TRUE(searched) << "the search did not narrow the list: " << text();

    // Escape closes (hides) the manager.
    XInput::Key("Escape");
    const bool hidden = korvia::test::Eventually([&] { grab(); return !shows("Pelvis"); }, 20s, 300ms);
    if (!hidden) keep();
    EXPECT_TRUE(hidden) << "the manager did not close: " << text();

    // Again, and its Protocol Builder button: the builder opens on a new protocol, and Finish
    // with a name stores it on the server.
    XInput::Click(protocols->center());
    // Only Pelvis is waited for: it is listed whether or not the reopened manager still filters by
    // "Pel".
    ASSERT_TRUE(korvia::test::Eventually([&] { grab(); return shows("Pelvis"); }, 30s, 300ms)) << text();
    std::optional<QRect> builder;
    ASSERT_TRUE(korvia::test::Eventually(
        [&] { return (builder = korvia::test::FindWord(grab(), last.rect(), "Builder", index.root.path())).has_value(); }, 20s,
        300ms))
        << "no builder button: " << text();
    XInput::Click(builder->center());
    std::optional<QRect> saving;
    const bool opened = korvia::test::Eventually(
        [&] {
            // Looked up anew on each try, so the box clicked afterwards comes from the picture in
            // which "matching" was read too.
            saving = korvia::test::FindWord(grab(), last.rect(), "Saving", index.root.path());
            return saving && shows("matching");
        },
        30s, 300ms);
    if (!opened) keep();
    ASSERT_TRUE(opened) << "the builder did not open: " << text();
    XInput::Click(saving->center());
    std::optional<QRect> name;
    ASSERT_TRUE(korvia::test::Eventually(
        [&] { return (name = korvia::test::FindWord(grab(), last.rect(), "name:", index.root.path())).has_value(); }, 20s,
        300ms))
        << text();
    // The label itself takes no text: the click lands 60 pixels right of its edge, at its height,
    // in the field. A label ending at x = 400 is clicked at x = 460.
    XInput::Click(QPoint(name->right() + 60, name->center().y()));
    XInput::Type("Fresh");
    const std::optional<QRect> finish = korvia::test::FindWord(grab(), last.rect(), "Finish", index.root.path());
    ASSERT_TRUE(finish) << text();
    XInput::Click(finish->center());
    // The new protocol's file name is not known in advance, so every file is read on each try. One
    // that does not hold the name yet is simply read again on the next.
    auto stored = [&] {
        for (const auto& e : fs::directory_iterator(store / "protocols")) {
            std::ifstream in(e.path());
            const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The double quotes matter: the search is for the text as the server writes it,
            // whereas the files stored by the test have their attributes in single quotes.
            if (t.find("Name=\"Fresh\"") != std::string::npos) return true;
        }
        return false;
    };
    const bool saved = korvia::test::Eventually(stored, 30s, 300ms);
    if (!saved) keep();
    EXPECT_TRUE(saved) << "the new protocol is not on the server: " << text() << korvia::test::Logs(index.root.path());
    // A wait of zero only polls, and -1 means that the process has not ended, so a viewer that
    // stopped during the steps is noticed here.
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}
