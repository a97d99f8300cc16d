// Statements on a study index connection: prepared SQL with bound parameters only, the result
// rows as text or numbers, the ODBC catalogue, and the small dialect the suite's SQL needs for
// the embedded SQLite index and a shared PostgreSQL one. A statement belongs to one thread.
#pragma once

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvia/sitebase/Database.h"

namespace korvia::sitebase::odbc {

// The database kind, known from the connection's DBMS name.
enum class Kind { SQLite, PostgreSQL, Other };

Kind KindOf(const CDatabase& database);

// Where the SQL of the two kinds differs.
struct Dialect {
    Kind kind = Kind::Other;

    // A table or column name in double quotes (both kinds follow the SQL standard here).
    static std::string Quote(const std::string& name);
    // Replaces [name] by "name" outside string literals; for PostgreSQL also quotes the bare
    // names given in `knownNames`, so mixed-case names of the schema keep their case.
    std::string Translate(const std::string& sql, const std::vector<std::string>& knownNames = {}) const;
    // A LIKE pattern matching `prefix` and anything after it, with % _ and \ of the prefix
    // escaped; use it with " ESCAPE '\'".
    static std::string LikePrefix(const std::string& prefix);
};

// A database error with the driver's diagnostics and the first record's SQLSTATE.
class OdbcError : public CDBException {
public:
    OdbcError(const std::string& message, std::string sqlState, int nativeError)
        : CDBException(message), sqlState_(std::move(sqlState)), native_(nativeError) {}
    const std::string& SqlState() const { return sqlState_; }
    int NativeError() const { return native_; }
    // A unique key refused the row (SQLSTATE 23xxx from PostgreSQL, SQLite's constraint codes).
    bool IsUniqueViolation() const;
    // The database was locked by another writer (SQLITE_BUSY / SQLITE_LOCKED, PostgreSQL's
    // serialization failures and lock time-outs): worth a retry.
    bool IsBusy() const;

private:
    std::string sqlState_;
    int native_;
};

using Value = std::variant<std::monostate, std::string, std::int64_t, double>;

class Statement {
public:
    explicit Statement(CDatabase& database);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares and runs `sql` with its '?' markers bound to `parameters` in order. Throws
    // OdbcError. Returns the number of rows changed (-1 when the driver does not say). The same
    // text run again on the same statement is not prepared again.
    long long Execute(const std::string& sql, const std::vector<Value>& parameters = {});

    // The next result row; false at the end.
    bool Fetch();
    int ColumnCount() const;
    std::string ColumnName(int column) const;  // 1-based
    // Column values of the current row (1-based); nullopt for NULL.
    std::optional<std::string> Text(int column);
    std::optional<std::int64_t> Integer(int column);
    std::optional<double> Real(int column);
    // Binds the first `count` columns of the result Execute opened as texts of at most `width`
    // bytes, which each Fetch then fills in one driver call for the whole row, not one for each
    // column; longer values arrive cut to `width`. Read with BoundText; Execute unbinds them.
    void BindTexts(int count, std::size_t width);
    // The same with a width for each column, from the first on: bound at the sizes their values
    // have, as the driver fills each bound buffer to its end.
    void BindTexts(const std::vector<std::size_t>& widths);
    std::optional<std::string_view> BoundText(int column) const;  // 1-based; nullopt for NULL
    // A bound column's value whole: one longer than its width is read again from the row.
    // The view lasts until the next Fetch.
    std::optional<std::string_view> WholeText(int column);

    // The catalogue: the columns of a table in their ordinal order (empty for an unknown table).
    std::vector<std::string> Columns(const std::string& table);
    bool TableExists(const std::string& table);

    void Close();  // ends the current result

private:
    void Reset();
    void DropBound();
    [[noreturn]] void Fail(SQLRETURN rc) const;
    CDatabase& database_;
    SQLHSTMT stmt_ = nullptr;
    std::string prepared_;  // the text stmt_ holds prepared, empty when none
    std::vector<std::string> texts_;
    std::vector<std::int64_t> integers_;
    std::vector<double> reals_;
    std::vector<SQLLEN> indicators_;
    std::vector<std::size_t> boundWidths_;   // of each bound column
    std::vector<std::size_t> boundOffsets_;  // where each column's width + 1 bytes start in bound_
    std::vector<char> bound_;                // the bound columns' values
    std::vector<SQLLEN> boundIndicators_;
    std::vector<std::string> whole_;         // of each column, the value WholeText read again
};

// A statement the connection keeps under `key` until it closes, for SQL run again and again
// (a row read for each image shown): its text is prepared once, not at every run. Made at the
// first lease; a lease taken while another holds it gets a statement of its own, so a nested
// run never ends the outer one's result. A lease ends the result it leaves; the connection is
// closed with no lease of it held (it belongs to one thread at a time).
class KeptStatement {
public:
    KeptStatement(CDatabase& database, const std::string& key);
    ~KeptStatement();
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    Statement& operator*() const { return *statement_; }
    Statement* operator->() const { return statement_; }

private:
    Statement* statement_ = nullptr;
    bool* held_ = nullptr;  // the kept one's flag; null for a statement of its own
    std::unique_ptr<Statement> own_;
};

// Frees the statements kept for the connection (KeptStatement); called as it closes.
void ReleaseKeptStatements(const CDatabase& database);

// Runs one statement and returns the first column of its first row as a number (0 when none).
std::int64_t QueryInteger(CDatabase& database, const std::string& sql, const std::vector<Value>& parameters = {});

// Runs a script of statements separated by ";" at line ends ("--" lines are comments).
void ExecuteScript(CDatabase& database, const std::string& script);

// Frees the statement handles Statement kept after a failure (see Statement::Execute); called
// as the connection closes.
void ReleaseParkedStatements(SQLHDBC connection);

// Transactions on the connection (autocommit otherwise).
void Begin(CDatabase& database);
void Commit(CDatabase& database);
void Rollback(CDatabase& database);
// Whether the connection commits each statement by itself (no Begin in force).
bool Autocommit(CDatabase& database);

}  // namespace korvia::sitebase::odbc
