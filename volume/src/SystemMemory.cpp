/*
 * Reads the kernel's MemAvailable figure, given in kB, and falls back to counting free pages.
 */
#include "SystemMemory.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace cubedata {

std::uint64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return value * 1024;
    }
    // Reached when /proc/meminfo cannot be read or lacks the entry; 0 means unknown.
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    return 0;
}

}  // namespace cubedata
