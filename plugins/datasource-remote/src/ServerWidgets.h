// The Qt faces of the device list and the servers page.
#pragma once

#include <QWidget>
#include <deque>
#include <memory>
#include <vector>

#include "ServerModels.h"
#include "korvia/platform/ui/PeerWait.h"
#include "korvia/dsx/DSXConfig.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace korvia::dsxnet {

class DeviceListWidget : public QWidget {
public:
    DeviceListWidget(DeviceListModel& model, QWidget* parent = nullptr);
    void Show();
    QComboBox* TypeBox() const { return types_; }
    QTreeWidget* List() const { return list_; }
    std::string SelectedType() const;

private:
    void TakeSelection();
    DeviceListModel& model_;
    QLabel* label_;
    QComboBox* types_;
    QTreeWidget* list_;
};

class DSXRemoteDeviceCtrl final : public DSXDeviceCtrl {
public:
    DSXRemoteDeviceCtrl();
    ~DSXRemoteDeviceCtrl() override;
    QWidget* Widget() override;
    void Refresh(int selectDefaults) override;
    int SelectByAETitles(const char** aeTitles, int count) override;
    int GetFirstSelected() override { return model_.GetFirstSelected(); }
    int GetNextSelected() override { return model_.GetNextSelected(); }
    int GetSelectedCount() override { return model_.GetSelectedCount(); }
    DeviceListModel& Model() { return model_; }

private:
    DeviceListModel model_;
    DeviceListWidget* widget_ = nullptr;
};

class RemotePageWidget : public QWidget {
public:
    RemotePageWidget(RemotePageModel& model, QWidget* parent = nullptr);
    ~RemotePageWidget() override;
    void Show();
    QTreeWidget* List() const { return list_; }

private:
    void Take();
    // Test: the selected servers verified one after the other, each answer awaited without
    // holding the page's input; Cancel stops the wait.
    void StartVerify();
    void NextEcho();
    RemotePageModel& model_;
    QTreeWidget* list_;
    std::deque<RemotePageModel::Server> verifying_;  // the one awaited first
    std::unique_ptr<platform::ui::PeerWait> wait_;  // Test's; Add, Update and Delete held
    QLineEdit *description_, *aeTitle_, *host_, *port_;
    QComboBox* type_;
    QCheckBox *default_, *autoUpdate_, *useLocal_, *useRemote_;
    QLabel* status_;
};

class CRemotePage final : public DSXPropertyPage {
public:
    QWidget* Create(QWidget* parent) override;
    void OnOK() override { model_.OnOK(); }
    int IsModified() override { return model_.modified; }
    RemotePageModel& Model() { return model_; }

private:
    RemotePageModel model_;
};

}  // namespace korvia::dsxnet
