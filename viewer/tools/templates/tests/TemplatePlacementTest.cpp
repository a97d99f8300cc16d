// Templates on an image: true size from the pixel spacing, the centred start, moving the axis
// without moving the outline, the conversions, attaching and detaching, and the display settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/templates/KorviaTemplate.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::templates;

namespace {

// Builds small template files, loads them onto an image and checks where their points lie after
// moving, turning, joining, saving and restoring. The files carry their own checksum as the last
// line, so each body goes through PlacementKvt before it is written. Positions are mostly compared
// through TemplateToImage, because the angle, the flips, the axis and the translation act on a
// point together. The later tests turn live templates into plain records and back, and check a
// stored file against its record.
std::string PlacementKvt(const std::string& body) {
    std::string text;
    // Line ends are converted before the sum is taken, so the checksum covers the bytes as they
    // are written, the EOF line included.
    for (char c : body + "EOF\n") text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text + std::to_string(TemplateChecksum(text)) + "\r\n";
}

// Templates from Make are given the addresses of this image and these settings. Declare the
// Placement before them in a test, so that they are destroyed first.
struct Placement {
    korvia::test::TempRoot root;
    CImage image{"1.2.3", nullptr, 0, nullptr};
    TemplateDisplaySettings settings;
    Placement() {
        image.rows = 800, image.columns = 1000;
        image.rowSpacing = image.columnSpacing = 0.5;
    }
    fs::path Write(const std::string& name, const std::string& body) {
        const fs::path p = root.path() / name;
        // Binary mode keeps the CRLF pairs as they are; text mode on Windows would write a second
        // carriage return and the checksum would no longer fit. The temporary stream closes at the
        // end of the statement, so the file is complete when the path is returned.
        std::ofstream(p, std::ios::binary) << PlacementKvt(body);
        return p;
    }
    // 100 x 50 mm, a longer preview-only line, points A (left) and B (right)
    fs::path Stem() {
        // The first two lines span 100 by 50 mm. The third runs from -300 to 400, so counting it
        // would make the outline 700 mm wide, which the width check would show.
        return Write("stem.kvt",
                     "NAME\n Stem\nSCALE\n 1\nATTACHMENT\n A\n 0\n 25\nATTACHMENT\n B\n 100\n 25\n"
                     "LINE\n 0\n 0\n 100\n 0\n 0\n 1\nLINE\n 0\n 50\n 100\n 50\n 0\n 1\nLINE\n -300\n 0\n 400\n 0\n 0\n 2\n");
    }
    std::unique_ptr<CKorviaTemplate> Make() {
        auto t = std::make_unique<CKorviaTemplate>(&image, "1.2.3", "s", "st", &settings);
        // The whole 1000 x 800 image goes into a 500 x 400 tile: two image pixels to one screen
        // pixel.
        t->Set(0, 0, image.columns, image.rows, 0, 0, 500, 400, 1.0f, 0, 0, 1, 1, 1, &image, 0);
        return t;
    }
};

// Points that went through a turn or a change of axis carry rounding, hence the tolerance. Where a
// template must not move at all, the tests compare its translation exactly.
void ExpectNear(CDPoint a, CDPoint b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-6) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6) << what;
}

}  // namespace

TEST(TemplatePlacement, TheOutlineTakesTrueSizeCentredOnTheImage) {
    Placement p;
    auto t = p.Make();
    ASSERT_TRUE(t->Load(p.Stem().string()));
    EXPECT_DOUBLE_EQ(t->width, 200) << "100 mm at 0.5 mm a pixel; the preview-only line is not placed";
    EXPECT_DOUBLE_EQ(t->height, 100);
    EXPECT_EQ(t->modelLines.size(), 2u);
    // The translation is the outline's upper left corner in image pixels, here (400, 350). Label
    // offset and axis are relative to it and start at the middle of the 200 x 100 outline.
    EXPECT_EQ(t->translation, CDPoint((1000 - 200) / 2.0, (800 - 100) / 2.0));
    EXPECT_EQ(t->labelOffset, CDPoint(100, 50));
    EXPECT_EQ(t->axis, CDPoint(100, 50));
    // B is at (100, 25) mm in the file; divided by 0.5 mm a pixel that gives (200, 50).
    EXPECT_EQ(t->modelPoints[1]->position, CDPoint(200, 50));

    // Load has to refuse a spacing that yields no single scale: a zero in either direction, or two
    // values that differ.
    for (auto [row, column] : {std::pair{0.0, 0.5}, {0.5, 0.0}, {0.5, 0.25}}) {
        p.image.rowSpacing = row, p.image.columnSpacing = column;
        auto u = p.Make();
        EXPECT_FALSE(u->Load(p.Stem().string())) << row << " x " << column;
    }
}

TEST(TemplatePlacement, MovingTheAxisLeavesTheOutlineInPlaceInEveryTurnedView) {
    Placement p;
    for (int rotation : {1, -1}) {
        auto t = p.Make();
        // zoomed, panned, flipped and (second round) a quarter turn
        t->Set(0, 0, 1000, 800, 10, 20, 510, 420, 1.7f, 13, -9, -1, 1, rotation, &p.image, 0);
        ASSERT_TRUE(t->Load(p.Stem().string()));
        // The turn and the flip matter here: with neither, any axis would give the same points,
        // and an axis change without compensation would go unnoticed.
        t->Rotate(30);
        t->ToggleFlipHorizontal();
        t->MoveBy(-40, 12);
        std::vector<CDPoint> before;
        for (const auto& pt : t->modelPoints) before.push_back(t->TemplateToImage(pt->position));
        // The axis and the pivot are given separately: (17, -3) is not the position of point A,
        // which lies at (0, 50), yet A becomes the pivot.
        t->SetRotationAxis(CDPoint(17, -3), t->modelPoints[0].get());
        EXPECT_EQ(t->pivot, t->modelPoints[0].get());
        for (std::size_t i = 0; i < before.size(); ++i)
            ExpectNear(t->TemplateToImage(t->modelPoints[i]->position), before[i], "point stays");
        // The round trip passes through zoom, pan, view flip and rotation. At 0.85 screen pixels
        // to an image pixel, a tolerance of 0.01 leaves no room for rounding the screen point to
        // whole pixels.
        const CDPoint s = t->TemplateToScreen(CDPoint(33, 44));
        const CDPoint back = t->ScreenToTemplate(s);
        EXPECT_NEAR(back.x, 33, 0.01) << rotation;
        EXPECT_NEAR(back.y, 44, 0.01) << rotation;
    }
}

TEST(TemplatePlacement, AttachingMovesOnlyTheSourcesGroupAndDetachingUndoesIt) {
    Placement p;
    const fs::path stem = p.Stem();
    auto a = p.Make(), b = p.Make(), c = p.Make();
    for (auto* t : {a.get(), b.get(), c.get()}) ASSERT_TRUE(t->Load(stem.string()));
    // All three load at the same centred place; the moves separate them, so a join has to shift
    // something to bring two points together.
    b->MoveBy(300, 100);
    c->MoveBy(-250, 30);
    // c joins a first: then a (with c) joins b
    ASSERT_TRUE(c->Attach(a.get(), "A", "B"));
    ExpectNear(c->TemplateToImage(c->modelPoints[0]->position), a->TemplateToImage(a->modelPoints[1]->position), "c on a");
    const CDPoint bBefore = b->translation;
    // The first name is a point of the calling template, the second one of the target. The caller
    // moves and takes its group along: a's A lands on b's B, while c's A stays on a's B.
    ASSERT_TRUE(a->Attach(b.get(), "A", "B"));
    EXPECT_EQ(b->translation, bBefore) << "the target does not move";
    ExpectNear(a->TemplateToImage(a->modelPoints[0]->position), b->TemplateToImage(b->modelPoints[1]->position), "a on b");
    ExpectNear(c->TemplateToImage(c->modelPoints[0]->position), a->TemplateToImage(a->modelPoints[1]->position),
               "c came along");
    EXPECT_FALSE(a->Attach(b.get(), "nope", "B"));
    EXPECT_FALSE(a->Attach(nullptr, "A", "B"));
    // A is joined to b and B to c. The two refused calls, with an unknown point name and with no
    // target, added nothing.
    EXPECT_EQ(a->CountAttachedPoints(), 2);

    // a is joined to both: detaching it frees all three
    const CDPoint placedA = a->TemplateToImage(a->modelPoints[0]->position);
    // Both joints of the chain belong to a, so b and c are left without a partner too and must be
    // reset like a itself.
    a->Detach(a.get());
    for (auto* t : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(t->attached, 0);
        EXPECT_EQ(t->CountAttachedPoints(), 0);
        EXPECT_EQ(t->pivot, nullptr);
        EXPECT_EQ(t->axis, t->initialAxis) << "back to its own axis";
    }
    // Going back to the initial axis must be compensated as well, or the turned or flipped outline
    // would jump on detaching.
    ExpectNear(a->TemplateToImage(a->modelPoints[0]->position), placedA, "a detach moves nothing");

    // destroying a joined template leaves no link to it behind
    ASSERT_TRUE(c->Attach(b.get(), "A", "A"));
    // The destructor has to take the template out of its partner's links; otherwise b would go on
    // referring to a destroyed object.
    c.reset();
    EXPECT_EQ(b->CountAttachedPoints(), 0);
    EXPECT_EQ(b->attached, 0);
}

TEST(TemplatePlacement, DisplaySettingsTakeOnlyDwordsAndStoreFlagsAsZeroOrOne) {
    korvia::test::TempRoot root;
    using korvia::platform::RegistryKey;
    // The settings object reads the key when it is constructed, so the values have to be stored
    // before that.
    auto key = RegistryKey::Create(korvia::platform::Hive::CurrentUser, "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(key);
    // The setters return something that tests true on failure, so ASSERT_FALSE means the value was
    // written. A string where a DWORD belongs is ignored on reading and the default stays.
    ASSERT_FALSE(key->SetString("Template Colour", "255"));
    ASSERT_FALSE(key->SetDword("Show Template Shadow", 5));
    ASSERT_FALSE(key->SetDword("Template Axis Colour", 0x123456));
    TemplateDisplaySettings s;
    EXPECT_EQ(s.values[s.kColour], TemplateDisplaySettings::Defaults()[s.kColour]);
    EXPECT_EQ(s.values[s.kShowShadow], 1u);
    EXPECT_EQ(s.values[s.kAxisColour], 0x123456u);
    // The array itself takes any number; Save reduces a flag to 0 or 1, so 7 is stored as 1.
    s.values[s.kShowAxis] = 7;
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(key->GetDword("Show Template Axis"), 1u);
    EXPECT_EQ(key->GetDword("Show Template Shadow"), 1u);
    // Save replaces the value of the wrong type with a DWORD holding the default.
    EXPECT_EQ(key->GetDword("Template Colour"), TemplateDisplaySettings::Defaults()[s.kColour]);
}

// Templates stored with a study come back on their image where they were, joined as they were,
// and their records name the joint again for the next store.
TEST(TemplatePlacement, StoredTemplatesArePlacedAgainAndJoinedAsStored) {
    Placement p;
    const fs::path stem = p.Stem();
    std::vector<std::unique_ptr<TemplatePlacement>> shown;
    auto first = p.Make(), second = p.Make();
    ASSERT_TRUE(first->Load(stem.string()) && second->Load(stem.string()));
    first->MoveBy(-120, 40);
    first->Rotate(30);
    first->ToggleFlipVertical();
    first->locked = 1, first->labelShown = 1;
    first->MoveLabelBy(7, -3);
    ASSERT_TRUE(second->Attach(first.get(), "A", "B"));
    // The raw pointers stay good after the moves below: only ownership passes to the records, the
    // templates keep their addresses.
    CKorviaTemplate* a = first.get();
    CKorviaTemplate* b = second.get();
    shown.push_back(std::make_unique<PlacedTemplate>(std::move(first)));
    shown.push_back(std::make_unique<PlacedTemplate>(std::move(second)));
    // Both records are in the list before the first sync, because an attachment names its partner
    // by record, not by template.
    for (auto& r : shown) ModelOf(*r)->SyncRecord(*r);
    ASSERT_EQ(shown[1]->attachments.size(), 1u);
    EXPECT_EQ(shown[1]->attachments[0].other, shown[0].get());
    EXPECT_EQ(shown[1]->attachments[0].otherPoint, "B");

    // The rows as the store gives them back: plain records, joined at both ends.
    std::vector<std::unique_ptr<TemplatePlacement>> stored;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The cast copies only the base part, so the copy has no live template. Its copied
        // attachments would still point into the shown list and are cleared; the joint is made
        // anew below between the stored records.
        auto r = std::make_unique<TemplatePlacement>(static_cast<const TemplatePlacement&>(*shown[i]));
        r->attachments.clear();
        r->index = 10 + static_cast<int>(i);
        stored.push_back(std::move(r));
    }
    stored[1]->Attach(*stored[0], "A", "B");
    // A copy of the first record whose file does not exist. Without its copied attachment it takes
    // no part in the joint of the other two.
    auto missing = std::make_unique<TemplatePlacement>(*stored[0]);
    missing->attachments.clear();
    missing->filePath = (p.root.path() / "gone.kvt").string();
    stored.push_back(std::move(missing));

    RestorePlacedTemplates(p.image, stored, 0, &p.settings);
    ASSERT_EQ(stored.size(), 3u);
    // Fetched after the restore, which gives the records in the list their live templates.
    CKorviaTemplate* ra = ModelOf(*stored[0]);
    CKorviaTemplate* rb = ModelOf(*stored[1]);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ModelOf(*stored[2]), nullptr) << "a template without its file stays a stored record";
    for (auto [was, now] : {std::pair{a, ra}, {b, rb}})
        for (std::size_t k = 0; k < was->modelPoints.size(); ++k)
            ExpectNear(now->TemplateToImage(now->modelPoints[k]->position),
                       was->TemplateToImage(was->modelPoints[k]->position), "the points lie where they were");
    EXPECT_EQ(ra->locked, 1);
    EXPECT_EQ(ra->labelShown, 1);
    EXPECT_EQ(ra->flipVertical, 1);
    EXPECT_EQ(ra->databaseIndex, 10);
    // Only the sum is the label's place on the image, so the sum is compared and not its two
    // parts.
    ExpectNear(ra->labelOffset + ra->translation, a->labelOffset + a->translation, "the label where it was");
    ASSERT_EQ(rb->modelPoints[0]->links.size(), 1u);
    // The joint is recorded at both ends, so the restore meets it twice but must link the two
    // points only once.
    EXPECT_EQ(rb->modelPoints[0]->links[0], ra) << "joined as stored, once";
    EXPECT_EQ(ra->modelPoints[1]->links.size(), 1u);
    ASSERT_EQ(stored[0]->attachments.size(), 1u);
    // The partner has to be the record now in the list, not the one that stood there before the
    // restore.
    EXPECT_EQ(stored[0]->attachments[0].other, stored[1].get());
    EXPECT_EQ(stored[0]->attachments[0].point, "B");
}

TEST(TemplatePlacement, AStoredTemplatesFileIsCheckedAgainstItsOwnChecksum) {
    Placement p;
    const fs::path stem = p.Stem();
    TemplatePlacement record;
    // 4711 is not the file's real sum. For a file that agrees with its own last line, computed
    // takes the record's value, so comparing the two tells an intact file from a changed one.
    record.checkSum = 4711;
    int computed = 0;
    ASSERT_TRUE(CheckStoredTemplateFile(stem, record, computed));
    EXPECT_EQ(computed, 4711);
    std::string text;
    {
        // The block closes the reader before the file is opened again for writing.
        std::ifstream in(stem, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first "100" is the x of point B, which becomes 900. The length and the checksum line
    // stay the same, so only the content disagrees.
    text[text.find("100")] = '9';  // one character changed
    std::ofstream(stem, std::ios::binary | std::ios::trunc) << text;
    // A changed file still returns true and shows only in computed; false means that the file
    // could not be read.
    ASSERT_TRUE(CheckStoredTemplateFile(stem, record, computed));
    EXPECT_NE(computed, 4711);
    EXPECT_FALSE(CheckStoredTemplateFile(p.root.path() / "gone.kvt", record, computed));
}
