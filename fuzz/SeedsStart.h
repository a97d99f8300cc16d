// The harnesses that start nothing before their first input: they only write their seeds when
// asked.
#pragma once

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvia::fuzz::WriteSeedsWhenAsked();
    return 0;
}
