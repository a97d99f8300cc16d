// The upper-layer state table: for every event and state the action of PS3.8 9.2 as this
// implementation performs it, and the state it leads to.
#include "UpperLayer.h"

namespace dicora {
namespace {

constexpr int kStates = 13;
constexpr int X = -1; // the action decides

// Shorthands for the rows below: a cell with no action, and a cell that closes the handle.
constexpr DUL_Cell n{ACT_NONE, X};
constexpr DUL_Cell c(DUL_Action action) { return {action, kClosed}; }
constexpr DUL_Cell a(DUL_Action action, int next) { return {action, next}; }

// Sta1 .. Sta13
constexpr DUL_Cell kTable[EV_COUNT][kStates] = {
    // A-ASSOCIATE request
    {a(AE_1, 4), n, n, n, n, n, n, n, n, n, n, n, n},
    // transport connection confirmation
    {n, n, n, a(AE_2, 5), n, n, n, n, n, n, n, n, n},
    // transport connection indication
    {a(AE_5, 2), n, n, n, n, n, n, n, n, n, n, n, n},
    // A-ASSOCIATE response, accept
    {n, n, a(AE_7, 6), n, n, n, n, n, n, n, n, n, n},
    // A-ASSOCIATE response, reject
    {n, n, c(AE_8), n, n, n, n, n, n, n, n, n, n},
    // P-DATA request
    {n, n, n, n, n, a(DT_1, 6), n, a(DT_1, 8), n, n, n, n, n},
    // A-RELEASE request
    {n, n, n, n, n, a(AR_1, 7), n, n, n, n, n, n, n},
    // A-RELEASE response
    {n, n, n, n, n, n, n, c(AR_4), a(AR_9, 11), n, n, c(AR_4), n},
    // A-ABORT request
    {n, n, c(AA_1), n, c(AA_1), c(AA_1), c(AA_1), c(AA_1), c(AA_1), c(AA_1), c(AA_1), c(AA_1), n},
    // transport connection closed
    {n, c(AA_5), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4), c(AA_4),
     c(AR_5)},
    // ARTIM expired
    {c(ACT_ARTIM_WRONG), c(AA_2), c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG),
     c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG),
     c(ACT_ARTIM_WRONG), c(ACT_ARTIM_WRONG), c(AA_2)},
    // A-ASSOCIATE-RQ PDU
    {n, a(AE_6, 3), c(AA_8), n, c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_7, 13)},
    // A-ASSOCIATE-AC PDU
    {n, c(AA_1), c(AA_8), n, a(AE_3, 6), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_6, 13)},
    // A-ASSOCIATE-RJ PDU
    {n, c(AA_1), c(AA_8), n, c(AE_4), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_6, 13)},
    // P-DATA-TF PDU
    {n, c(AA_1), c(AA_8), n, c(AA_8), a(DT_2, 6), a(DT_2, 7), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_6, 13)},
    // A-RELEASE-RQ PDU
    {n, c(AA_1), c(AA_8), n, c(AA_8), a(AR_2, 8), a(AR_8, X), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_6, 13)},
    // A-RELEASE-RP PDU
    {n, c(AA_1), c(AA_8), n, c(AA_8), c(AA_8), c(AR_3), c(AA_8), c(AA_8), a(AR_10, 12), c(AR_3), c(AA_8),
     a(AR_RP_STA13, 13)},
    // A-ABORT PDU
    {n, c(AA_3), c(AA_3), n, c(AA_3), c(AA_3), c(AA_3), c(AA_3), c(AA_3), c(AA_3), c(AA_3), c(AA_3), c(AA_3)},
    // unknown PDU
    {n, c(AA_1), c(AA_8), n, c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8), c(AA_8),
     a(AA_7, 13)},
};

const char* const kEventNames[EV_COUNT] = {
    "A_Associate_Request_Event", "Transport_Conn_Confirm_Event", "Connection_Indication_Event",
    "A_Associate_Accept_Event",  "A_Associate_Reject_Event",     "P_DATA_Request_Event",
    "A_Release_Request_Event",   "A_Release_Response_Event",     "A_Abort_Request_Event",
    "Transport_Conn_Closed_Event", "ARTIM_Timer_Expired_Event",  "A_Associate_RQ_PDU_Event",
    "A_Associate_AC_PDU_Event",  "A_Associate_RJ_PDU_Event",     "P_DATA_TF_PDU_Event",
    "A_Release_RQ_PDU_Event",    "A_Release_RP_PDU_Event",       "A_Abort_PDU_Event",
    "Unknown_PDU_Event",
};

const char* const kActionNames[ACT_COUNT] = {
    "none", "AE-1", "AE-2", "AE-3", "AE-4", "AE-5", "AE-6", "AE-7", "AE-8", "DT-1", "DT-2", "AR-1", "AR-2",
    "AR-3", "AR-4", "AR-5", "AR-8", "AR-9", "AR-10", "AR-RP-Sta13", "AA-1", "AA-2", "AA-3", "AA-4", "AA-5",
    "AA-6", "AA-7", "AA-8", "ARTIM-no-timer",
};

} // namespace

const DUL_Cell& DUL_TableCell(int event, int state) { return kTable[event][state - 1]; }
const char* DUL_EventName(int event) { return event >= 0 && event < EV_COUNT ? kEventNames[event] : "?"; }
const char* DUL_ActionName(int action) { return action >= 0 && action < ACT_COUNT ? kActionNames[action] : "?"; }

} // namespace dicora
