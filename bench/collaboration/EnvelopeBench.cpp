// collaboration_bench [--runs N]
//
// Sealing (AES-128-CBC, key wrap, signature) and opening (verification, unwrap, decryption) of
// one command of 1 KB, 1 MB and 8 MB, as image replies carry megabytes of base64 text: the RSA
// work is one block and one signature whatever the size. Our envelope with the 2048-bit keys new
// installations make, in both versions; beside it, in the same run, the second client of the
// tests (python3-cryptography, on OpenSSL) sealing the same commands and opening what it sealed
// (version 2.0, the same work as ours: verification, unwrap, decryption), a round of the peer's
// and one of ours in turn. Medians of --runs rounds (default 5), the open's CPU time beside its
// wall time; "open x" is the peer's open time over ours. Pin it to one CPU (taskset -c N): the
// peer runs on the same one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "BenchOptions.h"

namespace relay = korvia::relay;
using Clock = std::chrono::steady_clock;

namespace {


double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// One round of the peer: it seals the command and opens what it sealed, on a key of its own made
// before the clock starts; its seal and open ms on the wall clock and its open's CPU ms, or false.
bool PeerRound(std::size_t size, double& seal, double& open, double& openCpu) {
    std::string peer;
    korvia::test::RunTool("/usr/bin/python3 -c \"import sys, time, os; sys.path.insert(0, '" XMPP_PEER_DIR "'); "
                          "import xmpp_peer as p; import xml.etree.ElementTree as ET; "
                          "from cryptography.hazmat.primitives.asymmetric import rsa; "
                          "k = rsa.generate_private_key(public_exponent=65537, key_size=2048); "
                          "c = '<queryResults><ImageData>' + 'A' * " + std::to_string(size) + " + '</ImageData></queryResults>'; "
                          "s = time.perf_counter(); "
                          "body, key, sig = p.seal(c, k, k.public_key(), 'c1', 'a@site', 'b@site'); "
                          "t = (time.perf_counter() - s) * 1000\n"
                          "r = ET.Element('Relayon', {'version': '2.0', 'id': 'c1', 'key': key, 'signature': sig}); r.text = body\n"
                          "s = time.perf_counter(); q = time.process_time(); o = p.open_sealed(r, k, k.public_key(), 'a@site', 'b@site'); "
                          "u = (time.perf_counter() - s) * 1000; v = (time.process_time() - q) * 1000\n"
                          "assert o == c\n"
                          "print('%.3f %.3f %.3f' % (t, u, v))\"",
                          &peer, false);
    return std::sscanf(peer.c_str(), "%lf %lf %lf", &seal, &open, &openCpu) == 3;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (korvia::bench::Options o(argc, argv, "usage: collaboration_bench [--runs N]"); o.Next();)
        if (!o.Number("--runs", runs)) o.Refuse();
    korvia::test::TempRoot root;
    if (!relay::RSAKeyManager::Initialize(2048)) return 1;
    auto key = relay::RSAKeyManager::OwnPublicKey();
    std::printf("%-10s %-8s %9s %9s %10s %11s %11s %12s %8s %8s\n", "size", "version", "seal ms", "open ms",
                "open cpu", "peer seal", "peer open", "peer o.cpu", "open x", "cpu x");
    for (std::size_t size : {std::size_t(1) << 10, std::size_t(1) << 20, std::size_t(8) << 20}) {
        std::string command = "<queryResults><ImageData>" + std::string(size, 'A') + "</ImageData></queryResults>";
        struct Side {
            std::vector<double> seal, open, openCpu;
        } ours[2], peer;
        const char* versions[2] = {"1.0", "2.0"};
        bool peerOk = true;
        // a round of the peer's and one of ours in turn, so that load on the machine meets both alike
        for (int round = 0; round < runs; ++round) {
            double seal = 0, open = 0, openCpu = 0;
            if (peerOk && (peerOk = PeerRound(size, seal, open, openCpu))) {
                peer.seal.push_back(seal);
                peer.open.push_back(open);
                peer.openCpu.push_back(openCpu);
            }
            for (int v = 0; v < 2; ++v) {
                relay::Addressing address{versions[v], "c1", "a@site", "b@site"};
                auto start = Clock::now();
                relay::Sealed sealed = relay::Seal(command, *key, address);
                auto opened = Clock::now();
                double cpu = CpuMs();
                if (!relay::Open(sealed, *key, address)) std::abort();
                ours[v].openCpu.push_back(CpuMs() - cpu);
                ours[v].open.push_back(std::chrono::duration<double, std::milli>(Clock::now() - opened).count());
                ours[v].seal.push_back(std::chrono::duration<double, std::milli>(opened - start).count());
            }
        }
        for (int v = 0; v < 2; ++v) {
            std::printf("%-10zu %-8s %9.2f %9.2f %10.2f", size, versions[v], Median(ours[v].seal), Median(ours[v].open),
                        Median(ours[v].openCpu));
            if (v == 1 && peerOk)
                std::printf(" %11.2f %11.2f %12.2f %7.2fx %7.2fx", Median(peer.seal), Median(peer.open),
                            Median(peer.openCpu), Median(peer.open) / Median(ours[v].open),
                            Median(peer.openCpu) / Median(ours[v].openCpu));
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
