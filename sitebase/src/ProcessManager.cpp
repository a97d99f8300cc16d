#include "korvia/sitebase/ProcessManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "SharedTable.h"
#include "Tables.h"
#include "korvia/platform/Process.h"
#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/TextIds.h"

namespace korvia::sitebase {

namespace {

using detail::TableAccess;

constexpr const char* kProgramFiles[kProcessEntries] = {"ImageReceiver.exe", "DiskWarden.exe", "IndexWatch.exe"};
constexpr unsigned kDisplayNameIds[kProcessEntries] = {kTextDicomServer, kTextDiskManager, kTextDatabaseMonitor};

void FreshTable(PROCESSTABLE& table) {
    std::memset(&table, 0, sizeof table);
    for (auto& entry : table.entries) entry.bAutoRestart = 1;
}

detail::SharedTable<PROCESSTABLE>& Table() {
    static detail::SharedTable<PROCESSTABLE> table("Global\\KorviaProcessSharedData", "Global\\KorviaPMSharedMutex",
                                                   FreshTable);
    return table;
}

template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The table as it is now (or as last loaded, when it cannot be had).
PROCESSTABLE Load() {
    PROCESSTABLE copy{};
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access != TableAccess::Failed) copy = table;
        return false;
    });
    return copy;
}

bool ValidIndex(const PROCESSTABLE& table, int index) { return index >= 0 && index < std::min(table.nNumProcesses, kProcessEntries); }

// Changes one entry under the mutex.
template <class Change>
void ChangeEntry(int index, Change&& change) {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed || !ValidIndex(table, index)) return false;
        change(table.entries[index]);
        return true;
    });
}

std::string CanonicalName(const std::string& name) {
    std::string base = name;
    size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(begin, end - begin + 1);
}

std::string QuotedIfSpaced(const std::string& text) {
    return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

// The program piece: the path in the install folder, quoted. Empty for a program file that is not
// a plain file name, so that no path from the shared table can lead outside the install folder.
std::string ProgramPiece(const KORVIAPROCESS& entry) {
    std::string file = Text(entry.szProgramFile);
    bool plain = !file.empty() && file != "." && file != ".." &&
                 std::none_of(file.begin(), file.end(), [](char c) {
                     return c == '/' || c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20;
                 });
    if (!plain) return {};
    std::string path = ProgramPath(file);
    return path.find('"') != std::string::npos ? path : "\"" + path + "\"";
}

const char* const kBuiltInNames[kProcessEntries] = {"DICOM 服务器", "磁盘管理器", "数据库监视器"};

std::string NameText(int index, unsigned language) {
    auto table = platform::TextTable::Load(kSiteBaseTextModule, language);
    std::string text = table.Find(kDisplayNameIds[index]).value_or(kBuiltInNames[index]);
    if (text.size() > 49) text.resize(49);
    return text;
}

// In the language of the site's programs, as they show their own texts.
std::string DisplayNameText(int index) {
    const int language = GetRegLocalMachineInt("Language", 0);
    return NameText(index, language > 0 ? static_cast<unsigned>(language) : platform::kFallbackLanguage);
}

void LogProcess(const char* format, const std::string& text) {
    std::string line(format);
    size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, text);
    Log(line, PROCESS);
}

}  // namespace

namespace detail {
void OpenProcessTable() { Table().Open(); }
}  // namespace detail

std::string BackgroundStartCommand(const KORVIAPROCESS& entry, int autoRestart) {
    std::string program = ProgramPiece(entry);
    if (program.empty()) return {};
    return program + " -s" + (autoRestart ? " -y " : " -n ") + Text(entry.szParameters);
}

std::string BackgroundStopCommand(const KORVIAPROCESS& entry, int restart) {
    std::string program = ProgramPiece(entry);
    if (program.empty()) return {};
    return program + " -e" + (restart ? " -y " : " -n ");
}

CProcessManager::CProcessManager() { Initialize(); }

CProcessManager::~CProcessManager() = default;

void CProcessManager::Initialize() {
    std::string names[kProcessEntries];
    for (int i = 0; i < kProcessEntries; ++i) names[i] = DisplayNameText(i);
    bool initialised = false;
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        for (int i = 0; i < kProcessEntries; ++i) SetField(table.entries[i].szDisplayName, names[i]);
        initialised = table.bInitialised != 0;
        if (!initialised) {
            for (int i = 0; i < kProcessEntries; ++i) SetField(table.entries[i].szProgramFile, kProgramFiles[i]);
        }
        return true;
    });
    if (initialised) return;
    RefreshProcessParameters();
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        table.nNumProcesses = kProcessEntries;
        table.bInitialised = 1;
        return true;
    });
}

int CProcessManager::RefreshProcessParameters() {
    std::string port = GetRegLocalMachineStr("Port", 1);
    std::string aeTitle = Trim(GetRegLocalMachineStr("AE Title", 1));
    std::string storage = GetRegLocalMachineStr("Storage Dir", 1);
    int low = GetRegLocalMachineInt("Lowwater", 1);
    int high = GetRegLocalMachineInt("Highwater", 1);

    // No short names here: a folder that does not exist gives the empty text, one with blanks
    // is quoted so that it stays one argument.
    std::error_code ec;
    std::string folder = !storage.empty() && std::filesystem::is_directory(storage, ec) ? QuotedIfSpaced(storage) : "";

    std::string receiver = port + " " + QuotedIfSpaced(aeTitle) + " " + folder;
    std::string disk = folder + " " + std::to_string(low) + " " + std::to_string(high);
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        const std::string* texts[2] = {&receiver, &disk};
        for (int i = 0; i < 2; ++i) {
            if (texts[i]->size() >= sizeof table.entries[i].szParameters) {
                // Cut parameters would start the program with a wrong folder: keep the old ones.
                LogProcess("Parameters too long for %s", Text(table.entries[i].szProgramFile));
                continue;
            }
            SetField(table.entries[i].szParameters, *texts[i]);
        }
        return true;
    });
    return 1;
}

int CProcessManager::GetProcessIndex(const std::string& name) {
    PROCESSTABLE table = Load();
    std::string wanted = CanonicalName(name);
    int count = std::min(table.nNumProcesses, kProcessEntries);
    for (int i = 0; i < count; ++i) {
        if (CanonicalName(Text(table.entries[i].szProgramFile)) == wanted) return i;
    }
    return -1;
}

int CProcessManager::StartProcess(int index, int autoRestart) {
    if (!ValidIndex(Load(), index)) return 0;
    RefreshProcessParameters();
    PROCESSTABLE table = Load();
    if (!ValidIndex(table, index)) return 0;
    std::string command = BackgroundStartCommand(table.entries[index], autoRestart);
    if (IsProcessManuallyStopped(index)) return 0;
    if (command.empty()) {
        LogProcess("Start failed: %s", "program file \"" + Text(table.entries[index].szProgramFile) + "\" refused");
        return 0;
    }
    // The background programs show no window at their start, so none is waited for (the disk
    // manager links the toolkit of its warning window, and would count as failed once 3 s passed).
    int started = sitebase::StartBackgroundProcess(command);
    LogProcess(started ? "Start succeeded: %s" : "Start failed: %s", command);
    return started ? 1 : 0;
}

int CProcessManager::StartProcess(const std::string& name, int autoRestart) {
    int index = GetProcessIndex(name);
    return index < 0 ? 0 : StartProcess(index, autoRestart);
}

int CProcessManager::StopProcess(int index, int restart) {
    PROCESSTABLE table = Load();
    if (!ValidIndex(table, index)) return 0;
    std::string command = BackgroundStopCommand(table.entries[index], restart);
    if (command.empty()) {
        LogProcess("Stop failed: %s", "program file \"" + Text(table.entries[index].szProgramFile) + "\" refused");
        return 0;
    }
    LogProcess(restart ? "Restart: %s" : "Stop : %s", command);
    return sitebase::StartProcess(command) ? 1 : 0;
}

int CProcessManager::StopProcess(const std::string& name, int restart) {
    int index = GetProcessIndex(name);
    return index < 0 ? 0 : StopProcess(index, restart);
}

int CProcessManager::StartAllProcesses() {
    int all = 1;
    int count = GetNumProcesses();
    for (int i = 0; i < count; ++i) {
        if (StartProcess(i, 1) != 1) all = 0;
    }
    return all;
}

int CProcessManager::StopAllProcesses() {
    PROCESSTABLE table = Load();
    int count = std::min(table.nNumProcesses, kProcessEntries);
    for (int i = 0; i < count; ++i) StopProcess(i, static_cast<int>(table.entries[i].bAutoRestart));
    bool anyRunning = true;
    for (int check = 0; check < 20 && anyRunning; ++check) {
        anyRunning = false;
        for (int i = 0; i < count; ++i) {
            if (IsProcessRunning(i)) anyRunning = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    return anyRunning ? 0 : 1;
}

int CProcessManager::KillAllProcesses() {
    PROCESSTABLE table = Load();
    int all = 1;
    int count = std::min(table.nNumProcesses, kProcessEntries);
    for (int i = 0; i < count; ++i) {
        if (!KillProcess(static_cast<pid_t>(table.entries[i].dwProcessID))) all = 0;
    }
    return all;
}

void CProcessManager::RegisterProcess(int index, ProcessHandle process, std::uint32_t processId) {
    std::string file;
    ChangeEntry(index, [&](KORVIAPROCESS& entry) {
        entry.hProcess = process;
        entry.dwProcessID = processId;
        file = Text(entry.szProgramFile);
    });
    if (file.empty()) return;
    char text[320];
    std::snprintf(text, sizeof text, "Registering process %s with pid = %d", file.c_str(), static_cast<int>(processId));
    Log(text, PROCESS);
}

void CProcessManager::RegisterProcess(const std::string& name, ProcessHandle process, std::uint32_t processId) {
    int index = GetProcessIndex(name);
    if (index >= 0) RegisterProcess(index, process, processId);
}

void CProcessManager::UnRegisterProcess(int index) {
    std::string file;
    ChangeEntry(index, [&](KORVIAPROCESS& entry) {
        entry.hProcess = 0;
        entry.dwProcessID = 0;
        file = Text(entry.szProgramFile);
    });
    if (!file.empty()) LogProcess("Unregistering process %s", file);
}

void CProcessManager::UnRegisterProcess(const std::string& name) {
    int index = GetProcessIndex(name);
    if (index >= 0) UnRegisterProcess(index);
}

int CProcessManager::RegisterProcessIfNotRunning(const std::string& name, ProcessHandle process,
                                                 std::uint32_t processId) {
    int index = GetProcessIndex(name);
    if (index < 0) return 0;
    bool registered = false;
    std::string file;
    ChangeEntry(index, [&](KORVIAPROCESS& entry) {
        if (entry.dwProcessID != processId && IsProcessRunning(entry.dwProcessID)) return;
        entry.hProcess = process;
        entry.dwProcessID = processId;
        file = Text(entry.szProgramFile);
        registered = true;
    });
    if (registered && !file.empty()) {
        char text[320];
        std::snprintf(text, sizeof text, "Registering process %s with pid = %d", file.c_str(),
                      static_cast<int>(processId));
        Log(text, PROCESS);
    }
    return registered ? 1 : 0;
}

void CProcessManager::UnRegisterProcess(const std::string& name, std::uint32_t processId) {
    int index = GetProcessIndex(name);
    if (index < 0) return;
    std::string file;
    ChangeEntry(index, [&](KORVIAPROCESS& entry) {
        if (entry.dwProcessID != processId) return;
        entry.hProcess = 0;
        entry.dwProcessID = 0;
        file = Text(entry.szProgramFile);
    });
    if (!file.empty()) LogProcess("Unregistering process %s", file);
}

int CProcessManager::IsProcessRunning(std::uint32_t processId) {
    if (processId == 0) return 0;
    return platform::IsProcessRunning(static_cast<pid_t>(processId)) ? 1 : 0;
}

int CProcessManager::IsProcessRunning(int index) { return IsProcessRunning(GetPID(index)); }

int CProcessManager::IsProcessRunning(const std::string& name) { return IsProcessRunning(GetPID(name)); }

ProcessHandle CProcessManager::GetProcessHandle(int index) { return GetProcessInfo(index).hProcess; }

ProcessHandle CProcessManager::GetProcessHandle(const std::string& name) { return GetProcessInfo(name).hProcess; }

std::uint32_t CProcessManager::GetPID(int index) { return GetProcessInfo(index).dwProcessID; }

std::uint32_t CProcessManager::GetPID(const std::string& name) { return GetProcessInfo(name).dwProcessID; }

KORVIAPROCESS CProcessManager::GetProcessInfo(int index) {
    PROCESSTABLE table = Load();
    if (!ValidIndex(table, index)) return KORVIAPROCESS{};
    return table.entries[index];
}

KORVIAPROCESS CProcessManager::GetProcessInfo(const std::string& name) {
    int index = GetProcessIndex(name);
    return index < 0 ? KORVIAPROCESS{} : GetProcessInfo(index);
}

int CProcessManager::GetNumProcesses() { return Load().nNumProcesses; }

void CProcessManager::SetAutoRestart(int index, int flag) {
    ChangeEntry(index, [&](KORVIAPROCESS& entry) { entry.bAutoRestart = static_cast<std::uint32_t>(flag); });
}

void CProcessManager::SetAutoRestart(const std::string& name, int flag) {
    int index = GetProcessIndex(name);
    if (index >= 0) SetAutoRestart(index, flag);
}

void CProcessManager::SetAutoRestartAll(int flag) {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        int count = std::min(table.nNumProcesses, kProcessEntries);
        for (int i = 0; i < count; ++i) table.entries[i].bAutoRestart = static_cast<std::uint32_t>(flag);
        return true;
    });
}

void CProcessManager::MonitorProcesses() {
    PROCESSTABLE table = Load();
    int count = std::min(table.nNumProcesses, kProcessEntries);
    for (int i = 0; i < count; ++i) {
        if (IsProcessRunning(i) || !table.entries[i].bAutoRestart || IsProcessManuallyStopped(i)) continue;
        LogProcess("Monitor restarting %s...", Text(table.entries[i].szDisplayName));
        StartProcess(i, 1);
    }
}

void CProcessManager::MonitorProcesses(RestartBackoff& backoff) {
    PROCESSTABLE table = Load();
    int count = std::min(table.nNumProcesses, kProcessEntries);
    for (int i = 0; i < count; ++i) {
        if (IsProcessRunning(i)) {
            backoff.SeenRunning(i);
            continue;
        }
        if (!table.entries[i].bAutoRestart || IsProcessManuallyStopped(i)) continue;
        bool newEnd = false;
        if (!backoff.Due(i, &newEnd)) {
            if (newEnd) {
                char text[320];
                std::snprintf(text, sizeof text, "Monitor: %s ended soon after its start; next start in %d s",
                              Text(table.entries[i].szDisplayName).c_str(),
                              static_cast<int>(backoff.Delay(i).count() / 1000));
                Log(text, PROCESS);
            }
            continue;
        }
        LogProcess("Monitor restarting %s...", Text(table.entries[i].szDisplayName));
        StartProcess(i, 1);
        backoff.Started(i);
    }
}

RestartBackoff::RestartBackoff(Clock clock, std::chrono::milliseconds first, std::chrono::milliseconds longest,
                               std::chrono::milliseconds settled)
    : clock_(std::move(clock)), first_(first), longest_(longest), settled_(settled) {}

void RestartBackoff::Started(int index) {
    if (index < 0 || index >= kProcessEntries) return;
    Program& program = programs_[index];
    program.started = true;
    program.endNoted = false;
    program.startedAt = program.seenAt = clock_();
}

void RestartBackoff::SeenRunning(int index) {
    if (index < 0 || index >= kProcessEntries) return;
    Program& program = programs_[index];
    program.seenAt = clock_();
    // Running since before this monitor began counts as settled.
    if (!program.started || program.seenAt - program.startedAt >= settled_) program.delay = {};
}

bool RestartBackoff::Due(int index, bool* newEnd) {
    if (newEnd) *newEnd = false;
    if (index < 0 || index >= kProcessEntries) return true;
    Program& program = programs_[index];
    if (!program.started) return true;
    auto now = clock_();
    if (!program.endNoted) {
        program.endNoted = true;
        if (newEnd) *newEnd = true;
        program.endedAt = now;
        if (program.seenAt - program.startedAt >= settled_) {
            program.delay = {};
        } else {
            program.delay = program.delay.count() == 0 ? first_ : std::min(program.delay * 2, longest_);
        }
    }
    return now - program.endedAt >= program.delay;
}

std::chrono::milliseconds RestartBackoff::Delay(int index) const {
    if (index < 0 || index >= kProcessEntries) return {};
    return programs_[index].delay;
}

void CProcessManager::RegisterPM98(std::uint32_t processId) {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        table.dwPM98ProcessID = processId;
        return true;
    });
}

int CProcessManager::IsPM98Running() { return IsProcessRunning(Load().dwPM98ProcessID); }

int CProcessManager::IncrementServerChildCount() {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        ++table.nServerChildCount;
        return true;
    });
    return 1;
}

int CProcessManager::DecrementServerChildCount() {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        if (table.nServerChildCount > 0) --table.nServerChildCount;
        return true;
    });
    return 1;
}

int CProcessManager::SetServerChildCount(int count) {
    if (count < 0) return 0;
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access == TableAccess::Failed) return false;
        table.nServerChildCount = static_cast<std::uint32_t>(count);
        return true;
    });
    return 1;
}

std::uint32_t CProcessManager::GetServerChildCount() { return Load().nServerChildCount; }

int CProcessManager::IsProcessManuallyStopped(int index) {
    PROCESSTABLE table = Load();
    if (!ValidIndex(table, index)) return 0;
    std::string list = GetRegLocalMachineStr("Manually Stopped Process", 0);
    if (list.empty() || list == "None") return 0;
    // the list may name it in the language the site had when it was stopped
    std::vector<std::string> names = ProcessNameAliases(Text(table.entries[index].szDisplayName));
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (std::find(names.begin(), names.end(), entry) != names.end()) return 1;
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
}

std::vector<std::string> ProcessNameAliases(const std::string& name) {
    for (int i = 0; i < kProcessEntries; ++i) {
        std::vector<std::string> names = {kBuiltInNames[i]};
        for (unsigned language : {2052u, platform::kFallbackLanguage}) {
            std::string text = NameText(i, language);
            if (std::find(names.begin(), names.end(), text) == names.end()) names.push_back(text);
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) return names;
    }
    return {name};
}

void CProcessManager::CloseMMF() {
    Table().Run([&](PROCESSTABLE& table, TableAccess access) {
        if (access != TableAccess::Shared) return false;
        for (const auto& entry : table.entries) {
            if (entry.dwProcessID != 0) return false;
        }
        SOPQueue::ReleaseSharedMemory();
        CQueueManager::ReleaseSharedMemory();
        Table().Release();
        return false;
    });
}

}  // namespace korvia::sitebase
