// The templates of a view's tile under the mouse: hover and tooltip, moving and turning by the
// two template tools, the context menu, joining two templates by a click, and deleting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/templates/TemplateHelper.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::templates;

namespace {

struct Tile {
    korvia::test::TempRoot root;
    CImage image{"1.2.3", nullptr, 0, nullptr};
    TemplateDisplaySettings settings;
    std::vector<std::unique_ptr<TemplatePlacement>> records;
    std::vector<DeletedTemplateInfo> deleted;
    int tool = ids::kTemplateMove, menuChoice = 0, redraws = 0;
    std::vector<TemplateMenuEntry> menu;
    std::vector<std::string> messages, tip;
    CTemplateHelper helper{CTemplateHelper::Host{
        [this] { return &records; }, [this] { return &deleted; }, [] { return false; }, [this](int) { return tool; },
        [this] { ++redraws; }, [](int) {},
        [this](const std::vector<TemplateMenuEntry>& m, int, int) {
            menu = m;
            return menuChoice;
        },
        [this](const std::string& m) { messages.push_back(m); },
        [](CKorviaTemplate&, CKorviaTemplate&, std::string& own, std::string& other) {
            own = "A", other = "B";
            return true;
        },
        [this](const std::vector<std::string>& lines, int, int, int) { tip = lines; }, [] {}}};

    Tile() {
        image.rows = 400, image.columns = 600;
        image.rowSpacing = image.columnSpacing = 1;
        std::string text;
        for (const char* l : {"MANUFACTURER", " Acme", "LOCATION", " Hip", "NAME", " Stem", "VIEW", " AP", "SIZE", " 9",
                              "SCALE", " 1", "ATTACHMENT", " A", " 0", " 20", "ATTACHMENT", " B", " 100", " 20", "LINE",
                              " 0", " 0", " 100", " 40", " 0", " 1", "EOF"})
            text += std::string(l) + "\r\n";
        std::ofstream(root.path() / "t.kvt", std::ios::binary) << text << TemplateChecksum(text) << "\r\n";
    }
    // A template centred on the image, moved by (dx, dy); the tile shows the image 1:1 at (0, 0).
    CKorviaTemplate& Add(double dx, double dy) {
        auto t = std::make_unique<CKorviaTemplate>(&image, "1.2.3", "s", "st", &settings);
        EXPECT_TRUE(t->Load((root.path() / "t.kvt").string()));
        t->Set(0, 0, 600, 400, 0, 0, 600, 400, 1.0f, 0, 0, 1, 1, 1, &image, 0);
        t->MoveBy(dx, dy);
        CKorviaTemplate& ref = *t;
        records.push_back(std::make_unique<PlacedTemplate>(std::move(t)));
        return ref;
    }
};

}  // namespace

TEST(TemplateHelper, HoverMovesAndTurnsWithTheTemplateTools) {
    Tile tile;
    CKorviaTemplate& t = tile.Add(0, 0);  // (250, 180) .. (350, 220)
    EXPECT_FALSE(tile.helper.OnMouseMove(0, 10, 10));
    EXPECT_EQ(tile.helper.Hot(), nullptr);
    tile.helper.OnMouseMove(0, 300, 200);
    ASSERT_EQ(tile.helper.Hot(), &t);
    EXPECT_EQ(tile.tip, (std::vector<std::string>{"Acme", "Hip (AP)", "Stem", "Size: 9"}));

    // 6406: the drag moves it by the image difference
    tile.helper.OnButtonDown(1, 300, 200);
    EXPECT_TRUE(tile.helper.OnMouseMove(1, 310, 205));
    EXPECT_EQ(t.translation, CDPoint(260, 185));
    t.locked = 1;
    tile.helper.OnMouseMove(1, 330, 215);
    EXPECT_EQ(t.translation, CDPoint(260, 185)) << "a locked template stays";
    t.locked = 0;
    tile.helper.OnButtonUp(1, 330, 215);

    // 6407: a horizontal drag turns it by a fifth of a degree a pixel; a flipped one the other way
    tile.tool = ids::kTemplateTurn;
    tile.helper.OnButtonDown(1, 310, 205);
    tile.helper.OnMouseMove(1, 360, 207);
    EXPECT_DOUBLE_EQ(t.angle, 10);
    t.ToggleFlipHorizontal();
    tile.helper.OnMouseMove(1, 385, 207);
    EXPECT_DOUBLE_EQ(t.angle, 5);
}

TEST(TemplateHelper, TheContextMenuAndJoiningByAClick) {
    Tile tile;
    CKorviaTemplate& a = tile.Add(-150, 0);  // (100, 180) .. (200, 220)
    CKorviaTemplate& b = tile.Add(150, 0);   // (400, 180) .. (500, 220)
    a.databaseIndex = 7;
    // a right click without moving opens the menu on the hot template; Lock
    tile.menuChoice = kMenuLock;
    tile.helper.OnMouseMove(0, 150, 200);
    tile.helper.OnButtonDown(4, 150, 200);
    EXPECT_TRUE(tile.helper.OnButtonUp(4, 150, 200));
    EXPECT_EQ(a.locked, 1);
    auto entry = [&](int id) {
        return *std::find_if(tile.menu.begin(), tile.menu.end(), [&](const auto& e) { return e.id == id; });
    };
    EXPECT_FALSE(entry(kMenuDetach).enabled) << "not attached";
    EXPECT_FALSE(entry(kMenuLock).checked) << "the menu showed the state before the choice";
    a.locked = 0;

    // Attach, then a click on b: a moves onto b's joint, b stays
    EXPECT_TRUE(tile.helper.OnCommand(kMenuAttach));
    ASSERT_TRUE(tile.helper.InAttachMode());
    const CDPoint bAt = b.translation;
    EXPECT_TRUE(tile.helper.OnButtonDown(1, 450, 200));
    EXPECT_FALSE(tile.helper.InAttachMode());
    ASSERT_EQ(a.attached, 1);
    EXPECT_EQ(b.translation, bAt);
    const CDPoint joint = b.TemplateToImage(b.modelPoints[1]->position);
    const CDPoint own = a.TemplateToImage(a.modelPoints[0]->position);
    EXPECT_NEAR(own.x, joint.x, 1e-6);
    EXPECT_NEAR(own.y, joint.y, 1e-6);
    // a now lies right of the joint, b left of it. Over b near the joint, b turns about it
    // alone: a, beyond the joint, is not of the highlighted group
    const int overA = static_cast<int>(joint.x) + 40, overB = static_cast<int>(joint.x) - 40;
    tile.menuChoice = 0;
    tile.helper.OnMouseMove(0, overB, 200);
    ASSERT_EQ(tile.helper.Hot(), &b);
    EXPECT_EQ(b.pivot, b.modelPoints[1].get());
    EXPECT_EQ(b.groupHighlight, 1);
    EXPECT_EQ(a.groupHighlight, 0);
    // joined: the point entries follow Detach, the one joined point checked
    tile.helper.OnButtonDown(4, overB, 200);
    tile.helper.OnButtonUp(4, overB, 200);
    auto detach = std::find_if(tile.menu.begin(), tile.menu.end(), [](const auto& e) { return e.id == kMenuDetach; });
    ASSERT_LT(detach + 3, tile.menu.end());
    EXPECT_EQ((detach + 1)->id, 0);
    EXPECT_EQ((detach + 2)->id, kMenuPointFirst);
    EXPECT_EQ((detach + 3)->id, kMenuPointFirst + 1);
    EXPECT_TRUE((detach + 3)->checked) << "b is joined at its second point";

    // a click on a template of the same group is refused
    tile.helper.OnCommand(kMenuAttach);
    tile.helper.OnButtonDown(1, overA, 200);
    EXPECT_EQ(tile.messages.back(),
              "A template cannot be attached to another in the same group.  Please select a different template.");

    // Delete on a: its row is queued, b loses the joint
    tile.helper.OnMouseMove(0, overA, 200);
    ASSERT_EQ(tile.helper.Hot(), &a);
    tile.helper.OnCommand(kMenuDelete);
    ASSERT_EQ(tile.records.size(), 1u);
    ASSERT_EQ(tile.deleted.size(), 1u);
    EXPECT_EQ(tile.deleted[0].index, 7);
    EXPECT_EQ(b.attached, 0);
}

TEST(TemplateHelper, AttachingNeedsTwoTemplates) {
    Tile tile;
    tile.Add(0, 0);
    tile.helper.OnMouseMove(0, 300, 200);
    tile.helper.OnCommand(kMenuAttach);
    EXPECT_FALSE(tile.helper.InAttachMode());
    EXPECT_EQ(tile.messages.size(), 1u);
}
