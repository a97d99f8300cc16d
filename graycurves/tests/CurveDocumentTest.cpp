/*
 * Checks how CLUTCreator picks and builds curves from an XML document, using small documents put
 * together in each test and a fake header in place of an image. A test sets the header's tags,
 * constructs the creator and asks for a stage, then compares the name, type or output of the table
 * it gets. Errors are C strings thrown by the library and are compared by their full text. The
 * first argument of GetVOILUT is the VOI function; the tests expect 0 to give Lin, 1 Sig and 2
 * Miso.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "korvia/test/TempRoot.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

// Catches C strings alone; an exception of another type passes through and fails the test. The
// marker for no throw differs from the expected texts, so a missing error shows up as a mismatch.
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

// A document whose VOI stage holds one LUT with the given filters and one unfiltered curve,
// followed by a fallback LUT.
std::u16string FilteredVoi(const std::string& filters) {
    // The name of the chosen curve tells the outcome: Head if the filters let the image through,
    // Other if they do not.
    return Document("", "<LUT>" + filters + Curve("Head", "Linear", Params({"1", "0", "80", "40"})) +
                            "</LUT><LUT>" + Curve("Other", "Linear", Params({"1", "0", "400", "40"})) +
                            "</LUT>",
                    "");
}

// A null modality or body part leaves its tag out of the header, which is not the same as setting
// an empty text. The result is copied into a string because the creator ends with this function.
std::string ChosenVoi(const std::u16string& doc, const char* modality, const char* bodyPart) {
    FakeDSXHeader h;
    if (modality) h.SetText(Tag(0x0008, 0x0060), modality);
    if (bodyPart) h.SetText(Tag(0x0018, 0x0015), bodyPart);
    CLUTCreator creator(doc, "", &h);
    CLookupTable* t = creator.GetVOILUT(0, 4095, 4095, nullptr);
    return t ? t->GetName() : "(none)";
}

}  // namespace

TEST(CurveDocument, FiltersMatchAllOfUntilTheOrSwitch) {
    std::string ct = Filter("0008", "0060", "exact", "CT");
    std::string ctOr = Filter("0008", "0060", "exact", "CT", "or");
    std::string head = Filter("0018", "0015", "contains", "HEAD");
    std::string headOr = Filter("0018", "0015", "contains", "HEAD", "or");
    struct Row {
        std::string filters;
        const char* modality;
        const char* body;
        const char* expected;
    };
    // The or switch acts on the filters after the one that carries it. With it on the first
    // filter, CT alone or HEAD alone is enough; on the last it has nothing after it to affect, so
    // MR with HEAD still fails. The two final rows show that a missing tag matches an exact empty
    // text and a present one does not.
    std::vector<Row> rows = {
        {ct + head, "CT", "HEAD NECK", "Head"},
        {ct + head, "CT", "CHEST", "Other"},
        {ct + head, "MR", "HEAD", "Other"},
        {ctOr + head, "CT", "CHEST", "Head"},
        {ctOr + head, "MR", "HEAD", "Head"},
        {ctOr + head, "MR", "CHEST", "Other"},
        {ct + headOr, "CT", "HEAD", "Head"},
        {ct + headOr, "CT", "CHEST", "Other"},
        {ct + headOr, "MR", "HEAD", "Other"},
        {ct + head, "CT", "head", "Other"},  // case-sensitive
        {Filter("0008", "0060", "exact", ""), nullptr, nullptr, "Head"},
        {Filter("0008", "0060", "exact", ""), "CT", nullptr, "Other"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ChosenVoi(FilteredVoi(r.filters), r.modality, r.body), r.expected)
            << r.filters << " " << (r.modality ? r.modality : "-") << " " << (r.body ? r.body : "-");

    // The match type itself is case-sensitive too: Exact is refused with an error instead of being
    // treated as a failed match.
    EXPECT_EQ(ThrownText([] { ChosenVoi(FilteredVoi(Filter("0008", "0060", "Exact", "CT")), "CT", ""); }),
              "IsImageMatch(): Unsupported match type");
}

TEST(CurveDocument, SelectionTakesTheFirstMatchAndFallsBackToIdentity) {
    FakeDSXHeader h;
    h.SetText(Tag(0x0008, 0x0060), "MR");
    // Curve-level filters, and a first unfiltered curve that shadows later LUTs.
    std::u16string doc = Document(
        "<LUT>" + Filter("0008", "0060", "exact", "CT") + Curve("CTOnly", "Identity") + "</LUT>",
        "<LUT><Curve name=\"Skip\"><CurveType>Identity</CurveType>" + Filter("0008", "0060", "exact", "CT") +
            "</Curve>" + Curve("First", "Linear", Params({"1", "0", "100", "50"})) + "</LUT><LUT>" +
            Curve("Shadowed", "Identity") + "</LUT>",
        "<LUT>" + Curve("Lower", "linear", Params({"1", "0"})) + "</LUT>");
    CLUTCreator creator(doc, "", &h);
    CLookupTable* modality = creator.GetModalityLUT(0, 4095, 4095, nullptr);
    ASSERT_NE(modality, nullptr);
    EXPECT_EQ(modality->GetType(), "Id");
    EXPECT_EQ(modality->GetName(), "");  // the fallback identity carries no curve name
    EXPECT_EQ(creator.GetVOILUT(0, 4095, 4095, nullptr)->GetName(), "First");
    // A lower-case curve type builds nothing, and the search still ends there.
    EXPECT_EQ(creator.GetPresentationLUT(0, 4095, 4095, nullptr), nullptr);
}

TEST(CurveDocument, NamesAreListedAndCurvesChosenByName) {
    FakeDSXHeader h;
    h.SetKind(0);
    // W2 lies inside a Group element, so finding it shows that names are searched at any depth and
    // not just among the LUT's direct children.
    std::u16string doc = Document("", "<LUT>" + Curve("W1", "Sigmoid", Params({"3"})) + "<Group>" +
                                          Curve("W2", "Linear", Params({"1", "0", "300", "30"})) +
                                          "</Group></LUT>",
                                  "");
    CLUTCreator creator(doc, "", &h);
    std::vector<std::string> names;
    EXPECT_EQ(creator.GetLUTNames(LUT_VOI, names), 2);
    // The second call shows that names are appended to the caller's vector, while the return value
    // counts the names found by that call: 2 each time, 4 in the vector.
    EXPECT_EQ(creator.GetLUTNames(LUT_VOI, names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"W1", "W2", "W1", "W2"}));
    EXPECT_EQ(creator.GetLUTNames(LUT_MODALITY, names), 0);
    EXPECT_EQ(creator.GetLUTNames(static_cast<LUT_TYPE>(7), names), 0);

    CLookupTable* w2 = creator.GetVOILUT(1, 4095, 4095, "W2");
    ASSERT_NE(w2, nullptr);
    EXPECT_EQ(w2->GetName(), "W2");
    EXPECT_EQ(w2->GetType(), "Sig");  // the VOI function decides the class
    // The header read the full data set while building, then went back to its record.
    ASSERT_EQ(h.LoadCalls().size(), 2u);
    EXPECT_EQ(h.LoadCalls()[0].kind, 1);
    EXPECT_EQ(h.LoadCalls()[1].kind, 0);
    // Curve names are matched with their case, so w2 finds nothing. The next line shows that this
    // failed request did not discard the stage built for W2.
    EXPECT_EQ(creator.GetVOILUT(1, 4095, 4095, "w2"), nullptr);
    EXPECT_EQ(creator.GetVOILUT(1, 4095, 4095, nullptr), w2);  // the stage stays in place
}

TEST(CurveDocument, ConstructionAndSelectionErrorsCarryTheirTexts) {
    FakeDSXHeader h;
    // Each case runs one failing call and gives the text it must throw. The comparison is exact,
    // spelling and spacing included, so a change to a message in the library has to be made here
    // as well.
    std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { CLUTCreator c(u"", "", &h); }, "Unable to load XML document into the parser"},
        {[&] { CLUTCreator c(u"<GreyscalePipeline>", "", &h); }, "Unable to load XML document into the parser"},
        {[&] { CLUTCreator c(u"<GrayscalePipeline/>", "", &h); }, "Unable to find GreyscalePipeline node"},
        {[&] { CLUTCreator(u"<GreyscalePipeline/>", "", &h).GetVOILUT(0, 1, 1, nullptr); },
         "GetVOILUT(): Unable to find VOI node"},
        {[&] { CLUTCreator(u"<GreyscalePipeline/>", "", nullptr).GetModalityLUT(0, 1, 1, nullptr); },
         "GetModalityLUT(): No referenced DICOM object set"},
        {[&] {
             // The Presentation node is looked up when names are requested; the constructor
             // accepts a root element without any stages.
             std::vector<std::string> n;
             CLUTCreator(u"<GreyscalePipeline/>", "", &h).GetLUTNames(LUT_PRESENTATION, n);
         },
         "GetLUTNames: Unable to find Presentation node"},
        {[&] {
             CLUTCreator(Document("", "<LUT><Curve name=\"x\"/></LUT>", ""), "", &h).GetVOILUT(0, 1, 1, nullptr);
         },
         "CreateLUT: Cannot find CurveType"},
        {[&] {
             // Three parameters are one too many without a window and one too few with it: the
             // window test below builds Misometric curves from two or four.
             CLUTCreator(Document("", "<LUT>" + Curve("m", "Misometric", Params({"1", "0.2", "3"})) + "</LUT>", ""),
                         "", &h)
                 .GetVOILUT(2, 255, 255, nullptr);
         },
         "CreateLUeT: Misometric incorrect number of parameters"},
        {[&] {
             // Linear needs at least two parameters, whereas Sigmoid, in the next case, takes one
             // or three and refuses two.
             CLUTCreator(Document("", "<LUT>" + Curve("l", "Linear", Params({"1"})) + "</LUT>", ""), "", &h)
                 .GetVOILUT(0, 255, 255, nullptr);
         },
         "CreateLUT: Linear insufficient parameters"},
        {[&] {
             CLUTCreator(Document("", "<LUT>" + Curve("s", "Sigmoid", Params({"1", "2"})) + "</LUT>", ""), "", &h)
                 .GetVOILUT(0, 255, 255, nullptr);
         },
         "CreateLUT: Sigmoid incorrect number of  parameters"},
        {[&] {
             // The parameter element is there but has no text, which is reported differently from
             // a wrong number of parameters.
             CLUTCreator(Document("", "<LUT>" + Curve("s", "Sigmoid", "<CurveParam/>") + "</LUT>", ""), "", &h)
                 .GetVOILUT(0, 255, 255, nullptr);
         },
         "CreateLUT: Failure getting parameter"},
        {[&] {
             CLUTCreator(Document("", "<LUT>" + Curve("d", "Data") + "</LUT>", ""), "", &h)
                 .GetVOILUT(0, 255, 255, nullptr);
         },
         "CreateLUT: Cannot find Filename"},
        {[&] {
             // The curve has a type but no name attribute, so the error comes from
             // GetAttributeValue in the XML helpers.
             CLUTCreator(Document("", "<LUT><Curve><CurveType>Identity</CurveType></Curve></LUT>", ""), "", &h)
                 .GetVOILUT(0, 255, 255, nullptr);
         },
         "GetAttributeValue(): Could not get named attribute"},
    };
    for (auto& [f, text] : cases) EXPECT_EQ(ThrownText(f), text);
}

TEST(CurveDocument, ExternalEntitiesAreNeverLoaded) {
    korvia::test::TempRoot root;
    std::string secret = root.path().string() + "/secret.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the document that refers to it is parsed.
    std::ofstream(secret) << "leaked";
    std::string text = "<?xml version=\"1.0\"?><!DOCTYPE GreyscalePipeline [<!ENTITY x SYSTEM \"file://" +
                       secret + "\">]><GreyscalePipeline><Modality/><VOI><LUT><Curve name=\"&x;\">"
                       "<CurveType>Identity</CurveType></Curve></LUT></VOI><Presentation/></GreyscalePipeline>";
    FakeDSXHeader h;
    // Two outcomes pass: the document is refused with a C string, or it is accepted and no listed
    // name contains the file's text.
    try {
        CLUTCreator creator(xmlutil::StringToWstring(text), "", &h);
        std::vector<std::string> names;
        creator.GetLUTNames(LUT_VOI, names);
        for (const std::string& n : names) EXPECT_EQ(n.find("leaked"), std::string::npos);
    } catch (const char*) {
        SUCCEED();  // refusing the document is as good
    }
}

TEST(CurveDocument, WindowCurvesBecomeTheClassOfTheVoiFunction) {
    FakeDSXHeader h;
    struct Row {
        std::string curve;
        int function;
        const char* type;
        bool windowed;
    };
    // Each row pairs the curve type written in the document with a VOI function, and the function
    // decides the class. A window is reported when width and centre follow the leading parameters:
    // two of these for Linear and Misometric, one for Sigmoid. The fifth Linear value, 99, is
    // accepted and does not disturb the window.
    std::vector<Row> rows = {
        {Curve("c", "Linear", Params({"2", "-10"})), 0, "Lin", false},
        {Curve("c", "Linear", Params({"1", "0", "400", "40", "99"})), 0, "Lin", true},
        {Curve("c", "Linear", Params({"1", "0", "400", "40"})), 1, "Sig", true},
        {Curve("c", "Linear", Params({"1", "0"})), 2, "Miso", false},
        {Curve("c", "Sigmoid", Params({"3"})), 0, "Lin", false},
        {Curve("c", "Sigmoid", Params({"3", "400", "40"})), 2, "Miso", true},
        {Curve("c", "Misometric", Params({"3", "-0.5", "400", "40"})), 1, "Sig", true},
        {Curve("c", "Misometric", Params({"3", "-0.5"})), 2, "Miso", false},
    };
    for (const Row& r : rows) {
        CLUTCreator creator(Document("", "<LUT>" + r.curve + "</LUT>", ""), "", &h);
        // The cast gives null both for a missing table and for one of another class, so the
        // assertion covers both before t is used.
        auto* t = dynamic_cast<CWindowLUT*>(creator.GetVOILUT(r.function, 4095, 4095, nullptr));
        ASSERT_NE(t, nullptr) << r.curve;
        EXPECT_EQ(t->GetType(), r.type) << r.curve;
        EXPECT_EQ(t->IsWindowProvided(), r.windowed) << r.curve;
        if (r.windowed) {
            EXPECT_EQ(t->GetWindowWidth(), 400);
        }
    }
    CLUTCreator creator(Document("", "<LUT>" + Curve("s", "Sigmoid", Params({"3"})) + "</LUT>", ""), "", &h);
    EXPECT_EQ(creator.GetVOILUT(3, 4095, 4095, nullptr), nullptr);  // unknown function: no table
}

TEST(CurveDocument, DataCurvesReadTheirFileBelowTheInstallFolder) {
    korvia::test::TempRoot root;
    std::filesystem::create_directories(root.path() / "curves");
    {
        // The inner block closes the stream, so the sixteen values 0, 10 up to 150 are on disk
        // before the curve is built.
        std::ofstream out(root.path() / "curves" / "ramp.txt");
        for (int i = 0; i < 16; ++i) out << i * 10 << "\n";
    }
    FakeDSXHeader h;
    // The path is written with a backslash and is relative to the folder given to the creator as
    // its second argument, so both the separator and the base folder are exercised.
    std::u16string doc = Document(
        "", "<LUT>" + Curve("Ramp", "Data", "<Datafile entries=\"16\" firstpixel=\"0\" bitdepth=\"8\">curves\\ramp.txt</Datafile>") +
                "</LUT>", "");
    CLUTCreator creator(doc, root.path().string(), &h);
    CLookupTable* t = creator.GetVOILUT(0, 255, 255, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetName(), "Ramp");
    EXPECT_EQ(t->GetOutput(3), 30);
    // Input 100 lies past the sixteen entries and gets the last one, 150.
    EXPECT_EQ(t->GetOutput(100), 150);
}
