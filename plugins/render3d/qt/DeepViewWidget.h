// The 3-D view on screen: a widget that shows the renderer's frames at its own size and hands the
// mouse to the renderer's gestures (rotate, zoom, pan, windows, crop, slab). In the window mode
// each paint asks for a frame (the quick one while a drag is in progress) and the renderer shows
// it here; in the off-screen mode the widget fetches the renderer's picture.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QWidget>

#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

class DeepViewWidget : public QWidget {
public:
    // `view` is the handle the renderer was given: the renderer finds this widget by it. Without
    // one the widget can show the off-screen picture only.
    DeepViewWidget(Ckv3DManager& renderer, ViewHandle view, QWidget* parent = nullptr);
    explicit DeepViewWidget(Ckv3DManager& renderer, QWidget* parent = nullptr) : DeepViewWidget(renderer, 0, parent) {}

    // A frame the renderer shows in the window.
    void SetFrame(QImage frame);
    const QImage& Frame() const { return frame_; }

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
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relay(QMouseEvent* event, bool moving, const char* action);

    Ckv3DManager& renderer_;
    std::vector<std::uint32_t> pixels_;
    int toolMode_ = 0;
    int frames_ = 0;
    bool drawn_ = false;
    bool dragging_ = false;
    bool presented_ = false;
    bool painting_ = false;
    QImage frame_;
};

}  // namespace korvia::render3d
