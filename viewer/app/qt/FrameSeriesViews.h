// The series window's views as the shell sees them: the arrivals of new images and the frame's
// tool steps by modality ask through the shell's series-view interface; new series that arrive
// for an open study are shown, the layout made again, and the views of that study refreshed.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

class ChildViews {
public:
    explicit ChildViews(view::window::qt::SeriesWindowFrame& window);
    ~ChildViews();

    int Count() const { return view::window::kPanes; }
    contracts::SeriesView* View(int index);
    // The view of the window's newest selection; the first selected view when the selection
    // list names none; null without a selected view.
    contracts::SeriesView* LastSelected();
    // A series just added to a study of the window: into the first empty pane of the grid.
    void ShowNewSeries(contracts::SeriesRef* series);
    // The active window makes its grid again for the series it shows now.
    void UpdateAfterNewSeries();
    // The study's key images again, and its views drawn with the images that came.
    void UpdateStudyAfterNewImages(const std::string& studyUID);

private:
    class Adapter;
    view::window::qt::SeriesWindowFrame& window_;
    std::array<std::unique_ptr<Adapter>, view::window::kPanes> views_;
};

}  // namespace korvia::viewer::app
