// The frame's dialogs of the dialog kit: go to image (6123) over the selected views of the
// active series window.
#include <QMessageBox>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireToolBars.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/GotoImageDialog.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kGotoImage;
constexpr unsigned kTextImageNotFound = 59496;

// Adapts one series view to what the dialog asks of a view. It holds a reference and owns nothing,
// so the view must outlive the adapter; ShowGotoImage makes new adapters each time its list is
// asked for.
class PaneView final : public kit::GotoView {
public:
    explicit PaneView(view::SeriesView& view) : view_(view) {}
    bool IsSelected() const override { return view_.IsSelected(); }
    // A negative count reads as zero, so a loop over the images simply does not run.
    int ImageCount() const override { return std::max(view_.GetImageCount(), 0); }
    std::string InstanceNumber(int index) const override {
        // An index without an image gives an empty number instead of a null access.
        CImage* image = view_.GetImage(index);
        return image ? image->instanceNumber : std::string();
    }
    int FirstImage() const override { return view_.GetFirstImageIndex(); }
    void ShowFirst(int index) override {
        // the current tile keeps its place among the tiles
        const int columns = std::max(view_.GetTileColumns(), 1);
        // Measured before the first image changes, since the next call replaces the value it is
        // taken from. With first image 4, current image 6 and 2 by 2 tiles the offset is 2, so
        // ShowFirst(10) makes image 12 current. The clamp keeps the offset between 0 and 3 here;
        // its inner max keeps the upper bound from falling below the lower one when there are no
        // rows.
        const int offset = view_.GetCurrentImageIndex() - view_.GetFirstImageIndex();
        view_.SetFirstImageIndex(index);
        view_.SetCurrentImageIndex(index + std::clamp(offset, 0, std::max(columns * view_.GetTileRows() - 1, 0)));
        view_.FillTiles();
        view_.Rerender();
    }

private:
    view::SeriesView& view_;
};

void ShowGotoImage(FrameServices& frame) {
    kit::qt::CGotoImageDlg::Views views;
    // The callbacks copy this pointer because the dialog lives on after this function returns; the
    // frame must outlive the dialog.
    FrameServices* owner = &frame;
    views.blank = [owner] { return owner->IsActiveSeriesWindowBlank(); };
    views.views = [owner] {
        std::vector<std::unique_ptr<kit::GotoView>> out;
        // No active window, or one of another type, gives an empty list.
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(owner->GetActiveSeriesWindow());
        if (!window) return out;
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = window->Pane(i); pane && pane->isVisible())
                out.push_back(std::make_unique<PaneView>(pane->View()));
        return out;
    };
    views.notFound = [owner] {
        QMessageBox::information(&owner->DialogParent(), "Korvia", QString::fromStdString(kit::qt::KitText(kTextImageNotFound)));
    };
    new kit::qt::CGotoImageDlg(std::move(views), &frame.DialogParent());  // deletes itself when closed
}

}  // namespace

static bool IsDialogCommand(std::uint16_t command) { return command == kGotoImage; }

static bool RouteDialogCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsDialogCommand(command)) return false;
    ShowGotoImage(frame);
    return true;
}

void RegisterDialogsCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("dialogs", IsDialogCommand, [&frame](std::uint16_t command) { return RouteDialogCommand(frame, command); });
}

}  // namespace korvia::viewer::app
