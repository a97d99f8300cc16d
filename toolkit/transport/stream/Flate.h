// Raw deflate between the encoder and its output, and raw inflate between the decoder and
// its input; zlib stays behind this header.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>
#include <vector>

namespace dicora {

struct DKI_Deflater;
struct DKI_Inflater;

// Compresses one block; finish ends the compressed stream. out receives the compressed bytes to
// hand on (always an even count; the odd last byte is carried to the next call, and a finished
// stream of odd length gets one zero byte). 4134 with output, 1 without, 4135 on zlib failures.
DK_STATUS DKI_deflate(DKI_Deflater** state, const unsigned char* bytes, uint32_t byteCount, bool finish,
                      std::vector<unsigned char>& out);
// Releases a deflater (nothing when it never started); 4135 when zlib refuses.
DK_STATUS DKI_deflateEnd(DKI_Deflater** state);

// Gives the next raw block to the inflater; the bytes must stay valid until it asks for more.
DK_STATUS DKI_inflateInput(DKI_Inflater** state, const unsigned char* bytes, uint32_t byteCount, bool last);
// Decompresses into at most outSize bytes: 4134 with output, 1 when the current raw block is used
// up (streamEnded tells whether the compressed stream is complete), 4135 on corrupt data. Bytes
// after the stream's end are ignored in whichever block they come.
DK_STATUS DKI_inflate(DKI_Inflater* state, unsigned char** output, uint32_t* outputSize, bool* streamEnded);
// Whether the current raw block still has bytes for the inflater.
bool DKI_inflateHasInput(const DKI_Inflater* state);
DK_STATUS DKI_inflateEnd(DKI_Inflater** state);
// Copies the raw bytes the inflater has not read yet into its own keeping, so that it can go on
// after the block they came from is gone (a read stopped at a tag and continued later).
DK_STATUS DKI_inflateHoldInput(DKI_Inflater* state);
// The deleter a read position keeps a stopped run's inflater with.
void DKI_inflateRelease(void* state);

} // namespace dicora
