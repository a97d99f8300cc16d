// DICOM files: file objects (preamble, prefix, meta group, name), reading through a caller's
// read function and writing through a caller's write function.
#include "StreamCodec.h"
#include "StoredFile.h"

#include "Config.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Services.h"
#include "VrSyntax.h"

#include <algorithm>
#include <cstring>

namespace dicora {

uint32_t DKI_WorkBufferSize();

namespace {

bool isFileKind(const DKI_MsgObj* msg) { return msg && (msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR); }

DK_STATUS newFileObject(const char* fileName, const char* serviceName, DKI_MsgObj** out) {
    bool dicomdir = DKT_strnicmp(serviceName, "DICOMDIR", 8) == 0;
    DK_STATUS status = DKI_NewObject(dicomdir ? DKI_KIND_DICOMDIR : DKI_KIND_FILE, serviceName, out);
    if (status != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Out Of Memory");
        return status;
    }
    if (DKI_MakeFileRecord(*out, fileName) != DK_NORMAL_COMPLETION ||
        DKI_AddFileMetaGroup(*out) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Out Of Memory");
        DKI_FreeObject(*out);
        *out = nullptr;
        return DK_SYSTEM_ERROR;
    }
    if (dicomdir && DKI_InitDicomdirObject(*out) != DK_NORMAL_COMPLETION) {
        DKI_FreeObject(*out);
        *out = nullptr;
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS setPadValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length) {
    DKI_FreeAttributeValues(msg, node, false, false);
    if (length == 0) return DK_NORMAL_COMPLETION;
    std::vector<unsigned char> zeros(length, 0);
    return DKI_StoreValueData(msg, node, zeros.data(), length, true, true, false, DK_LITTLE_ENDIAN, false);
}

DK_STATUS readUid(DKI_MsgObj* msg, char* uid, int size) {
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetAttribute(true, msg, DK_TAG_TransferSyntaxUID, DK_TYPE_STRING, size, uid, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    size_t n = std::strlen(uid);
    while (n > 0 && (uid[n - 1] == ' ' || uid[n - 1] == '\0')) uid[--n] = '\0';
    return DK_NORMAL_COMPLETION;
}

} // namespace

DK_STATUS DKI_SetMediaAttributes(DKI_MsgObj* msg) {
    struct Item {
        uint32_t tag;
        int vr;
        const char* value;
        const char* getError;
        const char* setError;
    } items[] = {{DK_TAG_ImplementationClassUID, DK_VR_UI, Cfg->IMPLEMENTATION_CLASS_UID,
                  "Error getting Media Implementation Class UID from file object: %s",
                  "Error Coding Implementation Class UID field: %s"},
                 {DK_TAG_ImplementationVersionName, DK_VR_SH, Cfg->IMPLEMENTATION_VERSION,
                  "Error getting Media Implementation Version Name from file object: %s",
                  "Error Coding Implementation Version Name field: %s"}};
    for (const Item& item : items) {
        DKI_TagObj* node = DKI_GetTagInfo(msg, item.tag);
        if (!node) {
            DK_STATUS status = DKI_newTag(msg, item.tag, item.vr, 1, 1, &node);
            if (status != DK_NORMAL_COMPLETION) {
                DKlog_Function("DKI_SetMediaAttributes", DKLOG_ERROR, item.getError, DK_Error_Message(status));
                return DK_SYSTEM_ERROR;
            }
        }
        if (node->valueCount > 0 || !item.value || !*item.value) continue;
        DK_STATUS status = DKI_SetNodeValue(false, msg, node, DK_TYPE_STRING, item.value);
        if (status != DK_NORMAL_COMPLETION && status != DK_INVALID_VALUE_FOR_VR && status != DK_INVALID_CHARS_IN_VALUE) {
            DKlog_Function("DKI_SetMediaAttributes", DKLOG_ERROR, item.setError, DK_Error_Message(status));
            return DK_SYSTEM_ERROR;
        }
    }
    return DK_NORMAL_COMPLETION;
}

namespace {

// Whether the file's syntax (`syntax`, of its transfer syntax UID) is encapsulated while its pixel
// data holds native bytes (no item structure): written so, no reader could take the file back.
bool nativePixelsUnderEncapsulatedSyntax(DKI_MsgObj* msg, TRANSFER_SYNTAX syntax) {
    if (!DKI_IsEncapsulatedSyntax(syntax)) return false;
    DKI_TagObj* node = DKI_GetTagInfo(msg, kPixelDataTag);
    if (!node || node->valueCount == 0 || node->state == 'C') return false;
    static const unsigned char kItem[4] = {0xFE, 0xFF, 0x00, 0xE0};
    if (node->state == 'F') {
        DKI_ValueObj* first = nullptr;
        if (DKI_GetFromFile(msg, node, &first, 1) != DK_NORMAL_COMPLETION || !first) return false;
        bool native = first->length < 4 || std::memcmp(first->value, kItem, 4) != 0;
        DKI_releaseValueObj(first);
        return native;
    }
    const DKI_ValueObj* first = node->values;
    return first && (first->length < 4 || std::memcmp(first->value, kItem, 4) != 0);
}

} // namespace

DK_STATUS DKI_FileLength(DKI_MsgObj* msg, uint32_t* length) {
    *length = 0;
    bool undefinedMode = msg->kind == DKI_KIND_DICOMDIR ? Cfg->EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR != 0
                                                        : Cfg->EXPORT_UNDEFINED_LENGTH_SQ != 0;
    uint32_t meta = 0;
    DK_STATUS status = DKI_StreamLength(nullptr, msg, 0, 0x0002FFFF, &meta, EXPLICIT_LITTLE_ENDIAN, kOutputMedia,
                                        undefinedMode);
    if (status == DK_MESSAGE_EMPTY) meta = 0;
    else if (status != DK_NORMAL_COMPLETION) return status;
    char uid[65];
    if (readUid(msg, uid, sizeof uid) != DK_NORMAL_COMPLETION) return DK_INVALID_TRANSFER_SYNTAX;
    TRANSFER_SYNTAX syntax;
    if ((status = DKI_GetSyntaxEnumFromUID(uid, &syntax)) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Invalid transfer syntax UID encountered in file object: %s", uid);
        return status;
    }
    uint32_t data = 0;
    status = DKI_StreamLength(nullptr, msg, 0x00030000, 0xFFFFFFFFu, &data, syntax, kOutputMedia, undefinedMode);
    if (status == DK_MESSAGE_EMPTY) data = 0;
    else if (status != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Internal call to DK_Get_Stream_Length failed: %s", DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    if (meta == kUndefinedLength || data == kUndefinedLength) {
        *length = kUndefinedLength;
        return DK_NORMAL_COMPLETION;
    }
    *length = 132 + meta + data;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DICOMDIR_To_Stream(DKI_MsgObj* msg, int padSize, void* userInfo, DK_FileFunction function, DKI_AppObj* app) {
    if (!function) return DK_NULL_POINTER_PARM;
    if (padSize < 0 || (padSize & 1) || static_cast<uint32_t>(padSize) > DKI_WorkBufferSize()) return DK_INVALID_PAD_SIZE;
    // The syntax is read once for the check of the pixels and the encoding (a receiver writes a
    // file for every image). The padding does not touch it; callbacks attached for `app` may, so
    // with them, and when it could not be read, it is read again below as before.
    char uid[65];
    TRANSFER_SYNTAX syntax{};
    bool syntaxRead = readUid(msg, uid, sizeof uid) == DK_NORMAL_COMPLETION &&
                      DKI_GetSyntaxEnumFromStandardUID(uid, &syntax) == DK_NORMAL_COMPLETION;
    if (syntaxRead && nativePixelsUnderEncapsulatedSyntax(msg, syntax)) {
        DKlog_Function("DICOMDIR_To_Stream", DKLOG_ERROR,
                       "Pixel data is not encapsulated but the transfer syntax is: compress it first "
                       "(DK_Duplicate_Message with a compressor)");
        return DK_INVALID_TRANSFER_SYNTAX;
    }
    if (app) DKI_AttachAppCallbacks(app, msg->id);
    auto failed = [&](DK_STATUS status) {
        if (app) DKI_DetachAppCallbacks(app, msg->id);
        return status;
    };
    DKI_TagObj* pad = nullptr;
    if (padSize) {
        pad = DKI_GetTagInfo(msg, DK_TAG_DataSetTrailingPadding);
        DK_STATUS status =
            pad ? DK_NORMAL_COMPLETION : DKI_AddStandardAttribute(msg, DK_TAG_DataSetTrailingPadding, &pad);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog_Function("DICOMDIR_To_Stream", DKLOG_ERROR, "Error adding pad attribute (FFFC,FFFC) to file object: %s",
                           DK_Error_Message(status));
            return failed(DK_SYSTEM_ERROR);
        }
        if ((status = setPadValue(msg, pad, 2)) != DK_NORMAL_COMPLETION) {
            DKlog_Function("DICOMDIR_To_Stream", DKLOG_ERROR, "Error setting pad attribute (FFFC,FFFC) in file object: %s",
                           DK_Error_Message(status));
            return failed(DK_SYSTEM_ERROR);
        }
    }
    DK_STATUS status = DK_NORMAL_COMPLETION;
    if (app || !syntaxRead) {
        if ((status = readUid(msg, uid, sizeof uid)) != DK_NORMAL_COMPLETION) {
            DKlog_Function("DICOMDIR_To_Stream", DKLOG_ERROR, "Unable to get transfer syntax UID in file object:  %s",
                           DK_Error_Message(status));
            return failed(DK_INVALID_TRANSFER_SYNTAX);
        }
        if (DKI_GetSyntaxEnumFromStandardUID(uid, &syntax) != DK_NORMAL_COMPLETION) {
            DKlog_Function("DICOMDIR_To_Stream", DKLOG_ERROR, "Unknown transfer syntax UID in file object:  %s", uid);
            return failed(DK_INVALID_TRANSFER_SYNTAX);
        }
    }
    DK_EncodeRun run;
    if ((status = DKI_SetRunSyntax(run, syntax)) != DK_NORMAL_COMPLETION) return failed(status);
    run.pendingSwitch = true;
    run.pendingSyntax = run.syntax;
    run.pendingExplicitVR = run.explicitVR;
    run.pendingByteOrder = run.byteOrder;
    run.pendingEncapsulated = run.encapsulated;
    DKI_SetRunSyntax(run, EXPLICIT_LITTLE_ENDIAN);
    run.objectId = msg->id;
    run.kind = kOutputMedia;
    run.fileFunction = function;
    run.fileName = msg->file && msg->file->name ? msg->file->name : "";
    run.userInfo = userInfo;
    run.app = app;
    run.undefinedMode = msg->kind == DKI_KIND_DICOMDIR ? Cfg->EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR != 0
                                                       : Cfg->EXPORT_UNDEFINED_LENGTH_SQ != 0;
    if ((status = DKI_SetMediaAttributes(msg)) != DK_NORMAL_COMPLETION) return failed(status);
    if (padSize) {
        uint32_t length = 0;
        if ((status = DKI_FileLength(msg, &length)) != DK_NORMAL_COMPLETION) return failed(status);
        if (length != kUndefinedLength) {
            uint32_t size = static_cast<uint32_t>(padSize);
            uint32_t padLength = size - ((length - 2) % size);
            if ((status = setPadValue(msg, pad, padLength)) != DK_NORMAL_COMPLETION) return failed(DK_SYSTEM_ERROR);
        }
    }
    if (msg->kind == DKI_KIND_DICOMDIR) {
        // a layout pass finds where each record will start, so links can be written as offsets
        DK_EncodeRun layout = run;
        layout.fileFunction = [](const char*, void*, int, void*, int, int) { return DK_NORMAL_COMPLETION; };
        layout.collectOffsets = true;
        if ((status = DKI_RunEncoding(msg, 0, 0xFFFFFFFFu, layout, DKI_WorkBufferSize())) != DK_NORMAL_COMPLETION)
            return failed(status);
        run.recordOffsets = std::move(layout.recordOffsets);
        std::sort(run.recordOffsets.begin(), run.recordOffsets.end());
    }
    status = DKI_RunEncoding(msg, 0, 0xFFFFFFFFu, run, DKI_WorkBufferSize());
    if (status != DK_NORMAL_COMPLETION) return failed(status);
    return status;
}

namespace {

DK_STATUS messageToFile(DKI_MsgObj* msg, const char* fileName) {
    if (!msg || msg->kind != DKI_KIND_MESSAGE) return DK_INVALID_MESSAGE_ID;
    if (DKI_MakeFileRecord(msg, fileName) != DK_NORMAL_COMPLETION || DKI_AddFileMetaGroup(msg) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Out Of Memory");
        DKI_DeleteRange(msg, 0x00020000, 0x0002FFFF);
        DKI_FreeFileRecord(msg);
        return DK_SYSTEM_ERROR;
    }
    DKI_DeleteRange(msg, 0x00000000, 0x0000FFFF);
    msg->kind = DKI_KIND_FILE;
    return DK_NORMAL_COMPLETION;
}

// The element of `tag`, as the value calls find it (made when the object lacks it).
DK_STATUS metaNode(DKI_MsgObj* msg, uint32_t tag, DKI_TagObj** node) {
    char creator[70];
    DKI_CreatorOf(msg, tag, creator, sizeof creator);
    return DKI_GetTagInformation(msg, tag, creator, node);
}

// As DK_Set_Value_From_String sets it.
DK_STATUS setMetaString(DKI_MsgObj* msg, uint32_t tag, const char* value) {
    return DKI_SetValueAsCalled(false, msg, tag, DK_TYPE_STRING, value);
}

// As DK_Set_Value_From_Function sets (0002,0001) from a function giving 00 01 in one piece.
DK_STATUS setMetaVersion(DKI_MsgObj* msg) {
    static const unsigned char kVersion[2] = {0x00, 0x01};
    DKI_TagObj* node;
    DK_STATUS status = metaNode(msg, DK_TAG_FileMetaInformationVersion, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (node->vr < DK_VR_OB || node->vr > DK_VR_OF) return DK_INCOMPATIBLE_VR;
    DKI_FreeAttributeValues(msg, node, true, false);
    if (sizeof kVersion >= static_cast<size_t>(msg->largeThreshold) && msg->largeStore == 'F' && node->state != 'C')
        node->state = 'F';
    return DKI_StoreValueData(msg, node, kVersion, sizeof kVersion, true, true, false, DKI_NativeOrder(node->vr),
                              false);
}

} // namespace

DK_STATUS DKI_Message_To_Stored_File(int msgID, const char* fileName, const DKI_StoredFileMeta& meta,
                                     bool dropPixelGroupLength, uint32_t* failedTag) {
    return DKI_StartedBoundary("DKI_Message_To_Stored_File", [&]() -> DK_STATUS {
        if (failedTag) *failedTag = 0;
        if (!fileName) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (msg && dropPixelGroupLength) DKI_DeleteAttribute(msg, 0x7FE00000);
        DK_STATUS status = messageToFile(msg, fileName);
        if (status != DK_NORMAL_COMPLETION) return status;
        auto set = [&](uint32_t tag, DK_STATUS s) {
            if (s != DK_NORMAL_COMPLETION && failedTag) *failedTag = tag;
            return s;
        };
        if ((status = set(DK_TAG_TransferSyntaxUID, setMetaString(msg, DK_TAG_TransferSyntaxUID,
                                                                  meta.transferSyntaxUID))) != DK_NORMAL_COMPLETION ||
            (status = set(DK_TAG_FileMetaInformationVersion, setMetaVersion(msg))) != DK_NORMAL_COMPLETION ||
            (status = set(DK_TAG_MediaStorageSOPClassUID,
                          setMetaString(msg, DK_TAG_MediaStorageSOPClassUID, meta.sopClassUID))) != DK_NORMAL_COMPLETION ||
            (status = set(DK_TAG_MediaStorageSOPInstanceUID,
                          setMetaString(msg, DK_TAG_MediaStorageSOPInstanceUID, meta.sopInstanceUID))) !=
                DK_NORMAL_COMPLETION)
            return status;
        return set(DK_TAG_SourceApplicationEntityTitle,
                   setMetaString(msg, DK_TAG_SourceApplicationEntityTitle, meta.sourceApplicationTitle));
    });
}

} // namespace dicora

using namespace dicora;

extern "C" {

DK_STATUS DK_Create_File(int* fileID, const char* fileName, const char* serviceName, unsigned short command) {
    return DKI_StartedBoundary("DK_Create_File", [&]() -> DK_STATUS {
        if (!fileID || !fileName || !serviceName) return DK_NULL_POINTER_PARM;
        *fileID = -1;
        if (!DKI_ValidCommand(command)) return DK_INVALID_COMMAND;
        DKI_MsgObj* msg = nullptr;
        DK_STATUS status = newFileObject(fileName, serviceName, &msg);
        if (status != DK_NORMAL_COMPLETION) return status;
        msg->command = command;
        DKI_SOPEntry* entry = DKI_GetSOPEntryByName(serviceName);
        if (entry) msg->serviceNumber = entry->number;
        const char* commandName = DKI_CommandName(command);
        bool known = entry && commandName &&
                     (entry->commands & static_cast<uint32_t>(DKI_CommandBitFromName(commandName))) != 0;
        if (known) {
            status = DKI_ReadMessageInfoFile(msg, nullptr, false);
            if (status != DK_NORMAL_COMPLETION) {
                DKI_FreeObject(msg);
                return status == DK_SYSTEM_ERROR ? DK_SYSTEM_ERROR : DK_MSGFILE_ERROR;
            }
        } else if (std::strcmp(serviceName, "MOUSE") != 0) {
            DKlog_Function("DK_Create_File", DKLOG_T7, "WARNING: No Service %s, Command %s in info file.", serviceName,
                           commandName ? commandName : "(null)");
        }
        *fileID = msg->id;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Create_Empty_File(int* fileID, const char* fileName) {
    return DKI_StartedBoundary("DK_Create_Empty_File", [&]() -> DK_STATUS {
        if (!fileID || !fileName) return DK_NULL_POINTER_PARM;
        *fileID = -1;
        DKI_MsgObj* msg = nullptr;
        DK_STATUS status = newFileObject(fileName, "MOUSE", &msg);
        if (status == DK_NORMAL_COMPLETION) *fileID = msg->id;
        return status;
    });
}

DK_STATUS DK_Message_To_File(int msgID, const char* fileName) {
    return DKI_StartedBoundary("DK_Message_To_File", [&]() -> DK_STATUS {
        if (!fileName) return DK_NULL_POINTER_PARM;
        return messageToFile(DKI_msgObjPtr(msgID), fileName);
    });
}

DK_STATUS DK_File_To_Message(int fileID) {
    return DKI_StartedBoundary("DK_File_To_Message", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg)) return DK_INVALID_FILE_ID;
        DKI_FreeFileRecord(msg);
        if (msg->dicomdir) DKI_FreeDicomdirModel(msg);
        msg->kind = DKI_KIND_MESSAGE;
        DK_STATUS status = DKI_AddCommandGroup(msg);
        if (status != DK_NORMAL_COMPLETION) return status;
        return DKI_DeleteRange(msg, 0x00020000, 0x0002FFFF);
    });
}

DK_STATUS DK_Free_File(int* fileID) {
    return DKI_StartedBoundary("DK_Free_File", [&]() -> DK_STATUS {
        if (!fileID) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(*fileID);
        if (!msg) return DK_INVALID_FILE_ID;
        if (!isFileKind(msg)) return DK_Free_Message(fileID);
        DKI_FreeObject(msg);
        *fileID = -1;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Empty_File(int fileID) {
    return DKI_StartedBoundary("DK_Empty_File", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!msg) return DK_INVALID_FILE_ID;
        if (!isFileKind(msg)) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EmptyObject(msg);
        if (msg->kind == DKI_KIND_DICOMDIR && status == DK_NORMAL_COMPLETION) status = DKI_InitDicomdirObject(msg);
        if (msg->file) {
            std::memset(msg->file->preamble, 0, 128);
            std::memcpy(msg->file->prefix, "DICM", 4);
        }
        return status;
    });
}

DK_STATUS DK_Reset_Filename(int fileID, const char* fileName) {
    return DKI_StartedBoundary("DK_Reset_Filename", [&]() -> DK_STATUS {
        if (!fileName) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg) || !msg->file) return DK_INVALID_FILE_ID;
        if (DKI_SetFileRecordName(msg->file, fileName) != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Out Of Memory");
            return DK_SYSTEM_ERROR;
        }
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Get_Filename(int fileID, char* buffer, int size) {
    return DKI_StartedBoundary("DK_Get_Filename", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg) || !msg->file) return DK_INVALID_FILE_ID;
        size_t n = std::strlen(msg->file->name ? msg->file->name : "");
        if (size < 0 || n >= static_cast<size_t>(size)) return DK_BUFFER_TOO_SMALL;
        std::memcpy(buffer, msg->file->name ? msg->file->name : "", n + 1);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Get_File_Preamble(int fileID, char* buffer) {
    return DKI_StartedBoundary("DK_Get_File_Preamble", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg) || !msg->file) return DK_INVALID_FILE_ID;
        std::memcpy(buffer, msg->file->preamble, 128);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Set_File_Preamble(int fileID, const char* buffer) {
    return DKI_StartedBoundary("DK_Set_File_Preamble", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg) || !msg->file) return DK_INVALID_FILE_ID;
        std::memcpy(msg->file->preamble, buffer, 128);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Get_File_Length(int fileID, unsigned long* length) {
    return DKI_StartedBoundary("DK_Get_File_Length", [&]() -> DK_STATUS {
        if (!length) return DK_NULL_POINTER_PARM;
        *length = 0;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!msg) return DK_INVALID_FILE_ID;
        uint32_t n = 0;
        DK_STATUS status = DKI_FileLength(msg, &n);
        if (status == DK_NORMAL_COMPLETION) *length = n == kUndefinedLength ? static_cast<unsigned long>(-1) : n;
        return status;
    });
}

namespace {

DK_STATUS openFile(int applicationID, int fileID, void* userInfo, uint32_t stopTag, unsigned long* offset,
                   DK_FileReadFunction function, bool bypass) {
    if (!function) return DK_NULL_POINTER_PARM;
    DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
    if (!isFileKind(msg)) return DK_INVALID_FILE_ID;
    DKI_AppObj* app = DKI_applicationPtr(applicationID);
    if (!app) return DK_INVALID_APPLICATION_ID;
    DKI_AttachAppCallbacks(app, fileID);
    ScopedLock hold(msg->kind == DKI_KIND_DICOMDIR ? msg->lock : nullptr);
    return DKI_DecodeFile(msg, app, userInfo, function, stopTag, bypass, offset);
}

} // namespace

DK_STATUS DK_Open_File(int applicationID, int fileID, void* userInfo, DK_FileReadFunction function) {
    return DKI_StartedBoundary("DK_Open_File", [&] {
        return openFile(applicationID, fileID, userInfo, 0xFFFFFFFFu, nullptr, function, false);
    });
}

DK_STATUS DK_Open_File_Bypass_OBOW(int applicationID, int fileID, void* userInfo, DK_FileReadFunction function) {
    return DKI_StartedBoundary("DK_Open_File_Bypass_OBOW", [&] {
        return openFile(applicationID, fileID, userInfo, 0xFFFFFFFFu, nullptr, function, true);
    });
}

DK_STATUS DK_Open_File_Upto_Tag(int applicationID, int fileID, void* userInfo, uint32_t stopTag, unsigned long* offset,
                                DK_FileReadFunction function) {
    return DKI_StartedBoundary("DK_Open_File_Upto_Tag", [&]() -> DK_STATUS {
        if (!offset) return DK_NULL_POINTER_PARM;
        return openFile(applicationID, fileID, userInfo, stopTag, offset, function, false);
    });
}

DK_STATUS DK_Write_File(int fileID, int padSize, void* userInfo, DK_FileFunction function) {
    return DKI_StartedBoundary("DK_Write_File", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg)) return DK_INVALID_FILE_ID;
        return DICOMDIR_To_Stream(msg, padSize, userInfo, function, nullptr);
    });
}

DK_STATUS DK_Write_File_By_Callback(int applicationID, int fileID, int padSize, void* userInfo,
                                    DK_FileFunction function) {
    return DKI_StartedBoundary("DK_Write_File_By_Callback", [&]() -> DK_STATUS {
        DKI_AppObj* app = DKI_applicationPtr(applicationID);
        if (!app) return DK_INVALID_APPLICATION_ID;
        DKI_MsgObj* msg = DKI_msgObjPtr(fileID);
        if (!isFileKind(msg)) return DK_INVALID_FILE_ID;
        return DICOMDIR_To_Stream(msg, padSize, userInfo, function, app);
    });
}

void DK_List_File(int fileID, const char* listFileName) {
    if (!DKI_LibraryStarted()) return;
    if (!listFileName) {
        DKI_LogObject(fileID);
        return;
    }
    DK_List_Message(fileID, listFileName);
}

} // extern "C"
