/* Validation of messages against their definitions, structured-report content trees and the
 * private-attribute value calls. Included by dicora.h. */
#ifndef DICORA_DK_VALIDATE_H
#define DICORA_DK_VALIDATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- validation ------------------------------------------------------------------------------ */

/* One finding; owned by the validated object until its next validation or its release. */
typedef struct DK_Validation_Error {
    uint32_t tag;
    int object_id;    /* the message, file or item that holds the attribute */
    int value_number; /* 1-based; 0 for the attribute as a whole */
    DK_STATUS status;
} DK_Validation_Error;

/* Levels: 1 errors, 2 errors and warnings, 3 everything. */
DK_EXPORT DK_STATUS DK_Validate_Message(int msgID, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Validate_Attribute(int msgID, uint32_t tag, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Validate_File(int fileID, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Get_Next_Validate_Error(int msgID, DK_Validation_Error** error);

#ifdef __cplusplus
}
#endif

#endif
