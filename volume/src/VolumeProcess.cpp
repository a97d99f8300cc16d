// Sorting, tilt correction and resampling of the slice stack.
#include "korvia/volume/Volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SystemMemory.h"

namespace {

constexpr const char* kAllocationMessage =
    "There has been a problem allocating memory for the volume. Increasing the interpolation level "
    "may solve this problem.";

// Powers of x in float by repeated squaring.
float PowerF(float x, int e) {
    float result = 1.0f, base = x;
    while (e) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return result;
}

// The cubic filter with B = C = 1/3.
float CubicWeight(float x) {
    const float B = 1.0f / 3.0f, C = 1.0f / 3.0f;
    if (x < 0) x = -x;
    if (x < 1.0f)
        return ((12 - 9 * B - 6 * C) * PowerF(x, 3) + (-18 + 12 * B + 6 * C) * PowerF(x, 2) + (6 - 2 * B)) / 6;
    if (x < 2.0f)
        return ((-B - 6 * C) * PowerF(x, 3) + (6 * B + 30 * C) * PowerF(x, 2) + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) / 6;
    return 0.0f;
}

// One output slice of the cubic filter over four neighbours, never brighter than the brightest of
// them. Written so that the loop vectorises: clamped before the whole part is taken, which gives
// the same values as truncating first. Wider vectors where the processor has them (no fused
// multiply-add: the sums stay those of the plain build).
__attribute__((target_clones("avx2", "default"))) void CubicSlice(
    std::uint16_t* __restrict dst, const std::uint16_t* __restrict p0, const std::uint16_t* __restrict p1,
    const std::uint16_t* __restrict p2, const std::uint16_t* __restrict p3, double w0, double w1, double w2, double w3,
    std::uint64_t count) {
    for (std::uint64_t v = 0; v < count; ++v) {
        const double s = p0[v] * w0 + p1[v] * w1 + p2[v] * w2 + p3[v] * w3 + 0.5;
        const int r = s <= 0 ? 0 : s >= 65535 ? 65535 : static_cast<int>(s);
        const int top = std::max(std::max(p0[v], p1[v]), std::max(p2[v], p3[v]));
        dst[v] = static_cast<std::uint16_t>(r > top ? top : r);
    }
}

}  // namespace

double CkvVolume::ProcessVolume(double tiltAngle) {
    m_message.clear();
    m_border = 0;
    m_sourceSlices = static_cast<unsigned int>(m_slices.size());
    std::stable_sort(m_slices.begin(), m_slices.end(),
                     [](const CVolumeSlice& a, const CVolumeSlice& b) { return a.position < b.position; });
    if (m_slices.empty()) throw std::invalid_argument("ProcessVolume: no slices");
    const double first = m_slices.front().position;
    for (CVolumeSlice& s : m_slices) s.position -= first;

    if (tiltAngle != 0.0) {
        if (!m_planSlots.empty()) throw std::invalid_argument("ProcessVolume: a planned stack cannot be tilted");
        m_tiltAngle = tiltAngle;
        m_tiltFactor = std::atan(std::fabs(tiltAngle) * 3.1415926535 / 180) / m_pixelSpacing;
        // Every slice gets the same number of rows, so a slice asking for more rows above than
        // there are extra rows cannot write past its buffer.
        const int extra = std::max(0, m_slices.back().extraRows);
        const std::size_t S = static_cast<std::size_t>(m_width) * m_height;
        for (CVolumeSlice& s : m_slices) {
            const int above = std::clamp(s.rowsAbove, 0, extra);
            std::unique_ptr<std::uint16_t[]> grown(
                new std::uint16_t[static_cast<std::size_t>(m_height + extra) * m_width]());
            std::memcpy(grown.get() + static_cast<std::size_t>(above) * m_width, s.pixels.get(), S * 2);
            s.pixels = std::move(grown);
        }
        m_height += extra;
    }
    m_sliceSpacing = -1.0;
    m_depth = static_cast<unsigned int>(m_slices.size());
    return 1.0;
}

bool CkvVolume::AllocateResampled(double E, double spacing, std::uint64_t& N, double& sp) {
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    sp = spacing;
    N = static_cast<std::uint64_t>(E / sp + 1.5);
    const std::uint64_t available = cubedata::AvailableMemory();
    if (S > 0 && available < S * N * 2) {
        N = available / (S * 2);
        if (N < 3) {
            m_message = kAllocationMessage;
            return false;
        }
        sp = E / (N - 1.5);
    }
    while (!AllocateVoxels(S * N)) {
        m_message = kAllocationMessage;
        --N;
        if (N < 3) return false;
        sp = E / (N - 1.5);
    }
    return true;
}

int CkvVolume::PlanInterpolation(const std::vector<double>& positions, double spacing) {
    m_planSlots.clear();
    if (positions.size() < 2 || !m_slices.empty() || !(spacing > 0.0) || m_width == 0 || m_height == 0) return 0;
    // The order and relative positions ProcessVolume gives the slices.
    std::vector<std::size_t> order(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    const double first = positions[order.front()];
    const double E = positions[order.back()] - first;
    if (E == 0.0) return 0;
    std::uint64_t N = 0;
    double sp = 0.0;
    if (!AllocateResampled(E, spacing, N, sp)) {
        m_message.clear();
        m_voxels.reset();
        return 0;
    }
    std::vector<long long> slots(positions.size(), -1);
    long long last = -1;
    for (std::size_t i : order) {
        auto idx = static_cast<long long>((positions[i] - first) / E * (N - 1) + 0.5);
        if (idx != last) slots[i] = last = idx;
    }
    m_planSlots = std::move(slots);
    m_planSpacing = spacing;
    m_planUsed = sp;
    m_planDepth = N;
    return 1;
}

int CkvVolume::OptimalInterpolate(double spacing, int signedData) {
    m_message.clear();
    if (signedData) m_signed = 1;
    m_progress = 0.0;
    if (m_slices.empty()) throw std::invalid_argument("OptimalInterpolate: no slices");
    const int n = static_cast<int>(m_slices.size());
    const double E = m_slices[n - 1].position - m_slices[0].position;
    m_extent = E;
    if (E == 0.0 || !(spacing > 0.0)) return 0;

    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    const bool planned = !m_planSlots.empty();
    if (planned && (spacing != m_planSpacing || m_planSlots.size() != m_slices.size()))
        throw std::invalid_argument("OptimalInterpolate: not the planned stack");
    double sp = m_planUsed;
    std::uint64_t N = m_planDepth;
    if (!planned && !AllocateResampled(E, spacing, N, sp)) return 0;

    // Each source slice keeps the output slice nearest to it; a second slice for the same
    // output slice is dropped.
    std::vector<std::uint64_t> kept;
    long long last = -1;
    for (auto it = m_slices.begin(); it != m_slices.end();) {
        auto idx = static_cast<long long>(it->position / E * (N - 1) + 0.5);
        if (idx == last) {
            it = m_slices.erase(it);
        } else {
            last = idx;
            kept.push_back(static_cast<std::uint64_t>(idx));
            ++it;
        }
    }
    const int count = static_cast<int>(m_slices.size());
    auto pos = [&](int i) { return m_slices[i].position; };
    auto out = [&](std::uint64_t k) { return m_voxels.get() + k * S; };
    // A planned slice is in its place already.
    auto place = [&](std::uint16_t* dst, int i) {
        if (m_slices[i].Data() != dst) std::memcpy(dst, m_slices[i].Data(), S * 2);
    };

    // One output slice: a copy of slice m, or between slices j - 1 and j at t, cubic over j - 2 .. j + 1.
    struct Step {
        std::uint64_t k;
        int copyOf;  // -1: interpolated
        int j;
        float t;
        bool cubic;
    };
    auto fill = [&](const Step& st) {
        std::uint16_t* dst = out(st.k);
        if (st.copyOf >= 0) {
            place(dst, st.copyOf);
            return;
        }
        const int j = st.j;
        const float t = st.t;
        const std::uint16_t* a = m_slices[j - 1].Data();
        const std::uint16_t* b = m_slices[j].Data();
        if (!st.cubic) {
            for (std::uint64_t v = 0; v < S; ++v)
                dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t * (b[v] - a[v]) + 0.5f));
            return;
        }
        const std::uint16_t* p0 = m_slices[j - 2].Data();
        const std::uint16_t* p3 = m_slices[j + 1].Data();
        CubicSlice(dst, p0, a, b, p3, CubicWeight(1 + t), CubicWeight(t), CubicWeight(1 - t), CubicWeight(2 - t), S);
    };
    auto stopped = [&] {
        m_stop = 0;
        if (planned) {  // the placed slices went with the block
            ReleaseSlices();
            m_planSlots.clear();
        }
        m_voxels.reset();
        return 0;
    };

    const float step = 100.0f / static_cast<float>(N);
    place(out(0), 0);
    m_progress = m_progress + step;

    float z = static_cast<float>(sp);
    int j = 1;
    std::size_t m = 1;
    int released = 0;  // slices below this index are released
    std::vector<Step> steps;  // planned: every source is in the block, so the slices are filled at once
    for (std::uint64_t k = 1; k + 1 < N; ++k) {
        // The pair (j - 1, j) always brackets z, so no value is extrapolated.
        while (j < count - 1 && z > pos(j)) ++j;
        Step st{k, -1, j, 0.0f, false};
        if (j - 2 >= 0 && j + 1 < count) {
            auto g1 = static_cast<float>(pos(j - 1) - pos(j - 2));
            auto g2 = static_cast<float>(pos(j) - pos(j - 1));
            auto g3 = static_cast<float>(pos(j + 1) - pos(j));
            float T = std::fabs(g1 + g2 + g3) / 150.0f;
            st.cubic = std::fabs(g3 - g2) <= T && std::fabs(g2 - g1) <= T;
        }
        if (m < kept.size() && kept[m] == k) {
            st.copyOf = static_cast<int>(m);
            ++m;
        } else {
            const double den = pos(j) - pos(j - 1);
            st.t = std::clamp(den > 0.0 ? static_cast<float>((z - pos(j - 1)) / den) : 0.0f, 0.0f, 1.0f);
        }
        z = z + static_cast<float>(sp);
        if (planned) {
            steps.push_back(st);
            continue;
        }
        const int keepFrom = std::min(j - 2, st.copyOf >= 0 ? st.copyOf : m < kept.size() ? static_cast<int>(m) : count);
        for (; released < keepFrom; ++released) m_slices[released].pixels.reset();
        fill(st);
        if (m_stop) return stopped();
        m_progress = m_progress + step;
    }
    if (planned) {
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < steps.size() && !m_stop;) {
                fill(steps[i]);
                m_progress.fetch_add(step);
            }
        };
        const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads && i < steps.size(); ++i) workers.emplace_back(work);
        work();
        for (std::thread& w : workers) w.join();
        if (m_stop) return stopped();
    }
    place(out(N - 1), count - 1);
    ReleaseSlices();
    m_planSlots.clear();
    m_sliceSpacing = sp;
    m_depth = static_cast<unsigned int>(N);
    m_bufferSize = S * N * 2;
    m_progress = 100.0;
    return 1;
}

int CkvVolume::LinearInterpolate(double spacing) {
    m_progress = 0.0;
    if (m_slices.empty()) throw std::invalid_argument("LinearInterpolate: no slices");
    const int n = static_cast<int>(m_slices.size());
    const double E = m_slices[n - 1].position - m_slices[0].position;
    m_extent = E;
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    const std::uint64_t N = spacing > 0.0 ? static_cast<std::uint64_t>(E / spacing + 1.5) : 1;
    const float step = 100.0f / static_cast<float>(N);
    m_voxels.reset(new std::uint16_t[S * N]);
    std::memcpy(m_voxels.get(), m_slices[0].pixels.get(), S * 2);
    m_progress = m_progress + step;
    float z = static_cast<float>(spacing);
    int j = 1;
    for (std::uint64_t k = 1; k + 1 < N; ++k) {
        while (j < n - 1 && m_slices[j].position < z) ++j;
        const double den = m_slices[j].position - m_slices[j - 1].position;
        float t = den > 0.0 ? static_cast<float>((z - m_slices[j - 1].position) / den) : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const std::uint16_t* a = m_slices[j - 1].pixels.get();
        const std::uint16_t* b = m_slices[j].pixels.get();
        std::uint16_t* dst = m_voxels.get() + k * S;
        for (std::uint64_t v = 0; v < S; ++v)
            dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t * (b[v] - a[v])));
        z = z + static_cast<float>(spacing);
        m_progress = m_progress + step;
    }
    if (N > 1) std::memcpy(m_voxels.get() + (N - 1) * S, m_slices[n - 1].pixels.get(), S * 2);
    ReleaseSlices();
    m_sliceSpacing = spacing;
    m_depth = static_cast<unsigned int>(N);
    m_bufferSize = S * N * 2;
    m_progress = 100.0;
    return 1;
}

double CkvVolume::CubicInterpolate(double spacing) {
    m_stop = 0;
    const int n = static_cast<int>(m_slices.size());
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    int F = spacing > 0.0 ? static_cast<int>(m_sliceSpacing / spacing + 0.5) : 1;
    if (F < 1) F = 1;
    auto depthFor = [&](int f) { return static_cast<std::uint64_t>(n > 0 ? n - 1 : 0) * f + 1; };
    std::uint64_t D = depthFor(F);
    const std::uint64_t available = cubedata::AvailableMemory();
    while (F > 1 && static_cast<std::uint64_t>(n) * S * 2 + available < D * S * 2) D = depthFor(--F);

    if (F == 1) {
        D = static_cast<std::uint64_t>(n);
        m_voxels.reset(new std::uint16_t[S * D]);
        for (int i = 0; i < n; ++i) std::memcpy(m_voxels.get() + i * S, m_slices[i].pixels.get(), S * 2);
        ReleaseSlices();
        m_progress = 100.0;
        m_depth = static_cast<unsigned int>(D);
        m_bufferSize = S * D * 2;
        return m_sliceSpacing;
    }
    if (n < 4) throw std::invalid_argument("CubicInterpolate: fewer than four slices");
    m_voxels.reset(new std::uint16_t[S * D]);
    m_progress = 0.0;
    const float step = 100.0f / static_cast<float>(n - 1);
    std::vector<float> t(F - 1), w0(F - 1), w1(F - 1), w2(F - 1), w3(F - 1);
    float acc = 0.0f;
    for (int i = 0; i < F - 1; ++i) {
        acc = static_cast<float>(i + 1) / static_cast<float>(F);
        t[i] = acc;
        w0[i] = CubicWeight(1 + acc);
        w1[i] = CubicWeight(acc);
        w2[i] = CubicWeight(1 - acc);
        w3[i] = CubicWeight(2 - acc);
    }
    std::uint64_t o = 0;
    auto copySlice = [&](int i) { std::memcpy(m_voxels.get() + (o++) * S, m_slices[i].pixels.get(), S * 2); };
    auto linearGap = [&](int k) {
        const std::uint16_t* a = m_slices[k].pixels.get();
        const std::uint16_t* b = m_slices[k + 1].pixels.get();
        for (int i = 0; i < F - 1; ++i) {
            std::uint16_t* dst = m_voxels.get() + (o++) * S;
            for (std::uint64_t v = 0; v < S; ++v)
                dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t[i] * (b[v] - a[v])));
        }
    };
    copySlice(0);
    linearGap(0);
    m_progress = m_progress + step;
    copySlice(1);
    for (int k = 1; k <= n - 3; ++k) {
        const std::uint16_t* p0 = m_slices[k - 1].pixels.get();
        const std::uint16_t* p1 = m_slices[k].pixels.get();
        const std::uint16_t* p2 = m_slices[k + 1].pixels.get();
        const std::uint16_t* p3 = m_slices[k + 2].pixels.get();
        for (int i = 0; i < F - 1; ++i) {
            std::uint16_t* dst = m_voxels.get() + (o++) * S;
            for (std::uint64_t v = 0; v < S; ++v) {
                float r = ((static_cast<float>(p1[v] * w1[i]) + static_cast<float>(p0[v] * w0[i])) +
                           static_cast<float>(p2[v] * w2[i])) + static_cast<float>(p3[v] * w3[i]);
                int value = static_cast<int>(r);
                dst[v] = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
            }
        }
        m_progress = m_progress + step;
        copySlice(k + 1);
        if (m_stop) {
            m_stop = 0;
            m_voxels.reset();
            return 0.0;
        }
    }
    linearGap(n - 2);
    m_progress = m_progress + step;
    copySlice(n - 1);
    ReleaseSlices();
    m_sliceSpacing = m_sliceSpacing / F;
    m_depth = static_cast<unsigned int>(D);
    m_bufferSize = S * D * 2;
    m_progress = 100.0;
    return spacing;
}
