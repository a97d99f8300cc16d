#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/PreloadImage.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

struct Source {
    FakeDSXSource source;
    FakeDSXFactory factory{source};
    FakeDSXHeader& Add(const std::string& sop, int bitsStored, int pixelRepresentation, const std::string& photometric) {
        FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, "CT");
        h.SetText(T(0x0028, 0x0010), "2");
        h.SetText(T(0x0028, 0x0011), "2");
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), std::to_string(bitsStored));
        h.SetText(T(0x0028, 0x0102), std::to_string(bitsStored - 1));
        h.SetText(T(0x0028, 0x0103), std::to_string(pixelRepresentation));
        h.SetText(T(0x0028, 0x0004), photometric);
        h.SetText(T(0x0028, 0x0002), "1");
        h.SetText(T(0x0028, 0x1050), "0");
        h.SetText(T(0x0028, 0x1051), "1000");
        std::vector<unsigned char> pixels(8, 0);
        source.SetPixels(sop, pixels);
        return h;
    }
};

}  // namespace

// The curve document is read once per process, so one test walks from a missing file to a
// readable one.
TEST(GrayscaleBinding, MissingConfigurationTellsOnceAndStillDrawsThenTheFileIsReadWhole) {
    korvia::test::TempRoot root;
    CImage::ResetGreyscaleConfiguration();  // the document is the process's: start as a new session
    std::vector<std::string> messages;
    Display().messageBox = [&](const std::string&, const std::string& text, int) { messages.push_back(text); };
    App().InstallDir = root.path().string();
    Source s;
    FakeDSXHeader& h1 = s.Add("1", 12, 1, "MONOCHROME2");
    FakeDSXHeader& h2 = s.Add("2", 12, 0, "MONOCHROME1");
    CImage first("1", &h1, 0, &s.factory);
    CImage second("2", &h2, 0, &s.factory);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(first.grayscaleConfigMissing, 1);
    EXPECT_EQ(second.grayscaleConfigMissing, 1);

    // The marked image still gets its DCM curves and a full table: 12-bit signed, 4096 entries.
    EXPECT_EQ(first.CreateGrayscalePipeline(nullptr), 0);
    first.SetVOILUTTable(-1, 1000, 0, 0, 4.0f, 0, 0);
    EXPECT_EQ(first.maxPixelValue, 4095);
    EXPECT_EQ(first.halfMaxPixelValue, 2047);
    ASSERT_EQ(first.GetVOITableSize(), 4096u);
    const unsigned char* t = first.GetVOITable();
    EXPECT_EQ(t[0], 0);           // -2048
    EXPECT_EQ(t[4095], 255);      // 2047
    EXPECT_NEAR(t[2048], 127, 1);  // 0, the centre
    CTransferPipeline record;
    first.GetGrayscalePipeline()->GetPipeline(record);
    EXPECT_EQ(record.m_valueBias, 2048);

    // MONOCHROME1 inverts unless asked not to.
    second.SetVOILUTTable(-1, 1000, 2048, 0, 4.0f, 0, 0);
    EXPECT_GT(second.GetVOITable()[0], second.GetVOITable()[4095]);
    second.SetVOILUTTable(-1, 1000, 2048, 1, 4.0f, 0, 0);
    EXPECT_LT(second.GetVOITable()[0], second.GetVOITable()[4095]);
    EXPECT_FALSE(second.SelectVOILUT(-1));
    EXPECT_FALSE(second.SelectVOILUT(second.GetVOILUTCount()));

    // A configuration with a line far longer than 254 characters is read whole.
    const std::string padding(600, ' ');
    {
        std::ofstream file(root.path() / "curves.xml");
        file << "<?xml version=\"1.0\"?>\n<GreyscalePipeline><Modality><LUT><Curve name=\"M\">" << padding
             << "<CurveType>DICOMModality</CurveType></Curve></LUT></Modality>\n"
             << "<VOI><LUT><Curve name=\"V\"><CurveType>DICOMVOI</CurveType></Curve></LUT></VOI>\n"
             << "<Presentation><LUT><Curve name=\"I\"><CurveType>Identity</CurveType></Curve></LUT></Presentation>"
                "</GreyscalePipeline>\n";
    }
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(settings);
    settings->SetString("Greyscale Configuration File Name", "curves.xml");
    FakeDSXHeader& h3 = s.Add("3", 12, 0, "MONOCHROME2");
    CImage third("3", &h3, 0, &s.factory);
    EXPECT_EQ(third.grayscaleConfigMissing, 0);
    EXPECT_EQ(third.CreateGrayscalePipeline(nullptr), 1);
    EXPECT_EQ(messages.size(), 1u);
    std::vector<std::string> names;
    EXPECT_GE(third.GetLUTNames(names), 1);
    CImage fresh("3", &h3, 0, &s.factory);
    std::vector<std::string> none;
    EXPECT_EQ(fresh.GetLUTNames(none), 0) << "no pipeline is built just to list names";
    EXPECT_TRUE(none.empty());
    Display().messageBox = nullptr;
}

// A series' images made in one go look for a missing configuration once between them; the
// next series looks again and finds a file placed meanwhile.
TEST(GrayscaleBinding, ImagesMadeInOneBatchLookForAMissingConfigurationOnceAndTheNextBatchLooksAgain) {
    korvia::test::TempRoot root;
    CImage::ResetGreyscaleConfiguration();
    std::vector<std::string> messages;
    Display().messageBox = [&](const std::string&, const std::string& text, int) { messages.push_back(text); };
    App().InstallDir = root.path().string();
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(settings);
    settings->SetString("Greyscale Configuration File Name", "curves.xml");
    Source s;
    FakeDSXHeader& h1 = s.Add("1", 12, 0, "MONOCHROME2");
    FakeDSXHeader& h2 = s.Add("2", 12, 0, "MONOCHROME2");
    {
        CImage::GreyscaleLookupBatch batch;
        CImage first("1", &h1, 0, &s.factory);
        std::ofstream(root.path() / "curves.xml")
            << "<?xml version=\"1.0\"?>\n<GreyscalePipeline><Modality><LUT><Curve name=\"M\"><CurveType>DICOMModality"
               "</CurveType></Curve></LUT></Modality></GreyscalePipeline>\n";
        CImage second("2", &h2, 0, &s.factory);
        EXPECT_EQ(first.grayscaleConfigMissing, 1);
        EXPECT_EQ(second.grayscaleConfigMissing, 1) << "the batch looked for the file again";
        EXPECT_EQ(messages.size(), 1u);
    }
    CImage next("2", &h2, 0, &s.factory);
    EXPECT_EQ(next.grayscaleConfigMissing, 0) << "the file placed after the miss was not read by the next batch";
    EXPECT_EQ(messages.size(), 1u);
    CImage::ResetGreyscaleConfiguration();
    Display().messageBox = nullptr;
}

namespace {

class Frames : public DisplayView {
public:
    std::vector<CImage*> images;
    int current = 0;
    float GetWindowWidth() const override { return 0; }
    float GetWindowCenter() const override { return 0; }
    void SetWindowWidth(float) override {}
    void SetWindowCenter(float) override {}
    void SetDefaultWindowLevelFlag(bool) override {}
    float GetCurveParameter() const override { return 4.0f; }
    int GetCurrentImageIndex() const override { return current; }
    int GetImageCount() const override { return static_cast<int>(images.size()); }
    CImage* GetImage(int i) override { return images.at(static_cast<std::size_t>(i)); }
};

}  // namespace

// A 16-bit frame's window table is made over the values the frame holds, each entry as the whole
// table has it. Pixels that later reach past the made entries (a reslice, a filter) want the table
// made again.
TEST(GrayscaleBinding, TheWindowsTableIsMadeOverTheHeldValuesAndAgainOnceThePixelsReachFurther) {
    korvia::test::TempRoot root;
    CImage::ResetGreyscaleConfiguration();
    Display().messageBox = nullptr;
    App().InstallDir = root.path().string();
    struct Case {
        int bitsStored, pixelRepresentation;
        std::uint16_t values[4], further;
    };
    for (const Case& c : {Case{16, 0, {30000, 30100, 30200, 30050}, 200}, Case{16, 1, {32768, 33000, 32900, 33100}, 40000},
                          Case{12, 1, {2000, 2100, 2048, 2010}, 100}, Case{12, 0, {1000, 1500, 1200, 1100}, 4000}}) {
        SCOPED_TRACE(std::to_string(c.bitsStored) + " bits, representation " + std::to_string(c.pixelRepresentation));
        Source s;
        FakeDSXHeader& h = s.Add("1", c.bitsStored, c.pixelRepresentation, "MONOCHROME2");
        CImage whole("1", &h, 0, &s.factory);  // no pixels: every entry made
        CImage held("1", &h, 0, &s.factory);
        held.LoadAttributes();
        auto* words = new std::uint16_t[4];
        std::copy(std::begin(c.values), std::end(c.values), words);
        *CImage::GetPixelDataAddress(&held) = reinterpret_cast<unsigned char*>(words);
        const int centre = c.values[0] - (c.pixelRepresentation ? 1 << (c.bitsStored - 1) : 0) + 100;
        whole.SetVOILUTTable(-1, 300, static_cast<float>(centre), 0, 4.0f, 0, 0);
        held.SetVOILUTTable(-1, 300, static_cast<float>(centre), 0, 4.0f, 0, 0);
        ASSERT_EQ(held.GetVOITableSize(), std::size_t{1} << c.bitsStored);
        const unsigned char* a = whole.GetVOITable();
        const unsigned char* b = held.GetVOITable();
        const auto [low, high] = std::minmax_element(std::begin(c.values), std::end(c.values));
        for (int i = *low; i <= *high; ++i) ASSERT_EQ(b[i], a[i]) << "entry " << i;
        // a linear window's ramp stands for the whole table, past the held values too (where
        // an interpolation overshoots them)
        ASSERT_TRUE(held.GetVOIRamp());
        for (int i : {0, *low - 50, *high + 50, static_cast<int>(held.GetVOITableSize()) - 1})
            EXPECT_NEAR(held.GetVOIRamp()->At(i), a[i], 1) << "entry " << i;
        EXPECT_TRUE(held.VOITableCoversPixels());
        words[2] = c.further;
        EXPECT_FALSE(held.VOITableCoversPixels()) << "a value past the made entries";
        held.SetVOILUTTable(-1, 300, static_cast<float>(centre), 0, 4.0f, 0, 0);
        EXPECT_TRUE(held.VOITableCoversPixels());
        EXPECT_EQ(b[c.further], a[c.further]);
    }
}

// A drag's table is made between the window's ends only and filled past them: over a frame that
// reaches past both ends it is the whole table's, for narrow, odd and even windows, windows past
// the frame's values, a rescale, both signs and both photometric kinds.
TEST(GrayscaleBinding, AWindowsTableOverAFrameReachingPastItsEndsIsTheWholeTables) {
    korvia::test::TempRoot root;
    CImage::ResetGreyscaleConfiguration();
    Display().messageBox = nullptr;
    App().InstallDir = root.path().string();
    struct Window {
        int width, centre;  // centre from the middle of the frame's values
    };
    const Window windows[] = {{1, 0}, {2, 0}, {3, 1}, {300, -40}, {401, 17}, {10, -5000}, {10, 5000}, {20000, 0}};
    for (int bits : {12, 16})
        for (int representation : {0, 1})
            for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"})
                for (const char* intercept : {"0", "-1024"}) {
                    Source s;
                    FakeDSXHeader& h = s.Add("1", bits, representation, photometric);
                    h.SetText(T(0x0028, 0x1052), intercept);
                    const int top = (1 << bits) - 1;
                    // stored words as the source hands them over (signed ones moved up by half)
                    const std::uint16_t values[4] = {std::uint16_t(top / 10), std::uint16_t(top * 9 / 10),
                                                     std::uint16_t(top / 2), std::uint16_t(top / 3)};
                    const int middle = top / 2 - (representation ? (top + 1) / 2 : 0) + std::atoi(intercept);
                    for (const Window& w : windows) {
                        SCOPED_TRACE(std::to_string(bits) + " bits, representation " + std::to_string(representation) +
                                     " " + photometric + " b " + intercept + " W " + std::to_string(w.width) + " L " +
                                     std::to_string(middle + w.centre));
                        CImage whole("1", &h, 0, &s.factory);
                        CImage held("1", &h, 0, &s.factory);
                        held.LoadAttributes();
                        auto* words = new std::uint16_t[4];
                        std::copy(std::begin(values), std::end(values), words);
                        *CImage::GetPixelDataAddress(&held) = reinterpret_cast<unsigned char*>(words);
                        const float centre = static_cast<float>(middle + w.centre);
                        whole.SetVOILUTTable(-1, static_cast<float>(w.width), centre, 0, 4.0f, 0, 0);
                        held.SetVOILUTTable(-1, static_cast<float>(w.width), centre, 0, 4.0f, 0, 0);
                        const unsigned char* a = whole.GetVOITable();
                        const unsigned char* b = held.GetVOITable();
                        for (int i = values[0]; i <= values[1]; ++i) ASSERT_EQ(int(b[i]), int(a[i])) << "entry " << i;
                        if (const CDisplayRamp* ramp = held.GetVOIRamp()) {
                            for (int i = values[0]; i <= values[1]; ++i) ASSERT_EQ(ramp->At(i), int(a[i])) << "entry " << i;
                        }
                    }
                }
}

TEST(GrayscaleBinding, FrameAveragingNeitherWrapsNorDividesByZero) {
    Source s;
    std::vector<std::unique_ptr<CImage>> images;
    Frames view;
    for (int i = 0; i < 4; ++i) {
        const std::string sop = "f" + std::to_string(i);
        FakeDSXHeader& h = s.Add(sop, 16, 0, "MONOCHROME2");
        if (i == 3) h.SetText(T(0x0028, 0x0010), "3");  // a frame of another size
        s.source.SetPixels(sop, std::vector<unsigned char>(i == 3 ? 12 : 8, 0xF0));  // 0xF0F0 words
        images.push_back(std::make_unique<CImage>(sop, &h, 0, &s.factory));
        images.back()->ReadImageTags();
        view.images.push_back(images.back().get());
    }
    // Three equal bright frames and one of another size: the average is the frame itself.
    auto average = images[0]->AverageFrames({&view, 3});
    ASSERT_EQ(average.size(), 4u);
    for (auto w : average) EXPECT_EQ(w, 0xF0F0);

    // Starting two before the end averages two frames; starting at the odd one uses none.
    view.current = 3;
    auto nothing = images[0]->AverageFrames({&view, 3});
    for (auto w : nothing) EXPECT_EQ(w, 0);
}

TEST(HeaderHelpers, DatesAgesNumbersAndTags) {
    int y = 0, m = 0, d = 0;
    EXPECT_TRUE(ParseDicomDate("20000115", y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20000115);
    EXPECT_TRUE(ParseDicomDate("2000.01.15", y, m, d));
    y = -1;
    EXPECT_FALSE(ParseDicomDate("2000-01-15", y, m, d));
    EXPECT_FALSE(ParseDicomDate("2000011", y, m, d));
    EXPECT_EQ(y, -1);

    CImage image("x", nullptr, 0, nullptr);
    struct Case {
        const char *birth, *reference, *age;
        int unit;
    };
    for (const Case& c : {Case{"20000115", "20000301", "006W", 2}, Case{"19990101", "20010101", "024M", 1},
                          Case{"19700101", "20000101", "030Y", 0}}) {
        std::string age;
        int unit = -1;
        EXPECT_TRUE(image.ComputeAgeString(c.birth, c.reference, age, unit)) << c.birth;
        EXPECT_EQ(age, c.age);
        EXPECT_EQ(unit, c.unit);
    }
    std::string age = "old";
    int unit = 0;
    EXPECT_FALSE(image.ComputeAgeString("20010101", "20000101", age, unit));
    EXPECT_EQ(age, "");

    EXPECT_EQ(FormatOneDecimal(120), "120.0");
    EXPECT_EQ(HexTextToTag("0x7FE00010"), 0x7FE00010);
    EXPECT_EQ(HexTextToTag("00280030"), 0x00280030);
    EXPECT_EQ(HexTextToTag("0x"), 0);
    EXPECT_EQ(HexTextToTag("12G4"), 0x12);
}

TEST(ItemTexts, DisplayAndMessageItems) {
    CImage image("x", nullptr, 0, nullptr);
    EXPECT_EQ(image.GetDisplayItemText("E_ImageIndex", 0, 0, 4, 10), "5");
    image.instanceNumber = "12";
    EXPECT_EQ(image.GetDisplayItemText("E_ImageIndex", 0, 0, 4, 10), "12");
    image.windowWidthInUse = 399.7f;
    image.windowCentreInUse = -50.9f;
    EXPECT_EQ(image.GetDisplayItemText("E_WindowLevel", 0, 0, 0, 0), "W:399  L:-50");
    EXPECT_EQ(image.GetDisplayItemText("e_date", 0, 0, 0, 0), "");
    image.modality = "MR";
    image.acquisitionMatrixPresent = 1;
    for (auto [matrix, text] : {std::pair{"0\\256\\192\\0", "256 x 192"}, std::pair{"256\\0\\0\\192", "256 x 192"},
                                std::pair{"odd", "odd"}}) {
        image.acquisitionMatrix = matrix;
        EXPECT_EQ(image.GetDisplayItemText("E_ImageSize", 0, 0, 0, 0), text);
    }
    image.acquisitionTime = "101530.25";
    EXPECT_EQ(image.GetDisplayItemText("E_Time", 0, 0, 0, 0), "Acq Tm: 10:15:30.25");

    image.lossyCompression = 1;
    EXPECT_EQ(image.GetMessageItemText("M_CompressionInfo"), "LOSSY");
    image.lossyCompression = 0;
    image.sourceLoadResult = 1;
    image.compressionText = "J2K";
    EXPECT_EQ(image.GetMessageItemText("M_CompressionInfo"), "");
    EXPECT_EQ(image.GetMessageItemText("M_SizesAreApproximate"), "");

    image.laterality = "L";
    image.imageLaterality = "R";
    EXPECT_EQ(image.GetLateralityText(), "Lat: L/R\n");
    image.laterality.clear();
    EXPECT_EQ(image.GetLateralityText(), "Lat: R\n");

    App().ViewerLanguageID = 0x0409;
    image.patientsAge = "045Y";
    EXPECT_EQ(image.GetPatientAgeText(), "45Y");
    image.patientsAge = "000D";
    EXPECT_EQ(image.GetPatientAgeText(), "D");
    App().ViewerLanguageID = 1033;

    EXPECT_EQ(image.GetPatientLocationText(), "") << "no position, orientation or slice location";
    image.sliceLocation = 12.5f;
    EXPECT_EQ(image.GetPatientLocationText(), ": 12.5");
    image.planeName = "Ax";
    image.sliceLocation = 0;
    EXPECT_EQ(image.GetPatientLocationText(), "Ax: 0.0");
    image.positionPresent = 1;
    image.imagePosition = CVector(0.0, 0.0, -42.5);
    EXPECT_EQ(image.GetPatientLocationText(), "Ax: F42.5");
}

namespace {

// Pixels that come only when the test lets them: the loading thread waits inside the load.
struct Gate {
    std::promise<void> entered, release;
    std::shared_future<void> released{release.get_future().share()};
};

class CountingCallback : public CLoadCallback {
public:
    std::atomic<int> calls{0};
    void OnImageLoaded() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++calls;
        called_.notify_all();
    }
    bool WaitCalled(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        return called_.wait_for(hold, limit, [&] { return calls > 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable called_;
};

}  // namespace

TEST(Preloader, OneItemPerFrameNearVisibleFirstAndAPriorityOneWaitThatEnds) {
    Source s;
    std::vector<std::unique_ptr<CImage>> images;
    for (int i = 0; i < 10; ++i) {
        const std::string sop = "p" + std::to_string(i);
        FakeDSXHeader& h = s.Add(sop, 16, 0, "MONOCHROME2");
        images.push_back(std::make_unique<CImage>(sop, &h, 0, &s.factory));
    }
    // before the preloader: a loading thread may still tell them while it is being ended
    CountingCallback a, b, c, d;
    CPreloadImage preloader;
    preloader.KillLoadingThreads();

    {
        // a request starts the loading threads again; they wait on the queue's lock, so none
        // takes an item before it is looked at here
        std::lock_guard<std::recursive_mutex> hold(preloader.Lock());
        ASSERT_TRUE(preloader.RequestImages({images[0].get(), images[0].get()}, 3, 0, 0, &a, 0));
        ASSERT_TRUE(preloader.RequestImages({images[0].get()}, 2, 1, 1, &b, 7));
        EXPECT_EQ(images[0]->GetLoadingItemCount(), 1);
        CLoadingItem* item = preloader.FindItem(CPreloadImage::KeyOf(images[0].get()));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->priority, 2);
        EXPECT_EQ(item->value, 7u);
        EXPECT_EQ(item->callbacks.size(), 2u);
    }

    CLoadingItem* busy = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(preloader.Lock());
        std::vector<CImage*> queued;
        for (int i = 1; i < 8; ++i) queued.push_back(images[static_cast<std::size_t>(i)].get());
        preloader.RequestImages(queued, 3, 0, 0, nullptr, 0);
        preloader.UpdateNearVisibleImageList({images[5].get(), images[6].get(), images[7].get()});
        auto order = preloader.Order();
        ASSERT_GE(order.size(), 3u);
        EXPECT_EQ(order[0], images[5]->FrameKey());
        EXPECT_EQ(order[1], images[6]->FrameKey());
        EXPECT_EQ(order[2], images[7]->FrameKey());
        EXPECT_EQ(preloader.FindItem(images[6]->FrameKey())->priority, 2);
        // held by a loading thread, as far as the others can tell
        busy = preloader.FindItem(images[5]->FrameKey());
        ASSERT_NE(busy, nullptr);
        busy->inProgress = true;
    }
    preloader.KillLoadingThreads();  // a quiet queue from here

    // An item held by a loading thread is not withdrawn and makes a priority-1 request wait;
    // the wait ends after its limit instead of hanging the caller.
    preloader.UnRequestImages({images[5].get()});
    EXPECT_NE(preloader.FindItem(images[5]->FrameKey()), nullptr);
    preloader.SetWaitLimit(std::chrono::milliseconds(50));
    EXPECT_FALSE(preloader.RequestImage(images[5].get(), 1, 0, 0, nullptr, 0, false));

    // When the holder finishes, the waiting request goes on and destroys the item.
    preloader.SetWaitLimit(std::chrono::seconds(20));
    auto waiting = std::async(std::launch::async, [&] { return preloader.RequestImage(images[5].get(), 1, 0, 0, &c, 0, false); });
    // the request has joined the item once its callback is on it
    for (bool joined = false; !joined; std::this_thread::yield()) {
        std::lock_guard<std::recursive_mutex> hold(preloader.Lock());
        joined = busy->callbacks.count(&c) != 0;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(preloader.Lock());
        images[5]->LoadAttributes();
        EXPECT_EQ(images[5]->LoadImage(0, 0, 0, 1), 1);
        busy->inProgress = false;
        busy->done = true;
    }
    preloader.Changed().notify_all();
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(preloader.FindItem(images[5]->FrameKey()), nullptr);

    // A priority-1 request of an image nobody holds loads it on the spot (one never queued, so
    // no loading thread had it).
    EXPECT_TRUE(preloader.RequestImage(images[8].get(), 1, 0, 0, nullptr, 0, false));
    EXPECT_NE(CImage::GetPixelData(images[8].get()), nullptr);
    EXPECT_FALSE(preloader.HasThreads()) << "priority 1 starts no threads";

    // The threads load what is queued, and tell the callbacks of thread A's items.
    preloader.RequestImages({images[9].get()}, 2, 0, 0, &d, 0);
    EXPECT_TRUE(d.WaitCalled(std::chrono::seconds(30)));
    EXPECT_EQ(d.calls, 1);
    EXPECT_NE(CImage::GetPixelData(images[9].get()), nullptr);
}
