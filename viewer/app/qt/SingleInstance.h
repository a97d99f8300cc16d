// One viewer per data root: a lock file held by the running viewer and a local socket on which
// it hears a second start and comes to the front. The socket is a plain Unix one: Qt's network
// module brought its Kerberos and proxy libraries into every start.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <future>
#include <memory>

class QSocketNotifier;

namespace korvia::viewer::app {

class SingleInstance : public QObject {
public:
    // The lock tried on a thread of its own from here on: its file is written and synced to the
    // disk meanwhile (up to 40 ms on a busy disk), which the rest of the start need not wait for.
    // Null when another viewer holds it.
    static std::future<std::unique_ptr<QLockFile>> TryLockAhead();
    explicit SingleInstance(std::future<std::unique_ptr<QLockFile>> ahead) : ahead_(std::move(ahead)) {}
    ~SingleInstance() override;
    // True when this process is the first viewer of the data root (waits for the lock's answer).
    bool Acquire();
    // Asks the running viewer to come to the front; false when it cannot be reached.
    static bool ActivateRunning();
    // Called on the user-interface thread when a second start knocks.
    void Listen(std::function<void()> onActivate);

private:
    void Answer(int client);

    std::future<std::unique_ptr<QLockFile>> ahead_;
    std::unique_ptr<QLockFile> lock_;
    QString socketPath_;
    int listener_ = -1;
    QSocketNotifier* knocks_ = nullptr;
    std::function<void()> onActivate_;
};

}  // namespace korvia::viewer::app
