/*
 * Follows the four filter settings through the registry store, the text form that checks them and
 * the dialog that edits them. The store tests save and load under a temporary root and also write
 * raw values to see how loading treats them. The form tests change one text at a time, and the
 * dialog tests fill the edits, then accept or reject and read the result. Form and dialog name a
 * field by the same enum and give the same range message.
 */
#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "FilterItself.h"
#include "SettingsDialog.h"
#include "SettingsForm.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace korvia::tileequalizer {
namespace {

using platform::Hive;
using platform::KeyValue;
using platform::RegistryKey;
using platform::ValueType;

// The values are not stored in this key itself but in its subkey "Clahe Settings", which the tests
// open by hand.
constexpr const char* kPath = "Software\\Korvia Medical\\Korvia\\Settings\\Filters";

TEST(Settings, MissingKeyGivesTheDefaults) {
    test::TempRoot root;
    EXPECT_EQ(LoadSettings(Hive::LocalMachine, kPath), ClaheSettings{});
    const ClaheSettings d;
    EXPECT_EQ(d.clipLimit, 2.0f);
    EXPECT_EQ(d.regionsX, 2);
    EXPECT_EQ(d.regionsY, 2);
    EXPECT_EQ(d.bins, 256);
}

TEST(Settings, SavedFormAndFourByteRule) {
    test::TempRoot root;
    ClaheSettings s;
    s.clipLimit = 3.5f;
    s.regionsX = 8;
    s.regionsY = 4;
    s.bins = 1024;
    SaveSettings(Hive::LocalMachine, kPath, s);
    auto key = RegistryKey::Open(Hive::LocalMachine, std::string(kPath) + "\\Clahe Settings", platform::KeyAccess::ReadWrite);
    ASSERT_TRUE(key);
    // The clip limit is stored as text with six decimals and its closing zero, the region count as
    // a number. The length of 9 is needed, because without it the string would end before the
    // zero.
    EXPECT_EQ(key->Get("m_ClipLimit"), (KeyValue{ValueType::String, std::string("3.500000\0", 9)}));
    EXPECT_EQ(key->GetDword("m_XSize"), 8u);
    EXPECT_EQ(LoadSettings(Hive::LocalMachine, kPath), s);

    // "12" with its zero is three bytes: ignored. Any four bytes are the number, whatever the type.
    key->SetString("m_XSize", "12");
    // These bytes are 5 with the lowest byte first. The length of 4 keeps the zeros, which would
    // otherwise end the string after one byte.
    key->SetBinary("m_YSize", std::string("\x05\x00\x00\x00", 4));
    key->SetString("m_ClipLimit", "");
    // Each value is judged alone: the unusable m_XSize falls back to the default of 2, not to the
    // 8 saved before, while bins keeps its 1024.
    const ClaheSettings read = LoadSettings(Hive::LocalMachine, kPath);
    EXPECT_EQ(read.regionsX, 2);
    EXPECT_EQ(read.regionsY, 5);
    EXPECT_EQ(read.clipLimit, 2.0f);
    EXPECT_EQ(read.bins, 1024);
}

// The cases sit on both sides of the limits: 10000 passes and 10001 fails for the clip limit, 16
// passes and 17 fails for regions. "2x" fails as a whole; its leading digit is not taken.
TEST(SettingsForm, ChecksEachFieldAgainstItsRange) {
    struct Case {
        SettingsForm::Field field;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {SettingsForm::ClipLimit, "1", true},       {SettingsForm::ClipLimit, "0.5", false},
        {SettingsForm::ClipLimit, "10000", true},   {SettingsForm::ClipLimit, "10001", false},
        {SettingsForm::ClipLimit, "abc", false},    {SettingsForm::Bins, "32767", true},
        {SettingsForm::Bins, "0", false},           {SettingsForm::Bins, "32768", false},
        {SettingsForm::RegionsX, "16", true},       {SettingsForm::RegionsX, "17", false},
        {SettingsForm::RegionsY, "1", false},       {SettingsForm::RegionsY, "2x", false},
    };
    for (const Case& c : cases) {
        // The other three fields hold valid defaults, so a problem can only come from the field
        // under test.
        SettingsForm form{ClaheSettings{}};
        form.Text(c.field) = c.text;
        const auto problem = form.Check();
        EXPECT_EQ(!problem.has_value(), c.ok) << c.field << " " << c.text;
        if (problem) {
            EXPECT_EQ(problem->field, c.field);
        }
    }
    SettingsForm form{ClaheSettings{}};
    form.Text(SettingsForm::RegionsX) = "17";
    EXPECT_EQ(form.Check()->message, "Please enter an integer between 2 and 16.");
}

class Dialog : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so this runs once ahead of
    // the suite's tests.
    static void SetUpTestSuite() {
        korvia::test::QtApp();
    }
};

TEST_F(Dialog, OutOfRangeKeepsItOpenAndCancelKeepsTheSettings) {
    ClaheSettings settings;
    settings.clipLimit = 4.0f;
    SettingsDialog dialog(settings);
    EXPECT_EQ(dialog.windowTitle(), "CLAHE Filter Settings");
    EXPECT_EQ(dialog.Edit(SettingsForm::ClipLimit)->text(), "4");
    QStringList warnings;
    dialog.SetWarn([&](QWidget*, const QString& text) { warnings << text; });
    // open() returns at once, unlike exec(), so the test can go on to fill the fields and press
    // the buttons itself.
    dialog.open();
    dialog.Edit(SettingsForm::RegionsX)->setText("17");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], "Please enter an integer between 2 and 16.");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The rejected 17 is still in the edit, but Result gives the settings the dialog was built
    // with.
    EXPECT_EQ(dialog.Result(), settings);
}

TEST_F(Dialog, OkTakesTheFourFields) {
    SettingsDialog dialog{ClaheSettings{}};
    dialog.open();
    dialog.Edit(SettingsForm::ClipLimit)->setText("3.5");
    dialog.Edit(SettingsForm::Bins)->setText("512");
    dialog.Edit(SettingsForm::RegionsX)->setText("8");
    dialog.Edit(SettingsForm::RegionsY)->setText("6");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The order is clip limit, regions across, regions down, bins, which differs from the order
    // the edits were filled in.
    EXPECT_EQ(dialog.Result(), (ClaheSettings{3.5f, 8, 6, 512}));
    // the bins field takes digits only
    dialog.Edit(SettingsForm::Bins)->setText("");
    // insert() runs the field's validator, which setText() skips. The text is refused as a whole,
    // so not even the 5 remains.
    dialog.Edit(SettingsForm::Bins)->insert("-5a");
    EXPECT_EQ(dialog.Edit(SettingsForm::Bins)->text(), "");
}

}  // namespace
}  // namespace korvia::tileequalizer
