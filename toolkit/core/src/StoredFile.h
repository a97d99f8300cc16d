// A received message made the file it is stored as, in one call: a receiver does this for every
// image, and the generic calls (one look-up of the object and of each element per call) cost it
// more than the few elements they set.
#pragma once

#include <cstdint>

#include "dicora/dicora.h"

namespace dicora {

// The meta elements a receiver gives a stored file, each a string as DK_Set_Value_From_String
// takes it.
struct DKI_StoredFileMeta {
    const char* transferSyntaxUID;       // (0002,0010)
    const char* sopClassUID;             // (0002,0002)
    const char* sopInstanceUID;          // (0002,0003)
    const char* sourceApplicationTitle;  // (0002,0016)
};

// As DK_Message_To_File(msgID, fileName), then (0002,0010), (0002,0001) = 00 01, (0002,0002),
// (0002,0003) and (0002,0016) set in that order as DK_Set_Value_From_String and
// DK_Set_Value_From_Function would set them; with `dropPixelGroupLength` (7FE0,0000) is
// deleted first, as DK_Delete_Attribute would. The same object and the same statuses; when an
// element's value is refused `*failedTag` (if given) names it, the file object stays as far as
// it got, as the separate calls would leave it.
DK_STATUS DKI_Message_To_Stored_File(int msgID, const char* fileName, const DKI_StoredFileMeta& meta,
                                     bool dropPixelGroupLength, uint32_t* failedTag);

} // namespace dicora
