/*
 * Updates the queued thumbnails of the current study on one low-priority thread. The queue is a
 * list of groups keyed by study UID, and the worker walks it without a lock, so the functions that
 * add or drop thumbnails or change the current key stop the thread first. They leave it stopped,
 * and the caller goes on with Restart. Each pass calls Update on the thumbnails still open and
 * sets the ready event for a new picture; the caller polls that event and the finished flag.
 */
#include "korvia/viewer/thumbnails/ThumbnailGenerator.h"

#include <algorithm>
#include <map>

#include <pthread.h>
#include <sched.h>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/thumbnails/Thumbnail.h"

namespace korvia::viewer::thumbnails {

namespace {
std::atomic<long> startCounter{0};
}  // namespace

ThumbnailGenerator::~ThumbnailGenerator() {
    Stop();
    groups_.clear();
}

bool ThumbnailGenerator::Start() {
    std::lock_guard<std::mutex> hold(startStop_);
    if (worker_.joinable()) return true;
    // The counter is shared by the whole process, so two generators do not get the same name.
    stopName_ = "KillThumbnailGeneratorThread" + std::to_string(++startCounter);
    {
        // Cleared before the thread is made; otherwise the new worker would find the old request
        // and return at once.
        std::lock_guard<std::mutex> stop(stopLock_);
        stopRequested_ = false;
    }
    worker_ = std::thread([this] {
        // idle priority: viewing is never slowed by the thumbnails
        sched_param none{};
        // The idle policy requires priority 0. The result is not checked, so if the call fails the
        // thread runs with the priority it has.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        Run();
    });
    return true;
}

// Expects startStop_ to be held. The join waits until a running Update returns, so this must not
// be called from the worker itself.
bool ThumbnailGenerator::StopLocked() {
    if (!worker_.joinable()) return true;
    {
        // Setting the flag under the lock keeps the worker from missing the signal between its
        // test and its wait.
        std::lock_guard<std::mutex> stop(stopLock_);
        stopRequested_ = true;
    }
    stopSignal_.notify_all();
    worker_.join();
    return true;
}

bool ThumbnailGenerator::Stop() {
    std::lock_guard<std::mutex> hold(startStop_);
    return StopLocked();
}

bool ThumbnailGenerator::IsRunning() const {
    std::lock_guard<std::mutex> hold(startStop_);
    return worker_.joinable();
}

// With an empty queue no thread is started and the result is false.
bool ThumbnailGenerator::Restart() {
    Stop();
    imagesReleased_ = false;
    if (!groups_.empty()) return Start();
    working_ = false;
    return false;
}

void ThumbnailGenerator::SetCurrentKey(const std::string& key) {
    Stop();  // the worker reads the key
    currentKey_ = key;
}

bool ThumbnailGenerator::Enqueue(CThumbnail* thumbnail) {
    if (!thumbnail) return false;
    Stop();  // the worker walks the queue without a lock
    // A finished thumbnail is not queued, but working_ still goes up; the worker's next pass sets
    // it from the groups.
    if (thumbnail->IsRendered()) {
        working_ = true;
        return true;
    }
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const auto& g) { return g && g->key == thumbnail->studyUID; });
    if (group == groups_.end()) {
        auto made = std::make_unique<ThumbnailGroup>();
        made->key = thumbnail->studyUID;
        groups_.push_back(std::move(made));
        group = groups_.end() - 1;
    }
    (*group)->thumbnails.push_back(thumbnail);
    working_ = true;
    return true;
}

// Groups hold plain pointers, so a group has to be removed before its thumbnails are deleted. The
// worker is stopped when this returns.
bool ThumbnailGenerator::RemoveGroup(const std::string& key) {
    Stop();
    if (groups_.empty()) {
        working_ = false;
        return true;
    }
    const std::string wanted = Trim(key);
    std::erase_if(groups_, [&](const auto& g) { return !g || g->key == wanted; });
    if (groups_.empty()) working_ = false;
    return true;
}

void ThumbnailGenerator::Clear() {
    Stop();
    groups_.clear();
}

// True from the end of the group until AcknowledgeCurrentGroup, so the end is acted on once.
bool ThumbnailGenerator::IsCurrentGroupFinished() const {
    return std::any_of(groups_.begin(), groups_.end(),
                       [&](const auto& g) { return g && g->key == currentKey_ && g->finished && !g->acknowledged; });
}

void ThumbnailGenerator::AcknowledgeCurrentGroup() {
    for (auto& g : groups_)
        if (g && g->key == currentKey_ && g->finished) {
            g->acknowledged = true;
            return;
        }
}

// Offers the images of the group that was left, except those in use, in one call per factory.
// Nothing is offered while the previous and the current key are the same.
void ThumbnailGenerator::ReleaseIdleImages(const std::function<void(const std::vector<CImage*>&)>& release) {
    std::map<DSXObjectFactory*, std::vector<CImage*>> bySource;
    for (auto& g : groups_) {
        if (!g || g->key != previousKey_ || g->key == currentKey_) continue;
        for (CThumbnail* t : g->thumbnails) {
            if (!t || t->IsInUse() || !t->GetImage()) continue;
            // Lets Update ask for the pixels again if the thumbnail still needs them.
            t->ClearLoadRequested();
            bySource[t->GetImage()->factory].push_back(t->GetImage());
        }
    }
    if (release)
        for (const auto& [source, images] : bySource) release(images);
    imagesReleased_ = true;
}

void ThumbnailGenerator::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> stop(stopLock_);
            if (stopRequested_) return;
        }
        ThumbnailGroup* current = nullptr;
        for (auto& g : groups_)
            if (g && g->key == currentKey_) {
                current = g.get();
                break;
            }
        if (current && !current->finished) {
            bool tried = false;
            for (CThumbnail* t : current->thumbnails) {
                if (!t || t->IsRendered()) continue;
                tried = true;
                t->Update();
                if (t->IsRendered()) ready_.Set();
                std::lock_guard<std::mutex> stop(stopLock_);
                // Tested after each thumbnail, so a stop waits for one Update at most.
                if (stopRequested_) return;
            }
            // Finished when a whole pass found nothing left to do, which is one pass after the
            // last thumbnail was rendered.
            current->finished = !tried;
        }
        working_ = std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return g && !g->finished; });
        std::unique_lock<std::mutex> stop(stopLock_);
        // Pauses 5 ms between passes, but a stop request ends the wait early and the loop with it.
        if (stopSignal_.wait_for(stop, std::chrono::milliseconds(5), [this] { return stopRequested_; })) return;
    }
}

}  // namespace korvia::viewer::thumbnails
