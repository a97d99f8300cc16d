// JobBoard: the workstation's network job queue, refreshed every second.
#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "DesktopApp.h"
#include "JobBoardWidgets.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/Display.h"
#include "korvia/platform/QtStopSignals.h"

using namespace korvia;
using namespace korvia::jobboard;

int main(int argc, char** argv) {
    if (platform::RefuseWithoutDisplay("JobBoard")) return platform::kNoDisplayExitCode;
    korvia::platform::QuitOnStopSignals();  // first: the threads started from here leave the signals to it
    QApplication app(argc, argv);
    // what Qt leaves of the command line: --behind alone, from a viewer that opens a study it
    // retrieves and whose image the queue must not cover
    const bool behind = argc == 2 && std::strcmp(argv[1], "--behind") == 0;
    if (argc > 2 || (argc == 2 && !behind)) {
        platform::ReportUnknownOption(argv[0], argv[argc - 1], "usage: JobBoard [--behind]\n");
        return platform::kUsageExitCode;
    }
    QApplication::setApplicationDisplayName(kJobBoardTitle);
    platform::TextTable texts = LoadJobBoardTexts();

    desktop::SingleInstance instance(kJobBoardInstance);
    // a running copy stays where it is for a copy started behind
    if (behind ? desktop::SendToRunningCopy(kJobBoardInstance, "keep") : instance.ActivateRunningCopy()) return 0;

    std::uint32_t timeout = LoadRemovalTimeout();
    JobBoardModel model(static_cast<int>(JobBoardLanguage()));
    JobBoardWindow window(model, timeout, texts);
    // "raise" from a second start; "slot <n>" from a writer that has just changed a job.
    instance.Listen([&window](const std::string& line) {
        if (line == "raise") {
            desktop::BringToFront(&window);
        } else if (line.rfind("slot ", 0) == 0) {
            char* end = nullptr;
            long long slot = std::strtoll(line.c_str() + 5, &end, 10);
            if (end && *end == '\0' && end != line.c_str() + 5) window.OnCopyData(slot);
        }
    });
    // Started from the viewer, whose window may fill the screen: it comes up in front of it,
    // or, started behind, under it without taking the focus.
    if (behind) {
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        QTimer::singleShot(0, &window, [&window] { window.lower(); });
    } else {
        QTimer::singleShot(0, &window, [&window] { desktop::BringToFront(&window); });
    }
    window.exec();
    SaveRemovalTimeout(timeout);
    return 0;
}
