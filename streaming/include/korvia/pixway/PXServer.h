// The streaming server: the application derives from PXServer and supplies the data. Every
// connection runs in a thread of its own; the callbacks must be safe for concurrent calls.
// Every connection, on either port, must authenticate before it is served.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <memory>

#include "korvia/pixway/PXMessages.h"
#include "korvia/pixway/PXPreprocess.h"

enum STORAGE_TYPE { STORAGE_FILE = 0, STORAGE_BUFFER = 1 };

class PXListener {
public:
    PX_STATUS StartListener(unsigned port);
    PX_STATUS StartSecureListener(unsigned port);
    int GetListenSocket() const { return m_plain ? m_plain->GetSocket() : -1; }
    int GetSecureListenSocket() const { return m_secure ? m_secure->GetSocket() : -1; }
    int GetListenPort() const { return m_plain ? m_plain->GetLocalPort() : -1; }
    int GetSecureListenPort() const { return m_secure ? m_secure->GetLocalPort() : -1; }
    PX_STATUS WaitForConnect(const std::atomic<bool>* stop, int timeout, bool* secure, PXConnection** out);

private:
    std::unique_ptr<PXSocket> m_plain, m_secure;
};

class PXServer {
public:
    virtual ~PXServer() = default;
    virtual PX_STATUS GetWaveletFile(char* path, const char* study, const char* series, const char* sop,
                                     uint32_t frame) = 0;
    virtual PX_STATUS GetWaveletBuffer(const uint8_t** buffer, uint32_t* size, const char* study, const char* series,
                                       const char* sop, uint32_t frame) = 0;
    virtual PX_STATUS GetHeaders(const uint8_t** buffer, uint32_t* length, const char* study, const char* series,
                                 const char* sop) = 0;
    virtual PX_STATUS GetHeadersBuffer(const uint8_t** buffer, uint32_t* length, const char* study,
                                       const char* series, const char* sop) = 0;
    virtual void ReleaseHeadersBuffer(const uint8_t* buffer) = 0;
    virtual void ReleaseWaveletBuffer(const uint8_t* buffer) = 0;
    virtual void ChildCreated() = 0;
    virtual PXSecureConnection* GetSecureCallbacks() = 0;
    virtual void ReleaseSecureCallbacks(PXSecureConnection* secure) = 0;
    virtual bool Authenticate(const uint8_t* bytes, uint32_t length) = 0;

    // Serves until *stop is set (noticed within 5 seconds) or a listener fails; -1 leaves a port
    // closed, 0 takes a free one (see GetListener). Returns the failure instead of ending the process.
    PX_STATUS Listen(int port, int securePort, const std::atomic<bool>* stop);
    void StopListen() { m_listener.reset(); }
    // Opens the listeners without serving, so a caller learns the ports before Listen.
    PX_STATUS OpenListeners(int port, int securePort);
    PXListener* GetListener() { return m_listener.get(); }

    // A connection that has not authenticated within `seconds` is closed.
    void SetAuthenticationTimeout(int seconds) { m_authTimeout = seconds; }
    // Connections beyond `count` are closed as they are accepted.
    void SetMaxConnections(int count) { m_maxConnections = count; }
    // At most `count` connections wait for their authentication: a new one beyond them takes
    // the place of the one that has waited longest, so that idle peers cannot shut others out.
    void SetMaxUnauthenticated(int count) { m_maxUnauthenticated = count; }
    int ActiveConnections() const { return m_active; }

    void SetToUseGetHeadersBuffer(STORAGE_TYPE t) { m_headerStorage = t; }
    STORAGE_TYPE GetHeaderStorageType() const { return m_headerStorage; }
    void SetToUseJP2Buffer(STORAGE_TYPE t) { m_pixelStorage = t; }
    STORAGE_TYPE GetPDStorageType() const { return m_pixelStorage; }

    struct Child;

private:
    static void ConnectionThread(Child* child);
    PX_STATUS process(Child& child, unsigned short type);
    PX_STATUS authenticate(Child& child);
    PX_STATUS imageRequest(Child& child, bool tagged);
    PX_STATUS headerRequest(Child& child, bool tagged);
    // Under m_waitingLock: takes an unauthenticated child off the waiting list and ends its wait.
    void leaveWaiting(Child& child);
    // Takes a child off the lists and frees it.
    void forget(Child* child);

    const std::atomic<bool>* m_stop = nullptr;
    std::unique_ptr<PXListener> m_listener;
    STORAGE_TYPE m_headerStorage = STORAGE_FILE, m_pixelStorage = STORAGE_FILE;
    std::atomic<int> m_authTimeout{30};
    std::atomic<int> m_maxConnections{256};
    std::atomic<int> m_maxUnauthenticated{64};
    std::atomic<int> m_active{0};
    // Connections not yet authenticated, the longest waiting first, and those authenticated.
    std::mutex m_waitingLock;
    std::list<Child*> m_waiting;
    int m_authenticated = 0;
};
