// A peer run as a server that times its own work: started with its arguments, it prints "ready"
// once set up, then for every request line one "<name> <ms>" line. The two sides of a bench take
// turns request by request, so both meet the same load.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvia::bench {

struct TimingPeer {
    pid_t pid = -1;
    FILE* in = nullptr;   // its stdin
    FILE* out = nullptr;  // its stdout

    TimingPeer() = default;
    TimingPeer(const TimingPeer&) = delete;
    TimingPeer& operator=(const TimingPeer&) = delete;

    bool Start(const std::vector<std::string>& argv) {
        int toPeer[2], fromPeer[2];
        if (pipe(toPeer) || pipe(fromPeer)) return false;
        pid = fork();
        if (pid == 0) {
            dup2(toPeer[0], 0), dup2(fromPeer[1], 1);
            close(toPeer[1]), close(fromPeer[0]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(toPeer[0]), close(fromPeer[1]);
        in = fdopen(toPeer[1], "w"), out = fdopen(fromPeer[0], "r");
        char line[256];
        while (std::fgets(line, sizeof line, out))
            if (std::string(line).rfind("ready", 0) == 0) return true;
            else std::fputs(line, stderr);  // the peer could not start: its error
        return false;
    }
    // The peer's milliseconds for one `request` (-1 when it gave none).
    double Time(const std::string& request) {
        std::fprintf(in, "%s\n", request.c_str());
        std::fflush(in);
        char line[256], got[32];
        double ms = -1;
        if (!std::fgets(line, sizeof line, out) || std::sscanf(line, "%31s %lf", got, &ms) != 2) return -1;
        return ms;
    }
    ~TimingPeer() {
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

}  // namespace korvia::bench
