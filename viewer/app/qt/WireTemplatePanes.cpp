// The template handler of every series view: an event filter that hands the views' mouse input
// to the templates of the current tile before the view's own handling.
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <cstdlib>
#include <map>
#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireTemplates.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/templates/TemplateHelper.h"
#include "korvia/viewer/templates/qt/AttachDialog.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"

namespace korvia::viewer::app {

namespace {

namespace vt = viewer::templates;

// Gives each button its own bit, so that several can be joined in one number. Zero marks a button
// the templates do not handle, and eventFilter then leaves the event to the view.
int TemplateButtonType(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 4;
    case Qt::XButton1: return 32;
    case Qt::XButton2: return 64;
    default: return 0;
    }
}

// Left and right held together give 1 | 4 = 5; no button gives 0.
int TemplateHeldTypes(Qt::MouseButtons held) {
    int types = 0;
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton, Qt::XButton1, Qt::XButton2})
        if (held & b) types |= TemplateButtonType(b);
    return types;
}

Qt::CursorShape TemplateCursorShape(int cursor) {
    switch (cursor) {
    case vt::kCursorTemplateMove:
    case vt::kCursorTemplateLabel: return Qt::SizeAllCursor;
    case vt::kCursorTemplateTurn: return Qt::SizeHorCursor;
    case vt::kCursorAttach: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

// The delayed tip over the hot template: shown when the pointer is still within 2 pixels of
// where it was scheduled.
class TemplateTip : public QObject {
public:
    explicit TemplateTip(QWidget* owner) : QObject(owner), owner_(owner) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const QPoint now = QCursor::pos();
            // The axes are judged separately: a shift of 2 across and 2 down still counts as
            // resting, 3 on either does not. The pointer is read again because it may have moved
            // without an event reaching this view.
            if (shown_ || std::abs(now.x() - cursor_.x()) > 2 || std::abs(now.y() - cursor_.y()) > 2) return;
            QToolTip::showText(owner_->mapToGlobal(anchor_), text_, owner_);
            shown_ = true;
        });
    }
    // While no tip is shown, each call replaces the text and restarts the delay, so the last call
    // wins. Once one is shown, calls are ignored until Hide. The anchor is in the widget's
    // coordinates, the remembered pointer in screen coordinates.
    void Schedule(const std::vector<std::string>& lines, int x, int y, int delay) {
        if (shown_) return;
        text_.clear();
        for (const std::string& l : lines) text_ += (text_.isEmpty() ? "" : "\n") + QString::fromStdString(l);
        anchor_ = QPoint(x, y);
        cursor_ = QCursor::pos();
        timer_.start(delay);
    }
    void Hide() {
        timer_.stop();
        if (shown_) QToolTip::hideText();
        shown_ = false;
    }
    // Drops a waiting tip as well as a shown one, since Hide stops the timer too.
    void Moved() {
        const QPoint now = QCursor::pos();
        if (std::abs(now.x() - cursor_.x()) > 2 || std::abs(now.y() - cursor_.y()) > 2) Hide();
    }

private:
    QWidget* owner_;
    QTimer timer_;
    QString text_;
    QPoint anchor_, cursor_;
    bool shown_ = false;
};

class TemplatePanes : public QObject {
public:
    explicit TemplatePanes(FrameServices& frame) : QObject(&frame.DialogParent()), frame_(frame) {}

    // Installed on the application, this sees the events of every object, so the event type is
    // tested before the costlier cast. Returning true keeps the event from the view; false lets
    // the view handle it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
            return false;
        auto* pane = dynamic_cast<view::qt::SeriesViewWidget*>(watched);
        if (!pane) return false;
        Entry& e = For(*pane);
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint p = mouse->position().toPoint();
        switch (type) {
        case QEvent::MouseButtonPress:
            return TemplateButtonType(mouse->button()) && e.helper->OnButtonDown(TemplateButtonType(mouse->button()), p.x(), p.y());
        case QEvent::MouseButtonRelease:
            return TemplateButtonType(mouse->button()) && e.helper->OnButtonUp(TemplateButtonType(mouse->button()), p.x(), p.y());
        default:
            // Goes before the helper, so that a tip the helper schedules during this move is not
            // measured against the old position.
            e.tip->Moved();
            return e.helper->OnMouseMove(TemplateHeldTypes(mouse->buttons()), p.x(), p.y());
        }
    }

private:
    struct Entry {
        std::unique_ptr<vt::CTemplateHelper> helper;
        TemplateTip* tip = nullptr;
    };

    // Builds the pane's helper on its first mouse event and returns the same one afterwards.
    // References into a std::map stay valid when other panes are added, so the entry can be filled
    // in place.
    Entry& For(view::qt::SeriesViewWidget& pane) {
        auto it = entries_.find(&pane);
        if (it != entries_.end()) return it->second;
        Entry& e = entries_[&pane];
        e.tip = new TemplateTip(&pane);
        // The entry has to go with its pane, because the callbacks below hold plain pointers to
        // the pane, its view and its tip. The tip is the pane's child and is deleted by Qt.
        QObject::connect(&pane, &QObject::destroyed, this, [this, key = &pane] { entries_.erase(key); });
        view::SeriesView* v = &pane.View();
        // Looked up at every call and not stored, because the current tile and its attributes can
        // change between events. Each callback using it copes with null.
        auto attributes = [v] { return v->GetTileAttributes(v->GetCurrentTileRow(), v->GetCurrentTileColumn()); };
        vt::CTemplateHelper::Host host;
        host.templates = [attributes]() -> std::vector<std::unique_ptr<TemplatePlacement>>* {
            CImageAttributes* a = attributes();
            return a ? &a->templates : nullptr;
        };
        host.deleted = [attributes]() -> std::vector<DeletedTemplateInfo>* {
            CImageAttributes* a = attributes();
            return a ? &a->deletedTemplates : nullptr;
        };
        host.hidden = [attributes] {
            CImageAttributes* a = attributes();
            // A tile without attributes counts as hidden, so there is nothing to draw or hit on
            // it.
            return !a || a->templatesHidden != 0;
        };
        host.toolOf = [](int button) {
            contracts::ToolBarManager* bars = view::ViewEnv().toolBars;
            // Without toolbars the answer is -1, meaning no tool on the button.
            return bars ? bars->GetActiveTool(button) : -1;
        };
        host.redrawNow = [v] { v->UpdateView(); };
        host.setCursor = [p = &pane](int cursor) { p->setCursor(TemplateCursorShape(cursor)); };
        host.trackMenu = [p = &pane](const std::vector<vt::TemplateMenuEntry>& entries, int x, int y) {
            QMenu menu(p);
            for (const vt::TemplateMenuEntry& m : entries) {
                // Id 0 marks a separator, and 0 is also what a dismissed menu returns, so a real
                // entry needs another id.
                if (!m.id) {
                    menu.addSeparator();
                    continue;
                }
                QAction* a = menu.addAction(QString::fromStdString(m.text));
                a->setData(m.id);
                a->setCheckable(m.checked);
                a->setChecked(m.checked);
                a->setEnabled(m.enabled);
            }
            // exec blocks in its own event loop until an entry is chosen or the menu is closed;
            // the coordinates are the pane's and are mapped to the screen.
            QAction* chosen = menu.exec(p->mapToGlobal(QPoint(x, y)));
            return chosen ? chosen->data().toInt() : 0;
        };
        host.message = [p = &pane](const std::string& text) {
            QMessageBox::information(p, "Korvia", QString::fromStdString(text));
        };
        host.chooseJoint = [p = &pane](vt::CKorviaTemplate& source, vt::CKorviaTemplate& target, std::string& own,
                                        std::string& other) { return vt::qt::ChooseJoint(source, target, own, other, p); };
        host.scheduleTip = [tip = e.tip](const std::vector<std::string>& lines, int x, int y, int delay) {
            tip->Schedule(lines, x, y, delay);
        };
        host.hideTip = [tip = e.tip] { tip->Hide(); };
        // Made last, once every callback is set, because the host is moved into the helper.
        e.helper = std::make_unique<vt::CTemplateHelper>(std::move(host));
        return e;
    }

    FrameServices& frame_;
    std::map<QObject*, Entry> entries_;
};

}  // namespace

}  // namespace korvia::viewer::app

namespace korvia::viewer::app {

// The dialog parent owns the filter, and Qt removes a filter from the application when it is
// deleted. Each call would add another filter with its own helpers, so one call per frame is meant
// to be enough.
void InstallTemplatePanes(FrameServices& frame) { qApp->installEventFilter(new TemplatePanes(frame)); }

}  // namespace korvia::viewer::app
