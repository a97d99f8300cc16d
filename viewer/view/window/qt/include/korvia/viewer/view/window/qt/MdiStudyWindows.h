// The study manager's series windows over an MDI area: the active child, new ones made by the
// main frame, and closing the active one through its own checks.
#pragma once

#include <QMdiArea>
#include <functional>

#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::view::window::qt {

class MdiStudyWindows : public studies::StudyWindows {
public:
    using Maker = std::function<SeriesWindowFrame*(bool hidden)>;
    MdiStudyWindows(QMdiArea& area, Maker make) : area_(area), make_(std::move(make)) {}

    studies::StudyWindow* Active() override { return dynamic_cast<SeriesWindowFrame*>(area_.currentSubWindow()); }
    studies::StudyWindow* Create(bool hidden) override { return make_ ? make_(hidden) : nullptr; }
    void Destroy(studies::StudyWindow* window) override {
        if (auto* frame = dynamic_cast<SeriesWindowFrame*>(window)) {
            frame->Model().SetCloseConfirmed(true);
            frame->close();
        }
    }
    bool CloseActive(bool markReplaced) override {
        auto* frame = dynamic_cast<SeriesWindowFrame*>(area_.currentSubWindow());
        if (!frame) return true;
        if (markReplaced) frame->MarkReplaced();
        return frame->close();
    }

private:
    QMdiArea& area_;
    Maker make_;
};

}  // namespace korvia::viewer::view::window::qt
