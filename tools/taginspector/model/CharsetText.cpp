#include "CharsetText.h"

#include <iconv.h>

#include <cstring>
#include <set>
#include <vector>

#include "korvia/sitebase/IR2UnicodeConverter.h"

namespace korvia::taginspector {

namespace {

enum class Kind { Ascii, Utf8, Plain, Single, Katakana, Jis0208, Jis0212, Korean };

struct SetInfo {
    const char* term;
    Kind kind;
    const char* iconvName;
    const char* escape;  // the designation of a code extension set
};

// The sets whose bytes the site base's converter reads as these write them. Greek through code
// extensions is left out: the converter takes another designation for it than ISO 2022 gives.
constexpr SetInfo kSets[] = {
    {"", Kind::Ascii, "ASCII", ""},
    {"ISO_IR 6", Kind::Ascii, "ASCII", ""},
    {"ISO_IR 100", Kind::Plain, "ISO-8859-1", ""},
    {"ISO_IR 144", Kind::Plain, "ISO-8859-5", ""},
    {"ISO_IR 127", Kind::Plain, "ISO-8859-6", ""},
    {"ISO_IR 126", Kind::Plain, "ISO-8859-7", ""},
    {"ISO_IR 138", Kind::Plain, "ISO-8859-8", ""},
    {"ISO_IR 166", Kind::Plain, "TIS-620", ""},
    {"ISO_IR 13", Kind::Plain, "JIS_X0201", ""},
    {"ISO_IR 192", Kind::Utf8, "UTF-8", ""},
    {"GB18030", Kind::Plain, "GB18030", ""},
    {"ISO 2022 IR 6", Kind::Ascii, "ASCII", "\x1b(B"},
    {"ISO 2022 IR 100", Kind::Single, "ISO-8859-1", "\x1b-A"},
    {"ISO 2022 IR 144", Kind::Single, "ISO-8859-5", "\x1b-L"},
    {"ISO 2022 IR 127", Kind::Single, "ISO-8859-6", "\x1b-G"},
    {"ISO 2022 IR 138", Kind::Single, "ISO-8859-8", "\x1b-H"},
    {"ISO 2022 IR 166", Kind::Single, "TIS-620", "\x1b-T"},
    {"ISO 2022 IR 13", Kind::Katakana, "JIS_X0201", "\x1b)I"},
    {"ISO 2022 IR 87", Kind::Jis0208, "EUC-JP", "\x1b$B"},
    {"ISO 2022 IR 159", Kind::Jis0212, "EUC-JP", "\x1b$(D"},
    {"ISO 2022 IR 149", Kind::Korean, "EUC-KR", "\x1b$)C"},
};

std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

const SetInfo* Find(const std::string& term) {
    for (const auto& set : kSets) {
        if (term == set.term) return &set;
    }
    return nullptr;
}

// The declared sets, value 1 first; empty when one is not converted here.
std::vector<const SetInfo*> Declared(const std::string& specific) {
    std::vector<const SetInfo*> sets;
    size_t start = 0;
    for (;;) {
        size_t at = specific.find('\\', start);
        std::string term = TrimBlanks(specific.substr(start, at == std::string::npos ? std::string::npos : at - start));
        const SetInfo* set = sets.empty() && term.empty() && at != std::string::npos ? Find("ISO 2022 IR 6") : Find(term);
        if (!set) return {};
        sets.push_back(set);
        if (at == std::string::npos) break;
        start = at + 1;
    }
    // Code extensions are ISO 2022 sets only.
    if (sets.size() > 1) {
        for (const SetInfo* set : sets) {
            if (!*set->escape) return {};
        }
    }
    return sets;
}

bool Iconv(const char* to, const std::string& utf8, std::string& out) {
    iconv_t cd = ::iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string buffer(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    bool ok = ::iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) &&
              ::iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    out.assign(buffer.data(), buffer.size() - outLeft);
    return ok;
}

// The UTF-8 text cut into its characters.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

bool IsValidUtf8(const std::string& text) {
    std::string out;
    return Iconv("UTF-8", text, out) && out == text;
}

// One character in one code extension set: its bytes, or empty.
std::string InSet(const SetInfo& set, const std::string& ch) {
    std::string out;
    if (!Iconv(set.iconvName, ch, out)) return {};
    auto byte = [&](size_t i) { return static_cast<unsigned char>(out[i]); };
    switch (set.kind) {
    case Kind::Single: return out.size() == 1 && byte(0) >= 0xA0 ? out : std::string();
    case Kind::Katakana: return out.size() == 1 && byte(0) >= 0xA1 && byte(0) <= 0xDF ? out : std::string();
    case Kind::Korean: return out.size() == 2 && byte(0) >= 0xA1 && byte(1) >= 0xA1 ? out : std::string();
    case Kind::Jis0208:
        if (out.size() != 2 || byte(0) < 0xA1 || byte(1) < 0xA1) return {};
        return {static_cast<char>(byte(0) & 0x7F), static_cast<char>(byte(1) & 0x7F)};
    case Kind::Jis0212:
        if (out.size() != 3 || byte(0) != 0x8F) return {};
        return {static_cast<char>(byte(1) & 0x7F), static_cast<char>(byte(2) & 0x7F)};
    default: return {};
    }
}

bool IsG1(Kind kind) { return kind == Kind::Single || kind == Kind::Katakana || kind == Kind::Korean; }

}  // namespace

bool FollowsCharacterSet(const std::string& vrName) {
    static const std::set<std::string> names = {"SH", "LO", "ST", "LT", "PN", "UC", "UT"};
    return names.count(vrName) != 0;
}

CharacterSet::CharacterSet(const std::string& specific) : name_(TrimBlanks(specific)) {
    converts_ = !Declared(specific).empty();
}

std::string CharacterSet::Shown(const std::string& bytes) const {
    if (!converts_) return bytes;
    std::vector<const SetInfo*> sets = Declared(name_);
    std::string first = *sets.front()->term ? sets.front()->term : "ISO_IR 6";
    std::wstring text;
    sitebase::IR2UnicodeConverter converter;
    converter.ConvertInternal(bytes, text, sitebase::Utf8ToWide(first));
    return sitebase::WideToUtf8(text);
}

bool CharacterSet::Stored(const std::string& text, std::string& bytes, std::string& refused) const {
    bytes.clear();
    refused.clear();
    if (!converts_) {
        bytes = text;
        return true;
    }
    std::vector<const SetInfo*> sets = Declared(name_);
    const SetInfo& first = *sets.front();
    if (first.kind == Kind::Utf8 && IsValidUtf8(text)) {
        bytes = text;
        return true;
    }
    std::vector<std::string> chars = Characters(text);
    if (sets.size() == 1 && !*first.escape) {
        for (const auto& ch : chars) {
            std::string out;
            if (static_cast<unsigned char>(ch[0]) < 0x80) out = ch;
            else if (first.kind == Kind::Ascii || !Iconv(first.iconvName, ch, out) || out.empty()) {
                refused = ch;
                return false;
            }
            bytes += out;
        }
        return true;
    }
    // Code extensions: ASCII in G0 unless a set is designated; value 1's set is back in force
    // before every delimiter and at the end of the value.
    const SetInfo* initialG1 = IsG1(first.kind) ? &first : nullptr;
    const SetInfo* g0 = nullptr;  // null: ASCII
    const SetInfo* g1 = initialG1;
    auto reset = [&] {
        if (g0) bytes += "\x1b(B";
        if (g1 != initialG1 && initialG1) bytes += initialG1->escape;
        g0 = nullptr;
        g1 = initialG1;
    };
    for (const auto& ch : chars) {
        if (static_cast<unsigned char>(ch[0]) < 0x80) {
            if (ch == "^" || ch == "=" || ch == "\\" || ch == "\r" || ch == "\n" || ch == "\f" || ch == "\t") {
                reset();
            } else if (g0) {
                bytes += "\x1b(B";
                g0 = nullptr;
            }
            bytes += ch;
            continue;
        }
        bool placed = false;
        for (const SetInfo* set : sets) {
            std::string out = InSet(*set, ch);
            if (out.empty()) continue;
            const SetInfo*& slot = IsG1(set->kind) ? g1 : g0;
            if (slot != set) {
                bytes += set->escape;
                slot = set;
            }
            bytes += out;
            placed = true;
            break;
        }
        if (!placed) {
            refused = ch;
            return false;
        }
    }
    reset();
    return true;
}

}  // namespace korvia::taginspector
