// File > Open and files dropped on the frame: every file into the image store and the study
// index (DICOM files as they are, pictures as secondary-capture images), the studies met
// gathered for the frame to open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/app/PictureImport.h"

namespace korvia::viewer::app {

// What the run shows the user; unset members show nothing.
struct FileImportPrompts {
    std::function<void(int fileCount)> begin;               // the progress range: 0 to the count, step 1
    std::function<void(const std::string& path)> opening;   // text 5031 with the path
    std::function<void()> step;                             // after every file, whatever came of it
    std::function<void(const std::string& path)> cannotConvert;  // text 59503 with the path
    // A DICOM file that could not be read, stored or indexed: the message and the path. True
    // (Yes) to go on showing such messages.
    std::function<bool(const std::string& error, const std::string& path)> showErrorAgain;
    std::function<void()> seeToolkitLog;                    // after a run that had errors
    std::function<void(const std::string& message)> auditFailed;  // the run goes on
};

struct FileImportRun {
    std::vector<std::string> studies;  // the Study Instance UIDs met, each once, first met first
    bool hadErrors = false;
    int storedFiles = 0;
    int newStudiesCounted = 0;  // what "Number of new Studies received" grew by
};

// Imports the files in order. The index writer of the context is used, else one is opened for
// the run. Every stored DICOM study adds one to "Number of new Studies received" (once per
// study, not per file).
FileImportRun ImportFiles(const PictureImportContext& context, const std::vector<std::string>& paths,
                          const FileImportPrompts& prompts);

// "%s(%s). \n Do you wish to show error message again?" with the error and the path.
std::string ImportErrorText(const std::string& error, const std::string& path);

}  // namespace korvia::viewer::app
