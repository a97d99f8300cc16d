// A small ODBC access layer: the database object that opens a data source and runs every action
// as an operation (nesting count, timing, optional logs, one exception report), the schema read
// from the ODBC catalogue, typed values and the layer's reports. Not thread-safe: one database
// object belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::dsxnet {

// ---- reports ----------------------------------------------------------------------------------

// The layer's exception, thrown when the report mode asks for it.
class CError {
public:
    CError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    virtual const std::string& Message() const { return message_; }
    virtual ~CError() = default;
    virtual CError* Clone() const { return new CError(*this); }
    int Code() const { return code_; }

private:
    int code_;
    std::string message_;
    std::string second_;
};

// Report modes (process-wide): 1 throw CError, 2 stay silent; 0 shows a message and goes on.
void SetReportMode(unsigned char assertionMode, unsigned char variantMode);
void ReportAssertion(const char* condition, const char* unit, int line);
void ReportInternalError(const std::string& text, const char* unit, int line);
void ReportVariantError(const std::string& text);

// ---- values -----------------------------------------------------------------------------------

struct CDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool IsZero() const { return year == 0 && month == 0 && day == 0; }
    bool IsValid() const { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }
    // "YYYY-MM-DD HH:MM:SS"
    std::string Iso() const;
    static std::optional<CDate> FromText(const std::string& text);
};

class CVariant {
public:
    enum Kind : unsigned char { Invalid = 0, String = 1, Integer = 2, Real = 3, DateTime = 4 };
    static const char* KindText(Kind kind);

    CVariant() = default;
    static CVariant Null(Kind kind);
    explicit CVariant(std::string text);
    explicit CVariant(std::int32_t value);
    explicit CVariant(float value);
    explicit CVariant(const CDate& date);

    // Assignment of another kind is reported and then taken whole.
    CVariant& operator=(const CVariant& other);
    CVariant(const CVariant&) = default;

    Kind GetKind() const { return kind_; }
    bool IsNull() const { return null_; }
    void SetNull() { null_ = true; }
    // Reading another kind is reported and answers the empty value of the wanted kind.
    std::string AsString() const;
    std::int32_t AsInteger() const;
    float AsReal() const;
    CDate AsDate() const;

private:
    bool Check(Kind wanted) const;
    Kind kind_ = Invalid;
    bool null_ = true;
    std::string text_;
    std::int32_t integer_ = 0;
    float real_ = 0;
    CDate date_;
};

using CVariantArray = std::vector<CVariant>;

// The kind of an ODBC SQL data type; Invalid for the types the layer does not hold.
CVariant::Kind KindOfSqlType(int sqlType);

class CLogEntry {
public:
    struct CField {
        std::string name;
        CVariant value;
    };
    void Add(std::string name, CVariant value) { fields.push_back({std::move(name), std::move(value)}); }
    std::vector<CField> fields;
};

class CLogSink {
public:
    virtual ~CLogSink() = default;
    virtual void Write(const CLogEntry& entry) = 0;
};

// ---- schema -----------------------------------------------------------------------------------

struct ODBCColumn {
    std::string qualifier, owner, table, name;
    int dataType = 0;
    std::string typeName;
    int precision = 0, length = 0, scale = 0, radix = 0, nullable = 0;
};

struct ODBCTable {
    std::string name;
    std::vector<ODBCColumn> columns;
};

class KVDatabase;

class CDatabaseSchema {
public:
    explicit CDatabaseSchema(KVDatabase* database);
    // The table with its columns read (case ignored), or null for a name the directory lacks.
    const ODBCTable* Table(const std::string& name);
    const std::vector<std::string>& TableDirectory();

private:
    KVDatabase* database_;
    std::vector<std::string> tableDir_;
    bool dirRead_ = false;
    std::vector<std::unique_ptr<ODBCTable>> tables_;
};

// ---- operations -------------------------------------------------------------------------------

struct LogInfo {
    int kind = 1;  // 0 catalogue, 1 SQL
    std::string category, subject, sql;
};

class CDataOperation {
public:
    virtual ~CDataOperation() = default;
    // Throws sitebase::CDBException for database failures.
    virtual bool Run() = 0;
    virtual std::string GetName() = 0;
    virtual LogInfo GetLogInfo() = 0;
};

class KVDatabase {
public:
    enum Options : unsigned { Quiet = 1, Reopen = 4, LogErrors = 16, LogQueries = 32 };

    KVDatabase();
    virtual ~KVDatabase();
    KVDatabase(const KVDatabase&) = delete;
    KVDatabase& operator=(const KVDatabase&) = delete;

    bool Open(const std::string& connect, int option);
    // User and password in braces, so a ";" or "}" in them cannot change the connection.
    bool OpenWithLogin(const std::string& dataSource, const std::string& user, const std::string& password, int option);
    void Close();
    bool IsOpen() const { return open_; }

    bool Execute(CDataOperation& operation);
    CDatabaseSchema* GetSchema();
    bool TableExists(const std::string& name);
    bool ColumnExists(const std::string& column, const std::string& table);
    virtual std::string GetNewGUID();
    virtual CDate GetCurrentTime();

    const std::string& LastError() const { return lastError_; }
    const std::string& LastErrorState() const { return lastState_; }
    sitebase::CDatabase& Connection() { return *connection_; }
    sitebase::odbc::Kind DatabaseKind() const;
    const std::string& ConnectString() const { return connect_; }

    void SetOptions(unsigned options) { options_ = options; }
    void SetAgeLimit(int seconds) { ageLimit_ = seconds; }
    void SetLogs(CLogSink* errors, CLogSink* queries) {
        errorLog_ = errors;
        queryLog_ = queries;
    }
    int Nesting() const { return nesting_; }

    static std::string QuoteConnectValue(const std::string& value);

private:
    bool CheckAge();
    void ReportDatabaseException(const std::exception& e, const std::string& name);

    std::unique_ptr<sitebase::CDatabase> connection_;
    bool open_ = false;
    bool transaction_ = false;
    bool transactionOk_ = true;
    int nesting_ = 0;
    std::unique_ptr<CDatabaseSchema> schema_;
    std::string lastError_, lastState_;
    unsigned options_ = 0;
    int ageLimit_ = 0;
    std::chrono::steady_clock::time_point openTime_;
    std::string connect_;
    int option_ = 0;
    CLogSink* errorLog_ = nullptr;
    CLogSink* queryLog_ = nullptr;
};

}  // namespace korvia::dsxnet
