// A named shared-memory table worked on through a private copy: under the table's named mutex
// the whole block is copied in, changed, and copied back whole. The mapping is held from first
// use until Release(), as long as the process keeps to one data root.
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
    Shared,   // the block was loaded into the copy
    CopyOnly, // the block could not be had: the copy is as last loaded, changes are not stored
    Failed,   // the mutex could not be had
};

template <class Block>
class SharedTable {
public:
    SharedTable(const char* mapName, const char* mutexName, void (*fresh)(Block&))
        : mapName_(mapName), mutexName_(mutexName), fresh_(fresh), copy_(std::make_unique<Block>()) {
        fresh_(*copy_);
    }

    // Runs work(copy, access) with the table's mutex held; work returns whether it changed the
    // copy, and a changed copy is stored when the block was had. Returns the access obtained.
    template <class Work>
    TableAccess Run(Work&& work) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto mutex = platform::NamedMutex::Create(mutexName_);
        if (!mutex) return TableAccess::Failed;
        platform::MutexLock held(*mutex);
        if (!held.Owns()) return TableAccess::Failed;
        void* data = MapLocked();
        if (data) std::memcpy(copy_.get(), data, sizeof(Block));
        TableAccess access = data ? TableAccess::Shared : TableAccess::CopyOnly;
        bool changed = work(*copy_, access);
        // The work may have given up the mapping (Release): then there is nothing to store into.
        if (changed && data && block_) std::memcpy(block_->Data(), copy_.get(), sizeof(Block));
        return access;
    }

    // Opens the mapping now (as at library start-up); failures are left for later accesses.
    void Open() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        MapLocked();
    }

    // Gives up this process's handle; the block goes when no process holds it any more.
    void Release() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        block_.reset();
    }

private:
    void* MapLocked() {
        std::string root = platform::RootNamespace();
        if (block_ && root != root_) block_.reset();
        if (!block_) {
            block_ = platform::SharedMemory::Open(mapName_, sizeof(Block), platform::OpenMode::CreateOrOpen);
            if (!block_) return nullptr;
            root_ = root;
            if (!block_->AlreadyExisted()) {
                // A new block is all zero; the first store writes a fresh copy into it.
                fresh_(*copy_);
                std::memcpy(block_->Data(), copy_.get(), sizeof(Block));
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
    std::string root_;
};

}  // namespace korvia::sitebase::detail
