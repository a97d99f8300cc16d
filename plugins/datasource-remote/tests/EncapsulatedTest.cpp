// Encapsulated files written byte by byte: JPEG 2000 frames, and fragment layouts the dcmtk
// encoders do not make (one frame over several fragments).
#include <fstream>

#include "DSXDICOMFile.h"
#include "PluginFixture.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"

namespace korvia::dsxnet::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// An explicit VR little-endian element with a short length.
void Element(Bytes& b, unsigned group, unsigned element, const char* vr, Bytes value) {
    if (value.size() % 2) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? 0 : ' ');
    Put16(b, group);
    Put16(b, element);
    b.push_back(static_cast<std::uint8_t>(vr[0]));
    b.push_back(static_cast<std::uint8_t>(vr[1]));
    Put16(b, static_cast<unsigned>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Short(unsigned v) {
    Bytes b;
    Put16(b, v);
    return b;
}

// frames[f] holds the fragments of frame f; with an offset table each frame's first fragment is listed.
void WriteEncapsulated(const fs::path& path, const std::string& syntax, int rows, int columns, int bits,
                       const std::vector<std::vector<Bytes>>& frames, bool offsetTable) {
    Bytes meta;
    Put16(meta, 0x0002);  // OB: two reserved bytes and a 4-byte length
    Put16(meta, 0x0001);
    meta.insert(meta.end(), {'O', 'B', 0, 0});
    Put32(meta, 2);
    meta.insert(meta.end(), {0, 1});
    Element(meta, 0x0002, 0x0002, "UI", Text("1.2.840.10008.5.1.4.1.1.7"));
    Element(meta, 0x0002, 0x0003, "UI", Text("1.2.3.9"));
    Element(meta, 0x0002, 0x0010, "UI", Text(syntax));
    Bytes file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    Bytes length;
    Put32(length, static_cast<std::uint32_t>(meta.size()));
    Element(file, 0x0002, 0x0000, "UL", length);
    file.insert(file.end(), meta.begin(), meta.end());
    Element(file, 0x0008, 0x0016, "UI", Text("1.2.840.10008.5.1.4.1.1.7"));
    Element(file, 0x0008, 0x0018, "UI", Text("1.2.3.9"));
    Element(file, 0x0028, 0x0002, "US", Short(1));
    Element(file, 0x0028, 0x0004, "CS", Text("MONOCHROME2"));
    if (frames.size() > 1) Element(file, 0x0028, 0x0008, "IS", Text(std::to_string(frames.size())));
    Element(file, 0x0028, 0x0010, "US", Short(static_cast<unsigned>(rows)));
    Element(file, 0x0028, 0x0011, "US", Short(static_cast<unsigned>(columns)));
    Element(file, 0x0028, 0x0100, "US", Short(bits > 8 ? 16 : 8));
    Element(file, 0x0028, 0x0101, "US", Short(static_cast<unsigned>(bits)));
    Element(file, 0x0028, 0x0102, "US", Short(static_cast<unsigned>(bits - 1)));
    Element(file, 0x0028, 0x0103, "US", Short(0));
    Put16(file, 0x7FE0);
    Put16(file, 0x0010);
    file.insert(file.end(), {'O', 'B', 0, 0});
    Put32(file, 0xFFFFFFFF);
    Bytes table;
    std::uint32_t at = 0;
    for (const auto& fragments : frames) {
        Put32(table, at);
        for (const auto& f : fragments) at += 8 + static_cast<std::uint32_t>(f.size());
    }
    Put16(file, 0xFFFE);
    Put16(file, 0xE000);
    Put32(file, offsetTable ? static_cast<std::uint32_t>(table.size()) : 0);
    if (offsetTable) file.insert(file.end(), table.begin(), table.end());
    for (const auto& fragments : frames)
        for (const auto& f : fragments) {
            Put16(file, 0xFFFE);
            Put16(file, 0xE000);
            Put32(file, static_cast<std::uint32_t>(f.size()));
            file.insert(file.end(), f.begin(), f.end());
        }
    Put16(file, 0xFFFE);
    Put16(file, 0xE0DD);
    Put32(file, 0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

class Encapsulated : public PluginTest {
protected:
    Bytes Load(const fs::path& file, int frame, int& status) {
        DSXDICOMFile dicom(library_.GetApplicationID());
        status = dicom.Open(file.c_str(), false);
        if (status) return {};
        void* pixels = nullptr;
        int planar = 0, size = 0;
        double ratio = 0;
        bool lossy = true;
        status = dicom.LoadPixelData(&pixels, frame, planar, ratio, lossy);
        if (status) return {};
        dicom.GetImageSize(size);
        Bytes out(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + size);
        delete[] static_cast<std::uint8_t*>(pixels);
        return out;
    }
    static codec::ImageInfo Info() {
        codec::ImageInfo info;
        info.rows = 32;
        info.columns = 40;
        info.bitsAllocated = 16;
        info.bitsStored = 12;
        return info;
    }
    static Bytes Frame(int seed) {
        Pixels p;
        p.rows = 32;
        p.columns = 40;
        Bytes pixels = Pattern(p);
        for (std::size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<std::uint8_t>(pixels[i] + seed);
        return pixels;
    }
};

TEST_F(Encapsulated, Jpeg2000FramesDecodeWithAndWithoutAnOffsetTable) {
    std::vector<std::vector<Bytes>> frames;
    std::vector<Bytes> raw;
    for (int f = 0; f < 3; ++f) {
        raw.push_back(Frame(f * 3));
        Bytes coded;
        ASSERT_TRUE(codec::EncodeJ2k(Info(), raw.back(), {}, coded).ok());
        frames.push_back({coded});
    }
    for (bool table : {true, false}) {
        fs::path file = work_ / (table ? "j2k-table.dcm" : "j2k.dcm");
        WriteEncapsulated(file, "1.2.840.10008.1.2.4.90", 32, 40, 12, frames, table);
        for (int f = 0; f < 3; ++f) {
            int status = -1;
            EXPECT_EQ(Load(file, f, status), raw[static_cast<std::size_t>(f)]) << table << " frame " << f;
            EXPECT_EQ(status, 0);
        }
        int status = -1;
        Load(file, 3, status);
        EXPECT_EQ(status, table ? DSX_STATUS_INVALID_FRAME : DSX_STATUS_BAD_PIXEL_DATA);
    }
}

TEST_F(Encapsulated, OneFrameOverSeveralFragmentsIsJoined) {
    Bytes raw = Frame(1), coded;
    ASSERT_TRUE(codec::RleEncode(Info(), raw, coded).ok());
    std::size_t third = coded.size() / 3 & ~std::size_t{1};
    std::vector<Bytes> pieces = {
        Bytes(coded.begin(), coded.begin() + static_cast<long>(third)),
        Bytes(coded.begin() + static_cast<long>(third), coded.begin() + static_cast<long>(2 * third)),
        Bytes(coded.begin() + static_cast<long>(2 * third), coded.end())};
    for (bool table : {false, true}) {
        fs::path file = work_ / (table ? "rle-pieces-table.dcm" : "rle-pieces.dcm");
        WriteEncapsulated(file, "1.2.840.10008.1.2.5", 32, 40, 12, {pieces}, table);
        int status = -1;
        EXPECT_EQ(Load(file, 0, status), raw) << table;
        EXPECT_EQ(status, 0);
    }
    // A two-frame file whose first frame has two fragments: the table tells where frame 1 starts.
    Bytes second = Frame(2), secondCoded;
    ASSERT_TRUE(codec::RleEncode(Info(), second, secondCoded).ok());
    fs::path file = work_ / "rle-two.dcm";
    WriteEncapsulated(file, "1.2.840.10008.1.2.5", 32, 40, 12,
                      {{pieces[0], Bytes(coded.begin() + static_cast<long>(third), coded.end())}, {secondCoded}}, true);
    int status = -1;
    EXPECT_EQ(Load(file, 0, status), raw);
    EXPECT_EQ(Load(file, 1, status), second);
}

}  // namespace
}  // namespace korvia::dsxnet::test
