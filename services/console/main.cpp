// ServiceConsole: the administrator's window on the background programs and their settings.
#include <QApplication>

#include "CompactionWatcher.h"
#include "ConsoleTexts.h"
#include "ConsoleWidgets.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/Display.h"
#include "DesktopApp.h"
#include "korvia/platform/QtStopSignals.h"

using namespace korvia;
using namespace korvia::console;

int main(int argc, char** argv) {
    if (platform::RefuseWithoutDisplay("ServiceConsole")) return platform::kNoDisplayExitCode;
    korvia::platform::QuitOnStopSignals();  // first: the threads started from here leave the signals to it
    QApplication app(argc, argv);
    // what Qt leaves of the command line: the console takes no argument
    if (argc > 1) {
        platform::ReportUnknownOption(argv[0], argv[1], "usage: ServiceConsole\n");
        return platform::kUsageExitCode;
    }
    QApplication::setApplicationDisplayName(kConsoleTitle);
    platform::TextTable texts = LoadConsoleTexts();

    desktop::SingleInstance instance("ServiceConsole");
    if (instance.ActivateRunningCopy()) return 0;
    instance.Listen([](const std::string& line) {
        if (line != "raise") return;
        QWidget* front = QApplication::activeModalWidget();
        if (!front) front = QApplication::activeWindow();
        if (!front) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) front = w;
        }
        desktop::BringToFront(front);
    });

    if (LimitedReviewRefuses()) {
        desktop::Tell(nullptr, kConsoleTitle, texts.Text(kTextLimitedMode));
        return 0;
    }

    ConsoleSettings settings = ConsoleSettings::Load();
    if (!settings.servicePassword.empty()) {
        PasswordDialog prompt(settings.servicePassword);
        if (prompt.exec() != QDialog::Accepted) return 0;
    }

    // The database monitor is about to compact: end as when the window is closed, so nothing is
    // kept open and the socket and named objects go too.
    CompactionWatcher watcher([] { korvia::platform::QuitApplication(); });

    auto system = MakeSiteConsoleSystem();
    ConsoleWindow* windowPointer = nullptr;
    ProcessConsole console(*system, settings, texts, ConsolePrompt{});
    ConsoleWindow window(console, [&] {
        SettingsPages pages(*system, settings, texts, MessageBoxPrompt(windowPointer));
        SettingsSheet sheet(pages, texts, windowPointer);
        sheet.exec();
    });
    windowPointer = &window;
    console.SetPrompt(MessageBoxPrompt(&window));
    window.exec();
    settings.Save();
    return 0;
}
