#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "BuilderPages.h"
#include "BuilderTexts.h"
#include "GridView.h"

namespace korvia::protocols::builder {

namespace PG = NsHPWizardPG;

namespace {


std::string DefaultName(std::size_t position) { return "Layout " + std::to_string(position); }

bool IsDefaultName(const std::string& name) {
    if (name.rfind("Layout ", 0) != 0) return false;
    return std::all_of(name.begin() + 7, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

PG::Screen OneBlankScreen() {
    PG::Screen screen;
    screen.displaySets.emplace_back();
    return screen;
}

}  // namespace

GridView::GridView(unsigned row, unsigned column, QWidget* parent) : QFrame(parent), row_(row), column_(column) {
    setFrameShape(QFrame::Box);
    setMinimumSize(40, 30);
    setObjectName(QString("view%1_%2").arg(row).arg(column));
}

void GridView::SetSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void GridView::SetDisplaySet(const PG::DisplaySet& set) {
    set_.Assign(set, true);
    update();
}

void GridView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, selected_ ? QColor(0, 0, 128) : QColor(0, 0, 0));
    painter.setPen(selected_ ? QColor(255, 255, 0) : QColor(192, 192, 192));
    painter.drawRect(r);
    painter.setPen(Qt::white);
    painter.drawText(r.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(set_.description));
}

void GridView::mousePressEvent(QMouseEvent* event) {
    if (pressed) pressed(this, (event->modifiers() & Qt::ControlModifier) != 0);
}

HPWizPgPage::HPWizPgPage(xmlNodePtr pgSequence, xmlNodePtr isSequence, HPSubscriber* subscriber, bool canApply, bool)
    : BuilderPage(1), subscriber_(subscriber), applyEnabled_(canApply) {
    setObjectName("layoutsPage");
    if (!pgSequence)
        throw KorviaException("The input protocol is invalid.", 0, "HPWizPgPage::HPWizPgPage --> mspPgSequenceNode == NULL");
    if (!isSequence)
        throw KorviaException("The input protocol is invalid.", 0, "HPWizPgPage::HPWizPgPage --> mspIsSequenceNode == NULL");
    model_ = std::make_unique<HPWizPgPageModel>(OwnerOf(pgSequence), pgSequence, isSequence);
}

HPWizPgPage::~HPWizPgPage() = default;

void HPWizPgPage::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    auto* left = new QGroupBox(T(2223), this);
    auto* leftLayout = new QVBoxLayout(left);
    list_ = new QListWidget(left);
    list_->setObjectName("layouts");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    leftLayout->addWidget(list_, 1);
    newButton = new QPushButton(T(2214), left);
    deleteButton = new QPushButton(T(2215), left);
    upButton = new QPushButton(T(2216), left);
    downButton = new QPushButton(T(2217), left);
    copyButton = new QPushButton(T(2218), left);
    captureButton = new QPushButton(T(2219), left);
    for (QPushButton* b : {newButton, deleteButton, upButton, downButton, copyButton, captureButton}) leftLayout->addWidget(b);
    body->addWidget(left);

    auto* right = new QVBoxLayout;
    auto* modify = new QGroupBox(T(2224), this);
    auto* form = new QHBoxLayout(modify);
    rowsSpin = new QSpinBox(modify);
    rowsSpin->setRange(1, static_cast<int>(kMaxRows));
    columnsSpin = new QSpinBox(modify);
    columnsSpin->setRange(1, static_cast<int>(kMaxColumns));
    viewportName = new QLineEdit(modify);
    form->addWidget(new QLabel(T(2220), modify));
    form->addWidget(rowsSpin);
    form->addWidget(new QLabel(T(2221), modify));
    form->addWidget(columnsSpin);
    form->addWidget(new QLabel(T(2222), modify));
    form->addWidget(viewportName, 1);
    right->addWidget(modify);
    gridFrame_ = new QFrame(this);
    gridFrame_->setMinimumSize(480, 320);
    grid_ = new QGridLayout(gridFrame_);
    grid_->setSpacing(2);
    for (unsigned r = 0; r < kMaxRows; ++r)
        for (unsigned c = 0; c < kMaxColumns; ++c) {
            auto* view = new GridView(r, c, gridFrame_);
            view->pressed = [this](GridView* v, bool toggle) { ClickView(v, toggle); };
            grid_->addWidget(view, static_cast<int>(r), static_cast<int>(c));
            views_.push_back(view);
        }
    right->addWidget(gridFrame_, 1);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);
    layout->addWidget(MakeNavigator());

    connect(newButton, &QPushButton::clicked, this, [this] { OnNewLayout(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { OnCopyLayout(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { OnDeleteLayout(); });
    connect(upButton, &QPushButton::clicked, this, [this] { OnMoveLayout(true); });
    connect(downButton, &QPushButton::clicked, this, [this] { OnMoveLayout(false); });
    connect(captureButton, &QPushButton::clicked, this, [this] { OnCapture(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_) SelectLayout(row);
    });
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!filling_) RenameLayout(list_->row(item), item->text().toStdString());
    });
    auto sizeChanged = [this] {
        if (!filling_) SetRowsColumns(static_cast<unsigned>(rowsSpin->value()), static_cast<unsigned>(columnsSpin->value()));
    };
    connect(rowsSpin, &QSpinBox::valueChanged, this, sizeChanged);
    connect(columnsSpin, &QSpinBox::valueChanged, this, sizeChanged);
    connect(viewportName, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::vector<GridView*> selected = SelectedViews();
        if (filling_) return;
        if (selected.empty()) return;
        selected.front()->DisplaySet().description = text.toStdString();
        selected.front()->update();
    });

    navigator_->EnableApplyButton(applyEnabled_ ? controls::kVariantTrue : controls::kVariantFalse);
    model_->storeViewsInScreen = [this] { StoreViewsInScreen(); };
    try {
        model_->LoadPresentationGroups();
        FillList();
        if (!Groups().empty()) list_->setCurrentRow(0);
        if (model_->invalidOrientationFound && sheet_)
            sheet_->prompts.message(BuilderText(kTextOrientation), BuilderText(kTextOrientationCaption), 0);
        if (sheet_ && sheet_->IsNewHp()) sheet_->SetPgValid(true);
    } catch (const KorviaException& e) {
        if (sheet_) sheet_->prompts.message(e.GetMessage(), BuilderText(kTextErrorCaption), kIconError);
    } catch (...) {
        if (sheet_) sheet_->prompts.message(BuilderText(kTextUnknown), BuilderText(kTextErrorCaption), kIconError);
    }
    UpdateControls();
}

void HPWizPgPage::OnSetActive() {
    if (sheet_) sheet_->SetWizardButtons(HPWizPropertySheet::kBack | HPWizPropertySheet::kNext);
    if (navigator_) {
        if (Failed(navigator_->CheckActivePage(1)) && sheet_)
            sheet_->prompts.message(BuilderText(kTextSetPage), BuilderText(kTextErrorCaption), kIconError);
        navigator_->EnableApplyButton(applyEnabled_ ? controls::kVariantTrue : controls::kVariantFalse);
    }
    UpdateCaptureButton();
}

int HPWizPgPage::GetSelectedLayoutIndex() const {
    if (!list_) return -1;
    const int row = list_->currentRow();
    return row >= 0 && list_->item(row)->isSelected() ? row : -1;
}

GridView* HPWizPgPage::View(unsigned row, unsigned column) const {
    if (row >= kMaxRows || column >= kMaxColumns || views_.empty()) return nullptr;
    return views_[row * kMaxColumns + column];
}

std::vector<GridView*> HPWizPgPage::SelectedViews() const {
    std::vector<GridView*> out;
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c)
            if (View(r, c)->IsSelected()) out.push_back(View(r, c));
    return out;
}

PG::PresentationGroup* HPWizPgPage::GroupOfRow(int row) {
    if (!list_ || row < 0 || row >= list_->count()) return nullptr;
    const unsigned id = list_->item(row)->data(Qt::UserRole).toUInt();
    for (PG::PresentationGroup& g : Groups())
        if (g.id == id) return &g;
    return nullptr;
}

void HPWizPgPage::FillList() {
    filling_ = true;
    list_->clear();
    for (const PG::PresentationGroup& g : Groups()) {
        auto* item = new QListWidgetItem(QString::fromStdString(g.description), list_);
        item->setData(Qt::UserRole, g.id);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
}

void HPWizPgPage::UpdateControls() {
    UpdateCaptureButton();
    newButton->setEnabled(true);
    for (QPushButton* b : {deleteButton, copyButton, downButton, upButton}) b->setEnabled(false);
    const int s = GetSelectedLayoutIndex();
    const int n = list_->count();
    const bool any = s >= 0;
    rowsSpin->setEnabled(any);
    columnsSpin->setEnabled(any);
    gridFrame_->setEnabled(any);
    if (!any) {
        mpCurPG = nullptr;
        return;
    }
    if (s < n - 1) {
        deleteButton->setEnabled(true);
        copyButton->setEnabled(true);
        upButton->setEnabled(s > 0);
    }
    downButton->setEnabled(s < n - 2);
    mpCurPG = GroupOfRow(s);
    rows_ = columns_ = 1;
    if (mpCurPG && !mpCurPG->screens.empty()) {
        currentIsResidual_ = mpCurPG->isResidual;
        rows_ = std::clamp(mpCurPG->screens.front().rows, 1u, kMaxRows);
        columns_ = std::clamp(mpCurPG->screens.front().columns, 1u, kMaxColumns);
        FillViewsFromScreen();
    }
    filling_ = true;
    rowsSpin->setValue(static_cast<int>(rows_));
    columnsSpin->setValue(static_cast<int>(columns_));
    filling_ = false;
    LayoutGrid();
}

void HPWizPgPage::FillViewsFromScreen() {
    if (!mpCurPG || mpCurPG->screens.empty()) return;
    const PG::Screen& screen = mpCurPG->screens.front();
    auto set = screen.displaySets.begin();
    const PG::DisplaySet blank;
    for (unsigned r = 0; r < kMaxRows; ++r)
        for (unsigned c = 0; c < kMaxColumns; ++c) {
            GridView* view = View(r, c);
            view->SetSelected(false);
            if (r < rows_ && c < columns_ && set != screen.displaySets.end()) view->SetDisplaySet(*set++);
            else view->SetDisplaySet(blank);
        }
}

void HPWizPgPage::StoreViewsInScreen() {
    if (!mpCurPG || mpCurPG->screens.empty() || views_.empty()) return;
    PG::Screen& screen = mpCurPG->screens.front();
    screen.rows = rows_;
    screen.columns = columns_;
    screen.displaySets.clear();
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c) {
            PG::DisplaySet copy;
            copy.Assign(View(r, c)->DisplaySet(), true);
            screen.displaySets.push_back(std::move(copy));
        }
}

void HPWizPgPage::LayoutGrid() {
    for (unsigned r = 0; r < kMaxRows; ++r)
        for (unsigned c = 0; c < kMaxColumns; ++c) View(r, c)->setVisible(r < rows_ && c < columns_);
    for (unsigned r = 0; r < kMaxRows; ++r) grid_->setRowStretch(static_cast<int>(r), r < rows_ ? 1 : 0);
    for (unsigned c = 0; c < kMaxColumns; ++c) grid_->setColumnStretch(static_cast<int>(c), c < columns_ ? 1 : 0);
    ShowViewportName();
}

void HPWizPgPage::ShowViewportName() {
    std::vector<GridView*> selected = SelectedViews();
    viewportName->setEnabled(!selected.empty());
    const bool was = filling_;
    filling_ = true;
    viewportName->setText(selected.empty() ? QString() : QString::fromStdString(selected.front()->DisplaySet().description));
    filling_ = was;
}

void HPWizPgPage::UpdateCaptureButton() {
    if (!captureButton) return;
    const bool can = subscriber_ && subscriber_->CanApply();
    if (captureButton->isEnabled() != can) captureButton->setEnabled(can);
}

void HPWizPgPage::SelectLayout(int row) {
    StoreViewsInScreen();
    for (GridView* v : views_) v->SetSelected(false);
    if (row >= 0) list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    UpdateControls();
}

void HPWizPgPage::SetRowsColumns(unsigned rows, unsigned columns) {
    if (!mpCurPG) return;
    rows_ = std::clamp(rows, 1u, kMaxRows);
    columns_ = std::clamp(columns, 1u, kMaxColumns);
    // the views outside keep their display sets: growing back shows them again
    for (GridView* v : views_)
        if (v->Row() >= rows_ || v->Column() >= columns_) v->SetSelected(false);
    StoreViewsInScreen();
    LayoutGrid();
}

void HPWizPgPage::ClickView(GridView* view, bool toggle) {
    if (!toggle)
        for (GridView* v : views_) v->SetSelected(v == view);
    else view->SetSelected(!view->IsSelected());
    ShowViewportName();
}

void HPWizPgPage::RenameLayout(int row, const std::string& name) {
    PG::PresentationGroup* group = GroupOfRow(row);
    if (!group) return;
    if (name.empty()) {
        filling_ = true;
        list_->item(row)->setText(QString::fromStdString(group->description));
        filling_ = false;
        return;
    }
    group->description = name;
}

void HPWizPgPage::RenumberLayoutNames() {
    filling_ = true;
    for (int i = 0; i < list_->count(); ++i) {
        if (!IsDefaultName(list_->item(i)->text().toStdString())) continue;
        const std::string name = DefaultName(static_cast<std::size_t>(i) + 1);
        list_->item(i)->setText(QString::fromStdString(name));
        if (PG::PresentationGroup* g = GroupOfRow(i)) g->description = name;
    }
    filling_ = false;
}

void HPWizPgPage::InsertGroup(std::list<PG::PresentationGroup>::iterator before, PG::PresentationGroup group, int row) {
    const unsigned id = group.id;
    const std::string name = group.description;
    Groups().insert(before, std::move(group));
    filling_ = true;
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    item->setData(Qt::UserRole, id);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list_->insertItem(row, item);
    filling_ = false;
    mpCurPG = nullptr;
    for (GridView* v : views_) v->SetSelected(false);
    filling_ = true;
    list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    UpdateControls();
}

void HPWizPgPage::OnNewLayout() {
    StoreViewsInScreen();
    PG::PresentationGroup group;
    group.screens.push_back(OneBlankScreen());
    const std::size_t count = Groups().size();
    group.description = DefaultName(count);
    auto before = Groups().empty() ? Groups().end() : std::prev(Groups().end());
    InsertGroup(before, std::move(group), static_cast<int>(count == 0 ? 0 : count - 1));
}

void HPWizPgPage::OnCopyLayout() {
    StoreViewsInScreen();
    if (!mpCurPG) {
        Message(kTextNoCopy, BuilderText(kTextErrorCaption), kIconError);
        return;
    }
    PG::PresentationGroup copy;
    copy.Assign(*mpCurPG, true);
    copy.description += " (Copy)";
    const int row = GetSelectedLayoutIndex();
    auto at = std::find_if(Groups().begin(), Groups().end(), [id = mpCurPG->id](const PG::PresentationGroup& g) { return g.id == id; });
    InsertGroup(at, std::move(copy), row);
    RenumberLayoutNames();
}

void HPWizPgPage::OnDeleteLayout() {
    if (sheet_ && !sheet_->prompts.askYesNo(BuilderText(kTextAskDelete), BuilderText(kTextTitle))) return;
    const int s = GetSelectedLayoutIndex();
    PG::PresentationGroup* group = GroupOfRow(s);
    if (!group) return;
    mpCurPG = nullptr;
    const unsigned id = group->id;
    Groups().remove_if([id](const PG::PresentationGroup& g) { return g.id == id; });
    filling_ = true;
    delete list_->takeItem(s);
    filling_ = false;
    const int next = s < list_->count() ? s : list_->count() - 1;
    for (GridView* v : views_) v->SetSelected(false);
    filling_ = true;
    if (next >= 0) list_->setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    UpdateControls();
    RenumberLayoutNames();
}

void HPWizPgPage::OnMoveLayout(bool up) {
    const int s = GetSelectedLayoutIndex();
    const int n = list_->count();
    if (s < 0 || (up && s == 0) || (!up && s >= n - 2) || (up && s >= n - 1)) return;
    StoreViewsInScreen();
    PG::PresentationGroup* group = GroupOfRow(s);
    if (!group) return;
    mpCurPG = nullptr;
    auto it = std::find_if(Groups().begin(), Groups().end(), [id = group->id](const PG::PresentationGroup& g) { return g.id == id; });
    auto to = up ? std::prev(it) : std::next(it, 2);
    Groups().splice(to, Groups(), it);
    filling_ = true;
    QListWidgetItem* item = list_->takeItem(s);
    const int row = up ? s - 1 : s + 1;
    list_->insertItem(row, item);
    list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    for (GridView* v : views_) v->SetSelected(false);
    UpdateControls();
    RenumberLayoutNames();
}

void HPWizPgPage::OnCapture() {
    if (!subscriber_) return Message(kTextNoUser, BuilderText(kTextErrorCaption), 0);
    if (!subscriber_->CanApply()) return Message(kTextNoStudy, BuilderText(kTextErrorCaption), 0);
    struct Capturing {
        HPWizPgPageModel& model;
        ~Capturing() { model.capturing = false; }
    } capturing{*model_};
    model_->capturing = true;
    try {
        xmlNodePtr captured = nullptr;
        bool related = false;
        subscriber_->CaptureCurrentPG(captured, sheet_ ? sheet_->GetHPDefinitionSequenceNode() : nullptr,
                                      model_->mspIsSequenceNode, related);
        if (!captured)
            throw KorviaException(BuilderText(kTextBadCapture), 0, "HPWizPgPage::OnBnClickedCapturePgBtn --> NULL == presentationgroup");
        if (related && !currentIsResidual_) {
            // the priors' viewports are blanks now: the saving page asks before an update
            relatedStudiesRemoved = true;
            Message(kTextPriorsCaptured, BuilderText(kTextTitle), kIconInformation);
        }
        model_->imageSets.clear();
        for (xmlNodePtr child = model_->mspIsSequenceNode ? model_->mspIsSequenceNode->children : nullptr; child; child = child->next)
            if (IsElement(child)) model_->FillImageSet(child);
        model_->imageSets.sort();
        PG::PresentationGroup group;
        model_->FillPresentationGroup(group, captured);
        if (!mpCurPG)
            throw KorviaException(BuilderText(kTextNoCurrent), 0, "HPWizPgPage::UpdatePgInList --> mpCurPG == NULL");
        group.description = mpCurPG->description;
        if (mpCurPG->isResidual) group.MakeResidual();
        const int row = GetSelectedLayoutIndex();
        *mpCurPG = std::move(group);
        filling_ = true;
        list_->item(row)->setData(Qt::UserRole, mpCurPG->id);
        filling_ = false;
        mpCurPG = nullptr;
        for (GridView* v : views_) v->SetSelected(false);
        UpdateControls();
        RenumberLayoutNames();
    } catch (const KorviaException& e) {
        if (sheet_) sheet_->prompts.exception(e, "HPWizPgPage::OnBnClickedCapturePgBtn");
    } catch (const ComError& e) {
        if (sheet_)
            sheet_->prompts.exception(KorviaException(BuilderText(kTextCaptureFailed), 0,
                                                      std::string("HPWizPgPage::OnBnClickedCapturePgBtn --> ") + e.what()),
                                      "HPWizPgPage::OnBnClickedCapturePgBtn");
    } catch (...) {
        Message(kTextUnknown, BuilderText(kTextErrorCaption), kIconError);
    }
}

}  // namespace korvia::protocols::builder
