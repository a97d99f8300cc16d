// The per-VR checks of text values, with the character-set rules of the object.
#include "Log.h"
#include "Message.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstring>
#include <string_view>

namespace dicora {
namespace {

// The argument is unsigned, so bytes from 0x80 up compare as large values and fail here instead of
// turning negative.
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
// Bytes 0x80 to 0x9F are neither printable nor high, so textChar refuses them unless charsetSkip
// has already taken them as part of a longer character.
bool isHigh(unsigned char c) { return c >= 0xA0; }

// Bytes that the character-set rule accepts at position i without the VR's own test; returns the
// number of bytes taken (0: test this byte normally) or -1 for an invalid byte.
int charsetSkip(int charset, const unsigned char* s, size_t n, size_t i) {
    unsigned char c = s[i];
    if (charset == kCharsetKorean) {
        // The designator ESC $ ) C, or its ( form, is taken whole. An ESC that starts anything
        // else, or is cut short by the end, falls through to 0 and is then refused by textChar,
        // since 0x1B is not printable.
        if (c == 0x1B && i + 3 < n && s[i + 1] == '$' && (s[i + 2] == ')' || s[i + 2] == '(') && s[i + 3] == 'C')
            return 4;
        if (c >= 0x80 && c <= 0x9F) return -1;
        if (c >= 0xA0 || c == 0) return 1;
        return 0;
    }
    // Korean has returned above, so from here on ESC is legal under the ISO 2022 class alone.
    if (c == 0x1B && charset != kCharsetIso2022) return -1;
    if (charset == kCharsetIso2022 && c == 0x1B) {
        // Takes everything from this ESC through the next return to ESC ( B or ESC ( J without
        // looking at the bytes between, because in a shifted set they are halves of characters and
        // could look like a backslash. For ESC $ B x y ESC ( B with i = 0, the return is found at
        // j = 5 and 8 bytes are taken. Meeting the Korean designator on the way makes the value
        // invalid.
        size_t j = i;
        while (j < n) {
            if (s[j] == 0x1B && j + 2 < n && s[j + 1] == '(' && (s[j + 2] == 'B' || s[j + 2] == 'J'))
                return static_cast<int>(j + 3 - i);
            if (s[j] == 0x1B && j + 3 < n && s[j + 1] == '$' && (s[j + 2] == '(' || s[j + 2] == ')') && s[j + 3] == 'C')
                return -1;
            ++j;
        }
        // No return to a single-byte set was found, so the rest of the value is taken as shifted
        // text.
        return static_cast<int>(n - i);
    }
    // A lead byte takes its trail bytes with it, because a trail byte can be 0x5C, which textChar
    // would refuse as a backslash in LO and SH. The result is capped at n - i, so the index in
    // charsPass never passes n.
    if (charset == kCharsetGB18030 && c >= 0x81 && c <= 0xFE) {
        if (i + 1 < n && s[i + 1] >= 0x2A && s[i + 1] <= 0x39) return static_cast<int>(i + 4 <= n ? 4 : n - i);
        return static_cast<int>(i + 2 <= n ? 2 : n - i);
    }
    if (charset == kCharsetUTF8) {
        int follow = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : (c & 0xFC) == 0xF8 ? 4
                   : (c & 0xFE) == 0xFC                                                    ? 5
                                                                                           : 0;
        // Follow bytes are skipped with their lead since they may lie in 0x80 to 0x9F. In C3 89,
        // the 89 would fail textChar by itself; here follow is 1 and both bytes are taken.
        if (follow) return static_cast<int>(i + 1 + follow <= n ? 1 + follow : n - i);
    }
    return 0;
}

// Names the character rule, not the VR: SH is checked with LO, and ST and UT with LT.
enum class Set { LO, LT, PN };

// LO refuses the backslash, while PN and LT let it through. LT, the default branch, also admits
// line feed, form feed and carriage return.
bool textChar(Set set, unsigned char c) {
    switch (set) {
    case Set::LO: return (isPrintable(c) || isHigh(c)) && c != '\\';
    case Set::PN: return isPrintable(c) || isHigh(c);
    default: return isPrintable(c) || isHigh(c) || c == '\n' || c == '\f' || c == '\r';
    }
}

// Each round either fails or moves i forward by at least one, as charsetSkip gives 0 or a positive
// count when it does not refuse. An empty range passes, so emptiness has to be judged by the
// caller.
bool charsPass(Set set, int charset, const unsigned char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        int skip = charsetSkip(charset, s, n, i);
        if (skip < 0) return false;
        if (skip > 0) {
            i += static_cast<size_t>(skip);
            continue;
        }
        if (!textChar(set, s[i])) return false;
        ++i;
    }
    return true;
}

// True for an empty range, which is why callers that require a value test blank first.
template <class Allowed>
bool allOf(const unsigned char* s, size_t n, Allowed allowed) {
    for (size_t i = 0; i < n; ++i)
        if (!allowed(s[i])) return false;
    return true;
}

bool has(const unsigned char* s, size_t n, char c) { return std::memchr(s, c, n) != nullptr; }

// Reads exactly two bytes, so the caller must have made sure they exist. "12" passes and "13"
// fails.
bool monthDay(const unsigned char* m) {
    // m: M M x D D with x skipped by the caller's layout
    if (!isDigit(m[0]) || !isDigit(m[1])) return false;
    if (m[0] > '1' || (m[0] == '1' && m[1] > '2')) return false;
    return true;
}

// The upper limit is 31 whatever the month is; month and day are not compared with each other.
bool dayOk(const unsigned char* d) {
    if (!isDigit(d[0]) || !isDigit(d[1])) return false;
    if (d[0] > '3' || (d[0] == '3' && d[1] > '1')) return false;
    return true;
}

// Walks one date or a range of dates. The counter is the 1-based position inside the current date,
// so 5 means that four year characters have passed and the month comes next. Layout errors give
// DK_INVALID_VALUE_FOR_VR, a foreign character DK_INVALID_CHARS_IN_VALUE.
DK_STATUS checkDate(const unsigned char* s, size_t n) {
    if (n < 8) return DK_INVALID_VALUE_FOR_VR;
    int counter = 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c == '-') {
            if (i > 0 && s[i - 1] == '-') return DK_INVALID_VALUE_FOR_VR;
            // A hyphen separates the ends of a range, so the position starts again for the second
            // date.
            counter = 1;
            continue;
        }
        if (c == '.') {
            // Dots fit only after the year and after the month. In "1999.01.02" they are met at
            // counter 5 and counter 8.
            if (counter != 5 && counter != 8) return DK_INVALID_VALUE_FOR_VR;
            if (counter == 5) {
                // The whole ".MM.DD" tail is tested here at once. For "1999.01.02", i is 4 and i +
                // 5 = 9 is below n = 10, so the last day digit is in range before monthDay and
                // dayOk read.
                if (i + 5 >= n || !monthDay(s + i + 1) || s[i + 3] != '.' || !dayOk(s + i + 4))
                    return DK_INVALID_VALUE_FOR_VR;
            }
            ++counter;
            continue;
        }
        if (!isDigit(c)) return DK_INVALID_CHARS_IN_VALUE;
        if (counter == 5) {
            // The undotted form needs four more bytes, counting this one. In "19990102", i is 4
            // and i + 4 equals n, which just fits.
            if (i + 4 > n || !monthDay(s + i) || !dayOk(s + i + 2)) return DK_INVALID_VALUE_FOR_VR;
        }
        ++counter;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

// Trims the value, then applies the rule of its VR. Character and length failures have separate
// statuses, and where both apply the order of the tests in the case decides which one is returned.
// VRs that are not text pass unchecked.
DK_STATUS DKI_CheckValue(DKI_MsgObj* msg, DKI_TagObj* node, const char* bytes, uint32_t length) {
    int vr = node->vr;
    if (!DKI_IsTextVR(vr)) return DK_NORMAL_COMPLETION;
    auto* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t begin = 0, end = length;
    bool leading = false, trailing = false;
    while (begin < end && s[begin] == ' ') {
        ++begin;
        leading = true;
    }
    // UI may be padded with NUL, so that is trimmed as well but not recorded as trailing. "1.2.3"
    // followed by NUL therefore passes, while the same value followed by a space is refused in the
    // UI case.
    while (end > begin && (s[end - 1] == ' ' || (vr == DK_VR_UI && s[end - 1] == '\0'))) {
        if (s[end - 1] == ' ') trailing = true;
        --end;
    }
    const unsigned char* t = s + begin;
    size_t n = end - begin;
    bool blank = n == 0;
    int charset = msg ? msg->charset : kCharsetDefault;
    const DK_STATUS bad = DK_INVALID_VALUE_FOR_VR, chars = DK_INVALID_CHARS_IN_VALUE;
    switch (vr) {
    case DK_VR_AE:
        if (blank || n > 16) return bad;
        return allOf(t, n, [](unsigned char c) { return isPrintable(c) && c != '\\'; }) ? DK_NORMAL_COMPLETION : chars;
    case DK_VR_AS:
        if (blank) return bad;
        if (!allOf(t, n, [](unsigned char c) { return isDigit(c) || std::strchr("DMWY*?", c) != nullptr; }))
            return chars;
        // An age has exactly four characters, such as "045Y", unless a wildcard makes it a query
        // pattern of another length.
        if (n != 4 && !has(t, n, '*') && !has(t, n, '?')) return bad;
        return DK_NORMAL_COMPLETION;
    case DK_VR_CS:
        if (blank) return DK_NORMAL_COMPLETION;
        if (n > 16) return bad;
        return allOf(t, n,
                     [](unsigned char c) {
                         return (c >= 'A' && c <= 'Z') || isDigit(c) || c == ' ' || c == '_' || c == '*' || c == '?';
                     })
                   ? DK_NORMAL_COMPLETION
                   : chars;
    case DK_VR_DA:
        if (blank) return bad;
        return checkDate(t, n);
    case DK_VR_DS:
        if (blank) return DK_NORMAL_COMPLETION;
        if (n > 16) return bad;
        return allOf(t, n, [](unsigned char c) { return isDigit(c) || std::strchr("+-.Ee", c) != nullptr; })
                   ? DK_NORMAL_COMPLETION
                   : chars;
    case DK_VR_DT:
        if (blank) return bad;
        if (!allOf(t, n, [](unsigned char c) { return isDigit(c) || c == '+' || c == '.' || c == '-'; })) return chars;
        // Only a value with a hyphen may be longer than 26, since a range joins two date-times
        // with one.
        if (n > 26 && !has(t, n, '-')) return bad;
        return DK_NORMAL_COMPLETION;
    case DK_VR_IS:
        if (blank) return DK_NORMAL_COMPLETION;
        if (n > 12) return bad;
        return allOf(t, n, [](unsigned char c) { return isDigit(c) || c == '+' || c == '-'; }) ? DK_NORMAL_COMPLETION
                                                                                                 : chars;
    case DK_VR_LO:
    case DK_VR_SH: {
        if (blank) return DK_NORMAL_COMPLETION;
        if (!charsPass(Set::LO, charset, t, n)) return chars;
        size_t limit = vr == DK_VR_SH ? 16 : 64;
        // Bytes equal characters only in the default set, so the 16 and 64 limits apply there
        // alone. Other sets have wider byte limits for LO under GB18030 and Korean, and none for
        // SH.
        if (charset == kCharsetDefault) {
            if (n > limit) {
                // An SH that is too long is logged and still accepted, unlike an LO, so callers
                // see a normal status for it.
                if (vr == DK_VR_SH) {
                    DKlog(DKLOG_WARNING, "Value exceeds 16 characters, or is empty");
                    return DK_NORMAL_COMPLETION;
                }
                return bad;
            }
        } else if (vr == DK_VR_LO && ((charset == kCharsetGB18030 && n > 256) || (charset == kCharsetKorean && n > 128))) {
            return bad;
        }
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_LT:
    case DK_VR_ST:
    case DK_VR_UT: {
        // Uses the untrimmed bytes: spaces at either end belong to these VRs and count towards the
        // length.
        if (!charsPass(Set::LT, charset, s, length)) return chars;
        if (charset != kCharsetDefault) return DK_NORMAL_COMPLETION;
        if (length == 0) return bad;
        if ((vr == DK_VR_LT && length > 10240) || (vr == DK_VR_ST && length > 1024)) return bad;
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_PN:
        // A blank name is refused only in the default set; in the others it passes the tests below
        // as an empty range.
        if (blank && charset == kCharsetDefault) return bad;
        if (!charsPass(Set::PN, charset, t, n)) return chars;
        if (charset == kCharsetDefault && n > 64) return bad;
        return DK_NORMAL_COMPLETION;
    case DK_VR_TM:
        if (blank || leading) return bad;
        if (!allOf(t, n, [](unsigned char c) { return isDigit(c) || c == '.' || c == ':' || c == '-'; })) return chars;
        // A time longer than 16 passes only when it holds a hyphen, as a range does.
        if (n > 16 && !has(t, n, '-')) return bad;
        return DK_NORMAL_COMPLETION;
    case DK_VR_UI:
        if (blank || n > 64 || leading || trailing) return bad;
        return allOf(t, n, [](unsigned char c) { return isDigit(c) || c == '.'; }) ? DK_NORMAL_COMPLETION : chars;
    default: return DK_NORMAL_COMPLETION;
    }
}

// Searches for terms anywhere in the value, so several terms joined by backslashes resolve to the
// first match in the order of the tests, not in the order of the value. "ISO_IR 100\GB18030" gives
// GB18030.
int DKI_CharsetClassOf(const char* text, size_t length) {
    std::string_view value(text, length);
    // a NUL inside ends the value, as it ends a terminated one
    value = value.substr(0, value.find('\0'));
    auto names = [value](std::string_view term) { return value.find(term) != std::string_view::npos; };
    // the terms most files name alone, without the searches below (which find the same)
    if (value == "ISO_IR 100") return kCharsetSingleByte;
    if (value == "ISO_IR 192") return kCharsetUTF8;
    if (names("GB18030")) return kCharsetGB18030;
    if (names("ISO_IR 192")) return kCharsetUTF8;
    static constexpr std::string_view kSingle[] = {"ISO_IR 13",  "ISO_IR 100", "ISO_IR 101", "ISO_IR 109",
                                                   "ISO_IR 110", "ISO_IR 126", "ISO_IR 127", "ISO_IR 138",
                                                   "ISO_IR 144", "ISO_IR 148", "ISO_IR 166"};
    // Matching by substring means "ISO_IR 13" is also found in "ISO_IR 138"; both are single-byte,
    // so the class is the same. This loop runs before the Korean test, so a value naming both
    // "ISO_IR 100" and "ISO 2022 IR 149" is single-byte.
    for (std::string_view term : kSingle)
        if (names(term)) return kCharsetSingleByte;
    if (names("ISO 2022 IR 149")) return kCharsetKorean;
    // Whatever matched no term above ends up here, for example "ISO 2022 IR 87".
    return kCharsetIso2022;
}

// A null pointer is the one way to get kCharsetDefault; the length form never returns it.
int DKI_CharsetClassOf(const char* text) {
    return text ? DKI_CharsetClassOf(text, std::strlen(text)) : kCharsetDefault;
}

} // namespace dicora
