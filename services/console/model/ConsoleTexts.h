// The console's texts: share/korvia/resources/<langid>/ServiceConsole.txt for the "Language" of
// the machine settings (1033 when unset); the 2052 table holds the base build's texts.
#pragma once

#include <string>

#include "korvia/platform/TextResources.h"

namespace korvia::console {

enum ConsoleText : unsigned {
    kTextAbout = 101,
    kTextSheetCaption = 103,
    kTextNoWindowClass = 104,
    kTextLimitedMode = 116,
    kTextConfirmKillService = 117,
    kTextConfirmKillProcess = 118,
    kTextConfirmRebuild = 119,
    kTextAdministratorsOnly = 120,
    kTextRunning = 121,
    kTextStopped = 122,
    kTextConfirmCompact = 123,
    kTextBlankAeTitle = 124,
    kTextConfirmMaintain = 125,
    kTextChooseInstallDir = 143,
    kTextChooseStorageDir = 144,
    kTextChooseLogDir = 145,
};

unsigned ConsoleLanguage();
platform::TextTable LoadConsoleTexts();

}  // namespace korvia::console
