// The audit trail client: audit settings kept in the Admin key (reloaded in every process when
// a program saves them), the XML audit message (DICOM PS3.15 A.5 form) filled from a template,
// and the connection that hands each entry to the local audit service.
//
// The audit service listens on the loopback host; its address is "tcp://127.0.0.1:<port>/AuditHost".
// Each entry goes as one octet-counted frame ("<length> <message>", RFC 6587 3.4.1).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "korvia/audit/AuditEvents.h"

namespace korvia::audit {

class KorviaException {
public:
    explicit KorviaException(std::string message, std::string detail = {}, int code = 0)
        : message_(std::move(message)), code_(code), detail_(std::move(detail)) {}
    const std::string& GetMessage() const { return message_; }
    int GetCode() const { return code_; }
    const std::string& GetDetail() const { return detail_; }

private:
    std::string message_;
    int code_ = 0;
    std::string detail_;
};

inline constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";
// "tcp://", the loopback host and a colon.
std::string AuditPrefix();

// The process-wide audit settings; an object only loads them.
class AuditSettings {
public:
    AuditSettings() { LoadSettings(); }
    static void LoadSettings();
    static void SaveAuditSettings(bool auditOn, const std::string& port);
    static bool GetAuditLevel();
    static std::string GetAuditorPort();
    static std::string GetAuditorURI();
    static void SetSourceID(const std::string& source);
    static std::string GetSourceID();
};

// Fills a copy of the template per event.
class AuditMessageXMLPackager {
public:
    AuditMessageXMLPackager();  // loads the template; throws
    ~AuditMessageXMLPackager();
    AuditMessageXMLPackager(const AuditMessageXMLPackager&) = delete;
    AuditMessageXMLPackager& operator=(const AuditMessageXMLPackager&) = delete;

    std::string PackageMessage(const std::string& userID, const std::string& sourceID, long eventID,
                               const std::string& text1, const std::string& text2, const std::string& text3,
                               const std::string& text4);
    // `outcome`: the EventOutcomeIndicator (0 success, 4 minor failure, as DICOM PS3.15 A.5.3).
    std::string PackageMessage(const std::string& userID, const std::string& sourceID, long eventID,
                               long eventTypeCode, int outcome = 0);

    // The template's path: <share>/XML/AuditMessageTemplate.xml.
    static std::string TemplatePath();
    // "%04d-%02d-%02dT%02d:%02d:%02d%+03d:%02d" of local time with its offset from UTC.
    static std::string GetCurrentDateTime();
    static std::string FormatDateTime(const struct tm& local, long offsetSeconds);

private:
    // The object entry's own copy of the template with its fields found once; every entry sets
    // all of them, so no value of an entry before it is left.
    struct Filled;
    void PrepareObjectEntry();

    xmlDocPtr m_template = nullptr;
    std::unique_ptr<Filled> m_objectEntry;
};

// The audit service's client: delivers one XML message per entry, over one connection that is
// kept open between entries and opened again when the service has closed it.
class AuditorClient {
public:
    AuditorClient() = default;
    ~AuditorClient();
    AuditorClient(const AuditorClient&) = delete;
    AuditorClient& operator=(const AuditorClient&) = delete;

    // False with an error text when the address is not a loopback "tcp://" address of the service.
    bool Initialize(const std::string& address, std::string& error);
    bool WriteLogEntry(const std::string& xml, std::string& error);
    // Several messages in one write, in their order.
    bool WriteLogEntries(const std::vector<std::string>& xmls, std::string& error);

private:
    bool Open(std::string& error);
    // Sends `data` from `from` on; `sent` tells how far it went.
    bool Send(const std::string& data, std::size_t from, std::size_t& sent, std::string& error);
    void Close();

    std::mutex m_lock;
    std::string m_host;
    int m_port = 0;
    int m_socket = -1;
};

class AuditLog {
public:
    AuditLog() = default;
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    void Connect();
    // Study Instance UID, Accession Number, Patient ID, Patient's Name.
    void WriteLogEntry(std::uint32_t eventID, std::string studyUID, std::string accession, std::string patientID,
                       std::string patientName);
    void WriteLogEntry(std::uint32_t eventID, std::uint32_t eventTypeCode, int outcome = 0);
    struct ObjectTexts {
        std::string studyUID, accession, patientID, patientName;
    };
    // Entries of one event for several objects, delivered together.
    void WriteLogEntries(std::uint32_t eventID, const std::vector<ObjectTexts>& objects);
    void SetSourceID(const std::string& id) { m_sourceID = id; }
    void SetUserID(const std::string& id) { m_userID = id; }

private:
    std::string m_sourceID;
    std::string m_userID;
    std::unique_ptr<AuditorClient> m_client;
    std::unique_ptr<AuditMessageXMLPackager> m_packager;
};

// The application's wrapper: an entry equal to the one written just before is not sent again.
class AuditLogClient {
public:
    explicit AuditLogClient(const std::string& sourceID = "korvia");
    ~AuditLogClient() = default;

    void LogEvent(std::uint32_t eventID, const std::string& text1, const std::string& text2,
                  const std::string& text3, const std::string& text4, bool force);
    void LogSimpleEvent(std::uint32_t eventID, std::uint32_t eventTypeCode, int outcome = 0);
    void SetUserName(const std::string& user);
    AuditLog* GetAuditLog() { return m_auditLog.get(); }

private:
    std::unique_ptr<AuditLog> m_auditLog;
    std::uint32_t m_lastEventID = 110100;
    std::string m_lastTexts[4];
};

}  // namespace korvia::audit
