// The start-up picture the frame shows while it starts (see MainFrame.cpp).
#pragma once

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/Startup.h"

namespace korvia::viewer::app {

// The borderless start-up picture with its progress bar; the frame closes it once the start is
// over, or it closes itself two seconds after it appeared where the start stopped short of that
// (a message of a failed start is not kept behind it).
class SplashWindow : public QWidget {
public:
    SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_DeleteOnClose);
        QString file = QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvSplash.bmp"));
        if (!picture_.load(file)) {
            picture_ = QPixmap(420, 340);
            picture_.fill(QColor(24, 40, 72));
            QPainter p(&picture_);
            p.setPen(Qt::white);
            QFont font = p.font();
            font.setPointSize(28);
            p.setFont(font);
            p.drawText(QRect(0, 80, 420, 120), Qt::AlignCenter, "Korvia");
        }
        resize(picture_.size());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = screen->geometry();
            int cx = Settings().DualMonitors ? r.width() / 4 : r.width() / 2;
            move(r.x() + cx - width() / 2, r.y() + r.height() / 2 - height() / 2);
        }
        QTimer::singleShot(2000, this, &QWidget::close);
    }
    void Step(int amount) {
        progress_.Step(amount);
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, picture_);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(180, 312, 170 - 1, 11 - 1);
        if (progress_.BarPixels() > 2) p.fillRect(181, 313, progress_.BarPixels() - 2, 9, Qt::black);
    }

private:
    QPixmap picture_;
    SplashProgress progress_;
};

}  // namespace korvia::viewer::app
