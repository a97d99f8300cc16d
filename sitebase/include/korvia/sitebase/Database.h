// The study index connection: which connection text every program uses, opening and closing
// ODBC connections, the default data source's file, and the server-or-file answer.
#pragma once

#include <sqltypes.h>

#include <stdexcept>
#include <string>

namespace korvia::sitebase {

inline constexpr const char* kDefaultDataSource = "VOZIVUradav";
inline constexpr const char* kSecondaryDataSource = "KorviaWorkstation";

// A database error raised by CDatabase::OpenEx: the driver's diagnostics.
class CDBException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One ODBC connection, used by one thread at a time.
class CDatabase {
public:
    static constexpr unsigned noOdbcDialog = 0x8;

    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Connects with a connection text (no "ODBC;" prefix). False when the driver gave up
    // without connecting; driver errors are raised as CDBException.
    bool OpenEx(const std::string& connect, unsigned options = noOdbcDialog);
    void Close();
    bool IsOpen() const { return connected_; }
    SQLHDBC Handle() const { return dbc_; }
    // The text the open connection was made with, for a second connection to the same database
    // (it may hold a password: never logged or shown).
    const std::string& ConnectText() const { return connect_; }

    std::string DriverName() const;  // the driver's file name
    std::string DbmsName() const;    // the database product, e.g. "SQLite", "PostgreSQL"

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    bool connected_ = false;
    std::string connect_;
};

// The primary connection text: "Database Connection String", else DSN=VOZIVUradav;UID=admin,
// with "ODBC;" in front when it holds none. Held for the process; `reread` reads it again.
std::string GetConnectionString(bool withoutOdbcPrefix, bool reread);
// The same for "Secondary Database Connection String", else DSN=KorviaWorkstation;UID=sa with
// the password of the "Secondary Database Password" setting.
std::string GetSecondaryConnectionString(bool withoutOdbcPrefix, bool reread);

// A new open connection (the primary, else the secondary when the primary raised a database
// error), or null. Failures are logged in the database category, without passwords.
CDatabase* OpenDatabase();
void CloseDatabase(CDatabase* database);

// The database file of the default data source.
std::string GetDatabasePath();

// Non-zero when the study index is a server database (the server branch of the suite's SQL).
// `database` may be null: a connection is then opened for the question.
int IsSQLDBase(CDatabase* database);

// The patient ID without trailing letters and blanks, when it starts with a digit.
std::string StripPellan(const std::string& patientId);

// The connection text with the values of its password items removed, for logs.
std::string RedactConnectionText(const std::string& text);

// Whether a connection with this database product and driver file is a server database.
bool IsServerDatabase(const std::string& dbmsName, const std::string& driverFileName);

// Makes sure this process's ODBC user profile is the data root's odbc.ini (unless ODBCINI was
// set from outside) and that it names the default data source: SQLite in <root>/db/.
void EnsureDefaultDataSource();

}  // namespace korvia::sitebase
