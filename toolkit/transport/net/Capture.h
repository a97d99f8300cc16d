// The transport's side of network capture: one context per connection, fed with every block.
#pragma once

#include "Transport.h"

namespace dicora {

// Called when a connection is set up (initiator: this side opened it).
void DKI_CaptureOpened(TL_Transport* transport);
void DKI_CaptureData(TL_Transport* transport, bool received, const unsigned char* bytes, uint32_t length);
// Runs the close hook and frees the context.
void DKI_CaptureClosed(TL_Transport* transport);
// Frees the context without close records (the socket left the transport's hands).
void DKI_CaptureFree(TL_Transport* transport);
// Installs the capture entries of the global state (start-up and reset).
void DKI_InstallCaptureHooks();

} // namespace dicora
