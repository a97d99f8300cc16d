// The service (SOP class) table, the item table and the DIMSE command names.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>
#include <cstdio>

struct DKI_SOPEntry {
    int32_t number;
    const char* name; // the configuration record's text
    const char* uid;
    int32_t type;     // DK_SERVICE_TYPE_BASE or DK_SERVICE_TYPE_META
    int32_t includedCount;
    uint32_t commands; // one bit per DIMSE command
    const int32_t* included; // numbers of the member services of a meta service
};

namespace dicora {

DK_STATUS DKI_LoadServiceTable();
int DKI_GetItemNumber(const char* itemName);
// The checks of a new message (service name and command) or item (item name).
DK_STATUS DKI_CheckServiceCommand(bool isItem, const char* name, int command);

const char* DKI_CommandName(uint32_t commandField);
int32_t DKI_CommandBitFromName(const char* name);
int DKI_CommandFromBit(uint32_t bit);

bool DKI_ReadServicesProfile(FILE* file, DkConfigRecord* record);
bool DKI_ReadApplicationsProfile(FILE* file, DkConfigRecord* record);

} // namespace dicora
