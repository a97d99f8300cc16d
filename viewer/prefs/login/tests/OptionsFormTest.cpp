// The login settings dialog offscreen: the list from the table, commands through the form,
// the bypass box written at once, OK saving the rest.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "LoginOptionsForm.h"
#include "TestApp.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::login {
namespace {

using platform::Hive;
using platform::RegistryKey;

// Builds the login settings dialog over a table held in a vector, works its widgets as a user
// would, and checks the table, the form and the Admin values. The Add button reaches the table at
// once and the bypass box writes on the click, while the timeout and the limited review boxes wait
// for Save.
struct Table : LoginSourceTable {
    std::vector<LoginSourceEntry> rows{{1, {"Site", "SITE", "DOMAIN"}}};
    std::optional<std::vector<LoginSourceEntry>> Rows() override { return rows; }
    bool Add(const LoginSourceRow& row) override {
        // The seeded row has key 1, so the next gets 2. Remove erases nothing here, so keys taken
        // from the size stay unique.
        rows.push_back({static_cast<std::int32_t>(rows.size()) + 1, row});
        return true;
    }
    bool Replace(std::int32_t, const LoginSourceRow&) override { return true; }
    bool Remove(std::int32_t) override { return true; }
};

struct Silent : LoginUiQuestions {
    std::vector<std::string> messages;
    void Message(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::pair<std::string, std::string>> AskCredentials() override { return std::nullopt; }
    void ShowException(const std::string&, const std::string&, const std::string&) override {}
};

TEST(LoginSettingsDialog, ShowsTheTableAndSavesOnOK) {
    korvia::test::TempRoot root;
    // The bypass box can be written only if the Admin key exists.
    RegistryKey::Create(Hive::LocalMachine, kAdminKey);
    // Qt needs its application object before the first widget is made.
    test::App();
    Table table;
    Silent questions;
    CLoginSettingsDlg dialog({&table, &questions, OpenLoginPlugin, {}, {}});
    LoginOptionsForm* form = dialog.Form();
    ASSERT_EQ(form->List()->topLevelItemCount(), 1);
    EXPECT_EQ(form->Description()->text(), "Site") << "the first entry is shown";
    EXPECT_TRUE(form->DeleteButton()->isEnabled());

    form->Description()->setText("Web");
    form->Domain()->setText("https://127.0.0.1/authentication.asmx?wsdl");
    form->Type()->setCurrentText("CARAVEL");
    form->AddButton()->click();
    EXPECT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(form->List()->topLevelItemCount(), 2);
    form->Description()->clear();
    form->AddButton()->click();
    EXPECT_EQ(questions.messages, std::vector<std::string>{"All fields must be completed."});

    form->BypassAutomated()->click();
    EXPECT_TRUE(CLoginManager::IsLoginBypassedWhenAutomated()) << "written at once";
    // Save limits 75 to 60 minutes, shows that in the box and stores 60 * 60 = 3600 seconds.
    form->TimeoutMinutes()->setText("75");
    // Box 0 adds bit 0 to the 62 that applies when nothing is stored, giving 63, all six bits.
    form->Limited()[0]->setChecked(true);
    EXPECT_TRUE(form->Limited()[3]->isEnabled());
    form->Save();
    EXPECT_EQ(form->TimeoutMinutes()->text(), "60");
    EXPECT_EQ(ReadAdminDword("Login Timeout Period"), 3600u);
    EXPECT_EQ(ReadAdminDword("Limited Review Mode"), 63u);
}

}  // namespace
}  // namespace korvia::viewer::login
