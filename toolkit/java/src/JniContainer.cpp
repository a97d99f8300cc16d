// The container bridge: a DKattributeContainer registered for a tag of an application provides and
// receives that attribute's value whenever the toolkit reads or writes it.
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "JniSupport.h"

using namespace dicora;
using namespace dicora::jni;

namespace {

// What one registration needs to reach its Java container, keyed by application, tag and creator.
// Its address is given to the toolkit as user data and comes back in each callback. The lock
// guards the references, the cached set and the pins; a null container means that the registration
// has been released, and Serve then refuses to comply.
struct ContainerRecord {
    int app = 0;
    uint32_t tag = 0;
    std::string creator;
    std::mutex lock;
    jobject container = nullptr;  // global references
    jobject set = nullptr;
    // It is -1 when no message is known, which makes Serve build a set on the next callback.
    int setMessage = -1;  // the message the cached attribute set stands for
    // The array's global reference and its elements belong together: the elements can only be
    // given back through the array they came from.
    struct Pinned {
        jbyteArray array = nullptr;
        jbyte* bytes = nullptr;
    };
    std::map<std::thread::id, Pinned> pinned;  // per thread: the block handed to the toolkit last

    // Gives back the calling thread's block and leaves those of other threads alone. The caller
    // holds the lock.
    void Unpin(JNIEnv* env) {
        auto at = pinned.find(std::this_thread::get_id());
        if (at == pinned.end()) return;
        // JNI_ABORT frees the elements without copying them back, so the Java array keeps its own
        // contents. This has to come before the global reference is deleted.
        if (at->second.bytes) env->ReleaseByteArrayElements(at->second.array, at->second.bytes, JNI_ABORT);
        if (at->second.array) env->DeleteGlobalRef(at->second.array);
        pinned.erase(at);
    }
    // Drops the pins of all threads and both references, returning the record to its unregistered
    // state while its key stays. The caller holds the lock. Running it twice does no harm, as the
    // second pass finds nothing left.
    void Release(JNIEnv* env) {
        for (auto& [thread, p] : pinned) {
            if (p.bytes) env->ReleaseByteArrayElements(p.array, p.bytes, JNI_ABORT);
            if (p.array) env->DeleteGlobalRef(p.array);
        }
        pinned.clear();
        if (container) env->DeleteGlobalRef(container);
        if (set) env->DeleteGlobalRef(set);
        container = set = nullptr;
        setMessage = -1;
    }
};

std::mutex g_recordsLock;
// Holding the records through unique_ptr keeps their addresses fixed when the vector grows, which
// matters because the toolkit holds raw pointers to them.
std::vector<std::unique_ptr<ContainerRecord>> g_records;  // kept for the life of the process

// Searches for an exact match of all three key parts, so registering the same key again reuses its
// record instead of adding another. g_recordsLock covers the list only; whoever uses the result
// must take the record's own lock before touching its references.
ContainerRecord* FindRecord(int app, uint32_t tag, const std::string& creator, bool create) {
    std::lock_guard<std::mutex> hold(g_recordsLock);
    for (auto& r : g_records)
        if (r->app == app && r->tag == tag && r->creator == creator) return r.get();
    if (!create) return nullptr;
    g_records.push_back(std::make_unique<ContainerRecord>());
    ContainerRecord* r = g_records.back().get();
    r->app = app;
    r->tag = tag;
    r->creator = creator;
    return r;
}

// Common body of both callbacks. It checks that Java can be called, gets the attribute set for the
// message, and turns the request into one call on the container. Data flows from Java to the
// toolkit for the DK_REQUEST_ cases and the other way for the DK_PROVIDING_ ones.
DK_STATUS Serve(ContainerRecord* r, int msgID, uint32_t tag, int request, uint32_t* dataLength, void** data, int first,
                int* last) {
    JNIEnv* env = ThisThreadsEnv();
    // JNI forbids most calls while an exception is pending, so an earlier failure ends the
    // callback here.
    if (!env || env->ExceptionCheck()) return DK_CANNOT_COMPLY;
    // Held through the Java call too, so another thread that registers or releases the same key
    // waits until the callback has returned.
    std::lock_guard<std::mutex> hold(r->lock);
    if (!r->container) return DK_CANNOT_COMPLY;
    // The switch below has no default: a number outside the range would pass through it untouched
    // and be reported as normal completion.
    if (request < DK_REQUEST_DATA || request > DK_PROVIDING_FRAGMENT_REPLACEMENT) {
        DKlog_Function("J", DKLOG_ERROR, "jni_ContainerCallback called with invalid CBtype");
        return DK_CANNOT_COMPLY;
    }
    if (!DKI_msgObjPtr(msgID)) {
        DKlog_Function("J", DKLOG_ERROR, "DKI_msgObjPtr returned NULL");
        return DK_CANNOT_COMPLY;
    }
    // The toolkit may call back many times before control returns to Java, and local references
    // would pile up until then. The frame frees them after each callback.
    if (env->PushLocalFrame(8) != 0) return DK_CANNOT_COMPLY;
    // The destructor pops the frame on every return path below. Declared after the lock holder, it
    // runs before the lock is released.
    struct Pop {
        JNIEnv* env;
        ~Pop() { env->PopLocalFrame(nullptr); }
    } pop{env};
    // The set is rebuilt only when the message changes: callbacks for messages 5, 5 and 7 build it
    // twice.
    if (r->setMessage != msgID || !r->set) {
        jobject set = DataSetObject(env, msgID, false);
        if (!set || env->ExceptionCheck()) {
            DKlog_Function("J", DKLOG_ERROR, "CallStaticObjectMethod returned NULL when getting attribute set");
            return DK_CANNOT_COMPLY;
        }
        if (r->set) env->DeleteGlobalRef(r->set);
        // The local reference ends with the frame, so the cached one has to be global.
        r->set = env->NewGlobalRef(set);
        r->setMessage = msgID;
    }
    jobject tagObject = env->NewObject(L.tag, L.tagInit, static_cast<jint>(tag));
    if (!tagObject) return DK_CANNOT_COMPLY;
    // Copies a block into a new DKdata, or returns null when an allocation fails. A size of 0
    // gives an empty array, not a null one.
    auto block = [&](const void* bytes, uint32_t size, bool isLast) -> jobject {
        jobject d = env->NewObject(L.data, L.dataInit);
        jbyteArray array = d ? env->NewByteArray(static_cast<jsize>(size)) : nullptr;
        if (!array) return nullptr;
        if (size) env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), static_cast<const jbyte*>(bytes));
        env->SetObjectField(d, L.dataBytes, array);
        env->SetIntField(d, L.dataSize, static_cast<jint>(size));
        env->SetBooleanField(d, L.dataIsLast, isLast ? JNI_TRUE : JNI_FALSE);
        return d;
    };
    jboolean isFirst = first ? JNI_TRUE : JNI_FALSE;
    switch (request) {
        case DK_REQUEST_DATA: {
            // The block from this thread's previous request is given back only now, because the
            // toolkit may read it after that callback has returned.
            r->Unpin(env);
            jobject d = env->CallObjectMethod(r->container, L.containerProvide, r->set, tagObject, isFirst);
            if (env->ExceptionCheck()) return DK_CANNOT_COMPLY;
            if (!d) {
                DKlog_Function("J", DKLOG_ERROR, "Java callback provideData() returned a null");
                return DK_CANNOT_COMPLY;
            }
            auto array = static_cast<jbyteArray>(env->GetObjectField(d, L.dataBytes));
            bool isLast = env->GetBooleanField(d, L.dataIsLast);
            jint size = env->GetIntField(d, L.dataSize);
            if (last) *last = isLast ? 1 : 0;
            // A null array is accepted only together with isLast, as an end without further bytes.
            if (!array) {
                if (!isLast) {
                    DKlog_Function("J", DKLOG_ERROR, "Java callback DKdata.data field null, when isLast is false.");
                    return DK_CANNOT_COMPLY;
                }
                *dataLength = 0;
                *data = nullptr;
                return DK_NORMAL_COMPLETION;
            }
            jsize length = env->GetArrayLength(array);
            // The size field may select the front part of a larger array. For a 10-byte array, 4
            // hands over 4 bytes, while -1 or 50 hands over all 10.
            if (size < 0 || size > length) size = length;
            ContainerRecord::Pinned p;
            // The global reference keeps the array alive once the local frame is gone, for as long
            // as the toolkit uses the bytes.
            p.array = static_cast<jbyteArray>(env->NewGlobalRef(array));
            p.bytes = env->GetByteArrayElements(p.array, nullptr);
            // Stored before the null check, so that the global reference is still found and
            // deleted by a later Unpin when getting the elements failed.
            r->pinned[std::this_thread::get_id()] = p;
            if (!p.bytes) return DK_CANNOT_COMPLY;
            *dataLength = static_cast<uint32_t>(size);
            *data = p.bytes;
            return DK_NORMAL_COMPLETION;
        }
        case DK_REQUEST_LENGTH: {
            jint length = env->CallIntMethod(r->container, L.containerProvideLength, r->set, tagObject);
            if (env->ExceptionCheck()) return DK_CANNOT_COMPLY;
            *dataLength = static_cast<uint32_t>(length);
            return DK_NORMAL_COMPLETION;
        }
        case DK_PROVIDING_DATA:
        case DK_PROVIDING_FRAGMENT_REPLACEMENT: {
            jobject d = block(*data, *dataLength, last && *last);
            if (!d) return DK_CANNOT_COMPLY;
            env->CallVoidMethod(r->container,
                                request == DK_PROVIDING_DATA ? L.containerReceive : L.containerReceiveOffsetTable,
                                r->set, tagObject, d, isFirst);
            break;
        }
        case DK_PROVIDING_LENGTH:
            env->CallVoidMethod(r->container, L.containerReceiveLength, r->set, tagObject, static_cast<jint>(*dataLength));
            break;
        case DK_PROVIDING_OFFSET: {
            // In this request data points to a 64-bit offset and not to bytes of the value. A null
            // pointer counts as offset 0.
            uint64_t offset = data && *data ? *static_cast<uint64_t*>(*data) : 0;
            env->CallVoidMethod(r->container, L.containerReceiveMediaLength, r->set, tagObject,
                                static_cast<jint>(*dataLength), static_cast<jint>(offset));
            break;
        }
    }
    // The void calls above leave any Java exception pending, and this one check turns it into a
    // failing status for all of them.
    return env->ExceptionCheck() ? DK_CANNOT_COMPLY : DK_NORMAL_COMPLETION;
}

DK_STATUS StandardCallback(int msgID, uint32_t tag, void* userData, int request, uint32_t* dataLength, void** data,
                           int first, int* last) {
    return Serve(static_cast<ContainerRecord*>(userData), msgID, tag, request, dataLength, data, first, last);
}

// The creator is left unnamed because the record already identifies the registration. Java gets a
// tag made of the group and the one-byte element: group 0x0029 with element 0x10 gives 0x00290010.
DK_STATUS PrivateCallback(int msgID, const char*, unsigned short group, unsigned char element, void* userData,
                          int request, uint32_t* dataLength, void** data, int first, int* last) {
    return Serve(static_cast<ContainerRecord*>(userData), msgID, (static_cast<uint32_t>(group) << 16) | element, request,
                 dataLength, data, first, last);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Register_1Callback_1Function)(JNIEnv* env, jclass, jint app, jobject set, jshort group,
                                                        jshort element, jstring code, jobject container) {
    const char* method = "nativeDK_Register_Callback_Function";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!container) return ThrowNull(env, method);
    auto g = static_cast<uint16_t>(group), e = static_cast<uint16_t>(element);
    // A creator code counts only with a private group; otherwise it is ignored and the element is
    // used in full.
    bool isPrivate = code && IsPrivateGroup(g);
    std::string creator = isPrivate ? JavaText(env, code, 256) : std::string();
    // For private tags only the low byte of the element is kept, so 0x0029 with 0x1001 becomes
    // 0x00290001. The release native must build the key in the same way or it would not find this
    // record.
    uint32_t tag = (static_cast<uint32_t>(g) << 16) | (isPrivate ? (e & 0xFFu) : e);
    ContainerRecord* r = FindRecord(app, tag, creator, true);
    {
        std::lock_guard<std::mutex> hold(r->lock);
        // Frees what an earlier registration of the same key still holds before its references are
        // overwritten.
        r->Release(env);
        r->container = env->NewGlobalRef(container);
        // A set passed in by the caller seeds the cache, which saves building one at the first
        // callback for that message.
        if (set) {
            r->set = env->NewGlobalRef(set);
            r->setMessage = env->GetIntField(set, env->GetFieldID(L.attributeSet, "id", "I"));
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                r->setMessage = -1;
            }
        }
    }
    // Comes after the record has been filled, so a callback that arrives at once already finds its
    // container.
    int status = isPrivate ? DK_Register_pCallback_Function(app, creator.c_str(), g, static_cast<unsigned char>(e), r,
                                                            PrivateCallback)
                           : DK_Register_Callback_Function(app, tag, r, StandardCallback);
    ThrowFor(env, method, status, tag, isPrivate ? creator.c_str() : nullptr);
}

DKW_NATIVE(void, nativeDK_1Release_1Callback_1Function)(JNIEnv* env, jclass, jint app, jshort group, jshort element,
                                                       jstring code) {
    const char* method = "nativeDK_Release_Callback_Function";
    Guard guard(env, method);
    if (!guard.ok()) return;
    auto g = static_cast<uint16_t>(group), e = static_cast<uint16_t>(element);
    bool isPrivate = code && IsPrivateGroup(g);
    std::string creator = isPrivate ? JavaText(env, code, 256) : std::string();
    uint32_t tag = (static_cast<uint32_t>(g) << 16) | (isPrivate ? (e & 0xFFu) : e);
    int status = isPrivate ? DK_Release_pCallback_Function(app, creator.c_str(), g, static_cast<unsigned char>(e))
                           : DK_Release_Callback_Function(app, tag);
    if (status == 4043)
        return ThrowNamed(env, "DKnotFoundException", method, "callback not currently registered for tag");
    if (status == DK_NORMAL_COMPLETION) {
        // Only after the toolkit has dropped the callback are the Java references released. The
        // record itself stays in the list, ready to be filled by the next registration of this
        // key.
        if (ContainerRecord* r = FindRecord(app, tag, creator, false)) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->Release(env);
        }
    }
    ThrowFor(env, method, status, tag, isPrivate ? creator.c_str() : nullptr);
}
