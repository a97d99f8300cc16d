// The receiver's queue of send and retrieve requests from the request pipe, in order of arrival.
// The pipe monitor appends, the main thread picks, gives back and removes; all under one lock.
// Each request is kept in <run>/send-queue/ from before it is answered "ACCEPT" until it is done,
// with the files it has sent so far, so that a receiver killed mid-send carries on with the rest
// at its next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace korvia::services {

struct ServerShared;

// What a request has sent before, and where it tells each file it sends.
struct SendProgress {
    const std::set<std::string>* alreadySent = nullptr;
    std::function<void(const std::string& file)> sent;
};

// One parsed request: the move provider's request object behind a small interface.
class SendRequest {
public:
    virtual ~SendRequest() = default;
    // Equal requests are queued once.
    virtual bool Equals(const SendRequest& other) const = 0;
    // Carries the request out; true when it succeeded. Runs on a sending thread.
    virtual bool CarryOut(const ServerShared& shared, const SendProgress& progress) = 0;
    // Why the request cannot be carried out, told to its writer instead of "ACCEPT"; empty
    // when it can be (or cannot be told yet).
    virtual std::string Refusal() const { return {}; }
};

// Turns a request text into a request; null when the text does not parse.
using RequestParser = std::function<std::unique_ptr<SendRequest>(const std::string& text)>;

struct QueuedRequest {
    std::string text;
    std::unique_ptr<SendRequest> request;
    bool inProgress = false;
    std::filesystem::path file;   // where it is kept; empty when it is not
    std::set<std::string> sent;   // files sent by an earlier run
};

class RequestQueue {
public:
    enum class Added { Queued, Duplicate, NotKept };
    // Duplicate (and the request dropped) when an equal one is queued, in progress or not;
    // NotKept when it could not be written to the folder the queue keeps its requests in.
    Added Add(std::string text, std::unique_ptr<SendRequest> request);
    // The first request nobody works on, marked in progress; null when there is none.
    QueuedRequest* TakeNext();
    void GiveBack(QueuedRequest* request);
    // Whether a request nobody works on is queued.
    bool HasWaiting();
    // A request done: it is forgotten, and so is its kept copy.
    void Remove(QueuedRequest* request);
    std::size_t Size();
    // Keeps that one more file of the request was sent.
    void RecordSent(QueuedRequest* request, const std::string& file);

    // Keeps every request in `folder` from now on, and queues those it holds (in their order,
    // with what they sent); the number queued.
    int Load(const std::filesystem::path& folder, const RequestParser& parse);

private:
    std::mutex m_lock;
    std::list<QueuedRequest> m_requests;
    std::filesystem::path m_folder;
    unsigned m_next = 1;  // number of the next kept file
};

// Where the receiver keeps its queue between runs.
std::filesystem::path SendQueueFolder();

}  // namespace korvia::services
