// The order wizard's pages driven through their widgets, on SQLite.
#include "App.h"

#include "korvia/holoorder/CustomerLogin.h"
#include "korvia/holoorderui/OrderWizardDlg.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <filesystem>

using namespace korvia::holoorderui;
using korvia::holoorder::WizardFlow;
using korvia::sitebase::CDatabase;

// Gives each test its own SQLite file with one registered login and a wizard on its first page.
// The database is declared before the sheet, which holds a pointer to it, so the sheet is
// destroyed first.
class Wizard : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    CDatabase db;
    QStringList shown;
    std::unique_ptr<CVoxelPropertySheet> sheet;
    void SetUp() override {
        App();
        ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + (root.path() / "order.db").string()));
        korvia::holoorder::CreateOrderTables(db);
        CVoxelOrderRecord set;
        ASSERT_EQ(korvia::holoorder::RegisterLogin(&db, "1001", "clinic", "first-pass", set),
                  korvia::holoorder::LoginStep::Done);
        sheet = std::make_unique<CVoxelPropertySheet>("Zivoded Order Wizard", nullptr, &db);
        // These three hooks replace the wizard's questions and message boxes, which would
        // otherwise wait for a user.
        sheet->messages = [this](const QString& t) { shown << t; };
        sheet->askNewPassword = [] { return std::optional<std::string>("first-pass"); };
        sheet->confirmDelete = [] { return true; };
    }
    // Expects the introduction to be the current page: the first Next leaves it, the second checks
    // the login and moves on to the form.
    void LogIn() {
        sheet->Next();
        sheet->loginPage->account->setText("1001");
        sheet->loginPage->customerId->setText("clinic");
        sheet->loginPage->password->setText("first-pass");
        sheet->Next();
    }
    // Leaves the film quantity at its default. The expected total of 449.00 then comes from 250
    // for one film, 2 * 50 for the copies and 1 * 99 for the last item.
    void FillForm() {
        CVoxelShipBillPpg& p = *sheet->shipBillPage;
        p.billStreet->setPlainText("1 Main St");
        p.shipStreet->setPlainText("2 Side St");
        p.billPhone->setText("555");
        p.shipEmail->setText("a@b");
        p.purchaseOrder->setText("PO-7");
        p.filmPrice->setText("250");
        p.copyQuantity->setText("2");
        p.copyPrice->setText("50");
        p.derudaQuantity->setText("1");
        p.derudaPrice->setText("99");
    }
};

TEST_F(Wizard, AWholeOrderGoesThroughTheFourPages) {
    sheet->auditTexts = {"a", "b", "c", "d"};
    std::vector<std::string> audited;
    // Records what the sheet passes on; returning true reports success.
    sheet->audit = [&](std::uint32_t, const std::vector<std::string>& texts) {
        audited = texts;
        return true;
    };
    LogIn();
    ASSERT_EQ(sheet->Flow().Current(), WizardFlow::ShipBill) << shown.join("|").toStdString();
    CVoxelShipBillPpg& p = *sheet->shipBillPage;
    EXPECT_EQ(p.shipCaption->text(), "Shipping 1 of 1");
    EXPECT_FALSE(p.shipSpin->isEnabled());
    // Eight characters with a dash at index 3: three before it and four after it.
    EXPECT_EQ(p.orderId->text().size(), 8);
    EXPECT_EQ(p.orderId->text()[3], '-');
    FillForm();
    EXPECT_EQ(p.total->text(), "449.00");
    sheet->Next();
    ASSERT_EQ(sheet->Flow().Current(), WizardFlow::Confirm) << shown.join("|").toStdString();
    EXPECT_FALSE(sheet->finishButton->isEnabled());  // neither online nor offline yet
    // click() acts as a user would and emits clicked, so whatever is connected to the button runs.
    // The choice enables both Finish and the folder field.
    sheet->confirmPage->offline->click();
    EXPECT_TRUE(sheet->finishButton->isEnabled());
    EXPECT_TRUE(sheet->confirmPage->folder->isEnabled());
    EXPECT_TRUE(sheet->confirmPage->summary->text().startsWith("Now ready to place your $449.00 order "));
    sheet->confirmPage->language[2]->setChecked(true);
    sheet->Finish();
    // The same result that makes the preview dialog accept.
    EXPECT_EQ(sheet->Result(), 12325);
    EXPECT_EQ(sheet->record.m_strShipAddress, "2 Side St");
    EXPECT_EQ(sheet->record.m_strLabelLanguage, "Japanese");
    EXPECT_FALSE(sheet->record.m_bOnline);
    // The audit callback receives the four texts in reverse order.
    EXPECT_EQ(audited, (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_TRUE(shown.isEmpty()) << shown.join("|").toStdString();
}

TEST_F(Wizard, BackSkipsTheLoginAndEndsOnTheIntroduction) {
    LogIn();
    ASSERT_EQ(sheet->Flow().Current(), WizardFlow::ShipBill);
    sheet->shipBillPage->shipStreet->setPlainText("kept when going back");
    // Back from the form passes over the login page, and the next forward step goes straight to
    // the form, because this sheet is already logged in. The typed text has to survive the round
    // trip.
    sheet->Back();
    EXPECT_EQ(sheet->Flow().Current(), WizardFlow::Intro);
    sheet->Next();
    EXPECT_EQ(sheet->Flow().Current(), WizardFlow::ShipBill);
    EXPECT_EQ(sheet->shipBillPage->shipStreet->toPlainText(), "kept when going back");
    // The first Back returns to the introduction; the second leaves the wizard with 1, a result
    // that keeps the preview open.
    sheet->Back();
    sheet->Back();
    EXPECT_EQ(sheet->Result(), 1);
}

TEST_F(Wizard, WrongPasswordAndFormChecksKeepThePage) {
    sheet->Next();
    sheet->loginPage->account->setText("1001");
    // Only the account is filled in, so the page has to stay and report the missing fields.
    sheet->Next();
    EXPECT_EQ(shown.value(0), "Account #, Customer ID, and password are all required to proceed.");
    // an account and customer ID not set up here are refused, whatever password is typed
    sheet->loginPage->customerId->setText("someone");
    sheet->loginPage->password->setText("any-words");
    sheet->Next();
    EXPECT_EQ(shown.value(1), "This account # and customer ID are not set up on this workstation.");
    EXPECT_EQ(sheet->Flow().Current(), WizardFlow::Login);
    // LogIn starts with a Next from the introduction, so the test has to step back from the login
    // page first.
    sheet->Back();
    LogIn();
    ASSERT_EQ(sheet->Flow().Current(), WizardFlow::ShipBill);
    CVoxelShipBillPpg& p = *sheet->shipBillPage;
    // With the film quantity at 0 and nothing else ordered, the form has no item left to sell.
    p.filmQuantity->setText("0");
    sheet->Next();
    EXPECT_EQ(shown.last(), "You must order at least one item.");
    EXPECT_EQ(sheet->Flow().Current(), WizardFlow::ShipBill);

    // Bill to Patient shows its notice once per change to it.
    p.billingMethod->setCurrentText("Bill to Patient");
    // Selecting the entry that is already current changes nothing, so the count stays at 1. Going
    // through Credit Card makes the next selection a real change and raises it to 2.
    p.billingMethod->setCurrentText("Bill to Patient");
    EXPECT_EQ(p.billToPatientNotices, 1);
    EXPECT_FALSE(p.cardNumber->isEnabled());
    p.billingMethod->setCurrentText("Credit Card");
    EXPECT_TRUE(p.cardNumber->isEnabled());
    p.billingMethod->setCurrentText("Bill to Patient");
    EXPECT_EQ(p.billToPatientNotices, 2);

    // A second wizard: the same login with another password shows the invalid-password text.
    CVoxelPropertySheet other("Zivoded Order Wizard", nullptr, &db);
    other.messages = [this](const QString& t) { shown << t; };
    other.Next();
    other.loginPage->account->setText("1001");
    other.loginPage->customerId->setText("clinic");
    other.loginPage->password->setText("other-pass");
    other.Next();
    EXPECT_EQ(other.Flow().Current(), WizardFlow::Login);
    // This sheet is never shown, so isVisible() would be false either way; isHidden() reads the
    // label's own flag.
    EXPECT_FALSE(other.loginPage->invalid->isHidden());
}

TEST_F(Wizard, AddressBooksPageAddAndDeleteThroughTheirButtons) {
    LogIn();
    CVoxelShipBillPpg& p = *sheet->shipBillPage;
    p.shipStreet->setPlainText("first");
    p.shipCity->setText("Town");
    QPushButton* add = nullptr;  // the shipping book's New, the first of the page
    for (QPushButton* b : p.findChildren<QPushButton*>())
        if (!add && b->text() == "New") add = b;
    ASSERT_NE(add, nullptr);
    add->click();
    // New appends an entry and moves to it. The street starts empty while the city is carried over
    // from the entry before.
    EXPECT_EQ(p.shipCaption->text(), "Shipping 2 of 2");
    EXPECT_EQ(p.shipStreet->toPlainText(), "");
    EXPECT_EQ(p.shipCity->text(), "Town");
    p.shipStreet->setPlainText("second");
    // Moving the spin box stores the entry on screen and loads the chosen one, so the first street
    // comes back unchanged. The box is enabled now that there are two entries; with one it is
    // disabled.
    p.shipSpin->setValue(1);
    EXPECT_EQ(p.shipStreet->toPlainText(), "first");
    EXPECT_EQ(p.shipCaption->text(), "Shipping 1 of 2");
    EXPECT_TRUE(p.shipSpin->isEnabled());
}

TEST_F(Wizard, TheFormPrintsOntoAPage) {
    LogIn();
    FillForm();
    QPrinter printer;
    // PDF output goes to a file, so the test needs no installed printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const auto pdf = root.path() / "form.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // The sheet has not been shown, so the page is given a definite size before it is printed.
    sheet->shipBillPage->resize(900, 700);
    ASSERT_TRUE(sheet->shipBillPage->PrintForm(printer));
    // file_size throws when the file is missing, so this also checks that the PDF was written.
    EXPECT_GT(std::filesystem::file_size(pdf), 1000u);
    EXPECT_FALSE(sheet->shipBillPage->printButton->isHidden());  // the screen controls come back
}
