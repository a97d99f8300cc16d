// The DICOM printers of the workstation: the options sheet's printers page (the Printers table
// kept row by row, each selected printer tested by verification), opened by the frame's print
// configuration command (6388), and the print queue dialog (6389, also the print dialog's Queue
// button) that asks one printer for its status.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

class QWidget;

namespace korvia::viewer::prefs::qt {
class OptionsPageWidget;
}

namespace korvia::viewer::app {

class FrameServices;

// The printers family's commands in the frame's registry.
void RegisterPrintersCommands(CommandRegistry& registry, FrameServices& frame);

// The print queue dialog, modal.
void RunPrintQueueDialog(QWidget* parent);
// The printers page of the options sheet.
prefs::qt::OptionsPageWidget* MakePrintersPage();

}  // namespace korvia::viewer::app
