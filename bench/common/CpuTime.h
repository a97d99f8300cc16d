// CPU time as the benches count it: user and system seconds from getrusage.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// CPU seconds (user and system) so far of RUSAGE_SELF (this process) or RUSAGE_CHILDREN (its
// reaped children).
inline double CpuSecondsOf(int who) {
    rusage use{};
    ::getrusage(who, &use);
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secondsOf(use.ru_utime) + secondsOf(use.ru_stime);
}

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// CPU milliseconds (user and system) so far of a running process and every process below it,
// from /proc: a program measured from outside, with the helpers it started.
inline double ProcessTreeCpuMs(int pid) {
    auto fields = [](int of, int& parent) -> double {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", of);
        FILE* f = std::fopen(path, "r");
        if (!f) return -1;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        const char* close = read ? std::strrchr(line, ')') : nullptr;  // the name may hold blanks
        if (!close) return -1;
        char state = 0;
        unsigned long long skip = 0, user = 0, system = 0;
        if (std::sscanf(close + 2, "%c %d %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state, &parent, &skip, &skip,
                        &skip, &skip, &skip, &skip, &skip, &skip, &skip, &user, &system) != 13)
            return -1;
        return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    double total = 0;
    std::vector<int> tree{pid};
    int parent = 0;
    const double own = fields(pid, parent);
    if (own < 0) return 0;
    total += own;
    if (DIR* proc = ::opendir("/proc")) {
        std::vector<std::pair<int, int>> all;  // pid, parent
        while (const dirent* e = ::readdir(proc)) {
            const int p = std::atoi(e->d_name);
            int up = 0;
            if (p > 0 && p != pid && fields(p, up) >= 0) all.emplace_back(p, up);
        }
        ::closedir(proc);
        for (std::size_t i = 0; i < tree.size(); ++i)
            for (const auto& [p, up] : all)
                if (up == tree[i]) {
                    tree.push_back(p);
                    int ignored = 0;
                    total += std::max(0.0, fields(p, ignored));
                }
    }
    return total;
}
