// DiskWarden <-s|e> <-y|n> <Image Directory> [Lowwater Mark] [Highwater Mark]
#include "DiskMgmt.h"
#include "HighWaterMarkWarningWindow.h"

int main(int argc, char** argv) {
    korvia::services::CDiskMgmt manager;
    // The window is made only in a run: a stopping copy needs no display.
    manager.SetWarningFactory([](int high, int low, const std::string& directory) {
        return korvia::services::CreateHighWaterWarning(high, low, directory);
    });
    return korvia::services::ServiceExitCode(manager.Execute(argc, argv, true));
}
