// A whole export through the real plug-ins: the manager loads DiscIndexer and DiscWriter, packages
// a dcmtk-made image with a DICOMDIR and writes the package as an ISO image file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Packager.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/disc/test/IsoImage.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;

// Scripted user interface without a window. It answers the pipeline with the `result` the test
// filled in beforehand and keeps the packager names the pipeline offers, so one object serves as
// both input and probe.
struct UI : IDiscUserInterface {
    CDUIRESULT result;
    std::vector<std::string> packagers;
    int Initialize(CDUIINIT* init) override {
        for (const auto& p : init->vPackagerInfos) packagers.push_back(p.strName);
        return 0;
    }
    void Uninitialize() override {}
    int DisplaySetup() override { return 0; }
    // This copies the struct, but `pExportFile` inside it remains a pointer to the test's own
    // `file`, which therefore has to outlive the run.
    int GetResult(CDUIRESULT* out) override {
        *out = result;
        return 0;
    }
    ProgressFunction Progress() override { return nullptr; }
};

// Collects what would be shown to the user. Answering false to `AskRetry` makes a failed step end
// the run, where true would ask for the same step again with nobody there to fix the cause.
struct Messages : IDiscMessages {
    std::vector<std::string> shown;
    void ShowError(const std::string& text) override { shown.push_back(text); }
    bool AskRetry(const std::string& text) override {
        shown.push_back(text);
        return false;
    }
};

TEST(DiscExport, PackagesAndBurnsAnIsoImageThroughThePlugins) {
    // The skip leaves the test body at once, before a folder or a setting is made.
    for (const char* tool : {"dump2dcm", "xorriso"})
        if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    korvia::test::TempRoot root;
    fs::path tools = root.path() / "tools", install = root.path() / "install";
    fs::create_directories(tools / "CDPackagerLibs");
    fs::create_directories(tools / "CDBurnerLibs");
    fs::create_directories(install);
    // These two libraries are the whole content of the plug-in folders. The exact one-name
    // packager list expected further down depends on that.
    fs::copy_file(fs::path(DISC_PLUGIN_DIR) / "CDPackagerLibs/DiscIndexer.so", tools / "CDPackagerLibs/DiscIndexer.so");
    fs::copy_file(fs::path(DISC_PLUGIN_DIR) / "CDBurnerLibs/DiscWriter.so", tools / "CDBurnerLibs/DiscWriter.so");
    fs::path iso = root.path() / "disc.iso";
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    // xorriso takes a `stdio:` address as an ordinary file in place of a drive, so the burn ends
    // in `disc.iso`, which is read back below.
    key->SetString("Disc Recorder Devices", "stdio:" + iso.string());

    fs::path dump = root.path() / "image.dump", image = root.path() / "image.dcm";
    // The temporary stream is closed at the end of this statement, so the dump is complete on disk
    // before dump2dcm reads it. The pixel value has four bytes because the image is 2 rows by 2
    // columns of 8 bits.
    std::ofstream(dump) << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
                           "(0008,0018) UI [1.2.3.1.1.1]\n(0008,0060) CS [OT]\n(0010,0010) PN [DOE^JOHN]\n"
                           "(0010,0020) LO [PID1]\n(0020,000d) UI [1.2.3.1]\n(0020,000e) UI [1.2.3.1.1]\n"
                           "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
                           "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                           "(7fe0,0010) OB 01\\02\\03\\04\n";
    ASSERT_EQ(korvia::test::RunTool("dump2dcm +te '" + dump.string() + "' '" + image.string() + "'"), 0);

    CCDExportFile file;
    file.strExportFolder = (root.path() / "export").string();
    file.fSize = 1;
    file.bTestWrite = false;
    file.bEjectAfter = false;
    file.bBeepAfter = false;
    // The tree repeats the identifiers written into the dump above. The two have to be changed
    // together, as nothing here reads them back from the image.
    PATIENTNODE patient;
    patient.strPatientId = "PID1";
    patient.strPatientName = "DOE^JOHN";
    STUDYNODE study;
    study.strStudyInstanceUID = "1.2.3.1";
    study.strStudyDate = "20240111";
    study.strStudyTime = "101010";
    study.strStudyID = "S1";
    SERIESNODE series;
    series.strSeriesInstanceUID = "1.2.3.1.1";
    series.strModality = "OT";
    IMAGENODE one;
    one.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
    one.strSOPInstanceUID = "1.2.3.1.1.1";
    one.strStoragePath = image.string();
    series.vImages.push_back(one);
    study.vSeries.push_back(series);
    patient.vStudies.push_back(study);
    file.vPatients.push_back(patient);

    UI ui;
    Messages messages;
    ui.result.pExportFile = &file;
    ui.result.strDiscFolder = "KORVIA_DISC";
    // Packager and burner are chosen by identifier, so these strings have to equal what the two
    // copied plug-ins report.
    ui.result.vPackagerIds = {"{BAD61C22-D893-453a-BB09-B1AA7F71D692}"};
    ui.result.strBurnerId = "{3913F558-778E-4b19-A78B-DFF7173B66AE}";
    CKorviaDiscPipeline manager(ui, messages);
    CDUIARGUMENTS args;
    args.strToolsFolder = tools.string();
    args.strInstallFolder = install.string();
    args.fCapacity = 650;
    // A failed start ends the test here, so `Run` isn't tried on a manager without its plug-ins.
    ASSERT_EQ(manager.Initialize(true, &args), 0);
    EXPECT_EQ(manager.Run(&file, nullptr, false), kRunDone);
    // Each text shown becomes a failure of its own, which puts the cause of a bad run into the log
    // beside the state.
    for (const auto& m : messages.shown) ADD_FAILURE() << m;
    EXPECT_EQ(ui.packagers, std::vector<std::string>{"DICOMDIR (Legacy)"});
    auto paths = korvia::disc::test::IsoPaths(iso);
    // The contents of the package folder land at the root of the image: the paths expected here
    // don't begin with KORVIA_DISC.
    EXPECT_TRUE(paths.count("/DICOMDIR")) << korvia::disc::test::Listing(paths);
    EXPECT_TRUE(paths.count("/DICOM/PA000000/ST000000/SE000000/IM000000")) << korvia::disc::test::Listing(paths);
    manager.Destroy();
}

// The light viewer that `cmake --install` puts below a prefix is where an export run from that
// installation takes it: every file the packager copies, and a program that finds the suite's
// libraries in its own folder.
TEST(DiscExport, TheInstalledLightViewerIsWhereTheExportTakesItFrom) {
    korvia::test::TempRoot root;
    const fs::path prefix = root.path() / "prefix";
    std::string out;
    // The error stream is merged into `out`, so a failed install prints its reason with the
    // assertion.
    ASSERT_EQ(korvia::test::RunTool("'" DISC_CMAKE "' --install '" DISC_BUILD_DIR "' --component KorviaLite --prefix '" +
                                        prefix.string() + "' 2>&1", &out), 0) << out;
    korvia::test::ScopedEnv installed("KORVIA_INSTALL_DIR", prefix.string());
    const fs::path lite = fs::path(DiscProgramFolder()) / kLightViewerFolder;
    EXPECT_EQ(lite, prefix / "bin/KorviaLite");
    // The list is the packager's own, so a file added to it without a matching install rule fails
    // here.
    for (const auto& entry : LightViewerFiles()) EXPECT_TRUE(fs::is_regular_file(lite / entry)) << entry;
    // Without LD_LIBRARY_PATH the loader has to find the suite's libraries through the path stored
    // in the program, as it would on a user's machine.
    ASSERT_EQ(korvia::test::RunTool("env -u LD_LIBRARY_PATH ldd '" + (lite / "bin/korvia-lite").string() + "'", &out), 0) << out;
    // The comparison is textual: the loader reports the path with `bin/..` left in, so the
    // expected string is spelled the same way and not normalised.
    EXPECT_NE(out.find((lite / "bin/../lib/libDicoraCore.so").string()), std::string::npos) << out;
    EXPECT_EQ(out.find(DISC_BUILD_DIR "/"), std::string::npos) << "a library of the build tree:\n" << out;
}

}  // namespace
