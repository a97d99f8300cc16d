// A radiologist's session with the real program under Xvfb: a CT series made in code is in the
// local index; korvia is started, logged in through PAM (test accounts through pam_wrapper), the
// study opened from the study manager, and from there on everything happens through the
// program's own input (xdotool's keys, clicks, drags and wheel notches), each step checked by the
// pixels of a picture of the screen against the files (dcm2pnm renders them for comparison).
// Menu entries, list rows and the values the program shows are found and read on the screen by
// tesseract.
#include <gtest/gtest.h>

// before Qt, whose keywords are macros
#include "CtPhantom.h"

#include "AuditSink.h"
#include "AutomatedProgram.h"
#include "PhantomScreen.h"
#include "ProgramSession.h"
#include "korvia/disc/test/IsoImage.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/Screen.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/viewer/ui/Xml.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <poll.h>
#include <set>
#include <regex>
#include <sstream>
#include <thread>
#include <csignal>
#include <tuple>
#include "korvia/test/KeptPictures.h"

namespace {

using namespace korvia::studyindex::test;
using korvia::test::Env;
using korvia::test::Eventually;
using korvia::test::Logs;
using korvia::test::Orientation;
using korvia::test::PhantomScreen;
using korvia::test::XInput;
using namespace std::chrono_literals;

class Scenario : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::PamAccounts::Installed() ||
            !korvia::test::HaveTool("dcm2pnm") || !korvia::test::CanReadText() || !SqliteDriverInstalled())
            GTEST_SKIP() << "needs Xvfb, xdotool, pam_wrapper, dcmtk, tesseract and the SQLite ODBC driver";
        index = std::make_unique<IndexRoot>();
        SetText("AE Title", "KORVIAVIEW");
        {
            Toolkit toolkit;
            // a study that is to come in through the image receiver is kept out of the store
            files = phantom.Write(sent ? index->root.path() / "sent" : index->store);
            korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
            if (!sent) {
                for (const fs::path& file : files) ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
            }
        }
        ASSERT_EQ(Count(*index->db, "SELECT COUNT(*) FROM \"Image\""), sent ? 0 : phantom.slices);
        x = std::make_unique<korvia::test::Xvfb>("1280x1024x24");
        ASSERT_TRUE(x->Running());
        ::unsetenv("QT_QPA_PLATFORM");
        session = std::make_unique<korvia::test::ProgramSession>(Env("KORVIA_PROGRAM"), [this] { return screen.Grab(); });
    }
    void TearDown() override {
        if (session && (HasFailure() || !Env("KORVIA_KEEP_SCREEN").empty())) {
            korvia::test::KeepPicture(session->Last(), "korvia-scenario-screen.png");
            std::cout << "the last picture: " << (fs::temp_directory_path() / "korvia-scenario-screen.png").string() << "\n";
            if (index) std::cout << Logs(index->root.path()) << "\n";
        }
        session.reset();
    }

    const QImage& Last() const { return session->Last(); }
    template <class F>
    bool Until(F ready, std::chrono::milliseconds limit = 20s) {
        return session->Until([&](const QImage& s) { return ready(s); }, limit, 100ms);
    }
    // The screen once it has not changed for `still` (a menu opened, a dialog laid out).
    QImage Settled(std::chrono::milliseconds still = 200ms, std::chrono::milliseconds limit = 10s) {
        QImage before;
        auto since = std::chrono::steady_clock::now();
        Until([&](const QImage& s) {
            // a text cursor blinking is no change
            if (before.isNull() || korvia::test::Changed(before, s, s.rect()) > 60) since = std::chrono::steady_clock::now();
            before = s;
            return std::chrono::steady_clock::now() - since >= still;
        }, limit);
        return Last();
    }
    // With KORVIA_KEEP_SCREEN set, each step's picture is kept and its time told.
    void Keep(const std::string& step) {
        if (Env("KORVIA_KEEP_SCREEN").empty()) return;
        korvia::test::KeepPicture(Last(), "korvia-scenario-" + step + ".png");
        std::cout << step << " at " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    }
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    QImage Reference(int slice, int center, int width) {
        return PhantomScreen::Reference(files[static_cast<std::size_t>(slice)], center, width,
                                        index->root.path() / ("reference-" + std::to_string(slice) + ".pgm"));
    }
    // A long index, as a site's is: `more` patients "Z<number>" ("Zulu^P<number>", the number
    // `digits` wide), each with one MR study whose UID is `uidRoot` and the number plus one.
    void AddPatientsWithOneStudy(int more, int digits, const std::string& uidRoot) {
        const std::string number = "%0" + std::to_string(digits) + "d";
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                       "INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") "
                       "SELECT printf('Z" + number + "', i), printf('Zulu^P" + number + "', i) FROM n",
                       {std::int64_t{more}});
        insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\") "
                       "SELECT ? || (CAST(substr(\"PatientID\", 2) AS INTEGER) + 1), \"PatientID\", "
                       "\"PatientUID\", 'MR', '20240305' FROM \"Patient\" WHERE \"PatientID\" LIKE 'Z%'",
                       {uidRoot});
    }
    // One patient `id` named `name` with one study `study` of `modality`, as the index holds them.
    void AddStudyRow(const std::string& id, const std::string& name, const std::string& study, const std::string& modality,
                     const std::string& date) {
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, name});
        const std::int64_t patient = Count(*index->db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\") "
                       "VALUES (?, ?, ?, ?, ?)",
                       {study, id, patient, modality, date});
    }
    std::optional<QRect> Word(const std::string& text, const QRect& area, bool lightOnDark = false) {
        return korvia::test::FindWord(Last(), area, text, index->root.path(), lightOnDark);
    }
    // The word once the screen shows it in `area` (a page or menu drawn late on a busy machine).
    std::optional<QRect> AwaitWord(const std::string& text, const QRect& area, std::chrono::milliseconds limit = 10s,
                                   bool lightOnDark = false) {
        std::optional<QRect> at;
        Until([&](const QImage&) { return (at = Word(text, area, lightOnDark)).has_value(); }, limit);
        return at;
    }
    // Clicks the entries of a menu path by their texts: the first in the menu bar band (of two
    // menus of one name, the one that holds the next entry), each next one in what the click
    // before opened.
    ::testing::AssertionResult Menu(const std::vector<std::string>& path) {
        const QImage bar = Settled();
        const QRect band(0, 0, bar.width(), 24);
        std::vector<QRect> titles;
        for (const auto& w : korvia::test::ReadWords(bar, band, index->root.path()))
            if (w.text.find(path[0]) != std::string::npos) titles.push_back(w.box);
        if (titles.empty()) return ::testing::AssertionFailure() << "no menu \"" << path[0] << "\"";
        for (const QRect& title : titles) {
            // the pointer first, so that what it leaves (a tile, a button) has changed before the menu opens
            XInput::MoveTo(title.center());
            const QImage still = Settled();
            XInput::Click(title.center());
            // the menu drawn (on a busy machine a while after the click), then still
            Until([&](const QImage& s) { return korvia::test::ChangedBox(still, s).height() > 40; }, 10s);
            QRect area = korvia::test::ChangedBox(still, Settled()).adjusted(-4, -4, 4, 4);
            // the menu alone, without the titles of the bar above it, which change how it is read
            area.setTop(std::max(area.top(), band.bottom() - 1));
            std::size_t step = 1;
            for (; step < path.size(); ++step) {
                const QImage before = Last();
                std::optional<QRect> at = Word(path[step], area);
                // a long entry may be read apart at one shade and whole at another
                for (int threshold : {160, 200})
                    if (!at) at = korvia::test::FindWord(Last(), area, path[step], index->root.path(), false, threshold);
                if (!at) break;
                XInput::Click(at->center());
                // a submenu drawn before it is read
                if (step + 1 < path.size())
                    Until([&](const QImage& s) { return korvia::test::ChangedBox(before, s).height() > 40; }, 10s);
                area = korvia::test::ChangedBox(before, Settled()).adjusted(-4, -4, 4, 4);
            }
            if (step == path.size()) return ::testing::AssertionSuccess();
            XInput::Key("Escape");
            XInput::Key("Escape");
        }
        return ::testing::AssertionFailure() << "no \"" << path.back() << "\" under the menu \"" << path[0] << "\"";
    }
    // The window and level the image's overlay shows ("W:400 L:40"), read in the lower left of
    // the tile (left of the image's middle, from its last quarter to below its end): each
    // reading's (centre, width), as reading may slip on a digit at one shade and not at another.
    std::vector<std::pair<int, int>> ShownWindows(const PhantomScreen& tile) {
        const QRect r = tile.Rect();
        // (a blank read inside the width's digits is dropped)
        const std::regex window(R"(W\s*:?\s*(-?\d[\d ]*)\s*L\s*:?\s*(-?\d+))");
        auto number = [](std::string digits) {
            digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
            return std::stoi(digits);
        };
        std::vector<std::pair<int, int>> readings;
        // (the lines around the values change how they are read: two heights of the area)
        for (int below : {40, 100}) {
            const QRect area(0, r.top() + r.height() * 3 / 4, r.center().x(), r.height() / 4 + below);
            for (int threshold : {-1, 100, 160}) {
                std::string text;
                for (const auto& w : korvia::test::ReadWords(Last(), area, index->root.path(), true, threshold)) text += w.text + " ";
                std::smatch m;
                if (std::regex_search(text, m, window)) readings.emplace_back(number(m[2]), number(m[1]));
            }
        }
        return readings;
    }

    // The login's fields read once the dialog has drawn its labels (a busy machine draws them a
    // while after the dialog's frame), then typed into.
    bool TypedIntoLogin(const std::string& password = korvia::test::ProgramSession::kPassword) {
        return Eventually([&] { return session->TypePassword(index->root.path(), password); }, 20s, 200ms);
    }
    // The body's grey in the first slice at the files' window; -1 without a picture of it.
    int Body() {
        const QImage first = Reference(0, phantom.center, phantom.width);
        return first.isNull() ? -1 : qGray(first.pixel(first.width() / 20, first.height() / 2));
    }
    // The main bar's Scrapbook on the marked images, Create (the dialog's default button).
    ::testing::AssertionResult MakeScrapbook() {
        const QImage bar = Settled();
        std::optional<QRect> button;
        for (bool light : {true, false})
            if (!button) button = korvia::test::FindWord(bar, QRect(0, 0, bar.width(), 200), "Scrapbook", index->root.path(), light);
        if (!button) return ::testing::AssertionFailure() << "no Scrapbook button on the main bar";
        // The dialog up as X shows it. On a busy machine the click, given while the frame still
        // settles after the menu, may go unheard: it is given again until the dialog shows.
        QRect dialog;
        const bool up = Eventually([&] {
            XInput::Click(button->center());
            return Eventually([&] { return !(dialog = XInput::WindowBox("^Scrapbook$")).isEmpty(); }, 3s);
        }, 30s);
        if (!up) return ::testing::AssertionFailure() << "no scrapbook dialog";
        // its choice of space read in its own box (in the whole screen a reading takes seconds on a
        // busy machine); Create its default button
        const bool shown = Until([&](const QImage& s) {
            for (bool light : {true, false})
                if (korvia::test::FindWord(s, dialog, "Original", index->root.path(), light)) return true;
            return false;
        }, 15s);
        Keep("scrapbook-dialog");
        if (!shown) return ::testing::AssertionFailure() << "no choice of space in the scrapbook dialog";
        Settled(500ms);
        XInput::Key("Return");
        return ::testing::AssertionSuccess();
    }
    // The program started and alice logged in through its login dialog; the phantom's study
    // opened from the study manager (kept in `manager`) by a double click on its patient, its
    // window as large as the frame allows and `tile` on its first image.
    // The key marker's pixels: it is drawn in yellow in the tile's corner, beside the image, so
    // the whole screen is looked at.
    static int KeyYellow(const QImage& s) {
        int n = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) n += s.pixel(x, y) == qRgb(255, 255, 0);
        return n;
    }
    // Marks the tile's image as a key image by `mark` (a menu or a key) and awaits the marker;
    // gives the marker's pixels before it.
    int MarkKeyImage(PhantomScreen& tile, const std::function<bool()>& mark) {
        XInput::Click(tile.At(0.5, 0.3));
        const int before = KeyYellow(Settled());
        EXPECT_TRUE(mark()) << "the key image could not be marked";
        EXPECT_TRUE(Until([&](const QImage& s) { return KeyYellow(s) > before + 12; }, 10s)) << "no key marker on the tile";
        return before;
    }
    void LogInAndOpen(PhantomScreen& tile, QImage& manager) {
        session->Start();
        ASSERT_TRUE(session->Process().started());

        // The login dialog comes first: alice's name is filled in, her password is typed.
        ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "no login dialog";
        Keep("1-login");
        Settled(500ms);
        ASSERT_TRUE(TypedIntoLogin());

        // The study manager lists the phantom's study: a double click on its patient opens it.
        ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 30s)) << "no study manager";
        Keep("2-frame");
        manager = Settled();
        Keep("2-manager");
        const QRect screenArea = Last().rect();
        std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(manager));
        ASSERT_TRUE(patient) << "the study's row is not on the screen";
        XInput::Click(patient->center(), XInput::Left, 2);

        // The series window shows the first slice at the files' window.
        const int body = Body();
        ASSERT_GE(body, 0);
        ASSERT_TRUE(Until([&](const QImage& s) { return tile.Locate(s, screenArea, body) && tile.Slice(s); }, 30s))
            << "no image of the study on the screen";
        // the window's panels come up after the first image and move it: looked for again once still
        ASSERT_TRUE(Until([&](const QImage&) { return tile.Locate(Settled(1500ms), screenArea, body) && tile.Slice(Last()); }, 20s));
        // The window opens maximised in the frame; one that does not is made as large as the frame
        // allows (a double click on its title bar), so that the whole image and its overlay are in sight.
        if (std::optional<QRect> title = Word("Phantom", QRect(tile.Visible().left() - 200, tile.Visible().top() - 40,
                                                              tile.Visible().width() + 200, 38))) {
            const QRect visible = tile.Visible();
            XInput::Click(title->center(), XInput::Left, 2);
            ASSERT_TRUE(Until([&](const QImage&) {
                return tile.Locate(Settled(1500ms), screenArea, body) && tile.Slice(Last()) && tile.Visible().height() > visible.height();
            }, 20s)) << "the window did not grow";
        }
        Keep("3-opened");
    }

    // Started and logged in through the login dialog: the study manager's picture once it lists.
    ::testing::AssertionResult LogInToStudyManager(QImage& manager) {
        session->Start();
        if (!session->Process().started()) return ::testing::AssertionFailure() << "not started";
        if (!session->AwaitLoginDialog(30s)) return ::testing::AssertionFailure() << "no login dialog";
        Keep("1-login");
        Settled(500ms);
        if (!TypedIntoLogin()) return ::testing::AssertionFailure() << "the login fields not found";
        if (!Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 30s))
            return ::testing::AssertionFailure() << "no study manager";
        Keep("2-frame");
        manager = Settled();
        Keep("2-manager");
        return ::testing::AssertionSuccess();
    }
    // Clicks the dialog's OK (by its text, else the Return key) and waits until it is gone.
    ::testing::AssertionResult Confirm(const QImage& shown, const QRect& dialog) {
        if (std::optional<QRect> ok = Word("OK", QRect(dialog.left(), dialog.bottom() - 60, dialog.width(), 64)))
            XInput::Click(ok->center());
        auto closed = [&](const QImage& s) { return korvia::test::Changed(s, shown, dialog) > dialog.width() * dialog.height() / 3; };
        if (!Until(closed, 3s)) XInput::Key("Return");
        if (!Until(closed, 10s)) return ::testing::AssertionFailure() << "the dialog stays open";
        return ::testing::AssertionSuccess();
    }

    // The study manager's Options filter set to the one modality `code` (its box alone ticked);
    // a box is on when its square holds the dark pixels of a check mark.
    ::testing::AssertionResult FilterOnly(const std::string& code) {
        const QImage before = Settled();
        std::optional<QRect> button = Word("Options", korvia::test::Drawn(before));
        if (!button) return ::testing::AssertionFailure() << "no Options button in the study manager";
        XInput::Click(button->center());
        Until([&](const QImage& s) {
            const QRect changed = korvia::test::ChangedBox(before, s);
            return changed.width() > 200 && changed.height() > 150;
        }, 10s);
        const QImage shown = Settled(500ms);
        const QRect dialog = korvia::test::ChangedBox(before, shown);
        // (a code missed at one shade is read at another)
        std::vector<std::vector<korvia::test::Word>> readings;
        for (int threshold : {-1, 160, 200}) readings.push_back(korvia::test::ReadWords(shown, dialog, index->root.path(), false, threshold));
        auto box = [](const QRect& label) { return QRect(label.left() - 19, label.top() - 1, 14, label.height() + 2); };
        auto on = [&](const QRect& square) {
            int dark = 0;
            for (int y = square.top(); y <= square.bottom(); ++y)
                for (int x = square.left(); x <= square.right(); ++x) dark += qGray(Last().pixel(x, y)) < 90;
            return dark > 6;
        };
        for (const std::string c : {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"}) {
            // a checked box's mark may be read into the word before the code
            std::optional<QRect> label;
            for (const auto& words : readings)
                for (const korvia::test::Word& w : words)
                    if (!label && w.text.size() >= c.size() && w.text.size() <= c.size() + 3 &&
                        w.text.compare(w.text.size() - c.size(), c.size(), c) == 0) {
                        const int width = w.box.width() * static_cast<int>(c.size()) / static_cast<int>(w.text.size());
                        label = QRect(w.box.right() - width + 1, w.box.top(), width, w.box.height());
                    }
            // one switched off by the call before and not asked for stays off unread
            if (!label && c != code && filteredOff_.count(c)) continue;
            if (!label) return ::testing::AssertionFailure() << "no box " << c << " in the filter dialog";
            if (on(box(*label)) != (c == code)) {
                XInput::Click(box(*label).center());
                Settled(200ms);
            }
            if (c == code) filteredOff_.erase(c);
            else filteredOff_.insert(c);
        }
        Keep("filter-" + code);
        return Confirm(Settled(), dialog);
    }
    std::set<std::string> filteredOff_;

    CtPhantom phantom;
    bool sent = false;  // the phantom's files are sent to the station, not put into its store
    std::vector<fs::path> files;
    std::unique_ptr<IndexRoot> index;
    std::unique_ptr<korvia::test::Xvfb> x;
    korvia::test::Screen screen;
    std::unique_ptr<korvia::test::ProgramSession> session;
};

// A step's checks say what they found wrong ("" when nothing). A step that waits for work not in
// the program yet is named here with what it waits for: its findings are told, not failed, and
// the case is then skipped rather than passed.
struct Steps {
    std::map<std::string, std::string> waiting;
    std::vector<std::string> told;
    // How long a step's effect is waited for: briefly where it is not expected yet.
    std::chrono::milliseconds Limit(const std::string& step) const { return waiting.count(step) ? 3s : 10s; }
    void Check(const std::string& step, const std::string& wrong) {
        auto w = waiting.find(step);
        if (w == waiting.end()) {
            EXPECT_EQ(wrong, "") << step;
        } else if (!wrong.empty()) {
            told.push_back(step + " (waits for " + w->second + "): " + wrong);
        } else {
            told.push_back(step + " passes now: it waits for nothing");
        }
    }
};

TEST_F(Scenario, ARadiologistLogsInOpensTheStudyAndReadsIt) {
    Steps steps;
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int opened = *tile.Slice(Last());
    steps.Check("open", opened == 0 || opened == phantom.slices - 1 ? "" : "opened on slice " + std::to_string(opened));
    EXPECT_EQ(tile.Mismatches(Last(), Reference(opened, phantom.center, phantom.width), opened), "") << "the first image";

    // Ten wheel notches over the image: ten slices on, in slice order, drawn as the file is.
    const QPoint inside = tile.At(0.5, 0.3);
    XInput::Wheel(inside, 10);
    const int direction = opened == phantom.slices - 1 ? -1 : 1;
    const int slice = opened + 10 * direction;
    {
        const bool moved = Until([&](const QImage& s) { return tile.Slice(s) == slice; }, steps.Limit("scroll"));
        const int shown = tile.Slice(Last()).value_or(-1);
        steps.Check("scroll", moved ? tile.Mismatches(Last(), Reference(slice, phantom.center, phantom.width), slice)
                                    : "slice " + std::to_string(shown) + " after ten notches from " + std::to_string(opened));
    }
    const int now = tile.Slice(Last()).value_or(slice);
    Keep("4-scrolled");

    // A drag of the right button changes window and level: the body's grey moves.
    const QImage beforeDrag = Last();
    XInput::Drag(tile.At(0.5, 0.3), tile.At(0.55, 0.32), XInput::Right);
    EXPECT_TRUE(Until([&](const QImage& s) {
        return std::abs(PhantomScreen::Grey(s, tile.At(0.05, 0.4)) - PhantomScreen::Grey(beforeDrag, tile.At(0.05, 0.4))) > 3;
    }, 10s)) << "the window did not change with the drag";
    Keep("5-dragged");

    // F3, the profile's first preset: the image at the window the overlay then shows, to a grey
    // level, and not the files' own window (that is a preset only when the profile has none).
    XInput::FocusAt(inside);
    XInput::Key("F3");
    {
        std::optional<std::pair<int, int>> shown;
        QImage reference;
        const bool same = Until([&](const QImage& s) {
            for (const std::pair<int, int>& reading : ShownWindows(tile)) {
                shown = reading;
                reference = Reference(now, shown->first, shown->second);
                if (tile.Mismatches(s, reference, now).empty()) return true;
            }
            return false;
        }, 10s);
        ASSERT_TRUE(shown) << "no window and level in the overlay";
        EXPECT_TRUE(same) << "at W " << shown->second << " L " << shown->first << ":" << tile.Mismatches(Last(), reference, now);
        steps.Check("preset", *shown != std::pair{phantom.center, phantom.width} ? "" : "F3 gives the file's own window");
    }
    Keep("6-preset");
    const QImage file = Reference(now, phantom.center, phantom.width);
    XInput::Key("F2");  // the default window: the files' own, for the steps after

    // Flipped and inverted from the menu bar.
    ASSERT_TRUE(Menu({"View", "Flip Horizontal"}));
    {
        const Orientation mirrored{true, false};
        const bool same = Until([&](const QImage& s) { return tile.Mismatches(s, file, now, mirrored).empty(); }, steps.Limit("flip"));
        steps.Check("flip", same ? "" : tile.Mismatches(Last(), file, now, mirrored));
        Keep("7-flipped");
        ASSERT_TRUE(Menu({"View", "Invert"}));
        const bool inverted = Until([&](const QImage& s) { return tile.Mismatches(s, file, now, mirrored, true).empty(); },
                                    steps.Limit("invert"));
        steps.Check("invert", inverted ? "" : tile.Mismatches(Last(), file, now, mirrored, true));
        Keep("8-inverted");
        ASSERT_TRUE(Menu({"View", "Invert"}));
        ASSERT_TRUE(Menu({"View", "Flip Horizontal"}));
        Until([&](const QImage& s) { return tile.Mismatches(s, file, now).empty(); }, steps.Limit("flip"));
    }

    // Turned from the menu bar: Rotate Right a quarter clockwise (the patient's right, the image's
    // left edge, comes to the top and its letter with it), a flip after it mirrors what is shown,
    // Rotate Left turns back, Reset undoes it all.
    {
        // the letter in the middle of the image's top edge
        auto topLetter = [&](const std::string& letter) {
            const QRect r = tile.Visible();
            // white on the image's grey: what is lighter than the grey is read as the letter
            for (int threshold : {100, 60, 140})
                for (const auto& w : korvia::test::ReadWords(Last(), QRect(r.center().x() - 30, r.top(), 60, 36),
                                                             index->root.path(), true, threshold, true))
                    for (char c : w.text)
                        if (std::isalpha(static_cast<unsigned char>(c))) {
                            if (std::toupper(static_cast<unsigned char>(c)) == letter[0]) return true;
                            break;
                        }
            return false;
        };
        const struct {
            std::vector<std::string> menu;
            Orientation shown;
            const char* top;  // the letter at the top, where one is read
        } turns[] = {
            {{"View", "Rotate Right"}, {false, false, 1}, "R"},
            {{"View", "Flip Horizontal"}, {false, true, 1}, "R"},
            {{"View", "Rotate Left"}, {false, true, 0}, "P"},
            {{"View", "Reset"}, {}, "A"},
        };
        for (const auto& turn : turns) {
            ASSERT_TRUE(Menu(turn.menu));
            const bool same = Until([&](const QImage& s) { return tile.Mismatches(s, file, now, turn.shown).empty(); });
            Keep("7-" + turn.menu[1]);
            EXPECT_TRUE(same) << turn.menu[1] << ":" << tile.Mismatches(Last(), file, now, turn.shown);
            EXPECT_TRUE(topLetter(turn.top)) << turn.menu[1] << ": no " << turn.top << " at the top";
        }
    }

    // A distance drawn across the image: the length shown is the pixels' length at the files'
    // pixel spacing.
    ASSERT_TRUE(Menu({"Tools", "Measure", "Distance"}));
    {
        const QPoint from = tile.At(0.2, 0.9), to = tile.At(0.7, 0.9);
        XInput::Drag(from, to, XInput::Left);
        const QImage drawn = Settled();
        Keep("9-distance");
        const double perPixel = static_cast<double>(tile.Rect().width()) / phantom.columns;
        const double mm = (to.x() - from.x()) / perPixel * phantom.spacing;
        // the length is written in a white box just below the line's end
        QRect label;
        for (int y = to.y() + 2; y < to.y() + 40 && y < drawn.height(); ++y)
            for (int x = std::max(0, to.x() - 80), run = 0; x < to.x() + 80 && x < drawn.width(); ++x) {
                run = qGray(drawn.pixel(x, y)) >= 245 ? run + 1 : 0;
                if (run >= 25) label |= QRect(x - run + 1, y, run, 1);  // the box, not the overlay's white letters
            }
        std::string text;
        std::smatch m;
        const std::regex length(R"((\d+(?:\.\d+)?)\s*(mm|cm))", std::regex::icase);
        for (const auto& w : korvia::test::ReadWords(drawn, label, index->root.path(), false, -1, true))
            text += w.text + " ";
        std::regex_search(text, m, length);
        if (m.empty()) fs::copy_file(index->root.path() / "ocr.png", "/tmp/korvia-scenario-ocr.png", fs::copy_options::overwrite_existing);
        ASSERT_FALSE(m.empty()) << "no length shown: " << text << " in " << label.x() << "," << label.y() << " " << label.width() << "x"
                                << label.height() << " below the end at " << to.x() << "," << to.y();
        const bool cm = m[2].str() == "cm" || m[2].str() == "CM" || m[2].str() == "Cm";
        const double shown = std::stod(m[1]) * (cm ? 10 : 1);
        // the text's own rounding (to 0.1 of its unit) and one screen pixel at either end
        EXPECT_NEAR(shown, mm, (cm ? 0.5 : 0.05) + 2 * phantom.spacing / perPixel) << text;
    }
    XInput::Key("Escape");

    // A per-modality option of Options: CT images drawn without interpolation show their pixels'
    // hard edges (between two bands of the wedge no grey lies between theirs).
    auto softEdge = [&](const QImage& s) {
        const int y = tile.At(0, CtPhantom::kBandRow).y();
        const int a = PhantomScreen::Grey(s, tile.At(CtPhantom::BandColumn(4), CtPhantom::kBandRow));
        const int b = PhantomScreen::Grey(s, tile.At(CtPhantom::BandColumn(5), CtPhantom::kBandRow));
        int between = 0;
        for (int x = tile.At(0.55, 0).x(); x <= tile.At(0.65, 0).x(); ++x) {
            const int g = qGray(s.pixel(x, y));
            between += g > std::min(a, b) + 2 && g < std::max(a, b) - 2;
        }
        return between;
    };
    const QImage beforeOptions = Settled();
    EXPECT_GT(softEdge(beforeOptions), 1) << "drawn smoothly by default";
    ASSERT_TRUE(Menu({"View", "Options"}));
    {
        QImage options = Settled(500ms);
        const QRect dialog = korvia::test::ChangedBox(beforeOptions, options);
        // the per-modality sheet opens on its first page: the interpolation is on the advanced one
        if (std::optional<QRect> advanced = Word("Advanced", dialog)) {
            XInput::Click(advanced->center());
            options = Settled(500ms);
        }
        std::string modality;
        std::optional<QRect> label = Word("Modality", dialog);
        ASSERT_TRUE(label) << "no per-modality page";
        for (const auto& w : korvia::test::ReadWords(options, QRect(label->right(), label->top() - 4, 80, label->height() + 8),
                                                     index->root.path()))
            modality += w.text;
        for (char& c : modality) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string wrong = modality.find("CT") == std::string::npos ? "the page is on modality " + modality : "";
        std::optional<QRect> none = Word("None", dialog);
        ASSERT_TRUE(none) << "no interpolation mode None";
        XInput::Click(QPoint(none->left() - 14, none->center().y()));
        // OK (the dialog's default button) by its text, else by the Return key
        if (std::optional<QRect> ok = Word("OK", QRect(dialog.left(), dialog.bottom() - 60, dialog.width(), 64)))
            XInput::Click(ok->center());
        auto closed = [&](const QImage& s) { return korvia::test::Changed(s, options, dialog) > dialog.width() * dialog.height() / 3; };
        if (!Until(closed, 3s)) XInput::Key("Return");
        ASSERT_TRUE(Until(closed, 10s)) << "Options stays open";
        const bool hard = Until([&](const QImage& s) { return softEdge(s) == 0; }, steps.Limit("options"));
        if (!hard) wrong += (wrong.empty() ? "" : "; ") + std::string("still drawn smoothly");
        steps.Check("options", wrong);
        Keep("10-options");
    }

    // The window closed from the menu: the study manager is back with the study.
    {
        std::string wrong;
        if (::testing::AssertionResult menu = Menu({"View", "Close Window"}); !menu) wrong = menu.message();
        // its window is listed again, and the study's row is on the screen
        const bool back = wrong.empty() && Until([&](const QImage&) {
            return !korvia::test::ToolOutput("xdotool search --onlyvisible --name 'Study Manager'").empty() &&
                   Word("Phantom", korvia::test::Drawn(Last()));
        }, steps.Limit("close"));
        if (wrong.empty() && !back) wrong = "no study manager after the window closed";
        steps.Check("close", wrong);
        Keep("11-closed");
    }
    EXPECT_TRUE(session->Process().running());
    if (!steps.told.empty()) {
        std::string told;
        for (const std::string& t : steps.told) told += "\n  " + t;
        GTEST_SKIP() << "steps that wait for others' work:" << told;
    }
}

// A study opened again into a new window (No to closing the current one, No to adding to it)
// comes to the front at its first slice, in front of the old window scrolled away; the Window
// menu lists both and brings the old one back.
TEST_F(Scenario, AStudyOpenedIntoANewWindowComesToTheFrontAndTheWindowMenuReachesBoth) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int opened = *tile.Slice(Last());
    const int scrolled = opened + (opened == phantom.slices - 1 ? -10 : 10);
    XInput::Wheel(tile.At(0.5, 0.3), 10);
    ASSERT_TRUE(Until([&](const QImage& s) { return tile.Slice(s) == scrolled; })) << "the old window did not scroll";
    // The view's commands stay open to it while the frame is not the active window (the study
    // manager had the activation): Invert from the menu, and back.
    const QImage file = Reference(scrolled, phantom.center, phantom.width);
    for (bool inverted : {true, false}) {
        ASSERT_TRUE(Menu({"View", "Invert"}));
        EXPECT_TRUE(Until([&](const QImage& s) { return tile.Mismatches(s, file, scrolled, {}, inverted).empty(); }))
            << "Invert did not reach the view: " << tile.Mismatches(Last(), file, scrolled, {}, inverted);
    }

    const QImage before = Settled();
    ASSERT_TRUE(Menu({"View", "Study Manager"}));
    const QImage listed = Settled(500ms);
    std::optional<QRect> patient = Word("Phantom", korvia::test::ChangedBox(before, listed));
    ASSERT_TRUE(patient) << "the study manager does not list the study";
    XInput::Click(patient->center(), XInput::Left, 2);
    for (const char* question : {"Close", "Add"}) {
        std::optional<QRect> no;
        ASSERT_TRUE(Until([&](const QImage& s) {
            const QImage now = s;
            return Word(question, Last().rect()) && (no = Word("No", korvia::test::ChangedBox(listed, now)));
        })) << "no question \"" << question << "\"";
        Keep(std::string("new-window-") + question);
        XInput::Click(no->center());
        Settled(500ms);
    }
    // the new window in front shows the first slice again
    const bool front = Until([&](const QImage& s) { return tile.Slice(s) == opened; });
    Keep("new-window-front");
    EXPECT_TRUE(front) << "the new window stays behind: slice " << tile.Slice(Last()).value_or(-1) << " shown";

    // Window lists both windows (chosen by their numbers, Alt+W 1 and Alt+W 2): the first brings
    // the scrolled one back to the front, the second the new one.
    XInput::FocusAt(tile.At(0.5, 0.3));
    for (auto [number, slice] : {std::pair{"1", scrolled}, std::pair{"2", opened}}) {
        ASSERT_TRUE(XInput::Key("alt+w"));
        Settled();
        ASSERT_TRUE(XInput::Key(number));
        EXPECT_TRUE(Until([&](const QImage& s) { return tile.Slice(s) == slice; })) << "window " << number << " is not in front";
    }
    EXPECT_TRUE(session->Process().running());
}

// The opened study's window is titled by the patient as the study list names him (no carets),
// with the study's date and time and nothing after them; the Window menu lists it so.
TEST_F(Scenario, TheWindowIsTitledByThePatientsNameAsTheListShowsIt) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    std::string titles;
    ASSERT_TRUE(Eventually([&] {
        titles = korvia::test::ToolOutput("xdotool search --name 'Phantom' getwindowname %@ 2>/dev/null");
        return titles.find("Phantom Scenario, ") != std::string::npos;
    }, 20s, 200ms)) << "the window titles: " << titles;
    EXPECT_EQ(titles.find('^'), std::string::npos) << titles;
    std::istringstream lines(titles);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Phantom") == std::string::npos) continue;
        EXPECT_EQ(line.find("/ ]"), std::string::npos) << line;
        while (!line.empty() && (line.back() == ' ' || line.back() == ']')) line.pop_back();
        EXPECT_NE(line.back(), '/') << "a separator after the last study: " << line;
    }
    ASSERT_TRUE(Menu({"Window"}));
    EXPECT_TRUE(AwaitWord("Phantom Scenario", Last().rect())) << "the Window menu's entry";
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

// Closing the last series window takes the thumbnail panel with it: no empty black panel stays
// beside the study manager.
TEST_F(Scenario, TheThumbnailPanelGoesWithTheLastWindow) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    std::optional<QRect> restore = AwaitWord("Restore", Last().rect(), 20s);
    ASSERT_TRUE(restore) << "no thumbnail panel";
    Keep("panel-shown");
    std::optional<QRect> close = Word("Close", QRect(0, 0, Last().width(), 160));
    ASSERT_TRUE(close) << "no Close Window button";
    XInput::Click(close->center());
    ASSERT_TRUE(Until([&](const QImage&) { return Word("Find", korvia::test::Drawn(Settled(500ms))).has_value(); }, 20s))
        << "the study manager does not come back";
    Keep("panel-gone");
    EXPECT_FALSE(Word("Restore", Last().rect())) << "the panel stays";
    // where the panel's button was, the frame's ground and not the panel's black
    int black = 0, all = 0;
    for (int y = restore->top() - 300; y <= restore->bottom(); y += 4)
        for (int x = restore->left(); x <= restore->right(); x += 4)
            if (Last().rect().contains(x, y)) ++all, black += qGray(Last().pixel(x, y)) < 16;
    EXPECT_LT(black, all / 2) << "black where the panel was";
    EXPECT_TRUE(session->Process().running());
}

// A study whose files were cut short: its thumbnail says the image cannot be displayed, as its
// tile does, instead of "Loading ..." for ever (told apart by the width of the thumbnail's text
// inside its frame).
TEST_F(Scenario, TheThumbnailOfAnImageThatCannotBeReadSaysSo) {
    for (const fs::path& file : files) fs::resize_file(file, fs::file_size(file) * 3 / 5);
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    std::optional<QRect> restore = AwaitWord("Restore", Last().rect(), 30s);
    ASSERT_TRUE(restore) << "no thumbnail panel";
    EXPECT_TRUE(AwaitWord("Unable", QRect(restore->right(), 0, Last().width() - restore->right(), Last().height()), 20s))
        << "the tile does not say it";
    // the extent of the text inside the thumbnail's frame (the green of a series on display)
    auto textWidth = [&](const QImage& s) {
        auto green = [&](int x, int y) {
            const QRgb p = s.pixel(x, y);
            return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60;
        };
        // the frame's top and bottom edges are the long green rows (the tab's icon is short)
        int top = -1, bottom = -1, left = s.width(), right = -1;
        for (int y = 160; y < restore->top(); ++y) {
            int run = 0, first = -1, last = -1;
            for (int x = 0; x <= restore->right(); ++x)
                if (green(x, y)) {
                    ++run;
                    if (first < 0) first = x;
                    last = x;
                }
            if (run <= 40) continue;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, first), right = std::max(right, last);
        }
        if (top < 0 || bottom < top) return -1;
        const QRect inside = QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(8, 8, -8, -8);
        left = s.width(), right = -1;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (qGray(s.pixel(x, y)) > 40) left = std::min(left, x), right = std::max(right, x);
        return right - left;
    };
    int width = 0;
    const bool said = Until([&](const QImage& s) { return (width = textWidth(s)) > 30; }, 20s);
    Keep("thumbnail-unreadable");
    EXPECT_TRUE(said) << "the thumbnail's text is " << width << " pixels wide: still \"Loading ...\"";
    EXPECT_TRUE(session->Process().running());
}

// A PET-CT whose PT series came in last: the study list's CT filter still lists it, as its PT
// filter does, and the MR filter leaves it out.
TEST_F(Scenario, APetCtIsListedByTheFilterOfEitherModality) {
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (int k = 0; k < 3; ++k) {
            Attributes a = phantom.SliceAttributes(k);
            a[0x00080060] = "PT", a[0x0020000E] = phantom.Series() + "0", a[0x00080018] = phantom.Series() + "0." + std::to_string(k + 1);
            a[0x00200011] = "2", a[0x0008103E] = "PET";
            const fs::path file = index->store / phantom.study / (phantom.Series() + "0") / ("pt" + std::to_string(k) + ".dcm");
            fs::create_directories(file.parent_path());
            MakeFile(file, a, phantom.Pixels(k));
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
        }
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect list = korvia::test::Drawn(manager);
    ASSERT_TRUE(Word("Phantom", list)) << "the study's row is not on the screen";
    auto listed = [&](bool expected) {
        return Until([&](const QImage& s) { return korvia::test::FindWord(s, list, "Phantom", index->root.path()).has_value() == expected; }, 15s);
    };
    ASSERT_TRUE(FilterOnly("MR"));
    EXPECT_TRUE(listed(false)) << "the PET-CT is listed with MR only";
    ASSERT_TRUE(FilterOnly("CT"));
    EXPECT_TRUE(listed(true)) << "the PET-CT is not listed with CT only";
    ASSERT_TRUE(FilterOnly("PT"));
    EXPECT_TRUE(listed(true)) << "the PET-CT is not listed with PT only";
    EXPECT_TRUE(session->Process().running());
}

// A series whose middle slice (the one its thumbnail shows) was cut short: the thumbnail shows a
// readable slice of the series instead, the body's grey, not a failure text.
TEST_F(Scenario, TheThumbnailOfASeriesWithADamagedMiddleSliceShowsAReadableOne) {
    const fs::path& middle = files[static_cast<std::size_t>((phantom.slices - 1) / 2)];
    fs::resize_file(middle, fs::file_size(middle) - 4000);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    std::optional<QRect> restore = AwaitWord("Restore", Last().rect(), 30s);
    ASSERT_TRUE(restore) << "no thumbnail panel";
    const int body = Body();
    const QRect panel(0, 160, restore->right(), std::max(0, restore->top() - 160));
    auto grey = [&](const QImage& s) {
        int n = 0;
        for (int y = panel.top(); y < panel.bottom(); ++y)
            for (int x = panel.left(); x < panel.right(); ++x) n += std::abs(qGray(s.pixel(x, y)) - body) <= 3;
        return n;
    };
    const bool pictured = Until([&](const QImage& s) { return grey(s) > 800; }, 30s);
    Keep("thumbnail-damaged-middle");
    EXPECT_TRUE(pictured) << "the thumbnail shows no slice of the series";
    EXPECT_FALSE(Word("Unable", panel)) << "the thumbnail says the series cannot be shown";
    EXPECT_TRUE(session->Process().running());
}

// The study manager's Hanging Protocols box and its number of priors are the user's: written to
// her profile at the logout and shown again at her next login.
TEST_F(Scenario, TheStudyManagersProtocolChoiceLastsToTheNextLogin) {
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> box = Word("Hanging Protocols", korvia::test::Drawn(manager));
    ASSERT_TRUE(box) << "no Hanging Protocols box";
    XInput::Click(box->center());
    std::optional<QRect> priors;
    ASSERT_TRUE(Until([&](const QImage& s) { return (priors = Word("Priors", korvia::test::Drawn(s))).has_value(); }, 10s));
    XInput::Click(priors->center());
    for (int i = 0; i < 2; ++i) XInput::Key("Up");
    XInput::Key("Tab");  // the number read without its selection
    ASSERT_TRUE(AwaitWord("Priors: 2", korvia::test::Drawn(Last()))) << "the priors did not step";
    Keep("protocols-chosen");

    ASSERT_TRUE(Menu({"File", "Log In as Another User"}));
    // Yes of the question, not the manager's Yesterday
    std::optional<QRect> question, yes;
    ASSERT_TRUE(Until([&](const QImage&) { return (question = Word("log user", Last().rect())).has_value(); }, 20s));
    ASSERT_TRUE((yes = Word("Yes", QRect(question->left() - 150, question->top(), 400, 90))));
    XInput::Click(yes->center());
    ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "the login dialog after the logout";
    std::string written;
    const fs::path own = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / korvia::test::ProgramSession::kUser;
    for (const auto& e : fs::directory_iterator(own))
        if (e.path().extension() == ".xml") written += ReadFile(e.path());
    EXPECT_TRUE(std::regex_search(written, std::regex(R"(<HangingProtocolSetting\b[^>]*NumberPriors="2")")) &&
                std::regex_search(written, std::regex(R"(<HangingProtocolSetting\b[^>]*Enabled="1")")))
        << "not in the profile";

    Settled(500ms);
    ASSERT_TRUE(TypedIntoLogin());
    ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 30s)) << "no study manager";
    EXPECT_TRUE(AwaitWord("Priors: 2", korvia::test::Drawn(Settled()))) << "the choice is not shown again";
    Keep("protocols-again");
    EXPECT_TRUE(session->Process().running());
}

// One audit entry as the audit service received it: event, event type, outcome and user.
struct AuditEntry {
    std::string event, type, outcome, user, object;
    bool operator==(const AuditEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const AuditEntry& e) {
    return out << e.event << "/" << e.type << "/" << e.outcome << "/" << e.user << (e.object.empty() ? "" : "/" + e.object);
}
AuditEntry ReadEntry(const std::string& xml) {
    auto attribute = [&](const std::string& element, const std::string& name) {
        const std::regex pattern("<" + element + "\\b[^>]*\\b" + name + "=\"([^\"]*)\"");
        std::smatch m;
        return std::regex_search(xml, m, pattern) ? m[1].str() : std::string();
    };
    return {attribute("EventID", "code"), attribute("EventTypeCode", "code"),
            attribute("EventIdentification", "EventOutcomeIndicator"), attribute("ActiveParticipant", "UserID"),
            attribute("ParticipantObjectIdentification", "ParticipantObjectID")};
}

// A session's audit trail as a local audit service receives it from the running program: a
// refused login and the login, the study viewed, a lock on demand (Ctrl+L), a refused unlock and
// the unlock, and the logout from the File menu. The refusals are told on the screen.
// The start-up picture goes once the start is over: the login dialog, and every image after it,
// is never under it. A stop asked after a refused login ends the viewer, as a close does.
TEST_F(Scenario, TheSplashIsGoneByTheLoginAndAStopAfterARefusedLoginEndsTheViewer) {
    session->Start();
    ASSERT_TRUE(session->Process().started());
    // From the moment X shows the login dialog, it is the program's only window there: the
    // splash, on top of every window while it lasts, is gone (the dialog hides it, but not the
    // frame and the image the login shows next).
    ASSERT_FALSE(XInput::WindowBox("Korvia", 60).isEmpty()) << "no login dialog";
    std::string shown;
    korvia::test::RunTool("xdotool search --onlyvisible --pid " + std::to_string(session->Process().pid()), &shown, false);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << "windows shown beside the login dialog:\n" << shown;
    ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "no login dialog drawn";
    Settled(500ms);
    Keep("splash-1-login");
    ASSERT_TRUE(TypedIntoLogin("Wrong-1"));
    ASSERT_TRUE(Until([&](const QImage&) { return Word("not correct", Last().rect()).has_value(); }, 20s))
        << "a refused login is told";
    Keep("splash-2-refused");
    ASSERT_EQ(::kill(session->Process().pid(), SIGTERM), 0);
    EXPECT_GE(session->Process().waitMs(20000), 0) << "SIGTERM at the login does not end the viewer";
}

TEST_F(Scenario, TheSessionsLoginsLocksAndStudyViewedReachTheAuditService) {
    korvia::studyservices::test::AuditSink sink;
    {
        auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Admin");
        ASSERT_TRUE(admin);
        ASSERT_FALSE(admin->SetDword("Audit Level", 1));
        ASSERT_FALSE(admin->SetString("Auditor URI", "tcp://127.0.0.1:" + std::to_string(sink.port()) + "/AuditHost"));
    }
    const std::string user = korvia::test::ProgramSession::kUser;
    auto entries = [&] {
        std::vector<AuditEntry> read;
        for (const std::string& m : sink.Messages()) read.push_back(ReadEntry(m));
        return read;
    };
    auto arrived = [&](const AuditEntry& wanted) {
        return Eventually([&] {
            const auto now = entries();
            return std::find(now.begin(), now.end(), wanted) != now.end();
        }, 20);
    };
    auto shown = [&](const std::string& text) { return Word(text, Last().rect()).has_value(); };
    const AuditEntry refused{"110114", "110122", "4", user, ""}, login{"110114", "110122", "0", user, ""},
        logout{"110114", "110123", "0", user, ""};

    session->Start();
    ASSERT_TRUE(session->Process().started());
    ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "no login dialog";
    Settled(500ms);
    ASSERT_TRUE(TypedIntoLogin("Wrong-1"));
    ASSERT_TRUE(Until([&](const QImage&) { return shown("not correct"); }, 20s)) << "a refused login is told";
    Keep("audit-1-login-refused");
    ASSERT_TRUE(arrived(refused));
    std::optional<QRect> ok = Word("OK", Last().rect());
    ASSERT_TRUE(ok);
    XInput::Click(ok->center());
    ASSERT_TRUE(Until([&](const QImage&) { return !shown("not correct"); }, 10s));
    ASSERT_TRUE(session->AwaitLoginDialog(20s));
    Settled(500ms);
    ASSERT_TRUE(TypedIntoLogin());
    ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 30s)) << "no study manager";
    EXPECT_TRUE(arrived(login));

    std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(Settled()));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    EXPECT_TRUE(arrived({"110103", "", "0", user, phantom.study})) << "the study viewed";
    // the thumbnail panel's entries too name the study
    auto viewed = [&] {
        std::vector<AuditEntry> found;
        for (const AuditEntry& e : entries())
            if (e.event == "110103") found.push_back(e);
        return found;
    };
    EXPECT_TRUE(Eventually([&] { return viewed().size() >= 2; }, 20)) << "no study-viewed entry of the thumbnails";
    for (const AuditEntry& e : viewed()) EXPECT_EQ(e.object, phantom.study) << e;

    // Locked on demand: a wrong password is told, the right one unlocks.
    Settled(1000ms);
    XInput::FocusAt(korvia::test::Drawn(Last()).center());
    ASSERT_TRUE(XInput::Key("ctrl+l"));
    std::optional<QRect> locked;
    ASSERT_TRUE(Until([&](const QImage&) { return (locked = Word("locked", Last().rect())).has_value(); }, 20s))
        << "no lock dialog";
    EXPECT_TRUE(arrived({"110114", "110123", "0", user, ""})) << "the lock";
    XInput::FocusAt(locked->center());
    ASSERT_TRUE(XInput::Type("nope") && XInput::Key("Return"));
    ASSERT_TRUE(Until([&](const QImage&) { return shown("not correct"); }, 20s)) << "a refused unlock is told";
    Keep("audit-2-unlock-refused");
    EXPECT_TRUE(arrived({"110114", "110122", "4", user, ""}));
    locked = Word("locked", Last().rect());
    ASSERT_TRUE(locked);
    XInput::FocusAt(locked->center());
    ASSERT_TRUE(XInput::Type(korvia::test::ProgramSession::kPassword) && XInput::Key("Return"));
    ASSERT_TRUE(Until([&](const QImage&) { return !shown("locked"); }, 20s)) << "still locked";

    // Logged out from the File menu, after the question.
    ASSERT_TRUE(Menu({"File", "Log In as Another User"}));
    std::optional<QRect> yes;
    ASSERT_TRUE(Until([&](const QImage&) { return (yes = Word("Yes", Last().rect())).has_value(); }, 20s));
    XInput::Click(yes->center());
    ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "the login dialog after the logout";
    ASSERT_TRUE(arrived(logout));

    // The session's own entries came in the order it made them.
    std::vector<AuditEntry> trail;
    for (const AuditEntry& e : entries())
        if (e.event == "110114") trail.push_back(e);
    EXPECT_EQ(trail, (std::vector<AuditEntry>{refused, login, {"110114", "110123", "0", user, ""},
                                              {"110114", "110122", "4", user, ""}, login, logout}));
    EXPECT_TRUE(session->Process().running());
}

// ---- the profile's corner texts and the mammography marker

// The section of alice's profile: on CT the patient's name top left and the window bottom right;
// on MG four rows of text top left with the marker's row after them.
const char* kOverlaySection = R"(<KORVIAOVERLAY>
  <DISPLAYITEMDEFINITION>
    <MANDATORYITEMS><DISPLAYITEM item="M_CompressionInfo"/><DISPLAYITEM item="M_MammoLossyWarning"/>
      <DISPLAYITEM item="M_NonPrimaryStudy"/><DISPLAYITEM item="M_NotToScale"/><DISPLAYITEM item="M_SizesAreApproximate"/></MANDATORYITEMS>
    <KORVIADEFINEDITEMS><DISPLAYITEM item="E_WindowLevel"/></KORVIADEFINEDITEMS>
    <USERDEFINEDITEMS><DISPLAYITEM item="PatientName" tag="0x00100010" vr="PN"/></USERDEFINEDITEMS>
    <CONDITIONALMANDATORYITEMS><DISPLAYITEM item="CM_ShowMammoMarker"/></CONDITIONALMANDATORYITEMS>
  </DISPLAYITEMDEFINITION>
  <LAYOUTDEFINITION>
    <MODALITYOVERLAY modality="CT">
      <QUADRANT location="TL"><ROW><OVERLAYITEM item="PatientName"/></ROW></QUADRANT>
      <QUADRANT location="BR"><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW></QUADRANT>
    </MODALITYOVERLAY>
    <MODALITYOVERLAY modality="MG">
      <QUADRANT location="TL"><ROW><OVERLAYITEM item="PatientName"/></ROW><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW>
        <ROW><OVERLAYITEM item="PatientName"/></ROW><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW>
        <ROW><OVERLAYITEM item="CM_ShowMammoMarker"/></ROW></QUADRANT>
    </MODALITYOVERLAY>
  </LAYOUTDEFINITION>
</KORVIAOVERLAY>)";

// alice's own profile: the shipped one with the section above (or another) in place of its own.
std::string WriteOwnProfile(const std::string& section = kOverlaySection) {
    std::string text = ReadFile(korvia::platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml");
    const std::size_t from = text.find("<KORVIAOVERLAY"), to = text.find("</KORVIAOVERLAY>");
    if (from == std::string::npos || to == std::string::npos) return {};
    text.replace(from, to + std::strlen("</KORVIAOVERLAY>") - from, section);
    const fs::path own = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / korvia::test::ProgramSession::kUser;
    fs::create_directories(own);
    std::ofstream(own / "UserProfile.xml") << text;
    return text;
}

// What the profile's layout shows in a quadrant for a header, through the overlay model.
std::string LayoutText(const std::string& profile, const char* modality, int quadrant,
                       const std::map<std::uint32_t, std::string>& header) {
    korvia::viewer::COverlayManager manager(korvia::viewer::ui::ParseXml(profile));
    if (!manager.LoadKorviaOverlay()) return "<no section>";
    korvia::viewer::COverlayDefinition& d = *manager.Definition();
    korvia::viewer::CModalityOverlay* layout = d.FindModalityOverlay(modality);
    korvia::viewer::CQuadrantOverlay* q = layout ? layout->FindQuadrant(quadrant) : nullptr;
    if (!q || q->rows.empty()) return "<no row>";
    const korvia::viewer::OverlaySources sources{&header, &d.mandatoryItems, &d.korviaDefinedItems, &d.userDefinedItems,
                                                 &d.conditionalMandatoryItems};
    return q->rows.front()->GetText(sources);
}

// The words of a text, without the punctuation that reading a screen may drop.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) word += c;
        else if (!word.empty()) words.push_back(word), word.clear();
    }
    return words;
}

class OverlayScenario : public Scenario {
protected:
    void LogIn() {
        session->Start();
        ASSERT_TRUE(session->Process().started());
        ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "no login dialog";
        Settled(500ms);
        ASSERT_TRUE(TypedIntoLogin());
        ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Drawn(s).width() > 900; }, 30s)) << "no study manager";
        manager = Settled();
    }
    // The box of `text`'s first word read in `area` (light text on the image's dark ground).
    std::optional<QRect> Shown(const std::string& text, const QRect& area) {
        for (int threshold : {-1, 100}) {
            const std::vector<korvia::test::Word> read = korvia::test::ReadWords(Last(), area, index->root.path(), true, threshold);
            std::optional<QRect> box;
            bool all = true;
            for (const std::string& w : Words(text)) {
                std::optional<QRect> at;
                for (const auto& r : read)
                    if (r.text.find(w) != std::string::npos) at = r.box;
                if (!at) all = false;
                else if (!box) box = at;
            }
            if (all && box) return box;
        }
        return std::nullopt;
    }
    QImage manager;

    // The phantom's slice marked as a key image from the Tools menu: the marker, and the mark box
    // below it in the tile's corner, stand clear of the lower right corner text, which still
    // shows `expected`.
    void MarkAndLookAtTheLowerRightCorner(const std::string& step, const std::string& expected) {
        SetNumber("Disable Key Image Server", 0);
        SetText("Key Image Server", "local");
        PhantomScreen tile(phantom);
        QImage opened;
        LogInAndOpen(tile, opened);
        if (HasFatalFailure()) return;
        auto marker = [](const QImage& s) {
            QRect box;
            for (int y = 0; y < s.height(); ++y)
                for (int x = 0; x < s.width(); ++x)
                    if (s.pixel(x, y) == qRgb(255, 255, 0)) box |= QRect(x, y, 1, 1);
            return box;
        };
        XInput::Click(tile.At(0.5, 0.3));
        Settled();
        ASSERT_TRUE(Menu({"Tools", "Key Images", "Toggle Key Image"}));
        QRect key;
        ASSERT_TRUE(Until([&](const QImage& s) { return (key = marker(s)).width() >= 8; }, 10s)) << "no key marker on the tile";
        const QImage marked = Settled(1000ms);
        key = marker(marked);
        Keep(step);
        // the marker stands 1.6 mark boxes above the box, which ends at the tile's corner
        const QRect corner(QPoint(key.left() - 2, key.top() - 2), QPoint(key.right() + 2, key.bottom() + 26));
        const QRect lowerRight(tile.Visible().center().x(), tile.Visible().center().y(), corner.right() - tile.Visible().center().x() + 1,
                               corner.bottom() - tile.Visible().center().y() + 1);
        // no letter there: the text is pure white, the marks and the selected tile's frame are not
        int letters = 0;
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            for (int x = corner.left(); x <= corner.right(); ++x) letters += marked.pixel(x, y) == qRgb(255, 255, 255);
        EXPECT_EQ(letters, 0) << "the text reaches under the key marker or the mark box at " << corner.left() << ","
                              << corner.top();
        std::string read;
        bool shown = false;
        for (int threshold : {-1, 100}) {
            read.clear();
            for (const auto& w : korvia::test::ReadWords(marked, lowerRight, index->root.path(), true, threshold)) read += w.text + " ";
            if ((shown = read.find(expected) != std::string::npos)) break;
        }
        EXPECT_TRUE(shown) << "lower right: " << read;
        EXPECT_TRUE(session->Process().running());
    }
};

TEST_F(OverlayScenario, TheKeyMarkerStandsClearOfTheFieldOfView) { MarkAndLookAtTheLowerRightCorner("key-dfov", "DFOV"); }

// The same with a layout of alice's profile for CT: its lower right rows, the field of view and
// the window, keep clear of the marker too.
TEST_F(OverlayScenario, TheKeyMarkerStandsClearOfTheProfilesLowerRightRows) {
    std::string section = kOverlaySection;
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = section.find(from);
        if (at != std::string::npos) section.replace(at, from.size(), to);
        return at != std::string::npos;
    };
    ASSERT_TRUE(replace(R"(<DISPLAYITEM item="E_WindowLevel"/>)", R"(<DISPLAYITEM item="E_WindowLevel"/><DISPLAYITEM item="E_DFOV"/>)"));
    ASSERT_TRUE(replace(R"(<QUADRANT location="BR"><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW>)",
                        R"(<QUADRANT location="BR"><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW><ROW><OVERLAYITEM item="E_DFOV"/></ROW>)"));
    ASSERT_FALSE(WriteOwnProfile(section).empty());
    MarkAndLookAtTheLowerRightCorner("key-layout-rows", "DFOV");
}

TEST_F(OverlayScenario, TheProfilesCornerTextsShowWhereItPutsThemAndFollowTheOverlayPage) {
    const std::string profile = WriteOwnProfile();
    ASSERT_FALSE(profile.empty());
    // The model's texts for the phantom's file: its name as a person reads it, its window.
    const std::string name = LayoutText(profile, "CT", korvia::viewer::TOPLEFT, {{0x00100010, phantom.patientName}});
    EXPECT_EQ(name, "Phantom, Scenario");
    LogIn();
    if (HasFatalFailure()) return;
    std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    const QImage first = Reference(0, phantom.center, phantom.width);
    const int body = qGray(first.pixel(first.width() / 20, first.height() / 2));
    PhantomScreen tile(phantom);
    const QRect screenArea = Last().rect();
    ASSERT_TRUE(Until([&](const QImage& s) { return tile.Locate(s, screenArea, body) && tile.Slice(s); }, 30s)) << "no image";
    ASSERT_TRUE(Until([&](const QImage&) { return tile.Locate(Settled(1500ms), screenArea, body) && tile.Slice(Last()); }, 20s));

    // The pane's corners lie at the image's or beyond it, on the dark bars beside it.
    const QRect r = tile.Rect();
    const int left = std::max(0, r.left() - 320), right = std::min(screenArea.right(), r.right() + 320);
    const QRect upperLeft(left, std::max(0, r.top() - 8), r.center().x() - left, r.height() / 3);
    const QRect lowerLeft(left, r.bottom() - r.height() / 3, r.center().x() - left, r.height() / 3 + 8);
    const QRect upperRight(r.center().x(), upperLeft.top(), right - r.center().x(), upperLeft.height());
    const QRect lowerRight(r.center().x(), lowerLeft.top(), right - r.center().x(), lowerLeft.height());
    std::optional<QRect> shownName = Shown(name, upperLeft);
    ASSERT_TRUE(shownName) << "\"" << name << "\" not read top left";
    EXPECT_FALSE(Shown(name, upperRight)) << "the name also top right";
    // its letters against the empty corner across the image: the same box mirrored
    const QRect mirrored(2 * r.center().x() - shownName->right(), shownName->top(), shownName->width(), shownName->height());
    auto bright = [](const QImage& s, const QRect& box) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) n += qGray(s.pixel(x, y)) > 200;
        return n;
    };
    EXPECT_GT(bright(Last(), *shownName), bright(Last(), mirrored) + 10) << "no text where the name was read";
    std::string window;
    bool windowShown = false;
    for (int threshold : {-1, 100}) {
        window.clear();
        for (const auto& w : korvia::test::ReadWords(Last(), lowerRight, index->root.path(), true, threshold)) window += w.text + " ";
        if ((windowShown = std::regex_search(window, std::regex(R"(W\s*:?\s*400\s+L\s*:?\s*40)")))) break;
    }
    EXPECT_TRUE(windowShown) << "bottom right: " << window;

    // Options, its overlay page for CT: the name goes bottom left; saved, the view shows it there.
    const QImage before = Settled();
    ASSERT_TRUE(Menu({"View", "Options"}));
    const QImage options = Settled(500ms);
    const QRect dialog = korvia::test::ChangedBox(before, options);
    std::optional<QRect> tab = Word("Overlay", dialog);
    ASSERT_TRUE(tab) << "no overlay page";
    XInput::Click(tab->center());
    const QImage page = Settled(500ms);
    std::optional<QRect> label = Word("modality", QRect(dialog.left(), dialog.top() + 60, dialog.width(), dialog.height() - 60));
    ASSERT_TRUE(label) << "no layout box";
    XInput::Click(QPoint(label->left() + 40, label->bottom() + 30));
    XInput::Key("ctrl+a");
    XInput::Type(R"(<MODALITYOVERLAY modality="CT"><QUADRANT location="BL"><ROW><OVERLAYITEM item="PatientName"/></ROW></QUADRANT>)"
                 R"(<QUADRANT location="BR"><ROW><OVERLAYITEM item="E_WindowLevel"/></ROW></QUADRANT></MODALITYOVERLAY>)");
    std::optional<QRect> save = Word("Save", QRect(dialog.left(), dialog.center().y(), dialog.width(), dialog.height() / 2));
    ASSERT_TRUE(save) << "no Save button";
    XInput::Click(save->center());
    const bool moved = Until([&](const QImage& s) { return korvia::test::Changed(page, s, *shownName) > 20; }, 15s);
    EXPECT_TRUE(moved) << "the name stays top left with the dialog open";
    Settled(500ms);
    EXPECT_TRUE(Shown(name, lowerLeft)) << "the name is not bottom left";
    EXPECT_FALSE(Shown(name, upperLeft)) << "the name is still top left";
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

TEST_F(OverlayScenario, AMammogramShowsItsMarkerWhereTheProfilePutsIt) {
    // An MG image of a dark, even grey, right breast seen cranio-caudally.
    {
        Toolkit toolkit;
        const std::string study = "1.2.826.0.1.3680043.9.76";
        const fs::path file = index->store / study / (study + ".1") / (study + ".1.1.dcm");
        fs::create_directories(file.parent_path());
        // as large as the pane shows whole, so that the marker's letters are large enough to read
        std::vector<unsigned char> pixels(512 * 512 * 2);
        for (std::size_t i = 0; i < pixels.size(); i += 2) pixels[i] = 0, pixels[i + 1] = 2;  // 512 of 4095
        MakeFile(file, {{0x00020002, "1.2.840.10008.5.1.4.1.1.1.2"}, {0x00080016, "1.2.840.10008.5.1.4.1.1.1.2"},
                        {0x00080060, "MG"}, {0x00100010, "Mammo^Marker"}, {0x00100020, "MG76"}, {0x0020000D, study},
                        {0x0020000E, study + ".1"}, {0x00080018, study + ".1.1"}, {0x00080020, "20240306"},
                        {0x00200013, "1"}, {0x00200062, "R"}, {0x00185101, "CC"}, {0x00280010, "512"}, {0x00280011, "512"},
                        {0x00280030, "0.1\\0.1"}, {0x00281050, "2048"}, {0x00281051, "4096"}},
                 pixels);
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
    }
    ASSERT_FALSE(WriteOwnProfile().empty());
    // offsets of unit 2: the marker follows the overlay text of its corner
    SetText("Marker Settings", "2,0,25,25,0,1,50,50,1,-1,-1,1,-1,-1,1");
    LogIn();
    if (HasFatalFailure()) return;
    std::optional<QRect> patient = Word("Mammo", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the mammogram's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // The toolbar out of the way, so that the mammogram is shown large enough to read its marker.
    ASSERT_TRUE(Menu({"Appearance", "Auto-hide Toolbar"}));
    // The image: the box of its even grey, the dark grey seen most on the screen (not the empty
    // workspace's (64, 64, 64), shown until the study's window is drawn).
    QRect image;
    ASSERT_TRUE(Until([&](const QImage& s) {
        std::map<int, int> greys;
        for (int y = 0; y < s.height(); y += 2)
            for (int x = 0; x < s.width(); x += 2) {
                const QRgb p = s.pixel(x, y);
                if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qGray(p) > 8 && qGray(p) < 160 && qGray(p) != 64)
                    ++greys[qGray(p)];
            }
        int grey = -1, most = 0;
        for (const auto& [g, n] : greys)
            if (n > most) grey = g, most = n;
        QRect box;
        for (int y = 0; grey >= 0 && y < s.height(); y += 2)
            for (int x = 0; x < s.width(); x += 2)
                if (qGray(s.pixel(x, y)) == grey) box |= QRect(x, y, 2, 2);
        image = box;
        return most > 40000 && box.width() > 300 && box.height() > 300;
    }, 30s)) << "no mammogram on the screen";
    Settled(1500ms);
    const QRect upperLeft(image.left(), image.top(), image.width() / 2, image.height() / 2);
    const QRect lowerRight(image.center().x(), image.center().y(), image.width() / 2, image.height() / 2);
    // The marker, laterality above view position in its frame, top left where the layout puts it,
    // below the corner's four rows of text.
    // The marker comes with the corner texts, which a busy machine may draw a moment after the picture.
    std::optional<QRect> view;
    Until([&](const QImage&) { return (view = Shown("CC", upperLeft)).has_value(); }, 20s);
    EXPECT_TRUE(view) << "no marker top left";
    EXPECT_FALSE(Shown("CC", lowerRight)) << "the marker in its built-in corner";
    int textBottom = -1;
    const QRect corner(0, image.top() - 40, image.center().x(), image.height() / 2);
    for (const auto& w : korvia::test::ReadWords(Last(), corner, index->root.path(), true))
        if (w.text.find("Marker") != std::string::npos || w.text.find("W:") != std::string::npos) textBottom = std::max(textBottom, w.box.bottom());
    EXPECT_GT(textBottom, image.top()) << "no rows of text top left";
    if (view) {
        EXPECT_GT(view->top(), textBottom) << "the marker does not follow the text";
    }
    if (view) {
        EXPECT_TRUE(Shown("R", QRect(view->left() - 20, view->top() - view->height() * 3, view->width() + 40, view->height() * 3)))
            << "no laterality above the view position";
    }
    EXPECT_TRUE(session->Process().running());
}

// The study manager's filter options and every page of Options, opened from the program: each
// page shows its controls (a page the program does not have is a tab that cannot be chosen), and
// a change made on a page is seen where it acts: the study list, the view, the settings the
// login and the study queries read.
TEST_F(Scenario, EveryOptionsPageOpensAndItsChangeIsSeenWhereItActs) {
    // the workstation's administrator may write the Admin key: the administrator page is shown
    {
        auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Admin");
        ASSERT_TRUE(admin);
        // auditing off, its channel set: the administrator page reads both
        ASSERT_FALSE(admin->SetDword("Audit Level", 0));
        ASSERT_FALSE(admin->SetString("Auditor URI", "tcp://127.0.0.1:1/AuditHost"));
        // the general page lets the user leave it once the disc folder exists
        auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                              "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(settings);
        ASSERT_FALSE(settings->SetString("CD Dir", index->root.path().string()));
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect list = korvia::test::Drawn(manager);
    ASSERT_TRUE(Word("Phantom", list)) << "the study's row is not on the screen";

    // The study filter of the local tab: MR only leaves the CT study out, all modalities bring it
    // back. A box is on when its square holds the dark pixels of a check mark.
    auto filter = [&](bool mrOnly) -> ::testing::AssertionResult {
        const QImage before = Settled();
        std::optional<QRect> button = Word("Options", korvia::test::Drawn(before));
        if (!button) return ::testing::AssertionFailure() << "no Options button in the study manager";
        XInput::Click(button->center());
        // the dialog drawn (its box is larger than the button's press), then still
        Until([&](const QImage& s) {
            const QRect changed = korvia::test::ChangedBox(before, s);
            return changed.width() > 200 && changed.height() > 150;
        }, 10s);
        const QImage shown = Settled(500ms);
        const QRect dialog = korvia::test::ChangedBox(before, shown);
        const std::vector<korvia::test::Word> words = korvia::test::ReadWords(shown, dialog, index->root.path());
        auto box = [](const QRect& label) { return QRect(label.left() - 19, label.top() - 1, 14, label.height() + 2); };
        auto on = [&](const QRect& square) {
            int dark = 0;
            for (int y = square.top(); y <= square.bottom(); ++y)
                for (int x = square.left(); x <= square.right(); ++x) dark += qGray(Last().pixel(x, y)) < 90;
            return dark > 6;
        };
        if (mrOnly) {
            for (const char* code : {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"}) {
                // a checked box's mark may be read into the word before the code
                const std::string c = code;
                std::optional<QRect> label;
                for (const korvia::test::Word& w : words)
                    if (w.text.size() >= c.size() && w.text.size() <= c.size() + 3 &&
                        w.text.compare(w.text.size() - c.size(), c.size(), c) == 0) {
                        const int width = w.box.width() * static_cast<int>(c.size()) / static_cast<int>(w.text.size());
                        label = QRect(w.box.right() - width + 1, w.box.top(), width, w.box.height());
                    }
                if (!label) return ::testing::AssertionFailure() << "no box " << code << " in the filter dialog";
                if (on(box(*label)) != (std::string(code) == "MR")) {
                    XInput::Click(box(*label).center());
                    Settled(200ms);
                }
            }
        } else {
            std::optional<QRect> all = korvia::test::FindIn(words, "All modalities");
            if (!all) return ::testing::AssertionFailure() << "no \"All modalities\" in the filter dialog";
            XInput::Click(box(*all).center());
        }
        Keep(mrOnly ? "12-filter-mr" : "12-filter-all");
        return Confirm(Settled(), dialog);
    };
    auto listed = [&](bool expected) {
        return Until([&](const QImage& s) { return korvia::test::FindWord(s, list, "Phantom", index->root.path()).has_value() == expected; }, 15s);
    };
    ASSERT_TRUE(filter(true));
    EXPECT_TRUE(listed(false)) << "the CT study is still listed with MR only";
    Keep("12-filtered");
    ASSERT_TRUE(filter(false));
    EXPECT_TRUE(listed(true)) << "the CT study is not back with all modalities";

    // The study opened: its view shows the per-modality option chosen below.
    std::optional<QRect> patient = Word("Phantom", list);
    ASSERT_TRUE(patient);
    XInput::Click(patient->center(), XInput::Left, 2);
    const QImage first = Reference(0, phantom.center, phantom.width);
    const int body = qGray(first.pixel(first.width() / 20, first.height() / 2));
    PhantomScreen tile(phantom);
    ASSERT_TRUE(Until([&](const QImage&) { return tile.Locate(Settled(1500ms), Last().rect(), body) && tile.Slice(Last()); }, 40s))
        << "no image of the study on the screen";
    auto softEdge = [&](const QImage& s) {
        const int y = tile.At(0, CtPhantom::kBandRow).y();
        const int a = PhantomScreen::Grey(s, tile.At(CtPhantom::BandColumn(4), CtPhantom::kBandRow));
        const int b = PhantomScreen::Grey(s, tile.At(CtPhantom::BandColumn(5), CtPhantom::kBandRow));
        int between = 0;
        for (int x = tile.At(0.55, 0).x(); x <= tile.At(0.65, 0).x(); ++x) {
            const int g = qGray(s.pixel(x, y));
            between += g > std::min(a, b) + 2 && g < std::max(a, b) - 2;
        }
        return between;
    };
    const QImage beforeOptions = Settled();
    ASSERT_GT(softEdge(beforeOptions), 1) << "drawn smoothly by default";

    ASSERT_TRUE(Menu({"View", "Options"}));
    // the sheet is shown once X has its window (a busy machine builds its pages a while)
    korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Options$'");
    const QImage opened = Settled(500ms);
    QRect dialog = korvia::test::ChangedBox(beforeOptions, opened);
    // The changed box also takes in whatever else redrew beside the sheet (the docked panel, the
    // view): the sheet's own window, where X tells it, places the tab row's arrows.
    if (const QRect sheet = XInput::WindowBox("^Options$"); sheet.width() > 300 && sheet.height() > 200) dialog = sheet;
    ASSERT_GT(dialog.width(), 300);
    Keep("13-options");
    // the tabs' row: where the first page's tab is (the changed box holds the menu bar too)
    std::optional<QRect> firstTab = AwaitWord("User Preferences", dialog);
    ASSERT_TRUE(firstTab) << "no tab User Preferences";
    const QRect tabs(dialog.left(), firstTab->top() - 8, dialog.width(), firstTab->height() + 16);
    // Each page by its tab: a word it shows, the clicks of its change.
    // A page not built shows its tab in grey, which is not read: it is clicked where it lies
    // between two tabs that are read (`at` of the way from the one to the other).
    struct Page {
        std::string tab, shows;
        std::vector<std::string> change;
        std::string after, before;
        double at = 0;
        bool byKey = false;  // past the row's end: the next page chosen by Ctrl+Tab
    };
    const Page pages[] = {
        {"User Preferences", "Modality", {">Advanced", "None"}},
        {"Preferences", "folder", {}},
        {"Volume", "Stereo", {}},
        {"Marker", "marker", {}},
        {"HIS/RIS", "library", {}},
        {"DICOM", "wildcard", {"Use the slow"}},
        {"Printers", "Host name", {}, "", "", 0, true},
        {"Administrator", "sources", {"Disable login timeout"}, "", "", 0, true},
        {"Visualization", "Remoting", {}, "", "", 0, true},
        {"Remote Exams", "device", {}, "", "", 0, true},  // the data-source plug-in's page
    };
    // The tabs that do not fit are scrolled into sight by the arrows at the right end of the row.
    const QPoint rightArrow(dialog.right() - 19, tabs.center().y()), leftArrow(dialog.right() - 35, tabs.center().y());
    const QRect pageArea(dialog.left(), tabs.bottom(), dialog.width(), dialog.bottom() - tabs.bottom() - 50);
    for (const Page& page : pages) {
        std::optional<QRect> tab;
        if (page.byKey) {
            // The focus is on the page before (on the box last clicked): the sheet takes the key
            // from there and skips the tabs that cannot be chosen.
            const QImage before = Settled();
            XInput::Key("ctrl+Tab");
            ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Changed(before, s, pageArea) > 50; }, 5s))
                << "Ctrl+Tab does not bring " << page.tab;
            EXPECT_TRUE(AwaitWord(page.shows, pageArea)) << page.tab << " does not show \"" << page.shows << "\"";
            Keep("13-" + page.shows);
            for (const std::string& label : page.change) {
                std::optional<QRect> at = AwaitWord(label, pageArea);
                ASSERT_TRUE(at) << "no \"" << label << "\" on " << page.tab;
                XInput::Click(QPoint(at->left() - 14, at->center().y()));
            }
            continue;
        }
        // the first page's tab was read with the dialog
        if (&page == &pages[0]) tab = firstTab;
        for (int scroll = 0; scroll < 4 && !tab; ++scroll) {
            const std::vector<korvia::test::Word> tabWords = korvia::test::ReadWords(Settled(300ms), tabs, index->root.path());
            // a tab of one word is that word alone ("Preferences", not the end of "User Preferences")
            // the last tab of the row may be cut short ("DICO"): a click on it brings it into sight
            auto findTab = [&](const std::string& name) -> std::optional<QRect> {
                for (std::size_t i = 0; i < tabWords.size() && name.find(' ') == std::string::npos; ++i)
                    if (tabWords[i].text == name && (i == 0 || tabWords[i - 1].text != "User")) return tabWords[i].box;
                if (std::optional<QRect> whole = korvia::test::FindIn(tabWords, name)) return whole;
                std::optional<QRect> cut;
                for (const korvia::test::Word& w : tabWords)
                    if (w.text.size() >= 4 && name.rfind(w.text, 0) == 0 && (!cut || w.box.left() > cut->left())) cut = w.box;
                return cut;
            };
            if (!page.shows.empty()) {
                tab = findTab(page.tab);
            } else if (std::optional<QRect> from = findTab(page.after), to = findTab(page.before); from && to) {
                const int x = from->right() + 8 + static_cast<int>((to->left() - 8 - from->right() - 8) * page.at);
                tab = QRect(x, from->top(), 1, from->height());
            } else if (from && scroll > 0) {
                // the tab after it cut short under the row's arrows and not read: just past the tab before
                tab = QRect(from->right() + 30, from->top(), 1, from->height());
            }
            if (!tab) XInput::Click(scroll < 2 ? rightArrow : leftArrow);
        }
        ASSERT_TRUE(tab) << "no tab " << page.tab;
        const QImage before = Settled();
        XInput::Click(tab->center());
        const QImage after = Settled(300ms);
        if (page.shows.empty()) {
            EXPECT_LT(korvia::test::Changed(before, after, pageArea), 50) << page.tab << " is not built: its tab is not chosen";
            continue;
        }
        EXPECT_TRUE(AwaitWord(page.shows, pageArea)) << page.tab << " does not show \"" << page.shows << "\"";
        Keep("13-" + page.shows);
        for (const std::string& change : page.change) {
            // ">name": a nested tab, clicked on its text; else the box left of a label
            const bool nestedTab = change[0] == '>';
            const std::string label = nestedTab ? change.substr(1) : change;
            std::optional<QRect> at = AwaitWord(label, pageArea);
            ASSERT_TRUE(at) << "no \"" << label << "\" on " << page.tab;
            XInput::Click(nestedTab ? at->center() : QPoint(at->left() - 14, at->center().y()));
            if (nestedTab) Settled(300ms);
        }
    }
    ASSERT_TRUE(Confirm(Settled(), dialog)) << "Options";

    // The view draws without interpolation, the study queries count images the slow way and the
    // login timeout is off for the session.
    EXPECT_TRUE(Until([&](const QImage& s) { return softEdge(s) == 0; }, 10s)) << "still drawn smoothly";
    auto settings = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine,
                                                        "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetDword("Use Slow Image Counting Method").value_or(0), 1u);
    auto admin = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->GetDword("Disable Login Timeout").value_or(0), 1u);
    EXPECT_TRUE(session->Process().running());
}

}  // namespace

// The English session as a radiologist sees it: the bar's buttons with their pictures and
// their whole captions under them; an ellipse drawn on the image labels its area, mean and
// deviation in English, and a right click on it opens its menu in English.
TEST_F(Scenario, TheBarsShowPicturesWithWholeCaptionsAndAnEllipseSpeaksEnglish) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;

    // The bar lies between the menu bar and the series window. Captions read in full (a clipped
    // one loses letters), each word of a caption near the one before it, and above each caption
    // its picture: a glyph of dark pixels where the bar is light.
    {
        const QImage shot = Settled();
        const QRect frame = korvia::test::Drawn(shot);
        const QRect bar(frame.left(), frame.top() + 24, frame.width(), tile.Visible().top() - frame.top() - 40);
        ASSERT_GT(bar.height(), 100) << "no bar above the window";
        std::vector<korvia::test::Word> words;
        // in halves, so that the words are enlarged enough to be read, down to the series window
        // (the second row's last caption line lies below `bar`)
        const int readHeight = tile.Visible().top() - 6 - bar.top();
        for (const QRect& half : {QRect(bar.left(), bar.top(), bar.width() / 2 + 60, readHeight),
                                  QRect(bar.left() + bar.width() / 2 - 60, bar.top(), bar.width() / 2 + 60, readHeight)})
            // as they are, and in black and white (greyed captions read better so)
            for (int threshold : {-1, 200})
                for (const auto& w : korvia::test::ReadWords(shot, half, index->root.path(), false, threshold)) words.push_back(w);
        // (from each place its first word is read at: "Study" begins two captions)
        auto caption = [&](const std::string& name) -> std::optional<QRect> {
            std::istringstream parts(name);
            std::string head;
            parts >> head;
            std::vector<std::string> rest;
            for (std::string word; parts >> word;) rest.push_back(word);
            for (const auto& start : words) {
                if (start.text != head) continue;
                std::optional<QRect> box = start.box;
                for (const std::string& word : rest) {
                    std::optional<QRect> next;
                    for (const auto& w : words) {
                        const bool near = std::abs(w.box.center().x() - box->center().x()) < 80 &&
                                          w.box.top() - box->bottom() < 20 && box->top() - w.box.bottom() < 20;
                        if (w.text == word && near && (!next || (w.box.center() - box->center()).manhattanLength() <
                                                                    (next->center() - box->center()).manhattanLength()))
                            next = w.box;
                    }
                    if (!next) {
                        box.reset();
                        break;
                    }
                    box = *box | *next;
                }
                if (box) return box;
            }
            return std::nullopt;
        };
        // Two rows at most above the window: a row is a picture and two lines of caption.
        EXPECT_LE(bar.height(), 2 * 70 + 8) << "the bar takes more than two rows";
        for (const char* name : {"Study Manager", "Log In as Another User"}) {
            const std::optional<QRect> read = caption(name);
            EXPECT_TRUE(read) << "the caption \"" << name << "\" is not read in full";
            if (!read) continue;
            int ink = 0;
            for (int y = read->top() - 30; y < read->top() - 6; ++y)
                for (int x = read->center().x() - 12; x < read->center().x() + 12; ++x) ink += qGray(shot.pixel(x, y)) < 128;
            EXPECT_GT(ink, 15) << "no picture above \"" << name << "\"";
        }
        // Every caption of the CT bars, read in full.
        for (const char* name : {"Close Window", "Network Queue", "Open Files", "Scrapbook", "Stack", "Window/Level",
                                 "Display Mode", "Magnifier", "Pan", "Zoom", "Reset", "Render Mode", "Text Annotation",
                                 "Cine Bar", "Screen Layout", "Explode Series", "Select All Views", "Select All Images",
                                 "Study Information", "Show Report", "Create Report", "Probe", "Arrow", "Distance",
                                 "Ellipse", "Crossing Angles", "Delete Graphics", "Calibrate", "Reference Lines"})
            EXPECT_TRUE(caption(name)) << "the caption \"" << name << "\" is not read in full";
        // Each caption lies whole inside its button, by pixels. A checked button's frame (the tool
        // on the left button) gives the rows' height. No caption's ink reaches a row's last two
        // pixel rows (a caption cut below ends there), and the captions of two buttons stay apart:
        // a caption wider than its button is cut at both its edges and comes within 6 pixels of the
        // next one, where whole ones are 12 apart. So each run of caption ink, its words joined
        // across gaps of up to 8 pixels, lies under one picture.
        {
            auto ink = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 150; };
            auto edge = [&](int x, int y) { return qGray(shot.pixel(x, y)) >= 160 && qGray(shot.pixel(x, y)) <= 210; };
            int rowTop = -1, rowHeight = 0;
            for (int x = bar.left() + 12; x < bar.right() - 30 && rowTop < 0; ++x)
                for (int y = bar.top() - 4, run = 0; y < bar.top() + 90; ++y) {
                    run = edge(x, y) ? run + 1 : 0;
                    if (run >= 50 && !edge(x, y + 1)) {
                        rowTop = y - run + 1, rowHeight = run;
                        break;
                    }
                }
            ASSERT_GT(rowTop, 0) << "no checked button's frame on the bar";

            const int left = bar.left() + 12, right = bar.right() - 30;  // the grip and the » aside
            for (int row = 0; row < 2; ++row) {
                const int top = rowTop + row * rowHeight, bottom = top + rowHeight - 1;
                int cut = 0;
                for (int y = bottom - 1; y <= bottom; ++y)
                    for (int x = left; x < right; ++x) cut += ink(x, y);
                EXPECT_EQ(cut, 0) << "row " << row + 1 << ": captions cut below their buttons (" << cut << " pixels)";
                // runs of ink columns in a band, joined across gaps up to `join`
                auto runs = [&](int from, int to, int join) {
                    std::vector<std::pair<int, int>> found;
                    for (int x = left; x < right; ++x) {
                        bool any = false;
                        for (int y = from; y <= to && !any; ++y) any = ink(x, y);
                        if (!any) continue;
                        if (!found.empty() && x - found.back().second <= join + 1) found.back().second = x;
                        else found.push_back({x, x});
                    }
                    return found;
                };
                // the pictures below the tool markers ("L") in their corners, the captions below them
                const auto pictures = runs(top + 8, top + rowHeight / 2, 5);
                const auto captions = runs(top + rowHeight * 11 / 20, bottom - 1, 8);
                EXPECT_GE(captions.size(), 10u) << "row " << row + 1;
                for (const auto& [from, to] : captions) {
                    int under = 0;
                    for (const auto& [a, b] : pictures) under += (a + b) / 2 >= from && (a + b) / 2 <= to;
                    EXPECT_LE(under, 1) << "row " << row + 1 << ": the captions from x " << from << " to " << to
                                        << " run into each other";
                }
            }
        }
        Keep("bar");

        // The buttons past the second row: entries of the » list at its end, by their whole names.
        // (the » is the last ink of the second row, from the right)
        const int rowTop = bar.top() + 70, rowBottom = std::min(bar.bottom(), rowTop + 60);
        std::optional<QPoint> more;
        for (int x = frame.right() - 2; x > frame.center().x() && !more; --x)
            for (int y = rowTop; y < rowBottom && !more; ++y)
                if (qGray(shot.pixel(x, y)) < 100) more = QPoint(x - 3, y + 3);
        ASSERT_TRUE(more) << "no » at the second row's end";
        XInput::Click(*more);
        Until([&](const QImage& s) { return korvia::test::ChangedBox(shot, s).height() > 200; }, 10s);
        const QImage listed = Settled();
        Keep("bar-list");
        const QRect popup = korvia::test::ChangedBox(shot, listed);
        ASSERT_GT(popup.height(), 200) << "no list of the other buttons";
        std::string entries;
        for (const auto& w : korvia::test::ReadWords(listed, popup, index->root.path())) entries += w.text + " ";
        for (const char* entry : {"First and Last", "Synchronise Position", "Flip Horizontal", "Match Field of View"})
            EXPECT_NE(entries.find(entry), std::string::npos) << entry << " in: " << entries;
        XInput::Key("Escape");
        Settled();
    }

    ASSERT_TRUE(Menu({"Tools", "Measure", "Ellipse"}));
    const QPoint from = tile.At(0.3, 0.35), to = tile.At(0.55, 0.6);
    const QImage before = Settled();
    XInput::Drag(from, to, XInput::Left);
    // the label lies beside the ellipse: read in the changed part of the image, in both
    // polarities (the thumbnail panel's highlight may change with the drawing too), until its
    // three values are there (a busy machine draws the label a while after the ellipse)
    const QRect image = tile.Visible();
    const std::regex area(R"(Area\s*:?\s*\d+\.\d\s*(cm|pixels))"), mean(R"(Mean:?\s*-?\d+\.\d)"),
        deviation(R"(Std\.\s?Dev\.?:?\s*-?\d+\.\d)");
    QImage drawn;
    std::string text;
    Until([&](const QImage&) {
        drawn = Settled();
        const QRect label =
            korvia::test::ChangedBox(before.copy(image), drawn.copy(image)).translated(image.topLeft()).adjusted(-8, -8, 8, 8);
        text.clear();
        for (bool light : {false, true})
            for (const auto& w : korvia::test::ReadWords(drawn, label, index->root.path(), light)) text += w.text + " ";
        return std::regex_search(text, area) && std::regex_search(text, mean) && std::regex_search(text, deviation);
    }, 15s);
    Keep("ellipse");
    EXPECT_TRUE(std::regex_search(text, area)) << text;
    EXPECT_TRUE(std::regex_search(text, mean)) << text;
    EXPECT_TRUE(std::regex_search(text, deviation)) << text;

    // A right click on the ellipse's first corner opens its menu; greyed entries are read too.
    XInput::Click(from, XInput::Right);
    // the menu read until its last entry is there
    std::string entries;
    Until([&](const QImage&) {
        const QImage menu = Settled();
        const QRect popup = korvia::test::ChangedBox(drawn, menu).adjusted(-4, -4, 4, 4);
        entries.clear();
        for (const auto& w : korvia::test::ReadWords(menu, popup, index->root.path(), false, 215)) entries += w.text + " ";
        return entries.find("Delete All") != std::string::npos;
    }, 10s);
    Keep("ellipse-menu");
    // (the greyed title reads badly: its first word stands for it)
    for (const char* entry : {"Close", "Move", "Move All", "Copy", "Copy to all images", "Delete", "Delete All"})
        EXPECT_NE(entries.find(entry), std::string::npos) << entry << " in: " << entries;
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

// Tools > Stack > Go to Image... is enabled with a study open (it was greyed everywhere): its
// dialog takes an image number typed, and the view shows that image (the phantom's image 20 is
// its slice 19).
TEST_F(Scenario, GoToImageFromTheStackMenuShowsTheImageTyped) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    Settled();
    ASSERT_TRUE(Menu({"Tools", "Stack", "Go to Image"}));
    ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Go to Image$'"), 0)
        << "no Go to Image dialog";
    // the number typed into its field (clicked: without a window manager the dialog gets the keys so)
    const QRect dialog = XInput::WindowBox("^Go to Image$");
    ASSERT_GT(dialog.width(), 50) << "no Go to Image window";
    Settled();
    ASSERT_TRUE(XInput::FocusAt(dialog.center()) && XInput::Click(QPoint(dialog.left() + dialog.width() * 3 / 5, dialog.top() + 20)));
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type("20") && XInput::Key("Return"));
    EXPECT_TRUE(Until([&](const QImage& s) { return tile.Slice(s) == 19; }, 10s))
        << "the view shows slice " << tile.Slice(Last()).value_or(-1);
    Keep("go-to-image");
    // the dialog stays for the next number; Escape closes it, and the image is drawn as the file is
    ASSERT_TRUE(XInput::Key("Escape"));
    EXPECT_TRUE(korvia::test::Eventually(
        [] { return korvia::test::RunTool("xdotool search --onlyvisible --name '^Go to Image$'") != 0; }, 10s))
        << "the dialog stays open";
    EXPECT_EQ(tile.Mismatches(Settled(), Reference(19, phantom.center, phantom.width), 19), "");
    EXPECT_TRUE(session->Process().running());
}

// Key images: the current image marked from the Tools menu shows the key marker; saved, it is in
// the study index's key-image tables under alice's name with its window, and the key-image
// series it was reloaded into is laid out by "Key Images in Layout".
TEST_F(Scenario, AKeyImageIsMarkedStoredAndShownAgain) {
    SetNumber("Disable Key Image Server", 0);
    SetText("Key Image Server", "local");
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int before = MarkKeyImage(tile, [&] { return Menu({"Tools", "Key Images", "Toggle Key Image"}); });
    Keep("key-marked");

    ASSERT_TRUE(Menu({"Tools", "Key Images", "Show Key Images"}));
    EXPECT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 1; }, 10s))
        << "the key image is not stored";
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM KeyImageSeries WHERE Creator = 'alice'"), 1);
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM KeyImage k JOIN KeyImageSeries s ON s.SeriesUID = k.SeriesUID "
                                "WHERE k.StudyUID = s.StudyUID AND k.State LIKE '%.000000%'"),
              1)
        << "the image's window is kept with it";
    EXPECT_TRUE(Until([&](const QImage& s) { return KeyYellow(s) <= before + 12; }, 10s)) << "the mark stays after the save";

    // The reloaded key-image series in the layout: its tile says so in its corner text.
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Key Images in Layout"}));
    // the series is read back from the index and laid out: its corner text awaited
    bool found = false;
    Until([&](const QImage& s) {
        for (bool light : {true, false})
            if (korvia::test::FindWord(s, s.rect(), "KEY IMAGES", index->root.path(), light)) found = true;
        return found;
    }, 20s);
    const QImage shown = Settled(1000ms);
    Keep("key-layout");
    EXPECT_TRUE(found) << "no key-image series on the screen";
    EXPECT_GT(korvia::test::Colours(shown, tile.Visible()), 4) << "the key image is drawn where the image was, not left black";
    EXPECT_TRUE(session->Process().running());
}

// A distance measured towards the image's lower right corner, the study's images exported with
// File > Export Images... at their own size (128 x 128): the exported picture of the first one
// has the measurement's label whole and readable ("4.7 cm"), inside the picture, and its corner
// texts at a readable size.
TEST_F(Scenario, AnExportedImageShowsItsMeasurementsLabelAndCornerTextsReadable) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    Settled();
    ASSERT_TRUE(Menu({"Tools", "Measure", "Distance"}));
    Settled();
    ASSERT_TRUE(XInput::Drag(tile.At(0.5, 0.5), tile.At(0.9, 0.85), XInput::Left, 12));
    Settled();
    Keep("distance");
    const fs::path out = index->root.path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    Settled();
    ASSERT_TRUE(Menu({"File", "Export Images..."}));
    Settled();
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type((out / "img.jpg").string()) && XInput::Key("Return"));
    // The dialog gone as X tells it, then the question read in pictures taken since: on a busy
    // machine a reading of the whole screen takes some ten seconds, and one of a picture grabbed
    // before the program had the Return (the dialog still up) used up the whole wait.
    ASSERT_TRUE(Eventually([] { return XInput::WindowBox("^Export Images$").isEmpty(); }, 20s))
        << "the export dialog took no Return";
    ASSERT_TRUE(Until([&](const QImage&) { return Word("automatically", Last().rect()).has_value(); }, 30s))
        << "no question about automatic names";
    XInput::Key("Return");
    const fs::path first = out / "img0001.jpg";
    ASSERT_TRUE(Eventually([&] { return fs::exists(out / ("img00" + std::to_string(phantom.slices) + ".jpg")); }, 30s))
        << "not exported";
    QImage picture;
    ASSERT_TRUE(Eventually([&] { return picture.load(QString::fromStdString(first.string())); }, 10s)) << first;
    // The label's light box in the picture's lower right quarter (where the drag ended): rows with
    // a long light run; inside it the dark strokes of its text, and its dark frame closed below it
    // (a label past the picture's edge loses its frame and lower half).
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QRect box;
    for (int y = grey.height() / 2; y < grey.height(); ++y) {
        int run = 0, best = 0, end = 0;
        for (int x = grey.width() / 2; x < grey.width(); ++x) {
            run = qGray(grey.pixel(x, y)) >= 225 ? run + 1 : 0;
            if (run > best) best = run, end = x;
        }
        if (best >= 20 && y > grey.height() * 7 / 8 - 20) box |= QRect(end - best + 1, y, best, 1);
    }
    int strokes = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) strokes += qGray(grey.pixel(x, y)) < 100;
    int frameBelow = 0;
    if (box.bottom() + 1 < grey.height())
        for (int x = box.left(); x <= box.right(); ++x) frameBelow += qGray(grey.pixel(x, box.bottom() + 1)) < 100;
    if (box.height() < 7 || strokes < 12 || frameBelow < box.width() / 2)
        korvia::test::KeepPicture(picture.scaled(picture.size() * 4), "korvia-scenario-export.png");
    EXPECT_GE(box.height(), 7) << "the label is " << box.height() << " pixels high; see /tmp/korvia-scenario-export.png";
    EXPECT_GE(strokes, 12) << "no text in the label";
    EXPECT_GE(frameBelow, box.width() / 2) << "the label is cut at the picture's edge";
    // The corner text at the top right (the phantom's pixels there are a plain grey): its lines
    // are rows with light strokes; a readable line is at least 7 of them high (scaled to the
    // picture, about 4).
    std::vector<int> levels;
    for (int y = 0; y < grey.height() / 3; ++y)
        for (int x = grey.width() * 3 / 5; x < grey.width(); ++x) levels.push_back(qGray(grey.pixel(x, y)));
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    const int background = levels[levels.size() / 2];
    int tallest = 0;
    for (int y = 0, run = 0; y < grey.height() / 3; ++y) {
        int light = 0;
        for (int x = grey.width() * 3 / 5; x < grey.width(); ++x) light += qGray(grey.pixel(x, y)) >= background + 50;
        run = light >= 2 ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    if (tallest < 7) korvia::test::KeepPicture(picture.scaled(picture.size() * 4), "korvia-scenario-export.png");
    EXPECT_GE(tallest, 7) << "the corner text's lines are " << tallest << " pixels high";
    // The window text, the lowest line of the lower left block, ends above the orientation letter
    // at the middle of the lower edge instead of running through it.
    const auto white = [&](int x0, int x1, int y) {
        for (int x = x0; x <= x1; ++x)
            if (qGray(grey.pixel(x, y)) >= 225) return true;
        return false;
    };
    int windowBottom = -1, letterTop = -1;
    for (int y = grey.height() / 2; y < grey.height(); ++y)
        if (white(5, grey.width() / 6, y)) windowBottom = y;
    // the letter: the run of rows with white at the middle, from the lower edge up
    const int mid0 = grey.width() / 2 - 6, mid1 = grey.width() / 2 + 6;
    int y = grey.height() - 1;
    while (y > 0 && !white(mid0, mid1, y)) --y;
    while (y > 0 && white(mid0, mid1, y)) letterTop = y--;
    ASSERT_GT(windowBottom, 0) << "no window text";
    ASSERT_GT(letterTop, 0) << "no letter at the lower edge";
    if (windowBottom >= letterTop) korvia::test::KeepPicture(picture.scaled(picture.size() * 4), "korvia-scenario-export.png");
    EXPECT_LT(windowBottom, letterTop) << "the window text runs through the lower letter; see /tmp/korvia-scenario-export.png";
    EXPECT_TRUE(session->Process().running());
}

// The visualization servers set on their page stay set: View > Options and OK on the first page,
// without opening the others, leaves the stored addresses, use flags and DICOM wildcard alone.
TEST_F(Scenario, OptionsConfirmedKeepTheSettingsOfThePagesNotOpened) {
    const std::string address = "http://kis/VisualizationServices/KeyImages.asmx?wsdl";
    SetText("Key Image Server", address);
    SetNumber("Disable Key Image Server", 0);
    SetNumber("DICOM Wildcards", 1);
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QImage before = Settled();
    ASSERT_TRUE(Menu({"View", "Options"}));
    const QImage opened = Settled(500ms);
    const QRect dialog = korvia::test::ChangedBox(before, opened);
    ASSERT_GT(dialog.width(), 300) << "no Options sheet";
    ASSERT_TRUE(Confirm(opened, dialog)) << "Options";
    auto settings = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine,
                                                        "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetString("Key Image Server").value_or(""), address);
    EXPECT_EQ(settings->GetDword("Disable Key Image Server").value_or(1), 0u);
    EXPECT_EQ(settings->GetDword("DICOM Wildcards").value_or(0), 1u);
    EXPECT_TRUE(session->Process().running());
}

// On a new data root the study manager shown at the login lies below both rows of the tool bar
// (the second row's captions stay readable above it) and inside the frame, and its list has room.
TEST_F(Scenario, TheStudyManagerFirstOpensBelowTheToolBars) {
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect window = XInput::WindowBox("Study Manager");
    ASSERT_GT(window.width(), 300) << "no study manager window";
    Keep("study-manager-placed");
    // the second row's Screen Layout button, read above the study manager
    const std::optional<QRect> cine = Word("Screen", QRect(0, 0, 250, window.top() + 60));
    if (!cine) korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    ASSERT_TRUE(cine) << "the tool bar's second row is covered; window at " << window.y();
    EXPECT_LT(cine->bottom(), window.top());
    const QRect frame = korvia::test::Drawn(manager);
    EXPECT_TRUE(frame.contains(window)) << "outside the frame";
    EXPECT_TRUE(session->Process().running());
}

// The study manager's list on a new data root: more columns than its window is wide. Each column
// is at least as wide as its title (every title is read whole at some place of the list), and
// the list's scroll bar, paged to its end, brings the last column in whole.
TEST_F(Scenario, TheStudyManagersScrollBarReachesItsLastColumnAndEveryTitleIsRead) {
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect window = korvia::test::Drawn(manager);
    // the header below the tab of the local index (the filter above has a Patient ID too)
    const std::optional<QRect> tab = Word("Local", window);
    ASSERT_TRUE(tab) << "no Local tab", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    std::optional<QRect> first = Word("Patient ID", QRect(window.left(), tab->bottom() + 2, window.width(), 40));
    ASSERT_TRUE(first) << "no list header", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    // the header band, and the scroll bar: the first row below the list's rows, at its right end,
    // that is no longer the list's white
    const int right = window.right() - 40;
    int bar = -1;
    for (int y = first->bottom() + 80; y < window.bottom() && bar < 0; ++y)
        if (qGray(manager.pixel(right, y)) < 245) bar = y + 6;
    ASSERT_GT(bar, 0) << "no scroll bar below the list";
    const QRect header(first->left() - 30, first->top() - 4, window.right() - first->left(), first->height() + 8);
    std::string titles;
    std::vector<korvia::test::Word> words;
    for (int page = 0; page < 12; ++page) {
        const QImage before = Settled();
        words = korvia::test::ReadWords(before, header, index->root.path());
        for (const auto& w : words) titles += w.text + " ";
        // a click in the trough, left of the bar's arrow: a page to the right
        XInput::Click(QPoint(window.right() - 40, bar));
        if (korvia::test::Changed(before, Settled(), header) == 0) break;
    }
    Keep("study-manager-scrolled");
    for (const char* title : {"Patient", "Name", "Accession", "Modality", "Description", "Date", "Time", "Study", "Sex",
                              "Birth", "Referring", "Physician", "Institution", "Location", "Server", "Availability",
                              "Status", "User", "Read"})
        EXPECT_NE(titles.find(title), std::string::npos) << title << " in: " << titles;
    // scrolled to its end: the last column's title whole and inside the list
    const std::optional<QRect> last = korvia::test::FindIn(words, "Read Status");
    ASSERT_TRUE(last) << "the last column is not reached; its header reads:"
                      << [&] { std::string t; for (const auto& w : words) t += " " + w.text; return t; }();
    EXPECT_LT(last->right(), window.right() - 20) << "the last title runs past the list";
    EXPECT_TRUE(session->Process().running());
}

// The study manager's list is sorted by name, without regard to case: with two more patients,
// "alpha" and "Beta", the rows first read alpha, Beta, Phantom (a case-sensitive sort put alpha
// last), and a click on the Name title turns the order round. Their IDs sort the other way: the
// list first came sorted by patient ID (PA, PH75, PZ) although its sort column is the name.
TEST_F(Scenario, TheStudyManagerSortsNamesWithoutRegardToCase) {
    for (const auto& [id, name, study] : {std::tuple{"PZ", "alpha^Ann", "1.2.826.0.1.3680043.2.1125.9.1"},
                                          std::tuple{"PA", "Beta^Bob", "1.2.826.0.1.3680043.2.1125.9.2"}}) {
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)",
                       {std::string(id), std::string(name)});
        const std::int64_t patient = Count(*index->db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {std::string(id)});
        insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\") "
                       "VALUES (?, ?, ?, ?, ?)",
                       {std::string(study), std::string(id), patient, std::string("CT"), std::string("20240305")});
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect window = korvia::test::Drawn(manager);
    const std::optional<QRect> tab = Word("Local", window);
    ASSERT_TRUE(tab) << "no Local tab", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    // the rows below the header, read until all three are listed: -1 alpha, Beta, Phantom; 1 the
    // reverse; 0 another order
    auto order = [&](std::string& rows) {
        std::map<std::string, int> rowOf;
        Until([&](const QImage& s) {
            rowOf.clear();
            for (const auto& w : korvia::test::ReadWords(s, QRect(window.left(), tab->bottom() + 20, window.width() / 2, 160),
                                                         index->root.path()))
                for (const char* name : {"alpha", "Beta", "Phantom"})
                    if (w.text == name) rowOf[name] = w.box.center().y();
            return rowOf.size() == 3;
        }, 20s);
        rows = "alpha " + std::to_string(rowOf["alpha"]) + ", Beta " + std::to_string(rowOf["Beta"]) + ", Phantom " +
               std::to_string(rowOf["Phantom"]);
        if (rowOf.size() < 3) return 0;
        if (rowOf["alpha"] < rowOf["Beta"] && rowOf["Beta"] < rowOf["Phantom"]) return -1;
        return rowOf["alpha"] > rowOf["Beta"] && rowOf["Beta"] > rowOf["Phantom"] ? 1 : 0;
    };
    std::string rows;
    EXPECT_EQ(order(rows), -1) << "first shown, rows at y: " << rows, korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    const std::optional<QRect> title = Word("Name", QRect(window.left(), tab->bottom() + 2, window.width(), 30));
    ASSERT_TRUE(title) << "no Name title", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    const QImage before = Settled();
    XInput::Click(title->center());
    Until([&](const QImage& s) { return korvia::test::Changed(before, s, window) > 0; }, 5s);
    Settled();
    Keep("study-manager-sorted");
    EXPECT_EQ(order(rows), 1) << "after a click on Name, rows at y: " << rows;
    EXPECT_TRUE(session->Process().running());
}

// A name start typed into the filter's Last Name and Return (Find): the list holds the patients
// whose names start so in any case, and none other.
TEST_F(Scenario, ANameStartTypedInTheFilterListsItsPatientsInAnyCase) {
    int n = 0;
    for (const char* name : {"smith^Ann", "SMALL^Bob", "Smyth^Cy", "Snow^Dan"}) {
        const std::string id = "PS" + std::to_string(++n), study = "1.2.826.0.1.3680043.2.1125.9.2" + std::to_string(n);
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, std::string(name)});
        const std::int64_t patient = Count(*index->db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\") "
                       "VALUES (?, ?, ?, ?, ?)",
                       {study, id, patient, std::string("CT"), std::string("20240305")});
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect window = korvia::test::Drawn(manager);
    const std::optional<QRect> tab = Word("Local", window);
    const std::optional<QRect> last = Word("Last", window);
    ASSERT_TRUE(tab && last) << "no Local tab or Last Name field", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    // the names the list's rows show, read until `done` holds of them
    std::set<std::string> shown;
    auto listed = [&](const std::function<bool(const std::set<std::string>&)>& done) {
        return Until([&](const QImage& s) {
            shown.clear();
            for (const auto& w : korvia::test::ReadWords(s, QRect(window.left(), tab->bottom() + 20, window.width() / 2, 260),
                                                         index->root.path()))
                for (const char* name : {"smith", "SMALL", "Smyth", "Snow", "Phantom"})
                    if (w.text == name) shown.insert(name);
            return done(shown);
        }, 20s);
    };
    auto names = [&] {
        std::string all;
        for (const auto& s : shown) all += s + " ";
        return all;
    };
    EXPECT_TRUE(listed([](const auto& s) { return s.size() == 5; })) << "the whole list shows " << names();
    XInput::Click(QPoint(last->left() + 220, last->center().y()));
    ASSERT_TRUE(XInput::Type("sm") && XInput::Key("Return"));
    const std::set<std::string> starts{"smith", "SMALL", "Smyth"};
    EXPECT_TRUE(listed([&](const auto& s) { return s == starts; })) << "\"sm\" lists " << names();
    Settled();
    Keep("study-manager-name-start");
    EXPECT_EQ(shown, starts) << "once settled";
    EXPECT_TRUE(session->Process().running());
}

// Names written in ISO_IR 100, as a western modality sends them: a name typed with its own letters,
// in lower case, into the filter's Last Name lists that patient and none other.
TEST_F(Scenario, ANameTypedWithItsOwnLettersFindsItWrittenInItsImagesSet) {
    int n = 0;
    for (const char* name : {"Mu\xF1oz^In\xE9s", "\xD8verg\xE5rd^\xC5se", "Strau\xDF^J\xFCrgen"}) {
        const std::string id = "PW" + std::to_string(++n), study = "1.2.826.0.1.3680043.2.1125.9.3" + std::to_string(n);
        korvia::sitebase::odbc::Statement insert(*index->db);
        insert.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, std::string(name)});
        const std::int64_t patient = Count(*index->db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\", "
                       "\"SpecificCharacterSet\") VALUES (?, ?, ?, ?, ?, ?)",
                       {study, id, patient, std::string("CT"), std::string("20240305"), std::string("ISO_IR 100")});
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const QRect window = korvia::test::Drawn(manager);
    const std::optional<QRect> tab = Word("Local", window);
    const std::optional<QRect> last = Word("Last", window);
    ASSERT_TRUE(tab && last) << "no Local tab or Last Name field", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    // the patients the list's rows show, by their IDs (the reading of the letters beyond ASCII
    // varies), and whether a row's name reads as its ASCII letters do
    std::set<std::string> shown;
    bool strauss = false;
    auto listed = [&](const std::function<bool(const std::set<std::string>&)>& done) {
        return Until([&](const QImage& s) {
            shown.clear();
            strauss = false;
            for (const auto& w : korvia::test::ReadWords(s, QRect(window.left(), tab->bottom() + 20, window.width() / 2, 260),
                                                         index->root.path())) {
                for (const char* id : {"PW1", "PW2", "PW3", "PH75"})
                    if (w.text == id) shown.insert(id);
                strauss = strauss || w.text.starts_with("Strau");
            }
            return done(shown);
        }, 20s);
    };
    auto names = [&] {
        std::string all;
        for (const auto& s : shown) all += s + " ";
        return all;
    };
    EXPECT_TRUE(listed([](const auto& s) { return s.size() == 4; })) << "the whole list shows " << names();
    for (const auto& [typed, part] : {std::pair<std::string, std::string>{"muñoz", "PW1"}, {"øvergård", "PW2"}, {"strauß", "PW3"}}) {
        XInput::Click(QPoint(last->left() + 220, last->center().y()));
        ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type(typed) && XInput::Key("Return"));
        EXPECT_TRUE(listed([&](const auto& s) { return s == std::set<std::string>{part}; })) << typed << " lists " << names();
        Settled();
        Keep("study-manager-typed");
    }
    EXPECT_TRUE(strauss) << "the name read in its set";
    EXPECT_TRUE(session->Process().running());
}

// A series a modality sends over four associations at once, the slices dealt out in turn: the
// station's image receiver files every one under its own name in the one series folder and
// indexes it, and the radiologist opens the study they make from the study manager. The images
// on the screen are the sent files' own, in slice order.
class SentScenario : public Scenario {
protected:
    SentScenario() { sent = true; }
};

TEST_F(SentScenario, ASeriesSentOverFourAssociationsAtOnceOpensWithEachSliceAsSent) {
    if (!korvia::test::HaveTool("storescu")) GTEST_SKIP() << "storescu is not installed";
    const fs::path bin = fs::path(Env("KORVIA_PROGRAM")).parent_path();
    const int port = korvia::test::FreePort();
    korvia::test::Peer receiver(
        {(bin / "ImageReceiver").string(), "-s", "-n", std::to_string(port), "KORVIAVIEW", index->store.string()});
    ASSERT_TRUE(Eventually([&] { return korvia::test::Listening(port) || !receiver.running(); }, 30s));
    ASSERT_TRUE(receiver.running()) << Logs(index->root.path());
    struct Stop {
        const fs::path& bin;
        korvia::test::Peer& receiver;
        ~Stop() {
            RunProgram({(bin / "ImageReceiver").string(), "-e", "-n"}, true);
            receiver.wait(60);
        }
    } stop{bin, receiver};
    std::vector<std::unique_ptr<korvia::test::Peer>> senders;
    for (std::size_t a = 0; a < 4; ++a) {
        std::vector<std::string> command{"storescu", "-aet", "MODALITY", "-aec", "KORVIAVIEW", "127.0.0.1", std::to_string(port)};
        for (std::size_t i = a; i < files.size(); i += 4) command.push_back(files[i].string());
        senders.push_back(std::make_unique<korvia::test::Peer>(command));
    }
    for (auto& sender : senders) EXPECT_EQ(sender->wait(60), 0) << "a sender failed";
    ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") == phantom.slices; }, 30s))
        << Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") << " of " << phantom.slices << " indexed";
    // every slice whole under its own name, nothing left beside them once the associations ended
    std::set<fs::path> folders;
    int stored = 0, other = 0;
    auto filed = [&] {
        folders.clear();
        stored = other = 0;
        for (const auto& entry : fs::recursive_directory_iterator(index->store))
            if (entry.is_regular_file()) {
                (entry.path().extension() == ".dcm" ? stored : other) += 1;
                folders.insert(entry.path().parent_path());
            }
        return stored == phantom.slices && other == 0;
    };
    EXPECT_TRUE(Eventually(filed, 10s)) << stored << " images and " << other << " other files in the store";
    EXPECT_EQ(folders.size(), 1u) << "the series in more than one folder";

    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int opened = *tile.Slice(Last());
    EXPECT_EQ(tile.Mismatches(Last(), Reference(opened, phantom.center, phantom.width), opened), "") << "the first image";
    // ten wheel notches: ten slices on, as the sent file of that slice is
    XInput::Wheel(tile.At(0.5, 0.3), 10);
    const int slice = opened + (opened == phantom.slices - 1 ? -10 : 10);
    EXPECT_TRUE(Until([&](const QImage& s) { return tile.Slice(s) == slice; }, 10s))
        << "slice " << tile.Slice(Last()).value_or(-1) << " after ten notches from " << opened;
    EXPECT_EQ(tile.Mismatches(Last(), Reference(slice, phantom.center, phantom.width), slice), "") << "slice " << slice;
    Keep("sent-series-scrolled");
    EXPECT_TRUE(session->Process().running());
}

// A long local index, as a site's is: 12,000 more studies, enough that the list is read in parts
// on several connections at once. The title counts every study once, and End takes the list to
// its last two patients by name, in their order (the frame's End, the last image of a stack,
// took the key from the list before), so no part's rows are lost, doubled or misplaced on the way
// to the screen. Home takes it back to the first.
TEST_F(Scenario, AStudyManagerOfTwelveThousandStudiesListsEachOnceInOrder) {
    constexpr int kMore = 12000;
    AddPatientsWithOneStudy(kMore, 5, "1.2.826.0.1.3680043.2.1125.8.");
    ASSERT_EQ(Count(*index->db, "SELECT COUNT(*) FROM \"Study\""), kMore + 1);
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const std::string title = "Found " + std::to_string(kMore + 1) + " studies";
    EXPECT_TRUE(Eventually([&] { return !korvia::test::ToolOutput("xdotool search --onlyvisible --name '" + title + "'").empty(); }, 60s))
        << "the study manager's title: "
        << korvia::test::ToolOutput("xdotool search --onlyvisible --name 'Study Manager' getwindowname %@ 2>/dev/null");
    const QRect window = korvia::test::Drawn(manager);
    const std::optional<QRect> tab = Word("Local", window);
    ASSERT_TRUE(tab) << "no Local tab", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    // the first row is the phantom's (its name sorts before Zulu); a click there gives the list the keys
    const QRect rows(window.left(), tab->bottom() + 20, window.width() / 2, window.bottom() - tab->bottom() - 60);
    const std::optional<QRect> first = AwaitWord("Phantom", QRect(rows.left(), rows.top(), rows.width(), 80), 20s);
    ASSERT_TRUE(first) << "the first row is not the phantom's", korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager.png");
    XInput::Click(first->center());
    Settled();
    XInput::Key("End");
    // the rows' patient IDs read above the last one (which is selected, light on dark): Z11997 just
    // above Z11998
    std::map<std::string, int> rowOf;
    Until([&](const QImage& s) {
        rowOf.clear();
        for (const auto& w : korvia::test::ReadWords(s, rows, index->root.path()))
            for (const char* id : {"11997", "11998"})
                if (w.text.find(id) != std::string::npos) rowOf[id] = w.box.center().y();
        return rowOf.size() == 2;
    }, 20s);
    Keep("study-manager-end");
    ASSERT_EQ(rowOf.size(), 2u) << "the last two patients are not shown at the list's end",
        korvia::test::KeepPicture(Last(), "korvia-scenario-study-manager-end.png");
    EXPECT_LT(rowOf["11997"], rowOf["11998"]) << "out of order";
    XInput::Key("Home");
    EXPECT_TRUE(AwaitWord("Phantom", QRect(rows.left(), rows.top(), rows.width(), 80), 10s)) << "Home does not go back";
    EXPECT_TRUE(session->Process().running());
}

// A long index's list is shown from its first rows while the rest is still read: a double click
// on the phantom's row as soon as it is drawn opens its study, whose first image then shows, and
// the program goes on with the rest of the list behind it.
TEST_F(Scenario, ADoubleClickOnTheFirstRowsOfALongListStillComingInOpensTheStudy) {
    constexpr int kMore = 100000;
    AddPatientsWithOneStudy(kMore, 6, "1.2.826.0.1.3680043.2.1125.9.");
    ASSERT_EQ(Count(*index->db, "SELECT COUNT(*) FROM \"Study\""), kMore + 1);
    PhantomScreen tile(phantom);
    session->Start();
    ASSERT_TRUE(session->Process().started());
    ASSERT_TRUE(session->AwaitLoginDialog(30s)) << "no login dialog";
    Settled(500ms);
    ASSERT_TRUE(TypedIntoLogin());
    // the phantom's row, double-clicked the moment it is drawn: no wait for a still screen
    std::optional<QRect> patient;
    ASSERT_TRUE(Until([&](const QImage& s) {
        const QRect drawn = korvia::test::Drawn(s);
        return drawn.width() > 900 && (patient = Word("Phantom", drawn)).has_value();
    }, 30s)) << "the study's row is not on the screen", korvia::test::KeepPicture(Last(), "korvia-scenario-long-list.png");
    Keep("long-list-top");
    const QRect screenArea = Last().rect();
    XInput::Click(patient->center(), XInput::Left, 2);
    const int body = Body();
    ASSERT_GE(body, 0);
    EXPECT_TRUE(Until([&](const QImage& s) { return tile.Locate(s, screenArea, body) && tile.Slice(s); }, 30s))
        << "no image of the study on the screen", korvia::test::KeepPicture(Last(), "korvia-scenario-long-list.png");
    Keep("long-list-opened");
    const int opened = tile.Slice(Last()).value_or(-1);
    EXPECT_TRUE(opened == 0 || opened == phantom.slices - 1) << "opened on slice " << opened;
    // the rest of the list came in behind the study: the program still answers and shows it
    Settled(1500ms);
    EXPECT_TRUE(tile.Locate(Last(), screenArea, body) && tile.Slice(Last())) << "the image went";
    EXPECT_TRUE(session->Process().running());
}

// A data root whose settings name no key image server (new, or saved by the Options page with
// the server unused: an empty address, disabled): the key image is marked and kept in the
// local index, without a word of a server.
TEST_F(Scenario, ANewDataRootMarksKeyImagesInTheLocalIndex) {
    SetText("Key Image Server", "");
    SetNumber("Disable Key Image Server", 1);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    MarkKeyImage(tile, [&] { return Menu({"Tools", "Key Images", "Toggle Key Image"}); });
    EXPECT_FALSE(Word("server", Last().rect())) << "a message of a key image server";
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Show Key Images"}));
    EXPECT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 1; }, 10s))
        << "the key image is not stored";
    EXPECT_TRUE(session->Process().running());
}

// The settings as the Options page used to leave them after the hanging-protocol server was set
// (a key image server named but switched off), on the shipped default profile, whose KEYIMG
// section is missing: a key image marked with the K key is kept in the local index when the
// window is closed, without being saved by hand.
TEST_F(Scenario, AKeyImageMarkedWithKIsKeptWhenTheWindowCloses) {
    SetText("Key Image Server", "http://srv/VisualizationServices/KeyImages.asmx?wsdl");
    SetNumber("Disable Key Image Server", 1);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    MarkKeyImage(tile, [] { return XInput::Key("k"); });
    EXPECT_FALSE(Word("server", Last().rect())) << "a message of a key image server";
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM KeyImage"), 0) << "stored before the close";
    ASSERT_TRUE(Menu({"View", "Close Window"}));
    EXPECT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 1; }, 15s))
        << "the key image went with the window";
    EXPECT_TRUE(session->Process().running());
}

// A series with two slices cut short after they were indexed: the slice choice of Volume >
// Volume > Volume, stepped onto one of them, says which image is damaged where its preview
// would be, and the program goes on.
TEST_F(Scenario, TheVolumePreviewOfADamagedSliceSaysWhichImageItIs) {
    for (int k : {1, phantom.slices - 2}) {
        const fs::path& file = files[static_cast<std::size_t>(k)];
        fs::resize_file(file, fs::file_size(file) - 4000);
    }
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    const QImage shown = Settled(1000ms);
    ASSERT_TRUE(Menu({"Volume", "Volume", "Volume"}));
    const QImage opened = Settled(1000ms);
    const QRect box = korvia::test::ChangedBox(shown, opened);
    ASSERT_GT(box.width(), 200) << "no slice choice dialog";
    std::optional<QRect> label = Word("Image:", box);
    ASSERT_TRUE(label) << "no Image box in the slice choice";
    // the number box right of its label: the second slice, one of the damaged ones either way round
    XInput::Click(QPoint(label->right() + 100, label->center().y()));
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type("2") && XInput::Key("Tab"));
    // (white on the preview's black)
    const bool said = Until([&](const QImage&) { return Word("damaged", box, true).has_value(); }, 15s);
    Keep("volume-damaged-slice");
    EXPECT_TRUE(said) << "the preview does not say the image is damaged";
    EXPECT_TRUE(Word("cannot", box, true)) << "no sentence naming the image";
    ASSERT_TRUE(session->Process().running()) << "korvia ended on the damaged slice";
    // Create Volume: the load names the damaged image instead of blaming memory
    XInput::Key("Return");
    const bool named = Until([&](const QImage& s) { return Word("cannot be read", s.rect()).has_value(); }, 30s);
    Keep("volume-damaged-create");
    EXPECT_TRUE(named) << "Create Volume does not say which image cannot be read";
    EXPECT_FALSE(Word("memory", Last().rect())) << "Create Volume blames memory";
    ASSERT_TRUE(session->Process().running()) << "korvia ended creating the volume";
    XInput::Key("Return");
    Settled(500ms);
    // the MPR tool says which slice keeps it from building its planes
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Tools", "MPR Tool"}));
    const bool mprNamed = Until([&](const QImage& s) { return Word("cannot be read", s.rect()).has_value(); }, 30s);
    Keep("volume-damaged-mpr");
    EXPECT_TRUE(mprNamed) << "the MPR tool does not say which image cannot be read";
    ASSERT_TRUE(session->Process().running()) << "korvia ended in the MPR tool";
    XInput::Key("Return");
    Settled(500ms);
    // a scrapbook of every image: the damaged ones are named among its failures
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    ASSERT_TRUE(MakeScrapbook());
    const bool scrapNamed = Until([&](const QImage& s) { return Word("cannot be read", s.rect()).has_value(); }, 60s);
    Keep("volume-damaged-scrapbook");
    EXPECT_TRUE(scrapNamed) << "the scrapbook does not say which image cannot be read";
    ASSERT_TRUE(session->Process().running()) << "korvia ended making the scrapbook";
    XInput::Key("Return");
    Settled(500ms);
    EXPECT_TRUE(session->Process().running());
}

// Delete Key Images: the key image saved from the study is listed by the delete manager and,
// chosen there and deleted, leaves the store's tables and the window's layout.
TEST_F(Scenario, DeleteKeyImagesTakesAStoredKeyImageOutOfTheStoreAndOffTheScreen) {
    SetNumber("Disable Key Image Server", 0);
    SetText("Key Image Server", "local");
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    Settled();
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Toggle Key Image"}));
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Show Key Images"}));
    ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 1; }, 10s)) << "not stored";
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Key Images in Layout"}));
    auto keySeriesShown = [&] {
        const QImage shown = Settled(1000ms);
        for (bool light : {true, false})
            if (korvia::test::FindWord(shown, shown.rect(), "KEY IMAGES", index->root.path(), light)) return true;
        return false;
    };
    ASSERT_TRUE(keySeriesShown()) << "no key-image series on the screen";

    ASSERT_TRUE(Menu({"Tools", "Key Images", "Options", "Delete"}));
    ASSERT_TRUE(XInput::AwaitKeysIn("^Delete Key Images - 1 key image found$")) << "no delete manager listing one key image";
    Keep("key-delete-manager");
    // the list has the keys: its rows chosen, Delete, and Yes to the question
    Settled(500ms);
    ASSERT_TRUE(XInput::Key("ctrl+a"));
    Settled();
    ASSERT_TRUE(XInput::Key("alt+d"));
    ASSERT_TRUE(XInput::AwaitKeysIn("^Korvia$")) << "no question";
    Settled();
    ASSERT_TRUE(XInput::Key("alt+y"));
    EXPECT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 0; }, 10s)) << "still stored";
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM KeyImageSeries"), 0) << "the emptied series stays in the store";
    EXPECT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Delete Key Images - 0 key image found$'"), 0)
        << "the row stays listed";
    // the closed question gives the keyboard back to nobody (no window manager)
    ASSERT_TRUE(XInput::AwaitKeysIn("^Delete Key Images - 0 key image found$"));
    ASSERT_TRUE(XInput::Key("alt+c"));
    Keep("key-deleted");
    EXPECT_FALSE(keySeriesShown()) << "the deleted key image's series is still on the screen";
    EXPECT_TRUE(session->Process().running());
}

TEST_F(Scenario, TheMarkedImagesMakeAScrapbookSeriesOfTheStudy) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int before = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    XInput::Click(tile.At(0.5, 0.3));
    Settled();
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    Settled();
    // the main bar's Scrapbook button (the command has no menu entry of its own)
    ASSERT_TRUE(MakeScrapbook());
    ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") > before; }, 20s))
        << "no scrapbook image in the study index";
    Settled(2000ms);  // every marked image written
    const int made = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") - before;
    Keep("scrapbook-made");
    EXPECT_EQ(made, phantom.slices) << "every marked image of the series, those not yet shown read first";
    // the new files, read back by another DICOM reader
    int found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(index->root.path())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dcm") continue;
        std::string out;
        if (korvia::test::RunTool("dcmdump +P 0008,103e +P 0010,0030 '" + entry.path().string() + "'", &out, false) != 0) continue;
        if (out.find("SCRAPBOOK") == std::string::npos) continue;
        ++found;
        EXPECT_NE(out.find("19700101"), std::string::npos) << "the same patient keeps the birth date\n" << out;
    }
    EXPECT_EQ(found, made) << "every indexed scrapbook image is a readable file";
    EXPECT_TRUE(session->Process().running());
}

namespace {

// Rows of an area with a long run of white (bone at the phantom's window; text strokes are thin),
// and whether they form a band slanted from the top right to the bottom left over most of the
// area's height: the bone disc's path down the stack in a plane through it.
struct BoneBand {
    QRect area;
    struct Run {
        int y, centre;
    };
    std::vector<Run> rows;
    bool Find(const QImage& s) {
        rows.clear();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int best = 0, bestCentre = 0;
            for (int x = area.left(), length = 0; x <= area.right() + 1; ++x) {
                if (x <= area.right() && qGray(s.pixel(x, y)) >= 250) {
                    ++length;
                    continue;
                }
                if (length > best) best = length, bestCentre = x - length / 2;
                length = 0;
            }
            if (best >= 12) rows.push_back({y, bestCentre});
        }
        if (rows.size() < 10 || rows.back().y - rows.front().y < area.height() * 6 / 10) return false;
        const std::size_t third = rows.size() / 3;
        double top = 0, bottom = 0;
        for (std::size_t i = 0; i < third; ++i) top += rows[i].centre, bottom += rows[rows.size() - 1 - i].centre;
        return (top - bottom) / static_cast<double>(third) > area.width() / 4.0;
    }
    std::string Told() const {
        return std::to_string(rows.size()) + " rows with bone" +
               (rows.empty() ? std::string() : ", from " + std::to_string(rows.front().y) + " to " + std::to_string(rows.back().y));
    }
};

}  // namespace

// Tools > MPR Line, dragged slightly oblique across the slice through the bone disc: the MPR
// series of that plane joins the study, and chosen from the view's menu the reformatted image
// shows the disc's path down the stack, the disc a little further right on every slice: a slanted
// band of bone from the top right (the last slice, nearest the head) to the bottom left.
TEST_F(Scenario, AnMprLineShowsTheDiscsPathThroughTheStack) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.8));
    Settled();
    ASSERT_TRUE(Menu({"Tools", "MPR Line"}));
    const QImage chosen = Settled();
    XInput::Drag(tile.At(0.02, 0.25), tile.At(0.98, 0.35), XInput::Left);
    const QImage drawn = Settled(500ms);
    Keep("mpr-line");
    ASSERT_GT(korvia::test::Changed(chosen, drawn, tile.Visible()), 100) << "no line on the slice";

    XInput::Click(tile.At(0.5, 0.9), XInput::Right);
    const QImage menu = Settled();
    std::optional<QRect> entry = Word("MPR", korvia::test::ChangedBox(drawn, menu).adjusted(-4, -4, 4, 4));
    Keep("mpr-menu");
    ASSERT_TRUE(entry) << "the view's menu lists no MPR series";
    XInput::Click(entry->center());
    BoneBand band{tile.Visible(), {}};
    const bool shown = Until([&](const QImage& s) { return band.Find(s); }, 15s);
    Keep("mpr-shown");
    EXPECT_TRUE(shown) << "no slanted band of bone: " << band.Told();
    EXPECT_TRUE(session->Process().running());
}

// The MPR line removed (Edit > Delete Graphics), Yes to keeping its series and OK in the storage
// dialog: the series is written as a stored series of the study with the slices' acquisition
// attributes, its files pass dciodvfy, and chosen from the view's menu it shows the disc's
// slanted path.
TEST_F(Scenario, AKeptMprSeriesIsStoredAndShownAgain) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int indexed = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    XInput::Click(tile.At(0.5, 0.8));
    Settled();
    ASSERT_TRUE(Menu({"Tools", "MPR Line"}));
    const QImage chosen = Settled();
    XInput::Drag(tile.At(0.02, 0.25), tile.At(0.98, 0.35), XInput::Left);
    ASSERT_GT(korvia::test::Changed(chosen, Settled(500ms), tile.Visible()), 100) << "no line on the slice";
    ASSERT_TRUE(Menu({"Edit", "Delete Graphics"}));
    Settled();
    Keep("mpr-keep-prompt");
    XInput::Key("Return");  // Yes: keep the series
    Settled();
    Keep("mpr-storage-dialog");
    XInput::Key("Return");  // OK: stored under its description
    ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") > indexed + 3; }, 20s))
        << "no stored MPR images in the index";
    std::vector<fs::path> made;
    for (const auto& e : fs::recursive_directory_iterator(index->store))
        if (e.is_regular_file() && e.path().extension() == ".dcm" && std::find(files.begin(), files.end(), e.path()) == files.end())
            made.push_back(e.path());
    ASSERT_GT(made.size(), 3u) << "no stored MPR files in the store";
    if (korvia::test::HaveTool("dciodvfy"))
        for (const fs::path& file : {made.front(), made.back()}) {
            std::string report;
            korvia::test::RunTool("dciodvfy '" + file.string() + "' 2>&1", &report, false);
            EXPECT_EQ(report.find("Error"), std::string::npos) << file << "\n" << report;
        }
    if (korvia::test::HaveTool("dcmdump")) {
        std::string dump;
        EXPECT_EQ(korvia::test::RunTool("dcmdump +P 0008,0008 +P 0008,103e +P 0018,1210 +P 0018,1151 '" + made.front().string() + "'",
                                        &dump, false),
                  0);
        EXPECT_NE(dump.find("DERIVED\\SECONDARY\\MPR"), std::string::npos) << dump;
        EXPECT_NE(dump.find("MPR 1"), std::string::npos) << "the description shown in the dialog: " << dump;
        // the acquisition's attributes of the slices go with the reformatted images
        EXPECT_NE(dump.find("(0018,1210) SH [BONE]"), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0018,1151) IS [200]"), std::string::npos) << dump;
    }
    // the window's thumbnail panel shows the stored series beside the slices' own
    const std::optional<QRect> restore = Word("Restore", Last().rect());
    ASSERT_TRUE(restore) << "no thumbnail panel";
    // (counted by their frames: each has a long bright top and bottom edge)
    auto thumbnails = [&] {
        const QImage& s = Last();
        int edges = 0, lastEdge = -100;
        for (int y = 160; y < restore->top() - 8; ++y) {
            int run = 0, longest = 0;
            for (int x = 0; x <= restore->right(); ++x) {
                const QRgb p = s.pixel(x, y);
                // the frame colours: green on display, else the normal grey
                const bool grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qGray(p) >= 180 && qGray(p) <= 205;
                run = grey || qGreen(p) > qRed(p) + 60 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > 40) {
                if (y - lastEdge > 3) ++edges;
                lastEdge = y;
            }
        }
        return edges / 2;
    };
    EXPECT_TRUE(Until([&](const QImage&) { return thumbnails() >= 2; }, 20s)) << "the panel shows " << thumbnails();
    Keep("mpr-stored-thumbnail");
    // the stored series in the view
    const QImage before = Settled();
    XInput::Click(tile.At(0.5, 0.9), XInput::Right);
    const QImage menu = Settled();
    std::optional<QRect> entry = Word("MPR", korvia::test::ChangedBox(before, menu).adjusted(-4, -4, 4, 4));
    Keep("mpr-stored-menu");
    ASSERT_TRUE(entry) << "the view's menu lists no stored MPR series";
    XInput::Click(entry->center());
    Settled();
    // it opens on its first plane: the wheel goes through the planes to those through the disc
    BoneBand band{tile.Visible(), {}};
    bool shown = false;
    for (int notch = 0; notch < 30 && !shown; ++notch) {
        shown = band.Find(Settled());
        if (!shown) XInput::Wheel(tile.At(0.5, 0.5), 1);
    }
    Keep("mpr-stored");
    EXPECT_TRUE(shown) << "the stored series shows no slanted band: " << band.Told();
    EXPECT_TRUE(session->Process().running());
}

// Tools > MPR Tool on the phantom's view: the window becomes 2 x 2, the slice stays in the first
// pane and the series of the vertical and the horizontal MPR line fill the next two. The vertical
// line's slab handle (a quarter down the line) dragged to the right makes its images a maximum
// projection over the slab: the bone disc, which moves right from slice to slice, crosses more
// of the slab's planes than the one plane, so more of the reformatted image is bone.
TEST_F(Scenario, TheMprToolsSlabHandleMakesItsSeriesAMaximumProjection) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.9));
    const QImage single = Settled();
    ASSERT_TRUE(Menu({"Tools", "MPR Tool"}));
    const QImage four = Settled(500ms);
    Keep("mpr-tool");
    // the panes split the window's area, all of which the new layout drew again, in four
    const QRect window = korvia::test::ChangedBox(single, four);
    const int midX = window.center().x(), midY = window.center().y();
    const QRect first(window.left(), window.top(), midX - window.left(), midY - window.top());
    const QRect second(midX + 2, window.top(), window.right() - midX - 2, midY - window.top() - 2);
    const QRect third(window.left(), midY + 2, midX - window.left() - 2, window.bottom() - midY - 2);
    PhantomScreen small(phantom);
    ASSERT_TRUE(small.Locate(four, first, Body())) << "the slice is not in the first pane";
    EXPECT_LT(small.Rect().width(), tile.Rect().width() * 3 / 4) << "the window was not split";
    auto bone = [](const QImage& s, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += qGray(s.pixel(x, y)) >= 250;
        return n;
    };
    auto body = [&](const QImage& s, const QRect& area) {
        int n = 0;
        const int grey = Body();
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) n += std::abs(qGray(s.pixel(x, y)) - grey) <= 2;
        return n;
    };
    EXPECT_GT(body(four, second), 400) << "no reformatted image in the second pane";
    EXPECT_GT(body(four, third), 400) << "no reformatted image in the third pane";
    const int plane = bone(four, second);

    // the slab handle of the vertical line, pulled a sixth of the image to the right; the lines
    // cut the body's runs, so the square image's width is read along its top rows
    const int grey = Body(), left = small.Visible().left(), top = small.Visible().top();
    int right = left;
    for (int x = left; x <= first.right(); ++x)
        if (std::abs(qGray(four.pixel(x, top + 3)) - grey) <= 2) right = x;
    const int size = right - left + 1;
    const QPoint handle(left + size / 2, top + size / 4);
    XInput::MoveTo(handle);
    Settled();
    XInput::Drag(handle, handle + QPoint(size / 6, 0), XInput::Left);
    const QImage slab = Settled(700ms);
    Keep("mpr-slab");
    const int projected = bone(slab, second);
    EXPECT_GT(projected, plane + plane / 3 + 50) << "the slab shows no more bone than its plane: " << plane << " -> " << projected
                                                 << "; the handle pulled at " << handle.x() << "," << handle.y() << " of the image at "
                                                 << left << "," << top << " " << size
                                                 << " wide, in the window at " << window.x() << "," << window.y() << " "
                                                 << window.width() << "x" << window.height();

    // used again: No to keeping each line's series, and the window is as it was before
    ASSERT_TRUE(Menu({"Tools", "MPR Tool"}));
    for (int line = 0; line < 2; ++line) {
        Settled();
        XInput::Key("alt+n");
    }
    const QImage back = Settled(500ms);
    Keep("mpr-tool-again");
    PhantomScreen again(phantom);
    ASSERT_TRUE(again.Locate(back, back.rect(), grey)) << "no slice on the screen";
    EXPECT_NEAR(again.Rect().width(), tile.Rect().width(), 6) << "the slice alone in the window again";
    EXPECT_LT(korvia::test::Changed(single, back, window), window.width() * window.height() / 50)
        << "not the window from before the MPR tool";
    EXPECT_TRUE(session->Process().running());
}

// Volume > Fusion on a study with a PET series beside the CT (half the slices, at twice the
// pixel size, over the same field): the window lays the CT, the PET and their fused series side
// by side, and the fused tile shows the CT's body with the PET's spot in the first colour map's
// orange at half opacity. In Volume > Fusion > Fusion Method... the grey-scale blend takes the
// colour away and the colour map brings it back; Volume > Fusion > Fusion Blending... and the
// slider to 0 leave the CT alone in the fused tile.
TEST_F(Scenario, FusionShowsThePetsSpotInColourOverTheCt) {
    const std::string pet = phantom.study + ".2";
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        const fs::path folder = index->store / phantom.study / pet;
        fs::create_directories(folder);
        for (int k = 0; k < phantom.slices / 2; ++k) {
            Attributes a = phantom.SliceAttributes(2 * k);
            const std::string sop = pet + "." + std::to_string(k + 1);
            a[0x0020000E] = pet, a[0x00080018] = sop, a[0x00080060] = "PT", a[0x0008103E] = "PET";
            a[0x00080016] = a[0x00020002] = "1.2.840.10008.5.1.4.1.1.128";
            a[0x00200011] = "2", a[0x00200013] = std::to_string(k + 1);
            a[0x00280030] = "1.4\\1.4", a[0x00180050] = "5", a[0x00280010] = a[0x00280011] = "64";
            a[0x00281050] = "500", a[0x00281051] = "1000", a[0x00281052] = "0";
            std::vector<unsigned char> px(64 * 64 * 2, 0);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    if ((x - 32) * (x - 32) + (y - 24) * (y - 24) <= 100) px[(y * 64 + x) * 2] = 500 & 0xFF, px[(y * 64 + x) * 2 + 1] = 500 >> 8;
            MakeFile(folder / (sop + ".dcm"), a, px);
            ASSERT_TRUE(updater.UpdateDatabase((folder / (sop + ".dcm")).string(), toolkit.app, true));
        }
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // the two series side by side: the CT's white disc and the PET's grey spot
    const int body = Body();
    ASSERT_TRUE(Until([&](const QImage& s) {
        int white = 0, grey = 0;
        for (int y = 0; y < s.height(); y += 2)
            for (int x = 0; x < s.width(); x += 2) {
                const int g = qGray(s.pixel(x, y));
                white += g > 250, grey += std::abs(g - body) < 4;
            }
        return white > 500 && grey > 5000;
    }, 30s)) << "the study's images are not on the screen";
    Keep("fusion-opened");
    // orange: red well above blue, as no grey picture has
    const auto orange = [](const QImage& s) {
        int n = 0;
        for (int y = 0; y < s.height(); y += 2)
            for (int x = 0; x < s.width(); x += 2) {
                const QRgb p = s.pixel(x, y);
                n += qRed(p) > qBlue(p) + 80 && qGreen(p) > qBlue(p) + 30;
            }
        return n;
    };
    const QImage opened = Settled();
    ASSERT_LT(orange(opened), 20) << "colour before any fusion";
    ASSERT_TRUE(Menu({"Volume", "Fusion", "Fusion"}));
    const bool fused = Until([&](const QImage& s) { return orange(s) > 100; }, 30s);
    Keep("fusion-shown");
    ASSERT_TRUE(fused) << "no orange spot over the CT: " << orange(Last());
    const QImage shown = Settled();

    ASSERT_TRUE(Menu({"Volume", "Fusion", "Method"}));
    const QImage method = Settled();
    Keep("fusion-method");
    const QRect dialog = korvia::test::ChangedBox(shown, method);
    std::optional<QRect> grey = Word("Grey", dialog);
    ASSERT_TRUE(grey) << "no grey-scale method in the dialog";
    XInput::Click(grey->center());
    EXPECT_TRUE(Until([&](const QImage& s) { return orange(s) < orange(shown) / 10; }, 15s)) << "the grey blend keeps colour";
    Keep("fusion-grey");
    std::optional<QRect> map = Word("map", dialog);
    ASSERT_TRUE(map) << "no colour-map method in the dialog";
    XInput::Click(map->center());
    EXPECT_TRUE(Until([&](const QImage& s) { return orange(s) > orange(shown) / 2; }, 15s)) << "the colour map is not back";
    XInput::Key("Escape");  // the dialog hides, its colour bar with it
    const QImage back = Settled();
    ASSERT_GT(orange(back), orange(shown) / 2) << "the method dialog stays";

    ASSERT_TRUE(Menu({"Volume", "Fusion", "Blending"}));
    Keep("fusion-blending");
    XInput::Key("Home");  // the slider to 0: the overlay's weight gone
    const bool plain = Until([&](const QImage& s) { return orange(s) < orange(back) / 10; }, 15s);
    Keep("fusion-opacity-0");
    EXPECT_TRUE(plain) << "the spot stays at opacity 0: " << orange(Last());
    EXPECT_TRUE(session->Process().running());
}

// ---- File > Burn to Disc…: the marked images of the local CT to an ISO image of a "stdio:"
// recorder, through the disc export's own dialogs, read back by xorriso, dcmdump, pydicom and
// dciodvfy, and opened by the disc's own light viewer.

class DiscScenario : public Scenario {
protected:
    void SetUp() override {
        Scenario::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"xorriso", "dcmdump", "dciodvfy"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!korvia::disc::test::HavePydicom()) GTEST_SKIP() << "pydicom is not installed";
        exportDir = index->root.path() / "cdexport";
        iso = index->root.path() / "disc.iso";
        SetText("CD Dir", exportDir.string());
        SetText("Disc Recorder Devices", "stdio:" + iso.string());
        SetText("Folder Structures Dir", (index->root.path() / "structures").string());
    }

    // Every image of the opened series marked, and File > Burn to Disc… chosen: the setup
    // dialog's picture and where it lies; `first` answers what comes before the dialog.
    ::testing::AssertionResult OpenTheSetup(QRect& dialog, const std::function<void()>& first = {}) {
        const QImage before = Settled();
        if (!Menu({"File", "Burn to Disc"})) return ::testing::AssertionFailure() << "no Burn to Disc in the File menu";
        if (first) first();
        std::optional<QRect> title;
        if (!Until([&](const QImage& s) { return (title = Word("Package Title", korvia::test::ChangedBox(before, s))).has_value(); }, 30s))
            return ::testing::AssertionFailure() << "no setup dialog";
        const QImage shown = Settled(500ms);
        dialog = korvia::test::ChangedBox(before, shown);
        Keep("disc-setup");
        return ::testing::AssertionSuccess();
    }
    // A control of the dialog found by its caption and clicked (a check box or radio button is
    // clicked on its box, left of its caption).
    ::testing::AssertionResult Click(const QRect& dialog, const std::string& caption, int left = 0) {
        std::optional<QRect> at;
        for (int threshold : {-1, 160, 200})
            if (!at) at = korvia::test::FindWord(Settled(), dialog, caption, index->root.path(), false, threshold);
        if (!at) return ::testing::AssertionFailure() << "no \"" << caption << "\" in the dialog";
        XInput::Click(QPoint(at->left() - left, at->center().y()));
        return ::testing::AssertionSuccess();
    }
    // The title typed into its box (below its group's caption).
    ::testing::AssertionResult Title(const QRect& dialog, const std::string& text) {
        std::optional<QRect> label = Word("Package Title", dialog);
        if (!label) return ::testing::AssertionFailure() << "no title box";
        XInput::Click(QPoint(label->center().x(), label->bottom() + 26));  // the box below the caption
        XInput::Key("ctrl+a");
        XInput::Type(text);
        Keep("disc-titled");
        return ::testing::AssertionSuccess();
    }
    // The title, then Continue, and Continue again when the space check asks (it asks only when
    // the disk is short of room).
    ::testing::AssertionResult TitleAndContinue(const QRect& dialog, const std::string& text) {
        if (auto r = Title(dialog, text); !r) return r;
        if (auto r = Click(dialog, "Continue"); !r) return r;
        const QImage asked = Settled(500ms);
        if (std::optional<QRect> space = Word("Space Available", asked.rect())) {
            Keep("disc-space");
            std::optional<QRect> go = Word("Continue", QRect(space->left() - 300, space->top(), 700, 300));
            if (!go) return ::testing::AssertionFailure() << "no Continue in the space check";
            XInput::Click(go->center());
        }
        return ::testing::AssertionSuccess();
    }
    // The disc once written: the program says so, has put the package away (it removes a burned
    // package) and the recorder's file is read whole by xorriso.
    std::set<std::string> AwaitTheDisc(const std::string& title) {
        std::optional<QRect> done;
        EXPECT_TRUE(Until([&](const QImage& s) { return (done = Word("has been created", s.rect())).has_value(); }, 120s))
            << "the disc is not told done";
        Keep("disc-written");
        if (done) {
            std::optional<QRect> ok = Word("OK", QRect(done->left() - 100, done->top(), done->width() + 400, 120));
            if (ok) XInput::Click(ok->center());
            else XInput::Key("Return");
        }
        EXPECT_FALSE(fs::exists(exportDir / title)) << "the burned package stays";
        return korvia::disc::test::IsoPaths(iso);
    }

    // What other readers find on the extracted disc: every record of the DICOMDIR (dcmdump),
    // each image opened through it whose pixels are the source's (pydicom), and no error of the
    // DICOMDIR's (dciodvfy). `syntax`: the transfer syntax every image must have, empty for its source's.
    void ExpectTheImagesOn(const fs::path& disc, int images, const std::string& syntax) {
        const std::string dump = korvia::disc::test::DumpDicomdir(disc);
        auto count = [&](const std::string& text) {
            int n = 0;
            for (std::size_t at = dump.find(text); at != std::string::npos; at = dump.find(text, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("(0004,1430) CS [PATIENT]"), 1) << dump;
        EXPECT_EQ(count("(0004,1430) CS [STUDY]"), 1) << dump;
        EXPECT_EQ(count("(0004,1430) CS [SERIES]"), 1) << dump;
        EXPECT_EQ(count("(0004,1430) CS [IMAGE]"), images) << dump;
        EXPECT_NE(dump.find("(0010,0020) LO [" + phantom.patientId + "]"), std::string::npos) << dump;
        // every image through the file-set, beside its source found by its instance UID
        const fs::path script = index->root.path() / "same.py";
        std::ofstream(script) << R"(import sys, os, glob, numpy
from pydicom import dcmread
from pydicom.fileset import FileSet
disc, store, syntax = sys.argv[1], sys.argv[2], sys.argv[3]
sources = {}
for f in glob.glob(os.path.join(store, '**', '*.dcm'), recursive=True):
    ds = dcmread(f)
    sources[ds.SOPInstanceUID] = ds
n = 0
for inst in FileSet(dcmread(os.path.join(disc, 'DICOMDIR'))):
    ds = inst.load()
    src = sources[ds.SOPInstanceUID]
    want = syntax or src.file_meta.TransferSyntaxUID
    if ds.file_meta.TransferSyntaxUID != want or inst.ReferencedTransferSyntaxUIDInFile != want:
        print('syntax', ds.SOPInstanceUID, ds.file_meta.TransferSyntaxUID, inst.ReferencedTransferSyntaxUIDInFile)
    if ds.StudyInstanceUID != inst.StudyInstanceUID or ds.SeriesInstanceUID != src.SeriesInstanceUID:
        print('record', ds.SOPInstanceUID)
    if not numpy.array_equal(ds.pixel_array, src.pixel_array):
        print('pixels', ds.SOPInstanceUID)
    n += 1
print(n, 'images')
)";
        std::string out;
        korvia::test::RunTool("/usr/bin/python3 '" + script.string() + "' '" + disc.string() + "' '" + index->store.string() +
                              "' '" + syntax + "'", &out);
        EXPECT_EQ(out, std::to_string(images) + " images\n");
        std::string verified;
        korvia::test::RunTool("dciodvfy '" + (disc / "DICOMDIR").string() + "' 2>&1", &verified, false);
        EXPECT_EQ(verified.find("Error"), std::string::npos) << verified;
    }

    fs::path exportDir, iso;
};

// "DICOMDIR - IHE Conformant" with Korvia Lite, the choices a first export opens with: every
// marked image goes onto the disc as explicit little endian, and the disc's own light viewer,
// started from the extracted image, shows each of them as the file is.
TEST_F(DiscScenario, TheMarkedImagesGoOnADiscThatItsOwnViewerOpens) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    QRect dialog;
    ASSERT_TRUE(OpenTheSetup(dialog));
    ASSERT_TRUE(TitleAndContinue(dialog, "Phantom disc"));
    const std::set<std::string> paths = AwaitTheDisc("Phantom disc");
    ASSERT_TRUE(paths.count("/DICOMDIR")) << korvia::disc::test::Listing(paths);
    for (const char* p : {"/KorviaLite/korvia-lite", "/KorviaLite/bin/korvia-lite", "/KorviaLite/lib/libDicoraCore.so", "/Autorun.inf"})
        EXPECT_TRUE(paths.count(p)) << p << "\n" << korvia::disc::test::Listing(paths);
    const fs::path disc = index->root.path() / "disc";
    ASSERT_TRUE(korvia::disc::test::ExtractIso(iso, disc));
    ExpectTheImagesOn(disc, phantom.slices, "1.2.840.10008.1.2.1");
    EXPECT_TRUE(session->Process().running());

    // The light viewer of the disc, on its own: one image a page, each page's slice as its file.
    korvia::test::Peer lite({"env", "-u", "KORVIA_INSTALL_DIR", "-u", "KORVIA_ROOT", "-u", "LD_LIBRARY_PATH",
                             (disc / "KorviaLite/korvia-lite").string()}, korvia::test::Peer::Output::Capture);
    ASSERT_TRUE(lite.started());
    std::string out;
    const std::string shown = std::to_string(phantom.slices) + " of " + std::to_string(phantom.slices) + " images shown";
    Eventually([&] {
        char buffer[4096];
        pollfd p{lite.output(), POLLIN, 0};
        if (::poll(&p, 1, 200) > 0)
            if (ssize_t n = ::read(lite.output(), buffer, sizeof buffer); n > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out.find(shown) != std::string::npos;
    }, 30s, 10ms);
    EXPECT_NE(out.find(shown), std::string::npos) << out;
    // Without a window manager its window is made as large as the screen by hand.
    EXPECT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Korvia Lite' windowmove 0 0 windowsize 1280 1024"), 0);
    const QImage litePicture = Settled(1000ms);
    Keep("lite-shown");
    // its bar's buttons, read in the bar's band
    auto button = [&](std::initializer_list<const char*> readings) {
        std::optional<QRect> at;
        for (int threshold : {-1, 160, 200})
            for (const char* text : readings)
                if (!at) at = korvia::test::FindWord(litePicture, QRect(0, 0, litePicture.width(), 40), text, index->root.path(), false, threshold);
        return at;
    };
    std::optional<QRect> one = button({"1 x 1", "1x1", "1 x1", "1x 1"});
    ASSERT_TRUE(one) << "no 1 x 1 on the light viewer's bar";
    XInput::Click(one->center());
    std::optional<QRect> next = button({"Next page"});
    ASSERT_TRUE(next) << "no Next page on the light viewer's bar";
    const int body = Body();
    std::set<int> seen;
    std::string wrong;
    for (int page = 0; page < phantom.slices; ++page) {
        PhantomScreen image(phantom);
        std::optional<int> slice;
        const bool found = Until([&](const QImage& s) {
            return image.Locate(s, s.rect(), body) && (slice = image.Slice(s)) &&
                   !seen.count(*slice);
        }, 30s);
        if (!found) {
            wrong += "page " + std::to_string(page) + ": no new slice\n";
            break;
        }
        seen.insert(*slice);
        if (std::string m = image.Mismatches(Last(), Reference(*slice, phantom.center, phantom.width), *slice); !m.empty())
            wrong += "slice " + std::to_string(*slice) + ":" + m + "\n";
        if (page == 0) Keep("lite-one");
        XInput::Click(next->center());
    }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(static_cast<int>(seen.size()), phantom.slices);
    lite.stop();
}

// A patient whose name is written in ISO_IR 100: the disc is burned, and its DICOMDIR carries the
// images' own name, carets and all, in their set, as dcmtk reads it.
class WesternDiscScenario : public DiscScenario {
protected:
    void SetUp() override {
        phantom.slices = 6;
        phantom.patientName = "Phantom^Bj\xF6rn";
        phantom.characterSet = "ISO_IR 100";
        DiscScenario::SetUp();
    }
};

TEST_F(WesternDiscScenario, ANameInIsoIr100GoesOnTheDiscAsTheImagesHoldIt) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    QRect dialog;
    ASSERT_TRUE(OpenTheSetup(dialog));
    ASSERT_TRUE(TitleAndContinue(dialog, "Western disc"));
    const std::set<std::string> paths = AwaitTheDisc("Western disc");
    ASSERT_TRUE(paths.count("/DICOMDIR")) << korvia::disc::test::Listing(paths);
    const fs::path disc = index->root.path() / "disc";
    ASSERT_TRUE(korvia::disc::test::ExtractIso(iso, disc));
    ExpectTheImagesOn(disc, phantom.slices, "1.2.840.10008.1.2.1");
    std::string dump;
    korvia::test::RunTool("dcmdump +U8 '" + (disc / "DICOMDIR").string() + "' 2>&1", &dump);
    EXPECT_NE(dump.find("(0010,0010) PN [Phantom^Björn]"), std::string::npos) << dump;
    std::string own;  // the bytes as they are (+U8 names the set it converted to)
    korvia::test::RunTool("dcmdump +P SpecificCharacterSet '" + (disc / "DICOMDIR").string() + "' 2>&1", &own);
    EXPECT_NE(own.find("(0008,0005) CS [ISO_IR 100]"), std::string::npos) << own;
}

// "DICOMDIR - Keep Current Compression": with the light viewer ticked no packager does that and
// the choice is refused, saying which combination it is; without it every image keeps its own encoding. An export whose image
// goes from the store midway fails, leaves no package behind, and once the image is back the same
// title makes the disc.
TEST_F(DiscScenario, AFailedExportLeavesItsTitleFreeForTheNextAndTheCompressionIsKept) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    QRect dialog;
    ASSERT_TRUE(OpenTheSetup(dialog));
    ASSERT_TRUE(Click(dialog, "Keep Current Compression"));
    ASSERT_TRUE(Title(dialog, "Second disc"));
    ASSERT_TRUE(Click(dialog, "Continue"));
    // refused by naming what cannot be done, not as a missing choice
    for (const char* told : {"No package type does", "IHE conformant package"})
        EXPECT_TRUE(Until([&](const QImage& s) { return Word(told, s.rect()).has_value(); }, 30s))
            << "the keeping choice with the light viewer is not refused saying so: " << told;
    EXPECT_FALSE(Word("Please select", Last().rect()).has_value());
    Keep("disc-refused");
    XInput::Key("Return");
    Settled();
    ASSERT_TRUE(Click(dialog, "Include Korvia Lite"));

    // One image leaves the store while the dialog is open.
    const fs::path away = files[5].string() + ".away";
    fs::rename(files[5], away);
    ASSERT_TRUE(TitleAndContinue(dialog, "Second disc"));
    for (const char* told : {"Errors encountered during packaging", "no valid packages"}) {
        EXPECT_TRUE(Until([&](const QImage& s) { return Word(told, s.rect()).has_value(); }, 60s)) << "not told: " << told;
        Keep("disc-failed");
        XInput::Key("Return");
        Settled();
    }
    EXPECT_FALSE(fs::exists(exportDir / "Second disc")) << "the failed package stays";
    EXPECT_FALSE(fs::exists(iso)) << "a disc of the failed package";
    fs::rename(away, files[5]);

    // Again with the same title: the dialog opens with the last choices.
    ASSERT_TRUE(OpenTheSetup(dialog));
    ASSERT_TRUE(TitleAndContinue(dialog, "Second disc"));
    const std::set<std::string> paths = AwaitTheDisc("Second disc");
    ASSERT_TRUE(paths.count("/DICOMDIR")) << korvia::disc::test::Listing(paths);
    EXPECT_FALSE(paths.count("/KorviaLite")) << korvia::disc::test::Listing(paths);
    const fs::path disc = index->root.path() / "disc";
    ASSERT_TRUE(korvia::disc::test::ExtractIso(iso, disc));
    ExpectTheImagesOn(disc, phantom.slices, "");
    EXPECT_TRUE(session->Process().running());
}

namespace {

// The stored values of an uncompressed little-endian file's pixel data (its last element), as
// the file's numbers (two's complement when `signedSamples`); empty when the file is shorter.
std::vector<int> StoredSamples(const fs::path& file, int count, bool signedSamples) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < static_cast<std::size_t>(count) * 2) return {};
    std::vector<int> out(static_cast<std::size_t>(count));
    const std::size_t at = bytes.size() - static_cast<std::size_t>(count) * 2;
    for (int i = 0; i < count; ++i) {
        const auto w = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 2 * i]) |
                                                  static_cast<unsigned char>(bytes[at + 2 * i + 1]) << 8);
        out[static_cast<std::size_t>(i)] = signedSamples ? static_cast<std::int16_t>(w) : w;
    }
    return out;
}

// A value dcmdump shows for `tag` ("0028,0103"), "" without it.
std::string Dumped(const std::string& dump, const std::string& tag) {
    const std::regex line("\\(" + tag + "\\) \\w\\w (\\[([^\\]]*)\\]|(-?[0-9.]+))");
    std::smatch m;
    if (!std::regex_search(dump, m, line)) return "";
    return m[2].matched ? m[2].str() : m[3].str();
}

}  // namespace

// The study set's signed CT and its unsigned copy (intercept -1024) side by side; each series'
// images are marked and scrapbooked in original space. Each new file holds the source's Hounsfield
// values (air, soft tissue and the rod's bone, at places that are the same on every slice), its
// accession number, and a series number one above the study's largest.
TEST_F(Scenario, ScrapbookImagesOfSignedAndUnsignedCtKeepTheirValues) {
    StudySet set;
    set.patientName = "Realistic^Set";
    set.slices = 12;
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (auto form : {StudySet::CtForm::Signed, StudySet::CtForm::UnsignedIntercept})
            for (const fs::path& f : set.WriteCt(index->store, form)) ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // the series side by side, left to right: soft tissue is the window's middle grey
    std::vector<QRect> bodies;
    auto findBodies = [&](const QImage& s) {
        bodies.clear();
        std::vector<int> columns(static_cast<std::size_t>(s.width()));
        for (int y = 100; y < s.height() - 40; y += 2)
            for (int x = 0; x < s.width(); ++x)
                if (const QRgb p = s.pixel(x, y); std::abs(qGray(p) - 128) <= 3 && qRed(p) == qBlue(p)) ++columns[static_cast<std::size_t>(x)];
        for (int x = 0, start = -1; x <= s.width(); ++x) {
            const bool in = x < s.width() && columns[static_cast<std::size_t>(x)] > 10;
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
                if (x - start > 60) bodies.push_back(QRect(start, s.height() / 2, x - start, 1));
                start = -1;
            }
        }
        return bodies.size() >= 2;
    };
    ASSERT_TRUE(Until(findBodies, 30s)) << "the two CT series are not on the screen";
    Keep("set-opened");
    const int before = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    for (int view = 0; view < 2; ++view) {
        const int made = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
        ASSERT_TRUE(findBodies(Settled()));
        // the body's row of the tile, clear of the rod and the sphere
        int y = -1;
        for (int row = 100; row < Last().height() - 40 && y < 0; row += 2)
            if (std::abs(qGray(Last().pixel(bodies[static_cast<std::size_t>(view)].center().x(), row)) - 128) <= 3) y = row + 10;
        XInput::Click(QPoint(bodies[static_cast<std::size_t>(view)].center().x(), y));
        Settled();
        ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
        ASSERT_TRUE(MakeScrapbook());
        ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") >= made + set.slices; }, 30s))
            << "the marked images are not all in the study index";
        Settled(1000ms);
    }
    // the first series' images stay marked: the second scrapbook takes both series
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") - before, 3 * set.slices);

    // the new files against the model
    const int n = set.size * set.size;
    const struct Point {
        const char* what;
        int x, y, hu;
    } points[] = {{"air", 4, 4, StudySet::kAir},
                  {"soft tissue", set.size / 2, set.size / 2 - 20, StudySet::kTissue},
                  {"the rod's bone", static_cast<int>(set.RodColumn()), static_cast<int>(set.RodRow()), StudySet::kBone}};
    std::map<std::string, int> perSeries;
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(index->store)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dcm") continue;
        std::string dump;
        if (korvia::test::RunTool("dcmdump '" + entry.path().string() + "'", &dump, false) != 0) continue;
        if (dump.find("SCRAPBOOK") == std::string::npos) continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(Dumped(dump, "0008,0050"), set.accession) << "the study's accession number";
        ++perSeries[Dumped(dump, "0020,0011")];
        const bool signedSamples = Dumped(dump, "0028,0103") == "1";
        const double slope = std::stod(Dumped(dump, "0028,1053")), intercept = std::stod(Dumped(dump, "0028,1052"));
        EXPECT_EQ(Dumped(dump, "0028,0010"), std::to_string(set.size));
        const std::vector<int> stored = StoredSamples(entry.path(), n, signedSamples);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(n));
        for (const Point& p : points)
            EXPECT_NEAR(stored[static_cast<std::size_t>(p.y * set.size + p.x)] * slope + intercept, p.hu, 0.5)
                << p.what << " (signed " << signedSamples << ", intercept " << intercept << ")";
        ++checked;
    }
    EXPECT_EQ(checked, 3 * set.slices);
    // the study's series are 1 and 2: the scrapbook's are 3, then 4
    EXPECT_EQ(perSeries, (std::map<std::string, int>{{"3", set.slices}, {"4", 2 * set.slices}}));
    EXPECT_TRUE(session->Process().running());
}

namespace {

struct FusionScenario : Scenario {
    void ScrapbookProjection(bool usSeries);
    // Edit > Select All Images on the selected view, then the scrapbook made.
    ::testing::AssertionResult ScrapbookAll() {
        if (!Menu({"Edit", "Select All Images"})) return ::testing::AssertionFailure() << "no Edit > Select All Images";
        return MakeScrapbook();
    }
    // The US's blue ground on the screen (right of the thumbnails, which show it too).
    static QRect BlueGround(const QImage& s) {
        QRect blue;
        for (int y = 100; y < s.height() - 40; y += 3)
            for (int x = 100; x < s.width(); x += 3)
                if (const QRgb p = s.pixel(x, y); qBlue(p) > 100 && qRed(p) < 30) blue |= QRect(x, y, 1, 1);
        return blue;
    }
    // The study set's CR and multi-frame US, opened from the study manager; `blue` the US's
    // ground on screen, `bright` the CR's.
    void OpenProjections(StudySet& set, QRect& blue, QRect& bright);
    // `set`'s CT (in `form`) and PT of `slices` slices, indexed and opened from the study manager,
    // awaited until the CT's tissue grey is on the screen; `indexed` is given the PT's files once
    // they are in the index (to damage them there).
    void OpenCtAndPt(StudySet& set, StudySet::CtForm form, int slices,
                     const std::function<void(const std::vector<fs::path>&)>& indexed = {}) {
        set.patientName = "Realistic^Fusion";
        set.slices = slices;
        {
            Toolkit toolkit;
            korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
            std::vector<fs::path> written = set.WriteCt(index->store, form);
            const std::vector<fs::path> pt = set.WritePt(index->store);
            for (const fs::path& f : pt) written.push_back(f);
            for (const fs::path& f : written) ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
            if (indexed) indexed(pt);
        }
        QImage manager;
        ASSERT_TRUE(LogInToStudyManager(manager));
        std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
        ASSERT_TRUE(patient) << "the study set's row is not on the screen";
        XInput::Click(patient->center(), XInput::Left, 2);
        ASSERT_TRUE(Until([&](const QImage& s) {
            int tissue = 0;
            for (int y = 100; y < s.height() - 40; y += 3)
                for (int x = 0; x < s.width(); x += 3) tissue += std::abs(qGray(s.pixel(x, y)) - 128) <= 3;
            return tissue > 500;
        }, 30s)) << "the CT is not on the screen";
    }
    void Fuse(StudySet::CtForm form) {
        StudySet set;
        OpenCtAndPt(set, form, 24);
        if (HasFatalFailure()) return;
        // the CT's thumbnail, the panel's first: its body grey on black, not turned negative
        const QImage opened = Settled(1000ms);
        QRect thumb;  // its black ground, inside the panel's light one (below the page's tab)
        for (int y = 212; y < 300; ++y)
            for (int x = 0; x < 95; ++x)
                if (qGray(opened.pixel(x, y)) < 20) thumb |= QRect(x, y, 1, 1);
        int white = 0, grey = 0;
        for (int y = thumb.top(); y <= thumb.bottom(); ++y)
            for (int x = thumb.left(); x <= thumb.right(); ++x) {
                const int g = qGray(opened.pixel(x, y));
                white += g > 235, grey += g > 90 && g < 170;
            }
        EXPECT_GT(grey, 300) << "no thumbnail of the CT";
        EXPECT_LT(white, grey / 2) << "the CT's thumbnail is negative (" << thumb.x() << "," << thumb.y() << " " << thumb.width()
                                   << "x" << thumb.height() << ")";
        const auto orange = [](const QImage& s, QRect* where = nullptr) {
            int n = 0;
            for (int y = 0; y < s.height(); y += 2)
                for (int x = 0; x < s.width(); x += 2)
                    if (const QRgb p = s.pixel(x, y); qRed(p) > qBlue(p) + 80 && qGreen(p) > qBlue(p) + 30) {
                        ++n;
                        if (where) *where |= QRect(x, y, 1, 1);
                    }
            return n;
        };
        ASSERT_TRUE(Menu({"Volume", "Fusion", "Fusion"}));
        // the fused tile (its body tinted), turned to the sphere's slice
        QRect tinted;
        ASSERT_TRUE(Until([&](const QImage& s) {
            tinted = QRect();
            for (int y = 100; y < s.height() - 40; y += 3)
                for (int x = 0; x < s.width(); x += 3)
                    if (const QRgb p = s.pixel(x, y); qRed(p) > qBlue(p) + 20) tinted |= QRect(x, y, 1, 1);
            return tinted.width() > 60 && tinted.height() > 40;
        }, 30s)) << "no fused picture";
        XInput::Wheel(tinted.center(), static_cast<int>(set.SphereSlice()));
        QRect spot;
        const bool fused = Until([&](const QImage& s) { return spot = QRect(), orange(s, &spot) > 40; }, 30s);
        Keep(form == StudySet::CtForm::Signed ? "fusion-signed" : "fusion-unsigned");
        ASSERT_TRUE(fused) << "no hot spot in colour";
        const QImage shown = Settled(1500ms);
        spot = QRect();
        orange(shown, &spot);
        // The fused tile's corner shows the window of the fused record (255/127 for the colour
        // map blend), not the PT's (20000/10000) whose curve it copied.
        const QRect below(tinted.left() - 40, tinted.bottom() + 10, 150, 220);  // left of the ruler
        const bool ownWindow = Word("255", below, true).has_value() && !Word("20000", below, true).has_value();
        if (!ownWindow) {
            korvia::test::KeepPicture(shown, "korvia-scenario-fused-window.png");
            for (const auto& w : korvia::test::ReadWords(shown, below, index->root.path(), true, -1)) ADD_FAILURE() << "read " << w.text;
        }
        EXPECT_TRUE(ownWindow) << "the fused tile does not show W:255 L:127; see /tmp/korvia-scenario-fused-window.png";
        const double mm = spot.height() / (2 * set.SphereRadius());  // screen pixels a millimetre
        const QPoint centre = spot.center();
        // above the sphere inside the body (its half height is 0.32 of the width, 41 mm), and above the body
        const QPoint tissue = centre - QPoint(0, static_cast<int>((set.SphereRadius() + 10) * mm));
        const QPoint air = centre - QPoint(0, static_cast<int>(52 * mm));
        const int tissueGrey = PhantomScreen::Grey(shown, tissue), airGrey = PhantomScreen::Grey(shown, air);
        EXPECT_LT(airGrey, 40) << "air is dark: " << airGrey << " at " << air.x() << "," << air.y();
        EXPECT_GT(tissueGrey, airGrey + 50) << "soft tissue shows the CT above the air: " << tissueGrey;

        // The fused colour at known points against the blend computed here: the CT's grey at
        // its window (40/400) and the first colour map's colour of the PT's grey at its window
        // (10000/20000), half and half (the default opacity of 50 %).
        const auto map = FirstColourMap();
        ASSERT_FALSE(map.empty()) << "the installation's colour maps are not read";
        const auto windowed = [](double v, double c, double w) {
            return static_cast<int>(std::clamp(((v - (c - 0.5)) / (w - 1) + 0.5) * 255 + 0.5, 0.0, 255.0));
        };
        const struct Known {
            const char* what;
            double right, up;  // mm from the sphere's centre
            int hu;
            double pt;
        } known[] = {{"the hot sphere's centre", 0, 0, StudySet::kBone, StudySet::kPtHot},
                     {"soft tissue above the sphere", 0, set.SphereRadius() + 10, StudySet::kTissue, StudySet::kPtBody},
                     {"the rod's bone", (set.RodColumn() - set.SphereColumn()) * set.spacing, 0, StudySet::kBone, StudySet::kPtBody},
                     {"air above the body", 0, 52, StudySet::kAir, 0}};
        for (const Known& k : known) {
            const QPoint at = centre + QPoint(static_cast<int>(k.right * mm), -static_cast<int>(k.up * mm));
            const int b = windowed(k.hu, set.center, set.width), o = windowed(k.pt, 10000, 20000);
            const QRgb shownColour = shown.pixel(at);
            const int got[3] = {qRed(shownColour), qGreen(shownColour), qBlue(shownColour)};
            for (std::size_t c = 0; c < 3; ++c) {
                const double expected = b * 0.5 + map[c][static_cast<std::size_t>(o)] * 0.5;
                EXPECT_NEAR(got[c], expected, 14) << k.what << " at " << at.x() << "," << at.y() << ", channel " << c << " (CT grey " << b
                                                  << ", PT grey " << o << ")";
            }
        }
        EXPECT_TRUE(session->Process().running());
    }
    // The first colour map of the installation's ColourMapping.txt (its name, then each channel's
    // name and 256 values): [channel][value]; empty when it cannot be read.
    static std::vector<std::array<int, 256>> FirstColourMap() {
        std::ifstream in(fs::path(Env("KORVIA_INSTALL_DIR")) / "share" / "korvia" / "ColourMapping.txt");
        std::string word;
        if (!(in >> word)) return {};  // the map's name
        std::vector<std::array<int, 256>> channels(3);
        for (auto& channel : channels) {
            if (!(in >> word)) return {};  // Red, Green, Blue
            for (int& v : channel) {
                if (!(in >> v)) return {};
                if (in.peek() == ',') in.get();
            }
        }
        return channels;
    }
};

}  // namespace

// Fusion of the study set's CT with its signed PT (slope 2) on the same frame: the fused picture
// keeps the CT's grey where the PT has little (air dark, soft tissue well above it) and shows the
// hot sphere in colour where the CT has its bone sphere; with the CT stored signed and stored
// unsigned with an intercept.
TEST_F(FusionScenario, FusionOfTheSignedCtWithThePtKeepsTheCtBase) { Fuse(StudySet::CtForm::Signed); }
TEST_F(FusionScenario, FusionOfTheUnsignedCtWithThePtKeepsTheCtBase) { Fuse(StudySet::CtForm::UnsignedIntercept); }

// Volume > Volume > Volume on the study set's signed CT: the slice choice's preview shows the slice
// at the view's window the right way round (soft tissue the window's middle grey, air black), not
// negative.
TEST_F(FusionScenario, TheVolumeBuildPreviewOfTheSignedCtIsNotNegative) {
    StudySet set;
    set.patientName = "Realistic^Volume";
    set.slices = 12;
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (const fs::path& f : set.WriteCt(index->store, StudySet::CtForm::Signed))
            ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    QRect body;
    ASSERT_TRUE(Until([&](const QImage& s) {
        body = QRect();
        for (int y = 100; y < s.height() - 40; y += 3)
            for (int x = 100; x < s.width(); x += 3)
                if (std::abs(qGray(s.pixel(x, y)) - 128) <= 3) body |= QRect(x, y, 1, 1);
        return body.width() > 60 && body.height() > 40;
    }, 30s)) << "the CT is not on the screen";
    XInput::Click(body.center() + QPoint(0, body.height() / 4));
    const QImage shown = Settled(1000ms);
    ASSERT_TRUE(Menu({"Volume", "Volume", "Volume"}));
    const QImage dialog = Settled(1000ms);
    Keep("volume-build-preview");
    const QRect box = korvia::test::ChangedBox(shown, dialog);
    ASSERT_GT(box.width(), 200) << "no slice choice dialog";
    int tissue = 0, black = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = dialog.pixel(x, y);
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) continue;
            tissue += std::abs(qGray(p) - 128) <= 2, black += qGray(p) <= 2;
        }
    EXPECT_GT(tissue, 500) << "no soft tissue grey in the preview: it is negative or missing";
    EXPECT_GT(black, 200) << "no black air in the preview";
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

void FusionScenario::OpenProjections(StudySet& set, QRect& blue, QRect& bright) {
    set.patientName = "Realistic^Projection";
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (const fs::path& f : {set.WriteCr(index->store), set.WriteUs(index->store)})
            ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // the US's blue ground on screen (right of the thumbnails, which show it too), and the CR beside it
    ASSERT_TRUE(Until([&](const QImage& s) {
        blue = BlueGround(s);
        return blue.width() > 60 && blue.height() > 40;
    }, 30s)) << "the US is not on the screen";
    Keep("projection-opened");
    const QImage opened = Settled(1000ms);
    // the CR's tile: the bright ground (low values of MONOCHROME1) left or right of the US
    bright = QRect();
    for (int y = 200; y < opened.height() - 60; y += 3)
        for (int x = 100; x < opened.width(); x += 3)
            // (on the US's side of the window only its white letters are bright)
            if (const QRgb p = opened.pixel(x, y); qGray(p) > 200 && qRed(p) == qBlue(p) &&
                (blue.center().x() > opened.width() / 2 ? x < blue.left() - 10 : x > blue.right() + 10))
                bright |= QRect(x, y, 1, 1);
    ASSERT_GT(bright.width(), 60) << "the CR is not on the screen";
}

// The study set's large MONOCHROME1 CR and its multi-frame RGB US side by side, one of them
// scrapbooked in original space: the CR's image keeps its 12-bit stored values (the ramp and the
// bone block), the US's frames their colours, each frame its own bar.
void FusionScenario::ScrapbookProjection(bool usSeries) {
    StudySet set;
    QRect blue, bright;
    OpenProjections(set, blue, bright);
    if (HasFatalFailure()) return;
    const int before = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    // (the first click after the study opens may only bring the window forward)
    const QPoint at = usSeries ? blue.center() : bright.center();
    XInput::Click(at);
    Settled();
    XInput::Click(at);
    Settled();
    ASSERT_TRUE(ScrapbookAll());
    const int expected = usSeries ? set.usFrames : 1;
    ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") >= before + expected; }, 60s))
        << "the scrapbook images are not all in the study index";
    Settled(2000ms);
    Keep("projection-scrapbooked");
    int us = 0, cr = 0;
    for (const auto& entry : fs::recursive_directory_iterator(index->store)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dcm") continue;
        std::string dump;
        if (korvia::test::RunTool("dcmdump '" + entry.path().string() + "'", &dump, false) != 0) continue;
        if (dump.find("SCRAPBOOK") == std::string::npos) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (Dumped(dump, "0008,0060") == "US") {
            ++us;
            EXPECT_EQ(Dumped(dump, "0028,0004"), "RGB");
            const int rows = set.usRows, columns = set.usColumns;
            const std::size_t n = static_cast<std::size_t>(rows) * columns * 3;
            ASSERT_GE(bytes.size(), n);
            const std::size_t at = bytes.size() - n;
            const bool planes = Dumped(dump, "0028,0006") == "1";
            auto rgb = [&](int x, int y) {
                const std::size_t i = static_cast<std::size_t>(y) * columns + x;
                std::array<int, 3> c{};
                for (int k = 0; k < 3; ++k)
                    c[static_cast<std::size_t>(k)] = static_cast<unsigned char>(
                        bytes[at + (planes ? static_cast<std::size_t>(k) * rows * columns + i : i * 3 + static_cast<std::size_t>(k))]);
                return c;
            };
            EXPECT_EQ(rgb(columns - 5, 10), set.UsValue(0, columns - 5, 10)) << "the ground";
            // the frame's red bar: one of the model's eight places
            int bars = 0;
            for (int f = 0; f < set.usFrames; ++f) bars += rgb(12 + 16 * f, 10) == set.UsValue(f, 12 + 16 * f, 10);
            EXPECT_EQ(bars, 1) << "one red bar, the frame's own";
        } else if (Dumped(dump, "0008,0060") == "CR") {
            ++cr;
            EXPECT_EQ(Dumped(dump, "0028,0004"), "MONOCHROME1");
            EXPECT_EQ(Dumped(dump, "0028,0010"), std::to_string(set.crRows));
            const std::vector<int> stored = StoredSamples(entry.path(), set.crRows * set.crColumns, false);
            ASSERT_EQ(stored.size(), static_cast<std::size_t>(set.crRows * set.crColumns));
            for (const QPoint p : {QPoint(100, 100), QPoint(set.crColumns / 2, set.crRows / 2), QPoint(200, set.crRows - 600)})
                EXPECT_EQ(stored[static_cast<std::size_t>(p.y()) * set.crColumns + p.x()] & 0xFFF, set.CrValue(p.x(), p.y()))
                    << p.x() << "," << p.y();
        }
    }
    EXPECT_EQ(us, usSeries ? set.usFrames : 0) << "every frame of the US";
    EXPECT_EQ(cr, usSeries ? 0 : 1);
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") - before, expected);
    EXPECT_TRUE(session->Process().running());
}

TEST_F(FusionScenario, ScrapbookImagesOfTheLargeMonochrome1CrKeepTheirValues) { ScrapbookProjection(false); }
TEST_F(FusionScenario, ScrapbookImagesOfTheMultiFrameRgbUsKeepTheirColours) { ScrapbookProjection(true); }

// Two scrapbooks in one window of the study set's CR and multi-frame US: the CR's image, then the
// US's frames (the CR's still marked). Each new series joins the window while its views are drawn;
// the program lives on and its views still show the CR and the US.
TEST_F(FusionScenario, TwoScrapbooksOfTheCrAndTheUsInOneWindow) {
    StudySet set;
    QRect blue, bright;
    OpenProjections(set, blue, bright);
    if (HasFatalFailure()) return;
    const int before = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    int expected = before;
    for (const bool us : {false, true}) {
        // the first scrapbook's series comes into the window beside them: the US looked for again
        if (us) blue = BlueGround(Settled());
        ASSERT_GT(blue.width(), 30) << "the US is not on the screen after the first scrapbook";
        const QPoint at = us ? blue.center() : bright.center();
        XInput::Click(at);
        Settled();
        XInput::Click(at);
        Settled();
        ASSERT_TRUE(ScrapbookAll());
        expected += us ? set.usFrames + 1 : 1;
        ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") >= expected; }, 60s))
            << "the scrapbook images are not all in the study index (scrapbook of the " << (us ? "US" : "CR") << ")";
        Settled(2000ms);
        Keep(us ? "two-scrapbooks-us" : "two-scrapbooks-cr");
        ASSERT_TRUE(session->Process().running()) << "korvia ended after the scrapbook of the " << (us ? "US" : "CR");
    }
    // the window drawn again (its tiles clicked) with the new series in it
    for (const QPoint at : {bright.center(), blue.center()}) {
        XInput::Click(at);
        Settled(1000ms);
    }
    Keep("two-scrapbooks-after");
    EXPECT_TRUE(session->Process().running());
    const QRect after = BlueGround(Settled());
    EXPECT_GT(after.width(), 30) << "the US's view is not drawn after the scrapbooks";
}

// The study set's signed CT in the three compressed forms the toolkit writes (RLE, JPEG lossless,
// JPEG 2000 lossless), shown side by side: each tile shows the slice as the uncompressed one does,
// soft tissue at the window's middle grey and the rod's bone white.
TEST_F(FusionScenario, TheCompressedFormsOfTheSignedCtShowItsValues) {
    StudySet set;
    set.patientName = "Realistic^Compressed";
    set.slices = 4;
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        const std::vector<fs::path> plain = set.WriteCt(index->store, StudySet::CtForm::Signed);
        int suffix = 7;
        for (TRANSFER_SYNTAX syntax : StudySet::kCompressed)
            for (const fs::path& f : set.WriteCompressed(toolkit.app, index->store, plain, syntax, "." + std::to_string(suffix++)))
                ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
        for (const fs::path& f : plain) fs::remove(f);
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // three bodies of soft tissue grey, each with the rod's white
    std::vector<std::pair<int, int>> tiles;  // the columns of each body
    const bool shown = Until([&](const QImage& s) {
        tiles.clear();
        std::vector<int> columns(static_cast<std::size_t>(s.width()));
        for (int y = 100; y < s.height() - 40; y += 2)
            for (int x = 100; x < s.width(); ++x)
                if (const QRgb p = s.pixel(x, y); std::abs(qGray(p) - 128) <= 3 && qRed(p) == qBlue(p)) ++columns[static_cast<std::size_t>(x)];
        for (int x = 100, start = -1; x <= s.width(); ++x) {
            const bool in = x < s.width() && columns[static_cast<std::size_t>(x)] > 10;
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
                if (x - start > 60) tiles.emplace_back(start, x);
                start = -1;
            }
        }
        return tiles.size() == 3;
    }, 30s);
    Keep("compressed-shown");
    ASSERT_TRUE(shown) << tiles.size() << " of the three compressed series show the CT's body";
    const QImage s = Settled(1000ms);
    for (const auto& [from, to] : tiles) {
        int white = 0;
        for (int y = 100; y < s.height() - 40; y += 2)
            for (int x = from; x < to; ++x) white += qGray(s.pixel(x, y)) > 250 && qRed(s.pixel(x, y)) == qBlue(s.pixel(x, y));
        EXPECT_GT(white, 20) << "no bone in the tile at " << from;
    }
    EXPECT_TRUE(session->Process().running());
}

// The study set's MR, written in shuffled file order, shown in slice order: the first image has
// the bright disc at the left of the body and the wheel takes it across to the right.
TEST_F(FusionScenario, TheShuffledMrShowsItsSlicesInOrder) {
    StudySet set;
    set.patientName = "Realistic^Shuffled";
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        for (const fs::path& f : set.WriteMr(index->store)) ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // at the files' window (800/1600) the body is the middle grey and the disc white
    QRect body, disc;
    auto find = [&](const QImage& s) {
        // the longest runs of columns and of rows that hold many pixels of a kind (letters hold few)
        auto span = [&](auto kind, const QRect& within, bool columns) {
            std::vector<int> count(static_cast<std::size_t>(columns ? s.width() : s.height()));
            for (int y = within.top(); y <= within.bottom(); ++y)
                for (int x = within.left(); x <= within.right(); ++x)
                    if (const QRgb p = s.pixel(x, y); qRed(p) == qBlue(p) && kind(qGray(p))) ++count[static_cast<std::size_t>(columns ? x : y)];
            int best = 0, from = 0;
            for (int i = 0, start = -1; i <= static_cast<int>(count.size()); ++i) {
                const bool in = i < static_cast<int>(count.size()) && count[static_cast<std::size_t>(i)] > 8;
                if (in && start < 0) start = i;
                if (!in && start >= 0) {
                    if (i - start > best) best = i - start, from = start;
                    start = -1;
                }
            }
            return std::make_pair(from, best);
        };
        const QRect screen(100, 180, s.width() - 100, s.height() - 220);  // below the toolbars, right of the thumbnails
        auto grey = [](int g) { return std::abs(g - 128) <= 3; };
        auto white = [](int g) { return g > 250; };
        const auto [bx, bw] = span(grey, screen, true);
        const auto [by, bh] = span(grey, screen, false);
        body = QRect(bx, by, bw, bh);
        const auto [dx, dw] = span(white, body, true);
        const auto [dy, dh] = span(white, body, false);
        disc = QRect(dx, dy, dw, dh);
        return body.width() > 60 && disc.width() > 5;
    };
    ASSERT_TRUE(Until(find, 30s)) << "the MR is not on the screen";
    const double first = static_cast<double>(disc.center().x() - body.left()) / body.width();
    EXPECT_LT(first, 0.35) << "the first image is not the first slice: disc " << disc.x() << "," << disc.y() << " " << disc.width() << "x"
                           << disc.height() << " in body " << body.x() << "," << body.y() << " " << body.width() << "x" << body.height();
    XInput::Wheel(body.center(), set.mrSlices - 1);
    ASSERT_TRUE(Until([&](const QImage& s) {
        return find(s) && static_cast<double>(disc.center().x() - body.left()) / body.width() > 0.65;
    }, 20s)) << "the last slice does not have its disc at the right";
    Keep("mr-last");
    EXPECT_TRUE(session->Process().running());
}

namespace {

// The study set's volume features: the series built into the built-in volume through Volume >
// Volume > Volume and Create, its MIP and the MPR plane's series, checked against the model.
struct VolumeScenario : FusionScenario {
    void CtVolume(StudySet::CtForm form);
    // The build's installation without the 3-D plug-in: the volume is drawn by the built-in
    // classes (its MIP and MPR plane).
    void WithoutPlugin() {
        const fs::path build = fs::path(Env("KORVIA_PROGRAM")).parent_path().parent_path();
        const fs::path install = index->root.path() / "install-2d";
        fs::create_directories(install / "lib");
        for (const auto& e : fs::directory_iterator(build))
            if (e.path().filename() != "lib") fs::create_directory_symlink(e.path(), install / e.path().filename());
        for (const auto& e : fs::directory_iterator(build / "lib"))
            if (e.path().filename() != "libDeepView.so") fs::create_symlink(e.path(), install / "lib" / e.path().filename());
        savedInstall = Env("KORVIA_INSTALL_DIR");
        ::setenv("KORVIA_INSTALL_DIR", install.c_str(), 1);
    }
    void TearDown() override {
        FusionScenario::TearDown();
        if (savedInstall) ::setenv("KORVIA_INSTALL_DIR", savedInstall->c_str(), 1);
    }
    std::optional<std::string> savedInstall;
    // The study's series opened side by side; `tiles` the panes' bodies, left to right (a body:
    // the columns and rows with many pixels of `grey`).
    void OpenSet(StudySet& set, const std::vector<std::vector<fs::path>>& series) {
        {
            Toolkit toolkit;
            korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
            for (const auto& files : series)
                for (const fs::path& f : files) ASSERT_TRUE(updater.UpdateDatabase(f.string(), toolkit.app, true));
        }
        QImage manager;
        ASSERT_TRUE(LogInToStudyManager(manager));
        std::optional<QRect> patient = Word(set.patientName.substr(0, set.patientName.find('^')), korvia::test::Drawn(manager));
        ASSERT_TRUE(patient) << "the study set's row is not on the screen";
        XInput::Click(patient->center(), XInput::Left, 2);
    }
    // The set's signed CT of 24 slices opened alone, once its body (`body`) is on the screen.
    void OpenSignedCt(StudySet& set, QRect& body) {
        set.slices = 24;
        std::vector<fs::path> ct;
        {
            Toolkit toolkit;
            ct = set.WriteCt(index->store, StudySet::CtForm::Signed);
        }
        OpenSet(set, {ct});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Until([&](const QImage& s) {
            body = Body(s, QRect(100, 170, s.width() - 300, s.height() - 230), 100);
            return body.width() > 60 && body.height() > 40;
        }, 30s)) << "the CT is not on the screen";
        Settled(1000ms);
    }
    // Volume > Volume > Volume on the view under `at`, Create in the slice choice, until the tile says MIP.
    ::testing::AssertionResult BuildVolume(const QPoint& at, const std::string& says = "MIP") {
        XInput::Click(at);
        Settled();
        XInput::Click(at);
        const QImage before = Settled();
        if (!Menu({"Volume", "Volume", "Volume"})) return ::testing::AssertionFailure() << "no Volume > Volume > Volume";
        const QImage dialog = Settled(1000ms);
        const QRect box = korvia::test::ChangedBox(before, dialog);
        if (box.width() < 200) return ::testing::AssertionFailure() << "no slice choice dialog";
        XInput::Key("Return");  // Create Volume, the default button
        // slices closer than the volume's spacing (the PT's): OK to build without them
        const QImage asked = Settled(500ms);
        if (Word("discarded", korvia::test::ChangedBox(dialog, asked))) XInput::Key("Return");
        if (!Until([&](const QImage& s) { return korvia::test::FindWord(s, s.rect(), says, index->root.path(), true).has_value(); }, 30s))
            return ::testing::AssertionFailure() << "no " << says << " on the screen";
        Settled(1500ms);
        return ::testing::AssertionSuccess();
    }

    // A series of the set as the volume sees it: its value at a point (mm from the first slice's
    // first pixel's corner), the extent of its slices, its body's ellipse and its window.
    struct Model {
        std::function<double(double, double, double)> value;
        double zLast;                        // the last slice's z
        double centreX, centreY, semiX, semiY;  // the body, mm
        double centre, width;                // the window the view shows it at
        double Grey(double v) const {
            return std::clamp((v - (centre - width / 2)) / width * 255.0, 0.0, 255.0);
        }
    };
    // The body of the series in a pane: the largest band of rows that hold a long run brighter
    // than `threshold` (the overlay's letters and rulers hold short ones), and those runs' extent.
    static QRect Body(const QImage& s, const QRect& pane, int threshold) {
        std::vector<std::pair<int, int>> runs(static_cast<std::size_t>(s.height()), {0, -1});
        for (int y = pane.top(); y <= pane.bottom(); ++y) {
            int best = 0, from = 0;
            for (int x = pane.left(), start = -1; x <= pane.right() + 1; ++x) {
                const bool in = x <= pane.right() && qGray(s.pixel(x, y)) > threshold;
                if (in && start < 0) start = x;
                if (!in && start >= 0) {
                    if (x - start > best) best = x - start, from = start;
                    start = -1;
                }
            }
            if (best >= 40) runs[static_cast<std::size_t>(y)] = {from, from + best - 1};
        }
        QRect body, band;
        for (int y = pane.top(); y <= pane.bottom() + 1; ++y) {
            const bool in = y <= pane.bottom() && runs[static_cast<std::size_t>(y)].second >= 0;
            if (in) band |= QRect(QPoint(runs[static_cast<std::size_t>(y)].first, y), QPoint(runs[static_cast<std::size_t>(y)].second, y));
            if (!in && !band.isNull()) {
                if (band.height() > body.height()) body = band;
                band = QRect();
            }
        }
        return body;
    }
    // The picture of an axial plane in a pane against the model's values there (`plane`: the
    // value at x, y in mm): on a grid over the body's box, points whose neighbourhood of `edge` mm
    // holds one value are compared with the window's grey. Returns what was wrong ("" when the
    // picture is the model's).
    static std::string CompareAxial(const QImage& s, const QRect& pane, const Model& m,
                                    const std::function<double(double, double)>& plane, double edge, int threshold) {
        const QRect body = Body(s, pane, threshold);
        if (body.width() < 60 || body.height() < 40) return "no body in the pane";
        const double mmX = 2 * m.semiX / body.width(), mmY = 2 * m.semiY / body.height();
        int compared = 0, wrong = 0;
        std::string first;
        const QRect grid = body.adjusted(-body.width() / 10, -body.height() / 10, body.width() / 10, body.height() / 10) & pane;
        for (int y = grid.top(); y <= grid.bottom(); y += 3)
            for (int x = grid.left(); x <= grid.right(); x += 3) {
                const double xm = m.centreX - m.semiX + (x - body.left() + 0.5) * mmX;
                const double ym = m.centreY - m.semiY + (y - body.top() + 0.5) * mmY;
                const double v = plane(xm, ym);
                bool even = true;
                for (double dx : {-edge, 0.0, edge})
                    for (double dy : {-edge, 0.0, edge}) even = even && plane(xm + dx, ym + dy) == v;
                if (!even) continue;
                ++compared;
                const int grey = qGray(s.pixel(x, y)), expected = static_cast<int>(std::lround(m.Grey(v)));
                if (std::abs(grey - expected) > 8 && ++wrong == 1)
                    first = "at " + std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(xm) + ", " + std::to_string(ym) +
                            " mm) grey " + std::to_string(grey) + ", the model's " + std::to_string(expected);
            }
        if (compared < 500) return "only " + std::to_string(compared) + " points compared in the body at " + std::to_string(body.x()) + "," +
                                   std::to_string(body.y()) + " " + std::to_string(body.width()) + "x" + std::to_string(body.height());
        if (wrong > compared / 50) return std::to_string(wrong) + " of " + std::to_string(compared) + " points differ, first " + first;
        return "";
    }
    // The maximum of the model along z over its slices, at x, y.
    static std::function<double(double, double)> Mip(const Model& m) {
        return [&m](double x, double y) {
            double most = m.value(x, y, 0);
            for (double z = 0; z <= m.zLast + 1e-6; z += 0.5) most = std::max(most, m.value(x, y, z));
            return most;
        };
    }

    // The series `volume` (left) built into the built-in volume: its MIP (seen from the feet)
    // against the model's maximum along z; Volume > MPR, the MPR series chosen from the right
    // pane's menu and turned with the wheel to its eighth plane: that plane against the model's
    // axial plane at the z the image's overlay gives.
    void MipAndMpr(const Model& m, int threshold, const std::string& step) {
        // the left pane's body, its tile the left half of the window: the body found whole in that
        // half of a settled screen (a busy machine may show the series in one tile first)
        QRect first;
        const auto inLeftHalf = [&](const QImage& s) {
            first = Body(s, QRect(100, 170, s.width() / 2 - 100, s.height() - 230), threshold);
            return first.width() > 60 && first.height() > 40 && first.right() < s.width() / 2 - 10;
        };
        QImage opened;
        for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
            ASSERT_TRUE(Until(inLeftHalf, 30s)) << "the series is not on the screen";
            opened = Settled(1000ms);
            if (inLeftHalf(opened)) break;
        }
        ASSERT_TRUE(inLeftHalf(opened)) << "the series' left tile does not settle";
        const int split = 2 * first.center().x() - 100;
        const QRect left(100, 170, split - 100, opened.height() - 230), right(split + 4, 170, opened.width() - split - 30, opened.height() - 230);
        ASSERT_TRUE(BuildVolume(first.center() + QPoint(0, first.height() / 4)));
        const QImage mip = Settled(1500ms);
        Keep(step + "-mip");
        EXPECT_EQ(CompareAxial(mip, left, m, Mip(m), 2.5, threshold), "") << "the MIP against the model's maximum along z";

        ASSERT_TRUE(Menu({"Volume", "MPR"}));
        const QImage still = Settled(1500ms);
        const QPoint other = right.center();
        XInput::Click(other, XInput::Right);
        const QImage menu = Settled();
        std::optional<QRect> entry = Word("MPR", korvia::test::ChangedBox(still, menu).adjusted(-4, -4, 4, 4));
        ASSERT_TRUE(entry) << "the view's menu lists no MPR series";
        XInput::Click(entry->center());
        Settled(1500ms);
        XInput::Wheel(other, 7);
        const QImage plane = Settled(1500ms);
        Keep(step + "-mpr");
        // the plane's place: "Ax: H27.0" in the overlay's upper left
        const QRect text(right.left(), right.top(), right.width() / 2, 100);
        std::string words;
        for (int shade : {-1, 160})
            for (const auto& w : korvia::test::ReadWords(plane, text, index->root.path(), true, shade)) words += w.text + " ";
        std::smatch at;
        ASSERT_TRUE(std::regex_search(words, at, std::regex(R"(Im:\s*8\s*/\s*\d+.*?H\s*(-?\d+(\.\d+)?))")))
            << "the eighth MPR image's place is not read: " << words;
        const double z = std::stod(at[1].str());
        EXPECT_EQ(CompareAxial(plane, right, m, [&](double x, double y) { return m.value(x, y, z); }, 2.5, threshold), "")
            << "the MPR image at z " << z << " against the model's axial plane there";
        EXPECT_TRUE(session->Process().running());
    }
};

}  // namespace

// The study set's CT built into the built-in volume beside its PT: the volume's MIP is the
// model's maximum along z (the sphere's and the rod's discs white, soft tissue grey, air black at
// the CT's window), and the MPR series that Volume > MPR makes, shown in the PT's pane, holds the
// model's axial plane at the place its image's overlay gives; stored signed and stored unsigned
// with an intercept.
void VolumeScenario::CtVolume(StudySet::CtForm form) {
    WithoutPlugin();
    StudySet set;
    set.patientName = "Realistic^Volume";
    set.slices = 24;
    std::vector<fs::path> ct, pt;
    {
        Toolkit toolkit;
        ct = set.WriteCt(index->store, form);
        pt = set.WritePt(index->store);
    }
    OpenSet(set, {ct, pt});
    if (HasFatalFailure()) return;
    const double half = set.size * set.spacing / 2;
    const Model m{[&set](double x, double y, double z) { return set.HuAt(x, y, z); },
                  (set.slices - 1) * set.thickness,
                  half, half, set.size * set.spacing * 0.42, set.size * set.spacing * 0.32,
                  static_cast<double>(set.center), static_cast<double>(set.width)};
    MipAndMpr(m, 100, form == StudySet::CtForm::Signed ? "ct" : "ct-unsigned");
}

TEST_F(VolumeScenario, TheMipAndTheMprSeriesOfTheSignedCtAreTheModels) { CtVolume(StudySet::CtForm::Signed); }
TEST_F(VolumeScenario, TheMipAndTheMprSeriesOfTheUnsignedCtAreTheModels) { CtVolume(StudySet::CtForm::UnsignedIntercept); }

// The study set's PT (signed, slope 2) the same way beside the MR: the hot sphere white at the
// PT's window in the MIP and in the MPR plane through it, the body its dark grey, not black and
// not turned negative.
TEST_F(VolumeScenario, TheMipAndTheMprSeriesOfThePtShowItsHotSphere) {
    WithoutPlugin();
    StudySet set;
    set.patientName = "Realistic^Volume";
    set.slices = 24;
    std::vector<fs::path> pt, mr;
    {
        Toolkit toolkit;
        pt = set.WritePt(index->store);
        mr = set.WriteMr(index->store);
    }
    OpenSet(set, {pt, mr});
    if (HasFatalFailure()) return;
    const double half = set.size * set.spacing / 2;
    const Model m{[&set](double x, double y, double z) {
                      const double sx = x - set.SphereColumn() * set.spacing, sy = y - set.SphereRow() * set.spacing,
                                   sz = z - set.SphereSlice() * set.thickness;
                      if (sx * sx + sy * sy + sz * sz <= set.SphereRadius() * set.SphereRadius()) return StudySet::kPtHot;
                      return set.HuAt(x, y, z) == StudySet::kAir ? 0.0 : StudySet::kPtBody;
                  },
                  (set.slices - 1) * set.thickness,
                  half, half, set.size * set.spacing * 0.42, set.size * set.spacing * 0.32, 10000, 20000};
    MipAndMpr(m, 12, "pt");
}

// The study set's MR (unsigned 12 bits, its slices 4 mm apart, written in shuffled order) the
// same way beside the US: the MIP shows the band the disc sweeps across the slices, the MPR plane
// the disc between its two nearest slices.
TEST_F(VolumeScenario, TheMipAndTheMprSeriesOfTheMrShowTheDiscsPath) {
    WithoutPlugin();
    StudySet set;
    set.patientName = "Realistic^Volume";
    std::vector<fs::path> mr;
    fs::path us;
    {
        Toolkit toolkit;
        mr = set.WriteMr(index->store);
        us = set.WriteUs(index->store);
    }
    OpenSet(set, {mr, {us}});
    if (HasFatalFailure()) return;
    const double pixel = 2.0, between = 4.0, extent = set.mrSize * pixel;
    // the slices' values in mm, linear between neighbouring slices
    auto slice = [&set, pixel](int k, double x, double y) {
        return static_cast<double>(set.MrValue(k, static_cast<int>(std::floor(x / pixel)), static_cast<int>(std::floor(y / pixel))));
    };
    const Model m{[=, &set](double x, double y, double z) {
                      const double at = std::clamp(z / between, 0.0, set.mrSlices - 1.0);
                      const int k = std::min(static_cast<int>(at), set.mrSlices - 2);
                      const double t = at - k;
                      return (1 - t) * slice(k, x, y) + t * slice(k + 1, x, y);
                  },
                  (set.mrSlices - 1) * between,
                  extent / 2, extent / 2, extent * 0.4, extent * 0.3, 800, 1600};
    MipAndMpr(m, 100, "mr");
}

// The ratio plug-in starts on a thread of its own while the login dialog waits. Once alice is in
// with the study set's CR open, Tools > Measure > Cardiothoracic Ratio finds it started: the ratio
// (or the plug-in's word on why it cannot) is shown, and the program goes on.
TEST_F(VolumeScenario, TheRatioCommandAfterTheLoginAnswersOnTheRadiograph) {
    StudySet set;
    set.patientName = "Realistic^Ratio";
    std::vector<std::vector<fs::path>> series;
    {
        Toolkit toolkit;
        series.push_back({set.WriteCr(index->store)});
    }
    OpenSet(set, series);
    if (HasFatalFailure()) return;
    const QRect screen = Settled(1500ms).rect();
    XInput::Click(screen.center());  // the view becomes the selected one
    ASSERT_TRUE(Menu({"Tools", "Measure", "Cardiothoracic"})) << "no Tools > Measure > Cardiothoracic Ratio on the CR";
    EXPECT_TRUE(AwaitWord("Cardiothoracic", screen, 20s).has_value() || AwaitWord("Cardiothoracic", screen, 5s, true).has_value())
        << "the ratio command answers nothing";
    Keep("ratio-answered");
    EXPECT_TRUE(session->Process().running());
}

// Key images of the study set: the image shown in each pane marked from the Tools menu and
// saved; the store's series row names the patient; Key Images in Layout draws each key image as
// its series showed it (its body at its window, not a black tile), and so does the program
// started again.
TEST_F(VolumeScenario, KeyImagesOfEveryModalityAreShownAgainAsMarked) {
    SetNumber("Disable Key Image Server", 0);
    SetText("Key Image Server", "local");
    StudySet set;
    set.patientName = "Realistic^Keys";
    set.slices = 12;
    std::vector<std::vector<fs::path>> series;
    {
        Toolkit toolkit;
        series.push_back(set.WriteCt(index->store, StudySet::CtForm::Signed));
        series.push_back(set.WriteCt(index->store, StudySet::CtForm::UnsignedIntercept));
        series.push_back(set.WritePt(index->store));
        series.push_back(set.WriteMr(index->store));
        series.push_back({set.WriteCr(index->store)});
    }
    OpenSet(set, series);
    if (HasFatalFailure()) return;
    // the window's 2 x 4 panes, the series in the first five
    const QImage opened = Settled(3000ms);
    Keep("ki-opened");
    const QRect panes(100, 172, 924, 574);
    auto pane = [&](int i) {
        const int w = panes.width() / 4, h = panes.height() / 2;
        return QRect(panes.left() + (i % 4) * w, panes.top() + (i / 4) * h, w, h);
    };
    for (int i = 0; i < 5; ++i) {
        XInput::Click(pane(i).center());
        Settled();
        ASSERT_TRUE(Menu({"Tools", "Key Images", "Toggle Key Image"})) << "pane " << i;
    }
    Keep("ki-marked");
    ASSERT_TRUE(Menu({"Tools", "Key Images", "Show Key Images"}));
    EXPECT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM KeyImage") == 5; }, 10s))
        << Count(*index->db, "SELECT COUNT(*) FROM KeyImage") << " key images stored of 5";
    EXPECT_EQ(Count(*index->db, "SELECT COUNT(*) FROM KeyImageSeries WHERE PatientID = 'SS101' AND PatientName = 'Realistic^Keys'"), 1)
        << "the key-image series does not name its patient";
    // The grey most of a pane's picture has (its body at its window; not black, not the texts' white).
    auto dominant = [](const QImage& s, const QRect& area) {
        std::array<int, 256> count{};
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (const QRgb p = s.pixel(x, y); qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) ++count[static_cast<std::size_t>(qGray(p))];
        const auto most = std::max_element(count.begin() + 8, count.begin() + 250);
        return std::pair<int, int>{static_cast<int>(most - count.begin()), *most};
    };
    std::vector<int> marked;
    for (int i = 0; i < 5; ++i) marked.push_back(dominant(opened, pane(i).adjusted(4, 4, -4, -4)).first);
    // Key Images in Layout, each key image in turn (a wheel notch on): its picture has the grey its pane had.
    auto keyImagesShown = [&](const std::string& step, bool fromPaneMenu) {
        if (fromPaneMenu) {
            // the first pane's menu of the study's series: the key-image series chosen there
            const QImage still = Settled();
            XInput::Click(pane(0).center(), XInput::Right);
            const QImage menu = Settled();
            std::optional<QRect> entry = Word("KEY", korvia::test::ChangedBox(still, menu).adjusted(-4, -4, 4, 4));
            ASSERT_TRUE(entry) << "the pane's menu lists no key-image series";
            XInput::Click(entry->center());
        } else {
            ASSERT_TRUE(Menu({"Tools", "Key Images", "Key Images in Layout"}));
        }
        const QRect area = fromPaneMenu ? pane(0).adjusted(4, 4, -4, -4) : panes;
        ASSERT_TRUE(AwaitWord("KEY", area, 20s, true)) << "no key-image series on the screen";
        for (int k = 0; k < 5; ++k) {
            const QImage shown = Settled(1000ms);
            Keep(step + "-" + std::to_string(k));
            const auto [grey, pixels] = dominant(shown, area);
            EXPECT_NEAR(grey, marked[static_cast<std::size_t>(k)], 3) << step << ": key image " << k << " is not drawn as it was marked";
            // (the radiograph is shown whole: its bone block, the grey seen most, is a twenty-fifth of it)
            EXPECT_GT(pixels, 1500) << step << ": key image " << k << " is not drawn (a black tile)";
            XInput::Wheel(area.center(), 1);
        }
    };
    keyImagesShown("ki-layout", false);
    if (HasFatalFailure()) return;

    // The program started again: the stored key images are shown the same.
    session = std::make_unique<korvia::test::ProgramSession>(Env("KORVIA_PROGRAM"), [this] { return screen.Grab(); });
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Realistic", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study set's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    ASSERT_TRUE(Until([&](const QImage& s) { return dominant(s, pane(0)).second > 4000; }, 30s)) << "the study is not opened again";
    Settled(2000ms);
    keyImagesShown("ki-restarted", true);
    EXPECT_TRUE(session->Process().running());
}

// Volume > Volume > Volume on the study set's CT with the 3-D plug-in: the menu shows Projection
// Mode 2 (MIP) checked, and the first picture is a maximum projection: the bone rod, uniform
// along the rays, is one flat grey, the window's grey of the rod's value (the model's maximum),
// not fading into the depth as a composite does.
TEST_F(VolumeScenario, ThePluginsFirstPictureIsTheMipTheMenuShows) {
    StudySet set;
    set.patientName = "Realistic^Volume";
    QRect body;
    OpenSignedCt(set, body);
    if (HasFatalFailure()) return;
    // the window's one pane (the frame as the phantom's tests find it: 1000 x 740 of the screen)
    const QRect pane(100, 170, 920, 580);
    ASSERT_TRUE(BuildVolume(body.center() + QPoint(0, body.height() / 4), "MIP")) << "the plug-in's volume does not say MIP";
    const QImage mip = Settled(2000ms);
    Keep("plugin-mip");
    // the window the picture is drawn at, as its corner says it ("W:1700  L:-150")
    std::string words;
    for (int shade : {-1, 160})
        for (const auto& w : korvia::test::ReadWords(mip, QRect(pane.left(), pane.bottom() - 200, 400, 210), index->root.path(), true, shade))
            words += w.text + " ";
    std::smatch window;
    ASSERT_TRUE(std::regex_search(words, window, std::regex(R"(W\s*:\s*(\d+)\s+L\s*:\s*(-?\d+))"))) << "no window read: " << words;
    const double half = set.size * set.spacing / 2;
    const Model m{[&set](double x, double y, double z) { return set.HuAt(x, y, z); },
                  (set.slices - 1) * set.thickness,
                  half, half, set.size * set.spacing * 0.42, set.size * set.spacing * 0.32,
                  std::stod(window[2].str()), std::stod(window[1].str())};
    EXPECT_EQ(CompareAxial(mip, pane, m, Mip(m), 2.5, 100), "") << "the plug-in's first picture against the model's maximum along z";

    // Projection Mode 1 (Simgram) asks to reload the volume without the plug-in, and then is drawn.
    ASSERT_TRUE(Menu({"Volume", "Volume", "Projection Mode 1"}));
    ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Korvia$'"), 0) << "no question";
    Settled();
    XInput::Key("Return");
    const QImage choice = Settled(1000ms);
    if (Word("Create", choice.rect())) XInput::Key("Return");  // the slice choice of the reload
    EXPECT_TRUE(Until([&](const QImage& s) { return korvia::test::FindWord(s, pane, "Simgram", index->root.path(), true).has_value(); }, 30s))
        << "Projection Mode 1 changes nothing";
    Keep("plugin-simgram");
    EXPECT_TRUE(session->Process().running());
}

// Tools > Window/Level > Custom Window/Level... on a series of the study set opened alone: the
// dialog opens on the window the tile's corner shows, also after a drag, and OK without a change
// leaves the tile at that window. One test a series.
struct CustomWindowScenario : VolumeScenario, ::testing::WithParamInterface<int> {};

TEST_P(CustomWindowScenario, TheCustomWindowLevelDialogOpensOnTheWindowTheTileShows) {
    // (a stray mark read beside a colon or a blank is let be)
    const std::regex shown(R"(W\s*[:;.]?\s*(-?\d+)[^\dL]{0,3}L\s*[:;.]?\s*(-?\d+))"), fields(R"(Width\s*:?\s*(-?\d+)\s.*Level\s*:?\s*(-?\d+))");
    // Every (width, level) read in `area` at a few sizes and shades: small letters slip on a
    // digit at one and not at another.
    auto readings = [&](const QImage& s, const QRect& area, bool light, const std::regex& pattern) {
        std::set<std::pair<int, int>> found;
        for (double enlarge : {1.0, 4 / 3.0}) {
            const QImage big = s.copy(area).scaled(area.size() * enlarge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int shade : {-1, 160}) {
                std::string text;
                for (const auto& w : korvia::test::ReadWords(big, big.rect(), index->root.path(), light, shade)) text += w.text + " ";
                if (std::smatch m; std::regex_search(text, m, pattern)) found.insert({std::stoi(m[1]), std::stoi(m[2])});
            }
            if (!found.empty()) break;
        }
        return found;
    };
    // the window's one pane, its corner texts' lower left block
    const QRect pane(100, 170, 920, 580);
    const QRect corner(pane.left(), pane.bottom() - 120, 300, 124);
    auto tileWindow = [&](const QImage& s) { return readings(s, corner, true, shown); };
    auto agree = [](const std::set<std::pair<int, int>>& a, const std::set<std::pair<int, int>>& b) {
        return std::any_of(a.begin(), a.end(), [&](const auto& v) { return b.count(v) > 0; });
    };
    auto told = [](const std::set<std::pair<int, int>>& a) {
        std::string t;
        for (const auto& [w, l] : a) t += std::to_string(w) + "/" + std::to_string(l) + " ";
        return t;
    };
    const char* what[] = {"signed CT", "unsigned CT", "PT", "MR", "CR"};
    const int i = GetParam();
    {
        StudySet set;
        set.patientName = "Realistic^Custom";
        set.slices = 6;
        std::vector<fs::path> files;
        {
            Toolkit toolkit;
            if (i == 0) files = set.WriteCt(index->store, StudySet::CtForm::Signed);
            if (i == 1) files = set.WriteCt(index->store, StudySet::CtForm::UnsignedIntercept);
            if (i == 2) files = set.WritePt(index->store);
            if (i == 3) files = set.WriteMr(index->store);
            if (i == 4) files = {set.WriteCr(index->store)};
        }
        OpenSet(set, {files});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Until([&](const QImage& s) { return !tileWindow(s).empty(); }, 30s)) << what[i] << ": no window read on the tile";
        // (a right drag leaves the PT's window as it is: not checked here)
        for (bool dragged : {false, i != 2}) {
            const std::string step = std::string(what[i]) + (dragged ? " after a drag" : "");
            XInput::Click(pane.center());
            const QImage clicked = Settled(1000ms);
            if (dragged) {
                // away from the click, so as not to make a double click of it
                const QPoint from = pane.center() + QPoint(-60, 40);
                XInput::Drag(from, from + QPoint(90, 40), XInput::Right);
                // the corner's window line redrawn
                ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Changed(clicked, s, corner) > 10; }, 10s))
                    << step << ": the drag did not change the window";
                Keep("custom-wl-drag-" + std::to_string(i));
            }
            const QImage before = Settled(1000ms);
            const std::set<std::pair<int, int>> tile = tileWindow(before);
            ASSERT_FALSE(tile.empty()) << step << ": no window read on the tile";
            ASSERT_TRUE(Menu({"Tools", "Window/Level", "Custom"})) << step;
            ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Custom Window/Level$'"), 0) << step;
            const QImage dialog = Settled(500ms);
            Keep("custom-wl-" + std::to_string(i) + (dragged ? "-dragged" : ""));
            const std::set<std::pair<int, int>> opened = readings(dialog, korvia::test::ChangedBox(before, dialog), false, fields);
            ASSERT_FALSE(opened.empty()) << step << ": no fields read in the dialog";
            EXPECT_TRUE(agree(opened, tile)) << step << ": the dialog opens on " << told(opened) << "while the tile shows " << told(tile);
            // OK as it opened: the tile keeps its window
            XInput::Key("Return");
            const std::set<std::pair<int, int>> applied = tileWindow(Settled(1000ms));
            EXPECT_TRUE(agree(applied, tile)) << step << ": OK without a change moved the window from " << told(tile) << "to " << told(applied);
            // Close, and the dialog is gone
            const std::optional<QRect> close = Word("Close", korvia::test::ChangedBox(before, dialog));
            ASSERT_TRUE(close) << step << ": no Close button";
            XInput::Click(close->center());
            ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name '^Custom Window/Level$' >/dev/null; "
                                            "for i in $(seq 50); do xdotool search --onlyvisible --name '^Custom Window/Level$' >/dev/null || exit 0; sleep 0.2; done; exit 1"),
                      0) << step << ": the dialog stays";
        }
        EXPECT_TRUE(session->Process().running());
    }
}

std::string SeriesOfTheSet(const ::testing::TestParamInfo<int>& p) {
    static const char* const names[] = {"SignedCt", "UnsignedCt", "Pt", "Mr", "Cr"};
    return names[p.param];
}
INSTANTIATE_TEST_SUITE_P(StudySet, CustomWindowScenario, ::testing::Range(0, 5), SeriesOfTheSet);

namespace {

// The share of lit pixels of `image` within `area` that are coloured, not grey.
double ColouredShare(const QImage& image, const QRect& area) {
    int lit = 0, coloured = 0;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qGray(p) < 60) continue;
            ++lit;
            coloured += std::max({std::abs(qRed(p) - qGreen(p)), std::abs(qGreen(p) - qBlue(p)), std::abs(qRed(p) - qBlue(p))}) > 40;
        }
    return lit ? static_cast<double>(coloured) / lit : 0;
}

}  // namespace

// The study set's signed CT built into a volume (the plug-in's volume rendering, the built-in
// classes' projection), then written by the cine bar's Output as AVI: the video's first frame,
// decoded by ffmpeg as a player does, is as grey as the pane and its body the pane's grey.
struct VolumeVideoScenario : VolumeScenario, ::testing::WithParamInterface<bool> {};

TEST_P(VolumeVideoScenario, TheRotatingVolumesVideoHasTheColoursOfTheScreen) {
    if (!korvia::test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const bool plugin = GetParam();
    if (!plugin) WithoutPlugin();
    StudySet set;
    set.patientName = "Realistic^Video";
    QRect body;
    OpenSignedCt(set, body);
    if (HasFatalFailure()) return;
    const QRect pane(100, 170, 920, 580);
    ASSERT_TRUE(BuildVolume(body.center() + QPoint(0, body.height() / 4), "MIP"));
    // the plug-in's volume rendering; the built-in classes' projection
    if (plugin) {
        ASSERT_TRUE(Menu({"Volume", "Volume", "Projection Mode 3"}));
        ASSERT_TRUE(AwaitWord("VOLUME", pane, 30s, true)) << "no volume rendering";
    }
    const QImage screen = Settled(2000ms);
    Keep(std::string("video-screen-") + (plugin ? "plugin" : "builtin"));

    ASSERT_TRUE(Menu({"View", "Cine Bar"}));
    const QImage bar = Settled(500ms);
    const std::optional<QRect> output = Word("Output", bar.rect());
    ASSERT_TRUE(output) << "no Output as AVI on the cine bar";
    XInput::Click(output->center());
    const QImage dialog = Settled(500ms);
    const std::optional<QRect> create = Word("Create", korvia::test::ChangedBox(bar, dialog).adjusted(-4, -4, 4, 4));
    ASSERT_TRUE(create) << "no video dialog";
    XInput::Click(create->center());
    Settled(500ms);
    const fs::path video = index->root.path() / "turn.avi";
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type(video.string()) && XInput::Key("Return"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(video) && AwaitWord("successfully", Last().rect(), 1s).has_value(); }, 60s))
        << "no video written";
    const fs::path frame = index->root.path() / "turn.ppm";
    ASSERT_EQ(korvia::test::RunTool("ffmpeg -v error -y -i " + video.string() + " -frames:v 1 -pix_fmt rgb24 " + frame.string()), 0);
    QImage first;
    ASSERT_TRUE(first.load(QString::fromStdString(frame.string())));
    if (!Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(first, std::string("korvia-scenario-video-frame-") + (plugin ? "plugin" : "builtin") + ".png");
    const QRect inner = pane.adjusted(0, 40, 0, -40);  // without the corner texts' top and bottom lines
    const double onScreen = ColouredShare(screen, inner), inVideo = ColouredShare(first, first.rect().adjusted(0, first.height() / 14, 0, -first.height() / 14));
    EXPECT_LT(onScreen, 0.05) << "the pane's volume rendering is coloured";
    EXPECT_LT(inVideo, onScreen + 0.05) << "the video's frame is coloured where the screen is grey: " << inVideo << " of its lit pixels";
    // the body drawn at the screen's grey (the same window, not an empty or washed-out picture)
    auto dominant = [](const QImage& s, const QRect& area) {
        std::array<int, 256> count{};
        const QRect r = area & s.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) ++count[static_cast<std::size_t>(qGray(s.pixel(x, y)))];
        return static_cast<int>(std::max_element(count.begin() + 8, count.begin() + 250) - count.begin());
    };
    EXPECT_NEAR(dominant(first, first.rect()), dominant(screen, pane), 12) << "the frame's body is not the pane's grey";
    // a quarter of the full turn on, past where the volume is sliced along another axis and laid
    // out anew: the body is still drawn, grey, not lost or scrambled
    std::string frames;
    ASSERT_EQ(korvia::test::RunTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                                        video.string(),
                                    &frames),
              0);
    const int quarterFrame = std::atoi(frames.c_str()) / 4;
    ASSERT_GT(quarterFrame, 1) << "the video has " << frames << " frames";
    const fs::path quarter = index->root.path() / "turned.ppm";
    ASSERT_EQ(korvia::test::RunTool("ffmpeg -v error -y -i " + video.string() + " -vf 'select=eq(n\\," + std::to_string(quarterFrame) +
                                        ")' -frames:v 1 -pix_fmt rgb24 " + quarter.string()),
              0);
    QImage turned;
    ASSERT_TRUE(turned.load(QString::fromStdString(quarter.string())));
    if (!Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(turned, std::string("korvia-scenario-video-turned-") + (plugin ? "plugin" : "builtin") + ".png");
    const QRect turnedInner = turned.rect().adjusted(0, turned.height() / 14, 0, -turned.height() / 14);
    auto lit = [](QRgb p) { return qGray(p) > 60; };
    const int firstLit = korvia::test::CountIn(first, first.rect(), lit), turnedLit = korvia::test::CountIn(turned, turnedInner, lit);
    EXPECT_GT(turnedLit, firstLit / 10) << "the quarter-turned frame lost the body: " << turnedLit << " lit pixels against " << firstLit;
    EXPECT_LT(ColouredShare(turned, turnedInner), 0.05) << "the quarter-turned frame is coloured";
    XInput::Key("Return");  // the message
    Settled();
    XInput::Key("Escape");  // the dialog
    EXPECT_TRUE(session->Process().running());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, VolumeVideoScenario, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "WithThePlugin" : "Builtin"; });

// A right-button drag on the study set's PT (signed, slope 2, opened at 20000/10000) changes its
// window as it does the CT's: the corner's "W: L:" reads a wider window and a higher level, and
// the sphere and the body are drawn at the greys that window gives their values.
TEST_F(VolumeScenario, ARightDragChangesThePtsWindow) {
    StudySet set;
    set.patientName = "Realistic^Drag";
    set.slices = 6;
    std::vector<fs::path> pt;
    {
        Toolkit toolkit;
        pt = set.WritePt(index->store);
    }
    OpenSet(set, {pt});
    if (HasFatalFailure()) return;
    const QRect pane(100, 170, 920, 580);
    const QRect corner(pane.left(), pane.bottom() - 120, 300, 124);
    const std::regex shown(R"(W\s*[:;.]?\s*(-?\d+)[^\dL]{0,3}L\s*[:;.]?\s*(-?\d+))");
    auto window = [&](const QImage& s) -> std::optional<std::pair<int, int>> {
        // small letters slip on a digit at one size or shade and not at another
        for (double enlarge : {1.0, 4 / 3.0}) {
            const QImage big = s.copy(corner).scaled(corner.size() * enlarge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int shade : {-1, 160}) {
                std::string text;
                for (const auto& w : korvia::test::ReadWords(big, big.rect(), index->root.path(), true, shade)) text += w.text + " ";
                if (std::smatch m; std::regex_search(text, m, shown)) return std::pair{std::stoi(m[1]), std::stoi(m[2])};
            }
        }
        return std::nullopt;
    };
    // the body about the pane's centre (the PT's 64 columns fill its height)
    const QRect body(pane.center() - QPoint(150, 100), QSize(300, 200));
    ASSERT_TRUE(Until([&](const QImage& s) { return window(s).has_value(); }, 30s)) << "the PT is not on the screen";
    XInput::Click(pane.center());
    const QImage before = Settled(1000ms);
    const std::optional<std::pair<int, int>> opened = window(before);
    ASSERT_TRUE(opened) << "no window read on the tile";
    EXPECT_EQ(*opened, std::pair(20000, 10000));
    // right and down: a wider window and a higher level
    const QPoint from = pane.center() + QPoint(-60, 40);
    XInput::Drag(from, from + QPoint(90, 40), XInput::Right);
    ASSERT_TRUE(Until([&](const QImage& s) { return korvia::test::Changed(before, s, corner) > 10; }, 10s))
        << "the drag did not change the PT's window";
    const QImage after = Settled(1000ms);
    Keep("pt-wl-drag");
    const std::optional<std::pair<int, int>> dragged = window(after);
    ASSERT_TRUE(dragged) << "no window read on the tile after the drag";
    EXPECT_GT(dragged->first, opened->first);
    EXPECT_GT(dragged->second, opened->second);
    // The hot sphere (the brightest grey about the centre) and the body (the commonest lit grey)
    // drawn at the greys the window read on the tile gives their values, before and after.
    auto greys = [&](const QImage& s) {
        std::array<int, 256> count{};
        int brightest = 0;
        for (int y = body.top(); y <= body.bottom(); ++y)
            for (int x = body.left(); x <= body.right(); ++x) {
                const int g = qGray(s.pixel(x, y));
                ++count[static_cast<std::size_t>(g)];
                brightest = std::max(brightest, g);
            }
        const int commonest = static_cast<int>(std::max_element(count.begin() + 8, count.end()) - count.begin());
        return std::pair{brightest, commonest};
    };
    auto model = [](const std::pair<int, int>& wl, double value) {
        return std::clamp((value - (wl.second - wl.first / 2.0)) / wl.first * 255.0, 0.0, 255.0);
    };
    for (const auto& [picture, wl, when] : {std::tuple{&before, *opened, "before"}, std::tuple{&after, *dragged, "after"}}) {
        const auto [hot, tissue] = greys(*picture);
        EXPECT_NEAR(hot, model(wl, StudySet::kPtHot), 3) << when << " the drag, the sphere's grey";
        EXPECT_NEAR(tissue, model(wl, StudySet::kPtBody), 3) << when << " the drag, the body's grey";
    }
    EXPECT_LT(greys(after).first, greys(before).first) << "the sphere is drawn as before";
    EXPECT_TRUE(session->Process().running());
}

// ---- Burn to Disc… with more studies chosen in the Study Manager than the window holds

// The phantom's images marked in its window, two other studies chosen in the Study Manager (a
// click and a Ctrl+click): File > Burn to Disc… first says that the disc gets the window's marked
// images of the phantom and that the two chosen studies are not burned, then opens the set-up.
TEST_F(DiscScenario, StudiesChosenInTheStudyManagerBesideTheWindowsAreToldAsNotBurned) {
    AddStudyRow("PB", "Beta^Bob", "1.2.826.0.1.3680043.2.1125.9.31", "MR", "20240306");
    AddStudyRow("PG", "Gamma^Gus", "1.2.826.0.1.3680043.2.1125.9.32", "MR", "20240306");
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));

    const QImage before = Settled();
    ASSERT_TRUE(Menu({"View", "Study Manager"}));
    const QImage listed = Settled(500ms);
    const QRect list = korvia::test::ChangedBox(before, listed);
    std::optional<QRect> beta = Word("Beta", list), gamma = Word("Gamma", list);
    ASSERT_TRUE(beta && gamma) << "the study manager does not list the other studies",
        korvia::test::KeepPicture(listed, "korvia-scenario-burn-manager.png");
    XInput::Click(beta->center());
    Settled(300ms);
    ASSERT_TRUE(XInput::MoveTo(gamma->center()));
    ASSERT_EQ(korvia::test::RunTool("xdotool keydown ctrl click --delay 60 1 keyup ctrl"), 0);
    Settled(500ms);
    Keep("burn-chosen");

    ASSERT_TRUE(Menu({"File", "Burn to Disc"}));
    // the note in its own box, read whole: its lines wrap where the box's width says
    const QRect box = XInput::WindowBox("^Korvia$", 30);
    ASSERT_FALSE(box.isEmpty()) << "no note of the studies left off";
    std::string note;
    const bool told = Until([&](const QImage& s) {
        note.clear();
        for (const auto& w : korvia::test::ReadWords(s, box, index->root.path())) note += w.text + " ";
        return note.find("burned") != std::string::npos;
    }, 30s);
    Keep("burn-note");
    ASSERT_TRUE(told) << "the note does not say what is not burned: " << note;
    for (const char* words : {"marked in the viewer", "Phantom", "2 other studies", "not burned"})
        EXPECT_NE(note.find(words), std::string::npos) << "\"" << words << "\" not in: " << note;
    for (const char* name : {"Beta", "Gamma"}) EXPECT_EQ(note.find(name), std::string::npos) << note;
    XInput::Key("Return");
    // the set-up of the window's images follows
    EXPECT_TRUE(Until([&](const QImage& s) { return Word("Package Title", s.rect()).has_value(); }, 30s)) << "no setup dialog";
    Keep("burn-setup");
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

// ---- a slice whose header the toolkit refuses

// A slice cut short inside its header after it was indexed: the volume preview stepped onto it
// says the file is cut short, as the toolkit found it, not that the file could not be opened.
TEST_F(Scenario, TheVolumePreviewOfASliceCutInsideItsHeaderSaysTheFileIsCutShort) {
    fs::resize_file(files[1], 600);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    const QImage shown = Settled(1000ms);
    ASSERT_TRUE(Menu({"Volume", "Volume", "Volume"}));
    const QRect box = korvia::test::ChangedBox(shown, Settled(1000ms));
    ASSERT_GT(box.width(), 200) << "no slice choice dialog";
    std::optional<QRect> label = Word("Image:", box);
    ASSERT_TRUE(label) << "no Image box in the slice choice";
    XInput::Click(QPoint(label->right() + 100, label->center().y()));
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type("2") && XInput::Key("Tab"));
    // (white on the preview's black)
    const bool said = Until([&](const QImage&) { return Word("cut short", box, true).has_value(); }, 15s);
    Keep("volume-cut-header");
    EXPECT_TRUE(said) << "the preview does not say the file is cut short";
    EXPECT_FALSE(Word("opened", box, true)) << "the file is told as not opened";
    XInput::Key("Escape");
    EXPECT_TRUE(session->Process().running());
}

// ---- texts in the images' own character sets

// A Turkish patient, the name written in ISO_IR 148: the corner text shows it with Latin-5's
// letters (ğ, ı), not the western code page's forms of the same bytes (ð, ý).
class TurkishOverlayScenario : public OverlayScenario {
protected:
    void SetUp() override {
        phantom.patientName = "Phantom^Do\xF0" "an Y\xFDld\xFDz";
        phantom.characterSet = "ISO_IR 148";
        OverlayScenario::SetUp();
    }
};

TEST_F(TurkishOverlayScenario, TheCornerTextShowsANameInIsoIr148WithItsOwnLetters) {
    ASSERT_FALSE(WriteOwnProfile().empty());
    PhantomScreen tile(phantom);
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const QRect r = tile.Rect();
    const int left = std::max(0, r.left() - 320);
    const QRect upperLeft(left, std::max(0, r.top() - 8), r.center().x() - left, r.height() / 3);
    // the words read top left, their letters beyond ASCII as the reading gives them
    std::string read;
    const bool shown = Until([&](const QImage& s) {
        for (int threshold : {-1, 100}) {
            read.clear();
            for (const auto& w : korvia::test::ReadWords(s, upperLeft, index->root.path(), true, threshold)) read += w.text + " ";
            if (read.find("Phantom") == std::string::npos) continue;
            if (std::regex_search(read, std::regex("Do(ğ|g)an\\s+Y(ı|i)ld(ı|i)z"))) return true;
        }
        return false;
    }, 20s);
    EXPECT_TRUE(shown) << "top left: " << read;
    Keep("turkish-corner");
    EXPECT_TRUE(session->Process().running());
}

// A patient named beyond Latin-1, in a single-byte set and in UTF-8: the series window's title,
// as X gives it, names him with his own letters and without carets; where the series text is
// in Latin letters the screen's reading knows, the thumbnail shows it as its images hold it.
struct WrittenIn {
    const char* set;
    const char* name;
    const char* series;
    const char* title;       // UTF-8
    const char* seriesRead;  // the series text as read on the screen, or nullptr
};

void PrintTo(const WrittenIn& w, std::ostream* out) { *out << w.set; }

class CharacterSetScenario : public Scenario, public ::testing::WithParamInterface<WrittenIn> {
protected:
    void SetUp() override {
        phantom.characterSet = GetParam().set;
        phantom.patientName = GetParam().name;
        phantom.seriesDescription = GetParam().series;
        Scenario::SetUp();
    }
};

TEST_P(CharacterSetScenario, TheTitleAndTheSeriesTextShowTheImagesLetters) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    std::string titles;
    EXPECT_TRUE(Eventually([&] {
        titles = korvia::test::ToolOutput("xdotool search --name 'Phantom' getwindowname %@ 2>/dev/null");
        return titles.find(std::string(GetParam().title) + ", ") != std::string::npos;
    }, 20s, 200ms)) << "the window titles: " << titles;
    if (GetParam().seriesRead) {
        const std::regex series(GetParam().seriesRead);
        std::string read;
        // `area` of the screen, or what changed from `before` when it is empty
        auto reads = [&](const QRect& area, bool lightOnDark, const QImage& before = {}) {
            return Until([&](const QImage& s) {
                const QRect at = area.isEmpty() ? korvia::test::ChangedBox(before, s) : area;
                if (at.isEmpty()) return false;
                for (int threshold : {-1, 120}) {
                    read.clear();
                    for (const auto& w : korvia::test::ReadWords(s, at, index->root.path(), lightOnDark, threshold)) read += w.text + " ";
                    if (std::regex_search(read, series)) return true;
                }
                return false;
            }, 10s);
        };
        // the image's own text in the corner, read in the image's set
        const QRect r = tile.Rect();
        EXPECT_TRUE(reads(QRect(0, 0, r.center().x(), r.center().y()), true)) << "the corner reads: " << read;
        // the series text of the study's tree: the thumbnail's whole label, its tooltip
        const std::optional<QRect> label = Word("#1", QRect(0, r.top(), std::max(120, r.left() - 160), r.height() / 2));
        ASSERT_TRUE(label) << "no thumbnail label";
        // over the picture above the label, where the pointer rests
        const QPoint over = label->center() - QPoint(0, 40);
        const QImage before = Settled();
        ASSERT_TRUE(XInput::MoveTo(over - QPoint(3, 3)) && XInput::MoveTo(over));
        EXPECT_TRUE(reads({}, false, before)) << "the thumbnail's tooltip reads: " << read;
        Keep("character-set-tooltip");
    }
    Keep("character-set");
    EXPECT_TRUE(session->Process().running());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CharacterSetScenario,
    ::testing::Values(WrittenIn{"ISO_IR 144", "Phantom^\xC1\xD5\xE0\xD3\xD5\xD9", "\xB3\xE0\xE3\xD4\xDD\xD0\xEF", "Phantom Сергей", nullptr},
                      WrittenIn{"ISO_IR 192", "Phantom^Сергей", "PA stående", "Phantom Сергей", "PA\\s+st.?ende\\b"}),
    [](const ::testing::TestParamInfo<WrittenIn>& info) { return info.index == 0 ? std::string("Cyrillic") : std::string("Utf8"); });

// ---- radiographs, fused tiles and derived series as the reader sees them

namespace {

struct ReaderScenario : Scenario {
    // The box of an area of one even grey `grey` (as drawn, give or take 3) right of the
    // thumbnails and below the bars: its rows and columns of at least 60 such pixels (the
    // edges of letters drawn smooth hold every grey, but in short runs).
    static QRect GreyBox(const QImage& s, int grey) {
        std::vector<int> rows(static_cast<std::size_t>(s.height())), columns(static_cast<std::size_t>(s.width()));
        for (int y = 120; y < s.height() - 30; ++y)
            for (int x = 100; x < s.width(); ++x)
                if (const QRgb p = s.pixel(x, y); qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && std::abs(qGray(p) - grey) <= 3)
                    ++rows[static_cast<std::size_t>(y)], ++columns[static_cast<std::size_t>(x)];
        QRect box;
        int top = -1, bottom = -1, left = -1, right = -1;
        for (int y = 0; y < s.height(); ++y)
            if (rows[static_cast<std::size_t>(y)] >= 60) bottom = y, top = top < 0 ? y : top;
        for (int x = 0; x < s.width(); ++x)
            if (columns[static_cast<std::size_t>(x)] >= 60) right = x, left = left < 0 ? x : left;
        if (top >= 0 && left >= 0) box = QRect(QPoint(left, top), QPoint(right, bottom));
        return box;
    }
    // The row above (`step` -1) or below (+1) the box where its pane ends: the first with a run
    // of lit pixels across most of the box's width (the pane's frame, the bars above it), which
    // no line of text makes.
    static int PaneEdge(const QImage& s, const QRect& box, int step) {
        for (int y = step < 0 ? box.top() - 1 : box.bottom() + 1; y > 0 && y < s.height() - 1; y += step) {
            int run = 0, longest = 0;
            for (int x = box.left(); x <= box.right(); ++x) {
                run = qGray(s.pixel(x, y)) > 40 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > box.width() * 4 / 5) return y;
        }
        return step < 0 ? 0 : s.height() - 1;
    }
    // The orientation letter drawn in `area` (white with a shadow on the image or its black
    // ground): the letter of the six read most often, 0 when none is read. Only the white of the
    // letter is kept (not the frame of a selected pane nor the image's grey), dark on light and
    // enlarged, at two shades, each read alone and written three times in a row (tesseract reads
    // a word of them where it misses one alone).
    char LetterIn(const QRect& area) {
        const QRect a = area & Last().rect();
        constexpr int kScale = 4, kMargin = 24;
        std::map<char, int> seen;
        for (int lit : {170, 120})
            for (int copies : {1, 3}) {
                QImage white(a.size(), QImage::Format_Grayscale8);
                for (int y = 0; y < a.height(); ++y)
                    for (int x = 0; x < a.width(); ++x) {
                        const QRgb p = Last().pixel(a.left() + x, a.top() + y);
                        const int v = std::min({qRed(p), qGreen(p), qBlue(p)});
                        white.scanLine(y)[x] = static_cast<uchar>(v >= lit ? 255 - v : 255);
                    }
                white = white.scaled(a.size() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                QImage part(copies * white.width() + 2 * kMargin, white.height() + 2 * kMargin, QImage::Format_Grayscale8);
                part.fill(255);
                for (int k = 0; k < copies; ++k)
                    for (int y = 0; y < white.height(); ++y)
                        std::copy(white.constScanLine(y), white.constScanLine(y) + white.width(),
                                  part.scanLine(y + kMargin) + kMargin + k * white.width());
                const fs::path png = index->root.path() / "letter.png";
                std::string text;
                if (!part.save(QString::fromStdString(png.string()), "PNG") ||
                    korvia::test::RunTool("OMP_THREAD_LIMIT=1 tesseract '" + png.string() + "' - --psm " + (copies == 1 ? "10" : "7") +
                                              " -c tessedit_char_whitelist=RLAPHF 2>/dev/null",
                                          &text, false) != 0)
                    continue;
                for (char c : text)
                    if (std::isalpha(static_cast<unsigned char>(c))) ++seen[c];
            }
        char best = 0;
        for (const auto& [c, n] : seen)
            if (!best || n > seen[best]) best = c;
        return best;
    }
};

}  // namespace

// A DX and a CR of one study, both stored without orientation vectors, on the shipped default
// profile: each opens fitted to its pane (the whole image in sight, not its middle pixel for
// pixel) and is lettered at its edges from its Patient Orientation.
TEST_F(ReaderScenario, RadiographsOpenFittedAndLetteredFromTheirPatientOrientation) {
    const std::string study = "1.2.826.0.1.3680043.9.146";
    constexpr int rows = 1500, columns = 1000;
    const struct Radiograph {
        const char* modality;
        const char* sopClass;
        const char* orientation;
        int value;  // of 4095, at the window 2048/4096
        std::array<char, 4> letters;  // left, top, right, bottom
    } shots[] = {{"DX", "1.2.840.10008.5.1.4.1.1.1.1", "L\\F", 800, {'R', 'H', 'L', 'F'}},
                 {"CR", "1.2.840.10008.5.1.4.1.1.1", "P\\F", 2400, {'A', 'H', 'P', 'F'}}};
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        int number = 0;
        for (const Radiograph& r : shots) {
            const std::string series = study + "." + std::to_string(++number);
            const fs::path file = index->store / study / series / (series + ".1.dcm");
            fs::create_directories(file.parent_path());
            std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * columns * 2);
            for (std::size_t i = 0; i < pixels.size(); i += 2)
                pixels[i] = static_cast<unsigned char>(r.value & 0xFF), pixels[i + 1] = static_cast<unsigned char>(r.value >> 8);
            MakeFile(file, {{0x00020002, r.sopClass}, {0x00080016, r.sopClass}, {0x00080060, r.modality},
                            {0x00100010, "Radiograph^Fitted"}, {0x00100020, "RF146"}, {0x0020000D, study},
                            {0x0020000E, series}, {0x00080018, series + ".1"}, {0x00080020, "20240307"},
                            {0x00200011, std::to_string(number)}, {0x00200013, "1"}, {0x00200020, r.orientation},
                            {0x00280002, "1"}, {0x00280004, "MONOCHROME2"}, {0x00280100, "16"}, {0x00280101, "12"},
                            {0x00280102, "11"}, {0x00280103, "0"}, {0x00280010, std::to_string(rows)},
                            {0x00280011, std::to_string(columns)}, {0x00280030, "0.2\\0.2"}, {0x00281050, "2048"},
                            {0x00281051, "4096"}},
                     pixels);
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
        }
    }
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> patient = Word("Radiograph", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    auto grey = [](int value) { return static_cast<int>(value * 255.0 / 4095 + 0.5); };
    std::array<QRect, 2> boxes;
    ASSERT_TRUE(Until([&](const QImage& s) {
        for (std::size_t i = 0; i < 2; ++i) boxes[i] = GreyBox(s, grey(shots[i].value));
        return boxes[0].width() > 150 && boxes[1].width() > 150;
    }, 30s)) << "the two radiographs are not on the screen";
    Settled(1500ms);
    Keep("radiographs-opened");
    for (std::size_t i = 0; i < 2; ++i) boxes[i] = GreyBox(Last(), grey(shots[i].value));
    // Panes side by side or one above the other: each image centred in its own, the line between
    // them half way.
    const bool sideBySide = boxes[0].right() < boxes[1].left() || boxes[1].right() < boxes[0].left();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(shots[i].modality);
        const QRect box = boxes[i], other = boxes[1 - i];
        const double aspect = static_cast<double>(box.width()) / box.height();
        EXPECT_NEAR(aspect, static_cast<double>(columns) / rows, 0.05)
            << "not the whole image: " << box.width() << "x" << box.height() << " at " << box.x() << "," << box.y();
        // the pane: to the line between the two, as far again on the other side of the image;
        // across, to its frame
        QRect pane(box.left(), PaneEdge(Last(), box, -1), box.width(), PaneEdge(Last(), box, 1) - PaneEdge(Last(), box, -1));
        if (sideBySide) {
            const int between = (box.center().x() < other.center().x() ? box.right() + other.left() : other.right() + box.left()) / 2;
            const int half = std::abs(between - box.center().x());
            pane.setLeft(box.center().x() - half), pane.setRight(box.center().x() + half);
        } else {
            const int between = (box.center().y() < other.center().y() ? box.bottom() + other.top() : other.bottom() + box.top()) / 2;
            const int half = std::abs(between - box.center().y());
            pane.setTop(box.center().y() - half), pane.setBottom(box.center().y() + half);
        }
        // the image fills its pane one way: it reaches two of the pane's opposite sides
        EXPECT_TRUE(box.width() >= pane.width() - 24 || box.height() >= pane.height() - 24)
            << "the image does not fill its pane: " << box.width() << "x" << box.height() << " in " << pane.width() << "x"
            << pane.height();
        // each edge's letter in the middle of that edge of the pane
        const QPoint c = box.center();
        // (inside the pane's frame, and right of the upright ruler's ticks)
        const QRect edges[4] = {QRect(pane.left() + 6, c.y() - 20, 24, 40), QRect(c.x() - 25, pane.top() + 3, 50, 30),
                                QRect(pane.right() - 16, c.y() - 20, 14, 40), QRect(c.x() - 25, pane.bottom() - 33, 50, 30)};
        const char* names[4] = {"left", "top", "right", "bottom"};
        for (std::size_t e = 0; e < 4; ++e) {
            const char read = LetterIn(edges[e]);
            EXPECT_EQ(read, shots[i].letters[e]) << "the " << names[e] << " edge's letter";
        }
    }
    EXPECT_TRUE(session->Process().running());
}

// Tools > MPR Tool, then Edit > Delete Graphics on the slice: Yes to keeping each line's series
// and OK to storing it. The two panes that showed the MPR series show the stored series at once,
// not black until their thumbnails are opened.
TEST_F(ReaderScenario, TheStoredSeriesOfTheMprToolsLinesTakeTheirPanes) {
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    const int indexed = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    XInput::Click(tile.At(0.5, 0.9));
    const QImage single = Settled();
    ASSERT_TRUE(Menu({"Tools", "MPR Tool"}));
    const QImage four = Settled(500ms);
    const QRect window = korvia::test::ChangedBox(single, four);
    const int midX = window.center().x(), midY = window.center().y();
    const QRect first(window.left(), window.top(), midX - window.left(), midY - window.top());
    const QRect second(midX + 2, window.top(), window.right() - midX - 2, midY - window.top() - 2);
    const QRect third(window.left(), midY + 2, midX - window.left() - 2, window.bottom() - midY - 2);
    const int grey = Body();
    auto body = [&](const QImage& s, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) n += std::abs(qGray(s.pixel(x, y)) - grey) <= 2;
        return n;
    };
    ASSERT_GT(body(four, second), 400) << "no reformatted image in the second pane";
    ASSERT_GT(body(four, third), 400) << "no reformatted image in the third pane";
    PhantomScreen small(phantom);
    ASSERT_TRUE(small.Locate(four, first, grey)) << "the slice is not in the first pane";
    XInput::Click(small.At(0.5, 0.9));
    Settled();
    ASSERT_TRUE(Menu({"Edit", "Delete Graphics"}));
    // each line: the question (Yes), then the storage dialog (OK)
    for (int line = 0, stored = indexed; line < 2; ++line) {
        Settled(500ms);
        XInput::Key("Return");
        Settled(500ms);
        XInput::Key("Return");
        ASSERT_TRUE(Eventually([&] { return Count(*index->db, "SELECT COUNT(*) FROM \"Image\"") > stored + 3; }, 20s))
            << "line " << line << "'s series is not stored";
        stored = Count(*index->db, "SELECT COUNT(*) FROM \"Image\"");
    }
    const bool shown = Until([&](const QImage& s) { return body(s, second) > 400 && body(s, third) > 400; }, 10s);
    Keep("mpr-tool-stored");
    EXPECT_TRUE(shown) << "a pane of an MPR series is left empty once it is stored: " << body(Last(), second) << " and "
                       << body(Last(), third) << " pixels of the body";
    EXPECT_TRUE(session->Process().running());
}

// Volume > Fusion on the study set's CT and PT: each of the three tiles, the fused one too, reads
// as the exam's (its Study ID, the study's two series, the fused tile numbered as its CT), not
// the moment of the fusion, and the fused tile gives its field of view as the CT's does.
TEST_F(FusionScenario, TheFusedTileReadsAsTheExamsOwn) {
    StudySet set;
    OpenCtAndPt(set, StudySet::CtForm::Signed, 12);
    if (HasFatalFailure()) return;
    Settled(1000ms);
    ASSERT_TRUE(Menu({"Volume", "Fusion", "Fusion"}));
    ASSERT_TRUE(Until([&](const QImage& s) {
        QRect tinted;
        for (int y = 100; y < s.height() - 40; y += 3)
            for (int x = 0; x < s.width(); x += 3)
                if (const QRgb p = s.pixel(x, y); qRed(p) > qBlue(p) + 20) tinted |= QRect(x, y, 1, 1);
        return tinted.width() > 60 && tinted.height() > 40;
    }, 30s)) << "no fused picture";
    const QImage shown = Settled(1500ms);
    Keep("fused-texts");
    // the CT, the PT and the fused tile side by side in the window's area: each tile's upper
    // rows and lower band read on their own, at two shades (one may miss a text another reads)
    const QRect views(100, 168, 910, 578);
    const std::regex ex(R"(Ex:?\s*(\d+))"), se(R"(Se:?\s*(\d+)\s*/\s*(\d+))");
    const char* expected[3] = {"1/2", "3/2", "1/2"};
    for (int t = 0; t < 3; ++t) {
        const int w = views.width() / 3, x = views.left() + t * w;
        std::string top, bottom;
        for (int threshold : {-1, 160, 100}) {
            for (const auto& word : korvia::test::ReadWords(shown, QRect(x, views.top(), w, 90), index->root.path(), true, threshold))
                top += word.text + " ";
            top += "\n";
            for (const auto& word : korvia::test::ReadWords(shown, QRect(x, views.bottom() - 80, w, 80), index->root.path(), true, threshold))
                bottom += word.text + " ";
            bottom += "\n";
        }
        SCOPED_TRACE("tile " + std::to_string(t) + " reads " + top + bottom);
        std::set<std::string> exams, series;
        for (auto m = std::sregex_iterator(top.begin(), top.end(), ex); m != std::sregex_iterator(); ++m) exams.insert((*m)[1]);
        for (auto m = std::sregex_iterator(top.begin(), top.end(), se); m != std::sregex_iterator(); ++m)
            series.insert((*m)[1].str() + "/" + (*m)[2].str());
        // what is read is right; the fused tile's must be read
        for (const std::string& e : exams) EXPECT_EQ(e, "101") << "the tile's Study ID";
        for (const std::string& v : series) EXPECT_EQ(v, expected[t]) << "the tile's series of the study's two";
        if (t == 2) {
            EXPECT_FALSE(exams.empty()) << "no Study ID read on the fused tile";
            EXPECT_FALSE(series.empty()) << "no series read on the fused tile";
        }
        // the CT and the fused tile give their field of view, the PT does not
        if (t != 1) {
            EXPECT_NE(bottom.find("DFOV"), std::string::npos) << "no field of view";
        }
    }
    EXPECT_TRUE(session->Process().running());
}

// ---- commands that read the pixels of a series with a damaged slice

// A series whose second slice was cut short after it was indexed, all its images marked: Export
// Images, Export as AVI, Print Preview and DICOM Print each go on and name the damaged image in
// one sentence; the export writes the readable images and leaves the damaged one out.
TEST_F(Scenario, EachOutputOfASeriesWithADamagedSliceNamesTheImage) {
    fs::resize_file(files[1], fs::file_size(files[1]) - 4000);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    Settled();
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    Settled();
    // the damaged image's sentence in a message, which Return closes
    auto named = [&](const std::string& step) {
        std::optional<QRect> said;
        Until([&](const QImage& s) { return (said = Word("cannot be read", s.rect())).has_value(); }, 60s);
        Keep("damaged-" + step);
        EXPECT_TRUE(said) << step << " does not say which image cannot be read";
        if (said) {
            const QRect line(0, said->top() - 6, Last().width(), said->height() + 12);
            EXPECT_TRUE(Word("Image 2 of series 1", line)) << step << " does not name the cut slice";
        }
        EXPECT_TRUE(session->Process().running()) << "korvia ended in " << step;
        XInput::Key("Return");
        Settled(500ms);
    };
    const fs::path out = index->root.path() / "out";
    fs::create_directories(out);

    ASSERT_TRUE(Menu({"File", "Export Images..."}));
    Settled();
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type((out / "img.jpg").string()) && XInput::Key("Return"));
    ASSERT_TRUE(Eventually([] { return XInput::WindowBox("^Export Images$").isEmpty(); }, 20s)) << "the export dialog took no Return";
    ASSERT_TRUE(Until([&](const QImage&) { return Word("automatically", Last().rect()).has_value(); }, 30s))
        << "no question about automatic names";
    XInput::Key("Return");
    named("export");
    int written = 0;
    for (const auto& entry : fs::directory_iterator(out)) written += entry.path().extension() == ".jpg";
    EXPECT_EQ(written, phantom.slices - 1) << "the readable images are written and the damaged one is not";
    EXPECT_FALSE(fs::exists(out / "img0002.jpg")) << "a picture of the failure written as the damaged image";

    ASSERT_TRUE(Menu({"File", "Export as AVI..."}));
    QRect avi;
    ASSERT_TRUE(Eventually([&] { return !(avi = XInput::WindowBox("^AVI$")).isEmpty(); }, 20s)) << "no AVI dialog";
    Settled(500ms);
    std::optional<QRect> create = AwaitWord("Create", avi);
    ASSERT_TRUE(create) << "no Create button";
    XInput::Click(create->center());
    Settled(500ms);
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type((out / "run.avi").string()) && XInput::Key("Return"));
    ASSERT_TRUE(Until([&](const QImage& s) { return Word("successfully", s.rect()).has_value(); }, 60s)) << "no AVI written";
    XInput::Key("Return");
    Settled(500ms);
    XInput::Key("Escape");
    named("avi");
    EXPECT_TRUE(fs::exists(out / "run.avi"));

    ASSERT_TRUE(Menu({"File", "Print Preview"}));
    ASSERT_TRUE(Eventually([] { return !XInput::WindowBox("Print Preview").isEmpty(); }, 30s)) << "no print preview";
    Settled(1000ms);
    XInput::Key("Escape");
    named("page print");

    ASSERT_TRUE(Menu({"File", "DICOM Print..."}));
    ASSERT_TRUE(Eventually([] { return !XInput::WindowBox("^DICOM Print$").isEmpty(); }, 20s)) << "no DICOM Print dialog";
    Settled(500ms);
    XInput::Key("alt+p");
    named("dicom print");
    // what follows without a printer (its address asked for) is closed
    for (int i = 0; i < 3 && !XInput::WindowBox("^DICOM Print$").isEmpty(); ++i) {
        XInput::Key("Escape");
        Settled(500ms);
    }
    EXPECT_TRUE(session->Process().running());
}

// A PT whose first and last slices were cut short after they were indexed, fused with its CT:
// the fused tile made of such a slice names the PT's image that cannot be read where its picture
// would be, and the program goes on.
TEST_F(FusionScenario, AFusedTileOfADamagedSliceNamesTheImage) {
    StudySet set;
    OpenCtAndPt(set, StudySet::CtForm::Signed, 12, [](const std::vector<fs::path>& pt) {
        for (const fs::path& f : {pt.front(), pt.back()}) fs::resize_file(f, fs::file_size(f) - 2000);
    });
    if (HasFatalFailure()) return;
    Settled(1000ms);
    ASSERT_TRUE(Menu({"Volume", "Fusion", "Fusion"}));
    // (white on the tile's black)
    const bool said = Until([&](const QImage& s) { return Word("cannot be read", s.rect(), true).has_value(); }, 30s);
    Keep("fusion-damaged");
    EXPECT_TRUE(said) << "the fused tile does not say which image cannot be read";
    ASSERT_TRUE(session->Process().running()) << "korvia ended fusing the damaged slice";
}

// A chest radiograph cut short after it was indexed: Tools > Measure > Cardiothoracic Ratio on it
// says which image cannot be read, instead of blaming the image's kind, and the program goes on.
TEST_F(VolumeScenario, TheRatioOfADamagedRadiographNamesTheImage) {
    StudySet set;
    set.patientName = "Realistic^Ratio";
    {
        Toolkit toolkit;
        const fs::path cr = set.WriteCr(index->store);
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        ASSERT_TRUE(updater.UpdateDatabase(cr.string(), toolkit.app, true));
        fs::resize_file(cr, fs::file_size(cr) - 4000);
    }
    OpenSet(set, {});
    if (HasFatalFailure()) return;
    const QRect screen = Settled(1500ms).rect();
    ASSERT_TRUE(AwaitWord("Unable", screen, 30s, true)) << "the radiograph's tile does not say it cannot be shown";
    XInput::Click(screen.center());
    ASSERT_TRUE(Menu({"Tools", "Measure", "Cardiothoracic"})) << "no Tools > Measure > Cardiothoracic Ratio on the CR";
    const bool said = Until([&](const QImage& s) { return Word("cannot be read", s.rect()).has_value(); }, 30s);
    Keep("ratio-damaged");
    EXPECT_TRUE(said) << "the ratio does not say which image cannot be read";
    EXPECT_TRUE(session->Process().running());
}

// A series whose second slice was cut short, every image marked, File > Burn to Disc…: the
// damaged image is named before the setup and left off, and the disc is made of the others.
TEST_F(DiscScenario, ADamagedSliceIsNamedAndLeftOffTheDisc) {
    fs::resize_file(files[1], fs::file_size(files[1]) - 4000);
    PhantomScreen tile(phantom);
    QImage manager;
    LogInAndOpen(tile, manager);
    if (HasFatalFailure()) return;
    XInput::Click(tile.At(0.5, 0.3));
    ASSERT_TRUE(Menu({"Edit", "Select All Images"}));
    QRect dialog;
    ASSERT_TRUE(OpenTheSetup(dialog, [&] {
        const bool said = Until([&](const QImage& s) { return Word("cannot be read", s.rect()).has_value(); }, 60s);
        Keep("disc-damaged");
        EXPECT_TRUE(said) << "the burn does not say which image cannot be read";
        EXPECT_TRUE(Word("Image 2 of series 1", Last().rect())) << "the cut slice is not named";
        EXPECT_TRUE(Word("left off the disc", Last().rect()));
        XInput::Key("Return");
    }));
    ASSERT_TRUE(TitleAndContinue(dialog, "Damaged disc"));
    const std::set<std::string> paths = AwaitTheDisc("Damaged disc");
    ASSERT_TRUE(paths.count("/DICOMDIR")) << korvia::disc::test::Listing(paths);
    const fs::path disc = index->root.path() / "disc";
    ASSERT_TRUE(korvia::disc::test::ExtractIso(iso, disc));
    const std::string dump = korvia::disc::test::DumpDicomdir(disc);
    int images = 0;
    for (std::size_t at = dump.find("CS [IMAGE]"); at != std::string::npos; at = dump.find("CS [IMAGE]", at + 1)) ++images;
    EXPECT_EQ(images, phantom.slices - 1) << dump;
    EXPECT_TRUE(session->Process().running());
}

// ---- the study manager's protocol choice over a restart

// Priors 2 is alice's after the program ends, shown greyed while Hanging Protocols is off and
// editable once it is ticked, whichever way the next start goes: the profile saved by Options
// first, another name offered at the next login, the study manager opened from the menu.
TEST_F(Scenario, TheStudyManagersPriorsComeBackAfterARestartWithProtocolsOff) {
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    std::optional<QRect> box = Word("Hanging Protocols", korvia::test::Drawn(manager));
    ASSERT_TRUE(box) << "no Hanging Protocols box";
    XInput::Click(box->center());
    std::optional<QRect> priors;
    ASSERT_TRUE(Until([&](const QImage& s) { return (priors = Word("Priors", korvia::test::Drawn(s))).has_value(); }, 10s));
    XInput::Click(priors->center());
    for (int i = 0; i < 2; ++i) XInput::Key("Up");
    XInput::Key("Tab");
    ASSERT_TRUE(AwaitWord("Priors: 2", korvia::test::Drawn(Last()))) << "the priors did not step";
    XInput::Click(box->center());  // protocols off again
    // Options, OK: the profile is written
    const QImage beforeOptions = Settled();
    ASSERT_TRUE(Menu({"View", "Options"}));
    const QImage options = Settled(500ms);
    ASSERT_TRUE(Confirm(options, korvia::test::ChangedBox(beforeOptions, options))) << "Options";
    Keep("choice-made");
    ASSERT_TRUE(Menu({"File", "Exit"}));
    ASSERT_GE(session->Process().wait(30), 0) << "the program did not end";

    // bob logged in last on this workstation: his name is offered
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::CurrentUser, "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(settings);
    settings->SetString("Login Dialog Username", "bob");
    session = std::make_unique<korvia::test::ProgramSession>(Env("KORVIA_PROGRAM"), [this] { return screen.Grab(); });
    ASSERT_TRUE(LogInToStudyManager(manager));
    // greyed: read at a light threshold
    auto greyed = [&] {
        return Until([&](const QImage& s) {
            return korvia::test::FindWord(s, korvia::test::Drawn(s), "Priors: 2", index->root.path(), false, 215).has_value();
        }, 10s);
    };
    EXPECT_TRUE(greyed()) << "the number in use is not shown at the start";
    Keep("choice-at-start");
    XInput::Key("Escape");
    Settled(500ms);
    ASSERT_TRUE(Menu({"View", "Study Manager"}));
    manager = Settled(500ms);
    EXPECT_TRUE(greyed()) << "the number in use is not shown from the menu";
    ASSERT_TRUE((box = Word("Hanging Protocols", korvia::test::Drawn(manager)))) << "no Hanging Protocols box";
    XInput::Click(box->center());
    EXPECT_TRUE(AwaitWord("Priors: 2", korvia::test::Drawn(Settled(500ms)))) << "not the number in use once ticked";
    Keep("choice-from-menu");
    EXPECT_TRUE(session->Process().running());
}

// ---- The picture as the reader first sees it ----

// A study opened from the study manager is drawn at the size and place it keeps: the thumbnail
// panel and the window's other panels come up around it without the picture jumping (drawn at
// one zoom, then, the panel in, at a smaller one and elsewhere).
TEST_F(Scenario, TheFirstPictureOfAnOpenedStudyKeepsItsSizeAndPlaceAsThePanelsComeUp) {
    QImage manager;
    ASSERT_TRUE(LogInToStudyManager(manager));
    const int body = Body();  // (read before the click: the first looks must not wait for it)
    ASSERT_GE(body, 0);
    std::optional<QRect> patient = Word("Phantom", korvia::test::Drawn(manager));
    ASSERT_TRUE(patient) << "the study's row is not on the screen";
    XInput::Click(patient->center(), XInput::Left, 2);
    // Each look from the first picture of the slice on, as often as the screen can be read: where
    // the image lies, until the panel is up and the image has stayed put for a second and a half.
    PhantomScreen tile(phantom);
    std::vector<std::pair<QRect, QImage>> places;  // each new place and the look that found it
    auto since = std::chrono::steady_clock::now();
    bool panel = false;
    const bool settled = session->Until([&](const QImage& s) {
        const bool found = tile.Locate(s, s.rect(), body);
        if (!found || !tile.Slice(s)) return false;
        if (places.empty() || places.back().first != tile.Rect()) {
            places.emplace_back(tile.Rect(), s);
            since = std::chrono::steady_clock::now();
        }
        // the panel's Restore button, read left of the image
        if (!panel && tile.Rect().left() > 60) panel = Word("Restore", QRect(0, 0, tile.Rect().left(), s.height())).has_value();
        return panel && std::chrono::steady_clock::now() - since > 1500ms;
    }, 40s, 5ms);
    ASSERT_FALSE(places.empty()) << "no image of the study on the screen";
    ASSERT_TRUE(settled) << (panel ? "the image does not stay put" : "no thumbnail panel");
    for (std::size_t i = 1; i < places.size(); ++i) {
        const QRect& a = places[i - 1].first;
        const QRect& b = places[i].first;
        ADD_FAILURE() << "the image moved from " << a.x() << "," << a.y() << " " << a.width() << "x" << a.height() << " to "
                      << b.x() << "," << b.y() << " " << b.width() << "x" << b.height();
        korvia::test::KeepPicture(places[i - 1].second, "korvia-scenario-jump-" + std::to_string(i - 1) + ".png");
    }
    Keep("first-picture-kept");
    EXPECT_TRUE(session->Process().running());
}
