/*
 * Runs CTemplateStore against an embedded database and template files on disk, and checks what it
 * stores, what it loads again and which message numbers it reports. Most tests write files, build
 * placements from them, save these and load them through a new store, so only the database, the
 * folder and the set of indexes in use carry over. Clearing that set lets rows already shown be
 * loaded again. The last test stands apart and reads an anchor position and text from an image
 * comment.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/overlay/TemplateStore.h"

namespace korvia::viewer {
namespace {

namespace fs = std::filesystem;

// A fresh data root with an embedded study index and a template folder with files whose
// checksum is their length.
struct TemplateRoot : ::testing::Test {
    test::TempRoot root;
    std::unique_ptr<sitebase::CDatabase> db;
    fs::path dir;
    TemplateIndexesInUse inUse;
    std::vector<int> messages;
    // The apostrophe in the SOP UID would end a quoted SQL string early, so the saves and loads
    // here also check that the value cannot break a statement.
    const std::string sop = "1.2.3'4", series = "1.2.3.5", study = "1.2.3.6";

    // GoogleTest skips the test body when an ASSERT fails in here, so the tests can rely on an
    // open database and an existing folder.
    void SetUp() override {
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetString("Log Dir", (root.path() / "logs").string());
        fs::create_directories(root.path() / "logs");
        sitebase::EnsureDefaultDataSource();
        db = std::make_unique<sitebase::CDatabase>();
        ASSERT_TRUE(db->OpenEx(sitebase::GetConnectionString(true, true)));
        ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(*db));
        dir = root.path() / "templates";
        fs::create_directories(dir / "hips");
    }
    // The stream closes at the end of the statement, so the file is complete when Placed measures
    // it. An ofstream makes no folders and a failed open goes unreported here; "hips/b.tpl" works
    // because SetUp made hips.
    void File(const std::string& name, const std::string& content) { std::ofstream(dir / name) << content; }
    CTemplateStore Store() {
        return CTemplateStore(
            *db, dir, inUse,
            [](const fs::path& file, TemplatePlacement&, int& sum) {
                std::ifstream in(file);
                if (!in) return false;
                std::stringstream s;
                s << in.rdbuf();
                // "aaa" gives 3 and "changed" gives 7. Contents of equal length count as the same
                // file, so a test of a damaged file has to change the length.
                sum = static_cast<int>(s.str().size());
                return true;
            },
            [this](int id, const std::string&, int) { messages.push_back(id); });
    }
    // The file must exist first, since file_size throws otherwise. Its length is what the reader
    // in Store computes, so the placement matches its file until that length changes.
    std::unique_ptr<TemplatePlacement> Placed(const std::string& file, double spacing = 0.2) {
        auto t = std::make_unique<TemplatePlacement>();
        t->sopInstanceUID = sop;
        t->seriesInstanceUID = series;
        t->studyInstanceUID = study;
        t->filePath = (dir / file).string();
        t->pixelSpacingColumn = t->pixelSpacingRow = spacing;
        t->checkSum = static_cast<int>(fs::file_size(dir / file));
        t->offsetX = 12.5;
        t->locked = true;
        return t;
    }
    long long Count(const char* table) {
        sitebase::odbc::Statement s(*db);
        s.Execute(std::string("SELECT COUNT(*) FROM \"") + table + "\"");
        s.Fetch();
        return s.Integer(1).value_or(-1);
    }
    // Without arguments the image's spacing is 0.2 both ways, the default of Placed, so the
    // calibrations agree. A caller that passes its own pointers can see the spacing the load
    // writes back.
    std::vector<std::unique_ptr<TemplatePlacement>> Load(double* c = nullptr, double* r = nullptr) {
        std::vector<std::unique_ptr<TemplatePlacement>> loaded;
        double column = 0.2, row = 0.2;
        Store().LoadTemplates(sop, series, study, c ? c : &column, r ? r : &row, loaded);
        return loaded;
    }
};

TEST_F(TemplateRoot, PlacementsAndAttachmentsComeBack) {
    File("a.tpl", "aaa");
    File("hips/b.tpl", "bbbbb");
    File("c.tpl", "cccccccc");
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl"));
    placed.push_back(Placed("hips/b.tpl"));
    placed.push_back(Placed("c.tpl"));
    // The three form a chain, a to b to c. The middle one belongs to both pairs and so comes back
    // with two attachments, though the table has only two rows.
    placed[0]->Attach(*placed[1], "tip", "base");
    placed[1]->Attach(*placed[2], "head", "neck");
    std::vector<DeletedTemplateInfo> deleted;
    CTemplateStore store = Store();
    store.SaveTemplates(placed, deleted);
    EXPECT_EQ(Count("Template"), 3);
    EXPECT_EQ(Count("TemplateAttachment"), 2);  // each attached pair once
    // -1 means that a placement has no row yet. The save fills in the row's index, which ties the
    // placement to that row when it is saved again.
    EXPECT_NE(placed[0]->index, -1);
    {
        sitebase::odbc::Statement s(*db);
        s.Execute("SELECT \"Index1\", \"Index2\", \"PointName1\", \"PointName2\" FROM \"TemplateAttachment\" ORDER BY \"Index1\"");
        ASSERT_TRUE(s.Fetch());
        EXPECT_EQ(s.Integer(1), placed[0]->index);
        EXPECT_EQ(s.Integer(2), placed[1]->index);
        EXPECT_EQ(s.Text(4), "base");
        ASSERT_TRUE(s.Fetch());
        EXPECT_EQ(s.Integer(1), placed[1]->index);
        EXPECT_EQ(s.Integer(2), placed[2]->index);
        EXPECT_EQ(s.Text(3), "head");
    }
    // Storing again updates the same rows.
    placed[0]->offsetX = 99;
    store.SaveTemplates(placed, deleted);
    EXPECT_EQ(Count("Template"), 3);
    EXPECT_EQ(Count("TemplateAttachment"), 2);
    {
        sitebase::odbc::Statement s(*db);
        s.Execute("SELECT \"Filename\" FROM \"Template\" ORDER BY \"Index\"");
        ASSERT_TRUE(s.Fetch());
        // Placed gave an absolute path; the row keeps only the part below the template folder,
        // with forward slashes.
        EXPECT_EQ(s.Text(1), "a.tpl");
        ASSERT_TRUE(s.Fetch());
        EXPECT_EQ(s.Text(1), "hips/b.tpl");
    }
    auto loaded = Load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(loaded[0]->offsetX, 99);
    EXPECT_TRUE(loaded[0]->locked);
    ASSERT_EQ(loaded[0]->attachments.size(), 1u);
    EXPECT_EQ(loaded[0]->attachments[0].other, loaded[1].get());
    EXPECT_EQ(loaded[0]->attachments[0].point, "tip");
    EXPECT_EQ(loaded[1]->attachments.size(), 2u);
    // Rows shown elsewhere are not loaded a second time.
    EXPECT_TRUE(Load().empty());
}

TEST_F(TemplateRoot, DisagreeingCalibrationsKeepTheirRows) {
    File("a.tpl", "a");
    File("b.tpl", "b");
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl", 0.2));
    placed.push_back(Placed("b.tpl", 0.3));
    std::vector<DeletedTemplateInfo> deleted;
    Store().SaveTemplates(placed, deleted);
    inUse.clear();
    // 0.2 and 0.3 cannot both hold for one image, so neither template is loaded and a single
    // message covers the two.
    EXPECT_TRUE(Load().empty());
    EXPECT_EQ(messages, std::vector<int>{59505});
    EXPECT_EQ(Count("Template"), 2);
}

TEST_F(TemplateRoot, TheImageTakesTheTemplatesCalibration) {
    File("a.tpl", "a");
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl", 0.25));
    std::vector<DeletedTemplateInfo> deleted;
    Store().SaveTemplates(placed, deleted);
    inUse.clear();
    double column = 0.1, row = 0.1;
    // The image says 0.1 and its only template 0.25: the template is loaded, and its value
    // replaces the image's through the pointer.
    EXPECT_EQ(Load(&column, &row).size(), 1u);
    EXPECT_EQ(messages, std::vector<int>{59506});
    EXPECT_DOUBLE_EQ(column, 0.25);
}

TEST_F(TemplateRoot, MissingFilesStayStoredDamagedOnesGo) {
    File("a.tpl", "aaa");
    File("b.tpl", "bbb");
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl"));
    placed.push_back(Placed("b.tpl"));
    std::vector<DeletedTemplateInfo> deleted;
    Store().SaveTemplates(placed, deleted);
    inUse.clear();
    // The rename leaves a row without its file, and b.tpl grows from 3 to 7 bytes, so its stored
    // checksum no longer fits. The two cases report different numbers.
    fs::rename(dir / "a.tpl", dir / "away.tpl");
    File("b.tpl", "changed");
    EXPECT_TRUE(Load().empty());
    EXPECT_EQ(messages, (std::vector<int>{59508, 59509}));
    EXPECT_EQ(Count("Template"), 1);
    fs::rename(dir / "away.tpl", dir / "a.tpl");
    messages.clear();
    // inUse was not cleared since the failed load, so a row that could not be loaded must not stay
    // marked as in use.
    EXPECT_EQ(Load().size(), 1u);
}

TEST_F(TemplateRoot, StoredNamesCannotLeaveTheFolder) {
    File("a.tpl", "a");
    fs::create_directories(root.path() / "outside");
    std::ofstream(root.path() / "outside" / "x.tpl") << "x";
    // "link/x.tpl" contains no ".." and names an existing file; only following the link shows that
    // it lies outside.
    fs::create_symlink(root.path() / "outside", dir / "link");
    CTemplateStore store = Store();
    EXPECT_FALSE(store.ResolveTemplatePath("a.tpl").empty());
    // Outer spaces are dropped, backslashes separate folders, and a ".." is accepted as long as
    // the result stays inside.
    EXPECT_FALSE(store.ResolveTemplatePath(" hips\\..\\a.tpl ").empty());
    for (const char* name : {"../outside/x.tpl", "..\\outside\\x.tpl", "link/x.tpl", "/etc/passwd", "", "hips/../../outside/x.tpl"})
        EXPECT_TRUE(store.ResolveTemplatePath(name).empty()) << name;
    EXPECT_FALSE(store.ResolveTemplatePath((dir / "a.tpl").string()).empty());
}

TEST_F(TemplateRoot, DeletedTemplatesLoseTheirRows) {
    File("a.tpl", "a");
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl"));
    std::vector<DeletedTemplateInfo> deleted;
    CTemplateStore store = Store();
    store.SaveTemplates(placed, deleted);
    deleted.push_back({sop, series, study, placed[0]->index});
    // An entry with -1 stands for a template deleted before it was ever saved; it has no row, and
    // the save has to cope with it.
    deleted.push_back({sop, series, study, -1});
    std::vector<std::unique_ptr<TemplatePlacement>> none;
    store.SaveTemplates(none, deleted);
    EXPECT_EQ(Count("Template"), 0);
}

TEST_F(TemplateRoot, TheFolderIsAskedOnlyForAFileAndEveryLoadReadsTheRowsAsTheyAreNow) {
    File("a.tpl", "aaa");
    int asked = 0;
    // The folder is passed as a function here, and asked counts its calls over all the stores
    // made. This reader throws when the file is missing, so a.tpl stays in place throughout.
    auto lazy = [&] {
        return CTemplateStore(
            *db, std::function<fs::path()>([&] { return ++asked, dir; }), inUse,
            [](const fs::path& file, TemplatePlacement&, int& sum) {
                sum = static_cast<int>(fs::file_size(file));
                return true;
            },
            [this](int id, const std::string&, int) { messages.push_back(id); });
    };
    auto load = [&] {
        std::vector<std::unique_ptr<TemplatePlacement>> loaded;
        double column = 0.2, row = 0.2;
        lazy().LoadTemplates(sop, series, study, &column, &row, loaded);
        return loaded;
    };
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(asked, 0) << "an image without templates never reads the folder";
    std::vector<std::unique_ptr<TemplatePlacement>> placed;
    placed.push_back(Placed("a.tpl"));
    std::vector<DeletedTemplateInfo> deleted;
    lazy().SaveTemplates(placed, deleted);
    inUse.clear();
    auto loaded = load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(fs::path(loaded[0]->filePath), dir / "a.tpl");
    EXPECT_TRUE(messages.empty());
    // A row another program removes is gone at the next load, and one it adds is there.
    inUse.clear();
    sitebase::odbc::Statement(*db).Execute("DELETE FROM \"Template\"");
    EXPECT_TRUE(load().empty());
    placed.clear();
    // A new placement is needed, because the old one still carries the index of the row just
    // deleted.
    placed.push_back(Placed("a.tpl"));
    lazy().SaveTemplates(placed, deleted);
    inUse.clear();
    EXPECT_EQ(load().size(), 1u);
}

TEST(CommentAnnotation, AnchorAndTextFromTheImageComment) {
    int x = -1, y = -1;
    std::string text;
    ASSERT_TRUE(ParseCommentAnnotation("(120,45)Left kidney", x, y, text));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 45);
    EXPECT_EQ(text, "Left kidney");
    for (const char* other : {"Left kidney", "(a,4)x", "(1;2)x", ""}) EXPECT_FALSE(ParseCommentAnnotation(other, x, y, text)) << other;
}

}  // namespace
}  // namespace korvia::viewer
