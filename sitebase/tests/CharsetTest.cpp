/*
 * Checks the conversion of DICOM text bytes to Unicode and back, first against fixed strings, then
 * against dcmtk's dcmconv. Decode turns bytes into wide groups and then into one UTF-8 string, so
 * expected texts stand here as plain literals. For the comparison, WriteDicom builds a small file,
 * ViaDcmconv has the tool convert it, and ReadPatientName takes the name out of the result; those
 * tests skip when the tool is absent. The converter's default repertoire is static state that a
 * constructor with a non-empty name replaces, so it outlives the test that set it.
 */
#include <cstdint>

#include "SiteBaseTestSupport.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/IR2UnicodeConverter.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/test/Charsets.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

// The escapes lead back to ASCII before a '^' or '=' that separates parts. The last group also
// holds the byte 0x5E ('^') as the second half of ま ("$^"), so code that looks for carets without
// following the escapes would cut that character in two.
const std::string kJapaneseBytes =
    "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
const std::string kJapaneseText = "Yamada^Tarou=山田^太郎=やまだ^たろう";

// Joins the groups with '=' again, so empty ones stay visible: {"A", "B", ""} gives "A=B=". A
// non-empty repertoire also becomes the process-wide default; an empty one decodes with whatever
// default an earlier converter left.
std::string Decode(const std::string& bytes, const wchar_t* repertoire, int* page = nullptr) {
    IR2UnicodeConverter converter(repertoire);
    std::vector<std::wstring> groups;
    converter.Convert(bytes.c_str(), groups);
    if (page) {
        // Convert returns the number of groups, not the code page, so the bytes go through
        // ConvertInternal a second time just for its return value.
        std::wstring ignored;
        *page = converter.ConvertInternal(bytes, ignored, repertoire);
    }
    std::wstring joined;
    for (size_t i = 0; i < groups.size(); ++i) joined += (i ? L"=" : L"") + groups[i];
    return WideToUtf8(joined);
}

}  // namespace

// Lookups take names with blanks around them, and an unknown name gives a fallback (page 1252,
// index 0) instead of an error.
TEST(CharacterSets, RepertoireLookups) {
    EXPECT_EQ(IR2UnicodeConverter::GetCodePageFromRepertoire(L"ISO_IR 100"), 1252);
    EXPECT_EQ(IR2UnicodeConverter::GetCodePageFromRepertoire(L"  ISO 2022 IR 13  "), 932);
    EXPECT_EQ(IR2UnicodeConverter::GetCodePageFromRepertoire(L"NOT A SET"), 1252);
    EXPECT_EQ(IR2UnicodeConverter::GetIndexFromRepertoire(L"ISO 2022 IR 149"), 6);
    EXPECT_EQ(IR2UnicodeConverter::GetIndexFromRepertoire(L"NOT A SET"), 0);
    // The way back is no inverse: "ISO_IR 100" gives 1252, but 1252 gives "ISO 2022 IR 6". A page
    // without a repertoire gives an empty name.
    EXPECT_EQ(IR2UnicodeConverter::GetRepertoireFromCodePage(1252), L"ISO 2022 IR 6");
    EXPECT_EQ(IR2UnicodeConverter::GetRepertoireFromCodePage(932), L"ISO 2022 IR 13");
    EXPECT_EQ(IR2UnicodeConverter::GetRepertoireFromCodePage(12), L"");
    // The sequence is matched at the start of the text; the byte after it does not disturb the
    // match.
    EXPECT_EQ(IR2UnicodeConverter::GetCodePageFromEscapeSequence("\x1b$)C\xb1"), 949);
    EXPECT_EQ(IR2UnicodeConverter::GetCodePageFromEscapeSequence("\x1b%G"), 65001);
    // Built for its side effect: the static default read below changes with this constructor.
    IR2UnicodeConverter converter(L"ISO_IR 144");
    EXPECT_EQ(IR2UnicodeConverter::DefaultRepertoire(), L"ISO_IR 144");
    EXPECT_EQ(IR2UnicodeConverter::DefaultCodePage(), 1251);
    IR2UnicodeConverter keeps(L"");
    EXPECT_EQ(IR2UnicodeConverter::DefaultRepertoire(), L"ISO_IR 144") << "an empty name keeps the default";
}

TEST(CharacterSets, EscapeSequencesSwitchSetsAndAreNoPartOfTheText) {
    int page = 0;
    EXPECT_EQ(Decode(kJapaneseBytes, L"ISO 2022 IR 6", &page), kJapaneseText);
    // These bytes end back in ASCII and the page is 1252. The texts below that never switch back
    // report the page of their escape: 932, 1251 and 65001.
    EXPECT_EQ(page, 1252);
    std::vector<std::wstring> groups;
    IR2UnicodeConverter(L"ISO 2022 IR 6").Convert(kJapaneseBytes.c_str(), groups);
    EXPECT_EQ(groups.size(), 3u);

    // The Korean set is named anew after '^' and '=' with no return to ASCII between: its
    // characters use bytes with the high bit set, so the separators stay readable as they are.
    const std::string korean =
        "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf";
    EXPECT_EQ(Decode(korean, L"ISO 2022 IR 6"), "Hong^Gildong=洪^吉洞=홍^길동");

    EXPECT_EQ(Decode("\x1b(JABC", L"", &page), "ABC");
    EXPECT_EQ(page, 932);
    EXPECT_EQ(Decode("\x1b-L\xbb\xee\xda", L"", &page), "Люк");
    EXPECT_EQ(page, 1251);
    // Unlike the sequences above, this one stays in the output, escape byte included, although it
    // does change the page.
    EXPECT_EQ(Decode("\x1b%Gx", L"", &page), "\x1b%Gx") << "an unknown sequence is read as UTF-8";
    EXPECT_EQ(page, 65001);
    // Half-width katakana stay one character a byte: the voiced mark 0xDE comes out as its own ﾞ
    // and is not merged with the ﾀ before it.
    EXPECT_EQ(Decode("\xd4\xcf\xc0\xde^\xc0\xdb\xb3", L"ISO 2022 IR 13"), "ﾔﾏﾀﾞ^ﾀﾛｳ");

    IR2UnicodeConverter converter;
    // The count includes the empty group after a trailing '='. An empty narrow text still counts
    // as one group, while an empty wide text counts as none.
    EXPECT_EQ(converter.Convert("A=B=", groups), 3);
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"A", L"B", L""}));
    EXPECT_EQ(converter.Convert("", groups), 1);
    EXPECT_EQ(converter.Convert(static_cast<const wchar_t*>(L""), groups), 0);
    EXPECT_EQ(converter.Convert(L"Wang^小東", groups), 1);
}

TEST(CharacterSets, JapaneseNamesEncodeToIso2022) {
    IR2UnicodeConverter converter;
    EXPECT_EQ(converter.ConvertToIR("Yamada^Tarou"), "Yamada^Tarou");
    // Before the '^' the encoder writes two escapes, ESC ( B to leave the kanji set and ESC ( J
    // for the single-byte text that follows; at the end of the value only the first is written.
    // Pure ASCII, as above, gets no escapes.
    EXPECT_EQ(converter.ConvertToIR(L"山田^太郎"), "\x1b$B;3ED\x1b(B\x1b(J^\x1b$BB@O:\x1b(B");
    EXPECT_EQ(converter.ConvertToIR(""), "");
    // The cast picks the narrow form; a bare nullptr would fit the narrow and the wide one alike.
    EXPECT_EQ(converter.ConvertToIR(static_cast<const char*>(nullptr)), "");
    std::string bytes = converter.ConvertToIR(kJapaneseText.c_str());
    // Compared as text, not as bytes: the encoder's extra ESC ( J is missing from kJapaneseBytes,
    // though both read the same.
    EXPECT_EQ(Decode(bytes, L"ISO 2022 IR 6"), kJapaneseText);
}

TEST(CharacterSets, HelperJoinsNonEmptyGroupsAndBlanksCarets) {
    std::string name = "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B=";
    // The argument is rewritten in place and also returned, so both are checked. The empty group
    // after the last '=' is dropped together with its separator.
    std::string copy = CStringsConvHelper::ConvertToUnicode(name, 1041);
    EXPECT_EQ(name, "山田 太郎=やまだ たろう");
    EXPECT_EQ(copy, name);

    std::string latin = "Buc^J\xe9r\xf4me";
    EXPECT_STREQ(CStringsConvHelper::GetRepertoireFromLangID(1033), L"ISO 2022 IR 6");
    EXPECT_EQ(CStringsConvHelper::ConvertToUnicode(latin, 1033), "Buc Jérôme");
    std::string kept = "Doe^John";
    // This form takes a repertoire name instead of a language id, and false as the last argument
    // keeps the carets.
    EXPECT_EQ(CStringsConvHelper::ConvertToUnicode(kept, "ISO_IR 100", false), "Doe^John");

    std::string empty;
    EXPECT_EQ(CStringsConvHelper::ConvertToUnicode(empty, 1041), "");
    // One blank replaces one caret, with no trimming or merging, so the length stays the same.
    std::string carets = "^^";
    CStringsConvHelper::RemoveCaratCharacters(carets);
    EXPECT_EQ(carets, "  ");
    std::string japanese = "山田^太郎";
    EXPECT_EQ(CStringsConvHelper::ConvertToJapanese(japanese), "\x1b$B;3ED\x1b(B\x1b(J^\x1b$BB@O:\x1b(B");
    for (int lang : {1026, 1049, 1058, 1059}) EXPECT_STREQ(CStringsConvHelper::GetRepertoireFromLangID(lang), L"ISO 2022 IR 144");
    EXPECT_STREQ(CStringsConvHelper::GetRepertoireFromLangID(1042), L"ISO 2022 IR 14");
}

// The peer: dcmtk's dcmconv, fed a small DICOM file written here.
namespace {

// dcmtk built on the C library's iconv has no converter for some ISO 2022 sets (IR 87, IR 149).
const std::string kPeerRefused = "(dcmconv cannot convert)";

// Low byte first, as the little-endian file needs: 0x1234 is written as 34 12.
void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xffff));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// DICOM values have even length, so an odd one is padded, with NUL for a UID and a blank
// otherwise: the 19 characters of "1.2.840.10008.1.2.1" become 20. The length written counts the
// padding.
void Element(std::string& out, std::uint16_t group, std::uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2) value += std::string(vr) == "UI" ? '\0' : ' ';
    Put16(out, group);
    Put16(out, element);
    out += vr;
    // OB has the long header: two reserved bytes, then a 32-bit length. The other types written
    // here have a 16-bit length, so their values must stay below 65536 bytes.
    if (std::string(vr) == "OB") {
        Put16(out, 0);
        Put32(out, static_cast<std::uint32_t>(value.size()));
    } else {
        Put16(out, static_cast<std::uint16_t>(value.size()));
    }
    out += value;
}

// The meta elements are built first because the group length in front of them must hold their size
// in bytes. Data elements follow in ascending tag order, which DICOM requires.
void WriteDicom(const fs::path& file, const std::string& charset, const std::string& name) {
    std::string meta;
    // The explicit size is needed: the literal starts with a NUL and would otherwise give an empty
    // string.
    Element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
    Element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.10.1");
    // Names explicit little-endian as the transfer syntax, which is the layout Element writes; the
    // two must change together.
    Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    std::string out(128, '\0');
    out += "DICM";
    std::string length;
    Put32(length, static_cast<std::uint32_t>(meta.size()));
    Element(out, 0x0002, 0x0000, "UL", length);
    out += meta;
    Element(out, 0x0008, 0x0005, "CS", charset);
    Element(out, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    Element(out, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.1");
    Element(out, 0x0010, 0x0010, "PN", name);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // dcmconv opens it.
    std::ofstream(file, std::ios::binary) << out;
}

// The value of (0010,0010) in an explicit little-endian file, without its padding.
std::string ReadPatientName(const fs::path& file) {
    std::string data = ReadFile(file);
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended, which would
    // spoil the tag or length.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8); };
    // The first element follows the 128-byte preamble and the four letters "DICM".
    size_t at = 132;
    while (at + 8 <= data.size()) {
        unsigned group = u16(at), element = u16(at + 2);
        std::string vr = data.substr(at + 4, 2);
        size_t length, value;
        // These types have the long header, so the value starts 12 bytes after the tag instead of
        // 8. Taking one for the short form would put the walk out of step from there on.
        if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "UC" || vr == "UR") {
            length = u16(at + 8) | static_cast<size_t>(u16(at + 10)) << 16;
            value = at + 12;
        } else {
            length = u16(at + 6);
            value = at + 8;
        }
        if (group == 0x0010 && element == 0x0010) {
            std::string name = data.substr(value, length);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            return name;
        }
        at = value + length;
    }
    return "(none)";
}

std::string ViaDcmconv(const fs::path& folder, const std::string& charset, const std::string& bytes) {
    fs::path in = folder / "in.dcm";
    fs::path out = folder / "out.dcm";
    WriteDicom(in, charset, bytes);
    // Cases share one folder, so a leftover output could be read as the result of the present
    // case.
    fs::remove(out);
    platform::StartOptions options;
    options.arguments = {"dcmconv", "--convert-to-utf8", in.string(), out.string()};
    auto process = platform::Process::Start(options);
    // A process that did not start and a wait result other than 0 give the same marker, which
    // callers treat as "no comparison possible".
    if (!process || process->Wait(std::chrono::seconds(30)) != 0) return kPeerRefused;
    return ReadPatientName(out);
}

bool HaveDcmconv() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        if (fs::exists(fs::path(dir) / "dcmconv")) return true;
    }
    return false;
}

}  // namespace

TEST(CharacterSets, PersonNamesDecodeAsDcmconvDoes) {
    if (!HaveDcmconv()) GTEST_SKIP() << "dcmtk's dcmconv is not installed";
    korvia::test::TempRoot root;
    // The file has to list the sets its escapes use, hence the charset with an empty first value;
    // our converter gets just the starting set and finds the others through the escapes.
    struct Case {
        const char* charset;
        const wchar_t* repertoire;
        std::string bytes;
    } cases[] = {
        {"\\ISO 2022 IR 87", L"ISO 2022 IR 6", kJapaneseBytes},
        {"\\ISO 2022 IR 149", L"ISO 2022 IR 6",
         "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf"},
        {"ISO_IR 100", L"ISO_IR 100", "Buc^J\xe9r\xf4me"},
        {"ISO_IR 144", L"ISO_IR 144", "\xbb\xee\xda" "ce\xdc\xd1" "yp\xd3^\xb0\xdd\xd4\xe0\xd5\xd9"},
        {"ISO_IR 192", L"ISO_IR 192", "Wang^XiaoDong=王^小東="},
        {"ISO_IR 13", L"ISO_IR 13", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3"},
    };
    int compared = 0;
    for (const auto& c : cases) {
        std::string expected = ViaDcmconv(root.path(), c.charset, c.bytes);
        if (expected == kPeerRefused) {
            std::printf("dcmconv cannot convert %s here; its text is checked against the standard's example\n", c.charset);
            continue;
        }
        ++compared;
        std::string ours = Decode(c.bytes, c.repertoire);
        while (!ours.empty() && ours.back() == '=') ours.pop_back();  // dcmconv drops empty trailing groups
        while (!expected.empty() && expected.back() == '=') expected.pop_back();
        EXPECT_EQ(ours, expected) << c.charset;
    }
    // Keeps the test from passing with nothing compared: of the six cases, only the two that need
    // IR 87 and IR 149 may be refused.
    EXPECT_GE(compared, 4);
}

TEST(CharacterSets, EncodedJapaneseNamesReadBackInDcmconv) {
    if (!HaveDcmconv()) GTEST_SKIP() << "dcmtk's dcmconv is not installed";
    korvia::test::TempRoot root;
    std::string bytes = IR2UnicodeConverter().ConvertToIR(kJapaneseText.c_str());
    // Both sets are named because the encoder emits ESC ( J, which belongs to IR 13, as well as
    // the kanji escape of IR 87.
    std::string back = ViaDcmconv(root.path(), "ISO 2022 IR 13\\ISO 2022 IR 87", bytes);
    if (back == kPeerRefused) GTEST_SKIP() << "this dcmconv has no converter for ISO 2022 IR 87";
    EXPECT_EQ(back, kJapaneseText);
}

// The texts of the index as the user reads them: each value's bytes in the set its image named.
TEST(DicomText, EachSetsBytesReadAsTheTextTheyWrite) {
    const struct {
        const char* characterSet;
        const char* iconvName;  // the bytes are the text in it
        std::string text;
    } cases[] = {
        {"ISO_IR 100", "ISO-8859-1", "Muñoz^Inés"},
        {"ISO_IR 100", "ISO-8859-1", "Strauß^Jürgen"},
        {"ISO_IR 101", "ISO-8859-2", "Dvořák^Łukasz"},
        {"ISO_IR 109", "ISO-8859-3", "Ħal^Ġużè"},
        {"ISO_IR 110", "ISO-8859-4", "Ķēniņš^Ģirts"},
        {"ISO_IR 126", "ISO-8859-7", "Παπαδόπουλος^Γιώργος"},
        {"ISO_IR 127", "ISO-8859-6", "عبدالله^محمد"},
        {"ISO_IR 138", "ISO-8859-8", "כהן^דוד"},
        {"ISO_IR 144", "ISO-8859-5", "Иванов^Сергей"},
        {"ISO_IR 148", "ISO-8859-9", "Öztürk^Şule"},
        {"ISO_IR 192", "UTF-8", "Nguyễn^Văn"},
        {"GB18030", "GB18030", "Wang^XiaoDong=王^小东"},
        {"ISO 2022 IR 100", "ISO-8859-1", "Øvergård^Åse"},
        {"ISO_IR 100\\ISO 2022 IR 126", "ISO-8859-1", "Müller"},  // no escape: the first set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characterSet + std::string(" ") + c.text);
        EXPECT_EQ(DicomTextToUtf8(korvia::test::InCharset(c.text, c.iconvName), c.characterSet), c.text);
    }
    // escape sequences switch to the other sets of the value and are no part of the text
    EXPECT_EQ(DicomTextToUtf8(kJapaneseBytes, "\\ISO 2022 IR 87"), kJapaneseText);
    EXPECT_EQ(DicomTextToUtf8(kJapaneseBytes, "ISO 2022 IR 6\\ISO 2022 IR 87"), kJapaneseText);
    EXPECT_EQ(DicomTextToUtf8("Hong^Gildong=\x1b$)C\xC8\xAB^\x1b$)C\xB1\xE6\xB5\xBF", "\\ISO 2022 IR 149"),
              "Hong^Gildong=홍^길동");
    EXPECT_EQ(DicomTextToUtf8("Ivanov=\x1b-L\xB8\xD2\xD0\xDD\xDE\xD2", "ISO 2022 IR 6\\ISO 2022 IR 144"), "Ivanov=Иванов");
    // without a set: UTF-8 as it stands, other bytes in the western code page, as the corner texts
    EXPECT_EQ(DicomTextToUtf8("M\xC3\xBCller", ""), "Müller");
    // 0xFC is not valid UTF-8 here, so the value is read in the western code page; 0x80 as € tells
    // that page from ISO-8859-1, where it is a control character.
    EXPECT_EQ(DicomTextToUtf8("M\xFCller^\x80", ""), "Müller^€");
    // what cannot be read is marked, the rest kept; ASCII passes untouched, carets and all
    EXPECT_EQ(DicomTextToUtf8("A\xFF" "B", "ISO_IR 192"), "A\xEF\xBF\xBD" "B");
    // Only the escape byte is replaced by U+FFFD and "%G" stays as text, whereas
    // IR2UnicodeConverter above keeps the escape byte too.
    EXPECT_EQ(DicomTextToUtf8("A\x1b%GB", "ISO_IR 100"), "A\xEF\xBF\xBD%GB");
    EXPECT_EQ(DicomTextToUtf8("Smith^John", "ISO_IR 144"), "Smith^John");
}

TEST(DicomText, FoldedCaseMakesTheLettersOfEverySetOne) {
    const std::pair<std::string, std::string> same[] = {
        {"ØVERGÅRD", "øvergård"}, {"MUÑOZ", "muñoz"},   {"STRAUẞ", "strauß"},   {"ÖZTÜRK ŞULE", "öztürk şule"},
        {"İSTANBUL", "istanbul"}, {"IŞIK", "ışık"},     {"ИВАНОВ ЁЖ", "иванов ёж"}, {"ΠΑΠΑΔΌΠΟΥΛΟΣ", "παπαδόπουλοσ"},
        {"DVOŘÁK ŁUKASZ", "dvořák łukasz"}, {"NGUYỄN", "nguyễn"},
    };
    for (const auto& [upper, lower] : same) EXPECT_EQ(FoldedCase(upper), FoldedCase(lower)) << upper;
    // Folding removes case but not accents.
    EXPECT_NE(FoldedCase("muñoz"), FoldedCase("munoz"));
    EXPECT_EQ(FoldedCase("M\xFC"), (std::u32string{U'M', 0xFC})) << "bytes that are not UTF-8 stay";
}
