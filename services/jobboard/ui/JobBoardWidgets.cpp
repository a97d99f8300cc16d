/*
 * Shows the job queue held by the model in a window, and lets the user sort it, delete entries and
 * change the removal timeout. A one-second timer, the buttons and the header clicks act on the
 * model first, then bring the list and counters into line with it. Each list row carries its slot
 * number as hidden data, and that number ties selection, focus and deletion to the model's rows.
 * The settings sheet edits its own copy of the timeout. The window writes it back to the caller's
 * variable on OK, and the next refresh uses it.
 */
#include "JobBoardWidgets.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QDialogButtonBox>
#include <QFormLayout>

#include <algorithm>
#include <set>

#include "DesktopApp.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::jobboard {

namespace {

using desktop::Button;
using desktop::Q;

// Puts the count into the text by plain replacement, so a translated text is not run as a printf
// format. "Jobs: %d" with 3 gives "Jobs: 3"; a text without %d, such as "Jobs", gives "Jobs 3".
std::string Counter(const platform::TextTable& texts, unsigned id, int count) {
    std::string format = texts.Text(id);
    size_t at = format.find("%d");
    if (at == std::string::npos) return format + " " + std::to_string(count);
    return format.replace(at, 2, std::to_string(count));
}

// Up and Down in the field step it like the arrows.
class StepKeys : public QObject {
public:
    // The parent is the watched field, itself inside the sheet, so the filter is destroyed with
    // them and sheet_ does not outlive the sheet.
    StepKeys(QueueSettingsSheet* sheet, QObject* parent) : QObject(parent), sheet_(sheet) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                // The keyboard's auto-repeat counts as holding: the first press steps by one, the
                // repeats by ten.
                sheet_->Step(key->key() == Qt::Key_Up ? 1 : -1, key->isAutoRepeat());
                // Swallows the key so that the line edit does not handle it as well.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QueueSettingsSheet* sheet_;
};

}  // namespace

// Tests the sign before the cast, as a negative setting would otherwise turn into a huge unsigned
// id. Zero and negatives give the fallback language.
unsigned JobBoardLanguage() {
    int language = sitebase::GetRegLocalMachineInt("Language", 0);
    return language > 0 ? static_cast<unsigned>(language) : platform::kFallbackLanguage;
}

platform::TextTable LoadJobBoardTexts() { return platform::TextTable::Load("JobBoard", JobBoardLanguage()); }

// ---- settings

QueueSettingsSheet::QueueSettingsSheet(std::uint32_t timeout, QWidget* parent) : QDialog(parent), timeout_(timeout) {
    setObjectName("queueSettings");
    setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    // Made without a parent; addTab below hands it to the tab widget, which then owns it.
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->addWidget(new QLabel("Removal timeout (minutes):", page));
    field_ = new QLineEdit(QString::number(timeout), page);
    field_->setObjectName("removalTimeout");
    // Limits typing to at most six digits but lets through an empty field and numbers such as
    // 999999, so accept() still has to check the value.
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), field_));
    field_->installEventFilter(new StepKeys(this, field_));
    row->addWidget(field_);
    // Captures by reference because it runs only inside this constructor. The slots connected in
    // it outlive the constructor, so they copy what they use.
    auto arrow = [&](Qt::ArrowType type, const char* name, int direction) {
        auto* b = new QToolButton(page);
        b->setObjectName(name);
        b->setArrowType(type);
        b->setAutoRepeat(true);
        auto* held = new QElapsedTimer;
        // QElapsedTimer is not a QObject and has no parent to free it, so it is deleted when its
        // button goes.
        connect(b, &QToolButton::destroyed, [held] { delete held; });
        connect(b, &QToolButton::pressed, this, [held] { held->start(); });
        connect(b, &QToolButton::clicked, this, [this, held, direction] {
            Step(direction, held->isValid() && held->elapsed() >= 1000);
        });
        row->addWidget(b);
    };
    arrow(Qt::UpArrow, "timeoutUp", 1);
    arrow(Qt::DownArrow, "timeoutDown", -1);
    row->addStretch();
    tabs->addTab(page, "General");
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK runs the sheet's own check although the base class's method is
    // named here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Steps from what the field shows now, not from timeout_, which changes only on OK. Text that does
// not parse counts as 0, so Up then gives 1.
void QueueSettingsSheet::Step(int direction, bool held) {
    long long value = ParseRemovalTimeout(field_->text().toStdString()).value_or(0);
    // Clamps after adding: 5 with a held Up gives 15, while 4 with a held Down would give -6 and
    // becomes 0.
    value = std::clamp<long long>(value + direction * (held ? 10 : 1), 0, 32767);
    field_->setText(QString::number(value));
}

// Bad input keeps the sheet open with the text selected for retyping, and timeout_ stays as it
// was. The base accept, which closes the sheet, is reached only with a parsed value.
void QueueSettingsSheet::accept() {
    auto value = ParseRemovalTimeout(field_->text().toStdString());
    if (!value) {
        desktop::Tell(this, "Settings", "Please enter an integer between 0 and 65535.");
        field_->setFocus();
        field_->selectAll();
        return;
    }
    timeout_ = *value;
    QDialog::accept();
}

// ---- main window

JobBoardWindow::JobBoardWindow(JobBoardModel& model, std::uint32_t& timeout, const platform::TextTable& texts,
                               std::function<bool(const std::string&)> ask, QWidget* parent)
    : QDialog(parent), model_(model), timeout_(timeout), texts_(texts), ask_(std::move(ask)) {
    // The model, timeout and texts are kept as references, so the caller's objects must outlive
    // the window.
    setObjectName("jobBoard");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    if (!ask_) ask_ = [this](const std::string& q) { return desktop::AskYesNo(this, kJobBoardTitle, q); };
    if (auto placement = LoadWindowPlacement()) {
        // At least one pixel each way, so a stored placement whose edges coincide or are swapped
        // still gives a valid rectangle.
        setGeometry(placement->left, placement->top, std::max(1, placement->right - placement->left),
                    std::max(1, placement->bottom - placement->top));
        // This test comes first, so a placement with showCommand 2 and flags 2 opens maximized,
        // not minimized.
        if (placement->showCommand == 3 || (placement->flags & 2)) setWindowState(Qt::WindowMaximized);
        else if (placement->showCommand == 2 || placement->showCommand == 6) setWindowState(Qt::WindowMinimized);
    } else {
        resize(900, 360);
    }
    setWindowTitle(kJobBoardTitle);

    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName("jobList");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The model does the sorting. If the tree sorted too, list row i would no longer be model row
    // i, which Show relies on.
    list_->setSortingEnabled(false);
    list_->setColumnCount(kColumns);
    const unsigned headers[kColumns] = {113, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112};
    const int extra[kColumns] = {0, 0, 20, 10, 30, 0, 0, 0, 0, 0, 0};
    QStringList labels;
    for (unsigned id : headers) labels << Q(texts_.Text(id));
    list_->setHeaderLabels(labels);
    QFontMetrics metrics(list_->header()->font());
    for (int c = 0; c < kColumns; ++c) list_->setColumnWidth(c, metrics.horizontalAdvance(labels[c]) + 24 + extra[c]);
    list_->header()->setSectionsMovable(true);
    list_->header()->setSectionsClickable(true);
    // A message longer than the room left for it is read whole: its column takes the longest
    // message's width and the list scrolls across to it; each message is its cell's tooltip too.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(kColumns - 1, QHeaderView::ResizeToContents);
    layout->addWidget(list_, 1);
    // Wide enough for every column and a message's sentence, as far as the screen allows: a
    // placement kept from a narrower window would leave the Message column past its edge.
    if (!(windowState() & Qt::WindowMaximized)) {
        // Half the width of sixty m's: at 10 pixels each that is 300.
        int needed = metrics.horizontalAdvance(QString(60, QLatin1Char('m'))) / 2;  // the message's room
        for (int c = 0; c < kColumns; ++c) needed += list_->columnWidth(c);
        needed += 2 * style()->pixelMetric(QStyle::PM_LayoutLeftMargin) + 8;
        const QScreen* where = screen();
        // With no screen known the limit is the needed width itself, so the min below has no
        // effect.
        const int most = where ? where->availableGeometry().width() : needed;
        // Only widens; a window that is already wide enough keeps its size.
        if (width() < std::min(needed, most)) resize(std::min(needed, most), height());
    }

    auto* bottom = new QHBoxLayout;
    pending_ = new QLabel(this);
    pending_->setObjectName("pendingCount");
    active_ = new QLabel(this);
    active_->setObjectName("activeCount");
    idle_ = new QLabel(this);
    idle_->setObjectName("idleCount");
    total_ = new QLabel(this);
    total_->setObjectName("totalCount");
    for (QLabel* l : {pending_, active_, idle_, total_}) bottom->addWidget(l);
    bottom->addStretch();
    refresh_ = Button("Refresh", "refresh", this);
    delete_ = Button("Delete", "delete", this);
    deleteAll_ = Button("Delete All", "deleteAll", this);
    settings_ = Button("Settings...", "settings", this);
    auto* close = Button("Close", "close", this);
    for (QPushButton* b : {refresh_, delete_, deleteAll_, settings_, close}) bottom->addWidget(b);
    layout->addLayout(bottom);

    connect(refresh_, &QPushButton::clicked, this, [this] { RefreshQueue(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(deleteAll_, &QPushButton::clicked, this, [this] { OnDeleteAll(); });
    connect(settings_, &QPushButton::clicked, this, [this] { OpenSettings(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCounters(); });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateCounters(); });
    // The signal gives the logical column, so a header dragged elsewhere still sorts by the
    // model's own column.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        model_.Sort(column);
        Show();
    });
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
        RefreshQueue();
        UpdateCounters();
    });
    timer_->start(1000);
    // Fills the list now instead of leaving it empty until the timer first fires.
    RefreshQueue();
    UpdateCounters();
}

void JobBoardWindow::RefreshQueue() {
    // timeout_ is read afresh here, so a change made in the settings counts from the next refresh.
    model_.Refresh(sitebase::CurrentAutomationDate(), timeout_);
    Show();
}

void JobBoardWindow::OnCopyData(long long slot) {
    if (model_.OnCopyData(slot)) Show();
}

// Reads back the slot that Show stored in column 0 of each item.
std::vector<int> JobBoardWindow::SelectedSlots() const {
    std::vector<int> slots;
    for (QTreeWidgetItem* item : list_->selectedItems()) slots.push_back(item->data(0, Qt::UserRole).toInt());
    return slots;
}

// With 4 and 5 selected and the focus on an unselected 9 this gives 9 alone. It is empty only when
// there is neither a focus row nor a selection.
std::vector<int> JobBoardWindow::PointedSlots() const {
    QTreeWidgetItem* current = list_->currentItem();
    if (current && !current->isSelected()) return {current->data(0, Qt::UserRole).toInt()};
    return SelectedSlots();
}

std::string JobBoardWindow::DeleteQuestion(const std::vector<int>& slots) const {
    std::string question = slots.size() == 1 ? texts_.Text(130)
                                             : "Are you sure you wish to delete these " + std::to_string(slots.size()) +
                                                   " entries from the queue?";
    question += "\n";
    const auto& rows = model_.Rows();
    std::size_t named = 0;
    for (int slot : slots) {
        auto row = std::find_if(rows.begin(), rows.end(), [slot](const auto& r) { return r.slot == slot; });
        // A slot no longer in the model has no cells to show, so it gets no line.
        if (row == rows.end()) continue;
        // Ten rows are named at most: with 13 slots, all found, the eleventh adds "... and 3 more"
        // and ends the loop.
        if (++named > 10) {
            question += "\n... and " + std::to_string(slots.size() - 10) + " more";
            break;
        }
        // status, direction, patient, peer and date, as the row shows them
        const auto& c = row->cells;
        // Cell 4 is preferred; cell 3 stands in when it is empty.
        question += "\n" + c[0] + "  " + c[1] + "  " + (c[4].empty() ? c[3] : c[4]);
        std::string where = c[2];
        if (!c[5].empty()) where += (where.empty() ? "" : ", ") + c[5];
        if (!where.empty()) question += "  (" + where + ")";
    }
    return question;
}

// Works in two stages: the items are rebuilt only if the slots or their order differ from the
// model's, then changed cell texts are written in either case. An ordinary refresh thus leaves
// selection, focus and scrolling alone.
void JobBoardWindow::Show() {
    const auto& rows = model_.Rows();
    // The counts are compared first, so the loop below does not ask the list for a row it lacks.
    bool same = list_->topLevelItemCount() == static_cast<int>(rows.size());
    for (int i = 0; same && i < static_cast<int>(rows.size()); ++i)
        same = list_->topLevelItem(i)->data(0, Qt::UserRole).toInt() == rows[static_cast<size_t>(i)].slot;
    if (!same) {
        // Rows came, went or moved: lay them out again, keeping the selection and the focus
        // row by slot.
        std::vector<int> selected = SelectedSlots();
        // Taken before clear(), which destroys the items that hold the selection and the focus.
        std::set<int> keep(selected.begin(), selected.end());
        QTreeWidgetItem* current = list_->currentItem();
        const int focus = current ? current->data(0, Qt::UserRole).toInt() : -1;
        // Without this, clearing and reselecting would run UpdateCounters on a half-built list.
        // The call at the end makes up for the blocked signals.
        QSignalBlocker block(list_);
        list_->clear();
        for (const auto& row : rows) {
            auto* item = new QTreeWidgetItem(list_);
            item->setData(0, Qt::UserRole, row.slot);
            // NoUpdate moves the focus without selecting the row; selection comes only from the
            // kept set.
            if (row.slot == focus) list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            if (keep.count(row.slot)) item->setSelected(true);
        }
    }
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        for (int c = 0; c < kColumns; ++c) {
            QString text = Q(rows[static_cast<size_t>(i)].cells[static_cast<size_t>(c)]);
            if (item->text(c) == text) continue;
            item->setText(c, text);
            if (c == kColumns - 1) item->setToolTip(c, text);
        }
    }
    // Jobs can change state without any row moving, and then the counters are left to the caller
    // or the next timer tick.
    if (!same) UpdateCounters();
}

void JobBoardWindow::UpdateCounters() {
    // Uses the same rule as OnDelete, so the button is enabled exactly when there is a row to act
    // on. This is why both selection and focus changes call this method.
    delete_->setEnabled(!PointedSlots().empty());
    auto c = model_.Count();
    pending_->setText(Q(Counter(texts_, 200, c.pending)));
    active_->setText(Q(Counter(texts_, 201, c.active)));
    idle_->setText(Q(Counter(texts_, 202, c.idle)));
    total_->setText(Q(Counter(texts_, 203, c.total)));
    deleteAll_->setEnabled(list_->topLevelItemCount() > 0);
}

void JobBoardWindow::OnDelete() {
    // Taken once, before asking, so a Yes applies to the slots the question was built from even if
    // the selection changes meanwhile.
    const std::vector<int> slots = PointedSlots();
    if (slots.empty() || !ask_(DeleteQuestion(slots))) return;
    model_.Delete(slots);
    RefreshQueue();
    UpdateCounters();
}

void JobBoardWindow::OnDeleteAll() {
    if (!ask_("Are you sure you wish to delete all entries from the queue?")) return;
    model_.DeleteAll();
    RefreshQueue();
    UpdateCounters();
}

void JobBoardWindow::OpenSettings() {
    QueueSettingsSheet sheet(timeout_, this);
    // Writes through the reference into the caller's variable; Cancel leaves it untouched.
    if (sheet.exec() == QDialog::Accepted) timeout_ = sheet.Timeout();
}

// Accepting, rejecting and closing a QDialog all pass through here, so one place saves the
// placement for each way out.
void JobBoardWindow::done(int result) {
    Placement p;
    if (isMaximized()) {
        p.flags = 2;
        p.showCommand = 3;
    } else if (isMinimized()) {
        p.showCommand = 2;
    }
    // The unmaximized rectangle is saved, so that restoring a maximized window later gives back
    // its former size. The current geometry serves when Qt has none.
    QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    p.left = normal.left();
    p.top = normal.top();
    // Left plus width, as QRect::right() is one less. Left 100 and width 900 store 1000, and the
    // constructor gets 900 back; with right() the window would lose a pixel each time.
    p.right = normal.left() + normal.width();
    p.bottom = normal.top() + normal.height();
    p.minX = p.minY = p.maxX = p.maxY = -1;
    SaveWindowPlacement(p);
    QDialog::done(result);
}

}  // namespace korvia::jobboard
