// Message 2025 reaches the 3-D view through the viewer's window-message relay when the plug-in
// is built with it; a build without the viewer posts nothing.
#include "Dialogs.h"

#ifdef DEEPVIEW_WITH_RELAY
#include "korvia/viewer/WindowMessages.h"
#endif

namespace korvia::render3d {

void PostViewRedraw(ViewHandle view, int wParam, int lParam) {
#ifdef DEEPVIEW_WITH_RELAY
    if (view != 0 && viewer::IsWindow(view))
        viewer::PostWindowMessage(view, kRedrawMessage, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(wParam)),
                                  lParam);
#else
    (void)view, (void)wParam, (void)lParam;
#endif
}

}  // namespace korvia::render3d
