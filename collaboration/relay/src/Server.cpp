#include "korvia/relay/Server.h"

#include <arpa/inet.h>
#include <gloox/bytestreamdatahandler.h>
#include <gloox/bytestreamhandler.h>
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/disco.h>
#include <gloox/socks5bytestream.h>
#include <gloox/socks5bytestreammanager.h>
#include <gloox/socks5bytestreamserver.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/loghandler.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/presence.h>
#include <gloox/presencehandler.h>
#include <gloox/stanzaextension.h>
#include <gloox/tlsdefault.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "korvia/platform/NamedEvent.h"
#include "korvia/relay/Transfers.h"
#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/NamedPipeManager.h"
#include "korvia/relay/Notices.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Requests.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Settings.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kExtMessage = gloox::ExtUser + 71;
constexpr int kExtIq = gloox::ExtUser + 72;
constexpr int kExtPing = gloox::ExtUser + 73;
constexpr int kPingContext = 1;
// From the TCP connection to the session: a server that does not get there is given up.
constexpr std::chrono::seconds kAnswerTime{20};
constexpr std::size_t kSmallestStanzaLimit = 10000;

// Keeps a copy of the whole stanza, so handlers see every element, known to gloox or not.
class RawStanza : public gloox::StanzaExtension {
public:
    RawStanza(int type, std::string filter, const gloox::Tag* tag = nullptr)
        : StanzaExtension(type), filter_(std::move(filter)), tag_(tag ? tag->clone() : nullptr) {}
    const std::string& filterString() const override { return filter_; }
    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override {
        return new RawStanza(extensionType(), filter_, tag);
    }
    gloox::Tag* tag() const override { return nullptr; }
    gloox::StanzaExtension* clone() const override { return new RawStanza(extensionType(), filter_, tag_.get()); }
    const gloox::Tag* stanza() const { return tag_.get(); }

private:
    std::string filter_;
    std::unique_ptr<gloox::Tag> tag_;
};

// The ping a server answers in turn, after all it read before.
class ServerPing : public gloox::StanzaExtension {
public:
    ServerPing() : StanzaExtension(kExtPing) {}
    const std::string& filterString() const override {
        static const std::string none;
        return none;
    }
    gloox::StanzaExtension* newInstance(const gloox::Tag*) const override { return new ServerPing; }
    gloox::Tag* tag() const override { return new gloox::Tag("ping", "xmlns", "urn:xmpp:ping"); }
    gloox::StanzaExtension* clone() const override { return new ServerPing; }
};

// The library's TLS layer is set up again for every connection and then trusts only the
// system's store, dropping the certificates it was given: they are added after each set-up.
class TrustingTls : public gloox::TLSDefault {
public:
    TrustingTls(gloox::TLSHandler* handler, const std::string& server, std::string caFile)
        : TLSDefault(handler, server, VerifyingClient), caFile_(std::move(caFile)) {
        init(gloox::EmptyString, gloox::EmptyString, gloox::StringList());
    }
    // Cleaning up sets the layer up anew for the next connection.
    void cleanup() override {
        TLSDefault::cleanup();
        setCACerts({caFile_});
    }
    bool init(const std::string& clientKey, const std::string& clientCerts, const gloox::StringList& cacerts) override {
        if (!TLSDefault::init(clientKey, clientCerts, cacerts)) return false;
        setCACerts({caFile_});
        return true;
    }

private:
    std::string caFile_;
};

// The client with the server's bytes shown to a guard first; what breaks a bound is dropped and
// the main loop closes the connection.
class GuardedClient : public gloox::Client {
public:
    using gloox::Client::Client;
    void handleReceivedData(const gloox::ConnectionBase* connection, const std::string& data) override {
        if (!m_encryptionActive && !Pass(data)) return;
        gloox::Client::handleReceivedData(connection, data);
    }
    void handleDecryptedData(const gloox::TLSBase* base, const std::string& data) override {
        if (!Pass(data)) return;
        gloox::Client::handleDecryptedData(base, data);
    }
    // Seen before the connection goes, which may be reported as a broken write first.
    void handleTag(gloox::Tag* tag) override {
        if (tag && (tag->name() == "error" || tag->name() == "stream:error") && tag->hasChild("policy-violation"))
            policyViolation_ = true;
        gloox::Client::handleTag(tag);
    }
    // A write that fails inside the TLS layer reports the loss from within it, and the library's
    // clean-up then frees the TLS session under the write still using it. The loss is kept back
    // and the rest of that write dropped: the next receive step sees the closed socket and reports
    // it from outside.
    void handleEncryptedData(const gloox::TLSBase* base, const std::string& data) override {
        if (writeFailed_) return;
        inWrite_ = true;
        gloox::Client::handleEncryptedData(base, data);
        inWrite_ = false;
    }
    void handleDisconnect(const gloox::ConnectionBase* connection, gloox::ConnectionError reason) override {
        if (inWrite_) {
            writeFailed_ = true;
            return;
        }
        gloox::Client::handleDisconnect(connection, reason);
    }
    bool WriteFailed() const { return writeFailed_; }
    bool Refused() const { return !guard_.Reason().empty(); }
    const std::string& Reason() const { return guard_.Reason(); }
    bool ClosedForPolicy() const { return policyViolation_; }
    void ResetGuard() {
        guard_.Reset();
        policyViolation_ = false;
        writeFailed_ = false;
    }

private:
    std::atomic<bool> policyViolation_{false};
    // both only under the connection lock
    bool inWrite_ = false, writeFailed_ = false;
    bool Pass(const std::string& data) { return !Refused() && guard_.Feed(data); }
    StreamGuard guard_;
};

void StripFirst(gloox::Tag* root, const std::string& name, const std::string& text, bool onlySigned = false) {
    if (!root) return;
    gloox::Tag* found = nullptr;
    if (root->name() == name) found = root;
    else if (const gloox::Tag* t = root->findTag("//" + name)) found = const_cast<gloox::Tag*>(t);
    if (!found) return;
    if (onlySigned && found->findAttribute("signature").empty()) return;
    found->setCData(text);
}

// The dotted form of the last IPv4 address the host name resolves to; empty when none.
std::string GetIPAddress() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return "";
    std::string address;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text)) address = text;
    }
    ::freeaddrinfo(found);
    return address;
}

// The connection, taken by the main loop for each wait for the server and by any thread that
// sends. The loop takes it again the moment it lets it go, and a mutex hands it to no one in
// particular, so a sender could wait for good: each taker counts itself in, and the loop lets
// those waiting have their turn before it waits for the server again.
class ConnectionLock {
public:
    void lock() {
        ++waiting_;
        lock_.lock();
        if (--waiting_ == 0) {
            std::lock_guard guard(turnLock_);
            turnTaken_.notify_all();
        }
    }
    void unlock() { lock_.unlock(); }
    // Called by the main loop, never while it holds the connection.
    void LetOthersThrough() {
        std::unique_lock guard(turnLock_);
        turnTaken_.wait_for(guard, std::chrono::milliseconds(100), [this] { return waiting_.load() == 0; });
    }

private:
    std::recursive_mutex lock_;
    std::atomic<int> waiting_{0};
    std::mutex turnLock_;
    std::condition_variable turnTaken_;
};

// A negotiated SOCKS5 bytestream as the transfer store drives it; every call under the
// connection lock, the stream handed back to the manager at the end. The stream reports its
// opening, closing and errors to a data handler, which it must have: the station only sends, so
// the reports are logged and the data the peer might send is dropped.
class GlooxStream : public TransferStream, gloox::BytestreamDataHandler {
public:
    GlooxStream(gloox::SOCKS5BytestreamManager* manager, gloox::SOCKS5Bytestream* stream, ConnectionLock* lock)
        : manager_(manager), stream_(stream), lock_(lock), sid_(stream->sid()) {
        stream_->registerBytestreamDataHandler(this);
    }
    ~GlooxStream() override {
        std::lock_guard guard(*lock_);
        stream_->removeBytestreamDataHandler();
        manager_->dispose(stream_);
    }
    void handleBytestreamData(gloox::Bytestream*, const std::string&) override {}
    void handleBytestreamError(gloox::Bytestream*, const gloox::IQ&) override {
        Log::Do(kWarning, "KorviaXMPPServer::handleBytestreamError", "SID: %s", sid_.c_str());
    }
    void handleBytestreamOpen(gloox::Bytestream*) override {
        Log::Do(kDebug, "KorviaXMPPServer::handleBytestreamOpen", "SID: %s", sid_.c_str());
    }
    void handleBytestreamClose(gloox::Bytestream*) override {
        Log::Do(kDebug, "KorviaXMPPServer::handleBytestreamClose", "SID: %s", sid_.c_str());
    }
    const std::string& Sid() const override { return sid_; }
    bool Connect() override {
        std::lock_guard guard(*lock_);
        return stream_->connect();
    }
    bool IsOpen() const override { return stream_->isOpen(); }
    bool Send(const std::string& data) override {
        std::lock_guard guard(*lock_);
        return stream_->send(data);
    }
    void Receive() override {
        std::lock_guard guard(*lock_);
        stream_->recv(1);
    }
    void Close() override {
        std::lock_guard guard(*lock_);
        stream_->close();
    }

private:
    gloox::SOCKS5BytestreamManager* manager_;
    gloox::SOCKS5Bytestream* stream_;
    ConnectionLock* lock_;
    std::string sid_;
};

}  // namespace

struct KorviaXMPPServer::Client : gloox::ConnectionListener,
                                  gloox::BytestreamHandler,
                                  gloox::LogHandler,
                                  gloox::MessageHandler,
                                  gloox::IqHandler,
                                  gloox::PresenceHandler {
    ConnectionLock connectionLock;
    std::unique_ptr<GuardedClient> client;
    std::atomic<bool> sessionUp{false};
    // the largest stanza of the last seconds: the one a server closing for size refused
    std::size_t recentLargest = 0;
    Clock::time_point recentAt;
    std::unique_ptr<gloox::SOCKS5BytestreamManager> bytestreams;
    std::unique_ptr<gloox::SOCKS5BytestreamServer> streamServer;
    std::string server;
    // pings sent and answered: a server answers them in turn
    std::mutex pingLock;
    std::condition_variable pingAnswered;
    long pingsSent = 0, pingsAnswered = 0;

    // The station only sends: incoming bytestreams are neither accepted nor rejected.
    void handleIncomingBytestreamRequest(const std::string& sid, const gloox::JID& from) override {
        Log::Do(kTrace, "KorviaXMPPServer::handleIncomingSOCKS5BytestreamRequest", "sid %s from %s", sid.c_str(),
                from.full().c_str());
    }
    void handleIncomingBytestream(gloox::Bytestream*) override {
        Log::Do(kTrace, "KorviaXMPPServer::handleIncomingSOCKS5Bytestream", "ignored");
    }
    void handleOutgoingBytestream(gloox::Bytestream* bs) override {
        auto* stream = dynamic_cast<gloox::SOCKS5Bytestream*>(bs);
        if (!stream) return;
        FileTransferStore::Accepted(std::make_unique<GlooxStream>(bytestreams.get(), stream, &connectionLock));
    }
    void handleBytestreamError(const gloox::IQ& iq, const std::string& sid) override {
        const gloox::Tag* tag = iq.tag();
        Log::Do(kError, "KorviaXMPPServer::handleSOCKS5BytestreamError", "SID: %s, stanza: \n%s", sid.c_str(),
                tag ? tag->xml().c_str() : "");
        delete tag;
    }
    int conflicts = 0;
    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> lastMessage;

    bool Send(gloox::Tag* stanza) {
        std::lock_guard guard(connectionLock);
        if (!client || !Relay::Connected()) {
            delete stanza;
            return false;
        }
        const std::size_t size = stanza->xml().size();
        const auto now = Clock::now();
        if (size >= recentLargest || now - recentAt > std::chrono::seconds(5)) {
            recentLargest = size;
            recentAt = now;
        }
        client->send(stanza);
        return true;
    }

    // The session is up: TLS accepted, logged on, resource bound.
    void onConnect() override {
        Log::Do(kDebug, "KorviaXMPPServer::onConnect", "Connected!");
        Log::Do(kInfo, "KorviaXMPPServer::start", "Connected to XMPP server!");
        {
            // the pings of a lost session are never answered
            std::lock_guard guard(pingLock);
            pingsAnswered = pingsSent;
        }
        sessionUp = true;
        Relay::Connected() = true;
        KorviaXMPPServer::RequestRoster();
        // what requesters could not hear while the station was away
        Notices::TellKept();
    }

    void onDisconnect(gloox::ConnectionError e) override {
        Relay::Connected() = false;
        sessionUp = false;
        // presence is stale without the session: nobody counts as online until they say so again
        KorviaRoster::SetAllOffline();
        Log::Do(kWarning, "KorviaXMPPServer::onDisconnect", "Disconnected -- ConnectionError e = %d", static_cast<int>(e));
        // Every server takes stanzas of 10,000 bytes (RFC 6120, 13.12): a close for policy after
        // smaller ones has another cause, and is no limit to keep to.
        if ((client->ClosedForPolicy() ||
             (e == gloox::ConnStreamError && client->streamError() == gloox::StreamErrorPolicyViolation)) &&
            Clock::now() - recentAt < std::chrono::seconds(5) && recentLargest > kSmallestStanzaLimit &&
            (Relay::RefusedStanzaSize() == 0 || static_cast<long>(recentLargest) < Relay::RefusedStanzaSize())) {
            // the server closes the session of a stanza above its limit: stay below it from now on
            Log::Do(kError, "KorviaXMPPServer::onDisconnect",
                    "The server closed the session for a message of %zu bytes: the setting \"MaxStanzaSize\" is above "
                    "its limit.",
                    recentLargest);
            Relay::SetRefusedStanzaSize(static_cast<long>(recentLargest));
        }
        {
            // counted once the cause is known: a series cut by the loss tells it
            std::lock_guard guard(pingLock);
            ++Relay::SessionsLost();
            pingAnswered.notify_all();
        }
        if (e == gloox::ConnAuthenticationFailed)
            Log::Do(kError, "KorviaXMPPServer::onDisconnect", "Authorization Failed! -- reason: %d",
                    static_cast<int>(client->authError()));
        if (e == gloox::ConnStreamError && client->streamError() == gloox::StreamErrorConflict) {
            ++conflicts;
            if (Clock::now() - started < std::chrono::seconds(20) || conflicts > 3) {
                Log::Do(kError, "KorviaXMPPServer::onDisconnect",
                        "Another session of this account took over; logging on is disabled.");
                Settings::Set("DisableLogon", 1);
                Relay::Shutdown();
            }
        }
    }

    bool onTLSConnect(const gloox::CertInfo& info) override {
        // The status is the TLS library's verification of the chain against the trusted
        // certificates and of the name against the server; the library's own second chain
        // walk ("chain") misjudges valid chains and is not used.
        bool ok = info.status == gloox::CertOk;
        Log::Do(ok ? kTrace : kError, "KorviaXMPPServer::onTLSConnect", "Server certificate of %s: status %d%s",
                server.c_str(), info.status, ok ? "" : "; refused");
        return ok;
    }

    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override {
        if (level == gloox::LogLevelDebug) {
            if (!Log::IsLogging(kDebug)) return;
            bool traffic = area == gloox::LogAreaXmlIncoming || area == gloox::LogAreaXmlOutgoing;
            Log::Do(kDebug, "KorviaXMPPServer::handleLog", "%s", traffic ? StripTraffic(message).c_str() : message.c_str());
        } else if (level == gloox::LogLevelError) {
            Log::Do(kError, "KorviaXMPPServer::handleLog", "%s", message.c_str());
        } else {
            Log::Do(kWarning, "KorviaXMPPServer::handleLog", "%s", message.c_str());
        }
    }

    void Incoming(const gloox::Tag* stanza) {
        lastMessage = Clock::now();
        if (!stanza) {
            Log::Do(kError, "KorviaXMPPServer::handleMessage", "KorviaXMPPServer::handleMessage: stanza null.");
            return;
        }
        if (stanza->findTag("/message/error")) return;
        MessageDispatcher::StartMessageHandlerThread(stanza->clone());
    }

    void handleMessage(const gloox::Message& msg, gloox::MessageSession*) override {
        const RawStanza* raw = msg.findExtension<RawStanza>(kExtMessage);
        Incoming(raw ? raw->stanza() : nullptr);
    }

    bool handleIq(const gloox::IQ& iq) override {
        const RawStanza* raw = iq.findExtension<RawStanza>(kExtIq);
        const gloox::Tag* stanza = raw ? raw->stanza() : nullptr;
        if (!stanza) return false;
        Log::Do(kTrace, "KorviaXMPPServer::handleIq", "iq %s", stanza->findAttribute("id").c_str());
        const gloox::Tag* roster = stanza->findChild("query", "xmlns", "jabber:iq:roster");
        std::string type = stanza->findAttribute("type");
        std::string from = stanza->findAttribute("from");
        bool fromAccount = from.empty() || BareOf(from) == BareOf(Relay::OwnJid());
        if (roster && fromAccount) {
            if (type == "result") {
                KorviaRoster::FillRoster(stanza);
            } else if (type == "set") {
                // A roster push: acknowledged, and the whole roster read again.
                auto ack = std::make_unique<gloox::Tag>("iq");
                ack->addAttribute("type", "result");
                ack->addAttribute("id", stanza->findAttribute("id"));
                Relay::SendJabberMessage(ack.release());
                KorviaXMPPServer::RequestRoster();
            }
            return true;
        }
        if (type == "result" || type == "error") {
            if (Request::IsTrackedRequest(stanza)) {
                MessageDispatcher::StartMessageHandlerThread(stanza->clone());
                return true;
            }
            return false;
        }
        return false;
    }

    void handleIqID(const gloox::IQ& iq, int context) override {
        if (context != kPingContext) {
            handleIq(iq);
            return;
        }
        std::lock_guard guard(pingLock);
        ++pingsAnswered;
        pingAnswered.notify_all();
    }

    // Sends a ping (XEP-0199) under the connection lock; its number, answered once
    // Answered(number) holds.
    long SendPing() {
        gloox::IQ iq(gloox::IQ::Get, gloox::JID(Relay::Domain()));
        iq.addExtension(new ServerPing);
        long mine;
        {
            std::lock_guard count(pingLock);
            mine = ++pingsSent;
        }
        client->send(iq, this, kPingContext);
        return mine;
    }
    bool Answered(long ping) {
        std::lock_guard count(pingLock);
        return pingsAnswered >= ping;
    }

    // Pings the server and waits for its answer, which comes after all it read before; false
    // when the session went first. The answer is an event of the main loop's receive step.
    bool ServerTookAll() {
        const int lost = Relay::SessionsLost();
        long mine;
        {
            std::lock_guard guard(connectionLock);
            if (!client || !Relay::Connected()) return false;
            gloox::IQ iq(gloox::IQ::Get, gloox::JID(Relay::Domain()));
            iq.addExtension(new ServerPing);
            {
                std::lock_guard count(pingLock);
                mine = ++pingsSent;
            }
            // a failing send reports the loss at once, which takes the ping lock
            client->send(iq, this, kPingContext);
        }
        std::unique_lock guard(pingLock);
        // a server owes every ping an answer; the bound only keeps a mute one from holding a series
        return pingAnswered.wait_for(guard, std::chrono::seconds(60),
                                     [&] { return pingsAnswered >= mine || Relay::SessionsLost() != lost; }) &&
               Relay::SessionsLost() == lost;
    }

    void handlePresence(const gloox::Presence& presence) override {
        const gloox::JID& from = presence.from();
        if (from.bare() == BareOf(Relay::OwnJid())) {
            KeyManager::CreateNodeAndPublishKey(UserOf(Relay::OwnJid()), RSAKeyManager::GetBase64EncodedPublicKey());
            return;
        }
        if (from.resource().rfind("test", 0) == 0) return;
        if (!KorviaRoster::IsRosterMember(from.full())) return;
        KorviaRoster::SetUserOnline(from.username(), presence.subtype() != gloox::Presence::Unavailable);
    }
};

KorviaXMPPServer& KorviaXMPPServer::Instance() {
    static KorviaXMPPServer server;
    return server;
}

void KorviaXMPPServer::Shutdown() { Relay::Shutdown(); }

void KorviaXMPPServer::RequestRoster() {
    auto iq = std::make_unique<gloox::Tag>("iq");
    iq->addAttribute("type", "get");
    iq->addAttribute("id", "roster_1");
    new gloox::Tag(iq.get(), "query", "xmlns", "jabber:iq:roster");
    Relay::SendJabberMessage(iq.release());
}

std::string KorviaXMPPServer::StripTraffic(const std::string& xml) {
    std::unique_ptr<gloox::Tag> tag(TagParser::Parse(xml));
    if (!tag) {
        // Not one element (a stream header, a partial write): only safe when it holds no secret.
        bool secret = xml.find("<auth") != std::string::npos || xml.find("<response") != std::string::npos ||
                      xml.find("<challenge") != std::string::npos || xml.find("<success") != std::string::npos;
        return secret ? "(authentication data stripped)" : xml;
    }
    if (tag->name() == "auth" || tag->name() == "response" || tag->name() == "challenge" || tag->name() == "success") {
        tag->setCData("AUTHENTICATION DATA STRIPPED");
        return tag->xml();
    }
    StripFirst(tag.get(), "ImageData", "IMAGE DATA STRIPPED");
    StripFirst(tag.get(), "Relayon", "ENCRYPTED DATA STRIPPED", true);
    return tag->xml();
}

void KorviaXMPPServer::start(const std::string& user, const std::string& password, const std::string& server,
                             const std::string& bot) {
    Log::Do(kTrace, "KorviaXMPPServer::start", "Starting up...");
    // The password appears in no log line, not even as its length.
    Log::Do(kDebug, "KorviaXMPPServer::start", "jid: %s, server: %s, bot: %s", user.c_str(), server.c_str(), bot.c_str());
    std::string domain = Settings::Get("XmppDomain", server);
    std::string ownJid = user + "@" + domain;
    Relay::Configure(ownJid, bot, Settings::Get("PubSubServiceJID", "pubsub." + domain),
                     Settings::Get("FullAccessForAll", 0) == 1);
    if (Settings::Get("DisableLogon", 0) == 1) Relay::Shutdown();

    Log::Do(kTrace, "KorviaXMPPServer::start", "Starting CleanPatientAccessThread.");
    CleanPatientAccessThread::StartThread();
    Log::Do(kTrace, "KorviaXMPPServer::start", "Starting id request thread.");

    client_ = std::make_unique<Client>();
    Client& c = *client_;
    c.server = server;
    Log::Do(kTrace, "KorviaXMPPServer::start", "Creating new client.");
    c.client = std::make_unique<GuardedClient>(gloox::JID(ownJid + "/Korvia Relayon service"), password);
    c.client->setServer(server);
    c.client->setPort(Settings::Get("XmppServerPort", 5222));
    c.client->setTls(gloox::TLSRequired);
    c.client->setEncryptionImpl(
        new TrustingTls(c.client.get(), server, Settings::Get("XmppCAFile", "/etc/ssl/certs/ca-certificates.crt")));
    c.client->disableRoster();
    c.client->registerConnectionListener(&c);
    c.client->disco()->setVersion("Korvia Relayon service", "1.0", "Linux");
    c.client->disco()->setIdentity("client", "service");
    c.client->registerStanzaExtension(new RawStanza(kExtMessage, "/message"));
    c.client->registerStanzaExtension(new RawStanza(kExtIq, "/iq"));
    c.client->registerMessageHandler(&c);
    c.client->registerPresenceHandler(&c);
    c.client->registerIqHandler(&c, kExtIq);
    c.client->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaAll, &c);
    Relay::SetSender([&c](gloox::Tag* stanza) { return c.Send(stanza); });
    Relay::SetServerCheck([&c] { return c.ServerTookAll(); });

    // Bytestreams for the SOCKS5 image transfer: the own stream host and the server's proxy.
    c.client->disco()->addFeature(gloox::XMLNS_BYTESTREAMS);
    c.bytestreams = std::make_unique<gloox::SOCKS5BytestreamManager>(c.client.get(), &c);
    if (Settings::Get("UseLocalStreamhost", 0) != 0) {
        int port = Settings::Get("LocalStreamhostPort", 7777);
        Log::Do(kTrace, "KorviaXMPPServer::start", "Creating SOCKS5BytestreamServer.");
        c.streamServer = std::make_unique<gloox::SOCKS5BytestreamServer>(c.client->logInstance(), port);
        gloox::ConnectionError listened = c.streamServer->listen();
        if (listened != gloox::ConnNoError) {
            Log::Do(kError, "KorviaXMPPServer::start", "Listen returned: %d. port %d in use.", static_cast<int>(listened), port);
            c.streamServer.reset();
        } else {
            c.bytestreams->registerSOCKS5BytestreamServer(c.streamServer.get());
            std::string address = Settings::Get("LocalStreamhostAddress", "");
            if (address.empty() || Settings::Get("AutodetectLocalStreamhostAddress", 1) != 0) address = GetIPAddress();
            Log::Do(kTrace, "KorviaXMPPServer::start", "Adding local streamhost.");
            c.bytestreams->addStreamHost(c.client->jid(), address, port);
        }
    }
    if (Settings::Get("UseRemoteStreamhost", 1) != 0) {
        Log::Do(kTrace, "KorviaXMPPServer::start", "Adding remote streamhost.");
        c.bytestreams->addStreamHost(gloox::JID(Settings::Get("RemoteStreamhostJID", "proxy." + domain)),
                                     Settings::Get("RemoteStreamhostAddress", server),
                                     Settings::Get("RemoteStreamhostPort", 80));
    }
    FileTransferStore::SetRequester([&c](const std::string& jid, const std::string& sid) {
        std::lock_guard guard(c.connectionLock);
        return c.bytestreams->requestSOCKS5Bytestream(gloox::JID(jid), gloox::SOCKS5BytestreamManager::S5BTCP, sid);
    });
    FileTransferStore::Initialize();
    RSAKeyStore::SetFetcher([](const std::string& peer) { KeyManager::FetchKeyNow(peer); });

    auto stopEvent = platform::NamedEvent::Open("KorviaRelayonStopEvent");
    auto stoppedEvent = platform::NamedEvent::Open("KorviaRelayonStoppedEvent");
    auto dayStart = Clock::now();
    int budget = 6;
    bool first = true;
    // how often the server is pinged, and how long its answer may take ("KeepAliveSeconds")
    const std::chrono::seconds keepAliveEvery{std::max(1, Settings::Get("KeepAliveSeconds", 30))};
    auto stopRequested = [&] {
        if (stopEvent && stopEvent->Wait(std::chrono::milliseconds(0)) == platform::WaitResult::Signaled)
            Relay::Shutdown();
        return Relay::StopFlag().load();
    };
    while (!stopRequested()) {
        Log::Do(kTrace, "KorviaXMPPServer::start", "Preparing to connect...");
        bool connected;
        {
            std::lock_guard guard(c.connectionLock);
            c.client->ResetGuard();
            connected = c.client->connect(false);
        }
        if (connected) {
            budget = 6;
            auto keepAlive = Clock::now();
            long quietPing = 0;  // the keep-alive ping not yet answered; 0: none
            const auto began = keepAlive;
            gloox::ConnectionError result = gloox::ConnNoError;
            while (result == gloox::ConnNoError && !stopRequested()) {
                auto now = Clock::now();
                if (now - dayStart > std::chrono::hours(24) &&
                    (!c.lastMessage || now - *c.lastMessage > std::chrono::hours(1))) {
                    Log::Do(kDebug, "KorviaXMPPServer::start", "A day without recent messages: restarting.");
                    Relay::Shutdown();
                    break;
                }
                if (!c.sessionUp && now - began > kAnswerTime) {
                    Log::Do(kError, "KorviaXMPPServer::start", "The XMPP server %s did not open a session within %d seconds.",
                            server.c_str(), static_cast<int>(kAnswerTime.count()));
                    break;
                }
                if (now - keepAlive > keepAliveEvery) {
                    // a server that stays connected and answers nothing holds the station off line
                    // for good: its ping unanswered for a whole period, the station connects anew
                    if (quietPing > 0 && !c.Answered(quietPing)) {
                        Log::Do(kError, "KorviaXMPPServer::start",
                                "The XMPP server %s did not answer a ping within %d seconds; the connection is closed.",
                                server.c_str(), static_cast<int>(keepAliveEvery.count()));
                        break;
                    }
                    std::lock_guard guard(c.connectionLock);
                    if (c.sessionUp) quietPing = c.SendPing();
                    else c.client->whitespacePing();
                    keepAlive = now;
                }
                c.connectionLock.LetOthersThrough();
                try {
                    std::lock_guard guard(c.connectionLock);
                    // microseconds: while a transfer runs its sends get their turn at once; an idle
                    // loop waits for the server a while, which answers at once when anything comes
                    const bool sending = FileTransferStore::ActiveCount() > 0 || FileTransferStore::QueuedCount() > 0;
                    result = c.client->recv(sending ? 1 : 20000);
                } catch (...) {
                    Log::Do(kError, "KorviaXMPPServer::start", "Exception in the receive step.");
                }
                if (c.client->Refused()) {
                    Log::Do(kError, "KorviaXMPPServer::start", "The XMPP server sent %s; the connection is closed.",
                            c.client->Reason().c_str());
                    break;
                }
                if (c.client->WriteFailed()) {
                    Log::Do(kWarning, "KorviaXMPPServer::start", "A write to the XMPP server failed; the connection is closed.");
                    break;
                }
                if (c.streamServer) {
                    try {
                        std::lock_guard guard(c.connectionLock);
                        c.streamServer->recv(1);
                    } catch (...) {
                        Log::Do(kError, "KorviaXMPPServer::start", "Exception thrown calling m_server->recv( 1 )");
                    }
                }
                try {
                    FileTransferStore::send();
                } catch (...) {
                    Log::Do(kError, "KorviaXMPPServer::start", "Exception thrown calling FileTransferStore::send()");
                }
            }
            // a station stopping tells each requester of a series under way while it still can
            if (stopRequested() && Relay::Connected()) FileTransferStore::FailAll();
            {
                std::lock_guard guard(c.connectionLock);
                c.client->disconnect();
            }
            Relay::Connected() = false;
            c.sessionUp = false;
        } else if (first) {
            Log::Do(kError, "KorviaXMPPServer::start", "Unable to connect on initial attempt.");
        }
        first = false;
        if (stopRequested()) break;
        auto wait = budget > 0 ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(60000);
        if (budget > 0) --budget;
        for (auto until = Clock::now() + wait; Clock::now() < until && !stopRequested();)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    MessageDispatcher::Shutdown();
    NamedPipeManager::Shutdown();
    CleanPatientAccessThread::StopThread();
    FileTransferStore::Shutdown();
    FileTransferStore::SetRequester(nullptr);
    FileTransferStore::Clear();
    Relay::SetSender(nullptr);
    Relay::SetServerCheck(nullptr);
    RSAKeyStore::SetFetcher(nullptr);
    {
        std::lock_guard guard(c.connectionLock);
        c.bytestreams.reset();
        c.streamServer.reset();
        c.client.reset();
    }
    Log::Do(kDebug, "KorviaXMPPServer::start", "DONE!");
    if (stoppedEvent) stoppedEvent->Set();
}

}  // namespace korvia::relay
