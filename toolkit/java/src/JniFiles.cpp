// Natives for DICOM files, streams and value data handed between Java callbacks and the toolkit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JniSupport.h"

using namespace dicora;
using namespace dicora::jni;

namespace {

// One native call's bridge to a Java callback object; released when the call ends.
struct Bridge {
    // Belongs to the thread that made the native call and serves the constructor and destructor.
    // Give and Take ask ThisThreadsEnv() instead, since a JNIEnv is valid only on its own thread.
    JNIEnv* env;
    jobject callback = nullptr;  // global references
    jobject argument = nullptr;
    jobject tag = nullptr;
    // The array and elements of the block Take handed over last; at most one block is pinned at a
    // time.
    jbyteArray pinnedArray = nullptr;
    jbyte* pinned = nullptr;
    // Set when the Java method itself threw, so that the native call does not put an exception of
    // its own over it.
    bool javaThrew = false;
    // the binding's own reader or writer when Java gives no callback
    FILE* file = nullptr;
    // Holds the block ReadFileBlock hands to the toolkit, which must outlive that callback.
    std::vector<unsigned char> buffer;
    std::string failure;  // what the binding's own reader or writer met: the file and errno's text

    // Null arguments leave their members null. A null callback is what makes the file callbacks
    // use their own reader or writer.
    Bridge(JNIEnv* e, jobject cb, jobject arg, jobject t = nullptr) : env(e) {
        if (cb) callback = env->NewGlobalRef(cb);
        if (arg) argument = env->NewGlobalRef(arg);
        if (t) tag = env->NewGlobalRef(t);
    }
    // Frees everything when the native call ends, including after a failure: releasing elements
    // and deleting references are among the calls JNI allows with an exception pending.
    ~Bridge() {
        Unpin(env);
        if (callback) env->DeleteGlobalRef(callback);
        if (argument) env->DeleteGlobalRef(argument);
        if (tag) env->DeleteGlobalRef(tag);
        if (file) std::fclose(file);
    }
    // A copy would delete the same references and close the same file a second time.
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Has to be called straight after the failing operation, before anything else changes errno.
    // Returning the status lets a callback record the reason and leave in one statement.
    DK_STATUS Failed(const char* fileName) {
        failure = std::string(fileName ? fileName : "(no file name)") + ": " + std::strerror(errno);
        return DK_CANNOT_COMPLY;
    }

    // Clearing both members makes a second call do nothing, so Take and the destructor can each
    // call it without knowing whether a block is held.
    void Unpin(JNIEnv* e) {
        if (pinned && e) e->ReleaseByteArrayElements(pinnedArray, pinned, JNI_ABORT);
        if (pinnedArray && e) e->DeleteGlobalRef(pinnedArray);
        pinned = nullptr;
        pinnedArray = nullptr;
    }

    // out direction: a new DKdata of the block to the Java method
    DK_STATUS Give(jmethodID method, bool withTag, int size, const void* block, bool first, bool last) {
        JNIEnv* e = ThisThreadsEnv();
        if (!e) return DK_CANNOT_COMPLY;
        // A large value or file arrives in many blocks within one native call; without a frame,
        // each would leave its DKdata and array behind as local references.
        if (e->PushLocalFrame(8) != 0) return DK_CANNOT_COMPLY;
        DK_STATUS result = DK_NORMAL_COMPLETION;
        jobject data = e->NewObject(L.data, L.dataInit);
        jbyteArray bytes = data ? e->NewByteArray(size) : nullptr;
        if (!data || !bytes) {
            DKlog_Function("J", DKLOG_ERROR, "%s", data ? "NewByteArray" : "NewObject for DKdata");
            result = DK_CANNOT_COMPLY;
        } else {
            e->SetByteArrayRegion(bytes, 0, size, static_cast<const jbyte*>(block));
            if (e->ExceptionCheck()) {
                DKlog_Function("J", DKLOG_ERROR, "Exception thrown from SetByteArrayRegion");
                result = DK_CANNOT_COMPLY;
            }
        }
        if (result == DK_NORMAL_COMPLETION) {
            e->SetObjectField(data, L.dataBytes, bytes);
            e->SetIntField(data, L.dataSize, size);
            e->SetBooleanField(data, L.dataIsLast, last ? JNI_TRUE : JNI_FALSE);
            // The arguments are passed without type checks, so their order must match the Java
            // method: the tag, where there is one, stands between the argument and the data.
            if (withTag) e->CallVoidMethod(callback, method, argument, tag, data, first ? JNI_TRUE : JNI_FALSE);
            else e->CallVoidMethod(callback, method, argument, data, first ? JNI_TRUE : JNI_FALSE);
            // Only exceptions from the Java method set javaThrew. A failed allocation above leaves
            // its own exception pending.
            if (e->ExceptionCheck()) {
                javaThrew = true;
                result = DK_CANNOT_COMPLY;
            }
        }
        // Popping the frame is permitted with an exception pending, and the exception stays
        // pending for Java.
        e->PopLocalFrame(nullptr);
        return result;
    }

    // in direction: the Java method's DKdata pinned for the toolkit
    DK_STATUS Take(jmethodID method, bool withTag, bool first, int* size, void** block, bool* last) {
        JNIEnv* e = ThisThreadsEnv();
        if (!e) return DK_CANNOT_COMPLY;
        // Asking for the next block ends the life of the previous one, so its bytes must not be
        // used after this point.
        Unpin(e);
        jobject data = withTag ? e->CallObjectMethod(callback, method, argument, tag, first ? JNI_TRUE : JNI_FALSE)
                               : e->CallObjectMethod(callback, method, argument, first ? JNI_TRUE : JNI_FALSE);
        if (e->ExceptionCheck()) {
            javaThrew = true;
            return DK_CANNOT_COMPLY;
        }
        if (!data) {
            DKlog_Function("J", DKLOG_ERROR, "Java callback provideData() returned a null");
            return DK_CANNOT_COMPLY;
        }
        auto bytes = static_cast<jbyteArray>(e->GetObjectField(data, L.dataBytes));
        *last = e->GetBooleanField(data, L.dataIsLast);
        *size = e->GetIntField(data, L.dataSize);
        // There is no local frame here, so the references are deleted by hand to keep them from
        // piling up over many blocks.
        e->DeleteLocalRef(data);
        // Without an array there is nothing to pin. That is a valid end of the data, but an error
        // while more is promised.
        if (!bytes) {
            if (!*last) {
                DKlog_Function("J", DKLOG_ERROR, "Java callback DKdata.data field null, when isLast is false.");
                return DK_CANNOT_COMPLY;
            }
            *size = 0;
            *block = nullptr;
            return DK_NORMAL_COMPLETION;
        }
        jsize length = e->GetArrayLength(bytes);
        // A size outside the array means the whole array. With 4096 bytes, a size of 100 gives
        // 100, while -1 or 5000 gives 4096.
        if (*size < 0 || *size > length) *size = length;
        // Set before the elements are requested, so that Unpin still deletes this reference if the
        // request fails.
        pinnedArray = static_cast<jbyteArray>(e->NewGlobalRef(bytes));
        e->DeleteLocalRef(bytes);
        pinned = e->GetByteArrayElements(pinnedArray, nullptr);
        if (!pinned) return DK_CANNOT_COMPLY;
        *block = pinned;
        return DK_NORMAL_COMPLETION;
    }
};

// ---- file callbacks ----

DK_STATUS ReadFileBlock(const char* fileName, void* userInfo, int* blockSize, void** block, int isFirst, int* isLast) {
    // With a Java callback the block comes from Take; without one it is read from the file whose
    // name the toolkit passes in.
    auto* b = static_cast<Bridge*>(userInfo);
    if (!b->callback) {
        // the binding's own reader of the file the toolkit names
        if (isFirst && !b->file && !(b->file = std::fopen(fileName, "rb"))) return b->Failed(fileName);
        // Reached when a later block is asked for although no file was ever opened.
        if (!b->file) return DK_CANNOT_COMPLY;
        // Allocates on the first block only; later calls find the size unchanged and reuse the
        // same memory, overwriting the previous block.
        b->buffer.resize(64 * 1024);
        // A short read marks the end. A file of 100000 bytes gives 65536 and then 34464 with
        // isLast set; one of exactly 65536 gives a full block first and then an empty last one.
        size_t n = std::fread(b->buffer.data(), 1, b->buffer.size(), b->file);
        // Checked before the count is used, because a read error also gives a short count and
        // would pass for the end of the file.
        if (std::ferror(b->file)) return b->Failed(fileName);
        *blockSize = static_cast<int>(n);
        *block = b->buffer.data();
        *isLast = n < b->buffer.size() ? 1 : 0;
        return DK_NORMAL_COMPLETION;
    }
    // Take reports through a bool while the toolkit expects an int. If Take fails early, this
    // stays false and *isLast becomes 0.
    bool last = false;
    DK_STATUS status = b->Take(L.readFileProvide, false, isFirst != 0, blockSize, block, &last);
    *isLast = last ? 1 : 0;
    return status;
}

DK_STATUS WriteFileBlock(const char* fileName, void* userInfo, int blockSize, void* block, int isFirst, int isLast) {
    auto* b = static_cast<Bridge*>(userInfo);
    if (!b->callback) {
        // Opening with "wb" empties an existing file, so it is done once, at the first block, and
        // the handle is kept for the rest.
        if (isFirst && !b->file && !(b->file = std::fopen(fileName, "wb"))) return b->Failed(fileName);
        if (!b->file) return DK_CANNOT_COMPLY;
        // An empty block is not written but may still be the last one. Writing fewer bytes than
        // asked counts as failure.
        if (blockSize > 0 && std::fwrite(block, 1, static_cast<size_t>(blockSize), b->file) != static_cast<size_t>(blockSize))
            return b->Failed(fileName);
        // Buffered bytes may fail to reach the disk only now, for example when it is full.
        // Flushing here lets that failure be reported with the file name and the system's text.
        if (isLast && std::fflush(b->file) != 0) return b->Failed(fileName);
        return DK_NORMAL_COMPLETION;
    }
    return b->Give(L.writeFileReceive, false, blockSize, block, isFirst != 0, isLast != 0);
}

// There is no fallback as in the file callbacks: Give calls the Java object directly, so the
// bridge must have been built with a callback.
DK_STATUS StreamOut(int, void* userInfo, int blockSize, void* block, int isFirst, int isLast) {
    return static_cast<Bridge*>(userInfo)->Give(L.streamOutReceive, false, blockSize, block, isFirst != 0, isLast != 0);
}

// isFirst comes ahead of the size and block here, unlike in ReadFileBlock, so the two signatures
// are not interchangeable.
DK_STATUS StreamIn(int, void* userInfo, int isFirst, int* blockSize, void** block, int* isLast) {
    bool last = false;
    DK_STATUS status = static_cast<Bridge*>(userInfo)->Take(L.streamInProvide, false, isFirst != 0, blockSize, block, &last);
    *isLast = last ? 1 : 0;
    return status;
}

// Passes true for the tag, so the bridge has to be built with the tag object that the Java method
// expects.
DK_STATUS ValueOut(int, uint32_t, void* userData, int length, void* data, int first, int last) {
    return static_cast<Bridge*>(userData)->Give(L.getValueReceive, true, length, data, first != 0, last != 0);
}

// The first flag stands before the user data in this signature, while ValueOut has it after the
// data.
DK_STATUS ValueIn(int, uint32_t, int first, void* userData, int* length, void** data, int* last) {
    bool isLast = false;
    DK_STATUS status = static_cast<Bridge*>(userData)->Take(L.setValueProvide, true, first != 0, length, data, &isLast);
    *last = isLast ? 1 : 0;
    return status;
}

// A status after a bridged call: nothing of our own when the Java side threw.
void AfterBridge(JNIEnv* env, const Bridge& b, const char* method, int status, bool stream) {
    // The exception thrown in Java says more than the status it caused, and JNI does not allow a
    // second throw on top of a pending one.
    if (b.javaThrew || env->ExceptionCheck()) return;
    // the file the binding read or wrote itself, and why it could not
    if (status != DK_NORMAL_COMPLETION && !b.failure.empty())
        return ThrowNamed(env, "DKcallbackCannotComplyException", method, "Callback could not comply: " + b.failure);
    // These two readings of the numbers apply only to calls that pass the stream flag. For the
    // file writes, which pass false, the same numbers go on to ThrowFor.
    if (stream && status == 4043) return ThrowNamed(env, "DKinvalidTagDetectedException", method, "Stream contains invalid tag");
    if (stream && status == 4092) return ThrowNamed(env, "DKvalueOutOfRangeException", method, "Invalid numeric value detected");
    if (status == 4044) return ThrowNamed(env, "DKinvalidTransferSyntaxCodeException", method, "Invalid transfer syntax code");
    // what the toolkit found wrong with the data, after the status's own words
    const std::string why = DK_Read_Failure_Message(static_cast<DK_STATUS>(status));
    // When the failure text merely repeats the status's own message, an empty string is passed, so
    // the message does not appear twice.
    ThrowFor(env, method, status, 0, nullptr, why == DK_Error_Message(static_cast<DK_STATUS>(status)) ? "" : why);
}

}  // namespace

// ---- file objects ----

DKW_NATIVE(jint, nativeDK_1Create_1File)(JNIEnv* env, jclass, jstring name, jstring service, jshort command) {
    const char* method = "nativeDK_Create_File";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    if (!name || !service) {
        ThrowNull(env, method);
        return -1;
    }
    // Stays -1 if the toolkit does not set it. Java does not see the returned value when an
    // exception is pending.
    int id = -1;
    // Kept in a variable because the error report needs it again. The converted file name is
    // needed only during the call, and its temporary lives until that statement ends.
    std::string serviceName = JavaText(env, service, 256);
    int status = DK_Create_File(&id, JavaText(env, name, 1024).c_str(), serviceName.c_str(),
                                static_cast<unsigned short>(command));
    if (status == 4028) ThrowNamed(env, "DKillegalArgumentException", method, "Invalid command code");
    else ThrowFor(env, method, status, 0, serviceName.c_str());
    return id;
}

DKW_NATIVE(jint, nativeDK_1Create_1Empty_1File)(JNIEnv* env, jclass, jstring name) {
    const char* method = "nativeDK_Create_Empty_File";
    Guard guard(env, method);
    if (!guard.ok()) return -1;
    if (!name) {
        ThrowNull(env, method);
        return -1;
    }
    int id = -1;
    ThrowFor(env, method, DK_Create_Empty_File(&id, JavaText(env, name, 1024).c_str()));
    return id;
}

DKW_NATIVE(void, nativeDK_1Message_1To_1File)(JNIEnv* env, jclass, jint msg, jstring name) {
    const char* method = "nativeDK_Message_To_File";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!name) return ThrowNull(env, method);
    ThrowFor(env, method, DK_Message_To_File(msg, JavaText(env, name, 1024).c_str()));
}

DKW_NATIVE(void, nativeDK_1Reset_1Filename)(JNIEnv* env, jclass, jint file, jstring name) {
    const char* method = "nativeDK_Reset_Filename";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!name) return ThrowNull(env, method);
    ThrowFor(env, method, DK_Reset_Filename(file, JavaText(env, name, 1024).c_str()));
}

DKW_NATIVE(jstring, nativeDK_1Get_1Filename)(JNIEnv* env, jclass, jint file) {
    const char* method = "nativeDK_Get_Filename";
    Guard guard(env, method);
    if (!guard.ok()) return nullptr;
    // Has the same 1024 limit that this file uses when converting file names from Java.
    char buffer[1024] = "";
    int status = DK_Get_Filename(file, buffer, sizeof buffer);
    // The buffer is turned into a Java string only after success; otherwise Java gets null along
    // with whatever ThrowFor raised.
    if (status != DK_NORMAL_COMPLETION) {
        ThrowFor(env, method, status);
        return nullptr;
    }
    return NewText(env, buffer);
}

DKW_NATIVE(jlong, nativeDK_1Get_1File_1Length)(JNIEnv* env, jclass, jint file) {
    const char* method = "nativeDK_Get_File_Length";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    unsigned long length = 0;
    ThrowFor(env, method, DK_Get_File_Length(file, &length));
    return static_cast<jlong>(length);
}

DKW_NATIVE(void, nativeDK_1Set_1File_1Preamble)(JNIEnv* env, jclass, jint file, jbyteArray preamble) {
    const char* method = "nativeDK_Set_File_Preamble";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!preamble) return ThrowNull(env, method);
    // The preamble in a DICOM file is exactly 128 bytes. Zero filling covers a shorter array: 5
    // bytes given leave 123 zeros behind them.
    char bytes[128] = {};
    jsize n = env->GetArrayLength(preamble);
    // Taking the smaller of the two lengths cuts a longer array to its first 128 bytes and keeps
    // JNI from throwing an index exception for a shorter one.
    env->GetByteArrayRegion(preamble, 0, n < 128 ? n : 128, reinterpret_cast<jbyte*>(bytes));
    ThrowFor(env, method, DK_Set_File_Preamble(file, bytes));
}

DKW_NATIVE(void, nativeDK_1List_1File)(JNIEnv* env, jclass, jint file, jstring listFile) {
    Guard guard(env, "nativeDK_List_File");
    // A null Java name goes on as a null pointer. Otherwise the temporary string lives until
    // DK_List_File has returned.
    if (guard.ok()) DK_List_File(file, listFile ? JavaText(env, listFile, 1024).c_str() : nullptr);
}

namespace {

// Selects which toolkit call OpenFile makes; the bridge, the read callback and the error handling
// are the same for all three.
enum class Open { Whole, BypassOBOW, UptoTag };

// Shared body of the three open natives. The offset it returns is filled in only for UptoTag and
// is 0 for the others, whose wrappers drop it.
jlong OpenFile(JNIEnv* env, const char* method, Open how, jint app, jint file, jobject callback, jobject javaFile,
               jint stopTag) {
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    // Lives on this stack frame and is passed to the toolkit by address, so it is valid for
    // callbacks only until this function returns. A null callback makes ReadFileBlock open the
    // file itself.
    Bridge bridge(env, callback, javaFile);
    unsigned long offset = 0;
    int status;
    switch (how) {
        case Open::Whole: status = DK_Open_File(app, file, &bridge, ReadFileBlock); break;
        case Open::BypassOBOW: status = DK_Open_File_Bypass_OBOW(app, file, &bridge, ReadFileBlock); break;
        default:
            status = DK_Open_File_Upto_Tag(app, file, &bridge, static_cast<uint32_t>(stopTag), &offset, ReadFileBlock);
    }
    AfterBridge(env, bridge, method, status, true);
    return static_cast<jlong>(offset);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Open_1File)(JNIEnv* env, jclass, jint app, jint file, jobject cb, jobject f) {
    OpenFile(env, "nativeDK_Open_File", Open::Whole, app, file, cb, f, 0);
}
DKW_NATIVE(void, nativeDK_1Open_1File_1Bypass_1OBOW)(JNIEnv* env, jclass, jint app, jint file, jobject cb, jobject f) {
    OpenFile(env, "nativeDK_Open_File_Bypass_OBOW", Open::BypassOBOW, app, file, cb, f, 0);
}
DKW_NATIVE(jlong, nativeDK_1Open_1File_1Upto_1Tag)(JNIEnv* env, jclass, jint app, jint file, jobject cb, jobject f,
                                                  jint stopTag) {
    return OpenFile(env, "nativeDK_Open_File_Upto_Tag", Open::UptoTag, app, file, cb, f, stopTag);
}

namespace {

// Shared body of both write natives, which differ in the toolkit call; only the by-callback form
// takes the application.
void WriteFile(JNIEnv* env, const char* method, bool byCallback, jint app, jint file, jobject callback, jobject javaFile) {
    Guard guard(env, method);
    if (!guard.ok()) return;
    Bridge bridge(env, callback, javaFile);
    int status = byCallback ? DK_Write_File_By_Callback(app, file, 0, &bridge, WriteFileBlock)
                            : DK_Write_File(file, 0, &bridge, WriteFileBlock);
    // Closed here and not in the destructor, because closing can be the step that fails and the
    // status can still be changed. An earlier failure keeps its own status.
    if (bridge.file && std::fclose(bridge.file) != 0 && status == DK_NORMAL_COMPLETION) status = DK_CANNOT_COMPLY;
    // fclose ends the handle even when it fails, so the destructor must not see it again.
    bridge.file = nullptr;
    AfterBridge(env, bridge, method, status, false);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Write_1File)(JNIEnv* env, jclass, jint app, jint file, jobject cb, jobject f) {
    WriteFile(env, "nativeDK_Write_File", false, app, file, cb, f);
}
DKW_NATIVE(void, nativeDK_1Write_1File_1By_1Callback)(JNIEnv* env, jclass, jint app, jint file, jobject cb, jobject f) {
    WriteFile(env, "nativeDK_Write_File_By_Callback", true, app, file, cb, f);
}

// ---- streams ----

DKW_NATIVE(void, nativeDK_1Message_1To_1Stream)(JNIEnv* env, jclass, jobject callback, jint msg, jint first, jint last,
                                              jshort syntax) {
    const char* method = "nativeDK_Message_To_Stream";
    Guard guard(env, method);
    if (!guard.ok()) return;
    // A callback is required here, unlike for files: a stream has no name from which the binding
    // could open something itself.
    if (!callback) return ThrowNull(env, method);
    jobject set = DataSetObject(env, msg, false);
    Bridge bridge(env, callback, set);
    // Java has no unsigned int, so high tags arrive negative. The cast restores the bits: -196612
    // becomes 0xFFFCFFFC.
    int status = DK_Message_To_Stream(msg, static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                                      SyntaxArg(syntax), &bridge, StreamOut);
    AfterBridge(env, bridge, method, status, true);
}

namespace {

// Shared body of both stream readers. Without an offset, the value passed in comes back unchanged
// and the void wrapper ignores it.
jlong StreamToMessage(JNIEnv* env, const char* method, bool withOffset, jobject callback, jint msg, jint first,
                      jint last, jshort syntax, jlong offsetIn) {
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    if (!callback) {
        ThrowNull(env, method);
        return 0;
    }
    // The attribute set of the message becomes the bridge's argument, which StreamIn passes to the
    // Java method with each request for a block.
    jobject set = DataSetObject(env, msg, false);
    Bridge bridge(env, callback, set);
    uint32_t errorTag = 0;
    // Works in both directions: the toolkit gets its address along with the caller's starting
    // value, and what it holds afterwards is returned.
    unsigned long offset = static_cast<unsigned long>(offsetIn);
    int status = withOffset
                     ? DK_Stream_To_Message_With_Offset(msg, static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                                                        SyntaxArg(syntax), &errorTag, &offset,
                                                        &bridge, StreamIn)
                     : DK_Stream_To_Message(msg, static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                                            SyntaxArg(syntax), &errorTag, &bridge, StreamIn);
    AfterBridge(env, bridge, method, status, true);
    return static_cast<jlong>(offset);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Stream_1To_1Message)(JNIEnv* env, jclass, jobject cb, jint msg, jint first, jint last,
                                              jshort syntax) {
    StreamToMessage(env, "nativeDK_Stream_To_Message", false, cb, msg, first, last, syntax, 0);
}
DKW_NATIVE(jlong, nativeDK_1Stream_1To_1Message_1With_1Offset)(JNIEnv* env, jclass, jobject cb, jint msg, jint first,
                                                              jint last, jshort syntax, jlong offset) {
    return StreamToMessage(env, "nativeDK_Stream_To_Message_With_Offset", true, cb, msg, first, last, syntax, offset);
}

DKW_NATIVE(jlong, nativeDK_1Get_1Stream_1Length)(JNIEnv* env, jclass, jint msg, jint first, jint last, jshort syntax) {
    const char* method = "nativeDK_Get_Stream_Length";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    unsigned long length = 0;
    // Only a length is asked for and no Java method is called, so there is no bridge; the transfer
    // syntax error is therefore named here and not by AfterBridge.
    int status = DK_Get_Stream_Length(msg, static_cast<uint32_t>(first), static_cast<uint32_t>(last), &length,
                                      SyntaxArg(syntax));
    if (status == 4044) ThrowNamed(env, "DKinvalidTransferSyntaxCodeException", method, "Invalid transfer syntax code");
    else ThrowFor(env, method, status);
    return static_cast<jlong>(length);
}

// ---- values through Java callbacks ----

DKW_NATIVE(void, nativeGetValueToMethod)(JNIEnv* env, jclass, jobject callback, jobject set, jint msg, jint tag,
                                         jshort group, jbyte element, jstring code, jobject tagObject) {
    const char* method = "nativeGetValueToMethod";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!callback) return ThrowNull(env, method);
    // Settles whether the attribute is private, and both the toolkit call and the error report
    // below follow that one decision.
    Attr a(env, tag, code, group, element);
    // Includes the tag object, because ValueOut hands it to Java together with each block.
    Bridge bridge(env, callback, set, tagObject);
    int status = a.isPrivate ? DK_Get_pValue_To_Function(msg, a.creator.c_str(), a.group, a.element, &bridge, ValueOut)
                             : DK_Get_Value_To_Function(msg, a.tag, &bridge, ValueOut);
    // Skipped when Java threw, so that its own exception is the one the caller sees.
    if (!bridge.javaThrew) ThrowFor(env, method, status, a.tag, a.isPrivate ? a.creator.c_str() : nullptr);
}

DKW_NATIVE(void, nativeSetValueFromMethod)(JNIEnv* env, jclass, jobject callback, jobject set, jint msg, jint tag,
                                           jshort group, jbyte element, jstring code, jobject tagObject) {
    const char* method = "nativeSetValueFromMethod";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!callback) return ThrowNull(env, method);
    Attr a(env, tag, code, group, element);
    // The last block ValueIn pinned stays pinned until this goes out of scope, which is after the
    // toolkit has returned and is done with the bytes.
    Bridge bridge(env, callback, set, tagObject);
    int status = a.isPrivate ? DK_Set_pValue_From_Function(msg, a.creator.c_str(), a.group, a.element, &bridge, ValueIn)
                             : DK_Set_Value_From_Function(msg, a.tag, &bridge, ValueIn);
    if (!bridge.javaThrew) ThrowFor(env, method, status, a.tag, a.isPrivate ? a.creator.c_str() : nullptr);
}
