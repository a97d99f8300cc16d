// The configuration record: parameter table, defaults and the rules each parameter applies.
#pragma once

#include "dicora/dicora.h"

#include <cstddef>
#include <cstdint>

namespace dicora {

enum class ParmKind : int32_t { String = 0, Bool = 1, Int = 2, Long = 3, NotFound = 4 };

enum ParmFlags : uint32_t {
    kExpand = 1,    // environment references expanded when read from a file
    kNotByName = 2, // not found by DKI_GetConfigParmByName
    kLetter = 4,    // a string parameter stored as one character
};

struct ParmDef {
    const char* key;
    ParmKind kind;
    int number;           // -1: only the files set it
    const char* sections; // where the files set it, '|' between alternatives
    size_t offset;        // member in DkConfigRecord
    uint32_t flags;
};

const ParmDef* DKI_FindParm(ParmKind kind, int number);
const ParmDef* DKI_FindParmByKey(const char* key); // any case
const ParmDef* DKI_ParmTable(size_t* count);
bool DKI_ParmInSection(const ParmDef& parm, const char* section);

// Index of a string member among the owned flags.
int DKI_StringIndex(const ParmDef& parm);
const char** DKI_StringMember(DkConfigRecord* record, const ParmDef& parm);
int32_t* DKI_NumberMember(DkConfigRecord* record, const ParmDef& parm);
char* DKI_LetterMember(DkConfigRecord* record, const ParmDef& parm);

void DKI_SetConfigDefaults(DkConfigRecord* record);
// The generic string set: frees an owned copy, maps the "none" words to the empty text and
// copies anything else. DK_SYSTEM_ERROR when the copy cannot be had.
DK_STATUS DKI_StoreString(DkConfigRecord* record, const ParmDef& parm, const char* text);
// Moves CfgChanges on, after the configuration has changed.
void DKI_ConfigurationChanged();
// Frees the toolkit's heap copies held in a record and clears the owned flags.
void DKI_FreeConfigCopies(DkConfigRecord* record);

// The checks a value read from a file goes through (the parameter keeps or replaces it).
void DKI_FileInt(DkConfigRecord* record, const ParmDef& parm, int32_t value, const char* text);
void DKI_FileLong(DkConfigRecord* record, const ParmDef& parm, int32_t value, const char* text);
DK_STATUS DKI_FileString(DkConfigRecord* record, const ParmDef& parm, const char* text);

// Values through the interface.
DK_STATUS DKI_SetIntParm(int number, int value);
DK_STATUS DKI_SetLongParm(int number, long value);
DK_STATUS DKI_SetBoolParm(int number, int value);
DK_STATUS DKI_SetStringParm(int number, const char* text);

// Binding layers: number of a key, its kind code and where it lives; -1 and kind 4 if unknown.
int DKI_GetConfigParmByName(const char* key, int* kind, void** location);

bool DKI_IsNoneWord(const char* text);

} // namespace dicora
