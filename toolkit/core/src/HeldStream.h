// The rest of a partly read message handed over where the bytes were received, without a copy.
#pragma once

#include "dicora/dicora.h"

namespace dicora {

// As DK_Continue_Read_Message_To_Stream, but the blocks given to `function` stay valid after it
// returns, until `release(userInfo)` is called: before the bytes under them are received over,
// whenever the read waits for the peer's next bytes, and before this call returns normally. A
// caller may so gather blocks and write them together.
// When the call fails, the blocks not released may be gone: nothing gathered may be used.
DK_STATUS DKI_Continue_Read_Message_To_Held_Stream(int associationID, int* messageID, void* userInfo,
                                                   DK_StreamFunction function, void (*release)(void* userInfo));

} // namespace dicora
