// The hologram order's files: the order package, one DICOM image per slab of the preview's slab
// volume, the source series (whole, or one sample file) and the cabinet that holds them; kept in
// the order folder for an offline order, uploaded by FTP for an online one. The worker runs on a
// thread of its own; the user-interface thread reads its progress, may cancel it, and shows its
// notices and the report once it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvia/viewer/volumeview/FileTransfer.h"

namespace korvia::objects {
class CDICOMLibrary;
}
namespace korvia::holoorder {
class OrderCabinet;
}

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::volumeview {

// What the order wizard chose.
struct HologramOrderChoice {
    std::string orderId, userId, accountNumber, localFolder;
    bool online = false, includeSeries = false, removeName = false;
};

// The preview's slab volume: count slabs of width x height 16-bit values one after the other.
struct SlabVolume {
    const std::uint16_t* data = nullptr;
    int width = 0, height = 0, count = 0;
    float sliceSpacing = 1.0f;  // millimetres between the volume's slices
    int depth = 0;              // depth of the slabbed range, in slices
};

struct HologramExportSetup {
    HologramOrderChoice order;
    // The template of every attribute (image 0 of the view's series), copied.
    std::shared_ptr<const CImage> first;
    std::string transferSyntax;  // of the view's current image; empty: implicit little endian
    int seriesImageCount = 0;
    std::string storageDir, installDir;
    std::string ftpServer;    // empty: none set up
    bool requireTls = true;   // the account number is the FTP password
    objects::CDICOMLibrary* library = nullptr;
    // Texts by string id (loaded on the user-interface thread).
    std::map<unsigned, std::string> texts;
    // The preview's side: the slab volume (null data when it cannot be made or was stopped),
    // stopping it, and the order package written to the three paths.
    std::function<SlabVolume()> slabbedVolume;
    std::function<void()> stopSlabbing;
    std::function<bool(const std::string& lut, const std::string& parameters, const std::string& snapshot)> generateOrder;
    std::function<std::string()> newUID;
};

// The progress as the dialog shows it; a message is replaced whole.
struct HologramProgress {
    std::string title, message;
    double range = 100, value = 0;
};

struct HologramNotice {
    std::string text;
    int icon = 0;  // 0x10 error, 0 plain
};

class HologramExport {
public:
    explicit HologramExport(HologramExportSetup setup);
    ~HologramExport();
    HologramExport(const HologramExport&) = delete;
    HologramExport& operator=(const HologramExport&) = delete;

    // The export folder: the local folder (made; an invalid name is refused with 59466), or the
    // install folder followed by "Zivoded". False only for the refused name (see Notices()).
    bool PrepareFolder();
    const std::filesystem::path& Folder() const { return folder_; }

    // The worker: 0 when the order was stored or uploaded, 1 when it failed or was cancelled.
    int Run();
    // User-interface thread: the user cancelled the progress dialog.
    void Cancel();

    HologramProgress Progress() const;
    // What the worker reported; shown by the user-interface thread after the worker ended.
    std::vector<HologramNotice> TakeNotices();
    // The closing message of an export that ended with `exitCode` (empty: nothing more to say).
    std::string Report(int exitCode);

    // "ORDER_007.dcm", "ORDER_1000.dcm".
    static std::string SlabFileName(const std::string& orderId, int slab);
    // Position of slab i of n along the stack (one slab lies at 0).
    static float SlabPosition(int slab, int count, float sliceSpacing, int depth);

private:
    struct Paths {
        std::filesystem::path lut, parameters, snapshot, cabinet;
    };
    std::string Text(unsigned id) const;
    void Notice(const std::string& text, int icon);
    void SetMessage(const std::string& text);
    void SetRange(double range);
    void SetValue(double value);
    bool Cancelled();
    bool WriteSlab(int slab, const SlabVolume& volume, const std::string& studyUID, const std::string& seriesUID);
    bool Anonymise(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& name);
    int FailBeforeUpload();
    void DropPacked();
    int Upload();
    void DropTransfer();

    HologramExportSetup setup_;
    std::filesystem::path folder_;
    Paths paths_;
    std::unique_ptr<holoorder::OrderCabinet> cabinet_;
    std::vector<std::filesystem::path> packed_;  // in the cabinet, deleted once it is written
    std::atomic<int> cancel_{0};
    int uploadFailed_ = 0;
    std::string uploadError_;
    mutable std::mutex lock_;  // progress, notices and the transfer
    HologramProgress progress_;
    std::vector<HologramNotice> notices_;
    std::unique_ptr<CFileTransfer> transfer_;
};

}  // namespace korvia::viewer::volumeview
