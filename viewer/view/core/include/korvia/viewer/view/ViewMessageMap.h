// The series view's message map: which window message or command reaches which handler. The
// first entry whose message (and, for commands, id range) matches wins; a message without an
// entry gets the platform's default handling. The extra mouse buttons and key presses have no
// entry: the pre-translation routes them. Headless; user-interface thread only.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "korvia/viewer/view/ViewKeyboard.h"

namespace korvia::viewer::view {

// Window messages of the map.
enum ViewMessageId : unsigned {
    kMsgDestroy = 0x0002,
    kMsgSize = 0x0005,
    kMsgEraseBackground = 0x0014,
    kMsgSetCursor = 0x0020,
    kMsgKeyUp = 0x0101,
    kMsgCommand = 0x0111,
    kMsgTimer = 0x0113,
    kMsgVScroll = 0x0115,
    kMsgMouseMove = 0x0200,
    kMsgLButtonDown = 0x0201,
    kMsgLButtonUp = 0x0202,
    kMsgLButtonDblClk = 0x0203,
    kMsgRButtonDown = 0x0204,
    kMsgRButtonUp = 0x0205,
    kMsgRButtonDblClk = 0x0206,
    kMsgMButtonDown = 0x0207,
    kMsgMButtonUp = 0x0208,
    kMsgMouseWheel = 0x020A,
    kMsgParentNotify = 0x0210,
    kMsgRedraw = 0x0953,  // private: wParam non-zero marks the view dirty
};

// Scroll-bar actions of kMsgVScroll (wParam).
enum ScrollAction : int { kScrollLineUp = 0, kScrollLineDown = 1, kScrollPageUp = 2, kScrollPageDown = 3, kScrollThumb = 5 };

// One message: wParam is the command id, the key, the timer id, the scroll action or the redraw
// flag; for mouse messages flags and point; position is the scroll thumb's, delta the wheel's.
struct ViewCall {
    unsigned message = 0;
    int wParam = 0;
    unsigned flags = 0;
    POINT point{};
    int position = 0;
    int delta = 0;
    int result = 0;  // the message's result where it has one
};

// The handlers. Those of this view live here; what the frame, printing, key images, the
// related-study retrieval and the thumbnail panel do comes through the hooks, and a hook that is
// not set answers as a stub: the user hears that the function is not available.
class SeriesViewHandlers {
public:
    SeriesViewHandlers(SeriesView& view, GraphicInput& input, ViewKeyboard& keyboard);
    virtual ~SeriesViewHandlers() = default;

    virtual bool OnLButtonDown(ViewCall& c);
    virtual bool OnLButtonUp(ViewCall& c);
    virtual bool OnLButtonDblClk(ViewCall& c);
    virtual bool OnMButtonDown(ViewCall& c);
    virtual bool OnMButtonUp(ViewCall& c);
    virtual bool OnDestroy(ViewCall& c);
    virtual bool OnMouseMove(ViewCall& c);
    virtual bool OnRButtonDown(ViewCall& c);
    virtual bool OnRButtonUp(ViewCall& c);
    virtual bool OnVScroll(ViewCall& c);
    virtual bool OnKeyUp(ViewCall& c);
    virtual bool OnEraseBkgnd(ViewCall& c);
    virtual bool OnSize(ViewCall& c);
    virtual bool OnRButtonDblClk(ViewCall& c);
    virtual bool OnMouseWheel(ViewCall& c);
    virtual bool OnTimer(ViewCall& c);
    virtual bool OnSetCursor(ViewCall& c);
    virtual bool OnFilePrint(ViewCall& c);
    virtual bool OnFilePrintPreview(ViewCall& c);
    virtual bool OnSelectSeries(ViewCall& c);
    virtual bool OnCloseMenu(ViewCall& c);
    virtual bool OnTooManySeries(ViewCall& c);
    virtual bool OnRelatedStudy(ViewCall& c);
    virtual bool OnSaveKeyImages(ViewCall& c);
    virtual bool OnDeleteKeyImage(ViewCall& c);
    virtual bool OnGraphicMenuCommand(ViewCall& c);
    virtual bool OnParentNotify(ViewCall& c);
    virtual bool OnRedraw(ViewCall& c);
    virtual bool OnThumbnailPanel(ViewCall& c);

    // ---- hooks
    // A double click while the window has several series selected, or shows its selection
    // exploded, toggles the exploded selection instead of zooming a tile.
    std::function<bool()> selectionExplodes;
    std::function<void()> toggleExplodedSelection;
    std::function<void(bool preview, bool direct)> print;
    std::function<bool()> closeViewMenu;  // false: no view menu was open
    // The related study of a context-menu command is requested for retrieval.
    std::function<void(int command)> requestRelatedStudy;
    std::function<void()> saveKeyImages, storeKeyImagesNow;
    // Spine labelling takes the cursor; false: it did not.
    std::function<bool(const ViewCall&)> labellingSetCursor;
    // The thumbnail panel floats at the pointer, inside the screen's work area.
    std::function<void(POINT screen)> floatThumbnailPanel;
    // The user is told (text, icon); unset: ViewEnv().message.
    std::function<void(const std::string& text, int icon)> message;

protected:
    void Unavailable(const char* what);
    void Tell(const std::string& text, int icon);

    SeriesView& view_;
    GraphicInput& input_;
    ViewKeyboard& keyboard_;
};

struct MessageMapEntry {
    unsigned message;
    int firstCommand, lastCommand;  // commands only; 0, 0 otherwise
    const char* handler;
    bool (SeriesViewHandlers::*call)(ViewCall&);
};

// The entries in map order.
std::span<const MessageMapEntry> SeriesViewMessageMap();
// The first matching entry; null: the platform's default handling.
const MessageMapEntry* FindMessageEntry(unsigned message, int wParam);
// Runs the handler of the first matching entry; false when none matched or the handler left
// the message to the platform.
bool DispatchViewMessage(SeriesViewHandlers& handlers, ViewCall& call);

}  // namespace korvia::viewer::view
