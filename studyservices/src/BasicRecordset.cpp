#include "korvia/studyservices/BasicRecordset.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "korvia/sitebase/Log.h"

namespace korvia::studyservices {

using sitebase::DB;
using sitebase::Log;

namespace {

std::atomic<int> g_attempts{100};

const char* const kSource = ".\\BasicRecordset";

void Pause() {
    // Drawn per thread, so two writers that collided once do not keep colliding.
    thread_local std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::hash<std::thread::id>()(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::milliseconds(11 + random() % 101));
}

bool Busy(const std::exception& e) {
    const auto* odbc = dynamic_cast<const sitebase::odbc::OdbcError*>(&e);
    return odbc && odbc->IsBusy();
}

}  // namespace

void CBasicRecordset::SetRetries(int attempts) { g_attempts = attempts; }

CBasicRecordset::CBasicRecordset(sitebase::CDatabase* database) : CRecordset(database) { m_nDefaultType = dynaset; }

void CBasicRecordset::Remember(const std::exception& e) {
    lastError_ = e.what();
    if (lastError_.size() >= static_cast<size_t>(errorCapacity_)) lastError_.resize(static_cast<size_t>(errorCapacity_ - 1));
}

BOOL CBasicRecordset::Open(unsigned /*openType: always a dynaset*/, const char* sql, DWORD options) {
    try {
        return CRecordset::Open(dynaset, sql, options);
    } catch (const CDBException& e) {
        Remember(e);
        Log("ERROR [" + std::string(GetRuntimeClassName()) + "] " + lastError_, DB);
        Log("ERROR: " + lastError_, DB);
        sitebase::LogFileError(kSource, 80, DB);
        sitebase::LogFunctionError("Open", DB, "ssi", "dynaset", sql ? sql : "", static_cast<int>(options));
        sitebase::LogFooter(DB);
    } catch (const std::bad_alloc& e) {
        Remember(e);
        Log("ERROR [" + std::string(GetRuntimeClassName()) + "] " + lastError_, DB);
        Log("ERROR: " + lastError_, DB);
        sitebase::LogFileError(kSource, 101, DB);
        sitebase::LogFunctionError("Open", DB, "ssi", "dynaset", sql ? sql : "", static_cast<int>(options));
        sitebase::LogFooter(DB);
    }
    return 0;
}

void CBasicRecordset::Close() { CRecordset::Close(); }

void CBasicRecordset::Move(long rows, WORD fetchType) {
    try {
        CRecordset::Move(rows, fetchType);
    } catch (const CDBException& e) {
        Remember(e);
        Log("ERROR [" + m_strTableName + "] " + lastError_, DB);
        sitebase::LogFileError(kSource, 131, DB);
        sitebase::LogFunctionError("Move", DB, "ii", static_cast<int>(rows), static_cast<int>(fetchType));
        sitebase::LogFooter(DB);
    }
}

void CBasicRecordset::AddNew() {
    try {
        CRecordset::AddNew();
    } catch (const CDBException& e) {
        Remember(e);
        Log("ERROR [" + m_strTableName + "] " + lastError_, DB);
        sitebase::LogFileError(kSource, 168, DB);
        sitebase::LogFunctionError("AddNew", DB, "s", " ");
        sitebase::LogFooter(DB);
    }
}

void CBasicRecordset::Edit() {
    try {
        CRecordset::Edit();
    } catch (const CDBException& e) {
        Remember(e);
        Log("ERROR [" + m_strTableName + "] " + lastError_, DB);
        sitebase::LogFileError(kSource, 194, DB);
        sitebase::LogFunctionError("Edit", DB, "");
        sitebase::LogFooter(DB);
    }
}

BOOL CBasicRecordset::Update() {
    if (IsDeleted()) return 1;
    for (int attempt = 1;; ++attempt) {
        try {
            BOOL written = CRecordset::Update();
            if (!written) lastError_ = "No row was written";
            return written;
        } catch (const CDBException& e) {
            Remember(e);
            // A busy database is worth another try; a refused row is not.
            if (!Busy(e) || attempt >= g_attempts) return 0;
        }
        Pause();
    }
}

void CBasicRecordset::Delete() {
    std::optional<sitebase::odbc::Value> key = CurrentKey();
    bool failed = false;
    bool done = false;
    for (int attempt = 1; attempt <= g_attempts && !done; ++attempt) {
        try {
            if (IsDeleted()) return;
            // Every attempt deletes the row it was asked to delete, by its key, wherever a
            // re-query may have left the set.
            if (!key) {
                CRecordset::Delete();
            } else {
                DeleteByKey(*key);
                MarkDeleted();
            }
            done = true;
        } catch (const CDBException& e) {
            Remember(e);
            failed = true;
            if (!Busy(e)) break;
            Pause();
        }
    }
    if (failed && !done) {
        Log("ERROR [" + m_strTableName + "] " + lastError_, DB);
        sitebase::LogFileError(kSource, 289, DB);
        sitebase::LogFunctionError("Delete", DB, "s", " ");
        sitebase::LogFooter(DB);
    }
}

std::string CBasicRecordset::GetDefaultConnect() {
    // The caller's connection when it has one; else the site's text.
    return sitebase::GetConnectionString(false, false);
}

}  // namespace korvia::studyservices
