// The custom window/level and custom zoom dialogs: modeless, each OK writes the values into every
// selected view of the active series window and leaves the dialog open. The views come from the
// frame each time, so the dialog follows the selection while it stays open.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

class QSpinBox;

namespace korvia::viewer::kit::qt {
class CNumSpinCtrl;
}

namespace korvia::viewer::view {
class SeriesView;
}

namespace korvia::viewer::app {

// The selected views of the active, non-blank series window in index order; empty otherwise.
using SelectedViews = std::function<std::vector<view::SeriesView*>()>;

class CustomWindowLevelDialog : public QDialog {
public:
    CustomWindowLevelDialog(SelectedViews views, QWidget* parent);
    // The width and level shown, from the first selected view's current tile.
    void Reload();
    void Apply();
    QSpinBox* Width() const { return width_; }
    QSpinBox* Level() const { return level_; }

private:
    SelectedViews views_;
    QSpinBox* width_;
    QSpinBox* level_;
};

class CustomZoomDialog : public QDialog {
public:
    // `stored` receives each zoom applied (the profile's last custom zoom).
    CustomZoomDialog(SelectedViews views, std::function<void(double)> stored, QWidget* parent);
    void Reload();
    void Apply();
    kit::qt::CNumSpinCtrl* Zoom() const { return spin_; }

private:
    SelectedViews views_;
    std::function<void(double)> stored_;
    kit::qt::CNumSpinCtrl* spin_;
};

}  // namespace korvia::viewer::app
