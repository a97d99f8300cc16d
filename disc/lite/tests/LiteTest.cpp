// What the light viewer reads from a disc: a DICOMDIR made by dcmtk's dcmmkdir, walked to its
// images, and images of the kinds a disc carries turned into the samples the tiles show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DiscDirectory.h"
#include "dicora/dicora.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

using namespace korvia::disc::lite;
namespace fs = std::filesystem;
using korvia::test::RunTool;

// Gives each test a folder of its own, a started toolkit and a way to make DICOM files from text.
// Without the dcmtk tools the tests are skipped, not failed.
class Lite : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dump2dcm", "dcmmkdir", "dcmcjpeg"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        std::string error;
        // SetUp runs before every test, so a process running several calls StartToolkit
        // repeatedly, and each call has to succeed. A failure here keeps the test body from
        // running.
        ASSERT_TRUE(StartToolkit((korvia::platform::ShareDir() / "dicora").string(), &error)) << error;
    }
    // An image from the dump's attributes after the common ones; `pixels` is dump2dcm's value.
    fs::path Image(const fs::path& file, const std::string& attributes, const std::string& series = "1.2.3.1.1",
                   const std::string& sop = "1.2.3.1.1.1", int number = 1) {
        fs::create_directories(file.parent_path());
        // Named by the file name alone, so equal names in different folders share a dump. That
        // does no harm, as each dump is converted before the next is written.
        fs::path dump = root_.path() / (file.filename().string() + ".dump");
        // The tags rise from group 0002 to 0020, and the caller's attributes from 0028 on follow
        // in order. The series number is the last character of the series UID: "1.2.3.1.2" becomes
        // series 2. The unnamed stream closes at the end of the statement, so the text is on the
        // disk before dump2dcm reads it.
        std::ofstream(dump) << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
                            << "(0008,0018) UI [" << sop << "]\n(0008,0020) DA [20240111]\n(0008,0030) TM [101010]\n"
                            << "(0008,0050) SH [A1]\n(0008,0060) CS [OT]\n(0010,0010) PN [DOE^JOHN]\n"
                            << "(0010,0020) LO [PID1]\n(0020,000d) UI [1.2.3.1]\n(0020,000e) UI [" << series << "]\n"
                            << "(0020,0010) SH [S1]\n(0020,0011) IS [" << series.back() << "]\n(0020,0013) IS [" << number
                            << "]\n"
                            << attributes;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns a path. After a failure the test goes on with a path that may not exist.
        EXPECT_EQ(RunTool("dump2dcm +te '" + dump.string() + "' '" + file.string() + "'"), 0);
        return file;
    }
    korvia::test::TempRoot root_;
};

// A 2 x 2 image with the samples 10, 20, 30 and 40, written in hexadecimal, and no window of its
// own.
const std::string kMono8 =
    "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
    "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 0a\\14\\1e\\28\n";

TEST_F(Lite, FramesOfTheKindsADiscCarriesBecomeTheirDisplayValues) {
    struct Case {
        const char* name;
        std::string attributes;
        // One of the two lists is filled and the other left empty; the test takes a filled rgb as
        // the sign of a colour image.
        std::vector<double> values;  // grey
        std::vector<int> rgb;        // colour
        // Compared for grey frames only, so the zeros of the RGB case are not checked.
        double centre, width;
        bool inverted;
    };
    // The samples' range gives 10 to 40, centre 25 and width 30. In the CT, f800 keeps its low 12
    // bits, 800, which is -2048 signed and -2048 * 2 - 1024 = -5120 rescaled; 07ff is 2047 and
    // becomes 3070. MONOCHROME1 leaves its values as stored and sets only the flag. The RGB planes
    // ff 00, 00 ff and 10 20 interleave to the pixels 255, 0, 16 and 0, 255, 32.
    const std::vector<Case> cases = {
        {"8-bit grey, the window is the samples' range", kMono8, {10, 20, 30, 40}, {}, 25, 30, false},
        // 12 of 16 bits, signed, with bits above the stored ones set; rescaled, the file's window
        {"signed 12-bit CT, rescaled",
         "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 1\n(0028,0011) US 3\n"
         "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 1\n"
         "(0028,1050) DS [40]\n(0028,1051) DS [400]\n(0028,1052) DS [-1024]\n(0028,1053) DS [2]\n"
         "(7fe0,0010) OW f800\\0001\\07ff\n",
         {-1024 + 2 * -2048.0, -1024 + 2 * 1.0, -1024 + 2 * 2047.0}, {}, 40, 400, false},
        {"MONOCHROME1 keeps its polarity",
         "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME1]\n(0028,0010) US 1\n(0028,0011) US 2\n"
         "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 00\\ff\n",
         {0, 255}, {}, 127.5, 255, true},
        {"RGB by plane",
         "(0028,0002) US 3\n(0028,0004) CS [RGB]\n(0028,0006) US 1\n(0028,0010) US 1\n(0028,0011) US 2\n"
         "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB ff\\00\\00\\ff\\10\\20\n",
         {}, {255, 0, 16, 0, 255, 32}, 0, 0, false},
    };
    for (const Case& c : cases) {
        // c refers to the element itself, so the distance from the first one is its index and the
        // files are case0, case1 and so on. With a copy in the loop this would not hold.
        fs::path file = Image(root_.path() / ("case" + std::to_string(&c - cases.data())), c.attributes);
        DiscFrame frame;
        std::string error;
        ASSERT_TRUE(ReadDiscFrame(file.string(), frame, &error)) << c.name << ": " << error;
        EXPECT_EQ(frame.values, c.values) << c.name;
        EXPECT_EQ(std::vector<int>(frame.rgb.begin(), frame.rgb.end()), c.rgb) << c.name;
        EXPECT_EQ(frame.colour, !c.rgb.empty()) << c.name;
        if (!frame.colour) {
            EXPECT_DOUBLE_EQ(frame.centre, c.centre) << c.name;
            EXPECT_DOUBLE_EQ(frame.width, c.width) << c.name;
        }
        EXPECT_EQ(frame.inverted, c.inverted) << c.name;
    }
}

// Three images are well formed DICOM files that the reader turns down with its own words; the text
// file and the missing file fail earlier.
TEST_F(Lite, FramesItCannotShowAreRefusedWithTheReason) {
    fs::path plain = Image(root_.path() / "plain", kMono8);
    fs::path jpeg = root_.path() / "jpeg";
    // Called without options, dcmcjpeg compresses losslessly, and the transfer syntax it then
    // writes is the one named in the expected reason.
    ASSERT_EQ(RunTool("dcmcjpeg '" + plain.string() + "' '" + jpeg.string() + "'"), 0);
    fs::path text = root_.path() / "notes.txt";
    std::ofstream(text) << "not an image";
    // The short image declares 4 x 4 samples of one byte, 16 in all, and carries 2. A case with no
    // text leaves the wording open.
    const std::pair<fs::path, std::string> cases[] = {
        {jpeg, "compressed pixel data (1.2.840.10008.1.2.4.70)"},
        {Image(root_.path() / "ybr", "(0028,0002) US 3\n(0028,0004) CS [YBR_FULL]\n(0028,0006) US 0\n(0028,0010) US 1\n"
                                     "(0028,0011) US 1\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n"
                                     "(0028,0103) US 0\n(7fe0,0010) OB 01\\02\\03\\00\n"),
         "photometric interpretation YBR_FULL is not shown"},
        {Image(root_.path() / "short", "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
                                       "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                                       "(7fe0,0010) OB 01\\02\n"),
         "the pixel data is missing or short"},
        {text, ""},
        {root_.path() / "missing", ""},
    };
    for (const auto& [file, reason] : cases) {
        // New for each case, so that a reason left by the case before cannot pass for this one's.
        DiscFrame frame;
        std::string error;
        EXPECT_FALSE(ReadDiscFrame(file.string(), frame, &error)) << file;
        // Where no wording is fixed, the reader must still give some reason.
        if (!reason.empty()) EXPECT_EQ(error, reason) << file;
        else EXPECT_FALSE(error.empty()) << file;
    }
}

TEST_F(Lite, TheWindowMapsItsRangeOntoBlackToWhite) {
    DiscFrame frame;
    // Rows and columns stay 0: the result is expected to have one byte for each value. The samples
    // lie below, at the edges of, inside and above the window.
    frame.values = {-100, 0, 50, 100, 200};
    // Centre 50 and width 100 reach from 0 to 100. -100 and 200 are held at the ends, and 50 lies
    // halfway, at 127.5, rounded to 128.
    EXPECT_EQ(WindowFrame(frame, 50, 100, false), (std::vector<std::uint8_t>{0, 0, 128, 255, 255}));
    // Each byte is 255 less the one above, so the middle is 255 - 128 = 127 and not 128 again.
    EXPECT_EQ(WindowFrame(frame, 50, 100, true), (std::vector<std::uint8_t>{255, 255, 127, 0, 0}));
    frame.inverted = true;  // MONOCHROME1, and inverted once more by the user
    EXPECT_EQ(WindowFrame(frame, 50, 100, false), (std::vector<std::uint8_t>{255, 255, 127, 0, 0}));
    // The two inversions cancel out, which gives the same bytes as the plain frame.
    EXPECT_EQ(WindowFrame(frame, 50, 100, true), (std::vector<std::uint8_t>{0, 0, 128, 255, 255}));
}

TEST_F(Lite, ADicomdirOfAnotherMakerIsWalkedToItsImagesInTheirOrder) {
    fs::path disc = root_.path() / "disc";
    // Series 1 with its images out of order, series 2 with one.
    Image(disc / "IMAGES/IM2", kMono8, "1.2.3.1.1", "1.2.3.1.1.2", 2);
    // Written after IM2 though its instance number is lower, so the order of writing is not the
    // order expected below.
    Image(disc / "IMAGES/IM1", kMono8, "1.2.3.1.1", "1.2.3.1.1.1", 1);
    Image(disc / "IMAGES/IM3", kMono8, "1.2.3.1.2", "1.2.3.1.2.1", 1);
    // Run from the disc's folder, so that the DICOMDIR lands there and its records name the files
    // relative to it.
    ASSERT_EQ(RunTool("cd '" + disc.string() + "' && dcmmkdir -q +r IMAGES"), 0);
    DiscDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadDiscDirectory((disc / "DICOMDIR").string(), directory, &error)) << error;
    ASSERT_EQ(directory.patients.size(), 1u);
    // The reader hands on the name as stored, caret included; making it readable is left to the
    // viewer.
    EXPECT_EQ(directory.patients[0].name, "DOE^JOHN");
    EXPECT_EQ(directory.patients[0].id, "PID1");
    ASSERT_EQ(directory.patients[0].studies.size(), 1u);
    const auto& series = directory.patients[0].studies[0].series;
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].uid, "1.2.3.1.1");
    ASSERT_EQ(series[0].images.size(), 2u);
    // Full paths, the record's file name joined to the DICOMDIR's folder, and image 1 ahead of
    // image 2.
    EXPECT_EQ(series[0].images[0].file, (disc / "IMAGES/IM1").string());
    EXPECT_EQ(series[0].images[1].file, (disc / "IMAGES/IM2").string());
    EXPECT_EQ(series[0].images[1].sopInstanceUID, "1.2.3.1.1.2");
    EXPECT_EQ(series[1].images.at(0).file, (disc / "IMAGES/IM3").string());
    EXPECT_EQ(directory.Count(0), 1);
    EXPECT_EQ(directory.Count(2), 2);
    // Counted over the whole tree: two images in the first series and one in the second.
    EXPECT_EQ(directory.Count(3), 3);
    DiscFrame frame;
    // The path from the directory must open as it stands, with nothing added by the caller.
    EXPECT_TRUE(ReadDiscFrame(series[0].images[0].file, frame, &error)) << error;

    // What is no DICOMDIR is refused with the reason.
    for (const fs::path& bad : {disc / "IMAGES/IM1", disc / "missing"}) {
        // Cleared so that the message of an earlier call cannot satisfy the check on the prefix.
        error.clear();
        EXPECT_FALSE(ReadDiscDirectory(bad.string(), directory, &error)) << bad;
        // Searching backwards from position 0 can match only at the start, so this asks that the
        // message begins with the path.
        EXPECT_EQ(error.rfind(bad.string() + ": ", 0), 0u) << error;
        // The same object held the patients read above, so this shows that a failed read empties
        // it. The reference series pointed into those patients and must not be used from here on.
        EXPECT_TRUE(directory.patients.empty());
    }
    // A damaged one: the toolkit's status and, after it, the toolkit's own first reason.
    std::ifstream whole(disc / "DICOMDIR", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    // Half of the file, rounded down to an even length: 1502 bytes give 751 and then 750.
    std::ofstream(disc / "CUT", std::ios::binary) << bytes.substr(0, bytes.size() / 2 / 2 * 2);
    error.clear();
    EXPECT_FALSE(ReadDiscDirectory((disc / "CUT").string(), directory, &error));
    // Looks for the two parts of the message separately: the status in brackets and, in the next
    // check, the separator before the toolkit's reason.
    EXPECT_NE(error.find("not a DICOMDIR ("), std::string::npos) << error;
    EXPECT_NE(error.find("): "), std::string::npos) << error;
}

// A DICOMDIR of `levels` records, each the only one below the one before: it needs `levels`
// directory entities (the root, and one below every record but the last).
std::string DeepDirectory(int levels) {
    // The file is built byte by byte in little endian order: 0x1430 becomes 30 14.
    auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    auto le32 = [&](unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // An element with a 16-bit length, as UI, CS, UL and US have it. OB and SQ carry two reserved
    // bytes and a 32-bit length and are therefore put together by hand. Nothing is padded here, so
    // callers pass values of even length, such as "TESTSET " with its blank.
    auto element = [&](unsigned group, unsigned tag, const char* vr, const std::string& value) {
        return le16(group) + le16(tag) + vr + le16(static_cast<unsigned>(value.size())) + value;
    };
    // Built before the head, which has to state its size in the group length. The strings with
    // zero bytes are given their length, as they would otherwise end at the first zero.
    const std::string meta = le16(2) + le16(1) + std::string("OB\0\0", 4) + le32(2) + std::string("\0\1", 2) +
                             element(2, 2, "UI", "1.2.840.10008.1.3.10") + element(2, 3, "UI", "1.2.3.99") +
                             element(2, 0x10, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
    const std::string head = std::string(128, '\0') + "DICM" + element(2, 0, "UL", le32(static_cast<unsigned>(meta.size()))) +
                             meta + element(4, 0x1130, "CS", "TESTSET ");
    // The size of one record in bytes: 8 for the item header, then 12, 10, 12 and 16 for its four
    // elements. It must be changed together with them, as the offsets are reckoned from it.
    constexpr unsigned kRecord = 58;
    // The file offset of the first record: the head, the elements of 12, 12 and 10 bytes written
    // before the sequence, and the 12 bytes of the sequence's own header.
    const unsigned first = static_cast<unsigned>(head.size()) + 12 + 12 + 10 + 12;
    std::string items;
    // Each record has no next one beside it and points to the record after it as its lower level.
    // With 3 levels the lower offsets are first + 58, first + 116 and 0, which ends the chain.
    for (int i = 0; i < levels; ++i)
        items += le16(0xFFFE) + le16(0xE000) + le32(kRecord - 8) + element(4, 0x1400, "UL", le32(0)) +
                 element(4, 0x1410, "US", le16(0xFFFF)) +
                 element(4, 0x1420, "UL", le32(i + 1 < levels ? first + static_cast<unsigned>(i + 1) * kRecord : 0)) +
                 element(4, 0x1430, "CS", "PRIVATE ");
    // The first and the last record of the root are the same offset, because the root holds a
    // single record.
    return head + element(4, 0x1200, "UL", le32(first)) + element(4, 0x1202, "UL", le32(first)) +
           element(4, 0x1212, "US", le16(0)) + le16(4) + le16(0x1220) + std::string("SQ\0\0", 4) +
           le32(static_cast<unsigned>(items.size())) + items;
}

// A valid directory past the entity limit is told as too large, not as "not a DICOMDIR".
TEST_F(Lite, ADirectoryPastTheEntityLimitIsToldAsTooLarge) {
    const fs::path path = root_.path() / "DICOMDIR";
    DiscDirectory directory;
    std::string error;
    // Exactly as many entities as the limit allows, which must not count as too large.
    std::ofstream(path, std::ios::binary) << DeepDirectory(DK_MAX_DIR_ENTITIES);
    // The result is left unchecked: at the limit, what matters is that the size is not given as
    // the reason.
    ReadDiscDirectory(path.string(), directory, &error);
    EXPECT_EQ(error.find("too large"), std::string::npos) << "at the limit: " << error;
    // One level more, written over the first file, crosses the limit.
    std::ofstream(path, std::ios::binary) << DeepDirectory(DK_MAX_DIR_ENTITIES + 1);
    error.clear();
    EXPECT_FALSE(ReadDiscDirectory(path.string(), directory, &error));
    // The whole message is compared, path and number included, so a change of its wording has to
    // be made here too.
    EXPECT_EQ(error, path.string() + ": a DICOMDIR too large to show: it needs more than the 30901 directory entities a "
                                     "DICOMDIR holds");
}

// Other makers pad a record type with more than one blank ("PATIENT   "): the records are still
// the patient, study, series and image of the tree.
TEST_F(Lite, RecordTypesWithMorePadBlanksAreStillTheirTypes) {
    fs::path disc = root_.path() / "disc";
    // A single image gives one record on each level, which is what lets the loop below follow the
    // first record down.
    Image(disc / "IMAGES/IM1", kMono8);
    ASSERT_EQ(RunTool("cd '" + disc.string() + "' && dcmmkdir -q +r IMAGES"), 0);
    const std::string path = (disc / "DICOMDIR").string();
    int app = -1;
    // The test uses the toolkit directly to rewrite the DICOMDIR, under an application of its own
    // that it releases before the reader is called.
    ASSERT_EQ(DK_Register_Application(&app, "LITE_TEST"), DK_NORMAL_COMPLETION);
    int dir = -1;
    ASSERT_EQ(DK_Create_File(&dir, path.c_str(), "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
    std::ifstream in(path, std::ios::binary);
    // The file is taken into memory and closed, as the same path is written again further down.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Hands the toolkit the whole file as one block and marks it as the last. The block points
    // into the string passed as context, which must stay alive and unchanged during the read.
    auto whole = [](const char*, void* context, int* size, void** block, int, int* last) -> DK_STATUS {
        auto* text = static_cast<std::string*>(context);
        *size = static_cast<int>(text->size());
        *block = text->data();
        *last = 1;
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Open_File(app, dir, &bytes, whole), DK_NORMAL_COMPLETION);
    // every record of the one patient's branch, each the first of its entity
    int entity = 0, record = 0, last = 0;
    char* name = nullptr;
    // Gives the root entity and its first record, the patient, where the walk begins.
    ASSERT_EQ(DK_Dir_Root_Entity(dir, &entity, &record, &name, &last), DK_NORMAL_COMPLETION);
    // From the top of the tree to the bottom, each with two blanks more than the padding to an
    // even length needs.
    for (const char* type : {"PATIENT   ", "STUDY   ", "SERIES  ", "IMAGE   "}) {
        // A missing level fails here with its name, before the record is used.
        ASSERT_GT(record, 0) << type;
        ASSERT_EQ(DK_Set_Value_From_String(record, 0x00041430, type), DK_NORMAL_COMPLETION);
        int below = 0;
        // The image has nothing below it, so this call ends the walk there, after the image's type
        // has been set.
        if (DK_Dir_Next_Entity(dir, record, &entity, &below, &name, &last) != DK_NORMAL_COMPLETION) break;
        record = below;
    }
    std::string written;
    // The toolkit delivers the file in blocks, and they are appended in the order they come.
    auto collect = [](const char*, void* context, int size, void* block, int, int) -> DK_STATUS {
        static_cast<std::string*>(context)->append(static_cast<const char*>(block), static_cast<size_t>(size));
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Write_File(dir, 0, &written, collect), DK_NORMAL_COMPLETION);
    // The file object goes before the application it was opened under, and both before the reader
    // gets its turn.
    DK_Free_File(&dir);
    DK_Release_Application(&app);
    // Replaces the DICOMDIR in its place, so that its records still lead to the image below the
    // same folder.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
    DiscDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadDiscDirectory(path, directory, &error)) << error;
    // A type not recognised for its blanks would be missing from the tree; the study and the image
    // being counted shows that the levels were followed to the end.
    EXPECT_EQ(directory.Count(1), 1);
    EXPECT_EQ(directory.Count(3), 1);
}

}  // namespace
