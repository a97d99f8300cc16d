// The pixway message readers on any bytes: the first byte picks the message (authentication,
// image request or answer tagged or untagged, header tagged or untagged), the rest arrives on a
// connection as the body after its type, and the connection then ends.
#include "FuzzSupport.h"
#include "korvia/pixway/PXMessages.h"
#include "korvia/pixway/PXToolkit.h"

#include <sys/socket.h>
#include <unistd.h>

namespace korvia::fuzz {
namespace {

// A connection whose far end the harness writes, or reads what was sent.
struct Ends {
    PXConnection connection;
    int far = -1;
    Ends() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
        int buffer = 1 << 20;
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        auto* socket = new PXSocket;
        socket->SetSocket(ends[0]);
        socket->SetNonBlocking();
        connection.SetSocket(socket);
        connection.SetTimeout(1);
        far = ends[1];
    }
    ~Ends() {
        if (far != -1) close(far);
    }
    Bytes Sent() {
        connection.Close();
        Bytes out;
        uint8_t piece[65536];
        for (ssize_t n; (n = read(far, piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + n);
        return out;
    }
};

// A seed: the picking byte, then what was sent without its 2-byte type.
Bytes Seed(uint8_t pick, const Bytes& wire) {
    Bytes seed{pick};
    if (wire.size() > 2) seed.insert(seed.end(), wire.begin() + 2, wire.end());
    return seed;
}

void Fill(PXMessage& m) {
    m.SetStudyInstanceUID("1.2.840.1");
    m.SetSeriesInstanceUID("1.2.840.1.2");
    m.SetSOPInstanceUID("1.2.840.1.2.3");
    m.m_frame = 1;
    m.m_regions = {PXRegion{64, 0, 0, 16, 16}, PXRegion{32, 4, 4, 8, 12}};
    m.m_requestedBytes = 4096;
    m.SetReceiverState("\1\2\3", 3);
    m.SetCodecHeader("\4\5", 2);
    m.m_finalData = 1;
    m.m_outputResolution = 2;
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    {
        Ends e;
        PXAuthMessage auth;
        auth.SetAuthBuffer("user\0secret", 11);
        if (auth.Send(&e.connection) == PX_NORMAL_COMPLETION) seeds.push_back(Seed(0, e.Sent()));
    }
    for (uint8_t pick : {1, 2}) {
        Ends e;
        PXMessage m;
        Fill(m);
        Bytes coded(300, 0x33);
        PX_STATUS s = pick == 1 ? m.SendTagged(&e.connection, coded.data(), coded.size())
                                : m.SendUntagged(&e.connection, coded.data(), coded.size());
        if (s == PX_NORMAL_COMPLETION) seeds.push_back(Seed(pick, e.Sent()));
    }
    for (uint8_t pick : {3, 4}) {
        Ends e;
        PXHeaderMessage h;
        h.SetStudyInstanceUID("1.2.3");
        h.SetSeriesInstanceUID("1.2.3.4");
        h.SetSOPInstanceUID("1.2.3.4.5");
        h.m_headers = {8, 0, 0x20, 0, 2, 0, 0, 0, 'C', 'T'};
        PX_STATUS s = pick == 3 ? h.SendTagged(&e.connection) : h.SendUntagged(&e.connection);
        if (s == PX_NORMAL_COMPLETION) seeds.push_back(Seed(pick, e.Sent()));
    }
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // a failed read is logged: millions of them would fill px.log for nothing
    theLog.SetErrorDestinations(false, false);
    theLog.SetWarnDestinations(false, false);
    theLog.SetInfoDestinations(false, false);
    WriteSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    Ends e;
    if (e.far == -1) return 0;
    for (size_t at = 1; at < size;) {
        ssize_t n = write(e.far, data + at, size - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    shutdown(e.far, SHUT_WR);
    std::vector<uint8_t> body;
    switch (data[0] % 5) {
    case 0: PXAuthMessage().Receive(&e.connection); break;
    case 1: PXMessage().ReceiveTagged(&e.connection, &body); break;
    case 2: PXMessage().ReceiveUntagged(&e.connection, &body); break;
    case 3: PXHeaderMessage().ReceiveTagged(&e.connection); break;
    default: PXHeaderMessage().ReceiveUntagged(&e.connection); break;
    }
    return 0;
}
