// Prepares the data root and shows where each of its folders is.
#include <cstdio>
#include <exception>

#include "korvia/platform/CommandLine.h"
#include "korvia/platform/DataRoot.h"

// Takes a fixed table of folders in order, has EnsureFolder handle each and prints the path it
// returns, then adds the install folder.
int main(int argc, char** argv) {
    // Takes no arguments, so a stray one ends the run before any folder is touched.
    if (argc > 1) {
        korvia::platform::ReportUnknownOption(argv[0], argv[1], "usage: korvia-root\n");
        return korvia::platform::kUsageExitCode;
    }
    using korvia::platform::Folder;
    try {
        const struct { Folder folder; const char* label; } folders[] = {
            {Folder::Root, "data root"}, {Folder::Registry, "key store"}, {Folder::Run, "run"},
            {Folder::Log, "logs"},       {Folder::Images, "images"},     {Folder::Db, "study index"},
            {Folder::Profiles, "profiles"}, {Folder::Temp, "temp"},
        };
        for (const auto& f : folders) {
            // Labels are padded to 12 columns so the paths line up: "run" gets nine spaces.
            std::printf("%-12s %s\n", f.label, korvia::platform::EnsureFolder(f.folder).c_str());
        }
        std::printf("%-12s %s\n", "install", korvia::platform::InstallDir().c_str());
    } catch (const std::exception& e) {
        // The first failure skips the remaining folders; lines already printed stay.
        std::fprintf(stderr, "korvia-root: %s\n", e.what());
        return 1;
    }
    return 0;
}
