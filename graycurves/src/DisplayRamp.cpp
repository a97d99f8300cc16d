#include "korvia/graycurves/DisplayRamp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVIA_RAMP_X86 1
#endif

bool CDisplayRamp::Available() {
#ifdef KORVIA_RAMP_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

int CDisplayRamp::At(int index) const {
    const unsigned x = std::min(static_cast<unsigned>(index) & 0xFFFF, static_cast<unsigned>(lastIndex));
    for (int p = 0; p < patches; ++p)
        if (static_cast<int>(x) == patchAt[p]) return patchOut[p];
    const unsigned t = std::clamp(x, static_cast<unsigned>(lowEnd), static_cast<unsigned>(highEnd));
    const int u = std::clamp(static_cast<int>(static_cast<std::int16_t>((2 * t + static_cast<unsigned>(k)) & 0xFFFF)), 0, top);
    const unsigned fraction =
        wide ? static_cast<unsigned>(((static_cast<std::uint64_t>(u) * m1) >> 32) >> post1)
             : ((((static_cast<unsigned>(u) << pre1) & 0xFFFF) * m1) >> 16) >> post1;
    const unsigned y = (static_cast<unsigned>(u * a) + fraction) & 0xFFFF;
    const int f = static_cast<int>(((((y << pre2) & 0xFFFF) * static_cast<unsigned>(m2)) >> 16) >> post2);
    return invert ? std::abs(f - outMax) : f;
}

#ifdef KORVIA_RAMP_X86
namespace {

struct Lanes {
    __m256i last, low, high, k, top, a, m1, m1High, m2, flip, lowValue, highValue;
    __m128i pre1, post1, pre2, post2;
    int patches;
    __m256i patchAt[CDisplayRamp::kMostPatches], patchOut[CDisplayRamp::kMostPatches];
};

__attribute__((target("avx2"))) Lanes Load(const CDisplayRamp& r) {
    Lanes c;
    c.last = _mm256_set1_epi16(static_cast<short>(r.lastIndex));
    c.low = _mm256_set1_epi16(static_cast<short>(r.lowEnd));
    c.high = _mm256_set1_epi16(static_cast<short>(r.highEnd));
    c.k = _mm256_set1_epi16(static_cast<short>(r.k));
    c.top = _mm256_set1_epi16(static_cast<short>(r.top));
    c.a = _mm256_set1_epi16(static_cast<short>(r.a));
    c.m1 = _mm256_set1_epi16(static_cast<short>(r.m1 & 0xFFFF));
    c.m1High = _mm256_set1_epi16(static_cast<short>(r.m1 >> 16));
    c.m2 = _mm256_set1_epi16(static_cast<short>(r.m2));
    c.flip = _mm256_set1_epi16(static_cast<short>(r.invert ? r.outMax : 0));
    c.pre1 = _mm_cvtsi32_si128(r.pre1);
    c.post1 = _mm_cvtsi32_si128(r.post1);
    c.pre2 = _mm_cvtsi32_si128(r.pre2);
    c.post2 = _mm_cvtsi32_si128(r.post2);
    c.lowValue = _mm256_set1_epi16(static_cast<short>(r.At(r.lowEnd)));
    c.highValue = _mm256_set1_epi16(static_cast<short>(r.At(r.highEnd)));
    c.patches = r.patches;
    for (int p = 0; p < r.patches; ++p) {
        c.patchAt[p] = _mm256_set1_epi16(static_cast<short>(r.patchAt[p]));
        c.patchOut[p] = _mm256_set1_epi16(static_cast<short>(r.patchOut[p]));
    }
    return c;
}

// floor(u * m1 / 2^32) of a 32-bit m1 in words: u * high word + the high word of u * low word,
// whose low words' sum carries.
__attribute__((target("avx2"))) inline __m256i WideFraction(__m256i u, const Lanes& c) {
    const __m256i high = _mm256_mulhi_epu16(u, c.m1High);
    const __m256i low = _mm256_mullo_epi16(u, c.m1High);
    const __m256i sum = _mm256_add_epi16(low, _mm256_mulhi_epu16(u, c.m1));
    // -1 where the sum did not wrap, 0 where it did
    const __m256i kept = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, low), sum);
    return _mm256_add_epi16(high, _mm256_add_epi16(kept, _mm256_set1_epi16(1)));
}

// At() of sixteen indexes, as At() computes it.
template <bool Wide>
__attribute__((target("avx2"))) inline __m256i Sixteen(__m256i x, const Lanes& c) {
    x = _mm256_min_epu16(x, c.last);
    const __m256i t = _mm256_max_epu16(_mm256_min_epu16(x, c.high), c.low);
    // sixteen indexes past one end of the window (air, bone) give its value without the arithmetic
    if (c.patches == 0) {
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(t, c.low)) == -1) return c.lowValue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(t, c.high)) == -1) return c.highValue;
    }
    __m256i u = _mm256_add_epi16(_mm256_add_epi16(t, t), c.k);
    u = _mm256_min_epi16(_mm256_max_epi16(u, _mm256_setzero_si256()), c.top);
    const __m256i fraction =
        _mm256_srl_epi16(Wide ? WideFraction(u, c) : _mm256_mulhi_epu16(_mm256_sll_epi16(u, c.pre1), c.m1), c.post1);
    const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(u, c.a), fraction);
    const __m256i f = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(y, c.pre2), c.m2), c.post2);
    __m256i out = _mm256_abs_epi16(_mm256_sub_epi16(f, c.flip));
    for (int p = 0; p < c.patches; ++p)
        out = _mm256_blendv_epi8(out, c.patchOut[p], _mm256_cmpeq_epi16(x, c.patchAt[p]));
    return out;
}

template <bool Wide, class Value>
__attribute__((target("avx2"))) void Bytes(const CDisplayRamp& r, const Value* values, int indexBias, std::size_t count,
                                           unsigned char* out) {
    const Lanes c = Load(r);
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(indexBias));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const auto* v = reinterpret_cast<const __m256i*>(values + i);
        const __m256i low = Sixteen<Wide>(_mm256_add_epi16(_mm256_loadu_si256(v), bias), c);
        const __m256i high = Sixteen<Wide>(_mm256_add_epi16(_mm256_loadu_si256(v + 1), bias), c);
        // the pack interleaves the 128-bit halves; the permute puts the bytes back in order
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    for (; i < count; ++i) out[i] = static_cast<unsigned char>(r.At(values[i] + indexBias));
}

template <bool Wide>
__attribute__((target("avx2"))) void Words(const CDisplayRamp& r, const std::uint16_t* values, std::size_t count,
                                           bool invertRamp, std::uint32_t* out) {
    const Lanes c = Load(r);
    const __m256i flip = _mm256_set1_epi16(invertRamp ? 255 : 0);
    // the low byte of each word three times, then a zero byte
    const __m256i grey = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4, 4, 4,
                                          -1, 8, 8, 8, -1, 12, 12, 12, -1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i g = _mm256_abs_epi16(
            _mm256_sub_epi16(Sixteen<Wide>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)), c), flip));
        const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(g));
        const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(g, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(low, grey));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_shuffle_epi8(high, grey));
    }
    for (; i < count; ++i) {
        const int g = r.At(values[i]);
        out[i] = static_cast<std::uint32_t>(invertRamp ? 255 - g : g) * 0x010101u;
    }
}

}  // namespace
#endif

namespace {

template <class Value>
void ApplyBytes(const CDisplayRamp& r, const Value* values, int indexBias, std::size_t count, unsigned char* out) {
#ifdef KORVIA_RAMP_X86
    if (CDisplayRamp::Available())
        return r.wide ? Bytes<true>(r, values, indexBias, count, out) : Bytes<false>(r, values, indexBias, count, out);
#endif
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(r.At(values[i] + indexBias));
}

}  // namespace

void CDisplayRamp::Apply(const std::int16_t* values, int indexBias, std::size_t count, unsigned char* out) const {
    ApplyBytes(*this, values, indexBias, count, out);
}

void CDisplayRamp::Apply(const std::uint16_t* values, int indexBias, std::size_t count, unsigned char* out) const {
    ApplyBytes(*this, values, indexBias, count, out);
}

void CDisplayRamp::ApplyWords(const std::uint16_t* values, std::size_t count, bool invertRamp,
                              std::uint32_t* out) const {
#ifdef KORVIA_RAMP_X86
    if (Available())
        return wide ? Words<true>(*this, values, count, invertRamp, out) : Words<false>(*this, values, count, invertRamp, out);
#endif
    for (std::size_t i = 0; i < count; ++i) {
        const int g = At(values[i]);
        out[i] = static_cast<std::uint32_t>(invertRamp ? 255 - g : g) * 0x010101u;
    }
}

bool CDisplayRamp::Fit(const unsigned char* table, int first, int last) {
    patches = 0;
    if (!table || first < 0 || last < first || last > lastIndex) return false;
    std::uint16_t indexes[1024];
    unsigned char made[1024];
    for (int start = first; start <= last; start += 1024) {
        const int n = std::min(1024, last - start + 1);
        for (int j = 0; j < n; ++j) indexes[j] = static_cast<std::uint16_t>(start + j);
        Apply(indexes, 0, static_cast<std::size_t>(n), made);
        if (std::memcmp(made, table + start, static_cast<std::size_t>(n)) == 0) continue;
        for (int j = 0; j < n; ++j) {
            if (made[j] == table[start + j]) continue;
            if (patches == kMostPatches) return false;
            patchAt[patches] = start + j;
            patchOut[patches] = table[start + j];
            ++patches;
        }
    }
    return true;
}
