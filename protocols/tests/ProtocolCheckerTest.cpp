/*
 * Drives ProtocolValidation and XSDProtocolValidation with small protocols assembled as strings,
 * then checks the outcome, the message text or the edited document. The rule checker reports a
 * broken rule as a KorviaException with a numbered text, and an unreadable screen count as a
 * ComError; the schema checker reports a mismatch as an XmlParseError. Both validators are called
 * with a whole document and with a single element. Two tests depend on process settings, the
 * install directory variable and the registry language, which they change before the call that
 * reads them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProtocolFixtures.h"
#include "korvia/protocols/ProtocolValidation.h"
#include "korvia/protocols/SampleProtocols.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/TextResources.h"
#include "korvia/protocols/LocaleKit.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::protocols::test {
namespace {

std::string CheckerMessage(unsigned id) { return CheckerText(id); }

// One row of the rules table. The protocol is held without a namespace, which Alone adds just
// before parsing, and the name labels a failed expectation.
struct RuleCase {
    const char* name;
    std::string protocol;
    unsigned expected;  // 0: passes
};

// Both outcomes are tested: a normal return is right only for expected 0, while a KorviaException
// must carry the text of the expected id together with E_INVALIDARG.
TEST(ProtocolValidation, RulesTableGivesTheMessageOfTheFirstViolation) {
    const std::string oneByOne = Screen(1, 1, Residual());
    const std::string residual = Group(oneByOne, true);
    const std::string twoScreens = "NumberOfColourScreens='1' NumberOfGrayscaleScreens='1'";
    // A screen needs as many entries as rows times columns, residual entries included: 2x2 with
    // three entries gives 103, and a residual as the fourth makes it pass. Each group needs colour
    // plus grayscale screens, so 1 + 1 demands two, and a residual group with one gives 104. A
    // repeated prior gives 102 only within one image set, and the comparison is case-sensitive.
    const std::vector<RuleCase> cases = {
        {"minimal protocol", Protocol("p", "", residual), 0},
        {"2x3 of mixed entries", Protocol("p", "", Group(Screen(2, 3, DisplaySet(1) + Blank() + Residual() + DisplaySet(1) + Blank() + Residual())) + residual), 0},
        {"2x2 with three entries", Protocol("p", "", Group(Screen(2, 2, DisplaySet(1) + Blank() + DisplaySet(1))) + residual), 103},
        {"2x2 with three choices and a residual", Protocol("p", "", Group(Screen(2, 2, DisplaySet(1) + Blank() + DisplaySet(1) + Residual())) + residual), 0},
        {"residual group short of a screen", Protocol("p", "", Group(oneByOne + oneByOne) + residual, twoScreens), 104},
        {"two screens everywhere", Protocol("p", "", Group(oneByOne + oneByOne) + Group(oneByOne + oneByOne, true), twoScreens), 0},
        {"same prior twice in one image set", Protocol("p", ImageSet(TimeBased(2, "FIRST_PRIOR") + TimeBased(3, "FIRST_PRIOR")), residual), 102},
        {"prior values differ in case", Protocol("p", ImageSet(TimeBased(2, "FIRST_PRIOR") + TimeBased(3, "first_prior")), residual), 0},
        {"same prior in two image sets", Protocol("p", ImageSet(TimeBased(2, "FIRST_PRIOR")) + ImageSet(TimeBased(3, "FIRST_PRIOR")), residual), 0},
    };
    for (const auto& c : cases) {
        auto doc = Parse(Alone(c.protocol));
        try {
            ProtocolValidation().Validate(doc.Get());
            EXPECT_EQ(c.expected, 0u) << c.name;
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), CheckerMessage(c.expected)) << c.name;
            EXPECT_EQ(e.GetCode(), E_INVALIDARG) << c.name;
        }
    }
}

TEST(ProtocolValidation, MessagesAreTheEnglishSatelliteByDefaultAndChineseInTheBaseBuild) {
    EXPECT_EQ(CheckerText(104), "The number of screens of each presentation group must match the colour and grayscale screens.");
    // Asks for the table of language 2052 directly, so the result does not depend on the language
    // CheckerText is using.
    auto base = korvia::platform::TextTable::Load("ProtocolChecker", 2052);
    EXPECT_EQ(base.Text(102), "在最后一幅图像设置的悬挂协议中有完全一样的时基图像设置.");
}

// A count that cannot be read must stay distinguishable from a broken rule. 'abc' is no number and
// gives a type mismatch, 70000 and -1 are numbers outside the accepted range and give an overflow,
// and an absent attribute gives E_POINTER.
TEST(ProtocolValidation, BadCountsAreComErrorsNotRuleFailures) {
    const std::string residual = Group(Screen(1, 1, Residual()), true);
    struct {
        std::string screens;
        HRESULT code;
    } cases[] = {
        {"NumberOfColourScreens='abc' NumberOfGrayscaleScreens='0'", DISP_E_TYPEMISMATCH},
        {"NumberOfColourScreens='70000' NumberOfGrayscaleScreens='0'", DISP_E_OVERFLOW},
        {"NumberOfColourScreens='-1' NumberOfGrayscaleScreens='0'", DISP_E_OVERFLOW},
        {"NumberOfColourScreens='1'", E_POINTER},
    };
    for (const auto& c : cases) {
        auto doc = Parse(Alone(Protocol("p", "", residual, c.screens)));
        try {
            ProtocolValidation().Validate(doc.Get());
            ADD_FAILURE() << c.screens;
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), c.code) << c.screens;
        }
    }
    // The cast picks the document overload, since a bare nullptr would also fit the node overload.
    // A null document is a ComError, whereas a document without a root, as below, is a rule
    // failure with text 101.
    EXPECT_THROW(ProtocolValidation().Validate(static_cast<XmlDocument*>(nullptr)), ComError);
    auto empty = XmlDocument::Create();
    try {
        ProtocolValidation().Validate(empty.Get());
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), CheckerText(101));
    }
}

// Validation rewrites the values inside the parsed tree, so the test reads them back from the same
// nodes. KEYWORDS and EXPRESSION trim both ends and collapse inner runs, EQUALS only trims, and
// the two EXACT operators keep the value as written.
TEST(ProtocolValidation, NormalisesValuesPerOperator) {
    const std::string value = "  chest   ct  ";
    auto op = [&](const char* name) {
        return std::string("<FilterOperation Attribute='SeriesDescription' Operator='") + name + "' Value='" + value + "'/>";
    };
    std::string filters = op("KEYWORDS") + op("EXPRESSION") + op("EQUALS") + op("KEYWORDS_EXACT") + op("EXPRESSION_EXACT");
    // The first selector is all blanks and must end up empty. The second has no Operator and is
    // only trimmed, so '  a  b  ' becomes 'a  b' with its inner run intact.
    std::string selectors = "<ImageSetSelector Attribute='Modality' Operator='KEYWORDS' Value='   '/>"
                            "<ImageSetSelector Attribute='StudyDescription' Value='  a  b  '/>";
    // The protocol sits inside a list, so this goes through the node overload of Validate, unlike
    // the tests that pass a whole document.
    auto doc = Parse(List(Protocol("p", ImageSet(TimeBased(2, "CURRENT"), selectors),
                                   Group(Screen(1, 1, DisplaySet(1, filters))) + Group(Screen(1, 1, Residual()), true))));
    xmlNodePtr protocol = SelectSingleNode(doc->Root(), "hp:Protocol");
    ProtocolValidation().Validate(protocol);
    auto values = SelectNodes(protocol, ".//hp:FilterOperation/@Value");
    // Must be an ASSERT, because the lines below index the result. The values come in the order in
    // which the operators were joined above.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(NodeText(values[0]), "chest ct");
    EXPECT_EQ(NodeText(values[1]), "chest ct");
    EXPECT_EQ(NodeText(values[2]), "chest   ct");
    EXPECT_EQ(NodeText(values[3]), value);
    EXPECT_EQ(NodeText(values[4]), value);
    auto selected = SelectNodes(protocol, ".//hp:ImageSetSelector/@Value");
    EXPECT_EQ(NodeText(selected[0]), "");
    EXPECT_EQ(NodeText(selected[1]), "a  b");
}

// Two CURRENT priors in one image set break the duplicate rule, while the padded KEYWORDS value
// would shrink to 'a' if it were normalised. Identical XML before and after shows that no value
// may be rewritten until the rules have passed.
TEST(ProtocolValidation, AFailingRuleLeavesTheProtocolUntouched) {
    std::string filter = "<FilterOperation Attribute='SeriesDescription' Operator='KEYWORDS' Value='  a  '/>";
    auto doc = Parse(List(Protocol("p", ImageSet(TimeBased(2, "CURRENT") + TimeBased(3, "CURRENT")),
                                   Group(Screen(1, 1, DisplaySet(1, filter))) + Group(Screen(1, 1, Residual()), true))));
    std::string before = doc->Xml();
    xmlNodePtr protocol = SelectSingleNode(doc->Root(), "hp:Protocol");
    EXPECT_THROW(ProtocolValidation().Validate(protocol), KorviaException);
    EXPECT_EQ(doc->Xml(), before);
}

// Blank means the space character alone. The leading tab stops TrimLeftString at once, and
// CollapseString shortens the double spaces on either side of the inner tab but keeps the tab. All
// three functions edit their argument in place.
TEST(ProtocolValidation, TextOperationsTouchBlanksOnly) {
    std::string s = "\t a  \t  b \t";
    ProtocolValidation::TrimLeftString(s);
    EXPECT_EQ(s, "\t a  \t  b \t");
    ProtocolValidation::CollapseString(s);
    EXPECT_EQ(s, "\t a \t b \t");
    std::string blanks = "    ";
    ProtocolValidation::TrimRightString(blanks);
    // A string of nothing but blanks must trim down to empty, not stop at a last character.
    EXPECT_EQ(blanks, "");
}

TEST(XSDProtocolValidation, SampleProtocolsPassAndFail) {
    XSDProtocolValidation validator;
    auto valid = Parse(kSampleProtocolValid);
    EXPECT_TRUE(validator.Validate(valid.Get()));
    auto invalid = Parse(kSampleProtocolInvalid);
    // Failure is an exception rather than a false return. This call takes the node overload and
    // the next one the document overload.
    EXPECT_THROW(validator.Validate(invalid->Root()), XmlParseError);
    try {
        validator.Validate(invalid.Get());
        ADD_FAILURE();
    } catch (const XmlParseError& e) {
        EXPECT_NE(e.errorCode, 0);
        // The reason has to name the offending element, so that a user can find it in the
        // protocol.
        EXPECT_NE(e.reason.find("ImageSetsSequenceAAA"), std::string::npos) << e.reason;
    }
    EXPECT_TRUE(XSDProtocolValidation::SelfTest());

    // The self test's shipped files: one list passes the schema, the other does not.
    auto file = XmlDocument::Create();
    // The same document object is loaded twice, so Root() is fetched again after each Load.
    ASSERT_TRUE(file->Load(XSDProtocolValidation::SelfTestFolder() / "SelfTestValid.xml"));
    EXPECT_TRUE(validator.Validate(file->Root()));
    ASSERT_TRUE(file->Load(XSDProtocolValidation::SelfTestFolder() / "SelfTestInvalid.xml"));
    EXPECT_THROW(validator.Validate(file->Root()), XmlParseError);
}

TEST(XSDProtocolValidation, ListsAndSingleProtocolsAreBothDocuments) {
    XSDProtocolValidation validator;
    auto empty = Parse(hp::kEmptyProtocolList);
    EXPECT_TRUE(validator.Validate(empty.Get()));
    std::string matched = Protocol("p", "", Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true));
    // The same protocol twice, UID included, still passes, so the schema check does not enforce
    // unique UIDs. The associated UID 'x' passes too, although a Protocol's own UID must have GUID
    // form, as the badUid case shows.
    auto list = Parse(List(matched + matched + "<AssociatedList><ProtocolUID>x</ProtocolUID></AssociatedList>"));
    EXPECT_TRUE(validator.Validate(list.Get()));
    // A protocol element of a list, checked alone, keeps its namespace.
    EXPECT_TRUE(validator.Validate(SelectSingleNode(list->Root(), "hp:Protocol")));
    auto badUid = Parse(List(Protocol("p", "", Group(Screen(1, 1, Residual()), true), "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", "not-a-guid")));
    EXPECT_THROW(validator.Validate(badUid.Get()), XmlParseError);
    // A null document is a KorviaException here, while ProtocolValidation answers it with a
    // ComError.
    EXPECT_THROW(validator.Validate(static_cast<XmlDocument*>(nullptr)), KorviaException);
}

TEST(XSDProtocolValidation, MissingSchemaFileFailsConstructionWithItsPath) {
    korvia::test::TempRoot root;
    const char* old = std::getenv("KORVIA_INSTALL_DIR");
    // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
    // returned.
    std::string saved = old ? old : "";
    ::setenv("KORVIA_INSTALL_DIR", root.path().c_str(), 1);
    // The temporary root holds no schema, so the constructor itself must throw, and the message
    // must give the full path it tried.
    std::string expected = "Load xml file " + (root.path() / "share/korvia/XML/HP-ProtocolList.xsd").string() + " error.";
    try {
        XSDProtocolValidation validator;
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), expected);
    }
    ::setenv("KORVIA_INSTALL_DIR", saved.c_str(), 1);
}

// Refusing the document and parsing it without the entity's content are both accepted, hence the
// null check. FromText is called directly because Parse would record a null document as a test
// failure.
TEST(XmlDocument, RefusesExternalEntitiesAndKeepsTheirTextOut) {
    korvia::test::TempRoot root;
    auto secret = root.path() / "secret.txt";
    { std::ofstream(secret) << "TOPSECRET"; }
    std::string text = "<!DOCTYPE p [<!ENTITY x SYSTEM 'file://" + secret.string() + "'>]><p>&x;</p>";
    auto doc = XmlDocument::FromText(text);
    if (doc) {
        EXPECT_EQ(doc->Xml().find("TOPSECRET"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvia::protocols::test

namespace korvia::protocols::test {
namespace {

TEST(LocaleKit, TheLanguagesTableReplacesTheOwnTextsWhenThereIsOne) {
    korvia::test::TempRoot root;
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, sitebase::kSettingsKey);
    // With no Language value set, the language falls back to 1033.
    EXPECT_EQ(GetLangIDFromRegistry(), 1033u);
    // The second argument is the language of the library's own texts. Choose reads the registry
    // setting on every call, so changing the key between calls changes the table that is picked.
    auto english = ResourceModule::Choose("ProtocolChecker", 2052);
    EXPECT_TRUE(english.SatelliteLoaded());
    EXPECT_EQ(english.Text(101), "The hanging protocol given for validation is null.");

    key->SetDword("Language", 2052);
    auto chinese = ResourceModule::Choose("ProtocolChecker", 2052);
    EXPECT_EQ(chinese.LanguageId(), 2052u);
    EXPECT_EQ(chinese.Text(101), "悬挂协议发送确认为零值(NULL).");

    // A language without a table keeps the library's own texts.
    key->SetDword("Language", 1041);
    EXPECT_EQ(GetSatelliteDLLFilename("ProtocolChecker", nullptr, 0), -1);
    auto own = ResourceModule::Choose("ProtocolChecker", 2052);
    EXPECT_FALSE(own.SatelliteLoaded());
    EXPECT_EQ(own.Text(101), "悬挂协议发送确认为零值(NULL).");

    key->SetDword("Language", 1033);
    // A null buffer of size 0 asks for the length only. -1 stands both for a language without a
    // table, as above, and for a buffer that is too short, as with the four bytes below.
    int length = GetSatelliteDLLFilename("ProtocolChecker", nullptr, 0);
    ASSERT_GT(length, 0);
    std::string shortBuffer(4, '\0');
    EXPECT_EQ(GetSatelliteDLLFilename("ProtocolChecker", shortBuffer.data(), 4), -1);
    EXPECT_FALSE(LoadSatelliteDLL(1033, "/nonexistent/ProtocolChecker.txt"));
}

}  // namespace
}  // namespace korvia::protocols::test
