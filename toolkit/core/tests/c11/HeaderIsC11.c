/* The public header must build as plain C11. */
#include "dicora/dicora.h"
#include "dicora/BuiltinTables.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The public structs are read by callers built apart from the library: their layout is fixed. */
#define DK_SIZE(T, n) _Static_assert(sizeof(T) == (n), "size of " #T)
/* Offsets catch what a size check misses, such as two fields of equal width changing places. A
   mismatch stops the build with the struct and field named in the message. */
#define DK_PIN(T, f, n) _Static_assert(offsetof(T, f) == (n), "offset of " #T "." #f)

DK_SIZE(DK_Assoc_Info, 292);
DK_PIN(DK_Assoc_Info, RemoteApplicationTitle, 8);
DK_PIN(DK_Assoc_Info, RemoteHostName, 28);
DK_PIN(DK_Assoc_Info, Tcp_socket, 96);
DK_PIN(DK_Assoc_Info, RemoteIPAddress, 100);
DK_PIN(DK_Assoc_Info, LocalApplicationTitle, 166);
DK_PIN(DK_Assoc_Info, RemoteImplementationClassUID, 186);
DK_PIN(DK_Assoc_Info, RemoteImplementationVersion, 252);
DK_PIN(DK_Assoc_Info, LocalMaxPDULength, 272);
DK_PIN(DK_Assoc_Info, RemoteMaxPDULength, 276);
DK_PIN(DK_Assoc_Info, MaxOperationsInvoked, 280);
DK_PIN(DK_Assoc_Info, UserIdentityType, 284);
DK_PIN(DK_Assoc_Info, UserIdentityResponseReceived, 289);
DK_SIZE(DK_Related_SOP_Class, 116);
DK_PIN(DK_Related_SOP_Class, SOPClassUID, 50);
/* RelatedSOPClasses starts at 200 and the struct ends at 1360. The 1160 bytes between equal ten
   times the 116 of DK_Related_SOP_Class, so the two sizes have to change together. */
DK_SIZE(DK_Service_Info, 1360);
DK_PIN(DK_Service_Info, SyntaxType, 52);
DK_PIN(DK_Service_Info, Role, 56);
DK_PIN(DK_Service_Info, PresentationContextID, 60);
DK_PIN(DK_Service_Info, SOPClassUID, 64);
DK_PIN(DK_Service_Info, ServiceClassUID, 130);
DK_PIN(DK_Service_Info, NumberOfRelatedSOPClasses, 196);
DK_PIN(DK_Service_Info, RelatedSOPClasses, 200);
DK_SIZE(DK_Validation_Error, 16);
DK_PIN(DK_Validation_Error, object_id, 4);
DK_PIN(DK_Validation_Error, value_number, 8);
DK_PIN(DK_Validation_Error, status, 12);

/* Structs holding pointers: pinned for the 64-bit ABI the suite ships on. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
DK_SIZE(DK_Dict_Entry, 40);
/* The 8-byte pointers set these numbers: after vmHigh at 18, name moves up to the next multiple of
   eight, 24, and creator follows at 32. */
DK_PIN(DK_Dict_Entry, tag, 8);
DK_PIN(DK_Dict_Entry, vr, 12);
DK_PIN(DK_Dict_Entry, vmLow, 16);
DK_PIN(DK_Dict_Entry, vmHigh, 18);
DK_PIN(DK_Dict_Entry, name, 24);
DK_PIN(DK_Dict_Entry, creator, 32);
DK_SIZE(DKlogInfo, 80);
DK_PIN(DKlogInfo, type, 32);
DK_PIN(DKlogInfo, message, 72);
/* For this struct and the next only the total is pinned, so reordering their members would not be
   noticed here. */
DK_SIZE(DK_SecureSocketFunctions, 32);
DK_SIZE(DK_CaptureCallbacks, 64);
#endif

/* Also proves that the functions link from C. Both calls are made before any initialising call, so
   the message lookup has to work and the registration has to be refused for the exit code to be 0. */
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
