#include "korvia/tools/QtProgressWindow.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cerrno>

#include "korvia/platform/Display.h"

namespace korvia::tools {

namespace {

class QtProgressWindow : public ProgressWindow {
public:
    QtProgressWindow(CProgressBar& bar, const char* caption) : bar_(bar), caption_(caption) {}

    void Run(const std::function<void()>& shown) override {
        static int argc = 1;
        static char name[] = "korvia-progress";
        static char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QWidget dialog;
        dialog.setFixedSize(340, 100);
        auto* layout = new QVBoxLayout(&dialog);
        auto* text = new QLabel(&dialog);
        auto* progress = new QProgressBar(&dialog);
        auto* cancel = new QPushButton(QString::fromUtf8(caption_), &dialog);
        layout->addWidget(text);
        layout->addWidget(progress);
        layout->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
            bar_.Cancel();
            dialog.close();
        });
        QObject::connect(&application, &QApplication::lastWindowClosed, [this] { bar_.Cancel(); });
        {
            std::lock_guard<std::mutex> hold(lock_);
            dialog_ = &dialog;
            text_ = text;
            progress_ = progress;
            cancel_ = cancel;
            app_ = &application;
        }
        dialog.show();
        shown();
        application.exec();
        std::lock_guard<std::mutex> hold(lock_);
        dialog_ = nullptr;
        app_ = nullptr;
    }

    void Update(const ProgressState& state) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!app_) return;
        QMetaObject::invokeMethod(
            dialog_,
            [this, state] {
                dialog_->setWindowTitle(QString::fromStdString(state.title));
                text_->setText(QString::fromStdString(state.text));
                progress_->setRange(state.low, state.high);
                progress_->setValue(state.position);
                cancel_->setEnabled(state.cancelEnabled);
            },
            Qt::QueuedConnection);
    }

    void Close() override {
        std::lock_guard<std::mutex> hold(lock_);
        if (app_) QMetaObject::invokeMethod(app_, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }

private:
    CProgressBar& bar_;
    const char* caption_;
    std::mutex lock_;
    QWidget* dialog_ = nullptr;
    QLabel* text_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QApplication* app_ = nullptr;
};

}  // namespace

std::unique_ptr<ProgressWindow> MakeQtProgressWindow(CProgressBar& bar, const char* cancelCaption) {
    // Asked for from a shell whose display is gone, the work goes on without the window.
    if (!platform::DisplayOrWorkWithout(program_invocation_short_name, "its progress window")) return nullptr;
    return std::make_unique<QtProgressWindow>(bar, cancelCaption);
}

}  // namespace korvia::tools
