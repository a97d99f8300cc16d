/*
 * Runs the two wizard pages that list distinct filter operations and presentation intents, and the
 * dialogs that edit one entry. Each page gathers its table_ from the display sets of the layouts
 * and writes the number of the matching entry into the set; that number then links rows, entries
 * and viewports. A tick assigns an entry through the owning page, and a double click runs the
 * editor and hands the result to the owner. Both dialogs edit a working copy and write to their
 * target on OK, with an IntentForm between the controls and the copy in the intent dialog.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "BuilderPages.h"
#include "BuilderTexts.h"
#include "GridView.h"
#include "SpinEdit.h"

namespace korvia::protocols::builder {

namespace PG = NsHPWizardPG;

namespace {

// The table pages' list in the page; clicks on a row's text select the viewports of its number,
// ticks and double clicks go to the page.
template <typename Page>
HPWizListCtrl* MakeTablePage(Page* page, HPWizPgPage* owner, unsigned header) {
    // The pages call this from their member initialisers, when only their DisplaySetPage base is
    // built. That is enough for a parent widget and a layout, and the callbacks do not touch the
    // page before the first click.
    auto* list = new HPWizListCtrl(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    SetUpTickTable(*list, T(header), T(2041));
    list->onTickClicked = [page, list](int row) {
        const RowState* state = list->GetRowState(row);
        page->OnItemCheckChanged(row, state && state->ticked);
    };
    // A click that names no row acts like one on the first row, which holds the blank entry.
    // Without an owner there are no viewports to select, so the click does nothing.
    list->onRowClicked = [owner, list](RowState* state) {
        if (!owner) return;
        if (state) owner->SelectViewsWithValue(state->number);
        else if (list->RowCount() > 0 && list->GetRowState(0)) owner->SelectViewsWithValue(list->GetRowState(0)->number);
    };
    list->onRowDoubleClicked = [page](RowState* state) { page->OnEditItem(state ? state->number : -1); };
    // -1 matches no table entry, so a double click outside the rows starts a new one.
    list->onOutsideDoubleClicked = [page] { page->OnEditItem(-1); };
    return list;
}

}  // namespace

// ---- filter operations

HPWizFilterOps::HPWizFilterOps(HPWizPgPage* owner, std::list<PG::PresentationGroup>& groups)
    : DisplaySetPage(owner, kFilterOperations), list_(MakeTablePage(this, owner, 2090)) {
    setObjectName("filterOperations");
    BuildFilterTable(groups);
    // OnEditItem reaches the dialog through this member and sees just the outcome: the edited set,
    // whether Blank was ticked, and false on Cancel, when the set is unchanged.
    runEditor = [this](PG::FilterOperations& set, bool& blank) {
        EditFilterOpsDlg dialog(gpCurrentSheet ? static_cast<QWidget*>(gpCurrentSheet) : this, filterTagValues, &set);
        const bool ok = dialog.exec() == QDialog::Accepted;
        blank = dialog.blankChosen;
        return ok;
    };
}

// Rebuilds the table from scratch: the blank entry goes in first, then one entry for each complete
// filter that no earlier entry covers. Order matters, since the first entry that covers a set
// gives it its number. If entry 1 exists, a set it does not cover becomes entry 2, and a later set
// that entry 1 covers is numbered 1 and adds no row.
void HPWizFilterOps::BuildFilterTable(std::list<PG::PresentationGroup>& groups) {
    table_.clear();
    table_.emplace_back();
    for (PG::PresentationGroup& g : groups)
        for (PG::Screen& screen : g.screens)
            for (PG::DisplaySet& set : screen.displaySets) {
                if (!set.filterOperations.HasCompleteOperation()) continue;
                auto covering = std::find_if(table_.begin(), table_.end(),
                                             [&](const PG::FilterOperations& e) { return e.Covers(set.filterOperations); });
                if (covering != table_.end()) {
                    set.filterOperations.number = covering->number;
                    continue;
                }
                set.filterOperations.number = NextFilterNumber();
                // The table holds its own copy, so a later edit of an entry reaches the display
                // sets only through the owner's ReplaceFilterOperations.
                PG::FilterOperations copy;
                copy.Assign(set.filterOperations);
                table_.push_back(std::move(copy));
            }
}

PG::FilterOperations* HPWizFilterOps::FindFilterOperations(int number) {
    for (PG::FilterOperations& e : table_)
        if (e.number == number) return &e;
    return nullptr;
}

// One above the largest number in use, so gaps are not filled: with 1, 2 and 4 in the table the
// next is 5. Starting from 0 keeps the result at 1 or more, apart from the 0 that the pages use
// for no setting.
int HPWizFilterOps::NextFilterNumber() const {
    int largest = 0;
    for (const PG::FilterOperations& e : table_) largest = std::max(largest, e.number);
    return largest + 1;
}

void HPWizFilterOps::FillList() {
    if (table_.empty() || !owner_) return;
    // The rows are thrown away together with their ticks, so the owner is asked at the end to
    // check the selection against the new ones.
    list_->DeleteAllRows();
    for (const PG::FilterOperations& e : table_) AppendTableRow(*list_, e.GetSummaryText(), e.number, QColor(255, 255, 255));
    owner_->CheckSelectionInActivePage(true);
}

void HPWizFilterOps::CheckItemByNumber(int number, bool tick) { MarkNumber(*list_, number, tick); }

void HPWizFilterOps::OnItemCheckChanged(int row, bool ticked) {
    if (!owner_ || owner_->CurrentIsResidual() || row < 0 || row >= list_->RowCount() || !list_->GetRowState(row)) return;
    const int number = list_->GetRowState(row)->number;
    owner_->AssignFilterOperations(FindFilterOperations(number), ticked);
    // Taking a tick away means number 0, the one for no setting. Unticking the row of entry 3
    // therefore asks for the viewports of number 0 and ticks the row of that number instead.
    const int value = ticked ? number : 0;
    owner_->SelectViewsWithValue(value);
    CheckItemByNumber(value, true);
}

void HPWizFilterOps::OnEditItem(int number) {
    PG::FilterOperations fresh;
    fresh.number = NextFilterNumber();
    // The blank row and clicks outside the rows give 0 or less and so start a new entry; the blank
    // entry itself is never edited. An existing entry is edited in place, so its new content is in
    // the table as soon as runEditor returns.
    PG::FilterOperations* entry = number > 0 ? FindFilterOperations(number) : nullptr;
    PG::FilterOperations& edited = entry ? *entry : fresh;
    bool blank = false;
    if (!runEditor(edited, blank)) return;
    // Ticking Blank, or leaving no complete operation, deletes an existing entry. A new entry is
    // then just not added.
    const bool valid = !blank && edited.HasCompleteOperation();
    if (!entry) {
        if (valid) table_.push_back(fresh);
    } else if (!valid) {
        // The number is copied because entry points into the table and is gone after remove_if.
        // The owner is asked to put an empty filter in its place before the entry is removed.
        const int gone = entry->number;
        if (owner_) {
            owner_->ReplaceFilterOperations(gone, PG::FilterOperations());
            owner_->RedrawViews(false);
        }
        table_.remove_if([gone](const PG::FilterOperations& e) { return e.number == gone; });
    } else if (owner_) {
        owner_->ReplaceFilterOperations(entry->number, *entry);
        owner_->RedrawViews(false);
    }
    FillList();
}

// ---- presentation intents

HPWizPresIntent::HPWizPresIntent(HPWizPgPage* owner, std::list<PG::PresentationGroup>& groups)
    : DisplaySetPage(owner, kPresentationIntent), list_(MakeTablePage(this, owner, 2091)) {
    setObjectName("presentationIntents");
    BuildIntentTable(groups);
    runEditor = [this](PG::PresentationIntent& intent) {
        EditPresIntentDlg dialog(gpCurrentSheet ? static_cast<QWidget*>(gpCurrentSheet) : this, &intent);
        return dialog.exec() == QDialog::Accepted && dialog.applied;
    };
}

// Works like BuildFilterTable, but display sets share an entry only when their settings are the
// same, and a default intent gets number 0 without a search.
void HPWizPresIntent::BuildIntentTable(std::list<PG::PresentationGroup>& groups) {
    table_.clear();
    table_.emplace_back();
    for (PG::PresentationGroup& g : groups)
        for (PG::Screen& screen : g.screens)
            for (PG::DisplaySet& set : screen.displaySets) {
                PG::PresentationIntent& intent = set.presentationIntent;
                if (intent.IsDefault()) {
                    intent.number = 0;
                    continue;
                }
                // The search skips the leading default entry, because default intents were dealt
                // with above. std::next is valid here since the table has held at least that entry
                // from the start.
                auto same = std::find_if(std::next(table_.begin()), table_.end(),
                                         [&](const PG::PresentationIntent& e) { return e.HasSameSettings(intent); });
                if (same != table_.end()) {
                    intent.number = same->number;
                    continue;
                }
                intent.number = NextIntentNumber();
                PG::PresentationIntent copy;
                copy.Assign(intent);
                table_.push_back(std::move(copy));
            }
}

PG::PresentationIntent* HPWizPresIntent::FindIntent(int number) {
    for (PG::PresentationIntent& e : table_)
        if (e.number == number) return &e;
    return nullptr;
}

int HPWizPresIntent::NextIntentNumber() const {
    int largest = 0;
    for (const PG::PresentationIntent& e : table_) largest = std::max(largest, e.number);
    return largest + 1;
}

void HPWizPresIntent::FillList() {
    if (table_.empty() || !owner_) return;
    list_->DeleteAllRows();
    for (const PG::PresentationIntent& e : table_) AppendTableRow(*list_, e.GetSummaryText(), e.number, QColor(255, 255, 255));
    owner_->CheckSelectionInActivePage(true);
}

void HPWizPresIntent::CheckItemByNumber(int number, bool tick) { MarkNumber(*list_, number, tick); }

void HPWizPresIntent::OnItemCheckChanged(int row, bool ticked) {
    if (!owner_ || row < 0 || row >= list_->RowCount() || !list_->GetRowState(row)) return;
    const int number = list_->GetRowState(row)->number;
    owner_->AssignPresentationIntent(FindIntent(number), ticked);
    const int value = ticked ? number : 0;
    owner_->SelectViewsWithValue(value);
    CheckItemByNumber(value, true);
}

void HPWizPresIntent::OnEditItem(int number) {
    PG::PresentationIntent fresh;
    fresh.number = NextIntentNumber();
    PG::PresentationIntent* entry = FindIntent(number);
    // The default entry has to stay as it is, because table_.front() stands in for deleted
    // intents. A double click on it therefore starts a new intent.
    if (entry && entry->IsDefault()) entry = nullptr;
    PG::PresentationIntent& edited = entry ? *entry : fresh;
    if (runEditor(edited)) {
        if (!entry) {
            if (!fresh.IsDefault()) table_.push_back(fresh);
        } else if (entry->IsDefault()) {
            // The entry was edited back to the defaults, so it is dropped and the owner puts the
            // default entry in its place. That one is not removed by this, as entry was not a
            // default when the editor opened.
            const int gone = entry->number;
            if (owner_) {
                owner_->ReplacePresentationIntent(gone, table_.front());
                owner_->RedrawViews(false);
            }
            table_.remove_if([gone](const PG::PresentationIntent& e) { return e.number == gone; });
        } else if (owner_) {
            owner_->ReplacePresentationIntent(entry->number, *entry);
            owner_->RedrawViews(false);
        }
    }
    // This also runs after Cancel, when it builds the same rows again from an unchanged table.
    FillList();
}

// ---- the filter-operation editor

const std::map<std::string, std::string>& EditFilterOpsDlg::AttributeRepresentations() {
    // The values are DICOM value representation codes, by which OperatorsOf picks the operators.
    // The map's sorting also sets the row order in the editor, so BodyPartExamined comes first
    // below the blank row. An attribute added here needs a code that OperatorsOf knows, or its row
    // gets no operators.
    static const std::map<std::string, std::string> map = {
        {"StudyDescription", "LO"}, {"SeriesDescription", "LO"}, {"Laterality", "CS"}, {"ViewPosition", "CS"},
        {"BodyPartExamined", "CS"}, {"EchoNumber", "IS"}, {"ProtocolName", "LO"}, {"ImageLaterality", "CS"},
        {"ViewCodeSequenceCodeMeaning", "CS"}, {"PresentationIntentType", "CS"}, {"ImageType", "CS"},
        {"SeriesNumber", "IS"}, {"ImageNumber", "IS"}, {"ConvolutionKernel", "SH"}};
    return map;
}

// The representation of the attribute decides. SeriesNumber is IS and gets three operators;
// ProtocolName is LO and gets the two keyword ones as well. An attribute that is not in the map
// gets an empty list.
std::vector<std::string> EditFilterOpsDlg::OperatorsOf(const std::string& attribute) {
    static const std::set<std::string> numeric = {"IS", "DS", "TM", "SQ"}, textual = {"CS", "LT", "LO", "SH"};
    auto it = AttributeRepresentations().find(attribute);
    if (it == AttributeRepresentations().end()) return {};
    if (numeric.count(it->second)) return {"EQUALS", "EXPRESSION", "EXPRESSION_EXACT"};
    if (textual.count(it->second)) return {"EQUALS", "EXPRESSION", "EXPRESSION_EXACT", "KEYWORDS", "KEYWORDS_EXACT"};
    return {};
}

// Builds one row for each known attribute below a blank row, filled from working_, a copy of the
// target. The target must not be null and must outlive the dialog, since it is read here and
// written in Accept.
EditFilterOpsDlg::EditFilterOpsDlg(QWidget* parent, xmlNodePtr filterTagValues, PG::FilterOperations* target)
    : QDialog(parent), target_(target), list_(new HPWizListCtrl(this)), description_(new QLineEdit(this)) {
    setObjectName("filterOperationsEditor");
    setWindowTitle(T(2090));
    working_.Assign(*target);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(T(2225), description_);
    layout->addLayout(form);
    list_->InitReportStyle();
    list_->mIndependentTicks = true;
    list_->mTickOnClick = false;
    list_->SetEditableLabels(true);
    const std::pair<unsigned, int> columns[] = {{2041, -8}, {2042, 70}, {2043, 63}, {2044, 150}, {2045, -8}};
    const int kinds[] = {kTickColumn, kPlainColumn, kDropDownColumn, kTextColumn, kTextColumn};
    for (int c = 0; c < 5; ++c) {
        list_->InsertSizedColumn(c, T(columns[c].first), columns[c].second);
        list_->SetColumnKind(c, kinds[c]);
    }
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    list_->DeleteAllRows();
    // Row 0 stands for having no filter. RowChanged and Accept rely on it being there and on the
    // attributes starting at row 1.
    list_->SetCellText("", 0, 0);
    list_->SetCellText("Blank", 0, 1);
    list_->SetRowState(0, RowState{});
    for (const auto& [attribute, representation] : AttributeRepresentations()) {
        const int row = list_->RowCount();
        const std::vector<std::string> operators = OperatorsOf(attribute);
        const PG::FilterOperation* existing = nullptr;
        // When an attribute has several operations the first is shown, which is also the one
        // RowChanged finds and updates.
        for (const PG::FilterOperation& o : working_.operations)
            if (o.attribute == attribute) {
                existing = &o;
                break;
            }
        RowState state;
        state.allowedValues.insert(operators.begin(), operators.end());
        list_->SetCellText("", row, 0);
        list_->SetCellText(attribute, row, 1);
        if (existing) {
            list_->SetCellText(existing->operatorName, row, 2);
            list_->SetCellText(existing->value, row, 3);
            list_->SetCellText(existing->separator, row, 4);
            state.ticked = existing->selected;
        } else {
            // An attribute not yet in use is prefilled with KEYWORDS where that operator exists,
            // else with the first allowed one. Its value comes from filterTagValues, and stays
            // empty when that is null or lacks the attribute.
            const bool keywords = state.allowedValues.count("KEYWORDS") != 0;
            list_->SetCellText(keywords ? "KEYWORDS" : (state.allowedValues.empty() ? "" : *state.allowedValues.begin()), row, 2);
            if (filterTagValues) list_->SetCellText(GetAttribute(filterTagValues, attribute.c_str()).value_or(""), row, 3);
        }
        list_->SetRowState(row, state);
    }
    description_->setText(QString::fromStdString(working_.description));
    // Connected after the fill, so working_ takes on only the rows edited or ticked from here on.
    // The prefilled rows of unused attributes add nothing to it.
    list_->onEditEnded = [this](int row, int, const std::string&) { RowChanged(row); };
    list_->onTickClicked = [this](int row) { RowChanged(row); };
    resize(720, 460);
}

int EditFilterOpsDlg::RowOf(const std::string& attribute) const {
    for (int i = 0; i < list_->RowCount(); ++i)
        if (list_->CellText(i, 1) == attribute) return i;
    return -1;
}

// Goes through the list's click handling for the tick column instead of setting the row's state
// directly. SetCell uses the list's end of an edit in the same way.
void EditFilterOpsDlg::Tick(int row) { list_->OnClickCell(row, 0); }

bool EditFilterOpsDlg::Ticked(int row) const {
    const RowState* state = list_->GetRowState(row);
    return state && state->ticked;
}

void EditFilterOpsDlg::SetCell(int row, int column, const std::string& text) { list_->EndEdit(row, column, text); }

std::string EditFilterOpsDlg::Cell(int row, int column) const { return list_->CellText(row, column); }

void EditFilterOpsDlg::SetDescription(const std::string& text) { description_->setText(QString::fromStdString(text)); }

// Copies the whole row into the operation of its attribute and adds that operation if there is
// none yet. Taking the tick away does not remove it: selected turns false while operator and value
// are kept.
void EditFilterOpsDlg::RowChanged(int row) {
    if (row <= 0) return;
    const std::string attribute = Cell(row, 1);
    auto it = std::find_if(working_.operations.begin(), working_.operations.end(),
                           [&](const PG::FilterOperation& o) { return o.attribute == attribute; });
    if (it == working_.operations.end()) it = working_.operations.insert(working_.operations.end(), PG::FilterOperation());
    it->selected = Ticked(row);
    it->attribute = attribute;
    it->operatorName = Cell(row, 2);
    it->value = Cell(row, 3);
    it->separator = Cell(row, 4);
}

void EditFilterOpsDlg::Accept() {
    // Blank wins over ticked attributes: the operations are dropped, though the description is
    // still saved. The page reads blankChosen after the dialog closes and treats the edit as a
    // deletion.
    if (Ticked(0)) {
        blankChosen = true;
        working_.operations.clear();
    }
    working_.description = description_->text().toStdString();
    target_->Assign(working_);
    accept();
}

// ---- the presentation-intent editor

const std::vector<std::string>& IntentForm::EdgeCodes() {
    // The empty code means that no edge is chosen. The combo boxes offer the codes in this order,
    // and NormalizeEdges and Load accept no others.
    static const std::vector<std::string> codes = {"", "A", "P", "R", "L", "H", "F", "X"};
    return codes;
}

// Clears codes that are not listed, then settles a clash in favour of the first argument. A and P,
// R and L, H and F are each the two ends of one body axis, and the right and bottom edges cannot
// lie on the same one: A with P, or A with A, clears the second, while A with L keeps both. X has
// no axis and clashes with nothing.
void IntentForm::NormalizeEdges(std::string& first, std::string& second) {
    auto valid = [](const std::string& c) {
        return std::find(EdgeCodes().begin(), EdgeCodes().end(), c) != EdgeCodes().end();
    };
    if (!valid(first)) first.clear();
    if (!valid(second)) second.clear();
    if (first.empty() || second.empty()) return;
    auto axis = [](const std::string& c) { return c == "A" || c == "P" ? 1 : c == "R" || c == "L" ? 2 : c == "H" || c == "F" ? 3 : 0; };
    if (axis(first) != 0 && axis(first) == axis(second)) second.clear();
}

bool IntentForm::EdgesValid() const {
    // Works on copies, so asking does not change the form. The edges are valid when normalising
    // them would alter nothing.
    std::string r = rightEdge, b = bottomEdge;
    NormalizeEdges(r, b);
    return r == rightEdge && b == bottomEdge;
}

void IntentForm::ChooseEdge(bool right, const std::string& code) {
    std::string& chosen = right ? rightEdge : bottomEdge;
    std::string& other = right ? bottomEdge : rightEdge;
    // The code just chosen goes in as the first argument, so the other edge gives way. With H at
    // the bottom, choosing F on the right clears the bottom.
    chosen = code;
    NormalizeEdges(chosen, other);
}

// Drops the values that belong to the other choices: width and centre survive only for a custom
// window, the LUT name only for a named one.
void IntentForm::ChooseWindow(int choice) {
    window = choice;
    if (choice != kWindowCustom) windowWidth.clear(), windowCenter.clear();
    if (choice != kWindowNamed) lutName.clear();
}

// Pixel mode needs the text empty, because Save writes any percent text as a factor before it
// looks at the mode. Changing to custom keeps a typed 250 and turns an empty text into 100.
void IntentForm::ChooseZoom(int mode) {
    zoom = mode;
    if (mode == kZoomPixel) zoomText.clear();
    else if (mode == kZoomPlain || zoomText.empty()) zoomText = "100";
}

void IntentForm::ChooseOrientation(bool custom) {
    customOrientation = custom;
    // The default orientation must carry no values. If a turn, flip or edge were left behind and
    // saved, the next Load would switch custom orientation on again.
    if (custom) return;
    flip = false;
    rotation = 0;
    rightEdge.clear();
    bottomEdge.clear();
}

// Reads w into the form and also brings the flags of w into line with its values, so callers must
// pass a copy that may change. The dialog passes working_.
void IntentForm::Load(PG::PresentationIntent& w) {
    rows = static_cast<int>(w.imageBoxDimensions.rows);
    columns = static_cast<int>(w.imageBoxDimensions.columns);
    zoomText.clear();
    if (w.zoom.empty()) {
        zoom = w.zoomEnabled ? kZoomCustom : kZoomPlain;
    } else if (w.zoom == "PIXEL_FOR_PIXEL") {
        zoom = kZoomPixel;
        w.zoomEnabled = false;
    } else {
        zoom = kZoomCustom;
        w.zoomEnabled = true;
        // The stored factor becomes a whole percentage by cutting off decimals. 1.15 times 100
        // comes out just below 115 in floating point, and the small addition keeps it from turning
        // into 114.
        zoomText = std::to_string(static_cast<int>(std::atof(w.zoom.c_str()) * 100.0 + 1e-9));
    }
    windowWidth = w.windowWidth;
    windowCenter = w.windowCenter;
    const bool both = !w.windowWidth.empty() && !w.windowCenter.empty();
    // Stored values can switch the flags on. A complete width and centre enable the custom window
    // unless the intent is marked captured, and a LUT name counts only when that pair is
    // incomplete. If both flags are set after this, the result is kWindowNone, which matches none
    // of the three buttons.
    if (both && !w.captured) w.windowEnabled = true;
    if (!both && !w.lutName.empty()) w.hasLut = true;
    window = w.windowEnabled && w.hasLut ? kWindowNone : w.windowEnabled ? kWindowCustom : w.hasLut ? kWindowNamed : kWindowDefault;
    // Anything but these three exact strings counts as no turn. That keeps rotation to the four
    // values that ShowForm can turn into an index.
    rotation = w.rotation == "90" ? 90 : w.rotation == "180" ? 180 : w.rotation == "270" ? 270 : 0;
    flip = w.flipHorizontal;
    auto listed = [](const std::string& c) {
        return std::find(EdgeCodes().begin(), EdgeCodes().end(), c) != EdgeCodes().end() ? c : std::string();
    };
    rightEdge = listed(w.patientOrientation.rightEdge);
    bottomEdge = listed(w.patientOrientation.bottomEdge);
    // A stored turn, flip or edge implies a custom orientation even when the flag was off.
    if (!w.orientationEnabled && (rotation != 0 || flip || !rightEdge.empty() || !bottomEdge.empty())) w.orientationEnabled = true;
    customOrientation = w.orientationEnabled;
    overlayOff = !w.showPatientDemographics;
    invert = w.invert;
    shutter = w.shutter;
    dataLut = w.isDataLut;
    lutName = w.lutName;
    description = w.description;
}

namespace {

// A text range: empty passes; not a number is emptied; outside the range is clamped. True when
// the text was out of range.
bool ClampText(std::string& text, long low, long high) {
    // Text that is no whole number, such as "12x", also returns true after it is emptied, so the
    // user hears of that change as well. With a high bound of 65535, "70000" becomes "65535".
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0') {
        text.clear();
        return true;
    }
    const long clamped = std::clamp(value, low, high);
    if (clamped == value) return false;
    text = std::to_string(clamped);
    return true;
}

}  // namespace

// Writes the form to w after pulling its numbers into range. The corrections are made in the form
// itself, so the dialog can show them afterwards. Fields the form has no value for, such as the
// number, stay as they are in w.
void IntentForm::Save(PG::PresentationIntent& w, bool& clamped) {
    clamped = false;
    if (rows < 1 || rows > 4) rows = std::clamp(rows, 1, 4), clamped = true;
    if (columns < 1 || columns > 8) columns = std::clamp(columns, 1, 8), clamped = true;
    // ClampText stands to the left of || so that it runs even when clamped is already true. The
    // other way round, one correction would leave the later fields unchecked.
    clamped = ClampText(windowCenter, -32768, 65535) || clamped;
    clamped = ClampText(windowWidth, 0, 65535) || clamped;
    clamped = ClampText(zoomText, 50, 6400) || clamped;
    w.zoomEnabled = zoom == kZoomCustom;
    w.windowEnabled = window == kWindowCustom;
    w.hasLut = window == kWindowNamed;
    w.orientationEnabled = customOrientation;
    w.imageBoxDimensions.rows = static_cast<unsigned>(rows);
    w.imageBoxDimensions.columns = static_cast<unsigned>(columns);
    // The percentage goes back to a factor with two decimals, enough for whole percents: 125 is
    // stored as 1.25, which Load reads as 125 again. Without a text, the mode decides between the
    // pixel keyword and an empty zoom.
    if (!zoomText.empty()) {
        char factor[32];
        std::snprintf(factor, sizeof factor, "%.2f", std::atof(zoomText.c_str()) / 100.0);
        w.zoom = factor;
    } else {
        w.zoom = zoom == kZoomPixel ? "PIXEL_FOR_PIXEL" : "";
    }
    // Width and centre are stored as a pair or not at all. A custom window with only a width
    // filled in saves both as empty.
    const bool both = !windowWidth.empty() && !windowCenter.empty();
    w.windowWidth = both && window == kWindowCustom ? windowWidth : "";
    w.windowCenter = both && window == kWindowCustom ? windowCenter : "";
    w.flipHorizontal = flip;
    w.rotation = rotation == 0 ? "" : std::to_string(rotation);
    w.patientOrientation.rightEdge = rightEdge;
    w.patientOrientation.bottomEdge = bottomEdge;
    w.showPatientDemographics = !overlayOff;
    w.invert = invert;
    w.shutter = shutter;
    w.isDataLut = dataLut && window == kWindowNamed;
    w.lutName = lutName;
    w.description = description;
}

namespace {

constexpr char kEnterInteger[] = "Please enter an integer.";

}  // namespace

// Holds plain pointers and owns nothing. Each object is created with the dialog or one of its
// boxes as parent, and Qt deletes it along with that parent.
struct EditPresIntentDlg::Controls {
    QLineEdit* description;
    QRadioButton *windowDefault, *windowCustom, *windowNamed, *lutWindow, *lutData;
    SpinEdit *width, *centre;
    QLineEdit* lutName;
    QRadioButton *zoomCustom, *zoomPixel;
    SpinEdit* zoom;
    SpinEdit *rows, *columns;
    QRadioButton *orientationDefault, *orientationCustom;
    QRadioButton* rotation[4];
    QCheckBox *flip, *shutter, *overlayOff, *invert;
    QComboBox *right, *bottom;
    QLabel* validity;
    QButtonGroup* windowGroup;
};

// Builds the controls, then loads working_ into the form and shows it. The target may be null: the
// dialog then starts from a newly constructed intent, Default and Restore do nothing, and Apply
// saves nothing.
EditPresIntentDlg::EditPresIntentDlg(QWidget* parent, PG::PresentationIntent* target)
    : QDialog(parent), target_(target), controls_(std::make_unique<Controls>()) {
    setObjectName("presentationIntentEditor");
    setWindowTitle(T(2091));
    if (target_) working_.Assign(*target_);
    Controls& c = *controls_;
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    c.description = new QLineEdit(this);
    top->addRow(T(2225), c.description);
    layout->addLayout(top);
    auto* voi = new QGroupBox("VOI LUT", this);
    auto* voiLayout = new QFormLayout(voi);
    c.windowDefault = new QRadioButton("Default", voi);
    c.windowCustom = new QRadioButton("Custom", voi);
    c.windowNamed = new QRadioButton("Named LUT", voi);
    // The bounds of the number boxes here are the same as those in IntentForm::Save. They limit
    // only the arrows, while typed text is checked on saving, so a changed range has to be changed
    // in both places.
    c.width = new SpinEdit(voi, 0, 65535, true);
    c.width->setObjectName("windowWidth");
    c.centre = new SpinEdit(voi, -32768, 65535, true);
    c.centre->setObjectName("windowCentre");
    c.lutName = new QLineEdit(voi);
    c.lutWindow = new QRadioButton("Window", voi);
    c.lutData = new QRadioButton("Data", voi);
    // Two sets of radio buttons share the parent voi. Without groups Qt would make all of them
    // exclude one another, so the window choice and the LUT kind each get a group of their own.
    auto* lutKind = new QButtonGroup(voi);
    lutKind->addButton(c.lutWindow);
    lutKind->addButton(c.lutData);
    voiLayout->addRow(c.windowDefault);
    voiLayout->addRow(c.windowCustom);
    voiLayout->addRow("Window width", c.width);
    voiLayout->addRow("Window centre", c.centre);
    voiLayout->addRow(c.windowNamed, c.lutName);
    voiLayout->addRow(c.lutWindow, c.lutData);
    auto* zoomBox = new QGroupBox("Zoom", this);
    auto* zoomLayout = new QHBoxLayout(zoomBox);
    c.zoomCustom = new QRadioButton("Custom (%)", zoomBox);
    c.zoom = new SpinEdit(zoomBox, 50, 6400, true);
    c.zoom->setObjectName("zoomPercent");
    auto* full = new QPushButton("Full viewport (100%)", zoomBox);
    c.zoomPixel = new QRadioButton("Pixel to pixel", zoomBox);
    for (QWidget* w : std::initializer_list<QWidget*>{c.zoomCustom, c.zoom, full, c.zoomPixel}) zoomLayout->addWidget(w);
    auto* tiles = new QGroupBox("Tile layout", this);
    auto* tileLayout = new QHBoxLayout(tiles);
    c.rows = new SpinEdit(tiles, 1, 4, false);
    c.rows->setObjectName("tileRows");
    c.columns = new SpinEdit(tiles, 1, 8, false);
    c.columns->setObjectName("tileColumns");
    tileLayout->addWidget(new QLabel(T(2220), tiles));
    tileLayout->addWidget(c.rows);
    tileLayout->addWidget(new QLabel(T(2221), tiles));
    tileLayout->addWidget(c.columns);
    auto* orientation = new QGroupBox("Orientation", this);
    auto* orientationLayout = new QFormLayout(orientation);
    c.orientationDefault = new QRadioButton("Default", orientation);
    c.orientationCustom = new QRadioButton("Custom", orientation);
    auto* turns = new QHBoxLayout;
    auto* turnGroup = new QButtonGroup(orientation);
    const char* degrees[] = {"0", "90", "180", "270"};
    for (int i = 0; i < 4; ++i) {
        c.rotation[i] = new QRadioButton(degrees[i], orientation);
        turnGroup->addButton(c.rotation[i]);
        turns->addWidget(c.rotation[i]);
    }
    c.flip = new QCheckBox("Horizontal flip", orientation);
    c.right = new QComboBox(orientation);
    c.bottom = new QComboBox(orientation);
    for (const std::string& code : IntentForm::EdgeCodes()) {
        c.right->addItem(QString::fromStdString(code));
        c.bottom->addItem(QString::fromStdString(code));
    }
    c.validity = new QLabel(orientation);
    orientationLayout->addRow(c.orientationDefault, c.orientationCustom);
    orientationLayout->addRow("Rotation", turns);
    orientationLayout->addRow(c.flip);
    orientationLayout->addRow("Right edge", c.right);
    orientationLayout->addRow("Bottom edge", c.bottom);
    orientationLayout->addRow(c.validity);
    auto* orientationGroup = new QButtonGroup(orientation);
    orientationGroup->addButton(c.orientationDefault);
    orientationGroup->addButton(c.orientationCustom);
    c.windowGroup = new QButtonGroup(voi);
    for (QRadioButton* b : {c.windowDefault, c.windowCustom, c.windowNamed}) c.windowGroup->addButton(b);
    auto* zoomGroup = new QButtonGroup(zoomBox);
    zoomGroup->addButton(c.zoomCustom);
    zoomGroup->addButton(c.zoomPixel);
    c.shutter = new QCheckBox("Shutter", this);
    c.overlayOff = new QCheckBox("Overlay text off", this);
    c.invert = new QCheckBox("Invert", this);
    for (QWidget* w : std::initializer_list<QWidget*>{voi, zoomBox, tiles, orientation, c.shutter, c.overlayOff, c.invert})
        layout->addWidget(w);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults = buttons->addButton("Default", QDialogButtonBox::ResetRole);
    QPushButton* restore = buttons->addButton("Restore", QDialogButtonBox::ResetRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, [this] {
        if (!target_) return;
        // The number is kept because it ties the entry to its row and to the display sets that use
        // it. Only working_ changes here; the target waits for OK.
        const int number = target_->number;
        working_.Assign(PG::PresentationIntent());
        working_.number = number;
        form_.Load(working_);
        ShowForm();
    });
    connect(restore, &QPushButton::clicked, this, [this] {
        if (!target_) return;
        // The target is not written before the dialog closes with OK, so it still holds the intent
        // as it was when the dialog opened.
        working_.Assign(*target_);
        form_.Load(working_);
        ShowForm();
    });
    // each choice button settles the values that go with it
    auto choose = [this](QAbstractButton* button, std::function<void(IntentForm&)> change) {
        // The signal is clicked and not toggled, because ShowForm calls setChecked, which emits
        // toggled and would bring this handler in again. ReadForm comes first so that text typed
        // in other boxes reaches the form before ShowForm writes all the controls. Rows or columns
        // that do not read as numbers go back to their last good values.
        connect(button, &QAbstractButton::clicked, this, [this, change] {
            ReadForm();
            change(form_);
            ShowForm();
        });
    };
    choose(c.windowDefault, [](IntentForm& f) { f.ChooseWindow(IntentForm::kWindowDefault); });
    choose(c.windowCustom, [](IntentForm& f) { f.ChooseWindow(IntentForm::kWindowCustom); });
    choose(c.windowNamed, [](IntentForm& f) { f.ChooseWindow(IntentForm::kWindowNamed); });
    choose(full, [](IntentForm& f) { f.ChooseZoom(IntentForm::kZoomPlain); });
    choose(c.zoomPixel, [](IntentForm& f) { f.ChooseZoom(IntentForm::kZoomPixel); });
    choose(c.zoomCustom, [](IntentForm& f) { f.ChooseZoom(IntentForm::kZoomCustom); });
    choose(c.orientationDefault, [](IntentForm& f) { f.ChooseOrientation(false); });
    choose(c.orientationCustom, [](IntentForm& f) { f.ChooseOrientation(true); });
    auto edge = [this](bool right) {
        ReadForm();
        form_.ChooseEdge(right, (right ? controls_->right : controls_->bottom)->currentText().toStdString());
        ShowForm();
    };
    // activated follows a choice by the user and not setCurrentText, so ShowForm does not set this
    // off. The lambda is captured by copy because the local one is gone once the constructor
    // returns.
    connect(c.right, &QComboBox::activated, this, [edge] { edge(true); });
    connect(c.bottom, &QComboBox::activated, this, [edge] { edge(false); });
    form_.Load(working_);
    ShowForm();
}

// Defined here because the unique_ptr needs the complete type of Controls to delete it.
EditPresIntentDlg::~EditPresIntentDlg() = default;

// Overwrites whatever is in the controls, so handlers that must keep the user's input call
// ReadForm first.
void EditPresIntentDlg::ShowForm() {
    Controls& c = *controls_;
    c.description->setText(QString::fromStdString(form_.description));
    // a window and a named LUT both set show no choice: the group lets go of its button for that
    c.windowGroup->setExclusive(false);
    c.windowDefault->setChecked(form_.window == IntentForm::kWindowDefault);
    c.windowCustom->setChecked(form_.window == IntentForm::kWindowCustom);
    c.windowNamed->setChecked(form_.window == IntentForm::kWindowNamed);
    c.windowGroup->setExclusive(true);
    c.width->SetText(QString::fromStdString(form_.windowWidth));
    c.centre->SetText(QString::fromStdString(form_.windowCenter));
    c.lutName->setText(QString::fromStdString(form_.lutName));
    (form_.dataLut ? c.lutData : c.lutWindow)->setChecked(true);
    const bool custom = form_.window == IntentForm::kWindowCustom, named = form_.window == IntentForm::kWindowNamed;
    for (QWidget* w : std::initializer_list<QWidget*>{c.width, c.centre}) w->setEnabled(custom);
    for (QWidget* w : std::initializer_list<QWidget*>{c.lutName, c.lutWindow, c.lutData}) w->setEnabled(named);
    c.zoomPixel->setChecked(form_.zoom == IntentForm::kZoomPixel);
    // Plain zoom has no button of its own and is shown as custom with its percentage.
    c.zoomCustom->setChecked(form_.zoom != IntentForm::kZoomPixel);
    c.zoom->SetText(QString::fromStdString(form_.zoomText));
    c.zoom->setEnabled(form_.zoom != IntentForm::kZoomPixel);
    for (QWidget* w : std::initializer_list<QWidget*>{c.flip, c.right, c.bottom, c.rotation[0], c.rotation[1], c.rotation[2],
                                                      c.rotation[3]})
        w->setEnabled(form_.customOrientation);
    c.rows->SetText(QString::number(form_.rows));
    c.columns->SetText(QString::number(form_.columns));
    // Qt does not let the checked button of an exclusive group be unchecked directly. Going back
    // to the default, this call has no effect and it is the next one that clears the custom
    // button.
    c.orientationCustom->setChecked(form_.customOrientation);
    c.orientationDefault->setChecked(!form_.customOrientation);
    // 270 gives index 3. The value must be 0, 90, 180 or 270, which Load, ReadForm and
    // ChooseOrientation see to.
    c.rotation[form_.rotation / 90]->setChecked(true);
    c.flip->setChecked(form_.flip);
    c.right->setCurrentText(QString::fromStdString(form_.rightEdge));
    c.bottom->setCurrentText(QString::fromStdString(form_.bottomEdge));
    // Load drops unlisted codes but not clashing ones. An intent stored with A and P is therefore
    // shown in red until an edge is chosen again or the orientation is reset.
    const bool valid = form_.EdgesValid();
    c.validity->setText(T(valid ? 2047 : 2048));
    c.validity->setStyleSheet(valid ? "color: rgb(0,128,0); font-weight: 400" : "color: rgb(255,0,0); font-weight: 700");
    c.shutter->setChecked(form_.shutter);
    c.overlayOff->setChecked(form_.overlayOff);
    c.invert->setChecked(form_.invert);
}

namespace {

// A whole number with nothing else but spaces around it.
bool ReadInteger(const QString& text, int& value) {
    bool ok = false;
    // toInt wants the whole text to be a number, unlike SpinEdit, which steps from a leading one.
    // "3x" fails here and leaves value as it was.
    const int read = text.trimmed().toInt(&ok, 10);
    if (ok) value = read;
    return ok;
}

}  // namespace

// Takes the controls into form_ and returns false when rows or columns are no whole numbers. The
// other fields are read even then; Save checks their number texts later.
bool EditPresIntentDlg::ReadForm() {
    Controls& c = *controls_;
    int rows = form_.rows, columns = form_.columns;
    // Rows and columns are taken together or not at all: a 3 beside an unreadable column count
    // leaves both as they were.
    const bool readable = ReadInteger(c.rows->Text(), rows) && ReadInteger(c.columns->Text(), columns);
    if (readable) form_.rows = rows, form_.columns = columns;
    form_.description = c.description->text().toStdString();
    // Having no button checked is a state of its own, with both a window and a named LUT set. It
    // must be read back as kWindowNone and not as the default.
    form_.window = c.windowCustom->isChecked()  ? IntentForm::kWindowCustom
                   : c.windowNamed->isChecked() ? IntentForm::kWindowNamed
                   : c.windowDefault->isChecked() ? IntentForm::kWindowDefault
                                                  : IntentForm::kWindowNone;
    form_.windowWidth = c.width->Text().toStdString();
    form_.windowCenter = c.centre->Text().toStdString();
    form_.lutName = c.lutName->text().toStdString();
    form_.dataLut = c.lutData->isChecked();
    // The custom button is checked for plain zoom too, so it cannot tell the two apart. Only a
    // form still in pixel mode is changed to custom here; plain stays plain.
    if (c.zoomPixel->isChecked()) form_.zoom = IntentForm::kZoomPixel;
    else if (form_.zoom == IntentForm::kZoomPixel) form_.zoom = IntentForm::kZoomCustom;
    form_.zoomText = c.zoom->Text().toStdString();
    form_.customOrientation = c.orientationCustom->isChecked();
    for (int i = 0; i < 4; ++i)
        if (c.rotation[i]->isChecked()) form_.rotation = i * 90;
    form_.flip = c.flip->isChecked();
    form_.rightEdge = c.right->currentText().toStdString();
    form_.bottomEdge = c.bottom->currentText().toStdString();
    form_.shutter = c.shutter->isChecked();
    form_.overlayOff = c.overlayOff->isChecked();
    form_.invert = c.invert->isChecked();
    return readable;
}

// Returns true only when the target was written. Corrected numbers do not stop the save: the
// controls are refreshed, the user is told if there is a current sheet, and the corrected values
// are stored.
bool EditPresIntentDlg::Apply(bool readable) {
    if (!target_) return false;
    if (!readable) {
        if (gpCurrentSheet)
            gpCurrentSheet->prompts.message(BuilderText(kTextCannotSave), BuilderText(kTextSaveFailed), kIconWarning);
        return false;
    }
    bool clamped = false;
    form_.Save(working_, clamped);
    if (clamped) {
        ShowForm();
        if (gpCurrentSheet)
            gpCurrentSheet->prompts.message(BuilderText(kTextAdjusted), BuilderText(kTextInvalidValue), kIconWarning);
    }
    target_->Assign(working_);
    return true;
}

void EditPresIntentDlg::Accept() {
    const bool readable = ReadForm();
    // rows or columns that are no number keep the dialog open for the user to mend them
    if (!readable && gpCurrentSheet)
        gpCurrentSheet->prompts.message(kEnterInteger, BuilderText(kTextTitle), kIconWarning);
    // applied and the dialog's result can differ: without a target the dialog still closes as
    // accepted but applied is false. That is why runEditor on the page asks for both.
    applied = Apply(readable);
    if (readable) accept();
}

}  // namespace korvia::protocols::builder
