// Messages over one socket: a 32768-byte write buffer, reads with time-outs, and an optional
// secure channel supplied by the application. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvia/pixway/PXSocket.h"

// The application's secure channel; 0 is success for every call.
class PXSecureConnection {
public:
    virtual ~PXSecureConnection() = default;
    virtual int StartClientSession(int socket) = 0;
    virtual int StartServerSession(int socket) = 0;
    virtual int EndSession() = 0;
    // 0 success, 2 time-out, 3 the peer closed the session, anything else an error.
    virtual int SecureRead(void* buffer, unsigned length, unsigned* bytesRead, int timeout) = 0;
    virtual int SecureWrite(const void* buffer, unsigned length, unsigned* bytesWritten, int timeout) = 0;
};

class PXConnection {
public:
    static constexpr unsigned kWriteBufferSize = 32768;

    PXConnection() = default;
    virtual ~PXConnection();
    PXConnection(const PXConnection&) = delete;
    PXConnection& operator=(const PXConnection&) = delete;

    bool IsConnected() const { return m_socket != nullptr; }
    int GetSocket() const { return m_socket ? m_socket->GetSocket() : -1; }
    const char* GetRemoteIPAddress() const { return m_socket ? m_socket->GetRemoteIPAddress() : "unknown ip"; }
    const char* GetRemoteHostName() const { return m_socket ? m_socket->GetRemoteHostName() : "unknown host"; }
    PX_STATUS SetSocket(PXSocket* socket);
    void SetSecureCallbacks(PXSecureConnection* secure) { m_secure = secure; }
    PXSecureConnection* GetSecureCallbacks() const { return m_secure; }
    void SetTimeout(int seconds) { m_timeout = seconds; }
    int GetTimeout() const { return m_timeout; }
    void SetAuthenticationBuffer(const void* bytes, unsigned long length);
    // Every read ends by `deadline` however the bytes trickle in; none without one.
    void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

    PX_STATUS Connect(const char* host, int port, int timeout);
    PX_STATUS NegotiateSecureClientConnection();
    PX_STATUS NegotiateSecureServerConnection();
    PX_STATUS Close();

    PX_STATUS StartMessage(unsigned short type);
    PX_STATUS WriteShort(unsigned short value);
    PX_STATUS WriteLong(unsigned long value);
    PX_STATUS WriteBuffer(const void* bytes, unsigned length);
    PX_STATUS WriteTagShort(unsigned short id, unsigned short value);
    PX_STATUS WriteTagLong(unsigned short id, unsigned long value);
    PX_STATUS WriteTagBuffer(unsigned short id, const void* bytes, unsigned length);
    PX_STATUS FlushMessage();

    PX_STATUS WaitForMessage(int timeout, unsigned short* type);
    PX_STATUS ReadShort(unsigned short* value);
    PX_STATUS ReadLong(unsigned long* value);
    PX_STATUS ReadBuffer(void* bytes, unsigned length);
    // Reads and drops `length` bytes without holding them all at once.
    PX_STATUS Skip(unsigned long length);

    unsigned BufferedBytes() const { return m_used; }

private:
    PX_STATUS send(const void* bytes, unsigned length);
    PX_STATUS receive(void* bytes, unsigned length, int timeout);
    void dropSocket();

    PXSecureConnection* m_secure = nullptr;
    int m_timeout = 60;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::unique_ptr<PXSocket> m_socket;
    std::vector<uint8_t> m_authentication;
    uint8_t m_buffer[kWriteBufferSize];
    unsigned m_used = 0;
};
