/*
 * Holds the process-wide state of the relay: its addresses, the hooks for sending and for checking
 * the server, and a few flags and counters. Addresses and hooks sit behind one mutex, while the
 * flags and counters are atomics that can be used without it. Stanzas go out through the hook
 * given to SetSender, and until one is set sending fails. DatabaseManager opens and closes
 * connections and prepares the tables.
 */
#include "korvia/relay/Relay.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "korvia/relay/Log.h"
#include "korvia/relay/Tags.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::relay {
namespace {

// The lock guards all the other fields. It is not recursive, so code that holds it must not call
// the getters below.
struct State {
    std::mutex lock;
    std::string own, bot, pubsub;
    bool fullAccess = false;
    std::function<bool(gloox::Tag*)> sender;
    std::function<bool()> serverCheck;
    int nextId = 0;
};
State& Get() {
    static State state;
    return state;
}

}  // namespace

void Relay::Configure(const std::string& ownJid, const std::string& botJid, const std::string& pubSubJid,
                      bool fullAccessForAll) {
    State& s = Get();
    std::lock_guard guard(s.lock);
    s.own = ownJid;
    s.bot = botJid;
    s.pubsub = pubSubJid;
    s.fullAccess = fullAccessForAll;
}

// Returns a copy, since a reference would be read after the guard is gone. Separate getter calls
// may see values from before and after a Configure.
std::string Relay::OwnJid() {
    std::lock_guard guard(Get().lock);
    return Get().own;
}
std::string Relay::BotJid() {
    std::lock_guard guard(Get().lock);
    return Get().bot;
}
std::string Relay::PubSubJid() {
    std::lock_guard guard(Get().lock);
    return Get().pubsub;
}
std::string Relay::Domain() { return DomainOf(OwnJid()); }
bool Relay::FullAccessForAll() {
    std::lock_guard guard(Get().lock);
    return Get().fullAccess;
}

std::atomic<bool>& Relay::StopFlag() {
    static std::atomic<bool> stop{false};
    return stop;
}

std::atomic<bool>& Relay::Connected() {
    static std::atomic<bool> connected{false};
    return connected;
}

std::atomic<int>& Relay::SessionsLost() {
    static std::atomic<int> lost{0};
    return lost;
}

namespace {
std::atomic<long> g_refusedStanza{0};
}  // namespace

long Relay::RefusedStanzaSize() { return g_refusedStanza; }
void Relay::SetRefusedStanzaSize(long bytes) { g_refusedStanza = bytes; }

// Takes ownership of the stanza in all cases, including when it returns false.
bool Relay::SendJabberMessage(gloox::Tag* stanza) {
    std::unique_ptr<gloox::Tag> owned(stanza);
    if (!owned) return false;
    auto started = std::chrono::steady_clock::now();
    std::function<bool(gloox::Tag*)> sender;
    {
        // Not held while sending: the connection's own lock comes after it in every thread.
        State& s = Get();
        std::lock_guard guard(s.lock);
        if (!s.sender) return false;
        // The hook is copied so that SetSender can replace it during a send. Ids are drawn under
        // the same lock, so threads cannot share one: KVXS_0, then KVXS_1. A stanza with its own
        // id uses up no number.
        sender = s.sender;
        if (owned->findAttribute("id").empty()) owned->addAttribute("id", "KVXS_" + std::to_string(s.nextId++));
    }
    Log::Do(kTrace, "KorviaXMPPServer::SendJabberMessage", "Sending <%s> id %s", owned->name().c_str(),
            owned->findAttribute("id").c_str());
    bool sent = false;
    try {
        // After release() the hook is responsible for the stanza, and owned is null, which is why
        // the name and id are logged earlier.
        sent = sender(owned.release());
    } catch (...) {
        Log::Do(kError, "KorviaXMPPServer::SendJabberMessage", "Exception while sending.");
    }
    Log::Do(kProfile, "KorviaXMPPServer::SendJabberMessage", "Send: %.3f seconds",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return sent;
}

void Relay::SetSender(std::function<bool(gloox::Tag*)> sender) {
    std::lock_guard guard(Get().lock);
    Get().sender = std::move(sender);
}

bool Relay::ServerTookAll() {
    std::function<bool()> check;
    {
        std::lock_guard guard(Get().lock);
        check = Get().serverCheck;
    }
    // Without a check installed the answer is true. The check runs outside the lock, so it may
    // call Relay itself.
    return !check || check();
}

void Relay::SetServerCheck(std::function<bool()> check) {
    std::lock_guard guard(Get().lock);
    Get().serverCheck = std::move(check);
}

// The addresses, the access flag and the count of lost sessions keep their values.
void Relay::ResetForTests() {
    State& s = Get();
    std::lock_guard guard(s.lock);
    s.sender = nullptr;
    s.serverCheck = nullptr;
    s.nextId = 0;
    StopFlag() = false;
    Connected() = false;
    g_refusedStanza = 0;
}

bool DatabaseManager::Initialize() {
    sitebase::EnsureDefaultDataSource();
    sitebase::GetConnectionString(true, true);
    sitebase::CDatabase* database = Open_Database();
    if (!database) return false;
    // The collaboration tables are attempted only once the study index schema is in place.
    bool ok = studyindex::EnsureStudyIndexSchema(*database) && EnsureTables(*database);
    Close_Database(database);
    return ok;
}

sitebase::CDatabase* DatabaseManager::Open_Database() { return sitebase::OpenDatabase(); }

void DatabaseManager::Close_Database(sitebase::CDatabase* database) { sitebase::CloseDatabase(database); }

bool DatabaseManager::EnsureTables(sitebase::CDatabase& database) {
    // The share dialog and the handlers rely on these; an older index may lack them.
    return studyindex::EnsureCollaborationTables(database);
}

}  // namespace korvia::relay
