#include "AssocParams.h"

#include "GlobalState.h"
#include "Memory.h"

#include <cstring>
#include <initializer_list>

namespace dicora {

DKI_AssocParams* DKI_newAssocParams() {
    auto* params = DKI_newPooled<DKI_AssocParams>(S.AssocParmsObjBlock);
    if (!params) return nullptr;
    params->maxInvoked = params->maxPerformed = kNoWindow;
    return params;
}

void DKI_freeContextBuffers(DKI_PresContext* context) {
    if (context->extInfo) DKI_releaseBuffer(context->extInfo);
    if (context->related) DKI_releaseBuffer(context->related);
    context->extInfo = nullptr;
    context->extLength = 0;
    context->extCapacity = 0;
    context->related = nullptr;
    context->relatedCount = 0;
}

bool DKI_allocContexts(DKI_AssocParams* params, int count) {
    if (params->contexts) {
        for (int i = 0; i < params->contextCount; ++i) DKI_freeContextBuffers(&params->contexts[i]);
        DKI_releaseBuffer(params->contexts);
    }
    params->contexts = nullptr;
    params->contextCount = 0;
    if (count <= 0) return true;
    params->contexts = static_cast<DKI_PresContext*>(
        DKI_newBuffer(static_cast<uint32_t>(sizeof(DKI_PresContext) * static_cast<size_t>(count))));
    if (!params->contexts) return false;
    params->contextCount = count;
    return true;
}

void DKI_freeAssocParams(DKI_AssocParams* params) {
    if (!params) return;
    DKI_allocContexts(params, 0);
    for (unsigned char* bytes : {params->primary, params->secondary, params->response})
        if (bytes) DKI_releaseBuffer(bytes);
    DKI_releasePooled(S.AssocParmsObjBlock, params);
}

bool DKI_copyBytes(unsigned char** target, uint16_t* targetLength, const unsigned char* bytes, uint32_t length) {
    if (*target) DKI_releaseBuffer(*target);
    *target = nullptr;
    *targetLength = 0;
    if (!bytes || length == 0) return true;
    *target = static_cast<unsigned char*>(DKI_newBuffer(length));
    if (!*target) return false;
    std::memcpy(*target, bytes, length);
    *targetLength = static_cast<uint16_t>(length);
    return true;
}

bool DKI_setExtInfo(DKI_PresContext* context, const unsigned char* bytes, uint32_t length) {
    if (context->extInfo) DKI_releaseBuffer(context->extInfo);
    context->extInfo = nullptr;
    context->extLength = 0;
    context->extCapacity = 0;
    if (!bytes || length == 0) return true;
    context->extInfo = static_cast<unsigned char*>(DKI_newBuffer(length));
    if (!context->extInfo) return false;
    std::memcpy(context->extInfo, bytes, length);
    context->extLength = static_cast<uint16_t>(length);
    context->extCapacity = length;
    return true;
}

} // namespace dicora
