// Study rows, locale forms, the column layout text and sorting.
#include <random>

#include <gtest/gtest.h>

#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {
namespace {

// FormatLocaleDate rewrites only a value that is eight digits and a real date. A text already in
// another form, one digit short, empty, or with month 13 and day 99 comes back exactly as it was
// stored, so a user can still see what the device sent.
TEST(LocaleForms, DatesAndTimesInThePicturesOrAsStored) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"20240307", "2024-03-07"}, {"2024-03-07", "2024-03-07"}, {"2024030", "2024030"}, {"", ""},
                   {"20241399", "20241399"}})
        EXPECT_EQ(FormatLocaleDate(c.in), c.out) << c.in;
    // For times, blanks around the value and a fraction after a point are dropped. Four digits, a
    // fraction after a comma and an hour of 99 don't fit the expected form, so those texts are
    // returned untouched.
    for (Case c : {Case{"093000", "09:30:00"}, {"093000.25", "09:30:00"}, {" 093000 ", "09:30:00"}, {"0930", "0930"},
                   {"093000,5", "093000,5"}, {"996000", "996000"}})
        EXPECT_EQ(FormatLocaleTime(c.in), c.out) << c.in;
    // The pictures decide both the order and the parts shown. HH:mm cuts the seconds off without
    // rounding, so 235959 gives 23:59 and doesn't roll over to the next hour.
    LocaleFormats german{"dd.MM.yyyy", "HH:mm"};
    EXPECT_EQ(FormatLocaleDate("20240307", german), "07.03.2024");
    EXPECT_EQ(FormatLocaleTime("235959", german), "23:59");
}

// A study without a patient ID is kept under a substitute made from its study UID, with the first
// character replaced by U: 1.2.3 gives U.2.3. The column hides that value, since it is no real ID.
// The same row object is then set again, so the empty text of the first record must not survive
// into the second.
TEST(StudyRow, SubstitutePatientIDShowsEmpty) {
    DSXStudyRecord r;
    r.StudyInstanceUID = "1.2.3";
    r.PatientID = "U.2.3";
    CStudyData row;
    row.SetStudy(r, NameLayout::Single);
    EXPECT_EQ(row.Text(kColPatientID), "");
    r.PatientID = "P7";
    row.SetStudy(r, NameLayout::Single);
    EXPECT_EQ(row.Text(kColPatientID), "P7");
}

// Every column shows the value of its title, in the Japanese layout too.
TEST(StudyList, ColumnsShowTheirOwnValuesInBothLayouts) {
    DSXStudyRecord r;
    r.StudyInstanceUID = "1.2";
    r.PatientID = "P1";
    // The three name groups are separated by equals signs and their parts by carets. The Japanese
    // layout gives each group a column of its own and shows the caret as a blank.
    r.PatientsName = "YAMADA^TARO=山田^太郎=やまだ^たろう";
    r.AccessionNumber = "ACC";
    r.Modality = "CT\\SR";
    r.StudyDate = "20240102";
    r.SourceText = "ARCHIVE";
    ReadStatus(r) = "Read";
    for (NameLayout layout : {NameLayout::Single, NameLayout::Japanese}) {
        StudyListModel list(layout, true);
        list.Add(r, false);
        // Finds a cell by the title's ID and suffix, because a column's position differs between
        // the two layouts. The suffix is needed as the name columns share ID 5129. A missing
        // column gives a text that no expectation equals, so the check fails with a readable
        // message.
        auto title = [&](unsigned id, const char* suffix) {
            for (int c = 0; c < static_cast<int>(list.Columns().size()); ++c)
                if (list.Columns()[static_cast<std::size_t>(c)].titleId == id &&
                    std::string(list.Columns()[static_cast<std::size_t>(c)].titleSuffix) == suffix)
                    return list.Cell(0, c);
            return std::string("<no column>");
        };
        EXPECT_EQ(title(5130, ""), "ACC");
        EXPECT_EQ(title(5131, ""), "CT\\SR");
        EXPECT_EQ(title(5132, ""), "2024-01-02");
        EXPECT_EQ(title(5140, ""), "ARCHIVE");
        EXPECT_EQ(title(5182, ""), "Read");
        if (layout == NameLayout::Japanese) {
            // The two further name groups account for the difference between the layouts: 18
            // columns with the read status, plus 2, makes 20.
            EXPECT_EQ(list.Columns().size(), 20u);
            EXPECT_EQ(title(5129, ""), "YAMADA TARO");
            EXPECT_EQ(title(5129, "2"), "山田 太郎");
            EXPECT_EQ(title(5129, "3"), "やまだ たろう");
        } else {
            EXPECT_EQ(list.Columns().size(), 18u);
        }
    }
    EXPECT_EQ(StudyListModel(NameLayout::Single, false).Columns().size(), 17u);  // no read status
}

// The text starts with the number of pairs, followed by a column and a width for each.
// "3,1,120,0,80,2,200" therefore holds the pairs (1,120), (0,80) and (2,200), and formatting them
// must give back the same text.
TEST(ColumnLayout, TextRoundTripAndApply) {
    ColumnLayout pairs = ParseLayout("3,1,120,0,80,2,200");
    ASSERT_EQ(pairs.size(), 3u);
    std::vector<int> order{0, 1, 2}, widths{10, 10, 10};
    ApplyLayout(pairs, 3, order, widths);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    // Widths are stored by the place of the pair and not by the column it names: the first pair
    // names column 1, yet its 120 lands in widths[0]. Anyone indexing widths by column number
    // would swap 120 and 80 here.
    EXPECT_EQ(widths, (std::vector<int>{120, 80, 200}));
    EXPECT_EQ(FormatLayout(pairs), "3,1,120,0,80,2,200");
    EXPECT_EQ(FormatLayout({}), "");
}

TEST(ColumnLayout, DamagedTextsChangeNothingOrOnlyWhatTheyName) {
    EXPECT_TRUE(ParseLayout("").empty());
    EXPECT_TRUE(ParseLayout("3").empty());
    EXPECT_TRUE(ParseLayout("x,1,2").empty());
    EXPECT_TRUE(ParseLayout("2000000000,1,2").empty());  // no allocation sized by a damaged count
    // The count is kept even when the text ends early. The pair that is missing reads as column 0
    // with width 0.
    EXPECT_EQ(ParseLayout("2,1,50"), (ColumnLayout{{1, 50}, {0, 0}}));
    // 18 pairs on a 20-column header: order kept, widths of the 18 set
    std::string text = "18";
    // Builds "18,17,33,16,33" and so on down to column 0. The reversed order makes it visible
    // whether the order was applied: had it been, order[0] would be 17.
    for (int i = 0; i < 18; ++i) text += "," + std::to_string(17 - i) + ",33";
    std::vector<int> order(20), widths(20, 5);
    for (int i = 0; i < 20; ++i) order[static_cast<std::size_t>(i)] = i;
    ApplyLayout(ParseLayout(text), 20, order, widths);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(widths[17], 33);
    // Places 18 and 19 have no pair in the text, so they keep the width of 5 they started with.
    EXPECT_EQ(widths[18], 5);
}

// With true as its second argument, Add refuses a study UID that is already listed and returns
// false. Sorting moves rows, so both the selection, which holds row numbers, and the lookup by UID
// have to be brought up to date with it.
TEST(StudyList, AddUnlessPresentSortAndSelectionFollowRows) {
    StudyListModel list;
    auto study = [](const char* uid, const char* id, const char* name) {
        DSXStudyRecord r;
        r.StudyInstanceUID = uid;
        r.PatientID = id;
        r.PatientsName = name;
        return r;
    };
    EXPECT_TRUE(list.Add(study("1", "10", "B"), true));
    EXPECT_TRUE(list.Add(study("2", "9", "A"), true));
    EXPECT_FALSE(list.Add(study("1", "10", "B"), true));
    EXPECT_TRUE(list.Add(study("3", "100", "C"), true));
    list.Select(0, true);  // study 1
    list.Sort(0);          // patient IDs as numbers: 9, 10, 100
    EXPECT_EQ(list.Cell(0, 0), "9");
    // Compared as text the IDs would come out as 10, 100, 9. Row 2 holding 100 shows that they
    // were compared as numbers.
    EXPECT_EQ(list.Cell(2, 0), "100");
    // Study 1 was selected at row 0 and moves to row 1, behind patient 9. The selected row number
    // must move with it.
    EXPECT_EQ(list.Row(list.Selection().front()).Record().StudyInstanceUID, "1");
    EXPECT_EQ(list.FindStudyRow("3"), 2);
    list.Sort(1, false);
    EXPECT_EQ(list.Cell(0, 1), "C");
    // names sort without regard to case
    EXPECT_TRUE(list.Add(study("4", "11", "b"), true));
    EXPECT_TRUE(list.Add(study("5", "12", "aa"), true));
    list.Sort(1);
    std::vector<std::string> names;
    for (int r = 0; r < list.RowCount(); ++r) names.push_back(list.Cell(r, 1));
    // "A" comes before "aa" because it is shorter. "B" and "b" are the same without case, so the
    // case-sensitive order decides and puts the capital first.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "aa", "B", "b", "C"}));

    // rows filled or added without a check are found too, the first of a UID given twice
    list.Fill({study("7", "1", "Z"), study("8", "2", "Y"), study("7", "3", "X")});
    EXPECT_EQ(list.FindStudyRow("1"), -1) << "the rows before the fill are gone";
    // Fill takes both studies with UID 7. The lookup gives the first, whose patient ID is 1 and
    // not 3.
    EXPECT_EQ(list.Cell(list.FindStudyRow("7"), 0), "1");
    EXPECT_TRUE(list.Add(study("9", "4", "W"), false));
    // The preceding Add was told not to check, but its UID must still have been noted, or this
    // checked one would list study 9 twice. The next line asks the same of UIDs that came through
    // Fill.
    EXPECT_FALSE(list.Add(study("9", "5", "V"), true));
    EXPECT_FALSE(list.Add(study("8", "5", "V"), true));
    EXPECT_EQ(list.Cell(list.FindStudyRow("9"), 0), "4");
    list.Clear();
    EXPECT_EQ(list.FindStudyRow("7"), -1);
    // Clear must also forget the UIDs, otherwise study 7 would be refused here although the list
    // is empty.
    EXPECT_TRUE(list.Add(study("7", "6", "U"), true));
}

// Names sort as a reader expects whatever their lengths, shared beginnings and case: the list's
// order is that of a plain compare of each character's lower case, then the shorter first, then
// the case-sensitive order.
TEST(StudyList, NamesSortByTheirLowerCaseThenLengthThenCase) {
    // Mixes both cases with characters that sort before, between and after the letters. The last
    // two bytes are above 0x7F and are drawn one at a time, so names also contain half of a
    // two-byte character.
    const std::string letters = "aAbBzZ ^-09,\xc3\xa9";
    // The fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<DSXStudyRecord> records;
    for (int i = 0; i < 3000; ++i) {
        DSXStudyRecord r;
        r.StudyInstanceUID = "1." + std::to_string(i);
        // many share their first eight or sixteen characters or more
        r.PatientsName = i % 3 ? "SMITHERS" : "";
        if (i % 5 == 0) r.PatientsName = "smithers";
        if (i % 7 == 0) r.PatientsName = i % 2 ? "SMITHERS^JOHNSON" : "smithers^johnsoN";
        // Adds zero to six characters, which gives names from empty up to 22 characters: 16 for
        // the longest beginning plus 6.
        for (std::size_t n = random() % 7; n > 0; --n) r.PatientsName += letters[random() % letters.size()];
        records.push_back(r);
    }
    auto lowerFirst = [](const std::string& a, const std::string& b) {
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            // The cast to unsigned char is required: std::tolower is undefined for negative
            // values, and bytes above 0x7F must sort after the ASCII letters.
            const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
            if (x != y) return x < y;
        }
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    };
    StudyListModel list;
    list.Fill(records);
    for (bool ascending : {true, false}) {
        list.Sort(1, ascending);
        std::vector<std::string> names, expected;
        for (int r = 0; r < list.RowCount(); ++r) names.push_back(list.Cell(r, 1));
        // The reference order is made from the texts as the column shows them, not from the stored
        // names, whose carets are displayed differently.
        expected = names;
        std::stable_sort(expected.begin(), expected.end(), lowerFirst);
        // Reversing is exact because lowerFirst ends with a plain compare. Only identical texts
        // are equal under it, so ties cannot show up in a different order.
        if (!ascending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << (ascending ? "ascending" : "descending");
    }
}

// A list filled again uses its rows again, and a query's record is used again for each row, or
// the answers are read straight into the rows: nothing of the earlier rows shows, the shown texts
// are the locale forms of the new ones, and the rows sort as those of a fresh list.
TEST(StudyList, RowsUsedAgainShowOnlyTheirNewRecords) {
    struct Case {
        const char* date;
        const char* time;
        const char* name;
        const char* shownName;
    };
    // Carets become blanks and the blanks at both ends go, but inner ones stay: "^SMITH^^JOHN^"
    // shows as "SMITH  JOHN" with two blanks. Names made of nothing but carets or blanks show as
    // empty.
    const Case cases[] = {{"20240307", "093000.25", "^SMITH^^JOHN^", "SMITH  JOHN"}, {"2024030", " 093000 ", "A^B", "A B"},
                          {"20241399", "0930", "  ", ""},          {"", "093000,5", "", ""},
                          {"20240230", "996000", "^", ""},         {"20240101", "ab1234", " X ", "X"}};
    for (bool readInPlace : {false, true}) {
        SCOPED_TRACE(readInPlace ? "read into the rows" : "added");
        StudyListModel list(NameLayout::Single, true);
        DSXStudyRecord full;
        for (int i = 0; i < 600; ++i) {  // more than a block of rows
            // The long UID and texts are meant to leave something behind in the rows, so that a
            // field not reset on reuse shows up in the comparison below.
            full.StudyInstanceUID = "1.2.840.99999.1.2.3.4.5.6.7.8.9." + std::to_string(i);
            for (std::string* text : {&full.PatientID, &full.PatientsName, &full.PatientsSex, &full.PatientsBirthDate,
                                      &full.AccessionNumber, &full.StudyDescription, &full.StudyDate, &full.StudyTime,
                                      &full.StudyID, &full.Modality, &full.NameOfPhysicianReadingStudy,
                                      &full.ReferringPhysiciansName, &full.SourceText, &full.InstanceAvailability,
                                      &full.SourceTexts[0], &full.SourceTexts[1], &full.FurtherTexts[0],
                                      &full.FurtherTexts[1], &full.FurtherTexts[2]})
                *text = "A LONG TEXT THAT NEEDS ROOM OF ITS OWN " + std::to_string(i);
            list.Add(full, false);
        }
        // every text of the first rows made, as a list shown whole has them
        for (int row = 0; row < list.RowCount(); ++row)
            for (int column = 0; column < static_cast<int>(list.Columns().size()); ++column) (void)list.Cell(row, column);
        list.Clear();
        // The reference list never held other rows, so a difference between the two lists must
        // come from reuse.
        StudyListModel fresh(NameLayout::Single, true);
        DSXStudyRecord r;
        // 700 rows against the earlier 600 cover both kinds: rows used again and rows made beyond
        // the old size.
        for (int i = 0; i < 700; ++i) {
            const Case& c = cases[static_cast<std::size_t>(i) % std::size(cases)];
            DSXStudyRecord made;
            made.StudyInstanceUID = std::to_string(i);
            made.StudyDate = c.date;
            made.StudyTime = c.time;
            made.PatientsName = c.name;
            fresh.Add(made, false);
            DSXStudyRecord& into = readInPlace ? list.ReadRoom() : r;
            // The record may still hold texts from an earlier use, and only four fields are set
            // below. Without Clear, an old patient ID or description would remain.
            Clear(into);
            into.StudyInstanceUID = made.StudyInstanceUID;
            into.StudyDate = made.StudyDate;
            into.StudyTime = made.StudyTime;
            into.PatientsName = made.PatientsName;
            if (readInPlace) {
                // one already listed is left out, and its room given for the next
                if (i > 0 && i % 100 == 0) {
                    // UID "1" was listed in the second round, so the checked AddRead refuses it.
                    // The same room is then offered again with its other texts intact, which is
                    // why putting the UID back is enough.
                    into.StudyInstanceUID = "1";
                    EXPECT_FALSE(list.AddRead(true));
                    EXPECT_EQ(&list.ReadRoom(), &into);
                    into.StudyInstanceUID = made.StudyInstanceUID;
                }
                // Alternates between checked and unchecked adding. The UIDs are all different, so
                // both ways must take the row.
                EXPECT_TRUE(list.AddRead(i % 2 == 0));
            } else {
                list.Add(r, false);
            }
        }
        ASSERT_EQ(list.RowCount(), 700);
        for (int row = 0; row < 700; ++row) {
            const Case& c = cases[static_cast<std::size_t>(row) % std::size(cases)];
            const CStudyData& data = list.Row(row);
            EXPECT_EQ(data.Text(kColDate), FormatLocaleDate(c.date)) << row;
            EXPECT_EQ(data.Text(kColTime), FormatLocaleTime(c.time)) << row;
            EXPECT_EQ(data.Text(kColName), c.shownName) << row;
            for (int column = 0; column < static_cast<int>(list.Columns().size()); ++column)
                ASSERT_EQ(list.Cell(row, column), fresh.Cell(row, column)) << row << ", " << column;
        }
        EXPECT_EQ(list.FindStudyRow("1.2.840.99999.1.2.3.4.5.6.7.8.9.5"), -1);
        // sorted by the keys made as the rows came
        list.Sort(1);
        fresh.Sort(1);
        // Three of the six cases show an empty name and each case recurs more than a hundred
        // times. Comparing UIDs therefore also requires that rows with equal names end up in the
        // same order as in the fresh list.
        for (int row = 0; row < 700; ++row)
            ASSERT_EQ(list.Row(row).Record().StudyInstanceUID, fresh.Row(row).Record().StudyInstanceUID) << row;
    }
}

}  // namespace
}  // namespace korvia::viewer::studies
