#include <csignal>

#include "SiteBaseTestSupport.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/ServiceControl.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {
const std::string kAllPrograms = "DICOM 服务器,磁盘管理器,数据库监视器";
}

TEST(ServiceControl, ActionsMapToSupervisorCommandLines) {
    korvia::test::TempRoot root;
    SetText("Install Dir", "/apps");
    EXPECT_EQ(ServiceCommandLine(0), "\"/apps/bin/korvia-supervisor\" -i");
    EXPECT_EQ(ServiceCommandLine(1), "\"/apps/bin/korvia-supervisor\" -u");
    EXPECT_EQ(ServiceCommandLine(2), "\"/apps/bin/korvia-supervisor\" -s");
    EXPECT_EQ(ServiceCommandLine(3), "\"/apps/bin/korvia-supervisor\" -e");
    EXPECT_EQ(ServiceCommandLine(4), "korvia-kill /f korvia-supervisor");
    EXPECT_EQ(ServiceCommandLine(7), "\"/apps/bin/korvia-supervisor\"");
}

TEST(ServiceControl, NotInstalledServiceHasNoState) {
    SiteRoot site;
    EXPECT_EQ(QueryService(), SERVICE_STATE_UNKNOWN);
    SetText("Install Dir", (site.root.path() / "nowhere").string());
    EXPECT_EQ(ControlService(2), 0);
    auto texts = site.LogTexts("_MISC.LOG");
    EXPECT_TRUE(Contains(texts, "ControlService() failed: " + ServiceCommandLine(2)));
}

TEST(ServiceControl, InstallStartEndAndRemoveTheSupervisor) {
    SiteRoot site;
    SetText("Manually Stopped Process", kAllPrograms);
    auto state = [](std::uint32_t wanted) { return WaitFor([&] { return QueryService() == wanted; }, std::chrono::seconds(30)); };
    ASSERT_EQ(ControlService(0), 1);
    ASSERT_TRUE(state(SERVICE_STOPPED));
    ASSERT_EQ(ControlService(2), 1);
    ASSERT_TRUE(state(SERVICE_RUNNING));
    ASSERT_EQ(ControlService(3), 1);
    ASSERT_TRUE(state(SERVICE_STOPPED));
    ASSERT_EQ(ControlService(1), 1);
    ASSERT_TRUE(state(SERVICE_STATE_UNKNOWN));
}

// A start whose service ends before the starter saw it run (here: another body holds the
// service) answers from that end at once, not after waiting out its time for a state gone by.
TEST(ServiceControl, AStartWhoseServiceEndsAtOnceAnswersFromItsEnd) {
    SiteRoot site;
    auto held = platform::NamedMutex::Create("KorviaProcessManagerNT.Instance");
    ASSERT_TRUE(held);
    ASSERT_EQ(held->Lock(std::chrono::milliseconds(0)), platform::WaitResult::Signaled);
    auto run = [](const char* option) {
        platform::StartOptions options;
        options.arguments = {"korvia-supervisor", option};
        return platform::Process::Start(options)->Wait(std::chrono::seconds(10));
    };
    ASSERT_EQ(run("-i"), 0);
    EXPECT_EQ(run("-s"), 1) << "the body found the service held and ended";
    held->Unlock();
    EXPECT_EQ(run("-u"), 0);
}

TEST(ServiceControl, SupervisorRestartsADeadProgramAndStopsItAtTheEnd) {
    Station station;
    station.AddProgram("DiskWarden");
    SetText("Manually Stopped Process", "DICOM 服务器,数据库监视器");
    auto ready = platform::NamedEvent::Create("DiskWarden.Ready", platform::EventReset::Manual);
    ASSERT_TRUE(ready);

    platform::StartOptions install;
    install.arguments = {"korvia-supervisor", "-i"};
    ASSERT_EQ(platform::Process::Start(install)->Wait(std::chrono::seconds(10)), 0);
    auto query = [] {
        platform::StartOptions options;
        options.arguments = {"korvia-supervisor", "-q"};
        return platform::Process::Start(options)->Wait(std::chrono::seconds(10));
    };
    EXPECT_EQ(query(), 3) << "nothing runs yet";
    platform::StartOptions run;
    run.arguments = {"korvia-supervisor", "--interval", "100"};
    auto supervisor = platform::Process::Start(run);
    ASSERT_TRUE(supervisor);
    struct EndOnFailure {
        platform::Process& process;
        ~EndOnFailure() {
            if (process.IsRunning()) process.End(true);
            // only this station's copy: other tests run programs of the same name at the same time
            if (pid_t left = static_cast<pid_t>(CProcessManager::GetPID("DiskWarden")); left > 0) ::kill(left, SIGKILL);
        }
    } guard{*supervisor};

    ASSERT_EQ(ready->Wait(std::chrono::seconds(20)), platform::WaitResult::Signaled) << "started with the service";
    ASSERT_TRUE(WaitFor([] { return QueryService() == SERVICE_RUNNING; }));
    CProcessManager manager;
    pid_t first = static_cast<pid_t>(CProcessManager::GetPID("DiskWarden"));
    ASSERT_NE(first, 0);
    ready->Reset();
    ::kill(first, SIGKILL);
    ASSERT_EQ(ready->Wait(std::chrono::seconds(20)), platform::WaitResult::Signaled) << "restarted by the monitor";
    EXPECT_NE(static_cast<pid_t>(CProcessManager::GetPID("DiskWarden")), first);
    EXPECT_EQ(query(), 0) << "a running service is told, so a second start changes nothing";

    ::kill(supervisor->Id(), SIGTERM);
    EXPECT_EQ(supervisor->Wait(std::chrono::seconds(40)), 0);
    EXPECT_EQ(QueryService(), SERVICE_STOPPED);
    EXPECT_EQ(query(), 3);
    EXPECT_EQ(CProcessManager::GetPID("DiskWarden"), 0u) << "the service stops its programs as it ends";
}
