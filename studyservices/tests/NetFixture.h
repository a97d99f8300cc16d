// What the network service tests share: an index in a fresh data root, the started toolkit under
// the AE title "KORVIA", a dispatcher on a free loopback port, image files made in code.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "AuditSink.h"
#include "Dispatcher.h"
#include "IndexFixture.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/test/Tools.h"
#include "korvia/test/ToolkitFiles.h"

namespace korvia::studyservices::test {

using namespace korvia::studyindex::test;

// Counts the pulses of an automatic-reset event: each pulse releases exactly one of the waiters
// under way, so `waiters` waits started before the work count up to that many pulses.
class PulseCounter {
public:
    PulseCounter(const char* name, int waiters) : event_(*platform::NamedEvent::Create(name, platform::EventReset::Auto)) {
        for (int i = 0; i < waiters; ++i)
            threads_.emplace_back([this] {
                if (event_.Wait(std::chrono::seconds(60)) == platform::WaitResult::Signaled) ++released_;
            });
        while (event_.WaiterCount() < waiters) std::this_thread::yield();
    }
    // The pulses so far, once `expected` have been counted or 30 s have passed (a released waiter
    // counts itself only when it runs); the waiters still waiting are released without counting.
    int Finish(int expected) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (released_ < expected && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        int counted = released_;
        int left = static_cast<int>(threads_.size()) - counted;
        for (int i = 0; i < left; ++i) {
            while (event_.WaiterCount() < 1) std::this_thread::yield();
            event_.Set();
            while (released_ < counted + i + 1) std::this_thread::yield();
        }
        for (auto& t : threads_) t.join();
        threads_.clear();
        return counted;
    }
    ~PulseCounter() {
        if (!threads_.empty()) Finish(0);
    }

private:
    platform::NamedEvent event_;
    std::vector<std::thread> threads_;
    std::atomic<int> released_{0};
};

class ServicesNet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        for (const char* tool : {"storescu", "echoscu"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "KORVIA"));
        port_ = FreePort();
        dispatcher_ = std::make_unique<Dispatcher>(library_, port_, &auditor_);
    }
    void TearDown() override {
        dispatcher_.reset();
        auditLog_.reset();
        sitebase::CQueueManager::ReleaseSharedMemory();
        sitebase::SOPQueue::ReleaseSharedMemory();
        DK_Library_Release();
    }
    // Audit entries go to the test's own audit service.
    void StartAudit() {
        auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, audit::kAdminKey);
        admin->SetDword("Audit Level", 1);
        admin->SetString("Auditor URI", audit::AuditPrefix() + std::to_string(sink_.port()) + "/AuditHost");
        auditLog_ = std::make_unique<audit::AuditLog>();
        auditLog_->SetSourceID("ImageReceiver");
        auditLog_->Connect();
        auditor_.auditLog = auditLog_.get();
    }
    fs::path Image(const std::string& name, const Attributes& attributes, std::size_t pixelBytes = 32) {
        fs::path path = work_ / name;
        MakeFile(path, attributes, pixelBytes);
        return path;
    }
    // storescu from "MODALITY" to the dispatcher with the files; its exit code.
    int StoreScu(const std::vector<fs::path>& files, std::string* output = nullptr) {
        std::string command = "storescu -v -aet MODALITY -aec KORVIA 127.0.0.1 " + std::to_string(port_);
        for (const auto& f : files) command += " " + f.string();
        return korvia::test::RunTool(command, output);
    }
    sitebase::QUEUEITEM QueueItem(const std::string& study, const char* type = "Receive") {
        sitebase::QUEUEITEM item{};
        std::snprintf(item.szIdentifier, sizeof item.szIdentifier, "%s", study.c_str());
        std::snprintf(item.szType, sizeof item.szType, "%s", type);
        sitebase::CQueueManager queue;
        int slot = sitebase::CQueueManager::FindItem(&item);
        if (slot >= 0) sitebase::CQueueManager::GetItem(slot, &item);
        else item.szStatus[0] = '\0';
        return item;
    }
    std::string DicomLog() { return ReadFile(index_->logDir / "KORVIA_DICOM.LOG"); }

    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    int port_ = 0;
    AuditSink sink_;
    std::unique_ptr<audit::AuditLog> auditLog_;
    SingleUseAudit auditor_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace korvia::studyservices::test
