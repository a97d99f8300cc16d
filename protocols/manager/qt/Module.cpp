// libProtocolDesk.so: the manager behind HpManager, made by the exported CreateHpManager. The
// viewer loads the library on the first use of the manager, keeps the one manager until it ends
// and drives it only through the interface.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <new>

#include "ManagerDialog.h"
#include "korvia/protocols/manager/HpManager.h"

namespace korvia::protocols::desk {

namespace {

class KvHpManager final : public HpManager {
public:
    KvHpManager(const std::string& user, HPSubscriber* subscriber, QWidget* parent) {
        try {
            dialog_ = new CHpManagerDlg(user, subscriber, parent);
        } catch (const std::bad_alloc&) {
            dialog_ = nullptr;
        }
    }
    ~KvHpManager() override { delete dialog_.data(); }

    int IsVisible() override { return dialog_ && dialog_->isVisible() ? 1 : 0; }
    bool HasFocus() override {
        QWidget* focus = QApplication::focusWidget();
        return dialog_ && focus && (focus == dialog_ || dialog_->isAncestorOf(focus));
    }
    int Show(int command) override {
        if (!dialog_) return 0;
        const int was = dialog_->isVisible() ? 1 : 0;
        if (command == 0) {
            dialog_->hide();
            return was;
        }
        if (command == 5 && dialog_->Controller().IsUserChanged()) dialog_->Controller().ReloadForUser();
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
        return was;
    }
    bool SetCurrentUser(const std::string& name) override {
        if (!dialog_) return false;
        dialog_->Controller().StoreCurrentUser(name);
        return true;
    }
    bool SetSubscriber(HPSubscriber* subscriber) override {
        if (!dialog_) return false;
        dialog_->Controller().SetSubscriber(subscriber);
        return true;
    }
    void SetServerSettingChanged(bool changed) override {
        if (dialog_ && changed) dialog_->Controller().SetServerSettingChanged();
    }
    void EnableApply(bool enable) override {
        if (!dialog_) return;
        dialog_->Controller().EnableApply(enable);
        dialog_->Refresh();
    }
    void RefreshList() override {
        if (dialog_) dialog_->Controller().RefreshList();
    }
    void UpdateBuilderButton() override {
        if (!dialog_) return;
        dialog_->Controller().UpdateBuilderButton();
        dialog_->Refresh();
    }

private:
    QPointer<CHpManagerDlg> dialog_;
};

}  // namespace

}  // namespace korvia::protocols::desk

extern "C" __attribute__((visibility("default"))) korvia::protocols::HpManager* CreateHpManager(
    const std::string* currentUser, korvia::protocols::HPSubscriber* subscriber, korvia::protocols::WindowHandle parent) {
    try {
        return new korvia::protocols::desk::KvHpManager(currentUser ? *currentUser : std::string(), subscriber,
                                                        static_cast<QWidget*>(parent));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
