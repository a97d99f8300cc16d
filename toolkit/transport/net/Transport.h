// TCP transport: listen sockets, accepted and connected sockets, exact reads and writes with
// time-outs on non-blocking sockets, and the hand-over to the capture hooks and the secure layer.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>
#include <sys/socket.h>

// Transport results
constexpr int TL_SUCCESS = 1;
constexpr int TL_NO_CONNECTION = 2;
constexpr int TL_READ_TIMEOUT = 3;
constexpr int TL_CONNECTION_CLOSED = -989;
constexpr int TL_NO_ROUTE = -990;
constexpr int TL_CANNOT_RESOLVE = -991;
constexpr int TL_WRITE_FAILURE = -992;
constexpr int TL_SEND_ERROR = -993;
constexpr int TL_WRITE_TIMEOUT = -994;
constexpr int TL_NO_TRANSPORT = -997;
constexpr int TL_NO_MEMORY = -998;
constexpr int TL_SETUP_FAILURE = -999;

struct TL_Transport {
    int socket;
    char* remoteName;    // looked up for accepted connections only
    char* remoteAddress; // numeric text
    void* secureContext;
    void* secureParm;
    DK_SecureSocketFunctions* secure; // private copy, or null for plain TCP
    void* captureContext;
    int32_t initiator;
    sockaddr_storage local;
    sockaddr_storage remote;
    // bytes taken from the socket and not read yet: received ahead in large pieces, or an
    // acceptor's queued request given back; TL_Read serves them first
    unsigned char* pushed;
    uint32_t pushedSize, pushedLength, pushedAt;
    // a pending query answer came last and nothing has been sent since: more answers follow
    // unasked, and TL_Read lets a few gather when it finds none waiting
    int32_t answersFollow;
    // when TL_Read first found none of those answers waiting (steady clock, ns; 0 before)
    int64_t answersDryFrom;
    // bytes were sent since the last read: the peer's next ones, which answer them, are mostly
    // not there yet, and TL_Read waits for them before it tries to receive
    int32_t sentLast;
    // set while a reader keeps pointers into received bytes (the read-ahead, the PDU buffer):
    // called before either is filled again, so that the reader is done with them first
    void (*release)(void* user);
    void* releaseUser;
    // set while a reader moves fragments from the socket to a file itself (TL_Splice): the
    // read-ahead then takes at most this many bytes past those asked for, so that the next
    // fragment's value stays in the socket
    uint32_t aheadLimit;
    // value bytes of a fragment handed out as still in the socket and not yet taken
    uint32_t inSocket;
};

struct DKI_AcceptQueue;

struct TL_Listener {
    int socket; // -1 when closed
    int port;
    int32_t isDefault;
    DKI_AcceptQueue* queue; // connections accepted whose A-ASSOCIATE-RQ is still arriving
};

namespace dicora {

int startWinSocket();
const char* TL_Get_Local_Host_Name();
int TL_Start_Transport_Listener(int port, TL_Listener* listener);
void TL_Stop_Listener(TL_Listener* listener);
// Finds or makes the listener of a port (port -1: the default one for TCPIP_LISTEN_PORT);
// nullptr when no record can be made. Moves the default listener when the setting changed.
TL_Listener* TL_Find_Listener(int port, bool create);
void TL_Reset();
TL_Transport* TL_New_Transport(const DK_SecureSocketFunctions* secure, void* secureParm);
int TL_Connect(TL_Transport* transport, const char* host, const char* port, int timeout);
int TL_Wait_For_Connection(TL_Transport** transport, int timeout, int listenSocket, int acceptedSocket,
                           bool takeOver);
int TL_Read(TL_Transport* transport, unsigned char* buffer, uint32_t length, uint32_t* bytesRead, int timeout,
            int inactivity);
// The next `length` bytes where they lie when all of them are already received ahead (nullptr
// otherwise, and on secure transports); they stay valid until the next read.
unsigned char* TL_Take_Received(TL_Transport* transport, uint32_t length);
int TL_Write(const char* logName, TL_Transport* transport, const unsigned char* data, uint32_t length,
             int timeout);
void TL_Close_Transport(TL_Transport* transport);
// Closes the transport once its peer has closed, or after `seconds`, on a thread of the
// toolkit's own: the caller goes on at once. TL_Reset closes those still waiting.
void TL_Close_After_Peer(TL_Transport* transport, int seconds);
void TL_Free_Transport(TL_Transport* transport);
int TL_Get_Socket(const TL_Transport* transport, int* socketOut);
const char* TL_Get_Remote_Name(const TL_Transport* transport);
const char* TL_Get_Remote_Address(const TL_Transport* transport);
int TL_Set_Nonblocking_Mode(int socket);
// Accepts one waiting connection without waiting: TL_SUCCESS, TL_NO_CONNECTION when none waits,
// or a setup failure (the transport then closed).
int TL_Accept_Waiting(int listenSocket, TL_Transport** transport);
// Reads what has arrived, without waiting: TL_SUCCESS with *got bytes (0: nothing yet), or
// TL_CONNECTION_CLOSED when the peer closed or the connection failed.
int TL_Read_Arrived(TL_Transport* transport, unsigned char* buffer, uint32_t length, uint32_t* got);
// For a reader that holds received bytes (TL_Transport::release): the next `length` bytes where
// they lie in the read-ahead, received there as they come. TL_NO_TRANSPORT when that cannot be
// (a secure transport, no holding reader, more than the read-ahead holds): read them otherwise.
int TL_Read_Held(TL_Transport* transport, uint32_t length, unsigned char** bytes, int timeout, int inactivity);
// Moves up to `length` bytes from the socket into the pipe `pipeWrite` without copying them (the
// read-ahead must hold none of them): *moved of them, fewer when the pipe is full or once the
// peer's next bytes have not arrived yet (a call that moved none waits for them).
// TL_SUCCESS, TL_NO_TRANSPORT on a secure transport or with bytes read ahead, or
// TL_CONNECTION_CLOSED when the peer closed or stayed silent `inactivity` seconds.
int TL_Splice(TL_Transport* transport, int pipeWrite, uint32_t length, int inactivity, uint32_t* moved);
// Tells the reader that holds received bytes (TL_Transport::release) to be done with them.
void TL_Release_Held(TL_Transport* transport);
// For a reader about to hold bytes it was given from the read-ahead before it held any: the next
// bytes are received behind `end`, not over them.
void TL_Keep_Received(TL_Transport* transport, const unsigned char* end);
// Keeps bytes taken from the socket so that the next reads return them first.
bool TL_Push_Back(TL_Transport* transport, const unsigned char* data, uint32_t length);
// Frees the queue of a listener: its connections are closed.
extern void (*TL_Free_Accept_Queue)(DKI_AcceptQueue* queue);
// Starts the secure layer on an accepted connection; false (and the functions dropped) on failure.
bool TL_Start_Secure_Acceptor(TL_Transport* transport, const DK_SecureSocketFunctions* secure, void* secureParm);

} // namespace dicora
