// The search conditions, the date check, the modality key and the profile's filter element.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/studies/FilterSettingsXml.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/studies/SearchConditions.h"

namespace korvia::viewer::studies {
namespace {

// Starts from default fields and ticks only the boxes named, so With({kCT, kMR}) leaves the other
// twelve off. The numbers go unchecked into operator[] and must be valid box indexes.
SearchFields With(std::initializer_list<int> boxes) {
    SearchFields f;
    for (int b : boxes) f.modalities[static_cast<std::size_t>(b)] = true;
    return f;
}

// Each row builds a whole query but compares one key of it, picked by the pointer to member, so a
// passing row says nothing about the record's other keys.
TEST(BuildQuery, FillsEachKeyAsTheSourcesMatchIt) {
    struct Case {
        const char* what;
        SearchFields fields;
        QueryContext context;
        std::string DSXStudyRecord::*field;
        std::string expected;
    };
    SearchFields family;
    family.familyName = "Doe";
    SearchFields both;
    both.familyName = "Doe";
    both.givenName = "Jo";
    SearchFields id;
    id.patientID = "123";
    SearchFields accession;
    accession.accessionNumber = "A1";
    SearchFields all;
    all.modalities.fill(true);
    // One set of fields serves three rows. A wildcard typed by the user keeps BuildQuery from
    // adding its own star to that key: 12?4 stays 12?4, where 123 becomes 123*.
    SearchFields ownPattern;
    ownPattern.familyName = "*son";
    ownPattern.patientID = "12?4";
    ownPattern.studyDescription = "*head";
    SearchFields starred;
    starred.familyName = "Doe*";
    // Names go into the key in capitals while descriptions keep their case: *son turns into *SON,
    // *head stays. The second context value decides whether a patient ID gets its star. Two ticked
    // boxes are joined with OR, but all fourteen give an empty key and not a list of fourteen
    // values.
    const Case cases[] = {
        {"a typed pattern is kept", ownPattern, {}, &DSXStudyRecord::PatientsName, "*SON"},
        {"a typed trailing star is not doubled", starred, {}, &DSXStudyRecord::PatientsName, "DOE*"},
        {"a typed ID pattern is kept", ownPattern, {1033, true}, &DSXStudyRecord::PatientID, "12?4"},
        {"a typed description pattern is kept", ownPattern, {}, &DSXStudyRecord::StudyDescription, "*head"},
        {"family name", family, {}, &DSXStudyRecord::PatientsName, "DOE*"},
        {"family and given name", both, {}, &DSXStudyRecord::PatientsName, "DOE*^JO*"},
        {"patient ID with wildcards", id, {1033, true}, &DSXStudyRecord::PatientID, "123*"},
        {"patient ID without wildcards", id, {1033, false}, &DSXStudyRecord::PatientID, "123"},
        {"accession number", accession, {}, &DSXStudyRecord::AccessionNumber, "A1*"},
        {"CT and MR", With({kCT, kMR}), {}, &DSXStudyRecord::Modality, "'CT' OR 'MR'"},
        {"RT", With({kRT}), {}, &DSXStudyRecord::Modality, "'RTIMAGE'"},
        {"all fourteen", all, {}, &DSXStudyRecord::Modality, ""},
        {"no dates", {}, {}, &DSXStudyRecord::StudyDate, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildQuery(c.fields, c.context).*c.field, c.expected) << c.what;
}

// Key parts are held against the name parts in the same place, divided at ^. DOE*^JO* therefore
// fails on DOE^ANNA^JOHN: the second part is ANNA, and JOHN stands third.
TEST(MatchPersonName, MatchesEachPartOfTheNameOnItsOwn) {
    struct Case {
        const char* key;
        const char* name;
        bool matches;
    };
    // Groups are divided at =. A key that starts with = asks for the second group, so =*ED* cannot
    // match YAMADA^TARO, which has only one. In the literals the escape \x1b ends before $ and (
    // because neither is a hex digit.
    const Case cases[] = {
        {"*SON", "JOHNSON^ANNA", true},
        {"*SON", "SONO^ULLA", false},  // a leading wildcard is no substring search
        {"*SON", "ULLA^MADSON", false},  // the family part only
        {"*son", "Johnson", true},
        {"SON*", "SONO^ULLA", true},
        {"*SON*", "SONO^ULLA", true},
        {"^*SON", "ULLA^MADSON", true},
        {"^JO*", "DOE^JOHN", true},
        {"DOE*^JO*", "DOE^JOHN", true},
        {"DOE*^JO*", "DOE^ANNA^JOHN", false},
        {"D?E*", "DOE^JOHN", true},
        {"D?E", "DOENITZ", false},
        {"DOE*", "DOE ^JOHN", true},
        {"*", "", true},
        {"DOE*", "", false},
        {"*DA*", "YAMADA^TARO=\x1b$B;3ED\x1b(B^TARO", true},
        {"*\x1b$B;3*", "YAMADA^TARO=\x1b$B;3ED\x1b(B^TARO", true},  // a later group for a key that opens with a wildcard
        {"=*ED*", "YAMADA^TARO=\x1b$B;3ED\x1b(B^TARO", true},
        {"=*ED*", "YAMADA^TARO", false},
        // a typed start: the name's start, without case, in its first group only
        {"sm*", "SMITH^ANNA", true},
        {"SM**", "SM", true},
        {"SM*", "S", false},
        {"SM*", "ASMITH", false},
        {"SM*", "YAMADA=SMITH", false},
        {"SMITH *", "SMITH^ANNA", false},  // a blank of the key is no pad of the name
    };
    for (const auto& c : cases) EXPECT_EQ(MatchPersonName(c.key, c.name), c.matches) << c.key << " against " << c.name;
}

TEST(BuildQuery, OpenDateBoundsReachFarPastAndFuture) {
    SearchFields f;
    // Both dates are filled from the start and the flags alone decide which one counts. The unused
    // side gets a fixed far date, whatever its own field holds; with neither flag set the key is a
    // bare hyphen, as the table above expects.
    f.fromDate = f.toDate = {2024, 3, 7, true};
    f.useFromDate = true;
    EXPECT_EQ(BuildQuery(f, {}).StudyDate, "20240307-29990101");
    f.useFromDate = false;
    f.useToDate = true;
    EXPECT_EQ(BuildQuery(f, {}).StudyDate, "19000101-20240307");
    f.useFromDate = true;
    f.fromDate = {2023, 12, 31, true};
    EXPECT_EQ(BuildQuery(f, {}).StudyDate, "20231231-20240307");
}

TEST(BuildQuery, ReadStatusAnyIsNoKey) {
    // ReadStatus takes the status back out of the built record, so the test does not depend on how
    // the record carries it.
    SearchFields f;
    f.readStatus = "Any";
    EXPECT_EQ(ReadStatus(BuildQuery(f, {})), "");
    f.readStatus = "Unread";
    EXPECT_EQ(ReadStatus(BuildQuery(f, {})), "Unread");
}

TEST(ValidateDates, RefusesFutureAndReversedRanges) {
    // Today is passed in, so the results do not move with the calendar.
    CivilDate today{2024, 5, 10, true};
    SearchFields f;
    f.useFromDate = true;
    f.fromDate = {2024, 5, 11, true};
    EXPECT_EQ(ValidateDates(f, today), DateCheck::FromInFuture);
    // The lower bound, 9 May, now passes, so the check goes on to the upper one and refuses 1
    // June.
    f.fromDate = {2024, 5, 9, true};
    f.useToDate = true;
    f.toDate = {2024, 6, 1, true};
    EXPECT_EQ(ValidateDates(f, today), DateCheck::ToInFuture);
    // Neither 9 May nor 1 May lies in the future, which leaves the order of the two as the only
    // reason to refuse.
    f.toDate = {2024, 5, 1, true};
    EXPECT_EQ(ValidateDates(f, today), DateCheck::RangeInvalid);
    // Today itself is still allowed as a bound; only a later day counts as future.
    f.toDate = {2024, 5, 10, true};
    EXPECT_EQ(ValidateDates(f, today), DateCheck::Valid);
    f.fromDate.valid = false;  // an invalid date is not compared
    // The range would again run backwards, from 9 May to 1 May, and passes only because the lower
    // date is marked invalid.
    f.toDate = {2024, 5, 1, true};
    EXPECT_EQ(ValidateDates(f, today), DateCheck::Valid);
}

TEST(ModalityKey, ParsesIntoValuesAndRefusesAnythingElse) {
    using V = std::vector<std::string>;
    // An empty key is a success with no values in it. Refusal is an optional without a value, and
    // callers must keep the two apart, since BuildQuery writes an empty key when all boxes are
    // ticked.
    EXPECT_EQ(ParseModalityKey(""), V{});
    EXPECT_EQ(ParseModalityKey("'CT'"), V{"CT"});
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(ParseModalityKey("'CT' OR 'MR'"), (V{"CT", "MR"}));
    EXPECT_EQ(ParseModalityKey("'RTIMAGE'"), V{"RTIMAGE"});
    // Quoted capitals joined by OR, the form BuildQuery writes, are what passes. Any other piece
    // refuses the whole key; no partial list of the values before it comes back.
    for (const char* bad : {"CT", "'CT' AND 'MR'", "'CT' OR", "'CT'); DROP TABLE Study; --", "'C''T'", "'ct'", "''"})
        EXPECT_FALSE(ParseModalityKey(bad).has_value()) << bad;
}

// ---- the profile element -----------------------------------------------------------------------

std::string Section(const char* name, const char* toDate = "<TODATE>04,30,2024</TODATE>") {
    // The elements are joined without blanks or line breaks, because Doc::Value walks the tree by
    // position and a blank would be parsed as a text node of its own.
    std::string s = std::string("<") + name + ">";
    for (const char* m : {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"})
        s += std::string("<") + m + ">" + (std::string(m) == "CT" ? "1" : "0") + "</" + m + ">";
    // Dates are stored as month, day, year: 04,01,2024 is read as 1 April 2024.
    s += "<ISDATEENABLED>1</ISDATEENABLED><DATEINDEX>3</DATEINDEX><FROMDATE>04,01,2024</FROMDATE>";
    // The caller hands over the whole element, so an empty string leaves TODATE out altogether
    // instead of writing it empty.
    s += toDate;
    return s + "</" + name + ">";
}

// Owns the parsed tree and frees it at the end of the test. It must not be copied, as both copies
// would free the same tree.
struct Doc {
    xmlDocPtr doc;
    explicit Doc(const std::string& text) : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "p.xml", nullptr, 0)) {}
    ~Doc() { xmlFreeDoc(doc); }
    std::string Value(const char* section, const char* name) {
        // The root's first child is the settings element and its children are the sections.
        for (xmlNode* s = xmlDocGetRootElement(doc)->children->children; s; s = s->next)
            if (xmlStrcmp(s->name, BAD_CAST section) == 0)
                for (xmlNode* n = s->children; n; n = n->next)
                    if (xmlStrcmp(n->name, BAD_CAST name) == 0) {
                        // libxml returns a newly allocated string here; it is copied first and
                        // then given back with xmlFree.
                        xmlChar* c = xmlNodeGetContent(n);
                        std::string text = reinterpret_cast<char*>(c);
                        xmlFree(c);
                        return text;
                    }
        // Tells a missing element from one that is there but empty.
        return "<none>";
    }
};

// The middle section comes from the caller, so a test can damage it and still find an intact one
// on either side.
std::string Profile(const std::string& remote) {
    return "<PREFERENCES><OPTIONSFILTERSETTINGS>" + Section("LOCALEXAMS") + remote + Section("PIXWAY") +
           "</OPTIONSFILTERSETTINGS></PREFERENCES>";
}

TEST(FilterSettings, ReadsOptionsAndTabFilters) {
    Doc doc(Profile(Section("REMOTEEXAMS")));
    std::array<FilterOptionRecord, 3> options{};
    // Six tabs, more than the profile has sections, to show that the reader leaves the surplus
    // ones alone.
    std::array<TabFilterRecord, 6> tabs{};
    ReadFilterSettingsFromXML(doc.doc, options, tabs);
    EXPECT_TRUE(options[1].modalities[kCT]);
    EXPECT_FALSE(options[1].modalities[kMR]);
    EXPECT_EQ(options[2].dateIndex, 3);
    EXPECT_EQ(options[0].fromDate, (CivilDate{2024, 4, 1, true}));
    // The section holds a single ISDATEENABLED, yet both bounds of the tab are switched on.
    EXPECT_TRUE(tabs[2].useFromDate && tabs[2].useToDate);
    EXPECT_EQ(tabs[1].toDate, (CivilDate{2024, 4, 30, true}));
    EXPECT_FALSE(tabs[3].modalities[kCT]);  // only three tabs are stored
}

TEST(FilterSettings, DateIndexZeroLeavesTheDates) {
    std::string text = Profile(Section("REMOTEEXAMS"));
    // The search stops at the first match, so only LOCALEXAMS gets the zero. Twelve characters are
    // the opening tag and its digit; the closing tag stays.
    text.replace(text.find("<DATEINDEX>3"), 12, "<DATEINDEX>0");
    Doc doc(text);
    std::array<FilterOptionRecord, 3> options{};
    // Differs from the stored 1 April 2024, so an overwritten date would show.
    options[0].fromDate = {2020, 1, 1, true};
    std::array<TabFilterRecord, 3> tabs{};
    ReadFilterSettingsFromXML(doc.doc, options, tabs);
    EXPECT_EQ(options[0].fromDate, (CivilDate{2020, 1, 1, true}));
}

TEST(FilterSettings, WriterFailsAtAMissingNodeAfterWritingWhatCameBefore) {
    Doc doc(Profile(Section("REMOTEEXAMS", "")));
    std::array<FilterOptionRecord, 3> options{};
    // Each value differs from what the profile holds, so the checks below can tell a written
    // element from an untouched one.
    for (auto& o : options) {
        o.modalities[kMR] = true;
        o.dateIndex = 2;
        o.fromDate = o.toDate = {2024, 1, 2, true};
    }
    try {
        WriteFilterSettingsToXML(doc.doc, options);
        // Leaves the test at once, so the checks after the catch run only when the writer has
        // thrown.
        FAIL() << "no exception";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "CStudyManagerDlg::WriteFilterSettingsToXML");
    }
    // The writer does not undo anything: the first section is complete, the second is written up
    // to its missing TODATE, and the document stays in that mixed state.
    EXPECT_EQ(doc.Value("LOCALEXAMS", "MR"), "1");
    EXPECT_EQ(doc.Value("LOCALEXAMS", "TODATE"), "01,02,2024");
    EXPECT_EQ(doc.Value("REMOTEEXAMS", "FROMDATE"), "01,02,2024");
    EXPECT_EQ(doc.Value("PIXWAY", "MR"), "0");  // never reached
}

TEST(FilterSettings, ValueThatIsNoNumberIsReportedNotThrownThrough) {
    std::string text = Profile(Section("REMOTEEXAMS"));
    text.replace(text.find("<DATEINDEX>3"), 12, "<DATEINDEX>x");
    Doc doc(text);
    std::array<FilterOptionRecord, 3> options{};
    std::array<TabFilterRecord, 3> tabs{};
    EXPECT_THROW(ReadFilterSettingsFromXML(doc.doc, options, tabs), KorviaException);
    EXPECT_TRUE(options[0].modalities[kCT]);  // read before the damaged value
    EXPECT_THROW(ReadFilterSettingsFromXML(nullptr, options, tabs), KorviaException);
}

TEST(FilterSettings, WrittenValuesReadBackTheSame) {
    Doc doc(Profile(Section("REMOTEEXAMS")));
    std::array<FilterOptionRecord, 3> written{};
    // The profile has CT set and XA clear. Comparing the whole array below thus also shows that
    // the writer clears boxes.
    written[1].modalities[kXA] = true;
    written[1].dateEnabled = true;
    // Must not be zero, because the reader skips the dates at index zero.
    written[1].dateIndex = 3;
    written[1].fromDate = {2021, 11, 5, true};
    written[1].toDate = {2022, 2, 28, true};
    WriteFilterSettingsToXML(doc.doc, written);
    std::array<FilterOptionRecord, 3> read{};
    std::array<TabFilterRecord, 3> tabs{};
    ReadFilterSettingsFromXML(doc.doc, read, tabs);
    EXPECT_EQ(read[1].modalities, written[1].modalities);
    EXPECT_EQ(read[1].fromDate, written[1].fromDate);
    EXPECT_EQ(read[1].toDate, written[1].toDate);
    EXPECT_TRUE(read[1].dateEnabled);
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {
namespace {

TEST(ProfileElements, HangingProtocolAndThumbnailSettingsRoundTrip) {
    const std::string text = "<PREFERENCES/>";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "p.xml", nullptr, 0);
    int priors = 7;
    bool enabled = true;
    EXPECT_FALSE(ReadHangingProtocolSetting(doc, priors, enabled));
    EXPECT_EQ(priors, 7) << "a missing element changes nothing";
    WriteHangingProtocolSetting(doc, 3, false);
    WriteHangingProtocolSetting(doc, 2, true);  // the element is written once, then updated
    ASSERT_TRUE(ReadHangingProtocolSetting(doc, priors, enabled));
    EXPECT_EQ(priors, 2);
    EXPECT_TRUE(enabled);
    // Without a document the answer is true, so pop-up is the default.
    EXPECT_TRUE(ReadAutoPopupThumbnail(nullptr));
    WriteAutoPopupThumbnail(doc, false);
    EXPECT_FALSE(ReadAutoPopupThumbnail(doc));
    // One element for each of the two settings; a second one for the repeated hanging-protocol
    // write would make it three.
    int elements = 0;
    for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) ++elements;
    EXPECT_EQ(elements, 2);
    xmlFreeDoc(doc);
}

}  // namespace
}  // namespace korvia::viewer::studies
