// Renders the thumbnails of the active page in the background: a queue of groups, one per
// study, and one worker thread that walks the current study's group until every thumbnail is
// final. The queue and the keys change only while the worker is stopped (stop, change, restart).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::thumbnails {

class CThumbnail;

struct ThumbnailGroup {
    std::vector<CThumbnail*> thumbnails;  // not owned
    std::string key;                      // study instance UID
    std::atomic<bool> finished{false};
    bool acknowledged = false;
};

// A flag the user-interface thread waits on with no time-out: one wait consumes it.
class ReadyEvent {
public:
    void Set() { set_.store(true, std::memory_order_release); }
    bool TryConsume() { return set_.exchange(false, std::memory_order_acq_rel); }

private:
    std::atomic<bool> set_{false};
};

class ThumbnailGenerator {
public:
    ThumbnailGenerator() = default;
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator&) = delete;
    ThumbnailGenerator& operator=(const ThumbnailGenerator&) = delete;

    bool Start();
    bool Stop();
    bool Restart();
    bool IsRunning() const;
    bool IsWorking() const { return working_; }
    bool HasReleasedImages() const { return imagesReleased_; }

    const std::string& GetCurrentKey() const { return currentKey_; }
    void SetCurrentKey(const std::string& key);
    const std::string& GetPreviousKey() const { return previousKey_; }
    void SetPreviousKey(const std::string& key) { previousKey_ = key; }

    bool Enqueue(CThumbnail* thumbnail);
    bool RemoveGroup(const std::string& key);
    void Clear();
    bool IsCurrentGroupFinished() const;
    void AcknowledgeCurrentGroup();
    // The previous page's images that the active window does not use, handed to `release` per
    // source in one batch.
    void ReleaseIdleImages(const std::function<void(const std::vector<CImage*>&)>& release);
    ReadyEvent& GetReadyEvent() { return ready_; }

    std::size_t GroupCount() const { return groups_.size(); }
    const ThumbnailGroup* Group(std::size_t i) const { return groups_.at(i).get(); }
    // The stop event's name of the last start: "KillThumbnailGeneratorThread" and a counter.
    const std::string& StopEventName() const { return stopName_; }

private:
    void Run();
    bool StopLocked();

    std::vector<std::unique_ptr<ThumbnailGroup>> groups_;
    mutable std::mutex startStop_;
    std::thread worker_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopRequested_ = false;
    std::string stopName_;
    std::atomic<bool> working_{false}, imagesReleased_{false};
    ReadyEvent ready_;
    std::string currentKey_, previousKey_;
};

}  // namespace korvia::viewer::thumbnails
