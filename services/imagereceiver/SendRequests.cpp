#include "SendRequests.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KorviaServer.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/RequestObject.h"

namespace korvia::services {

using studyservices::CMoveRoot;
using studyservices::CreateRootApplicator;
using studyservices::CRequestObjectInfo;

namespace {

constexpr unsigned short kCMoveRsp = 0x8021;

// The queue row the viewer keeps for a retrieve of this study.
sitebase::QUEUEITEM RetrieveRow(const std::string& studyUID) {
    sitebase::QUEUEITEM row{};
    std::snprintf(row.szIdentifier, sizeof row.szIdentifier, "%s", studyUID.c_str());
    std::snprintf(row.szType, sizeof row.szType, "%s", "Receive");
    return row;
}

// Retrieves through `root`: deleting the retrieve's queue row (the network queue's Delete)
// cancels it; a failure is told on the row, which is made when it is not there.
bool Retrieve(CMoveRoot& root, CRequestObjectInfo& request) {
    sitebase::CQueueManager queue;
    const sitebase::QUEUEITEM wanted = RetrieveRow(request.m_strStudyUID);
    // when the retrieve started, as its row tells it; a row made again later keeps this time
    double started = 0;
    if (sitebase::QUEUEITEM row = wanted; sitebase::CQueueManager::GetItem(sitebase::CQueueManager::FindItem(&row), &row))
        started = row.dtAdded;
    sitebase::CQueueManager::TakeCancel(request.m_strStudyUID);  // one of an earlier retrieve
    root.SetCancelCheck([&] { return sitebase::CQueueManager::TakeCancel(request.m_strStudyUID); });
    root.SCUMove(&request);
    root.SetCancelCheck(nullptr);
    if (root.RetrieveResult() == studyservices::DCMDLL_COMPLETED) {
        // A peer that had nothing to send ends its retrieve without a store association: the row
        // the viewer waits on says so instead of staying "Pending".
        if (root.RetrieveSentCount() == 0) {
            sitebase::QUEUEITEM row = wanted;
            const int slot = sitebase::CQueueManager::FindItem(&row);
            if (slot >= 0 && sitebase::CQueueManager::GetItem(slot, &row) && std::strcmp(row.szStatus, "Pending") == 0) {
                sitebase::CQueueManager::SetFromTo(&row, request.m_strRemoteAETitle);
                sitebase::CQueueManager::SetStatus(&row, "Idle");
                sitebase::CQueueManager::SetMessage(&row, request.m_strRemoteAETitle + " sent no images.");
            }
        }
        return true;
    }
    // the row, made when it is not there, failed with `text`
    auto failed = [&](const std::string& text) {
        sitebase::QUEUEITEM row = wanted;
        int slot = -1;
        sitebase::CQueueManager::Add(&row, &slot);
        // deleted meanwhile (the network queue's cancel) and made again by the images that still
        // came, or here: it started when the retrieve did, not at the cancel
        if (started > 0) sitebase::CQueueManager::SetAdded(&row, started);
        sitebase::CQueueManager::SetFromTo(&row, request.m_strRemoteAETitle);
        sitebase::CQueueManager::SetStatus(&row, "Failed");
        sitebase::CQueueManager::SetMessage(&row, text);
        return false;
    };
    if (root.RetrieveCancelled()) {
        // The row (made again by the images that still came) says so, and how far it got.
        if (root.RetrieveTotalCount() <= 0) return failed(std::string(studyservices::kRetrieveCancelledText) + ".");
        return failed(std::string(studyservices::kRetrieveCancelledText) + ": " + std::to_string(root.RetrieveSentCount()) +
                      " of " + std::to_string(root.RetrieveTotalCount()) + " images arrived.");
    }
    std::string text = root.RetrieveFailureText(request.m_strRemoteAETitle);
    sitebase::Log("RequestHandleThread: " + text, sitebase::PROCESS);
    return failed(text);
}

struct Connection {
    sitebase::CDatabase* database = sitebase::OpenDatabase();
    ~Connection() {
        if (database) sitebase::CloseDatabase(database);
    }
};

// A request of the pipe carried out through the move root of its level.
class MoveRequest : public SendRequest {
public:
    bool Parse(const std::string& text) { return m_request.ParseSendingObject(text); }
    bool Equals(const SendRequest& other) const override {
        auto* move = dynamic_cast<const MoveRequest*>(&other);
        return move && m_request == move->m_request;
    }
    bool CarryOut(const ServerShared& shared, const SendProgress& progress) override {
        Connection connection;
        std::unique_ptr<CMoveRoot> root(
            CreateRootApplicator::CreateMoveRoot(m_request.m_strLevel.c_str(), connection.database, shared.library));
        bool success = false;
        try {
            if (root) {
                root->SetAuditor(shared.auditor);
                root->SetSendProgress(progress.alreadySent ? *progress.alreadySent : std::set<std::string>{},
                                      progress.sent);
                if (m_request.m_nRetrieving) {
                    success = Retrieve(*root, m_request);
                } else {
                    success = root->SCPMove(&m_request) == 0;
                }
                return success;
            }
        } catch (const std::exception&) {
        }
        char text[1024];
        std::snprintf(text, sizeof text,
                      "RequestHandleThread: Unable to send patient(ID = %s) to the server(AE title = %s, IP address = "
                      "%s, Port = %s).",
                      m_request.m_strPatientID.c_str(), m_request.m_strRemoteAETitle.c_str(),
                      m_request.m_strHostName.c_str(), m_request.m_strPort.c_str());
        sitebase::Log(text, sitebase::PROCESS);
        return false;
    }

    std::string Refusal() const override {
        if (m_request.m_nRetrieving) return {};
        // a temporary file that is not there was accepted, and then 0 images went
        CRequestObjectInfo request(m_request);
        std::unique_ptr<CMoveRoot> level(CreateRootApplicator::CreateMoveRoot(request.m_strLevel.c_str(), nullptr, nullptr));
        if (level) {
            if (std::string why = level->TemporaryFileRefusal(request); !why.empty()) return "REFUSED: " + why;
        }
        Connection connection;
        if (!connection.database) return {};  // told when the index answers again, at its turn
        CMoveRoot root(connection.database, nullptr);
        if (root.KnownDestination(m_request).value_or(true)) return {};
        return "REFUSED: the destination " + m_request.m_strRemoteAETitle + " at " + m_request.m_strHostName + ":" +
               m_request.m_strPort + " is not in the Server table";
    }

private:
    CRequestObjectInfo m_request;
};

}  // namespace

bool ProcessCMOVERQ(int applicationID, int associationID, int messageID, const char* serviceName, DK_Assoc_Info* info,
                    const ServerShared& shared, bool freeMessage) {
    char level[65] = {};
    DK_STATUS s = DK_Get_Value_To_String(messageID, 0x00080052, sizeof level, level);
    std::unique_ptr<CMoveRoot> root;
    Connection connection;
    if (s != DK_NORMAL_COMPLETION) {
        sitebase::Log(std::string("ProcessCMOVERQ : Unable to query retrieve level! Error message = ") +
                          DK_Error_Message(s) + ".",
                      sitebase::DICOM);
    } else {
        root.reset(CreateRootApplicator::CreateMoveRoot(level, connection.database, shared.library));
        if (!root) sitebase::Log("ProcessCMOVERQ : Unable to CreateMoveRoot!", sitebase::PROCESS);
    }
    if (!root) {
        // A request without a level we serve still gets its answer.
        SendFailureResponse(associationID, serviceName, kCMoveRsp, studyservices::kStatusInvalidDataSet);
        if (freeMessage) DK_Free_Message(&messageID);
        return false;
    }
    root->SetAuditor(shared.auditor);
    std::uint16_t status = 0;
    try {
        status = root->SCPMove(applicationID, associationID, messageID, serviceName, info);
    } catch (const std::exception&) {
        sitebase::Log("ProcessCMOVERQ : Unable to Process C_MOVE_RQ!", sitebase::PROCESS);
        return false;
    }
    // Refused arguments leave the message with the caller, unanswered: answer them here.
    if (status == studyservices::kStatusUnableToProcess) {
        SendFailureResponse(associationID, serviceName, kCMoveRsp, studyservices::kStatusUnableToProcess);
        if (freeMessage) DK_Free_Message(&messageID);
    }
    return true;
}

std::unique_ptr<SendRequest> ParseSendRequest(const std::string& text) {
    auto request = std::make_unique<MoveRequest>();
    if (!request->Parse(text)) return nullptr;
    return request;
}

}  // namespace korvia::services
