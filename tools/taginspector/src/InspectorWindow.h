// TagInspector's main window: the toolbar commands, the "File listing" tab with the data-set
// grid, the Delete key, the right-button insert menu and dropped files.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "DataSetItemModel.h"
#include "DataSetModel.h"
#include "TreeGridView.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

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

// The waiting window of loading, reloading and saving ("Processing..  42%").
class WaitingDialog : public QDialog, public ProgressSink {
public:
    explicit WaitingDialog(QWidget* parent = nullptr);
    void Show(const std::string& text, bool withBar) override;
    void SetPercent(int percent) override;
    void Hide() override;
    QLabel* text = nullptr;
    QProgressBar* bar = nullptr;
    int shown = 0;  // how often it was shown (tests)

private:
    void Paint();
    std::string base_;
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
    TreeGridView& Grid() { return *grid_; }
    WaitingDialog& Waiting() { return *waiting_; }
    QAction& AboutAction() { return *about_; }
    // F1: the help page; false (after the message) when it cannot be shown.
    bool ShowHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool DeleteSelected(const QModelIndex& index);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ShowMenu(const QPoint& position);

    DataSetModel model_;
    std::unique_ptr<DataSetItemModel> items_;
    TreeGridView* grid_ = nullptr;
    QAction* editAction_ = nullptr;
    QAction* about_ = nullptr;
    WaitingDialog* waiting_ = nullptr;
    DataSetModel::MessageSink message_;
    InsertDialog* insert_ = nullptr;
    QString filePath_;
};

}  // namespace korvia::taginspector
