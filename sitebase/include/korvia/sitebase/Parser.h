// Checks that a short text has a given shape and collects its fields. In a template N stands for
// digits, A for letters, blanks and punctuation, * for letters, digits, blanks and punctuation;
// any other character must appear as it is. A parser must not be used by two threads at once.
#pragma once

#include <string>
#include <vector>

namespace korvia::sitebase {

class CParser {
public:
    CParser() = default;
    virtual ~CParser() = default;
    CParser(const CParser&) = default;
    CParser& operator=(const CParser&) = default;

    // Stores the template with every white-space character removed.
    void SetTemplate(const std::string& templateText);
    // Non-zero on a match, with the fields appended in template order; on a mismatch `fields`
    // is emptied (a null `fields` collects nothing).
    int MatchTemplate(const std::string& text, std::vector<std::string>* fields);
    int MatchTemplate(const std::string& text, const std::string& templateText, std::vector<std::string>* fields);
    // Non-zero when the text is made of blanks and tabs only (or is empty).
    int IsStringWS(const std::string& text);

    const std::string& Template() const { return template_; }

private:
    std::string template_;
};

}  // namespace korvia::sitebase
