// TagInspector [-max | /max] [file]: options begin with "-" or "/", "max" is the only one known
// (case counts); any other argument is the file, the last one counting.
#pragma once

#include <string>
#include <vector>

namespace korvia::taginspector {

struct StartRequest {
    std::string file;
    bool maximized = true;  // without a file the window always starts maximised
};

inline StartRequest ParseCommandLine(const std::vector<std::string>& arguments) {
    StartRequest request;
    bool max = false;
    for (const auto& argument : arguments) {
        // Paths here begin with "/", so of the "/" forms only "/max" is an option.
        if (argument == "/max" || (!argument.empty() && argument[0] == '-')) {
            if (argument.substr(1) == "max") max = true;
            continue;
        }
        request.file = argument;
    }
    if (!request.file.empty()) request.maximized = max;
    return request;
}

}  // namespace korvia::taginspector
