// The stream layer's part in the object model: decoding held streams and single values.
#include "StreamCodec.h"

namespace dicora {
namespace {

struct Registration {
    Registration() {
        g_objectHooks.decodeHeldStream = &DKI_DecodeHeldStream;
        g_objectHooks.decodeValue = &DKI_DecodeValueFromBuffer;
    }
} g_registration;

} // namespace
} // namespace dicora
