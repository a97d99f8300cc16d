#include "WireImageCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "MainFrame.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/overlay/qt/OverlayPages.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

int CopySourceView(int count, const std::function<int(int)>& entry, const std::function<bool(int)>& selected) {
    int place = count > 0 ? count - 1 : 0;
    for (int tries = 0; tries <= 32; ++tries) {
        const int view = entry(place);
        if (view >= 0 && selected(view)) return view;
        if (place > 0) --place;
    }
    return -1;
}

namespace {

view::window::SeriesWindow* ActiveNonBlank(MainFrame& frame) {
    view::window::SeriesWindow* w = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    return w && !w->IsBlank() ? w : nullptr;
}

// The image with its graphics, drawn as the first view of the window is large, as a picture.
QImage Render(view::SeriesView& first, CImage& image, CSeriesSettings* settings, CImageAttributes& attributes) {
    const int width = first.ClientWidth() > 0 ? first.ClientWidth() : 512;
    const int height = first.ClientHeight() > 0 ? first.ClientHeight() : 512;
    std::vector<unsigned char> bits;
    if (!image.RenderToDC(bits, settings, &attributes, nullptr, 1, width, height) ||
        bits.size() < static_cast<std::size_t>(width) * height * 4)
        return {};
    // the bitmap's rows run bottom-up
    return QImage(bits.data(), width, height, width * 4, QImage::Format_RGB32).mirrored();
}

void Copy(MainFrame& frame) {
    view::window::SeriesWindow* window = ActiveNonBlank(frame);
    if (!window) {
        frame.ShowMessage(ViewerText(kTextCannotCopy), "Korvia");
        return;
    }
    try {
        const int index = CopySourceView(
            frame.GetSelectionCount(), [&frame](int place) { return frame.SelectionEntry(place); },
            [window](int view) {
                view::SeriesView* v = view < window->GetViewCount() ? window->GetView(view) : nullptr;
                return v && v->IsSelected();
            });
        if (index < 0) {
            frame.ShowMessage(ViewerText(kTextNoViewportShown), "Korvia");
            return;
        }
        view::SeriesView& source = *window->GetView(index);
        CImage* image = source.GetTileImage(source.GetCurrentTileRow(), source.GetCurrentTileColumn());
        CImageAttributes* attributes = source.GetTileAttributes(source.GetCurrentTileRow(), source.GetCurrentTileColumn());
        CSeriesSettings* settings = source.GetSeriesSettings();
        window->MarkAllSettingsUnused();
        if (ActiveNonBlank(frame) != window || !image || !attributes || !window->GetView(0)) return;
        const QImage picture = Render(*window->GetView(0), *image, settings, *attributes);
        if (picture.isNull()) throw KorviaException(kTextCannotCopy, "CMainFrame::OnEditCopy --> nothing drawn");
        QGuiApplication::clipboard()->setImage(picture);
    } catch (...) {
        frame.ShowMessage(ViewerText(kTextCannotCopy), "Korvia");
    }
}

// What the curve picker reaches of the frame: the first selected view's current image.
class CurvePickerHost : public LUTPickerHost {
public:
    explicit CurvePickerHost(MainFrame& frame) : frame_(frame) {}
    std::vector<std::string> CurrentImageCurveNames() override { return frame_.Commands().CurveNames(); }
    bool ApplyCurveToCurrentImage(const std::string& curve) override { return frame_.Commands().ApplyCurve(curve); }

private:
    MainFrame& frame_;
};

void ShowCurvePicker(MainFrame& frame) {
    // a new modeless picker each time, whatever the series windows show; it lists what it finds
    static CurvePickerHost* host = nullptr;
    if (!host) host = new CurvePickerHost(frame);
    auto* picker = new qt::LUTPickerDialog(host, &frame);
    picker->show();
}

}  // namespace

bool IsImageCommand(std::uint16_t command) { return command == kCopyCommand || command == kCurvePicker; }

bool RouteImageCommand(MainFrame& frame, std::uint16_t command) {
    if (command == kCurvePicker) {
        ShowCurvePicker(frame);
        return true;
    }
    if (command != kCopyCommand) return false;
    Copy(frame);
    return true;
}

}  // namespace korvia::viewer::app
