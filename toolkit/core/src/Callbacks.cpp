// Value callbacks registered per application and bound to attributes of messages, and the
// compression callbacks of a message.
#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <atomic>
#include <cstring>

namespace dicora {
namespace {

// Most programs bind no callback: their opens and reads then take no lock for the list.
bool everBound(DKI_AppObj* app) { return std::atomic_ref<uint32_t>(app->bound).load(std::memory_order_acquire) != 0; }

// A binding has one of two keys: a tag for a standard attribute, or tag 0 with creator, group and
// element for a private one. Testing for tag 0 first keeps a standard binding from passing as a
// private one, whatever its other fields hold.
bool samePrivate(const DK_Callback_Binding* b, const char* creator, uint16_t group, uint8_t element) {
    return b->tag == 0 && b->group == group && b->element == element && std::strcmp(b->creator, creator) == 0;
}

// The binding of a message that names the node (standard tag, or private creator/group/element).
CNode* bindingNode(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (!msg->callbacks) return nullptr;
    char creator[70] = "";
    // Private elements below 0x1000, such as (0029,0010), hold creator names and are compared by
    // plain tag. Above that the block number is ignored: 0x00291005 has group 0x0029, block 0x10
    // and low byte 0x05, so it matches a binding for its creator, group 0x0029 and element 0x05 in
    // whichever block the creator has here.
    bool isPrivate = DKI_IsPrivateTag(node->tag) && elementOf(node->tag) >= 0x1000;
    if (isPrivate) DKI_CreatorOf(msg, node->tag, creator, sizeof creator);
    for (CNode* n = msg->callbacks->head; n; n = n->next) {
        auto* b = static_cast<DK_Callback_Binding*>(n->element);
        if (!isPrivate && b->tag == node->tag && b->tag != 0) return n;
        if (isPrivate && samePrivate(b, creator, groupOf(node->tag), static_cast<uint8_t>(node->tag & 0xFF))) return n;
    }
    return nullptr;
}

// The node a binding names in a message, or none.
DKI_TagObj* nodeOfBinding(DKI_MsgObj* msg, const DK_Callback_Binding* b) {
    if (b->tag) return DKI_GetTagInfo(msg, b->tag);
    DKI_MsgObj* found = nullptr;
    uint32_t tag = 0;
    if (DKI_FindPrivateAttribute(msg->id, b->creator, b->group, b->element, &found, &tag) != DK_PRIVATE_BLOCK_FOUND)
        return nullptr;
    return DKI_GetTagInfo(msg, tag);
}

// Drops the message's own copy of the binding, if it has one, and returns the node to state 'M'
// with no values. The application's list is untouched, so a later attach can bind the node again.
void detachNode(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (CNode* n = bindingNode(msg, node)) {
        DKI_releasePooled(S.CBObjBlock, static_cast<DK_Callback_Binding*>(n->element));
        CObList_RemoveAt(msg->callbacks, n);
    }
    node->state = 'M';
    node->valueCount = 0;
    node->valueLength = 0;
}

void attachOne(DKI_MsgObj* msg, const DK_Callback_Binding* b) {
    DKI_TagObj* node = nodeOfBinding(msg, b);
    if (!node) return;
    // Values already held win over a callback. A standard node in state 'C' is let through even
    // with a count, so that it can be bound afresh; for a private binding any count refuses.
    if (b->tag == 0 ? node->valueCount > 0 : (node->valueCount > 0 && node->state != 'C')) return;
    // A range test on the VR codes, which holds only while the codes from DK_VR_OB to DK_VR_OF
    // stand together with no other VR between them.
    if (node->vr < DK_VR_OB || node->vr > DK_VR_OF) {
        DKlog(DKLOG_ERROR, "Ignoring callback for non-OB/OW/OL/OF tag: 0x%8.8lX", static_cast<unsigned long>(node->tag));
        return;
    }
    // The old copy must go before a new one is added at the tail, because bindingNode stops at the
    // first match and would go on finding the old one.
    if (node->state == 'C') detachNode(msg, node);
    if (!msg->callbacks && !(msg->callbacks = CObList_New())) return;
    auto* copy = DKI_newPooled<DK_Callback_Binding>(S.CBObjBlock);
    if (!copy) return;
    *copy = *b;
    if (!CObList_AddTail(msg->callbacks, copy)) {
        DKI_releasePooled(S.CBObjBlock, copy);
        return;
    }
    DKI_FreeAttributeValues(msg, node, true, false);
    // Set last, once the copy is in the list: a return between the detach and this line leaves the
    // node in a state other than 'C', so it never promises a callback that was not stored.
    node->state = 'C';
}

} // namespace

DK_Callback_Binding* DKI_BindingFor(DKI_MsgObj* msg, DKI_TagObj* node) {
    CNode* n = bindingNode(msg, node);
    return n ? static_cast<DK_Callback_Binding*>(n->element) : nullptr;
}

// Works from the message's copy of the binding, so it takes no application lock while user code
// runs. A private function is given creator, group and element instead of the tag, as the block in
// the tag can differ between messages. The callback's own status is passed back unchanged.
DK_STATUS DKI_CallValueCallback(DKI_MsgObj* msg, DKI_TagObj* node, int request, uint32_t* length, void** data,
                                int first, int* last) {
    DK_Callback_Binding* b = DKI_BindingFor(msg, node);
    if (!b) return DK_NO_CALLBACK;
    if (b->function) return b->function(msg->id, node->tag, b->userData, request, length, data, first, last);
    if (b->pfunction)
        return b->pfunction(msg->id, b->creator, b->group, b->element, b->userData, request, length, data, first, last);
    return DK_NO_CALLBACK;
}

void DKI_AttachAppCallbacks(DKI_AppObj* app, int msgId) {
    if (app && !everBound(app)) return;
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!app || !msg) return;
    ScopedLock hold(app->callbackListLock);
    if (!app->callbacks) return;
    // The message receives copies, so a callback registered or replaced in the application later
    // does not reach this message until an attach runs again.
    for (CNode* n = app->callbacks->head; n; n = n->next) attachOne(msg, static_cast<DK_Callback_Binding*>(n->element));
}

void DKI_AttachAppCallbackForTag(DKI_AppObj* app, DKI_MsgObj* msg, DKI_TagObj* node) {
    if (!app || !msg || !node || !everBound(app)) return;
    ScopedLock hold(app->callbackListLock);
    if (!app->callbacks) return;
    char creator[70] = "";
    bool isPrivate = DKI_IsPrivateTag(node->tag) && elementOf(node->tag) >= 0x1000;
    if (isPrivate && !DKI_CreatorOf(msg, node->tag, creator, sizeof creator)) return;
    for (CNode* n = app->callbacks->head; n; n = n->next) {
        auto* b = static_cast<DK_Callback_Binding*>(n->element);
        bool match = isPrivate ? samePrivate(b, creator, groupOf(node->tag), static_cast<uint8_t>(node->tag & 0xFF))
                               : b->tag == node->tag;
        if (match) {
            attachOne(msg, b);
            return;
        }
    }
}

// Walks the application's present list, not the message's. A binding released from the application
// beforehand is therefore not found here, and the message's copy stays until DKI_DetachCallback or
// DKI_FreeBindings removes it.
void DKI_DetachAppCallbacks(DKI_AppObj* app, int msgId) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!app || !msg) return;
    ScopedLock hold(app->callbackListLock);
    if (!app->callbacks) return;
    for (CNode* n = app->callbacks->head; n; n = n->next) {
        DKI_TagObj* node = nodeOfBinding(msg, static_cast<DK_Callback_Binding*>(n->element));
        if (node && node->state == 'C') detachNode(msg, node);
    }
}

DK_STATUS DKI_DetachCallback(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (node->state != 'C') return DK_NO_CALLBACK;
    detachNode(msg, node);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_GetCallbackValueLength(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t* length) {
    if (node->state != 'C') return DK_NO_CALLBACK;
    int scratch = 0;
    *length = 0;
    // Only the length is asked for: data is null in this request, so a callback must look at the
    // request before it writes there. The last flag goes to a scratch variable and is dropped.
    return DKI_CallValueCallback(msg, node, DK_REQUEST_LENGTH, length, nullptr, 0, &scratch);
}

// Gives the target copies of its own, so each message can free its list independently. They are
// added after any bindings the target already has, node states are not changed, and copies made
// before a failure stay in the target.
DK_STATUS DKI_CopyBindings(DKI_MsgObj* from, DKI_MsgObj* to) {
    if (!from->callbacks) return DK_NORMAL_COMPLETION;
    if (!to->callbacks && !(to->callbacks = CObList_New())) return DK_SYSTEM_ERROR;
    for (CNode* n = from->callbacks->head; n; n = n->next) {
        auto* copy = DKI_newPooled<DK_Callback_Binding>(S.CBObjBlock);
        if (!copy) return DK_SYSTEM_ERROR;
        *copy = *static_cast<DK_Callback_Binding*>(n->element);
        CObList_AddTail(to->callbacks, copy);
    }
    return DK_NORMAL_COMPLETION;
}

void DKI_FreeBindings(DKI_MsgObj* msg) {
    if (!msg->callbacks) return;
    // The bindings come from a pool and are given back one by one before the list that leads to
    // them is deleted. Clearing the pointer afterwards makes a second call do nothing.
    for (CNode* n = msg->callbacks->head; n; n = n->next)
        DKI_releasePooled(S.CBObjBlock, static_cast<DK_Callback_Binding*>(n->element));
    CObList_Delete(msg->callbacks);
    msg->callbacks = nullptr;
}

} // namespace dicora

using namespace dicora;

namespace {

DK_STATUS registerBinding(int applicationID, const DK_Callback_Binding& wanted) {
    DKI_AppObj* app = DKI_applicationPtr(applicationID);
    if (!app) return DK_INVALID_APPLICATION_ID;
    ScopedLock hold(app->callbackListLock);
    if (!app->callbacks && !(app->callbacks = CObList_New())) return DK_SYSTEM_ERROR;
    // Registering the same key again overwrites the entry in place, which keeps keys unique; the
    // lookups that stop at the first match rely on that.
    for (CNode* n = app->callbacks->head; n; n = n->next) {
        auto* b = static_cast<DK_Callback_Binding*>(n->element);
        bool same = wanted.tag ? b->tag == wanted.tag
                               : samePrivate(b, wanted.creator, wanted.group, wanted.element);
        if (!same) continue;
        *b = wanted;
        return DK_NORMAL_COMPLETION;
    }
    auto* b = DKI_newPooled<DK_Callback_Binding>(S.CBObjBlock);
    if (!b) return DK_SYSTEM_ERROR;
    *b = wanted;
    if (!CObList_AddTail(app->callbacks, b)) {
        DKI_releasePooled(S.CBObjBlock, b);
        return DK_SYSTEM_ERROR;
    }
    // Stored only after the entry is linked. The overwrite path above needs no store, as the flag
    // was set when that entry was first added, and releaseBinding leaves it at 1 even when the
    // list becomes empty.
    std::atomic_ref<uint32_t>(app->bound).store(1, std::memory_order_release);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS releaseBinding(int applicationID, const DK_Callback_Binding& wanted) {
    DKI_AppObj* app = DKI_applicationPtr(applicationID);
    if (!app) return DK_INVALID_APPLICATION_ID;
    ScopedLock hold(app->callbackListLock);
    if (!app->callbacks) return DK_INVALID_TAG;
    for (CNode* n = app->callbacks->head; n; n = n->next) {
        auto* b = static_cast<DK_Callback_Binding*>(n->element);
        bool same = wanted.tag ? b->tag == wanted.tag : samePrivate(b, wanted.creator, wanted.group, wanted.element);
        if (!same) continue;
        DKI_releasePooled(S.CBObjBlock, b);
        CObList_RemoveAt(app->callbacks, n);
        return DK_NORMAL_COMPLETION;
    }
    return DK_INVALID_TAG;
}

DK_Callback_Binding privateBinding(const char* creator, unsigned short group, unsigned char element) {
    // The empty initializer leaves tag at 0, which is what marks the binding as private for
    // samePrivate, registerBinding and releaseBinding.
    DK_Callback_Binding b{};
    DKT_strncpy(b.creator, creator, sizeof b.creator);
    b.group = group;
    b.element = element;
    return b;
}

} // namespace

extern "C" {

DK_STATUS DK_Register_Callback_Function(int applicationID, uint32_t tag, void* userData, DK_ValueCallback function) {
    return DKI_StartedBoundary("DK_Register_Callback_Function", [&]() -> DK_STATUS {
        if (!function) return DK_NULL_POINTER_PARM;
        if (DKI_IsPrivateTag(tag) || tag == 0) return DK_INVALID_TAG;
        DK_Callback_Binding b{};
        b.tag = tag;
        b.function = function;
        b.userData = userData;
        return registerBinding(applicationID, b);
    });
}

DK_STATUS DK_Register_pCallback_Function(int applicationID, const char* creator, unsigned short group,
                                         unsigned char element, void* userData, DK_pValueCallback function) {
    return DKI_StartedBoundary("DK_Register_pCallback_Function", [&]() -> DK_STATUS {
        if (!function || !creator) return DK_NULL_POINTER_PARM;
        DK_Callback_Binding b = privateBinding(creator, group, element);
        b.pfunction = function;
        b.userData = userData;
        return registerBinding(applicationID, b);
    });
}

DK_STATUS DK_Release_Callback_Function(int applicationID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Release_Callback_Function", [&]() -> DK_STATUS {
        // Tag 0 would make releaseBinding compare by private key instead, so it is refused here.
        if (tag == 0) return DK_INVALID_TAG;
        DK_Callback_Binding b{};
        b.tag = tag;
        return releaseBinding(applicationID, b);
    });
}

DK_STATUS DK_Release_pCallback_Function(int applicationID, const char* creator, unsigned short group,
                                        unsigned char element) {
    return DKI_StartedBoundary("DK_Release_pCallback_Function", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        return releaseBinding(applicationID, privateBinding(creator, group, element));
    });
}

DK_STATUS DK_Set_Message_Callbacks(int applicationID, int msgID) {
    return DKI_StartedBoundary("DK_Set_Message_Callbacks", [&]() -> DK_STATUS {
        DKI_AppObj* app = DKI_applicationPtr(applicationID);
        if (!app) return DK_INVALID_APPLICATION_ID;
        if (!DKI_msgObjPtr(msgID)) return DK_INVALID_MESSAGE_ID;
        DKI_AttachAppCallbacks(app, msgID);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Register_Compression_Callbacks(int msgID, DK_CompressionCallback compressor,
                                            DK_CompressionCallback decompressor) {
    return DKI_StartedBoundary("DK_Register_Compression_Callbacks", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (!DKI_ObjectIsEncapsulated(msg)) return DK_INVALID_TRANSFER_SYNTAX;
        DKI_CompressionFn c = compressor;
        DKI_CompressionFn d = decompressor;
        msg->compressor = c;
        msg->decompressor = d;
        if (msg->kind == DKI_KIND_MESSAGE && msg->pendingEncapItems) {
            for (CNode* n = msg->pendingEncapItems->head; n; n = n->next) {
                // The list element is a message id stored in the pointer itself, not an address to
                // follow. An id that no longer leads to an object is skipped.
                DKI_MsgObj* item = DKI_msgObjPtr(static_cast<int>(reinterpret_cast<intptr_t>(n->element)));
                if (!item) continue;
                item->compressor = c;
                item->decompressor = d;
            }
            // Each waiting item takes the functions once; after this, registering again changes
            // the message but not those items.
            CObList_RemoveAll(msg->pendingEncapItems);
        }
        return DK_NORMAL_COMPLETION;
    });
}

} // extern "C"
