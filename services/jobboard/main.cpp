// JobBoard: the workstation's network job queue, refreshed every second.
#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "DesktopApp.h"
#include "JobBoardWidgets.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/QtStopSignals.h"

using namespace korvia;
using namespace korvia::jobboard;

int main(int argc, char** argv) {
    korvia::platform::QuitOnStopSignals();  // first: the threads started from here leave the signals to it
    QApplication app(argc, argv);
    // what Qt leaves of the command line: the job board takes no argument
    if (argc > 1) {
        platform::ReportUnknownOption(argv[0], argv[1], "usage: JobBoard\n");
        return platform::kUsageExitCode;
    }
    QApplication::setApplicationDisplayName(kJobBoardTitle);
    platform::TextTable texts = LoadJobBoardTexts();

    desktop::SingleInstance instance(kJobBoardInstance);
    if (instance.ActivateRunningCopy()) return 0;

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
    // Started from the viewer, whose window may fill the screen: it comes up in front of it.
    QTimer::singleShot(0, &window, [&window] { desktop::BringToFront(&window); });
    window.exec();
    SaveRemovalTimeout(timeout);
    return 0;
}
