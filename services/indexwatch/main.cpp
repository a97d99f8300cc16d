// IndexWatch <-s|e> <-y|n>
#include "DatabaseMonitor.h"

// Hands the command line to the monitor's Execute and maps its result to the process's exit code.
int main(int argc, char** argv) {
    korvia::services::CKorviaDatabaseMonitor monitor;
    return korvia::services::ServiceExitCode(monitor.Execute(argc, argv, true));
}
