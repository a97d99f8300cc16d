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
    if (status == PX_CONNECTION_CLOSED) {
        // the server answers a token it does not take by closing the connection, and no other way
        std::fprintf(stderr, "pixway-client: %s:%s closed the connection at the start: it does not take the token "
                     "(PIXWAY_TOKEN)\n", argv[1], argv[2]);
        return 1;
    }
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
        // Decoded as 16-bit samples; written with the picture's own range (4095 for 12 bits) so
        // that a viewer of the file shows it as bright as it is, and 8-bit when it is 8 bits.
        const std::vector<uint8_t> codestream = receiver.Codestream();
        if (decoder.Decode(codestream, resolution, 16, probe, w, h) != PX_NORMAL_COMPLETION) return 1;
        PXMemFile header;
        header.MapPixelBuffer(codestream.data(), codestream.size());
        PXImage info;
        unsigned bits = decoder.GetJ2KInfo(header, info) == PX_NORMAL_COMPLETION ? info.GetBitsStored() : 16;
        if (bits < 1 || bits > 16) bits = 16;
        picture.width = w, picture.height = h, picture.maxValue = bits > 8 ? (1u << bits) - 1 : 255;
        if (bits > 8) {
            picture.samples = probe;
            for (std::size_t i = 0; i + 1 < probe.size(); i += 2)  // a lossy stage may overshoot the range
                if ((probe[i] | probe[i + 1] << 8) > static_cast<int>(picture.maxValue)) {
                    picture.samples[i] = static_cast<uint8_t>(picture.maxValue & 0xFF);
                    picture.samples[i + 1] = static_cast<uint8_t>(picture.maxValue >> 8);
                }
        }
        else
            for (std::size_t i = 0; i < probe.size(); i += 2) picture.samples.push_back(probe[i]);
        if (!WritePgm(argv[3], picture)) return 1;
        std::printf("%zu bytes%s\n", total, final ? " (complete)" : "");
    }
    return 0;
}
