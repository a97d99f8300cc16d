// What the service program tests share: a fresh data root with its SQLite index, the toolkit
// started in the test under "MODALITY", and the service programs of the build run as peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CtFiles.h"
#include "IndexFixture.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/test/Tools.h"
#include "korvia/test/ToolkitFiles.h"

namespace korvia::services::test {

using namespace korvia::studyindex::test;
using korvia::test::Peer;
namespace fs = std::filesystem;

inline std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

// Waits for `done` to hold, checking every few milliseconds, at most `limit`.
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using korvia::test::Listening;

inline int OpenFds(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// What each descriptor of a process stands for, one a line: which one a failed count left open.
inline std::string FdTargets(pid_t pid) {
    std::error_code ec;
    std::vector<std::string> lines;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code linkError;
        lines.push_back(it->path().filename().string() + " " + fs::read_symlink(it->path(), linkError).string());
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The descriptors of a process that an association holds while it lasts: its socket, and files
// of the store it writes. The index's connections and the journal come and go with the index's
// state, not with an association.
inline int AssociationFds(pid_t pid, const fs::path& store) {
    std::error_code ec;
    int n = 0;
    const std::string inStore = store.string() + "/";
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        if (target.rfind("socket:", 0) == 0 || target.rfind(inStore, 0) == 0) ++n;
    }
    return n;
}

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        for (const char* tool : {"storescu", "echoscu", "findscu"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "MODALITY"));
        port_ = FreePort();
    }
    void TearDown() override {
        if (receiver_ && receiver_->running()) StopReceiver();
        receiver_.reset();
        sitebase::CQueueManager::ReleaseSharedMemory();
        sitebase::SOPQueue::ReleaseSharedMemory();
        DK_Library_Release();
    }

    // `launcher`: a command it runs under (one that takes capabilities away, say).
    void StartReceiver(std::vector<std::string> launcher = {}) {
        std::vector<std::string> args = std::move(launcher);
        for (std::string arg : {Program("ImageReceiver"), std::string("-s"), std::string("-n"), std::to_string(port_),
                                std::string("KORVIA"), index_->store.string()})
            args.push_back(std::move(arg));
        receiver_ = std::make_unique<Peer>(std::move(args));
        ASSERT_TRUE(receiver_->started());
        ASSERT_TRUE(WaitUntil([&] { return Listening(port_) || !receiver_->running(); })) << ProcessLog();
        ASSERT_TRUE(receiver_->running()) << ProcessLog();
    }
    // Stops it as the process table does; its exit code.
    int StopReceiver() {
        EXPECT_EQ(RunProgram({Program("ImageReceiver"), "-e", "-n"}, true), 0);
        return receiver_->wait(60);
    }
    int StoreScu(const fs::path& folder, std::string* output = nullptr, const char* calling = "MODALITY") {
        return korvia::test::RunTool(std::string("TCP_NODELAY=1 storescu -aet ") + calling + " -aec KORVIA +sd 127.0.0.1 " + std::to_string(port_) +
                                         " " + folder.string(),
                                     output);
    }
    std::int64_t Rows() { return Count(*index_->db, "SELECT COUNT(*) FROM Image"); }
    // The rows once `want` are there (or after WaitUntil's bound): images are indexed beside the
    // reception of the next one, so the last row can follow the peer's release by a moment.
    std::int64_t RowsOnceFiled(std::int64_t want) {
        WaitUntil([&] { return Rows() >= want; });
        return Rows();
    }
    std::int64_t Files() {
        std::int64_t n = 0;
        for (const auto& entry : fs::recursive_directory_iterator(index_->store))
            if (entry.is_regular_file() && entry.path().extension() == ".dcm") ++n;
        return n;
    }
    // The sizes of the temporary files in the store: the images being written, and the one an
    // association holds for its next image until it ends.
    std::vector<std::uintmax_t> TemporarySizes() {
        std::vector<std::uintmax_t> sizes;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(index_->store, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".part") sizes.push_back(it->file_size(ec));
        return sizes;
    }
    int Temporaries() { return static_cast<int>(TemporarySizes().size()); }
    // The receiver's open files in the store that have no name yet: spares linked once whole.
    int UnnamedFiles() {
        int n = 0;
        const std::string store = index_->store.string() + "/";
        std::error_code ec;
        const fs::path fds = "/proc/" + std::to_string(receiver_->pid()) + "/fd";
        for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code unread;
            const std::string target = fs::read_symlink(it->path(), unread).string();
            if (!unread && target.starts_with(store) && target.ends_with(" (deleted)")) ++n;
        }
        return n;
    }
    // The largest one's size: the bytes of the begun image written so far.
    std::uintmax_t LargestTemporary() {
        std::vector<std::uintmax_t> sizes = TemporarySizes();
        return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    }
    std::string ProcessLog() { return ReadFile(index_->logDir / "KORVIA_PROCESS.LOG"); }
    std::string DicomLog() { return ReadFile(index_->logDir / "KORVIA_DICOM.LOG"); }

    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    int port_ = 0;
    std::unique_ptr<Peer> receiver_;
};

}  // namespace korvia::services::test
