// The real program under X, veterinary edition: a calibrated radiograph opened through the
// automation interface, then Tools > Templates > Measurement Templates, a template chosen in the
// dialog and applied; the outline is drawn over the image on screen, and Hide Templates takes
// it away again.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>

#include "IndexSupport.h"
#include "StudyOnScreen.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/viewer/templates/TemplateIndex.h"
#include "korvia/viewer/templates/Template.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::CountIn;
using korvia::test::Eventually;
using korvia::test::StudyOnScreen;
using korvia::test::XInput;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// A flat grey 256 x 256 image of 0.5 mm square pixels (a CR, or an MR), stored and indexed as
// image `number` of series `series`, with the `extra` attributes.
void StoreRadiograph(korvia::studyindex::test::IndexRoot& index, const char* modality = "CR", unsigned char grey = 100,
                     int number = 1, int series = 1, const korvia::studyindex::test::Attributes& extra = {}) {
    using namespace korvia::studyindex::test;
    Attributes a = Image("1", 41, series, number);
    a[0x00080060] = modality;
    a[0x00280010] = "256";
    a[0x00280011] = "256";
    a[0x00280030] = "0.5\\0.5";
    a[0x00280100] = "8";
    a[0x00280101] = "8";
    a[0x00280102] = "7";
    a[0x00281050] = "128";
    a[0x00281051] = "256";
    for (const auto& [tag, value] : extra) a[tag] = value;
    const fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
    fs::create_directories(folder);
    const fs::path file = folder / (a[0x00080018] + ".dcm");
    Toolkit toolkit;
    int id = MakeObject(file, a, 0);
    std::vector<unsigned char> pixels(256 * 256, grey);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        ASSERT_EQ(DK_Write_File(id, 0, &out, WriteToStream), DK_NORMAL_COMPLETION);
    }
    DK_Free_File(&id);
    korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
    ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
}

// An 80 x 60 mm box, indexed in the template folder.
void InstallTemplate(const fs::path& folder) {
    fs::create_directories(folder / "Acme");
    std::string text;
    for (const char* l : {"MANUFACTURER", " Acme", "LOCATION", " Hip", "NAME", " Cup", "VIEW", " AP", "SIZE", " 52",
                          "SCALE", " 1", "LINE", " 0", " 0", " 80", " 0", " 0", " 1", "LINE", " 80", " 0", " 80", " 60",
                          " 0", " 1", "LINE", " 80", " 60", " 0", " 60", " 0", " 1", "LINE", " 0", " 60", " 0", " 0",
                          " 0", " 1", "EOF"})
        text += std::string(l) + "\r\n";
    std::ofstream(folder / "Acme" / "cup52.kvt", std::ios::binary)
        << text << korvia::viewer::templates::TemplateChecksum(text) << "\r\n";
    ASSERT_TRUE(korvia::viewer::templates::BuildTemplateIndex(folder / "template.idx", folder));
}

// The flat grey image on screen: the longest run of one grey across the screen's middle rows
// and, along its left edge (away from the scale and the texts drawn over the image), down the
// screen (text edges have greys too, in short runs). The empty workspace's (64, 64, 64), shown
// until the study's window is drawn, is not an image.
QRect GreyImage(const QImage& shot) {
    auto grey = [&](int x, int y) {
        const QRgb p = shot.pixel(x, y);
        return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 64 && qRed(p) < 140;
    };
    QRect best;
    for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 8)
        for (int x = 0; x < shot.width();) {
            int end = x;
            while (end < shot.width() && grey(end, y) && shot.pixel(end, y) == shot.pixel(x, y)) ++end;
            if (end - x > best.width()) best = QRect(x, y, end - x, 1);
            x = std::max(end, x + 1);
        }
    if (best.isEmpty()) return {};
    const int cx = best.left() + 2;
    int top = best.top(), bottom = best.top();
    while (top > 0 && shot.pixel(cx, top - 1) == shot.pixel(cx, best.top())) --top;
    while (bottom + 1 < shot.height() && shot.pixel(cx, bottom + 1) == shot.pixel(cx, best.top())) ++bottom;
    return QRect(best.left(), top, best.width(), bottom - top + 1);
}

// Pixels in the colour of the template under the pointer (0, 255, 255).
int SelectedPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == qRgb(0, 255, 255)) ++n;
    return n;
}

// Pixels in the unlocked template colour (0, 190, 255).
int OutlinePixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == qRgb(0, 190, 255)) ++n;
    return n;
}

}  // namespace

// korvia under X on an index of the test's own; each test stores its images and opens them.
class TemplateProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing";
        if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
        if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_.emplace();
    }
    korvia::studyindex::test::IndexRoot& Index() { return *index_; }

private:
    std::optional<korvia::studyindex::test::IndexRoot> index_;
};

TEST_F(TemplateProgram, ATemplateChosenFromTheMenuIsDrawnOverTheImage) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path templates = index.root.path() / "templates";
    InstallTemplate(templates);
    {
        using korvia::platform::RegistryKey;
        auto settings = RegistryKey::Create(korvia::platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(settings);
        ASSERT_FALSE(settings->SetDword("Veterinary Edition", 1));
        ASSERT_FALSE(settings->SetString("Template Dir", templates.string()));
    }
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    const fs::path work = screen.Work();
    QImage& shot = screen.shot;
    auto grab = [&] { return screen.Grab(); };
    // the grey image in its tile (below the toolbars, right of the thumbnails)
    QRect grey;
    ASSERT_TRUE(Eventually(
        [&] {
            if (!grab()) return false;
            grey = GreyImage(shot);
            return grey.width() > 150 && grey.height() > 150;
        },
        30s, 250ms))
        << "the image is not on screen";
    korvia::test::KeepPicture(shot, "korvia-template-before.png");
    EXPECT_EQ(OutlinePixels(shot), 0);
    ASSERT_TRUE(XInput::Click(grey.center()));  // the view becomes the selected one

    // Menu entries are read in the column of the open menu (the toolbar's labels lie beside it).
    auto choose = [&](const char* text, QRect area) { return screen.Choose(text, area, "korvia-template-menu.png"); };
    std::optional<QRect> tools;
    ASSERT_TRUE(grab() && (tools = korvia::test::FindWord(shot, QRect(0, 0, shot.width(), 30), "Tools", work)));
    const QRect menu(tools->left() - 10, 20, 220, 500), submenu(tools->left() + 195, 20, 260, 500);
    auto menuPath = [&](const char* entry, const char* sub) {
        return XInput::Key("alt+t") && choose(entry, menu) && choose(sub, submenu);
    };
    // templates are placed in a scaled view: a radiograph opens fitted to its tile, larger than
    // its own 256 pixels
    const QRect pixelForPixel(grey.topLeft(), QSize(256, 256));
    ASSERT_TRUE(Eventually(
        [&] {
            if (!grab()) return false;
            const QRect now = GreyImage(shot);
            const bool stable = now == grey;
            grey = now;
            return stable && grey.width() > pixelForPixel.width() + 20;
        },
        15s, 300ms))
        << "the image is not shown to fit the tile", korvia::test::KeepPicture(shot, "korvia-template-zoom.png");
    // Tools > Templates: Template Tool and Template Labels are enabled in the veterinary edition,
    // and checked while the template tool is on (the menu opened from the menu bar by the pointer)
    auto templateEntries = [&](bool on) -> ::testing::AssertionResult {
        if (!XInput::Click(tools->center()) || !choose("Templates", menu) ||
            !Eventually([&] { return grab() && korvia::test::FindWord(shot, submenu, "Labels", work); }, 10s, 250ms))
            return ::testing::AssertionFailure() << "no Tools > Templates menu";
        korvia::test::KeepPicture(shot, on ? "korvia-template-entries-on.png" : "korvia-template-entries-off.png");
        const std::vector<korvia::test::Word> words = korvia::test::ReadWords(shot, submenu, work);
        const QImage opened = shot;
        XInput::Click(tools->center());  // the menu closed where it was opened
        Eventually([&] { return grab() && !korvia::test::FindWord(shot, submenu, "Labels", work); }, 10s, 250ms);
        std::string wrong;
        for (const char* last : {"Too", "Labels"}) {  // ("Tool" is read as "Too!" at times)
            const auto entry = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text.rfind(last, 0) == 0; });
            const auto first = entry == words.end() ? words.end() : std::find_if(words.begin(), words.end(), [&](const auto& w) {
                return w.text == "Template" && std::abs(w.box.center().y() - entry->box.center().y()) < 6;
            });
            if (first == words.end()) {
                wrong += std::string(" no entry Template ") + last + " in:";
                for (const auto& w : words) wrong += " " + w.text;
                continue;
            }
            int darkText = 0, mark = 0;  // black text: enabled; a dark tick left of it: checked
            for (int y = first->box.top(); y <= first->box.bottom(); ++y)
                for (int x = first->box.left(); x <= entry->box.right(); ++x) darkText += qGray(opened.pixel(x, y)) < 80;
            for (int y = first->box.top() - 3; y <= first->box.bottom() + 3; ++y)
                for (int x = first->box.left() - 22; x < first->box.left() - 3; ++x) mark += qGray(opened.pixel(x, y)) < 70;
            if (darkText < 20) wrong += std::string(" Template ") + last + " greyed;";
            if ((mark >= 8) != on) wrong += std::string(" Template ") + last + (on ? " not checked;" : " checked;");
        }
        if (!wrong.empty()) return ::testing::AssertionFailure() << wrong;
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(templateEntries(false)) << "before a template is applied";
    ASSERT_TRUE(menuPath("Templates", "Measurement")) << "no Tools > Templates > Measurement Templates entry";
    ASSERT_EQ(korvia::test::RunTool("timeout 20 xdotool search --sync --onlyvisible --name 'Measurement Templates'"), 0);
    // The chooser's first line, the manufacturer, is whole: read as it stands, and its letters
    // below the line's box and the tree's frame with ground between (a line half hidden above the
    // tree's top has its letters cut off right under the frame).
    std::optional<QRect> maker;
    ASSERT_TRUE(Eventually([&] { return grab() && (maker = korvia::test::FindWord(shot, shot.rect(), "Acme", work)); }, 10s, 250ms))
        << "no Acme in the chooser", korvia::test::KeepPicture(shot, "korvia-template-chooser.png");
    {
        // up from the word's middle: the first run of darker pixels across the tree is the current
        // line's box or the tree's frame
        const int x = maker->left() + 2;
        int frame = -1, letters = -1;
        for (int y = maker->center().y(); y > maker->top() - 40 && frame < 0; --y) {
            int dark = 0;
            for (int xx = x; xx < x + 100; ++xx) dark += qGray(shot.pixel(xx, y)) < 200;
            if (dark > 90) frame = y;
        }
        for (int y = maker->center().y(); y > frame && frame >= 0; --y)
            for (int xx = maker->left(); xx <= maker->right(); ++xx)
                if (qGray(shot.pixel(xx, y)) < 100) letters = y;
        if (frame < 0 || letters - frame < 2) korvia::test::KeepPicture(shot, "korvia-template-chooser.png");
        EXPECT_GE(frame, 0) << "no tree frame above the first line; see /tmp/korvia-template-chooser.png";
        EXPECT_GE(letters - frame, 2) << "the first line's letters begin " << letters - frame << " pixels below the frame";
    }
    // the tree has the keyboard: its last entry is the template's size
    ASSERT_TRUE(XInput::Click(maker->center()));
    ASSERT_TRUE(XInput::Key("End"));
    ASSERT_TRUE(choose("Apply", shot.rect()));
    ASSERT_TRUE(choose("Done", shot.rect()));

    // 80 x 60 mm at 0.5 mm a pixel: a 160 x 120 pixel box, the first one applied five steps of
    // 5 % of the image's width left of the middle
    const bool drawn = Eventually([&] { return grab() && OutlinePixels(shot) > 300; }, 15s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-template-after.png");
    ASSERT_TRUE(drawn) << "no outline on screen; see /tmp/korvia-template-after.png";
    EXPECT_TRUE(templateEntries(true)) << "applied: the template tool is on";
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int xx = 0; xx < shot.width(); ++xx)
            if (shot.pixel(xx, y) == qRgb(0, 190, 255)) box |= QRect(xx, y, 1, 1);
    const double scale = grey.width() / 256.0;
    EXPECT_NEAR(box.width(), 160 * scale, 6) << "true size";
    EXPECT_NEAR(box.height(), 120 * scale, 6);
    EXPECT_NEAR(box.center().x(), grey.center().x() - 5 * 0.05 * 256 * scale, 6) << "centred, then moved";
    EXPECT_NEAR(box.center().y(), grey.center().y(), 6);

    // Applying chose the template tool for the left button: a drag inside the outline moves it
    const QRect placed = box;
    ASSERT_TRUE(XInput::Drag(placed.center(), placed.center() + QPoint(60, 30), XInput::Left, 12));
    QRect moved;
    const bool dragged = Eventually(
        [&] {
            if (!grab()) return false;
            moved = QRect();
            for (int y = 0; y < shot.height(); ++y)
                for (int xx = 0; xx < shot.width(); ++xx)
                    if (shot.pixel(xx, y) == qRgb(0, 190, 255) || shot.pixel(xx, y) == qRgb(0, 255, 255))
                        moved |= QRect(xx, y, 1, 1);
            return std::abs(moved.center().x() - placed.center().x() - 60) <= 4 &&
                   std::abs(moved.center().y() - placed.center().y() - 30) <= 4;
        },
        15s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-template-moved.png");
    EXPECT_TRUE(dragged) << "the outline did not follow the drag; see /tmp/korvia-template-moved.png";
    EXPECT_NEAR(moved.width(), placed.width(), 4) << "moved, not resized";

    // Closed and opened again, the study brings the template back where it was left on the image
    const QPointF onImage = QPointF(moved.center() - grey.topLeft()) / scale;
    ASSERT_EQ(screen.Call("oleCloseAllWindows"), 0);
    const bool closed = Eventually([&] { return grab() && OutlinePixels(shot) == 0; }, 15s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-template-closed.png");
    ASSERT_TRUE(closed) << "the study is still shown; see /tmp/korvia-template-closed.png";
    ASSERT_EQ(screen.Call("oleOpenStudy P1 '' 0 0 1 1 1 1 0 0"), 0);
    ASSERT_TRUE(Eventually([&] { return grab() && (grey = GreyImage(shot)).width() > 150; }, 30s, 250ms));
    ASSERT_TRUE(XInput::Click(grey.center() + QPoint(0, grey.height() / 3)));  // clear of the template
    QRect again;
    const bool restored = Eventually(
        [&] {
            if (!grab()) return false;
            grey = GreyImage(shot);
            again = QRect();
            for (int y = 0; y < shot.height(); ++y)
                for (int xx = 0; xx < shot.width(); ++xx)
                    if (shot.pixel(xx, y) == qRgb(0, 190, 255) || shot.pixel(xx, y) == qRgb(0, 255, 255))
                        again |= QRect(xx, y, 1, 1);
            return grey.width() > pixelForPixel.width() + 20 && OutlinePixels(shot) + SelectedPixels(shot) > 300;
        },
        30s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-template-restored.png");
    ASSERT_TRUE(restored) << "no template after opening the study again; see /tmp/korvia-template-restored.png";
    const double scaleAgain = grey.width() / 256.0;
    EXPECT_NEAR(again.center().x(), grey.left() + onImage.x() * scaleAgain, 6) << "where it was left";
    EXPECT_NEAR(again.center().y(), grey.top() + onImage.y() * scaleAgain, 6);
    EXPECT_NEAR(again.width(), 160 * scaleAgain, 6) << "true size";

    // Tools > Templates > Hide Templates
    ASSERT_TRUE(XInput::Click(grey.center() + QPoint(0, grey.height() / 3)));
    ASSERT_TRUE(menuPath("Templates", "Hide"));
    EXPECT_TRUE(Eventually([&] { return grab() && OutlinePixels(shot) == 0 && SelectedPixels(shot) == 0; }, 15s, 250ms)) << "still shown";
    EXPECT_TRUE(screen.Running());
}

TEST_F(TemplateProgram, SpineLabelsArePlacedFromTheLabellingDialog) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index, "MR");
    if (::testing::Test::HasFatalFailure()) return;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    const fs::path work = screen.Work();
    QImage& shot = screen.shot;
    auto grab = [&] { return screen.Grab(); };
    QRect grey;
    ASSERT_TRUE(Eventually(
        [&] {
            if (!grab()) return false;
            grey = GreyImage(shot);
            return grey.width() > 150 && grey.height() > 150;
        },
        30s, 250ms))
        << "the image is not on screen";
    ASSERT_TRUE(XInput::Click(grey.center()));
    auto choose = [&](const char* text, QRect area) { return screen.Choose(text, area, "korvia-spine-menu.png"); };
    std::optional<QRect> tools;
    ASSERT_TRUE(grab() && (tools = korvia::test::FindWord(shot, QRect(0, 0, shot.width(), 30), "Tools", work)));
    // Tools > Spine Labelling: the labelling dialog
    ASSERT_TRUE(XInput::Key("alt+t"));
    ASSERT_TRUE(choose("Spine", QRect(tools->left() - 10, 20, 220, 500))) << "no Tools > Spine Labelling entry";
    // one vertebra: a sequence from L1 down the spine (read in the dialog alone: its short
    // names need the larger scale)
    const QRect dialog = XInput::WindowBox("^Labels$", 20);
    ASSERT_GT(dialog.width(), 50) << "no labelling dialog";
    std::string pointer;
    ASSERT_EQ(korvia::test::RunTool("xdotool getmouselocation --shell", &pointer, false), 0);
    const QPoint mouse(std::atoi(pointer.c_str() + pointer.find("X=") + 2), std::atoi(pointer.c_str() + pointer.find("Y=") + 2));
    EXPECT_TRUE(dialog.adjusted(-2, -2, 2, 2).contains(mouse)) << "the dialog comes up where the pointer chose it";
    std::optional<QRect> l1;
    ASSERT_TRUE(Eventually([&] { return grab() && (l1 = korvia::test::FindWord(shot, dialog, "L1", work)); }, 10s, 200ms))
        << "no L1 button", korvia::test::KeepPicture(shot, "korvia-spine-dialog.png");
    ASSERT_TRUE(XInput::Click(l1->center()));
    // a click on the image leaves L1 there; L2 follows the pointer
    const QPoint at = grey.center() + QPoint(grey.width() / 4, 0);  // clear of the dialog
    ASSERT_TRUE(XInput::MoveTo(at + QPoint(3, 3)));
    ASSERT_TRUE(XInput::Click(at));
    const QPoint away = at + QPoint(40, 120);
    ASSERT_TRUE(XInput::MoveTo(away));
    // the placed label: an arrow whose head is at the click and whose tail, with the text (white
    // letters on a black box), lies to the right (the image has no orientation), selected (green)
    // for its copy to every image; the next one: the same arrow in the highlight colour at the pointer
    auto count = [&](const QRect& area, auto&& match) { return CountIn(shot, area, match); };
    auto white = [](QRgb p) { return qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230; };
    auto black = [](QRgb p) { return qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20; };
    auto highlight = [](QRgb p) { return p == qRgb(0, 205, 230); };
    auto placed = [](QRgb p) { return p == qRgb(0, 255, 0); };
    const QRect shaft(at.x() + 8, at.y() - 2, grey.width() / 5, 5), text(at.x() + 20, at.y() - 10, 180, 50);
    const bool labelled = Eventually(
        [&] { return grab() && count(shaft, placed) > 20 && count(text, white) > 8 && count(text, black) > 40; }, 15s,
        250ms);
    korvia::test::KeepPicture(shot, "korvia-spine-after.png");
    ASSERT_TRUE(labelled) << "no arrow with its label on the image; see /tmp/korvia-spine-after.png";
    EXPECT_EQ(count(QRect(at.x() - 60, at.y() - 3, 50, 7), placed), 0) << "the tail lies to the right of the head";
    EXPECT_GT(count(QRect(at.x() - 3, at.y() - 6, 10, 13), placed), 10) << "the head at the click";
    EXPECT_GT(count(QRect(away.x(), away.y() - 30, 180, 80), highlight), 20) << "the next label follows the pointer";
    EXPECT_EQ(count(QRect(at.x() - 10, at.y() - 30, 160, 60), highlight), 0) << "and is no longer at the click";

    // The pointer over the dialog gives it the keys, and the viewer's Z (the zoom tool) still
    // works there: the zoom takes the labelling tool's button, and labelling ends with its dialog.
    ASSERT_TRUE(XInput::MoveTo(QPoint(dialog.left() + dialog.width() / 2, dialog.top() + 12)));
    ASSERT_TRUE(XInput::Key("z"));
    EXPECT_TRUE(Eventually([&] { return korvia::test::RunTool("xdotool search --onlyvisible --name '^Labels$'") != 0; },
                           10s, 250ms))
        << "the dialog is still shown";
    const bool ended = Eventually([&] { return grab() && count(shot.rect(), highlight) == 0; }, 10s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-spine-zoom.png");
    EXPECT_TRUE(ended) << "the next label is still drawn; see /tmp/korvia-spine-zoom.png";
    EXPECT_TRUE(screen.Running());
}

// The labelling tool on the right mouse button, as the user's toolbar settings keep it: a right
// click held still opens the view's menu and places nothing, a short one places a label; the
// scroll bar's page step goes to the next label and leaves the images, its thumb still moves them.
TEST_F(TemplateProgram, SpineLabelsOnTheRightButtonTheViewMenuAndTheScrollBar) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    for (int i = 1; i <= 3; ++i) StoreRadiograph(index, "MR", static_cast<unsigned char>(70 + 30 * (i - 1)), i);
    if (::testing::Test::HasFatalFailure()) return;
    {
        // the profile of the automation's user: the shipped one with the labelling tool on the right button
        std::ifstream in(korvia::platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml", std::ios::binary);
        std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string item = "<ITEM index=\"80\" id=\"6468\">\n      <TYPE dt:dt=\"int\">1</TYPE>";
        const std::size_t at = profile.find(item);
        ASSERT_NE(at, std::string::npos);
        profile.replace(at, item.size(), "<ITEM index=\"80\" id=\"6468\">\n      <TYPE dt:dt=\"int\">4</TYPE>");
        const fs::path own = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / "__auto";
        fs::create_directories(own);
        std::ofstream(own / "UserProfile.xml", std::ios::binary) << profile;
    }
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    QImage& shot = screen.shot;
    QRect grey;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (grey = GreyImage(shot)).width() > 150 && grey.height() > 150; },
                           30s, 250ms))
        << "the image is not on screen";
    // where the image's grey is read: clear of the dialog, the labels and the menu
    const QPoint probe(grey.right() - grey.width() / 8, grey.top() + grey.height() / 3);
    const QRgb first = shot.pixel(probe);
    ASSERT_TRUE(XInput::Click(grey.center()));
    std::optional<QRect> tools = screen.MenuColumn("Tools");
    ASSERT_TRUE(tools);
    ASSERT_TRUE(XInput::Key("alt+t"));
    ASSERT_TRUE(screen.Choose("Spine", *tools, "korvia-spine-menu.png")) << "no Tools > Spine Labelling entry";
    const QRect dialog = XInput::WindowBox("^Labels$", 20);
    ASSERT_GT(dialog.width(), 50) << "no labelling dialog";
    ASSERT_TRUE(screen.Choose("L1", dialog, "korvia-spine-dialog.png")) << "no L1 button";

    auto count = [&](const QRect& area, auto&& match) { return CountIn(shot, area, match); };
    auto placed = [](QRgb p) { return p == qRgb(0, 255, 0); };
    auto light = [](QRgb p) { return qGray(p) > 200; };
    // held still for most of a second: the view's menu opens where the button went up
    const QPoint menuAt = grey.center() + QPoint(grey.width() / 5, -grey.height() / 4);
    ASSERT_EQ(korvia::test::RunTool("xdotool mousemove --sync " + std::to_string(menuAt.x()) + " " +
                                    std::to_string(menuAt.y()) + " mousedown 3 sleep 0.8 mouseup 3"),
              0);
    const QRect menuArea(menuAt.x() + 2, menuAt.y() + 2, 60, 40);
    const bool menu = Eventually([&] { return screen.Grab() && count(menuArea, light) > 1500; }, 10s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-spine-long-click.png");
    ASSERT_TRUE(menu) << "no view menu after the long click; see /tmp/korvia-spine-long-click.png";
    ASSERT_TRUE(XInput::Key("Escape"));
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && count(menuArea, light) < 100; }, 10s, 250ms)) << "the menu stays";
    EXPECT_EQ(count(QRect(menuAt.x() - 4, menuAt.y() - 4, grey.width() / 4, 9), placed), 0) << "no label at the long click";

    // a short right click places the label
    const QPoint at = grey.center() + QPoint(grey.width() / 5, grey.height() / 6);
    ASSERT_TRUE(XInput::MoveTo(at + QPoint(3, 3)));
    ASSERT_TRUE(XInput::Click(at, XInput::Right));
    ASSERT_TRUE(XInput::MoveTo(at + QPoint(30, 100)));
    const bool labelled = Eventually(
        [&] { return screen.Grab() && count(QRect(at.x() + 8, at.y() - 2, grey.width() / 5, 5), placed) > 20; }, 15s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-spine-right-click.png");
    ASSERT_TRUE(labelled) << "no label after the right click; see /tmp/korvia-spine-right-click.png";

    // the scroll bar at the pane's right edge: the light column beside the image, where the image
    // lies now (the panes may have settled since it was first found)
    ASSERT_TRUE(screen.Grab());
    if (const QRect now = GreyImage(shot); now.width() > 150 && now.height() > 150) grey = now;
    QRect bar;
    for (int xx = grey.right() + 1; xx < shot.width(); ++xx) {
        int rows = 0;
        for (int y = grey.top(); y <= grey.bottom(); y += 4) rows += light(shot.pixel(xx, y)) || qGray(shot.pixel(xx, y)) > 150;
        if (rows * 4 > grey.height() * 3 / 4) bar |= QRect(xx, grey.top(), 1, grey.height());
        else if (!bar.isEmpty()) break;
    }
    ASSERT_GE(bar.width(), 8) << "no scroll bar beside the image", korvia::test::KeepPicture(shot, "korvia-spine-bar.png");
    // a page down in the bar's trough steps the labels: the images stay
    ASSERT_TRUE(XInput::Click(QPoint(bar.center().x(), grey.bottom() - grey.height() / 8)));
    const bool stays = !Eventually([&] { return screen.Grab() && shot.pixel(probe) != first; }, 2s, 250ms);
    EXPECT_TRUE(stays) << "the page step moved the images";
    // the thumb dragged down moves them
    ASSERT_TRUE(XInput::Drag(QPoint(bar.center().x(), grey.top() + 30), QPoint(bar.center().x(), grey.bottom() - 10),
                             XInput::Left, 10));
    const bool moved = Eventually([&] { return screen.Grab() && shot.pixel(probe) != first; }, 10s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-spine-thumb.png");
    EXPECT_TRUE(moved) << "the thumb did not move the images; see /tmp/korvia-spine-thumb.png";
    EXPECT_TRUE(screen.Running());
}

// With the profile's short thumbnail menu on (View > Options, Preferences), the view's menu
// offers "Thumbnail Panel", and choosing it floats the docked panel centred where it was chosen.
TEST_F(TemplateProgram, TheShortThumbnailMenuOffersThePanelAndFloatsItAtTheCursor) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index);
    if (::testing::Test::HasFatalFailure()) return;
    {
        // the automation's user keeps the shipped profile with the short menu on
        std::ifstream in(korvia::platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml", std::ios::binary);
        std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = profile.rfind("</PREFERENCES>");
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(profile.find("<THUMBNAILPANEL>"), std::string::npos) << "the shipped profile sets the panel itself";
        profile.insert(end, "  <THUMBNAILPANEL>\n    <TNRCCM dt:dt=\"boolean\">1</TNRCCM>\n  </THUMBNAILPANEL>\n");
        const fs::path own = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / "__auto";
        fs::create_directories(own);
        std::ofstream(own / "UserProfile.xml", std::ios::binary) << profile;
    }
    // the top-level windows titled as the panel: none while it is docked
    auto floating = [] {
        std::string out;
        korvia::test::RunTool("xdotool search --onlyvisible --name '^Thumbnails$' getwindowgeometry %@", &out, false);
        std::vector<QRect> windows;
        std::smatch m;
        static const std::regex geometry("Position: (-?\\d+),(-?\\d+)[^\\n]*\\n\\s*Geometry: (\\d+)x(\\d+)");
        for (auto it = out.cbegin(); std::regex_search(it, out.cend(), m, geometry); it = m.suffix().first)
            windows.emplace_back(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
        return windows;
    };
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    QImage& shot = screen.shot;
    QRect grey;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (grey = GreyImage(shot)).width() > 150 && grey.height() > 150; },
                           30s, 250ms))
        << "the image is not on screen";
    ASSERT_TRUE(floating().empty()) << "the panel floats before it is asked to";

    // the menu greys the entry while the panel is up: the panel is closed with the button at the
    // right end of its title bar, the last ink on the title's row before the series window's black
    std::optional<QRect> title;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (title = screen.Find("Thumb", QRect(0, 100, 160, 150))); }, 10s,
                           250ms))
        << "no panel title", korvia::test::KeepPicture(shot, "korvia-short-menu-title.png");
    const int row = title->center().y();
    int close = -1;
    for (int x = title->right() + 2, black = 0, inkFrom = -1; x < std::min(shot.width(), title->right() + 80); ++x) {
        const int g = qGray(shot.pixel(x, row));
        black = g < 30 ? black + 1 : 0;
        if (black >= 6) break;
        if (g < 128 && inkFrom < 0) inkFrom = x;
        if (g >= 128 && inkFrom >= 0) close = (inkFrom + x - 1) / 2, inkFrom = -1;
    }
    ASSERT_GT(close, 0) << "no close button right of the panel's title", korvia::test::KeepPicture(shot, "korvia-short-menu-title.png");
    ASSERT_TRUE(XInput::Click(QPoint(close, row)));
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && !screen.Find("Thumb", QRect(0, 100, 160, 150)); }, 10s, 250ms))
        << "the panel stays", korvia::test::KeepPicture(shot, "korvia-short-menu-title.png");
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (grey = GreyImage(shot)).width() > 150; }, 10s, 250ms));

    // a right click held still on the image opens the view's menu
    const QPoint menuAt = grey.center() - QPoint(grey.width() / 4, grey.height() / 4);
    ASSERT_EQ(korvia::test::RunTool("xdotool mousemove --sync " + std::to_string(menuAt.x()) + " " +
                                    std::to_string(menuAt.y()) + " mousedown 3 sleep 0.8 mouseup 3"),
              0);
    const QRect menuArea(menuAt.x(), menuAt.y(), 260, 200);
    std::optional<QRect> entry;
    const bool offered = Eventually([&] { return screen.Grab() && (entry = screen.Find("Thumbnail Panel", menuArea)); },
                                    10s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-short-menu.png");
    ASSERT_TRUE(offered) << "no Thumbnail Panel in the view's menu; see /tmp/korvia-short-menu.png";
    const QPoint chosen = entry->center();
    ASSERT_TRUE(XInput::Click(chosen));

    // the panel floats, its middle one pixel left of and above where it was chosen (or pushed
    // inside the screen)
    std::vector<QRect> panels;
    const bool floated = Eventually([&] { return (panels = floating()).size() == 1; }, 10s, 250ms);
    screen.Grab();
    korvia::test::KeepPicture(shot, "korvia-short-menu-panel.png");
    ASSERT_TRUE(floated) << panels.size() << " floating panels; see /tmp/korvia-short-menu-panel.png";
    const QRect panel = panels.front();
    EXPECT_TRUE(panel.contains(chosen)) << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
    if (panel.left() > 0 && panel.right() < shot.width() - 1) {
        EXPECT_LE(std::abs(panel.left() + panel.width() / 2 + 1 - chosen.x()), 2) << panel.x() << " " << panel.width();
    }
    if (panel.top() > 0 && panel.bottom() < shot.height() - 1) {
        EXPECT_LE(std::abs(panel.top() + panel.height() / 2 + 1 - chosen.y()), 2) << panel.y() << " " << panel.height();
    }
    EXPECT_TRUE(screen.Running());
}

// Cancel on the toolbar sheet reads the bar's configuration again: on a radiograph the bar keeps
// its radiograph buttons, and the volume buttons of CT, MR and PT (3-D Renderer, Volume, MPR,
// Fusion ...) stay off it. They sit past the bar's end, so the list of the buttons it has no room
// for is compared as well as its two rows.
TEST_F(TemplateProgram, CancelOnTheToolbarSheetKeepsTheBarOfTheStudysModality) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index);
    if (::testing::Test::HasFatalFailure()) return;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    QImage& shot = screen.shot;
    QRect grey;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (grey = GreyImage(shot)).width() > 150 && grey.height() > 150; },
                           30s, 250ms))
        << "the image is not on screen";
    ASSERT_TRUE(XInput::MoveTo(grey.center()));
    // the bar's two rows, under the menu bar and above the series window
    const QRect band(0, 24, shot.width(), grey.top() > 200 ? 130 : grey.top() - 30);
    auto differing = [&](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    QImage before;
    ASSERT_TRUE(Eventually([&] {
        const QImage last = before;
        if (!screen.Grab()) return false;
        before = shot;
        return !last.isNull() && differing(last, before) == 0;
    }, 15s, 300ms)) << "the bar does not settle";
    // the bar's list of the buttons it has no room for: the » at the second row's end, its ink
    // the last dark pixels before the bar's light end; the list's box as it opens
    auto overflowList = [&]() -> QImage {
        QRect mark;
        for (int y = band.top() + band.height() / 2; y <= band.bottom(); ++y) {
            int end = -1;
            for (int x = shot.width() - 1; x >= 0 && end < 0; --x)
                if (qGray(shot.pixel(x, y)) > 200) end = x;
            for (int x = end; x > end - 40 && x > 0; --x)
                if (qGray(shot.pixel(x, y)) < 100) mark |= QRect(x, y, 1, 1);
        }
        if (mark.isEmpty()) return {};
        const QImage closed = shot;
        XInput::Click(mark.center());
        QRect list;
        const QRect below(0, band.bottom(), shot.width(), shot.height());
        Eventually([&] { return screen.Grab() && (list = korvia::test::ChangedBox(closed, shot) & below).height() > 40; }, 5s,
                   300ms);
        const QImage shown = shot.copy(list);
        XInput::Key("Escape");
        XInput::MoveTo(grey.center());
        Eventually([&] { return screen.Grab() && differing(shot, closed) == 0; }, 5s, 300ms);
        return shown;
    };
    const QImage listBefore = overflowList();
    ASSERT_GT(listBefore.height(), 40) << "no list of the buttons past the bar's end",
        korvia::test::KeepPicture(shot, "korvia-sheet-cancel-list.png");
    auto sheets = [] {
        std::string out;
        korvia::test::RunTool("xdotool search --onlyvisible --name '^Toolbar Customization$'", &out, false);
        return std::count(out.begin(), out.end(), '\n');
    };
    ASSERT_TRUE(XInput::Key("alt+a"));
    ASSERT_TRUE(XInput::Key("c"));
    ASSERT_TRUE(Eventually([&] { return sheets() == 1; }, 10s, 250ms)) << "Appearance, Customize Toolbars opens no sheet";
    ASSERT_TRUE(XInput::Key("Escape"));
    ASSERT_TRUE(Eventually([&] { return sheets() == 0; }, 10s, 250ms)) << "Escape left the sheet open";
    ASSERT_TRUE(XInput::MoveTo(grey.center()));
    const bool same = Eventually([&] { return screen.Grab() && differing(shot, before) == 0; }, 10s, 300ms);
    if (!same) {
        korvia::test::KeepPicture(before, "korvia-sheet-cancel-before.png");
        korvia::test::KeepPicture(shot, "korvia-sheet-cancel-after.png");
    }
    EXPECT_TRUE(same) << differing(shot, before)
                      << " pixels of the bar changed; see /tmp/korvia-sheet-cancel-before.png and -after.png";
    // nor more buttons past its end
    const QImage listAfter = overflowList();
    EXPECT_TRUE(listAfter == listBefore) << "the list past the bar's end changed: " << listBefore.height() << " pixels high, then "
                                         << listAfter.height() << "; see /tmp/korvia-sheet-list-before.png and -after.png";
    if (listAfter != listBefore) {
        korvia::test::KeepPicture(listBefore, "korvia-sheet-list-before.png");
        korvia::test::KeepPicture(listAfter, "korvia-sheet-list-after.png");
    }
    EXPECT_TRUE(screen.Running());
}

// Values an MR lacks are left out of its overlay, not drawn as zeros: one series without slice
// thickness and spacing, one with a thickness only, one with both, side by side. The first shows
// no thickness line ("0.0thk/0.0sp" before) and, without position and orientation, no slice
// location (": 0.0" before), the second its thickness without a made-up gap, the third
// thickness and gap.
TEST_F(TemplateProgram, AnMrsOverlayLeavesOutTheValuesItsFilesLack) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index, "MR", 100, 1, 1);
    StoreRadiograph(index, "MR", 100, 1, 2, {{0x00180050, "5"}});
    StoreRadiograph(index, "MR", 100, 1, 3, {{0x00180050, "5"}, {0x00180088, "6"}});
    if (::testing::Test::HasFatalFailure()) return;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open("1 3 1 1"));
    QImage& shot = screen.shot;
    // the three grey images, left to right: each one's lower-left overlay lines, read light on dark
    std::vector<QRect> images;
    auto find = [&] {
        images.clear();
        QImage rest = shot;
        for (int i = 0; i < 3; ++i) {
            const QRect grey = GreyImage(rest);
            if (grey.width() < 60) return false;
            images.push_back(grey);
            for (int y = grey.top(); y <= grey.bottom(); ++y)
                for (int x = grey.left(); x <= grey.right(); ++x) rest.setPixel(x, y, qRgb(0, 0, 0));
        }
        std::sort(images.begin(), images.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        return true;
    };
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && find(); }, 30s, 250ms))
        << "the three images are not on screen", korvia::test::KeepPicture(shot, "korvia-mr-overlay.png");
    // and their corner texts drawn: the screen no longer changes between two looks (on a busy
    // machine the texts of a tile come a while after its image)
    QImage before;
    EXPECT_TRUE(Eventually([&] {
        before = shot;
        return screen.Grab() && shot == before && find();
    }, 30s, 250ms)) << "the screen does not settle";
    korvia::test::KeepPicture(shot, "korvia-mr-overlay.png");
    // each view's lower left corner, on the black below its image (the image fills the pane's width)
    auto lowerLeft = [&](int i) {
        std::string text;
        const QRect area(images[i].left(), images[i].bottom() + 40, images[i].width() / 2, 140);
        for (int threshold : {-1, 100})
            for (const auto& w : korvia::test::ReadWords(shot, area, screen.Work(), true, threshold)) text += w.text + " ";
        return text;
    };
    const std::string none = lowerLeft(0), thickness = lowerLeft(1), both = lowerLeft(2);
    // nor a slice location line without position, orientation and location (": 0.0" before)
    {
        std::string upper;
        const QRect area(images[0].left(), images[0].top() - 130, images[0].width() / 2, 126);
        for (const auto& w : korvia::test::ReadWords(shot, area, screen.Work(), true)) upper += w.text + " ";
        EXPECT_NE(upper.find("Se:"), std::string::npos) << "the upper left is read: " << upper;
        EXPECT_EQ(upper.find("0.0"), std::string::npos) << upper;
    }
    EXPECT_EQ(none.find("thk"), std::string::npos) << none;
    EXPECT_EQ(none.find("0.0"), std::string::npos) << none;
    EXPECT_NE(thickness.find("5.0thk"), std::string::npos) << thickness;
    EXPECT_EQ(thickness.find("sp"), std::string::npos) << thickness;
    // (the small overlay font reads 0 as O at times, and loses the colon and the dot)
    EXPECT_TRUE(std::regex_search(both, std::regex(R"(5\.0thk/1\.?[0O]sp)"))) << both;
    for (const std::string* read : {&none, &thickness, &both})
        EXPECT_TRUE(std::regex_search(*read, std::regex(R"(W:?\s*256)"))) << "the window line is read: " << *read;
    EXPECT_TRUE(screen.Running());
}

// An image whose file was cut short after it was indexed: its tile says so in plain words, not
// the source's status name ("DSX_STATUS_BAD_PIXEL_DATA" before), and keeps the patient's name.
TEST_F(TemplateProgram, AFileCutShortSaysSoOnItsTileInPlainWords) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index, "MR");
    if (::testing::Test::HasFatalFailure()) return;
    for (const auto& entry : fs::recursive_directory_iterator(index.store))
        if (entry.path().extension() == ".dcm") fs::resize_file(entry.path(), fs::file_size(entry.path()) - 256 * 128);
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    QImage& shot = screen.shot;
    // the series window below the tool bars, right of the thumbnails: white text on black
    const QRect window(100, 175, 920, 560);
    std::string text;
    const bool told = Eventually(
        [&] {
            if (!screen.Grab()) return false;
            text.clear();
            for (const auto& w : korvia::test::ReadWords(shot, window, screen.Work(), true)) text += w.text + " ";
            return text.find("damaged") != std::string::npos;
        },
        20s, 500ms);
    korvia::test::KeepPicture(shot, "korvia-cut-short.png");
    EXPECT_TRUE(told) << "no plain words on the tile: " << text << "; see /tmp/korvia-cut-short.png";
    EXPECT_NE(text.find("Unable to display image"), std::string::npos) << text;
    EXPECT_EQ(text.find("DSX_"), std::string::npos) << text;
    EXPECT_NE(text.find("Doe"), std::string::npos) << "the patient's name stays: " << text;
    EXPECT_TRUE(screen.Running());
}

// The site's HIS/RIS library sees the keys before the program: the key it takes (Escape here) does
// not reach the viewer, the others do.
TEST_F(TemplateProgram, TheSitesLibraryTakesTheKeysItFiltersBeforeTheViewer) {
    using namespace korvia::studyindex::test;
    IndexRoot& index = Index();
    StoreRadiograph(index, "MR");
    if (::testing::Test::HasFatalFailure()) return;
    {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "SOFTWARE\\Korvia Medical\\Korvia\\KorviaStudyInterface");
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->SetString("Path", TEST_STUDY_INTERFACE));
    }
    ::setenv("KORVIA_TEST_HISRIS_TAKE", "27", 1);  // Escape
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    ::unsetenv("KORVIA_TEST_HISRIS_TAKE");
    QImage& shot = screen.shot;
    QRect grey;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (grey = GreyImage(shot)).width() > 150; }, 30s, 250ms))
        << "the image is not on screen";
    ASSERT_TRUE(XInput::Click(grey.center()));
    std::optional<QRect> tools = screen.MenuColumn("Tools");
    ASSERT_TRUE(tools);
    ASSERT_TRUE(XInput::Key("alt+t"));
    ASSERT_TRUE(screen.Choose("Spine", *tools, "korvia-hisris-menu.png")) << "no Tools > Spine Labelling entry";
    const std::string shown = "xdotool search --onlyvisible --name '^Labels$'";
    const QRect dialog = XInput::WindowBox("^Labels$", 20);
    ASSERT_GT(dialog.width(), 50) << "no labelling dialog";
    ASSERT_TRUE(screen.Choose("L1", dialog, "korvia-hisris-dialog.png")) << "no L1 button";
    ASSERT_TRUE(XInput::MoveTo(grey.center() + QPoint(grey.width() / 4, 0)));
    auto highlighted = [&] { return CountIn(shot, shot.rect(), [](QRgb p) { return p == qRgb(0, 205, 230); }); };
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && highlighted() > 20; }, 10s, 250ms)) << "no next label";
    // Escape is the library's: labelling goes on, its dialog stays
    ASSERT_TRUE(XInput::Key("Escape"));
    EXPECT_FALSE(Eventually([&] { return korvia::test::RunTool(shown) != 0 || (screen.Grab() && highlighted() == 0); }, 3s,
                            250ms))
        << "Escape reached the viewer";
    // Z (the zoom tool) is the viewer's: the zoom takes the labelling tool's button, labelling ends
    ASSERT_TRUE(XInput::Key("z"));
    EXPECT_TRUE(Eventually([&] { return korvia::test::RunTool(shown) != 0; }, 10s, 250ms)) << "Z did not reach the viewer";
    EXPECT_TRUE(screen.Running());
}
