/*
 * Shows two models as Qt widgets: a device list with a type filter, and a page for editing and
 * testing servers. The lists are built again from the model with their signals blocked, in the
 * model's order, so a row number in the widget is an index in the model. A test of several servers
 * runs as a chain, each C-ECHO run aside and the next one started when the former has reported.
 * The widgets keep references to their models, so a model has to outlive its widget.
 */
#include "ServerWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include "DSXModule.h"

namespace korvia::dsxnet {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }
}  // namespace

// ---- device list ------------------------------------------------------------------------------

DeviceListWidget::DeviceListWidget(DeviceListModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(Q(CDSXApp::Instance().Text(IDS_REMOTE_SERVERS)), this);
    types_ = new QComboBox(this);
    types_->setEditable(true);
    for (const auto& type : DeviceTypes()) types_->addItem(Q(type));
    // Set before the signal is connected, so this does not refresh the model; the control does the
    // first fill once the widget exists.
    types_->setCurrentIndex(CDSXApp::ReadRUZ() ? 1 : 0);
    list_ = new QTreeWidget(this);
    list_->setObjectName("202");
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Description", "AE Title"});
    list_->setRootIsDecorated(false);
    // Sorting stays off because TakeSelection uses an item's position as the model's row index.
    list_->setSortingEnabled(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(label_);
    layout->addWidget(types_);
    layout->addWidget(list_, 1);
    connect(types_, &QComboBox::currentIndexChanged, this, [this] {
        model_.Refresh(false, SelectedType());
        Show();
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { TakeSelection(); });
}

std::string DeviceListWidget::SelectedType() const {
    int index = types_->currentIndex();
    // Only an entry of the list filters, never a typed text.
    if (index < 0 || types_->currentText() != types_->itemText(index)) return "All";
    return S(types_->itemText(index));
}

void DeviceListWidget::Show() {
    // Clearing and selecting would otherwise signal a changed selection, and TakeSelection would
    // write the half-built list over the model's selection.
    QSignalBlocker block(list_);
    list_->clear();
    const auto& rows = model_.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {Q(rows[i].description), Q(rows[i].aeTitle)});
        item->setData(0, Qt::UserRole, rows[i].serverId);
        item->setSelected(model_.IsSelected(static_cast<int>(i)));
    }
}

void DeviceListWidget::TakeSelection() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) model_.SetSelected(i, list_->topLevelItem(i)->isSelected());
}

DSXRemoteDeviceCtrl::DSXRemoteDeviceCtrl() = default;

DSXRemoteDeviceCtrl::~DSXRemoteDeviceCtrl() {
    // A widget with a parent is deleted by that parent; one without is still the control's to
    // delete.
    if (widget_ && !widget_->parent()) delete widget_;
}

QWidget* DSXRemoteDeviceCtrl::Widget() {
    if (!widget_) {
        // widget_ is set before Refresh, which reads the type filter from it and draws the rows.
        widget_ = new DeviceListWidget(model_);
        Refresh(0);
    }
    return widget_;
}

void DSXRemoteDeviceCtrl::Refresh(int selectDefaults) {
    // Before the widget exists, the type is the one its filter box would start with.
    model_.Refresh(selectDefaults != 0, widget_ ? widget_->SelectedType() : (CDSXApp::ReadRUZ() ? "Server" : "All"));
    if (widget_) widget_->Show();
}

int DSXRemoteDeviceCtrl::SelectByAETitles(const char** aeTitles, int count) {
    int selected = model_.SelectByAETitles(aeTitles, count);
    if (widget_) widget_->Show();
    return selected;
}

// ---- servers page -----------------------------------------------------------------------------

namespace {
// The C-ECHOs the plug-in's pages started; a page cancelled or closed meanwhile leaves its echo
// here, and the last are joined as the plug-in is unloaded.
platform::AsideRuns& Echoes() {
    static platform::AsideRuns echoes;
    return echoes;
}
}  // namespace

RemotePageWidget::RemotePageWidget(RemotePageModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    CDSXApp& app = CDSXApp::Instance();
    auto* grid = new QGridLayout(this);
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QStringList headers;
    // This relies on consecutive text IDs in the order of the columns that Show fills, from the
    // description to the default flag.
    for (unsigned id = IDS_COL_DESCRIPTION; id <= IDS_COL_DEFAULT; ++id) headers << Q(app.Text(id));
    list_->setHeaderLabels(headers);
    grid->addWidget(list_, 0, 0, 1, 4);
    description_ = new QLineEdit(this);
    aeTitle_ = new QLineEdit(this);
    host_ = new QLineEdit(this);
    port_ = new QLineEdit(this);
    type_ = new QComboBox(this);
    type_->setEditable(true);
    for (const auto& t : DeviceTypes())
        if (t != "Printer") type_->addItem(Q(t));
    type_->model()->sort(0);
    default_ = new QCheckBox("Default", this);
    int row = 1;
    for (auto [label, edit] : {std::pair{"Description", static_cast<QWidget*>(description_)},
                               {"AE Title", aeTitle_},
                               {"Host name or IP address", host_},
                               {"Port", port_},
                               {"Type", type_}}) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(edit, row++, 1);
    }
    grid->addWidget(default_, row++, 1);
    // These buttons copy the fields into the model, act, then draw the outcome. Without Take the
    // action would see old texts and Show would overwrite the typed ones. The reference to row is
    // used only while a button is made, so the later changes of row do not matter.
    auto button = [&](const char* text, int column, auto action) {
        auto* b = new QPushButton(text, this);
        grid->addWidget(b, row, column);
        connect(b, &QPushButton::clicked, this, [this, action] {
            Take();
            action();
            Show();
        });
        return b;
    };
    std::vector<QWidget*> held = {button("Add", 0, [this] { model_.OnAdd(); }),
                                  button("Update", 1, [this] { model_.OnUpdate(); }),
                                  button("Delete", 2, [this] { model_.OnDelete(); })};
    auto* test = new QPushButton("Test", this);
    grid->addWidget(test, row, 3);
    // Does not use the helper above, since the test goes on after the click has returned and
    // NextEcho draws the page at its end.
    connect(test, &QPushButton::clicked, this, [this] {
        Take();
        StartVerify();
    });
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelTest");
    grid->addWidget(cancel, row, 3);
    // A device that takes the connection and never answers is waited for aside: the list and the
    // fields stay the user's, what would change the list waits, and Cancel stops the wait.
    wait_ = std::make_unique<platform::ui::PeerWait>(this, test, cancel, std::move(held), Echoes());
    // The front of the queue is the server being waited for, as it is removed only when its echo
    // has ended. Clearing the queue also drops the servers still to come.
    wait_->cancelled = [this] {
        model_.ShowStatus(verifying_.front().description + " verification cancelled.");
        verifying_.clear();
        Show();
        list_->setFocus();
    };
    ++row;
    status_ = new QLabel(this);
    model_.statusChanged = [this] {
        status_->setText(Q(model_.status));
        // repaint draws at once instead of at a later turn of the event loop, so the text shows
        // even if the thread is held next.
        status_->repaint();
    };
    grid->addWidget(status_, row++, 0, 1, 4);
    auto* group = new QGroupBox("Enterprise management", this);
    auto* box = new QVBoxLayout(group);
    auto* latest = new QPushButton("Get latest device list", group);
    autoUpdate_ = new QCheckBox("Update device list automatically", group);
    useLocal_ = new QCheckBox("Use local device list", group);
    useRemote_ = new QCheckBox("Use remote device list", group);
    for (QWidget* w : {static_cast<QWidget*>(latest), static_cast<QWidget*>(autoUpdate_),
                       static_cast<QWidget*>(useLocal_), static_cast<QWidget*>(useRemote_)})
        box->addWidget(w);
    grid->addWidget(group, row, 0, 1, 4);
    connect(latest, &QPushButton::clicked, this, [this] {
        model_.OnGetDeviceList();
        Show();
    });
    // Unlike toggled, clicked is not sent by setChecked, so Show can set the boxes without coming
    // back here. Show also puts back a box the model refused to clear.
    connect(useLocal_, &QCheckBox::clicked, this, [this](bool on) {
        model_.LocalDeviceListClicked(on);
        Show();
    });
    connect(useRemote_, &QCheckBox::clicked, this, [this](bool on) {
        model_.RemoteDeviceListClicked(on);
        Show();
    });
    connect(autoUpdate_, &QCheckBox::clicked, this, [this](bool on) { model_.autoUpdate = on; });
    connect(list_, &QTreeWidget::itemClicked, this, [this] {
        auto* item = list_->currentItem();
        // A click can also take a row out of the selection; -1 then empties the fields.
        model_.ClickServerList(item && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1);
        Show();
    });
    Show();
}

void RemotePageWidget::StartVerify() {
    // One chain at a time: a second start would replace the queue from which the running one still
    // takes its servers.
    if (wait_->Waiting()) return;
    std::vector<int> selected;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) selected.push_back(i);
    const auto targets = model_.VerifyTargets(selected);
    verifying_.assign(targets.begin(), targets.end());
    if (!verifying_.empty()) NextEcho();
}

void RemotePageWidget::NextEcho() {
    // With A and B selected, A runs first; its end removes A and calls this again for B, and the
    // call after B finds the queue empty and draws the page.
    if (verifying_.empty()) {
        Show();
        list_->setFocus();
        return;
    }
    model_.ShowStatus("Verifying... " + verifying_.front().description);
    // The work may outlast this page, so its closure captures no pointer to the page and shares
    // ownership of the result.
    auto result = std::make_shared<std::atomic<int>>(0);
    wait_->Run([echo = model_.Echo(verifying_.front()), result] { *result = echo(); },
               [this, result] {
                   // A copy, because pop_front destroys the queued server.
                   const RemotePageModel::Server s = verifying_.front();
                   verifying_.pop_front();
                   // Other events can run while the message box is open, and the page may be
                   // destroyed meanwhile; the guard then ends the chain without touching a member.
                   QPointer<RemotePageWidget> self(this);
                   model_.VerifyEnded(s, *result);  // a failure's message box waits for the user
                   if (self) NextEcho();
               });
}

void RemotePageWidget::Take() {
    model_.fields.description = S(description_->text());
    model_.fields.aeTitle = S(aeTitle_->text());
    model_.fields.host = S(host_->text());
    model_.fields.port = S(port_->text());
    // The box is editable and its text is taken as it stands, so a type outside the list can be
    // entered, unlike in the device list's filter.
    model_.fields.type = S(type_->currentText());
    model_.fields.isDefault = default_->isChecked() ? 1 : 0;
}

// The callback holds a pointer to this page while the model lives on in its owner, so a later
// ShowStatus must not find it.
RemotePageWidget::~RemotePageWidget() { model_.statusChanged = nullptr; }

void RemotePageWidget::Show() {
    QSignalBlocker block(list_);
    // The rows are made again after every click and button: the servers that were selected (a
    // server is its AE title and host) stay selected, for Test and Delete to act on.
    std::set<std::pair<QString, QString>> selected;
    // Clearing the list deletes this item, so its key is copied first; after that the pointer only
    // tells whether there was a current row.
    QTreeWidgetItem* current = list_->currentItem();
    std::pair<QString, QString> currentKey;
    if (current) currentKey = {current->text(1), current->text(2)};
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = list_->topLevelItem(i); item->isSelected()) selected.insert({item->text(1), item->text(2)});
    list_->clear();
    for (const auto& s : model_.List()) {
        auto* item = new QTreeWidgetItem(
            list_, {Q(s.description), Q(s.aeTitle), Q(s.host), Q(s.port), Q(s.type), s.isDefault ? "Yes" : "No"});
        std::pair<QString, QString> key{item->text(1), item->text(2)};
        // NoUpdate makes the row current without selecting it, which leaves the selection to the
        // remembered keys alone.
        if (current && key == currentKey) list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        item->setSelected(selected.contains(key));
    }
    description_->setText(Q(model_.fields.description));
    aeTitle_->setText(Q(model_.fields.aeTitle));
    host_->setText(Q(model_.fields.host));
    port_->setText(Q(model_.fields.port));
    type_->setCurrentText(Q(model_.fields.type));
    default_->setChecked(model_.fields.isDefault != 0);
    status_->setText(Q(model_.status));
    autoUpdate_->setChecked(model_.autoUpdate);
    useLocal_->setChecked(model_.useLocal);
    useRemote_->setChecked(model_.useRemote);
}

QWidget* CRemotePage::Create(QWidget* parent) {
    // Has to come before the widget is made, as the widget's constructor draws the settings and
    // the server list loaded here.
    model_.InitDialog();
    return new RemotePageWidget(model_, parent);
}

}  // namespace korvia::dsxnet
