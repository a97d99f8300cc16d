#include "korvia/holoorder/OrderForm.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvia::holoorder;

TEST(OrderId, HasTheShapeAndUsesTheWholeAlphabet) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    const std::string id = MakeOrderId(t, 0);
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id[3], '-');
    EXPECT_EQ(MakeOrderId(t, 0), id);  // the same inputs give the same id
    std::set<char> seen;
    for (std::uint64_t nonce = 0; nonce < 4000; ++nonce)
        for (char c : MakeOrderId(t, nonce * 0x9E3779B97F4A7C15ull)) seen.insert(c);
    seen.erase('-');
    EXPECT_EQ(seen.size(), 32u);
    EXPECT_EQ(seen.count('I') + seen.count('O') + seen.count('0') + seen.count('1'), 0u);
}

TEST(OrderId, OrdersInTheSameSecondGetDifferentIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 2000; ++i) ids.insert(MakeOrderId());
    EXPECT_EQ(ids.size(), 2000u);
}

TEST(OrderForm, TheLastFailingCheckIsShown) {
    OrderForm good;
    good.billStreet = "1 Main St";
    good.shipStreet = "2 Side St";
    good.billPhone = "555";
    good.shipEmail = "a@b";
    good.billingMethod = "Bill to Patient";
    EXPECT_EQ(CheckOrderForm(good), "");

    struct Case {
        const char* name;
        void (*change)(OrderForm&);
        const char* message;
    };
    const Case cases[] = {
        {"no billing street", [](OrderForm& f) { f.billStreet.clear(); }, "Please enter a Billing Address"},
        {"no shipping street", [](OrderForm& f) { f.shipStreet.clear(); }, "Please enter a Shipping Address"},
        {"purchase order without number", [](OrderForm& f) { f.billingMethod = "Purchase Order"; },
         "Please enter a Purchase Order Number"},
        {"contract without number", [](OrderForm& f) { f.billingMethod = "Contract Number"; },
         "Please enter a Contract Number"},
        {"no billing contact", [](OrderForm& f) { f.billPhone.clear(); },
         "Please enter either a phone#, fax# or email address in your billing information."},
        {"no shipping contact", [](OrderForm& f) { f.shipEmail.clear(); },
         "Please enter either a phone#, fax# or email address in your shipping information."},
        {"card without holder",
         [](OrderForm& f) {
             f.billingMethod = "Credit Card";
             f.cardNumber = "4111";
             f.cardExpires = "01/30";
         },
         "Cannot leave the \"Name on card\" field blank."},
        {"card without expiry",
         [](OrderForm& f) {
             f.billingMethod = "Credit Card";
             f.cardNumber = "4111";
             f.cardHolder = "A B";
         },
         "Cannot leave the \"Expire\" field blank"},
        {"negative box price", [](OrderForm& f) { f.derudaPrice = -1; }, "Cannot have a negative box price"},
        {"nothing ordered, streets missing too",
         [](OrderForm& f) {
             f.billStreet.clear();
             f.shipStreet.clear();
             f.filmQuantity = 0;
         },
         "You must order at least one item."},
        {"copies without film",
         [](OrderForm& f) {
             f.filmQuantity = 0;
             f.derudaQuantity = 1;
             f.copyQuantity = 2;
         },
         "Cannot order copies without ordering a film."},
    };
    for (const Case& c : cases) {
        OrderForm f = good;
        c.change(f);
        EXPECT_EQ(CheckOrderForm(f), c.message) << c.name;
    }
}

TEST(OrderForm, TotalsAndQuantityLimits) {
    OrderForm f;
    f.filmQuantity = 1;
    f.filmPrice = 250.0;
    f.copyQuantity = 2;
    f.copyPrice = 50.0;
    f.derudaQuantity = 1;
    f.derudaPrice = 99.0;
    EXPECT_EQ(Money(OrderTotal(f)), "449.00");
    EXPECT_TRUE(QuantitiesInRange(1, 65535, 65536));
    EXPECT_FALSE(QuantitiesInRange(1, 65536, 0));
    EXPECT_FALSE(QuantitiesInRange(2, 0, 0));
}
