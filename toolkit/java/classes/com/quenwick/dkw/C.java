package com.quenwick.dkw;

/**
 * The toolkit's exported functions for Java: one static native per toolkit call, served by
 * DicoraCore. The library is loaded from the path in the system property "dkw.library", or as
 * "DicoraCore" from java.library.path.
 */
public final class C {
    // log destination indices, written by the first nativeDK_Library_Initialization
    public static int ERROR_DESTINATIONS, WARNING_DESTINATIONS, INFO_DESTINATIONS, T1_DESTINATIONS,
        T2_DESTINATIONS, T3_DESTINATIONS, T4_DESTINATIONS, T5_DESTINATIONS, T6_DESTINATIONS, T7_DESTINATIONS,
        T8_DESTINATIONS, T9_DESTINATIONS;
    // validation codes, written by nativeGetValCodes
    public static int DK_NO_CONDITION_FUNCTION, DK_UNABLE_TO_CHECK_CONDITION, DK_NOT_ONE_OF_DEFINED_TERMS,
        DK_NON_SERVICE_ATTRIBUTE, DK_REQUIRED_VALUE_MISSING, DK_VALUE_MAY_NOT_BE_NULL, DK_VALUE_NOT_ALLOWED,
        DK_TOO_FEW_VALUES, DK_TOO_MANY_VALUES, DK_INVALID_ITEM_ID, DK_NOT_ONE_OF_ENUMERATED_VALUES,
        DK_INVALID_VR_CODE, DK_REQUIRED_ATTRIBUTE_MISSING, DK_INVALID_VALUE_FOR_VR, DK_INVALID_CHARS_IN_VALUE;

    static {
        String path = System.getProperty("dkw.library");
        if (path != null) System.load(path);
        else System.loadLibrary("DicoraCore");
        nativeInitDKW();
    }

    private C() {}

    /** The attribute set of a message or file id (the natives make them through these two). */
    static DKattributeSet jniGetDKdataSet(int id) { return new DKattributeSet(id); }
    static DKattributeSet jniGetDKitem(int id) { return new DKitem(id); }

    public static native void nativeDKI_GetSOPEntryByName(DKsopClass sop, String name);
    public static native void nativeDKI_GetSOPEntryByNumber(DKsopClass sop, int number);
    public static native void nativeDKI_GetSOPEntryByUid(DKsopClass sop, String uid);
    public static native boolean nativeDKI_Get_Dictionary_Info(DKdataElement element, int tag, String code);
    public static native String nativeDKI_LogPrefix(String prefix, boolean set);
    public static native void nativeDKI_SRAddChild(int parent, int item, boolean sequence);
    public static native void nativeDK_Abort_Association(int assoc);
    public static native int nativeDK_Accept_Association(int assoc);
    public static native void nativeDK_Add_Nonstandard_Attribute(int msg, int tag, short vr);
    public static native void nativeDK_Add_Private_Attribute(int msg, String code, short group, byte element, short vr);
    public static native void nativeDK_Add_Private_Block(int msg, String code, short group);
    public static native void nativeDK_Add_Standard_Attribute(int msg, int tag);
    public static native void nativeDK_Byte_Swap_OBOW(int msg, int tag);
    public static native void nativeDK_Cleanup_Memory(int id);
    public static native void nativeDK_Clear_Negotiation_Info(int app, String service);
    public static native void nativeDK_Close_Association(int assoc);
    public static native int nativeDK_Create_Empty_File(String name);
    public static native int nativeDK_Create_File(String name, String service, short command);
    public static native void nativeDK_Delete_Attribute(int msg, int tag);
    public static native void nativeDK_Delete_Current_Value(int msg, int tag);
    public static native void nativeDK_Delete_Private_Attribute(int msg, String code, short group, byte element);
    public static native void nativeDK_Delete_Private_Block(int msg, String code, short group);
    public static native void nativeDK_Delete_Range(int msg, DKattributeSet set, int first, int last);
    public static native int nativeDK_Dir_Add_Entity(int dir, int parent, String name, DKmediaStorageService out);
    public static native int nativeDK_Dir_Add_Record(int dir, int entity, String name);
    public static native void nativeDK_Dir_Delete_Record(int dir, int record);
    public static native void nativeDK_Dir_Delete_Referenced_Entity(int dir, int record);
    public static native int nativeDK_Dir_Entity_Count(int dir, int entity);
    public static native void nativeDK_Dir_First_Record(int dir, int entity, DKmediaStorageService out);
    public static native int nativeDK_Dir_Item_Count(int dir, int record);
    public static native void nativeDK_Dir_Next_Entity(int dir, int record, DKmediaStorageService out);
    public static native void nativeDK_Dir_Next_Record(int dir, int entity, DKmediaStorageService out);
    public static native int nativeDK_Dir_Open_MRDR(int dir, int record, String name);
    public static native void nativeDK_Dir_Reference_MRDR(int dir, int record, int mrdr);
    public static native void nativeDK_Dir_Remove_Ref_MRDR(int dir, int record);
    public static native int nativeDK_Dir_Root_Count(int dir);
    public static native void nativeDK_Dir_Root_Entity(int dir, DKmediaStorageService out);
    public static native void nativeDK_Empty_File(int id);
    public static native void nativeDK_Empty_Item(int id);
    public static native void nativeDK_Empty_Message(int id);
    public static native void nativeDK_File_To_Message(int id);
    public static native void nativeDK_FreeServiceList(String name);
    public static native void nativeDK_Free_File(int id);
    public static native void nativeDK_Free_Item(int id);
    public static native void nativeDK_Free_Message(int id);
    public static native void nativeDK_Get_Attribute(int msg, DKtag tag, DKdataElement element, DKattribute attribute);
    public static native long nativeDK_Get_File_Length(int file);
    public static native String nativeDK_Get_Filename(int file);
    public static native boolean nativeDK_Get_First_Acceptable_Service(DKassociation association, int assoc, DKresultContext out);
    public static native void nativeDK_Get_First_Attribute(int msg, DKtag tag, DKdataElement element, DKattribute attribute);
    public static native boolean nativeDK_Get_First_Validate_Error(int msg, DKvalidationError out);
    public static native int nativeDK_Get_Int_Config_Value(int parm);
    public static native void nativeDK_Get_Last_Attribute(int msg, DKtag tag, DKdataElement element, DKattribute attribute);
    public static native short nativeDK_Get_Message_Transfer_Syntax(int msg);
    public static native boolean nativeDK_Get_Next_Acceptable_Service(DKassociation association, int assoc, DKresultContext out);
    public static native void nativeDK_Get_Next_Attribute(int msg, DKtag tag, DKdataElement element, DKattribute attribute);
    public static native boolean nativeDK_Get_Next_Validate_Error(int msg, DKvalidationError out);
    public static native long nativeDK_Get_Stream_Length(int msg, int first, int last, short syntax);
    public static native long nativeDK_Get_Value_Length(int msg, int tag, int valueNumber);
    public static native String nativeDK_Get_Version_String();
    public static native long nativeDK_Get_pValue_Length(int msg, String code, short group, byte element, int valueNumber);
    public static native boolean nativeDK_Library_Initialization();
    public static native int nativeDK_Library_Release();
    public static native void nativeDK_List_File(int file, String listFile);
    public static native void nativeDK_List_Item(int item, String file);
    public static native void nativeDK_List_Message(int msg, String file);
    public static native void nativeDK_Message_To_File(int msg, String name);
    public static native void nativeDK_Message_To_SR(int id);
    public static native void nativeDK_Message_To_Stream(DKstreamOutCallback callback, int msg, int first, int last, short syntax);
    public static native int nativeDK_Open_Association(DKassociation association, int app, String remoteAe, int port, String host, String serviceList);
    public static native int nativeDK_Open_Empty_Message();
    public static native void nativeDK_Open_File(int app, int file, DKreadFileCallback cb, java.io.File javaFile);
    public static native void nativeDK_Open_File_Bypass_OBOW(int app, int file, DKreadFileCallback cb, java.io.File javaFile);
    public static native long nativeDK_Open_File_Upto_Tag(int app, int file, DKreadFileCallback cb, java.io.File javaFile, int stopTag);
    public static native int nativeDK_Open_Item(String name);
    public static native int nativeDK_Open_Message(String service, short command);
    public static native int nativeDK_Process_Association_Request(DKassociation association, String serviceList);
    public static native int nativeDK_Read_Message(DKreadMessageInfo info, int assoc, int timeout);
    public static native int nativeDK_Register_Application(String title);
    public static native void nativeDK_Register_Callback_Function(int app, DKattributeSet set, short group, short element, String code, DKattributeContainer container);
    public static native void nativeDK_Register_Enhanced_MemoryLog_Function(DKlogHandler handler);
    public static native int nativeDK_Reject_Association(int assoc, boolean permanent, int reason);
    public static native void nativeDK_Release_Application(int app);
    public static native void nativeDK_Release_Callback_Function(int app, short group, short element, String code);
    public static native void nativeDK_Reset_Filename(int file, String name);
    public static native void nativeDK_SR_Delete_Child(int id);
    public static native int nativeDK_SR_Get_First_Child(int id);
    public static native String nativeDK_SR_Get_Location(int id);
    public static native int nativeDK_SR_Get_Next_Child(int id);
    public static native void nativeDK_SR_To_Message(int id);
    public static native void nativeDK_Send_Request_Message(int assoc, int msg, String service);
    public static native void nativeDK_Send_Response_Message(int assoc, int msg, int responseStatus);
    public static native void nativeDK_Set_File_Preamble(int file, byte[] preamble);
    public static native boolean nativeDK_Set_Log_Destination(int level, int destination);
    public static native void nativeDK_Set_Message_Callbacks(int app, int msg);
    public static native void nativeDK_Set_Message_Transfer_Syntax(int msg, short syntax);
    public static native void nativeDK_Set_Negotiation_Info(int app, String service, byte[] info);
    public static native void nativeDK_Set_Next_Value(int msg, DKtag tagObject, int kind, int intValue, Object object, double doubleValue, float javaFile);
    public static native void nativeDK_Set_Next_Value_To_NULL(int msg, DKtag tagObject);
    public static native void nativeDK_Set_QuenwickINI(String path);
    public static native void nativeDK_Set_Service_Command(int msg, String service, short command);
    public static native void nativeDK_Set_Value_Representation(int msg, int tag, short vr);
    public static native void nativeDK_Set_Value_To_Empty(int msg, DKtag tagObject);
    public static native void nativeDK_Set_pValue_Representation(int msg, String code, short group, byte element, short vr);
    public static native void nativeDK_Stream_To_Message(DKstreamInCallback cb, int msg, int first, int last, short syntax);
    public static native long nativeDK_Stream_To_Message_With_Offset(DKstreamInCallback cb, int msg, int first, int last, short syntax, long offset);
    public static native void nativeDK_Validate_Attribute(int msg, int tag, int level);
    public static native void nativeDK_Validate_Message(int msg, int level);
    public static native void nativeDK_Write_File(int app, int file, DKwriteFileCallback cb, java.io.File javaFile);
    public static native void nativeDK_Write_File_By_Callback(int app, int file, DKwriteFileCallback cb, java.io.File javaFile);
    public static native void nativeDKlog(int level, String text);
    public static native int nativeGetChildCount(int id);
    public static native boolean nativeGetConfigBooleanValue(String key);
    public static native int nativeGetConfigIntValue(String key);
    public static native long nativeGetConfigLongValue(String key);
    public static native String nativeGetConfigStringValue(String key);
    public static native JNIcontextInfo[] nativeGetContextList(String name);
    public static native int nativeGetNumValues(int msg, int tag, String code, short group, byte element);
    public static native short[] nativeGetSyntaxList(String name);
    public static native void nativeGetTransferSyntaxInfoFromId(DKtransferSyntax ts, short id);
    public static native void nativeGetTransferSyntaxInfoFromUid(DKtransferSyntax ts, String uid);
    public static native void nativeGetValCodes();
    public static native String nativeGetValue(DKattributeSet set, int mode, int msg, int tag, String code, short group, byte element);
    public static native short nativeGetValueRepresentation(int msg, int tag, String code, short group, byte element);
    public static native void nativeGetValueToMethod(DKgetValueCallback callback, DKattributeSet set, int msg, int tag, short group, byte element, String code, DKtag tagObject);
    public static native String nativeInitDKW();
    public static native void nativePutContextList(String name, JNIcontextInfo[] contexts);
    public static native void nativePutSyntaxList(String name, short[] codes);
    public static native boolean nativeServiceListExists(String name);
    public static native void nativeSetConfigValue(String key, String value, int type);
    public static native void nativeSetValueFromMethod(DKsetValueCallback callback, DKattributeSet set, int msg, int tag, short group, byte element, String code, DKtag tagObject);
    public static native int nativeTL_Start_Transport_Listener(int port);
    public static native void nativeTL_Stop_Transport_Listener(int socket);
    public static native int nativeWaitForConnection(DKtcpPortListener listener, int timeout, int port);
}
