#include "korvia/studyservices/StoreJournal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "ReceiverParts.h"
#include "StoreParts.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Database.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".journal";
// Cleared files are cut back once they grow past this, not at every filed image.
constexpr std::size_t kCutBack = 64 * 1024;

// The process id a journal's name begins with; 0 when it does not.
pid_t OwnerOf(const std::string& name) {
    pid_t pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return c == '.' ? pid : 0;
        pid = pid * 10 + (c - '0');
    }
    return 0;
}

bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Temporary files of `pid` in `folder`: "<SOP>.dcm.<pid>.<association>.part".
void RemoveTemporaries(const fs::path& folder, pid_t pid) {
    const std::string mark = ".dcm." + std::to_string(pid) + ".";
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
        if (name.find(mark) == std::string::npos) continue;
        std::error_code removed;
        if (fs::remove(it->path(), removed))
            KV_LOG("StoreJournal::Recover: removed the unfinished file %s.", it->path().c_str());
    }
}

// Moves an answered temporary file, when it is still there, to `file`, making its folders.
void Place(const std::string& temporary, const std::string& file) {
    std::error_code ec;
    if (!fs::is_regular_file(temporary, ec)) return;
    fs::create_directories(fs::path(file).parent_path(), ec);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        KV_LOG("StoreJournal::Recover: Unable to move %s to %s (error %d).", temporary.c_str(), file.c_str(), errno);
}

// The journals of this process's associations that are still going on.
std::mutex g_openLock;
std::set<std::string> g_open;

// Whether the index answers a plain statement on the updater's connection.
bool Answers(studyindex::DatabaseUpdater& updater) {
    try {
        updater.ExecuteCommand("SELECT 1");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// How long an answered file the index refused waits for its next try while the receiver runs.
constexpr auto kRefusedRetry = std::chrono::minutes(1);

// Writes the journal again with only `files`, whole or not at all.
bool KeepOnly(const fs::path& journal, const std::vector<std::string>& files) {
    std::string text;
    for (const std::string& file : files) text += "S " + file + "\n";
    const std::string fresh = journal.string() + ".new";
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    bool written = store::WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(fresh.c_str(), journal.c_str()) == 0) return true;
    ::unlink(fresh.c_str());
    return false;
}

}  // namespace

fs::path StoreJournal::Folder() { return platform::DataRoot() / "unindexed"; }

StoreJournal::StoreJournal(int associationID) {
    // the association ID alone can come again in a long-running process
    static std::atomic<unsigned> serial{0};
    path_ = (Folder() / (std::to_string(::getpid()) + "." + std::to_string(associationID) + "." +
                         std::to_string(++serial) + kSuffix))
                .string();
    std::lock_guard<std::mutex> hold(g_openLock);
    g_open.insert(path_);
}

StoreJournal::~StoreJournal() {
    {
        std::lock_guard<std::mutex> hold(g_openLock);
        g_open.erase(path_);
    }
    if (fd_ < 0) return;
    ::close(fd_);
    if (outstanding_ == 0 && !broken_) ::unlink(path_.c_str());
}

bool StoreJournal::Open() {
    if (fd_ >= 0) return true;
    if (broken_) return false;
    try {
        platform::CreateFolders(Folder(), 0770);
    } catch (const std::exception&) {
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0660);
    if (fd_ < 0) {
        KV_LOG("StoreJournal: Unable to open %s (error %d).", path_.c_str(), errno);
        broken_ = true;
        return false;
    }
    return true;
}

bool StoreJournal::Note(const std::string& text) {
    if (!Open()) return false;
    if (!store::WriteAll(fd_, text.data(), text.size())) {
        KV_LOG("StoreJournal: Unable to write to %s (error %d).", path_.c_str(), errno);
        broken_ = true;  // a part line may be there: the file stays for the next start as it is
        return false;
    }
    size_ += text.size();
    return true;
}

bool StoreJournal::Writing(const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock_);
    if (broken_) return false;
    // an association writes in its spare's series folder and in the storage folder by turns
    if (!folders_.contains(folder)) {
        std::string text;
        text.reserve(folder.size() + 3);
        text.append("F ", 2).append(folder).append(1, '\n');
        if (!Note(text)) return false;
        folders_.insert(folder);
    }
    // outstanding from here: the journal is not cut back (its "F" line lost) while the
    // temporary file is being written
    ++outstanding_;
    return true;
}

bool StoreJournal::Answering(const std::string& temporary, const std::string& file) {
    std::lock_guard<std::mutex> hold(lock_);
    // the file's folder, where the next temporary file mostly goes, is noted in the same write
    std::string folder = FolderOf(file);
    const bool noting = !folders_.contains(folder);
    // built in place: a chain of + makes a string for each step
    std::string text;
    text.reserve(temporary.size() + file.size() + folder.size() + 9);
    // a file already in its place needs no "P" line
    if (!temporary.empty()) text.append("P ", 2).append(temporary).append(1, '\n');
    text.append("S ", 2).append(file).append(1, '\n');
    if (noting) text.append("F ", 2).append(folder).append(1, '\n');
    if (!Note(text)) return false;
    if (noting) folders_.insert(std::move(folder));
    return true;
}

void StoreJournal::Filed() {
    std::lock_guard<std::mutex> hold(lock_);
    if (outstanding_ > 0) --outstanding_;
    // with nothing outstanding no temporary file is being written either: all can go
    if (outstanding_ == 0 && size_ > kCutBack && fd_ >= 0 && !broken_ && ::ftruncate(fd_, 0) == 0) {
        size_ = 0;
        folders_.clear();
    }
}

int StoreJournal::Recover(ReceiverContext& receiver, int applicationID) {
    return Index(receiver, applicationID, false);
}

int StoreJournal::Retry(ReceiverContext& receiver, int applicationID) { return Index(receiver, applicationID, true); }

int StoreJournal::Index(ReceiverContext& receiver, int applicationID, bool running) {
    // one at a time in the process: a retry and a start-up recovery would index the same journals,
    // and so would two receivers' contexts of one process, whose journals share the folder
    static std::mutex one;
    std::lock_guard<std::mutex> only(one);
    bool& unreachableNoted = receiver.Parts().journalRetry.unreachableNoted;
    auto& refusedFiles = receiver.Parts().journalRetry.refused;
    std::error_code ec;
    std::vector<fs::path> journals;
    for (auto it = fs::directory_iterator(Folder(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= std::strlen(kSuffix) || it->path().extension() != kSuffix) continue;
        pid_t owner = OwnerOf(name);
        // a live process's own; our own id at the start can only be a journal of an earlier run,
        // none is made before this; while running, our own are those of ended associations
        if (owner <= 0 || (owner != ::getpid() && Running(owner))) continue;
        if (running && owner == ::getpid()) {
            std::lock_guard<std::mutex> hold(g_openLock);
            if (g_open.contains(it->path().string())) continue;
        }
        journals.push_back(it->path());
    }
    if (journals.empty()) return 0;

    std::unique_ptr<studyindex::DatabaseUpdater> updater;
    try {
        updater = std::make_unique<studyindex::DatabaseUpdater>(receiver.Parts().index,
                                                               sitebase::GetConnectionString(true, false));
    } catch (const std::exception&) {
        // a retry comes every few seconds: the outage is told once
        if (!running || !unreachableNoted)
            KV_LOG("StoreJournal::Recover: the study index cannot be opened; the journals are kept for %s.",
                   running ? "a later try" : "the next start");
        unreachableNoted = running;
        return 0;
    }
    unreachableNoted = false;
    // Every journal's answered files are put in place before any leftover temporary file goes:
    // associations of one process share their folder.
    struct Entries {
        pid_t owner;
        std::set<std::string> folders;
        std::vector<std::string> files;
    };
    std::vector<Entries> entries;
    for (const fs::path& journal : journals) {
        Entries& found = entries.emplace_back(Entries{OwnerOf(journal.filename().string()), {}, {}});
        std::ifstream in(journal);
        std::set<std::string> seen;
        std::string temporary;  // of the "P" line before an "S" line
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 3 || line[1] != ' ' || in.eof()) continue;  // a line cut by the kill
            std::string path = line.substr(2);
            if (line[0] == 'F') {
                found.folders.insert(path);
            } else if (line[0] == 'P') {
                temporary = path;
                continue;
            } else if (line[0] == 'S') {
                // answered: a temporary file still there is whole and goes to its place
                if (!temporary.empty()) Place(temporary, path);
                if (seen.insert(path).second) found.files.push_back(path);
            }
            temporary.clear();
        }
    }
    int indexed = 0;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t j = 0; j < journals.size(); ++j) {
        // this process's temporary files are its running associations' too: each removes its own
        if (!running || entries[j].owner != ::getpid())
            for (const std::string& folder : entries[j].folders) RemoveTemporaries(folder, entries[j].owner);
        bool lost = false;  // the index stopped answering: the journal stays for the next try
        std::vector<std::string> kept;  // answered files the index refused: they wait for a later try
        for (const std::string& file : entries[j].files) {
            std::error_code missing;
            if (!fs::is_regular_file(file, missing)) continue;  // never finished: nothing was answered
            auto refused = refusedFiles.find(file);
            if (running && refused != refusedFiles.end() && now < refused->second) {
                kept.push_back(file);
                continue;
            }
            bool done = false;
            try {
                done = updater->UpdateDatabase(file, applicationID, true);
            } catch (const std::exception&) {
                done = false;
            }
            if (done) {
                ++indexed;
                if (refused != refusedFiles.end()) refusedFiles.erase(refused);
            } else if (!Answers(*updater)) {
                lost = true;
                break;
            } else {
                // told once; tried again now and then, as the site may mend its index meanwhile
                if (refused == refusedFiles.end())
                    KV_LOG("StoreJournal::Recover: Unable to UpdateDatabase(filename = %s); it stays in the journal "
                           "for a later try.",
                           file.c_str());
                refusedFiles[file] = now + kRefusedRetry;
                kept.push_back(file);
            }
        }
        if (lost) {
            KV_LOG("StoreJournal::Recover: the study index stopped answering; %zu journal(s) kept for %s.",
                   journals.size() - j, running ? "a later try" : "the next start");
            break;
        }
        // written again only when it lists more than what waits (a retry finds it as it left it)
        if (kept.empty()) fs::remove(journals[j], ec);
        else if ((kept != entries[j].files || !entries[j].folders.empty()) && !KeepOnly(journals[j], kept))
            KV_LOG("StoreJournal::Recover: Unable to write %s again; it is kept as it was.", journals[j].c_str());
    }
    if (indexed) KV_LOG("StoreJournal::Recover: %d answered image(s) indexed after an unfinished run.", indexed);
    return indexed;
}

}  // namespace korvia::studyservices
