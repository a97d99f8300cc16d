// The supervisor with the three programs of the build: a killed receiver comes back, one stopped
// by hand does not.
#include <signal.h>

#include <sstream>

#include "ServicesFixture.h"
#include "korvia/test/Xvfb.h"

namespace korvia::services::test {

TEST_F(ServicesTest, TheSupervisorRestartsAKilledReceiverButNotOneStoppedByHand) {
    // On a display, as at a workstation: the disk manager is built with the toolkit of its warning
    // window but shows none at its start, and has started all the same.
    std::unique_ptr<korvia::test::Xvfb> screen;
    if (korvia::test::Xvfb::Installed()) screen = std::make_unique<korvia::test::Xvfb>();
    SetText("Port", std::to_string(port_));
    sitebase::CProcessManager table;
    Peer supervisor({Program("korvia-supervisor"), "--interval", "100"});
    auto receiverUp = [&] { return sitebase::CProcessManager::IsProcessRunning("ImageReceiver.exe") && Listening(port_); };
    ASSERT_TRUE(WaitUntil(receiverUp)) << ProcessLog();
    EXPECT_TRUE(WaitUntil([] {
        return sitebase::CProcessManager::IsProcessRunning("DiskWarden.exe") &&
               sitebase::CProcessManager::IsProcessRunning("IndexWatch.exe");
    })) << ProcessLog();
    EXPECT_EQ(ProcessLog().find("Start failed"), std::string::npos) << ProcessLog();
    {
        std::istringstream log(ProcessLog());
        bool told = false;
        for (std::string line; std::getline(log, line);)
            told = told || (line.find("Start succeeded") != std::string::npos && line.find("DiskWarden") != std::string::npos);
        EXPECT_TRUE(told) << ProcessLog();
    }
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s", 1, 3)), 0);
    ASSERT_EQ(RowsOnceFiled(3), 3);  // filed before the kill below

    const pid_t first = static_cast<pid_t>(sitebase::CProcessManager::GetPID("ImageReceiver.exe"));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] {
        auto pid = static_cast<pid_t>(sitebase::CProcessManager::GetPID("ImageReceiver.exe"));
        return pid != first && pid != 0 && receiverUp();
    })) << ProcessLog();
    EXPECT_NE(ProcessLog().find("Monitor restarting"), std::string::npos);
    EXPECT_EQ(StoreScu(MakeStudy(work_ / "t", 2, 3)), 0);
    EXPECT_EQ(RowsOnceFiled(6), 6);

    // Stopped by hand: the stop clears its restart, and the manual list keeps it down after a kill.
    ASSERT_EQ(RunProgram({Program("ImageReceiver"), "-e", "-n"}, true), 0);
    ASSERT_TRUE(WaitUntil([] { return !sitebase::CProcessManager::IsProcessRunning("ImageReceiver.exe"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // ten supervisor rounds
    EXPECT_FALSE(sitebase::CProcessManager::IsProcessRunning("ImageReceiver.exe"));

    const std::string diskManager = sitebase::CProcessManager::GetProcessInfo("DiskWarden.exe").szDisplayName;
    SetText("Manually Stopped Process", diskManager);
    const pid_t warden = static_cast<pid_t>(sitebase::CProcessManager::GetPID("DiskWarden.exe"));
    ::kill(warden, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(sitebase::CProcessManager::IsProcessRunning("DiskWarden.exe"));

    EXPECT_EQ(supervisor.stop(SIGTERM), 0);
    EXPECT_FALSE(sitebase::CProcessManager::IsProcessRunning("IndexWatch.exe")) << "ended with the supervisor";
}

}  // namespace korvia::services::test
