// What a test process holds in memory, for servers that must give back what a request cost.
#pragma once

#include <unistd.h>

#include <fstream>

namespace korvia::test {

// This process's resident memory in bytes.
inline long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace korvia::test
