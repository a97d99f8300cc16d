// Work that waits for a window's first picture: it runs once the first window `shown` accepts
// is exposed and drawn, and its picture is on the screen, so that it never holds that picture back.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <utility>

namespace korvia::viewer::app {

class AfterExposed : public QObject {
public:
    AfterExposed(std::function<bool(QWindow*)> shown, std::function<void()> work, QObject* parent = nullptr)
        : QObject(parent), shown_(std::move(shown)), work_(std::move(work)) {
        qApp->installEventFilter(this);
    }
    ~AfterExposed() override { qApp->removeEventFilter(this); }

    // On the heap: the object deletes itself once its work has run.
    static void Once(std::function<bool(QWindow*)> shown, std::function<void()> work, QObject* parent) {
        auto* after = new AfterExposed(std::move(shown), std::move(work), parent);
        after->deleteWhenDone_ = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = event->type() == QEvent::Expose ? qobject_cast<QWindow*>(watched) : nullptr;
        if (window && window->isExposed() && shown_(window)) {
            qApp->removeEventFilter(this);
            // after the window's paint; its picture is sent to the screen before the work starts
            QTimer::singleShot(0, this, [this] {
                QGuiApplication::sync();
                if (auto work = std::move(work_)) work();
                if (deleteWhenDone_) deleteLater();
            });
        }
        return false;
    }

private:
    std::function<bool(QWindow*)> shown_;
    std::function<void()> work_;
    bool deleteWhenDone_ = false;
};

}  // namespace korvia::viewer::app
