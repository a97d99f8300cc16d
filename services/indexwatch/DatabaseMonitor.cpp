/*
 * Keeps the database in shape from a background loop: compaction on a weekly timetable, or
 * maintenance after a number of days or new studies. Run asks once which kind of database is in
 * use and stays in the matching loop until a stop is requested. Each loop fills a state object
 * first, then passes it to a check that looks at a named request event before the schedule. Dates
 * and counters live in the settings, so they outlast a restart. Compaction stops the receiver and
 * the disk manager around the work and brings them back; maintenance leaves them running.
 */
#include "DatabaseMonitor.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "korvia/platform/Process.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Parser.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/ServiceControl.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::services {

using platform::EventReset;
using platform::NamedEvent;
using sitebase::CProcessManager;
using sitebase::DB;
using sitebase::Log;
using sitebase::PROCESS;

namespace {

constexpr const char* kReceiver = "ImageReceiver.exe";
constexpr const char* kDiskManager = "DiskWarden.exe";

std::tm Local(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// A failure is logged and gives nullopt. The checks test for that before they wait, so the monitor
// then goes on by its schedule alone.
std::optional<NamedEvent> MakeEvent(const char* name) {
    std::error_code error;
    auto event = NamedEvent::Create(name, EventReset::Auto, false, &error);
    if (!event) {
        sitebase::LogSystemError(static_cast<std::uint32_t>(error.value()), PROCESS);
        sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
        sitebase::LogFunctionError("CreateEvent", PROCESS, "iiis", 0, 0, 0, name);
        sitebase::LogFooter(PROCESS);
    }
    return event;
}

// An event that cannot be made is passed over without a log entry: the notice is a courtesy, and
// the work does not depend on it.
void Pulse(const char* name) {
    if (auto event = NamedEvent::Create(name, EventReset::Manual)) event->Pulse();
}

// A local time from calendar fields; nullopt for fields no calendar has.
std::optional<std::time_t> LocalTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // -1 lets mktime find out whether daylight saving applies on that date; a fixed 0 would shift
    // summer times by an hour.
    fields.tm_isdst = -1;
    // mktime normalises instead of refusing: day 31 of month 4 comes back as 1 May, so tm_mday is
    // 1 and no longer the 31 that was passed in.
    std::time_t when = std::mktime(&fields);
    if (when == -1 || fields.tm_mday != day) return std::nullopt;  // 31 April and the like
    return when;
}

}  // namespace

bool ViewerRuns() {
    // A missing setting reads as 0, which counts as no viewer; the process check is asked about
    // positive ids only.
    auto pid = static_cast<pid_t>(sitebase::GetRegLocalMachineInt("KorviaPID", 0));
    return pid > 0 && platform::IsProcessRunning(pid);
}

// Calendar decisions go through m_now, so a caller can supply the time; the waits for programs use
// the steady clock instead.
CKorviaDatabaseMonitor::CKorviaDatabaseMonitor(Clock now)
    : CKorviaProcess("Global\\KorviaDatabaseStopEvent", ""), m_now(std::move(now)) {}

CKorviaDatabaseMonitor::~CKorviaDatabaseMonitor() = default;

// The quotes keep a path with spaces together as one word of the command line. A path that already
// holds a quote is passed on unchanged.
std::string CKorviaDatabaseMonitor::OutsideCommand(const char* programFile) {
    std::string path = sitebase::ProgramPath(programFile);
    return path.find('"') == std::string::npos ? "\"" + path + "\"" : path;
}

int CKorviaDatabaseMonitor::Run(int, char**) {
    // The choice is made once, and only the event of the chosen loop is created; a change of
    // database kind takes effect at the next start.
    m_bSQLServer = sitebase::IsSQLDBase(nullptr);
    if (m_bSQLServer) m_maintainRequest = MakeEvent("Global\\KorviaEventMaintainDB");
    else m_compactRequest = MakeEvent("Global\\KorviaEventCompactDB");
    int result = m_bSQLServer ? MonitorMaintenance() : MonitorCompaction();
    Log("--- KorviaDatabaseMonitor stopped by system event", PROCESS);
    // Cleared on the way out, so that a signal still set does not end the next run as soon as it
    // starts.
    if (m_hStopEvent) m_hStopEvent->Reset();
    return result;
}

// ---- schedules ----

bool CKorviaDatabaseMonitor::ReadCompactionSchedule(int days[7], std::time_t& scheduled) {
    std::string dayText = sitebase::GetRegLocalMachineStr("DB Days", 1);
    std::string timeText = sitebase::GetRegLocalMachineStr("DB Time", 1);
    sitebase::CParser parser;
    std::vector<std::string> fields;
    if (!parser.MatchTemplate(dayText, "N,N,N,N,N,N,N", &fields) || fields.size() != 7) return false;
    // Any number but 0 switches a day on. The first field is Sunday: "0,1,1,1,1,1,0" compacts from
    // Monday to Friday.
    for (int i = 0; i < 7; ++i) days[i] = fields[static_cast<size_t>(i)] == "0" ? 0 : 1;
    fields.clear();
    if (!parser.MatchTemplate(timeText, "N:N:N", &fields) || fields.size() != 3) return false;
    // The setting holds a time of day only, so today's date is added: "2:30:0" becomes 02:30:00
    // today. The result is stale after midnight, which is why CompactionCheck reads it again when
    // the weekday changes.
    std::tm today = Local(m_now());
    auto when = LocalTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, std::atoi(fields[0].c_str()),
                          std::atoi(fields[1].c_str()), std::atoi(fields[2].c_str()));
    if (!when) return false;
    scheduled = *when;
    return true;
}

// `when` is the current time unless a saved date replaces it. An empty setting counts as success,
// a malformed one as failure, and both leave the current time there.
bool CKorviaDatabaseMonitor::ReadDate(const char* name, std::time_t& when) {
    std::string text = sitebase::GetRegLocalMachineStr(name, 0);
    when = m_now();
    if (text.empty()) return true;
    sitebase::CParser parser;
    std::vector<std::string> f;
    if (!parser.MatchTemplate(text, "N/N/N N:N", &f) || f.size() != 5) return false;
    auto read = LocalTime(std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str()),
                          std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), 0);
    if (!read) return false;
    when = *read;
    return true;
}

bool CKorviaDatabaseMonitor::ReadLastCompaction(std::time_t& when) { return ReadDate("DB Last Compact Datetime", when); }
bool CKorviaDatabaseMonitor::ReadLastMaintenance(std::time_t& when) { return ReadDate("DB Last Maintenance Date", when); }

// The text must stay in the form ReadDate parses, such as "2024/03/05 02:30". Seconds are dropped:
// a run at 02:30:45 stays so in `when` but reads back as 02:30:00.
void CKorviaDatabaseMonitor::SaveDate(const char* name, std::time_t& when) {
    when = m_now();
    std::tm local = Local(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M", &local);
    if (auto key = sitebase::OpenSettingsKey()) key->SetString(name, text);
}

void CKorviaDatabaseMonitor::SaveLastCompaction(std::time_t& when) { SaveDate("DB Last Compact Datetime", when); }
void CKorviaDatabaseMonitor::SaveLastMaintenance(std::time_t& when) { SaveDate("DB Last Maintenance Date", when); }

bool CKorviaDatabaseMonitor::IsToday(std::time_t when) {
    std::tm then = Local(when), now = Local(m_now());
    return then.tm_year == now.tm_year && then.tm_mon == now.tm_mon && then.tm_mday == now.tm_mday;
}

// A last date of 1 March 02:00 and 7 days give 604800 seconds later, 8 March 02:00 when no clock
// change lies between. Without a saved date the interval counts from now. An unreadable date, or
// an interval of 0 or less, makes maintenance due as soon as the clock moves on.
std::time_t CKorviaDatabaseMonitor::GetNextMaintenanceTime() {
    int days = sitebase::GetRegLocalMachineInt("Days between DB maintenance", 1);
    std::time_t last = 0;
    if (ReadLastMaintenance(last) && days > 0) return last + static_cast<std::time_t>(days) * 86400;
    return m_now();
}

int CKorviaDatabaseMonitor::GetNewStudiesReceived() {
    return sitebase::GetRegLocalMachineInt("Number of new Studies received", 1);
}

void CKorviaDatabaseMonitor::ResetNewStudiesReceived() {
    if (auto key = sitebase::OpenSettingsKey()) key->SetDword("Number of new Studies received", 0);
}

// ---- the loops ----

void CKorviaDatabaseMonitor::BeginCompaction(CompactionState& state) {
    state.command = OutsideCommand("IndexCompact.exe");
    ReadCompactionSchedule(state.days, state.scheduled);
    // Without a usable saved date this is the current time, so under the once-a-day rule the
    // timetable first applies on the following day.
    ReadLastCompaction(state.lastScheduled);
    std::string multi = sitebase::GetRegLocalMachineStr("DB Allows Multi Compactions Per Day", 0);
    // Only an empty setting or "no", in any case, limits the timetable to one run a day.
    state.onceADay = multi.empty() || strcasecmp(multi.c_str(), "no") == 0;
    // Counts from 1 for Sunday to 7 for Saturday; the index into days is one less.
    state.weekday = Local(m_now()).tm_wday + 1;
}

void CKorviaDatabaseMonitor::CompactionCheck(CompactionState& state) {
    int weekday = Local(m_now()).tm_wday + 1;
    if (weekday != state.weekday) {
        state.weekday = weekday;
        ReadCompactionSchedule(state.days, state.scheduled);
    }
    // A requested run ignores the timetable and does not touch the saved date, so it does not use
    // up the scheduled run of that day.
    if (m_compactRequest && m_compactRequest->Wait(std::chrono::milliseconds(0)) == platform::WaitResult::Signaled) {
        RunCompaction(state.command);
        // Drops a request that arrived during the run, so one compaction answers both.
        m_compactRequest->Reset();
    }
    std::time_t d = m_now() - state.scheduled;
    // True only 1 or 2 seconds after the scheduled time: for 02:30:00 that is 02:30:01 and
    // 02:30:02. The pause between checks has to be short enough to hit this window, and a monitor
    // started later in the day does not catch up.
    if (d > 0 && d < 3 && state.days[state.weekday - 1] != 0) {
        if (IsToday(state.lastScheduled) && state.onceADay) return;
        RunCompaction(state.command);
        // RunCompaction reports no result, so the date marks the attempt, whether or not the
        // database was compacted.
        SaveLastCompaction(state.lastScheduled);
        ReadCompactionSchedule(state.days, state.scheduled);
    }
}

int CKorviaDatabaseMonitor::MonitorCompaction() {
    CompactionState state;
    BeginCompaction(state);
    while (!StopRequested(m_pauses.compactionCheck)) CompactionCheck(state);
    return 1;
}

void CKorviaDatabaseMonitor::BeginMaintenance(MaintenanceState& state) {
    state.command = OutsideCommand("IndexMaint.exe") + " -p";
    state.next = GetNextMaintenanceTime();
    // Read once for the life of the loop, while the number of days is read anew each time the next
    // date is worked out.
    state.threshold = sitebase::GetRegLocalMachineInt("Number of new Studies between DB maintenance", 1);
}

void CKorviaDatabaseMonitor::MaintenanceCheck(MaintenanceState& state) {
    std::time_t last = 0;
    // Handled before the due test: moving the next date and clearing the count here keeps the same
    // pass from also sending a notice.
    if (m_maintainRequest && m_maintainRequest->Wait(std::chrono::milliseconds(0)) == platform::WaitResult::Signaled) {
        RunMaintenance(state.command);
        SaveLastMaintenance(last);
        state.next = GetNextMaintenanceTime();
        ResetNewStudiesReceived();
        m_maintainRequest->Reset();
    }
    // Whichever limit is reached first counts. With a threshold of 50, the fiftieth new study
    // brings the notice even if the date is weeks away.
    if (m_now() > state.next || GetNewStudiesReceived() >= state.threshold) {
        // Being due only notifies; the maintenance itself runs when the request event is
        // signalled. Saving the date and clearing the count start a new interval, so the notice is
        // not repeated at the next check.
        NotifyMaintenanceDue();
        SaveLastMaintenance(last);
        state.next = GetNextMaintenanceTime();
        ResetNewStudiesReceived();
    }
}

int CKorviaDatabaseMonitor::MonitorMaintenance() {
    MaintenanceState state;
    BeginMaintenance(state);
    while (!StopRequested(m_pauses.maintenanceCheck)) MaintenanceCheck(state);
    return 1;
}

// ---- the runs ----

bool CKorviaDatabaseMonitor::AskToCompact() {
    // A background program has nobody to ask: while the viewer is open the database stays its own.
    Log("Compaction postponed: the Korvia application is running", PROCESS);
    return false;
}

// Polls until the program is in the wanted state or stopCheck has passed, at least once even when
// that pause is zero. The same limit serves both for stopping and for restarting.
bool CKorviaDatabaseMonitor::AwaitRunning(const char* program, bool running) {
    auto end = std::chrono::steady_clock::now() + m_pauses.stopCheck;
    for (;;) {
        if ((CProcessManager::IsProcessRunning(program) != 0) == running) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::min(m_pauses.stopCheck, std::chrono::milliseconds(100)));
    }
}

void CKorviaDatabaseMonitor::RunCompaction(const std::string& command) {
    // Decided before anything is stopped, so a postponed compaction leaves the receiver and the
    // disk manager undisturbed.
    if (ViewerRuns() && !AskToCompact()) {
        Log("User decided not to compact the database", PROCESS);
        return;
    }
    if (auto viewer = NamedEvent::Create("Global\\KorviaCompactDatabase", EventReset::Manual)) {
        viewer->Pulse();
        if (ViewerRuns()) std::this_thread::sleep_for(m_pauses.viewerNotice);
    }
    Pulse("Global\\ServiceConsoleCompactDatabase");
    Log("--- Preparing for compaction. Stopping Korvia Server and Diskmanagement and DICOM Monitor...", PROCESS);
    // Noted before the stop requests, since afterwards nothing tells which programs were running;
    // only those are started again.
    const bool diskRan = CProcessManager::IsProcessRunning(kDiskManager) != 0;
    const bool receiverRan = CProcessManager::IsProcessRunning(kReceiver) != 0;
    CProcessManager::StopProcess(kReceiver, 0);
    CProcessManager::StopProcess(kDiskManager, 0);

    // The receiver and the disk manager must be gone before the database is touched.
    bool stopped = true;
    // Thins out the log: starting at 30 makes the first failed wait write a line, and the next
    // follows 31 failed waits later. The count is shared by both programs.
    int retries = 30;
    for (const char* program : {kDiskManager, kReceiver}) {
        int attempts = 0;
        while (!AwaitRunning(program, false)) {
            // With stopAttempts at 2, the program is waited for three times and asked again twice.
            // Giving up leaves only the inner loop, so the other program is still waited for.
            if (++attempts > m_pauses.stopAttempts) {
                stopped = false;
                break;
            }
            if (retries == 30) {
                Log(std::string("--- ") + program + " not stopped yet, trying again...", PROCESS);
                retries = 0;
            } else {
                ++retries;
            }
            CProcessManager::StopProcess(program, 0);
        }
    }

    bool compacted = false;
    if (!stopped) {
        Log("ERROR: The database was not compacted: the programs using it did not stop", DB);
    } else {
        Log("--- Starting compaction...", DB);
        std::optional<platform::Process> process;
        if (sitebase::StartProcess(command, &process) && process) {
            // Waits for the end, however long: the programs come back only to a compacted database.
            compacted = process->Wait().value_or(-1) == 0;
            // An end without an exit code was turned into -1 above and counts as a failure, like
            // any code but 0.
            if (!compacted) Log("ERROR: Database compaction failed", DB);
        } else {
            Log("ERROR: Unable to start database compaction process", DB);
            sitebase::LogSystemError(static_cast<std::uint32_t>(errno), PROCESS);
            sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
            sitebase::LogFunctionError("StartProcess", PROCESS, "s", command.c_str());
            sitebase::LogFooter(PROCESS);
        }
    }

    // Reached whether the compaction succeeded, failed or never began, because the stopped
    // programs must come back in each case. They are restarted only with the service running;
    // otherwise the method ends here.
    if (sitebase::QueryService() != sitebase::SERVICE_RUNNING) {
        sitebase::ControlService(2);
        std::this_thread::sleep_for(m_pauses.serviceStart);
        if (sitebase::QueryService() != sitebase::SERVICE_RUNNING) {
            Log("*** Failed to start up service", PROCESS);
            return;
        }
    }
    Log("--- Attempting to restart stopped process...", PROCESS);
    // The second argument selects the direction: 0 stopped the program above, 1 starts it again.
    if (diskRan) CProcessManager::StopProcess(kDiskManager, 1);
    if (receiverRan) CProcessManager::StopProcess(kReceiver, 1);
    // Both were asked to start already, so this only waits and asks again. A program that stays
    // away is logged and does not hold up the other.
    for (auto [program, ran] : {std::pair{kDiskManager, diskRan}, std::pair{kReceiver, receiverRan}}) {
        if (!ran) continue;
        int attempts = 0;
        while (!AwaitRunning(program, true)) {
            if (++attempts > m_pauses.restartAttempts) {
                Log(std::string("*** ") + program + " did not come back", PROCESS);
                break;
            }
            Log(std::string("--- ") + program + " not running yet, trying again...", PROCESS);
            CProcessManager::StopProcess(program, 1);
        }
    }
    if (compacted) Log("Compaction completed successfully", DB);
}

void CKorviaDatabaseMonitor::RunMaintenance(const std::string& command) {
    Log("--- Starting database maintenance...", DB);
    std::optional<platform::Process> process;
    if (!sitebase::StartProcess(command, &process) || !process) {
        Log("ERROR: Unable to start database maintenance process", DB);
        sitebase::LogSystemError(static_cast<std::uint32_t>(errno), PROCESS);
        sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
        sitebase::LogFunctionError("StartProcess", PROCESS, "s", command.c_str());
        sitebase::LogFooter(PROCESS);
        return;
    }
    // Waits at most 300000 ms, five minutes. No code means the time ran out, which is logged apart
    // from a run that ended with an error; the caller is told of neither.
    auto code = process->Wait(std::chrono::milliseconds(300000));
    if (code && *code == 0) Log("Database maintenance completed successfully", DB);
    else Log(code ? "ERROR: Database maintenance failed" : "ERROR: Database maintenance did not end in time", DB);
}

void CKorviaDatabaseMonitor::NotifyMaintenanceDue() {
    Pulse("Global\\KorviaMaintainDatabase");
    Log("Database maintenance notification was sent to the user", DB);
}

}  // namespace korvia::services
