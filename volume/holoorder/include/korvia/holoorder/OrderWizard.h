// The order wizard's rules without its windows: page order and activation, the shipping and
// billing address books, the order form's Next, the confirmation page's finish and the FTP
// address setting.
#pragma once

#include "korvia/holoorder/OrderForm.h"
#include "korvia/holoorder/OrderRecord.h"
#include "korvia/sitebase/Database.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvia::holoorder {

// Writes one audit entry with its texts; false when it could not.
using AuditWriter = std::function<bool(std::uint32_t eventId, const std::vector<std::string>& texts)>;

// Which page shows and where Back and Next lead. The login page is passed over in either
// direction once it has logged in; Back on the introduction ends the wizard with 1 (IDOK), so
// the preview stays open.
class WizardFlow {
public:
    enum Page { Intro = 0, Login = 1, ShipBill = 2, Confirm = 3 };
    enum class Move { Stay, Moved, EndOk, Finish, Cancel };
    static constexpr int kFinishResult = 12325;  // ID_WIZFINISH
    static constexpr int kOkResult = 1, kCancelResult = 2;

    Page Current() const { return page_; }
    bool LoggedIn() const { return loggedIn_; }
    void SetLoggedIn() { loggedIn_ = true; }
    // `accepted`: the current page's own check let the user go on.
    Move Next(bool accepted);
    Move Back();
    Move Finish(bool accepted);
    // The wizard's buttons: 3 Back and Next, 5 Back and Finish, 9 Back and a disabled Finish.
    int Buttons(bool onlineOrOfflineChosen) const;
    // The dialog result for a move that ends the wizard (0 while it runs).
    static int Result(Move move);

private:
    Page page_ = Intro;
    bool loggedIn_ = false;
};

// One address of a book, as the page shows it.
struct Address {
    std::string street, phone, email, fax, city, country, state, zip;
    int contact = 0;  // 0 telephone, 1 fax, 2 e-mail
};

// The customer's shipping or billing addresses (VoxelShipping or VoxelBilling), paged through a
// spin control. A book always holds at least one row once opened: an empty book gets an empty row.
class AddressBook {
public:
    enum class Side { Shipping, Billing };
    AddressBook(sitebase::CDatabase& database, Side side, int customerId);

    // Reads the customer's rows; false (with the database's text) when the empty row could not be
    // stored.
    bool Open(std::string* error = nullptr);
    int Count() const { return static_cast<int>(ids_.size()); }
    int Position() const { return current_ + 1; }
    bool SpinEnabled() const { return Count() > 1; }
    // "Shipping 2 of 3"
    std::string Caption() const;

    // The fields shown for the current row; the page edits them here.
    Address fields;
    // Stores the shown fields into the current row.
    bool Save();
    // The spin's change: refused (false) when the new position leaves 1..count.
    bool Page(int delta);
    // A new row after the current one was saved; street, phone, fax and e-mail are cleared,
    // city, state, zip and country stay for the user to keep.
    bool New();
    // Deletes the current row (the caller has asked "Permanently remove this entry from
    // database?"); the only row is replaced by a new empty one.
    bool Delete();

private:
    void Show();
    std::int64_t AddEmptyRow();
    const char* Table() const;
    const char* Key() const;

    sitebase::CDatabase& db_;
    Side side_;
    int customerId_;
    std::vector<std::int64_t> ids_;
    int current_ = 0;
};

// The payment fields the billing method enables.
struct PaymentFields {
    bool card = false, expiry = false, contract = false, purchaseOrder = false;
};
PaymentFields PaymentFieldsFor(const std::string& billingMethod);
inline const char* const kBillToPatientNotice =
    "Bill to Patient is for use only by customers in the U.S.A.\n\nFor a Bill to Patient order, your patient or "
    "their guardian must complete a Patient Authorization Form and a Medicare Waiver of Liability. Orders placed "
    "as Bill to Patient will not be processed until completed and signed forms have been received by Zivoded "
    "LLC. This could substantially delay completion of your order.";

// Everything the order form holds beyond the checked fields.
struct ShipBillForm {
    OrderForm form;
    Address billing, shipping;
    std::string shippingMethod = "Next Day Standard", specialInstructions;
    double total = 0;
};

// Next on the order form: the check's message, else the customer's unit prices stored (the
// prices of the last order) and the record filled. Empty when the wizard may go on.
std::string ShipBillNext(sitebase::CDatabase* database, const ShipBillForm& page, CVoxelOrderRecord& order);

// The confirmation page.
struct ConfirmChoices {
    bool online = false, offline = false;  // which radio button is selected (neither at start)
    bool entireSeries = false, removePatientName = false;
    std::string folder;
    int labelLanguage = 0;  // 0 English .. 6 Simplified Chinese, -1 none
};
// "Now ready to place your $%.2f order %s..."
std::string ConfirmSummary(const CVoxelOrderRecord& order);
// "English", "French", "Japanese", "Spanish", "Greek", "German", "SimplifiedChinese"; empty
// outside 0..6.
std::string LabelLanguageName(int index);
// <Install Dir>/Zivoded
std::string DefaultOrderFolder();
// Copies the choices into the record, keeps the label language as the "Place Order" setting and
// writes audit entry 110106; returns "Audit log error" when the audit failed (the wizard still
// finishes), else empty.
std::string ConfirmFinish(const ConfirmChoices& choices, CVoxelOrderRecord& order,
                          const std::vector<std::string>& auditTexts, const AuditWriter& audit);

// The "Dedaz FTP IP" setting as four numbers ("%d.%d.%d.%d"); nullopt when it is not an address.
std::optional<std::array<int, 4>> ParseFtpAddress(const std::string& text);
std::string FormatFtpAddress(const std::array<int, 4>& address);
std::string ReadFtpAddress();
// False with "ERROR: Could not write value to registry." when the value could not be written.
bool WriteFtpAddress(const std::array<int, 4>& address, std::string* error = nullptr);

}  // namespace korvia::holoorder
