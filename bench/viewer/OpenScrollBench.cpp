// viewer_open_scroll_bench [--slices N] [--size S] [--notches N] [--rounds N] [--cycles N] [--only korvia|aeskulap]
//                          [--commands N] [--baseline PROGRAM] [--studies N] [--typist MS] [--keep-pictures]
//
// Opening a CT study and scrolling it, as a radiologist does, in korvia and beside it in aeskulap
// (Debian's), on the same files and the same X server (Xvfb, 1280 x 1024) in one run. The study
// (default 500 slices of 512 x 512, CtPhantom.h: each slice shows its own number) is in a fresh
// data root's index and store; `--studies N` puts N more studies into the index (default none),
// their patients' names after the phantom's, so that its row stays the list's first.
//
// Both are timed from the process start to the first image on screen. korvia: started and logged
// in through its PAM login (test accounts through pam_wrapper), the study double-clicked in the
// study manager's list as soon as the list shows it; the bench's own time on the way (its typing,
// and --typist's pause) is printed beside, and the double click to the first tile too; aeskulap's
// start has no such time, so the closing ratio is given with it in and taken out. Where the login's
// fields and the study's row are is read once, in an untimed start before the rounds; the timed
// starts act on each as soon as it is drawn there, with no wait for a still screen (the drawing of
// the login dialog, after the splash, and of the row are the program's time). aeskulap: started
// with the study's files on its command line
// (it has no list to open from); its bare start-up without files is printed beside. korvia's
// resident memory with the study list, once the first image shows and after the scroll is printed
// as well, and (preloader on) after the study is closed (the tool bar's Close Window) and opened
// again from the list, N times (default 20): after each close.
//
// Scrolling: korvia first in each round, then aeskulap with its window sized until its image on
// screen is as large as korvia's (both sizes printed), one wheel notch at a time over the
// image, each awaited until the screen shows the next slice's number (one row of the screen read
// after every notch), so every image counted was drawn. korvia scrolls with its preloader on and
// off ("Preloading Images Delta" 20 and 0). Goals: korvia opens and scrolls at least 2x as fast as
// aeskulap, and draws at least 100 images/s while scrolling with the preloader on. The rounds of
// the two programs are taken in turn, so that the load of a shared machine falls on both alike;
// beside each wall figure is the CPU time the program used for it (open: to the first image;
// scroll: per image drawn).
//
// Command latency: after the scroll, the frame's Invert command by its key ('n'), each press
// awaited until the image's middle row shows the body's grey gone (or back), is a command's way
// from the input through the frame's command routing to the first repaint. `--baseline PROGRAM`
// runs a second korvia (another build) in the same rounds, turn about, to set the two side by side.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// before Qt, whose keywords are macros
#include "CtPhantom.h"
#include "IndexFill.h"

#include "../common/CpuTime.h"

#include "PhantomScreen.h"
#include "ProgramSession.h"
#include "XProbe.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Xvfb.h"
#include "BenchOptions.h"

using namespace korvia;
using namespace korvia::studyindex::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A tile of the phantom is on screen: plenty of its water body's grey and its bone's white, and
// nothing of korvia's start-up picture (its ground's colour, where the install has no picture of
// its own) over it: an image is counted once it is seen whole.
bool PhantomShown(const QImage& shot, int bodyGrey) {
    int body = 0, bone = 0, splash = 0;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3) {
            const QRgb p = shot.pixel(x, y);
            const int g = qGray(p);
            body += std::abs(g - bodyGrey) <= 2;
            bone += g >= 250;
            splash += p == qRgb(24, 40, 72);
        }
    return body > 1500 && bone > 40 && splash < 50;
}

// A number of a process's status in /proc ("VmRSS" in kB, "Threads"), 0 when it does not say.
double ProcStatus(int pid, const char* field) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    const std::string format = std::string(field) + ": %lf";
    char line[256];
    double value = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, format.c_str(), &value) == 1) break;
    std::fclose(f);
    return value;
}
double ResidentMB(int pid) { return ProcStatus(pid, "VmRSS") / 1024; }
int Threads(int pid) { return static_cast<int>(ProcStatus(pid, "Threads")); }

struct ScrollFigures {
    int images = 0;
    double ms = 0;
    double cpuMs = 0;  // the program's, while it scrolled
    std::string failure;
    double PerSecond() const { return ms > 0 ? images * 1000.0 / ms : 0; }
};

// `notches` wheel notches over the image, one at a time, each awaited until the next slice's
// number shows (at most 5 s each, 10 s the first). The first notch turns the wheel towards the user; where that
// leaves the slice as it is (the first one shown may be the series' end that way), the wheel
// turns the other way.
ScrollFigures Scroll(bench::XProbe& probe, const test::PhantomScreen& screen, int bodyGrey, int notches, int pid) {
    ScrollFigures figures;
    const QRect r = screen.Rect();
    const int y = screen.CodeRowY();
    auto shown = [&] { return screen.SliceFromRow(probe.Row(r.left(), y, r.width()), bodyGrey); };
    std::optional<int> slice = shown();
    if (!slice) {
        figures.failure = "no slice number on screen before scrolling";
        return figures;
    }
    probe.MoveTo(r.center().x(), r.top() + r.height() / 4);
    probe.Sync();
    unsigned button = 5;
    auto start = Clock::now();
    double cpuStart = ProcessTreeCpuMs(pid);
    for (int i = 0; i < notches; ++i) {
        probe.Button(button);
        const auto deadline = Clock::now() + (i == 0 ? 10s : 5s);
        std::optional<int> now;
        while ((now = shown()) == slice)
            if (Clock::now() > deadline) break;
        if (now == slice && i == 0 && button == 5) {
            button = 4;  // the other way, and the time counted from there
            --i;
            start = Clock::now();
            cpuStart = ProcessTreeCpuMs(pid);
            continue;
        }
        if (now == slice) {
            test::KeepPicture(probe.Grab(), "korvia-open-scroll-bench.png");
            figures.failure = "slice " + std::to_string(*slice) + " stayed after notch " + std::to_string(i + 1) +
                              " (see /tmp/korvia-open-scroll-bench.png)";
            break;
        }
        if (!now) continue;  // caught between two pictures: looked at again after the next notch
        slice = now;
        ++figures.images;
    }
    figures.ms = Ms(Clock::now() - start);
    figures.cpuMs = ProcessTreeCpuMs(pid) - cpuStart;
    return figures;
}

// Where the image is once it is shown whole: located from its body's grey.
bool LocateImage(bench::XProbe& probe, test::PhantomScreen& screen, int bodyGrey, std::chrono::milliseconds limit) {
    return test::Eventually([&] { return screen.Locate(probe.Grab(), QRect(0, 0, 1280, 1024), bodyGrey) && screen.Slice(probe.Grab()); },
                            limit, 50ms);
}

std::string WindowOf(pid_t pid) {
    std::string id = test::ToolOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " | tail -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// `count` presses of the frame's Invert key over the image, each awaited until the middle row's
// body grey has gone (inverted) or come back: milliseconds from the press to that picture.
std::vector<double> CommandTimes(bench::XProbe& probe, const test::PhantomScreen& screen, int bodyGrey, int count,
                                 std::string& failure) {
    std::vector<double> times;
    const QRect r = screen.Visible();
    const int y = r.center().y();
    auto body = [&] {
        int n = 0;
        for (int g : probe.Row(r.left(), y, r.width())) n += std::abs(g - bodyGrey) <= 3;
        return n;
    };
    probe.MoveTo(r.center().x(), y);
    probe.Button(1);  // the view selected, the frame's keys reach it
    bench::Settled(probe, 500ms);
    const int shown = body();
    if (shown < r.width() / 8) {
        failure = "the body's grey is not on the image's middle row";
        return times;
    }
    for (int i = 0; i < count; ++i) {
        const bool inverting = i % 2 == 0;
        const auto press = Clock::now();
        probe.Key(XK_n);
        bool seen = false;
        while (Clock::now() - press < 5s)
            if ((body() < shown / 4) == inverting) {
                seen = true;
                break;
            }
        if (!seen) {
            failure = "press " + std::to_string(i + 1) + " of the Invert key showed no change";
            return times;
        }
        times.push_back(Ms(Clock::now() - press));
    }
    return times;
}

struct PeerFigures {
    double startMs = 0, openMs = 0, openCpuMs = 0;
    double fromStartMs = 0;  // process start to the first image
    double benchWaitsMs = 0;  // of it, the bench's own waits for a still screen, its reading of it and its typing
    double dialogMs = 0;      // korvia: start to the login dialog's first picture
    double loginMs = 0;       // Return to the study manager's window
    double rowMs = 0;         // that window to the study's row drawn in its list
    double listMB = 0;        // the study list shown, before the open
    double residentMB = 0;    // once the first image shows
    double scrolledMB = 0;    // after the scroll, the study still open
    std::vector<double> closedMB;  // after each open and close of the study that followed the scroll
    ScrollFigures scroll;
    QSize tile;  // the image's part on screen while it scrolled
    std::vector<double> commandMs;  // the Invert key to its picture, each press
    std::string failure;
};

PeerFigures Aeskulap(const std::vector<fs::path>& files, bench::XProbe& probe, const CtPhantom& phantom, int bodyGrey,
                     int notches, QSize tile) {
    PeerFigures f;
    {
        // bare start-up: the window with no files
        const auto start = Clock::now();
        test::Peer bare({"aeskulap"});
        if (!test::Eventually([&] { return test::Drawn(probe.Grab()).width() > 300; }, 60s, 20ms)) {
            f.failure = "aeskulap showed no window";
            return f;
        }
        f.startMs = Ms(Clock::now() - start);
        bare.stop();
    }
    test::Eventually([&] { return test::Drawn(probe.Grab()).isEmpty(); }, 10s, 20ms);
    std::vector<std::string> argv{"aeskulap"};
    for (const fs::path& file : files) argv.push_back(file.string());
    // Without a window manager aeskulap takes no wheel notch, key or scroll-bar click; a small
    // one (no title bars: each window fills the screen) gives it the input focus it waits for.
    std::unique_ptr<test::Peer> manager;
    if (test::HaveTool("matchbox-window-manager"))
        manager = std::make_unique<test::Peer>(std::vector<std::string>{"matchbox-window-manager", "-use_titlebar", "no"});
    const auto start = Clock::now();
    test::Peer viewer(argv);
    if (!test::Eventually([&] { return PhantomShown(probe.Grab(), bodyGrey); }, 120s, 10ms)) {
        f.failure = "aeskulap drew no image";
        return f;
    }
    f.openMs = f.fromStartMs = Ms(Clock::now() - start);
    f.openCpuMs = ProcessTreeCpuMs(viewer.pid());
    // The window manager has given aeskulap the input focus and the whole screen. With the manager
    // gone (the focus stays) the window is sized until its image is as large as korvia's tile,
    // so that both draw the same pixels for each image.
    const std::string window = WindowOf(viewer.pid());
    test::PhantomScreen screen(phantom);
    if (!LocateImage(probe, screen, bodyGrey, 20s)) {
        f.failure = "aeskulap's image was not found whole on screen";
        return f;
    }
    if (manager && tile.isValid()) {
        manager->stop();
        QSize size = test::Drawn(probe.Grab()).size();
        for (int step = 0; step < 6 && screen.Visible().size() != tile; ++step) {
            const QSize shown = screen.Visible().size();
            size += QSize(tile.width() - shown.width(), tile.height() - shown.height());
            test::RunTool("xdotool windowmove " + window + " 0 0 windowsize " + window + " " + std::to_string(size.width()) +
                          " " + std::to_string(size.height()));
            // the new size drawn: the image found again once the screen has settled
            bench::Settled(probe, 300ms);
            if (!LocateImage(probe, screen, bodyGrey, 20s)) {
                f.failure = "aeskulap's image was not found whole on screen after the window was sized";
                return f;
            }
        }
    }
    f.scroll = Scroll(probe, screen, bodyGrey, notches, viewer.pid());
    f.tile = screen.Visible().size();
    viewer.stop();
    test::Eventually([&] { return test::Drawn(probe.Grab()).isEmpty(); }, 10s, 20ms);
    return f;
}

// korvia on the data root of the bench: logged in, the study double-clicked in the study
// manager's list, the series window made as large as the frame allows, scrolled. The preloader
// looks `delta` images ahead ("Preloading Images Delta"; 0: no preloading).
// Where the login dialog's fields and the study's row are on screen, read once in a start before
// the timed ones, so that those spend no time reading the screen.
// --keep-pictures: the screen before and after korvia's scroll with the preloader on (as the
// baseline scrolls) goes to the temporary folder (korvia-scroll-before.png, korvia-scroll-after.png),
// to compare two builds' pictures.
bool keepPictures = false;
// --typist MS: the login typed MS after its dialog is drawn whole (default 0: at once), the
// time a person takes over it; the bench's wait, as the typing is.
std::chrono::milliseconds typist{0};

struct Learned {
    QRect dialog;  // the login dialog drawn whole
    std::optional<test::ProgramSession::LoginFields> login;
    std::optional<QRect> row;
};

// Some dark text in `area`: the row's word drawn.
bool Inked(const QImage& shot, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) dark += qGray(shot.pixel(x, y)) < 100;
    return dark >= 15;
}

PeerFigures Korvia(const std::string& program, bench::XProbe& probe, const CtPhantom& phantom, int bodyGrey, int notches,
                   int delta, const fs::path& work, int cycles, int commands, Learned& learned) {
    PeerFigures f;
    SetNumber("Preloading Images Delta", static_cast<std::uint32_t>(delta));
    test::ProgramSession session(program, [&] { return probe.Grab(); });
    session.Start();
    // from the program's start: not the wait for another test's preloaded start before it
    const auto start = session.Started();
    if (!session.AwaitLoginDialog(60s, 5ms)) {
        f.failure = "no login dialog";
        return f;
    }
    f.dialogMs = Ms(Clock::now() - start);
    // the fields typed into where they were read before, or as soon as their labels can be read
    auto waited = Clock::now();
    if (!learned.login) {
        test::Eventually([&] { return (learned.login = session.ReadLoginFields(work)).has_value(); }, 20s, 5ms);
        learned.dialog = session.Dialog();
    } else {
        // The first picture of a dialog's size may be the start-up's splash: the login dialog is
        // there once it is drawn where it was read, which is the program's time, not a wait of
        // the bench's. It is typed into at once, with no wait for a still screen.
        test::Eventually([&] { return test::Drawn(probe.Grab()) == learned.dialog; }, 20s, 5ms);
        f.dialogMs = Ms(Clock::now() - start);
        waited = Clock::now();
    }
    // a person takes a while to type the login: `typist` long after the dialog is drawn the keys come
    if (typist.count() > 0) std::this_thread::sleep_until(waited + typist);
    f.benchWaitsMs += Ms(Clock::now() - waited);
    if (!learned.login) {
        f.failure = "the login dialog's fields were not found";
        return f;
    }
    // typed through the server's XTEST as fast as it takes keys, so that the typist's pace (and
    // a tool started for each click and word) weighs on neither side: the typing is the bench's
    const auto typing = Clock::now();
    const QPoint corner = learned.dialog.topLeft();
    const QPoint name = corner + learned.login->name, password = corner + learned.login->password;
    if (!probe.FocusAt(learned.dialog.center().x(), learned.dialog.center().y())) {
        f.failure = "the login dialog took no keyboard focus";
        return f;
    }
    probe.MoveTo(name.x(), name.y());
    probe.Button(1);
    probe.ControlKey(XK_a);
    probe.Type(test::ProgramSession::kUser);
    probe.MoveTo(password.x(), password.y());
    probe.Button(1);
    probe.Type(test::ProgramSession::kPassword);
    probe.Key(XK_Return);
    probe.Sync();
    const auto returned = Clock::now();
    f.benchWaitsMs += Ms(returned - typing);
    if (!session.Until([](const QImage& s) { return test::Drawn(s).width() > 900; }, 60s, 5ms)) {
        f.failure = "no study manager";
        return f;
    }
    f.loginMs = Ms(Clock::now() - returned);
    f.startMs = Ms(Clock::now() - start);
    // the study's row double-clicked as soon as it is drawn where it was read before (its drawing
    // is the program's time), or as soon as it can be read (the reading is the bench's)
    waited = Clock::now();
    std::optional<QRect> patient;
    if (learned.row) {
        if (test::Eventually([&] { return Inked(probe.Grab(), *learned.row); }, 20s, 5ms)) patient = learned.row;
        f.rowMs = Ms(Clock::now() - waited);
    } else {
        test::Eventually([&] {
            const QImage manager = probe.Grab();
            patient = test::FindWord(manager, test::Drawn(manager), "Phantom", work);
            return patient.has_value();
        }, 20s, 5ms);
        learned.row = patient;
        f.benchWaitsMs += Ms(Clock::now() - waited);
    }
    if (!patient) {
        f.failure = "the study is not in the study manager's list";
        return f;
    }
    f.listMB = ResidentMB(session.Process().pid());
    test::XInput::MoveTo(patient->center());
    probe.Sync();
    const auto open = Clock::now();
    const double cpuOpen = ProcessTreeCpuMs(session.Process().pid());
    probe.Button(1, 2);
    if (!test::Eventually([&] { return PhantomShown(probe.Grab(), bodyGrey); }, 120s, 5ms)) {
        f.failure = "no image drawn";
        return f;
    }
    f.openMs = Ms(Clock::now() - open);
    f.fromStartMs = Ms(Clock::now() - start);
    f.openCpuMs = ProcessTreeCpuMs(session.Process().pid()) - cpuOpen;
    f.residentMB = ResidentMB(session.Process().pid());
    test::PhantomScreen screen(phantom);
    if (!LocateImage(probe, screen, bodyGrey, 20s)) {
        f.failure = "the image was not found on screen";
        return f;
    }
    const QRect visible = screen.Visible();
    const QImage shot = bench::Settled(probe, 1000ms);
    if (std::optional<QRect> title = test::FindWord(shot, QRect(0, visible.top() - 40, shot.width(), 38), "Phantom", work)) {
        test::XInput::Click(title->center(), test::XInput::Left, 2);
        bench::Settled(probe, 1000ms);
    }
    if (!LocateImage(probe, screen, bodyGrey, 20s)) {
        f.failure = "the image was not found on screen after the window grew";
        return f;
    }
    if (keepPictures && delta) test::KeepPicture(bench::Settled(probe, 500ms), "korvia-scroll-before.png");
    f.scroll = Scroll(probe, screen, bodyGrey, notches, session.Process().pid());
    f.scrolledMB = ResidentMB(session.Process().pid());
    f.tile = screen.Visible().size();
    if (keepPictures && delta) test::KeepPicture(bench::Settled(probe, 1500ms), "korvia-scroll-after.png");  // past the burst's end
    if (commands > 0) {
        std::string failure;
        f.commandMs = CommandTimes(probe, screen, bodyGrey, commands, failure);
        if (!failure.empty()) f.failure = "command latency: " + failure;
    }
    // the study closed (the tool bar's Close Window) and opened again from the list, `cycles` times
    for (int c = 0; c < cycles && f.failure.empty(); ++c) {
        const QImage bars = bench::Settled(probe, 300ms);
        const std::optional<QRect> close = test::FindWord(bars, QRect(0, 0, bars.width(), 100), "Close", work);
        if (!close) {
            test::KeepPicture(bars, "korvia-open-scroll-bench.png");
            f.failure = "no Close Window button (see /tmp/korvia-open-scroll-bench.png)";
            break;
        }
        test::XInput::Click(close->center(), test::XInput::Left, 1);
        if (!test::Eventually([&] { return !PhantomShown(probe.Grab(), bodyGrey); }, 20s, 20ms)) {
            test::KeepPicture(probe.Grab(), "korvia-open-scroll-bench.png");
            f.failure = "the study's window did not close (cycle " + std::to_string(c + 1) +
                        ", see /tmp/korvia-open-scroll-bench.png)";
            break;
        }
        const QImage list = bench::Settled(probe, 300ms);
        f.closedMB.push_back(ResidentMB(session.Process().pid()));
        // as it goes, so that a heap profiler can be attached to the pid between two cycles
        std::fprintf(stderr, "korvia %d, closed %d: resident %.1f MB, %d threads\n", session.Process().pid(), c + 1,
                     f.closedMB.back(), Threads(session.Process().pid()));
        const std::optional<QRect> row = test::FindWord(list, test::Drawn(list), "Phantom", work);
        if (!row) {
            test::KeepPicture(list, "korvia-open-scroll-bench.png");
            f.failure = "no study list after the close (cycle " + std::to_string(c + 1) +
                        ", see /tmp/korvia-open-scroll-bench.png)";
            break;
        }
        if (c + 1 == cycles) break;  // the last cycle ends closed
        test::XInput::MoveTo(row->center());
        probe.Sync();
        probe.Button(1, 2);
        if (!test::Eventually([&] { return PhantomShown(probe.Grab(), bodyGrey); }, 60s, 5ms)) {
            f.failure = "no image after opening again (cycle " + std::to_string(c + 2) + ")";
            break;
        }

    }
    session.Process().stop();
    test::Eventually([&] { return test::Drawn(probe.Grab()).isEmpty(); }, 10s, 20ms);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int slices = 500, size = 512, notches = 200, rounds = 1, cycles = 20, commands = 20, studies = 0;
    std::string only, baseline;
    static const char* const kUsage =
        "usage: viewer_open_scroll_bench [--slices N] [--size N] [--notches N] [--rounds N] [--only TEXT] [--cycles N]\n"
        "                                [--commands N] [--baseline PROGRAM] [--studies N] [--typist MS] [--keep-pictures]";
    for (korvia::bench::Options o(argc, argv, kUsage); o.Next();) {
        int typed = 0;
        if (o.Flag("--keep-pictures")) keepPictures = true;
        else if (o.Number("--typist", typed, 0)) typist = std::chrono::milliseconds(typed);
        else if (!o.Number("--slices", slices, 2) && !o.Number("--size", size) && !o.Number("--notches", notches) &&
                 !o.Number("--rounds", rounds) && !o.Text("--only", only) && !o.Number("--cycles", cycles) &&
                 !o.Number("--commands", commands) && !o.Text("--baseline", baseline) &&
                 !o.Number("--studies", studies, 0))
            o.Refuse();
    }
    notches = std::min(notches, slices - 1);
    if (!SqliteDriverInstalled() || !korvia::test::Xvfb::Installed() || !korvia::test::HaveTool("xdotool")) {
        std::fprintf(stderr, "needs the SQLite ODBC driver, Xvfb and xdotool\n");
        return 1;
    }
    IndexRoot index;
    SetText("AE Title", "KORVIAVIEW");
    CtPhantom phantom;
    phantom.slices = slices;
    phantom.rows = phantom.columns = size;
    phantom.spacing = 0.7 * 512 / size;
    std::vector<fs::path> files;
    {
        const auto start = Clock::now();
        Toolkit toolkit;
        files = phantom.Write(index.store);
        korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
        for (const fs::path& file : files)
            if (!updater.UpdateDatabase(file.string(), toolkit.app, true)) {
                std::fprintf(stderr, "%s is not indexed\n", file.c_str());
                return 1;
            }
        if (studies > 0) bench::FillStudies(*index.db, studies, "Zed^Pat");
        std::printf("study: %d CT images of %d x %d, written and indexed in %.1f s; %d more studies in the index\n", slices,
                    size, size, Ms(Clock::now() - start) / 1000, studies);
    }
    korvia::test::Xvfb x("1280x1024x24");
    if (!x.Running()) {
        std::fprintf(stderr, "Xvfb does not start\n");
        return 1;
    }
    ::unsetenv("QT_QPA_PLATFORM");
    bench::XProbe probe;
    // the body's grey at the files' window, as dcm2pnm draws it
    const QImage reference = test::PhantomScreen::Reference(files[0], phantom.center, phantom.width, index.root.path() / "ref.pgm");
    const int bodyGrey = reference.isNull() ? 102 : qGray(reference.pixel(reference.width() / 20, reference.height() / 2));

    if (only != "korvia" && !korvia::test::HaveTool("aeskulap")) {
        std::fprintf(stderr, "aeskulap is not installed\n");
        return 1;
    }
    auto perImage = [](const ScrollFigures& s) { return s.images > 0 ? s.cpuMs / s.images : 0; };
    std::vector<double> aeOpen, aeScroll, aeOpenCpu, aeImageCpu;
    std::vector<double> kvOpen, kvOpenNet, kvWaits, kvResident, kvScroll, kvScrollOff, kvOpenCpu, kvImageCpu, kvImageCpuOff;
    std::vector<double> kvCommand, baseCommand, baseOpen, baseScroll;
    const std::string program = (platform::InstallDir() / "bin" / "korvia").string();
    QSize korviaTile;  // korvia's image on screen while it scrolled: aeskulap's is made as large
    Learned learned;
    if (only != "aeskulap") {
        const PeerFigures f = Korvia(program, probe, phantom, bodyGrey, 1, 20, index.root.path(), 0, 0, learned);
        if (!f.failure.empty() || !learned.login || !learned.row) {
            std::fprintf(stderr, "korvia, the untimed start that reads where the fields and the row are: %s\n",
                         f.failure.empty() ? "not read" : f.failure.c_str());
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        if (only != "aeskulap")
            for (int delta : {20, 0}) {
                PeerFigures f = Korvia(program, probe, phantom, bodyGrey, notches, delta, index.root.path(), delta ? cycles : 0,
                                       delta ? commands : 0, learned);
                if (!f.failure.empty()) {
                    std::fprintf(stderr, "korvia, round %d (preloader %s): %s\n", r + 1, delta ? "on" : "off", f.failure.c_str());
                    return 1;
                }
                std::printf("korvia, round %d, preloader %s: start to the first image %.0f ms (the bench's own waits in it "
                            "%.0f ms); start and login to the study list %.0f ms; double click to the first tile %.0f ms "
                            "(CPU %.0f ms); resident %.0f MB; scrolled %d images (%dx%d on screen) in %.0f ms: %.1f images/s, "
                            "CPU %.2f ms an image%s%s\n",
                            r + 1, delta ? "on" : "off", f.fromStartMs, f.benchWaitsMs, f.startMs, f.openMs, f.openCpuMs,
                            f.residentMB, f.scroll.images, f.tile.width(),
                            f.tile.height(), f.scroll.ms, f.scroll.PerSecond(), perImage(f.scroll),
                            f.scroll.failure.empty() ? "" : "; ", f.scroll.failure.c_str());
                std::printf("korvia, round %d: start to the login dialog %.0f ms; Return to the study manager %.0f ms; "
                            "to the study's row in its list %.0f ms; double click to the first tile %.0f ms; "
                            "the bench's waits and typing %.0f ms\n",
                            r + 1, f.dialogMs, f.loginMs, f.rowMs, f.openMs, f.benchWaitsMs);
                std::printf("korvia, round %d: resident with the study list %.1f MB, at the first image %.1f MB, after the "
                            "scroll %.1f MB\n", r + 1, f.listMB, f.residentMB, f.scrolledMB);
                if (!f.closedMB.empty())
                    std::printf("korvia, round %d: resident after open and close cycle 1 %.1f MB, cycle %zu %.1f MB\n", r + 1,
                                f.closedMB.front(), f.closedMB.size(), f.closedMB.back());
                if (delta) korviaTile = f.tile;
                kvOpen.push_back(f.fromStartMs);
                kvOpenNet.push_back(f.fromStartMs - f.benchWaitsMs);
                kvWaits.push_back(f.benchWaitsMs);
                kvResident.push_back(f.residentMB);
                kvOpenCpu.push_back(f.openCpuMs);
                (delta ? kvScroll : kvScrollOff).push_back(f.scroll.PerSecond());
                (delta ? kvImageCpu : kvImageCpuOff).push_back(perImage(f.scroll));
                kvCommand.insert(kvCommand.end(), f.commandMs.begin(), f.commandMs.end());
                if (!f.commandMs.empty())
                    std::printf("korvia, round %d: the Invert key to its picture %.1f ms (median of %zu)\n", r + 1,
                                Median(f.commandMs), f.commandMs.size());
            }
        if (only != "korvia") {
            PeerFigures f = Aeskulap(files, probe, phantom, bodyGrey, notches, korviaTile);
            if (!f.failure.empty()) {
                std::fprintf(stderr, "aeskulap, round %d: %s\n", r + 1, f.failure.c_str());
                return 1;
            }
            // without a window manager aeskulap takes no wheel notch: its scroll shows no figure then
            std::printf("aeskulap, round %d: bare start-up %.0f ms; start with the files to the first image %.0f ms (CPU %.0f ms); "
                        "scrolled %d images (%dx%d on screen) in %.0f ms: %.1f images/s, CPU %.2f ms an image%s%s\n",
                        r + 1, f.startMs, f.openMs, f.openCpuMs, f.scroll.images, f.tile.width(), f.tile.height(),
                        f.scroll.ms, f.scroll.PerSecond(),
                        perImage(f.scroll), f.scroll.failure.empty() ? "" : "; ", f.scroll.failure.c_str());
            aeOpen.push_back(f.openMs);
            aeOpenCpu.push_back(f.openCpuMs);
            if (f.scroll.images > 0) {
                aeScroll.push_back(f.scroll.PerSecond());
                aeImageCpu.push_back(perImage(f.scroll));
            }
        }
        if (!baseline.empty()) {
            PeerFigures f = Korvia(baseline, probe, phantom, bodyGrey, notches, 20, index.root.path(), 0, commands, learned);
            if (!f.failure.empty()) {
                std::fprintf(stderr, "baseline, round %d: %s\n", r + 1, f.failure.c_str());
                return 1;
            }
            std::printf("baseline, round %d: start to the login dialog %.0f ms; Return to the study manager %.0f ms; "
                        "to the study's row in its list %.0f ms; double click to the first tile %.0f ms; "
                        "the bench's waits and typing %.0f ms\n",
                        r + 1, f.dialogMs, f.loginMs, f.rowMs, f.openMs, f.benchWaitsMs);
            std::printf("baseline %s, round %d: start to the first image %.0f ms; scrolled %.1f images/s; the Invert key to "
                        "its picture %.1f ms (median of %zu)\n",
                        baseline.c_str(), r + 1, f.fromStartMs, f.scroll.PerSecond(), Median(f.commandMs), f.commandMs.size());
            baseOpen.push_back(f.fromStartMs);
            baseScroll.push_back(f.scroll.PerSecond());
            baseCommand.insert(baseCommand.end(), f.commandMs.begin(), f.commandMs.end());
        }
    }
    if (!aeOpen.empty())
        std::printf("aeskulap: open %.0f ms, CPU %.0f ms; scroll %.1f images/s, CPU %.2f ms an image (medians)\n",
                    Median(aeOpen), Median(aeOpenCpu), Median(aeScroll), Median(aeImageCpu));
    if (!kvOpen.empty())
        std::printf("korvia: start to the first image %.0f ms (the bench's waits %.0f ms), double click to it CPU %.0f ms; "
                    "resident %.0f MB; scroll %.1f images/s with the preloader (CPU %.2f ms an image), "
                    "%.1f without (CPU %.2f ms an image) (medians)\n",
                    Median(kvOpen), Median(kvWaits), Median(kvOpenCpu), Median(kvResident), Median(kvScroll), Median(kvImageCpu), Median(kvScrollOff),
                    Median(kvImageCpuOff));
    if (!kvCommand.empty())
        std::printf("korvia: the Invert key to its picture %.1f ms (median of %zu)\n", Median(kvCommand), kvCommand.size());
    if (!baseCommand.empty())
        std::printf("baseline: start to the first image %.0f ms, scroll %.1f images/s, the Invert key to its picture %.1f ms "
                    "(median of %zu); korvia beside it: command %.2fx the baseline's time\n",
                    Median(baseOpen), Median(baseScroll), Median(baseCommand), baseCommand.size(),
                    Median(kvCommand) / std::max(0.001, Median(baseCommand)));
    // aeskulap's start has no waits of the bench in it (its files are on its command line): the
    // open's ratio is also given with korvia's taken out, what the program itself took
    if (!aeOpen.empty() && !kvOpen.empty())
        std::printf("korvia beside aeskulap, both from their start: open %.1fx as fast (%.1fx without the bench's waits on "
                    "korvia's side, which aeskulap's start has none of), scroll %s (goal: 2x each; and 100 images/s "
                    "with the preloader)\n",
                    Median(aeOpen) / std::max(1.0, Median(kvOpen)), Median(aeOpen) / std::max(1.0, Median(kvOpenNet)),
                    aeScroll.empty() ? "without a figure of aeskulap's"
                                     : (std::to_string(Median(kvScroll) / Median(aeScroll)).substr(0, 4) + "x as fast").c_str());
    return 0;
}
