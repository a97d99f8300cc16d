#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "BuilderPages.h"
#include "BuilderTexts.h"
#include "GridView.h"

namespace korvia::protocols::builder {

namespace IS = NsHPWizardIS;

namespace {

constexpr int kNumberRole = Qt::UserRole;

// A report list whose second column holds the rows' ticks, drawn and changed by the page.
QTreeWidget* MakeTickList(QWidget* parent, unsigned header) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(2);
    list->setHeaderLabels({T(header), T(2041)});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    return list;
}

// Double-clicks on the list's empty place, which the list itself does not report.
class EmptyPlaceClicks final : public QObject {
public:
    EmptyPlaceClicks(QTreeWidget* list, std::function<void()> onEmpty) : QObject(list), list_(list), onEmpty_(std::move(onEmpty)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            !list_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
            onEmpty_();
        return false;
    }

private:
    QTreeWidget* list_;
    std::function<void()> onEmpty_;
};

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
    : DisplaySetPage(owner, kStudySelection), imageSets_(imageSets), list_(MakeTickList(this, 2088)) {
    setObjectName("studySelection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    runEditor = [this](IS::ImageSet& set, bool& blankChosen) {
        EditStudySelDlg dialog(gpCurrentSheet ? static_cast<QWidget*>(gpCurrentSheet) : this, &set);
        const bool ok = dialog.exec() == QDialog::Accepted;
        blankChosen = dialog.blankChosen;
        return ok;
    };
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_) return;
        const int row = list_->indexOfTopLevelItem(item);
        if (column == 1) {
            const bool ticked = item->checkState(1) != Qt::Checked;
            CheckItemByNumber(ticked ? item->data(0, kNumberRole).toInt() : -1, true);
            OnItemCheckChanged(row, ticked);
        } else {
            CheckItemByNumber(item->data(0, kNumberRole).toInt(), true);
            OnItemClicked(item->data(0, kNumberRole).toInt());
        }
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { OnEditItem(item->data(0, kNumberRole).toInt()); });
    list_->viewport()->installEventFilter(new EmptyPlaceClicks(list_, [this] { OnEditItem(-1); }));
}

std::string HPWizStudySel::ImageSetText(const IS::ImageSet* set) const {
    if (!set) return {};
    std::string modality, descriptions, label;
    auto join = [&](const std::string& d) { descriptions += (descriptions.empty() ? "" : ", ") + d; };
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
    std::snprintf(head, sizeof head, "%-5s", modality.c_str());
    return head + descriptions + " " + label;
}

void HPWizStudySel::FillList() {
    if (!imageSets_ || !owner_) return;
    filling_ = true;
    list_->clear();
    auto add = [this](const std::string& text, int number, QColor colour) {
        auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(text), QString()});
        item->setData(0, kNumberRole, number);
        item->setCheckState(1, Qt::Unchecked);
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setBackground(0, colour);
        item->setBackground(1, colour);
    };
    for (const IS::ImageSet& set : *imageSets_)
        add(ImageSetText(&set), static_cast<int>(set.GetImageSetNumber()),
            set.IsPrimaryImageSet() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xE1, 0xE1, 0xE1));
    add("Blank", 0, QColor(0xAF, 0xAF, 0xAF));
    filling_ = false;
    owner_->CheckSelectionInActivePage(true);
}

void HPWizStudySel::CheckItemByNumber(int number, bool tick) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        const bool mine = tick && item->data(0, kNumberRole).toInt() == number;
        item->setCheckState(1, mine ? Qt::Checked : Qt::Unchecked);
        item->setSelected(mine);
    }
}

IS::ImageSet* HPWizStudySel::FindImageSet(unsigned number) {
    if (!imageSets_) return nullptr;
    for (IS::ImageSet& set : *imageSets_)
        if (set.GetImageSetNumber() == number) return &set;
    return nullptr;
}

unsigned HPWizStudySel::NextImageSetNumber() const {
    unsigned largest = 0;
    if (imageSets_)
        for (const IS::ImageSet& set : *imageSets_) largest = std::max(largest, set.GetImageSetNumber());
    return std::max(2u, largest + 1);
}

void HPWizStudySel::OnItemCheckChanged(int row, bool ticked) {
    if (!owner_ || owner_->CurrentIsResidual() || row < 0 || row >= list_->topLevelItemCount()) return;
    const int number = list_->topLevelItem(row)->data(0, kNumberRole).toInt();
    owner_->AssignToSelectedViews(number, ticked);
    const int value = ticked ? number : 0;
    owner_->SelectViewsWithValue(value);
    CheckItemByNumber(value, true);
}

void HPWizStudySel::OnItemClicked(int number) {
    if (owner_) owner_->SelectViewsWithValue(number);
}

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
            std::string joined;
            for (const std::string& d : descriptions) joined += (joined.empty() ? "" : " OR ") + d;
            fresh.SetImageSetSelector("StudyDescription", joined, descriptions.size() > 1 ? "EXPRESSION_EXACT" : "EQUALS");
        }
    }
    if (edited->IsPrimaryImageSet()) return;
    bool blankChosen = false;
    if (!runEditor(*edited, blankChosen)) return;
    const unsigned editedNumber = edited->GetImageSetNumber();
    if (blankChosen) {
        if (owner_) {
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

EditStudySelDlg::EditStudySelDlg(QWidget* parent, IS::ImageSet* set) : QDialog(parent), set_(set), list_(new QTreeWidget(this)) {
    setObjectName("studySelectionEditor");
    setWindowTitle(T(2088));
    auto* layout = new QVBoxLayout(this);
    list_->setColumnCount(4);
    list_->setHeaderLabels({T(2041), T(2042), T(2043), T(2044)});
    list_->setRootIsDecorated(false);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    static const std::vector<std::string> modalities = {"CR", "CT", "DX", "ES", "MG", "MR", "NM",
                                                        "OT", "PT", "RF", "RT", "SC", "US", "XA"};
    static const std::vector<std::string> priors = {"CURRENT", "FIRST_PRIOR", "SECOND_PRIOR", "THIRD_PRIOR"};
    auto combo = [this](int row, int column, const std::vector<std::string>& values, bool editable) {
        auto* box = new QComboBox(list_);
        box->setEditable(editable);
        for (const std::string& v : values) box->addItem(QString::fromStdString(v));
        list_->setItemWidget(list_->topLevelItem(row), column, box);
    };
    for (const char* name : {"Blank", "StudyDescription", "Modality", "Prior"}) {
        auto* item = new QTreeWidgetItem(list_, {QString(), name, QString(), QString()});
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
    combo(1, 2, Operators(), false);
    combo(2, 2, Operators(), false);
    list_->setItemWidget(list_->topLevelItem(1), 3, new QLineEdit(list_));
    combo(2, 3, modalities, true);
    combo(3, 3, priors, true);
    list_->topLevelItem(3)->setText(2, "EQUALS");
    for (int row = 0; row < 3; ++row) list_->topLevelItem(row)->setCheckState(0, Qt::Unchecked);

    auto fill = [this](int row, const char* attribute, const char* value) {
        const IS::ImageSetSelector* selector = set_->GetImageSetSelector(attribute);
        const bool given = selector && !selector->value.empty();
        SetCell(row, 2, given ? selector->op : "EQUALS");
        SetCell(row, 3, given ? selector->value : value);
        if (given) Tick(row);
    };
    fill(1, "StudyDescription", "Brain");
    fill(2, "Modality", "CT");
    SetCell(3, 3, set_->timeBased.abstractPriorValue.empty() ? "CURRENT" : set_->timeBased.abstractPriorValue);
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) Tick(list_->indexOfTopLevelItem(item));
    });
    resize(560, 220);
}

void EditStudySelDlg::Tick(int row) {
    if (row < 0 || row > 2) return;
    QTreeWidgetItem* item = list_->topLevelItem(row);
    const bool ticked = item->checkState(0) != Qt::Checked;
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    // Blank and the other choices exclude each other
    if (row == 0) {
        for (int r = 1; r < 3; ++r) list_->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
    } else if (ticked) {
        list_->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    }
}

bool EditStudySelDlg::Ticked(int row) const {
    return row >= 0 && row < 3 && list_->topLevelItem(row)->checkState(0) == Qt::Checked;
}

void EditStudySelDlg::SetCell(int row, int column, const std::string& text) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    QWidget* editor = list_->itemWidget(item, column);
    if (auto* box = dynamic_cast<QComboBox*>(editor)) {
        const int at = box->findText(QString::fromStdString(text));
        if (at >= 0) box->setCurrentIndex(at);
        else if (box->isEditable()) box->setEditText(QString::fromStdString(text));
    } else if (auto* edit = dynamic_cast<QLineEdit*>(editor)) {
        edit->setText(QString::fromStdString(text));
    } else {
        item->setText(column, QString::fromStdString(text));
    }
}

std::string EditStudySelDlg::Cell(int row, int column) const {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    QWidget* editor = list_->itemWidget(item, column);
    if (auto* box = dynamic_cast<QComboBox*>(editor)) return box->currentText().toStdString();
    if (auto* edit = dynamic_cast<QLineEdit*>(editor)) return edit->text().toStdString();
    return item->text(column).toStdString();
}

void EditStudySelDlg::Accept() {
    set_->selectors.clear();
    if (Ticked(0)) {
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
    set_->timeBased.abstractPriorValue = Cell(3, 3);
    accept();
}

}  // namespace korvia::protocols::builder
