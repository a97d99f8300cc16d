// The series views' MPR lines and volume display, as far as the program has them.
#include <ctime>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "FrameServices.h"
#include "WireCine.h"
#include "WireFiles.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/app/UIDGenerator.h"
#include "korvia/viewer/mpr/MprStorage.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "WireView.h"
#include "korvia/dsx/DSXRecords.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/mpr/MprTool.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"

namespace korvia::viewer::app {

namespace {

mpr::MprToolEngine& MprLineEngine();

constexpr unsigned kTextSavingSeries = 5105, kTextSavingSeriesTitle = 5106;

// The storage dialog of an MPR line's series: its description asked for, the images stored as a
// new series of the study. Cancel keeps the MPR series and its line.
int StoreMprSeries(tools::CMPRTool* line, CSeriesNode* node) {
    auto* series = dynamic_cast<MPRSeries*>(node);
    if (!series) return view::kAnswerNo;
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle("Store MPR Series");
    auto* form = new QFormLayout(&dialog);
    auto* description = new QLineEdit(QString::fromStdString(series->frameText), &dialog);
    description->setMaxLength(64);
    form->addRow("Series description:", description);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return view::kAnswerStoreCancel;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    mpr::StoreRequest request;
    request.description = description->text().trimmed().toStdString();
    CImage* current = nullptr;
    if (auto* input = line ? dynamic_cast<view::GraphicInput*>(line->view) : nullptr) current = input->GetView().GetCurrentImage();
    request.transferSyntax = mpr::StorageSyntax(current);
    // a slab's images lie in no one plane: they carry no position
    if (line)
        if (mpr::MprSampler* sampler = MprLineEngine().Sampler(*line)) request.withPosition = sampler->slab.x == 0 && sampler->slab.y == 0;
    const CUIDGenerator uids(5);
    request.newUID = [&uids] {
        std::string uid;
        uids.NewUID(uid);
        return uid;
    };
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &request.now);
    request.attributeSource = line ? line->GetImage() : nullptr;
    if (!request.attributeSource && series->sourceSeries && series->sourceSeries->GetImageCount() > 0)
        request.attributeSource = series->sourceSeries->GetImage(0);

    kit::qt::CProgressDlg progress(QApplication::activeWindow());
    progress.setWindowTitle(QString::fromStdString(ViewerText(kTextSavingSeriesTitle)));
    progress.SetMessage(QString::fromStdString(ViewerText(kTextSavingSeries)));
    progress.CancelButton()->hide();  // the images are written to the end
    progress.Bar()->setRange(0, series->GetImageCount());
    progress.Bar()->setValue(0);
    progress.show();
    request.progress = [&progress](int done) {
        progress.Bar()->setValue(done);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const mpr::StoreResult result = mpr::StoreMprSeries(ProgramDICOMLibrary(), *series, request);
    // the stored series joins its study in this window, and the window's thumbnails show it
    if (!result.files.empty() && mpr::AddStoredSeries(*series, result.seriesUID)) PostToFrame(ids::kScheduleThumbnails, 0, 0);
    progress.hide();
    QApplication::restoreOverrideCursor();
    sitebase::Log("MPR series stored as " + result.seriesUID + ": " + std::to_string(result.files.size()) + " of " +
                      std::to_string(series->GetImageCount()) + " images" + result.message,
                  sitebase::MISC);
    if (result.message.empty()) return view::kAnswerYes;
    // an image not stored: the MPR series and its line stay, nothing of the user's work is lost
    QMessageBox::warning(QApplication::activeWindow(), "Korvia",
                         QString::fromStdString("Failed to store every image of the MPR series:" + result.message));
    return view::kAnswerStoreCancel;
}

mpr::MprToolEngine& MprLineEngine() {
    static mpr::MprToolEngine engine([] {
        mpr::MprToolEngine::Hooks hooks;
        hooks.stack.loadAttributes = [](CImage& image) {
            if (image.GetHeader()) image.LoadAttributes();
            std::array<std::string, 4> labels;
            image.planeName.clear();
            image.GetOrientationLabel(0, 0, 0, labels);
        };
        hooks.stack.loadPixels = [](const std::vector<CImage*>& slices) {
            // Streamed slices still partial are asked for whole, together; the batch drops what
            // they hold, so nothing else goes through it.
            std::vector<CImage*> partial;
            for (CImage* slice : slices)
                if (slice->factory && slice->factory->GetIdentifier() == dsx_source::kStreaming && CImage::GetPixelData(slice) &&
                    slice->sourceLoadResult == 0)
                    partial.push_back(slice);
            if (!partial.empty()) CImage::LoadImages(partial);
            for (CImage* slice : slices)
                if (!CImage::GetPixelData(slice) && slice->LoadImage(0, 0, 0, 1) != 1) {
                    // the user learns which slice keeps the planes from being built
                    if (view::ViewEnv().message) view::ViewEnv().message(slice->UnreadableText(), 0x30);
                    return false;
                }
            return true;
        };
        hooks.stack.warn = [](const std::string& text) {
            if (view::ViewEnv().message) view::ViewEnv().message(text, 0x30);
        };
        hooks.log = [](const std::string& text) { sitebase::Log(text, sitebase::MISC); };
        hooks.storageDialog = StoreMprSeries;
        hooks.settings = [] {
            const prefs::ProfileValues& v = prefs::TheProfileSettings().current;
            return mpr::MprSettingsFrom(v.mprSliceSeparation, v.mprRangeFrom, v.mprRangeTo);
        };
        // The bilinear pass once a drag pauses.
        hooks.later = [](std::function<void()> f) { QTimer::singleShot(120, [f = std::move(f)] { f(); }); };
        return hooks;
    }());
    return engine;
}

}  // namespace

void WireMpr(FrameServices& frame) {
    view::MprEnvironment& env = view::MprEnv();
    // ask: set with the views' message boxes (InstallViewMessageBoxes).
    env.message = [](const std::string& text, int icon) {
        if (view::ViewEnv().message) view::ViewEnv().message(text, icon);
    };
    env.now = [] {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return local;
    };
    env.volumeRenderingOption = 0;
    // The background readers leave the slices to the MPR build while it reads them.
    env.stopBackground = [&frame] {
        if (CPreloadImage* preloader = Display().preloader) preloader->KillLoadingThreads();
        frame.StopThumbnails();
    };
    env.restartBackground = [&frame] {
        if (CPreloadImage* preloader = Display().preloader; preloader && !preloader->HasThreads())
            preloader->CreateLoadingThreads();
        frame.RestartThumbnails();
    };
    env.stopCine = [&frame] { return PauseCine(frame); };
    env.resumeCine = [&frame] { ResumeCine(frame); };
    env.storingBlocked = [](CImage*) { return false; };
    // The MPR line reformats its stack; the volume display comes with WireVolume, after this.
    env.engine = &MprLineEngine();
    env.makeVolume = nullptr;
}

bool NeedsMissingSubsystem(std::uint16_t command) {
    switch (command) {
    case ids::kVolume:  // volume display, its tool and re-render
    case ids::kVolumeSelectTool:
    case ids::kCropTool:
    case ids::kMip:  // volume projections and option
    case ids::kSimgram:
    case ids::kProjection3:
    case ids::kWindowClip:
    case ids::kHologram:  // hologram order of a volume
    case ids::kOrientation1:  // volume orientations and its reset
    case ids::kOrientation2:
    case ids::kOrientation3:
    case ids::kOrientation4:
    case ids::kOrientation5:
    case ids::kOrientation6:
    case ids::kMpr:
    case ids::kVolumeReset:
    case ids::kOpacityEditor:  // 3-D plug-in operations
    case ids::kRenderModeFirst:  // volume render modes
    case ids::kRenderModeFirst + 1:
    case ids::kRenderModeLast:
        return true;
    default: return false;
    }
}

}  // namespace korvia::viewer::app
