// The builder's capture of a series window's layout: groups, screens and viewports written into a
// protocol template copy, the filters and look of each display set, and the protocol's image
// sets read and written back.
#include <gtest/gtest.h>

#include "ProtocolFixtures.h"
#include "ViewFixture.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/builder/PgPageModel.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"

namespace korvia::viewer::studies::hp {
namespace {

namespace p = korvia::protocols;
namespace pt = korvia::protocols::test;
using view::window::SeriesWindow;

// The builder's protocol document: its definition and image-set sequences.
struct Builder {
    // The document holds the tree that the two raw node pointers point into, so a Builder has to
    // outlive every use of them, including nodes that a capture adds under them.
    p::ComPtr<p::XmlDocument> document;
    xmlNodePtr definitions = nullptr, imageSets = nullptr;
    // Both strings are pasted in as XML text. The parameters run sets then defs, while the
    // document puts the definitions first. With no arguments both sequences exist but are empty,
    // which is the state of a protocol before its first capture.
    explicit Builder(const std::string& sets = "", const std::string& defs = "") {
        document = pt::Parse(pt::Alone("<Protocol Name='B'><DefinitionSequence>" + defs +
                                       "</DefinitionSequence><ImageSetsSequence>" + sets + "</ImageSetsSequence></Protocol>"));
        definitions = p::SelectSingleNode(document->Root(), "hp:DefinitionSequence");
        imageSets = p::SelectSingleNode(document->Root(), "hp:ImageSetsSequence");
    }
};

std::string Text(xmlNodePtr node, const char* attribute) { return p::GetAttribute(node, attribute).value_or("<none>"); }

// "Attribute=Value:Selected" of each filter operation.
std::vector<std::string> Filters(xmlNodePtr sequence) {
    std::vector<std::string> out;
    for (xmlNodePtr f : p::SelectNodes(sequence, "hp:FilterOperation"))
        out.push_back(Text(f, "Attribute") + "=" + Text(f, "Value") + ":" + Text(f, "Selected"));
    return out;
}

// A fresh template copy and the parts the writers fill.
struct Template {
    // The writers change this tree in place, removing or filling parts of it, so each case in the
    // tests below makes its own Template instead of reusing a filled one.
    p::ComPtr<p::XmlDocument> document;
    xmlNodePtr group = nullptr;
    Template() {
        p::HPXMLManager::GetHangingProtocolTemplateCopy(document);
        // Binds the hp: prefix used by the query for the group and by the accessors below, so it
        // has to come before them.
        document->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
        group = p::SelectSingleNode(document->Root(), "hp:PresentationGroupSequence/hp:PresentationGroup");
    }
    // The // step finds a display set at any depth under a screen. The node is looked up again at
    // each call, so the answer follows whatever a writer has done to the tree since the last one.
    xmlNodePtr DisplaySet() { return p::SelectSingleNode(group, "hp:ScreenSequence/hp:Screen//hp:DisplaySet"); }
    xmlNodePtr Intent() { return p::SelectSingleNode(DisplaySet(), "hp:PresentationIntent"); }
    xmlNodePtr FilterSequence() { return p::SelectSingleNode(DisplaySet(), "hp:FilterOperationsSequence"); }
};

// The window is given pointers to the study tree and the host. Both are declared before it, so
// they also outlive it should the explicit reset in TearDown not run.
struct HPCaptureTest : view::test::ViewFixture {
    CTree studies;
    CStudyNode* primary = nullptr;
    view::window::SeriesWindowHost host;
    std::unique_ptr<SeriesWindow> window;
    HPSerialization serializer;

    void SetUp() override {
        // The base fixture is set up first because AddStudy hands its factory to the new study.
        ViewFixture::SetUp();
        primary = AddStudy("7.2", "P7", "20240301", "MR", "BRAIN", false);  // unflagged, as the program opens studies
        window = std::make_unique<SeriesWindow>(&studies, nullptr, &host, 5);
        window->SetClientSize(900, 600);
        // The serializer works on the same tree as the window, so studies a test adds later are
        // seen by both.
        serializer.SetDocument(&studies, nullptr);
    }
    void TearDown() override {
        // The window goes before the base fixture is torn down, since it may still refer to things
        // made there.
        window.reset();
        ViewFixture::TearDown();
    }
    // The date and time decide a study's place among those of its patient, and the patient ID
    // decides whether it counts at all. The shared default time makes studies of one day tie
    // unless a test passes its own.
    CStudyNode* AddStudy(const std::string& uid, const std::string& patient, const std::string& date, const std::string& modality,
                         const std::string& description, bool prior, bool flag = false, const std::string& time = "101500") {
        StudyRootTags srt;
        srt.StudyInstanceUID = uid;
        srt.PatientID = patient;
        srt.StudyDate = date;
        srt.StudyTime = time;
        srt.Modality = modality;
        srt.StudyDescription = description;
        srt.Factory = &factory;
        CStudyNode* study = studies.AddNewStudy(&srt, &factory, flag, true, prior);
        EXPECT_NE(study, nullptr);
        return study;
    }
    // Images are named uid.1, uid.2 and so on, and all carry the description "T2 AX" and series
    // number 5, which the filter tests rely on. The modality is set on the images, not on the
    // series. Passing 0 images gives a series that exists but has nothing to show.
    CSeriesNode* AddSeries(CStudyNode* study, const std::string& uid, int images, const std::string& modality = "MR",
                           int kind = CSeriesNode::SERIES_DICOM) {
        CSeriesNode* series = study->CreateNewSeries(kind, uid);
        for (int i = 1; i <= images; ++i) {
            const std::string sop = uid + "." + std::to_string(i);
            CImage* image = MakeImage(sop, 16, 16, 0, 0, modality);
            image->modality = modality;
            image->seriesDescription = "T2 AX";
            image->seriesNumber = "5";
            series->AddImage(sop, image);
        }
        // The series is filled before it joins the study, so the study receives it with its images
        // in place.
        EXPECT_TRUE(study->AddSeries(series));
        return series;
    }
    // The series' settings as a view showing it holds them.
    static CSeriesSettings* Shown(CSeriesNode* series) { return series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), true); }
};

TEST_F(HPCaptureTest, APanesLayoutIsWrittenRowByRowWithImageSetsPerStudy) {
    CSeriesNode* axial = AddSeries(primary, "7.2.1", 2);
    CSeriesNode* coronal = AddSeries(primary, "7.2.2", 1);
    CStudyNode* prior = AddStudy("7.1", "P7", "20230101", "MR", "BRAIN", true);
    CSeriesNode* old = AddSeries(prior, "7.1.1", 1);
    CSeriesNode* empty = AddSeries(primary, "7.2.3", 0);
    window->SetSeriesFormat(2, 3, false, true);
    // Indexed as [row][column]. A null entry is a pane that is never initialized; the pane at
    // (1,1) is different, as it does get a series, but one without images. Both must come out
    // blank.
    const CSeriesNode* placed[2][3] = {{axial, nullptr, coronal}, {old, empty, nullptr}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            if (placed[r][c]) window->GetViewAt(r, c)->Initialize(Shown(const_cast<CSeriesNode*>(placed[r][c])), false, 0);

    HPApplicator applicator;
    applicator.SetSeriesWindow(window.get());
    Builder builder;
    // Starts as true so that the check for false below can only pass if the capture itself sets
    // it.
    bool replaced = true;
    p::ComPtr<p::XmlNodeRef> captured = applicator.CaptureCurrentPG(builder.definitions, builder.imageSets, replaced);
    // Stops the test here on a null result, because the node is dereferenced on the lines that
    // follow.
    ASSERT_TRUE(captured && captured->Node());
    EXPECT_FALSE(replaced);
    xmlNodePtr group = captured->Node();
    EXPECT_EQ(Text(group, "Description"), "Layout 1");
    auto screens = p::SelectNodes(group, "hp:ScreenSequence/hp:Screen");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(Text(screens[0], "Rows"), "2");
    EXPECT_EQ(Text(screens[0], "Columns"), "3");
    // (0,0) (0,1) (0,2) (1,0) (1,1) (1,2): the primary's series share image set 1, the prior's is
    // 2; unshown panes and a series without images are blank.
    auto choices = p::SelectNodes(screens[0], "hp:DisplaySetSequence/hp:ChoiceDisplaySet");
    ASSERT_EQ(choices.size(), 6u);
    // Six panes in row order: index = row * 3 + column, so the prior's series at (1,0) is entry 3
    // and expects "2". Axial and coronal, entries 0 and 2, both expect "1" because they belong to
    // the same study.
    const char* expected[] = {"1", "blank", "1", "2", "blank", "blank"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        xmlNodePtr set = p::SelectSingleNode(choices[i], "hp:DisplaySet");
        xmlNodePtr blank = p::SelectSingleNode(choices[i], "hp:BlankDisplaySet");
        EXPECT_EQ(set ? Text(set, "ImageSetNumber") : "blank", expected[i]);
        // Each ! turns a pointer into a bool, and two bools differ only when exactly one of the
        // nodes is present.
        EXPECT_NE(!set, !blank);  // one or the other, never both
    }
    xmlNodePtr first = p::SelectSingleNode(choices[0], "hp:DisplaySet");
    EXPECT_EQ(Text(first, "StudyInstanceUID"), "7.2");
    EXPECT_EQ(Text(p::SelectSingleNode(first, "hp:PresentationIntent/hp:ImageBoxDimensions"), "Rows"), "1");

    // The builder's sequences now name the primary study (definition and primary image set) and
    // the prior as image set 2.
    auto definitions = p::SelectNodes(builder.definitions, "hp:Definition");
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(Text(definitions[0], "Modality"), "MR");
    EXPECT_EQ(Text(definitions[0], "StudyDescription"), "BRAIN");
    xmlNodePtr primarySet = p::SelectSingleNode(builder.imageSets, "hp:PrimaryImageSet/hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet");
    ASSERT_NE(primarySet, nullptr);
    EXPECT_EQ(Text(primarySet, "Number"), "1");
    EXPECT_EQ(Text(primarySet, "Label"), "PRIMARY BRAIN");
    // This path matches only ordinary ImageSet elements. The primary's set sits under
    // PrimaryImageSet, so it is not counted here.
    auto priors = p::SelectNodes(builder.imageSets, "hp:ImageSet/hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet");
    ASSERT_EQ(priors.size(), 1u);
    EXPECT_EQ(Text(priors[0], "Number"), "2");
    EXPECT_EQ(Text(priors[0], "AbstractPriorValue"), "FIRST_PRIOR");
    auto selectors = p::SelectNodes(builder.imageSets, "hp:ImageSet/hp:ImageSetSelectorSequence/hp:ImageSetSelector");
    // The prior has both a modality and a study description, and each gives one selector, the
    // modality first.
    ASSERT_EQ(selectors.size(), 2u);
    EXPECT_EQ(Text(selectors[0], "Attribute") + "=" + Text(selectors[0], "Value"), "Modality=MR");
    // An unset value number leaves the attribute out instead of writing it empty.
    EXPECT_EQ(Text(selectors[0], "ValueNumber"), "<none>");
}

TEST_F(HPCaptureTest, FilterValuesComeFromThePrimaryStudysFirstStoredImage) {
    HPApplicator applicator;
    applicator.SetSeriesWindow(window.get());
    auto element = pt::Parse("<OperationFilterTagValues/>");
    // no stored series with images yet: the element stays as it is
    AddSeries(primary, "7.2.0", 1, "MR", CSeriesNode::SERIES_MULTIPHASE);
    // The multiphase series does have an image, so it is the kind of the series that rules it out
    // as a source here, not a lack of images.
    applicator.GetOperationFilterTagValues(element->Root());
    // In libxml2 properties is the head of the node's attribute list, so null means that not a
    // single attribute was written.
    EXPECT_EQ(element->Root()->properties, nullptr);
    AddSeries(primary, "7.2.1", 2, "MR");
    applicator.GetOperationFilterTagValues(element->Root());
    int count = 0;
    for (xmlAttrPtr a = element->Root()->properties; a; a = a->next) ++count;
    EXPECT_EQ(count, 29);
    EXPECT_EQ(Text(element->Root(), "Modality"), "MR");
    EXPECT_EQ(Text(element->Root(), "EchoNumber"), "0");
    EXPECT_EQ(Text(element->Root(), "AnatomicRegionSequence"), "");
}

// The cases use try and catch instead of EXPECT_THROW so that the exception's text can be
// compared. ADD_FAILURE records a capture that wrongly succeeds without ending the test, so the
// later cases still run.
TEST_F(HPCaptureTest, CaptureFailuresNameWhatIsMissing) {
    HPApplicator applicator;
    Builder builder;
    bool replaced = false;
    try {
        applicator.CaptureCurrentPG(builder.definitions, builder.imageSets, replaced);
        ADD_FAILURE() << "captured without a window";
    } catch (const KorviaException& e) {
        // This failure is told apart by its detail, which names the function and the null member;
        // the other two are told apart by their message.
        EXPECT_EQ(e.GetDetail(), "HPApplicator::CaptureCurrentPG --> mpSeriesWindow == NULL");
    }
    // A window whose tree has no flagged study.
    CTree none;
    // The tree is empty, so the window is valid but there is no study to act as primary. The
    // capture has to get past the window check to reach this failure.
    SeriesWindow bare(&none, nullptr, &host, 6);
    applicator.SetSeriesWindow(&bare);
    try {
        applicator.CaptureCurrentPG(builder.definitions, builder.imageSets, replaced);
        ADD_FAILURE() << "captured without a primary study";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "No primary study!");
    }
    // A viewport showing a study of another patient.
    CStudyNode* other = AddStudy("8.1", "P8", "20240101", "CT", "HEAD", false);
    CSeriesNode* series = AddSeries(other, "8.1.1", 1, "CT");
    // The order matters: the prepared sets are built for the primary's patient, and writing a
    // viewport looks its study up among them. Study 8.1 belongs to P8, so it has no set and the
    // lookup throws instead of writing a wrong number.
    serializer.SetPrimaryStudy(primary);
    serializer.PrepareImageSets();
    Template t;
    xmlNodePtr choice = p::SelectSingleNode(t.group, "hp:ScreenSequence/hp:Screen/hp:DisplaySetSequence/hp:ChoiceDisplaySet");
    try {
        serializer.SerializeViewport(choice, Shown(series));
        ADD_FAILURE() << "captured another patient's study";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Unable to find image set index.");
    }
}

// The primary is dated 20240301. The study of 20240601 is newer and becomes CURRENT; the older
// ones are ranked by age whatever their modality, so the CT of 2022 is FIRST_PRIOR. Ranks stop at
// the third: five priors give first, second and then three times THIRD_PRIOR. Study 9.9 is the
// newest of all but belongs to P9, so only seven sets remain.
TEST_F(HPCaptureTest, StudiesOfThePatientArePreparedNewestFirst) {
    AddStudy("7.3", "P7", "20240601", "MR", "", false);
    AddStudy("7.0", "P7", "20220101", "CT", "HEAD", true);
    AddStudy("6.9", "P7", "20210101", "MR", "BRAIN", true);
    AddStudy("6.8", "P7", "20200101", "MR", "BRAIN", true);
    AddStudy("6.7", "P7", "20190101", "MR", "BRAIN", true);
    AddStudy("6.6", "P7", "20190101", "MR", "BRAIN", true, false, "235959");  // same day, later
    AddStudy("9.9", "P9", "20250101", "MR", "BRAIN", false);                   // another patient
    serializer.SetPrimaryStudy(primary);
    serializer.PrepareImageSets();
    std::vector<std::string> values, labels;
    for (const IS::ImageSet& set : serializer.PreparedImageSets()) {
        // The star marks the set that reports itself as primary, so one comparison covers the
        // order, the rank and which set is the primary.
        values.push_back(set.timeBased.abstractPriorValue + (set.IsPrimaryImageSet() ? "*" : ""));
        labels.push_back(set.timeBased.label);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"CURRENT", "PRIMARY*", "FIRST_PRIOR", "SECOND_PRIOR", "THIRD_PRIOR",
                                                "THIRD_PRIOR", "THIRD_PRIOR"}));
    EXPECT_EQ(labels[0], "CURRENT ");  // no description: no selector for it either
    // The only selector left is the one for the modality.
    EXPECT_EQ(serializer.PreparedImageSets()[0].selectors.size(), 1u);
    EXPECT_EQ(labels[1], "PRIMARY BRAIN");
    EXPECT_EQ(labels[4], "THIRD_PRIOR BRAIN");
    // 6.6 (later that day) before 6.7
    EXPECT_EQ(serializer.PreparedImageSets()[5].selectors.size(), 2u);
}

TEST_F(HPCaptureTest, ImageSetNumbersAreFoundOrAdded) {
    // Builds an image set without a number; FindOrAddImageSet is what assigns or finds it. A kind
    // of 1 marks the primary set, 0 an ordinary one.
    auto set = [](const std::string& prior, const std::string& modality, const std::string& description, bool primary) {
        IS::ImageSet s;
        s.kind = primary ? 1 : 0;
        s.timeBased.abstractPriorValue = prior;
        s.SetImageSetSelector("Modality", modality, "");
        s.SetImageSetSelector("StudyDescription", description, "");
        return s;
    };
    // This is a reference to the serializer's own list, so clearing it or pushing to it below
    // changes what the next lookup sees.
    auto& list = serializer.ImageSets();
    IS::ImageSet primarySet = set("PRIMARY", "MR", "BRAIN", true), first = set("FIRST_PRIOR", "MR", "BRAIN", false),
                 second = set("SECOND_PRIOR", "MR", "BRAIN", false);
    // On an empty list the primary takes 1, and sets that match nothing take the next numbers.
    // First and second differ only in their prior value, which is enough to make them separate
    // sets.
    EXPECT_EQ(serializer.FindOrAddImageSet(primarySet), 1u);
    EXPECT_EQ(serializer.FindOrAddImageSet(first), 2u);
    EXPECT_EQ(serializer.FindOrAddImageSet(second), 3u);
    IS::ImageSet again = set("first_prior", "mr", "brain", false);
    EXPECT_EQ(serializer.FindOrAddImageSet(again), 2u);  // case-blind
    EXPECT_EQ(list.size(), 3u);

    // A listed set whose value, modality and description are current, mr, brain matches and keeps
    // its selectors as they were, its value in upper case.
    list.clear();
    list.push_back(set("current", "mr", "brain", false));
    list.back().SetImageSetNumber(4);
    IS::ImageSet current = set("CURRENT", "MR", "BRAIN", false);
    // The match returns the listed set's own number, 4, and adds nothing. Only the prior value is
    // rewritten, to upper case; the modality remains "mr".
    EXPECT_EQ(serializer.FindOrAddImageSet(current), 4u);
    EXPECT_EQ(list.front().timeBased.abstractPriorValue, "CURRENT");
    EXPECT_EQ(list.front().GetModality(), "mr");

    // An ordinary image set already numbered 1: the primary study's set is not numbered 1 too.
    list.clear();
    list.push_back(set("FIRST_PRIOR", "CT", "HEAD", false));
    list.back().SetImageSetNumber(1);
    IS::ImageSet newPrimary = set("PRIMARY", "MR", "BRAIN", true);
    // Number 1 is taken, so the new primary gets the next one, 2. Sharing 1 would make display
    // sets of the two studies refer to the same image set.
    EXPECT_EQ(serializer.FindOrAddImageSet(newPrimary), 2u);
    // The protocol's primary set numbered 3: a further primary study shares that number.
    list.clear();
    list.push_back(set("PRIMARY", "CT", "HEAD", true));
    list.back().SetImageSetNumber(3);
    IS::ImageSet otherPrimary = set("PRIMARY", "MR", "BRAIN", true);
    // Modality and description differ from the listed set, yet the number is still 3: among
    // primary sets the number is shared, so display sets naming 3 mean the primary study whichever
    // definition it meets.
    EXPECT_EQ(serializer.FindOrAddImageSet(otherPrimary), 3u);
}

TEST_F(HPCaptureTest, FiltersAreDerivedPerModality) {
    struct Case {
        const char* name;
        std::string modality;
        int kind;
        std::string description, viewCode;
        std::vector<std::string> expected;
    };
    // Y marks a filter that is switched on, N one that is only offered. The echo number is on only
    // for an echo series, and the image number for the multiframe one. Where the preferred filter
    // has no value, the next takes over: without a description the CT case selects SeriesNumber,
    // and without a view code the DX case selects ViewPosition. MG writes no description filter
    // even though "X" is given.
    const Case cases[] = {
        {"MR echo", "MR", CSeriesNode::SERIES_ECHO, "T2 AX", "", {"SeriesDescription=T2 AX:Y", "SeriesNumber=5:N", "EchoNumber=2:Y"}},
        {"MR stored", "MR", CSeriesNode::SERIES_DICOM, "T2 AX", "", {"SeriesDescription=T2 AX:Y", "SeriesNumber=5:N", "EchoNumber=2:N"}},
        {"CT without description", "CT", CSeriesNode::SERIES_DICOM, "", "", {"SeriesNumber=5:Y", "ImageNumber=3:N"}},
        {"DX with view code", "DX", CSeriesNode::SERIES_DICOM, "", "cranio-caudal", {"ViewCodeSequenceCodeMeaning=cranio-caudal:Y", "ViewPosition=CC:N", "ImageNumber=3:N", "SeriesNumber=5:N"}},
        {"DX without view code", "DX", CSeriesNode::SERIES_DICOM, "", "", {"ViewPosition=CC:Y", "ImageNumber=3:N", "SeriesNumber=5:N"}},
        {"MG", "MG", CSeriesNode::SERIES_DICOM, "X", "", {"ViewPosition=CC:Y", "PresentationIntentType=FOR PRESENTATION:Y"}},
        {"NM multiframe", "NM", CSeriesNode::SERIES_MULTIFRAME, "S", "", {"SeriesDescription=S:Y", "SeriesNumber=5:N", "ImageNumber=3:Y"}},
        {"lower-case mr is handled as SC", "mr", CSeriesNode::SERIES_DICOM, "S", "", {"SeriesDescription=S:Y", "SeriesNumber=5:N", "ImageNumber=3:N"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one study, so the counter gives each series a UID of its own.
        CSeriesNode* series = AddSeries(primary, "7.2.9." + std::to_string(++n), 1, c.modality, c.kind);
        // The values are changed on the image already in the series, since the filters are derived
        // from the reference image and not from the series.
        CImage* image = series->GetImage(0);
        image->seriesDescription = c.description;
        image->echoNumber = 2;
        image->instanceNumber = "3";
        image->viewPosition = "CC";
        image->viewCodeMeaning = c.viewCode;
        image->presentationIntentType = c.modality == "MG" ? "FOR PRESENTATION" : "";
        CSeriesSettings* settings = Shown(series);
        settings->currentImage = 7;  // beyond the series: the first image is the reference
        Template t;
        xmlNodePtr sequence = t.FilterSequence();
        serializer.SerializeFilters(sequence, *settings);
        EXPECT_EQ(Filters(sequence), c.expected);
        for (xmlNodePtr f : p::SelectNodes(sequence, "hp:FilterOperation")) EXPECT_EQ(Text(f, "Operator"), "EQUALS");
    }
}

TEST_F(HPCaptureTest, ADisplaySetOfAnAppliedProtocolKeepsItsImageSetAndFilters) {
    // The factory method returns the base type, while the number, the description and the filters
    // below belong to DisplaySetSeries.
    auto* set = dynamic_cast<DisplaySetSeries*>(primary->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, "ds.1"));
    ASSERT_NE(set, nullptr);
    // The leading zero shows whether the number is carried over as text: going through an integer
    // would give "2".
    set->SetImageSetNumber("02");
    set->SetDescription("Axial T2");
    ASSERT_TRUE(set->AddFilter("SeriesDescription", "EQUALS", "T2 AX", ""));
    // The last argument is the value number. "7x" is written back as "7", its leading digits, and
    // the empty one above leaves the attribute out.
    ASSERT_TRUE(set->AddFilter("SeriesNumber", "KEYWORDS", "5", "7x"));
    CImage* image = MakeImage("ds.1.1");
    // With both fields empty the image could not supply the two filters expected first, so they
    // must come from the set itself. It also explains the residual case below, where the derived
    // list starts with ImageNumber.
    image->seriesDescription = image->seriesNumber = "";
    image->instanceNumber = "1";
    set->AddImage("ds.1.1", image);
    ASSERT_TRUE(primary->AddSeries(set));
    serializer.SetPrimaryStudy(primary);
    serializer.PrepareImageSets();

    Template t;
    xmlNodePtr choice = p::SelectSingleNode(t.group, "hp:ScreenSequence/hp:Screen/hp:DisplaySetSequence/hp:ChoiceDisplaySet");
    serializer.SerializeViewport(choice, Shown(set));
    xmlNodePtr written = p::SelectSingleNode(choice, "hp:DisplaySet");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(Text(written, "ImageSetNumber"), "02");  // as the protocol wrote it
    EXPECT_EQ(Text(written, "Description"), "Axial T2");
    auto filters = p::SelectNodes(written, "hp:FilterOperationsSequence/hp:FilterOperation");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(Filters(p::SelectSingleNode(written, "hp:FilterOperationsSequence")),
              (std::vector<std::string>{"SeriesDescription=T2 AX:Y", "SeriesNumber=5:Y"}));
    EXPECT_EQ(Text(filters[0], "ValueNumber"), "<none>");
    EXPECT_EQ(Text(filters[1], "ValueNumber"), "7");
    EXPECT_EQ(Text(filters[1], "Operator"), "KEYWORDS");
    // A display set that brings its own number is written without adding an image set to the
    // serializer's list.
    EXPECT_TRUE(serializer.ImageSets().empty());

    // One of a residual group is image set 1 and derives its filters from its image.
    set->SetDisplaySetFlag(1);
    // The first choice already holds a written display set, so the second pass starts from a fresh
    // copy.
    Template residual;
    choice = p::SelectSingleNode(residual.group, "hp:ScreenSequence/hp:Screen/hp:DisplaySetSequence/hp:ChoiceDisplaySet");
    serializer.SerializeViewport(choice, Shown(set));
    written = p::SelectSingleNode(choice, "hp:DisplaySet");
    EXPECT_EQ(Text(written, "ImageSetNumber"), "1");
    EXPECT_EQ(Filters(p::SelectSingleNode(written, "hp:FilterOperationsSequence")).front(), "ImageNumber=1:N");
}

TEST_F(HPCaptureTest, SeriesKindsThatAreNotCapturedAreBlank) {
    // Each series gets one image, so a blank result comes from the kind and not from having
    // nothing to show. No primary study or image sets are prepared, so being blank does not depend
    // on them either.
    for (int kind : {CSeriesNode::SERIES_MPR, CSeriesNode::SERIES_KEY_IMAGES, CSeriesNode::SERIES_MULTIPHASE}) {
        SCOPED_TRACE(kind);
        CSeriesNode* series = AddSeries(primary, "7.2.k." + std::to_string(kind), 1, "MR", kind);
        Template t;
        xmlNodePtr choice = p::SelectSingleNode(t.group, "hp:ScreenSequence/hp:Screen/hp:DisplaySetSequence/hp:ChoiceDisplaySet");
        serializer.SerializeViewport(choice, Shown(series));
        EXPECT_EQ(p::SelectSingleNode(choice, "hp:DisplaySet"), nullptr);
        EXPECT_NE(p::SelectSingleNode(choice, "hp:BlankDisplaySet"), nullptr);
    }
}

// The look of a view written into a display set and read back from it.
TEST_F(HPCaptureTest, PresentationIntentRoundTrips) {
    // The swap value goes into the settings' rotation field, which holds a sign and not an angle:
    // -1 goes with the quarter turns, 90 and 270, and 1 with 0 and 180.
    struct Signs {
        int x, y, swap;
        const char* rotation;
        const char* flip;
    };
    // Four rotations times two flips cover all eight sign combinations. The product x * y * swap
    // is 1 in the unflipped rows and -1 in the flipped ones: for 90 it is 1 * -1 * -1 = 1, and
    // flipping negates x alone, giving -1. That makes each combination map to exactly one pair, so
    // reading can undo writing.
    const Signs table[] = {
        {1, 1, 1, "0", "N"},     {1, -1, -1, "90", "N"}, {-1, -1, 1, "180", "N"}, {-1, 1, -1, "270", "N"},
        {-1, 1, 1, "0", "Y"},    {-1, -1, -1, "90", "Y"}, {1, -1, 1, "180", "Y"}, {1, 1, -1, "270", "Y"},
    };
    for (const Signs& s : table) {
        SCOPED_TRACE(std::string(s.rotation) + s.flip);
        CSeriesSettings settings(nullptr);
        settings.flipX = s.x, settings.flipY = s.y, settings.rotation = s.swap;
        settings.view.showShutters = 1;
        settings.overlayTextMode = 2;
        settings.windowWidth = 400.7f, settings.windowCentre = -40.8f;
        settings.zoom = 2.5f;
        settings.view.wantedRowLabel = "L", settings.view.wantedColumnLabel = "F";
        Template t;
        xmlNodePtr intent = t.Intent();
        HPSerialization::SerializePresentationIntent(intent, settings);
        EXPECT_EQ(Text(intent, "Rotation"), s.rotation);
        EXPECT_EQ(Text(intent, "FlipHorizontal"), s.flip);
        EXPECT_EQ(Text(intent, "WindowWidth"), "400");
        EXPECT_EQ(Text(intent, "WindowCenter"), "-40");  // toward zero, not -41
        EXPECT_EQ(Text(intent, "Zoom"), "2.5");
        EXPECT_EQ(Text(intent, "Invert"), "N");
        EXPECT_EQ(Text(intent, "Shutter"), "Y");
        EXPECT_EQ(Text(intent, "ShowPatientDemographicsFlag"), "Y");

        // A fresh object, so the values checked below come from the XML or from defaults, not from
        // the settings that were written.
        CSeriesSettings back(nullptr);
        HPSerialization::DeserializePresentationIntent(intent, back);
        EXPECT_EQ(back.flipX, s.x);
        EXPECT_EQ(back.flipY, s.y);
        EXPECT_EQ(back.rotation, s.swap);
        // The fraction was dropped on writing, so a window only survives the round trip as whole
        // numbers: -40.8 comes back as -40.
        EXPECT_FLOAT_EQ(back.windowCentre, -40.0f);
        // A complete window in the XML switches the default window off. The reading test below
        // shows the opposite case, where it stays 1.
        EXPECT_EQ(back.defaultWindowLevel, 0);
        EXPECT_FLOAT_EQ(back.zoom, 2.5f);
        EXPECT_EQ(back.view.wantedRowLabel, "L");
        EXPECT_EQ(back.view.wantedColumnLabel, "F");
    }
    // Signs outside the table: no rotation; pixel for pixel whatever the factor.
    CSeriesSettings odd(nullptr);
    // A rotation of 0 is neither sign, so no table row matches and the attribute is written empty,
    // with the flip as N.
    odd.flipX = 1, odd.flipY = 1, odd.rotation = 0;
    odd.zoomMode = 1, odd.zoom = 3;
    odd.overlayTextMode = 0;
    Template t;
    HPSerialization::SerializePresentationIntent(t.Intent(), odd);
    EXPECT_EQ(Text(t.Intent(), "Rotation"), "");
    EXPECT_EQ(Text(t.Intent(), "FlipHorizontal"), "N");
    EXPECT_EQ(Text(t.Intent(), "Zoom"), "PIXEL_FOR_PIXEL");
    EXPECT_EQ(Text(t.Intent(), "ShowPatientDemographicsFlag"), "N");
}

TEST_F(HPCaptureTest, ACurveKeepsOnlyItsKindOfCurveAndLeavesTheWindow) {
    struct Case {
        std::string key;
        const char* kept;   // "" : both stay
        const char* name;
    };
    // The prefix picks the element and the rest is its name: "WL:Bone" keeps WindowLUT with
    // LUTName "Bone" and removes DataLUT. "Data:" still picks an element but gives it an empty
    // name. With no prefix neither is picked and the template's two elements stay.
    const Case cases[] = {{"Data:Soft", "DataLUT", "Soft"}, {"WL:Bone", "WindowLUT", "Bone"}, {"Data:", "DataLUT", ""},
                          {"", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CSeriesSettings settings(nullptr);
        settings.text1 = c.key;
        settings.windowWidth = 80, settings.windowCentre = 20;
        Template t;
        xmlNodePtr intent = t.Intent();
        HPSerialization::SerializePresentationIntent(intent, settings);
        auto luts = p::SelectNodes(intent, "hp:LUTInformation/*");
        // Tests the first character, so the empty string takes the else branch.
        if (*c.kept) {
            ASSERT_EQ(luts.size(), 1u);
            EXPECT_TRUE(p::HasLocalName(luts[0], c.kept));
            EXPECT_EQ(Text(luts[0], "LUTName"), c.name);
            // a curve is the view's whole window: no custom window beside it
            EXPECT_EQ(Text(intent, "WindowWidth") + Text(intent, "WindowCenter"), "<none><none>");
            CSeriesSettings back(nullptr);
            HPSerialization::DeserializePresentationIntent(intent, back);
            // An element without a name reads back as no curve at all, so "Data:" returns as ""
            // and not as the key it was written from.
            EXPECT_EQ(back.text1, std::string(c.name).empty() ? "" : c.key);
        } else {
            EXPECT_EQ(luts.size(), 2u);
            EXPECT_EQ(Text(intent, "WindowWidth"), "80");
        }
    }
}

// What the builder reads from a captured look: a view on one of its images' own window presets
// is that preset alone, and a view on a window of its own is that window.
TEST_F(HPCaptureTest, TheBuilderReadsACapturedLookAsTheViewShowsIt) {
    struct Case {
        const char* key;
        const char* summary;
    };
    // All three cases have the same window, 2048/1024, so the key alone decides the summary. A
    // preset named by its window and a named curve each appear by name, without a W/L part; only
    // the empty key shows the numbers as a custom window.
    const Case cases[] = {{"WL:W:2048 L:1024", "W:2048 L:1024, Zoom 2, Shutter On"},
                          {"Data:Soft", "Soft, Zoom 2, Shutter On"},
                          {"", "W/L 2048/1024, Zoom 2, Shutter On"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CSeriesSettings settings(nullptr);
        settings.text1 = c.key;
        settings.windowWidth = 2048, settings.windowCentre = 1024;
        settings.view.showShutters = 1;
        settings.zoom = 2;
        Template t;
        HPSerialization::SerializePresentationIntent(t.Intent(), settings);
        // The model reads the same document the intent was just written into, so what is summed up
        // is the captured XML and not the settings.
        p::builder::HPWizPgPageModel model(t.document.Get(), nullptr, nullptr);
        model.capturing = true;
        p::NsHPWizardPG::PresentationIntent intent;
        model.FillPresentationIntent(intent, t.Intent());
        EXPECT_EQ(intent.GetSummaryText(), c.summary);
    }
}

TEST_F(HPCaptureTest, PresentationIntentReadingDefaultsAndRefusals) {
    // Parses a lone PresentationIntent and returns the settings by value, so they outlast the
    // document. The default namespace is declared on the element because the children given by the
    // cases carry no prefix and are looked up by namespace.
    auto read = [](const std::string& attributes, const std::string& children = "") {
        auto doc = pt::Parse("<PresentationIntent xmlns='" + std::string(p::hp::kNamespace) + "' " + attributes + ">" + children +
                             "</PresentationIntent>");
        CSeriesSettings s(nullptr);
        // Set beforehand so that a reader which leaves the label alone can be told from one that
        // empties it.
        s.view.wantedRowLabel = "keep";
        HPSerialization::DeserializePresentationIntent(doc->Root(), s);
        return s;
    };
    CSeriesSettings half = read("WindowWidth='400'");  // no centre: neither is taken
    EXPECT_EQ(half.windowWidth, 0.0f);
    EXPECT_EQ(half.defaultWindowLevel, 1);
    EXPECT_EQ(half.view.showShutters, 1);
    EXPECT_EQ(half.view.wantedRowLabel, "");  // no orientation child: the edges are emptied
    CSeriesSettings odd = read("Zoom='PIXEL_FOR_PIXEL' Rotation='45'");
    EXPECT_EQ(odd.zoomMode, 1);
    // The pixel-for-pixel mode carries no factor in the XML, so the zoom reads back as 1.
    EXPECT_FLOAT_EQ(odd.zoom, 1.0f);
    // Packs the three signs into one number: 1 * 100 + 1 * 10 + 1 = 111 means all are positive. An
    // angle that is not a quarter turn is therefore read as unrotated and unflipped.
    EXPECT_EQ(odd.flipX * 100 + odd.flipY * 10 + odd.rotation, 111);
    CSeriesSettings boxed =
        read("", "<ImageBoxDimensions Rows='2' Columns='3'/><LUTInformation><WindowLUT LUTName='Bone'/></LUTInformation>");
    EXPECT_EQ(boxed.tileRows, 2);
    EXPECT_EQ(boxed.tileColumns, 3);
    // Reading puts the prefix back in front of the name, so the key has the form the writer
    // expects.
    EXPECT_EQ(boxed.text1, "WL:Bone");
    // Flags are strict: a value such as "yes" throws instead of falling back to a default.
    try {
        read("Shutter='yes'");
        ADD_FAILURE() << "yes taken as a flag";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "HPSerialization::GetBooleanXMLAttribute");
    }
}

// A protocol's image sets read into the list and written back.
TEST_F(HPCaptureTest, ImageSetsRoundTrip) {
    // The first selector has value number 0 and the second 5. Zero counts as not set, so the first
    // is written back without the attribute and the second keeps its 5.
    const std::string selectors =
        "<ImageSetSelector UsageFlag='NO_MATCH' Attribute='Modality' Value='MR' ValueNumber='0' Operator='KEYWORDS' Separator=';'/>"
        "<ImageSetSelector UsageFlag='MATCH' Attribute='SeriesNumber' Value='4' ValueNumber='5'/>";
    // The first ordinary image set holds two time-based sets, 6 before 4, to show that they are
    // split and sorted. The second has number 0, which marks a set that is not kept. Of the three
    // definitions the last has only empty values.
    Builder builder("<PrimaryImageSet><TimeBasedImageSetsSequence><TimeBasedImageSet Number='3' Category='ABSTRACT_PRIOR' "
                    "AbstractPriorValue='PRIMARY' Label='P'/></TimeBasedImageSetsSequence></PrimaryImageSet>" +
                        pt::ImageSet(pt::TimeBased(6, "SECOND_PRIOR") + pt::TimeBased(4, "FIRST_PRIOR"), selectors) +
                        pt::ImageSet("<TimeBasedImageSet Number='0' AbstractPriorValue='CURRENT'/>"),
                    "<Definition Modality='MR' StudyDescription='BRAIN'/>"
                    "<Definition Modality='CT' StudyDescription='HEAD'><AnatomicRegion CodeMeaning='Head'/></Definition>"
                    "<Definition Modality='' StudyDescription=''><AnatomicRegion CodeMeaning=''/></Definition>");
    serializer.FillImageSets(builder.definitions, builder.imageSets);
    std::vector<std::string> read;
    for (const IS::ImageSet& s : serializer.ImageSets())
        read.push_back(std::to_string(s.GetImageSetNumber()) + (s.IsPrimaryImageSet() ? "*" : "") + ":" +
                       std::to_string(s.selectors.size()));
    // two definitions (the empty one yields none), the split prior sorted by number, 0 dropped
    EXPECT_EQ(read, (std::vector<std::string>{"3*:2", "3*:3", "4:2", "6:2"}));

    Template t;
    // Writes into the same sequences it was read from. The counts checked below show that the old
    // children are replaced and not added to: three definitions become two, and one primary image
    // set remains.
    serializer.SerializeImageSets(t.document.Get(), builder.definitions, builder.imageSets);
    auto definitions = p::SelectNodes(builder.definitions, "hp:Definition");
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(Text(definitions[1], "Modality"), "CT");
    EXPECT_EQ(Text(p::SelectSingleNode(definitions[1], "hp:AnatomicRegion"), "CodeMeaning"), "Head");
    auto primaries = p::SelectNodes(builder.imageSets, "hp:PrimaryImageSet/hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet");
    // Two primary entries in the list share one element here; what tells them apart goes into the
    // definitions.
    ASSERT_EQ(primaries.size(), 1u);
    EXPECT_EQ(Text(primaries[0], "Number"), "3");  // the protocol's number, which its display sets name
    EXPECT_EQ(Text(primaries[0], "Label"), "P");
    auto sets = p::SelectNodes(builder.imageSets, "hp:ImageSet");
    ASSERT_EQ(sets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // What was one image set with two time-based sets is now two image sets, in order of
        // number.
        EXPECT_EQ(Text(p::SelectSingleNode(sets[i], "hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet"), "Number"),
                  i == 0 ? "4" : "6");
        auto written = p::SelectNodes(sets[i], "hp:ImageSetSelectorSequence/hp:ImageSetSelector");
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(Text(written[0], "ValueNumber"), "<none>");
        EXPECT_EQ(Text(written[1], "ValueNumber"), "5");
        EXPECT_EQ(Text(written[0], "Operator"), "KEYWORDS");  // kept, not dropped
        EXPECT_EQ(Text(written[0], "Separator"), ";");
        EXPECT_EQ(Text(written[1], "UsageFlag"), "MATCH");
    }

    // Ordinary image sets only: no primary image set and no definition is written.
    Builder plain(pt::ImageSet(pt::TimeBased(2, "FIRST_PRIOR")), "<Definition Modality='MR'/>");
    // Filling replaces the list: one ImageSet is written below, so nothing of the earlier protocol
    // is left over.
    serializer.FillImageSets(plain.definitions, plain.imageSets);
    Template again;
    serializer.SerializeImageSets(again.document.Get(), plain.definitions, plain.imageSets);
    EXPECT_EQ(p::SelectNodes(plain.definitions, "hp:Definition").size(), 0u);
    EXPECT_EQ(p::SelectNodes(plain.imageSets, "hp:PrimaryImageSet").size(), 0u);
    EXPECT_EQ(p::SelectNodes(plain.imageSets, "hp:ImageSet").size(), 1u);
}

TEST_F(HPCaptureTest, APrimaryImageSetNeedsExactlyOneTimeBasedImageSet) {
    struct Case {
        std::string timeBased, message;
    };
    // The two faults are reported differently: two time-based sets give "Invalid XML node", none
    // gives "COM Error". Each document also holds a valid ordinary image set, so a partly read
    // list would be noticed.
    const Case cases[] = {{pt::TimeBased(1, "PRIMARY") + pt::TimeBased(2, "PRIMARY"), "Invalid XML node"}, {"", "COM Error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Builder builder("<PrimaryImageSet><TimeBasedImageSetsSequence>" + c.timeBased +
                            "</TimeBasedImageSetsSequence></PrimaryImageSet>" + pt::ImageSet(pt::TimeBased(2, "FIRST_PRIOR")),
                        "<Definition Modality='MR'/>");
        // Puts an entry in the list before the read, so that the emptiness checked below shows old
        // contents are dropped even when reading fails.
        serializer.ImageSets().emplace_back();
        try {
            serializer.FillImageSets(builder.definitions, builder.imageSets);
            ADD_FAILURE() << "read";
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), c.message);
        }
        // A failed read leaves neither the earlier entry nor the valid ordinary set, so a caller
        // that catches the exception finds an empty list, never a mix of two protocols.
        EXPECT_TRUE(serializer.ImageSets().empty());
    }
}

}  // namespace
}  // namespace korvia::viewer::studies::hp
