/*
 * Checks how CParser matches a text against a template of field letters and literal separators,
 * and what becomes of the caller's field list on a match, a mismatch and an early return.
 */
#include <gtest/gtest.h>

#include "korvia/sitebase/Parser.h"

using korvia::sitebase::CParser;

// N takes a number and * the whole text; blanks around a field and at the end are dropped, but a
// missing field or a trailing letter spoils the match.
TEST(Parser, TemplatesMatchOrEmptyTheFields) {
    struct Case {
        const char* text;
        const char* templ;
        bool match;
        std::vector<std::string> fields;
    } cases[] = {
        {"1,1,1,1,1,1,1", "N,N,N,N,N,N,N", true, {"1", "1", "1", "1", "1", "1", "1"}},
        {"01:00:00", "N:N:N", true, {"01", "00", "00"}},
        {"1, 1 ,1", "N,N,N", true, {"1", "1", "1"}},
        {"01:00:00  \t", "N:N:N", true, {"01", "00", "00"}},
        {"01:00:", "N:N:N", false, {}},
        {"01:00:00x", "N:N:N", false, {}},
        {"1,1,1,1,1,1", "N,N,N,N,N,N,N", false, {}},
        {"ab:12", "A:N", false, {}},
        {"ab cd-12", "*", true, {"ab cd-12"}},
        {"", "", true, {}},
        {"1", "", false, {}},
    };
    for (const auto& c : cases) {
        CParser parser;
        std::vector<std::string> fields = {"kept?"};
        int result = parser.MatchTemplate(c.text, c.templ, &fields);
        EXPECT_EQ(result != 0, c.match) << c.text << " / " << c.templ;
        // A match appends to what the caller already had: "01:00:00" with "N:N:N" leaves "kept?",
        // "01", "00", "00".
        if (c.match && *c.text) {
            std::vector<std::string> expected = {"kept?"};
            expected.insert(expected.end(), c.fields.begin(), c.fields.end());
            EXPECT_EQ(fields, expected) << c.text;
        } else if (!c.match && *c.text && *c.templ) {
            EXPECT_TRUE(fields.empty()) << "a mismatch empties the caller's fields: " << c.text;
        }
    }
}

TEST(Parser, EarlyChecksLeaveFieldsAndTemplatesDropBlanks) {
    CParser parser;
    std::vector<std::string> fields = {"mine"};
    // An empty text against a non-empty template returns before the fields are touched, unlike a
    // real mismatch, which clears them.
    EXPECT_EQ(parser.MatchTemplate("", "N", &fields), 0);
    EXPECT_EQ(fields, std::vector<std::string>{"mine"});
    parser.SetTemplate("N : N");
    EXPECT_EQ(parser.Template(), "N:N");
    EXPECT_TRUE(parser.IsStringWS(" \t "));
    EXPECT_TRUE(parser.IsStringWS(""));
    // Only blanks and tabs count as white space here; a newline does not, while an empty string
    // does.
    EXPECT_FALSE(parser.IsStringWS(" \n"));
    CParser copy = parser;
    EXPECT_EQ(copy.Template(), "N:N");
}
