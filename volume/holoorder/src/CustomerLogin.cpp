/*
 * Looks up a customer by account and login in VoxelCustomer, checks the password against a salted
 * PBKDF2 verifier, and fills the order record with the customer's id and prices. PasswordVerifier
 * and VerifyPassword are two halves of one text format and have to change together. RegisterLogin
 * inserts a row and then goes through LogIn, so a new customer reaches the order by the same path
 * as a known one. Database exceptions are turned into LoginStep values here.
 */
#include "korvia/holoorder/CustomerLogin.h"

#include "korvia/crypto/Crypto.h"
#include "korvia/sitebase/Odbc.h"


#include <cstdlib>
#include <vector>

namespace korvia::holoorder {

using sitebase::CDatabase;
using sitebase::odbc::Statement;
using sitebase::odbc::Value;

namespace {

constexpr unsigned kIterations = 100000;

// The 32 derived bytes come back as 64 hex characters, the form kept in the verifier.
std::string Derive(const std::string& password, const std::string& salt, unsigned iterations) {
    return crypto::HexEncode(crypto::Pbkdf2HmacSha256(password, salt, iterations, 32));
}

// Prices are text columns: NULL and empty text count as 0, and "12.50" gives 12.5.
double Price(const std::optional<std::string>& text) {
    return text && !text->empty() ? std::strtod(text->c_str(), nullptr) : 0.0;
}

// Writes its outputs only when a row matches. A NULL password becomes an empty verifier, which
// VerifyPassword refuses.
bool Load(CDatabase& db, const std::string& account, const std::string& customerId, std::int64_t& id,
          std::string& verifier, CVoxelOrderRecord& order) {
    Statement s(db);
    s.Execute("SELECT VoxelCustomerID, Password, FilmPrice, BoxPrice, CopyPrice FROM VoxelCustomer "
              "WHERE Account = ? AND Login = ?",
              {Value{account}, Value{customerId}});
    if (!s.Fetch()) return false;
    id = s.Integer(1).value_or(0);
    verifier = s.Text(2).value_or("");
    order.m_dFilmPrice = Price(s.Text(3));
    order.m_dBoxPrice = Price(s.Text(4));
    order.m_dCopyPrice = Price(s.Text(5));
    return true;
}

void Fill(CVoxelOrderRecord& order, std::int64_t id, const std::string& account, const std::string& customerId) {
    order.m_nVoxelCustomerID = static_cast<int>(id);
    order.m_strAccount = account;
    order.m_strLogin = customerId;
    order.m_strCustomerID = customerId;
}

}  // namespace

// IF NOT EXISTS leaves present tables and their rows alone, so this can run at each start.
void CreateOrderTables(CDatabase& db) {
    sitebase::odbc::ExecuteScript(db,
                            "CREATE TABLE IF NOT EXISTS VoxelCustomer (VoxelCustomerID INTEGER PRIMARY KEY, Account TEXT, "
                            "Login TEXT, Password TEXT, FilmPrice TEXT, BoxPrice TEXT, CopyPrice TEXT);\n"
                            "CREATE TABLE IF NOT EXISTS VoxelBilling (VoxelBillingID INTEGER PRIMARY KEY, "
                            "VoxelCustomerID INTEGER, Address TEXT, Email TEXT, Fax TEXT, Telephone TEXT, "
                            "ContactPreference INTEGER, City TEXT, Country TEXT, State TEXT, Zip TEXT);\n"
                            "CREATE TABLE IF NOT EXISTS VoxelShipping (VoxelShippingID INTEGER PRIMARY KEY, "
                            "VoxelCustomerID INTEGER, Address TEXT, Email TEXT, Fax TEXT, Telephone TEXT, "
                            "ContactPreference INTEGER, City TEXT, Country TEXT, State TEXT, Zip TEXT);\n");
}

// WrongPassword and DatabaseError give the same empty text as Done, so callers have to test the
// step and not the message.
std::string LoginMessage(LoginStep step) {
    switch (step) {
    case LoginStep::MissingInput: return "Account #, Customer ID, and password are all required to proceed.";
    case LoginStep::NoDatabase: return "ERROR: Database is unavailable or has been improperly initialized.";
    case LoginStep::UnknownAccount: return "This account # and customer ID are not set up on this workstation.";
    default: return {};
    }
}

std::string PasswordVerifier(const std::string& password) {
    std::string salt(16, '\0');
    crypto::RandomBytes(salt.data(), salt.size());
    // The hex text, not the 16 raw bytes, is the salt given to PBKDF2. VerifyPassword passes the
    // stored text on unchanged, so decoding it on one side only would reject every stored
    // password.
    const std::string saltHex = crypto::HexEncode(salt);
    // The iteration count is stored with the hash, so changing kIterations leaves older verifiers
    // usable.
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + saltHex + "$" + Derive(password, saltHex, kIterations);
}

bool VerifyPassword(const std::string& password, const std::string& verifier) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = verifier.find('$', from)) != std::string::npos; from = at + 1)
        parts.push_back(verifier.substr(from, at - from));
    // The loop stops at the last '$', and the piece after it is added here. Three '$' make four
    // parts; an empty verifier makes one and is refused below.
    parts.push_back(verifier.substr(from));
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
    const unsigned long iterations = std::strtoul(parts[1].c_str(), nullptr, 10);
    // strtoul returns 0 for text without a number. The upper bound limits how long a damaged row
    // can keep the login busy.
    if (iterations == 0 || iterations > 10000000) return false;
    const std::string derived = Derive(password, parts[2], static_cast<unsigned>(iterations));
    // The lengths are compared first because BuffersEqual is given a single length for both
    // buffers.
    return derived.size() == parts[3].size() &&
           crypto::BuffersEqual(derived.data(), parts[3].data(), derived.size());
}

LoginStep LogIn(CDatabase* db, const std::string& account, const std::string& customerId, const std::string& password,
                CVoxelOrderRecord& order) {
    // Missing input is reported ahead of a missing database, so an empty form gets the same answer
    // either way.
    if (account.empty() || customerId.empty() || password.empty()) return LoginStep::MissingInput;
    if (!db || !db->IsOpen()) return LoginStep::NoDatabase;
    try {
        std::int64_t id = 0;
        std::string verifier;
        // Load writes prices before the password is checked, so it works on a copy; the caller's
        // order changes only on Done.
        CVoxelOrderRecord found = order;
        // An unknown pair is refused: a typed account and password must not make a login.
        if (!Load(*db, account, customerId, id, verifier, found)) return LoginStep::UnknownAccount;
        if (!VerifyPassword(password, verifier)) return LoginStep::WrongPassword;
        order = found;
        Fill(order, id, account, customerId);
        return LoginStep::Done;
    } catch (const sitebase::CDBException&) {
        return LoginStep::DatabaseError;
    }
}

// Returns an empty string when the password is accepted. The length is counted in bytes, so an
// accented letter in UTF-8 counts as two.
std::string CheckNewPassword(const std::string& password, const std::string& confirmation) {
    if (password != confirmation) return "Passwords do not match.";
    if (password.size() < 8) return "Password must be at least 8 characters long.";
    return {};
}

LoginStep RegisterLogin(CDatabase* db, const std::string& account, const std::string& customerId,
                        const std::string& password, CVoxelOrderRecord& order, std::string* message) {
    if (account.empty() || customerId.empty() || password.empty()) return LoginStep::MissingInput;
    if (!db || !db->IsOpen()) return LoginStep::NoDatabase;
    try {
        Statement s(*db);
        s.Execute("INSERT INTO VoxelCustomer (Account, Login, Password) VALUES (?, ?, ?)",
                  {Value{account}, Value{customerId}, Value{PasswordVerifier(password)}});
    } catch (const sitebase::CDBException&) {
        if (message) *message = "ERROR: A database exception has occured while trying to add the new account information.";
        return LoginStep::DatabaseError;
    }
    // Reading the new row back supplies the generated id. The insert sets no prices, so they load
    // as 0.
    return LogIn(db, account, customerId, password, order);
}

}  // namespace korvia::holoorder
