/*
 * Tests how overlay values are formatted and how layouts are placed in a tile. The Drawing fixture
 * builds layouts and value tables in memory, while the manager tests load theirs from a profile.
 * Drawing goes to MetricDC, which records texts and rectangles using ten pixels per character and
 * 24-pixel lines in these layouts, so expected positions can be worked out by hand. The tests then
 * compare the recorded output with the flags left on the rows, since those flags decide whether a
 * mandatory notice has to move.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "OverlayTestSupport.h"
#include "korvia/viewer/AppValues.h"

namespace korvia::viewer::test {
namespace {

// A definition with its tables, a header, and the layouts of one test.
struct Drawing {
    // The fixture owns its tables and header; Sources hands out pointers into them, so it must
    // outlive each draw that uses them.
    COverlayDefinition d;
    std::map<std::uint32_t, std::string> header;
    MetricDC dc;
    Drawing() {
        COverlayManager loader(nullptr);
        loader.LoadMandatoryDisplayItem(d.mandatoryItems);
        // Tags are written with and without the "0x" prefix on purpose, as lookups have to accept
        // both forms. The header starts empty, so an item has no value until a test sets one.
        User("Name", "0x00100010", "PN");
        User("Magnification", "00181114", "");
        User("Calibration", "0x00280A02", "");
        User("Other", "0x00080080", "");
        User("Wide", "0x00081030", "");
        // For this kind of item the tag field holds the text itself. The blanks around it let the
        // item test see that they are trimmed.
        d.korviaDefinedItems["E_WindowLevel"] = std::make_unique<CDisplayItem>(CDisplayItem{"E_WindowLevel", " W:400 L:40 ", KORVIADEFINED, ""});
    }
    void User(const char* name, const char* tag, const char* vr) {
        d.userDefinedItems[name] = std::make_unique<CDisplayItem>(CDisplayItem{name, tag, USERDEFINED, vr});
    }
    OverlaySources Sources() const {
        return {&header, &d.mandatoryItems, &d.korviaDefinedItems, &d.userDefinedItems, &d.conditionalMandatoryItems};
    }
    // A layout from quadrant specs: location -> rows -> item names.
    CModalityOverlay Layout(const std::vector<std::pair<int, std::vector<std::vector<std::string>>>>& quadrants) {
        CModalityOverlay m;
        m.modality = "CT";
        for (const auto& [location, rows] : quadrants) {
            auto q = std::make_unique<CQuadrantOverlay>();
            q->location = location;
            q->owner = &m;
            // A row without items is kept as an empty row, which still takes up a line when drawn.
            for (const auto& items : rows) {
                auto r = std::make_unique<COverlayRow>();
                r->owner = q.get();
                for (const auto& name : items) {
                    auto i = std::make_unique<COverlayItem>();
                    i->item = name;
                    i->owner = r.get();
                    r->items.push_back(std::move(i));
                }
                q->rows.push_back(std::move(r));
            }
            m.quadrants.push_back(std::move(q));
        }
        return m;
    }
    std::string ItemText(const std::string& name, const std::string& prefix = {}, const std::string& postfix = {}) const {
        // The item belongs to no row here, so its text has to come from the sources and its own
        // prefix and postfix alone.
        COverlayItem i;
        i.item = name;
        i.prefix = prefix;
        i.postfix = postfix;
        return i.GetText(Sources());
    }
    int Count(const std::string& needle) const {
        int n = 0;
        // Counts the drawn texts that contain the needle, not the occurrences within one text.
        for (const auto& t : dc.Texts()) n += t.find(needle) != std::string::npos;
        return n;
    }
};

TEST(OverlayValues, DatesInTheItemFormat) {
    // Dots between the parts are accepted, but dashes and six-digit dates leave the value as it
    // was. A format with no usable layout, "DD.MM.YYYY", comes out literally, and month 15, which
    // has no name, comes out as its digits.
    const struct {
        const char *value, *format, *expected;
    } cases[] = {
        {"20240307", "", "Mar 07 2024"},        {"20240307", "DD Month YYYY", "07 March 2024"},
        {"20240307", "YY", "24"},                {"20240307", "DD.MM.YYYY", "DD.MM.YYYY"},
        {"2024.03.07", "", "Mar 07 2024"},       {"2024-03-07", "", "2024-03-07"},
        {"240307", "", "240307"},                {"20240507", "Month  DD", "MAY 07"},
        {"20241507", "Mmm", "15"},
    };
    for (const auto& c : cases) {
        std::string v = c.value;
        FormatOverlayValue(v, "DA", c.format);
        EXPECT_EQ(v, c.expected) << c.value << " / " << c.format;
    }
    std::string other = "x";
    // The result tells whether the value type has a formatter; LO has none.
    EXPECT_FALSE(FormatOverlayValue(other, "LO", ""));
}

TEST(OverlayValues, PersonNamesInTheItemFormat) {
    std::string v = "SMITH^JOHN";
    EXPECT_TRUE(FormatOverlayValue(v, "PN", ""));
    EXPECT_EQ(v, "SMITH, JOHN");
    v = "SMITH^JOHN";
    EXPECT_TRUE(FormatOverlayValue(v, "PN", "F L"));
    EXPECT_EQ(v, "JOHN SMITH");
    // The language is a process-wide value, so it is saved here and put back at the end. With 1041
    // the name keeps its caret.
    const int language = App().ViewerLanguageID;
    App().ViewerLanguageID = 1041;
    v = "SMITH^JOHN";
    EXPECT_TRUE(FormatOverlayValue(v, "PN", ""));
    EXPECT_EQ(v, "SMITH^JOHN");
    App().ViewerLanguageID = language;
}

TEST(OverlayValues, ItemTextsFromTheirTables) {
    Drawing t;
    t.header[0x00100010] = "DOE^JANE";
    EXPECT_EQ(t.ItemText("Name", "[", "]"), "[DOE, JANE]");
    EXPECT_EQ(t.ItemText("E_WindowLevel"), "W:400 L:40");
    // None of these counts as a magnification, so the whole item disappears, prefix and postfix
    // included.
    for (const char* value : {"1", "1.0", "-2", ""}) {
        t.header[0x00181114] = value;
        EXPECT_EQ(t.ItemText("Magnification", "Mag ", "x"), "") << value;
    }
    t.header[0x00181114] = "1.2";
    EXPECT_EQ(t.ItemText("Magnification", "Mag ", "x"), "Mag 1.2x");
    EXPECT_EQ(t.ItemText("Calibration", "Cal "), "");
    // Unlike magnification and calibration, an ordinary item without a value still shows its
    // prefix and postfix.
    EXPECT_EQ(t.ItemText("Other", "<", ">"), "<>");
    EXPECT_EQ(t.ItemText("Unknown", "<", ">"), "<>");
}

TEST(OverlayDrawing, FittingCutsFromTheFarSide) {
    COverlayRow row;
    std::string text = "abcdefghijklmnopqrst";
    RECT r{0, 0, 200, 10};
    const RECT bounds{50, 30, 150, 100};
    // The bounds are 100 pixels wide, room for ten characters: the dots take three and the last
    // seven letters stay. The 10-pixel box is also moved up to end at the bottom bound, at 90 to
    // 100.
    EXPECT_TRUE(row.FitText(text, &r, &bounds, DT_RIGHT | DT_BOTTOM));
    EXPECT_EQ(text, "...nopqrst");
    EXPECT_EQ(r, (RECT{50, 90, 150, 100}));
    COverlayRow left;
    text = "abcdefghijklmnopqrst";
    r = {0, 0, 200, 10};
    EXPECT_TRUE(left.FitText(text, &r, &bounds, 0));
    EXPECT_EQ(text, "abcdefg...");
    EXPECT_EQ(r, (RECT{50, 30, 150, 40}));
    // Without a rectangle there is nothing to fit, so the call reports failure.
    EXPECT_FALSE(left.FitText(text, nullptr, &bounds, 0));
    // A tile with no room at all.
    const RECT none{50, 30, 40, 100};
    for (unsigned alignment : {0u, DT_RIGHT}) {
        COverlayRow tiny;
        text = "abc";
        r = {0, 0, 0, 10};
        EXPECT_TRUE(tiny.FitText(text, &r, &none, alignment));
        EXPECT_EQ(text, "...");
    }
}

TEST(OverlayDrawing, RowsRunFromTheEdgeAndEndInAnEllipsis) {
    Drawing t;
    t.d.korviaDefinedItems["E_WindowLevel"]->tag = "WL";
    // Nine rows of 24 pixels in a 200-pixel quadrant: the eighth no longer leaves room for a ninth.
    std::vector<std::vector<std::string>> rows(9, {"E_WindowLevel"});
    // Rows at the bottom are laid out upwards, so this empty first row is the last one to be
    // reached.
    rows[0] = {};
    CModalityOverlay m = t.Layout({{BOTTOMRIGHT, rows}});
    const RECT view{0, 0, 400, 400};
    ASSERT_TRUE(m.DrawQuadrants(false, &t.dc, &view, t.Sources(), false, 1, 1));
    const auto& q = *m.quadrants[0];
    // Eight rows take 192 of the 200 pixels and a ninth would need 216. Seven show their text, and
    // the eighth, rows[1], shows the ellipsis instead.
    ASSERT_EQ(t.dc.drawn.size(), 8u);
    EXPECT_EQ(t.dc.drawn[0].rect, (RECT{0, 376, 400, 400}));  // the last row sits on the bottom edge
    EXPECT_EQ(t.dc.drawn[0].format & (DT_RIGHT | DT_BOTTOM), DT_RIGHT | DT_BOTTOM);
    EXPECT_EQ(t.dc.drawn[7].text, "......");
    // The row that gave way to the ellipsis is not drawn, yet it is not marked as after the
    // overflow; only the row beyond it is.
    EXPECT_FALSE(q.rows[1]->drawn);
    EXPECT_FALSE(q.rows[1]->afterOverflow);
    EXPECT_TRUE(q.rows[0]->afterOverflow);
    EXPECT_TRUE(q.rows[2]->drawn);

    // Measuring only lays the rows out identically and draws nothing.
    CModalityOverlay again = t.Layout({{BOTTOMRIGHT, rows}});
    MetricDC measure;
    again.DrawQuadrants(true, &measure, &view, t.Sources(), false, 1, 1);
    EXPECT_TRUE(measure.drawn.empty());
    // Row flags must agree between both passes, because a measuring pass is only useful if it
    // predicts what drawing will show.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(again.quadrants[0]->rows[i]->drawn, q.rows[i]->drawn);
        EXPECT_EQ(again.quadrants[0]->rows[i]->afterOverflow, q.rows[i]->afterOverflow);
    }
}

TEST(OverlayDrawing, AnEmptyRowTakesOneLine) {
    Drawing t;
    CModalityOverlay m = t.Layout({{TOPLEFT, {{}, {"E_WindowLevel"}}}});
    const RECT view{0, 0, 400, 400};
    m.DrawQuadrants(false, &t.dc, &view, t.Sources(), false, 1, 0);
    ASSERT_EQ(t.dc.drawn.size(), 2u);
    // The empty row is drawn as a single blank, which pushes the next row down by one line, to 24.
    EXPECT_EQ(t.dc.drawn[0].text, " ");
    EXPECT_EQ(t.dc.drawn[1].rect.top, 24);
}

TEST(OverlayDrawing, MandatoryItemsHaveFixedPlaces) {
    Drawing t;
    CModalityOverlay m = t.Layout({{TOPLEFT, {{"E_WindowLevel"}}}});
    // The layout has no bottom right quadrant yet, so adding the notice creates it, with the row
    // below the notice left empty.
    m.AddMandatoryItem("M_NotToScale");
    const CQuadrantOverlay* br = m.FindQuadrant(BOTTOMRIGHT);
    ASSERT_NE(br, nullptr);
    ASSERT_EQ(br->rows.size(), 2u);
    // This level keeps the notice visible whichever overlay level is being drawn.
    EXPECT_EQ(br->rows[0]->level, ALWAYS);
    ASSERT_EQ(br->rows[0]->items.size(), 1u);  // second row from the bottom edge
    EXPECT_EQ(br->rows[0]->items[0]->item, "M_NotToScale");
    EXPECT_EQ(br->rows[0]->items[0]->prefix, "  ");
    EXPECT_TRUE(br->rows[1]->items.empty());
    m.AddMandatoryItem("M_NonPrimaryStudy");
    EXPECT_EQ(m.FindQuadrant(TOPRIGHT)->rows.at(0)->items.at(0)->prefix, "  ");
    m.AddMandatoryItem("M_CompressionInfo");
    EXPECT_EQ(m.FindQuadrant(TOPLEFT)->rows.back()->items.at(0)->postfix, "  ");
}

TEST(OverlayDrawing, MinimalRowsOfferTheMinimalLevel) {
    COverlayDefinition d;
    auto layout = std::make_unique<CModalityOverlay>();
    layout->modality = "CT";
    layout->quadrants.push_back(std::make_unique<CQuadrantOverlay>());
    layout->quadrants[0]->rows.push_back(std::make_unique<COverlayRow>());
    CModalityOverlay* ct = layout.get();
    d.modalities.push_back(std::move(layout));
    EXPECT_FALSE(d.HasMinimalRows("CT"));
    ct->quadrants[0]->rows[0]->level = MINIMAL;
    // The modality is matched without regard to case.
    EXPECT_TRUE(d.HasMinimalRows("ct"));
    EXPECT_FALSE(d.HasMinimalRows("MR"));
}

// One placement of the notice. The row level and the overlay level together decide whether its row
// is shown, and the wide flag puts a long item in front of it.
struct MandatoryCase {
    const char* name;
    int rowLevel;
    int overlayLevel;
    bool wide;
    bool movesToFixedPlace;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const MandatoryCase& c, std::ostream* os) { *os << c.name; }

class MandatoryMoves : public ::testing::TestWithParam<MandatoryCase> {};

TEST_P(MandatoryMoves, TheNoticeStaysWhereItIsFullyShown) {
    const MandatoryCase& c = GetParam();
    Drawing t;
    t.d.mandatoryItems["M_NotToScale"]->tag = "NOT TO SCALE";
    // Sixty characters take 600 pixels in a 400-pixel tile, so the notice after them is cut off.
    t.header[0x00081030] = std::string(60, 'W');
    CModalityOverlay m = t.Layout({{TOPRIGHT, {{"E_WindowLevel"}, c.wide ? std::vector<std::string>{"Wide", "M_NotToScale"}
                                                                          : std::vector<std::string>{"M_NotToScale"}}}});
    m.quadrants[0]->rows[1]->level = c.rowLevel;
    m.quadrants[0]->rows[1]->crop = true;
    MandatoryItemFlags flags;
    flags.notToScale = true;
    const RECT view{0, 0, 400, 400};
    ASSERT_TRUE(m.DrawWithMandatoryItems(&t.dc, &view, t.Sources(), &flags, false, nullptr, c.overlayLevel, 1, 3));
    // Exactly one copy may appear: a notice that moved must not also be readable in its old place.
    EXPECT_EQ(t.Count("NOT TO SCALE"), 1) << c.name;
    const CQuadrantOverlay* br = m.FindQuadrant(BOTTOMRIGHT);
    // The layout starts with only a top right quadrant, so a bottom right one exists only if the
    // notice was moved there.
    EXPECT_EQ(br != nullptr, c.movesToFixedPlace) << c.name;
    const auto drawn = std::find_if(t.dc.drawn.begin(), t.dc.drawn.end(),
                                    [](const auto& d) { return d.text.find("NOT TO SCALE") != std::string::npos; });
    ASSERT_NE(drawn, t.dc.drawn.end());
    EXPECT_EQ(drawn->rect.top >= 200, c.movesToFixedPlace) << c.name;
}

// GoogleTest allows only letters, digits and underscores in these suffixes, so the case names with
// spaces are mapped to single words.
INSTANTIATE_TEST_SUITE_P(Overlay, MandatoryMoves,
                         ::testing::Values(MandatoryCase{"fits", NORMAL, 1, false, false},
                                           MandatoryCase{"hidden at this level", MINIMAL, 0, false, true},
                                           MandatoryCase{"shortened", NORMAL, 1, true, true}),
                         [](const auto& info) { return std::string(info.param.name).substr(0, 4) == "fits" ? "Fits" : info.param.wide ? "Shortened" : "Hidden"; });

TEST(OverlayDrawing, NoticesThatDoNotApplyAreNeverShown) {
    Drawing t;
    t.d.mandatoryItems["M_NotToScale"]->tag = "NOT TO SCALE";
    CModalityOverlay m = t.Layout({{TOPLEFT, {{"M_NotToScale"}, {"E_WindowLevel", "M_NotToScale"}}}});
    MandatoryItemFlags none;
    POINT marker{7, 7};
    const RECT view{0, 0, 400, 400};
    ASSERT_TRUE(m.DrawWithMandatoryItems(&t.dc, &view, t.Sources(), &none, false, &marker, 1, 1, 0));
    EXPECT_EQ(m.FindItem("M_NotToScale"), nullptr);
    EXPECT_EQ(t.Count("NOT TO SCALE"), 0);
    // The first row loses its only item but stays as a blank line, so the row below does not move
    // up.
    EXPECT_EQ(t.dc.Texts(), (std::vector<std::string>{" ", "W:400 L:40"}));
    EXPECT_EQ(marker, (POINT{7, 7}));  // one pass, which does not place the marker
    // Null flags are refused, unlike a set of flags that are all off.
    EXPECT_FALSE(m.DrawWithMandatoryItems(&t.dc, &view, t.Sources(), nullptr, false, &marker, 1, 1, 0));
}

TEST(OverlayDrawing, TheMarkerPointDoesNotDependOnWhereTheTileIs) {
    for (int quadrant : {TOPLEFT, TOPRIGHT, BOTTOMLEFT, BOTTOMRIGHT}) {
        POINT points[2];
        // Both tiles are 400 by 400 and differ only in origin, so equal points prove that the
        // result is relative to the tile.
        const RECT views[2] = {{0, 0, 400, 400}, {500, 300, 900, 700}};
        for (int i = 0; i < 2; ++i) {
            Drawing t;
            CModalityOverlay m = t.Layout({{quadrant, {{"E_WindowLevel"}, {"E_WindowLevel"}}}});
            MandatoryItemFlags flags;
            flags.sizesAreApproximate = true;
            // Starting from -1 makes a point that was never written fail the checks below.
            points[i] = {-1, -1};
            m.DrawWithMandatoryItems(&t.dc, &views[i], t.Sources(), &flags, false, &points[i], 1, 1, quadrant);
        }
        EXPECT_EQ(points[0], points[1]) << "quadrant " << quadrant;
        EXPECT_GE(points[0].x, 0);
        EXPECT_GT(points[0].y, 0);
    }
}

TEST(OverlayDrawing, TheManagerDrawsACopyOfTheModalityLayout) {
    COverlayManager m(Profile(Layouts("<MODALITYOVERLAY modality=\"DEFAULT\"><QUADRANT location=\"BL\"><ROW>"
                                      "<OVERLAYITEM item=\"E_WindowLevel\"/><OVERLAYITEM item=\"M_CompressionInfo\" prefix=\" \"/>"
                                      "</ROW></QUADRANT></MODALITYOVERLAY>",
                                      "<DISPLAYITEM item=\"E_WindowLevel\"/>")));
    ASSERT_TRUE(m.LoadKorviaOverlay());
    // "US" has no layout of its own; the DEFAULT one serves it.
    EXPECT_TRUE(m.HasLayout("US"));
    EXPECT_EQ(m.DisplayItemNames(), std::vector<std::string>{"E_WindowLevel"});
    m.SetDisplayItemText("E_WindowLevel", "W:1 L:2");
    m.SetMessageItemText("M_CompressionInfo", "Lossy 10:1");
    MetricDC dc;
    int position[2] = {0, 0};
    LayoutMessageFlags flags;
    flags.compression = true;
    m.DrawLayout("US", dc, RECT{0, 0, 400, 400}, {}, flags, false, position, 1, 1, {});
    EXPECT_EQ(dc.Texts(), std::vector<std::string>{"W:1 L:2 Lossy 10:1"});
    // Clearing the flag has to drop the message item together with its prefix, even though its
    // text is still set.
    flags.compression = false;
    MetricDC again;
    m.DrawLayout("US", again, RECT{0, 0, 400, 400}, {}, flags, false, position, 1, 1, {});
    EXPECT_EQ(again.Texts(), std::vector<std::string>{"W:1 L:2"});
    // The loaded model is untouched by the drawings.
    EXPECT_EQ(m.Definition()->modalities[0]->quadrants[0]->rows[0]->items.size(), 2u);
    EXPECT_TRUE(m.Definition()->modalities[0]->quadrants[0]->rows[0]->drawn);
}

// A profile's CT layout keeps its rows off what else the tile shows: a row beside the upright
// ruler or the corner marks ends before them, rows on the lying ruler move up past it, a row on a
// side letter is left out; the others stay where they were.
TEST(OverlayDrawing, RowsKeepClearOfTheMarksOfTheTile) {
    // Builds one quadrant of n identical rows. Thirty rows at the top left are more than the tile
    // can hold, so that quadrant ends in an ellipsis.
    auto rows = [](const char* location, int n) {
        std::string q = std::string("<QUADRANT location=\"") + location + "\">";
        for (int i = 0; i < n; ++i) q += "<ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW>";
        return q + "</QUADRANT>";
    };
    COverlayManager m(Profile(Layouts("<MODALITYOVERLAY modality=\"CT\">" + rows("TL", 30) + rows("TR", 4) +
                                          rows("BL", 2) + rows("BR", 2) + "</MODALITYOVERLAY>",
                                      "<DISPLAYITEM item=\"E_WindowLevel\"/>")));
    ASSERT_TRUE(m.LoadKorviaOverlay());
    m.SetDisplayItemText("E_WindowLevel", "W:800 L:400");
    const RECT view{0, 0, 400, 400};
    auto draw = [&](const std::vector<OverlayMark>& marks) {
        MetricDC dc;
        int position[2] = {0, 0};
        m.DrawLayout("CT", dc, view, {}, LayoutMessageFlags{}, true, position, 1, 1, marks);
        return dc.drawn;
    };
    const std::vector<MetricDC::Drawn> plain = draw({});
    // The baseline without marks must have drawn something, as its first entry is read next for
    // the line height the marks are built from.
    ASSERT_FALSE(plain.empty());
    const int h = plain.front().rect.bottom - plain.front().rect.top;
    const std::vector<OverlayMark> marks{
        {{360, h, 401, 300}, OverlayMark::Beside},      // the upright ruler, from the second row down
        {{40, 400 - h / 2, 320, 401}, OverlayMark::Push},  // the lying ruler
        {{0, 4 * h + 1, 12, 5 * h - 1}, OverlayMark::Drop},  // the left letter, on the fifth row
        {{385, 385, 400, 400}, OverlayMark::Beside},    // the mark box
        {{387, 363, 398, 374}, OverlayMark::Beside},    // the key-image marker
    };
    const std::vector<MetricDC::Drawn> kept = draw(marks);
    // A recorded rectangle may span more than its text, so it is narrowed to ten pixels per
    // character on the side the text is aligned to: "W:800 L:400" has 11 characters and takes 110
    // pixels.
    auto box = [](const MetricDC::Drawn& d) {
        const int w = 10 * static_cast<int>(d.text.size());
        return (d.format & DT_RIGHT) ? RECT{d.rect.right - w, d.rect.top, d.rect.right, d.rect.bottom}
                                     : RECT{d.rect.left, d.rect.top, d.rect.left + w, d.rect.bottom};
    };
    for (const MetricDC::Drawn& d : kept)
        for (const OverlayMark& mark : marks)
            EXPECT_TRUE(IntersectRects(box(d), mark.box).IsEmpty())
                << d.text << " at " << d.rect.left << "," << d.rect.top << " meets " << mark.box.left << "," << mark.box.top;
    // one row left out on the letter; every other one drawn, in full
    EXPECT_EQ(kept.size() + 1, plain.size());
    // A row beside a mark must keep its full text, so a shortened one ending in three dots would
    // fail here.
    for (const MetricDC::Drawn& d : kept) EXPECT_TRUE(d.text == "......" || d.text == "W:800 L:400") << d.text;
    // the top-left rows above the letter and the top-right first row stay as they were
    EXPECT_EQ(kept.front().rect, plain.front().rect);
}

}  // namespace
}  // namespace korvia::viewer::test
