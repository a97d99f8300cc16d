/*
 * Tests how a study's series are loaded from the fake source and split into derived ones by echo,
 * frame or slice phase, along with single-image loads, display sets and failing sources. Most
 * tests fill the source, set any preference and then call Open, because loading reads both at that
 * moment. Results are checked through the list of series types and through node UIDs, which
 * derived series form from the UID of the stored series or image.
 */
#include <filesystem>
#include <fstream>

#include "ModelFixture.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"

using namespace korvia::viewer;
using namespace korvia::viewer::test;

namespace {

struct SeriesLoading : ModelFixture {};

}  // namespace

TEST_F(SeriesLoading, TwoMrEchoesGiveTwoEchoSeriesOneEchoNone) {
    source.AddSeries("1.9", "S1", "MR", "4");
    // Even i gets echo 1 and odd i echo 2, so each echo has two of the four images.
    for (int i = 0; i < 4; ++i) Image("S1", "1.9.1." + std::to_string(i), "MR", i + 1).SetText(T(0x0018, 0x0086), i % 2 ? "2" : "1");
    source.AddSeries("1.9", "S2", "MR", "5");
    // The padded value must count as echo 1, and one echo alone must not cause a split.
    for (int i = 0; i < 3; ++i) Image("S2", "1.9.2." + std::to_string(i), "MR", i + 1).SetText(T(0x0018, 0x0086), " 1 ");
    source.AddSeries("1.9", "S3", "MR", "6");
    // A blank echo number is no echo at all.
    Image("S3", "1.9.3.0", "MR", 1).SetText(T(0x0018, 0x0086), "   ");

    CStudyNode* study = Open();
    ASSERT_NE(study, nullptr);
    // Type 0 is a stored series and 1 an echo series. The order is S1, its two echoes, S2, S3:
    // derived series stand right behind their source.
    EXPECT_EQ(Kinds(study), (std::vector<int>{0, 1, 1, 0, 0}));
    auto* echo = dynamic_cast<EchoSeries*>(study->FindSeries("S1.2"));
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->GetImageCount(), 2);
    EXPECT_EQ(echo->GetSeriesUID(), "S1");
    EXPECT_EQ(echo->GetEchoNumber(), "2");
    EXPECT_EQ(echo->GetModality(), "MR");
    EXPECT_EQ(echo->GetDisplayName(), "4:    " " - Echo 2");
    EXPECT_EQ(echo->GetDisplaySetName(), "Unknown - Echo 2");
    // The first image of echo 2 is the one made with i = 1. Equal pointers show that the echo
    // series refers to the stored series' image and makes no copy.
    EXPECT_EQ(echo->GetImage(0), study->FindSeries("S1")->FindImage("1.9.1.1")) << "images are shared";
    EXPECT_EQ(study->FindSeries("S2.1"), nullptr) << "a single echo is no split";
    EXPECT_EQ(study->FindSeries("S3")->GetImageCount(), 1);

    // The echo node outlives the removal of S1, but its display set name is built from the stored
    // series and can no longer be made.
    study->RemoveSeries("S1");
    EXPECT_EQ(ThrownText([&] { echo->GetDisplaySetName(); }), 1u) << "A required variable is NULL.";
    EXPECT_EQ(source.liveObjects, 0) << "every query is deleted";
}

TEST_F(SeriesLoading, MultiFrameImagesGiveFrameKeysAndFrameSeries) {
    source.AddSeries("1.9", "S1", "NM", "2");
    // Tag (0028,0008) is the number of frames. S1 mixes a three-frame image with a single one,
    // which is the case that needs both kinds of derived series.
    Image("S1", "1.9.1.1", "NM", 1).SetText(T(0x0028, 0x0008), "3");
    Image("S1", "1.9.1.2", "NM", 2);
    source.AddSeries("1.9", "S2", "NM", "3");
    Image("S2", "1.9.2.1", "NM", 1).SetText(T(0x0028, 0x0008), "3");
    source.AddSeries("1.9", "S3", "NM", "4");
    Image("S3", "1.9.3.1", "NM", 1);
    Image("S3", "1.9.3.2", "NM", 2);

    CStudyNode* study = Open();
    // Type 3 holds the frames of one image and type 2 the single-frame images left over; both
    // follow S1.
    EXPECT_EQ(Kinds(study), (std::vector<int>{0, 3, 2, 0, 0}));
    CSeriesNode* stored = study->FindSeries("S1");
    // Each frame counts as an image: three frames and one single image make four.
    ASSERT_EQ(stored->GetImageCount(), 4);
    for (int f = 0; f < 3; ++f) {
        // A frame's key is the instance UID, a dot and the frame number from 0.
        CImage* frame = stored->FindImage("1.9.1.1." + std::to_string(f));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->frameNumber, f);
        EXPECT_EQ(frame->GetHeader(), stored->FindImage("1.9.1.1.0")->GetHeader()) << "one header for all frames";
    }
    EXPECT_EQ(stored->GetDisplayName(), "2:     - Multiframe");
    // The frame series carries the instance UID of its image, while the single-frame series below
    // carries the series UID with .0 added.
    auto* frames = dynamic_cast<MultiframeSeries*>(study->FindSeries("1.9.1.1"));
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->GetImageCount(), 3);
    EXPECT_EQ(frames->GetDisplayName(), "2:     - Multiframe");
    auto* singles = dynamic_cast<SingleframeSeries*>(study->FindSeries("S1.0"));
    ASSERT_NE(singles, nullptr);
    EXPECT_EQ(singles->GetImageCount(), 1);
    EXPECT_EQ(singles->GetDisplayName(), "2:     - Multiframe - Singleframes");

    // In S2 the frame series would hold just what the stored series holds, so it is not kept.
    EXPECT_EQ(study->FindSeries("1.9.2.1"), nullptr) << "one multi-frame series alone is removed again";
    EXPECT_EQ(study->FindSeries("S2")->GetImageCount(), 3);
    EXPECT_EQ(study->FindSeries("S3.0"), nullptr) << "single frames alone make no series";
}

TEST_F(SeriesLoading, SliceLocationsThatRiseFallAndRiseGiveThreePhases) {
    // Must be set before Open, because the automatic split happens during loading.
    prefs::TheUserProfile().SetModalityIntPref("CT", AUTO_SEPARATE_MULTIPHASE_ON, 1);
    source.AddSeries("1.9", "S1", "CT", "7").Tags[DSX_SERIES_DESCRIPTION] = "Liver";
    // A change of direction starts a new phase: 1 2 3 rises, 2 1 falls and 2 3 rises again, which
    // gives the counts 3, 2 and 2 checked below.
    const char* locations[] = {"1", "2", "3", "2", "1", "2", "3"};
    for (int i = 0; i < 7; ++i) Image("S1", "1.9.1." + std::to_string(i), "CT", i + 1).SetText(T(0x0020, 0x1041), locations[i]);
    source.AddSeries("1.9", "S2", "CT", "8");
    // The locations are 5, 5, 7, 8. The repeated 5 must not start a second phase.
    for (int i = 0; i < 4; ++i)
        Image("S2", "1.9.2." + std::to_string(i), "CT", i + 1).SetText(T(0x0020, 0x1041), i < 2 ? "5" : std::to_string(5 + i));

    CStudyNode* study = Open();
    EXPECT_EQ(Kinds(study), (std::vector<int>{0, 8, 8, 8, 0}));
    const int counts[] = {3, 2, 2};
    for (int p = 1; p <= 3; ++p) {
        // Phase UIDs are the series UID, the type number 8 and the phase number from 1.
        CSeriesNode* phase = study->FindSeries("S1.8." + std::to_string(p));
        ASSERT_NE(phase, nullptr) << p;
        EXPECT_EQ(phase->GetImageCount(), counts[p - 1]);
        EXPECT_EQ(phase->GetDisplayName(), "7:  Liver   - Subseries " + std::to_string(p));
        // The number text is that of the phase, while the display name above starts with the
        // stored series' number 7.
        EXPECT_EQ(phase->GetSeriesNumberText(), std::to_string(p));
        EXPECT_EQ(phase->GetDisplaySetName(), "Liver - Subseries ");
        EXPECT_EQ(phase->GetModality(), "CT");
    }
    CSeriesNode* one = study->FindSeries("S2");
    // The series is marked as separated even though a single phase leaves no derived series, and
    // that mark makes the later call return null.
    EXPECT_TRUE(one->PhasesSeparated());
    EXPECT_EQ(one->GetPhaseCounter(), 0) << "one phase leaves nothing behind";
    EXPECT_EQ(one->SeparateMultiphase(true), nullptr) << "second call does nothing";
}

// The profile document numbers modality groups by the fixed code table (CR 3, CT 4, MR 16 ... RT
// 43); the loading reads its values through the same profile the options dialog edits.
TEST_F(SeriesLoading, TheStoredProfilesModalityGroupsReachTheLoading) {
    // Builds one integer preference entry of the profile document.
    auto pref = [](int group, int element, int value) {
        return "<PREFTAG><TAGTYPE dt:dt=\"ui2\">1</TAGTYPE><TAGGROUP dt:dt=\"ui2\">" + std::to_string(group) +
               "</TAGGROUP><TAGELEMENT dt:dt=\"ui2\">" + std::to_string(element) +
               "</TAGELEMENT><TAGVALUE dt:dt=\"int\">" + std::to_string(value) + "</TAGVALUE></PREFTAG>";
    };
    // 0x0C01 was CT in an older numbering: nothing reads it.
    const std::string text = "<TOOLBARS xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><USERPREFERENCE>" +
                             pref(0x0C01, AUTO_SEPARATE_MULTIPHASE_ON, 0) + pref(4, AUTO_SEPARATE_MULTIPHASE_ON, 1) +
                             pref(16, SEPARATE_ECHO_ON, 0) + pref(43, 0x4001, 5) + "</USERPREFERENCE></TOOLBARS>";
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    profile.SetDocument(ui::ParseXml(text));
    ASSERT_EQ(profile.ReadUserPreferences(), 1);
    // The preferences have been read out by now, so they must survive the loss of the document.
    profile.SetDocument({});
    // The default differs from the stored value here and below, so a lookup that fails cannot pass
    // unnoticed.
    EXPECT_EQ(profile.GetModalityIntPref("MR", SEPARATE_ECHO_ON, 1), 0);
    EXPECT_EQ(profile.GetModalityIntPref("RTIMAGE", 0x4001, 0), 5);
    EXPECT_EQ(profile.GetModalityIntPref(" RT ", 0x4001, 0), 5);

    source.AddSeries("1.9", "S1", "CT", "7");
    // The locations rise twice, giving two phases. Had the 0 stored under 0x0C01 been used for CT,
    // there would be no S1.8.2.
    const char* locations[] = {"1", "2", "3", "1", "2", "3"};
    for (int i = 0; i < 6; ++i) Image("S1", "1.9.1." + std::to_string(i), "CT", i + 1).SetText(T(0x0020, 0x1041), locations[i]);
    CStudyNode* study = Open();
    ASSERT_NE(study, nullptr);
    EXPECT_NE(study->FindSeries("S1.8.2"), nullptr) << "CT's group 4 switched the phases on";
}

TEST_F(SeriesLoading, ImagePositionsDecideWithoutSliceLocations) {
    // Echo separation is off so that echo series play no part in the result.
    prefs::TheUserProfile().SetModalityIntPref("MR", SEPARATE_ECHO_ON, 0);
    source.AddSeries("1.9", "S1", "MR", "1");
    const double z[] = {0, 1, 2, 0, 1, 2};
    for (int i = 0; i < 6; ++i) {
        auto& h = Image("S1", "1.9.1." + std::to_string(i), "MR", i + 1);
        // Rows run along x and columns along y, so the slice normal is the z axis and the z of
        // each position below is the distance along it. The images carry no slice location.
        h.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
        h.SetText(T(0x0020, 0x0032), "0\\0\\" + std::to_string(z[i]));
    }
    CStudyNode* study = Open();
    // The preference for automatic phases is not set, so the split is asked for here. The call
    // returns the first phase, and it would give null had loading already separated the series.
    CSeriesNode* first = study->FindSeries("S1")->SeparateMultiphase(true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetNodeUID(), "S1.8.1");
    EXPECT_EQ(Kinds(study), (std::vector<int>{0, 8, 8}));
}

TEST_F(SeriesLoading, UltrasoundNeverSeparatesIntoPhases) {
    source.AddSeries("1.9", "S1", "US", "1");
    // The locations 3, 2, 1 would make one phase anyway, so a null result alone proves little. The
    // mark that stays false below sets ultrasound apart from a one-phase CT series.
    for (int i = 0; i < 3; ++i) Image("S1", "1.9.1." + std::to_string(i), "US", i + 1).SetText(T(0x0020, 0x1041), std::to_string(3 - i));
    CStudyNode* study = Open();
    CSeriesNode* series = study->FindSeries("S1");
    EXPECT_EQ(series->SeparateMultiphase(true), nullptr);
    EXPECT_FALSE(series->PhasesSeparated());
}

TEST_F(SeriesLoading, DuplicateInstancesAndRepeatedLoads) {
    source.AddSeries("1.9", "S1", "CT", "1");
    Image("S1", "1.9.1.1", "CT", 1);
    Image("S1", "1.9.1.1", "CT", 1);
    Image("S1", "1.9.1.2", "CT", 2);
    StudyRootTags srt = Record("1.9");
    srt.InstanceAvailability = "NEARLINE";
    // The deferred open loads nothing, which lets the offline state taken from the record be seen
    // before the first load changes it.
    CStudyNode* study = tree.AddNewStudyDeferred(&srt, &factory, false, true, false);
    ASSERT_NE(study, nullptr);
    EXPECT_TRUE(study->IsOffline());
    study->LoadSeries();
    // The second load must add neither series nor images.
    study->LoadSeries();
    EXPECT_FALSE(study->IsOffline()) << "a stored series loaded";
    EXPECT_EQ(study->GetSeriesCount(), 1);
    CSeriesNode* series = study->GetSeries(0);
    EXPECT_EQ(series->GetImageCount(), 2) << "a duplicate instance gives one image";
    EXPECT_EQ(series->GetDisplaySetName(), "Unknown");
    EXPECT_EQ(tree.AddNewStudy(&srt, &factory, false, true, false), nullptr) << "already open";

    // The source has no series for 1.8, so this state comes from the record alone.
    StudyRootTags online = Record("1.8");
    online.InstanceAvailability = "ONLINE";
    EXPECT_FALSE(tree.AddNewStudyDeferred(&online, &factory, false, true, false)->IsOffline());
}

TEST_F(SeriesLoading, ANewImageOfAKnownOrNewSeries) {
    source.AddSeries("1.9", "S1", "CT", "1");
    Image("S1", "1.9.1.1", "CT", 1);
    CStudyNode* study = Open();
    auto* series = dynamic_cast<DICOMSeries*>(study->FindSeries("S1"));
    // Added to the source after the study was opened, so the series does not know it until
    // LoadDICOMImage fetches it by UID.
    Image("S1", "1.9.1.2", "CT", 2);
    series->LoadDICOMImage("1.9.1.2");
    EXPECT_EQ(series->GetImageCount(), 2);
    EXPECT_EQ(ThrownText([&] { series->LoadDICOMImage("1.9.1.404"); }), 205u);

    source.AddSeries("1.9", "S2", "CT", "2");
    Image("S2", "1.9.2.1", "CT", 1);
    CSeriesNode* added = study->AddNewDICOMSeriesWithFirstImage("S2", "1.9.2.1");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetImageCount(), 1);
    // The three ids tell the cases apart: 205 for an image that is not found, 215 for a series the
    // study already has, and 204 for a series that is not found.
    EXPECT_EQ(ThrownText([&] { study->AddNewDICOMSeriesWithFirstImage("S2", "1.9.2.1"); }), 215u);
    EXPECT_EQ(ThrownText([&] { study->AddNewDICOMSeriesWithFirstImage("S404", "1.9.4.1"); }), 204u);
    // The failed call must not leave an empty series behind.
    EXPECT_EQ(study->FindSeries("S404"), nullptr);
}

TEST_F(SeriesLoading, SeriesCreationRemovalAndDisplaySets) {
    source.AddSeries("1.9", "S1", "CT", "1");
    Image("S1", "1.9.1.1", "CT", 1);
    CStudyNode* study = Open();
    EXPECT_EQ(ThrownText([&] { study->CreateNewSeries(9, "X"); }), 214u);
    // A known UID gives null, while an unknown type number throws.
    EXPECT_EQ(study->CreateNewSeries(0, "S1"), nullptr);
    EXPECT_EQ(ThrownText([&] { study->RemoveSeries(-1); }), 218u);
    // The count itself is the first index out of range. Removal by UID, in contrast, just returns
    // false when nothing matches.
    EXPECT_EQ(ThrownText([&] { study->RemoveSeries(study->GetSeriesCount()); }), 218u);
    EXPECT_FALSE(study->RemoveSeries("nothing"));

    for (const char* uid : {"D1", "D2"}) {
        // CreateNewSeries only makes the node; AddSeries puts it into the study's list.
        auto* set = static_cast<DisplaySetSeries*>(study->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, uid));
        ASSERT_TRUE(study->AddSeries(set));
        set->AddImageByKey("1.9.1.1");
    }
    EXPECT_EQ(study->GetSeriesCount(), 3);
    // The reset moves display sets out of the series list into the derived list without deleting
    // them. They arrive in reverse, D2 before D1.
    tree.ResetAll();
    EXPECT_EQ(study->GetSeriesCount(), 1);
    EXPECT_EQ(study->FindSeries("D1"), nullptr);
    ASSERT_EQ(study->GetDerivedSeriesCount(), 2);
    EXPECT_EQ(study->GetDerivedSeries(0)->GetNodeUID(), "D2");
    EXPECT_EQ(study->GetDerivedSeries(1)->GetNodeUID(), "D1");
}

namespace {

// A file that cannot be opened gives an empty string, so the searches in the log then fail instead
// of the read.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(SeriesLoading, StreamingSourceFailuresAreLoggedAndFlagged) {
    korvia::test::TempRoot root;
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                          korvia::sitebase::kSettingsKey);
    ASSERT_TRUE(settings);
    // These two settings send the log to the temporary folder and give it the name KV_DICOM.LOG
    // that is read below.
    settings->SetString("Log Dir", root.path().string());
    settings->SetString("AE Title", "KV");
    source.identifier = dsx_source::kStreaming;
    source.AddSeries("1.9", "S1", "CT");
    Image("S1", "1.9.1", "CT", 1);

    // When the series query fails, opening still returns a study: it is empty, and both it and its
    // patient are flagged.
    source.failSeriesOpen = true;
    CStudyNode* study = Open();
    ASSERT_NE(study, nullptr);
    EXPECT_FALSE(study->IsRetrievalOK());
    EXPECT_FALSE(study->GetPatient()->IsAvailable());
    EXPECT_EQ(study->GetSeriesCount(), 0);

    source.failSeriesOpen = false;
    source.failImageOpen = true;
    // Another patient is needed, because 1.9 is already open under P1 and would give null before
    // any image is queried.
    StudyRootTags srt = Record("1.9", "P2");
    // A failing image query does throw, unlike a failing series query, yet patient P2 stays in the
    // tree and is marked unavailable.
    EXPECT_EQ(ThrownText([&] { tree.AddNewStudy(&srt, &factory, false, true, false); }), 205u);
    EXPECT_FALSE(tree.FindPatient("P2")->IsAvailable());
    std::string log = ReadAll(root.path() / "KV_DICOM.LOG");
    EXPECT_NE(log.find("Failed to retrieve series in study(UID = 1.9) from device(ID = 0) of image source(Fake source)!"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to retrieve images in series(UID = S1) in study(UID = 1.9) from device(ID = 0) of "
                       "image source(Fake source)!"),
              std::string::npos)
        << log;
    // The queries must be released on the path that throws as well.
    EXPECT_EQ(source.liveObjects, 0);
}
