// The analysis programs' commands as far as the program has them: the information on the
// advanced visualisation programs (227), and the last used analysis program (6464), which shows
// the same information while no analysis program is installed.
#include <QMessageBox>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "WireFiles.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace {

constexpr std::uint16_t kAdvancedVisualization = 227, kLastAnalysisProgram = 6464;
constexpr unsigned kTextAdvancedVisualization = 446;

// No analysis program can be installed in this program yet: none is ever available.
bool AnalysisProgramsAvailable() { return false; }

void ShowAdvancedVisualization(MainFrame& frame) {
    QMessageBox::information(&frame, "Korvia", QString::fromStdString(ViewerText(kTextAdvancedVisualization)));
}

}  // namespace

bool RouteAnalysisCommand(MainFrame& frame, std::uint16_t command) {
    switch (command) {
    case kAdvancedVisualization: ShowAdvancedVisualization(frame); return true;
    case kLastAnalysisProgram:
        if (!AnalysisProgramsAvailable()) ShowAdvancedVisualization(frame);
        return true;
    default: return false;
    }
}

bool IsAnalysisCommand(std::uint16_t command) { return command == kAdvancedVisualization || command == kLastAnalysisProgram; }

std::optional<CommandState> AnalysisCommandState(MainFrame&, std::uint16_t command) {
    if (command == kAdvancedVisualization) return CommandState{!AnalysisProgramsAvailable(), false};
    return std::nullopt;
}

}  // namespace korvia::viewer::app
