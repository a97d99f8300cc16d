// The data dictionary: 850 chains of entries, loaded from dicora3.dct or handed in by a caller.
// Read-only after start-up; looked up without a lock.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>

namespace dicora {

// Odd groups but 1, 3, 5, 7 and FFFF: asked for every element read, so inline.
inline bool DKI_IsPrivateGroup(uint16_t group) {
    return (group & 1) && group != 0x0001 && group != 0x0003 && group != 0x0005 && group != 0x0007 &&
           group != 0xFFFF;
}
DK_STATUS DKI_LoadDictionaryFile();
// Indexes the standard entries of the dictionary in force for quick look-ups; called once the
// dictionary is loaded or handed in.
void DKI_IndexDictionary();
// VR and VM of a tag (with the creator code for private tags); name optional.
DK_STATUS DKI_Get_Dictionary_Info(uint32_t tag, const char* creator, int* vr, uint16_t* vmLow, uint16_t* vmHigh,
                                  char* name, int nameLength);
// Starts fetching the index slot a standard tag's look-up reads first, for a reader that asks a
// little later: the index lies outside the cache after each block a file's reader copies.
void DKI_PrefetchDictionarySlot(uint32_t tag);

} // namespace dicora
