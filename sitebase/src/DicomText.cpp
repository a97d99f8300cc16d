/*
 * Turns the bytes of a DICOM text value into UTF-8 and provides matching of text with wildcards.
 * DicomTextToUtf8 takes its starting set from the first character set term, cuts the value at each
 * escape sequence and hands the runs between them to Append, which converts them with iconv. The
 * sets in force, g0 and g1, live only inside that one call, so calls share no state. WildcardMatch
 * compares code points exactly, so a caller that wants case ignored passes both pattern and value
 * through FoldedCase first.
 */
#include "korvia/sitebase/DicomText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvia::sitebase {

namespace {

// The repertoires of a value and how their bytes are read: single-byte and multi-byte sets that
// keep ASCII in their lower half are read with iconv as one run; the Japanese two-byte sets of
// G0 are read with their escape sequence in front.
enum class Set { None, Latin1, Latin2, Latin3, Latin4, Cyrillic, Arabic, Greek, Hebrew, Latin5, Latin9, Thai,
                 Katakana, Korean, Chinese, Utf8, Gb18030, Gbk, Jis0208, Jis0212 };

// None is read as CP1252, so bytes above 127 in a value with no known set come out as Western
// letters where that page defines them.
const char* IconvName(Set set) {
    switch (set) {
        case Set::None: return "CP1252";
        case Set::Latin1: return "ISO-8859-1";
        case Set::Latin2: return "ISO-8859-2";
        case Set::Latin3: return "ISO-8859-3";
        case Set::Latin4: return "ISO-8859-4";
        case Set::Cyrillic: return "ISO-8859-5";
        case Set::Arabic: return "ISO-8859-6";
        case Set::Greek: return "ISO-8859-7";
        case Set::Hebrew: return "ISO-8859-8";
        case Set::Latin5: return "ISO-8859-9";
        case Set::Latin9: return "ISO-8859-15";
        case Set::Thai: return "TIS-620";
        case Set::Katakana: return "CP932";  // its single bytes A1-DF, and ASCII below
        case Set::Korean: return "EUC-KR";
        case Set::Chinese: return "GB2312";
        case Set::Utf8: return "UTF-8";
        case Set::Gb18030: return "GB18030";
        case Set::Gbk: return "GBK";
        // Both sets share one converter, because the escape sequence put in front of the run tells
        // it which of the two applies.
        case Set::Jis0208:
        case Set::Jis0212: return "ISO-2022-JP-2";
    }
    return "CP1252";
}

struct Term {
    const char* number;  // after "ISO_IR " or "ISO 2022 IR "
    Set set;
};

constexpr Term kTerms[] = {
    {"6", Set::None},       {"100", Set::Latin1},   {"101", Set::Latin2}, {"109", Set::Latin3},
    {"110", Set::Latin4},   {"144", Set::Cyrillic}, {"127", Set::Arabic}, {"126", Set::Greek},
    {"138", Set::Hebrew},   {"148", Set::Latin5},   {"203", Set::Latin9}, {"166", Set::Thai},
    {"13", Set::Katakana},  {"87", Set::Jis0208},   {"159", Set::Jis0212}, {"149", Set::Korean},
    {"58", Set::Chinese},   {"192", Set::Utf8},
};

// Values are padded with spaces or nulls, which would spoil the exact comparisons in SetOfTerm.
// The result is a view into the same bytes, empty when there is only padding.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\0')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

// Both spellings of a term give the same set, so escape sequences are honoured after "ISO_IR 100"
// just as after "ISO 2022 IR 100". An unknown or empty term gives None, the same as term 6.
Set SetOfTerm(std::string_view term) {
    term = Trimmed(term);
    if (term == "GB18030") return Set::Gb18030;
    if (term == "GBK") return Set::Gbk;
    for (std::string_view prefix : {"ISO_IR ", "ISO 2022 IR "}) {
        if (!term.starts_with(prefix)) continue;
        const std::string_view number = term.substr(prefix.size());
        for (const Term& t : kTerms)
            if (number == t.number) return t.set;
    }
    return Set::None;
}

// The set an escape sequence at `at` designates, its length in `length`; false for one not known.
bool Escape(std::string_view bytes, std::size_t at, Set& set, bool& g0, std::size_t& length) {
    struct Sequence {
        const char* bytes;
        Set set;
        bool g0;
    };
    // No sequence here is the beginning of another, so the first match is the right one and the
    // order is free.
    static constexpr Sequence kSequences[] = {
        {"\x1b(B", Set::None, true},      {"\x1b(J", Set::None, true},      {"\x1b$B", Set::Jis0208, true},
        {"\x1b$@", Set::Jis0208, true},   {"\x1b$(D", Set::Jis0212, true},  {"\x1b)I", Set::Katakana, false},
        {"\x1b$)C", Set::Korean, false},  {"\x1b$)A", Set::Chinese, false}, {"\x1b-A", Set::Latin1, false},
        {"\x1b-B", Set::Latin2, false},   {"\x1b-C", Set::Latin3, false},   {"\x1b-D", Set::Latin4, false},
        {"\x1b-L", Set::Cyrillic, false}, {"\x1b-G", Set::Arabic, false},   {"\x1b-F", Set::Greek, false},
        {"\x1b-H", Set::Hebrew, false},   {"\x1b-M", Set::Latin5, false},   {"\x1b-b", Set::Latin9, false},
        {"\x1b-T", Set::Thai, false},
    };
    for (const Sequence& s : kSequences) {
        const std::size_t n = std::strlen(s.bytes);
        // substr clips at the end of the value, so a sequence cut short there compares unequal
        // instead of reading past the bytes.
        if (bytes.substr(at, n) == s.bytes) {
            // The out parameters are written only on a match; the caller relies on its own
            // defaults otherwise.
            set = s.set, g0 = s.g0, length = n;
            return true;
        }
    }
    return false;
}

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// `run` read as `from` and appended as UTF-8; a byte that cannot be read becomes U+FFFD.
void Append(const char* from, std::string_view run, std::string& out) {
    if (run.empty()) return;
    // A converter opened for each run starts in its initial state, so no shift state leaks from
    // one run into the next.
    iconv_t cd = ::iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char c : run) out += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string(kReplacement);
        return;
    }
    // A code point takes at most four bytes in UTF-8. Should a run still need more, the E2BIG
    // branch below empties the buffer and goes on.
    std::string buffer(run.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(run.data());
    std::size_t inLeft = run.size();
    while (inLeft > 0) {
        char* o = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &o, &outLeft);
        // What was converted before a stop is kept first, so that a mark lands at the place of the
        // bad byte: 41 FF 42 read as UTF-8 gives A, U+FFFD, B.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        ++in, --inLeft;  // EILSEQ or EINVAL: the byte is marked and skipped
        out += kReplacement;
    }
    // A call without input makes the converter give out anything it still holds back.
    char* o = buffer.data();
    std::size_t outLeft = buffer.size();
    ::iconv(cd, nullptr, nullptr, &o, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    ::iconv_close(cd);
}

}  // namespace

// ESC counts as well as the high bytes, because two-byte Japanese text consists of bytes below 128
// and is recognised only by its escape sequence.
bool NeedsDecoding(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return true;
    return false;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The number of bytes that must follow the lead byte. 4 is no length but marks a byte that
        // cannot lead, 80 to C1 or F5 and up.
        const std::size_t more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 4;
        // A character cut off at the end is refused here, which also keeps text[i + k] in range:
        // E3 as the last byte leaves 1, and 1 <= 2.
        if (more == 4 || text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::string DicomTextToUtf8(std::string_view bytes, std::string_view characterSet) {
    if (!NeedsDecoding(bytes)) return std::string(bytes);
    // Only the first term matters, as later sets are named by the escape sequences themselves.
    // "\ISO 2022 IR 87" has an empty first term and so starts as None.
    const std::string_view first = characterSet.substr(0, characterSet.find('\\'));
    const Set initial = SetOfTerm(first);
    // without a set: UTF-8 as it stands (what other programs write without naming it)
    if (initial == Set::None && bytes.find('\x1b') == std::string_view::npos && IsUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    // sets without code extensions read the whole value
    if (initial == Set::Utf8 || initial == Set::Gb18030 || initial == Set::Gbk) {
        Append(IconvName(initial), bytes, out);
        return out;
    }
    // a value starts in ASCII; the first term's set reads the bytes above 127 (the two-byte
    // Japanese sets are reached by their escape sequences only)
    Set g0 = Set::None;
    Set g1 = initial == Set::Jis0208 || initial == Set::Jis0212 ? Set::None : initial;
    std::size_t start = 0;
    // Reads the run from `start` up to `end` with the sets now in force, so it has to run before
    // an escape sequence changes g0 or g1.
    auto flush = [&](std::size_t end) {
        const std::string_view run = bytes.substr(start, end - start);
        // The loop has stepped over the escape sequence, but the converter needs one to enter the
        // two-byte set, so it is put back in front.
        if (g0 == Set::Jis0208) Append(IconvName(g0), std::string("\x1b$B").append(run), out);
        else if (g0 == Set::Jis0212) Append(IconvName(g0), std::string("\x1b$(D").append(run), out);
        else Append(IconvName(g1), run, out);
    };
    // In "Yamada^", ESC $ B, ";3ED", ESC ( B the first ESC is at 7: the name is flushed, `at`
    // becomes 9 and `start` 10. The ESC at 14 flushes ";3ED" as two kanji, and the last run is
    // empty.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '\x1b') continue;
        flush(at);
        Set set = Set::None;
        bool toG0 = true;
        std::size_t length = 1;
        if (Escape(bytes, at, set, toG0, length)) {
            (toG0 ? g0 : g1) = set;
        } else {
            out += kReplacement;  // an escape this reader does not know: its bytes follow as they are
        }
        at += length - 1;
        start = at + 1;
    }
    flush(bytes.size());
    return out;
}

namespace {

// One code point in, one out, independent of the locale; anything without a rule comes back
// unchanged. The test for 0x130 and 0x131 must stay ahead of the 0x100 range, which would turn
// 0x130 into 0x131.
char32_t Lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x130 || c == 0x131) return U'i';  // Turkish dotted and dotless i: typed either way
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // In these ranges the capitals are the odd numbers, so 0x139 becomes 0x13A; setting the low
    // bit, as above, would leave them as they are.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c == 0x1E9E) return 0xDF;
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return c | 1;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF)) return c | 1;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    return c;
}

}  // namespace

std::u32string FoldedCase(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    // Bytes that are not UTF-8 are taken one for one and not lowered.
    if (!IsUtf8(utf8)) {
        for (char c : utf8) out += static_cast<char32_t>(static_cast<unsigned char>(c));
        return out;
    }
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const std::size_t more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The mask strips the length bits of the lead byte. C3 89 gives 3, then 3 * 64 + 9 = 0xC9,
        // which Lower turns into 0xE9.
        char32_t code = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k <= more; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += Lower(code);
        i += more + 1;
    }
    return out;
}

// The whole value has to match; '*' stands for any run, even an empty one, and '?' for exactly one
// code point. Going back to the latest star is enough, so there is no recursion.
bool WildcardMatch(std::u32string_view pattern, std::u32string_view value) {
    std::size_t p = 0, v = 0, star = std::u32string_view::npos, resume = 0;
    while (v < value.size()) {
        // A '*' in the pattern is kept out of the plain comparison, or a '*' in the value would
        // use it up as a literal.
        if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == value[v]))) {
            ++p, ++v;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++, resume = v;
        } else if (star != std::u32string_view::npos) {
            // The latest star takes in one more code point and the rest is tried again. For "a*c"
            // against "abcbc" the first c matches too early, and the retry reaches the last one.
            p = star + 1, v = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // Only stars may be left over: "ab?" does not match "ab", and an empty pattern matches only an
    // empty value.
    return p == pattern.size();
}

}  // namespace korvia::sitebase
