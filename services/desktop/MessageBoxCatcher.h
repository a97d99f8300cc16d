// For widget tests: answers the message boxes a window opens, noting their texts.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

namespace korvia::desktop::test {

class MessageBoxCatcher {
public:
    // Each box shown from now on is answered with `button` (Yes, No or Ok).
    explicit MessageBoxCatcher(QMessageBox::StandardButton button = QMessageBox::Yes) : button_(button) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                texts.push_back(box->text().toStdString());
                QAbstractButton* answer = box->button(button_);
                if (!answer) answer = box->button(QMessageBox::Ok);
                if (answer) answer->click();
                else box->reject();
            }
        });
        timer_.start();
    }

    std::vector<std::string> texts;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
};

}  // namespace korvia::desktop::test
