// The standard transfer syntax UIDs and an implementation identity for a caller's configuration
// record (the profile files carry them for callers that read the files).
#pragma once

#include "dicora/dicora.h"

namespace dicora {

inline void DKI_SetStandardSyntaxUIDs(DkConfigRecord* r) {
    r->IMPLEMENTATION_CLASS_UID = "2.25.302458164771391052461216473094651212801";
    r->IMPLEMENTATION_VERSION = "KORVIA_DK_380";
    r->IMPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2";
    r->EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1";
    r->EXPLICIT_BIG_ENDIAN_SYNTAX = "1.2.840.10008.1.2.2";
    r->DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1.99";
    r->RLE_SYNTAX = "1.2.840.10008.1.2.5";
    r->JPEG_BASELINE_SYNTAX = "1.2.840.10008.1.2.4.50";
    r->JPEG_EXTENDED_2_4_SYNTAX = "1.2.840.10008.1.2.4.51";
    r->JPEG_LOSSLESS_NON_HIER_14_SYNTAX = "1.2.840.10008.1.2.4.57";
    r->JPEG_LOSSLESS_HIER_14_SYNTAX = "1.2.840.10008.1.2.4.70";
    r->JPEG_2000_LOSSLESS_ONLY_SYNTAX = "1.2.840.10008.1.2.4.90";
    r->JPEG_2000_SYNTAX = "1.2.840.10008.1.2.4.91";
    r->JPEG_LS_LOSSLESS_SYNTAX = "1.2.840.10008.1.2.4.80";
    r->JPEG_LS_LOSSY_SYNTAX = "1.2.840.10008.1.2.4.81";
}

} // namespace dicora
