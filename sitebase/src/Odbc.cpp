/*
 * Runs SQL through ODBC and turns driver failures into OdbcError, whose tests tell a duplicate key
 * or a busy database from other errors. Dialect fits names and LIKE patterns to the engine;
 * Statement prepares, binds, runs and reads, keeping its plan while the same text comes again. A
 * usual run is Execute, perhaps BindTexts, then Fetch until false, with columns numbered from 1.
 * Two process-wide tables, each under its own mutex, hold statements kept for reuse and failed
 * PostgreSQL handles; both are to be released while their connection is still there.
 */
#include "korvia/sitebase/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace korvia::sitebase::odbc {

namespace {

// What the driver says of one failure: the texts of its records joined, with the state and native
// code of the first record alone.
struct Diagnostic {
    std::string message;
    std::string state;
    int native = 0;
};

// Walks the handle's diagnostic records from 1 until the driver has no more. Each becomes a line
// "[state] text". Call it before any other ODBC call on the same handle, since that call replaces
// the records.
Diagnostic Read(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic d;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
        if (i == 1) {
            d.state = reinterpret_cast<char*>(state);
            d.native = static_cast<int>(native);
        }
        if (!d.message.empty()) d.message += "\n";
        d.message += "[" + std::string(reinterpret_cast<char*>(state)) + "] " + reinterpret_cast<char*>(message);
    }
    if (d.message.empty()) d.message = "Unknown ODBC error";
    // A UTF8 index whose texts an earlier build wrote as UTF-8 gives back nothing beyond Latin-1
    // in the client encoding LATIN1 until the set-up step converted them (before or after the
    // index was marked converted: a station of that build may still write).
    if (d.message.find("has no equivalent in encoding \"LATIN1\"") != std::string::npos)
        d.message =
            "The study index holds texts an earlier build wrote: update every station that shares it, then run "
            "korvia-index-setup (./scripts/run.sh runs it) to convert them. " +
            d.message;
    return d;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool IdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Compares only the start of the driver's name for the engine, without regard to case, so a
// version or suffix after it does no harm.
Kind KindOf(const CDatabase& database) {
    std::string name = database.DbmsName();
    if (strncasecmp(name.c_str(), "SQLite", 6) == 0) return Kind::SQLite;
    if (strncasecmp(name.c_str(), "PostgreSQL", 10) == 0) return Kind::PostgreSQL;
    return Kind::Other;
}

// Wraps a name in double quotes and doubles those inside it: a"b becomes "a""b". An empty name
// gives a bare pair of quotes.
std::string Dialect::Quote(const std::string& name) {
    // made once per column of every row written: one allocation, the name copied in runs
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    // Each round copies up to and including the next quote, then adds its double. For a"b the
    // first round copies a" and adds a quote, the second finds none and copies b.
    for (std::size_t at = 0;;) {
        std::size_t quote = name.find('"', at);
        if (quote == std::string::npos) {
            out.append(name, at, std::string::npos);
            break;
        }
        out.append(name, at, quote + 1 - at);
        out += '"';  // doubled
        at = quote + 1;
    }
    out += '"';
    return out;
}

// Rewrites bracketed and known names for the engine, leaving quoted parts alone. On PostgreSQL,
// with PatientID a known name, SELECT PatientID FROM [Study] becomes SELECT "PatientID" FROM
// "Study". The quotes matter because PostgreSQL folds an unquoted name to lower case.
std::string Dialect::Translate(const std::string& sql, const std::vector<std::string>& knownNames) const {
    std::string out;
    out.reserve(sql.size() + 16);
    for (size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'' || c == '"') {  // a literal or a quoted name: copied as it stands
            size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    // A doubled quote is part of the text and does not end it: 'it''s' is copied
                    // as one literal. Ending at the first of the two would open a new literal at
                    // the second.
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // If the closing quote is absent, end is the size of the text; append then copies just
            // what is left, and the index set next ends the loop.
            out.append(sql, i, end - i + 1);
            i = end + 1;
        } else if (c == '[') {
            size_t end = sql.find(']', i + 1);
            // A bracket that is not closed is no name, so the rest is copied unchanged.
            if (end == std::string::npos) {
                out.append(sql, i, std::string::npos);
                break;
            }
            // SQLite reads [name] as a name and never as a text, unlike an unknown "name".
            if (kind == Kind::SQLite) out.append(sql, i, end - i + 1);
            else out += Quote(sql.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (IdentifierChar(c) && kind == Kind::PostgreSQL && !knownNames.empty()) {
            // The word is taken whole before the lookup, so a known name inside a longer word
            // stays unquoted. The match heeds case: patientid is not PatientID.
            size_t end = i;
            while (end < sql.size() && IdentifierChar(sql[end])) ++end;
            std::string word = sql.substr(i, end - i);
            bool known = std::find(knownNames.begin(), knownNames.end(), word) != knownNames.end();
            out += known ? Quote(word) : word;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Makes a pattern that matches texts beginning with the prefix: a_b becomes a\_b%. The escape is a
// backslash, which PostgreSQL assumes by default; SQLite knows no escape unless the query says
// ESCAPE '\'.
std::string Dialect::LikePrefix(const std::string& prefix) {
    std::string out;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

bool OdbcError::IsUniqueViolation() const {
    // A key's only: the rest of class 23 (a check, a NOT NULL) refuses the row itself. Taken for
    // a row another writer had made, it left a PostgreSQL transaction aborted, whose COMMIT then
    // rolled back every file of the batch, each reported as indexed.
    if (sqlState_ == "23505") return true;
    // The SQLite driver reports HY000 with the engine's text and code (19, SQLITE_CONSTRAINT, is
    // every constraint's).
    return Contains(what(), "UNIQUE constraint failed") || Contains(what(), "not unique") ||
           Contains(what(), "duplicate key");
}

// True for failures that come from another user's lock or transaction. The state is tested first;
// the native code and the text follow for a driver that reports the general state HY000, as
// SQLite's does.
bool OdbcError::IsBusy() const {
    if (sqlState_ == "40001" || sqlState_ == "40P01" || sqlState_ == "55P03" || sqlState_ == "HYT00") return true;
    return native_ == 5 || native_ == 6 || Contains(what(), "database is locked") || Contains(what(), "is busy") ||
           Contains(what(), "table is locked");
}

namespace {

// Statement handles kept, unused, until their connection closes (see Execute), by connection.
std::mutex parkedLock;
// Hold parkedLock while using the map this returns. A handle in it is not run or freed again until
// ReleaseParkedStatements.
std::map<SQLHDBC, std::vector<SQLHSTMT>>& Parked() {
    static auto* parked = new std::map<SQLHDBC, std::vector<SQLHSTMT>>;  // outlives every connection
    return *parked;
}

}  // namespace

// Call before the connection is freed, as its statement handles belong to it. The list is taken
// out under the lock and freed after it, so no driver call runs with the lock held. A connection
// with nothing parked is passed over.
void ReleaseParkedStatements(SQLHDBC connection) {
    std::vector<SQLHSTMT> handles;
    {
        std::lock_guard<std::mutex> hold(parkedLock);
        auto found = Parked().find(connection);
        if (found == Parked().end()) return;
        handles.swap(found->second);
        Parked().erase(found);
    }
    for (SQLHSTMT handle : handles) SQLFreeHandle(SQL_HANDLE_STMT, handle);
}

namespace {

struct Kept {
    std::unique_ptr<Statement> statement;
    // True while a KeptStatement is using the statement; read and written under keptLock.
    bool held = false;
};

// The kept statements, by connection and key; a connection's go as it closes.
std::mutex keptLock;
// Hold keptLock while using the map this returns. The key is the address of the CDatabase, so
// entries left behind would pass to a later object at the same address.
std::map<const CDatabase*, std::map<std::string, Kept>>& KeptStatements() {
    static auto* kept = new std::map<const CDatabase*, std::map<std::string, Kept>>;  // outlives every connection
    return *kept;
}

}  // namespace

// Lends the statement kept for this connection and key, making it at first use, so that its
// prepared plan survives from one run to the next.
KeptStatement::KeptStatement(CDatabase& database, const std::string& key) {
    {
        std::lock_guard<std::mutex> hold(keptLock);
        Kept& kept = KeptStatements()[&database][key];
        if (!kept.held) {
            if (!kept.statement) kept.statement = std::make_unique<Statement>(database);
            kept.held = true;
            // Points into the map's own node, which std::map does not move when other keys are
            // added. It is valid until ReleaseKeptStatements drops the entry, so a KeptStatement
            // must be gone by then.
            held_ = &kept.held;
            statement_ = kept.statement.get();
            return;
        }
    }
    // The kept one is in use, as when the same key is taken again further down the call chain.
    // This object then gets a statement of its own, which goes with it, instead of disturbing the
    // open result.
    own_ = std::make_unique<Statement>(database);
    statement_ = own_.get();
}

KeptStatement::~KeptStatement() {
    // No flag means the statement is this object's own, and own_ frees it.
    if (!held_) return;
    // no result left open to hold the database's read lock between two runs
    statement_->Close();
    // The flag is cleared only after the result is closed: once it is false, another thread may
    // take the statement and run it.
    std::lock_guard<std::mutex> hold(keptLock);
    *held_ = false;
}

void ReleaseKeptStatements(const CDatabase& database) {
    // Declared outside the locked block so that the statements are destroyed after keptLock is let
    // go.
    std::map<std::string, Kept> statements;
    {
        std::lock_guard<std::mutex> hold(keptLock);
        auto found = KeptStatements().find(&database);
        if (found == KeptStatements().end()) return;
        statements.swap(found->second);
        KeptStatements().erase(found);
    }
    // each frees its handle here, while the connection is still there
}

Statement::Statement(CDatabase& database) : database_(database) {}

Statement::~Statement() { Reset(); }

// Frees the handle and with it the plan, the open result and the driver's bindings. The buffers go
// last, when no driver pointer leads to them.
void Statement::Reset() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
    prepared_.clear();
    DropBound();
}

// Forgets the buffers only. The driver must have let go of them first: Execute unbinds before
// calling this, and Reset frees the handle.
void Statement::DropBound() {
    bound_.clear();
    boundWidths_.clear();
    boundOffsets_.clear();
    boundIndicators_.clear();  // a bound read after this fails instead of reading the last row
}

// Gives every column the same width; a negative count is taken as none.
void Statement::BindTexts(int count, std::size_t width) {
    BindTexts(std::vector<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), width));
}

// Binds columns 1 to n to slices of one buffer, each with a byte for the closing zero: widths 3
// and 5 start at 0 and 4, ten bytes in all. Call it after Execute, which drops earlier bindings,
// and before the first Fetch to be read this way.
void Statement::BindTexts(const std::vector<std::size_t>& widths) {
    if (!stmt_) return;
    SQLFreeStmt(stmt_, SQL_UNBIND);
    boundWidths_ = widths;
    boundOffsets_.resize(widths.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        boundOffsets_[i] = total;
        total += widths[i] + 1;
    }
    // The buffer and the indicators get their full size before the first SQLBindCol, because the
    // driver keeps their addresses and writes there at each fetch.
    bound_.assign(total, '\0');
    // Until a row is fetched, each bound column reads as null.
    boundIndicators_.assign(widths.size(), SQL_NULL_DATA);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        SQLRETURN rc = SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, bound_.data() + boundOffsets_[i],
                                  static_cast<SQLLEN>(widths[i] + 1), &boundIndicators_[i]);
        if (!SQL_SUCCEEDED(rc)) Fail(rc);
    }
}

// Gives the value in the row buffer, cut to the bound width, or nothing for null. The view holds
// only until the next Fetch or rebinding. A column that is not bound, 0 included, makes at()
// throw.
std::optional<std::string_view> Statement::BoundText(int column) const {
    auto i = static_cast<std::size_t>(column - 1);
    SQLLEN indicator = boundIndicators_.at(i);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const std::size_t width = boundWidths_[i];
    // a cut value says its whole length, or no length at all
    std::size_t length = indicator == SQL_NO_TOTAL || indicator < 0 ? width : std::min(static_cast<std::size_t>(indicator), width);
    return std::string_view(bound_.data() + boundOffsets_[i], length);
}

// Like BoundText, but a value that did not fit is fetched again in full. With width 10 and a value
// of 25 bytes the indicator is 25, so Text reads it; a null or a value of 10 bytes comes straight
// from the buffer.
std::optional<std::string_view> Statement::WholeText(int column) {
    auto i = static_cast<std::size_t>(column - 1);
    SQLLEN indicator = boundIndicators_.at(i);
    if (indicator != SQL_NO_TOTAL && (indicator < 0 || static_cast<std::size_t>(indicator) <= boundWidths_[i]))
        return BoundText(column);
    std::optional<std::string> value = Text(column);
    if (!value) return std::nullopt;
    // Sized for all the bound columns at once, so reading one column does not move the text
    // another column's view points to.
    whole_.resize(boundWidths_.size());
    whole_[i] = std::move(*value);
    return std::string_view(whole_[i]);
}

// Always throws. The details come from the statement if there is one, otherwise from the
// connection, where a failed allocation of a statement leaves them.
void Statement::Fail(SQLRETURN rc) const {
    Diagnostic d = stmt_ ? Read(SQL_HANDLE_STMT, stmt_) : Read(SQL_HANDLE_DBC, database_.Handle());
    if (d.message == "Unknown ODBC error") d.message += " (" + std::to_string(rc) + ")";
    throw OdbcError(d.message, d.state, d.native);
}

// Ends the open result but keeps the handle, its plan and its column bindings for another run.
void Statement::Close() {
    if (stmt_) SQLFreeStmt(stmt_, SQL_CLOSE);
}

// Runs one statement and gives the driver's row count: 0 if an UPDATE or DELETE met no row, -1 if
// the count cannot be had. Any result left from the previous run is closed first. Throws OdbcError
// on failure.
long long Statement::Execute(const std::string& sql, const std::vector<Value>& parameters) {
    if (!database_.IsOpen()) throw OdbcError("The database is not open", "08003", 0);
    // A statement that failed is prepared afresh next time. The PostgreSQL driver names a
    // statement's plan on the server after its handle's address, and a statement that failed
    // can leave its plan there: every handle made later at that address was refused ("prepared
    // statement ... already exists"), and with it that statement, for the connection's life. So
    // a failed handle is kept, unused, until the connection closes.
    auto fail = [&](SQLRETURN code) {
        prepared_.clear();
        try {
            // Fail reads the diagnostics while stmt_ is still set and then throws; only after that
            // may the handle be parked. On the other engines it stays here, and the emptied
            // prepared_ makes the next Execute free it.
            Fail(code);
        } catch (...) {
            if (stmt_ && KindOf(database_) == Kind::PostgreSQL) {
                std::lock_guard<std::mutex> hold(parkedLock);
                Parked()[database_.Handle()].push_back(stmt_);
                stmt_ = nullptr;
                DropBound();
            }
            throw;
        }
    };
    SQLRETURN rc = SQL_SUCCESS;
    // The same text keeps its plan. The old result must be closed first, as ODBC refuses to
    // execute a statement whose cursor is open, and the column bindings go before their buffers
    // do.
    if (stmt_ && !prepared_.empty() && prepared_ == sql) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        if (!bound_.empty()) SQLFreeStmt(stmt_, SQL_UNBIND);
        DropBound();
    } else {
        Reset();
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database_.Handle(), &stmt_))) {
            stmt_ = nullptr;
            Fail(SQL_ERROR);
        }
        std::string text = sql;
        rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc)) fail(rc);
        prepared_ = sql;
    }
    // The bound values must stay where they are until the statement has run.
    texts_.assign(parameters.size(), {});
    integers_.assign(parameters.size(), 0);
    reals_.assign(parameters.size(), 0);
    indicators_.assign(parameters.size(), 0);
    for (size_t i = 0; i < parameters.size(); ++i) {
        SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        const Value& v = parameters[i];
        if (const auto* s = std::get_if<std::string>(&v)) {
            texts_[i] = *s;
            indicators_[i] = static_cast<SQLLEN>(texts_[i].size());
            // An empty text is declared with size 1, since a driver may refuse a character
            // parameter of size 0; its indicator still says 0 bytes.
            SQLULEN size = std::max<SQLULEN>(texts_[i].size(), 1);
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                  texts_[i].data(), static_cast<SQLLEN>(texts_[i].size()), &indicators_[i]);
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            integers_[i] = *n;
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers_[i], 0,
                                  nullptr);
        } else if (const auto* d = std::get_if<double>(&v)) {
            reals_[i] = *d;
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals_[i], 0, nullptr);
        } else {
            // A value that is neither text, integer nor real is sent as null, declared as text
            // whatever the column's type.
            indicators_[i] = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                                  &indicators_[i]);
        }
        if (!SQL_SUCCEEDED(rc)) fail(rc);
    }
    rc = SQLExecute(stmt_);
    if (rc == SQL_NO_DATA) return 0;  // a searched UPDATE or DELETE that met no row
    if (!SQL_SUCCEEDED(rc)) fail(rc);
    SQLLEN rows = -1;
    if (!SQL_SUCCEEDED(SQLRowCount(stmt_, &rows))) rows = -1;
    return rows;
}

// Moves to the next row and fills the bound buffers. False means the rows are at an end or nothing
// was executed; a failure throws, so it is not mistaken for the end.
bool Statement::Fetch() {
    if (!stmt_) return false;
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) Fail(rc);
    return true;
}

int Statement::ColumnCount() const {
    SQLSMALLINT count = 0;
    if (stmt_) SQLNumResultCols(stmt_, &count);
    return count;
}

// Gives an empty name, and does not throw, when there is no statement or the driver cannot tell.
std::string Statement::ColumnName(int column) const {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    if (!stmt_ || !SQL_SUCCEEDED(SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(column), SQL_DESC_NAME, name,
                                                 sizeof name, &length, nullptr))) {
        return {};
    }
    return reinterpret_cast<char*>(name);
}

// Reads a text of any length in pieces, or gives nothing for null. For 5000 bytes the first call
// reports 5000 and yields 4095, the second reports the 905 left and ends the loop. SQLGetData goes
// on where it stopped, so read a column once per row.
std::optional<std::string> Statement::Text(int column) {
    std::string value;
    char buffer[4096];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) Fail(rc);
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        // A full buffer holds one byte less than its size, the last being the driver's closing
        // zero, which must not get into the value.
        size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                         ? sizeof buffer - 1
                         : static_cast<size_t>(indicator);
        value.append(buffer, got);
        if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: truncated, more to come
    }
    return value;
}

std::optional<std::int64_t> Statement::Integer(int column) {
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value, 0, &indicator);
    if (!SQL_SUCCEEDED(rc)) Fail(rc);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<double> Statement::Real(int column) {
    double value = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &value, 0, &indicator);
    if (!SQL_SUCCEEDED(rc)) Fail(rc);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
}

// Lists a table's columns in their order in the table, or nothing if no such table is found. It
// uses this statement's own handle, so any open result and prepared plan are lost.
std::vector<std::string> Statement::Columns(const std::string& table) {
    Reset();
    if (!database_.IsOpen()) throw OdbcError("The database is not open", "08003", 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database_.Handle(), &stmt_))) {
        stmt_ = nullptr;
        Fail(SQL_ERROR);
    }
    std::string name = table;
    SQLRETURN rc = SQLColumns(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                              static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) Fail(rc);
    std::vector<std::pair<std::int64_t, std::string>> columns;
    while (Fetch()) {
        // 3 TABLE_NAME, 4 COLUMN_NAME, 17 ORDINAL_POSITION; drivers may match the name as a pattern.
        if (Text(3).value_or("") != table) continue;
        std::string column = Text(4).value_or("");
        // The columns are read by rising number, the order ODBC asks for unless a driver allows
        // another. Where the position is null the order of arrival stands in: after two columns
        // the next gets 3.
        columns.emplace_back(Integer(17).value_or(static_cast<std::int64_t>(columns.size() + 1)), column);
    }
    Reset();
    std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& c : columns) names.push_back(std::move(c.second));
    return names;
}

bool Statement::TableExists(const std::string& table) { return !Columns(table).empty(); }

// For queries that give one number, such as a count. No row and a null both give 0, so the caller
// cannot tell these from a true 0.
std::int64_t QueryInteger(CDatabase& database, const std::string& sql, const std::vector<Value>& parameters) {
    Statement statement(database);
    statement.Execute(sql, parameters);
    if (!statement.Fetch()) return 0;
    return statement.Integer(1).value_or(0);
}

// Runs a script statement by statement. A statement ends at a line whose last character, blanks
// aside, is a semicolon; one in mid-line does not split it. Lines that begin with -- are left out,
// even inside a statement. A failure throws, and the statements after it are not run.
void ExecuteScript(CDatabase& database, const std::string& script) {
    std::istringstream in(script);
    std::string line, current;
    Statement statement(database);
    auto run = [&] {
        // A semicolon on its own, or blank lines at the end, leave nothing to execute.
        if (current.find_first_not_of(" \t\r\n") != std::string::npos) statement.Execute(current);
        current.clear();
    };
    while (std::getline(in, line)) {
        std::string trimmed = line;
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
        if (trimmed.rfind("--", 0) == 0) continue;
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r' || trimmed.back() == '\t')) {
            trimmed.pop_back();
        }
        if (!trimmed.empty() && trimmed.back() == ';') {
            trimmed.pop_back();
            current += trimmed;
            run();
        } else {
            // The line break is kept so that the last word of this line and the first of the next
            // stay apart.
            current += line + "\n";
        }
    }
    // Runs a last statement that has no semicolon after it.
    run();
}

namespace {
void EndTransaction(CDatabase& database, SQLSMALLINT how) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, database.Handle(), how);
    if (!SQL_SUCCEEDED(rc)) {
        // Read before autocommit is set, because that call on the same handle would replace the
        // diagnostics of the failure.
        Diagnostic d = Read(SQL_HANDLE_DBC, database.Handle());
        SQLSetConnectAttr(database.Handle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        throw OdbcError(d.message, d.state, d.native);
    }
    // Back to autocommit, so that statements outside a Begin are again committed one by one.
    SQLSetConnectAttr(database.Handle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}
}  // namespace

// ODBC has no call to begin a transaction: with autocommit off, the next statement opens one. Each
// Begin needs a Commit or a Rollback, which also turn autocommit on again.
void Begin(CDatabase& database) {
    SQLRETURN rc = SQLSetConnectAttr(database.Handle(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        Diagnostic d = Read(SQL_HANDLE_DBC, database.Handle());
        throw OdbcError(d.message, d.state, d.native);
    }
}

void Commit(CDatabase& database) { EndTransaction(database, SQL_COMMIT); }
void Rollback(CDatabase& database) { EndTransaction(database, SQL_ROLLBACK); }

// A connection that cannot be asked counts as being in autocommit, the mode ODBC starts with.
bool Autocommit(CDatabase& database) {
    SQLULEN mode = SQL_AUTOCOMMIT_ON;
    SQLRETURN rc = SQLGetConnectAttr(database.Handle(), SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr);
    return !SQL_SUCCEEDED(rc) || mode == SQL_AUTOCOMMIT_ON;
}

}  // namespace korvia::sitebase::odbc
