// pixway-client: fetches the picture progressively and writes each stage.
//   PIXWAY_TOKEN=<token> pixway-client HOST PORT OUT.pgm [BYTES-PER-REQUEST] [RESOLUTION]
// Writes OUT.pgm after every piece, so it sharpens while data arrives. Exit 0, 1 on failure, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Pgm.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/pixway/PXJ2K.h"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: PIXWAY_TOKEN=<token> pixway-client HOST PORT OUT.pgm [BYTES] [RESOLUTION]\n";
    if (korvia::platform::RefuseUnknownOption(argc, argv, {}, kUsage)) return korvia::platform::kUsageExitCode;
    const char* token = std::getenv("PIXWAY_TOKEN");
    if (argc < 4 || argc > 6 || !token) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    uint32_t budget = argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 16384;
    unsigned resolution = argc > 5 ? static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)) : 0;
    PXConnection connection;
    connection.SetAuthenticationBuffer(token, std::string(token).size());
    PX_STATUS status = connection.Connect(argv[1], std::atoi(argv[2]), 10);
    if (status != PX_NORMAL_COMPLETION) {
        std::fprintf(stderr, "pixway-client: %s\n", PXToolkit::ErrorMessage(status));
        return 1;
    }
    connection.SetTimeout(180);
    PXReceiver receiver;
    PXJ2KDecompressor decoder;
    std::size_t total = 0;
    for (bool final = false; !final;) {
        PXMessage request;
        request.SetStudyInstanceUID("1");
        request.SetSOPInstanceUID("1");
        request.m_requestedBytes = budget;
        request.m_outputResolution = resolution;
        request.m_transmitMode = 1;
        request.m_receiverState = receiver.GetState();
        PXMessage reply;
        std::vector<uint8_t> data;
        unsigned short type = 0;
        if (request.SendTagged(&connection, nullptr, 0) != PX_NORMAL_COMPLETION ||
            connection.WaitForMessage(180, &type) != PX_NORMAL_COMPLETION || type != kImageTagged ||
            reply.ReceiveTagged(&connection, &data) != PX_NORMAL_COMPLETION) {
            std::fprintf(stderr, "pixway-client: the connection failed\n");
            return 1;
        }
        if (reply.m_status != PX_NORMAL_COMPLETION) {
            std::fprintf(stderr, "pixway-client: %s\n", PXToolkit::ErrorMessage(reply.m_status));
            return 1;
        }
        if (!receiver.IsInitialized() &&
            receiver.Initialize(reply.m_codecHeader.data(), reply.m_codecHeader.size()) != PX_NORMAL_COMPLETION)
            return 1;
        if (receiver.Receive(data.data(), data.size()) != PX_NORMAL_COMPLETION) return 1;
        total += data.size();
        final = reply.m_finalData;
        Pgm picture;
        std::vector<uint8_t> probe;
        uint32_t w = 0, h = 0;
        // Decoded as 16-bit samples; written 8-bit when they fit.
        if (decoder.Decode(receiver.Codestream(), resolution, 16, probe, w, h) != PX_NORMAL_COMPLETION) return 1;
        unsigned top = 0;
        for (std::size_t i = 0; i + 1 < probe.size(); i += 2) top = std::max<unsigned>(top, probe[i] | probe[i + 1] << 8);
        picture.width = w, picture.height = h, picture.maxValue = top > 255 ? 65535 : 255;
        if (top > 255) picture.samples = probe;
        else
            for (std::size_t i = 0; i < probe.size(); i += 2) picture.samples.push_back(probe[i]);
        if (!WritePgm(argv[3], picture)) return 1;
        std::printf("%zu bytes%s\n", total, final ? " (complete)" : "");
    }
    return 0;
}
