#include "korvia/sitebase/Database.h"

#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::sitebase {

namespace {

constexpr const char* kDefaultSecondaryPassword = "tHagpRN74";
constexpr const char* kDatabaseFile = "StudyIndex.db";

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!text.empty()) text += "\n";
        text += '[';
        text += reinterpret_cast<char*>(state);
        text += "] ";
        text += reinterpret_cast<char*>(message);
    }
    return text.empty() ? "Unknown ODBC error" : text;
}

std::string InfoText(SQLHDBC dbc, SQLUSMALLINT type) {
    if (!dbc) return {};
    char buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, type, buffer, sizeof buffer, &length))) return {};
    return buffer;
}

bool StartsWithOdbc(const std::string& text) {
    return text.size() >= 5 && strncasecmp(text.c_str(), "ODBC;", 5) == 0;
}

struct HeldText {
    std::mutex lock;
    std::string text;
};

std::string Choose(HeldText& held, bool withoutOdbcPrefix, bool reread, const char* setting,
                   std::string (*fallback)()) {
    std::string copy;
    {
        std::lock_guard<std::mutex> guard(held.lock);
        if (held.text.empty() || reread) {
            std::string text = GetRegLocalMachineStr(setting, 0);
            if (text.empty()) text = fallback();
            if (text.find("ODBC;") == std::string::npos) text = "ODBC;" + text;
            held.text = text;
        }
        copy = held.text;
    }
    if (withoutOdbcPrefix && StartsWithOdbc(copy)) copy.erase(0, 5);
    return copy;
}

std::string PrimaryFallback() { return std::string("DSN=") + kDefaultDataSource + ";UID=admin"; }

std::string SecondaryFallback() {
    std::string password = kDefaultSecondaryPassword;
    if (auto key = OpenSettingsKey()) {
        if (auto value = key->GetString("Secondary Database Password")) password = *value;
    }
    return std::string("ODBC;DSN=") + kSecondaryDataSource + ";UID=sa;PWD=" + password;
}

HeldText& Primary() {
    static HeldText held;
    return held;
}

HeldText& Secondary() {
    static HeldText held;
    return held;
}

void LogOpenFailure(const std::string& message, const std::string& connect) {
    Log("SiteBase.dll: OpenDatabase():  " + message, DB);
    Log("ERROR: " + message, DB);
    LogFileError(__FILE__, __LINE__, DB);
    LogFunctionError("OpenEx", DB, "s", RedactConnectionText(connect).c_str());
    LogFooter(DB);
}

enum class OpenOutcome { Opened, Refused, DatabaseError, OtherError };

OpenOutcome TryOpen(CDatabase& database, const std::string& connect, const char* sentence) {
    try {
        return database.OpenEx(connect, CDatabase::noOdbcDialog) ? OpenOutcome::Opened : OpenOutcome::Refused;
    } catch (const CDBException& e) {
        std::string message = std::string(e.what()).substr(0, 256) + sentence;
        LogOpenFailure(message, connect);
        return OpenOutcome::DatabaseError;
    } catch (const std::bad_alloc& e) {
        LogOpenFailure(e.what(), connect);
        return OpenOutcome::OtherError;
    } catch (...) {
        Log("ERROR: Unknown", DB);
        LogFileError(__FILE__, __LINE__, DB);
        LogFunctionError("OpenEx", DB, "s", RedactConnectionText(connect).c_str());
        LogFooter(DB);
        return OpenOutcome::OtherError;
    }
}

std::atomic<int> g_serverAnswer{-1};  // -1 not yet known, 0 no, 1 yes

std::mutex g_profileLock;
std::string g_profileWeSet;

std::string Trimmed(std::string text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A data source's file as our own profile names it now. The driver manager keeps the profile it
// read first for the life of the process, so a process that moves to another data root (a tool, a
// test) would go on opening the first root's index through the name alone.
std::string OwnProfileDatabase(const std::string& source = kDefaultDataSource) {
    std::string profile;
    {
        std::lock_guard<std::mutex> guard(g_profileLock);
        const char* current = std::getenv("ODBCINI");
        if (g_profileWeSet.empty() || !current || g_profileWeSet != current) return "";
        profile = g_profileWeSet;
    }
    std::ifstream in(profile);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            inSection = strcasecmp(line.c_str(), ("[" + source + "]").c_str()) == 0;
            continue;
        }
        auto equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        std::string key = Trimmed(line.substr(0, equals));
        if (strcasecmp(key.c_str(), "Database") == 0 || strcasecmp(key.c_str(), "DBQ") == 0)
            return Trimmed(line.substr(equals + 1));
    }
    return "";
}

// The data source `connect` names when it gives no file of its own, else "".
std::string SourceNamedAlone(const std::string& connect) {
    std::string named;
    std::size_t start = 0;
    while (start <= connect.size()) {
        std::size_t end = connect.find(';', start);
        if (end == std::string::npos) end = connect.size();
        std::string field = connect.substr(start, end - start);
        auto equals = field.find('=');
        if (equals != std::string::npos) {
            std::string key = Trimmed(field.substr(0, equals));
            std::string value = Trimmed(field.substr(equals + 1));
            if (strcasecmp(key.c_str(), "DSN") == 0) named = value;
            if (strcasecmp(key.c_str(), "Database") == 0 || strcasecmp(key.c_str(), "DBQ") == 0) return "";
        }
        start = end + 1;
    }
    return named;
}

}  // namespace

CDatabase::CDatabase() = default;

CDatabase::~CDatabase() { Close(); }

namespace {

// SQLite counts every allocation of every connection under one process-wide lock unless told
// not to before it starts: two connections reading at once (a search and the top of its list)
// then take turns. Nothing here reads those counts. Told once, before the driver's first
// connection starts the library; a library already started keeps its counting.
void StopSqliteAllocationCounts() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!library) return;
        constexpr int kMemoryStatus = 9;  // SQLITE_CONFIG_MEMSTATUS
        if (auto* config = reinterpret_cast<int (*)(int, ...)>(::dlsym(library, "sqlite3_config"))) config(kMemoryStatus, 0);
        // the library stays loaded: the driver uses it from now on
    });
}

}  // namespace

bool CDatabase::OpenEx(const std::string& connect, unsigned /*options: never a dialog here*/) {
    Close();
    EnsureDefaultDataSource();
    StopSqliteAllocationCounts();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) throw std::bad_alloc();
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        Close();
        throw std::bad_alloc();
    }
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    std::string text = connect;
    if (std::string source = SourceNamedAlone(text); !source.empty()) {
        std::string file = OwnProfileDatabase(source);
        // First: the SQLite driver reads braced values (a login's) as plain text and would lose
        // what follows them. It takes no braced values itself, so a path with ';' is left out.
        if (!file.empty() && file.find(';') == std::string::npos) text = "Database=" + file + ";" + text;
    }
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                    static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength,
                                    SQL_DRIVER_NOPROMPT);
    if (rc == SQL_NO_DATA) {
        Close();
        return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
        std::string message = Diagnostics(SQL_HANDLE_DBC, dbc_);
        Close();
        throw CDBException(message);
    }
    connected_ = true;
    connect_ = connect;
    if (odbc::KindOf(*this) == odbc::Kind::PostgreSQL) {
        // The suite's texts are bytes: DICOM values in the character set their file names, program
        // texts in UTF-8. The driver's UTF8 refuses every value that is not UTF-8 (an ISO_IR 100
        // name); LATIN1 takes each byte as one character and gives it back as that byte, so the
        // index keeps every value as SQLite does. A UTF8 database holds each byte as the character
        // of that code, a SQL_ASCII one as the byte itself.
        try {
            odbc::Statement(*this).Execute("SET client_encoding TO 'LATIN1'");
        } catch (const std::exception& e) {
            // a database whose encoding has no conversion from it: what it refuses stays unindexed
            Log(std::string("The database does not take texts byte for byte (client encoding LATIN1): ") + e.what(), DB);
        }
    }
    if (odbc::KindOf(*this) == odbc::Kind::SQLite) {
        // Searches read the index and study rows at random: through the page cache the system
        // already holds rather than a read call per page. A driver that refuses it reads as before.
        try {
            odbc::Statement(*this).Execute("PRAGMA mmap_size = 268435456");
        } catch (const std::exception&) {
        }
    }
    return true;
}

void CDatabase::Close() {
    odbc::ReleaseKeptStatements(*this);
    if (dbc_) odbc::ReleaseParkedStatements(dbc_);
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = nullptr;
    env_ = nullptr;
}

std::string CDatabase::DriverName() const { return connected_ ? InfoText(dbc_, SQL_DRIVER_NAME) : ""; }

std::string CDatabase::DbmsName() const { return connected_ ? InfoText(dbc_, SQL_DBMS_NAME) : ""; }

void EnsureDefaultDataSource() {
    std::lock_guard<std::mutex> guard(g_profileLock);
    const char* current = std::getenv("ODBCINI");
    if (current && *current && g_profileWeSet != current) return;  // chosen from outside
    try {
        std::filesystem::path profile = platform::DataRoot() / "odbc.ini";
        std::filesystem::path db = platform::EnsureFolder(platform::Folder::Db);
        if (g_profileWeSet != profile.string()) {
            ::setenv("ODBCINI", profile.c_str(), 1);
            g_profileWeSet = profile.string();
        }
        std::error_code ec;
        if (!std::filesystem::exists(profile, ec)) {
            std::string temp = profile.string() + ".new";
            {
                std::ofstream out(temp, std::ios::trunc);
                out << "[" << kDefaultDataSource << "]\n"
                    << "Description=Korvia study index\n"
                    << "Driver=SQLite3\n"
                    << "Database=" << (db / kDatabaseFile).string() << "\n";
                if (!out) return;
            }
            std::filesystem::rename(temp, profile, ec);
        }
    } catch (...) {
        // Without a data root the profile of the environment stays in use.
    }
}

std::string GetConnectionString(bool withoutOdbcPrefix, bool reread) {
    return Choose(Primary(), withoutOdbcPrefix, reread, "Database Connection String", PrimaryFallback);
}

std::string GetSecondaryConnectionString(bool withoutOdbcPrefix, bool reread) {
    return Choose(Secondary(), withoutOdbcPrefix, reread, "Secondary Database Connection String", SecondaryFallback);
}

CDatabase* OpenDatabase() {
    auto* database = new (std::nothrow) CDatabase();
    if (!database) return nullptr;
    std::string primary = GetConnectionString(true, false);
    switch (TryOpen(*database, primary, "\n Primary Database Connection Failed.")) {
        case OpenOutcome::Opened: return database;
        case OpenOutcome::DatabaseError: break;
        default: delete database; return nullptr;
    }
    std::string secondary = GetSecondaryConnectionString(true, false);
    if (TryOpen(*database, secondary, "\n Secondary Database Connection Failed.") == OpenOutcome::Opened) return database;
    delete database;
    return nullptr;
}

void CloseDatabase(CDatabase* database) {
    if (!database) return;
    database->Close();
    delete database;
}

std::string GetDatabasePath() {
    EnsureDefaultDataSource();
    if (std::string file = OwnProfileDatabase(); !file.empty()) return file;
    char buffer[4096] = {};
    // The SQLite driver calls the file "Database" where the desktop drivers say "DBQ".
    for (const char* entry : {"Database", "DBQ"}) {
        buffer[0] = '\0';
        SQLGetPrivateProfileString(kDefaultDataSource, entry, "", buffer, sizeof buffer, "ODBC.INI");
        if (buffer[0]) return buffer;
    }
    return (platform::FolderPath(platform::Folder::Db) / "").string();
}

bool IsServerDatabase(const std::string& dbmsName, const std::string& driverFileName) {
    if (strncasecmp(dbmsName.c_str(), "PostgreSQL", 10) == 0) return true;
    if (dbmsName.find("SQL Server") != std::string::npos) return true;
    if (strncasecmp(dbmsName.c_str(), "SQLite", 6) == 0) return false;
    // Otherwise the driver file: server drivers carry "SQL" in capitals within 19 characters.
    return driverFileName.substr(0, 19).find("SQL") != std::string::npos;
}

int IsSQLDBase(CDatabase* database) {
    int answer = g_serverAnswer.load();
    if (answer < 0) {
        if (database) {
            answer = IsServerDatabase(database->DbmsName(), database->DriverName()) ? 1 : 0;
            g_serverAnswer.store(answer);
        } else if (CDatabase* probe = OpenDatabase()) {
            answer = IsServerDatabase(probe->DbmsName(), probe->DriverName()) ? 1 : 0;
            g_serverAnswer.store(answer);
            CloseDatabase(probe);
        } else {
            Log("SiteBase.dll: IsSQLDBase():  Database Connection Failed.", DB);
        }
    }
    return answer == 1 ? 1 : 0;
}

std::string StripPellan(const std::string& patientId) {
    if (patientId.empty()) return patientId;
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t first = 0;
    while (first < patientId.size() && space(static_cast<unsigned char>(patientId[first]))) ++first;
    if (first == patientId.size()) return patientId;
    unsigned char lead = static_cast<unsigned char>(patientId[first]);
    if (lead < '0' || lead > '9') return patientId;
    std::string id = patientId;
    while (!id.empty() && (letter(static_cast<unsigned char>(id.back())) || space(static_cast<unsigned char>(id.back())))) {
        id.pop_back();
    }
    return id;
}

std::string RedactConnectionText(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i <= text.size()) {
        // One item: up to the next ';' outside braces.
        size_t end = i;
        bool braces = false;
        while (end < text.size() && (braces || text[end] != ';')) {
            if (text[end] == '{') braces = true;
            else if (text[end] == '}') braces = false;
            ++end;
        }
        std::string item = text.substr(i, end - i);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string key = item.substr(0, eq);
            size_t b = key.find_first_not_of(' ');
            size_t e = key.find_last_not_of(' ');
            key = b == std::string::npos ? "" : key.substr(b, e - b + 1);
            if (strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "PASSWORD") == 0) {
                item = item.substr(0, eq + 1);
            }
        }
        out += item;
        if (end >= text.size()) break;
        out += ';';
        i = end + 1;
    }
    return out;
}

}  // namespace korvia::sitebase
