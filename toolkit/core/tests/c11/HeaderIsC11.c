/* The public header must build as plain C11. */
#include "dicora/dicora.h"
#include "dicora/BuiltinTables.h"

#include <string.h>

int main(void) {
    DkConfigRecord record;
    DK_Dict_Entry entry;
    DKlogInfo info;
    memset(&record, 0, sizeof record);
    memset(&entry, 0, sizeof entry);
    memset(&info, 0, sizeof info);
    (void)record;
    (void)entry;
    (void)info;
    return strcmp(DK_Error_Message(DK_NORMAL_COMPLETION), "Normal Completion") == 0 &&
                   DK_Register_Application(0, "X") == DK_LIBRARY_NOT_INITIALIZED
               ? 0
               : 1;
}
