#include "KVDataObject.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace korvia::dsxnet {

namespace {

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

class CFetchOperation : public CDataOperation {
public:
    CFetchOperation(std::string name, std::string tables, std::function<bool()> run, const std::string& sql)
        : name_(std::move(name)), tables_(std::move(tables)), run_(std::move(run)), sql_(sql) {}
    bool Run() override { return run_(); }
    std::string GetName() override { return "[" + tables_ + "] " + name_ + "()"; }
    LogInfo GetLogInfo() override { return {1, "SELECT", tables_, sql_}; }

private:
    std::string name_, tables_;
    std::function<bool()> run_;
    const std::string& sql_;
};

}  // namespace

KVDataObject::KVDataObject(const std::string& table, const std::string& keyField, KVDatabase* database)
    : database_(database), keyField_(keyField) {
    if (!database_) {
        ReportAssertion("pDatabase || m_pDefaultDatabase", "KVDataObject", __LINE__);
        return;
    }
    BindTable(table);
    if (!tableSet_) return;
    if (!keyField_.empty()) {
        keyField_ = table + "." + keyField;
        BindField(keyField_);
    }
    if (Resolve(table + "._LastUpdateTime").column >= 0) BindField(table + "._LastUpdateTime");
}

void KVDataObject::BindTable(const std::string& name) {
    for (const auto& t : tables_)
        if (SameText(t, name)) {
            ReportInternalError("table already bound", "KVDataObject", __LINE__);
            return;
        }
    CDatabaseSchema* schema = database_ ? database_->GetSchema() : nullptr;
    const ODBCTable* table = schema ? schema->Table(name) : nullptr;
    if (!table) {
        if (schema) return;  // the schema reported the unknown name
        ReportInternalError("invalid table name " + name, "KVDataObject", __LINE__);
        return;
    }
    tables_.push_back(table->name);
    schemaTables_.push_back(table);
    tableSet_ = true;
}

const ODBCColumn& KVDataObject::Column(const Bound& b) const {
    return schemaTables_[static_cast<std::size_t>(b.table)]->columns[static_cast<std::size_t>(b.column)];
}

KVDataObject::Bound KVDataObject::Resolve(const std::string& name) const {
    auto point = name.find('.');
    auto findIn = [&](int t, const std::string& column) {
        const auto& columns = schemaTables_[static_cast<std::size_t>(t)]->columns;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (SameText(columns[c].name, column)) return static_cast<int>(c);
        return -1;
    };
    if (point != std::string::npos) {
        std::string table = name.substr(0, point), column = name.substr(point + 1);
        for (std::size_t t = 0; t < tables_.size(); ++t)
            if (SameText(tables_[t], table)) {
                int c = findIn(static_cast<int>(t), column);
                return {c < 0 ? -1 : static_cast<int>(t), c};
            }
        ReportInternalError("table " + table + " not bound", "KVDataObject", __LINE__);
        return {-1, -1};
    }
    Bound found{-1, -1};
    for (std::size_t t = 0; t < tables_.size(); ++t) {
        int c = findIn(static_cast<int>(t), name);
        if (c < 0) continue;
        if (found.column >= 0) return {-1, -1};  // in more than one table
        found = {static_cast<int>(t), c};
    }
    return found;
}

int KVDataObject::FieldIndex(const Bound& b) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].table == b.table && fields_[i].column == b.column) return static_cast<int>(i);
    return -1;
}

void KVDataObject::BindField(const std::string& name) {
    if (!tableSet_) {
        ReportAssertion("m_bTableSet", "KVDataObject", __LINE__);
        return;
    }
    if (GetRowCount() != 0) {
        ReportAssertion("GetRowCount() == 0", "KVDataObject", __LINE__);
        return;
    }
    Bound b = Resolve(name);
    if (b.column < 0) {
        ReportInternalError("unable to resolve field name " + name, "KVDataObject", __LINE__);
        return;
    }
    if (FieldIndex(b) >= 0) return;
    const ODBCColumn& column = Column(b);
    std::string lower = column.name.substr(0, 6);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "msrepl") return;
    fields_.push_back(b);
    values_.push_back(CVariant::Null(KindOfSqlType(column.dataType)));
}

void KVDataObject::BindAllFields() {
    if (!tableSet_) {
        ReportAssertion("m_bTableSet", "KVDataObject", __LINE__);
        return;
    }
    for (std::size_t t = 0; t < tables_.size(); ++t)
        for (const auto& column : schemaTables_[t]->columns) BindField(tables_[t] + "." + column.name);
}

void KVDataObject::SetFilter(std::string filter, std::vector<sitebase::odbc::Value> parameters) {
    filter_ = std::move(filter);
    parameters_ = std::move(parameters);
}

bool KVDataObject::Fetch(int count, bool keepOpen, int skip) {
    (void)keepOpen;  // the rows are read whole: nothing stays open
    if (count <= 0) {
        ReportAssertion("nCount > 0", "KVDataObject", __LINE__);
        return false;
    }
    if (!database_ || !tableSet_) return false;
    std::string joined;
    for (const auto& t : tables_) joined += (joined.empty() ? "" : ", ") + t;
    CFetchOperation operation(
        "Fetch", joined, [&] { return RunFetch(count, skip); }, sql_);
    return database_->Execute(operation);
}

bool KVDataObject::RunFetch(int count, int skip) {
    rows_.clear();
    for (auto& v : values_) v.SetNull();
    row_ = -1;
    std::string sql = "SELECT ";
    std::vector<CVariant::Kind> kinds;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const ODBCColumn& c = Column(fields_[i]);
        sql += (i ? ", " : "") + std::string("[") + tables_[static_cast<std::size_t>(fields_[i].table)] + "].[" +
               c.name + "]";
        kinds.push_back(KindOfSqlType(c.dataType));
        names.push_back(c.name);
    }
    sql += " FROM ";
    for (std::size_t t = 0; t < tables_.size(); ++t) sql += (t ? ", [" : "[") + tables_[t] + "]";
    if (!filter_.empty()) sql += " WHERE " + filter_;
    if (!sort_.empty()) sql += " ORDER BY " + sort_;
    sql += " LIMIT " + std::to_string(count);
    if (skip > 0) sql += " OFFSET " + std::to_string(skip);
    sitebase::odbc::Dialect dialect{database_->DatabaseKind()};
    std::vector<std::string> known = tables_;
    known.insert(known.end(), names.begin(), names.end());
    sql_ = dialect.Translate(sql, known);
    sitebase::odbc::Statement statement(database_->Connection());
    statement.Execute(sql_, parameters_);
    while (statement.Fetch() && static_cast<int>(rows_.size()) < count) {
        auto row = std::make_unique<CVariantArray>();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            int column = static_cast<int>(i) + 1;
            switch (kinds[i]) {
            case CVariant::String: {
                auto text = statement.Text(column);
                row->push_back(text ? CVariant(Trimmed(*text)) : CVariant::Null(CVariant::String));
                break;
            }
            case CVariant::Integer: {
                auto value = statement.Integer(column);
                row->push_back(value ? CVariant(static_cast<std::int32_t>(*value)) : CVariant::Null(CVariant::Integer));
                break;
            }
            case CVariant::Real: {
                auto value = statement.Real(column);
                row->push_back(value ? CVariant(static_cast<float>(*value)) : CVariant::Null(CVariant::Real));
                break;
            }
            case CVariant::DateTime: {
                auto text = statement.Text(column);
                auto date = text ? CDate::FromText(*text) : std::nullopt;
                row->push_back(date ? CVariant(*date) : CVariant::Null(CVariant::DateTime));
                break;
            }
            default:
                ReportInternalError("unsupported SQL data type", "KVDataObjectRecordset", __LINE__);
                row->push_back(CVariant());
            }
        }
        rows_.push_back(std::move(row));
    }
    statement.Close();
    if (!rows_.empty()) SetRow(0);
    return true;
}

CVariant& KVDataObject::GetField(const std::string& name) {
    Bound b = tableSet_ ? Resolve(name) : Bound{-1, -1};
    int index = b.column >= 0 ? FieldIndex(b) : -1;
    if (index < 0) {
        ReportInternalError("field " + name + " not bound", "KVDataObject", __LINE__);
        invalid_ = CVariant();
        return invalid_;
    }
    return values_[static_cast<std::size_t>(index)];
}

CVariant& KVDataObject::GetFieldAt(int index) {
    if (index < 0 || index >= GetFieldCount()) throw std::invalid_argument("field index out of range");
    return values_[static_cast<std::size_t>(index)];
}

void KVDataObject::SetRow(int row) {
    if (row < -1 || row >= GetRowCount()) {
        ReportAssertion("nRow >= -1 && nRow < GetRowCount()", "KVDataObject", __LINE__);
        return;
    }
    if (row_ >= 0) *rows_[static_cast<std::size_t>(row_)] = values_;
    if (row == -1) {
        for (auto& v : values_) v.SetNull();
    } else {
        const CVariantArray& source = *rows_[static_cast<std::size_t>(row)];
        for (std::size_t i = 0; i < values_.size() && i < source.size(); ++i) values_[i] = source[i];
    }
    row_ = row;
}

std::string KVDataObject::GetFieldName(int index) const {
    if (GetFieldCount() <= 0) ReportAssertion("GetFieldCount() > 0", "KVDataObject", __LINE__);
    if (index < 0 || index >= GetFieldCount()) {
        ReportAssertion("nIndex < GetFieldCount()", "KVDataObject", __LINE__);
        return {};
    }
    return Column(fields_[static_cast<std::size_t>(index)]).name;
}

}  // namespace korvia::dsxnet
