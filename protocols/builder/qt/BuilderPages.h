// The builder's three pages and the navigator set-up they share. Each page is made by the sheet
// with its part of the protocol; its controls exist from its first showing ("its window"), when
// it loads its part, and it writes the part back only once they exist.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/builder/HPWizPropertySheet.h"
#include "korvia/protocols/builder/PgPageModel.h"
#include "korvia/protocols/controls/PageNavigatorCtrl.h"
#include "PresentationGroupListCtrl.h"
#include "WizardList.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QGridLayout;
class QFrame;
class QFileDialog;
class QTabWidget;
class QTreeWidget;

namespace korvia::protocols::builder {

using controls::PageNavigatorCtrl;

// A text of the builder's table for a widget.
QString T(unsigned id);

// The Save As dialog of an export, on the protocol's name: it asks before replacing a file,
// with the ".xml" a typed name gets.
std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const std::string& name);

// Font ("Font" of the settings, else Arial) at 12 points, the three page captions and Preview.
// Throws KorviaException (2078).
bool InitializePageNavigator(PageNavigatorCtrl* navigator);

// The parts every page has: its sheet, its navigator and its first-showing.
class BuilderPage : public QWidget {
public:
    explicit BuilderPage(int index) : index_(index) {}
    bool HasWindow() const { return initialised_; }
    // Runs the page's initialisation on first need.
    void EnsureWindow();
    virtual void OnSetActive() = 0;
    HPWizPropertySheet* Sheet() const { return sheet_; }
    void SetSheet(HPWizPropertySheet* sheet) { sheet_ = sheet; }
    PageNavigatorCtrl* Navigator() const { return navigator_; }
    // Apply is offered when the viewer can take the protocol and the layouts are valid.
    bool ApplyAllowed(bool canApply) const;

protected:
    virtual void OnInitDialog() = 0;
    // The navigator at the bottom of the page, its events to the sheet.
    PageNavigatorCtrl* MakeNavigator();
    void Message(unsigned textId, const std::string& caption, int icon) const;
    int index_;
    HPWizPropertySheet* sheet_ = nullptr;
    PageNavigatorCtrl* navigator_ = nullptr;
    bool initialised_ = false;
};

class HPWizDefinitionPage : public BuilderPage {
public:
    static const std::vector<std::string>& Modalities();

    HPWizDefinitionPage(xmlNodePtr definitionSequence, bool canApply);
    void Save();
    bool GetModality(std::string& modality) const;
    bool GetStudyDescriptions(std::list<std::string>& descriptions) const;
    void OnSetActive() override;

    // The controls, for the tests.
    QComboBox* ModalityCombo() const { return modality_; }
    QLineEdit* DescriptionEdit() const { return description_; }
    QListWidget* DescriptionList() const { return list_; }
    QPushButton *addButton = nullptr, *deleteButton = nullptr, *updateButton = nullptr;

    void OnAdd();
    void OnDelete();
    void OnUpdate();
    void OnSelectionChange();

private:
    void OnInitDialog() override;
    void Load();
    void UpdateButtons();
    void UpdateSelectionButtons();
    void PageMessage(unsigned id) const;
    std::vector<int> SelectedRows() const;

    xmlNodePtr sequence_;
    bool canApply_;
    QComboBox* modality_ = nullptr;
    QLineEdit* description_ = nullptr;
    QListWidget* list_ = nullptr;
    // The distinct modalities the protocol was read with, in order; more than one and none chosen
    // keeps each of them on saving.
    std::vector<std::string> loadedModalities_;
};

class HPWizSavingPage : public BuilderPage {
public:
    HPWizSavingPage(xmlNodePtr protocol, bool canApply, const bool* priorsRemoved);
    bool ValidateSave();
    bool UpdateProtocolAttributes();
    void OnSetActive() override;
    int SaveMode() const { return saveMode_; }
    bool SaveAsFile() const { return saveAsFile_; }
    std::string ProtocolName() const;

    QLineEdit *nameEdit = nullptr, *descriptionEdit = nullptr, *createdByEdit = nullptr;
    QComboBox* levelCombo = nullptr;
    QRadioButton *doNotSave = nullptr, *createNew = nullptr, *update = nullptr;
    QCheckBox* saveAsFile = nullptr;

private:
    void OnInitDialog() override;
    void OnDoNotSave();
    bool Error(unsigned id);

    int saveMode_ = 1;
    bool saveAsFile_ = false;
    xmlNodePtr protocol_;
    const bool* priorsRemoved_;
    bool isCreator_ = true;
    bool canApply_;
    std::string loadedName_, createdBy_;
};

class GridView;
class HPWizPgPage;

// The pages of the display-set sheet below the grid; each lists one aspect of the display sets.
enum DisplaySetAspect : int { kStudySelection = 0, kFilterOperations = 1, kPresentationIntent = 2 };

class DisplaySetPage : public QWidget {
public:
    DisplaySetPage(HPWizPgPage* owner, DisplaySetAspect aspect) : owner_(owner), aspect_(aspect) {}
    DisplaySetAspect Aspect() const { return aspect_; }
    virtual void FillList() = 0;
    // Ticks the row of that number (unticks the others).
    virtual void CheckItemByNumber(int number, bool tick) = 0;

protected:
    HPWizPgPage* owner_;
    DisplaySetAspect aspect_;
};

// The image sets (which study and series a viewport shows) and a "Blank" row.
class HPWizStudySel : public DisplaySetPage {
public:
    HPWizStudySel(HPWizPgPage* owner, std::list<NsHPWizardIS::ImageSet>* imageSets);
    void FillList() override;
    void CheckItemByNumber(int number, bool tick) override;
    NsHPWizardIS::ImageSet* FindImageSet(unsigned number);
    unsigned NextImageSetNumber() const;
    std::string ImageSetText(const NsHPWizardIS::ImageSet* set) const;
    void SetImageSets(std::list<NsHPWizardIS::ImageSet>* imageSets) { imageSets_ = imageSets; }
    // The user's operations on a row (its number; -1: an empty place).
    void OnItemCheckChanged(int row, bool ticked);
    void OnItemClicked(int number);
    void OnEditItem(int number);
    HPWizListCtrl* List() const { return list_; }
    // Runs the editor; replaced by the tests.
    std::function<bool(NsHPWizardIS::ImageSet& set, bool& blankChosen)> runEditor;

private:
    std::list<NsHPWizardIS::ImageSet>* imageSets_;
    HPWizListCtrl* list_;
};

// Which study an image set takes: by description, modality and place among the priors, or none.
class EditStudySelDlg : public QDialog {
public:
    static const std::vector<std::string>& Operators();
    EditStudySelDlg(QWidget* parent, NsHPWizardIS::ImageSet* set);
    // The rows' ticks and texts (row 0 Blank, 1 StudyDescription, 2 Modality, 3 Prior).
    void Tick(int row);
    bool Ticked(int row) const;
    void SetCell(int row, int column, const std::string& text);
    std::string Cell(int row, int column) const;
    // OK: the image set rewritten.
    void Accept();
    bool blankChosen = false;

private:
    NsHPWizardIS::ImageSet* set_;
    HPWizListCtrl* list_;
};

// The distinct filter-operation sets of the display sets (which series or images a viewport
// takes); the first is the default set, number 0, without operations.
class HPWizFilterOps : public DisplaySetPage {
public:
    HPWizFilterOps(HPWizPgPage* owner, std::list<NsHPWizardPG::PresentationGroup>& groups);
    void BuildFilterTable(std::list<NsHPWizardPG::PresentationGroup>& groups);
    void FillList() override;
    void CheckItemByNumber(int number, bool tick) override;
    NsHPWizardPG::FilterOperations* FindFilterOperations(int number);
    int NextFilterNumber() const;
    void OnItemCheckChanged(int row, bool ticked);
    void OnEditItem(int number);
    std::list<NsHPWizardPG::FilterOperations>& Table() { return table_; }
    HPWizListCtrl* List() const { return list_; }
    xmlNodePtr filterTagValues = nullptr;
    // Runs the editor on the set; true for OK. Replaced by the tests.
    std::function<bool(NsHPWizardPG::FilterOperations& set, bool& blankChosen)> runEditor;

private:
    std::list<NsHPWizardPG::FilterOperations> table_;
    HPWizListCtrl* list_;
};

// The distinct presentation intents of the display sets; the first is the default, number 0.
class HPWizPresIntent : public DisplaySetPage {
public:
    HPWizPresIntent(HPWizPgPage* owner, std::list<NsHPWizardPG::PresentationGroup>& groups);
    void BuildIntentTable(std::list<NsHPWizardPG::PresentationGroup>& groups);
    void FillList() override;
    void CheckItemByNumber(int number, bool tick) override;
    NsHPWizardPG::PresentationIntent* FindIntent(int number);
    int NextIntentNumber() const;
    void OnItemCheckChanged(int row, bool ticked);
    void OnEditItem(int number);
    std::list<NsHPWizardPG::PresentationIntent>& Table() { return table_; }
    HPWizListCtrl* List() const { return list_; }
    // Runs the editor on the intent; true when it was applied. Replaced by the tests.
    std::function<bool(NsHPWizardPG::PresentationIntent& intent)> runEditor;

private:
    std::list<NsHPWizardPG::PresentationIntent> table_;
    HPWizListCtrl* list_;
};

// Which images of an image set a display set shows: a row per known attribute, and Blank.
class EditFilterOpsDlg : public QDialog {
public:
    static const std::map<std::string, std::string>& AttributeRepresentations();
    static std::vector<std::string> OperatorsOf(const std::string& attribute);
    EditFilterOpsDlg(QWidget* parent, xmlNodePtr filterTagValues, NsHPWizardPG::FilterOperations* target);
    int RowOf(const std::string& attribute) const;
    void Tick(int row);
    bool Ticked(int row) const;
    void SetCell(int row, int column, const std::string& text);
    std::string Cell(int row, int column) const;
    void SetDescription(const std::string& text);
    void Accept();
    bool blankChosen = false;
    const NsHPWizardPG::FilterOperations& Working() const { return working_; }

private:
    void RowChanged(int row);
    NsHPWizardPG::FilterOperations* target_;
    NsHPWizardPG::FilterOperations working_;
    HPWizListCtrl* list_;
    QLineEdit* description_;
};

// The presentation-intent editor's values without its window: what the controls show and how
// they are read into an intent and back.
struct IntentForm {
    enum Window : int { kWindowDefault, kWindowCustom, kWindowNamed, kWindowNone };
    enum Zoom : int { kZoomPlain, kZoomCustom, kZoomPixel };
    static const std::vector<std::string>& EdgeCodes();
    // An invalid code becomes empty; a pair on one body axis loses its second code.
    static void NormalizeEdges(std::string& first, std::string& second);

    // The working intent into the values (the loading also settles the intent's enable flags).
    void Load(NsHPWizardPG::PresentationIntent& working);
    // The values into the intent, out-of-range ones clamped first (then `clamped` is set).
    void Save(NsHPWizardPG::PresentationIntent& working, bool& clamped);
    // A newly chosen edge; an invalid pair clears the other one.
    void ChooseEdge(bool right, const std::string& code);
    // The VOI LUT buttons: what belongs to the choices not taken is emptied.
    void ChooseWindow(int choice);
    // The zoom buttons: pixel for pixel empties the percent, Full viewport sets 100, Custom sets
    // 100 only when nothing was typed.
    void ChooseZoom(int mode);
    // The orientation buttons: Default turns the flip, rotation and edges back.
    void ChooseOrientation(bool custom);
    bool EdgesValid() const;

    std::string description;
    int window = kWindowDefault;
    std::string windowWidth, windowCenter, lutName;
    bool dataLut = false;
    int zoom = kZoomPlain;
    std::string zoomText;
    int rows = 1, columns = 1;
    bool customOrientation = false;
    int rotation = 0;
    bool flip = false;
    std::string rightEdge, bottomEdge;
    bool shutter = false, overlayOff = false, invert = false;
};

class EditPresIntentDlg : public QDialog {
public:
    EditPresIntentDlg(QWidget* parent, NsHPWizardPG::PresentationIntent* target);
    ~EditPresIntentDlg() override;
    IntentForm& Form() { return form_; }
    void ShowForm();
    // False when the rows or columns are no number (the other values are read all the same).
    bool ReadForm();
    // OK: the values stored into the target (`applied`); out-of-range values are told. Rows or
    // columns that are no number are told, nothing is stored and the dialog stays open.
    void Accept();
    bool applied = false;

private:
    // The working copy saved and stored into the target; false without a target or when the
    // controls could not be read (then told).
    bool Apply(bool readable);
    NsHPWizardPG::PresentationIntent* target_;
    NsHPWizardPG::PresentationIntent working_;
    IntentForm form_;
    struct Controls;
    std::unique_ptr<Controls> controls_;
};

class HPWizPgPage : public BuilderPage {
public:
    static constexpr unsigned kMaxRows = 4, kMaxColumns = 8;

    HPWizPgPage(xmlNodePtr pgSequence, xmlNodePtr isSequence, HPSubscriber* subscriber, bool canApply, bool isNew);
    ~HPWizPgPage() override;
    void OnSetActive() override;
    void UpdateXML() { model_->UpdateXML(); }
    int GetSelectedLayoutIndex() const;
    // Capture is offered while the viewer has a study to capture from; asked again whenever the
    // builder's window comes to the front.
    void UpdateCaptureButton();
    bool CurrentIsResidual() const { return currentIsResidual_; }
    bool relatedStudiesRemoved = false;
    HPWizPgPageModel& Model() { return *model_; }
    std::list<NsHPWizardPG::PresentationGroup>& Groups() { return model_->presentationGroups; }
    std::list<NsHPWizardIS::ImageSet>& ImageSets() { return model_->imageSets; }

    // The user's operations.
    void OnNewLayout();
    void OnCopyLayout();
    void OnDeleteLayout();
    void OnMoveLayout(bool up);
    void OnCapture();
    void SelectLayout(int row);
    void SetRowsColumns(unsigned rows, unsigned columns);
    void RenameLayout(int row, const std::string& name);

    // For the viewports and the display-set pages.
    GridView* View(unsigned row, unsigned column) const;
    std::vector<GridView*> SelectedViews();
    std::size_t SelectedCount() { return SelectedViews().size(); }
    GridView* FirstSelectedView();
    void AddSelectedView(GridView* view);
    void RemoveSelectedView(GridView* view);
    void SelectOnlyView(GridView* view);
    void CheckSelectionInActivePage(bool check);
    void ShowDisplaySetPages(GridView* view, bool rebuild);
    void ShowViewportName();
    void StoreViewsInScreen(bool readName);
    void SetDragStart(const QPoint& screen) { dragStart_ = screen; }
    void SetDragEnd(Qt::KeyboardModifiers keys, const QPoint& screen);
    int GetActivePageChoices(GridView* view, std::vector<int>& numbers, std::vector<std::string>& texts);
    // The choice at `index` of the menu whose entries had `numbers`.
    void ApplyActivePageItemToView(GridView* view, int index, const std::vector<int>& numbers);
    const NsHPWizardIS::ImageSet* FindImageSetByNumber(unsigned number) const;
    bool GetSheetDefinitionInfo(std::string& modality, std::list<std::string>& descriptions) const;
    void SelectViewsWithValue(int value);
    // Study selection: the image-set number given (0 or none: Blank).
    void AssignToSelectedViews(int value, bool assign);
    void ReplaceItemInAllDisplaySets(int number, int replacement);
    void AssignFilterOperations(const NsHPWizardPG::FilterOperations* record, bool assign);
    void AssignPresentationIntent(const NsHPWizardPG::PresentationIntent* record, bool assign);
    void ReplaceFilterOperations(int number, const NsHPWizardPG::FilterOperations& record);
    void ReplacePresentationIntent(int number, const NsHPWizardPG::PresentationIntent& record);
    HPWizFilterOps* FilterOperationsPage() const { return filterOps_; }
    HPWizPresIntent* PresentationIntentPage() const { return presIntent_; }
    void RedrawViews(bool selectedOnly);
    DisplaySetAspect ActiveAspect() const;
    int ValueOf(GridView* view, DisplaySetAspect aspect) const;
    HPWizStudySel* StudySelectionPage() const { return studySel_; }
    QTabWidget* DisplaySetSheet() const { return sheetTabs_; }

    PresentationGroupListCtrl* LayoutList() const { return list_; }
    QPushButton *newButton = nullptr, *copyButton = nullptr, *deleteButton = nullptr, *upButton = nullptr,
                *downButton = nullptr, *captureButton = nullptr;
    QSpinBox *rowsSpin = nullptr, *columnsSpin = nullptr;
    QLineEdit* viewportName = nullptr;

private:
    void OnInitDialog() override;
    void FillList();
    void UpdateControls();
    void ResetViews();
    void FillViewsFromScreen();
    void LayoutGrid();
    void RenumberLayoutNames();
    void OnViewSelectionChanged();
    NsHPWizardPG::PresentationGroup* GroupOfRow(int row);
    void InsertGroup(std::list<NsHPWizardPG::PresentationGroup>::iterator before, NsHPWizardPG::PresentationGroup group,
                     int row);
    GridView* ViewAt(const QPoint& screen) const;
    void SetImageSetNumber(GridView* view, int number);

    std::unique_ptr<HPWizPgPageModel> model_;
    HPSubscriber* subscriber_;
    bool applyEnabled_;
    bool currentIsResidual_ = false;
    NsHPWizardPG::PresentationGroup* mpCurPG = nullptr;
    unsigned rows_ = 1, columns_ = 1;
    PresentationGroupListCtrl* list_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QFrame* gridFrame_ = nullptr;
    std::vector<GridView*> views_;  // row-major, kMaxRows x kMaxColumns
    std::vector<GridView*> selectedViews_;
    QTabWidget* sheetTabs_ = nullptr;
    HPWizStudySel* studySel_ = nullptr;
    HPWizFilterOps* filterOps_ = nullptr;
    HPWizPresIntent* presIntent_ = nullptr;
    QPoint dragStart_;
    xmlNodePtr filterTagValues_ = nullptr;
    bool filling_ = false;
};

}  // namespace korvia::protocols::builder
