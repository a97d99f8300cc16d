#include "korvia/relay/Requests.h"

#include <map>
#include <memory>
#include <mutex>

#include "korvia/relay/Keys.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {
namespace {

constexpr const char* kPubSub = "http://jabber.org/protocol/pubsub";

struct Pending {
    std::string to;  // bare address the request went to
    Request::Handler handler;
    bool inArrivalOrder = false;
};
std::mutex requestLock;
std::map<std::string, Pending>& Requests() {
    static std::map<std::string, Pending> pending;
    return pending;
}

std::string StanzaName(const gloox::Tag* stanza) { return stanza ? stanza->name() : std::string(); }

gloox::Tag* PubSubIq(const std::string& type, const std::string& id, gloox::Tag** pubsub) {
    auto* iq = new gloox::Tag("iq");
    iq->addAttribute("type", type);
    iq->addAttribute("to", Relay::PubSubJid());
    iq->addAttribute("from", Relay::OwnJid());
    iq->addAttribute("id", id);
    *pubsub = new gloox::Tag(iq, "pubsub", "xmlns", kPubSub);
    return iq;
}

// A key answer counts only for the user asked about, and only when its publisher (where the
// service names it) is that user.
void TakeKey(const std::string& user, const gloox::Tag* response) {
    const gloox::Tag* item = response ? response->findTag("/iq/pubsub/items/item") : nullptr;
    const gloox::Tag* keyinfo = response ? response->findTag("/iq/pubsub/items/item/keyinfo") : nullptr;
    std::string expected = user + "@" + Relay::Domain();
    bool stored = false;
    if (item && keyinfo && item->findAttribute("id") == user &&
        (!item->hasAttribute("publisher") || BareOf(item->findAttribute("publisher")) == expected)) {
        stored = RSAKeyManager::AddKey(user, keyinfo->cdata());
    }
    if (stored) {
        KorviaRoster::SetUserKeyStatus(user, true);
    } else {
        Log::Do(kTrace, "GetPubSubNodeRequest::HandleResponse", "No usable key for %s.", user.c_str());
        RSAKeyStore::FetchEnded(user);
    }
}

void SendKeyRequest(const std::string& user, const std::string& id) {
    gloox::Tag* pubsub = nullptr;
    gloox::Tag* iq = PubSubIq("get", id, &pubsub);
    gloox::Tag* items = new gloox::Tag(pubsub, "items", "node", KeyManager::NodeOf(user));
    new gloox::Tag(items, "item", "id", user);
    if (!Request::Send(iq, [user](const gloox::Tag* response) { TakeKey(user, response); }))
        RSAKeyStore::FetchEnded(user);
}

}  // namespace

bool Request::Send(gloox::Tag* stanza, Handler handler, bool inArrivalOrder) {
    std::unique_ptr<gloox::Tag> owned(stanza);
    std::string id = owned->findAttribute("id");
    if (id.empty()) return false;
    {
        std::lock_guard guard(requestLock);
        Requests().emplace(id, Pending{BareOf(owned->findAttribute("to")), std::move(handler), inArrivalOrder});
    }
    return Relay::SendJabberMessage(owned.release());
}

bool Request::IsTrackedRequest(const gloox::Tag* stanza) {
    if (!stanza) return false;
    std::lock_guard guard(requestLock);
    return Requests().count(stanza->findAttribute("id")) > 0;
}

bool Request::HandleResponse(const gloox::Tag* stanza) { return Take(stanza, false); }

bool Request::HandleInArrivalOrder(const gloox::Tag* stanza) { return Take(stanza, true); }

bool Request::Take(const gloox::Tag* stanza, bool onlyInArrivalOrder) {
    if (!stanza) return false;
    Handler handler;
    {
        std::lock_guard guard(requestLock);
        auto it = Requests().find(stanza->findAttribute("id"));
        if (it == Requests().end() || (onlyInArrivalOrder && !it->second.inArrivalOrder)) return false;
        // An answer by anyone else than the addressee is not an answer. The server answers
        // for the account itself without a from.
        std::string from = BareOf(stanza->findAttribute("from"));
        if (from != it->second.to && !(from.empty() && it->second.to.empty())) {
            Log::Do(kWarning, "Request::HandleResponse", "Answer to %s from %s refused.", it->first.c_str(),
                    from.c_str());
            return false;
        }
        handler = std::move(it->second.handler);
        Requests().erase(it);
    }
    Log::Do(kTrace, "Request::HandleResponse", "<%s> answer to a tracked request.", StanzaName(stanza).c_str());
    if (handler) handler(stanza);
    return true;
}

void Request::Clear() {
    std::lock_guard guard(requestLock);
    Requests().clear();
}

void KeyManager::CreateNodeAndPublishKey(const std::string& ownUser, const std::string& keyText) {
    std::string node = NodeOf(ownUser);
    gloox::Tag* pubsub = nullptr;
    gloox::Tag* create = PubSubIq("set", "CREATE_NODE_" + node, &pubsub);
    new gloox::Tag(pubsub, "create", "node", node);
    Request::Send(create, [node, ownUser, keyText](const gloox::Tag* response) {
        std::string type = response->findAttribute("type");
        bool exists = response->findTag("/iq/error/conflict") != nullptr;
        Log::Do(kTrace, "CreatePubSubNodeRequest::HandleResponse", "Node %s: %s", node.c_str(), type.c_str());
        if (type != "result" && !exists) return;
        gloox::Tag* pubsub = nullptr;
        gloox::Tag* publish = PubSubIq("set", "PUBLISH_NODE_" + node, &pubsub);
        gloox::Tag* item = new gloox::Tag(new gloox::Tag(pubsub, "publish", "node", node), "item", "id", ownUser);
        new gloox::Tag(item, "keyinfo", keyText);
        Request::Send(publish, [node](const gloox::Tag* answer) {
            Log::Do(kTrace, "PublishPubSubNodeRequest::HandleResponse", "Publish to %s: %s", node.c_str(),
                    answer->findAttribute("type").c_str());
        });
    });
}

void KeyManager::AcquireKey(const std::string& peerUser) { SendKeyRequest(peerUser, "ACQ_KEY_" + NodeOf(peerUser)); }

}  // namespace korvia::relay

namespace korvia::relay {
void KeyManager::FetchKeyNow(const std::string& peerUser) { SendKeyRequest(peerUser, "ACQ_KEY_" + peerUser); }
}  // namespace korvia::relay
