/*
 * Routes window messages and menu commands of a series view to handler methods through one
 * constant table. DispatchViewMessage looks up the entry and calls its member function; a false
 * result leaves the message to the platform, and some handlers also set the result value in the
 * call. Mouse, timer and graphic-menu work is passed to the GraphicInput and key releases to the
 * ViewKeyboard, while scrolling and redrawing act on the view. Features living elsewhere are
 * reached through optional callbacks, and an unset one either shows a notice or is skipped.
 */
#include "korvia/viewer/view/ViewMessageMap.h"

#include <array>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/view/ViewSelection.h"

namespace korvia::viewer::view {

namespace {

using H = SeriesViewHandlers;

// Searched from the top, so the first matching entry wins and a new command range must not overlap
// an earlier one. Ranges include both ends: the entry for 261 to 311 takes both of these but not
// 312. The two ids matter only for kMsgCommand and are 0 elsewhere. Keep the array size equal to
// the number of entries: too small does not compile, and too large adds zeroed entries whose
// handler pointer is null.
constexpr std::array<MessageMapEntry, 35> kMap = {{
    {kMsgLButtonDown, 0, 0, "OnLButtonDown", &H::OnLButtonDown},
    {kMsgLButtonUp, 0, 0, "OnLButtonUp", &H::OnLButtonUp},
    {kMsgLButtonDblClk, 0, 0, "OnLButtonDblClk", &H::OnLButtonDblClk},
    {kMsgMButtonDown, 0, 0, "OnMButtonDown", &H::OnMButtonDown},
    {kMsgMButtonUp, 0, 0, "OnMButtonUp", &H::OnMButtonUp},
    {kMsgDestroy, 0, 0, "OnDestroy", &H::OnDestroy},
    {kMsgMouseMove, 0, 0, "OnMouseMove", &H::OnMouseMove},
    {kMsgRButtonDown, 0, 0, "OnRButtonDown", &H::OnRButtonDown},
    {kMsgRButtonUp, 0, 0, "OnRButtonUp", &H::OnRButtonUp},
    {kMsgVScroll, 0, 0, "OnVScroll", &H::OnVScroll},
    {kMsgKeyUp, 0, 0, "OnKeyUp", &H::OnKeyUp},
    {kMsgEraseBackground, 0, 0, "OnEraseBkgnd", &H::OnEraseBkgnd},
    {kMsgSize, 0, 0, "OnSize", &H::OnSize},
    {kMsgRButtonDblClk, 0, 0, "OnRButtonDblClk", &H::OnRButtonDblClk},
    {kMsgMouseWheel, 0, 0, "OnMouseWheel", &H::OnMouseWheel},
    {kMsgTimer, 0, 0, "OnTimer", &H::OnTimer},
    {kMsgSetCursor, 0, 0, "OnSetCursor", &H::OnSetCursor},
    {kMsgCommand, ids::kFilePrint, ids::kFilePrint, "OnFilePrint", &H::OnFilePrint},
    {kMsgCommand, 57608, 57608, "OnFilePrint", &H::OnFilePrint},
    {kMsgCommand, ids::kFilePrintPreview, ids::kFilePrintPreview, "OnFilePrintPreview", &H::OnFilePrintPreview},
    {kMsgCommand, ids::kSelectSeriesFirst, ids::kSelectSeriesLast, "OnSelectSeries", &H::OnSelectSeries},
    {kMsgCommand, 9998, 9998, "OnCloseMenu", &H::OnCloseMenu},
    {kMsgCommand, 9999, 9999, "OnTooManySeries", &H::OnTooManySeries},
    {kMsgCommand, 261, 311, "OnRelatedStudy", &H::OnRelatedStudy},
    {kMsgCommand, ids::kProfileFirst + 4, ids::kProfileFirst + 4, "OnSaveKeyImages", &H::OnSaveKeyImages},
    {kMsgCommand, ids::kProfileFirst + 5, ids::kProfileFirst + 5, "OnDeleteKeyImage", &H::OnDeleteKeyImage},
    {kMsgCommand, tools::kMenuMove, tools::kMenuMove, "OnGraphicMove", &H::OnGraphicMenuCommand},
    {kMsgCommand, tools::kMenuMoveAll, tools::kMenuMoveAll, "OnGraphicMoveAll", &H::OnGraphicMenuCommand},
    {kMsgCommand, tools::kMenuCopy, tools::kMenuCopy, "OnGraphicCopy", &H::OnGraphicMenuCommand},
    {kMsgCommand, tools::kMenuCopyAll, tools::kMenuCopyAll, "OnGraphicCopyToAllImages", &H::OnGraphicMenuCommand},
    {kMsgCommand, tools::kMenuDelete, tools::kMenuDelete, "OnGraphicDelete", &H::OnGraphicMenuCommand},
    {kMsgCommand, tools::kMenuDeleteAll, tools::kMenuDeleteAll, "OnGraphicDeleteAll", &H::OnGraphicMenuCommand},
    {kMsgParentNotify, 0, 0, "OnParentNotify", &H::OnParentNotify},
    {kMsgRedraw, 0, 0, "OnRedraw", &H::OnRedraw},
    {kMsgCommand, 8996, 8996, "OnThumbnailPanel", &H::OnThumbnailPanel},
}};

constexpr unsigned kTextTooManySeries = 325;
constexpr int kIconExclamation = 0x30;

}  // namespace

// The span refers to static data and stays valid for the life of the program, as do the entry
// pointers from FindMessageEntry.
std::span<const MessageMapEntry> SeriesViewMessageMap() { return kMap; }

const MessageMapEntry* FindMessageEntry(unsigned message, int wParam) {
    for (const MessageMapEntry& e : kMap) {
        if (e.message != message) continue;
        // A command outside this entry's range continues the search, since many entries share the
        // same message.
        if (message == kMsgCommand && (wParam < e.firstCommand || wParam > e.lastCommand)) continue;
        return &e;
    }
    return nullptr;
}

// False means either that no entry matched or that the handler declined; the caller cannot tell
// the two apart. The null test must come first, as the call goes through the entry.
bool DispatchViewMessage(SeriesViewHandlers& handlers, ViewCall& call) {
    const MessageMapEntry* entry = FindMessageEntry(call.message, call.wParam);
    return entry && (handlers.*(entry->call))(call);
}

// Keeps references only, so the view, the input and the keyboard must outlive this object.
SeriesViewHandlers::SeriesViewHandlers(SeriesView& view, GraphicInput& input, ViewKeyboard& keyboard)
    : view_(view), input_(input), keyboard_(keyboard) {}

// A handler's own message callback takes precedence over the one in ViewEnv. With neither set, the
// text is dropped silently.
void SeriesViewHandlers::Tell(const std::string& text, int icon) {
    if (message) message(text, icon);
    else if (ViewEnv().message) ViewEnv().message(text, icon);
}

// A function whose part of the program is not in this build: said so, nothing else happens.
void SeriesViewHandlers::Unavailable(const char* what) { Tell(std::string(what) + " is not available.", kIconExclamation); }

// The comma operator drops whatever the input call returns and yields true, so the platform does
// no handling of its own for this message. The handlers below written in this form work alike.
bool SeriesViewHandlers::OnLButtonDown(ViewCall& c) { return input_.OnButtonDown(kToolLeft, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnLButtonUp(ViewCall& c) { return input_.OnButtonUp(kToolLeft, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnMButtonDown(ViewCall& c) { return input_.OnButtonDown(kToolMiddle, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnMButtonUp(ViewCall& c) { return input_.OnButtonUp(kToolMiddle, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnRButtonDown(ViewCall& c) { return input_.OnButtonDown(kToolRight, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnRButtonUp(ViewCall& c) { return input_.OnButtonUp(kToolRight, c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnMouseMove(ViewCall& c) { return input_.OnMouseMove(c.flags, c.point.x, c.point.y), true; }
bool SeriesViewHandlers::OnMouseWheel(ViewCall& c) { return input_.OnMouseWheel(c.delta), true; }
bool SeriesViewHandlers::OnTimer(ViewCall& c) { return input_.OnTimer(c.wParam), true; }
bool SeriesViewHandlers::OnKeyUp(ViewCall& c) { return keyboard_.OnKeyUp(c.wParam), true; }

bool SeriesViewHandlers::OnLButtonDblClk(ViewCall& c) {
    // An unset callback counts as no, and the double click then zooms a tile.
    if (selectionExplodes && selectionExplodes()) {
        if (toggleExplodedSelection) toggleExplodedSelection();
        else Unavailable("Exploding the selected series");
        return false;  // the platform's handling follows
    }
    // The tile under the pointer has to be selected first, because ToggleTileZoom is given no
    // position.
    view_.SelectTileAt(c.point.x, c.point.y, false);
    view_.ToggleTileZoom();
    return true;
}

// The platform's own handling only.
bool SeriesViewHandlers::OnDestroy(ViewCall&) { return false; }
bool SeriesViewHandlers::OnRButtonDblClk(ViewCall&) { return false; }
bool SeriesViewHandlers::OnParentNotify(ViewCall&) { return false; }

// A page is as many images as there are tiles, so a view with 4 tiles moves by 4. The thumb case
// is the only one to use the position in the call. Unknown scroll codes do nothing but still count
// as handled.
bool SeriesViewHandlers::OnVScroll(ViewCall& c) {
    switch (c.wParam) {
    case kScrollLineUp: view_.Scroll(-1); break;
    case kScrollLineDown: view_.Scroll(1); break;
    case kScrollPageUp: view_.Scroll(-view_.GetTileCount()); break;
    case kScrollPageDown: view_.Scroll(view_.GetTileCount()); break;
    case kScrollThumb: view_.ScrollBarMoved(c.position); break;
    default: break;
    }
    return true;
}

// The view paints its whole client area itself: nothing is erased.
bool SeriesViewHandlers::OnEraseBkgnd(ViewCall& c) { return c.result = 1, true; }

bool SeriesViewHandlers::OnSize(ViewCall&) {
    // Marks the view before the platform's layout runs, so a repaint that follows does not reuse
    // an image made for the old size.
    view_.MarkDirty();
    return false;  // the platform lays the view out as well
}

bool SeriesViewHandlers::OnSetCursor(ViewCall& c) {
    // The result is set only if labelling chose the cursor; otherwise false lets the platform pick
    // one.
    if (labellingSetCursor && labellingSetCursor(c)) return c.result = 1, true;
    return false;
}

bool SeriesViewHandlers::OnFilePrint(ViewCall& c) {
    if (!print) return Unavailable("Printing"), true;
    // Two table entries lead here, and the second argument tells the callback whether command
    // 57608 was the one used. The first argument is true only for the preview handler.
    print(false, c.wParam == 57608);
    return true;
}

bool SeriesViewHandlers::OnFilePrintPreview(ViewCall&) {
    if (!print) return Unavailable("Print preview"), true;
    print(true, false);
    return true;
}

bool SeriesViewHandlers::OnSelectSeries(ViewCall& c) { return view_.OnSelectSeries(c.wParam), true; }

bool SeriesViewHandlers::OnCloseMenu(ViewCall&) {
    if (closeViewMenu) closeViewMenu();
    return true;
}

// The wording comes from the viewer's text table, with an English sentence as fallback so that the
// box is never blank.
bool SeriesViewHandlers::OnTooManySeries(ViewCall&) {
    std::string text = ViewerText(kTextTooManySeries);
    if (text.empty()) text = "Too many series for the menu.";
    Tell(text, kIconExclamation);
    return true;
}

bool SeriesViewHandlers::OnRelatedStudy(ViewCall& c) {
    // Only from an open view menu, whose records the command indexes.
    if (closeViewMenu && !closeViewMenu()) return true;
    if (requestRelatedStudy) requestRelatedStudy(c.wParam);
    else Unavailable("Retrieving a related study");
    return true;
}

bool SeriesViewHandlers::OnSaveKeyImages(ViewCall&) {
    // A view outside a series window swallows the command without a notice; the notice is kept for
    // an unset callback.
    if (!view_.GetSeriesWindow()) return true;
    if (saveKeyImages) saveKeyImages();
    else Unavailable("Saving key images");
    return true;
}

bool SeriesViewHandlers::OnDeleteKeyImage(ViewCall&) {
    if (!view_.GetSeriesWindow()) return true;
    if (storeKeyImagesNow) storeKeyImagesNow();
    else Unavailable("Deleting a key image");
    return true;
}

// Six table entries share this handler, and the command id in wParam tells the input which graphic
// action was chosen.
bool SeriesViewHandlers::OnGraphicMenuCommand(ViewCall& c) { return input_.OnGraphicCommand(c.wParam), true; }

// A nonzero wParam asks for the image to be rebuilt, and the mark must be set before UpdateView to
// count for this update. With 0 the view is only updated.
bool SeriesViewHandlers::OnRedraw(ViewCall& c) {
    if (c.wParam) view_.MarkDirty();
    view_.UpdateView();
    c.result = 1;
    return true;
}

bool SeriesViewHandlers::OnThumbnailPanel(ViewCall& c) {
    if (floatThumbnailPanel) floatThumbnailPanel(c.point);
    else Unavailable("The thumbnail panel");
    return true;
}

}  // namespace korvia::viewer::view
