// Files we compress are decoded by the dcmtk tools to the same pixels.
#include "CodecFixture.h"

#include <cstdlib>
#include <fstream>

namespace dicora::test {
namespace {

bool onPath(const char* tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

DK_STATUS toDisk(const char*, void* userInfo, int blockSize, void* block, int, int) {
    static_cast<std::ofstream*>(userInfo)->write(static_cast<const char*>(block), blockSize);
    return DK_NORMAL_COMPLETION;
}

// The syntax UIDs come from the system profile, which these tests do without.
class DcmtkCrossTest : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        Cfg->EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1";
        Cfg->RLE_SYNTAX = "1.2.840.10008.1.2.5";
        Cfg->JPEG_LOSSLESS_HIER_14_SYNTAX = "1.2.840.10008.1.2.4.70";
    }
};

struct CrossCase {
    const char* name;
    int syntax;
    const char* tool;
    ImageShape shape;
};

ImageShape image(int bitsAllocated, int bitsStored, int sign, int samples = 1) {
    ImageShape s;
    s.rows = 24;
    s.columns = 30;
    s.bitsAllocated = bitsAllocated;
    s.bitsStored = bitsStored;
    s.pixelRepresentation = sign;
    s.samples = samples;
    if (samples == 3) s.photometric = "RGB";
    return s;
}

TEST_F(DcmtkCrossTest, OurCompressedFilesDecodeToTheSamePixels) {
    if (!onPath("dcmdjpeg") || !onPath("dcmdrle") || !onPath("dcmdump")) GTEST_SKIP() << "dcmtk is not installed";
    const std::vector<CrossCase> cases = {
        {"rle 8", RLE, "dcmdrle", image(8, 8, 0)},
        {"rle 16 signed", RLE, "dcmdrle", image(16, 16, 1)},
        {"rle rgb", RLE, "dcmdrle", image(8, 8, 0, 3)},
        {"lossless 8", JPEG_LOSSLESS_HIER_14, "dcmdjpeg", image(8, 8, 0)},
        {"lossless 12", JPEG_LOSSLESS_HIER_14, "dcmdjpeg", image(16, 12, 0)},
        {"lossless 16", JPEG_LOSSLESS_HIER_14, "dcmdjpeg", image(16, 16, 0)},
        {"lossless rgb", JPEG_LOSSLESS_HIER_14, "dcmdjpeg", image(8, 8, 0, 3)},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string in = (dir() / ("in" + std::to_string(n) + ".dcm")).string();
        std::string out = (dir() / ("out" + std::to_string(n) + ".dcm")).string();
        std::string raw = (dir() / ("raw" + std::to_string(n))).string();
        ++n;
        int file = makeMessage(c.shape, c.syntax, in);
        DK_Add_Standard_Attribute(file, 0x00080016);
        DK_Set_Value_From_String(file, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
        DK_Add_Standard_Attribute(file, 0x00080018);
        DK_Set_Value_From_String(file, 0x00080018, "1.2.826.0.1.3680043.2.1143.77");
        if (c.syntax == RLE)
            DK_Register_Compression_Callbacks(file, DK_RLE_Compressor, DK_RLE_Decompressor);
        else
            DK_Register_Compression_Callbacks(file, DK_Standard_Compressor, DK_Standard_Decompressor);
        std::vector<uint8_t> frame = testFrame(c.shape, unsigned(n));
        ASSERT_EQ(writeFrame(file, frame), DK_NORMAL_COMPLETION) << c.name;
        ASSERT_EQ(DK_Close_Encapsulated_Value(file, 0x7FE00010), DK_NORMAL_COMPLETION) << c.name;
        {
            std::ofstream disk(in, std::ios::binary);
            ASSERT_EQ(DK_Write_File(file, 0, &disk, toDisk), DK_NORMAL_COMPLETION) << c.name;
        }
        std::string decode = std::string(c.tool) + " " + in + " " + out + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(decode.c_str()), 0) << c.name << ": " << decode;
        std::filesystem::create_directories(raw);
        std::string dump = "cd " + raw + " && dcmdump +W . " + out + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(dump.c_str()), 0) << c.name;
        std::vector<uint8_t> pixels;
        for (const auto& entry : std::filesystem::directory_iterator(raw)) {
            std::string bytes = readFile(entry.path());
            pixels.assign(bytes.begin(), bytes.end());
        }
        pixels.resize(std::max(pixels.size(), frameBytes(c.shape)));
        frame.resize(frameBytes(c.shape));
        pixels.resize(frameBytes(c.shape));
        EXPECT_EQ(pixels, frame) << c.name;
    }
}

} // namespace
} // namespace dicora::test

namespace dicora::test {
namespace {

struct Source {
    std::ifstream* in;
    std::vector<char> block;
};

DK_STATUS fromDisk(const char*, void* userInfo, int* blockSize, void** block, int, int* isLast) {
    auto* s = static_cast<Source*>(userInfo);
    s->block.resize(65536);
    s->in->read(s->block.data(), std::streamsize(s->block.size()));
    *blockSize = int(s->in->gcount());
    *block = s->block.data();
    *isLast = s->in->eof() ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

struct ToolCase {
    const char* name;
    const char* command; // tool and options
    ImageShape shape;
    long bound;
};

TEST_F(DcmtkCrossTest, FilesTheToolsCompressDecodeToTheSamePixels) {
    if (!onPath("dcmcjpeg") || !onPath("dcmcrle")) GTEST_SKIP() << "dcmtk is not installed";
    Cfg->JPEG_BASELINE_SYNTAX = "1.2.840.10008.1.2.4.50";
    Cfg->JPEG_EXTENDED_2_4_SYNTAX = "1.2.840.10008.1.2.4.51";
    int app = -1;
    ASSERT_EQ(DK_Register_Application(&app, "CODEC_TEST"), DK_NORMAL_COMPLETION);
    const std::vector<ToolCase> cases = {
        {"rle 16", "dcmcrle", image(16, 16, 0), 0},
        {"rle rgb", "dcmcrle", image(8, 8, 0, 3), 0},
        {"lossless sv1 12", "dcmcjpeg +e1", image(16, 12, 0), 0},
        {"lossless sv1 8", "dcmcjpeg +e1", image(8, 8, 0), 0},
        {"baseline 8", "dcmcjpeg +eb", image(8, 8, 0), 12},
        {"extended 12", "dcmcjpeg +ee", image(16, 12, 0), 12 * 16},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string plain = (dir() / ("plain" + std::to_string(n) + ".dcm")).string();
        std::string coded = (dir() / ("coded" + std::to_string(n) + ".dcm")).string();
        ++n;
        int file = makeMessage(c.shape, EXPLICIT_LITTLE_ENDIAN, plain);
        DK_Add_Standard_Attribute(file, 0x00080016);
        DK_Set_Value_From_String(file, 0x00080016, "1.2.840.10008.5.1.4.1.1.7");
        DK_Add_Standard_Attribute(file, 0x00080018);
        DK_Set_Value_From_String(file, 0x00080018, "1.2.826.0.1.3680043.2.1143.78");
        std::vector<uint8_t> frame = testFrame(c.shape, unsigned(n));
        if (c.bound) {
            // a smooth ramp, which lossy coding keeps close
            size_t bytes = c.shape.bitsAllocated / 8;
            for (size_t i = 0; i < frame.size() / bytes; ++i) {
                unsigned v = unsigned((i % c.shape.columns) * 4 + (i / c.shape.columns) * 3) << (c.shape.bitsStored - 8);
                frame[i * bytes] = uint8_t(v);
                if (bytes == 2) frame[i * bytes + 1] = uint8_t(v >> 8);
            }
        }
        ASSERT_EQ(DK_Set_Value_From_Buffer(file, 0x7FE00010, frame.data(), frame.size()), DK_NORMAL_COMPLETION);
        {
            std::ofstream disk(plain, std::ios::binary);
            ASSERT_EQ(DK_Write_File(file, 0, &disk, toDisk), DK_NORMAL_COMPLETION) << c.name;
        }
        std::string encode = std::string(c.command) + " " + plain + " " + coded + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(encode.c_str()), 0) << c.name << ": " << encode;

        int read = -1;
        ASSERT_EQ(DK_Create_Empty_File(&read, coded.c_str()), DK_NORMAL_COMPLETION);
        files_.push_back(read);
        std::ifstream in(coded, std::ios::binary);
        Source source{&in, {}};
        ASSERT_EQ(DK_Open_File(app, read, &source, fromDisk), DK_NORMAL_COMPLETION) << c.name;
        // encapsulated Pixel Data is OB whatever Bits Allocated says (PS3.5 A.4)
        DK_VR_CODE vr = DK_VR_UN;
        int count = 0;
        EXPECT_EQ(DK_Get_Attribute_Info(read, 0x7FE00010, &vr, &count), DK_NORMAL_COMPLETION);
        EXPECT_EQ(vr, DK_VR_OB) << c.name;
        std::string listing = (dir() / "listing.txt").string();
        DK_List_Message(read, listing.c_str());
        EXPECT_NE(readFile(listing).find("7FE0,0010 Pixel Data                                         VR: OB"),
                  std::string::npos)
            << c.name << "\n"
            << readFile(listing);
        if (std::string(c.command) == "dcmcrle")
            DK_Register_Compression_Callbacks(read, DK_RLE_Compressor, DK_RLE_Decompressor);
        else
            DK_Register_Compression_Callbacks(read, DK_Standard_Compressor, DK_Standard_Decompressor);
        std::vector<uint8_t> back;
        ASSERT_EQ(readFrame(read, back), DK_NORMAL_COMPLETION) << c.name;
        back.resize(frameBytes(c.shape));
        frame.resize(frameBytes(c.shape));
        if (c.bound == 0) {
            EXPECT_EQ(back, frame) << c.name;
        } else {
            size_t bytes = c.shape.bitsAllocated / 8;
            long worst = 0;
            for (size_t i = 0; i + bytes <= frame.size(); i += bytes) {
                long a = frame[i] | (bytes == 2 ? frame[i + 1] << 8 : 0), b = back[i] | (bytes == 2 ? back[i + 1] << 8 : 0);
                worst = std::max(worst, std::labs(a - b));
            }
            EXPECT_LE(worst, c.bound) << c.name;
        }
    }
}

} // namespace
} // namespace dicora::test

namespace dicora::test {
namespace {

// Samples of a PGM or PPM file (big-endian above 255).
std::vector<uint8_t> netpbmSamples(const std::string& bytes, size_t sampleBytes) {
    size_t at = 0;
    int fields = 0;
    while (fields < 4 && at < bytes.size()) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
            continue;
        }
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        ++fields;
    }
    ++at; // the one blank before the samples
    std::vector<uint8_t> out;
    for (; at + sampleBytes <= bytes.size(); at += sampleBytes) {
        if (sampleBytes == 1) {
            out.push_back(uint8_t(bytes[at]));
        } else {
            out.push_back(uint8_t(bytes[at + 1]));
            out.push_back(uint8_t(bytes[at]));
        }
    }
    return out;
}

TEST_F(DcmtkCrossTest, OurJpeg2000CodestreamsDecodeWithTheOpenJpegTool) {
    if (!onPath("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
    const std::vector<std::pair<const char*, ImageShape>> cases = {
        {"grey 8", image(8, 8, 0)}, {"grey 12", image(16, 12, 0)}, {"grey 16", image(16, 16, 0)}, {"rgb", image(8, 8, 0, 3)}};
    int n = 0;
    for (const auto& [name, shape] : cases) {
        int msg = makeMessage(shape, JPEG_2000_LOSSLESS_ONLY);
        std::vector<uint8_t> frame = testFrame(shape, unsigned(n + 5));
        void* context = nullptr;
        unsigned int length = 0;
        void* out = nullptr;
        ASSERT_EQ(DK_Standard_Compressor(msg, &context, unsigned(frame.size()), frame.data(), &length, &out, 1, 1, 0),
                  DK_NORMAL_COMPLETION);
        std::string stream = (dir() / ("frame" + std::to_string(n) + ".j2k")).string();
        std::string image = (dir() / ("frame" + std::to_string(n) + (shape.samples == 3 ? ".ppm" : ".pgm"))).string();
        ++n;
        std::ofstream(stream, std::ios::binary).write(static_cast<const char*>(out), length);
        DK_Standard_Compressor(msg, &context, 0, nullptr, &length, &out, 0, 1, 1);
        std::string decode = "opj_decompress -i " + stream + " -o " + image + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(decode.c_str()), 0) << name;
        std::vector<uint8_t> pixels = netpbmSamples(readFile(image), shape.bitsStored > 8 ? 2 : 1);
        frame.resize(frameBytes(shape));
        EXPECT_EQ(pixels, frame) << name;
    }
}

} // namespace
} // namespace dicora::test
