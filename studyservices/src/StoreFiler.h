// The filer thread of an association's stored images, and the objects it gives back to the reading
// thread to free (siblings: StoreRoot.cpp serves the C-STORE, StoreNotices.cpp tells of each filed
// image, UpdaterPool.h keeps the index connections).
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NetLog.h"
#include "StoreParts.h"
#include "dicora/dicora.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/ThreadHeap.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::studyservices::store {

// Files the stored images (index rows, job queue, pulses, audit) on a thread of its own, in the
// order they arrived, while the association reads the next one: the response has gone out
// before this work (the journal covers it), so the peer need not wait for it. What waited
// meanwhile is filed together, in one index transaction. At most kDepth images wait; the reader
// waits when the filer falls behind. Finish() (and the destructor) handles what is queued.
class StoredImageFiler {
public:
    struct Stored {
        std::string fileName;
        CStoreRoot::StudySavingInfo info;
        int object;  // the stored toolkit file object, which the work gives back to be freed
    };
    using Work = std::function<void(std::vector<Stored>& batch)>;

    // `threads`: kept from one association to the next, each keeping its heap, which then serves
    // filers only.
    StoredImageFiler(platform::KeptThreads& threads, Work work)
        : work_(std::move(work)), waiting_(Reserved()), thread_(threads.Run([this] { Loop(); })) {}
    ~StoredImageFiler() { Finish(); }
    StoredImageFiler(const StoredImageFiler&) = delete;
    StoredImageFiler& operator=(const StoredImageFiler&) = delete;

    void Push(std::string fileName, const CStoreRoot::StudySavingInfo& info, int object) {
        std::unique_lock<std::mutex> hold(lock_);
        roomy_.wait(hold, [&] { return waiting_.size() < kDepth; });
        waiting_.push_back({std::move(fileName), info, object});
        // the filer waits for a first image, or for a batch's worth
        if (waiting_.size() == 1 || waiting_.size() == kGatherCount) ready_.notify_one();
    }

    void Finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Objects wait without their pixels: a few kilobytes each.
    static constexpr std::size_t kDepth = 64;
    // After a first image the filer waits a little for more: one transaction for several costs
    // little more than for one, and their rows need not be there before their answers.
    static constexpr std::size_t kGatherCount = 32;
    static constexpr std::chrono::milliseconds kGather{10};

    void Loop() {
        // Grown, not made present: the index's rows go through one shared writer, so a filer's
        // heap mostly stays near 150 KiB (some 600 for one that writes the others' batches).
        platform::PrepareThreadHeap(0, std::size_t{1} << 20);
        std::unique_lock<std::mutex> hold(lock_);
        std::vector<Stored> batch;
        batch.reserve(kDepth);
        for (;;) {
            ready_.wait(hold, [&] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            ready_.wait_for(hold, kGather, [&] { return ending_ || waiting_.size() >= kGatherCount; });
            // all that waits, in its order; the batch before, emptied, takes the next ones
            batch.swap(waiting_);
            roomy_.notify_one();
            hold.unlock();
            try {
                work_(batch);
            } catch (const std::exception&) {
                KV_LOG("%s: Exception. Error code = %d.", kSCPStore, errno);
            }
            // emptied before the lock is taken again: the reader's Push need not wait for the frees
            batch.clear();
            hold.lock();
        }
    }

    // Room for all that may wait, made once: an image's entry is a kilobyte, and a queue that
    // took a block for each gave it back on the filer's thread.
    static std::vector<Stored> Reserved() {
        std::vector<Stored> room;
        room.reserve(kDepth);
        return room;
    }

    Work work_;
    std::mutex lock_;
    std::condition_variable ready_, roomy_;
    std::vector<Stored> waiting_;
    bool ending_ = false;
    platform::KeptThreads::Task thread_;  // last: starts once the members above exist
};

// Stored objects the filer is done with, freed by the reading thread between two images: their
// pool elements are then taken again, warm in its cache, by the next image it reads instead of
// coming from the filer's. A few at a time, so no lump of frees holds up the next image; what is
// left goes with this.
class ReturnedObjects {
public:
    ReturnedObjects() = default;
    ~ReturnedObjects() { Free(SIZE_MAX); }
    ReturnedObjects(const ReturnedObjects&) = delete;
    ReturnedObjects& operator=(const ReturnedObjects&) = delete;

    void Give(int object) {
        std::lock_guard<std::mutex> hold(lock_);
        objects_.push_back(object);
    }
    void Free(std::size_t most) {
        for (; most > 0; --most) {
            int object = -1;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (objects_.empty()) return;
                object = objects_.front();
                objects_.pop_front();
            }
            DK_Free_File(&object);
        }
    }

private:
    std::mutex lock_;
    std::deque<int> objects_;
};

}  // namespace korvia::studyservices::store
