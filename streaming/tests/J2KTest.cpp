// Progressive coding: unit selection, the receiver's state and reassembly converge to the original.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include "korvia/pixway/PXJ2K.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

// A test picture: its description, the source pixels, and the codestream coded from them. The
// pixels are the reference that decoded output is compared with, byte for byte.
struct Picture {
    PXImage image;
    std::vector<uint8_t> pixels, codestream;
};

// Builds a 12-bit grey picture in 16-bit samples, low byte first, and codes it in 32x32 tiles. A
// size of 128x96 therefore gives 4 x 3 = 12 tiles, which the unit counts and the region test rely
// on.
Picture makePicture(uint32_t width, uint32_t height) {
    Picture p;
    p.image.SetGeometry(width, height, 16, 12, 1, 0, "MONOCHROME2");
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // A fixed pattern, masked to 0..4095 so that it fits 12 bits. At x = 1, y = 1 it is 29
            // + 13 + 1 = 43.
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
    // The transmitter is built anew in each round and remembers nothing; what the receiver already
    // holds travels in the request's state. Stale state here would bring the same units again and
    // the loop would not converge. The limit of 1000 rounds stops a test that makes no progress.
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
        // Initialize of the transmitter has filled m_codecHeader. The receiver needs it once,
        // before its first Receive, and keeps its collected data in later rounds.
        if (!receiver.IsInitialized()) {
            EXPECT_EQ(receiver.Initialize(request.m_codecHeader.data(), request.m_codecHeader.size()), PX_NORMAL_COMPLETION);
        }
        std::vector<uint8_t> data;
        bool done = false;
        EXPECT_EQ(transmitter.Respond(request, data, done), PX_NORMAL_COMPLETION);
        EXPECT_EQ(receiver.Receive(data.data(), data.size()), PX_NORMAL_COMPLETION);
        total += data.size();
        // Counts from one, so an answer that is final at once reports 1 exchange.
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
    // A budget of 3000 bytes is small enough to spread the picture over several exchanges, so the
    // state is really carried from one round to the next.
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
    // The budget of 1048576 bytes is not what limits the transfer here; the smaller total comes
    // from the resolution asked for.
    std::size_t reduced = stream(p, quarter, 1 << 20, {}, 2);
    EXPECT_LT(reduced, all / 2);
    PXJ2KDecompressor decoder;
    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(decoder.Decode(quarter.Codestream(), 2, 16, out, width, height), PX_NORMAL_COMPLETION);
    // Reduction 2 halves each side twice: 128 becomes 32 and 96 becomes 24.
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(height, 24u);
}

TEST(PixwayJ2K, ARegionRequestTransmitsFewerBytesThanTheWholeImage) {
    Picture p = makePicture(128, 96);
    PXReceiver whole, region;
    std::size_t all = stream(p, whole, 1 << 20, {}, 0);
    // 32x32 at the top-left corner; y counts from the bottom edge.
    std::size_t part = stream(p, region, 1 << 20, {PXRegion{64, 0, 96 - 32, 32, 32}}, 0);
    // The square covers one of the 12 tiles, so a quarter of the whole leaves room for tiles that
    // code to different sizes. The check for more than zero below keeps an empty answer from
    // passing.
    EXPECT_LT(part, all / 4);
    EXPECT_GT(part, 0u);
}

// The extra room is not proportional to the request: 50000 gets 1024 bytes more, while 1000 gets
// 20504 more.
TEST(PixwayJ2K, OutputSizeRule) {
    EXPECT_EQ(PXTransmitter::OutputSizeFor(1000), 21504u);
    EXPECT_EQ(PXTransmitter::OutputSizeFor(50000), 51024u);
}

TEST(PixwayJ2K, TheReferenceDecoderReadsTheServersCodestream) {
    if (!korvia::test::HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
    Picture p = makePicture(64, 64);
    korvia::test::TempRoot root;
    std::string in = (root.path() / "image.j2k").string(), out = (root.path() / "image.pgm").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p.codestream.data()),
                                              static_cast<std::streamsize>(p.codestream.size()));
    EXPECT_EQ(korvia::test::RunTool("opj_decompress -i " + in + " -o " + out), 0);
    std::ifstream pgm(out, std::ios::binary | std::ios::ate);
    // Opened at the end, so tellg gives the file size. The samples take 64 x 64 x 2 = 8192 bytes
    // and the PGM header adds some; a file that could not be opened gives -1 and fails.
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
    // An empty piece is no error, and the receiver still answers after refusing the bad one.
    EXPECT_EQ(receiver.Receive(nullptr, 0), PX_NORMAL_COMPLETION);
    PXMemFile junk;
    uint8_t noise[16] = {1, 2, 3};
    junk.MapPixelBuffer(noise, sizeof noise);
    PXTransmitter other;
    EXPECT_EQ(other.Initialize(request, junk), PX_TRANSMITTER_INIT_ERROR);
}

}  // namespace

namespace {

// A colour picture whose three channels differ everywhere, so a swap shows.
Picture makeColour(uint32_t width, uint32_t height, uint16_t planar, bool disableSwap) {
    // With planar set, the three channels are stored one after the other; otherwise they alternate
    // per pixel. disableSwap turns off the exchange of red and blue on coding.
    Picture p;
    p.image.SetGeometry(width, height, 8, 8, 3, planar, "RGB");
    p.pixels.resize(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        for (unsigned c = 0; c < 3; ++c) {
            // The channels keep to separate ranges, 0..60, 90..150 and 180..240, so an exchange is
            // visible at every pixel and the sum fits a byte.
            uint8_t v = static_cast<uint8_t>(c * 90 + (i * (c + 3)) % 61);
            // Interleaved: RGBRGB...; planar: all R, then all G, then all B.
            p.pixels[planar ? c * width * height + i : i * 3 + c] = v;
        }
    PXJ2KCompressor compressor;
    compressor.SetTileWidth(32);
    compressor.SetTileHeight(32);
    compressor.SetDisableSwapRB(disableSwap);
    EXPECT_EQ(compressor.Compress(p.image, p.pixels.data(), p.pixels.size(), p.codestream), PX_NORMAL_COMPLETION);
    return p;
}

// Decodes what the receiver put together, not the encoder's output, so the swap marker has to
// survive the transfer for the channel order to come back.
std::vector<uint8_t> decodeAll(const Picture& p, bool disableSwap, uint32_t& width, uint32_t& height) {
    PXReceiver receiver;
    stream(p, receiver, 1 << 20, {}, 0);
    PXJ2KDecompressor decoder;
    decoder.SetDisableSwapRB(disableSwap);
    std::vector<uint8_t> out;
    EXPECT_EQ(decoder.Decode(receiver.Codestream(), 0, p.image.m_bitsAllocated, out, width, height), PX_NORMAL_COMPLETION);
    return out;
}

TEST(PixwayJ2K, TheSwapMarkerGivesBackTheSourceChannelOrder) {
    Picture swapped = makeColour(64, 48, 0, false);
    PXImage flags;
    ASSERT_TRUE(PXReadEncoderMarkers(swapped.codestream.data(), swapped.codestream.size(), flags));
    EXPECT_TRUE(flags.m_swappedRB);
    EXPECT_TRUE(flags.m_newerEncoder);
    const char* at = static_cast<const char*>(
        memmem(swapped.codestream.data(), swapped.codestream.size(), kSwapMarker, sizeof kSwapMarker));
    // An assertion, since a missing marker would make the order checks below pointless.
    ASSERT_NE(at, nullptr);  // with its terminating zero
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decodeAll(swapped, false, w, h), swapped.pixels);
    // With the swap disabled on decoding, red and blue stay where the encoder put them.
    std::vector<uint8_t> raw = decodeAll(swapped, true, w, h);
    ASSERT_EQ(raw.size(), swapped.pixels.size());
    // The first source pixel is 0, 90, 180, so the raw output has to start with 180, 90, 0.
    EXPECT_EQ(raw[0], swapped.pixels[2]);
    EXPECT_EQ(raw[1], swapped.pixels[1]);
    EXPECT_EQ(raw[2], swapped.pixels[0]);

    // No swap asked: no marker, and the order is kept either way.
    Picture plain = makeColour(64, 48, 0, true);
    PXImage none;
    ASSERT_TRUE(PXReadEncoderMarkers(plain.codestream.data(), plain.codestream.size(), none));
    EXPECT_FALSE(none.m_swappedRB);
    EXPECT_FALSE(none.m_newerEncoder);
    // Decoded with the swap enabled: without the marker the decoder must leave the channels alone.
    EXPECT_EQ(decodeAll(plain, false, w, h), plain.pixels);

    PXMemFile file;
    file.MapPixelBuffer(swapped.codestream.data(), swapped.codestream.size());
    PXImage info;
    ASSERT_EQ(PXJ2KDecompressor().GetJ2KInfo(file, info), PX_NORMAL_COMPLETION);
    EXPECT_EQ(info.GetWidth(), 64u);
    EXPECT_EQ(info.GetHeight(), 48u);
    EXPECT_EQ(info.GetSamplesPerPixel(), 3);
    EXPECT_STREQ(info.GetPhotometricInterpretation(), "RGB");
    EXPECT_TRUE(info.m_swappedRB);
    // Begins like a codestream but has no usable main header, so a correct start alone is not
    // accepted.
    uint8_t noise[8] = {0xFF, 0x4F, 1, 2};
    file.MapPixelBuffer(noise, sizeof noise);
    EXPECT_EQ(PXJ2KDecompressor().GetJ2KInfo(file, info), PX_DECOMPRESSOR_INIT_ERROR);
}

TEST(PixwayJ2K, EncoderMarkerTexts) {
    // A main header with one comment: SOC, COM, then the first tile-part would follow.
    auto marked = [](const std::string& text) {
        // The length counts its own two bytes, the two bytes after it and the text, but not the
        // marker: 11 characters give 15. It is written in one byte, so a text may have at most 251
        // characters.
        std::vector<uint8_t> d = {0xFF, 0x4F, 0xFF, 0x64, 0, static_cast<uint8_t>(4 + text.size()), 0, 1};
        d.insert(d.end(), text.begin(), text.end());
        PXImage image;
        EXPECT_TRUE(PXReadEncoderMarkers(d.data(), d.size(), image));
        return std::pair{image.m_swappedRB, image.m_newerEncoder};
    };
    EXPECT_EQ(marked("Kakadu-v7.1"), std::pair(false, true));
    EXPECT_EQ(marked("Pegasus Imaging Corp 2009"), std::pair(false, true));
    // Shares a long start with the text above but gives the opposite answer, so matching the
    // common start would not do.
    EXPECT_EQ(marked("Pegasus Imaging Corp."), std::pair(false, false));
    EXPECT_EQ(marked("Created by OpenJPEG"), std::pair(false, false));
    // The explicit size keeps the terminating zero, which a string built from the pointer alone
    // would lose.
    EXPECT_EQ(marked(std::string(kSwapMarker, sizeof kSwapMarker)), std::pair(true, true));
}

TEST(PixwayJ2K, PlanarColourIsCodedAsOnePlaneOfThreeTimesTheRows) {
    Picture p = makeColour(32, 32, 1, false);
    PXCodestreamLayout layout;
    ASSERT_TRUE(PXParseCodestream(p.codestream.data(), p.codestream.size(), layout));
    EXPECT_EQ(layout.components, 1u);
    // 3 planes of 32 rows are stacked into 96 rows of one component. There are no channels to
    // exchange, so no marker is written although the swap was not disabled.
    EXPECT_EQ(layout.height, 96u);
    EXPECT_FALSE(layout.swappedRB);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decodeAll(p, false, w, h), p.pixels);
    // The decoded height is that of the stacked planes, not of the picture; the bytes already
    // match the planar source.
    EXPECT_EQ(h, 96u);
}

TEST(PixwayJ2K, QualityLayersRefineEachResolutionAndEndLossless) {
    Picture p = makePicture(128, 96);
    PXJ2KCompressor compressor;
    // Tiles of 64 divide 128x96 into 2 x 2, the lower row being only partly filled. With 3 layers
    // and 4 resolutions that makes 48 units.
    compressor.SetTileWidth(64);
    compressor.SetTileHeight(64);
    compressor.SetQuality(3);
    ASSERT_EQ(compressor.Compress(p.image, p.pixels.data(), p.pixels.size(), p.codestream), PX_NORMAL_COMPLETION);
    PXCodestreamLayout layout;
    ASSERT_TRUE(PXParseCodestream(p.codestream.data(), p.codestream.size(), layout));
    EXPECT_EQ(layout.layers, 3u);
    EXPECT_EQ(layout.units.size(), 4u * 3u * 4u);  // tiles x layers x resolutions

    // After the first layer of every resolution the picture is close; at the end it is exact.
    auto error = [&](const std::vector<uint8_t>& out) {
        // Mean absolute difference per sample. Two bytes are joined low byte first; comparing
        // single bytes would give a wrong weight to the high one.
        double sum = 0;
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            int a = out[i] | out[i + 1] << 8, b = p.pixels[i] | p.pixels[i + 1] << 8;
            sum += std::abs(a - b);
        }
        return sum / (out.size() / 2);
    };
    PXReceiver receiver;
    PXJ2KDecompressor decoder;
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    std::vector<double> errors;
    PXMemFile file;
    file.MapPixelBuffer(p.codestream.data(), p.codestream.size());
    // Ends when the server reports the data final. Every answer has to bring a unit although one
    // byte is asked for, or this would not finish.
    for (bool done = false; !done;) {
        PXMessage request;
        request.m_requestedBytes = 1;  // one unit per exchange
        request.m_receiverState = receiver.GetState();
        PXTransmitter transmitter;
        ASSERT_EQ(transmitter.Initialize(request, file), PX_NORMAL_COMPLETION);
        if (!receiver.IsInitialized()) {
            ASSERT_EQ(receiver.Initialize(request.m_codecHeader.data(), request.m_codecHeader.size()), PX_NORMAL_COMPLETION);
        }
        std::vector<uint8_t> data;
        ASSERT_EQ(transmitter.Respond(request, data, done), PX_NORMAL_COMPLETION);
        ASSERT_EQ(receiver.Receive(data.data(), data.size()), PX_NORMAL_COMPLETION);
        ASSERT_EQ(decoder.Decode(receiver.Codestream(), 0, 16, out, w, h), PX_NORMAL_COMPLETION);
        errors.push_back(error(out));
    }
    // One decoded picture per unit: 48 exchanges, none empty and none with two units.
    ASSERT_EQ(errors.size(), layout.units.size());
    // Compares the picture after 25 units with the one after 4.
    EXPECT_LT(errors[errors.size() / 2], errors[3]);
    EXPECT_EQ(errors.back(), 0.0);
    EXPECT_EQ(out, p.pixels);

    // A reduced resolution takes every layer of the lower resolutions and nothing else.
    PXReceiver quarter;
    std::size_t sent = stream(p, quarter, 1 << 20, {}, 2);
    int held = 0;
    // The state has one bit per unit held, so the set bits add up to the units received: 4 x 2 x 3
    // = 24.
    for (uint8_t bits : quarter.GetState()) held += std::popcount(bits);
    EXPECT_EQ(held, 4 * 2 * 3);  // tiles x the two lowest resolutions x layers
    std::vector<uint8_t> reduced, reference;
    ASSERT_EQ(decoder.Decode(quarter.Codestream(), 2, 16, reduced, w, h), PX_NORMAL_COMPLETION);
    ASSERT_EQ(decoder.Decode(p.codestream, 2, 16, reference, w, h), PX_NORMAL_COMPLETION);
    // Decoding the partial stream must equal decoding the full one at the same reduction, which
    // shows that no needed layer was left out.
    EXPECT_EQ(reduced, reference);
    EXPECT_LT(sent, p.codestream.size() / 4);
}

TEST(PixwayJ2K, CheckCompleteTellsWhetherOnePieceHoldsTheImage) {
    Picture small = makePicture(64, 64);
    PXMemFile file;
    file.MapPixelBuffer(small.codestream.data(), small.codestream.size());
    PXMessage request;
    PXTransmitter transmitter;
    EXPECT_FALSE(transmitter.CheckComplete());  // nothing to transmit yet
    ASSERT_EQ(transmitter.Initialize(request, file), PX_NORMAL_COMPLETION);
    EXPECT_TRUE(transmitter.CheckComplete());

    Picture large;
    large.image.SetGeometry(512, 512, 16, 16, 1, 0, "MONOCHROME2");
    // The unsigned product wraps, which is well defined, and dropping the low 13 bits gives
    // noise-like bytes that compress badly. A smooth pattern could shrink too far for the size
    // check below.
    for (int i = 0; i < 512 * 512 * 2; ++i) large.pixels.push_back(static_cast<uint8_t>((i * 2654435761u) >> 13));
    ASSERT_EQ(PXJ2KCompressor().Compress(large.image, large.pixels.data(), large.pixels.size(), large.codestream),
              PX_NORMAL_COMPLETION);
    // Makes sure the picture really codes to a large stream; otherwise the answer checked at the
    // end would prove nothing.
    ASSERT_GT(large.codestream.size(), 131072u);
    file.MapPixelBuffer(large.codestream.data(), large.codestream.size());
    PXTransmitter big;
    ASSERT_EQ(big.Initialize(request, file), PX_NORMAL_COMPLETION);
    EXPECT_FALSE(big.CheckComplete());
}

}  // namespace

namespace {

TEST(PixwayJ2K, TheImageCompressesAndExpandsThroughBuffers) {
    PXImage image;
    image.SetGeometry(40, 24, 8, 8, 3, 0, "RGB");
    std::vector<uint8_t> pixels(40 * 24 * 3);
    // Neighbouring bytes differ, the first pixel being 0, 7, 14, so exchanged channels would show
    // in the comparison.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 251);
    PXDataBuffer coded, decoded;
    ASSERT_EQ(image.J2KCompress(&coded, pixels.data(), pixels.size(), 2, 16, 16, 1, 0), PX_NORMAL_COMPLETION);
    EXPECT_TRUE(image.m_swappedRB);
    // A separate image that knows nothing of the coding; its swap flag can only come from the
    // codestream.
    PXImage reader;
    reader.SetGeometry(40, 24, 8, 8, 3, 0, "RGB");
    ASSERT_EQ(reader.J2KExpand(&decoded, coded.GetStart(), coded.GetLength()), PX_NORMAL_COMPLETION);
    EXPECT_TRUE(reader.m_swappedRB);
    ASSERT_EQ(decoded.GetLength(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded.GetStart()));
    uint8_t junk[4] = {1, 2, 3, 4};
    // Runs after the comparison, because decoded is handed over again here and its content after a
    // failure is not checked.
    EXPECT_EQ(reader.J2KExpand(&decoded, junk, sizeof junk), PX_DECOMPRESSION_ERROR);
}

}  // namespace
