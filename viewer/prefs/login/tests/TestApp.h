// One QApplication for every case of the test program.
#pragma once

#include <QApplication>
#include "korvia/test/QtApp.h"

namespace korvia::viewer::login::test {

inline QApplication& App() { return korvia::test::QtApp(); }

}  // namespace korvia::viewer::login::test
