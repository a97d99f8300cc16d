/*
 * Carries tagged messages over one TCP socket, optionally through the secure session callbacks of
 * m_secure. Connect opens the socket, negotiates security if it is configured and then exchanges
 * authentication messages. The write methods collect little-endian bytes in m_buffer and pass full
 * blocks to send, so the tail of a message stays in memory until FlushMessage runs. The read
 * methods go straight to receive, which keeps no bytes back between calls. Most failures in send
 * and receive close the connection, after which both return PX_CONNECTION_CLOSED; a read timeout
 * leaves it open.
 */
#include "korvia/pixway/PXConnection.h"

#include <cstring>

#include "korvia/pixway/PXMessages.h"

PXConnection::~PXConnection() { Close(); }

// Takes ownership of the socket only when it returns PX_NORMAL_COMPLETION; on either error the
// caller still owns the pointer. No secure negotiation or authentication happens here, unlike in
// Connect.
PX_STATUS PXConnection::SetSocket(PXSocket* socket) {
    if (m_socket) {
        theLog.LogError("PXConnection::SetSocket", "Attempting to set the socket after it has already been set.");
        return PX_TCP_INIT_ERROR;
    }
    if (!socket) return PX_NULL_PARAMETER;
    m_socket.reset(socket);
    return PX_NORMAL_COMPLETION;
}

// Keeps its own copy, so the caller may free the bytes afterwards. A null pointer, a zero length
// or a failed allocation leaves the buffer empty, and Connect then sends an empty authentication
// request.
void PXConnection::SetAuthenticationBuffer(const void* bytes, unsigned long length) {
    m_authentication.clear();
    if (!bytes || !length) return;
    try {
        m_authentication.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    } catch (const std::bad_alloc&) {
        theLog.LogError("PXConnection::SetAuthenticationBuffer",
                        "Unable to allocate memory for authentication buffer!  Secure connection will fail "
                        "authentication!");
    }
}

// Unsent bytes go together with the socket; otherwise the next connection would begin with the
// tail of a message meant for the previous one.
void PXConnection::dropSocket() {
    m_socket.reset();
    m_used = 0;
}

// Does nothing without a socket, so repeated calls are harmless. Connect depends on this, because
// it calls Close after a failed send or receive that may already have closed the connection.
PX_STATUS PXConnection::Close() {
    if (m_socket) {
        // The secure session ends first, while the socket beneath it is still open. A failing
        // callback is logged but does not stop the socket from being closed.
        if (m_secure && m_secure->EndSession() != 0)
            theLog.LogError("PXConnection::Close", "Callback to end secure session failed.");
        m_socket->Close();
        dropSocket();
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::NegotiateSecureClientConnection() {
    if (!m_socket || !m_secure) return PX_SECURE_NEGOTIATION_FAILED;
    if (m_secure->StartClientSession(m_socket->GetSocket()) != 0) {
        theLog.LogError("PXConnection::NegotiateSecureClientConnection",
                        "Callback to start secure session on client failed.");
        // Uses dropSocket rather than Close, because Close would call EndSession for a session
        // that did not start.
        dropSocket();
        return PX_SECURE_NEGOTIATION_FAILED;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::NegotiateSecureServerConnection() {
    // The server counterpart of the client negotiation, with the same precondition: both a socket
    // and the secure callbacks must be present before any handshake is tried.
    if (!m_socket || !m_secure) return PX_SECURE_NEGOTIATION_FAILED;
    if (m_secure->StartServerSession(m_socket->GetSocket()) != 0) {
        theLog.LogError("PXConnection::NegotiateSecureServerConnection",
                        "Callback to start secure session on server failed.");
        dropSocket();
        return PX_SECURE_NEGOTIATION_FAILED;
    }
    return PX_NORMAL_COMPLETION;
}

// The timeout argument covers only the TCP connect; the wait for the authentication reply uses
// m_timeout instead.
PX_STATUS PXConnection::Connect(const char* host, int port, int timeout) {
    const char* fn = "PXConnection::Connect";
    if (m_socket) {
        theLog.LogError(fn, "Attempting to connect after a connection has been already opened.");
        return PX_TCP_INIT_ERROR;
    }
    if (!host) return PX_NULL_PARAMETER;
    // The new socket stays local until it has connected, so a failed attempt leaves m_socket empty
    // and Connect can be called again.
    auto socket = std::make_unique<PXSocket>();
    PX_STATUS status = socket->Connect(host, port, timeout);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Error with Connect to %s: (%d)%s", host, status, PXToolkit::ErrorMessage(status));
        return status;
    }
    m_socket = std::move(socket);
    // Plain connections authenticate too: the server serves nothing before it.
    if (m_secure) {
        status = NegotiateSecureClientConnection();
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Callback to negotiate secure session failed.");
            return status;
        }
    }
    PXAuthMessage request;
    request.SetAuthBuffer(m_authentication.data(), static_cast<unsigned long>(m_authentication.size()));
    status = request.Send(this);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Error sending authentication request to the server: (%d)%s.", status,
                        PXToolkit::ErrorMessage(status));
        Close();
        return status;
    }
    unsigned short type = 0;
    PXAuthMessage reply;
    status = WaitForMessage(m_timeout, &type);
    // WaitForMessage has already consumed the two type bytes. The body is read only for the
    // expected type; any other type skips Receive with a good status and is rejected further down.
    if (status == PX_NORMAL_COMPLETION && type == PXAuthMessage::kType) status = reply.Receive(this);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Failed to authenticate connection with the server: (%d)%s.", status,
                        PXToolkit::ErrorMessage(status));
        Close();
        return status;
    }
    if (type != PXAuthMessage::kType) {
        theLog.LogError(fn, "Received the wrong type of response message: %d!", type);
        Close();
        return PX_SECURE_NEGOTIATION_FAILED;
    }
    if (!PXVersionAccepted(reply.m_requestedMajor, reply.m_requestedMinor)) {
        theLog.LogError(fn,
                        "Requested protocol version (Major: %d, Minor: %d) higher than clients's protocol version "
                        "(Major: %d, Minor: %d)",
                        reply.m_requestedMajor, reply.m_requestedMinor, 1, 0);
        return PX_UNSUPPORTED_PROTOCOL_VERSION;
    }
    return PX_NORMAL_COMPLETION;
}

// ---- writing ----------------------------------------------------------------------------------

PX_STATUS PXConnection::send(const void* bytes, unsigned length) {
    // Writes straight to the network, past m_buffer, so callers must have emptied the buffer first
    // to keep bytes in order.
    const char* fn = "PXConnection::Send";
    if (!m_socket) return PX_CONNECTION_CLOSED;
    if (m_secure) {
        // Preset to the full length, so a callback that reports success without setting the count
        // is taken to have written everything.
        unsigned written = length;
        int answer = m_secure->SecureWrite(bytes, length, &written, m_timeout);
        if (answer != 0 || written != length) {
            theLog.LogError(fn, answer != 0 ? "Error writing to secure connection.  Shutting down the secure connection."
                                            : "Unable to write all of requested bytes to secure connection.  Shutting "
                                              "down the secure connection.");
            // After a short or failed write the peer may hold part of a message, and nothing sent
            // later could be told apart from its missing rest, so the connection ends.
            Close();
            return PX_NETWORK_ERROR;
        }
        return PX_NORMAL_COMPLETION;
    }
    PX_STATUS status = m_socket->Write(m_timeout, bytes, static_cast<int>(length));
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Error writing data to network: (%d)%s.  Shutting down the network connection.", status,
                        PXToolkit::ErrorMessage(status));
        Close();
    }
    return status;
}

PX_STATUS PXConnection::WriteBuffer(const void* bytes, unsigned length) {
    if (!m_socket) return PX_CONNECTION_CLOSED;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    // m_used stays at or below kWriteBufferSize, so this subtraction cannot wrap. Data that fits
    // exactly is only stored; the full buffer goes out on the next non-empty write or flush.
    if (length <= kWriteBufferSize - m_used) {
        if (length) std::memcpy(m_buffer + m_used, data, length);
        m_used += length;
        return PX_NORMAL_COMPLETION;
    }
    // Tops the buffer up to a whole block before sending. With 10 bytes free and 25 to write, 10
    // complete the block that is sent and the other 15 start the next one.
    unsigned fill = kWriteBufferSize - m_used;
    std::memcpy(m_buffer + m_used, data, fill);
    m_used = 0;
    PX_STATUS status = send(m_buffer, kWriteBufferSize);
    if (status != PX_NORMAL_COMPLETION) return status;
    data += fill;
    length -= fill;
    // A remainder larger than the buffer skips the copy. Order is kept because the buffered bytes
    // have just been sent.
    if (length > kWriteBufferSize) return send(data, length);
    std::memcpy(m_buffer, data, length);
    m_used = length;
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::WriteShort(unsigned short value) {
    // Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return WriteBuffer(bytes, 2);
}

PX_STATUS PXConnection::WriteLong(unsigned long value) {
    // Four bytes on the wire even where unsigned long has eight; higher bits are dropped.
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return WriteBuffer(bytes, 4);
}

PX_STATUS PXConnection::StartMessage(unsigned short type) { return WriteShort(type); }

PX_STATUS PXConnection::WriteTagShort(unsigned short id, unsigned short value) {
    // A tag is a two-byte id, a four-byte length and the value: id 5 with value 258 gives 05 00,
    // 02 00 00 00, 02 01. The || chain relies on PX_NORMAL_COMPLETION being zero and stops at the
    // first failure, whose own status is replaced by PX_NETWORK_ERROR.
    if (WriteShort(id) || WriteLong(2) || WriteShort(value)) return PX_NETWORK_ERROR;
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::WriteTagLong(unsigned short id, unsigned long value) {
    if (WriteShort(id) || WriteLong(4) || WriteLong(value)) return PX_NETWORK_ERROR;
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::WriteTagBuffer(unsigned short id, const void* bytes, unsigned length) {
    if (WriteShort(id) || WriteLong(length)) return PX_NETWORK_ERROR;
    // A zero length writes just the id and length, so bytes may be null in that case.
    if (length && WriteBuffer(bytes, length)) return PX_NETWORK_ERROR;
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::FlushMessage() {
    // With nothing pending this succeeds even when the connection is closed.
    if (m_used == 0) return PX_NORMAL_COMPLETION;
    if (!m_socket) {
        m_used = 0;
        return PX_CONNECTION_CLOSED;
    }
    unsigned length = m_used;
    // Cleared before sending, so the same bytes cannot go out twice whatever send returns.
    m_used = 0;
    return send(m_buffer, length);
}

// ---- reading ----------------------------------------------------------------------------------

PX_STATUS PXConnection::receive(void* bytes, unsigned length, int timeout) {
    const char* fn = "PXConnection::Receive";
    if (!m_socket) return PX_CONNECTION_CLOSED;
    if (length == 0) return PX_NORMAL_COMPLETION;
    // m_deadline limits a whole series of reads, while timeout limits one. The time left is
    // rounded up to whole seconds: with 4.3 s left, a timeout of 30 becomes 5. A negative timeout
    // is also replaced by the time left.
    if (m_deadline) {
        auto left = std::chrono::ceil<std::chrono::seconds>(*m_deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            theLog.LogError(fn, "Timeout when reading network connection.");
            return PX_TIMEOUT;
        }
        if (timeout < 0 || timeout > left) timeout = static_cast<int>(left);
    }
    unsigned long got = 0;
    if (m_secure) {
        unsigned read = 0;
        int answer = m_secure->SecureRead(bytes, length, &read, timeout);
        got = read;
        // Callback answers 2 and 3 mean timeout and orderly shutdown; any other non-zero answer is
        // an error. Only the timeout keeps the connection open.
        if (answer == 2) {
            theLog.LogError(fn, "Timeout when reading from secure connection.");
            return PX_TIMEOUT;
        }
        if (answer == 3) {
            theLog.LogInfo(fn, "Secure connection shutting down");
            Close();
            return PX_CONNECTION_CLOSED;
        }
        if (answer != 0) {
            theLog.LogError(fn, "Error reading from secure connection.  Shutting down the secure connection from (%s)%s.",
                            GetRemoteIPAddress(), GetRemoteHostName());
            Close();
            return PX_NETWORK_ERROR;
        }
    } else {
        PX_STATUS status = m_socket->Read(timeout, bytes, length, &got);
        if (status == PX_TIMEOUT) {
            theLog.LogError(fn, "Timeout when reading network connection.");
            return status;
        }
        if (status == PX_CONNECTION_CLOSED) {
            // The remote address is logged before Close, while the socket still exists.
            theLog.LogInfo(fn, "Network connection shut down from (%s)%s.", GetRemoteIPAddress(), GetRemoteHostName());
            Close();
            return status;
        }
        if (status != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Error reading from connection: (%d)%s.  Shutting down network connection from (%s)%s.",
                            status, PXToolkit::ErrorMessage(status), GetRemoteIPAddress(), GetRemoteHostName());
            Close();
            return status;
        }
    }
    // A success that delivered too few bytes counts as a broken connection, so callers can rely on
    // getting exactly the length they asked for.
    if (got < length) {
        theLog.LogError(fn, "Expected number of bytes not read from network.  Shutting down network connection.");
        Close();
        return PX_NETWORK_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXConnection::WaitForMessage(int timeout, unsigned short* type) {
    uint8_t bytes[2];
    PX_STATUS status = receive(bytes, 2, timeout);
    // The type may be null, but its two bytes are consumed all the same. On failure *type keeps
    // its old value.
    if (status == PX_NORMAL_COMPLETION && type) *type = static_cast<unsigned short>(bytes[0] | bytes[1] << 8);
    return status;
}

PX_STATUS PXConnection::ReadShort(unsigned short* value) {
    uint8_t bytes[2];
    PX_STATUS status = receive(bytes, 2, m_timeout);
    if (status == PX_NORMAL_COMPLETION) *value = static_cast<unsigned short>(bytes[0] | bytes[1] << 8);
    return status;
}

PX_STATUS PXConnection::ReadLong(unsigned long* value) {
    uint8_t bytes[4];
    PX_STATUS status = receive(bytes, 4, m_timeout);
    if (status == PX_NORMAL_COMPLETION)
        *value = static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
                 static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
    return status;
}

PX_STATUS PXConnection::ReadBuffer(void* bytes, unsigned length) { return receive(bytes, length, m_timeout); }

// Unwanted bytes have to be read off the stream to reach the next tag. They go in pieces of up to
// 4096: 10000 bytes take reads of 4096, 4096 and 1808. m_timeout applies to each piece, not to the
// total.
PX_STATUS PXConnection::Skip(unsigned long length) {
    uint8_t scratch[4096];
    while (length) {
        unsigned piece = length > sizeof scratch ? static_cast<unsigned>(sizeof scratch) : static_cast<unsigned>(length);
        PX_STATUS status = receive(scratch, piece, m_timeout);
        if (status != PX_NORMAL_COMPLETION) return status;
        length -= piece;
    }
    return PX_NORMAL_COMPLETION;
}
