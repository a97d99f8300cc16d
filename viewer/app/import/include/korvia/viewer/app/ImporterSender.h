// DICOM files another program hands to the viewer: every file of the paths filed into the image
// store and the study index, announced to the workstation, then optionally deleted and sent on
// to the local database source. The import runs on a worker; the dialog only hears of it
// through its sink.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvia/dsx/DSXRecords.h"
#include "korvia/viewer/KorviaException.h"

class DSXObjectFactory;
class CEncryptInfo;

namespace korvia::viewer::app {

inline constexpr unsigned kTextImportUnknown = 449, kTextImportTitle = 453, kTextImportingImage = 454,
                          kTextImportSending = 455, kTextImportNoInput = 456, kTextImportNoPath = 458,
                          kTextImportFilesLeft = 462, kTextImportFoldersLeft = 463, kTextImportNothingToSend = 464,
                          kTextImportNoMemory = 465, kTextImportEmptyFolder = 466, kTextImportFailed = 521;

// What the worker tells the dialog; called on the worker thread, so an implementation posts.
class ImporterSink {
public:
    virtual ~ImporterSink() = default;
    virtual void PostImageImported(int done) = 0;
    virtual void PostClose(bool failed) = 0;
};

// What the import reaches outside the store and the index; unset members use the site's own.
struct ImporterEnvironment {
    int applicationID = -1;
    std::string connection;  // the study index; empty: the site's
    std::function<void(const DSXImageRecord&)> announce;  // default: the SOP queue and "Global\NewImageEvent"
    std::function<bool(const std::string& sopUID)> indexed;  // default: the Image table asked
};

class ImporterSender {
public:
    using ImageMap = std::map<std::string, std::vector<DSXImageRecord>>;

    // Collects the files: a folder's own files (sub-folders and links are not entered), or a
    // file. Throws KorviaException 456 (no paths, no files), 466 (an empty folder), 458 (a path
    // that is neither).
    ImporterSender(const std::vector<std::string>& paths, bool removeAfterImport, bool sendAfterImport,
                   bool cancellable, ImporterSink* dialog, ImporterEnvironment environment = {});
    virtual ~ImporterSender() = default;
    ImporterSender(const ImporterSender&) = delete;
    ImporterSender& operator=(const ImporterSender&) = delete;

    // Files every file in order; false when cancelled. Throws KorviaException 521 (449 for a
    // failure of no known kind) naming the file that stopped it.
    bool ImportImages();
    // Deletes the files, then the folders. Throws 462 / 463 when some stayed.
    bool RemoveFilesAndFolder();
    // The collected records, study by study, to the local database source's event handler.
    // Throws 449 without a source, 464 with nothing to send, 465 without a handler.
    void SendFiles(DSXObjectFactory* localDatabase, CEncryptInfo* encryption);
    // The worker's whole run: import, removal when asked and the import went, the end posted.
    void Run();

    // Auto-reset: the next file's check takes it.
    void Cancel() { cancel_.store(true); }

    bool RemoveAfterImport() const { return removeAfterImport_; }
    bool SendAfterImport() const { return sendAfterImport_; }
    bool Cancellable() const { return cancellable_; }
    bool Imported() const { return imported_; }
    bool Removed() const { return removed_; }
    const std::optional<KorviaException>& Error() const { return error_; }
    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<std::string>& Folders() const { return folders_; }
    const ImageMap& Images() const { return images_; }
    // Every folder, each followed by a line break.
    std::string FolderListText() const;

private:
    bool Cancelled() { return cancel_.exchange(false); }
    void File(const DSXImageRecord& record);

    std::atomic<bool> cancel_{false};
    ImporterSink* dialog_;
    bool removeAfterImport_, sendAfterImport_, cancellable_;
    bool removed_ = false, imported_ = false;
    std::optional<KorviaException> error_;
    std::vector<std::string> files_, folders_;
    ImageMap images_;
    ImporterEnvironment environment_;
};

}  // namespace korvia::viewer::app
