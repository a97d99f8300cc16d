// The messages a running analysis program exchanges with the viewer. The programs run inside the
// viewer's process; a message is a code with a pointer and a size that stay the sender's, and an
// answer is a synchronous call of the program's window before the handler returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/WindowMessages.h"

namespace korvia::viewer::analysis {

struct ProgramCopyData {
    std::uintptr_t code = 0;
    std::uint32_t size = 0;
    const void* data = nullptr;
};

inline constexpr unsigned kTextInvalidInput = 435, kTextImportCommand = 481, kTextPathInvalid = 456;
inline constexpr std::uintptr_t kAnswerImages = 10, kAnswerFailed = 201;

// A file list of an import request cut down to what may be imported: every path must exist and
// lie strictly below one of the allowed folders once links are resolved (the folders themselves,
// and anything reached through a link out of them, are refused). Refused paths go to `refused`.
std::vector<std::string> PathsInsideFolders(const std::vector<std::string>& paths,
                                            const std::vector<std::filesystem::path>& folders,
                                            std::vector<std::string>* refused = nullptr);

// An import request (code 108): head "%d,%d,%d,%d" (version, command, argument, count), then
// `count` path pointers; the size must cover the head and the count pointers. Throws
// KorviaException 481 for a head without four numbers or a count beyond the size.
struct ImportRequest {
    int command = 0;
    std::vector<std::string> paths;
    bool RemoveAfterImport() const { return (command & 1) != 0; }
};
ImportRequest ParseImportRequest(const ProgramCopyData& message);

}  // namespace korvia::viewer::analysis
