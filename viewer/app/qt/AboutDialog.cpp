#include "AboutDialog.h"

#include <QDialogButtonBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WireFiles.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Settings.h"

#ifndef KORVIA_VERSION
#define KORVIA_VERSION "0.0.0"
#endif

namespace korvia::viewer::app {

QString AboutDialog::HostAddress() {
    QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& address : info.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toString();
    return {};
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    QPixmap picture(QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvSplash.bmp")));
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
    connect(help, &QPushButton::clicked, this, [this] {
        HelpDialog dialog(this);
        dialog.exec();
    });
    layout->addWidget(buttons);
}

}  // namespace korvia::viewer::app
