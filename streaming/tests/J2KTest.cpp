// Progressive coding: unit selection, the receiver's state and reassembly converge to the original.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "korvia/pixway/PXJ2K.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

struct Picture {
    PXImage image;
    std::vector<uint8_t> pixels, codestream;
};

Picture makePicture(uint32_t width, uint32_t height) {
    Picture p;
    p.image.SetGeometry(width, height, 16, 12, 1, 0, "MONOCHROME2");
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t v = static_cast<uint16_t>((x * 29 + y * 13 + (x * y) % 97) & 0x0FFF);
            p.pixels.push_back(static_cast<uint8_t>(v));
            p.pixels.push_back(static_cast<uint8_t>(v >> 8));
        }
    PXJ2KCompressor compressor;
    compressor.SetTileWidth(32);
    compressor.SetTileHeight(32);
    EXPECT_EQ(compressor.Compress(p.image, p.pixels.data(), p.pixels.size(), p.codestream), PX_NORMAL_COMPLETION);
    return p;
}

// Runs request after request until the server marks the data final; returns the bytes sent.
std::size_t stream(const Picture& p, PXReceiver& receiver, uint32_t budget, const std::vector<PXRegion>& regions,
                   unsigned resolution, int* exchanges = nullptr) {
    PXMemFile file;
    file.MapPixelBuffer(p.codestream.data(), p.codestream.size());
    std::size_t total = 0;
    for (int round = 0; round < 1000; ++round) {
        PXMessage request;
        request.m_requestedBytes = budget;
        request.m_regions = regions;
        request.m_outputResolution = resolution;
        request.m_receiverState = receiver.GetState();
        PXTransmitter transmitter;
        EXPECT_EQ(transmitter.Initialize(request, file), PX_NORMAL_COMPLETION);
        if (!receiver.IsInitialized()) {
            EXPECT_EQ(receiver.Initialize(request.m_codecHeader.data(), request.m_codecHeader.size()), PX_NORMAL_COMPLETION);
        }
        std::vector<uint8_t> data;
        bool done = false;
        EXPECT_EQ(transmitter.Respond(request, data, done), PX_NORMAL_COMPLETION);
        EXPECT_EQ(receiver.Receive(data.data(), data.size()), PX_NORMAL_COMPLETION);
        total += data.size();
        if (exchanges) *exchanges = round + 1;
        if (done) break;
    }
    return total;
}

TEST(PixwayJ2K, ProgressiveDecodingConvergesToTheLosslessOriginal) {
    Picture p = makePicture(128, 96);
    PXCodestreamLayout layout;
    ASSERT_TRUE(PXParseCodestream(p.codestream.data(), p.codestream.size(), layout));
    EXPECT_EQ(layout.resolutions, 4u);
    EXPECT_EQ(layout.units.size(), 4u * 3u * 4u);  // 12 tiles, one tile-part per resolution

    PXReceiver receiver;
    int exchanges = 0;
    stream(p, receiver, 3000, {}, 0, &exchanges);
    EXPECT_GT(exchanges, 2);
    PXJ2KDecompressor decoder;
    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(decoder.Decode(receiver.Codestream(), 0, 16, out, width, height), PX_NORMAL_COMPLETION);
    EXPECT_EQ(width, 128u);
    EXPECT_EQ(height, 96u);
    EXPECT_EQ(out, p.pixels);
}

TEST(PixwayJ2K, PartialDataDecodesAndAReducedResolutionNeedsLess) {
    Picture p = makePicture(128, 96);
    PXReceiver whole, quarter;
    std::size_t all = stream(p, whole, 1 << 20, {}, 0);
    std::size_t reduced = stream(p, quarter, 1 << 20, {}, 2);
    EXPECT_LT(reduced, all / 2);
    PXJ2KDecompressor decoder;
    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(decoder.Decode(quarter.Codestream(), 2, 16, out, width, height), PX_NORMAL_COMPLETION);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 24u);
}

TEST(PixwayJ2K, ARegionRequestTransmitsFewerBytesThanTheWholeImage) {
    Picture p = makePicture(128, 96);
    PXReceiver whole, region;
    std::size_t all = stream(p, whole, 1 << 20, {}, 0);
    // 32x32 at the top-left corner; y counts from the bottom edge.
    std::size_t part = stream(p, region, 1 << 20, {PXRegion{64, 0, 96 - 32, 32, 32}}, 0);
    EXPECT_LT(part, all / 4);
    EXPECT_GT(part, 0u);
}

TEST(PixwayJ2K, OutputSizeRule) {
    EXPECT_EQ(PXTransmitter::OutputSizeFor(1000), 21504u);
    EXPECT_EQ(PXTransmitter::OutputSizeFor(50000), 51024u);
}

TEST(PixwayJ2K, TheReferenceDecoderReadsTheServersCodestream) {
    if (!korvia::test::HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
    Picture p = makePicture(64, 64);
    korvia::test::TempRoot root;
    std::string in = (root.path() / "image.j2k").string(), out = (root.path() / "image.pgm").string();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p.codestream.data()),
                                              static_cast<std::streamsize>(p.codestream.size()));
    EXPECT_EQ(korvia::test::RunTool("opj_decompress -i " + in + " -o " + out), 0);
    std::ifstream pgm(out, std::ios::binary | std::ios::ate);
    EXPECT_GE(static_cast<long>(pgm.tellg()), 64 * 64 * 2);  // 12-bit samples take two bytes
}

TEST(PixwayJ2K, MalformedPiecesAreRefused) {
    Picture p = makePicture(64, 64);
    PXMessage request;
    PXMemFile file;
    file.MapPixelBuffer(p.codestream.data(), p.codestream.size());
    PXTransmitter transmitter;
    ASSERT_EQ(transmitter.Initialize(request, file), PX_NORMAL_COMPLETION);
    PXReceiver receiver;
    ASSERT_EQ(receiver.Initialize(request.m_codecHeader.data(), request.m_codecHeader.size()), PX_NORMAL_COMPLETION);
    std::vector<uint8_t> bad = {0xff, 0xff, 0, 0, 12, 0, 0, 0};
    bad.resize(20, 0);
    EXPECT_EQ(receiver.Receive(bad.data(), bad.size()), PX_RECEIVER_INIT_ERROR);
    EXPECT_EQ(receiver.Receive(nullptr, 0), PX_NORMAL_COMPLETION);
    PXMemFile junk;
    uint8_t noise[16] = {1, 2, 3};
    junk.MapPixelBuffer(noise, sizeof noise);
    PXTransmitter other;
    EXPECT_EQ(other.Initialize(request, junk), PX_TRANSMITTER_INIT_ERROR);
}

}  // namespace
