/*
 * Builds the study manager window and the smaller dialogs around it, and ties them to a
 * StudyManager that holds the filter fields, the tabs and their lists. Data runs in a circle:
 * TakeControls copies the controls into the manager's fields before a command, the manager answers
 * through function members such as listChanged and runQuery, and ReloadList and ShowControls carry
 * the result back to the widgets. Those functions capture the dialog, so the constructor sets them
 * and the destructor clears them. The per-tab vectors share the tab index and are refilled
 * together by RebuildTabs. The flags filling_ and fitting_ mark changes made by the code, so that
 * signal handlers do not take them for the user's. Searches run on their own threads while
 * runQuery waits in a nested event loop.
 */
#include "StudyManagerDialogs.h"

#include "korvia/viewer/kit/qt/ExceptionDialog.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <functional>
#include <thread>
#include <string_view>
#include <unordered_set>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QVBoxLayout>

namespace korvia::viewer::studies {

namespace {

// The bytes are read as UTF-8. Text in the local code page needs QString::fromLocal8Bit instead,
// as the share dialog does for an exception's message.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// ViewerText's answer wins. The fallback, read as UTF-8, appears when that answer is empty, so a
// text id without a text still shows something.
QString Text(unsigned id, const char* fallback) {
    std::string text = ViewerText(id);
    return text.empty() ? QString::fromUtf8(fallback) : Q(text);
}

// Fallback titles for headerData. An unlisted id gives an empty string and not a null pointer, so
// the header then shows just the column's suffix.
const char* ColumnTitle(unsigned id) {
    switch (id) {
        case 5128: return "Patient ID";
        case 5129: return "Name";
        case 5130: return "Accession #";
        case 5131: return "Modality";
        case 5065: return "Description";
        case 5132: return "Date";
        case 5133: return "Time";
        case 5134: return "Study ID";
        case 5135: return "Sex";
        case 5136: return "Birth Date";
        case 5137: return "Referring Physician";
        case 5138: return "Institution";
        case 5139: return "Location";
        case 5140: return "Server";
        case 228: return "Availability";
        case 5141: return "Status";
        case 5142: return "User";
        case 5182: return "Read Status";
        default: return "";
    }
}

// An invalid QDate reports zero for year, month and day, so the valid flag has to travel with the
// numbers.
CivilDate FromQDate(const QDate& d) { return {d.year(), d.month(), d.day(), d.isValid()}; }
// A date edit must show some date, so an invalid one turns into today. Whether the date counts is
// held apart from it, in the From and To check boxes.
QDate ToQDate(const CivilDate& d) { return d.valid ? QDate(d.year, d.month, d.day) : QDate::currentDate(); }

}  // namespace

// ---- table -------------------------------------------------------------------------------------

QVariant StudyTableModel::data(const QModelIndex& index, int role) const {
    // Roles such as alignment, font or colour get an empty QVariant, which makes the view use its
    // defaults.
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // The index holds the logical column, so a header section dragged elsewhere still reads the
    // same cell.
    return Q(list_.Cell(index.row(), index.column()));
}

QVariant StudyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    // Tested while section is still signed: cast first, -1 would become a huge index.
    if (section < 0 || section >= columnCount()) return {};
    const ColumnSpec& c = list_.Columns()[static_cast<std::size_t>(section)];
    // The suffix goes behind whichever title was found, the viewer's text or the fallback.
    return Text(c.titleId, ColumnTitle(c.titleId)) + QString::fromUtf8(c.titleSuffix);
}

// Runs when a header is clicked, and once when RebuildTabs switches sorting on. The model is reset
// because row numbers stand for other studies afterwards; a reset also drops the view's selection
// and current row.
void StudyTableModel::sort(int column, Qt::SortOrder order) {
    // Kept outside the reset: RebuildTabs sets this to the manager's SettleList, and a model
    // reload coming out of it would otherwise start a second reset inside this one.
    if (beforeSort) beforeSort();
    beginResetModel();
    list_.Sort(column, order == Qt::AscendingOrder);
    endResetModel();
}

// ---- server unreachable ------------------------------------------------------------------------

ServerUnreachableDialog::ServerUnreachableDialog(const QString& address, const QString& port,
                                                 const QString& description, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Server Unreachable"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The server cannot be queried."), this));
    auto* form = new QFormLayout;
    form->addRow(tr("IP Address:"), new QLabel(address, this));
    form->addRow(tr("Port:"), new QLabel(port, this));
    auto* text = new QLabel(description, this);
    text->setWordWrap(true);  // a long description wraps and the dialog grows with it
    form->addRow(tr("Description:"), text);
    layout->addLayout(form);
    layout->addWidget(new QLabel(tr("What do you want to do?"), this));
    // The order of the four buttons is a contract with Answer, which casts the array index to
    // UnreachableAnswer::Choice. A button put in between shifts the meaning of those after it.
    choices_[0] = new QRadioButton(tr("Continue in normal mode"), this);
    choices_[1] = new QRadioButton(tr("Wait"), this);
    choices_[2] = new QRadioButton(tr("Do not connect to this server again while the viewer runs"), this);
    choices_[3] = new QRadioButton(tr("Work offline: query no server while the viewer runs"), this);
    // The four radio buttons share one parent, which makes them exclusive. With one checked from
    // the start, Answer finds exactly one checked button.
    choices_[0]->setChecked(true);
    minutes_ = new QSpinBox(this);
    minutes_->setRange(1, 180);
    minutes_->setValue(15);
    // Set by hand because the toggled connection below reports changes only, and Wait starts
    // unchecked.
    minutes_->setEnabled(false);
    layout->addWidget(choices_[0]);
    auto* wait = new QHBoxLayout;
    wait->addWidget(choices_[1]);
    wait->addWidget(minutes_);
    wait->addWidget(new QLabel(tr("minutes before trying to connect to the server again"), this));
    wait->addStretch();
    layout->addLayout(wait);
    layout->addWidget(choices_[2]);
    layout->addWidget(choices_[3]);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(choices_[1], &QRadioButton::toggled, minutes_, &QWidget::setEnabled);
}

// The window's close button counts as OK: the close is refused and accept ends the dialog with the
// choice checked at that moment.
void ServerUnreachableDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    accept();
}

UnreachableAnswer ServerUnreachableDialog::Answer() const {
    UnreachableAnswer a;
    // The minutes are copied for every choice. A disabled spin box keeps its value, so this is 15
    // unless the user changed it.
    a.minutes = minutes_->value();
    // Button 1, Wait, becomes the Choice whose value is 1, and so on up to 3.
    for (int i = 0; i < 4; ++i)
        if (choices_[static_cast<std::size_t>(i)]->isChecked()) a.choice = static_cast<UnreachableAnswer::Choice>(i);
    return a;
}

// ---- disk usage --------------------------------------------------------------------------------

DiskUsageDialog::DiskUsageDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Disk Usage"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(tr("The disk of the image store is nearly full. The disk clean-up will delete old "
                               "studies automatically."),
                            this);
    // Without wrapping, the sentence would force the dialog to the width of one long line.
    text->setWordWrap(true);
    layout->addWidget(text);
    silence_ = new QCheckBox(tr("Do not show this warning again"), this);
    layout->addWidget(silence_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// Can be read after exec has returned, since an ended dialog is hidden and its check box lives
// until the dialog object goes. ShowDiskWarning depends on that.
bool DiskUsageDialog::DoNotShowAgain() const { return silence_->isChecked(); }

// ---- the study list's tree drawing ----------------------------------------------------------------

StudyTreeDelegate::StudyTreeDelegate(QTableView* view, StudyListModel& list)
    : QStyledItemDelegate(view), view_(view), list_(list) {}

// Asks for the visual position and not the logical column, because the sections can be dragged.
// With column 3 moved to the left edge, visualIndex(3) is 0 and the tree signs are drawn in column
// 3.
bool StudyTreeDelegate::FirstColumn(const QModelIndex& index) const {
    return view_->horizontalHeader()->visualIndex(index.column()) == 0;
}

// The open study is recognised by its StudyInstanceUID and not by a row number, so the minus stays
// with the study when sorting moves it. With no series rows loaded, every row shows the plus.
bool StudyTreeDelegate::ShowsMinus(int row) const {
    return row >= 0 && row < list_.RowCount() && !list_.SeriesRows().empty() &&
           list_.Row(row).Record().StudyInstanceUID == list_.SeriesStudy();
}

// The front of the selection is the first row picked, because OnSelectionChanged hands rows over
// in a way that keeps the user's order. The emptiness test must come first, as front needs an
// element.
bool StudyTreeDelegate::ShowsAsterisk(int row) const { return !list_.Selection().empty() && list_.Selection().front() == row; }

QSize StudyTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Room for the signs that paint draws. FittedColumnWidth measures through this hint, so a
    // fitted first column leaves its text uncut.
    if (FirstColumn(index)) size.rwidth() += korvia::viewer::kit::CTreeListCtrl::kWidgetColumn;
    return size;
}

// Draws the leftmost column in two steps: the style paints the cell without its text, then text,
// plus or minus and asterisk are laid over it. The other columns are left to the base class.
void StudyTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!FirstColumn(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // Kept before the clear below. With an empty text the style still draws background, selection
    // and focus, but no text under the signs.
    const QString text = item.text;
    item.text.clear();
    view_->style()->drawControl(QStyle::CE_ItemViewItem, &item, painter, view_);
    const bool picked = item.state & QStyle::State_Selected;
    const bool focus = view_->hasFocus();
    // The highlight's text colour is used just for a selected row in a view that has the keyboard
    // focus; a selected row without focus keeps the ordinary text colour.
    const QColor ink = picked && focus ? item.palette.color(QPalette::HighlightedText) : item.palette.color(QPalette::Text);
    const QRect cell = item.rect;
    painter->save();
    // In a column dragged very narrow the signs would otherwise run into the neighbouring cell.
    painter->setClipRect(cell);
    painter->setPen(ink);
    // The text starts behind the sign strip and is shortened with an ellipsis to the width left
    // there, not to the cell's full width.
    const QRect room = cell.adjusted(korvia::viewer::kit::CTreeListCtrl::kWidgetColumn, 0, 0, 0);
    painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter, item.fontMetrics.elidedText(text, Qt::ElideRight, room.width()));
    const int cy = cell.top() + cell.height() / 2;
    // The asterisk below is placed 6 pixels from the cell's left edge and this sign 17, so a row
    // that is both first picked and open shows the two side by side.
    korvia::viewer::kit::qt::DrawTreeWidget(*painter, QPoint(cell.left() + 17, cy), ShowsMinus(index.row()));
    if (ShowsAsterisk(index.row())) korvia::viewer::kit::qt::DrawTreeAsterisk(*painter, QPoint(cell.left() + 6, cy), ink);
    painter->restore();
}

// ---- share -------------------------------------------------------------------------------------

ShareDialog::ShareDialog(ShareEditor& editor, const std::vector<SharePatient>& patients, std::string grantedBy,
                         QWidget* parent)
    : QDialog(parent), editor_(editor), grantedBy_(std::move(grantedBy)) {
    setWindowTitle(tr("Edit Permissions"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Share:"), this));
    auto* patient = new QListWidget(this);
    // This list just names the patient being shared; the choice is made in the partner list below.
    patient->setSelectionMode(QAbstractItemView::NoSelection);
    patient->setMaximumHeight(patient->fontMetrics().height() * 2);
    layout->addWidget(patient);
    layout->addWidget(new QLabel(tr("With:"), this));
    partners_ = new QListWidget(this);
    partners_->setSelectionMode(QAbstractItemView::MultiSelection);
    layout->addWidget(partners_);
    std::string patientID;
    // The first patient alone is shown and loaded. Without patients the list stays empty and Load
    // is asked with an empty ID.
    if (!patients.empty()) {
        patient->addItem(Q(patients.front().displayName));
        patientID = patients.front().patientID;
    }
    // The row order of partners_ is the order in which Load returned the partners, and accept
    // sends the picks back by position. Sorting or filtering this list would give them to the
    // wrong partners.
    for (const auto& p : editor_.Load(patientID)) {
        // The list given as parent takes the item in at once. That has to precede setSelected,
        // since the selected state is kept by the list's view and an item outside a list has none.
        auto* item = new QListWidgetItem(Q(p.nick), partners_);
        item->setSelected(p.sharedBefore);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Overrides the virtual QDialog::accept, so the OK button lands here. The base version runs only
// once the editor has applied the picks.
void ShareDialog::accept() {
    std::vector<bool> selected;
    // One entry per row, picked or not: three partners with the second one picked give false,
    // true, false.
    for (int i = 0; i < partners_->count(); ++i) selected.push_back(partners_->item(i)->isSelected());
    try {
        editor_.Apply(selected, grantedBy_);
    } catch (const std::exception& e) {
        // What was written stays; the dialog stays open on the rest.
        QMessageBox::warning(this, windowTitle(), QString::fromLocal8Bit(e.what()));
        // Leaving without the base accept is what keeps the dialog open.
        return;
    }
    QDialog::accept();
}

// ---- prompts -----------------------------------------------------------------------------------

void DialogPrompts::Message(const std::string& text) { QMessageBox::information(parent_, {}, Q(text)); }

// Any result other than Yes is false, and that includes closing the box.
bool DialogPrompts::AskYesNo(const std::string& text) {
    return QMessageBox::question(parent_, {}, Q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

StudyPrompts::Answer DialogPrompts::AskYesNoCancel(unsigned textId) {
    // Id 906 has its own fallback; any other id falls back to the question about adding. The id
    // 907 below differs in one more way: Return then answers No instead of Yes.
    QString text = Text(textId, textId == 906 ? "Close the current window?" : "Add to the current window?");
    auto b = QMessageBox::question(parent_, {}, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   textId == 907 ? QMessageBox::No : QMessageBox::Yes);
    // Escape gives Cancel here, because the box has a Cancel button.
    return b == QMessageBox::Yes ? Answer::Yes : b == QMessageBox::No ? Answer::No : Answer::Cancel;
}

UnreachableAnswer DialogPrompts::AskServerUnreachable(const std::string& address, const std::string& port,
                                                      const std::string& description) {
    // Made without a parent, so it stands as a window of its own and does not depend on parent_.
    ServerUnreachableDialog dialog(Q(address), Q(port), Q(description), nullptr);
    // Escape rejects the dialog without passing through closeEvent's accept. The caller then gets
    // a default-made answer, whichever button was checked.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.Answer();
}

void DialogPrompts::ShowException(const KorviaException& error, const std::string& context) {
    // the viewer's exception dialog: the message, and the detail with the place that caught it
    kit::qt::ShowExceptionDialog(error, context, kit::qt::kIconWarning);
}

void DialogPrompts::ShowShareDialog(const std::vector<SharePatient>& patients) {
    // userName is handed on as the one who grants the permissions, so an empty one stops here,
    // before any dialog is shown.
    if (!shareEditor || userName.empty()) {
        Message("Sharing needs a logged-in user and the study index.");
        return;
    }
    ShareDialog dialog(*shareEditor, patients, userName, parent_);
    dialog.exec();
}

bool DialogPrompts::ShowOfflineStudies(unsigned textId, const std::vector<DSXStudyRecord>& studies) {
    // The sentence stands in the box itself and the studies, one line each, in its detail text, so
    // that a long list does not stretch the box.
    QMessageBox box(QMessageBox::Information, "Korvia",
                    Text(textId, "Some related studies are offline. OK applies the hanging protocol without them; "
                                 "Cancel lets you bring them online first."),
                    QMessageBox::Ok | QMessageBox::Cancel, parent_);
    QStringList lines;
    // The five values are put in by a single arg call, which replaces the markers in one pass.
    // With chained calls, a name or description that itself contains "%2" would be filled in by a
    // later one.
    for (const auto& r : studies)
        lines << QString("%1  %2  %3  %4  %5")
                     .arg(Q(r.PatientID), Q(r.PatientsName), Q(FormatLocaleDate(r.StudyDate)), Q(r.Modality),
                          Q(r.StudyDescription));
    box.setDetailedText(lines.join('\n'));
    // Escape counts as Cancel and gives false, the same as asking to bring the studies online
    // first.
    return box.exec() == QMessageBox::Ok;
}

bool DialogPrompts::ShowDiskWarning() {
    DiskUsageDialog dialog(parent_);
    dialog.exec();
    // The result of exec is not looked at: a ticked box counts whether the dialog was ended with
    // OK or closed.
    return dialog.DoNotShowAgain();
}

// ---- the study manager -------------------------------------------------------------------------

StudyManagerDialog::StudyManagerDialog(StudyManager& manager, QWidget* parent) : QDialog(parent), manager_(manager) {
    setWindowTitle(tr("Study Manager"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);

    auto* search = new QGroupBox(tr("Filter"), this);
    auto* form = new QFormLayout(search);
    // The order must match the edit indices kPatientID to kReferring, which TakeControls uses, and
    // the texts array in ShowControls. Otherwise a label would stand beside another field's text.
    const char* labels[kEdits] = {"Patient ID:", "Last Name:", "First Name:", "Accession #:", "Description:",
                                  "Referring Physician:"};
    for (int i = 0; i < kEdits; ++i) {
        edits_[static_cast<std::size_t>(i)] = new QLineEdit(search);
        // Return in a field presses the default button Find: the field passes the key on, so a
        // search of its own would ask the server a second time.
        form->addRow(tr(labels[i]), edits_[static_cast<std::size_t>(i)]);
    }
    top->addWidget(search);

    auto* modalityBox = new QGroupBox(tr("Modality"), this);
    auto* grid = new QGridLayout(modalityBox);
    all_ = new QCheckBox(tr("All"), modalityBox);
    // The third state is for showing that some boxes are checked. A click on a box with three
    // states runs through them in Qt's own order, which OnAllModalities has to undo.
    all_->setTristate(true);
    // three columns: the filter's height is kept low, the room goes to the study rows
    constexpr int kModalityColumns = 3;
    grid->addWidget(all_, 0, 0, 1, kModalityColumns);
    for (int box = 0; box < kModalityBoxes; ++box) {
        auto* check = new QCheckBox(QString::fromLatin1(ModalityBoxName(box)), modalityBox);
        modalities_[static_cast<std::size_t>(box)] = check;
        // Row 0 belongs to All. Box 4 lands in row 1 + 4 / 3 = 2 and column 4 % 3 = 1.
        grid->addWidget(check, 1 + box / kModalityColumns, box % kModalityColumns);
        // clicked reports the user alone, while toggled would also fire for setChecked.
        // ShowControls and OnAllModalities set these boxes from code and must not run the handler.
        connect(check, &QCheckBox::clicked, this, [this, box] { OnModalityClicked(box); });
    }
    connect(all_, &QCheckBox::clicked, this, &StudyManagerDialog::OnAllModalities);
    top->addWidget(modalityBox);

    auto* dates = new QGroupBox(tr("Study Date"), this);
    auto* dateForm = new QGridLayout(dates);
    useFrom_ = new QCheckBox(tr("From"), dates);
    useTo_ = new QCheckBox(tr("To"), dates);
    from_ = new QDateEdit(QDate::currentDate(), dates);
    to_ = new QDateEdit(QDate::currentDate(), dates);
    // Both dates start disabled because their check boxes start unchecked. Later the toggled
    // connections follow every change, including those ShowControls makes.
    for (auto* d : {from_, to_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat("yyyy-MM-dd");
        d->setEnabled(false);
    }
    connect(useFrom_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    connect(useTo_, &QCheckBox::toggled, to_, &QWidget::setEnabled);
    dateForm->addWidget(useFrom_, 0, 0);
    dateForm->addWidget(from_, 0, 1);
    dateForm->addWidget(useTo_, 1, 0);
    dateForm->addWidget(to_, 1, 1);
    readStatus_ = new QComboBox(dates);
    // These texts double as values: TakeControls stores the current one in the fields and
    // ShowControls looks it up again by text. Translating them here alone would break that search.
    readStatus_->addItems({"Any", "Read", "Unread"});
    dateForm->addWidget(new QLabel(tr("Read Status"), dates), 2, 0);
    dateForm->addWidget(readStatus_, 2, 1);
    auto* today = new QPushButton(tr("Today"), dates);
    auto* yesterday = new QPushButton(tr("Yesterday"), dates);
    dateForm->addWidget(today, 3, 0);
    dateForm->addWidget(yesterday, 3, 1);
    hanging_ = new QCheckBox(tr("Hanging Protocols"), dates);
    priors_ = new QSpinBox(dates);
    priors_->setRange(0, 100);
    priors_->setPrefix(tr("Priors: "));
    dateForm->addWidget(hanging_, 5, 0);
    dateForm->addWidget(priors_, 5, 1);
    // The priors box depends on this setting, so it is refreshed after the manager has the new
    // value. ShowControls blocks the signal when it sets the box itself.
    connect(hanging_, &QCheckBox::toggled, this, [this](bool on) {
        manager_.hangingProtocols = on;
        RefreshPriors();
    });
    connect(priors_, &QSpinBox::valueChanged, this, [this](int value) {
        // The number is the user's only while the box can be edited; in a disabled box it is just
        // display.
        if (priors_->isEnabled()) manager_.numberOfPriors = value;
    });
    // The filter options beside the other date buttons, the protocol manager below the protocols.
    options_ = new QPushButton(tr("Options..."), dates);
    dateForm->addWidget(options_, 6, 0);
    connect(options_, &QPushButton::clicked, this, &StudyManagerDialog::OnOptions);
    protocolManager_ = new QPushButton(tr("Protocols..."), dates);
    protocolManager_->setToolTip(tr("Protocol Manager"));
    dateForm->addWidget(protocolManager_, 6, 1);
    connect(protocolManager_, &QPushButton::clicked, this, [this] {
        // Looked up at the click and not captured, so the function may be set after the dialog has
        // been built, or be left unset.
        if (openProtocolManager) openProtocolManager();
    });
    gauge_ = new korvia::viewer::kit::qt::CGradientProgressCtrl(dates);
    gauge_->SetRange(0, 100);
    gauge_->setFixedSize(22, 64);
    // beside the dates, not in a row of its own: the filter's height is kept low
    dateForm->addWidget(gauge_, 0, 2, 4, 1, Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(dates);

    auto* commands = new QVBoxLayout;
    find_ = new QPushButton(tr("Find"), this);
    // The default button answers Return in the filter fields, which therefore need no handler of
    // their own.
    find_->setDefault(true);
    auto* clear = new QPushButton(tr("Clear Filter"), this);
    view_ = new QPushButton(tr("View"), this);
    commands->addWidget(find_);
    commands->addWidget(clear);
    commands->addWidget(view_);
    server_ = new QPushButton(tr("Servers"), this);
    commands->addWidget(server_);
    // Flips the pane of the tab that is current at the click. The index is -1 when there is no
    // tab.
    connect(server_, &QPushButton::clicked, this, [this] {
        int tab = manager_.CurrentTabIndex();
        if (tab >= 0) ShowDevicePane(tab, !IsDevicePaneShown(tab));
    });
    for (int i = 0; i < 5; ++i) {
        // These captions are seen at most until RefreshButtons puts the source's own in place or
        // hides the button.
        userButtons_[static_cast<std::size_t>(i)] = new QPushButton(QString("User%1").arg(i + 1), this);
        commands->addWidget(userButtons_[static_cast<std::size_t>(i)]);
        connect(userButtons_[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] {
            // The fields are filled before the manager acts, so the command works with what is on
            // the screen even if Find was never pressed.
            TakeControls();
            manager_.RunUserButton(i);
        });
    }
    commands->addStretch();
    // What the dialog waits for while a device is asked.
    searching_ = new QLabel(this);
    searching_->setObjectName("searching");
    searching_->setWordWrap(true);
    // Hidden until a search starts. runQuery shows the label, and the Cancel button too when the
    // search can be cancelled.
    searching_->hide();
    commands->addWidget(searching_);
    cancelSearch_ = new QPushButton(tr("Cancel"), this);
    cancelSearch_->setObjectName("cancelSearch");
    cancelSearch_->hide();
    commands->addWidget(cancelSearch_);
    top->addLayout(commands);

    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_, 1);

    connect(find_, &QPushButton::clicked, this, [this] {
        TakeControls();
        manager_.OnFind();
    });
    // TakeControls first, ShowControls last: the manager changes the fields in between, and
    // without the first call the typed filter would be overwritten by the older fields when the
    // new dates are shown.
    connect(today, &QPushButton::clicked, this, [this] {
        TakeControls();
        manager_.OnToday();
        ShowControls();
    });
    connect(yesterday, &QPushButton::clicked, this, [this] {
        TakeControls();
        manager_.OnYesterday();
        ShowControls();
    });
    // TakeControls is left out on purpose of the order here: the fields are emptied first and the
    // controls then follow them.
    connect(clear, &QPushButton::clicked, this, [this] {
        manager_.ClearFilter();
        ShowControls();
    });
    connect(view_, &QPushButton::clicked, this, [this] {
        TakeControls();
        manager_.OnView();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, &StudyManagerDialog::OnTabChanged);

    manager_.listChanged = [this](int tab) { ReloadList(tab); };
    // A new list's top is drawn at once, while the search still reads the rest.
    manager_.listStarted = [this](int tab) {
        // A tab index without a model is passed over, since the widgets are built by RebuildTabs
        // and the manager's tabs exist independently of them.
        if (tab < 0 || tab >= static_cast<int>(models_.size())) return;
        filling_ = true;
        // Just the model is reloaded. Series rows, column widths and buttons wait for ReloadList,
        // which listFilledIn runs for the complete list.
        models_[static_cast<std::size_t>(tab)]->Reload();
        filling_ = false;
        // repaint draws before it returns, while update would wait for the next turn of the event
        // loop. The views_ test is separate because models and views are two vectors.
        if (static_cast<std::size_t>(tab) < views_.size() && views_[static_cast<std::size_t>(tab)]->isVisible())
            views_[static_cast<std::size_t>(tab)]->viewport()->repaint();
    };
    // The rest of a list shown from its top comes in while the user reads it: put in place between
    // the user's input, never inside a wait nested in it nor between a click and its double click.
    // Asked before any loop runs (the list read ahead, shown as the start ends the login), it
    // belongs to the main loop that follows, not to a nested one.
    manager_.later = [this](std::function<bool()> ready, std::function<void()> work) {
        // The level is that of the loop running now, and at least 1. Asked before any loop (level
        // 0), the work waits for level 1, the main loop; asked at level 2, it may run at level 2
        // but not inside a third loop.
        RunWhen(std::move(ready), std::move(work), std::max(1, QThread::currentThread()->loopLevel()));
    };
    manager_.listFilledIn = [this](int tab) {
        // The reload resets the model and with it the view's selection, so the chosen rows are put
        // back afterwards.
        ReloadList(tab);
        ShowChosenRows(tab);
    };
    // A device's answer is waited for on a thread of its own: the windows keep painting. A search
    // the user may cancel leaves the study windows usable meanwhile and only this dialog's
    // controls wait; any other search holds input until the answer is in.
    manager_.runQuery = [this](const std::function<void()>& work, const std::function<void()>& cancel) -> bool {
        // Threads of cancelled searches that have ended meanwhile are cleared away here, before
        // another one is added.
        JoinEndedSearches();
        QEventLoop wait;
        // The loop is a local that a cancelled search outlives. The QPointer turns null when the
        // loop is destroyed, so a quit delivered late finds nothing to call. The thread just
        // carries the shared holder; the pointer is read on the interface thread.
        auto waiting = std::make_shared<QPointer<QEventLoop>>(&wait);
        // Shared by the thread, the entry in searches_ and this call, because any of them may be
        // the last to use it. It also identifies the entry further down.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // work is copied into the thread and cancel into the entry. After a cancel this function
        // returns while the thread still runs, so references to the caller's functions would
        // dangle.
        searches_.push_back({std::thread([work, done, waiting] {
                                 work();
                                 *done = true;
                                 // told on the interface thread, where the loop may have ended already
                                 QMetaObject::invokeMethod(
                                     qApp, [waiting] { if (*waiting) (*waiting)->quit(); }, Qt::QueuedConnection);
                             }),
                             cancel, done});
        // The name is copied now; the tab may no longer be the same one when the text is used
        // again after the wait.
        const int tab = manager_.CurrentTabIndex();
        const QString source = Q(tab >= 0 ? manager_.GetTab(tab).name : std::string());
        searching_->setText(tr("Searching %1 ...").arg(source));
        searching_->show();
        // The nested loop can end with the dialog already destroyed. The guard turns null then,
        // and no member may be touched after that.
        QPointer<StudyManagerDialog> self(this);
        bool cancelled = false;
        if (cancel) {
            // Just the widgets that were enabled are switched off and remembered, so those
            // disabled before the search stay disabled after it. Direct children are enough, since
            // a disabled parent disables everything inside it.
            std::vector<QWidget*> held;
            for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (w != searching_ && w != cancelSearch_ && w->isEnabled()) {
                    w->setEnabled(false);
                    held.push_back(w);
                }
            // The lambda refers to locals of this call. It is tied to wait, and it is disconnected
            // after the loop, so a later click cannot reach them.
            const auto connection = connect(cancelSearch_, &QPushButton::clicked, &wait, [&] {
                cancelled = true;
                wait.quit();
            });
            cancelSearch_->show();
            setCursor(Qt::BusyCursor);
            // A search that is already done needs no loop. One that ends between this test and
            // exec is not missed: its quit is queued for this thread and is delivered inside the
            // loop.
            if (!*done) wait.exec();
            if (!self) return false;  // the program ended meanwhile: the dialog's end joined the search
            disconnect(connection);
            unsetCursor();
            cancelSearch_->hide();
            for (QWidget* w : held) w->setEnabled(true);
        } else {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // Windows go on painting, but clicks and keys are kept back and delivered after this
            // loop.
            if (!*done) wait.exec(QEventLoop::ExcludeUserInputEvents);
            // Undone before self is tested, because the override cursor belongs to the application
            // and would stay when the dialog is gone.
            QApplication::restoreOverrideCursor();
            if (!self) return false;
        }
        // A press on Cancel wins over an answer that arrives at the same time: with both true,
        // finished is false and the result is dropped.
        const bool finished = *done && !cancelled;
        if (finished || !cancel) {
            // waited for: only the program's end stops a wait without a cancel. Found by its
            // mark: a search begun meanwhile (from a study window) may have joined it already.
            for (auto it = searches_.begin(); it != searches_.end(); ++it)
                if (it->done == done) {
                    // Joined before the erase, since destroying a thread object that is still
                    // joinable ends the program. Without a cancel this blocks until the work is
                    // over, even if the wait was cut short.
                    it->thread.join();
                    searches_.erase(it);
                    break;
                }
            searching_->hide();
            return done->load();
        }
        cancel();  // the thread ends once its device lets go; it is joined then or at the end
        searching_->setText(tr("The search of %1 was cancelled.").arg(source));
        // The entry stays in searches_ with its thread running. False tells the manager that there
        // is no answer to use.
        return false;
    };
    manager_.showDialog = [this](bool show) {
        // Goes through this class's own setVisible, so a dialog set to be never shown stays hidden
        // here too.
        setVisible(show);
        // hidden for the studies it opened: the frame with their window takes the keys and commands
        if (!show && parentWidget() && parentWidget()->isVisible()) parentWidget()->activateWindow();
    };
    // Floats over the series windows, not over this dialog, which a load hides.
    progress_ = std::make_unique<FloatingProgressWindow>(parentWidget());
    // The manager gets a bare pointer while progress_ owns the window, which is why the destructor
    // takes the pointer back first.
    manager_.SetProgressWindow(progress_.get());
    // Comes after the callbacks and the tab connection are set, because its last step can change
    // the current tab and so run OnTabChanged, which calls the manager.
    RebuildTabs();
    ShowControls();
    resize(1000, 640);
}

// The order counts: the manager loses its ways into the dialog, the devices get their widgets
// back, and then the searches are ended.
StudyManagerDialog::~StudyManagerDialog() {
    manager_.SetProgressWindow(nullptr);
    // Must happen before the base destructor, which deletes all child widgets, the devices'
    // included.
    ReleaseDeviceWidgets();
    manager_.listChanged = nullptr;
    manager_.listStarted = nullptr;
    manager_.later = nullptr;
    manager_.listFilledIn = nullptr;
    manager_.showDialog = nullptr;
    manager_.runQuery = nullptr;
    // Running searches that can be cancelled are told to stop; for the others join waits until the
    // work has run its course. Every thread has to be joined, as the destructor of a joinable
    // std::thread terminates the program.
    for (Search& search : searches_) {
        if (!*search.done && search.cancel) search.cancel();
        search.thread.join();
    }
}

// Joins just the threads whose work is over, so the interface is not held up; those still running
// are left for a later call or the destructor.
void StudyManagerDialog::JoinEndedSearches() {
    for (auto it = searches_.begin(); it != searches_.end();) {
        if (!*it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        // erase returns the following entry, so the iterator must not be advanced as well.
        it = searches_.erase(it);
    }
}

// Takes the devices' widgets out of the pages without deleting them. They come from the device,
// and deleting a page or the dialog would delete them as children. Called before either of these
// happens.
void StudyManagerDialog::ReleaseDeviceWidgets() {
    for (int i = 0; i < manager_.TabCount(); ++i) {
        auto& tab = manager_.GetTab(i);
        if (!tab.device) continue;
        QWidget* panel = tab.device->Widget();
        if (panel && panel->parent()) {
            // Hidden before the parent is taken away, since a widget without a parent is a window
            // of its own.
            panel->hide();
            panel->setParent(nullptr);
        }
    }
}

// Throws away all pages and builds one for each of the manager's tabs. The pushes at the end of
// the loop keep every vector at the tab's index, which the rest of the class relies on.
void StudyManagerDialog::RebuildTabs() {
    // Removing and adding pages changes the current tab, and OnTabChanged must not pass that on to
    // the manager.
    filling_ = true;
    ReleaseDeviceWidgets();
    while (tabs_->count() > 0) {
        // removeTab leaves the page alive, so it is deleted explicitly, taking the table and the
        // series widget along.
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        delete page;
    }
    views_.clear();
    seriesViews_.clear();
    // Cleared after the pages are gone: the series widgets were built on these lists and the
    // tables on the models below, and neither owns what it shows.
    seriesLists_.clear();
    models_.clear();
    sizedColumns_.clear();
    // resize and not assign: tabs that were there keep their pane shown or hidden, and added ones
    // start shown.
    devicePanes_.resize(static_cast<std::size_t>(manager_.TabCount()), true);
    for (int i = 0; i < manager_.TabCount(); ++i) {
        auto& tab = manager_.GetTab(i);
        auto model = std::make_unique<StudyTableModel>(*tab.list);
        auto* view = new QTableView(tabs_);
        view->setModel(model.get());
        // The view is the delegate's parent and deletes it. setItemDelegate alone does not take
        // ownership.
        view->setItemDelegate(new StudyTreeDelegate(view, *tab.list));
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // the list's own sort column (the name) first: enabling sorting sorts by the indicator's column
        view->horizontalHeader()->setSortIndicator(tab.list->SortColumn(), Qt::AscendingOrder);
        // Sorts at once through StudyTableModel::sort. beforeSort is still unset at this point, so
        // this first sort does not settle the list.
        view->setSortingEnabled(true);
        view->horizontalHeader()->setSectionsMovable(true);
        view->verticalHeader()->hide();
        // A column starts as wide as its title and its extra room.
        const QFontMetrics metrics = view->horizontalHeader()->fontMetrics();
        // A title of 60 pixels with 20 extra gives 60 + 16 + 20 = 96. Column 0 also gets the strip
        // for the tree signs, as it is the leftmost one at the start.
        for (int c = 0; c < model->columnCount(); ++c)
            view->horizontalHeader()->resizeSection(
                c, metrics.horizontalAdvance(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 16 +
                       tab.list->Columns()[static_cast<std::size_t>(c)].extraWidth +
                       (c == 0 ? korvia::viewer::kit::CTreeListCtrl::kWidgetColumn : 0));
        sizedColumns_.emplace_back(static_cast<std::size_t>(model->columnCount()), false);
        // Connected after the starting widths were set, so those do not count as the user's. From
        // here on a resize outside FitColumns marks the column, and FitColumns then leaves it
        // alone.
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this, i](int column) {
            if (fitting_ || static_cast<std::size_t>(i) >= sizedColumns_.size()) return;
            auto& sized = sizedColumns_[static_cast<std::size_t>(i)];
            if (column >= 0 && static_cast<std::size_t>(column) < sized.size()) sized[static_cast<std::size_t>(column)] = true;
        });
        // The selection model exists only since setModel, and another setModel would replace it
        // and lose these connections.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &StudyManagerDialog::OnSelectionChanged);
        connect(view, &QTableView::doubleClicked, this, [this] {
            TakeControls();
            manager_.OnDoubleClick();
        });
        connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this, i](const QModelIndex& current) { OnStudyRowChanged(i, current.row()); });
        // The keys go to the view itself, while wheel and mouse presses go to the viewport and the
        // scroll bars. Each of them therefore needs the filter.
        view->installEventFilter(this);
        // a scroll of a list still coming in waits for the whole list
        view->viewport()->installEventFilter(this);
        view->verticalScrollBar()->installEventFilter(this);
        view->horizontalScrollBar()->installEventFilter(this);
        // A list still coming in is completed before it is sorted, so the order covers all its
        // rows.
        model->beforeSort = [this] { manager_.SettleList(); };
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            if (!view->indexAt(at).isValid()) return;  // below the last row: no menu
            QMenu* menu = BuildContextMenu(this);
            // For a scroll area the signal's position is in viewport coordinates, so both indexAt
            // and this mapping use the viewport. exec returns once the menu has closed, and the
            // menu can then be deleted.
            menu->exec(view->viewport()->mapToGlobal(at));
            delete menu;
        });
        auto* split = new QSplitter(Qt::Vertical, tabs_);
        split->addWidget(view);
        // a detail list: no tree widget, the picks in row order
        auto seriesList = std::make_unique<korvia::viewer::kit::CTreeListCtrl>(2);
        seriesList->level = 2;
        const QFontMetrics seriesMetrics = view->horizontalHeader()->fontMetrics();
        // The six titles stand for columns 0 to 5, which ShowSeriesRows fills with Text(0) to
        // Text(5) of each series.
        int seriesColumn = 0;
        for (const QString& title : {tr("Series #"), tr("Series Description"), tr("Series Date"), tr("Series Time"),
                                     tr("Modality"), tr("Images")})
            seriesList->AddColumn(seriesColumn++, title.toStdString(), seriesMetrics.horizontalAdvance(title) + 16);
        auto* series = new korvia::viewer::kit::qt::TreeListWidget(*seriesList, split);
        series->setObjectName("seriesList");
        split->addWidget(series);
        // Spare height is shared three to one between studies and series.
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        QWidget* page = split;
        // A source with devices shows its device list beside the studies.
        if (tab.device && tab.device->Widget()) {
            // addWidget makes the splitter the parent of the device's widget, which is what
            // ReleaseDeviceWidgets undoes later.
            auto* beside = new QSplitter(Qt::Horizontal, tabs_);
            beside->addWidget(tab.device->Widget());
            beside->addWidget(split);
            beside->setStretchFactor(1, 4);
            page = beside;
        }
        if (tab.device && tab.device->Widget()) tab.device->Widget()->setVisible(IsDevicePaneShown(i));
        tabs_->addTab(page, Q(tab.name));
        views_.push_back(view);
        seriesViews_.push_back(series);
        seriesLists_.push_back(std::move(seriesList));
        // The unique_ptr moves but the model stays at its address, so the pointer given to the
        // view remains good.
        models_.push_back(std::move(model));
    }
    // Switched off before the tab is chosen, so that a real change of tab does run OnTabChanged.
    // If the manager's tab is already in front, no signal comes, hence the direct call to
    // RefreshButtons.
    filling_ = false;
    if (manager_.CurrentTabIndex() >= 0) tabs_->setCurrentIndex(manager_.CurrentTabIndex());
    RefreshButtons();
}

// Brings one tab's widgets in line with the manager's list: rows, series, widths, title and
// buttons. The selection is not restored here; ShowChosenRows does that.
void StudyManagerDialog::ReloadList(int tab) {
    if (tab < 0 || tab >= static_cast<int>(models_.size())) return;
    // Selection and current-row signals sent while the model resets must not reach the manager as
    // picks of the user.
    filling_ = true;
    models_[static_cast<std::size_t>(tab)]->Reload();
    filling_ = false;
    ShowSeriesRows(tab);  // the rows that went took their series along
    FitColumns(tab);
    setWindowTitle(Q(manager_.Title()));
    RefreshButtons();
}

// The reverse of OnSelectionChanged: copies the list's selection into the table.
void StudyManagerDialog::ShowChosenRows(int tab) {
    if (tab < 0 || tab >= static_cast<int>(views_.size()) || tab >= manager_.TabCount()) return;
    const StudyListModel& list = *manager_.GetTab(tab).list;
    QTableView* view = views_[static_cast<std::size_t>(tab)];
    QItemSelection chosen;
    // Every chosen row is taken from its first to its last column, because the table selects whole
    // rows.
    for (int row : list.Selection())
        chosen.select(view->model()->index(row, 0), view->model()->index(row, view->model()->columnCount() - 1));
    // With nothing chosen the view stays as it is. The test also protects the call to front below.
    if (chosen.isEmpty()) return;
    filling_ = true;
    // NoUpdate moves the current row to the first pick without touching the selection, which the
    // next line sets in one go.
    view->selectionModel()->setCurrentIndex(view->model()->index(list.Selection().front(), 0), QItemSelectionModel::NoUpdate);
    view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    // OnStudyRowChanged and OnSelectionChanged returned early because of filling_, so series and
    // buttons are refreshed by hand.
    ShowSeriesRows(tab);
    RefreshButtons();
}

// Polls every 10 ms without blocking: the timer fires once and, if the moment is wrong, starts a
// new one with the same arguments. Work runs on the interface thread at a loop level no deeper
// than level. The timer is bound to the dialog, so nothing runs after its end.
void StudyManagerDialog::RunWhen(std::function<bool()> ready, std::function<void()> work, int level) {
    QTimer::singleShot(10, this, [this, ready = std::move(ready), work = std::move(work), level]() mutable {
        // Held back while a mouse button is down, or while the last press may still become a
        // double click. Work that replaces rows in between could put another study under the
        // second click.
        const bool pressing = QApplication::mouseButtons() != Qt::NoButton ||
                              (pressed_.isValid() && pressed_.elapsed() <= QApplication::doubleClickInterval());
        // just hidden (a study opened from the list): the new window draws first, the list after it
        const bool justHidden = !isVisible() && hidden_.isValid() && hidden_.elapsed() < 300;
        // ready is asked last, when nothing else stands in the way. The loop level is read again
        // on every round, since a nested loop may have begun since the request.
        if (QThread::currentThread()->loopLevel() > level || pressing || justHidden || !ready()) {
            RunWhen(std::move(ready), std::move(work), level);
            return;
        }
        work();
    });
}

void StudyManagerDialog::hideEvent(QHideEvent* event) {
    // RunWhen reads this clock to hold work back for 300 ms after the dialog was hidden; showEvent
    // stops it.
    hidden_.start();
    QDialog::hideEvent(event);
}

// Copies every filter control into the manager's fields. It is called ahead of commands so that
// the manager never has to read a widget.
void StudyManagerDialog::TakeControls() {
    SearchFields& f = manager_.Fields();
    // Spaces around the text are dropped, so a field holding nothing but blanks becomes empty.
    f.patientID = edits_[kPatientID]->text().trimmed().toStdString();
    f.familyName = edits_[kFamilyName]->text().trimmed().toStdString();
    f.givenName = edits_[kGivenName]->text().trimmed().toStdString();
    f.accessionNumber = edits_[kAccession]->text().trimmed().toStdString();
    f.studyDescription = edits_[kDescription]->text().trimmed().toStdString();
    f.referringPhysician = edits_[kReferring]->text().trimmed().toStdString();
    for (int box = 0; box < kModalityBoxes; ++box)
        f.modalities[static_cast<std::size_t>(box)] = modalities_[static_cast<std::size_t>(box)]->isChecked();
    f.useFromDate = useFrom_->isChecked();
    f.useToDate = useTo_->isChecked();
    // The dates are taken over even when their check boxes are off; useFromDate and useToDate say
    // whether they count.
    f.fromDate = FromQDate(from_->date());
    f.toDate = FromQDate(to_->date());
    // In a source without a read status the box is disabled but can still show Read or Unread from
    // before. That must not filter there, so Any is stored instead.
    f.readStatus = readStatus_->isEnabled() ? readStatus_->currentText().toStdString() : "Any";
}

// Writes the manager's fields back into the controls and adapts them to the current source.
// Controls changed but not yet taken over are overwritten, so callers run TakeControls first
// unless they mean to discard them.
void StudyManagerDialog::ShowControls() {
    const SearchFields& f = manager_.Fields();
    const std::string* texts[kEdits] = {&f.patientID,       &f.familyName,        &f.givenName,
                                        &f.accessionNumber, &f.studyDescription, &f.referringPhysician};
    for (int i = 0; i < kEdits; ++i) edits_[static_cast<std::size_t>(i)]->setText(Q(*texts[i]));
    // A PACS is asked for names in capitals, and one that matches names by case finds only those
    // stored so: the name fields of the remote tab say it.
    DSXObjectFactory* current = manager_.CurrentFactory();
    // current is null when no source is selected, and the name fields then carry no hint.
    const bool remote = current && current->GetIdentifier() == dsx_source::kRemoteDevices;
    for (int i : {kFamilyName, kGivenName}) {
        QLineEdit* edit = edits_[static_cast<std::size_t>(i)];
        edit->setPlaceholderText(remote ? tr("sent in capitals") : QString());
        edit->setToolTip(remote ? tr("The PACS is asked for the name in capitals. A PACS that matches names by case "
                                     "finds only patients whose names it stores in capitals; search by patient ID "
                                     "or date to find the others.")
                                : QString());
    }
    int checked = 0;
    for (int box = 0; box < kModalityBoxes; ++box) {
        modalities_[static_cast<std::size_t>(box)]->setChecked(f.modalities[static_cast<std::size_t>(box)]);
        checked += f.modalities[static_cast<std::size_t>(box)] ? 1 : 0;
    }
    // Derived from the count: no boxes leaves All unchecked, every box checks it, and anything
    // between shows the partial state.
    all_->setCheckState(checked == kModalityBoxes ? Qt::Checked : checked == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
    // A change here fires toggled, which enables or disables the date beside it.
    useFrom_->setChecked(f.useFromDate);
    useTo_->setChecked(f.useToDate);
    from_->setDate(ToQDate(f.fromDate));
    to_->setDate(ToQDate(f.toDate));
    // A status that is not among the three texts gives -1 and falls back to the first entry, Any.
    int read = readStatus_->findText(Q(f.readStatus));
    readStatus_->setCurrentIndex(read < 0 ? 0 : read);
    DSXObjectFactory* source = manager_.CurrentFactory();
    // Set after the index, so the stored status is shown even where the box cannot be used.
    readStatus_->setEnabled(source && source->GetIdentifier() == dsx_source::kLocalDatabase);
    DSXSOURCEINFO info = manager_.SourceInfo(source);
    all_->setEnabled(info.Fields[5] != 0);
    {
        // Keeps the toggled handler from writing the value straight back to the manager. The block
        // ends before RefreshPriors, which is then called once.
        QSignalBlocker quiet(hanging_);
        hanging_->setChecked(manager_.hangingProtocols);
    }
    RefreshPriors();
}

// Sets each button from the current source and the number of chosen rows, so it has to run after a
// change of tab, list or selection.
void StudyManagerDialog::RefreshButtons() {
    StudyListModel* list = manager_.CurrentList();
    std::size_t selected = list ? list->Selection().size() : 0;
    view_->setEnabled(selected > 0);
    auto buttons = manager_.UserButtons(manager_.CurrentFactory());
    for (int i = 0; i < 5; ++i) {
        const DSXCommandEntry& e = buttons[static_cast<std::size_t>(i)];
        QPushButton* b = userButtons_[static_cast<std::size_t>(i)];
        // A command id of -1 or an empty caption marks a slot without a command; its button is
        // hidden, not just disabled.
        b->setVisible(e.commandId != -1 && !e.caption.empty());
        b->setText(Q(e.caption));
        b->setToolTip(Q(e.statusText));
        // switches[0] allows the command without a chosen study, switches[1] only with one. The
        // next line also needs reserved2 for more than one row. With switches 0 and 1 and
        // reserved2 at 0, the button is off for no row, on for one, and off again for two.
        bool levelRule = e.switches[0] != 0 || (e.switches[1] != 0 && selected > 0);
        b->setEnabled(levelRule && (e.reserved2 != 0 || selected <= 1));
    }
    // Filter options need a source that searches by date; the protocol manager must exist.
    options_->setEnabled(openOptions && manager_.SourceInfo(manager_.CurrentFactory()).Fields[6] != 0);
    protocolManager_->setEnabled(protocolManagerAvailable && protocolManagerAvailable());
    // The server button is there for sources with devices, with the source's caption.
    int current = manager_.CurrentTabIndex();
    DSXObjectFactory* factory = manager_.CurrentFactory();
    // The index test comes first, because GetTab must not be asked for -1 when there is no tab.
    bool devices = current >= 0 && manager_.GetTab(current).device && manager_.GetTab(current).device->Widget();
    server_->setVisible(devices);
    if (devices && factory) {
        // Made for this one question and deleted at the end of the block. If the factory gives
        // none, the entry's caption stays empty and the button reads Servers.
        std::unique_ptr<DSXConfigManager> config(factory->CreateDSXConfigManager());
        DSXCommandEntry entry;
        if (config) config->GetServersButton(entry);
        server_->setText(entry.caption.empty() ? tr("Servers") : Q(entry.caption));
    }
}

// An index outside the vector gives false, so callers need no check of their own.
bool StudyManagerDialog::IsDevicePaneShown(int tab) const {
    return tab >= 0 && static_cast<std::size_t>(tab) < devicePanes_.size() && devicePanes_[static_cast<std::size_t>(tab)];
}

void StudyManagerDialog::ShowDevicePane(int tab, bool shown) {
    if (tab < 0 || tab >= manager_.TabCount()) return;
    // The vector may be shorter than the manager's tab count if tabs came in since the last
    // rebuild; the added entries start as shown.
    if (devicePanes_.size() < static_cast<std::size_t>(manager_.TabCount()))
        devicePanes_.resize(static_cast<std::size_t>(manager_.TabCount()), true);
    // Noted even when the tab has no device widget, since SaveTabState writes the state for every
    // tab that has a source.
    devicePanes_[static_cast<std::size_t>(tab)] = shown;
    auto& entry = manager_.GetTab(tab);
    if (entry.device && entry.device->Widget()) entry.device->Widget()->setVisible(shown);
}

void StudyManagerDialog::SaveTabState(TabStatePreferences& preferences) {
    for (int i = 0; i < manager_.TabCount(); ++i) {
        DSXObjectFactory* factory = manager_.GetTab(i).factory;
        if (!factory) continue;
        // The source's own number picks the preference group, so settings follow the source and
        // not the tab's position. Key 6 holds the pane and key 3 the columns, and LoadTabState
        // must use the same keys.
        int group = static_cast<int>(manager_.SourceInfo(factory).Fields[16]);
        preferences.SetInt(group, 6, IsDevicePaneShown(i) ? 1 : 0);
        // A header without sections would replace the stored layout with an empty one.
        if (static_cast<std::size_t>(i) < views_.size() && views_[static_cast<std::size_t>(i)]->horizontalHeader()->count() > 0)
            preferences.SetString(group, 3, ColumnLayoutText(i));
    }
    if (DSXObjectFactory* current = manager_.CurrentFactory()) {
        // The chosen tab is remembered by its source's identifier, which still finds it when the
        // tabs come in another order.
        std::string id = current->GetIdentifier();
        if (!id.empty()) preferences.SetString(4098, 2, id);
    }
}

void StudyManagerDialog::LoadTabState(TabStatePreferences& preferences) {
    for (int i = 0; i < manager_.TabCount(); ++i) {
        DSXObjectFactory* factory = manager_.GetTab(i).factory;
        if (!factory) continue;
        int group = static_cast<int>(manager_.SourceInfo(factory).Fields[16]);
        ShowDevicePane(i, preferences.GetInt(group, 6, 0) != 0);
        // Needs the views, so RebuildTabs has to run before the state is loaded.
        if (static_cast<std::size_t>(i) < views_.size()) ApplyColumnLayout(i, preferences.GetString(group, 3));
    }
    if (manager_.TabCount() == 0) return;
    std::string remembered = preferences.GetString(4098, 2);
    // The first tab is the answer when nothing was remembered or the remembered source is no
    // longer among the tabs.
    int chosen = 0;
    for (int i = 0; !remembered.empty() && i < manager_.TabCount(); ++i)
        if (manager_.GetTab(i).factory && manager_.GetTab(i).factory->GetIdentifier() == remembered) {
            chosen = i;
            break;
        }
    tabs_->setCurrentIndex(chosen);  // a change runs the tab's selection
}

void StudyManagerDialog::OnTabChanged(int index) {
    if (filling_ || index < 0) return;
    // Taken before SelectTab, while the controls still reflect the tab being left. readStatus_ in
    // particular is enabled or disabled for that tab.
    TakeControls();
    manager_.SelectTab(index);
    // Coming back to the local tab brings its list up to date; the first choice, as the dialog
    // is set up, asks nothing.
    const bool again = std::exchange(tabChosen_, true);
    DSXObjectFactory* current = manager_.CurrentFactory();
    if (again && current && current->GetIdentifier() == dsx_source::kLocalDatabase) manager_.QueryDevice(current, true);
    // Runs after the tab is selected, because name hints, read status and the All box depend on
    // the new source.
    ShowControls();
    setWindowTitle(Q(manager_.Title()));
    RefreshButtons();
    RefreshPriors();
}

void StudyManagerDialog::OnModalityClicked(int box) {
    // The manager decides what a click means for the other boxes; the loop below just follows its
    // fields.
    manager_.SetModality(box, modalities_[static_cast<std::size_t>(box)]->isChecked());
    const SearchFields& f = manager_.Fields();
    // the controller may have cleared the other boxes
    for (int b = 0; b < kModalityBoxes; ++b) {
        QCheckBox* check = modalities_[static_cast<std::size_t>(b)];
        // Boxes are only cleared here, never checked, and the clicked one is left alone.
        // setChecked sends no clicked signal, so this does not call the handler again.
        if (b != box && check->isChecked() && !f.modalities[static_cast<std::size_t>(b)]) check->setChecked(false);
    }
    TakeControls();
}

void StudyManagerDialog::OnAllModalities() {
    // A click checks every box only from the unchecked state (Qt then shows the partial state);
    // from checked or partly checked it unchecks every box.
    bool on = all_->checkState() == Qt::PartiallyChecked;
    // Replaces the partial state, which Qt reached by itself on the click, with a definite one.
    all_->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Since setChecked does not send clicked, SetModality is not run box by box, where it could
    // clear others. TakeControls hands over the whole set afterwards.
    for (auto* check : modalities_) check->setChecked(on);
    TakeControls();
}

// Passes the table's selection on to the manager's list as a difference. If the list holds 5 and 2
// and the table now has 2 and 7, row 5 is unselected first, then 2 and 7 are selected.
void StudyManagerDialog::OnSelectionChanged() {
    if (filling_) return;
    int tab = tabs_->currentIndex();
    if (tab < 0 || tab >= static_cast<int>(views_.size())) return;
    StudyListModel& list = *manager_.GetTab(tab).list;
    // The whole selection is read from the table, because the signal reports just what changed.
    // Its order says nothing about the order of the picks, so the list is not simply replaced by
    // it.
    std::vector<int> now;
    for (const QModelIndex& row : views_[static_cast<std::size_t>(tab)]->selectionModel()->selectedRows())
        now.push_back(row.row());
    // keep the order in which the user chose the rows
    for (int old : std::vector<int>(list.Selection()))
        if (std::find(now.begin(), now.end(), old) == now.end()) list.Select(old, false);
    for (int row : now) list.Select(row, true);
    views_[static_cast<std::size_t>(tab)]->viewport()->update();  // the asterisk follows the first pick
    RefreshButtons();
    RefreshPriors();
}

void StudyManagerDialog::OnStudyRowChanged(int tab, int row) {
    // Ignores changes made by the code and signals from a table that is not in front.
    if (filling_ || tab != manager_.CurrentTabIndex()) return;
    manager_.ExpandRow(row);
    ShowSeriesRows(tab);
}

// Fills the lower list with the series of the open study. An empty SeriesRows simply leaves it
// empty, which is how the series disappear when their study goes.
void StudyManagerDialog::ShowSeriesRows(int tab) {
    if (tab < 0 || tab >= static_cast<int>(seriesViews_.size()) || tab >= manager_.TabCount()) return;
    korvia::viewer::kit::CTreeListCtrl& series = *seriesLists_[static_cast<std::size_t>(tab)];
    const std::vector<CSeriesData>& rows = manager_.GetTab(tab).list->SeriesRows();
    // The old rows go first, since AddRow appends.
    series.DeleteAllRows();
    // titles and descriptions readable in full
    std::vector<int> widths = series.GetColumnWidths();
    const QFontMetrics metrics = seriesViews_[static_cast<std::size_t>(tab)]->fontMetrics();
    for (const CSeriesData& data : rows) {
        korvia::viewer::kit::CRowData row(6);
        for (int c = 0; c < 6; ++c) {
            row.SetColumnText(c, data.Text(c));
            // Starts from the present widths and takes the larger one, so a column grows with its
            // longest text and never shrinks, not even for another study.
            widths[static_cast<std::size_t>(c)] =
                std::max(widths[static_cast<std::size_t>(c)], metrics.horizontalAdvance(Q(data.Text(c))) + 16);
        }
        series.AddRow(row);
    }
    series.SetCount(static_cast<int>(rows.size()));
    series.SetColumnWidths(widths);
    // The widths were set on the list object; this call makes the widget's header follow.
    seriesViews_[static_cast<std::size_t>(tab)]->SyncColumns();
    views_[static_cast<std::size_t>(tab)]->viewport()->update();  // the minus moves with the series shown
}

void StudyManagerDialog::RefreshPriors() {
    auto box = manager_.Priors();
    // setValue limits the number to 0 to 100. With signals blocked, a limited value is shown but
    // not written back to the manager.
    QSignalBlocker quiet(priors_);
    priors_->setEnabled(box.shown && box.editable);
    priors_->setValue(box.value);
    DSXObjectFactory* source = manager_.CurrentFactory();
    // Protocols need the studies here; the remote source's are not until retrieved.
    bool remote = source && source->GetIdentifier() == dsx_source::kRemoteDevices;
    hanging_->setEnabled(!remote);
}

std::string StudyManagerDialog::ColumnLayoutText(int tab) const {
    QHeaderView* header = views_.at(static_cast<std::size_t>(tab))->horizontalHeader();
    ColumnLayout pairs;
    // The halves of a pair are counted differently: the first is the column standing at position
    // i, the second the width of column i itself. With widths 100, 50, 80 and column 2 dragged to
    // the front, the pairs are (2,100), (0,50), (1,80). ApplyColumnLayout reads them the same way.
    for (int i = 0; i < header->count(); ++i) pairs.emplace_back(header->logicalIndex(i), header->sectionSize(i));
    return FormatLayout(pairs);
}

void StudyManagerDialog::ApplyColumnLayout(int tab, const std::string& text) {
    QHeaderView* header = views_.at(static_cast<std::size_t>(tab))->horizontalHeader();
    int columns = header->count();
    // Both vectors begin with the header's present state, which ApplyLayout may then change.
    std::vector<int> order(static_cast<std::size_t>(columns)), widths(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        order[static_cast<std::size_t>(i)] = header->logicalIndex(i);
        widths[static_cast<std::size_t>(i)] = header->sectionSize(i);
    }
    ApplyLayout(ParseLayout(text), columns, order, widths);
    // Works from left to right, so positions already set are not disturbed. For the order 2, 0, 1
    // the first step moves column 2 to the front, which pushes 0 and 1 into place, and the other
    // steps move nothing.
    for (int position = 0; position < columns; ++position)
        header->moveSection(header->visualIndex(order[static_cast<std::size_t>(position)]), position);
    // Widths of zero or less are skipped, as a size of 0 would hide the column. fitting_ is off
    // here, so a width that changes counts as the user's and FitColumns will not alter it.
    for (int i = 0; i < columns; ++i)
        if (widths[static_cast<std::size_t>(i)] > 0) header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
}

namespace {

// The width the view's own measure gives a column (the largest size hint among the rows it
// measures: the first 1000 of a list shown from its top), with the size hint asked only for the
// texts that can be the widest. Each text's width is first bounded by its characters' advances;
// the texts within a few pixels of the widest bound (kerning) are measured in full.
int FittedColumnWidth(QTableView& view, const StudyListModel& list, int column) {
    const int precision = view.verticalHeader()->resizeContentsPrecision();
    // The shortcut measures rows from the top, so a scrolled view, or a header without a fixed
    // number of rows to look at, is left to the view's own measure. The cast is needed because
    // QTableView declares sizeHintForColumn protected while the base class has it public.
    if (precision <= 0 || view.verticalScrollBar()->value() != 0) return static_cast<QAbstractItemView&>(view).sizeHintForColumn(column);
    const int rows = std::min(list.RowCount(), precision);
    const QFontMetrics metrics(view.font());
    int advance[128];
    // Measured once per character, so that a row costs table look-ups and not a text layout.
    for (int c = 0; c < 128; ++c) advance[c] = metrics.horizontalAdvance(QChar(c));
    constexpr int kKerning = 6;     // pixels a text's shaping may take off the sum of its characters
    constexpr std::size_t kMost = 48;  // distinct texts measured in full, widest bounds first
    std::vector<std::pair<int, int>> bounds;  // (bound, row); rows with other characters measured in full
    std::vector<int> always;
    bounds.reserve(static_cast<std::size_t>(rows));
    int widest = 0;
    for (int r = 0; r < rows; ++r) {
        const std::string& text = list.Cell(r, column);
        int width = 0;
        bool plain = true;
        // unsigned char matters: as a signed char, a byte from 0x80 up would be negative and index
        // before the table. Such bytes belong to longer UTF-8 characters and have no width of
        // their own here.
        for (unsigned char c : text) {
            if (c < 0x20 || c >= 0x80) {
                plain = false;
                break;
            }
            width += advance[c];
        }
        if (!plain) {
            // No bound is known for this text, so it is measured in full however short it is.
            always.push_back(r);
            continue;
        }
        bounds.emplace_back(width, r);
        widest = std::max(widest, width);
    }
    // With the widest first, the loop below can stop at the first text that is too narrow.
    std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> measured = always;
    // Holds views and not copies, so the strings behind Cell must stay where they are until the
    // loop is done.
    std::unordered_set<std::string_view> seen;
    for (const auto& [bound, row] : bounds) {
        // With a widest bound of 120, texts are measured down to 114. One at 113 cannot win, as
        // shaping is taken to cost the widest at most 6 pixels.
        if (bound < widest - kKerning || seen.size() >= kMost) break;
        // Repeated texts are measured once: a column with 900 equal cells costs a single
        // measurement.
        if (seen.insert(list.Cell(row, column)).second) measured.push_back(row);
    }
    int hint = 0;
    for (int r : measured) hint = std::max(hint, view.sizeHintForIndex(view.model()->index(r, column)).width());
    // An empty list leaves the width to the view. Otherwise a pixel is added for the grid line, as
    // the table's own measure does.
    if (rows == 0) hint = static_cast<QAbstractItemView&>(view).sizeHintForColumn(column);
    else if (view.showGrid()) hint += 1;
    return hint;
}

}  // namespace

// Widens the columns to their contents after a reload, except those the user or a stored layout
// has sized.
void StudyManagerDialog::FitColumns(int tab) {
    if (tab < 0 || static_cast<std::size_t>(tab) >= views_.size()) return;
    QTableView* view = views_[static_cast<std::size_t>(tab)];
    const auto& sized = sizedColumns_[static_cast<std::size_t>(tab)];
    const StudyListModel& list = *manager_.GetTab(tab).list;
    // Tells the sectionResized handler that these changes are not the user's. Without it, the
    // first fit would mark every widened column as sized and no later one would touch it.
    fitting_ = true;
    for (int c = 0; c < view->model()->columnCount() && static_cast<std::size_t>(c) < sized.size(); ++c) {
        if (sized[static_cast<std::size_t>(c)]) continue;
        // The larger of contents and title, but at most 400: contents of 520 give 400, and
        // contents of 60 under a title of 90 give 90.
        const int wanted = std::min(std::max(FittedColumnWidth(*view, list, c), view->horizontalHeader()->sectionSizeHint(c)), 400);
        // Columns are never narrowed, so they do not jump when a later list has shorter texts.
        if (view->horizontalHeader()->sectionSize(c) < wanted) view->horizontalHeader()->resizeSection(c, wanted);
    }
    fitting_ = false;
}

QSize StudyManagerDialog::sizeHint() const {
    QSize size = QDialog::sizeHint();
    int tab = tabs_->currentIndex();
    // Without a tab the layout's own hint is used.
    if (tab >= 0 && static_cast<std::size_t>(tab) < views_.size()) {
        QTableView* view = views_[static_cast<std::size_t>(tab)];
        // every column, the scroll bar, the frames of list, tab page and dialog
        const int columns = view->horizontalHeader()->length() + view->verticalScrollBar()->sizeHint().width() +
                            2 * view->frameWidth() + 48;
        size.setWidth(std::max(size.width(), columns));
        // room for about twenty studies and a few series below them
        const int rows = view->verticalHeader()->defaultSectionSize();
        // Item 0 of the layout is the row with the filter, which the constructor adds first. With
        // rows of 24 pixels the lists get 20 * 24 + 160 = 640 pixels below it.
        size.setHeight(std::max(size.height(), layout()->itemAt(0)->sizeHint().height() + 20 * rows + 160));
    }
    return size;
}

void StudyManagerDialog::OnOptions() {
    if (!openOptions) return;
    // The options work on the manager's fields, so the controls are taken over before and shown
    // again after, when the fields may have changed.
    TakeControls();
    openOptions();
    ShowControls();
}

// The menu belongs to parent until the caller deletes it. View follows the state of the View
// button, so RefreshButtons decides for both.
QMenu* StudyManagerDialog::BuildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const auto& item : manager_.ContextMenu(view_->isEnabled())) {
        QAction* action = menu->addAction(Q(item.text));
        action->setEnabled(item.enabled);
        // Copied, because the item is gone by the time the action is triggered. A negative
        // definition stands for View, any other is the index of a user button.
        int definition = item.definition;
        connect(action, &QAction::triggered, this, [this, definition] {
            TakeControls();
            if (definition < 0) manager_.OnView();
            else manager_.RunUserButton(definition);
        });
    }
    return menu;
}

// Places the dialog inside area and follows it until the user moves or resizes the dialog. FitInto
// comes last, so the placement is made for the new area.
void StudyManagerDialog::PlaceInside(QWidget& area) {
    // Takes the filters off a former area, whose moves would otherwise keep arriving here.
    if (placeArea_) {
        placeArea_->removeEventFilter(this);
        placeArea_->window()->removeEventFilter(this);
    }
    placeArea_ = &area;
    area.installEventFilter(this);
    // The window is watched as well: when it moves, a widget inside keeps its position relative to
    // its parent and gets no Move event.
    area.window()->installEventFilter(this);
    FitInto(area);
}

void StudyManagerDialog::FitInto(QWidget& area) {
    constexpr int kMargin = 20;
    // In screen coordinates, as the dialog is placed as a window and not as a child of area.
    const QRect inside(area.mapToGlobal(QPoint(0, 0)), area.size());
    // An area of 1000 x 700 allows at most 960 x 660. An area of 220 x 180 would leave 180 x 140,
    // which the lower limit raises to 200 x 150, even if that reaches past the margin.
    const QSize size = sizeHint().boundedTo(inside.size() - QSize(2 * kMargin, 2 * kMargin)).expandedTo(QSize(200, 150));
    setGeometry(QRect(inside.topLeft() + QPoint(kMargin, kMargin), size));
    placed_ = geometry();  // no smaller than its controls allow
}

bool StudyManagerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (placeArea_ && (watched == placeArea_ || watched == placeArea_->window()) &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // placed_ is what geometry reported right after the last placement. Any difference means
        // that someone else has moved or sized the dialog since.
        if (geometry() == placed_) {
            FitInto(*placeArea_);
        } else {  // placed by the user (or a stored placement): left there
            placeArea_->removeEventFilter(this);
            placeArea_->window()->removeEventFilter(this);
            placeArea_ = nullptr;
        }
        // The area and its window still have to handle their own move or resize.
        return false;
    }
    // SettleList runs before the event goes on to its widget, so the scroll or key then acts on
    // the complete list.
    if (manager_.ListFilling()) {
        // a list still coming in is whole before it is scrolled, or moved in by a key other than
        // Return (which opens the rows chosen among those shown)
        const bool onList = std::find(views_.begin(), views_.end(), watched) != views_.end();
        bool rows = false, bars = false;
        for (QTableView* view : views_) {
            rows = rows || watched == view->viewport();
            bars = bars || watched == view->verticalScrollBar() || watched == view->horizontalScrollBar();
        }
        const QEvent::Type type = event->type();
        // Starts the clock by which RunWhen leaves time for a double click.
        if (rows && type == QEvent::MouseButtonPress) pressed_.start();
        if (((rows || bars) && type == QEvent::Wheel) || (bars && type == QEvent::MouseButtonPress) ||
            (onList && type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Return &&
             static_cast<QKeyEvent*>(event)->key() != Qt::Key_Enter))
            manager_.SettleList();
    }
    if (std::find(views_.begin(), views_.end(), watched) != views_.end() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool overriding = event->type() == QEvent::ShortcutOverride;
        const int code = key->key();
        // Home and End take the list to its first and last study, as a list does (the table's own
        // keys would take the row to its first and last column). They are the list's while it has
        // the keys, not the frame's image keys on the same combinations.
        if (code == Qt::Key_Home || code == Qt::Key_End) {
            // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary key press
            // instead of running a shortcut bound to it.
            event->accept();
            if (overriding) return true;
            auto* view = static_cast<QTableView*>(watched);
            const QAbstractItemModel* model = view->model();
            // The key is used up even in an empty list, so that it does not fall through to
            // another meaning.
            if (!model || model->rowCount() == 0) return true;
            if (key->modifiers() & Qt::ShiftModifier) {  // the selection stretched there: the table's own
                if (key->modifiers() & Qt::ControlModifier) return false;
                // In a table Home stays within the row and Ctrl+Home goes to the first row, so
                // Ctrl is added. The new event passes through this filter again, leaves by the
                // test above because it has Ctrl, and reaches the table.
                QKeyEvent rows(QEvent::KeyPress, code, key->modifiers() | Qt::ControlModifier, key->text());
                QCoreApplication::sendEvent(watched, &rows);
                return true;
            }
            // The column is kept, so the view does not scroll sideways. Without a current cell its
            // column is -1, which max turns into 0.
            const QModelIndex to = model->index(code == Qt::Key_Home ? 0 : model->rowCount() - 1,
                                                std::max(0, view->currentIndex().column()));
            view->selectionModel()->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            view->scrollTo(to);
            return true;
        }
        // Letters and digits have the same codes in Qt as the virtual keys. Function keys are
        // shifted: F5 gives 0x70 + 4 = 0x74. Zero means a key the manager is not asked about.
        int virtualKey = 0;
        if (code == Qt::Key_Return || code == Qt::Key_Enter) virtualKey = 13;
        else if ((code >= Qt::Key_A && code <= Qt::Key_Z) || (code >= Qt::Key_0 && code <= Qt::Key_9)) virtualKey = code;
        else if (code >= Qt::Key_F1 && code <= Qt::Key_F12) virtualKey = 0x70 + (code - Qt::Key_F1);
        if (overriding) {
            // a user button's hot key is the list's, before the frame's key on it (the presets on F2 to F12)
            if (virtualKey && key->modifiers() == Qt::NoModifier && manager_.AnswersKey(virtualKey)) {
                event->accept();
                return true;
            }
            // Not accepted, so a shortcut of the frame on this key still runs.
            return false;
        }
        if (virtualKey) {
            TakeControls();
            manager_.OnKey(virtualKey);
            // Return ends here. Other keys go on to the table after OnKey, so its own handling of
            // them still takes place.
            return virtualKey == 13;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The disk is measured anew each time the dialog appears, so the gauge is as old as the last
// showing.
void StudyManagerDialog::showEvent(QShowEvent* event) {
    DiskGauge g = manager_.CheckDiskUsage();
    // Without a measurement the gauge stands at zero.
    const int usage = g.measured ? g.usage : 0;
    // The marks are percentages and the thresholds fractions: 85 becomes 0.85. The cast has to
    // come before the division, which would otherwise be done in integers.
    gauge_->SetThresholds(static_cast<float>(g.lowMark) / 100, static_cast<float>(g.highMark) / 100);
    gauge_->SetRange(0, 100);
    gauge_->SetPercent(usage);
    gauge_->SetPos(usage);
    gauge_->setToolTip(tr("Disk %1 % used; high-water mark %2 %, low-water mark %3 %").arg(usage).arg(g.highMark).arg(g.lowMark));
    // Ends the waiting time that hideEvent began, so RunWhen does not take a shown dialog for one
    // just hidden.
    hidden_.invalidate();
    QDialog::showEvent(event);
}

// Hides the dialog at once if need be. Turning the setting off again does not bring it back; that
// takes a new call to show it.
void StudyManagerDialog::SetNeverShown(bool never) {
    neverShown_ = never;
    if (never && isVisible()) QDialog::setVisible(false);
}

// Showing in Qt goes through this virtual method, so show and exec are held back as well. Hiding
// is never blocked.
void StudyManagerDialog::setVisible(bool visible) { QDialog::setVisible(visible && !neverShown_); }

void StudyManagerDialog::PostLoaderMessage(unsigned message) {
    // Queued, so the call may come from another thread and the manager still handles the message
    // on the dialog's thread. Messages not yet delivered are dropped when the dialog is destroyed.
    QMetaObject::invokeMethod(this, [this, message] { manager_.OnLoaderMessage(message); }, Qt::QueuedConnection);
}

// ---- load progress -----------------------------------------------------------------------------

FloatingProgressWindow::FloatingProgressWindow(QWidget* parent) { Create(parent, "Progress", true); }

void FloatingProgressWindow::Show() {
    CProgressWnd::Show();
    // Brought to the front on every call, since another window may have covered it since the last
    // one.
    raise();
}

// Takes the manager's std::string and hands the base class the QString it works with; SetTitle
// below does the same.
void FloatingProgressWindow::SetText(const std::string& text) { CProgressWnd::SetText(Q(text)); }

void FloatingProgressWindow::SetTitle(const std::string& title) { CProgressWnd::SetTitle(Q(title)); }

bool FloatingProgressWindow::ProcessMessages() {
    // Events are handled before the question, so a cancel among them is reported by this same call
    // and not by the next one.
    PumpMessages(true);
    return IsCancelled();
}

void FloatingProgressWindow::keyPressEvent(QKeyEvent* event) {
    // Escape in the window itself, as well as while the load waits for input
    if (event->key() == Qt::Key_Escape) Cancel();
    else CProgressWnd::keyPressEvent(event);
}

}  // namespace korvia::viewer::studies
