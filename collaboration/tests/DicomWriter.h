// Small DICOM Part 10 files written byte by byte (explicit VR little endian), for dcmtk to
// convert into the other transfer syntaxes, and PNG reading for the checks.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace korvia::relay::test {

// Builds DICOM test files in memory and reads PNG output back for comparison. A test fills a
// DicomSpec, with Words turning sample values into pixel bytes if they are 16 bits wide, and
// WriteDicom lays the elements out and writes the file. ReadPng decodes a picture into PngPicture,
// whose Sample fetches single values to compare with the input. The spec is written as given, so
// the caller keeps the pixel bytes in step with rows, columns, frames and bit depth.
struct DicomSpec {
    int rows = 4, columns = 4, frames = 1, bitsAllocated = 16, bitsStored = 12, samples = 1, pixelRepresentation = 0;
    int planar = 0;
    std::string photometric = "MONOCHROME2";
    std::map<std::uint32_t, std::string> texts;  // extra attributes: window, rescale, aspect ...
    std::vector<std::uint8_t> pixels;            // all frames
    std::string sop = "1.2.3.4.5", study = "1.2.3", series = "1.2.3.4";
    // This goes into the file header alone. The data set is written as explicit VR little endian
    // whatever it says, so a spec with fragments needs a matching encapsulated syntax here.
    std::string syntax = "1.2.840.10008.1.2.1";
    // Encapsulated pixel data instead of `pixels`: one fragment per frame, with an offset table
    // when `offsetTable` is set.
    std::vector<std::vector<std::uint8_t>> fragments;
    bool offsetTable = false;
};

inline void WriteDicom(const std::filesystem::path& path, const DicomSpec& spec) {
    struct Element {
        std::string vr;
        std::string bytes;
    };
    // DICOM values have even length. UIDs are filled up with a zero byte and text with a space, so
    // "1.2.3" takes six bytes.
    auto ui = [](std::string v) {
        if (v.size() % 2) v.push_back('\0');
        return v;
    };
    auto text = [](std::string v) {
        if (v.size() % 2) v.push_back(' ');
        return v;
    };
    // Low byte first: 512 becomes the bytes 00 02. Tag halves and short lengths are written with
    // it too.
    auto us = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    // The map keeps tags in ascending order, the order a DICOM data set requires, so elements
    // added later still land in the right place.
    std::map<std::uint32_t, Element> data = {
        {0x00080016, {"UI", ui("1.2.840.10008.5.1.4.1.1.7")}}, {0x00080018, {"UI", ui(spec.sop)}},
        {0x00080060, {"CS", text("OT")}},                      {0x00100010, {"PN", text("Doe^Pic")}},
        {0x00100020, {"LO", text("PIC1")}},                    {0x0020000D, {"UI", ui(spec.study)}},
        {0x0020000E, {"UI", ui(spec.series)}},                 {0x00200013, {"IS", text("1")}},
        {0x00280002, {"US", us(spec.samples)}},                {0x00280004, {"CS", text(spec.photometric)}},
        {0x00280010, {"US", us(spec.rows)}},                   {0x00280011, {"US", us(spec.columns)}},
        {0x00280100, {"US", us(spec.bitsAllocated)}},          {0x00280101, {"US", us(spec.bitsStored)}},
        {0x00280102, {"US", us(spec.bitsStored - 1)}},         {0x00280103, {"US", us(spec.pixelRepresentation)}},
    };
    if (spec.samples > 1) data[0x00280006] = {"US", us(spec.planar)};
    if (spec.frames > 1) data[0x00280008] = {"IS", text(std::to_string(spec.frames))};
    // Runs after the defaults, so an extra text with the same tag replaces the default element.
    // Anything but 0x00280034 is labelled DS, so the other tags given here should be decimal
    // strings.
    for (const auto& [tag, value] : spec.texts) {
        const char* vr = tag == 0x00280034 ? "IS" : "DS";
        data[tag] = {vr, text(value)};
    }
    std::string pixels(spec.pixels.begin(), spec.pixels.end());
    if (pixels.size() % 2) pixels.push_back('\0');
    data[0x7FE00010] = {spec.bitsAllocated == 16 ? "OW" : "OB", pixels};
    auto u32 = [](std::uint32_t v) {
        std::string b;
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return b;
    };
    std::string encapsulated;
    if (!spec.fragments.empty()) {
        std::string table, items;
        for (const auto& f : spec.fragments) {
            // The offset is noted before the item is appended and counts from the first item after
            // the table. With fragments of 5 and 8 bytes, the first item takes 8 header bytes plus
            // 6 padded ones, so the offsets are 0 and 14.
            table += u32(static_cast<std::uint32_t>(items.size()));
            std::string bytes(f.begin(), f.end());
            if (bytes.size() % 2) bytes.push_back('\0');
            items += us(0xFFFE) + us(0xE000) + u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
        }
        // The table item itself must stay even without offsets; it is then written with length 0,
        // and a reader still finds the first fragment in the second item.
        if (!spec.offsetTable) table.clear();
        // The length 0xFFFFFFFF means undefined, so the closing FFFE,E0DD item is what tells a
        // reader where the pixel data ends.
        encapsulated = us(0x7FE0) + us(0x0010) + "OB" + std::string(2, '\0') + u32(0xFFFFFFFF) + us(0xFFFE) + us(0xE000) +
                       u32(static_cast<std::uint32_t>(table.size())) + table + items + us(0xFFFE) + us(0xE0DD) + u32(0);
        // Otherwise the file would hold pixel data twice, once from the map and once from the
        // encapsulated text.
        data.erase(0x7FE00010);
    }

    auto put = [us](std::string& out, std::uint32_t tag, const Element& e) {
        out += us(static_cast<int>(tag >> 16)) + us(static_cast<int>(tag & 0xFFFF)) + e.vr;
        std::uint32_t n = static_cast<std::uint32_t>(e.bytes.size());
        // OB and OW carry two reserved bytes and a 32-bit length. The other types used here have a
        // 16-bit length, which limits their values to 65535 bytes.
        if (e.vr == "OB" || e.vr == "OW") {
            out += std::string(2, '\0');
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        } else {
            out += us(static_cast<int>(n));
        }
        out += e.bytes;
    };
    std::string meta;
    put(meta, 0x00020001, {"OB", std::string{'\0', '\1'}});
    put(meta, 0x00020002, {"UI", ui("1.2.840.10008.5.1.4.1.1.7")});
    put(meta, 0x00020003, {"UI", ui(spec.sop)});
    put(meta, 0x00020010, {"UI", ui(spec.syntax)});
    std::string length;
    // The group length counts the bytes after its own element, so the rest of the header is built
    // first. The default spec gives 14 + 34 + 18 + 28 = 94.
    for (int i = 0; i < 4; ++i) length.push_back(static_cast<char>((meta.size() >> (8 * i)) & 0xFF));
    std::string out(128, '\0');
    out += "DICM";
    put(out, 0x00020000, {"UL", length});
    out += meta;
    for (const auto& [tag, e] : data) put(out, tag, e);
    out += encapsulated;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file can be handed to
    // another tool as soon as the function returns.
    std::ofstream(path, std::ios::binary) << out;
}

struct PngPicture {
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
    std::vector<std::uint8_t> bytes;  // rows as stored (16-bit big endian)
    // Expects samples of 8 or 16 bits, four to a pixel for colour type 6 and one otherwise. In a
    // 16-bit grey picture 4 wide, Sample(1, 2) is sample 9, read from bytes 18 and 19.
    unsigned Sample(int x, int y, int channel = 0) const {
        int channels = colourType == 6 ? 4 : 1;
        std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels + channel;
        return bitDepth == 16 ? (bytes[at * 2] << 8 | bytes[at * 2 + 1]) : bytes[at];
    }
};

inline PngPicture ReadPng(const std::vector<std::uint8_t>& data) {
    PngPicture picture;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    struct Source {
        const std::vector<std::uint8_t>* data;
        std::size_t at = 0;
    } source{&data};
    // png_error jumps back to this point, so it must be set before the first read. A damaged or
    // short picture then comes back as an empty PngPicture with colourType -1, not half filled.
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        return PngPicture{};
    }
    png_set_read_fn(reader, &source, [](png_structp png, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(png));
        if (s->at + n > s->data->size()) png_error(png, "short");
        std::memcpy(out, s->data->data() + s->at, n);
        s->at += n;
    });
    png_read_info(reader, info);
    picture.width = static_cast<int>(png_get_image_width(reader, info));
    picture.height = static_cast<int>(png_get_image_height(reader, info));
    picture.bitDepth = png_get_bit_depth(reader, info);
    picture.colourType = png_get_color_type(reader, info);
    std::size_t rowBytes = png_get_rowbytes(reader, info);
    picture.bytes.resize(rowBytes * static_cast<std::size_t>(picture.height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
    // The row pointers point into bytes, so it must have its final size before they are taken.
    for (int y = 0; y < picture.height; ++y) rows[static_cast<std::size_t>(y)] = picture.bytes.data() + rowBytes * static_cast<std::size_t>(y);
    png_read_image(reader, rows.data());
    png_destroy_read_struct(&reader, &info, nullptr);
    return picture;
}

// Keeps the low 16 bits of each value, low byte first: 300 becomes 2C 01 and -1 becomes FF FF.
inline std::vector<std::uint8_t> Words(const std::vector<int>& values) {
    std::vector<std::uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

}  // namespace korvia::relay::test
