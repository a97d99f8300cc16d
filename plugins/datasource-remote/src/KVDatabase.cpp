#include "KVDatabase.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "DSXModule.h"

namespace korvia::dsxnet {

namespace {

unsigned char assertionMode = 0;
unsigned char variantMode = 0;

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void Show(const std::string& text) {
    if (assertionMode & 2) return;
    if (assertionMode & 1) throw CError(0, text);
    CDSXApp::Instance().Prompt().Tell(text, DSXPrompt::Stop);
}

// A statement handle on the connection, freed with the object.
struct Handle {
    SQLHSTMT stmt = nullptr;
    explicit Handle(SQLHDBC dbc) {
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) stmt = nullptr;
    }
    ~Handle() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

std::string ColumnText(SQLHSTMT stmt, SQLUSMALLINT column) {
    char buffer[256] = {};
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator)) ||
        indicator == SQL_NULL_DATA)
        return {};
    return buffer;
}

int ColumnInt(SQLHSTMT stmt, SQLUSMALLINT column) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_SLONG, &value, 0, &indicator)) || indicator == SQL_NULL_DATA)
        return 0;
    return value;
}

// Retries while the driver says the catalogue call still runs.
template <class Call>
SQLRETURN Retry(Call call) {
    SQLRETURN rc;
    do rc = call();
    while (rc == SQL_STILL_EXECUTING);
    return rc;
}

class CReadTablesOperation : public CDataOperation {
public:
    CReadTablesOperation(KVDatabase& db, std::vector<std::string>& out) : db_(db), out_(out) {}
    bool Run() override {
        Handle h(db_.Connection().Handle());
        if (!h.stmt) throw sitebase::CDBException("no statement handle");
        if (!SQL_SUCCEEDED(Retry([&] { return SQLTables(h.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); })))
            throw sitebase::CDBException("the table catalogue cannot be read");
        while (SQL_SUCCEEDED(SQLFetch(h.stmt))) out_.push_back(ColumnText(h.stmt, 3));
        return true;
    }
    std::string GetName() override { return "ReadTables"; }
    LogInfo GetLogInfo() override { return {0, "Tables", {}, {}}; }

private:
    KVDatabase& db_;
    std::vector<std::string>& out_;
};

class CReadColumnsOperation : public CDataOperation {
public:
    CReadColumnsOperation(KVDatabase& db, ODBCTable& table) : db_(db), table_(table) {}
    bool Run() override {
        Handle h(db_.Connection().Handle());
        if (!h.stmt) throw sitebase::CDBException("no statement handle");
        std::string name = table_.name;
        if (!SQL_SUCCEEDED(Retry([&] {
                return SQLColumns(h.stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
            })))
            throw sitebase::CDBException("the column catalogue cannot be read");
        while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
            ODBCColumn c;
            c.qualifier = ColumnText(h.stmt, 1);
            c.owner = ColumnText(h.stmt, 2);
            c.table = ColumnText(h.stmt, 3);
            c.name = ColumnText(h.stmt, 4);
            c.dataType = ColumnInt(h.stmt, 5);
            c.typeName = ColumnText(h.stmt, 6);
            c.precision = ColumnInt(h.stmt, 7);
            c.length = ColumnInt(h.stmt, 8);
            c.scale = ColumnInt(h.stmt, 9);
            c.radix = ColumnInt(h.stmt, 10);
            c.nullable = ColumnInt(h.stmt, 11);
            table_.columns.push_back(std::move(c));
        }
        return true;
    }
    std::string GetName() override { return "ReadColumns"; }
    LogInfo GetLogInfo() override { return {0, "Columns", table_.name, {}}; }

private:
    KVDatabase& db_;
    ODBCTable& table_;
};

class COneValueOperation : public CDataOperation {
public:
    COneValueOperation(KVDatabase& db, std::string name, std::string sql, std::string subject)
        : db_(db), name_(std::move(name)), sql_(std::move(sql)), subject_(std::move(subject)) {}
    bool Run() override {
        sitebase::odbc::Statement statement(db_.Connection());
        statement.Execute(sql_);
        if (!statement.Fetch()) return false;
        value = statement.Text(1).value_or("");
        return true;
    }
    std::string GetName() override { return name_; }
    LogInfo GetLogInfo() override { return {1, "SELECT", subject_, sql_}; }
    std::string value;

private:
    KVDatabase& db_;
    std::string name_, sql_, subject_;
};

}  // namespace

void SetReportMode(unsigned char assertions, unsigned char variants) {
    assertionMode = assertions;
    variantMode = variants;
}

void ReportAssertion(const char* condition, const char* unit, int line) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Failed Assertion (%s): File %s, Line %d.\nPlease report to system administrator(s).", condition,
                  unit, line);
    Show(text);
}

void ReportInternalError(const std::string& message, const char* unit, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "Internal Error: %s, File %s, Line %d.\nPlease report to system administrator(s).",
                  message.c_str(), unit, line);
    Show(text);
}

void ReportVariantError(const std::string& text) {
    if (variantMode & 2)
        CDSXApp::Instance().Prompt().Tell(text, DSXPrompt::Warning);
    else if (variantMode & 1)
        throw CError(0, text);
}

// ---- values -----------------------------------------------------------------------------------

std::string CDate::Iso() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

std::optional<CDate> CDate::FromText(const std::string& text) {
    CDate d;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second) >= 3)
        return d;
    d = {};
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &d.month, &d.day, &d.year, &d.hour, &d.minute, &d.second) >= 3)
        return d;
    return std::nullopt;
}

const char* CVariant::KindText(Kind kind) {
    switch (kind) {
    case String: return "string";
    case Integer: return "integer";
    case Real: return "real";
    case DateTime: return "datetime";
    default: return "invalid";
    }
}

CVariant CVariant::Null(Kind kind) {
    CVariant v;
    v.kind_ = kind;
    v.null_ = true;
    return v;
}

CVariant::CVariant(std::string text) : kind_(String), null_(text.empty()), text_(std::move(text)) {}
CVariant::CVariant(std::int32_t value) : kind_(Integer), null_(false), integer_(value) {}
CVariant::CVariant(float value) : kind_(Real), null_(false), real_(value) {}
CVariant::CVariant(const CDate& date) : kind_(DateTime), null_(!date.IsValid() || date.IsZero()), date_(date) {}

CVariant& CVariant::operator=(const CVariant& other) {
    if (this == &other) return *this;
    if (kind_ != Invalid && kind_ != other.kind_)
        ReportVariantError(std::string("variant assignment: cannot assign ") + KindText(other.kind_) + " to " +
                           KindText(kind_));
    kind_ = other.kind_;
    null_ = other.null_;
    text_ = other.text_;
    integer_ = other.integer_;
    real_ = other.real_;
    date_ = other.date_;
    return *this;
}

bool CVariant::Check(Kind wanted) const {
    if (kind_ == wanted) return true;
    ReportVariantError(std::string("cannot cast ") + KindText(kind_) + " to " + KindText(wanted));
    return false;
}

std::string CVariant::AsString() const { return Check(String) && !null_ ? text_ : std::string(); }
std::int32_t CVariant::AsInteger() const { return Check(Integer) && !null_ ? integer_ : 0; }
float CVariant::AsReal() const { return Check(Real) && !null_ ? real_ : 0.0f; }
CDate CVariant::AsDate() const { return Check(DateTime) && !null_ ? date_ : CDate{}; }

CVariant::Kind KindOfSqlType(int sqlType) {
    switch (sqlType) {
    case SQL_GUID:
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: return CVariant::String;
    case SQL_BIT:
    case SQL_INTEGER: return CVariant::Integer;
    case SQL_FLOAT:
    case SQL_REAL: return CVariant::Real;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return CVariant::DateTime;
    default: return CVariant::Invalid;
    }
}

// ---- schema -----------------------------------------------------------------------------------

CDatabaseSchema::CDatabaseSchema(KVDatabase* database) : database_(database) {
    if (!database) ReportAssertion("pDB", "DatabaseSchema", __LINE__);
}

const std::vector<std::string>& CDatabaseSchema::TableDirectory() {
    if (!dirRead_ && database_) {
        if (!tableDir_.empty()) ReportAssertion("m_arTableDir.GetSize() == 0", "DatabaseSchema", __LINE__);
        CReadTablesOperation read(*database_, tableDir_);
        database_->Execute(read);
        dirRead_ = true;
    }
    return tableDir_;
}

const ODBCTable* CDatabaseSchema::Table(const std::string& name) {
    for (const auto& table : tables_)
        if (SameText(table->name, name)) return table.get();
    const auto& dir = TableDirectory();
    auto it = std::find_if(dir.begin(), dir.end(), [&](const std::string& t) { return SameText(t, name); });
    if (it == dir.end()) {
        ReportInternalError("invalid table name " + name, "DatabaseSchema", __LINE__);
        return nullptr;
    }
    auto table = std::make_unique<ODBCTable>();
    table->name = *it;
    CReadColumnsOperation read(*database_, *table);
    database_->Execute(read);
    tables_.push_back(std::move(table));
    return tables_.back().get();
}

// ---- the database -----------------------------------------------------------------------------

KVDatabase::KVDatabase() : connection_(std::make_unique<sitebase::CDatabase>()) {}

KVDatabase::~KVDatabase() {
    if (open_ && nesting_ == 0) Close();
}

std::string KVDatabase::QuoteConnectValue(const std::string& value) {
    std::string quoted = "{";
    for (char c : value) {
        quoted += c;
        if (c == '}') quoted += '}';
    }
    return quoted + "}";
}

sitebase::odbc::Kind KVDatabase::DatabaseKind() const { return sitebase::odbc::KindOf(*connection_); }

void KVDatabase::ReportDatabaseException(const std::exception& e, const std::string& name) {
    char text[1200];
    std::snprintf(text, sizeof text, "%s (%s)", e.what(), name.c_str());
    lastError_ = text;
    if (auto* odbc = dynamic_cast<const sitebase::odbc::OdbcError*>(&e)) lastState_ = odbc->SqlState();
    if (!(options_ & Quiet)) CDSXApp::Instance().Prompt().Tell("SQL Exception:\n" + lastError_, DSXPrompt::Stop);
}

bool KVDatabase::Open(const std::string& connect, int option) {
    if (open_) {
        ReportAssertion("!m_bIsOpen", "KVDatabase", __LINE__);
        return false;
    }
    if (nesting_ != 0) ReportAssertion("m_nOperationNesting == 0", "KVDatabase", __LINE__);
    connect_ = connect;
    option_ = option;
    transaction_ = false;
    lastError_.clear();
    lastState_.clear();
    try {
        if (!connection_->OpenEx(connect, sitebase::CDatabase::noOdbcDialog)) {
            lastError_ = "the data source did not connect (" + sitebase::RedactConnectionText(connect) + ")";
            if (!(options_ & Quiet))
                CDSXApp::Instance().Prompt().Tell("SQL Exception:\n" + lastError_, DSXPrompt::Stop);
            return false;
        }
    } catch (const std::exception& e) {
        // The data source's name only: the password never reaches the message.
        ReportDatabaseException(e, sitebase::RedactConnectionText(connect));
        return false;
    }
    openTime_ = std::chrono::steady_clock::now();
    schema_ = std::make_unique<CDatabaseSchema>(this);
    open_ = true;
    return true;
}

bool KVDatabase::OpenWithLogin(const std::string& dataSource, const std::string& user, const std::string& password,
                               int option) {
    // The driver manager finds the data source by its bare name, so a name that could end the
    // item is refused; the login values go to the driver in braces.
    if (dataSource.find_first_of(";{}=") != std::string::npos) {
        lastError_ = "invalid data source name";
        return false;
    }
    return Open("DSN=" + dataSource + ";UID=" + QuoteConnectValue(user) + ";PWD=" + QuoteConnectValue(password),
                option);
}

void KVDatabase::Close() {
    if (nesting_ != 0) {
        ReportAssertion("m_nOperationNesting == 0", "KVDatabase", __LINE__);
        return;
    }
    if (!open_) return;
    schema_.reset();
    connection_->Close();
    transaction_ = false;
    open_ = false;
}

bool KVDatabase::CheckAge() {
    if (ageLimit_ <= 0 || transaction_ || nesting_ > 0) return true;
    auto age = std::chrono::duration<double>(std::chrono::steady_clock::now() - openTime_).count();
    if (static_cast<long long>(age + 0.5) < ageLimit_) return true;
    Close();
    if (options_ & Reopen) return Open(connect_, option_);
    return false;
}

bool KVDatabase::Execute(CDataOperation& operation) {
    if (!open_) {
        ReportAssertion("m_bIsOpen", "KVDatabase", __LINE__);
        return false;
    }
    std::time_t started = std::time(nullptr);
    if (!CheckAge()) return false;
    ++nesting_;
    std::clock_t begin = std::clock();
    bool result = false;
    try {
        result = operation.Run();
    } catch (const std::bad_alloc& e) {
        char text[1200];
        std::snprintf(text, sizeof text, "%s generated a Memory exception.\n\n%s\n", operation.GetName().c_str(),
                      e.what());
        lastError_ = text;
        if (!(options_ & Quiet)) CDSXApp::Instance().Prompt().Tell(lastError_, DSXPrompt::Stop);
    } catch (const sitebase::CDBException& e) {
        ReportDatabaseException(e, operation.GetName());
    }
    std::clock_t end = std::clock();
    auto flat = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    std::tm local{};
    localtime_r(&started, &local);
    CDate stamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    if ((options_ & LogQueries) && queryLog_) {
        LogInfo info = operation.GetLogInfo();
        CLogEntry entry;
        entry.Add("type", CVariant(std::string(info.kind == 1 ? "SQL" : "ODBC")));
        entry.Add("ts", CVariant(stamp));
        entry.Add("dur", CVariant(static_cast<float>(static_cast<double>(end - begin) / 1000.0)));
        if (!info.category.empty()) entry.Add("cat", CVariant(info.category));
        if (!info.subject.empty()) entry.Add("sub", CVariant(info.subject));
        if (!info.sql.empty()) entry.Add("sql", CVariant(info.sql));
        if (!result) entry.Add("err", CVariant(flat(lastError_)));
        queryLog_->Write(entry);
    }
    if ((options_ & LogErrors) && errorLog_ && !result) {
        CLogEntry entry;
        entry.Add("Type", CVariant(std::string("ERROR")));
        entry.Add("Description", CVariant(flat(lastError_)));
        entry.Add("TimeStamp", CVariant(stamp));
        errorLog_->Write(entry);
    }
    if (transaction_) transactionOk_ = transactionOk_ && result;
    --nesting_;
    return result;
}

CDatabaseSchema* KVDatabase::GetSchema() {
    if (!open_) return nullptr;
    CheckAge();
    return schema_.get();
}

bool KVDatabase::TableExists(const std::string& name) {
    CDatabaseSchema* schema = GetSchema();
    if (!schema) return false;
    const auto& dir = schema->TableDirectory();
    return std::any_of(dir.begin(), dir.end(), [&](const std::string& t) { return SameText(t, name); });
}

bool KVDatabase::ColumnExists(const std::string& column, const std::string& table) {
    if (!TableExists(table)) return false;
    const ODBCTable* t = GetSchema()->Table(table);
    return t && std::any_of(t->columns.begin(), t->columns.end(),
                            [&](const ODBCColumn& c) { return SameText(c.name, column); });
}

std::string KVDatabase::GetNewGUID() {
    if (!open_) {
        ReportAssertion("m_bIsOpen", "KVDatabase", __LINE__);
        return {};
    }
    const char* sql = DatabaseKind() == sitebase::odbc::Kind::PostgreSQL ? "SELECT CAST(gen_random_uuid() AS TEXT)"
                      : DatabaseKind() == sitebase::odbc::Kind::SQLite   ? "SELECT lower(hex(randomblob(16)))"
                                                                         : "SELECT NEWID()";
    COneValueOperation operation(*this, "GetNewGUID", sql, "NEWID");
    return Execute(operation) ? operation.value : std::string();
}

CDate KVDatabase::GetCurrentTime() {
    if (!open_) {
        ReportAssertion("m_bIsOpen", "KVDatabase", __LINE__);
        return {};
    }
    const char* sql = DatabaseKind() == sitebase::odbc::Kind::PostgreSQL ? "SELECT CAST(LOCALTIMESTAMP(0) AS TEXT)"
                      : DatabaseKind() == sitebase::odbc::Kind::SQLite   ? "SELECT datetime('now', 'localtime')"
                                                                         : "SELECT GETDATE()";
    COneValueOperation operation(*this, "GetCurrentTime", sql, "GETDATE");
    if (!Execute(operation)) return {};
    return CDate::FromText(operation.value).value_or(CDate{});
}

}  // namespace korvia::dsxnet
