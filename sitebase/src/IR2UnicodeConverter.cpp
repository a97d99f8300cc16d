/*
 * Converts text between bytes with ISO 2022 escape sequences and wide strings, and splits it at
 * '=' into groups. For reading, ConvertInternal cuts the bytes at each ESC, finds the table record
 * for each segment and decodes it with the iconv charset of the same index. For writing,
 * ConvertToIR encodes each '^' component by itself and puts escape sequences around the
 * delimiters. The default repertoire belongs to the whole process: constructing a converter sets
 * it under g_defaultLock, and each later Convert, on whatever object, reads it.
 */
#include "korvia/sitebase/IR2UnicodeConverter.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace korvia::sitebase {

// A record's index also selects its entry in kCharsets, so both tables change together.
// RecordOfEscape takes the first match, and an empty sequence matches anything, so records with a
// sequence must stand before the UTF-8 one. The code page -1 ends the search loops.
const structEscapeCodePagePair IR2UnicodeConverter::s_CodePageTable[] = {
    {L"ISO 2022 IR 6", L"ISO_IR 6", "\x1b(B", 1252},
    {L"ISO 2022 IR 100", L"ISO_IR 100", "\x1b-A", 1252},
    {L"ISO 2022 IR 13", L"ISO_IR 13", "\x1b)I", 932},
    {L"ISO 2022 IR 14", L"ISO_IR 14", "\x1b(J", 932},
    {L"ISO 2022 IR 87", L"", "\x1b$B", 50220},
    {L"ISO 2022 IR 159", L"", "\x1b$(D", 50220},
    {L"ISO 2022 IR 149", L"", "\x1b$)C", 949},
    {L"ISO 2022 IR 144", L"ISO_IR 144", "\x1b-L", 1251},
    {L"ISO 2022 IR 127", L"ISO_IR 127", "\x1b-G", 1256},
    {L"ISO 2022 IR 126", L"ISO_IR 126", "\x1b-B", 1253},
    {L"ISO 2022 IR 138", L"ISO_IR 138", "\x1b-H", 1255},
    {L"ISO 2022 IR 166", L"ISO_IR 166", "\x1b-T", 874},
    {L"ISO 2022 IR 192", L"ISO_IR 192", "", 65001},
    {L"GB18030", L"", "", 54936},
    {L"END", L"END", "END", -1},
};

namespace {

// The character set each record's bytes are in. The ISO 8859 parts are decoded as themselves
// (PS3.3 C.12.1.1.2), not as the Windows code page of their script, which maps other letters.
// The Japanese multi-byte sets interpret their own escape sequences.
struct RecordCharset {
    const char* iconvName;
    // When true, the escape sequence stays in front of the segment, since the converter needs it
    // to choose its set.
    bool readsEscapes;
};

constexpr RecordCharset kCharsets[] = {
    {"CP1252", false},      {"ISO-8859-1", false}, {"CP932", false},      {"CP932", false},
    {"ISO-2022-JP-2", true}, {"ISO-2022-JP-2", true}, {"CP949", false},    {"ISO-8859-5", false},
    {"ISO-8859-6", false},  {"ISO-8859-7", false}, {"ISO-8859-8", false}, {"TIS-620", false},
    {"UTF-8", false},       {"GB18030", false},
};
constexpr int kRecords = static_cast<int>(std::size(kCharsets));
// The extra one is the END record. This catches a missing entry, but not two entries in the wrong
// order.
static_assert(std::size(IR2UnicodeConverter::s_CodePageTable) == kRecords + 1);

// Guards the name and the page below, which are changed together.
std::mutex g_defaultLock;
std::wstring g_default;
int g_defaultPage = IR2UnicodeConverter::s_pageIR6;

std::wstring Trim(const std::wstring& text) {
    size_t begin = text.find_first_not_of(L' ');
    if (begin == std::wstring::npos) return {};
    size_t end = text.find_last_not_of(L' ');
    return text.substr(begin, end - begin + 1);
}

// Gives the index of the record, not its code page, or -1. Either spelling matches, but letter
// case has to agree.
int RecordOfRepertoire(const std::wstring& name) {
    std::wstring wanted = Trim(name);
    for (int i = 0; IR2UnicodeConverter::s_CodePageTable[i].codePage != -1; ++i) {
        const auto& r = IR2UnicodeConverter::s_CodePageTable[i];
        if (wanted == r.repertoire || wanted == r.alternative) return i;
    }
    return -1;
}

// The record whose escape sequence starts the bytes; the empty sequence of the UTF-8 record
// starts anything, so -1 only past the end of the table.
int RecordOfEscape(const std::string& bytes) {
    for (int i = 0; IR2UnicodeConverter::s_CodePageTable[i].codePage != -1; ++i) {
        const char* escape = IR2UnicodeConverter::s_CodePageTable[i].escape;
        // Input shorter than the sequence compares unequal, so an escape sequence cut short is not
        // taken for a whole one.
        if (bytes.compare(0, std::strlen(escape), escape) == 0) return i;
    }
    return -1;
}

// Converts with iconv; bytes it cannot read become U+FFFD and the conversion goes on.
bool Iconv(const char* to, const char* from, const std::string& input, std::string& output, bool stopOnError) {
    // A false from here leaves `output` as it was, while a stop on an error further down leaves
    // the part converted so far.
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    output.clear();
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    // Each input byte can become a wide character of four bytes. The 64 spare bytes keep the
    // buffer usable for empty input and leave room for escape sequences.
    std::string buffer(input.size() * 4 + 64, '\0');
    bool ok = true;
    while (true) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        // With no input left the pointer must be null, which turns the call into a reset of the
        // converter.
        size_t rc = ::iconv(cd, inLeft ? &in : nullptr, &inLeft, &out, &outLeft);
        output.append(buffer.data(), buffer.size() - outLeft);
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                out = buffer.data();
                outLeft = buffer.size();
                ::iconv(cd, nullptr, nullptr, &out, &outLeft);  // back to the initial state
                output.append(buffer.data(), buffer.size() - outLeft);
                break;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        // Encode asks for this stop so that a charset that cannot hold the text is refused as a
        // whole and another can be tried.
        if (stopOnError) {
            ok = false;
            break;
        }
        // EILSEQ or EINVAL: skip one byte and mark the gap.
        ++in;
        --inLeft;
        std::string mark;
        // The mark is converted into the target charset too. This inner call stops on errors, so
        // it cannot call itself again; a target without U+FFFD gets no mark.
        if (Iconv(to, "UTF-8", "\xEF\xBF\xBD", mark, true)) output += mark;
        if (inLeft == 0) break;
    }
    ::iconv_close(cd);
    return ok;
}

std::wstring BytesToWide(const std::string& bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    // Copying gives properly aligned wide characters, and the division above drops an incomplete
    // one at the end.
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::string WideToBytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// False means that iconv has no such converter or that nothing came out; unreadable bytes do not
// make it fail, as they become U+FFFD.
bool Decode(int record, const std::string& segment, std::wstring& text) {
    std::string out;
    if (!Iconv("WCHAR_T", kCharsets[record].iconvName, segment, out, false)) return false;
    text = BytesToWide(out);
    return !text.empty();
}

bool Encode(const char* charset, const std::wstring& text, std::string& bytes) {
    return Iconv(charset, "WCHAR_T", WideToBytes(text), bytes, true);
}

std::string EncodeComponent(const std::wstring& component) {
    std::string bytes;
    // Equal counts mean that each character took one byte, as ASCII and half-width katakana do, so
    // no escape sequence is needed. Two kanji take four bytes in CP932 and go on to the loop.
    if (Encode("CP932", component, bytes) && bytes.size() == component.size()) return bytes;
    // The first charset that holds the whole component wins. A name iconv does not know counts as
    // a failure and the next is tried.
    for (const char* charset : {"ISO-2022-JP", "ISO-2022-JP-2", "ISO-2022-JP-3"}) {
        if (Encode(charset, component, bytes)) return bytes;
    }
    // A component that no charset can hold comes out empty, while the delimiters around it remain.
    return {};
}

// The same test as the first step of EncodeComponent; the two must agree, or ConvertToIR puts its
// escape sequences in the wrong places.
bool IsSingleByte(const std::wstring& component) {
    std::string bytes;
    return Encode("CP932", component, bytes) && bytes.size() == component.size();
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    Iconv("UTF-8", "WCHAR_T", WideToBytes(text), out, false);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::string out;
    Iconv("WCHAR_T", "UTF-8", text, out, false);
    return BytesToWide(out);
}

IR2UnicodeConverter::IR2UnicodeConverter(const wchar_t* repertoire) {
    std::wstring name = repertoire ? repertoire : L"";
    std::lock_guard<std::mutex> guard(g_defaultLock);
    // An empty or null name leaves the default as it is.
    if (name.empty() || name == g_default) return;
    int page = GetCodePageFromRepertoire(name);
    if (page < 0) {
        g_default = L"ISO 2022 IR 6";
        g_defaultPage = s_pageIR6;
    } else {
        g_default = name;
        g_defaultPage = page;
    }
}

std::wstring IR2UnicodeConverter::DefaultRepertoire() {
    std::lock_guard<std::mutex> guard(g_defaultLock);
    return g_default;
}

int IR2UnicodeConverter::DefaultCodePage() {
    std::lock_guard<std::mutex> guard(g_defaultLock);
    return g_defaultPage;
}

// An unknown name gives the page of IR 6, so the result does not tell whether the name was found.
int IR2UnicodeConverter::GetCodePageFromRepertoire(const std::wstring& name) {
    int record = RecordOfRepertoire(name);
    return record < 0 ? s_pageIR6 : s_CodePageTable[record].codePage;
}

int IR2UnicodeConverter::GetIndexFromRepertoire(const std::wstring& name) {
    int record = RecordOfRepertoire(name);
    return record < 0 ? 0 : record;
}

std::wstring IR2UnicodeConverter::GetRepertoireFromCodePage(int page) {
    for (int i = 0; s_CodePageTable[i].codePage != -1; ++i) {
        // Several records share a page and the first one wins: 1252 gives "ISO 2022 IR 6", never
        // "ISO 2022 IR 100".
        if (s_CodePageTable[i].codePage == page) return s_CodePageTable[i].repertoire;
    }
    return {};
}

// Bytes without an escape sequence match the empty one of the UTF-8 record, so "Yamada" gives
// 65001.
int IR2UnicodeConverter::GetCodePageFromEscapeSequence(const std::string& bytes) {
    int record = RecordOfEscape(bytes);
    return record < 0 ? -1 : s_CodePageTable[record].codePage;
}

// Empty parts are kept, so n delimiters give n + 1 parts: "A==B" gives three, and an empty text
// gives one empty part.
int IR2UnicodeConverter::ComponentSplit(const std::wstring& text, std::vector<std::wstring>& parts, wchar_t delimiter) {
    parts.clear();
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) break;
        start = at + 1;
    }
    return static_cast<int>(parts.size());
}

int IR2UnicodeConverter::ComponentSplit(const std::string& text, std::vector<std::string>& parts, char delimiter) {
    parts.clear();
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return static_cast<int>(parts.size());
}

// Returns the code page of the first segment, or -1 for empty bytes. Later segments may be in
// other sets, so it does not describe the whole text.
int IR2UnicodeConverter::ConvertInternal(const std::string& bytes, std::wstring& out, const std::wstring& repertoire) {
    if (DefaultCodePage() < 0) return -1;
    out.clear();
    int first = -1;
    std::string rest = bytes;
    while (!rest.empty()) {
        int record;
        size_t escapeLength = 0;
        if (rest[0] == '\x1b') {
            // A sequence not in the table ends at the UTF-8 record, whose length is 0, so its
            // bytes stay in the text.
            record = RecordOfEscape(rest);
            if (record < 0) record = 0;
            escapeLength = std::strlen(s_CodePageTable[record].escape);
        } else {
            // Reached only for bytes ahead of the first ESC, because each later segment begins
            // with one.
            record = RecordOfRepertoire(repertoire);
            if (record < 0) record = 0;
        }
        if (first < 0) first = s_CodePageTable[record].codePage;
        // The search starts behind a leading ESC, so each segment has at least one byte and the
        // loop comes to an end.
        size_t cut = rest.find('\x1b', rest[0] == '\x1b' ? 1 : 0);
        std::string segment = rest.substr(0, cut);
        rest.erase(0, cut == std::string::npos ? rest.size() : cut);
        // The escape sequence selects the set; it is no part of the text.
        if (escapeLength && !kCharsets[record].readsEscapes) segment.erase(0, escapeLength);
        std::wstring text;
        // A segment that is empty once its sequence is removed, such as a closing ESC ( B, adds
        // nothing.
        if (!segment.empty() && Decode(record, segment, text)) out += text;
    }
    return first;
}

int IR2UnicodeConverter::Convert(const char* bytes, std::vector<std::wstring>& groups) {
    std::wstring text;
    ConvertInternal(bytes ? bytes : "", text, DefaultRepertoire());
    // Splitting waits until the text is decoded, since the byte of '=' can also be half of a
    // two-byte character.
    return ComponentSplit(text, groups, L'=');
}

int IR2UnicodeConverter::Convert(const wchar_t* text, std::vector<std::wstring>& groups) {
    std::string bytes = WideToUtf8(text ? text : L"");
    // Empty text gives no groups here, whereas the byte version gives one empty group.
    if (bytes.empty()) {
        groups.clear();
        return 0;
    }
    return Convert(bytes.c_str(), groups);
}

std::string IR2UnicodeConverter::ConvertToIR(const char* text) {
    if (!text || !*text) return {};
    return ConvertToIR(Utf8ToWide(text).c_str());
}

// "Yamada=" followed by two kanji becomes "Yamada", ESC ( J, "=", ESC $ B, four bytes, ESC ( B.
// That last sequence comes from the reset at the end of Iconv.
std::string IR2UnicodeConverter::ConvertToIR(const wchar_t* text) {
    if (!text || !*text) return {};
    static const std::string kJisRoman = "\x1b(J";
    std::vector<std::wstring> groups;
    ComponentSplit(text, groups, L'=');
    std::string result;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) result += kJisRoman + "=";
        std::vector<std::wstring> components;
        ComponentSplit(groups[g], components, L'^');
        for (size_t c = 0; c < components.size(); ++c) {
            if (c > 0) {
                // The component behind the '^' decides, so "Yamada^Tarou" stays free of escape
                // sequences.
                if (!IsSingleByte(components[c])) result += kJisRoman;
                result += "^";
            }
            result += EncodeComponent(components[c]);
        }
    }
    return result;
}

}  // namespace korvia::sitebase
