// The dialogs' rules: preset names, the progress bar and both transfer-function editors.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "EditorModels.h"
#include "korvia/test/TempFolder.h"

using namespace korvia::render3d;

namespace {

// Drives the name check, the progress model and both editor models without a real dialog. FakeUi
// stands in for the user and the renderer: it hands out scripted answers from the front of its
// queues and records messages, redraw requests and the names offered to the name dialog. With no
// answers queued, a yes/no question gets yes and a name request counts as cancelled. The tests
// call the models as a dialog would, then compare the working bands, the edit fields and the last
// posted pair.
struct FakeUi : EditorUi {
    std::vector<std::string> messages;
    std::deque<bool> answers;
    std::deque<std::string> names;
    std::vector<std::vector<std::string>> existingSeen;
    std::vector<std::pair<int, int>> posted;
    int repaints = 0;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
    bool AskYesNo(const std::string&) override {
        bool a = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    bool AskPresetName(const std::vector<std::string>& existing, std::string& name) override {
        existingSeen.push_back(existing);
        if (names.empty()) return false;
        name = names.front();
        names.pop_front();
        return true;
    }
    void PostRedraw(int w, int l) override { posted.emplace_back(w, l); }
    void Repaint() override { ++repaints; }
};

// The end is exclusive: Range(0, 1000) holds the values 0 to 999, each with a count of one.
CValueHistogram Range(int first, int end) {
    CValueHistogram h;
    h.firstValue = first, h.endValue = end, h.peakCount = 1;
    for (int v = first; v < end; ++v) h.Append(1);
    return h;
}

PresetContext Plain(const std::string& modality, const std::string& bodyPart = "") {
    PresetContext c;
    c.modality = modality, c.bodyPart = bodyPart;
    return c;
}

// the preset files of the tests, in a folder removed when the program ends
std::string PresetPath(const char* name) {
    // The static folder is created on the first call and shared by all tests here, so two tests
    // that write the same file name would see each other's presets.
    static const korvia::test::TempFolder folder("korvia-render3d-");
    return folder / name;
}

}  // namespace

TEST(Render3DNameCheck, EmptyExistingAndCase) {
    std::vector<std::string> existing = {"Bone", "Lung"};
    // Names are trimmed before they are compared, so blanks alone count as empty and " Bone "
    // collides with "Bone". The comparison respects case, and a null list means there is nothing
    // to collide with.
    EXPECT_EQ(CheckPresetName("   ", &existing), NameCheck::Empty);
    EXPECT_EQ(CheckPresetName(" Bone ", &existing), NameCheck::Exists);
    EXPECT_EQ(CheckPresetName("bone", &existing), NameCheck::Accept);
    EXPECT_EQ(CheckPresetName("Bone", nullptr), NameCheck::Accept);
}

TEST(Render3DProgress, RangeAndStepRules) {
    ProgressModel p;
    p.SetRange(0, 50);
    // An empty range and a reversed one are both ignored, which leaves 0 to 50 in force.
    p.SetRange(10, 10);
    p.SetRange(20, 10);
    EXPECT_EQ(p.Low(), 0);
    EXPECT_EQ(p.High(), 50);
    // A negative step is not used as given: two steps end at 2, so each moved the position by one.
    p.SetStep(-5);
    p.StepIt();
    p.StepIt();
    EXPECT_EQ(p.Position(), 2);
}

TEST(Render3DColorEditor, DefaultsBandCountAndBoundRules) {
    FakeUi ui;
    // Removing the file first makes sure the model starts from its built-in bands and not from
    // presets on disk.
    std::remove(PresetPath("none.xml").c_str());
    ColorEditorModel e(PresetPath("none.xml"), ui);
    EXPECT_EQ(e.Working().GetBandCount(), 2);
    EXPECT_FLOAT_EQ(e.Working().GetBand(1)->Sharpness, 10.0f);
    e.Initialise(354, 120);
    e.SetPresetContext(Plain("CT"));
    CValueHistogram h = Range(0, 1000);
    ASSERT_EQ(e.SetVolumeData(&h), 1);
    e.SetBandCount(4);
    ASSERT_EQ(e.Working().GetBandCount(), 4);
    // The 1000 values are split into four runs of 250. Band i starts at 250 * i and ends at 250 *
    // i + 249, so neighbours touch without sharing a value.
    float bounds[4][2] = {{0, 249}, {250, 499}, {500, 749}, {750, 999}};
    // The hues are evenly spaced from 10 in steps of (255 - 10) / 4 = 61.25.
    float hues[4] = {10, 71.25f, 132.5f, 193.75f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(e.Working().GetBand(i)->Leftbound, bounds[i][0]);
        EXPECT_FLOAT_EQ(e.Working().GetBand(i)->Rightbound, bounds[i][1]);
        EXPECT_FLOAT_EQ(e.Working().GetBand(i)->Hue, hues[i]);
    }
    EXPECT_TRUE(e.TakeBandsChanged());
    // Taking the flag also clears it, so one change is reported once.
    EXPECT_FALSE(e.TakeBandsChanged());
    // a lower bound at or above the upper field stores the upper field less one
    e.EditFields().left = 300;
    e.ApplyLeftbound();
    EXPECT_FLOAT_EQ(e.Working().GetBand(0)->Leftbound, 248);
    // an upper bound into the next band stops before it
    e.EditFields().right = 400;
    e.ApplyRightbound();
    // The field asked for 400, but band 1 starts at 250, so the bound stops at 249.
    EXPECT_FLOAT_EQ(e.Working().GetBand(0)->Rightbound, 249);
}

TEST(Render3DColorEditor, PressSelectsOrStartsABoundDragAndNeighboursFollow) {
    FakeUi ui;
    ColorEditorModel e(PresetPath("none.xml"), ui);
    e.Initialise(1000, 120);
    e.SetPresetContext(Plain("CT"));
    CValueHistogram h = Range(0, 8000);
    e.SetVolumeData(&h);
    while (e.View().CanZoomOut()) e.ZoomOut();  // one value per... 8 values per pixel
    // The whole range of 8000 values over 1000 columns gives 8 values per column, the factor used
    // to turn values into mouse positions below.
    int perPixel = (e.View().GetRightValue() - e.View().GetLeftValue()) / 1000;
    ASSERT_EQ(perPixel, 8);
    e.SetBandCount(2);  // 0..3998, 3999..7997
    // 24 values from the lower bound of band 1, far from its upper one
    int x = (3999 + 24) / perPixel;
    // The division truncates: 4023 / 8 is column 502, which stands for 4016, still only 17 values
    // above the bound at 3999.
    e.LeftPress(x, 10);
    EXPECT_TRUE(e.Dragging());
    EXPECT_EQ(e.CurrentBand(), 1);
    EXPECT_EQ(e.DragMode(), 1);
    // dragging it left moves the touching neighbour's upper bound along
    e.MouseMove(3000 / perPixel, 10, true);
    // Column 375 is value 3000. It becomes the neighbour's upper bound, and the dragged lower
    // bound lands one above it, so the two bands go on touching without an overlap.
    EXPECT_FLOAT_EQ(e.Working().GetBand(0)->Rightbound, 3000);
    EXPECT_FLOAT_EQ(e.Working().GetBand(1)->Leftbound, 3001);
    // While the drag lasts the model posts (1, 0); on release it posts (0, 0). These pairs are
    // signals and carry no window or level.
    EXPECT_EQ(ui.posted.back(), std::make_pair(1, 0));
    // the neighbour never gets narrower than one value
    e.MouseMove(8 / perPixel + 1, 10, true);
    EXPECT_GE(e.Working().GetBand(0)->Rightbound - e.Working().GetBand(0)->Leftbound, 1.0f);
    e.LeftRelease();
    EXPECT_EQ(ui.posted.back(), std::make_pair(0, 0));
    // 40 values from both bounds of a narrow band only selects it
    ColorOpacityBand narrow = MakeBand(0, 0, 128, 5000, 5080, 0, 10);
    e.Working().SetBands({narrow});
    e.Initialise(1000, 120);
    e.LeftPress(5040 / perPixel, 10);
    EXPECT_EQ(e.DragMode(), 0);
}

TEST(Render3DColorEditor, PresetsPerModalityAddReplaceAndDelete) {
    FakeUi ui;
    std::string path = PresetPath("ColorOpacityPresetList.editor.xml");
    {
        ColorPresetList list;
        // Two modalities, with the MR names saved out of alphabetical order, show that the box
        // both filters and sorts.
        for (auto [m, n] : {std::pair{"CT", "Bone"}, std::pair{"MR", "Brain"}, std::pair{"MR", "Angio"}}) {
            auto p = std::make_unique<CColorOpacityPreset>();
            p->Modality = m, p->Name = n;
            p->AddBand(MakeBand(10, 200, 120, 100, 300, 60, 10));
            list.push_back(std::move(p));
        }
        // The list has to be on disk before the model is built on the same path.
        ASSERT_TRUE(SaveColorPresetList(path, list));
    }
    ColorEditorModel e(path, ui);
    e.Initialise(354, 120);
    CValueHistogram h = Range(0, 1000);
    e.SetVolumeData(&h);
    e.SetPresetContext(Plain("MR"));
    EXPECT_EQ(e.BodyPart(), "");  // the applied preset's body part
    // "Bone" belongs to CT and stays out of the MR box.
    EXPECT_EQ(e.Box().entries, (std::vector<std::string>{"Angio", "Brain"}));
    std::vector<std::string> names;
    EXPECT_EQ(e.GetPresetNames(names), 1);
    EXPECT_EQ(names.size(), 2u);

    // same name, same modality: replaced; a name only another modality has: added
    ui.names = {"Brain", "Bone"};
    e.AddPreset();
    e.AddPreset();
    // The name dialog is offered just the names of the current modality, which is why a CT name
    // does not count as taken.
    EXPECT_EQ(ui.existingSeen.front(), (std::vector<std::string>{"Angio", "Brain"}));
    EXPECT_EQ(e.Presets().size(), 4u);
    EXPECT_EQ(e.Box().entries, (std::vector<std::string>{"Angio", "Bone", "Brain"}));

    // delete the last entry: the new last is selected and applied
    e.SelectEntry(2);
    e.ApplySelectedPreset();
    e.DeletePreset();
    EXPECT_EQ(e.Box().entries, (std::vector<std::string>{"Angio", "Bone"}));
    EXPECT_EQ(e.Box().selection, 1);
    EXPECT_EQ(e.GetPresetName(), "Bone");

    // the renderer's copy carries the bands; an empty body part becomes CHEST
    CColorOpacityPreset out;
    e.CopyBandsForRenderer(out);
    EXPECT_EQ(out.GetBandCount(), e.Working().GetBandCount());
    ColorEditorModel fresh(PresetPath("none.xml"), ui);
    fresh.SetPresetContext(Plain("MR", "  "));
    EXPECT_EQ(fresh.BodyPart(), "CHEST");
    // The result is 0 when there are no presets to name, against 1 above.
    EXPECT_EQ(fresh.GetPresetNames(names), 0);
}

TEST(Render3DGrayEditor, FirstSelectionHeldBackThenPresetsApply) {
    FakeUi ui;
    std::string path = PresetPath("GrayscaleOpacityPresetList.editor.xml");
    // The numbers are window, level, slope and position, in that order. "Bone" exists in both
    // modalities, so choosing it by name must pick the CT entry with 2000 and 500.
    ASSERT_TRUE(SaveGrayPresetList(path, {{"CT", "Bone", 2000, 500, -300, 400}, {"MR", "Bone", 100, 10, 10, 10},
                                          {"CT", "Lung", 1500, -600, 200, -500}}));
    GrayEditorModel e(path, ui, "CT");
    // The window is set before the context arrives, so the test can tell whether filling the box
    // overwrites it.
    e.SetWindowLevel(400, 40);
    e.Initialise(354, 120);
    e.SetPresetContext(Plain("CT"));
    int w, l;
    e.GetWindowLevel(w, l);
    EXPECT_EQ(w, 400);  // the renderer's values stay
    EXPECT_EQ(e.Box().entries, (std::vector<std::string>{"Bone", "Lung"}));
    EXPECT_EQ(e.GetPresetName(), "");
    // An explicit choice does apply the preset: the fields change, the name is set and the new
    // pair is posted for a redraw.
    e.SelectPresetByName("Bone");
    e.GetWindowLevel(w, l);
    EXPECT_EQ(w, 2000);
    EXPECT_EQ(l, 500);
    int s, p;
    e.GetOpacityWindow(s, p);
    EXPECT_EQ(s, -300);
    EXPECT_EQ(e.GetPresetName(), "Bone");
    EXPECT_EQ(ui.posted.back(), std::make_pair(2000, 500));
    EXPECT_TRUE(e.TakeValuesChanged());
}

TEST(Render3DGrayEditor, SensitivitySpinInvertAndTimer) {
    FakeUi ui;
    GrayEditorModel e(PresetPath("none-gray.xml"), ui, "CT");
    e.Initialise(354, 120);
    e.SetPresetContext(Plain("CT"));
    // The sensitivity is a hundredth of the value count, cut to a whole number and kept within
    // limits: 4096 gives 40, 30000 would give 300 but stops at 199, and 50 would give 0 but is
    // raised to 1.
    for (auto [count, expected] : {std::pair{4096, 40}, std::pair{30000, 199}, std::pair{50, 1}}) {
        CValueHistogram h = Range(0, count);
        ASSERT_EQ(e.SetVolumeData(&h), 1);
        EXPECT_EQ(e.GetFields().sensitivity, expected) << count;
    }
    e.SetWindowLevel(400, 40);
    // This discards the changes made so far, so the later steps start from a clear flag.
    e.TakeValuesChanged();
    e.EditFields().sensitivity = 40;
    // One step up on the window adds the sensitivity: 400 + 40 = 440, while the level stays at 40.
    e.Spin(0, 1);
    int w, l;
    e.GetWindowLevel(w, l);
    EXPECT_EQ(w, 440);
    ui.posted.clear();
    // Times are in milliseconds. The tick at 1000 posts the changed pair, the one at 1500 comes
    // too early for anything more, and the one at 2001 is more than a second later and posts (0,
    // 0).
    e.Tick(1000);
    ASSERT_EQ(ui.posted.size(), 1u);
    EXPECT_EQ(ui.posted[0], std::make_pair(440, 40));
    e.TakeValuesChanged();
    e.Tick(1500);
    EXPECT_EQ(ui.posted.size(), 1u);
    e.Tick(2001);  // a refresh a second after the last change
    EXPECT_EQ(ui.posted.back(), std::make_pair(0, 0));
    // Inversion is carried as a negative width. The edit field keeps the magnitude 440 and a
    // separate flag holds the sign, so user input stays positive.
    e.ToggleWindowInvert();
    e.GetWindowLevel(w, l);
    EXPECT_EQ(w, -440);
    EXPECT_EQ(e.GetFields().window, 440);
    EXPECT_TRUE(e.GetFields().windowInverted);
}

TEST(Render3DColorEditor, ImportedCosFileBecomesTheWorkingBands) {
    FakeUi ui;
    ColorEditorModel e(PresetPath("none.xml"), ui);
    std::string path = PresetPath("lung.cos");
    {
        std::string s = "\x0C\x0C";
        // The terminating zero is part of the signature but has to be appended on its own, because
        // a string built from a literal stops before it.
        s += std::string("QuenwickKorviaV1.8") + '\0';
        s += "\x0C\x0C";
        s += '\x01', s += '\0';
        // One band is seven raw floats. As the checks below show, the fourth is the opacity and
        // the last two are the bounds.
        float f[7] = {100, 200, 120, 40, 15, -900, -300};
        s.append(reinterpret_cast<const char*>(f), sizeof f);
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the import opens it.
        std::ofstream(path, std::ios::binary) << s;
    }
    std::string title = "Color";
    ASSERT_TRUE(e.ImportCos(path, title));
    // The title is both input and output: the file name without its folder is added in brackets.
    EXPECT_EQ(title, "Color(lung.cos)");
    EXPECT_EQ(e.Working().GetBandCount(), 1);
    EXPECT_EQ(e.GetFields().left, -900);
    EXPECT_EQ(e.GetFields().opacity, 40);
    EXPECT_EQ(e.GetFields().bandCount, 1);
    std::ofstream(path, std::ios::binary) << "short";
    // A failed import shows a message and leaves the working bands as they were.
    EXPECT_FALSE(e.ImportCos(path, title));
    EXPECT_EQ(ui.messages.back(), "Unable to load settings.");
    EXPECT_EQ(e.Working().GetBandCount(), 1);
}

TEST(Render3DColorEditor, RightClickColourKeepsTheCurve) {
    FakeUi ui;
    ColorEditorModel e(PresetPath("none.xml"), ui);
    e.Initialise(354, 120);
    std::vector<CurvePoint> before = e.Curve();
    e.SetBandColor(0, 0, 0, 255);
    EXPECT_EQ(e.Working().GetBand(0)->blue, 255);
    // Hue runs on a scale of 255 for the full circle, so pure blue at 240 degrees becomes 240 /
    // 360 * 255 = 170.
    EXPECT_NEAR(e.Working().GetBand(0)->Hue, 170.0f, 0.01f);
    EXPECT_EQ(e.Curve(), before);
}
