// collaboration_socks5_bench [--mib N] [--runs N]
//
// The rate of a SOCKS5 bytestream as the relay drives it: a producer queues a series' PNG blocks
// (512 KiB each, N MiB in all, default 40) on a transfer, and the main loop's passes (a 1 µs
// receive on the client connection, then the transfer store's send step) carry them over an
// established loopback TCP connection, as the stream host's relayed connection is once
// negotiated. Beside it, in the same run, the same bytes written straight to a loopback socket
// in 64 KiB writes: the ceiling of the connection. MB/s (10^6 bytes) of each, medians of --runs.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "korvia/relay/Transfers.h"
#include "korvia/test/TempRoot.h"
#include "BenchOptions.h"

namespace relay = korvia::relay;
using Clock = std::chrono::steady_clock;

using bench::Drain;
using bench::Pair;
using bench::SocketStream;
using bench::WriteAll;

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double RelayRun(const std::vector<std::string>& blocks, std::size_t total) {
    int fds[2];
    int idle[2];  // the client connection, quiet during the transfer
    if (!Pair(fds) || !Pair(idle)) return -1;
    relay::FileTransferStore::Clear();
    relay::FileTransferStore::SetRequester([](const std::string&, const std::string&) { return true; });
    auto started = Clock::now();
    auto item = relay::FileTransferStore::RequestBytestream("peer@localhost/phone");
    std::size_t got = 0;
    std::thread reader([&] { got = Drain(fds[1]); });
    std::thread producer([&] {
        for (const std::string& block : blocks) item->AddDataBlock(block);
        item->FinishedAddingBlocks();
    });
    relay::FileTransferStore::Accepted(std::make_unique<SocketStream>(item->Sid(), fds[0]));
    while (relay::FileTransferStore::ActiveCount() > 0 || relay::FileTransferStore::QueuedCount() > 0) {
        pollfd watch{idle[0], POLLIN, 0};
        ::poll(&watch, 1, 0);  // the client's receive with its 1 µs wait
        relay::FileTransferStore::ConnectNext();
        relay::FileTransferStore::send();
    }
    producer.join();
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    for (int fd : {fds[0], fds[1], idle[0], idle[1]}) ::close(fd);
    relay::FileTransferStore::Clear();
    if (got != total) {
        std::fprintf(stderr, "the relay delivered %zu of %zu bytes\n", got, total);
        return -1;
    }
    return static_cast<double>(total) / seconds / 1e6;
}

double PlainRun(const std::vector<std::string>& blocks, std::size_t total) {
    int fds[2];
    if (!Pair(fds)) return -1;
    auto started = Clock::now();
    std::size_t got = 0;
    std::thread reader([&] { got = Drain(fds[1]); });
    for (const std::string& block : blocks)
        for (std::size_t at = 0; at < block.size(); at += 65536)
            WriteAll(fds[0], block.data() + at, std::min<std::size_t>(65536, block.size() - at));
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ::close(fds[0]);
    ::close(fds[1]);
    return got == total ? static_cast<double>(total) / seconds / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int mib = 40, runs = 5;
    for (korvia::bench::Options o(argc, argv, "usage: collaboration_socks5_bench [--mib N] [--runs N]"); o.Next();)
        if (!o.Number("--mib", mib) && !o.Number("--runs", runs)) o.Refuse();
    korvia::test::TempRoot root;  // the relay's settings and log
    std::vector<std::string> blocks;
    std::size_t total = 0;
    unsigned seed = 7;
    for (int i = 0; i < mib * 2; ++i) {
        std::string block(512 * 1024, '\0');
        for (char& c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        total += block.size();
        blocks.push_back(std::move(block));
    }
    std::vector<double> ours, plain;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(RelayRun(blocks, total));
        plain.push_back(PlainRun(blocks, total));
    }
    std::printf("SOCKS5 transfer of %d MiB over loopback, medians of %d runs\n", mib, runs);
    std::printf("  relay's transfer store and main loop: %8.1f MB/s\n", Median(ours));
    std::printf("  plain socket writes (the ceiling):    %8.1f MB/s\n", Median(plain));
    return Median(ours) > 0 ? 0 : 1;
}
