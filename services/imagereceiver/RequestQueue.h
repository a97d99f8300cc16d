// The receiver's queue of send and retrieve requests from the request pipe, in order of arrival.
// The pipe monitor appends, the main thread picks, gives back and removes; all under one lock.
// Requests still queued when the receiver stops are written to <run>/send-queue/ and read back
// at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace korvia::services {

struct ServerShared;

// One parsed request: the move provider's request object behind a small interface.
class SendRequest {
public:
    virtual ~SendRequest() = default;
    // Equal requests are queued once.
    virtual bool Equals(const SendRequest& other) const = 0;
    // Carries the request out; true when it succeeded. Runs on a sending thread.
    virtual bool CarryOut(const ServerShared& shared) = 0;
};

// Turns a request text into a request; null when the text does not parse.
using RequestParser = std::function<std::unique_ptr<SendRequest>(const std::string& text)>;

struct QueuedRequest {
    std::string text;
    std::unique_ptr<SendRequest> request;
    bool inProgress = false;
};

class RequestQueue {
public:
    // False (and the request dropped) when an equal one is queued, in progress or not.
    bool Add(std::string text, std::unique_ptr<SendRequest> request);
    // The first request nobody works on, marked in progress; null when there is none.
    QueuedRequest* TakeNext();
    void GiveBack(QueuedRequest* request);
    // Whether a request nobody works on is queued.
    bool HasWaiting();
    void Remove(QueuedRequest* request);
    std::size_t Size();

    // Writes the texts of the queued requests, one file each, replacing what the folder held.
    void Save(const std::filesystem::path& folder);
    // Queues the requests the folder holds (in their order) and empties it; the number queued.
    int Load(const std::filesystem::path& folder, const RequestParser& parse);

private:
    std::mutex m_lock;
    std::list<QueuedRequest> m_requests;
};

// Where the receiver keeps its queue between runs.
std::filesystem::path SendQueueFolder();

}  // namespace korvia::services
