// Natives for messages, items, attributes and their values, the dictionary, transfer syntaxes,
// services and validation.
#include <cmath>
#include <cstring>
#include <vector>

#include "Dictionary.h"
#include "JniSupport.h"
#include "Services.h"
#include "VrSyntax.h"

namespace dicora::jni {


// Central table from library status to Java exception, shared by the natives in both files. The
// arguments change role with the status: tag is an attribute tag for most cases but an entity id
// for 4100, and creator is a private creator code for the not-found cases but a service name for
// 4089. It returns normally after setting the exception, so a caller must still leave its own
// function.
void ThrowFor(JNIEnv* env, const char* method, int status, uint32_t tag, const char* creator, const std::string& detail) {
    // Appends the detail when there is one: status 4035 with detail "abc" gives "Invalid value
    // length detected: abc", and without detail the text stands alone.
    auto named = [&](const char* cls, const std::string& text) {
        ThrowNamed(env, cls, method, detail.empty() ? text : text + ": " + detail);
    };
    // Widened to unsigned long because the %lX and %lu formats below expect exactly that type.
    unsigned long t = tag;
    switch (status) {
        // Success returns without a throw, which lets callers pass a status straight in without
        // testing it first.
        case DK_NORMAL_COMPLETION: return;
        case 4000: return named("DKalreadyRegisteredException", "Object already registered");
        case 4001: return named("DKassociationAbortedException", "Association has been aborted");
        case 4006: return named("DKcallbackCannotComplyException", "Callback could not comply");
        case 4008: return named("DKcallbackDataSizeUnevenException", "Callback returned uneven data size");
        case 4017:
        case 4046: return named("DKnoSuchValueException", "Requested value does not exist");
        case 4071: return named("DKnoSuchValueException", "No value stored for the attribute");
        case 4022: return named("DKincompatibleVrException", "Not available for this tag's VR");
        case 4027: return named("DKinvalidCharsInValueWarning", Printf("(%lX) Warning: invalid chars in value", t));
        case 4028: return named("DKinvalidDimseCommandException", "Invalid DIMSE command code");
        case 4031:
        case 4041:
        case 4043:
        case 4067:
            // With a creator the message names both tag and creator, as the tag alone doesn't
            // identify a private attribute. A null or empty creator gives the plain form.
            if (creator && *creator) return named("DKattributeNotFoundException", Printf("Attribute not found for %lX (%s)", t, creator));
            return named("DKattributeNotFoundException", Printf("Attribute with tag %lX not found", t));
        case 4035: return named("DKinvalidLengthForVrException", "Invalid value length detected");
        case 4044: return named("DKinvalidTransferSyntaxException", "Invalid Transfer Syntax encountered");
        case 4049: return named("DKnoAttributesException", "The attribute set is empty");
        case 4052: return named("DKmessageInfoFileError", "Detected problem with message info file");
        case 4073: return named("DKrequiredAttributeMissingException", "Required command attribute missing");
        case 4076: return named("DKstateViolationException", "Another thread doing network I/O");
        case 4079: return named("DKalreadyExistsException", Printf("Tag %lX already exists in attribute set", t));
        case 4083: return named("DKtooManyPrivateBlocksException", "Too many private blocks");
        case 4086: return named("DKunacceptableServiceException", "Service not negotiated");
        case 4087: return named("DKunexpectedEodException", "Callback quit too soon");
        // The message is the bare service name, so a caller that wants it to be useful must pass
        // that name as creator; a null one gives an empty text.
        case 4089: return named("DKnoSuchServiceException", creator ? creator : "");
        case 4092: return named("DKvalueOutOfRangeException", Printf("(%lX) Value out of range for numeric VR", t));
        case 4093: return named("DKvalueTooLargeException", "Stream contains too large value");
        case 4094: return named("DKvrAlreadyValidException", "Value Representation is already valid");
        case 4095: return named("DKalreadyInitializedException", "C library already initialized");
        case 4099: return named("DKdicomdirException", "DK_INVALID_DICOMDIR_ID");
        case 4100: return named("DKinvalidDirEntityIdException", Printf("%lu is not a valid entity id", t));
        case 4102: return named("DKdicomdirException", "DK_UNABLE_TO_GET_ITEM_ID");
        case 4105: return named("DKinvalidDirRecordTypeException", "Invalid record type for directory record");
        case 4111: return named("DKstreamOutOfOrderException", "Detected tag out of order");
        case 4114: return named("DKinvalidFilePrefixException", "Invalid File Prefix encountered");
        case 4116:
        case 4117: return named("DKstateViolationException", DK_Error_Message(static_cast<DK_STATUS>(status)));
        default:
            // A status without its own case still keeps the detail, inside an
            // IllegalStateException with the number and the library's text. Without detail the
            // choice is left to ThrowStatus.
            if (!detail.empty())
                return ThrowJava(env, "java/lang/IllegalStateException", method,
                                 Printf("(%d) %s: %s", status, DK_Error_Message(static_cast<DK_STATUS>(status)), detail.c_str()));
            ThrowStatus(env, method, status);
    }
}

}  // namespace dicora::jni

using namespace dicora;
using namespace dicora::jni;

namespace {


// DK_Get_Attribute_Info for both kinds.
DK_STATUS Info(int msg, const Attr& a, DK_VR_CODE* vr, int* count) {
    // Private attributes are addressed by creator, group and element, standard ones by the full
    // tag. The same split recurs in ReadValue and WriteValue.
    if (a.isPrivate) return DK_Get_pAttribute_Info(msg, a.creator.c_str(), a.group, a.element, vr, count);
    return DK_Get_Attribute_Info(msg, a.tag, vr, count);
}

// Short form of ThrowFor for calls that produce nothing but a status; tag and creator default to
// none.
void Void(JNIEnv* env, const char* method, int status, uint32_t tag = 0, const char* creator = nullptr) {
    ThrowFor(env, method, status, tag, creator);
}

}  // namespace

// ---- messages and items ----

DKW_NATIVE(jint, nativeDK_1Open_1Message)(JNIEnv* env, jclass, jstring service, jshort command) {
    const char* method = "nativeDK_Open_Message";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    int id = -1;
    int status = DK_Open_Message(&id, JavaText(env, service, 256).c_str(), static_cast<unsigned short>(command));
    // Caught before ThrowFor because that function would take its text from creator, which isn't
    // passed here. The service name is converted again to serve as the message.
    if (status == 4089) {
        ThrowNamed(env, "DKnoSuchServiceException", method, JavaText(env, service, 256));
        return -1;
    }
    ThrowFor(env, method, status);
    return id;
}

DKW_NATIVE(jint, nativeDK_1Open_1Empty_1Message)(JNIEnv* env, jclass) {
    // This native doesn't throw on a library failure: a status other than normal completion comes
    // back as -1, and the Java caller has to test for it.
    Guard guard(env, "nativeDK_Open_Empty_Message");
    if (!guard.ok()) return -1;
    int id = -1;
    return DK_Open_Empty_Message(&id) == DK_NORMAL_COMPLETION ? id : -1;
}

DKW_NATIVE(jint, nativeDK_1Open_1Item)(JNIEnv* env, jclass, jstring name) {
    const char* method = "nativeDK_Open_Item";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    int id = -1;
    // A null name selects an item without a name instead of raising an error. Both calls fill the
    // same id, so one status check covers them.
    int status = name ? DK_Open_Item(&id, JavaText(env, name, 256).c_str()) : DK_Open_Empty_Item(&id);
    ThrowFor(env, method, status);
    return id;
}

// Builds a native that takes one id and throws on failure. The free calls want the address of an
// int, so they get handle, a local copy; what they write there doesn't reach Java, whose own id
// keeps its old number. The calls that use id directly leave handle unused, hence the cast to void
// that quiets the warning.
#define DKW_ID_CALL(jname, cname, call)                                        \
    DKW_NATIVE(void, jname)(JNIEnv * env, jclass, jint id) {                   \
        Guard guard(env, cname);                                               \
        if (!guard.ok()) return;                                               \
        int handle = id;                                                       \
        (void)handle;                                                          \
        Void(env, cname, call);                                                \
    }
DKW_ID_CALL(nativeDK_1Free_1Message, "nativeDK_Free_Message", DK_Free_Message(&handle))
DKW_ID_CALL(nativeDK_1Free_1Item, "nativeDK_Free_Item", DK_Free_Item(&handle))
DKW_ID_CALL(nativeDK_1Free_1File, "nativeDK_Free_File", DK_Free_File(&handle))
DKW_ID_CALL(nativeDK_1Empty_1Message, "nativeDK_Empty_Message", DK_Empty_Message(id))
DKW_ID_CALL(nativeDK_1Empty_1Item, "nativeDK_Empty_Item", DK_Empty_Item(id))
DKW_ID_CALL(nativeDK_1Empty_1File, "nativeDK_Empty_File", DK_Empty_File(id))
DKW_ID_CALL(nativeDK_1File_1To_1Message, "nativeDK_File_To_Message", DK_File_To_Message(id))
DKW_ID_CALL(nativeDK_1Cleanup_1Memory, "nativeDK_Cleanup_Memory", DK_Cleanup_Memory(id))
#undef DKW_ID_CALL

DKW_NATIVE(void, nativeDK_1Add_1Standard_1Attribute)(JNIEnv* env, jclass, jint msg, jint tag) {
    const char* method = "nativeDK_Add_Standard_Attribute";
    Guard guard(env, method);
    // The tag arrives as a signed Java int. The cast keeps its bits, so 0xFFFC0000, which Java
    // holds as a negative number, reaches the library unchanged.
    if (guard.ok()) Void(env, method, DK_Add_Standard_Attribute(msg, static_cast<uint32_t>(tag)), static_cast<uint32_t>(tag));
}

DKW_NATIVE(void, nativeDK_1Add_1Nonstandard_1Attribute)(JNIEnv* env, jclass, jint msg, jint tag, jshort vr) {
    const char* method = "nativeDK_Add_Nonstandard_Attribute";
    Guard guard(env, method);
    if (guard.ok())
        Void(env, method, DK_Add_Nonstandard_Attribute(msg, static_cast<uint32_t>(tag), VrArg(vr)),
             static_cast<uint32_t>(tag));
}

DKW_NATIVE(void, nativeDK_1Add_1Private_1Block)(JNIEnv* env, jclass, jint msg, jstring code, jshort group) {
    const char* method = "nativeDK_Add_Private_Block";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!code) return ThrowNull(env, method);
    std::string creator = JavaText(env, code, 256);
    // There is no single attribute to name here, so errors report the group with element zero:
    // group 0x0029 gives 0x00290000. The creator goes along for the not-found text.
    Void(env, method, DK_Add_Private_Block(msg, creator.c_str(), static_cast<uint16_t>(group)),
         static_cast<uint32_t>(static_cast<uint16_t>(group)) << 16, creator.c_str());
}

DKW_NATIVE(void, nativeDK_1Add_1Private_1Attribute)(JNIEnv* env, jclass, jint msg, jstring code, jshort group,
                                                   jbyte element, jshort vr) {
    const char* method = "nativeDK_Add_Private_Attribute";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!code) return ThrowNull(env, method);
    // The number is passed as 0 because a private attribute is described by code, group and
    // element. The null check on code must come first, as these calls have no standard-tag form to
    // fall back on.
    Attr a(env, 0, code, group, element);
    Void(env, method,
         DK_Add_Private_Attribute(msg, a.creator.c_str(), a.group, a.element, VrArg(vr)), a.tag,
         a.code());
}

DKW_NATIVE(void, nativeDK_1Delete_1Attribute)(JNIEnv* env, jclass, jint msg, jint tag) {
    const char* method = "nativeDK_Delete_Attribute";
    Guard guard(env, method);
    if (guard.ok()) Void(env, method, DK_Delete_Attribute(msg, static_cast<uint32_t>(tag)), static_cast<uint32_t>(tag));
}

DKW_NATIVE(void, nativeDK_1Delete_1Current_1Value)(JNIEnv* env, jclass, jint msg, jint tag) {
    const char* method = "nativeDK_Delete_Current_Value";
    Guard guard(env, method);
    if (guard.ok()) Void(env, method, DK_Delete_Current_Value(msg, static_cast<uint32_t>(tag)), static_cast<uint32_t>(tag));
}

DKW_NATIVE(void, nativeDK_1Delete_1Private_1Attribute)(JNIEnv* env, jclass, jint msg, jstring code, jshort group,
                                                      jbyte element) {
    const char* method = "nativeDK_Delete_Private_Attribute";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!code) return ThrowNull(env, method);
    Attr a(env, 0, code, group, element);
    Void(env, method, DK_Delete_Private_Attribute(msg, a.creator.c_str(), a.group, a.element), a.tag, a.code());
}

namespace {

// Deletes every attribute from first to last; the items of a sequence are handed to the set's
// releaseItemUse before it goes.
int DeleteRange(JNIEnv* env, int msg, jobject set, uint32_t first, uint32_t last) {
    // Tags are gathered first and deleted after the walk has ended, so the library's attribute
    // cursor isn't used while the message changes under it. Each VR is kept too, since the second
    // pass must recognise sequences.
    std::vector<std::pair<uint32_t, DK_VR_CODE>> doomed;
    uint32_t tag = 0;
    DK_VR_CODE vr;
    int count = 0;
    int status = DK_Get_First_Attribute(msg, &tag, &vr, &count);
    while (status == DK_NORMAL_COMPLETION) {
        // Both ends are included and the comparison is unsigned, so tags with the top bit set sort
        // above the others. With a range of 0x00100000 to 0x0010FFFF, tag 0x00100010 is taken and
        // 0x00200010 is not.
        if (tag >= first && tag <= last) doomed.emplace_back(tag, vr);
        status = DK_Get_Next_Attribute(msg, &tag, &vr, &count);
    }
    // Running out of attributes is the normal end of the walk, and an empty message simply has
    // nothing to delete. Another status means the list may be incomplete, so nothing is deleted.
    if (status != DK_NO_MORE_ATTRIBUTES && status != DK_MESSAGE_EMPTY) return status;
    for (const auto& [t, v] : doomed) {
        // The item ids must be read before the attribute is deleted, because they are its values.
        // With a null set the items are not handed over.
        if (v == DK_VR_SQ && set) {
            int item = 0;
            // The first read starts at the first value and the following ones advance; a status
            // other than normal completion ends the loop without being reported.
            for (int s = DK_Get_Value_To_Int(msg, t, &item); s == DK_NORMAL_COMPLETION;
                 s = DK_Get_Next_Value_To_Int(msg, t, &item)) {
                env->CallVoidMethod(set, L.releaseItemUse, item);
                // JNI doesn't permit most calls while an exception is pending, so one thrown by
                // releaseItemUse is dropped and the remaining items and attributes are still
                // handled.
                if (env->ExceptionCheck()) env->ExceptionClear();
            }
        }
        // The first failing deletion ends the work. Attributes deleted before it stay deleted, so
        // the caller may see a partly cleared range along with the exception.
        if (int s = DK_Delete_Attribute(msg, t); s != DK_NORMAL_COMPLETION) return s;
    }
    return DK_NORMAL_COMPLETION;
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Delete_1Range)(JNIEnv* env, jclass, jint msg, jobject set, jint first, jint last) {
    const char* method = "nativeDK_Delete_Range";
    Guard guard(env, method);
    // Both bounds are made unsigned to match the tag comparison in DeleteRange. No tag is passed
    // for the message, since a failure may belong to any attribute in the range.
    if (guard.ok()) Void(env, method, DeleteRange(env, msg, set, static_cast<uint32_t>(first), static_cast<uint32_t>(last)));
}

DKW_NATIVE(void, nativeDK_1Delete_1Private_1Block)(JNIEnv* env, jclass, jint msg, jstring code, jshort group) {
    const char* method = "nativeDK_Delete_Private_Block";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!code) return ThrowNull(env, method);
    std::string creator = JavaText(env, code, 256);
    Void(env, method, DK_Delete_Private_Block(msg, creator.c_str(), static_cast<uint16_t>(group)),
         static_cast<uint32_t>(static_cast<uint16_t>(group)) << 16, creator.c_str());
}

namespace {

// For a VR change, 4022 means that the stored value doesn't fit the new VR, so it gets a different
// exception class from the one ThrowFor uses for a type the VR can't deliver. The other codes go
// on unchanged.
void VrChange(JNIEnv* env, const char* method, int status, uint32_t tag, const char* creator) {
    if (status == 4022) return ThrowNamed(env, "DKincompatibleValueException", method, "Value cannot be changed to new VR");
    ThrowFor(env, method, status, tag, creator);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Set_1Value_1Representation)(JNIEnv* env, jclass, jint msg, jint tag, jshort vr) {
    const char* method = "nativeDK_Set_Value_Representation";
    Guard guard(env, method);
    if (guard.ok())
        VrChange(env, method, DK_Set_Value_Representation(msg, static_cast<uint32_t>(tag), VrArg(vr)),
                 static_cast<uint32_t>(tag), nullptr);
}

DKW_NATIVE(void, nativeDK_1Set_1pValue_1Representation)(JNIEnv* env, jclass, jint msg, jstring code, jshort group,
                                                       jbyte element, jshort vr) {
    const char* method = "nativeDK_Set_pValue_Representation";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!code) return ThrowNull(env, method);
    Attr a(env, 0, code, group, element);
    VrChange(env, method,
             DK_Set_pValue_Representation(msg, a.creator.c_str(), a.group, a.element, VrArg(vr)),
             a.tag, a.code());
}

DKW_NATIVE(void, nativeDK_1Set_1Service_1Command)(JNIEnv* env, jclass, jint msg, jstring service, jshort command) {
    const char* method = "nativeDK_Set_Service_Command";
    Guard guard(env, method);
    if (!guard.ok()) return;
    std::string name = JavaText(env, service, 256);
    // The service name is passed in the creator slot because ThrowFor uses that slot as the
    // message for an unknown service, code 4089.
    Void(env, method, DK_Set_Service_Command(msg, name.c_str(), static_cast<unsigned short>(command)), 0, name.c_str());
}

DKW_NATIVE(jshort, nativeDK_1Get_1Message_1Transfer_1Syntax)(JNIEnv* env, jclass, jint msg) {
    const char* method = "nativeDK_Get_Message_Transfer_Syntax";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    // Also the value handed back when the call fails, but then an exception is pending and Java
    // doesn't see it.
    TRANSFER_SYNTAX syntax = IMPLICIT_LITTLE_ENDIAN;
    Void(env, method, DK_Get_Message_Transfer_Syntax(msg, &syntax));
    return static_cast<jshort>(syntax);
}

DKW_NATIVE(void, nativeDK_1Set_1Message_1Transfer_1Syntax)(JNIEnv* env, jclass, jint msg, jshort syntax) {
    const char* method = "nativeDK_Set_Message_Transfer_Syntax";
    Guard guard(env, method);
    if (guard.ok()) Void(env, method, DK_Set_Message_Transfer_Syntax(msg, SyntaxArg(syntax)));
}

DKW_NATIVE(void, nativeDK_1Byte_1Swap_1OBOW)(JNIEnv* env, jclass, jint msg, jint tag) {
    const char* method = "nativeDK_Byte_Swap_OBOW";
    Guard guard(env, method);
    if (guard.ok()) Void(env, method, DK_Byte_Swap_OBOW(msg, static_cast<uint32_t>(tag)), static_cast<uint32_t>(tag));
}

DKW_NATIVE(void, nativeDK_1List_1Message)(JNIEnv* env, jclass, jint msg, jstring file) {
    Guard guard(env, "nativeDK_List_Message");
    // The listing's status isn't examined, so a failure doesn't reach Java. A null file is passed
    // on as a null pointer; otherwise the converted path lives until the call returns.
    if (guard.ok()) DK_List_Message(msg, file ? JavaText(env, file, 1024).c_str() : nullptr);
}

DKW_NATIVE(void, nativeDK_1List_1Item)(JNIEnv* env, jclass, jint item, jstring file) {
    Guard guard(env, "nativeDK_List_Item");
    if (guard.ok()) DK_List_Item(item, file ? JavaText(env, file, 1024).c_str() : nullptr);
}

// ---- values ----

DKW_NATIVE(jint, nativeGetNumValues)(JNIEnv* env, jclass, jint msg, jint tag, jstring code, jshort group,
                                     jbyte element) {
    const char* method = "nativeGetNumValues";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    // Takes either a standard tag or a private code with group and element; Attr decides which,
    // and isPrivate steers the calls after it.
    Attr a(env, tag, code, group, element);
    int count = 0;
    int status = a.isPrivate ? DK_Get_pValue_Count(msg, a.creator.c_str(), a.group, a.element, &count)
                             : DK_Get_Value_Count(msg, a.tag, &count);
    // Two statuses are answers here, not errors. 4017 means there are no values, so the count is
    // 0. 4071 stands for an attribute whose value is null, and that null counts as one value.
    // nativeGetValue shows the same case to Java as value type 5.
    if (status == 4017) return 0;
    if (status == 4071) return 1;
    ThrowFor(env, method, status, a.tag, a.code());
    return count;
}

DKW_NATIVE(jshort, nativeGetValueRepresentation)(JNIEnv* env, jclass, jint msg, jint tag, jstring code, jshort group,
                                                 jbyte element) {
    const char* method = "nativeGetValueRepresentation";
    Guard guard(env, method);
    // UN is the fallback type when the guard refuses, and also the starting value before the
    // lookup.
    if (!guard.ok()) return DK_VR_UN;
    Attr a(env, tag, code, group, element);
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    ThrowFor(env, method, Info(msg, a, &vr, &count), a.tag, a.code());
    return static_cast<jshort>(vr);
}

namespace {

// Picks among four library calls by two questions: private or standard attribute, and first or
// next value. The caller chooses type and must supply a buffer that fits it; length receives the
// size that the library reports.
DK_STATUS ReadValue(int msg, const Attr& a, bool first, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    if (a.isPrivate) {
        return first ? DK_Get_pValue(msg, a.creator.c_str(), a.group, a.element, type, size, buffer, length)
                     : DK_Get_Next_pValue(msg, a.creator.c_str(), a.group, a.element, type, size, buffer, length);
    }
    return first ? DK_Get_Value(msg, a.tag, type, size, buffer, length)
                 : DK_Get_Next_Value(msg, a.tag, type, size, buffer, length);
}

void NotFound(JNIEnv* env, const char* method, const Attr& a) {
    ThrowNamed(env, "DKattributeNotFoundException", method,
               Printf("Attribute not found for %lX (%s)", static_cast<unsigned long>(a.tag), a.creator.c_str()));
}

}  // namespace

// Reads one value and hands it back by way of fields in the set object: setValueType says which
// field is valid. The codes are 0 for a returned string, 1 double, 2 int, 3 sequence item, 4 raw
// UN bytes, 5 no value, 6 text as bytes and 7 float. Just type 0 uses the return value; null comes
// back for the others and for errors, so Java must look at the type field.
DKW_NATIVE(jstring, nativeGetValue)(JNIEnv* env, jclass, jobject set, jint mode, jint msg, jint tag, jstring code,
                                    jshort group, jbyte element) {
    const char* method = "nativeGetValue";
    Guard guard(env, method);
    if (!guard.ok()) return nullptr;
    if (!set) {
        ThrowNull(env, method);
        return nullptr;
    }
    Attr a(env, tag, code, group, element);
    // Two bits of mode select the result form and the low four bits the position. 0x01 reads the
    // first value as a string, 0x81 reads it as bytes and 0x91 as enhanced bytes; a low part other
    // than 1 moves on to the next value. Enhanced needs both bits, so it implies bytes.
    bool enhanced = (mode & 0x90) == 0x90, bytes = (mode & 0x80) != 0;
    bool first = (mode & 0x0F) == 1;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    int status = Info(msg, a, &vr, &count);
    // Both codes are reported as 4037. Other failures of the lookup are treated as a missing
    // attribute.
    if (status == 4037 || status == 4038) {
        ThrowStatus(env, method, 4037);
        return nullptr;
    }
    if (status != DK_NORMAL_COMPLETION) {
        NotFound(env, method, a);
        return nullptr;
    }
    // The VR is stored before the checks below, so Java learns it even when the read is refused or
    // the attribute is empty.
    env->SetShortField(set, L.setVrCode, static_cast<jshort>(vr));
    // A range test that relies on the order of DK_VR_CODE: the four bulk types must stay next to
    // each other, from OB to OF. A new code placed between them would be refused as well.
    if (vr >= DK_VR_OB && vr <= DK_VR_OF) {
        ThrowNamed(env, "DKincompatibleVrException", method, "Not available for VRs OB, OW, OL, OF");
        return nullptr;
    }
    // Plain byte mode is limited to these six text types. The enhanced mode skips this list and
    // has its own wider test next.
    if (bytes && !enhanced && vr != DK_VR_LO && vr != DK_VR_LT && vr != DK_VR_PN && vr != DK_VR_SH && vr != DK_VR_ST &&
        vr != DK_VR_UT) {
        ThrowNamed(env, "DKincompatibleVrException", method, "toBYTEARRAY avail only for VRs PN, LO, ST, LT, SH or UT");
        return nullptr;
    }
    // Also depends on the order of the enum: the types named in the message must come no later
    // than UI.
    if (enhanced && vr > DK_VR_UI) {
        ThrowNamed(env, "DKincompatibleVrException", method,
                   "toBYTEARRAY_ENHANCED avail only for VRs PN, LO, ST, LT, SH, UT, AE, AS, CS, DA, DS, DT, IS, TM, or UI");
        return nullptr;
    }
    // An attribute without values isn't an error. It gives type 5 and null, and the library isn't
    // asked to read.
    if (count == 0) {
        env->SetIntField(set, L.setValueType, 5);
        return nullptr;
    }
    // Turns a failed read into a result for Java. 4071 is a null value and gives type 5 without an
    // exception; the three codes for a value that isn't there give DKnoSuchValueException. It
    // returns null in each case, so the branches below can return its result directly.
    auto absent = [&](int s) -> jstring {
        if (s == 4071) {
            env->SetIntField(set, L.setValueType, 5);
            return nullptr;
        }
        if (s == 4017 || s == 4063 || s == 4046) {
            ThrowNamed(env, "DKnoSuchValueException", method, "Requested value not stored");
        } else {
            ThrowFor(env, method, s, a.tag, a.code());
        }
        return nullptr;
    };
    int length = 0;
    switch (vr) {
        case DK_VR_SS:
        case DK_VR_US:
        case DK_VR_AT:
        case DK_VR_SL:
        case DK_VR_UL:
        case DK_VR_SQ: {
            int32_t value = 0;
            // SQ is read as an int because its values are item ids. AT and UL share the unsigned
            // type.
            DK_VALUE_TYPE type = vr == DK_VR_SS ? DK_TYPE_SHORTINT : vr == DK_VR_US ? DK_TYPE_USHORTINT
                                 : vr == DK_VR_SL || vr == DK_VR_SQ ? DK_TYPE_INT : DK_TYPE_UINT;
            // Eight zeroed bytes, enough for the two- and four-byte types read here.
            unsigned char raw[8] = {};
            status = ReadValue(msg, a, first, type, sizeof raw, raw, &length);
            if (status != DK_NORMAL_COMPLETION) return absent(status);
            // The two short types are widened by their own signedness: the bytes FF FF become -1
            // for SS and 65535 for US. Copying four bytes for them would take in bytes that aren't
            // part of the value. The copies go through memcpy because raw is a byte array with no
            // alignment promise.
            if (type == DK_TYPE_SHORTINT) {
                int16_t v;
                std::memcpy(&v, raw, 2);
                value = v;
            } else if (type == DK_TYPE_USHORTINT) {
                uint16_t v;
                std::memcpy(&v, raw, 2);
                value = v;
            } else {
                // The bits are taken over unchanged, so a UL or AT value above 0x7FFFFFFF shows up
                // as a negative Java int; 0xFFFFFFFF arrives as -1.
                std::memcpy(&value, raw, 4);
            }
            env->SetIntField(set, L.setInt, value);
            // Type 3 tells Java that the number in setInt is an item id and not plain data.
            env->SetIntField(set, L.setValueType, vr == DK_VR_SQ ? 3 : 2);
            return nullptr;
        }
        case DK_VR_FL: {
            float value = 0;
            status = ReadValue(msg, a, first, DK_TYPE_FLOAT, sizeof value, &value, &length);
            if (status != DK_NORMAL_COMPLETION) return absent(status);
            env->SetFloatField(set, L.setFloat, value);
            env->SetIntField(set, L.setValueType, 7);
            return nullptr;
        }
        case DK_VR_FD: {
            double value = 0;
            status = ReadValue(msg, a, first, DK_TYPE_DOUBLE, sizeof value, &value, &length);
            if (status != DK_NORMAL_COMPLETION) return absent(status);
            env->SetDoubleField(set, L.setDouble, value);
            env->SetIntField(set, L.setValueType, 1);
            return nullptr;
        }
        case DK_VR_UN: {
            // UN data is one block of bytes, so a request for the next value is refused before the
            // length is asked for.
            if (!first) {
                ThrowNamed(env, "DKincompatibleVrException", method, "UN values have only one value");
                return nullptr;
            }
            unsigned long total = 0;
            status = a.isPrivate ? DK_Get_pValue_Length(msg, a.creator.c_str(), a.group, a.element, 1, &total)
                                 : DK_Get_Value_Length(msg, a.tag, 1, &total);
            if (status != DK_NORMAL_COMPLETION) return absent(status);
            // Holds at least one byte, so that data() is usable and the size passed on isn't zero
            // when the attribute's length is 0.
            std::vector<unsigned char> data(total ? total : 1);
            status = ReadValue(msg, a, true, DK_TYPE_BUFFER, static_cast<int>(data.size()), data.data(), &length);
            if (status != DK_NORMAL_COMPLETION) return absent(status);
            // A difference between the bytes read and the stated length is logged and doesn't stop
            // the read. The Java array is sized by length, the count that the read reported.
            if (static_cast<unsigned long>(length) != total)
                DKlog_Function("J", DKLOG_WARNING, "Size of UN values (%d) not = attribute length (%d)", length,
                               static_cast<int>(total));
            jbyteArray array = env->NewByteArray(length);
            // NewByteArray returns null with an OutOfMemoryError already pending, so returning is
            // enough.
            if (!array) return nullptr;
            env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data.data()));
            env->SetObjectField(set, L.setBytes, array);
            env->SetIntField(set, L.setValueType, 4);
            return nullptr;
        }
        default: break;
    }
    // text VRs: one value is at most its attribute's length
    unsigned long total = 0;
    int s = a.isPrivate ? DK_Get_pValue_Length(msg, a.creator.c_str(), a.group, a.element, 1, &total)
                        : DK_Get_Value_Length(msg, a.tag, 1, &total);
    // Starts at 64 KB and grows for longer attributes. A total of 70000 gives 70002, which leaves
    // two spare bytes beyond the text, room for the terminating zero included. If the length can't
    // be had, the default size is used and the read below decides on success.
    size_t size = 65536;
    if (s == DK_NORMAL_COMPLETION && total + 2 > size) size = total + 2;
    std::vector<char> text(size, '\0');
    status = ReadValue(msg, a, first, DK_TYPE_STRING, static_cast<int>(size), text.data(), &length);
    if (status != DK_NORMAL_COMPLETION) return absent(status);
    if (bytes) {
        // The byte count is taken up to the terminating zero, not from length. The bytes go to
        // Java without character conversion, in the encoding in which the library returned them.
        jsize n = static_cast<jsize>(std::strlen(text.data()));
        jbyteArray array = env->NewByteArray(n);
        if (!array) return nullptr;
        env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(text.data()));
        env->SetObjectField(set, L.setBytes, array);
        env->SetIntField(set, L.setValueType, 6);
        return nullptr;
    }
    // Type 0 must be set before returning, since Java goes by the field to know that the returned
    // string is the value.
    env->SetIntField(set, L.setValueType, 0);
    return NewText(env, text.data());
}

namespace {

// Adds a value after those already there; value must point to data of the C type that type names,
// since no size is passed.
DK_STATUS WriteValue(int msg, const Attr& a, DK_VALUE_TYPE type, const void* value) {
    if (a.isPrivate) return DK_Set_Next_pValue(msg, a.creator.c_str(), a.group, a.element, type, value);
    return DK_Set_Next_Value(msg, a.tag, type, value);
}

}  // namespace

// Appends one value whose Java type is given by kind. The argument that holds it depends on kind:
// 1 uses i, 3 uses d, 10 uses f and the rest use o. Numbers are written inside the switch, while
// text kinds just fill text and share one write after it. The status is then mapped to messages
// that name the attribute's VR.
DKW_NATIVE(void, nativeDK_1Set_1Next_1Value)(JNIEnv* env, jclass, jint msg, jobject tagObject, jint kind, jint i,
                                             jobject o, jdouble d, jfloat f) {
    const char* method = "nativeDK_Set_Next_Value";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!tagObject) return ThrowNull(env, method);
    jint number = env->GetIntField(tagObject, L.tagNumber);
    auto code = static_cast<jstring>(env->GetObjectField(tagObject, L.tagPrivateCode));
    // The group is the upper half of the number and the element its lowest byte: 0x00291005 gives
    // group 0x0029 and element 0x05. The middle byte, 0x10 here, is left out of the private
    // address, as the creator code takes its place.
    Attr a(env, number, code, static_cast<jshort>(static_cast<uint32_t>(number) >> 16),
           static_cast<jbyte>(number & 0xFF));
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    int status = Info(msg, a, &vr, &count);
    // The attribute must already exist in the message, because its VR steers the conversion below.
    // Two codes keep their own status; the other failures count as not found, worded by whether
    // the tag is private.
    if (status != DK_NORMAL_COMPLETION) {
        if (status == 4037 || status == 4038) return ThrowStatus(env, method, status);
        if (a.isPrivate) {
            return ThrowNamed(env, "DKattributeNotFoundException", method,
                              Printf("Private group for \"%s\" not in message", a.creator.c_str()));
        }
        return ThrowNamed(env, "DKattributeNotFoundException", method,
                          Printf("Attribute not found for %lX", static_cast<unsigned long>(a.tag)));
    }
    const char* vrText = DKI_VRcodeToASCII(vr);
    unsigned long t = a.tag;
    // Reports a mismatch between value kind and VR and returns the verdict, so the caller can
    // leave at once. After a false result an exception is pending and no value may be written.
    auto only = [&](bool allowed, const char* what) {
        if (!allowed)
            ThrowNamed(env, "DKincompatibleVrException", method,
                       Printf("(%lX) %s may not be used with attribute's VR %s", t, what, vrText));
        return allowed;
    };
    std::string text;
    bool isText = false;
    switch (kind) {
        case 1: {
            // Small negative numbers go in as a signed short and the rest as an int: -5 and -32768
            // take the short path, while 7, 40000 and -32769 take the int path.
            if (i < 0 && i >= -32768) {
                short value = static_cast<short>(i);
                status = WriteValue(msg, a, DK_TYPE_SHORTINT, &value);
            } else {
                int value = i;
                status = WriteValue(msg, a, DK_TYPE_INT, &value);
            }
            break;
        }
        case 3:
        case 10: {
            double value = kind == 3 ? d : static_cast<double>(f);
            // IS holds whole numbers as text, so 12.5 is refused before anything is written. NaN
            // is refused too, since it compares unequal to itself.
            if (vr == DK_VR_IS && value != std::floor(value))
                return ThrowNamed(env, "DKinvalidValueForVrWarning", method,
                                  Printf("(%lX) Warning: invalid value for VR %s", t, vrText));
            if (vr == DK_VR_IS) {
                // Formatted without decimals or exponent, so 12.0 becomes "12" and goes through
                // the text write below.
                text = Printf("%.0f", value);
                isText = true;
            } else if (kind == 3) {
                status = WriteValue(msg, a, DK_TYPE_DOUBLE, &value);
            } else {
                // Writes the original float, not the widened copy in value, which just served the
                // IS test.
                status = WriteValue(msg, a, DK_TYPE_FLOAT, &f);
            }
            break;
        }
        case 4:
        case 5: {
            // The VR test comes before the null test, so a null array for a wrong VR is reported
            // as a VR mismatch. Kind 4 accepts the six text types that the plain byte mode of
            // nativeGetValue can read back; kind 5 accepts PN alone.
            if (kind == 4 && !only(vr == DK_VR_LO || vr == DK_VR_LT || vr == DK_VR_PN || vr == DK_VR_SH ||
                                       vr == DK_VR_ST || vr == DK_VR_UT,
                                   "Byte array"))
                return;
            if (kind == 5 && !only(vr == DK_VR_PN, "DKpersonName")) return;
            if (!o) return ThrowNull(env, method);
            auto array = static_cast<jbyteArray>(o);
            jsize n = env->GetArrayLength(array);
            text.assign(static_cast<size_t>(n), '\0');
            // The bytes are copied as they are, with no conversion from Java's characters, so the
            // caller must already have put them in the encoding that the message uses. The string
            // is sized first because the region call writes straight into it.
            env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(text.data()));
            isText = true;
            break;
        }
        case 2:
        case 6:
        case 7:
        case 8:
        case 9: {
            // Kind 2 is an ordinary string and has no VR test of its own. The date, time and age
            // kinds are tied to one VR each. Their value must reach this code as a String, because
            // o is cast to jstring.
            if (kind == 6 && !only(vr == DK_VR_DA, "DKdate")) return;
            if (kind == 7 && !only(vr == DK_VR_DT, "DKdateTime")) return;
            if (kind == 8 && !only(vr == DK_VR_TM, "DKtime")) return;
            if (kind == 9 && !only(vr == DK_VR_AS, "DKage")) return;
            if (!o) return ThrowNull(env, method);
            text = JavaText(env, static_cast<jstring>(o), 0);
            isText = true;
            break;
        }
        // An unknown kind leaves here; otherwise status would still hold the success of the lookup
        // and the call would seem to have worked.
        default: return ThrowNamed(env, "DKillegalArgumentException", method, Printf("Invalid value kind %d", kind));
    }
    // Shared write for the text kinds. No length is passed, so the library relies on the
    // terminating zero that c_str() guarantees.
    if (isText) status = WriteValue(msg, a, DK_TYPE_STRING, text.c_str());
    // These cases repeat codes that ThrowFor knows, in order to add the VR's name to the text.
    // 4045 has no case there, so this is where it gets its exception class.
    switch (status) {
        case DK_NORMAL_COMPLETION: return;
        case 4022:
            return ThrowNamed(env, "DKincompatibleVrException", method,
                              Printf("(%lX) Value incompatible with attribute's VR %s", t, vrText));
        case 4027:
            return ThrowNamed(env, "DKinvalidCharsInValueWarning", method,
                              Printf("(%lX) Warning: invalid chars in value for VR %s", t, vrText));
        case 4045:
            return ThrowNamed(env, "DKinvalidValueForVrWarning", method,
                              Printf("(%lX) Warning: invalid value for VR %s", t, vrText));
        case 4092:
            return ThrowNamed(env, "DKvalueOutOfRangeException", method,
                              Printf("(%lX) Value out of range for numeric VR %s", t, vrText));
        default: ThrowFor(env, method, status, a.tag, a.code());
    }
}

namespace {

// Reads number and private code from a Java tag and splits the number as nativeDK_Set_Next_Value
// does. The tag object must not be null; both callers test it first.
Attr TagAttr(JNIEnv* env, jobject tagObject) {
    jint number = env->GetIntField(tagObject, L.tagNumber);
    auto code = static_cast<jstring>(env->GetObjectField(tagObject, L.tagPrivateCode));
    return Attr(env, number, code, static_cast<jshort>(static_cast<uint32_t>(number) >> 16),
                static_cast<jbyte>(number & 0xFF));
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Set_1Next_1Value_1To_1NULL)(JNIEnv* env, jclass, jint msg, jobject tagObject) {
    const char* method = "nativeDK_Set_Next_Value_To_NULL";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!tagObject) return ThrowNull(env, method);
    Attr a = TagAttr(env, tagObject);
    int status = a.isPrivate ? DK_Set_Next_pValue_To_NULL(msg, a.creator.c_str(), a.group, a.element)
                             : DK_Set_Next_Value_To_NULL(msg, a.tag);
    // For this call 4037 is reported as a missing attribute, unlike in the structured-report
    // natives, where the same code becomes a state violation.
    if (status == 4037) return ThrowNamed(env, "DKattributeNotFoundException", method, "Attribute not in set");
    ThrowFor(env, method, status, a.tag, a.code());
}

// Works like the NULL variant but calls the library's empty operation. The two states differ for
// readers: nativeGetNumValues counts a null value as one, while no values gives 0.
DKW_NATIVE(void, nativeDK_1Set_1Value_1To_1Empty)(JNIEnv* env, jclass, jint msg, jobject tagObject) {
    const char* method = "nativeDK_Set_Value_To_Empty";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!tagObject) return ThrowNull(env, method);
    Attr a = TagAttr(env, tagObject);
    int status = a.isPrivate ? DK_Set_pValue_To_Empty(msg, a.creator.c_str(), a.group, a.element)
                             : DK_Set_Value_To_Empty(msg, a.tag);
    if (status == 4037) return ThrowNamed(env, "DKattributeNotFoundException", method, "Attribute not in set");
    ThrowFor(env, method, status, a.tag, a.code());
}

DKW_NATIVE(jlong, nativeDK_1Get_1Value_1Length)(JNIEnv* env, jclass, jint msg, jint tag, jint valueNumber) {
    const char* method = "nativeDK_Get_Value_Length";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    unsigned long length = 0;
    int status = DK_Get_Value_Length(msg, static_cast<uint32_t>(tag), valueNumber, &length);
    // Replaces ThrowFor's general callback text with one that says what was being asked. The
    // length returned after a throw isn't seen by Java.
    if (status == 4006) ThrowNamed(env, "DKcallbackCannotComplyException", method, "Could not get length from callback");
    else ThrowFor(env, method, status, static_cast<uint32_t>(tag));
    return static_cast<jlong>(length);
}

DKW_NATIVE(jlong, nativeDK_1Get_1pValue_1Length)(JNIEnv* env, jclass, jint msg, jstring code, jshort group,
                                                 jbyte element, jint valueNumber) {
    const char* method = "nativeDK_Get_pValue_Length";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    if (!code) {
        ThrowNull(env, method);
        return 0;
    }
    Attr a(env, 0, code, group, element);
    unsigned long length = 0;
    int status = DK_Get_pValue_Length(msg, a.creator.c_str(), a.group, a.element, valueNumber, &length);
    if (status == 4006) ThrowNamed(env, "DKcallbackCannotComplyException", method, "Could not get length from callback");
    else ThrowFor(env, method, status, a.tag, a.code());
    return static_cast<jlong>(length);
}

// ---- attribute descriptions ----

namespace {

// Fills DKtag, DKdataElement and DKattribute for one attribute of a message.
void Describe(JNIEnv* env, int msg, uint32_t tag, DK_VR_CODE vr, int count, jobject tagObject, jobject element,
              jobject attribute) {
    uint16_t group = static_cast<uint16_t>(tag >> 16);
    std::string creator;
    // Elements up to 0x00FF of a private group have no block byte and so no creator; they are
    // treated like standard tags here.
    if (IsPrivateGroup(group) && (tag & 0xFF00) != 0) {
        // the creator of block bb lives in (gggg,00bb)
        char buffer[256] = {};
        // Moves the block byte down into the element: for 0x00291005 the block is 0x10, so the
        // creator is read from 0x00290010.
        uint32_t creatorTag = (tag & 0xFFFF0000u) | ((tag >> 8) & 0xFF);
        // A missing creator element is replaced by a fixed text instead of an error, so creator is
        // still not empty and the tag goes on being handled as private.
        creator = DK_Get_Value_To_String(msg, creatorTag, sizeof buffer, buffer) == DK_NORMAL_COMPLETION
                      ? buffer
                      : "Creator Code Not In Msg";
    }
    if (tagObject) {
        env->SetIntField(tagObject, L.tagNumber, static_cast<jint>(tag));
        jstring code = creator.empty() ? nullptr : NewText(env, creator.c_str());
        // Written for standard tags as well, as null, so that an object used again for the next
        // attribute doesn't keep the creator of an earlier private one.
        env->SetObjectField(tagObject, L.tagPrivateCode, code);
    }
    if (element) {
        char name[256] = "";
        // A scratch copy: the dictionary may write its own VR here, but Java is given vr, the type
        // that the attribute has in the message.
        int dictVr = vr;
        uint16_t vmLow = 1, vmHigh = 1;
        // The block byte is cleared for private tags, since the block number can differ between
        // messages while the dictionary goes by creator: 0x00291005 is looked up as 0x00290005. A
        // tag that isn't found is no error; it just makes standard false.
        bool standard = DKI_Get_Dictionary_Info(creator.empty() ? tag : (tag & 0xFFFF00FFu),
                                                creator.empty() ? nullptr : creator.c_str(), &dictVr, &vmLow, &vmHigh,
                                                name, sizeof name) == DK_NORMAL_COMPLETION;
        jstring text = NewText(env, name);
        if (!text) {
            DKlog_Function("J", DKLOG_ERROR, "NewStringUTF");
            return;
        }
        env->SetObjectField(element, L.deName, text);
        if (tagObject) env->SetObjectField(element, L.deTag, tagObject);
        env->SetShortField(element, L.deVmLow, static_cast<jshort>(vmLow));
        // 255 is translated to the largest Java short; other limits are copied.
        // nativeDKI_Get_Dictionary_Info follows the same rule, so both ways of filling an element
        // agree.
        env->SetShortField(element, L.deVmHigh, vmHigh == 255 ? L.shortMax : static_cast<jshort>(vmHigh));
        env->SetObjectField(element, L.deVr, VrObject(env, vr));
        // True needs both a dictionary hit and no creator, so a known private attribute still
        // counts as nonstandard.
        env->SetBooleanField(element, L.deStandard, standard && creator.empty() ? JNI_TRUE : JNI_FALSE);
    }
    if (attribute) {
        env->SetIntField(attribute, L.atNumValues, count);
        // Linked just when the caller passed an element; otherwise the attribute keeps the one it
        // had.
        if (element) env->SetObjectField(attribute, L.atElement, element);
    }
}

// Which attribute AttributeNative fetches: the one named by the tag object, or one found by
// position in the message.
enum class Walk { Tag, First, Next, Last };

// Common body of the four attribute natives: it finds the attribute as walk says, turns failures
// into exceptions and lets Describe fill the Java objects. Each object may be null and is then
// skipped, except that Walk::Tag needs tagObject as input. The position is kept by the library per
// message id, so a Next depends on the First or Next before it.
void AttributeNative(JNIEnv* env, const char* method, Walk walk, int msg, jobject tagObject, jobject element,
                     jobject attribute) {
    Guard guard(env, method);
    if (!guard.ok()) return;
    uint32_t tag = 0;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    int status;
    switch (walk) {
        case Walk::Tag:
            if (!tagObject) return ThrowNull(env, method);
            tag = static_cast<uint32_t>(env->GetIntField(tagObject, L.tagNumber));
            status = DK_Get_Attribute_Info(msg, tag, &vr, &count);
            break;
        case Walk::First: status = DK_Get_First_Attribute(msg, &tag, &vr, &count); break;
        case Walk::Next: status = DK_Get_Next_Attribute(msg, &tag, &vr, &count); break;
        case Walk::Last:
            // The last attribute is found by walking from the start, so the cost grows with the
            // size of the message. It uses the same first and next calls as the other modes, so a
            // walk in progress on this message loses its place.
            status = DK_Get_First_Attribute(msg, &tag, &vr, &count);
            if (status == DK_NORMAL_COMPLETION) {
                // The loop reads into copies and takes them over after a success, so the call that
                // ends the walk can't disturb the last good tag, VR and count.
                uint32_t t = tag;
                DK_VR_CODE v = vr;
                int c = count;
                while (DK_Get_Next_Attribute(msg, &t, &v, &c) == DK_NORMAL_COMPLETION) {
                    tag = t;
                    vr = v;
                    count = c;
                }
            }
            break;
    }
    // Running out of attributes means the set is empty, unless the caller was stepping with Next;
    // then it's the ordinary end of the walk and gets its own text.
    if (status == DK_MESSAGE_EMPTY || (status == DK_NO_MORE_ATTRIBUTES && walk != Walk::Next))
        return ThrowJava(env, "java/util/NoSuchElementException", method, "Attribute Set is empty");
    if (status == DK_NO_MORE_ATTRIBUTES)
        return ThrowJava(env, "java/util/NoSuchElementException", method, "No more attributes in set");
    if (status != DK_NORMAL_COMPLETION) return ThrowFor(env, method, status, tag);
    Describe(env, msg, tag, vr, count, tagObject, element, attribute);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Get_1Attribute)(JNIEnv* env, jclass, jint msg, jobject t, jobject e, jobject a) {
    AttributeNative(env, "nativeDK_Get_Attribute", Walk::Tag, msg, t, e, a);
}
DKW_NATIVE(void, nativeDK_1Get_1First_1Attribute)(JNIEnv* env, jclass, jint msg, jobject t, jobject e, jobject a) {
    AttributeNative(env, "nativeDK_Get_First_Attribute", Walk::First, msg, t, e, a);
}
DKW_NATIVE(void, nativeDK_1Get_1Next_1Attribute)(JNIEnv* env, jclass, jint msg, jobject t, jobject e, jobject a) {
    AttributeNative(env, "nativeDK_Get_Next_Attribute", Walk::Next, msg, t, e, a);
}
DKW_NATIVE(void, nativeDK_1Get_1Last_1Attribute)(JNIEnv* env, jclass, jint msg, jobject t, jobject e, jobject a) {
    AttributeNative(env, "nativeDK_Get_Last_Attribute", Walk::Last, msg, t, e, a);
}

// Looks up a tag without needing a message. An unknown tag isn't an exception: it gives false and
// leaves element untouched, so the caller must check the result before reading the fields.
DKW_NATIVE(jboolean, nativeDKI_1Get_1Dictionary_1Info)(JNIEnv* env, jclass, jobject element, jint tag, jstring code) {
    const char* method = "nativeDKI_Get_Dictionary_Info";
    Guard guard(env, method);
    if (!guard.ok()) return JNI_FALSE;
    if (!element) {
        ThrowNull(env, method);
        return JNI_FALSE;
    }
    std::string creator = code ? JavaText(env, code, 256) : std::string();
    char name[256] = "";
    int vr = DK_VR_UN;
    uint16_t vmLow = 0, vmHigh = 0;
    if (DKI_Get_Dictionary_Info(static_cast<uint32_t>(tag), code ? creator.c_str() : nullptr, &vr, &vmLow, &vmHigh, name,
                                sizeof name) != DK_NORMAL_COMPLETION)
        return JNI_FALSE;
    env->SetObjectField(element, L.deName, NewText(env, name));
    env->SetShortField(element, L.deVmLow, static_cast<jshort>(vmLow));
    env->SetShortField(element, L.deVmHigh, vmHigh == 255 ? L.shortMax : static_cast<jshort>(vmHigh));
    // Here the VR comes from the dictionary, as there is no message attribute to ask; Describe
    // reports the attribute's own VR instead.
    env->SetObjectField(element, L.deVr, VrObject(env, vr));
    // Standard simply means that no private code was given, since a failed lookup has already
    // returned.
    env->SetBooleanField(element, L.deStandard, code ? JNI_FALSE : JNI_TRUE);
    return JNI_TRUE;
}

// ---- transfer syntaxes and services ----

namespace {

// Fills the Java transfer syntax from its id. The UID comes from the caller, because one path gets
// it from the library and the other already has it from Java. An id without a name gets a fixed
// text, so the name isn't blank.
void FillSyntax(JNIEnv* env, jobject ts, int id, const char* uid) {
    int explicitVR = 0, byteOrder = 0, encapsulated = 0;
    DKI_GetSyntaxParmsForEnum(id, &explicitVR, &byteOrder, &encapsulated);
    const char* name = DKI_GetNameForSyntax(id);
    env->SetShortField(ts, L.tsId, static_cast<jshort>(id));
    env->SetObjectField(ts, L.tsUid, NewText(env, uid));
    env->SetObjectField(ts, L.tsName, NewText(env, name && *name ? name : "Unspecified Name"));
    env->SetBooleanField(ts, L.tsExplicit, explicitVR ? JNI_TRUE : JNI_FALSE);
    env->SetBooleanField(ts, L.tsBigEndian, byteOrder == DK_BIG_ENDIAN ? JNI_TRUE : JNI_FALSE);
    env->SetBooleanField(ts, L.tsEncapsulated, encapsulated ? JNI_TRUE : JNI_FALSE);
}

}  // namespace

DKW_NATIVE(void, nativeGetTransferSyntaxInfoFromId)(JNIEnv* env, jclass, jobject ts, jshort id) {
    const char* method = "nativeGetTransferSyntaxInfoFromId";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!ts) return ThrowNull(env, method);
    char uid[80] = "";
    int status = DK_Get_Transfer_Syntax_From_Enum(SyntaxArg(id), uid, sizeof uid);
    if (status != DK_NORMAL_COMPLETION) {
        // Ids from 100 to 130 are accepted even when the library has no UID for them; they are
        // filled in with an empty one. So 4044 for id 105 passes, while 4044 for id 99, or another
        // failure for 105, is an illegal argument. The buffer is cleared again in case the failed
        // call wrote to it.
        if (status == 4044 && id >= 100 && id <= 130) uid[0] = '\0';
        else return ThrowNamed(env, "DKillegalArgumentException", method, "id argument is invalid");
    }
    FillSyntax(env, ts, id, uid);
}

DKW_NATIVE(void, nativeGetTransferSyntaxInfoFromUid)(JNIEnv* env, jclass, jobject ts, jstring uid) {
    const char* method = "nativeGetTransferSyntaxInfoFromUid";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!ts || !uid) return ThrowNull(env, method);
    std::string text = JavaText(env, uid, 80);
    TRANSFER_SYNTAX id = IMPLICIT_LITTLE_ENDIAN;
    if (DK_Get_Enum_From_Transfer_Syntax(text.c_str(), &id) != DK_NORMAL_COMPLETION)
        return ThrowNamed(env, "DKillegalArgumentException", method, "uid argument is invalid");
    FillSyntax(env, ts, id, text.c_str());
}

namespace {

// Copies a service entry into the Java object. Callers must have ruled out a null entry, since it
// is read at once.
void FillSop(JNIEnv* env, jobject sop, const DKI_SOPEntry* entry) {
    env->SetIntField(sop, L.scNumber, entry->number);
    env->SetObjectField(sop, L.scServiceName, NewText(env, entry->name));
    env->SetObjectField(sop, L.scUid, NewText(env, entry->uid));
    bool meta = entry->type == DK_SERVICE_TYPE_META;
    env->SetCharField(sop, L.scType, meta ? 'M' : 'B');
    // A service that isn't of the meta type gets an array of length 0 instead of null, so Java can
    // loop over the list without a test.
    int members = meta ? entry->includedCount : 0;
    jintArray list = env->NewIntArray(members);
    if (list && members) env->SetIntArrayRegion(list, 0, members, reinterpret_cast<const jint*>(entry->included));
    env->SetObjectField(sop, L.scMetaList, list);
}

}  // namespace

DKW_NATIVE(void, nativeDKI_1GetSOPEntryByName)(JNIEnv* env, jclass, jobject sop, jstring name) {
    const char* method = "nativeDKI_GetSOPEntryByName";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!sop || !name) return ThrowNull(env, method);
    std::string text = JavaText(env, name, 256);
    const DKI_SOPEntry* entry = DKI_GetSOPEntryByName(text.c_str());
    // A null entry is how these lookups say not found; there is no status code to translate, so
    // the message is built from the requested key.
    if (!entry) return ThrowNamed(env, "DKnoSuchServiceException", method, text + " is not configured");
    FillSop(env, sop, entry);
}

DKW_NATIVE(void, nativeDKI_1GetSOPEntryByUid)(JNIEnv* env, jclass, jobject sop, jstring uid) {
    const char* method = "nativeDKI_GetSOPEntryByUid";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!sop || !uid) return ThrowNull(env, method);
    std::string text = JavaText(env, uid, 80);
    const DKI_SOPEntry* entry = DKI_GetSOPEntryByUID(text.c_str());
    if (!entry) return ThrowNamed(env, "DKnoSuchServiceException", method, text + " is not configured");
    FillSop(env, sop, entry);
}

DKW_NATIVE(void, nativeDKI_1GetSOPEntryByNumber)(JNIEnv* env, jclass, jobject sop, jint number) {
    const char* method = "nativeDKI_GetSOPEntryByNumber";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!sop) return ThrowNull(env, method);
    const DKI_SOPEntry* entry = DKI_GetSOPEntryByNumber(number);
    if (!entry) return ThrowNamed(env, "DKnoSuchServiceException", method, Printf("service Number %d is not configured", number));
    FillSop(env, sop, entry);
}

// ---- applications and versions ----

DKW_NATIVE(jint, nativeDK_1Register_1Application)(JNIEnv* env, jclass, jstring title) {
    const char* method = "nativeDK_Register_Application";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    if (!title) {
        ThrowNull(env, method);
        return -1;
    }
    int id = -1;
    ThrowFor(env, method, DK_Register_Application(&id, JavaText(env, title, 256).c_str()));
    return id;
}

DKW_NATIVE(void, nativeDK_1Release_1Application)(JNIEnv* env, jclass, jint app) {
    const char* method = "nativeDK_Release_Application";
    Guard guard(env, method);
    if (!guard.ok()) return;
    // The release call takes the address of an id, so it gets a local copy; the number held by
    // Java stays as it was and has to be dropped there.
    int id = app;
    ThrowFor(env, method, DK_Release_Application(&id));
}

DKW_NATIVE(jstring, nativeDK_1Get_1Version_1String)(JNIEnv* env, jclass) {
    const char* method = "nativeDK_Get_Version_String";
    Guard guard(env, method);
    if (!guard.ok()) return nullptr;
    char buffer[256] = "";
    int status = DK_Get_Version_String(sizeof buffer, buffer);
    if (status != DK_NORMAL_COMPLETION) {
        ThrowStatus(env, method, status);
        return nullptr;
    }
    return NewText(env, buffer);
}

DKW_NATIVE(jint, nativeDK_1Get_1Int_1Config_1Value)(JNIEnv* env, jclass, jint parm) {
    const char* method = "nativeDK_Get_Int_Config_Value";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int value = 0;
    ThrowFor(env, method, DK_Get_Int_Config_Value(static_cast<DkIntParm>(parm), &value));
    return value;
}

DKW_NATIVE(void, nativeDK_1Set_1Message_1Callbacks)(JNIEnv* env, jclass, jint app, jint msg) {
    const char* method = "nativeDK_Set_Message_Callbacks";
    Guard guard(env, method);
    if (guard.ok()) ThrowFor(env, method, DK_Set_Message_Callbacks(app, msg));
}

// ---- validation ----

namespace {

// Success comes in two codes here, as a valid message has a status of its own. A failed validation
// becomes an exception object built with the status, while the findings are fetched separately
// through ValidateError.
void Validate(JNIEnv* env, const char* method, int status) {
    if (status == DK_NORMAL_COMPLETION || status == DK_MESSAGE_VALIDATES) return;
    if (status == 4052) return ThrowNamed(env, "DKmessageInfoFileError", method, "Detected problem with message info file");
    if (status == DK_DOES_NOT_VALIDATE) {
        jobject e = env->NewObject(L.doesNotValidate, L.doesNotValidateInit, status);
        // A null object means that building it failed and left its own exception pending, so there
        // is nothing to throw.
        if (e) env->Throw(static_cast<jthrowable>(e));
        return;
    }
    ThrowFor(env, method, status);
}

// Copies one validation finding into the Java object and returns true, or returns false when there
// is none left. Java calls it repeatedly until it gets false.
jboolean ValidateError(JNIEnv* env, const char* method, int msg, jobject out) {
    Guard guard(env, method);
    if (!guard.ok()) return JNI_FALSE;
    if (!out) {
        ThrowNull(env, method);
        return JNI_FALSE;
    }
    DK_Validation_Error* error = nullptr;
    int status = DK_Get_Next_Validate_Error(msg, &error);
    // The end of the list is a normal answer and is tested before the error codes. The null test
    // protects the reads through error below.
    if (status == DK_END_OF_LIST || !error) return JNI_FALSE;
    if (status != DK_NORMAL_COMPLETION) {
        ThrowFor(env, method, status);
        return JNI_FALSE;
    }
    jobject tag = env->NewObject(L.tag, L.tagInit, static_cast<jint>(error->tag));
    // A finding can belong to the message itself or to an item nested in it. It counts as an
    // item's when its object id differs from msg and the library still knows that object; the flag
    // also tells DataSetObject which kind of Java object to provide.
    bool item = error->object_id != msg && DKI_msgObjPtr(error->object_id) && error->object_id != msg;
    env->SetObjectField(out, L.veTag, tag);
    env->SetObjectField(out, L.veDataset, DataSetObject(env, error->object_id, item));
    env->SetIntField(out, L.veId, error->object_id);
    env->SetBooleanField(out, L.veIsItem, item ? JNI_TRUE : JNI_FALSE);
    env->SetIntField(out, L.veValueNumber, error->value_number);
    // Library codes such as 4031 fit into a Java short, so the cast loses nothing for that range.
    // The text for the same status follows as the description.
    env->SetShortField(out, L.veNumber, static_cast<jshort>(error->status));
    env->SetObjectField(out, L.veDescription, NewText(env, DK_Error_Message(error->status)));
    return JNI_TRUE;
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Validate_1Message)(JNIEnv* env, jclass, jint msg, jint level) {
    const char* method = "nativeDK_Validate_Message";
    Guard guard(env, method);
    if (!guard.ok()) return;
    // The library wants a place for an error pointer, but it isn't used here; Java reads the
    // findings later with the validate-error natives.
    DK_Validation_Error* error = nullptr;
    Validate(env, method, DK_Validate_Message(msg, &error, level));
}

DKW_NATIVE(void, nativeDK_1Validate_1Attribute)(JNIEnv* env, jclass, jint msg, jint tag, jint level) {
    const char* method = "nativeDK_Validate_Attribute";
    Guard guard(env, method);
    if (!guard.ok()) return;
    DK_Validation_Error* error = nullptr;
    Validate(env, method, DK_Validate_Attribute(msg, static_cast<uint32_t>(tag), &error, level));
}

DKW_NATIVE(jboolean, nativeDK_1Get_1First_1Validate_1Error)(JNIEnv* env, jclass, jint msg, jobject out) {
    return ValidateError(env, "nativeDK_Get_First_Validate_Error", msg, out);
}

DKW_NATIVE(jboolean, nativeDK_1Get_1Next_1Validate_1Error)(JNIEnv* env, jclass, jint msg, jobject out) {
    return ValidateError(env, "nativeDK_Get_Next_Validate_Error", msg, out);
}
