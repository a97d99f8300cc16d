// IndexRebuild: empties the study index and fills it again from the image store.
//   IndexRebuild [-p]     "-p": ask before starting and report errors.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "Rebuild.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/tools/QtProgressWindow.h"

using namespace korvia;
using namespace korvia::tools;

namespace {

constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";

// A message box of a program without a window: the process log and the standard error.
void Message(const std::string& text) {
    sitebase::Log(text, sitebase::PROCESS);
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The Yes/No question: on a terminal the user answers; elsewhere the box's default, Yes.
bool Ask(const std::string& question) {
    sitebase::Log(question, sitebase::PROCESS);
    if (!::isatty(STDIN_FILENO)) return true;
    std::cout << question << " [Y/n] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer.empty() || answer[0] == 'y' || answer[0] == 'Y';
}

// Limited review mode lets only those who may write the Admin key rebuild.
bool LimitedReviewRefuses() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    if (!key) return false;
    auto mode = key->GetDword("Limited Review Mode");
    if (!mode || (*mode & 1) == 0) return false;
    return !platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey, platform::KeyAccess::ReadWrite);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing but "-p": a rebuild empties the index, so a command line meant for something else
    // must not start one.
    bool interactive = argc >= 2 && std::string(argv[1]) == "-p";
    if (argc > (interactive ? 2 : 1)) {
        platform::ReportUnknownOption(argv[0], argv[interactive ? 2 : 1], "usage: IndexRebuild [-p]\n");
        return platform::kUsageExitCode;
    }
    if (LimitedReviewRefuses()) {
        Message("Korvia is currently running in limited mode.  The process cannot execute.");
        return 1;
    }
    DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) {
        Message("There was an error initializing the DICOM library.  This program will now terminate");
        return 1;
    }
    int application = -1;
    status = DK_Register_Application(&application, "IndexRebuild.exe");
    int exitCode = 0;
    if (status != DK_NORMAL_COMPLETION && status != DK_ALREADY_REGISTERED) {
        Message("There was an error registering this application to the DICOM library.  This program will now terminate");
        exitCode = 1;
    } else {
        try {
            studyindex::IndexContext index;  // what the rebuild's writers share, until it ends
            CRebuild rebuild(index, application, sitebase::GetConnectionString(true, true),
                             interactive ? std::function<bool(const std::string&)>(Ask) : nullptr,
                             [](CProgressBar& bar) { return MakeQtProgressWindow(bar, "Cancel"); });
            rebuild.Run();
        } catch (const RebuildRefused& e) {
            Message(e.what());
            exitCode = 1;
        } catch (const std::exception& e) {
            sitebase::Log(std::string("Rebuild failed: ") + e.what(), sitebase::DB);
            if (interactive) Message("Errors encountered while rebuilding the database.\n See the log file for details.");
            exitCode = 1;
        } catch (...) {
            if (interactive) Message("Errors encountered while rebuilding the database.\n See the log file for details.");
            exitCode = 1;
        }
        DK_Release_Application(&application);
    }
    DK_Library_Release();
    return exitCode;
}
