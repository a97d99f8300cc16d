#include "JpegCodecs.h"
#include "JpegStream.h"

#include <algorithm>
#include <cmath>

namespace korvia::codec::detail {
namespace {

constexpr std::array<uint8_t, 64> kLuminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint8_t, 64> kChrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr int kPrecision = 12;
constexpr int32_t kLevelShift = 1 << (kPrecision - 1);
constexpr int32_t kMaxSample = (1 << kPrecision) - 1;

// Basis of the 8-point DCT: kBasis[u][x] = c(u)/2 cos((2x+1)u pi/16).
struct Basis {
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

// The inverse of ForwardDct. Terms whose coefficient is zero are left out of the sums: adding
// them changes no sum, so the result is that of the full sums, and most blocks have few terms.
// `rows` has bit v set when row v of the coefficients may hold a non-zero value.
// Wider vectors where the processor has them; no fused multiply-add, which would round otherwise.
__attribute__((target_clones("avx2", "default"))) void InverseDct(const double in[64], uint8_t rows, double out[64]) {
    double tmp[64];
    for (int v = 0; v < 8; ++v) {
        double* t = tmp + v * 8;
        if ((rows >> v & 1) == 0) {
            continue;
        }
        for (int x = 0; x < 8; ++x) {
            t[x] = 0;
        }
        const double* row = in + v * 8;
        for (int u = 0; u < 8; ++u) {
            if (row[u] == 0) {
                continue;
            }
            for (int x = 0; x < 8; ++x) {
                t[x] += kBasis.m[u][x] * row[u];
            }
        }
    }
    for (int i = 0; i < 64; ++i) {
        out[i] = 0;
    }
    for (int v = 0; v < 8; ++v) {
        if ((rows >> v & 1) == 0) {
            continue;
        }
        const double* t = tmp + v * 8;
        for (int y = 0; y < 8; ++y) {
            double basis = kBasis.m[v][y];
            for (int x = 0; x < 8; ++x) {
                out[y * 8 + x] += basis * t[x];
            }
        }
    }
}

// The samples of a block: each value rounded half away from zero (as std::lround), level-shifted
// and clamped to 12 bits. Values beyond -4096..8192 clamp alike, so they are cut there first and
// the rounding works in 32 bits without a library call.
inline int32_t ToSample(double value) {
    double v = std::min(std::max(value, -4096.0), 8192.0);
    auto whole = static_cast<int32_t>(v);  // toward zero
    double rest = v - static_cast<double>(whole);
    int32_t rounded = whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
    return std::clamp(rounded + kLevelShift, 0, kMaxSample);
}

void ToSamples(const double block[64], int32_t samples[64]) {
    for (int i = 0; i < 64; ++i) {
        samples[i] = ToSample(block[i]);
    }
}

}  // namespace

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

Outcome EncodeDct12Planes(const Planes& planes, int luminanceFactor, std::vector<uint8_t>& out) {
    out.clear();
    if (planes.count != 1) {
        return Outcome::Fail(Status::InvalidArgument, "12-bit JPEG codes grey frames only");
    }
    if (planes.rows > 65535 || planes.columns > 65535) {
        return Outcome::Fail(Status::TooLarge, "JPEG frames are at most 65535 pixels a side");
    }
    std::array<uint16_t, 64> quant = ScaledQuant(false, luminanceFactor, 32767);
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
                block[y * 8 + x] = std::clamp(src[sy * planes.columns + sx], 0, kMaxSample) - kLevelShift;
            }
        }
        ForwardDct(block, freq);
        int16_t* c = coefs.data() + b * 64;
        for (int k = 0; k < 64; ++k) {
            int natural = kZigzag[k];
            double q = std::round(freq[natural] / quant[natural]);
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
            for (; run > 15; run -= 16) {
                ++acFreq[0xF0];
            }
            ++acFreq[run << 4 | Category(c[k])];
            run = 0;
        }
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
    body = {static_cast<uint8_t>(kPrecision),
            static_cast<uint8_t>(planes.rows >> 8),
            static_cast<uint8_t>(planes.rows),
            static_cast<uint8_t>(planes.columns >> 8),
            static_cast<uint8_t>(planes.columns),
            1,
            1,
            0x11,
            0};
    PutSegment(out, 0xC1, body);
    body.clear();
    PutHuffman(body, 0, 0, dcTable);
    PutHuffman(body, 1, 0, acTable);
    PutSegment(out, 0xC4, body);
    PutSegment(out, 0xDA, {1, 1, 0x00, 0, 63, 0});
    BitWriter writer(out);
    previousDc = 0;
    for (std::size_t b = 0; b < bx * by; ++b) {
        const int16_t* c = coefs.data() + b * 64;
        int32_t diff = c[0] - previousDc;
        previousDc = c[0];
        int category = Category(diff);
        writer.Put(dc.code[category], dc.length[category]);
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
    writer.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return {};
}

namespace {

// Decodes the one scan of a 12-bit grey frame a block row at a time: after each, strip holds its
// eight rows of samples (of which `count` lie in the image) and goes to store(y0, strip, count).
template <class Store>
Outcome DecodeDct12(std::span<const uint8_t> stream, uint32_t rows, uint32_t columns, int components, Store&& store) {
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
        if (decoded) {
            return Outcome::Fail(Status::Malformed, "JPEG: component coded twice");
        }
        int qt = frame.components[0].quantTable;
        HuffmanDecoder dc;
        HuffmanDecoder ac;
        if (!tables.haveQuant[qt] || !tables.haveDc[scan.dcTable[0]] || !tables.haveAc[scan.acTable[0]] ||
            !dc.Build(tables.dc[scan.dcTable[0]]) || !ac.Build(tables.ac[scan.acTable[0]], HuffmanKind::Ac)) {
            return Outcome::Fail(Status::Malformed, "JPEG: scan uses an undefined table");
        }
        const std::array<uint16_t, 64>& quant = tables.quant[qt];
        std::size_t bx = (columns + 7) / 8;
        std::size_t by = (rows + 7) / 8;
        unsigned restart = tables.restartInterval;
        BitReader reader(stream.data(), stream.size(), at);
        int32_t previousDc = 0;
        std::vector<int32_t> strip(std::size_t{columns} * 8);
        for (std::size_t b = 0; b < bx * by; ++b) {
            if (restart != 0 && b != 0 && b % restart == 0) {
                if (!reader.Restart()) {
                    return Outcome::Fail(Status::Malformed, "JPEG: restart marker missing");
                }
                previousDc = 0;
            }
            double freq[64] = {};
            int32_t dcDiff = 0;
            int category = dc.DecodeValue(reader, dcDiff);
            if (category < 0 || category > 15) {
                return Outcome::Fail(Status::Malformed, "JPEG: bad DC code");
            }
            // Kept within what 12-bit data can hold so that broken data cannot overflow the sum.
            previousDc = std::clamp(previousDc + dcDiff, -65536, 65536);
            freq[0] = double(previousDc) * quant[0];
            bool onlyDc = true;
            uint8_t nonzero = 1;  // bit v: row v of the coefficients holds a non-zero value
            for (int k = 1; k < 64;) {
                int32_t value = 0;
                int symbol = ac.DecodeValue(reader, value);
                if (symbol < 0) {
                    return Outcome::Fail(Status::Malformed, "JPEG: bad AC code");
                }
                int run = symbol >> 4;
                int size = symbol & 15;
                if (size == 0) {
                    if (run != 15) {
                        break;
                    }
                    k += 16;
                    continue;
                }
                k += run;
                if (k > 63) {
                    return Outcome::Fail(Status::Malformed, "JPEG: coefficients run past the block");
                }
                int natural = kZigzag[k];
                freq[natural] = double(value) * quant[k];
                nonzero |= static_cast<uint8_t>(1u << (natural >> 3));
                onlyDc = false;
                ++k;
            }
            int32_t samples[64];
            if (onlyDc) {
                // Every basis function of u = 0 is the same constant, so all 64 sums are this one.
                double value = 0.0 + kBasis.m[0][0] * (0.0 + kBasis.m[0][0] * freq[0]);
                std::fill_n(samples, 64, ToSample(value));
            } else {
                double block[64];
                InverseDct(freq, nonzero, block);
                ToSamples(block, samples);
            }
            std::size_t x0 = (b % bx) * 8;
            std::size_t width = std::min<std::size_t>(8, columns - x0);
            for (std::size_t y = 0; y < 8; ++y) {
                std::copy_n(samples + y * 8, width, strip.data() + y * columns + x0);
            }
            if (b % bx == bx - 1) {
                std::size_t y0 = (b / bx) * 8;
                store(static_cast<uint32_t>(y0), strip.data(),
                      static_cast<uint32_t>(std::min<std::size_t>(8, rows - y0)));
            }
        }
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

Outcome DecodeDct12Planes(std::span<const uint8_t> stream, Planes& planes) {
    int32_t* dst = planes.Plane(0);
    const uint32_t columns = planes.columns;
    return DecodeDct12(stream, planes.rows, columns, planes.count,
                       [&](uint32_t y0, const int32_t* strip, uint32_t count) {
                           std::copy_n(strip, std::size_t{count} * columns, dst + std::size_t{y0} * columns);
                       });
}

Outcome DecodeDct12Frame(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    out.assign(FrameSize(info), 0);
    const std::size_t bytes = BytesPerSample(info);
    const uint32_t columns = info.columns;
    uint8_t* frame = out.data();
    Outcome outcome = DecodeDct12(
        stream, info.rows, columns, info.samplesPerPixel, [&](uint32_t y0, const int32_t* strip, uint32_t count) {
            for (uint32_t y = 0; y < count; ++y) {
                WriteRow(info, strip + std::size_t{y} * columns, columns, 0, SampleMode::Level,
                         frame + (std::size_t{y0} + y) * columns * bytes, bytes);
            }
        });
    if (!outcome.ok()) {
        out.clear();
    }
    return outcome;
}

}  // namespace korvia::codec::detail
