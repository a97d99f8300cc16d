/*
 * Checks the image filter from two sides: the filter object called directly, then the built module
 * loaded at run time and called through its exported names. A direct test builds a repeatable
 * image, passes it to Run, which works in place, and compares it with a copy taken before or with
 * Equalize applied to samples converted by hand. Those reference calls use 2 x 2 regions, 256 bins
 * and a clip of 2, the default settings, so a changed default breaks them too.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Clahe.h"
#include "FilterItself.h"
#include "korvia/test/TempRoot.h"
#include "korvia/tileequalizer/FilterExports.h"

namespace korvia::tileequalizer {
namespace {

// The sink captures this, so a Captured has to stay where it was built and outlive the calls to
// its filter.
struct Captured {
    FilterItself filter;
    std::vector<std::string> messages;
    Captured() {
        filter.SetMessageSink([this](const std::string& text) { messages.push_back(text); });
    }
};

// Brightness climbs from left to right under noise of at most top / 8, and the fixed seed gives
// the same image for the same arguments. With width 64 and top 4095 the last column reaches at
// most 63 * 4095 / 128 + 511 = 2526, so the image's own range is narrower than the 12-bit one.
std::vector<std::uint16_t> Ramp(unsigned width, unsigned height, unsigned top) {
    std::mt19937 random(3);
    std::uniform_int_distribution<unsigned> noise(0, top / 8);
    std::vector<std::uint16_t> image(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image[y * width + x] = static_cast<std::uint16_t>(std::min(top, (x * top) / (2 * width) + noise(random)));
    return image;
}

// A refusal has to return -1, set the error flag, send exactly one message and leave the samples
// alone. The lower-case entry shows that the photometric name is matched by case.
TEST(Filter, RefusesWhatItCannotFilter) {
    struct Case {
        int bitsStored, representation;
        const char* photometric;
        const char* message;
    };
    const Case cases[] = {
        {17, 0, "MONOCHROME2", "This image type cannot be filtered.\nThe 'Bits Stored' parameter is too large."},
        {12, 2, "MONOCHROME2", "Unknown Pixel Representation type.  The filter cannot be applied."},
        {12, 0, "YBR_FULL", "Unknown Photometric Interpretation type.  The filter cannot be applied."},
        {12, 0, "monochrome2", "Unknown Photometric Interpretation type.  The filter cannot be applied."},
    };
    for (const Case& c : cases) {
        // A new filter for each case keeps the message count at one and the error flag free of the
        // case before.
        Captured f;
        auto image = Ramp(64, 64, 4095);
        const auto before = image;
        EXPECT_EQ(f.filter.Run(64, 64, 16, c.bitsStored, c.representation, 0, c.photometric, image.data()), -1);
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0], c.message);
        EXPECT_TRUE(f.filter.ErrorFlag());
        EXPECT_EQ(image, before);
    }
    Captured f;
    EXPECT_EQ(f.filter.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", nullptr), -1);
    // at() throws if no message came, so the test fails instead of reading an element that is not
    // there.
    EXPECT_EQ(f.messages.at(0), "NULL Image Pointer.  Abnormal DLL Completion.");
}

// Run gives 0 by two routes. With every sample 1234 the lowest and highest are equal and the core
// answers kClaheEmptyRange, which Run does not count as an error; with a clip limit of 1 Equalize
// reports done without changing a sample.
TEST(Filter, FlatImageAndClipOneAreDoneUnchanged) {
    Captured f;
    std::vector<std::uint16_t> flat(64 * 64, 1234);
    EXPECT_EQ(f.filter.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", flat.data()), 0);
    EXPECT_EQ(flat, std::vector<std::uint16_t>(64 * 64, 1234));
    EXPECT_EQ(f.filter.LastCoreResult(), kClaheEmptyRange);

    f.filter.Settings().clipLimit = 1.0f;
    auto image = Ramp(64, 64, 4095);
    const auto before = image;
    EXPECT_EQ(f.filter.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", image.data()), 0);
    EXPECT_EQ(image, before);
    EXPECT_TRUE(f.messages.empty());
}

TEST(Filter, RegionSettingsOutOfRangeAreRefusedNotReportedDone) {
    Captured f;
    f.filter.Settings().regionsX = 17;
    auto image = Ramp(64, 64, 4095);
    const auto before = image;
    EXPECT_EQ(f.filter.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", image.data()), -1);
    EXPECT_EQ(image, before);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_TRUE(f.filter.ErrorFlag());

    // The flag describes the latest run: a good run on the same filter clears what the refused one
    // set.
    f.filter.Settings().regionsX = 2;
    EXPECT_EQ(f.filter.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", image.data()), 0);
    EXPECT_FALSE(f.filter.ErrorFlag());
    EXPECT_NE(image, before);
}

// Each format path equals equalizing the unsigned, dark-low form of the samples by hand.
TEST(Filter, SignedAndMonochrome1AreShiftedAndMirrored) {
    const unsigned w = 64, h = 64;
    const auto base = Ramp(w, h, 4095);
    // The plane comes by value, so base stays intact for the next block. ASSERT_EQ would not
    // compile here, because it returns without a value.
    auto reference = [&](std::vector<std::uint16_t> plane, unsigned lo, unsigned hi) {
        EXPECT_EQ(Equalize(plane.data(), w, h, lo, hi, 2, 2, 256, 2.0f), kClaheDone);
        return plane;
    };
    // Run is given no range, so the references use the lowest and highest sample of the image.
    // Starting from the opposite ends lets the first sample set both.
    unsigned lo = 4095, hi = 0;
    for (auto v : base) { lo = std::min<unsigned>(lo, v); hi = std::max<unsigned>(hi, v); }

    {  // signed 12-bit: shifted by 2048 and back
        std::vector<std::int16_t> image(base.size());
        for (std::size_t i = 0; i < base.size(); ++i) image[i] = static_cast<std::int16_t>(base[i] - 2048);
        Captured f;
        ASSERT_EQ(f.filter.Run(w, h, 16, 12, 1, 0, "MONOCHROME2", image.data()), 0);
        const auto expected = reference(base, lo, hi);
        for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(image[i], expected[i] - 2048) << i;
    }
    {  // unsigned 12-bit MONOCHROME1: mirrored about 4095 before and after
        auto image = base;
        Captured f;
        ASSERT_EQ(f.filter.Run(w, h, 16, 12, 0, 0, "MONOCHROME1", image.data()), 0);
        std::vector<std::uint16_t> mirrored(base.size());
        for (std::size_t i = 0; i < base.size(); ++i) mirrored[i] = static_cast<std::uint16_t>(4095 - base[i]);
        // Mirroring swaps the ends of the range: a lo of 10 and a hi of 2500 become 1595 and 4085.
        const auto expected = reference(mirrored, 4095 - hi, 4095 - lo);
        for (std::size_t i = 0; i < base.size(); ++i) ASSERT_EQ(image[i], 4095 - expected[i]) << i;
    }
    {  // signed 12-bit MONOCHROME1: mirrored inside its own range
        std::vector<std::int16_t> image(base.size());
        for (std::size_t i = 0; i < base.size(); ++i) image[i] = static_cast<std::int16_t>(base[i] - 2048);
        Captured f;
        ASSERT_EQ(f.filter.Run(w, h, 16, 12, 1, 0, "MONOCHROME1", image.data()), 0);
        std::vector<std::uint16_t> mirrored(base.size());
        // The mirror lies at hi, not at 4095, so the brightest sample becomes 0. With hi 2500, a
        // base of 500 is stored as -1548 and mirrored to 2000.
        for (std::size_t i = 0; i < base.size(); ++i) mirrored[i] = static_cast<std::uint16_t>(hi - base[i]);
        const auto expected = reference(mirrored, 0, hi - lo);
        for (std::size_t i = 0; i < base.size(); ++i)
            ASSERT_EQ(image[i], static_cast<int>(hi) - expected[i] - 2048) << i;
    }
}

TEST(Filter, GreyColourImagesEqualizeTheirValueInBothLayouts) {
    const unsigned w = 32, h = 32;
    std::vector<std::uint8_t> value(w * h);
    // 37 and 101 share no factor, so 101 pixels in a row take each value from 100 to 200 once, the
    // exact range given to Equalize below.
    for (unsigned i = 0; i < w * h; ++i) value[i] = static_cast<std::uint8_t>(100 + (i * 37) % 101);
    auto expected = value;
    ASSERT_EQ(Equalize(expected.data(), w, h, 100, 200, 2, 2, 256, 2.0f), kClaheDone);
    for (int planar : {0, 1}) {
        std::vector<std::uint8_t> rgb(3 * w * h);
        // Channel 1 of pixel 5 lies at 3 * 5 + 1 = 16 when interleaved and at 1024 + 5 = 1029 when
        // planar.
        for (unsigned i = 0; i < w * h; ++i)
            for (unsigned c = 0; c < 3; ++c) rgb[planar ? c * w * h + i : 3 * i + c] = value[i];
        // The first w*h bytes of the interleaved buffer are not the value plane; its range is still 100..200.
        Captured f;
        ASSERT_EQ(f.filter.Run(w, h, 8, 8, 0, planar, "RGB", rgb.data()), 0);
        for (unsigned i = 0; i < w * h; ++i)
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(rgb[planar ? c * w * h + i : 3 * i + c], expected[i]) << planar << " " << i;
    }
}

TEST(Filter, ColourKeepsHueAndSaturation) {
    const unsigned w = 32, h = 32;
    std::vector<std::uint8_t> rgb(3 * w * h);
    // Red is the largest channel, from 60 to 219, green is half of it and blue is 0, so the pixels
    // share one hue, but for rounding, and are fully saturated.
    for (unsigned i = 0; i < w * h; ++i) {
        const auto v = static_cast<std::uint8_t>(60 + (i * 13) % 160);
        rgb[3 * i] = v;
        rgb[3 * i + 1] = static_cast<std::uint8_t>(v / 2);
        rgb[3 * i + 2] = 0;
    }
    Captured f;
    ASSERT_EQ(f.filter.Run(w, h, 8, 8, 0, 0, "RGB", rgb.data()), 0);
    for (unsigned i = 0; i < w * h; ++i) {
        EXPECT_EQ(rgb[3 * i + 2], 0);
        // Halves do not fit in bytes: a red of 61 goes with a green of 30, not 30.5, hence the
        // tolerance of 1.
        EXPECT_NEAR(rgb[3 * i + 1], rgb[3 * i] / 2.0, 1.0) << i;
    }
}

// Without TILEEQUALIZER_MODULE the handle stays null, so a test checks it before calling Get.
// Function pointers from Get are valid only while this object lives, since its destructor closes
// the module.
struct Module {
    void* handle = nullptr;
    Module() {
        const char* path = std::getenv("TILEEQUALIZER_MODULE");
        // RTLD_NOW makes an unresolved function fail here and not in a later call; RTLD_LOCAL
        // keeps the module's names out of other libraries' lookups.
        if (path) handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    ~Module() {
        if (handle) ::dlclose(handle);
    }
    // F is a function type that callers take from the header with decltype, since dlsym returns an
    // untyped address.
    template <typename F>
    F* Get(const char* name) {
        return reinterpret_cast<F*>(::dlsym(handle, name));
    }
};

// Looking names up as plain strings works only if they are exported without C++ mangling. The root
// is declared before the module, so the module is unloaded first.
TEST(FilterExports, ModuleExportsTheEightCallsByName) {
    test::TempRoot root;
    Module module;
    ASSERT_NE(module.handle, nullptr) << ::dlerror();
    for (const char* name : {"kvGetFilterName", "kvGetFilterDescription", "kvIsSupported", "kvRunFilter",
                             "kvSettingsDialog", "kvLoadSettingsFromRegistry", "kvSaveSettingsToRegistry",
                             "kvGetErrorStr"}) {
        EXPECT_NE(::dlsym(module.handle, name), nullptr) << name;
    }
    EXPECT_STREQ(module.Get<decltype(kvGetFilterName)>("kvGetFilterName")(), "KorviaTileEqualizer");
    EXPECT_STREQ(module.Get<decltype(kvGetFilterDescription)>("kvGetFilterDescription")(),
                 "Contrast Enhancement (Korvia 1.0)");
    EXPECT_EQ(module.Get<decltype(kvIsSupported)>("kvIsSupported")(0, 0, 0), 1);
    EXPECT_STREQ(module.Get<decltype(kvGetErrorStr)>("kvGetErrorStr")(), "");

    auto run = module.Get<decltype(kvRunFilter)>("kvRunFilter");
    auto image = Ramp(64, 64, 4095);
    const auto before = image;
    EXPECT_EQ(run(64, 64, 16, 12, 0, 0, "MONOCHROME2", image.data()), 0);
    EXPECT_NE(image, before);

    // Settings saved by one host call come back through the other.
    auto load = module.Get<decltype(kvLoadSettingsFromRegistry)>("kvLoadSettingsFromRegistry");
    auto save = module.Get<decltype(kvSaveSettingsToRegistry)>("kvSaveSettingsToRegistry");
    EXPECT_EQ(save(KV_HKEY_CURRENT_USER, "Software\\Korvia Test\\Filters"), 1);
    // The answer is 1 for a key this test never saved too, so it does not tell whether values were
    // found.
    EXPECT_EQ(load(KV_HKEY_CURRENT_USER, "Software\\Korvia Test\\Missing"), 1);
    EXPECT_EQ(load(KV_HKEY_LOCAL_MACHINE, "..\\outside"), 1);
}

}  // namespace
}  // namespace korvia::tileequalizer
