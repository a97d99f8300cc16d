// What other processes tell the viewer through named events: four watcher threads that turn
// signals into frame messages, and, on the user-interface thread, the new-study refresh and the
// new-image pass that places received instances into the open series windows.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::app {

inline constexpr const char* kNewStudyEvent = "Global\\NewStudyEvent";
inline constexpr const char* kNewImageEvent = "Global\\NewImageEvent";
inline constexpr const char* kCompactDatabaseEvent = "Global\\KorviaCompactDatabase";
inline constexpr const char* kMaintainDatabaseEvent = "Global\\KorviaMaintainDatabase";
inline constexpr const char* kMaintainAnswerEvent = "Global\\KorviaEventMaintainDB";
inline constexpr const char* kLocalDatabaseSource = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
// The frame's private message for the maintenance question, asked on the user-interface thread.
inline constexpr unsigned kMaintainRequest = 0x40D;
inline constexpr unsigned kTextNewImagesWarning = 223;
inline constexpr unsigned kTextMaintainQuestion = 61449;

struct SopEntry {
    std::string studyUID, seriesUID, sopInstanceUID;
    int sourceType = 1;  // 0: the viewer's own import
    bool operator==(const SopEntry&) const = default;
};

// The shared SOP queue and the new-image event.
class SopQueueAccess {
public:
    virtual ~SopQueueAccess() = default;
    virtual void ReadAll(std::vector<SopEntry>& out) = 0;  // and empties the queue
    virtual bool Write(const SopEntry& entry) = 0;          // false when the queue refuses it
    virtual void SignalNewImage() = 0;
};
// The site base's queue of this data root.
std::unique_ptr<SopQueueAccess> MakeSharedSopQueue();

// Where a pass reports to the user and the frame.
struct ArrivalOutlet {
    std::function<void(const std::string&)> warn;            // an OK box on the user-interface thread
    std::function<void(const std::string&)> showException;   // the exception dialog
    std::function<void()> scheduleThumbnails;                // message 0x7EB to the frame
    std::function<void(int)> sleepMs;                        // the throttle of a retried entry
};

class NewImagePlacer {
public:
    NewImagePlacer(SopQueueAccess& queue, ArrivalOutlet outlet) : queue_(queue), out_(std::move(outlet)) {}

    // One pass over the open series windows (opening order); `active` is the active child.
    void OnNewImage(const std::vector<contracts::SeriesWindow*>& windows, contracts::SeriesWindow* active);
    // Writes the entries back and signals the event; entries the full queue refuses are kept
    // here and go first into the next pass.
    void RequeuePendingImages(const std::vector<SopEntry>& entries);
    const std::vector<SopEntry>& Overflow() const { return overflow_; }
    // Entries of studies that no window holds yet, kept a while for a window still opening.
    const std::vector<SopEntry>& Held() const { return held_; }
    // How long an entry no window holds, or one that cannot be loaded yet, is tried again
    // before it is given up (and, for the second, its failure shown).
    void SetGrace(std::chrono::milliseconds grace) { grace_ = grace; }

private:
    using Clock = std::chrono::steady_clock;
    bool PlaceInWindow(contracts::SeriesWindow& window, const std::vector<SopEntry>& entries,
                       std::vector<SopEntry>& pending, std::set<std::string>& placed, bool isActive);
    // True while a failed entry is still young enough to be tried again without a word.
    bool StillYoung(std::map<std::string, Clock::time_point>& since, const std::string& sop);
    SopQueueAccess& queue_;
    ArrivalOutlet out_;
    std::vector<SopEntry> overflow_;
    std::vector<SopEntry> held_;
    std::map<std::string, Clock::time_point> heldSince_, failingSince_;
    std::chrono::milliseconds grace_{30000};
};

// The four watchers. Each waits in one-second slices; Stop ends all of them within about one
// second. The callbacks run on the watcher threads and must only post. The new-image watcher
// also calls its callback after a slice without a signal: a pulse that came while it was not
// waiting is lost, and the queue must still be read.
class EventWatchers {
public:
    struct Callbacks {
        std::function<void()> newStudy, newImage, compact, maintain;
    };
    explicit EventWatchers(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
    ~EventWatchers() { Stop(); }
    // Drains the SOP queue first: what was queued before this viewer ran is not placed.
    void Start(SopQueueAccess* drain);
    void Stop();
    bool Running() const { return !threads_.empty(); }

private:
    Callbacks callbacks_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// What a window holding the study tells its reader while the study's last retrieve ended before
// all its images came (it failed part way or was cancelled): that the study is incomplete, how
// far it got and why, in the network queue's words. Empty while there is nothing to tell.
std::string UnfinishedRetrieveNotice(const std::string& studyUID);

// Sets the maintenance answer event (the user said Yes).
void AnswerMaintenance();
// The new-study refresh: queries the local source again when "Refresh Local List" is on and the
// study manager exists, and counts the study in "Number of new Studies received".
void OnNewStudy(bool refreshLocalList, contracts::StudyManager* studyManager);

}  // namespace korvia::viewer::app
