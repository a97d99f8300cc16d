// The toolbar customisation in the frame (WireToolBars.cpp).
#pragma once

#include <cstdint>

#include "korvia/viewer/ui/Xml.h"

class QWidget;

namespace korvia::viewer::app {

class MainFrame;

// The shared toolbar properties file; no document when it cannot be loaded (the user was told).
ui::XmlDocument LoadToolBarProperties();
// Command 6447 opens the customisation sheet; false for any other command.
bool RouteToolBarCommand(MainFrame& frame, std::uint16_t command);
// Command 6123 opens a go-to-image dialog (WireDialogs.cpp); false for any other command.
bool RouteDialogCommand(MainFrame& frame, std::uint16_t command);
bool IsDialogCommand(std::uint16_t command);  // the frame handles it: enabled like its other own commands
// The frame is the dialogs' main window, and the bar's context menu offers the customisation.
void WireToolBarContextMenu(MainFrame& frame, QWidget* bar);

}  // namespace korvia::viewer::app
