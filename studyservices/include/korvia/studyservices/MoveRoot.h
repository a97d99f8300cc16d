// The retrieve roots, one per query/retrieve level. As C-MOVE provider a root finds the files
// of the requested key in the study index and sends them with C-STORE sub-operations to the
// Move Destination (a known entity of the Server table), with pending responses and one final
// response; for a send request from the send pipe it sends to the request's entity; as C-MOVE
// user it asks a remote entity to move images to a destination. One root serves one job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/RequestObject.h"

namespace korvia::sitebase {
class CDatabase;
class CQueueManager;
struct QUEUEITEM;
}  // namespace korvia::sitebase
namespace korvia::objects {
class CDICOMLibrary;
class CDICOMFile;
}  // namespace korvia::objects

namespace korvia::studyservices {

// How the network queue's row of a cancelled retrieve begins its message; the images that still
// come leave such a row as it is.
inline constexpr const char* kRetrieveCancelledText = "The retrieve was cancelled";
// Whether a network queue row's message tells a retrieve's own end (it failed or was
// cancelled): the images and the association that still come leave such a row as it is.
inline bool IsRetrieveEndText(std::string_view message) {
    return message.starts_with("The retrieve ") || message.find(" refused the retrieve: ") != std::string_view::npos;
}

struct SingleUseAudit;

class CMoveRoot {
public:
    struct CTransferSyntaxListDescription {
        std::int32_t uncompressed = 0;
        std::int32_t losslessCompressed = 0;
        std::int32_t lossyCompressed = 0;
    };

    CMoveRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    virtual ~CMoveRoot();
    CMoveRoot(const CMoveRoot&) = delete;
    CMoveRoot& operator=(const CMoveRoot&) = delete;

    // A send request: finds the request's files and sends them to its remote entity.
    virtual std::uint16_t SCPMove(CRequestObjectInfo* request);
    // A C-MOVE request read on an association: answers it to its end, the images going to the
    // request's Move Destination. Unless the arguments are refused (0xC001, nothing sent), the
    // root frees the request message. Returns 0 when the final response went out, else 0xC001.
    virtual std::uint16_t SCPMove(int applicationID, int associationID, int messageID, const char* serviceName,
                                  DK_Assoc_Info* info);
    virtual std::uint16_t PerformDatabaseMatch(CRequestObjectInfo* request);
    virtual std::uint16_t PerformDatabaseMatch();
    virtual std::uint16_t PerformTempFileMatch(CRequestObjectInfo* request);
    // A retrieve request from the send pipe.
    virtual void SCUMove(CRequestObjectInfo* request);
    // Asks the entity at host:port to move the request keys to `moveDestination`.
    virtual void SCUMove(const std::string& host, const std::string& port, const std::string& moveDestination,
                         const std::string& remoteAETitle, DCMDLL_STATUS* status);

    void SetAuditor(SingleUseAudit* auditor) { m_auditor = auditor; }
    // A send request carried on after a restart: the files already sent are left out, and each
    // file sent is told to `sent` once its peer has taken it.
    void SetSendProgress(std::set<std::string> alreadySent, std::function<void(const std::string& file)> sent) {
        m_alreadySent = std::move(alreadySent);
        m_sent = std::move(sent);
    }
    // Asked while a retrieve waits for its responses: true sends the peer a C-CANCEL, once.
    void SetCancelCheck(std::function<bool()> check) { m_cancelCheck = std::move(check); }
    // The last retrieve: its outcome, the peer's final status (none when no final response came)
    // and whether it was cancelled.
    DCMDLL_STATUS RetrieveResult() const { return m_retrieveResult; }
    bool HasRetrieveStatus() const { return m_hasRetrieveStatus; }
    std::uint16_t RetrieveStatus() const { return m_retrieveStatus; }
    bool RetrieveCancelled() const { return m_retrieveCancelled; }
    // The sub-operations the peer's last response counts as done (with or without a warning).
    std::uint32_t RetrieveSentCount() const { return m_retrieveSentCount; }
    // All the sub-operations of the retrieve as its last response counts them (done, failed,
    // warned and those remaining or a cancel left); 0 when no response counted them.
    std::uint32_t RetrieveTotalCount() const { return m_retrieveTotalCount; }
    // What the user is told of a failed retrieve: the peer's status in words, or why none came.
    std::string RetrieveFailureText(const std::string& peer) const;
    // Whether the Server table holds a send request's entity at its host and port; none when
    // the table cannot be read.
    std::optional<bool> KnownDestination(const CRequestObjectInfo& request);
    // Why a send request that asks for its temporary file ("SendTempFile" other than "NO")
    // cannot send it: the level names none, or the file is not there; empty when it can, and for
    // a send of stored images.
    std::string TemporaryFileRefusal(CRequestObjectInfo& request);
    std::uint16_t getLangID() const { return m_languageID; }
    DK_STATUS BuildRequestMessage(int& messageID);

    // What the last sending did: files sent, files that failed, files sent with a warning.
    std::uint32_t CompletedCount() const { return m_completed; }
    std::uint32_t FailedCount() const { return m_failed; }
    std::uint32_t WarningCount() const { return m_warning; }
    const std::vector<CSendingInfo*>& FilesToSend() const { return m_filesToSend; }

protected:
    // Whether the calling peer is a known remote entity (host checked where its row gives one).
    bool QualifyOn(DK_Assoc_Info* info);
    // The port of the entity with this title at this host; true with an empty port when the
    // table cannot be read.
    bool GetDestinationPort(const std::string& aeTitle, const std::string& host, std::string& port);
    // The host and port of a known entity (the Move Destination); false when it is not known.
    bool GetDestination(const std::string& aeTitle, std::string& host, std::string& port);
    // Whether a send request's entity is a known one at the request's host and port.
    bool IsKnownDestination(const CRequestObjectInfo& request);
    std::uint16_t SendResponseMessage(std::uint16_t status, std::uint32_t remaining, std::uint32_t completed,
                                      std::uint32_t failed, std::uint32_t warning);
    void CollectSendingInformation();
    void DeleteTemporaryFiles();
    // The temporary folder of the store: <Storage Dir>/Temp.
    std::string TempFolder() const;

    std::uint16_t SendImages(CRequestObjectInfo* request);
    void CollectSOPClassTansferSyntax(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                                      std::vector<std::string>& photometrics, std::vector<bool>& planar);
    int EnumerateServiceList(std::vector<std::string>& syntaxes, CTransferSyntaxListDescription& description,
                             std::vector<std::string>& sopClasses, std::vector<std::string>& photometrics,
                             std::vector<bool>& planar);
    bool CreatePresentationContextList(std::vector<DK_Service_Info>& accepted, int associationID);
    TRANSFER_SYNTAX FindAcceptedSyntaxForSOP(const std::vector<DK_Service_Info>& accepted, int& position,
                                             const std::string& sopClassUID, const std::string& fileSyntaxUID,
                                             bool planar, const std::string& requestedSyntaxUID);
    bool OpenDICOMFile(objects::CDICOMFile* file, const std::string& path);
    bool GetCurrentInfoForTransfer(objects::CDICOMFile* file, std::string& sopClassUID, std::string& syntaxUID,
                                   bool& planar);
    bool ConvertDICOMFile_IfNeeded(objects::CDICOMFile* file, const std::string& fileSyntaxUID, TRANSFER_SYNTAX target,
                                   bool& converted);
    bool GetStudyLevelInfo(objects::CDICOMFile* file, std::string& patientsName, std::string& patientID,
                           std::string& studyUID, std::string& studyDate, std::string& accession, std::string& error);
    void UpdateQueue(sitebase::CQueueManager* manager, sitebase::QUEUEITEM* item, bool increment, const char* status,
                     const char* message);
    void WriteToAuditor(long eventID, const std::string& studyUID, const std::string& accession,
                        const std::string& patientID, const std::string& patientsName);

    DK_STATUS SendCMOVEMessage(int associationID);
    // Appends a CSendingInfo for every usable Image row of the set (already open).
    template <class ImageRows>
    void AddImageRows(ImageRows& rows, const std::string& studyUID);
    void ClearFiles();
    // Empties the request keys and sets the level and service of a user call.
    void StartKeys(const char* level, const char* serviceName, const std::string& moveDestination);
    void AddKey(std::uint32_t tag, const std::string& value);

    sitebase::CDatabase* m_database;
    objects::CDICOMLibrary* m_library;
    int m_applicationID = -1;
    int m_associationID = -1;
    int m_messageID = -1;
    DK_Assoc_Info* m_info = nullptr;
    const char* m_serviceName = nullptr;
    std::string m_level;
    std::string m_storageFolder;
    int m_loggingLevel;
    std::vector<CSendingInfo*> m_filesToSend;
    std::uint16_t m_languageID;
    SingleUseAudit* m_auditor = nullptr;
    std::string m_lastStudyUID, m_lastPatientsName, m_lastPatientID, m_lastAccession;
    std::vector<TAGFieldPair> m_requestKeys;

    std::string m_userServiceName;  // the service a user call chose; m_serviceName points at it
    std::string m_destinationTitle, m_destinationHost, m_destinationPort;  // of a C-MOVE
    std::uint32_t m_completed = 0, m_failed = 0, m_warning = 0;
    std::uint32_t m_skipped = 0;  // rows or records left out before sending: counted as failed
    std::set<std::string> m_alreadySent;                 // of a send request carried on
    std::function<void(const std::string& file)> m_sent;  // told each file sent
    std::function<bool()> m_cancelCheck;
    DCMDLL_STATUS m_retrieveResult = DCMDLL_FAILED;
    bool m_hasRetrieveStatus = false, m_retrieveCancelled = false, m_retrieveOpened = false;
    std::uint16_t m_retrieveStatus = 0;
    std::uint32_t m_retrieveFailedCount = 0;
    std::uint32_t m_retrieveSentCount = 0;
    std::uint32_t m_retrieveTotalCount = 0;
};

class CMovePatientRoot : public CMoveRoot {
public:
    CMovePatientRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    ~CMovePatientRoot() override = default;
    using CMoveRoot::PerformDatabaseMatch;
    using CMoveRoot::SCUMove;
    std::uint16_t PerformDatabaseMatch(CRequestObjectInfo* request) override;
    std::uint16_t PerformDatabaseMatch() override;
    std::uint16_t PerformTempFileMatch(CRequestObjectInfo* request) override;
    void SCUMove(CRequestObjectInfo* request) override;

    void Retrieve(const std::string& patientID, const std::string& host, const std::string& port,
                  const std::string& moveDestination, const std::string& remoteAETitle, DCMDLL_STATUS* status);
    void Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& host,
                  const std::string& port, const std::string& moveDestination, const std::string& remoteAETitle,
                  DCMDLL_STATUS* status);
    void Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& seriesUID,
                  const std::string& host, const std::string& port, const std::string& moveDestination,
                  const std::string& remoteAETitle, DCMDLL_STATUS* status);
    void Retrieve(const std::string& patientID, const std::string& studyUID, const std::string& seriesUID,
                  const std::string& sopUID, const std::string& host, const std::string& port,
                  const std::string& moveDestination, const std::string& remoteAETitle, DCMDLL_STATUS* status);

private:
    std::uint16_t SearchDatabase(const std::string& key);
};

class CMoveStudyRoot : public CMoveRoot {
public:
    CMoveStudyRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    ~CMoveStudyRoot() override = default;
    using CMoveRoot::PerformDatabaseMatch;
    using CMoveRoot::SCUMove;
    std::uint16_t PerformDatabaseMatch(CRequestObjectInfo* request) override;
    std::uint16_t PerformDatabaseMatch() override;
    std::uint16_t PerformTempFileMatch(CRequestObjectInfo* request) override;
    void SCUMove(CRequestObjectInfo* request) override;

    void Retrieve(const std::string& studyUID, const std::string& host, const std::string& port,
                  const std::string& moveDestination, const std::string& remoteAETitle, DCMDLL_STATUS* status);
    void Retrieve(const std::string& studyUID, const std::string& seriesUID, const std::string& host,
                  const std::string& port, const std::string& moveDestination, const std::string& remoteAETitle,
                  DCMDLL_STATUS* status);
    void Retrieve(const std::string& studyUID, const std::string& seriesUID, const std::string& sopUID,
                  const std::string& host, const std::string& port, const std::string& moveDestination,
                  const std::string& remoteAETitle, DCMDLL_STATUS* status);

private:
    std::uint16_t SearchDatabase(const std::string& key);
};

class CMoveSeriesRoot : public CMoveRoot {
public:
    CMoveSeriesRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    ~CMoveSeriesRoot() override = default;
    using CMoveRoot::PerformDatabaseMatch;
    using CMoveRoot::SCUMove;
    std::uint16_t PerformDatabaseMatch(CRequestObjectInfo* request) override;
    std::uint16_t PerformDatabaseMatch() override;
    std::uint16_t PerformTempFileMatch(CRequestObjectInfo* request) override;
    void SCUMove(CRequestObjectInfo* request) override;

private:
    std::uint16_t SearchDatabase(const std::string& key);
};

class CMoveImageRoot : public CMoveRoot {
public:
    CMoveImageRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library);
    ~CMoveImageRoot() override = default;
    using CMoveRoot::PerformDatabaseMatch;
    using CMoveRoot::SCUMove;
    std::uint16_t PerformDatabaseMatch(CRequestObjectInfo* request) override;
    std::uint16_t PerformDatabaseMatch() override;
    // The request's temporary file <Storage Dir>/Temp/<study>/<series>/<SOP>.tmp.
    std::uint16_t PerformTempFileMatch(CRequestObjectInfo* request) override;
    void SCUMove(CRequestObjectInfo* request) override;

private:
    std::uint16_t SearchDatabase(const std::string& key);
};

}  // namespace korvia::studyservices
