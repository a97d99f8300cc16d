// The upper layer: the association state machine (Sta1..Sta13) over one TCP connection, its
// timers, and the PDV path the DIMSE layer sends and reads messages through.
#pragma once

#include "AssocParams.h"
#include "Handles.h"
#include "Transport.h"

#include <cstdint>

enum UL_STATUS : int32_t {
    UL_NORMAL_COMPLETION = 1,
    UL_RELEASE_CONFIRMED = 2,
    UL_NO_ASSOCIATION_RECEIVED = 3,
    UL_CALL_INTERRUPTED = 4,
    UL_PEER_REQUESTED_RELEASE = 5,
    UL_PDATA_ARRIVED = 6,
    UL_HANDLE_CREATE_FAILED = -1999,
    UL_DEFORMED_PDU = -1998,
    UL_NETWORK_IO_ERROR = -1997,
    UL_TRANSPORT_SHUT_DOWN = -1996,
    UL_WRITE_TIMEOUT = -1995,
    UL_NO_MEMORY = -1994,
    UL_UNEXPECTED = -1993,
    UL_TRANSPORT_INIT_ERROR = -1992,
    UL_CONNECT_FAILED = -1991,
    UL_UNKNOWN_PDU_TYPE = -1990,
    UL_UNKNOWN_REMOTE_NODE = -1989,
    UL_ABORT_FROM_OTHER_THREAD = -1987,
    UL_NULL_PARAMETERS = -999,
    UL_WRONG_HANDLE_TAG = -998,
    UL_NULL_HANDLE = -997,
    UL_READ_TIMEOUT = -996,
    UL_NULL_ABORT_CODE = -995,
    UL_NULL_PDV_LIST = -994,
    UL_PEER_ABORTED = -993,
    UL_PEER_REJECTED = -992,
    UL_PROVIDER_ABORTED = -991,
    UL_WRONG_ORDER = -990,
    UL_UNKNOWN_HOST = -989,
    UL_UNKNOWN_REJECT_REASON = -988,
    UL_UNKNOWN_REJECT_RESULT = -987,
};

constexpr uint32_t kHandleTag = 0x41535348u;

// One PDV of the last P-DATA-TF read; valid until the next PDU is read on the handle.
struct DUL_PDV {
    uint32_t length; // value bytes
    uint8_t contextId;
    int32_t isDataSet; // 1 data set, 0 command
    int32_t last;      // last fragment
    unsigned char* value;
};

// One PDV to send. `buffer` holds 12 free bytes for the PDU and PDV heads, then the value.
// With `hold` set the heads are filled and nothing is written: the next PDV, whose buffer
// follows the held value, gives `start` (the held PDV's buffer) and `writeLength` (from `start`
// to its own end), and both go in one PDU.
struct DUL_PDV_DESC {
    uint8_t contextId;
    int32_t isDataSet;
    int32_t last;
    int32_t hold;
    unsigned char* start;
    uint32_t writeLength;
    uint32_t valueLength;
    unsigned char* buffer;
};

struct DUL_ASSOCIATION {
    uint32_t tag;
    DKI_NetClaim claim; // busy mark and deferred abort of the thread-use guard
    void* acceptor;     // non-null on the accepting side
    int32_t state;      // 1..13
    int32_t readPhase;  // 1: next read starts a PDU; 2: head read, body not yet
    unsigned char head[6];
    uint8_t pduType;
    uint8_t pduReserved;
    uint32_t pduLength;
    int32_t logDefaultTimeout;
    DUL_PDV* pdvTable;
    uint32_t pdvTableCount;  // the entries pdvTable has room for; pdvCount are in use
    int32_t artimTimeout;
    int64_t artimRunning;
    int32_t replyTimeout;
    int64_t replyRunning;
    int32_t inactivityTimeout;
    int64_t inactivityRunning;
    int32_t messageStarted;
    unsigned char* input;
    uint32_t inputSize;
    unsigned char* pdataBody; // the last P-DATA-TF's PDV items: in `input`, or where they were received
    unsigned char pdvHead[6]; // of a P-DATA-TF whose value was left in the socket, for the log
    int32_t pdvCount;
    DUL_PDV* pdvs;
    uint32_t peerMaxLength;
    TL_Transport* transport;
    int32_t receivingMessage;
};

// The events of the state machine, in the order of its table.
enum DUL_Event : int {
    EV_A_ASSOCIATE_REQUEST,
    EV_TRANSPORT_CONN_CONFIRM,
    EV_TRANSPORT_CONN_INDICATION,
    EV_A_ASSOCIATE_ACCEPT,
    EV_A_ASSOCIATE_REJECT,
    EV_P_DATA_REQUEST,
    EV_A_RELEASE_REQUEST,
    EV_A_RELEASE_RESPONSE,
    EV_A_ABORT_REQUEST,
    EV_TRANSPORT_CONN_CLOSED,
    EV_ARTIM_EXPIRED,
    EV_A_ASSOCIATE_RQ_PDU,
    EV_A_ASSOCIATE_AC_PDU,
    EV_A_ASSOCIATE_RJ_PDU,
    EV_P_DATA_TF_PDU,
    EV_A_RELEASE_RQ_PDU,
    EV_A_RELEASE_RP_PDU,
    EV_A_ABORT_PDU,
    EV_UNKNOWN_PDU,
    EV_COUNT
};

// The actions, named after the standard's (PS3.8 9.2): what a cell of the table does.
enum DUL_Action : int {
    ACT_NONE, // no action defined: log, read and drop a PDU, UL_WRONG_ORDER
    AE_1, AE_2, AE_3, AE_4, AE_5, AE_6, AE_7, AE_8,
    DT_1, DT_2,
    AR_1, AR_2, AR_3, AR_4, AR_5, AR_8, AR_9, AR_10,
    AR_RP_STA13, // release reply while closing: read and dump
    AA_1,        // user abort
    AA_2,        // close (ARTIM expired)
    AA_3,        // peer aborted
    AA_4,        // transport closed unexpectedly
    AA_5,        // transport closed before a request
    AA_6,        // read and discard
    AA_7,        // read, then A-ABORT (provider) and stay
    AA_8,        // provider abort
    ACT_ARTIM_WRONG, // ARTIM in a state that has no timer: log, close, UL_WRONG_ORDER
    ACT_COUNT
};

constexpr int kClosed = 0; // next state of a cell that closes the handle

struct DUL_Cell {
    DUL_Action action;
    int32_t next; // state when the action succeeds; -1 as the action decides; kClosed closed
};

namespace dicora {

// The state table, indexed [event][state - 1].
const DUL_Cell& DUL_TableCell(int event, int state);
const char* DUL_EventName(int event);
const char* DUL_ActionName(int action);
// Runs one event on a handle (the table's action); extra arguments for the events that need them.
struct DUL_EventArgs {
    DKI_AssocParams* params = nullptr;
    int result = 0, source = 0, reason = 0;
    DUL_PDV_DESC* pdv = nullptr;
};
int DUL_RunEvent(int event, DUL_ASSOCIATION* handle, DUL_EventArgs& args);

const char* DUL_status_text(int status);
int Create_Association_Handle(DUL_ASSOCIATION** handle, uint32_t maxPdu, void* acceptor);
int DUL_associate_request(uint32_t maxPdu, DKI_AssocParams* params, DUL_ASSOCIATION** handle,
                          const DK_SecureSocketFunctions* secure, void* secureParm);
// Connections of a listener (port -1: the default one) accepted by a wait whose association
// request has not come whole yet, nor been refused: a later wait takes them as their requests come.
int DUL_waiting_connections(int port);
int DUL_wait_for_associate_RQ(int timeout, int port, uint32_t maxPdu, DKI_AssocParams* params,
                              DUL_ASSOCIATION** handle, int socket, bool process,
                              const DK_SecureSocketFunctions* secure, void* secureParm);
int DUL_associate_accept(DUL_ASSOCIATION* handle, DKI_AssocParams* params);
int DUL_associate_reject(DUL_ASSOCIATION* handle, int result, int reason, int source);
int DUL_release_request(DUL_ASSOCIATION* handle);
int DUL_release_response(DUL_ASSOCIATION* handle);
int DUL_abort_request(DUL_ASSOCIATION* handle);
int DUL_write_pdvs(DUL_ASSOCIATION** handle, DUL_PDV_DESC* pdv);
int DUL_read_pdvs(DUL_ASSOCIATION* handle, int timeout);
int DUL_drop_association(DUL_ASSOCIATION* handle);
void DUL_free_association(DUL_ASSOCIATION** handle);
const char* DUL_get_local_node_name();
const char* DUL_get_remote_node_name(DUL_ASSOCIATION* handle);

// Set by the message layer: frees the receive buffer of a message when its handle closes.
extern void (*DUL_releaseReceiveBuffer)(int messageId);

} // namespace dicora
