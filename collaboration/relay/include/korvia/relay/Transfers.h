// Outgoing SOCKS5 bytestreams: each transfer is requested from the peer, connected to the stream
// host the peer chose by the connect thread, and fed from a bounded block queue in pieces of at
// most 1,024 bytes by the connection's main loop. At most 6 transfers send at once; a producer
// waits while more than 16 MiB are queued on its transfer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvia::relay {

// The bytestream an item sends over (the connection's SOCKS5 stream; tests give their own).
class TransferStream {
public:
    virtual ~TransferStream() = default;
    virtual const std::string& Sid() const = 0;
    virtual bool Connect() = 0;  // to the stream host the peer chose
    virtual bool IsOpen() const = 0;
    virtual bool Send(const std::string& data) = 0;
    virtual void Receive() = 0;  // processes the peer's close and errors
    virtual void Close() = 0;
};

// Why a transfer ended before its last block.
enum class TransferEnd {
    CutOff,       // the stream closed or failed while sending, or the station stopped
    NotAccepted,  // the destination never accepted the bytestream
    TooMany,      // too many transfers were waiting to be accepted
};

class FileTransferItem {
public:
    static constexpr std::size_t kRoom = 16777216;
    static constexpr std::size_t kPiece = 1024;
    // What one pass of the main loop sends of one transfer, in pieces: a piece a pass would
    // cap a stream at a kilobyte per turn of the loop.
    static constexpr std::size_t kPass = 256 * 1024;

    explicit FileTransferItem(std::string sid);
    ~FileTransferItem();
    const std::string& Sid() const { return sid_; }
    void SetBytestream(std::unique_ptr<TransferStream> stream);
    // Producer side: false once the transfer has failed (the block is then dropped).
    bool AddDataBlock(std::string block);
    void FinishedAddingBlocks();
    bool IsFinishedAdding() const { return finished_; }
    bool HasFailed() const { return failed_; }
    bool Connect();
    void CloseStream();
    void Fail(TransferEnd why = TransferEnd::CutOff);
    // Called once when the transfer fails, from whichever thread saw it fail; at once when it
    // failed before the handler was set.
    void SetFailureHandler(std::function<void(TransferEnd)> handler);
    // Producer side: waits until the destination accepted the bytestream; false when the
    // transfer failed first. Nothing need be made for a stream that may never open.
    bool WaitUntilAccepted();
    // The same without a waiting thread: `then` is called once, when the bytestream is accepted
    // or the transfer failed (at once when either happened), from whichever thread saw it.
    void WhenSettled(std::function<void()> then);
    bool Accepted();
    // Every block was handed to the stream after the last was added: the series went out whole,
    // and a failure now (the station stopping, the peer closing) is no cut.
    bool IsWhole() const { return whole_; }
    // One step on the connection thread; false when the item is done.
    bool SendAndRecv();
    std::size_t QueuedBytes();
    std::chrono::steady_clock::time_point Created() const { return created_; }
    static void SetTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds producerWait);

private:
    void PopDataBlock();
    std::string sid_;
    std::mutex lock_;
    std::condition_variable room_;
    std::deque<std::string> blocks_;
    std::string current_;
    std::size_t position_ = 0;
    std::size_t queued_ = 0;
    std::atomic<bool> finished_{false}, failed_{false}, whole_{false};
    std::function<void()> settled_;  // under lock_
    void Settle();
    // Whether the last block was handed over; then the failure handler is dropped (untold).
    bool AllHandedOver();
    bool wasOpen_ = false;  // the stream opened once: closing before the end cuts the transfer
    bool accepted_ = false;  // under lock_
    TransferEnd end_ = TransferEnd::CutOff;  // under lock_, once failed
    std::function<void(TransferEnd)> onFailure_;  // under lock_
    std::chrono::steady_clock::time_point created_, lastActivity_;
    std::unique_ptr<TransferStream> stream_;
};

class FileTransferStore {
public:
    static constexpr int kMaxActive = 6;
    // Requests not yet accepted, beyond which a new one fails at once.
    static constexpr std::size_t kMaxPending = 16;
    // The connection's request for a bytestream to `jid` under `sid`; false when refused.
    static void SetRequester(std::function<bool(const std::string& jid, const std::string& sid)> requester);
    static void Initialize();
    static void Shutdown();
    // The new item ("SID<n>"), the bytestream negotiated in the background.
    static std::shared_ptr<FileTransferItem> RequestBytestream(const std::string& jid);
    // The peer accepted: the item goes to the send queue; an unknown sid's stream is closed.
    static void Accepted(std::unique_ptr<TransferStream> stream);
    static void ConnectNext();
    // One pass of the main loop.
    static void send();
    static std::size_t ActiveCount();
    static std::size_t QueuedCount();
    // Fails every transfer not yet done (the station is stopping), so each requester is told.
    static void FailAll();
    static std::size_t PendingCount();
    // Drops every transfer (at shutdown, before the connection goes).
    static void Clear();
};

}  // namespace korvia::relay
