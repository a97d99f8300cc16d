// korvia-first-run: gives a fresh data root the settings the receiver needs to answer, when they
// are missing ("Port" 11112, "AE Title" KORVIA), and prints the two values in force.
#include <cstdio>

#include "korvia/sitebase/Settings.h"

int main() {
    using namespace korvia;
    auto key = sitebase::OpenSettingsKey();
    if (!key || key->Access() != platform::KeyAccess::ReadWrite) {
        std::fprintf(stderr, "korvia-first-run: the settings key cannot be written\n");
        return 1;
    }
    if (!key->GetString("Port")) key->SetString("Port", "11112");
    if (!key->GetString("AE Title")) key->SetString("AE Title", "KORVIA");
    std::printf("%s %s\n", sitebase::GetRegLocalMachineStr(&*key, "Port", 1).c_str(),
                sitebase::GetRegLocalMachineStr(&*key, "AE Title", 0).c_str());
    return 0;
}
