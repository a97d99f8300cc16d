// A C-STORE response sent without a message object: a receiver answers every image, and the
// generic send (open, set, complete, encode, free) costs it more than the answer's few bytes.
#pragma once

#include <cstdint>

#include "dicora/dicora.h"

namespace dicora {

// Answers the association's oldest open request with a C-STORE response of `status`, as
// DK_Send_Response_Message would answer it with a message of `serviceName` naming these
// affected SOP class and instance UIDs (null or empty: taken from the request). The bytes on
// the wire are the same; a case the direct encoding does not cover (a setting that adds
// elements, a traced command group, bound callbacks, an unusual UID) goes the generic way.
DK_STATUS DKI_Send_Store_Response(int associationID, const char* serviceName, uint16_t status,
                                  const char* sopClassUID, const char* sopInstanceUID);

} // namespace dicora
