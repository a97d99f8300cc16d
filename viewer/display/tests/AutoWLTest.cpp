/*
 * Checks the window width and centre that CAutoWL works out from raw pixel bytes, rescale values,
 * modality and photometric text. Most inputs go through Compute, which builds a CAutoWL for one
 * call and returns both results together. The cases cover the histogram with method 0 and the full
 * range with method 16, then a mammogram's brightest values and missing pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvia/viewer/AutoWL.h"

using korvia::viewer::CAutoWL;

namespace {

// Stores each value as a 16-bit word in the machine's byte order. Negative values wrap: -100
// becomes 65436.
std::vector<unsigned char> Words(const std::vector<int>& values) {
    std::vector<unsigned char> bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto w = static_cast<std::uint16_t>(values[i]);
        std::memcpy(bytes.data() + 2 * i, &w, 2);
    }
    return bytes;
}

struct Window {
    float width, centre;
};

Window Compute(const std::vector<unsigned char>& pixels, int count, int pixrep, int highBit, const char* photometric,
           double slope, double intercept, const char* modality, int method) {
    CAutoWL wl(1, count, pixrep, highBit, photometric, slope, intercept, modality, pixels.data());
    Window w{};
    wl.GetWindowLevel(&w.width, &w.centre, method);
    return w;
}

}  // namespace

TEST(AutoWL, HistogramAndFullRangeCases) {
    std::vector<int> ramp;  // 0..255 four times: 256 evenly filled bins
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v) ramp.push_back(v);
    std::vector<int> ct12;  // 0..4095
    for (int v = 0; v < 4096; ++v) ct12.push_back(v);
    // The first 100 values are -100; the resize adds 100 values of 100.
    std::vector<int> symmetric(100, -100);
    symmetric.resize(200, 100);

    // The rescaled results follow from the plain ones. Slope 2 with intercept 10 turns 102 and 126
    // into 2 * 102 = 204 and 2 * 126 + 10 = 262. The 12-bit full range centres on 2047 - 1024 =
    // 1023.
    struct Case {
        const char* name;
        std::vector<unsigned char> pixels;
        int count, pixrep, highBit;
        const char* photometric;
        double slope, intercept;
        const char* modality;
        int method;
        float width, centre;
    } cases[] = {
        {"constant value: all in bin 0", std::vector<unsigned char>(64, 100), 64, 0, 7, "MONOCHROME2", 1, 0, "CT", 0, 0,
         100},
        {"CT counts bins 38 to 216", Words(ramp), 1024, 0, 15, "MONOCHROME2", 1, 0, "CT", 0, 102, 126},
        {"other modality counts every bin", Words(ramp), 1024, 0, 15, "MONOCHROME2", 1, 0, "OT", 0, 147, 127},
        {"slope 2 doubles the width", Words(ramp), 1024, 0, 15, "MONOCHROME2", 2, 10, "CT", 0, 204, 262},
        {"slope 0 keeps the width and adds the intercept", Words(ramp), 1024, 0, 15, "MONOCHROME2", 0, -1000, "CT",
         0, 102, -874},
        {"signed 16-bit centre moves up by 2^15", Words(symmetric), 200, 1, 15, "MONOCHROME2", 1, 0, "OT", 0, 199,
         32768},
        {"full range with rescale", Words(ct12), 4096, 0, 11, "MONOCHROME2", 1, -1024, "CT", 16, 4095, 1023},
        {"full range of RGB reads no pixels", {}, 0, 0, 7, "RGB", 1, 0, "US", 16, 255, 127},
        {"full range of YBR", {}, 0, 0, 7, "YBR_FULL_422", 1, 0, "US", 16, 255, 127},
    };
    for (const auto& c : cases) {
        Window w = Compute(c.pixels, c.count, c.pixrep, c.highBit, c.photometric, c.slope, c.intercept, c.modality,
                       c.method);
        // Exact comparison works because the expected values are whole numbers that a float holds
        // exactly.
        EXPECT_EQ(w.width, c.width) << c.name;
        EXPECT_EQ(w.centre, c.centre) << c.name;
    }
}

TEST(AutoWL, MonochromeOneMammogramIgnoresTheTopBins) {
    std::vector<unsigned char> a(1000, 100), b(1000, 100);
    a[0] = b[0] = 0;
    a[1] = 255;
    // Gives b 399 pixels from 230 to 255, where a has a single 255. Both keep 0 as lowest and 255
    // as highest value, so only the filling of the top bins could make the windows differ.
    for (int i = 1; i < 400; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(230 + i % 26);
    b[1] = 255;
    Window wa = Compute(a, 1000, 0, 7, "MONOCHROME1", 1, 0, "MG", 0);
    Window wb = Compute(b, 1000, 0, 7, "MONOCHROME1", 1, 0, "MG", 0);
    EXPECT_EQ(wa.width, wb.width);
    EXPECT_EQ(wa.centre, wb.centre);
}

TEST(AutoWL, NoPixelsGiveZeroes) {
    CAutoWL wl(4, 4, 0, 7, "MONOCHROME2", 1, 0, "CT", nullptr);
    // Starting from -1 shows that the zeroes are really written.
    float width = -1, centre = -1;
    wl.GetWindowLevel(&width, &centre, 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(centre, 0);
}
