// The About box: the program's version over the splash picture, the workstation's AE title and
// its network address.
#pragma once

#include <QDialog>

namespace korvia::viewer::app {

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent);
    // The first IPv4 address of this computer's host name; empty when it cannot be resolved.
    static QString HostAddress();
};

}  // namespace korvia::viewer::app
