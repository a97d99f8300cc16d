/*
 * Gives a desktop program a single running copy per socket path and a one-line channel into it,
 * plus small Qt helpers for windows, help and messages. Sender and listener both build the path
 * with InstanceSocketPath, so they meet when they use the same name and data root. A starting
 * program has to try ActivateRunningCopy before Listen, because Listen removes a socket file that
 * stands in its way. Received lines arrive through the Qt event loop, so nothing reaches the
 * callback until that loop runs.
 */
#include "DesktopApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <filesystem>

#include "korvia/platform/DataRoot.h"

namespace korvia::desktop {

std::string InstanceSocketPath(const std::string& name) {
    try {
        return (platform::EnsureFolder(platform::Folder::Run) / (name + ".sock")).string();
    } catch (...) {
        // An exception from EnsureFolder stops here, so trouble with the folder shows up later as
        // a failed connect or listen.
        return (platform::FolderPath(platform::Folder::Run) / (name + ".sock")).string();
    }
}

SingleInstance::SingleInstance(std::string name) : path_(InstanceSocketPath(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

namespace {

bool Send(const std::string& path, const std::string& line) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    // The waits block without an event loop, so this also works before the program enters its own.
    // Each step gets at most one second.
    if (!socket.waitForConnected(1000)) return false;
    std::string text = line + "\n";
    socket.write(text.data(), static_cast<qint64>(text.size()));
    bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return sent;
}

}  // namespace

bool SingleInstance::ActivateRunningCopy() { return Send(path_, "raise"); }

bool SendToRunningCopy(const std::string& name, const std::string& line) { return Send(InstanceSocketPath(name), line); }

bool SingleInstance::Listen(std::function<void(const std::string&)> onLine) {
    server_ = std::make_unique<QLocalServer>();
    // Owner and the korvia group only, as every named object of the suite.
    server_->setSocketOptions(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption);
    QString path = QString::fromStdString(path_);
    if (!server_->listen(path)) {
        // The first listen fails while an old socket file is still there, so the path is cleared
        // and tried once more.
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) return false;
    }
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onLine] {
        // One signal can stand for several waiting connections, hence the loop until none is left.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onLine] {
                // A line is short; a peer that sends more than a little is cut off.
                while (socket->canReadLine()) {
                    QByteArray line = socket->readLine(256).trimmed();
                    onLine(line.toStdString());
                }
                // After the loop only an unfinished line can remain. With 40 bytes left the socket
                // waits for more; with 300 it is dropped.
                if (socket->bytesAvailable() > 256) socket->abort();
            });
        }
    });
    return true;
}

void BringToFront(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    // The modal dialog is raised last, otherwise the window just raised could cover the dialog
    // that blocks it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
}

void ShowHelp(QWidget* parent) {
    std::filesystem::path help = platform::ShareDir() / "help" / "Korvia.html";
    // With the error code exists does not throw, and a failed check counts as a missing file.
    std::error_code ec;
    if (!std::filesystem::exists(help, ec) || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(help.string())))) {
        QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                             "Cannot find the Korvia.chm file. Check to see if the file exists in your Korvia "
                             "installation directory.  If it doesn't, you need to install it.");
    }
}

bool AskYesNo(QWidget* parent, const std::string& title, const std::string& question) {
    // No is the default button, so a hasty Enter never confirms.
    return QMessageBox::question(parent, QString::fromStdString(title), QString::fromStdString(question),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void Tell(QWidget* parent, const std::string& title, const std::string& message, bool information) {
    if (information)
        QMessageBox::information(parent, QString::fromStdString(title), QString::fromStdString(message));
    else
        QMessageBox::warning(parent, QString::fromStdString(title), QString::fromStdString(message));
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace korvia::desktop
