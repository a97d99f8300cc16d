// Named shared memory. A name such as "Global\KorviaQueueMgr" maps into the namespace of the data
// root, so two roots never share a block. A block lives while any process has it open: the first
// opener after that gets a fresh zero-filled block, as with a named mapping of the paging file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvia::platform {

enum class OpenMode {
    CreateOrOpen,  // create the block when no process has it open, else open it
    OpenExisting,  // fail with no_such_file_or_directory when no process has it open
};

class SharedMemory {
public:
    // Opens or creates the block `name` of at least `size` bytes, mode 0660 (owner and group).
    // An existing block smaller than `size` is refused (invalid_argument).
    static std::optional<SharedMemory> Open(std::string_view name, std::size_t size,
                                            OpenMode mode = OpenMode::CreateOrOpen,
                                            std::error_code* error = nullptr);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // False when this call created the block, true when another process had it already
    // (the "already exists" answer of a named mapping).
    bool AlreadyExisted() const { return !created_; }

    // The name the system knows the block by (for diagnostics).
    const std::string& SystemName() const { return systemName_; }

    // Used by the mutex and event layers: a block of one kind of named object, `init` run on a
    // new block before any other process can see it.
    static std::optional<SharedMemory> OpenObject(char kind, std::string_view name, std::size_t size,
                                                  OpenMode mode, void (*init)(void*), std::error_code* error);

private:
    SharedMemory() = default;
    void Close() noexcept;

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int refFd_ = -1;  // holds this handle's share of the block's user count
    int openerPid_ = 0;
    bool created_ = false;
    std::string systemName_;
};

// Removes the named objects of the current data root that no process has open, left by processes
// that ended without closing them (a kill). Every process does it when it first opens one.
void RemoveUnusedNamedObjects();

// The name under which a named object of `kind` lives, derived from the data root
// ("Global\" is dropped: one namespace per root).
std::string NamedObjectSystemName(char kind, std::string_view name);

}  // namespace korvia::platform
