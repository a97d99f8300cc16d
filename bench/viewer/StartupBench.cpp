// viewer_startup_bench [--studies N] [--rounds N]
//
// korvia's start-up on a large study index, beside aeskulap's (Debian's) on the same X server
// (Xvfb) in one run: a fresh data root whose SQLite index holds N studies (default 100000; one
// patient for every five studies, one series and one image row per study), then R rounds
// (default 7) of `korvia --startup-time`, each logged in through its PAM login with a test
// account (pam_wrapper) by typing the password as a person does. A round's figure is the time
// from the spawn to the login dialog drawn whole on screen plus the time from the password's
// Return to the study manager's list on screen: the person's typing is not in it. Where the dialog
// and its fields are is read once, in an untimed start before the rounds (the splash shown before
// the dialog is not taken for it); the timed starts type as soon as the dialog is drawn there.
// Beside it, R starts of a bare aeskulap to its window on screen, each round of aeskulap right
// after one of korvia's so that the load of a shared machine falls on both alike. Median, lowest
// and highest, of wall time and of the CPU time the program (with any process it started) used
// until its window was there.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// before Qt, whose keywords are macros
#include "IndexFill.h"

#include "../common/CpuTime.h"

#include "ProgramSession.h"
#include "XProbe.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Xvfb.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex::test;

namespace {

// The program's line, or empty when none came within `ms`.
std::string ReadLine(int fd, const char* prefix, int ms) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return {};
        text.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
            if (text.compare(0, std::strlen(prefix), prefix) == 0) return text.substr(0, at);
    }
    return {};
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The study manager shows its list: the frame (wider than the login dialog) with the manager's
// window over it and many rows of text in them. A row of text has some ink on a light ground: a
// window not painted yet (black) or the frame's dark ground is not text.
bool StudyListShown(const QImage& shot) {
    const QRect drawn = korvia::test::Drawn(shot);
    if (drawn.width() < 900 || drawn.height() < 600) return false;
    int rows = 0;
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        int ink = 0, samples = 0;
        for (int x = drawn.left(); x <= drawn.right(); x += 2, ++samples) ink += qGray(shot.pixel(x, y)) < 80;
        rows += ink > 10 && ink < samples / 2;
    }
    return rows > 200;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int studies = 100000, rounds = 7;
    for (korvia::bench::Options o(argc, argv, "usage: viewer_startup_bench [--studies N] [--rounds N]"); o.Next();)
        if (!o.Number("--studies", studies) && !o.Number("--rounds", rounds)) o.Refuse();
    if (!SqliteDriverInstalled()) {
        std::fprintf(stderr, "the SQLite ODBC driver is not installed\n");
        return 1;
    }
    IndexRoot index;
    SetText("AE Title", "KORVIAVIEW");
    auto filling = std::chrono::steady_clock::now();
    bench::FillStudies(*index.db, studies);
    std::printf("index: %lld studies, %lld patients (filled in %.1f s)\n",
                static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM \"Study\"")),
                static_cast<long long>(Count(*index.db, "SELECT COUNT(*) FROM \"Patient\"")),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());

    if (!korvia::test::Xvfb::Installed() || !korvia::test::HaveTool("xdotool") || !korvia::test::PamAccounts::Installed()) {
        std::fprintf(stderr, "needs Xvfb, xdotool and pam_wrapper\n");
        return 1;
    }
    korvia::test::Xvfb x("1280x1024x24");
    if (!x.Running()) {
        std::fprintf(stderr, "Xvfb does not start\n");
        return 1;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    korvia::bench::XProbe probe;
    auto blank = [&] { return korvia::test::Drawn(probe.Grab()).isEmpty(); };
    const std::string program = (platform::InstallDir() / "bin" / "korvia").string();
    std::vector<double> total, dialog, list, cpu, peer, peerCpu;
    const bool peerThere = korvia::test::HaveTool("aeskulap");
    if (!peerThere) std::printf("aeskulap is not installed: no peer figure\n");
    // Where the login dialog is and where its fields are, read once in a start of its own: the
    // timed starts type there as soon as the dialog is drawn, with no reading of the screen.
    struct {
        QRect dialog;
        korvia::test::ProgramSession::LoginFields fields;
    } learned;
    {
        korvia::test::ProgramSession session(program, [&] { return probe.Grab(); });
        session.Start();
        std::optional<korvia::test::ProgramSession::LoginFields> fields;
        if (!session.AwaitLoginDialog(30s) ||
            !korvia::test::Eventually([&] { return (fields = session.ReadLoginFields(index.root.path())).has_value(); },
                                      30s, 20ms)) {
            std::fprintf(stderr, "the login dialog's fields were not found\n");
            return 1;
        }
        learned.dialog = session.Dialog();
        learned.fields = *fields;
        session.Process().stop();
        korvia::test::Eventually(blank, 10s, 20ms);
    }
    for (int r = 0; r < rounds; ++r) {
        {
            korvia::test::ProgramSession session(program, [&] { return probe.Grab(); }, {"--startup-time"});
            session.Start(korvia::test::Peer::Output::Capture);
            const auto start = session.Started();  // not the wait for another test's preloaded start
            // the login dialog drawn whole where the untimed start found it: two pictures alike in
            // a row (the splash before it is drawn elsewhere), timed at the first of the two
            QImage before;
            Clock::time_point seen{};
            if (!korvia::test::Eventually([&] {
                    const QImage now = probe.Grab();
                    const auto at = Clock::now();
                    const bool whole = korvia::test::Drawn(now) == learned.dialog && !before.isNull() &&
                                       korvia::test::Changed(before, now, learned.dialog) == 0;
                    if (!whole) seen = at;
                    before = now;
                    return whole;
                }, 30s, 10ms)) {
                std::fprintf(stderr, "round %d: no login dialog within 30 s\n", r + 1);
                return 1;
            }
            const double toDialog = Ms(seen - start);
            const double cpuAtDialog = ProcessTreeCpuMs(session.Process().pid());
            if (!session.TypePasswordAt(learned.fields)) {
                std::fprintf(stderr, "round %d: the login dialog's fields were not found\n", r + 1);
                return 1;
            }
            const auto typed = Clock::now();
            const double cpuTyped = ProcessTreeCpuMs(session.Process().pid());
            if (!session.Until(StudyListShown, 120s, 10ms)) {
                korvia::test::KeepPicture(session.Last(), "korvia-startup-bench.png");
                std::fprintf(stderr, "round %d: no study list within 120 s of the login (see /tmp/korvia-startup-bench.png)\n", r + 1);
                return 1;
            }
            const double toList = Ms(Clock::now() - typed);
            // the CPU of the spawn to the dialog and of the login to the list, not of the typing
            const double used = cpuAtDialog + ProcessTreeCpuMs(session.Process().pid()) - cpuTyped;
            const std::string line = ReadLine(session.Process().output(), "korvia: main window shown", 1000);
            session.Process().stop();
            korvia::test::Eventually(blank, 10s, 20ms);
            total.push_back(toDialog + toList);
            dialog.push_back(toDialog);
            list.push_back(toList);
            cpu.push_back(used);
            std::printf("korvia, round %d: %.0f ms, CPU %.0f ms (spawn to login dialog %.0f ms, login to the study list %.0f ms; %s)\n",
                        r + 1, toDialog + toList, used, toDialog, toList,
                        line.empty() ? "no line of the program's" : line.c_str());
        }
        if (peerThere) {
            const auto start = Clock::now();
            korvia::test::Peer aeskulap({"aeskulap"});
            if (!korvia::test::Eventually([&] { return korvia::test::Drawn(probe.Grab()).width() > 300; }, 60s, 10ms)) {
                std::fprintf(stderr, "aeskulap, round %d: no window within 60 s\n", r + 1);
                return 1;
            }
            peer.push_back(Ms(Clock::now() - start));
            peerCpu.push_back(ProcessTreeCpuMs(aeskulap.pid()));
            aeskulap.stop();
            korvia::test::Eventually(blank, 10s, 20ms);
            std::printf("aeskulap, round %d: %.0f ms from spawn to its window, CPU %.0f ms\n", r + 1, peer.back(),
                        peerCpu.back());
        }
    }
    std::printf("korvia, start to the study list on %d studies, %d rounds: median %.0f ms (lowest %.0f, highest %.0f); "
                "to the login dialog median %.0f ms, login to the list median %.0f ms; CPU median %.0f ms\n",
                studies, rounds, Median(total), *std::min_element(total.begin(), total.end()),
                *std::max_element(total.begin(), total.end()), Median(dialog), Median(list), Median(cpu));
    if (!peer.empty())
        std::printf("aeskulap, start to its window, %d rounds: median %.0f ms (lowest %.0f, highest %.0f); CPU median %.0f ms\n",
                    rounds, Median(peer), *std::min_element(peer.begin(), peer.end()),
                    *std::max_element(peer.begin(), peer.end()), Median(peerCpu));
    return 0;
}
