/*
 * Reads and sets the read status of a study in the index database through ODBC. Each call builds
 * one Statement and runs Reserve, Prepare, Bind for each placeholder in order, and Execute, then
 * fetches the text or counts the changed rows. A failed step ends the chain, and the caller sees
 * an empty optional or false.
 */
#include "StudyIndexMark.h"

#include <sql.h>
#include <sqlext.h>

#include <vector>

#include "korvia/sitebase/Database.h"

namespace korvia::viewer {

namespace {

// Owns one ODBC statement handle. It cannot be copied, since two objects would free the same
// handle.
class Statement {
public:
    // A null or closed database leaves stmt_ null. Prepare then fails, which keeps the callers
    // from reaching Bind or Fetch without a handle.
    explicit Statement(sitebase::CDatabase* database) {
        if (database && database->IsOpen() &&
            !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database->Handle(), &stmt_)))
            stmt_ = nullptr;
    }
    ~Statement() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(const char* sql) {
        return stmt_ && SQL_SUCCEEDED(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS));
    }
    // Texts bound stay owned by the statement until it runs.
    bool Bind(const std::string& text, bool unicode) {
        // ODBC counts parameters from 1, so the order of the Bind calls must match the order of
        // the question marks.
        SQLUSMALLINT n = static_cast<SQLUSMALLINT>(texts_.size() + 1);
        texts_.emplace_back();
        Parameter& p = texts_.back();
        if (unicode) {
            p.wide = Utf16(text);
            // The length is in bytes and leaves out the terminator, while the column size below
            // counts it in characters: for abc, with two-byte units, these are 6 and 4.
            p.length = static_cast<SQLLEN>(p.wide.size() * sizeof(SQLWCHAR));
            p.wide.push_back(0);
            return SQL_SUCCEEDED(SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                                  p.wide.size(), 0, p.wide.data(), 0, &p.length));
        }
        p.narrow = text;
        p.length = static_cast<SQLLEN>(p.narrow.size());
        return SQL_SUCCEEDED(SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                              p.narrow.size() + 1, 0, p.narrow.data(), 0, &p.length));
    }
    bool Execute() { return stmt_ && SQL_SUCCEEDED(SQLExecute(stmt_)); }
    bool Fetch() { return SQL_SUCCEEDED(SQLFetch(stmt_)); }
    // Reads the column in pieces of up to 255 characters plus terminator. A text of 300 arrives as
    // 255 and then 45. NULL gives an empty string.
    std::string Text(SQLUSMALLINT column) {
        std::string out;
        char buffer[256];
        SQLLEN got = 0;
        for (;;) {
            SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer, sizeof buffer, &got);
            if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) break;
            std::size_t n = got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(sizeof buffer) ? sizeof buffer - 1
                                                                                             : static_cast<std::size_t>(got);
            out.append(buffer, n);
            if (rc != SQL_SUCCESS_WITH_INFO) break;
        }
        return out;
    }
    SQLLEN RowCount() {
        SQLLEN rows = 0;
        return SQL_SUCCEEDED(SQLRowCount(stmt_, &rows)) ? rows : 0;
    }

private:
    struct Parameter {
        std::string narrow;
        std::vector<SQLWCHAR> wide;
        SQLLEN length = 0;
    };
    static std::vector<SQLWCHAR> Utf16(const std::string& utf8) {
        std::vector<SQLWCHAR> out;
        for (std::size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            char32_t cp = c;
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            // Keeps the payload bits of the lead byte. For C3 A9, 3 is kept, and adding the low
            // six bits of A9 gives E9.
            if (extra) cp = c & (0x3F >> extra);
            // The size check stops a sequence cut off at the end of the text from being read past
            // it.
            for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
            i += static_cast<std::size_t>(extra) + 1;
            if (cp >= 0x10000) {
                // Characters above FFFF need a surrogate pair: 1F600 becomes D83D DE00.
                cp -= 0x10000;
                out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<SQLWCHAR>(cp));
            }
        }
        return out;
    }

    SQLHSTMT stmt_ = nullptr;
    std::vector<Parameter> texts_;  // reserved below so bound addresses stay put

public:
    // Call before the first Bind with at least the number of parameters. Growing the vector later
    // would move buffers and lengths whose addresses the driver already holds.
    void Reserve(std::size_t n) { texts_.reserve(n); }
};

}  // namespace

// An empty optional means a failed step or no such study; a row whose status is NULL gives an
// empty string instead.
std::optional<std::string> ReadStudyStatus(sitebase::CDatabase* database, const std::string& studyUID, bool unicode) {
    Statement s(database);
    s.Reserve(1);
    if (!s.Prepare("SELECT \"ReadStatus\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?") || !s.Bind(studyUID, unicode) ||
        !s.Execute() || !s.Fetch())
        return std::nullopt;
    return s.Text(1);
}

// The condition on the present status is part of the UPDATE, so test and write are one statement.
// False covers both a failure and a statement that changed no row.
bool WriteStudyStatus(sitebase::CDatabase* database, const std::string& studyUID, const std::string& status,
                      bool unicode) {
    Statement s(database);
    s.Reserve(2);
    if (!s.Prepare("UPDATE \"Study\" SET \"ReadStatus\" = ? WHERE \"StudyInstanceUID\" = ? AND "
                   "(\"ReadStatus\" IS NULL OR \"ReadStatus\" = '')") ||
        !s.Bind(status, unicode) || !s.Bind(studyUID, unicode) || !s.Execute())
        return false;
    return s.RowCount() > 0;
}

}  // namespace korvia::viewer
