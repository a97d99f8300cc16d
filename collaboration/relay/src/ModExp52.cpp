#include "korvia/relay/ModExp52.h"

#include <cpuid.h>
#include <cryptopp/misc.h>
#include <cryptopp/modarith.h>
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace korvia::relay {
namespace {

using CryptoPP::Integer;

constexpr int kLimbs = 20;  // 20 x 52 = 1040 bits: R = 2^1040 > 4m keeps every product below 2m
constexpr int kLanes = 24;  // three vectors of eight
constexpr int kWindow = 5;
constexpr int kEntries = 1 << kWindow;
constexpr int kDigits = (1024 + kWindow) / kWindow;  // exponents below 2^1024, read from the top
constexpr std::uint64_t kMask = (std::uint64_t{1} << 52) - 1;

struct alignas(64) Limbs {
    std::uint64_t w[kLanes];
};

bool CpuHasIfma() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    if (!(b & bit_AVX512F) || !(b & bit_AVX512IFMA)) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 0xE6) == 0xE6;  // the OS saves the xmm, ymm, mask and zmm state
}

bool HaveIfma() {
    static const bool have = CpuHasIfma();
    return have;
}

Limbs ToLimbs(const Integer& x) {
    Limbs out{};
    for (int i = 0; i < kLimbs; ++i) out.w[i] = x.GetBits(52 * i, 52);
    return out;
}

Integer FromLimbs(const Limbs& x) {
    std::array<CryptoPP::byte, kLimbs * 52 / 8> bytes{};
    for (int i = 0; i < kLimbs; ++i)
        for (int bit = 0; bit < 52; bit += 4) {
            const int at = 52 * i + bit;  // nibbles: 52 is a multiple of 4
            bytes[at / 8] |= CryptoPP::byte(((x.w[i] >> bit) & 15) << (at % 8));
        }
    return Integer(bytes.data(), bytes.size(), Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

}  // namespace

struct ModExp52::Portable {
    explicit Portable(const Integer& m) : mont(m) {}
    CryptoPP::MontgomeryRepresentation mont;
};

struct ModExp52::Fast52 {
    Limbs m, rr, one;      // the modulus, R^2 mod m and 1
    std::uint64_t k0 = 0;  // -m^-1 mod 2^52
};

ModExp52::ModExp52(const Integer& modulus) : m_(modulus), portable_(std::make_unique<Portable>(modulus)) {
    if (!HaveIfma() || m_.BitCount() > 1024 || m_.BitCount() <= 960) return;  // shorter moduli: the library is quicker
    fast_ = std::make_unique<Fast52>();
    fast_->m = ToLimbs(m_);
    fast_->rr = ToLimbs(Integer::Power2(2 * 52 * kLimbs) % m_);
    fast_->one = ToLimbs(Integer::One());
    std::uint64_t inv = fast_->m.w[0];  // Newton: each step doubles the correct low bits
    for (int i = 0; i < 6; ++i) inv *= 2 - fast_->m.w[0] * inv;
    fast_->k0 = (0 - inv) & kMask;
}

ModExp52::~ModExp52() = default;

namespace {

#define KORVIA_IFMA __attribute__((target("avx512f,avx512ifma")))

// One word of the product: add a_i b, then y m with y making the lowest limb vanish, and drop
// that limb. The high halves of the products belong one limb up, which is where they land after
// the drop, so they go in afterwards.
__attribute__((always_inline, target("avx512f,avx512ifma"))) inline void Step(__m512i& A0, __m512i& A1, __m512i& A2,
                                                                              __m512i B0, __m512i B1, __m512i B2,
                                                                              __m512i M0, __m512i M1, __m512i M2,
                                                                              std::uint64_t a, __m512i K0) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i ai = _mm512_set1_epi64(static_cast<long long>(a));
    __m512i H0 = _mm512_madd52hi_epu64(zero, ai, B0);
    __m512i H1 = _mm512_madd52hi_epu64(zero, ai, B1);
    __m512i H2 = _mm512_madd52hi_epu64(zero, ai, B2);
    A0 = _mm512_madd52lo_epu64(A0, ai, B0);
    A1 = _mm512_madd52lo_epu64(A1, ai, B1);
    A2 = _mm512_madd52lo_epu64(A2, ai, B2);
    // y from lane 0 without leaving the vector unit: only its low 52 bits matter
    const __m512i yv = _mm512_madd52lo_epu64(zero, _mm512_maskz_permutexvar_epi64(0xFF, zero, A0), K0);
    A0 = _mm512_madd52lo_epu64(A0, yv, M0);
    A1 = _mm512_madd52lo_epu64(A1, yv, M1);
    A2 = _mm512_madd52lo_epu64(A2, yv, M2);
    H0 = _mm512_madd52hi_epu64(H0, yv, M0);
    H1 = _mm512_madd52hi_epu64(H1, yv, M1);
    H2 = _mm512_madd52hi_epu64(H2, yv, M2);
    const __m512i carry = _mm512_maskz_srli_epi64(1, A0, 52);  // lane 0 is a multiple of 2^52 now
    A0 = _mm512_maskz_alignr_epi64(0xFF, A1, A0, 1);
    A1 = _mm512_maskz_alignr_epi64(0xFF, A2, A1, 1);
    A2 = _mm512_maskz_alignr_epi64(0xFF, zero, A2, 1);
    A0 = _mm512_add_epi64(_mm512_add_epi64(A0, H0), carry);
    A1 = _mm512_add_epi64(A1, H1);
    A2 = _mm512_add_epi64(A2, H2);
}

// Lanes hold up to 59 bits after the product: back to 52 each. One pass moves every lane's high
// bits up a lane; what is left is a carry of one at most, which ripples through lanes of all
// ones. That ripple is an addition of bit masks, so no branch follows the value.
__attribute__((always_inline, target("avx512f,avx512ifma"))) inline void Normalize(__m512i& A0, __m512i& A1,
                                                                                   __m512i& A2) {
    const __m512i zero = _mm512_setzero_si512(), mask = _mm512_set1_epi64(kMask);
    const __m512i c0 = _mm512_maskz_srli_epi64(0xFF, A0, 52), c1 = _mm512_maskz_srli_epi64(0xFF, A1, 52),
                  c2 = _mm512_maskz_srli_epi64(0xFF, A2, 52);
    A0 = _mm512_add_epi64(_mm512_and_si512(A0, mask), _mm512_maskz_alignr_epi64(0xFF, c0, zero, 7));
    A1 = _mm512_add_epi64(_mm512_and_si512(A1, mask), _mm512_maskz_alignr_epi64(0xFF, c1, c0, 7));
    A2 = _mm512_add_epi64(_mm512_and_si512(A2, mask), _mm512_maskz_alignr_epi64(0xFF, c2, c1, 7));
    const std::uint32_t carries = std::uint32_t{_mm512_cmpgt_epu64_mask(A0, mask)} |
                                  std::uint32_t{_mm512_cmpgt_epu64_mask(A1, mask)} << 8 |
                                  std::uint32_t{_mm512_cmpgt_epu64_mask(A2, mask)} << 16;
    const std::uint32_t ones = std::uint32_t{_mm512_cmpeq_epu64_mask(A0, mask)} |
                               std::uint32_t{_mm512_cmpeq_epu64_mask(A1, mask)} << 8 |
                               std::uint32_t{_mm512_cmpeq_epu64_mask(A2, mask)} << 16;
    const std::uint32_t in = ((carries << 1) + ones) ^ ones;  // lanes that take a carry
    const __m512i one = _mm512_set1_epi64(1);
    A0 = _mm512_and_si512(_mm512_mask_add_epi64(A0, static_cast<__mmask8>(in), A0, one), mask);
    A1 = _mm512_and_si512(_mm512_mask_add_epi64(A1, static_cast<__mmask8>(in >> 8), A1, one), mask);
    A2 = _mm512_and_si512(_mm512_mask_add_epi64(A2, static_cast<__mmask8>(in >> 16), A2, one), mask);
}

// out = a b R^-1 (mod m) below 2m, for both sides at once, from inputs below 2m in 52-bit limbs;
// the two chains interleave.
KORVIA_IFMA void MulPair(const Limbs& a0, const Limbs& b0, const Limbs& m0, std::uint64_t k00, Limbs& out0,
                         const Limbs& a1, const Limbs& b1, const Limbs& m1, std::uint64_t k01, Limbs& out1) {
    const __m512i B00 = _mm512_load_si512(b0.w), B01 = _mm512_load_si512(b0.w + 8), B02 = _mm512_load_si512(b0.w + 16);
    const __m512i B10 = _mm512_load_si512(b1.w), B11 = _mm512_load_si512(b1.w + 8), B12 = _mm512_load_si512(b1.w + 16);
    const __m512i M00 = _mm512_load_si512(m0.w), M01 = _mm512_load_si512(m0.w + 8), M02 = _mm512_load_si512(m0.w + 16);
    const __m512i M10 = _mm512_load_si512(m1.w), M11 = _mm512_load_si512(m1.w + 8), M12 = _mm512_load_si512(m1.w + 16);
    const __m512i K00 = _mm512_set1_epi64(static_cast<long long>(k00)),
                  K01 = _mm512_set1_epi64(static_cast<long long>(k01));
    __m512i A00 = _mm512_setzero_si512(), A01 = A00, A02 = A00, A10 = A00, A11 = A00, A12 = A00;
    for (int i = 0; i < kLimbs; ++i) {
        Step(A00, A01, A02, B00, B01, B02, M00, M01, M02, a0.w[i], K00);
        Step(A10, A11, A12, B10, B11, B12, M10, M11, M12, a1.w[i], K01);
    }
    Normalize(A00, A01, A02);
    Normalize(A10, A11, A12);
    _mm512_store_si512(out0.w, A00);
    _mm512_store_si512(out0.w + 8, A01);
    _mm512_store_si512(out0.w + 16, A02);
    _mm512_store_si512(out1.w, A10);
    _mm512_store_si512(out1.w + 8, A11);
    _mm512_store_si512(out1.w + 16, A12);
}

// Entry idx of the table, every entry read so that neither branch nor address shows idx.
KORVIA_IFMA void Select(const Limbs* table, std::uint64_t idx, Limbs& out) {
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(idx));
    __m512i r[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int j = 0; j < kEntries; ++j) {
        const __mmask8 hit = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(j), want);
        for (int k = 0; k < 3; ++k) r[k] = _mm512_mask_mov_epi64(r[k], hit, _mm512_load_si512(table[j].w + 8 * k));
    }
    for (int k = 0; k < 3; ++k) _mm512_store_si512(out.w + 8 * k, r[k]);
}

struct Work {
    Limbs table[2][kEntries];
    Limbs acc[2], pick[2], base[2];
    std::uint8_t digits[2][kDigits];
};

void Digits(const Integer& e, std::uint8_t* digits) {
    for (int d = 0; d < kDigits; ++d) digits[d] = static_cast<std::uint8_t>(e.GetBits(kWindow * d, kWindow));
}

Integer Reduced(const Integer& x, const Integer& m) {
    Integer r = x % m;
    if (r.IsNegative()) r += m;
    return r;
}

// Fixed windows of five bits from the top: five squarings and one product per window, the
// table entry chosen in constant time.
KORVIA_IFMA void PowerPair52(const ModExp52::Fast52* f0, const ModExp52::Fast52* f1, Work& w) {
    auto mul = [&](const Limbs& a0, const Limbs& b0, Limbs& o0, const Limbs& a1, const Limbs& b1, Limbs& o1) {
        MulPair(a0, b0, f0->m, f0->k0, o0, a1, b1, f1->m, f1->k0, o1);
    };
    mul(f0->one, f0->rr, w.table[0][0], f1->one, f1->rr, w.table[1][0]);
    mul(w.base[0], f0->rr, w.table[0][1], w.base[1], f1->rr, w.table[1][1]);
    for (int j = 2; j < kEntries; ++j)
        mul(w.table[0][j - 1], w.table[0][1], w.table[0][j], w.table[1][j - 1], w.table[1][1], w.table[1][j]);
    Select(w.table[0], w.digits[0][kDigits - 1], w.acc[0]);
    Select(w.table[1], w.digits[1][kDigits - 1], w.acc[1]);
    for (int d = kDigits - 2; d >= 0; --d) {
        for (int k = 0; k < kWindow; ++k) mul(w.acc[0], w.acc[0], w.acc[0], w.acc[1], w.acc[1], w.acc[1]);
        Select(w.table[0], w.digits[0][d], w.pick[0]);
        Select(w.table[1], w.digits[1][d], w.pick[1]);
        mul(w.acc[0], w.pick[0], w.acc[0], w.acc[1], w.pick[1], w.acc[1]);
    }
    mul(w.acc[0], f0->one, w.acc[0], w.acc[1], f1->one, w.acc[1]);
}
}  // namespace

std::pair<Integer, Integer> ModExp52::PowerPair(const ModExp52& a, const Integer& x0, const Integer& e0,
                                                const ModExp52& b, const Integer& x1, const Integer& e1,
                                                bool portable) {
    if (portable || !a.fast_ || !b.fast_ || e0.IsNegative() || e1.IsNegative() || e0.BitCount() > 1024 ||
        e1.BitCount() > 1024) {
        auto power = [](const ModExp52& m, const Integer& x, const Integer& e) {
            const auto& mont = m.portable_->mont;
            return mont.ConvertOut(mont.Exponentiate(mont.ConvertIn(Reduced(x, m.m_)), e));
        };
        return {power(a, x0, e0), power(b, x1, e1)};
    }
    Work w;  // 12 KB on the stack: a heap block this size changes how the heap serves large bodies
    w.base[0] = ToLimbs(Reduced(x0, a.m_));
    w.base[1] = ToLimbs(Reduced(x1, b.m_));
    Digits(e0, w.digits[0]);
    Digits(e1, w.digits[1]);
    PowerPair52(a.fast_.get(), b.fast_.get(), w);
    Integer r0 = FromLimbs(w.acc[0]), r1 = FromLimbs(w.acc[1]);
    // a b R^-1 with b = 1 is at most m, and m only for a multiple of m
    if (r0 >= a.m_) r0 -= a.m_;
    if (r1 >= b.m_) r1 -= b.m_;
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(&w), sizeof(Work));  // the key's digits
    return {r0, r1};
}

}  // namespace korvia::relay
