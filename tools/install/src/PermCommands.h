// PermTool's commands: give an account access to a key-store key or a folder (optionally a whole
// tree), delete a key tree, rename a key tree.
#pragma once

#include <string>
#include <vector>

namespace korvia::install {

// Runs the command given by the arguments (without the program name). Every message is appended
// to `messages`. Returns the exit code: 0 success, 1 failure.
int RunPermTool(const std::string& programPath, const std::vector<std::string>& args, std::vector<std::string>& messages);

}  // namespace korvia::install
