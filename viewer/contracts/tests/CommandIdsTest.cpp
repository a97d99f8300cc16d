/*
 * Checks the table of named commands for collisions: two names on one number, a named command
 * inside a range, or two ranges that overlap. NamedRanges derives the ranges from the names, so a
 * new First/Last pair in the table is checked without touching the tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"

using namespace korvia::viewer;

namespace {

struct Range {
    std::string name;
    ids::CommandId first, last;
};

// kXFirst with kXLast, and the Window menu's list.
std::vector<Range> NamedRanges() {
    std::map<std::string, ids::CommandId> byName;
    for (const ids::NamedCommand& c : ids::kNamedCommands) byName[c.name] = c.id;
    // Entered by hand because its end comes from the list length: 65280 + 9 - 1 = 65288,
    // inclusive.
    std::vector<Range> ranges = {{"kFirstWindow", ids::kFirstWindow,
                                  static_cast<ids::CommandId>(ids::kFirstWindow + ids::kWindowListLength - 1)}};
    for (const auto& [name, id] : byName) {
        const std::size_t at = name.rfind("First");
        // Only names ending in "First" (5 letters) pass; in kFirstWindow it sits at 1, and 1 + 5
        // is not 12.
        if (at == std::string::npos || at + 5 != name.size()) continue;
        auto last = byName.find(name.substr(0, at) + "Last");
        if (last != byName.end()) ranges.push_back({name, id, last->second});
    }
    return ranges;
}

}  // namespace

TEST(CommandIds, NoTwoNamesShareANumber) {
    std::map<ids::CommandId, std::vector<std::string>> byNumber;
    for (const ids::NamedCommand& c : ids::kNamedCommands) byNumber[c.id].push_back(c.name);
    for (const auto& [number, names] : byNumber) {
        std::string all;
        for (const std::string& n : names) all += " " + n;
        EXPECT_EQ(names.size(), 1u) << number << " is named" << all;
    }
}

TEST(CommandIds, ARangeHoldsNoOtherNamedCommand) {
    const std::vector<Range> ranges = NamedRanges();
    ASSERT_GE(ranges.size(), 10u) << "the ranges are found by their names";
    for (const Range& r : ranges) {
        EXPECT_LT(r.first, r.last) << r.name;
        // Strict bounds keep the range's own First and Last from being reported.
        for (const ids::NamedCommand& c : ids::kNamedCommands)
            if (c.id > r.first && c.id < r.last) ADD_FAILURE() << c.name << " (" << c.id << ") lies inside " << r.name;
        // Ends are inclusive, so ranges sharing one number overlap; each such pair is reported
        // from both sides.
        for (const Range& other : ranges)
            if (&other != &r && other.first <= r.last && r.first <= other.last)
                ADD_FAILURE() << r.name << " overlaps " << other.name;
    }
}
