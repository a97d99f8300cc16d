// Frames of local files in every syntax, against what dcmtk decodes from the same files.
#include <fstream>

#include "DSXDICOMFile.h"
#include "DSXLocalHeaderImpl.h"
#include "DSXObjects.h"
#include "PluginFixture.h"
#include "StudyHeaderCache.h"
#include "korvia/test/Tools.h"

namespace korvia::dsxnet::test {
namespace {

using korvia::test::HaveTool;
using korvia::test::RunTool;

// Loads frames through DSXDICOMFile from images written in code and recoded by the dcmtk command
// line tools, and compares them with the known pattern or with dcmtk's own decoding. A test makes
// a source with Made, turns it into another syntax with Tool and reads single frames with Load,
// which opens the file with a new DSXDICOMFile on each call. Damaged or refused files are told
// apart by status, except a broken codestream, which throws on the first load and gives a status
// on the next.
class Frames : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // A skip in the base SetUp returns from the base alone, so it has to be looked up here
        // before going on.
        if (IsSkipped()) return;
        for (const char* tool : {"dcmcjpeg", "dcmdjpeg", "dcmcrle", "dcmdrle", "dcmconv"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // Frame `frame` of the file as the plug-in loads it; the status in `status`.
    std::vector<unsigned char> Load(const fs::path& file, int frame, int& status, bool* lossy = nullptr,
                                    double* ratio = nullptr) {
        DSXDICOMFile dicom(library_.GetApplicationID());
        status = dicom.Open(file.c_str(), false);
        if (status) return {};
        void* pixels = nullptr;
        int planar = 0;
        double r = 0;
        bool l = false;
        status = dicom.LoadPixelData(&pixels, frame, planar, r, l);
        if (status) return {};
        int size = 0;
        dicom.GetImageSize(size);
        // GetImageSize gives the bytes of one frame, which is how much of the buffer is copied.
        std::vector<unsigned char> out(static_cast<unsigned char*>(pixels), static_cast<unsigned char*>(pixels) + size);
        // The caller owns the buffer LoadPixelData hands out and frees it as an array of unsigned
        // char.
        delete[] static_cast<unsigned char*>(pixels);
        // Both outputs are written after a successful load only, so a failed one leaves the
        // caller's values as they were.
        if (lossy) *lossy = l;
        if (ratio) *ratio = r;
        return out;
    }
    fs::path Made(const std::string& name, const Pixels& p) {
        fs::path file = work_ / (name + ".dcm");
        WriteImage(file, {{0x00080018, "1.2.3.4"}}, p);
        return file;
    }
    fs::path Tool(const std::string& command, const fs::path& in, const std::string& name) {
        fs::path out = work_ / (name + ".dcm");
        std::string output;
        // A failing tool marks the test as failed but does not stop it; the path comes back either
        // way.
        EXPECT_EQ(RunTool(command + " " + in.string() + " " + out.string(), &output), 0) << output;
        return out;
    }
};

TEST_F(Frames, UncompressedFramesAreTheStoredBytes) {
    Pixels p;
    p.frames = 3;
    fs::path file = Made("native", p);
    std::vector<unsigned char> all = Pattern(p);
    // With the default layout a frame has 48 * 64 * 2 = 6144 bytes, so frame 2 starts at byte
    // 12288 of the 18432.
    std::size_t frameBytes = all.size() / 3;
    for (int f = 0; f < 3; ++f) {
        int status = -1;
        auto frame = Load(file, f, status);
        ASSERT_EQ(status, 0) << f;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), all.begin() + static_cast<long>(frameBytes * f))) << f;
    }
    // Implicit VR changes how the element headers are written, not the little endian pixel bytes,
    // so the last frame must still be the tail of the pattern.
    fs::path implicit = Tool("dcmconv +ti", file, "implicit");
    int status = -1;
    EXPECT_EQ(Load(implicit, 2, status),
              std::vector<unsigned char>(all.end() - static_cast<long>(frameBytes), all.end()));
    EXPECT_EQ(status, 0);
}

// One row of the table below: the dcmtk commands with their options, the layout of the source
// image and whether the codec loses data.
struct SyntaxCase {
    const char* name;
    const char* encode;
    const char* decode;
    int bitsAllocated, bitsStored, samples, frames;
    bool lossy;
};

TEST_F(Frames, CompressedFramesEqualWhatDcmtkDecodes) {
    // The -ot rows leave the offset table empty, so a frame has to be found from the fragments
    // themselves. The 8 bit rows use +eb and the 12 bit ones +ee or +e1, as baseline JPEG takes 8
    // bit samples only.
    const SyntaxCase cases[] = {
        {"lossless-sv1", "dcmcjpeg +e1", "dcmdjpeg", 16, 12, 1, 1, false},
        {"lossless-multi", "dcmcjpeg +e1", "dcmdjpeg", 16, 12, 1, 4, false},
        {"lossless-multi-no-table", "dcmcjpeg +e1 -ot", "dcmdjpeg", 16, 12, 1, 3, false},
        {"baseline", "dcmcjpeg +eb", "dcmdjpeg", 8, 8, 1, 1, true},
        {"baseline-multi", "dcmcjpeg +eb", "dcmdjpeg", 8, 8, 1, 10, true},
        {"extended", "dcmcjpeg +ee", "dcmdjpeg", 16, 12, 1, 1, true},
        {"rle", "dcmcrle", "dcmdrle", 16, 12, 1, 1, false},
        {"rle-multi-no-table", "dcmcrle -ot", "dcmdrle", 16, 12, 1, 3, false},
        {"rle-rgb", "dcmcrle", "dcmdrle", 8, 8, 3, 1, false},
        {"rle-8", "dcmcrle", "dcmdrle", 8, 8, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels p;
        p.bitsAllocated = c.bitsAllocated;
        p.bitsStored = c.bitsStored;
        p.samples = c.samples;
        p.frames = c.frames;
        // The default photometric interpretation is for one sample per pixel.
        if (c.samples == 3) p.photometric = "RGB";
        fs::path source = Made(std::string(c.name) + "-source", p);
        fs::path compressed = Tool(c.encode, source, std::string(c.name) + "-compressed");
        fs::path decoded = Tool(c.decode, compressed, std::string(c.name) + "-decoded");
        for (int f = 0; f < c.frames; ++f) {
            int status = -1, expectedStatus = -1;
            // Starts as the opposite of what is expected, so a flag that is never written fails
            // the check.
            bool lossy = !c.lossy;
            double ratio = 0;
            auto ours = Load(compressed, f, status, &lossy, &ratio);
            // The reference goes through the same loader, so both sides get the same treatment
            // after decoding.
            auto theirs = Load(decoded, f, expectedStatus);
            // Two failed loads would both return an empty vector and compare equal, so the
            // statuses are settled first.
            ASSERT_EQ(status, 0) << "frame " << f;
            ASSERT_EQ(expectedStatus, 0);
            EXPECT_EQ(ours, theirs) << "frame " << f;
            EXPECT_EQ(lossy, c.lossy);
            // The exact ratio depends on the encoder; here it need only be set.
            EXPECT_GT(ratio, 0.0);
        }
    }
}

TEST_F(Frames, FramesPastTheOffsetTableAndDamagedFilesFailCleanly) {
    Pixels p;
    p.frames = 10;
    p.bitsAllocated = 8;
    p.bitsStored = 8;
    fs::path compressed = Tool("dcmcjpeg +eb", Made("ten", p), "ten-jpeg");
    int status = -1;
    // Frames count from 0, so the ten frames end at index 9 and 10 is the first one past them.
    Load(compressed, 10, status);
    EXPECT_EQ(status, DSX_STATUS_INVALID_FRAME);
    fs::path noTable = Tool("dcmcjpeg +eb -ot", Made("ten-b", p), "ten-jpeg-no-table");
    Load(noTable, 10, status);
    EXPECT_EQ(status, DSX_STATUS_BAD_PIXEL_DATA) << "a frame beyond the fragments";

    // Explicit big endian is refused by its transfer syntax, although the image in it is whole.
    fs::path big = Tool("dcmconv +tb", Made("big", Pixels{}), "big-endian");
    Load(big, 0, status);
    EXPECT_EQ(status, DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED);

    // Cut inside the pixel data: the load ends with "bad pixel data", the native one too.
    for (const char* name : {"ten-jpeg", "native-cut"}) {
        fs::path file = std::string(name) == "native-cut" ? Made("native-cut", Pixels{}) : compressed;
        fs::path cut = work_ / (std::string(name) + "-cut.dcm");
        fs::copy_file(file, cut, fs::copy_options::overwrite_existing);
        // The pixel data is the last thing in the file, so the cut falls in it: the native frame
        // keeps 5944 of its 6144 bytes.
        fs::resize_file(cut, fs::file_size(cut) - 200);
        bool jpeg = std::string(name) == "ten-jpeg";
        // The cut is at the end of the file, so the JPEG case asks for the last of its ten frames.
        Load(cut, jpeg ? 9 : 0, status);
        EXPECT_EQ(status, DSX_STATUS_BAD_PIXEL_DATA) << name;
        if (jpeg) {
            Load(cut, 0, status);
            EXPECT_EQ(status, 0) << "the frames before the cut are whole";
        }
    }
}

TEST_F(Frames, DamagedCompressedDataThrowsOnceAndIsRemembered) {
    Pixels p;
    fs::path compressed = Tool("dcmcjpeg +e1", Made("damaged", p), "damaged-jpeg");
    // Overwrite the middle of the codestream: the decoder no longer gives a whole frame.
    std::fstream f(compressed, std::ios::in | std::ios::out | std::ios::binary);
    // Writes 1200 bytes from 1500 before the end, so the last 300 bytes and the header stay whole
    // and Open still succeeds.
    f.seekp(static_cast<long>(fs::file_size(compressed)) - 1500);
    std::string junk(1200, '\xFF');
    f.write(junk.data(), static_cast<long>(junk.size()));
    // Closing flushes the junk to disk before the file is opened again.
    f.close();
    // One object serves both loads, unlike in Load, because the failure is remembered in the
    // object.
    DSXDICOMFile dicom(library_.GetApplicationID());
    ASSERT_EQ(dicom.Open(compressed.c_str(), false), 0);
    void* pixels = nullptr;
    int planar = 0;
    double ratio = 0;
    bool lossy = false;
    EXPECT_THROW(dicom.LoadPixelData(&pixels, 0, planar, ratio, lossy), std::runtime_error);
    // A throwing load leaves no buffer behind that the caller would have to free.
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(dicom.LoadPixelData(&pixels, 0, planar, ratio, lossy), DSX_STATUS_DK_BAD_COMPRESSED_DATA);
}

TEST_F(Frames, SignedSamplesAreMovedUpAndPaletteImagesRefused) {
    Pixels p;
    p.pixelRepresentation = 1;
    fs::path file = Made("signed", p);
    int status = -1;
    auto frame = Load(file, 0, status);
    ASSERT_EQ(status, 0);
    auto stored = Pattern(p);
    // With 12 bits stored the shift is 2^11 = 2048. The first pattern sample is 0, so the loaded
    // one is 2048, low byte first: 0x00, 0x08.
    EXPECT_EQ(frame[0] | frame[1] << 8, (stored[0] | stored[1] << 8) + 2048);

    Pixels palette;
    palette.photometric = "PALETTE COLOR";
    Load(Made("palette", palette), 0, status);
    EXPECT_EQ(status, DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED);
}

TEST_F(Frames, AFailedOpenLeavesNoFileObject) {
    DSXDICOMFile dicom(library_.GetApplicationID());
    EXPECT_EQ(dicom.Open((work_ / "missing.dcm").c_str(), false), DSX_STATUS_ERROR);
    EXPECT_FALSE(dicom.IsOpen());
    // The temporary stream is closed at the end of this statement, so the text is on disk when
    // Open reads it.
    std::ofstream(work_ / "junk.dcm") << "not a DICOM file at all";
    EXPECT_EQ(dicom.Open((work_ / "junk.dcm").c_str(), false), DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED);
    EXPECT_FALSE(dicom.IsOpen());
}

}  // namespace
}  // namespace korvia::dsxnet::test
