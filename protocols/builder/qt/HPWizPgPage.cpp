/*
 * Runs the wizard page on which layouts are listed, sized and filled with display sets. The open
 * layout exists twice: as a group in the model, pointed to by mpCurPG, and as copies in the grid's
 * cells. FillViewsFromScreen loads the cells, StoreViewsInScreen writes them back, and the store
 * has to come before mpCurPG moves to another layout. UpdateControls opens whatever row the list
 * has selected, and LayoutGrid then shows the cells and picks one if none is selected. While
 * filling_ is set, the list, size and name handlers ignore changes the page makes itself.
 */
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
#include <QTabWidget>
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

// "Layout 12" is a default name and "Layout 2b" is not. The bare prefix with nothing after it
// counts as one too, because all_of is true for an empty range. Names that pass are the ones
// RenumberLayoutNames may overwrite.
bool IsDefaultName(const std::string& name) {
    if (name.rfind("Layout ", 0) != 0) return false;
    return std::all_of(name.begin() + 7, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The rows and columns boxes take any typed text, so that one out of range is answered with the
// range message and the old value put back, not dropped without a word.
class CountSpinBox final : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // lineEdit() is protected in Qt; the page needs the editor to hear what is typed and to put
    // the old text back.
    QLineEdit* Edit() const { return lineEdit(); }
    // One digit within the range: more than one character is never a count here.
    static bool ValidCount(const QString& text, int min, int max) {
        bool number = false;
        const int value = text.toInt(&number);
        // The length test also turns away texts that toInt would accept, such as "03" or "+3".
        return text.size() == 1 && number && value >= min && value <= max;
    }

protected:
    QValidator::State validate(QString& text, int&) const override {
        // Nothing is called Invalid, because Qt would then drop the key silently and the page's
        // textEdited handler would have nothing to answer. Intermediate text leaves the box's
        // value unchanged.
        return ValidCount(text, minimum(), maximum()) ? QValidator::Acceptable : QValidator::Intermediate;
    }
};

PG::Screen OneBlankScreen() {
    PG::Screen screen;
    screen.displaySets.emplace_back();
    return screen;
}

}  // namespace

// Both sequence nodes are required, and each is checked before the model is built on them. No
// widgets are made here; OnInitDialog does that and also loads the layouts.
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

// Builds the widgets, connects them, and only then loads the data, so that the first selection
// already runs through the connected handlers.
void HPWizPgPage::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    auto* left = new QGroupBox(T(2223), this);
    auto* leftLayout = new QVBoxLayout(left);
    list_ = new PresentationGroupListCtrl(left);
    list_->setObjectName("layouts");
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
    auto* rows = new CountSpinBox(modify);
    auto* columns = new CountSpinBox(modify);
    rowsSpin = rows;
    columnsSpin = columns;
    rowsSpin->setRange(1, static_cast<int>(kMaxRows));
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
    // Every cell the grid can ever show is made once, row by row, and View computes its index from
    // that order. Later size changes only show or hide cells.
    for (unsigned r = 0; r < kMaxRows; ++r)
        for (unsigned c = 0; c < kMaxColumns; ++c) {
            auto* view = new GridView(r, c, this, gridFrame_);
            grid_->addWidget(view, static_cast<int>(r), static_cast<int>(c));
            views_.push_back(view);
        }
    right->addWidget(gridFrame_, 1);
    sheetTabs_ = new QTabWidget(this);
    sheetTabs_->setObjectName("displaySetSheet");
    studySel_ = new HPWizStudySel(this, &ImageSets());
    filterOps_ = new HPWizFilterOps(this, Groups());
    presIntent_ = new HPWizPresIntent(this, Groups());
    // Only the study page is added here. The filter and intent pages are put in and taken out by
    // ShowDisplaySetPages, according to the cell shown.
    sheetTabs_->addTab(studySel_, T(2088));
    connect(sheetTabs_, &QTabWidget::currentChanged, this, [this] {
        if (auto* page = dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget())) page->FillList();
        CheckSelectionInActivePage(true);
    });
    right->addWidget(sheetTabs_);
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
    // Both boxes report through one handler that reads the two values together, so it must stay
    // silent while UpdateControls is setting them one after the other.
    auto sizeChanged = [this] {
        if (!filling_) SetRowsColumns(static_cast<unsigned>(rowsSpin->value()), static_cast<unsigned>(columnsSpin->value()));
    };
    connect(rowsSpin, &QSpinBox::valueChanged, this, sizeChanged);
    connect(columnsSpin, &QSpinBox::valueChanged, this, sizeChanged);
    for (CountSpinBox* box : {rows, columns})
        connect(box->Edit(), &QLineEdit::textEdited, this, [this, box](const QString& text) {
            if (CountSpinBox::ValidCount(text, box->minimum(), box->maximum())) return;
            // The box still holds the last accepted count, because refused text does not become
            // its value.
            box->Edit()->setText(QString::number(box->value()));
            std::string message = BuilderText(kTextRange);
            // Each turn replaces the first "%d" still left, so the minimum goes into the first and
            // the maximum into the second: with bounds 1 and 4, "%d to %d" reads "1 to 4". A text
            // without the marks stays as it is.
            for (int bound : {box->minimum(), box->maximum()})
                if (std::size_t at = message.find("%d"); at != std::string::npos) message.replace(at, 2, std::to_string(bound));
            if (sheet_) sheet_->prompts.message(message, BuilderText(kTextInvalidValue), 0);
        });
    connect(viewportName, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::vector<GridView*> selected = SelectedViews();
        if (filling_) return;
        if (selected.empty()) return;
        // With several cells selected, the typed name goes to the first one alone. The change
        // stays in the cell until the next StoreViewsInScreen.
        selected.front()->DisplaySet().description = text.toStdString();
        selected.front()->update();
    });

    navigator_->EnableApplyButton(applyEnabled_ ? controls::kVariantTrue : controls::kVariantFalse);
    // the open study's values of the filter attributes, for the filter editor's suggestions
    filterTagValues_ = model_->CreateDomElement("OperationFilterTagValues");
    if (subscriber_ && subscriber_->CanApply() && filterTagValues_) {
        try {
            subscriber_->GetOperationFilterTagValues(filterTagValues_);
        } catch (const KorviaException&) {
            // the editor then offers no values
        }
    }
    // The groups lag behind the cells while a layout is being edited; this lets the model have the
    // open grid written back when it needs current data.
    model_->storeViewsInScreen = [this] { StoreViewsInScreen(true); };
    try {
        // The groups have to be loaded first: the filter and intent tables are built from them,
        // and so is the list. Selecting row 0 then opens the first layout.
        model_->LoadPresentationGroups();
        filterOps_->BuildFilterTable(Groups());
        filterOps_->filterTagValues = filterTagValues_;
        presIntent_->BuildIntentTable(Groups());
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
    // This also runs after a failed load, so that the buttons and boxes match whatever the list
    // holds.
    UpdateControls();
}

void HPWizPgPage::OnSetActive() {
    if (sheet_) sheet_->SetWizardButtons(HPWizPropertySheet::kBack | HPWizPropertySheet::kNext);
    if (navigator_) {
        if (Failed(navigator_->CheckActivePage(1)) && sheet_)
            sheet_->prompts.message(BuilderText(kTextSetPage), BuilderText(kTextErrorCaption), kIconError);
        navigator_->EnableApplyButton(applyEnabled_ ? controls::kVariantTrue : controls::kVariantFalse);
    }
    // the definition may have changed on the first page: the primary image set's texts follow it
    if (sheetTabs_)
        if (auto* page = dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget())) page->FillList();
    RedrawViews(false);
    UpdateCaptureButton();
}

int HPWizPgPage::GetSelectedLayoutIndex() const {
    if (!list_) return -1;
    const int row = list_->currentRow();
    // Qt keeps the current row apart from the selection, so a row that is current but not selected
    // counts as no layout and gives -1.
    return row >= 0 && list_->item(row)->isSelected() ? row : -1;
}

PG::PresentationGroup* HPWizPgPage::GroupOfRow(int row) { return list_ ? list_->GroupOfRow(row) : nullptr; }

// filling_ ends up false whatever it was before, so a call from inside another guarded stretch
// would end that guard early.
void HPWizPgPage::FillList() {
    filling_ = true;
    list_->Fill(&Groups());
    filling_ = false;
}

// Opens the selected layout as well as setting the buttons. It loads the cells without storing the
// old ones, so callers that leave an edited layout must store it first.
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
        // With mpCurPG null, StoreViewsInScreen and SetRowsColumns do nothing, so the cells cannot
        // be written into a layout that is not selected.
        mpCurPG = nullptr;
        return;
    }
    // The last row is fixed. With four rows, rows 0 to 2 can be deleted and copied, 1 and 2 can
    // move up, 0 and 1 can move down, and row 3 can do none of these. Row 2 cannot move down
    // because it would trade places with the last row.
    if (s < n - 1) {
        deleteButton->setEnabled(true);
        copyButton->setEnabled(true);
        upButton->setEnabled(s > 0);
    }
    downButton->setEnabled(s < n - 2);
    mpCurPG = GroupOfRow(s);
    rows_ = columns_ = 1;
    if (mpCurPG && !mpCurPG->screens.empty()) {
        // The residual flag and the size are set before the cells are filled, since ResetViews and
        // FillViewsFromScreen read them. A stored size beyond the grid is cut to its limits.
        currentIsResidual_ = mpCurPG->isResidual;
        rows_ = std::clamp(mpCurPG->screens.front().rows, 1u, kMaxRows);
        columns_ = std::clamp(mpCurPG->screens.front().columns, 1u, kMaxColumns);
        FillViewsFromScreen();
    }
    // Unguarded, the first setValue would resize the layout with one new and one old number:
    // opening a 3 by 1 layout after a 2 by 2 one would first make it 3 by 2.
    filling_ = true;
    rowsSpin->setValue(static_cast<int>(rows_));
    columnsSpin->setValue(static_cast<int>(columns_));
    filling_ = false;
    LayoutGrid();
}

void HPWizPgPage::UpdateCaptureButton() {
    if (!captureButton) return;
    const bool can = subscriber_ && subscriber_->CanApply();
    if (captureButton->isEnabled() != can) captureButton->setEnabled(can);
}

void HPWizPgPage::SelectLayout(int row) {
    // This must come first, while mpCurPG still points to the layout being left. After
    // UpdateControls the cells hold the new layout and unsaved edits to the old one are gone.
    StoreViewsInScreen(true);
    SelectOnlyView(nullptr);
    if (row >= 0) {
        filling_ = true;
        list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        filling_ = false;
    }
    UpdateControls();
}

void HPWizPgPage::SetRowsColumns(unsigned rows, unsigned columns) {
    if (!mpCurPG) return;
    // the views are stored with the new size, then read back: every viewport keeps its place,
    // added cells come blank and the cells left out are dropped
    rows_ = std::clamp(rows, 1u, kMaxRows);
    columns_ = std::clamp(columns, 1u, kMaxColumns);
    StoreViewsInScreen(true);
    // Reading back resets all cells first, hidden ones included. That is why a column that was cut
    // off and later brought back comes up blank, not with its former contents.
    FillViewsFromScreen();
    LayoutGrid();
}

// ---- the grid

GridView* HPWizPgPage::View(unsigned row, unsigned column) const {
    if (row >= kMaxRows || column >= kMaxColumns || views_.empty()) return nullptr;
    // The index counts the full grid width, not the columns shown: if kMaxColumns were 4, row 1,
    // column 2 would be entry 6 at any layout size.
    return views_[row * kMaxColumns + column];
}

// The list keeps the order in which cells were selected, so the first one stays first while others
// are added. Only an empty list is rebuilt from the cells' flags, in reading order. The result is
// a copy, so callers can change the selection while they loop over it.
std::vector<GridView*> HPWizPgPage::SelectedViews() {
    if (selectedViews_.empty())
        for (unsigned r = 0; r < rows_; ++r)
            for (unsigned c = 0; c < columns_; ++c)
                if (View(r, c)->IsSelected()) selectedViews_.push_back(View(r, c));
    return selectedViews_;
}

GridView* HPWizPgPage::FirstSelectedView() {
    std::vector<GridView*> selected = SelectedViews();
    return selected.empty() ? nullptr : selected.front();
}

void HPWizPgPage::AddSelectedView(GridView* view) {
    if (std::find(selectedViews_.begin(), selectedViews_.end(), view) == selectedViews_.end()) selectedViews_.push_back(view);
}

void HPWizPgPage::RemoveSelectedView(GridView* view) {
    selectedViews_.erase(std::remove(selectedViews_.begin(), selectedViews_.end(), view), selectedViews_.end());
}

// Does not set the flag of the cell it keeps: callers call SetSelected(true) on it themselves.
// Null leaves nothing selected.
void HPWizPgPage::SelectOnlyView(GridView* view) {
    for (GridView* v : views_)
        if (v != view && v->IsSelected()) v->SetSelected(false);
    // Cleared after the loop, because unselecting a cell refreshes its label, and that can rebuild
    // the list from flags not yet taken away.
    selectedViews_.clear();
    if (view) {
        selectedViews_.push_back(view);
        CheckSelectionInActivePage(true);
    }
}

DisplaySetAspect HPWizPgPage::ActiveAspect() const {
    auto* page = sheetTabs_ ? dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget()) : nullptr;
    // Without a display-set page in front, the study selection is assumed, so drags and menus then
    // act on image sets.
    return page ? page->Aspect() : kStudySelection;
}

int HPWizPgPage::ValueOf(GridView* view, DisplaySetAspect aspect) const {
    PG::DisplaySet& set = view->DisplaySet();
    switch (aspect) {
    case kFilterOperations: return set.filterOperations.number;
    case kPresentationIntent: return set.presentationIntent.number;
    default: return set.imageSetNumber;
    }
}

// The page's item is marked only when the selected cells agree: numbers 2, 2 mark item 2, while 2,
// 2, 3 go to the other call, which unchecks. With no cell selected, the value stays at -1.
void HPWizPgPage::CheckSelectionInActivePage(bool check) {
    auto* page = sheetTabs_ ? dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget()) : nullptr;
    if (!page) return;
    std::vector<GridView*> views = SelectedViews();
    int value = -1;
    bool same = true;
    for (GridView* v : views) {
        const int n = ValueOf(v, page->Aspect());
        if (value == -1) value = n;
        else if (n != value) same = false;
    }
    if (same) page->CheckItemByNumber(value, check);
    else page->CheckItemByNumber(0, false);
}

void HPWizPgPage::OnViewSelectionChanged() {
    ShowDisplaySetPages(FirstSelectedView(), true);
    ShowViewportName();
}

void HPWizPgPage::ShowDisplaySetPages(GridView* view, bool rebuild) {
    if (!sheetTabs_) return;
    sheetTabs_->setVisible(view != nullptr);
    if (!view || !rebuild) return;
    // study selection always; filter operations for a shown viewport outside the residual layout;
    // presentation intent for a shown viewport and in the residual layout
    QWidget* active = sheetTabs_->currentWidget();
    const bool blank = view->DisplaySet().kind == PG::kBlank;
    // A normal cell gets all three pages and a blank one the study page alone; any cell of the
    // residual layout gets study selection and intent, but no filters.
    const bool filters = !currentIsResidual_ && !blank, intents = currentIsResidual_ || !blank;
    const bool was = filling_;
    filling_ = true;
    // A page is moved only when its state has to change. removeTab does not delete the widget, so
    // a page taken out keeps its contents and can be put back later.
    auto place = [this](QWidget* page, bool shown, int index, unsigned title) {
        const int at = sheetTabs_->indexOf(page);
        if (!shown && at >= 0) sheetTabs_->removeTab(at);
        if (shown && at < 0) sheetTabs_->insertTab(std::min(index, sheetTabs_->count()), page, T(title));
    };
    place(filterOps_, filters, 1, 2090);
    // The intent page moves up to position 1 when the filter page is absent.
    place(presIntent_, intents, filters ? 2 : 1, 2091);
    // The page in front may just have been removed; then the study page at index 0 takes its
    // place.
    const int again = sheetTabs_->indexOf(active);
    sheetTabs_->setCurrentIndex(again >= 0 ? again : 0);
    filling_ = was;
    if (auto* page = dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget())) page->FillList();
    CheckSelectionInActivePage(true);
}

void HPWizPgPage::ResetViews() {
    for (GridView* v : views_) {
        if (currentIsResidual_) v->MakeResidual();
        else v->MakeBlank();
    }
}

// Sets are read row by row from the group's first screen. If the screen has fewer sets than cells,
// the remaining cells stay reset; surplus sets are not read and drop out at the next store.
void HPWizPgPage::FillViewsFromScreen() {
    ResetViews();
    if (!mpCurPG || mpCurPG->screens.empty()) return;
    const PG::Screen& screen = mpCurPG->screens.front();
    auto set = screen.displaySets.begin();
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_ && set != screen.displaySets.end(); ++c) View(r, c)->SetDisplaySet(*set++);
}

// Rewrites the first screen so that it holds exactly rows_ times columns_ sets in reading order,
// the order FillViewsFromScreen reads. Pass readName as true only while the name box still belongs
// to the first selected cell; otherwise another cell's name would be written into it.
void HPWizPgPage::StoreViewsInScreen(bool readName) {
    if (!mpCurPG || mpCurPG->screens.empty() || views_.empty()) return;
    if (readName) {
        if (GridView* first = FirstSelectedView()) first->DisplaySet().description = viewportName->text().toStdString();
    }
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
        for (unsigned c = 0; c < kMaxColumns; ++c) {
            View(r, c)->setVisible(r < rows_ && c < columns_);
            if (r >= rows_ || c >= columns_) {
                // A hidden cell must not stay selected, or assignments made on the pages below
                // would go into a cell nobody sees.
                if (View(r, c)->IsSelected()) View(r, c)->SetSelected(false);
            }
        }
    // Hidden rows and columns get no stretch, so the shown cells share the whole frame.
    for (unsigned r = 0; r < kMaxRows; ++r) grid_->setRowStretch(static_cast<int>(r), r < rows_ ? 1 : 0);
    for (unsigned c = 0; c < kMaxColumns; ++c) grid_->setColumnStretch(static_cast<int>(c), c < columns_ ? 1 : 0);
    GridView* view = FirstSelectedView();
    // While a layout is open, at least one cell is selected; a fresh layout starts with the top
    // left one.
    if (!view && mpCurPG) {
        view = View(0, 0);
        view->SetSelected(true);
        SelectOnlyView(view);
    }
    ShowDisplaySetPages(view, true);
    // The name box may still show the text of an earlier cell, so it is not read here; the last
    // call brings it up to date.
    StoreViewsInScreen(false);
    ShowViewportName();
}

void HPWizPgPage::ShowViewportName() {
    if (!viewportName) return;
    GridView* first = selectedViews_.empty() ? nullptr : selectedViews_.front();
    viewportName->setEnabled(first != nullptr);
    const bool was = filling_;
    // Without the guard, setText would reach the textChanged handler and be taken for a name the
    // user typed.
    filling_ = true;
    viewportName->setText(first ? QString::fromStdString(first->DisplaySet().description) : QString());
    filling_ = was;
}

// Only the cells shown are searched. A point in the gap between two cells or outside the grid
// gives null.
GridView* HPWizPgPage::ViewAt(const QPoint& screen) const {
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c) {
            GridView* v = View(r, c);
            if (QRect(v->mapToGlobal(QPoint(0, 0)), v->size()).contains(screen)) return v;
        }
    return nullptr;
}

void HPWizPgPage::SetImageSetNumber(GridView* view, int number) {
    PG::DisplaySet& set = view->DisplaySet();
    set.imageSetNumber = number;
    // Outside the residual layout the kind follows the number: 3 makes the cell normal, 0 makes it
    // blank. Residual cells keep their kind whatever they show.
    if (!currentIsResidual_) set.kind = number > 0 ? PG::kNormal : PG::kBlank;
    view->RefreshLabel();
    view->update();
}

void HPWizPgPage::SetDragEnd(Qt::KeyboardModifiers keys, const QPoint& screen) {
    GridView* source = ViewAt(dragStart_);
    GridView* target = ViewAt(screen);
    // A press and release in the same cell is a plain click, already handled by the press, so
    // nothing is dragged.
    if (!source || !target || source == target) return;
    StoreViewsInScreen(true);
    const DisplaySetAspect aspect = ActiveAspect();
    PG::DisplaySet& from = source->DisplaySet();
    PG::DisplaySet& to = target->DisplaySet();
    // Shift moves, Ctrl exchanges, and neither copies; with both held, Shift wins. Dragging image
    // set 2 onto 5 leaves 2 and 2 after a copy, 0 and 2 after a move, and 5 and 2 after an
    // exchange, source first.
    const bool move = keys & Qt::ShiftModifier, exchange = !move && (keys & Qt::ControlModifier);
    switch (aspect) {
    case kStudySelection: {
        const int a = from.imageSetNumber, b = to.imageSetNumber;
        if (a != b) SetImageSetNumber(target, a);
        if (move) SetImageSetNumber(source, 0);
        else if (exchange && a != b) SetImageSetNumber(source, b);
        break;
    }
    case kFilterOperations: {
        // from and to refer to the cells themselves, so both records are copied before the target
        // is overwritten; an exchange needs the target's old one.
        PG::FilterOperations a, b;
        a.Assign(from.filterOperations);
        b.Assign(to.filterOperations);
        if (a.number != b.number) to.filterOperations.Assign(a);
        if (move) from.filterOperations.Clear();
        else if (exchange && a.number != b.number) from.filterOperations.Assign(b);
        break;
    }
    case kPresentationIntent: {
        PG::PresentationIntent a, b;
        a.Assign(from.presentationIntent);
        b.Assign(to.presentationIntent);
        if (a.number != b.number) to.presentationIntent.Assign(a);
        if (move) from.presentationIntent.ResetToDefault();
        else if (exchange && a.number != b.number) from.presentationIntent.Assign(b);
        break;
    }
    }
    source->RefreshLabel();
    target->RefreshLabel();
    const int value = ValueOf(target, aspect);
    // The selection becomes every cell that now has the dropped value, not just the target.
    SelectViewsWithValue(value);
    if (auto* page = dynamic_cast<DisplaySetPage*>(sheetTabs_->currentWidget())) page->CheckItemByNumber(value, true);
}

// numbers and texts run in parallel, one entry per menu line, and the returned number tells which
// line gets the check mark. Without a cell it is -1.
int HPWizPgPage::GetActivePageChoices(GridView* view, std::vector<int>& numbers, std::vector<std::string>& texts) {
    numbers.clear();
    texts.clear();
    if (!view || !studySel_) return -1;
    switch (ActiveAspect()) {
    case kFilterOperations:
        for (const PG::FilterOperations& e : filterOps_->Table()) {
            numbers.push_back(e.number);
            texts.push_back(e.GetSummaryText());
        }
        return view->DisplaySet().filterOperations.number;
    case kPresentationIntent:
        for (const PG::PresentationIntent& e : presIntent_->Table()) {
            numbers.push_back(e.number);
            texts.push_back(e.GetSummaryText());
        }
        return view->DisplaySet().presentationIntent.number;
    default:
        // each image set, then Blank
        for (const NsHPWizardIS::ImageSet& set : ImageSets()) {
            numbers.push_back(static_cast<int>(set.GetImageSetNumber()));
            texts.push_back(studySel_->ImageSetText(&set));
        }
        numbers.push_back(0);
        texts.push_back("Blank");
        return view->DisplaySet().imageSetNumber;
    }
}

void HPWizPgPage::ApplyActivePageItemToView(GridView* view, int index, const std::vector<int>& numbers) {
    if (!view || index < 0 || index >= static_cast<int>(numbers.size())) return;
    // the choice is found by the number its entry showed, never by its place: rows may have gone
    const int number = numbers[static_cast<std::size_t>(index)];
    PG::DisplaySet& set = view->DisplaySet();
    switch (ActiveAspect()) {
    case kFilterOperations:
        if (set.filterOperations.number != number) {
            // A number no longer in the table clears the cell's filter instead of leaving the old
            // one in place.
            if (const PG::FilterOperations* e = filterOps_->FindFilterOperations(number)) set.filterOperations.Assign(*e);
            else set.filterOperations.Clear();
        }
        break;
    case kPresentationIntent:
        if (set.presentationIntent.number != number) {
            if (const PG::PresentationIntent* e = presIntent_->FindIntent(number)) set.presentationIntent.Assign(*e);
            else set.presentationIntent.ResetToDefault();
        }
        break;
    default: SetImageSetNumber(view, number);
    }
    // This has to precede the click. If the cell is the first selected one, RefreshLabel also
    // updates the name box, and SelectByClick reads that box back as the cell's description; an
    // old text in it would undo the new label.
    view->RefreshLabel();
    view->SelectByClick(false);
}

// The pointer leads into the model's list, which a capture clears and refills, so look the set up
// again each time and do not keep it.
const NsHPWizardIS::ImageSet* HPWizPgPage::FindImageSetByNumber(unsigned number) const {
    for (const NsHPWizardIS::ImageSet& set : model_->imageSets)
        if (set.GetImageSetNumber() == number) return &set;
    return nullptr;
}

bool HPWizPgPage::GetSheetDefinitionInfo(std::string& modality, std::list<std::string>& descriptions) const {
    return sheet_ && sheet_->GetDefinitionInfo(modality, descriptions);
}

void HPWizPgPage::SelectViewsWithValue(int value) {
    SelectOnlyView(nullptr);
    const DisplaySetAspect aspect = ActiveAspect();
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c) {
            GridView* v = View(r, c);
            const PG::DisplaySetKind kind = v->DisplaySet().kind;
            // Blank cells have no filter or intent to match, and residual ones no filter, so they
            // are passed over. For study selection every kind counts: value 0 selects all blank
            // cells.
            if (aspect == kFilterOperations && kind != PG::kNormal) continue;
            if (aspect == kPresentationIntent && kind == PG::kBlank) continue;
            if (ValueOf(v, aspect) == value) v->SetSelected(true);
        }
    OnViewSelectionChanged();
}

// Unassigning is the same as assigning 0, which turns a normal cell blank.
void HPWizPgPage::AssignToSelectedViews(int value, bool assign) {
    if (!assign) value = 0;
    for (GridView* v : SelectedViews())
        if (v->DisplaySet().imageSetNumber != value) SetImageSetNumber(v, value);
    OnViewSelectionChanged();
    RedrawViews(false);
}

// Both copies have to change: the stored groups and the cells on the grid. If only the groups did,
// the next StoreViewsInScreen would bring the old number back into the open layout.
void HPWizPgPage::ReplaceItemInAllDisplaySets(int number, int replacement) {
    for (PG::PresentationGroup& g : Groups())
        for (PG::Screen& screen : g.screens)
            for (PG::DisplaySet& set : screen.displaySets)
                if (set.imageSetNumber == number) {
                    set.imageSetNumber = replacement;
                    if (set.kind != PG::kResidual) set.kind = replacement > 0 ? PG::kNormal : PG::kBlank;
                }
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c)
            if (View(r, c)->DisplaySet().imageSetNumber == number) SetImageSetNumber(View(r, c), replacement);
}

// A cell that already has the record's number is skipped, so an edited record under the same
// number does not arrive this way; ReplaceFilterOperations does that.
void HPWizPgPage::AssignFilterOperations(const PG::FilterOperations* record, bool assign) {
    const int value = record && assign ? record->number : 0;
    for (GridView* v : SelectedViews()) {
        PG::FilterOperations& ops = v->DisplaySet().filterOperations;
        if (ops.number == value) continue;
        if (record && value != 0) ops.Assign(*record);
        else ops.Clear();
    }
    OnViewSelectionChanged();
    RedrawViews(false);
}

void HPWizPgPage::AssignPresentationIntent(const PG::PresentationIntent* record, bool assign) {
    const int value = record && assign ? record->number : 0;
    for (GridView* v : SelectedViews()) {
        PG::PresentationIntent& intent = v->DisplaySet().presentationIntent;
        if (intent.number == value) continue;
        // Taking an intent away resets it to its default, where a filter is cleared.
        if (record && value != 0) intent.Assign(*record);
        else intent.ResetToDefault();
    }
    OnViewSelectionChanged();
    RedrawViews(false);
}

// Each display set holds its own copy of the record, so a changed record must be copied into all
// that use its number, stored ones and those in the cells alike.
void HPWizPgPage::ReplaceFilterOperations(int number, const PG::FilterOperations& record) {
    auto replace = [&](PG::DisplaySet& set) {
        if (set.filterOperations.number == number) set.filterOperations.Assign(record);
    };
    for (PG::PresentationGroup& g : Groups())
        for (PG::Screen& screen : g.screens)
            for (PG::DisplaySet& set : screen.displaySets) replace(set);
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c) replace(View(r, c)->DisplaySet());
}

// Works like ReplaceFilterOperations: stored sets and cells are changed together, or the next
// store would restore the old intent.
void HPWizPgPage::ReplacePresentationIntent(int number, const PG::PresentationIntent& record) {
    auto replace = [&](PG::DisplaySet& set) {
        if (set.presentationIntent.number == number) set.presentationIntent.Assign(record);
    };
    for (PG::PresentationGroup& g : Groups())
        for (PG::Screen& screen : g.screens)
            for (PG::DisplaySet& set : screen.displaySets) replace(set);
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c) replace(View(r, c)->DisplaySet());
}

void HPWizPgPage::RedrawViews(bool selectedOnly) {
    for (unsigned r = 0; r < rows_; ++r)
        for (unsigned c = 0; c < columns_; ++c)
            if (!selectedOnly || View(r, c)->IsSelected()) {
                View(r, c)->RefreshLabel();
                View(r, c)->update();
            }
}

void HPWizPgPage::RenameLayout(int row, const std::string& name) {
    PG::PresentationGroup* group = GroupOfRow(row);
    if (!group) return;
    // An empty name is refused and the old one put back in the row. The guard keeps that setText
    // from coming back here through itemChanged.
    if (name.empty()) {
        filling_ = true;
        list_->item(row)->setText(QString::fromStdString(group->description));
        filling_ = false;
        return;
    }
    group->description = name;
}

// Default names follow the row, while typed ones are left alone: "Layout 1", "Chest", "Layout 4"
// become "Layout 1", "Chest", "Layout 3". Row text and group description are changed together.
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

// before and row must name the same place, since the groups and the list are filled separately.
// Callers store the open layout first.
void HPWizPgPage::InsertGroup(std::list<PG::PresentationGroup>::iterator before, PG::PresentationGroup group, int row) {
    // Read before the group is moved into the list, after which its description can no longer be
    // relied on.
    const unsigned id = group.id;
    const std::string name = group.description;
    Groups().insert(before, std::move(group));
    filling_ = true;
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    item->setData(Qt::UserRole, id);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list_->insertItem(row, item);
    filling_ = false;
    // From here until UpdateControls opens the new layout, the cells still show the previous one;
    // with no current group they cannot be stored anywhere.
    mpCurPG = nullptr;
    SelectOnlyView(nullptr);
    filling_ = true;
    list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    UpdateControls();
}

void HPWizPgPage::OnNewLayout() {
    StoreViewsInScreen(true);
    PG::PresentationGroup group;
    group.screens.push_back(OneBlankScreen());
    const std::size_t count = Groups().size();
    // New layouts go in just before the last one. With four layouts the new one is named "Layout
    // 4" and takes row 3, and the last moves to row 4, so the name already fits its row.
    group.description = DefaultName(count);
    auto before = Groups().empty() ? Groups().end() : std::prev(Groups().end());
    const int row = static_cast<int>(count == 0 ? 0 : count - 1);
    InsertGroup(before, std::move(group), row);
    // the new layout's name is ready to be typed over
    list_->setFocus();
    list_->editItem(list_->item(row));
}

void HPWizPgPage::OnCopyLayout() {
    // The copy is made from the stored group, so edits still sitting in the cells have to be
    // written there first.
    StoreViewsInScreen(true);
    if (!mpCurPG) {
        Message(kTextNoCopy, BuilderText(kTextErrorCaption), kIconError);
        return;
    }
    PG::PresentationGroup copy;
    copy.Assign(*mpCurPG, true);
    copy.description += " (Copy)";
    const int row = GetSelectedLayoutIndex();
    auto at = std::find_if(Groups().begin(), Groups().end(), [id = mpCurPG->id](const PG::PresentationGroup& g) { return g.id == id; });
    // The copy takes the original's row and pushes the original down.
    InsertGroup(at, std::move(copy), row);
    // For "Layout 2" on row 1 this gives "Layout 2 (Copy)" on row 1, left alone because it does
    // not end in digits only, and the original on row 2 becomes "Layout 3".
    RenumberLayoutNames();
}

void HPWizPgPage::OnDeleteLayout() {
    if (sheet_ && !sheet_->prompts.askYesNo(BuilderText(kTextAskDelete), BuilderText(kTextTitle))) return;
    const int s = GetSelectedLayoutIndex();
    PG::PresentationGroup* group = GroupOfRow(s);
    if (!group) return;
    // Let go of the group before it is deleted, so that nothing uses the pointer afterwards.
    mpCurPG = nullptr;
    filling_ = true;
    list_->DeleteGroup(s);
    filling_ = false;
    // The row that moves up into the gap is selected next: deleting row 1 of three selects the new
    // row 1. If no row is left there, the last one is taken.
    const int next = s < list_->count() ? s : list_->count() - 1;
    SelectOnlyView(nullptr);
    filling_ = true;
    if (next >= 0) list_->setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
    UpdateControls();
    RenumberLayoutNames();
}

void HPWizPgPage::OnMoveLayout(bool up) {
    const int s = GetSelectedLayoutIndex();
    const int n = list_->count();
    // The same limits as the buttons set in UpdateControls: the last row neither moves nor gives
    // up its place.
    if (s < 0 || (up && s == 0) || (!up && s >= n - 2) || (up && s >= n - 1)) return;
    // the viewport chosen stays chosen: the layout moved, not its grid
    GridView* chosen = FirstSelectedView();
    // Must run before mpCurPG is cleared, or the edits in the cells would be lost when
    // UpdateControls reloads them.
    StoreViewsInScreen(true);
    mpCurPG = nullptr;
    filling_ = true;
    list_->MoveGroupUpDown(s, up);
    filling_ = false;
    SelectOnlyView(nullptr);
    // With this cell selected again, LayoutGrid finds a selection and does not fall back to the
    // top left cell.
    if (chosen) {
        chosen->SetSelected(true);
        SelectOnlyView(chosen);
    }
    UpdateControls();
    RenumberLayoutNames();
}

void HPWizPgPage::OnCapture() {
    if (!subscriber_) return Message(kTextNoUser, BuilderText(kTextErrorCaption), 0);
    if (!subscriber_->CanApply()) return Message(kTextNoStudy, BuilderText(kTextErrorCaption), 0);
    struct Capturing {
        HPWizPgPageModel& model;
        // The destructor resets the flag on every way out, exceptions included. As the object
        // lives outside the try block, the flag is still set while a handler shows its message.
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
        // The image set node was handed to the capture, so the list is read again from its element
        // children. Pointers to the old image sets are invalid from here on.
        model_->imageSets.clear();
        for (xmlNodePtr child = model_->mspIsSequenceNode ? model_->mspIsSequenceNode->children : nullptr; child; child = child->next)
            if (IsElement(child)) model_->FillImageSet(child);
        model_->imageSets.sort();
        PG::PresentationGroup group;
        model_->FillPresentationGroup(group, captured);
        if (!mpCurPG)
            throw KorviaException(BuilderText(kTextNoCurrent), 0, "HPWizPgPage::UpdatePgInList --> mpCurPG == NULL");
        // The captured group replaces the contents of the open layout, not its place: the name and
        // the residual state are carried over.
        group.description = mpCurPG->description;
        if (mpCurPG->isResidual) group.MakeResidual();
        const int row = GetSelectedLayoutIndex();
        *mpCurPG = std::move(group);
        // Both tables are rebuilt from the groups because the captured layout may bring other
        // filters and intents, and the old one's may be gone.
        filterOps_->BuildFilterTable(Groups());
        presIntent_->BuildIntentTable(Groups());
        studySel_->SetImageSets(&ImageSets());
        filling_ = true;
        // The row carries its group's id, and the replaced group brought a new one. setData fires
        // itemChanged, hence the guard.
        list_->item(row)->setData(Qt::UserRole, mpCurPG->id);
        filling_ = false;
        // The cells still hold the layout from before the capture and must not be stored over the
        // new one; UpdateControls loads them from the captured group.
        mpCurPG = nullptr;
        SelectOnlyView(nullptr);
        UpdateControls();
        RenumberLayoutNames();
    } catch (const KorviaException& e) {
        if (sheet_) sheet_->prompts.exception(e, "HPWizPgPage::OnBnClickedCapturePgBtn");
    } catch (const ComError& e) {
        // The error is wrapped in a KorviaException so that the same prompt can show it, with the
        // original text kept in the location string.
        if (sheet_)
            sheet_->prompts.exception(KorviaException(BuilderText(kTextCaptureFailed), 0,
                                                      std::string("HPWizPgPage::OnBnClickedCapturePgBtn --> ") + e.what()),
                                      "HPWizPgPage::OnBnClickedCapturePgBtn");
    } catch (...) {
        Message(kTextUnknown, BuilderText(kTextErrorCaption), kIconError);
    }
}

}  // namespace korvia::protocols::builder
