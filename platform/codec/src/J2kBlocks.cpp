#include "J2kBlocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvia::codec::detail {
namespace {

// Coefficient state. The low byte holds which of the eight neighbours are significant, so that
// it indexes the zero-coding contexts directly; with the signs of the four direct neighbours it
// indexes the sign contexts.
constexpr uint16_t kN = 1, kS = 2, kW = 4, kE = 8, kNW = 16, kNE = 32, kSW = 64, kSE = 128;
constexpr uint16_t kNNeg = 1 << 8, kSNeg = 1 << 9, kWNeg = 1 << 10, kENeg = 1 << 11;
constexpr uint16_t kSig = 1 << 12, kVisit = 1 << 13, kRefined = 1 << 14;
constexpr uint16_t kPad = 1 << 15;  // a row past the block's last, in its last stripe: never coded
// the same bit in each of the four flags of a column
constexpr uint64_t Lanes(uint16_t bit) { return uint64_t{bit} * 0x0001000100010001ull; }

constexpr int kRunContext = 17, kUniformContext = 18;

static_assert(std::endian::native == std::endian::little, "a column's four flags are read as one word");

// Flag bits for row `k` of a column set in the word of the column (and its neighbours').
constexpr uint64_t Lane(int k, uint16_t bits) { return k < 0 || k > 3 ? 0 : uint64_t{bits} << (16 * k); }

struct Marks {
    uint64_t left, self, right;
};
constexpr std::array<std::array<Marks, 2>, 4> MakeMarks() {
    std::array<std::array<Marks, 2>, 4> t{};
    for (int k = 0; k < 4; ++k) {
        for (int n = 0; n < 2; ++n) {
            t[k][n].self = Lane(k, kSig) | Lane(k - 1, uint16_t(kS | (n ? kSNeg : 0))) |
                           Lane(k + 1, uint16_t(kN | (n ? kNNeg : 0)));
            t[k][n].left = Lane(k, uint16_t(kE | (n ? kENeg : 0))) | Lane(k - 1, kSE) | Lane(k + 1, kNE);
            t[k][n].right = Lane(k, uint16_t(kW | (n ? kWNeg : 0))) | Lane(k - 1, kSW) | Lane(k + 1, kNW);
        }
    }
    return t;
}
constexpr std::array<std::array<Marks, 2>, 4> kMarks = MakeMarks();

// The probability estimation table: Qe, next state after a more and a less probable symbol, and
// whether the less probable one swaps the sense of the symbols.
constexpr uint16_t kQe[47] = {0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801,
                              0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401,
                              0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101,
                              0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085,
                              0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601};
constexpr uint8_t kNmps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                               33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
constexpr uint8_t kNlps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14,
                               15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                               30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};
constexpr bool Switches(int state) { return state == 0 || state == 6 || state == 14; }

// A context's state as one word, so that coding a symbol reads one table entry less: Qe (bits
// 0-15), the state after a more probable symbol (16-22) and after a less probable one (23-29),
// as indices of this table (state * 2 + more probable symbol), and the more probable symbol (30).
using QeState = uint32_t;
constexpr std::array<QeState, 94> MakeStates() {
    std::array<QeState, 94> t{};
    for (int s = 0; s < 47; ++s) {
        for (int mps = 0; mps < 2; ++mps) {
            uint32_t lpsSense = Switches(s) ? 1 - mps : mps;
            t[s * 2 + mps] = kQe[s] | uint32_t(kNmps[s] * 2 + mps) << 16 | uint32_t(kNlps[s] * 2 + lpsSense) << 23 |
                             uint32_t(mps) << 30;
        }
    }
    return t;
}
constexpr std::array<QeState, 94> kStates = MakeStates();

// Zero-coding contexts by neighbourhood, for LL and LH, HL, and HH bands.
constexpr uint8_t ZeroContext(int h, int v, int d, Band band) {
    if (band == Band::HL) std::swap(h, v);
    if (band == Band::HH) {
        int hv = h + v;
        if (d >= 3) return 8;
        if (d == 2) return hv >= 1 ? 7 : 6;
        if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
    }
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d == 1 ? 1 : 0;
}

constexpr std::array<uint8_t, 256> MakeZero(Band band) {
    std::array<uint8_t, 256> t{};
    for (int m = 0; m < 256; ++m) {
        int h = ((m & kW) != 0) + ((m & kE) != 0), v = ((m & kN) != 0) + ((m & kS) != 0);
        int d = ((m & kNW) != 0) + ((m & kNE) != 0) + ((m & kSW) != 0) + ((m & kSE) != 0);
        t[m] = ZeroContext(h, v, d, band);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kZeroLL = MakeZero(Band::LL), kZeroHL = MakeZero(Band::HL),
                                   kZeroHH = MakeZero(Band::HH);

// Sign contexts (low bits) and the bit the sign is flipped with (top bit), by the significance
// of the N, S, W, E neighbours (bits 0-3) and their signs (bits 4-7).
constexpr std::array<uint8_t, 256> MakeSign() {
    std::array<uint8_t, 256> t{};
    for (int m = 0; m < 256; ++m) {
        auto part = [m](int sigBit, int negBit) { return (m & sigBit) == 0 ? 0 : (m & negBit) != 0 ? -1 : 1; };
        int v = std::clamp(part(1, 16) + part(2, 32), -1, 1);
        int h = std::clamp(part(4, 64) + part(8, 128), -1, 1);
        int flip = h < 0 || (h == 0 && v < 0);
        int hs = flip ? -h : h, vs = flip ? -v : v;
        int context = hs == 1 ? 12 + vs : vs != 0 ? 10 : 9;
        t[m] = uint8_t(context | flip << 7);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kSign = MakeSign();

// The arithmetic coder, kept in locals of the block's coding. The code register is wider than
// the 28 bits the coder needs, so that a renormalisation shifts in one step and the bytes it
// passed are put out after it.
struct Mq {
    static constexpr int kLag = 16;
    uint32_t a = 0x8000;
    uint64_t c = 0;
    int ct = 12;
    uint8_t* bp = nullptr;  // the byte last put out; starts on the zero just before the segment

    void ByteOut() {
        if (*bp == 0xFF) {
            *++bp = uint8_t(c >> 20);
            c &= 0xFFFFF;
            ct = 7;
            return;
        }
        if (c >= 0x8000000) {
            if (++*bp == 0xFF) {
                c &= 0x7FFFFFF;
                *++bp = uint8_t(c >> 20);
                c &= 0xFFFFF;
                ct = 7;
                return;
            }
        }
        *++bp = uint8_t(c >> 19);
        c &= 0x7FFFF;
        ct = 8;
    }

    // The bytes the shifts went past, each as it stood when its count ran out; the bits shifted
    // in after it (and what was added to them) are kept.
    [[gnu::noinline]] void Catch() {
        while (ct <= 0) {
            const int over = -ct;
            const uint64_t later = c & ((uint64_t{1} << over) - 1);
            c >>= over;
            ByteOut();
            c = c << over | later;
            ct -= over;
        }
    }

    // Without branches on the symbol: which of the two intervals is kept, and whether the state
    // moves on (only when the interval is renormalised), are chosen by value.
    [[gnu::always_inline]] void Code(QeState& cx, uint32_t d) {
        const QeState e = cx;
        const uint32_t qe = e & 0xFFFF;
        a -= qe;
        const bool mps = (e >> 30) == d;
        const bool upper = mps != (a < qe);  // the more probable symbol's sub-interval is kept
        c += upper ? qe : 0;
        a = upper ? a : qe;
        const int n = __builtin_clz(a) - 16;  // a is never 0
        const uint32_t next = (mps ? e >> 16 : e >> 23) & 0x7F;
        const QeState moved = kStates[next];
        cx = n != 0 ? moved : e;
        a <<= n;
        c <<= n;
        ct -= n;
        // bytes are put out a few at a time: the register holds 28 bits and up to 31 more
        if (ct <= -kLag) [[unlikely]] Catch();
    }

    // A new segment from `start` on; the byte before it is the previous segment's last.
    void Restart(uint8_t* start) {
        a = 0x8000;
        c = 0;
        bp = start - 1;
        ct = *bp == 0xFF ? 13 : 12;
    }

    // Ends the segment; returns one past its last byte (a final 0xFF is left out).
    uint8_t* Flush() {
        Catch();
        const uint64_t top = c + a;
        c |= 0xFFFF;
        if (c >= top) c -= 0x8000;
        c <<= ct;
        ByteOut();
        c <<= ct;
        ByteOut();
        return *bp == 0xFF ? bp : bp + 1;
    }
};

}  // namespace

void BlockCoder::Code(const int32_t* at, std::size_t stride, int width, int height, Band band, bool bypass,
                      CodedBlock& out) {
    const int stripes = (height + 3) / 4;
    const int cols = width + 2;
    values_.resize(std::size_t(stripes) * width * 4);
    uint32_t all = 0;
    for (int s = 0; s < stripes; ++s) {
        const int rows = std::min(4, height - 4 * s);
        const int32_t* row = at + std::size_t(4 * s) * stride;
        uint32_t* dst = values_.data() + std::size_t(s) * width * 4;
        int x = 0;
#if defined(__SSE2__)
        // four rows of four values turned into four columns: magnitudes with the sign on top
        if (rows == 4) {
            __m128i any = _mm_setzero_si128();
            const __m128i top = _mm_set1_epi32(int32_t(0x80000000u));
            auto magnitude = [&](const int32_t* from) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                __m128i negative = _mm_srai_epi32(v, 31);
                __m128i mag = _mm_sub_epi32(_mm_xor_si128(v, negative), negative);
                any = _mm_or_si128(any, mag);
                return _mm_or_si128(mag, _mm_and_si128(v, top));
            };
            for (; x + 4 <= width; x += 4) {
                __m128i r0 = magnitude(row + x), r1 = magnitude(row + stride + x);
                __m128i r2 = magnitude(row + 2 * stride + x), r3 = magnitude(row + 3 * stride + x);
                __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
                __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
                __m128i* out4 = reinterpret_cast<__m128i*>(dst + std::size_t(x) * 4);
                _mm_storeu_si128(out4, _mm_unpacklo_epi64(t0, t1));
                _mm_storeu_si128(out4 + 1, _mm_unpackhi_epi64(t0, t1));
                _mm_storeu_si128(out4 + 2, _mm_unpacklo_epi64(t2, t3));
                _mm_storeu_si128(out4 + 3, _mm_unpackhi_epi64(t2, t3));
            }
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), any);
            all |= lanes[0] | lanes[1] | lanes[2] | lanes[3];
        }
#endif
        for (; x < width; ++x) {
            for (int k = 0; k < 4; ++k) {
                const int32_t v = k < rows ? row[std::size_t(k) * stride + x] : 0;
                const uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
                all |= mag;
                dst[x * 4 + k] = mag | (v < 0 ? 0x80000000u : 0u);
            }
        }
    }
    out.planes = all == 0 ? 0 : 32 - std::countl_zero(all);
    out.bytes.clear();
    out.segments.clear();
    if (out.planes == 0) {
        out.passes = 0;
        return;
    }
    out.passes = 3 * out.planes - 2;
    flags_.assign(std::size_t(stripes + 2) * cols * 4, 0);
    uint16_t* const F = flags_.data();
    for (int k = height - 4 * (stripes - 1); k < 4; ++k) {
        for (int x = 0; x < width; ++x) F[(stripes * cols + x + 1) * 4 + k] = kPad;
    }
    const uint32_t* const V = values_.data();
    const uint8_t* const zero = band == Band::HL ? kZeroHL.data() : band == Band::HH ? kZeroHH.data() : kZeroLL.data();

    QeState cx[19];
    std::fill(std::begin(cx), std::end(cx), kStates[0]);
    cx[0] = kStates[4 * 2];
    cx[kRunContext] = kStates[3 * 2];
    cx[kUniformContext] = kStates[46 * 2];

    // The segment goes out through the second byte of this buffer; the first is the zero the
    // coder starts on. Before each pass there is room for the most it can put out: two
    // decisions a coefficient, 15 bits each at worst.
    std::vector<uint8_t>& buffer = buffer_;
    const std::size_t room = std::size_t(width) * height * 5 + 16;
    if (buffer.size() < room + 1) buffer.resize(room + 1);
    buffer[0] = 0;
    Mq mq;
    mq.bp = buffer.data();

    // what a coefficient turning significant marks in its own column and the two beside it,
    // crossing into the stripes above and below from the first and the last row
    auto significant = [&](int i, int k, uint32_t negative) __attribute__((always_inline)) {
        const Marks& m = kMarks[k][negative];
        auto mark = [F](int at, uint64_t bits) {
            uint64_t column;
            std::memcpy(&column, F + at, sizeof column);
            column |= bits;
            std::memcpy(F + at, &column, sizeof column);
        };
        mark(i - 4, m.left);
        mark(i, m.self);
        mark(i + 4, m.right);
        if (k == 0) {
            const int up = i - cols * 4 + 3;
            F[up] |= uint16_t(kS | (negative ? kSNeg : 0));
            F[up - 4] |= kSE;
            F[up + 4] |= kSW;
        } else if (k == 3) {
            const int down = i + cols * 4;
            F[down] |= uint16_t(kN | (negative ? kNNeg : 0));
            F[down - 4] |= kNE;
            F[down + 4] |= kNW;
        }
    };
    auto sign = [&](uint16_t f, uint32_t v) __attribute__((always_inline)) {
        uint8_t s = kSign[(f & 0xF) | ((f >> 4) & 0xF0)];
        mq.Code(cx[s & 31], (v >> 31) ^ (s >> 7));
    };
    auto load = [F](int i) __attribute__((always_inline)) {
        uint64_t column;
        std::memcpy(&column, F + i, sizeof column);
        return column;
    };

    // Raw bits of the bypassed passes, a zero bit stuffed after each 0xFF.
    uint8_t* rawAt = nullptr;
    uint32_t rawByte = 0;
    int rawFree = 8, rawRoom = 8;
    auto raw = [&](uint32_t bit) __attribute__((always_inline)) {
        rawByte = rawByte << 1 | bit;
        if (--rawFree == 0) {
            *rawAt++ = uint8_t(rawByte);
            rawRoom = rawFree = rawByte == 0xFF ? 7 : 8;
            rawByte = 0;
        }
    };
    uint8_t* segmentStart = buffer.data() + 1;
    int segmentPasses = 0;
    auto endSegment = [&](uint8_t* end) {
        out.segments.push_back({segmentPasses, uint32_t(end - segmentStart)});
        segmentStart = end;
        segmentPasses = 0;
    };

    // significance propagation: insignificant coefficients with a significant neighbour
    auto propagate = [&](int p, auto bypass) __attribute__((always_inline)) {
        for (int s = 0; s < stripes; ++s) {
            for (int x = 0; x < width; ++x) {
                const int i = ((s + 1) * cols + x + 1) * 4;
                const uint64_t column = load(i);
                // nothing to code where no neighbour is significant or all four already are
                if (column == 0 || ((column | column >> 3) & Lanes(kSig)) == Lanes(kSig)) continue;
                const uint32_t* v = V + (std::size_t(s) * width + x) * 4;
                for (int k = 0; k < 4; ++k) {
                    uint16_t f = F[i + k];
                    if ((f & (kSig | kPad)) != 0 || (f & 0xFF) == 0) continue;
                    uint32_t bit = (v[k] >> p) & 1;
                    if constexpr (decltype(bypass)::value) {
                        raw(bit);
                    } else {
                        mq.Code(cx[zero[f & 0xFF]], bit);
                    }
                    if (bit) {
                        if constexpr (decltype(bypass)::value) {
                            raw(v[k] >> 31);
                        } else {
                            sign(f, v[k]);
                        }
                        significant(i, k, v[k] >> 31);
                    }
                    F[i + k] |= kVisit;
                }
            }
        }
    };
    // magnitude refinement of the coefficients significant before this plane
    auto refine = [&](int p, auto bypass) __attribute__((always_inline)) {
        for (int s = 0; s < stripes; ++s) {
            for (int x = 0; x < width; ++x) {
                const int i = ((s + 1) * cols + x + 1) * 4;
                const uint64_t column = load(i);
                if ((column & Lanes(kSig)) == 0) continue;
                const uint32_t* v = V + (std::size_t(s) * width + x) * 4;
                // four coefficients to refine: no test for each
                if ((column & Lanes(kSig | kVisit | kPad)) == Lanes(kSig)) {
                    for (int k = 0; k < 4; ++k) {
                        if constexpr (decltype(bypass)::value) {
                            raw((v[k] >> p) & 1);
                        } else {
                            const uint16_t f = uint16_t(column >> (16 * k));
                            const int context = (f & kRefined) != 0 ? 16 : (f & 0xFF) != 0 ? 15 : 14;
                            mq.Code(cx[context], (v[k] >> p) & 1);
                        }
                    }
                    const uint64_t refined = column | Lanes(kRefined);
                    std::memcpy(F + i, &refined, sizeof refined);
                    continue;
                }
                for (int k = 0; k < 4; ++k) {
                    uint16_t f = F[i + k];
                    if ((f & (kSig | kVisit | kPad)) != kSig) continue;
                    if constexpr (decltype(bypass)::value) {
                        raw((v[k] >> p) & 1);
                    } else {
                        int context = (f & kRefined) != 0 ? 16 : (f & 0xFF) != 0 ? 15 : 14;
                        mq.Code(cx[context], (v[k] >> p) & 1);
                    }
                    F[i + k] = uint16_t(f | kRefined);
                }
            }
        }
    };

    for (int p = out.planes - 1; p >= 0; --p) {
        std::size_t used = std::size_t(mq.bp - buffer.data()) + 1;
        if (buffer.size() < used + room) {
            uint8_t* old = buffer.data();
            buffer.resize(std::max(buffer.size() * 2, used + room));
            mq.bp = buffer.data() + (mq.bp - old);
            segmentStart = buffer.data() + (segmentStart - old);
        }
        const int plane = out.planes - 1 - p;
        if (bypass && plane >= 4) {
            // the previous clean-up ends its segment; these two passes go out raw
            endSegment(mq.Flush());
            rawAt = segmentStart;
            rawByte = 0;
            rawFree = rawRoom = 8;
            propagate(p, std::true_type());
            refine(p, std::true_type());
            if (rawFree != rawRoom) *rawAt++ = uint8_t(rawByte << rawFree);
            if (rawAt != segmentStart && rawAt[-1] == 0xFF) *rawAt++ = 0;  // no marker across into the next segment
            segmentPasses = 2;
            endSegment(rawAt);
            mq.Restart(segmentStart);
        } else if (plane != 0) {
            propagate(p, std::false_type());
            refine(p, std::false_type());
            segmentPasses += 2;
        }
        // clean-up: everything not coded yet in this plane, whole quiet columns by run-length
        for (int s = 0; s < stripes; ++s) {
            for (int x = 0; x < width; ++x) {
                const int i = ((s + 1) * cols + x + 1) * 4;
                const uint32_t* v = V + (std::size_t(s) * width + x) * 4;
                uint64_t column = load(i);
                if (((column | column >> 1 | column >> 3) & Lanes(kSig)) == Lanes(kSig)) {
                    // every coefficient significant or visited: only the marks go
                    column &= ~Lanes(kVisit);
                    std::memcpy(F + i, &column, sizeof column);
                    continue;
                }
                int k = 0;
                if (column == 0) {
                    uint32_t bits = ((v[0] >> p) & 1) | ((v[1] >> p) & 1) << 1 | ((v[2] >> p) & 1) << 2 |
                                    ((v[3] >> p) & 1) << 3;
                    if (bits == 0) {
                        mq.Code(cx[kRunContext], 0);
                        continue;
                    }
                    mq.Code(cx[kRunContext], 1);
                    k = std::countr_zero(bits);
                    mq.Code(cx[kUniformContext], uint32_t(k) >> 1);
                    mq.Code(cx[kUniformContext], uint32_t(k) & 1);
                    sign(F[i + k], v[k]);
                    significant(i, k, v[k] >> 31);
                    ++k;
                }
                for (; k < 4; ++k) {
                    uint16_t f = F[i + k];
                    if ((f & (kSig | kVisit | kPad)) != 0) continue;
                    uint32_t bit = (v[k] >> p) & 1;
                    mq.Code(cx[zero[f & 0xFF]], bit);
                    if (bit) {
                        sign(f, v[k]);
                        significant(i, k, v[k] >> 31);
                    }
                }
                column = load(i) & ~Lanes(kVisit);
                std::memcpy(F + i, &column, sizeof column);
            }
        }
        ++segmentPasses;
    }
    endSegment(mq.Flush());
    out.bytes.assign(buffer.data() + 1, segmentStart);
}

}  // namespace korvia::codec::detail
