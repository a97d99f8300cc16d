// Tables of a KVDatabase bound by name, rows fetched in one read and kept as typed values with
// one current row read by field name. Uses, and does not own, its database, which stays open
// from the first binding to the last fetch. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KVDatabase.h"

namespace korvia::dsxnet {

class KVDataRowSet {
public:
    virtual ~KVDataRowSet() = default;
    virtual int GetRowCount() const = 0;
    virtual int GetFieldCount() const = 0;
    virtual CVariant& GetField(const std::string& name) = 0;
    virtual CVariant& GetFieldAt(int index) = 0;
    virtual void SetRow(int row) = 0;
    virtual int GetRow() const = 0;
    virtual std::string GetFieldName(int index) const = 0;
};

class KVDataObject : public KVDataRowSet {
public:
    KVDataObject(const std::string& table, const std::string& keyField, KVDatabase* database);
    ~KVDataObject() override = default;

    void BindTable(const std::string& name);
    void BindField(const std::string& name);
    void BindAllFields();
    // A condition with '?' markers and their values in order: values never enter the SQL text.
    void SetFilter(std::string filter, std::vector<sitebase::odbc::Value> parameters = {});
    void SetSort(std::string sort) { sort_ = std::move(sort); }
    // At most `count` rows, skipping the first `skip` of the filter's order.
    bool Fetch(int count, bool keepOpen = false, int skip = 0);

    int GetRowCount() const override { return static_cast<int>(rows_.size()); }
    int GetFieldCount() const override { return static_cast<int>(fields_.size()); }
    CVariant& GetField(const std::string& name) override;
    CVariant& GetFieldAt(int index) override;
    void SetRow(int row) override;
    int GetRow() const override { return row_; }
    std::string GetFieldName(int index) const override;

    const std::vector<std::string>& Tables() const { return tables_; }

private:
    struct Bound {
        int table;
        int column;
    };
    const ODBCColumn& Column(const Bound& b) const;
    // The bound pair a field name names, or (-1, -1).
    Bound Resolve(const std::string& name) const;
    int FieldIndex(const Bound& b) const;
    bool RunFetch(int count, int skip);

    KVDatabase* database_;
    bool tableSet_ = false;
    std::vector<std::string> tables_;
    std::vector<const ODBCTable*> schemaTables_;
    std::string keyField_;
    std::string filter_, sort_;
    std::vector<sitebase::odbc::Value> parameters_;
    int row_ = -1;
    std::vector<Bound> fields_;
    CVariantArray values_;
    std::vector<std::unique_ptr<CVariantArray>> rows_;
    CVariant invalid_;
    std::string sql_;
};

}  // namespace korvia::dsxnet
