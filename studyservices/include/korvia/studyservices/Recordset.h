// The recordset over one ODBC query: its bound columns are public members of the derived set;
// Open selects them, Move walks the rows, Edit or AddNew followed by Update writes the row,
// Delete removes it. Rows are found again by the set's key column. A set belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::studyservices {

// BOOL, DWORD and WORD are those of the ODBC headers.

// A database failure of a recordset operation.
using CDBException = sitebase::CDBException;

class CRecordset;

// Collects the column bindings a set declares in DoFieldExchange.
class CFieldExchange {
public:
    enum class Type { Text, Long, Int, Double };
    struct Field {
        std::string name;  // as the set names it, e.g. "[PatientID]" or "[Study].PatientUID"
        Type type;
        void* member;
        int width;  // text: the most characters read
    };
    std::vector<Field> fields;
};

void RFX_Text(CFieldExchange* fx, const char* name, std::string& value, int width = 255);
void RFX_Long(CFieldExchange* fx, const char* name, std::int32_t& value);
void RFX_Int(CFieldExchange* fx, const char* name, int& value);
void RFX_Double(CFieldExchange* fx, const char* name, double& value);

class CRecordset {
public:
    enum OpenType : unsigned { dynaset = 0, snapshot = 1, dynamic = 2, forwardOnly = 3, useDefaultType = 0xFFFFFFFF };
    static constexpr DWORD executeDirect = 0x2000;
    enum FetchType : WORD { SQL_FETCH_NEXT_ = 1, SQL_FETCH_FIRST_ = 2, SQL_FETCH_LAST_ = 3, SQL_FETCH_PRIOR_ = 4,
                            SQL_FETCH_ABSOLUTE_ = 5, SQL_FETCH_RELATIVE_ = 6 };

    explicit CRecordset(sitebase::CDatabase* database = nullptr);
    virtual ~CRecordset();
    CRecordset(const CRecordset&) = delete;
    CRecordset& operator=(const CRecordset&) = delete;

    // Throws CDBException.
    virtual BOOL Open(unsigned openType = useDefaultType, const char* sql = nullptr, DWORD options = 0);
    virtual void Close();
    virtual void Move(long rows, WORD fetchType = SQL_FETCH_RELATIVE_);
    void MoveNext() { Move(1, SQL_FETCH_NEXT_); }
    void MovePrev() { Move(-1, SQL_FETCH_PRIOR_); }
    void MoveFirst() { Move(0, SQL_FETCH_FIRST_); }
    void MoveLast() { Move(0, SQL_FETCH_LAST_); }
    virtual void AddNew();
    virtual void Edit();
    // Writes the row being edited or added: non-zero when the database took it. Throws
    // CDBException; a row the statement did not reach gives 0.
    virtual BOOL Update();
    virtual void Delete();
    virtual BOOL Requery();

    bool IsOpen() const { return open_; }
    bool IsBOF() const;
    bool IsEOF() const;
    bool IsDeleted() const;
    long GetRecordCount() const { return static_cast<long>(rows_.size()); }

    virtual std::string GetDefaultConnect() { return sitebase::GetConnectionString(false, false); }
    virtual std::string GetDefaultSQL() = 0;
    virtual void DoFieldExchange(CFieldExchange* fx) = 0;
    // The column whose value names a row for Update and Delete; empty: the set cannot write.
    virtual std::string GetKeyColumn() const { return {}; }
    virtual const char* GetRuntimeClassName() const { return "CRecordset"; }

    std::string m_strFilter;
    std::string m_strSort;
    std::string m_strTableName;  // the table, as found at Open
    unsigned m_nDefaultType = snapshot;
    // Values for the '?' markers of m_strFilter: outside values never enter the SQL text.
    std::vector<sitebase::odbc::Value> m_filterParameters;

protected:
    sitebase::CDatabase& Database();
    // The key of the current row, and deleting a row by its key.
    std::optional<sitebase::odbc::Value> CurrentKey() const;
    void DeleteByKey(const sitebase::odbc::Value& key);
    void MarkDeleted() { if (!IsBOF() && !IsEOF()) deleted_[static_cast<size_t>(current_)] = true; }
    DWORD openOptions_ = 0;

private:
    using Row = std::vector<std::optional<sitebase::odbc::Value>>;
    enum class Mode { None, Edit, Add };
    std::string BuildSelect(const char* sql);
    void Load();
    void ToMembers(std::size_t row);
    Row FromMembers();
    std::vector<std::string> KnownNames() const;
    std::string Translate(const std::string& sql) const;
    std::string ColumnOf(const CFieldExchange::Field& field) const;
    int KeyIndex() const;

    sitebase::CDatabase* database_;
    std::unique_ptr<sitebase::CDatabase> own_;
    CFieldExchange fields_;
    std::string select_;
    std::vector<Row> rows_;
    std::vector<bool> deleted_;
    long current_ = 0;
    bool open_ = false;
    Mode mode_ = Mode::None;
    Row before_;
    sitebase::odbc::Dialect dialect_;
};

}  // namespace korvia::studyservices
