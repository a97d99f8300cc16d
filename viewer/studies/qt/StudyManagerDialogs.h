// The study manager's windows over its controller: the dialog with its search fields and one
// list per data source, the server-unreachable question, the disk-usage warning and the share
// dialog.
#pragma once

#include <QStyledItemDelegate>
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QDialog>
#include <QPointer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "korvia/viewer/kit/qt/Drawing.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/kit/qt/TreeListCtrl.h"
#include "korvia/viewer/studies/ShareEditor.h"
#include "korvia/viewer/studies/LoadProgress.h"
#include "korvia/viewer/studies/StudyManager.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace korvia::viewer::studies {

// One tab's study rows as a table.
// The study list drawn as the tree list's master: its first column (in display order) indented
// for the plus or minus box, minus on the study whose series the series list shows, and the
// asterisk on the first study picked.
class StudyTreeDelegate : public QStyledItemDelegate {
public:
    StudyTreeDelegate(QTableView* view, StudyListModel& list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // What a row shows: the minus (its series listed), the asterisk (heads the selection).
    bool ShowsMinus(int row) const;
    bool ShowsAsterisk(int row) const;

private:
    bool FirstColumn(const QModelIndex& index) const;
    QTableView* view_;
    StudyListModel& list_;
};

class StudyTableModel : public QAbstractTableModel {
public:
    explicit StudyTableModel(StudyListModel& list, QObject* parent = nullptr) : QAbstractTableModel(parent), list_(list) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : list_.RowCount(); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.Columns().size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;
    // Called before a sort: a list still coming in is whole first.
    std::function<void()> beforeSort;
    void Reload() {
        beginResetModel();
        endResetModel();
    }

private:
    StudyListModel& list_;
};

class ServerUnreachableDialog : public QDialog {
public:
    ServerUnreachableDialog(const QString& address, const QString& port, const QString& description,
                            QWidget* parent = nullptr);
    UnreachableAnswer Answer() const;
    QRadioButton* Choice(int index) const { return choices_[static_cast<std::size_t>(index)]; }
    QSpinBox* Minutes() const { return minutes_; }

protected:
    void closeEvent(QCloseEvent* event) override;  // the close box answers like OK

private:
    std::array<QRadioButton*, 4> choices_{};
    QSpinBox* minutes_ = nullptr;
};

class DiskUsageDialog : public QDialog {
public:
    explicit DiskUsageDialog(QWidget* parent = nullptr);
    bool DoNotShowAgain() const;
    QCheckBox* Silence() const { return silence_; }

private:
    QCheckBox* silence_ = nullptr;
};

class ShareDialog : public QDialog {
public:
    // Only the first patient is shown and changed.
    ShareDialog(ShareEditor& editor, const std::vector<SharePatient>& patients, std::string grantedBy,
                QWidget* parent = nullptr);
    QListWidget* Partners() const { return partners_; }
    void accept() override;

private:
    ShareEditor& editor_;
    std::string grantedBy_;
    QListWidget* partners_ = nullptr;
};

// The answers of the study manager's questions, as message boxes and the dialogs above.
class DialogPrompts : public StudyPrompts {
public:
    explicit DialogPrompts(QWidget* parent) : parent_(parent) {}
    void Message(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    Answer AskYesNoCancel(unsigned textId) override;
    UnreachableAnswer AskServerUnreachable(const std::string& address, const std::string& port,
                                           const std::string& description) override;
    void ShowException(const KorviaException& error, const std::string& context) override;
    void ShowShareDialog(const std::vector<SharePatient>& patients) override;
    bool ShowDiskWarning() override;
    bool ShowOfflineStudies(unsigned textId, const std::vector<DSXStudyRecord>& studies) override;
    // The share dialog needs the index and the viewer user; without them sharing says so.
    ShareEditor* shareEditor = nullptr;
    std::string userName;

private:
    QWidget* parent_;
};

// The floating window of a study's image loading: its text with the percentage, a bar and a
// cancel button; Escape cancels too.
// The progress window of a study's images loading, with its percentage in the caption.
class FloatingProgressWindow : public korvia::viewer::kit::qt::CProgressWnd, public ProgressWindow {
public:
    explicit FloatingProgressWindow(QWidget* parent = nullptr);
    void Show() override;
    void Hide() override { CProgressWnd::Hide(); }
    void SetRange(int low, int high) override { CProgressWnd::SetRange(low, high, 1); }
    void SetPosition(int position) override { SetPos(position); }
    void SetText(const std::string& text) override;
    void Step() override { StepIt(); }
    bool ProcessMessages() override;
    void ResetCancelled() override { ResetDisplay(); }
    void SetTitle(const std::string& title) override;
    QString Title() const { return windowTitle(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The user's profile preferences as the study manager keeps its tab state there.
class TabStatePreferences {
public:
    virtual ~TabStatePreferences() = default;
    virtual int GetInt(int group, int element, int fallback) = 0;
    virtual void SetInt(int group, int element, int value) = 0;
    virtual std::string GetString(int group, int element) = 0;
    virtual void SetString(int group, int element, const std::string& value) = 0;
};

class StudyManagerDialog : public QDialog {
public:
    explicit StudyManagerDialog(StudyManager& manager, QWidget* parent = nullptr);
    ~StudyManagerDialog() override;

    // Large enough for the search controls and every column of the current list.
    QSize sizeHint() const override;
    // First placement: inside `area` (the frame's series area, below its tool bars) with a margin,
    // as large as the hint where the area has the room. Until it is moved or sized by someone
    // else it follows the area, whose place settles only once the frame is laid out and shown.
    void PlaceInside(QWidget& area);
    QPushButton* OptionsButton() const { return options_; }
    QPushButton* ProtocolManagerButton() const { return protocolManager_; }
    // The frame's hanging-protocol manager: whether there is one to show, and showing it.
    std::function<bool()> protocolManagerAvailable;
    std::function<void()> openProtocolManager;
    // The filter options dialog of the current tab, run modally; unset: the button is disabled.
    std::function<void()> openOptions;
    void OnOptions();

    // The controls, for the tests.
    QLineEdit* Edit(int which) const { return edits_[static_cast<std::size_t>(which)]; }
    enum Edits { kPatientID, kFamilyName, kGivenName, kAccession, kDescription, kReferring, kEdits };
    QCheckBox* ModalityBox(int box) const { return modalities_[static_cast<std::size_t>(box)]; }
    QCheckBox* AllModalities() const { return all_; }
    QPushButton* FindButton() const { return find_; }
    QPushButton* ViewButton() const { return view_; }
    QPushButton* UserButton(int i) const { return userButtons_[static_cast<std::size_t>(i)]; }
    QTableView* List(int tab) const { return views_.at(static_cast<std::size_t>(tab)); }
    QTabWidget* Tabs() const { return tabs_; }
    QProgressBar* DiskGaugeBar() const { return gauge_; }
    korvia::viewer::kit::qt::TreeListWidget* SeriesList(int tab) const { return seriesViews_.at(static_cast<std::size_t>(tab)); }
    QCheckBox* HangingProtocols() const { return hanging_; }
    QSpinBox* PriorsEdit() const { return priors_; }
    // A tab's column order and widths as the profile keeps them ("count,order,width,..."), and
    // back; a damaged text changes nothing or only what it names.
    std::string ColumnLayoutText(int tab) const;
    void ApplyColumnLayout(int tab, const std::string& text);
    // The context menu of the current study list, built as a right click shows it.
    QMenu* BuildContextMenu(QWidget* parent);

    // Controls to the controller's search values and back.
    void TakeControls();
    void ShowControls();
    // Rebuilds the tabs from the controller.
    void RebuildTabs();
    void RefreshButtons();

    // The server button shows or hides the current tab's device list beside its studies.
    QPushButton* ServerButton() const { return server_; }
    bool IsDevicePaneShown(int tab) const;
    void ShowDevicePane(int tab, bool shown);
    // Per tab its device pane (the source's group, element 6) and its column layout (element 3),
    // and the selected source's identifier (4098, 2). Loading selects the remembered tab.
    void SaveTabState(TabStatePreferences& preferences);
    void LoadTabState(TabStatePreferences& preferences);

    // The administrator's limited review that hides the study manager: it is then never shown
    // (and hidden at once when it is).
    void SetNeverShown(bool never);
    bool NeverShown() const { return neverShown_; }
    void setVisible(bool visible) override;

    // The related-studies loader's question, from any thread: asked on this one.
    void PostLoaderMessage(unsigned message);
    FloatingProgressWindow* LoadProgressWindow() const { return progress_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnStudyRowChanged(int tab, int row);
    void ShowSeriesRows(int tab);
    // Columns narrower than what they show are widened, except those the user or the profile sized.
    void FitColumns(int tab);
    std::vector<std::vector<bool>> sizedColumns_;  // per tab and column
    // The device panels belong to their sources: taken out before the pages go.
    void ReleaseDeviceWidgets();
    void RefreshPriors();
    bool neverShown_ = false;
    void FitInto(QWidget& area);
    QPointer<QWidget> placeArea_;
    QRect placed_;
    void OnTabChanged(int index);
    void OnModalityClicked(int box);
    void OnAllModalities();
    void OnSelectionChanged();
    void ReloadList(int tab);
    // The list's chosen rows chosen in its view too (after the whole list replaced its top).
    void ShowChosenRows(int tab);
    void RunWhen(std::function<bool()> ready, std::function<void()> work, int level);
    QElapsedTimer hidden_;  // since the dialog was last hidden
    QElapsedTimer pressed_;  // the last press on a list's rows

    StudyManager& manager_;
    std::array<QLineEdit*, kEdits> edits_{};
    std::array<QCheckBox*, kModalityBoxes> modalities_{};
    QCheckBox* all_ = nullptr;
    QCheckBox* useFrom_ = nullptr;
    QCheckBox* useTo_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* readStatus_ = nullptr;
    QPushButton* find_ = nullptr;
    QLabel* searching_ = nullptr;
    QPushButton* cancelSearch_ = nullptr;
    // The searches of devices, each on a thread of its own; a cancelled one still ends there.
    struct Search {
        std::thread thread;
        std::function<void()> cancel;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Search> searches_;
    void JoinEndedSearches();
    QPushButton* view_ = nullptr;
    QPushButton* server_ = nullptr;
    QPushButton* options_ = nullptr;
    QPushButton* protocolManager_ = nullptr;
    std::vector<bool> devicePanes_;  // per tab
    std::array<QPushButton*, 5> userButtons_{};
    QTabWidget* tabs_ = nullptr;
    std::vector<QTableView*> views_;
    // The series of the study row last moved to: a detail list of the tree list.
    std::vector<std::unique_ptr<korvia::viewer::kit::CTreeListCtrl>> seriesLists_;
    std::vector<korvia::viewer::kit::qt::TreeListWidget*> seriesViews_;
    QCheckBox* hanging_ = nullptr;
    QSpinBox* priors_ = nullptr;
    std::vector<std::unique_ptr<StudyTableModel>> models_;
    korvia::viewer::kit::qt::CGradientProgressCtrl* gauge_ = nullptr;
    bool filling_ = false;
    bool tabChosen_ = false;  // a tab was made current before
    bool fitting_ = false;
    std::unique_ptr<FloatingProgressWindow> progress_;
};

}  // namespace korvia::viewer::studies
