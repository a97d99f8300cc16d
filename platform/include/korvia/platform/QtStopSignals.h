// For the programs with windows: SIGTERM and SIGINT end the program as closing its last window
// does. Every dialog's loop ends and main goes on to its end, which removes its sockets and its
// named objects. Included by Qt programs only; called first in main.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>

#include "korvia/platform/StopSignals.h"

namespace korvia::platform {

// Set by the first QuitApplication: a loop that shows one dialog after another asks it, as each
// dialog's loop returns at once from then on and would be shown again and again.
inline std::atomic<bool>& QuitAsked() {
    static std::atomic<bool> asked{false};
    return asked;
}

// Ends the program as closing its last window does, from any thread.
inline void QuitApplication() {
    QuitAsked() = true;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    else
        std::_Exit(0);  // before the program made anything
}

inline void QuitOnStopSignals() {
    OnStopSignals([] { QuitApplication(); });
}

}  // namespace korvia::platform
