// Huffman tables and the entropy-coded bit streams of the JPEG codecs written here.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvia::codec::detail {

// A table as a DHT segment carries it: counts of codes of each length 1..16 and the symbols.
struct HuffmanTable {
    std::array<uint8_t, 17> counts{};  // counts[1..16]
    std::vector<uint8_t> symbols;
};

// The table of shortest codes (at most 16 bits, the all-ones code unused) for these symbol counts.
HuffmanTable BuildHuffman(const std::array<uint32_t, 256>& frequencies);

struct HuffmanCodes {
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> length{};
};
HuffmanCodes MakeCodes(const HuffmanTable& huffman);

// Writes entropy-coded data: bits from the most significant end, a 0 after every 0xFF byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t bits, int count);
    // Fills the last byte with 1 bits.
    void Flush();

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// Reads entropy-coded data up to the next marker; past it (or past the end) it reads 0 bits and
// remembers that it did.
class BitReader {
public:
    BitReader(const uint8_t* data, std::size_t size, std::size_t at) : data_(data), size_(size), at_(at) {}
    [[gnu::always_inline]] uint32_t Get(int count) {
        if (count == 0) {
            return 0;
        }
        uint32_t bits = Peek(count);
        Skip(count);
        return bits;
    }
    // The next count (1..16) bits without using them.
    [[gnu::always_inline]] uint32_t Peek(int count) {
        if (count_ < count) {
            Fill();
        }
        return static_cast<uint32_t>(acc_ >> (64 - count));
    }
    // The next count bits (1..16) with at least 16 in hand: one shift of the accumulator.
    template <int kCount>
    [[gnu::always_inline]] uint32_t Look() {
        if (count_ < 16) {
            Fill();
        }
        return static_cast<uint32_t>(acc_ >> (64 - kCount));
    }
    // count (0..63) bits used: the accumulator's one shift is all the next look waits on.
    [[gnu::always_inline]] void Skip(int count) {
        acc_ <<= count & 63;
        count_ -= count;
    }
    // Drops the bits left in the current byte and reads a restart marker; false when none is there.
    bool Restart();
    // The codestream offset where reading stopped (the marker after the data).
    std::size_t Position() const { return at_; }
    // True when more bits were used than the data held.
    bool Starved() const { return fakeBits_ > 0 && count_ < fakeBits_; }

private:
    void Fill();

    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
    uint64_t acc_ = 0;  // the next bits from the top down; below count_ of them all are 0
    int count_ = 0;
    int fakeBits_ = 0;  // zero bits at the end of the count_ that were not in the data
    bool stopped_ = false;
};

// In the header so that a reader copied into a decoding loop stays in registers there.
inline void BitReader::Fill() {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes with no 0xFF among them (no stuffing, no marker) go in whole: as many as
        // fit, in one shift.
        if (!stopped_ && count_ <= 56 && size_ - std::min(at_, size_) >= 8) {
            uint64_t word;
            std::memcpy(&word, data_ + at_, sizeof word);
            const uint64_t inverse = ~word;  // a 0xFF byte is a zero byte here
            if (((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) == 0) {
                const int take = (64 - count_) / 8;
                const uint64_t ordered = __builtin_bswap64(word);  // the first byte highest
                const uint64_t whole = take == 8 ? ordered : ordered & ~(~uint64_t{0} >> (8 * take));
                acc_ |= whole >> count_;
                at_ += static_cast<std::size_t>(take);
                count_ += 8 * take;
                return;
            }
        }
    }
    while (count_ <= 56) {
        uint8_t byte = 0;
        if (!stopped_ && at_ < size_) {
            byte = data_[at_];
            if (byte == 0xFF) {
                if (at_ + 1 < size_ && data_[at_ + 1] == 0) {
                    at_ += 2;
                } else {
                    stopped_ = true;  // a marker (or the end): stay on it
                    byte = 0;
                }
            } else {
                ++at_;
            }
        } else {
            stopped_ = true;
        }
        if (stopped_) {
            fakeBits_ += 8;
        }
        acc_ |= uint64_t{byte} << (56 - count_);
        count_ += 8;
    }
}

// Reads the magnitude bits of a difference of this category.
// Without a branch: the sign of a noisy image's differences is a coin toss, which a branch
// mispredicts half the time.
inline int32_t ExtendBits(uint32_t bits, int category) {
    const uint32_t half = (uint32_t{1} << category) >> 1;  // 0 for category 0, whose bits are none
    const int32_t below = -static_cast<int32_t>(bits < half);
    return static_cast<int32_t>(bits) + (below & (1 - (int32_t{1} << category)));
}

// What follows a symbol's code: for DC and lossless tables the symbol is the number of magnitude
// bits (up to 15 taken at once), for AC tables its low four bits are.
enum class HuffmanKind { Dc, Ac };

class HuffmanDecoder {
public:
    // False when the counts describe more codes than fit.
    bool Build(const HuffmanTable& huffman, HuffmanKind kind = HuffmanKind::Dc);
    bool Ready() const { return ready_; }
    // The next symbol, or -1 for a code the table does not hold.
    [[gnu::always_inline]] int Decode(BitReader& reader) const {
        uint32_t look = reader.Peek(16);
        uint16_t fast = fastSymbol_[look >> (16 - kLookBits)];
        if (fast != 0) {
            reader.Skip(fast >> 8);
            return fast & 0xFF;
        }
        // the long look-up is handed the bits, not the reader: a reader copied into a decoding
        // loop then never has its address taken and stays in registers
        int both = DecodeLong(look);
        if (both < 0) {
            return -1;
        }
        reader.Skip(both >> 8);
        return both & 0xFF;
    }
    // The next symbol and the value its magnitude bits give (0 when it has none), both read at once
    // when code and bits are short, as most are; -1 for a code the table does not hold.
    [[gnu::always_inline]] int DecodeValue(BitReader& reader, int32_t& value) const {
        int32_t both = withValue_[reader.Look<kLookBits>()];
        if (both != 0) {
            reader.Skip(both & 63);
            value = both >> 16;
            return (both >> 8) & 0xFF;
        }
        int symbol = Decode(reader);
        int bits = kind_ == HuffmanKind::Ac ? (symbol & 15) : symbol;
        value = symbol >= 0 && bits <= 15 ? ExtendBits(reader.Get(bits), bits) : 0;
        return symbol;
    }

private:
    static constexpr int kLookBits = 11;
    // symbol | code length << 8 of a code longer than kLookBits, -1 when the table has none
    int DecodeLong(uint32_t look) const;

    bool ready_ = false;
    HuffmanKind kind_ = HuffmanKind::Dc;
    std::array<int32_t, 18> maxCode_{};
    std::array<int32_t, 17> valueOffset_{};
    // Look-ups on the next kLookBits bits: symbol | length << 8, 0 when the code is longer; and
    // value << 16 | symbol << 8 | code and magnitude length, 0 when they do not fit.
    std::array<uint16_t, 1 << kLookBits> fastSymbol_{};
    std::array<int32_t, 1 << kLookBits> withValue_{};
    std::vector<uint8_t> symbols_;
};

// The category of a difference and the bits that follow its code.
inline int Category(int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    int category = 0;
    while (magnitude != 0) {
        ++category;
        magnitude >>= 1;
    }
    return category;
}
inline uint32_t MagnitudeBits(int32_t value, int category) {
    return static_cast<uint32_t>(value < 0 ? value + (int32_t{1} << category) - 1 : value) &
           ((uint32_t{1} << category) - 1);
}

}  // namespace korvia::codec::detail
