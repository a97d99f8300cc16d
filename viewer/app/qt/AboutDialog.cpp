/*
 * Fills the About box from top to bottom when it is constructed: splash picture, version, build
 * time, AE title, host address and buttons. The host name is looked up in the constructor itself,
 * so the box appears only after the lookup has returned.
 */
#include "AboutDialog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WireFiles.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Settings.h"

#ifndef KORVIA_VERSION
// Used only when the build does not define the version.
#define KORVIA_VERSION "0.0.0"
#endif

namespace korvia::viewer::app {

// The host's first IPv4 address, looked up by its name.
QString AboutDialog::HostAddress() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero at the end survives even if a long
    // name is cut off without one.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    addrinfo hints{};
    // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
    // Fixing the socket type keeps an address from being listed once for each type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address points into the list found, so it has to be turned into text before the list is
    // freed.
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? QString::fromLatin1(text) : QString();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    QPixmap picture(QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvSplash.bmp")));
    // A picture that cannot be loaded is null, and the box then simply starts with the version.
    if (!picture.isNull()) {
        auto* frame = new QLabel;
        frame->setPixmap(picture);
        layout->addWidget(frame);
    }
    QString version = QString::fromStdString(ViewerText(5044)) + " " + KORVIA_VERSION;
    setWindowTitle(version);
    layout->addWidget(new QLabel(version));
    layout->addWidget(new QLabel(QString::fromStdString(ViewerText(5045)).arg(__DATE__, __TIME__)));
    auto* ae = new QLineEdit(QString::fromStdString(sitebase::GetRegLocalMachineStr("AE Title", 0)));
    ae->setReadOnly(true);
    layout->addWidget(ae);
    auto* address = new QLineEdit(HostAddress());
    address->setReadOnly(true);
    layout->addWidget(address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // how to get help, shown over the About box
    QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
    // The help role does not trigger accepted, so the About box stays open beneath the modal help.
    connect(help, &QPushButton::clicked, this, [this] {
        HelpDialog dialog(this);
        dialog.exec();
    });
    layout->addWidget(buttons);
}

}  // namespace korvia::viewer::app
