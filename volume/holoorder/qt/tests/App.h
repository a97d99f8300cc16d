/*
 * Forwards to the test library's QApplication under a short name.
 */
#pragma once

#include <QApplication>
#include "korvia/test/QtApp.h"

inline QApplication& App() { return korvia::test::QtApp(); }
