/*
 * Runs an interactive labelling mode on one selected series view: the dialog's controls become a
 * LabelConfig, StartLabelMode hands a copy to a LabelMode, and that object filters the view's
 * input and draws the pending label until the list is used up or something ends it. TheSpine
 * returns the one shared record that ties dialog, configuration and running mode together. The
 * frame comes in through the registered labelling command, through the Labelling interface set by
 * WireSpine, and through UpdateSpineState, which makes the dialog follow the mouse button that
 * carries the labelling tool. A mode often ends from inside its own event handling, so it is first
 * marked as ended and deleted later, and lookups go through ModeOf, which skips an ended one.
 */
#include "WireSpine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

#include "FrameServices.h"
#include "korvia/sitebase/ui/SmartPositionDialog.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/spine/LabelConfig.h"
#include "korvia/viewer/spine/LabelRouting.h"
#include "korvia/viewer/spine/NextLabel.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using view::qt::SeriesViewWidget;
using view::window::qt::SeriesWindowFrame;

using ids::kSpineLabelling;
// Text shown when label mode is asked for while the selection is not exactly one view with a
// series in it.
constexpr unsigned kTextSelectOneView = 433;
constexpr int kCopyToAllImages = 420;
// The user's labelling options and labels: one text in the profile.
constexpr std::uint16_t kLabelConfigGroup = 4101, kLabelConfigElement = 1;

// The result is null both when no series window is active and when the active one is of another
// class; callers pass it on to functions that accept null.
SeriesWindowFrame* ActiveSpineWindow(FrameServices& frame) {
    return dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
}

// A selected pane that is hidden does not count, so it cannot turn a single visible selection into
// an ambiguous one.
std::vector<SeriesViewWidget*> SelectedSpinePanes(SeriesWindowFrame& window) {
    std::vector<SeriesViewWidget*> panes;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (SeriesViewWidget* p = window.Pane(i); p && p->isVisible() && p->View().IsSelected()) panes.push_back(p);
    return panes;
}

// The returned function keeps a reference to the frame and must not outlive it. It asks for the
// toolbar manager at each call, so it sees tool changes made since it was created, and it answers
// -1 while there is no manager.
spine::ToolOfButton ToolsOf(FrameServices& frame) {
    return [&frame](int type) {
        ui::CKorviaToolBarManager* m = frame.MainToolBarManager();
        return m ? m->GetActiveTool(type) : -1;
    };
}

// Other buttons give 0, which ToolOn turns into -1, so they never count as the labelling button.
int ButtonType(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return spine::kButtonLeft;
    case Qt::RightButton: return spine::kButtonRight;
    case Qt::MiddleButton: return spine::kButtonMiddle;
    case Qt::BackButton: return spine::kButtonX1;
    case Qt::ForwardButton: return spine::kButtonX2;
    default: return 0;
    }
}

// The bits are laid out like the Windows MK_ flags, which the masks further down rely on. The left
// button held with Ctrl gives 0x1 | 0x8 = 0x9. For a release Qt's buttons() no longer holds the
// released button, so a mouse bit set then means that another button is still down.
unsigned KeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    return (b & Qt::LeftButton ? 0x1u : 0) | (b & Qt::RightButton ? 0x2u : 0) | (m & Qt::ShiftModifier ? 0x4u : 0) |
           (m & Qt::ControlModifier ? 0x8u : 0) | (b & Qt::MiddleButton ? 0x10u : 0) | (b & Qt::BackButton ? 0x20u : 0) |
           (b & Qt::ForwardButton ? 0x40u : 0);
}

// Right and bottom edges are exclusive: with left 0 and right 512, x = 511 is inside and 512 is
// not. An empty RECT therefore contains no point, which OnMouseMove uses to switch off the image
// area.
bool Inside(const RECT& r, QPoint p) { return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom; }

void StopLabelMode(SeriesWindowFrame* window, bool uncheck);

// Label mode on one view. The next label follows the pointer over the view and is drawn above
// everything else: with arrows the head lies at the pointer and the tail, which carries the text,
// points away from the patient's midline (towards the back on sagittal and axial images) unless
// a drag set it; a drag longer than a handle fixes the tail's direction and length for the rest of
// the mode. Releasing the labelling button leaves a copy on the image under it. The view's input
// passes here first: presses and releases of the labelling button place labels, the wheel and the
// scroll bar step through them, the graphic tools wait, and a click in another view, a double
// click or Escape ends the mode.
class LabelMode : public QObject {
public:
    // The pane is the QObject parent, so the mode goes away with it. The configuration is taken by
    // value and consumed label by label, so placing labels leaves the dialog's own choice as it
    // was.
    LabelMode(FrameServices& frame, SeriesWindowFrame& window, SeriesViewWidget& pane, spine::LabelConfig config)
        : QObject(&pane), frame_(frame), window_(&window), pane_(&pane), config_(std::move(config)) {
        // Kept as a bare address and only compared later: StillLabelled takes a different address
        // as a sign that the view shows something else.
        startSettings_ = pane.View().GetSeriesSettings();
        // The filter goes on every pane, not just the labelled one, because a press in a
        // neighbouring pane has to end the mode.
        for (int i = 0; i < view::window::kPanes; ++i)
            if (SeriesViewWidget* p = window.Pane(i)) p->installEventFilter(this);
        pane.paintOver = [this](CDC& dc) { Draw(dc); };
        // A scroll code without a step goes on to the view. The others act as a wheel step with no
        // keys held, so the Ctrl exception in OnWheel does not apply to the scroll bar.
        pane.scrollFilter = [this](int code) {
            const int step = spine::ScrollStep(code);
            return step != 0 && OnWheel(0, step);
        };
        pane.setCursor(Qt::CrossCursor);
        // The graphic must exist before SetPosition uses it. Starting at the centre shows the
        // label before the first pointer move; if there is no image there, image_ stays null and
        // Draw paints nothing.
        Create();
        const QPoint centre = pane.rect().center();
        SetPosition(centre);
        RedrawNow();
    }
    ~LabelMode() override { Detach(); }

    SeriesViewWidget* Pane() const { return pane_; }
    SeriesWindowFrame* Window() const { return window_; }
    const void* StartSettings() const { return startSettings_; }
    bool Ended() const { return ended_; }

    // The labels already placed stay on their images; the next one goes from the screen.
    void End() {
        // The flag goes up before anything else, so events and ModeOf ignore the object from here
        // on. Deletion is deferred because End is often reached from this object's own
        // eventFilter, whose callers are still on the stack. A second call does nothing.
        if (ended_) return;
        ended_ = true;
        Detach();
        deleteLater();
    }

    // Returning true keeps the event from the view and false lets the view handle it as well. The
    // handlers get only a point and a button, so the key state and the event time are stored
    // first, in lastKeys_ and eventTick_.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (ended_ || !pane_) return false;
        const QEvent::Type type = event->type();
        if (watched != pane_) {
            // a press in another view of the window ends label mode; the press then acts as usual
            if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) StopLabelMode(window_, false);
            return false;
        }
        switch (type) {
        // Qt sends ShortcutOverride ahead of the key press, so catching both ends the mode even if
        // a shortcut takes Escape. The second of the two finds no running mode and changes
        // nothing.
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) StopLabelMode(window_, false);
            return false;  // Escape still does what it does
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            lastKeys_ = KeyFlags(m->buttons(), m->modifiers());
            return OnMouseMove(m->position().toPoint());
        }
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            lastKeys_ = KeyFlags(m->buttons(), m->modifiers());
            eventTick_ = static_cast<std::uint32_t>(m->timestamp());
            return OnPress(ButtonType(m->button()), m->position().toPoint(), (m->modifiers() & Qt::ShiftModifier) != 0);
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            lastKeys_ = KeyFlags(m->buttons(), m->modifiers());
            eventTick_ = static_cast<std::uint32_t>(m->timestamp());
            return OnRelease(ButtonType(m->button()), m->position().toPoint(), (m->modifiers() & Qt::ShiftModifier) != 0);
        }
        // Qt reports the second press of a double click as this event instead of a press. The
        // first click has by then gone through press and release, so over an image it has already
        // left its label; the double click adds none and ends the mode.
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(event);
            const int button = ButtonType(m->button());
            if (ToolOn(button) != ids::kSpineLabelling) return false;
            if (button == spine::kButtonRight) pane_->Input().lockWasOn = 1;
            return OnDoubleClick(m->position().toPoint());
        }
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(event);
            const int keys = KeyFlags(w->buttons(), w->modifiers());
            return OnWheel(keys, spine::WheelSteps(w->angleDelta().y()));
        }
        default: return false;
        }
    }

private:
    bool Arrows() const { return config_.mLabelMode == spine::TEXT_PLUS_ARROW; }
    int ToolOn(int type) const { return type ? ToolsOf(frame_)(type) : -1; }
    view::GraphicInput& Input() const { return pane_->Input(); }
    void RedrawNow() {
        if (pane_) pane_->repaint();
    }
    // Undoes what the constructor set up: the filters on the panes, the two hooks and the cursor.
    // The hooks capture this object, so whatever is added there must be taken back here. The
    // window may already be gone, in which case just the labelled pane is restored.
    void Detach() {
        if (!pane_) return;
        if (window_)
            for (int i = 0; i < view::window::kPanes; ++i)
                if (SeriesViewWidget* p = window_->Pane(i)) p->removeEventFilter(this);
        pane_->paintOver = nullptr;
        pane_->scrollFilter = nullptr;
        pane_->unsetCursor();
        if (pane_->View().GetSeriesSettings()) pane_->repaint();
    }

    tools::CArrowTool* Arrow() const { return dynamic_cast<tools::CArrowTool*>(graphic_.get()); }
    // With arrows the text belongs to the arrow, without them it is the graphic itself; going
    // through here lets UpdateText, SetPosition and Draw serve both forms.
    tools::CImageAnnotation* Text() const {
        if (tools::CArrowTool* a = Arrow()) return a->label.get();
        return dynamic_cast<tools::CImageAnnotation*>(graphic_.get());
    }

    // The label as the configuration says: an arrow carrying its text, or the text alone, drawn
    // in the highlight colour.
    void Create() {
        tools::GraphicHost* host = &Input();
        if (Arrows()) {
            auto arrow = std::make_unique<tools::CArrowTool>(host);
            arrow->label = std::make_unique<tools::CImageAnnotation>(host);
            // The back pointer stays valid after the move below, because moving a unique_ptr hands
            // over ownership and leaves the arrow at its address.
            arrow->label->ownerArrow = arrow.get();
            graphic_ = std::move(arrow);
        } else {
            graphic_ = std::make_unique<tools::CImageAnnotation>(host);
        }
        UpdateText();
        graphic_->SetHighlighted(true, true);
        graphic_->SetSelected(false, true);
    }
    void UpdateText() {
        // After the last label has been placed there is no current one to ask for; the old text
        // stays until OnButtonUp ends the mode.
        if (config_.mLabels.empty()) return;
        if (tools::CImageAnnotation* t = Text()) t->text = config_.CurrentLabel();
    }

    // The tile under a client point becomes the label's, unless a press holds it.
    bool TrackTile(QPoint p) {
        // While a press holds the label, the tile found earlier stays in force, so a drag across a
        // tile border does not move the label to another image. True is returned without a search,
        // and image_ may still be null, so SetPosition tests it separately.
        if (anchorActive_) return true;
        view::SeriesView& v = pane_->View();
        for (int r = 0; r < v.GetTileRows(); ++r)
            for (int c = 0; c < v.GetTileColumns(); ++c) {
                if (!Inside(v.TileRect(r, c), p)) continue;
                CImage* image = v.GetTileImage(r, c);
                CImageAttributes* attributes = v.GetTileAttributes(r, c);
                // Over an empty tile, as between tiles, the previous image and area are kept;
                // SetPosition then returns early and the label stays where it was.
                if (!image || !attributes) return false;
                image_ = image, attributes_ = attributes;
                imageArea_ = v.ImageRect(r, c);
                // Conversions between screen and image use this transform, so it has to match the
                // tile before ToImage is called.
                graphic_->SetTransformFrom(*image);
                return true;
            }
        return false;
    }
    int AreaWidth() const { return imageArea_.right - imageArea_.left; }
    int AreaHeight() const { return imageArea_.bottom - imageArea_.top; }
    static spine::ImagePlane PlaneOf(const CImage& i) {
        return {i.rowDirection, i.columnDirection, i.imagePosition, i.rowSpacing, i.columnSpacing, i.columns, i.rows};
    }
    POINT ToImage(QPoint p) const { return graphic_->ScreenToImage(p.x(), p.y()); }

    // Moves the label to a screen point. Text alone sits at the point; an arrow has its head there
    // and needs an offset for its tail. The offset comes from the drag in progress, else from the
    // direction fixed by an earlier drag, else from AutomaticTail.
    void SetPosition(QPoint p) {
        if (!TrackTile(p) || !image_) return;
        tools::CArrowTool* arrow = Arrow();
        if (!arrow) {
            Text()->position = ToImage(p);
            return;
        }
        // Fallback when AutomaticTail gives no answer: the tail lies level with the head and to
        // its right, so on an image area 700 pixels wide it is 700 / 3.5 = 200 pixels away.
        QPoint head = p, offset(static_cast<int>(AreaWidth() / 3.5), 0);
        // During a drag the head stays at the press and the tail follows the pointer: a press at
        // (300, 200) with the pointer now at (340, 260) gives the offset (40, 60). A press outside
        // the image area does not steer the tail.
        if (anchorActive_ && Inside(imageArea_, dragStart_)) {
            dragCurrent_ = p;
            head = dragStart_;
            offset = p - dragStart_;
        } else if (tailFixed_) {
            offset = fixedOffset_;
        } else {
            const auto toScreen = [this](int x, int y) { return graphic_->ImageToScreen(x, y); };
            if (auto tail = spine::AutomaticTail(PlaneOf(*image_), ToImage(p), {p.x(), p.y()}, toScreen, AreaWidth(), AreaHeight()))
                offset = QPoint(tail->dx, tail->dy);
        }
        // The arrow's start is the tail, which carries the text, and its end is the head. Deposit
        // depends on this when it takes the arrow's end as the labelled point.
        const POINT tail = ToImage(head + offset), tip = ToImage(head);
        arrow->start = arrow->previousStart = arrow->startMark = arrow->previousStartMark = tail;
        arrow->end = arrow->previousEnd = arrow->endMark = arrow->previousEndMark = tip;
        // The gap of 5 is added before the conversion, so it is measured in screen pixels whatever
        // the zoom.
        arrow->label->position = ToImage(head + offset + QPoint(5, 5));
    }

    // After a placement the sequence offers the neighbour on the pointer's side of it.
    void UpdateDirection(QPoint p) {
        // A direction of 0 means that no label has been placed yet or that the user chose with the
        // wheel; in both cases pointer movement must not change the label.
        if (!config_.mSequence || direction_ == 0 || !image_) return;
        const int d = spine::StepTowards(PlaneOf(*image_), lastPlaced_, ToImage(p));
        if (d == 0 || d == direction_) return;
        const std::uint32_t before = config_.mIndex;
        config_.Advance(static_cast<std::int16_t>(d));
        // At the end of the list Advance may leave the index alone. The direction is then kept as
        // well, so it still describes the label on offer.
        if (config_.mIndex != before) {
            direction_ = d;
            UpdateText();
        }
    }

    // The two flags have different lives: anchorActive_ holds tile and head until EndDrag, while
    // dragging_ says that a label is due and lasts until Deposit. A cancelled drag therefore calls
    // EndDrag and then clears dragging_ itself.
    void BeginDrag(QPoint p) {
        dragging_ = anchorActive_ = true;
        dragStart_ = dragCurrent_ = p;
        SetPosition(p);
    }
    void EndDrag(QPoint p) {
        if (anchorActive_ && Arrow()) {
            const QPoint dragged = dragCurrent_ - dragStart_;
            // A short wobble during a click must not fix the tail. If the handle size were 8, a
            // drag of (6, 8) with length 10 would be kept, and one of (3, 4) with length 5 would
            // not.
            if (std::hypot(dragged.x(), dragged.y()) > tools::InteractiveGraphic::GetHandleSize()) {
                fixedOffset_ = dragged;
                tailFixed_ = true;
            }
            // The label goes back to the press point, where the arrow's head belongs, and not to
            // the release point, which is the end of the tail.
            if (Inside(imageArea_, dragStart_)) p = dragStart_;
        }
        // Cleared before SetPosition, so that the tile is looked up afresh and a newly fixed
        // offset is used in place of the drag.
        anchorActive_ = false;
        SetPosition(p);
    }

    // A copy of the label stays on the tile's image (and, for all images, on every image of the
    // series through the view's own copy); the next label of the list takes its place.
    void Deposit(QPoint p) {
        // Without dragging_ the release belongs to a press that began no label, for instance one
        // that just closed the mini bar, and nothing is placed.
        if (!image_ || !attributes_ || !dragging_) return;
        dragging_ = false;
        const QPoint at = Arrow() ? dragStart_ : p;
        // Outside the image nothing is placed and the list is not advanced, so the same label
        // remains on offer.
        if (!Inside(imageArea_, at)) return;
        std::unique_ptr<tools::InteractiveGraphic> copy = graphic_->CreateCopy(false, false);
        // The exception ends the mode: OnButtonUp catches it and empties the list.
        if (!copy) throw KorviaException(ViewerText(307), 0, "NextLabel::Deposit --> mspNextLabel->CreateCopy(false) == NULL");
        copy->SetTransformFrom(*image_);
        copy->SetHighlighted(false, true);
        if (auto* arrow = dynamic_cast<tools::CArrowTool*>(copy.get())) {
            arrow->startMark = arrow->start, arrow->endMark = arrow->end;
            arrow->ClampToImage();
            QCursor::setPos(pane_->mapToGlobal(dragStart_));  // where the head now lies
            lastPlaced_ = arrow->end;
        } else {
            // The cast holds because Create makes just two kinds of graphic and the arrow was
            // handled above. In both branches lastPlaced_ is in image coordinates, and
            // UpdateDirection measures the pointer's side from it.
            lastPlaced_ = static_cast<tools::CImageAnnotation*>(copy.get())->position;
        }
        view::SeriesView& v = pane_->View();
        v.SelectTileAt(at.x(), at.y(), false);
        tools::InteractiveGraphic* added = tools::GraphicsOf(*attributes_).Add(std::move(copy));
        if (config_.mScope == spine::ALL_IMAGES) {
            // The copy command runs code outside this class that may end or delete the mode. The
            // guard is tested before a member is touched again.
            QPointer<LabelMode> alive(this);
            // The new label is made the sole selection and the menu's target, so that the command
            // copies this one and no other graphic. The pointer returned by Add is used because
            // ownership has already passed on.
            Input().DeselectAllGraphics(false);
            added->SetSelected(true, true);
            tools::SharedGraphicMenu().Set(added, 1, 0);
            Input().OnGraphicCommand(kCopyToAllImages, false);
            if (!alive || ended_) return;
        }
        const std::uint32_t before = config_.mIndex;
        config_.RemoveCurrent();
        // Removing the current label may move the index down. If it goes from 4 to 3, the label
        // now offered is the preceding one and the direction is -1; if it stays at 4, the
        // following label has moved up into its place and the direction is 1.
        direction_ = config_.mIndex < before ? -1 : 1;
        UpdateText();
    }

    // Over a tile's mark box a press marks the image.
    bool IsOverMarkBox(QPoint p) const {
        view::SeriesView& v = pane_->View();
        for (int r = 0; r < v.GetTileRows(); ++r)
            for (int c = 0; c < v.GetTileColumns(); ++c)
                if (Inside(v.MarkBoxRect(r, c), p)) return true;
        return false;
    }

    bool OnPress(int button, QPoint p, bool shift) {
        // Tested ahead of the tool on the button, so Shift with the left button starts the pane
        // exchange even where that button labels. The flag lets OnRelease recognise the end of the
        // same gesture.
        if (button == spine::kButtonLeft && shift) {
            shiftPress_ = true;
            return false;  // the view starts its pane exchange
        }
        switch (spine::OnPress(button, ToolOn(button), shift)) {
        case spine::Press::Label: return OnButtonDown(p);
        case spine::Press::Swallow: return true;
        // The press is kept from the view, so its input's record of the press point is written
        // here in its place.
        case spine::Press::SelectTile:
            pane_->View().SelectTileAt(p.x(), p.y(), false);
            Input().moved = 0;
            Input().downPoint = Input().lastPoint = {p.x(), p.y()};
            return true;
        case spine::Press::Pass: return false;
        }
        return false;
    }
    bool OnButtonDown(QPoint p) {
        pressTick_ = eventTick_;
        pressPoint_ = p;
        // A press that closes the mini bar or ends the mouse lock is used up by that. It returns
        // before BeginDrag, so its release deposits nothing.
        if (frame_.HideMiniBar()) return true;
        if (Input().IsMouseLockActive()) {
            Input().EndMouseLock();
            return true;
        }
        if (IsOverMarkBox(p)) return false;  // the view toggles the image's mark
        try {
            // BeginDrag sets its flags before it does anything that can throw, so after an
            // exception the release still finishes the drag in the normal way.
            BeginDrag(p);
        } catch (const KorviaException&) {
        }
        return true;
    }

    // The three branches differ in what else the button does: the left one knows chords and the
    // pane exchange, the right one shares its click with the view's menu, and the others just
    // label. Deposits happen through OnButtonUp; the other exits leave no label.
    bool OnRelease(int button, QPoint p, bool shift) {
        const int tool = ToolOn(button);
        if (button == spine::kButtonLeft) {
            // Read and cleared in one step, so the flag covers one press and its release and
            // cannot affect a later click.
            const bool wasShiftPress = std::exchange(shiftPress_, false);
            Input().pickedAnnotation = nullptr;
            // The left button is the one being released, so 0x2 means that the right one is still
            // held. The release is passed on for the view to complete its own chord.
            if (lastKeys_ & 0x2) {  // a left-right chord ends the drag without a label
                if (spine::FindLabellingButton(ToolsOf(frame_)) == spine::kButtonRight ||
                    tool == ids::kSpineLabelling) {
                    EndDrag(p);
                    dragging_ = false;
                }
                return false;
            }
            if (tool == ids::kTextTool) {
                Input().annotationClickArmed = 0;
                return false;
            }
            if (tool != ids::kSpineLabelling) return false;
            // Shift must be down both at the press and at the release; a Shift pressed in the
            // middle of a drag does not cancel the label.
            if (shift && wasShiftPress) {
                EndDrag(p);
                dragging_ = false;
                return false;
            }
            return OnButtonUp(p);
        }
        if (button == spine::kButtonRight) {
            if (tool == ids::kSpineLabelling) {
                const bool taken = OnButtonUp(p);
                // Cleared after OnButtonUp, because the long-click test there still has to read
                // it.
                if (pane_) Input().contextMenuSuppressed = 0;
                return taken;
            }
            if (tool == ids::kTextTool) Input().annotationClickArmed = 0;
            return false;
        }
        if (tool == ids::kTextTool) {
            Input().annotationClickArmed = 0;
            return false;
        }
        return tool == ids::kSpineLabelling && OnButtonUp(p);
    }
    // Finishes a press of the labelling button in a fixed order: the drag is closed first, then a
    // long still click may open the view's menu, and otherwise the label is deposited and the mode
    // goes on or ends depending on whether labels remain.
    bool OnButtonUp(QPoint p) {
        releaseTick_ = eventTick_;
        releasePoint_ = p;
        EndDrag(p);
        // When the right button labels, this is how the view's menu stays within reach. The mask
        // 0x73 is 0x1 + 0x2 + 0x10 + 0x20 + 0x40, the five mouse buttons, so no other button may
        // be down, while Shift (0x4) and Ctrl (0x8) are allowed.
        if (spine::FindLabellingButton(ToolsOf(frame_)) == spine::kButtonRight &&
            spine::IsLongStillClick({pressPoint_.x(), pressPoint_.y()}, {p.x(), p.y()}, pressTick_, releaseTick_) &&
            Input().contextMenuSuppressed == 0 && (lastKeys_ & 0x73) == 0) {
            pane_->Pointer().ShowViewMenu({p.x(), p.y()});  // its command may end label mode
            return true;
        }
        QPointer<LabelMode> alive(this);
        try {
            Deposit(p);
        } catch (const KorviaException&) {
            // An empty list sends the code below down the path that ends the mode. This is the
            // mode's own copy, so the choice made in the dialog survives.
            config_.mLabels.clear();
        }
        if (!alive || ended_) return true;
        if (!config_.mLabels.empty()) {
            RedrawNow();
        } else {
            Input().moved = 0;
            Input().downPoint = Input().lastPoint = {p.x(), p.y()};
            StopLabelMode(window_, false);
        }
        return true;
    }
    bool OnDoubleClick(QPoint p) {
        if (pane_->rect().contains(p)) {
            Input().moved = 0;
            Input().downPoint = Input().lastPoint = {p.x(), p.y()};
            StopLabelMode(window_, false);
        }
        return true;
    }
    bool OnWheel(int keys, int step) {
        // The wheel steps through labels only for a sequence with the option switched on; holding
        // Ctrl (0x8) gives the wheel back to the view.
        if (!config_.mWheelEnabled || !config_.mSequence || (keys & 0x8)) return false;  // the view scrolls
        // Switches off UpdateDirection, which would otherwise replace the label the user just
        // chose at the next pointer move. The next placement sets a direction again.
        direction_ = 0;
        config_.Advance(static_cast<std::int16_t>(step > 0 ? -1 : 1));  // away from the user: towards the head
        UpdateText();
        RedrawNow();
        return true;
    }
    bool OnMouseMove(QPoint p) {
        spine::PointerState s;
        s.keys = lastKeys_;
        s.shiftPress = shiftPress_;
        s.mouseLock = Input().IsMouseLockActive();
        // The cursor is asked for where it is now, which can be ahead of the position in a queued
        // move event; the label itself is placed at the event's point.
        const QPoint cursor = pane_->mapFromGlobal(QCursor::pos());
        s.overMarkBox = IsOverMarkBox(cursor);
        s.outside = !pane_->rect().contains(cursor);
        s.menuTracked = pane_->Pointer().IsViewMenuOpen();
        const spine::Block block = spine::PointerBlock(s, ToolsOf(frame_));
        if (block == spine::Block::None) {
            pane_->setCursor(Qt::CrossCursor);
            try {
                SetPosition(p);
                // Comes after SetPosition, which has set the image and transform that this
                // comparison reads.
                UpdateDirection(p);
            } catch (const KorviaException&) {
            }
            RedrawNow();
            return true;
        }
        pane_->unsetCursor();
        if (block == spine::Block::Held && image_) {
            // A null image makes Draw skip the label, and the empty area makes the Inside tests on
            // it fail. Other kinds of block leave the label drawn where it was.
            image_ = nullptr;  // hidden until the pointer moves freely again
            imageArea_ = RECT{};
            RedrawNow();
        }
        return false;
    }

    void Draw(CDC& dc) {
        if (!image_ || !graphic_) return;
        // Set again for each paint, since the view may have been zoomed or moved since the last
        // pointer move.
        graphic_->SetTransformFrom(*image_);
        tools::CImageAnnotation* text = Text();
        if (tools::CArrowTool* arrow = Arrow()) {
            // COLORREF stores blue, green, red from high to low byte, so 0x0000A5FF is red 0xFF,
            // green 0xA5, blue 0, an orange, and 0x00E6CD00 is a light blue. Highlight wins over
            // selection.
            const COLORREF line = arrow->highlighted ? 0x00E6CD00 : arrow->selected ? 0x0000FF00 : 0x0000A5FF;
            const int mode = arrow->drawMode == 4 || arrow->drawMode == 6 ? arrow->drawMode : 2;
            arrow->SetStyle(mode, 0, 1, line, 0x00808080, 10);
        }
        if (text) text->SetStyle(0x00FFFFFF, 0x00000000, text->highlighted ? 0x00E6CD00 : 0x00000000, 10);
        graphic_->Draw(&dc, tools::kDrawStandard);
    }

    FrameServices& frame_;
    QPointer<SeriesWindowFrame> window_;
    QPointer<SeriesViewWidget> pane_;
    const void* startSettings_ = nullptr;
    spine::LabelConfig config_;
    bool ended_ = false;
    // the next label
    std::unique_ptr<tools::InteractiveGraphic> graphic_;
    // Not owned. Null means that there is no image to label at the moment; SetPosition, Draw and
    // Deposit test for it.
    CImage* image_ = nullptr;
    CImageAttributes* attributes_ = nullptr;
    RECT imageArea_{};
    // These are pane pixels, while lastPlaced_ is in image coordinates; compare them only after a
    // conversion.
    QPoint dragStart_, dragCurrent_, fixedOffset_;
    POINT lastPlaced_{};
    // The step that led to the label on offer: -1 or 1 after a placement, 0 when the pointer must
    // not change the label.
    int direction_ = 0;
    bool anchorActive_ = false, tailFixed_ = false, dragging_ = false;
    // the labelling state; the ticks are the input's own times, so that a busy moment of the
    // program does not make a click a long one
    std::uint32_t eventTick_ = 0, pressTick_ = 0, releaseTick_ = 0;
    QPoint pressPoint_, releasePoint_;
    unsigned lastKeys_ = 0;
    bool shiftPress_ = false;
};

// The one label mode of the program and its dialog.
struct Spine {
    FrameServices* frame = nullptr;
    QPointer<LabelMode> mode;
    spine::LabelConfig config;  // what each new label mode copies
    QPointer<QDialog> dialog;
    // The dialog owns the buttons and the controls below, so these plain pointers may be used only
    // while dialog is not null.
    std::vector<QPushButton*> buttons;
    QRadioButton *textOnly = nullptr, *arrow = nullptr, *oneImage = nullptr, *allImages = nullptr;
    QCheckBox* wheel = nullptr;
    QPushButton* run = nullptr;
    bool clickedOnce = false;
    // Records that labelling wants the dialog shown, and is kept apart from Qt's own visibility.
    // SpineShowDialog uses it to decide whether to read the profile again.
    bool dialogVisible = false;
    // The mouse button that carried the labelling tool when the dialog was last shown, or 0;
    // SpineHideDialog gives this button its earlier tool back.
    int labellingButton = 0;
    QPushButton* doubleClicked = nullptr;
};
Spine& TheSpine() {
    static Spine s;
    return s;
}

// An ended mode stays alive until the event loop deletes it, so the Ended test is needed besides
// the null test. A mode that runs in another window is not returned either.
LabelMode* ModeOf(const SeriesWindowFrame* window) {
    LabelMode* m = TheSpine().mode;
    return m && !m->Ended() && window && m->Window() == window ? m : nullptr;
}

// With uncheck false the tool stays on its mouse button, so the dialog remains and can start
// labelling again. With true the tool goes as well; otherwise UpdateSpineState would find it still
// carried and bring a cancelled dialog back.
void StopLabelMode(SeriesWindowFrame* window, bool uncheck) {
    if (LabelMode* m = ModeOf(window)) m->End();
    if (!uncheck || !TheSpine().frame) return;
    // the labelling tool leaves its button
    if (ui::CKorviaToolBarManager* manager = TheSpine().frame->MainToolBarManager())
        if (ui::CToolBarItem* item = manager->GetItem(kSpineLabelling)) item->SetChecked(false);
}

void StartLabelMode(FrameServices& frame, SeriesWindowFrame* window) {
    if (!window) return;
    if (ModeOf(window)) {
        StopLabelMode(window, false);  // a second start ends it
        return;
    }
    const std::vector<SeriesViewWidget*> panes = SelectedSpinePanes(*window);
    if (panes.size() != 1 || panes.front()->View().IsEmpty()) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextSelectOneView)));
        StopLabelMode(window, false);
        return;
    }
    SeriesViewWidget& pane = *panes.front();
    pane.View().SelectView(&pane.View(), view::SeriesView::kSelectExclusive);
    if (pane.Input().IsMouseLockActive()) pane.Input().EndMouseLock();
    Spine& s = TheSpine();
    // Saved after the selection has been accepted and just before the mode starts, so a refused
    // start does not touch the profile.
    prefs::TheUserProfile().SetStringPref(kLabelConfigGroup, kLabelConfigElement, s.config.ToString());
    try {
        s.mode = new LabelMode(frame, *window, pane, s.config);
        frame.HideMiniBar();
    } catch (const KorviaException& e) {
        kit::qt::ShowExceptionDialog(e, "LabelInterface::StartLabelMode", kit::qt::kIconWarning);
        StopLabelMode(window, false);
    } catch (...) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(307)));
        StopLabelMode(window, false);
    }
}

// The controls read: one checked vertebra is a sequence from it, several exactly those.
void ReadDialogControls(Spine& s) {
    std::vector<bool> checked;
    // The buttons were made in the order of spine::Vertebrae(), so position i here stands for the
    // i-th name there.
    for (QPushButton* b : s.buttons) checked.push_back(b->isChecked());
    s.config = spine::ReadControls(s.textOnly->isChecked(), s.oneImage->isChecked(), s.wheel->isChecked(), checked);
}

void SpineApply(FrameServices& frame) {
    Spine& s = TheSpine();
    // The stop must come first: StartLabelMode takes a running mode as a request to end it, so
    // without this line choosing another vertebra would switch labelling off instead of restarting
    // it. With nothing checked the mode just stays ended.
    StopLabelMode(ActiveSpineWindow(frame), false);
    ReadDialogControls(s);
    if (!s.config.mLabels.empty()) StartLabelMode(frame, ActiveSpineWindow(frame));
}

// The dialog's controls as the configuration has them (when the dialog is made).
void ShowConfiguration(Spine& s) {
    // Setting the check marks from code does not emit clicked, so filling in the dialog does not
    // start label mode.
    const spine::LabelConfig& c = s.config;
    s.textOnly->setChecked(c.mLabelMode == spine::TEXT_ONLY);
    s.arrow->setChecked(c.mLabelMode != spine::TEXT_ONLY);
    s.oneImage->setChecked(c.mScope == spine::ONE_IMAGE);
    s.allImages->setChecked(c.mScope != spine::ONE_IMAGE);
    s.wheel->setChecked(c.mWheelEnabled);
    const std::vector<std::string>& names = spine::Vertebrae();
    for (std::size_t i = 0; i < s.buttons.size() && i < names.size(); ++i)
        s.buttons[i]->setChecked(std::find(c.mLabels.begin(), c.mLabels.end(), names[i]) != c.mLabels.end());
    s.run->setEnabled(!c.mLabels.empty());
}

// The dialog keeps the viewer's shortcut keys working while it has the focus, and takes the focus
// when the pointer moves over it.
class DialogKeys : public QObject {
public:
    DialogKeys(FrameServices& frame, QDialog& dialog) : QObject(&dialog), frame_(frame), dialog_(dialog) {}
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            auto* k = static_cast<QKeyEvent*>(event);
            if (k->key() == Qt::Key_Escape) return false;  // the dialog's Cancel
            // The last argument is true for the key press itself and false for the
            // ShortcutOverride before it, so the frame can tell the two apart. A key it does not
            // take goes to the dialog as usual.
            if (!frame_.TranslateAccelerator(*k, event->type() == QEvent::KeyPress)) return false;
            event->accept();
            return true;
        }
        case QEvent::Enter:
        case QEvent::MouseMove:
            if (!dialog_.isActiveWindow()) dialog_.activateWindow();
            return false;
        default: return false;
        }
    }

private:
    FrameServices& frame_;
    QDialog& dialog_;
};

void MakeDialog(FrameServices& frame, Spine& s) {
    auto* d = new QDialog(&frame.DialogParent(), Qt::Tool);
    d->setWindowTitle("Labels");
    d->setObjectName("SpineLabelDialog");
    // Without tracking Qt reports pointer moves only while a button is held, and DialogKeys needs
    // the plain ones to activate the dialog.
    d->setMouseTracking(true);
    auto* keys = new DialogKeys(frame, *d);
    auto* layout = new QVBoxLayout(d);
    layout->addWidget(new QLabel("Type:", d));
    s.textOnly = new QRadioButton("Text only", d);
    s.arrow = new QRadioButton("Text and arrow", d);
    // Radio buttons under the same parent exclude one another by default. The separate groups let
    // type and scope each keep a choice of its own.
    auto* types = new QButtonGroup(d);
    types->addButton(s.textOnly), types->addButton(s.arrow);
    layout->addWidget(s.textOnly), layout->addWidget(s.arrow);
    layout->addWidget(new QLabel("Scope:", d));
    s.oneImage = new QRadioButton("One image", d);
    s.allImages = new QRadioButton("All images", d);
    auto* scopes = new QButtonGroup(d);
    scopes->addButton(s.oneImage), scopes->addButton(s.allImages);
    layout->addWidget(s.oneImage), layout->addWidget(s.allImages);
    s.wheel = new QCheckBox("Wheel steps", d);
    layout->addWidget(s.wheel);
    auto* grid = new QGridLayout;
    const std::vector<std::string>& names = spine::Vertebrae();
    s.buttons.clear();
    s.run = new QPushButton("Run", d);
    s.run->setDefault(true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* b = new QPushButton(QString::fromStdString(names[i]), d);
        b->setCheckable(true);
        b->setFixedWidth(48);
        b->installEventFilter(keys);
        s.buttons.push_back(b);
        // C1 to T8 in the left column, T9 to S5 and Run in the right one
        grid->addWidget(b, static_cast<int>(i < 15 ? i : i - 15), i < 15 ? 0 : 1);
        QObject::connect(b, &QPushButton::clicked, d, [&frame, b] {
            Spine& sp = TheSpine();
            // If the profile had checked L1 and L2, a first click on L4 leaves L4 alone checked.
            // The loop clears the clicked button too, which is why its state is saved before and
            // set again after. Later clicks add and remove freely.
            if (!sp.clickedOnce) {
                // the first vertebra clicked replaces the profile's choice
                const bool on = b->isChecked();
                for (QPushButton* other : sp.buttons) other->setChecked(false);
                b->setChecked(on);
                sp.clickedOnce = true;
            }
            // The first click of a double click checks the button and the second unchecks it
            // again, so the mark is restored here, before the Run button and SpineApply read it.
            // The note is cleared whichever button was clicked.
            if (std::exchange(sp.doubleClicked, nullptr) == b) b->setChecked(true);  // a double click checks
            sp.run->setEnabled(std::any_of(sp.buttons.begin(), sp.buttons.end(), [](QPushButton* x) { return x->isChecked(); }));
            SpineApply(frame);
        });
    }
    // The right column holds T9 to T12, L1 to L5 and S1 to S5, which is 4 + 5 + 5 = 14 buttons in
    // rows 0 to 13, so row 14 is free and level with T8.
    grid->addWidget(s.run, 14, 1);
    layout->addLayout(grid);
    for (QWidget* w : d->findChildren<QWidget*>()) w->installEventFilter(keys);
    d->installEventFilter(keys);
    QObject::connect(s.run, &QPushButton::clicked, d, [&frame] { SpineApply(frame); });
    // Cancel: label mode ends and the labelling tool leaves its button
    QObject::connect(d, &QDialog::rejected, d, [&frame] {
        TheSpine().dialogVisible = false;
        StopLabelMode(ActiveSpineWindow(frame), true);
    });
    s.dialog = d;
    ShowConfiguration(s);
}

// A double click on a vertebra button arrives as press, release and a second click.
class DoubleClicks : public QObject {
public:
    using QObject::QObject;
    // Just notes the button and lets the event through, because the second click must still reach
    // the click handler that uses the note.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick)
            if (auto* b = qobject_cast<QPushButton*>(watched)) TheSpine().doubleClicked = b;
        return false;
    }
};

void SpineShowDialog(FrameServices& frame) {
    Spine& s = TheSpine();
    s.frame = &frame;
    // The profile is read when the dialog newly appears. UpdateSpineState calls this again while
    // it is already shown, and then the configuration in use must not be overwritten.
    if (!s.dialogVisible || !s.dialog) {
        spine::LabelConfig stored;
        stored.Parse(prefs::TheUserProfile().GetStringPref(kLabelConfigGroup, kLabelConfigElement, ""));
        s.config = stored;
    }
    s.labellingButton = spine::FindLabellingButton(ToolsOf(frame));
    const bool made = !s.dialog;
    if (made) {
        MakeDialog(frame, s);
        auto* clicks = new DoubleClicks(s.dialog);
        for (QPushButton* b : s.buttons) b->installEventFilter(clicks);
    }
    if (!s.dialog->isVisible()) s.dialog->show();
    // placed at the pointer when it is made; later showings keep the place it was left at
    if (made) sitebase::PlaceWindow(s.dialog, sitebase::SMART_POSITION_AT_CURSOR);
    s.dialogVisible = true;
}

void SpineHideDialog(FrameServices& frame) {
    Spine& s = TheSpine();
    // Repeated calls stop here, so the tool is not restored twice. A running label mode is not
    // ended by hiding; callers that want that stop it themselves.
    if (!s.dialog || !s.dialogVisible) return;
    s.dialog->hide();
    s.dialogVisible = false;
    // The button's own tool comes back once labelling has left every button, unless the user
    // gave the button another tool meanwhile.
    if (spine::FindLabellingButton(ToolsOf(frame)) == 0 && s.labellingButton && ToolsOf(frame)(s.labellingButton) == -1)
        if (ui::CKorviaToolBarManager* manager = frame.MainToolBarManager()) manager->RestorePreviousTool(s.labellingButton);
}

// What 6468 needs: one selected view of a CT or MR series, not a volume, fused or key images.
bool SpineCanLabel(FrameServices& frame, SeriesWindowFrame* window) {
    // The checks run from cheap to specific: one selected pane, then a series that is not null,
    // and then its type, since GetSeriesType needs the series. The modality must match MR or CT
    // exactly.
    if (!window || frame.IsActiveSeriesWindowBlank()) return false;
    const std::vector<SeriesViewWidget*> panes = SelectedSpinePanes(*window);
    if (panes.size() != 1) return false;
    view::SeriesView& v = panes.front()->View();
    if (v.IsVolumeMode() || v.IsEmpty() || !v.GetSeries() || v.IsKeyImageSeries() ||
        v.GetSeries()->GetSeriesType() == CSeriesNode::SERIES_FUSION) return false;
    const std::string modality = v.GetModality();
    return modality == "MR" || modality == "CT";
}

// The labelling view is still the window's and still shows the series it was started on.
bool StillLabelled(SeriesWindowFrame& window, LabelMode& mode) {
    // The pane pointer turns null when the pane is deleted. A changed settings address means
    // another series in the same pane, and the loop catches a pane that the window no longer
    // holds.
    SeriesViewWidget* pane = mode.Pane();
    if (!pane || pane->View().GetSeriesSettings() != mode.StartSettings()) return false;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (window.Pane(i) == pane) return pane->isVisible();
    return false;
}

// The frame's side: every command is shown to labelling first, and the hanging-protocol builder
// asks whether labelling runs.
class FrameLabelling : public contracts::Labelling {
public:
    explicit FrameLabelling(FrameServices& frame) : frame_(frame) {}
    void PreTranslateCommand(std::uint16_t command) override {
        SeriesWindowFrame* window = ActiveSpineWindow(frame_);
        LabelMode* mode = ModeOf(window);
        if (mode && mode->Pane() && spine::IsEndingCommand(command, mode->Pane()->View().IsSelected()))
            app::StopLabelMode(window, false);
    }
    bool IsLabelling(contracts::SeriesWindow* window) const override {
        return ModeOf(dynamic_cast<SeriesWindowFrame*>(window)) != nullptr;
    }
    void StopLabelMode(contracts::SeriesWindow* window, bool uncheck) override {
        // Inside this class the plain name means this member, so app:: is needed to reach the free
        // function. A window of another class becomes null, which ends no mode, but uncheck still
        // takes the tool off its button.
        app::StopLabelMode(dynamic_cast<SeriesWindowFrame*>(window), uncheck);
    }
    bool IsDialogVisible() const override { return TheSpine().dialogVisible; }
    void ShowLabelDialog() override { SpineShowDialog(frame_); }
    void HideLabelDialog() override { SpineHideDialog(frame_); }

private:
    FrameServices& frame_;
};

}  // namespace

void WireSpine(FrameServices& frame) {
    TheSpine().frame = &frame;
    // one filter per frame, gone with it: a later frame's commands never reach an earlier one
    struct Holder : QObject {
        explicit Holder(FrameServices& f) : QObject(&f.DialogParent()), labelling(f) {}
        FrameLabelling labelling;
    };
    // The frame gets a plain pointer into the holder, which belongs to the frame's dialog parent
    // and lives as long as that widget.
    frame.SetLabelling(&(new Holder(frame))->labelling);
}

static bool IsSpineCommand(std::uint16_t command) { return command == kSpineLabelling; }

static bool RouteSpineCommand(FrameServices& frame, std::uint16_t command) {
    if (command != kSpineLabelling) return false;
    Spine& s = TheSpine();
    s.frame = &frame;
    // Taken on each labelling command, whether or not the dialog is up. When it is set, a visible
    // dialog stays instead of being toggled away.
    const bool automatic = frame.TakeSpineLabellingAuto();
    if (s.dialogVisible && !automatic) {
        // The order matters: unchecking takes the tool off its button first, and SpineHideDialog
        // restores the button's previous tool only once no button carries labelling.
        StopLabelMode(ActiveSpineWindow(frame), true);
        SpineHideDialog(frame);
    } else {
        SpineShowDialog(frame);
    }
    return true;
}

void UpdateSpineState(FrameServices& frame) {
    Spine& s = TheSpine();
    SeriesWindowFrame* window = ActiveSpineWindow(frame);
    if (!window || !s.frame) return;
    const bool carried = spine::FindLabellingButton(ToolsOf(frame)) != 0;
    if (LabelMode* mode = ModeOf(window))
        if (!carried || !SpineCanLabel(frame, window) || !StillLabelled(*window, *mode)) {
            // Reached when the tool has left the buttons, the selection can no longer be labelled,
            // or the pane changed its series. If the tool is still carried, the code below shows
            // the dialog again, and the stored options are then read anew.
            StopLabelMode(window, false);
            SpineHideDialog(frame);
        }
    // Shown while a mouse button carries the labelling tool, also where it cannot run now.
    if (carried && frame.DialogParent().isVisible() && !frame.DialogParent().isMinimized())
        SpineShowDialog(frame);
    else
        SpineHideDialog(frame);
}

static std::optional<CommandState> SpineCommandState(FrameServices& frame, std::uint16_t command) {
    SeriesWindowFrame* window = ActiveSpineWindow(frame);
    if (command == kSpineLabelling) {
        if (!window) return CommandState{};
        ui::CKorviaToolBarManager* manager = frame.MainToolBarManager();
        const int item = manager ? manager->GetItemStateOf(kSpineLabelling) : -1;
        bool enabled = SpineCanLabel(frame, window);
        if (LabelMode* mode = ModeOf(window)) enabled = enabled && StillLabelled(*window, *mode);
        // An item state of -1 means no item. It has to be excluded explicitly, because -1 & 2 is 2
        // and would pass for a checked tool.
        return CommandState{enabled, enabled && item >= 0 && (item & 2)};
    }
    // the graphic tools wait while labels are placed
    if (ModeOf(window) && spine::IsDisabledWhileLabelling(command)) return CommandState{};
    // No value means that labelling has no say in this command's state, as opposed to the default
    // CommandState above, which holds the graphic tools back.
    return std::nullopt;
}

// Both lambdas keep a reference to the frame, so it has to outlive their use by the registry.
void RegisterSpineCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("spine", IsSpineCommand, [&frame](std::uint16_t command) { return RouteSpineCommand(frame, command); },
                 [&frame](std::uint16_t command) { return SpineCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
