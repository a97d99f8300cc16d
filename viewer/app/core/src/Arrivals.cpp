#include "korvia/viewer/app/Arrivals.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace {

using contracts::SeriesRef;
using contracts::SeriesWindow;

class SharedSopQueue : public SopQueueAccess {
public:
    void ReadAll(std::vector<SopEntry>& out) override {
        std::vector<sitebase::CKORVIASOP> read;
        sitebase::SOPQueue::ReadFromSOPQueue(read);
        for (const auto& e : read)
            out.push_back({e.strStudyInstanceUID, e.strSeriesInstanceUID, e.strSOPInstanceUID,
                           static_cast<int>(e.eSourceType)});
    }
    bool Write(const SopEntry& e) override {
        return sitebase::SOPQueue::WriteToSOPQueue(e.studyUID, e.seriesUID, e.sopInstanceUID,
                                                   static_cast<sitebase::KORVIASOPSourceType>(e.sourceType));
    }
    void SignalNewImage() override {
        if (auto event = platform::NamedEvent::Create(kNewImageEvent, platform::EventReset::Auto)) event->Set();
    }
};

// Whether a view showing `series` shows the entry's instance.
bool ViewShowsEntry(SeriesRef& series, const SopEntry& e) {
    switch (series.GetSeriesType()) {
    case contracts::kSeriesDICOM: return series.GetSeriesUID() == e.seriesUID;
    case contracts::kSeriesEcho:
    case contracts::kSeriesSingleframe: return series.GetUID() == e.seriesUID && series.HasImage(e.sopInstanceUID);
    case contracts::kSeriesMultiframe:
        return series.GetUID() == e.seriesUID && series.GetSourceInstanceUID() == e.sopInstanceUID;
    default: return false;
    }
}

}  // namespace

std::unique_ptr<SopQueueAccess> MakeSharedSopQueue() { return std::make_unique<SharedSopQueue>(); }

bool NewImagePlacer::StillYoung(std::map<std::string, Clock::time_point>& since, const std::string& sop) {
    const Clock::time_point now = Clock::now();
    auto [at, first] = since.try_emplace(sop, now);
    if (first || now - at->second < grace_) return true;
    since.erase(at);
    return false;
}

bool NewImagePlacer::PlaceInWindow(SeriesWindow& window, const std::vector<SopEntry>& entries,
                                   std::vector<SopEntry>& pending, std::set<std::string>& open, bool isActive) {
    contracts::StudyTree* tree = window.GetTree();
    if (!tree) return false;
    std::set<std::string> studies;
    bool seriesAdded = false;
    auto retry = [&](const SopEntry& e) {
        pending.push_back(e);
        if (out_.sleepMs) out_.sleepMs(5);
    };
    for (const SopEntry& e : entries) {
        contracts::StudyRef* study = tree->FindStudy(e.studyUID);
        if (!study) continue;
        open.insert(e.studyUID);
        if (!study->IsSeriesLoaded()) {
            retry(e);
            continue;
        }
        studies.insert(e.studyUID);
        try {
            if (window.HasPresentationGroups() && !study->IsNewImageNoticeShown() && e.sourceType != 0) {
                study->SetNewImageNoticeShown(true);
                if (out_.warn) out_.warn(ViewerText(kTextNewImagesWarning));
            }
            if (SeriesRef* series = study->FindSeries(e.seriesUID)) {
                // one the study brought when it opened (an entry held for it) costs no query
                if (series->HasImage(e.sopInstanceUID)) continue;
                series->LoadDICOMImage(e.sopInstanceUID);
            } else {
                SeriesRef* made = study->AddNewDICOMSeriesWithFirstImage(e.seriesUID, e.sopInstanceUID);
                if (!made || made->GetImageCount() < 1) {
                    retry(e);
                    continue;
                }
                if (out_.scheduleThumbnails) out_.scheduleThumbnails();
                seriesAdded = true;
                if (!window.HasPresentationGroups()) window.ShowNewSeries(made);
            }
            failingSince_.erase(e.sopInstanceUID);
        } catch (const KorviaException& ex) {
            // The receiver queues an instance as it files it; the index may answer for it a
            // moment later. Only a failure that lasts is shown, once, and the entry given up.
            if (StillYoung(failingSince_, e.sopInstanceUID)) {
                retry(e);
            } else {
                sitebase::Log("CMainFrame::OnNewImage --> instance " + e.sopInstanceUID + " given up: " +
                                  ex.GetMessage(),
                              sitebase::MISC);
                if (out_.showException) out_.showException("CMainFrame::OnNewImage: " + ex.GetMessage());
            }
            continue;
        }
        for (int v = 0; v < window.GetViewCount(); ++v) {
            contracts::SeriesView* view = window.GetView(v);
            SeriesRef* shown = view ? view->GetSeries() : nullptr;
            if (!shown || !ViewShowsEntry(*shown, e)) continue;
            view->PreloadImages();
            view->RefreshSeries(0);
        }
    }
    if (isActive && seriesAdded) window.UpdateAfterNewSeries();
    for (const std::string& uid : studies) window.UpdateStudyAfterNewImages(uid);
    return true;
}

void NewImagePlacer::OnNewImage(const std::vector<SeriesWindow*>& windows, SeriesWindow* active) {
    // Older entries first: those held for a window still opening, then those the full queue refused.
    std::vector<SopEntry> entries;
    entries.swap(held_);
    entries.insert(entries.end(), overflow_.begin(), overflow_.end());
    overflow_.clear();
    queue_.ReadAll(entries);
    std::vector<SopEntry> pending;
    std::set<std::string> open;
    for (SeriesWindow* window : windows) {
        // A window without a document or tree has nothing to place into; the others still get
        // every entry, and nothing placed elsewhere is queued a second time.
        if (!window || !PlaceInWindow(*window, entries, pending, open, window == active)) continue;
    }
    // An entry of a study no window holds may belong to one that is being opened: it is kept a
    // while, then dropped.
    for (const SopEntry& e : entries) {
        if (open.count(e.studyUID)) {
            heldSince_.erase(e.sopInstanceUID);
        } else if (StillYoung(heldSince_, e.sopInstanceUID)) {
            held_.push_back(e);
        }
    }
    RequeuePendingImages(pending);
}

void NewImagePlacer::RequeuePendingImages(const std::vector<SopEntry>& entries) {
    if (entries.empty()) return;
    int refused = 0;
    for (const SopEntry& e : entries)
        if (!queue_.Write(e)) {
            overflow_.push_back(e);
            ++refused;
        }
    if (refused)
        sitebase::Log("CMainFrame::RequeuePendingImages --> the SOP queue is full; " + std::to_string(refused) +
                          " instance(s) kept for the next pass",
                      sitebase::MISC);
    queue_.SignalNewImage();
}

void EventWatchers::Start(SopQueueAccess* drain) {
    if (!threads_.empty()) return;
    if (drain) {
        std::vector<SopEntry> old;
        drain->ReadAll(old);
    }
    stop_ = false;
    auto watch = [this](const char* name, std::function<void()> onSignal, bool sweep) {
        auto event = platform::NamedEvent::Create(name, platform::EventReset::Auto);
        if (!event) return;
        while (!stop_.load()) {
            const platform::WaitResult result = event->Wait(std::chrono::milliseconds(1000));
            if (stop_.load() || !onSignal) continue;
            if (result == platform::WaitResult::Signaled || (sweep && result == platform::WaitResult::TimedOut))
                onSignal();
        }
    };
    threads_.emplace_back(watch, kNewStudyEvent, callbacks_.newStudy, false);
    threads_.emplace_back(watch, kNewImageEvent, callbacks_.newImage, true);
    threads_.emplace_back(watch, kCompactDatabaseEvent, callbacks_.compact, false);
    threads_.emplace_back(watch, kMaintainDatabaseEvent, callbacks_.maintain, false);
}

void EventWatchers::Stop() {
    stop_ = true;
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

std::string UnfinishedRetrieveNotice(const std::string& studyUID) {
    if (studyUID.empty()) return {};
    sitebase::QUEUEITEM row{};
    std::snprintf(row.szIdentifier, sizeof row.szIdentifier, "%s", studyUID.c_str());
    std::snprintf(row.szType, sizeof row.szType, "%s", "Receive");
    sitebase::CQueueManager queue;
    const int slot = sitebase::CQueueManager::FindItem(&row);
    if (slot < 0 || !sitebase::CQueueManager::GetItem(slot, &row) || std::strcmp(row.szStatus, "Failed") != 0) return {};
    const std::string message(row.szMessage, ::strnlen(row.szMessage, sizeof row.szMessage));
    // "... 204 of 400 images arrived." says how far it got; a refusal before any image came
    // left nothing here to be incomplete
    if (message.ends_with(" images arrived.") && message.find(" of ") != std::string::npos)
        return "Incomplete study. " + message;
    if (row.nImageCount <= 0) return {};
    return "Incomplete study: " + std::to_string(row.nImageCount) + " images arrived. " +
           (message.empty() ? std::string("The retrieve failed.") : message);
}

void AnswerMaintenance() {
    if (auto event = platform::NamedEvent::Create(kMaintainAnswerEvent, platform::EventReset::Auto)) event->Set();
}

void OnNewStudy(bool refreshLocalList, contracts::StudyManager* studyManager) {
    if (refreshLocalList && studyManager) studyManager->QueryDevice(kLocalDatabaseSource);
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) return;
    int count = sitebase::GetRegLocalMachineInt(&*key, "Number of new Studies received", 1);
    (void)key->SetDword("Number of new Studies received", static_cast<std::uint32_t>(count + 1));
}

}  // namespace korvia::viewer::app
