// For the programs with windows: SIGTERM and SIGINT end the program as closing its last window
// does. Every dialog's loop ends and main goes on to its end, which removes its sockets and its
// named objects. Included by Qt programs only; called first in main.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>

#include "korvia/platform/StopSignals.h"

namespace korvia::platform {

// Ends the program as closing its last window does, from any thread.
inline void QuitApplication() {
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
