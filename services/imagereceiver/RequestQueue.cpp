#include "RequestQueue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "korvia/platform/DataRoot.h"

namespace korvia::services {

namespace fs = std::filesystem;

bool RequestQueue::Add(std::string text, std::unique_ptr<SendRequest> request) {
    if (!request) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const QueuedRequest& queued : m_requests) {
        if (queued.request->Equals(*request)) return false;
    }
    m_requests.push_back(QueuedRequest{std::move(text), std::move(request), false});
    return true;
}

QueuedRequest* RequestQueue::TakeNext() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (QueuedRequest& queued : m_requests) {
        if (!queued.inProgress) {
            queued.inProgress = true;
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
    request->inProgress = false;
}

void RequestQueue::Remove(QueuedRequest* request) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.remove_if([&](const QueuedRequest& queued) { return &queued == request; });
}

std::size_t RequestQueue::Size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.size();
}

void RequestQueue::Save(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_requests.empty()) return;
    fs::create_directories(folder, ec);
    int number = 0;
    for (const QueuedRequest& queued : m_requests) {
        char name[32];
        std::snprintf(name, sizeof name, "%06d.xml", ++number);
        fs::path file = folder / name;
        fs::path part = folder / (std::string(name) + ".part");
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << queued.text;
            if (!out.flush()) continue;
        }
        fs::rename(part, file, ec);
    }
}

int RequestQueue::Load(const fs::path& folder, const RequestParser& parse) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    int queued = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (Add(text.str(), parse(text.str()))) ++queued;
    }
    fs::remove_all(folder, ec);
    return queued;
}

fs::path SendQueueFolder() { return platform::FolderPath(platform::Folder::Run) / "send-queue"; }

}  // namespace korvia::services
