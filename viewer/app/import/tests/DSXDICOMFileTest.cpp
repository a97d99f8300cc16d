// The file wrapper's values as text (several joined by backslashes), its result codes, and two
// objects writing at once.
#include <gtest/gtest.h>

#include <thread>

#include "IndexFixture.h"
#include "korvia/viewer/app/DSXDICOMFile.h"

using namespace korvia::viewer::app;
using namespace korvia::studyindex::test;

namespace {

class WrapperTest : public ::testing::Test {
protected:
    // The log folder is set and created before the toolkit starts, so that the log lines land
    // where Logs() looks for them.
    void SetUp() override {
        root_ = std::make_unique<korvia::test::TempRoot>();
        SetText("Log Dir", (root_->path() / "logs").string());
        fs::create_directories(root_->path() / "logs");
        toolkit_ = std::make_unique<Toolkit>();
        file_ = root_->path() / "ct.dcm";
        Attributes a = Image("1", 7, 1, 1);
        a[0x00080008] = "ORIGINAL\\PRIMARY\\AXIAL";
        MakeFile(file_, a);
    }
    // Joins the text of every file below the log folder, so a test can look for a message without
    // knowing which log file holds it.
    std::string Logs() {
        std::string text;
        for (const auto& e : fs::recursive_directory_iterator(root_->path() / "logs")) text += ReadFile(e.path());
        return text;
    }
    // Members are destroyed in reverse order: the toolkit goes first, and the temporary root that
    // holds its logs and files after it.
    std::unique_ptr<korvia::test::TempRoot> root_;
    std::unique_ptr<Toolkit> toolkit_;
    fs::path file_;
};

}  // namespace

TEST_F(WrapperTest, ValuesReadAndWriteAsTextWithBackslashesBetweenThem) {
    DSXDICOMFile dicom(toolkit_->app);
    ASSERT_EQ(dicom.Open(file_.string(), true), 0);
    std::string value;
    EXPECT_EQ(dicom.GetTagValue(0x0008, 0x0008, value), 0);
    EXPECT_EQ(value, "ORIGINAL\\PRIMARY\\AXIAL");
    EXPECT_EQ(dicom.SetTagValue(0x0028, 0x1050, "1\\2\\3"), 0);
    int count = 0;
    // Asks the toolkit itself for the count: reading the text back would look the same if the
    // backslashes had been stored inside one single value.
    ASSERT_EQ(DK_Get_Value_Count(dicom.FileID(), 0x00281050, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 3);
    // an attribute the object lacks is added first; a long one comes through the heap buffer
    const std::string comment(300, 'c');
    EXPECT_EQ(dicom.SetTagValue(0x0020, 0x4000, comment), 0);
    EXPECT_EQ(dicom.GetTagValue(0x0020, 0x4000, value), 0);
    EXPECT_EQ(value, comment);

    const fs::path copy = root_->path() / "copy.dcm";
    ASSERT_EQ(dicom.StoreToDisk(copy.string()), 0);
    // A second object reads the saved copy, which proves that the changes reached the disk and not
    // just the first object's memory.
    DSXDICOMFile again(toolkit_->app);
    ASSERT_EQ(again.Open(copy.string(), false), 0);
    EXPECT_EQ(again.GetTagValue(0x0028, 0x1050, value), 0);
    EXPECT_EQ(value, "1\\2\\3");
    EXPECT_EQ(again.GetTagValue(0x0020, 0x4000, value), 0);
    EXPECT_EQ(value.size(), 300u);
}

TEST_F(WrapperTest, FailuresGiveTheirCodesAndAreLogged) {
    DSXDICOMFile missing(toolkit_->app);
    std::string value = "old";
    EXPECT_EQ(missing.Open((root_->path() / "none.dcm").string(), true), 1);
    // After a failed Open the object stays usable but empty: reading and writing a tag give 11,
    // storing gives 2.
    EXPECT_EQ(missing.GetTagValue(0x0010, 0x0010, value), 11);
    // The failed read clears the caller's string, so the "old" text cannot be mistaken for a
    // value.
    EXPECT_EQ(value, "");
    EXPECT_EQ(missing.SetTagValue(0x0010, 0x0010, "x"), 11);
    EXPECT_EQ(missing.StoreToDisk((root_->path() / "out.dcm").string()), 2);
    EXPECT_NE(Logs().find("DSXDICOMFile::Open - Error opening file"), std::string::npos) << Logs();

    const fs::path junk = root_->path() / "junk.dcm";
    std::ofstream(junk) << "this is no DICOM file at all, not even a bare data set";
    DSXDICOMFile unreadable(toolkit_->app);
    // A file that exists but cannot be parsed has its own code, 17, apart from the 1 of a missing
    // file.
    EXPECT_EQ(unreadable.Open(junk.string(), true), 17);

    DSXDICOMFile dicom(toolkit_->app);
    ASSERT_EQ(dicom.Open(file_.string(), true), 0);
    EXPECT_EQ(dicom.GetTagValue(0x0010, 0x1010, value), 4) << "an attribute the file lacks";
    EXPECT_EQ(dicom.StoreToDisk(""), 24);
    // A target in a missing folder gives 23, where the empty name above gives 24. The next check
    // shows that StoreToDisk does not create the folders.
    EXPECT_EQ(dicom.StoreToDisk((root_->path() / "no" / "such" / "folder.dcm").string()), 23);
    EXPECT_FALSE(fs::exists(root_->path() / "no"));
}

TEST_F(WrapperTest, TwoObjectsWriteAtOnceEachIntoItsOwnFile) {
    constexpr int kRounds = 20;
    // Each thread opens its own wrapper on the same source file. They share the toolkit's
    // application ID, which is what the test puts under load.
    auto writer = [&](const std::string& name, const std::string& description, bool* ok) {
        DSXDICOMFile dicom(toolkit_->app);
        *ok = dicom.Open(file_.string(), true) == 0 && dicom.SetTagValue(0x0008, 0x1030, description) == 0;
        // The loop ends at the first failed store, so a later success cannot hide it.
        for (int i = 0; i < kRounds && *ok; ++i) *ok = dicom.StoreToDisk((root_->path() / name).string()) == 0;
    };
    // Each flag is written by one thread and read only after both joins, so it needs no lock.
    bool okA = false, okB = false;
    std::thread a(writer, "a.dcm", std::string(40, 'A'), &okA);
    std::thread b(writer, "b.dcm", std::string(40, 'B'), &okB);
    a.join();
    b.join();
    ASSERT_TRUE(okA && okB);
    for (const auto& [name, letter] : {std::pair<const char*, char>{"a.dcm", 'A'}, {"b.dcm", 'B'}}) {
        DSXDICOMFile dicom(toolkit_->app);
        ASSERT_EQ(dicom.Open((root_->path() / name).string(), true), 0) << name;
        std::string value;
        EXPECT_EQ(dicom.GetTagValue(0x0008, 0x1030, value), 0);
        EXPECT_EQ(value, std::string(40, letter)) << name;
        // Both descriptions are 40 characters long, so the two files must be equal in size; data
        // of one writer ending up in the other's file could show here.
        EXPECT_EQ(fs::file_size(root_->path() / name), fs::file_size(root_->path() / (letter == 'A' ? "b.dcm" : "a.dcm")));
    }
}
