// retrieve_bench [--images 60,400] [--rounds N]
//
// A retrieve into our ImageReceiver from an archive (dcmqrscp, holding one study of N CT images
// of 512x512 16-bit pixels): our retrieve (the request the viewer's Remote Exams tab writes to the
// receiver's pipe; the receiver asks the archive with its C-MOVE and stores and indexes what
// comes) beside dcmtk's movescu asking the same archive to move the same study into the same
// receiver. Each run starts a fresh receiver on a fresh data root and ends when every image is
// indexed; the two take turns, --rounds rounds (default 3), medians and the ratio ours/movescu.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CtFiles.h"
#include "IndexSupport.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/test/Tools.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex::test;
using Clock = std::chrono::steady_clock;

namespace {

std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

template <class Condition>
bool WaitFor(Condition done, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

const std::string kStudyPrefix = "1.2.826.0.1.3680043.9.20.";

// One retrieve of study `study` (`images` images) into a fresh receiver on `port`; wall seconds,
// -1 when it failed. `ours` chooses the receiver's own retrieve, else movescu.
double RunOnce(bool ours, int study, int images, int port, int archivePort) {
    double seconds = -1;
    {
        IndexRoot index;
        if (std::getenv("RETRIEVE_BENCH_STEPS")) SetNumber("DICOM Logging Level", 3);
        korvia::test::Peer receiver({Program("ImageReceiver"), "-s", "-n", std::to_string(port), "KORVIA",
                                     index.store.string()});
        if (!WaitFor([&] { return korvia::test::Listening(port) || !receiver.running(); }, std::chrono::seconds(30)) ||
            !receiver.running()) {
            std::fprintf(stderr, "ImageReceiver does not start\n");
            return -1;
        }
        // the probe's connection above gives the receiver an association handler that waits out its
        // second for an association that never comes: the run starts after it
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const std::string uid = kStudyPrefix + std::to_string(study);
        auto rows = [&] { return Count(*index.db, "SELECT COUNT(*) FROM Image"); };
        auto start = Clock::now();
        bool asked = false;
        if (ours) {
            std::string xml = "<RetrievingObject><RemoteAETitle>ARCHIVE</RemoteAETitle><HostName>127.0.0.1</HostName><Port>" +
                              std::to_string(archivePort) + "</Port><Level>STUDY</Level><LocalAETitle>KORVIA</LocalAETitle>"
                              "<StudyUID>" + uid + "</StudyUID><SeriesUID></SeriesUID><SOPUID></SOPUID></RetrievingObject>";
            asked = WaitFor([&] { return sitebase::CKorviaNamedPipe(sitebase::PIPE_CLIENT).SendRequest(xml); },
                            std::chrono::seconds(10));
        } else {
            asked = RunProgram({"movescu", "-aet", "KORVIA", "-aec", "ARCHIVE", "-aem", "KORVIA", "-S", "-k",
                                "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=" + uid, "127.0.0.1",
                                std::to_string(archivePort)},
                               true) == 0;
        }
        double askedAt = std::chrono::duration<double>(Clock::now() - start).count();
        WaitFor([&] { return rows() >= 1; }, std::chrono::seconds(30));
        double firstAt = std::chrono::duration<double>(Clock::now() - start).count();
        if (std::getenv("RETRIEVE_BENCH_STEPS"))
            std::fprintf(stderr, "  %s: asked %.3f s, first row %.3f s\n", ours ? "ours" : "movescu", askedAt, firstAt);
        if (asked && WaitFor([&] { return rows() >= images; }, std::chrono::seconds(300))) seconds =
            std::chrono::duration<double>(Clock::now() - start).count();
        else std::fprintf(stderr, "  %s: %lld of %d images indexed\n", ours ? "ours" : "movescu",
                          static_cast<long long>(rows()), images);
        RunProgram({Program("ImageReceiver"), "-e", "-n"}, true);
        receiver.wait(60);
        if (std::getenv("RETRIEVE_BENCH_STEPS") && ours) std::fputs(ReadFile(index.logDir / "KORVIA_DICOM.LOG").substr(0, 6000).c_str(), stderr);
    }
    sitebase::CQueueManager::ReleaseSharedMemory();
    sitebase::SOPQueue::ReleaseSharedMemory();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {60, 400};
    int rounds = 3;
    for (korvia::bench::Options o(argc, argv, "usage: retrieve_bench [--images N[,N...]] [--rounds N]"); o.Next();) {
        std::string list;
        if (o.Text("--images", list)) {
            sizes.clear();
            for (std::size_t at = 0; at <= list.size();) {
                std::size_t comma = std::min(list.find(',', at), list.size());
                int size = std::atoi(list.substr(at, comma - at).c_str());
                if (size < 1) o.Fail("--images takes study sizes of at least 1, not \"" + list + "\"");
                sizes.push_back(size);
                at = comma + 1;
            }
        } else if (!o.Number("--rounds", rounds)) {
            o.Refuse();
        }
    }
    for (const char* tool : {"dcmqrscp", "dcmqridx", "movescu"})
        if (!korvia::test::HaveTool(tool)) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 2;
        }
    korvia::test::TempRoot work;
    Toolkit toolkit;
    const int port = FreePort(), archivePort = korvia::test::FreePortOtherThan(port);
    const fs::path archive = work.path() / "archive";
    fs::create_directories(archive / "db");
    std::ofstream(archive / "dcmqrscp.cfg")
        << "NetworkTCPPort = " << archivePort << "\nMaxPDUSize = 65536\nMaxAssociations = 16\n"
        << "HostTable BEGIN\nkorvia = (KORVIA, 127.0.0.1, " << port << ")\nHostTable END\n"
        << "VendorTable BEGIN\nVendorTable END\n"
        << "AETable BEGIN\nARCHIVE " << (archive / "db").string() << " RW (5000, 4096mb) ANY\nAETable END\n";
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        fs::path folder = services::test::MakeStudy(work.path() / ("s" + std::to_string(s)), 80 + static_cast<int>(s),
                                                    sizes[s], 512);
        if (RunProgram({"/bin/sh", "-c", "dcmqridx " + (archive / "db").string() + " " + folder.string() + "/*.dcm"},
                       true) != 0) {
            std::fprintf(stderr, "dcmqridx failed\n");
            return 1;
        }
    }
    korvia::test::Peer dcmqrscp({"dcmqrscp", "-c", (archive / "dcmqrscp.cfg").string(), std::to_string(archivePort)});
    if (!WaitFor([&] { return korvia::test::Listening(archivePort); }, std::chrono::seconds(30))) return 1;
    std::printf("retrieve from dcmqrscp into our ImageReceiver (indexed), 512x512 CT, medians of %d rounds\n", rounds);
    std::printf("%8s %12s %12s %8s\n", "images", "ours s", "movescu s", "ratio");
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(RunOnce(true, 80 + static_cast<int>(s), sizes[s], port, archivePort));
            theirs.push_back(RunOnce(false, 80 + static_cast<int>(s), sizes[s], port, archivePort));
        }
        std::printf("%8d %12.2f %12.2f %8.2f\n", sizes[s], Median(ours), Median(theirs), Median(ours) / Median(theirs));
        std::fflush(stdout);
    }
    return 0;
}
