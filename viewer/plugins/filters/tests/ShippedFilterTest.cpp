// The contrast filter the installation ships, registered and applied as the viewer does: the
// image's pixels come out as the filter's own core makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "FilterItself.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/filters/FilterApplicator.h"
#include "korvia/viewer/filters/FilterHost.h"

namespace fs = std::filesystem;

namespace {

// A 64 x 64 16-bit ramp of 12 stored bits with a darker block, as a CT slice holds it.
std::vector<std::uint16_t> ShippedFilterSamples() {
    // The largest ramp value is 63 * 40 + 63 * 7 = 2961, which fits 12 bits, so the modulo never
    // wraps. In the block, x = 10 and y = 10 give 470 / 4 = 117.
    std::vector<std::uint16_t> samples(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) samples[static_cast<std::size_t>(y * 64 + x)] = static_cast<std::uint16_t>((x * 40 + y * 7) % 4096 / (x < 20 && y < 20 ? 4 : 1));
    return samples;
}

}  // namespace

// Goes the whole way: register a copy, look up its stored path, connect to that path and filter an
// image, then run the filter's core directly on the same samples and compare.
TEST(ShippedFilter, TheTileEqualizerRegisteredAndAppliedGivesItsOwnOutput) {
    korvia::test::TempRoot root;
    const fs::path copy = root.path() / "TileEqualizer.so";
    fs::copy_file(TILE_EQUALIZER, copy);
    // Sets the mode outright, because the host refuses a file that group or others can write.
    fs::permissions(copy, fs::perms::owner_all);
    ASSERT_TRUE(korvia::viewer::filters::RegisterFilter(copy.string()));
    std::vector<std::string> names;
    ASSERT_TRUE(korvia::viewer::filters::GetInstalledFilters(names));
    ASSERT_EQ(names.size(), 1u);
    korvia::viewer::filters::CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(korvia::viewer::filters::GetFilterPath(names[0]))) << wrapper.LastError();

    const std::vector<std::uint16_t> samples = ShippedFilterSamples();
    korvia::viewer::CImage image("1.2.3", nullptr, 0, nullptr);
    image.columns = image.rows = 64;
    image.bitsAllocated = 16, image.bitsStored = 12, image.highBit = 11;
    image.photometric = "MONOCHROME2";
    image.modality = "CT";
    // Two bytes per sample, as the image keeps its pixels as plain bytes.
    auto* data = new unsigned char[samples.size() * 2];
    std::memcpy(data, samples.data(), samples.size() * 2);
    *korvia::viewer::CImage::GetPixelDataAddress(&image) = data;
    korvia::viewer::filters::FilterApplicator::RunFilterOnImage(wrapper, image);

    std::vector<std::uint16_t> expected = samples;
    korvia::tileequalizer::FilterItself core;
    // The arguments must match the image set up above, 64 x 64 with 12 of 16 bits stored, or the
    // two outputs could differ for that reason alone.
    ASSERT_EQ(core.Run(64, 64, 16, 12, 0, 0, "MONOCHROME2", expected.data()), 0);
    ASSERT_NE(expected, samples) << "the core changed nothing: the comparison shows nothing";
    std::vector<std::uint16_t> filtered(samples.size());
    std::memcpy(filtered.data(), korvia::viewer::CImage::GetPixelData(&image), filtered.size() * 2);
    EXPECT_EQ(filtered, expected);
}
