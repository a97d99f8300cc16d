// The login dialog: its model (sources, preselection, result) and the widget offscreen.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "LoginDialog.h"
#include "LoginFactory.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace korvia::login {
namespace {

QApplication& App() { return korvia::test::QtApp(); }

std::vector<CGateKeeper*> Keepers(std::vector<std::unique_ptr<CGateKeeper>>& owned,
                                  std::initializer_list<std::pair<const char*, int>> entries) {
    std::vector<CGateKeeper*> list;
    for (auto [name, flag] : entries) {
        if (!name) {
            list.push_back(nullptr);
            continue;
        }
        owned.push_back(std::make_unique<CGateKeeper>(name));
        owned.back()->m_default = flag;
        list.push_back(owned.back().get());
    }
    return list;
}

TEST(LoginDialogModel, SortsSkipsNullsAndPreselectsTheFirstDefaultInHostOrder) {
    std::vector<std::unique_ptr<CGateKeeper>> owned;
    auto list = Keepers(owned, {{"Zeta", 1}, {nullptr, 0}, {"Alpha", 0}, {"Mid", 1}});
    LoginDialogModel model(&list, "alice", true, false);
    ASSERT_EQ(model.Items().size(), 3u);
    EXPECT_EQ(model.Items()[0].name, "Alpha");
    EXPECT_EQ(model.Items()[0].index, 2u) << "item data keep the host's positions";
    EXPECT_EQ(model.Items()[2].name, "Zeta");
    EXPECT_EQ(model.Selected(), 2) << "Zeta is first in host order, though last when sorted";
    EXPECT_TRUE(model.FocusOnPassword());

    auto result = model.Confirm("  alice \t", " pass ", 1);
    EXPECT_EQ(result.user, "alice");
    EXPECT_EQ(result.password, " pass ");
    EXPECT_EQ(result.chosen, list[3]);
    EXPECT_EQ(model.Confirm("alice", "", -1).chosen, nullptr) << "no selection, no gatekeeper";

    auto plain = Keepers(owned, {{"B", 0}, {"A", 0}});
    EXPECT_EQ(LoginDialogModel(&plain, "", true, false).Selected(), 0);
    EXPECT_EQ(LoginDialogModel(nullptr, "", true, false).Selected(), -1);
}

TEST(LoginDialogModel, StartsWithTheSessionUserWhenNoNameIsGiven) {
    test::ScopedEnv user("USERNAME", "radiologist");
    LoginDialogModel model(nullptr, "", false, false);
    EXPECT_EQ(model.InitialUser(), "radiologist");
    EXPECT_FALSE(model.FocusOnPassword());
    EXPECT_EQ(LoginDialogModel(nullptr, "given", false, false).InitialUser(), "given");
}

TEST(LoginDialogModel, ReadsTheAdministratorSwitches) {
    test::TempRoot root;
    EXPECT_FALSE(LoginDialogModel::AdminKeyWritable()) << "no Admin key";
    EXPECT_FALSE(LoginDialogModel::AuthenticationBypassed());
    auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey);
    EXPECT_TRUE(LoginDialogModel::AdminKeyWritable());
    admin->SetDword("Bypass Authentication", 0);
    EXPECT_FALSE(LoginDialogModel::AuthenticationBypassed());
    admin->SetDword("Bypass Authentication", 1);
    EXPECT_TRUE(LoginDialogModel::AuthenticationBypassed());
}

TEST(LoginDialog, BypassHidesTheSourcesButKeepsThePassword) {
    test::TempRoot root;
    App();
    std::vector<std::unique_ptr<CGateKeeper>> owned;
    auto list = Keepers(owned, {{"Here", 0}});
    LoginDialogModel bypassed(&list, "alice", false, true);
    CLoginDlg dialog(bypassed, nullptr);
    EXPECT_FALSE(dialog.Sources()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.PasswordBox()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.SettingsButton()->isVisibleTo(&dialog)) << "only administrators see the settings";
    EXPECT_EQ(dialog.Picture().size(), QSize(759, 357)) << "no SignOn.bmp: the built-in picture";
    EXPECT_EQ(dialog.size(), QSize(759, 357));

    LoginDialogModel normal(&list, "", true, false);
    CLoginDlg full(normal, nullptr);
    EXPECT_TRUE(full.Sources()->isVisibleTo(&full));
    EXPECT_TRUE(full.SettingsButton()->isVisibleTo(&full));
}

TEST(LoginDialog, FactoryReportsEachWayOut) {
    test::TempRoot root;
    platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey);
    App();
    CSignOnFactory factory;
    std::vector<std::unique_ptr<CGateKeeper>> owned;
    auto list = Keepers(owned, {{"Here", 0}, {"There", 1}});
    struct Way {
        const char* press;  // "ok", "exit", "settings", "escape"
        bool confirmed;
        int result;
    };
    for (Way way : {Way{"ok", true, 1}, Way{"exit", false, 2}, Way{"settings", false, 3}, Way{"escape", false, 0}}) {
        void* window = nullptr;
        void* seen = nullptr;
        QTimer::singleShot(0, [&] {
            auto* dialog = static_cast<CLoginDlg*>(window);
            ASSERT_NE(dialog, nullptr) << "the window is known while the dialog is open";
            seen = window;
            dialog->UserBox()->setText("  bob ");
            dialog->PasswordBox()->setText("hunter2");
            std::string press = way.press;
            if (press == "ok") dialog->OkButton()->click();
            if (press == "exit") dialog->ExitButton()->click();
            if (press == "settings") dialog->SettingsButton()->click();
            if (press == "escape") dialog->reject();
        });
        std::string user = "bob", password;
        CGateKeeper* chosen = nullptr;
        std::int32_t result = -1;
        EXPECT_EQ(factory.RunLoginDialog(&list, user, password, chosen, result, &window), way.confirmed) << way.press;
        EXPECT_EQ(result, way.result) << way.press;
        EXPECT_NE(seen, nullptr);
        EXPECT_EQ(window, nullptr) << "cleared when the dialog closed";
        if (way.confirmed) {
            EXPECT_EQ(user, "bob");
            EXPECT_EQ(password, "hunter2");
            EXPECT_EQ(chosen, list[1]) << "the preselected source";
        }
    }
}

}  // namespace
}  // namespace korvia::login
