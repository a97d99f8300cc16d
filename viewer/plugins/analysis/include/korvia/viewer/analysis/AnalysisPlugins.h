// The analysis programs the viewer starts inside its own process: shared objects in the
// installation's Plugins folder, listed at start-up under names derived from their file names,
// offered as the commands of a plug-in menu and loaded when the user picks one. The viewer binds no
// export of them: a loaded program opens its own window. User-interface thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/analysis/ImageSets.h"
#include "korvia/viewer/analysis/ProgramMessages.h"

namespace korvia::viewer::analysis {

// Texts of the refusals.
inline constexpr unsigned kTextPluginRunning = 434, kTextPluginNotFound = 436;
inline constexpr int kPlaceholderState = 999;
inline constexpr const char* kPlaceholderName = "No Plugin installed";

// The table of listed programs; numbers run from 1 (slot 0 is never used) to 63.
class CPlugins {
public:
    static constexpr int kSlots = 64;
    struct Entry {
        int number = 0;
        int state = 0;  // announcements not yet closed; 999 marks the placeholder
        void* module = nullptr;
        WindowHandle window = 0;
        // The images handed to the running program; shared only with the table's own steps.
        std::shared_ptr<KorviaPluginIdentifier> identifier;
        bool running = false;
        std::string name;  // display name, a tab and the version
        std::string path;
    };

    CPlugins() = default;
    virtual ~CPlugins();
    CPlugins(const CPlugins&) = delete;
    CPlugins& operator=(const CPlugins&) = delete;

    virtual bool IsKnownPlugin(const std::string& /*name*/) const { return true; }

    // Kept without a trailing separator; empty when the folder does not exist.
    void SetPluginDirectory(const std::string& path);
    const std::string& GetPluginDirectory() const { return folder_; }
    // Lists the shared objects of the Plugins folder beside the plug-in folder's last component;
    // a placeholder when none is listed. The count.
    int ScanPlugins();
    int GetCount() const { return count_; }
    const Entry* GetEntry(int number) const;
    // The first entry, in number order, whose display name begins with `name`; 0 when none.
    int FindPluginByName(const std::string& name) const;
    // Loads the entry's file; false with `error` set when it may not or cannot be loaded.
    bool LoadPlugin(int number, std::string& error);
    // A program announced its window (code 2) / its end (its module).
    void SetRunning(WindowHandle window, std::shared_ptr<KorviaPluginIdentifier> identifier = nullptr);
    void OnPluginClosed(void* module);
    std::string GetNameByWindow(WindowHandle window) const;
    KorviaPluginIdentifier* GetIdentifierByWindow(WindowHandle window) const;
    // Some running program holds images of the document with this tree.
    bool IsDocumentInUse(const CTree* tree) const;
    // Unloads every loaded program that has no announcement open or no window.
    void FreeIdlePlugins();
    bool AnyRunning() const { return anyRunning_; }
    // The entry whose program announced this window; 0 when none.
    int FindPluginByWindow(WindowHandle window) const;
    int Launching() const { return launching_; }

    // The display name of a file name: its letters up to the extension, lower case but for the
    // first and the one after the first '_'.
    static std::string DisplayName(const std::string& fileName);

protected:
    bool OnlyPlaceholder() const { return count_ == 1 && entries_[1].state == kPlaceholderState; }
    Entry& At(int number) { return entries_[static_cast<std::size_t>(number)]; }

private:
    std::vector<Entry> entries_ = std::vector<Entry>(kSlots);
    int count_ = 0, launching_ = 0, lastStarted_ = 0;
    bool anyRunning_ = false;
    std::string folder_;
};

// One entry of the plug-in menu.
struct PluginMenuEntry {
    std::string text;
    int command = 0;
    bool separator = false;
    bool checked = false;
};

class DediZidedPluginManager : public CPlugins {
public:
    static const std::vector<std::string>& ProductNames();

    // The known programs only: a name that holds one of the product names.
    bool IsKnownPlugin(const std::string& name) const override;
    void SetCommandRange(int first, int last) { first_ = first, last_ = last; }
    // Programs may be offered: some are listed, not only the placeholder.
    bool IsAvailable() const { return GetCount() != 0 && !OnlyPlaceholder(); }
    bool ConvertToResourceID(int& number) const;
    bool ConvertToPluginID(int& command) const;
    // Throw KorviaException with text 436 for an empty or unknown name or command.
    int FindPlugins(const std::string& name) const;
    std::string GetNameAt(int command) const;
    bool IsPluginRunning(int command) const;
    // The caller's entry, then (unless nothing is listed) a separator and one entry per program,
    // the one named `current` checked.
    std::vector<PluginMenuEntry> AppendPluginMenu(int command, const std::string& caption, const std::string& current) const;
    // Starts the program of the command: 436 unknown, 434 already running, code 0 with the loader's
    // text when its file may not or cannot be loaded.
    void LaunchPlugin(int number, bool isCommandId);
    // The menu command: the images of the user's view chosen for the program, loaded and prepared,
    // then the program started. Throws KorviaException as the steps refuse.
    void LaunchPlugin(int command, const ViewSelection& view, PluginDocument document);
    static ProgramFlags ParseInstalledPlugins(const std::string& name);
    // Loads the images' pixels and prepares the records of them; throws 482 (code 1) when the
    // user cancelled the load, 438 when the values are incomplete.
    void LoadImageSet(const PluginImageSet& images, KorviaPluginIdentifier& identifier);
    const PLUGINSERIESINFO* SeriesRecords() const { return records_; }
    KorviaPluginIdentifier* PendingIdentifier() const { return pending_.get(); }
    // Code 200 with the force flag to every program holding images of that document.
    void NotifyDocumentPlugins(const CTree* tree, std::int32_t force);

    // Waiting for the programs that hold a closing document's images to end (code 999).
    struct ProgramWait {
        // Handles the events that arrive within the time given (the programs' messages among them).
        std::function<void(std::chrono::milliseconds)> pump;
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
        // Asked each time the limit passes with a program still holding the images: true waits on.
        std::function<bool()> keepWaiting;
        std::chrono::milliseconds limit{30000};
    };
    // Tells the programs (code 200 with `force`) and waits, handling events, until none holds
    // the document's images; false when the user stopped waiting.
    bool WaitForDocumentPrograms(const CTree* tree, bool force, const ProgramWait& wait);

    // What the messages need of the viewer: the synchronous send to a program's window, the
    // import of files (already cut down to the allowed folders) and those folders.
    struct ProgramHooks {
        std::function<void(WindowHandle, const ProgramCopyData&)> sendToWindow;
        std::function<void(const ImportRequest&)> importImages;
        std::vector<std::filesystem::path> importFolders;
        // Loads the pixels of `images` (the progress window shown); false when the user cancelled.
        // Unset: the images load without a window.
        std::function<bool(const std::vector<CImage*>& images, const std::vector<CImage*>& keep)> loadImages;
        // The images the active series window shows (they keep their pixels).
        std::function<std::vector<CImage*>()> shownImages;
        // Takes the images out of the preloader's waiting queue.
        std::function<void(const std::vector<CImage*>&)> unrequestImages;
    };
    void SetProgramHooks(ProgramHooks hooks) { hooks_ = std::move(hooks); }
    // One message of a running program. Only a window a program announced may send (code 2 only
    // while that program is being started); others are ignored. Throws KorviaException: 435 for
    // null arguments, 436 when the projector asked for is not running, 481 for a bad import head,
    // 456 for an import path outside the allowed folders.
    void ProcessCopyDataMessage(WindowHandle sender, const ProgramCopyData* message);

private:
    void SendAnswer(WindowHandle window, std::uintptr_t code, const void* data, std::uint32_t size);
    void SendFailure(WindowHandle window, const std::string& text);
    void ImportImages(const ProgramCopyData& message);
    // Codes 3, 4, 5, 7, 8, 9: another program started with the sender's primary images.
    void StartWithSendersImages(WindowHandle sender, const char* handler, const char* target, const char* otherTarget,
                                bool checkSenderFirst);
    void RequestStudies(WindowHandle sender, const ProgramCopyData& message);
    void LoadSeries(WindowHandle sender, const ProgramCopyData& message);
    void ReleaseSeries(WindowHandle sender, const ProgramCopyData& message);
    // The series of that UID in the document (of that study when several): its images.
    std::vector<CImage*> GetSeriesToVector(const std::string& studyUID, const std::string& seriesUID,
                                           const PluginDocument& document) const;
    std::shared_ptr<KorviaPluginIdentifier> NewIdentifier(PluginDocument document) const;

    int first_ = ids::kAnalysisProgramFirst, last_ = ids::kAnalysisProgramLast;
    ProgramHooks hooks_;
    DataCoupler coupler_;
    const PLUGINSERIESINFO* records_ = nullptr;
    std::shared_ptr<KorviaPluginIdentifier> pending_;
};

}  // namespace korvia::viewer::analysis
