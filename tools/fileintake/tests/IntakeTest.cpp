// FileIntake run as a program on folder trees made with dcmtk: store paths, index rows, one audit
// entry per series, "-d", files without "DICM" and without a meta header.
#include <signal.h>

#include <thread>

#include "AuditSink.h"
#include "IndexFixture.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"

using namespace korvia;
using namespace korvia::studyindex::test;

namespace {

// A file made by dump2dcm; `dataset` leaves out the meta header and the preamble.
void Make(const fs::path& file, const std::string& study, const std::string& series, const std::string& sop,
          bool dataset = false) {
    fs::create_directories(file.parent_path());
    fs::path dump = file.string() + ".txt";
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [" << sop << "]\n"
                        << "(0008,0050) SH [ACC1]\n(0008,0060) CS [OT]\n(0010,0010) PN [Doe^Jo]\n(0010,0020) LO [P1]\n"
                        << "(0020,000d) UI [" << study << "]\n(0020,000e) UI [" << series << "]\n"
                        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
                        << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                        << "(7fe0,0010) OB 01\\02\\03\\04\n";
    std::vector<std::string> command = {"/usr/bin/dump2dcm", "--quiet"};
    if (dataset) command.insert(command.end(), {"--write-dataset", "--write-xfer-implicit"});
    command.insert(command.end(), {dump.string(), file.string()});
    ASSERT_EQ(RunProgram(command), 0);
    fs::remove(dump);
}

class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled() || !korvia::test::HaveTool("dump2dcm")) GTEST_SKIP() << "SQLite ODBC or dcmtk missing";
        index_ = std::make_unique<IndexRoot>();
        auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, audit::kAdminKey);
        admin->SetDword("Audit Level", 1);
        admin->SetString("Auditor URI", audit::AuditPrefix() + std::to_string(sink_.port()) + "/AuditHost");
        source_ = index_->root.path() / "cd";
    }
    int Run(std::vector<std::string> options) {
        options.insert(options.begin(), {FILEINTAKE, source_.string()});
        return RunProgram(options, true);
    }
    fs::path Stored(const std::string& study, const std::string& series, const std::string& sop) {
        return index_->store / study / series / (sop + ".dcm");
    }
    // The import entries the audit service has received once `expected` have come (or the wait ended).
    int AuditEntries(size_t expected) {
        int entries = 0;
        for (const std::string& message : sink_.WaitFor(expected))
            entries += message.find("code=\"110107\"") != std::string::npos;
        return entries;
    }
    std::string ImporterLog() { return ReadFile(index_->logDir / "KORVIA_DICOM_IMPORTER.LOG"); }

    std::unique_ptr<IndexRoot> index_;
    studyservices::test::AuditSink sink_;
    fs::path source_;
};

const std::string kStudy = "1.2.826.0.1.3680043.10.7";

TEST_F(Intake, AFolderTreeIsStoredIndexedAuditedAndDeletedOnlyWhenVerified) {
    Make(source_ / "A" / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    Make(source_ / "A" / "IM2", kStudy, kStudy + ".1", kStudy + ".1.2");
    Make(source_ / "B" / "C" / "IM3", kStudy, kStudy + ".2", kStudy + ".2.1");
    Make(source_ / "B" / "RAW", kStudy, kStudy + ".3", kStudy + ".3.1", true);  // no meta header, no "DICM"
    std::ofstream(source_ / "B" / "README.TXT") << "not an image";

    ASSERT_EQ(Run({}), 0);
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.1")));
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.2")));
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".2", kStudy + ".2.1")));
    EXPECT_FALSE(fs::exists(index_->store / kStudy / (kStudy + ".3"))) << "no DICM: skipped";
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 3);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Series\""), 2);
    EXPECT_EQ(AuditEntries(2), 2) << "one entry per series";
    std::string log = ImporterLog();
    EXPECT_NE(log.find((source_ / "B" / "RAW").string() + " - Not a DICOM file"), std::string::npos) << log;
    EXPECT_NE(log.find(source_.string() + " - Imported"), std::string::npos);

    // With the prefix check off, the bare data set is read and stored with implicit little endian.
    auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    settings->SetDword("Ignore DICM Prefix", 1);
    // "-d": copies already there are the same instances, so their sources go; the text file
    // fails (read as a data set now), stays, and so does its folder; the run reports the failure.
    ASSERT_EQ(Run({"-d"}), 1);
    EXPECT_NE(ImporterLog().find(source_.string() + " - Import failed for 1 of 5 files"), std::string::npos)
        << ImporterLog();
    fs::path raw = Stored(kStudy, kStudy + ".3", kStudy + ".3.1");
    ASSERT_TRUE(fs::exists(raw));
    std::string dump = korvia::test::ToolOutput("dcmdump --quiet " + raw.string());
    EXPECT_NE(dump.find("(0002,0010) UI =LittleEndian"), std::string::npos) << dump;
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 4);
    EXPECT_FALSE(fs::exists(source_ / "A"));
    EXPECT_FALSE(fs::exists(source_ / "B" / "C"));
    EXPECT_TRUE(fs::exists(source_ / "B" / "README.TXT"));
    EXPECT_NE(ImporterLog().find((source_ / "B").string() + " - Can not remove directory"), std::string::npos);
    EXPECT_EQ(AuditEntries(3), 3);
}

TEST_F(Intake, ADifferentFileUnderAnExistingNameIsReplacedNotCountedAsImported) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    fs::path stored = Stored(kStudy, kStudy + ".1", kStudy + ".1.1");
    fs::create_directories(stored.parent_path());
    std::ofstream(stored) << "damaged";
    source_ = source_ / "IM1";
    ASSERT_EQ(Run({"-d"}), 0);
    EXPECT_GT(fs::file_size(stored), 100u);
    EXPECT_EQ(RunProgram({"/usr/bin/dcmdump", "--quiet", stored.string()}, true), 0);
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 1);
}

TEST_F(Intake, ANameIsTriedWithDicomAppendedAndUIDsThatAreNoUIDsStoreNothing) {
    Make(source_ / "IM1.dicom", kStudy, "../../x", kStudy + ".1.1");
    source_ = source_ / "IM1";
    ASSERT_EQ(Run({}), 1);
    EXPECT_NE(ImporterLog().find(source_.string() + ".dicom - Import failed"), std::string::npos) << ImporterLog();
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 0);
    EXPECT_TRUE(fs::is_empty(index_->store));
}

// "-s" on one file tells which instance came in, by its SOP Instance UID.
TEST_F(Intake, OneFileShownNamesItsInstance) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    source_ = source_ / "IM1";
    ASSERT_EQ(Run({"-s"}), 0);
    EXPECT_NE(ImporterLog().find("File " + kStudy + ".1.1 successfully imported."), std::string::npos) << ImporterLog();
}

TEST_F(Intake, AFileWithoutItsUIDsIsNamedInTheLog) {
    Make(source_ / "A" / "IM1", kStudy, "", kStudy + ".1.1");
    ASSERT_EQ(Run({}), 1);
    EXPECT_NE(ImporterLog().find((source_ / "A" / "IM1").string() + " - Can not form destination image path"),
              std::string::npos)
        << ImporterLog();
}

// A file cut short is not imported, and the log says what is wrong with it rather than the status
// that stopped its read.
TEST_F(Intake, AFileCutShortIsToldAsCutShortInTheLog) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    Make(source_ / "IM2", kStudy, kStudy + ".1", kStudy + ".1.2");
    fs::resize_file(source_ / "IM2", fs::file_size(source_ / "IM2") - 3);
    EXPECT_EQ(Run({}), 1);
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.1")));
    EXPECT_FALSE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.2")));
    const std::string log = ImporterLog();
    EXPECT_NE(log.find((source_ / "IM2").string() + " - Unable to load DICOM data: Unable to read file from disk: the file is "
                                                     "cut short: it ends at byte " +
                       std::to_string(fs::file_size(source_ / "IM2")) + ", inside the value of (7FE0,0010)"),
              std::string::npos)
        << log;
}

TEST_F(Intake, ANewDataRootGetsItsStoreAndAStoreThatCannotBeMadeFailsTheRun) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    Make(source_ / "IM2", kStudy, kStudy + ".1", kStudy + ".1.2");
    fs::remove_all(index_->store);
    ASSERT_EQ(Run({}), 0) << ImporterLog();
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.2")));

    // every file failing is a failed run, not "Imported"
    auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    std::ofstream(index_->root.path() / "plain-file") << "x";
    settings->SetString("Storage Dir", (index_->root.path() / "plain-file" / "images").string());
    EXPECT_EQ(Run({}), 1);
    std::string log = ImporterLog();
    EXPECT_NE(log.find(source_.string() + " - Import failed for 2 of 2 files"), std::string::npos) << log;
    EXPECT_NE(log.find("Does not exist and could not create"), std::string::npos);
}

// A JPEG baseline file whose one pixel fragment has an odd length: its header reads, and the
// toolkit takes the file whole, but the copy it writes of it need not read back.
void MakeOddFragment(const fs::path& file, const std::string& study, const std::string& sop) {
    std::string b(128, '\0');
    b += "DICM";
    auto u16 = [&](std::string& to, unsigned v) { to += static_cast<char>(v & 0xFF), to += static_cast<char>(v >> 8); };
    auto u32 = [&](std::string& to, unsigned v) { u16(to, v & 0xFFFF), u16(to, v >> 16); };
    auto element = [&](std::string& to, unsigned group, unsigned tag, const char* vr, std::string value) {
        if (value.size() & 1) value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
        u16(to, group), u16(to, tag), to += vr;
        if (std::string(vr) == "OB") u16(to, 0), u32(to, static_cast<unsigned>(value.size()));
        else u16(to, static_cast<unsigned>(value.size()));
        to += value;
    };
    std::string meta;
    element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
    element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(meta, 0x0002, 0x0003, "UI", sop);
    element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.4.50");
    element(b, 0x0002, 0x0000, "UL", std::string(4, '\0'));
    b.replace(b.size() - 4, 4, [&] { std::string n; u32(n, static_cast<unsigned>(meta.size())); return n; }());
    b += meta;
    element(b, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(b, 0x0008, 0x0018, "UI", sop);
    element(b, 0x0010, 0x0020, "LO", "P1");
    element(b, 0x0020, 0x000D, "UI", study);
    element(b, 0x0020, 0x000E, "UI", study + ".1");
    element(b, 0x0028, 0x0002, "US", std::string("\1\0", 2));
    element(b, 0x0028, 0x0004, "CS", "MONOCHROME2");
    element(b, 0x0028, 0x0010, "US", std::string("\2\0", 2));
    element(b, 0x0028, 0x0011, "US", std::string("\2\0", 2));
    element(b, 0x0028, 0x0100, "US", std::string("\x08\0", 2));
    u16(b, 0x7FE0), u16(b, 0x0010), b += "OB", u16(b, 0), u32(b, 0xFFFFFFFF);
    u16(b, 0xFFFE), u16(b, 0xE000), u32(b, 0);
    u16(b, 0xFFFE), u16(b, 0xE000), u32(b, 7);
    b += std::string("\xFF\xD8\xFF\xE0\x00\x10\xD9", 7);
    u16(b, 0xFFFE), u16(b, 0xE0DD), u32(b, 0);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << b;
}

// "-d" once let a source go after reading its copy's header only: a copy that no reader could
// take whole was all that was left of it.
TEST_F(Intake, ASourceIsDeletedOnlyOnceItsCopyReadsBackWhole) {
    const std::string sop = kStudy + ".5.1";
    MakeOddFragment(source_ / "ODD", kStudy, sop);
    source_ = source_ / "ODD";
    Run({"-d"});
    fs::path stored = Stored(kStudy, kStudy + ".1", sop);
    if (fs::exists(source_)) {
        EXPECT_FALSE(fs::exists(stored)) << "a copy that does not read is not kept";
    } else {
        ASSERT_TRUE(fs::exists(stored));
        EXPECT_EQ(RunProgram({"/usr/bin/dcmdump", "--quiet", stored.string()}, true), 0) << "the source went";
    }
}

// A UID with a second value would name the file after its first, another image's.
TEST_F(Intake, AUidWithASecondValueStoresNothing) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1\\9.9");
    ASSERT_EQ(Run({}), 1);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 0);
    EXPECT_TRUE(fs::is_empty(index_->store));
}

// SIGTERM ends the import after the file it is at, as a cancel, and leaves no named object.
TEST_F(Intake, ASigtermEndsTheImportInOrderAndLeavesNoNamedObject) {
    Make(source_ / "first", kStudy, kStudy + ".1", kStudy + ".1.1");
    for (int i = 0; i < 3000; ++i) fs::copy_file(source_ / "first", source_ / ("IM" + std::to_string(i)));
    auto named = [] {
        int n = 0;
        const std::string ns = platform::RootNamespace();
        for (const auto& entry : fs::directory_iterator("/dev/shm")) {
            std::string name = entry.path().filename().string();
            n += name.rfind("korvia." + ns + ".", 0) == 0 || name.rfind("kv-" + ns + "-", 0) == 0;
        }
        return n;
    };
    const int before = named();
    korvia::test::Peer intake({FILEINTAKE, source_.string()});
    ASSERT_TRUE(intake.started());
    auto rows = [&] { return Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""); };
    for (int i = 0; i < 3000 && rows() == 0 && intake.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(intake.running()) << "the import ended before the signal";
    EXPECT_EQ(intake.stop(SIGTERM), 1) << "cancelled: not every file was imported";
    EXPECT_NE(ImporterLog().find("Import cancelled"), std::string::npos) << ImporterLog();
    EXPECT_EQ(named(), before);
}

// One rule with the receiver: a UID of up to 64 characters is stored, a longer one (which the
// receiver refuses with 0xA900) is not imported.
TEST_F(Intake, UidsLongerThanTheReceiverTakesAreNotImported) {
    const std::string study64 = kStudy + "." + std::string(64 - kStudy.size() - 1, '1');
    const std::string study65 = study64 + "1";
    Make(source_ / "IM1", study64, kStudy + ".1", kStudy + ".1.1");
    Make(source_ / "IM2", kStudy, kStudy + ".1", study65);
    Make(source_ / "IM3", study65, kStudy + ".2", kStudy + ".2.1");
    EXPECT_EQ(Run({}), 1);
    EXPECT_TRUE(fs::exists(Stored(study64, kStudy + ".1", kStudy + ".1.1")));
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 1);
    for (const char* refused : {"IM2", "IM3"})
        EXPECT_NE(ImporterLog().find((source_ / refused).string() + " - Can not form destination image path"),
                  std::string::npos)
            << ImporterLog();
}

// "-s" from a shell whose X forward is gone: the folder is imported without the progress window,
// and the program says so, instead of ending by Qt's abort with nothing imported.
TEST_F(Intake, OnADisplayThatIsGoneTheFolderIsImportedWithoutTheProgressWindow) {
    Make(source_ / "IM1", kStudy, kStudy + ".1", kStudy + ".1.1");
    Make(source_ / "IM2", kStudy, kStudy + ".1", kStudy + ".1.2");
    const std::string display = korvia::test::DeadDisplay();
    std::string out;
    int status = korvia::test::RunTool("env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE DISPLAY=" + display +
                                           " '" FILEINTAKE "' '" + source_.string() + "' -s",
                                       &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("FileIntake works on without its progress window: the X display \"" + display +
                       "\" named by DISPLAY does not answer."),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 2);
    EXPECT_TRUE(fs::exists(Stored(kStudy, kStudy + ".1", kStudy + ".1.2")));
}

}  // namespace
