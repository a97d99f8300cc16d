// Burn to disc (6382): the marked images of the active series window that are stored on this
// workstation go to the disc export, which asks the user how to write them.
#include <QApplication>
#include <QMessageBox>

#include <map>
#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "WireView.h"
#include "ImagesInStates.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/disc/DiscFront.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/dsx/DSXLocalHeader.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/BurnSelection.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

using ids::kBurnDisc;

namespace {

constexpr unsigned kTextNoImagesSelected = 408;
constexpr std::size_t kBurnCapabilityWord = 10;

class DiscMessages : public disc::IDiscMessages {
public:
    explicit DiscMessages(QWidget* parent) : parent_(parent) {}
    void ShowError(const std::string& text) override { QMessageBox::warning(parent_, "Korvia", QString::fromStdString(text)); }
    bool AskRetry(const std::string& text) override {
        return QMessageBox::warning(parent_, "Korvia", QString::fromStdString(text), QMessageBox::Retry | QMessageBox::Cancel) ==
               QMessageBox::Retry;
    }

private:
    QWidget* parent_;
};

BurnImage ImageValues(CImage& image) {
    BurnImage b;
    b.sopInstanceUID = image.sopInstanceUID;
    b.sopClassUID = image.sopClassUID;
    b.imageType = image.imageType;
    b.patientsName = image.patientsName;
    b.patientID = image.patientID;
    b.patientsBirthDate = image.patientsBirthDate;
    b.patientsSex = image.patientsSex;
    b.studyInstanceUID = image.studyInstanceUID;
    b.studyDate = image.studyDate;
    b.studyTime = image.studyTime;
    b.studyDescription = image.studyDescription;
    b.studyID = image.studyID;
    b.accessionNumber = image.accessionNumber;
    b.referringPhysiciansName = image.referringPhysiciansName;
    b.institutionName = image.institutionName;
    b.modality = image.modality;
    b.seriesInstanceUID = image.seriesInstanceUID;
    b.seriesNumber = image.seriesNumber;
    b.seriesDescription = image.seriesDescription;
    b.instanceNumber = image.instanceNumber;
    b.contentDate = image.contentDate;
    b.contentTime = image.contentTime;
    b.imageComments = image.imageComments;
    b.frameNumber = image.frameNumber;
    if (auto* local = dynamic_cast<DSXLocalHeader*>(image.GetHeader())) b.file = local->GetFilePath();
    // The disc's records carry the image's own values, in its own set: the image keeps them read
    // for its corner texts, without the set they were written in.
    if (DSXHeader* header = image.GetHeader()) {
        auto own = [header](unsigned short group, unsigned short element, std::string& field) {
            std::string value;
            if (header->GetTagToString(DSXMakeTag(group, element), value) == DSX_HEADER_OK) field = value;
        };
        own(0x0008, 0x0005, b.characterSet);
        own(0x0010, 0x0010, b.patientsName);
        own(0x0008, 0x1030, b.studyDescription);
        own(0x0008, 0x0090, b.referringPhysiciansName);
        own(0x0008, 0x0080, b.institutionName);
        own(0x0008, 0x103E, b.seriesDescription);
        own(0x0020, 0x4000, b.imageComments);
    }
    return b;
}

bool Burnable(DSXObjectFactory* factory, std::map<DSXObjectFactory*, bool>& known) {
    if (!factory) return false;
    auto it = known.find(factory);
    if (it != known.end()) return it->second;
    std::unique_ptr<DSXConfigManager> config(factory->CreateDSXConfigManager());
    DSXSOURCEINFO info;
    if (config) config->GetSourceInfo(info);
    return known[factory] = config && info.Fields[kBurnCapabilityWord] != 0;
}

// Every image of every display state of every series, in the tree's order; `sources` gets the
// image of each candidate that would go to the disc (else null).
std::vector<BurnCandidate> Candidates(view::window::qt::SeriesWindowFrame& window, std::vector<CImage*>& sources) {
    std::vector<BurnCandidate> found;
    CTree* tree = window.Model().GetTree();
    if (!tree || !window.Document()) return found;
    std::lock_guard lock(window.Document()->GetLock());
    std::map<DSXObjectFactory*, bool> burnable;
    ForEachImageInState(*tree, [&](const ImageInState& v) {
        const bool mpr = v.series->GetSeriesType() == CSeriesNode::SERIES_MPR;
        BurnCandidate c;
        c.burnable = Burnable(v.image->factory, burnable);
        c.marked = v.attributes->marked;
        c.mprSeries = mpr;
        if (c.burnable && c.marked && !mpr) {
            v.image->LoadAttributes();
            c.image = ImageValues(*v.image);
        }
        sources.push_back(c.burnable && c.marked && !mpr ? v.image : nullptr);
        found.push_back(std::move(c));
    });
    return found;
}

void OnBurnDisc(FrameServices& frame) {
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window) return;
    std::vector<CImage*> sources;
    std::vector<BurnCandidate> candidates = Candidates(*window, sources);
    // An image whose pixels its source cannot give would go to the disc damaged (or fail the
    // whole package): it is named and left off. Each is read once and let go again.
    std::string unreadable;
    int left = 0;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::map<CImage*, bool> readable;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            CImage* image = sources[i];
            if (!image) continue;
            auto known = readable.find(image);
            if (known == readable.end()) {
                bool ok = CImage::GetPixelData(image) != nullptr;
                if (!ok) {
                    ok = image->LoadImage(0, 0, 0, 1) == 1 || !image->CannotBeRead();
                    if (CImage::GetPixelData(image)) image->UnloadImage(false);
                    if (!ok) unreadable += (left++ ? "\n" : "") + image->UnreadableText();
                }
                known = readable.emplace(image, ok).first;
            }
            if (!known->second) candidates[i].marked = false;
        }
        QApplication::restoreOverrideCursor();
    }
    if (!unreadable.empty())
        QMessageBox::warning(&frame.DialogParent(), "Korvia",
                             QString::fromStdString(unreadable + (left == 1 ? "\nIt is left off the disc." : "\nThey are left off the disc.")));
    const BurnSelection selection = SelectBurnImages(candidates);
    switch (selection.outcome) {
    case BurnOutcome::NothingMarked:
        QMessageBox::information(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextNoImagesSelected)));
        return;
    case BurnOutcome::MprSeries: QMessageBox::warning(&frame.DialogParent(), "Korvia", kBurnMprSeries); return;
    case BurnOutcome::NoFiles: QMessageBox::warning(&frame.DialogParent(), "Korvia", kBurnNoFiles); return;
    case BurnOutcome::Ready: break;
    }
    // The disc gets the window's marked images only: studies chosen in the Study Manager besides
    // them are named before the set-up, so that nobody takes the disc for the chosen list.
    std::vector<std::string> chosen;
    if (studies::StudyManager* manager = frame.StudyManagerModel())
        if (studies::StudyListModel* list = manager->CurrentList())
            for (int row : list->Selection()) chosen.push_back(list->Row(row).Record().StudyInstanceUID);
    if (const std::string note = BurnScopeNote(selection.images, chosen); !note.empty())
        QMessageBox::information(&frame.DialogParent(), "Korvia", QString::fromStdString(note));
    disc::CCDExportFile exportFile = BuildExportFile(selection.images);
    exportFile.strExportFolder = sitebase::GetRegLocalMachineStr("CD Dir", 1);
    disc::CCDWinUserInterface ui;
    DiscMessages messages(&frame.DialogParent());
    disc::CKorviaDiscPipeline pipeline(ui, messages);
    disc::CDUIARGUMENTS arguments;
    arguments.wLangId = 1033;
    arguments.strInstallFolder = disc::DiscProgramFolder();
    arguments.strToolsFolder = disc::DiscToolsFolder();
    arguments.fCapacity = static_cast<float>(Settings().CDCapacity > 0 ? Settings().CDCapacity : 600);
    if (const int status = pipeline.Initialize(true, &arguments); status != 0) {
        sitebase::Log("CMainFrame::OnBurnDisc --> the disc export did not start (" + std::to_string(status) + ")",
                      sitebase::MISC);
        QMessageBox::warning(&frame.DialogParent(), "Korvia", "The disc export could not be started.");
        return;
    }
    audit::AuditLog* log = AuditClient() ? AuditClient()->GetAuditLog() : nullptr;
    std::unique_ptr<disc::AuditTrailLog> trail = log ? std::make_unique<disc::AuditTrailLog>(*log) : nullptr;
    pipeline.Run(&exportFile, trail.get(), trail != nullptr);
    pipeline.Destroy();
}

}  // namespace

static bool RouteBurnCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kBurnDisc) return false;
    OnBurnDisc(frame);
    return true;
}

bool CanBurnToDisc(view::window::SeriesWindow* window) {
    if (!window || window->IsBlank()) return false;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* v = window->GetView(i);
        if (!v || !v->IsSelected()) continue;
        const CImage* image = v->GetCurrentImage();
        if (image && image->factory && image->factory->GetIdentifier() == dsx_source::kLocalDatabase) return true;
    }
    return false;
}

static std::optional<CommandState> BurnCommandState(FrameServices& frame, std::uint16_t command) {
    if (command != kBurnDisc) return std::nullopt;
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return CommandState{window && CanBurnToDisc(&window->Model()), false};
}

void RegisterBurnCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add(
        "burn", [](std::uint16_t command) { return command == kBurnDisc; },
        [&frame](std::uint16_t command) { return RouteBurnCommand(frame, command); },
        [&frame](std::uint16_t command) { return BurnCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
