// Studies loaded in the background: each series window's retrieval manager of offline and
// nearline studies with the frame's status windows and waiting box, the study manager's pause of
// the poller, and the study manager's related-study searches on their own thread.
#pragma once

#include "korvia/viewer/studies/RelatedStudies.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

class FrameServices;

// hooks.retrievals: a manager per window over its document's tree, its status windows parented
// by the frame (shown done unless the screen lock is up), its waiting box over the study manager.
void WireRetrievals(FrameServices& frame, view::window::qt::FrameHooks& hooks);
// The process's poller as the study manager pauses it during a load.
studies::RetrievalPoller& OfflinePoller();
// The study manager's searches for related studies on a thread of their own: its questions come
// to the study manager dialog, the studies found are added on the interface thread, a load that
// waits for them shows "Searching for related studies..." until they are in.
void WireRelatedStudies(FrameServices& frame);

}  // namespace korvia::viewer::app
