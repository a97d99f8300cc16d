// What the study index's writer keeps while it writes files: one file handed to the writer group,
// and what one transaction already found and wrote. Shared by DatabaseUpdater.cpp (the
// connection and the transactions), WriterGroup.cpp (the SQLite writers' shared writer) and
// UpdaterRows.cpp (a file's values into the rows of the four tables).
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>

#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyindex {

// One file handed to the writer group (see WriteGroup).
struct DatabaseUpdater::GroupItem {
    const DataProvider* provider;
    bool update;
    bool done = false;
    std::uint8_t newRows = 0;
    std::exception_ptr error;
};

// What one transaction of WriteBatch already found and wrote. No other writer changes a row
// before its COMMIT (on SQLite none at all, on PostgreSQL none of the rows it updated), so the
// files of a series already written ask and write only what differs.
// A file's own findings wait in `pending` until its savepoint is released, as ROLLBACK TO takes
// them back.
struct DatabaseUpdater::Known {
    struct Facts {
        std::set<std::string> rows;                    // table and key of rows that are there
        std::map<std::string, std::int64_t> patients;  // a patient look-up: the PatientUID it found
        std::map<std::string, std::string> updates;    // a row: the last UPDATE run on it, its values
    };
    Facts committed, pending;

    void Release() {
        committed.rows.merge(pending.rows);
        for (auto& [row, statement] : pending.updates) committed.updates[row] = std::move(statement);
        for (auto& [lookup, uid] : pending.patients) committed.patients[lookup] = uid;
        pending = {};
    }
    const std::string* LastUpdate(const std::string& row) const {
        for (const Facts* facts : {&pending, &committed}) {
            auto found = facts->updates.find(row);
            if (found != facts->updates.end()) return &found->second;
        }
        return nullptr;
    }
    const std::int64_t* Patient(const std::string& lookup) const {
        for (const Facts* facts : {&pending, &committed}) {
            auto found = facts->patients.find(lookup);
            if (found != facts->patients.end()) return &found->second;
        }
        return nullptr;
    }
};

}  // namespace korvia::studyindex
