// What the negotiation sources share of the list cache: making and freeing syntax and service
// lists, and the look-ups the calls and the matching both use.
#pragma once

#include "Memory.h"
#include "Negotiation.h"
#include "NetState.h"
#include "VrSyntax.h"

#include <cstddef>

namespace dicora::negotiation {

template <class T>
T* newZeroed(size_t count = 1) {
    return static_cast<T*>(DKI_newBuffer(static_cast<uint32_t>(sizeof(T) * (count ? count : 1))));
}

DKI_SyntaxList* makeSyntaxList(const char* name, const TRANSFER_SYNTAX* syntaxes, int count);
void freeSyntaxList(DKI_SyntaxList* list);
void freeServiceList(DKI_ServiceList* list);
DKI_ServiceList* findCachedServiceList(DKI_NetState* net, const char* name);
const DKI_SyntaxList* defaultSyntaxList();
// The added verification entry after a list's configured services.
void fillVerificationSlot(DKI_ServiceList* list);

// The services of a list: the added verification entry counts when accepting.
inline int countFor(const DKI_ServiceList* list, int accepting) {
    return list->count + (accepting && !list->hasVerification && list->verificationSlot ? 1 : 0);
}

// The UID of a syntax, false when the syntax has none configured.
inline bool configuredUid(TRANSFER_SYNTAX syntax, const char** uid) {
    *uid = DKI_GetPtrForSyntax(syntax);
    return *uid && **uid;
}

} // namespace dicora::negotiation
