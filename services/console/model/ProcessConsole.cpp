#include "ProcessConsole.h"

#include "ConsoleTexts.h"
#include "ManualStopList.h"
#include "korvia/sitebase/ServiceControl.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::console {

namespace {

constexpr const char* kKillEvents[] = {"Global\\Killimagereceiver", "Global\\KillDiskWarden", "Global\\KillIndexWatch"};

}  // namespace

DriveFigures ComputeDriveFigures(const DriveSpace& space) {
    DriveFigures f;
    if (space.totalBytes == 0) return f;
    std::uint64_t freeBytes = std::min(space.freeBytes, space.totalBytes);
    f.usedPercent = static_cast<int>((space.totalBytes - freeBytes) * 100 / space.totalBytes);
    f.totalMb = static_cast<int>(space.totalBytes / 1048576);
    f.freeMb = static_cast<int>(freeBytes / 1048576);
    f.usedMb = f.totalMb - f.freeMb;
    return f;
}

ConsoleButtons ServiceButtons(const std::string& stateText, const platform::TextTable& texts) {
    ConsoleButtons b;
    if (stateText == texts.Text(kTextRunning)) {
        b.stopAll = b.killAll = true;
    } else if (stateText == texts.Text(kTextStopped)) {
        b.unregisterService = b.startAll = true;
    } else if (stateText == "Start pending" || stateText == "Stop pending") {
        b.killAll = true;
    } else {
        b.registerService = true;
    }
    return b;
}

ProcessConsole::ProcessConsole(ConsoleSystem& system, ConsoleSettings& settings, const platform::TextTable& texts,
                               ConsolePrompt prompt)
    : system_(system), settings_(settings), texts_(texts), prompt_(std::move(prompt)) {}

std::string ProcessConsole::StateText(std::uint32_t state) const {
    switch (state) {
        case sitebase::SERVICE_STOPPED: return Text(kTextStopped);
        case sitebase::SERVICE_START_PENDING: return "Start pending";
        case sitebase::SERVICE_STOP_PENDING: return "Stop pending";
        case sitebase::SERVICE_RUNNING: return Text(kTextRunning);
        default: return "Unregistered";
    }
}

void ProcessConsole::Start() {
    serverDatabase_ = system_.IsServerDatabase();
    RefreshProcessList();
    UpdateButtons();
    if (!rows_.empty()) selected_ = 0;
    UpdateButtons();
}

void ProcessConsole::Refresh() {
    RefreshDiskSpace();
    RefreshProcessList();
    RefreshServiceState();
    UpdateButtons();
}

void ProcessConsole::RefreshDiskSpace() {
    auto space = system_.Space(settings_.storageDir);
    drive_ = space ? ComputeDriveFigures(*space) : DriveFigures{};
}

void ProcessConsole::RefreshProcessList() {
    int count = system_.NumProcesses();
    if (count < 0) count = 0;
    rows_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Row& row = rows_[static_cast<size_t>(i)];
        row.name = system_.DisplayName(i);
        row.status = Text(system_.IsRunning(i) ? kTextRunning : kTextStopped);
        // Programs the user did not stop come back when they end; the others stay down.
        system_.SetAutoRestart(i, IsManuallyStopped(row.name) ? 0 : 1);
    }
    if (selected_ >= count) selected_ = -1;
    connections_ = system_.ServerChildCount();
}

void ProcessConsole::RefreshServiceState() {
    std::string state = StateText(system_.QueryService());
    if (state == Text(kTextRunning)) serviceField_ = "Running";
    if (state == Text(kTextStopped)) serviceField_ = "Stopped";
    serviceState_ = state;
}

void ProcessConsole::UpdateButtons() {
    ConsoleButtons b = ServiceButtons(serviceState_, texts_);
    if (selected_ >= 0 && selected_ < static_cast<int>(rows_.size())) {
        bool running = rows_[static_cast<size_t>(selected_)].status == Text(kTextRunning);
        bool stopped = rows_[static_cast<size_t>(selected_)].status == Text(kTextStopped);
        b.start = stopped;
        b.stop = b.kill = running;
    }
    b.compact = !serverDatabase_;
    b.maintain = serverDatabase_;
    buttons_ = b;
}

bool ProcessConsole::Administrator() {
    if (system_.IsAdministrator()) return true;
    prompt_.tell(Text(kTextAdministratorsOnly));
    return false;
}

void ProcessConsole::OnStart() {
    if (!Administrator() || selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    const std::string& name = rows_[static_cast<size_t>(selected_)].name;
    UpdateManualStopList(name, false);
    system_.StartProcess(selected_, IsManuallyStopped(name) ? 0 : 1);
    UpdateButtons();
}

void ProcessConsole::OnStop() {
    if (!Administrator() || selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    if (system_.StopProcess(selected_, 0)) UpdateManualStopList(rows_[static_cast<size_t>(selected_)].name, true);
    UpdateButtons();
}

void ProcessConsole::OnKill() {
    if (!Administrator() || selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return;
    if (!prompt_.ask(Text(kTextConfirmKillProcess))) return;
    system_.KillProcess(system_.Pid(selected_));
    if (selected_ < 3) system_.PulseEvent(kKillEvents[selected_]);
    UpdateButtons();
}

void ProcessConsole::OnRegisterService() {
    if (!Administrator()) return;
    system_.ControlService(0);
    UpdateButtons();
}

void ProcessConsole::OnUnregisterService() {
    if (!Administrator()) return;
    system_.ControlService(1);
    UpdateButtons();
}

void ProcessConsole::OnStartAll() {
    if (!Administrator()) return;
    for (const Row& row : rows_) UpdateManualStopList(row.name, false);
    system_.ControlService(2);
    UpdateButtons();
}

void ProcessConsole::OnStopAll() {
    if (!Administrator()) return;
    system_.ControlService(3);
    UpdateButtons();
}

void ProcessConsole::OnKillAll() {
    if (!Administrator() || !prompt_.ask(Text(kTextConfirmKillService))) return;
    system_.ControlService(4);
    UpdateButtons();
}

void ProcessConsole::OnCompact() {
    if (!Administrator() || !prompt_.ask(Text(kTextConfirmCompact))) return;
    system_.SetEvent("Global\\KorviaEventCompactDB");
}

void ProcessConsole::OnMaintain() {
    if (!Administrator() || !prompt_.ask(Text(kTextConfirmMaintain))) return;
    system_.SetEvent("Global\\KorviaEventMaintainDB");
}

std::string ProcessConsole::RebuildCommand() {
    std::string command = sitebase::ProgramPath("IndexRebuild.exe");
    if (command.find('"') == std::string::npos) command = "\"" + command + "\"";
    return command + " -p";
}

void ProcessConsole::OnRebuild() {
    if (!Administrator() || !prompt_.ask(Text(kTextConfirmRebuild))) return;
    system_.ControlService(3);
    UpdateButtons();
    system_.RunAndWait(RebuildCommand());
    system_.ControlService(2);
    UpdateButtons();
}

}  // namespace korvia::console
