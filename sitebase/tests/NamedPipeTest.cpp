/*
 * Drives both roles of CKorviaNamedPipe against each other. A server has no pipe until its first
 * RetrieveRequest, so the cases that send call it once up front, expecting nothing, and only then
 * let a client connect. From there Serve polls on the test's thread while the client sends from
 * another thread or process, so that both ends can move on together.
 */
#include <atomic>
#include <thread>

#include "SiteBaseTestSupport.h"
#include "korvia/platform/Pipe.h"
#include "korvia/sitebase/NamedPipe.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

// Polls the server end until `count` requests were taken or the time is up.
std::vector<std::string> Serve(CKorviaNamedPipe& server, size_t count, std::chrono::seconds limit,
                               const std::function<bool()>& stop = nullptr) {
    // A false return only means that no request came this time, so it sleeps briefly and asks
    // again. The result may hold fewer than count entries when the time runs out or stop says so;
    // callers therefore check what they got.
    std::vector<std::string> requests;
    auto end = std::chrono::steady_clock::now() + limit;
    while (requests.size() < count && std::chrono::steady_clock::now() < end && !(stop && stop())) {
        std::string request;
        if (server.RetrieveRequest(request)) requests.push_back(request);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return requests;
}

}  // namespace

TEST(SendPipe, RequestsUpToTheLimitAreTakenAndAcknowledged) {
    SiteRoot site;
    CKorviaNamedPipe server(PIPE_SERVER);
    std::string dummy;
    EXPECT_FALSE(server.RetrieveRequest(dummy)) << "no client yet; the pipe now listens";
    // The shortest and the longest request that are accepted; one character more is refused in the
    // next case.
    for (size_t length : {size_t{1}, size_t{39999}}) {
        std::string request(length, 'r');
        request.front() = '<';
        std::atomic<bool> sent{false};
        std::thread client([&] {
            CKorviaNamedPipe pipe(PIPE_CLIENT);
            // SendRequest fails at once while the server isn't ready, so the client tries again
            // every 10 ms, for about 20 s in all, the same time that Serve allows.
            for (int i = 0; i < 2000 && !sent; ++i) {
                if (pipe.SendRequest(request)) sent = true;
                else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto taken = Serve(server, 1, std::chrono::seconds(20));
        // Joined before anything is checked, since the thread uses request and sent by reference
        // and a failed ASSERT leaves the loop body at once.
        client.join();
        ASSERT_EQ(taken.size(), 1u) << length;
        EXPECT_EQ(taken[0], request);
        EXPECT_TRUE(sent);
    }
}

TEST(SendPipe, ARequestOverTheLimitIsRefusedOnBothSides) {
    SiteRoot site;
    CKorviaNamedPipe server(PIPE_SERVER);
    std::string dummy;
    server.RetrieveRequest(dummy);
    std::atomic<bool> done{false};
    // A plain bool is enough: it is read only after the join. done has to be atomic because Serve
    // looks at it while the thread still runs.
    bool result = true;
    std::thread client([&] {
        CKorviaNamedPipe pipe(PIPE_CLIENT);
        result = pipe.SendRequest(std::string(40000, 'x'));
        done = true;
    });
    // Stops polling as soon as the client has its refusal instead of sitting out the full two
    // seconds.
    auto taken = Serve(server, 1, std::chrono::seconds(2), [&] { return done.load(); });
    client.join();
    EXPECT_FALSE(result);
    for (int i = 0; i < 5; ++i) server.RetrieveRequest(dummy);  // whatever is left of the client
    EXPECT_TRUE(taken.empty());
}

TEST(SendPipe, NoServerAndWrongRoleFailAtOnce) {
    SiteRoot site;
    CKorviaNamedPipe client(PIPE_CLIENT);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendRequest("<send/>"));
    // A missing server must be reported without waiting for one to turn up.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    std::string request;
    EXPECT_FALSE(client.RetrieveRequest(request));
    EXPECT_FALSE(fs::exists(platform::PipePath(kSendPipeName))) << "a client object makes no pipe";
}

TEST(SendPipe, AClientThatClosesEarlyIsDroppedAndTheNextIsServed) {
    SiteRoot site;
    CKorviaNamedPipe server(PIPE_SERVER);
    std::string request;
    EXPECT_FALSE(server.RetrieveRequest(request));
    {
        // Connects below the class under test and closes at the end of the block without sending a
        // byte.
        auto early = platform::PipeConnection::Connect(kSendPipeName, platform::PipeMode::Message, kSendPipeBuffer);
        ASSERT_TRUE(early);
    }
    // This call meets the closed client. It has to report no request and leave the server able to
    // take the next one.
    EXPECT_FALSE(server.RetrieveRequest(request));
    std::thread client([] {
        CKorviaNamedPipe pipe(PIPE_CLIENT);
        for (int i = 0; i < 2000 && !pipe.SendRequest("<after/>"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto taken = Serve(server, 1, std::chrono::seconds(20));
    client.join();
    EXPECT_EQ(taken, std::vector<std::string>{"<after/>"});
}

TEST(SendPipe, TwoClientProcessesAtOnceAreBothServed) {
    SiteRoot site;
    CKorviaNamedPipe server(PIPE_SERVER);
    std::string dummy;
    server.RetrieveRequest(dummy);
    std::vector<platform::Process> clients;
    for (const char* text : {"<one/>", "<two/>"}) {
        platform::StartOptions options;
        options.arguments = {"sitebase-test-peer", "send", text};
        clients.push_back(std::move(*platform::Process::Start(options)));
    }
    auto taken = Serve(server, 2, std::chrono::seconds(30));
    for (auto& c : clients) EXPECT_EQ(c.Wait(std::chrono::seconds(30)), 0);
    // Which process gets through first is open, so the requests are sorted before they are
    // compared.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"<one/>", "<two/>"}));
}

TEST(SendPipe, CopiesShareNoPipe) {
    SiteRoot site;
    CKorviaNamedPipe server(PIPE_SERVER);
    std::string dummy;
    server.RetrieveRequest(dummy);
    CKorviaNamedPipe copy(PIPE_CLIENT);
    // Assignment hands over the role but not the pipe: copy was made as a client and is a server
    // afterwards.
    copy = server;
    EXPECT_EQ(copy.Role(), PIPE_SERVER);
    {
        CKorviaNamedPipe other(server);
        EXPECT_FALSE(other.RetrieveRequest(dummy)) << "the copy can't listen beside the original";
    }
    // Checked after the second copy was destroyed: its end must not remove the pipe that the
    // original still owns.
    EXPECT_TRUE(fs::exists(platform::PipePath(kSendPipeName))) << "the original still listens";
}
