#include "KorviaServer.h"

#include <algorithm>
#include <iterator>
#include <cstdarg>
#include <cstring>

#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "dicora/dicora.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Pipe.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/StoreJournal.h"
#include "SendRequests.h"

namespace korvia::services {

using platform::EventReset;
using platform::NamedEvent;
using platform::WaitResult;
using sitebase::Log;
using sitebase::PROCESS;

namespace {

constexpr auto kMainLoopWait = std::chrono::milliseconds(10000);
// How long the pipe's watcher waits for a client before it looks at its end event again: as the
// socket's watcher waits for a connection (it ends no later than that one at a stop).
constexpr auto kPipeWait = std::chrono::milliseconds(1000);
// How often journals left by an outage of the index are tried again.
constexpr auto kJournalRetryPeriod = std::chrono::seconds(2);

void LogLine(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(int category, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log(text, category);
}

std::optional<NamedEvent> MakeEvent(const char* name, EventReset reset) {
    std::error_code error;
    auto event = NamedEvent::Create(name, reset, false, &error);
    if (!event) {
        sitebase::LogSystemError(static_cast<std::uint32_t>(error.value()), PROCESS);
        sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
        sitebase::LogFunctionError("CreateEvent", PROCESS, "s", name);
        sitebase::LogFooter(PROCESS);
    } else {
        event->Reset();  // left set by an earlier run
    }
    return event;
}

}  // namespace

CKorviaServer::CKorviaServer() : CKorviaProcess("Global\\KorviaServerEndEvent", "<Port> <AE Title> <Image Directory>") {
    m_shared.loggingLevel = sitebase::GetRegLocalMachineInt("DICOM Logging Level", 1);
}

CKorviaServer::~CKorviaServer() = default;

bool CKorviaServer::ParseArguments(int argc, char** argv) {
    if (argc != 6) {
        ShowUsage();
        LogLine(PROCESS, "ERROR: %s - Insufficient arguments passed to process", argv[0]);
        return false;
    }
    m_port = argv[3];
    m_aeTitle = argv[4];
    m_imageDirectory = argv[5];
    return true;
}

bool CKorviaServer::StartLibrary() {
    // The answering title is the "AE Title" setting; the command line's is only informative.
    std::string aeTitle = sitebase::GetRegLocalMachineStr("AE Title", 0);
    std::string dictionary = (platform::ShareDir() / "dicora" / "dicora3.dct").string();
    m_library = std::make_unique<objects::CDICOMLibrary>(dictionary.c_str());
    std::string folder = (platform::ShareDir() / "dicora").string();
    if (aeTitle.empty() || !m_library->Initialize(folder.c_str(), aeTitle.c_str())) {
        sitebase::LogFunctionError("Unable to initialize DICOM Library", PROCESS, "");
        std::fprintf(stderr, "ImageReceiver: the DICOM library does not start (is the setting \"AE Title\" set?)\n");
        return false;
    }
    m_applicationID = m_library->GetApplicationID();
    return true;
}

void CKorviaServer::StartAudit() {
    m_auditLog = std::make_unique<audit::AuditLog>();
    m_auditLog->SetSourceID("ImageReceiver.exe");
    m_auditor.auditLog = m_auditLog.get();
    try {
        m_auditLog->Connect();
    } catch (const audit::KorviaException& e) {
        std::string text = "CKorviaServer::Run : Auditor for KorviaServer failed.";
        if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
        if (!e.GetDetail().empty()) text += "\n" + e.GetDetail() + "\n";
        Log(text, PROCESS);
    }
}

int CKorviaServer::Run(int, char**) {
    if (!m_hStopEvent) return 0;
    m_socketSignalled = MakeEvent("Global\\KorviaServerSocketSignalledEvent", EventReset::Auto);
    m_socketSignalAccept = MakeEvent("Global\\KorviaServerSocketSignalAcceptEvent", EventReset::Auto);
    m_socketEnd = MakeEvent("Global\\KorviaServerSocketEndEvent", EventReset::Auto);
    m_handlerAccept = MakeEvent("Global\\KorviaAssociationHandlerAcceptEvent", EventReset::Auto);
    m_handlerEnd = MakeEvent("Global\\KorviaServerAssociationHandlerEndEvent", EventReset::Manual);
    m_pipeEnd = MakeEvent("Global\\KorviaServerNamedPipeEndEvent", EventReset::Auto);
    m_pipeSignal = MakeEvent("Global\\KorviaServerNamedPipeSignalEvent", EventReset::Auto);
    m_sendingEnd = MakeEvent("Global\\KorviaStudySendingEndEvent", EventReset::Auto);
    if (!m_socketSignalled || !m_socketSignalAccept || !m_socketEnd || !m_handlerAccept || !m_handlerEnd ||
        !m_pipeEnd || !m_pipeSignal || !m_sendingEnd) {
        Log("CKorviaServer::Run : Unable to WaitForMultipleObjects.", PROCESS);
        return 0;
    }
    if (!StartLibrary()) return 0;
    // A shared index an earlier build filled is converted before this receiver writes into it or
    // answers from it (a failure is logged; its images then wait in the journal).
    if (sitebase::CDatabase* database = sitebase::OpenDatabase()) {
        studyindex::EnsureConvertedIndex(*database);
        sitebase::CloseDatabase(database);
    }
    // images answered Success by a run that ended before it indexed them
    studyservices::StoreJournal::Recover(m_receiver, m_applicationID);
    StartAudit();
    m_shared.maximumConnections = sitebase::GetRegLocalMachineInt("Maximum Connections", 1);
    m_shared.silentSeconds = sitebase::GetRegLocalMachineInt("DICOM Association Timeout", 1);
    if (m_shared.silentSeconds <= 0) m_shared.silentSeconds = 300;
    m_serving.SetTimeout(std::chrono::seconds(m_shared.silentSeconds));
    // as many as are served, and the few that wait for the next connection: a burst of
    // connections leaves no threads behind
    m_handlerThreads.KeepIdle(m_shared.maximumConnections + 3);
    m_shared.serving = &m_serving;
    m_shared.library = m_library.get();
    m_shared.auditor = &m_auditor;
    m_shared.receiver = &m_receiver;
    m_shared.handlerAccept = &*m_handlerAccept;
    m_shared.handlerEnd = &*m_handlerEnd;
    m_shared.sendingEnd = &*m_sendingEnd;

    // Each C-STORE response is one small packet: without this it waits for the peer's delayed ack.
    DK_Set_Bool_Config_Value(TCPIP_DISABLE_NAGLE, 1);
    char* end = nullptr;
    long port = std::strtol(m_port.c_str(), &end, 10);
    DK_STATUS status = DK_INVALID_PORT_NUMBER;
    if (end != m_port.c_str() && *end == '\0' && port > 0 && port < 65536)
        status = DK_Set_Int_Config_Value(TCPIP_LISTEN_PORT, static_cast<int>(port));
    if (status != DK_NORMAL_COMPLETION) {
        LogLine(PROCESS, "CKorviaServer::Run : Unable to set listen port(%s). Error message = %s.", m_port.c_str(),
                DK_Error_Message(status));
        std::fprintf(stderr, "ImageReceiver: the port \"%s\" of the setting \"Port\" cannot be used\n", m_port.c_str());
        return 0;
    }
    // A port that is taken is reported once, naming the setting, and ends the program.
    status = DK_Get_Listen_Socket(&m_listenSocket);
    if (status != DK_NORMAL_COMPLETION) {
        LogLine(PROCESS, "CKorviaServer::Run : Unable to listen on port %s (setting \"Port\"). Error message = %s.",
                m_port.c_str(), DK_Error_Message(status));
        std::fprintf(stderr, "ImageReceiver: port %s (setting \"Port\") cannot be listened on; is it in use?\n",
                     m_port.c_str());
        return 0;
    }
    // Requests kept from the last run start at once, not at the first idle time-out.
    if (m_queue.Load(SendQueueFolder(), ParseSendRequest) > 0) m_pipeSignal->Set();
    m_socketMonitor = std::thread([this] { MonitorSocketAccept(); });
    m_pipeMonitor = std::thread([this] { MonitorNamedPipe(); });
    m_journalRetry = std::thread([this] { RetryJournals(); });
    sitebase::CProcessManager::SetServerChildCount(0);

    NamedEvent* events[] = {&*m_hStopEvent, &*m_socketSignalled, &*m_handlerEnd, &*m_pipeSignal, &*m_sendingEnd};
    int result = 0;
    try {
        for (;;) {
            auto wait = kMainLoopWait;
            if (m_sweepAt) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_sweepAt - std::chrono::steady_clock::now());
                wait = std::clamp(left, std::chrono::milliseconds(0), wait);
            }
            platform::EventWaitResult woke = platform::WaitForEvents(events, false, wait);
            if (woke.result == WaitResult::TimedOut) {
                if (m_sweepAt && std::chrono::steady_clock::now() >= *m_sweepAt) {
                    m_sweepAt.reset();
                    StartHandler(true);
                }
                SpawnRequestThreads();
                continue;
            }
            if (woke.result != WaitResult::Signaled) {
                Log("CKorviaServer::Run : Unable to WaitForMultipleObjects.", PROCESS);
                break;
            }
            if (woke.index == 0) {
                m_hStopEvent->Reset();
                result = 1;
                break;
            }
            auto serve = [&](int index) {
                switch (index) {
                    case 1: StartHandler(); break;
                    case 2:
                        // Reset before collecting: a handler ending meanwhile sets it again.
                        m_handlerEnd->Reset();
                        RemoveFinishedAssociationHandlers();
                        break;
                    case 3: SpawnRequestThreads(); break;
                    case 4:
                        RemoveFinishedSendingThreads();
                        SpawnRequestThreads();
                        break;
                    default: break;
                }
            };
            serve(woke.index);
            // A wait names the first event set, and while associations come back to back that is
            // always the socket's: ended handlers were never joined (each kept its stack) and
            // send requests never started. The others are looked at on every turn.
            for (int index = 2; index < static_cast<int>(std::size(events)); ++index)
                if (index != woke.index && events[index]->Wait(std::chrono::milliseconds(0)) == WaitResult::Signaled)
                    serve(index);
        }
    } catch (const std::exception&) {
        LogLine(PROCESS, "CKorviaServer::Run : Error code = %d.", errno);
    }

    // both watchers told first: their waits for a client run out side by side
    m_socketEnd->Set();
    m_pipeEnd->Set();
    m_socketMonitor.join();
    m_pipeMonitor.join();
    {
        std::lock_guard<std::mutex> hold(m_retryLock);
        m_retryEnd = true;
    }
    m_retryWake.notify_all();
    m_journalRetry.join();
    TerminateAssociationHandlerThreads();
    TerminateSendingThreads();
    DK_Release_Application(&m_applicationID);
    m_auditor.auditLog = nullptr;
    m_auditLog.reset();
    m_library.reset();
    DK_Library_Release();
    return result;
}

void CKorviaServer::RetryJournals() {
    std::unique_lock<std::mutex> hold(m_retryLock);
    while (!m_retryWake.wait_for(hold, kJournalRetryPeriod, [this] { return m_retryEnd; })) {
        hold.unlock();
        studyservices::StoreJournal::Retry(m_receiver, m_applicationID);
        hold.lock();
    }
}

void CKorviaServer::MonitorSocketAccept() {
    NamedEvent* afterSignal[] = {&*m_socketSignalAccept, &*m_socketEnd};
    while (m_socketEnd->Wait(std::chrono::milliseconds(0)) != WaitResult::Signaled) {
        pollfd watch{m_listenSocket, POLLIN, 0};
        int ready = ::poll(&watch, 1, 1000);
        if (ready <= 0) continue;
        m_socketSignalled->Set();
        platform::EventWaitResult woke = platform::WaitForEvents(afterSignal, false);
        if (woke.result != WaitResult::Signaled || woke.index == 1) return;
    }
}

void CKorviaServer::StartHandler(bool sweep) {
    auto record = std::make_unique<AssociationThreadInfo>();
    record->applicationID = m_applicationID;
    AssociationThreadInfo* raw = record.get();
    record->thread = m_handlerThreads.Run([raw, this] { AssociationHandler(*raw, m_shared); });
    m_handlers.push_back(std::move(record));
    NamedEvent* waitFor[] = {&*m_hStopEvent, &*m_handlerAccept};
    platform::EventWaitResult woke = platform::WaitForEvents(waitFor, false, kMainLoopWait);
    // A stop seen here is seen again by the main loop: put it back.
    if (woke.result == WaitResult::Signaled && woke.index == 0) m_hStopEvent->Set();
    // The toolkit takes in every connection waiting on the port at once and hands them out one
    // per wait: while waits bring associations, or connections it took in are still sending
    // their requests (the listen socket says nothing more of those), the next handler starts
    // without the listen socket saying so. Left to the sweep, a request that came a moment
    // after its wait ended was answered some 30 s late, after most peers give up.
    if (raw->tookAssociation || raw->requestsComing) m_socketSignalled->Set();
    if (sweep) return;  // the socket monitor waits for no answer
    if (!raw->tookAssociation && !raw->requestsComing) {
        int artim = 0;
        if (DK_Get_Int_Config_Value(ARTIM_TIMEOUT, &artim) != DK_NORMAL_COMPLETION || artim <= 0) artim = 30;
        m_sweepAt = std::chrono::steady_clock::now() + std::chrono::seconds(artim + 1);
    }
    m_socketSignalAccept->Set();
}

void CKorviaServer::RemoveFinishedAssociationHandlers() {
    for (size_t i = m_handlers.size(); i-- > 0;) {
        if (!m_handlers[i]->ended) continue;
        m_handlers[i]->thread.join();
        m_handlers.erase(m_handlers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CKorviaServer::TerminateAssociationHandlerThreads() {
    for (size_t i = m_handlers.size(); i-- > 0;) {
        m_handlers[i]->stop = true;
        if (m_handlers[i]->thread.joinable()) m_handlers[i]->thread.join();
        m_handlers.pop_back();
    }
}

void CKorviaServer::MonitorNamedPipe() {
    std::error_code error;
    auto server = platform::PipeServer::Create(sitebase::kSendPipeName, platform::PipeMode::Message,
                                               sitebase::kSendPipeBuffer, &error);
    if (!server) Log("RetrieveRequest -- Failed to Create Name Pipe", PROCESS);
    while (m_pipeEnd->Wait(std::chrono::milliseconds(0)) != WaitResult::Signaled) {
        if (!server) {
            if (m_pipeEnd->Wait(kPipeWait) == WaitResult::Signaled) break;
            continue;
        }
        // a client wakes the wait at once; no looking at the end event every few milliseconds,
        // which woke the receiver two hundred times a second, busy or idle
        platform::PipeStatus status = platform::PipeStatus::Ok;
        auto client = server->Accept(kPipeWait, &status);
        if (!client) {
            // a failing accept (out of descriptors) returns at once: not in a tight loop
            if (status == platform::PipeStatus::Failed && m_pipeEnd->Wait(kPipeWait) == WaitResult::Signaled) break;
            continue;
        }
        std::string text;
        if (client->Receive(text, std::chrono::milliseconds(1000)) != platform::PipeStatus::Ok || text.empty()) {
            client->Close();
            continue;
        }
        text.resize(strnlen(text.data(), text.size()));
        // The writer is told "ACCEPT" only for a request that parsed.
        std::unique_ptr<SendRequest> request = ParseSendRequest(text);
        if (!request) {
            Log("MonitorNamedPipeThread: Unable to parse the study/series sending message from Korvia.", PROCESS);
            client->Close();
            continue;
        }
        // A send to an entity the Server table does not hold is refused to its writer.
        if (std::string refusal = request->Refusal(); !refusal.empty()) {
            Log("MonitorNamedPipeThread: " + refusal + ": the request is refused.", PROCESS);
            client->Send(std::string_view(refusal.c_str(), refusal.size() + 1));
            client->Close();
            continue;
        }
        // Kept before it is answered: a request told "ACCEPT" outlives a kill of the receiver.
        RequestQueue::Added added = m_queue.Add(std::move(text), std::move(request));
        if (added == RequestQueue::Added::NotKept) {
            Log("MonitorNamedPipeThread: Unable to keep the request in " + SendQueueFolder().string() + ".", PROCESS);
            client->Close();
            continue;
        }
        static constexpr char kReply[] = "ACCEPT";
        client->Send(std::string_view(kReply, sizeof kReply));
        client->Close();
        if (added == RequestQueue::Added::Queued) m_pipeSignal->Set();
    }
}

void CKorviaServer::SpawnRequestThreads() {
    if (static_cast<int>(m_senders.size()) >= kMaxSendingThreads) return;
    QueuedRequest* request = m_queue.TakeNext();
    if (!request) return;
    auto record = std::make_unique<StudySendingThreadInfo>();
    record->request = request;
    StudySendingThreadInfo* raw = record.get();
    try {
        record->thread = std::thread([raw, this] {
            try {
                SendProgress progress{&raw->request->sent,
                                      [this, raw](const std::string& file) { m_queue.RecordSent(raw->request, file); }};
                raw->success = raw->request->request->CarryOut(m_shared, progress);
            } catch (const std::exception&) {
                raw->success = false;
            }
            raw->ended = true;
            m_shared.sendingEnd->Set();
        });
    } catch (const std::system_error&) {
        Log("CKorviaServer::SpawnRequestThreads:  Unable to create a thread!", PROCESS);
        m_queue.GiveBack(request);
        return;
    }
    m_senders.push_back(std::move(record));
    // One start per wake-up, but the signals of requests that came together are one wake-up:
    // while requests wait and a sender is free, the loop is woken again.
    if (static_cast<int>(m_senders.size()) < kMaxSendingThreads && m_queue.HasWaiting()) m_pipeSignal->Set();
}

void CKorviaServer::RemoveFinishedSendingThreads() {
    for (size_t i = m_senders.size(); i-- > 0;) {
        if (!m_senders[i]->ended) continue;
        m_senders[i]->thread.join();
        m_queue.Remove(m_senders[i]->request);
        m_senders.erase(m_senders.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CKorviaServer::TerminateSendingThreads() {
    // A sending thread finishes its request first; the request is done then.
    for (size_t i = m_senders.size(); i-- > 0;) {
        if (m_senders[i]->thread.joinable()) m_senders[i]->thread.join();
        m_queue.Remove(m_senders[i]->request);
        m_senders.pop_back();
    }
}

}  // namespace korvia::services
