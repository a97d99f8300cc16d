// The toolbar property sheet: the customisation page and one modality page per offered modality
// as tabs, with OK, Cancel and Apply. The pages' models do the work; the widgets show them and
// forward the user's input. User-interface thread only.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>
#include <memory>
#include <vector>

#include "korvia/viewer/customize/CustomizePage.h"

class QCheckBox;
class QLabel;
class QRadioButton;
class QToolButton;

namespace korvia::viewer::kit::qt {
class CBmpTxtButton;
}

namespace korvia::viewer::customize::qt {

class CToolBarPropSheet;

// Shows one page tree: its entries with their images and, for the modality pages, check images.
void ShowTree(QTreeWidget& widget, const ToolBarTree& tree, const ui::ImageList& images, bool checks);
// The indices count rows of the widget, so the path fits a ToolBarTree only while the widget still
// shows that tree as ShowTree filled it. A root gives child -1, a null item a default path.
TreePath PathOf(const QTreeWidget& widget, const QTreeWidgetItem* item);

// View of the customisation page. It holds a reference to the model, which must live as long as
// the widget is used, and Sync redraws the controls from that model.
class CustomizePageWidget : public QWidget {
public:
    CustomizePageWidget(CToolBarCustomizeDlg& page, QWidget* parent);
    void Sync();
    QTreeWidget* CurrentTree() const { return current_; }
    QTreeWidget* AvailableTree() const { return available_; }
    QPushButton* Button(int id) const;
    // The index is the modality's number, not its place on the page, and must lie between 0 and
    // kModalityCount - 1. Modalities without a page have a box here too, but a hidden one.
    QCheckBox* ModalityBox(int index) const { return modalities_[static_cast<std::size_t>(index)]; }

private:
    void Selected(bool current);
    CToolBarCustomizeDlg& page_;
    QTreeWidget *current_, *available_;
    // Keyed by control id. Sync reaches 1003, 1004, 1006, 1007 and 1018 through operator[], so the
    // constructor must have made these five.
    std::map<int, QPushButton*> buttons_;
    std::array<QRadioButton*, 5> radios_{};
    QCheckBox *lock_, *ctrl_, *alt_, *shift_, *all_;
    QLabel* accel_;
    std::array<QCheckBox*, ui::kModalityCount> modalities_{};
    std::array<kit::qt::CBmpTxtButton*, 4> arrows_{};
    // True while Sync runs, so that the selection handlers ignore changes which Sync itself makes.
    bool syncing_ = false;
};

// View of one modality page. Its current tree has check boxes, and a tick there ends in the
// model's OnToggleAutoSelect.
class ModalityPageWidget : public QWidget {
public:
    ModalityPageWidget(CModalityToolBarPage& page, QWidget* parent);
    void Sync();
    QTreeWidget* CurrentTree() const { return current_; }
    QTreeWidget* AvailableTree() const { return available_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CModalityToolBarPage& page_;
    QTreeWidget *current_, *available_;
    QPushButton *add_, *remove_;
    bool syncing_ = false;
};

class CToolBarPropSheet : public QDialog, private PageHost {
public:
    // The outer host answers for the frame (its accelerators, the reload, the texts).
    CToolBarPropSheet(ui::CToolBarManager& manager, PageHost& frame, const QString& caption, QWidget* parent,
                      int firstPage = 0);
    ~CToolBarPropSheet() override;

    int PageCount() const { return tabs_->count(); }
    QTabWidget* Tabs() const { return tabs_; }
    CToolBarCustomizeDlg& Customize() { return *customize_; }
    CustomizePageWidget* CustomizeWidget() const { return customizeWidget_; }
    ModalityPageWidget* ModalityWidget(int i) const { return modalityWidgets_[static_cast<std::size_t>(i)]; }
    // Modality i stands on tab i + 1, because tab 0 is the customisation page.
    CModalityToolBarPage& ModalityPage(int i) { return *modalityPages_[static_cast<std::size_t>(i)]; }
    QPushButton* ApplyButton() const { return apply_; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Activate(int index);
    void Apply();
    // PageHost
    std::optional<Accelerator> AskAccelerator() override;
    int AskMouseMoveKey(const std::string& prompt) override;
    void Message(const std::string& text, bool stop) override;
    bool HasMainWindow() const override { return frame_.HasMainWindow(); }
    bool IsFrameAccelerator(int key) const override { return frame_.IsFrameAccelerator(key); }
    void RecalcLayout() override { frame_.RecalcLayout(); }
    void SetModified() override;
    void ReloadConfiguration(ui::CToolBarManager& manager) override { frame_.ReloadConfiguration(manager); }
    std::string Text(unsigned id) const override { return frame_.Text(id); }

    // Must outlive the sheet, since most host calls of the pages are passed on to it.
    PageHost& frame_;
    // The sheet owns the models, while the widgets belong to their Qt parents. The models are
    // destroyed before the widgets, which go with the QDialog base, so a widget's destructor must
    // not use its page.
    std::unique_ptr<CToolBarCustomizeDlg> customize_;
    std::vector<std::unique_ptr<CModalityToolBarPage>> modalityPages_;
    CustomizePageWidget* customizeWidget_;
    std::vector<ModalityPageWidget*> modalityWidgets_;
    // One flag per tab, set when the tab is first activated. Apply passes over modality pages
    // whose flag is still false.
    std::vector<bool> activated_;
    QTabWidget* tabs_;
    QPushButton *ok_, *cancel_, *apply_;
};

}  // namespace korvia::viewer::customize::qt
