/*
 * Splits a JPEG codestream into its marker segments and writes such segments for the encoder.
 * JpegWalker::Next goes on from an offset the caller holds, feeding frame, Huffman, quantisation
 * and restart segments into the walker's state until it meets a scan header or the end. Tables
 * persist from scan to scan until they are redefined, whereas the scan header is replaced each
 * time. The frame header may occur once and must precede the first scan.
 */
#include "JpegStream.h"

#include "Samples.h"

namespace korvia::codec::detail {

// Maps a position in zigzag order to its place in a block stored row by row: position 2 is entry
// 8, the first column of the second row.
const std::array<uint8_t, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {
Outcome Broken(const std::string& what) { return Outcome::Fail(Status::Malformed, "JPEG: " + what); }
}  // namespace

// An offset of 0 means the start of the stream, where the start-of-image marker is required. When
// it stops at a scan, `at` is the first byte of coded data, and the caller moves it past that data
// before calling again.
Outcome JpegWalker::Next(std::size_t& at, Stop& stop) {
    const uint8_t* d = data_.data();
    std::size_t size = data_.size();
    if (at == 0) {
        if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) {
            return Broken("no start-of-image marker");
        }
        at = 2;
    }
    for (;;) {
        // Skip stray bytes and fill bytes up to the next marker.
        while (at < size && d[at] != 0xFF) {
            ++at;
        }
        // Any number of 0xFF fill bytes may precede a marker; this stops on the last one, so FF FF
        // D9 is read as D9.
        while (at + 1 < size && d[at + 1] == 0xFF) {
            ++at;
        }
        // A stream that just stops is not an error here: it ends with a flag, and the caller
        // decides what to make of it.
        if (at + 1 >= size) {
            endedEarly_ = true;
            stop = Stop::End;
            return {};
        }
        uint8_t marker = d[at + 1];
        at += 2;
        if (marker == 0xD9) {
            stop = Stop::End;
            return {};
        }
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            continue;  // stuffed byte or a restart marker out of place: no segment follows
        }
        if (marker == 0xD8) {
            return Broken("second start-of-image marker");
        }
        if (at + 2 > size) {
            endedEarly_ = true;
            stop = Stop::End;
            return {};
        }
        std::size_t length = Be16(d + at);
        // The length counts its own two bytes, so 2 is an empty segment and anything less is
        // invalid.
        if (length < 2 || at + length > size) {
            return Broken("segment runs past the end of the data");
        }
        const uint8_t* body = d + at + 2;
        std::size_t bodyLength = length - 2;
        // Advanced before the segment is read, so that returning at a scan already leaves the
        // offset on the coded data.
        at += length;
        // Remains a success for markers without a branch below, such as application data and
        // comments, which are thereby skipped.
        Outcome step;
        // The range C0 to CF holds the frame headers, apart from C4, C8 and CC. Any frame type is
        // accepted here; it is up to the decoder to refuse those it cannot handle.
        if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            step = ReadFrame(body, bodyLength, marker);
        } else if (marker == 0xC4) {
            step = ReadHuffman(body, bodyLength);
        } else if (marker == 0xDB) {
            step = ReadQuant(body, bodyLength);
        } else if (marker == 0xDD) {
            if (bodyLength != 2) {
                return Broken("bad restart interval segment");
            }
            // 0 switches restarts off. The value holds for later scans until another segment
            // changes it.
            tables_.restartInterval = Be16(body);
        } else if (marker == 0xDA) {
            step = ReadScan(body, bodyLength);
            if (step.ok()) {
                stop = Stop::Scan;
            }
            return step;
        } else if (marker == 0xDC) {
            return Outcome::Fail(Status::Unsupported, "JPEG: number-of-lines segments are not supported");
        } else if (marker == 0xCC) {
            return Outcome::Fail(Status::Unsupported, "JPEG: arithmetic coding is not supported");
        }
        if (!step.ok()) {
            return step;
        }
    }
}

Outcome JpegWalker::ReadFrame(const uint8_t* p, std::size_t length, uint8_t marker) {
    if (haveFrame_) {
        return Broken("second frame header");
    }
    if (length < 6) {
        return Broken("short frame header");
    }
    frame_.sof = marker;
    frame_.precision = p[0];
    frame_.rows = Be16(p + 1);
    frame_.columns = Be16(p + 3);
    int count = p[5];
    // The length must fit exactly: 6 fixed bytes and 3 per component, so 15 for three components.
    if (count < 1 || count > 4 || length != 6 + 3 * std::size_t(count)) {
        return Broken("bad component count in the frame header");
    }
    if (frame_.precision < 2 || frame_.precision > 16) {
        return Broken("bad sample precision");
    }
    if (frame_.rows == 0) {
        return Outcome::Fail(Status::Unsupported, "JPEG: the number of lines is given after the scan");
    }
    if (frame_.columns == 0) {
        return Broken("frame has no columns");
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t* c = p + 6 + 3 * i;
        // The second byte packs both sampling factors: 0x21 is 2 across and 1 down.
        FrameComponent comp{c[0], c[1] >> 4, c[1] & 15, c[2]};
        if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4 || comp.quantTable > 3) {
            return Broken("bad component in the frame header");
        }
        // Identifiers must be unique, because ReadScan looks components up by them.
        for (const FrameComponent& other : frame_.components) {
            if (other.id == comp.id) {
                return Broken("two components with one identifier");
            }
        }
        frame_.components.push_back(comp);
    }
    haveFrame_ = true;
    return {};
}

// Translates the component identifiers into indexes in frame order, which the decoders use to pick
// planes and rows.
Outcome JpegWalker::ReadScan(const uint8_t* p, std::size_t length) {
    if (!haveFrame_) {
        return Broken("scan before the frame header");
    }
    if (length < 1) {
        return Broken("short scan header");
    }
    int count = p[0];
    // One count byte, two bytes per component and three closing bytes, so 10 for three components.
    if (count < 1 || count > 4 || length != 4 + 2 * std::size_t(count)) {
        return Broken("bad scan header");
    }
    scan_ = ScanHeader();
    for (int i = 0; i < count; ++i) {
        int id = p[1 + 2 * i];
        int tables = p[2 + 2 * i];
        int index = -1;
        for (std::size_t k = 0; k < frame_.components.size(); ++k) {
            if (frame_.components[k].id == id) {
                index = static_cast<int>(k);
            }
        }
        if (index < 0 || (tables >> 4) > 3 || (tables & 15) > 3) {
            return Broken("scan names an unknown component or table");
        }
        for (int prior : scan_.components) {
            if (prior == index) {
                return Broken("scan names a component twice");
            }
        }
        scan_.components.push_back(index);
        scan_.dcTable.push_back(tables >> 4);
        scan_.acTable.push_back(tables & 15);
    }
    const uint8_t* q = p + 1 + 2 * count;
    // These four values are stored unchecked, since their meaning and limits depend on the frame
    // type.
    scan_.ss = q[0];
    scan_.se = q[1];
    scan_.ah = q[2] >> 4;
    scan_.al = q[2] & 15;
    return {};
}

// One segment may hold several tables back to back. A table replaces an earlier one of the same
// class and identifier.
Outcome JpegWalker::ReadHuffman(const uint8_t* p, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        // 17 bytes are the class and identifier byte plus 16 counts, one for each code length from
        // 1 to 16.
        if (length - at < 17) {
            return Broken("short Huffman table");
        }
        int tableClass = p[at] >> 4;
        int id = p[at] & 15;
        if (tableClass > 1 || id > 3) {
            return Broken("bad Huffman table class or identifier");
        }
        HuffmanTable huffman;
        std::size_t total = 0;
        for (int i = 1; i <= 16; ++i) {
            huffman.counts[i] = p[at + i];
            total += huffman.counts[i];
        }
        at += 17;
        // `at` is at most `length` here, so the subtraction cannot wrap.
        if (total > 256 || length - at < total) {
            return Broken("bad Huffman table");
        }
        huffman.symbols.assign(p + at, p + at + total);
        at += total;
        // A trial build whose result is thrown away; it makes an overfull table fail on arrival,
        // even if no scan uses it.
        HuffmanDecoder check;
        if (!check.Build(huffman)) {
            return Broken("Huffman table holds more codes than fit");
        }
        if (tableClass == 0) {
            tables_.dc[id] = std::move(huffman);
            tables_.haveDc[id] = true;
        } else {
            tables_.ac[id] = std::move(huffman);
            tables_.haveAc[id] = true;
        }
    }
    return {};
}

Outcome JpegWalker::ReadQuant(const uint8_t* p, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        int precision = p[at] >> 4;
        int id = p[at] & 15;
        std::size_t need = precision == 0 ? 64 : 128;
        // Inside the loop `at` is below `length`, so the subtraction cannot wrap. Tables take 64
        // bytes at 8 bits a value and 128 at 16 bits.
        if (precision > 1 || id > 3 || length - at - 1 < need) {
            return Broken("bad quantisation table");
        }
        ++at;
        for (int i = 0; i < 64; ++i) {
            uint16_t v = precision == 0 ? p[at + i] : static_cast<uint16_t>(Be16(p + at + 2 * i));
            if (v == 0) {
                return Broken("quantisation value of 0");
            }
            // Kept in the order of the segment, with no reordering from zigzag.
            tables_.quant[id][i] = v;
        }
        at += need;
        tables_.haveQuant[id] = true;
    }
    return {};
}

// The length field includes itself, so a 15-byte body is written with 00 11. It has 16 bits, which
// limits the body to 65533 bytes.
void PutSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    std::size_t length = body.size() + 2;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), body.begin(), body.end());
}

// Writes the layout that ReadHuffman parses; the counts must add up to the number of symbols. It
// appends to `body`, so several tables can share a segment. Class 1 with identifier 0 gives a
// first byte of 0x10.
void PutHuffman(std::vector<uint8_t>& body, int tableClass, int id, const HuffmanTable& huffman) {
    body.push_back(static_cast<uint8_t>(tableClass << 4 | id));
    for (int i = 1; i <= 16; ++i) {
        body.push_back(huffman.counts[i]);
    }
    body.insert(body.end(), huffman.symbols.begin(), huffman.symbols.end());
}

}  // namespace korvia::codec::detail
