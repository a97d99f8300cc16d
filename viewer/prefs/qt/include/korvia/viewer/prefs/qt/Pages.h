// The pages of the options dialog built here: the per-modality page with its nested pages (the
// advanced tree among them), the general page, the DICOM page and the visualization services page.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/OptionsTree.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvia::viewer::prefs::qt {

// The widget of one nested per-modality page; shows its model's values again on Refresh.
class UserPageView : public QWidget {
public:
    using QWidget::QWidget;
    virtual void Refresh() = 0;
};

// The nested pages by name, in their order: the W/L presets, layout and advanced pages, then
// the overlay page only while the administrator lets the user edit the overlay.
std::vector<std::string> NestedPageNames(bool userEditsOverlay);

class AdvancedPageWidget : public UserPageView {
public:
    AdvancedPageWidget(CAdvancedPage& page, QWidget* parent = nullptr);
    void Refresh() override;
    QTreeWidget* Tree() const { return tree_; }
    QTreeWidgetItem* ItemOf(int index) const { return items_.at(index); }
    int IndexOf(QTreeWidgetItem* item) const;

private:
    CAdvancedPage& page_;
    QTreeWidget* tree_;
    std::map<int, QTreeWidgetItem*> items_;
};

class UserPrefsPageWidget : public OptionsPageWidget {
public:
    // The nested pages not built here are disabled tabs until a page of their name is added.
    explicit UserPrefsPageWidget(const std::string& initialModality, QWidget* parent = nullptr);
    std::string Name() const override { return model_.Name(); }
    bool Load() override;
    bool Apply() override { return model_.Apply(); }
    // The page and its view; the model owns the page, the nested sheet the view. A page takes
    // the place of the disabled tab of its name, else it comes last.
    void AddNestedPage(std::unique_ptr<CUserPage> page, UserPageView* view, bool enabled = true);
    CUserPrefsPage& Model() { return model_; }
    QComboBox* ModalityBox() const { return box_; }
    QTabWidget* Nested() const { return nested_; }
    AdvancedPageWidget* Advanced() const { return advanced_; }

private:
    void RefreshActive();
    CUserPrefsPage model_;
    QComboBox* box_;
    QTabWidget* nested_;
    std::vector<UserPageView*> views_;
    AdvancedPageWidget* advanced_ = nullptr;
};

class ServicesPageWidget : public OptionsPageWidget {
public:
    explicit ServicesPageWidget(QWidget* parent = nullptr);
    std::string Name() const override { return "Visualization Services"; }
    bool Load() override;
    bool Apply() override;
    VisualizationServicesModel& Model() { return model_; }
    QLineEdit* WebHost() const { return webHost_; }
    QLineEdit* Address(int kind) const { return address_[kind]; }
    QCheckBox* Tcp(int kind) const { return tcp_[kind]; }
    QCheckBox* Use(int kind) const { return use_[kind]; }
    QLineEdit* RemotingHost() const { return remotingHost_; }
    QLineEdit* Channel() const { return channel_; }
    QPushButton* TestButton(int kind) const { return test_[kind]; }
    QLabel* Result() const { return result_; }
    void Show();

private:
    void Take();
    QtNotice notice_{this};
    VisualizationServicesModel model_{&notice_};
    QLineEdit *webHost_, *remotingHost_, *channel_;
    QLineEdit* address_[3];
    QCheckBox* use_[3];
    QCheckBox* tcp_[3];
    QPushButton* test_[3];
    QLabel* result_;
    bool showing_ = false, loaded_ = false;
};

class GeneralPageWidget : public OptionsPageWidget {
public:
    explicit GeneralPageWidget(QWidget* parent = nullptr);
    std::string Name() const override { return "Preferences"; }
    bool Load() override;
    bool Apply() override;
    PreferencesModel& Model() { return model_; }
    QLineEdit* TopLevelName() const { return topName_; }
    QCheckBox* TopLevel() const { return topLevel_; }
    QLineEdit* CdFolder() const { return cdFolder_; }
    QRadioButton* ThumbnailMode(int mode) const { return modes_[mode]; }
    QComboBox* ThumbnailCombo(int which) const { return combos_[which]; }
    QCheckBox* KeyImageAppend() const { return append_; }

private:
    void Take();
    void ShowThumbnailMode();
    QtNotice notice_{this};
    PreferencesModel model_;
    QRadioButton* modes_[3];   // rows × columns, maximum rows, maximum columns
    QComboBox* combos_[4];     // rows, columns, maximum rows, maximum columns
    QCheckBox *append_, *saveKeys_, *shortMenu_;
    GeneralSettings settings_;
    QRadioButton *single_, *dual_, *mb_, *percent_;
    QCheckBox *refresh_, *onTop_, *topLevel_, *warn_;
    QLineEdit *cdFolder_, *cdCapacity_, *dvdCapacity_, *topName_, *preloading_;
    QComboBox* speed_;
    QSpinBox* threshold_;
};

class DicomPageWidget : public OptionsPageWidget {
public:
    explicit DicomPageWidget(QWidget* parent = nullptr);
    std::string Name() const override { return "DICOM"; }
    bool Load() override;
    bool Apply() override;

private:
    QCheckBox *wildcard_, *slow_;
};

}  // namespace korvia::viewer::prefs::qt
