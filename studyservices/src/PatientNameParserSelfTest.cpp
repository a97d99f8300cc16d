// The name parser's built-in checks: sixteen groups run against the parser's own operations,
// each printing its failed checks and a summary line.
#include <cstdio>
#include <memory>
#include <string>

#include "korvia/studyservices/PatientNameParser.h"

namespace korvia::studyservices {

namespace {

// One text and the two halves expected when it is cut at the first separator. The same rows serve
// GetPreString and GetPostString, so a new row must be right for both.
struct SplitCase {
    const char *separator, *text, *before, *after;
};
// Input and expected result for an operation that needs no separator.
struct TextCase {
    const char *text, *expected;
};
// The expected value is a number: 0 or 1 for the Contains checks, a count of pieces for
// GetNumberOfComponents.
struct CountCase {
    const char *separator, *text;
    int expected;
};
// The fields stand in the argument order of FormatEnglishName, FormatKorviaEnglishName and
// GenerateDICOMName, so last name comes first even though the English form shows it near the end.
struct ComponentCase {
    const char *last, *first, *middle, *prefix, *suffix, *expected;
};
// A name to parse, the form flag and the display form expected. A form of 0 asks for the English
// form; any other value asks for the upper-case listing with the last name first.
struct NameCase {
    const char* name;
    int form;
    const char* expected;
};

// The same kinds of text run against caret, comma and space. Only the first separator cuts, so
// "a^^" splits into "a" and "^". With the space as separator, the all-blank texts split too, while
// for caret and comma they come back whole as the first half.
const SplitCase kSplitCases[] = {
    {"^", "", "", ""},
    {"^", "a", "a", ""},
    {"^", "^", "", ""},
    {"^", "ab", "ab", ""},
    {"^", "^a", "", "a"},
    {"^", "a^", "a", ""},
    {"^", "^^", "", "^"},
    {"^", "abc", "abc", ""},
    {"^", "^ab", "", "ab"},
    {"^", "a^b", "a", "b"},
    {"^", "ab^", "ab", ""},
    {"^", "^^a", "", "^a"},
    {"^", "a^^", "a", "^"},
    {"^", "^a^", "", "a^"},
    {"^", "^^^", "", "^^"},
    {"^", "a b", "a b", ""},
    {"^", " ^ ", " ", " "},
    {"^", "^Doe John", "", "Doe John"},
    {"^", "Doe ^John Paul", "Doe ", "John Paul"},
    {"^", "Doe John ^^", "Doe John ", "^"},
    {"^", "Doe ^^John ", "Doe ", "^John "},
    {"^", "    ", "    ", ""},
    {"^", "^ ^ ^", "", " ^ ^"},
    {",", "", "", ""},
    {",", "a", "a", ""},
    {",", ",", "", ""},
    {",", "ab", "ab", ""},
    {",", ",a", "", "a"},
    {",", "a,", "a", ""},
    {",", ",,", "", ","},
    {",", "abc", "abc", ""},
    {",", ",ab", "", "ab"},
    {",", "a,b", "a", "b"},
    {",", "ab,", "ab", ""},
    {",", ",,a", "", ",a"},
    {",", "a,,", "a", ","},
    {",", ",a,", "", "a,"},
    {",", ",,,", "", ",,"},
    {",", "a b", "a b", ""},
    {",", " , ", " ", " "},
    {",", ",Doe John", "", "Doe John"},
    {",", "Doe ,John Paul", "Doe ", "John Paul"},
    {",", "Doe John ,,", "Doe John ", ","},
    {",", "Doe ,,John ", "Doe ", ",John "},
    {",", "    ", "    ", ""},
    {",", ", , ,", "", " , ,"},
    {" ", "", "", ""},
    {" ", "a", "a", ""},
    {" ", " ", "", ""},
    {" ", "ab", "ab", ""},
    {" ", " a", "", "a"},
    {" ", "a ", "a", ""},
    {" ", "  ", "", " "},
    {" ", "abc", "abc", ""},
    {" ", " ab", "", "ab"},
    {" ", "a b", "a", "b"},
    {" ", "ab ", "ab", ""},
    {" ", "  a", "", " a"},
    {" ", "a  ", "a", " "},
    {" ", " a ", "", "a "},
    {" ", "   ", "", "  "},
    {" ", "a b", "a", "b"},
    {" ", "   ", "", "  "},
    {" ", " Doe John", "", "Doe John"},
    {" ", "Doe  John Paul", "Doe", " John Paul"},
    {" ", "Doe John   ", "Doe", "John   "},
    {" ", "Doe   John ", "Doe", "  John "},
    {" ", "    ", "", "   "},
    {" ", "     ", "", "    "},
};
// Pins the number of rows, here and after each table below: adding or removing one without
// changing the number stops the build. Row order matters too, because a failed check is reported
// by its position in the table.
static_assert(sizeof kSplitCases / sizeof kSplitCases[0] == 69);
// Only carets at the very end go. A blank stops the trimming, so "a ^ ^" loses one caret and
// becomes "a ^ ", and "    ^" keeps its four blanks. Text made of carets alone becomes empty.
const TextCase kCaretCases[] = {
    {"", ""},
    {"abc", "abc"},
    {"^", ""},
    {"^a", "^a"},
    {"a^b", "a^b"},
    {"ab^", "ab"},
    {"^ab", "^ab"},
    {"a^^", "a"},
    {"ab^^^", "ab"},
    {"^^", ""},
    {"^^^", ""},
    {"a ^ b", "a ^ b"},
    {"a ^ ^", "a ^ "},
    {"a b ^", "a b "},
    {"^ a ^", "^ a "},
    {"a ^b ^", "a ^b "},
    {"John^Paul^", "John^Paul"},
    {"Smith^John^^", "Smith^John"},
    {"Smith^^Paul^", "Smith^^Paul"},
    {"Doe^John Paul^", "Doe^John Paul"},
    {"^^John^", "^^John"},
    {"    ^", "    "},
    {"a^b^c", "a^b^c"},
    {"abc^^^^", "abc"},
    {"^a^", "^a"},
    {"a b c", "a b c"},
    {"ab ^^", "ab "},
};
static_assert(sizeof kCaretCases / sizeof kCaretCases[0] == 27);
// The separator column picks which of the three Contains methods is called. "a b" is expected to
// give 0 for caret and comma but 1 for space.
const CountCase kContainsCases[] = {
    {"^", "", 0},
    {"^", "a", 0},
    {"^", "^", 1},
    {"^", "ab", 0},
    {"^", "^a", 1},
    {"^", "a^", 1},
    {"^", "^^", 1},
    {"^", "a b", 0},
    {"^", "^ ", 1},
    {"^", " ^", 1},
    {"^", "^ ^", 1},
    {"^", "a^b", 1},
    {",", "", 0},
    {",", "a", 0},
    {",", ",", 1},
    {",", "ab", 0},
    {",", ",a", 1},
    {",", "a,", 1},
    {",", ",,", 1},
    {",", "a b", 0},
    {",", ", ", 1},
    {",", " ,", 1},
    {",", ", ,", 1},
    {",", "a,b", 1},
    {" ", "", 0},
    {" ", "a", 0},
    {" ", " ", 1},
    {" ", "ab", 0},
    {" ", " a", 1},
    {" ", "a ", 1},
    {" ", "  ", 1},
    {" ", "a b", 1},
    {" ", "  a", 1},
    {" ", "a  ", 1},
    {" ", "   ", 1},
};
static_assert(sizeof kContainsCases / sizeof kContainsCases[0] == 35);
// A text without a separator is expected to count 0, while "a^" counts 1. The parsers for comma
// and space names choose their case by these counts, so changing an expected value here means
// changing those switches too. Under the caret a blank is a piece like any other: "^ ^a^ ^" counts
// 3, and the empty piece after the last caret is not counted.
const CountCase kComponentCases[] = {
    {"^", "", 0},
    {"^", "a", 0},
    {"^", "^", 0},
    {"^", "ab", 0},
    {"^", "^a", 1},
    {"^", "a^", 1},
    {"^", "^^", 0},
    {"^", "abc", 0},
    {"^", "^ab", 1},
    {"^", "a^b", 2},
    {"^", "ab^", 1},
    {"^", "^^a", 1},
    {"^", "a^^", 1},
    {"^", "^a^", 1},
    {"^", "^^^", 0},
    {"^", "a^b^c^d^e", 5},
    {"^", "^^a^b^^", 2},
    {"^", "a ^b^^c", 3},
    {"^", "^ ^a^ ^", 3},
    {"^", "a^^^b^c^d", 4},
    {",", "", 0},
    {",", "a", 0},
    {",", ",", 0},
    {",", "ab", 0},
    {",", ",a", 1},
    {",", "a,", 1},
    {",", ",,", 0},
    {",", "abc", 0},
    {",", ",ab", 1},
    {",", "a,b", 2},
    {",", "ab,", 1},
    {",", ",,a", 1},
    {",", "a,,", 1},
    {",", ",a,", 1},
    {",", ",,,", 0},
    {",", "a,b,c,d,e", 5},
    {",", ",,a,b,,", 2},
    {",", "a ,b,,c", 3},
    {",", ", ,a, ,", 3},
    {",", "a,,,b,c,d", 4},
    {" ", "", 0},
    {" ", "a", 0},
    {" ", " ", 0},
    {" ", "ab", 0},
    {" ", " a", 1},
    {" ", "a ", 1},
    {" ", "  ", 0},
    {" ", "abc", 0},
    {" ", " ab", 1},
    {" ", "a b", 2},
    {" ", "ab ", 1},
    {" ", "  a", 1},
    {" ", "a  ", 1},
    {" ", " a ", 1},
    {" ", "   ", 0},
    {" ", "a b c d e", 5},
    {" ", "  a b  ", 2},
    {" ", "a  b   c", 3},
    {" ", " a b c d ", 4},
    {" ", "   ", 0},
};
static_assert(sizeof kComponentCases / sizeof kComponentCases[0] == 60);
// The expected result stands in the before column and the after column stays empty. The results
// keep their leading separator, as in "a, " giving ", ".
const SplitCase kIncludingCases[] = {
    {"^", "", "", ""},
    {"^", "a^ ", "^ ", ""},
    {"^", "a^b", "^b", ""},
    {",", "", "", ""},
    {",", "a, ", ", ", ""},
    {",", "a,b", ",b", ""},
    {" ", "", "", ""},
    {" ", "a  ", "  ", ""},
    {" ", "a b", " b", ""},
};
static_assert(sizeof kIncludingCases / sizeof kIncludingCases[0] == 9);
// Rows combine filled and empty components to check the joins. A suffix standing alone gets no
// comma, while a prefix alone is enough to bring one in: "Dr., Jr. M.D.".
const ComponentCase kEnglishCases[] = {
    {"", "", "", "", "", ""},
    {"Smith", "", "", "", "", "Smith"},
    {"", "John", "", "", "", "John"},
    {"Smith", "John", "", "", "", "John Smith"},
    {"", "", "Paul", "", "", "Paul"},
    {"Smith", "", "Paul", "", "", "Paul Smith"},
    {"", "John", "Paul", "", "", "John Paul"},
    {"Smith", "John", "Paul", "", "", "John Paul Smith"},
    {"", "", "", "Dr.", "", "Dr."},
    {"Smith", "", "", "Dr.", "", "Dr. Smith"},
    {"", "John", "", "Dr.", "", "Dr. John"},
    {"Smith", "John", "", "Dr.", "", "Dr. John Smith"},
    {"", "", "Paul", "Dr.", "", "Dr. Paul"},
    {"Smith", "", "Paul", "Dr.", "", "Dr. Paul Smith"},
    {"", "John", "Paul", "Dr.", "", "Dr. John Paul"},
    {"Smith", "John", "Paul", "Dr.", "", "Dr. John Paul Smith"},
    {"", "", "", "", "Jr. M.D.", "Jr. M.D."},
    {"Smith", "", "", "", "Jr. M.D.", "Smith, Jr. M.D."},
    {"", "John", "", "", "Jr. M.D.", "John, Jr. M.D."},
    {"Smith", "John", "", "", "Jr. M.D.", "John Smith, Jr. M.D."},
    {"", "", "Paul", "", "Jr. M.D.", "Paul, Jr. M.D."},
    {"Smith", "", "Paul", "", "Jr. M.D.", "Paul Smith, Jr. M.D."},
    {"", "John", "Paul", "", "Jr. M.D.", "John Paul, Jr. M.D."},
    {"Smith", "John", "Paul", "", "Jr. M.D.", "John Paul Smith, Jr. M.D."},
    {"", "", "", "Dr.", "Jr. M.D.", "Dr., Jr. M.D."},
    {"Smith", "", "", "Dr.", "Jr. M.D.", "Dr. Smith, Jr. M.D."},
    {"", "John", "", "Dr.", "Jr. M.D.", "Dr. John, Jr. M.D."},
    {"Smith", "John", "", "Dr.", "Jr. M.D.", "Dr. John Smith, Jr. M.D."},
    {"", "", "Paul", "Dr.", "Jr. M.D.", "Dr. Paul, Jr. M.D."},
    {"Smith", "John", "Paul", "Dr.", "Jr. M.D.", "Dr. John Paul Smith, Jr. M.D."},
};
static_assert(sizeof kEnglishCases / sizeof kEnglishCases[0] == 30);
// Uses the same components as kEnglishCases. Prefix and suffix never show in this form, so rows
// that hold nothing else expect an empty string.
const ComponentCase kListingCases[] = {
    {"", "", "", "", "", ""},
    {"Smith", "", "", "", "", "SMITH"},
    {"", "John", "", "", "", "JOHN"},
    {"Smith", "John", "", "", "", "SMITH, JOHN"},
    {"", "", "Paul", "", "", "PAUL"},
    {"Smith", "", "Paul", "", "", "SMITH, PAUL"},
    {"", "John", "Paul", "", "", "JOHN PAUL"},
    {"Smith", "John", "Paul", "", "", "SMITH, JOHN PAUL"},
    {"", "", "", "Dr.", "", ""},
    {"Smith", "", "", "Dr.", "", "SMITH"},
    {"", "John", "", "Dr.", "", "JOHN"},
    {"Smith", "John", "", "Dr.", "", "SMITH, JOHN"},
    {"", "", "Paul", "Dr.", "", "PAUL"},
    {"Smith", "", "Paul", "Dr.", "", "SMITH, PAUL"},
    {"", "John", "Paul", "Dr.", "", "JOHN PAUL"},
    {"Smith", "John", "Paul", "Dr.", "", "SMITH, JOHN PAUL"},
    {"", "", "", "", "Jr. M.D.", ""},
    {"Smith", "", "", "", "Jr. M.D.", "SMITH"},
    {"", "John", "", "", "Jr. M.D.", "JOHN"},
    {"Smith", "John", "", "", "Jr. M.D.", "SMITH, JOHN"},
    {"", "", "Paul", "", "Jr. M.D.", "PAUL"},
    {"Smith", "", "Paul", "", "Jr. M.D.", "SMITH, PAUL"},
    {"", "John", "Paul", "", "Jr. M.D.", "JOHN PAUL"},
    {"Smith", "John", "Paul", "", "Jr. M.D.", "SMITH, JOHN PAUL"},
    {"", "", "", "Dr.", "Jr. M.D.", ""},
    {"Smith", "", "", "Dr.", "Jr. M.D.", "SMITH"},
    {"", "John", "", "Dr.", "Jr. M.D.", "JOHN"},
    {"Smith", "John", "", "Dr.", "Jr. M.D.", "SMITH, JOHN"},
    {"", "", "Paul", "Dr.", "Jr. M.D.", "PAUL"},
    {"Smith", "John", "Paul", "Dr.", "Jr. M.D.", "SMITH, JOHN PAUL"},
};
static_assert(sizeof kListingCases / sizeof kListingCases[0] == 30);
// Empty components before a filled one must keep their carets: a suffix alone needs four, giving
// "^^^^JR. M.D.", and a first name alone needs one, giving "^JOHN". With no component filled, no
// caret is left.
const ComponentCase kDICOMCases[] = {
    {"", "", "", "", "", ""},
    {"Smith", "", "", "", "", "SMITH"},
    {"", "John", "", "", "", "^JOHN"},
    {"Smith", "John", "", "", "", "SMITH^JOHN"},
    {"", "", "Paul", "", "", "^^PAUL"},
    {"Smith", "", "Paul", "", "", "SMITH^^PAUL"},
    {"", "John", "Paul", "", "", "^JOHN^PAUL"},
    {"Smith", "John", "Paul", "", "", "SMITH^JOHN^PAUL"},
    {"", "", "", "Dr.", "", "^^^DR."},
    {"Smith", "", "", "Dr.", "", "SMITH^^^DR."},
    {"", "John", "", "Dr.", "", "^JOHN^^DR."},
    {"Smith", "John", "", "Dr.", "", "SMITH^JOHN^^DR."},
    {"", "", "Paul", "Dr.", "", "^^PAUL^DR."},
    {"Smith", "", "Paul", "Dr.", "", "SMITH^^PAUL^DR."},
    {"", "John", "Paul", "Dr.", "", "^JOHN^PAUL^DR."},
    {"Smith", "John", "Paul", "Dr.", "", "SMITH^JOHN^PAUL^DR."},
    {"", "", "", "", "Jr. M.D.", "^^^^JR. M.D."},
    {"Smith", "", "", "", "Jr. M.D.", "SMITH^^^^JR. M.D."},
    {"", "John", "", "", "Jr. M.D.", "^JOHN^^^JR. M.D."},
    {"Smith", "John", "", "", "Jr. M.D.", "SMITH^JOHN^^^JR. M.D."},
    {"", "", "Paul", "", "Jr. M.D.", "^^PAUL^^JR. M.D."},
    {"Smith", "", "Paul", "", "Jr. M.D.", "SMITH^^PAUL^^JR. M.D."},
    {"", "John", "Paul", "", "Jr. M.D.", "^JOHN^PAUL^^JR. M.D."},
    {"Smith", "John", "Paul", "", "Jr. M.D.", "SMITH^JOHN^PAUL^^JR. M.D."},
    {"", "", "", "Dr.", "Jr. M.D.", "^^^DR.^JR. M.D."},
    {"Smith", "", "", "Dr.", "Jr. M.D.", "SMITH^^^DR.^JR. M.D."},
    {"", "John", "", "Dr.", "Jr. M.D.", "^JOHN^^DR.^JR. M.D."},
    {"Smith", "John", "", "Dr.", "Jr. M.D.", "SMITH^JOHN^^DR.^JR. M.D."},
    {"", "", "Paul", "Dr.", "Jr. M.D.", "^^PAUL^DR.^JR. M.D."},
    {"Smith", "John", "Paul", "Dr.", "Jr. M.D.", "SMITH^JOHN^PAUL^DR.^JR. M.D."},
};
static_assert(sizeof kDICOMCases / sizeof kDICOMCases[0] == 30);
// Three blocks of thirty: the English form, the listing form, and the listing form again with
// blanks around the components, which must be trimmed away. The rows go straight to
// ParseDICOMToEnglish, so "Smith" with form 1 expects "SMITH", whereas Parse would show a single
// word as typed.
const NameCase kCaretNameCases[] = {
    {"^", 0, ""},
    {"Smith", 0, "Smith"},
    {"^John", 0, "John"},
    {"Smith^John", 0, "John Smith"},
    {"^^Paul", 0, "Paul"},
    {"Smith^^Paul", 0, "Paul Smith"},
    {"^John^Paul", 0, "John Paul"},
    {"Smith^John^Paul", 0, "John Paul Smith"},
    {"^^^Dr.", 0, "Dr."},
    {"Smith^^^Dr.", 0, "Dr. Smith"},
    {"^John^^Dr.", 0, "Dr. John"},
    {"Smith^John^^Dr.", 0, "Dr. John Smith"},
    {"^^Paul^Dr.", 0, "Dr. Paul"},
    {"Smith^^Paul^Dr.", 0, "Dr. Paul Smith"},
    {"^John^Paul^Dr.", 0, "Dr. John Paul"},
    {"Smith^John^Paul^Dr.", 0, "Dr. John Paul Smith"},
    {"^^^^Jr. M.D.", 0, "Jr. M.D."},
    {"Smith^^^^Jr. M.D.", 0, "Smith, Jr. M.D."},
    {"^John^^^Jr. M.D.", 0, "John, Jr. M.D."},
    {"Smith^John^^^Jr. M.D.", 0, "John Smith, Jr. M.D."},
    {"^^Paul^^Jr. M.D.", 0, "Paul, Jr. M.D."},
    {"Smith^^Paul^^Jr. M.D.", 0, "Paul Smith, Jr. M.D."},
    {"^John^Paul^^Jr. M.D.", 0, "John Paul, Jr. M.D."},
    {"Smith^John^Paul^^Jr. M.D.", 0, "John Paul Smith, Jr. M.D."},
    {"^^^Dr.^Jr. M.D.", 0, "Dr., Jr. M.D."},
    {"Smith^^^Dr.^Jr. M.D.", 0, "Dr. Smith, Jr. M.D."},
    {"^John^^Dr.^Jr. M.D.", 0, "Dr. John, Jr. M.D."},
    {"Smith^John^^Dr.^Jr. M.D.", 0, "Dr. John Smith, Jr. M.D."},
    {"^^Paul^Dr.^Jr. M.D.", 0, "Dr. Paul, Jr. M.D."},
    {"Smith^John^Paul^Dr.^Jr. M.D.", 0, "Dr. John Paul Smith, Jr. M.D."},
    {"^", 1, ""},
    {"Smith", 1, "SMITH"},
    {"^John", 1, "JOHN"},
    {"Smith^John", 1, "SMITH, JOHN"},
    {"^^Paul", 1, "PAUL"},
    {"Smith^^Paul", 1, "SMITH, PAUL"},
    {"^John^Paul", 1, "JOHN PAUL"},
    {"Smith^John^Paul", 1, "SMITH, JOHN PAUL"},
    {"^^^Dr.", 1, ""},
    {"Smith^^^Dr.", 1, "SMITH"},
    {"^John^^Dr.", 1, "JOHN"},
    {"Smith^John^^Dr.", 1, "SMITH, JOHN"},
    {"^^Paul^Dr.", 1, "PAUL"},
    {"Smith^^Paul^Dr.", 1, "SMITH, PAUL"},
    {"^John^Paul^Dr.", 1, "JOHN PAUL"},
    {"Smith^John^Paul^Dr.", 1, "SMITH, JOHN PAUL"},
    {"^^^^Jr. M.D.", 1, ""},
    {"Smith^^^^Jr. M.D.", 1, "SMITH"},
    {"^John^^^Jr. M.D.", 1, "JOHN"},
    {"Smith^John^^^Jr. M.D.", 1, "SMITH, JOHN"},
    {"^^Paul^^Jr. M.D.", 1, "PAUL"},
    {"Smith^^Paul^^Jr. M.D.", 1, "SMITH, PAUL"},
    {"^John^Paul^^Jr. M.D.", 1, "JOHN PAUL"},
    {"Smith^John^Paul^^Jr. M.D.", 1, "SMITH, JOHN PAUL"},
    {"^^^Dr.^Jr. M.D.", 1, ""},
    {"Smith^^^Dr.^Jr. M.D.", 1, "SMITH"},
    {"^John^^Dr.^Jr. M.D.", 1, "JOHN"},
    {"Smith^John^^Dr.^Jr. M.D.", 1, "SMITH, JOHN"},
    {"^^Paul^Dr.^Jr. M.D.", 1, "PAUL"},
    {"Smith^John^Paul^Dr.^Jr. M.D.", 1, "SMITH, JOHN PAUL"},
    {" ^  ", 1, ""},
    {"  Smith   ", 1, "SMITH"},
    {"^  John ^^ ", 1, "JOHN"},
    {"  Smith ^  John ^^ ", 1, "SMITH, JOHN"},
    {"^ ^  Paul ^ ", 1, "PAUL"},
    {"  Smith ^ ^  Paul ^ ", 1, "SMITH, PAUL"},
    {"^  John ^  Paul ^ ", 1, "JOHN PAUL"},
    {"  Smith ^  John ^  Paul ^ ", 1, "SMITH, JOHN PAUL"},
    {"^ ^^  Dr. ", 1, ""},
    {"  Smith ^ ^^  Dr. ", 1, "SMITH"},
    {"^  John ^^  Dr. ", 1, "JOHN"},
    {"  Smith ^  John ^^  Dr. ", 1, "SMITH, JOHN"},
    {"^ ^  Paul ^  Dr. ", 1, "PAUL"},
    {"  Smith ^ ^  Paul ^  Dr. ", 1, "SMITH, PAUL"},
    {"^  John ^  Paul ^  Dr. ", 1, "JOHN PAUL"},
    {"  Smith ^  John ^  Paul ^  Dr. ", 1, "SMITH, JOHN PAUL"},
    {"^ ^^ ^  Jr. M.D. ", 1, ""},
    {"  Smith ^ ^^ ^  Jr. M.D. ", 1, "SMITH"},
    {"^  John ^^ ^  Jr. M.D. ", 1, "JOHN"},
    {"  Smith ^  John ^^ ^  Jr. M.D. ", 1, "SMITH, JOHN"},
    {"^ ^  Paul ^ ^  Jr. M.D. ", 1, "PAUL"},
    {"  Smith ^ ^  Paul ^ ^  Jr. M.D. ", 1, "SMITH, PAUL"},
    {"^  John ^  Paul ^ ^  Jr. M.D. ", 1, "JOHN PAUL"},
    {"  Smith ^  John ^  Paul ^ ^  Jr. M.D. ", 1, "SMITH, JOHN PAUL"},
    {"^ ^^  Dr. ^  Jr. M.D. ", 1, ""},
    {"  Smith ^ ^^  Dr. ^  Jr. M.D. ", 1, "SMITH"},
    {"^  John ^^  Dr. ^  Jr. M.D. ", 1, "JOHN"},
    {"  Smith ^  John ^^  Dr. ^  Jr. M.D. ", 1, "SMITH, JOHN"},
    {"^ ^  Paul ^  Dr. ^  Jr. M.D. ", 1, "PAUL"},
    {"  Smith ^  John ^  Paul ^  Dr. ^  Jr. M.D. ", 1, "SMITH, JOHN PAUL"},
};
static_assert(sizeof kCaretNameCases / sizeof kCaretNameCases[0] == 90);
// The last block has no blank after the comma. That changes the path: "Smith, John" counts one
// word and "Smith,John" counts none, yet both must show "SMITH, JOHN". A last name of two words,
// as in "Van Dyke", must stay together.
const NameCase kCommaNameCases[] = {
    {"", 0, ""},
    {"Smith", 0, "Smith"},
    {"Smith, John", 0, "John Smith"},
    {"Smith, John Paul", 0, "John Paul Smith"},
    {"Smith, John Paul Peter", 0, "John Paul Peter Smith"},
    {"Van Dyke, John", 0, "John Van Dyke"},
    {"Van Dyke, John Paul", 0, "John Paul Van Dyke"},
    {"Van Dyke, John Paul Peter", 0, "John Paul Peter Van Dyke"},
    {"", 1, ""},
    {"Smith", 1, "SMITH"},
    {"Smith, John", 1, "SMITH, JOHN"},
    {"Smith, John Paul", 1, "SMITH, JOHN PAUL"},
    {"Smith, John Paul Peter", 1, "SMITH, JOHN PAUL PETER"},
    {"Van Dyke, John", 1, "VAN DYKE, JOHN"},
    {"Van Dyke, John Paul", 1, "VAN DYKE, JOHN PAUL"},
    {"Van Dyke, John Paul Peter", 1, "VAN DYKE, JOHN PAUL PETER"},
    {"Smith", 1, "SMITH"},
    {"Smith,John", 1, "SMITH, JOHN"},
    {"Smith,John Paul", 1, "SMITH, JOHN PAUL"},
    {"Smith,John Paul Peter", 1, "SMITH, JOHN PAUL PETER"},
    {"Van Dyke,John", 1, "VAN DYKE, JOHN"},
    {"Van Dyke,John Paul", 1, "VAN DYKE, JOHN PAUL"},
    {"Van Dyke,John Paul Peter", 1, "VAN DYKE, JOHN PAUL PETER"},
};
static_assert(sizeof kCommaNameCases / sizeof kCommaNameCases[0] == 23);
// Two-word names are shown as typed even with form 1, which is why that row is already in upper
// case. With form 1, five words put the last two into the last name: "VAN DYKE, JOHN PAUL PETER".
const NameCase kSpaceNameCases[] = {
    {"", 0, ""},
    {"John Smith", 0, "John Smith"},
    {"John Paul Smith", 0, "John Paul Smith"},
    {"John Paul Peter Smith", 0, "John Paul Peter Smith"},
    {"Mary Ann Lee Jones", 0, "Mary Ann Lee Jones"},
    {"John Paul Peter Van Dyke", 0, "John Paul Peter Van Dyke"},
    {"", 1, ""},
    {"JOHN SMITH", 1, "JOHN SMITH"},
    {"John Paul Smith", 1, "SMITH, JOHN PAUL"},
    {"John Paul Peter Smith", 1, "SMITH, JOHN PAUL PETER"},
    {"Mary Ann Lee Jones", 1, "JONES, MARY ANN LEE"},
    {"John Paul Peter Van Dyke", 1, "VAN DYKE, JOHN PAUL PETER"},
};
static_assert(sizeof kSpaceNameCases / sizeof kSpaceNameCases[0] == 12);
// One name for each route through Parse, by caret, comma and space, in both forms.
const NameCase kParseCases[] = {
    {"Smith^John^Paul^Dr.^Jr. M.D.", 0, "Dr. John Paul Smith, Jr. M.D."},
    {"Van Dyke, John Paul Peter", 0, "John Paul Peter Van Dyke"},
    {"John Paul Peter Van Dyke", 0, "John Paul Peter Van Dyke"},
    {"Smith^John^Paul^Dr.^Jr. M.D.", 1, "SMITH, JOHN PAUL"},
    {"Van Dyke, John Paul Peter", 1, "VAN DYKE, JOHN PAUL PETER"},
    {"John Paul Peter Van Dyke", 1, "VAN DYKE, JOHN PAUL PETER"},
};
static_assert(sizeof kParseCases / sizeof kParseCases[0] == 6);
// The same three routes, reached through the constructor that takes a name and a form.
const NameCase kFreeTextCases[] = {
    {"^^Paul^Dr.^Jr.", 0, "Dr. Paul, Jr."},
    {"Van Dyke, John", 0, "John Van Dyke"},
    {"John Paul Peter Smith", 0, "John Paul Peter Smith"},
};
static_assert(sizeof kFreeTextCases / sizeof kFreeTextCases[0] == 3);

// One group's tally: failed checks are printed as they happen.
class Checks {
public:
    // The group number is only used in the printed lines; it has no effect on the tally.
    explicit Checks(int group) : group_(group) {}
    // Counts the check before judging it, so check numbers start at 1 while Test numbers its
    // groups from 0. If the third row of kSplitCases fails in the first group, the line reads
    // "Test0.3 failed".
    void Expect(bool passed) {
        ++count_;
        if (passed) ++passed_;
        else std::printf("Test%d.%d failed\n", group_, count_);
    }
    // Both arguments must have the same type for T to be deduced, which is why callers wrap the
    // expected literals in std::string. The comparison is then by content and not by pointer, and
    // its bool result goes to the overload above.
    template <typename T>
    void Expect(const T& actual, const T& expected) { Expect(actual == expected); }
    // Call it once, after the last Expect of the group. The summary is used as a printf format and
    // must hold exactly three int conversions, for group, passed and total checks in that order.
    int Finish(const char* summary, int* total) const {
        std::printf(summary, group_, passed_, count_);
        *total += count_;
        return passed_;
    }

private:
    int group_;
    int count_ = 0;
    int passed_ = 0;
};

}  // namespace

// Returns 1 when every check of the sixteen groups passed, otherwise 0. The groups run on this
// very object, and several of them format or parse into it, so its earlier name is lost.
// Afterwards it holds the last row of kParseCases, with "VAN DYKE, JOHN PAUL PETER" as the English
// name. Call it on a parser whose contents are not needed.
int CPatientNameParser::Test() {
    int total = 0;
    // The position in this array is the group number in the output, so moving an entry renumbers
    // the printed lines. A new group has to be listed here to run and needs the same signature.
    int (CPatientNameParser::*const groups[])(int*, int) = {
        &CPatientNameParser::TestPostString,          &CPatientNameParser::TestPreString,
        &CPatientNameParser::TestRemoveTerminatingCarets, &CPatientNameParser::TestContains,
        &CPatientNameParser::TestGetNumberOfComponents, &CPatientNameParser::TestGetPostIncludingString,
        &CPatientNameParser::TestFormatEnglishName,   &CPatientNameParser::TestFormatKorviaEnglishName,
        &CPatientNameParser::TestGenerateDICOMName,   &CPatientNameParser::TestParseDICOMToEnglish,
        &CPatientNameParser::TestParseCommaToEnglish, &CPatientNameParser::TestParseSpaceToEnglish,
        &CPatientNameParser::TestParse,               &CPatientNameParser::TestDefaultConstructor,
        &CPatientNameParser::TestUnknownConstructor,  &CPatientNameParser::TestCopyConstructor,
    };
    int passed = 0;
    int number = 0;
    // Each group adds its own checks to total through the pointer and returns how many passed. A
    // failed group does not stop the ones after it.
    for (auto group : groups) passed += (this->*group)(&total, number++);
    // With the tables as they stand, the groups make 497 checks in all, so passed must reach that
    // number too.
    return passed == total ? 1 : 0;
}

// Checks the half after the first separator and leaves the before column to TestPreString.
int CPatientNameParser::TestPostString(int* total, int group) {
    Checks checks(group);
    for (const SplitCase& c : kSplitCases) checks.Expect(GetPostString(c.text, c.separator), std::string(c.after));
    return checks.Finish("Test%d : GetPostString Result:  %d out of %d tests passed.\n", total);
}

// Runs the same rows as TestPostString against the other half, so row numbers in the two groups
// match: "Test0.5" and "Test1.5" concern the same text.
int CPatientNameParser::TestPreString(int* total, int group) {
    Checks checks(group);
    for (const SplitCase& c : kSplitCases) checks.Expect(GetPreString(c.text, c.separator), std::string(c.before));
    return checks.Finish("Test%d : GetPreString Result:  %d out of %d tests passed.\n", total);
}

// Checks the trimming on its own, before TestGenerateDICOMName relies on it for names with empty
// components at the end.
int CPatientNameParser::TestRemoveTerminatingCarets(int* total, int group) {
    Checks checks(group);
    for (const TextCase& c : kCaretCases) checks.Expect(RemoveTerminatingCarets(c.text), std::string(c.expected));
    return checks.Finish("Test%d : RemoveTerminatingCarets Result:  %d out of %d tests passed.\n", total);
}

// Covers three methods in one group, so the check number is needed to tell which one failed: the
// first twelve rows are for the caret, the next twelve for the comma and the rest for the space.
int CPatientNameParser::TestContains(int* total, int group) {
    Checks checks(group);
    for (const CountCase& c : kContainsCases) {
        char which = c.separator[0];
        // Anything other than a caret or comma falls through to ContainsSpace, so a row with a new
        // separator would need its own branch.
        int found = which == '^' ? ContainsCaret(c.text) : which == ',' ? ContainsComma(c.text) : ContainsSpace(c.text);
        checks.Expect(found, c.expected);
    }
    return checks.Finish("Test%d : Contains Result:  %d out of %d tests passed.\n", total);
}

// Both sides of the comparison are int already, so no conversion is needed as in the string
// groups.
int CPatientNameParser::TestGetNumberOfComponents(int* total, int group) {
    Checks checks(group);
    for (const CountCase& c : kComponentCases) checks.Expect(GetNumberOfComponents(c.text, c.separator), c.expected);
    return checks.Finish("Test%d:  GetNumberOfComponents Result:  %d out of %d tests passed.\n", total);
}

// Compares with the before column, where kIncludingCases keeps its result.
int CPatientNameParser::TestGetPostIncludingString(int* total, int group) {
    Checks checks(group);
    for (const SplitCase& c : kIncludingCases)
        checks.Expect(GetPostIncludingString(c.text, c.separator), std::string(c.before));
    return checks.Finish("Test%d:  GetPostIncludingString Result:  %d out of %d tests passed.\n", total);
}

// Formats into this parser and reads the result back. The rows do not depend on each other because
// each call replaces the whole English name.
int CPatientNameParser::TestFormatEnglishName(int* total, int group) {
    Checks checks(group);
    for (const ComponentCase& c : kEnglishCases) {
        FormatEnglishName(c.last, c.first, c.middle, c.prefix, c.suffix);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : FormatEnglishName Result:  %d out of %i tests passed.\n", total);
}

// Passes prefix and suffix along although this form leaves them out, so the rows also prove that
// they do not leak into the result.
int CPatientNameParser::TestFormatKorviaEnglishName(int* total, int group) {
    Checks checks(group);
    for (const ComponentCase& c : kListingCases) {
        FormatKorviaEnglishName(c.last, c.first, c.middle, c.prefix, c.suffix);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : FormatKorviaEnglishName Result:  %d out of %i tests passed.\n", total);
}

// Calls GenerateDICOMName directly, so only the PN is rebuilt; the English name left by the group
// before stays in place.
int CPatientNameParser::TestGenerateDICOMName(int* total, int group) {
    Checks checks(group);
    for (const ComponentCase& c : kDICOMCases) {
        GenerateDICOMName(c.last, c.first, c.middle, c.prefix, c.suffix);
        checks.Expect(GetDICOMPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : GenerateDICOMName Result:  %d out of %d tests passed.\n", total);
}

// Compares the display form only. The call also builds the PN, which this group does not look at.
int CPatientNameParser::TestParseDICOMToEnglish(int* total, int group) {
    Checks checks(group);
    for (const NameCase& c : kCaretNameCases) {
        ParseDICOMToEnglish(c.name, c.form);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : ParseDICOMToEnglish Result:  %d out of %d tests passed.\n", total);
}

// Skips the choice made in Parse, so the rows without a comma and the empty name reach the comma
// parser as well. There "Smith" is taken as the last name with an empty rest.
int CPatientNameParser::TestParseCommaToEnglish(int* total, int group) {
    Checks checks(group);
    for (const NameCase& c : kCommaNameCases) {
        ParseCommaToEnglish(c.name, c.form);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : ParseCommaToEnglish Result:  %d out of %d tests passed.\n", total);
}

// Also calls its parser directly. The empty name counts no words, matches no case and leaves all
// components empty, which gives an empty display form.
int CPatientNameParser::TestParseSpaceToEnglish(int* total, int group) {
    Checks checks(group);
    for (const NameCase& c : kSpaceNameCases) {
        ParseSpaceToEnglish(c.name, c.form);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : ParseSpaceToEnglish Result:  %d out of %d tests passed.\n", total);
}

// Checks that Parse picks the right splitter; the details of each split are covered by the three
// groups before. This is the last group to change the parser that Test runs on.
int CPatientNameParser::TestParse(int* total, int group) {
    Checks checks(group);
    for (const NameCase& c : kParseCases) {
        Parse(c.name, c.form);
        checks.Expect(GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : ParseUnkownToEnglish Result:  %d out of %d tests passed.\n", total);
}

// Uses a new parser, since the groups before have already filled this one. Both names must be
// empty before anything is parsed.
int CPatientNameParser::TestDefaultConstructor(int* total, int group) {
    Checks checks(group);
    std::unique_ptr<CPatientNameParser> parser = std::make_unique<CPatientNameParser>();
    checks.Expect(parser->GetDICOMPN(), std::string());
    checks.Expect(parser->GetEnglishPN(), std::string());
    return checks.Finish("Test%d : Default Constructor Result:  %d out of %d tests passed.\n", total);
}

// Builds a new parser for each row, so no name can carry over from one row to the next.
int CPatientNameParser::TestUnknownConstructor(int* total, int group) {
    Checks checks(group);
    for (const NameCase& c : kFreeTextCases) {
        std::unique_ptr<CPatientNameParser> parser = std::make_unique<CPatientNameParser>(c.name, c.form);
        checks.Expect(parser->GetEnglishPN(), std::string(c.expected));
    }
    return checks.Finish("Test%d : UnknownConstructor Result:  %d out of %d tests passed.\n", total);
}

// Exercises the constructor that takes five components and checks both names it builds. The PN is
// upper-cased as a whole, turning "Ph.D." into "PH.D.", while the English name keeps the case as
// given.
int CPatientNameParser::TestCopyConstructor(int* total, int group) {
    Checks checks(group);
    std::unique_ptr<CPatientNameParser> parser =
        std::make_unique<CPatientNameParser>("Smith", "John", "Paul", "Dr.", "Jr. M.D. Ph.D.");
    checks.Expect(parser->GetDICOMPN(), std::string("SMITH^JOHN^PAUL^DR.^JR. M.D. PH.D."));
    checks.Expect(parser->GetEnglishPN(), std::string("Dr. John Paul Smith, Jr. M.D. Ph.D."));
    return checks.Finish("Test%d : Unique Constructor 2 Result:  %d out of %d tests passed.\n", total);
}

}  // namespace korvia::studyservices
