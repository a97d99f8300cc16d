// The association layer's share of the global state, made on first use and freed with it.
#pragma once

#include "List.h"

struct DKI_SyntaxList;
struct DKI_ServiceList;

struct DKI_NetState {
    CObList* syntaxLists;     // DKI_SyntaxList*, under S.syntaxListHeadSemaphore
    CObList* serviceLists;    // DKI_ServiceList*, under S.serviceListHeadSemaphore
    CObList* runtimeServices; // DKI_RuntimeService*, under S.serviceNameListHeadSemaphore
    CObList* remoteApps;      // DKI_RemoteApp*, under S.appInfoListSemaphore
    DKI_SyntaxList* defaultSyntaxList;
    DKI_ServiceList* echoServiceList;
    int32_t echoResponseOpened;
};

namespace dicora {

// nullptr only when no memory can be had.
DKI_NetState* DKI_Net();

} // namespace dicora
