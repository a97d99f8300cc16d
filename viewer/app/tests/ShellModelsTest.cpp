#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <thread>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/app/StatusBar.h"
#include "korvia/viewer/app/StudyIndexUpdates.h"
#include "korvia/viewer/app/UIDGenerator.h"
#include "korvia/viewer/app/Utilities.h"

using namespace korvia::viewer;
using namespace korvia::viewer::app;

TEST(StatusBar, ThreePanesShareTheFreeWidthAsInTheExample) {
    CKorviaStatusBar bar;
    bar.SetNumberOfPanes(3, 30, 30, 30);
    bar.Resize(1000);
    EXPECT_EQ(bar.Panes()[1].width, 273);
    EXPECT_EQ(bar.Panes()[2].width, 273);
    EXPECT_TRUE(bar.Panes()[0].stretch);
    EXPECT_THROW(bar.SetNumberOfPanes(0), KorviaException);
    EXPECT_THROW(bar.SetPaneString(3, "x"), KorviaException);
}

TEST(StatusBar, ProtocolPanesNeedTheirModeAndReadAsGroups) {
    CKorviaStatusBar one;
    one.SetMode(false);
    EXPECT_THROW(one.SetHangingProtocolPaneString("Chest"), KorviaException);
    CKorviaStatusBar three;
    three.SetMode(true);
    three.SetPresentationGroupPaneString("Chest", 0, 3, false);
    EXPECT_EQ(three.Panes()[2].text, "(1/3) Chest");
    three.SetPresentationGroupPaneString("Chest", 1, 3, true);
    EXPECT_EQ(three.Panes()[2].text, "*(2/3) Chest");
    three.SetHangingProtocolPaneString("");
    EXPECT_EQ(three.Panes()[1].text, kNoProtocol);
    EXPECT_EQ(three.Panes()[1].toolTip, kNoProtocol);
}

TEST(LimitedReview, FlagsFollowTheValueAndTheUsersRights) {
    struct Case {
        std::optional<std::uint32_t> value;
        bool admin;
        bool limited, configured, exit, help;
    };
    for (Case c : {Case{std::nullopt, false, false, false, false, false}, Case{33, false, true, true, true, false},
                   Case{33, true, false, true, false, false}, Case{62, false, false, false, false, false},
                   Case{5, false, true, true, false, true}}) {
        LimitedReviewFlags f = ComputeLimitedReviewFlags(c.value, c.admin);
        SCOPED_TRACE(c.value.value_or(999));
        EXPECT_EQ(f.limitedReview, c.limited);
        EXPECT_EQ(f.configured, c.configured);
        EXPECT_EQ(f.exitDisabled, c.exit);
        EXPECT_EQ(f.helpDisabled, c.help);
        EXPECT_FALSE(f.windowCloseDisabled);
    }
}

// OK on the options (a printer added) writes the preset over a missing value: no change to tell.
TEST(Menus, TheLimitedReviewValueChangesOnlyWhenItsMeaningDoes) {
    EXPECT_FALSE(LimitedReviewChanged(std::nullopt, kLimitedReviewPreset));
    EXPECT_FALSE(LimitedReviewChanged(33, 33));
    EXPECT_TRUE(LimitedReviewChanged(std::nullopt, 33));
    EXPECT_TRUE(LimitedReviewChanged(33, std::nullopt));
}

TEST(Menus, AddMenuItemByPathReusesPopupsAndKeepsWindowAndHelpLast) {
    Menu bar;
    bar.items.push_back({"&File", 0, false, true, std::make_shared<Menu>()});
    bar.items.push_back({"&Window", 0, false, true, std::make_shared<Menu>()});
    bar.items.push_back({"&Help", 0, false, true, std::make_shared<Menu>()});
    MenuTexts texts{"&Window", "&Help"};
    std::vector<std::shared_ptr<Menu>> created;
    EXPECT_TRUE(AddMenuItemByPath(6304, "Tools\\Zoom", bar, texts, created));
    EXPECT_TRUE(AddMenuItemByPath(6311, "Tools\\Stack", bar, texts, created));
    EXPECT_TRUE(AddMenuItemByPath(0, "Tools\\Measure\\x", bar, texts, created));
    EXPECT_FALSE(AddMenuItemByPath(6309, "", bar, texts, created));
    ASSERT_EQ(bar.items.size(), 4u);
    EXPECT_EQ(bar.items[1].text, "Tools ");
    EXPECT_EQ(created.size(), 2u) << "Tools once, Measure once";
    const Menu& tools = *bar.items[1].popup;
    ASSERT_EQ(tools.items.size(), 3u) << "the placeholder went";
    EXPECT_EQ(tools.items[0].text, "Zoom");
    EXPECT_EQ(tools.items[1].command, 6311);
    EXPECT_TRUE(tools.items[2].popup->items.at(0).separator);
    EXPECT_EQ(FindMenuItemByText("&help", &bar), -1) << "exact case only";
    EnableTopLevelByTextNoCase(bar, "&HELP", false);
    EXPECT_FALSE(bar.items[3].enabled);
    EXPECT_TRUE(RemoveMenuCommandFrom(bar, 6311));
    EXPECT_TRUE(ModifyMenuText(bar, 6304, "Zoom Tool"));
    EXPECT_EQ(tools.items[0].text, "Zoom Tool");
}

TEST(StudyIndex, AccessTimeAndViewedStatusSelectOnlyTheirOwnRow) {
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"))
        GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    korvia::test::TempRoot root;
    korvia::sitebase::CDatabase db;
    ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + (root.path() / "index.db").string()));
    korvia::sitebase::odbc::Statement s(db);
    s.Execute("CREATE TABLE \"Study\" (\"StudyInstanceUID\" TEXT PRIMARY KEY, \"Status\" TEXT, "
              "\"AccessDate\" TEXT, \"AccessTime\" TEXT)");
    s.Execute("INSERT INTO \"Study\" VALUES ('1.2''3', '2NEW', NULL, NULL), ('1.2', '2NEW', NULL, NULL), "
              "('1.4', '1VIEWED', NULL, NULL), ('x'' OR ''1''=''1', '2NEW', NULL, NULL)");
    EXPECT_TRUE(MarkStudyViewed(&db, "1.2'3"));
    EXPECT_FALSE(MarkStudyViewed(&db, "1.2'3")) << "already viewed";
    EXPECT_FALSE(MarkStudyViewed(&db, "1.4"));
    EXPECT_FALSE(MarkStudyViewed(&db, "9.9"));
    UpdateStudyAccessTime(&db, "1.2'3");
    s.Execute("SELECT \"StudyInstanceUID\", \"Status\", \"AccessDate\" FROM \"Study\" ORDER BY 1");
    std::map<std::string, std::pair<std::string, bool>> rows;
    while (s.Fetch()) rows[*s.Text(1)] = {s.Text(2).value_or(""), s.Text(3).has_value()};
    EXPECT_EQ(rows["1.2'3"], std::make_pair(std::string("1VIEWED"), true));
    EXPECT_EQ(rows["1.2"], std::make_pair(std::string("2NEW"), false));
    EXPECT_EQ(rows["x' OR '1'='1"], std::make_pair(std::string("2NEW"), false));
    EXPECT_FALSE(MarkStudyViewed(nullptr, "1.2"));
}

TEST(UIDs, TwoInOneSecondDifferAndCarryTheMachineAndProcess) {
    korvia::test::TempRoot root;
    CUIDGenerator kind2(2);
    std::set<std::string> made;
    for (int i = 0; i < 1000; ++i) {
        std::string uid;
        kind2.NewUID(uid);
        EXPECT_LE(uid.size() + 6, 64u) << uid;
        EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos);
        made.insert(uid);
    }
    EXPECT_EQ(made.size(), 1000u);
    std::string root2 = CUIDGenerator::Root();
    EXPECT_EQ(made.begin()->rfind(root2 + ".2.", 0), 0u);
    EXPECT_NE(root2.find("." + std::to_string(getpid() % 100000)), std::string::npos);
    std::string child;
    CUIDGenerator::MakeChildUID(child, "1.2", 0);
    EXPECT_EQ(child, "1.2.0");
}

// Every component of a UID is a number without a leading zero, also before ten in the morning.
TEST(UIDs, TheTimeComponentHasNoLeadingZero) {
    struct Case {
        int hour, minute, second;
        const char* stamp;
    };
    for (const Case& c : {Case{9, 30, 15, "20260105.93015"}, Case{0, 0, 0, "20260105.0"},
                          Case{0, 0, 7, "20260105.7"}, Case{0, 10, 15, "20260105.1015"},
                          Case{23, 59, 59, "20260105.235959"}}) {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 5;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(CUIDGenerator::StampComponents(t), c.stamp);
    }
    korvia::test::TempRoot root;
    std::string uid;
    CUIDGenerator(1).NewUID(uid);
    const std::regex component(R"((0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*)");
    EXPECT_TRUE(std::regex_match(uid, component)) << uid;
}

TEST(Utilities, DatesTimesRoundingAndFileNames) {
    EXPECT_EQ(FormatDicomDate("20051231"), "2005 Dec 31");
    EXPECT_EQ(FormatDicomDate("2005123"), "");
    EXPECT_EQ(FormatDicomDate("20051331"), "2005  31");
    EXPECT_EQ(FormatDicomTime("0930", true), "09:30:00");
    EXPECT_EQ(FormatDicomTime("093015.25", true), "09:30:15.25");
    EXPECT_EQ(FormatDicomTime("093015", false), "09:30");
    EXPECT_EQ(Round(2.5), 3);
    EXPECT_EQ(Round(-2.5), -2);
    EXPECT_EQ(Sign(-0.0), 1);
    unsigned long pid = 7;
    EXPECT_FALSE(FindProcessByName("", pid));
    EXPECT_EQ(pid, 0u);

    korvia::test::TempRoot root;
    std::string chosen = (root.path() / "img.jpg").string();
    CFilenameGenerator names;
    names.Init(chosen, ".jpg");
    std::string first = names.Next(false);
    EXPECT_EQ(first, (root.path() / "img0001.jpg").string());
    std::ofstream((root.path() / "img0002.jpg").string()) << "x";
    EXPECT_EQ(names.Next(false), (root.path() / "img3.jpg").string());
}

// The logout ends the dump of its own desktop: one started for another display (another session,
// another viewer) is not found, though its program has the same name.
TEST(Utilities, TheProcessFinderTakesOnlyProgramsOfThisDesktop) {
    korvia::test::TempRoot root;
    const std::string name = "Dump" + std::to_string(::getpid());
    const std::filesystem::path program = root.path() / name;
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string mine = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":4711";
    korvia::test::ScopedEnv display("DISPLAY", mine), wayland("WAYLAND_DISPLAY");
    auto start = [&](const std::string& shownOn) {
        std::string entry = "DISPLAY=" + shownOn;
        char* env[] = {entry.data(), nullptr};
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env), 0);
        return pid;
    };
    // a started process may not run the program yet: it is awaited by name
    auto found = [&](unsigned long& pid, auto... accept) {
        for (int i = 0; i < 500; ++i) {
            if (FindProcessByName(name, pid, accept...)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    const pid_t other = start(mine + "9");
    unsigned long pid = 7;
    ASSERT_TRUE(found(pid));
    EXPECT_EQ(pid, static_cast<unsigned long>(other));
    EXPECT_FALSE(FindProcessByName(name, pid, SharesThisDesktop));
    EXPECT_EQ(pid, 0u);
    const pid_t ours = start(mine);
    EXPECT_TRUE(found(pid, SharesThisDesktop));
    EXPECT_EQ(pid, static_cast<unsigned long>(ours));
    for (pid_t p : {other, ours}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}
