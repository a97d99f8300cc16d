// The hologram order wizard's windows: the four pages in one sheet, and the small dialogs they
// open. The rules live in OrderWizard.h and CustomerLogin.h; these widgets only show and ask.
#pragma once

#include "korvia/holoorder/OrderWizard.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;

namespace korvia::holoorderui {

// Where the wizard's messages go: message boxes by default, a list in tests.
using MessageSink = std::function<void(const QString&)>;
MessageSink MessageBoxes(QWidget* parent);

// The hologram maker's logo: "ZivodedLogo.bmp" of the installation folder, an uncompressed 24- or
// 32-bit bitmap with a 40-byte header; a null image (and the message) otherwise.
QImage LoadLogo(const MessageSink& messages);

// New password: two entries, at least 8 characters, equal.
class CNewPasswordDlg : public QDialog {
public:
    explicit CNewPasswordDlg(QWidget* parent = nullptr);
    QString Password() const;
    void accept() override;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
    MessageSink messages;
};

class CContactDlg : public QDialog {
public:
    explicit CContactDlg(QWidget* parent = nullptr);

private:
    QImage logo_;
};

// The "Dedaz FTP IP" setting; only an administrator (who may write the settings) edits it.
class CVoxelIPDialog : public QDialog {
public:
    explicit CVoxelIPDialog(QWidget* parent = nullptr);
    void accept() override;
    QLineEdit* address = nullptr;
    QLabel* note = nullptr;
    MessageSink messages;

private:
    bool writable_ = false;
};

class CVoxelIntroPpg;
class CVoxelLoginPpg;
class CVoxelShipBillPpg;
class CVoxelConfirmPpg;

// The wizard: introduction, login, order form with shipping and billing, confirmation.
class CVoxelPropertySheet : public QDialog {
public:
    CVoxelPropertySheet(const QString& caption, QWidget* parent, sitebase::CDatabase* database);
    ~CVoxelPropertySheet() override;

    // The order record the pages fill (the preview's owner reads it after Finish).
    CVoxelOrderRecord record;
    std::vector<std::string> auditTexts;  // first to fourth
    holoorder::AuditWriter audit;
    MessageSink messages;
    // Asks for a new login's password; the dialog by default.
    std::function<std::optional<std::string>()> askNewPassword;
    // Asks "Permanently remove this entry from database?"; a message box by default.
    std::function<bool()> confirmDelete;

    // 12325 after Finish, 2 after Cancel, 1 after Back on the introduction.
    int Run();
    int Result() const { return result_; }
    holoorder::WizardFlow& Flow() { return flow_; }
    void Next();
    void Back();
    void Finish();
    void Cancel();

    CVoxelLoginPpg* loginPage = nullptr;
    CVoxelShipBillPpg* shipBillPage = nullptr;
    CVoxelConfirmPpg* confirmPage = nullptr;
    QPushButton *backButton = nullptr, *nextButton = nullptr, *finishButton = nullptr;
    QImage logo;

    void UpdateButtons();

protected:
    void reject() override { Cancel(); }

private:
    void Show(holoorder::WizardFlow::Page page);
    void End(int result);

    holoorder::WizardFlow flow_;
    QStackedWidget* pages_ = nullptr;
    sitebase::CDatabase* database_ = nullptr;
    int result_ = 0;
};

class CVoxelLoginPpg : public QWidget {
public:
    explicit CVoxelLoginPpg(CVoxelPropertySheet& sheet, sitebase::CDatabase* database);
    // Next: true once logged in.
    bool TryNext();
    QLineEdit *account = nullptr, *customerId = nullptr, *password = nullptr;
    QLabel* invalid = nullptr;

private:
    CVoxelPropertySheet& sheet_;
    sitebase::CDatabase* database_;
};

class CVoxelShipBillPpg : public QWidget {
public:
    explicit CVoxelShipBillPpg(CVoxelPropertySheet& sheet, sitebase::CDatabase* database);
    ~CVoxelShipBillPpg() override;
    // Start: books opened, prices shown, order id and date made.
    void Start();
    bool TryNext();
    void SaveBooks();
    // Prints the form onto the printer (the print dialog's choice, or a PDF in tests).
    bool PrintForm(QPrinter& printer);

    QTextEdit *billStreet = nullptr, *shipStreet = nullptr, *instructions = nullptr;
    QLineEdit *billFax = nullptr, *billEmail = nullptr, *billPhone = nullptr, *billCity = nullptr,
              *billCountry = nullptr, *billState = nullptr, *billZip = nullptr;
    QLineEdit *shipFax = nullptr, *shipEmail = nullptr, *shipPhone = nullptr, *shipCity = nullptr,
              *shipCountry = nullptr, *shipState = nullptr, *shipZip = nullptr;
    QLineEdit *filmQuantity = nullptr, *derudaQuantity = nullptr, *copyQuantity = nullptr;
    QLineEdit *filmPrice = nullptr, *derudaPrice = nullptr, *copyPrice = nullptr;
    QLabel *filmLine = nullptr, *derudaLine = nullptr, *copyLine = nullptr, *total = nullptr;
    QLineEdit *cardExpires = nullptr, *cardHolder = nullptr, *cardNumber = nullptr, *purchaseOrder = nullptr,
              *contract = nullptr;
    QComboBox *shippingMethod = nullptr, *billingMethod = nullptr;
    QRadioButton* billContact[3] = {};
    QRadioButton* shipContact[3] = {};
    QSpinBox *shipSpin = nullptr, *billSpin = nullptr;
    QLabel *shipCaption = nullptr, *billCaption = nullptr, *orderId = nullptr, *orderDate = nullptr;
    QPushButton* printButton = nullptr;
    std::unique_ptr<holoorder::AddressBook> shipping, billing;
    int billToPatientNotices = 0;  // how often the notice was shown

private:
    void ShowBook(holoorder::AddressBook& book);
    void TakeBook(holoorder::AddressBook& book);
    void Recalculate(int changed);
    void BillingMethodChanged();
    void NewRow(holoorder::AddressBook::Side side);
    void DeleteRow(holoorder::AddressBook::Side side);
    void Page(holoorder::AddressBook::Side side, int value);
    holoorder::ShipBillForm Form() const;

    CVoxelPropertySheet& sheet_;
    sitebase::CDatabase* database_;
    QString lastMethod_;
    bool loading_ = false;
    std::vector<QWidget*> screenOnly_;
    QWidget* band_ = nullptr;  // the logo band, drawn plain while printing
};

class CVoxelConfirmPpg : public QWidget {
public:
    explicit CVoxelConfirmPpg(CVoxelPropertySheet& sheet);
    void Activate();
    bool Chosen() const;
    bool TryFinish();
    QRadioButton *online = nullptr, *offline = nullptr;
    QRadioButton* language[7] = {};
    QCheckBox *entireSeries = nullptr, *removeName = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* browse = nullptr;
    QLabel* summary = nullptr;

private:
    void Choose(bool isOnline);
    CVoxelPropertySheet& sheet_;
};

}  // namespace korvia::holoorderui
