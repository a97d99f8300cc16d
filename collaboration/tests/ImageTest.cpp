// Frames of stored files as PNG: loading every supported transfer syntax (files converted by
// dcmtk), the window and its linear function, output sizes, colour and inverted images, and
// damaged files refused rather than sent as blank pictures.
#include <chrono>
#include <fstream>

#include "DicomWriter.h"
#include "HostFixture.h"
#include "korvia/relay/Image.h"
#include "korvia/test/Tools.h"

namespace korvia::relay::test {
namespace {

namespace fs = std::filesystem;

// Fixture that writes small DICOM files below the test's root folder and reads them back either as
// raw samples through `Load` or as a decoded PNG through `Png`.
class Images : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The base `SetUp` must run first because `root` is used here. The setting makes the
        // test's folder the install directory.
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        key->SetString("Install Dir", root.path().string());
    }
    // Writing under a name used before replaces that file, which the tests for the repeated header
    // read rely on.
    fs::path Make(const std::string& name, const DicomSpec& spec) {
        fs::path path = root.path() / "img" / name;
        WriteDicom(path, spec);
        return path;
    }
    // Gives the frame's samples as integers, or an empty list if loading failed. `status` is
    // written only when a reader came back without pixels; otherwise it keeps its old value.
    std::vector<int> Load(const fs::path& path, int frame, int* status = nullptr) {
        std::unique_ptr<std::uint8_t[]> pixels;
        auto reader = DicomFile::LoadFile(path.string(), frame, pixels);
        std::vector<int> values;
        if (!reader || !pixels) {
            if (status && reader) {
                // `LoadFile` does not pass on the reason for a failure, so the same frame is asked
                // for again directly. The buffer, if one was allocated, belongs to the caller and
                // is freed here.
                void* data = nullptr;
                int planar = 0;
                double ratio = 0;
                bool lossy = false;
                *status = reader->LoadPixelData(&data, frame, planar, ratio, lossy);
                delete[] static_cast<std::uint8_t*>(data);
            }
            return values;
        }
        // 16-bit samples are put together with the low byte first: bytes 0x28 and 0x04 give
        // 0x0428, which is 1064.
        int count = reader->Rows() * reader->Columns() * reader->SamplesPerPixel();
        for (int i = 0; i < count; ++i)
            values.push_back(reader->BitsAllocated() == 16 ? pixels[2 * i] | pixels[2 * i + 1] << 8 : pixels[i]);
        return values;
    }
    // Decodes the finished PNG again, so the tests check what a receiver would see. `image` also
    // carries the window and scale values back to the caller; zero for `w`, `h` and `max` asks for
    // no particular size.
    PngPicture Png(const fs::path& path, PngImage& image, bool apply = false, int w = 0, int h = 0, int max = 0) {
        EXPECT_TRUE(DicomFile::CreatePngFromDicomImage(path.string(), image, 0, apply, w, h, max));
        return ReadPng(image.png);
    }
};

// Sample i of frame f is f * 1000 + i * 37, so a wrong frame or a shifted row changes the values.
// The largest with three frames is 2 * 1000 + 47 * 37 = 3739, which still fits in 12 bits.
DicomSpec Ramp(int frames) {
    DicomSpec spec;
    spec.rows = 6;
    spec.columns = 8;
    spec.frames = frames;
    std::vector<int> values;
    for (int f = 0; f < frames; ++f)
        for (int i = 0; i < 48; ++i) values.push_back(f * 1000 + i * 37);
    spec.pixels = Words(values);
    return spec;
}

// The expected samples of one frame. The formula must stay in step with the one in `Ramp`.
std::vector<int> RampFrame(int frame) {
    std::vector<int> values;
    for (int i = 0; i < 48; ++i) values.push_back(frame * 1000 + i * 37);
    return values;
}

TEST_F(Images, EverySupportedSyntaxLoadsTheSameFramesAndOthersAreRefused) {
    fs::path plain = Make("explicit.dcm", Ramp(3));
    struct Case {
        std::string name, command;
    } cases[] = {
        {"explicit", ""},
        {"implicit", "dcmconv +ti"},
        {"rle", "dcmcrle"},
        {"jpeg-lossless", "dcmcjpeg"},
        {"rle-no-offsets", "dcmcrle +ot"},
    };
    for (const Case& c : cases) {
        // The case without a command reads the original file, the others a converted copy of it,
        // so all are held against the same source samples.
        fs::path file = plain;
        if (!c.command.empty()) {
            file = root.path() / "img" / (c.name + ".dcm");
            ASSERT_EQ(korvia::test::RunTool(c.command + " " + plain.string() + " " + file.string()), 0) << c.name;
        }
        // The last frame shows that the reader finds its way past the earlier ones, which for
        // compressed frames without an offset table cannot come from a stored position.
        for (int frame : {0, 2}) EXPECT_EQ(Load(file, frame), RampFrame(frame)) << c.name << " frame " << frame;
    }
    int status = 0;
    fs::path rle = root.path() / "img" / "rle.dcm";
    // Frames count from 0, so index 3 is the first one past the end of the three-frame file that
    // the loop above left behind.
    EXPECT_TRUE(Load(rle, 3, &status).empty());
    EXPECT_EQ(status, DSX_STATUS_INVALID_FRAME);
    fs::path big = root.path() / "img" / "big.dcm";
    // The option `+tb` writes big-endian data, a syntax the loader refuses with a status of its
    // own.
    ASSERT_EQ(korvia::test::RunTool("dcmconv +tb " + plain.string() + " " + big.string()), 0);
    EXPECT_TRUE(Load(big, 0, &status).empty());
    EXPECT_EQ(status, DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED);

    // Signed samples are moved up by half their range.
    DicomSpec signedSpec;
    // The shift here is 2048: 0 becomes 2048, 0xFFFF is -1 and becomes 2047, and 0xF800 is -2048
    // and becomes 0.
    signedSpec.pixelRepresentation = 1;
    signedSpec.rows = signedSpec.columns = 2;
    signedSpec.pixels = Words({0, 1, 0xFFFF, 0xF800});
    EXPECT_EQ(Load(Make("signed.dcm", signedSpec), 0), (std::vector<int>{2048, 2049, 2047, 0}));
}

TEST_F(Images, ACutShortFileIsRefusedNotPaddedWithZeros) {
    fs::path path = Make("cut.dcm", Ramp(1));
    // Ten bytes are five 16-bit samples, so most of the picture is still there and a lenient
    // reader could fill up the rest.
    fs::resize_file(path, fs::file_size(path) - 10);
    int status = 0;
    EXPECT_TRUE(Load(path, 0, &status).empty());
    EXPECT_EQ(status, DSX_STATUS_BAD_PIXEL_DATA);
    PngImage image;
    EXPECT_FALSE(DicomFile::CreatePngFromDicomImage(path.string(), image, 0, false, 0, 0, 0));
    EXPECT_TRUE(image.png.empty());
    EXPECT_FALSE(DicomFile::CreatePngFromDicomImage((root.path() / "none.dcm").string(), image, 0, false, 0, 0, 0));
}

TEST_F(Images, TheFilesWindowIsAppliedLinearlyOverTheSixteenBitRange) {
    DicomSpec ct;
    ct.rows = 1;
    ct.columns = 6;
    // Centre and width hold two values each, and the first pair, 40 and 400, is the one used.
    // Stored values become real ones by adding the intercept: 1064 - 1024 = 40.
    ct.texts = {{0x00281050, "40\\400"}, {0x00281051, "400\\1500"}, {0x00281052, "-1024"}, {0x00281053, "1"}};
    ct.pixels = Words({1064, 864, 863, 1263, 1264, 0});
    PngImage image;
    PngPicture picture = Png(Make("ct.dcm", ct), image, true);
    ASSERT_EQ(picture.bitDepth, 16);
    EXPECT_EQ(picture.colourType, 0);
    EXPECT_FLOAT_EQ(image.windowCentre, 40);
    EXPECT_FLOAT_EQ(image.windowWidth, 400);
    EXPECT_DOUBLE_EQ(image.intercept, -1024);
    EXPECT_FALSE(image.scaled);
    std::vector<unsigned> samples;
    for (int x = 0; x < 6; ++x) samples.push_back(picture.Sample(x, 0));
    // The stored 1064 is 40, and ((40 - 39.5) / 399 + 0.5) * 65535 = 32849.6, cut to 32849. The
    // window runs from -160 to 239, which are the stored 864 and 1263; their outer neighbours 863
    // and 1264 are clamped to the same ends.
    EXPECT_EQ(samples, (std::vector<unsigned>{32849, 0, 0, 65535, 65535, 0}));

    // Without the window applied the stored samples come out unchanged.
    picture = Png(Make("ct.dcm", ct), image, false);
    EXPECT_EQ(picture.Sample(0, 0), 1064u);

    // A signed file's window moves with its samples; a uniform image has width 0.
    DicomSpec s = ct;
    s.pixelRepresentation = 1;
    Png(Make("signed.dcm", s), image);
    // The samples move up by 2048, so the centre becomes 40 + 2048 = 2088.
    EXPECT_FLOAT_EQ(image.windowCentre, 2088);
    DicomSpec flat = ct;
    // With no window in the file it is taken from the samples, which are all 500 here.
    flat.texts.clear();
    flat.pixels = Words({500, 500, 500, 500, 500, 500});
    Png(Make("flat.dcm", flat), image);
    EXPECT_FLOAT_EQ(image.windowWidth, 0);
    EXPECT_FLOAT_EQ(image.windowCentre, 500);
}

TEST_F(Images, OutputSizesFollowTheRequestAndThePixelCap) {
    // Zero means no request. One given side sets the other by the ratio (512 x 1024 at width 256
    // gives 256 x 512), two given sides are taken as they are, and a cap shrinks but does not
    // enlarge: 640000 pixels turn 2048 x 2048 into 800 x 800.
    struct Case {
        int columns, rows, width, height, max, outWidth, outHeight;
    } cases[] = {
        {512, 512, 0, 0, 0, 512, 512},      {512, 1024, 256, 0, 0, 256, 512}, {512, 1024, 0, 256, 0, 128, 256},
        {2048, 2048, 0, 0, 640000, 800, 800}, {300, 200, 90, 70, 0, 90, 70},  {100, 100, 0, 0, 1000000, 100, 100},
    };
    for (const Case& c : cases) {
        // `OutputSize` reads the requested size from these variables and writes the result back
        // into them, so it gets copies.
        int w = c.width, h = c.height;
        DicomFile::OutputSize(c.columns, c.rows, w, h, c.max);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outWidth, c.outHeight)) << c.columns << "x" << c.rows;
    }

    // A wide frame fitted into a square is centred; the margins keep the background.
    DicomSpec wide;
    wide.rows = 32;
    wide.columns = 64;
    wide.pixels = Words(std::vector<int>(64 * 32, 1000));
    PngImage image;
    // 64 x 32 fitted into 32 x 32 becomes 32 x 16, which leaves 8 rows free above and below. The
    // picture covers rows 8 to 23, and the checks look at both sides of each edge.
    PngPicture picture = Png(Make("wide.dcm", wide), image, false, 32, 32);
    EXPECT_TRUE(image.scaled);
    ASSERT_EQ(picture.width, 32);
    EXPECT_EQ(picture.Sample(16, 7), 0u);
    EXPECT_EQ(picture.Sample(16, 8), 1000u);
    EXPECT_EQ(picture.Sample(16, 23), 1000u);
    EXPECT_EQ(picture.Sample(16, 24), 0u);

    // Pixels twice as tall as wide: a square frame is drawn twice as tall.
    DicomSpec tall = wide;
    tall.rows = tall.columns = 16;
    tall.pixels = Words(std::vector<int>(256, 1000));
    // The ratio gives the vertical size first. 16 x 16 becomes 16 wide and 32 high, so the picture
    // covers columns 8 to 23 over the full height.
    tall.texts = {{0x00280034, "2\\1"}};
    picture = Png(Make("tall.dcm", tall), image, false, 32, 32);
    EXPECT_DOUBLE_EQ(image.yWidth, 2);
    EXPECT_DOUBLE_EQ(image.xWidth, 1);
    EXPECT_EQ(picture.Sample(7, 16), 0u);
    EXPECT_EQ(picture.Sample(8, 0), 1000u);
    EXPECT_EQ(picture.Sample(23, 31), 1000u);
    EXPECT_EQ(picture.Sample(24, 16), 0u);
}

TEST_F(Images, ColourBecomesRgbaAndMonochromeOneIsInverted) {
    DicomSpec rgb;
    rgb.rows = 1;
    rgb.columns = 2;
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    rgb.photometric = "RGB";
    rgb.pixels = {10, 20, 30, 40, 50, 60};
    PngImage image;
    PngPicture picture = Png(Make("rgb.dcm", rgb), image);
    // Colour type 6 is RGBA. The file has no alpha, so it is filled with 255, fully opaque.
    EXPECT_EQ(picture.colourType, 6);
    EXPECT_EQ(picture.bitDepth, 8);
    EXPECT_EQ((std::vector<unsigned>{picture.Sample(1, 0, 0), picture.Sample(1, 0, 1), picture.Sample(1, 0, 2),
                                     picture.Sample(1, 0, 3)}),
              (std::vector<unsigned>{40, 50, 60, 255}));
    EXPECT_FLOAT_EQ(image.windowWidth, 255);
    EXPECT_FLOAT_EQ(image.windowCentre, 127);

    DicomSpec planar = rgb;
    planar.planar = 1;
    // The same two pixels stored plane by plane: both reds, both greens, both blues. Read as
    // interleaved, the second pixel's green would come out as 30 instead of 50.
    planar.pixels = {10, 40, 20, 50, 30, 60};
    picture = Png(Make("planar.dcm", planar), image);
    EXPECT_EQ(picture.Sample(1, 0, 1), 50u);

    DicomSpec inverted;
    inverted.rows = 1;
    inverted.columns = 2;
    inverted.bitsAllocated = inverted.bitsStored = 8;
    inverted.photometric = "MONOCHROME1";
    inverted.pixels = {0, 200};
    picture = Png(Make("mono1.dcm", inverted), image);
    // Low values are bright in MONOCHROME1, so a sample v becomes 255 - v: 0 gives 255 and 200
    // gives 55.
    EXPECT_EQ(picture.Sample(0, 0), 255u);
    EXPECT_EQ(picture.Sample(1, 0), 55u);
}

// A 12-bit frame as a binary PGM, the input of an independent JPEG 2000 encoder.
void WritePgm(const fs::path& path, int columns, int rows, const std::vector<int>& values) {
    // A maximum above 255 makes PGM use two bytes per sample, high byte first, the opposite of the
    // order in `Load`. 1739 is written as 0x06 and 0xCB.
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << columns << " " << rows << "\n4095\n";
    for (int v : values) out << static_cast<char>((v >> 8) & 0xFF) << static_cast<char>(v & 0xFF);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    // A file that cannot be opened gives an empty list, which the length check in the next test
    // catches.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Images, JpegTwoThousandFramesDecodeToTheSourceSamples) {
    if (!korvia::test::HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
    // Two frames coded losslessly by openjpeg's own encoder, then wrapped as fragments.
    std::vector<std::vector<std::uint8_t>> codestreams;
    for (int f = 0; f < 2; ++f) {
        fs::path pgm = root.path() / ("f" + std::to_string(f) + ".pgm"), j2k = root.path() / ("f" + std::to_string(f) + ".j2k");
        WritePgm(pgm, 8, 6, RampFrame(f));
        std::string output;
        // Three resolutions halve 8 x 6 twice, down to 2 x 2. The encoder's default number is too
        // high for a frame this small.
        ASSERT_EQ(korvia::test::RunTool("opj_compress -n 3 -i " + pgm.string() + " -o " + j2k.string(), &output), 0) << output;
        codestreams.push_back(ReadBytes(j2k));
        // The damaged case at the end keeps the first 20 bytes, which is a real cut only if the
        // codestream is longer.
        ASSERT_GT(codestreams.back().size(), 20u);
    }
    // The cases vary the offset table and the syntax. Two frames without a table must be told
    // apart by their fragments, and the lossy syntax holds the same losslessly coded data, so
    // exact equality is still expected.
    struct Case {
        std::string name, syntax;
        int frames;
        bool table;
    } cases[] = {
        {"lossless-single", "1.2.840.10008.1.2.4.90", 1, false},
        {"lossless-offsets", "1.2.840.10008.1.2.4.90", 2, true},
        {"lossy-syntax-no-offsets", "1.2.840.10008.1.2.4.91", 2, false},
    };
    for (const Case& c : cases) {
        DicomSpec spec = Ramp(c.frames);
        // `Ramp` is used for its dimensions and frame count. Its plain samples are removed because
        // the fragments take their place.
        spec.pixels.clear();
        spec.syntax = c.syntax;
        spec.offsetTable = c.table;
        spec.fragments.assign(codestreams.begin(), codestreams.begin() + c.frames);
        fs::path file = Make(c.name + ".dcm", spec);
        for (int frame = 0; frame < c.frames; ++frame)
            EXPECT_EQ(Load(file, frame), RampFrame(frame)) << c.name << " frame " << frame;
    }
    // A damaged codestream is refused rather than sent as a partial picture.
    DicomSpec broken = Ramp(1);
    broken.pixels.clear();
    broken.syntax = "1.2.840.10008.1.2.4.90";
    broken.fragments = {std::vector<std::uint8_t>(codestreams[0].begin(), codestreams[0].begin() + 20)};
    int status = 0;
    EXPECT_TRUE(Load(Make("broken.dcm", broken), 0, &status).empty());
    EXPECT_EQ(status, DSX_STATUS_BAD_PIXEL_DATA);
}

// A header whose parameters cannot be read is read once more from the file after the pause.
class HeaderRetry : public Images {
protected:
    void TearDown() override {
        // The replaced pause captures locals of the test by reference, so it must not outlast it.
        // An empty function brings back the built-in pause, which the last test measures.
        DSXDICOMFile::SetRetryPause({});
        Images::TearDown();
    }
    // The file itself is well formed and can be opened; it is the photometric interpretation that
    // the loader does not accept.
    DicomSpec Unreadable() {
        DicomSpec spec = Ramp(1);
        spec.photometric = "PALETTE COLOR";
        return spec;
    }
};

TEST_F(HeaderRetry, AFileFinishedDuringThePauseLoads) {
    fs::path path = Make("late.dcm", Unreadable());
    int pauses = 0;
    // Replacing the file inside the pause puts the change exactly between the first and the second
    // read, without depending on timing.
    DSXDICOMFile::SetRetryPause([&] {
        ++pauses;
        WriteDicom(path, Ramp(1));
    });
    EXPECT_EQ(Load(path, 0), RampFrame(0));
    EXPECT_EQ(pauses, 1);
    // A readable header never waits.
    EXPECT_EQ(Load(path, 0), RampFrame(0));
    EXPECT_EQ(pauses, 1);
}

TEST_F(HeaderRetry, ASecondFailureOrAVanishedFileGivesItsStatusAndClosesTheHeader) {
    struct Case {
        std::string name;
        bool remove;
        int status;
    } cases[] = {
        {"still bad", false, DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED},
        {"gone", true, DSX_STATUS_ERROR},
    };
    for (const Case& c : cases) {
        fs::path path = Make("bad.dcm", Unreadable());
        int pauses = 0;
        DSXDICOMFile::SetRetryPause([&] {
            ++pauses;
            if (c.remove) fs::remove(path);
        });
        std::unique_ptr<std::uint8_t[]> pixels;
        auto reader = DicomFile::LoadFile(path.string(), 0, pixels);
        // A failed load still returns the reader, without pixels and with its file closed, so
        // callers have to check the pixels and not just the reader.
        ASSERT_TRUE(reader) << c.name;
        EXPECT_FALSE(pixels) << c.name;
        EXPECT_FALSE(reader->IsOpen()) << c.name;
        EXPECT_EQ(pauses, 1) << c.name;
        // The status itself, from a fresh open of the same file.
        WriteDicom(path, Unreadable());
        reader->Initialize();
        ASSERT_EQ(reader->Open(path.string().c_str(), false), 0) << c.name;
        int size = 0;
        // This read fails and pauses once more, making two pauses in all, and then gives its
        // status. It also closes the header, so the next call finds no open file and does not
        // pause again.
        EXPECT_EQ(reader->GetImageSize(size), c.status) << c.name;
        EXPECT_EQ(pauses, 2) << c.name;
        EXPECT_EQ(reader->GetImageSize(size), DSX_STATUS_FILE_NOT_OPEN) << c.name;
    }
}

TEST_F(HeaderRetry, TheDefaultPauseIsFiftyMilliseconds) {
    fs::path path = Make("bad.dcm", Unreadable());
    std::unique_ptr<std::uint8_t[]> pixels;
    auto started = std::chrono::steady_clock::now();
    DicomFile::LoadFile(path.string(), 0, pixels);
    // Just the lower limit is checked, because a busy machine may take longer. The steady clock is
    // not affected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_FALSE(pixels);
}

}  // namespace
}  // namespace korvia::relay::test
