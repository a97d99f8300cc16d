// Thumbnail pictures, their size setting and readiness, the label, the drag block, the panel's
// size rules and the rebuild's study list.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "korvia/audit/AuditEvents.h"
#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/thumbnails/PanelBar.h"
#include "korvia/viewer/thumbnails/SeriesDrag.h"
#include "korvia/viewer/thumbnails/StudyEntries.h"
#include "korvia/viewer/thumbnails/Thumbnail.h"
#include "korvia/viewer/thumbnails/ThumbnailSheet.h"
#include "korvia/viewer/thumbnails/ThumbnailSize.h"

using namespace korvia;
using korvia::viewer::CImage;
using korvia::viewer::CSeriesNode;
using korvia::viewer::CStudyNode;
using korvia::viewer::CTree;
using namespace korvia::viewer::thumbnails;

namespace {

// Lets the tests write group and element as plain int literals; both have to fit in 16 bits, as
// the casts cut off anything above.
DSXTag T(int group, int element) { return DSXMakeTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element)); }

// Gives the tests images from a fake source held in memory. The member order matters: the factory
// refers to the source, and the images point to the factory and to headers the source handed out,
// so the images are declared last and destroyed first.
struct ImageFixture : ::testing::Test {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    std::vector<std::unique_ptr<CImage>> images;

    void SetUp() override {
        // Initialize accepts only sources whose identifier it knows. Without one of those here,
        // the thumbnails of these tests would be refused, as the foreign source in the
        // initialisation test is.
        source.identifier = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
        // The environment is shared by the whole process. It is reset before and after each test,
        // so that callbacks capturing one test's local variables are not called in the next.
        Environment() = ThumbnailEnvironment{};
    }
    void TearDown() override { Environment() = ThumbnailEnvironment{}; }

    // An unsigned 12-bit ramp, dark at the left and bright at the right, windowed over its range.
    CImage* Ramp(const std::string& sop, const std::string& photometric = "MONOCHROME2", int size = 64) {
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, "CR");
        h.SetText(T(0x0028, 0x0010), std::to_string(size));
        h.SetText(T(0x0028, 0x0011), std::to_string(size));
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), "12");
        h.SetText(T(0x0028, 0x0102), "11");
        h.SetText(T(0x0028, 0x0103), "0");
        h.SetText(T(0x0028, 0x0004), photometric);
        h.SetText(T(0x0028, 0x0002), "1");
        h.SetText(T(0x0028, 0x1050), "2048");
        h.SetText(T(0x0028, 0x1051), "4096");
        std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 2);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Spreads 0 to 4095 over the columns, so the size must be at least 2. With size 4
                // the columns hold 0, 1365, 2730 and 4095.
                const auto v = static_cast<std::uint16_t>(x * 4095 / (size - 1));
                // The buffer holds bytes, so the 16-bit value is copied in rather than stored
                // through a cast pointer.
                std::memcpy(&pixels[static_cast<std::size_t>(2 * (y * size + x))], &v, 2);
            }
        source.SetPixels(sop, pixels);
        images.push_back(std::make_unique<CImage>(sop, &h, 0, &factory));
        images.back()->LoadAttributes();
        // The fixture keeps the image; a test that hands it to a study has to release it from the
        // list first.
        return images.back().get();
    }
    // An 8 by 8 image with three interleaved bytes a pixel, all of it the same red. A uniform
    // picture lets a test read any pixel without minding scaling or row order.
    CImage* Colour(const std::string& sop) {
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.4", sop, "US");
        h.SetText(T(0x0028, 0x0010), "8");
        h.SetText(T(0x0028, 0x0011), "8");
        h.SetText(T(0x0028, 0x0100), "8");
        h.SetText(T(0x0028, 0x0101), "8");
        h.SetText(T(0x0028, 0x0102), "7");
        h.SetText(T(0x0028, 0x0004), "RGB");
        h.SetText(T(0x0028, 0x0002), "3");
        std::vector<unsigned char> pixels(8 * 8 * 3);
        // The vector starts as zeros, so setting the first byte of each triple leaves green and
        // blue at 0.
        for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 200;  // red
        source.SetPixels(sop, pixels);
        images.push_back(std::make_unique<CImage>(sop, &h, 0, &factory));
        images.back()->LoadAttributes();
        return images.back().get();
    }
    // Most texts carry blanks around them, so a test can tell which fields Initialize trims and
    // which it keeps as given.
    static bool Init(CThumbnail& t, CImage* image) {
        return t.Initialize(0, image, " A ", " 1.2 ", "B", "C", " D ", " 1.2.3 ", " Series 1 ", "E", " P1 ", " key ");
    }
    // Grey of the bitmap at (x, y) counted from the top.
    static int Grey(const CThumbnail& t, int x, int y) {
        // The rows are stored bottom first, so y is turned round: (2, 100) reads byte (200 - 1 -
        // 100) * 200 + 2 = 19802. This fits only grey pictures, with one byte a pixel.
        const std::vector<unsigned char> p = t.Pixels();
        return p[static_cast<std::size_t>((kThumbnailEdge - 1 - y) * kThumbnailEdge + x)];
    }
};

}  // namespace

TEST(ThumbnailSize, ModesAndTheLargestDisplay) {
    struct Case {
        int width, height, edge;
    } displays[] = {{1280, 1024, 64}, {1920, 1200, 112}, {2560, 1600, 200}, {1024, 2000, 112}};
    // The second display decides in each case, by its larger side whether that is width or height.
    // Both limits belong to the smaller size: 1280 still gives 64, and the upright display with
    // 2000 still gives 112.
    for (const Case& c : displays) {
        SetDisplaySizes([c] { return std::vector<std::pair<int, int>>{{800, 600}, {c.width, c.height}}; });
        // The mode is automatic already from the second case on; the edge changes all the same
        // because automatic is never skipped as unchanged.
        SetThumbnailSizeMode(kSizeAutomatic);
        EXPECT_EQ(ThumbnailSize().width, c.edge) << c.width << "x" << c.height;
        EXPECT_EQ(ThumbnailSize().height, c.edge);
    }
    // A null pointer leaves an empty function, which is not called; the largest dimension then
    // stays 0.
    SetDisplaySizes(nullptr);
    EXPECT_EQ(GetLargestDisplayDimension(), 0);
    SetThumbnailSizeMode(kSizeAutomatic);
    EXPECT_EQ(ThumbnailSize().width, 64) << "no display known: small";
    // Modes outside the known ones, 7 and -1, take the large edge, yet the setting keeps the
    // number it was given.
    for (auto [mode, edge] : {std::pair{1, 64}, {2, 112}, {3, 200}, {7, 200}, {-1, 200}}) {
        SetThumbnailSizeMode(mode);
        EXPECT_EQ(ThumbnailSize().width, edge) << mode;
        EXPECT_EQ(ThumbnailSize().mode, mode);
    }
    // The setting outlives this test, so it is put back to automatic for those that follow.
    SetThumbnailSizeMode(kSizeAutomatic);
}

TEST(Thumbnail, ProgressDecidesWhenAStreamingImageRenders) {
    struct Case {
        const char* text;
        bool percent, finished, render;
    } cases[] = {
        {"9%", true, false, false},       {"10%", true, false, true},      {"9.9%", true, false, false},
        {"%", true, false, false},        {"abc", true, false, false},     {"Q(250", false, false, true},
        {"Q(251", false, false, false},   {"Q:250", false, false, true},   {"(100", false, false, false},
        {"", false, false, false},        {"", false, true, true},         {"", true, true, true},
    };
    // A percent text needs a whole number of at least 10, so 9.9% is too early and a text without
    // a number never suffices. The Q texts count the other way and render at 250 or less. A
    // finished image renders whatever its text says, even when that is empty.
    for (const Case& c : cases)
        EXPECT_EQ(ProgressAllowsRender(c.text, c.percent, c.finished), c.render)
            << "'" << c.text << "' percent " << c.percent << " finished " << c.finished;
}

TEST(Thumbnail, ALabelWiderThanTheCellEndsInDots) {
    auto measure = [](const std::string& s) { return static_cast<int>(s.size()) * 6; };  // 6 px a character
    EXPECT_EQ(FitLabel("CT #2: Head", 200, measure), "CT #2: Head");
    const std::string cut = FitLabel("A very long series description of a study", 120, measure);
    EXPECT_TRUE(cut.ends_with("...")) << cut;
    // The 17 kept characters and three dots make 20 characters of 6 pixels, which is exactly the
    // 120 allowed.
    EXPECT_LE(measure(cut), 120);
    EXPECT_EQ(cut, "A very long serie...");  // 120 * 42 / 252 - 3 = 17 characters
    // a narrow font's widths never let the text overflow
    auto uneven = [](const std::string& s) { return static_cast<int>(s.size()) * 6 + (s.ends_with("...") ? 30 : 0); };
    // The dots cost 30 pixels more here, so the cut of 17 characters found above would measure
    // 150. The result has to be measured again and shortened: at most 12 characters with the dots,
    // 15 * 6 + 30, fit into 120.
    EXPECT_LE(uneven(FitLabel("A very long series description of a study", 120, uneven)), 120);
    CThumbnailInfo info;
    info.label = "MR #3";
    info.echoText = "2";
    EXPECT_EQ(FullLabel(info), "MR #3, Echo: 2");
}

TEST_F(ImageFixture, InitialisationKeepsTheTextsAndTheSourcesItKnows) {
    CThumbnail none;
    // Without an image there is nothing to take a picture from, and the initialisation reports
    // failure.
    EXPECT_FALSE(Init(none, nullptr));
    CThumbnail grey;
    ASSERT_TRUE(Init(grey, Ramp("1.2.3.1")));
    EXPECT_EQ(grey.studyUID, "1.2");
    EXPECT_EQ(grey.seriesUID, "1.2.3");
    EXPECT_EQ(grey.label, "Series 1");
    EXPECT_EQ(grey.studyTextD, " D ") << "the tenth study text keeps its blanks";
    EXPECT_EQ(grey.studyKeyText, "key");
    EXPECT_EQ(grey.BitsPerPixel(), 8);
    // One byte a pixel for a grey image and four for a colour one, on a bitmap of 200 by 200
    // whatever the size of the image: the ramp is 64 wide, the colour image 8.
    EXPECT_EQ(grey.Pixels().size(), 200u * 200u);
    // The bitmap exists from the initialisation on, but it counts as rendered only after Update
    // has made the picture.
    EXPECT_FALSE(grey.IsRendered());
    CThumbnail colour;
    ASSERT_TRUE(Init(colour, Colour("1.2.4.1")));
    EXPECT_EQ(colour.BitsPerPixel(), 32);
    EXPECT_EQ(colour.Pixels().size(), 200u * 200u * 4u);

    // Changed before the image is made, so that image and thumbnail both meet the unknown source.
    source.identifier = "{F0000000-0000-4000-8000-00000000FA4E}";
    CThumbnail foreign;
    EXPECT_FALSE(Init(foreign, Ramp("1.2.3.2"))) << "a source outside the four known gets no thumbnail";

    // Left equals right, so the rectangle has no width and is refused.
    EXPECT_FALSE(grey.SetRect(10, 10, 10, 50));
    EXPECT_EQ(grey.Rect().right, 200) << "an empty rectangle keeps the old one";
    EXPECT_TRUE(grey.SetRect(10, 10, 74, 74));
}

TEST_F(ImageFixture, UpdateRendersOnceAndAuditsOnce) {
    int audits = 0;
    std::string audited;
    // The callback refers to the local variables above, so it is of use only while this test runs;
    // TearDown takes it out of the shared environment.
    Environment().audit = [&](std::uint32_t event, const std::string& study, const std::string&, const std::string&,
                              const std::string&) {
        ++audits;
        EXPECT_EQ(event, korvia::audit::kAuditEventInstancesAccessed);
        audited = study;
    };
    // Byte 0 serves as a marker: 77 there means that the placeholder was drawn and no picture has
    // replaced it.
    Environment().drawPlaceholder = [](unsigned char* bits, int) { bits[0] = 77; };
    CThumbnail t;
    ASSERT_TRUE(Init(t, Ramp("1.2.3.1")));
    EXPECT_EQ(t.Pixels()[0], 77) << "the placeholder until it renders";
    ASSERT_EQ(t.Update(), 1);
    EXPECT_TRUE(t.IsRendered());
    EXPECT_TRUE(t.IsLoadRequested());
    // Column 2 of 200 is close to black and column 197 close to white. The wide limits leave room
    // for the scaling from 64 to 200 pixels.
    EXPECT_LT(Grey(t, 2, 100), 40) << "dark at the left";
    EXPECT_GT(Grey(t, 197, 100), 215) << "bright at the right";
    // The thumbnail is final already; a further call reports that again without repeating the work
    // that must happen once.
    EXPECT_EQ(t.Update(), 1);
    EXPECT_EQ(audits, 1) << "a second update writes no second audit entry";

    CThumbnail inverted;
    ASSERT_TRUE(Init(inverted, Ramp("1.2.3.2", "MONOCHROME1")));
    ASSERT_EQ(inverted.Update(), 1);
    EXPECT_GT(Grey(inverted, 2, 100), 215) << "MONOCHROME1 renders inverted";
    EXPECT_LT(Grey(inverted, 197, 100), 40);

    // an image still streaming below the threshold keeps its placeholder and is retried
    CThumbnail streaming;
    ASSERT_TRUE(Init(streaming, Ramp("1.2.3.3")));
    // The progress 400 is above the limit of 250, so Update returns 0, which means that it is
    // worth asking again. With 200 the same thumbnail renders, which shows that the refused
    // attempt left nothing behind that blocks a later one.
    streaming.streamState = [](const CImage&) { return StreamState{false, false, "Q(400"}; };
    EXPECT_EQ(streaming.Update(), 0);
    EXPECT_FALSE(streaming.IsRendered());
    streaming.streamState = [](const CImage&) { return StreamState{false, false, "Q(200"}; };
    EXPECT_EQ(streaming.Update(), 1);
}

TEST_F(ImageFixture, AnImageItsSourceCannotGiveShowsWhyInsteadOfLoadingForEver) {
    Environment().drawPlaceholder = [](unsigned char* bits, int) { bits[0] = 77; };
    std::string drawn;
    Environment().drawFailure = [&](unsigned char* bits, int, const std::string& why) {
        bits[0] = 99;
        drawn = why;
    };
    CImage* image = Ramp("1.2.3.9");
    // Set after Ramp, which has read the attributes by then: the failure meets only the loading of
    // the pixels.
    source.throwOnLoad = "This image is not in this station's image store (/store).";
    CThumbnail t;
    ASSERT_TRUE(Init(t, image));
    // A failed load returns 1 just as a success does, because the result means final and not good.
    // With 0 the thumbnail would count as unfinished and be asked for again.
    EXPECT_EQ(t.Update(), 1);
    EXPECT_TRUE(t.IsRendered()) << "done: the generator stops asking";
    EXPECT_EQ(t.Pixels()[0], 99) << "the reason, not the placeholder";
    EXPECT_EQ(drawn, source.throwOnLoad);
    // The source's own words are kept on the image as well as drawn, so they can be read there
    // after the thumbnail is done.
    EXPECT_EQ(image->loadFailure, source.throwOnLoad);
    // Once the source gives it, the failure is gone from the image.
    source.throwOnLoad.clear();
    // The failure is not permanent for the image: a later load tries the source again, and its
    // success clears the text.
    EXPECT_EQ(image->LoadImage(0, 0, 0, 0), 1);
    EXPECT_TRUE(image->loadFailure.empty());
}

// An image whose pixels cannot be read gets a picture that says so, once, instead of
// "Loading ..." for ever; one still to come keeps the placeholder.
TEST_F(ImageFixture, AnImageThatCannotBeReadSaysSoInsteadOfLoading) {
    Environment().drawPlaceholder = [](unsigned char* bits, int) { bits[0] = 77; };
    std::string drawn;
    Environment().drawFailure = [&](unsigned char* bits, int, const std::string& why) {
        bits[0] = 99;
        drawn = why;
    };
    CThumbnail damaged;
    ASSERT_TRUE(Init(damaged, Ramp("1.2.3.8")));
    // Here the load fails without giving a reason, unlike the thrown text in the test before, so
    // the picture shows a general message.
    source.failLoads = true;
    EXPECT_EQ(damaged.Update(), 1);
    EXPECT_TRUE(damaged.IsRendered()) << "not waited for";
    EXPECT_EQ(damaged.Pixels()[0], 99);
    EXPECT_EQ(drawn, "Unable to display image");

    // an image that loads renders as before
    source.failLoads = false;
    CThumbnail again;
    ASSERT_TRUE(Init(again, Ramp("1.2.3.9")));
    ASSERT_EQ(again.Update(), 1);
    EXPECT_GT(Grey(again, 197, 100), 215);
}

TEST_F(ImageFixture, AColourImageRendersInColour) {
    CThumbnail t;
    ASSERT_TRUE(Init(t, Colour("1.2.4.1")));
    ASSERT_EQ(t.Update(), 1);
    const std::vector<unsigned char> p = t.Pixels();
    // Four bytes a pixel: the pixel at (100, 100) starts at byte 80400. The image is uniform, so
    // it does not matter that rows are stored bottom first.
    const std::size_t at = (100 * 200 + 100) * 4;  // blue, green, red
    EXPECT_GT(p[at + 2], 150);
    EXPECT_LT(p[at + 1], 40);
}

namespace {

// An index record's header: only the attributes the index keeps until the file is read, and the
// read waits until the test lets it go on.
class HeldFileHeader : public dsx::FakeDSXHeader {
public:
    // The flag changes under the lock, so the loading thread cannot miss the signal between
    // testing the flag and going to sleep.
    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // Called by the loading thread, which stops here and leaves the test thread free to check the
    // thumbnail meanwhile.
    int Load(int kind, const char* study, const char* series, const char* sop) override {
        std::unique_lock<std::mutex> hold(lock_);
        // Testing the flag also covers a release that came before the load: the wait then returns
        // at once.
        changed_.wait(hold, [this] { return released_; });
        return FakeDSXHeader::Load(kind, study, series, sop);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
};

}  // namespace

// The generator asks the preloader for an image that is not on screen and goes on while the
// loading thread reads its file: the picture is made only from the file's own rescale and window.
TEST_F(ImageFixture, AThumbnailWaitsForTheAttributesThatComeWithItsImagesFile) {
    const std::string sop = "1.2.3.9";
    HeldFileHeader header;
    header.SetKind(0);  // the index's record until the file is read
    const std::pair<int, std::string> record[] = {
        {0x00080018, sop}, {0x0020000D, "1.2"}, {0x0020000E, "1.2.3"}, {0x00080060, "CT"},
        {0x00280010, "64"}, {0x00280011, "64"}, {0x00280100, "16"}, {0x00280101, "12"}, {0x00280102, "11"},
        {0x00280103, "0"}, {0x00280004, "MONOCHROME2"}, {0x00280002, "1"}};
    // A marked tag counts as known from the index. The four set after this loop are not marked, so
    // they become readable only once the file is loaded.
    for (const auto& [tag, text] : record) {
        header.SetText(static_cast<DSXTag>(tag), text);
        header.MarkRecordTag(static_cast<DSXTag>(tag));
    }
    // In the file only: read without them, every stored value lies above the window (all white).
    header.SetText(T(0x0028, 0x1052), "-3000");
    header.SetText(T(0x0028, 0x1053), "1");
    header.SetText(T(0x0028, 0x1050), "-1000");
    header.SetText(T(0x0028, 0x1051), "2000");
    // Makes the image known to the source, which needs it to hand out the pixels; the image under
    // test reads its attributes from the held header instead.
    source.AddImage("1.2", "1.2.3", sop, "CT");
    std::vector<unsigned char> pixels(64 * 64 * 2);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto v = static_cast<std::uint16_t>(x * 4095 / 63);
            std::memcpy(&pixels[static_cast<std::size_t>(2 * (y * 64 + x))], &v, 2);
        }
    source.SetPixels(sop, pixels);
    // LoadAttributes is not called here, unlike in Ramp, so the image starts with what the
    // thumbnail and the load make it read.
    CImage image(sop, &header, 0, &factory);

    viewer::CPreloadImage preloader;
    viewer::Display().preloader = &preloader;
    // Declared after the preloader and so destroyed before it: the shared display never points to
    // a preloader that is gone, even when a failed assertion leaves the test early.
    struct Unset {
        ~Unset() { viewer::Display().preloader = nullptr; }
    } unset;
    CThumbnail t;
    ASSERT_TRUE(Init(t, &image));
    // The file cannot have been read yet, as it is released only below, so this 0 does not depend
    // on how fast the loading thread is.
    EXPECT_EQ(t.Update(), 0) << "no pixels yet";
    header.Release();
    {
        // The wait gives up the preloader's lock while it sleeps, so the loading thread can finish
        // and signal. The limit turns a load that never ends into a failed test instead of a
        // hanging one.
        std::unique_lock<std::recursive_mutex> hold(preloader.Lock());
        ASSERT_TRUE(preloader.Changed().wait_for(hold, std::chrono::seconds(10), [&] {
            // The loading thread may be writing the pixels, so the pointer is read under the
            // image's own lock, taken inside the preloader's.
            std::lock_guard<std::recursive_mutex> pixelsHeld(image.GetPixelLock());
            return CImage::GetPixelData(&image) != nullptr;
        }));
    }
    ASSERT_EQ(t.Update(), 1);
    EXPECT_LT(Grey(t, 2, 100), 40) << "dark at the left";
    EXPECT_GT(Grey(t, 197, 100), 215) << "bright at the right";
    // The middle of the ramp is about 2048 stored, or -952 after the rescale; (-952 + 2000) / 2000
    // * 255 gives 134. Wrong attributes would miss this value even where both ends happened to
    // look right.
    EXPECT_NEAR(Grey(t, 100, 100), 134, 20) << "HU -952 in the middle of the window from -2000 to 0";
    preloader.DeleteLoadingItems();
}

// The drag data is a block of fixed size with fields at fixed offsets, so the offsets are checked
// directly and not only by a round trip, which would pass even if both directions used the same
// wrong place.
TEST(SeriesDrag, TheBlockHoldsTheSeriesAndCutsLongTexts) {
    SeriesDrag drag{"1.2.840.1", "1.2.840.1.7", "12345678", 0xA1B2C3D4};
    const std::vector<unsigned char> block = EncodeDragBlock(drag);
    ASSERT_EQ(block.size(), 3084u);
    // The study UID takes the first 1024 bytes, so the series UID starts at 1024. Building the
    // string relies on the zero byte that ends the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1024])), "1.2.840.1.7");
    EXPECT_EQ(block[3079], 0) << "the echo field ends with a zero byte";
    // The reference fills the last four bytes, 3080 to 3083, lowest byte first: D4, C3, B2, A1.
    EXPECT_EQ(block[3080], 0xD4) << "little-endian reference";
    const auto back = DecodeDragBlock(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->studyUID, drag.studyUID);
    EXPECT_EQ(back->seriesUID, drag.seriesUID);
    EXPECT_EQ(back->echoText, "1234567") << "an echo text of eight characters is cut to seven";
    EXPECT_EQ(back->seriesReference, 0xA1B2C3D4u);
    // A block too short to hold the fields gives no result instead of being read past its end.
    EXPECT_FALSE(DecodeDragBlock(std::vector<unsigned char>(100)));
    const auto longUid = DecodeDragBlock(EncodeDragBlock({std::string(1500, '7'), "", "", 0}));
    // A field of 1024 bytes keeps its last one for the zero, so 1023 of the 1500 characters
    // remain.
    EXPECT_EQ(longUid->studyUID.size(), 1023u);

    // the gap between views goes to view 0; an invisible view takes nothing
    const std::vector<ViewRect> views{{0, 0, 100, 100}, {104, 0, 200, 100}, {0, 104, 100, 200, false}};
    EXPECT_EQ(DropViewIndex(views, 150, 50), 1);
    // The gap runs from 100 to 104 and no view holds 102. The result 0 therefore means either view
    // 0 or no view, and a caller cannot tell the two apart.
    EXPECT_EQ(DropViewIndex(views, 102, 50), 0);
    EXPECT_EQ(DropViewIndex(views, 104, 50), 0) << "strictly inside";
    // The point lies inside the third rectangle, which is marked invisible and so passed over.
    EXPECT_EQ(DropViewIndex(views, 50, 150), 0);
    // A move of 5 pixels in either direction is still a click; 6 along one axis is enough to start
    // a drag.
    EXPECT_FALSE(DragStarted(10, 10, 15, 5));
    EXPECT_TRUE(DragStarted(10, 10, 16, 10));
}

TEST(PanelBar, PreferredGridAndSize) {
    PanelPreferences fixed;
    // The preferences are texts, so the numbers have to be read and checked against their range on
    // each use.
    fixed.rows = "3", fixed.columns = "10";
    EXPECT_EQ(PreferredGrid(fixed, 5).rows, 3);
    EXPECT_EQ(PreferredGrid(fixed, 5).columns, 10);
    fixed.columns = "11";
    // Only the bad value is dropped and becomes 0. ComputeSize answers a grid with a 0 in it with
    // its fallback size.
    EXPECT_EQ(PreferredGrid(fixed, 5).columns, 0) << "only 1 to 10 count";
    PanelPreferences maxRows;
    maxRows.fixedGrid = false, maxRows.maxRows = true, maxRows.maxRowsCount = "3";
    // The number of thumbnails is divided by the rows allowed and rounded up: 7 over 3 rows needs
    // 3 columns, while 2 fit into one.
    EXPECT_EQ(PreferredGrid(maxRows, 7).columns, 3);
    EXPECT_EQ(PreferredGrid(maxRows, 2).columns, 1);
    PanelPreferences maxColumns;
    maxColumns.fixedGrid = false, maxColumns.maxColumns = true, maxColumns.maxColumnsCount = "4";
    // The same rule with the sides exchanged: 9 over 4 columns needs 3 rows, and 3 fit into one.
    EXPECT_EQ(PreferredGrid(maxColumns, 9).rows, 3);
    EXPECT_EQ(PreferredGrid(maxColumns, 3).rows, 1);

    SheetMetrics sheet;
    sheet.thumbWidth = sheet.thumbHeight = 112;
    sheet.dx = 4, sheet.dy = 30;
    sheet.tabRowHeights = {22};
    sheet.buttonSpan = 150;
    // A cell is 112 + 12 wide and 112 + 32 high. Two of each, with the borders and the tab row,
    // give 267 by 377; the buttons need only 150 and do not count.
    EXPECT_EQ(ComputeSize(sheet, 2, 2), (Size{2 * 124 + 11 + 2 * 4, 2 * 144 + 7 + 2 * 30 + 22}));
    sheet.buttonSpan = 400;
    EXPECT_EQ(ComputeSize(sheet, 2, 2).width, 400) << "never narrower than the buttons";
    sheet.tabRowHeights = {22, 22};  // a second row of tabs: dy counts one row less
    // The height is 288 + 7 + 16 + 44 = 355. The dy of 30 includes the second tab row already, so
    // 22 is taken off before both rows are added.
    EXPECT_EQ(ComputeSize(sheet, 2, 2).height, 2 * 144 + 7 + 2 * (30 - 22) + 44);
    // A grid without rows gives no usable size, so a fixed 200 by 200 is returned, as it is for a
    // sheet that is not valid.
    EXPECT_EQ(ComputeSize(sheet, 0, 2), (Size{200, 200}));
    sheet.valid = false;
    EXPECT_EQ(ComputeSize(sheet, 2, 2), (Size{200, 200}));
    EXPECT_EQ(DockedVerticalWidth(4, 40), 101);
    // A width too small for the docked panel is raised, as 40 is above, while 120 is kept.
    EXPECT_EQ(DockedVerticalWidth(4, 120), 120);
}

TEST(StudyEntries, OrderAndTheCutTo99) {
    // The start of the UID records whether the entry is a live study or a stored record; the test
    // for removable entries below looks at nothing else.
    auto record = [](int date, int time, bool live) {
        StudyEntry e;
        e.record.StudyDate = std::to_string(date);
        e.record.StudyTime = std::to_string(time);
        e.record.StudyInstanceUID = (live ? "live." : "rec.") + std::to_string(date) + "." + std::to_string(time);
        return e;
    };
    EXPECT_TRUE(CompareStudyEntries(record(20090101, 0, false), record(20090102, 0, false)));
    // As texts, "90000" would come after "100000", so the times have to be compared by their
    // value.
    EXPECT_TRUE(CompareStudyEntries(record(20090101, 90000, false), record(20090101, 100000, false)));
    EXPECT_FALSE(CompareStudyEntries(record(20090101, 100000, false), record(20090101, 90000, false)));

    // 120 entries, the 30 oldest of them records of studies not loaded (the others stand for
    // live studies that are shown): the 21 oldest records go.
    std::vector<StudyEntry> entries;
    // The dates only have to rise, not to exist in a calendar: entry i gets 20100000 + i, so the
    // entries are in order already and the first 30 are the records.
    for (int i = 0; i < 120; ++i) entries.push_back(record(20100000 + i, 0, i >= 30));
    auto removable = [](const StudyEntry& e) { return e.record.StudyInstanceUID.starts_with("rec."); };
    EXPECT_TRUE(CutStudyEntries(entries, removable));
    ASSERT_EQ(entries.size(), 99u);
    // 120 - 99 = 21 entries go, numbers 0 to 20, so number 21 is now the first; 30 - 21 = 9
    // records are left.
    EXPECT_EQ(entries.front().record.StudyDate, "20100021");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), removable), 9);

    // nothing removable: handed on longer
    std::vector<StudyEntry> kept(101, record(20100101, 0, true));
    // False tells the caller that the list is still over 99: live entries are never given up to
    // reach the limit.
    EXPECT_FALSE(CutStudyEntries(kept, removable));
    EXPECT_EQ(kept.size(), 101u);
}

// Which images of a study's series the panel shows, by kind, modality and the split preferences.
// A stored record's tab names the patient as a loaded study does: carets as blanks.
TEST(StudyEntries, ARecordsNameIsShownWithoutCarets) {
    StudyEntry e;
    e.record.PatientsName = "Okafor^Nnamdi^^";
    // The two carets at the end leave no blanks behind.
    EXPECT_EQ(e.PatientName(), "Okafor Nnamdi");
    e.record.PatientsName = "Øvergård^Åse";
    EXPECT_EQ(e.PatientName(), "Øvergård Åse");
}

TEST_F(ImageFixture, TheSeriesThumbnailsFollowModalityKindAndTheSplitPreferences) {
    CTree tree;
    StudyRootTags srt;
    srt.StudyInstanceUID = "1.2", srt.PatientID = "P1", srt.Factory = &factory;
    CStudyNode* study = tree.AddNewStudy(&srt, &factory, true, true, false);
    ASSERT_NE(study, nullptr);
    int next = 0;
    auto series = [&](int kind, const std::string& modality, int images, const std::string& source = "") {
        // The node gets a UID of its own from the counter. Where a source is given, the series UID
        // names the series it was split from, and that is how the study finds the splits of an
        // original.
        CSeriesNode* s = study->CreateNewSeries(kind, "1.2." + std::to_string(++next));
        s->SetModality(modality);
        if (!source.empty()) s->SetSeriesUID(source);
        for (int i = 0; i < images; ++i) {
            CImage* image = Ramp(s->GetNodeUID() + "." + std::to_string(i), "MONOCHROME2", 4);
            image->modality = modality;
            // The study takes the image over, so the fixture has to let go of it or it would be
            // deleted twice. The local name images is the count, hence the this.
            this->images.back().release();  // the study's now
            s->AddImage(image->sopInstanceUID, image);
        }
        EXPECT_TRUE(study->AddSeries(s));
        return s;
    };
    std::map<std::pair<std::string, int>, int> prefs;
    auto pref = [&](const std::string& m, int element, int fallback) {
        auto it = prefs.find({m, element});
        // A preference not set gives the caller's own fallback, so the first checks run with the
        // defaults of the code under test.
        return it == prefs.end() ? fallback : it->second;
    };
    // Names the chosen images by their index in the series, so "012" means the first three and
    // "none" that the series gets no thumbnail.
    auto chosen = [&](CSeriesNode* s) {
        std::vector<CImage*> out;
        if (!SelectThumbnailImages(*study, s, out, pref)) return std::string("none");
        std::string text;
        for (CImage* image : out)
            for (int i = 0; i < s->GetImageCount(); ++i)
                if (s->GetImage(i) == image) text += std::to_string(i);
        return text;
    };
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_DICOM, "CR", 3)), "012") << "one per radiograph";
    // The middle is the lower one for even counts: index 2 of 5 here, and 1 of the 4 images of the
    // MR series below.
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_DICOM, "CT", 5)), "2") << "the middle image";
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_DICOM, "CT", 0)), "none");
    CSeriesNode* frames = series(CSeriesNode::SERIES_DICOM, "CT", 10);
    // All ten are frames of one instance, numbered from 0, so going back from the middle one by
    // its frame number ends at index 0.
    for (int i = 0; i < 10; ++i) frames->GetImage(i)->numberOfFrames = 10, frames->GetImage(i)->frameNumber = i;
    EXPECT_EQ(chosen(frames), "0") << "back to the instance's first frame";
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_MPR, "CT", 3)), "none");
    // A multi-frame series shows its first image, where the middle of three would be 1.
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_MULTIFRAME, "US", 3)), "0");

    // An MR series split into echoes shows only its echoes; kept when the echoes are not split.
    CSeriesNode* mr = series(CSeriesNode::SERIES_DICOM, "MR", 4);
    // The echo series names the MR series as its source, and that is enough to hide the MR series
    // with the preferences at their defaults.
    EXPECT_EQ(chosen(series(CSeriesNode::SERIES_ECHO, "MR", 2, mr->GetNodeUID())), "0");
    EXPECT_EQ(chosen(mr), "none");
    prefs[{"MR", kSeparateEchoOn}] = 0;
    EXPECT_EQ(chosen(mr), "1");

    // An ultrasound series split into multi-frame series: hidden unless the original is kept.
    CSeriesNode* us = series(CSeriesNode::SERIES_DICOM, "US", 3);
    series(CSeriesNode::SERIES_MULTIFRAME, "US", 1, us->GetNodeUID());
    EXPECT_EQ(chosen(us), "none");
    // The value that switches this preference on is the same constant that names it; the label
    // cases below use 0 for off.
    prefs[{"US", kSeparateMultiphaseKeepOriginal}] = kSeparateMultiphaseKeepOriginal;
    EXPECT_EQ(chosen(us), "1");

    // Labels: a stored ultrasound series that nothing was split from is the "Original" when
    // originals are kept, else the "Multiframe"; others keep theirs.
    CSeriesNode* whole = series(CSeriesNode::SERIES_DICOM, "US", 1);
    CSeriesNode* ct = series(CSeriesNode::SERIES_DICOM, "CT", 1);
    struct LabelCase {
        CSeriesNode* series;
        int keep;
        std::string label, expected;
    } labels[] = {
        {whole, 0, "2: Heart Original", "2: Heart Multiframe"},
        {whole, 0, "2: Heart Original x  Original", "2: Heart Multiframe"},
        {whole, 0, "2: Heart - Multiframe", "2: Heart - Multiframe"},
        {whole, kSeparateMultiphaseKeepOriginal, "2: Heart - Multiframe ", "2: Heart - Original"},
        {whole, kSeparateMultiphaseKeepOriginal, "2: Heart", "2: Heart"},
        {us, 0, "3: Split Original", "3: Split Original"},  // its multi-frame series stand for it
        {ct, 0, "4: Original", "4: Original"},
    };
    // The word is replaced from its first occurrence on and what follows is dropped, so the text
    // with two "Original" ends with a single "Multiframe". A label with neither word, a series
    // with splits and a series that is not ultrasound keep their labels.
    for (const LabelCase& c : labels) {
        prefs[{"US", kSeparateMultiphaseKeepOriginal}] = c.keep;
        EXPECT_EQ(KeptThumbnailLabel(*study, c.series, c.label, pref), c.expected) << c.label << " keep " << c.keep;
    }

    // The multi-frame series split from one ultrasound series are numbered in their names; a
    // series labelled again keeps one number.
    std::string lastPrefix = "1";
    // The prefix and the counter are carried from call to call. A name whose number before the
    // colon equals the last prefix counts on, another one starts again at 1; the first name
    // continues from 0 because the prefix starts as "1".
    int counter = 0;
    struct NameCase {
        std::string modality, name, expected;
    } names[] = {
        {"US", "1: Liver - Multiframe", "1: Liver - Multiframe  1"},
        {"US", "5: Heart - Multiframe", "5: Heart - Multiframe  1"},
        {"CT", "5: Chest", "5: Chest"},
        {"US", "5: Heart - Multiframe", "5: Heart - Multiframe  2"},
        {"US", "5: Heart - Multiframe  7", "5: Heart - Multiframe  3"},
        {"US", "6: Heart - Multiframe", "6: Heart - Multiframe  1"},
    };
    for (const NameCase& c : names) {
        CSeriesNode* split = series(CSeriesNode::SERIES_MULTIFRAME, c.modality, 1);
        split->SetDisplayName(c.name);
        // The CT series between two of prefix 5 does not disturb the count, so the next one
        // becomes 2. The 7 left from an earlier labelling is replaced by 3 and not added to.
        EXPECT_EQ(NewThumbnailName(split, lastPrefix, counter), c.expected) << c.name;
        // The new name is stored in the series as well as returned, so a later labelling starts
        // from the numbered one.
        EXPECT_EQ(split->GetDisplayName(), c.expected);
    }
    EXPECT_EQ(NewThumbnailName(us, lastPrefix, counter), us->GetDisplayName()) << "no Multiframe in its name";

    // Mammography for processing comes after the rest.
    CImage* mg = Ramp("9.9", "MONOCHROME2", 4);
    mg->modality = "MG", mg->presentationIntentType = "FOR PROCESSING";
    EXPECT_FALSE(ShownFirst(mg));
    mg->presentationIntentType = "for presentation";
    EXPECT_TRUE(ShownFirst(mg));
}

// A view's highlights on a page: a CR thumbnail stands for its own image, any other for its
// series; mode 0 also switches the others off, modes 1 and 2 only switch on; the walk stops at
// the first thumbnail whose series the window does not hold.
TEST_F(ImageFixture, HighlightsFollowTheViewsImageOrSeries) {
    CImage* first = Ramp("1.2.3.1");
    CImage* second = Ramp("1.2.3.2");
    CImage* ct = Colour("1.2.4.1");
    // The image was made as ultrasound; as CT its thumbnails are matched by series and not by
    // image.
    ct->modality = "CT";
    CThumbnail crA, crB, series, foreign, after;
    ASSERT_TRUE(Init(crA, first));
    ASSERT_TRUE(Init(crB, second));
    ASSERT_TRUE(Init(series, ct));
    ASSERT_TRUE(Init(foreign, ct));
    ASSERT_TRUE(Init(after, ct));
    // Set after Init, which filled in the UIDs; find knows "cr" and "ct" but not "gone", so the
    // fourth thumbnail is the one that stops the walk.
    crA.seriesUID = crB.seriesUID = "cr", series.seriesUID = after.seriesUID = "ct", foreign.seriesUID = "gone";
    ThumbnailPage page("P", "1.2", "A", {&crA, &crB, &series, &foreign, &after});
    int crNode = 0, ctNode = 0;
    // The two integers only lend their addresses, as two different node identities. Nothing may
    // read through these pointers, so the code under test has to be content with comparing them.
    const auto* cr = reinterpret_cast<const korvia::viewer::CSeriesNode*>(&crNode);
    const auto* ctSeries = reinterpret_cast<const korvia::viewer::CSeriesNode*>(&ctNode);
    auto find = [&](const std::string& uid) -> const korvia::viewer::CSeriesNode* { return uid == "cr" ? cr : uid == "ct" ? ctSeries : nullptr; };
    auto lit = [&] {
        return std::vector<bool>{crA.IsSelected(), crB.IsSelected(), series.IsSelected(), foreign.IsSelected(), after.IsSelected()};
    };
    EXPECT_TRUE(SyncHighlights(page, 0, find, cr, second));
    EXPECT_EQ(lit(), (std::vector<bool>{false, true, false, false, false})) << "only the CR view's current image";
    EXPECT_TRUE(SyncHighlights(page, 1, find, ctSeries, nullptr));
    // The last thumbnail has the CT series too but comes after the foreign one, so it stays off.
    // The CR highlight from the call before stays on, as mode 1 switches nothing off.
    EXPECT_EQ(lit(), (std::vector<bool>{false, true, true, false, false})) << "mode 1 adds the CT series, stops at the foreign one";
    EXPECT_TRUE(SyncHighlights(page, 0, find, ctSeries, nullptr));
    // Mode 0 switches the CR highlight off again while the CT one stays on.
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, true, false, false}));
    // The result tells whether a highlight changed, not whether one is on.
    EXPECT_FALSE(SyncHighlights(page, 0, find, ctSeries, nullptr)) << "nothing changed";
    EXPECT_FALSE(SyncHighlights(page, 3, find, cr, first)) << "no such mode";
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, true, false, false}));
}
