#include "korvia/viewer/ui/qt/ToolBarView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHashFunctions>
#include <QHBoxLayout>
#include <QMenu>
#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>

#include "korvia/viewer/ui/qt/ButtonIcons.h"

namespace korvia::viewer::ui {

namespace {

// The width of a button's drop-down arrow at each button size.
int ArrowWidth(int buttonSize) {
    switch (buttonSize) {
    case 2: return 12;
    case 3: return 15;
    default: return 10;
    }
}

const Pixels* ImageAt(const ImageListPtr& list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return nullptr;
    return &list->images[static_cast<std::size_t>(index)];
}

// The caption's lines laid out: asked for each button whenever a bar is wrapped or made again,
// so measured once for a caption in a font (the interface thread's only).
QSize CaptionSize(const QFont& font, const QString& caption) {
    static QHash<QPair<QString, QString>, QSize> measured;
    const QPair<QString, QString> key(font.key(), caption);
    if (auto it = measured.constFind(key); it != measured.constEnd()) return *it;
    if (measured.size() > 4096) measured.clear();
    const QSize size = QFontMetrics(font).size(0, caption);
    measured.insert(key, size);
    return size;
}

}  // namespace

CToolBarView::CToolBarView(ToolBar* bar, CToolBarManager* manager, QWidget* parent, bool buildNow)
    : QToolBar(QString::fromStdString(bar->Title()), parent), bar_(bar), manager_(manager), content_(new QWidget(this)) {
    setObjectName(QString::fromStdString(bar->Title()));
    setMovable(true);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    addWidget(content_);
    bar_->changed = [this] { ScheduleRebuild(); };
    bar_->widthOf = [this](int command) {
        const CToolBarItem* item = manager_->GetItem(command);
        const ToolButton* button = bar_->ButtonOf(command);
        return item && button ? FaceWidth(*item, button->image) : bar_->ButtonWidth();
    };
    if (buildNow) {
        Rebuild();
        return;
    }
    // made once, as wrapped: the wrap that follows would make them again (and needs the rows' height)
    MeasureRows();
    unbuilt_ = true;
    ScheduleRebuild();
}

void CToolBarView::Built() const {
    if (unbuilt_) const_cast<CToolBarView*>(this)->Rebuild();
}

CToolBarView::~CToolBarView() {
    bar_->changed = nullptr;
    bar_->widthOf = nullptr;
    bar_->captionHeight = 0;
}

QFont CToolBarView::Caption() const { return CaptionFont(font()); }

bool CToolBarView::HasPicture(const CToolBarItem& item, int image) const {
    const Pixels* p = ImageAt(bar_->normal, image);
    return p && ShowsBitmap(item, *p, bar_->ImageWidth(), bar_->ImageHeight());
}

int CToolBarView::FaceWidth(const CToolBarItem& item, int image) const {
    const QFont font = Caption();
    const QString caption = CaptionOf(item, font);
    if (caption.isEmpty() || !HasPicture(item, image)) return bar_->ButtonWidth();
    // the caption with room for the button's frame on either side, never narrower than the picture
    const QSize text = CaptionSize(font, caption);
    return std::max(bar_->ButtonWidth(), text.width() + 12);
}

int CToolBarView::CaptionLines() const {
    // Every button of a bar is of one height: room for two lines when any button has a caption.
    for (const ToolButton& b : bar_->Buttons())
        if (const CToolBarItem* item = b.separator ? nullptr : manager_->GetItem(b.command))
            if (HasPicture(*item, b.image) && !CaptionOf(*item, Caption()).isEmpty()) return 2;
    return 0;
}

int CToolBarView::MeasureRows() {
    const int lines = CaptionLines();
    bar_->captionHeight = lines ? lines * QFontMetrics(Caption()).lineSpacing() + 4 : 0;
    return lines;
}

void CToolBarView::SetRowLimit(int rows) {
    rows = std::max(rows, 0);
    if (rows == rowLimit_) return;
    rowLimit_ = rows;
    ScheduleRebuild();
}

namespace {
const QEvent::Type kRebuildEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

void CToolBarView::ScheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    // A bar made again waits behind the pictures already waiting to be painted, as Qt's own
    // repaints wait: a study just opened shows its image before the bars its modality changed.
    // The first build keeps its place: the frame's first layout takes the rows' height.
    QCoreApplication::postEvent(this, new QEvent(kRebuildEvent), unbuilt_ ? Qt::NormalEventPriority : Qt::LowEventPriority);
}

bool CToolBarView::event(QEvent* e) {
    if (e->type() != kRebuildEvent) return QToolBar::event(e);
    if (pending_) Rebuild();
    return true;
}

void CToolBarView::Trigger(int command) {
    if (handler_) handler_(command);
    else manager_->OnCommand(command);
    SyncStates();
}

QIcon CToolBarView::IconOf(const CToolBarItem& item, int image) {
    const int w = bar_->ImageWidth(), h = bar_->ImageHeight();
    static const Pixels none;
    auto pick = [&](const ImageListPtr& list) -> const Pixels& {
        const Pixels* p = ImageAt(list, image);
        return p ? *p : none;
    };
    std::size_t key = qHashMulti(0, item.commandId, item.type, w, h, QString::fromStdString(item.name),
                                 QString::fromStdString(item.menuText));
    for (const ImageListPtr* list : {&bar_->normal, &bar_->disabled, &bar_->hot}) {
        const Pixels& p = pick(*list);
        key = qHashMulti(key, qHashBits(p.data(), p.size() * sizeof(std::uint32_t)));
    }
    if (auto it = icons_.find(key); it != icons_.end()) return it->second;
    if (icons_.size() > 2048) icons_.clear();  // faces of old sizes and types
    QIcon& icon = icons_[key];
    icon.addPixmap(QPixmap::fromImage(ButtonImage(item, pick(bar_->normal), w, h, false)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(ButtonImage(item, pick(bar_->disabled), w, h, true)), QIcon::Disabled);
    icon.addPixmap(QPixmap::fromImage(ButtonImage(item, pick(bar_->hot), w, h, false)), QIcon::Active);
    return icon;
}

QAction* CToolBarView::MakeAction(const CToolBarItem& item, QObject* owner) {
    auto* action = new QAction(QString::fromStdString(item.GetMenuText(1 | 2)).remove('&'), owner);
    action->setToolTip(QString::fromStdString(manager_->GetToolTipText(item.commandId)));
    action->setStatusTip(QString::fromStdString(manager_->GetStatusBarText(item.commandId)));
    action->setCheckable(item.type != kCommand && item.type != -1);
    const int command = item.commandId;
    QObject::connect(action, &QAction::triggered, this, [this, command] { Trigger(command); });
    actions_[command] = action;
    return action;
}

void CToolBarView::Rebuild() {
    pending_ = false;
    unbuilt_ = false;
    // The old buttons go first: they use the old actions.
    auto* layout = static_cast<QVBoxLayout*>(content_->layout());
    while (QLayoutItem* row = layout->takeAt(0)) {
        delete row->widget();
        delete row;
    }
    actions_.clear();  // they went with their buttons and lists
    buttons_.clear();
    overflow_ = nullptr;
    rows_ = 0;

    const int arrow = ArrowWidth(manager_->GetButtonSize());
    const QFont captionFont = Caption();
    const int lines = MeasureRows();
    const int height = bar_->RowHeight();
    QWidget* row = nullptr;
    QHBoxLayout* line = nullptr;
    auto newRow = [&] {
        row = new QWidget(content_);
        line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        layout->addWidget(row);
        ++rows_;
    };
    auto endRow = [&] {
        if (line) line->addStretch(1);
        if (row) row->show();  // children made after the bar was shown stay hidden otherwise
        row = nullptr;
        line = nullptr;
    };
    QMenu* more = nullptr;  // the buttons past the last row
    QHBoxLayout* lastLine = nullptr;
    for (const ToolButton& b : bar_->Buttons()) {
        if (b.hidden) continue;
        if (!row && !more && rowLimit_ > 0 && rows_ == rowLimit_) {
            // The wrap leaves room at each row's end for the list's button.
            overflow_ = new QToolButton(content_);
            // the list is the button's: it goes with the row the button ends, when the rows are made again
            more = new QMenu(overflow_);
            overflow_->setObjectName("overflow");
            overflow_->setAutoRaise(true);
            overflow_->setText(QString::fromUtf8("\u00BB"));
            overflow_->setToolTip(tr("More buttons"));
            overflow_->setPopupMode(QToolButton::InstantPopup);
            overflow_->setStyleSheet("QToolButton::menu-indicator { image: none; }");  // » says it already
            overflow_->setMenu(more);
            overflow_->setFixedSize(20, height);
        }
        if (more) {
            if (b.separator) {
                if (!more->isEmpty()) more->addSeparator();
            } else if (CToolBarItem* item = manager_->GetItem(b.command)) {
                QAction* action = MakeAction(*item, more);
                action->setIcon(IconOf(*item, b.image));
                if (!item->HasSubItems()) {
                    more->addAction(action);
                    continue;
                }
                // A button with a list: its own command first in the list of its entry.
                auto* list = more->addMenu(action->icon(), action->text());
                list->addAction(action);
                list->addSeparator();
                for (CToolBarItem* sub : item->subItems)
                    if (!sub->hidden) list->addAction(MakeAction(*sub, list));
            }
            continue;
        }
        if (!row) newRow();
        lastLine = line;
        if (b.separator) {
            auto* gap = new QFrame(row);
            gap->setFrameShape(QFrame::VLine);
            gap->setFrameShadow(QFrame::Sunken);
            gap->setFixedSize(10, height);
            line->addWidget(gap);
        } else if (CToolBarItem* item = manager_->GetItem(b.command)) {
            auto* button = new QToolButton(row);
            button->setObjectName(QString("button%1").arg(b.command));
            button->setAutoRaise(true);
            button->setIconSize(QSize(bar_->ImageWidth(), bar_->ImageHeight()));
            QAction* action = MakeAction(*item, button);
            const bool picture = HasPicture(*item, b.image);
            action->setIcon(IconOf(*item, b.image));
            // The caption under the picture; a button drawn from its name has its words already.
            const QString caption = picture && lines ? CaptionOf(*item, captionFont) : QString();
            if (!caption.isEmpty()) {
                action->setIconText(caption);
                button->setFont(captionFont);
                // a greyed caption as dark as a greyed face, so that it stays readable
                QPalette palette = button->palette();
                palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
                button->setPalette(palette);
                button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            } else {
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            }
            button->setDefaultAction(action);
            int width = FaceWidth(*item, b.image);
            // Every button with sub-items has its arrow, as the bar was made with drop-down arrows.
            if (item->HasSubItems()) {
                auto* menu = new QMenu(button);
                for (CToolBarItem* sub : item->subItems) {
                    if (sub->hidden) continue;
                    menu->addAction(MakeAction(*sub, menu));
                }
                const int command = b.command;
                QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu, command] {
                    // the entries of the last opening go; the sub-items' own actions stay for their states
                    for (QAction* a : menu->actions()) {
                        if (a->property("dropDownEntry").toBool()) {
                            menu->removeAction(a);
                            if (QMenu* sub = a->menu()) sub->deleteLater();
                            a->deleteLater();
                        }
                    }
                    const bool built = dropDown_ && dropDown_(command, menu);
                    for (QAction* a : menu->actions())
                        if (!a->property("dropDownEntry").toBool()) a->setVisible(!built);
                });
                button->setMenu(menu);
                button->setPopupMode(QToolButton::MenuButtonPopup);
                width += arrow;
            }
            button->setFixedSize(width, height);
            line->addWidget(button);
            buttons_[b.command] = button;
        }
        if (b.wrap) endRow();
    }
    if (overflow_ && lastLine) {
        // after the last row's stretch: at the row's right end
        lastLine->addWidget(overflow_);
        overflow_->show();
    }
    endRow();
    // The rows' height is fixed so that the bar (and the frame's dock area) makes room for all;
    // the width is not, or a bar not yet wrapped would widen the frame.
    layout->activate();
    content_->setFixedHeight(content_->sizeHint().height());
    content_->setMinimumWidth(1);
    content_->resize(content_->sizeHint());
    updateGeometry();
    // The bar lays its rows out again at once: with its size unchanged it would not, and the
    // rows would keep the width of their widest row, the » in the middle of the bar.
    if (QLayout* own = QToolBar::layout()) {
        own->invalidate();
        own->activate();
    }
    SyncStates();
}

void CToolBarView::SyncStates() {
    for (auto& [command, action] : actions_) {
        int state = manager_->GetItemStateOf(command);
        if (state < 0) continue;
        const ButtonState shown = query_ ? query_(command, state) : ButtonState{(state & 1) != 0, (state & 2) != 0};
        action->setEnabled(shown.enabled);
        if (action->isCheckable()) action->setChecked(shown.checked);
    }
}

QAction* CToolBarView::ActionOf(int command) const {
    Built();
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QToolButton* CToolBarView::ButtonOf(int command) const {
    Built();
    auto it = buttons_.find(command);
    return it == buttons_.end() ? nullptr : it->second;
}

}  // namespace korvia::viewer::ui
