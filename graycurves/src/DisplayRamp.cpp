#include "korvia/graycurves/DisplayRamp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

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
    // a display value is never past outMax, so an inverted one is outMax - f
    bool inverted;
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
    c.inverted = r.invert;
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

// How a multiplier's product is scaled: not at all, shifted up before it (pre) or down after it
// (post). A magic number needs one of the two at most; the shifts a ramp does not need are left
// out of its pass (a vector shift has one port of its own on some machines, and four a pixel
// block were the pass's bound there).
enum Scale { kUnscaled = 0, kPre = 1, kPost = 2 };

int ScaleOf(int pre, int post) { return pre ? kPre : post ? kPost : kUnscaled; }

// Indexes kept within the window's ends; highEnd is never past lastIndex, so the index needs no
// clamp of its own.
__attribute__((target("avx2"))) inline __m256i Kept(__m256i x, const Lanes& c) {
    return _mm256_max_epu16(_mm256_min_epu16(x, c.high), c.low);
}

// At() of sixteen indexes, as At() computes it, from their kept values t.
template <bool Wide, int Scale1, int Scale2>
__attribute__((target("avx2"))) inline __m256i Arithmetic(__m256i x, __m256i t, const Lanes& c) {
    __m256i u = _mm256_add_epi16(_mm256_add_epi16(t, t), c.k);
    u = _mm256_min_epi16(_mm256_max_epi16(u, _mm256_setzero_si256()), c.top);
    __m256i fraction;
    if constexpr (Wide) {
        fraction = WideFraction(u, c);
    } else {
        fraction = _mm256_mulhi_epu16(Scale1 == kPre ? _mm256_sll_epi16(u, c.pre1) : u, c.m1);
    }
    if constexpr (Scale1 == kPost) fraction = _mm256_srl_epi16(fraction, c.post1);
    const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(u, c.a), fraction);
    __m256i f = _mm256_mulhi_epu16(Scale2 == kPre ? _mm256_sll_epi16(y, c.pre2) : y, c.m2);
    if constexpr (Scale2 == kPost) f = _mm256_srl_epi16(f, c.post2);
    __m256i out = c.inverted ? _mm256_sub_epi16(c.flip, f) : f;
    if (c.patches > 0) {
        x = _mm256_min_epu16(x, c.last);
        for (int p = 0; p < c.patches; ++p)
            out = _mm256_blendv_epi8(out, c.patchOut[p], _mm256_cmpeq_epi16(x, c.patchAt[p]));
    }
    return out;
}

template <bool Wide, int Scale1, int Scale2>
__attribute__((target("avx2"))) inline __m256i Sixteen(__m256i x, const Lanes& c) {
    return Arithmetic<Wide, Scale1, Scale2>(x, Kept(x, c), c);
}

// A pass over blocks of a frame where most blocks lie past one end of the window (air, bone) and
// take its value without the arithmetic. Which of a run of blocks do is found first, with no
// branch on each (a branch a block was mispredicted at every edge of the body), their ends
// stored at once; then the arithmetic runs over the rest of the run alone.
// `indexes(at)` gives block at's two sets of sixteen indexes, `fill(at, high)` stores an end's
// value there, `full(at)` the arithmetic's.
template <std::size_t Block, class IndexesFn, class FillFn, class FullFn>
__attribute__((target("avx2"))) std::size_t ByRuns(std::size_t count, const Lanes& c, const IndexesFn& indexes,
                                                    const FillFn& fill, const FullFn& full) {
    constexpr std::size_t kRun = 128;
    std::size_t rest[kRun];
    std::size_t i = 0;
    while (i + Block <= count) {
        std::size_t n = 0;
        for (std::size_t b = 0; b < kRun && i + Block <= count; ++b, i += Block) {
            const auto [x0, x1] = indexes(i);
            // all at or below the low end where the largest is, all at or past the high end
            // where the smallest is; both in one mask (low's bytes, then high's, in each half)
            const __m256i most = _mm256_max_epu16(x0, x1), least = _mm256_min_epu16(x0, x1);
            const __m256i atLow = _mm256_cmpeq_epi16(_mm256_max_epu16(most, c.low), c.low);
            const __m256i atHigh = _mm256_cmpeq_epi16(_mm256_min_epu16(least, c.high), c.high);
            const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(atLow, atHigh)));
            const bool low = (mask & 0x00FF00FFu) == 0x00FF00FFu, high = (mask & 0xFF00FF00u) == 0xFF00FF00u;
            fill(i, high);
            rest[n] = i;
            n += !low & !high;
        }
        for (std::size_t k = 0; k < n; ++k) full(rest[k]);
    }
    return i;
}

template <bool Wide, int Scale1, int Scale2, class Value>
__attribute__((target("avx2"))) void Bytes(const CDisplayRamp& r, const Value* values, int indexBias, std::size_t count,
                                           unsigned char* out) {
    const Lanes c = Load(r);
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(indexBias));
    const bool biased = indexBias != 0;  // the renderer's passes have none
    auto load = [&](std::size_t at, int half) __attribute__((target("avx2"), always_inline)) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at) + half);
        return biased ? _mm256_add_epi16(x, bias) : x;
    };
    // thirty-two values a block: the pack interleaves the 128-bit halves, the permute puts the
    // bytes back in order
    auto store = [&](std::size_t at, __m256i low, __m256i high) __attribute__((target("avx2"), always_inline)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
    };
    auto full = [&](std::size_t at) __attribute__((target("avx2"), always_inline)) {
        const __m256i x0 = load(at, 0), x1 = load(at, 1);
        store(at, Arithmetic<Wide, Scale1, Scale2>(x0, Kept(x0, c), c), Arithmetic<Wide, Scale1, Scale2>(x1, Kept(x1, c), c));
    };
    std::size_t i = 0;
    if (c.patches == 0) {
        // the ends' bytes, low then high
        const __m256i ends[2] = {_mm256_packus_epi16(c.lowValue, c.lowValue), _mm256_packus_epi16(c.highValue, c.highValue)};
        i = ByRuns<32>(
            count, c, [&](std::size_t at) __attribute__((target("avx2"), always_inline)) { return std::pair{load(at, 0), load(at, 1)}; },
            [&](std::size_t at, bool high) __attribute__((target("avx2"), always_inline)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_load_si256(&ends[high]));
            },
            full);
    } else {
        for (; i + 32 <= count; i += 32) full(i);
    }
    for (; i < count; ++i) out[i] = static_cast<unsigned char>(r.At(values[i] + indexBias));
}

template <bool Wide, int Scale1, int Scale2>
__attribute__((target("avx2"))) void Words(const CDisplayRamp& r, const std::uint16_t* values, std::size_t count,
                                           bool invertRamp, std::uint32_t* out) {
    const Lanes c = Load(r);
    const __m256i flip = _mm256_set1_epi16(invertRamp ? 255 : 0);
    // the low byte of each word three times, then a zero byte
    const __m256i grey = _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4, 4, 4,
                                          -1, 8, 8, 8, -1, 12, 12, 12, -1);
    auto load = [&](std::size_t at, int half) __attribute__((target("avx2"), always_inline)) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + at) + half);
    };
    // sixteen values into sixteen grey words
    auto store = [&](std::size_t at, __m256i g) __attribute__((target("avx2"), always_inline)) {
        g = _mm256_abs_epi16(_mm256_sub_epi16(g, flip));
        const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(g));
        const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(g, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_shuffle_epi8(low, grey));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + 8), _mm256_shuffle_epi8(high, grey));
    };
    auto full = [&](std::size_t at) __attribute__((target("avx2"), always_inline)) {
        const __m256i x0 = load(at, 0), x1 = load(at, 1);
        store(at, Arithmetic<Wide, Scale1, Scale2>(x0, Kept(x0, c), c));
        store(at + 16, Arithmetic<Wide, Scale1, Scale2>(x1, Kept(x1, c), c));
    };
    std::size_t i = 0;
    if (c.patches == 0) {
        // the ends' words, low then high
        auto endWords = [&](__m256i value) __attribute__((target("avx2"), always_inline)) {
            return _mm256_shuffle_epi8(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(_mm256_abs_epi16(_mm256_sub_epi16(value, flip)))), grey);
        };
        const __m256i ends[2] = {endWords(c.lowValue), endWords(c.highValue)};
        i = ByRuns<32>(
            count, c, [&](std::size_t at) __attribute__((target("avx2"), always_inline)) { return std::pair{load(at, 0), load(at, 1)}; },
            [&](std::size_t at, bool high) __attribute__((target("avx2"), always_inline)) {
                const __m256i v = _mm256_load_si256(&ends[high]);
                auto* o = reinterpret_cast<__m256i*>(out + at);
                _mm256_storeu_si256(o, v);
                _mm256_storeu_si256(o + 1, v);
                _mm256_storeu_si256(o + 2, v);
                _mm256_storeu_si256(o + 3, v);
            },
            full);
    } else {
        for (; i + 32 <= count; i += 32) full(i);
    }
    for (; i < count; ++i) {
        const int g = r.At(values[i]);
        out[i] = static_cast<std::uint32_t>(invertRamp ? 255 - g : g) * 0x010101u;
    }
}
template <template <bool, int, int> class Pass>
auto Pick(const CDisplayRamp& r) {
    using Fn = decltype(&Pass<false, kUnscaled, kUnscaled>::Run);
    static constexpr Fn kNarrow[3][3] = {
        {&Pass<false, kUnscaled, kUnscaled>::Run, &Pass<false, kUnscaled, kPre>::Run, &Pass<false, kUnscaled, kPost>::Run},
        {&Pass<false, kPre, kUnscaled>::Run, &Pass<false, kPre, kPre>::Run, &Pass<false, kPre, kPost>::Run},
        {&Pass<false, kPost, kUnscaled>::Run, &Pass<false, kPost, kPre>::Run, &Pass<false, kPost, kPost>::Run}};
    // a 32-bit multiplier is never shifted up
    static constexpr Fn kWide[2][3] = {
        {&Pass<true, kUnscaled, kUnscaled>::Run, &Pass<true, kUnscaled, kPre>::Run, &Pass<true, kUnscaled, kPost>::Run},
        {&Pass<true, kPost, kUnscaled>::Run, &Pass<true, kPost, kPre>::Run, &Pass<true, kPost, kPost>::Run}};
    const int second = ScaleOf(r.pre2, r.post2);
    return r.wide ? kWide[r.post1 ? 1 : 0][second] : kNarrow[ScaleOf(r.pre1, r.post1)][second];
}

template <class Value>
struct BytesOf {
    template <bool Wide, int Scale1, int Scale2>
    struct Pass {
        static void Run(const CDisplayRamp& r, const Value* values, int indexBias, std::size_t count,
                        unsigned char* out) {
            Bytes<Wide, Scale1, Scale2>(r, values, indexBias, count, out);
        }
    };
};

template <bool Wide, int Scale1, int Scale2>
struct WordsPass {
    static void Run(const CDisplayRamp& r, const std::uint16_t* values, std::size_t count, bool invertRamp,
                    std::uint32_t* out) {
        Words<Wide, Scale1, Scale2>(r, values, count, invertRamp, out);
    }
};

}  // namespace
#endif

namespace {

template <class Value>
void ApplyBytes(const CDisplayRamp& r, const Value* values, int indexBias, std::size_t count, unsigned char* out) {
#ifdef KORVIA_RAMP_X86
    if (CDisplayRamp::Available())
        return Pick<BytesOf<Value>::template Pass>(r)(r, values, indexBias, count, out);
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
    if (Available()) return Pick<WordsPass>(*this)(*this, values, count, invertRamp, out);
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
