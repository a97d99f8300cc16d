// The parts of the receiver's context (siblings: ReceiverContext.h owns them, StoreRoot.cpp,
// StoreMedia.cpp, StoreFiler.h, UpdaterPool.h and StoreJournal.cpp use them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UpdaterPool.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/studyservices/ReceiverContext.h"

namespace korvia::studyservices::store {

// Blocks gather in memory up to this much and go to the file together: a 512x512 CT slice goes out
// in two writes and a short tail instead of one for each PDU. Larger writes have the kernel take
// their page cache in large folios, which it clears in batches at some twice the CPU a page: at 16
// associations 512 KiB cost 0.15 to 0.3 ms more an image than 256 KiB, the most on a busy machine;
// 128 KiB and less gain nothing more and make more calls.
inline constexpr std::size_t kGatherBytes = std::size_t{256} << 10;

// The gathering buffers of associations that ended, kept for the next ones: each would otherwise
// grow one of its own into fresh pages.
class GatherBuffers {
public:
    std::string Take() {
        std::string buffer;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!idle_.empty()) {
                buffer = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        buffer.reserve(kGatherBytes);
        return buffer;
    }
    void Give(std::string buffer) {
        std::lock_guard<std::mutex> hold(lock_);
        if (idle_.size() < kKept) idle_.push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t kKept = 64;
    std::mutex lock_;
    std::vector<std::string> idle_;
};

struct ReceiverParts {
    // What the receiver's study index writers share; first, so that it outlives every writer.
    studyindex::IndexContext index;
    // Kept from one association to the next: each keeps its heap, which then serves filers only.
    platform::KeptThreads filerThreads;
    UpdaterPool indexConnections{index};
    GatherBuffers gatherBuffers;
    // The new-image event of each data root, opened once and kept: made and dropped with each
    // association (its shared block created, mapped, unmapped and removed), it cost more than a
    // small association's images.
    std::mutex eventLock;
    std::map<std::string, std::optional<platform::NamedEvent>> newImageEvents;
    // Linking by descriptor needs a capability the receiver may lack; its /proc entry serves then.
    std::atomic<bool> linkThroughProc{false};
    // A file system without unnamed files makes every spare named.
    std::atomic<bool> noUnnamed{false};
    // names the spares apart from every instance's temporary file, and never an old one
    std::atomic<unsigned> spareSerial{0};
    // The journals' retry (under StoreJournal's lock): whether it told that the index cannot be
    // opened (an outage is told once), and the answered files the index refused, each with the
    // time of its next try.
    struct JournalRetry {
        bool unreachableNoted = false;
        std::map<std::string, std::chrono::steady_clock::time_point> refused;
    } journalRetry;
};

}  // namespace korvia::studyservices::store
