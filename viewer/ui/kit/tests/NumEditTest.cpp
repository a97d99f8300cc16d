/*
 * Tests the rules behind a numeric edit field without a widget: validation codes, the number of
 * decimals written, and stepping within the range. The text is passed in and out as a string,
 * while the rules object remembers the precision.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/kit/NumEdit.h"

using korvia::viewer::kit::NumEditRules;

TEST(NumEdit, TextsValidateAsNumbersInRangeOrAsMissingOrAsNotANumber) {
    NumEditRules rules;
    rules.minimum = 0;
    rules.maximum = 10;
    struct Case {
        const char* text;
        int result;
    } cases[] = {{"", 0},   {"3.5", 0}, {"11", 1}, {"-1", 1}, {"-", 4}, {"+.", 4},
                 {".", 4},  {"12a", 2}, {"a", 2},  {"1 ", 2}, {"1e1", 0}};
    // Both bounds belong to the range: "1e1" is 10 and passes. "12a" yields only 2, although 12
    // would be too large.
    for (const Case& c : cases) EXPECT_EQ(rules.Validate(c.text), c.result) << c.text;
    EXPECT_EQ(NumEditRules::ErrorText(4 | 2), "Value is missing.\nCharacters must be a number.\n");
    EXPECT_EQ(NumEditRules::ErrorText(1), "");
    // typing: a letter is refused, a lone sign stands
    EXPECT_FALSE(rules.MayType("12a"));
    EXPECT_TRUE(rules.MayType("-"));
    EXPECT_TRUE(rules.MayType("120")) << "out of range while typing is allowed";
}

TEST(NumEdit, ThePrecisionOnlyGrowsWithTheValuesWritten) {
    NumEditRules rules;
    std::string text;
    ASSERT_TRUE(rules.SetValue(2.5f, text));
    EXPECT_EQ(text, "2.5");
    rules.SetValue(3.0f, text);
    EXPECT_EQ(text, "3.0");
    rules.SetValue(0.125f, text);
    EXPECT_EQ(text, "0.125");
    // Three decimals were needed for 0.125, so 4 is now written as 4.000. A refused value leaves
    // the text untouched.
    rules.SetValue(4.0f, text);
    EXPECT_EQ(text, "4.000");
    rules.maximum = 5;
    EXPECT_FALSE(rules.SetValue(6.0f, text));
    EXPECT_EQ(text, "4.000");
}

TEST(NumEdit, StepsClampToTheRangeAndAnIncompleteTextBecomesTheMinimum) {
    NumEditRules rules;
    rules.minimum = 0.1f;
    rules.maximum = 10;
    rules.step = 0.5f;
    std::string text = "0.3";
    // 0.3 - 0.5 is -0.2, below the minimum, so 0.1 is written; 9.8 + 0.5 likewise ends at 10.
    rules.AddSteps(-1, text);
    EXPECT_EQ(text, "0.1");
    text = "9.8";
    rules.AddSteps(1, text);
    EXPECT_EQ(text, "10.0");
    text = "-.";
    bool replaced = false;
    EXPECT_FLOAT_EQ(rules.GetValue(text, &replaced), 0.1f);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(text, "0.100000");
}
