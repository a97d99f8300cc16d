/* Sending and reading DIMSE messages on an association, message transfer syntaxes, and the
   command-group and message trace dumps. */
#ifndef DICORA_DK_DIMSE_H
#define DICORA_DK_DIMSE_H

#ifdef __cplusplus
extern "C" {
#endif

DK_EXPORT DK_STATUS DK_Send_Request_Message(int associationID, int messageID);
DK_EXPORT DK_STATUS DK_Send_Request_Message_For_Service(int associationID, int messageID, const char* serviceName);
DK_EXPORT DK_STATUS DK_Send_Response_Message(int associationID, unsigned short status, int messageID);
DK_EXPORT DK_STATUS DK_Set_Message_Transfer_Syntax(int messageID, TRANSFER_SYNTAX syntax);
DK_EXPORT DK_STATUS DK_Get_Message_Transfer_Syntax(int messageID, TRANSFER_SYNTAX* syntax);
DK_EXPORT DK_STATUS DK_Reset_Message_Transfer_Syntax(int messageID);

DK_EXPORT DK_STATUS DK_Read_Message(int associationID, int timeout, int* messageID, char** serviceName,
                                    unsigned short* command);
DK_EXPORT DK_STATUS DK_Read_Message_To_Tag(int associationID, int timeout, uint32_t stopTag, int* messageID,
                                           char** serviceName, unsigned short* command);
DK_EXPORT DK_STATUS DK_Continue_Read_Message(int associationID, int* messageID);
DK_EXPORT DK_STATUS DK_Continue_Read_Message_To_Tag(int associationID, uint32_t stopTag, int* messageID);
DK_EXPORT DK_STATUS DK_Continue_Read_Message_To_Stream(int associationID, int* messageID, void* userInfo,
                                                       DK_StreamFunction function);
DK_EXPORT DK_STATUS DK_Get_Meta_ServiceName(int associationID, char* buffer, int length);

DK_EXPORT int DKlog_Command_Group_Elements(int messageID, int received, int contextID);
DK_EXPORT int DKlog_Message(int messageID, int received, int contextID);

#ifdef __cplusplus
}
#endif

#endif
