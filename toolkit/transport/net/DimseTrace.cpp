// The T7 dump of a message's command group and the T2 dump of a whole message, written for
// every DIMSE message sent or received.
#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Services.h"

#include <cstring>
#include <vector>

namespace dicora {
namespace {

constexpr int kT2Index = 4;
constexpr int kT7Index = 9;

// Also false while Cfg is null, so a dump requested before the configuration exists is skipped
// instead of dereferencing it.
bool levelOn(int index) { return Cfg && !(Cfg->logDestination[index] & DK_LOG_DEST_OFF); }

// The first line of both dumps; false for an unknown message.
bool firstLine(int msgId, int received, int contextId, unsigned short level) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!msg) {
        DKlog(DKLOG_ERROR, "Invalid message ID passed to DKlog_Command_Group_Elements");
        return false;
    }
    // 0xFFFF counts as no command. Unless both a service name and a command name are known, the
    // line falls back to the context number alone.
    const char* command = msg->command != 0xFFFF ? DKI_CommandName(msg->command) : nullptr;
    if (msg->serviceName && msg->serviceName[0] && command)
        DKlog(level, received ? "Message (%s,%s) received on context %d" : "Message (%s,%s) sent on context %d",
              msg->serviceName, command, contextId);
    else DKlog(level, received ? "Message received on context %d" : "Message sent on context %d", contextId);
    return true;
}

} // namespace
} // namespace dicora

using namespace dicora;

// Returns 0 both when the level is off and when the dump completes, and 4 for an unknown message
// or a value that cannot be read. The level is tested first, so a disabled dump does not even look
// the message up.
extern "C" int DKlog_Command_Group_Elements(int msgId, int received, int contextId) {
    if (!levelOn(kT7Index)) return 0;
    if (!firstLine(msgId, received, contextId, DKLOG_T7)) return 4;
    DKlog(DKLOG_T7, "Group 0x0000 Elements:");
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    // the tags first: values are read through the calls that take the message's lock
    std::vector<uint32_t> tags;
    {
        ScopedLock hold(msg->lock);
        for (POSITION at = msg->attributes->head; at; at = at->next) {
            DKI_TagObj* node = tagOf(at);
            // Relies on the command elements standing at the head of the list: the first tag of
            // another group ends the scan.
            if (groupOf(node->tag) != 0) break;
            if (node->valueCount > 0) tags.push_back(node->tag);
        }
    }
    for (const uint32_t tag : tags) {
        char name[80] = {};
        if (DK_Get_Tag_Info(tag, name, sizeof name) != DK_NORMAL_COMPLETION) std::strcpy(name, "Non-standard attribute");
        DKlog(DKLOG_T7, "  (%04x,%04x) %s", groupOf(tag), elementOf(tag), name);
        int values = 0;
        DK_Get_Value_Count(msgId, tag, &values);
        // Values are numbered from 1. The first call starts the reading and the later ones
        // continue from it, so three values take one first call and two next calls.
        for (int v = 1; v <= values; ++v) {
            char text[128] = {};
            DK_STATUS s = v == 1 ? DK_Get_Value_To_String(msgId, tag, sizeof text, text)
                                 : DK_Get_Next_Value_To_String(msgId, tag, sizeof text, text);
            // A value too long for the buffer is logged cut to at most 127 characters instead of
            // ending the dump.
            if (s == DK_BUFFER_TOO_SMALL) {
                text[sizeof text - 1] = '\0';
                s = DK_NORMAL_COMPLETION;
            }
            // A null value is not an error and still gets its numbered line.
            if (s != DK_NORMAL_COMPLETION && s != DK_NULL_VALUE) {
                DKlog(DKLOG_ERROR, "Unable to get attribute (%.04x,%.04x): %s", groupOf(tag), elementOf(tag),
                      DK_Error_Message(s));
                return 4;
            }
            DKlog(DKLOG_T7, "    (%d): %s", v, text);
        }
    }
    return 0;
}

extern "C" int DKlog_Message(int msgId, int received, int contextId) {
    if (!levelOn(kT2Index)) return 0;
    if (!firstLine(msgId, received, contextId, DKLOG_T2)) return 4;
    DKI_LogObject(msgId);
    return 0;
}
