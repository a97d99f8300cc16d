#include "korvia/relay/Notices.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

namespace fs = std::filesystem;

struct State {
    std::mutex lock;        // the set of files held open
    std::mutex tellLock;    // one teller at a time: a notice goes out once
    std::set<std::string> open;
    std::atomic<int> counter{0};
};
State& S() {
    static State& state = *new State;
    return state;
}

// A new file name of this process in the folder; empty when the folder cannot be made.
std::string NewFile(char kind) {
    std::error_code error;
    fs::path folder = Notices::Folder();
    fs::create_directories(folder, error);
    if (error) {
        Log::Do(kError, "Notices", "The folder %s cannot be made: %s", folder.c_str(), error.message().c_str());
        return "";
    }
    return (folder / (std::string(1, kind) + std::to_string(::getpid()) + "-" + std::to_string(S().counter++) + ".xml"))
        .string();
}

// Written whole or not at all: a station killed while writing leaves no half notice.
bool Write(const std::string& file, const std::string& xml) {
    if (file.empty()) return false;
    std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << xml;
        if (!out.flush()) return false;
    }
    std::error_code error;
    fs::rename(part, file, error);
    return !error;
}

}  // namespace

std::string Notices::Folder() {
    std::string user = UserOf(Relay::OwnJid());
    return (platform::DataRoot() / "relay" / "notices" / (user.empty() ? "station" : user)).string();
}

void Notices::SendOrKeep(gloox::Tag* stanza) {
    std::unique_ptr<gloox::Tag> owned(stanza);
    if (!owned) return;
    std::string xml = owned->xml(), to = owned->findAttribute("to");
    if (Relay::SendJabberMessage(owned.release())) return;
    if (!Write(NewFile('k'), xml)) return;
    Log::Do(kWarning, "Notices::SendOrKeep", "Not connected: the answer to %s is kept for the next session.", to.c_str());
    // the session may have come back while the notice was written, after it told what was kept
    if (Relay::Connected()) TellKept();
}

void Notices::TellKept() {
    State& s = S();
    std::lock_guard tell(s.tellLock);
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(Folder(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".xml") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        {
            std::lock_guard guard(s.lock);
            if (s.open.count(file.string())) continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        gloox::Tag* stanza = TagParser::Parse(text.str());
        if (stanza) {
            Log::Do(kInfo, "Notices::TellKept", "Telling %s what it did not hear before.",
                    stanza->findAttribute("to").c_str());
            if (!Relay::SendJabberMessage(stanza)) return;  // the session went again: next time
        }
        fs::remove(file, error);
    }
}

Notices::Pending::Pending(const gloox::Tag& notice) : file_(NewFile('p')) {
    if (!Write(file_, notice.xml())) {
        Log::Do(kError, "Notices::Pending", "The notice for %s cannot be kept.", notice.findAttribute("to").c_str());
        file_.clear();
        return;
    }
    std::lock_guard guard(S().lock);
    S().open.insert(file_);
}

Notices::Pending::~Pending() { Done(); }

void Notices::Pending::Done() {
    if (file_.empty()) return;
    std::error_code error;
    fs::remove(file_, error);
    std::lock_guard guard(S().lock);
    S().open.erase(file_);
    file_.clear();
}

void Notices::Pending::Tell(gloox::Tag* notice) {
    Done();
    SendOrKeep(notice);
}

}  // namespace korvia::relay
