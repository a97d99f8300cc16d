// Both preset list files and the ".cos" one-preset file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "PresetFiles.h"
#include "korvia/test/TempFolder.h"

using namespace korvia::render3d;

namespace {

// Saves preset lists and checks both the raw text on disk and what the loaders make of it, then
// feeds the loaders hand-written files with missing elements, broken XML or wrong lengths. Slurp
// and Spit bypass the code under test, so an error made alike in saving and loading cannot cancel
// out unnoticed. Each test works in its own temporary folder, and Messages collects what the
// loaders would show the user.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so the file is closed when the statement ends and can be loaded at
// once.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::unique_ptr<CColorOpacityPreset> Preset(const std::string& modality, const std::string& name, float left,
                                            float right) {
    auto p = std::make_unique<CColorOpacityPreset>();
    p->Modality = modality, p->BodyPart = "CHEST", p->Name = name, p->ImageName = " ";
    p->AddBand(MakeBand(110, 240, 120, left, right, 5, -100));
    return p;
}

struct Messages {
    std::vector<std::string> texts;
    // The returned function keeps a pointer to this object, so the Messages must outlive every
    // load that uses it.
    MessageFunction Function() {
        return [this](const std::string& t, const std::string&) { texts.push_back(t); };
    }
};

}  // namespace

TEST(Render3DColorPresetFile, CtBoundsAreShiftedOnDiskAndComeBack) {
    const korvia::test::TempFolder folder;
    std::string path = folder / "ColorOpacityPresetList.xml";
    ColorPresetList list;
    list.push_back(Preset("CT", "Lung & Bone", -1000, 200));
    list.push_back(Preset("MR", "Brain", -1000, 200));
    auto empty = std::make_unique<CColorOpacityPreset>();
    empty->Modality = "MR", empty->Name = "Empty";
    list.push_back(std::move(empty));
    ASSERT_TRUE(SaveColorPresetList(path, list));
    std::string text = Slurp(path);
    // CT bounds are stored 1024 higher: -1000 becomes 24 and 200 becomes 1224. The MR preset with
    // the same bounds is written unshifted.
    EXPECT_NE(text.find("\t\t\t\t<Leftbound>24.0000</Leftbound>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<Rightbound>1224.0000</Rightbound>"), std::string::npos);
    EXPECT_NE(text.find("<Leftbound>-1000.0000</Leftbound>"), std::string::npos);
    // The number is padded to seven characters, which gives 5.0000 a leading blank.
    EXPECT_NE(text.find("<Opacity> 5.0000</Opacity>"), std::string::npos);
    EXPECT_NE(text.find("<Name>Lung &amp; Bone</Name>"), std::string::npos);
    // the preset without bands has no band element
    EXPECT_EQ(text.find("<Name>Empty</Name>\r\n\t\t<ImageName></ImageName>\r\n\t\t<ColorOpacityBands>"), std::string::npos);

    ColorPresetList back;
    Messages m;
    ASSERT_TRUE(LoadColorPresetList(path, back, m.Function()));
    ASSERT_EQ(back.size(), 3u);
    // The list comes back in name order and not in the order it was built, so "Lung & Bone" moves
    // from first to last.
    EXPECT_EQ(back[0]->Name, "Brain");
    EXPECT_EQ(back[1]->Name, "Empty");
    EXPECT_EQ(back[1]->GetBandCount(), 0);
    EXPECT_EQ(back[2]->Name, "Lung & Bone");
    EXPECT_FLOAT_EQ(back[2]->GetBand(0)->Leftbound, -1000);
    EXPECT_FLOAT_EQ(back[2]->GetBand(0)->Rightbound, 200);
    EXPECT_FLOAT_EQ(back[0]->GetBand(0)->Leftbound, -1000);
    // The single blank that Preset stored as the image name comes back as an empty string.
    EXPECT_EQ(back[2]->ImageName, "");
    EXPECT_TRUE(m.texts.empty());
}

TEST(Render3DColorPresetFile, SortsByNameAndReportsBrokenFiles) {
    const korvia::test::TempFolder folder;
    std::string path = folder / "color-sort.xml";
    auto preset = [](const char* name) {
        return std::string("<Preset><Modality>CT</Modality><BodyPart/><Name>") + name +
               "</Name><ImageName/><ColorOpacityBands/></Preset>";
    };
    Spit(path, "<?xml version=\"1.0\"?><ColorOpacityPresetList>" + preset("b") + preset("B") + preset("a") +
                   "</ColorOpacityPresetList>");
    ColorPresetList list;
    Messages m;
    ASSERT_TRUE(LoadColorPresetList(path, list, m.Function()));
    ASSERT_EQ(list.size(), 3u);
    // The order is by character code, so the capital "B" comes before "a".
    EXPECT_EQ(list[0]->Name, "B");
    EXPECT_EQ(list[1]->Name, "a");
    EXPECT_EQ(list[2]->Name, "b");

    // a preset without its Name: the ones before it stay, the message is shown
    Spit(path, "<ColorOpacityPresetList>" + preset("z") + "<Preset><Modality>CT</Modality></Preset>" + preset("y") +
                   "</ColorOpacityPresetList>");
    // An incomplete preset ends the reading but does not fail the load: "z" is kept, "y" after the
    // gap is never reached, and the result is still true. The three presets from the first load
    // are gone.
    ASSERT_TRUE(LoadColorPresetList(path, list, m.Function()));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(m.texts.back(), "Unable to load preset list.");

    // not well-formed: the parse message and an empty list
    Spit(path, "<ColorOpacityPresetList><Preset>");
    // Text that does not parse returns false and clears the list, unlike the missing file below,
    // which leaves it untouched.
    EXPECT_FALSE(LoadColorPresetList(path, list, m.Function()));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m.texts.back().rfind("LoadXML:\nError:\nCode = 0x", 0), 0u);

    // missing file: the list stays as it was
    list.push_back(Preset("CT", "kept", 0, 1));
    EXPECT_FALSE(LoadColorPresetList(path + ".missing", list, m.Function()));
    EXPECT_EQ(list.size(), 1u);
}

TEST(Render3DColorPresetFile, CosFileLengthAndSignatureRules) {
    // Builds a file with n equal bands of 28 bytes each behind a 25-byte header, plus extra
    // trailing bytes. Two bands make 25 + 2 * 28 = 81 bytes.
    auto cos = [](int n, int extra) {
        std::string s;
        s += "\x0C\x0C";
        s += std::string("QuenwickKorviaV1.8") + '\0';
        s += "\x0C\x0C";
        s += static_cast<char>(n), s += '\0';
        for (int i = 0; i < n; ++i) {
            float f[7] = {110, 240, 120, 50, 10, -100, 300};
            s.append(reinterpret_cast<const char*>(f), sizeof f);
        }
        s.append(static_cast<std::size_t>(extra), '\0');
        return s;
    };
    const korvia::test::TempFolder folder;
    std::string path = folder / "band.cos";
    CColorOpacityPreset p;
    p.Name = "kept";
    p.AddBand(MakeBand(1, 1, 1, 0, 1, 1, 1));
    Spit(path, cos(0, 0));
    // A count of zero is valid and replaces the existing band with none.
    EXPECT_TRUE(p.LoadCosFile(path));
    EXPECT_EQ(p.GetBandCount(), 0);
    // The length must match the count exactly; a single surplus byte is enough for a refusal.
    Spit(path, cos(0, 1));
    EXPECT_FALSE(p.LoadCosFile(path));
    Spit(path, cos(2, 0));
    ASSERT_TRUE(p.LoadCosFile(path));
    ASSERT_EQ(p.GetBandCount(), 2);
    EXPECT_FLOAT_EQ(p.GetBand(1)->Leftbound, -100);
    // A green part above zero shows that loading also fills in the band's colour.
    EXPECT_GT(p.GetBand(1)->green, 0);
    EXPECT_EQ(p.Name, "kept");
    std::string bad = cos(1, 0);
    // Index 10 lies inside the signature, which starts after the first two bytes. The refused load
    // keeps the two bands read before.
    bad[10] = 'x';
    Spit(path, bad);
    EXPECT_FALSE(p.LoadCosFile(path));
    EXPECT_EQ(p.GetBandCount(), 2);
    EXPECT_FALSE(p.LoadCosFile(path + ".missing"));
}

TEST(Render3DGrayPresetFile, CtShiftSortAndEscapes) {
    const korvia::test::TempFolder folder;
    std::string path = folder / "GrayscaleOpacityPresetList.xml";
    // The fields are modality, name, window, level, slope and position.
    std::vector<GrayscaleOpacityPreset> list = {{"CT", "b", 400, 40, 300, 100},
                                                {"ct", "A", 400, 40, 300, 100},
                                                {"MR", "a & c", -200, 10, -50, 5}};
    ASSERT_TRUE(SaveGrayPresetList(path, list));
    std::string text = Slurp(path);
    // For CT the level and the position are stored 1024 higher: 40 becomes 1064 and 100 becomes
    // 1124. The modality is matched by case, so the "ct" entry keeps its 40.
    EXPECT_NE(text.find("\t\t<Level>1064</Level>\r\n"), std::string::npos);
    EXPECT_NE(text.find("<Position>1124</Position>"), std::string::npos);
    EXPECT_NE(text.find("<Level>40</Level>"), std::string::npos);  // "ct" is not CT
    EXPECT_NE(text.find("a &amp; c"), std::string::npos);
    std::vector<GrayscaleOpacityPreset> back;
    Messages m;
    ASSERT_TRUE(LoadGrayPresetList(path, back, m.Function()));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].PresetName, "A");
    EXPECT_EQ(back[1].PresetName, "a & c");
    EXPECT_EQ(back[2].PresetName, "b");
    // Loading takes the 1024 off again, so the CT values return as they were saved.
    EXPECT_EQ(back[2].Level, 40);
    EXPECT_EQ(back[2].Position, 100);
    EXPECT_EQ(back[1].Window, -200);

    // An empty list still produces a complete document with its root element, so it can be told
    // from a missing file.
    ASSERT_TRUE(SaveGrayPresetList(path, {}));
    EXPECT_EQ(Slurp(path),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<GrayscaleOpacityPresetList>\r\n"
              "</GrayscaleOpacityPresetList>\r\n");

    // The root element's name is not checked, as "L" is accepted. The second preset lacks its
    // Slope, so reading stops there with the first one kept and the load still reported as
    // successful.
    Spit(path, "<L><Preset><Modality>CT</Modality><PresetName>x</PresetName><Window>1</Window><Level>2</Level>"
               "<Slope>3</Slope><Position>4</Position></Preset><Preset><Modality>CT</Modality><PresetName>y"
               "</PresetName><Window>1</Window><Level>2</Level><Position>4</Position></Preset></L>");
    ASSERT_TRUE(LoadGrayPresetList(path, back, m.Function()));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(m.texts.back(), "Unable to load preset list.");
    // The folder does not exist, and saving reports that by its result.
    EXPECT_FALSE(SaveGrayPresetList("/nonexistent-folder/x.xml", list));
}
