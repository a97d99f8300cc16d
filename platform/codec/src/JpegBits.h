// Huffman tables and the entropy-coded bit streams of the JPEG codecs written here.
#pragma once

#include <array>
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
  uint32_t Get(int count);
  uint32_t Peek(int count);
  void Skip(int count) { count_ -= count; }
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
  uint64_t acc_ = 0;
  int count_ = 0;
  int fakeBits_ = 0;  // zero bits at the low end of acc_ that were not in the data
  bool stopped_ = false;
};

class HuffmanDecoder {
 public:
  // False when the counts describe more codes than fit.
  bool Build(const HuffmanTable& huffman);
  bool Ready() const { return ready_; }
  // The next symbol, or -1 for a code the table does not hold.
  int Decode(BitReader& reader) const;

 private:
  bool ready_ = false;
  std::array<int32_t, 18> maxCode_{};
  std::array<int32_t, 17> valueOffset_{};
  std::array<uint16_t, 256> fastSymbol_{};  // 8-bit look-up: symbol | length << 8, 0 when longer
  std::vector<uint8_t> symbols_;
};

// Reads the magnitude bits of a difference of this category.
inline int32_t ExtendBits(uint32_t bits, int category) {
  if (category == 0) {
    return 0;
  }
  return bits < (uint32_t{1} << (category - 1)) ? static_cast<int32_t>(bits) - (int32_t{1} << category) + 1
                                                : static_cast<int32_t>(bits);
}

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
