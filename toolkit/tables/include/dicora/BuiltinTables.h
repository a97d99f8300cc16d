/* The compiled-in dictionary and service tables: what a program hands the toolkit through its
 * own configuration and dictionary functions instead of reading the profile files. */
#ifndef DICORA_BUILTINTABLES_H
#define DICORA_BUILTINTABLES_H

#include "dicora/dicora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds the 850 chains afresh on every call (start-up and reset); a DkDictionaryFunction. */
DK_Dict_Source* DicoraBuiltinDictionary(void);
size_t DicoraBuiltinDictionarySize(void);
/* Points a configuration record's service and item tables at the compiled-in ones. */
void DicoraBuiltinServices(DkConfigRecord* record);

#ifdef __cplusplus
}
#endif

#endif
