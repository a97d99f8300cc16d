// Markers and segments of a JPEG codestream, for the codecs written here.
#pragma once

#include "JpegBits.h"
#include "korvia/codec/Codec.h"

#include <span>

namespace korvia::codec::detail {

struct FrameComponent {
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
};

struct FrameHeader {
    uint8_t sof = 0;
    int precision = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<FrameComponent> components;
};

struct ScanHeader {
    std::vector<int> components;  // indices into the frame's components
    std::vector<int> dcTable;
    std::vector<int> acTable;
    int ss = 0;
    int se = 0;
    int ah = 0;
    int al = 0;
};

struct JpegTables {
    std::array<HuffmanTable, 4> dc;
    std::array<HuffmanTable, 4> ac;
    std::array<bool, 4> haveDc{};
    std::array<bool, 4> haveAc{};
    std::array<std::array<uint16_t, 64>, 4> quant{};  // zigzag order
    std::array<bool, 4> haveQuant{};
    unsigned restartInterval = 0;
};

// Zigzag index -> natural (row-major) index of an 8x8 block.
extern const std::array<uint8_t, 64> kZigzag;

enum class Stop { Scan, End };

// Walks the segments from `at` (the start of the codestream or the marker after a scan) to the
// next scan, whose header it reads and whose data then starts at `at`, or to the end of the image.
class JpegWalker {
public:
    explicit JpegWalker(std::span<const uint8_t> data) : data_(data) {}
    Outcome Next(std::size_t& at, Stop& stop);

    const FrameHeader& Frame() const { return frame_; }
    bool HaveFrame() const { return haveFrame_; }
    const ScanHeader& Scan() const { return scan_; }
    const JpegTables& Tables() const { return tables_; }
    // True when the data ended without an end-of-image marker.
    bool EndedEarly() const { return endedEarly_; }

private:
    Outcome ReadFrame(const uint8_t* p, std::size_t length, uint8_t marker);
    Outcome ReadScan(const uint8_t* p, std::size_t length);
    Outcome ReadHuffman(const uint8_t* p, std::size_t length);
    Outcome ReadQuant(const uint8_t* p, std::size_t length);

    std::span<const uint8_t> data_;
    FrameHeader frame_;
    bool haveFrame_ = false;
    ScanHeader scan_;
    JpegTables tables_;
    bool endedEarly_ = false;
};

// Writes a marker segment: FF marker, the 16-bit length, the body.
void PutSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body);
void PutHuffman(std::vector<uint8_t>& body, int tableClass, int id, const HuffmanTable& huffman);

}  // namespace korvia::codec::detail
