// Writes the demonstration models into the folder named by the argument: <folder>/<id>.xml.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DemoModels.h"
#include "korvia/platform/CommandLine.h"

int main(int argc, char** argv) {
    if (korvia::platform::RefuseUnknownOption(argc, argv, {}, "usage: chestgauge-demo-models <folder>\n"))
        return korvia::platform::kUsageExitCode;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    // The error code keeps a failure from throwing and is not looked at: without a folder the
    // first file cannot be opened, and the loop reports that.
    std::filesystem::create_directories(folder, ec);
    // Files are written in ascending id order; the first that fails ends the run, and those
    // already written stay.
    for (const auto& [id, text] : korvia::chestgauge::demo::MakeDemoModels()) {
        const std::filesystem::path file = folder / (std::to_string(id) + ".xml");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!(out << text)) {
            std::fprintf(stderr, "%s cannot be written\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
