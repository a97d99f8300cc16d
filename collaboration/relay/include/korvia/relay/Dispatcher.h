// Incoming messages run as jobs on a bounded pool of handler threads: a verified, decrypted
// command is matched to its handler and answered; a failing handler answers "FAILURE".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gloox/tag.h>

namespace korvia::relay {

class RequestException : public std::runtime_error {
public:
    explicit RequestException(const std::string& text = "Internal Server Error") : std::runtime_error(text) {}
};
class ImproperlyFormattedRequestException : public RequestException {
public:
    using RequestException::RequestException;
};
class RequestMissingTagException : public ImproperlyFormattedRequestException {
public:
    explicit RequestMissingTagException(const std::string& tag)
        : ImproperlyFormattedRequestException("Improperly formatted request: Tag " + tag + " is null or missing.") {}
};

// A command handler: works on the decrypted message, polls `Cancelled` during long work.
class RequestHandler {
public:
    RequestHandler(const gloox::Tag* message, const std::string& element);
    virtual ~RequestHandler() = default;
    virtual bool Handle() = 0;
    static std::string CreateJobId(const std::string& first, const std::string& second) { return first + "|" + second; }
    const std::string& JobId() const { return jobId_; }
    void SetCancelSignal(std::shared_ptr<std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }
    bool Cancelled() const { return cancel_ && *cancel_; }
    // Work that waits on something outside (a stream the peer is to accept) lets its handler
    // thread go: Handle sets a waiter, which is given the call that queues Resume again, to be
    // made once, from any thread, when the wait is over.
    using Waiter = std::function<void(std::function<void()> resume)>;
    Waiter TakeWaiter() { return std::move(waiter_); }
    virtual void Resume() {}

protected:
    void WaitOutside(Waiter waiter) { waiter_ = std::move(waiter); }
    const gloox::Tag* Element() const;  // throws RequestException when missing
    void Reply(gloox::Tag* content);    // encrypted as the request came
    const gloox::Tag* message_;
    std::string element_;
    std::string jobId_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    Waiter waiter_;
};

class MessageDispatcher {
public:
    // `threads` handler threads at most; at most `queued` messages wait for one.
    static void Initialize(int threads = 8, int queued = 256);
    // Takes the message (a copy of the received stanza); false when it was dropped.
    static bool StartMessageHandlerThread(gloox::Tag* message);
    static std::unique_ptr<RequestHandler> Prepare(gloox::Tag* message);
    static bool CancelJob(const std::string& jobId);
    static void Shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Waits until every queued and running job has ended (for tests).
    static void WaitIdle();
};

}  // namespace korvia::relay
