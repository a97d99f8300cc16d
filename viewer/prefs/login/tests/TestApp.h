// One QApplication for every case of the test program.
#pragma once

#include <QApplication>

namespace korvia::viewer::login::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace korvia::viewer::login::test
