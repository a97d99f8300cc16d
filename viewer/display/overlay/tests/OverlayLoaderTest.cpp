/*
 * Checks how COverlayManager turns the overlay section of a profile into the model of modalities,
 * quadrants, rows and items, and what it puts in place of missing, empty or wrong values. Many
 * tests wrap a fragment with Layouts or Quadrants, load it through Loaded and read Definition();
 * others call Validate, ParseOverlayXml or COverlayRow directly. Loading is tolerant: a bad
 * element may be skipped or may end its list, while what was read before it stays. Loading also
 * writes MarkerSettings(), which outlives the manager, so the marker test sets its own starting
 * state and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OverlayTestSupport.h"
#include "korvia/platform/DataRoot.h"

namespace korvia::viewer::test {
namespace {

// The load result goes to the caller through the optional pointer; tests that leave it out look
// just at the model.
std::unique_ptr<COverlayManager> Loaded(const std::string& section, bool* result = nullptr) {
    auto m = std::make_unique<COverlayManager>(Profile(section));
    const bool ok = m->LoadKorviaOverlay();
    if (result) *result = ok;
    return m;
}

// Puts the quadrants into a single CT layout, which is why the tests below can reach them at
// modalities.at(0).
std::string Quadrants(const std::string& quadrants) { return Layouts("<MODALITYOVERLAY modality=\"CT\">" + quadrants + "</MODALITYOVERLAY>"); }

TEST(OverlayLoader, AProfileWithoutSectionLoadsNothing) {
    // Starts as true so that the false expected below must come from the load.
    bool ok = true;
    auto m = Loaded("<OTHER/>", &ok);
    EXPECT_FALSE(ok);
    // The definition must remain usable after a failed load, as an empty one and not a null
    // pointer.
    EXPECT_TRUE(m->Definition()->modalities.empty());
    EXPECT_FALSE(m->HasLayout("CT"));
    COverlayManager none(nullptr);
    EXPECT_FALSE(none.LoadKorviaOverlay());
}

TEST(OverlayLoader, ModalityLookupFallsBackToDefault) {
    auto a = Loaded(Layouts("<MODALITYOVERLAY modality=\"DEFAULT\"/><MODALITYOVERLAY modality=\"CT\"/>"));
    ASSERT_EQ(a->Definition()->modalities.size(), 2u);
    // US has no layout of its own and gets DEFAULT, while "ct" finds its own entry regardless of
    // case.
    EXPECT_EQ(a->Definition()->FindModalityOverlay("US")->modality, "DEFAULT");
    EXPECT_EQ(a->Definition()->FindModalityOverlay("ct")->modality, "CT");
    auto b = Loaded(Layouts("<MODALITYOVERLAY modality=\"ct\"/><MODALITYOVERLAY modality=\"MR\"/>"));
    EXPECT_NE(b->Definition()->FindModalityOverlay("CT"), nullptr);
    // Without a DEFAULT layout the lookup gives null, so callers have to test the result before
    // using it.
    EXPECT_EQ(b->Definition()->FindModalityOverlay("US"), nullptr);
}

TEST(OverlayLoader, ADuplicateModalityEndsTheLayouts) {
    // "ct" repeats "CT" because case is ignored. The first entry wins, shown by its one quadrant,
    // and reading stops there, so MR is missing too.
    auto m = Loaded(Layouts("<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\"/></MODALITYOVERLAY>"
                            "<MODALITYOVERLAY modality=\"ct\"/><MODALITYOVERLAY modality=\"MR\"/>"));
    ASSERT_EQ(m->Definition()->modalities.size(), 1u);
    EXPECT_EQ(m->Definition()->modalities[0]->quadrants.size(), 1u);
}

TEST(OverlayLoader, QuadrantLocationsAndTheirErrors) {
    // An empty location skips just that quadrant, and BR after it is still read. An unknown one
    // such as "top-left" ends the list, so TR is lost and two quadrants remain.
    auto m = Loaded(Quadrants("<QUADRANT location=\"tl\"/><QUADRANT location=\"\"/><QUADRANT location=\"BR\"/>"
                              "<QUADRANT location=\"top-left\"/><QUADRANT location=\"TR\"/>"));
    const auto& q = m->Definition()->modalities.at(0)->quadrants;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->location, TOPLEFT);
    EXPECT_EQ(q[1]->location, BOTTOMRIGHT);
    // TOPLEFT is the long form of TL and therefore a duplicate. It ends the list as well, leaving
    // one quadrant without TR.
    auto dup = Loaded(Quadrants("<QUADRANT location=\"TL\"/><QUADRANT location=\"TOPLEFT\"/><QUADRANT location=\"TR\"/>"));
    EXPECT_EQ(dup->Definition()->modalities.at(0)->quadrants.size(), 1u);
}

// An empty crop attribute marks the row at the outer edge: the first of three in a top quadrant,
// the last in a bottom one. A missing attribute means no crop, and "1" or "0" applies to the row
// as written. Three rows are used so that the edge row differs from a middle one.
TEST(OverlayLoader, CropOfEmptyValuesFollowsTheOuterEdge) {
    struct Case {
        const char* location;
        const char* crop;
        std::vector<bool> expected;
    } cases[] = {
        {"BR", " crop=\"\"", {false, false, true}},
        {"TL", " crop=\"\"", {true, false, false}},
        {"TR", "", {false, false, false}},
        {"BL", " crop=\"1\"", {true, true, true}},
        {"TL", " crop=\"0\"", {false, false, false}},
    };
    for (const Case& c : cases) {
        const std::string row = std::string("<ROW") + c.crop + "/>";
        auto m = Loaded(Quadrants(std::string("<QUADRANT location=\"") + c.location + "\">" + row + row + row + "</QUADRANT>"));
        const auto& rows = m->Definition()->modalities.at(0)->quadrants.at(0)->rows;
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]->crop, c.expected[i]) << c.location << c.crop << " row " << i;
    }
}

TEST(OverlayLoader, FontScalesFallBackToTheQuadrant) {
    // A row scale that is zero or not a number takes the quadrant's 1.5, but a row without the
    // attribute gets 1.0 and does not inherit.
    auto m = Loaded(Quadrants("<QUADRANT location=\"TL\" fontscale=\"1.5\"><ROW fontscale=\"0\"/><ROW/><ROW fontscale=\"x\"/>"
                              "<ROW font=\"\"/><ROW font=\"Mono\"/></QUADRANT>"
                              "<QUADRANT location=\"TR\" fontscale=\"0\"/><QUADRANT location=\"BL\" fontscale=\"0.75\"/>"));
    const auto& q = m->Definition()->modalities.at(0)->quadrants;
    EXPECT_FLOAT_EQ(q[0]->rows[0]->fontscale, 1.5f);
    EXPECT_FLOAT_EQ(q[0]->rows[1]->fontscale, 1.0f);
    EXPECT_FLOAT_EQ(q[0]->rows[2]->fontscale, 1.5f);
    // A missing font stays empty, whereas an empty font attribute is replaced by the application
    // font.
    EXPECT_EQ(q[0]->rows[1]->font, "");
    EXPECT_EQ(q[0]->rows[3]->font, ApplicationFontName());
    EXPECT_EQ(q[0]->rows[4]->font, "Mono");
    // A quadrant has nothing above it to fall back on, so its zero becomes 1.0.
    EXPECT_FLOAT_EQ(q[1]->fontscale, 1.0f);
    EXPECT_FLOAT_EQ(q[2]->fontscale, 0.75f);
}

TEST(OverlayLoader, DisplayOnAndLevelValues) {
    struct Case {
        const char* attributes;
        // Each case sets one attribute and checks both fields, so the untouched one also proves
        // its default: BOTH for the output, NORMAL for the level. Values are accepted in mixed
        // case.
        int displayOn, level;
    } cases[] = {
        {"displayon=\"print\"", PRINT, NORMAL}, {"displayon=\"Screen\"", SCREEN, NORMAL},
        {"displayon=\"\"", BOTH, NORMAL},       {"displayon=\"both\"", BOTH, NORMAL},
        {"level=\"minimal\"", BOTH, MINIMAL},   {"level=\"ALWAYS\"", BOTH, ALWAYS},
        {"level=\"\"", BOTH, NORMAL},
    };
    for (const Case& c : cases) {
        auto m = Loaded(Quadrants(std::string("<QUADRANT location=\"TL\"><ROW ") + c.attributes + "/></QUADRANT>"));
        const auto& row = *m->Definition()->modalities.at(0)->quadrants.at(0)->rows.at(0);
        EXPECT_EQ(row.displayOn, c.displayOn) << c.attributes;
        EXPECT_EQ(row.level, c.level) << c.attributes;
    }
}

TEST(OverlayLoader, RowsShownByLevelAndOutput) {
    COverlayRow row;
    // Overlay level 0 leaves just ALWAYS rows, level 1 shows NORMAL and MINIMAL, and level 2 keeps
    // MINIMAL but hides NORMAL. The kind is checked as well: a PRINT row appears for kind 0 and
    // not for kind 1, where a SCREEN row does.
    const struct {
        int level, displayOn, overlayLevel, kind;
        bool shown;
    } cases[] = {
        {ALWAYS, BOTH, 0, 1, true},   {NORMAL, BOTH, 0, 1, false},   {MINIMAL, BOTH, 0, 1, false},
        {NORMAL, BOTH, 1, 1, true},   {MINIMAL, BOTH, 1, 1, true},   {MINIMAL, BOTH, 2, 1, true},
        {NORMAL, BOTH, 2, 1, false},  {NORMAL, PRINT, 1, 1, false},  {NORMAL, PRINT, 1, 0, true},
        {NORMAL, SCREEN, 1, 1, true},
    };
    for (const auto& c : cases) {
        row.level = c.level;
        row.displayOn = c.displayOn;
        EXPECT_EQ(row.IsShown(c.overlayLevel, c.kind), c.shown) << c.level << "/" << c.displayOn << " at " << c.overlayLevel;
    }
}

TEST(OverlayLoader, DisplayItemTables) {
    // The section mixes several edge cases: an empty version, a lower-case vr, an item without a
    // name, a name present in both tables and a name repeated within one table.
    auto m = Loaded("<KORVIAOVERLAY name=\"n\" version=\"\"><DISPLAYITEMDEFINITION>"
                    "<USERDEFINEDITEMS><DISPLAYITEM item=\"Date\" tag=\"0x00080020\" vr=\"da\"/><DISPLAYITEM item=\"Same\"/>"
                    "<DISPLAYITEM item=\"\"/></USERDEFINEDITEMS>"
                    "<KORVIADEFINEDITEMS><DISPLAYITEM item=\"Same\" tag=\"x\"/><DISPLAYITEM item=\"E_WindowLevel\" tag=\"first\"/>"
                    "<DISPLAYITEM item=\"E_WindowLevel\" tag=\"second\"/></KORVIADEFINEDITEMS>"
                    "</DISPLAYITEMDEFINITION></KORVIAOVERLAY>");
    const COverlayDefinition& d = *m->Definition();
    EXPECT_EQ(d.name, "n");
    EXPECT_EQ(d.version, "1.0");
    EXPECT_EQ(d.mandatoryItems.size(), 5u);
    EXPECT_EQ(d.userDefinedItems.at("Date")->vr, "DA");
    EXPECT_EQ(d.userDefinedItems.at("Date")->tag, "0x00080020");
    // Three user items are listed, but the one with the empty name is dropped.
    EXPECT_EQ(d.userDefinedItems.size(), 2u);
    // The two E_WindowLevel entries collapse into one. "Same" counts here again because the tables
    // are separate and a name may stand in both.
    EXPECT_EQ(d.korviaDefinedItems.size(), 2u);
    EXPECT_EQ(d.korviaDefinedItems.at("Same")->tag, "");  // only user-defined items keep a tag
    EXPECT_EQ(d.korviaDefinedItems.at("Same")->category, KORVIADEFINED);
    // The list has two texts for the two user-defined items; "Same" has no tag and contributes an
    // empty one.
    EXPECT_EQ(m->ItemTagTexts(), (std::vector<std::string>{"0x00080020", ""}));
}

TEST(OverlayLoader, AnInvalidSectionIsStillLoaded) {
    // The unknown element makes validation complain, yet loading succeeds and the item after it is
    // still read. The complaint stays in mErrorText for the caller, so a true result does not mean
    // that the section was valid.
    COverlayManager m(Profile(Quadrants("<QUADRANT location=\"TL\">\n<ROW>\n<BOGUS/>\n<OVERLAYITEM item=\"A\"/></ROW></QUADRANT>")));
    EXPECT_TRUE(m.LoadKorviaOverlay());
    const auto& row = *m.Definition()->modalities.at(0)->quadrants.at(0)->rows.at(0);
    ASSERT_EQ(row.items.size(), 1u);
    EXPECT_EQ(row.items[0]->item, "A");
    EXPECT_NE(m.mErrorText.find("BOGUS"), std::string::npos) << m.mErrorText;
    // Lines count in the text that was checked.
    COverlayManager check(nullptr);
    EXPECT_FALSE(check.Validate(ParseOverlayXml(Quadrants("<QUADRANT location=\"TL\">\n<ROW>\n<BOGUS/>\n</ROW></QUADRANT>")),
                                check.GetOverlaySchemaPath()));
    EXPECT_EQ(check.mErrorLine, 3);
    EXPECT_EQ(check.mErrorText.rfind("Validation failed at Line: 3; Char: ", 0), 0u) << check.mErrorText;
}

TEST(OverlayLoader, ValidateNeedsADocumentAndASchema) {
    COverlayManager m(nullptr);
    // A marker text shows whether Validate writes an error. With an empty schema path or a null
    // document it returns false and leaves the earlier text alone, so callers cannot count on a
    // new message after every failure.
    m.mErrorText = "before";
    EXPECT_FALSE(m.Validate(ParseOverlayXml("<KORVIAOVERLAY/>"), ""));
    EXPECT_FALSE(m.Validate(nullptr, m.GetOverlaySchemaPath()));
    EXPECT_EQ(m.mErrorText, "before");
    // A schema path that is given but cannot be loaded does produce a message, naming the path.
    EXPECT_FALSE(m.Validate(ParseOverlayXml("<KORVIAOVERLAY/>"), "/nonexistent/Overlay.xsd"));
    EXPECT_NE(m.mErrorText.find("Failed to load schema file at /nonexistent/Overlay.xsd"), std::string::npos);
    EXPECT_TRUE(m.Validate(ParseOverlayXml("<KORVIAOVERLAY/>"), m.GetOverlaySchemaPath())) << m.mErrorText;
}

TEST(OverlayLoader, TheShippedDefaultValidatesAndLoads) {
    std::ifstream in(platform::ShareDir() / "XML" / "DefaultOverlay.xml");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // Cuts off whatever precedes the section element, so the body can be placed in a profile. If
    // the element were absent, substr would throw and the test would fail here.
    const std::string body = text.str().substr(text.str().find("<KORVIAOVERLAY"));
    COverlayManager m(Profile(body));
    ASSERT_TRUE(m.LoadKorviaOverlay());
    EXPECT_TRUE(m.Validate(ParseOverlayXml(body), m.GetOverlaySchemaPath())) << m.mErrorText;
    // These expectations describe the content of the shipped file and have to change along with
    // it.
    EXPECT_EQ(m.Definition()->modalities.size(), 3u);
    EXPECT_TRUE(m.Definition()->HasMinimalRows("CT"));
    EXPECT_FALSE(m.Definition()->HasMinimalRows("MG"));
    // The marker state is a result of the load above; no separate update call is made.
    EXPECT_TRUE(MarkerSettings().shown);
    EXPECT_EQ(MarkerSettings().quadrant, 3);
}

TEST(OverlayLoader, MarkerFollowsTheShortQuadrantForm) {
    // The empty TL quadrant comes first, so the marker has to be found in a later quadrant.
    auto layout = [](const char* location) {
        return Layouts(std::string("<MODALITYOVERLAY modality=\"MG\"><QUADRANT location=\"TL\"/><QUADRANT location=\"") + location +
                       "\"><ROW><OVERLAYITEM item=\"CM_ShowMammoMarker\"/></ROW></QUADRANT></MODALITYOVERLAY>");
    };
    MarkerSettings() = {};
    // Starts from a value other than the expected 3, so that a load which leaves the quadrant
    // alone would be noticed.
    MarkerSettings().quadrant = 0;
    MarkerSettings().settings = "2,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1";
    // The returned manager is destroyed at once. What is checked is the effect on the shared
    // settings, which stays.
    Loaded(layout("BR"));
    EXPECT_TRUE(MarkerSettings().shown);
    EXPECT_EQ(MarkerSettings().quadrant, 3);
    EXPECT_TRUE(MarkerSettings().followsText);
    // The long form is a valid location for the loader, but the marker does not follow it: both
    // flags turn false, while the quadrant keeps the 3 from the previous load.
    Loaded(layout("BOTTOMRIGHT"));
    EXPECT_FALSE(MarkerSettings().shown);
    EXPECT_FALSE(MarkerSettings().followsText);
    EXPECT_EQ(MarkerSettings().quadrant, 3);
    MarkerSettings() = {};
}

TEST(OverlayLoader, ParseErrorsCarryLineAndColumn) {
    try {
        ParseOverlayXml("<A>\n<B>\n</A>");
        // Reached just when no exception came, which would mean that the unclosed B had been
        // accepted.
        FAIL();
    } catch (const XmlParseError& e) {
        EXPECT_EQ(e.line, 3);
        EXPECT_GT(e.column, 0);
    }
    // No entity of the document reaches outside it.
    auto doc = ParseOverlayXml("<!DOCTYPE A [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><A>&x;</A>");
    // On Unix systems entries of that file begin with a user name and a colon, so "root:" in the
    // result would show that its content had been read in.
    EXPECT_EQ(NodeXml(ui::Root(doc)).find("root:"), std::string::npos);
}

}  // namespace
}  // namespace korvia::viewer::test
