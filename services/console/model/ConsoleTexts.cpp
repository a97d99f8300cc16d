#include "ConsoleTexts.h"

#include "korvia/sitebase/Settings.h"

namespace korvia::console {

unsigned ConsoleLanguage() {
    int language = sitebase::GetRegLocalMachineInt("Language", 0);
    return language > 0 ? static_cast<unsigned>(language) : platform::kFallbackLanguage;
}

platform::TextTable LoadConsoleTexts() { return platform::TextTable::Load("ServiceConsole", ConsoleLanguage()); }

}  // namespace korvia::console
