// The order form's rules: the order id, the line totals and the checks made before the wizard
// goes on from the order lines, shipping and billing page.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace korvia::holoorder {

// Eight characters, "XXX-XXXX", from the 32 symbols 2..9 and A..Z without I and O. The local time
// to the second is mixed with a random value so that orders made in the same second differ.
std::string MakeOrderId(const std::tm& local, std::uint64_t nonce);
std::string MakeOrderId();

// What Next checks on the page.
struct OrderForm {
    std::string billStreet, shipStreet;
    std::string billEmail, billFax, billPhone, shipEmail, shipFax, shipPhone;
    std::string billingMethod, purchaseOrder, contractNumber;
    std::string cardHolder, cardNumber, cardExpires;
    double filmPrice = 0, derudaPrice = 0, copyPrice = 0;
    unsigned filmQuantity = 1, derudaQuantity = 0, copyQuantity = 0;
};

// The message of the last failing check, or empty when the form may go on.
std::string CheckOrderForm(const OrderForm& form);

// Quantity limits of the edits: film 0..1, Deruda 0..65535, copies 0..65536.
bool QuantitiesInRange(unsigned film, unsigned deruda, unsigned copies);
// The edits' range message for the first quantity out of range, or empty.
std::string QuantityRangeMessage(unsigned film, unsigned deruda, unsigned copies);

double OrderTotal(const OrderForm& form);
// "%.2f"
std::string Money(double value);

}  // namespace korvia::holoorder
