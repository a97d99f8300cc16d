#pragma once

#include "dicora/dicora.h"

namespace dicora {

// Log text of a codec library error code; unknown codes give "Unknown error: %d" (per thread).
const char* DKI_GetCodecErrorText(int code);

// The reason DK_Read_Failure_Message gives. A top-level read begins by forgetting the last one; the
// first reason noted during the read is kept (the innermost fault, not what it made fail above
// it); the read's end records its status, and a read that succeeded keeps no reason.
void DKI_BeginReadFailure();
void DKI_NoteReadFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool DKI_ReadFailureNoted();
void DKI_EndReadFailure(DK_STATUS status);

} // namespace dicora
