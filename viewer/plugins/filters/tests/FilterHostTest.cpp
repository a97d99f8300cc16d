/*
 * Tests the filter host and the applicator against small real plug-ins that invert pixels, loaded
 * from copies in a temporary root. Inversion makes results easy to predict: an 8-bit sample v
 * becomes 255 - v, and a second run would restore v, so a changed pixel also shows that the filter
 * did not run twice. The applicator tests drive a fake view that records redraws and posted images
 * and lets the test wait for the series job to end. Messages are caught through the applicator's
 * hooks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/filters/FilterApplicator.h"
#include "korvia/viewer/filters/FilterHost.h"

namespace fs = std::filesystem;
using namespace korvia::viewer;
using namespace korvia::viewer::filters;

namespace {

// Two builds of the test filter: the first has all the exports the wrapper binds, the second lacks
// kvRunFilter.
const fs::path kInvert = fs::path(TEST_FILTER_DIR) / "InvertFilter.so";
const fs::path kNoRun = fs::path(TEST_FILTER_DIR) / "NoRunFilter.so";

// A temporary root with a helper that puts plug-in copies into it. copy_file throws when the
// target exists, so each name can be used once per root. The permissions are set outright after
// the copy, because the host's verdict depends on the exact mode bits.
struct Root {
    korvia::test::TempRoot root;
    fs::path Copy(const fs::path& from, const std::string& name, fs::perms perms) {
        fs::path to = root.path() / name;
        fs::copy_file(from, to);
        fs::permissions(to, perms);
        return to;
    }
};

// An 8-bit image filled with the given bytes. Their number is not checked against columns * rows,
// which lets a 1 x 1 colour image carry three samples. The buffer is handed to the image and not
// freed here.
std::unique_ptr<CImage> Image(int columns, int rows, std::vector<std::uint8_t> pixels, const std::string& photometric = "MONOCHROME2",
                              const std::string& modality = "CT") {
    auto image = std::make_unique<CImage>("1.2.3", nullptr, 0, nullptr);
    image->columns = columns;
    image->rows = rows;
    image->bitsAllocated = image->bitsStored = 8;
    image->photometric = photometric;
    image->modality = modality;
    auto* data = new unsigned char[pixels.size()];
    std::copy(pixels.begin(), pixels.end(), data);
    *CImage::GetPixelDataAddress(image.get()) = data;
    return image;
}

std::uint8_t Pixel(CImage& image, int i) { return CImage::GetPixelData(&image)[i]; }

// A file that does not exist reads as an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(FilterWrapper, BindsOnlyCompleteFiltersThatTheUserMayLoad) {
    Root r;
    const fs::perms mine = fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec;
    const fs::path good = r.Copy(kInvert, "good.so", mine);
    // This copy and the next differ from the good one by a single write bit each, so only the mode
    // check can refuse them.
    const fs::path shared = r.Copy(kInvert, "shared.so", mine | fs::perms::group_write);
    const fs::path open = r.Copy(kInvert, "open.so", mine | fs::perms::others_write);
    const fs::path noRun = r.Copy(kNoRun, "norun.so", mine);
    fs::create_symlink(good, r.root.path() / "link.so");
    // A directory can be opened for reading, so this case gets as far as the regular-file check.
    fs::create_directory(r.root.path() / "dir.so");
    const struct {
        fs::path path;
        bool connects;
    } cases[] = {
        {good, true},
        {r.root.path() / "link.so", true},  // the file it names is checked and loaded
        {shared, false},
        {open, false},
        {noRun, false},
        {r.root.path() / "dir.so", false},
        {r.root.path() / "missing.so", false},
    };
    // A new wrapper for each case keeps one result from leaking into the next. The norun case
    // passes the file checks and loads, and fails only at the last export; its empty description
    // shows that the pointers bound before that were cleared again.
    for (const auto& c : cases) {
        CKorviaFilterWrapper wrapper;
        EXPECT_EQ(wrapper.Connect(c.path.string()), c.connects) << c.path;
        EXPECT_EQ(wrapper.IsConnected(), c.connects) << c.path;
        EXPECT_EQ(wrapper.kvRunFilter != nullptr, c.connects) << c.path;
        EXPECT_EQ(wrapper.LastError().empty(), c.connects) << c.path << ": " << wrapper.LastError();
        EXPECT_EQ(wrapper.GetFilterDescription(), c.connects ? "Invert (test)" : "") << c.path;
    }
}

TEST(FilterWrapper, AnotherUsersFileLoadsOnlyFromTheInstallationsFolder) {
    // Only root can give a file away with chown.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a file to another user";
    Root r;
    fs::create_directories(r.root.path() / "lib" / "Filters");
    const fs::path inFolder = r.Copy(kInvert, "lib/Filters/Invert.so", fs::perms::owner_all);
    const fs::path outside = r.Copy(kInvert, "Invert.so", fs::perms::owner_all);
    // The owner 4242 differs from the effective user 0, so the owner check fails for both files
    // and the folder alone decides; contents and mode are the same.
    ASSERT_EQ(::chown(inFolder.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown(outside.c_str(), 4242, 4242), 0);
    CKorviaFilterWrapper wrapper;
    // Must be set before Connect, which consults the trusted folder during its checks.
    wrapper.SetTrustedFolder(r.root.path() / "lib" / "Filters");
    EXPECT_FALSE(wrapper.Connect(outside.string()));
    EXPECT_TRUE(wrapper.Connect(inFolder.string())) << wrapper.LastError();
}

TEST(FilterWrapper, ConnectingAgainReplacesTheFilterAndAFailureLeavesNoneSelected) {
    Root r;
    const fs::path good = r.Copy(kInvert, "good.so", fs::perms::owner_all);
    CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(good.string()));
    EXPECT_EQ(wrapper.GetFilterName(), "InvertFilter");
    // The missing file fails before anything is loaded, yet the first filter is gone too, because
    // Connect disconnects before it looks at the new path.
    EXPECT_FALSE(wrapper.Connect((r.root.path() / "gone.so").string()));
    EXPECT_FALSE(wrapper.IsConnected());
    EXPECT_EQ(wrapper.GetFilterName(), "");
}

TEST(FilterRegistry, RegistrationGoesToTheUsersOwnKeysOnly) {
    Root r;
    const fs::path good = r.Copy(kInvert, "good.so", fs::perms::owner_all);
    std::vector<std::string> names;
    // Nothing is registered yet, so the filters' key does not exist and cannot be opened.
    EXPECT_FALSE(GetInstalledFilters(names));
    // An incomplete filter is refused before any write; the single name in the list below confirms
    // that it left no key.
    EXPECT_FALSE(RegisterFilter(r.Copy(kNoRun, "norun.so", fs::perms::owner_all).string()));
    ASSERT_TRUE(RegisterFilter(good.string()));
    ASSERT_TRUE(GetInstalledFilters(names));
    EXPECT_EQ(names, std::vector<std::string>{"InvertFilter"});
    // The stored path is the canonical one, so the expected value must be resolved as well: the
    // temporary directory may itself lie behind a link.
    EXPECT_EQ(GetFilterPath("InvertFilter"), fs::canonical(good).string());
    EXPECT_EQ(GetFilterDescription("InvertFilter"), "Invert (test)");
    EXPECT_EQ(GetFilterPath("Unknown"), "");
    EXPECT_FALSE(fs::exists(r.root.path() / "registry" / "HKLM"));
    // a name can only ever be one key below the filters' key
    EXPECT_FALSE(SetFilterPath("..", "x"));
    EXPECT_FALSE(SetFilterPath("a\\b", "x"));
}

TEST(FilterApplicator, PassesYbrFullAsRgbAndHoldsOtherInterpretations) {
    Root r;
    // The filter reads the variable at each run and appends a line, so the log lists the runs in
    // order with the interpretation each was given.
    const fs::path log = r.root.path() / "filter.log";
    ::setenv("TEST_FILTER_LOG", log.c_str(), 1);
    CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(r.Copy(kInvert, "good.so", fs::perms::owner_all).string()));
    for (const char* photometric : {"YBR_FULL", "YBR_FULL_422", "MONOCHROME2"}) {
        // Three samples for one pixel: the filter inverts all three for the YBR kinds and only the
        // first for MONOCHROME2.
        auto image = Image(1, 1, {10, 20, 30}, photometric);
        FilterApplicator::RunFilterOnImage(wrapper, *image);
        // 255 - 10 = 245 in all three cases: for YBR_FULL only the name passed to the filter
        // changes, the bytes are not converted to RGB.
        EXPECT_EQ(Pixel(*image, 0), 245) << photometric;
    }
    ::unsetenv("TEST_FILTER_LOG");
    EXPECT_EQ(ReadAll(log), "run RGB\nrun YBR_FULL_422\nrun MONOCHROME2\n");
}

namespace {

// Stands in for the viewer's window. Posts are recorded under `lock`, since they may come from the
// job's thread; a test reads `posted` after WaitDone, which takes the same mutex and so sees all
// that was posted before PostDone.
struct FakeView : FilterView {
    std::vector<std::unique_ptr<CImage>> images;
    int current = 0;
    int redraws = 0;
    std::vector<CImage*> posted;
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;

    // `current` is not range-checked: a test must keep it below the number of images. Without
    // images there is no current one.
    CImage* CurrentTileImage() override { return images.empty() ? nullptr : images[static_cast<std::size_t>(current)].get(); }
    int SeriesImageCount() override { return static_cast<int>(images.size()); }
    CImage* SeriesImage(int i) override {
        return i >= 0 && i < SeriesImageCount() ? images[static_cast<std::size_t>(i)].get() : nullptr;
    }
    void Redraw() override { ++redraws; }
    void PostImageFiltered(CImage* image) override {
        std::lock_guard<std::mutex> g(lock);
        posted.push_back(image);
    }
    void PostDone() override {
        std::lock_guard<std::mutex> g(lock);
        done = true;
        doneSignal.notify_all();
    }
    void WaitDone() {
        std::unique_lock<std::mutex> g(lock);
        // The predicate covers a job that finished before the wait began. `done` is never reset,
        // so one view can wait for one job only.
        doneSignal.wait(g, [this] { return done; });
    }
};

}  // namespace

TEST(FilterApplicator, WholeSeriesFiltersEveryImageOnceAndOneMammogramStopsIt) {
    Root r;
    CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(r.Copy(kInvert, "good.so", fs::perms::owner_all).string()));
    FilterApplicator applicator;
    std::vector<unsigned> messages;
    applicator.SetHooks({[&messages](unsigned text, bool) { messages.push_back(text); }, {}});

    auto view = std::make_shared<FakeView>();
    for (std::uint8_t v : {1, 2, 3, 4}) view->images.push_back(Image(1, 1, {v}));
    view->current = 2;
    // The mammogram is neither the current image nor the first, so the refusal shows that the
    // whole series is looked at before any pixel is touched.
    view->images[3]->modality = "MG";
    applicator.Apply(wrapper, true, view);
    EXPECT_EQ(messages, std::vector<unsigned>{kTextNotForMammography});
    EXPECT_EQ(Pixel(*view->images[2], 0), 3);  // not even the image shown
    EXPECT_FALSE(applicator.IsRunning());

    view->images[3]->modality = "CT";
    messages.clear();
    applicator.Apply(wrapper, true, view);
    // The current image held 3, and 255 - 3 = 252 is there before the wait for the job.
    EXPECT_EQ(Pixel(*view->images[2], 0), 252);  // at once, before the job
    view->WaitDone();
    // Sample i started as i + 1. The current image would be back at 3 if the job had filtered it
    // again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(*view->images[static_cast<std::size_t>(i)], 0), 255 - (i + 1)) << i;
    // The job posts in series order and leaves out image 2, which was already filtered.
    EXPECT_EQ(view->posted, (std::vector<CImage*>{view->images[0].get(), view->images[1].get(), view->images[3].get()}));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(view->redraws, 1);  // the refusal changed nothing to redraw
}

TEST(FilterApplicator, CurrentImageOnlyAndItsRefusals) {
    Root r;
    CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(r.Copy(kInvert, "good.so", fs::perms::owner_all).string()));
    FilterApplicator applicator;
    std::vector<std::pair<unsigned, bool>> messages;
    applicator.SetHooks({[&messages](unsigned text, bool warning) { messages.emplace_back(text, warning); }, {}});

    auto view = std::make_shared<FakeView>();
    view->images.push_back(Image(2, 1, {0, 100}));
    view->images.push_back(Image(1, 1, {7}));
    applicator.Apply(wrapper, false, view);
    // 0 becomes 255 and 100 becomes 155, while the other image of the series keeps its 7.
    EXPECT_EQ(Pixel(*view->images[0], 0), 255);
    EXPECT_EQ(Pixel(*view->images[0], 1), 155);
    EXPECT_EQ(Pixel(*view->images[1], 0), 7);

    view->images[0]->AddUse();  // held by a plug-in or MPR
    applicator.Apply(wrapper, false, view);
    // A second run would have turned 255 back into 0, so the image in use was left alone.
    EXPECT_EQ(Pixel(*view->images[0], 0), 255);
    // A view without images has no current image, which gives the plain notice and not a warning.
    auto empty = std::make_shared<FakeView>();
    applicator.Apply(wrapper, false, empty);
    EXPECT_EQ(messages, (std::vector<std::pair<unsigned, bool>>{{kTextImageInUse, true}, {kTextSelectSingleViewport, false}}));
}

// Images whose source refused their pixels (a slice cut short) are named, a sentence each: at
// once for the current image, at the job's end for the rest of the series; the others are filtered.
TEST(FilterApplicator, ImagesThatCannotBeReadAreNamedAndTheRestFiltered) {
    Root r;
    CKorviaFilterWrapper wrapper;
    ASSERT_TRUE(wrapper.Connect(r.Copy(kInvert, "good.so", fs::perms::owner_all).string()));
    FilterApplicator applicator;
    std::vector<std::string> told;
    std::mutex toldLock;
    // The report can come from the job's thread, so `told` has its own lock.
    applicator.SetHooks({[](unsigned, bool) {}, [](CImage&) {}, [&](const std::string& text) {
                             std::lock_guard<std::mutex> g(toldLock);
                             told.push_back(text);
                         }});
    // An image with a recorded load failure and no pixel buffer. The modality is CT so that the
    // mammography refusal does not step in first.
    auto damaged = [](const std::string& instance) {
        auto image = std::make_unique<CImage>("1.2.3", nullptr, 0, nullptr);
        image->columns = image->rows = 1;
        image->bitsAllocated = image->bitsStored = 8;
        image->modality = "CT";
        image->instanceNumber = instance, image->seriesNumber = "3";
        image->loadFailure = "DSX_STATUS_BAD_PIXEL_DATA";
        return image;
    };
    auto view = std::make_shared<FakeView>();
    view->images.push_back(Image(1, 1, {1}));
    view->images.push_back(damaged("2"));
    view->images.push_back(Image(1, 1, {3}));
    view->images.push_back(damaged("4"));
    applicator.Apply(wrapper, true, view);
    view->WaitDone();
    EXPECT_EQ(Pixel(*view->images[0], 0), 254);
    EXPECT_EQ(Pixel(*view->images[2], 0), 252);
    // Image 0 was filtered directly as the current one, and the damaged two are not posted.
    EXPECT_EQ(view->posted, std::vector<CImage*>{view->images[2].get()});
    {
        std::lock_guard<std::mutex> g(toldLock);
        // Both failures arrive as one message joined by a line break. Comparing right after
        // WaitDone relies on the report being made before PostDone.
        EXPECT_EQ(told, std::vector<std::string>{"Image 2 of series 3 cannot be read: the pixel data is damaged or cut short.\n"
                                                 "Image 4 of series 3 cannot be read: the pixel data is damaged or cut short."});
        told.clear();
    }
    // With a damaged image as the current one and no series job, the message is there when Apply
    // returns, so no wait is needed.
    view->current = 1;
    applicator.Apply(wrapper, false, view);
    EXPECT_EQ(told, std::vector<std::string>{"Image 2 of series 3 cannot be read: the pixel data is damaged or cut short."});
}

TEST(FilterApplicator, ProgressCountsImagesDone) {
    const korvia::viewer::kit::ProgressItem item = FilterProgress(10, 40);
    // 10 of 40 is 25 percent; a total of 0 gives 0 and must not divide.
    EXPECT_EQ(item.percentage, 25);
    EXPECT_EQ(item.text, "Filtering image: 10");
    EXPECT_EQ(FilterProgress(0, 0).percentage, 0);
}
