// What the pixel codecs read of a message before coding one frame.
#pragma once

#include "dicora/dicora.h"
#include "korvia/codec/Codec.h"

#include <cstddef>

namespace dicora {

struct DKI_ImageDescription {
    int bitsStored = 0;
    int bitsAllocated = 0;
    int rows = 0;
    int columns = 0;
    char photometric[20] = "";
    int samples = 0;
    int pixelRepresentation = 0;
    int planar = 0;
    int syntax = 0; // TRANSFER_SYNTAX
    size_t frameSize = 0;

    bool startsWith(const char* prefix) const;
    // The codec layer's view of one raw frame of this image.
    korvia::codec::ImageInfo info() const;
};

// Reads the description; failures are logged under "getAttributes" and give 4006 (or the status
// of the transfer syntax look-up).
DK_STATUS DKI_ReadImageDescription(int msgID, DKI_ImageDescription* d);

} // namespace dicora
