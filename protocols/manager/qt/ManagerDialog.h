// The protocol manager's window: a modeless, resizable dialog over ManagerController. The filter
// fields, the action buttons and the protocol list show the controller's state; every event goes
// to the controller. Closing only hides it.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "korvia/protocols/manager/ManagerController.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace korvia::protocols::desk {

class CHpManagerDlg : public QDialog, public ManagerView {
public:
    CHpManagerDlg(const std::string& currentUser, HPSubscriber* subscriber, QWidget* parent,
                  ServerSettingReader readSetting = HPServerBridge::ReadServerSetting);
    ~CHpManagerDlg() override;

    ManagerController& Controller() { return *controller_; }
    Filter ReadFilter() const;
    void WriteFilter(const Filter& filter);
    QTreeWidget* List() const { return list_; }

    // ManagerView
    bool ShowException(const KorviaException& exception, const std::string& context, int icon, const std::string& caption,
                       bool retry) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    bool EditProtocolText(std::string& text) override;
    int AskImportConflict(const std::string& message, const std::string& protocolName) override;
    std::optional<std::string> ChooseExportFile() override;
    std::vector<std::string> ChooseImportPaths() override;
    void HideWindow() override { hide(); }
    WindowHandle Handle() override { return static_cast<QWidget*>(this); }
    void Refresh() override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void reject() override { hide(); }

private:
    void Build();
    void FillList();

    std::unique_ptr<ManagerController> controller_;
    QLineEdit *name_ = nullptr, *createdBy_ = nullptr, *region_ = nullptr, *description_ = nullptr;
    QComboBox *laterality_ = nullptr, *modality_ = nullptr;
    QSpinBox *priors_ = nullptr, *grayscale_ = nullptr, *colour_ = nullptr;
    QCheckBox *fromBox_ = nullptr, *toBox_ = nullptr;
    QDateEdit *from_ = nullptr, *to_ = nullptr;
    QPushButton *preview_ = nullptr, *apply_ = nullptr, *delete_ = nullptr, *import_ = nullptr, *export_ = nullptr,
                *edit_ = nullptr, *associate_ = nullptr, *dissociate_ = nullptr, *builder_ = nullptr;
    QTreeWidget* list_ = nullptr;
    std::unique_ptr<class CHpEditDialog> editor_;
    bool filling_ = false;
    Filter written_;
    std::vector<Row> shown_;
    std::vector<int> shownSelection_;
};

}  // namespace korvia::protocols::desk
