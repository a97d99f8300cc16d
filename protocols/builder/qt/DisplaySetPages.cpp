/*
 * Lets the user choose which study a viewport shows, through a list of image sets and a dialog
 * that edits one of them. The page works directly on the image-set list it was given and reaches
 * the viewports only through its owner, using the image-set number as the link between the two; 0
 * stands for Blank. A tick or click in the list goes to the owner, which assigns or selects
 * viewports, while a double click opens the dialog. The dialog writes to its image set only on OK,
 * after which the page updates the list, has the viewports redrawn and fills its rows again.
 */
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "BuilderPages.h"
#include "BuilderTexts.h"
#include "GridView.h"

namespace korvia::protocols::builder {

namespace IS = NsHPWizardIS;

namespace {

// A value outside the four known ones, an empty one included, is shown as it stands.
std::string PriorLabel(const std::string& value) {
    if (value == "CURRENT") return "Current";
    if (value == "FIRST_PRIOR") return "Prior 1";
    if (value == "SECOND_PRIOR") return "Prior 2";
    if (value == "THIRD_PRIOR") return "Prior 3";
    return value;
}

}  // namespace

// ---- the study-selection page

HPWizStudySel::HPWizStudySel(HPWizPgPage* owner, std::list<IS::ImageSet>* imageSets)
    : DisplaySetPage(owner, kStudySelection), imageSets_(imageSets), list_(new HPWizListCtrl(this)) {
    setObjectName("studySelection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    SetUpTickTable(*list_, T(2088), T(2041));
    // The dialog edits the set in place, so the caller sees the new values as soon as this returns
    // true. blankChosen has to be read before the dialog goes out of scope.
    runEditor = [this](IS::ImageSet& set, bool& blankChosen) {
        EditStudySelDlg dialog(gpCurrentSheet ? static_cast<QWidget*>(gpCurrentSheet) : this, &set);
        const bool ok = dialog.exec() == QDialog::Accepted;
        blankChosen = dialog.blankChosen;
        return ok;
    };
    list_->onTickClicked = [this](int row) {
        const RowState* state = list_->GetRowState(row);
        OnItemCheckChanged(row, state && state->ticked);
    };
    // A click on an empty place counts as a click on the first row, if there is one.
    list_->onRowClicked = [this](RowState* state) {
        if (state) OnItemClicked(state->number);
        else if (list_->RowCount() > 0 && list_->GetRowState(0)) OnItemClicked(list_->GetRowState(0)->number);
    };
    // -1 matches no image set, so a double click beside the rows starts a new one.
    list_->onRowDoubleClicked = [this](RowState* state) { OnEditItem(state ? state->number : -1); };
    list_->onOutsideDoubleClicked = [this] { OnEditItem(-1); };
}

// Builds a row's text from modality, descriptions and study label. An image set for MR with the
// description Brain and SECOND_PRIOR gives "MR   Brain Prior 2".
std::string HPWizStudySel::ImageSetText(const IS::ImageSet* set) const {
    if (!set) return {};
    std::string modality, descriptions, label;
    auto join = [&](const std::string& d) { descriptions += (descriptions.empty() ? "" : ", ") + d; };
    // The primary set's modality and descriptions come from the definition page through the owner,
    // not from its own selectors, so its row follows what is entered there.
    if (set->IsPrimaryImageSet()) {
        std::list<std::string> list;
        if (owner_) owner_->GetSheetDefinitionInfo(modality, list);
        for (const std::string& d : list) join(d);
        label = "Primary";
    } else {
        modality = set->GetModality();
        for (const IS::ImageSetSelector& s : set->selectors)
            if (s.attribute == "StudyDescription") join(s.value);
        label = PriorLabel(set->timeBased.abstractPriorValue);
    }
    char head[32];
    // Pads the modality to five characters so that the descriptions start at the same character; a
    // longer one is cut only at 31.
    std::snprintf(head, sizeof head, "%-5s", modality.c_str());
    return head + descriptions + " " + label;
}

void HPWizStudySel::FillList() {
    if (!imageSets_ || !owner_) return;
    list_->DeleteAllRows();
    for (const IS::ImageSet& set : *imageSets_)
        AppendTableRow(*list_, ImageSetText(&set), static_cast<int>(set.GetImageSetNumber()),
                       set.IsPrimaryImageSet() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xE1, 0xE1, 0xE1));
    AppendTableRow(*list_, "Blank", 0, QColor(0xAF, 0xAF, 0xAF));
    // Must come last: the rows were just rebuilt, and the one to be ticked has to exist before the
    // owner can mark it.
    owner_->CheckSelectionInActivePage(true);
}

void HPWizStudySel::CheckItemByNumber(int number, bool tick) { MarkNumber(*list_, number, tick); }

// The pointer leads into the list itself. Adding other sets leaves it valid, removing this one
// does not.
IS::ImageSet* HPWizStudySel::FindImageSet(unsigned number) {
    if (!imageSets_) return nullptr;
    for (IS::ImageSet& set : *imageSets_)
        if (set.GetImageSetNumber() == number) return &set;
    return nullptr;
}

// Gaps are not filled: 1, 2 and 5 give 6. The result is at least 2, even for an empty list, so a
// new set never gets 0, the number of Blank.
unsigned HPWizStudySel::NextImageSetNumber() const {
    unsigned largest = 0;
    if (imageSets_)
        for (const IS::ImageSet& set : *imageSets_) largest = std::max(largest, set.GetImageSetNumber());
    return std::max(2u, largest + 1);
}

void HPWizStudySel::OnItemCheckChanged(int row, bool ticked) {
    if (!owner_ || owner_->CurrentIsResidual() || row < 0 || row >= list_->RowCount()) return;
    const int number = list_->GetRowState(row) ? list_->GetRowState(row)->number : 0;
    owner_->AssignToSelectedViews(number, ticked);
    // Taking a tick away means Blank. Unticking image set 3 leaves the value 0, so the viewports
    // with 0 are selected and the Blank row gets the tick.
    const int value = ticked ? number : 0;
    owner_->SelectViewsWithValue(value);
    CheckItemByNumber(value, true);
}

void HPWizStudySel::OnItemClicked(int number) {
    if (owner_) owner_->SelectViewsWithValue(number);
}

// Edits the set of that number, or a new one when there is none; the Blank row (0) and an empty
// place (-1) therefore both start a new set. The new set lives in a local variable until the
// editor returns true, so Cancel leaves the list as it was.
void HPWizStudySel::OnEditItem(int number) {
    if (!imageSets_) return;
    IS::ImageSet fresh;
    fresh.SetImageSetNumber(NextImageSetNumber());
    IS::ImageSet* edited = number > 0 ? FindImageSet(static_cast<unsigned>(number)) : nullptr;
    const bool isNew = edited == nullptr;
    if (isNew) {
        edited = &fresh;
        std::string modality;
        std::list<std::string> descriptions;
        if (owner_ && owner_->GetSheetDefinitionInfo(modality, descriptions)) {
            // selectors the engine can match: EQUALS for one value, an exact expression of
            // alternatives for several descriptions
            fresh.SetImageSetSelector("Modality", modality, "EQUALS");
            // The descriptions Head and Neck become "Head OR Neck" with EXPRESSION_EXACT; Head
            // alone stays as it is with EQUALS.
            std::string joined;
            for (const std::string& d : descriptions) joined += (joined.empty() ? "" : " OR ") + d;
            fresh.SetImageSetSelector("StudyDescription", joined, descriptions.size() > 1 ? "EXPRESSION_EXACT" : "EQUALS");
        }
    }
    // The primary set is described on the definition page, so there is nothing to edit here.
    if (edited->IsPrimaryImageSet()) return;
    bool blankChosen = false;
    if (!runEditor(*edited, blankChosen)) return;
    // Copied now because edited may point to the very element that is removed below.
    const unsigned editedNumber = edited->GetImageSetNumber();
    if (blankChosen) {
        if (owner_) {
            // The display sets are turned to Blank while the image set still exists, so that none
            // keeps the number of a removed one. For a new set the removal finds nothing.
            owner_->ReplaceItemInAllDisplaySets(static_cast<int>(editedNumber), 0);
            owner_->RedrawViews(false);
        }
        imageSets_->remove_if([editedNumber](const IS::ImageSet& s) { return s.GetImageSetNumber() == editedNumber; });
    } else if (isNew) {
        imageSets_->push_back(fresh);
    }
    if (owner_) owner_->RedrawViews(false);
    FillList();
}

// ---- the study-selection editor

const std::vector<std::string>& EditStudySelDlg::Operators() {
    static const std::vector<std::string> list = {"EQUALS", "EXPRESSION", "EXPRESSION_EXACT", "KEYWORDS", "KEYWORDS_EXACT"};
    return list;
}

namespace {

const std::vector<std::string> kStudyModalities = {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"};
const std::vector<std::string> kPriorChoices = {"CURRENT", "FIRST_PRIOR", "SECOND_PRIOR", "THIRD_PRIOR"};

// The editor's list: Blank and the two selector rows exclude each other; the cells that can be
// edited differ by row.
class EditStudySelListCtrl final : public HPWizListCtrl {
public:
    explicit EditStudySelListCtrl(QWidget* parent) : HPWizListCtrl(parent) {}
    // the Prior row has no tick
    bool HasTickBox(int row) const override { return row <= 2; }
    // Switches ticks or opens the cell editor that fits the row. Rows 1 and 2 may be ticked
    // together, but either one clears Blank and Blank clears both. Clicking a ticked row again
    // unticks it, so all three can be empty.
    void OnClickCell(int row, int column) override {
        if (row < 0 || row >= RowCount()) return;
        auto set = [](const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); };
        if (column == 0 && row <= 2) {
            RowState* state = GetRowState(row);
            state->ticked = !state->ticked;
            if (row == 0) {
                for (int r = 1; r <= 2; ++r) GetRowState(r)->ticked = false;
            } else if (state->ticked) {
                GetRowState(0)->ticked = false;
            }
            // A click can change the other rows' ticks too, so all three are drawn again.
            for (int r = 0; r <= 2; ++r) ShowTicks(r);
            if (onTickClicked) onTickClicked(row);
            return;
        }
        // The operator can be chosen for the two selector rows only; the Prior row keeps the
        // EQUALS it was filled with.
        if (column == 2 && (row == 1 || row == 2))
            ComboEditor().Start(CellRect(row, column), row, column, set(EditStudySelDlg::Operators()), CellText(row, column));
        else if (column == 3 && row == 1)
            TextEditor().Start(CellRect(row, column), row, column, CellText(row, column));
        else if (column == 3 && row == 2)
            ComboEditor().Start(CellRect(row, column), row, column, set(kStudyModalities), CellText(row, column));
        else if (column == 3 && row == 3)
            ComboEditor().Start(CellRect(row, column), row, column, set(kPriorChoices), CellText(row, column));
        if (onRowClicked) onRowClicked(GetRowState(row));
    }
};

}  // namespace

EditStudySelDlg::EditStudySelDlg(QWidget* parent, IS::ImageSet* set)
    : QDialog(parent), set_(set), list_(new EditStudySelListCtrl(this)) {
    setObjectName("studySelectionEditor");
    setWindowTitle(T(2088));
    auto* layout = new QVBoxLayout(this);
    list_->InitReportStyle();
    list_->mIndependentTicks = true;
    list_->mTickOnClick = false;
    list_->SetEditableLabels(true);
    const std::pair<unsigned, int> columns[] = {{2041, -8}, {2042, 40}, {2043, 50}, {2044, 140}};
    for (int c = 0; c < 4; ++c) list_->InsertSizedColumn(c, T(columns[c].first), columns[c].second);
    list_->SetColumnKind(0, kTickColumn);
    list_->SetColumnKind(1, kPlainColumn);
    list_->SetColumnKind(2, kOwnColumn);
    list_->SetColumnKind(3, kOwnColumn);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes through Accept, which writes the image set before closing; Cancel closes without
    // touching it.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const char* names[] = {"Blank", "StudyDescription", "Modality", "Prior"};
    for (int row = 0; row < 4; ++row) {
        list_->SetCellText("", row, 0);
        list_->SetCellText(names[row], row, 1);
        // Needed before any Tick, since OnClickCell uses the states of rows 0 to 2 without
        // checking for null.
        if (row < 3) list_->SetRowState(row, RowState{});
    }
    // A selector that is absent or has an empty value leaves its row unticked, with EQUALS and the
    // given example value as a starting point. Those are stored only if the user ticks the row.
    auto fill = [this](int row, const char* attribute, const char* value) {
        const IS::ImageSetSelector* selector = set_->GetImageSetSelector(attribute);
        const bool given = selector && !selector->value.empty();
        SetCell(row, 2, given ? selector->op : "EQUALS");
        SetCell(row, 3, given ? selector->value : value);
        if (given) Tick(row);
    };
    fill(1, "StudyDescription", "Brain");
    fill(2, "Modality", "CT");
    SetCell(3, 2, "EQUALS");
    SetCell(3, 3, set_->timeBased.abstractPriorValue.empty() ? "CURRENT" : set_->timeBased.abstractPriorValue);
    resize(560, 220);
}

// Acts like a click in the tick column, with the same exclusions, so a second call for the same
// row takes the tick away.
void EditStudySelDlg::Tick(int row) { list_->OnClickCell(row, 0); }

bool EditStudySelDlg::Ticked(int row) const {
    const RowState* state = list_->GetRowState(row);
    return state && state->ticked;
}

void EditStudySelDlg::SetCell(int row, int column, const std::string& text) { list_->SetCellText(text, row, column); }

std::string EditStudySelDlg::Cell(int row, int column) const { return list_->CellText(row, column); }

void EditStudySelDlg::Accept() {
    // The selectors are rebuilt from the two rows, so one whose row is unticked, or which has
    // another attribute, does not outlast OK.
    set_->selectors.clear();
    if (Ticked(0)) {
        // Only a flag is set here; removing the image set and blanking its display sets is left to
        // the caller.
        blankChosen = true;
        accept();
        return;
    }
    for (const auto& [row, attribute] : {std::pair<int, const char*>{1, "StudyDescription"}, {2, "Modality"}}) {
        if (!Ticked(row)) continue;
        IS::ImageSetSelector selector;
        selector.attribute = attribute;
        selector.op = Cell(row, 2);
        selector.value = Cell(row, 3);
        set_->selectors.push_back(selector);
    }
    // Stored whether or not a selector is ticked, so a set without selectors still carries its
    // place among the priors.
    set_->timeBased.abstractPriorValue = Cell(3, 3);
    accept();
}

}  // namespace korvia::protocols::builder
