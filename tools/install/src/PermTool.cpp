// PermTool: prepares key-store keys and folders for the workstation during installation.
// Its messages go to standard error; exit code 0 on success, 1 on failure.
#include <cstdio>
#include <string>
#include <vector>

#include "PermCommands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> messages;
    int code = korvia::install::RunPermTool(argc > 0 ? argv[0] : "PermTool", args, messages);
    for (const std::string& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
    return code;
}
