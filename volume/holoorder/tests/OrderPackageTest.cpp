/*
 * Tests how an order becomes its three output files: an encrypted parameter text, a lookup table
 * and a JPEG snapshot. The first tests take the steps apart: composing the text from record,
 * placement, view and settings, sealing the card number with a receiver's public key, encrypting
 * with a phrase, and dumping the table. The last one runs GenerateOrder over the whole path and
 * reads the results back from disk. Small builders supply a common order, placement and zeroed
 * volume, so a value changed there also changes the expected text.
 */
#include "korvia/holoorder/OrderPackage.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <fstream>
#include <sstream>

using namespace korvia::holoorder;
namespace fs = std::filesystem;

namespace {

// The receiver's side with another RSA implementation than the one that seals.
struct Receiver {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(2048), &EVP_PKEY_free};

    std::string PublicKeyBase64() const {
        unsigned char* der = nullptr;
        const int size = i2d_PUBKEY(key.get(), &der);
        // Base64 turns each started group of 3 bytes into 4 characters, so 294 bytes need 4 * 98 =
        // 392. EVP_EncodeBlock also writes a closing zero, which falls on the string's own
        // terminator.
        std::string text(4 * ((static_cast<std::size_t>(size) + 2) / 3), '\0');
        text.resize(static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, size)));
        OPENSSL_free(der);
        return text;
    }

    std::optional<std::string> Open(const std::string& base64) const {
        std::string cipher(base64.size() / 4 * 3, '\0');
        const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                         reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
        if (size < 0) return std::nullopt;
        // EVP_DecodeBlock counts the '=' padding as decoded bytes. A 256-byte RSA block is 344
        // characters ending in two '=': the call reports 258, and 258 - 2 gives the 256 that
        // decryption needs.
        cipher.resize(static_cast<std::size_t>(size) - static_cast<std::size_t>(std::count(base64.begin(), base64.end(), '=')));
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                            &EVP_PKEY_CTX_free);
        std::size_t length = 0;
        // Padding and digests can be set only after the init call, and both digests must match the
        // sealing side's, or decryption fails. This first decrypt has no output buffer and reports
        // just an upper bound for the length.
        if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) <= 0 ||
            EVP_PKEY_decrypt(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(cipher.data()),
                             cipher.size()) <= 0)
            return std::nullopt;
        std::string plain(length, '\0');
        if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                             reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) <= 0)
            return std::nullopt;
        plain.resize(length);
        return plain;
    }
};

class Front : public CkvSimgramContext {
public:
    using CkvSimgramContext::CkvSimgramContext;
};

// The array must hold 16 * 16 * 8 = 2048 values, and the trailing () sets them to zero. The
// context gets a bare pointer, so tests declare the volume first and it outlives the context.
std::unique_ptr<CkvVolume> SmallVolume() {
    auto v = std::make_unique<CkvVolume>(16, 16, 8, 5, 0.5, 12);
    v->m_sliceSpacing = 1.0;
    v->m_voxels.reset(new std::uint16_t[16 * 16 * 8]());
    return v;
}

// The sums agree: 1 film at 250 and 2 copies at 50 make the total of 350. Contact codes 0 and 2
// appear in the expected text as Telephone and Email.
CVoxelOrderRecord Order() {
    CVoxelOrderRecord o;
    o.m_strOrderID = "A1B-2CDE";
    o.m_strAccount = "1001";
    o.m_strCustomerID = "clinic";
    o.m_nFilmQuantity = 1;
    o.m_nCopyQuantity = 2;
    o.m_dFilmPrice = 250;
    o.m_dCopyPrice = 50;
    o.m_dTotalPrice = 350;
    o.m_strShippingMethod = "Ground";
    o.m_strShipAddress = "2 Side St";
    o.m_strShipCity = "Town";
    o.m_strShipState = "ST";
    o.m_strShipCountry = "Land";
    o.m_strShipZip = "12345";
    o.m_strShipPhone = "555-1";
    o.m_nShipContact = 0;
    o.m_strBillingMethod = "Purchase Order";
    o.m_strPurchaseOrder = "PO-7";
    o.m_strBillAddress = "1 Main St";
    o.m_strBillCity = "City";
    o.m_strBillState = "CS";
    o.m_strBillCountry = "Land";
    o.m_strBillZip = "54321";
    o.m_strBillEmail = "bill@example.org";
    o.m_nBillContact = 2;
    o.m_strLabelLanguage = "English";
    return o;
}

// The three positions hold different numbers, so mixing two of them up shows in the text. The
// scale of 5 is raised when written: the expected text has 10 after %PRINTSCALE.
OrderPlacement Placement() {
    OrderPlacement p;
    p.centered = true;
    p.patientPosition[0] = 1.5f;
    p.currentCenter[0] = 10;
    p.currentCenter[1] = 20;
    p.currentCenter[2] = 30;
    p.film[1] = -2.25;
    p.scale = 5;
    return p;
}

std::tm Day() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    return t;
}

// Puts CR LF between lines and none after the last. The first line must not be empty, because an
// empty s is how the loop recognises the start; later empty lines are kept.
std::string Join(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += (s.empty() ? "" : "\r\n") + std::string(l);
    return s;
}

// Binary mode keeps CR LF and cipher bytes unchanged. A file that cannot be opened gives an empty
// string.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Compares the complete text, so a moved, renamed or reformatted item fails here. The sealing
// function can be null because a purchase order has no card details to seal.
TEST(ParameterFile, GoldenTextOfAPurchaseOrder) {
    auto v = SmallVolume();
    Front front(v.get(), CkvRect{0, 0, 100, 100});
    OrderSettings settings;
    settings.machine = OrderSettings::Machine{"3.1.0", "2.2"};
    settings.user = OrderSettings::User{};
    auto text = ComposeParameterText(Order(), Placement(), front, settings, Day(), nullptr);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              Join({"%VOZOVOR PARAMETER FILE", "%SOURCE_KORVIA_3.1.0", "", "%GAMMA", "2.2", "%ORDER_ID", "A1B-2CDE",
                    "%ACCOUNT", "1001", "%CUSTOMERID", "clinic", "%ORDERDATE", "Dec. 15, 2026", "%FILMQUANTITY", "1",
                    "%DERUDAQUANTITY", "0", "%COPYQUANTITY", "2", "%FILMPRICE", "250.00", "%DERUDAPRICE", "0.00",
                    "%COPYPRICE", "50.00", "%TOTALPRICE", "350.00", "%SHIPPINGMETHOD", "Ground", "%SHIPPINGADDRESS",
                    "2 Side St", "%SHIPPINGCITY", "Town", "%SHIPPINGSTATE", "ST", "%SHIPPINGCOUNTRY", "Land",
                    "%SHIPPINGZIP", "12345", "%SHIPPINGPHONE", "555-1", "%SHIPPING_CONTACT_PREFERENCE", "Telephone",
                    "%BILLINGMETHOD", "Purchase Order", "%PURCHASE_ORDER", "PO-7", "%BILLINGADDRESS", "1 Main St",
                    "%BILLINGCITY", "City", "%BILLINGSTATE", "CS", "%BILLINGCOUNTRY", "Land", "%BILLINGZIP", "54321",
                    "%BILLINGEMAIL", "bill@example.org", "%BILLING_CONTACT_PREFERENCE", "Email", "%LABEL_LANGUAGE",
                    "English", "%LOCATION_CENTERED_IN_FILM", "YES",
                    "%VOLUMECENTER_POSITION_PATIENT_ORIGINAL(x,y,z)", "1.500, 0.000, 0.000",
                    "%VOLUMECENTER_POSITION_PATIENT_CURRENT(x,y,z)", "10.000, 20.000, 30.000",
                    "%VOLUMECENTER_POSITION_FILM(x,y,z)", "0.000, -2.250, 0.000", "%MAXCORNER_ORIGINAL",
                    "13.500, 23.500, 33.500", "%MINCORNER_ORIGINAL", "6.000, 16.000, 26.000", "%MAXCORNER_CROPPED",
                    "13.500, 23.500, 33.500", "%MINCORNER_CROPPED", "6.000, 16.000, 26.000", "%ROTATION(X,Y,Z)",
                    "180,0,0", "%WINDOWWIDTH", "4095", "%WINDOWLEVEL", "2047", "%INVERTED", "NO", "%ABOVEWINDOW",
                    "255", "%BELOWWINDOW", "0", "%SUPERBLACK", "0", "%INTERPOLATION", "2.000000", "%PRINTSCALE", "10",
                    "%STEREO_ANGLE", "3.178", "%STEREO_OFFSET", "0", "%MAX_SLABS", "60", "%SLABS_USED", "0"}));
}

TEST(ParameterFile, MissingKeysAndOtherBillingMethodsLeaveTheirItemsOut) {
    auto v = SmallVolume();
    Front front(v.get(), CkvRect{0, 0, 100, 100});
    CVoxelOrderRecord o = Order();
    // Order() still fills in a purchase order number, so its absence below shows that the billing
    // method, not the field, decides whether the item is written.
    o.m_strBillingMethod = "Bill to Patient";
    o.m_strShipPhone.clear();
    auto text = ComposeParameterText(o, Placement(), front, OrderSettings{}, Day(), nullptr);
    ASSERT_TRUE(text);
    // rfind with position 0 can match only at the start, so this tests how the text begins.
    // Without machine settings the empty line follows the title directly.
    EXPECT_EQ(text->rfind("%VOZOVOR PARAMETER FILE\r\n\r\n%ORDER_ID\r\n", 0), 0u);
    for (const char* absent : {"%GAMMA", "%SOURCE_KORVIA_", "%STEREO_ANGLE", "%MAX_SLABS", "%PURCHASE_ORDER",
                               "%CREDITCARD", "%CONTRACT_NUMBER", "%SHIPPINGPHONE"})
        EXPECT_EQ(text->find(absent), std::string::npos) << absent;
    EXPECT_NE(text->find("%SHIPPING_CONTACT_PREFERENCE\r\nTelephone"), std::string::npos);
    EXPECT_NE(text->find("%SLABS_USED\r\n0"), std::string::npos);
}

TEST(ParameterFile, CardDetailsGoOnlySealed) {
    auto v = SmallVolume();
    Front front(v.get(), CkvRect{0, 0, 100, 100});
    CVoxelOrderRecord o = Order();
    o.m_strBillingMethod = "Credit Card";
    o.m_strCardNumber = "4111111111111111";
    o.m_strCardHolder = "Ann Example";
    o.m_strCardExpires = "01/30";
    // Neither a missing sealing function nor one that returns nullopt yields a text: composing
    // fails as a whole instead of writing the number openly or skipping the item.
    EXPECT_FALSE(ComposeParameterText(o, Placement(), front, OrderSettings{}, Day(), nullptr));
    EXPECT_FALSE(ComposeParameterText(o, Placement(), front, OrderSettings{}, Day(),
                                      [](const std::string&) { return std::optional<std::string>{}; }));

    const Receiver receiver;
    ASSERT_TRUE(receiver.key);
    const std::string publicKey = receiver.PublicKeyBase64();
    auto text = ComposeParameterText(o, Placement(), front, OrderSettings{}, Day(),
                                     [&](const std::string& s) { return SealForReceiver(s, publicKey); });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("4111111111111111"), std::string::npos);
    const std::size_t at = text->find("%CREDITCARD_NUMBER\r\nRSA-OAEP-SHA256:");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at + std::string("%CREDITCARD_NUMBER\r\nRSA-OAEP-SHA256:").size();
    const std::string sealed = text->substr(start, text->find("\r\n", start) - start);
    EXPECT_EQ(receiver.Open(sealed), "4111111111111111");
    EXPECT_EQ(SealForReceiver("4111111111111111", "bm90IGEga2V5"), std::nullopt);  // "not a key"
}

TEST(OrderCipher, PadsToTheNextBlockAndRoundTrips) {
    const std::string phrase = "2808125037";
    // Padding adds 1 to 8 bytes, even to a full block: 1000 is 125 * 8 and still grows to 1008,
    // 1001 takes 7 more and also ends at 1008, and an empty text becomes one block of 8.
    EXPECT_EQ(EncryptOrderText(std::string(1000, 'a'), phrase).size(), 1008u);
    EXPECT_EQ(EncryptOrderText("", phrase).size(), 8u);
    EXPECT_EQ(EncryptOrderText(std::string(1001, 'a'), phrase).size(), 1008u);
    const std::string text = "%VOZOVOR PARAMETER FILE\r\n\r\n%ORDER_ID\r\nA1B-2CDE";
    const std::string cipher = EncryptOrderText(text, phrase);
    EXPECT_NE(cipher, text);
    EXPECT_EQ(DecryptOrderText(cipher, phrase), text);
    // A wrong phrase may end in nullopt or in other bytes, since padding can look valid by chance;
    // either result passes.
    EXPECT_NE(DecryptOrderText(cipher, "0000000000"), std::optional<std::string>(text));
}

TEST(OrderCipher, EncryptsTheFileInPlaceAndLeavesNoTemporary) {
    korvia::test::TempRoot root;
    const fs::path vox = root.path() / "A1B-2CDE.vox";
    EXPECT_EQ(TemporaryName(vox), root.path() / "A1B-2CDE.tmp");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is encrypted.
    std::ofstream(vox, std::ios::binary) << "hello order";
    ASSERT_TRUE(EncryptFileInPlace(vox, "2808125037"));
    EXPECT_FALSE(fs::exists(TemporaryName(vox)));
    EXPECT_EQ(DecryptOrderText(Slurp(vox), "2808125037"), "hello order");
    EXPECT_FALSE(EncryptFileInPlace(root.path() / "missing.vox", "x"));
    EXPECT_FALSE(fs::exists(root.path() / "missing.tmp"));
}

TEST(OrderPackage, LookupTableFileLeavesTheDisplayAsItWas) {
    korvia::test::TempRoot root;
    auto v = SmallVolume();
    Front front(v.get(), CkvRect{0, 0, 100, 100});
    front.SetWindowLevel(400, 200);
    std::vector<std::uint32_t> before(front.SummedTable(), front.SummedTable() + 65536);
    const fs::path lut = root.path() / "A.LUT";
    ASSERT_TRUE(WriteLookupTableFile(front, lut));
    const std::string bytes = Slurp(lut);
    ASSERT_EQ(bytes.size(), 262144u);
    auto entry = [&](int i) {
        // Entries are read low byte first, whatever the host's byte order. The top byte is widened
        // before its shift, as 128 or more shifted by 24 would not fit an int.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    // Width 400 around level 200 spans 0 to 400, so 0 maps to 0 and 500, above the window, is held
    // at 255.
    EXPECT_EQ(entry(0), 0u);
    EXPECT_EQ(entry(500), 255u);
    EXPECT_EQ(entry(200), 127u);  // linear: 200 * 255/400, 127.4999976 held as the table holds it
    // The file holds a linear ramp although the view's exponent is 3.2, so writing it must not
    // leave a changed table, exponent or window behind.
    EXPECT_EQ(std::vector<std::uint32_t>(front.SummedTable(), front.SummedTable() + 65536), before);
    EXPECT_EQ(front.m_forwardExponent, 3.2);
    EXPECT_EQ(front.m_windowWidth, 400);
}

namespace {

struct Messages : IHoloMessages {
    std::vector<std::string> shown;
    void Show(const std::string& text) override { shown.push_back(text); }
};

}  // namespace

TEST(OrderPackage, GenerateOrderWritesTheThreeFiles) {
    korvia::test::TempRoot root;
    auto v = SmallVolume();
    Front front(v.get(), CkvRect{0, 0, 100, 100});
    SnapshotCapture capture;
    capture.width = 6;
    capture.height = 4;
    capture.pixels.assign(6 * 4 * 4, 0x80);
    const OrderPaths paths{root.path() / "A1B-2CDE.LUT", root.path() / "A1B-2CDE.vox", root.path() / "A1B-2CDE.jpg"};
    Messages messages;
    ASSERT_TRUE(GenerateOrder(Order(), Placement(), front, capture, paths, messages));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(fs::file_size(paths.lut), 262144u);
    const std::string jpeg = Slurp(paths.snapshot);
    ASSERT_GE(jpeg.size(), 4u);
    // A JPEG stream opens with the bytes FF D8. The cast is needed because plain char may be
    // signed, and FF would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    auto text = DecryptOrderText(Slurp(paths.parameters), "2808125037");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("%VOZOVOR PARAMETER FILE\r\n", 0), 0u);
    EXPECT_FALSE(fs::exists(root.path() / "A1B-2CDE.tmp"));

    // A card order without the maker's key is refused and leaves no parameter file.
    CVoxelOrderRecord card = Order();
    card.m_strBillingMethod = "Credit Card";
    card.m_strCardNumber = "4111";
    card.m_strCardHolder = "A";
    card.m_strCardExpires = "1/30";
    // The first run's file has to go, or its presence would hide whether the refused order wrote
    // one.
    fs::remove(paths.parameters);
    EXPECT_FALSE(GenerateOrder(card, Placement(), front, capture, paths, messages));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(paths.parameters));
}
