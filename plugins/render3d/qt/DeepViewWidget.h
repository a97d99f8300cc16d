// The 3-D view on screen: a widget that shows the renderer's off-screen picture at its own size
// and hands the mouse to the renderer's gestures (rotate, zoom, pan, windows, crop, slab).
#pragma once

#include <cstdint>
#include <vector>

#include <QWidget>

#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

class DeepViewWidget : public QWidget {
public:
    explicit DeepViewWidget(Ckv3DManager& renderer, QWidget* parent = nullptr);

    void SetToolMode(int mode) { toolMode_ = mode; }
    int ToolMode() const { return toolMode_; }
    // Frames drawn so far, and whether the last one could be drawn.
    int Frames() const { return frames_; }
    bool LastFrameDrawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Relay(QMouseEvent* event, bool moving, const char* action);

    Ckv3DManager& renderer_;
    std::vector<std::uint32_t> pixels_;
    int toolMode_ = 0;
    int frames_ = 0;
    bool drawn_ = false;
};

}  // namespace korvia::render3d
