/*
 * Accepts plain and secure client connections and answers their image and header requests, with
 * one detached thread per connection. Listen runs the accept loop: PXListener hands it a
 * connection, a Child for it enters the waiting list, and ConnectionThread then reads messages and
 * passes them to process until the connection ends. A peer has to authenticate before any other
 * message is served. The waiting list, the count of authenticated connections and the state flags
 * of a Child change only under m_waitingLock, because the accept loop can throw out a connection
 * that another thread is serving.
 */
#include "korvia/pixway/PXServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "korvia/pixway/PXJ2K.h"

// What the server keeps for one connection. The two flags give three states: in the waiting list
// (both true), authenticated (both false), and thrown out of the list but not yet ended (only
// awaitingAuthentication true). forget() relies on them to undo the right count. Listen creates
// the child; once its thread runs, only that thread may delete it.
struct PXServer::Child {
    std::unique_ptr<PXConnection> connection;
    bool awaitingAuthentication = true;
    PXServer* server = nullptr;
    // While in the server's waiting list: its place there, and a descriptor of its socket through
    // which another thread may end its wait (the connection is its own thread's alone).
    bool waiting = false;
    std::list<Child*>::iterator place;
    int wake = -1;
};

namespace {

constexpr const char* kRefusedVersion =
    "Requested protocol version (Major: %d, Minor: %d) higher than server's protocol version (Major: %d, Minor: %d)";

// Opens one listening slot; plain and secure differ here only in the log text. A slot in use is
// refused, not replaced. The new socket moves into the slot only once it listens, so after a
// failure the slot is still empty and a later call can try again.
PX_STATUS startOne(std::unique_ptr<PXSocket>& socket, unsigned port, bool secure) {
    const char* fn = "PXListener::StartListener";
    if (socket) {
        theLog.LogWarn(fn, secure ? "Attempted to start secure listening on port %d after a listener has been started."
                                  : "Attempted to start listening on port %d after a listener has been started.",
                       port);
        return PX_LISTENER_ALREADY_STARTED;
    }
    auto fresh = std::make_unique<PXSocket>();
    PX_STATUS status = fresh->StartListener(static_cast<int>(port));
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, secure ? "Unable to start secure listening on port %d: (%d)%s"
                                   : "Unable to start listening on port %d: (%d)%s",
                        port, status, PXToolkit::ErrorMessage(status));
        return status;
    }
    socket = std::move(fresh);
    return PX_NORMAL_COMPLETION;
}

}  // namespace

PX_STATUS PXListener::StartListener(unsigned port) { return startOne(m_plain, port, false); }
PX_STATUS PXListener::StartSecureListener(unsigned port) { return startOne(m_secure, port, true); }

// Waits for the next client on either listener. The time-out is in seconds, and a negative one
// waits without limit. *secure and *out are written only on success, and the caller then owns the
// connection. A stop request closes both listeners and returns PX_TIMEOUT, so the caller has to
// look at the flag itself to tell it from an ordinary time-out.
PX_STATUS PXListener::WaitForConnect(const std::atomic<bool>* stop, int timeout, bool* secure, PXConnection** out) {
    const char* fn = "PXListener::WaitForConnect";
    if (!m_plain && !m_secure) {
        theLog.LogError(fn, "Called WaitForConnection when no listener started!");
        return PX_TCP_INIT_ERROR;
    }
    if (!out || !secure) return PX_NULL_PARAMETER;
    for (;;) {
        // poll() skips entries with a negative descriptor, so a listener that was not started,
        // whose getter gives -1, needs no special case. The secure listener has to stay at index
        // 0, where the revents test below looks for it.
        pollfd fds[2] = {{GetSecureListenSocket(), POLLIN, 0}, {GetListenSocket(), POLLIN, 0}};
        // Without a time-out the stop flag is looked at every second.
        int wait = timeout < 0 ? 1000 : timeout * 1000;
        int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            theLog.LogError(fn, "Error with select waiting for connections.");
            return PX_TIMEOUT;
        }
        if (ready == 0) {
            if (stop && *stop) {
                m_plain.reset();
                m_secure.reset();
                theLog.LogInfo(fn, "Returning due to stop request");
                return PX_TIMEOUT;
            }
            if (timeout < 0) continue;
            return PX_TIMEOUT;
        }
        // If both listeners are ready the secure one is served first. The plain connection stays
        // queued in the kernel, and the next poll() reports it at once.
        bool isSecure = fds[0].revents & POLLIN;
        PXSocket* listener = isSecure ? m_secure.get() : m_plain.get();
        PXSocket* accepted = nullptr;
        PX_STATUS status = listener->WaitForConnection(&accepted, 0);
        // The client may have gone between poll() and the accept; the call then gives PX_TIMEOUT
        // and the wait starts over.
        if (status == PX_TIMEOUT) continue;
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, isSecure ? "Error waiting for secure connection: (%d)%s"
                                         : "Error waiting for unsecure connection: (%d)%s",
                            status, PXToolkit::ErrorMessage(status));
            return status;
        }
        auto* connection = new PXConnection;
        connection->SetSocket(accepted);
        *secure = isSecure;
        *out = connection;
        return PX_NORMAL_COMPLETION;
    }
}

// A port of -1 leaves that listener out. One that is already open is kept, so a second call after
// a failure opens only what is missing. Either failure comes back as PX_TRANSMITTER_INIT_ERROR;
// the status of the listener itself is found only in the log.
PX_STATUS PXServer::OpenListeners(int port, int securePort) {
    if (!m_listener) m_listener = std::make_unique<PXListener>();
    if (port != -1 && m_listener->GetListenSocket() == -1) {
        PX_STATUS status = m_listener->StartListener(static_cast<unsigned>(port));
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError("PXServer::StartListener", "StartListener failed: (%d)%s", status,
                            PXToolkit::ErrorMessage(status));
            theLog.LogError("PXServer::Listen", "normal Shutting down the application!");
            return PX_TRANSMITTER_INIT_ERROR;
        }
    }
    if (securePort != -1 && m_listener->GetSecureListenSocket() == -1) {
        PX_STATUS status = m_listener->StartSecureListener(static_cast<unsigned>(securePort));
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError("PXServer::StartSecureListener", "StartSecureListener failed: (%d)%s", status,
                            PXToolkit::ErrorMessage(status));
            theLog.LogError("PXServer::Listen", "secure Shutting down the application!");
            return PX_TRANSMITTER_INIT_ERROR;
        }
    }
    return PX_NORMAL_COMPLETION;
}

// Runs until a stop request, the one case that returns PX_NORMAL_COMPLETION. Any other return
// means that a listener could not be opened, waiting failed, or no thread could be created. Only
// the pointer to the stop flag is stored, so the flag has to outlive the accept loop.
PX_STATUS PXServer::Listen(int port, int securePort, const std::atomic<bool>* stop) {
    const char* fn = "PXServer::Listen";
    m_stop = stop;
    PX_STATUS status = OpenListeners(port, securePort);
    if (status != PX_NORMAL_COMPLETION) return status;
    theLog.LogInfo(fn, "Waiting for connection...");
    for (;;) {
        PXConnection* connection = nullptr;
        bool secure = false;
        status = m_listener->WaitForConnect(m_stop, -1, &secure, &connection);
        if (status != PX_NORMAL_COMPLETION) {
            // WaitForConnect reports a stop as PX_TIMEOUT, so the flag is tested before a time-out
            // is taken as a reason to go on. In the other order the loop would go round again with
            // listeners that are already closed.
            if (m_stop && *m_stop) {
                theLog.LogInfo(fn, "Received stop request");
                return PX_NORMAL_COMPLETION;
            }
            if (status == PX_TIMEOUT) continue;
            theLog.LogError(fn, "PXListener::WaitForConnect failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
            return status;
        }
        theLog.LogTrace(fn, "Creating Thread/Process to handle connection from (%s)%s.",
                        connection->GetRemoteIPAddress(), connection->GetRemoteHostName());
        auto* child = new Child;
        // From here the child owns the connection. The raw pointer is only a shorthand and dangles
        // once the child is deleted or forgotten.
        child->connection.reset(connection);
        child->server = this;
        {
            std::lock_guard<std::mutex> hold(m_waitingLock);
            // Room is made before the total is checked, so the freed place counts there. With
            // limits of 3 waiting and 10 in all, and 7 authenticated plus 3 waiting, the oldest
            // goes, 7 + 2 = 9 remain and the newcomer gets in. The empty() test guards front()
            // when the limit is zero or less.
            if (!m_waiting.empty() && static_cast<int>(m_waiting.size()) >= m_maxUnauthenticated) {
                Child* oldest = m_waiting.front();
                theLog.LogWarn(fn, "%d connections wait for their authentication; the longest waiting is closed.",
                               static_cast<int>(m_waiting.size()));
                leaveWaiting(*oldest);
            }
            // Each connection has a thread: past the cap a new one is refused, not queued.
            if (m_authenticated + static_cast<int>(m_waiting.size()) >= m_maxConnections) {
                theLog.LogError(fn, "%d connections open; connection from %s refused.",
                                m_authenticated + static_cast<int>(m_waiting.size()), connection->GetRemoteIPAddress());
                // The child is in no list and no count yet, so a plain delete is enough; it
                // destroys the connection as well.
                delete child;
                continue;
            }
            // The duplicate refers to the same socket but stays valid when the connection closes
            // its own descriptor. A shutdown() from another thread thus cannot hit an unrelated
            // file that was given the old number.
            child->wake = ::dup(connection->GetSocket());
            // New children go to the end, which keeps the longest waiting at the front. A list
            // iterator stays valid while other entries come and go, so the stored place allows
            // removal without a search.
            child->place = m_waiting.insert(m_waiting.end(), child);
            child->waiting = true;
        }
        ChildCreated();
        if (secure) {
            PXSecureConnection* callbacks = GetSecureCallbacks();
            if (!callbacks) {
                theLog.LogError(fn, "GetSecureCallbacks failed to return callbacks, aborting secure connection");
                forget(child);
                continue;
            }
            connection->SetSecureCallbacks(callbacks);
            if (connection->NegotiateSecureServerConnection() != PX_NORMAL_COMPLETION) {
                theLog.LogError(fn, "Negotiation of secure connection failed, aborting connection.");
                // The connection lets go of the callbacks before forget() destroys it, and they
                // are released only after that, so nothing can use them once they are given back.
                connection->SetSecureCallbacks(nullptr);
                forget(child);
                ReleaseSecureCallbacks(callbacks);
                continue;
            }
        }
        // Counted before the thread exists, because a very short connection could otherwise reach
        // its own decrement first.
        ++m_active;
        try {
            std::thread(ConnectionThread, child).detach();
        } catch (const std::system_error&) {
            // No thread has taken over the child, so the count is taken back and the child is
            // removed here.
            --m_active;
            theLog.LogError(fn, "CreateChild failed: %ld", static_cast<long>(PX_INTERNAL_ERROR));
            forget(child);
            if (!(m_stop && *m_stop)) theLog.LogError(fn, "Error occurred. Stopping listening.");
            return PX_INTERNAL_ERROR;
        }
    }
}

// Serves one connection from first message to last and deletes the child at the end. The results
// of process() are not examined: a handler that wants to end the connection closes it, and
// IsConnected() then stops the loop. A request that merely failed, such as one for an image that
// storage cannot deliver, leaves the connection open for the next.
void PXServer::ConnectionThread(Child* child) {
    const char* fn = "PXServer::ConnectionThread";
    PXConnection& c = *child->connection;
    theLog.LogInfo(fn, "Received a connection from %s(%s).", c.GetRemoteHostName(), c.GetRemoteIPAddress());
    // Until it has authenticated a peer gets a bounded time for everything it sends, so idle or
    // trickling ones cannot hold threads.
    c.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(child->server->m_authTimeout.load()));
    while (c.IsConnected()) {
        unsigned short type = 0;
        // Before authentication each wait is limited; afterwards -1 lets an idle client keep its
        // connection. The deadline set above works beside this: it is one point in time for all
        // reads together, whereas this limit starts anew with each message.
        PX_STATUS status = c.WaitForMessage(child->awaitingAuthentication ? child->server->m_authTimeout.load() : -1, &type);
        if (status == PX_CONNECTION_CLOSED) break;
        if (status == PX_TIMEOUT && child->awaitingAuthentication) {
            theLog.LogWarn(fn, "No authentication from %s within %d seconds. Closing connection.", c.GetRemoteIPAddress(),
                           child->server->m_authTimeout.load());
            c.Close();
            break;
        }
        if (status == PX_TIMEOUT) {
            theLog.LogError(fn, "PXConnection::WaitForMessage timed out.");
            break;
        }
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "PXConnection::WaitForMessage failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
            c.Close();
            break;
        }
        child->server->process(*child, type);
    }
    // Both pointers are fetched first because forget() deletes the child and its connection. The
    // callbacks go back after the connection that used them, and m_active drops last because the
    // calls before it still need the server.
    PXSecureConnection* secure = c.GetSecureCallbacks();
    PXServer* server = child->server;
    server->forget(child);
    if (secure) server->ReleaseSecureCallbacks(secure);
    --server->m_active;
}

// Throws a waiting child out; the caller must hold m_waitingLock. awaitingAuthentication stays
// true, which tells authenticate() that the child lost its place and forget() that there is no
// count to lower. The descriptor is left for forget() to close, since the thread of the child may
// still be running.
void PXServer::leaveWaiting(Child& child) {
    if (!child.waiting) return;
    m_waiting.erase(child.place);
    child.waiting = false;
    // ends the child's read at once: it is not authenticated and no longer counted
    if (child.wake >= 0) ::shutdown(child.wake, SHUT_RDWR);
}

// Ends a child in whatever state it is: a waiting one leaves the list, an authenticated one lowers
// the count, and one thrown out earlier changes neither. The pointer is dead afterwards. The
// delete stands outside the lock, so that taking down a connection does not hold up the other
// threads.
void PXServer::forget(Child* child) {
    {
        std::lock_guard<std::mutex> hold(m_waitingLock);
        if (child->waiting) {
            m_waiting.erase(child->place);
            child->waiting = false;
        } else if (!child->awaitingAuthentication) {
            --m_authenticated;
        }
        if (child->wake >= 0) ::close(child->wake);
        child->wake = -1;
    }
    delete child;
}

PX_STATUS PXServer::process(Child& child, unsigned short type) {
    if (type == kAuthentication) return authenticate(child);
    // This test stands before the image and header branches, so neither handler runs for a peer
    // that has not authenticated. Closing the connection here also ends the loop in
    // ConnectionThread.
    if (child.awaitingAuthentication) {
        theLog.LogWarn("PXServer::ProcessMessage",
                       "Received a message of type %d when expecting an authenticate message. Aborting connection.", type);
        child.connection->Close();
        return PX_NETWORK_ERROR;
    }
    if (type == kImageUntagged || type == kImageTagged) return imageRequest(child, type == kImageTagged);
    if (type == kHeaderUntagged || type == kHeaderTagged) return headerRequest(child, type == kHeaderTagged);
    theLog.LogWarn("PXServer::ProcessMessage", "Unsupported message type received from the client: %d", type);
    return PX_NETWORK_ERROR;
}

// Reads the message, then checks its version and its credentials, and changes the state of the
// child only after all three; a failure on the way closes the connection. A repeated
// authentication goes through the same checks but skips the state change, so the connection is not
// counted twice.
PX_STATUS PXServer::authenticate(Child& child) {
    const char* fn = "PXServer::Authenticate";
    PXAuthMessage message;
    PX_STATUS status = message.Receive(child.connection.get());
    if (status != PX_NORMAL_COMPLETION) {
        child.connection->Close();
        return status;
    }
    if (!PXVersionAccepted(message.m_requestedMajor, message.m_requestedMinor)) {
        theLog.LogError(fn, kRefusedVersion, message.m_requestedMajor, message.m_requestedMinor, 1, 0);
        child.connection->Close();
        return PX_UNSUPPORTED_PROTOCOL_VERSION;
    }
    const auto& bytes = message.GetAuthBuffer();
    // Called without the lock, so a slow check does not stop the accept loop or other connections.
    // The child may lose its place in the meantime, which is why that is looked at again below.
    if (!Authenticate(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        theLog.LogError(fn, "Failed authentication of secure connection!");
        child.connection->Close();
        return PX_NETWORK_ERROR;
    }
    {
        std::lock_guard<std::mutex> hold(m_waitingLock);
        if (child.awaitingAuthentication) {
            if (!child.waiting) {  // closed meanwhile to make room for a newer connection
                child.connection->Close();
                return PX_NETWORK_ERROR;
            }
            // Leaving the list and entering the count happen under one lock, so the total that
            // Listen compares with its cap never shows a gap: 7 authenticated and 3 waiting become
            // 8 and 2.
            m_waiting.erase(child.place);
            child.waiting = false;
            child.awaitingAuthentication = false;
            ++m_authenticated;
        }
    }
    // The deadline was meant for the authentication phase only; left in place it would cut off
    // later requests on the same connection.
    child.connection->SetReadDeadline(std::nullopt);
    return message.Send(child.connection.get());
}

// Answers one image request from a file or a buffer, as m_pixelStorage says. Once the request has
// been read, each path ends in exactly one call of reply, which sends the result and gives back a
// borrowed buffer. A second call would release that buffer twice, and a return without it would
// leave the client waiting.
PX_STATUS PXServer::imageRequest(Child& child, bool tagged) {
    const char* fn = "PXServer::ImageRequest";
    PXConnection* c = child.connection.get();
    PXMessage request;
    PX_STATUS status = tagged ? request.ReceiveTagged(c, nullptr) : request.ReceiveUntagged(c, nullptr);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to received message.  Failure with connection: (%d)%s", status,
                        PXToolkit::ErrorMessage(status));
        c->Close();
        return status;
    }
    const uint8_t* borrowed = nullptr;
    // Reuses the request object for the answer and keeps the form in which it was asked. A failed
    // send closes the connection and returns PX_NETWORK_ERROR; otherwise the caller gets the
    // result that the client was sent. The capture is by reference, so a buffer borrowed further
    // down is seen here.
    auto reply = [&](PX_STATUS result, bool final, const std::vector<uint8_t>* data) {
        request.m_status = result;
        request.m_finalData = final ? 1 : 0;
        const void* bytes = data ? data->data() : nullptr;
        unsigned long length = data ? data->size() : 0;
        PX_STATUS sent = tagged ? request.SendTagged(c, bytes, length) : request.SendUntagged(c, bytes, length);
        if (sent != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Unable to send message.  Failure with connection: (%d)%s", sent,
                            PXToolkit::ErrorMessage(sent));
            c->Close();
        }
        if (borrowed) ReleaseWaveletBuffer(borrowed);
        return sent != PX_NORMAL_COMPLETION ? PX_NETWORK_ERROR : result;
    };
    if (!PXVersionAccepted(request.m_requestedMajor, request.m_requestedMinor)) {
        theLog.LogError(fn, kRefusedVersion, request.m_requestedMajor, request.m_requestedMinor, 1, 0);
        return reply(PX_UNSUPPORTED_PROTOCOL_VERSION, true, nullptr);
    }
    PXMemFile codestream;
    if (m_pixelStorage == STORAGE_FILE) {
        char path[1024] = "";
        status = GetWaveletFile(path, request.m_study, request.m_series, request.m_sop, request.m_frame);
        if (status != PX_NORMAL_COMPLETION) return reply(status, true, nullptr);
        if (std::strlen(path) > 260) {
            theLog.LogError(fn, "Overrun of Pathname variable.  Cannot get wavelet file.");
            return reply(PX_MEMORY_ERROR, true, nullptr);
        }
        if (codestream.OpenFile(path, 0, 0) != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Failed to open wavelet file.");
            return reply(PX_OPEN_FILE_ERROR, true, nullptr);
        }
    } else if (m_pixelStorage == STORAGE_BUFFER) {
        uint32_t size = 0;
        status = GetWaveletBuffer(&borrowed, &size, request.m_study, request.m_series, request.m_sop, request.m_frame);
        if (status != PX_NORMAL_COMPLETION) {
            // Whatever the failed call left in the pointer is dropped, so that reply does not
            // release a buffer that was never granted.
            borrowed = nullptr;
            return reply(status, true, nullptr);
        }
        codestream.MapPixelBuffer(borrowed, size);
    } else {
        theLog.LogError(fn, "Unknown storage type!");
        return reply(PX_INVALID_PARAMETER, true, nullptr);
    }
    // Clients without a version block predate the encoder markers: they cannot undo the red/blue
    // swap, and those that do not even send a capability level cannot decode newer codestreams.
    if (request.m_protocolMajor == 0 && request.m_protocolMinor == 0) {
        PXImage marks;
        PXReadEncoderMarkers(codestream.GetBuffer(), codestream.GetSize(), marks);
        PXCodestreamLayout layout;
        bool colour = PXParseCodestream(codestream.GetBuffer(), codestream.GetSize(), layout) && layout.components == 3;
        // The conditional picks one of two rules. A client that sent a capability level is refused
        // only for a three-component image with red and blue swapped, so greyscale goes through.
        // One that sent none is refused for whatever is marked as coming from a newer encoder,
        // colour or not.
        if (request.m_capabilityReceived ? colour && marks.m_swappedRB : marks.m_newerEncoder) {
            theLog.LogError(fn, "Failure with image: %s", request.m_sop);
            return reply(PX_UNSUPPORTED_PROTOCOL_VERSION, false, nullptr);
        }
    }
    PXTransmitter transmitter;
    std::vector<uint8_t> data;
    bool done = false;
    // The short circuit keeps Respond away from a transmitter that did not initialize. Respond
    // fills data and sets done, which becomes the final-data flag of the reply.
    if (transmitter.Initialize(request, codestream) != PX_NORMAL_COMPLETION ||
        transmitter.Respond(request, data, done) != PX_NORMAL_COMPLETION)
        return reply(PX_TRANSMITTER_INIT_ERROR, true, nullptr);
    transmitter.Terminate();
    return reply(PX_NORMAL_COMPLETION, done, &data);
}

PX_STATUS PXServer::headerRequest(Child& child, bool tagged) {
    const char* fn = "PXServer::HeaderRequest";
    PXConnection* c = child.connection.get();
    PXHeaderMessage message;
    PX_STATUS status = tagged ? message.ReceiveTagged(c) : message.ReceiveUntagged(c);
    if (status != PX_NORMAL_COMPLETION) {
        c->Close();
        return status;
    }
    if (!PXVersionAccepted(message.m_requestedMajor, message.m_requestedMinor)) {
        theLog.LogError(fn, kRefusedVersion, message.m_requestedMajor, message.m_requestedMinor, 1, 0);
        // The refusal goes out in tagged form even to an untagged request, because PXQuery looks
        // at the status only in a tagged reply.
        message.m_status = PX_UNSUPPORTED_PROTOCOL_VERSION;
        return message.SendTagged(c);
    }
    // An empty UID is passed on as nullptr. A request that names only a study thus arrives as
    // study, nullptr, nullptr.
    auto orNull = [](const char* uid) { return *uid ? uid : nullptr; };
    const uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (m_headerStorage == STORAGE_FILE) {
        status = GetHeaders(&buffer, &length, orNull(message.m_study), orNull(message.m_series), orNull(message.m_sop));
    } else if (m_headerStorage == STORAGE_BUFFER) {
        status = GetHeadersBuffer(&buffer, &length, orNull(message.m_study), orNull(message.m_series),
                                  orNull(message.m_sop));
    } else {
        theLog.LogError(fn, "Unknown storage type!");
        return PX_INVALID_PARAMETER;
    }
    // A failed lookup still gets an answer: its status travels to the client, with whatever
    // headers were found. The bytes are copied into the vector of the message, so the send does
    // not read the storage buffer.
    message.m_status = status;
    if (buffer && length) message.m_headers.assign(buffer, buffer + length);
    PX_STATUS sent = tagged ? message.SendTagged(c) : message.SendUntagged(c);
    if (sent != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to header reply message.  Failure with connection: (%d)%s", sent,
                        PXToolkit::ErrorMessage(sent));
        c->Close();
    } else if (status == PX_NORMAL_COMPLETION && buffer) {
        ReleaseHeadersBuffer(buffer);
    }
    // Tells how the send went; the result of the lookup is known only to the client.
    return sent;
}
