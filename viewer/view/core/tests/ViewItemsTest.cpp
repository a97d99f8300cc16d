// The tile-frame icons, the per-modality tool presets and the audit of viewed studies.
#include "AuditSink.h"
#include "ViewFixture.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/contracts/Fakes.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

struct Shown {
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    RecordingSurface surface;
    explicit Shown(std::unique_ptr<TestSeries> s) : series(std::move(s)) {
        settings = std::make_unique<CSeriesSettings>(series.get());
        view.SetSurface(&surface);
    }
};

}  // namespace

TEST_F(ViewFixture, KeyImageMarkerAndBlinkingIconSitAboveTheMarkBox) {
    Shown s(MakeSeries(2));
    s.settings->empty = 0;
    s.view.SetSeriesSettings(s.settings.get());
    s.view.SetTileFormat(1, 2);
    s.view.SetClientSize(200, 200);
    s.view.MarkDirty();
    ASSERT_TRUE(s.view.PrepareBackBuffer());
    BackBuffer& buffer = s.view.GetBackBuffer();
    std::vector<unsigned char> bits;
    auto paint = [&] {
        bits.assign(static_cast<std::size_t>(buffer.width) * buffer.height * 4, 0);
        CBufferDC dc(bits.data(), buffer.width, buffer.height, 32);
        s.view.PaintFrames(dc);
    };
    auto at = [&](int x, int y) {
        const unsigned char* p = &bits[(static_cast<std::size_t>(buffer.height - 1 - y) * buffer.width + x) * 4];
        return static_cast<unsigned>(p[0] | p[1] << 8 | p[2] << 16);
    };
    const RECT box = s.view.MarkBoxRect(0, 1);
    const int step = 24;  // 1.6 box heights, upwards
    const int iconLeft = box.left + 2, keyTop = box.top - step + 2;

    // Nothing above the box of a plain image, nor a blink nobody asked for.
    paint();
    EXPECT_EQ(at(iconLeft, keyTop), 0u);
    EXPECT_EQ(s.view.GetBlinkCount(), 0u);
    EXPECT_FALSE(s.view.RequestBlink(false, true));  // never drawn: nothing to erase

    // A key image: the yellow key; the blink goes one step higher and alternates its two phases.
    s.view.GetTileAttributes(0, 1)->keyImageText = "Of Interest";
    s.view.RequestBlink(true, false);
    paint();
    EXPECT_EQ(at(iconLeft, keyTop), 0xFFFF00u);
    const int blinkTop = keyTop - step;
    EXPECT_EQ(at(iconLeft + 5, blinkTop + 5), 0xFFA500u);  // phase one: filled
    EXPECT_EQ(at(iconLeft, blinkTop), 0xFFFFFFu);
    EXPECT_EQ(s.view.GetBlinkCount(), 1u);
    EXPECT_FALSE(s.view.IsBlinkPending());
    const RECT r = s.view.GetBlinkRect();
    EXPECT_EQ(r.left, iconLeft);
    EXPECT_EQ(r.top, blinkTop);
    EXPECT_EQ(r.Width(), 32);
    EXPECT_EQ(r.Height(), 64);
    ASSERT_FALSE(s.surface.timers.empty());
    EXPECT_EQ(s.surface.timers.back(), kTimerBlink);

    s.view.RequestBlink(true, false);
    paint();
    EXPECT_EQ(at(iconLeft + 5, blinkTop + 5), 0u);  // phase two: hollow
    EXPECT_EQ(at(iconLeft, blinkTop), 0xFFA500u);
    EXPECT_EQ(s.view.GetBlinkCount(), 2u);

    // The timer erases where the icon was; without a request the next frame drawing leaves it out.
    s.view.OnTimer(kTimerBlink);
    ASSERT_EQ(s.surface.erased.size(), 1u);
    EXPECT_EQ(s.surface.erased[0].top, blinkTop);
    paint();
    EXPECT_EQ(at(iconLeft, blinkTop), 0u);

    // Not a key image any more (or in volume mode): the blink takes the marker's place.
    s.view.GetTileAttributes(0, 1)->keyImageText.clear();
    s.view.RequestBlink(true, false);
    paint();
    EXPECT_EQ(at(iconLeft + 5, keyTop + 5), 0xFFA500u);
    EXPECT_EQ(s.view.GetBlinkRect().top, keyTop);
}

TEST_F(ViewFixture, ToolPresetsSetTheSortOrderAndTheZoom) {
    contracts::fakes::FakeToolBarManager tools;
    tools.subItems = {{{6329, "By Position"}, 8118}, {{6311, "Zoom 2"}, 6128}, {{6311, "Zoom 4"}, 6129},
                      {{6311, "Zoom 1"}, 6127}, {{6311, "Custom"}, 6130}, {{6311, "Pixel"}, 6131},
                      {{6311, "Other"}, 6123}, {{6332, "Invert"}, 6500}};
    ViewEnv().customZoom = 3.5;
    struct {
        bool withTools;
        int command;
        const char* text;
        float zoom;
        int zoomMode, order;
    } cases[] = {
        {true, 6311, "Zoom 2", 2.0f, 0, 8116},  {true, 6311, "Zoom 4", 4.0f, 0, 8116},
        {true, 6311, "Custom", 3.5f, 0, 8116},  {true, 6311, "Pixel", 1.5f, 1, 8116},
        {true, 6311, "Zoom 1", 1.0f, 0, 8116},  {true, 6311, "Other", 1.5f, 0, 8116},
        {true, 6329, "By Position", 1.5f, 0, 8118},
        // Nothing happens without the tool, its subitem, a text or toolbars.
        {true, -1, "Zoom 2", 1.5f, 0, 8116},    {true, 6311, "", 1.5f, 0, 8116},
        {true, 6311, "Zoom 8", 1.5f, 0, 8116},  {true, 6332, "Invert", 1.5f, 0, 8116},
        {false, 6311, "Zoom 2", 1.5f, 0, 8116},
    };
    auto series = MakeSeries(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + c.text);
        CSeriesSettings settings(series.get());
        settings.zoom = 1.5f;
        SeriesView view;
        view.SetSeriesSettings(&settings);
        ViewEnv().toolBars = c.withTools ? &tools : nullptr;
        tools.enabledSubItems.clear();
        view.ApplyToolPreset(c.command, c.text);
        EXPECT_FLOAT_EQ(view.GetZoom(), c.zoom);
        EXPECT_EQ(view.GetZoomMode(), c.zoomMode);
        EXPECT_EQ(settings.imageOrderCommand, c.order);
        EXPECT_EQ(tools.enabledSubItems.size(), c.order == 8118 ? 1u : 0u);
    }

    // Setting a view up takes the modality's default subitems of both tools.
    tools.defaultSubItems = {{{6311, "CT"}, "Zoom 4"}, {{6329, "CT"}, "By Position"}, {{6311, "MR"}, "Zoom 2"}};
    ViewEnv().toolBars = &tools;
    Shown s(MakeSeries(2));
    s.view.Initialize(s.settings.get());
    EXPECT_FLOAT_EQ(s.view.GetZoom(), 4.0f);
    EXPECT_EQ(s.settings->imageOrderCommand, 8118);
}

TEST_F(ViewFixture, ShowingASeriesAuditsTheViewedStudyOnce) {
    korvia::studyservices::test::AuditSink sink;
    auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::audit::kAdminKey);
    admin->SetDword("Audit Level", 1);
    admin->SetString("Auditor URI", korvia::audit::AuditPrefix() + std::to_string(sink.port()) + "/AuditHost");
    korvia::audit::AuditLogClient client;
    ViewEnv().auditLog = &client;
    auto first = MakeSeries(2);
    first->GetImage(0)->patientID = "PID-17";
    first->GetImage(0)->patientsName = "Doe^Jane";
    first->GetImage(0)->accessionNumber = "ACC-5";
    auto second = MakeSeries(1, CSeriesNode::SERIES_DICOM, 16, 16, "1.9.9", "1.2.4");
    second->GetImage(0)->patientID = "PID-23";

    Shown a(std::move(first));
    a.view.Initialize(a.settings.get());
    a.view.Initialize(a.settings.get());  // the same study again: no second entry
    Shown b(std::move(second));
    a.view.OnSelectSeries(b.settings.get());  // picked from the context menu
    auto messages = sink.WaitFor(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("110103"), std::string::npos);
    EXPECT_NE(messages[0].find("PID-17"), std::string::npos);
    EXPECT_NE(messages[0].find("ACC-5"), std::string::npos);
    EXPECT_NE(messages[1].find("110103"), std::string::npos);
    EXPECT_NE(messages[1].find("PID-23"), std::string::npos);

    // Without an audit log nothing is written and nothing fails.
    ViewEnv().auditLog = nullptr;
    a.view.Initialize(a.settings.get());
    EXPECT_EQ(sink.WaitFor(3, std::chrono::milliseconds(200)).size(), 2u);
}
