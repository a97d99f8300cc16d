/*
 * Codes and decodes 12-bit grey DCT JPEG and supplies the scaled quantisation tables. The encoder
 * transforms and quantises every block first, counting Huffman symbols as it goes, then builds
 * tables from those counts and walks the stored coefficients again to write them. The decoder lets
 * a JpegWalker find the scan, reads its blocks in raster order and turns each into 64 samples by
 * one of three inverse routes that agree bit for bit where their ranges meet. A store callback
 * puts those samples into planes or straight into a frame. Coefficients travel in zigzag order in
 * the stream and in natural order through the transforms, with kZigzag mapping between them.
 */
#include "JpegCodecs.h"
#include "JpegStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace korvia::codec::detail {
namespace {

// Both tables are in natural order, row by row with vertical frequency going down, so a stream's
// DQT segment must take them through kZigzag.
constexpr std::array<uint8_t, 64> kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr int kPrecision = 12;
// Samples 0..4095 are coded as -2048..2047. The encoder subtracts this shift and RangeLimit, or
// its vector form, adds it back.
constexpr int32_t kLevelShift = 1 << (kPrecision - 1);
constexpr int32_t kMaxSample = (1 << kPrecision) - 1;

// Basis of the 8-point DCT: kBasis[u][x] = c(u)/2 cos((2x+1)u pi/16).
struct Basis {
    // Row u is a frequency and column x a sample position. The smaller factor for u = 0 makes the
    // rows orthonormal, so a flat block of value v gets a DC of 8v: -2048 throughout gives -16384.
    double m[8][8];
    Basis() {
        for (int u = 0; u < 8; ++u) {
            double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            for (int x = 0; x < 8; ++x) {
                m[u][x] = cu / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
            }
        }
    }
};
const Basis kBasis;

// Separable transform: the rows first, then the columns of that result, 1024 multiplications in
// place of 4096. The output is in natural order, out[v * 8 + u] with v the vertical frequency.
void ForwardDct(const double in[64], double out[64]) {
    double tmp[64];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) {
                s += kBasis.m[u][x] * in[y * 8 + x];
            }
            tmp[y * 8 + u] = s;
        }
    }
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y) {
                s += kBasis.m[v][y] * tmp[y * 8 + u];
            }
            out[v * 8 + u] = s;
        }
    }
}

// The inverse DCT is the scaled-integer separable one of Loeffler, Ligtenberg and Moschytz
// (columns first, then rows), with 13 fraction bits in the constants and one extra bit kept
// between the passes, as 12-bit JPEG decoders compute it; so decoded samples equal theirs.
constexpr int kConstBits = 13;
// The extra bit is carried in the first pass's output, so the first descaling shift is 12 and the
// second 17. The 3 in kPass2Shift removes the factor of 8 that the two unnormalised passes leave.
constexpr int kPass1Bits = 1;
// Adding 0.5 before truncation rounds to nearest for positive x only, so negative multipliers are
// made by negating the finished constant. Fix(0.541196100) is 4433.48 + 0.5 cut to 4433.
constexpr int32_t Fix(double x) { return static_cast<int32_t>(x * (1 << kConstBits) + 0.5); }
constexpr int32_t kFix0298631336 = Fix(0.298631336);
constexpr int32_t kFix0390180644 = Fix(0.390180644);
constexpr int32_t kFix0541196100 = Fix(0.541196100);
constexpr int32_t kFix0765366865 = Fix(0.765366865);
constexpr int32_t kFix0899976223 = Fix(0.899976223);
constexpr int32_t kFix1175875602 = Fix(1.175875602);
constexpr int32_t kFix1501321110 = Fix(1.501321110);
constexpr int32_t kFix1847759065 = Fix(1.847759065);
constexpr int32_t kFix1961570560 = Fix(1.961570560);
constexpr int32_t kFix2053119869 = Fix(2.053119869);
constexpr int32_t kFix2562915447 = Fix(2.562915447);
constexpr int32_t kFix3072711026 = Fix(3.072711026);
constexpr int kPass1Shift = kConstBits - kPass1Bits;
constexpr int kPass2Shift = kConstBits + kPass1Bits + 3;

// One 8-point pass on x[0..7], leaving the outputs before their descaling shift. T is a 64-bit
// integer, or a vector of unsigned 32-bit lanes whose wrap-around keeps the low 32 bits exact.
template <class T>
inline void Butterfly(T x[8]) {
    using E = std::conditional_t<std::is_integral_v<T>, T, uint32_t>;
    // Even half, from inputs 0, 2, 4 and 6. Sharing z1 turns the rotation of x[2] and x[6] into
    // three multiplications instead of four.
    T z2 = x[2];
    T z3 = x[6];
    T z1 = (z2 + z3) * static_cast<E>(kFix0541196100);
    T tmp2 = z1 - z3 * static_cast<E>(kFix1847759065);
    T tmp3 = z1 + z2 * static_cast<E>(kFix0765366865);
    T tmp0 = (x[0] + x[4]) << kConstBits;
    T tmp1 = (x[0] - x[4]) << kConstBits;
    T tmp10 = tmp0 + tmp3;
    T tmp13 = tmp0 - tmp3;
    T tmp11 = tmp1 + tmp2;
    T tmp12 = tmp1 - tmp2;

    // Odd half. The tmp variables are reused here, which is possible because tmp10 to tmp13
    // already hold the whole even half. The inputs are loaded in reverse, so tmp3 belongs to x[1].
    tmp0 = x[7];
    tmp1 = x[5];
    tmp2 = x[3];
    tmp3 = x[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    T z4 = tmp1 + tmp3;
    T z5 = (z3 + z4) * static_cast<E>(kFix1175875602);
    tmp0 = tmp0 * static_cast<E>(kFix0298631336);
    tmp1 = tmp1 * static_cast<E>(kFix2053119869);
    tmp2 = tmp2 * static_cast<E>(kFix3072711026);
    tmp3 = tmp3 * static_cast<E>(kFix1501321110);
    // With unsigned lanes the cast of a negative constant wraps modulo 2^32, and the product still
    // has the right low 32 bits.
    z1 = z1 * static_cast<E>(-kFix0899976223);
    z2 = z2 * static_cast<E>(-kFix2562915447);
    z3 = z3 * static_cast<E>(-kFix1961570560) + z5;
    z4 = z4 * static_cast<E>(-kFix0390180644) + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    // Outputs i and 7 - i are the sum and the difference of the same even and odd terms. Writing
    // over x is fine from here on, as no input is read again.
    x[0] = tmp10 + tmp3;
    x[7] = tmp10 - tmp3;
    x[1] = tmp11 + tmp2;
    x[6] = tmp11 - tmp2;
    x[2] = tmp12 + tmp1;
    x[5] = tmp12 - tmp1;
    x[3] = tmp13 + tmp0;
    x[4] = tmp13 - tmp0;
}

// The sample of a second-pass output: its 14 bits above the descaling shift taken as a signed
// number (what lies beyond wraps, as in the decoders whose output this matches), level-shifted
// and clamped to 12 bits.
inline int32_t RangeLimit(uint32_t descaled) {
    // Shifting left by 18 and back as a signed number extends bit 13. 3000 stays 3000, becomes
    // 5048 and is clamped to 4095, but 8192 wraps to -8192 and ends as 0. Clamping without the
    // wrap would give 4095 there.
    auto wrapped = static_cast<int32_t>(descaled << 18) >> 18;
    return std::clamp(wrapped + kLevelShift, 0, kMaxSample);
}

// Any block, in 64-bit arithmetic: `in` holds the quantised coefficients, `quant` the
// quantisation in the same (natural) order.
void InverseDctWide(const int32_t in[64], const uint32_t quant[64], int32_t samples[64]) {
    int32_t work[64];
    for (int c = 0; c < 8; ++c) {
        int64_t x[8];
        for (int r = 0; r < 8; ++r) {
            // The decoder keeps coefficients within 65536 in magnitude and steps below 65536, so a
            // product stays under 2^32 and a pass over such products under 2^48, well inside 64
            // bits.
            x[r] = int64_t{in[r * 8 + c]} * quant[r * 8 + c];
        }
        Butterfly(x);
        for (int r = 0; r < 8; ++r) {
            // Adding half of the divisor before the shift rounds to nearest. InverseDctNarrow and
            // DcSample repeat this rounding, so the choice of route does not change a sample.
            work[r * 8 + c] = static_cast<int32_t>((x[r] + (int64_t{1} << (kPass1Shift - 1))) >> kPass1Shift);
        }
    }
    for (int r = 0; r < 8; ++r) {
        int64_t x[8];
        for (int c = 0; c < 8; ++c) {
            x[c] = work[r * 8 + c];
        }
        Butterfly(x);
        for (int c = 0; c < 8; ++c) {
            samples[r * 8 + c] =
                RangeLimit(static_cast<uint32_t>((x[c] + (int64_t{1} << (kPass2Shift - 1))) >> kPass2Shift));
        }
    }
}

using Lanes = uint32_t __attribute__((vector_size(32)));
using SignedLanes = int32_t __attribute__((vector_size(32)));

// Two vectors' lanes picked by constant indices (GCC's and Clang's spellings differ).
#if defined(__clang__)
#define KORVIA_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
// In both spellings the indices 0..7 pick lanes of a and 8..15 lanes of b.
#define KORVIA_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, Lanes{__VA_ARGS__})
#endif

// Rows of an 8x8 block become its columns.
inline void Transpose(Lanes m[8]) {
    // Three stages. With rows a to h, the first makes s[0] = a0 b0 a1 b1 a4 b4 a5 b5, the second
    // u[0] = a0 b0 c0 d0 a4 b4 c4 d4, and the last joins halves into m[0] = a0 to h0 and m[4] = a4
    // to h4. Only the last stage moves lanes across the 128-bit halves.
    Lanes s[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        s[i] = KORVIA_SHUFFLE(m[i], m[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        s[i + 1] = KORVIA_SHUFFLE(m[i], m[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Lanes u[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        u[i] = KORVIA_SHUFFLE(s[i], s[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = KORVIA_SHUFFLE(s[i], s[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = KORVIA_SHUFFLE(s[i + 1], s[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = KORVIA_SHUFFLE(s[i + 1], s[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        m[i] = KORVIA_SHUFFLE(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[i + 4] = KORVIA_SHUFFLE(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
#undef KORVIA_SHUFFLE

// The same for blocks whose dequantised coefficients lie within +-32768: then no first-pass
// output reaches 2^31 (each is at most 61214 times the largest coefficient), so 32-bit lanes
// give exactly what 64-bit arithmetic gives, eight columns or rows at a time. The loops are
// unrolled so that the block's eight rows stay in registers through both passes.
__attribute__((target_clones("avx2", "default"))) void InverseDctNarrow(const int32_t in[64], const uint32_t quant[64],
                                                                        int32_t samples[64]) {
    Lanes m[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        Lanes c;
        Lanes q;
        std::memcpy(&c, in + r * 8, sizeof c);
        std::memcpy(&q, quant + r * 8, sizeof q);
        // The unsigned product has the same low 32 bits as the signed one, so negative
        // coefficients need no special handling. m[r] holds row r, one lane for each column.
        m[r] = c * q;
    }
    // Butterfly combines whole vectors, so this one call transforms all eight columns. For the row
    // pass the block is transposed first, and transposed back afterwards so that m[r] is an image
    // row again.
    Butterfly(m);
#pragma GCC unroll 8
    for (Lanes& v : m) {
        // The rounding is added while unsigned, where wrapping is defined, and the shift is done
        // on signed lanes so that the sign is kept. 61214 * 32768 is 2005860352, which leaves room
        // for the added 2048.
        v = reinterpret_cast<Lanes>(reinterpret_cast<SignedLanes>(v + (1u << (kPass1Shift - 1))) >> kPass1Shift);
    }
    Transpose(m);
    Butterfly(m);
    Transpose(m);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        // A logical shift is enough here: it leaves 15 bits and the next line uses the lowest 14,
        // so neither the sign nor an overflow out of 32 bits in the second pass can alter the
        // sample.
        Lanes index = (m[r] + (1u << (kPass2Shift - 1))) >> kPass2Shift;
        SignedLanes wrapped = reinterpret_cast<SignedLanes>(index << 18) >> 18;
        SignedLanes value = wrapped + kLevelShift;
        value = value < 0 ? 0 : value;
        value = value > kMaxSample ? kMaxSample : value;
        std::memcpy(samples + r * 8, &value, sizeof value);
    }
}

// A block of the DC coefficient alone: every output of both passes is the same.
inline int32_t DcSample(int32_t dc, uint16_t quant) {
    // The first pass turns a lone DC into dc * quant * 2, cut to 32 bits as in InverseDctWide's
    // work array. The second reduces to (first + 8) >> 4: a product of 1000 gives 2000, then 125,
    // and sample 2173.
    auto first = static_cast<int32_t>(int64_t{dc} * quant * (1 << kPass1Bits));
    return RangeLimit(static_cast<uint32_t>((int64_t{first} + (1 << (kPass1Bits + 2))) >> (kPass1Bits + 3)));
}

}  // namespace

// A factor of 64 gives 100 percent, the base table itself. Factors are clamped to 0..255, so the
// percentage runs from 0 to 398. Entries are at least 1, because the encoder divides by them:
// factor 0 yields all ones.
std::array<uint16_t, 64> ScaledQuant(bool chrominance, int factor, unsigned limit) {
    const auto& base = chrominance ? kChrominance : kLuminance;
    long percent = std::clamp(factor, 0, 255) * 50L / 32;
    std::array<uint16_t, 64> table{};
    for (int i = 0; i < 64; ++i) {
        long v = (base[i] * percent + 50) / 100;
        table[i] = static_cast<uint16_t>(std::clamp<long>(v, 1, limit));
    }
    return table;
}

// Clears out before any check, so a refused frame leaves it empty. The block walk is done twice,
// and both walks must form the same symbols, since the Huffman tables are built from the first
// walk's counts.
Outcome EncodeDct12Planes(const Planes& planes, int luminanceFactor, std::vector<uint8_t>& out) {
    out.clear();
    if (planes.count != 1) {
        return Outcome::Fail(Status::InvalidArgument, "12-bit JPEG codes grey frames only");
    }
    // The frame header stores height and width in 16 bits each.
    if (planes.rows > 65535 || planes.columns > 65535) {
        return Outcome::Fail(Status::TooLarge, "JPEG frames are at most 65535 pixels a side");
    }
    std::array<uint16_t, 64> quant = ScaledQuant(false, luminanceFactor, 32767);
    // Rounded up to whole blocks: 10 columns need 2 blocks, the second padded by repeating column
    // 9.
    std::size_t bx = (planes.columns + 7) / 8;
    std::size_t by = (planes.rows + 7) / 8;
    std::vector<int16_t> coefs(bx * by * 64);  // zigzag order
    std::array<uint32_t, 256> dcFreq{};
    std::array<uint32_t, 256> acFreq{};
    const int32_t* src = planes.Plane(0);
    int32_t previousDc = 0;
    for (std::size_t b = 0; b < bx * by; ++b) {
        std::size_t x0 = (b % bx) * 8;
        std::size_t y0 = (b / bx) * 8;
        double block[64];
        double freq[64];
        for (int y = 0; y < 8; ++y) {
            std::size_t sy = std::min<std::size_t>(y0 + y, planes.rows - 1);  // edges repeat
            for (int x = 0; x < 8; ++x) {
                std::size_t sx = std::min<std::size_t>(x0 + x, planes.columns - 1);
                // Values outside 12 bits are clipped here, which bounds the coefficients. With a
                // step of 1 the DC lies in -16384..16376, so a DC difference is at most 32760 and
                // its category at most 15.
                block[y * 8 + x] = std::clamp(src[sy * planes.columns + sx], 0, kMaxSample) - kLevelShift;
            }
        }
        ForwardDct(block, freq);
        int16_t* c = coefs.data() + b * 64;
        for (int k = 0; k < 64; ++k) {
            int natural = kZigzag[k];
            double q = std::round(freq[natural] / quant[natural]);
            // The clamp keeps the category of a coefficient at 15 or less, so it fits the low four
            // bits of an AC symbol.
            c[k] = static_cast<int16_t>(std::clamp(q, -32767.0, 32767.0));
        }
        int32_t diff = c[0] - previousDc;
        previousDc = c[0];
        ++dcFreq[Category(diff)];
        int run = 0;
        for (int k = 1; k < 64; ++k) {
            if (c[k] == 0) {
                ++run;
                continue;
            }
            // A symbol has four bits for the run, so longer runs are split into 0xF0 symbols of 16
            // zeros. A run of 35 before the value 3 counts 0xF0 twice, leaves 3 and counts 0x32.
            for (; run > 15; run -= 16) {
                ++acFreq[0xF0];
            }
            ++acFreq[run << 4 | Category(c[k])];
            run = 0;
        }
        // Trailing zeros become one end-of-block symbol, without any 0xF0 before it. A block whose
        // last coefficient is not zero gets none, as the decoder stops at 64 by itself.
        if (run > 0) {
            ++acFreq[0x00];
        }
    }
    HuffmanTable dcTable = BuildHuffman(dcFreq);
    HuffmanTable acTable = BuildHuffman(acFreq);
    HuffmanCodes dc = MakeCodes(dcTable);
    HuffmanCodes ac = MakeCodes(acTable);

    out.reserve(planes.PlaneSize() + 1024);
    out.push_back(0xFF);
    out.push_back(0xD8);
    std::vector<uint8_t> body;
    // One entry above 255 makes the whole table 16-bit, flagged by the high nibble of the first
    // byte. For the largest base value, 121, this starts at factor 136: 212 percent gives 257.
    bool wide = std::any_of(quant.begin(), quant.end(), [](uint16_t v) { return v > 255; });
    body.push_back(wide ? 0x10 : 0x00);
    for (int k = 0; k < 64; ++k) {
        uint16_t v = quant[kZigzag[k]];
        if (wide) {
            body.push_back(static_cast<uint8_t>(v >> 8));
        }
        body.push_back(static_cast<uint8_t>(v));
    }
    PutSegment(out, 0xDB, body);
    // Precision, height, width, then one component: id 1, sampling 1x1, quantisation table 0. The
    // scan header below must name the same id.
    body = {static_cast<uint8_t>(kPrecision),
            static_cast<uint8_t>(planes.rows >> 8),
            static_cast<uint8_t>(planes.rows),
            static_cast<uint8_t>(planes.columns >> 8),
            static_cast<uint8_t>(planes.columns),
            1,
            1,
            0x11,
            0};
    // 0xC1 marks extended sequential coding, since baseline frames (0xC0) are limited to 8-bit
    // samples.
    PutSegment(out, 0xC1, body);
    body.clear();
    PutHuffman(body, 0, 0, dcTable);
    PutHuffman(body, 1, 0, acTable);
    PutSegment(out, 0xC4, body);
    PutSegment(out, 0xDA, {1, 1, 0x00, 0, 63, 0});
    // The writer appends to out itself and holds back unfinished bits, so nothing else may be
    // appended until Flush has run.
    BitWriter writer(out);
    previousDc = 0;
    for (std::size_t b = 0; b < bx * by; ++b) {
        const int16_t* c = coefs.data() + b * 64;
        int32_t diff = c[0] - previousDc;
        previousDc = c[0];
        int category = Category(diff);
        writer.Put(dc.code[category], dc.length[category]);
        // Negative differences are sent offset: -3 has category 2 and bits 00, while 3 has bits
        // 11. ExtendBits undoes this on reading. For category 0 no bits follow the code.
        writer.Put(MagnitudeBits(diff, category), category);
        int run = 0;
        for (int k = 1; k < 64; ++k) {
            if (c[k] == 0) {
                ++run;
                continue;
            }
            for (; run > 15; run -= 16) {
                writer.Put(ac.code[0xF0], ac.length[0xF0]);
            }
            category = Category(c[k]);
            int symbol = run << 4 | category;
            writer.Put(ac.code[symbol], ac.length[symbol]);
            writer.Put(MagnitudeBits(c[k], category), category);
            run = 0;
        }
        if (run > 0) {
            writer.Put(ac.code[0], ac.length[0]);
        }
    }
    // Must come before the end marker, or the last bits of the scan would still be in the writer.
    writer.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return {};
}

namespace {

// Decodes the one scan of a 12-bit grey frame block by block: each block's samples (eight rows of
// eight, of which width x count lie in the image) go to store(x0, y0, samples, width, count).
template <class Store>
Outcome DecodeDct12(std::span<const uint8_t> stream, uint32_t rows, uint32_t columns, int components, Store&& store) {
    // The walker and the bit reader take turns on the offset at: Next sets it to where the scan's
    // data begins, and Position hands it back after the blocks so that the walker can go on to the
    // following marker.
    JpegWalker walker(stream);
    std::size_t at = 0;
    Stop stop = Stop::End;
    bool decoded = false;
    Outcome result;
    for (;;) {
        if (Outcome step = walker.Next(at, stop); !step.ok()) {
            return step;
        }
        if (stop == Stop::End) {
            break;
        }
        const FrameHeader& frame = walker.Frame();
        const ScanHeader& scan = walker.Scan();
        const JpegTables& tables = walker.Tables();
        if ((frame.sof != 0xC0 && frame.sof != 0xC1) || frame.precision != kPrecision) {
            return Outcome::Fail(Status::Unsupported, "JPEG: not a 12-bit sequential Huffman codestream");
        }
        if (frame.components.size() != 1 || components != 1) {
            return Outcome::Fail(Status::Unsupported, "JPEG: 12-bit colour is not supported");
        }
        if (frame.rows != rows || frame.columns != columns) {
            return Outcome::Fail(Status::Mismatch, "JPEG: frame size differs from the image");
        }
        // Some writers leave Ss/Se/Ah/Al unset in a sequential scan; the frame header says what
        // the scan is, so it is read as a full sequential scan.
        if ((scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) && result.warning.empty()) {
            result.warning = "JPEG: sequential scan with spectral selection or approximation set, read as a full scan";
        }
        // The one component is complete after its first full scan, so a second scan is refused
        // rather than decoded over it.
        if (decoded) {
            return Outcome::Fail(Status::Malformed, "JPEG: component coded twice");
        }
        int qt = frame.components[0].quantTable;
        HuffmanDecoder dc;
        HuffmanDecoder ac;
        // The tests run left to right, so a decoder is built only from a table that was defined.
        // Counts that Build rejects end in the same error.
        if (!tables.haveQuant[qt] || !tables.haveDc[scan.dcTable[0]] || !tables.haveAc[scan.acTable[0]] ||
            !dc.Build(tables.dc[scan.dcTable[0]]) || !ac.Build(tables.ac[scan.acTable[0]], HuffmanKind::Ac)) {
            return Outcome::Fail(Status::Malformed, "JPEG: scan uses an undefined table");
        }
        const std::array<uint16_t, 64>& quant = tables.quant[qt];  // zigzag order
        // The transforms need steps in natural order, while the coefficient loop counts k in
        // zigzag order and goes on using quant[k].
        std::array<uint32_t, 64> natural{};
        for (int k = 0; k < 64; ++k) {
            natural[kZigzag[k]] = quant[k];
        }
        std::size_t bx = (columns + 7) / 8;
        std::size_t by = (rows + 7) / 8;
        unsigned restart = tables.restartInterval;
        BitReader reader(stream.data(), stream.size(), at);
        int32_t previousDc = 0;
        // Kept zero between blocks: only the coefficients a block set are cleared after it.
        int32_t coefs[64] = {};
        uint8_t set[64];
        for (std::size_t b = 0; b < bx * by; ++b) {
            // With a single component the restart interval counts blocks. No marker stands before
            // the first block, hence the test of b.
            if (restart != 0 && b != 0 && b % restart == 0) {
                if (!reader.Restart()) {
                    return Outcome::Fail(Status::Malformed, "JPEG: restart marker missing");
                }
                // The encoder of the stream starts its DC prediction afresh after a marker, so
                // keeping the old value would shift the brightness of all blocks up to the next
                // one.
                previousDc = 0;
            }
            int setCount = 0;
            int32_t dcDiff = 0;
            int category = dc.DecodeValue(reader, dcDiff);
            if (category < 0 || category > 15) {
                return Outcome::Fail(Status::Malformed, "JPEG: bad DC code");
            }
            // Kept within what 12-bit data can hold so that broken data cannot overflow the sum.
            previousDc = std::clamp(previousDc + dcDiff, -65536, 65536);
            coefs[0] = previousDc;
            // The largest dequantised magnitude in the block picks the transform. A coefficient of
            // 300 with step 100 gives 30000 and allows the 32-bit one; 400 gives 40000 and needs
            // the wide one.
            uint64_t largest = static_cast<uint64_t>(std::abs(previousDc)) * natural[0];
            bool onlyDc = true;
            for (int k = 1; k < 64;) {
                int32_t value = 0;
                int symbol = ac.DecodeValue(reader, value);
                if (symbol < 0) {
                    return Outcome::Fail(Status::Malformed, "JPEG: bad AC code");
                }
                int run = symbol >> 4;
                int size = symbol & 15;
                if (size == 0) {
                    // Without magnitude bits, run 15 skips 16 zeros and any other run ends the
                    // block. A skip that takes k past 63 just ends the loop.
                    if (run != 15) {
                        break;
                    }
                    k += 16;
                    continue;
                }
                k += run;
                // The run can carry k as far as 78, so this test must precede the use of k as an
                // index into kZigzag and quant.
                if (k > 63) {
                    return Outcome::Fail(Status::Malformed, "JPEG: coefficients run past the block");
                }
                coefs[kZigzag[k]] = value;
                set[setCount++] = static_cast<uint8_t>(kZigzag[k]);
                largest = std::max<uint64_t>(largest, static_cast<uint64_t>(std::abs(value)) * quant[k]);
                onlyDc = false;
                ++k;
            }
            int32_t samples[64];
            if (onlyDc) {
                std::fill_n(samples, 64, DcSample(previousDc, natural[0]));
            } else if (largest <= 32768) {
                InverseDctNarrow(coefs, natural.data(), samples);
            } else {
                InverseDctWide(coefs, natural.data(), samples);
            }
            // coefs[0] is not in the list because the next block overwrites it.
            for (int i = 0; i < setCount; ++i) {
                coefs[set[i]] = 0;
            }
            std::size_t x0 = (b % bx) * 8;
            std::size_t y0 = (b / bx) * 8;
            // Blocks at the right and bottom edges are cut to the image: with 10 columns the
            // second block passes a width of 2. The samples still have a stride of 8.
            store(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), samples,
                  static_cast<uint32_t>(std::min<std::size_t>(8, columns - x0)),
                  static_cast<uint32_t>(std::min<std::size_t>(8, rows - y0)));
        }
        // Missing data is read as 0 bits, so a cut-off stream that still decodes gives a full
        // image and this warning, which replaces an earlier one.
        if (reader.Starved()) {
            result.warning = "JPEG data ends before the image does";
        }
        at = reader.Position();
        decoded = true;
    }
    if (!decoded) {
        return Outcome::Fail(Status::Malformed, "JPEG: no scan");
    }
    if (walker.EndedEarly() && result.warning.empty()) {
        result.warning = "JPEG data has no end-of-image marker";
    }
    return result;
}

}  // namespace

// The planes must already have the image's size, which the stream's header is checked against.
// When decoding fails partway, the blocks stored before the error stay in them.
Outcome DecodeDct12Planes(std::span<const uint8_t> stream, Planes& planes) {
    int32_t* dst = planes.Plane(0);
    const uint32_t columns = planes.columns;
    return DecodeDct12(stream, planes.rows, columns, planes.count,
                       [&](uint32_t x0, uint32_t y0, const int32_t* samples, uint32_t width, uint32_t count) {
                           for (uint32_t y = 0; y < count; ++y) {
                               std::copy_n(samples + y * 8, width, dst + std::size_t{y0 + y} * columns + x0);
                           }
                       });
}

namespace {

using BlockRow = int32_t __attribute__((vector_size(32)));
using BlockRowWords = uint16_t __attribute__((vector_size(16)));

}  // namespace

Outcome DecodeDct12Frame(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    out.resize(FrameSize(info));  // every sample is written below
    const std::size_t bytes = BytesPerSample(info);
    const uint32_t columns = info.columns;
    uint8_t* frame = out.data();
    // 16-bit samples of whole blocks go in eight at a time, as WriteRow's Level mode gives them:
    // clamped to the stored bits, moved down by half their range when signed.
    const bool words = bytes == 2 && std::endian::native == std::endian::little && info.bitsStored >= 1 &&
                       info.bitsStored <= 16;
    // Adding a scalar to a zero vector copies it into all eight lanes. With 10 bits stored the top
    // is 1023, and a signed image moves down by 512.
    const BlockRow top = BlockRow{} + static_cast<int32_t>((int64_t{1} << info.bitsStored) - 1);
    const BlockRow down = BlockRow{} + (info.isSigned ? static_cast<int32_t>(int64_t{1} << (info.bitsStored - 1)) : 0);
    Outcome outcome = DecodeDct12(
        stream, info.rows, columns, info.samplesPerPixel,
        [&](uint32_t x0, uint32_t y0, const int32_t* samples, uint32_t width, uint32_t count) {
            uint8_t* at = frame + (std::size_t{y0} * columns + x0) * bytes;
            // Narrower blocks at the right edge go through WriteRow, because a store of eight
            // samples would run into the next row or past the frame's end.
            if (words && width == 8) {
                for (uint32_t y = 0; y < count; ++y, at += std::size_t{columns} * 2) {
                    BlockRow v;
                    std::memcpy(&v, samples + y * 8, sizeof v);
                    v = v > top ? top : v;  // samples are 0 or more
                    // The conversion keeps the low 16 bits of each lane, so negative values are
                    // stored in two's complement: -2048 becomes 0xF800.
                    const BlockRowWords h = __builtin_convertvector(v - down, BlockRowWords);
                    std::memcpy(at, &h, sizeof h);
                }
                return;
            }
            for (uint32_t y = 0; y < count; ++y, at += std::size_t{columns} * bytes) {
                WriteRow(info, samples + y * 8, width, 0, SampleMode::Level, at, bytes);
            }
        });
    // Blocks may have been written before the error, so the frame is emptied rather than returned
    // half filled. A result with just a warning keeps its pixels.
    if (!outcome.ok()) {
        out.clear();
    }
    return outcome;
}

}  // namespace korvia::codec::detail
