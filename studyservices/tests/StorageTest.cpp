// CStorageDICOMFile: built module by module, saved into the store, indexed, the new study
// announced once; names that are not UIDs never leave the store; the shared helpers.
#include <cstring>
#include <functional>
#include <thread>

#include "korvia/platform/DataRoot.h"
#include "korvia/test/ToolkitFiles.h"

#include "DicomHelpers.h"
#include "KeyChangeWatch.h"
#include "IndexFixture.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/studyservices/StorageDICOMFile.h"

using namespace korvia;
using namespace korvia::studyservices;
using namespace korvia::studyindex::test;

namespace {

// Each test gets its own index root and its own start of the DICOM toolkit. The toolkit's files
// must be in the work folder before Initialize is called on it.
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "KORVIA"));
    }
    void TearDown() override { DK_Library_Release(); }

    // A secondary capture of an 8-bit 3x3 image (an odd number of pixel bytes).
    std::unique_ptr<CStorageDICOMFile> Capture(const std::string& study, const std::string& series, const std::string& sop) {
        // The modules are filled in memory only; nothing reaches the disk until the caller calls
        // Save. The study, series and SOP UIDs given here later become the folder and file names.
        auto file = std::make_unique<CStorageDICOMFile>(&library_, "capture.dcm");
        const char* none = nullptr;
        // The apostrophe in the name is deliberate: the value has to come through the index insert
        // unchanged, which the storing test reads back.
        file->SetPatientModule("O'Brien^Pat", "P7", "19700102", "F", nullptr, none, none, none, none, none);
        file->SetGeneralStudyModule(study.c_str(), "20240201", "101500", "Ref^Doc", "S1", "A1", "Scrapbook", none, nullptr);
        file->SetGeneralSeriesModule("OT", series.c_str(), "900", none, none, none, none, none, "Captures", none, nullptr,
                                     none, none, nullptr, nullptr);
        file->SetSOPCommonModule("1.2.840.10008.5.1.4.1.1.7", sop.c_str(), "", "20240201", "101500", none);
        // This transfer syntax is explicit VR little endian, uncompressed, so the pixel bytes can
        // be compared directly at the end of the saved file.
        file->SetGroup2Element("1.2.840.10008.1.2.1");
        std::uint16_t one = 1, three = 3, eight = 8, seven = 7, zero = 0;
        // Static storage keeps the pixel bytes valid after this function returns, whatever the
        // returned object does with the pointer. The high bit passed below is 7, one less than the
        // 8 bits stored.
        static const unsigned char pixels[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        file->SetImagePixelModule(&one, "MONOCHROME2", &three, &three, &eight, &eight, &seven, &zero, pixels, nullptr, "1",
                                  "1", false);
        return file;
    }

    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
};

TEST_F(Storage, ACaptureIsSavedIndexedAndItsNewStudyAnnouncedOnce) {
    // An auto-reset event lets one waiter through for each Set and then clears itself.
    auto event = platform::NamedEvent::Create("Global\\NewStudyEvent", platform::EventReset::Auto);
    ASSERT_TRUE(event);
    const std::string study = "1.2.826.0.1.3680043.11.1";
    int pulses = 0;
    // Stores one image while a second thread waits on the event, then ends that wait in either
    // case and returns the saved path. A pulse reaches only threads that are waiting at that
    // moment, so the waiter has to be in place before the store begins.
    auto storeWhileWaiting = [&](const std::string& sop, int announce) {
        std::atomic<bool> released{false}, done{false};
        // The wait ends on the pulse or on the Set below; its bound only guards against a hang.
        std::thread waiter([&] {
            released = event->Wait(std::chrono::seconds(60)) == platform::WaitResult::Signaled;
            done = true;
        });
        while (!done && event->WaiterCount() < 1) std::this_thread::yield();
        // By now the waiter is counted on the event, or its wait has ended already, so a pulse
        // from UpdateDatabase finds it.
        auto file = Capture(study, study + ".1", sop);
        EXPECT_TRUE(file->Save(false)) << ReadFile(index_->logDir / "KORVIA_DICOM.LOG");
        EXPECT_EQ(file->GetObjectID(), -1) << "saving frees the toolkit object";
        // The index update comes after Save and does not need the toolkit object, which is gone by
        // this point.
        EXPECT_EQ(file->UpdateDatabase(announce), 1) << index_->DbLog();
        if (!released) event->Set();  // ends the wait of a store that announced nothing
        waiter.join();
        event->Reset();  // a Set that raced the pulse must not release the next round's waiter early
        // released is true after the pulse and after the Set alike, so a round adds one unless its
        // wait ran out.
        pulses += released ? 1 : 0;
        return file->m_filePath;
    };
    std::string first = storeWhileWaiting(study + ".1.1", 1);
    // The store is laid out as study folder, series folder, then the SOP UID with .dcm.
    EXPECT_EQ(first, (index_->store / study / (study + ".1") / (study + ".1.1.dcm")).string());
    EXPECT_EQ(pulses, 1);
    storeWhileWaiting(study + ".1.2", 1);  // same study: not new
    EXPECT_EQ(pulses, 2) << "only the Set after the wait";
    event->Reset();

    auto& db = *index_->db;
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\""), 2);
    EXPECT_EQ(One(db, "SELECT \"PatientsName\" FROM \"Patient\""), "O'Brien^Pat");
    EXPECT_EQ(One(db, "SELECT \"Rows\" FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {study + ".1.1"}), "3");
    // 9 pixel bytes are stored as 10, the last a zero.
    EXPECT_EQ(RunProgram({"/usr/bin/dcmdump", "--quiet", first}), 0);
    std::string bytes = ReadFile(first);
    // The expected text is built with its length of 10, because its last byte is a zero and would
    // otherwise end the literal early. DICOM values have an even length, hence the added byte.
    EXPECT_EQ(bytes.substr(bytes.size() - 10), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x00", 10));
    // A DICOM file starts with a preamble of 128 bytes, followed by these four letters.
    EXPECT_EQ(bytes.substr(128, 4), "DICM");
    EXPECT_NE(bytes.find("Korvia"), std::string::npos) << "source application entity title in the meta group";

    // Save(true) keeps the same study and series folders but puts them under Temp and ends the
    // name in .tmp.
    auto temporary = Capture(study, study + ".2", study + ".2.1");
    ASSERT_TRUE(temporary->Save(true));
    EXPECT_EQ(temporary->m_filePath, (index_->store / "Temp" / study / (study + ".2") / (study + ".2.1.tmp")).string());
}

TEST_F(Storage, NamesThatAreNotUIDsAreRefusedAndNothingLeavesTheStore) {
    // The parent folder name is tried in each of the three places, then a letter in the study UID
    // and a slash in the SOP UID. One bad part is enough to refuse the whole save.
    struct Case {
        std::string study, series, sop;
    } cases[] = {
        {"..", "1.2", "1.2.3"}, {"1.2", "..", "1.2.3"}, {"1.2", "1.3", ".."}, {"1.2a", "1.3", "1.4"}, {"1.2", "1.3", "1.4/x"},
    };
    for (const Case& c : cases) {
        auto file = Capture(c.study, c.series, c.sop);
        EXPECT_FALSE(file->Save(false)) << c.study << " " << c.series << " " << c.sop;
    }
    std::size_t files = 0;
    // The walk starts at the index root, not at the store, so a file written beside the store
    // would be counted too.
    for (const auto& entry : fs::recursive_directory_iterator(index_->root.path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".dcm") ++files;
    }
    EXPECT_EQ(files, 0u);
    EXPECT_NE(ReadFile(index_->logDir / "KORVIA_DICOM.LOG").find("Unable to MakeDICOMPath"), std::string::npos);

    // A study folder with a letter that exists already is used.
    fs::create_directories(index_->store / "1.2a");
    EXPECT_TRUE(Capture("1.2a", "1.3", "1.4")->Save(false));
}

TEST_F(Storage, UnsignedPixelsBecomeSigned) {
    // Twelve stored bits give a shift of 2048, half their range: 0 becomes -2048, 2048 becomes 0
    // and 4095 becomes 2047.
    const std::uint16_t twelveBit[3] = {0, 2048, 4095};
    // The caller owns the returned array, which has to be freed with delete[]. A null input gives
    // a null result.
    std::unique_ptr<unsigned char[]> out(CStorageDICOMFile::Convert2Signed(twelveBit, 1, 3, 16, 12, 1));
    std::int16_t values[3];
    // The result is a byte array, so it is copied into 16-bit values and not read through a cast
    // pointer.
    std::memcpy(values, out.get(), sizeof values);
    EXPECT_EQ(values[0], -2048);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 2047);
    EXPECT_EQ(CStorageDICOMFile::Convert2Signed(nullptr, 1, 3, 16, 12, 1), nullptr);
}

TEST_F(Storage, HelpersMoveBackslashTextsAndGuardFolderNames) {
    int message = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    // The literal is the four characters A, two backslashes and C. A backslash separates values,
    // so the element holds three of them, the middle one empty, and reading joins them again.
    EXPECT_EQ(SetTagFromString(message, 0x00080008, "A\\\\C", 4), DK_NORMAL_COMPLETION) << "added when missing";
    int count = 0;
    DK_Get_Value_Count(message, 0x00080008, &count);
    EXPECT_EQ(count, 3);
    std::string text = "unchanged";
    EXPECT_EQ(GetTagToString(message, 0x00080008, text), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text, "A\\\\C");
    std::string longText = std::string(200, 'x') + "\\" + std::string(200, 'y');
    // An element that is present but empty is a successful read and clears the text, unlike a
    // failed read, which leaves it alone.
    SetTagFromString(message, 0x00081030, "", 0);
    EXPECT_EQ(GetTagToString(message, 0x00081030, text), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text, "");
    // The result of setting these 401 characters is not checked. The rule shown is that a read
    // that fails does not touch the caller's text.
    SetTagFromString(message, 0x00080008, longText.c_str(), static_cast<int>(longText.size()));
    text = "unchanged";
    EXPECT_NE(GetTagToString(message, 0x00080008, text), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(GetTagToString(-1, 0x00080008, text), DK_CANNOT_COMPLY);
    DK_Free_Message(&message);

    fs::path store = index_->store;
    struct Case {
        std::string name;
        bool made;
    } cases[] = {{"1.2.840.5", true}, {"1.2a", false}, {"1 2", false}, {"..", false}, {".", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(MakeDICOMPath((store / c.name).string()), c.made) << c.name;
        // The two dot names always exist as folders, so for them only the refusal above tells
        // anything; the other refused names must not have been created.
        EXPECT_EQ(fs::is_directory(store / c.name), c.made || c.name == "." || c.name == "..") << c.name;
    }
    fs::create_directories(store / "Any Name");
    // A folder that exists already is accepted although its name is no UID; the name check decides
    // only whether a new one may be made.
    EXPECT_TRUE(MakeDICOMPath((store / "Any Name").string()));
    // The empty text counts as valid, and so does a hyphen, so a caller that needs a UID must
    // check for empty itself.
    EXPECT_TRUE(IsSUIDValid(""));
    EXPECT_TRUE(IsSUIDValid("1.2-3"));
    EXPECT_FALSE(IsSUIDValid(".."));
    EXPECT_FALSE(IsSUIDValid("1.2.3a"));
}

// A setting read for every request is read again only after its key changed: every kind of
// change is seen at the next look of each watch of the key, and a key deleted under its
// watches leaves them reading always, while a watch made after it was made anew watches again.
TEST_F(Storage, AKeyChangeIsSeenAtTheNextLook) {
    platform::RegistryKey key = SettingsKey();
    // Each watch keeps its own record of what it has seen, so a look at one does not use up the
    // change for the other.
    KeyChangeWatch watch(key.Folder()), other(key.Folder());
    EXPECT_TRUE(watch.Changed()) << "the first look reads";
    EXPECT_FALSE(watch.Changed());
    // The steps change the key through the captured reference, one kind of change at a time.
    // Writing an equal value counts as a change, since the watch reports writes and does not
    // compare values.
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a new value", [&] { key.SetDword("Suspend Receive Operations", 1); }},
        {"the same value again", [&] { key.SetDword("Suspend Receive Operations", 1); }},
        {"another value", [&] { key.SetString("Storage Dir", "/elsewhere"); }},
        {"a deleted value", [&] { key.DeleteValue("Suspend Receive Operations"); }},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_TRUE(watch.Changed()) << step.what;
        EXPECT_FALSE(watch.Changed()) << step.what << ", looked at twice";
    }
    // This is the first look at other, after all four steps. One look covers everything up to now,
    // and the next reports nothing.
    EXPECT_TRUE(other.Changed()) << "the other watch of the key sees the changes too";
    EXPECT_FALSE(other.Changed());
    fs::remove_all(key.Folder());
    platform::RegistryKey again = SettingsKey();  // made anew
    again.SetDword("Suspend Receive Operations", 1);
    // The old watch does not attach itself to the new folder of the same name. It answers true on
    // every look, so its user reads the setting each time and misses no change.
    for (int look = 0; look < 3; ++look) EXPECT_TRUE(watch.Changed()) << look;
    KeyChangeWatch renewed(again.Folder());
    EXPECT_TRUE(renewed.Changed());
    EXPECT_FALSE(renewed.Changed()) << "the new key is watched";
    again.SetDword("Suspend Receive Operations", 0);
    EXPECT_TRUE(renewed.Changed());
    // A folder that does not exist cannot be watched, and the answer is again to read.
    EXPECT_TRUE(KeyChangeWatch(index_->root.path() / "no such key").Changed());
}

}  // namespace
