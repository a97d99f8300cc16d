// FileIntake: imports a DICOM file or a folder tree into the image store and the study index.
//   FileIntake <import directory> [-d] [-s]
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Importer.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/StopSignals.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/tools/QtProgressWindow.h"

namespace fs = std::filesystem;
using namespace korvia;
using namespace korvia::tools;

namespace {

constexpr const char* kUsage = "<import directory> [-d] [-s]";

// Message boxes of a program without a window of its own: the log and the standard error.
void Message(const std::string& text) {
    LogImporter(text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM ends the import after the file it is at, with the queues' named objects released
    static std::atomic<CImporter*> running{nullptr};
    static std::atomic<bool> stopped{false};
    platform::OnStopSignals([] {
        stopped = true;
        if (CImporter* importer = running.load()) importer->Stop();
    });
    const std::string usage = fs::path(argv[0]).filename().string() + " " + kUsage;
    if (argc < 2) {
        // Nothing to import: said where a shell's user sees it too, and a failure to a caller.
        LogImporter(usage);
        std::fprintf(stderr, "usage: %s\n", usage.c_str());
        return platform::kUsageExitCode;
    }
    // The folder comes first; an option there, or one that is not -d or -s after it, is a command
    // line meant for something else: nothing is imported.
    const char* unknown = platform::LooksLikeOption(argv[1]) && !fs::exists(argv[1]) ? argv[1]
                          : platform::FindUnknownOption(argc, argv, {{"-d"}, {"-s"}}, false, 2);
    if (unknown) {
        LogImporter(usage);
        platform::ReportUnknownOption(argv[0], unknown, ("usage: " + usage + "\n").c_str());
        return platform::kUsageExitCode;
    }
    // The services' audit trail: the application name is the entry's source, the process its user.
    auto auditLog = std::make_unique<audit::AuditLog>();
    try {
        auditLog->SetSourceID("korvia");
        auditLog->SetUserID("FileIntake.exe");
        auditLog->Connect();
    } catch (const audit::KorviaException& e) {
        auditLog.reset();
        LogAuditFailure(e);
    }

    // The library makes its own folder the current one: the argument is resolved before that.
    std::error_code ec;
    std::string argument = argv[1];
    fs::path source = fs::absolute(argument, ec);
    studyindex::IndexContext index;  // what the intake's writers share, until it ends
    std::unique_ptr<studyindex::DatabaseUpdater> updater;
    try {
        updater = std::make_unique<studyindex::DatabaseUpdater>(index, sitebase::GetConnectionString(true, true));
    } catch (const std::exception&) {
        LogImporter(source.string() + " - Problem in accessing destination database");
        return 1;
    }

    std::string installDir = sitebase::GetRegLocalMachineStr("Install Dir", 1);
    if (!installDir.empty() && installDir.back() != '/') installDir += '/';
    objects::CDICOMLibrary library((installDir + "dicora3.dct").c_str());
    std::string dataFolder = (platform::ShareDir() / "dicora").string();
    if (!library.Initialize(dataFolder.c_str(), "Korvia")) {
        Message("Failed to initialize DICOM library!");
        return 1;
    }

    IntakeOptions options;
    std::string path;
    for (const char* suffix : {"", ".dcm", ".dicom"}) {
        fs::path candidate = source.string() + suffix;
        if (fs::exists(candidate, ec)) {
            path = candidate.string();
            break;
        }
    }
    if (path.empty()) {
        LogImporter("Unable to import " + argument + ".  File does not exist.");
        return 1;
    }
    options.folderMode = fs::is_directory(path, ec);
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "-d") options.deleteSources = true;
        if (option == "-s") options.show = true;
    }

    LogImporter(path + " - Import Started");
    const std::string cancel = IntakeText(kTextCancel);
    CImporter importer(path, options, library, *updater, auditLog.get(), Message,
                       [&cancel](CProgressBar& bar) { return MakeQtProgressWindow(bar, cancel.c_str()); });
    running = &importer;
    if (stopped) importer.Stop();
    struct Gone {
        ~Gone() { running = nullptr; }
    } gone;
    // Any file not imported makes the run a failure: a caller must not take it for a whole import.
    int status = 0;
    if (options.folderMode) {
        if (!importer.CountImages()) {
            LogImporter(path + " - No files to import in directory");
        } else if (!importer.ImportImages()) {
            LogImporter(path + " - Import cancelled by user");
            status = 1;
        } else if (importer.Failed() > 0) {
            Message(path + " - Import failed for " + std::to_string(importer.Failed()) + " of " +
                    std::to_string(importer.Count()) + " files");
            status = 1;
        } else {
            LogImporter(path + " - Imported");
        }
        if (options.deleteSources) importer.RemoveFolder(path);
    } else if (importer.ImportFile(path)) {
        LogImporter(path + " - Imported");
    } else {
        Message(path + " - Import failed");
        status = 1;
    }
    return status;
}
