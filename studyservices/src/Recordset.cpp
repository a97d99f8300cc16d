/*
 * Runs a SELECT, holds its rows in memory and copies the current row into the bound member
 * variables of a derived set. Open collects the bindings through DoFieldExchange, builds the
 * statement and loads the rows; Move then changes only the position and refills the members.
 * Writes start with AddNew or Edit, which snapshot the row into before_; the caller changes the
 * members, and Update sends the columns that differ from the snapshot. rows_ and deleted_ run in
 * parallel, and current_ indexes both, with -1 before the first row and the row count past the
 * last.
 */
#include "korvia/studyservices/Recordset.h"

#include <strings.h>

#include <algorithm>

namespace korvia::studyservices {

using sitebase::odbc::Statement;
using sitebase::odbc::Value;

// Each RFX call appends one binding, so the order of the calls is the order of the columns in the
// SELECT list and in a Row. The binding holds the address of the member, which must stay valid as
// long as the set is used. A width above 0 limits the text in bytes when it is copied to the
// member; 0 sets no limit.
void RFX_Text(CFieldExchange* fx, const char* name, std::string& value, int width) {
    fx->fields.push_back({name, CFieldExchange::Type::Text, &value, width});
}
void RFX_Long(CFieldExchange* fx, const char* name, std::int32_t& value) {
    fx->fields.push_back({name, CFieldExchange::Type::Long, &value, 0});
}
void RFX_Int(CFieldExchange* fx, const char* name, int& value) {
    fx->fields.push_back({name, CFieldExchange::Type::Int, &value, 0});
}
void RFX_Double(CFieldExchange* fx, const char* name, double& value) {
    fx->fields.push_back({name, CFieldExchange::Type::Double, &value, 0});
}

// The connection is borrowed and may be null; Database() then opens one for the set.
CRecordset::CRecordset(sitebase::CDatabase* database) : database_(database) {}

CRecordset::~CRecordset() = default;

// Asked anew for each statement: the caller's connection serves while it is open, otherwise the
// set's own, which is opened once and then reused.
sitebase::CDatabase& CRecordset::Database() {
    if (database_ && database_->IsOpen()) return *database_;
    if (!own_) {
        // A set without a connection of its caller's opens its own, closed with the set.
        std::string connect = GetDefaultConnect();
        // A connect string may start with "ODBC;" in upper or lower case; the prefix is cut before
        // the rest goes to OpenEx.
        if (connect.size() >= 5 && strncasecmp(connect.c_str(), "ODBC;", 5) == 0) connect.erase(0, 5);
        // Held in a local until it has opened, so a refused connection leaves own_ empty and the
        // next call tries again.
        auto database = std::make_unique<sitebase::CDatabase>();
        if (!database->OpenEx(connect)) throw CDBException("The connection was refused");
        own_ = std::move(database);
    }
    return *own_;
}

// Gives the bare column name of a binding: "Study.PatientID" and "[Study].PatientID" both become
// "PatientID". A dot with a closing bracket after it is taken as part of the name, so "[Ref.No]"
// becomes "Ref.No".
std::string CRecordset::ColumnOf(const CFieldExchange::Field& field) const {
    std::string name = field.name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find(']', dot) == std::string::npos) name = name.substr(dot + 1);
    name.erase(std::remove(name.begin(), name.end(), '['), name.end());
    name.erase(std::remove(name.begin(), name.end(), ']'), name.end());
    return name;
}

// The names handed to the dialect with each SELECT: the bound columns, then a fixed list of
// tables. A set that reads another table needs that name added here for the dialect to be told of
// it.
std::vector<std::string> CRecordset::KnownNames() const {
    std::vector<std::string> names;
    for (const auto& field : fields_.fields) names.push_back(ColumnOf(field));
    for (const char* table : {"Patient", "Study", "Series", "Image", "Login", "Presets", "Printers", "Server", "Template",
                              "TemplateAttachment", "NumImages"}) {
        names.emplace_back(table);
    }
    return names;
}

std::string CRecordset::Translate(const std::string& sql) const { return dialect_.Translate(sql, KnownNames()); }

// Position of the key column among the bindings, or -1 when the set names no key or does not bind
// it. The comparison is case-sensitive. Edit and Delete refuse to work on -1, so a set without a
// bound key can be read and added to, but its rows cannot be changed.
int CRecordset::KeyIndex() const {
    std::string key = GetKeyColumn();
    if (key.empty()) return -1;
    for (size_t i = 0; i < fields_.fields.size(); ++i) {
        if (ColumnOf(fields_.fields[i]) == key) return static_cast<int>(i);
    }
    return -1;
}

// A source that starts with SELECT is used as it stands and leaves m_strTableName alone. Anything
// else is taken as a table list and gets the bound columns in front: "[Study], Series" gives
// "SELECT ... FROM [Study], Series".
std::string CRecordset::BuildSelect(const char* sql) {
    std::string source = sql && *sql ? sql : GetDefaultSQL();
    // For a source of blanks find_first_not_of returns npos; min turns that into the length, so
    // substr gives an empty string instead of throwing.
    std::string trimmed = source.substr(std::min(source.size(), source.find_first_not_of(" \t\r\n")));
    std::string statement;
    if (strncasecmp(trimmed.c_str(), "SELECT", 6) == 0) {
        statement = source;
    } else {
        std::string list;
        for (const auto& field : fields_.fields) list += (list.empty() ? "" : ", ") + field.name;
        statement = "SELECT " + list + " FROM " + source;
        // Writes go to the first table of the list, without brackets and blanks: "[Study], Series"
        // makes m_strTableName "Study".
        std::string table = source.substr(0, source.find(','));
        table.erase(std::remove_if(table.begin(), table.end(), [](char c) { return c == '[' || c == ']' || c == ' '; }),
                    table.end());
        m_strTableName = table;
    }
    if (!m_strFilter.empty()) statement += " WHERE " + m_strFilter;
    if (!m_strSort.empty()) statement += " ORDER BY " + m_strSort;
    return Translate(statement);
}

// The order matters: the bindings are cleared first because the RFX calls append, and the dialect
// must be known before BuildSelect translates the text. open_ is set last, so a failure that
// throws leaves the set closed.
BOOL CRecordset::Open(unsigned /*openType*/, const char* sql, DWORD options) {
    Close();
    openOptions_ = options;
    fields_.fields.clear();
    DoFieldExchange(&fields_);
    dialect_.kind = sitebase::odbc::KindOf(Database());
    select_ = BuildSelect(sql);
    Load();
    open_ = true;
    return 1;
}

// Runs the stored select_ again with the present m_filterParameters. A Requery therefore follows
// changed parameters, while a changed m_strFilter or m_strSort needs a new Open.
void CRecordset::Load() {
    rows_.clear();
    deleted_.clear();
    Statement statement(Database());
    statement.Execute(select_, m_filterParameters);
    // Columns match bindings by position, not by name. With fewer columns than bindings the
    // remaining values stay null; surplus columns are ignored.
    int columns = std::min<int>(statement.ColumnCount(), static_cast<int>(fields_.fields.size()));
    while (statement.Fetch()) {
        Row row(fields_.fields.size());
        for (int i = 0; i < columns; ++i) {
            const auto& field = fields_.fields[static_cast<size_t>(i)];
            switch (field.type) {
                case CFieldExchange::Type::Text:
                    if (auto v = statement.Text(i + 1)) row[static_cast<size_t>(i)] = Value(*v);
                    break;
                case CFieldExchange::Type::Long:
                case CFieldExchange::Type::Int:
                    if (auto v = statement.Integer(i + 1)) row[static_cast<size_t>(i)] = Value(*v);
                    break;
                case CFieldExchange::Type::Double:
                    if (auto v = statement.Real(i + 1)) row[static_cast<size_t>(i)] = Value(*v);
                    break;
            }
        }
        rows_.push_back(std::move(row));
    }
    deleted_.assign(rows_.size(), false);
    current_ = 0;
    // With no rows the members keep what they held before, so callers test IsEOF first.
    if (!rows_.empty()) ToMembers(0);
}

void CRecordset::Close() {
    open_ = false;
    rows_.clear();
    deleted_.clear();
    mode_ = Mode::None;
}

BOOL CRecordset::Requery() {
    if (!open_) return 0;
    Load();
    return 1;
}

// An empty set is at both ends at once, whatever current_ holds.
bool CRecordset::IsBOF() const { return rows_.empty() || current_ < 0; }
bool CRecordset::IsEOF() const { return rows_.empty() || current_ >= static_cast<long>(rows_.size()); }
bool CRecordset::IsDeleted() const { return !IsBOF() && !IsEOF() && deleted_[static_cast<size_t>(current_)]; }

// Positions are clamped to one step outside the rows, so repeated moves past an end do not drift.
// Deleted rows are not skipped; IsDeleted tells them.
void CRecordset::Move(long rows, WORD fetchType) {
    if (!open_) throw CDBException("The recordset is not open");
    long count = static_cast<long>(rows_.size());
    switch (fetchType) {
        case SQL_FETCH_FIRST_: current_ = 0; break;
        case SQL_FETCH_LAST_: current_ = count - 1; break;
        case SQL_FETCH_NEXT_: current_ = std::min(current_ + 1, count); break;
        case SQL_FETCH_PRIOR_: current_ = std::max(current_ - 1, -1L); break;
        // Absolute positions count from 1: 1 is index 0, 0 is before the first row, and with 10
        // rows 11 is past the last.
        case SQL_FETCH_ABSOLUTE_: current_ = std::clamp(rows - 1, -1L, count); break;
        default: current_ = std::clamp(current_ + rows, -1L, count); break;
    }
    // A move drops a pending AddNew or Edit without writing it.
    mode_ = Mode::None;
    if (!IsBOF() && !IsEOF()) ToMembers(static_cast<size_t>(current_));
}

// Null becomes an empty text or zero. std::get relies on each value having the type of its
// binding, which Load and FromMembers both keep.
void CRecordset::ToMembers(std::size_t index) {
    const Row& row = rows_[index];
    for (size_t i = 0; i < fields_.fields.size(); ++i) {
        const auto& field = fields_.fields[i];
        const auto& value = row[i];
        switch (field.type) {
            case CFieldExchange::Type::Text: {
                std::string text = value ? std::get<std::string>(*value) : std::string();
                if (field.width > 0 && text.size() > static_cast<size_t>(field.width)) text.resize(static_cast<size_t>(field.width));
                *static_cast<std::string*>(field.member) = text;
                break;
            }
            case CFieldExchange::Type::Long:
                *static_cast<std::int32_t*>(field.member) = value ? static_cast<std::int32_t>(std::get<std::int64_t>(*value)) : 0;
                break;
            case CFieldExchange::Type::Int:
                *static_cast<int*>(field.member) = value ? static_cast<int>(std::get<std::int64_t>(*value)) : 0;
                break;
            case CFieldExchange::Type::Double:
                *static_cast<double*>(field.member) = value ? std::get<double>(*value) : 0.0;
                break;
        }
    }
}

// The reverse of ToMembers, except that an empty text becomes null; numbers come back with a value
// even when zero.
CRecordset::Row CRecordset::FromMembers() {
    Row row(fields_.fields.size());
    for (size_t i = 0; i < fields_.fields.size(); ++i) {
        const auto& field = fields_.fields[i];
        switch (field.type) {
            case CFieldExchange::Type::Text: {
                const auto& text = *static_cast<std::string*>(field.member);
                if (!text.empty()) row[i].emplace(std::in_place_type<std::string>, text);
                break;
            }
            case CFieldExchange::Type::Long: row[i].emplace(std::in_place_type<std::int64_t>, *static_cast<std::int32_t*>(field.member)); break;
            case CFieldExchange::Type::Int: row[i].emplace(std::in_place_type<std::int64_t>, *static_cast<int*>(field.member)); break;
            case CFieldExchange::Type::Double: row[i].emplace(std::in_place_type<double>, *static_cast<double*>(field.member)); break;
        }
    }
    return row;
}

void CRecordset::AddNew() {
    if (!open_) throw CDBException("The recordset is not open");
    for (const auto& field : fields_.fields) {
        switch (field.type) {
            case CFieldExchange::Type::Text: static_cast<std::string*>(field.member)->clear(); break;
            case CFieldExchange::Type::Long: *static_cast<std::int32_t*>(field.member) = 0; break;
            case CFieldExchange::Type::Int: *static_cast<int*>(field.member) = 0; break;
            case CFieldExchange::Type::Double: *static_cast<double*>(field.member) = 0; break;
        }
    }
    // The snapshot is taken of the cleared members, so Update can tell what the caller filled in.
    // A number left or set at 0 counts as not filled in.
    before_ = FromMembers();
    mode_ = Mode::Add;
}

void CRecordset::Edit() {
    if (!open_ || IsBOF() || IsEOF() || IsDeleted()) throw CDBException("No current row to edit");
    if (KeyIndex() < 0) throw CDBException("The recordset " + std::string(GetRuntimeClassName()) + " cannot be written");
    // Taken from the loaded row, not from the members, so Update compares with what the database
    // gave.
    before_ = rows_[static_cast<size_t>(current_)];
    mode_ = Mode::Edit;
}

// Returns 0 when the statement touched no row; the mode and the snapshot then stay as they were.
BOOL CRecordset::Update() {
    if (mode_ == Mode::None) throw CDBException("Update without Edit or AddNew");
    using sitebase::odbc::Dialect;
    Row now = FromMembers();
    std::vector<Value> parameters;
    std::string sql;
    int key = KeyIndex();
    if (mode_ == Mode::Add) {
        std::string names, marks;
        for (size_t i = 0; i < fields_.fields.size(); ++i) {
            // Unset columns and a zero generated key are left to the database's defaults.
            if (now[i] == before_[i]) continue;
            if (!now[i]) continue;
            names += (names.empty() ? "" : ", ") + Dialect::Quote(ColumnOf(fields_.fields[i]));
            marks += marks.empty() ? "?" : ", ?";
            parameters.push_back(*now[i]);
        }
        // An INSERT cannot have an empty column list, so a row with nothing filled in takes the
        // DEFAULT VALUES form.
        sql = names.empty() ? "INSERT INTO " + Dialect::Quote(m_strTableName) + " DEFAULT VALUES"
                            : "INSERT INTO " + Dialect::Quote(m_strTableName) + " (" + names + ") VALUES (" + marks + ")";
    } else {
        if (key < 0 || !before_[static_cast<size_t>(key)]) throw CDBException("The row has no key to be found by");
        std::string set;
        for (size_t i = 0; i < fields_.fields.size(); ++i) {
            if (now[i] == before_[i]) continue;
            set += (set.empty() ? "" : ", ") + Dialect::Quote(ColumnOf(fields_.fields[i])) + " = ?";
            parameters.push_back(now[i] ? *now[i] : Value());
        }
        if (set.empty()) {  // nothing changed: nothing to send
            mode_ = Mode::None;
            return 1;
        }
        sql = "UPDATE " + Dialect::Quote(m_strTableName) + " SET " + set + " WHERE " +
              Dialect::Quote(GetKeyColumn()) + " = ?";
        // The key goes last because its mark stands last: two changed columns give "SET a = ?, b =
        // ? WHERE key = ?" and three parameters. It comes from the snapshot, so the row is found
        // even when the key itself was changed.
        parameters.push_back(*before_[static_cast<size_t>(key)]);
    }
    Statement statement(Database());
    long long changed = statement.Execute(sql, parameters);
    if (changed == 0) return 0;  // the row is gone or never matched: nothing was written
    if (mode_ == Mode::Add) {
        // The new row goes to the end of the loaded rows as it was sent; values the database
        // filled in are not read back. current_ does not move to it.
        rows_.push_back(now);
        deleted_.push_back(false);
    } else {
        rows_[static_cast<size_t>(current_)] = now;
    }
    mode_ = Mode::None;
    return 1;
}

// The row stays in rows_ and is only marked, so positions do not shift and the caller moves on by
// itself. A second Delete on it does nothing.
void CRecordset::Delete() {
    if (!open_ || IsBOF() || IsEOF()) throw CDBException("No current row to delete");
    if (IsDeleted()) return;
    int key = KeyIndex();
    if (key < 0 || !rows_[static_cast<size_t>(current_)][static_cast<size_t>(key)]) {
        throw CDBException("The recordset " + std::string(GetRuntimeClassName()) + " cannot delete rows");
    }
    DeleteByKey(*rows_[static_cast<size_t>(current_)][static_cast<size_t>(key)]);
    deleted_[static_cast<size_t>(current_)] = true;
    mode_ = Mode::None;
}

void CRecordset::DeleteByKey(const Value& key) {
    using sitebase::odbc::Dialect;
    Statement statement(Database());
    statement.Execute("DELETE FROM " + Dialect::Quote(m_strTableName) + " WHERE " + Dialect::Quote(GetKeyColumn()) + " = ?",
                      {key});
}

// Reads the loaded row, not the members, so a key typed in but not yet written is not returned.
// Empty without a bound key, outside the rows, or for a null key.
std::optional<Value> CRecordset::CurrentKey() const {
    int key = KeyIndex();
    if (key < 0 || IsBOF() || IsEOF()) return std::nullopt;
    return rows_[static_cast<size_t>(current_)][static_cast<size_t>(key)];
}

}  // namespace korvia::studyservices
