// The process table of the three background programs (image receiver, disk manager, database
// monitor) in the named shared memory "Global\KorviaProcessSharedData", guarded by the named
// mutex "Global\KorviaPMSharedMutex", and their control: start, stop, registration, restart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvia::sitebase {

// A process handle as stored in the table: meaningful only inside the process that stored it.
using ProcessHandle = std::uint32_t;

#pragma pack(push, 1)
struct KORVIAPROCESS {
    char szProgramFile[260];   // program file name, without folder
    char szDisplayName[64];    // from the library's text table
    char szParameters[260];    // the program's own command-line parameters
    ProcessHandle hProcess;    // 0 when not registered
    std::uint32_t dwProcessID; // 0 when not registered
    std::uint32_t bAutoRestart;
};

inline constexpr int kProcessEntries = 3;

struct PROCESSTABLE {
    std::uint32_t bInitialised;
    std::int32_t nNumProcesses;
    KORVIAPROCESS entries[kProcessEntries];
    std::uint32_t dwPM98ProcessID;
    std::uint32_t nServerChildCount;
};
#pragma pack(pop)

static_assert(sizeof(KORVIAPROCESS) == 596);
static_assert(offsetof(KORVIAPROCESS, szDisplayName) == 260);
static_assert(offsetof(KORVIAPROCESS, szParameters) == 324);
static_assert(offsetof(KORVIAPROCESS, hProcess) == 584);
static_assert(offsetof(KORVIAPROCESS, dwProcessID) == 588);
static_assert(offsetof(KORVIAPROCESS, bAutoRestart) == 592);
static_assert(sizeof(PROCESSTABLE) == 1804);
static_assert(offsetof(PROCESSTABLE, entries) == 8);
static_assert(offsetof(PROCESSTABLE, dwPM98ProcessID) == 1796);
static_assert(offsetof(PROCESSTABLE, nServerChildCount) == 1800);

// When the monitor may start a program again that it found ended. One that ran for a while is
// started at once; one that ended soon after its start (a port in use, a bad setting) waits,
// twice as long after each such end, up to `longest`; a run of `settled` or more starts afresh.
class RestartBackoff {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RestartBackoff(Clock clock = std::chrono::steady_clock::now,
                            std::chrono::milliseconds first = std::chrono::seconds(5),
                            std::chrono::milliseconds longest = std::chrono::seconds(60),
                            std::chrono::milliseconds settled = std::chrono::seconds(30));

    // The program was started now.
    void Started(int index);
    // The program was seen running now.
    void SeenRunning(int index);
    // The program was found ended now: whether it may be started again now. `newEnd`: this is
    // the first look at this end (the delay was weighed just now).
    bool Due(int index, bool* newEnd = nullptr);
    // What it waits before its next start (0 while it ran long enough).
    std::chrono::milliseconds Delay(int index) const;

private:
    struct Program {
        bool started = false;
        bool endNoted = false;  // its end since the last start was weighed
        std::chrono::steady_clock::time_point startedAt, seenAt, endedAt;
        std::chrono::milliseconds delay{0};
    };
    Clock clock_;
    std::chrono::milliseconds first_, longest_, settled_;
    Program programs_[kProcessEntries];
};

// A name names the entry whose program file it equals once folder and extension are dropped,
// whatever the letter case. Unknown names and indexes do nothing and give 0.
class CProcessManager {
public:
    CProcessManager();  // fills the table on first use
    virtual ~CProcessManager();
    CProcessManager(const CProcessManager&) = default;

    static int StartProcess(int index, int autoRestart);
    static int StartProcess(const std::string& name, int autoRestart);
    static int StopProcess(int index, int restart);
    static int StopProcess(const std::string& name, int restart);
    static int StartAllProcesses();
    static int StopAllProcesses();  // waits up to about 20 s for the programs to end
    static int KillAllProcesses();

    static void RegisterProcess(int index, ProcessHandle process, std::uint32_t processId);
    static void RegisterProcess(const std::string& name, ProcessHandle process, std::uint32_t processId);
    static void UnRegisterProcess(int index);
    static void UnRegisterProcess(const std::string& name);
    // The running-copy check and the registration in one step under the table's mutex: 0 (and
    // the table untouched) while another live process holds the entry.
    static int RegisterProcessIfNotRunning(const std::string& name, ProcessHandle process, std::uint32_t processId);
    // Clears the entry only while it still holds `processId`: a copy that ends must not clear the
    // registration of another.
    static void UnRegisterProcess(const std::string& name, std::uint32_t processId);

    static int IsProcessRunning(std::uint32_t processId);
    static int IsProcessRunning(int index);
    static int IsProcessRunning(const std::string& name);
    static ProcessHandle GetProcessHandle(int index);
    static ProcessHandle GetProcessHandle(const std::string& name);
    static std::uint32_t GetPID(int index);
    static std::uint32_t GetPID(const std::string& name);
    static KORVIAPROCESS GetProcessInfo(int index);
    static KORVIAPROCESS GetProcessInfo(const std::string& name);
    static int GetNumProcesses();

    static void SetAutoRestart(int index, int flag);
    static void SetAutoRestart(const std::string& name, int flag);
    static void SetAutoRestartAll(int flag);
    static void MonitorProcesses();
    // As above, but a program that ended soon after its start waits `backoff`'s delay first.
    static void MonitorProcesses(RestartBackoff& backoff);

    static void RegisterPM98(std::uint32_t processId);
    static int IsPM98Running();
    static int RefreshProcessParameters();
    static int IncrementServerChildCount();
    static int DecrementServerChildCount();
    static int SetServerChildCount(int count);
    static std::uint32_t GetServerChildCount();
    static int IsProcessManuallyStopped(int index);

    // Background programs call this as they end: when no entry is registered any more, the
    // process gives up its handles to the three shared tables.
    static void CloseMMF();

private:
    static void Initialize();
    static int GetProcessIndex(const std::string& name);
};

// Every name the process that `name` names has had in the languages the suite ships (the built-in
// one among them); `name` alone when it names none. A list kept in the settings (the manually
// stopped programs) may name a program in the language the site had when it was written.
std::vector<std::string> ProcessNameAliases(const std::string& name);

// The command lines the table starts: the quoted program path, then the switches, then (for a
// start) the parameters. Empty when the entry's program file is not a plain file name.
std::string BackgroundStartCommand(const KORVIAPROCESS& entry, int autoRestart);
std::string BackgroundStopCommand(const KORVIAPROCESS& entry, int restart);

}  // namespace korvia::sitebase
