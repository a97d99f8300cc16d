// What the servers' request harnesses share: the store's options, and the request's lines taken
// off the front of the input one by one.
#pragma once

#include <filesystem>
#include <string>

namespace korvia::fuzz {

// A store working in `folder` of the run's own, "admin" its one administrator.
template <class Options>
Options StoreOptions(const char* folder) {
    Options options;
    options.folder = std::filesystem::current_path() / folder;
    std::filesystem::create_directories(options.folder);
    options.administrators = {"admin"};
    return options;
}

// The first line of `input`, taken off it with its line end; all of it where there is none.
inline std::string TakeLine(std::string& input) {
    std::size_t end = input.find('\n');
    std::string line = input.substr(0, end);
    input.erase(0, end == std::string::npos ? input.size() : end + 1);
    return line;
}

}  // namespace korvia::fuzz
