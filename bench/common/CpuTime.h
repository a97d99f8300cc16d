// CPU time as the benches count it: user and system seconds from getrusage.
#pragma once

#include <sys/resource.h>

// CPU seconds (user and system) so far of RUSAGE_SELF (this process) or RUSAGE_CHILDREN (its
// reaped children).
inline double CpuSecondsOf(int who) {
    rusage use{};
    ::getrusage(who, &use);
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secondsOf(use.ru_utime) + secondsOf(use.ru_stime);
}
