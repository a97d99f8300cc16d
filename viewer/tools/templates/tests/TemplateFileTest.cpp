// The template file: reading rules, the written layout and its checksum, turning, groups, and
// the index built from a folder of templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/templates/Template.h"
#include "korvia/viewer/templates/TemplateIndex.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::templates;

namespace {

// Binary mode keeps the CR LF pairs, which the layout checks compare.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file can be read straight
    // afterwards.
    std::ofstream(p, std::ios::binary) << text;
}

// A file in the layout the writer uses, lines ended by `eol`, with its checksum.
std::string Kvt(const std::string& body, const std::string& eol = "\r\n") {
    std::string text;
    std::istringstream lines(body);
    for (std::string l; std::getline(lines, l);) text += l + eol;
    text += "EOF" + eol;
    // The checksum covers the whole text up to and including the EOF line and its line end.
    return text + std::to_string(TemplateChecksum(text)) + eol;
}

// Two lines from the corner (10, 20), one 100 to the right and one 50 down, give an outline of 100
// x 50. The unequal sides make a quarter turn visible in width and height.
const char* kStem =
    "MANUFACTURER\n Acme\nLOCATION\n Hip\nNAME\n Stem\nVIEW\n AP\nSIZE\n 12\nSCALE\n 1\n"
    "ATTACHMENT\n Neck\n 10\n 0\nLINE\n 10\n 20\n 110\n 20\n 0\n 1\nLINE\n 10\n 20\n 10\n 70\n 1\n 1\n";

}  // namespace

TEST(TemplateFile, SavedTemplatesReadBackWithEqualChecksumsAndAnyEditBreaksThem) {
    korvia::test::TempRoot root;
    const fs::path source = root.path() / "stem.kvt";
    WriteAll(source, Kvt(kStem));
    CTemplate t;
    ASSERT_TRUE(t.Load(source.string()));
    t.Rotate(90);
    ASSERT_TRUE(t.Save((root.path() / "turned").string()));  // ".kvt" is added
    const std::string saved = ReadAll(root.path() / "turned.kvt");
    EXPECT_NE(saved.find("MANUFACTURER\r\n Acme\r\nLOCATION"), std::string::npos) << "values start with a space";
    EXPECT_NE(saved.find("SCALE\r\n 1\r\nDATE"), std::string::npos) << saved;

    CTemplate back;
    ASSERT_TRUE(back.Load((root.path() / "turned.kvt").string()));
    EXPECT_TRUE(back.ChecksumsAgree());
    EXPECT_EQ(back.manufacturer, "Acme") << "the written space is not read back";
    // the outline was saved turned: 100 x 50 became 50 x 100
    EXPECT_NEAR(back.width, 50, 1e-5);
    EXPECT_NEAR(back.height, 100, 1e-5);

    // Each edit is made on the saved text, and the checksum line at its end stays as written.
    struct Edit {
        const char* what;
        std::string text;
        bool agree;
    };
    std::string spaced = saved, lfOnly, lettered = saved;
    // The added space changes nothing in the value that is read, since leading blanks go, but it
    // must still break the checksum.
    spaced.insert(saved.find("Acme"), " ");
    for (char c : saved)
        if (c != '\r') lfOnly += c;
    // Turns "Acme" into "Bcme", so the length of the text stays the same.
    lettered[saved.find("Acme")] = 'B';
    for (const Edit& e : {Edit{"a space added", spaced, false}, Edit{"one letter changed", lettered, false},
                          Edit{"the same text with LF line ends", lfOnly, true}}) {
        WriteAll(root.path() / "edited.kvt", e.text);
        CTemplate edited;
        ASSERT_TRUE(edited.Load((root.path() / "edited.kvt").string())) << e.what;
        EXPECT_EQ(edited.ChecksumsAgree(), e.agree) << e.what;
    }
}

TEST(TemplateFile, ReadingRules) {
    korvia::test::TempRoot root;
    const fs::path file = root.path() / "t.kvt";
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const std::string noChecksum = "NAME\n X\nEOF\n";
    // In "NAME" followed by "EOF" the second line is used up as the name, so no end line is left
    // and the load fails. The scale cases do have an end and a checksum line, so it is the scale
    // that fails them.
    for (const Case& c : {Case{"no EOF line", "NAME\n X\nLINE\n 0\n 0\n 1\n 1\n 0\n 1\n", false},
                          Case{"a value line that is EOF is a value", "NAME\nEOF\n", false},
                          Case{"a scale of 0", "SCALE\n 0\nEOF\n0\n", false},
                          Case{"a negative scale", "SCALE\n -2\nEOF\n0\n", false},
                          Case{"no checksum line", noChecksum, true}, Case{"an empty file", "", false}}) {
        WriteAll(file, c.text);
        CTemplate t;
        EXPECT_EQ(t.Load(file.string()), c.loads) << c.what;
    }
    {
        CTemplate t;
        EXPECT_FALSE(t.Load((root.path() / "missing.kvt").string()));
        WriteAll(file, noChecksum);
        // The object whose load has just failed is used again, so a failure must not spoil a later
        // load.
        ASSERT_TRUE(t.Load(file.string()));
        EXPECT_EQ(t.drawing.storedCheckSum, 0) << "so a caller sees it as changed";
        EXPECT_FALSE(t.ChecksumsAgree());
    }

    // The first three headings differ from the keyword by case, a leading blank or a trailing
    // blank, and each must be passed over. The last LINE holds numbers that break off or do not
    // parse.
    WriteAll(file, Kvt("Manufacturer\n Wrong\n MANUFACTURER\n Wrong\nMANUFACTURER \n Wrong\nMANUFACTURER\n \tAcme  \n"
                       "ATTACHMENT\n Head \n 1\n 2\nATTACHMENT\nHead\n 5\n 5\nATTACHMENT\n Tip\n 3\n 4\n"
                       "ROTATION AXIS\n 15\n 25\nLINE\n 10\n 20\n 30\n 60\n 7\n 1\nstray text\nLINE\n 1e1\n 20.0x\n abc\n 20\n 0\n 2\n"));
    CTemplate t;
    // Blanks around the path are dropped, as the stored filePath shows.
    ASSERT_TRUE(t.Load("  " + file.string() + " "));
    EXPECT_EQ(t.filePath, file.string());
    EXPECT_EQ(t.manufacturer, "Acme  ") << "leading blanks go, trailing ones stay; other spellings are no keywords";
    ASSERT_EQ(t.modelPoints.size(), 2u) << "the second Head is dropped";
    // Positions are relative to the upper left corner of the outline. The lines span x from 0 to
    // 30 and y from 20 to 60, so the corner is (0, 20) and Head at (1, 2) becomes (1, -18).
    EXPECT_EQ(t.modelPoints[0]->position, CDPoint(1 - 0, 2 - 20));
    EXPECT_EQ(t.modelPoints[1]->name, "Tip");
    ASSERT_EQ(t.modelLines.size(), 2u);
    // "1e1" reads as 10, "20.0x" as 20 and "abc" as 0, so this line runs from (10, 20) to (0, 20)
    // before the shift.
    EXPECT_EQ(t.modelLines[1]->p1, CDPoint(10 - 0, 20 - 20)) << "numbers read as far as they go, else 0";
    EXPECT_EQ(t.modelLines[1]->p2, CDPoint(0, 0));
    EXPECT_EQ(t.modelLines[0]->style, 7);
    EXPECT_EQ(t.width, 30);
    EXPECT_EQ(t.height, 40);
    EXPECT_EQ(t.axis, CDPoint(15, 5)) << "the given axis moves with the outline";

    WriteAll(file, Kvt("NAME\n Empty\n"));
    // Loading into the same object again must clear the outline and axis of the previous file.
    ASSERT_TRUE(t.Load(file.string()));
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.axis, CDPoint(0, 0));
}

TEST(TemplateFile, NumbersTurnsAndGroups) {
    // The leading space belongs to the written value. 1e-7 comes out as 0, with no exponent.
    for (auto [v, text] : {std::pair{2.5, " 2.5"}, {3.0, " 3"}, {0.0, " 0"}, {-1.25, " -1.25"}, {1e-7, " 0"}})
        EXPECT_EQ(FormatTemplateNumber(v), text) << v;
    // The angle is kept from 0 up to but not including 360: 370 gives 10, -30 gives 330, and whole
    // turns give 0.
    for (auto [by, to] : {std::pair{370.0, 10.0}, {-30.0, 330.0}, {-720.0, 0.0}, {720.0, 0.0}, {359.5, 359.5}}) {
        CTemplate t;
        t.Rotate(by);
        EXPECT_DOUBLE_EQ(t.angle, to) << by;
    }
    // a - b - c joined in a chain; d alone
    CTemplate a, b, c, d;
    // Names are trimmed on adding, so " Q " is stored as "Q"; that is why a second "Q" is refused
    // below and " Q" finds index 1.
    for (CTemplate* t : {&a, &b, &c, &d}) t->AddAttachmentPoint("P", 0, 0), t->AddAttachmentPoint(" Q ", 1, 1);
    EXPECT_FALSE(a.AddAttachmentPoint("Q", 2, 2));
    EXPECT_EQ(a.FindAttachmentPoint(" Q"), 1);
    // A joint is entered at both ends: Q of a with P of b, then Q of b with P of c.
    a.modelPoints[1]->links.push_back(&b), b.modelPoints[0]->links.push_back(&a);
    b.modelPoints[1]->links.push_back(&c), c.modelPoints[0]->links.push_back(&b);
    std::vector<CTemplate*> group;
    // The links lead back as well as on, so the walk must take each template once. d has no links
    // and stays out.
    a.CollectAttachedGroup(group, nullptr);
    EXPECT_EQ(group, (std::vector<CTemplate*>{&a, &b, &c}));
    group.clear();
    b.CollectAttachedGroup(group, b.modelPoints[1].get());
    EXPECT_EQ(group, (std::vector<CTemplate*>{&b, &a})) << "the joint towards c is left out";
    // Both points of b carry a joint, one to a and one to c.
    EXPECT_EQ(b.CountAttachedPoints(), 2);
    // P of a is free, so the search from 0 goes on to Q at 1; a start at 2 lies past the last
    // point and gives -1.
    EXPECT_EQ(a.FindAttachedPointFrom(0), 1);
    EXPECT_EQ(a.FindAttachedPointFrom(2), -1);
}

TEST(TemplateIndex, TheTreeIsSortedIgnoringCaseAndHoldsRelativePaths) {
    korvia::test::TempRoot root;
    const fs::path folder = root.path() / "templates";
    auto kvt = [&](const std::string& rel, const std::string& maker, const std::string& size) {
        WriteAll(folder / rel, Kvt("MANUFACTURER\n " + maker + "\nLOCATION\n Hip\nNAME\n Stem\nVIEW\n AP\nSIZE\n " + size +
                                   "\nLINE\n 0\n 0\n 1\n 1\n 0\n 1\n"));
    };
    // The four names cover a nested folder, an upper-case ending, an ending that is only the last
    // three letters, and a maker that differs only in case.
    kvt("Hip/Stems/s10.kvt", "Acme", "10");
    kvt("s12.KVT", "Acme", "12");
    kvt("s8.txtkvt", "Acme", "8");
    kvt("big.kvt", "ACME", "1");
    // Headings out of order: NAME N comes before any location and is passed over, so VIEW and SIZE
    // find no parent either. Only Zed with the location L reaches the index.
    WriteAll(folder / "order.kvt", "NAME\n X\nMANUFACTURER\n Zed\nNAME\n N\nLOCATION\n L\nVIEW\n V\nSIZE\n 1\nEOF\n");
    // The heading would be readable, but the file name keeps it out of the index.
    WriteAll(folder / "notes.txt", "MANUFACTURER\n Acme\n");
    ASSERT_TRUE(BuildTemplateIndex(folder / "template.idx", folder));
    const std::string index = ReadAll(folder / "template.idx");
    std::string expected = "ROOT\r\nRoot\r\n";
    auto node = [&](int depth, const std::string& key, const std::string& value) {
        expected += std::string(static_cast<std::size_t>(depth), ' ') + key + "\r\n" +
                    std::string(static_cast<std::size_t>(depth), ' ') + value + "\r\n";
    };
    for (const char* maker : {"Acme", "ACME"}) {
        // the two spellings are two nodes, side by side, in the order they were met
        if (index.find(std::string(" ") + maker) == std::string::npos) ADD_FAILURE() << maker;
    }
    // Directory order is unspecified, so either spelling of Acme may come first; the test asks
    // only that both precede Zed.
    const std::size_t acme = index.find(" Acme\r\n"), ACME = index.find(" ACME\r\n"), zed = index.find(" Zed\r\n");
    EXPECT_LT(std::max(acme, ACME), zed) << "Zed sorts after both";
    node(1, "MANUFACTURER", "Acme");
    node(2, "LOCATION", "Hip");
    node(3, "NAME", "Stem");
    node(4, "VIEW", "AP");
    for (auto [size, file] : {std::pair{"10", "Hip/Stems/s10.kvt"}, {"12", "s12.KVT"}, {"8", "s8.txtkvt"}}) {
        // Paths are relative to the folder and use its separators, so the nested file keeps
        // "Hip/Stems/" in front.
        node(5, "SIZE", size);
        node(6, "FILE", file);
    }
    // The two root lines are cut from the expected text, because the ACME branch may stand between
    // them and this one.
    EXPECT_NE(index.find(expected.substr(std::string("ROOT\r\nRoot\r\n").size())), std::string::npos)
        << "sizes sort as text: 10, 12, 8\n" << index;

    // nothing to index: the two root lines; no folder: nothing walked, no index
    fs::create_directories(root.path() / "none");
    ASSERT_TRUE(BuildTemplateIndex(root.path() / "none" / "template.idx", root.path() / "none"));
    EXPECT_EQ(ReadAll(root.path() / "none" / "template.idx"), "ROOT\r\nRoot\r\n");
    EXPECT_FALSE(BuildTemplateIndex(root.path() / "x.idx", fs::path()));
    // The empty folder is turned down before the output is opened, so no index file is left
    // behind.
    EXPECT_FALSE(fs::exists(root.path() / "x.idx"));
    // The output stream creates no directories, so a missing parent fails the call.
    EXPECT_FALSE(BuildTemplateIndex(root.path() / "missing" / "template.idx", folder));
}

TEST(TemplateIndex, IndexPathsStayInsideTheTemplateFolder) {
    korvia::test::TempRoot root;
    const fs::path folder = root.path() / "templates";
    WriteAll(folder / "Hip" / "a.kvt", "x");
    WriteAll(root.path() / "outside.kvt", "x");
    // The link leads to the parent of the folder, so "up/outside.kvt" climbs out without any ".."
    // in its text. Only comparing canonical paths can refuse it.
    fs::create_symlink(root.path(), folder / "up");
    // The expected path is made canonical too, since the temporary folder may itself be reached
    // through a link.
    const fs::path inside = fs::weakly_canonical(folder / "Hip" / "a.kvt");
    EXPECT_EQ(FileInFolder(folder, "Hip\\a.kvt"), inside);
    EXPECT_EQ(FileInFolder(folder, " Hip/a.kvt "), inside);
    // The bad paths climb at once, climb after normalizing, are absolute, follow the link, or are
    // empty.
    for (const char* bad : {"../outside.kvt", "Hip/../../outside.kvt", "/etc/passwd", "up/outside.kvt", ""})
        EXPECT_TRUE(FileInFolder(folder, bad).empty()) << bad;
    EXPECT_TRUE(FileInFolder(fs::path(), "Hip/a.kvt").empty());
}
