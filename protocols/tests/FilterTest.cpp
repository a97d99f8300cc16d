/*
 * Checks how one filter element is judged against the attributes of one image or study element,
 * with and without an alias table. Each table row is turned into two small XML documents, and an
 * evaluator built on the filter's root node tests the other root. The same filter text can go
 * through either FilterOperationEvaluator or ImageSetSelectorEvaluator, which differ in their
 * default operator and in their error texts. Failures arrive as KorviaException, and the tests
 * compare both the message and, for most cases, the code.
 */
#include <gtest/gtest.h>

#include "EngineText.h"
#include "Filters.h"
#include "ProtocolFixtures.h"

namespace korvia::protocols::test {
namespace {

using engine::EngineText;
using engine::FilterOperationEvaluator;
using engine::ImageSetSelectorEvaluator;

// The first group has no AppliesToSequence and is expected to work on Modality. The second is
// limited to BodyPartExamined, so head equals Brain there but not in SeriesDescription. The third
// holds both kinds of quote and a bracket, which an alias lookup has to take literally.
const char* kAliases =
    "<AliasTable xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'>"
    "<AliasesGroup><AliasSequence><Alias>computed tomography</Alias><Alias>ct</Alias></AliasSequence></AliasesGroup>"
    "<AliasesGroup><AliasSequence><Alias>head</Alias><Alias>brain</Alias></AliasSequence>"
    "<AppliesToSequence><AppliesTo>BodyPartExamined</AppliesTo></AppliesToSequence></AliasesGroup>"
    "<AliasesGroup><AliasSequence><Alias>x'\"]</Alias><Alias>odd</Alias></AliasSequence></AliasesGroup>"
    "</AliasTable>";

// One row describes both sides of a comparison. In op and element a "-" means that the attribute
// is absent, which is a different case from an attribute that is present but empty.
struct Case {
    std::string op;         // Operator attribute; "-" leaves it out
    std::string value;      // Value attribute
    std::string separator;  // Separator attribute; "" leaves it out
    std::string attribute;  // Attribute of the filter and of the element
    std::string element;    // the element's value; "-" leaves the attribute out
    bool expected;
};

// Value and element are written in double quotes, so an apostrophe can stand as it is but a double
// quote has to be given as &quot;. The alias document may be null. Both parsed documents are kept
// in locals because the evaluator and Test work on nodes inside them.
bool RunFilter(const Case& c, bool selector, XmlDocument* aliases) {
    std::string filter = "<FilterOperation xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'";
    if (c.op != "-") filter += " Operator=\"" + c.op + "\"";
    filter += " Attribute='" + c.attribute + "' Value=\"" + c.value + "\"";
    if (!c.separator.empty()) filter += " Separator='" + c.separator + "'";
    filter += "/>";
    // A "-" gives an element with no attributes at all, while an empty text gives the attribute
    // with an empty value.
    std::string element = "<ImageInfo " + (c.element == "-" ? std::string() : c.attribute + "=\"" + c.element + "\"") + "/>";
    auto f = Parse(filter);
    auto e = Parse(element);
    if (selector) return ImageSetSelectorEvaluator(f->Root(), aliases).Test(e->Root());
    return FilterOperationEvaluator(f->Root(), aliases).Test(e->Root());
}

// An empty separator leaves the attribute out, and the words are then split at spaces: "ct not
// contrast" accepts CT HEAD and refuses CT HEAD CONTRAST. With a comma, "not ct,head" is two
// terms, so MR HEAD passes and CT HEAD fails. In "not,ct" the word not stands alone as a term and
// is searched for like any other, which is why "not a ct" passes and "CT" fails.
TEST(Filters, OperatorTable) {
    auto aliases = Parse(kAliases);
    // Absent and empty attributes part ways here. "not ct" is false for an element without the
    // attribute, although nothing in it contains ct, because the absence decides before the
    // negation is looked at. An empty attribute is compared normally and equals an empty Value.
    const std::vector<Case> cases = {
        {"EQUALS", "ct", "", "Modality", "CT", true},
        {"EQUALS", "ct", "", "Modality", "Computed Tomography", true},
        {"EQUALS", "Computed Tomography", "", "Modality", "ct", true},
        {"EQUALS", "ct", "", "Modality", "MR", false},
        {"EQUALS", "head", "", "BodyPartExamined", "Brain", true},
        {"EQUALS", "head", "", "SeriesDescription", "Brain", false},
        {"EQUALS", "x'&quot;]", "", "Modality", "odd", true},
        {"EQUALS", "", "", "Modality", "", true},
        {"EQUALS", "", "", "Modality", "CT", false},
        {"KEYWORDS", "chest ct", "", "SeriesDescription", "CT OF THE CHEST", true},
        {"KEYWORDS", "chest ct", "", "SeriesDescription", "CHEST MR", false},
        {"KEYWORDS", "", "", "SeriesDescription", "anything", true},
        {"KEYWORDS", "ct", "", "SeriesDescription", "", false},
        {"KEYWORDS", "ct,,", ",", "SeriesDescription", "CT", true},
        {"KEYWORDS_EXACT", "ct", "", "SeriesDescription", "ct chest", true},
        {"KEYWORDS_EXACT", "ct", "", "SeriesDescription", "pct ct", false},
        {"KEYWORDS_EXACT", "chest", "", "SeriesDescription", "ct chest", true},
        {"KEYWORDS_EXACT", "a,", ",", "SeriesDescription", "b", false},
        {"KEYWORDS_EXACT", ",a", ",", "SeriesDescription", ",a", true},
        {"EXPRESSION", "ct or mr", "", "SeriesDescription", "MR BRAIN", true},
        {"EXPRESSION", "ct OR mr", "", "SeriesDescription", "MR BRAIN", true},
        {"EXPRESSION", "ct not contrast", "", "SeriesDescription", "CT HEAD", true},
        {"EXPRESSION", "ct not contrast", "", "SeriesDescription", "CT HEAD CONTRAST", false},
        {"EXPRESSION", "not ct,head", ",", "SeriesDescription", "MR HEAD", true},
        {"EXPRESSION", "not ct,head", ",", "SeriesDescription", "CT HEAD", false},
        {"EXPRESSION", "not,ct", ",", "SeriesDescription", "not a ct", true},
        {"EXPRESSION", "not,ct", ",", "SeriesDescription", "CT", false},
        {"EXPRESSION", "not ct", "", "SeriesDescription", "-", false},
        {"EXPRESSION", "not ct", "", "SeriesDescription", "MR", true},
        {"EXPRESSION_EXACT", "ct or chest", "", "SeriesDescription", "pct chest", true},
        {"EXPRESSION_EXACT", "ct", "", "SeriesDescription", "pct", false},
        {"EXPRESSION", "", "", "SeriesDescription", "x", true},
    };
    // The loop uses EXPECT and prints operator, value and element, so one run names every row that
    // disagrees.
    for (const auto& c : cases) EXPECT_EQ(RunFilter(c, false, aliases.Get()), c.expected) << c.op << " '" << c.value << "' on '" << c.element << "'";
}

TEST(Filters, MissingPartsAndBadOperators) {
    // Passes only when the evaluator throws with both the given text and the given code. It runs
    // without an alias table, and the expected field of the case is not used.
    auto expectError = [](const Case& c, bool selector, unsigned id, HRESULT code) {
        try {
            RunFilter(c, selector, nullptr);
            // Reached only if nothing was thrown, so a filter that is silently accepted counts as
            // a failure.
            ADD_FAILURE() << c.op << " " << c.value;
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), EngineText(id));
            EXPECT_EQ(e.GetCode(), code);
        }
    };
    // Operator names are case-sensitive: "Equals" is as unknown as a missing operator, and both
    // give the same text and code.
    expectError({"Equals", "ct", "", "Modality", "CT", false}, false, 104, E_FAIL);
    expectError({"-", "ct", "", "Modality", "CT", false}, false, 104, E_FAIL);
    // A bad operator fails before the attribute is read, even for elements that would pass.
    expectError({"bogus", "ct", "", "Modality", "-", false}, true, 104, E_FAIL);
    // A negation with no word after it is an error in the argument, so the code differs from that
    // of an unknown operator.
    expectError({"EXPRESSION", "ct not", "", "SeriesDescription", "CT", false}, false, 132, E_INVALIDARG);
    // A selector without Operator compares with EQUALS.
    EXPECT_TRUE(RunFilter({"-", "CT", "", "Modality", "ct", true}, true, nullptr));
    // No Attribute: passes; an element without the attribute: fails.
    auto f = Parse("<ImageSetSelector xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol' Operator='EQUALS' Value='x'/>");
    // This element has no attributes and serves twice: for the selector without an Attribute, and
    // below as the element on which a missing Value goes unnoticed.
    auto e = Parse("<StudyInfo/>");
    EXPECT_TRUE(ImageSetSelectorEvaluator(f->Root(), nullptr).Test(e->Root()));
    // The same selector that passes an element without looking at it still refuses a null node, so
    // the null check has to come before the check for a missing Attribute.
    EXPECT_FALSE(ImageSetSelectorEvaluator(f->Root(), nullptr).Test(nullptr));
    // A missing Value is an error only once the comparison is reached.
    auto noValue = Parse("<FilterOperation xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol' Operator='EQUALS' Attribute='Modality'/>");
    auto withModality = Parse("<ImageInfo Modality='CT'/>");
    // The element has no Modality, so the test ends with false before the Value is needed. The
    // next block uses an element that has one, and the same filter then throws.
    EXPECT_FALSE(FilterOperationEvaluator(noValue->Root(), nullptr).Test(e->Root()));
    try {
        FilterOperationEvaluator(noValue->Root(), nullptr).Test(withModality->Root());
        ADD_FAILURE();
    } catch (const KorviaException& ex) {
        EXPECT_EQ(ex.GetMessage(), EngineText(102));
    }
    // The same filter text gives a different message here, because each evaluator reports a
    // missing Value in its own words.
    try {
        ImageSetSelectorEvaluator(noValue->Root(), nullptr).Test(withModality->Root());
        ADD_FAILURE();
    } catch (const KorviaException& ex) {
        EXPECT_EQ(ex.GetMessage(), EngineText(120));
    }
}

}  // namespace
}  // namespace korvia::protocols::test
