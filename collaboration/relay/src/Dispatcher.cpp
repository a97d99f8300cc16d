/*
 * Takes incoming XMPP stanzas off the caller's hands and runs them as jobs on a fixed set of
 * handler threads. StartMessageHandlerThread queues a stanza, Worker picks it up, and Run has
 * Prepare decrypt it, check the sender and choose a handler. A handler that must wait for
 * something outside is parked with its message and comes back through Unpark. The threads share
 * one Pool, whose lock guards the queue and the table of cancel signals. Initialize has to run
 * before a stanza can be queued; Shutdown ends the intake and signals running jobs to stop.
 */
#include "korvia/relay/Dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "korvia/relay/Envelope.h"
#include "korvia/relay/FileMove.h"
#include "korvia/relay/Move.h"
#include "korvia/relay/Query.h"
#include "korvia/relay/Handlers.h"
#include "korvia/relay/LimitedThread.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Notices.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Requests.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

using Clock = std::chrono::steady_clock;

struct Job;

// A handler whose work waits outside, with what it works on; no thread holds it meanwhile.
struct Parked {
    // The handler keeps a raw pointer into this tag, so the tag is declared first and thereby
    // destroyed last.
    std::unique_ptr<gloox::Tag> message;
    std::unique_ptr<RequestHandler> handler;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::string jobId;
};

struct Job {
    std::unique_ptr<gloox::Tag> message;
    Clock::time_point arrived;
    std::shared_ptr<Parked> resume;  // set: the parked handler's work goes on
};

// The queue, the running table and accepting change only under lock. The cancel signals are
// atomics, because CancelJob and Shutdown set them from other threads while a handler is at work.
struct Pool {
    std::mutex lock;
    std::condition_variable work, idle;
    std::deque<Job> queue;
    std::vector<LimitedThread> threads;
    // A multimap, since two requests may end up with the same job id; the address of the signal
    // tells their entries apart.
    std::multimap<std::string, std::shared_ptr<std::atomic<bool>>> running;  // job id → cancel signal
    // Jobs taken off the queue and still inside Run; parked ones are not counted.
    int busy = 0;
    std::size_t maxQueued = 256;
    bool accepting = false;
};
Pool& P() {
    // Never destroyed: a handler given up at shutdown may still use it while the process ends.
    static Pool& pool = *new Pool;
    return pool;
}

// A failure made while the session is gone is told in the next one.
void Fail(const gloox::Tag* message, const std::string& text) {
    // The answer goes out unencrypted, which needs no public key, so a sender whose command could
    // not be decrypted can still be told.
    Notices::SendOrKeep(PrepareRelayonCommand(new gloox::Tag("FAILURE", text), message, false));
}

// Queues a parked handler's work again, ahead of the messages waiting: its wait is over.
void Unpark(std::shared_ptr<Parked> parked) {
    Pool& p = P();
    {
        std::lock_guard guard(p.lock);
        // Once Shutdown has ended the intake, the parked handler is let go here instead of being
        // resumed.
        if (!p.accepting) return;
        p.queue.push_front(Job{nullptr, Clock::now(), std::move(parked)});
    }
    p.work.notify_one();
}

// Carries one job to its end or to its next wait. A resumed job skips Prepare: its message is
// already decrypted, and its signature, already on record, would be refused as a repeat. It also
// keeps the cancel signal and job id of its first run. What a handler throws becomes a FAILURE
// answer to the sender.
void Run(Job job) {
    Pool& p = P();
    std::shared_ptr<Parked> parked = std::move(job.resume);
    // Moving the owning pointer into a Parked later does not move the tag itself, so this pointer
    // and the handler's own stay valid.
    gloox::Tag* message = parked ? parked->message.get() : job.message.get();
    std::shared_ptr<std::atomic<bool>> cancel = parked ? parked->cancel : std::make_shared<std::atomic<bool>>(false);
    std::string jobId = parked ? parked->jobId : std::string();
    try {
        std::unique_ptr<RequestHandler> handler =
            parked ? std::move(parked->handler) : MessageDispatcher::Prepare(message);
        if (handler && parked) {
            handler->Resume();
        } else if (handler) {
            jobId = handler->JobId();
            {
                // Registered before Handle starts, so that a cancel request arriving while it runs
                // finds the job.
                std::lock_guard guard(p.lock);
                p.running.emplace(jobId, cancel);
            }
            handler->SetCancelSignal(cancel);
            handler->Handle();
        }
        // There is no handler when Prepare has dealt with the message itself or dropped it.
        if (RequestHandler::Waiter waiter = handler ? handler->TakeWaiter() : nullptr) {
            // still cancellable; it goes on, on whichever handler thread is free, once called
            auto waiting = std::make_shared<Parked>();
            waiting->message = parked ? std::move(parked->message) : std::move(job.message);
            waiting->handler = std::move(handler);
            waiting->cancel = cancel;
            waiting->jobId = jobId;
            // Called without the pool's lock: Unpark takes that lock, and a callback made at once
            // on this thread would otherwise deadlock.
            waiter([waiting]() mutable { Unpark(std::move(waiting)); });
            // Leaving here skips the removal below, which is what keeps a parked job in the
            // running table.
            return;
        }
    } catch (const RequestException& e) {
        Log::Do(kDebug, "MessageHandlerThread::Run", "RequestException occurred while calling req->HandleRequest()");
        Fail(message, e.what());
    } catch (...) {
        Log::Do(kWarning, "MessageHandlerThread::Run", "Exception occurred while calling req->HandleRequest()");
        Fail(message, "Internal Server Error");
    }
    // Removes this run's own entry and no other with the same job id. If Prepare threw or gave no
    // handler, nothing was registered and the loop finds no match.
    std::lock_guard guard(p.lock);
    for (auto [it, end] = p.running.equal_range(jobId); it != end; ++it) {
        if (it->second == cancel) {
            p.running.erase(it);
            break;
        }
    }
    // For a resumed job, arrived is the moment Unpark queued it, so the time logged leaves out the
    // wait and the earlier run.
    Log::Do(kProfile, "MessageHandlerThread::Run", "Thread run: %.3f",
            std::chrono::duration<double>(Clock::now() - job.arrived).count());
}

void Worker() {
    Pool& p = P();
    std::unique_lock guard(p.lock);
    for (;;) {
        // Jobs still queued are taken even after the intake has ended; a thread leaves only when
        // it finds the queue empty.
        p.work.wait(guard, [&p] { return !p.queue.empty() || !p.accepting; });
        if (p.queue.empty()) return;
        Job job = std::move(p.queue.front());
        p.queue.pop_front();
        // Raised under the same lock as the pop, so WaitIdle cannot see an empty queue and a zero
        // count while a job is in hand.
        ++p.busy;
        guard.unlock();
        Run(std::move(job));
        guard.lock();
        --p.busy;
        if (p.queue.empty() && p.busy == 0) p.idle.notify_all();
    }
}

}  // namespace

// Keeps the pointer without owning it: the message must outlive the handler. If the request
// element is missing, the job id stays empty and the failure surfaces later, when Element throws.
RequestHandler::RequestHandler(const gloox::Tag* message, const std::string& element)
    : message_(message), element_(element) {
    const gloox::Tag* request = Find(message, "message/Relayon/" + element);
    const gloox::Tag* msg = Find(message, "message");
    if (request && msg) {
        jobId_ = CreateJobId(request->findAttribute("id"), msg->findAttribute("from"));
        Log::Do(kDebug, "RequestHandler::RequestHandler", "Cancel job request JobId: %s", jobId_.c_str());
    } else {
        Log::Do(kError, "RequestHandler::RequestHandler", "Relayon command incorrect. requestTag = %d, messageTag = %d",
                request != nullptr, msg != nullptr);
    }
}

const gloox::Tag* RequestHandler::Element() const {
    const gloox::Tag* request = Find(message_, "message/Relayon/" + element_);
    if (!request) {
        Log::Do(kError, "RequestHandler::Handle", "Tag* %sTag = %d", element_.c_str(), 0);
        throw RequestException();
    }
    return request;
}

// Takes over content, also when no reply can be built. The reply is encrypted if the request was
// signed, and is dropped with a log line when the peer's key is not found.
void RequestHandler::Reply(gloox::Tag* content) {
    gloox::Tag* reply = PrepareRelayonCommand(content, message_, true);
    if (!reply) {
        Log::Do(kError, "KorviaXMPPServer::SendRelayonCommand", "replyMessage null.");
        return;
    }
    Relay::SendJabberMessage(reply);
}

// A second call while the pool is accepting changes nothing. The new threads block on the lock
// held here, so they first look at the queue once accepting is set; before that they would end at
// once.
void MessageDispatcher::Initialize(int threads, int queued) {
    Pool& p = P();
    std::lock_guard guard(p.lock);
    if (p.accepting) return;
    p.accepting = true;
    p.maxQueued = static_cast<std::size_t>(queued);
    for (int i = 0; i < threads; ++i) p.threads.emplace_back(std::function<void()>(Worker));
}

// Owns the message from the first line on, whatever is returned. False means it was discarded,
// either because the pool is not accepting or because the queue is full.
bool MessageDispatcher::StartMessageHandlerThread(gloox::Tag* message) {
    std::unique_ptr<gloox::Tag> owned(message);
    // handled here, in the order stanzas arrive: the handler threads take jobs in any order
    if (Request::HandleInArrivalOrder(owned.get())) return true;
    Pool& p = P();
    {
        std::lock_guard guard(p.lock);
        if (!p.accepting) return false;
        if (p.queue.size() >= p.maxQueued) {
            // A flood must not exhaust the process: the excess is dropped.
            Log::Do(kWarning, "MessageDispatcher::StartMessageHandlerThread", "%d messages waiting; message from %s dropped.",
                    static_cast<int>(p.queue.size()), owned ? owned->findAttribute("from").c_str() : "");
            return false;
        }
        p.queue.push_back(Job{std::move(owned), Clock::now()});
    }
    p.work.notify_one();
    return true;
}

// Returns the handler for a message, or null when nothing is left to do. The order matters:
// answers to own requests come first, then decryption, then the roster check, and only then are
// command elements looked at. Decryption changes the message in place, which is what lets the
// IsMatch calls find the command.
std::unique_ptr<RequestHandler> MessageDispatcher::Prepare(gloox::Tag* message) {
    if (!message) {
        Log::Do(kError, "MessageHandlerThread::Run", "DispatchMessageVector: stanza null.");
        return nullptr;
    }
    // Answers to our own requests (keys, identities) are not commands.
    if (Request::IsTrackedRequest(message) && Request::HandleResponse(message)) return nullptr;
    bool verified = false;
    if (IsEncryptedRelayonCommand(message)) {
        std::string from = message->findAttribute("from");
        if (!DecryptRelayonCommand(message, false)) {
            Log::Do(kWarning, "MessageDispatcher::Prepare", "Failed initial decrypt attempt for user: %s", from.c_str());
            // The second attempt asks the key lookup to refresh, in case the sender's key has
            // changed. The first failure leaves the message untouched, so it can be tried again.
            if (!DecryptRelayonCommand(message, true)) {
                Log::Do(kWarning, "MessageDispatcher::Prepare", "Failed second decrypt attempt for user: %s", from.c_str());
                throw RequestException("Improper Command");
            }
        }
        verified = true;
    }
    if (!verified) {
        if (IdRequestResponse::IsMatch(message)) {
            IdRequestResponse::Handle(message);
            return nullptr;
        }
        // Commands count only when signed: a clear one could come from anyone.
        if (Find(message, "message/Relayon"))
            Log::Do(kWarning, "MessageDispatcher::Prepare", "Unsigned command from %s dropped.",
                    message->findAttribute("from").c_str());
        return nullptr;
    }
    // A valid signature proves who sent it, not that they may ask: only the roster's users may.
    if (!KorviaRoster::IsRosterMember(message->findAttribute("from"))) {
        Log::Do(kWarning, "MessageDispatcher::Prepare", "Command from %s, who is not on the roster, refused.",
                message->findAttribute("from").c_str());
        throw RequestException("Insufficient privileges");
    }
    if (PingRequestHandler::IsMatch(message)) return std::make_unique<PingRequestHandler>(message);
    if (Find(message, "message/Relayon/Shutdown")) {
        // Stopping the station is for its own users, not any roster contact.
        if (GetUserAccessType(message->findAttribute("from")) == 0) {
            Relay::Shutdown();
        } else {
            Log::Do(kWarning, "MessageDispatcher::Prepare", "Shutdown from %s without full access refused.",
                    message->findAttribute("from").c_str());
        }
        return nullptr;
    }
    if (DicomTargetRequestHandler::IsMatch(message)) return std::make_unique<DicomTargetRequestHandler>(message);
    if (CancelJobRequestHandler::IsMatch(message)) return std::make_unique<CancelJobRequestHandler>(message);
    if (QuintarRequestHandler::IsMatch(message)) return std::make_unique<QuintarRequestHandler>(message);
    if (CMoveRequestHandler::IsMatch(message)) return std::make_unique<CMoveRequestHandler>(message);
    if (FileMoveRequestHandler::IsMatch(message)) return std::make_unique<FileMoveRequestHandler>(message);
    if (SOCKS5FileMoveRequestHandler::IsMatch(message)) return std::make_unique<SOCKS5FileMoveRequestHandler>(message);
    if (Log::GetLogLevel() == kWarning)
        Log::Do(kWarning, "MessageDispatcher::Prepare", "Unknown message type. msg: %s", message->xml().c_str());
    else
        Log::Do(kWarning, "MessageDispatcher::Prepare", "Unknown message type.");
    return nullptr;
}

// Sets the signal of each job with this id, parked ones included, and returns whether there was
// one. It does not wait: the handler stops when it next looks at its signal.
bool MessageDispatcher::CancelJob(const std::string& jobId) {
    Pool& p = P();
    std::lock_guard guard(p.lock);
    bool found = false;
    for (auto [it, end] = p.running.equal_range(jobId); it != end; ++it) {
        *it->second = true;
        found = true;
    }
    return found;
}

void MessageDispatcher::Shutdown(std::chrono::milliseconds limit) {
    Pool& p = P();
    {
        std::lock_guard guard(p.lock);
        p.accepting = false;
        p.queue.clear();
        // Reaches parked jobs as well, since they stay in the table while they wait.
        for (auto& [id, cancel] : p.running) *cancel = true;
    }
    p.work.notify_all();
    // Every handler has the same time to end; one that is stuck does not hold the exit.
    auto deadline = Clock::now() + limit;
    // The deadline is shared, not given to each thread anew: with a limit of 5 seconds and four
    // threads, the waits together are meant to take 5 seconds, not 20.
    for (auto& thread : p.threads) thread.JoinUntil(deadline);
    p.threads.clear();
    Log::Do(kDebug, "MessageDispatcher::Shutdown", "Shutdown complete. Thread Count: %d", p.busy);
}

// Parked jobs do not hold this up, for they are neither queued nor counted as busy.
void MessageDispatcher::WaitIdle() {
    Pool& p = P();
    std::unique_lock guard(p.lock);
    p.idle.wait(guard, [&p] { return p.queue.empty() && p.busy == 0; });
}

}  // namespace korvia::relay
