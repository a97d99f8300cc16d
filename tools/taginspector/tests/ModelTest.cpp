// The dump and editor's model without a window: value texts, notes and tips, the edit parsing
// table per VR, and a file loaded, edited and saved (dcmdump shows the change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeView>

#include "CommandLine.h"
#include "DataSetModel.h"
#include "InspectorWindow.h"
#include "EditParsing.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/QtApp.h"

using namespace korvia;
using namespace korvia::taginspector;
namespace fs = std::filesystem;

namespace {

// Each case gives the VR, the entered text and what the parser should return: success, message and
// number of values. A refused entry returns no values at all, even if some of its parts were good.
TEST(EditParsing, EntriesPerVR) {
    struct Case {
        const char* vr;
        const char* text;
        bool ok;
        const char* message;
        std::size_t values;
    };
    // One backslash at the end is allowed and adds no value, so "1\" gives one and "A\B\" two, but
    // a number list with an empty or blank part before a backslash is refused. The range follows
    // the VR: 40000 fails as SS, which ends at 32767, and passes as US. An unsigned VR takes no
    // sign, not even "+". An empty text counts as one value.
    const Case cases[] = {
        {"SS", "1\\", true, "", 1},
        {"SS", "1\\\\2", false, "A value is required to be in front of every \"\\\" ", 0},
        {"SS", "\\1", false, "A value is required to be in front of every \"\\\" ", 0},
        {"SS", "1\\  \\2", false, "A value is required to be in front of every \"\\\" ", 0},
        {"SS", "40000", false, "40000 is not in the valid range for short integers.", 0},
        {"SS", "1\\40000", false, "40000 is not in the valid range for short integers.", 0},
        {"SS", "-32768\\ 32767 ", true, "", 2},
        {"SS", "12a", false, "12a is not a valid integer.", 0},
        {"US", "40000", true, "", 1},
        {"US", "-5", false, "-5 is not a valid UNSIGNED integer.", 0},
        {"US", "+5", false, "+5 is not a valid UNSIGNED integer.", 0},
        {"UL", "3000000000", true, "", 1},
        {"SL", "-7\\8", true, "", 2},
        {"FD", "1.5\\2e3", true, "", 2},
        {"FL", "x1", false, "x1 is not a valid real number.", 0},
        {"AT", "0018", true, "", 1},
        {"AT", "0010\\0020", true, "", 1},
        {"AT", "zz", false, "zz is not a valid integer.", 0},
        {"PN", "Doe^John", true, "", 1},
        {"CS", "A\\B\\", true, "", 2},
        {"LO", "", true, "", 1},
        {"US", "", true, "", 1},
    };
    for (const auto& c : cases) {
        ParsedEntry entry = ParseEntry(c.vr, c.text);
        EXPECT_EQ(entry.ok, c.ok) << c.vr << " " << c.text;
        EXPECT_EQ(entry.message, c.message) << c.vr << " " << c.text;
        EXPECT_EQ(entry.values.size(), c.values) << c.vr << " " << c.text;
    }
    // An attribute tag is one 32-bit number, group in the high half: "0018" alone means element
    // 0000 and gives 0x00180000, and "0010\0020" is joined to 0x00100020.
    EXPECT_EQ(std::get<std::uint32_t>(ParseEntry("AT", "0018").values[0]), 0x00180000u);
    EXPECT_EQ(std::get<std::uint32_t>(ParseEntry("AT", "0010\\0020").values[0]), 0x00100020u);
    // std::get throws if the variant holds another type, so this also checks that US is parsed to
    // a 16-bit unsigned number.
    EXPECT_EQ(std::get<std::uint16_t>(ParseEntry("US", "40000").values[0]), 40000);
    // An OB entry is marked as one that is not to be written.
    EXPECT_FALSE(ParseEntry("OB", "1").writes);
}

// Takes the tag texts the rows show as well as malformed ones. Text after the element, as in "FFFE
// E000 (#1)", does not disturb the parsing.
TEST(EditParsing, TagTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* message;
    };
    // The space is looked for near the start: twenty zeros before it count as no space at all. The
    // other refusals name a sign or quote the part that is not hexadecimal.
    const Case cases[] = {
        {"0010  0020", true, ""},
        {"FFFE E000 (#1)", true, ""},
        {"0010-0020", false, "Group and Element must be seperated by a space"},
        {"0010 ", false, "Group and Element must be seperated by a space"},
        {"+010 0020", false, "+ and - signs are not allowed for group and element"},
        {"00G0 0020", false, "'00G0' is not a valid hexidecimal value"},
        {"00000000000000000000 1", false, "Group and Element must be seperated by a space"},
    };
    for (const auto& c : cases) {
        ParsedTag tag = ParseTagText(c.text);
        EXPECT_EQ(tag.ok, c.ok) << c.text;
        EXPECT_EQ(tag.message, c.message) << c.text;
    }
    // The insert menu relies on this answer to leave its entries disabled on rows without a tag.
    EXPECT_FALSE(ParseTagText("Frame").isTag);
    EXPECT_EQ(ParseTagText("FFFE E000 (#1)").element, 0xE000u);
}

TEST(ValueTexts, TablesAndDump) {
    EXPECT_EQ(GetVRDescription("XX"), "????");
    EXPECT_EQ(GetVRDescription(nullptr), "");
    EXPECT_EQ(GetVRDescription("SS"), "Signed Short - 16-bit signed integer");
    // A UID outside the table gives an empty text, unlike an unknown VR name, which gives question
    // marks.
    EXPECT_EQ(GetUIDDescription("1.2.840.10008.1.2.4.90"), "");
    EXPECT_EQ(GetUIDDescription("1.2.840.10008.1.2"), " Transfer Syntax : Implicit VR Little Endian");
    EXPECT_EQ(GetUIDDescription("1.2.840.10008.5.1.4.1.1.2"), "  SOP Class : CT Image Storage");
    EXPECT_EQ(TransferSyntaxList().size(), 24u);
    const unsigned char bytes[] = {0x0A, 0xFF, 0};
    // A null buffer is answered before its length matters, and a length of 0 gives an empty text.
    EXPECT_EQ(HexDump(nullptr, 3), "(null)");
    EXPECT_EQ(HexDump(bytes, 0), "");
    EXPECT_EQ(HexDump(bytes, 2), "0A FF ");
    // The third byte is the end zero, so measuring the buffer as a text finds the same two bytes.
    EXPECT_EQ(HexDump(bytes, static_cast<std::size_t>(-1)), "0A FF ");
    std::string big(600, 'a');
    // At three characters a byte the 600 bytes would take 1800. The expected 1500 shows that a
    // long buffer is cut.
    EXPECT_EQ(HexDump(reinterpret_cast<const unsigned char*>(big.data()), big.size()).size(), 1500u);
    // 77 characters and three dots make 80, so a cut tip is exactly as long as the longest one
    // left whole.
    EXPECT_EQ(CutTip(std::string(81, 'x')), std::string(77, 'x') + "...");
    EXPECT_EQ(CutTip(std::string(80, 'x')), std::string(80, 'x'));
}

// A file of dcmtk's with the cases the texts and edits meet.
class Model : public ::testing::Test {
protected:
    // Starts the library anew for each test and accepts only a normal completion, so the test
    // before must have released it in TearDown. Without the two dcmtk programs the test is
    // skipped, not failed.
    void SetUp() override {
        if (!test::HaveTool("dump2dcm") || !test::HaveTool("dcmdump")) GTEST_SKIP() << "dcmtk is missing";
        ASSERT_EQ(DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr),
                  DK_NORMAL_COMPLETION);
        DK_Register_Application(&app_, "TagInspector");
        file_ = root_.path() / "in.dcm";
        std::string many;
        // The 200 values run from 0 to 199, with a backslash before each but the first: more than
        // the model shows in a cell or lets the user edit.
        for (int i = 0; i < 200; ++i) many += (i ? "\\" : "") + std::to_string(i);
        fs::path dump = root_.path() / "in.txt";
        // The stream is a temporary and closes at the end of this statement. A named stream could
        // still hold text in its buffer when dump2dcm reads the file. The data has an empty date,
        // an attribute tag, a long number list, a sequence with one filled and one empty item, and
        // real numbers.
        std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4]\n"
                            << "(0008,0020) DA []\n(0010,0010) PN [Doe^Jo]\n(0018,1310) US " << many << "\n"
                            << "(0020,000d) UI [1.2.3]\n(0020,000e) UI [1.2.3.1]\n"
                            << "(0020,5000) AT (0020,000d)\n"
                            << "(0028,0008) IS [1]\n(0028,0106) SS 7\n(0018,9219) SS 1\n"
                            << "(0040,0275) SQ (Sequence with undefined length #=2)\n"
                            << "(fffe,e000) na (Item with undefined length #=1)\n(0040,0007) LO [Step]\n"
                            << "(fffe,e00d) na (ItemDelimitationItem)\n"
                            << "(fffe,e000) na (Item with undefined length #=0)\n(fffe,e00d) na (ItemDelimitationItem)\n"
                            << "(fffe,e0dd) na (SequenceDelimitationItem)\n"
                            << "(0070,0311) FD 1.5\\2.5\\3.5\n";
        ASSERT_EQ(test::RunTool("dump2dcm --quiet " + dump.string() + " " + file_.string()), 0);
    }
    void TearDown() override { DK_Library_Release(); }

    // Searches depth first and gives the first row with this tag, so a tag that occurs in several
    // items finds the topmost. The text has two spaces and capital digits, as in "0020  000D". The
    // row belongs to the model and is gone after a load or after its deletion.
    Row* Find(DataSetModel& model, const std::string& tag) {
        // A std::function, because the lambda has to call itself by name for the children.
        std::function<Row*(const std::vector<std::unique_ptr<Row>>&)> walk = [&](const auto& rows) -> Row* {
            for (const auto& row : rows) {
                if (row->text[kTagColumn] == tag) return row.get();
                if (Row* found = walk(row->children)) return found;
            }
            return nullptr;
        };
        return walk(model.Roots());
    }
    std::string Dump(const fs::path& path) { return test::ToolOutput("dcmdump --quiet " + path.string()); }

    test::TempRoot root_;
    int app_ = -1;
    fs::path file_;
    std::vector<std::string> messages_;
};

TEST_F(Model, RowsShowTheValueTextsNotesAndItems) {
    // The sink collects the messages, so a test can check what the user would have been told and
    // no box opens.
    DataSetModel model(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    ASSERT_TRUE(model.LoadFile(file_.string())) << (messages_.empty() ? "" : messages_[0]);
    Row* us = Find(model, "0018  1310");
    ASSERT_TRUE(us);
    std::string expected;
    // The model shows the values 0 to 101, each followed by a backslash, and then " ... ", so the
    // text expected here is built the same way.
    for (int i = 0; i <= 101; ++i) expected += std::to_string(i) + "\\";
    EXPECT_EQ(us->text[kValueColumn], expected + " ... ");
    EXPECT_EQ(us->text[kNotesColumn], " ** Not all values are shown in the value column **");
    EXPECT_FALSE(us->editable[kValueColumn]) << "more than 100 values";
    // An attribute tag is shown in the form the editor takes back, group and element parted by a
    // backslash. Its digits are small, whereas those of the tag column are capitals.
    EXPECT_EQ(Find(model, "0020  5000")->text[kValueColumn], "0020\\000d");
    EXPECT_EQ(Find(model, "0008  0020")->text[kValueColumn], "(empty)");
    // Real numbers are shown with six decimals, whatever the dump had.
    EXPECT_EQ(Find(model, "0070  0311")->text[kValueColumn], "1.500000\\2.500000\\3.500000");
    // Only what the file holds: its meta group has no source title and no private information.
    for (const char* absent : {"0002  0016", "0002  0100", "0002  0102"}) EXPECT_EQ(Find(model, absent), nullptr) << absent;
    ASSERT_NE(Find(model, "0002  0010"), nullptr);
    EXPECT_EQ(Find(model, "0008  0016")->text[kNotesColumn], " SOP Class : Secondary Capture Image Storage");
    EXPECT_EQ(Find(model, "0008  0016")->tipText[kTypeColumn], "Unique ID - string of characters,max 64 bytes ");
    Row* sequence = Find(model, "0040  0275");
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->text[kValueColumn], "");
    ASSERT_EQ(sequence->children.size(), 2u);
    // Items are numbered from 1 in their text, though the list of children starts at 0.
    EXPECT_EQ(sequence->children[0]->text[kTagColumn], "FFFE E000 (#1)");
    EXPECT_EQ(sequence->children[0]->children.size(), 1u);
    EXPECT_TRUE(sequence->children[1]->children.empty()) << "the empty item has no rows";
    EXPECT_EQ(DataSetModel::IconOf(*sequence), RowIcon::Sequence);
    EXPECT_EQ(DataSetModel::IconOf(*sequence->children[0]), RowIcon::Item);

    // Sorting by Length is numeric, by Description without case.
    model.SortByColumn(kLengthColumn, true);
    // Compares neighbours as numbers. Sorted as text, a length of 10 would come before 4.
    // std::stoul throws on a length that is not a number, which would fail the test too.
    for (std::size_t i = 1; i < model.Roots().size(); ++i) {
        EXPECT_LE(std::stoul(model.Roots()[i - 1]->text[kLengthColumn]), std::stoul(model.Roots()[i]->text[kLengthColumn]));
    }
}

// The elements dcmdump lists for a file, in its order: tag, VR, length, and the value text for
// texts and numbers (a text's brackets taken off).
struct Listed {
    std::string tag, vr, length, value;
};

// Reads dcmdump's listing line by line and turns each element into the form the model uses, so
// that the two lists can be compared entry by entry.
std::vector<Listed> DcmdumpElements(const fs::path& path) {
    std::vector<Listed> out;
    // -Un keeps UIDs as numbers instead of names, and +L prints long values in full. Without them
    // the texts would differ from the model's.
    std::istringstream lines(test::ToolOutput("dcmdump --quiet -Un +L " + path.string()));
    std::string text;
    while (std::getline(lines, text)) {
        // "(gggg,eeee) VR value  # length, multiplicity Name", indented in items
        std::size_t open = text.find_first_not_of(' ');
        // The last " # " is taken, so that one inside the value does not cut it short.
        std::size_t hash = text.rfind(" # ");
        if (open == std::string::npos || text.compare(open, 1, "(") != 0 || text.size() < open + 15 ||
            hash == std::string::npos || hash < open + 14)
            continue;
        // Offsets count from the bracket: group at 1, element at 6, VR at 12 and value at 15.
        // Lines without this shape, such as headings and blank ones, were passed over above.
        std::string group = text.substr(open + 1, 4), element = text.substr(open + 6, 4);
        // Items and delimiters are left out here, as ModelElements leaves out the item rows.
        if (group == "fffe") continue;
        std::string value = text.substr(open + 15, hash - open - 15);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (value == "(no value available)") value.clear();
        // Texts stand in square brackets in dcmdump's listing, so "[Doe^Jo]" becomes "Doe^Jo",
        // while numbers have none and stay as they are.
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
        // The length lies between the "#" and the next comma and is padded on the left: "#   6, 1
        // PatientName" gives "6".
        std::string length = text.substr(hash + 3, text.find(',', hash) - hash - 3);
        length.erase(0, length.find_first_not_of(' '));
        std::string tag = group + "  " + element;
        // Turns "0020  000d" into "0020  000D". The cast is needed because std::toupper is
        // undefined for negative char values.
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back({tag, text.substr(open + 12, 2), length, value});
    }
    return out;
}

// What the model lists, in the same order and form.
void ModelElements(const std::vector<std::unique_ptr<Row>>& rows, std::vector<Listed>& out) {
    for (const auto& row : rows) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The call for the children stands outside the condition, so the elements of an
        // item are listed although the item is not.
        if (row->text[kTagColumn].rfind("FFFE E000", 0) != 0) {
            out.push_back({row->text[kTagColumn], row->text[kTypeColumn], row->text[kLengthColumn], row->text[kValueColumn]});
        }
        ModelElements(row->children, out);
    }
}

// Every element of the file as dcmdump lists it: same order and VR, the same length (sequences
// aside, whose length dcmdump gives in bytes) and, for texts and integers, the same value.
void ExpectListedAsDcmdump(int app, const fs::path& path) {
    SCOPED_TRACE(path.string());
    std::string failure;
    // The model gives the reason for a failed load only through the sink, so it is kept for the
    // assertion below.
    DataSetModel model(app, [&](const std::string&, const std::string& text) { failure = text; });
    ASSERT_TRUE(model.LoadFile(path.string())) << failure;
    std::vector<Listed> ours;
    ModelElements(model.Roots(), ours);
    std::vector<Listed> theirs = DcmdumpElements(path);
    // The loop below uses one position for both lists and would read past the end of the shorter
    // one. The assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size());
    // The VRs that both sides write alike. AT is not among them: the model shows 0020\000d where
    // dcmdump shows (0020,000d).
    static const std::set<std::string> compared = {"AE", "AS", "CS", "DA", "DT", "IS", "LO", "LT", "PN", "SH",
                                                   "ST", "TM", "UT", "UI", "US", "SS", "UL", "SL"};
    // each value without its trailing spaces, which the toolkit does not keep
    auto trimmed = [](const std::string& v) {
        std::string out, one;
        // The model's "(empty)" becomes an empty text, as dcmdump's "(no value available)" did
        // when it was read.
        std::istringstream values(v == "(empty)" ? std::string() : v);
        for (bool first = true; std::getline(values, one, '\\'); first = false) {
            while (!one.empty() && (one.back() == ' ' || one.back() == '\0')) one.pop_back();
            // The parts are joined again with their backslashes, so "A \B " becomes "A\B" and the
            // number of values still counts.
            out += (first ? "" : "\\") + one;
        }
        return out;
    };
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(theirs[i].tag);
        // Ends the comparison at the first tag that differs, since every later pair would be
        // shifted.
        ASSERT_EQ(ours[i].tag, theirs[i].tag);
        EXPECT_EQ(ours[i].vr, theirs[i].vr);
        // Besides sequences, elements of undefined length are passed over, which dcmdump marks
        // "u/l".
        if (theirs[i].vr != "SQ" && theirs[i].length != "u/l") {
            EXPECT_EQ(ours[i].length, theirs[i].length);
        }
        // A value of 200 characters or more, or one the model has shortened, is compared by tag,
        // VR and length only.
        bool whole = theirs[i].value.size() < 200 && ours[i].value.find(" ... ") == std::string::npos;
        if (compared.count(theirs[i].vr) && whole) {
            EXPECT_EQ(trimmed(ours[i].value), trimmed(theirs[i].value));
        }
    }
}

// Items of several elements, nested sequences, empty and odd-length texts: the listing goes on
// after each sequence and every length is the encoded one.
TEST_F(Model, EveryElementIsListedAsDcmdumpListsIt) {
    fs::path dump = root_.path() / "nested.txt";
    // The first sequence has another one inside its first item, and a second item and plain
    // elements after that. The last one holds an empty sequence followed by a further element.
    // Texts such as "ABC" have an odd length, and DICOM pads them to an even one, so 3 characters
    // must be listed as 4.
    std::ofstream(dump) << "(0008,0005) CS [ISO_IR 100]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
                        << "(0008,0018) UI [1.2.3.45]\n(0008,0020) DA []\n(0008,0060) CS [CT]\n"
                        << "(0008,1140) SQ (Sequence with explicit length #=2)\n"
                        << "(fffe,e000) na (Item with explicit length #=3)\n(0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]\n"
                        << "(0008,1155) UI [1.2.3.4.5]\n(0008,9215) SQ (Sequence with explicit length #=1)\n"
                        << "(fffe,e000) na (Item with explicit length #=2)\n(0008,0100) SH [113062]\n"
                        << "(0008,0102) SH [DCM]\n(fffe,e00d) na (ItemDelimitationItem)\n"
                        << "(fffe,e0dd) na (SequenceDelimitationItem)\n(fffe,e00d) na (ItemDelimitationItem)\n"
                        << "(fffe,e000) na (Item with explicit length #=2)\n(0008,1150) UI [1.2.3]\n"
                        << "(0008,1155) UI [1.2.3.6]\n(fffe,e00d) na (ItemDelimitationItem)\n"
                        << "(fffe,e0dd) na (SequenceDelimitationItem)\n"
                        << "(0010,0010) PN [Doe^Jane]\n(0010,0020) LO [ABC]\n(0018,0015) CS [CHEST\\ABDOMEN]\n"
                        << "(0020,000d) UI [1.2.3]\n(0020,0013) IS [7]\n(0028,0010) US 2\n(0028,0106) SS -3\n"
                        << "(0040,a160) UT [Findings of the day]\n(0008,1161) UL\n(0018,1310) US\n(0070,0311) FD\n"
                        << "(0040,0275) SQ (Sequence with undefined length #=1)\n"
                        << "(fffe,e000) na (Item with undefined length #=3)\n(0040,0007) LO [Step]\n"
                        << "(0040,0008) SQ (Sequence with undefined length #=0)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                        << "(0040,0009) SH []\n(fffe,e00d) na (ItemDelimitationItem)\n"
                        << "(fffe,e0dd) na (SequenceDelimitationItem)\n(7fe0,0010) OB 01\\02\\03\\04\n";
    fs::path nested = root_.path() / "nested.dcm";
    ASSERT_EQ(test::RunTool("dump2dcm --quiet " + dump.string() + " " + nested.string()), 0);
    ExpectListedAsDcmdump(app_, nested);
    ExpectListedAsDcmdump(app_, file_);
    // a corpus of real files, where one is given
    if (const char* corpus = std::getenv("KORVIA_TAGINSPECTOR_CORPUS")) {
        for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
            // Only files that dcmdump itself can read take part, because there would be no listing
            // to compare the others with.
            if (entry.is_regular_file() && test::RunTool("dcmdump --quiet " + entry.path().string() + " >/dev/null") == 0)
                ExpectListedAsDcmdump(app_, entry.path());
        }
    }
}

TEST_F(Model, EditsDeletesAndInsertsReachTheSavedFile) {
    DataSetModel model(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    ASSERT_TRUE(model.LoadFile(file_.string()));
    Row* ss = Find(model, "0028  0106");
    ASSERT_TRUE(ss);
    // Rows can be edited only once the edit mode is on, and even then not in the tag column, as
    // the checks below show.
    EXPECT_FALSE(model.CanEdit(*ss, kValueColumn)) << "edit mode is off";
    model.SetEditMode(true);
    ASSERT_TRUE(model.CanEdit(*ss, kValueColumn));
    EXPECT_FALSE(model.CanEdit(*ss, kTagColumn));

    // A failed multi-value entry writes nothing.
    model.EndCellEdit(*ss, kValueColumn, "3\\40000");
    // The 3 was valid by itself but came with a bad value. That nothing was stored is checked at
    // the end, where the saved file still has SS 7.
    EXPECT_EQ(ss->color[kValueColumn], kErrorColor);
    EXPECT_EQ(ss->tipText[kValueColumn], "40000 is not in the valid range for short integers.");
    model.EndCellEdit(*Find(model, "0010  0010"), kValueColumn, "Roe^Ann");
    model.EndCellEdit(*Find(model, "0020  5000"), kValueColumn, "0010\\0020");

    // Despite its name the pointer stands for the SS element (0018,9219). The deletion ends the
    // row it points at, so the check afterwards searches by tag.
    Row* pixels = Find(model, "0018  9219");
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(model.DeleteRow(*pixels));
    EXPECT_FALSE(Find(model, "0018  9219"));
    EXPECT_FALSE(model.DeleteRow(*Find(model, "0040  0275")->children[0])) << "item rows stay";

    // Any top-level row will do as the place to insert at; the first one is always there.
    Row* root = model.Roots().front().get();
    // An item needs a sequence around it, and the chosen row is a plain top-level element. A
    // refused insertion returns null and says why through the sink.
    EXPECT_FALSE(model.InsertTag(root, "FFFE", "E000", "-NONE-"));
    EXPECT_EQ(messages_.back(), "ITEM tags can only be inserted within a Sequence (SQ) tag.");
    EXPECT_FALSE(model.InsertTag(root, "0010", "0010", "PN - Person Name"));
    EXPECT_EQ(messages_.back(), "This tag already exists.");
    // Not in the file yet, so a row comes back, and it can be given a value at once.
    Row* added = model.InsertTag(root, "0008", "1030", "LO - Long String");
    ASSERT_TRUE(added);
    model.EndCellEdit(*added, kValueColumn, "Chest");

    fs::path out = root_.path() / "out.dcm";
    ASSERT_TRUE(model.SaveAs(out.string()));
    // Read back with dcmdump and not with the model, so the check rests on the file's bytes and
    // not on what the model believes it wrote.
    std::string dump = Dump(out);
    EXPECT_NE(dump.find("(0010,0010) PN [Roe^Ann]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0028,0106) SS 7"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0020,5000) AT (0010,0020)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0008,1030) LO [Chest]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("(0018,9219)"), std::string::npos) << dump;
}

// The toolkit keeps a value it calls invalid; the editor must not: a refused entry leaves the
// element as it was, in the data set and in the saved file, and the message says what the VR takes.
TEST_F(Model, ARefusedValueLeavesTheElementAsItWasAndSaysWhatTheVRTakes) {
    DataSetModel model(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    ASSERT_TRUE(model.LoadFile(file_.string()));
    model.SetEditMode(true);
    // A null message marks an entry that has to be accepted. The kept text is what dcmdump must
    // find in the saved file: the old value after a refusal, the new one otherwise.
    struct Case {
        const char* tag;
        const char* entered;
        const char* message;
        const char* kept;  // the element in the saved file
    } cases[] = {
        {"0008  0020", "20251345", "\"20251345\" is not a valid DA value: DA takes a date as YYYYMMDD, such as 20250131.",
         "(0008,0020) DA (no value available)"},
        {"0020  000D", "1.2.3\\1.2.x", "\"1.2.x\" is not a valid UI value: UI takes a UID of digits and dots, at most 64 "
         "characters, such as 1.2.840.10008.1.2.", "(0020,000d) UI [1.2.3]"},
        {"0010  0010", "Doe^Jo\\Roe^Ann", nullptr, "(0010,0010) PN [Doe^Jo\\Roe^Ann]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        messages_.clear();
        Row* row = Find(model, c.tag);
        ASSERT_TRUE(row);
        // For the UID list "1.2.3\1.2.x" only the second value is bad. The message names just that
        // one, and the element keeps its old value as a whole.
        model.EndCellEdit(*row, kValueColumn, c.entered);
        if (c.message) {
            EXPECT_EQ(row->color[kValueColumn], kErrorColor);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], c.message);
        } else {
            // What is streamed after an expectation is evaluated only when it fails, so front() is
            // not called on an empty list.
            EXPECT_TRUE(messages_.empty()) << messages_.front();
        }
    }
    fs::path out = root_.path() / "refused.dcm";
    ASSERT_TRUE(model.SaveAs(out.string()));
    const std::string dump = Dump(out);
    for (const Case& c : cases) EXPECT_NE(dump.find(c.kept), std::string::npos) << c.kept << "\n" << dump;

    // the edited row's length is the one the saved file has
    DataSetModel saved(app_);
    ASSERT_TRUE(saved.LoadFile(out.string()));
    // "Doe^Jo\Roe^Ann" takes 6 + 1 + 7 = 14 characters where the old name took 6. Comparing with a
    // model that loaded the saved file shows that the length was brought up to date at the edit.
    EXPECT_EQ(Find(model, "0010  0010")->text[kLengthColumn], Find(saved, "0010  0010")->text[kLengthColumn]);
    EXPECT_NE(Find(model, "0010  0010")->text[kLengthColumn], "6");
    EXPECT_EQ(model.Path(), out.string()) << "the file shown is the one saved";
}

TEST_F(Model, AFailedLoadLeavesNoRowsOfTheOldFile) {
    DataSetModel model(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    ASSERT_TRUE(model.LoadFile(file_.string()));
    // The load that fails follows one that worked, because only then are there old rows that could
    // be left standing.
    EXPECT_FALSE(model.LoadFile((root_.path() / "missing.dcm").string()));
    EXPECT_TRUE(model.Roots().empty());
    EXPECT_FALSE(model.HasFile());
    // With no file held there is nothing to read again, so Reload answers false.
    EXPECT_FALSE(model.Reload());
    ASSERT_FALSE(messages_.empty());
    // Only the beginning is compared; the rest of the message may vary with the cause.
    EXPECT_EQ(messages_.back().rfind("There was an error opening the file: ", 0), 0u);
}

TEST_F(Model, TheInsertDialogLooksUpTags) {
    auto name = DataSetModel::LookupTag("0010", "0010");
    EXPECT_EQ(name.typeEntry, "PN - Person Name");
    EXPECT_TRUE(name.okEnabled);
    // An odd group number marks a private tag, which has no dictionary entry here. The dialog then
    // offers a code string as its type.
    auto privateTag = DataSetModel::LookupTag("0011", "1010");
    EXPECT_EQ(privateTag.typeEntry, "CS - Code String");
    EXPECT_EQ(privateTag.description, "Private tag");
    EXPECT_EQ(DataSetModel::LookupTag("", "").description, "Please enter the group and element");
    // Three digits are not enough: the OK button stays disabled until the group is complete. A
    // fourth digit that is not hexadecimal is named as an invalid group.
    EXPECT_FALSE(DataSetModel::LookupTag("001", "0010").okEnabled);
    EXPECT_EQ(DataSetModel::LookupTag("00G0", "0010").description, "Invalid group value");
}

// The order is negative, zero or positive for before, equal or after. As binary, 101 is 5 and 11
// is 3, so it comes later. As decimal, 9 comes before 10, where a text comparison would turn them
// round. Texts that a kind cannot read, such as "yesterday" as a date, compare as equal.
TEST(TreeGrid, ComparisonKinds) {
    struct Case {
        CompareKind kind;
        const char *a, *b;
        int order;
    } cases[] = {
        {CompareKind::Text, "abc", "ABD", -1},   {CompareKind::Text, "Same", "sAME", 0},
        {CompareKind::Binary, "101", "11", 1},   {CompareKind::Binary, "2", "1", 0},  // not binary: equal
        {CompareKind::Hex, "FF", "1A", 1},       {CompareKind::Hex, "0010", "00E0", -1},
        {CompareKind::Decimal, "9", "10", -1},   {CompareKind::Decimal, "-1", "3", 0},
        {CompareKind::DateTime, "2026-12-16 10:00:00", "20261215", 1},
        {CompareKind::DateTime, "20261216", "2026-12-16", 0},
        {CompareKind::DateTime, "yesterday", "20261216", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareTexts(c.kind, c.a, c.b), c.order) << c.a << " " << c.b;
}

// Without a file the window is maximised whatever the options say; with one, only "max" does it.
// "-Max" is taken as an unknown option and dropped, so it neither maximises nor becomes the file.
// Of two files the last one wins.
TEST(CommandLine, OptionsAndFiles) {
    struct Case {
        std::vector<std::string> arguments;
        std::string file;
        bool maximized;
    };
    const Case cases[] = {
        {{}, "", true},
        {{"/data/a.dcm"}, "/data/a.dcm", false},
        {{"-max", "a.dcm"}, "a.dcm", true},
        {{"a.dcm", "/max"}, "a.dcm", true},
        {{"-Max", "a.dcm"}, "a.dcm", false},
        {{"a.dcm", "b.dcm"}, "b.dcm", false},
    };
    for (const auto& c : cases) {
        StartRequest request = ParseCommandLine(c.arguments);
        EXPECT_EQ(request.file, c.file);
        EXPECT_EQ(request.maximized, c.maximized);
    }
}

// The window offscreen: a file opened, a value edited through the Qt model, saved.
TEST_F(Model, TheWindowOpensEditsAndSavesAFile) {
    // Comes before the window, because Qt cannot build a widget without an application object.
    korvia::test::QtApp();
    InspectorWindow window(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    window.show();
    window.OpenFile(QString::fromStdString(file_.string()));
    EXPECT_EQ(window.windowTitle(), "Korvia DICOM Dump [in.dcm]");
    Row* name = Find(window.Model(), "0010  0010");
    ASSERT_TRUE(name);
    // The same index serves before and after the mode is switched. That works because the mode
    // changes only what flags() answers and does not reset the model.
    QModelIndex value = window.ItemModel().IndexOf(name, kValueColumn);
    EXPECT_FALSE(window.ItemModel().flags(value) & Qt::ItemIsEditable) << "view mode";
    window.SetEditMode(true);
    ASSERT_TRUE(window.ItemModel().flags(value) & Qt::ItemIsEditable);
    // This is the way a view's editor hands in its text, so it takes in the Qt model's own checks
    // too.
    EXPECT_TRUE(window.ItemModel().setData(value, "Poe^Edgar", Qt::EditRole));
    EXPECT_EQ(window.ItemModel().data(value, Qt::DisplayRole).toString(), "Poe^Edgar");
    fs::path out = root_.path() / "saved.dcm";
    window.SaveAs(QString::fromStdString(out.string()));
    EXPECT_NE(Dump(out).find("(0010,0010) PN [Poe^Edgar]"), std::string::npos) << Dump(out);
    EXPECT_EQ(window.windowTitle(), "Korvia DICOM Dump [saved.dcm]");
    // "Poe^Edgar" has 9 characters and is padded to an even 10. The row pointer still holds, as
    // saving does not build the rows again.
    EXPECT_EQ(window.ItemModel().data(window.ItemModel().IndexOf(name, kLengthColumn), Qt::DisplayRole).toString(), "10");
    EXPECT_EQ(window.Grid().model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Group - Element");
}

// The grid's own behaviour on the Qt view: folding, keypad keys, check marks, Delete, Escape.
TEST_F(Model, TheGridFoldsDeletesChecksAndCancelsLikeTheTreeGrid) {
    korvia::test::QtApp();
    InspectorWindow window(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    EXPECT_GE(window.width(), 800) << "a normal-sized window";
    EXPECT_EQ(window.AboutAction().text(), "&About Korvia DICOM Dump...");
    window.show();
    window.OpenFile(QString::fromStdString(file_.string()));
    EXPECT_GE(window.Waiting().shown, 2) << "reading, then processing";
    EXPECT_FALSE(window.Waiting().isVisible());
    TreeGridView& grid = window.Grid();
    DataSetItemModel& items = window.ItemModel();
    // Sends the key straight to the grid and returns when it has been handled, so neither the
    // keyboard focus nor the event loop matters.
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&grid, &press);
    };

    Row* sequence = Find(window.Model(), "0040  0275");
    ASSERT_TRUE(sequence);
    const QModelIndex seq = items.IndexOf(sequence);
    const QModelIndex item = items.index(0, 0, seq);
    grid.expand(seq);
    grid.expand(item);
    // Closing the sequence has to fold the item below it as well. After the sequence is opened
    // again, an item still open would show that only the outer node was closed.
    grid.collapse(seq);
    grid.expand(seq);
    EXPECT_FALSE(grid.isExpanded(item)) << "children come back closed";
    grid.expand(item);
    // The first element inside the item has no children, so "-" must not close anything, not even
    // the node it lies in.
    grid.setCurrentIndex(items.index(0, 0, item));  // a leaf
    key(Qt::Key_Minus);
    EXPECT_TRUE(grid.isExpanded(item) && grid.isExpanded(seq)) << "\"-\" on a leaf does nothing";
    grid.setCurrentIndex(seq);
    key(Qt::Key_Minus);
    EXPECT_FALSE(grid.isExpanded(seq));
    // Unlike "+", this opens the whole branch, so the item is open again together with its
    // sequence.
    key(Qt::Key_Asterisk);
    EXPECT_TRUE(grid.isExpanded(seq));
    EXPECT_TRUE(grid.isExpanded(item));

    // Check marks, where the grid has them.
    items.SetCheckBoxes(true);
    // There are two switches: the model's draws the marks and accepts their change, the grid's
    // makes Space turn them. The sequence is still the current row from above.
    grid.checkBoxes = true;
    key(Qt::Key_Space);
    EXPECT_TRUE(sequence->checked);
    key(Qt::Key_Space);
    EXPECT_FALSE(sequence->checked);

    // Escape in an edit box keeps the cell's text.
    window.SetEditMode(true);
    Row* name = Find(window.Model(), "0010  0010");
    ASSERT_TRUE(name);
    const QModelIndex value = items.IndexOf(name, kValueColumn);
    grid.setCurrentIndex(value);
    // Opens the editor only because the edit mode is on. The view makes it a child of its
    // viewport, where it is found by its type.
    grid.edit(value);
    auto* editor = grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("Changed^Name");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(editor, &escape);
    // Lets queued work finish first, so that a text stored late would still be noticed.
    QApplication::processEvents();
    EXPECT_EQ(items.data(value, Qt::DisplayRole).toString(), "Doe^Jo");

    // Delete: the row above takes the selection; deleting the first row leaves none. The open
    // sequence stays open.
    const QModelIndex second = items.index(1, 0);
    // Kept as a row and not as an index, because the deletion resets the model and makes every
    // index invalid.
    Row* first = items.RowAt(items.index(0, 0));
    grid.setCurrentIndex(second);
    key(Qt::Key_Delete);
    EXPECT_EQ(items.RowAt(grid.currentIndex()), first);
    // The index is asked for again after the reset. The grid knows the sequence by its address and
    // opens it once more.
    EXPECT_TRUE(grid.isExpanded(items.IndexOf(sequence)));
    grid.setCurrentIndex(items.index(0, 0));
    // No row lies above the first one, so nothing is selected in its place.
    key(Qt::Key_Delete);
    EXPECT_FALSE(grid.currentIndex().isValid());
    EXPECT_TRUE(grid.selectionModel()->selectedIndexes().isEmpty());
}

// Values in other character sets: shown converted, written back in their own set, kept byte for
// byte when closed unchanged, and refused when a character does not fit the set.
struct CharsetCase {
    // The value of the character set element; it may begin with a backslash when its first value
    // is empty.
    const char* specific;  // (0008,0005)
    std::string bytes;     // a person name as stored
    const char* shown;
    const char* refused;   // a character the set cannot hold, or null
};

// The stored bytes are written as escapes, the shown texts as UTF-8. In the Japanese case escape
// sequences switch the set and return to ASCII before each "^" and "=". The last case has no
// refused character, because UTF-8 can hold them all.
const CharsetCase kCharsetCases[] = {
    {"ISO_IR 100", "M\xfcller^J\xf6rg", "Müller^Jörg", "Ж"},
    {"ISO_IR 144", "\xb8\xd2\xd0\xdd\xde\xd2^\xbf\xf1\xe2\xe0", "Иванов^Пётр", "Ω"},
    {"\\ISO 2022 IR 87",
     "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
     "Yamada^Tarou=山田^太郎=やまだ^たろう", "é"},
    {"ISO_IR 192", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1", "Wang^XiaoDong=王^小東", nullptr},
};

// Builds on the other test class for its library start, its temporary directory and its search for
// rows. Only the two helpers for raw bytes are new.
class Charsets : public Model {
protected:
    // A file whose patient's name holds `bytes`; the referring physician's name starts as "X".
    fs::path Make(const CharsetCase& c, const std::string& name) {
        fs::path dump = root_.path() / (name + ".txt"), file = root_.path() / (name + ".dcm");
        // Opened as binary so that the bytes of the name reach the dump unchanged.
        std::ofstream(dump, std::ios::binary)
            << "(0008,0005) CS [" << c.specific << "]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
            << "(0008,0018) UI [1.2.3.4]\n(0008,0090) PN [X]\n(0010,0010) PN [" << c.bytes << "]\n";
        // An assertion that returns early needs a function without a result, so this one only
        // expects.
        EXPECT_EQ(test::RunTool("dump2dcm --quiet " + dump.string() + " " + file.string()), 0);
        return file;
    }
    // A person name as the saved file stores it, without its pad.
    std::string Stored(const fs::path& file, std::uint32_t tag) {
        // Reads the value through the toolkit and not through the model, which would convert it
        // and hide the stored bytes.
        kvdkt::CDICOMFile saved(app_);
        saved.Open(file.string(), false);
        kvdkt::CVR vr = saved.GetVR(tag);
        std::string bytes(reinterpret_cast<const char*>(vr.GetBuffer()), vr.GetLength());
        // Cuts at the first zero byte, if there is one; the spaces used as padding go next. The
        // expected bytes can then be compared without regard to an even length.
        bytes.erase(std::find(bytes.begin(), bytes.end(), '\0'), bytes.end());
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        return bytes;
    }
};

TEST_F(Charsets, ValuesAreShownAndWrittenInTheDataSetsCharacterSet) {
    int n = 0;
    for (const auto& c : kCharsetCases) {
        SCOPED_TRACE(c.specific);
        // The counter keeps the files of the cases apart: the first case reads "set0.dcm" and, the
        // counter having moved on, writes "out1.dcm".
        fs::path in = Make(c, "set" + std::to_string(n++));
        messages_.clear();
        DataSetModel model(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
        ASSERT_TRUE(model.LoadFile(in.string()));
        model.SetEditMode(true);
        Row* name = Find(model, "0010  0010");
        Row* physician = Find(model, "0008  0090");
        ASSERT_TRUE(name && physician);
        EXPECT_EQ(name->text[kValueColumn], c.shown);
        EXPECT_EQ(name->editText[kValueColumn], c.shown) << "the edit box starts with the shown text";
        EXPECT_EQ(Find(model, "0008  0005")->text[kValueColumn], c.specific) << "code strings stay as stored";

        // Closing the editor without a change must keep the stored bytes, and not merely store a
        // text that looks the same.
        model.EndCellEdit(*name, kValueColumn, c.shown);  // closed unchanged
        // This one really is an edit, as the element held "X". The shown text has to be turned
        // into the data set's own bytes, which are compared with the stored name below.
        model.EndCellEdit(*physician, kValueColumn, c.shown);
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        if (c.refused) {
            // The bad character stands between good ones, and a second value follows. The message
            // must name just that character, and nothing of the entry may be stored.
            model.EndCellEdit(*physician, kValueColumn, std::string("A") + c.refused + "\\B");
            EXPECT_EQ(physician->color[kValueColumn], kErrorColor);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], std::string("\"") + c.refused + "\" cannot be stored in the character set " +
                                        (c.specific[0] == '\\' ? c.specific + 1 : c.specific) + " of this data set.");
        }
        fs::path out = root_.path() / ("out" + std::to_string(n) + ".dcm");
        ASSERT_TRUE(model.SaveAs(out.string()));
        EXPECT_EQ(Stored(out, 0x00100010), c.bytes) << "an unedited value keeps its bytes";
        // The accepted name came before the refused entry, so it is the one that must still be in
        // the file.
        EXPECT_EQ(Stored(out, 0x00080090), c.bytes) << "an edited value is stored in the set, a refused one not at all";

        DataSetModel again(app_);
        // A model without any history of the edits must show the same name, which proves that the
        // file's bytes and its character set agree.
        ASSERT_TRUE(again.LoadFile(out.string()));
        EXPECT_EQ(Find(again, "0008  0090")->text[kValueColumn], c.shown);
    }
}

TEST_F(Charsets, TheWindowShowsAndEditsACyrillicName) {
    korvia::test::QtApp();
    fs::path in = Make(kCharsetCases[1], "cyrillic");
    InspectorWindow window(app_, [this](const std::string&, const std::string& text) { messages_.push_back(text); });
    window.show();
    window.OpenFile(QString::fromStdString(in.string()));
    Row* name = Find(window.Model(), "0010  0010");
    ASSERT_TRUE(name);
    DataSetItemModel& items = window.ItemModel();
    const QModelIndex value = items.IndexOf(name, kValueColumn);
    EXPECT_EQ(items.data(value, Qt::DisplayRole).toString(), QString::fromUtf8("Иванов^Пётр"));

    window.SetEditMode(true);
    TreeGridView& grid = window.Grid();
    grid.setCurrentIndex(value);
    grid.edit(value);
    auto* editor = grid.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The edit box has to start with readable text and not with the stored bytes, since it is this
    // text that is converted back.
    EXPECT_EQ(editor->text(), QString::fromUtf8("Иванов^Пётр"));
    editor->setText(QString::fromUtf8("Сидоров"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    // The view stores the text only after Enter itself has been handled, from the event queue, so
    // the cell is read after the queue has run.
    QApplication::processEvents();
    EXPECT_EQ(items.data(value, Qt::DisplayRole).toString(), QString::fromUtf8("Сидоров"));
    fs::path out = root_.path() / "cyrillic-out.dcm";
    window.SaveAs(QString::fromStdString(out.string()));
    // Seven letters give seven bytes in this one-byte set; in UTF-8 they would take fourteen. The
    // pad that makes the length even has been removed by Stored.
    EXPECT_EQ(Stored(out, 0x00100010), "\xc1\xd8\xd4\xde\xe0\xde\xd2");
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
