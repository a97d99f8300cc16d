// Uploads one local file to an FTP server without blocking the caller: a connection thread logs
// in, an upload thread sends the file in 10,240-byte chunks; the caller polls the status and may
// cancel. Over TLS unless the connection says otherwise, so that the password and the data do not
// cross the network in the clear. One worker at a time; the object waits for it before it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvia::viewer::volumeview {

enum TransferState : int {
    FT_IDLE = 0, FT_CONNECTING = 1, FT_PREPARING = 2, FT_SENDING = 3, FT_FAILED = 5, FT_STARTED = 6,
    // A cancelled upload: not a success; the partial remote file was removed.
    FT_CANCELLED = 7,
};

struct TransferStatus {
    int state = FT_IDLE;
    double done = 0;
    double remaining = 0;
};

struct TransferConnection {
    std::string server;  // host, or host:port
    std::string user, password, remoteFolder, localFolder;
    bool requireTls = true;  // explicit TLS on the control and data connections
};

class CFileTransfer {
public:
    static constexpr unsigned kChunk = 10240;

    CFileTransfer();
    virtual ~CFileTransfer();
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    void SetConnection(const TransferConnection& connection);
    bool Connect(bool wait);
    bool Upload(const std::string& name, bool wait);
    bool WaitForWorker();
    TransferStatus GetStatus() const;
    // A failure's text, consumed (the state goes back to idle); false when none.
    bool GetError(std::string& text);
    bool IsOpen() const { return open_.load(); }
    // Cancels a running upload and waits for the worker, then closes the connection.
    void Close();
    void Cancel() { cancel_ = true; }

private:
    struct Curl;
    void SetStatus(int state, double done = 0, double remaining = 0);
    void Fail(const std::string& text);
    bool Start(void (CFileTransfer::*work)());
    void ConnectWorker();
    void UploadWorker();
    std::string Url(const std::string& name) const;

    TransferConnection connection_;
    std::string name_;
    std::unique_ptr<Curl> curl_;
    std::thread worker_;
    mutable std::mutex statusLock_;
    TransferStatus status_;
    std::string error_;
    std::atomic<bool> open_{false};
    std::atomic<bool> cancel_{false};
};

}  // namespace korvia::viewer::volumeview
