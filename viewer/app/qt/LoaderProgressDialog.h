// The progress window of an image load before an operation that needs all the images: "Loading
// image n of m...", its bar and Cancel (Escape and closing the window cancel too; the window stays
// until the loader has stopped). Modeless, the caller runs the load on this thread and the loader
// pumps the window's events between images; modal (DoModal), the window starts the load on a
// thread of its own, at idle priority, and ends when it has finished.
#pragma once

#include <QString>
#include <atomic>
#include <exception>

#include "korvia/viewer/analysis/ImageLoader.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"

namespace korvia::viewer::app {

class CLoaderProgressDialog : public kit::qt::BasicProgressDialog, public analysis::LoaderProgress {
public:
    CLoaderProgressDialog(analysis::ImageLoader* loader, QWidget* parent, const QString& title = {});
    void SetLoader(analysis::ImageLoader* loader);
    // Runs the load on its own thread while the window is shown: QDialog::Accepted when every
    // image loaded, Rejected when the load was cancelled or failed; a loader's exception is
    // thrown again here, once the window has gone.
    int DoModal();
    bool IsModal() const { return modal_; }

    // ---- LoaderProgress (from the loader's thread too, when modal)
    void Pump() override;
    void Progress(int loaded, int total) override;
    void ShowCancelling() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { Cancel(); }

private:
    void Cancel();
    void ShowProgress(int loaded, int total);
    analysis::ImageLoader* loader_ = nullptr;
    bool modal_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
};

}  // namespace korvia::viewer::app
