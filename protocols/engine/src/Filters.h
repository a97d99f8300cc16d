// The attribute tests of filter operations (which images a display set shows) and image-set
// selectors (which related studies may supply an image set): a filter chosen by operator name,
// evaluated on the tested element's attribute, with an optional alias table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvia/protocols/Xml.h"

namespace korvia::protocols::engine {

class Filter {
public:
    virtual ~Filter() = default;
    virtual bool Evaluate(const std::string& filterValue, std::string_view elementValue,
                          const std::string& attribute) = 0;
};

class EqualFilter : public Filter {
public:
    explicit EqualFilter(XmlDocument* aliases) : aliases_(aliases) {}
    bool Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string& attribute) override;

private:
    ComPtr<XmlDocument> aliases_;
};

class KeywordsFilter : public Filter {
public:
    explicit KeywordsFilter(std::string separator) : separator_(std::move(separator)) {}
    bool Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string& attribute) override;
    virtual bool Compare(const std::string& value, const std::string& keyword, const std::string& separator) = 0;

protected:
    std::string separator_;
};

class ExpressionFilter : public Filter {
public:
    explicit ExpressionFilter(std::string separator) : separator_(std::move(separator)) {}
    bool Evaluate(const std::string& filterValue, std::string_view elementValue, const std::string& attribute) override;
    virtual bool Compare(const std::string& value, const std::string& keyword, const std::string& separator) = 0;

protected:
    std::string separator_;
};

// The two word tests the keyword and expression filters share.
bool CompareSubstring(const std::string& value, const std::string& keyword);
bool CompareExactWord(const std::string& value, const std::string& keyword, const std::string& separator);

class KeywordsSubstringFilter : public KeywordsFilter {
public:
    using KeywordsFilter::KeywordsFilter;
    bool Compare(const std::string& v, const std::string& k, const std::string&) override { return CompareSubstring(v, k); }
};
class KeywordsExactFilter : public KeywordsFilter {
public:
    using KeywordsFilter::KeywordsFilter;
    bool Compare(const std::string& v, const std::string& k, const std::string& s) override { return CompareExactWord(v, k, s); }
};
class ExpressionSubstringFilter : public ExpressionFilter {
public:
    using ExpressionFilter::ExpressionFilter;
    bool Compare(const std::string& v, const std::string& k, const std::string&) override { return CompareSubstring(v, k); }
};
class ExpressionExactFilter : public ExpressionFilter {
public:
    using ExpressionFilter::ExpressionFilter;
    bool Compare(const std::string& v, const std::string& k, const std::string& s) override { return CompareExactWord(v, k, s); }
};

// Whether the alias table declares the two values forms of one value for the attribute.
bool AreAliases(XmlDocument* table, const std::string& first, std::string_view second, const std::string& attribute);

// The filter of an operator name; error 104 for a name that is none of the five.
std::unique_ptr<Filter> CreateFilter(const std::string& op, const std::string& separator, XmlDocument* aliases);

// The test of one filter element on one tested element. Operations (display sets) require
// Operator and Value; selectors (image sets) take "EQUALS" for a missing Operator.
// The filter element is read at the first test; later tests of the same evaluator only read the
// tested element (a display set tests thousands of images).
class FilterEvaluator {
public:
    enum class Kind { FilterOperation, ImageSetSelector };
    FilterEvaluator(Kind kind, xmlNodePtr filter, XmlDocument* aliases) : kind_(kind), filter_(filter), aliases_(aliases) {}
    bool Test(xmlNodePtr element);
    // The test on a value already read from the tested element (none: it lacks the attribute).
    bool TestValue(std::optional<std::string_view> elementValue);
    // The tested attribute; none: every element passes.
    const std::optional<std::string>& TestedAttribute();

private:
    void Read();

    Kind kind_;
    xmlNodePtr filter_;
    XmlDocument* aliases_;
    bool read_ = false;
    std::unique_ptr<Filter> test_;
    std::optional<std::string> attribute_, value_;
};

class FilterOperationEvaluator : public FilterEvaluator {
public:
    FilterOperationEvaluator(xmlNodePtr filter, XmlDocument* aliases) : FilterEvaluator(Kind::FilterOperation, filter, aliases) {}
};
class ImageSetSelectorEvaluator : public FilterEvaluator {
public:
    ImageSetSelectorEvaluator(xmlNodePtr filter, XmlDocument* aliases) : FilterEvaluator(Kind::ImageSetSelector, filter, aliases) {}
};

}  // namespace korvia::protocols::engine
