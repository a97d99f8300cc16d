// The folder services' HTTP server against scripted peers: stalling connections, requests that
// are malformed or too large, half-closed and kept-alive connections.
#include "korvia/platform/HttpServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <future>

#include "korvia/test/HttpPeers.h"

namespace korvia::platform {
namespace {

using namespace std::chrono_literals;
using korvia::test::Exchange;
using korvia::test::StatusOf;

class Http : public ::testing::Test {
protected:
    void Serve(HttpLimits limits = {}) {
        server_ = std::make_unique<HttpServer>(
            [](const HttpRequest& r) {
                return HttpResponse{200, "text/plain", r.method + " " + r.path + "|" + r.Param("user") + "|" +
                                                           r.Header("x-korvia-user") + "|" + r.body};
            },
            limits);
        port_ = server_->Start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
    }
    std::string Post(const std::string& body, const std::string& extra = "") const {
        return "POST /hp/Get%20Protocols?user=dr+who HTTP/1.1\r\nHost: x\r\nX-Korvia-User: alice\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
};

TEST_F(Http, ARequestIsAnsweredWhileHundredsOfPeersIdleOrTrickle) {
    Serve();
    korvia::test::StallingPeers peers(port_, 300, 16, 3s);
    ASSERT_TRUE(peers.AllConnected());
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(port_, Post("<x/>"));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(took));
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_NE(answer.find("POST /hp/Get Protocols|dr who|alice|<x/>"), std::string::npos) << answer;
    // Loose against a loaded machine; a worker per connection made it 15 s and more.
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(peers.IdleStillOpen());
}

TEST_F(Http, MalformedAmbiguousOrOversizedRequestsAreRefusedAndAHalfCloseIsAnswered) {
    HttpLimits limits;
    limits.maxBody = 1000;
    limits.maxHead = 2000;
    Serve(limits);
    struct Case {
        std::string request;
        bool halfClose;
        int status;
    } cases[] = {
        {Post("abc"), false, 200},
        {Post("abc"), true, 200},  // the peer has sent all and half-closed: still answered
        {Post("abc", "Content-Length: 3\r\n"), false, 200},
        {Post("abc", "Content-Length: 4\r\n"), false, 400},
        {Post("abc", "Content-Length: 3x\r\n"), false, 400},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 411},
        {Post(std::string(1001, 'a')), false, 413},
        {"POST /x HTTP/1.1\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n", false, 431},
        {"BROKEN\r\n\r\n", false, 400},
        {"GET /x HTTP/2.0\r\n\r\n", false, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusOf(Exchange(port_, c.request, c.halfClose)), c.status) << c.request.substr(0, 80);
}

TEST_F(Http, AKeptAliveConnectionServesInTurnAndIdleOrStalledOnesAreClosed) {
    HttpLimits limits;
    limits.idle = 300ms;
    limits.head = 300ms;
    limits.requestsPerConnection = 2;
    Serve(limits);
    int fd = korvia::test::ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    // Two pipelined requests: both answered in order; the second is the last this connection gets.
    ASSERT_TRUE(korvia::test::SendAll(fd, Post("one") + Post("two")));
    std::string carry;
    std::string first = korvia::test::ReadAnswer(fd, carry);
    EXPECT_NE(first.find("|one"), std::string::npos);
    EXPECT_NE(first.find("Connection: keep-alive"), std::string::npos);
    std::string second = korvia::test::ReadAnswer(fd, carry);
    EXPECT_NE(second.find("|two"), std::string::npos);
    EXPECT_NE(second.find("Connection: close"), std::string::npos);
    EXPECT_EQ(korvia::test::ReadAnswer(fd, carry), "");
    ::close(fd);

    // Silent, and stuck half-way through a head: both closed when their time is up.
    for (const std::string& sent : {std::string(), std::string("POST /x HTTP/1.1\r\nHost: x\r\n")}) {
        int peer = korvia::test::ConnectLoopback(port_);
        ASSERT_TRUE(korvia::test::SendAll(peer, sent));
        char byte = 0;
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
        ::close(peer);
    }
}

TEST_F(Http, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndServesOnceSomeAreFree) {
    Serve();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // One descriptor left: the peer's socket takes it, and the server has none to accept it with.
    int lowest = ::dup(0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    int waiting = korvia::test::ConnectLoopback(port_);
    if (waiting < 0) ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(korvia::test::SendAll(waiting, Post("late")));
    auto cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
               usage.ru_stime.tv_usec / 1e3;
    };
    double before = cpu();
    std::this_thread::sleep_for(500ms);
    double spent = cpu() - before;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    RecordProperty("cpu_ms", std::to_string(spent));
    EXPECT_LT(spent, 100.0) << "ms of CPU in half a second";  // spinning took some 300
    EXPECT_NE(korvia::test::ReadAnswer(waiting).find("|late"), std::string::npos);
    ::close(waiting);
}

TEST_F(Http, ConnectionsPastTheCapTakeTheOldestWaitingOnesPlace) {
    HttpLimits limits;
    limits.maxConnections = 3;
    Serve(limits);
    korvia::test::StallingPeers peers(port_, 3, 0, 1s);
    ASSERT_TRUE(peers.AllConnected());
    // Accepted after the three: answered, and one of the idle ones closed for it.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("x"))), 200);
    EXPECT_FALSE(peers.IdleStillOpen());
}

// Bodies sent at a byte a second once kept their connections for the time the announced length
// needed (16 MB: some 260 s) and past the connection cap shut every other peer out; 32 bodies of
// 16 MB at once took 557 MB.
TEST_F(Http, ANormalRequestIsAnsweredWithinASecondBesideSlowBodiesAndManyLargeOnes) {
    HttpLimits limits;
    limits.maxConnections = 64;
    limits.transfer = 500ms;
    Serve(limits);
    auto timedExchange = [&](const char* beside) {
        auto start = std::chrono::steady_clock::now();
        std::string answer = Exchange(port_, Post("normal"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << beside;
        return StatusOf(answer);
    };
    // more than the cap, announcing large and small bodies and sending one byte of each
    std::vector<int> slow;
    for (int i = 0; i < 70; ++i) {
        int fd = korvia::test::ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        std::string length = i % 2 ? "16777216" : "60000";
        ASSERT_TRUE(korvia::test::SendAll(fd, "POST /x HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\nx"));
        slow.push_back(fd);
    }
    EXPECT_EQ(timedExchange("slow bodies"), 200);
    for (int fd : slow) ::close(fd);
    // a body that falls behind the minimum rate is cut once its lead is spent
    int behind = korvia::test::ConnectLoopback(port_);
    ASSERT_TRUE(korvia::test::SendAll(behind, "POST /x HTTP/1.1\r\nContent-Length: 60000\r\n\r\nx"));
    pollfd p{behind, POLLIN, 0};
    char byte = 0;
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_LE(::recv(behind, &byte, 1, 0), 0);
    ::close(behind);

    // 32 bodies of 16 MB at once: past 64 MB together they are refused, and the server answers
    const std::string large = Post(std::string(16u << 20, 'b'));
    std::vector<std::future<int>> sending;
    for (int i = 0; i < 32; ++i)
        sending.push_back(std::async(std::launch::async, [&] { return StatusOf(Exchange(port_, large)); }));
    EXPECT_EQ(timedExchange("large bodies"), 200);
    int refused = 0, answered = 0;
    for (auto& s : sending) {
        int status = s.get();
        refused += status == 503;
        answered += status == 200;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace korvia::platform
