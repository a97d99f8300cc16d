/*
 * Runs two pages of the protocol builder, one for a protocol's modality and study descriptions,
 * the other for its name, level and save mode, plus the base they share. EnsureWindow builds a
 * page's widgets once, and OnInitDialog then fills them from the protocol's XML nodes. User edits
 * stay in the widgets until Save or UpdateProtocolAttributes writes them back into the same nodes.
 * The sheet is reached through a pointer that may be null: it shows the messages, handles
 * navigation and Apply, and tells whether the protocol is new. Errors while loading or saving
 * definitions leave as KorviaException carrying a text for the user.
 */
#include "BuilderPages.h"
#include "BuilderTexts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "korvia/platform/KeyStore.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::protocols::builder {

namespace {


QString Q(const std::string& s) { return QString::fromStdString(s); }

// Folds one byte at a time. The unsigned char parameter matters because std::tolower is undefined
// for negative values, which bytes above 127 can have where char is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
bool SameIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
// rfind with position 0 can match at the very start only, so this is a prefix test that doesn't
// search the rest of the text. An empty start matches every text.
bool BeginsIgnoringCase(const std::string& text, const std::string& start) {
    return Lower(text).rfind(Lower(start), 0) == 0;
}

}  // namespace

QString T(unsigned id) { return QString::fromStdString(BuilderText(id)); }

// Gives the navigator its font and captions. Whatever is thrown in here, including by BuilderText,
// leaves as one KorviaException, which is the type MakeNavigator catches.
bool InitializePageNavigator(PageNavigatorCtrl* navigator) {
    try {
        std::string font = "Arial";
        // Arial stays in use when the key cannot be opened or its Font value is missing or empty.
        if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey)) {
            if (auto value = key->GetString("Font"); value && !value->empty()) font = *value;
        }
        navigator->SetFont(font.c_str(), 12);
        navigator->SetRadioButtonCaption(0, BuilderText(2022).c_str());
        navigator->SetRadioButtonCaption(1, BuilderText(2024).c_str());
        navigator->SetRadioButtonCaption(2, BuilderText(2026).c_str());
        navigator->SetApplyButtonCaption(BuilderText(2081).c_str());
        return true;
    } catch (...) {
        throw KorviaException(BuilderText(kTextNavigatorInit), 0,
                              "PageNavigatorWrapper::Initialize -- caught an unknown exception while initializing page "
                              "navigator control");
    }
}

// The flag is set before OnInitDialog runs, so a nested call during the build returns at once
// instead of creating the widgets twice. It also means that a build that throws is not tried
// again.
void BuilderPage::EnsureWindow() {
    if (initialised_) return;
    initialised_ = true;
    OnInitDialog();
}

// Without a sheet Apply stays disabled. An existing protocol needs just canApply, while a new one
// also has to pass the sheet's IsValidPG, so the answer can change while the user works on another
// page.
bool BuilderPage::ApplyAllowed(bool canApply) const {
    return canApply && sheet_ && (!sheet_->IsNewHp() || sheet_->IsValidPG());
}

// Called by each page's OnInitDialog, which adds the result to its layout and then uses navigator_
// for the Apply state. The callbacks test sheet_ when they fire, not when they are registered.
PageNavigatorCtrl* BuilderPage::MakeNavigator() {
    navigator_ = new PageNavigatorCtrl(this);
    navigator_->AdviseNavigate([this](long index) {
        if (sheet_) sheet_->NavigateFromPage(static_cast<int>(index));
    });
    navigator_->AdviseApply([this] {
        if (sheet_) sheet_->OnApplyHP();
    });
    try {
        InitializePageNavigator(navigator_);
    } catch (const KorviaException& e) {
        // A failed set-up is reported but not passed on, so the page still gets its navigator and
        // can finish building.
        if (sheet_) sheet_->prompts.message(e.GetMessage(), BuilderText(kTextErrorCaption), kIconError);
    }
    return navigator_;
}

void BuilderPage::Message(unsigned textId, const std::string& caption, int icon) const {
    if (sheet_) sheet_->prompts.message(BuilderText(textId), caption, icon);
}

// ---- the definition page

const std::vector<std::string>& HPWizDefinitionPage::Modalities() {
    // Static, so the returned reference stays valid for callers. The order here is not the one
    // shown, since OnInitDialog sorts a copy for the combo box.
    static const std::vector<std::string> list = {"MR", "CR", "DX", "CT", "MG", "PT", "NM",
                                                  "US", "RF", "XA", "ES", "RT", "OT"};
    return list;
}

HPWizDefinitionPage::HPWizDefinitionPage(xmlNodePtr definitionSequence, bool canApply)
    : BuilderPage(0), sequence_(definitionSequence), canApply_(canApply) {
    setObjectName("definitionPage");
}

void HPWizDefinitionPage::PageMessage(unsigned id) const { Message(id, BuilderText(kTextErrorCaption), kIconWarning); }

void HPWizDefinitionPage::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    modality_ = new QComboBox(this);
    modality_->setObjectName("modality");
    QStringList sorted;
    for (const std::string& m : Modalities()) sorted << Q(m);
    sorted.sort();
    modality_->addItems(sorted);
    // Qt selects the first entry when items are added to an empty combo box. Clearing that keeps
    // "nothing chosen" distinct until Load picks the modality.
    modality_->setCurrentIndex(-1);
    form->addRow(T(2201), modality_);
    description_ = new QLineEdit(this);
    description_->setObjectName("studyDescription");
    form->addRow(T(2202), description_);
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("descriptions");
    // Several rows can be selected at once, so deleting handles a list of rows, while updating
    // insists on exactly one.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    addButton = new QPushButton(T(2203), this);
    deleteButton = new QPushButton(T(2204), this);
    updateButton = new QPushButton(T(2205), this);
    for (QPushButton* b : {addButton, deleteButton, updateButton}) {
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    layout->addWidget(MakeNavigator());
    connect(addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(updateButton, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChange(); });
    // The signals are connected before Load runs, so rows and text set while loading already drive
    // the buttons.
    connect(description_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });

    navigator_->EnableApplyButton(ApplyAllowed(canApply_) ? controls::kVariantTrue : controls::kVariantFalse);
    try {
        Load();
    } catch (const KorviaException& e) {
        // Load turns every failure into a KorviaException, so this one handler is enough. The page
        // stays open with whatever was filled in before the failure.
        if (sheet_) sheet_->prompts.message(e.GetMessage(), BuilderText(kTextErrorCaption), kIconError);
    }
}

void HPWizDefinitionPage::OnSetActive() {
    if (sheet_) sheet_->SetWizardButtons(HPWizPropertySheet::kNext);
    if (!navigator_) return;
    // The index must agree with the one the constructor hands to BuilderPage, which is 0 for this
    // page.
    if (Failed(navigator_->CheckActivePage(0)) && sheet_)
        sheet_->prompts.message(BuilderText(kTextCheckPage), BuilderText(kTextErrorCaption), kIconError);
    // Asked again on each activation because, for a new protocol, the sheet's verdict may have
    // changed since the page was last shown.
    navigator_->EnableApplyButton(ApplyAllowed(canApply_) ? controls::kVariantTrue : controls::kVariantFalse);
}

// Collects modalities and descriptions over all definitions first and fills the widgets
// afterwards. It also changes the document, because the primary study attribute is removed as it
// is read.
void HPWizDefinitionPage::Load() {
    try {
        if (!sequence_) return;
        // A set, so a description repeated under several modalities is listed once, and the list
        // starts in sorted rather than document order. Save later writes the descriptions in list
        // order.
        std::set<std::string> descriptions;
        std::string primary;
        bool primaryFound = false;
        const bool isNew = sheet_ && sheet_->IsNewHp();
        for (xmlNodePtr definition : SelectNodes(sequence_, "hp:Definition")) {
            std::string modality = GetAttribute(definition, "Modality").value_or("");
            // This default lives in memory only; the definition's own attribute is not touched
            // until Save.
            if (isNew && modality.empty()) modality = "MR";
            // Keeps each modality once, in the order first met. Save walks this list when the user
            // leaves several modalities in place.
            if (std::find(loadedModalities_.begin(), loadedModalities_.end(), modality) == loadedModalities_.end())
                loadedModalities_.push_back(modality);
            if (auto d = GetAttribute(definition, "StudyDescription"); d && !d->empty()) descriptions.insert(*d);
            if (!primaryFound) {
                if (auto p = GetAttribute(definition, "PrimaryStudyStudyDescription")) {
                    primary = *p;
                    primaryFound = true;
                }
            }
            // Removed from every definition, not just the one that supplied the value. From here
            // on the value serves only to preselect a row below.
            RemoveAttribute(definition, "PrimaryStudyStudyDescription");
        }
        std::set<std::string> distinct(loadedModalities_.begin(), loadedModalities_.end());
        if (distinct.size() <= 1) {
            const std::string wanted = distinct.empty() ? std::string() : *distinct.begin();
            for (int i = 0; i < modality_->count(); ++i)
                if (BeginsIgnoringCase(modality_->itemText(i).toStdString(), wanted)) {
                    modality_->setCurrentIndex(i);
                    break;
                }
        } else {
            // The combo box can show one modality, so with several it is left empty. Save takes
            // that empty choice as a wish to keep them all.
            PageMessage(kTextManyModalities);
            modality_->setCurrentIndex(-1);
        }
        for (const std::string& d : descriptions) list_->addItem(Q(d));
        if (primaryFound) {
            for (int i = 0; i < list_->count(); ++i) {
                if (!BeginsIgnoringCase(list_->item(i)->text().toStdString(), primary)) continue;
                if (list_->item(i)->text().toStdString() == primary) {
                    list_->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
                    OnSelectionChange();
                }
                break;
            }
        }
        UpdateButtons();
    } catch (const KorviaException&) {
        // Passed on unchanged so that its specific text reaches the user instead of the general
        // ones below.
        throw;
    } catch (const ComError& e) {
        throw KorviaException(BuilderText(kTextLoadCom), 0, std::string("HPWizDefinitionPage::Load --> ") + e.what());
    } catch (...) {
        throw KorviaException(BuilderText(kTextUnknown), 0, "HPWizDefinitionPage::Load --> caught an unknown exception");
    }
}

// Reduces the definitions to one template per modality, then multiplies each by the listed
// descriptions. For example, MR/Head, MR/Neck and CT/Head with no modality chosen keep the first
// and third as templates; with Head and Neck in the list, the result is MR/Head, MR/Neck, CT/Head,
// CT/Neck. Without a window nothing was edited, so the document is left alone.
void HPWizDefinitionPage::Save() {
    if (!HasWindow()) return;
    try {
        std::vector<xmlNodePtr> definitions = sequence_ ? SelectNodes(sequence_, "hp:Definition") : std::vector<xmlNodePtr>{};
        // At least one definition is required, because new ones are made by copying and none is
        // built from scratch.
        if (definitions.empty())
            throw KorviaException(BuilderText(kTextSaveNode), 0, "HPWizDefinitionPage::Save --> definitionlist->Getlength() < 1");
        std::string modality;
        const bool chosen = GetModality(modality) && !modality.empty();
        // The templates a definition is made from: the first definition of each modality the
        // protocol was read with, unless the user chose one modality (then the first definition).
        std::vector<xmlNodePtr> templates;
        if (chosen || loadedModalities_.size() < 2) {
            templates.push_back(definitions.front());
            // A message only; saving goes on afterwards.
            if (!chosen) PageMessage(kTextNoModality);
            SetAttribute(definitions.front(), "Modality", modality);
        } else {
            for (const std::string& m : loadedModalities_)
                for (xmlNodePtr d : definitions)
                    if (GetAttribute(d, "Modality").value_or("") == m) {
                        templates.push_back(d);
                        break;
                    }
        }
        // Runs after all templates are picked, since removal takes nodes out of the document. The
        // vector is a snapshot, so removing nodes does not disturb the loop.
        for (xmlNodePtr d : definitions)
            if (std::find(templates.begin(), templates.end(), d) == templates.end()) RemoveNode(d);
        std::list<std::string> descriptions;
        GetStudyDescriptions(descriptions);
        for (xmlNodePtr t : templates) {
            if (descriptions.empty()) {
                // An empty list means the definition is not tied to a description, so the
                // attribute is dropped rather than written empty.
                RemoveAttribute(t, "StudyDescription");
                continue;
            }
            SetAttribute(t, "StudyDescription", descriptions.front());
        }
        // one definition per description after each template's first, in list order
        for (xmlNodePtr t : templates) {
            xmlNodePtr after = t;
            // The first description already sits on the template, so copying starts at the second.
            // For an empty list the step is 0, because advancing past the end would be undefined.
            for (auto it = std::next(descriptions.begin(), descriptions.empty() ? 0 : 1); it != descriptions.end(); ++it) {
                // A deep copy of the template, so its modality and child elements carry over and
                // only the description differs.
                xmlNodePtr copy = xmlDocCopyNode(t, t->doc, 1);
                SetAttribute(copy, "StudyDescription", *it);
                // Moving the insertion point to the new node keeps list order: with A, B, C the
                // template holds A, B follows it and C follows B. Inserting after the template
                // each time would give A, C, B.
                after = xmlAddNextSibling(after, copy);
            }
        }
    } catch (const KorviaException&) {
        throw;
    } catch (const ComError& e) {
        throw KorviaException(BuilderText(kTextSaveCom), 0, std::string("HPWizDefinitionPage::Save --> ") + e.what());
    } catch (...) {
        throw KorviaException(BuilderText(kTextUnknown), 0, "HPWizDefinitionPage::Save --> caught an unknown exception");
    }
}

// False means there is no window to ask. True with an empty string means the user has chosen
// nothing, which is why Save tests both.
bool HPWizDefinitionPage::GetModality(std::string& modality) const {
    if (!HasWindow()) return false;
    modality = modality_->currentIndex() >= 0 ? modality_->currentText().toStdString() : std::string();
    return true;
}

bool HPWizDefinitionPage::GetStudyDescriptions(std::list<std::string>& descriptions) const {
    if (!HasWindow()) return false;
    descriptions.clear();
    for (int i = 0; i < list_->count(); ++i) descriptions.push_back(list_->item(i)->text().toStdString());
    return true;
}

// Rows come back in ascending order, which OnDelete relies on.
std::vector<int> HPWizDefinitionPage::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->isSelected()) rows.push_back(i);
    return rows;
}

// Adding needs text in the field; updating needs text and exactly one selected row.
void HPWizDefinitionPage::UpdateButtons() {
    const bool text = !description_->text().isEmpty();
    addButton->setEnabled(text);
    updateButton->setEnabled(text && SelectedRows().size() == 1);
}

void HPWizDefinitionPage::UpdateSelectionButtons() {
    const std::size_t n = SelectedRows().size();
    deleteButton->setEnabled(n >= 1);
    updateButton->setEnabled(n == 1);
}

// Copies a single selected row into the edit field so it can be changed. With several rows or
// none, the field keeps its text.
void HPWizDefinitionPage::OnSelectionChange() {
    UpdateSelectionButtons();
    const std::vector<int> rows = SelectedRows();
    if (rows.size() == 1) {
        // The current row need not be a selected one. If rows 1 and 3 are selected and a
        // Ctrl-click deselects row 3, the current row is 3 but the text must come from row 1.
        const int caret = list_->currentRow() >= 0 && list_->item(list_->currentRow())->isSelected() ? list_->currentRow() : rows.front();
        description_->setText(list_->item(caret)->text());
    }
    // Must come after UpdateSelectionButtons, which enables the update button without looking at
    // the text; this call adds that condition.
    UpdateButtons();
}

// Descriptions must differ by more than letter case. A refused text stays in the field so the user
// can correct it.
void HPWizDefinitionPage::OnAdd() {
    const std::string text = description_->text().toStdString();
    if (text.empty()) return PageMessage(kTextEmptyDescription);
    for (int i = 0; i < list_->count(); ++i)
        if (SameIgnoringCase(list_->item(i)->text().toStdString(), text)) return PageMessage(kTextDuplicate);
    list_->addItem(Q(text));
    description_->clear();
    UpdateButtons();
}

void HPWizDefinitionPage::OnDelete() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // Works from the last row upwards, because taking a row out shifts the ones below it. takeItem
    // hands ownership to the caller, hence the delete.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete list_->takeItem(*it);
    list_->clearSelection();
    // After a single deletion the row that moved up is selected: deleting row 1 of 4 selects the
    // new row 1. Deleting the last row, or several rows, selects the new last row. An emptied list
    // gives -1, which clears the field below.
    int next = rows.size() == 1 && rows.front() < list_->count() ? rows.front() : list_->count() - 1;
    if (next >= 0) {
        list_->setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
        description_->setText(list_->item(next)->text());
    } else {
        description_->clear();
    }
    UpdateButtons();
}

void HPWizDefinitionPage::OnUpdate() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) return PageMessage(kTextSelectOne);
    const int caret = rows.front();
    const std::string text = description_->text().toStdString();
    // Finds the first row already holding this text, ignoring case. No such row means the selected
    // one is renamed; a match in another row is refused as a duplicate.
    int equal = -1;
    for (int i = 0; i < list_->count(); ++i)
        if (SameIgnoringCase(list_->item(i)->text().toStdString(), text)) {
            equal = i;
            break;
        }
    if (equal < 0) list_->item(caret)->setText(Q(text));
    else if (equal != caret) return PageMessage(kTextDuplicate);
    list_->setCurrentRow(caret, QItemSelectionModel::ClearAndSelect);
    UpdateSelectionButtons();
}

// ---- the saving page

HPWizSavingPage::HPWizSavingPage(xmlNodePtr protocol, bool canApply, const bool* priorsRemoved)
    : BuilderPage(2), protocol_(protocol), priorsRemoved_(priorsRemoved), canApply_(canApply) {
    setObjectName("savingPage");
}

// Works before the page has been opened, when the name still comes from the document; afterwards
// the edited text counts, saved or not.
std::string HPWizSavingPage::ProtocolName() const {
    return nameEdit ? nameEdit->text().toStdString() : GetAttribute(protocol_, "Name").value_or("");
}

void HPWizSavingPage::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName("protocolName");
    descriptionEdit = new QLineEdit(this);
    descriptionEdit->setObjectName("protocolDescription");
    createdByEdit = new QLineEdit(this);
    createdByEdit->setReadOnly(true);
    levelCombo = new QComboBox(this);
    levelCombo->addItems({"SINGLE_USER", "SITE_DEFAULT"});
    form->addRow(T(2206), nameEdit);
    form->addRow(T(2207), descriptionEdit);
    form->addRow(T(2208), createdByEdit);
    form->addRow(T(2209), levelCombo);
    layout->addLayout(form);
    auto* box = new QGroupBox(this);
    auto* modes = new QVBoxLayout(box);
    doNotSave = new QRadioButton(T(2210), box);
    createNew = new QRadioButton(T(2211), box);
    update = new QRadioButton(T(2212), box);
    saveAsFile = new QCheckBox(T(2213), box);
    for (QWidget* w : std::initializer_list<QWidget*>{doNotSave, createNew, update, saveAsFile}) modes->addWidget(w);
    layout->addWidget(box);
    layout->addStretch(1);
    layout->addWidget(MakeNavigator());
    // The radio buttons use clicked, which setChecked does not emit, so code that checks one must
    // set saveMode_ itself, as done at the end of this method. The check box uses toggled, which
    // reports both kinds of change.
    connect(createNew, &QRadioButton::clicked, this, [this] { saveMode_ = kCreateNew; });
    connect(update, &QRadioButton::clicked, this, [this] { saveMode_ = kUpdate; });
    connect(doNotSave, &QRadioButton::clicked, this, [this] { OnDoNotSave(); });
    connect(saveAsFile, &QCheckBox::toggled, this, [this](bool on) { saveAsFile_ = on; });

    navigator_->EnableApplyButton(ApplyAllowed(canApply_) ? controls::kVariantTrue : controls::kVariantFalse);
    loadedName_ = GetAttribute(protocol_, "Name").value_or("");
    createdBy_ = GetAttribute(protocol_, "CreatedBy").value_or("");
    nameEdit->setText(Q(loadedName_));
    descriptionEdit->setText(Q(GetAttribute(protocol_, "Description").value_or("")));
    createdByEdit->setText(Q(createdBy_));
    const std::string level = GetAttribute(protocol_, "Level").value_or("");
    // A level may be stored as the localized text or as the fixed keyword, and a missing one
    // counts as single user. Any other value selects SITE_DEFAULT.
    levelCombo->setCurrentIndex(level.empty() || level == BuilderText(kTextSingleUser) || level == "SINGLE_USER" ? 0 : 1);
    if (!sheet_) return;
    // Decides whether updating is permitted, ignoring case in the user name. It is worked out once
    // here, so ValidateSave needs this method to have run.
    isCreator_ = Lower(sheet_->GetCurrentUser()) == Lower(createdBy_);
    if (!sheet_->IsNewHp() && !sheet_->IsCreateNewContinue()) {
        // Updating is preselected only for the protocol's creator, and only while no priors were
        // removed. The flag is read through a pointer, so ValidateSave sees its value at that
        // later time.
        const bool updateIt = !*priorsRemoved_ && isCreator_;
        (updateIt ? update : createNew)->setChecked(true);
        saveMode_ = updateIt ? kUpdate : kCreateNew;
    } else {
        // There is no stored protocol of the user's to overwrite in this case, so creating a new
        // one is the starting choice and updating cannot be picked.
        update->setEnabled(false);
        createNew->setChecked(true);
        saveMode_ = kCreateNew;
    }
}

void HPWizSavingPage::OnSetActive() {
    if (sheet_) sheet_->SetWizardButtons(HPWizPropertySheet::kBack | HPWizPropertySheet::kFinish);
    if (!navigator_) return;
    if (Failed(navigator_->CheckActivePage(2)) && sheet_)
        sheet_->prompts.message(BuilderText(kTextSetPage), BuilderText(kTextErrorCaption), kIconError);
    navigator_->EnableApplyButton(ApplyAllowed(canApply_) ? controls::kVariantTrue : controls::kVariantFalse);
}

// Choosing not to save turns the file export on so that the work is kept somewhere. The user can
// clear the box again, and ValidateSave then asks for confirmation.
void HPWizSavingPage::OnDoNotSave() {
    saveMode_ = kDoNotSave;
    if (!saveAsFile->isChecked()) saveAsFile->setChecked(true);
    saveAsFile_ = true;
}

// Returns false so that ValidateSave can report and refuse in one statement.
bool HPWizSavingPage::Error(unsigned id) {
    Message(id, BuilderText(kTextWarningCaption), kIconError);
    return false;
}

// Checks run from the broadest to the most specific and stop at the first refusal. Questions to
// the user count as refused when there is no sheet to ask them.
bool HPWizSavingPage::ValidateSave() {
    // The user may never have opened this page, yet the fields, the save mode and the creator flag
    // are all set while it is built.
    EnsureWindow();
    // Nothing at all would be kept, so the remaining checks don't apply and the user's answer
    // decides.
    if (saveMode_ == kDoNotSave && !saveAsFile_)
        return sheet_ && sheet_->prompts.askYesNo(BuilderText(kTextLoseWork), BuilderText(kTextWarningCaption));
    const std::string name = nameEdit->text().toStdString();
    if (name.empty()) return Error(kTextNeedName);
    if (saveMode_ == kUpdate && !isCreator_) return Error(kTextNotCreator);
    // Creating a new protocol needs a name other than the loaded one, ignoring case: with "Knee"
    // loaded, "KNEE" is refused and "Knee 2" accepted. Updating may keep the name, and so may a
    // protocol for which IsCreateNewContinue holds.
    if (!SameIgnoringCase(name, loadedName_) || (sheet_ && sheet_->IsCreateNewContinue()) || saveMode_ != kCreateNew) {
        // Updating after priors were removed is allowed, but only once the user confirms it.
        if (*priorsRemoved_ && saveMode_ == kUpdate)
            return sheet_ && sheet_->prompts.askYesNo(BuilderText(kTextPriorsUpdate), BuilderText(kTextWarningCaption));
        return true;
    }
    return Error(kTextUniqueName);
}

// Writes the fields that differ from the document and returns whether any did. A missing attribute
// reads as empty, so an empty field does not create one. False also stands for a page without a
// window.
bool HPWizSavingPage::UpdateProtocolAttributes() {
    if (!HasWindow()) return false;
    bool changed = false;
    const std::pair<const char*, std::string> values[] = {{"Name", nameEdit->text().toStdString()},
                                                          {"Description", descriptionEdit->text().toStdString()},
                                                          {"Level", levelCombo->currentText().toStdString()}};
    for (const auto& [attribute, text] : values) {
        if (SameIgnoringCase(GetAttribute(protocol_, attribute).value_or(""), text)) continue;
        SetAttribute(protocol_, attribute, text);
        changed = true;
    }
    return changed;
}

}  // namespace korvia::protocols::builder
