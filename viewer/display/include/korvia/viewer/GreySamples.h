// The grey samples of a loaded pixel buffer as the data source leaves them. Signed samples are
// kept moved up by half their range (2^(bits stored - 1)), so that the buffer holds unsigned
// numbers only and the display's tables index it directly; unsigned samples are the file's. Every
// reader of the buffer that needs the file's value (or writes the buffer into a file) goes
// through this, never through a cast of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvia::viewer {

class GreySamples {
public:
    GreySamples(int bitsAllocated, int bitsStored, int pixelRepresentation)
        : wide_(bitsAllocated > 8),
          bits_(std::clamp(bitsStored > 0 ? bitsStored : bitsAllocated, 1, wide_ ? 16 : 8)),
          signed_(pixelRepresentation != 0) {}
    // Of anything with the header's three values (an image, its values, a record).
    template <class Header>
    static GreySamples Of(const Header& h) {
        return GreySamples(h.bitsAllocated, h.bitsStored, h.pixelRepresentation);
    }

    bool Signed() const { return signed_; }
    bool Wide() const { return wide_; }
    int Bits() const { return bits_; }
    int Bytes() const { return wide_ ? 2 : 1; }
    // What the buffer adds to a signed sample.
    int Bias() const { return signed_ ? 1 << (bits_ - 1) : 0; }
    // The file's range of stored values.
    int Lowest() const { return -Bias(); }
    int Highest() const { return (1 << bits_) - 1 - Bias(); }

    // The file's stored value of a buffer word (bits above the stored ones are not the sample's).
    int Stored(unsigned word) const { return static_cast<int>(word & Mask()) - Bias(); }
    // The buffer word of a stored value, limited to the stored range.
    unsigned Word(int stored) const { return static_cast<unsigned>(std::clamp(stored, Lowest(), Highest()) + Bias()); }
    // The word of sample `i` of the buffer as it lies there, and its stored value.
    unsigned WordAt(const unsigned char* buffer, std::size_t i) const {
        if (!wide_) return buffer[i];
        std::uint16_t w;
        std::memcpy(&w, buffer + 2 * i, 2);
        return w;
    }
    int At(const unsigned char* buffer, std::size_t i) const { return Stored(WordAt(buffer, i)); }
    // The modality value (slope and intercept applied; a slope of 0 counts as 1).
    double Value(const unsigned char* buffer, std::size_t i, double slope, double intercept) const {
        return At(buffer, i) * (slope == 0 ? 1.0 : slope) + intercept;
    }

    // `count` samples from the buffer's form into a file's (two's complement for signed ones)
    // in place, and back. Unsigned samples are left as they are.
    void ToFile(unsigned char* buffer, std::size_t count) const { Shift(buffer, count, false); }
    void FromFile(unsigned char* buffer, std::size_t count) const { Shift(buffer, count, true); }

private:
    unsigned Mask() const { return (1u << bits_) - 1; }
    void Shift(unsigned char* buffer, std::size_t count, bool toBuffer) const {
        if (!signed_ || !buffer) return;
        const unsigned bias = static_cast<unsigned>(Bias());
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned w = WordAt(buffer, i);
            // into the file: the sample sign-extended over the whole word, as writers keep it
            const unsigned v = toBuffer ? ((w + bias) & Mask()) : static_cast<unsigned>(Stored(w));
            if (!wide_) {
                buffer[i] = static_cast<unsigned char>(v);
            } else {
                const auto out = static_cast<std::uint16_t>(v);
                std::memcpy(buffer + 2 * i, &out, 2);
            }
        }
    }

    bool wide_;
    int bits_;
    bool signed_;
};

}  // namespace korvia::viewer
