#include "Capture.h"

namespace dicora {

void DKI_CaptureOpened(TL_Transport*) {}
void DKI_CaptureData(TL_Transport*, bool, const unsigned char*, uint32_t) {}
void DKI_CaptureClosed(TL_Transport*) {}
void DKI_InstallCaptureHooks() {}

} // namespace dicora
