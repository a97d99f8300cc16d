// The recordset of the study index tables: always a dynaset, database failures of Open, Move,
// AddNew and Edit logged and swallowed, Update and Delete retried while the database is busy
// with another writer, and the site's connection text unless the set was given a connection.
#pragma once

#include "korvia/studyservices/Recordset.h"

namespace korvia::studyservices {

class CBasicRecordset : public CRecordset {
public:
    explicit CBasicRecordset(sitebase::CDatabase* database = nullptr);
    ~CBasicRecordset() override = default;

    // FALSE, after logging, when the set cannot be opened.
    BOOL Open(unsigned openType = useDefaultType, const char* sql = nullptr, DWORD options = 0) override;
    void Close() override;
    void Move(long rows, WORD fetchType = SQL_FETCH_RELATIVE_) override;
    void AddNew() override;
    void Edit() override;
    // Non-zero when the row was written; 0 when every attempt failed or nothing was written.
    BOOL Update() override;
    // Deletes the current row by its key; failures are logged.
    void Delete() override;
    std::string GetDefaultConnect() override;

    const std::string& GetLastError() const { return lastError_; }

    // Retries of Update and Delete, and the pause between them (11 to 111 ms by default).
    static void SetRetries(int attempts);

protected:
    std::string lastError_;
    int errorCapacity_ = 256;

private:
    void Remember(const std::exception& e);
};

}  // namespace korvia::studyservices
