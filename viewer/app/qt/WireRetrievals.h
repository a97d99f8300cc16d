// Offline and nearline retrieval in the program: each series window's retrieval manager with the
// frame's status windows and waiting box, and the study manager's pause of the poller.
#pragma once

#include "korvia/viewer/studies/RelatedStudies.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

class MainFrame;

// hooks.retrievals: a manager per window over its document's tree, its status windows parented
// by the frame (shown done unless the screen lock is up), its waiting box over the study manager.
void WireRetrievals(MainFrame& frame, view::window::qt::FrameHooks& hooks);
// The process's poller as the study manager pauses it during a load.
studies::RetrievalPoller& OfflinePoller();

}  // namespace korvia::viewer::app
