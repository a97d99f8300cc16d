// The order wizard's customer login over the VoxelCustomer table of the study database. A
// password is kept only as a salted PBKDF2 verifier, never in a form that gives it back.
#pragma once

#include "korvia/holoorder/OrderRecord.h"
#include "korvia/sitebase/Database.h"

#include <string>

namespace korvia::holoorder {

// Creates VoxelCustomer, VoxelBilling and VoxelShipping where they are missing (SQLite).
void CreateOrderTables(sitebase::CDatabase& database);

enum class LoginStep {
    Done,            // logged in: the record holds the customer and prices
    MissingInput,    // "Account #, Customer ID, and password are all required to proceed."
    NoDatabase,      // "ERROR: Database is unavailable or has been improperly initialized."
    UnknownAccount,  // no such account and customer id: refused (logins are set up by RegisterLogin)
    WrongPassword,   // show the invalid-password text
    DatabaseError,
};

// The message the page shows for a step, empty where it shows none.
std::string LoginMessage(LoginStep step);

LoginStep LogIn(sitebase::CDatabase* database, const std::string& account, const std::string& customerId,
                const std::string& password, CVoxelOrderRecord& order);

// The new password dialog's checks: "Passwords do not match.", "Password must be at least 8
// characters long." or empty.
std::string CheckNewPassword(const std::string& password, const std::string& confirmation);

// Stores the new login (with its verifier) and logs in; DatabaseError with
// "ERROR: A database exception has occured while trying to add the new account information."
LoginStep RegisterLogin(sitebase::CDatabase* database, const std::string& account, const std::string& customerId,
                        const std::string& password, CVoxelOrderRecord& order, std::string* message = nullptr);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
std::string PasswordVerifier(const std::string& password);
bool VerifyPassword(const std::string& password, const std::string& verifier);

}  // namespace korvia::holoorder
