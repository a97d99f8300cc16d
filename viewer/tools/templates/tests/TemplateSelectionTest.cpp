// The selection dialog's model over a template folder: the tree of the index, what a choice
// shows, applying with the fan-out across the image, damaged and missing files; and the pixels
// of a placed template drawn over a tile.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/templates/TemplateIndex.h"
#include "korvia/viewer/templates/TemplateSelection.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::templates;

namespace {

// Runs the selection model on a temporary template folder, from building the index through
// choosing a leaf to placing templates on an image, and ends with the pixels of a drawn template.
// Folder writes the files, enters the folder in the registry and supplies callbacks that record
// messages and count redraws. Files have to be written before UpdateIndex, which makes the index
// and the tree that Select works on. Each choice reads the file's present state, so a file changed
// or removed after indexing is noticed.
std::string SelectionKvt(const std::string& body) {
    std::string text;
    for (char c : body + "EOF\n") text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text + std::to_string(TemplateChecksum(text)) + "\r\n";
}

// The folder path is built from root, so root has to stay declared before it. The models hold
// callbacks that capture this object, so it must outlive them and stay where it is.
struct Folder {
    korvia::test::TempRoot root;
    fs::path dir = root.path() / "templates";
    CImage image{"1.2.3", nullptr, 0, nullptr};
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    TemplateDisplaySettings settings;
    std::vector<std::string> shown;
    int redraws = 0;

    Folder() {
        fs::create_directories(dir);
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        key->SetString("Template Dir", dir.string() + "/");
        image.rows = 400, image.columns = 600;
        image.rowSpacing = image.columnSpacing = 0.5;
    }
    // Only the size differs in the headings, so the files of one test become neighbouring leaves
    // of the same family. The outline is mm wide and 20 mm high: at 0.5 mm a pixel, 100 gives 200
    // x 40 pixels.
    void Stem(const std::string& rel, const std::string& size, double mm) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary)
            << SelectionKvt("MANUFACTURER\n Acme\nLOCATION\n Hip\nNAME\n Stem\nVIEW\n AP\nSIZE\n " + size +
                            "\nSCALE\n 1\nLINE\n 0\n 0\n " + std::to_string(mm) + "\n 0\n 0\n 1\nLINE\n 0\n 0\n 0\n 20\n 0\n 1\n");
    }
    TemplateSelection Model() {
        return TemplateSelection({&image, &placed, &settings, [this] { ++redraws; }},
                                 {[this](const std::string& t, int) { shown.push_back(t); }, [](const std::string&) { return true; }},
                                 dir);
    }
};

// Goes down manufacturer, location, name and view, one entry each, to the i-th size. A missing
// level throws from at() and fails the test instead of reading past the end.
const TemplateTreeNode* Leaf(const TemplateSelection& s, std::size_t i) {
    return s.Roots().at(0)->children.at(0)->children.at(0)->children.at(0)->children.at(i).get();
}

}  // namespace

TEST(TemplateSelection, ChoosingAndApplyingTemplatesFromTheIndex) {
    Folder f;
    f.Stem("Hip/s10.kvt", "10", 100);
    f.Stem("Hip/s12.kvt", "12", 120);
    TemplateSelection s = f.Model();
    EXPECT_FALSE(s.FillTree()) << "no index yet";
    EXPECT_EQ(s.TemplateCount(), 0);
    s.UpdateIndex();
    EXPECT_EQ(f.shown, std::vector<std::string>{"Template index created successfully."});
    // No FillTree call is needed here: UpdateIndex has filled the tree as well.
    ASSERT_EQ(s.TemplateCount(), 2);

    // an inner item: no preview, nothing to apply
    s.Select(s.Roots()[0].get());
    EXPECT_FALSE(s.ApplyEnabled());
    // Valid does not mean that there is something to show: with nothing chosen to preview it is
    // true and Preview is null. It turns false for a damaged or unusable file.
    EXPECT_TRUE(s.PreviewValid());
    EXPECT_EQ(s.Preview(), nullptr);
    s.Select(Leaf(s, 0));
    ASSERT_TRUE(s.ApplyEnabled());
    EXPECT_EQ(s.InfoText(TemplateSelection::kSize), "10");
    EXPECT_EQ(s.InfoText(TemplateSelection::kManufacturer), "Acme");

    // three applies fan out by 5 % of the width from five steps left; the twelfth starts again
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(s.Apply());
    ASSERT_EQ(f.placed.size(), 12u);
    EXPECT_EQ(f.redraws, 12);
    EXPECT_TRUE(s.AppliedAny());
    const double centred = (600 - 200) / 2.0;
    // One step is 30 pixels and the centred x is 200. The first template lies at 50, the eleventh
    // at 350, and the twelfth is back at 50.
    for (auto [i, steps] : {std::pair{0, -5}, {1, -4}, {2, -3}, {10, 5}, {11, -5}}) {
        CKorviaTemplate* t = ModelOf(*f.placed[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(t);
        EXPECT_DOUBLE_EQ(t->translation.x, centred + 600 * 0.05 * steps) << i;
    }
    // the family's sizes come from the index, in its order
    CKorviaTemplate* first = ModelOf(*f.placed[0]);
    ASSERT_EQ(first->sizes.size(), 2u);
    first->NextSize();
    EXPECT_EQ(first->size, "12");
    EXPECT_DOUBLE_EQ(first->width, 240);
    // Changing the size keeps x at 50; centring the 240 pixel outline anew would have given 30.
    EXPECT_DOUBLE_EQ(first->translation.x, centred - 150) << "the outline's corner stays";

    // a file edited after indexing: preview with a red cross, no apply
    std::fstream file(f.dir / "Hip/s12.kvt", std::ios::in | std::ios::out | std::ios::binary);
    // The third byte changes from N to n. The file keeps its length and its layout, so only the
    // checksum gives the change away.
    file.seekp(2);
    file.put('n');  // "MAnUFACTURER"
    // Closing writes the byte out before Select reads the file.
    file.close();
    s.Select(Leaf(s, 1));
    EXPECT_FALSE(s.ApplyEnabled());
    EXPECT_FALSE(s.PreviewValid());
    fs::remove(f.dir / "Hip/s10.kvt");
    // The index was not rebuilt, so the leaf is still there although its file is gone.
    s.Select(Leaf(s, 0));
    EXPECT_EQ(s.InfoText(TemplateSelection::kView), "Unable to open the template file.");
    EXPECT_FALSE(s.ApplyEnabled());
    // Apply refuses by itself too and does not rely on the caller having asked ApplyEnabled.
    EXPECT_FALSE(s.Apply());
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        CQtDC dc(picture);
        s.DrawPreview(dc, RECT{0, 0, 100, 100});
    }
    EXPECT_EQ(picture.pixel(50, 50), qRgb(255, 0, 0)) << "the red cross";
    // The picture was filled with white, so black here was painted by DrawPreview.
    EXPECT_EQ(picture.pixel(50, 5), qRgb(0, 0, 0));
}

TEST(TemplateSelection, AnIndexEntryOutsideTheFolderIsNoFile) {
    Folder f;
    // The file does exist, one level above the template folder. The entry is therefore turned down
    // for its path and not because opening fails, which would give the other message.
    std::ofstream(f.root.path() / "secret.kvt") << "x";
    std::ofstream(f.dir / "template.idx", std::ios::binary)
        << "ROOT\r\nRoot\r\n MANUFACTURER\r\n A\r\n  LOCATION\r\n  L\r\n   NAME\r\n   N\r\n    VIEW\r\n    V\r\n"
           "     SIZE\r\n     1\r\n      FILE\r\n      ../secret.kvt\r\n";
    TemplateSelection s = f.Model();
    // Such an entry does not stop the tree from filling; its leaf is there, only without a file.
    ASSERT_TRUE(s.FillTree());
    s.Select(Leaf(s, 0));
    EXPECT_EQ(s.InfoText(TemplateSelection::kView), "No file has been associated this template.");
    EXPECT_FALSE(s.PreviewValid());
}

TEST(TemplateSelection, APlacedTemplateIsDrawnInItsStateColoursWithItsShadow) {
    Folder f;
    f.Stem("s.kvt", "10", 100);
    auto t = std::make_unique<CKorviaTemplate>(&f.image, "1.2.3", "s", "st", &f.settings);
    ASSERT_TRUE(t->Load((f.dir / "s.kvt").string()));
    // the whole 600 x 400 image in a 300 x 200 tile at (10, 20): half size
    t->Set(0, 0, 600, 400, 10, 20, 310, 220, 1.0f, 0, 0, 1, 1, 1, &f.image, 0);
    QImage tile(320, 240, QImage::Format_RGB32);
    // Each drawing starts on a black tile, so nothing of the previous state can satisfy the next
    // pixel check.
    auto draw = [&] {
        tile.fill(Qt::black);
        CQtDC dc(tile);
        t->DrawOnImage(dc, 0xFFFFFFFF, 0xFFFFFFFF, 19);
    };
    draw();
    // the 200 x 40 pixel outline starts at image (200, 180): screen (110, 110), its top line 100 long
    const QRgb colour = qRgb(0, 190, 255), shadow = qRgb(80, 80, 80);
    EXPECT_EQ(tile.pixel(160, 110), colour);
    EXPECT_EQ(tile.pixel(161, 111), shadow) << "the shadow lies below and to the right";
    // Fifteen pixels below the top line and away from the left one: the area within the outline is
    // not filled.
    EXPECT_EQ(tile.pixel(160, 125), qRgb(0, 0, 0));
    t->hot = 1;
    t->locked = 1;
    // Drawing changes this field itself, so it is set to a known 1 before the hot state is drawn
    // and read back as 2.
    t->penWidth = 1;
    draw();
    EXPECT_EQ(tile.pixel(160, 110), qRgb(255, 150, 150)) << "hot and locked";
    EXPECT_EQ(t->penWidth, 2) << "the hot template's pen is doubled on the screen";
}
