/*
 * Turns a view handle into a live Qt widget by comparing it with the property the widget carries,
 * and builds the window queries and frame delivery on that lookup. FindViewWidget keeps its last
 * hit in a static pointer shared by its callers, and without a match the size and origin queries
 * return false and a frame is dropped.
 */
#include "ViewWindows.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QVariant>

#include "DeepViewWidget.h"

#ifdef DEEPVIEW_WITH_RELAY
#include "korvia/viewer/WindowMessages.h"
#endif

namespace korvia::render3d {

namespace {

bool Carries(const QWidget* w, ViewHandle view) {
    const QVariant handle = w->property(kViewHandleProperty);
    return handle.isValid() && handle.toULongLong() == static_cast<qulonglong>(view);
}

}  // namespace

QWidget* FindViewWidget(ViewHandle view) {
    if (view == 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // every frame asks: the last one found is tried first
    static QPointer<QWidget> last;
    // QPointer turns null when its widget is destroyed, and reading the property again rejects a
    // widget that has since been given another handle.
    if (last && Carries(last, view)) return last;
    for (QWidget* w : QApplication::allWidgets())
        if (Carries(w, view)) return last = w;
    return nullptr;
}

bool ViewOrigin(ViewHandle view, QPoint& origin) {
    QWidget* w = FindViewWidget(view);
    if (!w) return false;
    origin = w->mapToGlobal(QPoint(0, 0));
    return true;
}

bool QtViewWindows::IsWindow(ViewHandle view) {
    if (FindViewWidget(view)) return true;
#ifdef DEEPVIEW_WITH_RELAY
    return view != 0 && viewer::IsWindow(view);
#else
    return view != 0;
#endif
}

bool QtViewWindows::ClientSize(ViewHandle view, int& width, int& height) {
    QWidget* w = FindViewWidget(view);
    if (!w) return false;
    // A hidden widget succeeds with 0 x 0, unlike a handle without a widget, which returns false
    // and leaves both outputs untouched.
    width = w->isVisible() ? w->width() : 0;
    height = w->isVisible() ? w->height() : 0;
    return true;
}

void QtViewWindows::Present(ViewHandle view, const std::uint32_t* pixels, int width, int height) {
    QWidget* w = FindViewWidget(view);
    if (!w || !pixels) return;
    // 32-bit words with blue lowest, rows top first: the layout of RGB32
    QImage frame =
        QImage(reinterpret_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32).copy();
    if (auto* deep = dynamic_cast<DeepViewWidget*>(w)) return deep->SetFrame(std::move(frame));
    w->setProperty("deepViewFrame", frame);
    w->update();
}

}  // namespace korvia::render3d
