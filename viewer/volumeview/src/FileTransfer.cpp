/*
 * Sends files to an FTP server through libcurl, one operation at a time on a worker thread.
 * Connect tries the login and the folder; Upload is accepted only once that has worked and the
 * state is idle. Both go through Start, and the worker reports its end as idle, failed or
 * cancelled. The two workers share one curl handle without a lock, which works because Start joins
 * the former worker first. Status and error text are guarded by statusLock_, and a cancel travels
 * through the atomic cancel_.
 */
#include "korvia/viewer/volumeview/FileTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <vector>

#include "korvia/platform/Curl.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::volumeview {

namespace fs = std::filesystem;

// Owns the curl handle. Without the library the handle stays null, so a non-null handle also
// proves lib usable in the destructor.
struct CFileTransfer::Curl {
    const platform::CurlCalls* lib = platform::Curl();
    CURL* handle = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Curl() {
        if (lib) handle = lib->easy_init();
    }
    ~Curl() {
        if (handle) lib->easy_cleanup(handle);
    }
};

namespace {

// An empty folder stays empty, so that a name joined to it does not become a path from the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Escapes what a URL path cannot hold as it is.
std::string PathPart(const std::string& text) {
    // Works byte by byte: "a b" becomes "a%20b", and a UTF-8 letter gets one escape per byte. The
    // bytes are unsigned because isalnum must not be given negative values.
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

CFileTransfer::CFileTransfer() : curl_(std::make_unique<Curl>()) {}

// Close joins the worker; destroying a std::thread that is still joinable would end the program.
CFileTransfer::~CFileTransfer() { Close(); }

void CFileTransfer::SetConnection(const TransferConnection& connection) { connection_ = connection; }

void CFileTransfer::SetStatus(int state, double done, double remaining) {
    std::lock_guard lock(statusLock_);
    status_ = TransferStatus{state, done, remaining};
}

TransferStatus CFileTransfer::GetStatus() const {
    std::lock_guard lock(statusLock_);
    return status_;
}

// Text and state change under one lock, so GetError cannot see the failed state with an older
// text.
void CFileTransfer::Fail(const std::string& text) {
    std::lock_guard lock(statusLock_);
    error_ = text.substr(0, 256);
    status_ = TransferStatus{FT_FAILED, 0, 0};
}

// Reading a failure consumes it: the text is handed out and the status goes back to its default.
bool CFileTransfer::GetError(std::string& text) {
    std::lock_guard lock(statusLock_);
    if (status_.state != FT_FAILED) {
        text.clear();
        return false;
    }
    text = error_;
    status_ = TransferStatus{};
    return true;
}

std::string CFileTransfer::Url(const std::string& name) const {
    return "ftp://" + connection_.server + "/" + PathPart(WithSlash(connection_.remoteFolder) + name);
}

bool CFileTransfer::Start(void (CFileTransfer::*work)()) {
    // Assigning to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();  // a worker that has ended
    cancel_ = false;
    // Set before the thread exists, so that a further Connect or Upload is refused at once and the
    // worker's own states are not overwritten.
    SetStatus(FT_STARTED);
    try {
        worker_ = std::thread([this, work] { (this->*work)(); });
    } catch (const std::system_error&) {
        SetStatus(FT_IDLE);
        return false;
    }
    return true;
}

// With wait the result is the worker's success. Without it, true means only that the worker was
// started; the outcome comes through GetStatus and GetError.
bool CFileTransfer::Connect(bool wait) {
    if (GetStatus().state != FT_IDLE) return false;
    if (!curl_->lib) {
        Fail(platform::CurlLoadError());
        return false;
    }
    if (!curl_->handle) return false;
    if (!Start(&CFileTransfer::ConnectWorker)) return false;
    return wait ? WaitForWorker() : true;
}

bool CFileTransfer::Upload(const std::string& name, bool wait) {
    if (!open_.load() || GetStatus().state != FT_IDLE) return false;
    // The worker reads name_ without a lock, so it is written only after the idle test has shown
    // that no operation is under way.
    name_ = name;
    if (!Start(&CFileTransfer::UploadWorker)) return false;
    return wait ? WaitForWorker() : true;
}

bool CFileTransfer::WaitForWorker() {
    if (worker_.joinable()) worker_.join();
    // Both workers set idle last and only on success, so any other state after the join means
    // failure or cancel.
    return GetStatus().state == FT_IDLE;
}

void CFileTransfer::Close() {
    // Raised before the join, so that a running upload stops instead of being awaited to its last
    // byte.
    cancel_ = true;
    // The worker is awaited whatever it does: a blocked send ends with the transfer's own timeouts.
    if (worker_.joinable()) worker_.join();
    open_ = false;
}

void CFileTransfer::ConnectWorker() {
    SetStatus(FT_CONNECTING);
    CURL* c = curl_->handle;
    // Clears the options of the previous transfer, such as the upload mode; libcurl keeps its open
    // connections through a reset.
    curl_->lib->easy_reset(c);
    curl_->lib->easy_setopt(c, CURLOPT_ERRORBUFFER, curl_->error);
    curl_->error[0] = 0;
    // The folder listing's login and change of folder, without a listing.
    curl_->lib->easy_setopt(c, CURLOPT_URL, Url("").c_str());
    curl_->lib->easy_setopt(c, CURLOPT_USERNAME, connection_.user.c_str());
    curl_->lib->easy_setopt(c, CURLOPT_PASSWORD, connection_.password.c_str());
    curl_->lib->easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_->lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, instead of going on
    // without it.
    curl_->lib->easy_setopt(c, CURLOPT_USE_SSL, connection_.requireTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    const CURLcode result = curl_->lib->easy_perform(c);
    if (result != CURLE_OK) {
        std::string format = ViewerText(59495);
        if (format.empty()) format = "Unable to establish an FTP connection to %s\n%s";
        // libcurl may leave the error buffer empty; the general text for the result code is used
        // then.
        const std::string reason = curl_->error[0] ? curl_->error : curl_->lib->easy_strerror(result);
        std::vector<char> text(format.size() + connection_.server.size() + reason.size() + 8);
        std::snprintf(text.data(), text.size(), format.c_str(), connection_.server.c_str(), reason.c_str());
        Fail(text.data());
        return;
    }
    // Set before the idle state, so that a caller who sees idle can upload straight away.
    open_ = true;
    SetStatus(FT_IDLE);
}

namespace {

struct Sending {
    std::ifstream* file;
    std::atomic<bool>* cancel;
    std::uint64_t remaining, sent = 0;
    std::function<void(double, double)> report;
};

// libcurl calls this for the next piece of the file. Returning 0 ends the data, and the abort code
// ends the transfer. A short read aborts too, since the length already announced could no longer
// be met.
std::size_t ReadChunk(char* into, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Sending*>(user);
    if (s.cancel->load()) return CURL_READFUNC_ABORT;
    // The smallest of libcurl's buffer, one chunk and the rest of the file. With room for full
    // chunks, a file of two and a half chunks goes out as one, one and a half; the first two are
    // reported, the last is not.
    const std::uint64_t want = std::min<std::uint64_t>({size * count, CFileTransfer::kChunk, s.remaining});
    if (want == 0) return 0;
    s.file->read(into, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::uint64_t>(s.file->gcount());
    if (got != want) return CURL_READFUNC_ABORT;
    s.remaining -= got;
    s.sent += got;
    // while more than a chunk is left the counts are reported chunk by chunk; the last piece is not
    if (got == CFileTransfer::kChunk && s.remaining > 0) s.report(static_cast<double>(s.sent), static_cast<double>(s.remaining));
    return static_cast<std::size_t>(got);
}

// Called about once a second even while the socket is full: a cancel ends the transfer there.
int CancelCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

void CFileTransfer::UploadWorker() {
    const fs::path local = fs::path(connection_.localFolder.empty() ? "." : connection_.localFolder) / name_;
    SetStatus(FT_PREPARING);
    std::error_code error;
    if (!fs::is_regular_file(local, error)) {
        Fail("File doesn't exist");
        return;
    }
    std::ifstream file(local, std::ios::binary);
    // This size is announced to the server and also limits ReadChunk, so bytes appended to the
    // file later are not sent.
    const std::uint64_t length = fs::file_size(local, error);
    if (!file || error) {
        Fail("The file " + local.string() + " cannot be read.");
        return;
    }
    SetStatus(FT_SENDING, 0, static_cast<double>(length));
    // Lives on this stack frame, as does the file; easy_perform returns only when the transfer is
    // over, so the pointers stay valid for the callback.
    Sending s{&file, &cancel_, length, 0, [this](double done, double remaining) { SetStatus(FT_SENDING, done, remaining); }};
    CURL* c = curl_->handle;
    curl_->lib->easy_reset(c);
    curl_->error[0] = 0;
    const std::string url = Url(name_);
    curl_->lib->easy_setopt(c, CURLOPT_ERRORBUFFER, curl_->error);
    curl_->lib->easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_->lib->easy_setopt(c, CURLOPT_USERNAME, connection_.user.c_str());
    curl_->lib->easy_setopt(c, CURLOPT_PASSWORD, connection_.password.c_str());
    curl_->lib->easy_setopt(c, CURLOPT_USE_SSL, connection_.requireTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_->lib->easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_->lib->easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_->lib->easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kChunk));
    curl_->lib->easy_setopt(c, CURLOPT_READFUNCTION, ReadChunk);
    curl_->lib->easy_setopt(c, CURLOPT_READDATA, &s);
    curl_->lib->easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);  // binary
    // libcurl calls the progress callback only when this is switched off, and CancelCheck depends
    // on it.
    curl_->lib->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_->lib->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CancelCheck);
    curl_->lib->easy_setopt(c, CURLOPT_XFERINFODATA, &cancel_);
    // A stalled server does not hold the worker (and the object that waits for it) for ever.
    curl_->lib->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_->lib->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    const CURLcode result = curl_->lib->easy_perform(c);
    // Tested before the result, because an aborted transfer also returns an error and would be
    // reported as failed. A cancel that arrives just as the file is complete removes it as well.
    if (cancel_.load()) {
        // No partial file is left for the service to take as an order.
        curl_->lib->easy_reset(c);
        // Quote commands run after the login but before the change of folder, so the path names
        // the remote folder itself. It is not escaped, being an FTP command and not a URL.
        curl_slist* commands = curl_->lib->slist_append(nullptr, ("DELE " + WithSlash(connection_.remoteFolder) + name_).c_str());
        curl_->lib->easy_setopt(c, CURLOPT_URL, Url("").c_str());
        curl_->lib->easy_setopt(c, CURLOPT_USERNAME, connection_.user.c_str());
        curl_->lib->easy_setopt(c, CURLOPT_PASSWORD, connection_.password.c_str());
        curl_->lib->easy_setopt(c, CURLOPT_USE_SSL, connection_.requireTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
        curl_->lib->easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_->lib->easy_setopt(c, CURLOPT_QUOTE, commands);
        // The result is ignored: the file may not have been created yet, and the state becomes
        // cancelled either way.
        curl_->lib->easy_perform(c);
        // Freed only now, as libcurl does not copy the list and reads it during the transfer.
        curl_->lib->slist_free_all(commands);
        SetStatus(FT_CANCELLED);
        return;
    }
    if (result != CURLE_OK) {
        Fail(curl_->error[0] ? curl_->error : curl_->lib->easy_strerror(result));
        return;
    }
    SetStatus(FT_IDLE);
}

}  // namespace korvia::viewer::volumeview
