/*
 * Runs the hologram order as a modal wizard of four stacked pages: a monitor test pattern, login,
 * the order form and the confirmation. The sheet asks the current page to check its input, passes
 * the answer to its WizardFlow, and shows whatever page the flow then reports. The pages share the
 * sheet's order record: login passes it to be filled, the order form reads prices and customer
 * from it and adds the order, and the confirmation sums it up and finishes it. The rules
 * themselves lie in holoorder functions, which mostly answer with a message text, empty when there
 * is nothing to report. Pages show such texts through the sheet's message sink.
 */
#include "korvia/holoorderui/OrderWizardDlg.h"

#include "korvia/holoorder/CustomerLogin.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace korvia::holoorderui {

using holoorder::AddressBook;
using holoorder::WizardFlow;

namespace {

const QColor kYellow(255, 239, 166);
constexpr const char* kNoDatabase = "ERROR: Database is unavailable or has been improperly initialized.";

// QString and std::string are converted as UTF-8 both ways, so names and addresses with accents or
// Japanese characters reach the order rules and come back unchanged.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
std::string S(const QTextEdit* e) { return e->toPlainText().toStdString(); }

// Asks for the setting at each call instead of caching it; the help file and the logo are both
// looked up beneath this folder.
std::filesystem::path InstallDir() { return sitebase::GetRegLocalMachineStr("Install Dir", 1); }

void OpenHelp() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q((InstallDir() / "OrderVozovor.chm").string())));
}

// A page's look: the light-yellow background and the logo band at the top.
class Band : public QWidget {
public:
    // The logo is read when it is drawn: the sheet loads it as it starts.
    Band(const QImage& logo, QWidget* parent) : QWidget(parent), logo_(logo) { setFixedHeight(70); }
    // PrintForm sets this for the time of one rendering: the band is then drawn as black text on
    // white, even if a logo is loaded.
    bool printMode = false;

protected:
    // Falls back to the text title when there is no logo, so a missing bitmap costs the picture
    // but not the heading. A loaded logo is stretched to the band's rectangle, whatever its
    // proportions.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (printMode || logo_.isNull()) {
            p.fillRect(rect(), printMode ? Qt::white : kYellow);
            p.setPen(Qt::black);
            p.setFont(QFont(font().family(), 16, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Zivoded Order Form"));
        } else {
            p.drawImage(rect(), logo_);
        }
    }

private:
    // A reference, not a copy: the image must outlive the band, and one assigned later is picked
    // up at the next paint. That is why the pages can be built while the sheet's logo is still
    // null.
    const QImage& logo_;
};

// Setting the palette alone would leave a child page transparent to its parent's background, hence
// autoFillBackground. Base is put back to white because child widgets inherit the palette and text
// fields paint themselves with Base, not Window.
void Colour(QWidget* page, const QColor& background) {
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, Qt::white);
    page->setPalette(palette);
}

}  // namespace

// The introduction: a test pattern to calibrate the monitor with, white on black.
class CVoxelIntroPpg : public QWidget {
public:
    explicit CVoxelIntroPpg(QWidget* parent) : QWidget(parent) {
        Colour(this, Qt::black);
        auto* layout = new QVBoxLayout(this);
        auto* pattern = new QLabel(this);
        pattern->setPixmap(QPixmap::fromImage(Pattern()));
        pattern->setAlignment(Qt::AlignCenter);
        layout->addWidget(pattern, 1);
        auto* text = new QLabel(QStringLiteral("Please calibrate your monitor with this test pattern: every step of the "
                                               "grey scale, the 5% and 95% patches included, must be told apart."),
                                this);
        text->setWordWrap(true);
        text->setFont(QFont(text->font().family(), 20));
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        text->setPalette(palette);
        layout->addWidget(text);
    }

private:
    // Paints into a fixed 512 by 384 image, so that the patches keep their exact pixel sizes and
    // grey values however large the wizard is; the label centres the picture and does not scale
    // it.
    static QImage Pattern() {
        QImage image(512, 384, QImage::Format_RGB32);
        image.fill(QColor(128, 128, 128));
        QPainter p(&image);
        for (int i = 0; i <= 10; ++i) {  // 0 % .. 100 % in steps of 10
            // Integer division rounds down: step 5 gives 5 * 255 / 10 = 127 and step 10 gives the
            // full 255.
            const int v = i * 255 / 10;
            // Six patches to a row, 76 pixels apart and 70 wide, which leaves 6 pixels of grey
            // between them. Step 7 falls in column 1 of the second row, at x = 108, y = 130.
            p.fillRect(QRect(32 + (i % 6) * 76, 40 + (i / 6) * 90, 70, 80), QColor(v, v, v));
        }
        p.fillRect(QRect(64, 250, 90, 90), Qt::black);
        // 5 % of 255 is 12.75, rounded to 13. The patch lies inside a pure black square because
        // the test is whether the eye can tell the two apart; 242 on white does the same at the
        // bright end.
        p.fillRect(QRect(84, 270, 50, 50), QColor(13, 13, 13));  // 5 % on black
        p.fillRect(QRect(358, 250, 90, 90), Qt::white);
        p.fillRect(QRect(378, 270, 50, 50), QColor(242, 242, 242));  // 95 % on white
        // One-pixel columns at even x, with the grey ground left between them. x = 180 gives 90,
        // even, so black; x = 182 gives 91, odd, so white. The result repeats black, grey, white,
        // grey, as a test of fine detail.
        for (int x = 180; x < 332; x += 2) p.fillRect(QRect(x, 250, 1, 90), (x / 2) % 2 ? Qt::white : Qt::black);
        return image;
    }
};

namespace {

QLineEdit* Edit(QWidget* parent, bool password = false) {
    auto* e = new QLineEdit(parent);
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}

}  // namespace

// The returned function keeps the bare parent pointer, so it must not be called after that widget
// is gone. The dialogs here store it in a member of the parent itself, which ties the two
// lifetimes together.
MessageSink MessageBoxes(QWidget* parent) {
    return [parent](const QString& text) { QMessageBox::warning(parent, QStringLiteral("Zivoded Order Wizard"), text); };
}

// Returns a null image on failure, which Band draws as its text title. An empty sink makes the
// failure silent, as the contact dialog wants; the sheet passes its own sink and so reports it.
QImage LoadLogo(const MessageSink& messages) {
    QFile file(Q((InstallDir() / "ZivodedLogo.bmp").string()));
    QImage logo;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Bitmap headers are little-endian and char may be signed. Without the cast to unsigned
        // char, a byte such as 0xF0 would be sign-extended and spoil the bytes joined to it.
        auto u16 = [&](int at) { return static_cast<int>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
        // Built from two 16-bit halves, low half first. The highest header byte read below is 33,
        // which the size test that precedes these reads keeps inside the array.
        auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
        // only the 40-byte header of an uncompressed 24- or 32-bit bitmap
        if (bytes.size() > 54 && bytes.startsWith("BM") && u32(14) == 40 && (u16(28) == 24 || u16(28) == 32) && u32(30) == 0)
            logo.loadFromData(bytes, "BMP");
    }
    // An unopened file, a header of another kind and data that Qt cannot decode all end here as a
    // null image, so a single message covers the three cases.
    if (logo.isNull() && messages)
        messages(QStringLiteral("ERROR: Cannot open ZivodedLogo.bmp. Zivoded logo will not be displayed."));
    return logo;
}

// --- small dialogs ---

CNewPasswordDlg::CNewPasswordDlg(QWidget* parent) : QDialog(parent), messages(MessageBoxes(this)) {
    setWindowTitle(QStringLiteral("New Password"));
    auto* form = new QFormLayout(this);
    first = Edit(this, true);
    second = Edit(this, true);
    form->addRow(QStringLiteral("New password:"), first);
    form->addRow(QStringLiteral("Confirm password:"), second);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    // accept is virtual, so the connection to QDialog::accept still lands in the override below,
    // and the entries are checked before the dialog can close.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(ok);
    row->addWidget(cancel);
    form->addRow(row);
    first->setFocus();
}

// Meant to be read after exec has returned Accepted; by then accept has checked the two fields
// against each other, so the first one is enough.
QString CNewPasswordDlg::Password() const { return first->text(); }

// Closes the dialog only when CheckNewPassword has no complaint. Otherwise the message is shown
// and both fields stay as typed, so the user can correct them or cancel.
void CNewPasswordDlg::accept() {
    const std::string problem = holoorder::CheckNewPassword(S(first->text()), S(second->text()));
    if (!problem.empty()) {
        messages(Q(problem));
        return;
    }
    QDialog::accept();
}

CContactDlg::CContactDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Contact Zivoded"));
    Colour(this, kYellow);
    auto* layout = new QVBoxLayout(this);
    // Loaded before the band is made and kept in a member, because the band holds a reference to
    // it. The empty sink avoids a second warning about a logo that the sheet has already reported.
    logo_ = LoadLogo({});
    layout->addWidget(new Band(logo_, this));
    auto* text = new QLabel(QStringLiteral("Zivoded LLC\nHologram Order Service\n\nTelephone: see your order "
                                           "contract\nE-mail and web address: as given by your Zivoded "
                                           "representative"),
                            this);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
}

CVoxelIPDialog::CVoxelIPDialog(QWidget* parent) : QDialog(parent), messages(MessageBoxes(this)) {
    setWindowTitle(QStringLiteral("FTP Settings"));
    auto* layout = new QVBoxLayout(this);
    address = Edit(this);
    address->setInputMask(QStringLiteral("000.000.000.000;_"));
    note = new QLabel(QStringLiteral("Only an administrator can change this address."), this);
    layout->addWidget(new QLabel(QStringLiteral("Zivoded FTP address:"), this));
    layout->addWidget(address);
    layout->addWidget(note);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Finds out whether this user may change the machine-wide settings by trying to create or open
    // their key. The answer is kept, since accept must agree with what the dialog showed.
    writable_ = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey).has_value();
    note->setVisible(!writable_);
    address->setEnabled(writable_);
    // A stored value that does not parse leaves the field empty instead of showing a broken
    // address.
    if (auto a = holoorder::ParseFtpAddress(holoorder::ReadFtpAddress()))
        address->setText(Q(holoorder::FormatFtpAddress(*a)));
}

// Without write access the address is left alone and OK merely closes the dialog, so an ordinary
// user gets no error for having looked at it.
void CVoxelIPDialog::accept() {
    if (writable_) {
        std::string text = S(address->text());
        std::string compact;
        for (char c : text)
            if (c != ' ' && c != '_') compact += c;
        std::string error;
        // The short-circuit skips the write when parsing fails. In that case error is still empty
        // and the general text is shown; a failed write can supply its own reason instead.
        if (auto a = holoorder::ParseFtpAddress(compact); !a || !holoorder::WriteFtpAddress(*a, &error))
            messages(Q(error.empty() ? "ERROR: Could not write value to registry." : error));
    }
    QDialog::accept();
}

// --- the sheet ---

CVoxelPropertySheet::CVoxelPropertySheet(const QString& caption, QWidget* parent, sitebase::CDatabase* database)
    : QDialog(parent), messages(MessageBoxes(this)), database_(database) {
    setWindowTitle(caption);
    Colour(this, kYellow);
    // A function member rather than a direct call, so the question can be answered without a
    // dialog. nullopt means the user cancelled, which keeps a cancel distinct from any password
    // text.
    askNewPassword = [this]() -> std::optional<std::string> {
        CNewPasswordDlg dialog(this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return S(dialog.Password());
    };
    confirmDelete = [this] {
        return QMessageBox::question(this, windowTitle(), QStringLiteral("Permanently remove this entry from database?"),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    // Show uses the WizardFlow page value as the index into this stack. The pages must therefore
    // be added in the order of that enum: introduction, login, order form, confirmation.
    pages_->addWidget(new CVoxelIntroPpg(pages_));
    // The pages are built without a parent; addWidget below gives them to the stack, which then
    // deletes them. They hold a reference to this sheet and must not outlive it.
    loginPage = new CVoxelLoginPpg(*this, database);
    shipBillPage = new CVoxelShipBillPpg(*this, database);
    confirmPage = new CVoxelConfirmPpg(*this);
    pages_->addWidget(loginPage);
    pages_->addWidget(shipBillPage);
    pages_->addWidget(confirmPage);
    layout->addWidget(pages_, 1);
    auto* buttons = new QHBoxLayout;
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    backButton = new QPushButton(QStringLiteral("< Back"), this);
    nextButton = new QPushButton(QStringLiteral("Next >"), this);
    finishButton = new QPushButton(QStringLiteral("Finish"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(help);
    buttons->addStretch(1);
    for (QPushButton* b : {backButton, nextButton, finishButton, cancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(help, &QPushButton::clicked, this, [] { OpenHelp(); });
    connect(backButton, &QPushButton::clicked, this, [this] { Back(); });
    connect(nextButton, &QPushButton::clicked, this, [this] { Next(); });
    connect(finishButton, &QPushButton::clicked, this, [this] { Finish(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    // Must come last: Show ends in UpdateButtons, which uses the three buttons and asks the
    // confirmation page whether an order kind is chosen.
    Show(WizardFlow::Intro);
}

CVoxelPropertySheet::~CVoxelPropertySheet() = default;

// The logo is loaded here, before exec starts painting the bands. The value of exec is dropped
// because accepted or rejected cannot tell the wizard's results apart; End has stored the full
// result in result_.
int CVoxelPropertySheet::Run() {
    logo = LoadLogo(messages);
    exec();
    return result_;
}

// Next and Finish share one place and are not shown together. A state of 3 shows Next, 5 shows
// Finish enabled, and another value shows Finish greyed out, as on the confirmation page until an
// order kind is picked.
void CVoxelPropertySheet::UpdateButtons() {
    const int buttons = flow_.Buttons(confirmPage->Chosen());
    nextButton->setVisible(buttons == 3);
    finishButton->setVisible(buttons != 3);
    finishButton->setEnabled(buttons == 5);
}

// Does the work due when a page comes up: the order form fills itself in, the confirmation
// rebuilds its summary from the current record, and login takes the focus. It does not move the
// flow, so callers must pass the page the flow is on.
void CVoxelPropertySheet::Show(WizardFlow::Page page) {
    pages_->setCurrentIndex(page);
    if (page == WizardFlow::ShipBill) shipBillPage->Start();
    if (page == WizardFlow::Confirm) confirmPage->Activate();
    if (page == WizardFlow::Login) loginPage->account->setFocus();
    UpdateButtons();
}

// result_ is set before done, because done makes exec return and Run then reads it.
void CVoxelPropertySheet::End(int result) {
    result_ = result;
    done(result == WizardFlow::kFinishResult ? QDialog::Accepted : QDialog::Rejected);
}

// The flow moves only in flow_.Next, so the tests of Current before it all see the page being
// left. A refused page has already told the user why; nothing is redrawn and the entries stay.
void CVoxelPropertySheet::Next() {
    bool accepted = true;
    if (flow_.Current() == WizardFlow::Login) accepted = loginPage->TryNext();
    if (flow_.Current() == WizardFlow::ShipBill) accepted = shipBillPage->TryNext();
    // The flow has to know of the login before it is asked to move on, so this stands ahead of
    // flow_.Next.
    if (accepted && flow_.Current() == WizardFlow::Login) flow_.SetLoggedIn();
    if (flow_.Next(accepted) == WizardFlow::Move::Moved) Show(flow_.Current());
}

void CVoxelPropertySheet::Back() {
    // Going back skips the page's TryNext, which is where address edits are otherwise saved, so
    // they are saved here without checking the form.
    if (flow_.Current() == WizardFlow::ShipBill) shipBillPage->SaveBooks();
    const WizardFlow::Move move = flow_.Back();
    // The flow can answer a step back by ending the wizard instead of moving; this has its own
    // result, different from that of Cancel.
    if (move == WizardFlow::Move::EndOk) return End(WizardFlow::kOkResult);
    Show(flow_.Current());
}

void CVoxelPropertySheet::Finish() {
    // Chosen is tested first so that TryFinish, which carries out the order, does not run until
    // online or offline is picked. The flow then decides whether the wizard ends.
    if (flow_.Finish(confirmPage->Chosen() && confirmPage->TryFinish()) == WizardFlow::Move::Finish)
        End(WizardFlow::kFinishResult);
}

void CVoxelPropertySheet::Cancel() { End(WizardFlow::kCancelResult); }

// --- login ---

CVoxelLoginPpg::CVoxelLoginPpg(CVoxelPropertySheet& sheet, sitebase::CDatabase* database)
    : QWidget(nullptr), sheet_(sheet), database_(database) {
    Colour(this, kYellow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new Band(sheet.logo, this));
    auto* form = new QFormLayout;
    account = Edit(this);
    customerId = Edit(this);
    password = Edit(this, true);
    form->addRow(QStringLiteral("Account #:"), account);
    form->addRow(QStringLiteral("Customer ID:"), customerId);
    form->addRow(QStringLiteral("Password:"), password);
    layout->addLayout(form);
    invalid = new QLabel(QStringLiteral("Invalid password."), this);
    QPalette red = invalid->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    invalid->setPalette(red);
    invalid->hide();
    layout->addWidget(invalid);
    auto* notice = new QLabel(QStringLiteral("Accounts and customer IDs are set up on this workstation by its "
                                             "administrator. Holograms are made for review purposes only and are "
                                             "not intended for diagnosis."),
                              this);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    auto* contact = new QPushButton(QStringLiteral("Contact Zivoded"), this);
    connect(contact, &QPushButton::clicked, this, [this] { CContactDlg(this).exec(); });
    layout->addWidget(contact, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// Hands the three entries to LogIn together with the sheet's record, and allows Next only for
// LoginStep::Done. The red label is hidden first, so that it does not linger from an earlier try
// while a new answer is awaited.
bool CVoxelLoginPpg::TryNext() {
    using holoorder::LoginStep;
    invalid->hide();
    const std::string a = S(account->text()), c = S(customerId->text()), p = S(password->text());
    const LoginStep step = holoorder::LogIn(database_, a, c, p, sheet_.record);
    // A wrong password is shown in the page itself, not as a message box, so the user can simply
    // type again.
    if (step == LoginStep::WrongPassword) {
        invalid->show();
        return false;
    }
    if (step != LoginStep::Done) {
        // A step may have no text, in which case the page refuses without a message.
        if (const std::string m = holoorder::LoginMessage(step); !m.empty()) sheet_.messages(Q(m));
        return false;
    }
    return true;
}

// --- order form ---

CVoxelShipBillPpg::CVoxelShipBillPpg(CVoxelPropertySheet& sheet, sitebase::CDatabase* database)
    : QWidget(nullptr), sheet_(sheet), database_(database) {
    Colour(this, kYellow);
    auto* outer = new QVBoxLayout(this);
    band_ = new Band(sheet.logo, this);
    outer->addWidget(band_);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    // Builds one address box for either side. The widget parameters are references to the page's
    // member pointers, so the lambda fills in those members; contact is the first element of an
    // array of three buttons.
    auto makeAddress = [this](const QString& title, QTextEdit*& street, QLineEdit*& phone, QLineEdit*& fax,
                              QLineEdit*& email, QLineEdit*& city, QLineEdit*& state, QLineEdit*& zip, QLineEdit*& country,
                              QRadioButton** contact, QSpinBox*& spin, QLabel*& caption, AddressBook::Side side) {
        auto* box = new QGroupBox(title, this);
        auto* form = new QGridLayout(box);
        caption = new QLabel(title, box);
        spin = new QSpinBox(box);
        // One row until a book is opened; ShowBook sets the real range. This runs before
        // valueChanged is connected, so it does not page anything.
        spin->setRange(1, 1);
        auto* add = new QPushButton(QStringLiteral("New"), box);
        auto* remove = new QPushButton(QStringLiteral("Delete"), box);
        form->addWidget(caption, 0, 0);
        form->addWidget(spin, 0, 1);
        form->addWidget(add, 0, 2);
        form->addWidget(remove, 0, 3);
        street = new QTextEdit(box);
        street->setFixedHeight(54);
        form->addWidget(new QLabel(QStringLiteral("Address:"), box), 1, 0);
        form->addWidget(street, 1, 1, 1, 3);
        city = Edit(box), state = Edit(box), zip = Edit(box), country = Edit(box);
        phone = Edit(box), fax = Edit(box), email = Edit(box);
        const std::pair<const char*, QLineEdit*> rows[] = {{"City:", city}, {"State:", state}, {"Zip:", zip},
                                                            {"Country:", country}};
        // Rows 0 and 1 hold the caption line and the street, so the four text rows take 2 to 5 and
        // the contact rows 6 to 8.
        int r = 2;
        for (const auto& [label, edit] : rows) {
            form->addWidget(new QLabel(QString::fromLatin1(label), box), r, 0);
            form->addWidget(edit, r++, 1, 1, 3);
        }
        // The group makes the three contact choices exclusive within this box. Their index, 0
        // telephone, 1 fax, 2 e-mail, is the value that ShowBook and TakeBook exchange with
        // Address::contact, so the order must stay.
        auto* group = new QButtonGroup(box);
        const std::pair<const char*, QLineEdit*> contacts[] = {{"Telephone:", phone}, {"Fax:", fax}, {"E-mail:", email}};
        for (int i = 0; i < 3; ++i) {
            contact[i] = new QRadioButton(QString::fromLatin1(contacts[i].first), box);
            group->addButton(contact[i], i);
            form->addWidget(contact[i], r, 0);
            form->addWidget(contacts[i].second, r++, 1, 1, 3);
        }
        // These controls have no use on paper; PrintForm hides what is on this list.
        screenOnly_.insert(screenOnly_.end(), {spin, add, remove});
        // Captures side by value and nothing else from the parameters: the slot runs long after
        // this lambda has returned.
        connect(add, &QPushButton::clicked, this, [this, side] { NewRow(side); });
        connect(remove, &QPushButton::clicked, this, [this, side] { DeleteRow(side); });
        connect(spin, &QSpinBox::valueChanged, this, [this, side](int value) { Page(side, value); });
        return box;
    };
    grid->addWidget(makeAddress(QStringLiteral("Shipping"), shipStreet, shipPhone, shipFax, shipEmail, shipCity, shipState,
                                shipZip, shipCountry, shipContact, shipSpin, shipCaption, AddressBook::Side::Shipping),
                    0, 0);
    grid->addWidget(makeAddress(QStringLiteral("Billing"), billStreet, billPhone, billFax, billEmail, billCity, billState,
                                billZip, billCountry, billContact, billSpin, billCaption, AddressBook::Side::Billing),
                    0, 1);

    auto* lines = new QGroupBox(QStringLiteral("Order"), this);
    auto* lg = new QGridLayout(lines);
    filmQuantity = Edit(lines), derudaQuantity = Edit(lines), copyQuantity = Edit(lines);
    filmPrice = Edit(lines), derudaPrice = Edit(lines), copyPrice = Edit(lines);
    filmLine = new QLabel(lines), derudaLine = new QLabel(lines), copyLine = new QLabel(lines), total = new QLabel(lines);
    const struct {
        const char* name;
        QLineEdit *quantity, *price;
        QLabel* line;
    } items[] = {{"Vozovor film", filmQuantity, filmPrice, filmLine},
                 {"Copy films", copyQuantity, copyPrice, copyLine},
                 {"Deruda display", derudaQuantity, derudaPrice, derudaLine}};
    int r = 0;
    for (const auto& item : items) {
        lg->addWidget(new QLabel(QString::fromLatin1(item.name), lines), r, 0);
        lg->addWidget(item.quantity, r, 1);
        lg->addWidget(item.price, r, 2);
        lg->addWidget(item.line, r++, 3);
    }
    lg->addWidget(new QLabel(QStringLiteral("Total (US$):"), lines), r, 2);
    lg->addWidget(total, r, 3);
    grid->addWidget(lines, 1, 0);
    // 0..1 films, 0..65535 displays, 0..65536 copies (the quantity check refuses the rest)
    filmQuantity->setValidator(new QIntValidator(0, 9, filmQuantity));
    derudaQuantity->setValidator(new QIntValidator(0, 999999, derudaQuantity));
    copyQuantity->setValidator(new QIntValidator(0, 999999, copyQuantity));
    // The number tells Recalculate which line changed: 0 film, 1 display, 2 copies. This is not
    // the order of the rows on screen, where the copies come second.
    connect(filmQuantity, &QLineEdit::textChanged, this, [this] { Recalculate(0); });
    connect(filmPrice, &QLineEdit::textChanged, this, [this] { Recalculate(0); });
    connect(derudaQuantity, &QLineEdit::textChanged, this, [this] { Recalculate(1); });
    connect(derudaPrice, &QLineEdit::textChanged, this, [this] { Recalculate(1); });
    connect(copyQuantity, &QLineEdit::textChanged, this, [this] { Recalculate(2); });
    connect(copyPrice, &QLineEdit::textChanged, this, [this] { Recalculate(2); });

    auto* pay = new QGroupBox(QStringLiteral("Shipping and payment"), this);
    auto* pf = new QFormLayout(pay);
    shippingMethod = new QComboBox(pay);
    shippingMethod->addItems({"Next Day Priority", "Next Day Standard", "Second Day", "Ground"});
    billingMethod = new QComboBox(pay);
    billingMethod->addItems({"Purchase Order", "Credit Card", "Bill to Patient", "Contract Number"});
    purchaseOrder = Edit(pay), contract = Edit(pay), cardNumber = Edit(pay), cardHolder = Edit(pay), cardExpires = Edit(pay);
    instructions = new QTextEdit(pay);
    instructions->setFixedHeight(44);
    orderId = new QLabel(pay), orderDate = new QLabel(pay);
    pf->addRow(QStringLiteral("Order ID:"), orderId);
    pf->addRow(QStringLiteral("Order date:"), orderDate);
    pf->addRow(QStringLiteral("Shipping method:"), shippingMethod);
    pf->addRow(QStringLiteral("Billing method:"), billingMethod);
    pf->addRow(QStringLiteral("Purchase order #:"), purchaseOrder);
    pf->addRow(QStringLiteral("Contract number:"), contract);
    pf->addRow(QStringLiteral("Card number:"), cardNumber);
    pf->addRow(QStringLiteral("Name on card:"), cardHolder);
    pf->addRow(QStringLiteral("Expires:"), cardExpires);
    pf->addRow(QStringLiteral("Special instructions:"), instructions);
    grid->addWidget(pay, 1, 1);
    // Connected after the items are added, since adding the first one changes the current index
    // and would run the slot while the page is still being built.
    connect(billingMethod, &QComboBox::currentIndexChanged, this, [this] { BillingMethodChanged(); });

    auto* printBox = new QGroupBox(this);
    auto* pb = new QHBoxLayout(printBox);
    pb->addWidget(new QLabel(QStringLiteral("Print this form or note the Order ID"), printBox));
    printButton = new QPushButton(QStringLiteral("Print this form"), printBox);
    pb->addWidget(printButton);
    outer->addWidget(printBox);
    screenOnly_.push_back(printBox);
    connect(printButton, &QPushButton::clicked, this, [this] {
        QPrinter printer;
        // the driver keeps copies and collation; no page range, selection or file output
        if (QPrintDialog(&printer, this).exec() == QDialog::Accepted) PrintForm(printer);
    });
}

CVoxelShipBillPpg::~CVoxelShipBillPpg() = default;

// Puts the book's current row into the widgets of its side, which it tells by comparing addresses
// with the shipping book. Call it after an operation that changes the row, or the form keeps
// showing the old one.
void CVoxelShipBillPpg::ShowBook(AddressBook& book) {
    const bool ship = &book == shipping.get();
    const holoorder::Address& a = book.fields;
    (ship ? shipStreet : billStreet)->setPlainText(Q(a.street));
    (ship ? shipPhone : billPhone)->setText(Q(a.phone));
    (ship ? shipFax : billFax)->setText(Q(a.fax));
    (ship ? shipEmail : billEmail)->setText(Q(a.email));
    (ship ? shipCity : billCity)->setText(Q(a.city));
    (ship ? shipState : billState)->setText(Q(a.state));
    (ship ? shipZip : billZip)->setText(Q(a.zip));
    (ship ? shipCountry : billCountry)->setText(Q(a.country));
    QRadioButton** contact = ship ? shipContact : billContact;
    // A stored contact outside 0 to 2, such as -1, falls back to the telephone button, so the
    // index stays inside the array and one button is checked.
    contact[a.contact >= 0 && a.contact < 3 ? a.contact : 0]->setChecked(true);
    QSpinBox* spin = ship ? shipSpin : billSpin;
    // Changing the range or value makes the spin box emit valueChanged, which leads to Page and
    // would turn the page again. If the last of 3 rows is deleted, for instance, the range 1 to 2
    // forces the value from 3 to 2. The old flag is put back, not cleared, in case the caller had
    // set it.
    const bool was = loading_;
    loading_ = true;
    // For an empty book this is setRange(1, 0), which Qt treats as the single value 1.
    spin->setRange(1, book.Count());
    spin->setValue(book.Position());
    spin->setEnabled(book.SpinEnabled());
    loading_ = was;
    (ship ? shipCaption : billCaption)->setText(Q(book.Caption()));
}

// The reverse of ShowBook: copies the widgets into the book's fields, in memory only. It has to
// run before the book pages, adds or saves, since those work from the book and know nothing of
// what was typed.
void CVoxelShipBillPpg::TakeBook(AddressBook& book) {
    const bool ship = &book == shipping.get();
    holoorder::Address& a = book.fields;
    a.street = S(ship ? shipStreet : billStreet);
    a.phone = S((ship ? shipPhone : billPhone)->text());
    a.fax = S((ship ? shipFax : billFax)->text());
    a.email = S((ship ? shipEmail : billEmail)->text());
    a.city = S((ship ? shipCity : billCity)->text());
    a.state = S((ship ? shipState : billState)->text());
    a.zip = S((ship ? shipZip : billZip)->text());
    a.country = S((ship ? shipCountry : billCountry)->text());
    QRadioButton** contact = ship ? shipContact : billContact;
    // Telephone is the default when neither fax nor e-mail is checked.
    a.contact = contact[1]->isChecked() ? 1 : contact[2]->isChecked() ? 2 : 0;
}

void CVoxelShipBillPpg::Start() {
    if (shipping) return;  // started once per wizard
    // Keeps Recalculate from running on each setText below, while some fields are filled and
    // others are not. The line amounts and the total are therefore written by hand.
    loading_ = true;
    const CVoxelOrderRecord& r = sheet_.record;
    derudaPrice->setText(Q(holoorder::Money(r.m_dBoxPrice)));
    filmPrice->setText(Q(holoorder::Money(r.m_dFilmPrice)));
    copyPrice->setText(Q(holoorder::Money(r.m_dCopyPrice)));
    derudaQuantity->setText(QStringLiteral("0"));
    filmQuantity->setText(QStringLiteral("1"));
    copyQuantity->setText(QStringLiteral("0"));
    derudaLine->setText(QStringLiteral("0.00"));
    copyLine->setText(QStringLiteral("0.00"));
    // With one film and no displays or copies, both the film line and the total equal the film
    // price.
    filmLine->setText(filmPrice->text());
    total->setText(filmPrice->text());
    billingMethod->setCurrentText(QStringLiteral("Purchase Order"));
    shippingMethod->setCurrentText(QStringLiteral("Next Day Standard"));
    // Set before BillingMethodChanged runs, so that the starting method does not count as a change
    // made by the user.
    lastMethod_ = billingMethod->currentText();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof date, "%b. %d, %Y", &local);
    orderDate->setText(QString::fromLatin1(date));
    // The ID goes into the record as well as on the screen, so the number the user prints or notes
    // is the one the order carries.
    sheet_.record.m_strOrderID = holoorder::MakeOrderId();
    orderId->setText(Q(sheet_.record.m_strOrderID));
    loading_ = false;
    // Called directly because selecting the item that is already current emits no signal. It comes
    // before the database test so that the payment fields are enabled correctly even when there
    // are no address books.
    BillingMethodChanged();
    if (!database_ || !database_->IsOpen()) {
        sheet_.messages(QString::fromLatin1(kNoDatabase));
        return;
    }
    // Both books exist before either is shown, because ShowBook tells the sides apart by the
    // shipping pointer. The customer ID comes from the record, so login must have been done.
    shipping = std::make_unique<AddressBook>(*database_, AddressBook::Side::Shipping, r.m_nVoxelCustomerID);
    billing = std::make_unique<AddressBook>(*database_, AddressBook::Side::Billing, r.m_nVoxelCustomerID);
    std::string error;
    if (!billing->Open(&error)) sheet_.messages(Q(error));
    ShowBook(*billing);
    // Cleared so that a failure of the billing book is not reported a second time for the shipping
    // book.
    error.clear();
    if (!shipping->Open(&error)) sheet_.messages(Q(error));
    ShowBook(*shipping);
}

// Takes over what is on the form and then saves, for both sides. The pointers are null when the
// page was started without an open database, and there is then nothing to save.
void CVoxelShipBillPpg::SaveBooks() {
    for (AddressBook* book : {billing.get(), shipping.get()}) {
        if (!book) continue;
        TakeBook(*book);
        book->Save();
    }
}

void CVoxelShipBillPpg::Page(AddressBook::Side side, int value) {
    AddressBook* book = side == AddressBook::Side::Shipping ? shipping.get() : billing.get();
    // Ignores the signals that ShowBook causes itself, and those that come before the books exist.
    if (loading_ || !book) return;
    TakeBook(*book);
    // The spin box gives an absolute position while the book wants a step: going from row 2 to 4
    // passes +2, from 3 to 2 passes -1. The edits were taken over just before, while the book
    // still stood on the old row.
    if (book->Page(value - book->Position())) ShowBook(*book);
}

void CVoxelShipBillPpg::NewRow(AddressBook::Side side) {
    AddressBook* book = side == AddressBook::Side::Shipping ? shipping.get() : billing.get();
    if (!book) return;
    // Hands over the edits of the present row before the book leaves it; ShowBook then overwrites
    // the widgets with the new row.
    TakeBook(*book);
    if (book->New()) ShowBook(*book);
}

// Asks the user only if there is a row to delete. The edits on the form are not taken over first,
// since they belong to the row that is about to go.
void CVoxelShipBillPpg::DeleteRow(AddressBook::Side side) {
    AddressBook* book = side == AddressBook::Side::Shipping ? shipping.get() : billing.get();
    if (!book || book->Count() == 0 || !sheet_.confirmDelete()) return;
    if (book->Delete()) ShowBook(*book);
}

// Updates the label of the changed line, and the total from all three. With 1 film at 100 and the
// copies set to 2 at 30, the copy line becomes 60 and the total 160. The total sent with the order
// comes from OrderTotal in Form, so a change in pricing has to be made in both places.
void CVoxelShipBillPpg::Recalculate(int changed) {
    if (loading_) return;
    const holoorder::ShipBillForm f = Form();
    const double film = f.form.filmQuantity * f.form.filmPrice;
    const double deruda = f.form.derudaQuantity * f.form.derudaPrice;
    const double copies = f.form.copyQuantity * f.form.copyPrice;
    QLabel* line = changed == 0 ? filmLine : changed == 1 ? derudaLine : copyLine;
    line->setText(Q(holoorder::Money(changed == 0 ? film : changed == 1 ? deruda : copies)));
    total->setText(Q(holoorder::Money(film + deruda + copies)));
}

// Enables just the payment fields that the method calls for, as PaymentFieldsFor tells. Disabled
// fields keep their text, and Form still reads it.
void CVoxelShipBillPpg::BillingMethodChanged() {
    const QString method = billingMethod->currentText();
    const holoorder::PaymentFields f = holoorder::PaymentFieldsFor(S(method));
    cardNumber->setEnabled(f.card);
    cardHolder->setEnabled(f.card);
    cardExpires->setEnabled(f.expiry);
    contract->setEnabled(f.contract);
    purchaseOrder->setEnabled(f.purchaseOrder);
    // The notice appears when the user switches to this method, not while the page is being
    // filled. Comparing with lastMethod_ prevents a repeat if the slot runs again with the same
    // choice; picking another method and coming back shows it again.
    if (!loading_ && method == QLatin1String("Bill to Patient") && lastMethod_ != method) {
        ++billToPatientNotices;
        sheet_.messages(QString::fromLatin1(holoorder::kBillToPatientNotice));
    }
    lastMethod_ = method;
}

// Reads the widgets into a plain structure without checking anything. The billing and shipping
// rows are not filled in here; TryNext adds them from the address books.
holoorder::ShipBillForm CVoxelShipBillPpg::Form() const {
    holoorder::ShipBillForm f;
    // An empty or non-numeric price gives 0, and text after a leading number is ignored. The
    // temporary byte array lives to the end of the full expression, so the pointer stays valid for
    // strtod.
    auto number = [](const QLineEdit* e) { return std::strtod(e->text().toLatin1().constData(), nullptr); };
    // toUInt gives 0 for an empty field, so a cleared quantity counts as none ordered.
    auto count = [](const QLineEdit* e) { return static_cast<unsigned>(e->text().toUInt()); };
    f.form.billStreet = S(billStreet), f.form.shipStreet = S(shipStreet);
    f.form.billEmail = S(billEmail->text()), f.form.billFax = S(billFax->text()), f.form.billPhone = S(billPhone->text());
    f.form.shipEmail = S(shipEmail->text()), f.form.shipFax = S(shipFax->text()), f.form.shipPhone = S(shipPhone->text());
    f.form.billingMethod = S(billingMethod->currentText());
    f.form.purchaseOrder = S(purchaseOrder->text()), f.form.contractNumber = S(contract->text());
    f.form.cardHolder = S(cardHolder->text()), f.form.cardNumber = S(cardNumber->text());
    f.form.cardExpires = S(cardExpires->text());
    f.form.filmPrice = number(filmPrice), f.form.derudaPrice = number(derudaPrice), f.form.copyPrice = number(copyPrice);
    f.form.filmQuantity = count(filmQuantity), f.form.derudaQuantity = count(derudaQuantity);
    f.form.copyQuantity = count(copyQuantity);
    f.shippingMethod = S(shippingMethod->currentText());
    f.specialInstructions = S(instructions);
    // Computed last, because it works from the prices and quantities set above.
    f.total = holoorder::OrderTotal(f.form);
    return f;
}

bool CVoxelShipBillPpg::TryNext() {
    holoorder::ShipBillForm f = Form();
    if (shipping && billing) {
        // Saving first also brings the books' fields up to date with the widgets; the copies below
        // would otherwise hold the rows as they were before the last edits.
        SaveBooks();
        f.billing = billing->fields;
        f.shipping = shipping->fields;
    }
    // Checks the form and passes on the sheet's record for the order. An empty text lets the
    // wizard go on; anything else is shown and keeps the user on this page.
    const std::string message = holoorder::ShipBillNext(database_, f, sheet_.record);
    if (!message.empty()) {
        sheet_.messages(Q(message));
        return false;
    }
    return true;
}

bool CVoxelShipBillPpg::PrintForm(QPrinter& printer) {
    // Hidden before rendering, since hidden children are left out of the picture. They are shown
    // again without a look at their former state, so only widgets that are normally visible belong
    // on this list.
    for (QWidget* w : screenOnly_) w->hide();
    // the page background is left out: the paper stays white
    static_cast<Band*>(band_)->printMode = true;
    QPainter painter;
    bool ok = painter.begin(&printer);
    if (!ok) {
        sheet_.messages(QStringLiteral("Error initializing printer."));
    } else {
        // half an inch at the sides, an inch at the top, a whole scale factor
        const int side = printer.logicalDpiX() / 2, top = printer.logicalDpiY();
        // Printer pixels are far smaller than screen pixels, so the form has to be enlarged. At
        // 600 dpi and a device width of 5100, the sides take 300 each and leave 4500.
        const int printable = painter.device()->width() - 2 * side;
        // Rounded down so the form does not exceed the printable width: 4500 over a form of 1000
        // pixels gives 4. The outer limit keeps a form wider than the paper from being scaled by
        // 0, the inner one avoids a division by zero.
        const int scale = std::max(1, printable / std::max(1, width()));
        // Moved before scaling, so that the margins are in printer pixels and are not enlarged
        // with the form.
        painter.translate(side, top);
        painter.scale(scale, scale);
        render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        ok = painter.end();
    }
    // Reached whether or not the printer could be started, so the page gets its logo and controls
    // back after a failure too.
    static_cast<Band*>(band_)->printMode = false;
    for (QWidget* w : screenOnly_) w->show();
    return ok;
}

// --- confirmation ---

CVoxelConfirmPpg::CVoxelConfirmPpg(CVoxelPropertySheet& sheet) : QWidget(nullptr), sheet_(sheet) {
    Colour(this, kYellow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new Band(sheet.logo, this));
    summary = new QLabel(this);
    layout->addWidget(summary);
    online = new QRadioButton(QStringLiteral("Online order (send the order to Zivoded now)"), this);
    offline = new QRadioButton(QStringLiteral("Offline order (keep the order files in a folder)"), this);
    auto* kind = new QButtonGroup(this);
    kind->setExclusive(false);  // neither is chosen at start
    kind->addButton(online);
    kind->addButton(offline);
    layout->addWidget(online);
    layout->addWidget(offline);
    auto* folderRow = new QHBoxLayout;
    folder = Edit(this);
    folder->setText(Q(holoorder::DefaultOrderFolder()));
    browse = new QPushButton(QStringLiteral("Browse..."), this);
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);
    // The folder matters only for an offline order, so it stays disabled until Choose is called
    // with false.
    folder->setEnabled(false);
    browse->setEnabled(false);
    entireSeries = new QCheckBox(QStringLiteral("Include the entire DICOM series"), this);
    removeName = new QCheckBox(QStringLiteral("Remove the patient name from the order"), this);
    layout->addWidget(entireSeries);
    layout->addWidget(removeName);
    auto* languages = new QGroupBox(QStringLiteral("Language of the image labels"), this);
    auto* lg = new QGridLayout(languages);
    // The position in this list is the number TryFinish passes on as labelLanguage: English is 0,
    // German 5. A new language belongs at the end, and the loop counts here and there must grow
    // with the list.
    const char* names[] = {"English", "French", "Japanese", "Spanish", "Greek", "German", "Simplified Chinese"};
    for (int i = 0; i < 7; ++i) {
        // These buttons need no group: Qt makes radio buttons with the same parent exclusive, and
        // the group box as their parent keeps them apart from the online and offline pair.
        language[i] = new QRadioButton(QString::fromLatin1(names[i]), languages);
        // Four to a row: number 5 goes to row 1, column 1.
        lg->addWidget(language[i], i / 4, i % 4);
    }
    language[0]->setChecked(true);
    layout->addWidget(languages);
    auto* ftp = new QPushButton(QStringLiteral("FTP settings..."), this);
    layout->addWidget(ftp, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // clicked comes from the user alone, while toggled would also follow the setChecked calls in
    // Choose and call it again.
    connect(online, &QRadioButton::clicked, this, [this] { Choose(true); });
    connect(offline, &QRadioButton::clicked, this, [this] { Choose(false); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose folder"), folder->text());
        // Cancelling the folder dialog gives an empty string, and the folder already entered is
        // then kept.
        if (!chosen.isEmpty()) folder->setText(chosen);
    });
    connect(ftp, &QPushButton::clicked, this, [this] { CVoxelIPDialog(this).exec(); });
}

// Stands in for the exclusiveness that the group has switched off. A click on a button already
// checked would uncheck it in such a group, so both are set explicitly. UpdateButtons comes last
// because it enables Finish according to the new state.
void CVoxelConfirmPpg::Choose(bool isOnline) {
    online->setChecked(isOnline);
    offline->setChecked(!isOnline);
    folder->setEnabled(!isOnline);
    browse->setEnabled(!isOnline);
    sheet_.UpdateButtons();
}

bool CVoxelConfirmPpg::Chosen() const { return online->isChecked() || offline->isChecked(); }

// Runs at each showing of the page, so a user who went back and changed the order sees the new
// figures.
void CVoxelConfirmPpg::Activate() { summary->setText(Q(holoorder::ConfirmSummary(sheet_.record))); }

bool CVoxelConfirmPpg::TryFinish() {
    holoorder::ConfirmChoices c;
    c.online = online->isChecked();
    c.offline = offline->isChecked();
    c.entireSeries = entireSeries->isChecked();
    c.removePatientName = removeName->isChecked();
    c.folder = S(folder->text());
    // Stays -1 if no language button is checked; otherwise the loop stores the index of the
    // checked one.
    c.labelLanguage = -1;
    for (int i = 0; i < 7; ++i)
        if (language[i]->isChecked()) c.labelLanguage = i;
    // Gathers the choices and leaves the work to ConfirmFinish, which also receives the record
    // that the earlier pages filled, the sheet's audit texts and its audit writer.
    const std::string problem = holoorder::ConfirmFinish(c, sheet_.record, sheet_.auditTexts, sheet_.audit);
    if (!problem.empty()) sheet_.messages(Q(problem));
    return true;
}

}  // namespace korvia::holoorderui
