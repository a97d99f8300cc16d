/*
 * Checks the process table, a block of shared memory through which CProcessManager objects in
 * several processes see the same programs, and RestartBackoff, which spaces out the monitor's
 * restarts. A Station supplies the root, the settings and the install folder, and a
 * CProcessManager is built before the static calls are used. Real child processes take part: a
 * started DiskWarden registers its pid, signals DiskWarden.Ready and runs until its kill event.
 * Cases that start one therefore wait for Ready before reading the pid, and wait for the process
 * to be gone before expecting a restart.
 */
#include <csignal>
#include <cstring>

#include "SiteBaseTestSupport.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/SharedMemory.h"
#include "korvia/sitebase/ProcessManager.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

// The names in English, as a site without a language of its own shows them.
const std::string kReceiverName = "DICOM server";
// The display name, not the file name, is what the setting "Manually Stopped Process" lists and
// what the monitor writes to the log.
const std::string kDiskName = "Disk manager";
const std::string kMonitorName = "Database monitor";

// Maps the same block past the manager, to look at the fields or change them. It only opens an
// existing block, so a CProcessManager must have been built before, or Open throws.
struct RawTable {
    platform::SharedMemory block;
    static RawTable Open() {
        auto b = platform::SharedMemory::Open("Global\\KorviaProcessSharedData", sizeof(PROCESSTABLE),
                                              platform::OpenMode::OpenExisting);
        if (!b) throw std::runtime_error("no process table");
        return RawTable{std::move(*b)};
    }
    // The reference points into the mapping and lives no longer than this object. Nothing is
    // locked here; a case that writes takes the table's mutex itself.
    PROCESSTABLE& Table() { return *static_cast<PROCESSTABLE*>(block.Data()); }
};

// Counts the lines that begin with the prefix; each comparison adds 1 or 0.
int CountTexts(const std::vector<std::string>& texts, const std::string& prefix) {
    int n = 0;
    for (const auto& t : texts) n += t.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(ProcessTable, FirstManagerFillsANewTable) {
    Station station;
    CProcessManager manager;
    RawTable raw = RawTable::Open();
    const PROCESSTABLE& table = raw.Table();
    EXPECT_EQ(table.bInitialised, 1u);
    EXPECT_EQ(table.nNumProcesses, 3);
    const char* files[] = {"ImageReceiver.exe", "DiskWarden.exe", "IndexWatch.exe"};
    // The order is part of the contract: 0, 1 and 2 are the indexes by which the other cases
    // address these programs.
    const std::string names[] = {kReceiverName, kDiskName, kMonitorName};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(table.entries[i].szProgramFile, files[i]);
        EXPECT_EQ(table.entries[i].szDisplayName, names[i]);
        EXPECT_EQ(table.entries[i].bAutoRestart, 1u);
        // A pid of 0 stands for "not registered"; GetPID gives the same value for an unknown
        // program.
        EXPECT_EQ(table.entries[i].dwProcessID, 0u);
    }
    EXPECT_STREQ(table.entries[2].szParameters, "");
}

// The names follow the site's language; a list of stopped programs written in the other one
// still keeps them down.
TEST(ProcessTable, NamesAreInTheSitesLanguageAndTheStoppedListInEitherCounts) {
    Station station;
    // Set before the manager is built, since the first manager fills the display names into the
    // new table.
    SetNumber("Language", 2052);
    SetText("Manually Stopped Process", kDiskName);
    CProcessManager manager;
    EXPECT_EQ(RawTable::Open().Table().entries[1].szDisplayName, std::string("磁盘管理器"));
    // The list holds the English name while the table shows the Chinese one, so the match has to
    // go through the aliases.
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(1), 1);
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(0), 0);
    // The name asked for comes first, then its counterpart; a name that belongs to no program
    // comes back alone.
    EXPECT_EQ(ProcessNameAliases("DICOM 服务器"), (std::vector<std::string>{"DICOM 服务器", "DICOM server"}));
    EXPECT_EQ(ProcessNameAliases("elsewhere"), std::vector<std::string>{"elsewhere"});
}

TEST(ProcessTable, ParametersComeFromTheSettings) {
    Station station;
    // The outer blanks are trimmed and the inner one forces quotes, so the program receives "MY
    // AE" as one argument.
    SetText("AE Title", "  MY AE ");
    SetNumber("Lowwater", 70);
    CProcessManager manager;
    std::string folder = "\"" + station.storage.string() + "\"";  // one argument despite the blank
    EXPECT_EQ(std::string(CProcessManager::GetProcessInfo(0).szParameters), "4006 \"MY AE\" " + folder);
    EXPECT_EQ(std::string(CProcessManager::GetProcessInfo(1).szParameters), folder + " 70 90");

    SetText("Storage Dir", (station.root.path() / "gone").string());
    SetText("AE Title", "KVTEST");
    // Writes the settings as they are now into the existing entries. The storage folder no longer
    // exists, so its argument drops out, but the separating blank stays: " 70 90".
    CProcessManager::RefreshProcessParameters();
    EXPECT_EQ(std::string(CProcessManager::GetProcessInfo(0).szParameters), "4006 KVTEST ");
    EXPECT_EQ(std::string(CProcessManager::GetProcessInfo(1).szParameters), " 70 90");
}

TEST(ProcessTable, NamesIgnoreFolderExtensionAndCase) {
    Station station;
    CProcessManager manager;
    // Folder, extension and case are ignored, so this reaches DiskWarden.exe at index 1. Handle 5
    // and pid 4242 are merely stored; no such process has to exist.
    CProcessManager::RegisterProcess("/opt/x/diskwarden.EXE", 5, 4242);
    EXPECT_EQ(CProcessManager::GetPID("DiskWarden"), 4242u);
    EXPECT_EQ(CProcessManager::GetProcessHandle(1), 5u);
    EXPECT_EQ(CProcessManager::GetPID("NoSuchProgram"), 0u);
    // 3 is one past the last program and -1 lies before the first; both give 0 instead of reading
    // outside the entries.
    EXPECT_EQ(CProcessManager::GetPID(3), 0u);
    EXPECT_EQ(CProcessManager::GetPID(-1), 0u);
    CProcessManager::UnRegisterProcess("DISKWARDEN");
    EXPECT_EQ(CProcessManager::GetPID(1), 0u);
    auto texts = station.LogTexts("_PROCESS.LOG");
    // The log shows the table's spelling, not the caller's.
    EXPECT_TRUE(Contains(texts, "Registering process DiskWarden.exe with pid = 4242"));
    EXPECT_TRUE(Contains(texts, "Unregistering process DiskWarden.exe"));
}

TEST(ProcessTable, CountersAndFlags) {
    Station station;
    CProcessManager manager;
    // The unsigned argument picks the overload that takes a pid; a plain int, as in
    // IsProcessRunning(1) further down, is a table index.
    EXPECT_EQ(CProcessManager::IsProcessRunning(0u), 0);
    EXPECT_EQ(CProcessManager::IsProcessRunning(static_cast<std::uint32_t>(::getpid())), 1);
    EXPECT_EQ(CProcessManager::SetServerChildCount(4), 1);
    CProcessManager::IncrementServerChildCount();
    CProcessManager::DecrementServerChildCount();
    CProcessManager::DecrementServerChildCount();
    // A negative count is refused and changes nothing: 4 plus one minus two leaves 3.
    EXPECT_EQ(CProcessManager::SetServerChildCount(-1), 0);
    EXPECT_EQ(CProcessManager::GetServerChildCount(), 3u);
    CProcessManager::SetAutoRestartAll(0);
    // The later call for one program overrides the setting for all, and only for that program.
    CProcessManager::SetAutoRestart("IndexWatch", 1);
    EXPECT_EQ(CProcessManager::GetProcessInfo(0).bAutoRestart, 0u);
    EXPECT_EQ(CProcessManager::GetProcessInfo(2).bAutoRestart, 1u);
    CProcessManager::RegisterPM98(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(CProcessManager::IsPM98Running(), 1);
}

TEST(ProcessTable, ManuallyStoppedProgramsAreNotStarted) {
    Station station;
    CProcessManager manager;
    // Names are separated by commas. The setting is looked up at each call, so this takes effect
    // although the manager was built before.
    SetText("Manually Stopped Process", kDiskName + "," + kMonitorName);
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(1), 1);
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(0), 0);
    EXPECT_EQ(CProcessManager::StartProcess(1, 1), 0);
    EXPECT_EQ(CProcessManager::StartProcess("IndexWatch", 1), 0);
    EXPECT_EQ(CountTexts(station.LogTexts("_PROCESS.LOG"), "Start"), 0) << "nothing started or logged";
    SetText("Manually Stopped Process", "None");
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(1), 0);
    SetText("Manually Stopped Process", kDiskName + " ");
    EXPECT_EQ(CProcessManager::IsProcessManuallyStopped(1), 0) << "names are compared exactly";
}

// StopProcess starts the program a second time with -e, so it needs the program file. Its 1 means
// that this command was started, not that an instance was running; here none was.
TEST(ProcessTable, StopByNameStartsTheEndCommand) {
    Station station;
    CProcessManager manager;
    EXPECT_EQ(CProcessManager::StopProcess("DiskWarden", 0), 0) << "the program is not installed";
    station.AddProgram("DiskWarden");
    EXPECT_EQ(CProcessManager::StopProcess("DiskWarden", 0), 1);
    // The 0 passed for the restart choice becomes -n, and the blank before the empty parameters
    // stays at the end.
    std::string command = "\"" + (station.install / "bin" / "DiskWarden").string() + "\" -e -n ";
    EXPECT_EQ(BackgroundStopCommand(CProcessManager::GetProcessInfo(1), 0), command);
    EXPECT_TRUE(Contains(station.LogTexts("_PROCESS.LOG"), "Stop : " + command));
}

TEST(ProcessTable, AStationsRootStaysGoneOnceTheProgramsItStartedHaveEnded) {
    // Taken before the station exists, so that the wait below leaves out children that other cases
    // left running.
    const std::set<pid_t> earlier = LiveChildren();
    fs::path root;
    {
        Station station;
        root = station.root.path();
        station.AddProgram("DiskWarden");
        CProcessManager manager;
        // Nothing runs: the "-e" instance finds no kill event and ends, opening the tables as it goes.
        ASSERT_EQ(CProcessManager::StopProcess("DiskWarden", 0), 1);
    }
    // Must come before the check: a child still alive could create its folders again right after
    // the root was looked for.
    EXPECT_TRUE(AwaitChildren(earlier, std::chrono::seconds(10)).empty());
    EXPECT_FALSE(fs::exists(root)) << "a program made the removed root again";
    std::error_code ec;
    // Clears up if the check above failed; the error code keeps a missing folder from throwing.
    fs::remove_all(root, ec);
}

// The table can be written by other processes, so a file name from it must not lead out of the
// program folder. Start, stop and the command builder each turn down a name with folders in it.
TEST(ProcessTable, ProgramFilesFromTheTableMustBePlainNames) {
    Station station;
    CProcessManager manager;
    {
        RawTable raw = RawTable::Open();
        auto mutex = platform::NamedMutex::Create("Global\\KorviaPMSharedMutex");
        // Held only inside this block, as the manager calls that follow work on the same table.
        platform::MutexLock lock(*mutex);
        std::strcpy(raw.Table().entries[1].szProgramFile, "../../../usr/bin/touch");
    }
    EXPECT_EQ(CProcessManager::StartProcess(1, 1), 0);
    EXPECT_EQ(CProcessManager::StopProcess(1, 1), 0);
    EXPECT_EQ(BackgroundStartCommand(CProcessManager::GetProcessInfo(1), 1), "");
    // Expected once although stopping and building the command were refused as well: only the
    // refused start writes this line.
    EXPECT_EQ(CountTexts(station.LogTexts("_PROCESS.LOG"), "Start failed: program file"), 1);
}

TEST(ProcessTable, BackgroundProgramIsStartedStoppedAndRestartedByTheMonitor) {
    Station station;
    station.AddProgram("DiskWarden");
    // The other two are not installed. On this list the monitor leaves them alone, and the restart
    // lines counted below belong to DiskWarden only.
    SetText("Manually Stopped Process", kReceiverName + "," + kMonitorName);
    CProcessManager manager;
    // Created here first, so the event is there to wait on before the program runs; the program
    // opens the same one by its name.
    auto ready = platform::NamedEvent::Create("DiskWarden.Ready", platform::EventReset::Manual);
    ASSERT_TRUE(ready);

    ASSERT_EQ(CProcessManager::StartProcess("DiskWarden", 1), 1);
    // The program registers and writes its arguments before it signals, so both the pid and the
    // argument file can be read after this.
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    pid_t first = static_cast<pid_t>(CProcessManager::GetPID(1));
    EXPECT_NE(first, 0);
    EXPECT_EQ(CProcessManager::IsProcessRunning("DiskWarden"), 1);
    std::string folder = station.storage.string();
    // -y comes from the 1 passed to StartProcess, and 80 and 90 are the levels used when the
    // settings name none. The last line shows that it runs in the install folder.
    EXPECT_EQ(station.Arguments("DiskWarden"),
              (std::vector<std::string>{"-s", "-y", folder, "80", "90", "cwd=" + station.install.string()}));

    // A second start with " -e" ends the running instance, which unregisters.
    ASSERT_EQ(CProcessManager::StopProcess(1, 0), 1);
    // StopProcess returns before the running instance has reacted, so the cleared pid has to be
    // waited for.
    EXPECT_TRUE(WaitFor([] { return CProcessManager::GetPID(1) == 0; }));
    EXPECT_EQ(CProcessManager::GetProcessInfo(1).bAutoRestart, 0u) << "the -n choice is kept";

    // A manual event stays set. Without the reset the next wait would return at once, and the pid
    // might be read before the new instance registered.
    ready->Reset();
    ASSERT_EQ(CProcessManager::StartProcess(1, 1), 1);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    pid_t second = static_cast<pid_t>(CProcessManager::GetPID(1));
    ASSERT_NE(second, 0);
    EXPECT_EQ(CProcessManager::GetProcessInfo(1).bAutoRestart, 1u);

    // Killed without unregistering: the monitor starts it again.
    ready->Reset();
    ::kill(second, SIGKILL);
    // A killed program can't unregister, so its pid stays in the table and only the process check
    // tells that it is gone. A monitor round before that would still find it running and start
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return !CProcessManager::IsProcessRunning(1); }));
    CProcessManager::MonitorProcesses();
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    pid_t third = static_cast<pid_t>(CProcessManager::GetPID(1));
    EXPECT_NE(third, second);
    EXPECT_EQ(CProcessManager::IsProcessRunning(1), 1);
    auto texts = station.LogTexts("_PROCESS.LOG");
    EXPECT_EQ(CountTexts(texts, "Monitor restarting " + kDiskName + "..."), 1);

    // On the manual-stop list it stays down.
    SetText("Manually Stopped Process", kReceiverName + "," + kDiskName + "," + kMonitorName);
    ::kill(third, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !CProcessManager::IsProcessRunning(1); }));
    CProcessManager::MonitorProcesses();
    // The dead pid is still in the table, which shows that no new instance has registered over it.
    EXPECT_EQ(CProcessManager::GetPID(1), static_cast<std::uint32_t>(third));
    EXPECT_EQ(CountTexts(station.LogTexts("_PROCESS.LOG"), "Monitor restarting"), 1);
}

TEST(ProcessTable, StopAllReturnsOnceNothingRuns) {
    Station station;
    station.AddProgram("DiskWarden");
    SetText("Manually Stopped Process", kReceiverName + "," + kMonitorName);
    CProcessManager manager;
    auto ready = platform::NamedEvent::Create("DiskWarden.Ready", platform::EventReset::Manual);
    ASSERT_EQ(CProcessManager::StartProcess(1, 1), 1);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    // Kept now, because the table holds 0 after the stop while the process itself still has to be
    // seen to go.
    const auto running = static_cast<pid_t>(CProcessManager::GetPID(1));
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(CProcessManager::StopAllProcesses(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << "the wait follows every check";
    EXPECT_EQ(CProcessManager::GetPID(1), 0u);
    // The -e command carries each entry's own choice, here -y, so stopping everything doesn't
    // switch automatic restart off.
    EXPECT_EQ(CProcessManager::GetProcessInfo(1).bAutoRestart, 1u) << "each program keeps its own choice";
    // it unregisters before it closes its tables: gone before the station's root is
    EXPECT_TRUE(WaitFor([&] { return ::kill(running, 0) != 0 && errno == ESRCH; }));
}

TEST(ProcessTable, ACopyRegistersOnlyOverAnEndedOneAndUnregistersOnlyItself) {
    Station station;
    station.AddProgram("DiskWarden");
    CProcessManager manager;
    auto ready = platform::NamedEvent::Create("DiskWarden.Ready", platform::EventReset::Manual);
    ASSERT_EQ(CProcessManager::StartProcess(1, 0), 1);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    const std::uint32_t live = CProcessManager::GetPID(1);
    ASSERT_NE(live, 0u);

    // The test's own pid plays the second copy; it belongs to a live process that is not the
    // registered one.
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(CProcessManager::RegisterProcessIfNotRunning("DiskWarden.exe", 0, self), 0) << "a live copy holds it";
    EXPECT_EQ(CProcessManager::GetPID(1), live);
    // With a pid given, the entry is cleared only if it holds that pid. The form without one
    // clears it whoever is registered.
    CProcessManager::UnRegisterProcess("DiskWarden.exe", self);
    EXPECT_EQ(CProcessManager::GetPID(1), live) << "a refused copy must not clear the live one";

    ::kill(static_cast<pid_t>(live), SIGKILL);
    ASSERT_TRUE(WaitFor([] { return !CProcessManager::IsProcessRunning(1); }));
    EXPECT_EQ(CProcessManager::RegisterProcessIfNotRunning("DiskWarden.exe", 0, self), 1) << "over an ended one";
    EXPECT_EQ(CProcessManager::GetPID(1), self);
    // The entry now holds a live process, yet the call succeeds because that process is the caller
    // itself.
    EXPECT_EQ(CProcessManager::RegisterProcessIfNotRunning("DiskWarden.exe", 0, self), 1) << "again by itself";
    CProcessManager::UnRegisterProcess("DiskWarden.exe", self);
    EXPECT_EQ(CProcessManager::GetPID(1), 0u);
    // A name that isn't in the table can't be registered; no entry is added for it.
    EXPECT_EQ(CProcessManager::RegisterProcessIfNotRunning("NoSuchProgram", 0, self), 0);
}

TEST(RestartBackoff, AProgramThatEndsAtOnceWaitsTwiceAsLongEachTimeUpToAMinuteAndARunResetsIt) {
    // The clock is a variable that the case moves by hand, so minutes of waiting pass without any
    // real delay.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    RestartBackoff backoff([&] { return now; });
    using std::chrono::seconds;
    EXPECT_TRUE(backoff.Due(0)) << "never started by this monitor";

    // Started, ended before the next round, round after round.
    std::vector<long> waits;
    // Round 0 in numbers: started at 0 s, found ended at 1 s, which sets a wait of 5 s from then
    // on. At 5 s it isn't due yet, at 6 s it is.
    for (int round = 0; round < 7; ++round) {
        backoff.Started(0);
        now += seconds(1);
        bool first = false;
        // The first Due after an end notices it, fixes the delay and reports so through first.
        // Asking again must not double the delay, or a monitor with short rounds would push the
        // start ever further away.
        EXPECT_FALSE(backoff.Due(0, &first));
        EXPECT_TRUE(first);
        EXPECT_FALSE(backoff.Due(0, &first));
        EXPECT_FALSE(first) << "the end is weighed once";
        waits.push_back(static_cast<long>(std::chrono::duration_cast<seconds>(backoff.Delay(0)).count()));
        now += backoff.Delay(0) - seconds(1);
        EXPECT_FALSE(backoff.Due(0)) << round;
        now += seconds(1);
        EXPECT_TRUE(backoff.Due(0)) << round;
    }
    // Doubling would give 80 after 40; the limit holds it at 60 from there on.
    EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 60, 60, 60}));

    // A run of half a minute or more: the next end is restarted at once, and the doubling begins anew.
    backoff.Started(0);
    // Seven sightings five seconds apart make 35 s of running, enough to wipe out the delay of 60
    // s.
    for (int i = 0; i < 7; ++i) {
        now += seconds(5);
        backoff.SeenRunning(0);
    }
    EXPECT_EQ(backoff.Delay(0).count(), 0);
    now += seconds(5);
    EXPECT_TRUE(backoff.Due(0));
    backoff.Started(0);
    now += seconds(2);
    EXPECT_FALSE(backoff.Due(0));
    // Ended 2 s after its start, it counts as failing again, but the wait begins at 5 s and not
    // where the earlier row stopped.
    EXPECT_EQ(backoff.Delay(0), seconds(5));

    // Each program has its own.
    EXPECT_TRUE(backoff.Due(1));
    // Seen running without a start by this monitor: there is nothing to weigh, so no delay arises.
    backoff.SeenRunning(2);
    EXPECT_EQ(backoff.Delay(2).count(), 0);
}

TEST(ProcessTable, TheMonitorBacksOffAProgramThatFailsAtOnce) {
    Station station;
    station.AddProgram("DiskWarden");
    SetText("Manually Stopped Process", kReceiverName + "," + kMonitorName);
    CProcessManager manager;
    // While this file exists, each started program registers, unregisters and ends at once.
    const fs::path fail = platform::EnsureFolder(platform::Folder::Temp) / "DiskWarden.fail";
    { std::ofstream(fail) << "port taken\n"; }
    // Only the backoff uses this clock. The processes are real, which is why each round also waits
    // for them in real time.
    auto now = std::chrono::steady_clock::now();
    RestartBackoff backoff([&] { return now; });
    auto count = [&](const std::string& text) { return CountTexts(station.LogTexts("_PROCESS.LOG"), text); };
    auto starts = [&] { return count("Monitor restarting"); };
    // each start has ended (unregistered itself) before the next round
    auto ended = [&] { return WaitFor([&] { return count("Unregistering process DiskWarden") == starts(); }); };

    CProcessManager::MonitorProcesses(backoff);
    EXPECT_EQ(starts(), 1);
    ASSERT_TRUE(ended());
    // Rounds of one second: found ended at 1 s, it waits 5 s; found ended at 7 s, 10 s.
    for (int second = 1; second <= 17; ++second) {
        now += std::chrono::seconds(1);
        CProcessManager::MonitorProcesses(backoff);
        ASSERT_TRUE(ended());
        // The second start falls at 1 + 5 = 6 s and the third at 7 + 10 = 17 s. The loop stops
        // there, before the third end has been weighed.
        int expected = second < 6 ? 1 : second < 17 ? 2 : 3;
        ASSERT_EQ(starts(), expected) << "after " << second << " s";
    }
    EXPECT_EQ(count("Monitor: " + kDiskName + " ended soon after its start; next start in 5 s"), 1);
    EXPECT_EQ(count("Monitor: " + kDiskName + " ended soon after its start; next start in 10 s"), 1);

    // Mended, it runs; after a long run a kill is restarted in the next round.
    fs::remove(fail);
    now += std::chrono::seconds(1);
    // This round, at 18 s, finds the third start ended and sets 20 s, although the cause is
    // already gone: the delay depends on past ends alone.
    CProcessManager::MonitorProcesses(backoff);
    EXPECT_EQ(count("Monitor: " + kDiskName + " ended soon after its start; next start in 20 s"), 1);
    auto ready = platform::NamedEvent::Create("DiskWarden.Ready", platform::EventReset::Manual);
    ready->Reset();
    // 18 + 20 = 38 s, the moment the fourth start is due.
    now += std::chrono::seconds(20);
    CProcessManager::MonitorProcesses(backoff);
    EXPECT_EQ(starts(), 4);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    now += std::chrono::seconds(40);
    // This round sees the program alive 40 s after its start, and that clears the delay. Without
    // it the backoff would not have learnt of the long run before the kill.
    CProcessManager::MonitorProcesses(backoff);
    EXPECT_EQ(backoff.Delay(1).count(), 0);
    ::kill(static_cast<pid_t>(CProcessManager::GetPID(1)), SIGKILL);
    ASSERT_TRUE(WaitFor([] { return !CProcessManager::IsProcessRunning(1); }));
    now += std::chrono::seconds(1);
    // Ready is still set from the fourth start; it has to be cleared before the round that brings
    // the fifth.
    ready->Reset();
    CProcessManager::MonitorProcesses(backoff);
    EXPECT_EQ(starts(), 5);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(10)), platform::WaitResult::Signaled);
    // Ends the last instance and waits until it has unregistered, so that it doesn't go on running
    // after the station is gone.
    CProcessManager::StopProcess(1, 0);
    EXPECT_TRUE(WaitFor([] { return CProcessManager::GetPID(1) == 0; }));
}
