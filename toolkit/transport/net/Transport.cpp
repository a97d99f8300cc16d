#include "Transport.h"

#include "Capture.h"
#include "GlobalState.h"
#include "List.h"
#include "Log.h"
#include "Memory.h"
#include "Portability.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dicora {

void (*TL_Free_Accept_Queue)(DKI_AcceptQueue* queue) = nullptr;

constexpr uint32_t kReadAheadBytes = 262144;

namespace {

int sockError() { return DKT_socketErrorFromErrno(errno); }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int toMilliseconds(int seconds) { return seconds < 0 ? -1 : seconds * 1000; }

char* copyText(const char* text) {
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(length + 1)));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

int familyOf(const char* ipType) {
    if (ipType && DKT_stricmp(ipType, "IPV4") == 0) return AF_INET;
    if (ipType && DKT_stricmp(ipType, "IPV6") == 0) return AF_INET6;
    return AF_UNSPEC;
}

const char* ipTypeText() { return Cfg->IP_TYPE ? Cfg->IP_TYPE : ""; }

// Waits for one event on a socket: 1 ready, 0 time-out, -1 failure (errno kept).
int waitFor(int socket, short events, int milliseconds, short* revents = nullptr) {
    pollfd entry{socket, events, 0};
    int rc = poll(&entry, 1, milliseconds);
    if (revents) *revents = entry.revents;
    return rc;
}

// The kernel's own sizes of TCP buffers: [1] the starting size, [2] the largest it grows to.
struct TcpBufferRange {
    long start = 0, largest = 0;
    bool grows = false;
};

TcpBufferRange ReadTcpRange(const char* sizes, const char* growth) {
    TcpBufferRange range;
    if (FILE* f = std::fopen(sizes, "r")) {
        long least = 0;
        range.grows = std::fscanf(f, "%ld %ld %ld", &least, &range.start, &range.largest) == 3 &&
                      range.start > 0 && range.largest >= range.start;
        std::fclose(f);
    }
    if (range.grows && growth) {
        if (FILE* f = std::fopen(growth, "r")) {
            int on = 1;
            if (std::fscanf(f, "%d", &on) == 1 && on == 0) range.grows = false;
            std::fclose(f);
        }
    }
    return range;
}

// A fixed SO_SNDBUF/SO_RCVBUF turns off the kernel's sizing of that buffer by the connection's
// needs. A size the kernel's sizing covers by itself (from its starting size up to the largest it
// grows to) is therefore left to it; a smaller one, or one beyond that reach, is set.
bool LeftToTheSystem(int option, int value) {
    static const TcpBufferRange receive =
        ReadTcpRange("/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_moderate_rcvbuf");
    static const TcpBufferRange send = ReadTcpRange("/proc/sys/net/ipv4/tcp_wmem", nullptr);
    const TcpBufferRange& range = option == SO_RCVBUF ? receive : send;
    return range.grows && value >= range.start && value <= range.largest;
}

int SetSocketOptions(int socket) {
    const char* fn = "SetSocketOptions";
    if (Cfg->TCPIP_DISABLE_NAGLE) {
        int one = 1;
        if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) {
            DKlog_Function(fn, DKLOG_INFO, "Nagle algorithm disabled.");
        } else {
            int e = sockError();
            DKlog_Function(fn, DKLOG_WARNING, "Unable to disable the TCP Nagle algorithm.");
            DKlog_Function(fn, DKLOG_WARNING, "TCP init error (setsockopt(TCP_NODELAY call to value %d): (%d)%s", 1,
                           e, DKT_strerror(e));
        }
    }
    linger hold{Cfg->HARD_CLOSE_TCP_IP_CONNECTION ? 1 : 0, 0};
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &hold, sizeof hold) != 0) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR, "Init error setting SO_LINGER: (%d)%s", e, DKT_strerror(e));
        close(socket);
        return TL_SETUP_FAILURE;
    }
    struct BufferOption {
        int value;
        int option;
        const char* problem;
        const char* detail;
    };
    const BufferOption buffers[] = {
        {Cfg->TCPIP_SEND_BUFFER_SIZE, SO_SNDBUF, "Problem with TCPIP_SEND_BUFFER_SIZE configuration option, defaulting:",
         "TCP init error (setsockopt(SO_SNDBUF) call to value %d): (%d)%s"},
        {Cfg->TCPIP_RECEIVE_BUFFER_SIZE, SO_RCVBUF,
         "Problem with TCPIP_RECEIVE_BUFFER_SIZE configuration option, defaulting:",
         "TCP init error (setsockopt(SO_RCVBUF) call to value %d): (%d)%s"},
    };
    for (const BufferOption& b : buffers) {
        if (b.value <= 0 || LeftToTheSystem(b.option, b.value)) continue;
        if (setsockopt(socket, SOL_SOCKET, b.option, &b.value, sizeof b.value) != 0) {
            int e = sockError();
            DKlog_Function(fn, DKLOG_WARNING, "%s", b.problem);
            DKlog_Function(fn, DKLOG_WARNING, b.detail, b.value, e, DKT_strerror(e));
        }
    }
    return TL_SUCCESS;
}

// Fills the local address; when that fails it is zeroed with the remote family.
void fillLocalAddress(TL_Transport* t) {
    socklen_t length = sizeof t->local;
    if (getsockname(t->socket, reinterpret_cast<sockaddr*>(&t->local), &length) != 0 || length < 8) {
        std::memset(&t->local, 0, sizeof t->local);
        t->local.ss_family = t->remote.ss_family;
    }
}

bool storeNumericAddress(TL_Transport* t, const char* fn) {
    char text[65] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&t->remote), sizeof t->remote, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) == 0 &&
        text[0]) {
        t->remoteAddress = copyText(text);
        if (!t->remoteAddress) {
            DKlog_Function(fn, DKLOG_ERROR, "Out of Memory");
            return false;
        }
    }
    return true;
}

int TL_conAddrInfo(TL_Transport* t, const addrinfo* address, const char* host, int timeout) {
    const char* fn = "TL_Connect";
    int s = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (s < 0) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR, "TCP init connection error (first connect call, remote system \"%s\" may not be operational): (%d)%s",
                       host, e, DKT_strerror(e));
        return TL_NO_ROUTE;
    }
    if (TL_Set_Nonblocking_Mode(s) != TL_SUCCESS) {
        close(s);
        return TL_WRITE_FAILURE;
    }
    if (connect(s, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS && errno != EWOULDBLOCK) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR,
                       "TCP init connection error (first connect call, remote system \"%s\" may not be operational): (%d)%s",
                       host, e, DKT_strerror(e));
        close(s);
        return TL_NO_ROUTE;
    }
    if (timeout <= 0) timeout = 15;
    short revents = 0;
    int rc;
    while ((rc = waitFor(s, POLLOUT, timeout * 1000, &revents)) < 0 && errno == EINTR) {
    }
    if (rc == 0) {
        DKlog_Function(fn, DKLOG_ERROR,
                       "TCP init connection error, timeout in select() call.  Remote system \"%s\" may not be operational.",
                       host);
        close(s);
        return TL_NO_ROUTE;
    }
    if (rc < 0) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR, "TCP init connection select error: (%d)%s", e, DKT_strerror(e));
        close(s);
        return TL_WRITE_FAILURE;
    }
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR, "File descriptor not set, system error: (%d)%s", e, DKT_strerror(e));
        close(s);
        return TL_WRITE_FAILURE;
    }
    // writable also after a refused connect: the pending error tells
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
        int e = DKT_socketErrorFromErrno(pending ? pending : errno);
        DKlog_Function(fn, DKLOG_ERROR,
                       "TCP init connection error (first connect call, remote system \"%s\" may not be operational): (%d)%s",
                       host, e, DKT_strerror(e));
        close(s);
        return TL_NO_ROUTE;
    }
    t->socket = s;
    std::memset(&t->remote, 0, sizeof t->remote);
    std::memcpy(&t->remote, address->ai_addr, address->ai_addrlen);
    return TL_SUCCESS;
}

CObList* listenerList() {
    if (!S.listenPorts) S.listenPorts = CObList_New();
    return S.listenPorts;
}

void closeListenerSocket(TL_Listener* listener) {
    if (listener->socket >= 0) close(listener->socket);
    listener->socket = -1;
    if (listener->queue && TL_Free_Accept_Queue) TL_Free_Accept_Queue(listener->queue);
    listener->queue = nullptr;
}

// The steps after accept: non-blocking mode, options, names, capture.
int finishAccepted(TL_Transport* t, const char* fn) {
    if (TL_Set_Nonblocking_Mode(t->socket) != TL_SUCCESS) {
        close(t->socket);
        t->socket = -1;
        return TL_SETUP_FAILURE;
    }
    if (int rc = SetSocketOptions(t->socket); rc != TL_SUCCESS) {
        t->socket = -1;
        return rc;
    }
    if (!Cfg->ACCEPT_ANY_HOSTNAME) {
        char name[129] = {};
        if (getnameinfo(reinterpret_cast<sockaddr*>(&t->remote), sizeof t->remote, name, sizeof name, nullptr, 0,
                        NI_NOFQDN | NI_NAMEREQD) == 0 &&
            name[0]) {
            t->remoteName = copyText(name);
            if (!t->remoteName) {
                DKlog_Function(fn, DKLOG_ERROR, "Out of Memory");
                return TL_NO_MEMORY;
            }
        }
    }
    if (!storeNumericAddress(t, fn)) return TL_NO_MEMORY;
    fillLocalAddress(t);
    DKI_CaptureOpened(t);
    return TL_SUCCESS;
}

} // namespace

int startWinSocket() {
    // POSIX sockets need no start-up; the mark keeps the lazy start visible to reset
    S.socketLibraryStarted = true;
    return 0;
}

// Each thread reads the name into its own buffer: associations opened at once on several threads
// would otherwise write one buffer while another copies from it.
const char* TL_Get_Local_Host_Name() {
    thread_local char name[258];
    if (gethostname(name, sizeof name - 1) != 0) DKT_strncpy(name, "localhost", sizeof name);
    name[sizeof name - 1] = '\0';
    return name;
}

int TL_Set_Nonblocking_Mode(int socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        DKlog_Function("TL_Set_Nonblocking_Mode", DKLOG_ERROR, "ioctlsocket FIONBIO call failed");
        return TL_WRITE_FAILURE;
    }
    return TL_SUCCESS;
}

int TL_Start_Transport_Listener(int port, TL_Listener* listener) {
    const char* fn = "TL_Start_Transport_Listener";
    if (!S.socketLibraryStarted && startWinSocket() != 0) return TL_SETUP_FAILURE;
    if (listener->socket >= 0) return TL_SUCCESS;
    char portText[16];
    DKT_sprintf(portText, sizeof portText, "%d", port);
    addrinfo hints{};
    hints.ai_family = familyOf(Cfg->IP_TYPE);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(nullptr, portText, &hints, &found);
    if (rc != 0) {
        DKlog_Function(fn, DKLOG_ERROR, "Cannot obtain %s addrinfo for port %s: %s", ipTypeText(), portText,
                       gai_strerror(rc));
        return TL_SETUP_FAILURE;
    }
    int s = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            int e = sockError();
            DKlog_Function(fn, DKLOG_ERROR, "TCP Init failure on socket call");
            DKlog_Function(fn, DKLOG_ERROR, "WSAGetLastError: (%d)%s", e, DKT_strerror(e));
        } else {
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (bind(s, a->ai_addr, a->ai_addrlen) == 0) break;
            int raw = errno;
            int e = DKT_socketErrorFromErrno(raw);
            DKlog_Function(fn, DKLOG_ERROR, "Failure binding listen port");
            if (raw == EADDRINUSE) DKlog_Function(fn, DKLOG_ERROR, "Port %d already in use", port);
            else DKlog_Function(fn, DKLOG_ERROR, "winsock bind error: (%d) WSAGetLastError: (%d)%s", -1, e, DKT_strerror(e));
            close(s);
            s = -1;
        }
        if (a->ai_next) DKlog_Function(fn, DKLOG_ERROR, "Bind attempt failed, trying another address for port %s", portText);
    }
    freeaddrinfo(found);
    if (s < 0) return TL_SETUP_FAILURE;
    if ((rc = SetSocketOptions(s)) != TL_SUCCESS) return rc; // the options closed the socket
    // a burst of peers must not overflow the kernel's queue: requests are read as they arrive
    // (the accept queue of the upper layer), so the backlog only bridges the moments between
    // two accepts
    int backlog = Cfg->MAX_PENDING_CONNECTIONS > SOMAXCONN ? Cfg->MAX_PENDING_CONNECTIONS : SOMAXCONN;
    if (listen(s, backlog) != 0 || TL_Set_Nonblocking_Mode(s) != TL_SUCCESS) {
        int e = sockError();
        DKlog_Function(fn, DKLOG_ERROR, "WSAGetLastError: (%d)%s", e, DKT_strerror(e));
        close(s);
        return TL_SETUP_FAILURE;
    }
    listener->socket = s;
    listener->port = port;
    S.listenerRunning = true;
    return TL_SUCCESS;
}

TL_Listener* TL_Find_Listener(int port, bool create) {
    ScopedLock hold(S.ListenPortListSemaphore);
    CObList* list = listenerList();
    if (!list) return nullptr;
    bool wantDefault = port < 0;
    for (CNode* node = list->head; node; node = node->next) {
        auto* l = static_cast<TL_Listener*>(node->element);
        if (wantDefault && l->isDefault) {
            if (l->port != Cfg->TCPIP_LISTEN_PORT) {
                DKlog(DKLOG_INFO,
                      "Default listen port configuration has changed.  Stopping listening on port %d and starting listening on %d",
                      l->port, Cfg->TCPIP_LISTEN_PORT);
                closeListenerSocket(l);
                l->port = Cfg->TCPIP_LISTEN_PORT;
            }
            return l;
        }
        if (!wantDefault && l->port == port) return l;
    }
    if (!create) return nullptr;
    auto* l = static_cast<TL_Listener*>(DKI_newBuffer(sizeof(TL_Listener)));
    if (!l) return nullptr;
    l->socket = -1;
    l->queue = nullptr;
    l->port = wantDefault ? Cfg->TCPIP_LISTEN_PORT : port;
    l->isDefault = wantDefault ? 1 : 0;
    if (!CObList_AddTail(list, l)) {
        DKI_releaseBuffer(l);
        return nullptr;
    }
    return l;
}

void TL_Stop_Listener(TL_Listener* listener) {
    ScopedLock hold(S.ListenPortListSemaphore);
    if (!S.listenPorts) return;
    POSITION at = CObList_Find(S.listenPorts, listener, nullptr);
    if (!at) return;
    closeListenerSocket(listener);
    CObList_RemoveAt(S.listenPorts, at);
    DKI_releaseBuffer(listener);
}

namespace {

// Connections ended here whose peer is given time to close (ARTIM after an A-ABORT, an
// A-ASSOCIATE-RJ or an A-RELEASE-RP). A peer that keeps its socket open would otherwise hold the
// thread that ended the association, and with it that thread's place among the connections served.
struct Closing {
    using Clock = std::chrono::steady_clock;
    struct Entry {
        TL_Transport* transport;
        Clock::time_point deadline;
    };
    std::mutex lock;
    std::condition_variable idle;
    std::vector<Entry> waiting;
    bool running = false;

    void Add(TL_Transport* t, int seconds) {
        std::lock_guard<std::mutex> hold(lock);
        waiting.push_back({t, Clock::now() + std::chrono::seconds(seconds)});
        if (running) return;
        running = true;
        try {
            std::thread([this] { Watch(); }).detach();
        } catch (const std::system_error&) {
            running = false;  // closed by the next reset
        }
    }
    // Closes every transport still waiting, and waits for the watcher to end.
    void Flush() {
        std::vector<Entry> now;
        std::unique_lock<std::mutex> hold(lock);
        now.swap(waiting);
        hold.unlock();
        for (const Entry& e : now) TL_Close_Transport(e.transport);
        hold.lock();
        idle.wait(hold, [this] { return !running; });
    }
    void Watch() {
        for (;;) {
            std::vector<pollfd> watched;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (waiting.empty()) {
                    running = false;
                    idle.notify_all();
                    return;
                }
                for (const Entry& e : waiting) watched.push_back({e.transport->socket, POLLIN, 0});
            }
            // a short turn: transports added meanwhile are watched from the next one
            ::poll(watched.data(), static_cast<nfds_t>(watched.size()), 100);
            std::vector<TL_Transport*> ended;
            {
                std::lock_guard<std::mutex> hold(lock);
                const Clock::time_point now = Clock::now();
                std::erase_if(waiting, [&](const Entry& e) {
                    unsigned char discard[4096];
                    uint32_t got = 0;
                    int rc;
                    do rc = TL_Read_Arrived(e.transport, discard, sizeof discard, &got);
                    while (rc == TL_SUCCESS && got == sizeof discard);
                    if (rc == TL_SUCCESS && now < e.deadline) return false;
                    ended.push_back(e.transport);
                    return true;
                });
            }
            for (TL_Transport* t : ended) TL_Close_Transport(t);
        }
    }
};

// Never destroyed: a watcher may still run while the process ends.
Closing& closing() {
    static Closing* c = new Closing;
    return *c;
}

} // namespace

void TL_Close_After_Peer(TL_Transport* t, int seconds) {
    if (!t) return;
    t->release = nullptr;  // a reader still holding bytes is failed by now: they are not used
    if (t->socket < 0 || seconds <= 0) {
        TL_Close_Transport(t);
        return;
    }
    if (!t->secure) shutdown(t->socket, SHUT_WR);  // a secure layer closes its own way
    // a peer that follows the protocol closes at once: its close is waited for here, a moment
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(seconds * 1000, 500));
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd watch{t->socket, POLLIN, 0};
        if (::poll(&watch, 1, left) <= 0) continue;
        unsigned char discard[4096];
        uint32_t got = 0;
        int rc;
        do rc = TL_Read_Arrived(t, discard, sizeof discard, &got);
        while (rc == TL_SUCCESS && got == sizeof discard);
        if (rc != TL_SUCCESS) {
            TL_Close_Transport(t);
            return;
        }
    }
    closing().Add(t, seconds);
}

void TL_Reset() {
    closing().Flush();
    {
        ScopedLock hold(S.ListenPortListSemaphore);
        if (S.listenPorts) {
            while (S.listenPorts->count > 0) {
                auto* l = static_cast<TL_Listener*>(CObList_RemoveHead(S.listenPorts));
                closeListenerSocket(l);
                DKI_releaseBuffer(l);
            }
            CObList_Delete(S.listenPorts);
            S.listenPorts = nullptr;
        }
    }
    S.socketLibraryStarted = false;
    S.listenerRunning = false;
}

TL_Transport* TL_New_Transport(const DK_SecureSocketFunctions* secure, void* secureParm) {
    if (!S.socketLibraryStarted) startWinSocket();
    auto* t = DKI_newPooled<TL_Transport>(S.TCPObjBlock);
    if (!t) return nullptr;
    t->socket = -1;
    if (secure) {
        t->secure = static_cast<DK_SecureSocketFunctions*>(DKI_newBuffer(sizeof(DK_SecureSocketFunctions)));
        if (!t->secure) {
            DKI_releasePooled(S.TCPObjBlock, t);
            return nullptr;
        }
        *t->secure = *secure;
        t->secureParm = secureParm;
    }
    return t;
}

bool TL_Start_Secure_Acceptor(TL_Transport* t, const DK_SecureSocketFunctions* secure, void* secureParm) {
    t->secure = static_cast<DK_SecureSocketFunctions*>(DKI_newBuffer(sizeof(DK_SecureSocketFunctions)));
    if (!t->secure) return false;
    *t->secure = *secure;
    t->secureParm = secureParm;
    if (t->secure->start(t->socket, 1, t->secureParm, &t->secureContext) != 0) {
        DKI_releaseBuffer(t->secure);
        t->secure = nullptr;
        return false;
    }
    return true;
}

int TL_Connect(TL_Transport* t, const char* host, const char* port, int timeout) {
    const char* fn = "TL_Connect";
    t->initiator = 1;
    addrinfo hints{};
    hints.ai_family = familyOf(Cfg->IP_TYPE);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, port, &hints, &found);
    if (rc != 0) {
        DKlog_Function(fn, DKLOG_ERROR, "Cannot resolve %s address %s: %s", ipTypeText(), host, gai_strerror(rc));
        return TL_CANNOT_RESOLVE;
    }
    int result = TL_NO_ROUTE;
    for (addrinfo* a = found; a; a = a->ai_next) {
        result = TL_conAddrInfo(t, a, host, timeout);
        if (result == TL_SUCCESS) break;
        if (a->ai_next) DKlog_Function(fn, DKLOG_ERROR, "Connection attempt failed, trying another address for %s", host);
    }
    freeaddrinfo(found);
    if (result != TL_SUCCESS) return result;
    if (!storeNumericAddress(t, fn)) return TL_NO_MEMORY;
    if ((rc = SetSocketOptions(t->socket)) != TL_SUCCESS) {
        t->socket = -1;
        return rc;
    }
    fillLocalAddress(t);
    DKI_CaptureOpened(t);
    if (t->secure && t->secure->start(t->socket, 0, t->secureParm, &t->secureContext) != 0) {
        DKlog_Function(fn, DKLOG_ERROR, "Unable to establish secure connection on socket %d", t->socket);
        DKI_releaseBuffer(t->secure);
        t->secure = nullptr;
        close(t->socket);
        t->socket = -1;
        return TL_NO_ROUTE;
    }
    return TL_SUCCESS;
}

int TL_Wait_For_Connection(TL_Transport** out, int timeout, int listenSocket, int acceptedSocket, bool takeOver) {
    const char* fn = "TL_Wait_For_Connection";
    *out = TL_New_Transport(nullptr, nullptr);
    if (!*out) return TL_NO_TRANSPORT;
    TL_Transport* t = *out;
    t->initiator = 0;
    socklen_t length = sizeof t->remote;
    if (takeOver) {
        t->socket = acceptedSocket;
        if (getpeername(acceptedSocket, reinterpret_cast<sockaddr*>(&t->remote), &length) != 0) {
            DKlog_Function(fn, DKLOG_ERROR, "Error on getpeername call");
            t->socket = -1; // still the application's socket
            return TL_NO_CONNECTION;
        }
    } else {
        int milliseconds = toMilliseconds(timeout);
        for (;;) {
            int rc = waitFor(listenSocket, POLLIN, milliseconds);
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return TL_NO_CONNECTION;
            if (rc < 0) {
                int e = sockError();
                DKlog_Function(fn, DKLOG_ERROR, "wait select failed: (%d)%s", e, DKT_strerror(e));
                return TL_NO_CONNECTION;
            }
            int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&t->remote), &length, SOCK_CLOEXEC);
            if (s >= 0) {
                t->socket = s;
                break;
            }
            // another waiter took it, or the peer gave up: nothing for us
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
                if (timeout == 0) return TL_NO_CONNECTION;
                continue;
            }
            int e = sockError();
            DKlog_Function(fn, DKLOG_ERROR, "wait select failed: (%d)%s", e, DKT_strerror(e));
            return TL_NO_CONNECTION;
        }
    }
    return finishAccepted(t, fn);
}

int TL_Accept_Waiting(int listenSocket, TL_Transport** out) {
    const char* fn = "TL_Wait_For_Connection";
    *out = nullptr;
    for (;;) {
        sockaddr_storage remote{};
        socklen_t length = sizeof remote;
        int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return TL_NO_CONNECTION;
            int e = sockError();
            DKlog_Function(fn, DKLOG_ERROR, "wait select failed: (%d)%s", e, DKT_strerror(e));
            return TL_NO_CONNECTION;
        }
        TL_Transport* t = TL_New_Transport(nullptr, nullptr);
        if (!t) {
            close(s);
            return TL_NO_TRANSPORT;
        }
        t->initiator = 0;
        t->socket = s;
        t->remote = remote;
        int rc = finishAccepted(t, fn);
        if (rc != TL_SUCCESS) {
            TL_Close_Transport(t);
            return rc;
        }
        *out = t;
        return TL_SUCCESS;
    }
}

int TL_Read_Arrived(TL_Transport* t, unsigned char* buffer, uint32_t length, uint32_t* got) {
    *got = 0;
    while (*got < length) {
        ssize_t n = recv(t->socket, buffer + *got, length - *got, 0);
        if (n > 0) {
            DKI_CaptureData(t, true, buffer + *got, static_cast<uint32_t>(n));
            *got += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) return TL_CONNECTION_CLOSED;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return TL_SUCCESS;
        return TL_CONNECTION_CLOSED;
    }
    return TL_SUCCESS;
}

bool TL_Push_Back(TL_Transport* t, const unsigned char* data, uint32_t length) {
    if (length == 0) return true;
    TL_Release_Held(t);
    uint32_t kept = t->pushedLength - t->pushedAt;
    uint32_t size = kept + length > kReadAheadBytes ? kept + length : kReadAheadBytes;
    // only the bytes received are ever read: not zeroed
    auto* bytes = static_cast<unsigned char*>(DKI_newBufferToFill(size));
    if (!bytes) return false;
    std::memcpy(bytes, data, length);
    if (kept) std::memcpy(bytes + length, t->pushed + t->pushedAt, kept);
    if (t->pushed) DKI_releaseBuffer(t->pushed);
    t->pushed = bytes;
    t->pushedSize = size;
    t->pushedLength = kept + length;
    t->pushedAt = 0;
    return true;
}

namespace {

// Reads of at least this many bytes go straight into the caller's buffer; smaller ones (PDU
// heads, small PDUs) are served from one receive of up to kReadAhead bytes.
constexpr uint32_t kDirectRead = 16384;
constexpr uint32_t kReadAhead = kReadAheadBytes;

// A peer streaming query answers with Nagle off sends each write as its own segment, and a
// reader that takes every segment as it lands acknowledges nearly each one: the peer's kernel
// then spends more on those segments and acknowledgements than on its answers, and the peer
// answers slower. Pausing when the answers run dry lets several gather into fewer, larger
// segments; the last answer waits at most one pause. The pause grows with the time the stream
// has run dry and on, an eighth of it up to 600 us: a long stream from a slow peer (a freshly
// started server process) gathers more, while a short stream keeps the shortest pause.
constexpr auto kAnswersPause = std::chrono::microseconds(200);
constexpr auto kLongestAnswersPause = std::chrono::microseconds(600);

std::chrono::nanoseconds answersPause(TL_Transport* t) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (t->answersDryFrom == 0) t->answersDryFrom = now;
    return std::clamp(std::chrono::nanoseconds((now - t->answersDryFrom) / 8),
                      std::chrono::nanoseconds(kAnswersPause), std::chrono::nanoseconds(kLongestAnswersPause));
}

// A reader that holds received bytes gets this much read-ahead, so that the bytes it holds
// rarely have to be released before it is done with them.
constexpr uint32_t kHeldReadAhead = 1u << 20;
// Bytes are received after those held while at least this much room is left behind them.
constexpr uint32_t kHeldRoom = 65536;

uint32_t takeBuffered(TL_Transport* t, unsigned char* to, uint32_t n) {
    uint32_t have = t->pushedLength - t->pushedAt;
    if (have > n) have = n;
    if (have) {
        std::memcpy(to, t->pushed + t->pushedAt, have);
        t->pushedAt += have;
    }
    // a holding reader may still point behind the read position: the next bytes go after it
    if (t->pushedAt == t->pushedLength && !t->release) t->pushedAt = t->pushedLength = 0;
    return have;
}

// The waits of one read: the first lasts the time-out (0: a poll, negative: no limit); once
// bytes came, each lasts `inactivity`.
struct ReadWait {
    int timeout, inactivity;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool gotSome = false, waited = false;

    // TL_SUCCESS when the socket may have bytes, else the read's result.
    int wait(int socket) {
        int milliseconds;
        if (gotSome) {
            milliseconds = timeout < 0 ? -1 : toMilliseconds(inactivity);
        } else if (timeout < 0) {
            milliseconds = -1;
        } else {
            double left = timeout - secondsSince(start);
            if (waited && left <= 0) {
                DKlog_Function("TL_Read", DKLOG_T7, "Requested bytes not read within time limit");
                return TL_READ_TIMEOUT;
            }
            milliseconds = left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
        }
        waited = true;
        int rc = waitFor(socket, POLLIN, milliseconds);
        if (rc < 0) return errno == EINTR ? TL_SUCCESS : TL_READ_TIMEOUT;
        if (rc == 0) {
            if (!gotSome) return TL_READ_TIMEOUT;
            DKlog_Function("TL_Read", DKLOG_T7, "Network is too slow.  Inactivity timeout occurred.");
            return TL_CONNECTION_CLOSED;
        }
        return TL_SUCCESS;
    }
};

// A reader that moves fragments from the socket into a pipe itself (aheadLimit) gathers them
// there and writes them out when let go, which the read does before it waits for the peer. Its
// next bytes mostly come within this pause, which then does not cut the gathering short.
constexpr int kGatherPatienceMs = 20;

// Whether the peer's next bytes came within the patience of a reader that gathers fragments.
bool cameSoon(TL_Transport* t, int timeout) {
    return t->aheadLimit && t->release && timeout != 0 && waitFor(t->socket, POLLIN, kGatherPatienceMs) > 0;
}

// Receives into the read-ahead from `at` on: its bytes received, 0 for none yet, -1 when closed
// or failed.
ssize_t receiveAhead(TL_Transport* t, uint32_t at) {
    ssize_t n = recv(t->socket, t->pushed + at, t->pushedSize - at, 0);
    if (n > 0) {
        DKI_CaptureData(t, true, t->pushed + at, static_cast<uint32_t>(n));
        t->pushedLength = at + static_cast<uint32_t>(n);
        return n;
    }
    if (n == 0) return -1;
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

// The read-ahead at the size its reader needs; false when there is no memory.
bool readAheadSized(TL_Transport* t) {
    uint32_t size = t->release ? kHeldReadAhead : kReadAhead;
    if (t->pushed && t->pushedSize >= size) return true;
    auto* bigger = static_cast<unsigned char*>(DKI_newBufferToFill(size));
    if (!bigger) return false;
    uint32_t kept = t->pushedLength - t->pushedAt;
    TL_Release_Held(t);
    if (kept) std::memcpy(bigger, t->pushed + t->pushedAt, kept);
    if (t->pushed) DKI_releaseBuffer(t->pushed);
    t->pushed = bigger;
    t->pushedSize = size;
    t->pushedAt = 0;
    t->pushedLength = kept;
    return true;
}

// Where the next bytes are received into the read-ahead, which holds none unread: after those a
// holding reader may point to while room is left, else from its start (released first).
uint32_t receivePlace(TL_Transport* t) {
    if (t->release && t->pushedSize - t->pushedLength >= kHeldRoom) return t->pushedLength;
    TL_Release_Held(t);
    t->pushedAt = t->pushedLength = 0;
    return 0;
}

} // namespace

int TL_Read(TL_Transport* t, unsigned char* buffer, uint32_t length, uint32_t* bytesRead, int timeout,
            int inactivity) {
    if (t->secure) {
        unsigned long got = 0;
        int rc = t->secure->read(t->secureContext, t->secureParm, reinterpret_cast<char*>(buffer), length, &got,
                                 timeout);
        if (rc == 0) {
            DKI_CaptureData(t, true, buffer, static_cast<uint32_t>(got));
            *bytesRead = static_cast<uint32_t>(got);
            return TL_SUCCESS;
        }
        return rc == 2 ? TL_READ_TIMEOUT : TL_CONNECTION_CLOSED;
    }
    *bytesRead = takeBuffered(t, buffer, length);
    const bool answering = std::exchange(t->sentLast, 0) != 0;
    if (*bytesRead == length) return TL_SUCCESS;
    ReadWait waits{timeout, inactivity};
    waits.gotSome = *bytesRead > 0;
    bool paused = timeout == 0; // a poll never pauses
    if (answering && !waits.gotSome && !t->answersFollow && !t->release) {
        // the answer to what was just sent: a receive now would mostly find nothing, and wait then
        if (int rc = waits.wait(t->socket); rc != TL_SUCCESS) return rc;
    }
    for (;;) {
        uint32_t want = length - *bytesRead;
        ssize_t n;
        if (want >= kDirectRead) {
            n = recv(t->socket, buffer + *bytesRead, want, 0);
            if (n > 0) {
                DKI_CaptureData(t, true, buffer + *bytesRead, static_cast<uint32_t>(n));
                *bytesRead += static_cast<uint32_t>(n);
            }
        } else {
            if (!readAheadSized(t)) return TL_CONNECTION_CLOSED;
            uint32_t at = receivePlace(t);
            uint32_t room = t->pushedSize - at;
            if (t->aheadLimit) {
                // within a fragment left in the socket nothing past `want` is taken
                uint32_t most = want + (t->inSocket > want ? 0 : t->aheadLimit);
                if (room > most) room = most;
            }
            n = recv(t->socket, t->pushed + at, room, 0);
            if (n > 0) {
                DKI_CaptureData(t, true, t->pushed + at, static_cast<uint32_t>(n));
                t->pushedAt = at;
                t->pushedLength = at + static_cast<uint32_t>(n);
                *bytesRead += takeBuffered(t, buffer + *bytesRead, want);
            }
        }
        if (n > 0) {
            if (*bytesRead == length) return TL_SUCCESS;
            waits.gotSome = true;
            continue;
        }
        if (n == 0) return TL_CONNECTION_CLOSED;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return TL_CONNECTION_CLOSED;
        if (t->answersFollow && !paused) {
            paused = true;
            std::this_thread::sleep_for(answersPause(t));
            continue;
        }
        if (cameSoon(t, timeout)) continue;
        TL_Release_Held(t);  // as TL_Read_Held does before it waits
        if (int rc = waits.wait(t->socket); rc != TL_SUCCESS) return rc;
    }
}

int TL_Read_Held(TL_Transport* t, uint32_t length, unsigned char** bytes, int timeout, int inactivity) {
    *bytes = nullptr;
    if (t->secure || !t->release) return TL_NO_TRANSPORT;
    t->sentLast = 0;
    if (!readAheadSized(t)) return TL_CONNECTION_CLOSED;
    if (length > t->pushedSize) return TL_NO_TRANSPORT;
    ReadWait waits{timeout, inactivity};
    waits.gotSome = t->pushedLength > t->pushedAt;
    if (t->pushedAt + length > t->pushedSize) {
        // no room behind: the held bytes go, the unread ones move to the front
        uint32_t kept = t->pushedLength - t->pushedAt;
        TL_Release_Held(t);
        std::memmove(t->pushed, t->pushed + t->pushedAt, kept);
        t->pushedAt = 0;
        t->pushedLength = kept;
    }
    while (t->pushedLength - t->pushedAt < length) {
        ssize_t n = receiveAhead(t, t->pushedLength);
        if (n < 0) return TL_CONNECTION_CLOSED;
        if (n > 0) {
            waits.gotSome = true;
            continue;
        }
        if (errno == EINTR) continue;
        // a holding reader writes what it holds while the peer still sends, rather than all at
        // the end, where the peer waits for its answer
        if (cameSoon(t, timeout)) continue;
        TL_Release_Held(t);
        if (int rc = waits.wait(t->socket); rc != TL_SUCCESS) return rc;
    }
    *bytes = t->pushed + t->pushedAt;
    t->pushedAt += length;
    return TL_SUCCESS;
}

int TL_Splice(TL_Transport* t, int pipeWrite, uint32_t length, int inactivity, uint32_t* moved) {
    *moved = 0;
    if (t->secure || t->pushedLength > t->pushedAt) return TL_NO_TRANSPORT;
    ReadWait waits{inactivity, inactivity};
    waits.gotSome = true;  // a fragment under way: each wait lasts the inactivity time-out
    while (*moved < length) {
        ssize_t n = splice(t->socket, nullptr, pipeWrite, nullptr, length - *moved, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            *moved += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) return TL_CONNECTION_CLOSED;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return TL_CONNECTION_CLOSED;
        // the pipe is full (the socket is readable), or the peer's next bytes are not there yet:
        // unless they come within the gathering's patience, the caller writes what it moved
        // meanwhile, and only a call that moved none waits
        if (waitFor(t->socket, POLLIN, 0) > 0) return TL_SUCCESS;
        if (*moved > 0) {
            if (waitFor(t->socket, POLLIN, kGatherPatienceMs) > 0) continue;
            return TL_SUCCESS;
        }
        if (waits.wait(t->socket) != TL_SUCCESS) return TL_CONNECTION_CLOSED;
    }
    return TL_SUCCESS;
}

void TL_Release_Held(TL_Transport* t) {
    if (t && t->release) t->release(t->releaseUser);
}

void TL_Keep_Received(TL_Transport* t, const unsigned char* end) {
    if (!t->pushed || end <= t->pushed || end > t->pushed + t->pushedSize) return;
    const auto at = static_cast<uint32_t>(end - t->pushed);
    // nothing unread lies before them: the read-ahead was emptied when they were taken
    if (t->pushedAt == t->pushedLength && t->pushedLength < at) t->pushedAt = t->pushedLength = at;
}

unsigned char* TL_Take_Received(TL_Transport* t, uint32_t length) {
    if (t->secure || !t->pushed || t->pushedLength - t->pushedAt < length) return nullptr;
    unsigned char* bytes = t->pushed + t->pushedAt;
    t->pushedAt += length;
    if (t->pushedAt == t->pushedLength && !t->release) t->pushedAt = t->pushedLength = 0;
    return bytes;
}

int TL_Write(const char* logName, TL_Transport* t, const unsigned char* data, uint32_t length, int timeout) {
    if (timeout <= 0) timeout = 15;
    if (t->secure) {
        unsigned long written = 0;
        int rc = t->secure->write(t->secureContext, t->secureParm, reinterpret_cast<const char*>(data), length,
                                  &written, timeout);
        if (rc == 0) {
            DKI_CaptureData(t, false, data, length);
            return TL_SUCCESS;
        }
        DKlog_Function(logName, DKLOG_ERROR, rc == 2 ? "TCP init error, timeout in SS_Write()" : "TCP init error, SS_Write() failure");
        return TL_WRITE_FAILURE;
    }
    auto start = std::chrono::steady_clock::now();
    uint32_t done = 0;
    bool mustWait = false; // send first: a socket with room takes the bytes without a wait
    while (done < length) {
        if (mustWait) {
            short revents = 0;
            int rc = waitFor(t->socket, POLLOUT, timeout * 1000, &revents);
            if (rc == 0) {
                DKlog_Function(logName, DKLOG_ERROR, "TCP init error, timeout in TL_Write()");
                return TL_WRITE_FAILURE;
            }
            if (rc < 0) {
                if (errno == EINTR) continue;
                int e = sockError();
                DKlog_Function(logName, DKLOG_ERROR, "Select error in TL_Write: (%d)%s", e, DKT_strerror(e));
                return TL_WRITE_FAILURE;
            }
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) {
                int e = sockError();
                DKlog_Function(logName, DKLOG_ERROR, "File descriptor not set, system error: (%d)%s", e, DKT_strerror(e));
                return TL_WRITE_FAILURE;
            }
        }
        ssize_t n = send(t->socket, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            t->answersFollow = 0; // what comes next answers this
            t->answersDryFrom = 0;
            t->sentLast = 1;
            DKI_CaptureData(t, false, data + done, static_cast<uint32_t>(n));
            done += static_cast<uint32_t>(n);
            mustWait = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            int e = sockError();
            DKlog_Function(logName, DKLOG_ERROR, "Error in TL_Write: (%d)%s", e, DKT_strerror(e));
            return TL_SEND_ERROR;
        }
        if (secondsSince(start) > timeout) {
            DKlog_Function(logName, DKLOG_ERROR, "Timeout in TL_Write");
            return TL_WRITE_TIMEOUT;
        }
        mustWait = true;
    }
    return TL_SUCCESS;
}

void TL_Free_Transport(TL_Transport* t) {
    if (!t) return;
    DKI_CaptureFree(t);
    for (char* text : {t->remoteName, t->remoteAddress})
        if (text) DKI_releaseBuffer(text);
    if (t->pushed) DKI_releaseBuffer(t->pushed);
    if (t->secure) DKI_releaseBuffer(t->secure);
    DKI_releasePooled(S.TCPObjBlock, t);
}

void TL_Close_Transport(TL_Transport* t) {
    const char* fn = "TL_Close_Transport";
    if (!t) return;
    t->release = nullptr;
    if (t->socket >= 0) {
        DKI_CaptureClosed(t);
        if (t->secure && t->secure->close) t->secure->close(t->secureContext, t->secureParm);
        if (!Cfg->HARD_CLOSE_TCP_IP_CONNECTION && waitFor(t->socket, POLLOUT, 1000) <= 0) {
            linger hold{1, 0};
            if (setsockopt(t->socket, SOL_SOCKET, SO_LINGER, &hold, sizeof hold) != 0) {
                int e = sockError();
                DKlog_Function(fn, DKLOG_WARNING, "Set linger option on socket to force reset failed: (%d)%s", e,
                               DKT_strerror(e));
            }
        }
        if (close(t->socket) != 0) DKlog_Function(fn, DKLOG_ERROR, "closesocket failed: errno=%d (%s)", errno, DKT_strerror(errno));
        t->socket = -1;
    }
    TL_Free_Transport(t);
}

int TL_Get_Socket(const TL_Transport* t, int* socketOut) {
    if (!t || t->socket < 0) return TL_NO_TRANSPORT;
    *socketOut = t->socket;
    return TL_SUCCESS;
}

const char* TL_Get_Remote_Name(const TL_Transport* t) { return t ? t->remoteName : nullptr; }
const char* TL_Get_Remote_Address(const TL_Transport* t) { return t ? t->remoteAddress : nullptr; }

} // namespace dicora
