/*
 * Exports the marked images of the active series window as a video. ExportVideo collects the
 * frames while it holds the document lock, takes the starting size from the first frame and, where
 * possible, the rate from the stored file, then runs a modal dialog over a MarkedFrames source.
 * The frames refer to images of the window instead of copying them, so those must live until the
 * dialog closes. Images that could not be read are gathered during rendering and reported once at
 * the end.
 */
#include "WireVideoExport.h"

#include <QMessageBox>

#include <cstring>
#include <cstdlib>
#include <mutex>
#include <set>

#include "ImagesInStates.h"
#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "WireOutput.h"
#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "dicora/dicora.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/app/DSXDICOMFile.h"
#include "korvia/viewer/app/ImageOutput.h"
#include "korvia/viewer/avi/qt/SeriesAviDialog.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

// The frames keep the order in which ForEachImageInState visits the images. A return inside the
// callback leaves out one image and the walk goes on.
std::vector<VideoFrame> CollectVideoFrames(CTree& tree, const std::function<bool(int, CImage&)>& prepare) {
    std::vector<VideoFrame> frames;
    ForEachImageInState(tree, [&](const ImageInState& v) {
        // the states the marked count counts: shown by a view of the window
        if (!v.attributes->marked || v.settings->empty || v.settings->shownNowhere) return;
        // Only these two series types need prepare; others go in without it being called. If there
        // is no prepare function, or it returns false, the image is left out.
        const int type = v.series->GetSeriesType();
        if ((type == CSeriesNode::SERIES_MPR || type == CSeriesNode::SERIES_FUSION) && !(prepare && prepare(type, *v.image)))
            return;
        frames.push_back({v.image, v.settings, v.attributes, v.imageIndex, v.seriesIndex, v.seriesCount, v.series->GetImageCount()});
    });
    return frames;
}

namespace {

// The toolkit's application for reading one file, released with it.
class ReadingApplication {
public:
    // On failure the id stays at -1, which callers must test before they open a file. A library
    // that is already initialised is no failure.
    ReadingApplication() {
        const DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
        if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) return;
        if (DK_Register_Application(&id_, "KORVIA_AVI") != DK_NORMAL_COMPLETION) id_ = -1;
    }
    // Gives back the registration only; the library itself stays initialised.
    ~ReadingApplication() {
        if (id_ >= 0) DK_Release_Application(&id_);
    }
    int Id() const { return id_; }

private:
    int id_ = -1;
};

// Gives -1 for a missing tag, an empty text or one that does not start with a number. strtod stops
// at the first character that does not fit, so "12.5 " gives 12.5 while "abc" gives -1.
double DecimalValue(DSXDICOMFile& file, std::uint16_t group, std::uint16_t element) {
    std::string text;
    if (file.GetTagValue(group, element, text) != 0 || text.empty()) return -1;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? value : -1;
}

}  // namespace

// A rate applies only when at least two frames all come from one stored instance. Instance UIDs A,
// A, B give -1, which stands for no stored rate, as does a file that cannot be found or opened.
double StoredFrameRate(const std::vector<VideoFrame>& frames, const std::function<std::string(CImage&)>& fileOf) {
    if (frames.size() < 2) return -1;
    for (const VideoFrame& f : frames)
        if (f.image->sopInstanceUID != frames.front().image->sopInstanceUID) return -1;
    const std::string path = fileOf ? fileOf(*frames.front().image) : std::string();
    if (path.empty()) return -1;
    // Declared before the file so that it is destroyed after it: the file object goes while its
    // application id is still registered.
    ReadingApplication application;
    if (application.Id() < 0) return -1;
    DSXDICOMFile file(application.Id());
    if (file.Open(path, false) != 0) return -1;
    // The recommended display frame rate goes first, and the cine rate is read only when that is
    // missing or negative. With no recommended rate and a cine rate of 15 the result is 15; a
    // recommended 0 is kept.
    const double recommended = DecimalValue(file, 0x0008, 0x2144);
    return recommended >= 0 ? recommended : DecimalValue(file, 0x0018, 0x0040);
}

namespace {

using view::window::qt::SeriesWindowFrame;

// The frames drawn one at a time as the views show them, each audited once it is written.
class MarkedFrames : public avi::VolumeFrames {
public:
    MarkedFrames(FrameServices& frame, std::vector<VideoFrame> frames) : frame_(frame), frames_(std::move(frames)) {}
    // Needs room for width * height * 4 bytes in pixels. The position does not move here: until
    // Advance is called, another call draws the same frame again. False means that the frames are
    // used up or that this one failed.
    bool Render(unsigned char* pixels, int width, int height) override {
        if (next_ >= frames_.size()) return false;
        const VideoFrame& f = frames_[next_];
        try {
            OverlayOptions options;
            options.ShowText = f.settings->overlayTextMode > 0;
            std::vector<unsigned char> bits;
            // The series pair goes before the image pair here, while CollectVideoFrames fills a
            // VideoFrame with the image index first.
            const ExportPlace place{f.seriesIndex, f.seriesCount, f.imageIndex, f.imageCount};
            if (!f.image->RenderToDC(bits, f.settings, f.attributes, &options, 1, width, height, place) ||
                bits.size() < static_cast<std::size_t>(width) * height * 4)
                return false;
            // The size check above keeps this copy from reading past the end of bits: a 512 x 512
            // frame needs 1,048,576 bytes. The cast comes first so that the product is not worked
            // out in int.
            std::memcpy(pixels, bits.data(), static_cast<std::size_t>(width) * height * 4);
            // the frame keeps its place and shows the failure, as the tile does; the image is named after
            if (f.image->CannotBeRead() && !told_.contains(f.image)) {
                // Remembered by image, so one that is drawn several times adds a single line to
                // the text.
                told_.insert(f.image);
                unreadable_ += (unreadable_.empty() ? "" : "\n") + f.image->UnreadableText();
            }
            f.image->LoadAttributes();
            if (audit::AuditLogClient* client = AuditClient())
                client->LogEvent(audit::kAuditEventExport, f.image->studyInstanceUID, f.image->accessionNumber,
                                 f.image->patientID, f.image->patientsName, false);
        } catch (const KorviaException& e) {
            // An error from the viewer fails the frame, whereas the handler below only shows its
            // message and lets the call return true.
            frame_.ShowMessage(e.GetMessage() + "\nCKorviaAVIWriter::AddFrame", "Korvia");
            return false;
        } catch (const audit::KorviaException& e) {
            // the frame is written; the audit service's failure is told
            frame_.ShowMessage(e.GetMessage(), "Korvia");
        }
        return true;
    }
    void Advance() override { ++next_; }
    // Only the position goes back. told_ and unreadable_ are kept, so a second pass does not
    // repeat a sentence.
    void Restart() override { next_ = 0; }
    // A sentence for each image of the video its source could not give.
    const std::string& Unreadable() const { return unreadable_; }

private:
    FrameServices& frame_;
    std::vector<VideoFrame> frames_;
    std::size_t next_ = 0;
    std::set<const CImage*> told_;
    std::string unreadable_;
};

void ExportVideo(FrameServices& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window) return;
    window->Model().MarkAllSettingsUnused();
    CTree* tree = window->Model().GetTree();
    // A blank window or a missing tree counts as 0 marked images, so the tree is not touched in
    // either case.
    const int marked = window->Model().IsBlank() || !tree ? 0 : tree->GetMarkedImageCount();
    if (marked == 0) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", "No images have been marked for export.");
        return;
    }
    std::vector<VideoFrame> frames;
    {
        // Held only for this block, so the document is not locked while the dialog is open.
        std::lock_guard lock(window->Document()->GetLock());
        view::SeriesView* first = window->Model().GetView(0);
        // MPR images are brought up to date against the view at index 0; without that view they
        // are left out.
        frames = CollectVideoFrames(*tree, [first](int type, CImage& image) {
            // a fused picture needs a fusion renderer, which the program has not
            return type == CSeriesNode::SERIES_MPR && first && view::UpdateMPRImage(*first, image);
        });
    }
    // marked images none of which can be drawn: said so rather than an empty video
    if (frames.empty()) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", "No images have been marked for export.");
        return;
    }
    // Must be built before the frames are moved into the source below, since it reads their count
    // and the first image. That first image sets the size for the whole video.
    avi::SeriesAviModel start(static_cast<int>(frames.size()), frames.front().image->columns, frames.front().image->rows,
                              StoredFrameRate(frames, StoredFileOf));
    MarkedFrames source(frame, std::move(frames));
    avi::qt::SeriesAviDialog dialog(source, start, &frame.DialogParent());
    dialog.choosePath = [&frame] { return ChooseVideoPath(frame.DialogParent()); };
    dialog.exec();
    // Read after the dialog has closed, because the text grows while frames are drawn.
    if (!source.Unreadable().empty())
        QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(source.Unreadable()));
}

}  // namespace

static bool IsVideoExportCommand(std::uint16_t command) { return command == kVideoExport; }

static bool RouteVideoExportCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kVideoExport) return false;
    ExportVideo(frame);
    return true;
}

// An active window is enough to enable the command. Whether anything is marked is found out when
// it runs, and ExportVideo tells the user if nothing is.
static std::optional<CommandState> VideoExportCommandState(FrameServices& frame, std::uint16_t command) {
    if (command != kVideoExport) return std::nullopt;
    return CommandState{frame.GetActiveSeriesWindow() != nullptr, false};
}

void RegisterVideoExportCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("video export", IsVideoExportCommand, [&frame](std::uint16_t command) { return RouteVideoExportCommand(frame, command); },
                 [&frame](std::uint16_t command) { return VideoExportCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
