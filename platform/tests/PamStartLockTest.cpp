// The test run's own lock around a pam_wrapper start: a holder that does not let go fails the
// waiting test after a bounded time, with a sentence naming it, instead of hanging it to its
// timeout; once the holder has gone the lock is taken at once.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "korvia/test/PamAccounts.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempFolder.h"
#include "korvia/test/Tools.h"

using korvia::test::PamAccounts;

namespace {

// A child process that holds the lock until it is killed.
pid_t HoldLock() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        const auto lock = PamAccounts::WrapperStart::StartLock();
        int fd = std::filesystem::is_directory(lock) ? ::open(lock.c_str(), O_RDONLY | O_DIRECTORY)
                                                     : ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return held ? child : -1;
}

void End(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(PamStartLock, AHolderThatDoesNotLetGoIsNamedAfterABoundedWaitAndItsEndFreesTheLock) {
    korvia::test::TempFolder runtime;
    // a run-time folder the run has not made yet (a listing of its tests), and the run's own
    for (const std::filesystem::path& folder : {runtime.path() / "not-yet", runtime.path()}) {
        SCOPED_TRACE(folder.string());
        korvia::test::ScopedEnv own("XDG_RUNTIME_DIR", folder.string());
        const pid_t holder = HoldLock();
        ASSERT_GT(holder, 0);
        const std::string named = "by process " + std::to_string(holder) + " (";

        try {
            PamAccounts::WrapperStart start(std::chrono::seconds(1));
            ADD_FAILURE() << "the lock was taken while another process held it";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
        // the launcher of preloaded test programs takes the same lock
        std::string out;
        EXPECT_EQ(korvia::test::RunTool("KORVIA_PAM_START_WAIT=1 '" PAM_LAUNCH "' '' /bin/true", &out), 1) << out;
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_NE(out.find("still held after 1 s"), std::string::npos) << out;

        End(holder);
        { PamAccounts::WrapperStart start(std::chrono::seconds(1)); }
        EXPECT_EQ(korvia::test::RunTool("KORVIA_PAM_START_WAIT=1 '" PAM_LAUNCH "' '' /bin/true", &out), 0) << out;
        if (folder != runtime.path()) {
            EXPECT_TRUE(std::filesystem::is_empty(runtime.path())) << "a file left behind";
        }
    }
}

}  // namespace
