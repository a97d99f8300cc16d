// Box numbering, vector helpers, the stopwatch and the module's texts.
#include <gtest/gtest.h>

#include <fstream>

#include "Box.h"
#include "ModuleResources.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"

using namespace korvia;
using namespace korvia::render3d;

TEST(Render3DBox, CornersNormalsAndEdges) {
    CKorvia3DBox box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(box.invalid);
    EXPECT_EQ(box.corners[0], (Vec3{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(box.corners[7], (Vec3{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(box.normals[3], (Vec3{0, -1, 0}));
    EXPECT_EQ(box.normals[1], (Vec3{0, 0, 1}));
    EXPECT_EQ(box.edges[4][0], box.corners[3]);
    EXPECT_EQ(box.edges[4][1], box.corners[2]);

    // Both x extents are 1, so the box has no thickness there: normal 4 has no direction and stays
    // zero, while normal 2, along y, still has length 1.
    CKorvia3DBox flat(1, 0, 0, 1, 2, 3);
    EXPECT_TRUE(flat.invalid);
    EXPECT_EQ(flat.normals[4], (Vec3{0, 0, 0}));
    EXPECT_EQ(flat.normals[2], (Vec3{0, 1, 0}));
    EXPECT_TRUE(CKorvia3DBox().invalid);

    // assignment copies the edges as they are and rebuilds the corners from the extents
    CKorvia3DBox moved(0, 0, 0, 1, 1, 1);
    // These values do not fit extents of 0 to 1, so the checks can tell a copied member from a
    // rebuilt one.
    moved.corners[7] = {9, 9, 9};
    moved.edges[0][0] = {5, 5, 5};
    CKorvia3DBox a;
    a = moved;
    EXPECT_EQ(a.edges[0][0], (Vec3{5, 5, 5}));
    EXPECT_EQ(a.corners[7], (Vec3{1, 1, 1}));
}

TEST(Render3DBox, VectorsAndStopwatch) {
    Vec3 zero;
    // Dividing by a length of 0 would give NaN, which does not even equal itself; the vector has
    // to stay zero.
    Normalize3(zero);
    EXPECT_EQ(zero, (Vec3{0, 0, 0}));
    EXPECT_EQ(Direction(0, 0, 0, 0, 3, 0), (Vec3{0, 1, 0}));
    EXPECT_TRUE(Equals(Vec3{1, 2, 3}, 1, 2, 3));
    Vec3d c = Cross3d({1, 0, 0}, {0, 1, 0});
    EXPECT_DOUBLE_EQ(c.z, 1.0);
    CStopwatch w;
    w.Start();
    // Read before Stop, the time is exactly 0, however long the watch has been running.
    EXPECT_EQ(w.GetSeconds(), 0.0f);
    EXPECT_EQ(w.GetText(), "0.00");
    w.Stop();
    EXPECT_GE(w.GetSeconds(), 0.0f);
    // The time differs from run to run, so only the length of the text is compared, with the six
    // decimals that std::to_string writes.
    EXPECT_EQ(w.GetText().size(), std::to_string(static_cast<double>(w.GetSeconds())).size());
}

TEST(Render3DResources, BuiltInTextsUnlessTheLanguageHasASatellite) {
    test::TempRoot root;
    test::ScopedEnv install("KORVIA_INSTALL_DIR", root.path().string());
    // Chosen before the language is set and before the text file exists, so the built-in texts
    // must answer.
    ModuleResources none = ModuleResources::Choose();
    EXPECT_FALSE(none.SatelliteLoaded());
    EXPECT_EQ(none.Text(kTextEmptyName), "预置的名称不能是空的.");
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    key->SetDword("Language", 1033);
    std::filesystem::create_directories(root.path() / "share/korvia/resources/1033");
    // The folder carries the number stored under Language, and each line of the file holds a text
    // number, a tab and the text. Both must be in place before the next Choose.
    std::ofstream(root.path() / "share/korvia/resources/1033/DeepView.txt") << "3008\tThe preset name must not be empty.\n";
    ModuleResources english = ModuleResources::Choose();
    EXPECT_TRUE(english.SatelliteLoaded());
    EXPECT_EQ(english.Text(kTextEmptyName), "The preset name must not be empty.");
    EXPECT_EQ(english.Text(kTextOverwritePreset), "覆盖旧的预置?");  // not in the satellite: the built-in one
}
