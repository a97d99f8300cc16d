// The spine labels: the profile text both ways, stepping and removing, what the dialog's
// vertebra buttons make of the labels, and wheel turns as steps.
#include <gtest/gtest.h>

#include "korvia/viewer/spine/LabelConfig.h"

using namespace korvia::viewer::spine;

TEST(SpineLabels, TheProfileTextBothWays) {
    LabelConfig c;
    // The spaces around T4 are there to show that labels are trimmed: the list compared below
    // holds plain "T4".
    ASSERT_TRUE(c.Parse("LABELTYPE=TEXT_ONLY|LABELMODE=ONE_IMAGE|MOUSEWHEELUSAGE=WHEEL_DISABLE| T4 |T5"));
    EXPECT_EQ(c.mLabelMode, TEXT_ONLY);
    EXPECT_EQ(c.mScope, ONE_IMAGE);
    EXPECT_FALSE(c.mWheelEnabled);
    EXPECT_EQ(c.mLabels, (std::vector<std::string>{"T4", "T5"}));
    // With mSequence still set, ToString would write the current label alone, as the L1 case
    // further down shows. Clearing it makes both labels come back.
    c.mSequence = false;
    EXPECT_EQ(c.ToString(), "LABELTYPE=TEXT_ONLY|LABELMODE=ONE_IMAGE|MOUSEWHEELUSAGE=WHEEL_DISABLE|T4|T5");

    // Empty text is a valid profile, unlike the blank one below. The same object is parsed again,
    // so this also checks that earlier values are replaced by the defaults.
    ASSERT_TRUE(c.Parse(""));
    EXPECT_EQ(c.mLabelMode, TEXT_PLUS_ARROW);
    EXPECT_EQ(c.mScope, ALL_IMAGES);
    EXPECT_TRUE(c.mWheelEnabled && c.mSequence && c.mLabels.empty() && c.mIndex == 0);

    // a sequence is kept as its current label
    LabelConfig s = ReadControls(false, false, true, std::vector<bool>(29, false));
    s = ReadControls(false, false, true, [] {
        std::vector<bool> b(29, false);
        b[19] = true;  // L1
        return b;
    }());
    EXPECT_EQ(s.ToString(), "LABELTYPE=TEXT_PLUS_ARROW|LABELMODE=ALL_IMAGES|MOUSEWHEELUSAGE=WHEEL_ENABLE|L1");
    LabelConfig back;
    ASSERT_TRUE(back.Parse(s.ToString()));
    EXPECT_EQ(back.mLabels, std::vector<std::string>{"L1"});

    // A separator with nothing after it, an empty label between two others, and blanks alone must
    // all fail. mScope is set away from its default first, otherwise the reset could not be seen.
    for (const char* bad : {"LABELTYPE=TEXT_ONLY|", "T4||T5", "  "}) {
        LabelConfig d;
        d.mScope = ONE_IMAGE;
        EXPECT_FALSE(d.Parse(bad)) << bad;
        EXPECT_EQ(d.mScope, ALL_IMAGES) << "the defaults after a failed parse";
        EXPECT_TRUE(d.mLabels.empty());
    }
}

// A single pressed button selects a starting point in the full list of 29, whereas two pressed
// buttons produce just those two labels.
TEST(SpineLabels, OneButtonStartsASequenceSeveralASet) {
    std::vector<bool> b(29, false);
    b[19] = true;  // L1
    LabelConfig one = ReadControls(false, false, true, b);
    EXPECT_TRUE(one.mSequence);
    EXPECT_EQ(one.mLabels.size(), 29u);
    EXPECT_EQ(one.CurrentLabel(), "L1");
    b[10] = true;  // T4
    // Labels follow button index, not the order of setting: b[19] was set before b[10], yet T4
    // comes first.
    LabelConfig two = ReadControls(true, true, false, b);
    EXPECT_FALSE(two.mSequence);
    EXPECT_EQ(two.mLabels, (std::vector<std::string>{"T4", "L1"}));
    EXPECT_TRUE(ReadControls(false, false, true, std::vector<bool>(29, false)).mLabels.empty());
}

TEST(SpineLabels, SteppingAndRemovingStayInsideTheList) {
    LabelConfig c;
    c.mLabels = {"a", "b", "c", "d"};
    c.mIndex = 2;
    // Steps are clamped at both ends: 2 + 3 stops at 3, the last of four, and 2 - 5 stops at 0.
    c.Advance(3);
    EXPECT_EQ(c.mIndex, 3u);
    c.mIndex = 2;
    c.Advance(-5);
    EXPECT_EQ(c.mIndex, 0u);
    c.mIndex = 3;
    // Removing the last entry pulls the index back from 3 to 2 and reports false; removing the
    // sole entry below reports true and leaves index 0.
    EXPECT_FALSE(c.RemoveCurrent()) << "the end was reached";
    EXPECT_EQ(c.mIndex, 2u);
    EXPECT_EQ(c.CurrentLabel(), "c");
    LabelConfig only;
    only.mLabels = {"x"};
    EXPECT_TRUE(only.RemoveCurrent());
    EXPECT_TRUE(only.mLabels.empty());
    EXPECT_EQ(only.mIndex, 0u);
    // small turns go their own way, not always towards the feet
    for (auto [delta, steps] : {std::pair{120, 1}, {-240, -2}, {30, 1}, {-30, -1}, {0, 0}, {250, 2}})
        EXPECT_EQ(WheelSteps(delta), steps) << delta;
}
