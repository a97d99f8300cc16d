/*
 * Builds a grayscale display curve as a chain of stages and samples it into a byte table for
 * pixels. A value runs through modality, VOI, an optional window that follows a header VOI table,
 * presentation and output. CreatePipeline or UpdatePipeline must set up the stages first; m_record
 * mirrors their parameters, so an update can tell which stages to rebuild. CalculateLUT samples
 * the chain into a table and ApplyLUT maps pixels through it, while Ramp describes a plain linear
 * chain as integer arithmetic instead.
 */
#include "korvia/graycurves/GrayscalePipeline.h"

#include "korvia/graycurves/DataLUTs.h"
#include "korvia/graycurves/FormulaLUTs.h"

#include "StageEval.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>

CGrayscalePipeline::CGrayscalePipeline(const std::u16string& document, const std::string& installDir,
                                       DSXHeader* header)
    : CLUTCreator(document, installDir, header) {
    RetrieveVOILUTModule();
}

CGrayscalePipeline::~CGrayscalePipeline() = default;

// Order matters here: CreateVOILUTBS looks at the type of the VOI stage, so GetVOILUT has to run
// before it. inputMax divides the output slope and must not be 0; with inputMax 4095 and outputMax
// 255 the slope is 255 / 4095, about 0.0623.
bool CGrayscalePipeline::CreatePipeline(int voiFunction, int inputMax, int outputMax,
                                        const char* curveName) {
    GetModalityLUT(0, inputMax, inputMax, nullptr);
    GetVOILUT(voiFunction, inputMax, inputMax, curveName);
    CreateVOILUTBS(voiFunction, inputMax, 4.0);
    GetPresentationLUT(0, inputMax, inputMax, nullptr);
    // RetrievePipelineParameter reads back stage parameters but not the input range, so that is
    // recorded by hand.
    m_record.m_inputMax = inputMax;
    RetrievePipelineParameter();
    m_output = std::make_unique<CLinearLUT>(outputMax, static_cast<double>(outputMax) / inputMax, 0.0);
    return true;
}

// Adds a window behind a VOI stage that is a header table, covering the table's whole output
// range: maximum 4095 gives width 4095 and centre 2047. Function 1 selects a sigmoid and other
// values a linear window. The bias comes from m_record, so it has to be up to date before the
// call.
void CGrayscalePipeline::CreateVOILUTBS(int function, int maximum, double alpha) {
    // Dropped before the type test, so a VOI stage that is itself a window does not keep a second
    // window from an earlier setup.
    m_postVoiWindow.reset();
    if (!dynamic_cast<CHeaderVOILUT*>(m_voi.get())) return;
    if (function == 1)
        m_postVoiWindow = std::make_unique<CSigmoidLUT>(maximum, maximum / 2, maximum, alpha, true);
    else
        m_postVoiWindow = std::make_unique<CLinearLUT>(maximum, maximum / 2, maximum, 1.0, 0.0);
    m_postVoiWindow->SetZAZAVBias(m_record.m_valueBias);
}

// Copies the parameters of the live stages into m_record, choosing the fields by the dynamic type
// of each stage. Fields that do not apply to the current type keep their earlier value, for
// instance m_alpha while the window is linear.
void CGrayscalePipeline::RetrievePipelineParameter() {
    CTransferPipeline& r = m_record;
    if (dynamic_cast<CHeaderLUT*>(m_modality.get())) {
        r.m_modalityIsData = true;
    } else {
        r.m_modalityIsData = false;
        if (auto* lin = dynamic_cast<CLinearLUT*>(m_modality.get())) {
            r.m_modalityKind = 0;
            r.m_rescaleSlope = lin->GetRescaleSlope();
            r.m_rescaleIntercept = lin->GetRescaleIntercept();
        }
    }

    CLookupTable* window;
    if (auto* data = dynamic_cast<CHeaderVOILUT*>(m_voi.get())) {
        r.m_voiLutIndex = data->GetHeaderVOILUTIndex();
        // With a header table the window parameters belong to the stage behind it; otherwise the
        // VOI stage is itself the window. The pointer is borrowed and may be null, in which case
        // both casts below fail and the window fields stay as they were.
        window = m_postVoiWindow.get();
    } else {
        // A negative index marks a VOI stage that is not a header table; UpdatePipeline tests for
        // it to choose between a window and a table.
        r.m_voiLutIndex = -1;
        window = m_voi.get();
    }
    if (auto* sig = dynamic_cast<CSigmoidLUT*>(window)) {
        r.m_voiFunction = 1;
        r.m_windowWidth = sig->GetWindowWidth();
        r.m_windowCentre = sig->GetWindowCentre();
        r.m_alpha = sig->GetAlpha();
    } else if (auto* lin = dynamic_cast<CLinearLUT*>(window)) {
        r.m_voiFunction = 0;
        r.m_windowWidth = lin->GetWindowWidth();
        r.m_windowCentre = lin->GetWindowCentre();
    }

    if (dynamic_cast<CHeaderVOILUT*>(m_presentation.get())) {
        r.m_presentationIsData = true;
        r.m_presentationIsIdentity = false;
    } else {
        r.m_presentationIsData = false;
        r.m_presentationIsIdentity = dynamic_cast<CInverseLUT*>(m_presentation.get()) == nullptr;
    }

    if (auto* gamma = dynamic_cast<CGammaLUT*>(m_output.get())) {
        r.m_gammaOutput = true;
        r.m_gamma = gamma->GetGamma();
        r.m_outputMax = gamma->GetDstMax();
        r.m_gammaMax = gamma->GetGammaMax();
    } else {
        r.m_gammaOutput = false;
        if (auto* lin = dynamic_cast<CLinearLUT*>(m_output.get())) r.m_outputMax = lin->GetDstMax();
    }
}

// Rebuilds the stages whose wanted parameters in r differ from m_record, or that do not exist yet,
// and leaves the others alone. The record therefore has to hold the old values until the last
// comparison is done.
bool CGrayscalePipeline::UpdatePipeline(const CTransferPipeline& r) {
    CTransferPipeline& cur = m_record;
    const int m = r.m_inputMax;
    cur.m_inputMax = r.m_inputMax;
    // Stored ahead of the comparisons because CreateVOILUTBS takes the bias from the record while
    // the VOI stage is rebuilt.
    cur.m_valueBias = r.m_valueBias;

    if (!m_modality || r.m_modalityIsData != cur.m_modalityIsData ||
        r.m_rescaleIntercept != cur.m_rescaleIntercept || r.m_rescaleSlope != cur.m_rescaleSlope ||
        r.m_modalityKind != cur.m_modalityKind) {
        m_modality.reset();
        if (r.m_modalityIsData)
            GetModalityLUT(0, m, m, nullptr);
        else if (std::fabs(r.m_rescaleSlope - 1.0) < 0.000001 && std::fabs(r.m_rescaleIntercept) < 0.000001)
            m_modality = std::make_unique<CIdentityLUT>();
        else
            m_modality = std::make_unique<CLinearLUT>(m, r.m_rescaleSlope, r.m_rescaleIntercept);
    }

    if (!m_voi || r.m_alpha != cur.m_alpha || r.m_voiLutIndex != cur.m_voiLutIndex ||
        r.m_voiFunction != cur.m_voiFunction || r.m_windowCentre != cur.m_windowCentre ||
        r.m_windowWidth != cur.m_windowWidth) {
        m_voi.reset();
        // The two VOI stages are dropped together, since the window behind a table makes no sense
        // once the table is replaced by a plain window.
        m_postVoiWindow.reset();
        if (r.m_voiLutIndex < 0) {
            if (r.m_voiFunction == 1)
                m_voi = std::make_unique<CSigmoidLUT>(r.m_windowWidth, r.m_windowCentre, m, r.m_alpha, true);
            else
                m_voi = std::make_unique<CLinearLUT>(r.m_windowWidth, r.m_windowCentre, m, 1.0, 0.0);
            m_voi->SetName("DCM");
        } else {
            CreateVOILUT(r.m_voiLutIndex, m, m);
            CreateVOILUTBS(r.m_voiFunction, m, r.m_alpha);
        }
    }

    if (!m_presentation || r.m_presentationIsData != cur.m_presentationIsData ||
        r.m_presentationIsIdentity != cur.m_presentationIsIdentity) {
        m_presentation.reset();
        if (!r.m_presentationIsData) {
            if (r.m_presentationIsIdentity)
                m_presentation = std::make_unique<CIdentityLUT>();
            else
                m_presentation = std::make_unique<CInverseLUT>(m);
            m_presentation->SetName("DCM");
        }
    }

    if (!m_output || r.m_gammaOutput != cur.m_gammaOutput || r.m_gamma != cur.m_gamma ||
        r.m_outputMax != cur.m_outputMax || r.m_gammaMax != cur.m_gammaMax) {
        m_output.reset();
        if (r.m_gammaOutput)
            m_output = std::make_unique<CGammaLUT>(r.m_gammaMax, r.m_outputMax, r.m_gamma);
        else
            m_output = std::make_unique<CLinearLUT>(
                r.m_outputMax, static_cast<double>(r.m_outputMax) / (m > 1 ? m : 1), 0.0);
    }

    // Runs after the rebuilds because it hands the bias to the stages that exist at that moment,
    // new ones included.
    SetZAZAVBias(r.m_valueBias);
    SetDispLUTInvert(r.m_invert);
    // Reads the finished stages back into the record, which gives the next update its base for
    // comparison.
    RetrievePipelineParameter();
    return true;
}

bool CGrayscalePipeline::CalculateLUT(unsigned char* table, int lastIndex) const {
    return CalculateLUT(table, 0, lastIndex);
}

// Fills table[firstIndex] to table[lastIndex], both included. The index is the input value itself,
// so the table needs lastIndex + 1 bytes even when firstIndex is above 0. A range with lastIndex
// below firstIndex writes nothing and still returns true.
bool CGrayscalePipeline::CalculateLUT(unsigned char* table, int firstIndex, int lastIndex) const {
    if (firstIndex < 0) return false;
    if (!m_modality || !m_voi || !m_presentation || !m_output || !table) return false;
    const int outMax = m_record.m_outputMax;
    const int bias = m_record.m_valueBias;
    const bool invert = m_record.m_invert;
    const CLookupTable* post = m_postVoiWindow.get();
    // Stage by stage over a block of inputs at a time: the same values, far fewer calls.
    constexpr int kBlock = 512;
    int d[kBlock];
    for (int start = firstIndex; start <= lastIndex; start += kBlock) {
        // The last block may be short: indexes 0 to 1023 make two blocks of 512, while 0 to 1024
        // add a third with n = 1.
        const int n = lastIndex - start + 1 < kBlock ? lastIndex - start + 1 : kBlock;
        // d starts as the input values and each stage overwrites it in place, so the stage calls
        // must keep this order.
        for (int k = 0; k < n; ++k) d[k] = start + k;
        graycurves::EvaluateStage(*m_modality, d, n);
        graycurves::EvaluateStage(*m_voi, d, n);
        if (post) graycurves::EvaluateStage(*post, d, n);
        // The value bias is carried as far as the VOI stages and taken off here, before the
        // presentation stage.
        for (int k = 0; k < n; ++k) d[k] -= bias;
        graycurves::EvaluateStage(*m_presentation, d, n);
        graycurves::EvaluateStage(*m_output, d, n);
        // Display entries are bytes: a wider output range saturates instead of wrapping.
        unsigned char* out = table + start;
        if (!invert) {
            for (int k = 0; k < n; ++k) {
                const int f = d[k];
                // Clamped to the output range first and to a byte second: with outMax 4095, a
                // result of 300 passes the first clamp and is stored as 255.
                int value = f < 0 ? 0 : (f > outMax ? outMax : f);
                value = value > 255 ? 255 : (value < 0 ? 0 : value);
                out[k] = static_cast<unsigned char>(value);
            }
        } else {
            for (int k = 0; k < n; ++k) {
                const int f = d[k];
                // Inversion mirrors within the output range, not within a byte: with outMax 200, f
                // = 50 gives 150, a negative f gives 200 and f = 250 gives 0.
                int value = f < 0 ? outMax : (f > outMax ? 0 : outMax - f);
                value = value > 255 ? 255 : (value < 0 ? 0 : value);
                out[k] = static_cast<unsigned char>(value);
            }
        }
    }
    return true;
}

namespace {

// m, pre and post with floor(x * num / den) == ((x << pre) * m >> 16) >> post, all in 16-bit words,
// for every x up to xMax.
bool Magic16(std::uint64_t num, std::uint64_t den, std::uint64_t xMax, int& m, int& pre, int& post) {
    if (den == 0 || xMax > 0xFFFF || num > 0xFFFF) return false;
    int bits = 0;
    while ((xMax >> bits) != 0) ++bits;
    // A multiplier that needs no shift is tried first: it saves the pass a vector shift a block.
    for (int at = 32; at >= 0; --at) {
        // The first round stands in for shift 16. A true shift of 32 is no loss, as it would need
        // a post shift of 16, over the limit of 15.
        const int shift = at == 32 ? 16 : at;
        const std::uint64_t scaled = num << shift;
        const std::uint64_t magic = scaled / den + 1;
        if (magic > 0xFFFF) continue;
        // x * m / 2^shift exceeds x * num / den by less than 1 / den, which no fraction reaches
        if ((magic * den - scaled) * xMax >= (std::uint64_t{1} << shift)) continue;
        const int up = shift < 16 ? 16 - shift : 0;
        const int down = shift > 16 ? shift - 16 : 0;
        // x << pre has to stay within 16 bits: an xMax of 4095 takes 12 bits and leaves room for a
        // pre shift of at most 4.
        if (up > 16 - bits || down > 15) continue;
        m = static_cast<int>(magic);
        pre = up;
        post = down;
        return true;
    }
    return false;
}

// m and post with floor(x * num / den) == (x * m >> 32) >> post, m below 2^32, for every x up to
// xMax.
bool Magic32(std::uint64_t num, std::uint64_t den, std::uint64_t xMax, std::uint32_t& m, int& post) {
    if (den == 0 || num >= den || xMax > 0x7FFF) return false;
    for (int shift = 47; shift >= 32; --shift) {
        const std::uint64_t scaled = num << shift;
        const std::uint64_t magic = scaled / den + 1;
        if (magic > 0xFFFFFFFFu) continue;
        // Giving up at once is right, because a smaller shift rounds the multiplier up on a
        // coarser grid and cannot come closer to the fraction.
        if ((magic * den - scaled) * xMax >= (std::uint64_t{1} << shift)) return false;
        m = static_cast<std::uint32_t>(magic);
        post = shift - 32;
        return true;
    }
    return false;
}

// A whole-number rescale (slope and scale 1): the shift it adds to a value, past its value bias.
std::optional<long long> WholeShift(const CLinearLUT& t) {
    if (t.GetInputScale() != 1.0 || t.GetRescaleSlope() != 1.0) return std::nullopt;
    const double intercept = t.GetRescaleIntercept();
    // The bound of 2^32 keeps the conversion and the sums made with it well inside a long long. An
    // intercept of -1024 passes, one of -1024.5 does not.
    if (std::trunc(intercept) != intercept || std::fabs(intercept) > 65536.0 * 65536.0) return std::nullopt;
    return static_cast<long long>(t.GetInputBias()) + static_cast<long long>(intercept);
}

}  // namespace

// Describes the curve for indexes 0 to lastIndex in whole-number steps, or returns nullopt when
// the stages do not fit that form. It needs an identity presentation, a modality that shifts by a
// whole number at most, a linear window, a linear output and no window behind the VOI stage.
std::optional<CDisplayRamp> CGrayscalePipeline::Ramp(int lastIndex) const {
    if (!CDisplayRamp::Available() || lastIndex < 0 || lastIndex > 65535) return std::nullopt;
    if (!m_modality || !m_voi || !m_presentation || !m_output || m_postVoiWindow) return std::nullopt;
    // typeid asks for the exact class, where dynamic_cast would also let through a derived class
    // that may compute something else.
    if (typeid(*m_presentation) != typeid(CIdentityLUT)) return std::nullopt;
    const int bias = m_record.m_valueBias;
    // the modality stage: x, or x + its shift (a rescale gives back the value bias it takes)
    long long shift = 0;
    if (typeid(*m_modality) == typeid(CLinearLUT)) {
        const auto& rescale = static_cast<const CLinearLUT&>(*m_modality);
        const auto whole = WholeShift(rescale);
        if (!whole || rescale.CWindowLUT::IsWindowProvided()) return std::nullopt;
        shift = *whole;
    } else if (typeid(*m_modality) != typeid(CIdentityLUT)) {
        return std::nullopt;
    }
    // the window on r = x + shift: 0 up to c - g - 1, D from c + g, floor((2(r - c) + w) D / 2(w - 1))
    if (typeid(*m_voi) != typeid(CLinearLUT)) return std::nullopt;
    const auto& window = static_cast<const CLinearLUT&>(*m_voi);
    const auto voiShift = WholeShift(window);
    if (!voiShift || !window.CWindowLUT::IsWindowProvided() || window.GetZAZAVBias() != bias || bias < 0)
        return std::nullopt;
    // shift now joins the modality and window offsets less the bias, so the window can be placed
    // directly on the index x.
    shift += *voiShift - bias;
    const long long w = window.CWindowLUT::GetWindowWidth();
    const long long c = window.CWindowLUT::GetWindowCentre();
    const long long d = window.GetDstMax();
    if (w < 1 || w > 65536 * 2 || d < 1 || d > 65535) return std::nullopt;
    const long long g = (w - 1) / 2;
    // the output stage: floor(y * O / D) with O the display maximum, no wider than a byte
    if (typeid(*m_output) != typeid(CLinearLUT)) return std::nullopt;
    const auto& output = static_cast<const CLinearLUT&>(*m_output);
    const int outMax = m_record.m_outputMax;
    // The slope is compared exactly because CreatePipeline and UpdatePipeline form it by this same
    // division, so a matching output stage has the identical double.
    if (output.CWindowLUT::IsWindowProvided() || output.GetInputScale() != 1.0 || output.GetInputBias() != 0 ||
        output.GetRescaleIntercept() != 0.0 || output.GetZAZAVBias() != 0 || output.GetDstMax() != outMax ||
        outMax < 0 || outMax > 255 || m_record.m_inputMax != d ||
        output.GetRescaleSlope() != static_cast<double>(outMax) / static_cast<double>(d))
        return std::nullopt;

    CDisplayRamp r;
    // the window's ends in indexes: 0 up to low, D from high
    const long long low = c - g - 1 - shift;
    const long long high = c + g - shift;
    const long long q = w > 1 ? 2 * (w - 1) : 0;
    // A window of width 1 has no slope and would make q zero; it is treated as a single step from
    // 0 to D, with top 1.
    r.top = w > 1 ? static_cast<int>(q) : 1;
    if (q > 32767) return std::nullopt;
    if (high <= 0) {  // every index at or past the top
        r.lowEnd = r.highEnd = 0;
        // With k = top, 2x + k is at least top for x from 0 upwards, so the whole range sits at
        // the maximum.
        r.k = r.top;
    } else if (low >= lastIndex) {  // every index below the bottom
        r.lowEnd = r.highEnd = lastIndex;
        // With k = -2 * lastIndex, 2x + k does not rise above 0 up to lastIndex, so the whole
        // range sits at 0.
        r.k = -2 * lastIndex;
    } else {
        r.lowEnd = static_cast<int>(std::max(low, 0LL));
        r.highEnd = static_cast<int>(std::min<long long>(high, lastIndex));
        // u = 2x + k runs from 0 at low to top at high. In the example above k = 2 * (-1064) + 400
        // = -1728, so x = 864 gives 0 and x = 1263 gives 798, which is q. The remainder drops
        // multiples of 65536, which 16-bit words cannot hold.
        r.k = static_cast<int>((2 * (shift - c) + w) % 65536);
    }
    // y = floor(u D / q) = a u + floor(u (D mod q) / q)
    r.a = w > 1 ? static_cast<int>(d / q) : static_cast<int>(d);
    const long long rest = w > 1 ? d % q : 0;
    r.outMax = outMax;
    r.invert = m_record.m_invert;
    r.lastIndex = lastIndex;
    // the 16-bit multiplier where it is exact over the window, else a 32-bit one
    int m1 = 0;
    if (Magic16(static_cast<std::uint64_t>(rest), static_cast<std::uint64_t>(w > 1 ? q : 1),
                static_cast<std::uint64_t>(r.top), m1, r.pre1, r.post1))
        r.m1 = static_cast<std::uint32_t>(m1);
    else if (Magic32(static_cast<std::uint64_t>(rest), static_cast<std::uint64_t>(q), static_cast<std::uint64_t>(r.top),
                     r.m1, r.post1))
        r.wide = true;
    else
        return std::nullopt;
    // The second multiplier scales window results 0 to d down to the display range and has no
    // 32-bit fallback, so a failure here rejects the ramp.
    if (!Magic16(static_cast<std::uint64_t>(outMax), static_cast<std::uint64_t>(d), static_cast<std::uint64_t>(d), r.m2,
                 r.pre2, r.post2))
        return std::nullopt;
    return r;
}

namespace {

template <class Value>
void ApplyTable(const unsigned char* __restrict table, const Value* __restrict values, std::size_t count,
                unsigned char* __restrict out) {
    std::size_t i = 0;
    // The packing puts the first value in the lowest byte, which comes first in memory on a
    // little-endian machine only; other machines use the plain loop for all values.
    if constexpr (std::endian::native == std::endian::little) {
        // Eight looked-up values leave in one store: the pass is then bound by the table's loads
        // rather than by one byte store a pixel.
        for (; i + 8 <= count; i += 8) {
            const Value* v = values + i;
            const std::uint64_t low = std::uint64_t{table[v[0]]} | std::uint64_t{table[v[1]]} << 8 |
                                      std::uint64_t{table[v[2]]} << 16 | std::uint64_t{table[v[3]]} << 24;
            const std::uint64_t high = std::uint64_t{table[v[4]]} | std::uint64_t{table[v[5]]} << 8 |
                                       std::uint64_t{table[v[6]]} << 16 | std::uint64_t{table[v[7]]} << 24;
            const std::uint64_t packed = low | high << 32;
            std::memcpy(out + i, &packed, sizeof packed);
        }
    }
    // Handles the rest after the last full group of eight, up to seven values.
    for (; i < count; ++i) out[i] = table[values[i]];
}

}  // namespace

void CGrayscalePipeline::ApplyLUT(const unsigned char* table, int indexBias, const int16_t* values,
                                  std::size_t count, unsigned char* out) {
    // Moving the base pointer lets signed values index directly: with indexBias 1024 the value
    // -1024 reads table[0].
    ApplyTable(table + indexBias, values, count, out);
}

void CGrayscalePipeline::ApplyLUT(const unsigned char* table, int indexBias, const uint16_t* values,
                                  std::size_t count, unsigned char* out) {
    ApplyTable(table + indexBias, values, count, out);
}

CLookupTable* CGrayscalePipeline::Stage(LUT_TYPE type) const {
    switch (type) {
    case LUT_MODALITY: return m_modality.get();
    case LUT_VOI: return m_voi.get();
    case LUT_PRESENTATION: return m_presentation.get();
    }
    return nullptr;
}

void CGrayscalePipeline::SetName(LUT_TYPE type, const std::string& name) {
    if (CLookupTable* stage = Stage(type)) stage->SetName(name);
}

std::string CGrayscalePipeline::GetName(LUT_TYPE type) const {
    CLookupTable* stage = Stage(type);
    return stage ? stage->GetName() : std::string();
}

std::string CGrayscalePipeline::GetType(LUT_TYPE type) const {
    CLookupTable* stage = Stage(type);
    return stage ? stage->GetType() : std::string();
}

// Gives the bias to the stages before the output and records it for CalculateLUT. The output stage
// is left out, and Ramp refuses an output that has a bias of its own.
void CGrayscalePipeline::SetZAZAVBias(int bias) {
    for (CLookupTable* stage : {m_modality.get(), m_voi.get(), m_postVoiWindow.get(), m_presentation.get()})
        if (stage) stage->SetZAZAVBias(bias);
    m_record.m_valueBias = bias;
}

// Finds the stage that holds the adjustable window: the VOI stage if it is one, else the window
// behind a header table. Returns null if neither exists.
CWindowLUT* CGrayscalePipeline::WindowTarget() const {
    if (auto* w = dynamic_cast<CWindowLUT*>(m_voi.get())) return w;
    return dynamic_cast<CWindowLUT*>(m_postVoiWindow.get());
}

void CGrayscalePipeline::SetWindowWidthCentre(int width, int centre) {
    CWindowLUT* target = WindowTarget();
    if (!target) return;
    target->SetWindowWidth(width);
    target->SetWindowCentre(centre);
    // A width of 0 switches the window off, though the width and centre are stored all the same.
    target->SetWindowProvided(width != 0);
    m_record.m_windowWidth = width;
    m_record.m_windowCentre = centre;
}

void CGrayscalePipeline::SetWindowProvided(bool provided) {
    if (CWindowLUT* target = WindowTarget()) target->SetWindowProvided(provided);
}

int CGrayscalePipeline::GetWindowWidth() const {
    CWindowLUT* target = WindowTarget();
    // Without a window stage the width reads as 1 here, and the centre as 0 below.
    return target ? target->GetWindowWidth() : 1;
}

int CGrayscalePipeline::GetWindowCentre() const {
    CWindowLUT* target = WindowTarget();
    return target ? target->GetWindowCentre() : 0;
}

bool CGrayscalePipeline::IsWindowProvided() const {
    if (auto* w = dynamic_cast<CWindowLUT*>(m_voi.get())) return w->IsWindowProvided();
    if (auto* lin = dynamic_cast<CLinearLUT*>(m_postVoiWindow.get())) return lin->IsWindowProvided();
    return false;
}

void CGrayscalePipeline::SetAlpha(double alpha) {
    if (auto* sig = dynamic_cast<CSigmoidLUT*>(m_voi.get())) sig->SetAlpha(alpha);
    if (auto* sig = dynamic_cast<CSigmoidLUT*>(m_postVoiWindow.get())) sig->SetAlpha(alpha);
    // Recorded even when no sigmoid is present, so a later switch to function 1 starts with this
    // alpha.
    m_record.m_alpha = alpha;
}

// Swaps the VOI stage for another kind of window, built from the recorded width and centre so that
// the current setting survives. Returns false when there is no VOI stage; a stage already of the
// wanted kind is kept as it is.
bool CGrayscalePipeline::SetVOILUTTransferFunc(int function) {
    if (!m_voi) return false;
    const CTransferPipeline& r = m_record;
    std::unique_ptr<CLookupTable> replacement;
    switch (function) {
    case 0:
        if (dynamic_cast<CLinearLUT*>(m_voi.get())) return true;
        replacement = std::make_unique<CLinearLUT>(r.m_windowWidth, r.m_windowCentre, r.m_inputMax, 1.0, 0.0);
        break;
    case 1:
        if (dynamic_cast<CSigmoidLUT*>(m_voi.get())) return true;
        replacement = std::make_unique<CSigmoidLUT>(r.m_windowWidth, r.m_windowCentre, r.m_inputMax,
                                                    r.m_alpha, true);
        break;
    case 2:
        if (dynamic_cast<CAsymmetricLUT*>(m_voi.get())) return true;
        break;
    default:
        return true;
    }
    if (replacement) {
        // The constructor is not given the bias, so it is set before the new stage takes over.
        replacement->SetZAZAVBias(r.m_valueBias);
        m_voi = std::move(replacement);
        // A window stage follows only a header VOI table; a window in its place replaces both.
        m_postVoiWindow.reset();
    }
    m_record.m_voiFunction = function;
    return true;
}
