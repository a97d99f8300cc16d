#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/sitebase/IR2UnicodeConverter.h"
#include "korvia/test/Charsets.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// Records what is painted; every character is 6 x 10 pixels.
struct RecordingDC : CDC {
    struct Text {
        std::string text;
        RECT r;
        unsigned format;
        COLORREF colour;
        int font;
    };
    std::vector<Text> texts;
    std::vector<std::pair<POINT, std::string>> outs;
    std::vector<RECT> lines;
    COLORREF colour = RGBColour(255, 255, 255);
    FontSpec font;
    void FillSolidRect(const RECT&, COLORREF) override {}
    COLORREF SetTextColor(COLORREF c) override { return std::exchange(colour, c); }
    COLORREF GetTextColor() const override { return colour; }
    FontSpec SelectFont(const FontSpec& f) override { return std::exchange(font, f); }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        if (format & DT_CALCRECT) {
            r.bottom = r.top + 10 * lines;
            return 10 * lines;
        }
        texts.push_back({text, r, format, colour, font.tenthsOfPoint});
        return 10 * lines;
    }
    void TextOut(int x, int y, const std::string& text) override { outs.push_back({{x, y}, text}); }
    SIZE GetTextExtent(const std::string& text) override {
        return {6 * static_cast<int>(text.size()), font.tenthsOfPoint >= 16 ? 10 : 5};
    }
    bool HasFontFamily(const std::string&) override { return false; }
    void XorLine(int x0, int y0, int x1, int y1) override { lines.push_back({x0, y0, x1, y1}); }
    // The texts drawn in the text colour (not the shadows).
    std::vector<Text> Drawn() const {
        std::vector<Text> out;
        for (const Text& t : texts)
            if (t.colour != RGBColour(0, 0, 0)) out.push_back(t);
        return out;
    }
    bool Contains(const std::string& part) const {
        for (const Text& t : texts)
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    }
};

struct Source {
    korvia::test::TempRoot root;
    FakeDSXSource source;
    FakeDSXFactory factory{source};
    FakeDSXHeader& Add(const std::string& sop, const std::string& modality) {
        FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, modality);
        h.SetText(T(0x0028, 0x0010), "100");
        h.SetText(T(0x0028, 0x0011), "100");
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), "12");
        h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
        return h;
    }
    Source() { App().InstallDir = root.path().string(); }
};

struct FakeLayouts : OverlayLayouts {
    std::vector<std::string> keys;  // layouts by modality
    std::vector<std::string> drawn;
    std::map<std::string, std::string> messages{{"M_CompressionInfo", ""}}, displays{{"E_ImageIndex", ""}};
    std::vector<std::string> tags;
    std::vector<std::string> ItemTagTexts() const override { return tags; }
    std::vector<std::string> MessageItemNames() const override { return {"M_CompressionInfo"}; }
    std::vector<std::string> DisplayItemNames() const override { return {"E_ImageIndex"}; }
    void SetMessageItemText(const std::string& n, const std::string& t) override { messages[n] = t; }
    void SetDisplayItemText(const std::string& n, const std::string& t) override { displays[n] = t; }
    bool HasLayout(const std::string& key) const override {
        return std::find(keys.begin(), keys.end(), key) != keys.end() ||
               std::find(keys.begin(), keys.end(), "DEFAULT") != keys.end();
    }
    std::vector<OverlayMark> marks;  // of the last drawing
    void DrawLayout(const std::string& key, CDC&, const RECT&, const std::map<std::uint32_t, std::string>&,
                    const LayoutMessageFlags&, bool, int*, int, int, const std::vector<OverlayMark>& m) override {
        drawn.push_back(key);
        marks = m;
    }
};

OverlayOptions TextOn() {
    OverlayOptions o;
    o.ShowText = 1;
    return o;
}

}  // namespace

TEST(OverlayText, FontSizeTextRectangleAndShadowedText) {
    EXPECT_EQ(OverlayFontSize(OverlayTextRect({0, 0, 30, 400})), 8);
    EXPECT_EQ(OverlayFontSize(OverlayTextRect({0, 0, 1000, 1000})), 237);
    EXPECT_EQ(OverlayFontSize(OverlayTextRect({0, 0, 1000, 1000}), 2), 475);
    RecordingDC dc;
    RECT r{10, 10, 100, 100};
    DrawShadowedText(dc, "x", r, DT_RIGHT, RGBColour(255, 255, 255), RGBColour(0, 0, 0));
    ASSERT_EQ(dc.texts.size(), 2u);
    EXPECT_EQ(dc.texts[0].colour, RGBColour(0, 0, 0));
    EXPECT_EQ(dc.texts[0].r.left, 11);
    EXPECT_EQ(dc.texts[0].format, DT_RIGHT | DT_NOPREFIX);
    EXPECT_EQ(dc.texts[1].r.left, 10);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(dc.colour, RGBColour(255, 255, 255));
}

TEST(OverlayText, OrientationLettersFollowTheAxesAndTheView) {
    Source s;
    FakeDSXHeader& h = s.Add("1", "CT");
    CImage image("1", &h, 0, &s.factory);
    image.LoadAttributes();
    struct Case {
        CVector row, column;
        int fx, fy, rot;
        std::array<std::string, 4> labels;
        const char* plane;
    } cases[] = {
        {CVector(1.0, 0.0, 0.0), CVector(0.0, 1.0, 0.0), 1, 1, 1, {"R", "A", "L", "P"}, "Ax"},
        {CVector(1.0, 0.0, 0.0), CVector(0.0, 1.0, 0.0), -1, 1, 1, {"L", "A", "R", "P"}, "Ax"},
        // a quarter turn clockwise brings the patient's right to the top, counter-clockwise to the bottom
        {CVector(1.0, 0.0, 0.0), CVector(0.0, 1.0, 0.0), 1, -1, -1, {"P", "R", "A", "L"}, "Ax"},
        {CVector(1.0, 0.0, 0.0), CVector(0.0, 1.0, 0.0), -1, 1, -1, {"A", "L", "P", "R"}, "Ax"},
        {CVector(0.8, 0.6, 0.0), CVector(0.0, 0.0, -1.0), 1, 1, 1, {"RA", "H", "LP", "F"}, "Cor"},
        {CVector(0.0, 1.0, 0.0), CVector(0.0, 0.0, -1.0), 1, 1, 1, {"A", "H", "P", "F"}, "Sag"},
        {CVector(0.0, 0.0, 0.0), CVector(0.0, 0.0, 0.0), 1, 1, 1, {" ", " ", " ", " "}, "Sag"},
    };
    for (const Case& c : cases) {
        image.rowDirection = c.row;
        image.columnDirection = c.column;
        std::array<std::string, 4> labels;
        image.GetOrientationLabel(c.fx, c.fy, c.rot, labels);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(image.planeName, c.plane);
    }
    // Without vectors, a radiograph's Patient Orientation (the rows' and the columns' direction)
    // letters the right and bottom edges, the opposites the left and top; the view turns them alike.
    image.rowDirection = image.columnDirection = CVector(0.0, 0.0, 0.0);
    const struct Given {
        const char* orientation;
        int fx, fy, rot;
        std::array<std::string, 4> labels;
    } given[] = {
        {"L\\F", 1, 1, 1, {"R", "H", "L", "F"}},
        {"P\\F", 1, 1, 1, {"A", "H", "P", "F"}},
        {"P\\F", -1, 1, 1, {"P", "H", "A", "F"}},
        {"L\\F", 1, -1, -1, {"F", "R", "H", "L"}},
        {"lf\\p", 1, 1, 1, {"RH", "A", "LF", "P"}},
        {"", 1, 1, 1, {" ", " ", " ", " "}},
        {"L", 1, 1, 1, {" ", " ", " ", " "}},
        {"L\\X", 1, 1, 1, {" ", " ", " ", " "}},
        {"L\\F\\A", 1, 1, 1, {" ", " ", " ", " "}},
    };
    for (const Given& g : given) {
        image.patientOrientation = g.orientation;
        std::array<std::string, 4> labels;
        image.GetOrientationLabel(g.fx, g.fy, g.rot, labels);
        EXPECT_EQ(labels, g.labels) << g.orientation;
    }
    // Two letters on the right edge end flush with it; the second sits half a letter lower.
    RecordingDC dc;
    dc.font.tenthsOfPoint = 20;
    const RECT text{0, 0, 200, 100};
    image.DrawOrientationLabels(dc, text, {"R", "A", "LP", "P"});
    std::vector<std::pair<POINT, std::string>> own;
    for (std::size_t i = 1; i < dc.outs.size(); i += 2) own.push_back(dc.outs[i]);
    ASSERT_EQ(own.size(), 5u);
    const auto& [l, lText] = own[2];
    const auto& [p, pText] = own[3];
    EXPECT_EQ(lText, "L");
    EXPECT_EQ(pText, "P");
    EXPECT_EQ(p.x + 6, text.right);
    EXPECT_EQ(l.x + 6, p.x);
}

// The gap between slices is spacing less thickness; without a spacing it is not known and not shown.
TEST(OverlayText, TheSliceGapShowsOnlyWhenTheSpacingIsKnown) {
    Source s;
    FakeDSXHeader& touching = s.Add("1", "MR");
    touching.SetText(T(0x0018, 0x0050), "2.5");
    touching.SetText(T(0x0018, 0x0088), "2.5");
    FakeDSXHeader& unknown = s.Add("2", "MR");
    unknown.SetText(T(0x0018, 0x0050), "2.5");
    CImage a("1", &touching, 0, &s.factory), b("2", &unknown, 0, &s.factory);
    a.LoadAttributes(), b.LoadAttributes();
    RecordingDC da, db;
    a.DrawOverlayText(da, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 2, 1, 1, 1, nullptr, 1, 1);
    b.DrawOverlayText(db, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 2, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(da.Contains("2.5thk/0.0sp"));
    EXPECT_TRUE(db.Contains("2.5thk"));
    EXPECT_FALSE(db.Contains("thk/"));
    EXPECT_EQ(a.GetDisplayItemText("E_SpacingMinusThickness", 0, 0, 0, 0), "0.0");
    EXPECT_EQ(b.GetDisplayItemText("E_SpacingMinusThickness", 0, 0, 0, 0), "");

    // Values the file holds empty are absent too, not zeros.
    FakeDSXHeader& empty = s.Add("3", "MR");
    empty.SetText(T(0x0018, 0x0050), "");
    empty.SetText(T(0x0018, 0x0088), "");
    FakeDSXHeader& thickOnly = s.Add("4", "MR");
    thickOnly.SetText(T(0x0018, 0x0050), "4");
    thickOnly.SetText(T(0x0018, 0x0088), " ");
    CImage c("3", &empty, 0, &s.factory), d("4", &thickOnly, 0, &s.factory);
    c.LoadAttributes(), d.LoadAttributes();
    RecordingDC dc, dd;
    c.DrawOverlayText(dc, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 2, 1, 1, 1, nullptr, 1, 1);
    d.DrawOverlayText(dd, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 2, 1, 1, 1, nullptr, 1, 1);
    EXPECT_FALSE(dc.Contains("thk")) << "no thickness";
    EXPECT_TRUE(dd.Contains("4.0thk"));
    EXPECT_FALSE(dd.Contains("thk/")) << "no spacing";

    // An axial CT slice: without a spacing no pitch, without a thickness no thickness line.
    FakeDSXHeader& thick = s.Add("5", "CT");
    thick.SetText(T(0x0018, 0x0050), "2.5");
    FakeDSXHeader& bare = s.Add("6", "CT");
    bare.SetText(T(0x0018, 0x0050), "");
    CImage e("5", &thick, 0, &s.factory), f("6", &bare, 0, &s.factory);
    for (CImage* axial : {&e, &f}) {
        axial->LoadAttributes();
        axial->rowDirection = CVector(1.0, 0.0, 0.0), axial->columnDirection = CVector(0.0, 1.0, 0.0);
        std::array<std::string, 4> labels;
        axial->GetOrientationLabel(1, 1, 1, labels);
    }
    EXPECT_EQ(e.GetDisplayItemText("E_ThicknessAndPitch", 0, 0, 0, 0), "2.5 mm");
    EXPECT_EQ(f.GetDisplayItemText("E_ThicknessAndPitch", 0, 0, 0, 0), "");
}

TEST(OverlayText, FixedPaintersAreChosenByTheExactModalityAndFillTheirBlocks) {
    Source s;
    FakeDSXHeader& ct = s.Add("1", "CT ");
    ct.SetText(T(0x0018, 0x0060), "120");
    ct.SetText(T(0x0020, 0x0013), "5");
    ct.SetText(T(0x0028, 0x0008), "2");
    ct.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
    FakeDSXHeader& lower = s.Add("2", "ct");
    FakeDSXHeader& mr = s.Add("3", "MR");
    mr.SetText(T(0x0018, 0x0087), "15000");
    CImage image("1", &ct, 0, &s.factory, 1);
    CImage other("2", &lower, 0, &s.factory);
    CImage magnet("3", &mr, 0, &s.factory);
    for (CImage* i : {&image, &other, &magnet}) i->LoadAttributes();
    EXPECT_EQ(image.modality, "CT");

    RecordingDC dc;
    OverlayOptions o = TextOn();
    o.NonPrimaryStudy = 1;
    image.DrawOverlayText(dc, {0, 0, 400, 400}, o, 0, 3, 4, 20, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(dc.Contains("120.0 kV"));
    EXPECT_TRUE(dc.Contains("Im: 5/20 (Fr: 2/2)"));
    // The place in the series shown, never a number past its total: instance 5 first of two.
    RecordingDC split;
    image.DrawOverlayText(split, {0, 0, 400, 400}, o, 0, 3, 0, 2, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(split.Contains("Im: 1/2 (Fr: 2/2)"));
    const auto drawn = dc.Drawn();
    const auto right = std::find_if(drawn.begin(), drawn.end(), [](const auto& t) { return t.format & DT_RIGHT; });
    ASSERT_NE(right, drawn.end());
    EXPECT_EQ(right->text.substr(right->text.size() - 18), "\nNon-Primary Study");
    EXPECT_FALSE(dc.outs.empty());  // the orientation letters of a CT

    RecordingDC lowerDC;
    other.DrawOverlayText(lowerDC, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    EXPECT_FALSE(lowerDC.Contains(" kV"));
    EXPECT_TRUE(lowerDC.Contains("Im: 1/1"));  // no instance number: 1

    RecordingDC mrDC;
    magnet.DrawOverlayText(mrDC, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(mrDC.Contains("1.5T "));

    // The reduced overlay shows no corner blocks; the pixel-for-pixel hint is centred and double.
    RecordingDC reduced;
    OverlayOptions p = TextOn();
    p.PixelForPixel = 1;
    image.DrawOverlayText(reduced, {0, 0, 400, 400}, p, 0, 1, 0, 1, 1, 1, 1, nullptr, 0, 1);
    ASSERT_EQ(reduced.Drawn().size(), 1u);
    EXPECT_EQ(reduced.Drawn()[0].text, "EXIT PIXEL-FOR-PIXEL MODE");
    EXPECT_EQ(reduced.Drawn()[0].format, DT_CENTER | DT_NOPREFIX);
    EXPECT_EQ(reduced.Drawn()[0].font, OverlayFontSize(OverlayTextRect({0, 0, 400, 400}), 2));
}

TEST(OverlayText, ALayoutDrawsInsteadOfThePaintersAndRTImagesUseTheRTLayout) {
    Source s;
    FakeDSXHeader& rt = s.Add("1", "RTIMAGE");
    rt.SetText(T(0x0009, 0x1001), "private value");
    FakeLayouts layouts;
    layouts.keys = {"RT"};
    layouts.tags = {"0x00091001", ""};
    Display().overlayLayouts = &layouts;
    CImage image("1", &rt, 0, &s.factory);
    image.LoadAttributes();
    EXPECT_EQ(image.tagCache[T(0x0009, 0x1001)], "private value");
    RecordingDC dc;
    image.DrawOverlayText(dc, {0, 0, 400, 400}, TextOn(), 0, 1, 3, 9, 1, 1, 1, nullptr, 1, 1);
    EXPECT_EQ(layouts.drawn, std::vector<std::string>{"RT"});
    EXPECT_EQ(layouts.displays["E_ImageIndex"], "4");
    EXPECT_TRUE(dc.Drawn().empty());
    // Without a layout (and no DEFAULT) the fixed CR-like painter runs.
    layouts.keys.clear();
    image.DrawOverlayText(dc, {0, 0, 400, 400}, TextOn(), 0, 1, 3, 9, 1, 1, 1, nullptr, 1, 1);
    EXPECT_EQ(layouts.drawn.size(), 1u);
    EXPECT_TRUE(dc.Contains("Ex: "));
    Display().overlayLayouts = nullptr;
}

TEST(OverlayText, RulerTicksLieAtEveryCentimetre) {
    Source s;
    FakeDSXHeader& h = s.Add("1", "CT");
    h.SetText(T(0x0028, 0x0030), "1\\1");
    CImage image("1", &h, 0, &s.factory);
    image.LoadAttributes();
    image.Set(0, 0, 100, 100, 0, 0, 400, 400, 1.0f, 0, 0, 1, 1, 1, &image, 0);
    RecordingDC dc;
    image.DrawScaleRulers(dc, 1);
    // Vertical ruler: ticks run left from one x, one a centimetre apart (not stacked at its start).
    std::vector<int> ys;
    for (const RECT& l : dc.lines)
        if (l.top == l.bottom && l.left > l.right) ys.push_back(l.top);
    ASSERT_GE(ys.size(), 3u);
    const double centimetre = image.ImageToScreenLength(10);
    for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_NEAR(ys[i] - ys[i - 1], centimetre, 1.0);
    EXPECT_GT(centimetre, 2);
}

TEST(OverlayText, PatientNamesAreDecipheredCachedWithCaretsAndStoredWithout) {
    Source s;
    FakeDSXHeader& plain = s.Add("1", "CT");
    plain.SetText(T(0x0010, 0x0010), "Doe^John");
    std::string ciphered = "Roe^Jane";
    ASSERT_EQ(CEncryptInfo::Application().Encrypt(ciphered, false, true), 1);
    FakeDSXHeader& secret = s.Add("2", "CT");
    secret.SetText(T(0x0010, 0x0010), "####" + ciphered);
    CImage a("1", &plain, 0, &s.factory), b("2", &secret, 0, &s.factory);
    a.LoadAttributes();
    b.LoadAttributes();
    EXPECT_EQ(a.patientsName, "Doe John");
    EXPECT_EQ(a.tagCache[T(0x0010, 0x0010)], "Doe^John");
    EXPECT_EQ(b.patientsName, "Roe Jane");
    std::string name;
    EXPECT_TRUE(a.GetPatientName(name));
    EXPECT_EQ(name, "Doe^John");
}

// The corner texts read each image's texts in the set its (0008,0005) names, whatever set another
// window's language made the converter's default: the name without carets, the descriptions,
// the institution; a value with no set is UTF-8 when it is well-formed, else the western code page.
TEST(OverlayText, CornerTextsReadTheImagesTextsInTheSetItNames) {
    korvia::sitebase::IR2UnicodeConverter cyrillic(L"ISO 2022 IR 144");
    struct Case {
        const char* set;
        const char* charset;  // iconv's name for the bytes; nullptr: the name as it stands
        const char* name;     // UTF-8
        const char* description;
    };
    // beside the sets from abroad: the euro's set, and a value with no set in UTF-8
    std::vector<Case> cases;
    for (const auto& a : korvia::test::kAbroad) cases.push_back({a.set, a.charset, a.name, a.description});
    cases.push_back({"ISO_IR 203", "ISO-8859-15", "Lefèvre^Œdipe", "Thorax €"});
    cases.push_back({"", nullptr, "Øvergård^Åse", "PA stående"});
    Source s;
    int n = 0;
    auto check = [&](const char* set, const std::string& name, const std::string& description, std::string shownName,
                     const std::string& shownDescription) {
        std::replace(shownName.begin(), shownName.end(), '^', ' ');
        const std::string sop = std::to_string(++n);
        FakeDSXHeader& h = s.Add(sop, "CT");
        if (*set) h.SetText(T(0x0008, 0x0005), set);
        h.SetText(T(0x0010, 0x0010), name);
        for (DSXTag tag : {T(0x0008, 0x1030), T(0x0008, 0x103E), T(0x0008, 0x0080)}) h.SetText(tag, description);
        CImage image(sop, &h, 0, &s.factory);
        image.LoadAttributes();
        EXPECT_EQ(image.patientsName, shownName) << set;
        std::string cached = image.tagCache[T(0x0010, 0x0010)];
        std::replace(cached.begin(), cached.end(), '^', ' ');
        EXPECT_EQ(cached, shownName) << set << ": the name the layouts show";
        EXPECT_EQ(image.studyDescription, shownDescription) << set;
        EXPECT_EQ(image.seriesDescription, shownDescription) << set;
        EXPECT_EQ(image.institutionName, shownDescription) << set;
        RecordingDC dc;
        image.DrawOverlayText(dc, {0, 0, 1000, 1000}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
        EXPECT_TRUE(dc.Contains(shownName)) << set << ": the name drawn";
    };
    for (const Case& c : cases) {
        auto bytes = [&](const char* text) { return c.charset ? korvia::test::InCharset(text, c.charset) : std::string(text); };
        check(c.set, bytes(c.name), bytes(c.description), c.name, c.description);
    }
    check("\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "CT", "Yamada^Tarou=山田^太郎", "CT");
    // a series text the program gave a derived image before its attributes were read stays
    FakeDSXHeader& h = s.Add("derived", "CT");
    h.SetText(T(0x0008, 0x0005), "ISO_IR 148");
    h.SetText(T(0x0008, 0x103E), korvia::test::InCharset("Göğüs", "ISO-8859-9"));
    CImage derived("derived", &h, 0, &s.factory);
    derived.seriesDescription = "MPR 2";
    derived.LoadAttributes();
    EXPECT_EQ(derived.seriesDescription, "MPR 2");
}

// A value the file does not give shows nothing (no "0.0 mA"), the pipeline's stage names stay
// off the image, and in a small tile the magnification line gives way before the block runs down
// over the image.
TEST(OverlayText, AbsentValuesAndStageNamesShowNothingAndTheMagnificationGivesWayInSmallTiles) {
    Source s;
    FakeDSXHeader& ct = s.Add("1", "CT");
    ct.SetText(T(0x0018, 0x0060), "120");
    FakeDSXHeader& mr = s.Add("2", "MR");
    mr.SetText(T(0x0018, 0x0081), "12");
    CImage image("1", &ct, 0, &s.factory), magnet("2", &mr, 0, &s.factory);
    image.LoadAttributes(), magnet.LoadAttributes();
    image.curveDescription = "Lin:DCM / Lin:DCM / Id:DCM\nDefault W:400  L:40";

    RecordingDC dc;
    image.DrawOverlayText(dc, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(dc.Contains("120.0 kV\nDefault W:400  L:40"));
    for (const char* absent : {" mA", "Tilt:", "0.0 s", "Lin:DCM"}) EXPECT_FALSE(dc.Contains(absent)) << absent;

    RecordingDC mrDC;
    magnet.DrawOverlayText(mrDC, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(mrDC.Contains("TE: 12.0"));
    for (const char* absent : {"0.0T", "ET: 0", "TR: 0.0", "thk"}) EXPECT_FALSE(mrDC.Contains(absent)) << absent;

    OverlayOptions withMagnification = TextOn();
    withMagnification.ShowMagnification = 1;
    const std::string magnification = image.GetMagnificationText();
    ASSERT_FALSE(magnification.empty());
    RecordingDC large, small;
    image.DrawOverlayText(large, {0, 0, 400, 400}, withMagnification, 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    image.DrawOverlayText(small, {0, 0, 150, 150}, withMagnification, 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    EXPECT_TRUE(large.Contains(magnification));
    EXPECT_FALSE(small.Contains(magnification));
    EXPECT_TRUE(small.Contains("Se: "));
}

// A small tile at a raised text floor (an exported 128 x 128 picture): the corner texts take the
// floor's size, and where a side cannot hold its two blocks the lines nearest the middle are left
// out, so nothing is drawn over another block, the orientation letters at the sides' middle or past
// the text rectangle. A large tile keeps all.
TEST(OverlayText, CornerTextsTakeTheFloorAndASmallTileLeavesOutTheLinesThatDoNotFit) {
    Source s;
    FakeDSXHeader& ct = s.Add("1", "CT");
    for (const auto& [tag, value] : std::vector<std::pair<DSXTag, std::string>>{
             {T(0x0018, 0x0060), "120"}, {T(0x0018, 0x1151), "200"}, {T(0x0018, 0x1120), "0"},
             {T(0x0018, 0x1150), "1000"}, {T(0x0008, 0x0080), "Hospital"}, {T(0x0010, 0x0010), "DOE^JOHN"},
             {T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0"}})
        ct.SetText(tag, value);
    CImage image("1", &ct, 0, &s.factory);
    image.LoadAttributes();
    image.curveDescription = "Lin:DCM / Lin:DCM / Id:DCM\nDefault W:400  L:40";
    const int kept = Display().minimumTextTenths;
    Display().minimumTextTenths = 80;
    RecordingDC small;
    image.DrawOverlayText(small, {0, 0, 128, 128}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    Display().minimumTextTenths = kept;
    RecordingDC large;
    image.DrawOverlayText(large, {0, 0, 1000, 1000}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);

    const RECT text = OverlayTextRect({0, 0, 128, 128});
    auto lines = [](const std::string& t) { return 1 + static_cast<int>(std::count(t.begin(), t.end(), '\n')); };
    int smallLines = 0, largeLines = 0;
    for (const auto& t : large.Drawn()) largeLines += lines(t.text);
    for (const unsigned side : {static_cast<unsigned>(DT_LEFT), static_cast<unsigned>(DT_RIGHT)}) {
        std::vector<std::pair<int, int>> rows;  // each block's first and last pixel row
        for (const auto& t : small.Drawn()) {
            if ((t.format & (DT_LEFT | DT_RIGHT | DT_CENTER)) != side) continue;
            EXPECT_EQ(t.font, 80) << t.text;
            rows.emplace_back(t.r.top, t.r.top + 10 * lines(t.text));
            smallLines += lines(t.text);
        }
        ASSERT_FALSE(rows.empty()) << "side " << side;
        std::sort(rows.begin(), rows.end());
        EXPECT_GE(rows.front().first, text.top);
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(rows[i - 1].second, rows[i].first) << "side " << side << ": the blocks overlap";
        EXPECT_LE(rows.back().second, text.bottom);
        const int letterX = side == DT_LEFT ? text.left : text.right - 6;
        const auto letter = std::find_if(small.outs.begin(), small.outs.end(), [&](const auto& o) {
            return std::abs(o.first.x - letterX) <= 6 && o.first.y > text.top && o.first.y < text.bottom - 10;
        });
        ASSERT_NE(letter, small.outs.end()) << "side " << side;
        for (const auto& [from, to] : rows)
            EXPECT_TRUE(to <= letter->first.y || from >= letter->first.y + 10) << "side " << side << ": over the letter";
    }
    // Nor does a right line run into the left one beside it (characters are 6 pixels wide here).
    auto split = [](const RecordingDC::Text& t) {
        std::vector<std::pair<int, std::string>> out;  // each line's top and text
        std::size_t from = 0;
        for (int top = t.r.top;; top += 10) {
            const std::size_t end = t.text.find('\n', from);
            out.emplace_back(top, t.text.substr(from, end - from));
            if (end == std::string::npos) return out;
            from = end + 1;
        }
    };
    int beside = 0;
    for (const auto& l : small.Drawn())
        for (const auto& r : small.Drawn()) {
            if (!(l.format & DT_RIGHT) && (r.format & DT_RIGHT))
                for (const auto& [ly, left] : split(l))
                    for (const auto& [ry, right] : split(r))
                        if (ly == ry && !left.empty() && !right.empty()) {
                            ++beside;
                            EXPECT_LE(6 * (left.size() + right.size()), static_cast<std::size_t>(text.Width())) << left << " | " << right;
                        }
        }
    EXPECT_GT(beside, 0);
    EXPECT_LT(smallLines, largeLines);
    // The lines kept are those nearest each corner: the first of a top block, the last of a bottom one.
    EXPECT_TRUE(small.Contains("Hospital"));
    EXPECT_TRUE(small.Contains("Default W:400  L:40"));
    EXPECT_TRUE(large.Contains("120.0 kV\n200.0 mA"));
}

// The view's mark box and key-image marker in the bottom-right corner of a tile, as it sets them.
std::vector<OverlayMark> TileCornerMarks(int w, int h) {
    return {{{w - 17, h - 15, w, h}, OverlayMark::Beside}, {{w - 15, h - 37, w - 2, h - 26}, OverlayMark::Beside}};
}

// The rulers, the orientation letters and the view's marks stand clear of the corner texts, in
// screen tiles of every shape and in an exported 128 x 128 picture: the lines beside the upright
// ruler or the corner marks end before them, and a block on the lying ruler or the bottom letter
// moves inward past it.
TEST(OverlayText, CornerTextsKeepClearOfTheRulersAndTheLetters) {
    Source s;
    FakeDSXHeader& ct = s.Add("1", "CT");
    for (const auto& [tag, value] : std::vector<std::pair<DSXTag, std::string>>{
             {T(0x0018, 0x0060), "120"}, {T(0x0018, 0x1151), "200"}, {T(0x0008, 0x0080), "General Hospital"},
             {T(0x0010, 0x0010), "DOE^JOHNATHAN"}, {T(0x0010, 0x0020), "PID-0001234"}, {T(0x0008, 0x0050), "ACC998877"},
             {T(0x0008, 0x0020), "20240307"}, {T(0x0008, 0x0030), "101500"}, {T(0x0028, 0x0030), "0.5\\0.5"},
             {T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0"}})
        ct.SetText(tag, value);
    CImage image("1", &ct, 0, &s.factory);
    image.LoadAttributes();
    image.curveDescription = "W:800 L:400";
    *CImage::GetPixelDataAddress(&image) = new unsigned char[100 * 100 * 2]();  // a drawn image has a field of view
    OverlayOptions options = TextOn();
    options.ShowRulers = 1;
    const int kept = Display().minimumTextTenths;
    struct Tile {
        int w, h;
        bool keyImage;  // on screen, with the view's marks; else an export
    };
    for (const Tile& tile : {Tile{128, 128, false}, Tile{128, 128, true}, Tile{256, 256, true}, Tile{512, 512, false},
                             Tile{512, 512, true}, Tile{512, 256, true}, Tile{256, 512, true}}) {
        const int side = std::min(tile.w, tile.h);
        SCOPED_TRACE(std::to_string(tile.w) + "x" + std::to_string(tile.h) + (tile.keyImage ? " key image" : ""));
        Display().minimumTextTenths = side == 128 ? 80 : kept;
        image.Set(0, 0, 100, 100, 0, 0, tile.w, tile.h, 1.0f, 0, 0, 1, 1, 1, &image, 0);
        image.tileMarks = tile.keyImage ? TileCornerMarks(tile.w, tile.h) : std::vector<OverlayMark>{};
        RecordingDC dc;
        image.DrawOverlayText(dc, {0, 0, tile.w, tile.h}, options, 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
        std::vector<RECT> marks;
        for (const OverlayMark& m : image.tileMarks) marks.push_back(m.box);
        for (const RECT& l : dc.lines)
            marks.push_back({std::min(l.left, l.right), std::min(l.top, l.bottom), std::max(l.left, l.right) + 1,
                             std::max(l.top, l.bottom) + 1});
        ASSERT_GT(marks.size(), image.tileMarks.size()) << "no rulers";
        const std::size_t rulerParts = marks.size();
        for (const auto& [at, letter] : dc.outs) marks.push_back({at.x, at.y, at.x + 6 * static_cast<int>(letter.size()), at.y + 10});
        ASSERT_GT(marks.size(), rulerParts) << "no letters";
        bool time = false, window = false, dfov = false;
        for (const auto& t : dc.Drawn()) {
            std::size_t from = 0;
            for (int top = t.r.top;; top += 10) {
                const std::size_t end = t.text.find('\n', from);
                const std::string line = t.text.substr(from, end == std::string::npos ? std::string::npos : end - from);
                const int w = 6 * static_cast<int>(line.size());
                const RECT box = (t.format & DT_RIGHT) ? RECT{t.r.right - w, top, t.r.right, top + 10}
                                                       : RECT{t.r.left, top, t.r.left + w, top + 10};
                time |= line.find("Stdy Tm") != std::string::npos;
                window |= line == "W:800 L:400";
                dfov |= line.rfind("DFOV", 0) == 0;
                for (const RECT& m : marks) {
                    if (line.empty()) continue;
                    EXPECT_TRUE(IntersectRects(box, m).IsEmpty())
                        << "\"" << line << "\" at " << box.left << "," << box.top << " meets " << m.left << ","
                        << m.top << "-" << m.right << "," << m.bottom;
                }
                if (end == std::string::npos) break;
                from = end + 1;
            }
        }
        EXPECT_TRUE(window) << "the window text left out";
        if (side >= 256) {
            EXPECT_TRUE(dfov) << "the field of view left out";
        }
        if (side == 512) {
            EXPECT_TRUE(time) << "the time left out";
        }
    }
    image.tileMarks.clear();
    Display().minimumTextTenths = kept;
}

// A profile's layout is told what its rows keep clear of: the rulers, the letters and the view's
// marks, as the fixed texts are.
TEST(OverlayText, ALayoutIsGivenTheMarksOfTheTile) {
    Source s;
    FakeDSXHeader& ct = s.Add("1", "CT");
    ct.SetText(T(0x0028, 0x0030), "0.5\\0.5");
    ct.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
    CImage image("1", &ct, 0, &s.factory);
    image.LoadAttributes();
    image.Set(0, 0, 100, 100, 0, 0, 400, 300, 1.0f, 0, 0, 1, 1, 1, &image, 0);
    image.tileMarks = TileCornerMarks(400, 300);
    FakeLayouts layouts;
    layouts.keys = {"CT"};
    Display().overlayLayouts = &layouts;
    OverlayOptions options = TextOn();
    options.ShowRulers = 1;
    RecordingDC dc;
    image.DrawOverlayText(dc, {0, 0, 400, 300}, options, 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    Display().overlayLayouts = nullptr;
    ASSERT_EQ(layouts.drawn, std::vector<std::string>{"CT"});
    int beside = 0, push = 0, drop = 0;
    for (const OverlayMark& m : layouts.marks) (m.kind == OverlayMark::Beside ? beside : m.kind == OverlayMark::Push ? push : drop)++;
    EXPECT_EQ(beside, 3) << "the upright ruler, the mark box and the key marker";
    EXPECT_EQ(push, 3) << "the lying ruler, the top and bottom letters";
    EXPECT_EQ(drop, 2) << "the left and right letters";
    EXPECT_EQ(layouts.marks.back().box, image.tileMarks.back().box);
    // without rulers they are not kept clear of
    options.ShowRulers = 0;
    Display().overlayLayouts = &layouts;
    image.DrawOverlayText(dc, {0, 0, 400, 300}, options, 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
    Display().overlayLayouts = nullptr;
    EXPECT_EQ(layouts.marks.size(), 6u);
}

// A fused image shows the window it is drawn with, not the one of the source image it copied its
// curve from; a plain image shows its curve's window.
TEST(OverlayText, AFusedImageShowsItsOwnWindow) {
    Source s;
    FakeDSXHeader& pt = s.Add("1", "PT");
    CImage image("1", &pt, 0, &s.factory);
    image.LoadAttributes();
    image.curveDescription = "Lin:DCM / Lin:DCM / Id:DCM\nW:350 L:40";
    image.windowText = "W:256 L:128";
    for (const int fused : {0, 1}) {
        image.fusionImage = fused;
        RecordingDC dc;
        image.DrawOverlayText(dc, {0, 0, 400, 400}, TextOn(), 0, 1, 0, 1, 1, 1, 1, nullptr, 1, 1);
        EXPECT_EQ(dc.Contains("W:256 L:128"), fused == 1) << fused;
        EXPECT_EQ(dc.Contains("W:350 L:40"), fused == 0) << fused;
        EXPECT_EQ(image.GetDisplayItemText("E_LUTWindowLevel", 0, 0, 0, 0), fused ? "W:256 L:128" : "W:350 L:40");
    }
}
