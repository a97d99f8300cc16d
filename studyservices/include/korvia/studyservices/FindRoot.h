// The query/retrieve find roots, one per level (PATIENT, STUDY, SERIES, IMAGE): as provider they
// turn the keys of a C-FIND request into a search of the study index (values always bound) and
// send the matches back; as user they send a C-FIND to a remote entity, or search the local
// index for the host "localhost", and collect the answers into a CResultsArray.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/objects/DICOMAssociation.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/studyservices/Result.h"

namespace korvia::sitebase {
class CDatabase;
}
namespace korvia::objects {
class CDICOMLibrary;
}

namespace korvia::studyservices {

enum DCMDLL_STATUS {
    DCMDLL_COMPLETED = 0,
    DCMDLL_ASSOCIATION_FAILED = 1,
    DCMDLL_FAILED = 2,
    DCMDLL_CANCELLED = 3,
};

// Whether the calling entity of an association is a known remote entity of the Server table
// (its host compared where the row names one). Query and retrieve are served only to those.
bool IsKnownPeer(sitebase::CDatabase* database, const DK_Assoc_Info& info);

struct TAGFieldPair {
    std::uint32_t tag = 0;
    std::string table;
    std::string column;
    std::string value;
    std::string suffix;
    std::string op;
};

struct FieldResult {
    std::uint32_t tag;
    std::string value;
};
using Match = std::vector<FieldResult>;

class CQueryAssociation : public objects::CDICOMAssociation {
public:
    explicit CQueryAssociation(objects::CDICOMLibrary* library) : CDICOMAssociation(library) {}
    DK_STATUS Open(const char* remoteTitle, const char* host, int port) {
        return CDICOMAssociation::Open(remoteTitle, host, port, "Query_SCU_Service_List");
    }
};

class CFindRoot {
public:
    CFindRoot(sitebase::CDatabase* database, const std::string& level, const std::string& serviceName,
              CResultsArray* results, objects::CDICOMLibrary* library);
    virtual ~CFindRoot() = default;
    CFindRoot(const CFindRoot&) = default;
    CFindRoot& operator=(const CFindRoot&) = default;

    // Answers one C-FIND request (the message stays the caller's); 1 when the responses went out.
    virtual DK_STATUS SCPQuery(int associationID, int messageID, DK_Assoc_Info* info);
    virtual DK_STATUS GetQueryLevelTags(int messageID) = 0;
    virtual std::uint16_t PerformDatabaseSearch(std::vector<Match>& matches) = 0;
    virtual void SCUQuery(const std::string& host, const std::string& port, const std::string& ignored,
                          const std::string& aeTitle, int* cancel, DCMDLL_STATUS* status);
    virtual DK_STATUS ReadCFINDMessage(int messageID) = 0;

    void SetShowErrorMessage(int show) { m_showErrorMessage = show; }
    // A flag another thread may raise to end SCUQuery: its association is aborted once open, or
    // at the next second without a response.
    void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // Why the last SCUQuery's association did not open (the toolkit's status: the connection
    // failed, the peer rejected the association, ...); DK_NORMAL_COMPLETION when it opened.
    DK_STATUS OpenFailure() const { return m_openFailure; }
    // Whether the last SCUQuery's exchange waited out the association time-out.
    bool TimedOut() const { return m_timedOut; }
    const std::vector<TAGFieldPair>& Keys() const { return m_keys; }

    // The condition over all keys, "" for none, with its bound values in order.
    std::string ConstructQueryFilter(std::vector<sitebase::odbc::Value>& parameters) const;

protected:
    static void ReplaceWildcard(std::string& text);
    // `postgres`: the index is PostgreSQL, whose LIKE, unlike SQLite's, heeds case
    static void AddParameter(std::string& condition, std::vector<sitebase::odbc::Value>& parameters,
                             const TAGFieldPair& key, bool postgres = false);
    bool PostgresIndex() const;
    bool KeepsCharacterSets();
    DK_STATUS SendCFINDReply(int associationID, DK_Assoc_Info* info, std::uint16_t status,
                             const std::vector<Match>& matches);
    DK_STATUS BuildRequestMessage(int& messageID);
    DK_STATUS SendCFINDMessage(int associationID);
    void AddKey(std::uint32_t tag, const char* table, const char* column, const char* op, const char* suffix = "",
                std::string value = {});
    // Reads the keys from the request: a list key ("IN") every value joined by "\", any other its
    // first value. A key that cannot be read whole refuses the request (m_refusedKey).
    void ReadKeyValues(int messageID);
    static bool ReadKeyValue(int messageID, std::uint32_t tag, bool allValues, std::string& value);

    sitebase::CDatabase* m_database;
    std::optional<bool> m_keepsCharacterSets;
    int m_showErrorMessage = 1;
    std::string m_level;
    int m_language;
    std::string m_serviceName;
    int m_loggingLevel;
    std::vector<TAGFieldPair> m_keys;
    CResultsArray* m_results;
    objects::CDICOMLibrary* m_library;
    const std::atomic<bool>* m_cancel = nullptr;
    bool m_timedOut = false;  // the last SendCFINDMessage waited out the association time-out
    DK_STATUS m_openFailure = DK_NORMAL_COMPLETION;
    std::uint32_t m_refusedKey = 0;  // a key of the request too long to be matched
    std::string m_errorComment;      // the reason a refused request's final response gives
};

class CFindPatientRoot : public CFindRoot {
public:
    CFindPatientRoot(const std::string& serviceName, sitebase::CDatabase* database);
    CFindPatientRoot(CResultsArray* results, sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    CFindPatientRoot(const CFindPatientRoot&) = default;

    DK_STATUS GetQueryLevelTags(int messageID) override;
    std::uint16_t PerformDatabaseSearch(std::vector<Match>& matches) override;
    DK_STATUS ReadCFINDMessage(int messageID) override;

    void PatientQuery(std::string name, std::string id, const std::string& host, const std::string& port,
                      const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status);
    void StudyQuery(std::string id, std::string accession, const std::string& host, const std::string& port,
                    const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status);
    void SeriesQuery(const std::string& studyUID, const std::string& host, const std::string& port,
                     const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status);
    void ImageQuery(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                    const std::string& port, const std::string& ignored, const std::string& aeTitle,
                    DCMDLL_STATUS* status);
};

class CFindStudyRoot : public CFindRoot {
public:
    CFindStudyRoot(const std::string& serviceName, sitebase::CDatabase* database);
    CFindStudyRoot(CResultsArray* results, sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    CFindStudyRoot(const CFindStudyRoot&) = default;
    CFindStudyRoot& operator=(const CFindStudyRoot&) = default;

    DK_STATUS GetQueryLevelTags(int messageID) override;
    std::uint16_t PerformDatabaseSearch(std::vector<Match>& matches) override;
    DK_STATUS ReadCFINDMessage(int messageID) override;

    void StudyQuery(sitebase::CDatabase* database, const std::string& studyUID, std::string name,
                    const std::string& id, const std::string& accession, const std::string& physician,
                    const std::string& dateFrom, const std::string& dateTo, const std::string& modality,
                    const std::string& description, const std::string& host, const std::string& port,
                    const std::string& ignored, const std::string& aeTitle, const std::string& readStatus,
                    int wildcard, int unused, DCMDLL_STATUS* status);
    void StudyQuery(sitebase::CDatabase* database, const std::string& studyUID, const std::string& name,
                    const std::string& id, const std::string& accession, const std::string& physician,
                    const std::string& dateFrom, const std::string& dateTo, const std::string& modality,
                    const std::string& description, const std::string& host, const std::string& port,
                    const std::string& ignored, const std::string& aeTitle, int wildcard, int unused,
                    DCMDLL_STATUS* status);
    void SeriesQuery(const std::string& studyUID, const std::string& host, const std::string& port,
                     const std::string& ignored, const std::string& aeTitle, DCMDLL_STATUS* status);
    void ImageQuery(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                    const std::string& port, const std::string& ignored, const std::string& aeTitle,
                    DCMDLL_STATUS* status);
    void SetQueryLevelTags(const std::string& studyUID, const std::string& name, const std::string& id,
                           const std::string& accession, const std::string& physician, const std::string& dateFrom,
                           const std::string& dateTo, const std::string& modality, const std::string& description,
                           int separateDates);
};

class CFindSeriesRoot : public CFindRoot {
public:
    CFindSeriesRoot(const std::string& serviceName, sitebase::CDatabase* database);
    CFindSeriesRoot(const CFindSeriesRoot&) = default;
    DK_STATUS GetQueryLevelTags(int messageID) override;
    std::uint16_t PerformDatabaseSearch(std::vector<Match>& matches) override;
    DK_STATUS ReadCFINDMessage(int) override { return DK_NORMAL_COMPLETION; }
};

class CFindImageRoot : public CFindRoot {
public:
    CFindImageRoot(const std::string& serviceName, sitebase::CDatabase* database);
    CFindImageRoot(const CFindImageRoot&) = default;
    DK_STATUS GetQueryLevelTags(int messageID) override;
    std::uint16_t PerformDatabaseSearch(std::vector<Match>& matches) override;
    DK_STATUS ReadCFINDMessage(int) override { return DK_NORMAL_COMPLETION; }
};

class CMoveRoot;

class CreateRootApplicator {
public:
    // A new provider root of the level, or null for any other text.
    static CFindRoot* CreateFindRoot(const char* level, const char* serviceName, sitebase::CDatabase* database);
    static CMoveRoot* CreateMoveRoot(const char* level, sitebase::CDatabase* database, objects::CDICOMLibrary* library);
};

}  // namespace korvia::studyservices
