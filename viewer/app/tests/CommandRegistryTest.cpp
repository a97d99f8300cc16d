// The frame's command registry: first owner wins, passing families see a command before its
// owner, and a command without an owner is disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandRegistry.h"

using korvia::viewer::app::CommandRegistry;
using korvia::viewer::app::CommandState;

TEST(CommandRegistry, TheFirstOwnerOfAnIdRunsItAndAStateIsTheOwnersOrEnabled) {
    CommandRegistry registry;
    std::vector<std::string> ran;
    registry.Add("cine", {{100}, {200, 210}}, [&](std::uint16_t id) { ran.push_back("cine " + std::to_string(id)); return true; },
                 [](std::uint16_t id) -> std::optional<CommandState> {
                     if (id == 100) return CommandState{false, false};
                     return std::nullopt;
                 });
    registry.Add("print", {{205, 300}}, [&](std::uint16_t id) { ran.push_back("print " + std::to_string(id)); return true; });
    registry.Add("odd", [](std::uint16_t id) { return id > 1000 && id % 2 == 1; },
                 [&](std::uint16_t id) { ran.push_back("odd " + std::to_string(id)); return true; });

    EXPECT_TRUE(registry.Run(207));
    EXPECT_TRUE(registry.Run(250));
    EXPECT_TRUE(registry.Run(1001));
    EXPECT_FALSE(registry.Run(1002)) << "nobody owns it";
    EXPECT_EQ(ran, (std::vector<std::string>{"cine 207", "print 250", "odd 1001"}));

    ASSERT_EQ(registry.OwnersOf(207).size(), 2u) << "both claims are seen";
    EXPECT_EQ(registry.OwnerOf(207)->family, "cine");
    EXPECT_EQ(registry.OwnerOf(1002), nullptr);

    EXPECT_EQ(registry.State(100), (CommandState{false, false})) << "the owner's update";
    EXPECT_EQ(registry.State(201), (CommandState{true, false})) << "no update of its own: enabled";
    EXPECT_EQ(registry.State(250), (CommandState{true, false}));
    EXPECT_EQ(registry.State(99), (CommandState{false, false})) << "no owner: disabled";
    EXPECT_EQ(registry.Families(), (std::vector<std::string>{"cine", "print", "odd"}));
}

TEST(CommandRegistry, PassingFamiliesActFirstAndTheFallbackStandsBehindTheOwners) {
    CommandRegistry registry;
    std::vector<std::string> ran;
    registry.AddPassing("volume", {{7}}, [&](std::uint16_t) { ran.push_back("volume turns"); });
    registry.Add("views", {{7}, {8}}, [&](std::uint16_t id) {
        ran.push_back("views " + std::to_string(id));
        return id == 7;
    });
    registry.SetFallback("message map", [](std::uint16_t id) { return id == 7 || id == 9; }, [&](std::uint16_t id) {
        ran.push_back("message map " + std::to_string(id));
        return id == 9;
    });

    EXPECT_TRUE(registry.Run(7));
    EXPECT_FALSE(registry.Run(8));
    EXPECT_TRUE(registry.Run(9));
    EXPECT_FALSE(registry.Run(10));
    EXPECT_EQ(ran, (std::vector<std::string>{"volume turns", "views 7", "views 8", "message map 8", "message map 9", "message map 10"}));
    EXPECT_EQ(registry.OwnersOf(7).size(), 1u) << "the fallback owns only what nobody claims";
    EXPECT_EQ(registry.OwnerOf(9)->family, "message map");
    EXPECT_TRUE(registry.State(9).enabled);
    EXPECT_FALSE(registry.IsOwned(10)) << "passing acts and the fallback's run own nothing";
    EXPECT_FALSE(registry.State(10).enabled);
}

TEST(CommandRegistry, TheTableRowsAreTheKeyAndAnIdClaimedTwiceInARowIsNamed) {
    CommandRegistry registry;
    auto took = [](std::uint16_t) { return true; };
    registry.Add("a", {{10, 12}}, took);
    registry.Add("b", {{12, 20}}, took);
    registry.Add("c", [](std::uint16_t id) { return id == 30 || id == 40; }, took);
    registry.SetFallback("map", [](std::uint16_t id) { return id >= 50 && id <= 52; }, took);
    registry.KeyOn({{10, 15}, {12, 12}, {30, 30}, {50, 55}});

    EXPECT_EQ(registry.KeyFaults(), (std::vector<std::string>{"12: a and b"}));
    EXPECT_EQ(registry.OwnerOf(12)->family, "a") << "the first claim is bound";
    EXPECT_EQ(registry.OwnerOf(14)->family, "b") << "a row may be split between families";
    EXPECT_EQ(registry.OwnerOf(18)->family, "b") << "outside the rows: the families' order";
    EXPECT_EQ(registry.OwnerOf(30)->family, "c");
    EXPECT_EQ(registry.OwnerOf(40)->family, "c");
    EXPECT_EQ(registry.OwnerOf(51)->family, "map") << "a row's id no family claims goes to the fallback";
    EXPECT_EQ(registry.OwnerOf(53), nullptr);
    EXPECT_FALSE(registry.State(53).enabled);

    registry.Add("d", {{53}}, took);
    EXPECT_EQ(registry.OwnerOf(53)->family, "d") << "a family added after the key is bound too";
    EXPECT_TRUE(registry.State(53).enabled);
}
