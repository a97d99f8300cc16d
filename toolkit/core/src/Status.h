#pragma once

namespace dicora {

// Log text of a codec library error code; unknown codes give "Unknown error: %d" (per thread).
const char* DKI_GetCodecErrorText(int code);

} // namespace dicora
