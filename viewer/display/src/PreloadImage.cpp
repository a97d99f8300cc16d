/*
 * Queues images for loading and loads them on two background threads or, for priority 1 requests,
 * on the caller's thread. A request becomes an item that sits both in a map by frame key and in an
 * ordered list; each thread claims the first waiting item whose priority equals its own number,
 * loads it without holding the lock, then marks it done and wakes waiters. The queue's recursive
 * lock guards the items and their flags, while tableLock_ guards the thread table. Threads must be
 * stopped before the queue is emptied, because they hold plain pointers to items.
 */
#include "korvia/viewer/PreloadImage.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "korvia/sitebase/Log.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer {

namespace {

constexpr int kLogCategory = 8;
void Log(const std::string& text) { sitebase::Log(text, kLogCategory); }

}  // namespace

// The image counts the items that refer to it: this increment is paired with the release in the
// destructor. A null image is accepted and counts nothing.
CLoadingItem::CLoadingItem(CImage* image_) : image(image_) {
    if (image) image->AddLoadingItem();
}

CLoadingItem::~CLoadingItem() {
    if (image) image->ReleaseLoadingItem();
    callbacks.clear();
}

CLoadingQueue::~CLoadingQueue() { CleanQueue(); }

// Returns false when the key is already queued and leaves the list untouched, in which case the
// caller still owns the item. On success the queue owns it.
bool CLoadingQueue::InsertItem(const std::string& key, CLoadingItem* item, bool atEnd) {
    try {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!items_.emplace(key, item).second) return false;
        if (atEnd) order_.push_back(item);
        else order_.insert(order_.begin(), item);
        // Wakes all waiters, since a thread takes items of one priority only and waking a single
        // one could pick the wrong thread.
        changed_.notify_all();
        return true;
    } catch (...) {
        Log("CLoadingQueue::InsertItem: Unknown error!");
        return false;
    }
}

CLoadingItem* CLoadingQueue::FindItem(const std::string& key) {
    try {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : it->second;
    } catch (...) {
        Log("CLoadingQueue::FindItem: Unknown error!");
        return nullptr;
    }
}

// Scans from the front and matches the priority exactly: with queued priorities 3, 2, 2, asking
// for 2 gives the second item. Setting inProgress under the lock is the claim that keeps two
// threads from loading the same item; the item stays in the queue meanwhile.
CLoadingItem* CLoadingQueue::GetItem(int priority) {
    try {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (CLoadingItem* item : order_)
            if (item->priority == priority && !item->inProgress && !item->done) {
                item->inProgress = true;
                return item;
            }
        return nullptr;
    } catch (...) {
        Log("CLoadingQueue::GetItem: Unknown error!");
        return nullptr;
    }
}

// An unknown key counts as success, so true does not prove that something was removed. With
// destroy false the item leaves the queue alive and the caller becomes its owner.
bool CLoadingQueue::Remove(const std::string& key, bool destroy) {
    try {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto it = items_.find(key);
        if (it == items_.end()) return true;
        CLoadingItem* item = it->second;
        // An item being loaded is still used outside the lock, and one with eraseWhenDone off is
        // pinned by a request, so both stay.
        if (item->inProgress || !item->eraseWhenDone) return false;
        order_.erase(std::remove(order_.begin(), order_.end(), item), order_.end());
        items_.erase(it);
        if (destroy) delete item;
        return true;
    } catch (...) {
        Log("CLoadingQueue::DeleteItem: Unknown error!");
        return false;
    }
}

bool CLoadingQueue::DetachItem(const std::string& key) { return Remove(key, false); }
bool CLoadingQueue::DeleteItem(const std::string& key) { return Remove(key, true); }

// Deletes items whatever their flags, so no loading thread may still be running. A second call
// finds empty containers and does nothing.
void CLoadingQueue::CleanQueue() {
    try {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (CLoadingItem* item : order_) delete item;
        order_.clear();
        items_.clear();
    } catch (...) {
        Log("CLoadingQueue::CleanQueue: Unknown error!");
    }
}

std::vector<std::string> CLoadingQueue::Order() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::string> keys;
    for (CLoadingItem* item : order_) keys.push_back(CPreloadImage::KeyOf(item->image));
    return keys;
}

// Items are found by this key, so two image objects with equal frame keys share one item, which
// keeps the pointer of the first. A null image gives an empty key.
std::string CPreloadImage::KeyOf(const CImage* image) { return image ? image->FrameKey() : std::string(); }

CPreloadImage::CPreloadImage() { CreateLoadingThreads(); }

CPreloadImage::~CPreloadImage() {
    // Joining comes first, because a thread may be using an item that CleanQueue would delete.
    KillLoadingThreads();
    CleanQueue();
}

bool CPreloadImage::HasThreads() {
    std::lock_guard<std::mutex> hold(tableLock_);
    return !threads_.empty();
}

// Does nothing and returns true if the table already has threads, so it can be called before each
// request.
bool CPreloadImage::CreateLoadingThreads() {
    try {
        std::lock_guard<std::mutex> hold(tableLock_);
        if (!threads_.empty()) return true;
        for (int number : {kThreadA, kThreadB}) {
            auto record = std::make_unique<ThreadRecord>();
            ThreadRecord* r = record.get();
            // The record goes into the table before its thread starts, because Loading looks
            // itself up there. As tableLock_ is held, a new thread waits at that lookup until both
            // entries are complete.
            threads_.emplace(number, std::move(record));
            r->thread = std::thread([this, number] { Loading(number); });
        }
        return true;
    } catch (...) {
        Log("CPreloadImage::CreateLoadingThreads: Unable to create threads!");
        return false;
    }
}

// The caller must not hold the queue lock, which a loading thread needs to finish, and must not be
// a loading thread, since a thread cannot join itself.
bool CPreloadImage::KillLoadingThreads() {
    try {
        std::map<int, std::unique_ptr<ThreadRecord>> records;
        {
            std::lock_guard<std::mutex> hold(tableLock_);
            // Emptying the table at once makes HasThreads return false, while the local map keeps
            // the records alive until their threads have been joined.
            records.swap(threads_);
        }
        for (auto& [number, record] : records) {
            // Raised to normal priority so that an idle-class thread does not delay the join. All
            // threads are told to stop before the first join, so they wind down side by side.
            SetNice(record->tid, number, true);
            {
                // Setting the flag under the queue lock keeps it from falling between a thread's
                // check and its sleep, where the wake-up would be lost.
                std::lock_guard<std::recursive_mutex> hold(Lock());
                record->kill = true;
            }
            Changed().notify_all();
        }
        // Each thread finishes the image it is loading first.
        for (auto& [number, record] : records)
            if (record->thread.joinable()) record->thread.join();
        return true;
    } catch (...) {
        Log("CPreloadImage::KillLoadingThreads: Unable to kill threads!");
        return false;
    }
}

// Leaves no threads behind; the next RequestImages, or RequestImage with a priority other than 1,
// starts them again.
bool CPreloadImage::DeleteLoadingItems() {
    try {
        KillLoadingThreads();
        CleanQueue();
        return true;
    } catch (...) {
        Log("CPreloadImage::DeleteLoadingItems: Unknown error!");
        return false;
    }
}

// Thread A runs at nice 10 (below normal), thread B under SCHED_IDLE; boosted both run normally.
bool CPreloadImage::SetNice(long tid, int number, bool boosted) {
    // Zero means the thread has not recorded its id yet; the system calls would take 0 as the
    // calling thread.
    if (tid == 0) return false;
    // Both policies used here require a static priority of 0.
    sched_param none{};
    const bool idle = number == kThreadB && !boosted;
    if (sched_setscheduler(static_cast<pid_t>(tid), idle ? SCHED_IDLE : SCHED_OTHER, &none) != 0) return false;
    const int nice = boosted ? 0 : (number == kThreadA ? 10 : 19);
    // Lowering the nice value again needs the right to; staying lower-priority is harmless.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    return true;
}

// RequestImage calls this while holding the queue lock, so the order is queue lock, then
// tableLock_. Code holding tableLock_ must not take the queue lock, or the two could deadlock.
// True means the thread exists, not that its priority changed.
bool CPreloadImage::BoostLoadingThread(int number) {
    std::lock_guard<std::mutex> hold(tableLock_);
    auto it = threads_.find(number);
    if (it == threads_.end()) return false;
    SetNice(it->second->tid, number, true);
    return true;
}

bool CPreloadImage::ResumeLoadingThread(int number) {
    try {
        std::lock_guard<std::mutex> hold(tableLock_);
        auto it = threads_.find(number);
        if (it == threads_.end()) return false;
        if (number != kThreadA && number != kThreadB) return true;
        if (!SetNice(it->second->tid, number, false)) {
            Log("CPreloadImage::ResumeLoadingThread: Unable to SetThreadPriority. Error Code = " + std::to_string(errno) + ".");
            return false;
        }
        return true;
    } catch (...) {
        Log("CPreloadImage::ResumeLoadingThread: Unable to resume threads!");
        return false;
    }
}

CLoadingItem* CPreloadImage::GetItem(int priority) {
    try {
        return CLoadingQueue::GetItem(priority);
    } catch (...) {
        Log("CPreloadImage::GetItem: Unable to get loading item!");
        return nullptr;
    }
}

bool CPreloadImage::EraseItem(const std::string& key) {
    try {
        return DeleteItem(key);
    } catch (...) {
        Log("CPreloadImage::EraseItem: Unable to erase loading item!");
        return false;
    }
}

// The number is both the thread's key in the table and the priority of the items it serves.
void CPreloadImage::Loading(int number) {
    ThreadRecord* self = nullptr;
    {
        std::lock_guard<std::mutex> hold(tableLock_);
        auto it = threads_.find(number);
        if (it != threads_.end()) self = it->second.get();
    }
    // The record is gone if KillLoadingThreads emptied the table before this thread got here.
    if (!self) return;
    // The scheduling calls need the kernel's thread id, which std::thread does not give.
    self->tid = static_cast<long>(syscall(SYS_gettid));
    SetNice(self->tid, number, false);
    const char* name = number == kThreadA ? "PreloadingImagesThreadA" : "PreloadingImagesThreadB";
    try {
        while (true) {
            CLoadingItem* item = nullptr;
            {
                // The wait releases one level of the recursive lock, so this must be the only
                // level held. Its condition also claims the item, and tests kill first so that a
                // stopping thread claims nothing new.
                std::unique_lock<std::recursive_mutex> hold(Lock());
                // Woken by new items and by the kill request instead of polling.
                Changed().wait(hold, [&] { return self->kill.load() || (item = GetItem(number)) != nullptr; });
                if (self->kill) {
                    if (item) item->inProgress = false;
                    return;
                }
            }
            // Loading runs without the lock so that requests are not held up; inProgress keeps
            // Remove from deleting the item meanwhile.
            int result = 0;
            CImage* image = item->image;
            if (image) {
                try {
                    image->LoadAttributes();
                    result = image->LoadImage(item->option1, item->option2, static_cast<WindowHandle>(item->value), item->priority);
                } catch (...) {
                    Log(number == kThreadA ? "PreloadingImagesThreadA: Unable to read image !"
                                           : "PreloadingImagesThreadB: Unable to read image!");
                    result = 0;
                }
                if (result == 0 && number == kThreadB) Log("PreloadingImagesThreadB: Unable to read image!");
                image->loadFailed = result != 1;
            }
            std::set<CLoadCallback*> callbacks;
            bool erase = false;
            {
                // Once inProgress is off and the lock is released, another thread may delete the
                // item. What is needed later is therefore copied here, and the item is not touched
                // again.
                std::lock_guard<std::recursive_mutex> hold(Lock());
                item->done = true;
                item->inProgress = false;
                erase = item->eraseWhenDone;
                if (result == 1 && number == kThreadA) callbacks = item->callbacks;
            }
            Changed().notify_all();
            for (CLoadCallback* c : callbacks) c->OnImageLoaded();
            // Looks the item up again by key and rechecks its flags, so one already removed or
            // pinned since then does no harm.
            if (erase) EraseItem(KeyOf(image));
        }
    } catch (...) {
        Log(std::string(name) + ": Unknown error!");
    }
}

// Runs on the caller's thread, and is called without the queue lock. A failed LoadImages is only
// logged and the load still goes ahead; only a result of 1 from LoadImage counts as success.
bool CPreloadImage::LoadNow(CLoadingItem* item, const char* unloadText) {
    CImage* image = item->image;
    if (!image) return false;
    if (item->option2 && CImage::GetPixelData(image) && image->sourceLoadResult == 0) {
        if (!CImage::LoadImages({image})) Log(unloadText);
        image->AddLoadingItem();
    }
    image->LoadAttributes();
    return image->LoadImage(item->option1, item->option2, static_cast<WindowHandle>(item->value), item->priority) == 1;
}

// Priority 1 loads before returning and gives the load's result; any other priority only queues
// the image, and true then means it was accepted.
bool CPreloadImage::RequestImage(CImage* image, int priority, int option1, int option2, CLoadCallback* callback,
                                 std::uint32_t value, bool keep) {
    if (priority != 1 && !HasThreads()) CreateLoadingThreads();
    if (!image) return false;
    const std::string key = KeyOf(image);
    CLoadingItem* item = nullptr;
    try {
        // Held from the lookup to the last field, so a thread woken by InsertItem cannot see the
        // item before its priority and options are set.
        std::lock_guard<std::recursive_mutex> hold(Lock());
        item = FindItem(key);
        if (!item) {
            item = new CLoadingItem(image);
            if (!InsertItem(key, item, true)) {
                delete item;
                Log("CPreloadImage::RequestImage: Unable to create loading item!");
                return false;
            }
        }
        if (callback) item->callbacks.insert(callback);
        item->option1 = static_cast<std::uint8_t>(option1);
        item->option2 = static_cast<std::uint8_t>(option2);
        item->value = value;
        item->priority = priority;
        // Pins the item so that a loading thread finishing it does not delete it while this call
        // still uses it. With keep it also outlasts UnRequestImages.
        if (priority == 1 || keep) item->eraseWhenDone = false;
    } catch (...) {
        Log("CPreloadImage::RequestImage: Unknown error!");
        return false;
    }
    if (priority != 1) return true;

    bool result = true;
    try {
        std::unique_lock<std::recursive_mutex> hold(Lock());
        if (!item->inProgress) {
            // Claims the item as GetItem does, so no loading thread takes it while the lock is
            // released for the load.
            item->inProgress = true;
            hold.unlock();
            result = LoadNow(item, "CPreloadImage::RequestImage: Unable to Unloadimage2!");
            hold.lock();
            item->inProgress = false;
        } else {
            // A loading thread has it: raise that thread and wait for it, but not for ever.
            const int serving = item->priority == 1 ? kThreadA : item->priority;
            BoostLoadingThread(serving);
            const bool finished = Changed().wait_for(hold, waitLimit_, [&] { return !item->inProgress; });
            hold.unlock();
            if (!finished) {
                Log("CPreloadImage::RequestImage: Unable to load image!");
                ResumeLoadingThread(serving);
                std::lock_guard<std::recursive_mutex> again(Lock());
                item->eraseWhenDone = true;  // the thread destroys it once done
                return false;
            }
            // The thread's own result is not passed on, so the presence of pixel data stands for
            // success unless the image has to be loaded again here.
            if (item->option2 && CImage::GetPixelData(image) && image->sourceLoadResult == 0)
                result = LoadNow(item, "CPreloadImage::RequestImage: Unable to Unloadimage1!");
            else
                result = CImage::GetPixelData(image) != nullptr;
            ResumeLoadingThread(serving);
        }
    } catch (...) {
        Log("CPreloadImage::RequestImage: Unknown error1!");
        result = false;
    }
    // Callbacks run from a copy and without the lock, so they do not block the loading threads.
    // They are called here whatever the result was.
    std::set<CLoadCallback*> callbacks;
    {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        callbacks = item->callbacks;
    }
    for (CLoadCallback* c : callbacks) c->OnImageLoaded();
    {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        // Lifts the pin first, as DeleteItem refuses an item whose eraseWhenDone is off.
        item->eraseWhenDone = true;
        DeleteItem(key);
    }
    Changed().notify_all();
    return result;
}

// Queues the whole batch under one lock. Null images and items that cannot be inserted are
// skipped, and the call still returns true.
bool CPreloadImage::RequestImages(const std::vector<CImage*>& images, int priority, int option1, int option2,
                                  CLoadCallback* callback, std::uint32_t value) {
    if (!HasThreads()) CreateLoadingThreads();
    try {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        for (CImage* image : images) {
            if (!image) continue;
            const std::string key = KeyOf(image);
            CLoadingItem* item = FindItem(key);
            if (!item) {
                item = new CLoadingItem(image);
                if (!InsertItem(key, item, true)) {
                    delete item;
                    Log("CPreloadImage::RequestImages: Unable to create a loading item!");
                    continue;
                }
            }
            if (callback) item->callbacks.insert(callback);
            item->option1 = static_cast<std::uint8_t>(option1);
            item->option2 = static_cast<std::uint8_t>(option2);
            item->value = value;
            item->priority = priority;
        }
    } catch (...) {
        Log("CPreloadImage::RequestImages: Unknown error!");
        return false;
    }
    // Items that were already queued may now have a priority served by another thread, and
    // InsertItem wakes waiters only for new ones.
    Changed().notify_all();
    return true;
}

void CPreloadImage::UpdateNearVisibleImageList(const std::vector<CImage*>& images) {
    try {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        // Walking backwards while inserting at the front keeps the list's order: with X, B, A, C
        // queued and A, B, C given, the queue ends as A, B, C, X. Images not queued are not added,
        // and items in progress or pinned keep their place.
        for (auto it = images.rbegin(); it != images.rend(); ++it) {
            if (!*it) continue;
            const std::string key = KeyOf(*it);
            CLoadingItem* item = FindItem(key);
            if (!item || !DetachItem(key)) continue;
            // Larger numbers are brought down to 2, so 5 becomes 2 while 1 and 2 stay.
            if (item->priority > 2) item->priority = 2;
            if (!InsertItem(key, item, false)) delete item;
        }
    } catch (...) {
        Log("CPreloadImage::UpdateNearVisibleImageList: Unknown error!");
    }
    Changed().notify_all();
}

// Items being loaded or pinned stay queued, because DeleteItem refuses them and its result is
// ignored here.
void CPreloadImage::UnRequestImages(const std::vector<CImage*>& images) {
    try {
        std::lock_guard<std::recursive_mutex> hold(Lock());
        for (CImage* image : images)
            if (image && !image->sopInstanceUID.empty()) DeleteItem(KeyOf(image));
    } catch (...) {
        Log("CPreloadImage::UnRequestImages: Unknown error!");
    }
}

}  // namespace korvia::viewer
