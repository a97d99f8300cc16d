// The built-in capture writer: each block of a connection becomes one Ethernet frame with
// synthetic IPv4 and TCP headers in a NetXRay 1.1 capture file.
#pragma once

#include "dicora/dicora.h"

#include <string>
#include <sys/socket.h>

namespace dicora {

// The record of the built-in writer, as the transport calls it.
DK_CaptureCallbacks* DKI_BuiltinCapture();

int DKI_CAP_initialization(void* user, long fileSize, const char* fileName, int numberOfFiles, int rewrite);
void DKI_CAP_shutdown(void* user);
void* DKI_CAP_openConnection(void* user, const sockaddr* openingSide, const sockaddr* otherSide);
void DKI_CAP_freeConnection(void* user, void* context);
int DKI_CAP_connectionOpened(void* user, void* context, const sockaddr* openingSide, const sockaddr* otherSide);
int DKI_CAP_connectionClosed(void* user, void* context, const sockaddr* openingSide, const sockaddr* otherSide);
int DKI_CAP_dataSent(void* user, void* context, const sockaddr* sender, const sockaddr* receiver,
                     const unsigned char* bytes, long length);

// The size limit in bytes taken by the last initialisation; 0 when there is none.
long DKI_CAP_fileSizeLimit();
// Where a configured capture file name lands: relative names go to the data root's log folder
// when KORVIA_ROOT is set; absolute names and runs without a data root keep the name as given.
std::string DKI_CAP_resolvePath(const char* configured);
// Forgets the writer's lock and closes its shared file; the toolkit's locks have just been rebuilt.
void DKI_CAP_forget();

} // namespace dicora
