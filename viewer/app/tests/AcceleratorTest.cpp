// The frame's item keys: refusals, questions and the table after each binding.
#include <gtest/gtest.h>

#include <map>

#include "korvia/viewer/app/Accelerators.h"

using namespace korvia::viewer::app;

namespace {

class Keys : public ::testing::Test {
protected:
    CAcceleratorTable table{CAcceleratorTable::Outlet{
        [](unsigned id) { return std::to_string(id) + " %s" + (id == kTextKeyOfItem ? " %s" : ""); },
        [this](const std::string& text) { messages.push_back(text); },
        [this](const std::string& text) {
            questions.push_back(text);
            return yes;
        },
        [this](int code) { return code != mouseMoveKey; },
        [this](int command) -> std::optional<std::string> {
            auto it = items.find(command);
            return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        [this](int command) { cleared.push_back(command); },
    }};
    std::map<int, std::string> items{{6304, "Zoom"}, {6303, "Pan"}, {6311, "Magnify"}};
    std::vector<std::string> messages, questions;
    std::vector<int> cleared;
    bool yes = false;
    int mouseMoveKey = 0;
};

}  // namespace

TEST_F(Keys, BindingRebindingAndUnbindingKeepOneEntryPerCommand) {
    EXPECT_TRUE(table.Bind(6304, "", 1));  // nothing to do
    EXPECT_FALSE(table.HasTable());
    ASSERT_TRUE(table.Bind(6304, "'Z'", 0));
    ASSERT_TRUE(table.Bind(6303, "'K'", 1));
    EXPECT_EQ(table.Entries(), (std::vector<AccelEntry>{{3, 'Z', 6304}, {3 | 8, 'K', 6303}}));
    ASSERT_TRUE(table.Bind(6304, "'F5'", 4));  // in its old place
    EXPECT_EQ(table.Entries(), (std::vector<AccelEntry>{{3 | 4, 0x74, 6304}, {3 | 8, 'K', 6303}}));
    ASSERT_TRUE(table.Bind(6304, "'no such key'", 0));  // unbinds
    EXPECT_EQ(table.Entries(), (std::vector<AccelEntry>{{3 | 8, 'K', 6303}}));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(questions.empty());
}

TEST_F(Keys, RefusedKeysLeaveTheTableAsItWas) {
    ASSERT_TRUE(table.Bind(6303, "'P'", 0));
    const auto before = table.Entries();
    struct Case {
        const char* key;
        unsigned modifiers;
        const char* message;  // empty: refused without one
    };
    const Case cases[] = {
        {"'Del'", 3, ""},                          // Ctrl+Alt+Del
        {"'NPad .'", 3, ""},
        {"'F'", 2, "329 Alt + 'F'"},               // an access key of the main menu
        {"'C'", 1, "331 Ctrl + 'C'"},              // the program's copy
        {"'F12'", 0, "331 'F12'"},
    };
    for (const Case& c : cases) {
        messages.clear();
        EXPECT_FALSE(table.Bind(6304, c.key, c.modifiers)) << c.key;
        EXPECT_EQ(messages.empty() ? "" : messages.front(), std::string(c.message)) << c.key;
        EXPECT_EQ(table.Entries(), before) << c.key;
    }
    // Ctrl+Alt+F is no access key; Ctrl+Alt+Shift+Del is no reserved chord.
    EXPECT_TRUE(table.Bind(6304, "'F'", 3));
    EXPECT_TRUE(table.Bind(6311, "'Del'", 7));
    // A mouse-move key that the user keeps for its tool.
    mouseMoveKey = 'Q';
    EXPECT_FALSE(table.Bind(6311, "'Q'", 0));
    EXPECT_TRUE(table.Bind(6311, "'Q'", 1));  // with a modifier it is not asked
}

TEST_F(Keys, AnotherItemsKeyMovesOnlyWhenTheUserSaysYes) {
    ASSERT_TRUE(table.Bind(6303, "'P'", 0));
    ASSERT_TRUE(table.Bind(6311, "'G'", 0));
    EXPECT_FALSE(table.Bind(6304, "'P'", 0));
    EXPECT_EQ(questions, (std::vector<std::string>{"138 'P' Pan"}));
    EXPECT_TRUE(cleared.empty());
    yes = true;
    ASSERT_TRUE(table.Bind(6304, "'P'", 0));
    EXPECT_EQ(cleared, (std::vector<int>{6303}));
    EXPECT_EQ(table.Entries(), (std::vector<AccelEntry>{{3, 'G', 6311}, {3, 'P', 6304}}));

    // A key bound for a command without a main-bar item is the program's.
    items.erase(6311);
    EXPECT_FALSE(table.Bind(6304, "'G'", 0));
    EXPECT_EQ(messages.back(), "331 'G'");

    // While the bars are built, keys are bound without a check.
    table.building = true;
    EXPECT_TRUE(table.Bind(6303, "'C'", 1));
    EXPECT_TRUE(table.Bind(6303, "'P'", 0));
    EXPECT_EQ(table.Entries().back(), (AccelEntry{3, 'P', 6303}));
}
