/*
 * Runs CImageFusionGenerator over small made-up studies and checks what it leaves behind. The
 * usual path is to fill a FusionStudy through Add, build a job on its study, call Generate, and
 * then read the job's getters for the reported series, the pair and the error text. FusedCount and
 * Fused look at the study itself, so they also see series that the job does not report. The
 * progress, cancel and locking tests step into a running job through its hooks, which have to be
 * in place before Generate is called.
 */
#include <gtest/gtest.h>

#include <future>

#include "FusionFixture.h"
#include "korvia/viewer/fusion/FusionGenerator.h"

using namespace korvia::viewer;
using namespace korvia::viewer::fusion;
using namespace korvia::viewer::fusion::test;

// Rank decides the base, not the order of arrival: with MR added first and CT second, CT is still
// the base. PT is the overlay in the other six cases.
TEST(FusionPairs, TheBaseIsCtThenMrThenNmWhateverTheOrder) {
    struct Case { const char* first; const char* second; const char* base; };
    for (const Case& c : {Case{"CT", "PT", "CT"}, Case{"PT", "CT", "CT"}, Case{"PT", "NM", "NM"}, Case{"NM", "PT", "NM"},
                          Case{"MR", "PT", "MR"}, Case{"PT", "MR", "MR"}, Case{"MR", "CT", "CT"}}) {
        FusionStudy f;
        f.Add({.modality = c.first});
        f.Add({.modality = c.second});
        // The second argument is the mutex of the study tree. With null the job runs without
        // locking, which is enough while one thread uses the study; the locking test passes a real
        // one.
        CImageFusionGenerator job(f.study, nullptr);
        job.Generate();
        // The checks below read through the reported base, overlay and fusion series, so a refused
        // pair has to end the test here.
        ASSERT_NE(job.GetFusionSeries(), nullptr) << c.first << "+" << c.second << ": " << job.GetErrorText();
        EXPECT_EQ(job.GetBaseSeries()->GetModality(), c.base) << c.first << "+" << c.second;
        EXPECT_NE(job.GetOverlaySeries()->GetModality(), c.base);
        EXPECT_EQ(job.GetFusionSeries()->GetDisplayName(), std::string("FUSION: (") + c.base + "- : " +
                                                               job.GetOverlaySeries()->GetModality() + "-)");
    }
}

// A refusal shows in three places: no reported series, a text for the user, and no fusion series
// in the study. Lower-case ct beside PT is refused, so modality names are compared with their
// case, and the text repeats the name as it was given.
TEST(FusionPairs, RefusedStudiesSayWhy) {
    struct Case { std::vector<const char*> modalities; std::string error; };
    for (const Case& c : {Case{{"CT"}, "Error: Not enough series!"},
                          Case{{"CT", "CT"}, "Unable to fuse series of the same modality (CT)!"},
                          Case{{"CT", "US"}, "Unable to fuse CT and US modalities!"},
                          Case{{"ct", "PT"}, "Unable to fuse ct and PT modalities!"}}) {
        FusionStudy f;
        for (const char* m : c.modalities) f.Add({.modality = m});
        CImageFusionGenerator job(f.study, nullptr);
        job.Generate();
        EXPECT_EQ(job.GetFusionSeries(), nullptr);
        EXPECT_EQ(job.GetErrorText(), c.error);
        EXPECT_EQ(f.FusedCount(), 0);
    }
    // a fusion series beside one stored series is no second series
    FusionStudy f;
    f.Add({.modality = "CT"});
    f.study->AddSeries(f.study->CreateNewSeries(CSeriesNode::SERIES_FUSION, "1.2.77"));
    CImageFusionGenerator job(f.study, nullptr);
    job.Generate();
    EXPECT_EQ(job.GetErrorText(), "Error: Not enough series!");
}

TEST(FusionRecords, EachImageOfTheSmallerSeriesWithACoincidingPlaneGetsOneRecord) {
    FusionStudy f;
    // the PT has fewer images: its 3 slices at z 0, 4, 8 meet CT slices at 0, 4, 8 (thickness 2)
    f.Add({.modality = "CT", .count = 6, .size = 16, .spacing = 0.5, .gap = 2.0, .thickness = 2.0f});
    // The CT lies at z 0 to 10 in steps of 2. Its slices at 2, 6 and 10 go unused, because a
    // record is made per PT slice, not per CT slice.
    f.Add({.modality = "PT", .count = 3, .size = 4, .spacing = 2.0, .gap = 4.0, .thickness = 3.0f});
    CImageFusionGenerator job(f.study, nullptr);
    job.Generate();
    FusionSeries* fused = job.GetFusionSeries();
    ASSERT_NE(fused, nullptr) << job.GetErrorText();
    // The loop below fetches three images by index, so a wrong count must stop the test first.
    ASSERT_EQ(fused->GetImageCount(), 3);
    EXPECT_EQ(fused->GetNodeUID(), "1.2.1.0");
    EXPECT_EQ(fused->GetSeriesNumberText(), "0");
    for (int k = 0; k < 3; ++k) {
        const CImage& r = *fused->GetImage(k);
        EXPECT_EQ(r.sopInstanceUID, "1.2.0." + std::to_string(k));
        EXPECT_EQ(r.seriesInstanceUID, "1.2.0");
        EXPECT_EQ(r.sopClassUID, "1.2.840.10008.5.1.4.1.1.7");
        EXPECT_EQ(r.modality, "OT");
        EXPECT_EQ(r.photometric, "RGB");
        EXPECT_EQ(r.samplesPerPixel, 3);
        EXPECT_EQ(r.bitsAllocated, 8);
        EXPECT_EQ(r.instanceNumber, std::to_string(k + 1));
        // the exam's texts, not the moment of the fusion
        EXPECT_EQ(r.studyID, "7");
        EXPECT_EQ(r.studyDate, "20240305");
        EXPECT_EQ(r.contentDate, "20240305");
        EXPECT_EQ(r.seriesNumber, "1") << "the base series' number";
        EXPECT_EQ(r.windowWidth, 255.0f);
        EXPECT_TRUE(r.fusionImage);
        // The pixels come later, when FusionPicture::Render draws the record.
        EXPECT_EQ(CImage::GetPixelData(&r), nullptr) << "records are drawn, not made";
        // the geometry of the smaller field: the CT's 8 mm against the PT's 8 mm are equal, so the PT (outer)
        EXPECT_EQ(r.columns, 4);
        // Paired CT and PT slices share their z, so this position fits either source. The column
        // count of 4 rather than 16 is what shows that the PT's geometry was taken.
        EXPECT_EQ(r.imagePosition.z, 4.0 * k);
    }
    // the two source lists stay aligned with the records: base CT slices 0, 2, 4
    ASSERT_EQ(fused->GetFirstLayerImageCount(), 3);
    fused->SwapLayerImages();
    // After the swap this counts the former second layer, so both lists are shown to hold one
    // entry per record.
    EXPECT_EQ(fused->GetFirstLayerImageCount(), 3);

    // a second run: .0 is taken, the records' series UID stays the study's .0
    CImageFusionGenerator again(f.study, nullptr);
    again.Generate();
    ASSERT_NE(again.GetFusionSeries(), nullptr);
    // The node UID moves on to the next suffix so that two fusion series of one study stay apart,
    // while the series UID inside the records repeats.
    EXPECT_EQ(again.GetFusionSeries()->GetNodeUID(), "1.2.1.1");
    EXPECT_EQ(again.GetFusionSeries()->GetImage(0)->seriesInstanceUID, "1.2.0");
}

TEST(FusionRecords, PlanesApartGiveNoRecordAndTheirSeriesGoes) {
    struct Case { const char* what; CVector column; double z0; };
    // An angle of 0.1745 radians is 10 degrees. In the second case the slices are 1 mm apart and
    // the thinner one is 1 mm thick: a distance equal to the thickness is already too far.
    // Negating the column direction turns the slice normal round, so even planes lying on each
    // other do not match.
    for (const Case& c : {Case{"tilted 10 degrees", CVector(0.0, std::cos(0.1745), std::sin(0.1745)), 0.0},
                          Case{"further than the thinner slice", CVector(0.0, 1.0, 0.0), 1.0},
                          Case{"anti-parallel", CVector(0.0, -1.0, 0.0), 0.0}}) {
        FusionStudy f;
        // The gap of 10 keeps the neighbouring slices far out of reach, so each case depends on
        // its one deviation.
        f.Add({.modality = "CT", .count = 2, .gap = 10.0, .thickness = 1.0f});
        f.Add({.modality = "PT", .count = 2, .gap = 10.0, .z0 = c.z0, .thickness = 4.0f, .column = c.column});
        CImageFusionGenerator job(f.study, nullptr);
        job.Generate();
        EXPECT_EQ(job.GetFusionSeries(), nullptr) << c.what;
        EXPECT_EQ(f.FusedCount(), 0) << c.what;
        EXPECT_EQ(job.GetErrorText(), "Unable to fuse the series in the study!") << c.what;
    }
    CImage a("a", nullptr, 0, nullptr), b("b", nullptr, 0, nullptr);
    a.rowDirection = b.rowDirection = CVector(1.0, 0.0, 0.0);
    a.columnDirection = b.columnDirection = CVector(0.0, 1.0, 0.0);
    // Neither image is given a position of its own, so they are 0 apart, and 0 is not less than a
    // thickness of 0.
    a.sliceThickness = 0, b.sliceThickness = 5;
    EXPECT_FALSE(CImageFusionGenerator::ImagesCoincide(&a, &b)) << "a slice thickness of 0 meets nothing";
    a.sliceThickness = -2;
    // A negative thickness counts by its size: -2 allows the same distance as 2.
    EXPECT_TRUE(CImageFusionGenerator::ImagesCoincide(&a, &b));
    EXPECT_FALSE(CImageFusionGenerator::ImagesCoincide(&a, nullptr));
}

// Three series pair up as CT with PT, CT with MR, and MR with PT. The getters describe one pair
// only, so the other two fusion series are reached through the study.
TEST(FusionRecords, ThreeModalitiesGiveThreePairsAndTheFirstIsReported) {
    FusionStudy f;
    f.Add({.modality = "PT"});
    f.Add({.modality = "CT"});
    f.Add({.modality = "MR"});
    CImageFusionGenerator job(f.study, nullptr);
    job.Generate();
    EXPECT_EQ(f.FusedCount(), 3);
    ASSERT_NE(job.GetFusionSeries(), nullptr);
    EXPECT_EQ(job.GetFusionSeries(), f.Fused(0));
    EXPECT_EQ(job.GetBaseSeries()->GetModality(), "CT");
    // numbered one past the index of the fusion series before it
    EXPECT_EQ(f.Fused(1)->GetSeriesNumberText(), std::to_string(f.study->GetSeriesIndex(f.Fused(0)) + 1));
}

TEST(FusionProgressBars, TheLowerBarStepsEveryTenthItem) {
    FusionStudy f;
    // The item count runs on from loading into adding. The 25 + 10 images step the bar at items 1,
    // 11, 21 and 31; the records follow as items 36 to 45, and item 41 gives the fifth step.
    f.Add({.modality = "CT", .count = 25});
    f.Add({.modality = "PT", .count = 10});
    int range = -1, steps = 0, upperRange = -1, upperSteps = 0;
    std::vector<std::string> texts;
    FusionProgress p;
    p.lowerRange = [&](int r) { range = r; };
    p.lowerStep = [&] { ++steps; };
    p.upperRange = [&](int r) { upperRange = r; };
    p.upperStep = [&] { ++upperSteps; };
    p.lowerText = [&](const std::string& t) { texts.push_back(t); };
    CImageFusionGenerator job(f.study, nullptr, p);
    job.Generate();
    EXPECT_EQ(range, 4);
    EXPECT_EQ(steps, 5) << "items 1, 11, 21, 31 and 41";
    // Two series make one pair, and the upper bar moves once for it.
    EXPECT_EQ(upperRange, 1);
    EXPECT_EQ(upperSteps, 1);
    EXPECT_EQ(texts, (std::vector<std::string>{kTextAddingImages, kTextLoadingImages, kTextAddingImages}));
}

TEST(FusionCancel, ACancelWhileAddingKeepsThePartlyFilledSeries) {
    FusionStudy f;
    f.Add({.modality = "CT", .count = 40});
    f.Add({.modality = "PT", .count = 30});
    FusionProgress p;
    // The hook needs the job, but the job is built from the hooks. The pointer closes that circle
    // and must be set before Generate, since the hook reads through it.
    CImageFusionGenerator* running = nullptr;
    int steps = 0;
    // 70 items load first (7 steps); the 9th step comes with the 11th record
    p.lowerStep = [&] {
        if (++steps == 9) running->Cancel();
    };
    CImageFusionGenerator job(f.study, nullptr, p);
    running = &job;
    job.Generate();
    EXPECT_TRUE(job.IsCancelled());
    ASSERT_EQ(f.FusedCount(), 1) << "the partly filled series stays";
    // Item 81 is the 11th record after 70 loaded images. The cancel takes effect before that
    // record is kept, so 10 remain, and the source list has the same length.
    EXPECT_EQ(f.Fused()->GetImageCount(), 10);
    EXPECT_EQ(f.Fused()->GetFirstLayerImageCount(), 10);
}

TEST(FusionLocking, TheTreeIsFreeWhileImagesLoadAndTakenForChanges) {
    FusionStudy f;
    f.Add({.modality = "CT", .count = 3});
    f.Add({.modality = "PT", .count = 3});
    std::recursive_mutex tree;
    CImageFusionGenerator job(f.study, &tree);
    int loads = 0, freeDuringLoads = 0;
    job.loadAttributes = [&](CImage&) {
        ++loads;
        // another thread (the study's arrivals) can take the tree meanwhile
        freeDuringLoads += std::async(std::launch::async, [&] {
                               // The attempt must come from a second thread: a recursive mutex
                               // would let the job's own thread in even while the job held it. The
                               // thread that took the lock also has to release it.
                               const bool got = tree.try_lock();
                               if (got) tree.unlock();
                               return got;
                           }).get();
    };
    // while another thread holds the tree, the job waits before it changes the study
    std::unique_lock<std::recursive_mutex> held(tree);
    auto run = std::async(std::launch::async, [&] { job.Generate(); });
    // A wait of zero only asks whether the job has finished. It cannot have, as it needs the tree
    // that this thread holds.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(f.study->GetSeriesCount(), 2);
    // The release must come before get, or the job would wait for the tree and this thread for the
    // job.
    held.unlock();
    run.get();
    EXPECT_EQ(loads, 6);
    // Six out of six also shows that no image was loaded while this thread held the tree, since
    // such an attempt would have failed.
    EXPECT_EQ(freeDuringLoads, 6);
    EXPECT_EQ(f.FusedCount(), 1);
}
