// The export manager with fake plug-ins and a fake disc user interface: start-up results, the
// loader, the basic package, the stages, the audit entries, the other files and their clean-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvia/audit/AuditLog.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/disc/test/Language.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

// The export manager's texts (its own table).
namespace korvia::disc {
// Declared by hand, so the namespace and signature must match the definition or the test program
// does not link. The language test at the end of the file uses it.
std::string PipelineText(unsigned id);
}

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;

// Stands in for the dialogs. A test sets the three result codes and the choices before Run, where
// 0 means success. The manager refers to this object, so a change between two runs takes effect
// without building a new manager.
struct FakeUI : IDiscUserInterface {
    int initResult = 0, setupResult = 0, getResult = 0;
    // Copy of what the manager handed over at Initialize, kept so that a test can look at it after
    // Run has returned.
    CDUIINIT seen;
    CDUIRESULT result;
    int Initialize(CDUIINIT* init) override {
        seen = *init;
        return initResult;
    }
    void Uninitialize() override {}
    int DisplaySetup() override { return setupResult; }
    int GetResult(CDUIRESULT* out) override {
        // A failure leaves the caller's structure untouched, so the manager has to go by the
        // return code and not by the contents.
        if (getResult) return getResult;
        *out = result;
        return 0;
    }
    ProgressFunction Progress() override { return nullptr; }
};

// Errors and retry questions go into the same list, so tests can check the order in which the user
// would see them.
struct FakeMessages : IDiscMessages {
    std::vector<std::string> shown;
    std::vector<bool> answers;  // Retry answers, in order; Cancel when none is left
    void ShowError(const std::string& text) override { shown.push_back(text); }
    bool AskRetry(const std::string& text) override {
        shown.push_back(text);
        // An empty list means Cancel. With answers = {true} the first question is answered Retry
        // and a second one Cancel, so a burner that keeps failing cannot loop for ever.
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

struct Recorder : DiscAuditLog {
    std::vector<std::string> entries;
    bool fail = false;
    void WriteLogEntry(std::uint32_t id, std::string a, std::string b, std::string c, std::string d) override {
        // Throws before anything is stored, so entries stays empty when fail is set.
        if (fail) throw korvia::audit::KorviaException("Failed to log audit event.");
        entries.push_back(std::to_string(id) + " " + a + " " + b + " " + c + " " + d);
    }
};

// A file that is missing or cannot be opened gives an empty string and no error. Calls relies on
// this when no plug-in has written to the log yet.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a complete, valid export for each test, which then changes only what it is about. The
// managers are locals of the tests, so they end before ui_ and messages_, to which they hold
// references.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        tools_ = root_.path() / "tools";
        install_ = root_.path() / "install";
        fs::create_directories(tools_ / "CDPackagerLibs");
        fs::create_directories(tools_ / "CDBurnerLibs");
        fs::create_directories(install_);
        log_ = root_.path() / "calls.log";
        // The fake plug-ins find their log through the environment. It has to be set before a
        // library is loaded and called, or Calls would find nothing.
        setenv("FAKE_DISC_LOG", log_.c_str(), 1);
        // The environment outlives a test within the same process, and the failing-packager test
        // ends with its PA flag still set. Without this reset a later test could meet a plug-in
        // that fails on purpose.
        for (const char* tag : {"PA", "PB", "BU"}) unsetenv((std::string("FAKE_DISC_FAIL_") + tag).c_str());
        args_.strToolsFolder = tools_.string();
        args_.strInstallFolder = install_.string();
        args_.fCapacity = 650;
        // This folder is not created here: Run has to make the last level of the path itself.
        file_.strExportFolder = (root_.path() / "export").string();
        file_.fSize = 1;
        source_ = root_.path() / "store";
        fs::create_directories(source_);
        // Two patients, three studies, one series of two images each.
        for (int p = 0; p < 2; ++p) {
            PATIENTNODE patient;
            patient.strPatientId = "PID" + std::to_string(p);
            patient.strPatientName = "NAME^" + std::to_string(p);
            // Patient 0 gets two studies and patient 1 gets one, so a mix-up of patient and study
            // numbers shows in the results.
            for (int s = 0; s < (p == 0 ? 2 : 1); ++s) {
                STUDYNODE study;
                study.strStudyInstanceUID = "1.2." + std::to_string(p) + "." + std::to_string(s);
                study.strAccessionNumber = "ACC" + std::to_string(p) + std::to_string(s);
                SERIESNODE series;
                series.strSeriesInstanceUID = study.strStudyInstanceUID + ".1";
                for (int i = 0; i < 2; ++i) {
                    IMAGENODE image;
                    image.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
                    image.strSOPInstanceUID = series.strSeriesInstanceUID + "." + std::to_string(i);
                    image.strStoragePath = (source_ / (image.strSOPInstanceUID + ".dcm")).string();
                    // The content of each file is its own identifier, so a copy tells which source
                    // it came from. The temporary stream closes at the end of the statement, so
                    // the data is on disk before a test reads it.
                    std::ofstream(image.strStoragePath) << image.strSOPInstanceUID;
                    series.vImages.push_back(image);
                }
                // push_back stores a copy, so each level must be complete before it is added to
                // the one above. An image added to series after this line would be lost.
                study.vSeries.push_back(series);
                patient.vStudies.push_back(study);
            }
            file_.vPatients.push_back(patient);
        }
        // A pointer and not a copy: what a test later changes in file_ is also what the manager
        // reads through the choices.
        ui_.result.pExportFile = &file_;
        ui_.result.strDiscFolder = "DISC1";
    }
    // Must run before Initialize, which does the loading. copy_file throws if the library is
    // already there, so each one can be installed once per test.
    void Install(const char* lib, const char* folder) {
        fs::copy_file(fs::path(DISC_FAKE_DIR) / lib, tools_ / folder / lib);
    }
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(log_));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Compares the whole line, so "BU burn" does not match a longer entry that merely begins with
    // it.
    bool Called(const std::string& line) {
        auto c = Calls();
        return std::find(c.begin(), c.end(), line) != c.end();
    }

    // Declared first and therefore destroyed last, after the members that refer to paths below it.
    korvia::test::TempRoot root_;
    fs::path tools_, install_, log_, source_;
    CDUIARGUMENTS args_;
    CCDExportFile file_;
    FakeUI ui_;
    FakeMessages messages_;
};

// One manager is initialized again and again, so a refused attempt must not spoil the next. The
// results are 10 for the tools folder, 9 for the install folder and 11 for the capacity.
TEST_F(Pipeline, InitializeChecksFoldersThenCapacity) {
    CKorviaDiscPipeline manager(ui_, messages_);
    CDUIARGUMENTS a = args_;
    // A path of nothing but slashes counts as a bad folder, although the system would resolve it
    // to the root directory.
    a.strToolsFolder = "///";
    EXPECT_EQ(manager.Initialize(true, &a), 10);
    a = args_;
    a.strToolsFolder = (root_.path() / "missing").string();
    EXPECT_EQ(manager.Initialize(true, &a), 10);
    a = args_;
    a.strInstallFolder = (root_.path() / "missing").string();
    // Both the install folder and the capacity are bad here. The result 9, not 11, shows that the
    // folders are checked first.
    a.fCapacity = 0;
    EXPECT_EQ(manager.Initialize(true, &a), 9);
    a = args_;
    a.fCapacity = 0;
    EXPECT_EQ(manager.Initialize(true, &a), 11);
    a = args_;
    // A trailing slash on an otherwise good folder is accepted.
    a.strToolsFolder += "/";
    EXPECT_EQ(manager.Initialize(true, &a), 0);
    // Both plug-in folders exist but are empty, and the flags are still true. They say that the
    // folder was there, not that a usable library was found in it.
    EXPECT_TRUE(manager.GetCapabilities()->bPackagerLibsLoaded);
    EXPECT_TRUE(manager.GetCapabilities()->bBurnerLibsLoaded);
    // An empty burner folder is reported.
    EXPECT_EQ(messages_.shown.back(), "CreateBurnerObjects:: 0 Burner DLLs loaded - can't create Burner objects.");
}

TEST_F(Pipeline, LoaderSkipsBadLibrariesAndFreesObjectsBeforeLibraries) {
    // Sorted names: fake_nofactory first, then the good one, then the one whose factory is null.
    Install("fake_nofactory.so", "CDPackagerLibs");
    Install("fake_pak_a.so", "CDPackagerLibs");
    Install("fake_nullfactory.so", "CDPackagerLibs");
    Install("fake_burner.so", "CDBurnerLibs");
    {
        // The inner scope ends the manager before the log is read, so the log covers its whole
        // life.
        CKorviaDiscPipeline manager(ui_, messages_);
        ASSERT_EQ(manager.Initialize(true, &args_), 0);
        // A failing first library no longer hides the good one after it.
        EXPECT_TRUE(manager.GetCapabilities()->bPackagerLibsLoaded);
        // Three libraries lie in the folder, but just one yields an object. The other two are
        // passed over without making Initialize fail.
        EXPECT_EQ(manager.Packagers().size(), 1u);
        EXPECT_EQ(manager.Burners().size(), 1u);
        manager.Destroy();
        EXPECT_TRUE(manager.Packagers().empty());
    }
    auto calls = Calls();
    // Burners are created and deleted before packagers, and both objects go before either factory.
    // Code and vtables live in the libraries, so an object deleted after its library was unloaded
    // would crash. The exact match also shows that ending the manager after Destroy deletes
    // nothing twice.
    std::vector<std::string> expected = {"BU create", "PA create", "BU delete", "PA delete", "BU factory-delete",
                                         "PA factory-delete"};
    EXPECT_EQ(calls, expected);
}

TEST_F(Pipeline, MissingPluginFolderCreatesNoObjects) {
    // Works because the folder is still empty; fs::remove throws on a folder with contents.
    fs::remove(tools_ / "CDBurnerLibs");
    Install("fake_pak_a.so", "CDPackagerLibs");
    CKorviaDiscPipeline manager(ui_, messages_);
    // A missing plug-in folder is not a start-up error, unlike a missing tools folder. It shows in
    // the capability flag and in the empty list.
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    EXPECT_FALSE(manager.GetCapabilities()->bBurnerLibsLoaded);
    EXPECT_TRUE(manager.Burners().empty());
    EXPECT_EQ(manager.Packagers().size(), 1u);
}

TEST_F(Pipeline, BasicPackageCopiesTheNumberedTreeWithoutAudit) {
    Install("fake_burner.so", "CDBurnerLibs");
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    // No packager is installed or chosen: the manager makes the basic package itself and hands it
    // to the burner.
    ui_.result.bBasicPackage = true;
    ui_.result.strBurnerId = "{BU}";
    Recorder audit;
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunDone);
    fs::path dicom = fs::path(file_.strExportFolder) / "DISC1/BASICPAK/DICOM";
    // Folder numbers are positions in the lists, not identifiers. Image 1.2.0.0.1.1 is the second
    // image of the first series, so it lands in PATIENT0/STUDY0/SERIES0/IMAGE1.
    EXPECT_EQ(ReadFile(dicom / "PATIENT0/STUDY0/SERIES0/IMAGE1"), "1.2.0.0.1.1");
    EXPECT_EQ(ReadFile(dicom / "PATIENT0/STUDY1/SERIES0/IMAGE0"), "1.2.0.1.1.0");
    EXPECT_EQ(ReadFile(dicom / "PATIENT1/STUDY0/SERIES0/IMAGE1"), "1.2.1.0.1.1");
    EXPECT_TRUE(audit.entries.empty());
    // Each package appears as [name|id]. The basic package has neither, which leaves [|], but it
    // still counts as one package.
    EXPECT_TRUE(Called("BU initialize DISC1 [|]"));
    EXPECT_TRUE(Called("BU burn"));
    EXPECT_TRUE(Called("BU remove"));

    // A second run into the same disc folder fails at BASICPAK and is reported as a failure.
    messages_.shown.clear();
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunPackagingFailed);
    // ASSERT and not EXPECT, because the next lines index into the list and must not run if it is
    // shorter.
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(messages_.shown[0], "CopyDICOMFiles:: Unable to create required directory: " +
                                      (fs::path(file_.strExportFolder) / "DISC1/BASICPAK").string());
    EXPECT_EQ(messages_.shown[1], "Run:: Errors in packaging stage - no valid packages to burn.");
}

TEST_F(Pipeline, MissingImageIsReportedOnEveryLevel) {
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    // Drops the start-up message about the empty burner folder, so that the exact comparison below
    // sees the messages of Run alone.
    messages_.shown.clear();
    // Patient 0, study 1, image 0, that is 1.2.0.1.1.0.dcm. The path is kept because the first
    // expected message quotes it.
    std::string missing = file_.vPatients[0].vStudies[1].vSeries[0].vImages[0].strStoragePath;
    fs::remove(missing);
    ui_.result.bBasicPackage = true;
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunPackagingFailed);
    fs::path study = fs::path(file_.strExportFolder) / "DISC1/BASICPAK/DICOM/PATIENT0/STUDY1";
    // The failure travels from the inside out, and each level adds its own line. The series is
    // named by its target folder, the study by its UID and the patient by its ID.
    std::vector<std::string> expected = {
        "CopySeries:: Unable to copy DICOM image - " + missing,
        "CopyStudy:: Unable to copy series - " + (study / "SERIES0").string(),
        "CopyPatient:: Unable to copy study - 1.2.0.1",
        "CopyDICOMFiles:: Unable to copy patient - PID0",
        "Run:: Errors in packaging stage - no valid packages to burn.",
    };
    EXPECT_EQ(messages_.shown, expected);
}

TEST_F(Pipeline, PackagersAuditInStudyOrderAndBurnerGetsEveryPackage) {
    Install("fake_pak_a.so", "CDPackagerLibs");
    Install("fake_pak_b.so", "CDPackagerLibs");
    Install("fake_burner.so", "CDBurnerLibs");
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    // Initialize has loaded the plug-ins but not yet spoken to the dialogs. They learn of the
    // packagers during Run, as the same check shows afterwards with a size of 2.
    EXPECT_EQ(ui_.seen.vPackagerInfos.size(), 0u);
    // No plug-in has the id {XX}. Such a choice is skipped: the run still succeeds and the burner
    // receives two packages, not three.
    ui_.result.vPackagerIds = {"{PA}", "{PB}", "{XX}"};
    ui_.result.strBurnerId = "{BU}";
    Recorder audit;
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunDone);
    ASSERT_EQ(ui_.seen.vPackagerInfos.size(), 2u);
    EXPECT_TRUE(ui_.seen.bBurnersPresent);
    // One entry for each study, whatever the number of packagers: two packagers and three studies
    // make three entries, not six.
    std::vector<std::string> expected = {"110106 1.2.0.0 ACC00 PID0 NAME^0", "110106 1.2.0.1 ACC01 PID0 NAME^0",
                                         "110106 1.2.1.0 ACC10 PID1 NAME^1"};
    EXPECT_EQ(audit.entries, expected);
    EXPECT_TRUE(Called("BU initialize DISC1 [Fake PA|{PA}] [Fake PB|{PB}]"));
    EXPECT_TRUE(Called("BU remove"));

    // With the audit flag off nothing is written.
    Recorder quiet;
    fs::remove_all(fs::path(file_.strExportFolder) / "DISC1");
    EXPECT_EQ(manager.Run(&file_, &quiet, false), kRunDone);
    EXPECT_TRUE(quiet.entries.empty());

    // An audit failure is shown and the export goes on.
    Recorder failing;
    failing.fail = true;
    messages_.shown.clear();
    // The text of the exception reaches the user unchanged, while the result of the run stays
    // kRunDone.
    EXPECT_EQ(manager.Run(&file_, &failing, true), kRunDone);
    ASSERT_FALSE(messages_.shown.empty());
    EXPECT_EQ(messages_.shown[0], "Failed to log audit event.");
}

TEST_F(Pipeline, FailingPackagerStopsTheStageAndIsNotReportedAsSuccess) {
    Install("fake_pak_a.so", "CDPackagerLibs");
    Install("fake_pak_b.so", "CDPackagerLibs");
    Install("fake_burner.so", "CDBurnerLibs");
    // Set before the manager exists, so the flag is in place whenever the plug-in looks at it.
    setenv("FAKE_DISC_FAIL_PA", "1", 1);
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    ui_.result.vPackagerIds = {"{PA}", "{PB}"};
    ui_.result.strBurnerId = "{BU}";
    Recorder audit;
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunPackagingFailed);
    // The stage ends at the first failure: PB was chosen too but is never asked, and the burner
    // does not start.
    EXPECT_FALSE(Called("PB package"));
    EXPECT_FALSE(Called("BU burn"));
    EXPECT_TRUE(audit.entries.empty());
    EXPECT_EQ(messages_.shown.back(), "Run:: Errors in packaging stage - no valid packages to burn.");
    // The message naming the packager comes directly before the closing one of the stage, hence
    // the second from the end.
    EXPECT_EQ(messages_.shown[messages_.shown.size() - 2], "PerformPackaging:: Errors encountered during packaging - Fake PA");

    // The half-made package is gone, so the same title serves the next export.
    const fs::path disc = fs::path(file_.strExportFolder) / "DISC1";
    EXPECT_FALSE(fs::exists(disc));
    unsetenv("FAKE_DISC_FAIL_PA");
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunDone);
    EXPECT_TRUE(fs::is_directory(disc / "PA"));

    // A folder that stood there before the export is not the failed package's to take.
    setenv("FAKE_DISC_FAIL_PA", "1", 1);
    std::ofstream(disc / "kept.txt") << "kept";
    EXPECT_EQ(manager.Run(&file_, &audit, true), kRunPackagingFailed);
    EXPECT_TRUE(fs::exists(disc / "kept.txt"));
}

TEST_F(Pipeline, BurnRetryAndCancel) {
    Install("fake_pak_a.so", "CDPackagerLibs");
    Install("fake_burner.so", "CDBurnerLibs");
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    ui_.result.vPackagerIds = {"{PA}"};
    ui_.result.strBurnerId = "{BU}";

    setenv("FAKE_DISC_FAIL_BU", "1", 1);
    // One Retry is enough for success: the flag makes a single burn fail, which is why it is set
    // again for the next case. Two burn lines in the log are the failed try and the good one.
    messages_.answers = {true};
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunDone);
    auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BU burn"), 2);
    // The retry question is the last text shown. It joins the burner's name and, on a new line,
    // the burner's own last message.
    EXPECT_EQ(messages_.shown.back(), "PerformBurn:: Errors encountered during burning - Fake BU\ndrive not ready");

    // The log is appended to over the whole test. Without removing it, Called would find the lines
    // of the first run.
    fs::remove(log_);
    fs::remove_all(fs::path(file_.strExportFolder) / "DISC1");
    setenv("FAKE_DISC_FAIL_BU", "1", 1);
    // The answers are used up, so the question is answered Cancel. The package must then stay on
    // disk, which is why no remove call is expected.
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunBurnFailed);
    EXPECT_TRUE(Called("BU burn"));
    EXPECT_FALSE(Called("BU remove"));

    // A chosen burner that is not loaded: reported, and the run still cleans up.
    ui_.result.strBurnerId = "{NONE}";
    fs::remove_all(fs::path(file_.strExportFolder) / "DISC1");
    // Packaging succeeds before the burner is looked up, so an unknown id counts as a burn failure
    // and not as a packaging failure.
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunBurnFailed);
    EXPECT_EQ(messages_.shown.back(), "Run:: Errors encountered during initialization of Burner component.");
}

TEST_F(Pipeline, CancelledSetupAndFailedUIAreNotSuccess) {
    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    messages_.shown.clear();
    // Leaving the dialog is the user's own choice, so the run ends with its own result and without
    // an error message.
    ui_.setupResult = 2;
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunCancelledOrNoFolder);
    EXPECT_TRUE(messages_.shown.empty());
    ui_.setupResult = 0;
    // Each fault is set back before the next one, because Run stops at the first step that fails
    // and would not reach the later ones.
    ui_.initResult = 5;
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunUIFailed);
    ui_.initResult = 0;
    ui_.getResult = 1;
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunNoChoices);
    CCDExportFile orphan = file_;
    // Several levels are missing here and Run refuses, while the single missing level of the usual
    // export folder is created. getResult is still 1, so this result also shows that the folder is
    // dealt with before the choices are fetched.
    orphan.strExportFolder = (root_.path() / "no/such/parent").string();
    EXPECT_EQ(manager.Run(&orphan, nullptr, false), kRunCancelledOrNoFolder);
    EXPECT_EQ(messages_.shown.back(), "Run:: Can't create required directory: " + orphan.strExportFolder);
}

TEST_F(Pipeline, PackageOnlyCopiesOtherFilesWithoutOverwritingAndBurnsNothing) {
    Install("fake_pak_a.so", "CDPackagerLibs");
    Install("fake_burner.so", "CDBurnerLibs");
    fs::path other = root_.path() / "other";
    fs::create_directories(other / "docs/deep");
    fs::create_directories(other / ".hidden");
    std::ofstream(other / "docs/deep/report.txt") << "new";
    std::ofstream(other / "readme.txt") << "readme";
    std::ofstream(other / ".hidden/secret") << "x";
    file_.bIncludeOtherFiles = true;
    file_.strOtherFilesFolder = other.string();
    // Puts the other files below DISC1/Extras instead of directly into the disc folder.
    file_.bCreateTopLevelFolder = true;
    file_.strTopLevelFolder = "Extras";
    fs::path dest = fs::path(file_.strExportFolder) / "DISC1/Extras";
    fs::create_directories(dest);
    // Same name as a source file but different content, so an overwrite would show as "readme" in
    // place of "old".
    std::ofstream(dest / "readme.txt") << "old";

    CKorviaDiscPipeline manager(ui_, messages_);
    ASSERT_EQ(manager.Initialize(true, &args_), 0);
    ui_.result.vPackagerIds = {"{PA}"};
    ui_.result.strBurnerId = "{BU}";
    // A burner is installed and chosen all the same, so the absence of its calls comes from this
    // flag alone.
    ui_.result.bPackageOnly = true;
    EXPECT_EQ(manager.Run(&file_, nullptr, false), kRunDone);
    EXPECT_EQ(ReadFile(dest / "docs/deep/report.txt"), "new");
    EXPECT_EQ(ReadFile(dest / "readme.txt"), "old");
    EXPECT_FALSE(fs::exists(dest / ".hidden"));
    EXPECT_FALSE(Called("BU initialize DISC1 [Fake PA|{PA}]"));
    EXPECT_FALSE(Called("BU burn"));
}

TEST_F(Pipeline, CleanUpKeepsPermanentFoldersOfAStagingFolderOnly) {
    fs::path other = root_.path() / "other";
    // Inner will be listed as permanent and Gone will not, though both lie in a permanent folder:
    // being inside one does not protect a sub-folder.
    for (const char* d : {"Keep/Inner", "Keep/Gone", "Drop/x"}) fs::create_directories(other / d);
    std::ofstream(other / "Keep/file.txt") << "1";
    std::ofstream(other / "Keep/Inner/file.txt") << "1";
    std::ofstream(other / "top.txt") << "1";
    file_.bRemoveOtherFiles = true;
    file_.strOtherFilesFolder = other.string() + "/";
    CDUIRESULT choices;
    choices.pExportFile = &file_;
    // Initialize is not called; the clean-up works from the choices alone.
    CKorviaDiscPipeline manager(ui_, messages_);

    // Without the dialogs' PermFolders.dat the folder is not a staging folder: nothing is deleted.
    manager.CleanUpOtherFiles(&choices);
    EXPECT_TRUE(fs::exists(other / "Drop/x"));
    EXPECT_EQ(messages_.shown.size(), 1u);

    // The list holds relative paths with backslashes, so ".\\Keep\\Inner" has to be matched to
    // Keep/Inner on disk. A comparison without that conversion would delete the permanent folders.
    WritePermFolders((other / "PermFolders.dat").string(), {".\\Keep", ".\\Keep\\Inner"});
    EXPECT_EQ(ReadPermFolders((other / "PermFolders.dat").string()),
              (std::vector<std::string>{".\\Keep", ".\\Keep\\Inner"}));
    // Permanent folders survive but are emptied of files at every depth. Files directly in the top
    // folder, such as top.txt, are left alone.
    manager.CleanUpOtherFiles(&choices);
    EXPECT_FALSE(fs::exists(other / "Drop"));
    EXPECT_FALSE(fs::exists(other / "Keep/Gone"));
    EXPECT_FALSE(fs::exists(other / "Keep/file.txt"));
    EXPECT_FALSE(fs::exists(other / "Keep/Inner/file.txt"));
    EXPECT_TRUE(fs::is_directory(other / "Keep/Inner"));
    EXPECT_TRUE(fs::exists(other / "top.txt"));

    // An empty list loses every sub-folder.
    WritePermFolders((other / "PermFolders.dat").string(), {});
    CKorviaDiscPipeline fresh(ui_, messages_);
    fresh.CleanUpOtherFiles(&choices);
    EXPECT_FALSE(fs::exists(other / "Keep"));
}

TEST_F(Pipeline, ExportFileCheckNamesEachFault) {
    CKorviaDiscPipeline manager(ui_, messages_);
    EXPECT_FALSE(manager.ExportFileMalFormed(&file_));
    // Two faults at different levels, to show that the check goes on after the first. The image is
    // reported before its patient, so a patient's contents are checked before its own fields.
    file_.vPatients[1].vStudies[0].vSeries[0].vImages[0].strSOPClassUID.clear();
    file_.vPatients[1].strPatientId.clear();
    EXPECT_TRUE(manager.ExportFileMalFormed(&file_));
    std::vector<std::string> expected = {"ExportFileProperlyFormed:: Image missing SOPClassUID.",
                                         "ExportFileProperlyFormed:: Patient missing UID"};
    // The list was not cleared after the first call, so this also proves that a well-formed export
    // file produces no message.
    EXPECT_EQ(messages_.shown, expected);
    file_.fSize = 0;
    EXPECT_TRUE(manager.ExportFileMalFormed(&file_));
}

// What an export does unless the dialogs say otherwise.
TEST(DiscContract, AnExportBeepsEjectsTestWritesAndMarksItsStructureUnlessTold) {
    CCDExportFile file;
    EXPECT_TRUE(file.bBeepAfter && file.bEjectAfter && file.bTestWrite && file.bStructureFlag);
    // The burner's own structure must start with the same four values, or a burner set up without
    // the dialogs would behave differently.
    CDBURNERINIT init;
    EXPECT_TRUE(init.bBeepAfter && init.bEjectAfter && init.bTestWrite && init.bStructureFlag);
}

// The language of the settings picks its table where one is installed; the texts it lacks come
// from the built-in ones.
TEST(DiscTexts, DiscPipelineTakesTheTableOfTheUsersLanguage) {
    // The installed table has one line, an id and a text parted by a tab. 5000 must come from it,
    // and 5001, which it lacks, from the built-in texts.
    korvia::disc::test::ExpectTheTableOfTheUsersLanguage("DiscPipeline", "5000\tAndere Dateien brennen\n", [] {
        return PipelineText(5000) == "Andere Dateien brennen" && PipelineText(5001) == "正在添加其他文件 ...";
    });
}

}  // namespace
