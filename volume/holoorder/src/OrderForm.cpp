/*
 * Holds the rules of the order form that need neither database nor window: order ids, field
 * checks, quantity limits and the total. The checks return the text to show, and an empty string
 * means the form passed. MakeOrderId without arguments supplies the local time and a random nonce
 * to the overload that does the work, which gives the same id for the same inputs.
 */
#include "korvia/holoorder/OrderForm.h"

#include <cstdio>
#include <random>

namespace korvia::holoorder {

namespace {

// I, O, 0 and 1 are left out, being easy to misread. The 32 symbols and the terminator make 33, so
// each five-bit value has a symbol.
constexpr char kSymbols[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
static_assert(sizeof(kSymbols) == 33);

}  // namespace

std::string MakeOrderId(const std::tm& t, std::uint64_t nonce) {
    char text[64];
    // The fields are not padded: 5 March 2024, 07:08:09 gives "202435789". Different times can
    // give the same digits; the nonce keeps such ids apart.
    std::snprintf(text, sizeof text, "%d%d%d%d%d%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
    std::uint64_t n = std::strtoull(text, nullptr, 10);
    // Puts the low 32 bits of the number into the upper half as well; overflow wraps, as unsigned
    // arithmetic allows.
    std::uint64_t v = (n << 32) + n;
    v ^= nonce;
    // Pairs (bit i, bit 63 - i) laid out one after the other, then five bits a symbol: all 32
    // symbols can appear.
    int bits[64];
    for (int i = 0; i < 32; ++i) {
        bits[2 * i] = static_cast<int>(v >> i & 1);
        bits[2 * i + 1] = static_cast<int>(v >> (63 - i) & 1);
    }
    std::string id;
    for (int k = 0; k < 7; ++k) {
        // The first bit of a group is the lowest: 1,0,0,1,0 makes 9, the symbol 'B'. Seven groups
        // use 35 of the 64 bits and give the shape XXX-XXXX.
        int w = 0;
        for (int j = 0; j < 5; ++j) w |= bits[5 * k + j] << j;
        if (k == 3) id += '-';
        id += kSymbols[w];
    }
    return id;
}

std::string MakeOrderId() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::random_device random;
    // Each draw of random_device gives 32 bits, so two are joined to cover the whole nonce.
    const std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return MakeOrderId(local, nonce);
}

std::string CheckOrderForm(const OrderForm& f) {
    // A later check overwrites an earlier message, so the last failure is the one shown: with no
    // billing street and no items, the user reads that at least one item must be ordered.
    std::string message;
    if (f.billStreet.empty())
        message = "Please enter a Billing Address";
    else if (f.shipStreet.empty())
        message = "Please enter a Shipping Address";
    else if (f.billingMethod == "Purchase Order" && f.purchaseOrder.empty())
        message = "Please enter a Purchase Order Number";
    else if (f.billingMethod == "Contract Number" && f.contractNumber.empty())
        message = "Please enter a Contract Number";
    else if (f.billEmail.empty() && f.billFax.empty() && f.billPhone.empty())
        message = "Please enter either a phone#, fax# or email address in your billing information.";
    else if (f.shipEmail.empty() && f.shipFax.empty() && f.shipPhone.empty())
        message = "Please enter either a phone#, fax# or email address in your shipping information.";
    if (f.billingMethod == "Credit Card") {
        if (f.cardHolder.empty())
            message = "Cannot leave the \"Name on card\" field blank.";
        else if (f.cardNumber.empty())
            message = "Cannot leave the \"Card Number\" field blank";
        else if (f.cardExpires.empty())
            message = "Cannot leave the \"Expire\" field blank";
    }
    if (f.filmPrice < 0) message = "Cannot have a negative film price";
    if (f.derudaPrice < 0) message = "Cannot have a negative box price";
    if (f.copyPrice < 0) message = "Cannot have a negative copy price";
    if (f.derudaQuantity == 0 && f.filmQuantity == 0) message = "You must order at least one item.";
    if (f.copyQuantity > 0 && f.filmQuantity == 0) message = "Cannot order copies without ordering a film.";
    return message;
}

std::string QuantityRangeMessage(unsigned film, unsigned deruda, unsigned copies) {
    // The values are unsigned, so only upper limits need testing; a negative number converted by
    // the caller arrives as a huge one and is refused.
    if (film > 1) return "Please enter an integer between 0 and 1.";
    if (deruda > 65535) return "Please enter an integer between 0 and 65535.";
    if (copies > 65536) return "Please enter an integer between 0 and 65536.";
    return {};
}

bool QuantitiesInRange(unsigned film, unsigned deruda, unsigned copies) {
    return QuantityRangeMessage(film, deruda, copies).empty();
}

double OrderTotal(const OrderForm& f) {
    // One film at 20.00, two boxes at 15.00 and three copies at 5.00 make 65.00.
    return f.filmQuantity * f.filmPrice + f.derudaQuantity * f.derudaPrice + f.copyQuantity * f.copyPrice;
}

std::string Money(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace korvia::holoorder
