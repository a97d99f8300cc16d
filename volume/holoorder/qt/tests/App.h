#pragma once

#include <QApplication>

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "holoorder_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}
