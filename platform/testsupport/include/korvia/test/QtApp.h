// The one QApplication of a widget test program, made at first use. Never destroyed: widgets of
// the tests may outlive it at exit.
#pragma once

#include <QApplication>

namespace korvia::test {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace korvia::test
