// Reads the header attributes and pixels of images ahead of need. Priority 1 loads at once on the
// calling thread; priorities 2 and 3 queue the image for loading thread A (below normal) or B
// (idle). One preloader serves the whole viewer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvia::viewer {

class CImage;

class CLoadCallback {
public:
    virtual ~CLoadCallback() = default;
    virtual void OnImageLoaded() = 0;
};

class CTNLoadCallback : public CLoadCallback {
public:
    void OnImageLoaded() override {}
};

// One request for one frame; owned by the queue.
struct CLoadingItem {
    explicit CLoadingItem(CImage* image);
    ~CLoadingItem();
    CLoadingItem(const CLoadingItem&) = delete;
    CLoadingItem& operator=(const CLoadingItem&) = delete;

    CImage* image;
    bool inProgress = false;
    bool eraseWhenDone = true;
    bool done = false;
    std::uint8_t option1 = 0, option2 = 0;
    std::uint32_t value = 0;
    int priority = 2;
    std::set<CLoadCallback*> callbacks;
};

// The items by key ("<SOP instance UID>.<frame>") and in serving order, under one re-entrant lock.
class CLoadingQueue {
public:
    CLoadingQueue() = default;
    ~CLoadingQueue();
    CLoadingQueue(const CLoadingQueue&) = delete;
    CLoadingQueue& operator=(const CLoadingQueue&) = delete;

    bool InsertItem(const std::string& key, CLoadingItem* item, bool atEnd);
    CLoadingItem* FindItem(const std::string& key);
    // The first waiting item of that priority, marked in progress; null when none.
    CLoadingItem* GetItem(int priority);
    bool DetachItem(const std::string& key);
    bool DeleteItem(const std::string& key);
    void CleanQueue();
    std::vector<std::string> Order();  // the keys in serving order, for the tests

    std::recursive_mutex& Lock() { return lock_; }
    // Signalled whenever an item is queued or finishes loading.
    std::condition_variable_any& Changed() { return changed_; }

private:
    bool Remove(const std::string& key, bool destroy);

    std::map<std::string, CLoadingItem*> items_;
    std::vector<CLoadingItem*> order_;
    std::recursive_mutex lock_;
    std::condition_variable_any changed_;
};

class CPreloadImage : public CLoadingQueue {
public:
    static constexpr int kThreadA = 2, kThreadB = 3;

    CPreloadImage();
    ~CPreloadImage();

    bool CreateLoadingThreads();
    bool KillLoadingThreads();
    bool DeleteLoadingItems();
    bool HasThreads();

    bool RequestImage(CImage* image, int priority, int option1, int option2, CLoadCallback* callback,
                      std::uint32_t value, bool keep);
    bool RequestImages(const std::vector<CImage*>& images, int priority, int option1, int option2,
                       CLoadCallback* callback, std::uint32_t value);
    void UpdateNearVisibleImageList(const std::vector<CImage*>& images);
    void UnRequestImages(const std::vector<CImage*>& images);
    CLoadingItem* GetItem(int priority);
    bool EraseItem(const std::string& key);
    bool BoostLoadingThread(int number);
    bool ResumeLoadingThread(int number);

    // How long a priority-1 request waits for a loading thread that has its item.
    void SetWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }
    static std::string KeyOf(const CImage* image);

private:
    struct ThreadRecord {
        std::thread thread;
        std::atomic<bool> kill{false};
        std::atomic<long> tid{0};
    };
    void Loading(int number);
    bool LoadNow(CLoadingItem* item, const char* unloadText);
    static bool SetNice(long tid, int number, bool boosted);

    std::mutex tableLock_;
    std::map<int, std::unique_ptr<ThreadRecord>> threads_;
    std::chrono::milliseconds waitLimit_{30000};
};

}  // namespace korvia::viewer
