// One viewer per data root: a lock file held by the running viewer and a local socket on which
// it hears a second start and comes to the front.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>

namespace korvia::viewer::app {

class SingleInstance : public QObject {
public:
    SingleInstance();
    // True when this process is the first viewer of the data root.
    bool Acquire();
    // Asks the running viewer to come to the front; false when it cannot be reached.
    static bool ActivateRunning();
    // Called on the user-interface thread when a second start knocks.
    void Listen(std::function<void()> onActivate);

private:
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    std::function<void()> onActivate_;
};

}  // namespace korvia::viewer::app
