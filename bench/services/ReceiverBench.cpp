// services_bench [--images N] [--files DIR] [--rounds N] [--no-orthanc] [--sender storescu|toolkit|both]
//                [--small] [--associations N] [--only TEXT[,TEXT...]] [--beside BUILD] [--no-warm-up]
//                [--make-files DIR]
// services_bench --growth LOADS [--images N]
//
// The receive rig: N CT images of 512x512 16-bit pixels (default 1000, made here, or the .dcm
// files of DIR) go to our ImageReceiver (fresh data root, SQLite index: it files and indexes every
// image), to dcmtk's storescp (-od, offering our maximum PDU of 64234 bytes, each study in a
// folder of its own as ours files them, with --fork for more than one association) and to Orthanc (SQLite index), on 1 and on 16 associations at once. Two senders, each the same for all three servers: storescu (one process per association,
// the files split among them) and store_sender (our requestor, one process, a thread per
// association), whose small CPU cost leaves the machine to the servers. Each server starts fresh
// for every run; the servers take turns within a round and the first one moves on each round
// among those chosen, after a first run of each that is not counted (--no-warm-up leaves it out).
// Our receiver sends its audit trail to a small audit service of the rig's own.
// Wall time from the sender's start to the last image stored (and, for ours, indexed); images/s
// median and spread of the rounds, and each server's CPU time (user and system, its children's
// too) per image, with its busy share of the wall time, and the sender's CPU per image. A floor
// runs beside them (store_floor): a receiver that only reads the socket and writes each data set
// to a file, whose rate bounds any receiver's on the machine; a third floor adds the header's
// parse and the index, what any receiver that indexes must add. Each timed run starts right after a
// ballast of the run's size was written and removed (see Ballast). --small
// sends one-image studies of 8x8 pixels instead (5000 by default), where the fixed cost of each
// object shows; --associations runs one count of associations instead of 1 and 16. --make-files DIR
// only makes the images in DIR, for --files and for studyindex_bench (the index alone on them).
// --beside BUILD times the receiver of another build (BUILD/bin/ImageReceiver, say the main
// branch's) as one more server of the same rounds, so that a change is weighed in one run.
// --growth sends one receiver LOADS loads of N new one-image studies each (1000 by default) on 4
// associations and tells its resident memory after each load: after 20,000 images it should be
// within a tenth of what it was after 5,000.
//
// Nagle is off everywhere: TCP_NODELAY=1 for dcmtk's tools and Orthanc; the receiver disables it
// in its own toolkit configuration.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AuditSink.h"
#include "BenchOptions.h"
#include "IndexSupport.h"
#include "PeerServers.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"

using namespace korvia;
using namespace korvia::bench;

namespace {

std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

long long CountFiles(const fs::path& folder) {
    long long n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

enum class Sender { Storescu, Toolkit };
std::string g_folder;  // the files' folder, for store_sender
fs::path g_ballast;    // where the ballast is written
std::size_t g_bytes = 0;  // of all the files sent in a run

// This guest hands memory that has been free for a moment back to its host, and takes it back at
// the first touch, at about four times the CPU of a page-cache write. A server whose start takes
// longer (ours makes a fresh index first) met taken-back memory, the others the memory their
// predecessor's files had just freed. So each run starts right after as many bytes as it will
// store were written to files and emptied: every server meets the same warm free memory.
void Ballast() {
    if (g_ballast.empty() || g_bytes == 0) return;
    fs::create_directories(g_ballast);
    std::vector<char> block(std::size_t{256} << 10, 'b');
    const std::size_t perFile = std::size_t{8} << 20;
    bool written = true;
    for (std::size_t done = 0, i = 0; written && done < g_bytes; ++i) {
        int fd = ::open((g_ballast / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) break;
        for (std::size_t inFile = 0; written && inFile < perFile && done < g_bytes; inFile += block.size(), done += block.size())
            written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        ::close(fd);
    }
    // emptied, not removed: the same files serve the next run, and no inode is freed (see SetAside)
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_ballast, ec)) fs::resize_file(entry.path(), 0, ec);
    ::sync();
}

fs::path g_spent;  // where each run's stored files are kept, emptied, until the bench ends

// Empties a run's stored files and moves their folder aside, instead of removing them. On a disk
// without a journal, a new file's inode is looked for past every inode freed in the last minute
// (six while not yet written out): removed, each run's files made the next runs' file creations
// dearer, more with every round, and dearer still for a server that makes its files from many
// threads at once. Kept, every server meets the disk as the first run did. Emptied, they hold no
// space; they go with the bench's work folder.
void SetAside(const fs::path& folder) {
    std::error_code ec;
    if (g_spent.empty() || !fs::exists(folder, ec)) return;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) fs::resize_file(it->path(), 0, ec);
    static int serial = 0;
    fs::create_directories(g_spent, ec);
    fs::rename(folder, g_spent / (std::to_string(::getpid()) + "-" + std::to_string(++serial)), ec);
    if (ec) fs::remove_all(folder, ec);
}

// Runs `associations` storescu at once, the files split among them; true when all succeeded.
bool Send(const std::string& calledAE, int port, const std::vector<std::string>& files, int associations) {
    std::vector<std::vector<std::string>> parts(static_cast<std::size_t>(associations));
    for (std::size_t i = 0; i < files.size(); ++i) parts[i % parts.size()].push_back(files[i]);
    std::vector<int> codes(parts.size(), -1);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < parts.size(); ++i)
        senders.emplace_back([&, i] { codes[i] = StoreScuFiles(calledAE, port, parts[i]); });
    for (auto& t : senders) t.join();
    long failed = std::count_if(codes.begin(), codes.end(), [](int c) { return c != 0; });
    if (failed) std::fprintf(stderr, "  %s: %ld of %d storescu failed\n", calledAE.c_str(), failed, associations);
    return std::all_of(codes.begin(), codes.end(), [](int c) { return c == 0; });
}

// Sends with `sender`; true when every file was stored.
bool SendWith(Sender sender, const std::string& calledAE, int port, const std::vector<std::string>& files,
              int associations) {
    if (sender == Sender::Storescu) return Send(calledAE, port, files, associations);
    int code = RunProgram({Program("store_sender"), calledAE, std::to_string(port), std::to_string(associations), g_folder},
                          true);
    if (code != 0) std::fprintf(stderr, "  %s: store_sender ended with %d\n", calledAE.c_str(), code);
    return code == 0;
}

// Waits until `count` gives `want`, at most `limit` seconds; whether it did.
template <class Count>
bool Reaches(Count count, long long want, double limit = 120) {
    auto start = Clock::now();
    while (count() < want) {
        if (Seconds(start) > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One run's wall seconds (-1 when it failed), the server's CPU seconds meanwhile and the
// sender's (its processes, reaped by then).
struct Run {
    double seconds = -1;
    double cpu = -1;
    double senderCpu = -1;
};

// One run against our receiver on a fresh data root; `bin` holds the receiver (ours by default).
Run RunOursHere(Sender sender, const std::vector<std::string>& files, int associations, const fs::path& bin) {
    Run run;
    {
        IndexRoot index;
        // the receiver turns away associations beyond this setting (10 on a fresh root)
        SetNumber("Maximum Connections", static_cast<std::uint32_t>(std::max(10, associations)));
        // its audit trail goes to an audit service, as at a site: one entry for each new study
        studyservices::test::AuditSink audit;
        auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin");
        if (admin) {
            admin->SetDword("Audit Level", 1);
            admin->SetString("Auditor URI", "tcp://127.0.0.1:" + std::to_string(audit.port()) + "/AuditHost");
        }
        int port = FreePort();
        const std::string program = (bin / "ImageReceiver").string();
        Peer receiver({program, "-s", "-n", std::to_string(port), "KORVIA", index.store.string()});
        if (!Listening("KORVIA", port, [&] { return receiver.running(); })) {
            std::fprintf(stderr, "ImageReceiver does not start; its log:\n%s\n", ReadFile(index.logDir / "KORVIA_PROCESS.LOG").c_str());
            return run;
        }
        auto want = static_cast<long long>(files.size());
        Ballast();
        double cpuBefore = ProcessCpuSeconds(receiver.pid());
        auto start = Clock::now();
        auto rows = [&] { return static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM Image")); };
        double senderBefore = ChildrenCpuSeconds();
        bool sent = SendWith(sender, "KORVIA", port, files, associations);
        double senderCpu = ChildrenCpuSeconds() - senderBefore;
        if (sent && Reaches(rows, want)) {
            run.seconds = Seconds(start);
            run.cpu = ProcessCpuSeconds(receiver.pid()) - cpuBefore;
            run.senderCpu = senderCpu;
        } else std::fprintf(stderr, "  KORVIA: %lld of %lld images indexed\n", rows(), want);
        RunProgram({program, "-e", "-n"}, true);
        receiver.wait(60);
        SetAside(index.store);
    }
    sitebase::CQueueManager::ReleaseSharedMemory();
    sitebase::SOPQueue::ReleaseSharedMemory();
    return run;
}

// Resident memory of a process: all of it, its own (heap, stacks) and the mapped files' (the
// index, which SQLite maps).
struct Resident {
    long all = -1, anonymous = -1, files = -1;  // KiB
};
Resident ResidentKiB(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    Resident r;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        std::sscanf(line, "VmRSS: %ld kB", &r.all);
        std::sscanf(line, "RssAnon: %ld kB", &r.anonymous);
        std::sscanf(line, "RssFile: %ld kB", &r.files);
    }
    if (status) std::fclose(status);
    return r;
}

// One receiver, `loads` loads of `images` new studies each: its resident memory after each.
int Growth(int loads, int images) {
    korvia::test::TempRoot work;
    std::vector<fs::path> folders;
    for (int i = 0; i < loads; ++i) {
        folders.push_back(work.path() / ("load" + std::to_string(i)));
        MakeSmallStudies(folders.back(), images, i * images);
    }
    IndexRoot index;
    SetNumber("Maximum Connections", 16);
    studyservices::test::AuditSink audit;
    if (auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin")) {
        admin->SetDword("Audit Level", 1);
        admin->SetString("Auditor URI", "tcp://127.0.0.1:" + std::to_string(audit.port()) + "/AuditHost");
    }
    int port = FreePort();
    Peer receiver({Program("ImageReceiver"), "-s", "-n", std::to_string(port), "KORVIA", index.store.string()});
    if (!Listening("KORVIA", port, [&] { return receiver.running(); })) return 1;
    std::printf("resident memory of one ImageReceiver, %d loads of %d new one-image studies on 4 associations\n", loads,
                images);
    auto show = [&](const char* when, const Resident& r) {
        std::printf("  %-20s %6.1f MB (own %6.1f MB, mapped files %6.1f MB)\n", when, r.all / 1024.0, r.anonymous / 1024.0,
                    r.files / 1024.0);
        std::fflush(stdout);
    };
    show("at the start", ResidentKiB(receiver.pid()));
    auto rows = [&] { return static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM Image")); };
    Resident quarter, last;
    for (int i = 0; i < loads; ++i) {
        g_folder = folders[static_cast<std::size_t>(i)].string();
        if (!SendWith(Sender::Toolkit, "KORVIA", port, {}, 4) || !Reaches(rows, static_cast<long long>(i + 1) * images)) {
            std::fprintf(stderr, "load %d: %lld images indexed\n", i + 1, rows());
            return 1;
        }
        last = ResidentKiB(receiver.pid());
        if ((i + 1) * 4 == loads) quarter = last;
        show(("after " + std::to_string((i + 1) * images) + " images").c_str(), last);
    }
    if (quarter.all > 0)
        std::printf("  end against a quarter of the way: %.3f (own %.3f, mapped files %.3f)\n",
                    static_cast<double>(last.all) / quarter.all, static_cast<double>(last.anonymous) / quarter.anonymous,
                    static_cast<double>(last.files) / quarter.files);
    RunProgram({Program("ImageReceiver"), "-e", "-n"}, true);
    receiver.wait(60);
    sitebase::CQueueManager::ReleaseSharedMemory();
    sitebase::SOPQueue::ReleaseSharedMemory();
    return 0;
}

// `body` in a process of its own: the data root, its index connection and settings start fresh.
Run InChild(const std::function<Run()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Run run;
        try {
            run = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "services_bench: %s\n", e.what());
        }
        ssize_t written = ::write(fds[1], &run, sizeof run);
        // exit, not _exit: the child's own named objects (the log mutexes) are removed on the way
        std::exit(written == sizeof run ? 0 : 1);
    }
    ::close(fds[1]);
    Run run;
    if (child < 0 || ::read(fds[0], &run, sizeof run) != sizeof run) run = {};
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return run;
}

Run RunOurs(Sender sender, const std::vector<std::string>& files, int associations,
            const fs::path& bin = platform::InstallDir() / "bin") {
    return InChild([&] { return RunOursHere(sender, files, associations, bin); });
}

// Times `sender` sending `files` to a server on `port` that stores them as files in `stored`;
// `cpu` reads the server's CPU seconds so far.
// With `index`, the run ends when the index holds every image.
Run TimeFiling(Sender sender, const std::string& calledAE, int port, const std::vector<std::string>& files,
               int associations, const fs::path& stored, const std::function<double()>& cpu,
               sitebase::CDatabase* index = nullptr) {
    Run run;
    Ballast();
    double cpuBefore = cpu();
    auto start = Clock::now();
    double senderBefore = ChildrenCpuSeconds();
    bool sent = SendWith(sender, calledAE, port, files, associations);
    double senderCpu = ChildrenCpuSeconds() - senderBefore;
    auto want = static_cast<long long>(files.size());
    auto rows = [&] { return static_cast<long long>(Count(*index, "SELECT COUNT(*) FROM Image")); };
    if (sent && CountFiles(stored) == want && (!index || Reaches(rows, want))) {
        run.seconds = Seconds(start);
        run.cpu = cpu() - cpuBefore;
        run.senderCpu = senderCpu;
    }
    return run;
}

// storescp at our PDU size; with `fork`, a process for each association.
Run RunStoreScp(Sender sender, const fs::path& work, const std::vector<std::string>& files, int associations,
                bool fork) {
    fs::path out = work / "storescp";
    fs::remove_all(out);
    Run run;
    {
        StoreScp storescp(out, kReceiverPdu, fork, true);
        run = TimeFiling(sender, "STORESCP", storescp.port, files, associations, out,
                         [&] { return TreeCpuSeconds(storescp.process->pid()); });
    }
    SetAside(out);
    return run;
}

enum class Floor { Plain, Splice, Index };

// The floor (store_floor): reads and file writes only, a thread for each association; spliced,
// the data never pass through the process; indexed, it adds the header's parse and the index
// (timed till the last image is indexed).
Run RunFloor(Sender sender, const fs::path& work, const std::vector<std::string>& files, int associations, Floor mode) {
    fs::path out = work / "floor";
    fs::remove_all(out);
    fs::create_directories(out);
    Run run;
    {
        std::unique_ptr<IndexRoot> index;
        int port = FreePort();
        std::vector<std::string> arguments = {Program("store_floor"), std::to_string(port), out.string()};
        if (mode == Floor::Splice) arguments.push_back("splice");
        if (mode == Floor::Index) {
            index = std::make_unique<IndexRoot>();
            arguments.insert(arguments.end(), {"index", index->connection});
        }
        Peer floor(std::move(arguments));
        if (Listening("FLOOR", port, [&] { return floor.running(); }))
            run = TimeFiling(sender, "FLOOR", port, files, associations, out,
                             [&] { return ProcessCpuSeconds(floor.pid()); }, index ? index->db.get() : nullptr);
    }
    SetAside(out);
    return run;
}

Run RunOrthanc(Sender sender, const fs::path& work, const std::vector<std::string>& files, int associations) {
    fs::path folder = work / "orthanc";
    fs::remove_all(folder);
    Run run;
    {
        Orthanc orthanc(folder);
        run = TimeFiling(sender, "ORTHANC", orthanc.dicomPort, files, associations, folder / "storage",
                         [&] { return ProcessCpuSeconds(orthanc.process->pid()); });
    }
    SetAside(folder / "storage");
    fs::remove_all(folder);
    return run;
}

struct Spread {
    double median, low, high;
};
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int images = 0, rounds = 3, onlyAssociations = 0, growth = 0;
    bool small = false, warmUp = true;
    std::string given, makeInto, senderChoice = "both", only, beside;
    bool withOrthanc = Orthanc::Installed();
    static const char* const kUsage =
        "usage: services_bench [--images N] [--files DIR] [--rounds N] [--no-orthanc] [--sender storescu|toolkit|both]\n"
        "                      [--small] [--associations N] [--only TEXT[,TEXT...]] [--beside BUILD] [--no-warm-up]\n"
        "                      [--make-files DIR]\n"
        "       services_bench --growth LOADS [--images N]";
    for (Options o(argc, argv, kUsage); o.Next();) {
        if (o.Number("--images", images) || o.Text("--files", given) || o.Number("--rounds", rounds) ||
            o.Number("--associations", onlyAssociations) || o.Text("--sender", senderChoice) ||
            o.Text("--make-files", makeInto) || o.Text("--only", only) || o.Text("--beside", beside) ||
            o.Number("--growth", growth))
            continue;
        if (o.Flag("--no-orthanc")) withOrthanc = false;
        else if (o.Flag("--small")) small = true;
        else if (o.Flag("--no-warm-up")) warmUp = false;
        else o.Refuse();
    }
    if (senderChoice != "storescu" && senderChoice != "toolkit" && senderChoice != "both") {
        std::fprintf(stderr, "services_bench: --sender is storescu, toolkit or both\n%s\n", kUsage);
        return 2;
    }
    if (growth > 0) return Growth(growth, images > 0 ? images : 1000);
    if (images == 0) images = small ? 5000 : 1000;
    if (!makeInto.empty()) {
        if (small) MakeSmallStudies(makeInto, images);
        else MakeCtFiles(makeInto, images);
        return 0;
    }
    if (!SqliteDriverInstalled()) {
        std::fprintf(stderr, "the SQLite ODBC driver is not installed\n");
        return 1;
    }
    for (const char* tool : {"storescu", "storescp", "echoscu"})
        if (!korvia::test::HaveTool(tool)) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 1;
        }
    ::setenv("TCP_NODELAY", "1", 1);  // dcmtk's tools and Orthanc (built on dcmtk)
    try {
        korvia::test::TempRoot work;
        std::vector<std::string> files;
        if (given.empty()) {
            if (small) MakeSmallStudies(work.path() / "ct", images);
            else MakeCtFiles(work.path() / "ct", images);
            given = (work.path() / "ct").string();
        }
        for (const auto& entry : fs::directory_iterator(given))
            if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        if (files.empty()) throw std::runtime_error("no .dcm files in " + given);
        g_folder = given;
        g_ballast = work.path() / "ballast";
        g_spent = work.path() / "spent";
        for (const std::string& file : files) g_bytes += fs::file_size(file);
        std::vector<std::pair<Sender, const char*>> senders;
        if (senderChoice == "storescu" || senderChoice == "both") senders.push_back({Sender::Storescu, "storescu"});
        if (senderChoice == "toolkit" || senderChoice == "both") senders.push_back({Sender::Toolkit, "store_sender"});
        if (senders.empty()) throw std::runtime_error("--sender is storescu, toolkit or both");
        std::printf("C-STORE of %zu %s (TCP_NODELAY=1), %d rounds%s\n", files.size(),
                    small ? "one-image studies of 8x8 pixels" : "CT images", rounds,
                    withOrthanc ? "" : "; without Orthanc (--no-orthanc, or not installed)");

        struct Server {
            const char* name;
            std::function<Run(Sender, int)> run;
        };
        std::vector<Server> servers = {
            {"Korvia ImageReceiver (indexed)", [&](Sender by, int n) { return RunOurs(by, files, n); }},
            // one process at one association, one for each association when there are more
            {"dcmtk storescp -pdu 64234 -od -su", [&](Sender by, int n) { return RunStoreScp(by, work.path(), files, n, n > 1); }},
        };
        // what any storing receiver costs at least: no parsing, index, journal or rename
        servers.push_back({"floor: socket reads, file writes only", [&](Sender by, int n) { return RunFloor(by, work.path(), files, n, Floor::Plain); }});
        servers.push_back({"floor: socket spliced into the file", [&](Sender by, int n) { return RunFloor(by, work.path(), files, n, Floor::Splice); }});
        // and what indexing adds to it at least: the header parsed, the file indexed
        servers.push_back({"floor + header parse + index", [&](Sender by, int n) {
                               return InChild([&] { return RunFloor(by, work.path(), files, n, Floor::Index); });
                           }});
        // another build's receiver in the same rounds (BUILD/bin/ImageReceiver): what a change gains or loses
        const std::string besideName = "Korvia ImageReceiver of " + beside;
        if (!beside.empty())
            servers.push_back({besideName.c_str(), [&](Sender by, int n) {
                                   return RunOurs(by, files, n, fs::path(beside) / "bin");
                               }});
        if (withOrthanc)
            servers.push_back(
                {"Orthanc (SQLite index)", [&](Sender by, int n) { return RunOrthanc(by, work.path(), files, n); }});
        auto nameOf = [&](std::size_t s, int associations) {
            return std::string(servers[s].name) + (s == 1 && associations > 1 ? " --fork" : "");
        };
        auto chosen = [&](std::size_t s, int associations) {
            if (only.empty()) return true;
            // several texts, separated by commas: a server whose name holds any of them
            for (std::size_t at = 0; at <= only.size();) {
                std::size_t end = std::min(only.find(',', at), only.size());
                if (end > at && nameOf(s, associations).find(only.substr(at, end - at)) != std::string::npos) return true;
                at = end + 1;
            }
            return false;
        };
        const std::vector<int> counts = onlyAssociations ? std::vector<int>{onlyAssociations} : std::vector<int>{1, 16};
        std::map<std::tuple<std::size_t, int, std::size_t>, std::vector<double>> seconds, cpu, senderCpu;  // (sender, assoc, server)
        std::map<std::tuple<std::size_t, int, std::size_t>, std::map<int, Run>> byRound;  // the same, round by round
        const double n = static_cast<double>(files.size());
        // The servers of a run take turns among those chosen: each goes first in as many rounds as
        // the others. A first run of each, not counted, goes before the rounds: the very first run
        // of the bench meets a machine that has just written the corpus, which no later one does.
        auto order = [&](int associations) {
            std::vector<std::size_t> taken;
            for (std::size_t s = 0; s < servers.size(); ++s)
                if (chosen(s, associations)) taken.push_back(s);
            return taken;
        };
        if (warmUp)
            for (std::size_t by = 0; by < senders.size(); ++by)
                for (int associations : counts)
                    for (std::size_t s : order(associations)) {
                        Run r = servers[s].run(senders[by].first, associations);
                        std::printf("  warm-up  %-12s %2d assoc  %-40s %6.0f images/s (not counted)\n", senders[by].second,
                                    associations, nameOf(s, associations).c_str(), r.seconds > 0 ? n / r.seconds : 0.0);
                        std::fflush(stdout);
                    }
        for (int round = 0; round < rounds; ++round)
            for (std::size_t by = 0; by < senders.size(); ++by)
                for (int associations : counts) {
                    const std::vector<std::size_t> turns = order(associations);
                    for (std::size_t k = 0; k < turns.size(); ++k) {
                        std::size_t s = turns[(k + static_cast<std::size_t>(round)) % turns.size()];
                        Run r = servers[s].run(senders[by].first, associations);
                        if (r.seconds < 0)
                            std::printf("  round %d  %-12s %2d assoc  %-40s FAILED\n", round + 1, senders[by].second,
                                        associations, nameOf(s, associations).c_str());
                        else
                            std::printf("  round %d  %-12s %2d assoc  %-40s %6.0f images/s  %6.3f ms CPU/image "
                                        "(busy %3.0f%% of the wall time)  sender %6.3f ms CPU/image\n",
                                        round + 1, senders[by].second, associations, nameOf(s, associations).c_str(),
                                        n / r.seconds, r.cpu * 1000 / n, 100 * r.cpu / r.seconds,
                                        r.senderCpu * 1000 / n);
                        std::fflush(stdout);
                        if (r.seconds > 0) {
                            seconds[{by, associations, s}].push_back(r.seconds);
                            if (r.cpu >= 0) cpu[{by, associations, s}].push_back(r.cpu);
                            if (r.senderCpu >= 0) senderCpu[{by, associations, s}].push_back(r.senderCpu);
                            byRound[{by, associations, s}][round] = r;
                        }
                    }
                }
        for (std::size_t by = 0; by < senders.size(); ++by) {
            std::printf("\n  sender %s\n  %-40s %6s %22s %8s %24s %9s %14s\n", senders[by].second, "server", "assoc",
                        "images/s med [min-max]", "ours/x", "ms CPU/image med [min]", "CPU x/ours", "sender ms/img");
            for (int associations : counts) {
                auto ours = seconds.find({by, associations, 0});
                auto ourCpu = cpu.find({by, associations, 0});
                double ourRate = ours == seconds.end() ? 0 : n / Of(ours->second).median;
                double ourCpuMedian = ourCpu == cpu.end() ? 0 : Of(ourCpu->second).median;
                for (std::size_t s = 0; s < servers.size(); ++s) {
                    auto it = seconds.find({by, associations, s});
                    if (it == seconds.end()) {
                        if (!chosen(s, associations)) continue;
                        std::printf("  %-40s %6d %22s\n", nameOf(s, associations).c_str(), associations, "FAILED");
                        continue;
                    }
                    Spread t = Of(it->second);
                    char rate[64], load[64] = "-", ratio[32] = "-";
                    std::snprintf(rate, sizeof rate, "%.0f [%.0f-%.0f]", n / t.median, n / t.high, n / t.low);
                    auto c = cpu.find({by, associations, s});
                    if (c != cpu.end()) {
                        Spread u = Of(c->second);
                        std::snprintf(load, sizeof load, "%.3f [%.3f]", u.median * 1000 / n, u.low * 1000 / n);
                        if (ourCpuMedian > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", u.median / ourCpuMedian);
                    }
                    char sending[32] = "-";
                    auto sent = senderCpu.find({by, associations, s});
                    if (sent != senderCpu.end()) std::snprintf(sending, sizeof sending, "%.3f", Of(sent->second).median * 1000 / n);
                    std::printf("  %-40s %6d %22s %7.2fx %24s %9s %14s\n", nameOf(s, associations).c_str(), associations,
                                rate, ourRate / (n / t.median), load, ratio, sending);
                }
                // ours against each other server round by round (the rounds it ran beside ours)
                for (std::size_t s = 1; s < servers.size(); ++s) {
                    auto them = byRound.find({by, associations, s});
                    auto us = byRound.find({by, associations, 0});
                    if (them == byRound.end() || us == byRound.end()) continue;
                    std::vector<double> rates, cpus;
                    for (const auto& [round, theirs] : them->second) {
                        auto mine = us->second.find(round);
                        if (mine == us->second.end()) continue;
                        rates.push_back(theirs.seconds / mine->second.seconds);
                        if (mine->second.cpu > 0 && theirs.cpu > 0) cpus.push_back(mine->second.cpu / theirs.cpu);
                    }
                    if (rates.empty()) continue;
                    Spread r = Of(rates);
                    std::printf("  ours over %-30s per round (%zu): rate %.2f / %.2f / %.2f", nameOf(s, associations).c_str(),
                                rates.size(), r.low, r.median, r.high);
                    if (!cpus.empty()) {
                        Spread c = Of(cpus);
                        std::printf(", CPU per image %.2f / %.2f / %.2fx", c.low, c.median, c.high);
                    }
                    std::printf(" (min / median / max)\n");
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "services_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
