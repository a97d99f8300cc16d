/* DicoraCore: associations over TCP, presentation-context negotiation and the PDU trace.
 * Included by dicora.h; not meant to be included on its own.
 *
 * Threads: several threads may use different associations at once. On one association only one
 * thread may be inside a call that talks to the peer; a second one gets DK_SYSTEM_ERROR, and
 * DK_Abort_Association from another thread is carried out when the busy call returns. */
#ifndef DICORA_DK_NETWORK_H
#define DICORA_DK_NETWORK_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- caller-supplied secure transport ---------------------------------------------------------
 * start: 0 when the secure connection is up (role 0 requestor, 1 acceptor).
 * read/write: 0 done, 2 time-out, anything else failure. close: result not looked at. */
typedef struct DK_SecureSocketFunctions {
    int (*start)(int socket, int role, void* secureParm, void** secureContext);
    int (*read)(void* secureContext, void* secureParm, char* buffer, unsigned long length,
                unsigned long* bytesRead, int timeoutSeconds);
    int (*write)(void* secureContext, void* secureParm, const char* data, unsigned long length,
                 unsigned long* bytesWritten, int timeoutSeconds);
    void (*close)(void* secureContext, void* secureParm);
} DK_SecureSocketFunctions;

/* ---- network capture ------------------------------------------------------------------------
 * The transport calls these while NETWORK_CAPTURE is on: openConnection and connectionOpened when
 * a connection is set up, data for every block sent or received, connectionClosed and then
 * freeConnection when it ends. Addresses are the connection's socket addresses; the sender of
 * received data is the remote side, of sent data the local side. A non-zero result of the last
 * three switches NETWORK_CAPTURE off. initialize gets CAPTURE_FILE_SIZE, CAPTURE_FILE,
 * NUMBER_OF_CAP_FILES and REWRITE_CAPTURE_FILES; its result is not looked at. */
struct sockaddr;
typedef struct DK_CaptureCallbacks {
    void* userData; /* passed first to every function */
    int (*initialize)(void* userData, long fileSize, const char* fileName, int numberOfFiles, int rewrite);
    void (*shutdown)(void* userData);
    void* (*openConnection)(void* userData, const struct sockaddr* openingSide, const struct sockaddr* otherSide);
    void (*freeConnection)(void* userData, void* context);
    int (*connectionOpened)(void* userData, void* context, const struct sockaddr* openingSide,
                            const struct sockaddr* otherSide);
    int (*connectionClosed)(void* userData, void* context, const struct sockaddr* openingSide,
                            const struct sockaddr* otherSide);
    int (*data)(void* userData, void* context, const struct sockaddr* sender, const struct sockaddr* receiver,
                const unsigned char* bytes, long length);
} DK_CaptureCallbacks;

/* NULL selects the built-in capture to files. The record is held by reference: keep it alive
 * while it is registered. */
DK_EXPORT DK_STATUS DK_Register_Network_Capture_Callbacks(DK_CaptureCallbacks* callbacks);

/* ---- what a negotiated association looks like to its caller --------------------------------- */

typedef struct DK_Assoc_Info {
    int32_t NumberOfProposedServices;
    int32_t NumberOfAcceptableServices;
    char RemoteApplicationTitle[20];
    char RemoteHostName[66];
    int32_t Tcp_socket;
    char RemoteIPAddress[66];
    char LocalApplicationTitle[20];
    char RemoteImplementationClassUID[66];
    char RemoteImplementationVersion[20];
    uint32_t LocalMaxPDULength;
    uint32_t RemoteMaxPDULength; /* 0: no limit */
    uint16_t MaxOperationsInvoked;
    uint16_t MaxOperationsPerformed;
    int32_t UserIdentityType; /* 0 none, 1 user name, 2 user name and passcode, 3 Kerberos, 4 SAML */
    unsigned char UserIdentityResponseRequested;
    unsigned char UserIdentityResponseReceived;
} DK_Assoc_Info;

typedef struct DK_Related_SOP_Class {
    char ServiceName[50];
    char SOPClassUID[66];
} DK_Related_SOP_Class;

typedef struct DK_Service_Info {
    char ServiceName[50];
    int32_t SyntaxType;  /* a TRANSFER_SYNTAX */
    int32_t Role;        /* this side: 0 SCU, 1 SCP, 2 both */
    int32_t PresentationContextID;
    char SOPClassUID[66];
    char ServiceClassUID[66];
    int32_t NumberOfRelatedSOPClasses; /* at most 10 */
    DK_Related_SOP_Class RelatedSOPClasses[10];
} DK_Service_Info;

/* User-identity field selector */
#define DK_USER_IDENTITY_PRIMARY_FIELD 0
#define DK_USER_IDENTITY_SECONDARY_FIELD 1
#define DK_USER_IDENTITY_SERVER_RESPONSE 2

/* Reasons of DK_Reject_Association */
#define DK_TRANSIENT_NO_REASON 1
#define DK_PERMANENT_CALLING_AE_TITLE_NOT_RECOGNIZED 2
#define DK_TRANSIENT_TEMPORARY_CONGESTION 3
#define DK_TRANSIENT_LOCAL_LIMIT_EXCEEDED 4
#define DK_PERMANENT_NO_REASON 5

/* ---- syntax lists, services and service lists ------------------------------------------------
 * Names are compared byte for byte; everything given is copied. */

/* syntaxes: ended by 0 */
DK_EXPORT DK_STATUS DK_NewSyntaxList(const char* name, const TRANSFER_SYNTAX* syntaxes);
DK_EXPORT DK_STATUS DK_NewServiceFromName(const char* name, const char* serviceName, const char* syntaxListName,
                                          unsigned char scuRole, unsigned char scpRole);
DK_EXPORT DK_STATUS DK_NewServiceWithExtInfoFromName(const char* name, const char* serviceName,
                                                     const char* syntaxListName, unsigned char scuRole,
                                                     unsigned char scpRole, const unsigned char* extInfo,
                                                     unsigned short extLength);
DK_EXPORT DK_STATUS DK_NewServiceFromUID(const char* name, const char* sopClassUID, const char* syntaxListName,
                                         unsigned char scuRole, unsigned char scpRole);
DK_EXPORT DK_STATUS DK_NewServiceWithExtInfoFromUID(const char* name, const char* sopClassUID,
                                                    const char* syntaxListName, unsigned char scuRole,
                                                    unsigned char scpRole, const unsigned char* extInfo,
                                                    unsigned short extLength);
/* serviceNames: ended by NULL */
DK_EXPORT DK_STATUS DK_NewProposedServiceList(const char* listName, const char** serviceNames);
DK_EXPORT DK_STATUS DK_NewProposedServiceListAsync(const char* listName, const char** serviceNames,
                                                   int maxOperationsInvoked, int maxOperationsPerformed);
DK_EXPORT DK_STATUS DK_FreeServiceList(const char* listName);
DK_EXPORT DK_STATUS DK_FreeService(const char* name);
DK_EXPORT DK_STATUS DK_FreeSyntaxList(const char* name);

/* ---- extended negotiation ------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Set_Negotiation_Info(int applicationID, const char* serviceName,
                                            const unsigned char* bytes, unsigned short length);
DK_EXPORT DK_STATUS DK_Clear_Negotiation_Info(int applicationID, const char* serviceName);
DK_EXPORT DK_STATUS DK_Set_Negotiation_Info_For_Association(int associationID, const char* serviceName,
                                                            const unsigned char* bytes, unsigned short length);
/* The bytes stay owned by the association and are valid only while its negotiation record lives. */
DK_EXPORT DK_STATUS DK_Get_Negotiation_Info(int associationID, const char* serviceName, unsigned char** bytes,
                                            unsigned short* length);

/* ---- accepting associations ------------------------------------------------------------------
 * Timeouts in seconds: 0 polls once, a negative value waits without limit. */

DK_EXPORT DK_STATUS DK_Wait_For_Connection(int timeout, int* socketOut);
DK_EXPORT DK_STATUS DK_Wait_For_Connection_On_Port(int timeout, int port, int* socketOut);
DK_EXPORT DK_STATUS DK_Process_Association_Request(int socket, const char* serviceListName, int* applicationID,
                                                   int* associationID);
DK_EXPORT DK_STATUS DK_Process_Secure_Association_Request(int socket, const char* serviceListName,
                                                          int* applicationID, int* associationID,
                                                          DK_SecureSocketFunctions* secure, void* secureParm);
DK_EXPORT DK_STATUS DK_Wait_For_Association(const char* serviceListName, int timeout, int* applicationID,
                                            int* associationID);
DK_EXPORT DK_STATUS DK_Wait_For_Association_On_Port(const char* serviceListName, int timeout, int applicationID,
                                                    int port, int* associationID);
DK_EXPORT DK_STATUS DK_Wait_For_Secure_Association(const char* serviceListName, int timeout, int* applicationID,
                                                   int* associationID, DK_SecureSocketFunctions* secure,
                                                   void* secureParm);
DK_EXPORT DK_STATUS DK_Wait_For_Secure_Association_On_Port(const char* serviceListName, int timeout,
                                                           int applicationID, int port, int* associationID,
                                                           DK_SecureSocketFunctions* secure, void* secureParm);
DK_EXPORT DK_STATUS DK_Accept_Association(int associationID);
DK_EXPORT DK_STATUS DK_Accept_Association_With_Identity(int associationID, const unsigned char* response,
                                                        unsigned short length);
/* Discards the association; reports failure when the A-ASSOCIATE-RJ could not be sent. */
DK_EXPORT DK_STATUS DK_Reject_Association(int associationID, int reason);
DK_EXPORT DK_STATUS DK_Get_Listen_Socket(int* socketOut);
DK_EXPORT DK_STATUS DK_Get_Listen_Socket_For_Port(int port, int* socketOut);
/* Connections on the listen port that a wait took in and whose association request is still
   coming: the next DK_Wait_For_Association hands them out as their requests arrive. */
DK_EXPORT DK_STATUS DK_Get_Waiting_Connections(int* countOut);
DK_EXPORT DK_STATUS DK_Close_Listen_Port(int port);

/* ---- requesting, inspecting and ending associations ----------------------------------------- */

DK_EXPORT DK_STATUS DK_Open_Association(int applicationID, int* associationID, const char* remoteTitle,
                                        int* port, const char* host, const char* serviceListName);
DK_EXPORT DK_STATUS DK_Open_Secure_Association(int applicationID, int* associationID, const char* remoteTitle,
                                               int* port, const char* host, const char* serviceListName,
                                               DK_SecureSocketFunctions* secure, void* secureParm);
DK_EXPORT DK_STATUS DK_Open_Association_With_Identity(int applicationID, int* associationID,
                                                      const char* remoteTitle, int* port, const char* host,
                                                      const char* serviceListName,
                                                      DK_SecureSocketFunctions* secure, void* secureParm,
                                                      int identityType, int positiveResponseRequested,
                                                      const unsigned char* primary, unsigned short primaryLength,
                                                      const unsigned char* secondary,
                                                      unsigned short secondaryLength);
DK_EXPORT DK_STATUS DK_Get_Association_Info(int associationID, DK_Assoc_Info* info);
DK_EXPORT DK_STATUS DK_Get_First_Acceptable_Service(int associationID, DK_Service_Info* info);
DK_EXPORT DK_STATUS DK_Get_Next_Acceptable_Service(int associationID, DK_Service_Info* info);
DK_EXPORT DK_STATUS DK_Get_User_Identity_Length(int associationID, int field, unsigned short* length);
DK_EXPORT DK_STATUS DK_Get_User_Identity_Info(int associationID, int field, unsigned char* buffer,
                                              unsigned short bufferLength);
/* These three set the caller's variable to -1. */
DK_EXPORT DK_STATUS DK_Close_Association(int* associationID);
DK_EXPORT DK_STATUS DK_Abort_Association(int* associationID);
DK_EXPORT DK_STATUS DK_Release_Application(int* applicationID);

/* ---- PDU trace (level T9) ------------------------------------------------------------------- */

/* pdvHeader: the 6 bytes of a PDV item head, or NULL; returns 0, or 4 on failure. */
DK_EXPORT int DKlog_PDU(const unsigned char* pdu, const unsigned char* pdvHeader, int received);

#ifdef __cplusplus
}
#endif

#endif
