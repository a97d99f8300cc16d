// Helpers of the tests that run a dcmtk peer: waiting for its port, the files it wrote.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "korvia/test/Tools.h"

namespace korvia::studyservices::test {

inline bool Accepting(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The peer tells nothing when it listens: its port answering is the sign. False when it ended.
inline bool WaitListening(korvia::test::Peer& peer, int port) {
    while (peer.running() && !Accepting(port)) std::this_thread::yield();
    return peer.running();
}

// The stored files under a folder. A receiver's temporary files (".part") are not among them: an
// association keeps its empty spare in its last series folder until it has ended, a moment after
// the peer saw the release answered.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder))
        for (auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() != ".part") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace korvia::studyservices::test
