// One TCP socket in non-blocking mode with time-outs in seconds. Used by one thread at a time.
#pragma once

#include "korvia/pixway/PXToolkit.h"

class PXSocket {
public:
    PXSocket() = default;
    virtual ~PXSocket();
    PXSocket(const PXSocket&) = delete;
    PXSocket& operator=(const PXSocket&) = delete;

    int GetSocket() const { return m_socket; }
    const char* GetRemoteIPAddress() const { return m_ip ? m_ip : ""; }
    const char* GetRemoteHostName() const { return m_host ? m_host : ""; }
    void SetSocket(int handle);
    void SetRemoteIPAddress(const char* text);
    void SetRemoteHostName(const char* text);
    void Close();
    PX_STATUS SetNonBlocking();
    PX_STATUS SetSocketOptions();

    // Listens on all addresses; port 0 takes a free port (GetLocalPort tells which).
    PX_STATUS StartListener(int port);
    void StopListener();
    PX_STATUS WaitForConnection(PXSocket** accepted, int timeout);
    PX_STATUS Connect(const char* host, int port, int timeout);
    PX_STATUS Write(int timeout, const void* buffer, int length);
    PX_STATUS Read(int timeout, void* buffer, unsigned long length, unsigned long* bytesRead);
    int GetLocalPort() const;

private:
    bool CheckReadable(int timeout);
    bool CheckWritable(int timeout);
    bool waitFor(short events, int timeout);

    int m_receiveBufferSize = 131072;
    int m_sendBufferSize = 131072;
    int m_backlog = 15;
    int m_socket = -1;
    char* m_ip = nullptr;
    char* m_host = nullptr;
    bool m_listener = false;
};
