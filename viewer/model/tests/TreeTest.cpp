/*
 * Checks the tree of patients, studies and series, and the study root records that describe
 * studies which need not be open. The tree tests fill the fixture's source, open studies from it
 * and then look nodes up by position or key. The record tests need no tree: they build records
 * with Srt and check how these are collected, sorted and compared. Lookups answer null, -1 or an
 * exception depending on the method, and the exceptions are told apart by text number.
 */
#include "ModelFixture.h"
#include "korvia/viewer/StudyReference.h"

using namespace korvia::viewer;
using namespace korvia::viewer::test;

namespace {

struct Tree : ModelFixture {};

// Each record belongs to patient P1 unless a test overwrites the ID. An empty time or date stands
// for one the source did not give.
StudyRootTags Srt(const std::string& uid, const std::string& date, const std::string& time = "",
                  const std::string& modality = "CT", int device = 0) {
    StudyRootTags r;
    r.StudyInstanceUID = uid;
    r.StudyDate = date;
    r.StudyTime = time;
    r.Modality = modality;
    r.DeviceID = device;
    r.PatientID = "P1";
    return r;
}

// Reduces sorted records to their UIDs, so that a whole order can be compared at once.
std::vector<std::string> Uids(const std::vector<StudyRootTags>& list) {
    std::vector<std::string> uids;
    for (const auto& r : list) uids.push_back(r.StudyInstanceUID);
    return uids;
}

}  // namespace

TEST_F(Tree, OutOfRangePositionsGiveNullOrMinusOne) {
    EXPECT_EQ(tree.GetPatient(-1), nullptr);
    EXPECT_EQ(tree.GetPatient(0), nullptr);
    EXPECT_EQ(tree.GetStudy(0, 0), nullptr);
    // Counts answer -1 for a parent that does not exist, so a caller can tell this from an
    // existing but empty one.
    EXPECT_EQ(tree.GetStudyCount(-1), -1);
    EXPECT_EQ(tree.GetMarkedImageCount(), 0);
    source.AddSeries("1.9", "S1", "CT");
    Image("S1", "1.9.1", "CT", 1);
    Open();
    EXPECT_EQ(tree.GetSeriesCount(0, 5), -1);
    EXPECT_EQ(tree.GetImageCount(0, 0, 0), 1);
    EXPECT_EQ(tree.GetImage(0, 0, 0, 1), nullptr);
    // Unlike the tree's own lookups, which answer null, the patient node throws for a position out
    // of range.
    EXPECT_EQ(ThrownText([&] { tree.GetPatient(0)->GetStudy(1); }), 220u);
    int p, s, se;
    // The reverse of GetSeries: it writes the patient, study and series positions of a node. Null
    // has no position and throws.
    tree.CalcIndices(p, s, se, tree.GetSeries(0, 0, 0));
    EXPECT_EQ(std::vector<int>({p, s, se}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(ThrownText([&] { tree.CalcIndices(p, s, se, nullptr); }), 1u);
}

TEST_F(Tree, PatientsAndStudiesAreKeyedByExactText) {
    ASSERT_NE(tree.AddNewPatient("abc"), nullptr);
    ASSERT_NE(tree.AddNewPatient("ABC"), nullptr);
    EXPECT_EQ(tree.AddNewPatient("abc"), nullptr);
    // The IDs differ in case alone and make two patients; the repeated "abc" was refused with null
    // and added none.
    EXPECT_EQ(tree.GetPatientCount(), 2);
    EXPECT_EQ(ThrownText([&] { tree.AddNewStudy("", "", &factory, false, true, false); }), 221u);
    try {
        tree.AddNewStudy("", "", &factory, false, true, false);
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "CTree::AddNewStudy --> strPatientID is empty");
        EXPECT_FALSE(e.GetMessage().empty()) << "the text comes from the viewer's table";
    }
    // The overload taking a null in place of the two IDs reports the same error as empty text.
    EXPECT_EQ(ThrownText([&] { tree.AddNewStudy(nullptr, &factory, false, true, false); }), 221u);

    source.AddStudy("1.9", "P7").tags.T(DSX_STUDY_PATIENTS_NAME) = "Doe^Jane";
    CStudyNode* study = tree.AddNewStudy("P7", "1.9", &factory, true, true, false);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->GetPatientsName(), "Doe Jane");
    EXPECT_EQ(study->GetPatient()->GetPatientName(), "Doe Jane");
    EXPECT_EQ(tree.GetFirstFlaggedStudy(), study);
    // A study already in the tree is not opened twice: the second call answers null and the first
    // node stays the one found.
    EXPECT_EQ(tree.AddNewStudy("P7", "1.9", &factory, true, true, false), nullptr);
    EXPECT_EQ(tree.FindStudy("1.9"), study);

    EXPECT_EQ(ThrownText([&] { tree.AddNewStudy("P8", "1.404", &factory, false, true, false); }), 217u)
        << "a study the source cannot open";
    // The failed open must not leave a half-made study behind.
    EXPECT_EQ(tree.FindStudy("1.404"), nullptr);
}

TEST_F(Tree, SeriesAreFoundInPatientStudySeriesOrder) {
    source.AddSeries("1.9", "S1", "CT");
    source.AddSeries("1.8", "S1", "CT");
    source.AddSeries("1.8", "s1", "CT");
    Open("1.9");
    Open("1.8");
    // Both studies hold an S1. The one opened first stands at study position 0, so its series is
    // found, although the other study has the lower UID.
    EXPECT_EQ(tree.FindSeries("S1"), tree.GetSeries(0, 0, 0));
    // Keys compare by case, so s1 is the second series of study 1.8 and not the S1 before it.
    EXPECT_EQ(tree.FindSeries("s1"), tree.GetSeries(0, 1, 1));
    EXPECT_EQ(tree.FindStoredSeries("S1"), tree.GetSeries(0, 0, 0));
    EXPECT_EQ(tree.GetDICOMSeriesCount(0, 1), 2);
    // a protocol's display sets show the series again: the study still counts two
    CStudyNode* study = tree.GetStudy(0, 1);
    ASSERT_TRUE(study->AddSeries(study->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, "d1")));
    ASSERT_TRUE(study->AddSeries(study->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, "d2")));
    // Two series from the source and two display sets. The full count includes both kinds, the
    // shown count just the first.
    EXPECT_EQ(study->GetSeriesCount(), 4);
    EXPECT_EQ(study->GetShownSeriesCount(), 2);
    // nor do the series the viewer makes in memory from them
    for (int kind : {CSeriesNode::SERIES_MPR, CSeriesNode::SERIES_FUSION, CSeriesNode::SERIES_KEY_IMAGES})
        ASSERT_TRUE(study->AddSeries(study->CreateNewSeries(kind, "m" + std::to_string(kind))));
    EXPECT_EQ(study->GetSeriesCount(), 7);
    EXPECT_EQ(study->GetShownSeriesCount(), 2);
}

TEST_F(Tree, MarkedImagesCountOnlyInShownSettings) {
    source.AddSeries("1.9", "S1", "CT");
    for (int i = 0; i < 3; ++i) Image("S1", "1.9." + std::to_string(i), "CT", i);
    Open();
    CSeriesSettings* settings = tree.GetSeries(0, 0, 0)->GetSeriesSettings(0);
    // The mark is set on one image's attributes while the settings are still flagged empty, so
    // that the two counts below differ by that flag alone.
    tree.GetImageAttributes(0, 0, 0, 0, 1)->marked = 1;
    EXPECT_EQ(tree.GetMarkedImageCount(), 0) << "the settings show nothing yet";
    settings->empty = 0;
    EXPECT_EQ(tree.GetMarkedImageCount(), 1);
    // The tree checks the position against the three images and answers null, where the settings
    // themselves would extend their array.
    EXPECT_EQ(tree.GetImageAttributes(0, 0, 0, 0, 3), nullptr);
}

TEST_F(Tree, RelatedStudiesLeaveOutOpenOnes) {
    source.AddStudy("1.9", "P1");
    Open("1.9");
    std::vector<StudyRootTags> records = {Srt("1.9", "20200101"), Srt("1.7", "20200101"), Srt("1.6", "20200101")};
    StudyRootTags other = Srt("2.1", "20200101");
    other.PatientID = "P2";
    // Another patient's record in the same list must not be counted for P1.
    records.push_back(other);
    tree.UpdateRelatedStudies({"P1", "P2"}, records);
    CPatientNode* patient = tree.FindPatient("P1");
    // Of P1's three records, 1.9 is open and left out, which leaves 1.7 and 1.6. Their dates are
    // equal, so 1.7 stays first as given.
    ASSERT_EQ(patient->GetSRTCount(), 2);
    EXPECT_EQ(patient->GetSRT(0, 0).StudyInstanceUID, "1.7");
    // Each update replaces the patient's earlier list, so an empty one clears it.
    tree.UpdateRelatedStudies({"P1"}, {});
    EXPECT_EQ(patient->GetSRTCount(), 0);
}

TEST(StudyRootRecords, CollectionKeepsOneRecordPerDeviceAndSource) {
    CStudyRootTagsCollection c;
    c.Add(Srt("1.1", "20200101", "", "CT", 1));
    c.Add(Srt("1.1", "20200101", "", "CT", 2));
    c.Add(Srt("1.1", "20200101", "", "CT", 2));
    EXPECT_EQ(c.GetNumberStudies(), 1);
    // One study, with a record from device 1 and one from device 2; the repeated device 2 record
    // is dropped.
    EXPECT_EQ(c.GetNumberSRTs(0), 2);
    EXPECT_EQ(ThrownText([&] { c.GetStudyInstanceUID(1); }), 269u);
    EXPECT_EQ(ThrownText([&] { c.GetNumberSRTs(1); }), 268u);
    // A known study with a record position out of range reports 270, while an unknown study
    // reports 269.
    EXPECT_EQ(ThrownText([&] { c.GetSRT("1.1", 2); }), 270u);
    EXPECT_EQ(ThrownText([&] { c.GetSRT("9.9", 0); }), 269u);
    c.Remove("1.1");
    EXPECT_EQ(c.GetNumberStudies(), 0);

    SRTResourceManager menu;
    // Records get consecutive IDs from 261, so these 51 fill the range up to 311. After that the
    // next Add throws, and IDs just outside the range, 260 and 312, are refused.
    for (int id = 261; id <= 311; ++id) menu.Add(Srt(std::to_string(id), ""));
    EXPECT_TRUE(menu.IsOverLimit());
    EXPECT_EQ(ThrownText([&] { menu.Add(Srt("x", "")); }), 266u);
    EXPECT_EQ(menu.GetSRT(311).StudyInstanceUID, "311");
    EXPECT_EQ(ThrownText([&] { menu.GetSRT(260); }), 267u);
    EXPECT_EQ(ThrownText([&] { menu.GetSRT(312); }), 267u);
}

TEST(StudyRootRecords, NewestFirstAndUnusableDatesLast) {
    // A time without seconds is usable and sorts before 10:15:30.5 in time, so after it in a
    // newest-first list. The seven-digit date, the zeros and month 13 are not usable.
    std::vector<StudyRootTags> list = {Srt("bad7", "2020010"),          Srt("minute", "20200101", "1015"),
                                       Srt("seconds", "20200101", "101530.5"), Srt("zero", "00000000"),
                                       Srt("month13", "20201301"),       Srt("old", "19991231", "235959")};
    SortStudyRootTagsByDate(list);
    auto uids = Uids(list);
    // Checked up to the third entry alone, as the order among the unusable dates is left open.
    EXPECT_EQ(std::vector<std::string>(uids.begin(), uids.begin() + 3),
              (std::vector<std::string>{"seconds", "minute", "old"}));

    std::vector<StudyRootTags> mixed = {Srt("mr-old", "20100101", "", "MR"), Srt("ct", "20150101", "", "CT"),
                                        Srt("mr-new", "20200101", "", "MR")};
    SortStudyRootTagsByModality(mixed);
    // Modalities go in alphabetical order, and within one modality the newest study comes first.
    EXPECT_EQ(Uids(mixed), (std::vector<std::string>{"ct", "mr-new", "mr-old"}));
}

TEST_F(Tree, StudyReferencesAnswerTheNodeOrTheRecord) {
    source.AddStudy("1.9", "P1").tags.T(DSX_STUDY_DATE) = "20210101";
    CStudyNode* study = tree.AddNewStudy("P1", "1.9", &factory, false, true, false);
    StudyRootTags record = Srt("1.9", "19990101");
    // The first two name the same study but hold different dates, which shows that a reference
    // built from a record keeps answering from it although the study is open.
    StudyReference live(study), known(record, study->GetPatient()), blank(Srt("x", ""), nullptr);
    EXPECT_EQ(live.GetStudyDate(), "20210101");
    EXPECT_EQ(known.GetStudyDate(), "19990101");
    EXPECT_EQ(live.GetPatient(), study->GetPatient());
    // A missing date counts as earlier than any real one here: blank comes before 1999, and 1999
    // before 2021.
    EXPECT_TRUE(blank.IsEarlierThan(known));
    EXPECT_TRUE(known.IsEarlierThan(live));
    StudyReference a(Srt("a", "20200101", "101500.25"), nullptr), b(Srt("b", "20200101", "101500"), nullptr);
    // The fraction of a second is ignored, so 10:15:00.25 and 10:15:00 are equal and neither is
    // earlier.
    EXPECT_FALSE(a.IsEarlierThan(b));
    EXPECT_FALSE(b.IsEarlierThan(a));
}

// The sources give the program's text: names and descriptions in UTF-8 are shown as they are,
// not read again in the viewer's language; carets as blanks.
TEST_F(Tree, TextsTheSourceGivesInUtf8AreShownAsTheyAre) {
    source.AddStudy("1.9", "P7").tags.T(DSX_STUDY_PATIENTS_NAME) = "Øvergård^Åse";
    source.AddStudy("1.9", "P7").tags.T(DSX_STUDY_DESCRIPTION) = "Gan – cine";
    source.AddSeries("1.9", "S1", "CT", "3").Tags[DSX_SERIES_DESCRIPTION] = "PA stående";
    source.AddImage("1.9", "S1", "1.9.1", "CT");
    CStudyNode* study = tree.AddNewStudy("P7", "1.9", &factory, true, true, false);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->GetPatientsName(), "Øvergård Åse");
    EXPECT_EQ(study->GetStudyDescription(), "Gan – cine");
    study->LoadSeries();
    ASSERT_GT(study->GetSeriesCount(), 0);
    // The description starts at byte 4 of the display name, after the text put in front of it;
    // find counts bytes, not characters.
    EXPECT_EQ(study->GetSeries(0)->GetDisplayName().find("PA stående"), 4u) << study->GetSeries(0)->GetDisplayName();
    EXPECT_EQ(ShownPersonName("Nguy\xE1\xBB\x85n^V\xC4\x83n"), "Nguyễn Văn");
    // A lone 0xFC followed by a plain letter is not valid UTF-8, so the name is read as
    // single-byte text, where it is ü.
    EXPECT_EQ(ShownPersonName("M\xFCller^Hans"), "Müller Hans") << "bytes of a source that gives them";
}
