#include "korvia/relay/NamedPipeManager.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "korvia/platform/Pipe.h"
#include "korvia/relay/LimitedThread.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Settings.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

using namespace std::chrono_literals;
using platform::PipeStatus;

constexpr const char* kRequestPipe = "KorviaXMPP";
constexpr const char* kNotifyPipe = "KorviaXmppGUI";
constexpr std::size_t kMaxMessage = 40000;
const std::string kAccept("ACCEPT\0", 7);

struct Pipes {
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::string> queue;
    std::atomic<bool> receiving{false}, sending{false};
    LimitedThread receiver, sender;
};
Pipes& P() {
    // Never destroyed: a thread given up at shutdown may still use it while the process ends.
    static Pipes& pipes = *new Pipes;
    return pipes;
}

void Serve(platform::PipeConnection& connection) {
    Pipes& p = P();
    while (p.receiving) {
        std::string data;
        PipeStatus status = connection.Receive(data, 200ms);
        if (status == PipeStatus::TimedOut) continue;
        if (status != PipeStatus::Ok || data.empty()) {
            if (status != PipeStatus::Closed)
                Log::Do(kWarning, "NamedPipeManager::RetrieveRequest", "Failed to read from Named Pipe");
            return;
        }
        std::string request = data.substr(0, data.find('\0'));
        if (connection.Send(kAccept) != PipeStatus::Ok) {
            Log::Do(kWarning, "NamedPipeManager::RetrieveRequest", "Failed to write to Named Pipe");
            return;
        }
        NamedPipeManager::DispatchRequest(request);
    }
}

void ReceiveLoop() {
    Pipes& p = P();
    std::optional<platform::PipeServer> server;
    while (p.receiving) {
        if (!server) {
            std::error_code error;
            server = platform::PipeServer::Create(kRequestPipe, platform::PipeMode::Message, kMaxMessage, &error);
            if (!server) {
                Log::Do(kWarning, "NamedPipeManager::ReceiveThread", "Failed to Create Named Pipe");
                std::this_thread::sleep_for(100ms);
                continue;
            }
        }
        PipeStatus status = PipeStatus::Ok;
        auto connection = server->Accept(200ms, &status);
        if (!connection) {
            if (status == PipeStatus::Refused)
                Log::Do(kWarning, "NamedPipeManager::ReceiveThread", "A client of another user was refused.");
            continue;
        }
        Serve(*connection);
    }
    Log::Do(kDebug, "NamedPipeManager::ReceiveThread", "Named Pipe Receive thread complete!");
}

bool NextItem(std::string& item, std::chrono::milliseconds wait) {
    Pipes& p = P();
    std::unique_lock guard(p.lock);
    if (!p.queued.wait_for(guard, wait, [&p] { return !p.queue.empty() || !p.sending; })) return false;
    if (p.queue.empty()) return false;
    item = std::move(p.queue.front());
    p.queue.pop_front();
    return true;
}

void SendLoop() {
    Pipes& p = P();
    while (p.sending) {
        {
            std::unique_lock guard(p.lock);
            p.queued.wait(guard, [&p] { return !p.queue.empty() || !p.sending; });
        }
        if (!p.sending) break;
        std::optional<platform::PipeConnection> connection;
        for (int attempt = 0; attempt < 20 && p.sending && !connection; ++attempt) {
            connection = platform::PipeConnection::Connect(kNotifyPipe, platform::PipeMode::Message, kMaxMessage);
            if (!connection) std::this_thread::sleep_for(100ms);
        }
        if (!connection) {
            // The chat window is not there: what was queued is dropped.
            std::lock_guard guard(p.lock);
            p.queue.clear();
            continue;
        }
        std::string item;
        while (p.sending && connection->IsOpen()) {
            if (!NextItem(item, 30s)) break;
            if (connection->Send(item + std::string(1, '\0')) != PipeStatus::Ok) {
                Log::Do(kWarning, "NamedPipeManager::SendThread", "Error writing to file.");
                break;
            }
            std::string answer;
            if (connection->Receive(answer, 5s) != PipeStatus::Ok || answer.size() != 7) {
                Log::Do(kWarning, "NamedPipeManager::SendThread", "Error reading from file.");
                break;
            }
        }
    }
    Log::Do(kDebug, "NamedPipeManager::SendThread", "Named Pipe Send thread complete!");
}

std::string Child(const gloox::Tag* tag, const std::string& name, bool* present) {
    const gloox::Tag* child = tag->findChild(name);
    if (!child) *present = false;
    return child ? child->cdata() : std::string();
}

std::string Answer(const std::string& id, gloox::Tag* content) {
    gloox::Tag message("message");
    message.addAttribute("id", id);
    message.addChild(content);
    return message.xml();
}

}  // namespace

void NamedPipeManager::Initialize() {
    std::lock_guard guard(P().lock);
    P().queue.clear();
}

void NamedPipeManager::StartThreads() {
    Pipes& p = P();
    if (p.receiver.Joinable()) return;
    p.receiving = true;
    p.sending = true;
    p.receiver = LimitedThread(ReceiveLoop);
    p.sender = LimitedThread(SendLoop);
}

void NamedPipeManager::Shutdown(std::chrono::milliseconds limit) {
    Pipes& p = P();
    p.receiving = false;
    // A request still running on the receive thread must not hold the exit up.
    p.receiver.JoinUntil(LimitedThread::Clock::now() + limit);
    {
        std::lock_guard guard(p.lock);
        p.sending = false;
    }
    p.queued.notify_all();
    p.sender.JoinUntil(LimitedThread::Clock::now() + limit);
}

void NamedPipeManager::SendMessage(const std::string& text) {
    Pipes& p = P();
    {
        std::lock_guard guard(p.lock);
        p.queue.push_back(text);
    }
    p.queued.notify_all();
}

std::vector<std::string> NamedPipeManager::TakeQueuedForTests() {
    std::lock_guard guard(P().lock);
    std::vector<std::string> items(P().queue.begin(), P().queue.end());
    P().queue.clear();
    return items;
}

void NamedPipeManager::DispatchRequest(const std::string& text) {
    std::unique_ptr<gloox::Tag> request(TagParser::Parse(text));
    if (!request || request->name() != "message") return;
    std::string id = request->findAttribute("id");
    bool ok = true;
    if (const gloox::Tag* idRequest = request->findChild("IDRequest")) {
        ok = true;
        std::string nick = Child(idRequest, "Nick", &ok), level = Child(idRequest, "AccessLevel", &ok);
        if (ok) IdRequest::SendIdRequest(nick, level, id);
    }
    if (request->findChild("Ping"))
        SendMessage(Answer(id, new gloox::Tag("Pong", Relay::Connected() ? "online" : "offline")));
    if (const gloox::Tag* custom = request->findChild("CustomXMPPMessage")) {
        // Accepted and parsed; nothing more is done with it.
        std::unique_ptr<gloox::Tag> parsed(TagParser::Parse(custom->cdata()));
        if (parsed) parsed->addAttribute("id", id);
    }
    if (const gloox::Tag* deregister = request->findChild("Deregister")) {
        if (const gloox::Tag* jid = deregister->findChild("JID")) {
            auto message = std::make_unique<gloox::Tag>("message");
            message->addAttribute("id", "DEREGREQ1");
            message->addAttribute("from", Relay::OwnJid());
            message->addAttribute("to", Relay::BotJid());
            new gloox::Tag(new gloox::Tag(message.get(), "Relayon"), "deregister", jid->cdata());
            Relay::SendJabberMessage(message.release());
        }
    }
    if (request->findChild("Roster")) KorviaRoster::SendRoster();
    if (const gloox::Tag* access = request->findChild("PatientAccess")) {
        ok = true;
        std::string user = Child(access, "UserGUID", &ok), level = Child(access, "AccessLevel", &ok);
        if (ok) KorviaRoster::SetUserAccessLevel(user, level);
    }
    if (request->findChild("Shutdown")) Relay::Shutdown();
    if (const gloox::Tag* account = request->findChild("UpdateAccountInfo")) {
        ok = true;
        std::string user = Child(account, "Username", &ok), password = Child(account, "Password", &ok);
        std::string server = Child(account, "XmppServer", &ok), bot = Child(account, "XmppBot", &ok);
        if (ok) {
            Settings::Set("AccountUsername", user);
            Settings::SetProtected("AccountPassword", password);
            Settings::Set("XmppBot", bot);
            Settings::Set("XmppServerAddress", server);
            Settings::Set("RemoteStreamhostAddress", server);
            Settings::Set("DisableLogon", 0);
            auto* reply = new gloox::Tag("UpdateAccountInfo");
            reply->addAttribute("status", "SUCCESS");
            SendMessage(Answer(id, reply));
        }
    }
}

}  // namespace korvia::relay
