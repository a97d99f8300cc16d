// A closed series window gives back what its images took: the pixels, loaded on a loading
// thread as the preloader does, are no longer resident once the window's document is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/app/StudyDocument.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;

namespace {

// The process's resident bytes.
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

struct DocumentMemory : ::testing::Test {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};

    void SetUp() override { prefs::TheUserProfile().RemoveAll(); }
    void TearDown() override { prefs::TheUserProfile().RemoveAll(); }
};

}  // namespace

TEST_F(DocumentMemory, ClosingTheWindowsDocumentGivesItsImagesPixelsBackToTheSystem) {
    constexpr int kImages = 96, kSize = 512;  // 48 MiB of 16-bit CT pixels
    source.AddSeries("1.9", "S1", "CT");
    for (int i = 0; i < kImages; ++i) {
        dsx::FakeDSXHeader& h = source.AddImage("1.9", "S1", "1.9.1." + std::to_string(i), "CT");
        h.SetText(DSXMakeTag(0x0020, 0x0013), std::to_string(i + 1));
        h.SetText(DSXMakeTag(0x0028, 0x0010), std::to_string(kSize));
        h.SetText(DSXMakeTag(0x0028, 0x0011), std::to_string(kSize));
        h.SetText(DSXMakeTag(0x0028, 0x0100), "16");
    }
    auto document = std::make_unique<CMedicalImagingSystemDoc>();
    StudyRootTags record;
    record.StudyInstanceUID = "1.9";
    record.PatientID = "P1";
    record.Factory = &factory;
    CStudyNode* study = document->GetModelTree()->OpenStudy(record, &factory);
    ASSERT_NE(study, nullptr);
    CSeriesNode* series = study->FindSeries("S1");
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->GetImageCount(), kImages);

    // On a thread of its own, as the preloader loads. The first image, dropped again, raises
    // glibc's threshold for blocks mapped on their own to its size, so that the others come from
    // the thread's heap, as in the program after its first dropped image. What the thread makes
    // after them sits above them in that heap.
    std::unique_ptr<char[]> above;
    int loaded = 0;
    std::thread loader([&] {
        for (int i = 0; i < kImages; ++i) {
            CImage* image = series->GetImage(i);
            image->ReadImageTags();
            loaded += image->LoadImage(0, 0, 0, 0);
            if (i == 0) image->UnloadImage(true);
        }
        above = std::make_unique<char[]>(64);
    });
    loader.join();
    ASSERT_EQ(loaded, kImages);

    const long open = ResidentBytes();
    document.reset();
    const long closed = ResidentBytes();
    const long pixels = static_cast<long>(kImages - 1) * kSize * kSize * 2;
    EXPECT_GT(open - closed, pixels * 3 / 4) << "resident with the window open " << open / 1024 << " KiB, closed "
                                             << closed / 1024 << " KiB; its pixels " << pixels / 1024 << " KiB";
}
