// The service console's main window without its widgets: the program rows, the service state,
// the connections, the drive figures, which buttons are enabled and what each button does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConsoleSettings.h"
#include "ConsoleSystem.h"
#include "korvia/platform/TextResources.h"

namespace korvia::console {

// The user's side: Yes/No questions and messages.
struct ConsolePrompt {
    std::function<bool(const std::string&)> ask = [](const std::string&) { return false; };
    std::function<void(const std::string&)> tell = [](const std::string&) {};
};

struct DriveFigures {
    int totalMb = 0;
    int usedMb = 0;
    int freeMb = 0;
    int usedPercent = 0;
};

// 64-bit figures of a drive; a drive of no size gives zeros.
DriveFigures ComputeDriveFigures(const DriveSpace& space);

struct ConsoleButtons {
    bool start = false, stop = false, kill = false;
    bool registerService = false, unregisterService = false;
    bool startAll = false, stopAll = false, killAll = false;
    bool compact = true, maintain = true;
};

// The service buttons for a service state text.
ConsoleButtons ServiceButtons(const std::string& stateText, const platform::TextTable& texts);

class ProcessConsole {
public:
    struct Row {
        std::string name;
        std::string status;
    };

    ProcessConsole(ConsoleSystem& system, ConsoleSettings& settings, const platform::TextTable& texts,
                   ConsolePrompt prompt);

    void SetPrompt(ConsolePrompt prompt) { prompt_ = std::move(prompt); }

    // The window's start: rows, buttons, row 0 selected, Compact or Maintain disabled.
    void Start();
    // One refresh cycle: drive, rows, service, buttons.
    void Refresh();
    void RefreshDiskSpace();
    void RefreshProcessList();
    void RefreshServiceState();
    void UpdateButtons();

    // -1 for none.
    void Select(int row) { selected_ = row; }
    int Selected() const { return selected_; }

    void OnStart();
    void OnStop();
    void OnKill();
    void OnRegisterService();
    void OnUnregisterService();
    void OnStartAll();
    void OnStopAll();
    void OnKillAll();
    void OnCompact();
    void OnMaintain();
    void OnRebuild();

    const std::vector<Row>& Rows() const { return rows_; }
    const ConsoleButtons& Buttons() const { return buttons_; }
    const std::string& ServiceField() const { return serviceField_; }
    const std::string& ServiceStateText() const { return serviceState_; }
    std::uint32_t Connections() const { return connections_; }
    const DriveFigures& Drive() const { return drive_; }
    int Highwater() const { return settings_.highwater; }
    int Lowwater() const { return settings_.lowwater; }

    std::string StateText(std::uint32_t state) const;
    // The rebuild program's command line, with "Install Dir" read afresh.
    static std::string RebuildCommand();

private:
    bool Administrator();
    std::string Text(unsigned id) const { return texts_.Text(id); }

    ConsoleSystem& system_;
    ConsoleSettings& settings_;
    const platform::TextTable& texts_;
    ConsolePrompt prompt_;
    std::vector<Row> rows_;
    int selected_ = -1;
    ConsoleButtons buttons_;
    std::string serviceField_;
    std::string serviceState_;
    std::uint32_t connections_ = 0;
    DriveFigures drive_;
    bool serverDatabase_ = false;
};

}  // namespace korvia::console
