/*
 * Tests single tool bar items without a manager, along with the images, mouse button marks and key
 * names they rely on. A helper makes an item with fixed texts, and the test then sets the id,
 * parent, view key or type it needs. Bitmaps come from a loader that the image test installs and
 * clears again at its end. The marks are checked pixel by pixel on a blank picture.
 */
#include <gtest/gtest.h>

#include <memory>

#include "korvia/viewer/ui/ButtonImages.h"
#include "korvia/viewer/ui/ToolBarItem.h"
#include "korvia/viewer/ui/VirtualKeys.h"

using namespace korvia::viewer::ui;

namespace {
// With type -1 SetType is not called, and the item keeps the untyped state it was constructed
// with.
std::unique_ptr<CToolBarItem> Plain(int type = -1, std::string menu = "", std::string key = "", unsigned flags = 0) {
    auto item = std::make_unique<CToolBarItem>("name", menu, "tip", "status", flags, key, true, false, false, false);
    if (type != -1) item->SetType(type);
    return item;
}
}  // namespace

TEST(ToolBarItem, IdIsSetOnceAndTypeOnlyTakesKnownBits) {
    auto item = Plain();
    EXPECT_FALSE(item->SetId(0));
    EXPECT_TRUE(item->SetId(7));
    EXPECT_FALSE(item->SetId(5));
    EXPECT_EQ(item->commandId, 7);
    // The refused values must also leave the type untouched, which the check for -1 after the loop
    // shows.
    for (int refused : {16, 128, 0}) EXPECT_FALSE(item->SetType(refused)) << refused;
    EXPECT_EQ(item->type, -1);
    // 264 is 256 + 8, so a combination of known bits is accepted as well.
    for (int accepted : {1, 2, 4, 8, 32, 64, 256, 264}) EXPECT_TRUE(item->SetType(accepted)) << accepted;
}

TEST(ToolBarItem, MenuTextsAreComposedFromTheFlags) {
    struct Case {
        int type;
        std::string menu, key;
        // In accel, 1 gives Ctrl and 6 gives Alt+Shift. In flags, 6 composes text, mouse button
        // and key, 1 gives the last part of the menu path, and 14 leaves the text out but keeps
        // the tab: type 64 with Ctrl and Q reads "\tX2Btn, Ctrl+Q".
        unsigned accel, flags;
        std::string expected;
    } cases[] = {
        {1, "Zoom", "Z", 1, 6, "Zoom\tLBtn, Ctrl+Z"},
        {256, "Print", "F5", 0, 6, "Print\tF5"},
        {256, "Print", "", 0, 6, "Print"},
        {4, "Tool", "R", 6, 6, "Tool\tRBtn, Alt+Shift+R"},
        {256, "Tools\\Measure\\Angle", "", 0, 1, "Angle"},
        {256, "Angle", "", 0, 1, "Angle"},
        {64, "Tools\\X", "Q", 1, 14, "\tX2Btn, Ctrl+Q"},
    };
    for (const Case& c : cases) EXPECT_EQ(Plain(c.type, c.menu, c.key, c.accel)->GetMenuText(c.flags), c.expected) << c.menu;
}

TEST(ToolBarItem, ModalityRelatedItemsKeepTheirCheckPerView) {
    auto item = Plain(1);
    item->AddViewKey(11);
    item->AddViewKey(22);
    item->currentViewKey = 11;
    item->SetChecked(true);
    item->currentViewKey = 22;
    EXPECT_FALSE(item->IsChecked());
    item->currentViewKey = 11;
    EXPECT_TRUE(item->IsChecked());
    item->currentViewKey = 33;  // never registered
    EXPECT_FALSE(item->IsChecked());

    auto single = Plain(1);
    // Without the modality relation there is one check for all views: set under 11 it is also seen
    // under 22, although neither key was added.
    single->modalityRelated = false;
    single->currentViewKey = 11;
    single->SetChecked(true);
    single->currentViewKey = 22;
    EXPECT_TRUE(single->IsChecked());

    auto command = Plain(256);
    // The state is made of bits. For a command of type 256 the check, bit 2, does not show, so the
    // state stays 1; hiding adds 4 and gives 5.
    command->SetChecked(true);
    EXPECT_EQ(command->GetState(), 1);
    command->hidden = true;
    EXPECT_EQ(command->GetState(), 5);
}

TEST(ToolBarItem, AutoSelectTakesTheLowestModalityAndKeysOfMinusOneStay) {
    auto item = Plain(1);
    item->SetAutoSelect(MaskOf({"CT", "MR"}), true);
    EXPECT_TRUE(item->IsAutoSelectFor("CT"));
    EXPECT_FALSE(item->IsAutoSelectFor("MR"));
    EXPECT_FALSE(item->IsAutoSelectFor("ZZ"));
    EXPECT_TRUE(item->SharesAutoSelect(MaskOf({"CT"})));
    // The order is left, right, up, down. Left holds -1 and refuses the new key 0, while up goes
    // from 3 to 9.
    item->SetMouseMoveMap(-1, 2, 3, 4);
    item->SetMouseMoveKey(kMoveLeft, 0);
    item->SetMouseMoveKey(kMoveUp, 9);
    EXPECT_EQ(item->GetMouseMoveMap(), (std::array<int, 4>{-1, 2, 9, 4}));
}

TEST(ToolBarItem, OwnAutoSelectFollowsTheSpecialParents) {
    // A parent of -1 marks a top-level item. The same type 264 counts under 6329 and 6311 but not
    // under 6303, and type 256 counts under 1 and 6450 but not under 6329, so type and parent
    // decide together.
    struct Case {
        int id, parent, type;
        bool own;
    } cases[] = {{6331, 1, 256, true}, {6332, 6450, 256, true}, {8116, 6329, 264, true}, {6123, 6329, 256, false},
                 {6127, 6311, 264, true}, {8400, 6303, 264, false}, {6304, -1, 2, true}, {6330, -1, 256, false}};
    for (const Case& c : cases) {
        auto item = Plain(c.type);
        item->SetId(c.id);
        item->SetParentId(c.parent);
        EXPECT_EQ(item->HasOwnAutoSelect(), c.own) << c.id;
    }
}

TEST(ToolBarItem, MediumAndLargeImagesAreStretchedFromTheSmallOne) {
    // Serves id 10 at the small size alone, so larger pictures can only come from stretching.
    SetBitmapLoader([](int id, int w, int h) -> std::optional<Pixels> {
        if (id != 10 || w != 33) return std::nullopt;
        Pixels p(static_cast<std::size_t>(w * h), 0x112233);
        p[0] = 0xFF0000;  // top-left pixel
        return p;
    });
    auto item = std::make_unique<CToolBarItemMain>("", "", "", "", 0, "", true, false, false, false);
    EXPECT_TRUE(item->mainItem);
    EXPECT_TRUE(item->LoadImage(10, true, 0, true));
    EXPECT_FALSE(item->LoadImage(11, true, 0, true));  // no such bitmap
    EXPECT_FALSE(item->LoadImage(0, true, 0, true));
    EXPECT_FALSE(item->LoadImage(10, true, 3, true));
    // Id 0 at a larger size asks for stretching, which works because the small picture was loaded
    // above; at size 0 the same id was refused.
    EXPECT_TRUE(item->LoadImage(0, true, 1, true));
    const Pixels& medium = item->Image(true, 1, true);
    ASSERT_EQ(medium.size(), 48u * 48u);
    EXPECT_EQ(medium[0], 0xFF0000u);
    EXPECT_EQ(medium[1], 0xFF0000u);  // 48/33 stretches the first column over two
    EXPECT_EQ(medium[47 * 48 + 47], 0x112233u);
    CToolBarItem sub("", "", "", "", 0, "", true, false, false, false);
    // The plain item class reports success although it has no picture loaded.
    EXPECT_TRUE(sub.LoadImage(0, true, 1, true));
    // The loader would otherwise stay installed for the tests that follow.
    SetBitmapLoader({});
}

TEST(ButtonMarks, MarksArePaintedWhereTheMouseButtonIs) {
    // Draws on a square filled with the mask colour and returns the changed pixels row by row, top
    // to bottom; the expected list for 'L' follows that order.
    auto painted = [](int mark, int w, bool grey) {
        Pixels p(static_cast<std::size_t>(w * w), kMaskColour);
        DrawMarkLines(p, w, w, mark, grey);
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                if (p[static_cast<std::size_t>(y * w + x)] != kMaskColour) {
                    EXPECT_EQ(p[static_cast<std::size_t>(y * w + x)], grey ? 0x808080u : 0u);
                    out.emplace_back(x, y);
                }
        return out;
    };
    // 'L': (0,0)-(0,4)-(3,4), end points left out.
    EXPECT_EQ(painted('L', 33, false),
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 4}, {2, 4}}));
    EXPECT_EQ(painted('L', 33, true).size(), 7u);
    for (auto [x, y] : painted('R', 33, false)) EXPECT_GE(x, 29);
    for (auto [x, y] : painted(3, 64, false)) {
        EXPECT_GE(x, 60);
        EXPECT_GE(y, 60);
    }
    EXPECT_TRUE(painted('Q', 33, false).empty());
    for (auto [x, y] : painted('M', 48, false)) {
        EXPECT_GE(x, 22);
        EXPECT_LE(x, 26);
    }
}

TEST(VirtualKeys, NamesOfTheTable) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0x41, "A"}, {0x6C, "|"}, {0x87, "F24"}, {0xBA, ";:"}, {0xC0, "`~"}, {0xDB, "[{"}, {0xDE, "'\""},
                 {0x01, "Left Button"}, {0x2E, "Del"}, {0x70, "F1"}, {0xB7, "Start Application 2"}, {0xDC, "\\|"}};
    for (const Case& c : cases) {
        ASSERT_NE(GetVirtualKeyName(c.code), nullptr) << c.code;
        EXPECT_STREQ(GetVirtualKeyName(c.code), c.name);
    }
    // Gaps in the table and codes outside it, below and above, give null rather than a neighbour's
    // name.
    for (int none : {0x00, 0xB8, 0xB9, 0xC1, 0xDA, 0xDF, -1, 300}) EXPECT_EQ(GetVirtualKeyName(none), nullptr) << none;
    // The lookup works with or without the quotes, and an unknown name gives 0.
    EXPECT_EQ(VirtualKeyFromName("'F5'"), 0x74);
    EXPECT_EQ(VirtualKeyFromName("PgDn"), 0x22);
    EXPECT_EQ(VirtualKeyFromName("'nothing'"), 0);
}
