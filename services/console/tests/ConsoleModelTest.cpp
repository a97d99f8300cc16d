// The console's logic without windows: the manual-stop list, the password verifier, the fourteen
// settings, the button tables, the drive figures, the buttons' actions and the settings pages.
#include <gtest/gtest.h>

#include <future>

#include "CompactionWatcher.h"
#include "ConsoleSettings.h"
#include "ConsoleTexts.h"
#include "FakeConsoleSystem.h"
#include "ManualStopList.h"
#include "ProcessConsole.h"
#include "ServicePassword.h"
#include "SettingsPages.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::console::test {

namespace {

// Opens the key anew on each call, so a test sees what is in the store now and not what some
// object remembers. The result is dereferenced unchecked, and every test that calls this sets up a
// TempRoot first.
platform::RegistryKey Settings() {
    return *platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
}

// The loop variable is unsigned so that a byte such as 0xff prints as "ff" and is not
// sign-extended. Three characters hold two digits and the terminator.
std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Stands in for the user: records each question and message and replies with `answer`. The reply
// is read when the question comes, so a test may change it midway. The prompt's functions point
// back to this object, which must therefore stay in place and outlive whatever holds the prompt.
struct Asked {
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    bool answer = true;
    ConsolePrompt Prompt() {
        ConsolePrompt p;
        p.ask = [this](const std::string& q) {
            questions.push_back(q);
            return answer;
        };
        p.tell = [this](const std::string& m) { messages.push_back(m); };
        return p;
    }
};

}  // namespace

// A new name goes to the front, and a removed one takes the comma behind it along. The last name
// has none behind it, so "B,A" without A is "B,"; taking B from that leaves nothing, which is
// written as "None". "AB,A" shows that whole entries are compared, not parts of a name.
TEST(ManualStopList, AddsFirstAndRemovesWithTheFollowingComma) {
    struct Case {
        const char* list;
        const char* name;
        bool add;
        const char* result;
    } cases[] = {
        {"None", "A", true, "A"},      {"", "A", true, "A"},        {"A", "B", true, "B,A"},
        {"B,A", "B", true, "B,A"},     {"B,A", "A", false, "B,"},   {"B,", "B", false, "None"},
        {"B,A", "C", false, "B,A"},    {"AB,A", "A", false, "AB,"}, {"A,B,C", "B", false, "A,C"},
        {"None", "A", false, "None"},
    };
    for (const auto& c : cases) {
        std::string got = c.add ? AddToManualStopList(c.list, c.name) : RemoveFromManualStopList(c.list, c.name);
        EXPECT_EQ(got, c.result) << (c.add ? "add " : "remove ") << c.name << " to \"" << c.list << "\"";
    }
    EXPECT_TRUE(InManualStopList("A", "A")) << "one name without a comma";
    EXPECT_TRUE(InManualStopList("B,A", "A")) << "the last entry";
    EXPECT_FALSE(InManualStopList("AB", "A"));
    // "None" marks an empty list and is not the name of a program.
    EXPECT_FALSE(InManualStopList("None", "None"));
}

// The same rules through the store. The second adding of B must change nothing, and the removals
// pass through the "B," form before they end at "None".
TEST(ManualStopList, StoredValueIsRewrittenWhole) {
    korvia::test::TempRoot root;
    UpdateManualStopList("A", true);
    UpdateManualStopList("B", true);
    UpdateManualStopList("B", true);
    EXPECT_EQ(Settings().GetString(kManualStopValue), "B,A");
    EXPECT_TRUE(IsManuallyStopped("A"));
    UpdateManualStopList("A", false);
    UpdateManualStopList("B", false);
    EXPECT_EQ(Settings().GetString(kManualStopValue), "None");
    EXPECT_FALSE(IsManuallyStopped("B"));
}

// Both outputs are 64 bytes, twice the size of a SHA-256 digest, so the derivation has to produce
// and join two blocks. Verifiers need only one, so the joining is tested here alone. The counts 1
// and 80000 cover a single round and a long chain.
TEST(ServicePassword, DerivationMatchesTheRfc7914Vectors) {
    EXPECT_EQ(Hex(DerivePbkdf2Sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Hex(DerivePbkdf2Sha256("Password", "NaCl", 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// A count of 1000 replaces the default to keep the repeated derivations short; each verifier
// carries its own count, so checking works the same way.
TEST(ServicePassword, VerifiersAreSaltedAndOnlyTheRightTextPasses) {
    std::string a = MakeVerifier("Secret 1", 1000), b = MakeVerifier("Secret 1", 1000);
    EXPECT_NE(a, b) << "fresh salt";
    EXPECT_EQ(a.find("Secret"), std::string::npos);
    for (const auto& v : {a, b}) {
        EXPECT_TRUE(IsVerifier(v));
        EXPECT_TRUE(VerifyPassword("Secret 1", v));
        EXPECT_FALSE(VerifyPassword("secret 1", v));
        EXPECT_FALSE(VerifyPassword("", v));
    }
    EXPECT_EQ(MakeVerifier(""), "");
    EXPECT_FALSE(VerifyPassword("", "")) << "no password is nothing to verify";
    // Text kept in clear by an earlier installation, and values that only look like a verifier.
    EXPECT_TRUE(VerifyPassword("old", "old"));
    EXPECT_FALSE(VerifyPassword("Old", "old"));
    // Two hex digits fewer still decode, but to 31 bytes, so it is the digest size that makes
    // Parse refuse. The value is then compared as plain text, which is why it matches itself.
    std::string broken = a.substr(0, a.size() - 2);
    EXPECT_FALSE(IsVerifier(broken));
    EXPECT_TRUE(VerifyPassword(broken, broken));
    // Salt and digest have the right lengths here, so the count of 0 is the sole reason for the
    // refusal.
    EXPECT_FALSE(IsVerifier("$pbkdf2-sha256$0$00112233445566778899aabbccddeeff$" + std::string(64, '0')));
}

// The first half loads from a fresh store and sees the defaults, the second saves a full set and
// loads it again.
TEST(ConsoleSettings, FourteenValuesLoadWithDefaultsAndSaveWhole) {
    korvia::test::TempRoot root;
    ConsoleSettings s = ConsoleSettings::Load();
    EXPECT_EQ(s.aeTitle, "");
    EXPECT_EQ(s.port, "4006");
    EXPECT_EQ(s.maxConnections, 10);
    EXPECT_EQ(s.serverChildPriority, "Idle");
    EXPECT_EQ(s.installDir, sitebase::DefaultSettingText("Install Dir"));
    EXPECT_EQ(s.storageDir, sitebase::DefaultSettingText("Storage Dir"));
    EXPECT_EQ(s.logDir, "");
    EXPECT_EQ(s.highwater, 90);
    EXPECT_EQ(s.lowwater, 80);
    EXPECT_EQ(s.dbDays, "1,1,1,1,1,1,1");
    EXPECT_EQ(s.dbTime, "01:00:00");
    EXPECT_EQ(s.daysBetweenMaintenance, 30);
    EXPECT_EQ(s.studiesBetweenMaintenance, 1000);
    EXPECT_EQ(s.servicePassword, "");
    // Loading also leaves the manual-stop list in the store, although it is none of the members
    // compared above.
    EXPECT_EQ(Settings().GetString(kManualStopValue), "None");

    // The numbers differ from the defaults above, so one that was not saved would show up as its
    // default after the reload. The password has to be a verifier already: Load converts clear
    // text, and the final comparison would then fail.
    s = {"KV", "104", 20, "Normal", "/i", "/s", "/l", 70, 60, "0,1,0,0,0,0,1", "02:30:00", 7, 50,
         MakeVerifier("x", 1000)};
    s.Save();
    auto key = Settings();
    EXPECT_EQ(key.GetDword("Maximum Connections"), 20u) << "numbers as REG_DWORD";
    EXPECT_EQ(key.GetString("Port"), "104") << "the port as text";
    EXPECT_EQ(ConsoleSettings::Load(), s);
}

// Load writes here as well as reads. The object and the store must hold the identical verifier:
// two separate conversions would draw two salts and give different texts.
TEST(ConsoleSettings, APasswordKeptInClearBecomesItsVerifierOnFirstRead) {
    korvia::test::TempRoot root;
    Settings().SetString("Service Password", "letmein");
    ConsoleSettings s = ConsoleSettings::Load();
    EXPECT_TRUE(IsVerifier(s.servicePassword));
    EXPECT_TRUE(VerifyPassword("letmein", s.servicePassword));
    auto stored = Settings().GetString("Service Password");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, s.servicePassword) << "the clear text is gone from the store at once";
    EXPECT_TRUE(VerifyPassword("letmein", *stored));
}

// State 4 offers stopping and killing, 1 offers starting and unregistering, 2 and 3 leave only the
// kill button, and the last two states offer only registering. One console goes through all the
// rows, so each Refresh also has to clear what the row before had switched on.
TEST(ConsoleButtons, ServiceButtonsFollowTheStateText) {
    korvia::test::TempRoot root;
    auto texts = LoadConsoleTexts();
    // Checked first because the button rules follow this text; a table that failed to load would
    // otherwise appear as wrong buttons.
    ASSERT_EQ(texts.Text(kTextRunning), "Running");
    struct Case {
        std::uint32_t state;
        bool reg, unreg, startAll, stopAll, killAll;
    } cases[] = {
        {4, false, false, false, true, true},   {1, false, true, true, false, false},
        {2, false, false, false, false, true},  {3, false, false, false, false, true},
        {0xFFFFFFFF, true, false, false, false, false}, {7, true, false, false, false, false},
    };
    FakeConsoleSystem system;
    ConsoleSettings settings;
    Asked asked;
    ProcessConsole console(system, settings, texts, asked.Prompt());
    console.Start();
    for (const auto& c : cases) {
        system.service = c.state;
        console.Refresh();
        const auto& b = console.Buttons();
        EXPECT_EQ(b.registerService, c.reg) << c.state;
        EXPECT_EQ(b.unregisterService, c.unreg) << c.state;
        EXPECT_EQ(b.startAll, c.startAll) << c.state;
        EXPECT_EQ(b.stopAll, c.stopAll) << c.state;
        EXPECT_EQ(b.killAll, c.killAll) << c.state;
    }
}

// Selecting a row does not touch the buttons by itself, so UpdateButtons follows each Select, and
// `b` is a copy that has to be fetched again afterwards. With no row selected the three program
// buttons are off, while the database button does not depend on the selection.
TEST(ConsoleButtons, ProgramButtonsFollowTheSelectedRowAndTheFieldKeepsItsLastState) {
    korvia::test::TempRoot root;
    auto texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    ConsoleSettings settings;
    Asked asked;
    ProcessConsole console(system, settings, texts, asked.Prompt());
    console.Start();
    EXPECT_EQ(console.Selected(), 0);
    console.Refresh();
    EXPECT_EQ(console.ServiceField(), "") << "not installed: never seen running or stopped";
    auto b = console.Buttons();
    EXPECT_TRUE(!b.start && b.stop && b.kill) << "row 0 runs";
    console.Select(1);
    console.UpdateButtons();
    b = console.Buttons();
    EXPECT_TRUE(b.start && !b.stop && !b.kill) << "row 1 is stopped";
    console.Select(-1);
    console.UpdateButtons();
    b = console.Buttons();
    EXPECT_TRUE(!b.start && !b.stop && !b.kill) << "no row";
    EXPECT_TRUE(b.compact && !b.maintain) << "a file database compacts";

    system.service = 4;
    console.Refresh();
    EXPECT_EQ(console.ServiceField(), "Running");
    // State 2 has no text of its own in this field, so the "Running" from the step before must
    // still be there.
    system.service = 2;
    console.Refresh();
    EXPECT_EQ(console.ServiceField(), "Running") << "pending keeps the last text";
    EXPECT_EQ(console.Connections(), 3u);

    // The kind of database is picked up by Start, hence the second call after the fake has been
    // switched over.
    system.serverDatabase = true;
    console.Start();
    EXPECT_TRUE(!console.Buttons().compact && console.Buttons().maintain) << "a server database is maintained";
}

// In units of 1024 * 1024 bytes, 500 GiB are 500 * 1024 = 512000 and 100 GiB are 102400. That
// leaves 409600 used, and 409600 / 512000 is 80 percent.
TEST(ConsoleDrive, FiguresOfA500GiBDriveWith100GiBFree) {
    DriveFigures f = ComputeDriveFigures({500ull << 30, 100ull << 30});
    EXPECT_EQ(f.totalMb, 512000);
    EXPECT_EQ(f.freeMb, 102400);
    EXPECT_EQ(f.usedMb, 409600);
    EXPECT_EQ(f.usedPercent, 80);
    DriveFigures none = ComputeDriveFigures({0, 0});
    EXPECT_EQ(none.usedPercent, 0) << "a drive of no size divides nothing";
}

// Row 0 is selected after Start, so both stops concern "DICOM Server". Being listed, it gets
// restart flag 0 when the process list is refreshed, while the unlisted row 1 gets 1.
TEST(ConsoleActions, StopListsTheProgramStartUnlistsItAndRefreshKeepsItsRestartOff) {
    korvia::test::TempRoot root;
    auto texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    ConsoleSettings settings;
    Asked asked;
    ProcessConsole console(system, settings, texts, asked.Prompt());
    console.Start();
    console.OnStop();
    console.OnStop();
    EXPECT_EQ(Settings().GetString(kManualStopValue), "DICOM Server") << "listed once";
    console.RefreshProcessList();
    EXPECT_EQ(system.autoRestart[0], 0);
    EXPECT_EQ(system.autoRestart[1], 1);

    // From here on the fake's stops fail. Row 2 must then stay off the list, since listing it
    // would mark a program that still runs as stopped by hand.
    system.stopWorks = false;
    console.Select(2);
    console.OnStop();
    EXPECT_EQ(Settings().GetString(kManualStopValue), "DICOM Server") << "a stop that failed lists nothing";

    console.Select(0);
    console.OnStart();
    EXPECT_EQ(Settings().GetString(kManualStopValue), "None");
    // The recorded call reads as index 0 with restart flag 1: starting by hand also turns the
    // automatic restart on again.
    EXPECT_EQ(system.calls.back(), "start 0 1");
}

// The eleven actions are called through member pointers, one after the other. Each must give
// exactly one message and stop there, so neither a question nor a system call may have been
// recorded.
TEST(ConsoleActions, EveryButtonButSettingsIsForAdministrators) {
    korvia::test::TempRoot root;
    auto texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    system.administrator = false;
    ConsoleSettings settings;
    Asked asked;
    ProcessConsole console(system, settings, texts, asked.Prompt());
    console.Start();
    for (auto action : {&ProcessConsole::OnStart, &ProcessConsole::OnStop, &ProcessConsole::OnKill,
                        &ProcessConsole::OnRegisterService, &ProcessConsole::OnUnregisterService,
                        &ProcessConsole::OnStartAll, &ProcessConsole::OnStopAll, &ProcessConsole::OnKillAll,
                        &ProcessConsole::OnCompact, &ProcessConsole::OnMaintain, &ProcessConsole::OnRebuild})
        (console.*action)();
    EXPECT_TRUE(system.calls.empty());
    EXPECT_TRUE(asked.questions.empty());
    ASSERT_EQ(asked.messages.size(), 11u);
    EXPECT_EQ(asked.messages[0], texts.Text(kTextAdministratorsOnly));
}

// Runs five actions in a row and compares the whole record of calls, so the order within an action
// counts too.
TEST(ConsoleActions, KillRebuildAndDatabaseRequestsDoWhatTheyAsk) {
    korvia::test::TempRoot root;
    // The rebuild command expected below begins with this folder. It is put only into the store,
    // as `settings` is default-constructed in this test.
    Settings().SetString("Install Dir", "/opt/korvia");
    auto texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    ConsoleSettings settings;
    Asked asked;
    ProcessConsole console(system, settings, texts, asked.Prompt());
    console.Start();
    console.Select(1);
    console.OnKill();
    console.OnCompact();
    console.OnMaintain();
    console.OnRebuild();
    console.OnKillAll();
    // Killing row 1 gives two entries, the kill by pid and the pulse of an event carrying the
    // program's name. The rebuild gives three: the command runs between service actions 3 and 2,
    // and 2 is also what OnStartAll sends at the end of this test. The path is quoted so that a
    // folder with blanks remains one argument.
    std::vector<std::string> want{"kill 1001",
                                  "pulse Global\\KillDiskWarden",
                                  "set Global\\KorviaEventCompactDB",
                                  "set Global\\KorviaEventMaintainDB",
                                  "service 3",
                                  "run \"/opt/korvia/bin/IndexRebuild\" -p",
                                  "service 2",
                                  "service 4"};
    EXPECT_EQ(system.calls, want);
    EXPECT_EQ(asked.questions.size(), 5u);

    system.calls.clear();
    asked.answer = false;
    console.OnKill();
    console.OnRebuild();
    console.OnKillAll();
    EXPECT_TRUE(system.calls.empty()) << "No does nothing";

    // The answer is still No at this point, yet OnStartAll goes ahead, so it does not hang on a
    // confirmation. It also empties the manual-stop list.
    UpdateManualStopList("Disk Manager", true);
    console.OnStartAll();
    EXPECT_EQ(Settings().GetString(kManualStopValue), "None");
    EXPECT_EQ(system.calls, std::vector<std::string>{"service 2"});
}

// The order of the members matters. The root comes first because `settings` is loaded while the
// fixture is built; `pages` comes last because it refers to the members above it, and so it is
// also destroyed before them.
struct PagesTest : ::testing::Test {
    korvia::test::TempRoot root;
    platform::TextTable texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    ConsoleSettings settings = ConsoleSettings::Load();
    Asked asked;
    SettingsPages pages{system, settings, texts, asked.Prompt()};
};

// Every page is applied three times: with nothing running, then with its program running and the
// answer No, then Yes. The first pass must not even ask, the second asks but calls nothing, and
// the third must give the listed calls in that order, refresh before stop.
TEST_F(PagesTest, EachPageAsksAboutItsProgramAndRestartsItOnYes) {
    struct Case {
        const char* name;
        std::function<void()> apply;
        const char* program;
        const char* question;
        std::vector<std::string> onYes;
    } cases[] = {
        {"DICOM", [&] { pages.ApplyDicom({"KV", "104", "5", "Normal"}); }, "imagereceiver",
         "DICOM Server needs to be restarted for changes to take effect.  Restart?", {"stop imagereceiver 1"}},
        {"folders", [&] { pages.ApplyFolders({"/i", "/s", "/l"}); }, "indexwatch",
         "All processes need to be restarted for changes to take effect.  Restart?", {"refresh parameters", "stop all"}},
        {"disk", [&] { pages.ApplyDisk({90, 80}); }, "diskwarden",
         "Disk Management needs to be restarted for changes to take effect.  Restart?",
         {"refresh parameters", "stop DiskWarden 1"}},
        {"compaction", [&] { pages.ApplyCompaction({}); }, "indexwatch",
         "Database Monitor needs to be restarted for changes to take effect.  Restart?",
         {"refresh parameters", "stop indexwatch 1"}},
        {"maintenance", [&] { pages.ApplyMaintenance({"3", "4"}); }, "indexwatch",
         "Database Monitor needs to be restarted for changes to take effect.  Restart?",
         {"refresh parameters", "stop indexwatch 1"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.runningPrograms.clear();
        system.calls.clear();
        asked.questions.clear();
        c.apply();
        EXPECT_TRUE(asked.questions.empty()) << "nothing runs, nothing is asked";
        EXPECT_TRUE(system.calls.empty());
        system.runningPrograms.insert(c.program);
        for (bool yes : {false, true}) {
            asked.answer = yes;
            system.calls.clear();
            c.apply();
            ASSERT_FALSE(asked.questions.empty());
            EXPECT_EQ(asked.questions.back(), c.question);
            EXPECT_EQ(system.calls, yes ? c.onYes : std::vector<std::string>{});
        }
    }
    // The fields were saved in every pass, whatever the answer was. The compaction page was
    // applied with default fields, which have no day set and the time 1:00:00.
    ConsoleSettings stored = ConsoleSettings::Load();
    EXPECT_EQ(stored.aeTitle, "KV");
    EXPECT_EQ(stored.serverChildPriority, "Normal");
    EXPECT_EQ(stored.storageDir, "/s");
    EXPECT_EQ(stored.dbDays, "0,0,0,0,0,0,0");
    EXPECT_EQ(stored.dbTime, "01:00:00");
    EXPECT_EQ(stored.studiesBetweenMaintenance, 4);
}

// The table takes values on both sides of the limits: ports 0, 65535 and 65536, and connection
// counts 100 and 101.
TEST_F(PagesTest, DicomFieldsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        DicomFields fields;
        bool accepted;
    } cases[] = {
        {{"  KV  ", "4006", "10", "Idle"}, true}, {{"   ", "4006", "10", "Idle"}, false},
        {{"KV", "0", "10", "Idle"}, false},       {{"KV", "65535", "10", "Idle"}, true},
        {{"KV", "65536", "10", "Idle"}, false},   {{"KV", "", "10", "Idle"}, false},
        {{"KV", "1", "100", "Idle"}, true},       {{"KV", "1", "101", "Idle"}, false},
    };
    for (const auto& c : cases) {
        // Put back before each row, so that a refused row must leave this title in the store and
        // an accepted one must replace it with the trimmed "KV".
        Settings().SetString("AE Title", "BEFORE");
        auto refusal = pages.ApplyDicom(c.fields);
        EXPECT_EQ(!refusal, c.accepted) << c.fields.aeTitle << "/" << c.fields.port << "/" << c.fields.maxConnections;
        EXPECT_EQ(*Settings().GetString("AE Title"), c.accepted ? "KV" : "BEFORE");
    }
    // CheckDicom changes the title in place and takes a non-const reference, so the fields need a
    // named variable.
    DicomFields blank{"   ", "4006", "10", "Idle"};
    auto refusal = pages.CheckDicom(blank);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, texts.Text(kTextBlankAeTitle));
    EXPECT_EQ(refusal->field, PageRefusal::Field::AeTitle);
    DicomFields zero{"KV", "0", "10", "Idle"};
    EXPECT_EQ(pages.CheckDicom(zero)->message, "Please enter an integer between 1 and 65535.");
    // Only the priority changed: it is written.
    auto start = pages.DicomStart();
    start.priority = "Normal";
    EXPECT_FALSE(pages.ApplyDicom(start));
    EXPECT_EQ(Settings().GetString("Server Child Priority"), "Normal");
}

// A low mark of 80 under a high mark of 50 is pulled down to 49, while 2 and 1, the smallest pair
// allowed, stay as they are.
TEST_F(PagesTest, WatermarksDaysAndTimesKeepTheirShape) {
    int high = 50, low = 80;
    KeepWatermarksApart(high, low);
    EXPECT_EQ(low, 49);
    high = 2, low = 1;
    KeepWatermarksApart(high, low);
    EXPECT_EQ(low, 1);
    auto days = ParseDbDays("0,1,0,0,0,0,1");
    EXPECT_EQ(days, (std::array<bool, 7>{false, true, false, false, false, false, true})) << "Monday and Saturday";
    EXPECT_EQ(FormatDbDays({true, false, false, false, false, false, false}), "1,0,0,0,0,0,0");
    EXPECT_EQ(ParseDbDays("1,1,1"), (std::array<bool, 7>{})) << "another shape: no day";
    EXPECT_EQ(ParseDbTime("23:59:58"), (std::array<int, 3>{23, 59, 58}));
    EXPECT_FALSE(ParseDbTime("25:00:00"));
    EXPECT_FALSE(ParseDbTime("nonsense"));
    // Changed in memory only: the pages refer to this same object, so the next start fields see it
    // without a load.
    settings.dbTime = "garbage";
    EXPECT_EQ(pages.CompactionStart().hour, 1) << "the built-in time";
    // These calls return a refusal or nothing, so EXPECT_TRUE means refused and EXPECT_FALSE
    // accepted. An empty days field is enough to refuse, even with a valid number of studies.
    EXPECT_TRUE(pages.ApplyMaintenance({"", "5"})) << "refused";
    EXPECT_FALSE(pages.CheckMaintenance({"12", "99"}));
}

// The steps build on each other: refused without a text, refused on a mismatch, set, kept,
// removed. Each starts from the password that the step before left in the settings.
TEST_F(PagesTest, ThePasswordPageSetsKeepsAndRemovesThePassword) {
    EXPECT_FALSE(pages.PasswordStart().required);
    auto refusal = pages.ApplyPassword({true, "", ""});
    ASSERT_TRUE(refusal) << "a required password needs a text";
    // Accepts a value that is missing as well as one that is empty.
    EXPECT_EQ(Settings().GetString("Service Password").value_or(""), "");

    refusal = pages.ApplyPassword({true, "one", "two"});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, "Your passwords do not match.\nPlease re-enter.");
    EXPECT_TRUE(refusal->clearPasswords);

    EXPECT_FALSE(pages.ApplyPassword({true, "s3cret", "s3cret"}));
    std::string stored = *Settings().GetString("Service Password");
    EXPECT_TRUE(IsVerifier(stored));
    EXPECT_TRUE(VerifyPassword("s3cret", stored));
    EXPECT_TRUE(pages.PasswordStart().required);

    // Comparing the stored text itself is the stricter test: even the same password would get a
    // new salt and so another text, hence equality shows that the verifier was not made again.
    EXPECT_FALSE(pages.ApplyPassword({true, "", ""})) << "OK without typing";
    EXPECT_EQ(*Settings().GetString("Service Password"), stored) << "keeps the password";

    // Both texts match and are not empty, yet the cleared box decides and they are ignored.
    EXPECT_FALSE(pages.ApplyPassword({false, "typed", "typed"}));
    EXPECT_EQ(Settings().GetString("Service Password"), "") << "a clear box removes it";
}

// The fields handed in would pass for an administrator, so the refusals come from the rights check
// alone. Loading anew at the end looks at the store, not at the object that the pages hold.
TEST_F(PagesTest, OnlyAdministratorsChangeSettings) {
    system.administrator = false;
    EXPECT_FALSE(pages.CanChange());
    auto refusal = pages.ApplyDicom({"OTHER", "104", "10", "Idle"});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, texts.Text(kTextAdministratorsOnly));
    EXPECT_TRUE(pages.ApplyPassword({false, "", ""}));
    EXPECT_TRUE(pages.ApplyFolders({"/x", "/y", "/z"}));
    EXPECT_NE(ConsoleSettings::Load().aeTitle, "OTHER");
    EXPECT_NE(ConsoleSettings::Load().installDir, "/x");
}

// The file is never created: the call only records its name, and GetDatabasePath must return the
// same path. An empty name is refused.
TEST(DataSource, SelectGivesTheStudyIndexItsFile) {
    korvia::test::TempRoot root;
    std::string file = (root.path() / "elsewhere.db").string();
    ASSERT_TRUE(ConfigureDataSource(file));
    EXPECT_EQ(sitebase::GetDatabasePath(), file);
    EXPECT_FALSE(ConfigureDataSource(""));
}

// The promise is declared before the watcher whose callback uses it, so it is destroyed after it.
// The callback may run only once, as a second set_value would throw.
TEST(CompactionWatcher, TheMonitorsEventEndsTheWatch) {
    korvia::test::TempRoot root;
    std::promise<void> fired;
    auto done = fired.get_future();
    CompactionWatcher watcher([&] { fired.set_value(); });
    ASSERT_TRUE(watcher.Watching());
    // The watcher is reached through the event's name alone, as it would be from another process.
    auto event = platform::NamedEvent::Create("Global\\ServiceConsoleCompactDatabase", platform::EventReset::Auto);
    ASSERT_TRUE(event);
    event->Set();
    // Ten seconds is only the upper limit; the wait returns as soon as the callback has run.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace korvia::console::test
