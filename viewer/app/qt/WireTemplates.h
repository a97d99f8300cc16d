// The measurement templates of the program: the display settings the frame owns, the drawing of
// every template placed on an image, the template chooser (6400) and the show and hide commands
// of the current tile's templates (6442, 6443). Templates are a feature of the veterinary edition.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::prefs::qt {
class OptionsPageWidget;
}

namespace korvia::viewer::app {

class FrameServices;

// Installs the template drawing of the image attribute sets and the views' template handling
// (once, at start-up).
void WireTemplates(FrameServices& frame);
void InstallTemplatePanes(FrameServices& frame);
// The options sheet's template page (veterinary edition).
prefs::qt::OptionsPageWidget* MakeTemplatePage(FrameServices& frame);
// HKLM "Software\Korvia Medical\Korvia\Settings" "Veterinary Edition" (DWORD, non-zero).
bool IsVeterinaryEdition();

// The templates family's commands in the frame's registry.
void RegisterTemplatesCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
