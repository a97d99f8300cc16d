// The builder's page model: image sets, the page records' operations, and reading a protocol's
// layouts and image sets into the records and writing them back.
#include <gtest/gtest.h>

#include <vector>

#include "ProtocolFixtures.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/builder/ImageSetModel.h"
#include "korvia/protocols/builder/PageModel.h"
#include "korvia/protocols/builder/PgPageModel.h"

namespace korvia::protocols::test {
namespace {

namespace IS = NsHPWizardIS;
namespace PG = NsHPWizardPG;
using builder::BuilderText;
using builder::HPWizPgPageModel;

TEST(ImageSetModel, SelectorsAreSetOncePerAttributeAndCopiedWithFreshIds) {
    IS::ImageSet set;
    EXPECT_TRUE(set.IsBlankImageSet());
    EXPECT_FALSE(set.IsPrimaryImageSet());
    EXPECT_EQ(set.GetModality(), "");
    EXPECT_EQ(set.timeBased.category, "ABSTRACT_PRIOR");
    EXPECT_EQ(set.timeBased.GetId(), set.GetId() + 1);

    // A blank attribute name is refused with null and adds no selector, which is why the count
    // below is one.
    EXPECT_EQ(set.SetImageSetSelector("", "CT", "EQUAL"), nullptr);
    IS::ImageSetSelector* first = set.SetImageSetSelector("Modality", "CT", "EQUAL");
    // The attribute is the key: a second call for Modality returns the same selector with its
    // value changed from CT to MR. The blank operator leaves EQUAL in place.
    IS::ImageSetSelector* again = set.SetImageSetSelector("Modality", "MR", "");
    EXPECT_EQ(first, again);
    ASSERT_EQ(set.selectors.size(), 1u);
    EXPECT_EQ(set.GetModality(), "MR");
    EXPECT_EQ(again->op, "EQUAL");

    IS::ImageSet wider;
    wider.SetImageSetSelector("Modality", "MR", "EQUAL");
    wider.SetImageSetSelector("StudyDescription", "X", "");
    // The comparison runs one way. What set asks for, Modality MR, is found in wider, so this call
    // is true; wider also asks for StudyDescription X, which set lacks, so the reverse is false.
    EXPECT_TRUE(set.HasSameImageSetSelector(&wider));
    EXPECT_FALSE(wider.HasSameImageSetSelector(&set));

    wider.SetImageSetNumber(4);
    IS::ImageSet target;
    target.SetImageSetSelector("Laterality", "L", "");
    // Without the flag Copy takes over the image set number and leaves the target's own selectors
    // alone.
    target.Copy(wider, false);
    EXPECT_EQ(target.GetImageSetNumber(), 4u);
    EXPECT_EQ(target.GetAttibuteValue("Laterality"), "L");
    // With the flag the selectors are replaced, not merged: two remain, and Laterality is gone.
    // They are copies with ids of their own.
    target.Copy(wider, true);
    ASSERT_EQ(target.selectors.size(), 2u);
    EXPECT_EQ(target.GetStudyDescription(), "X");
    EXPECT_NE(target.selectors.front().GetId(), wider.selectors.front().GetId());
    EXPECT_TRUE(target == wider);  // equal numbers, whatever the selectors
}

PG::FilterOperation Op(const char* attribute, const char* value, bool selected = true, const char* op = "EQUAL") {
    PG::FilterOperation f;
    f.attribute = attribute;
    f.value = value;
    f.operatorName = op;
    f.selected = selected;
    return f;
}

TEST(PageRecords, SummaryTextsFollowTheirTables) {
    PG::FilterOperations ops;
    // The text follows a fixed attribute order, not the order of the operations: the study
    // description comes first though the series number was added first.
    ops.operations = {Op("SeriesNumber", "3"), Op("StudyDescription", "CHEST")};
    EXPECT_EQ(ops.GetSummaryText(), "CHEST, Series 3");
    // An unselected operation and one without a value count for nothing, so the list is treated as
    // empty.
    ops.operations = {Op("SeriesNumber", "3", false), Op("Modality", "")};
    EXPECT_EQ(ops.GetSummaryText(), "Empty Filter Operation");
    // A selected Modality with a value does count, but this summary has no text for it, so the
    // result is blank and not the empty notice. The display set further down does name it, as
    // Modality: CT.
    ops.operations = {Op("Modality", "CT")};
    EXPECT_EQ(ops.GetSummaryText(), "");
    ops.description = "Mine";
    EXPECT_EQ(ops.GetSummaryText(), "Mine");

    PG::PresentationIntent intent;
    EXPECT_EQ(intent.GetSummaryText(), "Default");
    // Columns keep their default of 1, hence 2 x 1. The parts come out in a fixed order: invert is
    // set last here and named first.
    intent.imageBoxDimensions.rows = 2;
    intent.patientOrientation.rightEdge = "L";
    intent.invert = true;
    EXPECT_EQ(intent.GetSummaryText(), "Invert On, 2 x 1, RightEdge L");

    // A window width has no effect until windowEnabled is on; before that the intent still counts
    // as default.
    PG::PresentationIntent window;
    window.windowWidth = "400";
    EXPECT_TRUE(window.IsDefault());
    window.windowEnabled = true;
    EXPECT_FALSE(window.IsDefault());
    EXPECT_EQ(window.GetSummaryText(), "W/L 400");

    PG::DisplaySet set;
    set.description.clear();
    // With its description cleared, the set builds its text from the operations. The first has no
    // value and is passed over; the second gives attribute and value.
    set.filterOperations.operations = {Op("Modality", "", true), Op("Modality", "CT")};
    EXPECT_EQ(set.GetSummaryText(), "Modality: CT");
}

// Blank, 1 and 1.00 mean no zoom, so the text can't simply be compared with 1. The keyword
// PIXEL_FOR_PIXEL is not a number and counts as a real zoom.
TEST(PageRecords, AZoomOfOneCountsAsDefaultInAnySpelling) {
    struct Case {
        const char* zoom;
        bool isDefault;
    };
    for (const Case& c : std::vector<Case>{{"", true}, {"1", true}, {"1.00", true}, {"2.5", false}, {"PIXEL_FOR_PIXEL", false}}) {
        PG::PresentationIntent intent;
        intent.zoom = c.zoom;
        EXPECT_EQ(intent.IsDefault(), c.isDefault) << c.zoom;
    }
    PG::PresentationIntent captured;
    captured.captured = true;
    captured.zoomEnabled = true;
    captured.zoom = "1.00";
    captured.DropDisabledValues();
    EXPECT_EQ(captured.zoom, "");
    captured.zoom = "PIXEL_FOR_PIXEL";
    captured.zoomEnabled = false;
    // The keyword survives although zoomEnabled is off, whereas 1.00 was dropped with zoomEnabled
    // on. DropDisabledValues therefore looks at the value as well as the flag.
    captured.DropDisabledValues();
    EXPECT_EQ(captured.zoom, "PIXEL_FOR_PIXEL");
}

TEST(PageRecords, CopiesKeepOrRenewIdsAsTheyShould) {
    PG::PresentationGroup group;
    group.description = "G";
    PG::DisplaySet& set = group.screens.emplace_back().displaySets.emplace_back();
    set.filterOperations.operations = {Op("Modality", "CT")};
    set.filterOperations.number = 7;
    set.presentationIntent.invert = true;

    PG::PresentationGroup copy;
    const unsigned ownId = copy.id;
    // Assign keeps the receiver's own id and hands out new ones to the screens, display sets and
    // operations below it. The presentation intent is the exception: it is copied together with
    // its id, so that id does not single out one record.
    copy.Assign(group, true);
    EXPECT_EQ(copy.id, ownId);
    const PG::DisplaySet& copied = copy.screens.front().displaySets.front();
    EXPECT_NE(copy.screens.front().id, group.screens.front().id);
    EXPECT_NE(copied.id, set.id);
    EXPECT_NE(copied.filterOperations.operations.front().id, set.filterOperations.operations.front().id);
    EXPECT_EQ(copied.presentationIntent.id, set.presentationIntent.id);
    EXPECT_TRUE(copied.presentationIntent.invert);

    PG::DisplaySet bare;
    bare.filterOperations.number = 3;
    bare.filterOperations.description = "kept";
    // With false the filter operations stay out of the copy: the receiver keeps its own number 3,
    // not 7, and its own description, and gains no Modality operation.
    bare.Assign(set, false);
    EXPECT_TRUE(bare.filterOperations.operations.empty());
    EXPECT_EQ(bare.filterOperations.number, 3);
    EXPECT_EQ(bare.filterOperations.description, "kept");

    PG::FilterOperations mine, theirs;
    mine.operations = {Op("Modality", "CT"), Op("SeriesNumber", "2", true, "LESS")};
    theirs.operations = {Op("Modality", "CT", true, "CONTAINS")};
    // Covers goes by attribute and value and ignores the operator: EQUAL CT covers CONTAINS CT.
    // The reverse fails because theirs has nothing for SeriesNumber.
    EXPECT_TRUE(mine.Covers(theirs));
    EXPECT_FALSE(theirs.Covers(mine));

    copy.MakeResidual();
    EXPECT_EQ(copy.screens.front().displaySets.front().kind, PG::kResidual);
    EXPECT_EQ(copy.screens.front().displaySets.front().description, "Residual");
    EXPECT_TRUE(copy.screens.front().displaySets.front().filterOperations.operations.empty());
}

// One protocol whose image sets and layouts the page reads.
struct Page {
    // The protocol is the root of its document. The three node pointers are borrowed from doc and
    // are good as long as that document lives, so a Page has to outlive the nodes taken from it.
    explicit Page(const std::string& imageSets, const std::string& groups) {
        doc = Parse(Alone(Protocol("P", imageSets, groups)));
        protocol = doc->Root();
        pg = SelectSingleNode(protocol, "hp:PresentationGroupSequence");
        is = SelectSingleNode(protocol, "hp:ImageSetsSequence");
    }
    ComPtr<XmlDocument> doc;
    xmlNodePtr protocol, pg, is;
};

// Turns a throw into text: message and detail joined by a bar, or none when nothing is thrown.
// Exceptions of unrelated types pass through to gtest.
std::string Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const KorviaException& e) {
        return e.GetMessage() + " | " + e.GetDetail();
    }
    return "none";
}

const std::string kCtSelector = "<ImageSetSelector UsageFlag='MATCH' Attribute='Modality' Value='CT'/>";

// One ImageSet element can hold several time-based sets. The model makes separate records for
// numbers 2 and 3, both with the element's CT selector, and skips number 0, so with the primary
// there are three.
TEST(PgPageReading, ImageSetsSplitPerTimeBasedSetAndPrimaryNeedsExactlyOne) {
    Page page(ImageSet(TimeBased(2, "FIRST") + TimeBased(0, "X") + TimeBased(3, "SECOND"), kCtSelector), Group(Screen(1, 1, Residual()), true));
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    ASSERT_EQ(model.imageSets.size(), 3u);
    auto it = model.imageSets.begin();
    EXPECT_TRUE(it->IsPrimaryImageSet());
    EXPECT_TRUE((++it)->GetImageSetNumber() == 2 && it->GetModality() == "CT" && it->selectors.front().usageFlag == "MATCH");
    EXPECT_TRUE((++it)->GetImageSetNumber() == 3 && it->GetModality() == "CT");

    auto primaryWith = [](const std::string& timeBased) {
        std::string text = Alone(Protocol("P", "", ""));
        // This text has to equal what the fixture produces, character for character. Otherwise
        // find would return npos and replace would throw std::out_of_range.
        const std::string primary = "<PrimaryImageSet><TimeBasedImageSetsSequence>" + TimeBased(1, "PRIMARY") +
                                    "</TimeBasedImageSetsSequence></PrimaryImageSet>";
        text.replace(text.find(primary), primary.size(),
                     "<PrimaryImageSet><TimeBasedImageSetsSequence>" + timeBased + "</TimeBasedImageSetsSequence></PrimaryImageSet>");
        auto doc = Parse(text);
        // Image sets are read in the constructor, so the exception comes from there and no load
        // call is needed.
        return Failure([&] {
            HPWizPgPageModel m(doc.Get(), SelectSingleNode(doc->Root(), "hp:PresentationGroupSequence"),
                               SelectSingleNode(doc->Root(), "hp:ImageSetsSequence"));
        });
    };
    EXPECT_EQ(primaryWith(TimeBased(1, "A") + TimeBased(2, "B")),
              BuilderText(2066) + " | HPWizPgPage::FillImageSet --> There are more than one primary image set");
    // rfind from position 0 tests for a prefix; the detail after the arrow is left open.
    EXPECT_EQ(primaryWith("").rfind(BuilderText(2065) + " | HPWizPgPage::FillTimeBasedImageSet --> ", 0), 0u);
}

TEST(PgPageReading, DisplaySetsIntentsAndOrientationsReadAsTheDocumentSays) {
    // A small y is not a yes: that flag reads false, while the missing
    // ShowAcquisitionTechniquesFlag reads true. Rows 0 is kept here, unlike Rows 0 on a Screen,
    // which becomes 1. With both LUT kinds present, DataLUT wins.
    const std::string intent =
        "<PresentationIntent ShowPatientDemographicsFlag='y' FlipHorizontal='Y' Zoom='1.00' PanHorizontal='10'>"
        "<ImageBoxDimensions Rows='0' Columns='2'/><DisplaySetPatientOrientation RightEdge='L' BottomEdge='R'/>"
        "<LUTInformation><WindowLUT LUTName='W'/><DataLUT LUTName='D'/></LUTInformation></PresentationIntent>";
    // A choice with both a DisplaySet and a BlankDisplaySet yields one record, the DisplaySet; the
    // blank record checked further down comes from Blank().
    const std::string both = "<ChoiceDisplaySet><DisplaySet Description='D' ImageSetNumber='2'>"
                             "<FilterOperationsSequence><FilterOperation Category='C' Attribute='Modality' Operator='EQUAL' Value='CT'/>"
                             "<FilterOperation Attribute='SeriesNumber' Operator='EQUAL' Value='1' Selected='N'/></FilterOperationsSequence>" +
                             intent +
                             "<MatchingImages><SOPInstanceUID>1.2</SOPInstanceUID><SOPInstanceUID>1.3</SOPInstanceUID></MatchingImages>"
                             "</DisplaySet><BlankDisplaySet Description='B'/></ChoiceDisplaySet>";
    const std::string screens = "<Screen Rows='0' Columns='2'><DisplaySetSequence>" + both + Blank() + Residual() + "</DisplaySetSequence></Screen>";
    // In a residual group the rule turns round: the plain display set is passed over and the
    // residual one is read, with its description Res replaced by Residual.
    const std::string residualGroup = "<ResidualPresentationGroup Description='R'><ScreenSequence><Screen Rows='1' Columns='1'><DisplaySetSequence>" +
                                      DisplaySet(1) + "<ResidualDisplaySet Description='Res'><MatchingImages/></ResidualDisplaySet>"
                                      "</DisplaySetSequence></Screen></ScreenSequence></ResidualPresentationGroup>";
    Page page("", "<PresentationGroup Description='G'><ScreenSequence>" + screens + "</ScreenSequence></PresentationGroup>" +
                      residualGroup + residualGroup + "<PresentationGroup Description=''/>");
    // The constructor already changes the document: the second residual group is removed before
    // LoadPresentationGroups is called.
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    EXPECT_EQ(SelectNodes(page.pg, "hp:ResidualPresentationGroup").size(), 1u);  // the second is gone
    model.LoadPresentationGroups();
    ASSERT_EQ(model.presentationGroups.size(), 2u);  // the one without a description is dropped

    const PG::Screen& screen = model.presentationGroups.front().screens.front();
    EXPECT_EQ(screen.rows, 1u);
    ASSERT_EQ(screen.displaySets.size(), 2u);  // the residual display set of a normal group is not read
    const PG::DisplaySet& normal = screen.displaySets.front();
    EXPECT_EQ(normal.kind, PG::kNormal);
    EXPECT_EQ(normal.imageSetNumber, 2);
    EXPECT_EQ(normal.matchingImages, "<SOPInstanceUID xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\">1.2</SOPInstanceUID>"
                                     "<SOPInstanceUID xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\">1.3</SOPInstanceUID>");
    ASSERT_EQ(normal.filterOperations.operations.size(), 2u);
    EXPECT_TRUE(normal.filterOperations.operations.front().selected);
    EXPECT_FALSE(normal.filterOperations.operations.back().selected);
    const PG::PresentationIntent& pi = normal.presentationIntent;
    EXPECT_FALSE(pi.showPatientDemographics);
    EXPECT_TRUE(pi.showAcquisitionTechniques);
    EXPECT_TRUE(pi.flipHorizontal);
    EXPECT_EQ(pi.imageBoxDimensions.rows, 0u);
    EXPECT_TRUE(pi.isDataLut && pi.hasLut && pi.lutName == "D");
    EXPECT_EQ(pi.patientOrientation.rightEdge, "L");
    EXPECT_EQ(pi.patientOrientation.bottomEdge, "R");
    // L against R names two ends of one axis. The pair is still read as given; the model raises a
    // flag and loading goes on.
    EXPECT_TRUE(model.invalidOrientationFound);
    EXPECT_EQ(screen.displaySets.back().kind, PG::kBlank);

    const PG::Screen& residual = model.presentationGroups.back().screens.front();
    ASSERT_EQ(residual.displaySets.size(), 1u);
    EXPECT_EQ(residual.displaySets.front().description, "Residual");
    EXPECT_EQ(residual.displaySets.front().kind, PG::kResidual);
}

TEST(PgPageReading, OrientationPairsAndMissingChildrenAreReported) {
    struct Case {
        const char* right;
        const char* bottom;
        bool invalid;
    };
    // L with A is a usable pair, L with R is not. X with X raises no flag, while a small l with an
    // empty bottom edge does. The flag is just a report: the right edge is read as written in each
    // case.
    for (const Case& c : std::vector<Case>{{"L", "R", true}, {"L", "A", false}, {"X", "X", false}, {"l", "", true}}) {
        const std::string intent = std::string("<PresentationIntent><ImageBoxDimensions/><DisplaySetPatientOrientation RightEdge='") +
                                   c.right + "' BottomEdge='" + c.bottom + "'/></PresentationIntent>";
        Page page("", Group(Screen(1, 1, "<ChoiceDisplaySet><DisplaySet ImageSetNumber='1'>" + intent + "<MatchingImages/></DisplaySet></ChoiceDisplaySet>")));
        HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
        model.LoadPresentationGroups();
        EXPECT_EQ(model.invalidOrientationFound, c.invalid) << c.right << "/" << c.bottom;
        EXPECT_EQ(model.presentationGroups.front().screens.front().displaySets.front().presentationIntent.patientOrientation.rightEdge, c.right);
    }

    struct Broken {
        std::string entry;
        std::string failure;
    };
    // The entries leave out one thing apiece: the choice has no display set, the intent no
    // ImageBoxDimensions, the display set no MatchingImages. The middle one does have its
    // MatchingImages, so the box is what fails.
    const std::vector<Broken> broken = {
        {"<ChoiceDisplaySet/>", BuilderText(2065) + " | HPWizPgPage::FillDisplaySets --> "},
        {"<ChoiceDisplaySet><DisplaySet><PresentationIntent><DisplaySetPatientOrientation/></PresentationIntent><MatchingImages/></DisplaySet></ChoiceDisplaySet>",
         BuilderText(2065) + " | HPWizPgPage::FillImageBoxDimensions --> "},
        {"<ChoiceDisplaySet><DisplaySet/></ChoiceDisplaySet>", BuilderText(2065) + " | HPWizPgPage::FillDisplaySets --> "},
    };
    for (const Broken& b : broken) {
        Page page("", Group(Screen(1, 1, b.entry)));
        HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
        const std::string failure = Failure([&] { model.LoadPresentationGroups(); });
        EXPECT_EQ(failure.rfind(b.failure, 0), 0u) << failure;
        // A group that fails while being read is not left half filled in the model.
        EXPECT_TRUE(model.presentationGroups.empty());
    }
    Page other("", "<Layout Description='x'/>");
    HPWizPgPageModel model(other.doc.Get(), other.pg, other.is);
    EXPECT_EQ(Failure([&] { model.LoadPresentationGroups(); }).rfind(BuilderText(2070) + " | ", 0), 0u);
    // A missing Description is an error, whereas the empty one in the test before this just drops
    // the group.
    Page nameless("", "<PresentationGroup/>");
    HPWizPgPageModel noDescription(nameless.doc.Get(), nameless.pg, nameless.is);
    EXPECT_EQ(Failure([&] { noDescription.LoadPresentationGroups(); }),
              BuilderText(2017) + " | HPWizPgPage::FillPresentationGroup --> var.bstrVal == NULL");
}

// The children's markup as the document holds it (no declarations added for the copy).
std::string Children(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        // A fresh buffer per child, since xmlNodeDump appends to what is there. The content
        // belongs to the buffer and has to be copied before the buffer is freed.
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, c->doc, c, 0, 0);
        text.append(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
        xmlBufferFree(buf);
    }
    return text;
}

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(PgPageWriting, ReadingAndWritingGivesTheNormalisedProtocolBack) {
    const std::string filters = "<FilterOperation Category='C' Attribute='Modality' Operator='EQUAL' Value='CT' Separator=''/>"
                                "<FilterOperation Category='C' Attribute='SeriesNumber' Operator='EQUAL' Value='1' Selected='N'/>";
    const std::string intentDefault = "<PresentationIntent Zoom='1.00' PanHorizontal='10'><ImageBoxDimensions Rows='1' Columns='1'/>"
                                      "<DisplaySetPatientOrientation/></PresentationIntent>";
    const std::string choice = "<ChoiceDisplaySet><DisplaySet Description='' ImageSetNumber='0'><FilterOperationsSequence>" + filters +
                               "</FilterOperationsSequence>" + intentDefault + "<MatchingImages/></DisplaySet></ChoiceDisplaySet>";
    Page page(ImageSet(TimeBased(2, "FIRST") + TimeBased(0, "X") + TimeBased(3, "SECOND"), kCtSelector) +
                  ImageSet(TimeBased(4, "THIRD")),
              Group(Screen(1, 2, choice + "<ChoiceDisplaySet><BlankDisplaySet Description=''/></ChoiceDisplaySet>")) +
                  Group(Screen(1, 1, Residual()), true));
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    // No LoadPresentationGroups comes before this call, and the layouts are still read and written
    // back.
    model.UpdateXML();

    // Sets 2 and 3 go back under one ImageSet because their selectors agree. Set 4 has no
    // selectors and gets an element of its own, and the time-based set numbered 0 is gone from the
    // document.
    EXPECT_EQ(Children(page.is),
              "<PrimaryImageSet><TimeBasedImageSetsSequence><TimeBasedImageSet Number=\"1\" AbstractPriorValue=\"PRIMARY\" "
              "Category=\"ABSTRACT_PRIOR\" Label=\"L\"/></TimeBasedImageSetsSequence></PrimaryImageSet>"
              "<ImageSet><ImageSetSelectorSequence><ImageSetSelector UsageFlag=\"MATCH\" Attribute=\"Modality\" Value=\"CT\"/>"
              "</ImageSetSelectorSequence><TimeBasedImageSetsSequence>"
              "<TimeBasedImageSet Number=\"2\" AbstractPriorValue=\"FIRST\" Category=\"ABSTRACT_PRIOR\" Label=\"L\"/>"
              "<TimeBasedImageSet Number=\"3\" AbstractPriorValue=\"SECOND\" Category=\"ABSTRACT_PRIOR\" Label=\"L\"/>"
              "</TimeBasedImageSetsSequence></ImageSet>"
              "<ImageSet><TimeBasedImageSetsSequence><TimeBasedImageSet Number=\"4\" AbstractPriorValue=\"THIRD\" "
              "Category=\"ABSTRACT_PRIOR\" Label=\"L\"/></TimeBasedImageSetsSequence></ImageSet>");
    // No namespace declaration inside the protocol, the unselected operation and the default
    // intent left out, the number 0 written as 1, the description made from the operation.
    EXPECT_EQ(Count(NodeXml(page.protocol), "xmlns"), 1u);
    xmlNodePtr written = SelectSingleNode(page.pg, "hp:PresentationGroup/hp:ScreenSequence/hp:Screen/hp:DisplaySetSequence/hp:ChoiceDisplaySet/hp:DisplaySet");
    ASSERT_TRUE(written);
    // The namespace declaration shows up because the node is printed by itself. The intent had
    // PanHorizontal 10 and Zoom 1.00 and still counts as default, so no PresentationIntent is
    // written.
    EXPECT_EQ(NodeXml(written),
              "<DisplaySet xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" Description=\"Modality: CT\" ImageSetNumber=\"1\">"
              "<FilterOperationsSequence><FilterOperation Category=\"C\" Attribute=\"Modality\" Operator=\"EQUAL\" Value=\"CT\" "
              "Separator=\"\"/></FilterOperationsSequence><MatchingImages/></DisplaySet>");
    EXPECT_EQ(NodeXml(SelectSingleNode(page.pg, "hp:PresentationGroup//hp:BlankDisplaySet")),
              "<BlankDisplaySet xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" Description=\"Blank\"/>");

    // What was written reads back to the same model.
    HPWizPgPageModel again(page.doc.Get(), page.pg, page.is);
    // The second model reads the rewritten document. Its four image sets are the primary, 2, 3 and
    // 4, and one operation is left since the unselected one was not written.
    again.LoadPresentationGroups();
    EXPECT_EQ(again.imageSets.size(), 4u);
    const PG::DisplaySet& reread = again.presentationGroups.front().screens.front().displaySets.front();
    EXPECT_EQ(reread.filterOperations.operations.size(), 1u);
    EXPECT_EQ(reread.imageSetNumber, 1);
}

TEST(PgPageWriting, SetsWithDifferentSelectorsKeepTheirOwnElements) {
    // The first set has no selectors; merged under it, the second set's CT selector would be lost.
    Page page(ImageSet(TimeBased(2, "FIRST")) + ImageSet(TimeBased(3, "SECOND"), kCtSelector), Group(Screen(1, 1, Residual()), true));
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    model.UpdateXML();
    // Comparing in one direction isn't enough here: a set without selectors asks for nothing that
    // the CT set lacks. The two need elements of their own.
    ASSERT_EQ(SelectNodes(page.is, "hp:ImageSet").size(), 2u);
    HPWizPgPageModel again(page.doc.Get(), page.pg, page.is);
    EXPECT_EQ(again.imageSets.back().GetModality(), "CT");
}

TEST(PgPageWriting, IntentsAreWrittenOnlyWithWhatIsSet) {
    Page page("", Group(Screen(1, 1, Residual()), true));
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    PG::PresentationIntent intent;
    intent.windowWidth = "400";
    intent.rotation = "90";
    intent.zoom = "2";
    intent.hasLut = true;
    intent.lutName = "Hot";
    intent.isDataLut = true;
    // The window width is not written because windowEnabled is off. With isDataLut set, the LUT
    // name goes into a DataLUT element. Flags left at their defaults are spelled out once the
    // intent is written at all.
    xmlNodePtr element = model.CreatePresentationIntent(intent);
    ASSERT_TRUE(element);
    // Linking hands the element to the document's tree, which from then on owns it.
    xmlAddChild(page.pg, element);
    EXPECT_EQ(NodeXml(element),
              "<PresentationIntent xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" ShowPatientDemographicsFlag=\"Y\" "
              "ShowAcquisitionTechniquesFlag=\"Y\" FlipHorizontal=\"N\" Rotation=\"90\" Zoom=\"2\" Shutter=\"N\" Invert=\"N\">"
              "<ImageBoxDimensions Rows=\"1\" Columns=\"1\"/><DisplaySetPatientOrientation/><LUTInformation>"
              "<DataLUT LUTName=\"Hot\"/></LUTInformation></PresentationIntent>");
    PG::PresentationIntent plain;
    plain.panHorizontal = "10";
    plain.zoom = "1.00";
    // Null means there is nothing worth writing, so a caller has to check before linking the
    // result. A horizontal pan does not change that.
    EXPECT_EQ(model.CreatePresentationIntent(plain), nullptr);
}

TEST(PgPageWriting, AFailedRewriteLeavesTheDocumentAndSaysSo) {
    Page page(ImageSet(TimeBased(2, "FIRST")), Group(Screen(1, 1, DisplaySet(2))) + Group(Screen(1, 1, Residual()), true));
    HPWizPgPageModel model(page.doc.Get(), page.pg, page.is);
    model.LoadPresentationGroups();
    // The change makes sure that a rewrite would alter the text; without it, equal XML before and
    // after would prove little.
    model.presentationGroups.front().description = "changed";
    const std::string before = NodeXml(page.protocol);
    // Cleared after loading, so the failure comes while new elements are being made. Page still
    // holds the document, so its nodes stay valid for the comparison.
    model.mspdomdoc = nullptr;
    EXPECT_EQ(Failure([&] { model.UpdateXML(); }), BuilderText(2074) + " | HPWizPgPage::CreateDomElement --> mspdomdoc == NULL");
    EXPECT_EQ(NodeXml(page.protocol), before);
}

}  // namespace
}  // namespace korvia::protocols::test
