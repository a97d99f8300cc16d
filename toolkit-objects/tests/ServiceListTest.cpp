/*
 * Drives CDICOMLibrary against a started toolkit: which service lists it generates, when it reuses
 * or refuses them, how it classifies transfer syntaxes, and how it takes tag names and syntax
 * lists from files. ServiceListTest starts its library in SetUp, so its tests send requests at
 * once and inspect the generated lists by index. SyntaxListFileTest leaves the start to the test
 * body, because SyntaxLists.ini must be changed before Initialize runs. Where a test asks the
 * toolkit to create a name again, a duplicate-name status is the proof that the library had
 * registered it.
 */
#include "ObjectsFixture.h"

namespace korvia::objects::test {

namespace {

// Public DICOM UIDs: CT and MR image storage, then the JPEG baseline and explicit little endian
// transfer syntaxes.
const std::string kCT = "1.2.840.10008.5.1.4.1.1.2";
const std::string kMR = "1.2.840.10008.5.1.4.1.1.4";
const std::string kBaseline = "1.2.840.10008.1.2.4.50";
const std::string kExplicit = "1.2.840.10008.1.2.1";

// The index is the number in the list's name, so 1 reads SERVICELIST_1. A missing list or entry
// throws from at(), which fails the test instead of reading out of range.
std::vector<std::string> listsOf(const CDICOMLibrary& library, size_t list, size_t entry = 0) {
    return library.GeneratedServiceLists().at(list).services.at(entry).syntaxLists;
}

}  // namespace

class ServiceListTest : public ObjectsTest {
protected:
    void SetUp() override {
        // The base set-up must come first: start() passes folder_, which is filled there.
        ObjectsTest::SetUp();
        start(library_);
    }
    std::string request(std::vector<std::string> classes, std::vector<std::string> syntaxes,
                        std::vector<std::string> photometrics, bool lossy, bool lossless) {
        // Left empty, so these requests are steered by the two booleans alone.
        std::vector<bool> flags;
        return library_.GetServiceList(classes, syntaxes, photometrics, flags, lossy, lossless);
    }
    // Being a member, it is destroyed after TearDown has released the toolkit, unlike the local
    // libraries in other tests.
    CDICOMLibrary library_;
};

TEST_F(ServiceListTest, AnEntryProposesItsStoredSyntaxThenItsFamilyThenUncompressed) {
    EXPECT_EQ(request({kCT}, {kBaseline}, {"MONOCHROME2"}, true, true), "SERVICELIST_0");
    EXPECT_EQ(listsOf(library_, 0),
              (std::vector<std::string>{"1.2.4.50_STX", "DKT_Lossy_Syntax_List_Mono", "DKT_Uncomp_Syntax_List"}));
    EXPECT_TRUE(library_.GeneratedServiceLists()[0].registered);
    // The toolkit holds the generated services under the list's name.
    int app = library_.GetApplicationID();
    EXPECT_GT(app, 0);
    // The name is built from list 0, entry 0 and syntax list 2, the third one above. A
    // duplicate-name status shows that the toolkit already has it.
    EXPECT_EQ(DK_NewServiceFromUID("SERVICELIST_0_0_2", kCT.c_str(), "DKT_Uncomp_Syntax_List", 1, 0), DK_DUPLICATE_NAME);

    EXPECT_EQ(request({kCT}, {kExplicit}, {"MONOCHROME2"}, true, false), "SERVICELIST_1");
    // An uncompressed stored syntax brings no compressed family, although lossy is allowed here.
    EXPECT_EQ(listsOf(library_, 1), (std::vector<std::string>{"1.2.1_STX", "DKT_Uncomp_Syntax_List"}));

    EXPECT_EQ(request({kMR}, {kBaseline}, {"PALETTE COLOR"}, true, true), "SERVICELIST_2");
    // With PALETTE COLOR neither the stored baseline syntax nor a family is proposed, even with
    // both flags set; the uncompressed list remains.
    EXPECT_EQ(listsOf(library_, 2), (std::vector<std::string>{"DKT_Uncomp_Syntax_List"}));

    EXPECT_EQ(request({kMR}, {""}, {"RGB"}, true, true), "SERVICELIST_3");
    // With both flags set this RGB entry gets the lossless family, whereas the baseline entry of
    // list 0 got the lossy one.
    EXPECT_EQ(listsOf(library_, 3), (std::vector<std::string>{"DKT_Lossless_Syntax_List_RGB", "DKT_Uncomp_Syntax_List"}));
}

TEST_F(ServiceListTest, AnIdenticalRequestReusesItsList) {
    EXPECT_EQ(request({kCT, kMR}, {kExplicit, kExplicit}, {"MONOCHROME2", "MONOCHROME2"}, false, true), "SERVICELIST_0");
    EXPECT_EQ(request({kCT, kMR}, {kExplicit, kExplicit}, {"MONOCHROME2", "MONOCHROME2"}, false, true), "SERVICELIST_0");
    // Both flags set: the stored entries carry the derived flags, and still match.
    EXPECT_EQ(request({kCT}, {kBaseline}, {"MONOCHROME2"}, true, true), "SERVICELIST_1");
    EXPECT_EQ(request({kCT}, {kBaseline}, {"MONOCHROME2"}, true, true), "SERVICELIST_1");
    std::string ct = kCT;
    // The overload for a single class makes a list of its own: it does not match SERVICELIST_1,
    // though that holds the same class. Repeating the call does find it again.
    EXPECT_EQ(library_.GetServiceList(ct), "SERVICELIST_2");
    EXPECT_EQ(library_.GetServiceList(ct), "SERVICELIST_2");
    // Six requests, three lists: each repeat added nothing.
    EXPECT_EQ(library_.GeneratedServiceLists().size(), 3u);
}

TEST_F(ServiceListTest, RefusesTooManyClassesAndShortRequests) {
    std::vector<std::string> classes, syntaxes, photometrics;
    // 43 entries are one more than is accepted; the 42 left after the pops pass. Two alternating
    // classes fill them, so repeated classes are allowed.
    for (int i = 0; i < 43; ++i) {
        classes.push_back(i % 2 ? kCT : kMR);
        syntaxes.push_back(kExplicit);
        photometrics.push_back("MONOCHROME2");
    }
    EXPECT_EQ(request(classes, syntaxes, photometrics, true, true), "");
    // The three vectors must stay equally long, as the short request further down is refused.
    classes.pop_back();
    syntaxes.pop_back();
    photometrics.pop_back();
    // Number 0 is still free, so the refused request of 43 used none up.
    EXPECT_EQ(request(classes, syntaxes, photometrics, true, true), "SERVICELIST_0") << dicomLog();
    // Two classes but one syntax: refused before a list is stored, as the count of three below
    // shows.
    EXPECT_EQ(request({kCT, kMR}, {kExplicit}, {"", ""}, true, true), "");
    // A list the toolkit refuses is not handed out, now or later; its number stays taken.
    EXPECT_EQ(request({"1.2.3.4.5"}, {kExplicit}, {"MONOCHROME2"}, true, true), "");
    EXPECT_EQ(request({"1.2.3.4.5"}, {kExplicit}, {"MONOCHROME2"}, true, true), "");
    // List 0 plus one unregistered list for each of the two refused attempts; the second attempt
    // did not match the first one's remains.
    EXPECT_EQ(library_.GeneratedServiceLists().size(), 3u);
    EXPECT_FALSE(library_.GeneratedServiceLists()[1].registered);
    EXPECT_NE(dicomLog().find("ServiceList vector corrupt"), std::string::npos);
    EXPECT_NE(dicomLog().find("Too many potential SOP Classes for this association"), std::string::npos);
}

TEST_F(ServiceListTest, TellsLossyAndCompressedSyntaxes) {
    struct Case {
        const char* uid;
        bool lossy, compressed;
    } cases[] = {
        {"1.2.840.10008.1.2", false, false},      {"1.2.840.10008.1.2.1", false, false},
        {"1.2.840.10008.1.2.2", false, false},    {"1.2.840.10008.1.2.1.99", false, true},
        {"1.2.840.10008.1.2.5", false, true},     {"1.2.840.10008.1.2.4.50", true, true},
        {"1.2.840.10008.1.2.4.51", true, true},   {"1.2.840.10008.1.2.4.57", false, true},
        {"1.2.840.10008.1.2.4.70", false, true},  {"1.2.840.10008.1.2.4.80", false, true},
        {"1.2.840.10008.1.2.4.81", true, true},   {"1.2.840.10008.1.2.4.90", false, true},
        {"1.2.840.10008.1.2.4.91", true, true},   {"", false, false},
        {"1.2.3.4", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDICOMLibrary::SyntaxIsLossy(std::string(c.uid)), c.lossy) << c.uid;
        EXPECT_EQ(CDICOMLibrary::SyntaxIsCompressed(std::string(c.uid)), c.compressed) << c.uid;
    }
}

TEST_F(ServiceListTest, LooksTagNamesUpInUpperCase) {
    // PATIENTNAME stands twice, and the first value has to win over the 7. Values may be
    // hexadecimal or decimal: 2621456 is 0x00280010.
    writeText(path("tags.txt"), "PATIENTNAME 0x00100010\nPatientID 0x00100020\nROWS 2621456\nPATIENTNAME 7\n");
    // Constructing a library with a file name loads the tags into a table that the static
    // LookupTag reads, so the object itself is not needed for the look-ups.
    CDICOMLibrary second(path("tags.txt").c_str());
    int tag = 0;
    EXPECT_TRUE(CDICOMLibrary::LookupTag("patientname", &tag));
    EXPECT_EQ(tag, 0x00100010);
    EXPECT_TRUE(CDICOMLibrary::LookupTag("Rows", &tag));
    EXPECT_EQ(tag, 0x00280010);
    // The name asked for is put in upper case, the names in the file are not, so the mixed-case
    // entry cannot be reached.
    EXPECT_FALSE(CDICOMLibrary::LookupTag("PatientID", &tag));
    // The failed load must leave the loaded names in place; the GetTag call by name below still
    // depends on them.
    EXPECT_FALSE(second.LoadTags(path("none.txt").c_str()));
    EXPECT_NE(dicomLog().find("Dictionary file not found: "), std::string::npos);

    int message = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Add_Standard_Attribute(message, 0x00100010), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(message, 0x00100010, "DOE^JOHN"), DK_NORMAL_COMPLETION);
    char buffer[64] = {};
    EXPECT_TRUE(second.GetTag(message, "PatientName", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "DOE^JOHN");
    EXPECT_FALSE(second.GetTag(message, "NoSuchName", buffer, sizeof buffer));
    // A tag that the message does not hold is a plain false.
    EXPECT_FALSE(second.GetTag(message, 0x00100020, buffer, sizeof buffer));
    DK_Free_Message(&message);
}

// Holds no library, so that a test can edit the files before it starts one.
class SyntaxListFileTest : public ObjectsTest {};

TEST_F(SyntaxListFileTest, CreatesTheListsThatHoldSyntaxes) {
    std::string big = "[BIG]\n";
    // 16 different syntaxes: the 16th is left out.
    for (const char* uid : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.5"})
        big += std::string("S = ") + uid + "\n";
    // Twelve more, 50 to 61, which with the four above makes 16.
    for (int i = 50; i < 62; ++i) big += "S = 1.2.840.10008.1.2.4." + std::to_string(i) + "\n";
    // Covers the forms the reader must cope with: a comment, an empty section, a header with
    // blanks around it, entries with and without blanks at the equals sign, and a line that is no
    // entry.
    writeText(path("SyntaxLists.ini"), "# site lists\n[A]\n\n  [B]  \nfirst = 1.2.840.10008.1.2.1\n"
                                       "second=1.2.840.10008.1.2\nnot a syntax line\n" + big);
    CDICOMLibrary library;
    start(library);
    // The toolkit's syntax arrays end with a 0 entry.
    const TRANSFER_SYNTAX one[] = {EXPLICIT_LITTLE_ENDIAN, static_cast<TRANSFER_SYNTAX>(0)};
    EXPECT_EQ(DK_NewSyntaxList("B", one), DK_DUPLICATE_NAME);
    EXPECT_EQ(DK_NewSyntaxList("BIG", one), DK_DUPLICATE_NAME);
    // Success here means the name was still free, so the empty section A had created no list.
    EXPECT_EQ(DK_NewSyntaxList("A", one), DK_NORMAL_COMPLETION) << "A held no syntax";
}

TEST_F(SyntaxListFileTest, AMissingFileOrAnUnknownSyntaxIsReported) {
    // SetUp has already copied the file, so it has to be removed to test its absence.
    fs::remove(path("SyntaxLists.ini"));
    CDICOMLibrary library;
    EXPECT_FALSE(library.Initialize(folder_.c_str(), "KORVIA_TEST"));
    EXPECT_NE(dicomLog().find("Unable to find the syntax list file SyntaxLists.ini"), std::string::npos);
    EXPECT_NE(dicomLog().find("Unable to read load an initialize default syntax lists"), std::string::npos);

    writeText(path("SyntaxLists.ini"), "[C]\nx = 9.9.9\n");
    CDICOMLibrary again;
    // An unknown UID is reported in the log but does not stop the start, unlike the missing file
    // above. It also shows that a new library can start after a failed one.
    EXPECT_TRUE(again.Initialize(folder_.c_str(), "KORVIA_OTHER"));
    EXPECT_NE(dicomLog().find("Invalid transfer syntax: [9.9.9]"), std::string::npos);
}

}  // namespace korvia::objects::test
