// Cross-checks with outside readers and writers, started by the tests on files they make.
// Each test is skipped when its tool is not installed.
#include "korvia/test/Tools.h"
#include "DicomFile.h"
#include "TestImages.h"
#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"
#include "korvia/test/TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Programs have to declare this POSIX variable themselves. RunTool passes it on, so a tool runs in
// the same environment as the tests.
extern char** environ;

namespace korvia::codec {
namespace {

namespace fs = std::filesystem;

using korvia::test::HaveTool;

// Runs a tool with its output sent to a log file; its exit code, or -1.
int RunTool(const fs::path& log, std::vector<std::string> args) {
    // The pointers lead into the strings of args, which is taken by value and not changed again,
    // so they stay valid until the function returns.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Append mode keeps the output of earlier runs, as several tool runs in one test write to the
    // same log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error is made a copy of standard output, which must already point to the log; in
    // the other order error messages would go to the old output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A tool ended by a signal has no exit code and counts as -1, like one that could not be
    // started. The wait also collects the child process, so none is left behind.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Has to stand directly in a test body: GTEST_SKIP returns from the function it is used in, so in
// a helper it would leave the helper and the test would go on.
#define NEED_TOOL(name)                                                                                                \
    if (!HaveTool(name)) {                                                                                             \
        GTEST_SKIP() << name << " is not installed";                                                                   \
    }

ImageInfo Image(uint32_t rows, uint32_t columns, uint16_t samples, uint16_t allocated, uint16_t stored,
                bool isSigned = false) {
    ImageInfo info;
    info.rows = rows;
    info.columns = columns;
    info.samplesPerPixel = samples;
    info.bitsAllocated = allocated;
    info.bitsStored = stored;
    info.isSigned = isSigned;
    return info;
}

// Describes an uncompressed image for WriteDicom. Three samples are labelled RGB, any other count
// MONOCHROME2, so colour frames must be passed in as RGB.
test::DicomImage Native(const ImageInfo& info, const std::vector<uint8_t>& frame) {
    test::DicomImage image;
    image.info = info;
    image.photometric = info.samplesPerPixel == 3 ? "RGB" : "MONOCHROME2";
    image.pixels = frame;
    return image;
}

// Describes a compressed image: the pixels stay empty, and the coded stream is stored with the
// transfer syntax that tells the outside reader how to decode it.
test::DicomImage Encapsulated(const ImageInfo& info, const std::string& syntax, const std::vector<uint8_t>& coded) {
    test::DicomImage image = Native(info, {});
    image.syntax = syntax;
    image.encapsulated = true;
    image.coded = coded;
    return image;
}

// Hands a compressed file to a decompressing tool and returns the pixels it wrote.
std::vector<uint8_t> ThroughTool(const fs::path& dir, const std::string& tool, const test::DicomImage& in,
                                 std::vector<std::string> options = {}) {
    fs::path source = dir / "in.dcm";
    fs::path target = dir / "out.dcm";
    // The file names are reused in each call. Without this removal a tool that wrote nothing would
    // leave an earlier result to be read as its own.
    fs::remove(target);
    test::WriteDicom(source, in);
    std::vector<std::string> args{tool};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source.string());
    args.push_back(target.string());
    // A failure is recorded but does not stop the helper, which still looks for an output file and
    // returns an empty vector if it can read none.
    EXPECT_EQ(RunTool(dir / "tool.log", args), 0) << tool;
    test::DicomImage out;
    if (!test::ReadDicom(target, out)) {
        ADD_FAILURE() << tool << " wrote no readable file";
        return {};
    }
    // Works in both directions: a decompressing tool yields pixels, a compressing one such as
    // dcmcjpeg yields the coded stream.
    return out.encapsulated ? out.coded : out.pixels;
}

const ImageInfo kLosslessImages[] = {
    Image(40, 50, 1, 8, 8),   Image(40, 50, 1, 16, 12),       Image(40, 50, 1, 16, 12, true),
    Image(40, 50, 1, 16, 16), Image(40, 50, 1, 16, 16, true), Image(30, 34, 3, 8, 8),
};

TEST(JpegPeer, OurLosslessStreamsDecodeToTheSamePixelsOutside) {
    NEED_TOOL("dcmdjpeg");
    korvia::test::TempRoot root;
    for (const ImageInfo& info : kLosslessImages) {
        SCOPED_TRACE(std::to_string(info.bitsStored) + " bits, " + std::to_string(info.samplesPerPixel) + " samples");
        std::vector<uint8_t> frame = test::MakeFrame(info, 21, 0.5);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJpegLossless(info, frame, {}, coded).ok());
        // The transfer syntax ending in 4.70 stands for lossless JPEG with predictor 1.
        std::vector<uint8_t> pixels =
            ThroughTool(root.path(), "dcmdjpeg", Encapsulated(info, "1.2.840.10008.1.2.4.70", coded));
        EXPECT_EQ(test::Samples(info, pixels), test::Samples(info, frame));
    }
}

TEST(JpegPeer, OurLossyStreamsDecodeOutsideAsTheyDoHere) {
    NEED_TOOL("dcmdjpeg");
    korvia::test::TempRoot root;
    struct Case {
        ImageInfo info;
        const char* syntax;
    };
    // The syntax ending in 4.50 is baseline JPEG with 8 bits, the one ending in 4.51 is extended
    // JPEG with 12 bits.
    const Case cases[] = {{Image(48, 56, 1, 8, 8), "1.2.840.10008.1.2.4.50"},
                          {Image(48, 56, 1, 16, 12), "1.2.840.10008.1.2.4.51"},
                          {Image(48, 56, 1, 16, 12, true), "1.2.840.10008.1.2.4.51"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.syntax);
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 22, 0.02);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJpegLossy(c.info, frame, {}, coded).ok());
        std::vector<uint8_t> ours;
        ASSERT_TRUE(DecodeJpeg(c.info, coded, {}, ours).ok());
        std::vector<uint8_t> theirs = ThroughTool(root.path(), "dcmdjpeg", Encapsulated(c.info, c.syntax, coded));
        if (c.info.isSigned) {
            // Signed samples are coded moved up by half their range; the outside reader does not move them back.
            ImageInfo unsignedInfo = c.info;
            // The outside pixels are read as unsigned, since values of 2048 and above would
            // otherwise turn negative and the offset below would not fit.
            unsignedInfo.isSigned = false;
            std::vector<int64_t> values = test::Samples(unsignedInfo, theirs);
            std::vector<int64_t> expected = test::Samples(c.info, ours);
            ASSERT_EQ(values.size(), expected.size());
            int64_t worst = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                // 2048 is half the range of 12 bits, the depth of the one signed case in the
                // table: -2048 here matches 0 outside, and -1 matches 2047.
                worst = std::max(worst, std::abs(values[i] - (expected[i] + 2048)));
            }
            // 12-bit frames decode here with the same integer inverse DCT as outside: the same samples.
            EXPECT_EQ(worst, 0);
            continue;
        }
        // 12-bit frames must agree exactly. 8-bit frames may differ by up to 2, which leaves room
        // for another inverse DCT that rounds differently.
        EXPECT_LE(test::CompareFrames(c.info, ours, theirs).maximum, c.info.bitsStored == 12 ? 0 : 2);
    }
}

TEST(JpegPeer, OutsideStreamsDecodeHere) {
    NEED_TOOL("dcmcjpeg");
    korvia::test::TempRoot root;
    // The last two fields have defaults, so a row names them only where it needs other values. A
    // lossless row with a point transform has to fill in the noise to reach the field after it.
    struct Case {
        const char* name;
        ImageInfo info;
        std::vector<std::string> options;
        bool lossless;
        double noise = 0.02;
        int pointTransform = 0;  // lossless: the low bits the outside coder drops
    };
    const Case cases[] = {
        {"lossless sv1 8-bit", Image(40, 44, 1, 8, 8), {"+e1"}, true},
        {"lossless sv1 12-bit", Image(40, 44, 1, 16, 12), {"+e1"}, true},
        {"lossless sv1 16-bit signed", Image(40, 44, 1, 16, 16, true), {"+e1"}, true},
        {"lossless sv6 16-bit", Image(40, 44, 1, 16, 16), {"+el", "+sv", "6"}, true},
        {"lossless sv7 RGB", Image(40, 44, 3, 8, 8), {"+el", "+sv", "7"}, true},
        {"lossless sv4 16-bit pt 3", Image(40, 44, 1, 16, 16), {"+el", "+sv", "4", "+pt", "3"}, true, 0.02, 3},
        {"lossless sv2 12-bit pt 1", Image(40, 44, 1, 16, 12), {"+el", "+sv", "2", "+pt", "1"}, true, 0.02, 1},
        {"baseline grey", Image(40, 44, 1, 8, 8), {"+eb"}, false},
        {"baseline RGB", Image(40, 44, 3, 8, 8), {"+eb"}, false},
        {"extended 12-bit", Image(40, 44, 1, 16, 12), {"+ee"}, false},
        // Full-range noise at the finest quality: the largest coefficients, and samples clamped at both ends.
        {"extended 12-bit finest noise", Image(40, 44, 1, 16, 12), {"+ee", "+q", "100"}, false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lossless rows are run with a noise of 0.5 whatever their noise field says; the field
        // takes effect for lossy rows.
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 23, c.lossless ? 0.5 : c.noise);
        std::vector<uint8_t> coded = ThroughTool(root.path(), "dcmcjpeg", Native(c.info, frame), c.options);
        ASSERT_FALSE(coded.empty());
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJpeg(c.info, coded, {}, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        if (c.lossless) {
            std::vector<int64_t> expected = test::Samples(c.info, frame);
            for (int64_t& v : expected) {
                // Clears the bits that the point transform drops before coding and that come back
                // as zeros. With 3 the mask removes the value 7, so 1005 becomes 1000; with 0 it
                // changes nothing.
                v &= ~((int64_t{1} << c.pointTransform) - 1);
            }
            EXPECT_EQ(test::Samples(c.info, back), expected);
            continue;
        }
        // The outside writer may rescale lossy pixels, so its own reader is the measure.
        test::DicomImage written;
        // Picks up the compressed file left by the call above. It has to be read before the next
        // ThroughTool call, which removes out.dcm and writes a new one.
        ASSERT_TRUE(test::ReadDicom(root.path() / "out.dcm", written));
        std::vector<uint8_t> theirs = ThroughTool(root.path(), "dcmdjpeg", written);
        EXPECT_LE(test::CompareFrames(c.info, theirs, back).maximum, c.info.bitsStored == 12 ? 0 : 2);
    }
}

// The colour image has 21 x 23 x 3 = 1449 bytes, an odd number, which brings in the padding of
// DICOM pixel data.
const ImageInfo kRleImages[] = {Image(20, 31, 1, 8, 8), Image(20, 31, 1, 16, 12, true), Image(20, 31, 1, 16, 16),
                                Image(21, 23, 3, 8, 8)};

TEST(RlePeer, OurFramesDecodeOutside) {
    NEED_TOOL("dcmdrle");
    korvia::test::TempRoot root;
    for (const ImageInfo& info : kRleImages) {
        std::vector<uint8_t> frame = test::MakeFrame(info, 24, 0.3);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(RleEncode(info, frame, coded).ok());
        std::vector<uint8_t> pixels =
            ThroughTool(root.path(), "dcmdrle", Encapsulated(info, "1.2.840.10008.1.2.5", coded));
        // DICOM values have an even length, so the 1449 bytes of the colour frame come back as
        // 1450. Cutting to the frame size drops the padding byte before the comparison.
        pixels.resize(frame.size());
        EXPECT_EQ(pixels, frame);
    }
}

TEST(RlePeer, OutsideFramesDecodeHere) {
    NEED_TOOL("dcmcrle");
    korvia::test::TempRoot root;
    for (const ImageInfo& info : kRleImages) {
        std::vector<uint8_t> frame = test::MakeFrame(info, 25, 0.3);
        std::vector<uint8_t> coded = ThroughTool(root.path(), "dcmcrle", Native(info, frame));
        std::vector<uint8_t> back;
        Outcome decoded = RleDecode(info, coded, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // Outside frames are valid, so a decoder that accepts them with a complaint fails the test
        // too.
        EXPECT_TRUE(decoded.warning.empty());
        EXPECT_EQ(back, frame);
    }
}

TEST(J2kPeer, OurCodestreamsDecodeOutside) {
    NEED_TOOL("opj_decompress");
    korvia::test::TempRoot root;
    // colour planes as the tool writes them, through the reversible colour transform
    ImageInfo colour = Image(37, 53, 3, 8, 8);
    // Both the input frame and the pixels read back are laid out plane by plane, so one ImageInfo
    // serves for both sides of the comparison.
    colour.layout = Layout::Planar;
    for (const ImageInfo& info : {Image(40, 52, 1, 16, 12), Image(40, 52, 1, 16, 16), Image(40, 52, 1, 8, 8), colour}) {
        std::vector<uint8_t> frame = test::MakeFrame(info, 26, 0.4);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJ2k(info, frame, {}, coded).ok());
        fs::path source = root.path() / "frame.j2k";
        // The tool chooses its output format by the extension: rawl is headerless samples with the
        // low byte first, the order the frames here use.
        fs::path target = root.path() / "frame.rawl";
        // The stream object is a temporary that is destroyed at the end of this statement. The
        // file is therefore flushed and closed before the tool opens it.
        std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(coded.data()), coded.size());
        ASSERT_EQ(RunTool(root.path() / "tool.log", {"opj_decompress", "-i", source.string(), "-o", target.string()}),
                  0);
        std::ifstream in(target, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as the
        // declaration of a function.
        std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(test::Samples(info, pixels), test::Samples(info, frame));
    }
}

}  // namespace
}  // namespace korvia::codec
