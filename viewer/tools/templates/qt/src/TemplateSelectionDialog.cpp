/*
 * Shows the selection model in widgets and passes the user's clicks on to it. Refill rebuilds the
 * tree widget from the model's nodes, a new selection goes to the model through Select, and
 * ShowState then reads texts, button state and preview back. Tree items hold plain pointers to
 * nodes the model owns, so Refill has to follow whenever the model has filled its tree again. The
 * model's messages and questions come back as message boxes over this dialog.
 */
#include "korvia/viewer/templates/qt/TemplateSelectionDialog.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "korvia/viewer/QtDC.h"

namespace korvia::viewer::templates::qt {

namespace {

constexpr int kPreviewSize = 260;
// Item data slots; despite its name, kPathRole holds a pointer to the item's TemplateTreeNode and
// not a path.
constexpr int kPathRole = Qt::UserRole + 1, kLeafRole = Qt::UserRole + 2;

}  // namespace

TemplateSelectionDialog::TemplateSelectionDialog(TemplateSelection::Target target, std::filesystem::path folder,
                                                 QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Measurement Templates");
    setObjectName("TemplateSelectionDialog");
    TemplateSelection::Messages messages;
    // Both callbacks capture this; the model that keeps them is owned by the dialog, so they do
    // not outlive it.
    messages.show = [this](const std::string& text, int icon) {
        QMessageBox box(icon == 0x10 ? QMessageBox::Critical : QMessageBox::Information, "Korvia",
                        QString::fromStdString(text), QMessageBox::Ok, this);
        box.exec();
    };
    messages.ask = [this](const std::string& text) {
        return QMessageBox::question(this, "Korvia", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    model_ = std::make_unique<TemplateSelection>(std::move(target), std::move(messages), std::move(folder));

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setMinimumWidth(240);
    preview_ = new QLabel(this);
    preview_->setFixedSize(kPreviewSize, kPreviewSize);
    count_ = new QLabel("0", this);
    auto* form = new QFormLayout;
    const char* labels[TemplateSelection::kInfoCount] = {"Manufacturer:", "Location:", "Name:", "View:",
                                                         "Size:",         "Date:",     "Version:", "File:"};
    for (int i = 0; i < TemplateSelection::kInfoCount; ++i) {
        info_[i] = new QLabel(this);
        info_[i]->setWordWrap(true);
        form->addRow(labels[i], info_[i]);
    }
    form->addRow("Templates:", count_);
    auto* update = new QPushButton("Update Template Index", this);
    apply_ = new QPushButton("Apply", this);
    apply_->setDefault(true);
    done_ = new QPushButton("Done", this);
    auto* warning = new QLabel("Check that the template suits the image before you rely on it.", this);
    warning->setWordWrap(true);

    auto* right = new QVBoxLayout;
    right->addWidget(preview_);
    right->addLayout(form);
    right->addWidget(warning);
    right->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(update);
    buttons->addStretch();
    buttons->addWidget(apply_);
    buttons->addWidget(done_);
    auto* top = new QHBoxLayout;
    top->addWidget(tree_, 1);
    top->addLayout(right);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        // The signal arrives for branches such as a manufacturer as well, so the model's flag
        // decides whether the double click applies anything.
        if (model_->ApplyEnabled()) OnApply();
    });
    connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(done_, &QPushButton::clicked, this, [this] { accept(); });
    connect(update, &QPushButton::clicked, this, [this] {
        model_->UpdateIndex();
        // Needed even if the user declined: the call before may have replaced the nodes that the
        // tree items point to.
        Refill();
    });

    // Queued so that the message waits for the event loop instead of blocking the constructor
    // before the dialog is built. With this as context object the call is dropped if the dialog is
    // destroyed first.
    if (!model_->FillTree())
        QMetaObject::invokeMethod(this, [this] {
            QMessageBox::information(this, "Korvia",
                                     "The template index could not be opened.  To construct an index of all of the "
                                     "templates installed on this computer, click 'Update Template Index'.");
        }, Qt::QueuedConnection);
    Refill();
}

TemplateSelectionDialog::~TemplateSelectionDialog() = default;

void TemplateSelectionDialog::Refill() {
    // The old items go first, as their node pointers may refer to a tree the model no longer has.
    tree_->clear();
    std::function<void(QTreeWidgetItem*, const TemplateTreeNode&)> add = [&](QTreeWidgetItem* parent,
                                                                            const TemplateTreeNode& node) {
        // Without a parent the item becomes a top-level one. The tree widget owns the items either
        // way, so none is deleted here.
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, QString::fromStdString(node.text));
        item->setData(0, kLeafRole, node.depth == 4);
        // QVariant carries a plain void pointer, hence the cast away from const;
        // OnSelectionChanged casts it back to a pointer to const.
        item->setData(0, kPathRole, QVariant::fromValue(static_cast<void*>(const_cast<TemplateTreeNode*>(&node))));
        for (const auto& c : node.children) add(item, *c);
    };
    for (const auto& root : model_->Roots()) add(nullptr, *root);
    tree_->expandAll();
    count_->setText(QString::number(model_->TemplateCount()));
    // A freshly filled tree has no selection, so the model is told the same before its state is
    // shown; otherwise it could go on describing a node of the previous tree.
    model_->Select(nullptr);
    ShowState();
}

void TemplateSelectionDialog::OnSelectionChanged() {
    const QList<QTreeWidgetItem*> items = tree_->selectedItems();
    // An empty selection is passed on as a null node.
    const auto* node =
        items.isEmpty() ? nullptr : static_cast<const TemplateTreeNode*>(items.front()->data(0, kPathRole).value<void*>());
    model_->Select(node);
    ShowState();
}

// Reads the model and changes nothing in it, so it has to be called after each change of the
// selection.
void TemplateSelectionDialog::ShowState() {
    for (int i = 0; i < TemplateSelection::kInfoCount; ++i)
        info_[i]->setText(QString::fromStdString(model_->InfoText(static_cast<TemplateSelection::Info>(i))));
    apply_->setEnabled(model_->ApplyEnabled());
    QImage picture(kPreviewSize, kPreviewSize, QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        // The inner block ends the drawing context before the finished image is converted to a
        // pixmap.
        CQtDC dc(picture);
        model_->DrawPreview(dc, RECT{0, 0, kPreviewSize, kPreviewSize});
    }
    preview_->setPixmap(QPixmap::fromImage(picture));
}

void TemplateSelectionDialog::OnApply() {
    // Override cursors stack up in Qt, so this call needs its matching restore below.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    apply_->setEnabled(false);
    done_->setEnabled(false);
    model_->Apply();
    QApplication::restoreOverrideCursor();
    // Apply comes back only if the model still allows it, whereas Done is enabled again in any
    // case so that the dialog can be left.
    apply_->setEnabled(model_->ApplyEnabled());
    done_->setEnabled(true);
}

}  // namespace korvia::viewer::templates::qt
