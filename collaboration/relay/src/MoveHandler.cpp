#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "korvia/relay/Log.h"
#include "korvia/relay/Move.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyservices/RequestObject.h"

namespace korvia::relay {
namespace {

std::atomic<int> g_attempts{2000};

const char* const kLevelNames[] = {"study", "series", "image"};
const char* const kLevelTexts[] = {"STUDY", "SERIES", "IMAGE"};
const char* const kNotFound[] = {"Study not found.", "Series not found.", "Image not found."};

}  // namespace

void CMoveManager::SetPipeAttempts(int attempts) { g_attempts = attempts; }

void CMoveRequestHandler::AddError(gloox::Tag* item, const std::string& text) { new gloox::Tag(item, "error", text); }

bool CMoveRequestHandler::Handle() {
    const gloox::Tag* request = Element();
    const gloox::Tag* msg = Find(message_, "message");
    if (!msg || GetUserAccessType(msg->findAttribute("from")) != 0) throw RequestException("Insufficient privileges");
    std::unique_ptr<gloox::Tag> reply(new gloox::Tag("dicomCMoveResponse"));
    for (const gloox::Tag* item : request->findChildren("moveItem")) {
        gloox::Tag* copy = item->clone();
        reply->addChild(copy);
        const gloox::Tag* dest = item->findChild("destAETitle");
        if (!dest) {
            AddError(copy, "destAETitle tag required.");
            copy->addAttribute("success", "N");
            continue;
        }
        std::string title = dest->cdata(), host, port;
        if (!GetConnectInfoFromAETitle(title, host, port)) {
            AddError(copy, "AETitle '" + title + "' not found.");
            copy->addAttribute("success", "N");
            continue;
        }
        int level = -1;
        for (int l = 0; l < 3 && level < 0; ++l)
            if (item->findChild(kLevelNames[l])) level = l;
        if (level < 0) {
            AddError(copy, "study, series, or image tag required.");
            copy->addAttribute("success", "N");
            continue;
        }
        bool sent = false;
        try {
            sent = PrepareAndSendMoveRequest(copy, title, host, port, item->findChild(kLevelNames[level])->cdata(), level);
        } catch (const RequestException& e) {
            // Items handed over already are moving: the reply still lists them, and this one
            // carries the reason instead of the whole command failing.
            AddError(copy, e.what());
            copy->addAttribute("success", "N");
            continue;
        }
        if (gloox::Tag* levelTag = copy->findChild(kLevelNames[level])) {
            for (const char* counter : {"completed", "remaining", "failed", "warning"}) levelTag->addAttribute(counter, "0");
        }
        copy->addAttribute("success", sent ? "Y" : "N");
    }
    Reply(reply.release());
    return true;
}

bool CMoveRequestHandler::GetConnectInfoFromAETitle(const std::string& aeTitle, std::string& host, std::string& port) {
    const char* me = "CMoveRequestHandler::GetConnectInfoFromAETitle";
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) return false;
    bool found = false;
    try {
        sitebase::odbc::Statement statement(*db);
        std::string sql = "SELECT \"Hostname\", \"Port\" FROM \"Server\" WHERE \"AE Title\" = ?";
        Log::Do(kDebug, me, "Running query: %s", sql.c_str());
        statement.Execute(sql, {aeTitle});
        if (statement.Fetch()) {
            host = statement.Text(1).value_or("");
            port = statement.Text(2).value_or("");
            found = true;
        }
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, me, "Opening db: %s", e.what());
        found = false;
    }
    DatabaseManager::Close_Database(db);
    return found;
}

bool CMoveRequestHandler::PrepareAndSendMoveRequest(gloox::Tag* item, const std::string& aeTitle,
                                                    const std::string& host, const std::string& port,
                                                    const std::string& uid, int level) {
    const char* me = "CMoveRequestHandler::PrepareAndSendMoveRequest";
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) throw RequestException("Unable to access database.");
    static const char* const conditions[] = {"\"Study\".\"StudyInstanceUID\"", "\"Series\".\"SeriesInstanceUID\"",
                                             "\"Image\".\"SOPInstanceUID\""};
    std::string sql =
        "SELECT DISTINCT \"Patient\".\"PatientID\", \"Patient\".\"PatientsName\", \"Study\".\"StudyInstanceUID\", "
        "\"Series\".\"SeriesInstanceUID\", \"Image\".\"SOPInstanceUID\" FROM \"Image\" JOIN \"Study\" ON "
        "\"Study\".\"StudyInstanceUID\" = \"Image\".\"StudyInstanceUID\" JOIN \"Series\" ON "
        "\"Series\".\"SeriesInstanceUID\" = \"Image\".\"SeriesInstanceUID\" JOIN \"Patient\" ON "
        "\"Patient\".\"PatientUID\" = \"Study\".\"PatientUID\" WHERE " +
        std::string(conditions[level]) + " = ? LIMIT 1";
    std::string patientId, patientsName, study, series, sop;
    bool found = false;
    try {
        sitebase::odbc::Statement statement(*db);
        Log::Do(kDebug, me, "Running query: %s", sql.c_str());
        statement.Execute(sql, {uid});
        if (statement.Fetch()) {
            found = true;
            patientId = statement.Text(1).value_or("");
            patientsName = statement.Text(2).value_or("");
            study = statement.Text(3).value_or("");
            if (level >= 1) series = statement.Text(4).value_or("");
            if (level == 2) sop = statement.Text(5).value_or("");
        }
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, me, "Opening db: %s", e.what());
        DatabaseManager::Close_Database(db);
        throw RequestException();
    }
    DatabaseManager::Close_Database(db);
    if (!found) {
        AddError(item, kNotFound[level]);
        return false;
    }
    bool moved = false;
    try {
        moved = CMoveManager::Move(level, aeTitle, host, port, patientsName, patientId, study, series, sop);
    } catch (...) {
        moved = false;
    }
    if (!moved) AddError(item, std::string("Internal error while attempting to move ") + kLevelNames[level] + ".");
    return moved;
}

bool CMoveManager::Move(int level, const std::string& aeTitle, const std::string& host, const std::string& port,
                        const std::string& patientsName, const std::string& patientId, const std::string& studyUid,
                        const std::string& seriesUid, const std::string& sopUid) {
    const char* me = "CMoveManager::Move";
    if (!StartKorviaServer()) {
        Log::Do(kError, me, "Unable to start Korvia Server Service.");
        return false;
    }
    Log::Do(kTrace, me, "Creating object to send to service.");
    studyservices::CRequestObjectInfo request(aeTitle, host, port, "NO", kLevelTexts[level], "MEDIUM", patientsName,
                                              patientId, studyUid, seriesUid, sopUid, "NO");
    std::string xml;
    if (!request.PackageSendingObject(xml)) {
        Log::Do(kError, me, "Failed to package sending object.");
        return false;
    }
    Log::Do(kDebug, me, "Successfully packaged send object.");
    Log::Do(kTrace, me, "Creating named pipe.");
    int attempts = g_attempts;
    for (int i = 0; i < attempts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sitebase::CKorviaNamedPipe pipe(sitebase::PIPE_CLIENT);
        if (pipe.SendRequest(xml)) {
            Log::Do(kDebug, me, "Successfully sent CMove request through the named pipe.");
            return true;
        }
        if (!pipe.Reply().empty()) {
            Log::Do(kError, me, "The image receiver refused the CMove request: %s", pipe.Reply().c_str());
            return false;
        }
    }
    Log::Do(kError, me, "Failed to send CMove request through named pipe.");
    return false;
}

bool CMoveManager::StartKorviaServer() {
    const char* me = "CMoveManager::StartKorviaServer";
    std::string program = sitebase::ProgramPath("ImageReceiver.exe");
    if (program.find('"') == std::string::npos) program = "\"" + program + "\"";
    std::string storage = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    std::string command = program + " -s -y " + sitebase::GetRegLocalMachineStr("Port", 1) + " " +
                          sitebase::GetRegLocalMachineStr("AE Title", 1) + " \"" + storage + "\"";
    Log::Do(kDebug, me, "Executing command line: %s", command.c_str());
    if (!sitebase::StartProcess(command)) {
        Log::Do(kError, me, "Korvia Server failed to start.");
        return false;
    }
    return true;
}

}  // namespace korvia::relay
