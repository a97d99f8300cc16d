#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include "korvia/platform/DataRoot.h"

namespace korvia::viewer::app {

namespace {

QString RunFile(const char* name) {
    std::filesystem::path run = platform::FolderPath(platform::Folder::Run);
    std::error_code ec;
    std::filesystem::create_directories(run, ec);
    return QString::fromStdString((run / name).string());
}

}  // namespace

std::future<std::unique_ptr<QLockFile>> SingleInstance::TryLockAhead() {
    return std::async(std::launch::async, [] {
        auto lock = std::make_unique<QLockFile>(RunFile("korvia-viewer.lock"));
        lock->setStaleLockTime(0);  // a lock whose holder died is taken over, whatever its age
        return lock->tryLock(0) ? std::move(lock) : nullptr;
    });
}

bool SingleInstance::Acquire() {
    if (ahead_.valid()) lock_ = ahead_.get();
    return lock_ != nullptr;
}

bool SingleInstance::ActivateRunning() {
    QLocalSocket socket;
    socket.connectToServer(RunFile("korvia-viewer.sock"));
    if (!socket.waitForConnected(3000)) return false;
    socket.write("activate\n");
    socket.flush();
    socket.waitForBytesWritten(3000);
    socket.waitForReadyRead(3000);  // the running viewer answers once it acted
    return true;
}

void SingleInstance::Listen(std::function<void()> onActivate) {
    onActivate_ = std::move(onActivate);
    QString name = RunFile("korvia-viewer.sock");
    QLocalServer::removeServer(name);  // a socket file left by a viewer that died
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(name);
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->readAll().startsWith("activate") && onActivate_) onActivate_();
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

}  // namespace korvia::viewer::app
