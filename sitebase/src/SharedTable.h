// A named shared-memory table worked on under the table's named mutex, in place while the block is
// mapped. A private copy stands in while the block cannot be had: it holds the block as last seen
// (taken when the mapping is given up) and the changes made to it meanwhile. The mapping and the
// mutex are held from first use until Release(), as long as the process keeps to one data root:
// opening them costs a dozen system calls and copying a table half a megabyte, and the receiver
// asks several times per image.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/SharedMemory.h"

namespace korvia::sitebase::detail {

enum class TableAccess {
    Shared,   // the work ran on the block itself
    CopyOnly, // the block could not be had: the work ran on the copy, its changes are not stored
    Failed,   // the mutex could not be had
};

template <class Block>
class SharedTable {
public:
    SharedTable(const char* mapName, const char* mutexName, void (*fresh)(Block&))
        : mapName_(mapName), mutexName_(mutexName), fresh_(fresh), copy_(std::make_unique<Block>()) {
        fresh_(*copy_);
    }

    // Runs work(table, access) with the table's mutex held, on the block when it is mapped, else
    // on the private copy. Work returns whether it changed the table (kept for callers' clarity:
    // changes to the block are in place, changes to the copy stay in this process).
    template <class Work>
    TableAccess Run(Work&& work) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (depth_ == 0) FollowRoot();
        platform::NamedMutex* mutex = MutexLocked();
        if (!mutex) return TableAccess::Failed;
        // A Release from inside the work keeps what the work holds until it returns.
        ++depth_;
        struct Leave {
            SharedTable& table;
            ~Leave() {
                if (--table.depth_ == 0 && table.releasePending_) {
                    table.releasePending_ = false;
                    table.block_.reset();
                    table.mutex_.reset();
                }
            }
        } leave{*this};
        platform::MutexLock held(*mutex);
        if (!held.Owns()) return TableAccess::Failed;
        void* data = releasePending_ ? nullptr : MapLocked();
        if (!data) {
            (void)work(*copy_, TableAccess::CopyOnly);
            return TableAccess::CopyOnly;
        }
        (void)work(*static_cast<Block*>(data), TableAccess::Shared);
        return TableAccess::Shared;
    }

    // Opens the mapping now (as at library start-up); failures are left for later accesses.
    void Open() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (depth_ == 0) FollowRoot();
        MapLocked();
    }

    // Gives up this process's handle; the block goes when no process holds it any more.
    void Release() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        KeepLastSeen();
        if (depth_ > 0) {
            releasePending_ = true;
            return;
        }
        block_.reset();
        mutex_.reset();
    }

private:
    // A process that moved to another data root gives up the old root's block and mutex.
    void FollowRoot() {
        std::string root = platform::RootNamespace();
        if (root == root_) return;
        KeepLastSeen();
        block_.reset();
        mutex_.reset();
        root_ = std::move(root);
    }

    platform::NamedMutex* MutexLocked() {
        if (!mutex_) mutex_ = platform::NamedMutex::Create(mutexName_);
        return mutex_ ? &*mutex_ : nullptr;
    }

    // The copy takes the block's state before the mapping goes.
    void KeepLastSeen() {
        if (block_) std::memcpy(copy_.get(), block_->Data(), sizeof(Block));
    }

    void* MapLocked() {
        if (!block_) {
            block_ = platform::SharedMemory::Open(mapName_, sizeof(Block), platform::OpenMode::CreateOrOpen);
            if (!block_) return nullptr;
            if (!block_->AlreadyExisted()) {
                // A new block is all zero: it starts as a fresh table.
                fresh_(*static_cast<Block*>(block_->Data()));
            }
        }
        return block_->Data();
    }

    const char* mapName_;
    const char* mutexName_;
    void (*fresh_)(Block&);
    std::recursive_mutex lock_;
    std::unique_ptr<Block> copy_;
    std::optional<platform::SharedMemory> block_;
    std::string root_;  // the data root block_ and mutex_ belong to
    std::optional<platform::NamedMutex> mutex_;
    int depth_ = 0;
    bool releasePending_ = false;
};

}  // namespace korvia::sitebase::detail
