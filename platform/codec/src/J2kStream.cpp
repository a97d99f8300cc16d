#include "J2kBlocks.h"
#include "Samples.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <thread>

namespace korvia::codec::detail {
namespace {

constexpr int kGuardBits = 2;
constexpr int kBlockSide = 64;
constexpr int kMostLevels = 5;
constexpr uint32_t kMostSide = 32768;  // one precinct of the default size covers every resolution

uint32_t Shrunk(uint32_t side, int levels) { return (side + (1u << levels) - 1) >> levels; }

// One level of the reversible 5/3 lifting along a line of n values `step` apart, low-pass
// values to the first half of `out`, high-pass to the second; the line starts on an even index.
// Both loops run over the `width` lines next to each other at once (one value of each apart).
void Lift(const int32_t* in, std::size_t step, int n, int32_t* out, std::size_t outStep, int width) {
    const int lows = (n + 1) / 2, highs = n / 2;
    if (highs == 0) {
        std::copy(in, in + width, out);
        return;
    }
    int32_t* high = out + std::size_t(lows) * outStep;
    for (int j = 0; j < highs; ++j) {
        const int32_t* x0 = in + std::size_t(2 * j) * step;
        const int32_t* x1 = x0 + step;
        const int32_t* x2 = 2 * j + 2 < n ? x1 + step : x0;
        int32_t* h = high + std::size_t(j) * outStep;
        for (int i = 0; i < width; ++i) h[i] = x1[i] - ((x0[i] + x2[i]) >> 1);
    }
    for (int j = 0; j < lows; ++j) {
        const int32_t* x = in + std::size_t(2 * j) * step;
        const int32_t* hl = high + std::size_t(std::max(j - 1, 0)) * outStep;
        const int32_t* hr = high + std::size_t(std::min(j, highs - 1)) * outStep;
        int32_t* l = out + std::size_t(j) * outStep;
        for (int i = 0; i < width; ++i) l[i] = x[i] + ((hl[i] + hr[i] + 2) >> 2);
    }
}

// The forward transform of one plane in place: columns, then rows, at each level, so that a
// decoder undoing rows then columns gets the samples back exactly.
// False when there is no memory for it.
bool Transform(int32_t* plane, uint32_t columns, uint32_t rows, int levels) {
    // every value written before it is read
    std::unique_ptr<int32_t[]> held(new (std::nothrow) int32_t[std::size_t(columns) * rows]);
    if (!held) return false;
    int32_t* const scratch = held.get();
    for (int d = 0; d < levels; ++d) {
        const int w = int(Shrunk(columns, d)), h = int(Shrunk(rows, d));
        // the columns into the scratch rows, then each row back into the plane
        Lift(plane, columns, h, scratch, columns, w);
        const int lows = (w + 1) / 2, highs = w / 2;
        for (int y = 0; y < h; ++y) {
            const int32_t* in = scratch + std::size_t(y) * columns;
            int32_t* row = plane + std::size_t(y) * columns;
            if (highs == 0) {
                row[0] = in[0];
                continue;
            }
            int32_t* high = row + lows;
            for (int j = 0; j < highs; ++j) {
                const int right = 2 * j + 2 < w ? 2 * j + 2 : 2 * j;
                high[j] = in[2 * j + 1] - ((in[2 * j] + in[right]) >> 1);
            }
            for (int j = 0; j < lows; ++j) {
                const int32_t hl = high[std::max(j - 1, 0)], hr = high[std::min(j, highs - 1)];
                row[j] = in[2 * j] + ((hl + hr + 2) >> 2);
            }
        }
    }
    return true;
}

struct Block {
    const int32_t* at;
    int width, height;
    Band band;
    CodedBlock coded;
};

// A band of one component at one resolution: its code-blocks in raster order.
struct BandBlocks {
    int index;  // in the quantization marker's order
    std::size_t first;
    int across, down;
};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t bit) {
        byte_ = byte_ << 1 | bit;
        if (++bits_ == room_) {
            out_.push_back(uint8_t(byte_));
            room_ = byte_ == 0xFF ? 7 : 8;  // a zero bit is stuffed after 0xFF
            byte_ = 0;
            bits_ = 0;
        }
    }
    void Put(uint32_t value, int count) {
        while (count-- > 0) Put((value >> count) & 1);
    }
    void Flush() {
        if (bits_ > 0) {
            out_.push_back(uint8_t(byte_ << (room_ - bits_)));
        } else if (room_ == 8) {
            return;
        }
        if (out_.back() == 0xFF) out_.push_back(0);
    }

private:
    std::vector<uint8_t>& out_;
    uint32_t byte_ = 0;
    int bits_ = 0, room_ = 8;
};

// A tag tree over a grid of leaves, each node the least of its children.
class TagTree {
public:
    TagTree(int across, int down, const std::vector<int>& leaves) {
        int w = across, h = down;
        for (;;) {
            levels_.push_back({w, h, std::vector<Node>(std::size_t(w) * h)});
            if (w == 1 && h == 1) break;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        for (std::size_t i = 0; i < leaves.size(); ++i) levels_[0].nodes[i].value = leaves[i];
        for (std::size_t l = 1; l < levels_.size(); ++l) {
            Level& below = levels_[l - 1];
            for (int y = 0; y < below.down; ++y) {
                for (int x = 0; x < below.across; ++x) {
                    Node& parent = levels_[l].nodes[std::size_t(y / 2) * levels_[l].across + x / 2];
                    parent.value = std::min(parent.value, below.nodes[std::size_t(y) * below.across + x].value);
                }
            }
        }
    }

    // What the decoder needs to tell whether the leaf's value is below `threshold`.
    void Code(BitWriter& bits, int x, int y, int threshold) {
        Node* path[32];
        int depth = 0;
        for (Level& level : levels_) {
            path[depth++] = &level.nodes[std::size_t(y) * level.across + x];
            x /= 2;
            y /= 2;
        }
        int low = 0;
        while (depth-- > 0) {
            Node& node = *path[depth];
            low = std::max(low, node.low);
            while (low < threshold) {
                if (low >= node.value) {
                    if (!node.known) {
                        bits.Put(1);
                        node.known = true;
                    }
                    break;
                }
                bits.Put(0);
                ++low;
            }
            node.low = low;
        }
    }

private:
    struct Node {
        int value = 1 << 20;
        int low = 0;
        bool known = false;
    };
    struct Level {
        int across, down;
        std::vector<Node> nodes;
    };
    std::vector<Level> levels_;
};

void PutPasses(BitWriter& bits, int passes) {
    if (passes == 1) {
        bits.Put(0);
    } else if (passes == 2) {
        bits.Put(2, 2);
    } else if (passes <= 5) {
        bits.Put(0xC | uint32_t(passes - 3), 4);
    } else if (passes <= 36) {
        bits.Put(0x1E0 | uint32_t(passes - 6), 9);
    } else {
        bits.Put(0xFF80 | uint32_t(passes - 37), 16);
    }
}

// One packet: the header of every code-block of the bands, then their bytes.
void WritePacket(std::vector<Block>& blocks, const std::vector<BandBlocks>& bands, const std::vector<int>& most,
                 std::vector<uint8_t>& out) {
    bool any = false;
    for (const BandBlocks& b : bands) {
        for (int i = 0; i < b.across * b.down; ++i) any = any || blocks[b.first + i].coded.planes > 0;
    }
    BitWriter bits(out);
    if (!any) {
        bits.Put(0);
        bits.Flush();
        return;
    }
    bits.Put(1);
    for (const BandBlocks& b : bands) {
        const int count = b.across * b.down;
        std::vector<int> included(count), zeros(count);
        for (int i = 0; i < count; ++i) {
            const CodedBlock& c = blocks[b.first + i].coded;
            included[i] = c.planes > 0 ? 0 : 1;
            zeros[i] = c.planes > 0 ? most[b.index] - c.planes : 1 << 20;
        }
        TagTree inclusion(b.across, b.down, included), missing(b.across, b.down, zeros);
        for (int i = 0; i < count; ++i) {
            const CodedBlock& c = blocks[b.first + i].coded;
            const int x = i % b.across, y = i / b.across;
            inclusion.Code(bits, x, y, 1);
            if (c.planes == 0) continue;
            missing.Code(bits, x, y, zeros[i] + 1);
            PutPasses(bits, c.passes);
            // one length for each segment, in as many bits as the longest needs
            int lblock = 3, more = 0;
            for (const CodedBlock::Segment& segment : c.segments) {
                const int extra = std::bit_width(unsigned(segment.passes)) - 1;
                more = std::max(more, int(std::bit_width(segment.bytes)) - extra - lblock);
            }
            for (int k = 0; k < more; ++k) bits.Put(1);
            bits.Put(0);
            lblock += more;
            for (const CodedBlock::Segment& segment : c.segments) {
                bits.Put(segment.bytes, lblock + std::bit_width(unsigned(segment.passes)) - 1);
            }
        }
    }
    bits.Flush();
    for (const BandBlocks& b : bands) {
        for (int i = 0; i < b.across * b.down; ++i) {
            const std::vector<uint8_t>& bytes = blocks[b.first + i].coded.bytes;
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
}

void Put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

}  // namespace

bool EncodeReversibleJ2k(const ImageInfo& info, const uint8_t* frame, bool colour, bool bypass, int threads,
                         std::vector<uint8_t>& out) {
    const uint32_t columns = info.columns, rows = info.rows;
    if (columns == 0 || rows == 0 || columns > kMostSide || rows > kMostSide) return false;
    const int count = info.samplesPerPixel, precision = info.bitsStored;
    const bool rct = colour && count == 3;
    int levels = kMostLevels;
    while (levels > 0 && (std::min(columns, rows) >> levels) == 0) --levels;

    const std::size_t plane = std::size_t(columns) * rows;
    // each value read in before use; without memory for it OpenJPEG is left to say so
    std::unique_ptr<int32_t[]> samples(new (std::nothrow) int32_t[plane * count]);
    if (!samples) return false;
    for (int c = 0; c < count; ++c) {
        int32_t* p = samples.get() + plane * c;
        ReadPlane(info, frame, c, SampleMode::Value, p);
        if (!info.isSigned) {
            const int32_t shift = int32_t(1) << (precision - 1);
            for (std::size_t i = 0; i < plane; ++i) p[i] -= shift;
        }
    }
    if (rct) {
        int32_t *r = samples.get(), *g = r + plane, *b = g + plane;
        for (std::size_t i = 0; i < plane; ++i) {
            int32_t y = (r[i] + 2 * g[i] + b[i]) >> 2;
            int32_t u = b[i] - g[i], v = r[i] - g[i];
            r[i] = y;
            g[i] = u;
            b[i] = v;
        }
    }

    // the code-blocks of every band, in the order the packets carry them
    std::vector<Block> blocks;
    std::vector<std::vector<BandBlocks>> packets;  // resolution by resolution, component by component
    for (int r = 0; r <= levels; ++r) {
        for (int c = 0; c < count; ++c) {
            const int32_t* base = samples.get() + plane * c;
            std::vector<BandBlocks> bands;
            auto add = [&](int index, Band band, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
                BandBlocks b{index, blocks.size(), int((w + kBlockSide - 1) / kBlockSide),
                             int((h + kBlockSide - 1) / kBlockSide)};
                if (w == 0 || h == 0) b.across = b.down = 0;
                for (int by = 0; by < b.down; ++by) {
                    for (int bx = 0; bx < b.across; ++bx) {
                        uint32_t x = x0 + uint32_t(bx) * kBlockSide, y = y0 + uint32_t(by) * kBlockSide;
                        blocks.push_back({base + std::size_t(y) * columns + x,
                                          int(std::min<uint32_t>(kBlockSide, x0 + w - x)),
                                          int(std::min<uint32_t>(kBlockSide, y0 + h - y)), band, {}});
                    }
                }
                bands.push_back(b);
            };
            if (r == 0) {
                add(0, Band::LL, 0, 0, Shrunk(columns, levels), Shrunk(rows, levels));
            } else {
                const int d = levels - r + 1;
                const uint32_t lowW = Shrunk(columns, d), lowH = Shrunk(rows, d);
                const uint32_t fullW = Shrunk(columns, d - 1), fullH = Shrunk(rows, d - 1);
                const int index = 3 * (r - 1) + 1;
                add(index, Band::HL, lowW, 0, fullW - lowW, lowH);
                add(index + 1, Band::LH, 0, lowH, lowW, fullH - lowH);
                add(index + 2, Band::HH, lowW, lowH, fullW - lowW, fullH - lowH);
            }
            packets.push_back(std::move(bands));
        }
    }

    // each plane's transform, then its code-blocks, shared out over the threads
    threads = std::max(1, std::min(threads, int(blocks.size())));
    std::atomic<int> nextPlane{0};
    std::atomic<bool> transformed{true};
    std::atomic<std::size_t> nextBlock{0};
    auto transform = [&] {
        for (int c; (c = nextPlane.fetch_add(1)) < count;) {
            if (!Transform(samples.get() + plane * c, columns, rows, levels)) transformed = false;
        }
    };
    auto code = [&] {
        BlockCoder coder;
        for (std::size_t i; (i = nextBlock.fetch_add(1)) < blocks.size();) {
            Block& b = blocks[i];
            coder.Code(b.at, columns, b.width, b.height, b.band, bypass, b.coded);
        }
    };
    if (threads == 1) {
        transform();
        if (!transformed) return false;
        code();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < std::min(threads, count); ++t) pool.emplace_back(transform);
        for (std::thread& t : pool) t.join();
        if (!transformed) return false;
        pool.clear();
        for (int t = 0; t < threads; ++t) pool.emplace_back(code);
        for (std::thread& t : pool) t.join();
    }

    // each band's exponent as the transform's gain would have it, raised where a block holds more
    // bit-planes than guard bits and exponent allow
    const int bandCount = 3 * levels + 1;
    std::vector<int> exponent(bandCount), most(bandCount);
    for (int b = 0; b < bandCount; ++b) {
        const int gain = b == 0 ? 0 : (b - 1) % 3 == 2 ? 2 : 1;
        exponent[b] = precision + gain;
    }
    for (const std::vector<BandBlocks>& bands : packets) {
        for (const BandBlocks& b : bands) {
            for (int i = 0; i < b.across * b.down; ++i) {
                exponent[b.index] = std::max(exponent[b.index], blocks[b.first + i].coded.planes - kGuardBits + 1);
            }
        }
    }
    for (int b = 0; b < bandCount; ++b) {
        if (exponent[b] > 31) return false;
        most[b] = kGuardBits + exponent[b] - 1;
    }

    out.clear();
    out.reserve(plane * count * 2 / 3 + 256);
    Put16(out, 0xFF4F);  // start of codestream
    Put16(out, 0xFF51);  // image and tile size: one tile of the whole image
    Put16(out, unsigned(38 + 3 * count));
    Put16(out, 0);
    Put32(out, columns);
    Put32(out, rows);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, columns);
    Put32(out, rows);
    Put32(out, 0);
    Put32(out, 0);
    Put16(out, unsigned(count));
    for (int c = 0; c < count; ++c) {
        out.push_back(uint8_t((info.isSigned ? 0x80 : 0) | (precision - 1)));
        out.push_back(1);
        out.push_back(1);
    }
    Put16(out, 0xFF52);  // coding style: layer-resolution-component-position, one layer
    Put16(out, 12);
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    out.push_back(rct ? 1 : 0);
    out.push_back(uint8_t(levels));
    out.push_back(kBlockSide == 64 ? 4 : 3);
    out.push_back(kBlockSide == 64 ? 4 : 3);
    out.push_back(bypass ? 1 : 0);
    out.push_back(1);  // 5/3 reversible
    Put16(out, 0xFF5C);  // quantization: none, exponents only
    Put16(out, unsigned(3 + bandCount));
    out.push_back(uint8_t(kGuardBits << 5));
    for (int b = 0; b < bandCount; ++b) out.push_back(uint8_t(exponent[b] << 3));

    const std::size_t tileStart = out.size();
    Put16(out, 0xFF90);  // the tile-part; its length is set once the packets are out
    Put16(out, 10);
    Put16(out, 0);
    Put32(out, 0);
    out.push_back(0);
    out.push_back(1);
    Put16(out, 0xFF93);
    for (const std::vector<BandBlocks>& bands : packets) WritePacket(blocks, bands, most, out);
    const uint32_t tileLength = uint32_t(out.size() - tileStart);
    for (int k = 0; k < 4; ++k) out[tileStart + 6 + k] = uint8_t(tileLength >> (24 - 8 * k));
    Put16(out, 0xFFD9);
    return true;
}

}  // namespace korvia::codec::detail
