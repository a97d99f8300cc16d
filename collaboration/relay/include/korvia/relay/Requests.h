// Outgoing requests whose answers are awaited: tracked by stanza id, answered only by the
// address they were sent to.
#pragma once

#include <functional>
#include <string>

#include <gloox/tag.h>

namespace korvia::relay {

class Request {
public:
    using Handler = std::function<void(const gloox::Tag* response)>;
    // Tracks the stanza's id (it must have one) and sends it. The first request of an id wins.
    // `inArrivalOrder`: its answer is handled where stanzas arrive, before any later one, for an
    // answer that later messages rely on; its handler must not wait.
    static bool Send(gloox::Tag* stanza, Handler handler, bool inArrivalOrder = false);
    static bool IsTrackedRequest(const gloox::Tag* stanza);
    // Takes the request out and runs its handler; false when it is not tracked or the answer
    // comes from another address than the request went to.
    static bool HandleResponse(const gloox::Tag* stanza);
    // The same for the answer of a request sent in arrival order; false for any other stanza.
    static bool HandleInArrivalOrder(const gloox::Tag* stanza);
    static void Clear();

private:
    static bool Take(const gloox::Tag* stanza, bool onlyInArrivalOrder);
};

class KeyManager {
public:
    static std::string NodeOf(const std::string& user) { return "urn:xmpp:pubkey:" + user; }
    // Creates the own key node (an existing one is fine) and publishes the key in it.
    static void CreateNodeAndPublishKey(const std::string& ownUser, const std::string& keyText);
    // Asks the publish-subscribe service for a peer's key; the answer goes to the key store.
    static void AcquireKey(const std::string& peerUser);
    // The same request under the id "ACQ_KEY_<user>": the key store's refresh.
    static void FetchKeyNow(const std::string& peerUser);
};

}  // namespace korvia::relay
