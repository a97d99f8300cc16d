// The headless models of DiscFront: content tree, space figures, continue sequence, INI file,
// settings file, kept folders, layout manager, folder tree with its inotify watch, space check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "ContentTree.h"
#include "ExportSizer.h"
#include "FolderTree.h"
#include "IniFile.h"
#include "OtherFiles.h"
#include "SetupModel.h"
#include "SpaceCheck.h"
#include "Structures.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/disc/test/Language.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;
using korvia::platform::Hive;
using korvia::platform::RegistryKey;

// Plays the user. Both methods log their text, and Ask takes its replies from the front of
// answers, so {false, true} means No to the first question and Yes to the second. A test that
// needs a Yes must fill answers before the call that asks.
struct Script : IFrontMessages {
    std::vector<std::string> told, asked;
    std::vector<bool> answers;  // consumed in order; No when used up
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    bool Ask(const std::string& text, bool) override {
        asked.push_back(text);
        // front() on an empty vector is undefined, so a question nobody prepared for has to be
        // caught here. It counts as No, which makes an unexpected question show up as a refused
        // action.
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// An existing file is truncated, so a second call with another size replaces the first content.
// The size cache test depends on that.
void WriteBytes(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

RegistryKey Settings() { return *RegistryKey::Create(Hive::LocalMachine, korvia::sitebase::kSettingsKey); }

// One patient, one study, `series` series of `images` images each, files of `bytes` bytes.
CCDExportFile MakeExport(const fs::path& folder, int series, int images, std::size_t bytes) {
    CCDExportFile file;
    file.strExportFolder = folder.string();
    file.strWriteSpeed = "16X";
    PATIENTNODE p;
    p.strPatientId = "PID";
    p.strPatientName = "DOE^JOHN";
    STUDYNODE st;
    st.strStudyInstanceUID = "1.2";
    st.strStudyDescription = "CHEST";
    st.strStudyDate = "20240111";
    for (int s = 0; s < series; ++s) {
        SERIESNODE se;
        se.strSeriesInstanceUID = "1.2." + std::to_string(s);
        se.strSeriesDescription = "S" + std::to_string(s);
        for (int i = 0; i < images; ++i) {
            IMAGENODE im;
            im.strSOPInstanceUID = se.strSeriesInstanceUID + "." + std::to_string(i);
            im.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
            im.strTransferSyntaxUID = "1.2.840.10008.1.2.1";
            im.strStoragePath = (folder / (im.strSOPInstanceUID + ".dcm")).string();
            // The content is plain filler with no DICOM header, so these files serve checks on
            // existence and length and not on anything read from an image.
            WriteBytes(im.strStoragePath, bytes);
            se.vImages.push_back(im);
        }
        // push_back copies, so a node has to be complete before it goes into its parent. An image
        // added to se after this line would not reach the export.
        st.vSeries.push_back(se);
    }
    p.vStudies.push_back(st);
    file.vPatients.push_back(p);
    return file;
}

class DiscFront : public ::testing::Test {
protected:
    // Declared before dir because members are initialised in order of declaration and dir's
    // initialiser calls root.path(). GoogleTest builds a new fixture for each test, so no folder
    // content passes from one test to the next.
    korvia::test::TempRoot root;
    fs::path dir = root.path() / "work";
    void SetUp() override { fs::create_directories(dir); }
};

// ---- content tree ----------------------------------------------------------------------------

TEST_F(DiscFront, ContentTreeCopiesTheExportAndBuildsTheOutputFromWhatRemains) {
    CCDExportFile file = MakeExport(dir, 3, 1, 10);
    file.vPatients.emplace_back();  // a second patient without studies
    file.vPatients.back().strPatientId = "P2";
    ContentTree tree = BuildContentTree(file, 1033);
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_TRUE(tree[1]->StudyNodes.empty());
    EXPECT_EQ(tree[0]->strPatientName, "DOE JOHN") << "shown in the converted form";
    EXPECT_TRUE(tree[0]->vStudies.empty()) << "inherited lists stay empty";
    // MakeExport gave each image a transfer syntax UID, so an empty one here means that building
    // the tree drops it. The export rebuilt from the tree below lacks it for the same reason.
    EXPECT_TRUE(tree[0]->StudyNodes[0]->SeriesNodes[0]->ImageNodes[0]->strTransferSyntaxUID.empty());
    EXPECT_TRUE(HasImages(tree));

    // Sizes are zero and the space calls do nothing, so this test looks at the tree structure
    // alone. The space accounting is checked with Owner further down.
    struct NoSizes : IContentOwner {
        bool NoPackagerSelected() override { return true; }
        float ImageSizeInMB(const std::string&) override { return 0; }
        float GetPatientSizeInMB(const PATIENTCONTENTNODE&) override { return 0; }
        void SubtractRequiredSpace(float) override {}
        void ShowRequiredSpace() override {}
    } owner;
    // The node to remove is identified by its address. The middle one of three is taken so that
    // the check below also covers the order of the two that stay. Once it is removed, the pointer
    // must not be used again.
    const NODE* middle = tree[0]->StudyNodes[0]->SeriesNodes[1].get();
    ASSERT_TRUE(RemoveContentNode(tree, middle, owner, nullptr));
    auto out = BuildExportFile(tree, file, 2.5f);
    // The size handed in is multiplied by 1024 on its way into fSize: 2.5 gives 2560. Write speed
    // and export folder come from the original file, which is why BuildExportFile takes it as well
    // as the tree.
    EXPECT_FLOAT_EQ(out->fSize, 2560.0f);
    EXPECT_EQ(out->strWriteSpeed, "16X");
    EXPECT_EQ(out->strExportFolder, file.strExportFolder);
    ASSERT_EQ(out->vPatients[0].vStudies[0].vSeries.size(), 2u);
    EXPECT_EQ(out->vPatients[0].vStudies[0].vSeries[0].strSeriesInstanceUID, "1.2.0");
    EXPECT_EQ(out->vPatients[0].vStudies[0].vSeries[1].strSeriesInstanceUID, "1.2.2");
    EXPECT_TRUE(out->vPatients[0].vStudies[0].vSeries[0].vImages[0].strTransferSyntaxUID.empty());
}

// The tree shows a patient's texts as the corner texts do, in the set its images name; the disc
// gets the images' own values.
TEST_F(DiscFront, ContentTreeShowsTheTextsInTheirSetAndTheDiscGetsTheImagesOwn) {
    CCDExportFile file = MakeExport(dir, 1, 1, 1);
    // A reference into the input and not a copy. The comparisons at the end read the expected
    // bytes through it, after the tree and the output have been built.
    PATIENTNODE& patient = file.vPatients[0];
    // ISO_IR 144 is the DICOM name of the Latin/Cyrillic set, one byte per character. The byte
    // strings below are text in that set, while the expected labels are UTF-8. As in any DICOM
    // person name, the caret separates the components, and the label shows a space in its place.
    patient.strSpecificCharacterSet = "ISO_IR 144";
    patient.strPatientName = "\xB8\xD2\xD0\xDD\xDE\xD2^\xC1\xD5\xE0\xD3\xD5\xD9";
    patient.vStudies[0].strStudyDescription = "\xB3\xE0\xE3\xD4\xEC";
    patient.vStudies[0].vSeries[0].strSeriesDescription = "\xB1\xDE\xDA";
    ContentTree tree = BuildContentTree(file, 1033);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(PatientLabel(*tree[0]), "Иванов Сергей");
    EXPECT_EQ(tree[0]->StudyNodes[0]->strStudyDescription, "Грудь");
    EXPECT_EQ(tree[0]->StudyNodes[0]->SeriesNodes[0]->strSeriesDescription, "Бок");
    auto out = BuildExportFile(tree, file, 1.0f);
    ASSERT_EQ(out->vPatients.size(), 1u);
    // The output has to hold the original bytes together with the name of their set. If the
    // converted UTF-8 text went out beside "ISO_IR 144", a reader would decode it with the wrong
    // set.
    EXPECT_EQ(out->vPatients[0].strPatientName, patient.strPatientName);
    EXPECT_EQ(out->vPatients[0].strSpecificCharacterSet, "ISO_IR 144");
    EXPECT_EQ(out->vPatients[0].vStudies[0].strStudyDescription, patient.vStudies[0].strStudyDescription);
    EXPECT_EQ(out->vPatients[0].vStudies[0].vSeries[0].strSeriesDescription, "\xB1\xDE\xDA");
}

TEST(DiscFrontTexts, TheInstalledLanguageTableReplacesTheBaseTexts) {
    EXPECT_EQ(FrontText(18027), "Please enter a package title.");
    EXPECT_EQ(FrontText(18007), "Folder names cannot contain the following characters: * \\ / ? < > |");
    EXPECT_EQ(FrontText(kTextFolderExists), "The folder already exist.\n") << "texts of no table stay as built";
    // An id known neither to the table nor to the built-in texts gives an empty string and not an
    // exception.
    EXPECT_EQ(FrontText(99999), "");
}

// The filled-in texts of a level are joined with nothing between them: "CHEST" and "20240111"
// become "CHEST20240111", and "AX", "CT" and "3" become "AXCT3". Empty ones are skipped, and a
// node with no text at all has an empty label.
TEST(DiscFrontLabels, FirstNonEmptyTextOfEachLevel) {
    STUDYNODE st;
    st.strStudyDate = "20240111";
    EXPECT_EQ(StudyLabel(st), "20240111");
    st.strStudyDescription = "CHEST";
    EXPECT_EQ(StudyLabel(st), "CHEST20240111");
    SERIESNODE se;
    se.strSeriesDescription = "AX";
    se.strModality = "CT";
    se.strSeriesNumber = "3";
    EXPECT_EQ(SeriesLabel(se), "AXCT3");
    PATIENTNODE p;
    EXPECT_EQ(PatientLabel(p), "");
    p.strBirthDate = "19700101";
    EXPECT_EQ(PatientLabel(p), "19700101");
    IMAGENODE im;
    im.strSOPClassUID = "1.2";
    im.strInstanceNumber = "7";
    // The class UID is set too but does not appear in the label.
    EXPECT_EQ(ImageLabel(im), "7");
}

// Keeps the space account that the removal functions work against. It starts at 100 and each image
// counts 1.5, so taking out one image leaves 98.5. Setting none plays the state without a
// packager, and paths put in missing make the size request throw.
struct Owner : IContentOwner {
    bool none = false;
    float required = 100;
    int shown = 0;
    std::set<std::string> missing;
    bool NoPackagerSelected() override { return none; }
    float ImageSizeInMB(const std::string& path) override {
        // The exception stands for a file whose size can't be found. The removal is expected to
        // catch it, report it through its flag and go on with the other images.
        if (missing.count(path)) throw std::runtime_error("missing");
        return 1.5f;
    }
    float GetPatientSizeInMB(const PATIENTCONTENTNODE&) override { return none ? 0 : 7; }
    void SubtractRequiredSpace(float mb) override { required -= mb; }
    void ShowRequiredSpace() override { ++shown; }
};

TEST_F(DiscFront, RemovingCascadesUpAndSubtractsTheImages) {
    {
        // The export is a temporary that is gone at the end of this statement, so the tree must
        // own copies of all it needs.
        ContentTree tree = BuildContentTree(MakeExport(dir, 1, 1, 10), 1033);
        Owner owner;
        const NODE* image = tree[0]->StudyNodes[0]->SeriesNodes[0]->ImageNodes[0].get();
        ASSERT_TRUE(RemoveContentNode(tree, image, owner, nullptr));
        EXPECT_TRUE(tree.empty()) << "image, series, study and patient go together";
        EXPECT_FLOAT_EQ(owner.required, 98.5f);
    }
    {
        ContentTree tree = BuildContentTree(MakeExport(dir, 2, 3, 10), 1033);
        Owner owner;
        // One of the six images, two series of three, can't be sized. The other five are still
        // taken off: 5 times 1.5 is 7.5, which leaves 92.5.
        owner.missing.insert(tree[0]->StudyNodes[0]->SeriesNodes[1]->ImageNodes[2]->strStoragePath);
        bool failed = false;
        ASSERT_TRUE(RemoveContentNode(tree, tree[0]->StudyNodes[0].get(), owner, &failed));
        EXPECT_TRUE(failed);
        EXPECT_FLOAT_EQ(owner.required, 100 - 5 * 1.5f) << "the sizable images are subtracted";
        EXPECT_TRUE(tree.empty());
    }
    {
        ContentTree tree = BuildContentTree(MakeExport(dir, 2, 1, 10), 1033);
        Owner owner;
        // ImageSizeInMB still answers 1.5 in this state, so an unchanged 100 shows that the
        // subtraction was left out and not that it came to zero.
        owner.none = true;
        ASSERT_TRUE(RemoveContentNode(tree, tree[0]->StudyNodes[0]->SeriesNodes[0].get(), owner, nullptr));
        EXPECT_EQ(tree[0]->StudyNodes[0]->SeriesNodes.size(), 1u);
        EXPECT_FLOAT_EQ(owner.required, 100) << "no packager: nothing subtracted";
        RemoveAllContent(tree, owner);
        EXPECT_TRUE(tree.empty());
        EXPECT_FLOAT_EQ(owner.required, 100);
        // A node that was never part of the tree. The search has to end with false, here on a tree
        // that is already empty.
        IMAGECONTENTNODE stranger;
        EXPECT_FALSE(RemoveContentNode(tree, &stranger, owner, nullptr));
    }
}

// ---- space figures ---------------------------------------------------------------------------

// A file in the JPEG baseline syntax with `header` bytes before its (encapsulated) pixel data.
void WriteJpegHeaderFile(const fs::path& path, std::size_t header, unsigned short planar) {
    // A DICOM file starts with 128 free bytes and the letters "DICM". The helpers below append in
    // little-endian order, low byte first and, for 32 bits, low half first, as the explicit
    // little-endian encoding requires.
    std::string b(128, '\0');
    b += "DICM";
    auto u16 = [&](unsigned v) { b.push_back(char(v & 0xFF)), b.push_back(char(v >> 8)); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto tag = [&](unsigned g, unsigned e, const char* vr) { u16(g), u16(e), b += vr; };
    std::string ts = "1.2.840.10008.1.2.4.50";
    // The group length counts the bytes that follow it in group 0002. Here that is the one UI
    // element: 4 for the tag, 2 for the type, 2 for the length and 22 for the UID, 30 in all. The
    // UID has an even length already, so it needs no padding byte.
    tag(0x0002, 0x0000, "UL"), u16(4), u32(8 + static_cast<unsigned>(ts.size()));
    tag(0x0002, 0x0010, "UI"), u16(static_cast<unsigned>(ts.size())), b += ts;
    auto us = [&](unsigned e, unsigned v) { tag(0x0028, e, "US"), u16(2), u16(v); };
    // Padding text first so that the header reaches the wanted length.
    std::size_t fixed = b.size() + 8 + 5 * 10;
    // So far b holds 174 bytes. With 8 for the head of the text element and 10 for each of the
    // five numbers, fixed is 232, and a header of 1000 leaves 768 for padding. header must not be
    // below fixed, since the unsigned difference would wrap, and pad has to fit the 16-bit length.
    std::size_t pad = header - fixed;
    tag(0x0008, 0x1030, "LO"), u16(static_cast<unsigned>(pad)), b += std::string(pad, 'A');
    // One sample per pixel, the planar configuration, 512 rows, 512 columns and 16 bits allocated.
    // Uncompressed, that is 512 * 512 * 2 = 524288 bytes, the figure the size estimate is compared
    // with. The tags ascend, as DICOM demands within a data set.
    us(0x0002, 1), us(0x0006, planar), us(0x0010, 512), us(0x0011, 512), us(0x0100, 16);
    EXPECT_EQ(b.size(), header);
    // An OB element carries two reserved bytes and then a 32-bit length, and FFFFFFFF means
    // undefined length. The pixel data therefore consists of items, here a single one of four
    // bytes, and ends with a delimiter of length zero. The whole file is 32 bytes longer than the
    // header.
    tag(0x7FE0, 0x0010, "OB"), u16(0), u32(0xFFFFFFFF);
    u16(0xFFFE), u16(0xE000), u32(4), b += "\xFF\xD8\xFF\xD9";
    u16(0xFFFE), u16(0xE0DD), u32(0);
    std::ofstream(path, std::ios::binary) << b;
}

TEST_F(DiscFront, FileSizesCountWholeKibibytesInSixtyFourBits) {
    CExportSizer sizer;
    // One byte short of a mebibyte holds 1023 whole kibibytes, so the result is 1023/1024 and not
    // almost 1. For the same reason the file of 1023 bytes counts as zero.
    WriteBytes(dir / "a", 1048575);
    WriteBytes(dir / "b", 1023);
    EXPECT_NEAR(sizer.GetFileSizeInMB((dir / "a").string()), 1023.0 / 1024, 1e-6);
    EXPECT_EQ(sizer.GetFileSizeInMB((dir / "b").string()), 0.0f);
    // A sparse file of 5 GiB: its low 32 bits would say 1 GiB.
    { std::ofstream((dir / "big").string()); }
    // The ull suffix matters: 5 << 30 does not fit a 32-bit int. resize_file extends the file
    // without writing data, so file systems with sparse files need hardly any room for it.
    fs::resize_file(dir / "big", 5ull << 30);
    EXPECT_FLOAT_EQ(sizer.GetFileSizeInMB((dir / "big").string()), 5120.0f);
    EXPECT_THROW(sizer.GetFileSizeInMB((dir / "missing").string()), korvia::audit::KorviaException);
    // The cache answers for a path known already, even after the file changed.
    WriteBytes(dir / "a", 10);
    EXPECT_NEAR(sizer.GetFileSizeInMB((dir / "a").string()), 1023.0 / 1024, 1e-6);
    EXPECT_EQ(FormatSpace(1024.0f), "1024.00 MB");
    // 1024 is still written in MB, while 1536 is divided by 1024 and becomes 1.50 GB. The exact
    // boundary therefore stays on the MB side.
    EXPECT_EQ(FormatSpace(1536.0f), "1.50 GB");
}

TEST_F(DiscFront, DicomEstimateOfCompressedImagesAndItsCaches) {
    CExportSizer sizer;
    ASSERT_TRUE(sizer.InitializeDKTLib());
    WriteJpegHeaderFile(dir / "jpeg.dcm", 1000, 0);
    WriteJpegHeaderFile(dir / "planar.dcm", 1000, 1);
    float mb = sizer.GetDICOMFileSizeInMB((dir / "jpeg.dcm").string());
    // The estimate is the uncompressed pixel data plus the header before it: 524288 + 1000 =
    // 525288 bytes, about 0.50095 MB. The file itself has just 1032 bytes, so its own length can't
    // be mistaken for the result.
    EXPECT_NEAR(mb, (524288.0 + 1000) / 1048576, 1e-6);
    EXPECT_NEAR(mb, 0.50095, 1e-5);
    // Equal figures alone would not show that a cache was used, because reading the file again
    // gives the same value. The count of openings makes the difference visible.
    int opened = sizer.FileOpenings();
    EXPECT_EQ(sizer.GetDICOMFileSizeInMB((dir / "jpeg.dcm").string()), mb);
    EXPECT_EQ(sizer.FileOpenings(), opened) << "a second request is answered from the cache";
    // Planar configuration 1 refuses the estimate: the file size counts, in both caches.
    float planar = sizer.GetDICOMFileSizeInMB((dir / "planar.dcm").string());
    // The file has 1032 bytes, which is one whole kibibyte, so the expected value is 1/1024 MB.
    // The plain size request that follows must find this figure without another opening.
    EXPECT_FLOAT_EQ(planar, static_cast<float>((fs::file_size(dir / "planar.dcm") >> 10) / 1024.0));
    opened = sizer.FileOpenings();
    EXPECT_EQ(sizer.GetFileSizeInMB((dir / "planar.dcm").string()), planar);
    EXPECT_EQ(sizer.FileOpenings(), opened);
    WriteBytes(dir / "junk.dcm", 50);
    EXPECT_THROW(sizer.GetDICOMFileSizeInMB((dir / "junk.dcm").string()), korvia::audit::KorviaException);
    // The UID of the uncompressed syntax tested next is a prefix of this one, so a comparison of
    // prefixes would confuse the two.
    EXPECT_TRUE(IsCompressedUID("1.2.840.10008.1.2.1.99")) << "deflated counts as compressed";
    EXPECT_FALSE(IsCompressedUID("1.2.840.10008.1.2.1"));
    EXPECT_FALSE(IsAcceptedUID("1.2.3.4", false));
}

TEST_F(DiscFront, DialogsShareOneToolkitApplicationAndLeaveTheToolkitRunning) {
    WriteJpegHeaderFile(dir / "jpeg.dcm", 1000, 0);
    // Held by pointer so that it can be destroyed while second is still in use.
    auto first = std::make_unique<CExportSizer>();
    CExportSizer second;
    ASSERT_TRUE(first->InitializeDKTLib());
    ASSERT_TRUE(second.InitializeDKTLib()) << "a second dialog of the process gets an application too";
    // Rules out -1 first. Two sizers that both had no application would otherwise pass the
    // comparison of ids below.
    EXPECT_NE(second.ApplicationId(), -1);
    EXPECT_EQ(first->ApplicationId(), second.ApplicationId());
    first.reset();
    EXPECT_NEAR(second.GetDICOMFileSizeInMB((dir / "jpeg.dcm").string()), 0.50095, 1e-5)
        << "the other dialog's release leaves this one working";
    second.ReleaseDKTLib();
    // Never initialised by hand, and made after the other two have let go of the application. The
    // size request has to get what it needs by itself.
    CExportSizer third;
    EXPECT_NEAR(third.GetDICOMFileSizeInMB((dir / "jpeg.dcm").string()), 0.50095, 1e-5)
        << "the toolkit itself stays for the host";
}

TEST_F(DiscFront, PatientSizeCountsTheRestAndReportsAMissingFileOnce) {
    Script messages;
    CExportSizer sizer;
    sizer.SetMessages(&messages);
    // Slot 4 resolves to B, which adds 2 MB. Of three images of 2048 bytes two are deleted below,
    // so the content adds 2 KiB and the total is 2 + 2/1024. Two files are missing, yet the user
    // is told once.
    sizer.SetPackagers({{"A", 1, "{A}", true, false}, {"B", 2, "{B}", true, true}});
    ContentTree tree = BuildContentTree(MakeExport(dir, 1, 3, 2048), 1033);
    fs::remove(tree[0]->StudyNodes[0]->SeriesNodes[0]->ImageNodes[0]->strStoragePath);
    fs::remove(tree[0]->StudyNodes[0]->SeriesNodes[0]->ImageNodes[1]->strStoragePath);
    sizer.SelectPackagerSlot(4, tree);
    EXPECT_FLOAT_EQ(sizer.RequiredSpace(), 2 + 2.0f / 1024);
    EXPECT_EQ(messages.told.size(), 1u);
    // No packager converts the images: the IHE choice has none, and the content alone counts.
    sizer.SelectPackagerSlot(2, tree);
    EXPECT_FLOAT_EQ(sizer.RequiredSpace(), 2.0f / 1024);
    EXPECT_EQ(sizer.ChosenPackager(), nullptr);
}

// Each packaging choice takes the packager that does what it says, in whatever order the
// plug-ins were loaded; a choice that none does is no choice.
TEST_F(DiscFront, PackagingChoicesTakeThePackagerThatDoesWhatTheySay) {
    // The two flags at the end of an entry state what the packager does: keep the current
    // compression, and include the viewer. Lite therefore serves IHE with viewer, and legacy
    // serves unchanged compression without it. The other two combinations have no packager.
    const PackagerTypeEntry lite{"DICOMDIR with Korvia Lite", 5, "{LT}", false, true};
    const PackagerTypeEntry legacy{"DICOMDIR (Legacy)", 1, "{NL}", true, false};
    struct Case {
        bool ihe, viewer;
        const char* id;  // nullptr: refused
    } cases[] = {{true, true, "{LT}"}, {false, false, "{NL}"}, {true, false, nullptr}, {false, true, nullptr}};
    // Both load orders are tried because a choice made by position in the list would pass with one
    // of them and fail with the other.
    for (const auto& order : {std::vector{lite, legacy}, std::vector{legacy, lite}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(order[0].TypeID) + " loaded first, IHE " + std::to_string(c.ihe) + ", viewer " +
                         std::to_string(c.viewer));
            Script messages;
            CCDExportFile input = MakeExport(dir, 1, 1, 4096);
            // Setup gets the address of this object, and the test reads it after OnContinue has
            // run. It is declared before the model so that it outlives it.
            CDUIRESULT result;
            CSetupModel model(messages);
            ASSERT_TRUE(model.Setup(&input, dir.string(), order, {{"Burn CD", "{BU}"}}, true, true, 700, &result));
            model.Open();
            // Switched off because an empty top-level folder name leads to a question. Script
            // would answer No, and the continue would fail for a reason this test is not about.
            model.createTopLevelFolder = 0;
            model.title = "T";
            // The two compression settings are set as opposites. The handler is called after the
            // fields are assigned, so that the selection is made from the new values.
            model.conformIHE = c.ihe, model.keepCompression = !c.ihe, model.includeViewer = c.viewer;
            model.OnPackagingOptionChanged();
            EXPECT_EQ(model.OnContinue(), c.id != nullptr);
            EXPECT_EQ(result.vPackagerIds, c.id ? std::vector<std::string>{c.id} : std::vector<std::string>{});
            // A refusal names the combination and what is installed, not a missing choice.
            std::vector<std::string> refusals;
            // Both the specific refusal and the general "no packager" text are collected.
            // Requiring exactly one entry thus also catches a general message that comes in
            // addition to the specific one.
            for (const auto& t : messages.told)
                if (t.rfind("No package type", 0) == 0 || t.rfind(FrontText(kTextNoPackager), 0) == 0) refusals.push_back(t);
            ASSERT_EQ(refusals.size(), c.id ? 0u : 1u);
            if (c.id) continue;
            const std::string& told = refusals[0];
            const std::string choice = std::string(c.ihe ? "\"DICOMDIR - IHE Conformant\"" : "\"DICOMDIR - Keep Current Compression\"") +
                                       (c.viewer ? " with " : " without ") + "\"Include Korvia Lite (Viewer)\"";
            EXPECT_EQ(told.rfind("No package type does " + choice + ".", 0), 0u) << told;
            EXPECT_NE(told.find("\n    DICOMDIR with Korvia Lite"), std::string::npos) << told;
            EXPECT_NE(told.find("\n    DICOMDIR (Legacy)"), std::string::npos) << told;
            EXPECT_EQ(told.find("Please select"), std::string::npos) << told;
            // The remark about an IHE conformant package is expected in one of the refused cases,
            // the one that keeps the compression and wants the viewer, and must be absent in the
            // other.
            EXPECT_EQ(told.find("IHE conformant package") != std::string::npos, !c.ihe && c.viewer) << told;
        }
}

// ---- continue sequence -----------------------------------------------------------------------

struct Page : IOtherFilesPage {
    MEDIABURNERSETTINGS saved{};
    int saves = 0, folders = 0, files = 0;
    bool none = true, stopped = false;
    std::string path;
    // The values are given by position. A field inserted into MEDIABURNERSETTINGS would shift the
    // ones after it without any error from the compiler as long as the types still fit.
    void LoadBurnerSettings(MEDIABURNERSETTINGS* s) override { *s = MEDIABURNERSETTINGS{1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0}; }
    void SaveBurnerSettings(const MEDIABURNERSETTINGS* s) override { saved = *s, ++saves; }
    int GetFolderCount() override { return folders; }
    int GetFileCount() override { return files; }
    bool IsNoStructure() override { return none; }
    std::string GetStructurePath() override { return path; }
    void StopWatching() override { stopped = true; }
};

// One row of the table below. arrange runs after the model has been opened and given its usual
// values, and just before OnContinue, so it changes one condition of a setup that would otherwise
// pass. A refused question leaves no message, and those rows carry 0.
struct Case {
    const char* name;
    std::function<void(CSetupModel&, CCDExportFile&, Page&, Script&)> arrange;
    bool passes;
    int message;  // text id expected among the messages, 0 for none
};

TEST_F(DiscFront, ContinueSequence) {
    std::vector<PackagerTypeEntry> four = {{"IHE", 1, "{P1}", false, false},
                                           {"IHE+viewer", 20, "{P2}", false, true},
                                           {"Keep", 1, "{P3}", true, false},
                                           {"Keep+viewer", 20, "{P4}", true, true}};
    // Has to exist in the target folder before the row whose title is the name of a folder already
    // there.
    fs::create_directories(dir / "Existing");
    // The capacity rows fix the limit: a capacity equal to the need passes, and 0.01 less is
    // refused. Names follow different rules, since a colon is refused in a title but accepted in
    // the top-level folder. A blank title is an error, while a blank top-level folder is put to
    // the user as a question.
    const std::vector<Case> cases = {
        {"default choices pass", [](auto&, auto&, auto&, auto&) {}, true, 0},
        {"empty tree, create package", [](auto& m, auto&, auto&, auto&) { m.Tree().clear(); m.OnCreatePackage(); }, false, 18025},
        {"empty tree, burn", [](auto& m, auto&, auto&, auto&) { m.Tree().clear(); m.OnBurnToDisc(); }, false, 18024},
        {"capacity over", [](auto& m, auto&, auto&, auto&) { m.Sizer().SetCapacity(m.Sizer().GetTotalRequiredSpace() - 0.01f); }, false, 18026},
        {"capacity equal passes", [](auto& m, auto&, auto&, auto&) { m.Sizer().SetCapacity(m.Sizer().GetTotalRequiredSpace()); }, true, 0},
        {"other files count too", [](auto& m, auto&, auto&, auto&) { m.SetOtherFilesSize(m.Sizer().Capacity()); }, false, 18026},
        {"no images", [](auto& m, auto&, auto&, auto&) { m.Tree()[0]->StudyNodes[0]->SeriesNodes[0]->ImageNodes.clear(); }, false, kTextNoImagesBurn},
        {"empty folders declined", [](auto&, auto&, auto& p, auto&) { p.folders = 2, p.none = false; }, false, 0},
        {"empty folders accepted", [](auto&, auto&, auto& p, auto& s) { p.folders = 2, p.none = false; s.answers = {true}; }, true, 0},
        {"blank title", [](auto& m, auto&, auto&, auto&) { m.title = "   "; }, false, 18027},
        {"title with colon", [](auto& m, auto&, auto&, auto&) { m.title = "a:b"; }, false, 18028},
        {"title of an existing folder", [](auto& m, auto&, auto&, auto&) { m.title = "Existing"; }, false, 18029},
        {"title of dots", [](auto& m, auto&, auto&, auto&) { m.title = ".."; }, false, 18028},
        {"anonymous name blank", [](auto& m, auto&, auto&, auto&) { m.anonymize = true, m.anonymousName = " "; }, false, 18034},
        {"anonymous name with slash", [](auto& m, auto&, auto&, auto&) { m.anonymize = true, m.anonymousName = "A/B"; }, false, 18035},
        {"anonymise off, empty name", [](auto& m, auto&, auto&, auto&) { m.anonymousName = ""; }, true, 0},
        {"no packager chosen", [](auto& m, auto&, auto&, auto&) { m.conformIHE = m.keepCompression = false; m.SelectPackagerSlot(0); }, false, kTextNoPackager},
        {"top level folder blank, declined", [](auto& m, auto&, auto&, auto&) { m.createTopLevelFolder = 1, m.topLevelFolder = ""; }, false, 0},
        {"top level folder blank, accepted", [](auto& m, auto&, auto&, auto& s) { m.createTopLevelFolder = 1, m.topLevelFolder = ""; s.answers = {true}; }, true, 0},
        {"top level folder with colon passes", [](auto& m, auto&, auto&, auto&) { m.createTopLevelFolder = 1, m.topLevelFolder = "A:B"; }, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script messages;
        Page page;
        CCDExportFile input = MakeExport(dir, 1, 2, 4096);
        CDUIRESULT result;
        CSetupModel model(messages);
        ASSERT_TRUE(model.Setup(&input, dir.string(), four, {{"Burn CD", "{B}"}}, true, true, 700, &result));
        // The page is attached before Open. The title and folder setting follow after it, and
        // arrange comes last so that its values are the ones OnContinue sees.
        model.SetOtherFilesPage(&page);
        model.Open();
        model.createTopLevelFolder = 0;
        model.title = "  Package 1 ";
        c.arrange(model, input, page, messages);
        bool ok = model.OnContinue();
        EXPECT_EQ(ok, c.passes);
        // Checked for refused rows as well, so the settings have to be saved even when the
        // sequence stops at an error.
        EXPECT_GE(page.saves, 1) << "the choices are saved at every continue";
        if (c.message) {
            std::string text = FrontText(static_cast<unsigned>(c.message));
            bool seen = false;
            // Compared by its beginning, because a message may carry more text after the one from
            // the table.
            for (const auto& t : messages.told) seen = seen || t.rfind(text, 0) == 0;
            EXPECT_TRUE(seen) << text;
        }
        if (ok) {
            ASSERT_NE(model.GetExportFile(), nullptr);
            // The title was set as "  Package 1 ", so the surrounding blanks have to be gone from
            // the folder name.
            EXPECT_EQ(result.strDiscFolder, "Package 1");
            ASSERT_EQ(result.vPackagerIds.size(), 1u);
            // Each row that passes leaves the packaging choice at its default, IHE with viewer. A
            // new row that passes with another choice would need its own expected id here.
            EXPECT_EQ(result.vPackagerIds[0], "{P2}");
            EXPECT_EQ(result.strBurnerId, "{B}");
            EXPECT_TRUE(page.stopped);
        } else {
            EXPECT_EQ(model.GetExportFile(), nullptr);
        }
    }
}

TEST_F(DiscFront, ActionsAndTheResultTheyGive) {
    Script messages;
    Page page;
    CCDExportFile input = MakeExport(dir, 1, 1, 4096);
    CDUIRESULT result;
    CSetupModel model(messages);
    ASSERT_TRUE(model.Setup(&input, dir.string(), {{"A", 1, "{A}", false, false}, {"B", 1, "{B}", true, false}},
                            {{"Burn CD", "{BU}"}}, true, true, 700, &result));
    model.SetOtherFilesPage(&page);
    model.Open();
    model.createTopLevelFolder = 0;
    model.title = "T";
    // Neither of the two packagers includes the viewer, so with the option on the continue would
    // be refused.
    model.includeViewer = false;
    model.OnPackagingOptionChanged();
    model.OnTestDisc();
    // Set after OnTestDisc to show that the test mode wins over the user's choice when the export
    // file is built, whatever the field says.
    model.removeOtherFiles = true;
    page.path = "/x/Standard/", page.none = false, page.files = 1;
    ASSERT_TRUE(model.OnContinue());
    // Hands the export file over to the test. The model is used again further down for the cancel
    // question, so it must stay usable without it.
    auto out = model.TakeExportFile();
    EXPECT_TRUE(out->bTestWrite);
    EXPECT_FALSE(out->bRemoveOtherFiles) << "a disc test never clears the other files";
    EXPECT_TRUE(out->bIncludeOtherFiles);
    EXPECT_EQ(out->strOtherFilesFolder, "/x/Standard/");
    EXPECT_EQ(result.strBurnerId, "{BU}");
    EXPECT_FALSE(result.bPackageOnly);
    EXPECT_EQ(result.vPackagerIds, std::vector<std::string>{"{A}"});

    // Without a burner the package is only made.
    CDUIRESULT second;
    // This model has no other-files page attached and an empty burner list, so the sequence must
    // also work without either. It shares input with the first model, which therefore must not
    // have been changed by the first run.
    CSetupModel keep(messages);
    ASSERT_TRUE(keep.Setup(&input, dir.string(), {{"A", 1, "{A}", false, false}, {"B", 1, "{B}", true, false}},
                           {}, false, true, 700, &second));
    keep.Open();
    keep.createTopLevelFolder = 0;
    keep.title = "T";
    keep.conformIHE = false, keep.keepCompression = true, keep.includeViewer = false;
    keep.OnPackagingOptionChanged();
    EXPECT_TRUE(keep.OnContinue());
    EXPECT_EQ(second.vPackagerIds, std::vector<std::string>{"{B}"});
    EXPECT_TRUE(second.bPackageOnly);

    // Cancel: No keeps the dialog and saves nothing.
    int saves = page.saves;
    // The script has no answers left, which counts as No.
    EXPECT_FALSE(model.OnCancel());
    EXPECT_EQ(page.saves, saves);
    messages.answers = {true};
    EXPECT_TRUE(model.OnCancel());
    EXPECT_EQ(page.saves, saves + 1);
}

// ---- INI file and settings file --------------------------------------------------------------

TEST_F(DiscFront, IniFileLooksUpWithoutCaseAndReplacesOnlyWhatExists) {
    fs::path file = dir / "a.ini";
    // Each part of the file has a purpose: blanks around a key and its value, the same key twice,
    // a value with an equals sign, and a second section. Binary mode keeps the CRLF line ends as
    // written.
    std::ofstream(file, std::ios::binary) << "; note\r\n[Media Burner Settings]\r\n k = v1 \r\nk=second\r\nx=a=b\r\n[Other]\r\ny=1\r\n";
    {
        CIniFile ini(file.string());
        // The first of the two k entries counts, with the blanks cut off. In the line for x, only
        // the first equals sign separates, so the value is "a=b".
        EXPECT_EQ(ini.LookupValue("MEDIA BURNER SETTINGS", "K"), "v1");
        EXPECT_EQ(ini.LookupValue("media burner settings", "x"), "a=b");
        // A missing key gives a string of one NUL character and not an empty one. A caller that
        // tests with empty() would take it for a value.
        std::string missing = ini.LookupValue("Other", "nope");
        EXPECT_EQ(missing.size(), 1u);
        EXPECT_EQ(missing[0], '\0');
        EXPECT_NE(missing, "1");
        // ReplaceValue returns 0 on success and -1 when the section or key does not exist.
        // SaveFile further down works the other way round: non-zero after writing, 0 when there
        // was nothing to write to.
        EXPECT_EQ(ini.ReplaceValue("Media Burner Settings", "k", "new"), 0);
        EXPECT_EQ(ini.ReplaceValue("Media Burner Settings", "absent", "1"), -1);
        EXPECT_EQ(ini.ReplaceValue("Absent", "k", "1"), -1);
        ini.ReloadFile();
        EXPECT_EQ(ini.LookupValue("Media Burner Settings", "k"), "v1") << "a reload drops unsaved changes";
        ini.ReplaceValue("Media Burner Settings", "k", "new");
        EXPECT_NE(ini.SaveFile(), 0);
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The changed line is written without the blanks it had around the equals sign, and the second
    // k entry stays as it was.
    EXPECT_NE(text.find("[Media Burner Settings]\r\nk=new\r\nk=second\r\nx=a=b\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]\r\ny=1"), std::string::npos);
    EXPECT_EQ(text.find("absent"), std::string::npos);
    {
        CIniFile ini(file.string());
        ini.ReplaceValue("Other", "y", "2");
    }  // destroyed without SaveFile: nothing written
    EXPECT_EQ(CIniFile(file.string()).LookupValue("Other", "y"), "1");
    CIniFile none((dir / "missing.ini").string());
    // A file that does not exist still yields one section, but it takes no values, and saving does
    // not create the file.
    ASSERT_EQ(none.Sections().size(), 1u);
    EXPECT_EQ(none.ReplaceValue("", "a", "b"), -1);
    EXPECT_EQ(none.SaveFile(), 0);
    EXPECT_FALSE(fs::exists(dir / "missing.ini"));
}

TEST_F(DiscFront, SettingsFileDefaultsAndRules) {
    std::string user = (dir / "user").string();
    fs::create_directories(user);
    EXPECT_EQ(GetLastUsedStructure(user), "Standard");
    MEDIABURNERSETTINGS s{};
    // Values outside the list, so the 1s expected below show that the defaults were written over
    // them. With a settings file that holds bad values the outcome differs: there the caller's own
    // 2 and 3 stay.
    s.recentMedia = 9, s.useAction = 9;
    LoadBurnerSettings(user, &s);
    EXPECT_EQ(s.usePackager, 1);
    EXPECT_EQ(s.includeViewer, 1);
    EXPECT_EQ(s.removePackage, 1);
    EXPECT_EQ(s.removeOtherFiles, 1);
    EXPECT_EQ(s.beepAfter, 0);
    EXPECT_EQ(s.ejectAfter, 0);
    EXPECT_EQ(s.limitProfile, 0);
    EXPECT_EQ(s.allowAutorun, 1);
    EXPECT_EQ(s.recentMedia, 1);
    EXPECT_EQ(s.useAction, 1);
    EXPECT_EQ(s.includeKeyImage, 0);

    fs::path file = fs::path(user) / kSettingsFileName;
    // UsePackager=7 has to be read as 1. Recent Media=3 and UseAction=0 lie outside the accepted
    // values.
    std::ofstream(file, std::ios::binary) << "[Media Folder Structures]\r\nLastUsed=Gone\r\n[Media Burner Settings]\r\n"
                                             "UsePackager=7\r\nBeepAfter=1\r\nEjectAfter=0\r\nRecent Media=3\r\nUseAction=0\r\n";
    s = MEDIABURNERSETTINGS{};
    s.recentMedia = 2, s.useAction = 3;
    LoadBurnerSettings(user, &s);
    EXPECT_EQ(s.usePackager, 1);
    EXPECT_EQ(s.beepAfter, 1);
    EXPECT_EQ(s.ejectAfter, 0);
    EXPECT_EQ(s.recentMedia, 2) << "values out of the list keep the caller's";
    EXPECT_EQ(s.useAction, 3);
    EXPECT_EQ(s.includeKeyImage, 0);
    // Saving applies the rule on ranges too: 5 and 0 are both written as 1. The file has no entry
    // for the key image, so that value has nowhere to go.
    s.useAction = 5, s.recentMedia = 0, s.includeKeyImage = 1;
    SaveBurnerSettings(user, &s);
    CIniFile ini(file.string());
    EXPECT_EQ(ini.LookupValue(kBurnerSection, "UseAction"), "1");
    EXPECT_EQ(ini.LookupValue(kBurnerSection, "Recent Media"), "1");
    EXPECT_EQ(ini.LookupValue(kBurnerSection, "Include KeyImage").size(), 1u) << "a missing key is not added";
    SetLastUsedStructure(user, "<None>");
    EXPECT_EQ(GetLastUsedStructure(user), "<None>");
    EnsureSettingsFile(file.string());
    EXPECT_EQ(GetLastUsedStructure(user), "<None>") << "an existing file is never replaced";
}

// ---- kept folders ----------------------------------------------------------------------------

TEST(DiscFrontPermFolders, ByteFormOfCountsAndLengths) {
    auto bytes = EncodePermFolders({".\\a", ".\\bb", ".\\c"});
    // A 16-bit count, low byte first, then each entry with its length in front: three entries, and
    // the first one, ".\a", is 3 characters long. The size is passed to the string constructor
    // because the bytes contain a NUL, at which a plain literal would end.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x03\x00\x03", 3));
    EXPECT_EQ(DecodePermFolders(bytes).size(), 3u);
    auto many = EncodePermFolders(std::vector<std::string>(300, "x"));
    // 300 is 0x012C, stored low byte first.
    EXPECT_EQ(many.substr(0, 2), std::string("\x2C\x01", 2));
    auto huge = EncodePermFolders(std::vector<std::string>(70000, "x"));
    // 70000 does not fit 16 bits, so FFFF stands in the place of the count and the real one
    // follows in 32 bits: 0x00011170 becomes 70 11 01 00.
    EXPECT_EQ(huge.substr(0, 6), std::string("\xFF\xFF\x70\x11\x01\x00", 6));
    EXPECT_EQ(DecodePermFolders(huge).size(), 70000u);
    std::string longEntry(300, 'y');
    // Lengths use the same scheme with one byte. 300 is too large for it, so FF is written and the
    // length follows in 16 bits. The substr starts at 2 to skip the count.
    EXPECT_EQ(EncodePermFolders({longEntry}).substr(2, 3), std::string("\xFF\x2C\x01", 3));
    EXPECT_EQ(DecodePermFolders(EncodePermFolders({longEntry}))[0], longEntry);
    // Stray bytes after the entries are left alone.
    EXPECT_EQ(DecodePermFolders(EncodePermFolders({".\\a"}) + "garbage").size(), 1u);
}

TEST_F(DiscFront, KeptFoldersFollowTheDiskAndStayInsideTheStructure) {
    fs::path structure = dir / "Standard";
    fs::create_directories(structure / "Reports" / "2010");
    {
        CPermFolderList list(structure.string());
        list.Add((structure / "Reports").string());
        list.Add((structure / "Reports" / "2010").string());
        // Lies beside the structure and not in it, so it is not taken, and the count below stays
        // at two.
        list.Add((dir / "Elsewhere").string());
        EXPECT_EQ(list.GetCount(), 2);
        // Giving up the root empties the list in memory, but the file of the old structure keeps
        // both entries, as the check below shows. They are stored relative to the structure, with
        // backslashes.
        list.SetRoot("");
        EXPECT_TRUE(list.IsEmpty());
    }
    auto entries = DecodePermFolders([&] {
        std::ifstream in(structure / kPermFoldersFile, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }());
    EXPECT_EQ(entries, (std::vector<std::string>{".\\Reports", ".\\Reports\\2010"}));

    fs::remove_all(structure / "Reports");
    {
        CPermFolderList list(structure.string());
        EXPECT_TRUE(list.IsEmpty()) << "entries of folders that are gone are pruned";
    }
    EXPECT_FALSE(fs::exists(structure / kPermFoldersFile)) << "an empty list leaves no file";
    EXPECT_TRUE(fs::is_regular_file(structure / kStagingMarkFile)) << "but the structure keeps its mark";

    // A list that points out of the structure is not taken.
    fs::create_directories(dir / "Outside");
    // Two entries lead out through "..", one of them with a doubled backslash. Their target exists
    // on disk, so a check for existence alone would let them in.
    std::ofstream(structure / kPermFoldersFile, std::ios::binary)
        << EncodePermFolders({".\\..\\Outside", ".\\\\..\\Outside", ".\\Reports"});
    // Made before the list is read, since an entry whose folder is missing would be pruned and the
    // test could not tell the reasons apart.
    fs::create_directories(structure / "Reports");
    CPermFolderList list(structure.string());
    EXPECT_EQ(list.Entries(), std::vector<std::string>{".\\Reports"});
    list.Remove((structure / "Reports").string());
    EXPECT_EQ(list.GetCount(), 1) << "its own entry goes at the next prune";
}

// ---- layout manager and other-files page -----------------------------------------------------

struct LayoutOwner : ILayoutOwner {
    std::string root, current = "Standard";
    std::vector<std::string> names{"A", "Standard"}, events;
    std::string GetStructuresFolder() override { return root; }
    std::string GetCurrentStructure() override { return current; }
    std::vector<std::string> StructureNames() override { return names; }
    void AddStructure(const std::string& n) override { events.push_back("+" + n); }
    void RemoveStructure(const std::string& n) override { events.push_back("-" + n); }
    void RenameStructure(const std::string& a, const std::string& b) override { events.push_back(a + ">" + b); }
};

TEST_F(DiscFront, LayoutManagerFolderWork) {
    LayoutOwner owner;
    owner.root = dir.string();
    fs::create_directories(dir / "A" / "sub");
    fs::create_directories(dir / "Standard");
    std::ofstream(dir / "A" / "top.txt") << "t";
    std::ofstream(dir / "A" / "sub" / "deep.txt") << "d";
    Script messages;
    CLayoutManager manager(owner, messages);
    manager.Open();
    // Index 1 is "Standard", the current structure, and not the first name of the list.
    EXPECT_EQ(manager.Selection(), 1);
    EXPECT_FALSE(manager.NewEnabled());

    manager.SetNameText("B/C");
    EXPECT_FALSE(manager.OnNew());
    EXPECT_EQ(messages.told.back(), FrontText(18007));
    manager.SetNameText("A");
    EXPECT_FALSE(manager.OnNew());
    EXPECT_EQ(messages.told.back(), FrontText(18009));
    manager.SetNameText("X:1");
    EXPECT_TRUE(manager.OnNew()) << "a colon is allowed";

    manager.SelectName("Standard");
    // With another structure in use, the refusal below can't come from Standard being the current
    // one.
    owner.current = "A";
    EXPECT_FALSE(manager.OnRemove());
    EXPECT_NE(messages.told.back().find("[Standard]"), std::string::npos);

    // A pasted name must not move the structure out of the root.
    manager.SelectName("Standard");
    manager.SetNameText("../Escaped");
    EXPECT_FALSE(manager.OnRename());
    EXPECT_TRUE(fs::exists(dir / "Standard"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "Escaped"));

    manager.SelectName("A");
    owner.current = "Standard";
    manager.SetNameText("Copy");
    ASSERT_TRUE(manager.OnClone());
    EXPECT_TRUE(fs::exists(dir / "Copy" / "top.txt"));
    EXPECT_TRUE(fs::exists(dir / "Copy" / "sub" / "deep.txt")) << "a clone carries the files of its sub-folders";

    manager.SelectName("Copy");
    // One Yes for the one question that the removal asks.
    messages.answers = {true};
    ASSERT_TRUE(manager.OnRemove());
    EXPECT_FALSE(fs::exists(dir / "Copy"));
    // The list is sorted, so "Copy" stood at index 1, between "A" and "Standard". With it gone,
    // the same index belongs to "Standard".
    EXPECT_EQ(manager.Names(), (std::vector<std::string>{"A", "Standard", "X:1"}));
    EXPECT_EQ(manager.Selection(), 1) << "the entry that followed the removed one";
    EXPECT_EQ(owner.events, (std::vector<std::string>{"+X:1", "+Copy", "-Copy"}));
}

// A file that not even root may delete, for as long as the object lives.
class Immutable {
public:
    // A descriptor opened for reading is enough to change the flags. Setting the immutable flag on
    // Linux needs a special capability and a file system that supports it, and ok() tells whether
    // it worked.
    explicit Immutable(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY)) { ok_ = Set(true); }
    ~Immutable() {
        // The flag is taken off through the descriptor, so this has to come before close. The
        // object is local to the test body and thus goes before the fixture, whose temporary
        // folder could not be deleted while the file is immutable.
        if (ok_) Set(false);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    bool Set(bool on) {
        int flags = 0;
        // The current flags are read first and one bit is changed, so the others the file system
        // has set are kept.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int fd_;
    bool ok_ = false;
};

TEST_F(DiscFront, AStructureThatCouldNotBeDeletedStaysListed) {
    LayoutOwner owner;
    owner.root = dir.string();
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "Standard");
    std::ofstream(dir / "A" / "kept.txt") << "k";
    Immutable lock(dir / "A" / "kept.txt");
    if (!lock.ok()) GTEST_SKIP() << "the file system keeps no immutable flag";
    Script messages;
    CLayoutManager manager(owner, messages);
    manager.Open();
    manager.SelectName("A");
    // The user agrees, so what stops the removal is the failed deletion. The name must then stay
    // in the list and the owner must hear nothing, or the structure would vanish from view while
    // its files are still there.
    messages.answers = {true};
    EXPECT_FALSE(manager.OnRemove());
    EXPECT_EQ(messages.told.back(), FrontText(kTextStructureNotRemoved));
    EXPECT_EQ(manager.Names(), (std::vector<std::string>{"A", "Standard"}));
    EXPECT_TRUE(owner.events.empty()) << "the page keeps the structure too";
}

TEST_F(DiscFront, UnsafeUserNameDoesNotLeaveTheStructuresFolder) {
    auto user = *RegistryKey::Create(Hive::CurrentUser, korvia::sitebase::kSettingsKey);
    // The name becomes a part of a path, so one that climbs to a parent folder is read as no user
    // at all.
    user.SetString("Logged-In Username", "../../etc");
    EXPECT_EQ(ReadLoggedInUser(), "");
    user.SetString("Logged-In Username", "alice");
    EXPECT_EQ(ReadLoggedInUser(), "alice");
    EXPECT_EQ(ReadFolderStructuresDir(), root.path().string() + "/FolderStructures/") << "no Install Dir: the data root";
    // Reading the folder also stores it in the settings, as the last checks show. The value left
    // by the first read would win over Install Dir, so it has to be deleted first.
    Settings().DeleteValue("Folder Structures Dir");
    Settings().SetString("Install Dir", dir.string());
    EXPECT_EQ(ReadFolderStructuresDir(), dir.string() + "/FolderStructures/");
    EXPECT_EQ(*Settings().GetString("Folder Structures Dir"), dir.string() + "/FolderStructures/");
    EXPECT_EQ(UserStructuresFolder(ReadFolderStructuresDir(), "alice"), dir.string() + "/FolderStructures/alice/");
}

TEST_F(DiscFront, OtherFilesPageStartsWithStandardAndFollowsItsStructure) {
    // The folder and the user name are set before Start, which builds the path from them:
    // structures folder, user, structure, here fs/bob/Standard. Start also has to create the
    // folder and the settings file.
    Settings().SetString("Folder Structures Dir", (dir / "fs").string());
    RegistryKey::Create(Hive::CurrentUser, korvia::sitebase::kSettingsKey)->SetString("Logged-In Username", "bob");
    Script messages;
    CSetupModel setup(messages);
    COtherFilesModel page(messages);
    page.Start(&setup);
    fs::path standard = dir / "fs" / "bob" / "Standard";
    EXPECT_TRUE(fs::is_directory(standard));
    EXPECT_TRUE(fs::exists(dir / "fs" / "bob" / kSettingsFileName));
    EXPECT_EQ(page.GetCurrentStructure(), "Standard");
    EXPECT_EQ(page.GetStructurePath(), standard.string() + "/");
    EXPECT_EQ(page.List(), (std::vector<std::string>{"<None>", "Standard"}));
    page.ChooseStructure("<None>");
    EXPECT_EQ(page.GetStructurePath(), "");
    EXPECT_FALSE(page.ButtonStates().tree);
    // The choice is written to the settings at once and not when the page closes.
    EXPECT_EQ(GetLastUsedStructure(page.UserFolder()), "<None>");
    page.ChooseStructure("Standard");
    page.Tree().SelectItem(page.Tree().GetRootItem());
    // An empty string means success, otherwise the result is the text to show. The blanks around
    // the name are removed before the folder is made.
    EXPECT_EQ(page.CreateFolder(standard.string(), "  Reports "), "");
    EXPECT_TRUE(fs::is_directory(standard / "Reports"));
    EXPECT_EQ(page.CreateFolder(standard.string(), "a/b"), FrontText(kTextFolderNameChars));
    EXPECT_EQ(page.CreateFolder(standard.string(), "Reports"), FrontText(kTextFolderExists));
    // Only the folder that was really created is noted as kept. The two refused attempts leave no
    // entry.
    EXPECT_EQ(page.KeptFolders().Entries(), std::vector<std::string>{".\\Reports"});
}

TEST_F(DiscFront, EmptyAndRemoveFolderOnTheStructuresRoot) {
    Settings().SetString("Folder Structures Dir", (dir / "fs").string());
    Script messages;
    COtherFilesModel page(messages);
    // The page also has to start without a setup model to report to.
    page.Start(nullptr);
    fs::path standard = page.GetStructurePath();
    fs::create_directories(standard / "sub" / "deep");
    std::ofstream(standard / "root.txt") << "r";
    std::ofstream(standard / "sub" / "x.txt") << "x";
    std::ofstream(standard / "sub" / "deep" / "y.txt") << "y";
    // The files were made after Start and no change notices are handled in this test, so the
    // structure is chosen again to make the tree read them.
    page.ChooseStructure("Standard");
    page.Tree().SelectItem(page.Tree().GetRootItem());
    EXPECT_FALSE(page.ButtonStates().removeFile) << "the root is no file to remove";
    page.EmptyFolder();  // answered No
    EXPECT_TRUE(fs::exists(standard / "sub" / "x.txt"));
    messages.answers = {true};
    // Run on the root, emptying deletes the files in the sub-folders at every depth but leaves the
    // folders and the root's own file. RemoveFolder then takes the sub-folders away as well, and
    // the root with its file remains.
    page.EmptyFolder();
    EXPECT_TRUE(fs::exists(standard / "root.txt"));
    EXPECT_TRUE(fs::is_directory(standard / "sub" / "deep"));
    EXPECT_FALSE(fs::exists(standard / "sub" / "x.txt"));
    EXPECT_FALSE(fs::exists(standard / "sub" / "deep" / "y.txt"));
    messages.answers = {true};
    page.RemoveFolder();
    EXPECT_TRUE(fs::exists(standard / "root.txt"));
    EXPECT_FALSE(fs::exists(standard / "sub"));
}

// ---- folder tree -----------------------------------------------------------------------------

struct Events : Observer<CDirTreeCtrl> {
    std::vector<std::string> seen;
    void OnSubjectEvent(CDirTreeCtrl*, std::string event, std::string argument) override {
        seen.push_back(argument.empty() ? event : event + " " + argument);
    }
};

// Delivers changes until `done` holds (bounded by a few seconds of waiting for the descriptor).
template <typename F>
bool Pump(CDirTreeCtrl& tree, F done) {
    for (int i = 0; i < 50 && !done(); ++i) {
        // At most 50 rounds of 100 ms, about 5 seconds. The condition is tested before each wait,
        // so one that holds already costs no time. The descriptor is fetched anew in every round,
        // since the tree may replace its watch.
        pollfd p{tree.Watcher().Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) tree.ProcessChanges();
    }
    // Asked once more because the last round may have brought the awaited change.
    return done();
}

std::vector<std::string> Texts(const CDirTreeCtrl::Item& item) {
    std::vector<std::string> out;
    for (const auto& c : item.children) out.push_back(c->text);
    return out;
}

TEST_F(DiscFront, FolderTreeShowsSortsAndFollowsTheDisk) {
    fs::path shown = dir / "Shown";
    fs::create_directories(shown / "beta");
    fs::create_directories(shown / "Alpha");
    fs::create_directories(shown / ".hidden");
    std::ofstream(shown / "a.txt") << std::string(3000, 'a');
    std::ofstream(shown / "beta" / "b.txt") << std::string(5000, 'b');
    CDirTreeCtrl tree;
    Events events;
    tree.AddObserver(&events);
    ASSERT_TRUE(tree.ShowFolder(shown.string(), true));
    ASSERT_NE(tree.GetRootItem(), nullptr);
    EXPECT_EQ(tree.GetRootItem()->text, "[ Shown ]");
    // Folders come before files, and each group is sorted without regard to case. The hidden
    // folder is on disk but left out when the tree is first filled.
    EXPECT_EQ(Texts(*tree.GetRootItem()), (std::vector<std::string>{"Alpha", "beta", "a.txt"}));
    EXPECT_EQ(tree.GetFileItemCount(), 2);
    // All levels count, a.txt and beta/b.txt. Unlike the export sizer, the tree keeps fractions of
    // a kibibyte: 8000 bytes are about 0.0076 MB.
    EXPECT_NEAR(tree.GetTotalMegabytes(), (3000.0 / 1024 + 5000.0 / 1024) / 1024, 1e-6);
    EXPECT_EQ(tree.GetItemPath(tree.GetRootItem()), shown.string());
    // Case does not matter to the lookup (the disk test aside: that one is the file system's).
    auto* found = tree.FindPathItem((shown / "BETA" / "B.TXT").string(), true);
    ASSERT_NE(found, nullptr);
    // Found under another spelling, the item still carries the path as it is on disk.
    EXPECT_EQ(found->path, (shown / "beta" / "b.txt").string());

    events.seen.clear();
    std::ofstream(shown / "beta" / ".late") << "x";
    ASSERT_TRUE(Pump(tree, [&] { return tree.FindPathItem((shown / "beta" / ".late").string(), false); }))
        << "a hidden file made afterwards is shown";

    // inotify watches a single folder and not what lies below it. By the time gamma gets its
    // watch, deep and g.txt may exist already and send no notice, so the tree has to read a new
    // folder's content as well.
    fs::create_directories(shown / "gamma" / "deep");
    std::ofstream(shown / "gamma" / "deep" / "g.txt") << "gg";
    ASSERT_TRUE(Pump(tree, [&] { return tree.FindPathItem((shown / "gamma" / "deep" / "g.txt").string(), false); }));

    fs::rename(shown / "a.txt", shown / "0.txt");
    ASSERT_TRUE(Pump(tree, [&] { return tree.FindPathItem((shown / "0.txt").string(), false); }));
    // The renamed file is still sorted among the files, behind the folders, although "0" comes
    // before the letters. It also becomes the selected entry.
    EXPECT_EQ(Texts(*tree.GetRootItem()), (std::vector<std::string>{"Alpha", "beta", "gamma", "0.txt"}));
    EXPECT_EQ(tree.GetSelectedEntry()->text, "0.txt");

    std::ofstream(shown / "0.txt", std::ios::app) << std::string(1024, 'z');
    // 3000 bytes plus the 1024 appended ones.
    ASSERT_TRUE(Pump(tree, [&] { return tree.FindPathItem((shown / "0.txt").string(), false)->size == 4024; }));

    events.seen.clear();
    fs::remove_all(shown / "beta");
    ASSERT_TRUE(Pump(tree, [&] { return !tree.FindPathItem((shown / "beta").string(), true); }));
    ASSERT_GE(events.seen.size(), 2u);
    // The order counts: the new total is announced before the removal, so an observer that reacts
    // to the removal already has the right size.
    EXPECT_EQ(events.seen[events.seen.size() - 2], "TOTAL_SIZE_CHANGED");
    EXPECT_EQ(events.seen.back(), "FOLDER_REMOVED " + (shown / "beta").string());

    events.seen.clear();
    // Showing no folder has to release the watch, which the descriptor of -1 confirms, and to
    // announce the new total of zero exactly once.
    ASSERT_TRUE(tree.ShowFolder("<None>", true));
    EXPECT_EQ(tree.GetRootItem(), nullptr);
    EXPECT_EQ(tree.Watcher().Descriptor(), -1);
    EXPECT_EQ(events.seen, std::vector<std::string>{"TOTAL_SIZE_CHANGED"});
    EXPECT_EQ(tree.GetTotalMegabytes(), 0.0f);
}

TEST_F(DiscFront, FolderTreeCountsFilesOfTwoGibibytesInFull) {
    fs::path shown = dir / "Big";
    fs::create_directories(shown);
    { std::ofstream((shown / "big.img").string()); }
    // 3 GiB is above 2^31 - 1, so a size held in a signed 32-bit number would turn negative.
    fs::resize_file(shown / "big.img", 3ull << 30);
    CDirTreeCtrl tree;
    ASSERT_TRUE(tree.ShowFolder(shown.string(), true));
    EXPECT_FLOAT_EQ(tree.GetTotalMegabytes(), 3072.0f);
}

// ---- space check -----------------------------------------------------------------------------

TEST_F(DiscFront, SpaceCheckFiguresAndOutcomes) {
    Settings().SetString("CD Dir", dir.string());
    Settings().SetString("Install Dir", dir.string());
    Script messages;
    CSpaceCheck check(messages);
    // Five percent are added to the need: 1000 is shown as 1050 kb.
    check.SetRequiredSpace(1000, dir.string());
    check.ShowRequiredSpace();
    EXPECT_EQ(check.RequiredText(), "1050 kb");
    // A mark above 100 has the effect of 100, so the whole free space may be used. With 90 below,
    // nine tenths of it remain.
    Settings().SetDword("Highwater", 150);
    // The disk is shared: its free space moves a little between two readings.
    EXPECT_NEAR(check.GetSpaceBelowHighwater(1), check.GetCdDirFreeSpace(1), check.GetCdDirFreeSpace(1) * 0.01);
    Settings().SetDword("Highwater", 90);
    EXPECT_NEAR(check.GetSpaceBelowHighwater(2), check.GetCdDirFreeSpace(2) * 0.9, check.GetCdDirFreeSpace(2) * 0.01);
    EXPECT_EQ(check.OnInit(), CSpaceCheck::Ok) << "a small export fits and the dialog ends at once";

    check.SetRequiredSpace(1e12f, dir.string());
    EXPECT_EQ(check.OnInit(), CSpaceCheck::Stay);
    EXPECT_EQ(messages.told.back(), FrontText(18032));
    EXPECT_EQ(check.OnCancel(), CSpaceCheck::Stay) << "No to the question keeps the dialog";
    messages.answers = {true};
    EXPECT_EQ(check.OnCancel(), CSpaceCheck::Cancel);

    // Above the high-water mark on the installation's volume: asked; No leads to the cancel question.
    float free = check.GetCdDirFreeSpace(1);
    // The division takes out the five percent that the check adds, so the need comes to 93 percent
    // of the free space. That is above the mark of 90 but still fits the disk, which leads to a
    // question and not to the error seen before.
    check.SetRequiredSpace(free * 0.93f / 1.05f, dir.string());
    messages.asked.clear();
    messages.answers = {false, true};
    EXPECT_EQ(check.OnInit(), CSpaceCheck::Cancel);
    ASSERT_EQ(messages.asked.size(), 2u);
    EXPECT_EQ(messages.asked[0], FrontText(18033));
    EXPECT_EQ(messages.asked[1], FrontText(18031));
    EXPECT_TRUE(IsRefusedNameChar('/'));
    // The colon is accepted here, in line with the structure named "X:1" above. The disc title has
    // a stricter rule of its own.
    EXPECT_FALSE(IsRefusedNameChar(':'));
}

// The language of the settings picks its table where one is installed; the texts it lacks come
// from the built-in ones, which are the English table's.
TEST(DiscTexts, DiscFrontTakesTheTableOfTheUsersLanguage) {
    // The table for this language holds a single row, an id and a text with a tab between them.
    // The other three texts checked must therefore come from the built-in ones, which shows that a
    // partial table does not blank out the rest.
    korvia::disc::test::ExpectTheTableOfTheUsersLanguage("DiscFront", "18027\tBitte einen Titel eingeben.\n", [] {
        return FrontText(18027) == "Bitte einen Titel eingeben." && FrontText(kTextFolderExists) == "The folder already exist.\n" &&
               FrontText(18029) == "The title you entered is already in use." && FrontText(19039) == "Beep When Done";
    });
}

}  // namespace
