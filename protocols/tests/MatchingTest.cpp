/*
 * Drives an engine from protocol and image XML through to Match and checks the document that comes
 * out. The string helpers build the input, MatchOnce makes the calls in the order protocols, image
 * set selection, images, Match, and Uids reads back the images a display set was given. Match
 * writes into the very document passed to SetProtocols, so the tests inspect that list. Later
 * tests give the same images as separate documents or as tables and expect the same XML; the last
 * one checks what failures report and leave behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "EngineFixtures.h"
#include "EngineText.h"
#include "korvia/protocols/ProtocolValidation.h"

namespace korvia::protocols::test {
namespace {

using engine::EngineText;

// With an empty uid the SOPInstanceUID attribute is left out altogether, not written as an empty
// string.
std::string Image(const std::string& uid, const std::string& description, const std::string& extra = "") {
    return "<ImageInfo " + (uid.empty() ? std::string() : "SOPInstanceUID='" + uid + "' ") + "SeriesDescription='" +
           description + "' " + extra + "/>";
}
std::string Series(const std::string& images) { return "<Series>" + images + "</Series>"; }
std::string ImagesSet(int number, const std::string& series) {
    return "<ImageSet ImageSetNumber='" + std::to_string(number) + "'>" + series + "</ImageSet>";
}

// Image set 1 offers five usable UIDs: a1, a2, c1, c2 and s1. The unnamed third axial image and
// the unnamed scout are there to be passed over. Image set 2 adds x1. Tests below count on these
// numbers.
const std::string kImages = "<ImageSetList>" +
                            ImagesSet(1, Series(Image("a1", "axial") + Image("a2", "axial") + Image("", "axial")) +
                                             Series(Image("c1", "coronal") + Image("c2", "coronal")) +
                                             Series(Image("s1", "sagittal")) + Series(Image("", "scout"))) +
                            ImagesSet(2, Series(Image("x1", "prior axial"))) + "</ImageSetList>";

std::string Filter(const std::string& op, const std::string& value) {
    return "<FilterOperation Category='c' Attribute='SeriesDescription' Operator='" + op + "' Value='" + value + "'/>";
}

// Display set 1 takes the axial images, 2 the axial and sagittal ones, 3 names a missing image set.
std::string MatchProtocol(const std::string& residualGroup) {
    // Image set 7 is not in kImages. The stale UID shows whether Match empties old results even
    // when a display set has no image set to match.
    std::string screen = Screen(1, 3, DisplaySet(1, Filter("EQUALS", "axial")) + DisplaySet(1, Filter("EXPRESSION", "axial or sagittal")) +
                                          "<ChoiceDisplaySet><DisplaySet ImageSetNumber='7'><MatchingImages>"
                                          "<SOPInstanceUID>stale</SOPInstanceUID></MatchingImages></DisplaySet></ChoiceDisplaySet>");
    return List(Protocol("m", ImageSet(TimeBased(2, "FIRST_PRIOR")), Group(screen) + residualGroup));
}

struct Run {
    HRESULT hr;
    ComPtr<XmlDocument> list;
    std::string error;
};

// When giveImages is set it replaces the SetImagesInfo call, and images is ignored. The checks are
// EXPECT ones because gtest's ASSERT macros can't be used in a function that returns a value; a
// failed step is recorded and the run goes on.
Run MatchOnce(ComPtr<IKorviaHpEngine2> engine, const std::string& protocols, const std::string& images,
              const std::function<void(IKorviaHpEngine2&)>& giveImages = nullptr) {
    Run run{S_OK, Parse(protocols), ""};
    engine->SetProtocols(run.list.Get());
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    auto studies = Studies({{"P", "20240115"}, {"Q", "20230101"}});
    EXPECT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"m"), S_OK);
    if (giveImages) {
        giveImages(*engine);
    } else {
        auto info = Parse(images);
        engine->SetImagesInfo(info.Get());
    }
    ComPtr<IUnknown> output;
    run.hr = engine->Match(output.Put());
    // Read straight after the failing call, before another call can replace the text.
    if (Failed(run.hr)) run.error = ErrorText();
    if (Succeeded(run.hr)) {
        auto node = output.As<XmlNodeRef>(IID_XmlNode);
        EXPECT_TRUE(node);
        if (node) {
            EXPECT_EQ(node->Node(), SelectSingleNode(run.list->Root(), "hp:Protocol"));
        }
    }
    return run;
}

// UIDs come in document order. A missing MatchingImages and an empty one both give an empty
// vector, so a test that cares about the difference has to look for the element itself.
std::vector<std::string> Uids(xmlNodePtr displaySet) {
    std::vector<std::string> out;
    for (xmlNodePtr n : SelectNodes(displaySet, "hp:MatchingImages/hp:SOPInstanceUID")) out.push_back(NodeText(n));
    return out;
}

using Texts = std::vector<std::string>;

TEST(Matching, DisplaySetsResidualSetsAndClones) {
    auto run = MatchOnce(NewEngine(), MatchProtocol(Group(Screen(1, 1, Residual()), true)), kImages);
    ASSERT_EQ(run.hr, S_OK) << run.error;
    xmlNodePtr protocol = SelectSingleNode(run.list->Root(), "hp:Protocol");
    auto displaySets = SelectNodes(protocol, ".//hp:ChoiceDisplaySet/hp:DisplaySet");
    ASSERT_EQ(displaySets.size(), 3u);
    EXPECT_EQ(Uids(displaySets[0]), (Texts{"a1", "a2"}));
    // Display sets don't use images up among themselves: a1 and a2 are matched a second time here,
    // and s1 joins them through the expression.
    EXPECT_EQ(Uids(displaySets[1]), (Texts{"a1", "a2", "s1"}));
    EXPECT_EQ(Uids(displaySets[2]), Texts{});
    EXPECT_EQ(SelectSingleNode(displaySets[2], "hp:MatchingImages")->children, nullptr);

    // coronal fills the template; image set 2 starts a clone; images without a UID take no place.
    auto groups = SelectNodes(protocol, "hp:PresentationGroupSequence/hp:ResidualPresentationGroup");
    ASSERT_EQ(groups.size(), 2u);
    xmlNodePtr first = SelectSingleNode(groups[0], ".//hp:ResidualDisplaySet");
    // The axial and sagittal series were taken by display sets 1 and 2, and the scout has no UID,
    // which leaves coronal for the first residual display set.
    EXPECT_EQ(Uids(first), (Texts{"c1", "c2"}));
    EXPECT_EQ(GetAttribute(first, "Description"), "coronal");
    EXPECT_EQ(GetAttribute(first, "ImageSetNumber"), "1");
    xmlNodePtr second = SelectSingleNode(groups[1], ".//hp:ResidualDisplaySet");
    EXPECT_EQ(Uids(second), (Texts{"x1"}));
    EXPECT_EQ(GetAttribute(second, "Description"), "prior axial");
    EXPECT_EQ(GetAttribute(second, "ImageSetNumber"), "2");
    EXPECT_TRUE(SelectNodes(protocol, ".//hp:SOPInstanceUID[. = '']").empty());
    // Every matched UID is an element of the protocol namespace, which the schema accepts.
    EXPECT_TRUE(SelectNodes(protocol, ".//*[local-name()='SOPInstanceUID' and namespace-uri()!='" + std::string(hp::kNamespace) + "']").empty());
    EXPECT_TRUE(XSDProtocolValidation().Validate(run.list.Get()));
}

// Three series meet a template with two residual display sets: b1 and b2 fill it, b3 needs a
// clone, and the clone brings two places of its own. That makes 2 + 2 = 4 sets, the last of them
// empty.
TEST(Matching, ASeriesBeyondTheTemplateGetsAClone) {
    std::string images = "<ImageSetList>" + ImagesSet(1, Series(Image("b1", "one")) + Series(Image("b2", "two")) + Series(Image("b3", "three"))) + "</ImageSetList>";
    std::string protocol = List(Protocol("m", "", Group(Screen(1, 2, Residual() + Residual()), true)));
    auto run = MatchOnce(NewEngine(), protocol, images);
    ASSERT_EQ(run.hr, S_OK) << run.error;
    auto sets = SelectNodes(run.list->Root(), "//hp:ResidualDisplaySet");
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(Uids(sets[0]), Texts{"b1"});
    EXPECT_EQ(Uids(sets[1]), Texts{"b2"});
    EXPECT_EQ(Uids(sets[2]), Texts{"b3"});
    EXPECT_EQ(Uids(sets[3]), Texts{});
    EXPECT_EQ(GetAttribute(sets[3], "Description"), "Residual");
}

// The second Match runs on a document that already holds UIDs and a cloned group. It has to
// replace the UIDs and not clone again, or the groups would grow past two: the template and the
// clone for image set 2.
TEST(Matching, MatchingTwiceGivesTheSameDocument) {
    auto engine = NewEngine();
    auto list = Parse(MatchProtocol(Group(Screen(1, 1, Residual()), true)));
    engine->SetProtocols(list.Get());
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    auto studies = Studies({{"P", "20240115"}});
    ASSERT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"m"), S_OK);
    auto info = Parse(kImages);
    engine->SetImagesInfo(info.Get());
    ComPtr<IUnknown> output;
    ASSERT_EQ(engine->Match(output.Put()), S_OK);
    std::string once = list->Xml();
    ASSERT_EQ(engine->Match(output.Put()), S_OK);
    EXPECT_EQ(list->Xml(), once);
    EXPECT_EQ(SelectNodes(list->Root(), "//hp:ResidualPresentationGroup").size(), 2u);
}

// Image sets handed over as documents of their own match as the list of them does; a document
// that is not an image set adds none, and a null one is refused leaving the sets given before.
TEST(Matching, ImageSetsGivenApartMatchAsTheirList) {
    const std::string protocol = MatchProtocol(Group(Screen(1, 1, Residual()), true));
    const std::string first = ImagesSet(
                          1, Series(Image("a1", "axial") + Image("", "axial")) + Series(Image("c1", "coronal"))),
                      second = ImagesSet(2, Series(Image("x1", "prior axial")) + Series(Image("s1", "sagittal")));
    // list is the single document that must give the same result as the documents in apart. In the
    // second case the middle document is an ImageSetList, not an ImageSet; were the engine to look
    // inside it, image set 2 would come in twice.
    struct Case {
        const char* what;
        std::vector<std::string> apart;
        std::string list;
    } cases[] = {
        {"two sets", {first, second}, "<ImageSetList>" + first + second + "</ImageSetList>"},
        {"another root between",
         {first, "<ImageSetList>" + second + "</ImageSetList>", second},
         "<ImageSetList>" + first + second + "</ImageSetList>"},
        {"none", {}, "<ImageSetList/>"},
    };
    for (const Case& c : cases) {
        auto asList = MatchOnce(NewEngine(), protocol, c.list);
        auto apart = MatchOnce(NewEngine(), protocol, "", [&](IKorviaHpEngine2& engine) {
            auto bySet = ComPtr<IKorviaHpEngine2>(&engine).As<IKorviaHpEngine3>(IID_IKorviaHpEngine3);
            ASSERT_TRUE(bySet);
            // given holds bare pointers, and documents keeps the objects behind them alive for
            // both calls. When the vector grows, the ComPtrs move but the documents stay where
            // they are.
            std::vector<ComPtr<XmlDocument>> documents;
            std::vector<IUnknown*> given;
            for (const std::string& text : c.apart) given.push_back(documents.emplace_back(Parse(text)).Get());
            ASSERT_EQ(bySet->SetImageSets(given), S_OK);
            // The list now ends in null and is refused as a whole. The Match that follows this
            // lambda shows that the sets from the first call are still in place.
            given.push_back(nullptr);
            EXPECT_EQ(bySet->SetImageSets(given), E_POINTER);
        });
        ASSERT_EQ(asList.hr, S_OK) << c.what << asList.error;
        ASSERT_EQ(apart.hr, S_OK) << c.what << apart.error;
        EXPECT_EQ(apart.list->Xml(), asList.list->Xml()) << c.what;
    }

    // The same two sets as tables: every image has every attribute, a blank UID being empty.
    auto table = [](const char* number, const std::vector<std::vector<std::pair<std::string, std::string>>>& series) {
        // Values are run together in text, and ends holds the offset just past each one. Table 1
        // has the text a1axialaxialc1coronal with ends 2, 7, 7, 12, 14, 21; the repeated 7 is the
        // empty UID. seriesEnds gets the running image count after each series.
        IMAGE_SET_TABLE t;
        t.number = number;
        t.attributes = {"SOPInstanceUID", "SeriesDescription"};
        for (const auto& images : series) {
            for (const auto& [uid, description] : images) {
                for (const std::string* value : {&uid, &description}) {
                    t.text += *value;
                    t.ends.push_back(static_cast<std::uint32_t>(t.text.size()));
                }
            }
            t.seriesEnds.push_back(t.Images());
        }
        return t;
    };
    auto tables = std::make_shared<std::vector<IMAGE_SET_TABLE>>();
    tables->push_back(table("1", {{{"a1", "axial"}, {"", "axial"}}, {{"c1", "coronal"}}}));
    // The empty series in the middle repeats the previous series end and must change nothing, as
    // the XML used for comparison has no such series.
    tables->push_back(table("2", {{{"x1", "prior axial"}}, {}, {{"s1", "sagittal"}}}));
    auto asList = MatchOnce(NewEngine(), protocol, "<ImageSetList>" + first + second + "</ImageSetList>");
    auto asTables = MatchOnce(NewEngine(), protocol, "", [&](IKorviaHpEngine2& engine) {
        auto bySet = ComPtr<IKorviaHpEngine2>(&engine).As<IKorviaHpEngine3>(IID_IKorviaHpEngine3);
        ASSERT_TRUE(bySet);
        ASSERT_EQ(bySet->SetImageTables(tables), S_OK);
        // tables that do not add up are refused, the tables given before kept
        auto broken = std::make_shared<std::vector<IMAGE_SET_TABLE>>(*tables);
        (*broken)[1].ends.pop_back();
        // Table 2 has two images of two attributes, so four ends; with three, the last image is
        // incomplete. The spoiled tables are copies, so the ones already given to the engine stay
        // as they were.
        EXPECT_EQ(bySet->SetImageTables(broken), E_INVALIDARG);
        broken = std::make_shared<std::vector<IMAGE_SET_TABLE>>(*tables);
        (*broken)[0].seriesEnds.push_back(9);
        // Table 1 has three images, so a series ending at 9 points past them.
        EXPECT_EQ(bySet->SetImageTables(broken), E_INVALIDARG);
        EXPECT_EQ(bySet->SetImageTables(nullptr), E_POINTER);
    });
    ASSERT_EQ(asTables.hr, S_OK) << asTables.error;
    EXPECT_EQ(asTables.list->Xml(), asList.list->Xml());
}

TEST(Matching, ErrorsStopTheCallWhereTheyHappen) {
    // Image set exists but the display set has no MatchingImages.
    std::string noMatching = List(Protocol("m", "", Group(Screen(1, 1, "<ChoiceDisplaySet><DisplaySet ImageSetNumber='01'/></ChoiceDisplaySet>")) +
                                                         Group(Screen(1, 1, Residual()), true)));
    // The number 01 still finds image set 1, so numbers are not compared as text. Because the set
    // is found, the missing MatchingImages is an error.
    auto run = MatchOnce(NewEngine(), noMatching, kImages);
    EXPECT_EQ(run.hr, E_INVALIDARG);
    EXPECT_EQ(run.error, EngineText(111));
    // Without a MatchingImages a display set of a missing image set is no error.
    std::string missingSet = List(Protocol("m", "", Group(Screen(1, 1, "<ChoiceDisplaySet><DisplaySet ImageSetNumber='x'/></ChoiceDisplaySet>")) +
                                                         Group(Screen(1, 1, Residual()), true)));
    EXPECT_EQ(MatchOnce(NewEngine(), missingSet, kImages).hr, S_OK);
    // No residual group: display sets are written, then error 123.
    std::string noResidual = List(Protocol("m", "", Group(Screen(1, 1, DisplaySet(1)))));
    run = MatchOnce(NewEngine(), noResidual, kImages);
    EXPECT_EQ(run.hr, E_INVALIDARG);
    EXPECT_EQ(run.error, EngineText(123));
    // Match doesn't undo its work on failure: the unfiltered display set keeps a1, a2, c1, c2 and
    // s1.
    EXPECT_EQ(SelectNodes(run.list->Root(), "//hp:SOPInstanceUID").size(), 5u);
    // A display set without ImageSetNumber.
    std::string noNumber = List(Protocol("m", "", Group(Screen(1, 1, "<ChoiceDisplaySet><DisplaySet><MatchingImages/></DisplaySet></ChoiceDisplaySet>")) +
                                                       Group(Screen(1, 1, Residual()), true)));
    EXPECT_EQ(MatchOnce(NewEngine(), noNumber, kImages).error, EngineText(125));
    // A bad filter operator reaches the caller with its text.
    std::string badFilter = List(Protocol("m", "", Group(Screen(1, 1, DisplaySet(1, Filter("Equals", "x")))) + Group(Screen(1, 1, Residual()), true)));
    // Equals differs from EQUALS in case alone, so operator names are case sensitive.
    run = MatchOnce(NewEngine(), badFilter, kImages);
    EXPECT_EQ(run.hr, E_FAIL);
    EXPECT_EQ(run.error, EngineText(104));
    // Match without images information.
    auto engine = NewEngine();
    // Set up by hand because MatchOnce hands over images before Match. With images this protocol
    // fails with 123, also as E_INVALIDARG, so the text 110 shows that missing images are noticed
    // first.
    auto list = Parse(noResidual);
    engine->SetProtocols(list.Get());
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    auto studies = Studies({{"P", "20240115"}});
    engine->SelectImageSets(studies.Get(), &count, &records, u"m");
    ComPtr<IUnknown> output;
    EXPECT_EQ(engine->Match(output.Put()), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), EngineText(110));
}

}  // namespace
}  // namespace korvia::protocols::test
