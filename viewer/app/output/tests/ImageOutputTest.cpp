#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvia/viewer/app/ImageOutput.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::app;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Folder {
public:
    Folder() : root_(fs::temp_directory_path() / ("korvia-output-" + std::to_string(::getpid()) + "-" + std::to_string(n_++))) {
        fs::create_directories(root_ / "store");
        fs::create_directories(root_ / "out");
    }
    ~Folder() {
        std::error_code ec;
        fs::permissions(root_, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // A stored object with contents of its own.
    std::string Stored(const std::string& name) const {
        const fs::path p = root_ / "store" / name;
        std::ofstream(p, std::ios::binary) << "DICM\x01\x02" << name << std::string(300, '\0');
        return p.string();
    }
    fs::path Out(const std::string& name) const { return root_ / "out" / name; }

private:
    static inline int n_ = 0;
    fs::path root_;
};

struct RecordingHost : SaveHost {
    std::vector<std::string> informed, errors, questions, progress;
    std::vector<std::size_t> saving;
    std::deque<bool> answers;
    void Inform(const std::string& text) override { informed.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void Error(const std::string& text) override { errors.push_back(text); }
    void Progress(const std::string& message, int) override { progress.push_back(message); }
    void Saving(std::size_t item) override { saving.push_back(item); }
};

SaveItem Item(const std::string& source, const std::string& modality, bool marked, int frame = 0, int visit = 0) {
    SaveItem i;
    i.source = source;
    i.modality = modality;
    i.marked = marked;
    i.frame = frame;
    i.visit = visit;
    i.label = fs::path(source).filename().string();
    return i;
}

}  // namespace

// Copies are the stored files byte for byte, numbered from 0 after the chosen name; a
// multi-frame object is copied once per display state, an image marked in two display states twice.
TEST(SaveMarkedFiles, CopiesEachMarkedFileByteForByteUnderNumberedNames) {
    Folder f;
    const std::string ct1 = f.Stored("ct1.dcm"), ct2 = f.Stored("ct2.dcm"), us = f.Stored("us.dcm"), other = f.Stored("ct3.dcm");
    const std::vector<SaveItem> items = {
        Item(ct1, "CT", true),     Item(other, "CT", false),  Item(us, "US", true, 0), Item(us, "US", false, 1),
        Item(us, "US", true, 3),   Item(ct2, "CT", true),     Item(ct2, "CT", true, 0, 1),
        Item(us, "US", true, 3, 1),  // the same object in a second display state: once more
    };
    RecordingHost host;
    const std::string base = f.Out("study").string();
    const SaveResult r = SaveMarkedFiles(items, base, host);
    ASSERT_EQ(r.written.size(), 5u);
    EXPECT_FALSE(r.stopped);
    const std::vector<std::string> sources = {ct1, us, ct2, ct2, us};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(r.written[i], base + "_" + std::to_string(i) + ".dcm");
        EXPECT_EQ(ReadFile(r.written[i]), ReadFile(sources[i])) << i;
    }
    EXPECT_FALSE(fs::exists(base + "_5.dcm"));
    EXPECT_EQ(host.saving, (std::vector<std::size_t>{0, 2, 5, 6, 7}));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_TRUE(host.informed.empty());
    EXPECT_EQ(host.progress.size(), 5u);
}

// A marked image that is no file here is told once and passed over; one not marked is not told of.
TEST(SaveMarkedFiles, ImagesThatAreNoFilesAreToldOnceAndSkipped) {
    Folder f;
    const std::string ct = f.Stored("ct.dcm");
    std::vector<SaveItem> items = {Item("", "CT", false), Item("", "CT", true), Item(ct, "CT", true), Item("", "MR", true)};
    items[1].label = "1.2.3";
    SaveItem headerless = Item(ct, "CT", true);
    headerless.hasHeader = false;
    items.push_back(headerless);
    RecordingHost host;
    const SaveResult r = SaveMarkedFiles(items, f.Out("a").string(), host);
    ASSERT_EQ(host.informed.size(), 1u);
    EXPECT_NE(host.informed[0].find("1.2.3"), std::string::npos) << host.informed[0];
    EXPECT_EQ(r.written, (std::vector<std::string>{f.Out("a").string() + "_0.dcm"}));
}

// A file in the way: the user is asked once; Yes overwrites it (read-only too) and every later
// one; No ends the command with the file as it was.
TEST(SaveMarkedFiles, ExistingFilesAreOverwrittenOnlyWhenTheUserAgrees) {
    for (bool yes : {false, true}) {
        Folder f;
        const std::string a = f.Stored("a.dcm"), b = f.Stored("b.dcm");
        const std::string base = f.Out("x").string();
        std::ofstream(base + "_0.dcm") << "old";
        std::ofstream(base + "_1.dcm") << "old";
        fs::permissions(base + "_0.dcm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        RecordingHost host;
        host.answers = {yes};
        const SaveResult r = SaveMarkedFiles({Item(a, "CT", true), Item(b, "CT", true)}, base, host);
        EXPECT_EQ(host.questions, (std::vector<std::string>{kAskOverwriteAll})) << yes;
        EXPECT_EQ(r.stopped, !yes);
        if (yes) {
            EXPECT_EQ(ReadFile(base + "_0.dcm"), ReadFile(a));
            EXPECT_EQ(ReadFile(base + "_1.dcm"), ReadFile(b));
            EXPECT_NE(fs::status(base + "_0.dcm").permissions() & fs::perms::owner_write, fs::perms::none) << "still read-only";
        } else {
            EXPECT_TRUE(r.written.empty());
            EXPECT_EQ(ReadFile(base + "_0.dcm"), "old");
        }
        EXPECT_TRUE(host.errors.empty());
    }
}

// A copy that cannot be made (the stored file went away, the folder cannot be written) is an
// error that ends the command, not a question of overwriting and not a success.
TEST(SaveMarkedFiles, AFailedCopyIsAnErrorAndEndsTheCommand) {
    Folder f;
    const std::string a = f.Stored("a.dcm"), gone = f.Stored("gone.dcm");
    fs::remove(gone);
    RecordingHost host;
    const SaveResult r = SaveMarkedFiles({Item(a, "CT", true), Item(gone, "CT", true), Item(a, "CT", true)}, f.Out("s").string(), host);
    EXPECT_EQ(r.written.size(), 1u);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(host.errors, (std::vector<std::string>{kSaveFileError}));
    EXPECT_TRUE(host.questions.empty());
    EXPECT_FALSE(fs::exists(f.Out("s").string() + "_1.dcm"));
}

TEST(ExportFormats, TheFilterGivesTheExtensionAndTheWriter) {
    const struct {
        int filter;
        const char* extension;
        int format;
    } cases[] = {{1, ".jpg", 1}, {2, ".bmp", 2}, {3, ".tif", 3}, {0, "", 0}, {4, "", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ExportExtension(c.filter), c.extension) << c.filter;
        EXPECT_EQ(ExportFormat(ExportExtension(c.filter)), c.format) << c.filter;
    }
}

namespace {

struct ScriptedExport : ExportHost {
    std::deque<std::optional<ExportChoice>> choices;
    bool automatic = false;
    int dialogs = 0;
    std::vector<std::string> asked, taken;
    std::optional<ExportChoice> AskPath() override {
        ++dialogs;
        if (choices.empty()) return std::nullopt;
        auto c = choices.front();
        choices.pop_front();
        return c;
    }
    bool AskAutoNaming(const std::string& prefix, const std::string& extension) override {
        asked.push_back(prefix + "|" + extension);
        return automatic;
    }
    void NameTaken(const std::string& name) override { taken.push_back(name); }
};

}  // namespace

// Three images with automatic naming: one dialog, one question, names img0001 …; a taken name
// gives the next free number without padding. The chosen type wins over a typed ending.
TEST(ExportNamer, AutomaticNamesAfterOneDialog) {
    Folder f;
    const std::string img = f.Out("img").string();
    std::ofstream(img + "0002.jpg") << "taken";
    const struct {
        const char* typed;
        int filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"img.jpg", 1, {img + "0001.jpg", img + "3.jpg", img + "0004.jpg"}},
        {"img.jpg", 3, {img + "0001.tif", img + "0002.tif", img + "0003.tif"}},
        {"img", 2, {img + "0001.bmp", img + "0002.bmp", img + "0003.bmp"}},
    };
    for (const auto& c : cases) {
        ScriptedExport host;
        host.automatic = true;
        host.choices = {ExportChoice{f.Out(c.typed).string(), c.filter}};
        ExportNamer namer(3, host);
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) names.push_back(namer.Next().value_or("(cancelled)"));
        EXPECT_EQ(names, c.expected) << c.typed << " " << c.filter;
        EXPECT_EQ(host.dialogs, 1);
        EXPECT_EQ(host.asked, (std::vector<std::string>{img + "|" + ExportExtension(c.filter)}));
    }
    ScriptedExport host;
    host.automatic = true;
    host.choices = {ExportChoice{img + ".jpg", 1}};
    ExportNamer namer(3, host);
    namer.Next();
    namer.Next();
    EXPECT_EQ(host.taken, (std::vector<std::string>{img + "0002.jpg"}));
}

// Without automatic naming each image has its dialog; a cancel ends the export; a single
// image is never asked about numbering.
TEST(ExportNamer, WithoutAutomaticNamingEveryImageAsksAndCancelEnds) {
    ScriptedExport host;
    host.choices = {ExportChoice{"/tmp/a.jpg", 1}, ExportChoice{"/tmp/b.bmp", 1}, std::nullopt};
    ExportNamer namer(3, host);
    EXPECT_EQ(namer.Next(), "/tmp/a.jpg");
    EXPECT_EQ(namer.Next(), "/tmp/b.jpg");
    EXPECT_EQ(namer.Next(), std::nullopt);
    EXPECT_EQ(host.dialogs, 3);
    EXPECT_EQ(host.asked.size(), 1u);

    ScriptedExport single;
    single.automatic = true;
    single.choices = {ExportChoice{"/tmp/one", 3}};
    ExportNamer one(1, single);
    EXPECT_EQ(one.Next(), "/tmp/one.tif");
    EXPECT_TRUE(single.asked.empty());
}

// Only plain UIDs make a path in the storage folder, and only an existing file is one to copy.
TEST(StoredFileLocation, PlainUidsOfAnExistingFileOnly) {
    Folder f;
    const fs::path dir = fs::path(f.Stored("x")).parent_path();
    fs::create_directories(dir / "1.2" / "1.2.3");
    std::ofstream(dir / "1.2" / "1.2.3" / "1.2.3.4.dcm") << "DICM";
    EXPECT_EQ(StoredFileLocation(dir.string(), "1.2", "1.2.3", "1.2.3.4"), (dir / "1.2" / "1.2.3" / "1.2.3.4.dcm").string());
    EXPECT_EQ(StoredFileLocation(dir.string(), "1.2", "1.2.3", "1.2.3.5"), "");
    EXPECT_EQ(StoredFileLocation("", "1.2", "1.2.3", "1.2.3.4"), "");
    for (const char* bad : {"..", "../1.2", "1.2/..", "1.2\\3", ""})
        EXPECT_EQ(StoredFileLocation(dir.string(), bad, "1.2.3", "1.2.3.4"), "") << bad;
    EXPECT_EQ(StoredFileLocation(dir.string(), "1.2", "1.2.3", "../../x"), "");
}
