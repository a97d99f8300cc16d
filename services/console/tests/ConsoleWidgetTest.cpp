// The console's windows on the offscreen platform, over a fake workstation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "ConsoleTexts.h"
#include "ConsoleWidgets.h"
#include "FakeConsoleSystem.h"
#include "MessageBoxCatcher.h"
#include "ServicePassword.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace korvia::console::test {

using desktop::test::MessageBoxCatcher;

namespace {

QApplication& App() { return korvia::test::QtApp(true); }

template <class T>
T* Find(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

std::optional<std::string> StoredPassword() {
    return platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey)
        ->GetString("Service Password");
}

struct SheetTest : ::testing::Test {
    QApplication& app = App();
    korvia::test::TempRoot root;
    platform::TextTable texts = LoadConsoleTexts();
    FakeConsoleSystem system;
    ConsoleSettings settings = ConsoleSettings::Load();
    ConsolePrompt prompt = MessageBoxPrompt(nullptr);
    SettingsPages pages{system, settings, texts, prompt};
};

}  // namespace

TEST_F(SheetTest, DifferingPasswordsEmptyBothFieldsAndKeepTheSheetOnThePage) {
    SettingsSheet sheet(pages, texts);
    sheet.show();
    sheet.Tabs()->setCurrentIndex(4);
    Find<QCheckBox>(&sheet, "passwordRequired")->click();
    QTest::keyClicks(Find<QLineEdit>(&sheet, "passwordEntry"), "one");
    QTest::keyClicks(Find<QLineEdit>(&sheet, "passwordConfirm"), "two");
    MessageBoxCatcher boxes;
    sheet.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Your passwords do not match.\nPlease re-enter."});
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 4);
    EXPECT_EQ(Find<QLineEdit>(&sheet, "passwordEntry")->text(), "");
    EXPECT_EQ(Find<QLineEdit>(&sheet, "passwordConfirm")->text(), "");

    QTest::keyClicks(Find<QLineEdit>(&sheet, "passwordEntry"), "same");
    QTest::keyClicks(Find<QLineEdit>(&sheet, "passwordConfirm"), "same");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(VerifyPassword("same", *StoredPassword()));
}

TEST_F(SheetTest, ABlankAeTitleKeepsTheDicomPageAndTheSlidersStayApart) {
    SettingsSheet sheet(pages, texts);
    sheet.show();
    auto* ae = Find<QLineEdit>(&sheet, "aeTitle");
    ae->clear();
    QTest::keyClicks(ae, "   ");
    MessageBoxCatcher boxes;
    sheet.Tabs()->setCurrentIndex(2);
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{texts.Text(kTextBlankAeTitle)});

    ae->clear();
    QTest::keyClicks(ae, " KV ");
    sheet.Tabs()->setCurrentIndex(2);
    ASSERT_EQ(sheet.Tabs()->currentIndex(), 2);
    EXPECT_EQ(ae->text(), "KV") << "shown trimmed";
    auto* low = Find<QSlider>(&sheet, "lowwater");
    Find<QSlider>(&sheet, "highwater")->setValue(50);
    EXPECT_EQ(low->value(), 49);
    EXPECT_EQ(Find<QLabel>(&sheet, "lowwaterValue")->text(), "49");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ConsoleSettings stored = ConsoleSettings::Load();
    EXPECT_EQ(stored.aeTitle, "KV");
    EXPECT_EQ(stored.lowwater, 49);
    EXPECT_EQ(stored.highwater, 50);
}

TEST_F(SheetTest, OthersSeeTheSettingsButCannotChangeThem) {
    system.administrator = false;
    SettingsSheet sheet(pages, texts);
    sheet.show();
    EXPECT_FALSE(sheet.Tabs()->widget(0)->isEnabled());
    auto* box = sheet.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_NE(sheet.findChild<QLabel*>("administratorsOnly"), nullptr);
    sheet.accept();
    EXPECT_TRUE(sheet.isVisible()) << "OK does nothing";
}

TEST_F(SheetTest, ThePromptOpensOnlyForTheRightPassword) {
    PasswordDialog dialog(MakeVerifier("open sesame", 1000));
    dialog.show();
    auto* field = Find<QLineEdit>(&dialog, "password");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field, "open");
    MessageBoxCatcher boxes;
    dialog.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Password incorrect."});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(field->text(), "open") << "the entered text stays";
    QTest::keyClicks(field, " sesame");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SheetTest, TheMainWindowShowsTheModelAndItsButtonsAct) {
    ProcessConsole console(system, settings, texts, prompt);
    int sheets = 0;
    ConsoleWindow window(console, [&] { ++sheets; });
    window.show();
    EXPECT_EQ(window.windowTitle(), kConsoleTitle);
    auto* list = Find<QTreeWidget>(&window, "processList");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Running");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Stopped");
    EXPECT_TRUE(Find<QPushButton>(&window, "stop")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&window, "start")->isEnabled());
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_TRUE(Find<QPushButton>(&window, "start")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&window, "stop")->isEnabled());

    window.Tick();
    EXPECT_EQ(Find<QLineEdit>(&window, "total")->text(), "512000 MB");
    EXPECT_EQ(Find<QLineEdit>(&window, "free")->text(), "102400 MB");
    EXPECT_EQ(Find<QLabel>(&window, "usedBarText")->text(), "80%");
    EXPECT_EQ(Find<QLineEdit>(&window, "connections")->text(), "3");
    EXPECT_TRUE(Find<QPushButton>(&window, "registerService")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(&window, "maintain")->isEnabled());

    Find<QPushButton>(&window, "start")->click();
    EXPECT_EQ(system.calls.back(), "start 1 1");
    list->itemDoubleClicked(list->topLevelItem(0), 0);
    Find<QPushButton>(&window, "settings")->click();
    EXPECT_EQ(sheets, 2);
}

}  // namespace korvia::console::test
