// The rest of a partly read message handed over where the bytes were received, without a copy.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>

namespace dicora {

// As DK_Continue_Read_Message_To_Stream, but the blocks given to `function` stay valid after it
// returns, until `release(userInfo)` is called: before the bytes under them are received over,
// whenever the read waits for the peer's next bytes, and before this call returns normally. A
// caller may so gather blocks and write them together.
// When the call fails, the blocks not released may be gone: nothing gathered may be used.
//
// With `fromSocket`, a fragment whose bytes have not been received yet may instead be left in the
// socket and handed to `fromSocket`, which takes them in order with DKI_Socket_To_Pipe (into a
// pipe, to go on to a file without a copy through memory) and DKI_Socket_Read; what it leaves is
// dropped. The blocks given to `function` before stay held: their bytes come first.
struct DKI_SocketBytes;
using DKI_SocketFunction = DK_STATUS (*)(void* userInfo, DKI_SocketBytes* bytes, uint32_t length, int last);
DK_STATUS DKI_Continue_Read_Message_To_Held_Stream(int associationID, int* messageID, void* userInfo,
                                                   DK_StreamFunction function, void (*release)(void* userInfo),
                                                   DKI_SocketFunction fromSocket = nullptr);
// Up to `length` of the fragment's next bytes into the pipe `pipeWrite`: *moved of them, fewer
// when the pipe is full or the peer's next bytes have not arrived yet (the caller empties the
// pipe and moves the rest; a call that moved none waits). Fails when the connection does, or
// when the bytes cannot be moved so (then DKI_Socket_Read still serves).
DK_STATUS DKI_Socket_To_Pipe(DKI_SocketBytes* bytes, int pipeWrite, uint32_t length, uint32_t* moved);
// The fragment's next `length` bytes into `buffer`.
DK_STATUS DKI_Socket_Read(DKI_SocketBytes* bytes, void* buffer, uint32_t length);

} // namespace dicora
