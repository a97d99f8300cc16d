/*
 * Matches a text against a small template and collects its fields. In a template N stands for a
 * run of digits, A for letters, blanks and punctuation, * for these and digits; any other
 * character stands for itself. SetTemplate stores the template, and MatchTemplate then walks it
 * once from left to right.
 */
#include "korvia/sitebase/Parser.h"

#include <cctype>

namespace korvia::sitebase {

namespace {

// The cast matters: std::isspace is undefined for a negative char.
bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool InClass(char kind, char c) {
    auto u = static_cast<unsigned char>(c);
    switch (kind) {
        case 'N': return std::isdigit(u) != 0;
        case 'A': return std::isalpha(u) || std::isspace(u) || std::ispunct(u);
        case '*': return std::isalnum(u) || std::isspace(u) || std::ispunct(u);
        default: return false;
    }
}

}  // namespace

// Blanks in a template mean nothing: "N / N" is stored as "N/N".
void CParser::SetTemplate(const std::string& templateText) {
    template_.clear();
    for (char c : templateText) {
        if (!Space(c)) template_ += c;
    }
}

int CParser::IsStringWS(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t') return 0;
    }
    return 1;
}

int CParser::MatchTemplate(const std::string& text, const std::string& templateText, std::vector<std::string>* fields) {
    SetTemplate(templateText);
    return MatchTemplate(text, fields);
}

// Returns 1 only if the whole text fits: "N/N" on "12 / 34" gives "12" and "34". Fields are added
// to what the vector already holds. An empty text fits only an empty template.
int CParser::MatchTemplate(const std::string& text, std::vector<std::string>* fields) {
    std::string rest = text;
    while (!rest.empty() && Space(rest.back())) rest.pop_back();
    if (rest.empty()) return template_.empty() ? 1 : 0;
    if (template_.empty()) return 0;

    auto fail = [&] {
        // Fields gathered before the mismatch are not left for the caller.
        if (fields) fields->clear();
        return 0;
    };
    for (size_t t = 0; t < template_.size(); ++t) {
        size_t skip = 0;
        while (skip < rest.size() && Space(rest[skip])) ++skip;
        rest.erase(0, skip);
        char kind = template_[t];
        if (kind == 'N' || kind == 'A' || kind == '*') {
            if (rest.empty() || !InClass(kind, rest[0])) return fail();
            // Takes the longest run and does not give any of it back to a later template
            // character.
            size_t n = 0;
            while (n < rest.size() && InClass(kind, rest[n])) ++n;
            if (fields) fields->push_back(rest.substr(0, n));
            rest.erase(0, n);
        } else {
            if (rest.empty() || rest[0] != kind) return fail();
            rest.erase(0, 1);
        }
        bool last = t + 1 == template_.size();
        if (!last && rest.empty()) return fail();
        if (last && !IsStringWS(rest)) return fail();
    }
    return 1;
}

}  // namespace korvia::sitebase
