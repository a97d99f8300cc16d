/* Directory model of DICOMDIR file objects: entities, records and multi-referenced records. */
#ifndef DICORA_DK_DICOMDIR_H
#define DICORA_DK_DICOMDIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The most directory entities one DICOMDIR holds: the root and each record with records below it.
 * An add past it gives DK_TOO_MANY_ENTITIES; a directory that needs more is refused when read. */
#define DK_MAX_DIR_ENTITIES 30901

DK_EXPORT DK_STATUS DK_Dir_Root_Entity(int dirID, int* entityID, int* firstRecordID, char** recordName, int* isLast);
DK_EXPORT DK_STATUS DK_Dir_First_Record(int dirID, int entityID, int* recordID, char** recordName, int* isLast);
DK_EXPORT DK_STATUS DK_Dir_Next_Record(int dirID, int entityID, int* recordID, char** recordName, int* isLast);
DK_EXPORT DK_STATUS DK_Dir_Next_Entity(int dirID, int recordID, int* entityID, int* firstRecordID, char** recordName,
                                       int* isLast);
DK_EXPORT DK_STATUS DK_Dir_Root_Count(int dirID, int* count);
DK_EXPORT DK_STATUS DK_Dir_Entity_Count(int dirID, int entityID, int* count);
DK_EXPORT DK_STATUS DK_Dir_Item_Count(int dirID, int recordID, int* count);
DK_EXPORT DK_STATUS DK_Dir_Add_Record(int dirID, int entityID, const char* recordName, int* recordID);
DK_EXPORT DK_STATUS DK_Dir_Add_Entity(int dirID, int parentRecordID, const char* recordName, int* entityID,
                                      int* firstRecordID);
DK_EXPORT DK_STATUS DK_Dir_Delete_Record(int dirID, int recordID);
DK_EXPORT DK_STATUS DK_Dir_Delete_Referenced_Entity(int dirID, int recordID);
DK_EXPORT DK_STATUS DK_Dir_Open_MRDR(int dirID, int recordID, const char* mrdrName, int* mrdrID);
DK_EXPORT DK_STATUS DK_Dir_Reference_MRDR(int dirID, int recordID, int mrdrID);
DK_EXPORT DK_STATUS DK_Dir_Remove_Ref_MRDR(int dirID, int recordID);
DK_EXPORT DK_STATUS DK_Dir_Stream_Directory_Record(int dirID, int recordID);
DK_EXPORT DK_STATUS DK_Dir_Sort(int dirID);

#ifdef __cplusplus
}
#endif

#endif
