/*
 * Holds the Huffman and bit-level parts of the JPEG coder and decoder. On the coding side,
 * BuildHuffman turns symbol counts into a table of code lengths, MakeCodes assigns the codes, and
 * BitWriter packs them into bytes with stuffing. On the decoding side, HuffmanDecoder::Build must
 * succeed before symbols are looked up, and BitReader::Restart moves the reader over a restart
 * marker. MakeCodes and Build number the codes by the same rule, so a table alone is enough to
 * keep both sides in step.
 */
#include "JpegBits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvia::codec::detail {

HuffmanTable BuildHuffman(const std::array<uint32_t, 256>& frequencies) {
    // Code lengths by repeatedly joining the two least frequent trees; symbol 256 stands for the
    // all-ones code so that no real symbol gets it.
    std::array<uint64_t, 257> freq{};
    std::array<int, 257> size{};
    std::array<int, 257> next{};
    for (int i = 0; i < 256; ++i) {
        freq[i] = frequencies[i];
    }
    // With no real symbols this is the only tree, nothing is joined and the table comes out empty.
    // With one real symbol the two are joined, and that symbol gets a 1-bit code.
    freq[256] = 1;
    next.fill(-1);
    for (;;) {
        int a = -1;
        int b = -1;
        for (int i = 0; i < 257; ++i) {
            if (freq[i] == 0) {
                continue;
            }
            // On equal counts the higher index wins, so symbol 256 with its count of 1 always
            // takes part in the first join.
            if (a < 0 || freq[i] <= freq[a]) {
                b = a;
                a = i;
            } else if (b < 0 || freq[i] <= freq[b]) {
                b = i;
            }
        }
        if (b < 0) {
            break;
        }
        // Tree `a` takes over the joint count, and a zero count removes `b` from later searches.
        // `next` chains the leaves of a tree, so a join lengthens the code of each leaf in both
        // chains by one.
        freq[a] += freq[b];
        freq[b] = 0;
        ++size[a];
        int tail = a;
        while (next[tail] >= 0) {
            tail = next[tail];
            ++size[tail];
        }
        next[tail] = b;
        ++size[b];
        while (next[b] >= 0) {
            b = next[b];
            ++size[b];
        }
    }
    std::array<int, 33> counts{};
    for (int i = 0; i < 257; ++i) {
        if (size[i] > 0) {
            ++counts[size[i] > 32 ? 32 : size[i]];
        }
    }
    // Shorten codes longer than 16 bits, keeping the set of codes complete.
    for (int i = 32; i > 16; --i) {
        while (counts[i] > 0) {
            // Two codes of length i give way to one of length i - 1, and one code of length j is
            // split into two of j + 1. With two codes of 17 bits and one of 15, the result is
            // three of 16: still three codes, filling the same code space.
            int j = i - 2;
            while (counts[j] == 0) {
                --j;
            }
            counts[i] -= 2;
            counts[i - 1] += 1;
            counts[j + 1] += 2;
            counts[j] -= 1;
        }
    }
    int longest = 16;
    while (longest > 0 && counts[longest] == 0) {
        --longest;
    }
    if (longest > 0) {
        --counts[longest];  // the reserved code
    }
    HuffmanTable huffman;
    for (int len = 1; len <= 16; ++len) {
        huffman.counts[len] = static_cast<uint8_t>(counts[len]);
    }
    for (int len = 1; len <= 32; ++len) {
        for (int i = 0; i < 256; ++i) {
            if (size[i] == len) {
                huffman.symbols.push_back(static_cast<uint8_t>(i));
            }
        }
    }
    // Symbols whose code was shortened keep their order by original length, which is what the
    // counts above describe.
    return huffman;
}

HuffmanCodes MakeCodes(const HuffmanTable& huffman) {
    HuffmanCodes codes;
    uint32_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        // Codes count upwards within a length and gain a zero bit for the next. One code of length
        // 2 and two of length 3 give 00, 010 and 011.
        for (int i = 0; i < huffman.counts[len] && k < huffman.symbols.size(); ++i, ++k) {
            codes.code[huffman.symbols[k]] = static_cast<uint16_t>(code);
            codes.length[huffman.symbols[k]] = static_cast<uint8_t>(len);
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

void BitWriter::Put(uint32_t bits, int count) {
    if (count == 0) {
        return;
    }
    // The mask drops bits above `count`, which must be below 32. Fewer than 8 bits stay pending
    // after the loop.
    acc_ = (acc_ << count) | (bits & ((uint32_t{1} << count) - 1));
    count_ += count;
    while (count_ >= 8) {
        auto byte = static_cast<uint8_t>(acc_ >> (count_ - 8));
        out_.push_back(byte);
        // A zero byte after 0xFF keeps coded data from being read as a marker.
        if (byte == 0xFF) {
            out_.push_back(0);
        }
        count_ -= 8;
    }
}

void BitWriter::Flush() {
    if (count_ > 0) {
        // Pads the last byte with ones: with 3 bits pending, five ones are added. Going through
        // Put also stuffs a resulting 0xFF.
        Put((1u << (8 - count_)) - 1, 8 - count_);
    }
}

bool BitReader::Restart() {
    // Taken before the state is reset. The bit state is cleared even when the call returns false.
    bool starved = Starved();
    acc_ = 0;
    count_ = 0;
    fakeBits_ = 0;
    stopped_ = false;
    if (starved) {
        return false;
    }
    // Whole bytes already read ahead belong to the interval just ended only if they were real data;
    // look for the marker where reading stopped.
    while (at_ < size_ && data_[at_] != 0xFF) {
        ++at_;
    }
    // A marker may be preceded by extra 0xFF bytes: for FF FF D3 the first is skipped, then FF D3
    // is consumed.
    while (at_ + 1 < size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) {
        ++at_;
    }
    if (at_ + 1 < size_ && data_[at_ + 1] >= 0xD0 && data_[at_ + 1] <= 0xD7) {
        at_ += 2;
        return true;
    }
    return false;
}

bool HuffmanDecoder::Build(const HuffmanTable& huffman, HuffmanKind kind) {
    ready_ = false;
    kind_ = kind;
    symbols_ = huffman.symbols;
    fastSymbol_.fill(0);
    withValue_.fill(0);
    int32_t code = 0;
    int32_t k = 0;
    std::size_t total = 0;
    for (int len = 1; len <= 16; ++len) {
        total += huffman.counts[len];
    }
    // Checked first because the loops below index `symbols_` by these counts.
    if (total > 256 || total != huffman.symbols.size()) {
        return false;
    }
    for (int len = 1; len <= 16; ++len) {
        int n = huffman.counts[len];
        // Turns a code into its symbol index. For the lengths 2, 3, 3, length 3 starts at code 2
        // and index 1, so the offset is -1.
        valueOffset_[len] = k - code;
        if (n > 0) {
            code += n;
            k += n;
            // More codes than the length can hold, such as three of 1 bit, are refused before they
            // could index past the lookup tables. `ready_` then stays false.
            if (code > (int32_t{1} << len)) {
                return false;
            }
            maxCode_[len] = code - 1;
            if (len <= kLookBits) {
                for (int32_t c = code - n; c < code; ++c) {
                    int symbol = symbols_[valueOffset_[len] + c];
                    int shift = kLookBits - len;
                    int bits = kind == HuffmanKind::Ac ? (symbol & 15) : symbol;
                    bool fits = bits <= 15 && len + bits <= kLookBits;
                    // Each short code fills all entries that begin with it, whatever bits follow.
                    for (int32_t fill = 0; fill < (1 << shift); ++fill) {
                        fastSymbol_[(c << shift) | fill] = static_cast<uint16_t>(symbol | len << 8);
                        if (fits) {
                            auto magnitude =
                                static_cast<uint32_t>(fill >> (shift - bits)) & ((uint32_t{1} << bits) - 1);
                            // Packs value, symbol and total bits used, so one lookup yields both
                            // code and value. AC symbol 0x12 with a 3-bit code has 2 value bits,
                            // so its low 16 bits are 0x1205.
                            withValue_[(c << shift) | fill] =
                                ExtendBits(magnitude, bits) * 65536 + symbol * 256 + len + bits;
                        }
                    }
                }
            }
        } else {
            maxCode_[len] = -1;
        }
        code <<= 1;
    }
    maxCode_[17] = INT32_MAX;
    ready_ = true;
    return true;
}

// `look` holds the next 16 bits, first bit on top. Lengths are tried from the shortest, so
// comparing with the largest code is enough. With lengths 2, 3, 3, 0x6000 gives 01 > 00, then 011,
// the third symbol. The result is laid out as in `fastSymbol_`; -1 means no code matches.
int HuffmanDecoder::DecodeLong(uint32_t look) const {
    for (int len = 1; len <= 16; ++len) {
        auto code = static_cast<int32_t>(look >> (16 - len));
        if (maxCode_[len] >= 0 && code <= maxCode_[len]) {
            return symbols_[valueOffset_[len] + code] | (len << 8);
        }
    }
    return -1;
}

}  // namespace korvia::codec::detail
