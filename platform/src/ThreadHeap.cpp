#include "korvia/platform/ThreadHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace korvia::platform {

void PrepareThreadHeap(std::size_t present, std::size_t grown) {
    // madvise wants whole pages, which are not 4 KiB on every machine
    static const std::uintptr_t kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = std::max(present, grown);
    // a kept thread's heap stays grown from one piece of work to the next
    thread_local std::size_t prepared = 0;
    if (prepared >= bytes) return;
    char* volatile block = static_cast<char*>(std::malloc(bytes));
    if (!block) return;
    prepared = bytes;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
    std::uintptr_t from = (at + kPage - 1) & ~(kPage - 1);
    std::uintptr_t to = (at + std::min(present, bytes)) & ~(kPage - 1);
    // a kernel without it leaves the pages to be touched as they are used
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    std::free(block);
}

}  // namespace korvia::platform
