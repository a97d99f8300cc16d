#include "korvia/relay/Roster.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "korvia/relay/Keys.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/NamedPipeManager.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Requests.h"
#include "korvia/relay/Tags.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::relay {
namespace {

using sitebase::odbc::Statement;

std::mutex rosterLock;
std::vector<KorviaRosterRow>& List() {
    static std::vector<KorviaRosterRow> rows;
    return rows;
}
KorviaRosterRow* Row(const std::string& userGuid) {
    for (auto& row : List())
        if (row.userGuid == userGuid) return &row;
    return nullptr;
}

std::string StatusOf(const KorviaRosterRow& row) {
    if (!row.hasKey) return "No Key";
    return row.online ? "Online" : "Unavailable";
}

void SendPresence(const std::string& user, const std::string* nick, const std::string& status) {
    gloox::Tag presence("Presence");
    new gloox::Tag(&presence, "UserGUID", user);
    if (nick) new gloox::Tag(&presence, "Nick", *nick);
    new gloox::Tag(&presence, "Status", status);
    NamedPipeManager::SendMessage(presence.xml());
}

// Closes the connection whatever happens in between.
struct Connection {
    Connection() : db(DatabaseManager::Open_Database()) {}
    ~Connection() {
        if (db) DatabaseManager::Close_Database(db);
    }
    sitebase::CDatabase* db;
};

void Execute(Statement& statement, const std::string& sql, const std::vector<sitebase::odbc::Value>& values = {}) {
    Log::Do(kDebug, "KorviaRoster", "Executing SQL: %s", sql.c_str());
    statement.Execute(sql, values);
}

std::mutex accessLock;
std::vector<std::pair<std::string, std::string>>& Levels() {
    static std::vector<std::pair<std::string, std::string>> levels;
    return levels;
}

struct Cleaner {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};
Cleaner& TheCleaner() {
    static Cleaner cleaner;
    return cleaner;
}

}  // namespace

void KorviaRoster::FillRoster(const gloox::Tag* result) {
    Log::Do(kTrace, "KorviaRoster::FillRoster", "Filling the roster.");
    const gloox::Tag* query = result ? result->findChild("query", "xmlns", "jabber:iq:roster") : nullptr;
    {
        Connection connection;
        if (!connection.db) {
            Log::Do(kError, "KorviaRoster::FillRoster", "db is null.");
        } else {
            try {
                Statement statement(*connection.db);
                Execute(statement, "DELETE FROM \"XMPPRoster\"");
                if (query) {
                    for (const gloox::Tag* item : query->findChildren("item")) {
                        std::string jid = BareOf(item->findAttribute("jid"));
                        std::string nick = item->findAttribute("name");
                        std::string user = UserOf(jid);
                        if (user.empty()) continue;
                        Execute(statement, "INSERT INTO \"XMPPRoster\" (\"UserGUID\", \"Nick\") VALUES (?, ?)",
                                {user, nick});
                        AddUser(jid, nick);
                        if (!RSAKeyStore::HasKey(user)) {
                            RSAKeyStore::FetchStarted(user);
                            KeyManager::AcquireKey(user);
                        }
                    }
                }
                ClearUntouched();
            } catch (const sitebase::CDBException& e) {
                Log::Do(kError, "KorviaRoster::FillRoster", "%s", e.what());
            } catch (const std::bad_alloc&) {
                Log::Do(kError, "KorviaRoster::FillRoster", "Memory exception occured while trying to open recordset.");
            }
        }
    }
    FetchAccessLevels();
    NamedPipeManager::SendMessage("<RosterRefresh/>");
}

bool KorviaRoster::AddUser(const std::string& jid, const std::string& nick) {
    std::string user = UserOf(jid);
    std::lock_guard guard(rosterLock);
    if (KorviaRosterRow* row = Row(user)) {
        row->nick = nick;
        row->jid = BareOf(jid);
        row->touched = true;
        return true;
    }
    KorviaRosterRow row;
    row.userGuid = user;
    row.jid = BareOf(jid);
    row.nick = nick;
    row.hasKey = RSAKeyStore::HasKey(user);
    row.touched = true;
    List().push_back(row);
    SendPresence(user, &nick, StatusOf(row));
    return true;
}

void KorviaRoster::ClearUntouched() {
    std::lock_guard guard(rosterLock);
    std::erase_if(List(), [](const KorviaRosterRow& row) { return !row.touched; });
    for (auto& row : List()) row.touched = false;
}

void KorviaRoster::FetchAccessLevels() {
    Connection connection;
    if (!connection.db) {
        Log::Do(kError, "KorviaRoster::FetchAccessLevels", "Unable to open database.");
        return;
    }
    try {
        Statement statement(*connection.db);
        std::string sql = "SELECT \"UserGUID\" AS \"XUserGUID\", \"AccessType\" AS \"XAccessType\" FROM \"XMPPAccess\"";
        Log::Do(kDebug, "KorviaRoster::FetchAccessLevels", "Running query: %s", sql.c_str());
        statement.Execute(sql);
        while (statement.Fetch())
            SetUserAccessLevel(statement.Text(1).value_or(""), statement.Text(2).value_or(""));
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, "KorviaRoster::FetchAccessLevels", "Opening db: %s", e.what());
    }
}

std::optional<KorviaRosterRow> KorviaRoster::GetUser(const std::string& userGuid) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    return row ? std::optional(*row) : std::nullopt;
}

bool KorviaRoster::SetUserOnline(const std::string& userGuid, bool online) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    if (!row) return false;
    row->online = online;
    SendPresence(userGuid, nullptr, StatusOf(*row));
    return true;
}

bool KorviaRoster::IsUserOnline(const std::string& userGuid) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    return row && row->online;
}

bool KorviaRoster::SetUserKeyStatus(const std::string& userGuid, bool hasKey) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    if (!row) return false;
    row->hasKey = hasKey;
    SendPresence(userGuid, nullptr, StatusOf(*row));
    return true;
}

bool KorviaRoster::SetUserAccessLevel(const std::string& userGuid, const std::string& level) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    if (!row) return false;
    row->accessLevel = level;
    return true;
}

std::string KorviaRoster::GetUserAccessLevel(const std::string& userGuid) {
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(userGuid);
    return row ? row->accessLevel : std::string();
}

bool KorviaRoster::IsRosterMember(const std::string& jid) {
    std::string bare = BareOf(jid);
    if (bare.empty() || DomainOf(bare) != Relay::Domain()) return false;
    std::lock_guard guard(rosterLock);
    KorviaRosterRow* row = Row(UserOf(bare));
    return row && row->jid == bare;
}

void KorviaRoster::SendRoster() {
    std::lock_guard guard(rosterLock);
    for (const auto& row : List()) SendPresence(row.userGuid, nullptr, StatusOf(row));
}

std::vector<KorviaRosterRow> KorviaRoster::Rows() {
    std::lock_guard guard(rosterLock);
    return List();
}

void KorviaRoster::SetAllOffline() {
    std::lock_guard guard(rosterLock);
    for (auto& row : List()) {
        if (!row.online) continue;
        row.online = false;
        SendPresence(row.userGuid, nullptr, StatusOf(row));
    }
}

void KorviaRoster::Clear() {
    std::lock_guard guard(rosterLock);
    List().clear();
}

int GetUserAccessType(const std::string& fromJid) {
    if (!KorviaRoster::IsRosterMember(fromJid)) return 1;
    if (Relay::FullAccessForAll()) return 0;
    return KorviaRoster::GetUserAccessLevel(UserOf(fromJid)).find('F') != std::string::npos ? 0 : 1;
}

void CleanPatientAccessThread::StartThread() {
    Cleaner& c = TheCleaner();
    if (c.thread.joinable()) return;
    c.stop = false;
    c.thread = std::thread([&c] {
        std::unique_lock guard(c.lock);
        auto wait = std::chrono::milliseconds(20000);
        while (!c.wake.wait_for(guard, wait, [&c] { return c.stop; })) {
            guard.unlock();
            RemoveObsoletePatientAccessData();
            guard.lock();
            wait = std::chrono::milliseconds(600000);
        }
        Log::Do(kDebug, "CleanPatientAccessThread::Run", "CleanPatientAccess Thread complete!");
    });
}

void CleanPatientAccessThread::StopThread() {
    Cleaner& c = TheCleaner();
    {
        std::lock_guard guard(c.lock);
        c.stop = true;
    }
    c.wake.notify_all();
    if (c.thread.joinable()) c.thread.join();
}

bool CleanPatientAccessThread::RemoveObsoletePatientAccessData() {
    Connection connection;
    if (!connection.db) {
        Log::Do(kError, "CleanPatientAccessThread::RemoveObsoletePatientAccessData", "db is null.");
        return false;
    }
    try {
        Statement statement(*connection.db);
        Execute(statement,
                "DELETE FROM \"XMPPPatientAccess\" WHERE NOT EXISTS (SELECT 1 FROM \"Patient\" WHERE "
                "\"Patient\".\"PatientID\" = \"XMPPPatientAccess\".\"PatientID\")");
        return true;
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, "CleanPatientAccessThread::RemoveObsoletePatientAccessData", "Reading recordset: %s", e.what());
        return false;
    }
}

bool AccessLevelStore::AddItem(const std::string& identity, const std::string& level) {
    std::lock_guard guard(accessLock);
    for (const auto& [id, stored] : Levels())
        if (id == identity) return false;
    Levels().emplace_back(identity, level);
    return true;
}

std::string AccessLevelStore::GetItem(const std::string& identity) {
    std::lock_guard guard(accessLock);
    for (const auto& [id, level] : Levels())
        if (id == identity) return level;
    return std::string();
}

void AccessLevelStore::Clear() {
    std::lock_guard guard(accessLock);
    Levels().clear();
}

void IdRequest::SendIdRequest(const std::string& nick, const std::string& level, const std::string& requestId) {
    auto message = std::make_unique<gloox::Tag>("message");
    message->addAttribute("id", requestId);
    message->addAttribute("from", Relay::OwnJid());
    message->addAttribute("to", Relay::BotJid());
    gloox::Tag* relayon = new gloox::Tag(message.get(), "Relayon", "version", "1.0");
    new gloox::Tag(relayon, "nick", nick);
    // the bot's registration with this identity comes after the answer and needs its level
    auto answered = [level](const gloox::Tag* response) { HandleResponse(response, level); };
    Request::Send(message.release(), answered, true);
}

void IdRequest::HandleResponse(const gloox::Tag* message, const std::string& level) {
    if (!message) {
        Log::Do(kError, "IdRequest::HandleResponse", "HandleIdRequestResponse: stanza is null");
        return;
    }
    const gloox::Tag* id = Find(message, "message/Relayon/id");
    const gloox::Tag* expiry = Find(message, "message/Relayon/expiry");
    const gloox::Tag* msg = Find(message, "message");
    if (!id || !expiry || !msg) {
        Log::Do(kError, "IdRequest::HandleResponse", "HandleIdRequestResponse: msgTag: %d, expiryNode: %d, idNode: %d",
                msg != nullptr, expiry != nullptr, id != nullptr);
        return;
    }
    gloox::Tag notice("message");
    notice.addAttribute("id", msg->findAttribute("id"));
    gloox::Tag* response = new gloox::Tag(&notice, "IDResponse");
    new gloox::Tag(response, "ID", id->cdata());
    new gloox::Tag(response, "Expiry", expiry->cdata());
    AccessLevelStore::AddItem(id->cdata(), level);
    NamedPipeManager::SendMessage(notice.xml());
}

bool IdRequestResponse::IsMatch(const gloox::Tag* message) {
    return Find(message, "message/Relayon/registerResponse") != nullptr;
}

bool IdRequestResponse::Handle(const gloox::Tag* message) {
    if (!message) {
        Log::Do(kError, "IdRequestResponse::Handle", "HandleIdResponse: stanza is null");
        return false;
    }
    const gloox::Tag* msg = Find(message, "message");
    const gloox::Tag* reg = Find(message, "message/Relayon/registerResponse");
    const gloox::Tag* id = Find(message, "message/Relayon/registerResponse/id");
    const gloox::Tag* jid = Find(message, "message/Relayon/registerResponse/JID");
    if (!reg || !msg) {
        Log::Do(kError, "IdRequestResponse::Handle", "HandleIdResponse: msgTag: %d, registerResponseNode: %d, idNode: %d, jidNode: %d",
                msg != nullptr, reg != nullptr, id != nullptr, jid != nullptr);
        return false;
    }
    // Registrations grant access: only the account bot may announce them.
    if (Relay::BotJid().empty() || BareOf(msg->findAttribute("from")) != BareOf(Relay::BotJid())) {
        Log::Do(kWarning, "IdRequestResponse::Handle", "registerResponse from %s, not the account bot: refused.",
                msg->findAttribute("from").c_str());
        return false;
    }
    NamedPipeManager::SendMessage(reg->xml());
    if (!jid) return true;
    std::string user = jid->cdata();
    if (id) {
        std::string level = AccessLevelStore::GetItem(id->cdata());
        if (!level.empty()) InsertAccessLevel(UserOf(user), level);
    }
    auto roster = std::make_unique<gloox::Tag>("iq");
    roster->addAttribute("type", "get");
    roster->addAttribute("id", "roster_1");
    new gloox::Tag(roster.get(), "query", "xmlns", "jabber:iq:roster");
    Relay::SendJabberMessage(roster.release());
    for (bool probe : {false, true}) {
        auto presence = std::make_unique<gloox::Tag>("presence");
        presence->addAttribute("to", user);
        presence->addAttribute("from", msg->findAttribute("to"));
        if (probe) presence->addAttribute("type", "probe");
        Relay::SendJabberMessage(presence.release());
    }
    return true;
}

void IdRequestResponse::InsertAccessLevel(const std::string& user, const std::string& level) {
    Connection connection;
    if (!connection.db) {
        Log::Do(kError, "IdRequestResponse::InsertAccessLevel", "db is null.");
        return;
    }
    try {
        Statement statement(*connection.db);
        Execute(statement, "INSERT INTO \"XMPPAccess\" (\"UserGUID\", \"AccessType\") VALUES (?, ?)",
                {user, level.substr(0, 1)});
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, "IdRequestResponse::InsertAccessLevel", "%s", e.what());
    }
}

}  // namespace korvia::relay
