#include "korvia/relay/Handlers.h"

#include <memory>

#include "korvia/relay/Log.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::relay {

bool PingRequestHandler::Handle() {
    Element();
    Reply(new gloox::Tag("Pong"));
    return true;
}

bool CancelJobRequestHandler::Handle() {
    Element();
    const gloox::Tag* id = Find(message_, "message/Relayon/CancelJobRequest/ID");
    if (!id) {
        Log::Do(kError, "CancelJobRequestHandler::Handle", "Tag* CancelJobRequestTag = %d", 0);
        throw RequestException();
    }
    // Only the sender's own jobs: the job id holds its full address.
    std::string jobId = CreateJobId(id->cdata(), message_->findAttribute("from"));
    Log::Do(kDebug, "CancelJobRequestHandler::Handle", "Cancelling job: %s", jobId.c_str());
    bool found = MessageDispatcher::CancelJob(jobId);
    Log::Do(kDebug, "CancelJobRequestHandler::Handle", found ? "Job cancellation successful." : "Job cancellation failed.");
    auto* reply = new gloox::Tag("CancelJobResponse");
    reply->addAttribute("SUCCESS", found ? "Y" : "N");
    new gloox::Tag(reply, "ID", id->cdata());
    Reply(reply);
    return true;
}

bool DicomTargetRequestHandler::Handle() {
    Element();
    if (GetUserAccessType(message_->findAttribute("from")) != 0) throw RequestException("Insufficient privileges");
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) {
        Log::Do(kError, "DicomTargetRequestHandler::Handle", "OpenDatabase failed.");
        throw RequestException("Unable to open database.");
    }
    std::unique_ptr<gloox::Tag> reply(new gloox::Tag("getDICOMTargetsResponse"));
    try {
        sitebase::odbc::Statement statement(*db);
        std::string sql = "SELECT \"AE Title\", \"Description\" FROM \"Server\"";
        Log::Do(kDebug, "DicomTargetRequestHandler::Handle", "Running query: %s", sql.c_str());
        statement.Execute(sql);
        while (statement.Fetch()) {
            TagBuilder builder(reply.get());
            builder.AddAndSelectTag("DICOMTarget");
            builder.AddTag("AETitle", statement.Text(1).value_or(""));
            builder.AddTag("DisplayName", statement.Text(2).value_or(""));
            if (builder.HasErrors()) throw RequestException();
        }
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, "DicomTargetRequestHandler::Handle", "Opening db: %s", e.what());
        DatabaseManager::Close_Database(db);
        throw RequestException();
    } catch (...) {
        DatabaseManager::Close_Database(db);
        throw;
    }
    DatabaseManager::Close_Database(db);
    Reply(reply.release());
    return true;
}

}  // namespace korvia::relay
