/*
 * Drives the order wizard's logic without windows: page flow, address books, the order form,
 * payment fields, confirmation and the FTP address. The ShipBill tests run over a new SQLite file
 * in which SetUp registers one customer, whose id then links the address books and the order form.
 * ShipBillNext and ConfirmFinish report failures as message texts, and an empty string means
 * success, so a comparison with "" is the success check. The other tests need no order tables.
 */
#include "korvia/holoorder/CustomerLogin.h"
#include "korvia/holoorder/OrderWizard.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

#include <gtest/gtest.h>

using namespace korvia::holoorder;
using korvia::sitebase::CDatabase;
using Move = WizardFlow::Move;

TEST(OrderWizardFlow, LoginIsPassedOverOnceDoneAndBackOnTheIntroductionLeavesThePreviewOpen) {
    WizardFlow flow;
    EXPECT_EQ(flow.Buttons(false), 3);
    EXPECT_EQ(flow.Next(true), Move::Moved);
    EXPECT_EQ(flow.Current(), WizardFlow::Login);
    EXPECT_EQ(flow.Next(false), Move::Stay);  // the login failed
    flow.SetLoggedIn();
    EXPECT_EQ(flow.Next(true), Move::Moved);
    EXPECT_EQ(flow.Current(), WizardFlow::ShipBill);
    EXPECT_EQ(flow.Back(), Move::Moved);
    EXPECT_EQ(flow.Current(), WizardFlow::Intro);  // login skipped going back
    EXPECT_EQ(flow.Next(true), Move::Moved);
    EXPECT_EQ(flow.Current(), WizardFlow::ShipBill);  // and going forward
    EXPECT_EQ(flow.Next(true), Move::Moved);
    // On the last page the argument changes the button mask from 9 to 5. Finish likewise stays on
    // the page while its argument is false.
    EXPECT_EQ(flow.Buttons(false), 9);
    EXPECT_EQ(flow.Buttons(true), 5);
    EXPECT_EQ(flow.Finish(false), Move::Stay);
    EXPECT_EQ(WizardFlow::Result(flow.Finish(true)), 12325);

    // A new flow, because Back is to be tried on the first page, which the other flow has left.
    WizardFlow first;
    const Move back = first.Back();
    EXPECT_EQ(WizardFlow::Result(back), 1);  // neither finish nor cancel: the preview stays open
}

class ShipBill : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so declaring the folder before the database lets the
    // connection go before the folder that holds its file.
    korvia::test::TempRoot root;
    CDatabase db;
    CVoxelOrderRecord order;
    // The order matters: the tables must exist before the login is registered, and registering
    // puts the customer id into order, which the tests use to open their books. A failed ASSERT
    // here makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + (root.path() / "order.db").string()));
        CreateOrderTables(db);
        ASSERT_EQ(RegisterLogin(&db, "1001", "clinic", "first-pass", order), LoginStep::Done);
    }
    // Counts the whole table, not one customer's rows. That equals the size of a book because a
    // single customer is registered.
    std::int64_t Rows(const char* table) {
        return korvia::sitebase::odbc::QueryInteger(db, std::string("SELECT COUNT(*) FROM ") + table);
    }
};

TEST_F(ShipBill, ANewCustomerStartsWithOneEmptyStoredRowPerBook) {
    AddressBook shipping(db, AddressBook::Side::Shipping, order.m_nVoxelCustomerID);
    AddressBook billing(db, AddressBook::Side::Billing, order.m_nVoxelCustomerID);
    // Opening a book for a customer without rows stores an empty one, so there is a current row to
    // show and edit at once.
    ASSERT_TRUE(shipping.Open());
    ASSERT_TRUE(billing.Open());
    EXPECT_EQ(shipping.Caption(), "Shipping 1 of 1");
    EXPECT_EQ(billing.Caption(), "Billing 1 of 1");
    EXPECT_FALSE(shipping.SpinEnabled());
    EXPECT_EQ(Rows("VoxelShipping"), 1);
    EXPECT_EQ(Rows("VoxelBilling"), 1);
    // Opening again finds the stored row instead of adding another.
    AddressBook again(db, AddressBook::Side::Shipping, order.m_nVoxelCustomerID);
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(Rows("VoxelShipping"), 1);
}

TEST_F(ShipBill, PagingNewAndDeleteKeepTheBookAndItsRows) {
    AddressBook book(db, AddressBook::Side::Shipping, order.m_nVoxelCustomerID);
    ASSERT_TRUE(book.Open());
    book.fields.street = "1 Main St";
    book.fields.city = "Town";
    book.fields.phone = "555";
    // New stores the edited row before it starts the next: the street and phone typed above are
    // found again after Page(-1).
    ASSERT_TRUE(book.New());
    EXPECT_EQ(book.Caption(), "Shipping 2 of 2");
    EXPECT_TRUE(book.SpinEnabled());
    EXPECT_EQ(book.fields.street, "");
    EXPECT_EQ(book.fields.phone, "");
    EXPECT_EQ(book.fields.city, "Town");  // kept for the user to change
    book.fields.street = "2 Side St";
    EXPECT_FALSE(book.Page(+1));  // past the end: refused
    ASSERT_TRUE(book.Page(-1));   // saves the second row first
    EXPECT_EQ(book.fields.street, "1 Main St");
    EXPECT_EQ(book.fields.phone, "555");
    ASSERT_TRUE(book.Page(+1));
    EXPECT_EQ(book.fields.street, "2 Side St");
    EXPECT_EQ(book.fields.city, "Town");

    // The current row is the last of two, so after its removal the book steps back to the one
    // before it.
    ASSERT_TRUE(book.Delete());
    EXPECT_EQ(book.Caption(), "Shipping 1 of 1");
    EXPECT_EQ(book.fields.street, "1 Main St");
    ASSERT_TRUE(book.Delete());  // the only row: an empty one replaces it
    EXPECT_EQ(book.Count(), 1);
    EXPECT_EQ(book.fields.street, "");
    EXPECT_EQ(Rows("VoxelShipping"), 1);
}

TEST_F(ShipBill, NextChecksStoresTheUnitPricesAndFillsTheRecord) {
    ShipBillForm page;
    page.form.filmQuantity = 0;
    page.form.derudaQuantity = 0;
    // The last failing check wins.
    EXPECT_EQ(ShipBillNext(&db, page, order), "You must order at least one item.");
    page.form.filmQuantity = 2;
    EXPECT_NE(ShipBillNext(&db, page, order), "");  // film quantity 2 is out of range

    page.form = OrderForm{};
    // An address exists twice, in the form and in the current row of its book. The chained
    // assignments give both the same value, as they would have after typing on the page.
    page.form.billStreet = page.billing.street = "1 Main St";
    page.form.shipStreet = page.shipping.street = "2 Side St";
    page.form.billPhone = page.billing.phone = "555";
    page.form.shipEmail = page.shipping.email = "a@b";
    page.form.billingMethod = "Purchase Order";
    page.form.purchaseOrder = "PO-7";
    page.form.filmPrice = 250, page.form.copyPrice = 50, page.form.derudaPrice = 99;
    page.form.filmQuantity = 1, page.form.copyQuantity = 2, page.form.derudaQuantity = 1;
    // 1 * 250 + 2 * 50 + 1 * 99 = 449. The caller stores the sum in the page, and the record's
    // total is later checked against the same figure.
    page.total = OrderTotal(page.form);
    EXPECT_DOUBLE_EQ(page.total, 449.0);
    EXPECT_EQ(ShipBillNext(nullptr, page, order), "ERROR: Database is unavailable or has been improperly initialized.");
    // A copy takes the unknown customer id, so order keeps the valid one for the successful call
    // below.
    CVoxelOrderRecord stranger = order;
    stranger.m_nVoxelCustomerID = 999;
    EXPECT_EQ(ShipBillNext(&db, page, stranger), "ERROR: Cannot access customer records.");

    ASSERT_EQ(ShipBillNext(&db, page, order), "");
    EXPECT_EQ(order.m_strShipAddress, "2 Side St");
    EXPECT_EQ(order.m_strPurchaseOrder, "PO-7");
    EXPECT_EQ(order.m_nCopyQuantity, 2);
    EXPECT_DOUBLE_EQ(order.m_dTotalPrice, 449.0);
    // Logging in with an empty record shows that the prices come from the stored customer and not
    // from order. The form's derudaPrice returns as m_dBoxPrice.
    CVoxelOrderRecord next;
    ASSERT_EQ(LogIn(&db, "1001", "clinic", "first-pass", next), LoginStep::Done);
    EXPECT_DOUBLE_EQ(next.m_dFilmPrice, 250.0);  // the customer's prices are the last order's
    EXPECT_DOUBLE_EQ(next.m_dBoxPrice, 99.0);
}

TEST(OrderWizardPages, PaymentFieldsFollowTheBillingMethod) {
    struct Case {
        const char* method;
        bool card, expiry, contract, po;
    } cases[] = {{"Purchase Order", false, false, false, true},
                 {"Credit Card", true, true, false, false},
                 {"Bill to Patient", false, false, false, false},
                 {"Contract Number", false, false, true, false}};
    for (const Case& c : cases) {
        const PaymentFields f = PaymentFieldsFor(c.method);
        EXPECT_EQ(f.card, c.card) << c.method;
        EXPECT_EQ(f.expiry, c.expiry) << c.method;
        EXPECT_EQ(f.contract, c.contract) << c.method;
        EXPECT_EQ(f.purchaseOrder, c.po) << c.method;
    }
}

TEST(OrderWizardPages, ConfirmationFinishKeepsTheChoicesTheLanguageSettingAndTheAudit) {
    korvia::test::TempRoot root;
    CVoxelOrderRecord order;
    order.m_dTotalPrice = 449;
    order.m_strOrderID = "A1B-2CDE";
    EXPECT_EQ(ConfirmSummary(order), "Now ready to place your $449.00 order A1B-2CDE...");
    ConfirmChoices c;
    c.offline = true;
    c.folder = "/orders";
    c.entireSeries = true;
    c.labelLanguage = 6;
    std::vector<std::string> seen;
    std::uint32_t id = 0;
    const AuditWriter audit = [&](std::uint32_t event, const std::vector<std::string>& texts) {
        id = event, seen = texts;
        return true;
    };
    EXPECT_EQ(ConfirmFinish(c, order, {"t1", "t2", "t3", "t4"}, audit), "");
    EXPECT_EQ(order.m_strLabelLanguage, "SimplifiedChinese");
    EXPECT_EQ(order.m_strOrderFolder, "/orders");
    EXPECT_TRUE(order.m_bEntireSeries);
    EXPECT_FALSE(order.m_bOnline);
    EXPECT_EQ(id, 110106u);
    // The texts reach the audit in the reverse order of the list given to ConfirmFinish.
    EXPECT_EQ(seen, (std::vector<std::string>{"t4", "t3", "t2", "t1"}));
    EXPECT_EQ(korvia::sitebase::GetRegLocalMachineStr("Place Order", 0), "SimplifiedChinese");

    CVoxelOrderRecord none;
    c.labelLanguage = -1;
    // An audit writer that returns false turns into the page's error text. The index -1 leaves the
    // label language empty.
    EXPECT_EQ(ConfirmFinish(c, none, {}, [](std::uint32_t, const std::vector<std::string>&) { return false; }),
              "Audit log error");
    EXPECT_EQ(none.m_strLabelLanguage, "");  // never chosen
}

TEST(OrderWizardPages, FtpAddressRoundTripsAndRefusesWhatIsNoAddress) {
    korvia::test::TempRoot root;
    // The refused inputs have too few parts, a part above 255 and a trailing character. The
    // accepted address then goes through the stored setting and back into its four numbers.
    EXPECT_FALSE(ParseFtpAddress("10.0.0"));
    EXPECT_FALSE(ParseFtpAddress("10.0.0.256"));
    EXPECT_FALSE(ParseFtpAddress("10.0.0.1x"));
    ASSERT_TRUE(WriteFtpAddress({192, 168, 1, 20}));
    EXPECT_EQ(ReadFtpAddress(), "192.168.1.20");
    EXPECT_EQ(*ParseFtpAddress(ReadFtpAddress()), (std::array<int, 4>{192, 168, 1, 20}));
}
