// The template selection dialog: the index as a tree, the chosen template's texts and preview,
// Apply (also a double click on a leaf), Done and the index update. The behaviour is the
// selection model's; the dialog shows it.
#pragma once

#include <QDialog>

#include <memory>

#include "korvia/viewer/templates/TemplateSelection.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvia::viewer::templates::qt {

class TemplateSelectionDialog : public QDialog {
public:
    TemplateSelectionDialog(TemplateSelection::Target target, std::filesystem::path folder, QWidget* parent);
    ~TemplateSelectionDialog() override;

    bool AppliedAny() const { return model_->AppliedAny(); }
    TemplateSelection& Model() { return *model_; }

private:
    void Refill();
    void OnSelectionChanged();
    void ShowState();
    void OnApply();

    std::unique_ptr<TemplateSelection> model_;
    QTreeWidget* tree_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* info_[TemplateSelection::kInfoCount] = {};
    QPushButton* apply_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace korvia::viewer::templates::qt
