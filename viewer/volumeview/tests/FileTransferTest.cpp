// The upload against an FTP server of the test's own on 127.0.0.1 (pyftpdlib, reading slowly
// when a test needs an upload to last).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "korvia/test/Screen.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/volumeview/FileTransfer.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::volumeview;

namespace {

const char* kServer = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_user('hologram', 'order-pass', sys.argv[2], perm='elradfmw')
ThrottledDTPHandler.read_limit = int(sys.argv[3])
FTPHandler.authorizer = a
FTPHandler.dtp_handler = ThrottledDTPHandler
FTPServer(('127.0.0.1', int(sys.argv[1])), FTPHandler).serve_forever()
)";

// The system's interpreter, which the Debian package serves.
const char* kPython = "/usr/bin/python3";

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

struct Ftp : ::testing::Test {
    korvia::test::TempRoot root;
    fs::path served, local;
    int port = 0;
    std::unique_ptr<korvia::test::Peer> server;

    void Serve(int readLimit) {
        served = root.path() / "served", local = root.path() / "local";
        fs::create_directories(served / "orders");
        fs::create_directories(local);
        port = korvia::test::FreePort();
        server = std::make_unique<korvia::test::Peer>(std::vector<std::string>{
            kPython, "-c", kServer, std::to_string(port), served.string(), std::to_string(readLimit)});
        ASSERT_TRUE(korvia::test::Eventually([&] { return Accepts(port); }, std::chrono::seconds(20)))
            << "no FTP server (python3-pyftpdlib)";
    }
    void SetUp() override {
        if (std::system((std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "python3-pyftpdlib is missing";
    }
    TransferConnection Connection(bool tls = false) const {
        TransferConnection c;
        c.server = "127.0.0.1:" + std::to_string(port);
        c.user = "hologram", c.password = "order-pass", c.remoteFolder = "orders", c.localFolder = local.string();
        c.requireTls = tls;
        return c;
    }
    std::string Write(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(local / name, std::ios::binary) << bytes;
        return bytes;
    }
    std::string Served(const std::string& name) const {
        std::ifstream in(served / "orders" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

// Upload needs a connection; a file of one chunk, one of two and a half, and a missing one.
TEST_F(Ftp, UploadsWholeFilesAndReportsAMissingOne) {
    Serve(0);
    CFileTransfer transfer;
    transfer.SetConnection(Connection());
    EXPECT_FALSE(transfer.Upload("none.cab", true)) << "not connected";
    EXPECT_EQ(transfer.GetStatus().state, FT_IDLE);
    ASSERT_TRUE(transfer.Connect(true));
    ASSERT_TRUE(transfer.IsOpen());
    for (std::size_t size : {std::size_t{CFileTransfer::kChunk}, std::size_t{25600}, std::size_t{0}}) {
        const std::string name = "ORDER" + std::to_string(size) + ".cab";
        const std::string bytes = Write(name, size);
        EXPECT_TRUE(transfer.Upload(name, true)) << size;
        EXPECT_EQ(Served(name), bytes) << size;
    }
    EXPECT_FALSE(transfer.Upload("missing.cab", true));
    EXPECT_EQ(transfer.GetStatus().state, FT_FAILED);
    std::string error;
    EXPECT_TRUE(transfer.GetError(error));
    EXPECT_EQ(error, "File doesn't exist");
    EXPECT_EQ(transfer.GetStatus().state, FT_IDLE) << "the error was read";
    EXPECT_FALSE(transfer.GetError(error));
    transfer.Close();
    transfer.Close();
    EXPECT_FALSE(transfer.IsOpen());
}

// While sending, the counts move a whole chunk at a time; a cancel is no success and leaves no
// partial file on the server.
TEST_F(Ftp, ACancelledUploadEndsCancelledAndLeavesNoPartialFile) {
    Serve(40960);  // the server reads 40 kB a second
    CFileTransfer transfer;
    transfer.SetConnection(Connection());
    ASSERT_TRUE(transfer.Connect(true));
    Write("BIG.cab", 8'000'000);
    ASSERT_TRUE(transfer.Upload("BIG.cab", false));
    TransferStatus seen;
    ASSERT_TRUE(korvia::test::Eventually(
        [&] {
            seen = transfer.GetStatus();
            return seen.state == FT_SENDING && seen.done > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(static_cast<long long>(seen.done) % CFileTransfer::kChunk, 0);
    EXPECT_DOUBLE_EQ(seen.done + seen.remaining, 8'000'000.0);
    transfer.Cancel();
    EXPECT_FALSE(transfer.WaitForWorker());
    EXPECT_EQ(transfer.GetStatus().state, FT_CANCELLED);
    EXPECT_FALSE(fs::exists(served / "orders" / "BIG.cab"));
}

// Against a server without TLS the login is never sent in the clear: the connection fails and
// says where to.
TEST_F(Ftp, WithoutTlsOnTheServerTheConnectionIsRefused) {
    Serve(0);
    CFileTransfer transfer;
    transfer.SetConnection(Connection(true));
    EXPECT_FALSE(transfer.Connect(true));
    EXPECT_FALSE(transfer.IsOpen());
    std::string error;
    ASSERT_TRUE(transfer.GetError(error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

// An object closed while its worker sends waits for it (no worker outlives its object).
TEST_F(Ftp, ClosingWhileSendingWaitsForTheWorker) {
    Serve(40960);
    auto transfer = std::make_unique<CFileTransfer>();
    transfer->SetConnection(Connection());
    ASSERT_TRUE(transfer->Connect(true));
    Write("SLOW.cab", 8'000'000);
    ASSERT_TRUE(transfer->Upload("SLOW.cab", false));
    ASSERT_TRUE(korvia::test::Eventually([&] { return transfer->GetStatus().state == FT_SENDING; }, std::chrono::seconds(30)));
    transfer.reset();  // cancels and joins
    EXPECT_FALSE(fs::exists(served / "orders" / "SLOW.cab"));
}
