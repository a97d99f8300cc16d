/*
 * Wraps one IPv4 TCP socket that serves as a listener, an accepted connection or an outgoing one,
 * with time-outs in seconds. m_socket is -1 while there is none, and the destructor closes what is
 * still open. StartListener and WaitForConnection form the server side, Connect the client side,
 * and Read and Write work on either kind of connection. Sockets made here are non-blocking, so an
 * operation first waits in poll() through waitFor and then makes the system call, whose result
 * decides.
 */
#include "korvia/pixway/PXSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

// Dotted form of a text made only of digits and dots, else empty.
bool isDotted(const char* host) {
    if (!*host) return false;
    for (const char* p = host; *p; ++p)
        if (!(*p >= '0' && *p <= '9') && *p != '.') return false;
    return true;
}

}  // namespace

PXSocket::~PXSocket() {
    // Closed directly, because Close() logs an error when there is no socket.
    if (m_socket != -1) ::close(m_socket);
    std::free(m_ip);
    std::free(m_host);
}

// Takes over the handle, which the destructor then closes. A second handle is refused, not swapped
// in: the first stays, and the refused one remains for the caller to close.
void PXSocket::SetSocket(int handle) {
    if (m_socket != -1) {
        theLog.LogError("PXSocket::SetSocket", "Attempting to set a socket when the socket has already been set.");
        return;
    }
    m_socket = handle;
}

void PXSocket::SetRemoteIPAddress(const char* text) {
    // free() accepts null, so the first call needs no test. The old text goes before the new one
    // is copied, so the argument must not point to the stored string.
    std::free(m_ip);
    m_ip = copyText(text);
}

void PXSocket::SetRemoteHostName(const char* text) {
    std::free(m_host);
    m_host = copyText(text);
}

void PXSocket::Close() {
    if (m_socket == -1) {
        theLog.LogError("PXSocket::Close", "Function called without a valid socket being set.");
        return;
    }
    ::close(m_socket);
    // Without this the destructor would close the number again, which the system may have given to
    // another file by then. The listener mark goes too, so the object can be started afresh.
    m_socket = -1;
    m_listener = false;
}

// Adds O_NONBLOCK to the flags already set, since F_SETFL replaces them as a whole. On failure the
// socket is already closed on return, so a caller has to test m_socket before closing it.
PX_STATUS PXSocket::SetNonBlocking() {
    if (m_socket == -1) {
        theLog.LogError("PXSocket::SetNonBlocking", "Function called without a valid socket being set.");
        return PX_INTERNAL_ERROR;
    }
    int flags = fcntl(m_socket, F_GETFL, 0);
    if (flags < 0 || fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        theLog.LogError("PXSocket::SetNonBlocking", "ioctlsocket FIONBIO call failed");
        Close();
        return PX_TCP_INIT_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

// Buffer sizes and no-delay are wishes: if the system refuses one, a warning is logged and the
// socket goes on with the value it had. The result is an error only when no socket is set.
PX_STATUS PXSocket::SetSocketOptions() {
    const char* fn = "PXSocket::SetSocketOptions";
    if (m_socket == -1) {
        theLog.LogError(fn, "Function called without a valid socket being set.");
        return PX_INTERNAL_ERROR;
    }
    if (setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &m_sendBufferSize, sizeof m_sendBufferSize) != 0) {
        theLog.LogWarn(fn, "Problem with m_iSendBufferSize configuration option, defaulting:");
        theLog.LogWarn(fn, "TCP init error (setsockopt(SO_SNDBUF) call to value %d): (%d)%s", m_sendBufferSize, errno,
                       std::strerror(errno));
    }
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &m_receiveBufferSize, sizeof m_receiveBufferSize) != 0) {
        theLog.LogWarn(fn, "Problem with m_iReceiveBufferSize configuration option, defaulting:");
        theLog.LogWarn(fn, "TCP init error (setsockopt(SO_RCVBUF) call to value %d): (%d)%s", m_receiveBufferSize,
                       errno, std::strerror(errno));
    }
    // With TCP_NODELAY small messages leave at once and do not wait for earlier data to be
    // acknowledged.
    int one = 1;
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        theLog.LogWarn(fn, "Unable to disable the TCP Nagle algorithm.");
        theLog.LogWarn(fn, "TCP init error (setsockopt(TCP_NO_DELAY) call to value %d): (%d)%s", one, errno,
                       std::strerror(errno));
    }
    return PX_NORMAL_COMPLETION;
}

// 0 polls, a positive time-out waits that many seconds, a negative one without limit.
bool PXSocket::waitFor(short events, int timeout) {
    // The result is also true for an error or a hang-up, which poll() reports unasked; the recv,
    // send, accept or SO_ERROR query that follows finds out which it was. A time-out of 2 becomes
    // 2000 milliseconds, and a signal starts the full wait again.
    pollfd one{m_socket, events, 0};
    int milliseconds = timeout < 0 ? -1 : timeout * 1000;
    for (;;) {
        int ready = ::poll(&one, 1, milliseconds);
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            theLog.LogError("PXSocket::Check", "Select error: (%d)%s", errno, std::strerror(errno));
            return false;
        }
        return true;
    }
}

bool PXSocket::CheckReadable(int timeout) { return waitFor(POLLIN, timeout); }
bool PXSocket::CheckWritable(int timeout) { return waitFor(POLLOUT, timeout); }

// Listens on all local addresses. With port 0 the system picks a free one, and GetLocalPort tells
// which. A failure after the socket was created closes it again, so the call can be repeated on
// the same object.
PX_STATUS PXSocket::StartListener(int port) {
    const char* fn = "PXSocket::StartListener";
    if (m_socket != -1) {
        theLog.LogError(fn, "Attempting to start listening when a socket has already been set.");
        return PX_TCP_INIT_ERROR;
    }
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_socket = -1;
        theLog.LogError(fn, "TCP Init failure on socket call");
        theLog.LogError(fn, "WSAGetLastError: (%d)", errno);
        return PX_TCP_INIT_ERROR;
    }
    int one = 1;
    // Allows a restarted server to bind while old connections on the port are still in TIME_WAIT.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because the log call may change errno.
        int error = errno;
        theLog.LogError(fn, "Failure binding listen port");
        if (error == EADDRINUSE) theLog.LogError(fn, "Port %d already in use", port);
        else theLog.LogError(fn, "Bind error: (%d)%s", error, std::strerror(error));
        // StopListener() turns away a socket that is not marked as a listener, so the mark is set
        // for the clean-up; Close() takes it off again.
        m_listener = true;
        StopListener();
        return PX_TCP_INIT_ERROR;
    }
    PX_STATUS status = SetSocketOptions();
    if (status != PX_NORMAL_COMPLETION) {
        m_listener = true;
        StopListener();
        return status;
    }
    // A client can vanish between poll() and accept, and a blocking listener would then hang until
    // the next one came. SetNonBlocking() may have closed the socket itself, hence the test before
    // Close().
    if (::listen(m_socket, m_backlog) != 0 || SetNonBlocking() != PX_NORMAL_COMPLETION) {
        if (m_socket != -1) Close();
        return PX_TCP_INIT_ERROR;
    }
    m_listener = true;
    return PX_NORMAL_COMPLETION;
}

int PXSocket::GetLocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // -1 stands for no socket as well as for a failed query. The port is returned in host byte
    // order.
    if (m_socket == -1 || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

void PXSocket::StopListener() {
    if (m_socket == -1) {
        theLog.LogError("PXSocket::StopListener", "Attempting to stop listening when we don't have a valid socket.");
        return;
    }
    if (!m_listener) {
        theLog.LogError("PXSocket::StopListener", "Attempted to call function on a socket that is not listener.");
        return;
    }
    Close();
}

// Accepts one client. PX_TIMEOUT means that nobody came in time or that the client had gone before
// the accept; the listener can be used again either way. On success *accepted is a new object for
// the caller to delete.
PX_STATUS PXSocket::WaitForConnection(PXSocket** accepted, int timeout) {
    const char* fn = "PXSocket::WaitForConnection";
    if (!m_listener) {
        theLog.LogError(fn, "Attempted to call function on a socket that is not listener.");
        return PX_TCP_INIT_ERROR;
    }
    if (!CheckReadable(timeout)) return PX_TIMEOUT;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int handle = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (handle < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? PX_TIMEOUT : PX_NETWORK_ERROR;
    auto* socket = new (std::nothrow) PXSocket;
    if (!socket) {
        theLog.LogError(fn, "Unable to allocate new PXSocket instance.  Unable to accept connection.");
        ::close(handle);
        return PX_MEMORY_ERROR;
    }
    socket->SetSocket(handle);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set
    // here. If a step fails, deleting the object also closes a handle that is still open.
    PX_STATUS status = socket->SetNonBlocking();
    if (status == PX_NORMAL_COMPLETION) status = socket->SetSocketOptions();
    if (status != PX_NORMAL_COMPLETION) {
        delete socket;
        *accepted = nullptr;
        return status;
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    socket->SetRemoteIPAddress(dotted);
    // The address stands in for the host name; no reverse lookup is made, so accepting never waits
    // for a name server.
    socket->SetRemoteHostName(dotted);
    *accepted = socket;
    return PX_NORMAL_COMPLETION;
}

// Opens a connection to a host name or a dotted address. A time-out below 1 means 15 seconds, and
// it limits the connection attempt only, not the name lookup before it. When an attempt fails the
// socket is closed again.
PX_STATUS PXSocket::Connect(const char* host, int port, int timeout) {
    const char* fn = "PXSocket::Connect";
    in_addr address{};
    if (!isDotted(host)) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            theLog.LogError(fn, "Unknown host: %s", host);
            return PX_UNKNOWN_HOST;
        }
        // Only the first address found is tried. It is copied because freeaddrinfo() releases the
        // whole list.
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    } else {
        int dots = 0;
        for (const char* p = host; *p; ++p) dots += *p == '.';
        if (dots < 3) {
            theLog.LogError(fn, "'%s' is not a valid hostname or IP address.", host);
            return PX_UNKNOWN_HOST;
        }
        unsigned char bytes[4];
        const char* p = host;
        for (int i = 0; i < 4; ++i) {
            if (*p < '0' || *p > '9') {
                theLog.LogError(fn, "Invalid format for hostname or IP address: %s.", host);
                return PX_UNKNOWN_HOST;
            }
            bytes[i] = static_cast<unsigned char>(std::strtoul(p, const_cast<char**>(&p), 10));
            if (*p == '.') ++p;
        }
        // The bytes already stand in network order, first number first, so no htonl() is needed.
        std::memcpy(&address, bytes, 4);
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    SetRemoteIPAddress(dotted);

    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_socket = -1;
        theLog.LogError(fn, "TCP init error (socket call): (%d)%s", errno, std::strerror(errno));
        return PX_TCP_INIT_ERROR;
    }
    PX_STATUS status = SetNonBlocking();
    if (status != PX_NORMAL_COMPLETION) return status;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(static_cast<uint16_t>(port));
    // On a non-blocking socket EINPROGRESS is the usual answer, not a failure; the outcome comes
    // later.
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
        theLog.LogError(fn, "TCP init error (first connect call): (%d)%s", errno, std::strerror(errno));
        Close();
        return PX_CONNECTION_FAILED;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Becoming writable only says that the attempt has ended. SO_ERROR holds how: 0 for a
    // connection, otherwise a code such as ECONNREFUSED.
    if (!CheckWritable(timeout < 1 ? 15 : timeout) ||
        getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        theLog.LogError(fn, "TCP init error, timeout in select() call");
        Close();
        return PX_CONNECTION_FAILED;
    }
    return SetSocketOptions();
}

// Success means that the system has taken all bytes, not that the peer has received them. After an
// error part of the data may already be on its way, so the stream no longer stands at the start of
// a message.
PX_STATUS PXSocket::Write(int timeout, const void* buffer, int length) {
    if (length < 1) return PX_NORMAL_COMPLETION;
    const char* fn = "PXSocket::Write";
    std::time_t start = std::time(nullptr);
    const char* data = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        if (!CheckWritable(timeout < 1 ? 15 : timeout)) {
            theLog.LogError(fn, "TCP init error, timeout in Write()");
            return PX_TCP_INIT_ERROR;
        }
        // send() may take only a part: if 600 of 1000 bytes go, the next round offers the 400 from
        // offset 600. MSG_NOSIGNAL turns a closed peer into an EPIPE error, where a SIGPIPE would
        // by default end the process.
        ssize_t n = ::send(m_socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            theLog.LogError(fn, "Error in Write: (%d)%s", errno, std::strerror(errno));
            return PX_TRANSPORT_IO_ERROR;
        }
        if (std::time(nullptr) - start > (timeout < 1 ? 15 : timeout)) {
            theLog.LogError(fn, "Timeout in Write()");
            return PX_TIMEOUT;
        }
    }
    return PX_NORMAL_COMPLETION;
}

// Reads exactly length bytes or fails. *bytesRead is kept current, so after a time-out or an error
// it tells how much is already in the buffer. A length of 0 succeeds without touching the socket.
PX_STATUS PXSocket::Read(int timeout, void* buffer, unsigned long length, unsigned long* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    char* data = static_cast<char*>(buffer);
    unsigned long got = 0;
    long budget = timeout > 0 ? timeout : 30;
    std::time_t last = std::time(nullptr);
    bool first = true;
    while (got < length) {
        // The first wait follows the time-out as given: 0 only polls, a negative one has no limit.
        // Later waits use what is left of the budget. With a time-out of 10, if 100 of 400 bytes
        // arrive after 4 seconds, the rest gets at most 6; with 0, the rest of data that has begun
        // to arrive gets up to 30.
        int wait = first ? timeout : (timeout < 0 ? -1 : static_cast<int>(budget));
        first = false;
        if (!CheckReadable(wait)) return PX_TIMEOUT;
        ssize_t n = ::recv(m_socket, data + got, length - got, 0);
        if (n > 0) {
            got += static_cast<unsigned long>(n);
            if (bytesRead) *bytesRead = got;
            if (got >= length) return PX_NORMAL_COMPLETION;
        } else if (n == 0) {
            // recv() returns 0 once the peer has closed its side; this is reported even if part of
            // the data has come.
            return PX_CONNECTION_CLOSED;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            theLog.LogError("PXSocket::Read", "Error with recv call: (%d)%s", errno, std::strerror(errno));
            return PX_NETWORK_ERROR;
        }
        // A round that ended in EAGAIN passes here too, so false wake-ups also use up the budget.
        // Time counts in whole seconds from the start of the call, the first wait included.
        if (timeout >= 0) {
            std::time_t now = std::time(nullptr);
            budget -= static_cast<long>(now - last);
            last = now;
            if (budget <= 0) {
                theLog.LogTrace("PXSocket::Read", "Requested bytes not read within time limit");
                return PX_TIMEOUT;
            }
        }
    }
    return PX_NORMAL_COMPLETION;
}
