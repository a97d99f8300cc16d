// The protocol button's drop-down list and the layout steps through presentation groups.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/HpCommands.h"
#include "korvia/viewer/app/HpProtocolXml.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/app/StudyDocument.h"

using namespace korvia::viewer::app;

namespace {

// Protocols are named P0, P1 and so on, with prior counts that cycle through 1, 2, 3: P2 gets 2 %
// 3 + 1 = 3 and P3 starts again at 1. The text callback gives the singular for kTextOnePrior and
// the plural for any other id. A test changes the returned source for its own case.
HpDropDownSource Source(int names) {
    HpDropDownSource source;
    source.managerText = "Protocol Manager\tCtrl+H";
    source.resetText = "Reset Layout";
    source.hasEngine = true;
    for (int i = 0; i < names; ++i) source.protocols.push_back({"P" + std::to_string(i), i % 3 + 1});
    source.protocolInUse = kNoProtocol;
    source.text = [](unsigned id) { return id == kTextOnePrior ? std::string("prior") : std::string("priors"); };
    return source;
}

}  // namespace

TEST(HpDropDown, EntriesIdsAndPriorTexts) {
    CHangingProtocolDropDownManager manager;
    auto source = Source(3);
    source.protocolInUse = "P1";
    const auto menu = BuildHPDropDownList(source, manager);
    // Empty braces are the separators. "No Protocol" has id 65000 and the names follow in source
    // order, so P1 at index 1 gets 65001 + 1 = 65002. The last flag marks the entry in use, here
    // P1, so "No Protocol" goes without it.
    const std::vector<MenuEntry> expected = {
        {kProtocolManager, "Protocol Manager\tCtrl+H"}, {}, {kResetLayout, "Reset Layout"}, {},
        {65000, "No Protocol"}, {65001, "(*1 prior) P0"}, {65002, "(*2 priors) P1", true, true},
        {65003, "(*3 priors) P2"},
    };
    EXPECT_EQ(menu, expected);
    EXPECT_EQ(manager.NameOf(65002), "P1");
    EXPECT_EQ(manager.Current(), "P1");

    source.hasEngine = false;  // no document with an engine: the manager's entry only
    EXPECT_EQ(BuildHPDropDownList(source, manager).size(), 2u);

    // Without the manager and reset texts their entries go, and the separators with them. No names
    // are left either, so the list is the one "No Protocol" entry, with the text from
    // noProtocolText and marked as the one in use.
    source = Source(0);
    source.managerText.reset();
    source.resetText.reset();
    source.noProtocolText = "None";
    EXPECT_EQ(BuildHPDropDownList(source, manager), (std::vector<MenuEntry>{{65000, "None", false, true}}));
}

TEST(HpDropDown, TheListEndsQuietlyAt150NamesAndUnknownNamesAreRefused) {
    CHangingProtocolDropDownManager manager;
    // The 4 leading entries (manager, separator, reset, separator) are followed by "No Protocol"
    // and 150 names, so P150 and P151 are dropped without an exception. The last one kept is P149,
    // and 149 % 3 + 1 gives its 3 priors.
    auto menu = BuildHPDropDownList(Source(152), manager);
    ASSERT_EQ(menu.size(), 4u + 151u);
    EXPECT_EQ(menu.back().id, kProtocolLast);
    EXPECT_EQ(menu.back().text, "(*3 priors) P149");
    EXPECT_THROW(manager.NameOf(kProtocolLast + 1), korvia::viewer::KorviaException);
    EXPECT_THROW(manager.NameOf(kProtocolFirst - 1), korvia::viewer::KorviaException);

    auto source = Source(2);
    // A protocol in use that is not in the list makes the build throw, but the entries are already
    // in the third argument by then: 4 leading ones, "No Protocol", P0 and P1 make 7.
    source.protocolInUse = "Gone";
    std::vector<MenuEntry> made;
    EXPECT_THROW(BuildHPDropDownList(source, manager, &made), korvia::viewer::KorviaException);
    EXPECT_EQ(made.size(), 7u) << "the list is kept for the button";
}

namespace {

// A row of presentation groups reduced to one empty flag each and a current index. Walk() hands
// these out as the four callbacks of a PgWalk: step, is the current one empty, index, count. A
// step past either end returns false and leaves the index alone. The callbacks hold this pointer,
// so the Groups object must outlive the walk.
struct Groups {
    std::vector<bool> empty;
    int current = 0;
    PgWalk Walk() {
        return PgWalk{[this](bool next) {
                          const int to = current + (next ? 1 : -1);
                          if (to < 0 || to >= static_cast<int>(empty.size())) return false;
                          current = to;
                          return true;
                      },
                      [this] { return empty[static_cast<std::size_t>(current)]; }, [this] { return current; },
                      [this] { return static_cast<int>(empty.size()); }};
    }
};

}  // namespace

TEST(LayoutSteps, EndsEmptyGroupsAndTheAllViewedFlag) {
    struct Case {
        std::vector<bool> empty;
        int from;
        bool next, skip;
        bool reached, allViewed;
        int index;
    };
    // In these rows allViewed is true just where a step forward leaves the index on the last
    // group, even when reached is false. Sixth row: from 0 the walk goes to 1 (empty), to 2
    // (empty), then cannot step; nothing was reached, yet the index stays at 2.
    const Case cases[] = {
        {{false, false, false}, 2, true, false, false, true, 2},   // at the last: nothing new
        {{false, false, false}, 0, false, false, false, false, 0},  // at the first
        {{false, false, false}, 1, true, false, true, true, 2},
        {{false, true, false}, 0, true, true, true, true, 2},   // the empty one skipped
        {{false, true, false}, 0, true, false, true, false, 1},  // shown when not skipping (builder open)
        {{false, true, true}, 0, true, true, false, true, 2},    // only empty ones left: the index moves on
        {{false, true, false}, 2, false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << (c.next ? " next" : " previous"));
        // The walk changes the current index, so each case starts from its own Groups; the final
        // index is read back from it after the step.
        Groups groups{c.empty, c.from};
        const PgStep step = StepPresentationGroup(groups.Walk(), c.next, c.skip);
        EXPECT_EQ(step.reached, c.reached);
        EXPECT_EQ(step.allViewed, c.allViewed);
        EXPECT_EQ(groups.current, c.index);
    }
}

namespace {

// The entity is used inside the "Chest 2 views" protocol, so a copy of that one is where its text
// would turn up. The namespace is declared on the list's root, outside the protocols that are
// copied. The second name contains quotes of the kind an XPath string uses.
const char* kList = R"(<?xml version="1.0"?>
<!DOCTYPE hp:ProtocolList [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<hp:ProtocolList xmlns:hp="urn:schemas-quenwickkorvia-com:hanging-protocol">
  <hp:Protocol Name="Chest 2 views" UID="1.2.3"><hp:Step>&secret;</hp:Step></hp:Protocol>
  <hp:Protocol Name="x' or '1'='1" UID="1.2.4"/>
  <hp:Protocol Name="Head" UID="1.2.5"/>
</hp:ProtocolList>)";

}  // namespace

TEST(HpBuilderProtocol, TheNamedProtocolIsCopiedAndMarkedWhenAccepted) {
    CAcceptedProtocols accepted;
    accepted.AddAcceptedProtocol("1.2.5");
    // The same UID is added twice on purpose: the single removal at the end must leave it not
    // accepted, so a second entry may not survive it.
    accepted.AddAcceptedProtocol("1.2.5");
    // The protocol is found by its name but judged by its UID: "Head" has 1.2.5, which is on the
    // accepted list, so its copy carries the mark. The chest protocol's 1.2.3 is not on the list
    // and its copy stays unmarked.
    const auto head = CopyProtocolForBuilder(kList, "Head", accepted);
    ASSERT_TRUE(head);
    EXPECT_NE(head->find("CreatedNewContinued=\"1\""), std::string::npos) << *head;
    EXPECT_NE(head->find("urn:schemas-quenwickkorvia-com:hanging-protocol"), std::string::npos) << "keeps its namespace";

    const auto chest = CopyProtocolForBuilder(kList, "Chest 2 views", accepted);
    ASSERT_TRUE(chest);
    EXPECT_EQ(chest->find("CreatedNewContinued"), std::string::npos);
    EXPECT_EQ(chest->find("root:"), std::string::npos) << "no outside entity is read";

    // A name is a value: quotes in it select only the protocol of exactly that name.
    const auto quoted = CopyProtocolForBuilder(kList, "x' or '1'='1", accepted);
    ASSERT_TRUE(quoted);
    EXPECT_NE(quoted->find("1.2.4"), std::string::npos);
    // A part of a listed name selects nothing. An unknown name and text that is not XML both give
    // an empty result, not an exception.
    EXPECT_FALSE(CopyProtocolForBuilder(kList, "' or '1'='1", accepted));
    EXPECT_FALSE(CopyProtocolForBuilder("<not xml", "Head", accepted));
    accepted.RemoveAcceptedProtocol("1.2.5");
    // Removing a UID that was never accepted has to pass quietly.
    accepted.RemoveAcceptedProtocol("9.9");
    EXPECT_FALSE(accepted.IsProtocolAccepted("1.2.5"));
}

namespace {
// A protocol with one definition as the applicator hands it over for editing.
const char* kProtocolToEdit =
    "<hp:Protocol xmlns:hp='urn:schemas-quenwickkorvia-com:hanging-protocol' Name='Chest'>"
    "<hp:DefinitionSequence><hp:Definition Modality='XX' PrimaryStudyStudyDescription='old'/>"
    "<hp:Definition Modality='YY'/></hp:DefinitionSequence></hp:Protocol>";
}  // namespace

// The protocol's first definition describes the document's flagged study: a two-letter modality
// as it is, any other modality text as none; nothing without a flagged study.
TEST(HpProtocolDefinition, TheFirstDefinitionTakesTheFlaggedStudysModalityAndDescription) {
    const struct {
        const char* modality;
        const char* shown;
    } cases[] = {{"MR", "MR"}, {"CT\\PT", ""}, {"", ""}};
    for (const auto& c : cases) {
        // Source and factory are declared before the document so that they are destroyed after it;
        // the record opened below points to this factory.
        korvia::dsx::FakeDSXSource source;
        korvia::dsx::FakeDSXFactory factory{source};
        source.AddStudy("1.2", "P1", c.modality);
        CMedicalImagingSystemDoc document;
        // The unique_ptr owns the whole tree and frees it with xmlFreeDoc. The protocol and
        // definition nodes taken from it are borrowed and must not be freed on their own.
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> xml(xmlReadMemory(kProtocolToEdit, static_cast<int>(std::strlen(kProtocolToEdit)),
                                                                         nullptr, nullptr, XML_PARSE_NONET),
                                                           xmlFreeDoc);
        ASSERT_TRUE(xml);
        xmlNode* protocol = xmlDocGetRootElement(xml.get());
        // Two steps down: the protocol's first element is the DefinitionSequence, and that one's
        // first element is the definition with modality XX.
        xmlNode* first = xmlFirstElementChild(xmlFirstElementChild(protocol));
        auto attribute = [](xmlNode* n, const char* name) {
            xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
            std::string text = v ? reinterpret_cast<const char*>(v) : "<none>";
            xmlFree(v);
            return text;
        };
        // No study is open yet, so the call must leave the definition as it was. The same call
        // after OpenStudy then proves that the study brought the change.
        document.GetProtocolDefinitionInfo(protocol);
        EXPECT_EQ(attribute(first, "Modality"), "XX") << "changed without a flagged study";

        StudyRootTags record;
        record.StudyInstanceUID = "1.2";
        record.PatientID = "P1";
        record.Modality = c.modality;
        record.StudyDescription = "CHEST PA";
        record.Factory = &factory;
        ASSERT_NE(document.GetModelTree()->OpenStudy(record, &factory, true, false, true), nullptr);
        document.GetProtocolDefinitionInfo(protocol);
        EXPECT_EQ(attribute(first, "Modality"), c.shown) << c.modality;
        EXPECT_EQ(attribute(first, "PrimaryStudyStudyDescription"), "CHEST PA");
        EXPECT_EQ(attribute(xmlNextElementSibling(first), "Modality"), "YY") << "only the first definition";
    }
}
