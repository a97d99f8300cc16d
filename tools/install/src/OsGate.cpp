// OsGate: checks the operating-system release before the workstation is installed and, when it
// is acceptable, leaves the mark key SOFTWARE\Korvia Medical\SystemCheckOK in the machine key store.
// Exit code: 0 passed (mark made), 1 unsupported release, 2 the check could not be completed.
// The release is read from /etc/os-release ($KORVIA_OS_RELEASE names another file).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OsRule.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        korvia::platform::ReportUnknownOption(argv[0], argv[1], "usage: OsGate\n");
        return korvia::platform::kUsageExitCode;
    }
    const char* path = std::getenv("KORVIA_OS_RELEASE");
    std::ifstream in(path && *path ? path : "/etc/os-release");
    if (!in) {
        std::fprintf(stderr, "UNSUPPORTED OS: the operating-system release cannot be read\n");
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    korvia::install::Verdict verdict = korvia::install::CheckRelease(korvia::install::ParseOsRelease(text.str()));
    if (!verdict.supported) {
        std::fprintf(stderr, "UNSUPPORTED OS\n%s", verdict.message.c_str());
        return 1;
    }
    try {
        korvia::platform::CreateFolders(
            korvia::platform::KeyFolder(korvia::platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\SystemCheckOK"),
            0770);
    } catch (const std::exception&) {
        std::fprintf(stderr, "UNSUPPORTED OS: Problem in system requirement check\n");
        return 2;
    }
    return 0;
}
