// The named tests that decide whether a conditional (1C, 2C) attribute is required.
#pragma once

#include <cstdint>

namespace dicora {

// Answers 1 (holds), 0 (does not hold) or 2 (cannot tell) for an attribute of an object.
typedef int (*DKI_ConditionFunction)(int objectId, uint32_t tag);

void DKI_BuildConditionTable();
// Binds a name to its function; unknown names get the function that cannot tell. Always 1.
int DKI_FindConditionFunction(void** slot, const char* name);
// Names the table knows (with a test of their own or none).
int DKI_ConditionNameCount();
int DKI_ConditionCannotTell(int objectId, uint32_t tag);
int DKI_ConditionAttrPresent(int objectId, uint32_t tag);

} // namespace dicora
