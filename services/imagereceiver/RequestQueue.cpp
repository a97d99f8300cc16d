/*
 * Holds requests in a list guarded by one mutex and, once Load has set a folder, mirrors them on
 * disk as numbered files. Add writes a request's file before the request joins the list, and
 * Remove deletes both. TakeNext lends a pointer into the list, which the borrower returns through
 * GiveBack or Remove. RecordSent appends to a second file beside the request's own, and the next
 * run's Load turns that list back into a set.
 */
#include "RequestQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "korvia/platform/DataRoot.h"

namespace korvia::services {

namespace fs = std::filesystem;

namespace {

// Writes `text` to `file` whole, on disk before it returns true.
bool WriteDurably(const fs::path& file, const std::string& text) {
    fs::path part = file.string() + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = true;
    // A short write continues where it stopped: if 4 of 10 bytes go out, the next call offers the
    // remaining 6. Zero bytes written counts as failure, so the loop cannot spin.
    for (std::size_t done = 0; written && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    std::error_code ec;
    // The rename comes last, so a name ending in .xml appears only with its full text behind it.
    if (written) fs::rename(part, file, ec);
    if (!written || ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

fs::path SentList(const fs::path& file) {
    fs::path list = file;
    return list.replace_extension(".sent");
}

void Forget(const fs::path& file) {
    if (file.empty()) return;
    std::error_code ec;
    // The list goes first. Left behind alone, it could be taken for the list of a later request
    // that gets the same number.
    fs::remove(SentList(file), ec);
    fs::remove(file, ec);
}

}  // namespace

RequestQueue::Added RequestQueue::Add(std::string text, std::unique_ptr<SendRequest> request) {
    if (!request) return Added::Duplicate;
    // Held across the comparison, the write and the append, so two equal requests cannot both get
    // in.
    std::lock_guard<std::mutex> hold(m_lock);
    for (const QueuedRequest& queued : m_requests) {
        if (queued.request->Equals(*request)) return Added::Duplicate;
    }
    fs::path file;
    if (!m_folder.empty()) {
        char name[32];
        // Zero padding makes name order match arrival order when Load sorts: 7 becomes 000007.xml,
        // ahead of 000012.xml.
        std::snprintf(name, sizeof name, "%06u.xml", m_next++);
        file = m_folder / name;
        std::error_code ec;
        fs::create_directories(m_folder, ec);
        if (!WriteDurably(file, text)) return Added::NotKept;
    }
    m_requests.push_back(QueuedRequest{std::move(text), std::move(request), false, std::move(file), {}});
    return Added::Queued;
}

QueuedRequest* RequestQueue::TakeNext() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (QueuedRequest& queued : m_requests) {
        if (!queued.inProgress) {
            queued.inProgress = true;
            // The pointer outlives the lock: a std::list never moves its elements, so it stays
            // valid until Remove erases this one.
            return &queued;
        }
    }
    return nullptr;
}

bool RequestQueue::HasWaiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    return std::any_of(m_requests.begin(), m_requests.end(), [](const QueuedRequest& q) { return !q.inProgress; });
}

void RequestQueue::GiveBack(QueuedRequest* request) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The request keeps its place in the list, so it goes out again before later arrivals.
    request->inProgress = false;
}

void RequestQueue::Remove(QueuedRequest* request) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.remove_if([&](const QueuedRequest& queued) {
        if (&queued != request) return false;
        Forget(queued.file);
        return true;
    });
}

void RequestQueue::RecordSent(QueuedRequest* request, const std::string& file) {
    // only the request's own sending thread writes its list; a line is whole or not there
    if (request->file.empty()) return;
    int fd = ::open(SentList(request->file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Sending goes on without the record; the file is then missing from the list a later Load
    // reads.
    if (fd < 0) return;
    std::string line = file + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::size_t RequestQueue::Size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.size();
}

int RequestQueue::Load(const fs::path& folder, const RequestParser& parse) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_folder = folder;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".xml") files.push_back(path);
        else if (path.extension() == ".part") fs::remove(path, ec);  // never answered
    }
    std::sort(files.begin(), files.end());
    int queued = 0;
    for (const fs::path& file : files) {
        unsigned number = static_cast<unsigned>(std::strtoul(file.stem().c_str(), nullptr, 10));
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::unique_ptr<SendRequest> request = parse(text.str());
        std::set<std::string> sent;
        std::ifstream list(SentList(file));
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) sent.insert(line);
        std::lock_guard<std::mutex> hold(m_lock);
        // Numbering continues past every file found, dropped ones included: after 000041.xml the
        // next is at least 42.
        m_next = std::max(m_next, number + 1);
        bool equal = request && std::any_of(m_requests.begin(), m_requests.end(),
                                            [&](const QueuedRequest& q) { return q.request->Equals(*request); });
        if (!request || equal) {
            Forget(file);
            continue;
        }
        m_requests.push_back(QueuedRequest{text.str(), std::move(request), false, file, std::move(sent)});
        ++queued;
    }
    return queued;
}

fs::path SendQueueFolder() { return platform::FolderPath(platform::Folder::Run) / "send-queue"; }

}  // namespace korvia::services
