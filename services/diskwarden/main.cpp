// DiskWarden <-s|e> <-y|n> <Image Directory> [Lowwater Mark] [Highwater Mark]
#include "DiskMgmt.h"

int main(int argc, char** argv) {
    korvia::services::CDiskMgmt manager;
    return korvia::services::ServiceExitCode(manager.Execute(argc, argv, true));
}
