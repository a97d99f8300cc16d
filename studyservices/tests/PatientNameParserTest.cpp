// The patient-name parser: form detection, each shape's split, the two display forms, the DICOM
// PN, the string helpers at their edges, and the built-in self-test.
#include <gtest/gtest.h>

#include <string>

#include "korvia/studyservices/PatientNameParser.h"

using korvia::studyservices::CPatientNameParser;

namespace {

// Runs a table of names through CPatientNameParser and compares the DICOM text, the display text
// and the five components, then covers parsing again on a used object, building from components,
// copying, the string helpers and the parser's own self-test. A row is filled by position, so its
// strings must keep the order of these fields. The form number changes the display text and not
// the DICOM text: Smith^John^Paul^Dr.^Jr. reads "Dr. John Paul Smith, Jr." in form 0 and "SMITH,
// JOHN PAUL" in form 1.
struct Shape {
    const char* name;
    int form;
    const char *dicom, *english, *last, *first, *middle, *prefix, *suffix;
};

// Expected values worked out from the parse rules by hand.
const Shape kShapes[] = {
    // caret form, even with commas and spaces inside
    {"Smith^John^Paul^Dr.^Jr.", 0, "SMITH^JOHN^PAUL^DR.^JR.", "Dr. John Paul Smith, Jr.", "Smith", "John", "Paul", "Dr.", "Jr."},
    {"Smith^John^Paul^Dr.^Jr.", 1, "SMITH^JOHN^PAUL^DR.^JR.", "SMITH, JOHN PAUL", "Smith", "John", "Paul", "Dr.", "Jr."},
    {"  Smith  ^ John^^^  ", 0, "SMITH^JOHN", "John Smith", "Smith", "John", "", "", ""},
    {"^John", 1, "^JOHN", "JOHN", "", "John", "", "", ""},
    {"^^^Dr.^Jr.", 0, "^^^DR.^JR.", "Dr., Jr.", "", "", "", "Dr.", "Jr."},
    {"^^^Dr.^Jr.", 1, "^^^DR.^JR.", "", "", "", "", "Dr.", "Jr."},
    {"^^^^Jr. M.D.", 0, "^^^^JR. M.D.", "Jr. M.D.", "", "", "", "", "Jr. M.D."},
    {"Smith^^^Dr.", 0, "SMITH^^^DR.", "Dr. Smith", "Smith", "", "", "Dr.", ""},
    {"A^B^C^D^E^F", 0, "A^B^C^D^E", "D B C A, E", "A", "B", "C", "D", "E"},
    {"O'Brien, Pat^Lee", 0, "O'BRIEN, PAT^LEE", "Lee O'Brien, Pat", "O'Brien, Pat", "Lee", "", "", ""},
    {"Smith=Jones", 0, "SMITH=JONES", "Smith=Jones", "Smith=Jones", "", "", "", ""},
    // comma form: only the first comma splits, a comma wins over spaces
    {"Smith, John", 0, "SMITH^JOHN", "John Smith", "Smith", "John", "", "", ""},
    {"Smith,John Paul", 1, "SMITH^JOHN^PAUL", "SMITH, JOHN PAUL", "Smith", "John", "Paul", "", ""},
    {"Van Dyke, John Paul Peter", 0, "VAN DYKE^JOHN PAUL^PETER", "John Paul Peter Van Dyke", "Van Dyke", "John Paul", "Peter", "", ""},
    {"Smith, A B C D", 0, "SMITH", "Smith", "Smith", "", "", "", ""},
    {"Smith,", 1, "SMITH", "SMITH", "Smith", "", "", "", ""},
    {"Smith , John,Jr", 0, "SMITH ^JOHN,JR", "John,Jr Smith ", "Smith ", "John,Jr", "", "", ""},
    // space form
    {"john smith", 1, "SMITH^JOHN", "john smith", "smith", "john", "", "", ""},
    {"John Paul Smith", 0, "SMITH^JOHN^PAUL", "John Paul Smith", "Smith", "John", "Paul", "", ""},
    {"John Paul Peter Smith", 1, "SMITH^JOHN PAUL^PETER", "SMITH, JOHN PAUL PETER", "Smith", "John Paul", "Peter", "", ""},
    {"A B C D E", 0, "D E^A B^C", "A B C D E", "D E", "A B", "C", "", ""},
    {"A B C D E F", 0, "", "", "", "", "", "", ""},
    {" Smith", 0, "^SMITH", "Smith", "", "Smith", "", "", ""},
    {"Smith ", 1, "^SMITH", "SMITH", "", "Smith", "", "", ""},
    // one word: the last name, shown as typed in both forms
    {"smith", 0, "SMITH", "smith", "smith", "", "", "", ""},
    {"smith", 1, "SMITH", "smith", "smith", "", "", "", ""},
    {"Smith\tJohn", 0, "SMITH\tJOHN", "Smith\tJohn", "Smith\tJohn", "", "", "", ""},
};

TEST(PatientNameParser, EveryShapeSplitsIntoItsComponentsAndBothTexts) {
    for (const Shape& s : kShapes) {
        // The checks below fail on the same source lines whatever the row, so the trace names the
        // input; the quotes make blanks visible, as in " Smith" against "Smith ".
        SCOPED_TRACE(std::string("\"") + s.name + "\" form " + std::to_string(s.form));
        // A fresh parser for each row, so no component can be left over from the row before.
        CPatientNameParser parser(s.name, s.form);
        EXPECT_EQ(parser.GetDICOMPN(), s.dicom);
        EXPECT_EQ(parser.GetEnglishPN(), s.english);
        EXPECT_EQ(parser.GetLastName(), s.last);
        EXPECT_EQ(parser.GetFirstName(), s.first);
        EXPECT_EQ(parser.GetMiddleName(), s.middle);
        EXPECT_EQ(parser.GetNamePrefix(), s.prefix);
        EXPECT_EQ(parser.GetNameSuffix(), s.suffix);
    }
}

TEST(PatientNameParser, AnEmptyNameEmptiesTheTextsButKeepsTheComponents) {
    CPatientNameParser parser("Smith^John", 0);
    // Parsing again on a used object is the point: a fresh parser has empty components anyway and
    // could not show that Smith and John survive an empty name.
    parser.Parse("", 1);
    EXPECT_EQ(parser.GetDICOMPN(), "");
    EXPECT_EQ(parser.GetEnglishPN(), "");
    EXPECT_EQ(parser.GetLastName(), "Smith");
    EXPECT_EQ(parser.GetFirstName(), "John");
}

TEST(PatientNameParser, FiveComponentsGiveTheOrdinaryFormAndACopyIsIndependent) {
    // The arguments run last, first, middle, prefix, suffix. The empty first and middle names keep
    // their carets, the empty suffix at the end loses its own: SMITH^^^DR.
    CPatientNameParser parser("Smith", "", "", "Dr.", "");
    EXPECT_EQ(parser.GetDICOMPN(), "SMITH^^^DR.");
    EXPECT_EQ(parser.GetEnglishPN(), "Dr. Smith");
    CPatientNameParser copy(parser);
    // The original moves on to Jones after the copy is made; if the two shared their text, the
    // copy would change as well.
    parser.Parse("Jones", 0);
    EXPECT_EQ(copy.GetDICOMPN(), "SMITH^^^DR.");
    EXPECT_EQ(CPatientNameParser("", "", "", "", "").GetDICOMPN(), "");
}

TEST(PatientNameParser, StringHelpersAtTheirEdges) {
    CPatientNameParser p;
    // The count is of non-empty pieces, and 0 when nothing is split: "word" has no blank and gives
    // 0, "^^a^^b^^" gives 2, and "a,, ,b" gives 3 because the lone blank counts as a piece.
    struct Count {
        const char *text, *separator;
        int expected;
    } counts[] = {
        {"", "^", 0},       {"word", " ", 0},     {"^", "^", 0},     {"^a", "^", 1},   {"a^", "^", 1},
        {"^^a^^b^^", "^", 2}, {" ^ ", "^", 2},    {"a,, ,b", ",", 3}, {"  a  b  ", " ", 2}, {"a b c d e", " ", 5},
    };
    for (const Count& c : counts) EXPECT_EQ(p.GetNumberOfComponents(c.text, c.separator), c.expected) << c.text;
    EXPECT_EQ(p.RemoveTerminatingCarets("a^b^^^"), "a^b");
    EXPECT_EQ(p.RemoveTerminatingCarets("^^^"), "");
    // Carets go from the end only, and the blank before them stays.
    EXPECT_EQ(p.RemoveTerminatingCarets("a ^"), "a ");
    EXPECT_EQ(p.GetPreString("a^b^c", "^"), "a");
    EXPECT_EQ(p.GetPostString("a^b^c", "^"), "b^c");
    // Without the separator the result is empty, not the whole text.
    EXPECT_EQ(p.GetPostString("abc", "^"), "");
    EXPECT_EQ(p.GetPostIncludingString("a^b", "^"), "^b");
    // A separator with nothing after it gives an empty text, not "^".
    EXPECT_EQ(p.GetPostIncludingString("a^", "^"), "");
    // A tab is no space, which is why "Smith\tJohn" in the table stays one word.
    EXPECT_EQ(p.ContainsSpace("a\tb"), 0);
    EXPECT_EQ(p.ContainsCaret("a^"), 1);
}

TEST(PatientNameParser, SelfTestPassesAndLeavesTheLastParseBehind) {
    CPatientNameParser parser("Before^Test", 0);
    // The self-test reports its counts on standard output, so the capture has to start before Test
    // runs.
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.Test(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Test0 : GetPostString Result:  69 out of 69 tests passed.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Test4:  GetNumberOfComponents Result:  60 out of 60 tests passed.\n"), std::string::npos);
    EXPECT_NE(out.find("Test9 : ParseDICOMToEnglish Result:  90 out of 90 tests passed.\n"), std::string::npos);
    EXPECT_NE(out.find("Test15 : Unique Constructor 2 Result:  2 out of 2 tests passed.\n"), std::string::npos);
    int sum = 0;
    // Adds up the group totals: 7 is the length of "out of ", and stoi stops at the first
    // non-digit, so "69 out of 69 tests" adds 69. The four groups named above make 221 of the 497;
    // the sum also notices a change in the groups not named.
    for (std::size_t at = out.find("out of "); at != std::string::npos; at = out.find("out of ", at + 1))
        sum += std::stoi(out.substr(at + 7));
    EXPECT_EQ(sum, 497);
    // The object no longer holds Before^Test: Test parses into the object it is called on.
    EXPECT_EQ(parser.GetEnglishPN(), "VAN DYKE, JOHN PAUL PETER");
    EXPECT_EQ(parser.GetDICOMPN(), "VAN DYKE^JOHN PAUL^PETER");
}

}  // namespace
