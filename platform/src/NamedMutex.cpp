#include "korvia/platform/NamedMutex.h"

#include <cstddef>
#include <cstdint>

#include "korvia/platform/RobustLock.h"

namespace korvia::platform {

namespace {

constexpr std::uint32_t kMutexMagic = 0x4b4d5458;  // "KMTX"

struct MutexBlock {
    std::uint32_t magic;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};
static_assert(offsetof(MutexBlock, mutex) == 8, "shared mutex block layout");
#if defined(__x86_64__)
static_assert(sizeof(MutexBlock) == 48, "shared mutex block layout on x86-64 glibc");
#endif

void InitMutexBlock(void* p) {
    auto* block = static_cast<MutexBlock*>(p);
    if (detail::InitSharedMutex(&block->mutex, true)) block->magic = kMutexMagic;
}

std::optional<SharedMemory> OpenMutexBlock(std::string_view name, OpenMode mode, std::error_code* error) {
    auto block = SharedMemory::OpenObject('m', name, sizeof(MutexBlock), mode, InitMutexBlock, error);
    if (block && static_cast<MutexBlock*>(block->Data())->magic != kMutexMagic) {
        if (error) *error = std::make_error_code(std::errc::state_not_recoverable);
        return std::nullopt;
    }
    return block;
}

MutexBlock* BlockOf(const SharedMemory& block) { return static_cast<MutexBlock*>(block.Data()); }

}  // namespace

std::optional<NamedMutex> NamedMutex::Create(std::string_view name, std::error_code* error) {
    auto block = OpenMutexBlock(name, OpenMode::CreateOrOpen, error);
    if (!block) return std::nullopt;
    return NamedMutex(std::move(*block));
}

std::optional<NamedMutex> NamedMutex::Open(std::string_view name, std::error_code* error) {
    auto block = OpenMutexBlock(name, OpenMode::OpenExisting, error);
    if (!block) return std::nullopt;
    return NamedMutex(std::move(*block));
}

WaitResult NamedMutex::Lock(std::chrono::milliseconds timeout) {
    return detail::LockRobust(&BlockOf(block_)->mutex, timeout);
}

bool NamedMutex::Unlock() { return pthread_mutex_unlock(&BlockOf(block_)->mutex) == 0; }

}  // namespace korvia::platform
