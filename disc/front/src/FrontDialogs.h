// The Qt side of DiscFront: message boxes, the setup dialog with its two pages, the layout
// manager, the disk space dialog, and the name edit that refuses characters of no file name.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QWidget>
#include <memory>

#include "korvia/disc/DiscFront.h"
#include "FrontRecords.h"

class QTreeWidget;
class QTreeWidgetItem;
class QComboBox;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QSocketNotifier;
class QLabel;

namespace korvia::disc {

class COtherFilesModel;
class CSetupModel;
class CSpaceCheck;

std::unique_ptr<IFrontMessages> MakeQtMessages();
std::unique_ptr<IFrontDialogs> MakeQtDialogs(IFrontMessages& messages);
// Retry/Cancel with an error icon: true for Retry.
bool AskRetryBox(const std::string& text);

// An edit that takes no " * / < > ? \ | when typed; a colon passes. Pasted text is checked by the
// code that uses the name.
class CEditWindowsFileName : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class COtherFilesPage : public QWidget {
public:
    COtherFilesPage(COtherFilesModel& model, IFrontMessages& messages, QWidget* parent);
    ~COtherFilesPage() override;
    void Refresh();
    QTreeWidget* TreeWidget() const { return tree_; }

    void dropEvent(QDropEvent* event) override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;

private:
    void RebuildTree();
    void RebuildList();
    void UpdateButtons();
    void Watch();
    COtherFilesModel& model_;
    IFrontMessages& messages_;
    QComboBox* structures_;
    QTreeWidget* tree_;
    QPushButton *layout_, *addFolder_, *copyFolder_, *removeFolder_, *copyFiles_, *removeFile_, *emptyFolder_;
    QSocketNotifier* notifier_ = nullptr;
    int watched_ = -1;
    bool rebuilding_ = false;
};

class CCDSetupDlg : public QDialog {
public:
    CCDSetupDlg(CSetupModel& model, IFrontMessages& messages, QWidget* parent = nullptr);
    ~CCDSetupDlg() override;
    void Pull();
    void Push();
    QTreeWidget* ImageTree() const { return images_; }

protected:
    void reject() override;

private:
    void BuildImageTree();
    void OnRemove();
    void OnRemoveAll();
    void OnContinue();
    CSetupModel& model_;
    IFrontMessages& messages_;
    std::unique_ptr<COtherFilesModel> otherFiles_;
    COtherFilesPage* otherPage_ = nullptr;
    QTreeWidget* images_;
    QPushButton *remove_, *removeAll_;
    QLineEdit *required_, *capacity_, *title_, *anonName_;
    QCheckBox *anonymize_, *viewer_, *limitProfile_, *keyImages_, *removePackage_, *removeOther_, *beep_, *eject_,
        *autorun_;
    QRadioButton *ihe_, *keep_, *burn_, *create_, *test_, *cd_, *dvd_;
    bool pushing_ = false;
};

}  // namespace korvia::disc
