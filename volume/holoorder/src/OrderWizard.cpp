/*
 * Carries the order wizard's logic apart from its windows: page order, the address books, the
 * copying of page input into the order record, and the FTP address setting. WizardFlow decides
 * which page follows and leaves Login out for a customer already logged in. AddressBook keeps the
 * row ids of one customer and one side, with the fields of the current row in memory until Save
 * writes them. ShipBillNext and later ConfirmFinish fill the same CVoxelOrderRecord, and both
 * return an empty string for success and a message otherwise.
 */
#include "korvia/holoorder/OrderWizard.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"

#include <cstdio>
#include <filesystem>

namespace korvia::holoorder {

using platform::Hive;
using platform::RegistryKey;
using sitebase::kSettingsKey;
using sitebase::odbc::Statement;
using sitebase::odbc::Value;

// --- wizard flow ---

WizardFlow::Move WizardFlow::Next(bool accepted) {
    if (!accepted || page_ == Confirm) return Move::Stay;
    // Stepping by one relies on the Page values being consecutive and in wizard order.
    page_ = static_cast<Page>(page_ + 1);
    // From Intro a logged-in customer lands on ShipBill; Back makes the matching jump from
    // ShipBill to Intro.
    if (page_ == Login && loggedIn_) page_ = ShipBill;
    return Move::Moved;
}

WizardFlow::Move WizardFlow::Back() {
    // Back on the first page ends the wizard, and Result turns that into kOkResult.
    if (page_ == Intro) return Move::EndOk;
    page_ = static_cast<Page>(page_ - 1);
    if (page_ == Login && loggedIn_) page_ = Intro;
    return Move::Moved;
}

WizardFlow::Move WizardFlow::Finish(bool accepted) {
    // Finishing takes both the Confirm page and its acceptance; anything else stays on the page.
    return page_ == Confirm && accepted ? Move::Finish : Move::Stay;
}

int WizardFlow::Buttons(bool chosen) const {
    if (page_ != Confirm) return 3;
    return chosen ? 5 : 9;
}

int WizardFlow::Result(Move move) {
    switch (move) {
    case Move::EndOk: return kOkResult;
    case Move::Finish: return kFinishResult;
    case Move::Cancel: return kCancelResult;
    // Stay and Moved give 0, which means the wizard goes on.
    default: return 0;
    }
}

// --- address books ---

AddressBook::AddressBook(sitebase::CDatabase& database, Side side, int customerId)
    : db_(database), side_(side), customerId_(customerId) {}

// Table and column names cannot be bound as SQL parameters, so they come from these fixed strings,
// while the values go through "?".
const char* AddressBook::Table() const { return side_ == Side::Shipping ? "VoxelShipping" : "VoxelBilling"; }
const char* AddressBook::Key() const { return side_ == Side::Shipping ? "VoxelShippingID" : "VoxelBillingID"; }

std::string AddressBook::Caption() const {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d of %d", side_ == Side::Shipping ? "Shipping" : "Billing", Position(),
                  Count());
    return text;
}

// Inserts a row that holds only the customer id and returns its key. The key is found as the
// customer's highest, which relies on a new row getting the largest one.
std::int64_t AddressBook::AddEmptyRow() {
    Statement s(db_);
    s.Execute(std::string("INSERT INTO ") + Table() + " (VoxelCustomerID) VALUES (?)", {Value{std::int64_t{customerId_}}});
    return sitebase::odbc::QueryInteger(db_, std::string("SELECT MAX(") + Key() + ") FROM " + Table() +
                                                 " WHERE VoxelCustomerID = ?",
                                        {Value{std::int64_t{customerId_}}});
}

// Loads the ids in key order and shows the first address. A customer without any gets an empty
// row, so the form has a row to save into from the start.
bool AddressBook::Open(std::string* error) {
    ids_.clear();
    current_ = 0;
    try {
        Statement s(db_);
        s.Execute(std::string("SELECT ") + Key() + " FROM " + Table() + " WHERE VoxelCustomerID = ? ORDER BY " + Key(),
                  {Value{std::int64_t{customerId_}}});
        while (s.Fetch()) ids_.push_back(s.Integer(1).value_or(0));
        // Ends the read before AddEmptyRow writes to the same table.
        s.Close();
        if (ids_.empty()) {
            fields = Address{};
            ids_.push_back(AddEmptyRow());
        }
        Show();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string(side_ == Side::Shipping ? "Error updating Shipping data:\n" : "Error updating Billing data:\n") + e.what();
        // Keeps one entry even after a failure, because Show, Save and Delete index ids_ with
        // current_ directly.
        if (ids_.empty()) ids_.push_back(0);
        return false;
    }
}

void AddressBook::Show() {
    // Cleared first, so a row that is gone shows empty fields and not those of the previous
    // address.
    fields = Address{};
    Statement s(db_);
    s.Execute(std::string("SELECT Address, Telephone, Email, Fax, Country, State, Zip, City, ContactPreference FROM ") +
                  Table() + " WHERE " + Key() + " = ?",
              {Value{ids_[static_cast<std::size_t>(current_)]}});
    if (!s.Fetch()) return;
    fields.street = s.Text(1).value_or("");
    fields.phone = s.Text(2).value_or("");
    fields.email = s.Text(3).value_or("");
    fields.fax = s.Text(4).value_or("");
    fields.country = s.Text(5).value_or("");
    fields.state = s.Text(6).value_or("");
    fields.zip = s.Text(7).value_or("");
    fields.city = s.Text(8).value_or("");
    fields.contact = static_cast<int>(s.Integer(9).value_or(0));
}

bool AddressBook::Save() {
    try {
        Statement s(db_);
        s.Execute(std::string("UPDATE ") + Table() +
                      " SET Address = ?, Email = ?, Fax = ?, Telephone = ?, ContactPreference = ?, City = ?, "
                      "Country = ?, State = ?, Zip = ?, VoxelCustomerID = ? WHERE " + Key() + " = ?",
                  {Value{fields.street}, Value{fields.email}, Value{fields.fax}, Value{fields.phone},
                   Value{std::int64_t{fields.contact}}, Value{fields.city}, Value{fields.country}, Value{fields.state},
                   Value{fields.zip}, Value{std::int64_t{customerId_}}, Value{ids_[static_cast<std::size_t>(current_)]}});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool AddressBook::Page(int delta) {
    const int position = Position() + delta;
    // A step past either end is refused before anything is saved: at position 3 of 3, a delta of 1
    // gives 4 and returns false.
    if (position < 1 || position > Count()) return false;
    // Has to come before current_ changes, or the fields on screen would be written into the
    // neighbouring address.
    Save();
    current_ = delta <= 0 ? current_ - 1 : current_ + 1;
    if (current_ < 0) current_ = 0;
    if (current_ >= Count()) current_ = Count() - 1;
    Show();
    return true;
}

bool AddressBook::New() {
    // Keeps the edits of the current address before current_ moves to the new row.
    Save();
    try {
        ids_.push_back(AddEmptyRow());
    } catch (const std::exception&) {
        return false;
    }
    current_ = Count() - 1;
    // Country, state, zip, city and contact preference carry over from the previous address as a
    // starting point. They reach the new row only with the next Save.
    fields.street.clear(), fields.phone.clear(), fields.fax.clear(), fields.email.clear();
    return true;
}

bool AddressBook::Delete() {
    if (ids_.empty()) return false;
    try {
        Statement s(db_);
        s.Execute(std::string("DELETE FROM ") + Table() + " WHERE " + Key() + " = ?",
                  {Value{ids_[static_cast<std::size_t>(current_)]}});
        // The id leaves the list only after the database has deleted the row; if the statement
        // throws, list and table still agree.
        ids_.erase(ids_.begin() + current_);
        current_ = 0;
        // Deleting the last address adds a fresh empty row, so current_ 0 stays a valid index.
        if (ids_.empty()) {
            fields = Address{};
            ids_.push_back(AddEmptyRow());
            return true;
        }
        Show();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- order form ---

PaymentFields PaymentFieldsFor(const std::string& method) {
    // All fields start disabled, and an unknown method leaves them so. The texts must match those
    // tested in CheckOrderForm and ComposeParameterText.
    PaymentFields f;
    if (method == "Purchase Order") f.purchaseOrder = true;
    if (method == "Credit Card") f.card = f.expiry = true;
    if (method == "Contract Number") f.contract = true;
    return f;
}

// Checks the page, stores the customer's prices and only then copies the page into the order, so a
// returned message means that the order is unchanged.
std::string ShipBillNext(sitebase::CDatabase* database, const ShipBillForm& page, CVoxelOrderRecord& order) {
    // the quantity edits' own range checks come first
    if (std::string range = QuantityRangeMessage(page.form.filmQuantity, page.form.derudaQuantity, page.form.copyQuantity);
        !range.empty())
        return range;
    if (std::string message = CheckOrderForm(page.form); !message.empty()) return message;
    if (!database || !database->IsOpen()) return "ERROR: Database is unavailable or has been improperly initialized.";
    try {
        Statement s(*database);
        const long long changed =
            s.Execute("UPDATE VoxelCustomer SET BoxPrice = ?, FilmPrice = ?, CopyPrice = ? WHERE VoxelCustomerID = ?",
                      {Value{Money(page.form.derudaPrice)}, Value{Money(page.form.filmPrice)},
                       Value{Money(page.form.copyPrice)}, Value{std::int64_t{order.m_nVoxelCustomerID}}});
        // No changed row means that the customer id in the order has no record.
        if (changed == 0) return "ERROR: Cannot access customer records.";
    } catch (const std::exception&) {
        return "ERROR: Cannot access customer records.";
    }
    const Address& b = page.billing;
    const Address& sh = page.shipping;
    order.m_strBillAddress = b.street, order.m_strBillEmail = b.email, order.m_strBillFax = b.fax;
    order.m_strBillPhone = b.phone, order.m_strBillCity = b.city, order.m_strBillCountry = b.country;
    order.m_strBillState = b.state, order.m_strBillZip = b.zip, order.m_nBillContact = b.contact;
    order.m_strShipAddress = sh.street, order.m_strShipEmail = sh.email, order.m_strShipFax = sh.fax;
    order.m_strShipPhone = sh.phone, order.m_strShipCity = sh.city, order.m_strShipCountry = sh.country;
    order.m_strShipState = sh.state, order.m_strShipZip = sh.zip, order.m_nShipContact = sh.contact;
    order.m_strCardHolder = page.form.cardHolder, order.m_strCardNumber = page.form.cardNumber;
    order.m_strCardExpires = page.form.cardExpires, order.m_strPurchaseOrder = page.form.purchaseOrder;
    order.m_strShippingMethod = page.shippingMethod, order.m_strBillingMethod = page.form.billingMethod;
    order.m_strContractNumber = page.form.contractNumber;
    // The range check above allows at most 65536, so the casts to int cannot overflow.
    order.m_nFilmQuantity = static_cast<int>(page.form.filmQuantity);
    order.m_nDerudaQuantity = static_cast<int>(page.form.derudaQuantity);
    order.m_nCopyQuantity = static_cast<int>(page.form.copyQuantity);
    order.m_strSpecialInstructions = page.specialInstructions;
    // The total is taken from the page as given and not worked out again here.
    order.m_dTotalPrice = page.total;
    order.m_dFilmPrice = page.form.filmPrice, order.m_dBoxPrice = page.form.derudaPrice;
    order.m_dCopyPrice = page.form.copyPrice;
    return {};
}

// --- confirmation ---

std::string ConfirmSummary(const CVoxelOrderRecord& order) {
    char text[256];
    std::snprintf(text, sizeof text, "Now ready to place your $%.2f order %s...", order.m_dTotalPrice,
                  order.m_strOrderID.c_str());
    return text;
}

std::string LabelLanguageName(int index) {
    static const char* const names[] = {"English", "French", "Japanese", "Spanish", "Greek", "German", "SimplifiedChinese"};
    // 0 gives "English" and 6 "SimplifiedChinese"; an index outside the list gives an empty
    // string.
    return index >= 0 && index < 7 ? names[index] : "";
}

std::string DefaultOrderFolder() {
    return (std::filesystem::path(sitebase::GetRegLocalMachineStr("Install Dir", 1)) / "Zivoded").string();
}

std::string ConfirmFinish(const ConfirmChoices& c, CVoxelOrderRecord& order, const std::vector<std::string>& auditTexts,
                          const AuditWriter& audit) {
    order.m_strOrderFolder = c.folder;
    order.m_bEntireSeries = c.entireSeries;
    order.m_bOnline = c.online;
    order.m_bRemovePatientName = c.removePatientName;
    // An index outside the list leaves the label language already in the order as it was.
    if (c.labelLanguage >= 0 && c.labelLanguage < 7) order.m_strLabelLanguage = LabelLanguageName(c.labelLanguage);
    // Stores the label language in the machine settings; if the key cannot be opened, the order
    // still goes on.
    if (auto key = RegistryKey::Create(Hive::LocalMachine, kSettingsKey))
        key->SetString("Place Order", order.m_strLabelLanguage);
    // Without an audit writer this step is skipped. When the writer refuses, the order fields and
    // the stored setting have already been changed; only the returned message tells of the
    // failure.
    if (audit) {
        // fourth text first, as the audit record lists them
        std::vector<std::string> texts(auditTexts.rbegin(), auditTexts.rend());
        if (!audit(110106, texts)) return "Audit log error";
    }
    return {};
}

// --- FTP address ---

std::optional<std::array<int, 4>> ParseFtpAddress(const std::string& text) {
    std::array<int, 4> a{};
    char tail = 0;
    // The extra "%c" catches trailing text: four numbers followed by any character convert five
    // items, and a missing number fewer than four. Only exactly four is accepted.
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4) return std::nullopt;
    // "%d" also reads signs and large numbers, so the range of each part is tested here.
    for (int v : a)
        if (v < 0 || v > 255) return std::nullopt;
    return a;
}

std::string FormatFtpAddress(const std::array<int, 4>& a) {
    // Parts between 0 and 255 need at most 15 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

std::string ReadFtpAddress() {
    if (auto key = RegistryKey::Open(Hive::LocalMachine, kSettingsKey))
        if (auto text = key->GetString("Dedaz FTP IP")) return text->substr(0, 255);
    return {};
}

bool WriteFtpAddress(const std::array<int, 4>& address, std::string* error) {
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettingsKey);
    // SetString's result is read as an error: a value that tests true means the write failed.
    if (!key || key->SetString("Dedaz FTP IP", FormatFtpAddress(address))) {
        if (error) *error = "ERROR: Could not write value to registry.";
        return false;
    }
    return true;
}

}  // namespace korvia::holoorder
