#include <gtest/gtest.h>

#include "korvia/viewer/kit/Progress.h"
#include "korvia/viewer/kit/TextFit.h"

using namespace korvia::viewer::kit;

namespace {

// A fixed font: every character 10 pixels wide and 12 high, "W" 30 wide.
Extent Fixed(std::u32string_view run) {
    int width = 0;
    for (char32_t c : run) width += c == U'W' ? 30 : 10;
    return {width, 12};
}

std::vector<std::u32string> Lines(std::u32string_view text, const Wrapped& w) {
    std::vector<std::u32string> out;
    for (const VisualLine& l : w.lines) out.emplace_back(text.substr(l.start, l.length));
    return out;
}

}  // namespace

TEST(TextFit, LineEndsBecomeLfForStaticsAndCrLfForEdits) {
    const std::u32string mixed = U"a\r\nb\rc\nd";
    EXPECT_EQ(NormaliseLineEnds(mixed, false), U"a\nb\nc\nd");
    // in an edit control every break is CR LF, a lone CR dropped first
    EXPECT_EQ(NormaliseLineEnds(U"a\r\nb\nc", true), U"a\r\nb\r\nc");
    EXPECT_EQ(NormaliseLineEnds(U"a\rb", true), U"ab");
}

TEST(TextFit, LongLinesBreakAfterTheirLastFittingBlankOrBeforeTheOverflowingCharacter) {
    const Measure m = Fixed;
    struct Case {
        std::u32string text;
        int width;
        std::vector<std::u32string> lines;
    } cases[] = {
        // 60 pixels hold six characters
        {U"abcdefghij", 60, {U"abcdef", U"ghij"}},
        {U"abc def ghij", 60, {U"abc ", U"def ", U"ghij"}},
        // the blank that overflows stays at the end of its line
        {U"abc de fghij", 60, {U"abc de ", U"fghij"}},
        {U"ab\tcdefgh", 60, {U"ab\t", U"cdefgh"}},
        // a character wider than the control stands alone
        {U"aWb", 20, {U"a", U"W", U"b"}},
        {U"", 60, {}},
    };
    for (const Case& c : cases) {
        const Wrapped w = WrapText(c.text, c.width, m);
        EXPECT_EQ(Lines(c.text, w), c.lines) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(w.height, 12 * static_cast<int>(c.lines.size()));
    }
}

TEST(TextFit, BlankLinesBetweenParagraphsAddNoHeight) {
    const std::u32string text = NormaliseLineEnds(U"first\r\n\r\nsecond\n\nthird", false);
    const Wrapped w = WrapText(text, 200, Fixed);
    EXPECT_EQ(w.height, 3 * 12);
    EXPECT_EQ(Lines(text, w), (std::vector<std::u32string>{U"first", U"second", U"third"}));
    // the CR of an edit control's break is not measured as part of the line
    const std::u32string edit = NormaliseLineEnds(U"abcdef\nx", true);
    EXPECT_EQ(Lines(edit, WrapText(edit, 60, Fixed)), (std::vector<std::u32string>{U"abcdef", U"x"}));
}

TEST(TextFit, EdgesAndAHorizontalScrollBarAddToTheHeight) {
    EXPECT_EQ(FrameAllowance({}, 2, 17), 0);
    EXPECT_EQ(FrameAllowance({true, false, false}, 2, 17), 6);
    EXPECT_EQ(FrameAllowance({false, true, false}, 2, 17), 6);
    EXPECT_EQ(FrameAllowance({true, true, true}, 2, 17), 6 + 17);
}

TEST(Progress, TheCaptionShowsThePercentageOfTheRangeOnlyWhenItChanges) {
    ProgressCounter counter;
    counter.SetRange(0, 200, 1);
    EXPECT_EQ(counter.SetPos(50).value_or(""), "Progress [25%]");
    EXPECT_FALSE(counter.SetPos(51).has_value()) << "still 25%";
    EXPECT_EQ(counter.NextStep(), 52);
    // equal bounds: the percentage stays 0 and the caption keeps its text
    ProgressCounter flat;
    flat.SetRange(10, 10, 1);
    EXPECT_FALSE(flat.SetPos(10).has_value());
    EXPECT_EQ(flat.LastPercent(), 0);
}

TEST(Progress, TheWaitingBarTruncatesWhileItsTextRounds) {
    const WaitingProgress p = WaitingTextOf("Printing", 99.6);
    EXPECT_EQ(p.bar, 99);
    EXPECT_EQ(p.text, "Printing..  100%");
    EXPECT_EQ(WaitingTextOf("Printing", 0).text, "Printing..  0%");
}

#include "korvia/viewer/kit/LabelWrap.h"

TEST(LabelWrap, KeyNamesWrapAtFiveCharactersOrAtTheirBlank) {
    struct Case {
        const char* text;
        const char* wrapped;
    } cases[] = {{"PgDown", "PgDow\nn"}, {"Ctrl Alt", "Ctrl\nAlt"}, {"F5", "F5"}, {"Left Arrow", "Left\nArrow"},
                 {"Space", "Space"}, {"NPad 0", "NPad\n0"}, {"Left Windows Key", "Left\nWindo\nws\nKey"}};
    for (const Case& c : cases) EXPECT_EQ(korvia::viewer::kit::WrapLabel(c.text), c.wrapped) << c.text;
}
