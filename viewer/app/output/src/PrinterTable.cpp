/*
 * Reads and changes the "Printers" table, with a row's values held as texts. kColumns and
 * PrinterFields list the same fields in the same order, and reading, inserting, updating and
 * comparing all rely on that match. Rows are addressed by AE title, but a change first looks up
 * the "Server ID" so that it touches a single row. Database exceptions are logged here and reach
 * the caller as an empty or false result. Trailing white space of the configuration is cut on
 * reading and writing, so it never counts as a change.
 */
#include "korvia/viewer/app/PrinterTable.h"

#include <type_traits>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/viewer/app/PrintLayout.h"

namespace korvia::viewer::app {

namespace {

using sitebase::odbc::Statement;
using sitebase::odbc::Value;

// A new column needs its field at the same place in PrinterFields. Each name must keep its double
// quotes, since UpdatePrinter cuts the names out by them, and the configuration must stay last,
// since SameValues treats the last field separately.
constexpr const char* kColumns =
    "\"AE Title\", \"Hostname\", \"Port\", \"Description\", \"Format\", \"Priority\", \"Medium\", \"Copies\", "
    "\"Film Orientation\", \"Film Size\", \"Destination\", \"Resolution\", \"Magnification\", \"Smoothing\", "
    "\"Trim\", \"Min Density\", \"Max Density\", \"Border\", \"Empty\", \"Polarity\", \"ConfigurationInformation\"";

// The row's texts in the order of kColumns.
template <class Row>
auto PrinterFields(Row& r) {
    using Text = std::conditional_t<std::is_const_v<Row>, const std::string, std::string>;
    // These point into r and must not outlive it. A const row yields pointers to const texts, so
    // one list serves both reading and writing.
    return std::vector<Text*>{&r.address.aeTitle, &r.address.host, &r.address.port, &r.description, &r.format, &r.priority, &r.medium,
            &r.copies, &r.orientation, &r.filmSize, &r.destination, &r.resolution, &r.magnification, &r.smoothing,
            &r.trim, &r.minDensity, &r.maxDensity, &r.border, &r.empty, &r.polarity, &r.configuration};
}

// first is the number of the result column that holds the AE title, counted from 1; the others
// follow in order. A column without a text reads as "".
PrinterRow ReadPrinterRow(Statement& s, int first) {
    PrinterRow r;
    const std::vector<std::string*> fields = PrinterFields(r);
    for (std::size_t i = 0; i < fields.size(); ++i) *fields[i] = s.Text(first + static_cast<int>(i)).value_or("");
    r.configuration = TrimRight(r.configuration);
    return r;
}

// An empty text is bound as a Value that holds no text, not as a text of length 0.
Value BoundText(const std::string& text) { return text.empty() ? Value{} : Value{text}; }

std::vector<Value> KeyValue(std::int64_t key) {
    std::vector<Value> values;
    values.emplace_back(key);
    return values;
}

bool TableOpen(sitebase::CDatabase* db) { return db && db->IsOpen(); }

void LogTableFailure(const char* where, const std::exception& e) { sitebase::Log(std::string(where) + " --> " + e.what(), sitebase::DB); }

// The key of the first row of the title.
std::optional<std::int64_t> FirstKey(Statement& s, const std::string& aeTitle) {
    // A title may occur in several rows; the lowest "Server ID" wins, which is also the row that
    // FindPrinter returns.
    s.Execute("SELECT \"Server ID\" FROM \"Printers\" WHERE \"AE Title\" = ? ORDER BY \"Server ID\"", {aeTitle});
    std::optional<std::int64_t> key;
    if (s.Fetch()) key = s.Integer(1);
    // Ends this query so that the caller can run its next one on the same statement.
    s.Close();
    return key;
}

}  // namespace

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

PrinterRow NewPrinterRow() {
    PrinterRow r;
    r.orientation = "PORTRAIT";
    // front() needs at least one format for the orientation; the table's first portrait entry
    // gives "STANDARD\1,1".
    r.format = FormatsFor(r.orientation).front();
    r.copies = "1";
    r.filmSize = "14INX17IN";
    r.resolution = "200 DPI";
    r.polarity = "NORMAL";
    return r;
}

PrintAttributes AttributesOf(const PrinterRow& r) {
    PrintAttributes a;
    a.priority = r.priority, a.medium = r.medium, a.copies = r.copies, a.destination = r.destination;
    a.format = r.format, a.orientation = r.orientation, a.filmSize = r.filmSize, a.smoothing = r.smoothing;
    a.trim = r.trim, a.minDensity = r.minDensity, a.maxDensity = r.maxDensity, a.border = r.border;
    a.empty = r.empty, a.configuration = r.configuration, a.magnification = r.magnification;
    return a;
}

bool PrinterRow::SameValues(const PrinterRow& other) const {
    const std::vector<const std::string*> a = PrinterFields(*this), b = PrinterFields(other);
    // Stops before the last field, the configuration, which is compared below without its trailing
    // white space.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (*a[i] != *b[i]) return false;
    return TrimRight(configuration) == TrimRight(other.configuration);
}

std::vector<PrinterRow> ReadPrinters(sitebase::CDatabase* db) {
    std::vector<PrinterRow> rows;
    if (!TableOpen(db)) return rows;
    try {
        Statement s(*db);
        // The "Server ID" keeps printers with equal descriptions in a steady order.
        s.Execute(std::string("SELECT ") + kColumns + " FROM \"Printers\" ORDER BY \"Description\", \"Server ID\"");
        while (s.Fetch()) rows.push_back(ReadPrinterRow(s, 1));
    } catch (const std::exception& e) {
        LogTableFailure("CPrintersSet::Open", e);
        // A failure midway drops the rows already read, so a caller gets the full list or none.
        rows.clear();
    }
    return rows;
}

std::optional<PrinterRow> FindPrinter(sitebase::CDatabase* db, const std::string& aeTitle) {
    if (!TableOpen(db)) return std::nullopt;
    try {
        Statement s(*db);
        s.Execute(std::string("SELECT ") + kColumns + " FROM \"Printers\" WHERE \"AE Title\" = ? ORDER BY \"Server ID\"",
                  {aeTitle});
        if (s.Fetch()) return ReadPrinterRow(s, 1);
    } catch (const std::exception& e) {
        LogTableFailure("CPrintersSet::Open", e);
    }
    return std::nullopt;
}

// Inserts without checking whether the AE title is already there. "Server ID" and "Type" are not
// among the columns written.
bool AddPrinter(sitebase::CDatabase* db, const PrinterRow& row) {
    if (!TableOpen(db)) return false;
    PrinterRow trimmed = row;
    trimmed.configuration = TrimRight(trimmed.configuration);
    std::vector<Value> values;
    std::string marks;
    for (const std::string* f : PrinterFields(trimmed)) {
        values.push_back(BoundText(*f));
        // Builds one "?" per field, so the marks always match the number of values.
        marks += marks.empty() ? "?" : ", ?";
    }
    try {
        Statement s(*db);
        s.Execute(std::string("INSERT INTO \"Printers\" (") + kColumns + ") VALUES (" + marks + ")", values);
        return true;
    } catch (const std::exception& e) {
        LogTableFailure("CPrintersPage::OnAdd", e);
        return false;
    }
}

// aeTitle is the title the row is stored under; row may carry a new one. False covers a closed
// database, an unknown title, a failure and also a row whose values are unchanged, in which case
// nothing is written.
bool UpdatePrinter(sitebase::CDatabase* db, const std::string& aeTitle, const PrinterRow& row, const std::string& type) {
    if (!TableOpen(db)) return false;
    try {
        Statement s(*db);
        const std::optional<std::int64_t> key = FirstKey(s, aeTitle);
        if (!key) return false;
        s.Execute(std::string("SELECT ") + kColumns + " FROM \"Printers\" WHERE \"Server ID\" = ?", KeyValue(*key));
        if (!s.Fetch()) return false;
        const PrinterRow stored = ReadPrinterRow(s, 1);
        s.Close();
        if (stored.SameValues(row)) return false;
        PrinterRow trimmed = row;
        trimmed.configuration = TrimRight(trimmed.configuration);
        // The values must follow the order of the question marks: the type first, then the fields,
        // and the key last for the WHERE clause. That makes 1 + 21 + 1 = 23, within the 32
        // reserved.
        std::string assignments = "\"Type\" = ?";
        std::vector<Value> values;
        values.reserve(32);  // no reallocation: the copies of a moved variant upset the compiler's warnings
        values.push_back(BoundText(type));
        const std::string columns = kColumns;
        std::size_t at = 0;
        for (const std::string* f : PrinterFields(trimmed)) {
            // Cuts the next quoted name out of kColumns. In the first round open = 0 and close =
            // 9, which adds , "AE Title" = ? and moves at to 10, just past the closing quote.
            const std::size_t open = columns.find('"', at), close = columns.find('"', open + 1);
            assignments += ", " + columns.substr(open, close - open + 1) + " = ?";
            values.push_back(BoundText(*f));
            at = close + 1;
        }
        values.emplace_back(std::int64_t{*key});
        s.Execute("UPDATE \"Printers\" SET " + assignments + " WHERE \"Server ID\" = ?", values);
        return true;
    } catch (const std::exception& e) {
        LogTableFailure("CPrintersPage::OnUpdate", e);
        return false;
    }
}

// Removes one row even if the title occurs more than once; the next call would take the next one.
// False means that nothing was deleted.
bool DeletePrinter(sitebase::CDatabase* db, const std::string& aeTitle) {
    if (!TableOpen(db)) return false;
    try {
        Statement s(*db);
        const std::optional<std::int64_t> key = FirstKey(s, aeTitle);
        if (!key) return false;
        s.Execute("DELETE FROM \"Printers\" WHERE \"Server ID\" = ?", KeyValue(*key));
        return true;
    } catch (const std::exception& e) {
        LogTableFailure("CPrintersPage::OnDelete", e);
        return false;
    }
}

}  // namespace korvia::viewer::app
