// The one QApplication of a widget test program, made at first use and named after the program.
// Never destroyed: widgets of the tests may outlive it at exit.
#pragma once

#include <QApplication>
#include <cerrno>

namespace korvia::test {

// offscreen: the tests draw off screen unless the environment names a platform
inline QApplication& QtApp(bool offscreen = false) {
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    if (offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    return *new QApplication(argc, argv);
}

}  // namespace korvia::test
