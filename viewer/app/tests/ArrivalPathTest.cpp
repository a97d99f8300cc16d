// The arrival path end to end: a study of the local store open in the main frame through the
// data-source plug-in, the image receiver of the build filing what dcmtk's storescu sends, and
// the frame placing each new instance into the open study without a reload.
#include <gtest/gtest.h>

#include <unistd.h>

// before Qt, whose keywords are macros
#include "IndexSupport.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/test/ToolkitFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QThread>

#include "MainFrame.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace {

using namespace korvia;
using namespace korvia::studyindex::test;
using korvia::test::Peer;
using korvia::viewer::CStudyNode;
using korvia::viewer::app::MainFrame;

const std::string kStudy = "1.2.826.0.1.3680043.9.5";
const std::string kSeries1 = kStudy + ".1", kSeries2 = kStudy + ".2";

std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

using korvia::test::Listening;

// Runs the frame's event loop until `done` holds or `ms` passed; the frame's work arrives as
// posted messages, so the loop is what is awaited.
template <class F>
bool RunUntil(F done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

class ArrivalPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        if (!korvia::test::HaveTool("storescu")) GTEST_SKIP() << "storescu is not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "MODALITY"));
        // the receiver queues instances for a viewer only while one runs
        SetNumber("KorviaPID", static_cast<std::uint32_t>(::getpid()));
        database_ = sitebase::OpenDatabase();
        ASSERT_NE(database_, nullptr);
        viewer::App().StudyIndexDatabase = database_;

        port_ = FreePort();
        receiver_ = std::make_unique<Peer>(std::vector<std::string>{Program("ImageReceiver"), "-s", "-n",
                                                                    std::to_string(port_), "KORVIA", index_->store.string()});
        ASSERT_TRUE(receiver_->started());
        ASSERT_TRUE(RunUntil([&] { return Listening(port_) || !receiver_->running(); }, 30000));
        ASSERT_TRUE(receiver_->running());

        ASSERT_EQ(Send({{kSeries1, 1}, {kSeries1, 2}}), 0);
        ASSERT_TRUE(RunUntil([&] { return Rows() == 2; }, 10000));

        plugins_.SetFolder(viewer::app::DataSourcePluginFolder(platform::InstallDir().string()));
        ASSERT_TRUE(plugins_.LoadPlugins()) << plugins_.GetFolder();
        source_ = plugins_.GetFactory(0);
        source_->SetDICOMLibrary(&library_);
        frame_ = std::make_unique<MainFrame>(false);
        frame_->StartEventWatchers();
        frame_->show();
    }
    void TearDown() override {
        if (!index_) return;
        frame_.reset();
        if (receiver_ && receiver_->running()) {
            RunProgram({Program("ImageReceiver"), "-e", "-n"}, true);
            receiver_->wait(60);
        }
        plugins_.UnloadAll();
        viewer::App().StudyIndexDatabase = nullptr;
        if (database_) sitebase::CloseDatabase(database_);
        sitebase::CQueueManager::ReleaseSharedMemory();
        sitebase::SOPQueue::ReleaseSharedMemory();
        DK_Library_Release();
    }

    // Sends one file per (series, image number) of the study in one association.
    int Send(const std::vector<std::pair<std::string, int>>& images, const std::string& study = kStudy) {
        fs::path folder = work_ / ("send" + std::to_string(++sends_));
        fs::create_directories(folder);
        for (const auto& [series, number] : images) {
            Attributes a = Image("1", 5, 1, number);
            a[0x0020000D] = study;
            a[0x0020000E] = series;
            a[0x00080018] = series + "." + std::to_string(number);
            MakeFile(folder / (std::to_string(number) + series + ".dcm"), a);
        }
        std::string output;
        int code = korvia::test::RunTool("storescu -aet MODALITY -aec KORVIA +sd 127.0.0.1 " + std::to_string(port_) +
                                             " " + folder.string(),
                                         &output);
        if (code != 0) ADD_FAILURE() << output;
        return code;
    }
    std::int64_t Rows() { return Count(*index_->db, "SELECT COUNT(*) FROM Image"); }
    StudyRootTags Record(const std::string& study = kStudy) {
        StudyRootTags r;
        r.StudyInstanceUID = study;
        r.PatientID = "P1";
        r.Factory = source_;
        return r;
    }
    static int Images(CStudyNode* study, const std::string& series) {
        viewer::CSeriesNode* node = study->FindSeries(series);
        return node ? node->GetImageCount() : -1;
    }
    viewer::view::window::qt::SeriesWindowFrame* FirstWindow() {
        return dynamic_cast<viewer::view::window::qt::SeriesWindowFrame*>(
            frame_->findChild<QMdiArea*>()->subWindowList().front());
    }
    // The study opened in a window, and that window's view of its first series once it is drawn.
    void OpenWithView(CStudyNode*& study, viewer::view::SeriesView*& view) {
        study = frame_->OpenStudy(Record(), source_);
        ASSERT_NE(study, nullptr);
        auto* window = FirstWindow();
        ASSERT_NE(window, nullptr);
        view = nullptr;
        for (int i = 0; i < window->Model().GetViewCount() && !view; ++i)
            if (viewer::view::SeriesView* v = window->Model().GetView(i); v->GetSeries() == study->FindSeries(kSeries1)) view = v;
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(RunUntil([&] { return view->GetBackBuffer().bitsPerPixel != 0; }, 10000)) << "the view is drawn";
    }

    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    sitebase::CDatabase* database_ = nullptr;
    int port_ = 0, sends_ = 0;
    std::unique_ptr<Peer> receiver_;
    viewer::DSXPluginManager plugins_;
    DSXObjectFactory* source_ = nullptr;
    std::unique_ptr<MainFrame> frame_;
};

}  // namespace

TEST_F(ArrivalPath, ImagesReceivedWhileTheStudyIsOpenJoinItsSeriesOrStartNewOnes) {
    CStudyNode* study = frame_->OpenStudy(Record(), source_);
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(Images(study, kSeries1), 2);
    EXPECT_EQ(frame_->OpenStudy(Record(), source_, true), nullptr) << "open already in that window";

    ASSERT_EQ(Send({{kSeries1, 3}, {kSeries2, 1}}), 0);
    EXPECT_TRUE(RunUntil([&] { return Images(study, kSeries1) == 3 && Images(study, kSeries2) == 1; }, 15000))
        << Images(study, kSeries1) << " and " << Images(study, kSeries2) << " images";
    EXPECT_EQ(study->GetDICOMSeriesCount(), 2);
    // On screen: the new series takes a pane of the window, and the first one's view holds the
    // image that came for it.
    auto* window = FirstWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Model().GetFlaggedStudy(), study) << "the study a window opened for is its primary one";
    std::vector<viewer::CSeriesNode*> shown;
    EXPECT_TRUE(RunUntil(
        [&] {
            window->Model().CollectShownSeries(shown);
            return std::find(shown.begin(), shown.end(), study->FindSeries(kSeries2)) != shown.end();
        },
        5000))
        << shown.size() << " series shown";
    for (int i = 0; i < window->Model().GetViewCount(); ++i)
        if (viewer::view::SeriesView* v = window->Model().GetView(i); v->GetSeries() == study->FindSeries(kSeries1)) {
            EXPECT_EQ(v->GetImageCount(), 3);
        }

    // a study open nowhere is filed but placed nowhere, and nothing stays queued for it
    ASSERT_EQ(Send({{"1.2.826.0.1.3680043.9.6.1", 1}}, "1.2.826.0.1.3680043.9.6"), 0);
    ASSERT_TRUE(RunUntil([&] { return Rows() == 5; }, 10000));
    std::vector<sitebase::CKORVIASOP> left;
    EXPECT_TRUE(RunUntil(
        [&] {
            left.clear();
            sitebase::SOPQueue::ReadFromSOPQueue(left);
            return left.empty();
        },
        5000));
    EXPECT_EQ(study->GetDICOMSeriesCount(), 2);
}

TEST_F(ArrivalPath, TheImageOnScreenStaysWhileEarlierSlicesAreSortedInAndEveryArrivalJoins) {
    CStudyNode* study = nullptr;
    viewer::view::SeriesView* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithView(study, view));
    // The reader is on the second image (instance 2).
    view->SetFirstImageIndex(1);
    view->SetCurrentImageIndex(1);
    const std::string reading = view->GetCurrentImage()->sopInstanceUID;
    ASSERT_EQ(reading, kSeries1 + ".2");

    // Slices that sort before it, and after, arrive in associations of their own.
    ASSERT_EQ(Send({{kSeries1, 0}}), 0);
    ASSERT_EQ(Send({{kSeries1, 3}, {kSeries1, 4}}), 0);
    ASSERT_EQ(Send({{kSeries1, 5}}), 0);
    EXPECT_TRUE(RunUntil([&] { return Images(study, kSeries1) == 6; }, 15000)) << Images(study, kSeries1) << " images";
    EXPECT_EQ(view->GetImageCount(), 6);
    ASSERT_NE(view->GetCurrentImage(), nullptr);
    EXPECT_EQ(view->GetCurrentImage()->sopInstanceUID, reading) << "the image on screen stays";
    EXPECT_EQ(view->GetCurrentImageIndex(), 2) << "its number follows it";
    std::vector<std::string> order;
    for (int i = 0; i < view->GetImageCount(); ++i) order.push_back(view->GetImage(i)->sopInstanceUID);
    std::vector<std::string> sorted;
    for (int n : {0, 1, 2, 3, 4, 5}) sorted.push_back(kSeries1 + "." + std::to_string(n));
    EXPECT_EQ(order, sorted);
}

// A study opened while it arrives starts on the first slice in the series' order once that one
// is here, as one opened whole does, while the reader has not gone to another slice.
TEST_F(ArrivalPath, AViewTheReaderHasNotMovedStartsOnTheFirstSliceOnceItArrives) {
    CStudyNode* study = nullptr;
    viewer::view::SeriesView* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithView(study, view));
    ASSERT_EQ(view->GetCurrentImage()->sopInstanceUID, kSeries1 + ".1") << "it starts on the first that came";

    ASSERT_EQ(Send({{kSeries1, 0}}), 0);
    EXPECT_TRUE(RunUntil([&] { return Images(study, kSeries1) == 3; }, 15000)) << Images(study, kSeries1) << " images";
    ASSERT_NE(view->GetCurrentImage(), nullptr);
    EXPECT_EQ(view->GetCurrentImage()->sopInstanceUID, kSeries1 + ".0") << "not on the first in order";
    EXPECT_EQ(view->GetCurrentImageIndex(), 0);
    EXPECT_EQ(view->GetFirstImageIndex(), 0);
}

TEST_F(ArrivalPath, AWindowClosedBeforeTheImageCameLeavesItToTheOtherWindowsOnly) {
    CStudyNode* kept = frame_->OpenStudy(Record(), source_);
    ASSERT_NE(kept, nullptr);
    CStudyNode* closed = frame_->OpenStudy(Record(), source_);
    ASSERT_NE(closed, nullptr) << "a second window opens the study again";
    ASSERT_EQ(frame_->SeriesWindows().size(), 2u);
    auto* area = qobject_cast<QMdiArea*>(frame_->centralWidget());
    ASSERT_NE(area, nullptr);
    area->subWindowList().back()->close();
    ASSERT_TRUE(RunUntil([&] { return frame_->SeriesWindows().size() == 1; }, 5000));

    ASSERT_EQ(Send({{kSeries1, 4}}), 0);
    EXPECT_TRUE(RunUntil([&] { return Images(kept, kSeries1) == 3; }, 15000)) << Images(kept, kSeries1);
}

// One Qt application, off screen, for the whole program.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "viewer_arrival_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplication);
