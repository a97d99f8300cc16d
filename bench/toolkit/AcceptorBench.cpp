// Storage acceptor speed beside dcmtk's storescp, same files, same run: storescu sends a folder of
// DICOM files into (a) an acceptor written on the toolkit that answers and writes every object to
// a file, and (b) storescp -od (TCP_NODELAY=1); then our requestor and storescu each send the
// same files into storescp. Prints images/s of each and the ratio.
//   dicora_acceptor_bench [--pdu 16384,131072] [--assocs 1,16] [--rounds 3] [--make N] DIR
// With --make N (or an empty DIR) it first writes N CT images of 512x512 16-bit into DIR. Each
// figure is the best of the rounds, the two sides taking turns, so that load from elsewhere on
// the machine weighs on both alike. DICORA_BENCH_TIMES=1 adds the acceptor's CPU time per image;
// DICORA_BENCH_SOCKET_BUFFER sets the toolkit's socket buffer sizes (0: the system's own).
#include "Config.h"
#include "StandardSyntaxes.h"
#include "ToolkitSender.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>
#include "BenchOptions.h"

// For each PDU size and association count, main runs a number of rounds and keeps the shortest
// time of each of four transfers. A round sets g_port and g_pdu, starts the toolkit, and runs
// serve threads that take what storescu child processes send. It then starts a storescp child as
// the common target for storescu, for the in-process requestor and for storescu again. The toolkit
// stays up until the requestor has finished and is released at the end of the round, so that the
// next one can start it with other settings. A time of -1 marks a failed transfer all the way to
// the printed row.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Handed out by address in configuration(), so it has to outlive that call.
DkConfigRecord g_record;
int g_port = 0;
int g_pdu = 16384;
// The "2" counts the SERVICE_n pairs that follow, so adding a service changes both. Bench_List is
// also the name that serve and runRequestor pass, and the null ends the array.
const char* g_lines[] = {"[Bench_List]", "SERVICES_SUPPORTED", "2", "SERVICE_1", "STANDARD_CT", "SERVICE_2",
                         "STANDARD_ECHO", nullptr};

// Fills the record from g_port and g_pdu as they stand at the time of the call, which is why main
// sets both before start().
DkConfigRecord* configuration() {
    korvia::bench::FillBenchRecord(g_record, g_lines, DICORA_MSG_FILE, g_port, g_pdu);
    return &g_record;
}

bool start() {
    DK_STATUS s = DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr);
    if (s != DK_NORMAL_COMPLETION) {
        std::fprintf(stderr, "toolkit start: %s\n", DK_Error_Message(s));
        return false;
    }
    return true;
}

// Binding with port 0 makes the system choose an unused port, and getsockname then tells which
// one. The socket is closed again so that the real listener can take the number.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Tries to connect up to 200 times with 25 ms between tries, so a server gets about 5 seconds to
// come up. Success costs the server one connection that is closed without any data. Each try uses
// a new socket, as one whose connect failed can't be relied on for another.
bool listening(int port) {
    for (int i = 0; i < 200; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// args[0] must be a full path, because posix_spawn doesn't search PATH. The argv pointers borrow
// the strings in args, which live until the call returns. Passing environ hands the child the
// TCP_NODELAY setting made in main. Returns -1 if no process was started.
pid_t spawn(const std::vector<std::string>& args, bool quiet = true) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends. 0 means a normal exit with status 0; a child ended by a signal
// gives 128, and a failed waitpid gives -1.
int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// ---- the toolkit acceptor: answers, writes each object to a file

struct FileOut {
    FILE* f = nullptr;
};

// Callback of DK_Write_File, used for received objects and for made images alike. The block
// flagged as first opens the file and later blocks append through the same handle, so that flag
// has to come before any data. A short write is reported as a failure, and a block of size 0
// writes nothing.
DK_STATUS writeBlock(const char* name, void* user, int size, void* block, int first, int) {
    auto* out = static_cast<FileOut*>(user);
    if (first && !out->f && !(out->f = std::fopen(name, "wb"))) return DK_CANNOT_COMPLY;
    if (size > 0 && std::fwrite(block, 1, static_cast<size_t>(size), out->f) != static_cast<size_t>(size))
        return DK_CANNOT_COMPLY;
    return DK_NORMAL_COMPLETION;
}

std::string text(int msg, uint32_t tag) {
    // A DICOM UID has at most 64 characters, so 70 bytes hold one with its terminator. A value
    // that can't be read comes back as an empty string.
    char b[70] = {};
    return DK_Get_Value_To_String(msg, tag, sizeof b, b) == DK_NORMAL_COMPLETION ? b : "";
}

// Objects written completely in the current round, added up over all serve threads; main compares
// it with the number of files sent.
std::atomic<long> g_written{0};
std::atomic<long> g_readUs{0}, g_answerUs{0}, g_writeUs{0}; // where the acceptor's time goes

// CPU time of the calling thread, in microseconds.
long cpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
long usSince(long t) { return cpuUs() - t; }
std::atomic<bool> g_stop{false};

// Body of one acceptor thread. It handles one association at a time, so main starts as many
// threads as there are parallel senders. A wait that ends without an association goes back to the
// loop condition, which is where g_stop is noticed.
void serve(const fs::path& out) {
    while (!g_stop) {
        int app = -1, assoc = -1;
        if (DK_Wait_For_Association("Bench_List", 1, &app, &assoc) != DK_NORMAL_COMPLETION) continue;
        if (DK_Accept_Association(assoc) != DK_NORMAL_COMPLETION) continue;
        for (;;) {
            int msg = -1;
            char* service = nullptr;
            unsigned short command = 0;
            long t0 = cpuUs();
            // Any status but normal completion ends this association and sends the thread back to
            // waiting. The CPU time of that last read isn't added to g_readUs.
            if (DK_Read_Message(assoc, 30, &msg, &service, &command) != DK_NORMAL_COMPLETION) break;
            g_readUs += usSince(t0);
            t0 = cpuUs();
            int response = -1;
            // In DICOM a response carries the request's command with the top bit set: a C-STORE
            // request 0x0001 is answered with 0x8001, a C-ECHO request 0x0030 with 0x8030.
            DK_Open_Message(&response, service, static_cast<unsigned short>(command | 0x8000));
            // The success answer goes out before the object is written, so a write that fails
            // shows up in g_written and not in what the sender is told.
            DK_Send_Response_Message(assoc, 0x0000, response);
            DK_Free_Message(&response);
            g_answerUs += usSince(t0);
            t0 = cpuUs();
            // Only C-STORE requests carry an object to keep; an echo is finished once it has been
            // answered.
            if (command == 0x0001) {
                // The UIDs and the transfer syntax are taken while msg is still a message. After
                // the conversion to a file they go into the file meta information: class UID in
                // (0002,0002), instance UID in (0002,0003), and the syntax the object arrived in.
                std::string sop = text(msg, 0x00080016), instance = text(msg, 0x00080018);
                TRANSFER_SYNTAX syntax = EXPLICIT_LITTLE_ENDIAN;
                DK_Get_Message_Transfer_Syntax(msg, &syntax);
                std::string name = (out / (instance + ".dcm")).string();
                DK_Message_To_File(msg, name.c_str());
                DK_Set_Value_From_String(msg, 0x00020002, sop.c_str());
                DK_Set_Value_From_String(msg, 0x00020003, instance.c_str());
                DK_Set_Message_Transfer_Syntax(msg, syntax);
                FileOut f;
                if (DK_Write_File(msg, 0, &f, writeBlock) == DK_NORMAL_COMPLETION) ++g_written;
                if (f.f) std::fclose(f.f);
            }
            DK_Free_Message(&msg);
            g_writeUs += usSince(t0);
        }
    }
}

// storescu processes, each sending its share of the files; seconds until all ended (-1: failed).
double runStorescu(const std::vector<std::string>& files, int port, int assocs, int pdu) {
    std::vector<pid_t> pids;
    auto begin = Clock::now();
    // Process k takes file k and then every assocs-th one: with 5 files and 2 processes, the first
    // sends files 0, 2 and 4, the second 1 and 3. With more processes than files, the surplus ones
    // have nothing to send and aren't started. Process start-up is part of the measured time.
    for (int k = 0; k < assocs; ++k) {
        std::vector<std::string> args = {"/usr/bin/storescu", "-aet", "BENCH", "-aec", "ARCHIVE", "--max-pdu",
                                         std::to_string(pdu), "127.0.0.1", std::to_string(port)};
        size_t before = args.size();
        for (size_t i = static_cast<size_t>(k); i < files.size(); i += static_cast<size_t>(assocs)) args.push_back(files[i]);
        if (args.size() > before) pids.push_back(spawn(args));
    }
    bool ok = true;
    // waitFor stands before && so that the remaining children are still waited for after one has
    // failed.
    for (pid_t p : pids) ok = waitFor(p) == 0 && ok;
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return ok ? seconds : -1;
}

// Our requestor: reads each file, sends it and reads the answer; assocs threads in parallel.
double runRequestor(const std::vector<std::string>& files, int port, int assocs) {
    int app = -1;
    DK_Register_Application(&app, "BENCH");
    auto begin = Clock::now();
    // STORESCP is the title startStorescp gives its server. The application is released whatever
    // the result, and that release falls within the measured time.
    bool ok = korvia::bench::SendFiles(app, files, "STORESCP", port, assocs, "Bench_List");
    DK_Release_Application(&app);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return ok ? seconds : -1;
}

// Empties the folder between rounds, so files of an earlier round don't pile up. Errors in
// removing are ignored, while a failure to create the folder throws.
void clear(const fs::path& dir) {
    std::error_code e;
    fs::remove_all(dir, e);
    fs::create_directories(dir);
}

pid_t startStorescp(const fs::path& out, int port, int pdu, bool fork) {
    std::vector<std::string> args = {"/usr/bin/storescp", "-aet", "STORESCP", "--max-pdu", std::to_string(pdu), "-od",
                                     out.string()};
    // Without this option storescp serves one association at a time; main asks for it when more
    // than one sender runs in parallel.
    if (fork) args.push_back("--fork");
    args.push_back(std::to_string(port));
    pid_t pid = spawn(args);
    // Waits for the port to accept connections, so that server start-up stays out of the timings.
    // On -1 main skips the three transfers into storescp for this round.
    if (!listening(port)) return -1;
    return pid;
}

// The exit code is ignored, since a process ended by SIGTERM gives 128 here. Waiting still
// matters: it reaps the child before the next round.
void stopStorescp(pid_t pid) {
    kill(pid, SIGTERM);
    waitFor(pid);
}

// CT images of 512x512 16-bit with their own UIDs.
bool makeImages(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<unsigned char> pixels(512 * 512 * 2);
    // i * 13 alone would repeat every 256 bytes; adding i / 1021 shifts the pattern by one after
    // each 1021 bytes. At i = 1021 the sum is 13274, which gives the byte 218.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 13 + i / 1021) & 0xFF);
    for (int n = 0; n < count; ++n) {
        std::string instance = "1.2.826.0.1.3680043.9.7777.900." + std::to_string(n + 1);
        std::string name = (dir / ("ct" + std::to_string(n + 1) + ".dcm")).string();
        int id = -1;
        if (DK_Create_File(&id, name.c_str(), "STANDARD_CT", 0x0001) != DK_NORMAL_COMPLETION) return false;
        DK_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.5.1.4.1.1.2");
        DK_Set_Value_From_String(id, 0x00020003, instance.c_str());
        DK_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1");
        DK_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
        DK_Set_Value_From_String(id, 0x00080018, instance.c_str());
        DK_Set_Value_From_String(id, 0x00080060, "CT");
        DK_Set_Value_From_String(id, 0x00100010, "Bench^Patient");
        DK_Set_Value_From_String(id, 0x00100020, "B-1");
        DK_Set_Value_From_String(id, 0x0020000D, "1.2.826.0.1.3680043.9.7777.900");
        DK_Set_Value_From_String(id, 0x0020000E, "1.2.826.0.1.3680043.9.7777.900.0");
        DK_Set_Value_From_UShortInt(id, 0x00280002, 1);
        DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
        DK_Set_Value_From_UShortInt(id, 0x00280010, 512);
        DK_Set_Value_From_UShortInt(id, 0x00280011, 512);
        // 16 bits allocated, 16 stored, high bit 15 and unsigned values. These, with 512 rows, 512
        // columns and 1 sample per pixel, must match the 512 * 512 * 2 bytes of pixels.
        DK_Set_Value_From_UShortInt(id, 0x00280100, 16);
        DK_Set_Value_From_UShortInt(id, 0x00280101, 16);
        DK_Set_Value_From_UShortInt(id, 0x00280102, 15);
        DK_Set_Value_From_UShortInt(id, 0x00280103, 0);
        DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
        FileOut f;
        // The status is held until the file is closed and the id freed, so both happen on failure
        // too.
        DK_STATUS s = DK_Write_File(id, 0, &f, writeBlock);
        if (f.f) std::fclose(f.f);
        DK_Free_File(&id);
        if (s != DK_NORMAL_COMPLETION) return false;
    }
    return true;
}

// atoi stops at the comma, so "16384,131072" gives 16384 and 131072. A trailing comma adds
// nothing, an empty list gives an empty vector, and an item that doesn't start with a number
// counts as 0.
std::vector<int> numbers(const char* list) {
    std::vector<int> out;
    for (const char* p = list; *p;) {
        out.push_back(std::atoi(p));
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    return out;
}

// Both times cover the same number of files: 200 files in 2 s and 4 s give 100 and 50 images/s and
// a ratio of 2.00, so above 1 the toolkit is faster. If either time is zero or negative, the raw
// seconds are printed instead of rates.
void row(const char* what, int pdu, int assocs, size_t files, double ours, double peer, const char* peerName) {
    if (ours <= 0 || peer <= 0) {
        std::printf("%-26s pdu %6d  assocs %2d: failed (%s %.2f s, %s %.2f s)\n", what, pdu, assocs, "toolkit", ours,
                    peerName, peer);
        return;
    }
    double a = static_cast<double>(files) / ours, b = static_cast<double>(files) / peer;
    std::printf("%-26s pdu %6d  assocs %2d: toolkit %8.1f images/s   %s %8.1f images/s   ratio %.2f\n", what, pdu,
                assocs, a, peerName, b, a / b);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> pdus = {16384, 131072}, assocList = {1, 16};
    int make = 0, rounds = 3;
    static const char* const kUsage = "usage: dicora_acceptor_bench [--pdu 16384,131072] [--assocs 1,16] [--make N] [--rounds N] DIR";
    std::string given;
    for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
        std::string text;
        if (o.Number("--make", make) || o.Number("--rounds", rounds)) continue;
        if (o.Text("--pdu", text)) pdus = numbers(text.c_str());
        else if (o.Text("--assocs", text)) assocList = numbers(text.c_str());
        else if (given.empty() && o.Plain(given)) continue;
        else o.Refuse();  // an unknown option or a second folder: no files made
    }
    if (given.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const char* folder = given.c_str();
    for (const char* tool : {"/usr/bin/storescu", "/usr/bin/storescp"})
        if (access(tool, X_OK) != 0) {
            std::fprintf(stderr, "%s is needed (dcmtk)\n", tool);
            return 2;
        }
    // Writing to a connection the peer has closed would otherwise end the whole benchmark; with
    // the signal ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    setenv("TCP_NODELAY", "1", 1); // every dcmtk peer of the run, storescu as well as storescp
    fs::path dir = folder;
    std::vector<std::string> files;
    // Takes the regular files directly in the folder, without going into subfolders and without
    // checking that they are DICOM. It runs again after images are made, so files that were
    // already there are sent too.
    auto list = [&] {
        files.clear();
        if (fs::is_directory(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file()) files.push_back(e.path().string());
    };
    list();
    // An empty folder without --make gets 200 images. The toolkit is started just for this and
    // released again, because each round starts it with its own port and PDU size.
    if (make > 0 || files.empty()) {
        if (!start() || !makeImages(dir, make > 0 ? make : 200)) return 1;
        DK_Library_Release();
        list();
    }
    std::printf("%zu files from %s\n", files.size(), dir.c_str());
    fs::path work = fs::temp_directory_path() / ("dicora_acceptor_bench." + std::to_string(getpid()));
    // Keeps the shorter of two times, where zero or less means none: -1 then 2.0 keeps 2.0, a
    // later 1.5 replaces it, and a failed round with -1 leaves 1.5.
    auto best = [](double kept, double seconds) {
        if (seconds <= 0) return kept;
        return kept <= 0 || seconds < kept ? seconds : kept;
    };
    for (int pdu : pdus) {
        for (int assocs : assocList) {
            double ours = -1, peer = -1, requestor = -1, storescu = -1;
            for (int round = 0; round < (rounds > 0 ? rounds : 1); ++round) {
                // storescu into the toolkit acceptor
                g_port = freePort();
                g_pdu = pdu;
                if (!start()) return 1;
                int archive = -1, listen = -1;
                DK_Register_Application(&archive, "ARCHIVE");
                DK_Get_Listen_Socket(&listen);
                clear(work / "toolkit");
                g_stop = false;
                g_written = 0;
                std::vector<std::thread> servers;
                for (int k = 0; k < assocs; ++k) servers.emplace_back(serve, work / "toolkit");
                double seconds = runStorescu(files, g_port, assocs, pdu);
                // A time counts only if the acceptor wrote as many objects as there were files;
                // storescu may have ended well even though some weren't written.
                if (g_written != static_cast<long>(files.size())) {
                    std::fprintf(stderr, "the acceptor wrote %ld of %zu files\n", g_written.load(), files.size());
                    seconds = -1;
                }
                ours = best(ours, seconds);
                // Must be set before the joins, or the serve threads would go on waiting for
                // associations. The application is released after the joins, when no thread is
                // using it any more.
                g_stop = true;
                for (auto& t : servers) t.join();
                DK_Release_Application(&archive);
                if (std::getenv("DICORA_BENCH_TIMES"))
                    std::fprintf(stderr, "acceptor CPU per image: read %.0f us, answer %.0f us, write %.0f us\n",
                                 double(g_readUs) / double(files.size()), double(g_answerUs) / double(files.size()),
                                 double(g_writeUs) / double(files.size()));
                // Cleared each round, after the threads have ended, so the printed averages cover
                // one round's files.
                g_readUs = g_answerUs = g_writeUs = 0;
                // storescu into storescp, then our requestor and storescu into storescp
                clear(work / "storescp");
                int port = freePort();
                pid_t scp = startStorescp(work / "storescp", port, pdu, assocs > 1);
                if (scp > 0) {
                    peer = best(peer, runStorescu(files, port, assocs, pdu));
                    requestor = best(requestor, runRequestor(files, port, assocs));
                    storescu = best(storescu, runStorescu(files, port, assocs, pdu));
                    stopStorescp(scp);
                }
                // Comes after runRequestor, which sends through the same running toolkit.
                DK_Library_Release();
            }
            row("storescu -> acceptor", pdu, assocs, files.size(), ours, peer, "storescp");
            row("sender -> storescp", pdu, assocs, files.size(), requestor, storescu, "storescu");
        }
    }
    std::error_code e;
    fs::remove_all(work, e);
    return 0;
}
