// A started toolkit with network settings for loopback tests, raw sockets and peer processes.
#pragma once

#include "Association.h"
#include "GlobalState.h"
#include "Pdu.h"
#include "Portability.h"
#include "ToolkitFixture.h"
#include "UpperLayer.h"
#include "korvia/test/Tools.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dicora::test {

inline int freePort() { return korvia::test::FreePort(); }

inline int connectTo(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Reads what a peer sent until it closes or `seconds` pass.
inline std::vector<unsigned char> readAll(int s, int seconds) {
    std::vector<unsigned char> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        unsigned char b[4096];
        ssize_t n = recv(s, b, sizeof b, 0);
        if (n <= 0) break;
        got.insert(got.end(), b, b + n);
    }
    return got;
}

inline bool haveProgram(const char* name) { return korvia::test::HaveTool(name); }

// A dcmtk tool run by the test; ended when it goes out of scope.
class Peer : public korvia::test::Peer {
public:
    using korvia::test::Peer::Peer;
    // Waits until the peer accepts connections on the port; gives up early when it has ended.
    bool listening(int port, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (auto pause = std::chrono::milliseconds(2); std::chrono::steady_clock::now() < end && running();
             pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
            int s = connectTo(port);
            if (s >= 0) {
                close(s);
                return true;
            }
            std::this_thread::sleep_for(pause);
        }
        return false;
    }
};

inline int g_port = 0;
inline std::vector<std::string> g_lineTexts;
inline std::vector<const char*> g_lines;

inline void setApplicationLines(std::vector<std::string> lines) {
    g_lineTexts = std::move(lines);
    g_lines.clear();
    for (auto& l : g_lineTexts) g_lines.push_back(l.c_str());
    g_lines.push_back(nullptr);
}

inline DkConfigRecord* netConfiguration() {
    DkConfigRecord* r = testConfiguration();
    r->TCPIP_LISTEN_PORT = g_port;
    r->IP_TYPE = "IPV4";
    r->EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1";
    r->EXPLICIT_BIG_ENDIAN_SYNTAX = "1.2.840.10008.1.2.2";
    r->ARTIM_TIMEOUT = 2;
    r->ASSOC_REPLY_TIMEOUT = 5;
    r->RELEASE_TIMEOUT = 5;
    r->logDestination[2] = DK_LOG_DEST_FILE;
    r->applicationLines = g_lines.data();
    return r;
}

class NetTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        g_port = freePort();
        setApplicationLines({"[Echo_List]", "SERVICES_SUPPORTED", "1", "SERVICE_1", "STANDARD_ECHO",
                             "[Storage_List]", "SERVICES_SUPPORTED", "2", "SERVICE_1", "STANDARD_CT", "SERVICE_2",
                             "STANDARD_ECHO", "[CT_List]", "SERVICES_SUPPORTED", "1", "SERVICE_1", "STANDARD_CT"});
    }
    void startNet() {
        ASSERT_EQ(DK_Library_Initialization(netConfiguration, DicoraBuiltinDictionary, nullptr), DK_NORMAL_COMPLETION);
    }
    std::string log() { return readFile(g_logPath); }
};

} // namespace dicora::test
