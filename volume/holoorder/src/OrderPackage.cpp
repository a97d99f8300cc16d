/*
 * Turns a finished order into the files that go to the hologram maker: an optional snapshot, the
 * lookup table and the encrypted parameter file. GenerateOrder drives the steps in that order and
 * stops at the first one that fails, except for the snapshot. ComposeParameterText builds the
 * parameter text in memory, with card details sealed by a callback, and EncryptFileInPlace then
 * replaces the written text with its encrypted form. Settings, pass phrase and receiver key come
 * from the registry under one key. The lookup table step changes the front view's context for a
 * while and puts it back.
 */
#include "korvia/holoorder/OrderPackage.h"

#include "korvia/crypto/Crypto.h"
#include "korvia/platform/KeyStore.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvia::holoorder {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegistryKey;

namespace {

constexpr const char* kSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings";
constexpr const char* kDefaultPassPhrase = "2808125037";

// Takes three values for each call; with a format that uses one, such as "%.2f", the others are
// evaluated and ignored.
std::string Format(const char* format, double a, double b, double c) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string Int(int v) { return std::to_string(v); }

// 0 is Telephone and 1 is Fax; every other value comes out as Email.
std::string Contact(int preference) {
    return preference == 0 ? "Telephone" : (preference == 1 ? "Fax" : "Email");
}

// The fallback stands in only for a missing value; a stored empty string is returned as it is.
// Longer text is cut to 255 bytes.
std::string ReadText(const RegistryKey& key, const char* name, const std::string& fallback = {}) {
    auto text = key.GetString(name);
    if (!text) return fallback;
    return text->size() > 255 ? text->substr(0, 255) : *text;
}

// Patient axes without scaling, then millimetres about the current centre.
std::string Corner(const float c[3], const OrderPlacement& p, float spacing) {
    float out[3];
    for (int i = 0; i < 3; ++i) {
        // The three axis vectors are weighted by the corner's components, which turns the corner
        // into patient axes. With row (1,0,0), corner (10,0,0), spacing 0.5 and a centre x of 100,
        // the x written is 10 * 0.5 + 100 = 105.
        const float v = c[0] * p.row[i] + c[1] * p.column[i] + c[2] * p.normal[i];
        out[i] = v * spacing + p.currentCenter[i];
    }
    return Format("%.3f, %.3f, %.3f", out[0], out[1], out[2]);
}

}  // namespace

// The machine and user parts are read independently, and a key that cannot be opened leaves its
// part unset. ComposeParameterText then leaves out the lines of that part instead of writing
// defaults.
OrderSettings OrderSettings::Read() {
    OrderSettings s;
    if (auto key = RegistryKey::Open(Hive::LocalMachine, kSettingsKey))
        s.machine = Machine{ReadText(*key, "Version"), ReadText(*key, "Gamma")};
    if (auto key = RegistryKey::Open(Hive::CurrentUser, kSettingsKey))
        s.user = User{ReadText(*key, "Stereo Angle", "3.178"), ReadText(*key, "Stereo Offset", "0"),
                      ReadText(*key, "Max Slabs", "60")};
    return s;
}

// Builds the whole text as a list of lines, a key on one line and its value on the next. The
// result is empty only when a card detail could not be sealed, which lets GenerateOrder give a
// precise message.
std::optional<std::string> ComposeParameterText(const CVoxelOrderRecord& o, const OrderPlacement& p,
                                                const CkvSimgramContext& c, const OrderSettings& settings,
                                                const std::tm& date, const CardSealer& seal) {
    std::vector<std::string> lines{"%VOZOVOR PARAMETER FILE"};
    auto item = [&](const std::string& key, const std::string& value) {
        lines.push_back(key);
        lines.push_back(value);
    };
    // Used for fields the customer may leave blank; the key is dropped together with the value, so
    // no key stands above an empty line.
    auto optional = [&](const std::string& key, const std::string& value) {
        if (!value.empty()) item(key, value);
    };
    if (settings.machine) lines.push_back("%SOURCE_KORVIA_" + settings.machine->version);
    // The blank line ends the header and is written whether or not a version line precedes it.
    lines.push_back("");
    if (settings.machine) item("%GAMMA", settings.machine->gamma);
    item("%ORDER_ID", o.m_strOrderID);
    item("%ACCOUNT", o.m_strAccount);
    item("%CUSTOMERID", o.m_strCustomerID);
    char day[64];
    // Gives "Mar. 05, 2024"; the month name follows the program's C locale.
    std::strftime(day, sizeof day, "%b. %d, %Y", &date);
    item("%ORDERDATE", day);
    item("%FILMQUANTITY", Int(o.m_nFilmQuantity));
    item("%DERUDAQUANTITY", Int(o.m_nDerudaQuantity));
    item("%COPYQUANTITY", Int(o.m_nCopyQuantity));
    item("%FILMPRICE", Format("%.2f", o.m_dFilmPrice, 0, 0));
    item("%DERUDAPRICE", Format("%.2f", o.m_dBoxPrice, 0, 0));
    item("%COPYPRICE", Format("%.2f", o.m_dCopyPrice, 0, 0));
    item("%TOTALPRICE", Format("%.2f", o.m_dTotalPrice, 0, 0));
    item("%SHIPPINGMETHOD", o.m_strShippingMethod);
    item("%SHIPPINGADDRESS", o.m_strShipAddress);
    item("%SHIPPINGCITY", o.m_strShipCity);
    item("%SHIPPINGSTATE", o.m_strShipState);
    item("%SHIPPINGCOUNTRY", o.m_strShipCountry);
    item("%SHIPPINGZIP", o.m_strShipZip);
    optional("%SHIPPINGPHONE", o.m_strShipPhone);
    optional("%SHIPPINGFAX", o.m_strShipFax);
    optional("%SHIPPINGEMAIL", o.m_strShipEmail);
    item("%SHIPPING_CONTACT_PREFERENCE", Contact(o.m_nShipContact));
    item("%BILLINGMETHOD", o.m_strBillingMethod);
    if (o.m_strBillingMethod == "Credit Card") {
        // Card details travel only sealed for the receiver, never under the shared pass phrase.
        for (const auto& [key, value] : {std::pair{"%CREDITCARD_NUMBER", &o.m_strCardNumber},
                                         std::pair{"%CREDITCARD_HOLDER", &o.m_strCardHolder},
                                         std::pair{"%CREDITCARD_EXPIRE", &o.m_strCardExpires}}) {
            // An empty callback counts the same as a failed seal. Either one abandons the whole
            // text, so a card order is not written with a detail missing or readable.
            auto sealed = seal ? seal(*value) : std::nullopt;
            if (!sealed) return std::nullopt;
            item(key, *sealed);
        }
    } else if (o.m_strBillingMethod == "Purchase Order") {
        item("%PURCHASE_ORDER", o.m_strPurchaseOrder);
    } else if (o.m_strBillingMethod == "Contract Number") {
        item("%CONTRACT_NUMBER", o.m_strContractNumber);
    }
    item("%BILLINGADDRESS", o.m_strBillAddress);
    item("%BILLINGCITY", o.m_strBillCity);
    item("%BILLINGSTATE", o.m_strBillState);
    item("%BILLINGCOUNTRY", o.m_strBillCountry);
    item("%BILLINGZIP", o.m_strBillZip);
    optional("%BILLINGPHONE", o.m_strBillPhone);
    optional("%BILLINGFAX", o.m_strBillFax);
    optional("%BILLINGEMAIL", o.m_strBillEmail);
    item("%BILLING_CONTACT_PREFERENCE", Contact(o.m_nBillContact));
    optional("%SPECIALINSTRUCTION", o.m_strSpecialInstructions);
    optional("%LABEL_LANGUAGE", o.m_strLabelLanguage);
    item("%LOCATION_CENTERED_IN_FILM", p.centered ? "YES" : "NO");
    item("%VOLUMECENTER_POSITION_PATIENT_ORIGINAL(x,y,z)",
         Format("%.3f, %.3f, %.3f", p.patientPosition[0], p.patientPosition[1], p.patientPosition[2]));
    item("%VOLUMECENTER_POSITION_PATIENT_CURRENT(x,y,z)",
         Format("%.3f, %.3f, %.3f", p.currentCenter[0], p.currentCenter[1], p.currentCenter[2]));
    item("%VOLUMECENTER_POSITION_FILM(x,y,z)", Format("%.3f, %.3f, %.3f", p.film[0], p.film[1], p.film[2]));
    // One spacing value scales all three axes of the corners below.
    const float spacing = c.GetPixelSpacing();
    item("%MAXCORNER_ORIGINAL", Corner(c.m_boxMax, p, spacing));
    item("%MINCORNER_ORIGINAL", Corner(c.m_boxMin, p, spacing));
    item("%MAXCORNER_CROPPED", Corner(c.m_cropMax, p, spacing));
    item("%MINCORNER_CROPPED", Corner(c.m_cropMin, p, spacing));
    item("%ROTATION(X,Y,Z)", Int(c.GetXRotation()) + "," + Int(c.GetYRotation()) + "," + Int(c.GetZRotation()));
    item("%WINDOWWIDTH", Int(c.m_windowWidth));
    item("%WINDOWLEVEL", Int(c.m_windowLevel));
    item("%INVERTED", c.GetInvert() ? "YES" : "NO");
    // The condition covers both tests before the "?". A normal view writes 255 above and 0 below
    // the window, an inverted one 0 and 255; m_aboveWindowBlack alone makes both 0.
    item("%ABOVEWINDOW", c.m_aboveWindowBlack || c.GetInvert() ? "0" : "255");
    item("%BELOWWINDOW", c.GetInvert() ? "255" : "0");
    item("%SUPERBLACK", c.m_superBlack ? "16" : "0");
    char z[64];
    // "%f" writes six decimals, so a scale of 1.5 becomes "1.500000".
    std::snprintf(z, sizeof z, "%f", static_cast<double>(c.m_zScale));
    item("%INTERPOLATION", z);
    // The scale has a floor of 10: 4 is written as 10, while 100 stays 100.
    item("%PRINTSCALE", Int(std::max(10, p.scale)));
    if (settings.user) {
        item("%STEREO_ANGLE", settings.user->stereoAngle);
        item("%STEREO_OFFSET", settings.user->stereoOffset);
        item("%MAX_SLABS", settings.user->maxSlabs);
    }
    item("%SLABS_USED", Int(c.m_slabCount));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break goes between lines only, so the text ends with the last value and no line
        // break.
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

namespace {

// The provider's default key for RC2 from an MD5 hash: 40 bits of the hash, 11 zero salt bytes.
std::string DerivedKey(const std::string& passPhrase) {
    const auto digest = crypto::Md5(passPhrase);
    std::string key(16, '\0');
    std::copy(digest.begin(), digest.begin() + 5, key.begin());
    return key;
}

// 40 bits are the five digest bytes copied in DerivedKey; the two have to change together.
constexpr unsigned kEffectiveKeyBits = 40;
// EncryptOrderText and DecryptOrderText must use the same start vector, or the first block of
// eight bytes decrypts wrongly.
constexpr std::array<unsigned char, 8> kZeroIv{};

}  // namespace

std::string EncryptOrderText(const std::string& plain, const std::string& passPhrase) {
    return crypto::Rc2CbcEncrypt(plain, DerivedKey(passPhrase), kEffectiveKeyBits, kZeroIv);
}

std::optional<std::string> DecryptOrderText(const std::string& data, const std::string& passPhrase) {
    return crypto::Rc2CbcDecrypt(data, DerivedKey(passPhrase), kEffectiveKeyBits, kZeroIv);
}

fs::path TemporaryName(const fs::path& parameterPath) {
    // Trailing letters v, o and x are stripped until another character, normally the dot, stops
    // the loop: "a.vox" becomes "a." and then "a.tmp". The name stays in the same directory, so
    // the later rename does not cross file systems.
    std::string s = parameterPath.string();
    while (!s.empty() && (s.back() == 'v' || s.back() == 'o' || s.back() == 'x')) s.pop_back();
    return fs::path(s + "tmp");
}

// Reads the whole file, writes the encrypted bytes to the temporary name and swaps the two. True
// means that the path now holds the encrypted text.
bool EncryptFileInPlace(const fs::path& path, const std::string& passPhrase) {
    const fs::path temporary = TemporaryName(path);
    std::error_code ec;
    // Each failure removes both files, so that neither the readable order nor half an encrypted
    // one is left to be sent.
    auto fail = [&] {
        fs::remove(temporary, ec);
        fs::remove(path, ec);
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail();
    std::stringstream plain;
    plain << in.rdbuf();
    if (in.bad()) return fail();
    in.close();
    std::string data;
    try {
        data = EncryptOrderText(plain.str(), passPhrase);
    } catch (const crypto::Error&) {
        return fail();
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail();
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // A full disk may show only when the buffer is written out, so the stream is flushed
        // before it is tested.
        out.flush();
        if (!out) return fail();
    }
    fs::remove(path, ec);
    // The rename sets ec anew, so the test below judges the rename and not the removal before it.
    fs::rename(temporary, path, ec);
    if (ec) return fail();
    return true;
}

std::string OrderPassPhrase() {
    // A stored pass phrase counts only when it is not empty; otherwise the built-in one is used.
    if (auto key = RegistryKey::Open(Hive::LocalMachine, kSettingsKey))
        if (auto text = key->GetString("Order Pass Phrase"); text && !text->empty()) return *text;
    return kDefaultPassPhrase;
}

// A missing value gives an empty string, which SealForReceiver takes as no key set up.
std::string OrderReceiverKey() {
    if (auto key = RegistryKey::Open(Hive::LocalMachine, kSettingsKey))
        if (auto text = key->GetString("Order Receiver Key")) return *text;
    return {};
}

// Only the public key is needed here, so this program cannot open what it has sealed. OAEP limits
// the length of the text: a 2048-bit key with SHA-256 takes at most 256 - 66 = 190 bytes. A
// missing key, bad key text and a failed encryption all give nullopt.
std::optional<std::string> SealForReceiver(const std::string& plain, const std::string& publicKeyBase64) {
    if (publicKeyBase64.empty()) return std::nullopt;
    try {
        const auto sealed = crypto::RsaOaepSha256Encrypt(plain, crypto::Base64Decode(publicKeyBase64));
        if (!sealed) return std::nullopt;
        // The prefix names the scheme, so the reader of the file can tell how the Base64 part was
        // made.
        return "RSA-OAEP-SHA256:" + crypto::Base64Encode(*sealed);
    } catch (const crypto::Error&) {
        return std::nullopt;
    }
}

bool WriteLookupTableFile(CkvSimgramContext& front, const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Leaves before the context is touched, so nothing has to be restored on this path.
    if (!out) return false;
    const double exponent = front.m_forwardExponent;
    const int mip = front.m_mipMode;
    const int width = front.m_windowWidth, level = front.m_windowLevel;
    auto rebuild = [&] {
        // The window is zeroed first so that the values passed next normally differ from the
        // stored ones; the rebuild then does not hinge on whether SetWindowLevel skips an
        // unchanged window.
        front.m_windowWidth = 0;
        front.m_windowLevel = 0;
        front.SetWindowLevel(width, level);
    };
    // The file holds the summed view's table, built linearly.
    front.m_mipMode = 0;
    front.m_forwardExponent = 1.0;
    rebuild();
    const std::uint32_t* table = front.SummedTable();
    // 65536 entries of four bytes make 262144 bytes, written lowest byte first whatever the
    // machine: 0x11223344 becomes 44 33 22 11. The copy has to be complete before the second
    // rebuild below, which makes the table anew.
    std::vector<char> bytes(65536 * 4);
    for (int i = 0; i < 65536; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(table[i] >> (8 * b) & 0xFF);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    front.m_forwardExponent = 3.2;  // the summed view's own table again
    rebuild();
    // Restored after the rebuild, which has to run with the mode still at 0 to reach the summed
    // view's table.
    front.m_mipMode = mip;
    front.m_forwardExponent = exponent;
    // The result is judged last, so a failed write still leaves the context restored.
    out.flush();
    return static_cast<bool>(out);
}

bool GenerateOrder(const CVoxelOrderRecord& order, const OrderPlacement& placement, CkvSimgramContext& front,
                   const SnapshotCapture& capture, const OrderPaths& paths, IHoloMessages& messages) {
    if (!capture.pixels.empty()) {
        // Rows are padded to whole groups of four bytes: 5 pixels of 24 bits are 120 bits, (120 +
        // 31) / 32 = 4 groups, so 16 bytes.
        const int stride = ((capture.width * capture.bitsPerPixel + 31) / 32) * 4;
        WriteSnapshotJpeg(paths.snapshot, capture.pixels.data(), capture.width, capture.height, capture.bitsPerPixel,
                          stride);  // a missing snapshot does not stop the order
    }
    if (!WriteLookupTableFile(front, paths.lut)) {
        messages.Show("ERROR: Could not create files.");
        return false;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string receiverKey = OrderReceiverKey();
    // The callback runs only for credit card orders, so a missing receiver key does not hold up
    // the other billing methods.
    auto text = ComposeParameterText(order, placement, front, OrderSettings::Read(), local,
                                     [&](const std::string& v) { return SealForReceiver(v, receiverKey); });
    if (!text) {
        messages.Show("ERROR: Card details can only be sent sealed for the hologram maker, and no key of the "
                      "hologram maker is set up (\"Order Receiver Key\").");
        return false;
    }
    {
        // The inner block closes the stream before EncryptFileInPlace reads and replaces the same
        // file.
        std::ofstream out(paths.parameters, std::ios::binary | std::ios::trunc);
        if (!out) {
            messages.Show("ERROR: Could not create files.");
            return false;
        }
        out.write(text->data(), static_cast<std::streamsize>(text->size()));
        out.flush();
        if (!out) {
            // Closed before the removal, so that no open stream holds the file while it is
            // deleted.
            out.close();
            std::error_code ec;
            fs::remove(paths.parameters, ec);
            messages.Show("ERROR: Could not create files.");
            return false;
        }
    }
    // A failure here returns false without a message; the parameter file has then been removed by
    // EncryptFileInPlace.
    return EncryptFileInPlace(paths.parameters, OrderPassPhrase());
}

}  // namespace korvia::holoorder
