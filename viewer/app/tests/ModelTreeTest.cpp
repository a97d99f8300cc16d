// The new-image pass over the document's tree of the study model (a data source built in code):
// arrivals join the stored series, and the views of the series split from it are refreshed by
// the kind of their series.
#include <gtest/gtest.h>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/contracts/Fakes.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;
using namespace korvia::viewer::contracts::fakes;

namespace {

// Runs the pass of NewImagePlacer against a study tree opened from an in-memory source. Each test
// fills the source, opens the study, then adds one more image to the source and a queue entry
// carrying its UIDs, and calls OnNewImage. The image must be in the source before the pass runs,
// since the entry holds identifiers and no image data. Results are read in three places: the
// tree's nodes, the window's call log and what is left in the queue.
const std::string kStudy = "1.9";

// ReadAll hands the entries over and clears them, while Write appends. An empty list after a pass
// therefore means every entry was taken and none was put back.
struct Queue : SopQueueAccess {
    std::vector<SopEntry> entries;
    void ReadAll(std::vector<SopEntry>& out) override {
        out.insert(out.end(), entries.begin(), entries.end());
        entries.clear();
    }
    bool Write(const SopEntry& e) override {
        entries.push_back(e);
        return true;
    }
    void SignalNewImage() override {}
};

// Members are built in the order declared and destroyed in reverse, so the source, lock and queue
// must stay above the factory, tree and placer built from them.
struct ModelPass : ::testing::Test {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    std::recursive_mutex lock;
    ModelStudyTree tree{lock};
    Queue queue;
    NewImagePlacer placer{queue, ArrivalOutlet{{}, {}, {}, [](int) {}}};

    // The profile is reached through a global accessor, so it is emptied before and after each
    // test to keep preferences from carrying over.
    void SetUp() override { prefs::TheUserProfile().RemoveAll(); }
    void TearDown() override { prefs::TheUserProfile().RemoveAll(); }

    // Adds a 2 x 2, 16-bit image to the source and returns its header, so a caller can chain the
    // tag that decides how the series is split.
    dsx::FakeDSXHeader& Image(const std::string& series, const std::string& sop, const std::string& modality,
                              int instance) {
        dsx::FakeDSXHeader& h = source.AddImage(kStudy, series, sop, modality);
        h.SetText(DSXMakeTag(0x0020, 0x0013), std::to_string(instance));
        h.SetText(DSXMakeTag(0x0028, 0x0010), "2");
        h.SetText(DSXMakeTag(0x0028, 0x0011), "2");
        h.SetText(DSXMakeTag(0x0028, 0x0100), "16");
        return h;
    }
    CStudyNode* Open() {
        StudyRootTags record;
        record.StudyInstanceUID = kStudy;
        record.PatientID = "P1";
        record.Factory = &factory;
        return tree.OpenStudy(record, &factory);
    }
};

}  // namespace

TEST_F(ModelPass, AnArrivalJoinsItsStoredSeriesAndRefreshesTheViewsThatShowIt) {
    source.AddSeries(kStudy, "S1", "MR");
    // Echo numbers alternate: images 0 and 2 get echo 1, images 1 and 3 get echo 2, which yields
    // the split series S1.1 and S1.2.
    for (int i = 0; i < 4; ++i) Image("S1", "1.9.1." + std::to_string(i), "MR", i + 1).SetText(DSXMakeTag(0x0018, 0x0086), i % 2 ? "2" : "1");
    source.AddSeries(kStudy, "S2", "NM");
    // With more than one frame, each image becomes a series of its own, found under the image's
    // UID.
    Image("S2", "1.9.2.1", "NM", 1).SetText(DSXMakeTag(0x0028, 0x0008), "3");
    Image("S2", "1.9.2.2", "NM", 2).SetText(DSXMakeTag(0x0028, 0x0008), "2");
    CStudyNode* study = Open();
    ASSERT_NE(study, nullptr);
    ASSERT_NE(study->FindSeries("S1.2"), nullptr);
    ASSERT_NE(study->FindSeries("1.9.2.1"), nullptr);
    EXPECT_EQ(Open(), nullptr) << "open already";

    contracts::SeriesRef* echo = tree.Ref(study->FindSeries("S1.2"));
    contracts::SeriesRef* frames = tree.Ref(study->FindSeries("1.9.2.1"));
    EXPECT_EQ(echo->GetSeriesType(), contracts::kSeriesEcho);
    EXPECT_EQ(echo->GetUID(), "S1") << "a split series names its stored series";
    EXPECT_EQ(frames->GetSeriesType(), contracts::kSeriesMultiframe);
    EXPECT_EQ(frames->GetSourceInstanceUID(), "1.9.2.1");

    FakeSeriesWindow window(&tree);
    window.views.push_back(std::make_unique<FakeView>(tree.Ref(study->FindSeries("S1")), &window.log));
    window.views.push_back(std::make_unique<FakeView>(echo, &window.log));
    window.views.push_back(std::make_unique<FakeView>(tree.Ref(study->FindSeries("S1.1")), &window.log));
    window.views.push_back(std::make_unique<FakeView>(frames, &window.log));

    // Echo 2 places the arrival in S1.2 as well as in S1, so S1.1 has nothing new to show.
    Image("S1", "1.9.1.9", "MR", 9).SetText(DSXMakeTag(0x0018, 0x0086), "2");
    queue.entries.push_back({kStudy, "S1", "1.9.1.9", 1});
    queue.entries.push_back({"1.8", "X", "1.8.1", 1});
    placer.OnNewImage({&window}, &window);

    EXPECT_NE(study->FindSeries("S1")->FindImage("1.9.1.9"), nullptr);
    EXPECT_NE(study->FindSeries("S1.2")->FindImage("1.9.1.9"), nullptr) << "the echoes are split again";
    EXPECT_EQ(window.log.calls, (std::vector<std::string>{"refresh S1", "refresh S1.2", "study 1.9"}))
        << "the view of the other echo and the multi-frame view stay as they are";
    EXPECT_TRUE(queue.entries.empty()) << "the study open nowhere is dropped";
}

TEST_F(ModelPass, AnArrivalOfANewSeriesMakesItFromItsFirstImage) {
    source.AddSeries(kStudy, "S1", "CT");
    Image("S1", "1.9.1.1", "CT", 1);
    CStudyNode* study = Open();
    ASSERT_NE(study, nullptr);
    FakeSeriesWindow window(&tree);

    // Added after the study was opened, so a node for S3 can come only from the pass.
    source.AddSeries(kStudy, "S3", "CT", "3");
    Image("S3", "1.9.3.1", "CT", 1);
    queue.entries.push_back({kStudy, "S3", "1.9.3.1", 1});
    placer.OnNewImage({&window}, &window);

    CSeriesNode* made = study->FindSeries("S3");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetImageCount(), 1);
    // The comparison is exact, so order counts: the series is shown first, and the study is
    // reported last.
    EXPECT_EQ(window.log.calls, (std::vector<std::string>{"show S3", "after new series", "study 1.9"}));
    EXPECT_TRUE(queue.entries.empty());
}
