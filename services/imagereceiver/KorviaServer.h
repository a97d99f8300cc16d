// CKorviaServer: the image receiver. Its main loop starts one association handler thread per
// connection on the DICOM port, collects the handlers that ended, and carries out the send and
// retrieve requests the request pipe brings, through up to 25 sending threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RequestQueue.h"
#include "ServingSlots.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/services/KorviaProcess.h"
#include "korvia/studyservices/ReceiverContext.h"
#include "korvia/studyservices/StoreRoot.h"

namespace korvia::services {

// What every association handler and sending thread shares with the main thread.
struct ServerShared {
    objects::CDICOMLibrary* library = nullptr;
    studyservices::SingleUseAudit* auditor = nullptr;
    // what the associations' storage shares: kept threads, index connections, buffers
    studyservices::ReceiverContext* receiver = nullptr;
    int loggingLevel = 1;
    platform::NamedEvent* handlerAccept = nullptr;
    platform::NamedEvent* handlerEnd = nullptr;
    platform::NamedEvent* sendingEnd = nullptr;
    // Associations being served: up to "Maximum Connections" + 1 at once.
    ServingSlots* serving = nullptr;
    int maximumConnections = 10;
    // An association that brings no request for this many seconds, or whose request is not over
    // after as many, is aborted: it would hold its slot for good ("DICOM Association Timeout").
    int silentSeconds = 300;
};

// One per incoming connection; touched by its handler (stop, ended) and the main thread.
struct AssociationThreadInfo {
    platform::KeptThreads::Task thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> tookAssociation{false};  // its wait brought an association (or a refusal)
    std::atomic<bool> requestsComing{false};   // it took none, and connections still send their requests
    int applicationID = -1;
};

// One per sending thread; the request stays the queue's.
struct StudySendingThreadInfo {
    std::thread thread;
    std::atomic<bool> ended{false};
    QueuedRequest* request = nullptr;
    bool success = false;
};

// The handler of one association (AssociationHandler.cpp).
void AssociationHandler(AssociationThreadInfo& record, const ServerShared& shared);

class CKorviaServer : public CKorviaProcess {
public:
    static constexpr int kMaxSendingThreads = 25;

    CKorviaServer();
    ~CKorviaServer() override;

    int Run(int argc, char** argv) override;
    bool ParseArguments(int argc, char** argv) override;

private:
    void MonitorSocketAccept();
    void MonitorNamedPipe();
    // `sweep`: started by the timer, not by a connection, to end connections that never associate.
    void StartHandler(bool sweep = false);
    void RemoveFinishedAssociationHandlers();
    void TerminateAssociationHandlerThreads();
    void SpawnRequestThreads();
    void RemoveFinishedSendingThreads();
    void TerminateSendingThreads();
    void StartAudit();
    bool StartLibrary();

    std::string m_port, m_aeTitle, m_imageDirectory;
    std::unique_ptr<objects::CDICOMLibrary> m_library;
    std::unique_ptr<audit::AuditLog> m_auditLog;
    studyservices::SingleUseAudit m_auditor;
    // before the handlers' threads, which it outlives
    studyservices::ReceiverContext m_receiver;
    ServerShared m_shared;
    int m_applicationID = -1;
    ServingSlots m_serving;
    std::optional<platform::NamedEvent> m_socketSignalled, m_socketSignalAccept, m_socketEnd, m_handlerAccept,
        m_handlerEnd, m_pipeEnd, m_pipeSignal, m_sendingEnd;
    std::thread m_socketMonitor, m_pipeMonitor;
    // The handlers' threads are kept for the next connection: each keeps its heap, which then
    // serves handlers only.
    platform::KeptThreads m_handlerThreads;
    std::vector<std::unique_ptr<AssociationThreadInfo>> m_handlers;
    std::vector<std::unique_ptr<StudySendingThreadInfo>> m_senders;
    RequestQueue m_queue;
    int m_listenSocket = -1;
    // When a handler's wait brought nothing, the connection it was started for may stay silent:
    // the toolkit ends such connections only while someone waits, so one more wait follows once
    // their time to associate is over.
    std::optional<std::chrono::steady_clock::time_point> m_sweepAt;

    // Answered images the index did not take wait in their journals; this thread indexes them
    // once the index answers again, without waiting for the next start.
    void RetryJournals();
    std::thread m_journalRetry;
    std::mutex m_retryLock;
    std::condition_variable m_retryWake;
    bool m_retryEnd = false;
};

}  // namespace korvia::services
