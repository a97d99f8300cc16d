// What the service benches share: CT files made in code, storescu runs, and the peers measured
// beside ours (dcmtk's storescp, Orthanc with its SQLite index), each on a free loopback port.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"
#include "IndexSupport.h"
#include "korvia/test/Tools.h"

namespace korvia::bench {

using namespace korvia::studyindex::test;
using korvia::test::Peer;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Whether the server answers a verification, while `alive` says it runs.
inline bool Listening(const std::string& calledAE, int port, const std::function<bool()>& alive, int seconds = 60) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (auto pause = std::chrono::milliseconds(2); Clock::now() < end && alive();
         pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        if (korvia::test::RunTool("echoscu -to 2 -aet BENCH -aec " + calledAE + " 127.0.0.1 " + std::to_string(port), nullptr) == 0) return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

// A CT image with 512x512 16-bit pixels (unless the attributes give other Rows and Columns).
inline void MakeCt(const fs::path& path, const Attributes& attributes, const std::vector<unsigned char>& pixels) {
    int id = -1;
    if (DK_Create_Empty_File(&id, path.c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("no file object");
    Attributes all = {
        {0x00020002, "1.2.840.10008.5.1.4.1.1.2"}, {0x00020010, "1.2.840.10008.1.2.1"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.2"}, {0x00080060, "CT"},
        {0x00280002, "1"}, {0x00280004, "MONOCHROME2"}, {0x00280010, "512"}, {0x00280011, "512"},
        {0x00280100, "16"}, {0x00280101, "12"}, {0x00280102, "11"}, {0x00280103, "0"},
        {0x00281050, "40"}, {0x00281051, "400"}, {0x00281052, "-1024"}, {0x00281053, "1"},
    };
    for (const auto& [tag, value] : attributes) all[tag] = value;
    all[0x00020003] = all[0x00080018];
    for (const auto& [tag, value] : all) {
        DK_Add_Standard_Attribute(id, tag);
        DK_Set_Value_From_String(id, tag, value.c_str());
    }
    const unsigned char version[2] = {0, 1};
    DK_Add_Standard_Attribute(id, 0x00020001);
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_STATUS status = DK_Write_File(id, 0, &out, WriteToStream);
    DK_Free_File(&id);
    if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(status));
}

// `images` CT files of one study (250 images a series) in `folder`, under a toolkit of their own
// that is released before any receiver in this process starts its own.
inline void MakeCtFiles(const fs::path& folder, int images) {
    fs::create_directories(folder);
    Toolkit toolkit;
    std::vector<unsigned char> pixels(512 * 512 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    const std::string study = "1.2.826.0.1.3680043.9.4242";
    for (int i = 0; i < images; ++i) {
        int series = i / 250 + 1;
        Attributes a = Image("Bench", 4242, series, i + 1);
        a[0x00080018] = study + "." + std::to_string(series) + "." + std::to_string(i + 1);
        MakeCt(folder / ("ct" + std::to_string(i) + ".dcm"), a, pixels);
    }
}

// `images` small objects in `folder`: each a study of its own with one 8x8 image (the fixed cost
// of a new study, series and file, as small SR, key objects and presentation states meet it).
inline void MakeSmallStudies(const fs::path& folder, int images, int first = 0) {
    fs::create_directories(folder);
    Toolkit toolkit;
    std::vector<unsigned char> pixels(8 * 8 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    for (int i = first; i < first + images; ++i) {
        Attributes a = Image("Small" + std::to_string(i % 100), 100000 + i, 1, 1);
        a[0x00280010] = "8";
        a[0x00280011] = "8";
        MakeCt(folder / ("small" + std::to_string(i) + ".dcm"), a, pixels);
    }
}

// Orthanc with its SQLite index and storage in a folder of its own, HTTP and DICOM on free ports.
struct Orthanc {
    int dicomPort = 0;
    int httpPort = 0;
    std::unique_ptr<Peer> process;

    static bool Installed() { return fs::exists("/usr/sbin/Orthanc"); }
    explicit Orthanc(const fs::path& folder) {
        fs::create_directories(folder / "storage");
        fs::create_directories(folder / "index");
        dicomPort = FreePort();
        httpPort = FreePort();
        while (httpPort == dicomPort) httpPort = FreePort();
        std::ofstream config(folder / "orthanc.json");
        config << "{\n  \"Name\": \"bench\",\n  \"StorageDirectory\": \"" << (folder / "storage").string()
               << "\",\n  \"IndexDirectory\": \"" << (folder / "index").string()
               << "\",\n  \"StorageCompression\": false,\n  \"HttpPort\": " << httpPort
               << ",\n  \"DicomPort\": " << dicomPort
               << ",\n  \"DicomAet\": \"ORTHANC\",\n  \"RemoteAccessAllowed\": false,\n"
                  "  \"AuthenticationEnabled\": false,\n  \"DicomCheckCalledAet\": false,\n"
                  "  \"DicomAlwaysAllowStore\": true,\n  \"DicomAlwaysAllowFind\": true,\n"
                  "  \"DicomModalities\": { \"bench\": [ \"BENCH\", \"127.0.0.1\", 104 ], \"korvia\": [ \"KORVIA\", \"127.0.0.1\", 104 ] },\n"
                  "  \"LimitFindResults\": 0,\n  \"LimitFindInstances\": 0,\n  \"Plugins\": [],\n"
                  "  \"SaveJobs\": false,\n  \"DicomScpTimeout\": 600\n}\n";
        config.close();
        process = std::make_unique<Peer>(std::vector<std::string>{"/usr/sbin/Orthanc", (folder / "orthanc.json").string()});
        if (!Listening("ORTHANC", dicomPort, [this] { return process->running(); })) throw std::runtime_error("Orthanc does not start");
    }
};

// The maximum PDU the receiver offers (the toolkit's PDU_MAXIMUM_LENGTH): peers measured beside
// it offer the same, so both sides send PDUs of one size.
constexpr int kReceiverPdu = 64234;

// dcmtk's storescp writing every image it receives into `folder`, offering a maximum PDU of
// `pdu` bytes (its own default when 0); with `fork` a process of its own for each association.
struct StoreScp {
    int port = FreePort();
    std::unique_ptr<Peer> process;

    // `studyFolders`: each study's files in a folder of its own, made at its first image, as a
    // storing receiver files them
    explicit StoreScp(const fs::path& folder, int pdu = 0, bool fork = false, bool studyFolders = false) {
        fs::create_directories(folder);
        std::vector<std::string> arguments = {"storescp", "-aet", "STORESCP", "-od", folder.string()};
        if (pdu > 0) arguments.insert(arguments.end(), {"-pdu", std::to_string(pdu)});
        if (studyFolders) arguments.insert(arguments.end(), {"-su", "study", "-fe", ".dcm"});
        if (fork) arguments.push_back("--fork");
        arguments.push_back(std::to_string(port));
        process = std::make_unique<Peer>(std::move(arguments));
        if (!Listening("STORESCP", port, [this] { return process->running(); })) throw std::runtime_error("storescp does not start");
    }
};

// dcmtk's query/retrieve server on `files` (indexed by dcmqridx into its own database in `folder`),
// answering C-FIND as "DCMQRSCP" on a free port: a peer that sends every match of a large answer
// as dcmtk does, for the clients measured beside findscu on it.
struct DcmQrScp {
    // the studies one storage area holds, fixed when dcmqrscp is built (its configuration's
    // larger numbers are cut to it, with a warning)
    static constexpr std::size_t kMostStudies = 500;
    int port = FreePort();
    std::unique_ptr<Peer> process;

    static bool Installed() { return fs::exists("/usr/bin/dcmqrscp") && fs::exists("/usr/bin/dcmqridx"); }
    DcmQrScp(const fs::path& folder, const std::vector<std::string>& files) {
        const fs::path db = folder / "db";
        fs::create_directories(db);
        std::ofstream config(folder / "dcmqrscp.cfg");
        config << "NetworkTCPPort = " << port << "\nMaxPDUSize = " << kReceiverPdu
               << "\nMaxAssociations = 16\nHostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                  "AETable BEGIN\nDCMQRSCP " << db.string() << " RW (" << kMostStudies << ", 1024mb) ANY\nAETable END\n";
        config.close();
        for (std::size_t at = 0; at < files.size(); at += 500) {
            std::string command = "dcmqridx " + db.string();
            for (std::size_t i = at; i < std::min(files.size(), at + 500); ++i) command += " " + files[i];
            // it warns (and fails) on files it keeps despite its quota; the answers' count shows what it holds
            korvia::test::RunTool(command + " >/dev/null 2>&1", nullptr);
        }
        process = std::make_unique<Peer>(std::vector<std::string>{"dcmqrscp", "-q", "-c",
                                                                   (folder / "dcmqrscp.cfg").string(),
                                                                   std::to_string(port)});
        if (!Listening("DCMQRSCP", port, [this] { return process->running(); })) throw std::runtime_error("dcmqrscp does not start");
    }
};

// A /proc file's text; empty when it cannot be read (a process that ended as it was read gives an
// error, which a stream would throw).
inline std::string ProcText(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// CPU seconds (user and system) of this process's reaped children so far.
inline double ChildrenCpuSeconds() { return CpuSecondsOf(RUSAGE_CHILDREN); }

// CPU seconds (user and system) that process `pid` and the children it has waited for used so
// far; -1 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
    std::string text = ProcText("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // after the name: state is field 3; utime, stime, cutime, cstime are 14 to 17
    for (int i = 3; i <= 17 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of process `pid` with its children, living, ended or waited for. Waits (at most
// `seconds`) until every child has ended, as a forking server's do once their peers are gone.
inline double TreeCpuSeconds(pid_t pid, double seconds = 10) {
    auto children = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> list;
        for (pid_t child; in >> child;) list.push_back(child);
        return list;
    };
    auto ended = [](pid_t child) {
        std::string text = ProcText("/proc/" + std::to_string(child) + "/stat");
        std::size_t close = text.rfind(')');
        return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
    };
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<pid_t> list = children();
    while (Clock::now() < until && !std::all_of(list.begin(), list.end(), ended)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        list = children();
    }
    // children first: one waited for meanwhile is counted twice rather than missed
    double total = 0;
    for (pid_t child : list) total += std::max(0.0, ProcessCpuSeconds(child));
    double own = ProcessCpuSeconds(pid);
    return own < 0 ? -1 : total + own;
}

// storescu with the given files (a folder is searched, +sd +r) on one association; its exit code.
// TCP_NODELAY=1 must be in the environment.
inline int StoreScuFiles(const std::string& calledAE, int port, const std::vector<std::string>& files) {
    std::vector<std::string> arguments = {"storescu", "-aet", "BENCH", "-aec", calledAE, "+sd", "+r", "-R", "127.0.0.1", std::to_string(port)};
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunProgram(std::move(arguments), true);
}

// One association with all files of a folder; seconds, or -1 when it failed.
inline double StoreScu(const std::string& calledAE, int port, const fs::path& folder) {
    auto start = Clock::now();
    return StoreScuFiles(calledAE, port, {folder.string()}) == 0 ? Seconds(start) : -1;
}

}  // namespace korvia::bench
