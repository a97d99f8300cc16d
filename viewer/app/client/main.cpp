// korvia-automation: calls one method of the running viewer's automation interface.
//   korvia-automation [--socket PATH] METHOD [ARGUMENT...]
// Prints TRUE or FALSE and the call's text; exits 0 for TRUE, 1 for FALSE, 2 when the viewer
// could not be reached or refused the caller.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvia/platform/CommandLine.h"
#include "korvia/viewer/app/AutomationChannel.h"

int main(int argc, char** argv) {
    using namespace korvia::viewer::app;
    constexpr const char* kUsage = "usage: korvia-automation [--socket PATH] METHOD [ARGUMENT...]\n";
    // options end at the method: its arguments may start with "-"
    if (korvia::platform::RefuseUnknownOption(argc, argv, {{"--socket", 1}}, kUsage, true))
        return korvia::platform::kUsageExitCode;
    std::string path = DefaultAutomationSocketPath();
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--socket") == 0) {
        path = argv[at + 1];
        at += 2;
    }
    if (at >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string method = argv[at++];
    std::vector<std::string> args(argv + at, argv + argc);
    bool value = false;
    std::string result, error;
    if (!CallAutomation(path, method, args, value, result, &error)) {
        std::fprintf(stderr, "korvia-automation: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s\n", value ? "TRUE" : "FALSE");
    if (!result.empty()) std::printf("%s\n", result.c_str());
    return value ? 0 : 1;
}
