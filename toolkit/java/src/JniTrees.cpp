// Natives for DICOMDIR directory models and structured-report content trees.
#include "JniSupport.h"

using namespace dicora;
using namespace dicora::jni;

namespace {

// Copies one directory position into the Java object handed in by the walk natives. A null out
// makes this a no-op, so callers need no check of their own. An entity below 0 leaves msEntityId
// as it was. With root set, the id also goes into msRootEntityId; calls without root leave that
// field alone, so an object carried down the tree keeps the root it started from.
void Position(JNIEnv* env, jobject out, int entity, int record, const char* name, int isLast, bool root) {
    if (!out) return;
    if (entity >= 0) env->SetIntField(out, L.msEntityId, entity);
    if (root) env->SetIntField(out, L.msRootEntityId, entity);
    env->SetIntField(out, L.msItemId, record);
    env->SetIntField(out, L.msIsLast, isLast);
    // A null text leaves msItemName with its earlier value; the number fields have already been
    // set by then.
    jstring text = NewText(env, name);
    if (text) env->SetObjectField(out, L.msItemName, text);
}

// Settles two codes here before ThrowFor sees them. 4104 gets the lower-record message in any
// call. 4105 gets it just when lower is set, as when adding an entity; otherwise it falls through
// to ThrowFor, which blames the record type itself. Normal completion makes ThrowFor return
// without throwing, so callers may pass a status unchecked. The id travels in ThrowFor's tag slot,
// where 4100 prints it in decimal.
void DirStatus(JNIEnv* env, const char* method, int status, int id, bool lower = false) {
    if (status == 4105 && lower)
        return ThrowNamed(env, "DKinvalidDirRecordTypeException", method, "Invalid lower record type for directory record");
    if (status == 4104)
        return ThrowNamed(env, "DKinvalidDirRecordTypeException", method, "Invalid lower record type for directory record");
    ThrowFor(env, method, status, static_cast<uint32_t>(id));
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Dir_1Root_1Entity)(JNIEnv* env, jclass, jint dir, jobject out) {
    const char* method = "nativeDK_Dir_Root_Entity";
    Guard guard(env, method);
    if (!guard.ok()) return;
    // These defaults describe an empty position: if the call succeeds without writing them, Java
    // sees record -1 flagged as last.
    int entity = -1, record = -1, isLast = 1;
    char* name = nullptr;
    int status = DK_Dir_Root_Entity(dir, &entity, &record, &name, &isLast);
    // A failed call returns before Position, so the caller's object keeps its old position when
    // the exception arrives.
    if (status != DK_NORMAL_COMPLETION) return DirStatus(env, method, status, entity);
    Position(env, out, entity, record, name, isLast, true);
}

DKW_NATIVE(void, nativeDK_1Dir_1First_1Record)(JNIEnv* env, jclass, jint dir, jint entity, jobject out) {
    const char* method = "nativeDK_Dir_First_Record";
    Guard guard(env, method);
    if (!guard.ok()) return;
    int record = -1, isLast = 1;
    char* name = nullptr;
    int status = DK_Dir_First_Record(dir, entity, &record, &name, &isLast);
    if (status != DK_NORMAL_COMPLETION) return DirStatus(env, method, status, entity);
    Position(env, out, entity, record, name, isLast, false);
}

DKW_NATIVE(void, nativeDK_1Dir_1Next_1Record)(JNIEnv* env, jclass, jint dir, jint entity, jobject out) {
    const char* method = "nativeDK_Dir_Next_Record";
    Guard guard(env, method);
    if (!guard.ok()) return;
    int record = -1, isLast = 1;
    char* name = nullptr;
    int status = DK_Dir_Next_Record(dir, entity, &record, &name, &isLast);
    if (status != DK_NORMAL_COMPLETION) return DirStatus(env, method, status, entity);
    Position(env, out, entity, record, name, isLast, false);
}

// Steps down a level: it takes a record and gets back an entity together with a record id in it,
// which Position stores as the current item. Passing false for root keeps msRootEntityId unchanged
// while both other ids move on.
DKW_NATIVE(void, nativeDK_1Dir_1Next_1Entity)(JNIEnv* env, jclass, jint dir, jint record, jobject out) {
    const char* method = "nativeDK_Dir_Next_Entity";
    Guard guard(env, method);
    if (!guard.ok()) return;
    int entity = -1, first = -1, isLast = 1;
    char* name = nullptr;
    int status = DK_Dir_Next_Entity(dir, record, &entity, &first, &name, &isLast);
    if (status != DK_NORMAL_COMPLETION) return DirStatus(env, method, status, record);
    Position(env, out, entity, first, name, isLast, false);
}

DKW_NATIVE(jint, nativeDK_1Dir_1Root_1Count)(JNIEnv* env, jclass, jint dir) {
    const char* method = "nativeDK_Dir_Root_Count";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int count = 0;
    // Throwing through JNI just marks an exception as pending and C++ runs on, so the return below
    // is still reached. Java ignores the returned number in that case.
    DirStatus(env, method, DK_Dir_Root_Count(dir, &count), dir);
    return count;
}

DKW_NATIVE(jint, nativeDK_1Dir_1Entity_1Count)(JNIEnv* env, jclass, jint dir, jint entity) {
    const char* method = "nativeDK_Dir_Entity_Count";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int count = 0;
    DirStatus(env, method, DK_Dir_Entity_Count(dir, entity, &count), entity);
    return count;
}

DKW_NATIVE(jint, nativeDK_1Dir_1Item_1Count)(JNIEnv* env, jclass, jint dir, jint record) {
    const char* method = "nativeDK_Dir_Item_Count";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int count = 0;
    DirStatus(env, method, DK_Dir_Item_Count(dir, record, &count), record);
    return count;
}

DKW_NATIVE(jint, nativeDK_1Dir_1Add_1Record)(JNIEnv* env, jclass, jint dir, jint entity, jstring name) {
    const char* method = "nativeDK_Dir_Add_Record";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    if (!name) {
        ThrowNull(env, method);
        return -1;
    }
    int record = -1;
    // The string made by JavaText is a temporary that lives until the end of this full statement,
    // so its c_str() stays valid during the library call. Splitting the statement and keeping the
    // bare pointer would leave it dangling.
    DirStatus(env, method, DK_Dir_Add_Record(dir, entity, JavaText(env, name, 256).c_str(), &record), entity);
    return record;
}

DKW_NATIVE(jint, nativeDK_1Dir_1Add_1Entity)(JNIEnv* env, jclass, jint dir, jint parent, jstring name, jobject out) {
    const char* method = "nativeDK_Dir_Add_Entity";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    if (!name) {
        ThrowNull(env, method);
        return -1;
    }
    int entity = -1, first = -1;
    // Kept in a named string because the text is needed twice, once for the library call and again
    // for Position after it.
    std::string text = JavaText(env, name, 256);
    int status = DK_Dir_Add_Entity(dir, parent, text.c_str(), &entity, &first);
    if (status != DK_NORMAL_COMPLETION) {
        // The true argument makes 4105 read as a wrong lower record type, since the record being
        // created sits below parent.
        DirStatus(env, method, status, parent, true);
        return -1;
    }
    // The new entity holds just the record created with it, so that record is reported as last
    // without asking the library.
    Position(env, out, entity, first, text.c_str(), 1, false);
    return entity;
}

// Builds a native that takes a directory and a record and returns nothing. The call argument is
// pasted into the body, so it can name dir and record, and it sits behind the guard test, so the
// library isn't reached when the guard refuses.
#define DKW_DIR_CALL(jname, cname, call)                                          \
    DKW_NATIVE(void, jname)(JNIEnv * env, jclass, jint dir, jint record) {        \
        Guard guard(env, cname);                                                  \
        if (guard.ok()) DirStatus(env, cname, call, record);                      \
    }
DKW_DIR_CALL(nativeDK_1Dir_1Delete_1Record, "nativeDK_Dir_Delete_Record", DK_Dir_Delete_Record(dir, record))
DKW_DIR_CALL(nativeDK_1Dir_1Delete_1Referenced_1Entity, "nativeDK_Dir_Delete_Referenced_Entity",
             DK_Dir_Delete_Referenced_Entity(dir, record))
DKW_DIR_CALL(nativeDK_1Dir_1Remove_1Ref_1MRDR, "nativeDK_Dir_Remove_Ref_MRDR", DK_Dir_Remove_Ref_MRDR(dir, record))
#undef DKW_DIR_CALL

DKW_NATIVE(jint, nativeDK_1Dir_1Open_1MRDR)(JNIEnv* env, jclass, jint dir, jint record, jstring name) {
    const char* method = "nativeDK_Dir_Open_MRDR";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    int mrdr = -1;
    // A null name is passed on as a null pointer here, where the add calls throw instead. The
    // temporary string lasts until the whole statement ends, which covers the call.
    DirStatus(env, method, DK_Dir_Open_MRDR(dir, record, name ? JavaText(env, name, 256).c_str() : nullptr, &mrdr), record);
    return mrdr;
}

DKW_NATIVE(void, nativeDK_1Dir_1Reference_1MRDR)(JNIEnv* env, jclass, jint dir, jint record, jint mrdr) {
    const char* method = "nativeDK_Dir_Reference_MRDR";
    Guard guard(env, method);
    if (guard.ok()) DirStatus(env, method, DK_Dir_Reference_MRDR(dir, record, mrdr), record);
}

// ---- structured reports ----

namespace {

// Maps three codes to a state violation carrying the library's own text. ThrowFor does the same
// for 4116 and 4117 but has no case for 4037, so that code must be caught here to get this
// exception class.
void SrStatus(JNIEnv* env, const char* method, int status) {
    if (status == 4037 || status == 4116 || status == 4117)
        return ThrowNamed(env, "DKstateViolationException", method, DK_Error_Message(static_cast<DK_STATUS>(status)));
    ThrowFor(env, method, status);
}

}  // namespace

// Same pattern as the directory macro, with one id as the sole argument; call must refer to it as
// id.
#define DKW_SR_CALL(jname, cname, call)                          \
    DKW_NATIVE(void, jname)(JNIEnv * env, jclass, jint id) {      \
        Guard guard(env, cname);                                  \
        if (guard.ok()) SrStatus(env, cname, call);               \
    }
DKW_SR_CALL(nativeDK_1Message_1To_1SR, "nativeDK_Message_To_SR", DK_Message_To_SR(id))
DKW_SR_CALL(nativeDK_1SR_1To_1Message, "nativeDK_SR_To_Message", DK_SR_To_Message(id))
DKW_SR_CALL(nativeDK_1SR_1Delete_1Child, "nativeDK_SR_Delete_Child", DK_SR_Delete_Child(id))
#undef DKW_SR_CALL

DKW_NATIVE(jint, nativeGetChildCount)(JNIEnv* env, jclass, jint id) {
    const char* method = "nativeGetChildCount";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int count = 0;
    SrStatus(env, method, DK_SR_Get_Child_Count(id, &count));
    return count;
}

DKW_NATIVE(void, nativeDKI_1SRAddChild)(JNIEnv* env, jclass, jint parent, jint item, jboolean sequence) {
    const char* method = "nativeDKI_SRAddChild";
    Guard guard(env, method);
    if (guard.ok()) SrStatus(env, method, DKI_SRAddChild(parent, item, sequence ? 1 : 0));
}

// The child's id, 0 when there is none (further).
DKW_NATIVE(jint, nativeDK_1SR_1Get_1First_1Child)(JNIEnv* env, jclass, jint id) {
    const char* method = "nativeDK_SR_Get_First_Child";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    // The library also reports whether this child is the last one, but Java gets just the id.
    // Starting child at 0 makes an untouched result read as no child.
    int child = 0, last = 1;
    SrStatus(env, method, DK_SR_Get_First_Child(id, &child, &last));
    return child;
}

DKW_NATIVE(jint, nativeDK_1SR_1Get_1Next_1Child)(JNIEnv* env, jclass, jint id) {
    const char* method = "nativeDK_SR_Get_Next_Child";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int child = 0, last = 1;
    SrStatus(env, method, DK_SR_Get_Next_Child(id, &child, &last));
    return child;
}

DKW_NATIVE(jstring, nativeDK_1SR_1Get_1Location)(JNIEnv* env, jclass, jint id) {
    const char* method = "nativeDK_SR_Get_Location";
    Guard guard(env, method);
    if (!guard.ok()) return nullptr;
    // The size is passed along with the buffer so the library knows its limit, and the empty
    // initial string keeps the buffer terminated if nothing is written.
    char buffer[1024] = "";
    int status = DK_SR_Get_Location(id, sizeof buffer, buffer);
    if (status != DK_NORMAL_COMPLETION) {
        SrStatus(env, method, status);
        return nullptr;
    }
    return NewText(env, buffer);
}
