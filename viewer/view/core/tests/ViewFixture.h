// A series of fake-source images in a node the test owns, a window of views and a surface that
// records what the view asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view::test {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// Owns its images: the destructor deletes those still in the list, so a test must not delete an
// image it has added.
class TestSeries : public CSeriesNode {
public:
    // The base class is initialised before the members, so it has its copy of uid before the
    // string is moved into uid_.
    TestSeries(CStudyNode* study, int type, std::string uid = "1.2.3")
        : CSeriesNode(uid, study), type_(type), uid_(std::move(uid)) {}
    std::string GetSeriesUID() const override { return uid_; }
    ~TestSeries() override {
        for (CImage* image : Images()) delete image;
    }
    int GetSeriesType() const override { return type_; }
    std::string GetDisplayName() const override { return "test"; }
    int GetSeriesNumber() const override { return 1; }
    std::string GetDisplaySetName() const override { return {}; }
    // Ignores an index outside the list. Otherwise the image is deleted and the later ones move
    // down by one, so indexes change while pointers to the other images stay valid.
    void RemoveImage(int i) override {
        auto& images = Images();
        if (i < 0 || i >= static_cast<int>(images.size())) return;
        delete images[static_cast<std::size_t>(i)];
        images.erase(images.begin() + i);
    }

private:
    int type_;
    std::string uid_;
};

// Records requests and carries none out. No timer fires, so a test that needs one calls the view's
// OnTimer itself; a timer started again is listed again.
struct RecordingSurface : ViewSurface {
    int invalidations = 0, paints = 0;
    std::vector<int> timers;
    bool scrollShown = false;
    int scrollMax = 0, scrollPos = 0;
    void Invalidate() override { ++invalidations; }
    std::vector<RECT> erased;
    void InvalidateRect(const RECT& r) override { erased.push_back(r); }
    void PaintNow(const RECT&) override { ++paints; }
    void StartTimer(int id, int) override { timers.push_back(id); }
    // Keeps only the latest call, so tests see the state the bar ended in.
    void SetScrollBar(bool shown, int maximum, int position) override {
        scrollShown = shown, scrollMax = maximum, scrollPos = position;
    }
};

// A pointer that does nothing and reads as still, for tests that do not look at it.
struct NoPointer : PointerService {
    void Capture(bool) override {}
    void WarpTo(POINT) override {}
    void SetCursor(int) override {}
    void ShowCursor(bool) override {}
    POINT CursorPosition() const override { return {}; }
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    std::uint32_t Ticks() const override { return 0; }
};

// Serves in two ways: a test fills views with pointers to its own views, or SetSeriesFormat
// creates views that the window owns.
struct TestWindow : ViewWindow {
    std::vector<SeriesView*> views;
    bool blank = false, groups = false, singleColumn = false;
    int noted = 0;
    int GetViewCount() const override { return static_cast<int>(views.size()); }
    SeriesView* GetView(int i) override {
        if (i < 0 || i >= GetViewCount()) throw std::invalid_argument("view index");
        return views[static_cast<std::size_t>(i)];
    }
    bool IsBlank() const override { return blank; }
    void LeaveBlank() override { blank = false; }
    bool HasPresentationGroups() const override { return groups; }
    bool IsSingleColumn() const override { return singleColumn; }
    void NoteDisplayedImages() override { ++noted; }
    // A grid of views the window owns, as a series window makes them.
    int rows = 1, columns = 0;
    std::vector<std::unique_ptr<SeriesView>> owned;
    std::vector<CSeriesNode*> series;
    PresentationGroupManager* groupManager = nullptr;
    // Zero columns means that the views were put in by hand; they count as one row with a column
    // for each view.
    int GetRows() const override { return columns ? rows : 1; }
    int GetColumns() const override { return columns ? columns : GetViewCount(); }
    void SetSeriesFormat(int r, int c) override {
        rows = r, columns = c;
        // Keeps the views that still fit and destroys the surplus at the end. Going from 1 x 2 to
        // 2 x 2 keeps two views and leaves two null slots, filled below; views is rebuilt so that
        // it holds no pointer to a destroyed one.
        owned.resize(static_cast<std::size_t>(r * c));
        views.clear();
        for (auto& v : owned) {
            if (!v) v = std::make_unique<SeriesView>(), v->SetSeriesWindow(this);
            views.push_back(v.get());
        }
    }
    CSeriesNode* FindSeries(const std::string& uid) override {
        for (CSeriesNode* s : series)
            if (s->GetSeriesUID() == uid) return s;
        return nullptr;
    }
    PresentationGroupManager* GetPresentationGroups() override { return groupManager; }
};

struct ViewFixture : ::testing::Test {
    korvia::test::TempRoot root;
    dsx::FakeDSXSource source;
    // Refers to source, which therefore has to be declared before it.
    dsx::FakeDSXFactory factory{source};
    CTree tree;
    CStudyNode* study = nullptr;

    void SetUp() override {
        StudyRootTags srt;
        srt.StudyInstanceUID = "1.2";
        srt.PatientID = "P1";
        srt.Factory = &factory;
        study = tree.AddNewStudy(&srt, &factory, false, true, false);
        ASSERT_NE(study, nullptr);
        App().InstallDir = root.path().string();
        // Preferences, environment and the sync flag outlive a test, so without this reset
        // something like dualMonitors would carry over into the next one.
        prefs::TheUserProfile().RemoveAll();
        ViewEnv() = ViewEnvironment{};
        SyncInProgress() = false;
    }
    void TearDown() override { prefs::TheUserProfile().RemoveAll(); }

    // A signed 16-bit CT slice whose pixels all hold `value` (HU + 1024 stored, intercept -1024).
    CImage* MakeImage(const std::string& sop, int rows = 16, int columns = 16, int value = 0, double z = 0,
                      const std::string& modality = "CT", const std::string& frame = "1.9.9",
                      const std::string& instance = "") {
        // A reference into the source's own header. All fields have to be set before the CImage is
        // built and LoadAttributes reads them.
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, modality);
        if (!instance.empty()) h.SetText(T(0x0020, 0x0013), instance);
        h.SetText(T(0x0028, 0x0010), std::to_string(rows));
        h.SetText(T(0x0028, 0x0011), std::to_string(columns));
        h.SetText(T(0x0028, 0x0100), "16");
        h.SetText(T(0x0028, 0x0101), "12");
        h.SetText(T(0x0028, 0x0102), "11");
        h.SetText(T(0x0028, 0x0103), "1");
        h.SetText(T(0x0028, 0x0004), "MONOCHROME2");
        h.SetText(T(0x0028, 0x0002), "1");
        h.SetText(T(0x0028, 0x1052), "-1024");
        h.SetText(T(0x0028, 0x1053), "1");
        h.SetText(T(0x0028, 0x0030), "0.5\\0.5");
        // Rows run along x and columns along y, so the slices are axial and z alone tells them
        // apart.
        h.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
        h.SetText(T(0x0020, 0x0032), "0\\0\\" + std::to_string(z));
        h.SetText(T(0x0020, 0x0052), frame);
        // The samples as the data source hands signed ones over: moved up by half their 12-bit range.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * columns * 2);
        // Half of the 12-bit range is 2048, so stored values from -2048 to 2047 become 0 to 4095.
        // The default 0 is written as 2048 and means -1024 HU.
        const auto v = static_cast<std::uint16_t>(value + 2048);
        for (std::size_t i = 0; i < pixels.size(); i += 2) std::memcpy(&pixels[i], &v, 2);
        source.SetPixels(sop, pixels);
        // Handed to the caller as a plain pointer; adding it to a TestSeries passes the duty to
        // delete it to that series.
        auto* image = new CImage(sop, &h, 0, &factory);
        image->LoadAttributes();
        return image;
    }
    // A CT series of the study with `images` slices whose SOP Instance UIDs are "<uid>.<n>".
    CSeriesNode* AddCtSeries(const std::string& uid, int images) {
        CSeriesNode* series = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, uid);
        series->SetModality("CT");
        // Only the UID is given, so all these slices lie at z 0, unlike those of MakeSeries.
        for (int n = 0; n < images; ++n) series->AddImage(uid + "." + std::to_string(n), MakeImage(uid + "." + std::to_string(n)));
        // An ASSERT cannot be used here, since it returns without a value and this method returns
        // a pointer.
        EXPECT_TRUE(study->AddSeries(series)) << uid;
        return series;
    }
    std::unique_ptr<TestSeries> MakeSeries(int count, int type = CSeriesNode::SERIES_DICOM, int rows = 16,
                                           int columns = 16, const std::string& frame = "1.9.9",
                                           const std::string& uid = "1.2.3") {
        auto series = std::make_unique<TestSeries>(study, type, uid);
        for (int i = 0; i < count; ++i) {
            // Part of the series' address goes into the UID, because several series of one test
            // put their pixels into the same source under these UIDs.
            const std::string sop = "1.2.3." + std::to_string(series->GetImageCount() + 1) + "." +
                                    std::to_string(reinterpret_cast<std::uintptr_t>(series.get()) % 100000);
            // Image i holds the value 10 * i and lies at z 2 * i mm, so image 3 is at z 6. The
            // position tests count on this spacing.
            series->AddImage(sop, MakeImage(sop, rows, columns, i * 10, i * 2.0, "CT", frame));
        }
        return series;
    }
};

}  // namespace korvia::viewer::view::test
