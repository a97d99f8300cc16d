/*
 * Decides whether an element's attribute value passes a filter. FilterEvaluator reads the filter
 * element, has CreateFilter pick the test by operator name, and hands it the tested values.
 * Equality falls back on the alias table, while keyword filters want every keyword and expression
 * filters one clause of an OR; both leave the single word test to a virtual Compare. Filter and
 * element values are compared without regard to ASCII case.
 */
#include "Filters.h"

#include <optional>
#include <vector>

#include "EngineText.h"

namespace korvia::protocols::engine {

namespace {

// The trailing blank is part of the mark, so "nothing" is no negation; the 4 cut off in
// ExpressionFilter is this text's length.
constexpr const char* kNot = "not ";
constexpr const char* kOr = " or ";

// Letters beyond ASCII keep their case: the texts are UTF-8.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view view) {
    std::string text(view);
    for (char& c : text) c = LowerAscii(c);
    return text;
}

// Letter by letter, without lowered copies: a display set compares thousands of images.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Left to right at every occurrence; adjacent and trailing separators give empty pieces.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = text.find(separator, start)) != std::string::npos; start = pos + separator.size()) {
        out.push_back(text.substr(start, pos - start));
    }
    out.push_back(text.substr(start));
    return out;
}

// An empty filter value passes everything; otherwise an empty element value passes nothing.
std::optional<bool> DecidedByEmptiness(const std::string& filterValue, std::string_view elementValue) {
    if (filterValue.empty()) return true;
    if (elementValue.empty()) return false;
    return std::nullopt;
}

}  // namespace

bool EqualFilter::Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string& attribute) {
    // An empty filter value is no free pass here: it equals only an empty element value, unless
    // the aliases say otherwise.
    if (EqualsIgnoringAsciiCase(filterValue, elementValue)) return true;
    return AreAliases(aliases_.Get(), filterValue, elementValue, attribute);
}

bool AreAliases(XmlDocument* table, const std::string& first, std::string_view second, const std::string& attribute) {
    if (!table || !table->Root()) return false;
    // XPath compares exactly, so only aliases written in lower case in the table are found. Both
    // values must stand in one group; links across two groups do not add up.
    std::string a = Lower(first), b = Lower(second);
    auto groups = SelectNodes(reinterpret_cast<xmlNodePtr>(table->Raw()),
                              "//hp:AliasesGroup[hp:AliasSequence/hp:Alias = $value]", {{"value", a}});
    for (xmlNodePtr group : groups) {
        auto appliesTo = SelectNodes(group, "hp:AppliesToSequence/hp:AppliesTo");
        // A group without AppliesTo holds for every attribute; otherwise one name must equal the
        // attribute, case included.
        bool applies = appliesTo.empty();
        for (xmlNodePtr name : appliesTo) applies = applies || NodeText(name) == attribute;
        if (!applies) continue;
        if (SelectSingleNode(group, "hp:AliasSequence/hp:Alias[. = $value]", {{"value", b}})) return true;
    }
    return false;
}

bool KeywordsFilter::Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string&) {
    if (auto decided = DecidedByEmptiness(filterValue, elementValue)) return *decided;
    std::string value = Lower(elementValue);
    // Each keyword must pass: with the separator "," the filter "CT,Head" needs both "ct" and
    // "head" in the value.
    for (const std::string& keyword : Split(Lower(filterValue), separator_)) {
        if (!Compare(value, keyword, separator_)) return false;
    }
    return true;
}

bool ExpressionFilter::Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string&) {
    if (auto decided = DecidedByEmptiness(filterValue, elementValue)) return *decided;
    std::string value = Lower(elementValue);
    // OR of ANDs: the " or " split comes first and ignores the separator.
    for (const std::string& clause : Split(Lower(filterValue), kOr)) {
        // With a blank as separator, "CT not Angio or MR" gives the clauses "ct not angio" and
        // "mr". The value "ct head" passes the first by substring: "ct" is found, and "angio" is
        // absent, which its negation turns into a pass.
        std::vector<std::string> tokens = Split(clause, separator_);
        bool passes = true;
        for (size_t i = 0; i < tokens.size() && passes; ++i) {
            bool negated = false;
            std::string keyword = tokens[i];
            // Splitting at blanks has eaten the blank of "not ", so the mark is a token of its own
            // and the next token is its keyword; a clause that ends in "not" has none and raises
            // 132.
            if (separator_ == " " && tokens[i] + separator_ == kNot) {
                if (i + 1 >= tokens.size()) Raise(132, E_INVALIDARG);
                negated = true;
                keyword = tokens[++i];
            } else if (tokens[i].rfind(kNot, 0) == 0) {
                negated = true;
                keyword = tokens[i].substr(4);
            }
            passes = Compare(value, keyword, separator_) != negated;
        }
        if (passes) return true;
    }
    return false;
}

bool CompareSubstring(const std::string& value, const std::string& keyword) {
    return value.find(keyword) != std::string::npos;
}

// The word must be bounded by the separator or the value's ends: with a blank, "head" in "ct head"
// starts at 3 after a separator and ends at 7, the value's size, while "ct" in "act" fails at its
// start.
bool CompareExactWord(const std::string& value, const std::string& keyword, const std::string& separator) {
    size_t pos = value.find(keyword);
    if (pos == std::string::npos) return false;
    // Only the first occurrence counts.
    bool startOk = pos == 0 || (pos >= separator.size() && value.compare(pos - separator.size(), separator.size(), separator) == 0);
    size_t end = pos + keyword.size();
    bool endOk = end == value.size() || value.compare(end, separator.size(), separator) == 0;
    return startOk && endOk;
}

std::unique_ptr<Filter> CreateFilter(const std::string& op, const std::string& separator, XmlDocument* aliases) {
    if (op == "EQUALS") return std::make_unique<EqualFilter>(aliases);
    if (op == "KEYWORDS") return std::make_unique<KeywordsSubstringFilter>(separator);
    if (op == "KEYWORDS_EXACT") return std::make_unique<KeywordsExactFilter>(separator);
    if (op == "EXPRESSION") return std::make_unique<ExpressionSubstringFilter>(separator);
    if (op == "EXPRESSION_EXACT") return std::make_unique<ExpressionExactFilter>(separator);
    Raise(104, E_FAIL);
}

void FilterEvaluator::Read() {
    auto op = GetAttribute(filter_, "Operator");
    if (!op) {
        if (kind_ == Kind::FilterOperation) Raise(104, E_FAIL);
        op = "EQUALS";
    }
    std::string separator = GetAttribute(filter_, "Separator").value_or("");
    // Split would loop forever on an empty separator, as find then returns its start each time.
    if (separator.empty()) separator = " ";
    test_ = CreateFilter(*op, separator, aliases_);
    attribute_ = GetAttribute(filter_, "Attribute");
    value_ = GetAttribute(filter_, "Value");
    // Set last, so a read that raised is done again at the next test.
    read_ = true;
}

const std::optional<std::string>& FilterEvaluator::TestedAttribute() {
    if (!read_) Read();
    return attribute_;
}

bool FilterEvaluator::TestValue(std::optional<std::string_view> elementValue) {
    if (!read_) Read();
    if (!attribute_) return true;
    if (!elementValue) return false;
    // A missing Value is an error only once a value is there to test; elements without the
    // attribute have already failed.
    if (!value_) Raise(kind_ == Kind::FilterOperation ? 102 : 120, E_FAIL);
    return test_->Evaluate(*value_, *elementValue, *attribute_);
}

bool FilterEvaluator::Test(xmlNodePtr element) {
    if (!element) return false;
    if (!read_) Read();
    if (!attribute_) return true;
    const std::optional<std::string> value = GetAttribute(element, attribute_->c_str());
    return value ? TestValue(std::string_view(*value)) : TestValue(std::nullopt);
}

}  // namespace korvia::protocols::engine
