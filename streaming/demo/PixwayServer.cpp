// pixway-server: serves one picture as a progressive JPEG 2000 image.
//   PIXWAY_TOKEN=<token> pixway-server PORT PICTURE.pgm
// Every client must present the token. Ends on SIGINT or SIGTERM. Exit 0, 1 on failure, 2 usage.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Pgm.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/pixway/PXJ2K.h"
#include "korvia/pixway/PXServer.h"

namespace {

// Atomic because the handler may run in the middle of other code. The handler does nothing but
// this store, since very little else is allowed inside a signal handler; Listen gets the address
// and does the actual stopping.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

class DemoServer : public PXServer {
public:
    // GetWaveletBuffer hands out a pointer into this vector, so it must be filled before listening
    // starts and not resized afterwards.
    std::vector<uint8_t> codestream;
    std::string token;
    PX_STATUS GetWaveletFile(char*, const char*, const char*, const char*, uint32_t) override { return PX_OPEN_FILE_ERROR; }
    // The identifiers and the frame are ignored: whatever image a client names, it gets the one
    // picture. The bytes stay owned by the server, which is why ReleaseWaveletBuffer has nothing
    // to free.
    PX_STATUS GetWaveletBuffer(const uint8_t** b, uint32_t* n, const char*, const char*, const char*, uint32_t) override {
        *b = codestream.data();
        *n = static_cast<uint32_t>(codestream.size());
        return PX_NORMAL_COMPLETION;
    }
    // There are no headers to offer, so the length is zeroed, the pointer is left untouched and
    // the status tells the caller not to use either.
    PX_STATUS GetHeaders(const uint8_t**, uint32_t* n, const char*, const char*, const char*) override {
        *n = 0;
        return PX_OFFLINE_DATA;
    }
    PX_STATUS GetHeadersBuffer(const uint8_t** b, uint32_t* n, const char* a, const char* s, const char* o) override {
        return GetHeaders(b, n, a, s, o);
    }
    void ReleaseHeadersBuffer(const uint8_t*) override {}
    void ReleaseWaveletBuffer(const uint8_t*) override {}
    void ChildCreated() override {}
    PXSecureConnection* GetSecureCallbacks() override { return nullptr; }
    void ReleaseSecureCallbacks(PXSecureConnection*) override {}
    // Lengths are compared first, so memcmp never reads past either block.
    bool Authenticate(const uint8_t* bytes, uint32_t length) override {
        return length == token.size() && std::memcmp(bytes, token.data(), length) == 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: PIXWAY_TOKEN=<token> pixway-server PORT PICTURE.pgm\n";
    if (korvia::platform::RefuseUnknownOption(argc, argv, {}, kUsage)) return korvia::platform::kUsageExitCode;
    const char* token = std::getenv("PIXWAY_TOKEN");
    // An empty token is refused like a missing one; otherwise Authenticate would accept a client
    // that presents zero bytes.
    if (argc != 3 || !token || !*token) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Pgm picture;
    if (!ReadPgm(argv[2], picture)) {
        std::fprintf(stderr, "pixway-server: %s is not a binary PGM picture\n", argv[2]);
        return 1;
    }
    if (PXToolkit::Initialize("PIXWAY_SERVER", "px.log") != PX_NORMAL_COMPLETION) return 1;
    DemoServer server;
    server.token = token;
    PXImage image;
    uint16_t bits = picture.maxValue > 255 ? 16 : 8;
    // Finds the fewest bits that hold maxValue: 4095 stops at 12, because (1 << 12) - 1 is no
    // longer below it, and 255 stops at 8.
    uint16_t stored = 1;
    while ((1u << stored) - 1 < picture.maxValue) ++stored;
    image.SetGeometry(picture.width, picture.height, bits, stored, 1, 0, "MONOCHROME2");
    PXJ2KCompressor compressor;
    // The compressor keeps its defaults: 64x64 tiles, one quality layer and ratio 0, which is
    // lossless.
    if (compressor.Compress(image, picture.samples.data(), picture.samples.size(), server.codestream) != PX_NORMAL_COMPLETION) {
        std::fprintf(stderr, "pixway-server: the picture could not be coded\n");
        return 1;
    }
    server.SetToUseJP2Buffer(STORAGE_BUFFER);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    if (server.OpenListeners(std::atoi(argv[1]), -1) != PX_NORMAL_COMPLETION) {
        std::fprintf(stderr, "pixway-server: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("serving %ux%u (%zu coded bytes) on port %d\n", picture.width, picture.height, server.codestream.size(),
                server.GetListener()->GetListenPort());
    // Piped output is block buffered, so without the flush a process waiting for this line would
    // not see it while Listen runs.
    std::fflush(stdout);
    PX_STATUS status = server.Listen(0, -1, &g_stop);
    PXToolkit::Release();
    return status == PX_NORMAL_COMPLETION ? 0 : 1;
}
