#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Pipe.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;
using namespace std::chrono_literals;

TEST(Pipe, MessagesKeepTheirBoundaries) {
    korvia::test::TempRoot root;
    auto server = PipeServer::Create("\\\\.\\pipe\\KorviaSending", PipeMode::Message, 40000);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->Path(), root.path() / "run" / "pipe" / "KorviaSending");
    auto client = PipeConnection::Connect("KorviaSending", PipeMode::Message, 40000);
    ASSERT_TRUE(client);
    PipeStatus status;
    auto connection = server->Accept(5s, &status);
    ASSERT_TRUE(connection) << static_cast<int>(status);
    EXPECT_EQ(connection->Peer().uid, geteuid());
    EXPECT_EQ(connection->Peer().pid, getpid());

    std::string big(39999, 'x');
    big += '\0';
    for (std::string_view m : {std::string_view("a"), std::string_view("bb\0c", 4), std::string_view(big)}) {
        ASSERT_EQ(client->Send(m), PipeStatus::Ok);
    }
    std::string got;
    for (std::string_view m : {std::string_view("a"), std::string_view("bb\0c", 4), std::string_view(big)}) {
        ASSERT_EQ(connection->Receive(got, 5s), PipeStatus::Ok);
        EXPECT_EQ(got, m);
    }
    ASSERT_EQ(connection->Send(std::string_view("ACCEPT\0", 7)), PipeStatus::Ok);
    ASSERT_EQ(client->Receive(got, 5s), PipeStatus::Ok);
    EXPECT_EQ(got, std::string_view("ACCEPT\0", 7));
    EXPECT_EQ(connection->Receive(got, 0ms), PipeStatus::TimedOut);
    EXPECT_EQ(client->Send(""), PipeStatus::Failed);  // could not be told from a close
}

TEST(Pipe, AMessageOverTheLimitIsRefused) {
    korvia::test::TempRoot root;
    auto server = PipeServer::Create("limit", PipeMode::Message, 40000);
    ASSERT_TRUE(server);
    auto client = PipeConnection::Connect("limit", PipeMode::Message, 40000);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Send(std::string(40001, 'y')), PipeStatus::TooLarge);

    // A client that allows itself more is stopped by the server's limit, and what follows still arrives.
    auto greedy = PipeConnection::Connect("limit", PipeMode::Message, 100000);
    ASSERT_TRUE(greedy);
    auto first = server->Accept(5s);
    auto second = server->Accept(5s);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(greedy->Send(std::string(40001, 'z')), PipeStatus::Ok);
    ASSERT_EQ(greedy->Send("next"), PipeStatus::Ok);
    std::string got;
    EXPECT_EQ(second->Receive(got, 5s), PipeStatus::TooLarge);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(second->Receive(got, 5s), PipeStatus::Ok);
    EXPECT_EQ(got, "next");
}

TEST(Pipe, AClientThatClosesEarlyDoesNotHurtTheServer) {
    korvia::test::TempRoot root;
    auto server = PipeServer::Create("early", PipeMode::Message, 1000);
    ASSERT_TRUE(server);
    {
        auto quitter = PipeConnection::Connect("early", PipeMode::Message, 1000);
        ASSERT_TRUE(quitter);
    }
    auto gone = server->Accept(5s);
    ASSERT_TRUE(gone);
    std::string got;
    EXPECT_EQ(gone->Receive(got, 5s), PipeStatus::Closed);
    EXPECT_EQ(gone->Send("ACCEPT"), PipeStatus::Closed);  // no SIGPIPE either

    auto client = PipeConnection::Connect("early", PipeMode::Message, 1000);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Send("request"), PipeStatus::Ok);
    auto next = server->Accept(5s);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->Receive(got, 5s), PipeStatus::Ok);
    EXPECT_EQ(got, "request");
}

TEST(Pipe, ByteModeIsAStream) {
    korvia::test::TempRoot root;
    auto server = PipeServer::Create("bytes", PipeMode::Byte, 4096);
    ASSERT_TRUE(server);
    auto client = PipeConnection::Connect("bytes", PipeMode::Byte, 4096);
    ASSERT_TRUE(client);
    auto connection = server->Accept(5s);
    ASSERT_TRUE(connection);
    ASSERT_EQ(client->Send("abc"), PipeStatus::Ok);
    ASSERT_EQ(client->Send("def"), PipeStatus::Ok);
    client->Close();
    std::string all, got;
    while (connection->Receive(got, 5s) == PipeStatus::Ok) all += got;
    EXPECT_EQ(all, "abcdef");
}

TEST(Pipe, ConnectingWithoutAServerFailsAtOnceAndAStaleSocketIsReplaced) {
    korvia::test::TempRoot root;
    PipeStatus status;
    EXPECT_FALSE(PipeConnection::Connect("nobody", PipeMode::Message, 100, &status));
    EXPECT_EQ(status, PipeStatus::NotFound);

    // A socket file left by a server that died.
    auto path = PipePath("stale");
    CreateFolders(path.parent_path(), 0770);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_FALSE(PipeConnection::Connect("stale", PipeMode::Message, 100, &status));
    EXPECT_EQ(status, PipeStatus::NotFound);
    auto server = PipeServer::Create("stale", PipeMode::Message, 100);
    ASSERT_TRUE(server);
    std::error_code error;
    EXPECT_FALSE(PipeServer::Create("stale", PipeMode::Message, 100, &error));  // a live one stays
    EXPECT_EQ(error, std::errc::address_in_use);
    EXPECT_TRUE(PipeConnection::Connect("stale", PipeMode::Message, 100));
}

TEST(Pipe, PeerRuleAllowsTheSameUserAndTheKorviaGroupOnly) {
    const struct {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        std::optional<gid_t> korvia;
        bool allowed;
    } cases[] = {
        {1000, 1000, {}, std::nullopt, true},    // same user
        {1001, 1001, {}, std::nullopt, false},   // another user, no korvia group on the system
        {1001, 1001, {}, 500, false},            // another user outside the group
        {1001, 500, {}, 500, true},              // primary group korvia
        {1001, 1001, {20, 500}, 500, true},      // supplementary group korvia
        {0, 0, {}, 500, false},                  // root is another user too
    };
    for (const auto& c : cases) {
        PeerCredentials peer;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(PeerAllowed(peer, 1000, c.korvia), c.allowed) << c.uid << "/" << c.gid;
    }
}

TEST(Pipe, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user; the rule is tested above";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    if (auto korvia = KorviaGroupId()) {
        gid_t groups[256];
        int n = 256;
        if (getgrouplist(nobody->pw_name, nobody->pw_gid, groups, &n) < 0 ||
            std::find(groups, groups + n, *korvia) != groups + n) {
            GTEST_SKIP() << "nobody is in the korvia group";
        }
    }
    korvia::test::TempRoot root;
    auto server = PipeServer::Create("guarded", PipeMode::Message, 100);
    ASSERT_TRUE(server);
    // Let the other user reach the socket, so that only the credential check stands in its way.
    for (auto p = server->Path().parent_path(); p != root.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0711);
    ::chmod(server->Path().c_str(), 0666);

    std::string path = server->Path().string();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        (void)!::send(fd, "hello", 5, MSG_NOSIGNAL);
        char c;
        ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 12);  // the server closed it (a reset, with data unread)
    }
    PipeStatus status;
    EXPECT_FALSE(server->Accept(10s, &status));
    EXPECT_EQ(status, PipeStatus::Refused);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}
