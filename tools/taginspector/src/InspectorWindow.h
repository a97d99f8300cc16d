// TagInspector's main window: the toolbar commands, the "File listing" tab with the data-set
// grid, the Delete key, the right-button insert menu and dropped files.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "DataSetItemModel.h"
#include "DataSetModel.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace korvia::taginspector {

// "Insert a new tag": group, element, type and the looked-up description.
class InsertDialog : public QDialog {
public:
    explicit InsertDialog(QWidget* parent = nullptr);
    void Lookup();
    QString Group() const;
    QString Element() const;
    QString Type() const;
    void Clear();

private:
    QLineEdit *group_, *element_;
    QComboBox* type_;
    QLabel* description_;
    QPushButton* ok_;
};

class InspectorWindow : public QMainWindow {
public:
    InspectorWindow(int applicationID, DataSetModel::MessageSink message);

    void OpenFile(const QString& path);
    void SaveAs(const QString& path);
    void Reload();
    void SetEditMode(bool on);
    void InsertTag(const QString& group, const QString& element, const QString& type);

    DataSetModel& Model() { return model_; }
    DataSetItemModel& ItemModel() { return *items_; }
    QTreeView& Grid() { return *grid_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ShowMenu(const QPoint& position);

    DataSetModel model_;
    std::unique_ptr<DataSetItemModel> items_;
    QTreeView* grid_ = nullptr;
    QAction* editAction_ = nullptr;
    InsertDialog* insert_ = nullptr;
    QString filePath_;
};

}  // namespace korvia::taginspector
