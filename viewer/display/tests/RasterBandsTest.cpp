#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../src/Raster.h"

namespace raster = korvia::viewer::raster;

namespace {

// Guard bytes around and between the rows: a band written past its rows, or a row left out,
// shows as a changed or an unchanged guard.
constexpr std::uint8_t kGuard = 0xA5;
constexpr int kPad = 7;

struct Sampled {
    std::vector<std::uint8_t> bytes;
    std::ptrdiff_t stride = 0;
};

Sampled Sample(const raster::View& v, const raster::Resampling& r, const std::vector<std::uint8_t>& table,
               bool upwards, unsigned jobs) {
    Sampled s;
    s.stride = r.dw + kPad;
    s.bytes.assign(static_cast<std::size_t>(s.stride) * (r.dh + 2), kGuard);
    std::uint8_t* first = s.bytes.data() + s.stride;
    std::ptrdiff_t stride = s.stride;
    if (upwards) {
        first += static_cast<std::ptrdiff_t>(r.dh - 1) * s.stride;
        stride = -stride;
    }
    EXPECT_TRUE(raster::ResampleNearestThrough(v, r, table.data(), table.size(), first, stride, jobs));
    return s;
}

}  // namespace

// Rows shared among threads give the one thread's pixels byte for byte, on odd sizes, crop
// offsets, enlarged (rows repeated across a band's edge), shrunk, turned and mirrored, upwards
// rows, 8- and 16-bit samples beyond the table; and they are what Resample and ApplyLUT give.
TEST(RasterBands, TwoOrMoreThreadsGiveTheOneThreadsPixels) {
    const int w = 509, h = 311;
    std::vector<std::uint16_t> wide(static_cast<std::size_t>(w) * h);
    std::vector<std::uint8_t> narrow(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 18);  // up to 16383: past the table
        narrow[i] = static_cast<std::uint8_t>(i * 37 + i / w);
    }
    std::vector<std::uint8_t> table(4001);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 / 11);

    struct Case {
        const char* name;
        bool wide;
        double tx, ty, ex, ey;
        int dw, dh;
        raster::Orientation orientation;
        bool upwards;
    };
    const Case cases[] = {
        {"enlarged, odd size", true, 0, 0, w, h, 577, 301 * 3, {}, false},
        {"crop offset, enlarged 2.3x", true, 13.5, 7.25, 101, 97, 233, 223, {}, true},
        {"shrunk", true, 3, 1, w - 3, h - 1, 211, 97, {}, false},
        {"mirrored, one quarter turn", true, 0, 0, h, w, 301, 499, {true, 1}, true},
        {"three quarter turns, offset", true, 5.5, 11, h - 9, w - 20, 367, 581, {false, 3}, false},
        {"8-bit, half turn", false, 2, 3, w - 4, h - 6, 575, 573, {false, 2}, true},
        {"a single column", false, 100, 0, 1, h, 1, 400, {}, false},
        {"rows fewer than a band", true, 0, 0, w, h, 333, 5, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raster::View v;
        v.width = w;
        v.height = h;
        v.wide = c.wide;
        v.band[0] = c.wide ? static_cast<const void*>(wide.data()) : narrow.data();
        v.stride = w;
        raster::Resampling r;
        r.orientation = c.orientation;
        r.tx = c.tx, r.ty = c.ty, r.ex = c.ex, r.ey = c.ey;
        r.dw = c.dw, r.dh = c.dh;
        r.maxValue = c.wide ? 65535 : 255;
        const Sampled one = Sample(v, r, table, c.upwards, 1);
        for (unsigned jobs : {2u, 3u, 8u}) {
            const Sampled many = Sample(v, r, table, c.upwards, jobs);
            ASSERT_EQ(many.bytes, one.bytes) << jobs << " threads";
        }

        // the rows as the separate steps make them, and the guards untouched
        raster::Image resampled, looked;
        ASSERT_TRUE(raster::Resample(v, r, resampled));
        raster::ApplyLUT(resampled, table.data(), table.size(), looked);
        for (int y = 0; y < r.dh; ++y) {
            const std::size_t at = static_cast<std::size_t>(c.upwards ? r.dh - y : y + 1) * one.stride;
            ASSERT_EQ(std::memcmp(&one.bytes[at], &looked.u8[static_cast<std::size_t>(y) * r.dw], r.dw), 0) << "row " << y;
            for (int k = 0; k < kPad; ++k) ASSERT_EQ(one.bytes[at + r.dw + k], kGuard) << "row " << y;
        }
        for (int k = 0; k < one.stride; ++k) {
            ASSERT_EQ(one.bytes[k], kGuard);
            ASSERT_EQ(one.bytes[one.bytes.size() - 1 - k], kGuard);
        }
    }
}
