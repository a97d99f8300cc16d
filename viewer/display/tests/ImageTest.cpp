/*
 * Drives CImage through a fake source and header, so that loads, failures and batch requests can
 * be counted without real files. A test adds a header, overrides some tags, builds the image, then
 * sets switches on the source and reads back both the image's state and what the source recorded.
 * Tags are taken from the header when the image is built or ReadImageTags runs, so the tests build
 * a new image after changing a header. Loads given a window leave a relayed entry for it, and such
 * tests create the handle first and destroy it at the end.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/Image.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// A 4 x 4 frame of 16-bit CT pixels in a fake source.
struct Fixture {
    FakeDSXSource source;
    // Takes the source declared above it. Members are initialised in declaration order, so
    // swapping the two would hand the factory a source that is not yet constructed.
    FakeDSXFactory factory{source};
    // Returns the source's own header, so a test can still override tags before the image is
    // built. The defaults make a frame of 4 x 4 x 2 = 32 bytes, the size a test's pixel buffer has
    // to match.
    FakeDSXHeader& Add(const std::string& sop, const std::string& series = "1.2.3", int rows = 4) {
        FakeDSXHeader& h = source.AddImage("1.2", series, sop, "CT");
        h.SetText(T(0x0028, 0x0010), std::to_string(rows));
        h.SetText(T(0x0028, 0x0011), "4");
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), "12");
        h.SetText(T(0x0028, 0x0102), "11");
        h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
        return h;
    }
    // The image gets plain pointers to the header and the factory, so the Fixture has to outlive
    // it. Tests declare the Fixture first, and locals are destroyed in reverse order.
    std::unique_ptr<CImage> Image(FakeDSXHeader& h, const std::string& sop, int frame = 0) {
        auto image = std::make_unique<CImage>(sop, &h, 0, &factory, frame);
        image->ReadImageTags();
        return image;
    }
};

}  // namespace

// The constructor alone fills these members; ReadImageTags is not called here. Both geometry
// values are cut short on purpose: a missing position component becomes DBL_MAX, which no real
// coordinate would be, while a missing direction component becomes 0. The fourth orientation
// number, 0.5, is the column direction's x.
TEST(Image, IdentifyingTagsAndGeometryFromTheHeader) {
    Fixture f;
    FakeDSXHeader& h = f.Add("9.1");
    h.SetText(T(0x0020, 0x0032), "10\\20");
    h.SetText(T(0x0020, 0x0037), "1\\0\\0\\0.5");
    h.SetText(T(0x0008, 0x103E), "Thorax");
    h.SetText(T(0x0018, 0x0086), "2");
    CImage image("9.1", &h, 3, &f.factory);
    EXPECT_EQ(image.positionPresent, 1);
    EXPECT_EQ(image.imagePosition.x, 10);
    EXPECT_EQ(image.imagePosition.y, 20);
    EXPECT_EQ(image.imagePosition.z, DBL_MAX);
    EXPECT_EQ(image.columnDirection.x, 0.5);
    EXPECT_EQ(image.columnDirection.y, 0);
    EXPECT_EQ(image.rows, 4);
    EXPECT_EQ(image.echoNumber, 2);
    EXPECT_EQ(image.seriesDescription, "Thorax");
    std::string text;
    EXPECT_TRUE(FindTagText(image.tagCache, T(0x0008, 0x0060), text));
    EXPECT_EQ(text, "CT");

    // With the last argument given, the series description is the fixed text, although the same
    // header still says Thorax.
    CImage key("9.1", &h, 3, &f.factory, 0, "KO.1");
    EXPECT_EQ(key.seriesDescription, "KEY IMAGES");

    h.SetText(T(0x0020, 0x0032), "");
    CImage empty("9.1", &h, 3, &f.factory);
    EXPECT_EQ(empty.positionPresent, 0);
}

TEST(Image, PixelsLoadReleaseAndReloadWithANotice) {
    Fixture f;
    f.source.identifier = dsx_source::kLocalDatabase;
    FakeDSXHeader& h = f.Add("9.2");
    std::vector<unsigned char> pixels(32);
    // Each pixel is two bytes with the low one first, so pixel 15 has its value 15 * 10 = 150 at
    // byte 30, the one checked after loading.
    for (int i = 0; i < 16; ++i) pixels[static_cast<std::size_t>(2 * i)] = static_cast<unsigned char>(i * 10);
    f.source.SetPixels("9.2", pixels);
    auto image = f.Image(h, "9.2");
    WindowHandle window = CreateWindowHandle();

    ASSERT_EQ(image->LoadImage(0, 0, window, 0), 1);
    ASSERT_NE(CImage::GetPixelData(image.get()), nullptr);
    EXPECT_EQ(CImage::GetPixelData(image.get())[30], 150);
    EXPECT_EQ(image->sourceLoadResult, 1);
    ASSERT_NE(image->GetAutoWL(), nullptr);
    RELAYENTRY entry;
    ASSERT_TRUE(DSXPluginManager::FetchRelayedEntry(window, {}, entry));
    EXPECT_EQ(entry.key, "9.2.0");
    EXPECT_EQ(entry.value, 1u);
    ASSERT_TRUE(TakePostedMessage(window));

    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 1);  // already there: no new request
    EXPECT_EQ(f.source.loadPixelsCalls, 1);
    image->AddUse();
    image->AddUse();
    // Two uses are held, so a plain unload is refused and the pixels stay. Passing true overrides
    // the holders and also sets the count back to 0, so the two AddUse calls need no matching
    // release.
    EXPECT_FALSE(image->UnloadImage());
    EXPECT_NE(CImage::GetPixelData(image.get()), nullptr);
    EXPECT_TRUE(image->UnloadImage(true));
    EXPECT_EQ(image->GetUseCount(), 0);
    EXPECT_EQ(CImage::GetPixelData(image.get()), nullptr);
    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 1);
    EXPECT_EQ(f.source.loadPixelsCalls, 2);
    EXPECT_EQ(f.source.liveObjects, 0) << "every image manager is deleted";
    // The reload relayed to the same window and nothing fetched it, so what is left is discarded
    // before the handle goes away.
    DSXPluginManager::DiscardRelayedEntries(&window);
    DestroyWindowHandle(window);
}

// Separates three outcomes: a load that fails returns 0, one that throws is caught and also
// returns 0 with the reason kept, and one without an image manager returns 1 but leaves no pixels.
// A caller therefore has to check GetPixelData as well as the return value.
TEST(Image, SourceFailuresLeaveTheImageWithoutPixels) {
    Fixture f;
    f.source.identifier = dsx_source::kRemoteDevices;
    FakeDSXHeader& h = f.Add("9.3");
    auto image = f.Image(h, "9.3");
    WindowHandle window = CreateWindowHandle();
    RELAYENTRY entry;

    f.source.failLoads = true;
    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 0);
    EXPECT_EQ(CImage::GetPixelData(image.get()), nullptr);
    EXPECT_EQ(image->GetAutoWL(), nullptr);
    EXPECT_FALSE(DSXPluginManager::FetchRelayedEntry(window, {}, entry)) << "no notice after a failure";

    f.source.failLoads = false;
    f.source.throwOnLoad = "DSX_STATUS_BAD_PIXEL_DATA";
    image->instanceNumber = "21", image->seriesNumber = "3";
    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 0) << "a source's error ends no command";
    EXPECT_EQ(f.source.liveObjects, 0);
    EXPECT_TRUE(image->loadFailed);
    EXPECT_EQ(image->UnreadableText(), "Image 21 of series 3 cannot be read: the pixel data is damaged or cut short.");
    // A status name the image knows is turned into a sentence; other text is passed on, with its
    // line break dropped and a full stop added. Without an instance number the message names just
    // the series.
    f.source.throwOnLoad = "File not found\n";
    image->instanceNumber.clear();
    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 0);
    EXPECT_EQ(image->UnreadableText(), "Image of series 3 cannot be read: File not found.");

    f.source.throwOnLoad.clear();
    f.source.noImageManager = true;
    EXPECT_EQ(image->LoadImage(0, 0, window, 0), 1);
    EXPECT_EQ(CImage::GetPixelData(image.get()), nullptr);
    EXPECT_EQ(image->GetPixelSum(false), 0);
    EXPECT_TRUE(DSXPluginManager::FetchRelayedEntry(window, {}, entry)) << "the notice still goes";
    DestroyWindowHandle(window);
}

// The conversion changes photometric to RGB, which is what keeps a second load from converting
// again; unloading restores YBR_FULL so that fresh pixels are converted. For (0, 128, 0) green is
// 0 + 0.714 * 128 = 91, and red, about -179, is clamped to 0. For (255, 128, 255) green is 255 -
// 0.714 * 127 = 164, and red is clamped to 255.
TEST(Image, YbrFullBecomesRgbOnEveryLoad) {
    Fixture f;
    FakeDSXHeader& h = f.source.AddImage("1.2", "1.2.3", "9.4", "US");
    h.SetText(T(0x0028, 0x0010), "1");
    h.SetText(T(0x0028, 0x0011), "2");
    h.SetText(T(0x0028, 0x0100), "8");
    h.SetText(T(0x0028, 0x0101), "8");
    h.SetText(T(0x0028, 0x0002), "3");
    h.SetText(T(0x0028, 0x0004), "YBR_FULL ");
    h.SetText(T(0x0028, 0x0006), "1");
    // Planes Y, Cb, Cr of two pixels: (0, 128, 0) and (255, 128, 255).
    f.source.SetPixels("9.4", {0, 255, 128, 128, 0, 255});
    auto image = f.Image(h, "9.4");
    ASSERT_EQ(image->LoadImage(0, 0, 0, 0), 1);
    EXPECT_EQ(image->photometric, "RGB");
    const unsigned char* p = CImage::GetPixelData(image.get());
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{0, 255, 91, 164, 0, 255}));
    // The pointer p is used again after this call, which holds because loading an image that has
    // its pixels keeps the buffer. After the unload below it has to be fetched anew.
    image->LoadImage(0, 0, 0, 0);
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{0, 255, 91, 164, 0, 255})) << "not converted twice";
    image->UnloadImage();
    EXPECT_EQ(image->photometric, "YBR_FULL");
    image->LoadImage(0, 0, 0, 0);
    p = CImage::GetPixelData(image.get());
    EXPECT_EQ(image->photometric, "RGB");
    EXPECT_EQ(p[2], 91);

    // The samples of each pixel side by side, as the file keeps them without planes.
    h.SetText(T(0x0028, 0x0006), "0");
    f.source.SetPixels("9.4", {0, 128, 0, 255, 128, 255});
    auto interleaved = f.Image(h, "9.4");
    ASSERT_EQ(interleaved->LoadImage(0, 0, 0, 0), 1);
    p = CImage::GetPixelData(interleaved.get());
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{0, 91, 0, 255, 164, 255}));
}

TEST(Image, SmallValueServices) {
    Fixture f;
    FakeDSXHeader& h = f.Add("9.5");
    auto image = f.Image(h, "9.5");
    struct Rescale {
        float slope, intercept;
        int max;
    } rescales[] = {{0, -1024, 64511}, {1, -1024, 64511}, {0.5f, 0, 32767}};
    // The top value is 65535, from the 16 allocated bits and not the 12 stored ones. A slope of 0
    // counts as 1, giving 65535 - 1024 = 64511, and 65535 * 0.5 = 32767.5 is cut to 32767.
    for (auto r : rescales) {
        image->rescaleSlope = r.slope;
        image->rescaleIntercept = r.intercept;
        EXPECT_EQ(image->GetMaxModalityValue(), r.max) << r.slope;
    }
    EXPECT_FALSE(IsObliquePlane({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}));
    EXPECT_TRUE(IsObliquePlane({1.0, 0.0, 0.0}, {0.0, 0.5, 0.866}));
    EXPECT_FALSE(IsObliquePlane({}, {}));
    struct Date {
        int y, m, d;
        bool valid;
    } dates[] = {{2000, 2, 29, true}, {1600, 2, 29, true}, {1900, 2, 29, false}, {2004, 4, 31, false},
                 {2004, 13, 1, false}, {-1, 1, 1, false},  {0, 1, 1, true}};
    for (auto d : dates) EXPECT_EQ(IsValidDate(d.y, d.m, d.d), d.valid) << d.y << "-" << d.m << "-" << d.d;
    // This UID begins with the whole of the one tested next, so matching by prefix would wrongly
    // accept it.
    image->sopClassUID = "1.2.840.10008.5.1.4.1.1.1.2.1";
    EXPECT_FALSE(image->IsProjectionXRay());
    image->sopClassUID = "1.2.840.10008.5.1.4.1.1.1";
    EXPECT_TRUE(image->IsProjectionXRay());
    EXPECT_EQ(image->GetWLPreset(8773), -1);
    image->SetWLPreset(8773, 2);
    // The first preset stored under a key wins: 5 does not replace 2.
    image->SetWLPreset(8773, 5);
    EXPECT_EQ(image->GetWLPreset(8773), 2);

    // A copy takes the cached tags and attributes but neither the header nor the presets. Tag
    // reads on it must cope with that: the pair read below sets a to 0 and does not leave the
    // caller's 1.
    CImage copy(*image);
    EXPECT_EQ(copy.GetHeader(), nullptr);
    EXPECT_TRUE(copy.presetMap.empty());
    EXPECT_EQ(copy.tagCache, image->tagCache);
    EXPECT_EQ(copy.rows, image->rows);
    copy.ReadImageTags();  // no header: nothing happens
    double a = 1, b = 1;
    copy.GetTagDoublePair(T(0x0028, 0x0030), a, b);
    EXPECT_EQ(a, 0.0);
}

TEST(Image, PixelSumReadsSignedSamples) {
    Fixture f;
    FakeDSXHeader& h = f.Add("9.6", "1.2.3", 1);
    h.SetText(T(0x0028, 0x0011), "2");
    auto image = f.Image(h, "9.6");
    *CImage::GetPixelDataAddress(image.get()) = new unsigned char[4]{0xFF, 0xFF, 0x03, 0x00};
    EXPECT_EQ(image->GetPixelSum(false), 2);  // -1 + 3
    // The count of samples comes from rows and columns, 1 x 2, so at 8 bits just the first two
    // bytes are read, -1 + -1; all four would give 1. A depth of 32 bits yields 0.
    image->bitsAllocated = 8;
    EXPECT_EQ(image->GetPixelSum(true), -1 + -1);
    image->bitsAllocated = 32;
    EXPECT_EQ(image->GetPixelSum(true), 0);
}

TEST(BatchLoading, OneRequestPerSourceAndSeries) {
    Fixture f;
    std::vector<std::unique_ptr<CImage>> owned;
    std::vector<CImage*> images;
    for (int i = 0; i < 100; ++i) {
        std::string sop = "9.7." + std::to_string(i);
        owned.push_back(f.Image(f.Add(sop, i < 60 ? "S.A" : "S.B"), sop));
        // The plain pointers stay valid while owned grows, because reallocation moves the
        // unique_ptrs and not the images they point to.
        images.push_back(owned.back().get());
    }
    images.push_back(nullptr);
    images[0]->LoadImage(0, 0, 0, 0);
    images[0]->compressionText = "LOSSY (10.0:1)";
    // The batch asks the source to fetch but fills no image: image 0, loaded just before, is named
    // in the request and still loses its old pixels and compression text. The null entry is passed
    // over, leaving 60 + 40 names in two requests.
    ASSERT_TRUE(CImage::LoadImages(images));
    ASSERT_EQ(f.source.requests.size(), 2u);
    EXPECT_EQ(f.source.requests[0].first, "S.A");
    EXPECT_EQ(f.source.requests[0].second.size(), 60u);
    EXPECT_EQ(f.source.requests[0].second[0], "9.7.0");
    EXPECT_EQ(f.source.requests[1].second.size(), 40u);
    EXPECT_EQ(CImage::GetPixelData(images[0]), nullptr);
    EXPECT_TRUE(images[0]->compressionText.empty());
    EXPECT_EQ(f.source.liveObjects, 0);

    EXPECT_TRUE(CImage::LoadImages({}));
    images[1]->AddUse();
    // An empty list succeeds, but a list whose images are all in use returns false.
    EXPECT_FALSE(CImage::LoadImages({images[1]})) << "only pinned images";
    EXPECT_FALSE(CImage::LoadImageList(images, images));

    f.source.requests.clear();
    // Images 2 and 70 lie in different series, yet thumbnails go out as one request where
    // LoadImages would make two.
    ASSERT_TRUE(CImage::LoadImagesForThumbnails({images[2], images[70]}, false));
    ASSERT_EQ(f.source.thumbnailRequests.size(), 1u);
    EXPECT_EQ(f.source.thumbnailRequests[0].first, "");

    images[3]->LoadImage(0, 0, 0, 0);
    // Pixels may be dropped only once the image manager is there; otherwise a failed batch would
    // blank an image already shown.
    f.source.noImageManager = true;
    EXPECT_FALSE(CImage::LoadImages({images[3]}));
    EXPECT_NE(CImage::GetPixelData(images[3]), nullptr) << "left untouched";
}

// Idle thumbnail images go back in one batch per source; a held image keeps its pixels, and a
// source without an image manager does not keep the others from giving theirs back.
TEST(BatchLoading, AReleasedBatchGivesThePixelsOfUnheldImagesBack) {
    Fixture f;
    std::vector<std::unique_ptr<CImage>> owned;
    for (int i = 0; i < 3; ++i) {
        const std::string sop = "9.8." + std::to_string(i);
        owned.push_back(f.Image(f.Add(sop, "S.A"), sop));
        owned.back()->LoadImage(0, 0, 0, 0);
        ASSERT_NE(CImage::GetPixelData(owned.back().get()), nullptr);
    }
    owned[1]->AddUse();
    CImage::SubmitImageBatch({owned[0].get(), nullptr, owned[1].get()}, false);
    ASSERT_EQ(f.source.batches.size(), 1u);
    // The held image is still named to the source; its use count protects just its own pixels.
    EXPECT_EQ(f.source.batches[0].first, (std::vector<std::string>{"9.8.0", "9.8.1"}));
    EXPECT_FALSE(f.source.batches[0].second);
    EXPECT_EQ(CImage::GetPixelData(owned[0].get()), nullptr);
    EXPECT_NE(CImage::GetPixelData(owned[1].get()), nullptr) << "held";
    EXPECT_EQ(f.source.liveObjects, 0);

    // Unlike LoadImages, a release needs no image manager to free the pixels.
    f.source.noImageManager = true;
    CImage::SubmitImageBatch({owned[2].get()}, false);
    EXPECT_EQ(CImage::GetPixelData(owned[2].get()), nullptr);
    owned[1]->ReleaseUse();
}
