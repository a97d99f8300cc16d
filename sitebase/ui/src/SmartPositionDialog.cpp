#include "korvia/sitebase/ui/SmartPositionDialog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace korvia::sitebase {

void PlaceWindow(QWidget* window, SmartPositionMethod method) {
    if (!window || method != SMART_POSITION_AT_CURSOR) return;
    QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect work = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    SmartRect placed = PlaceAtCursor({frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()},
                                     {cursor.x(), cursor.y()},
                                     {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()});
    window->move(placed.left, placed.top);
}

SmartPositionDialog::SmartPositionDialog(QWidget* parent) : QDialog(parent) {}

SmartPositionDialog::~SmartPositionDialog() = default;

void SmartPositionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) PlaceWindow(this, m_eSmartPositionMethod);
}

SmartPositionPropertySheet::SmartPositionPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : QDialog(parent), selectPage_(selectPage) {
    Build(caption, nullptr, nullptr);
}

SmartPositionPropertySheet::SmartPositionPropertySheet(const QString& caption, QWidget* parent, int selectPage,
                                                       const QPixmap& watermark, const QPixmap& header)
    : QDialog(parent), selectPage_(selectPage) {
    Build(caption, &watermark, &header);
}

SmartPositionPropertySheet::~SmartPositionPropertySheet() = default;

void SmartPositionPropertySheet::Build(const QString& caption, const QPixmap* watermark, const QPixmap* header) {
    setWindowTitle(caption);
    auto* column = new QVBoxLayout(this);
    if (header && !header->isNull()) {
        auto* top = new QLabel(this);
        top->setPixmap(*header);
        column->addWidget(top);
    }
    auto* row = new QHBoxLayout();
    if (watermark && !watermark->isNull()) {
        auto* side = new QLabel(this);
        side->setPixmap(*watermark);
        row->addWidget(side);
    }
    pages_ = new QTabWidget(this);
    row->addWidget(pages_, 1);
    column->addLayout(row);
}

void SmartPositionPropertySheet::AddPage(QWidget* page, const QString& title) {
    pages_->addTab(page, title);
    if (pages_->count() == selectPage_ + 1) pages_->setCurrentIndex(selectPage_);
}

void SmartPositionPropertySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) PlaceWindow(this, m_eSmartPositionMethod);
}

}  // namespace korvia::sitebase
