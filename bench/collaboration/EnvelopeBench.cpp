// collaboration_bench [--runs N]
//
// Sealing (AES-128-CBC, key wrap, signature) and opening (verification, unwrap, decryption) of
// one command of 1 KB, 1 MB and 8 MB, as image replies carry megabytes of base64 text: the RSA
// work is one block and one signature whatever the size. Our envelope with the 2048-bit keys new
// installations make, in both versions; beside it, in the same run, the second client of the
// tests (python3-cryptography, on OpenSSL) sealing the same commands and opening what it sealed
// (version 2.0, the same work as ours: verification, unwrap, decryption). Median of --runs
// (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace relay = korvia::relay;
using Clock = std::chrono::steady_clock;

template <typename F>
double MedianMs(int runs, F work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    korvia::test::TempRoot root;
    if (!relay::RSAKeyManager::Initialize(2048)) return 1;
    auto key = relay::RSAKeyManager::OwnPublicKey();
    std::printf("%-10s %-8s %12s %12s %14s %14s %10s\n", "size", "version", "seal ms", "open ms", "peer seal ms",
                "peer open ms", "open x");
    for (std::size_t size : {std::size_t(1) << 10, std::size_t(1) << 20, std::size_t(8) << 20}) {
        std::string command = "<queryResults><ImageData>" + std::string(size, 'A') + "</ImageData></queryResults>";
        std::string peer;
        korvia::test::RunTool("/usr/bin/python3 -c \"import sys, time, os; sys.path.insert(0, '" XMPP_PEER_DIR "'); "
                              "import xmpp_peer as p; import xml.etree.ElementTree as ET; "
                              "from cryptography.hazmat.primitives.asymmetric import rsa; "
                              "k = rsa.generate_private_key(public_exponent=65537, key_size=2048); "
                              "c = '<queryResults><ImageData>' + 'A' * " + std::to_string(size) + " + '</ImageData></queryResults>'; "
                              "t = []; u = []\nfor i in range(" + std::to_string(runs) + "):\n s = time.perf_counter(); "
                              "body, key, sig = p.seal(c, k, k.public_key(), 'c1', 'a@site', 'b@site'); "
                              "t.append((time.perf_counter() - s) * 1000)\n "
                              "r = ET.Element('Relayon', {'version': '2.0', 'id': 'c1', 'key': key, 'signature': sig}); r.text = body\n "
                              "s = time.perf_counter(); o = p.open_sealed(r, k, k.public_key(), 'a@site', 'b@site'); "
                              "u.append((time.perf_counter() - s) * 1000)\n assert o == c\n"
                              "t.sort(); u.sort(); print('%.2f %.2f' % (t[len(t) // 2], u[len(u) // 2]))\"",
                              &peer, false);
        double peerSeal = -1, peerOpen = -1;
        if (std::sscanf(peer.c_str(), "%lf %lf", &peerSeal, &peerOpen) != 2) peerSeal = peerOpen = -1;
        for (const char* version : {"1.0", "2.0"}) {
            relay::Addressing address{version, "c1", "a@site", "b@site"};
            relay::Sealed sealed;
            double seal = MedianMs(runs, [&] { sealed = relay::Seal(command, *key, address); });
            double open = MedianMs(runs, [&] {
                if (!relay::Open(sealed, *key, address)) std::abort();
            });
            if (std::strcmp(version, "2.0") == 0 && peerOpen > 0)
                std::printf("%-10zu %-8s %12.2f %12.2f %14.2f %14.2f %9.2fx\n", size, version, seal, open, peerSeal,
                            peerOpen, peerOpen / open);
            else
                std::printf("%-10zu %-8s %12.2f %12.2f\n", size, version, seal, open);
        }
    }
    return 0;
}
