// Taking marked images out of the viewer: their stored DICOM files copied to a folder the user
// picks ("save as") and the names of the picture files an export writes. The tree walk and the
// dialogs are the program's (through the hosts); what is copied, named, asked and stopped is here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/app/Utilities.h"

namespace korvia::viewer::app {

inline constexpr unsigned kTextNothingMarkedToSave = 902, kTextNothingMarkedToExport = 903,
                          kTextSaveFilter = 5029, kTextWritingFile = 5111, kTextCannotSaveImage = 5112,
                          kTextExportingImages = 5113, kTextExportFilter = 5114, kTextAskAutoNaming = 5115,
                          kTextNameTaken = 59494;
inline constexpr const char* kAskOverwriteAll = "Overwrite all existing files?";
inline constexpr const char* kSaveFileError = "Save file error!";

// An image's file in the storage folder, "<dir>/<study>/<series>/<sop>.dcm"; empty when a UID is
// no plain UID (a separator or ".." would reach outside the folder) or the file is not there.
std::string StoredFileLocation(const std::string& storageDir, const std::string& studyUID,
                               const std::string& seriesUID, const std::string& sopUID);

// One visit of the tree walk: an image in one of its series' display states.
struct SaveItem {
    bool hasHeader = true;  // images without a data-source header are passed over
    bool marked = false;
    std::string source;     // its stored file; empty: not available as a file
    std::string modality;
    int frame = 0;
    int visit = 0;          // which display state of its series (the walk's settings index)
    std::string label;      // how the image is named in a message
};

class SaveHost {
public:
    virtual ~SaveHost() = default;
    virtual void Inform(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void Error(const std::string& text) = 0;
    virtual void Progress(const std::string& message, int position) = 0;
    // Before the copy: the image reloads its values and the audit entry is written.
    virtual void Saving(std::size_t item) = 0;
};

struct SaveResult {
    std::vector<std::string> written;
    bool stopped = false;  // the user said No to overwriting, or a copy failed
};

// The marked items' files copied to "<base>_<n>.dcm", n from 0. Multi-frame objects (US, NM,
// XA, FL) are copied once per display state, whichever of their frames are marked.
SaveResult SaveMarkedFiles(const std::vector<SaveItem>& items, const std::string& base, SaveHost& host);
int CountMarked(const std::vector<SaveItem>& items);

// The export's file types by the dialog's filter (1-based): ".jpg", ".bmp", ".tif"; any other: "".
std::string ExportExtension(int filterIndex);
// The picture writer's format of an extension: 1 JPEG, 2 bitmap, 3 TIFF, 0 none.
int ExportFormat(const std::string& extension);

struct ExportChoice {
    std::string path;
    int filterIndex = 1;
};

class ExportHost {
public:
    virtual ~ExportHost() = default;
    // The save dialog; none: cancelled.
    virtual std::optional<ExportChoice> AskPath() = 0;
    // Question 5115 filled with the prefix and extension; true: automatic names.
    virtual bool AskAutoNaming(const std::string& prefix, const std::string& extension) = 0;
    // A numbered name that is taken (text 59494); the next number is tried.
    virtual void NameTaken(const std::string& name) = 0;
};

// Question 5115 and message 59494 filled in.
std::string AutoNamingQuestion(const std::string& prefix, const std::string& extension);
std::string NameTakenText(const std::string& name);
std::string WritingFileText(const std::string& name);

// The file name of each marked image in turn: the dialog for the first, then, when the user
// agreed, numbered names "<prefix>0001<ext>"; otherwise the dialog for every image.
class ExportNamer {
public:
    ExportNamer(int markedCount, ExportHost& host) : marked_(markedCount), host_(host) {}
    // None: the user cancelled, the export ends.
    std::optional<std::string> Next();
    const std::string& Extension() const { return extension_; }

private:
    int marked_;
    ExportHost& host_;
    bool first_ = true, automatic_ = false;
    CFilenameGenerator names_;
    std::string extension_;
};

}  // namespace korvia::viewer::app
