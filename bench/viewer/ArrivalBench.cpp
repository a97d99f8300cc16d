// viewer_arrival_bench [--rounds N]
//
// The arrival path's delay: the image receiver of the build on a fresh data root (SQLite index),
// the viewer's main frame in this process (off screen) with a study of the local store open
// through the data-source plug-in, and N images (default 20) of that study sent one at a time by
// dcmtk's storescu. For each: when its index row is first seen (the index polled every
// millisecond on a connection of its own) and when it is in the open study's series; the delay
// between the two, and from the send to the placement; median, lowest and highest. A negative
// delay is the poll's own lag: the frame was quicker than the poller. Goal: within 0.5 s of the
// index row.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

// before Qt, whose keywords are macros
#include "IndexSupport.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/test/ToolkitFiles.h"

#include <QApplication>
#include <QThread>

#include "MainFrame.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/test/Tools.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.5";
const std::string kSeries = kStudy + ".1";

std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

using korvia::test::Listening;

fs::path MakeImage(const fs::path& work, int number) {
    fs::path folder = work / ("send" + std::to_string(number));
    fs::create_directories(folder);
    Attributes a = Image("1", 5, 1, number);
    MakeFile(folder / "image.dcm", a);
    return folder;
}

int Send(int port, const fs::path& folder) {
    return korvia::test::RunTool("storescu -aet MODALITY -aec KORVIA 127.0.0.1 " + std::to_string(port) + " " +
                                 folder.string() + "/image.dcm");
}

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
}

template <class F>
bool PumpUntil(F done, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        Pump();
    }
    return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms, lowest %.1f, highest %.1f\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (korvia::bench::Options o(argc, argv, "usage: viewer_arrival_bench [--rounds N]"); o.Next();)
        if (!o.Number("--rounds", rounds)) o.Refuse();
    if (!SqliteDriverInstalled() || !korvia::test::HaveTool("storescu")) {
        std::fprintf(stderr, "needs the SQLite ODBC driver and dcmtk's storescu\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    IndexRoot index;
    fs::path work = index.root.path() / "work";
    korvia::test::CopyToolkitFiles(work);
    objects::CDICOMLibrary library;
    if (!library.Initialize(work.c_str(), "MODALITY")) return 1;
    SetNumber("KorviaPID", static_cast<std::uint32_t>(::getpid()));
    sitebase::CDatabase* database = sitebase::OpenDatabase();
    if (!database) return 1;
    viewer::App().StudyIndexDatabase = database;

    int port = FreePort();
    auto receiver = std::make_unique<korvia::test::Peer>(
        std::vector<std::string>{Program("ImageReceiver"), "-s", "-n", std::to_string(port), "KORVIA", index.store.string()});
    if (!PumpUntil([&] { return Listening(port); }, 30000)) return 1;
    auto rows = [&] { return Count(*index.db, "SELECT COUNT(*) FROM \"Image\""); };
    if (Send(port, MakeImage(work, 1)) != 0 || !PumpUntil([&] { return rows() == 1; }, 10000)) return 1;

    int status = 0;
    {
        viewer::DSXPluginManager plugins;
        plugins.SetFolder(viewer::app::DataSourcePluginFolder(platform::InstallDir().string()));
        if (!plugins.LoadPlugins()) return 1;
        DSXObjectFactory* source = plugins.GetFactory(0);
        source->SetDICOMLibrary(&library);
        viewer::app::MainFrame frame(false);
        frame.StartEventWatchers();
        frame.show();
        StudyRootTags record;
        record.StudyInstanceUID = kStudy;
        record.PatientID = "P1";
        record.Factory = source;
        viewer::CStudyNode* study = frame.OpenStudy(record, source);
        viewer::CSeriesNode* series = study ? study->FindSeries(kSeries) : nullptr;
        if (!series) return 1;

        std::vector<double> afterRow, afterSend;
        for (int r = 0; r < rounds && status == 0; ++r) {
            const int number = r + 2;
            fs::path folder = MakeImage(work, number);
            const std::string sop = kSeries + "." + std::to_string(number);
            std::atomic<bool> polling{true};
            std::atomic<Clock::rep> rowAt{0};
            std::thread poller([&] {
                sitebase::CDatabase own;
                if (!own.OpenEx(index.connection)) return;
                while (polling && rowAt == 0) {
                    if (Count(own, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {sop}) == 1)
                        rowAt = Clock::now().time_since_epoch().count();
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            const Clock::time_point sent = Clock::now();
            auto sending = std::async(std::launch::async, [&] { return Send(port, folder); });
            bool placed = PumpUntil([&] { return series->FindImage(sop) != nullptr; }, 10000);
            const Clock::time_point placedAt = Clock::now();
            // the poller may see the row a moment after the frame placed the image
            PumpUntil([&] { return rowAt != 0; }, 2000);
            polling = false;
            poller.join();
            if (sending.get() != 0 || !placed || rowAt == 0) {
                std::fprintf(stderr, "round %d: %s\n", r + 1, placed ? "the index row was not seen" : "not placed within 10 s");
                status = 1;
                break;
            }
            const Clock::time_point row{Clock::duration(rowAt.load())};
            afterRow.push_back(Ms(placedAt - row));
            afterSend.push_back(Ms(placedAt - sent));
            std::printf("round %d: in the open study %.1f ms after its index row, %.1f ms after the send began\n", r + 1,
                        afterRow.back(), afterSend.back());
        }
        if (status == 0) {
            Report("index row to the open study", afterRow);
            Report("send to the open study", afterSend);
            std::printf("images in the open series: %d\n", series->GetImageCount());
        }
        frame.StopEventWatchers();
    }
    korvia::test::RunTool(Program("ImageReceiver") + " -e -n >/dev/null 2>&1");
    receiver->wait(60);
    viewer::App().StudyIndexDatabase = nullptr;
    sitebase::CloseDatabase(database);
    sitebase::CQueueManager::ReleaseSharedMemory();
    sitebase::SOPQueue::ReleaseSharedMemory();
    return status;
}
