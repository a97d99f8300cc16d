// The toolbar customisation in the frame (WireToolBars.cpp).
#pragma once

#include "CommandRegistry.h"

#include <cstdint>

#include "korvia/viewer/ui/Xml.h"

class QWidget;

namespace korvia::viewer::app {

class FrameServices;

// The shared toolbar properties file; no document when it cannot be loaded (the user was told).
ui::XmlDocument LoadToolBarProperties();
// Command 6447 in the frame's registry: it opens the customisation sheet.
void RegisterToolbarsCommands(CommandRegistry& registry, FrameServices& frame);
// Command 6123 in the frame's registry: it opens a go-to-image dialog (WireDialogs.cpp).
void RegisterDialogsCommands(CommandRegistry& registry, FrameServices& frame);
// The frame is the dialogs' main window, and the bar's context menu offers the customisation.
void WireToolBarContextMenu(FrameServices& frame, QWidget* bar);

}  // namespace korvia::viewer::app
