/*
 * Checks which studies the engine assigns to the numbered image sets of a protocol. Select builds
 * a fresh engine, hands it the protocols and the alias table, calls SelectImageSets and returns
 * the code, the records as "uid:number" texts and the error text. The first study in the document
 * is the primary one, and the others compete for the CURRENT and prior places by date. The last
 * test calls the engine directly to pin what it answers when calls come out of order or get the
 * wrong kind of object.
 */
#include <gtest/gtest.h>

#include "EngineFixtures.h"
#include "EngineText.h"

namespace korvia::protocols::test {
namespace {

using engine::EngineText;

const std::string kResidual = Group(Screen(1, 1, Residual()), true);

// Image set 1 primary; one image set with CURRENT 2, FIRST 3, SECOND 4, THIRD 5.
std::string PriorsProtocol(const std::string& selectors = "") {
    // The numbers make each place recognisable in the results: "D5:3" says that study D5 was taken
    // as the first prior. Optional selectors go into the same image set and so apply to all four
    // places.
    return Protocol("priors", ImageSet(TimeBased(2, "CURRENT") + TimeBased(3, "FIRST_PRIOR") + TimeBased(4, "SECOND_PRIOR") +
                                           TimeBased(5, "THIRD_PRIOR"),
                                       selectors),
                    kResidual);
}

// The error text stays empty when the call succeeded; the records are filled in either case.
struct Outcome {
    HRESULT hr;
    std::vector<std::string> records;
    std::string error;
};

// Every call has its own engine, so no protocol list or alias table carries over from one scenario
// to the next. A null aliases argument passes a null document to SetAliasTable, which has to
// accept it.
Outcome Select(const std::string& protocols, const ComPtr<XmlDocument>& studies, const std::string& name,
               const char* aliases = nullptr) {
    auto engine = NewEngine();
    auto list = Parse(protocols);
    EXPECT_EQ(engine->SetProtocols(list.Get()), S_OK);
    ComPtr<XmlDocument> table;
    if (aliases) table = Parse(aliases);
    EXPECT_EQ(engine->SetAliasTable(table.Get()), S_OK);
    // Starts at -1, which no record count can equal, so a successful call that forgot to write the
    // count would be noticed.
    short count = -1;
    std::vector<IMAGE_SET_INFO> records;
    HRESULT hr = engine->SelectImageSets(studies.Get(), &count, &records, Utf8ToUtf16(name).c_str());
    // The error text is read directly after the call it belongs to and only for a failure, so a
    // successful outcome never shows text left over from elsewhere.
    Outcome out{hr, Texts(records), Failed(hr) ? ErrorText() : ""};
    if (Succeeded(hr)) {
        EXPECT_EQ(count, static_cast<short>(records.size()));
    }
    return out;
}

using Records = std::vector<std::string>;

// CURRENT takes the newest study besides the primary, even one later than the primary; the priors
// take only studies older than the primary, newest first. With P on 15 January, D5 is both CURRENT
// and first prior. With P on 5 January, D5 is later, so it fills only number 2 and W7 becomes the
// first prior.
TEST(ImageSetSelection, ScenarioTableOfCurrentAndPriorStudies) {
    struct Scenario {
        const char* name;
        std::vector<Study> studies;
        Records expected;
    };
    // Times are compared to the second. A time of 1230 counts as 000000, so S at 000000 is not
    // older than P and only E, one second earlier, is a prior. The impossible date 20240230 is
    // treated like a missing one and sorts behind every dated study.
    const std::vector<Scenario> scenarios = {
        {"only the primary study", {{"P", "20240115"}}, {"P:1"}},
        {"5 days, 7 weeks and 2 years before",
         {{"P", "20240115"}, {"Y2", "20220115"}, {"D5", "20240110"}, {"W7", "20231127"}},
         {"P:1", "D5:2", "D5:3", "W7:4", "Y2:5"}},
        {"primary between the newest and the second",
         {{"P", "20240105"}, {"D5", "20240110"}, {"W7", "20231127"}, {"Y2", "20220115"}},
         {"P:1", "D5:2", "W7:3", "Y2:4"}},
        {"an undated study sorts last and is a prior of a dated primary",
         {{"P", "20240115"}, {"U", ""}, {"D5", "20240110"}, {"W7", "20231127"}},
         {"P:1", "D5:2", "D5:3", "W7:4", "U:5"}},
        {"an undated primary has no priors", {{"P", ""}, {"D5", "20240110"}}, {"P:1", "D5:2"}},
        {"a four-digit time is midnight: same second is no prior",
         {{"P", "20240115", "1230"}, {"S", "20240115", "000000"}, {"E", "20240114", "235959"}},
         {"P:1", "S:2", "E:3"}},
        {"a time with a fraction counts to the second",
         {{"P", "20240115", "121530.25"}, {"S", "20240115", "121530"}, {"E", "20240115", "121529"}},
         {"P:1", "S:2", "E:3"}},
        {"an invalid date is undated", {{"P", "20240115"}, {"X", "20240230"}, {"D", "20240101"}}, {"P:1", "D:2", "D:3", "X:4"}},
        {"equal dates keep their document order", {{"P", "20240115"}, {"A", "20240110"}, {"B", "20240110"}}, {"P:1", "A:2", "A:3", "B:4"}},
    };
    // Each scenario is selected by a new engine and checked with EXPECT, so a failing one does not
    // hide the rest.
    for (const auto& s : scenarios) {
        auto out = Select(List(PriorsProtocol()), Studies(s.studies), "priors");
        EXPECT_EQ(out.hr, S_OK) << s.name << ": " << out.error;
        EXPECT_EQ(out.records, s.expected) << s.name;
    }
}

TEST(ImageSetSelection, SelectorsNarrowTheCandidatesWithAliases) {
    const char* aliases =
        "<AliasTable xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'><AliasesGroup><AliasSequence>"
        "<Alias>computed tomography</Alias><Alias>ct</Alias></AliasSequence></AliasesGroup></AliasTable>";
    // MR1 is the newest related study, so it would take CURRENT and the first prior if the
    // selector did not remove it.
    auto studies = Studies({{"P", "20240115", "120000", "Modality='CT'"},
                            {"MR1", "20240114", "120000", "Modality='MR'"},
                            {"CT1", "20240101", "120000", "Modality='Computed Tomography'"}});
    std::string selector = "<ImageSetSelector UsageFlag='NO_MATCH' Attribute='Modality' Value='ct'/>";
    auto out = Select(List(PriorsProtocol(selector)), studies, "priors", aliases);
    // CT1 matches "ct" only through the alias. It takes numbers 2 and 3 because MR1 was dropped
    // before the places were given out, not afterwards.
    EXPECT_EQ(out.records, (Records{"P:1", "CT1:2", "CT1:3"}));
    // Without the alias table no related study passes: no CURRENT and no priors.
    out = Select(List(PriorsProtocol(selector)), studies, "priors");
    // The primary study keeps its record even when the selector leaves no related study.
    EXPECT_EQ(out.records, (Records{"P:1"}));
    // An empty Attribute passes no study.
    out = Select(List(PriorsProtocol("<ImageSetSelector Attribute='' Value='x'/>")), studies, "priors");
    EXPECT_EQ(out.records, (Records{"P:1"}));
}

// The protocol's own PRIMARY image set does not replace the built-in image set 1: the same study
// is recorded under both numbers.
TEST(ImageSetSelection, TwoPrimaryImageSetsGiveTwoRecords) {
    auto out = Select(List(Protocol("p", ImageSet(TimeBased(7, "PRIMARY")), kResidual)), Studies({{"P", "20240115"}}), "p");
    EXPECT_EQ(out.records, (Records{"P:1", "P:7"}));
}

// There is only one study here, so no prior can be filled. The protocol errors must still be
// reported, which shows that the image sets are checked whether or not a study exists for them.
// Prior names are case-sensitive, so "first_prior" is unknown.
TEST(ImageSetSelection, ErrorsOfTheProtocolAndTheStudies) {
    auto studies = Studies({{"P", "20240115"}});
    struct Case {
        const char* name;
        std::string imageSets;
        unsigned id;
        HRESULT code;
    } cases[] = {
        {"unknown prior value", ImageSet(TimeBased(2, "first_prior")), 122, E_FAIL},
        {"no Number even without a prior", ImageSet("<TimeBasedImageSet AbstractPriorValue='FIRST_PRIOR'/>"), 128, E_INVALIDARG},
        {"no AbstractPriorValue", ImageSet("<TimeBasedImageSet Number='2'/>"), 117, E_INVALIDARG},
        {"no time-based image sets", "<ImageSet><TimeBasedImageSetsSequence/></ImageSet>", 121, E_FAIL},
    };
    for (const auto& c : cases) {
        auto out = Select(List(Protocol("p", c.imageSets, kResidual)), studies, "p");
        EXPECT_EQ(out.hr, c.code) << c.name;
        EXPECT_EQ(out.error, EngineText(c.id)) << c.name;
    }
    // An empty study list is refused as a bad argument, because there is no first study to serve
    // as the primary.
    auto none = Select(List(PriorsProtocol()), Parse("<StudyInfoList xmlns='studies'/>"), "priors");
    EXPECT_EQ(none.hr, E_INVALIDARG);
    EXPECT_EQ(none.error, EngineText(115));
    // A study without its UID is an error even though it is dated; only the text is compared here.
    auto noUid = Select(List(PriorsProtocol()), Parse("<L xmlns='studies'><StudyInfo StudyDate='20240101'/></L>"), "priors");
    EXPECT_EQ(noUid.error, EngineText(116));
}

TEST(ImageSetSelection, ProtocolLookupIsByExactLiteralName) {
    // The name holds both kinds of quote and characters with a meaning in XPath. It is found only
    // if the lookup treats it as plain text and does not paste it into an expression.
    std::string odd = "it's \"odd\"] | //*";
    // The same name in the form an XML attribute needs; the parser turns it back into the text
    // above.
    std::string escaped = "it&apos;s &quot;odd&quot;] | //*";
    std::string protocols = List(Protocol("2MR", "", kResidual) + Protocol(escaped, ImageSet(TimeBased(9, "PRIMARY")), kResidual));
    auto studies = Studies({{"P", "20240115"}});
    EXPECT_EQ(Select(protocols, studies, odd).records, (Records{"P:1", "P:9"}));
    // Differs from the stored "2MR" only in case, and the message repeats the name exactly as it
    // was asked for.
    auto missing = Select(protocols, studies, "2mr");
    EXPECT_EQ(missing.hr, E_FAIL);
    EXPECT_EQ(missing.error, "The protocol: \"2mr\" does not exist in the list");
}

TEST(HpEngine, CallsOutOfOrder) {
    auto engine = NewEngine();
    ComPtr<IUnknown> output;
    // Takes away an error that an earlier test may have left, so the text checked next can only
    // come from Match.
    GetErrorInfo();
    EXPECT_EQ(engine->Match(output.Put()), E_FAIL);
    // Compared word for word, including the doubled "the"; changing the engine's text means
    // changing this line.
    EXPECT_EQ(ErrorText(), "Set the the protocol first and check for failure.");

    auto studies = Studies({{"P", "20240115"}});
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    // Without protocols the call fails by its code alone and leaves no error information, unlike
    // Match above.
    EXPECT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"p"), E_POINTER);
    EXPECT_FALSE(GetErrorInfo().has_value());
    EXPECT_EQ(engine->SelectImageSets(studies.Get(), nullptr, &records, u"p"), E_POINTER);

    EXPECT_EQ(engine->SetProtocols(nullptr), E_POINTER);
    auto list = Parse(List(Protocol("p", "", kResidual)));
    EXPECT_EQ(engine->SetProtocols(list.Get()), S_OK);
    // Something that is not a document empties the field.
    auto node = XmlNodeRef::Create(list, list->Root());
    // The refusal also drops the list that was set before, as the next call shows by failing the
    // way it did before any list was set.
    EXPECT_EQ(engine->SetProtocols(node.Get()), E_NOINTERFACE);
    EXPECT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"p"), E_POINTER);
    // The protocols are still missing here, yet the answer is E_NOINTERFACE and not E_POINTER, so
    // the studies argument is examined before the protocol list.
    EXPECT_EQ(engine->SelectImageSets(node.Get(), &count, &records, u"p"), E_NOINTERFACE);

    ComPtr<ISupportErrorInfo> support = engine.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKorviaHpEngine), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKorviaHpEngine2), S_OK);
    // S_FALSE is a success code too, so the test has to compare the exact value; a mere check for
    // success could not tell the two answers apart.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IProvideClassInfo), S_FALSE);
}

}  // namespace
}  // namespace korvia::protocols::test
