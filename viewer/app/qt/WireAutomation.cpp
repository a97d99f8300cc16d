// The automation methods that work on the study lists and the open images: the sources of the
// study manager's tabs, their server lists and study queries, the study manager's filters, and
// the marked images of the active series window written as picture files.
#include <QApplication>
#include <QTabWidget>

#include <mutex>

#include "FrameSession.h"
#include "FrameServices.h"
#include "StudyManagerDialogs.h"
#include "ImagesInStates.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

// The wait cursor for as long as a call runs.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

StudyRootTags ToRecord(const StudyRootFields& f) {
    StudyRootTags r;
    r.PatientID = f.PatientID;
    r.PatientsName = f.PatientsName;
    r.PatientsSex = f.PatientsSex;
    r.PatientsBirthDate = f.PatientsBirthDate;
    r.AccessionNumber = f.AccessionNumber;
    r.StudyDescription = f.StudyDescription;
    r.StudyDate = f.StudyDate;
    r.StudyTime = f.StudyTime;
    r.StudyID = f.StudyID;
    r.Modality = f.Modality;
    r.NameOfPhysicianReadingStudy = f.NameOfPhysicianReadingStudy;
    r.ReferringPhysiciansName = f.ReferringPhysiciansName;
    r.StudyInstanceUID = f.StudyInstanceUID;
    return r;
}

StudyRootFields ToFields(const StudyRootTags& r) {
    return {r.PatientID,        r.PatientsName, r.PatientsSex, r.PatientsBirthDate,          r.AccessionNumber,
            r.StudyDescription, r.StudyDate,    r.StudyTime,   r.StudyID,                    r.Modality,
            r.NameOfPhysicianReadingStudy,      r.ReferringPhysiciansName,                   r.StudyInstanceUID};
}

}  // namespace

bool CFrameSessionHost::HasSource(const std::string& guid) {
    if (DSXPluginManager* plugins = GetDSXPluginManager(); plugins && plugins->GetFactory(guid)) return true;
    // The local index is the frame's own source, not a plug-in's.
    return guid == kLocalDatabaseSource && App().StudyIndexDatabase;
}

DSXDeviceCtrl* CFrameSessionHost::DeviceListOf(const std::string& guid) {
    studies::StudyManager* studyManager = services_.StudyManagerModel();
    DSXObjectFactory* factory = SourceById(guid);
    const int tab = factory && studyManager ? studyManager->FindTab(factory) : -1;
    return tab >= 0 ? studyManager->GetTab(tab).device.get() : nullptr;
}

std::optional<std::vector<int>> CFrameSessionHost::SelectedServers(const std::string& guid) {
    DSXDeviceCtrl* device = DeviceListOf(guid);
    if (!device) return std::nullopt;
    std::vector<int> servers;
    for (int server = device->GetFirstSelected(); server > 0; server = device->GetNextSelected())
        servers.push_back(server);
    return servers;
}

std::optional<std::vector<StudyRootFields>> CFrameSessionHost::QueryStudies(const std::string& guid, int server,
                                                                             const StudyRootFields& keys) {
    DSXObjectFactory* factory = SourceById(guid);
    if (!factory) return std::nullopt;
    WaitCursor wait;
    std::unique_ptr<DSXStudyRootQuery> query(factory->CreateDSXStudyRootQuery());
    if (!query) return std::nullopt;
    StudyRootTags match = ToRecord(keys);
    match.DeviceID = server;
    int status = 0;
    if (!query->Open(match, &status)) return std::nullopt;
    std::vector<StudyRootFields> found;
    StudyRootTags record;
    while (query->GetNext(record)) {
        found.push_back(ToFields(record));
        record = StudyRootTags{};
    }
    return found;
}

int CFrameSessionHost::SelectServers(const std::string& guid, const std::vector<std::string>& names) {
    DSXDeviceCtrl* device = DeviceListOf(guid);
    if (!device || names.empty()) return -1;
    std::vector<const char*> texts;
    for (const std::string& name : names) texts.push_back(name.c_str());
    return device->SelectByAETitles(texts.data(), static_cast<int>(texts.size()));
}

bool CFrameSessionHost::DicomWildcards() { return Settings().DICOMWildcards != 0; }

bool CFrameSessionHost::OpenSearch(const std::string& guid, const std::string& patientId, const std::string& accession,
                                   bool runQuery) {
    studies::StudyManager* studyManager = services_.StudyManagerModel();
    studies::StudyManagerDialog* dialog = services_.StudyManagerWindow();
    DSXObjectFactory* factory = SourceById(guid);
    if (!studyManager || !dialog || !factory) return false;
    // The filters from scratch with the caller's two keys, shown in the dialog before its tab
    // changes (a tab change takes the controls' values).
    studyManager->ClearFilter();
    studyManager->Fields().patientID = patientId;
    studyManager->Fields().accessionNumber = accession;
    dialog->ShowControls();
    const int tab = studyManager->FindTab(factory);
    if (dialog->Tabs()->currentIndex() != tab) dialog->Tabs()->setCurrentIndex(tab);
    if (studyManager->CurrentTabIndex() != tab) {
        studyManager->SelectTab(tab);
        dialog->ShowControls();
    }
    if (runQuery) {
        WaitCursor wait;
        studyManager->QueryDevice(factory, true);
    }
    return true;
}

std::optional<std::vector<MarkedImage>> CFrameSessionHost::MarkedImages() {
    marked_.clear();
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(services_.GetActiveSeriesWindow());
    if (!window || services_.IsActiveSeriesWindowBlank() || !window->Document()) return std::nullopt;
    view::SeriesView* first = window->Model().GetView(0);
    CTree* tree = window->Model().GetTree();
    if (!first || !tree) return std::nullopt;
    std::lock_guard lock(window->Document()->GetLock());
    std::vector<MarkedImage> found;
    if (tree->GetMarkedImageCount() == 0) return found;
    // Every display state of every series: an image marked in one of them is written as that
    // state shows it.
    ForEachImageInState(*tree, [&](const ImageInState& v) {
        if (!v.attributes->marked) return;
        v.image->LoadAttributes();
        found.push_back({v.image->sopInstanceUID, v.imageIndex, marked_.size()});
        marked_.push_back({v.image, v.settings, v.attributes, v.settings->GetSeriesIndex(), v.seriesCount, v.imageIndex,
                           v.series->GetImageCount()});
    });
    return found;
}

void CFrameSessionHost::RenderBitmap(const BitmapFile& file, int format) {
    if (file.item >= marked_.size()) return;
    const MarkedTile& tile = marked_[file.item];
    WaitCursor wait;
    OverlayOptions options;
    options.ShowText = tile.settings->overlayTextMode > 0;
    // A file that cannot be written is the log's; the next image is written all the same.
    const ExportPlace place{tile.seriesIndex, tile.seriesCount, tile.imageIndex, tile.imageCount};
    if (!tile.image->RenderToBitmapFile(file.path.string(), tile.settings, tile.attributes, &options, 1, format, place))
        sitebase::Log("CImage::RenderToBitmapFile --> " + file.path.string() + " not written", sitebase::MISC);
}

}  // namespace korvia::viewer::app
