// Just enough of the DICOM file format to hand frames to outside tools and read their answers:
// explicit VR little endian, one frame, native or encapsulated pixel data.
#pragma once

#include "korvia/codec/Codec.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvia::codec::test {

// One frame with the attributes that WriteDicom stores and ReadDicom restores. `encapsulated`
// decides which of the two buffers WriteDicom takes; the other is ignored.
struct DicomImage {
    ImageInfo info;
    std::string photometric = "MONOCHROME2";
    // Written as it stands and not derived from `encapsulated`, so a caller that supplies coded
    // data has to set the syntax that goes with it.
    std::string syntax = "1.2.840.10008.1.2.1";
    std::vector<uint8_t> pixels;  // native pixel data
    std::vector<uint8_t> coded;   // encapsulated: the fragments of the frame joined
    // While reading, this also tells ReadElements whether the first item of the pixel data has
    // already gone by.
    bool encapsulated = false;
};

namespace detail {

// In explicit VR these have two reserved bytes and then a 32-bit length; the others have a 16-bit
// length straight after the VR. PutElement and ReadElements both ask here, so they agree on where
// a value starts.
inline bool LongLength(const std::string& vr) {
    for (const char* v : {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UN", "UT", "UC", "UR", "SV", "UV"}) {
        if (vr == v) {
            return true;
        }
    }
    return false;
}

// Low byte first; bits above the sixteenth are dropped, so 0x12345 comes out as 45 23.
inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// `value` is a copy, so padding it leaves the caller's data alone. With a 16-bit length the padded
// value can be at most 65534 bytes.
inline void PutElement(std::vector<uint8_t>& out, uint32_t tag, const std::string& vr, std::vector<uint8_t> value) {
    // DICOM values have an even length and the stored length counts the pad: "1" gets a space and
    // counts as 2, a UID of 19 characters gets a zero and counts as 20.
    if (value.size() % 2 == 1) {
        value.push_back(vr == "UI" || vr == "OB" ? 0 : ' ');
    }
    // Group before element, each little endian: 0x00280010 becomes 28 00 10 00. Put32 on the whole
    // tag would give 10 00 28 00.
    Put16(out, tag >> 16);
    Put16(out, tag & 0xFFFF);
    out.insert(out.end(), vr.begin(), vr.end());
    if (LongLength(vr)) {
        Put16(out, 0);
        Put32(out, static_cast<uint32_t>(value.size()));
    } else {
        Put16(out, static_cast<uint32_t>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
}

inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> Us(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Neither reader checks bounds: `d` must hold two bytes from `at`, or four for Get32.
inline uint32_t Get16(const std::vector<uint8_t>& d, std::size_t at) { return d[at] | uint32_t{d[at + 1]} << 8; }
inline uint32_t Get32(const std::vector<uint8_t>& d, std::size_t at) { return Get16(d, at) | Get16(d, at + 2) << 16; }

// Reads elements from `at` to the end, or to the end of the current item; false on broken data.
inline bool ReadElements(const std::vector<uint8_t>& d, std::size_t& at, DicomImage* image) {
    while (at + 8 <= d.size()) {
        uint32_t tag = Get16(d, at) << 16 | Get16(d, at + 2);
        // An item delimiter has no VR, only a length after its tag, so it is caught before a VR is
        // read. Its eight bytes are consumed here, which leaves the caller at the next item.
        if (tag == 0xFFFEE00D) {
            at += 8;
            return true;
        }
        std::string vr(d.begin() + at + 4, d.begin() + at + 6);
        uint32_t length;
        if (LongLength(vr)) {
            if (at + 12 > d.size()) {
                return false;
            }
            length = Get32(d, at + 8);
            at += 12;
        } else {
            length = Get16(d, at + 6);
            at += 8;
        }
        // Here `at` stands on the first byte of the value, behind a header of 12 or 8 bytes.
        if (length == 0xFFFFFFFF) {
            // A sequence or encapsulated pixel data: items up to the sequence delimiter.
            while (at + 8 <= d.size()) {
                uint32_t item = Get16(d, at) << 16 | Get16(d, at + 2);
                uint32_t itemLength = Get32(d, at + 4);
                at += 8;
                if (item == 0xFFFEE0DD) {
                    break;
                }
                // Items of 0, 10 and 6 bytes give 16 bytes in `coded`: the first finds
                // `encapsulated` still false and is passed over, the others are appended in order.
                if (tag == 0x7FE00010) {
                    if (at + itemLength > d.size()) {
                        return false;
                    }
                    if (image != nullptr && image->encapsulated) {
                        image->coded.insert(image->coded.end(), d.begin() + at, d.begin() + at + itemLength);
                    }
                    if (image != nullptr) {
                        image->encapsulated = true;  // the first item is the offset table
                    }
                    at += itemLength;
                } else if (itemLength == 0xFFFFFFFF) {
                    // Nested elements are parsed only to find where the item ends. The null image
                    // keeps a tag inside a sequence, such as its own Rows, from overwriting the
                    // frame's.
                    if (!ReadElements(d, at, nullptr)) {
                        return false;
                    }
                } else {
                    at += itemLength;
                }
            }
            // `at` is already behind the sequence delimiter; falling through would add the
            // 0xFFFFFFFF marker as if it were a length.
            continue;
        }
        if (at + length > d.size()) {
            return false;
        }
        if (image != nullptr) {
            std::string text(d.begin() + at, d.begin() + at + length);
            // Takes off the pad that PutElement adds, so that a UID compares equal to the string
            // that was written.
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
                text.pop_back();
            }
            switch (tag) {
            case 0x00020010: image->syntax = text; break;
            case 0x00280002: image->info.samplesPerPixel = static_cast<uint16_t>(Get16(d, at)); break;
            case 0x00280004: image->photometric = text; break;
            case 0x00280006: image->info.layout = Get16(d, at) == 1 ? Layout::Planar : Layout::Interleaved; break;
            case 0x00280010: image->info.rows = Get16(d, at); break;
            case 0x00280011: image->info.columns = Get16(d, at); break;
            case 0x00280100: image->info.bitsAllocated = static_cast<uint16_t>(Get16(d, at)); break;
            case 0x00280101: image->info.bitsStored = static_cast<uint16_t>(Get16(d, at)); break;
            case 0x00280103: image->info.isSigned = Get16(d, at) == 1; break;
            // The pad byte stays: an 8-bit RGB frame of 33 x 35 has 3465 bytes and comes back as
            // 3466.
            case 0x7FE00010: image->pixels.assign(d.begin() + at, d.begin() + at + length); break;
            default: break;
            }
        }
        at += length;
    }
    return true;
}

}  // namespace detail

inline void WriteDicom(const std::filesystem::path& path, const DicomImage& image) {
    using namespace detail;
    // Both UIDs go into the file meta group and again into the data set, where they have to agree.
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const std::string instance = "1.2.826.0.1.3680043.9.7777.1.1";
    // Built apart from `out` because the group's first element holds the byte count of the
    // elements after it, known only once they are encoded.
    std::vector<uint8_t> meta;
    PutElement(meta, 0x00020001, "OB", {0, 1});
    PutElement(meta, 0x00020002, "UI", Text(sopClass));
    PutElement(meta, 0x00020003, "UI", Text(instance));
    PutElement(meta, 0x00020010, "UI", Text(image.syntax));
    PutElement(meta, 0x00020012, "UI", Text("1.2.826.0.1.3680043.9.7777.9"));
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    PutElement(out, 0x00020000, "UL",
               {static_cast<uint8_t>(meta.size()), static_cast<uint8_t>(meta.size() >> 8), 0, 0});
    out.insert(out.end(), meta.begin(), meta.end());
    const ImageInfo& info = image.info;
    // Elements follow in ascending tag order, as DICOM requires; a new one has to be put in its
    // place by tag.
    PutElement(out, 0x00080016, "UI", Text(sopClass));
    PutElement(out, 0x00080018, "UI", Text(instance));
    PutElement(out, 0x00080060, "CS", Text("OT"));
    PutElement(out, 0x00100010, "PN", Text("Codec^Test"));
    PutElement(out, 0x00100020, "LO", Text("1"));
    PutElement(out, 0x0020000D, "UI", Text("1.2.826.0.1.3680043.9.7777.2"));
    PutElement(out, 0x0020000E, "UI", Text("1.2.826.0.1.3680043.9.7777.3"));
    PutElement(out, 0x00280002, "US", Us(info.samplesPerPixel));
    PutElement(out, 0x00280004, "CS", Text(image.photometric));
    if (info.samplesPerPixel > 1) {
        PutElement(out, 0x00280006, "US", Us(info.layout == Layout::Planar ? 1 : 0));
    }
    PutElement(out, 0x00280010, "US", Us(info.rows));
    PutElement(out, 0x00280011, "US", Us(info.columns));
    PutElement(out, 0x00280100, "US", Us(info.bitsAllocated));
    PutElement(out, 0x00280101, "US", Us(info.bitsStored));
    PutElement(out, 0x00280102, "US", Us(info.bitsStored - 1u));
    PutElement(out, 0x00280103, "US", Us(info.isSigned ? 1 : 0));
    if (!image.encapsulated) {
        PutElement(out, 0x7FE00010, info.bitsAllocated > 8 ? "OW" : "OB", image.pixels);
    } else {
        // Written by hand, since PutElement would store a real length where encapsulated data
        // needs the undefined one. The tag's halves are swapped because Put32 writes the low half
        // first: E0 7F 10 00. An empty offset table follows, the item that ReadElements passes
        // over.
        Put32(out, 0x00107FE0);
        out.insert(out.end(), {'O', 'B', 0, 0});
        Put32(out, 0xFFFFFFFF);
        Put32(out, 0xE000FFFE);
        Put32(out, 0);
        // The whole frame goes out as a single fragment. An odd one gets a zero byte, which a
        // reader finds at the end of `coded`: 1001 bytes return as 1002.
        std::vector<uint8_t> fragment = image.coded;
        if (fragment.size() % 2 == 1) {
            fragment.push_back(0);
        }
        Put32(out, 0xE000FFFE);
        Put32(out, static_cast<uint32_t>(fragment.size()));
        out.insert(out.end(), fragment.begin(), fragment.end());
        Put32(out, 0xE0DDFFFE);
        Put32(out, 0);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
}

// A file that cannot be opened gives no data and so returns false. Up to the check of the 128-byte
// preamble and "DICM" the image is untouched; a failure after that leaves it reset and perhaps
// partly filled.
inline bool ReadDicom(const std::filesystem::path& path, DicomImage& image) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 132 || std::string(data.begin() + 128, data.begin() + 132) != "DICM") {
        return false;
    }
    // Old contents must go first: a leftover `encapsulated` would make ReadElements take the
    // offset table for coded data and append to the old bytes.
    image = DicomImage();
    std::size_t at = 132;
    return detail::ReadElements(data, at, &image);
}

}  // namespace korvia::codec::test
