// The host's view windows found by their handle: a widget carries its handle in the
// "korviaViewHandle" property, so the plug-in needs nothing of the host but Qt.
#pragma once

#include <QWidget>

#include "Renderer.h"

namespace korvia::render3d {

inline constexpr const char* kViewHandleProperty = "korviaViewHandle";

// The widget of a view handle, or null.
QWidget* FindViewWidget(ViewHandle view);
// The screen position of the view's client origin; false when the handle names no widget.
bool ViewOrigin(ViewHandle view, QPoint& origin);

class QtViewWindows : public ViewWindows {
public:
    bool IsWindow(ViewHandle view) override;
    bool ClientSize(ViewHandle view, int& width, int& height) override;
    // A DeepViewWidget takes the frame as its picture; another widget gets it in the
    // "deepViewFrame" property (a QImage) and is repainted.
    void Present(ViewHandle view, const std::uint32_t* pixels, int width, int height) override;
};

}  // namespace korvia::render3d
