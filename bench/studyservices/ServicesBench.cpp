// studyservices_bench [--only store|find|qrscp] [--images N] [--studies N] [--runs N] [--rounds N] [--no-orthanc]
//
// store: storescu sends N CT images of 512x512 16-bit pixels (default 1000) on one association to
//   our storage provider (filing and indexing every image), to dcmtk's storescp and to Orthanc;
//   images per second, wall time from the first connection to the last image handled.
// find:  C-FIND at study level (our study-root user call, same keys for both) on an index of N studies (default
//   100,000; one small image each, ten surnames, dates over 2023) held by our find provider and
//   by Orthanc: an exact Patient ID, a leading-wildcard name, a name prefix matching 10 % and a
//   one-month date range. Median of --runs timed runs (default 3) after one counting run.
//   Then the same four queries from dcmtk's findscu (quiet), timed by its wall clock: one association with
//   --repeat 1 and one with --repeat 21 (401 for quick queries); the difference over 20 (400) is the
//   time a query takes once the client has started and associated, the same for both servers;
//   findscu's own CPU seconds in it beside, which no server's answers can go below.
//   Likewise with our own requestor: one association, one counting query, then 20 (400) timed ones.
//   Last, both clients on dcmqrscp holding 500 of the studies, all matching: a large answer
//   from a server that is not ours (500 studies are the most one dcmqrscp AE holds), whole from
//   the association request to the release (findscu's on its own connection, stamped in it),
//   --rounds rounds in turn (default 15); then on one open association as above.
// qrscp: that last row alone, on 500 studies made for it.
//
// Nagle is off everywhere: TCP_NODELAY=1 for dcmtk's tools and Orthanc, TCPIP_DISABLE_NAGLE=1 in
// our receiver's toolkit configuration.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Dispatcher.h"
#include "IndexSupport.h"
#include "PeerServers.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/ToolkitFiles.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex::test;
using namespace korvia::bench;

namespace {

// Our receiver: the toolkit under "KORVIA" with Nagle off, the dispatcher on a free port.
struct OurReceiver {
    objects::CDICOMLibrary library;
    int port = 0;
    std::unique_ptr<studyservices::test::Dispatcher> dispatcher;

    explicit OurReceiver(const fs::path& work) {
        korvia::test::CopyToolkitFiles(work);
        if (!library.Initialize(work.c_str(), "KORVIA")) throw std::runtime_error("the toolkit does not start");
        DK_Set_Bool_Config_Value(TCPIP_DISABLE_NAGLE, 1);
        port = FreePort();
        dispatcher = std::make_unique<studyservices::test::Dispatcher>(library, port);
        if (!Listening("KORVIA", port, [] { return true; })) throw std::runtime_error("the receiver does not listen");
        dispatcher->WaitForAssociations(1);  // the verification's
    }
    ~OurReceiver() {
        dispatcher.reset();
        sitebase::CQueueManager::ReleaseSharedMemory();
        sitebase::SOPQueue::ReleaseSharedMemory();
        DK_Library_Release();
    }
};

void PrintRate(const char* who, std::size_t images, double seconds) {
    if (seconds < 0) std::printf("  %-34s FAILED\n", who);
    else std::printf("  %-34s %8.1f images/s  (%.2f s)\n", who, images / seconds, seconds);
    std::fflush(stdout);
}

void StoreBench(int images, bool withOrthanc) {
    std::printf("C-STORE of %d CT images 512x512 16-bit, one association (storescu)\n", images);
    IndexRoot index;
    fs::path files = index.root.path() / "ct";
    MakeCtFiles(files, images);
    {
        OurReceiver ours(index.root.path() / "work");
        auto start = Clock::now();
        double sent = StoreScu("KORVIA", ours.port, files);
        bool ended = ours.dispatcher->WaitForAssociations(2, 600);
        double seconds = sent < 0 || !ended ? -1 : Seconds(start);
        auto results = ours.dispatcher->StoreResults();
        if (results.empty() || results[0] != 0) seconds = -1;
        long long indexed = Count(*index.db, "SELECT COUNT(*) FROM Image");
        PrintRate("Korvia storage provider (indexed)", images, indexed == images ? seconds : -1);
    }
    {
        StoreScp storescp(index.root.path() / "storescp");
        PrintRate("dcmtk storescp (files only)", images, StoreScu("STORESCP", storescp.port, files));
    }
    if (withOrthanc) {
        Orthanc orthanc(index.root.path() / "orthanc");
        PrintRate("Orthanc (SQLite index)", images, StoreScu("ORTHANC", orthanc.dicomPort, files));
    }
}

struct Query {
    const char* what;
    std::string name, id, dateFrom, dateTo;
};

// The study-level user call to a provider: results and seconds of one run (-1 when it failed).
double FindOnce(objects::CDICOMLibrary& library, const std::string& calledAE, int port, const Query& q,
                int& matches) {
    studyservices::CResultsArray results;
    studyservices::CFindStudyRoot root(&results, nullptr, &library);
    studyservices::DCMDLL_STATUS status = studyservices::DCMDLL_FAILED;
    auto start = Clock::now();
    root.StudyQuery(nullptr, "", q.name, q.id, "", "", q.dateFrom, q.dateTo, "", "", "127.0.0.1", std::to_string(port),
                    "", calledAE, 1, 0, &status);
    double seconds = Seconds(start);
    matches = results.GetSize();
    results.DeleteAll();
    return status == studyservices::DCMDLL_COMPLETED ? seconds : -1;
}

// The median of `runs` timed runs after one warming run; seconds.
double TimeFind(objects::CDICOMLibrary& library, const std::string& calledAE, int port, const Query& q, int runs,
                int& matches) {
    if (FindOnce(library, calledAE, port, q, matches) < 0) return -1;
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        int n = 0;
        double t = FindOnce(library, calledAE, port, q, n);
        if (t < 0 || n != matches) return -1;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Our study-root user call asking the same query `1 + repeat` times on one association: the first
// warms and counts, the others are timed, so the client's start and the association drop out.
class RepeatingStudyRoot : public studyservices::CFindStudyRoot {
public:
    RepeatingStudyRoot(studyservices::CResultsArray* results, objects::CDICOMLibrary* library, int repeat)
        : CFindStudyRoot(results, nullptr, library), repeat_(repeat) {}
    double seconds = -1;  // per query
    int matches = -1;

    void SCUQuery(const std::string& host, const std::string& port, const std::string&, const std::string& aeTitle,
                  int*, studyservices::DCMDLL_STATUS* status) override {
        studyservices::CQueryAssociation association(m_library);
        association.SetApplicationID(m_library->GetApplicationID());
        if (association.Open(aeTitle.c_str(), host.c_str(), std::atoi(port.c_str())) != DK_NORMAL_COMPLETION) return;
        bool ok = SendCFINDMessage(association.GetAssociationID()) == DK_NORMAL_COMPLETION;
        matches = m_results->GetSize();
        m_results->DeleteAll();
        auto start = Clock::now();
        for (int i = 0; ok && i < repeat_; ++i) {
            ok = SendCFINDMessage(association.GetAssociationID()) == DK_NORMAL_COMPLETION &&
                 m_results->GetSize() == matches;
            m_results->DeleteAll();
        }
        if (ok) seconds = Seconds(start) / repeat_;
        if (ok) association.Close();
        else association.Abort();
        if (status) *status = ok ? studyservices::DCMDLL_COMPLETED : studyservices::DCMDLL_FAILED;
    }

private:
    int repeat_;
};

// Seconds a query takes on one open association by our requestor, best of `runs`; n = 20 repeats,
// or 400 for quick queries.
double RequestorPerQuery(objects::CDICOMLibrary& library, const std::string& calledAE, int port, const Query& q,
                         int runs, int& matches) {
    double best = -1;
    int repeat = 20;
    for (int r = 0; r < runs; ++r) {
        studyservices::CResultsArray results;
        RepeatingStudyRoot root(&results, &library, repeat);
        studyservices::DCMDLL_STATUS status = studyservices::DCMDLL_FAILED;
        root.StudyQuery(nullptr, "", q.name, q.id, "", "", q.dateFrom, q.dateTo, "", "", "127.0.0.1",
                        std::to_string(port), "", calledAE, 1, 0, &status);
        if (root.seconds < 0) return -1;
        matches = root.matches;
        if (best < 0 || root.seconds < best) best = root.seconds;
        if (r == 0 && root.seconds < 0.002 && runs > 1) repeat = 400;
    }
    return best;
}

// findscu's wall time for `repeat` copies of the query on one association; seconds (-1 when it
// failed). It calls as "KORVIA", the server row the bench registers (ours refuses unknown callers).
// Timed runs are quiet, as findscu would otherwise print every answer and time its own printing;
// `checked` runs are verbose and fail unless every query ended in Success. `cpu` gets findscu's own
// CPU seconds (user and system).
// The return keys our requestor asks for beside the matching ones: findscu asks for them too, so
// that both get the same answers.
const std::string kReturnKeys =
    " -k StudyTime -k AccessionNumber -k ModalitiesInStudy -k ReferringPhysicianName -k InstitutionalDepartmentName"
    " -k InstitutionName -k StudyDescription -k PatientBirthDate -k PatientSex -k StudyID";

// `association`, when given, gets the seconds from findscu's connect() to its close of that
// socket, stamped in findscu by the preloaded korvia_connect_stamp (-1 when it stamped none); the
// stamp's folder is `stamps`.
double FindScuOnce(const std::string& calledAE, int port, const Query& q, int repeat, bool checked,
                   double* cpu = nullptr, bool mayFail = false, double* association = nullptr,
                   const fs::path& stamps = {}) {
    const fs::path stamp = stamps / "findscu.stamp";
    std::vector<std::string> arguments;
    if (association) {
        *association = -1;
        fs::remove(stamp);
        // env sets the preload for findscu alone
        arguments = {"/usr/bin/env", std::string("LD_PRELOAD=") + KORVIA_CONNECT_STAMP,
                     "KORVIA_STAMP_PORT=" + std::to_string(port), "KORVIA_STAMP_FILE=" + stamp.string()};
    }
    arguments.insert(arguments.end(), {"findscu", checked ? "-v" : "-q", "-S", "-aet", "KORVIA", "-aec", calledAE,
                                          "--repeat", std::to_string(repeat), "-k", "QueryRetrieveLevel=STUDY", "-k",
                                          "StudyInstanceUID"});
    for (std::size_t at = 0; (at = kReturnKeys.find("-k ", at)) != std::string::npos; at += 3) {
        std::size_t end = kReturnKeys.find(' ', at + 3);
        arguments.insert(arguments.end(), {"-k", kReturnKeys.substr(at + 3, end == std::string::npos ? end : end - at - 3)});
    }
    arguments.insert(arguments.end(), {"-k", "PatientName=" + q.name, "-k", "PatientID=" + q.id, "-k",
                                       "StudyDate=" + (q.dateFrom.empty() ? std::string() : q.dateFrom + "-" + q.dateTo),
                                       "127.0.0.1", std::to_string(port)});
    double cpuBefore = ChildrenCpuSeconds();
    auto start = Clock::now();
    if (!checked) {
        // started without a shell, whose own start would add to findscu's and to its spread
        korvia::test::Peer findscu(arguments);
        if (findscu.wait(600) != 0 && !mayFail) return -1;
        double seconds = Seconds(start);
        if (cpu) *cpu = ChildrenCpuSeconds() - cpuBefore;
        double connected = 0, closed = 0;
        if (association && (std::ifstream(stamp) >> connected >> closed)) *association = closed - connected;
        return seconds;
    }
    std::string command;
    for (const std::string& a : arguments) command += (command.empty() ? "'" : " '") + a + "'";
    std::string output;
    if (korvia::test::RunTool(command, &output) != 0) return -1;
    double seconds = Seconds(start);
    if (cpu) *cpu = ChildrenCpuSeconds() - cpuBefore;
    int succeeded = 0;
    for (std::size_t at = 0; (at = output.find("Final Find Response", at)) != std::string::npos; ++at) {
        std::size_t end = output.find('\n', at);
        if (output.substr(at, end - at).find("(Success)") != std::string::npos) ++succeeded;
    }
    return succeeded == repeat ? seconds : -1;
}

// Seconds a query takes on an open association by findscu: best of `runs` pairs of 1 + n and 1
// repeats, n = 20, or 400 for queries too quick to show against findscu's start; `cpu` gets
// findscu's own CPU seconds a query in that best pair, the least the query can take with it.
double FindScuPerQuery(const std::string& calledAE, int port, const Query& q, int runs, double& cpu) {
    if (FindScuOnce(calledAE, port, q, 1, true) < 0) return -1;
    double best = -1;
    for (int n : {20, 400}) {
        for (int r = 0; r < std::max(runs, 1); ++r) {
            double oneCpu = 0, manyCpu = 0;
            double one = FindScuOnce(calledAE, port, q, 1, false, &oneCpu),
                   many = FindScuOnce(calledAE, port, q, 1 + n, false, &manyCpu);
            if (one < 0 || many < 0) return -1;
            double perQuery = std::max(many - one, 0.0) / n;
            if ((n == 400 && r == 0) || best < 0 || perQuery < best) {
                best = perQuery;
                cpu = std::max(manyCpu - oneCpu, 0.0) / n;
            }
        }
        if (best >= 0.005) break;
    }
    return best;
}

// Our provider's search alone for the query, without any answer sent: best of `runs`, seconds.
// No pending answer may leave before the search has ended, so this and findscu's CPU add up.
double SearchSeconds(sitebase::CDatabase* db, const Query& q, int runs) {
    int request = -1;
    if (DK_Open_Message(&request, "STUDY_ROOT_QR_FIND", 0x0020) != DK_NORMAL_COMPLETION) return -1;
    std::string range = q.dateFrom.empty() ? std::string() : q.dateFrom + "-" + q.dateTo;
    for (auto [tag, value] : {std::pair<std::uint32_t, std::string>{0x00100010, q.name}, {0x00100020, q.id},
                              {0x00080020, range}})
        if (!value.empty()) DK_Set_Value_From_String(request, tag, value.c_str());
    studyservices::CFindStudyRoot root("STUDY_ROOT_QR_FIND", db);
    root.GetQueryLevelTags(request);
    DK_Free_Message(&request);
    double best = -1;
    for (int r = 0; r < std::max(runs, 1); ++r) {
        std::vector<studyservices::Match> matches;
        auto start = Clock::now();
        if (root.PerformDatabaseSearch(matches) != studyservices::kStatusPending) return -1;
        double seconds = Seconds(start);
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

// Study i of the made index: one small image, ten surnames in turn (SMITH every tenth), dates over 2023.
Attributes StudyAttributes(int i) {
    static const char* const kSurnames[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN",  "JONES",
                                            "MILLER", "DAVIS",  "GARCIA",   "WILSON", "ANDERSON"};
    Attributes a = Image("x", i + 1, 1, 1);
    char id[16], date[16];
    std::snprintf(id, sizeof id, "P%07d", i);
    std::tm day{};
    day.tm_year = 123;
    day.tm_mday = 1 + i % 365;  // normalised by timegm
    time_t t = timegm(&day);
    gmtime_r(&t, &day);
    std::strftime(date, sizeof date, "%Y%m%d", &day);
    a[0x00100010] = std::string(kSurnames[i % 10]) + "^G" + std::to_string(i % 5000);
    a[0x00100020] = id;
    a[0x00080020] = date;
    a[0x00080050] = "A" + std::to_string(i);
    return a;
}

fs::path StudyFile(const fs::path& files, int i) {
    return files / std::to_string(i / 1000) / ("s" + std::to_string(i) + ".dcm");
}

constexpr int kQrScpRounds = 15;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void PrintSpread(const char* what, std::vector<double> v, double scale, const char* unit) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("  %-44s %9.3f %9.3f %9.3f %s\n", what, v.front() * scale, v[v.size() / 2] * scale, v.back() * scale,
                unit);
}

// Both clients on dcmqrscp holding `files` (the SMITH studies), all of them matching: a large
// answer from a server that is not ours. Each round runs our study-root user call whole (the
// association requested, every answer read into the results, the association released), timed
// in the call from before it makes its association to its return, and findscu whole, in turned
// order, timed on its own connection from its connect() to its close of the socket (stamped in
// findscu, so that its process start drops out and nothing stands between it and dcmqrscp).
// The former measure is printed beside: findscu's wall time with its start (its run against a
// port where nothing listens, in each round) taken off.
// Then the same query on one open association by each, as the rows above.
void QrScpBench(objects::CDICOMLibrary& library, const fs::path& folder, const std::vector<std::string>& files, int runs,
                int rounds) {
    if (!DcmQrScp::Installed()) {
        std::printf("  dcmqrscp is not installed: no large answer from a dcmtk server\n");
        return;
    }
    DcmQrScp peer(folder, files);
    const Query q{"all of dcmqrscp's", "SMITH*", "", "", ""};
    const int nobody = FreePort();
    int matches = 0;
    if (FindOnce(library, "DCMQRSCP", peer.port, q, matches) < 0 || FindScuOnce("DCMQRSCP", peer.port, q, 1, true) < 0) {
        std::printf("  dcmqrscp: FAILED\n");
        return;
    }
    std::vector<double> ours, theirs, wholes, starts;
    for (int r = 0; r < rounds; ++r) {
        double our = -1, their = -1, whole = -1, start = -1, none = 0;
        int n = 0;
        auto runOurs = [&] { our = FindOnce(library, "DCMQRSCP", peer.port, q, n); };
        auto runTheirs = [&] {
            whole = FindScuOnce("DCMQRSCP", peer.port, q, 1, false, nullptr, false, &their, folder);
            // refused at once, after the same start-up
            start = FindScuOnce("DCMQRSCP", nobody, q, 1, false, nullptr, true, &none, folder);
        };
        if (r % 2 == 0) runOurs(), runTheirs();
        else runTheirs(), runOurs();
        if (our < 0 || n != matches || whole < 0 || their < 0 || start < 0) {
            std::printf("  dcmqrscp: round %d FAILED\n", r);
            return;
        }
        ours.push_back(our);
        theirs.push_back(their);
        wholes.push_back(whole);
        starts.push_back(start);
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(theirs[r] / ours[r]);
    std::printf("  dcmqrscp answering %d studies (it holds %zu at most), association request to the last answer and "
                "release, %d rounds in turn\n",
                matches, DcmQrScp::kMostStudies, rounds);
    std::printf("  %-44s %9s %9s %9s\n", "", "min", "median", "max");
    PrintSpread("our study-root user call, in the call", ours, 1e3, "ms");
    PrintSpread("findscu, connect() to close()", theirs, 1e3, "ms");
    PrintSpread("ratio findscu / ours, round by round", ratios, 1, "x");
    std::printf("  %-44s %9.2fx\n", "ratio of the medians", Median(theirs) / Median(ours));
    // the former measure: findscu's start varies from run to run by more than the query takes,
    // and its median over the rounds is taken off each round's wall time
    const double start = Median(starts);
    std::vector<double> lessStart, oldRatios;
    for (int r = 0; r < rounds; ++r) {
        lessStart.push_back(std::max(wholes[r] - start, 0.0));
        oldRatios.push_back(lessStart.back() / ours[r]);
    }
    std::printf("  formerly: findscu's wall time with its start taken off\n");
    PrintSpread("findscu, its start taken off", lessStart, 1e3, "ms");
    PrintSpread("findscu's start (a port nobody listens on)", starts, 1e3, "ms");
    PrintSpread("ratio findscu / ours, round by round", oldRatios, 1, "x");
    std::printf("  %-44s %9.2fx\n", "ratio of the medians", Median(lessStart) / Median(ours));
    double cpu = 0;
    const double ourQuery = RequestorPerQuery(library, "DCMQRSCP", peer.port, q, runs, matches);
    const double theirQuery = FindScuPerQuery("DCMQRSCP", peer.port, q, runs, cpu);
    std::printf("  the same query on one open association, seconds a query (best of %d)\n", runs);
    std::printf("  %-24s %9s %12s %10s %8s\n", "query", "matches", "requestor s", "findscu s", "ratio");
    std::printf("  %-24s %9d %12.4f %10.4f %7.2fx\n", q.what, matches, ourQuery, theirQuery,
                ourQuery > 0 && theirQuery > 0 ? theirQuery / ourQuery : 0.0);
}

void FindBench(int studies, int runs, int rounds, bool withOrthanc) {
    std::printf("C-FIND at study level on %d studies (our study-root user call, median of %d runs)\n", studies, runs);
    IndexRoot index;
    fs::path files = index.root.path() / "studies";
    fs::create_directories(files);
    {
        Toolkit toolkit;
        auto start = Clock::now();
        studyindex::DatabaseUpdater updater(index.context, index.connection);
        for (int i = 0; i < studies; ++i) {
            fs::path file = StudyFile(files, i);
            if (i % 1000 == 0) fs::create_directories(file.parent_path());
            MakeFile(file, StudyAttributes(i));
            if (!updater.UpdateDatabase(file.string(), toolkit.app, false))
                throw std::runtime_error("not indexed: " + file.string());
        }
        std::printf("  made and indexed %d studies in %.0f s\n", studies, Seconds(start));
    }
    std::unique_ptr<Orthanc> orthanc;
    if (withOrthanc) {
        orthanc = std::make_unique<Orthanc>(index.root.path() / "orthanc");
        auto start = Clock::now();
        double seconds = StoreScu("ORTHANC", orthanc->dicomPort, files);
        std::printf("  loaded Orthanc in %.0f s%s\n", Seconds(start), seconds < 0 ? " (storescu FAILED)" : "");
    }
    sitebase::odbc::Statement(*index.db)
        .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port]) VALUES (?, ?, ?)",
                 {sitebase::odbc::Value(std::string("KORVIA")), sitebase::odbc::Value(std::string("127.0.0.1")),
                  sitebase::odbc::Value(std::string("0"))});
    OurReceiver ours(index.root.path() / "work");

    char someId[16];  // an ID that exists at any size
    std::snprintf(someId, sizeof someId, "P%07d", studies * 42 / 100);
    const Query queries[] = {
        {"exact Patient ID", "", someId, "", ""},
        {"leading-wildcard name", "*^G4242", "", "", ""},
        {"name prefix (10 %)", "SMITH*", "", "", ""},
        {"one-month date range", "", "", "20230301", "20230331"},
    };
    std::printf("  %-24s %9s %10s %9s %10s %8s\n", "query", "matches", "Korvia s", "matches", "Orthanc s", "ratio");
    for (const Query& q : queries) {
        int ourMatches = 0, theirMatches = 0;
        double ourTime = TimeFind(ours.library, "KORVIA", ours.port, q, runs, ourMatches);
        double theirTime = orthanc ? TimeFind(ours.library, "ORTHANC", orthanc->dicomPort, q, runs, theirMatches) : -1;
        if (orthanc)
            std::printf("  %-24s %9d %10.3f %9d %10.3f %7.1fx\n", q.what, ourMatches, ourTime, theirMatches, theirTime,
                        ourTime > 0 ? theirTime / ourTime : 0.0);
        else std::printf("  %-24s %9d %10.3f\n", q.what, ourMatches, ourTime);
        std::fflush(stdout);
    }
    std::printf("  our requestor, one association, seconds a query (best of %d)\n", runs);
    std::printf("  %-24s %9s %10s %9s %10s %8s\n", "query", "matches", "Korvia s", "matches", "Orthanc s", "ratio");
    for (const Query& q : queries) {
        int ourMatches = 0, theirMatches = 0;
        double ourTime = RequestorPerQuery(ours.library, "KORVIA", ours.port, q, runs, ourMatches);
        double theirTime =
            orthanc ? RequestorPerQuery(ours.library, "ORTHANC", orthanc->dicomPort, q, runs, theirMatches) : -1;
        std::printf("  %-24s %9d %10.4f %9d %10.4f %7.1fx\n", q.what, ourMatches, ourTime, theirMatches, theirTime,
                    ourTime > 0 && theirTime > 0 ? theirTime / ourTime : 0.0);
        std::fflush(stdout);
    }
    // findscu's own CPU on each server's answers beside the times: with ours it bounds the ratio
    // any server answering so can reach with this client (Orthanc's time over that CPU); our
    // search alone added to it bounds a server that, like ours, answers only once it has searched
    std::printf("  findscu, one association, seconds a query (best of %d), and findscu's own CPU seconds in it\n", runs);
    std::printf("  %-24s %10s %10s %8s %11s %11s %8s %9s %8s\n", "query", "Korvia s", "Orthanc s", "ratio", "cpu Korvia",
                "cpu Orthanc", "bound", "search s", "bound");
    for (const Query& q : queries) {
        double ourCpu = 0, theirCpu = 0;
        double ourTime = FindScuPerQuery("KORVIA", ours.port, q, runs, ourCpu);
        double theirTime = orthanc ? FindScuPerQuery("ORTHANC", orthanc->dicomPort, q, runs, theirCpu) : -1;
        double search = SearchSeconds(index.db.get(), q, std::max(runs, 5));
        std::printf("  %-24s %10.4f %10.4f %7.1fx %11.4f %11.4f %7.1fx %9.4f %7.1fx\n", q.what, ourTime, theirTime,
                    ourTime > 0 && theirTime > 0 ? theirTime / ourTime : 0.0, ourCpu, theirCpu,
                    ourCpu > 0 && theirTime > 0 ? theirTime / ourCpu : 0.0, search,
                    search >= 0 && theirTime > 0 ? theirTime / (search + ourCpu) : 0.0);
        std::fflush(stdout);
    }
    // Orthanc is done with: left running, it still works on the cores the next clients are timed on
    orthanc.reset();
    // A large answer from a server that is not ours: dcmqrscp holding as many of the studies as it
    // can, all of them matching
    std::vector<std::string> smiths;
    for (int i = 0; i < studies && smiths.size() < DcmQrScp::kMostStudies; i += 10) smiths.push_back(StudyFile(files, i).string());
    QrScpBench(ours.library, index.root.path() / "dcmqrscp", smiths, runs, rounds);
}

// The large answer alone, on studies made for it: --only qrscp.
void QrScpOnly(int rounds, int runs) {
    IndexRoot index;
    fs::path files = index.root.path() / "studies";
    std::vector<std::string> made;
    {
        Toolkit toolkit;
        for (int i = 0; made.size() < DcmQrScp::kMostStudies; i += 10) {
            fs::path file = StudyFile(files, i);
            fs::create_directories(file.parent_path());
            MakeFile(file, StudyAttributes(i));
            made.push_back(file.string());
        }
    }
    OurReceiver ours(index.root.path() / "work");
    QrScpBench(ours.library, index.root.path() / "dcmqrscp", made, runs, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int images = 1000, studies = 100000, runs = 3, rounds = kQrScpRounds;
    bool withOrthanc = Orthanc::Installed();
    static const char* const kUsage =
        "usage: studyservices_bench [--only store|find|qrscp] [--images N] [--studies N] [--runs N] [--rounds N] "
        "[--no-orthanc]";
    for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
        if (o.Text("--only", only) || o.Number("--images", images) || o.Number("--studies", studies) ||
            o.Number("--runs", runs) || o.Number("--rounds", rounds))
            continue;
        if (o.Flag("--no-orthanc")) withOrthanc = false;
        else o.Refuse();
    }
    if (!only.empty() && only != "store" && only != "find" && only != "qrscp") {
        std::fprintf(stderr, "studyservices_bench: --only is store, find or qrscp\n%s\n", kUsage);
        return 2;
    }
    if (!SqliteDriverInstalled()) {
        std::fprintf(stderr, "the SQLite ODBC driver is not installed\n");
        return 1;
    }
    ::setenv("TCP_NODELAY", "1", 1);  // dcmtk's tools and Orthanc (built on dcmtk)
    if (!withOrthanc) std::printf("Orthanc is not installed: measured alone\n");
    // each bench in a process of its own: its data root, index connection and toolkit start fresh
    auto run = [](const std::function<void()>& bench) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            try {
                bench();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench: %s\n", e.what());
                std::fflush(nullptr);
                std::exit(1);
            }
            // exit, not _exit: the child's own named objects (the log mutexes) are removed on the way
            std::exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    bool ok = true;
    if (only.empty() || only == "store") ok &= run([&] { StoreBench(images, withOrthanc); });
    if (only.empty() || only == "find") ok &= run([&] { FindBench(studies, runs, rounds, withOrthanc); });
    if (only == "qrscp") ok &= run([&] { QrScpOnly(rounds, runs); });
    return ok ? 0 : 1;
}
