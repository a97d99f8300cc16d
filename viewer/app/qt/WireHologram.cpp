// The hologram order of a volume view (Volume > Volume > Hologram Preview, 6422): the preview
// and order wizard over the view's built-in volume, then the export on a thread of its own under
// the loading dialog; the worker's notices and the report are shown once it has ended.
#include "WireHologram.h"

#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <thread>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "korvia/holoorder/OrderPackage.h"
#include "korvia/holoorderui/PreviewDlg.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/UIDGenerator.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "korvia/viewer/volumeview/HologramExport.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"
#include "korvia/volumeui/VolumeLoadDlg.h"

namespace korvia::viewer::app {

namespace {

using volumeview::CkvVolumeInterface;

using ids::kHologram;

std::string HologramText(unsigned id) { return ViewerText(id); }

// The built-in volumes of the selected views (the export works on the built-in volume only).
std::vector<std::pair<view::SeriesView*, CkvVolumeInterface*>> SelectedBuiltInVolumes(FrameServices& frame) {
    // An empty list stands for no series window, a blank one or no suitable view, and
    // HologramCommandState disables the command on it. The pointers are borrowed from the window's
    // views and are meant for use at once.
    std::vector<std::pair<view::SeriesView*, CkvVolumeInterface*>> found;
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return found;
    view::window::SeriesWindow& model = window->Model();
    for (int i = 0; i < model.GetViewCount(); ++i) {
        view::SeriesView* v = model.GetView(i);
        if (!v || !v->IsSelected() || v->IsEmpty() || !v->IsVolumeMode()) continue;
        // The cast drops displays of another type. A volume must also have a context, which the
        // preview is built on, and must not be drawn by a plug-in renderer.
        auto* volume = dynamic_cast<CkvVolumeInterface*>(view::GetVolumeDisplay(*v));
        if (volume && volume->Context() && !volume->UsesPluginRenderer()) found.emplace_back(v, volume);
    }
    return found;
}

// The order package's messages of the worker, shown after it.
class CollectedMessages : public IHoloMessages {
public:
    // The worker calls this through GenerateOrder while the user interface thread runs the
    // progress dialog, so the text is only stored under the lock; no message box may be opened
    // from here.
    void Show(const std::string& text) override {
        std::lock_guard hold(lock_);
        texts_.push_back(text);
    }
    std::vector<std::string> Take() {
        std::lock_guard hold(lock_);
        // The exchange leaves an empty list behind, so a text is handed out once.
        return std::exchange(texts_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

void Show(QWidget* parent, const std::string& text, int icon) {
    // 0x10 gives the critical icon; any other value, such as the 0x40 used for the report, gives
    // the information icon.
    QMessageBox box(icon == 0x10 ? QMessageBox::Critical : QMessageBox::Information, QStringLiteral("Korvia"),
                    QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

// Fills the export's setup from the accepted order, runs the export on a worker while a modal
// dialog shows its progress, and returns after the worker has been joined. The closures in the
// setup use the preview and its context, so the caller must keep the preview alive until this
// returns.
void ExportHologram(FrameServices& frame, view::SeriesView& view, holoorderui::CVozovorPreviewDlg& preview) {
    if (!preview.m_pOrderSheet) return;
    const CVoxelOrderRecord& record = preview.m_pOrderSheet->record;
    CkvSimgramContext* front = preview.model.Front();
    CImage* first = view.GetImage(0);
    if (!front || !first) return;

    volumeview::HologramExportSetup setup;
    setup.order.orderId = record.m_strOrderID;
    setup.order.userId = record.m_strLogin;
    setup.order.accountNumber = record.m_strAccount;
    setup.order.localFolder = record.m_strOrderFolder;
    setup.order.online = record.m_bOnline;
    setup.order.includeSeries = record.m_bEntireSeries;
    setup.order.removeName = record.m_bRemovePatientName;
    // The attributes are loaded before the copy is made; the export then works on a CImage of its
    // own rather than on the view's.
    first->LoadAttributes();
    setup.first = std::make_shared<CImage>(*first);
    // The transfer syntax UID (0002,0010) is read from the image on display, not from the first
    // one; without a header the setup keeps its initial value.
    if (CImage* current = view.GetCurrentImage(); current && current->GetHeader())
        current->GetHeader()->GetTagToString(DSXMakeTag(0x0002, 0x0010), setup.transferSyntax);
    setup.seriesImageCount = view.GetImageCount();
    setup.storageDir = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    setup.installDir = viewer::App().InstallDir;
    // An empty folder stays empty instead of turning into the root: "/opt/app" becomes
    // "/opt/app/", while "" remains "".
    if (!setup.installDir.empty() && setup.installDir.back() != '/') setup.installDir += '/';
    setup.ftpServer = sitebase::GetRegLocalMachineStr("Dedaz FTP IP", 0).substr(0, 255);
    setup.library = ProgramDICOMLibrary();
    // The texts are looked up here, before the worker starts, and travel with the setup.
    for (unsigned id : {5178u, 59465u, 59466u, 59467u, 59468u, 59469u, 59470u, 59471u, 59472u, 59473u, 59474u, 59475u,
                        59477u, 59513u, 59514u, 59515u, 59516u, 59517u, 59518u, 59522u, 59523u})
        setup.texts[id] = HologramText(id);
    // Keeps the raw context pointer, so the context must outlive the worker. The sizes are read
    // after GetSlabbedVolume has returned, so that they belong to the data it gave.
    setup.slabbedVolume = [front] {
        volumeview::SlabVolume v;
        v.data = front->GetSlabbedVolume(60, 1);
        v.width = front->m_slabColumns, v.height = front->m_slabRows, v.count = front->m_slabCount;
        v.depth = front->m_slabDepth;
        const float spacing = front->GetPixelSpacing();
        // A zero or negative spacing is replaced by 1.0, so the export gets a positive distance: 0
        // becomes 1.0, 0.7 stays.
        v.sliceSpacing = spacing > 0 ? spacing : 1.0f;
        return v;
    };
    setup.stopSlabbing = [front] { front->StopSlabbing(); };
    auto messages = std::make_shared<CollectedMessages>();
    holoorderui::CVozovorPreviewDlg* dialog = &preview;
    // The closure shares ownership of the message list, and the list is still at hand here after
    // the worker has ended.
    setup.generateOrder = [dialog, front, messages](const std::string& lut, const std::string& vox, const std::string& jpg) {
        holoorder::OrderPaths paths{lut, vox, jpg};
        return holoorder::GenerateOrder(dialog->m_pOrderSheet->record, dialog->model.Placement(), *front, dialog->capture,
                                        paths, *messages);
    };
    setup.newUID = [] {
        std::string uid;
        CUIDGenerator(2).NewUID(uid);
        return uid;
    };

    volumeview::HologramExport exporter(std::move(setup));
    // Runs on the calling thread before any worker exists, so a failure can show its notices
    // directly and return with nothing to join.
    if (!exporter.PrepareFolder()) {
        for (const volumeview::HologramNotice& n : exporter.TakeNotices()) Show(&frame.DialogParent(), n.text, n.icon);
        return;
    }
    CVolumeLoadDlg progress(&frame.DialogParent());
    progress.m_model.m_closeWhenDone = 0;  // the worker's end closes it
    std::atomic<double> percent{0.0};
    progress.m_model.m_progress = &percent;
    // Set by the worker as its last act and polled by the timer. The exit code is a plain int
    // because it is written before this flag and read only after the join.
    std::atomic<bool> finished{false};
    int exitCode = 1;
    std::thread worker([&] {
        exitCode = exporter.Run();
        finished = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &progress, [&] {
        // the message is copied whole on this thread: the dialog never reads one being replaced
        const volumeview::HologramProgress p = exporter.Progress();
        progress.setWindowTitle(QString::fromStdString(p.title));
        progress.m_model.m_message = p.message;
        // Turns the worker's value into a percentage: 30 of a range of 120 gives 25. A range of
        // zero, before the worker has set one, gives 0 instead of a division by zero.
        percent = p.range > 0 ? p.value / p.range * 100.0 : 0.0;
        if (finished) progress.accept();
    });
    // The timer fires inside the dialog's own event loop, so the dialog closes at the first tick
    // after the worker has finished, about 50 ms later at most when the loop is free.
    watch.start(50);
    const bool done = progress.DoModal() == 1;
    watch.stop();
    // A result other than 1 means that the user closed the dialog. Cancel is sent only while the
    // worker still runs, so a run that had already finished is not cancelled.
    if (!done && !finished) exporter.Cancel();
    // Waits for the worker even after a cancel. The join must come before the exit code is read
    // and before the locals that the worker refers to go away; destroying a joinable std::thread
    // would end the program.
    worker.join();
    for (const std::string& text : messages->Take()) Show(&frame.DialogParent(), text, 0x10);
    for (const volumeview::HologramNotice& n : exporter.TakeNotices()) Show(&frame.DialogParent(), n.text, n.icon);
    if (const std::string report = exporter.Report(exitCode); !report.empty()) Show(&frame.DialogParent(), report, 0x40);
}

void ShowHologramPreview(FrameServices& frame, view::SeriesView& view, CkvVolumeInterface& volume) {
    if (!volume.Context()) return;
    // Gaps accepted in the volume need a second consent before an order; anything but OK leaves
    // without a preview.
    if (volume.AcceptedGaps()) {
        QMessageBox ask(QMessageBox::Warning, QStringLiteral("Korvia"), QString::fromStdString(HologramText(59519)),
                        QMessageBox::Ok | QMessageBox::Cancel, &frame.DialogParent());
        if (ask.exec() != QMessageBox::Ok) return;
    }
    holoorderui::CVozovorPreviewDlg preview(&frame.DialogParent());
    // The texts come from image 0, whichever image is on display, and only after LoadAttributes;
    // without that image they keep their initial values.
    if (CImage* first = view.GetImage(0)) {
        first->LoadAttributes();
        preview.m_strAuditText1 = first->patientsName, preview.m_strAuditText2 = first->patientID;
        preview.m_strAuditText3 = first->studyInstanceUID, preview.m_strAuditText4 = first->accessionNumber;
    }
    preview.SetSimgramContext(*volume.Context());
    const auto& centre = volume.Centre();
    preview.SetPatientPositionVolume(centre[0], centre[1], centre[2]);
    preview.SetDefaultAnnotation("");
    if (preview.exec() != QDialog::Accepted) return;
    ExportHologram(frame, view, preview);
}

}  // namespace

static bool IsHologramCommand(std::uint16_t command) { return command == kHologram; }

static std::optional<CommandState> HologramCommandState(FrameServices& frame, std::uint16_t command) {
    if (command != kHologram) return std::nullopt;
    return CommandState{!SelectedBuiltInVolumes(frame).empty(), false};
}

static bool RouteHologramCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kHologram) return false;
    // The views are handled one after another: each preview, and the export that follows it, ends
    // before the next opens. Cancelling one preview does not skip the rest.
    for (auto [view, volume] : SelectedBuiltInVolumes(frame)) ShowHologramPreview(frame, *view, *volume);
    return true;
}

void RegisterHologramCommands(CommandRegistry& registry, FrameServices& frame) {
    // The state is worked out again at the moment of the command. A disabled command returns true,
    // so it counts as handled and nothing opens. Only kHologram may reach this handler: for
    // another command the state is nullopt and there is nothing to dereference.
    registry.Add("hologram", IsHologramCommand, [&frame](std::uint16_t command) { return HologramCommandState(frame, command)->enabled ? RouteHologramCommand(frame, command) : true; },
                 [&frame](std::uint16_t command) { return HologramCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
