// The volume interface over real series views: the refusals before any dialog, the build through
// the slice choice, the projection drawn into the view's tile, the commands, the wheel on the MPR
// plane and the MPR series kept in step with the plane.
#include <gtest/gtest.h>

#include <cmath>

#include "ViewFixture.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using namespace korvia::viewer::volumeview;

// Named, not anonymous: the fixture is a base of the tests' classes, also when several test
// files are compiled as one unit.
namespace korvia::viewer::volumeview::test {

struct Volumes : ViewFixture {
    TestWindow window;
    SeriesView view;
    RecordingSurface surface;
    std::vector<std::string> messages;
    int choices = 0;
    int made = 0;

    void SetUp() override {
        ViewFixture::SetUp();
        VolumeViewEnv() = VolumeViewEnvironment{};
        VolumeViewEnv().message = [this](const std::string& text, const std::string&, int) { messages.push_back(text); };
        VolumeViewEnv().chooseSlices = [this](SeriesView&, SliceChooser&) { return ++choices, true; };
        VolumeViewEnv().availableMemory = [] { return 1e9; };
        view.SetSeriesWindow(&window);
        view.SetSurface(&surface);
        window.views.push_back(&view);
    }
    void TearDown() override {
        VolumeViewEnv() = VolumeViewEnvironment{};
        ViewFixture::TearDown();
    }
    // count slices 64 x 64, 2 mm apart, a bright block (1000 HU) in their middle.
    CSeriesNode* Series(int count, const std::string& modality = "CT", const std::string& description = "") {
        const std::string uid = "1.2.4." + std::to_string(++made);
        auto series = MakeSeries(0, CSeriesNode::SERIES_DICOM, 64, 64, "1.9.9", uid);
        for (int i = 0; i < count; ++i) {
            const std::string sop = uid + "." + std::to_string(i + 1);
            CImage* image = MakeImage(sop, 64, 64, -1000, i * 2.0, modality);
            image->seriesDescription = description;
            auto* pixels = reinterpret_cast<std::uint16_t*>(CImage::GetPixelData(image));
            if (!pixels) {
                image->LoadImage(0, 1, 0, 1);
                pixels = reinterpret_cast<std::uint16_t*>(CImage::GetPixelData(image));
            }
            for (int y = 24; y < 40; ++y)
                for (int x = 24; x < 40; ++x) pixels[y * 64 + x] = static_cast<std::uint16_t>(1000 + 2048);
            series->AddImage(sop, image);
        }
        CSeriesNode* raw = series.release();
        EXPECT_TRUE(study->AddSeries(raw));
        auto* settings = new CSeriesSettings(raw);
        settings->SetUID("v");
        settings->empty = 0;
        settings->modality = modality;
        raw->AddSeriesSettings(settings);
        view.SetSeriesSettings(settings);
        view.SetTileFormat(1, 1);
        view.SetClientSize(200, 200);
        view.SetWindowWidth(2000);
        view.SetWindowCenter(0);
        view.MarkDirty();
        EXPECT_TRUE(view.PrepareBackBuffer());
        return raw;
    }
};

}  // namespace korvia::viewer::volumeview::test

using korvia::viewer::volumeview::test::Volumes;

// Fewer than 3 images, a modality other than CT, MR and PT, and a series described exactly
// SCOUT are refused before the slice choice; "Scout" is another description and builds.
TEST_F(Volumes, RefusalsComeBeforeTheSliceChoice) {
    struct Case {
        int count;
        const char* modality;
        const char* description;
        bool builds;
    };
    for (const Case& c : {Case{2, "CT", "", false}, Case{5, "US", "", false}, Case{5, "CT", "SCOUT", false},
                          Case{5, "CT", "SCRAPBOOK", false}, Case{5, "CT", "Scout", true}, Case{5, "MR", "", true}}) {
        messages.clear();
        choices = 0;
        Series(c.count, c.modality, c.description);
        CkvVolumeInterface volume;
        EXPECT_EQ(volume.CreateVolume(view, 0), c.builds) << c.count << " " << c.modality << " " << c.description;
        EXPECT_EQ(choices, c.builds ? 1 : 0) << c.modality << " " << c.description;
        EXPECT_EQ(messages.size(), c.builds ? 0u : 1u) << c.modality << " " << c.description << ": "
                                                        << (messages.empty() ? "" : messages.front());
        EXPECT_EQ(volume.HasVolume(), c.builds);
    }
}

// A cancelled slice choice leaves no volume and shows nothing.
TEST_F(Volumes, ACancelledChoiceBuildsNothing) {
    Series(5);
    VolumeViewEnv().chooseSlices = [](SeriesView&, SliceChooser&) { return false; };
    CkvVolumeInterface volume;
    EXPECT_FALSE(volume.CreateVolume(view, 0));
    EXPECT_FALSE(volume.HasVolume());
    EXPECT_TRUE(messages.empty());
}

// An image loaded only for the volume lets its pixels go once its slice is in the volume; an
// image that had its pixels keeps them. Either way the volume holds the same voxels.
TEST_F(Volumes, ImagesLoadedForTheVolumeLetTheirPixelsGo) {
    Series(8);
    std::vector<CImage*> images;
    for (int i = 0; i < view.GetImageCount(); ++i) images.push_back(view.GetImage(i));
    ASSERT_EQ(images.size(), 8u);
    for (std::size_t i = 1; i < images.size(); i += 2) ASSERT_TRUE(images[i]->UnloadImage());
    auto voxels = [](const CkvVolume& v) {
        return std::vector<std::uint16_t>(v.m_voxels.get(), v.m_voxels.get() + v.m_bufferSize / 2);
    };

    CkvVolumeInterface fresh;
    ASSERT_TRUE(fresh.CreateVolume(view, 0));
    ASSERT_NE(fresh.Volume(), nullptr);
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(CImage::GetPixelData(images[i]) != nullptr, i % 2 == 0) << "image " << i;

    for (std::size_t i = 1; i < images.size(); i += 2) ASSERT_EQ(images[i]->LoadImage(0, 1, 0, 1), 1);
    CkvVolumeInterface held;
    ASSERT_TRUE(held.CreateVolume(view, 0));
    for (std::size_t i = 0; i < images.size(); ++i) EXPECT_NE(CImage::GetPixelData(images[i]), nullptr) << "image " << i;
    EXPECT_EQ(voxels(*fresh.Volume()), voxels(*held.Volume()));
    EXPECT_TRUE(messages.empty());
}

// The built volume drawn into the tile: the block's projection is bright in the middle, the
// surroundings dark; Simgram is taken, the unknown projection 1 is refused.
TEST_F(Volumes, TheProjectionIsDrawnIntoTheTile) {
    Series(8);
    auto* volume = new CkvVolumeInterface;
    CSeriesSettings* settings = view.GetSeriesSettings();
    settings->helper = volume;
    volume->SetView(&view);
    ASSERT_TRUE(volume->Load(view.GetSeries(), 0));
    ASSERT_EQ(volume->SelectedImages().size(), 8u);
    view.SetVolumeMode(true);
    view.MarkDirty();
    ASSERT_TRUE(view.PrepareBackBuffer());
    const BackBuffer& b = view.GetBackBuffer();
    auto grey = [&](int x, int y) {
        const unsigned char* row = b.bits.data() + static_cast<std::size_t>(b.height - 1 - y) * (b.width * b.bitsPerPixel / 8);
        return b.bitsPerPixel == 32 ? row[x * 4 + 1] : row[x];
    };
    const RECT& tile = view.TileRect(0, 0);
    const int cx = (tile.left + tile.right) / 2, cy = (tile.top + tile.bottom) / 2;
    // (the projection's table lifts the dark end: air is grey, the block near white)
    EXPECT_GT(grey(cx, cy), grey(cx, tile.top + 30) + 60) << "the block over the air above it";
    EXPECT_GT(grey(cx, cy), 100) << "the block";

    EXPECT_EQ(volume->SetMIPMode(1), 0);
    EXPECT_EQ(volume->Context()->GetMIPMode(), 1);
    EXPECT_EQ(volume->SetMIPMode(4), 1);
    EXPECT_EQ(volume->Context()->GetMIPMode(), 0);
    EXPECT_EQ(volume->GetCurrentImageIndex(), -1);
}

// The mouse over a built volume: the wheel moves the MPR plane a fortieth of its delta (toward
// zero), a rotate drag ignores moves under 3 pixels, Shift with the left button starts nothing.
TEST_F(Volumes, WheelAndRotateDrag) {
    Series(6);
    auto* volume = new CkvVolumeInterface;
    view.GetSeriesSettings()->helper = volume;
    volume->SetView(&view);
    ASSERT_TRUE(volume->Load(view.GetSeries(), 0));
    view.SetVolumeMode(true);

    VolumeMouse wheel;
    wheel.kind = VolumeMouse::kWheel;
    wheel.wheelDelta = 120;
    EXPECT_FALSE(volume->OnMouse(wheel)) << "no plane: the view scrolls";
    volume->StartMPR(nullptr, nullptr);
    ASSERT_NE(volume->Plane(), nullptr);
    for (auto [delta, moved] : {std::pair{120, 3.0f}, std::pair{-120, -3.0f}, std::pair{39, 0.0f}}) {
        const float before = volume->Plane()->m_plane[3];
        wheel.wheelDelta = delta;
        EXPECT_TRUE(volume->OnMouse(wheel));
        EXPECT_FLOAT_EQ(volume->Plane()->m_plane[3] - before, moved) << delta;
    }
    volume->StopMPR();
    EXPECT_EQ(volume->Plane(), nullptr);
    EXPECT_EQ(volume->GetCurrentImageIndex(), -1);

    float start[3][3];
    auto turned = [&] {
        float t[3][3];
        volume->Context()->GetTMatrix(t);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(t[r][c] - start[r][c]) > 1e-4f) return true;
        return false;
    };
    auto send = [&](VolumeMouse::Kind kind, unsigned flags, int x, int y) {
        VolumeMouse m;
        m.kind = kind, m.button = 1, m.tool = ids::kVolumeSelectTool, m.flags = flags, m.x = x, m.y = y;
        volume->OnMouse(m);
    };
    volume->Context()->SetOrientation(1);
    volume->Context()->GetTMatrix(start);
    send(VolumeMouse::kDown, 5, 100, 100);  // Shift and the left button
    send(VolumeMouse::kMove, 1, 160, 100);
    EXPECT_FALSE(turned()) << "no drag began";
    send(VolumeMouse::kUp, 0, 160, 100);
    send(VolumeMouse::kDown, 1, 100, 100);
    send(VolumeMouse::kMove, 1, 102, 102);
    EXPECT_FALSE(turned()) << "2 pixels";
    send(VolumeMouse::kMove, 1, 140, 100);
    EXPECT_TRUE(turned()) << "a longer move turns";
    send(VolumeMouse::kUp, 0, 140, 100);
}

// MPR on the volume: the view's toggle makes an MPR series of the study, one image per plane of
// the stack, each computed from the plane (16-bit, rows padded to a multiple of 4 columns, derived);
// toggled off with No the series goes.
TEST_F(Volumes, MprSeriesFollowsThePlaneStack) {
    CSeriesNode* source = Series(10);
    auto* volume = new CkvVolumeInterface;
    view.GetSeriesSettings()->helper = volume;
    volume->SetView(&view);
    ASSERT_TRUE(volume->Load(source, 0));
    view.SetVolumeMode(true);
    const int before = study->GetSeriesCount();
    OnToggleMPR(view, true);
    ASSERT_TRUE(volume->IsMPROn());
    ASSERT_EQ(study->GetSeriesCount(), before + 1);
    CSeriesNode* mpr = volume->GetMPRSeries();
    ASSERT_NE(mpr, nullptr);
    int position = 0, count = 0;
    ASSERT_TRUE(volume->Plane()->GetStackInfo(position, count));
    EXPECT_EQ(mpr->GetImageCount(), count);
    EXPECT_EQ(volume->GetCurrentImageIndex(), position);
    ASSERT_GT(count, 1);
    const std::string first = mpr->GetImage(0)->sopInstanceUID;
    EXPECT_EQ(mpr->GetImage(1)->sopInstanceUID, first + ".001");
    CImage* image = mpr->GetImage(count / 2);
    ASSERT_TRUE(volume->ComputeImage(*image));
    ASSERT_NE(CImage::GetPixelData(image), nullptr);
    EXPECT_EQ(image->columns % 4, 0);
    EXPECT_GE(image->columns, volume->Plane()->m_columns);
    EXPECT_EQ(image->imageType, "DERIVED\\SECONDARY\\MPR");
    EXPECT_EQ(image->rowSpacing, volume->Volume()->m_pixelSpacing);

    // the wheel moves the plane and a redraw keeps the series as long as the stack
    VolumeMouse wheel;
    wheel.kind = VolumeMouse::kWheel;
    wheel.wheelDelta = 120;
    EXPECT_TRUE(volume->OnMouse(wheel));
    ASSERT_TRUE(volume->Plane()->GetStackInfo(position, count));
    EXPECT_EQ(mpr->GetImageCount(), count);

    MprEnv().ask = [](const std::string&) { return kAnswerNo; };
    OnToggleMPR(view, true);
    EXPECT_FALSE(volume->IsMPROn());
    EXPECT_EQ(study->GetSeriesCount(), before);
    MprEnv().ask = nullptr;
}
