// The Java binding's runtime: loading, the one-time lookups, the guard, exceptions, the log bridge,
// configuration by key name and the start and release of the toolkit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Config.h"
#include "JniSupport.h"
#include "Library.h"
#include "VrSyntax.h"

namespace dicora::jni {

Lookups L;
bool g_lookedUp = false;

namespace {

JavaVM* g_vm = nullptr;
std::mutex g_lock;
int g_calls = 0;
bool g_exclusive = false;
bool g_toolkitStarted = false;
bool g_destinationsWritten = false;
std::string g_lookupMessage = "nativeInitDKW() not called.";
jobject g_logHandler = nullptr;  // global reference
std::vector<std::string> g_earlyLog;
bool g_earlyLogFlushed = false;
std::string g_prefix;
constexpr size_t kEarlyLogLimit = 400;
thread_local bool t_inBridge = false;

const char* const kVrNames[28] = {"vrAE", "vrAS", "vrCS", "vrDA", "vrDS", "vrDT", "vrIS", "vrLO", "vrLT", "vrPN",
                                  "vrSH", "vrST", "vrTM", "vrUT", "vrUI", "vrSS", "vrUS", "vrAT", "vrSL", "vrUL",
                                  "vrFL", "vrFD", "vrUN", "vrOB", "vrOW", "vrOL", "vrOF", "vrSQ"};

struct Code {
    const char* name;
    int value;
};
const Code kValidationCodes[] = {
    {"NO_CONDITION_FUNCTION", 4057}, {"UNABLE_TO_CHECK_CONDITION", 4085}, {"NOT_ONE_OF_DEFINED_TERMS", 4069},
    {"NON_SERVICE_ATTRIBUTE", 4066}, {"REQUIRED_VALUE_MISSING", 4075},    {"VALUE_MAY_NOT_BE_NULL", 4090},
    {"VALUE_NOT_ALLOWED", 4091},     {"TOO_FEW_VALUES", 4082},            {"TOO_MANY_VALUES", 4084},
    {"INVALID_ITEM_ID", 4033},       {"NOT_ONE_OF_ENUMERATED_VALUES", 4068}, {"INVALID_VR_CODE", 4047},
    {"REQUIRED_ATTRIBUTE_MISSING", 4073}, {"INVALID_VALUE_FOR_VR", 4045}, {"INVALID_CHARS_IN_VALUE", 4027}};
const Code kLogTypes[] = {{"DK_ERROR_MESSAGE", 1}, {"DK_WARNING_MESSAGE", 2}, {"DK_INFO_MESSAGE", 3},
                          {"DK_T1_MESSAGE", 5},    {"DK_T2_MESSAGE", 6},      {"DK_T3_MESSAGE", 7},
                          {"DK_T4_MESSAGE", 8},    {"DK_T5_MESSAGE", 9},      {"DK_T6_MESSAGE", 10},
                          {"DK_T7_MESSAGE", 11},   {"DK_T8_MESSAGE", 12},     {"DK_T9_MESSAGE", 13},
                          {"DK_OTHER_MESSAGE", 14}};

void WriteStaticInts(JNIEnv* env, jclass cls, const Code* codes, size_t count, const char* prefix) {
    for (size_t i = 0; i < count; ++i) {
        std::string name = std::string(prefix) + codes[i].name;
        jfieldID field = env->GetStaticFieldID(cls, name.c_str(), "I");
        if (!field) {
            env->ExceptionClear();
            continue;
        }
        env->SetStaticIntField(cls, field, codes[i].value);
    }
}

// The lookups of nativeInitDKW, in order; the first failure ends them with its message.
class Finder {
public:
    explicit Finder(JNIEnv* env) : env_(env) {}
    bool failed() const { return failed_; }
    jclass Class(const char* name) {
        if (failed_) return nullptr;
        std::string path = std::strchr(name, '/') || name[0] == '[' ? name : std::string("com/quenwick/dkw/") + name;
        jclass local = env_->FindClass(path.c_str());
        if (!local) return Fail("FindClass", "", path);
        current_ = path;
        auto global = static_cast<jclass>(env_->NewGlobalRef(local));
        env_->DeleteLocalRef(local);
        cls_ = global;
        return global;
    }
    jfieldID Field(const char* name, const char* signature) {
        if (failed_) return nullptr;
        jfieldID id = env_->GetFieldID(cls_, name, signature);
        if (!id) Fail("GetFieldID", name, current_);
        return id;
    }
    jfieldID StaticField(const char* name, const char* signature) {
        if (failed_) return nullptr;
        jfieldID id = env_->GetStaticFieldID(cls_, name, signature);
        if (!id) Fail("GetStaticFieldID", name, current_);
        return id;
    }
    jmethodID Method(const char* name, const char* signature) {
        if (failed_) return nullptr;
        jmethodID id = env_->GetMethodID(cls_, name, signature);
        if (!id) Fail("GetMethodID", name, current_);
        return id;
    }
    jmethodID StaticMethod(const char* name, const char* signature) {
        if (failed_) return nullptr;
        jmethodID id = env_->GetStaticMethodID(cls_, name, signature);
        if (!id) Fail("GetStaticMethodID", name, current_);
        return id;
    }

private:
    std::nullptr_t Fail(const char* what, const char* member, const std::string& cls) {
        env_->ExceptionClear();
        failed_ = true;
        g_lookupMessage = Printf("nativeInitDKW(): %s failed for member \"%s\" of class %s.", what, member, cls.c_str());
        return nullptr;
    }
    JNIEnv* env_;
    jclass cls_ = nullptr;
    std::string current_;
    bool failed_ = false;
};

void RunLookups(JNIEnv* env) {
    Finder f(env);
    constexpr const char* S = "Ljava/lang/String;";
    constexpr const char* SET = "Lcom/quenwick/dkw/DKattributeSet;";
    constexpr const char* TAG = "Lcom/quenwick/dkw/DKtag;";
    constexpr const char* DATA = "Lcom/quenwick/dkw/DKdata;";
    jclass shortClass = f.Class("java/lang/Short");
    if (jfieldID max = f.StaticField("MAX_VALUE", "S")) L.shortMax = env->GetStaticShortField(shortClass, max);
    L.constants = f.Class("DKconstants");
    for (int i = 0; i < 28; ++i) L.vrField[i] = f.StaticField(kVrNames[i], "Lcom/quenwick/dkw/DKvr;");
    L.logTime = f.Class("DKlogTime");
    L.logTimeInit = f.Method("<init>", "()V");
    L.ltHour = f.Field("hour", "I");
    L.ltMin = f.Field("min", "I");
    L.ltSec = f.Field("sec", "I");
    L.ltHun = f.Field("hun", "I");
    L.ltDay = f.Field("day", "I");
    L.ltMon = f.Field("mon", "I");
    L.ltYear = f.Field("year", "I");
    L.logInfo = f.Class("DKlogInfo");
    L.logInfoInit = f.Method("<init>", "()V");
    L.liLogTime = f.Field("logTime", "Lcom/quenwick/dkw/DKlogTime;");
    L.liTypeCode = f.Field("typeCode", "I");
    L.liType = f.Field("type", S);
    L.liPrefix = f.Field("prefix", S);
    L.liProcessID = f.Field("processID", S);
    L.liTimeStamp = f.Field("timeStamp", S);
    L.liMethod = f.Field("method", S);
    L.liMessage = f.Field("message", S);
    L.c = f.Class("C");
    L.getDataSet = f.StaticMethod("jniGetDKdataSet", "(I)Lcom/quenwick/dkw/DKattributeSet;");
    L.getItem = f.StaticMethod("jniGetDKitem", "(I)Lcom/quenwick/dkw/DKattributeSet;");
    L.readMessageInfo = f.Class("DKreadMessageInfo");
    L.rmServiceName = f.Field("serviceName", S);
    L.rmCommand = f.Field("command", "S");
    L.rmMsgID = f.Field("msgID", "I");
    L.rmTransferSyntax = f.Field("transferSyntax", "S");
    L.validationError = f.Class("DKvalidationError");
    L.veTag = f.Field("tag", TAG);
    L.veDataset = f.Field("dataset", SET);
    L.veId = f.Field("c_id", "I");
    L.veIsItem = f.Field("isItem", "Z");
    L.veValueNumber = f.Field("valueNumber", "I");
    L.veDescription = f.Field("errorDescription", S);
    L.veNumber = f.Field("errorNumber", "S");
    L.transferSyntax = f.Class("DKtransferSyntax");
    L.tsId = f.Field("id", "S");
    L.tsUid = f.Field("uid", S);
    L.tsName = f.Field("name", S);
    L.tsExplicit = f.Field("explicitVR", "Z");
    L.tsBigEndian = f.Field("bigEndian", "Z");
    L.tsEncapsulated = f.Field("encapsulated", "Z");
    L.sopClass = f.Class("DKsopClass");
    L.scMetaList = f.Field("c_metaList", "[I");
    L.scServiceName = f.Field("serviceName", S);
    L.scType = f.Field("type", "C");
    L.scUid = f.Field("uid", S);
    L.scNumber = f.Field("number", "I");
    L.doesNotValidate = f.Class("DKdoesNotValidateException");
    L.doesNotValidateInit = f.Method("<init>", "(I)V");
    L.item = f.Class("DKitem");
    L.itemInit = f.Method("<init>", "(I)V");
    L.vr = f.Class("DKvr");
    L.vrInit = f.Method("<init>", "(SLjava/lang/String;)V");
    L.tag = f.Class("DKtag");
    L.tagInit = f.Method("<init>", "(I)V");
    L.tagPrivateInit = f.Method("<init>", "(Ljava/lang/String;SB)V");
    L.tagNumber = f.Field("number", "I");
    L.tagPrivateCode = f.Field("privateCode", S);
    L.contextInfoArray = f.Class("[Lcom/quenwick/dkw/JNIcontextInfo;");
    L.contextInfo = f.Class("JNIcontextInfo");
    L.contextInfoInit = f.Method("<init>", "()V");
    L.ciSopNumber = f.Field("sopNumber", "I");
    L.ciListName = f.Field("tsyntaxListName", S);
    L.ciSyntaxes = f.Field("tsyntaxArray", "[S");
    L.ciScu = f.Field("scuRole", "B");
    L.ciScp = f.Field("scpRole", "B");
    L.portListener = f.Class("DKtcpPortListener");
    L.plListen = f.Field("jni_Listen_socket", "I");
    L.plTcp = f.Field("jni_Tcp_socket", "I");
    L.association = f.Class("DKassociation");
    L.asSyntax = f.Field("jni_transferSyntaxID", "S");
    L.asLocalIcUid = f.Field("localImplementationClassUID", S);
    L.asLocalVersion = f.Field("localImplementationVersion", S);
    L.asLocalMaxPdu = f.Field("localMaxPDUlength", "J");
    L.asRemoteMaxPdu = f.Field("remoteMaxPDUlength", "J");
    L.asMaxInvoked = f.Field("maxOperationsInvoked", "S");
    L.asMaxPerformed = f.Field("maxOperationsPerformed", "S");
    L.asLocalPCA = f.Field("localPCA", S);
    L.asRemotePort = f.Field("remotePortNumber", "I");
    L.asProposed = f.Field("jni_numberOfProposedServices", "I");
    L.asAcceptable = f.Field("jni_numberOfAcceptableServices", "I");
    L.asLocalAe = f.Field("localAeTitle", S);
    L.asRemoteAe = f.Field("remoteAeTitle", S);
    L.asRemoteHost = f.Field("remoteHostName", S);
    L.asSocket = f.Field("socket", "Ljava/net/Socket;");
    L.asRemotePCA = f.Field("remotePCA", S);
    L.asRemoteIcUid = f.Field("remoteImplementationClassUID", S);
    L.asRemoteVersion = f.Field("remoteImplementationVersion", S);
    L.asListen = f.Field("jni_Listen_socket", "I");
    L.asTcp = f.Field("jni_Tcp_socket", "I");
    L.asId = f.Field("c_id", "I");
    L.asExceptionMsg = f.Field("c_exceptionMsg", S);
    L.asServiceListName = f.Field("c_serviceListName", S);
    L.asApplicAE = f.Field("c_applicAE", S);
    L.asApplicID = f.Field("c_applicID", "I");
    L.asSecLib = f.Field("secLib", "Lcom/quenwick/dkw/DKassocSecurityLibrary;");
    L.securityLibrary = f.Class("DKassocSecurityLibrary");
    L.slStart = f.Field("SesStartCB", "J");
    L.slRead = f.Field("SesReadCB", "J");
    L.slWrite = f.Field("SesWriteCB", "J");
    L.slShutdown = f.Field("SesShutdownCB", "J");
    L.slContext = f.Field("context", S);
    L.resultContext = f.Class("DKresultContext");
    L.rcNegotiation = f.Field("negotiationInfo", "[B");
    L.rcRole = f.Field("role", "B");
    L.rcServiceName = f.Field("serviceName", S);
    L.rcSyntax = f.Field("transferSyntax", "Lcom/quenwick/dkw/DKtransferSyntax;");
    L.rcContextId = f.Field("presentationContextID", "B");
    L.rcResult = f.Field("resultCode", "B");
    L.mediaStorage = f.Class("DKmediaStorageService");
    L.msItemName = f.Field("jni_itemName", S);
    L.msIsLast = f.Field("jni_isLast", "I");
    L.msEntityId = f.Field("jni_entityId", "I");
    L.msItemId = f.Field("jni_itemId", "I");
    L.msRootEntityId = f.Field("jni_rootEntityId", "I");
    L.dataElement = f.Class("DKdataElement");
    L.deName = f.Field("name", S);
    L.deTag = f.Field("tag", TAG);
    L.deVmLow = f.Field("vmLow", "S");
    L.deVmHigh = f.Field("vmHigh", "S");
    L.deVr = f.Field("vr", "Lcom/quenwick/dkw/DKvr;");
    L.deStandard = f.Field("standardElement", "Z");
    L.attribute = f.Class("DKattribute");
    L.atNumValues = f.Field("numValues", "I");
    L.atElement = f.Field("element", "Lcom/quenwick/dkw/DKdataElement;");
    L.attributeSet = f.Class("DKattributeSet");
    L.releaseItemUse = f.Method("releaseItemUse", "(I)V");
    L.setValueType = f.Field("value_type_returned", "I");
    L.setBytes = f.Field("byte_array", "[B");
    L.setFloat = f.Field("float_value", "F");
    L.setDouble = f.Field("double_value", "D");
    L.setInt = f.Field("int_value", "I");
    L.setVrCode = f.Field("vr_code", "S");
    L.data = f.Class("DKdata");
    L.dataInit = f.Method("<init>", "()V");
    L.dataBytes = f.Field("data", "[B");
    L.dataSize = f.Field("size", "I");
    L.dataIsLast = f.Field("isLast", "Z");
    std::string receive3 = std::string("(") + SET + DATA + "Z)V";
    L.writeFileCallback = f.Class("DKwriteFileCallback");
    L.writeFileReceive = f.Method("receiveData", "(Ljava/io/File;Lcom/quenwick/dkw/DKdata;Z)V");
    L.streamOutCallback = f.Class("DKstreamOutCallback");
    L.streamOutReceive = f.Method("receiveData", receive3.c_str());
    L.streamInCallback = f.Class("DKstreamInCallback");
    L.streamInProvide = f.Method("provideData", "(Lcom/quenwick/dkw/DKattributeSet;Z)Lcom/quenwick/dkw/DKdata;");
    L.readFileCallback = f.Class("DKreadFileCallback");
    L.readFileProvide = f.Method("provideData", "(Ljava/io/File;Z)Lcom/quenwick/dkw/DKdata;");
    std::string provideTag = std::string("(") + SET + TAG + "Z)" + DATA;
    std::string receiveTag = std::string("(") + SET + TAG + DATA + "Z)V";
    L.setValueCallback = f.Class("DKsetValueCallback");
    L.setValueProvide = f.Method("provideData", provideTag.c_str());
    L.getValueCallback = f.Class("DKgetValueCallback");
    L.getValueReceive = f.Method("receiveData", receiveTag.c_str());
    L.logHandler = f.Class("DKlogHandler");
    L.logReceive = f.Method("receiveLogMessage", "(Lcom/quenwick/dkw/DKlogInfo;)V");
    L.throwable = f.Class("java/lang/Throwable");
    L.throwableToString = f.Method("toString", "()Ljava/lang/String;");
    L.container = f.Class("DKattributeContainer");
    L.containerProvide = f.Method("provideData", provideTag.c_str());
    L.containerProvideLength = f.Method("provideDataLength", (std::string("(") + SET + TAG + ")I").c_str());
    L.containerReceive = f.Method("receiveData", receiveTag.c_str());
    L.containerReceiveLength = f.Method("receiveDataLength", (std::string("(") + SET + TAG + "I)V").c_str());
    L.containerReceiveMediaLength =
        f.Method("receiveMediaDataLength", (std::string("(") + SET + TAG + "II)V").c_str());
    L.containerReceiveOffsetTable = f.Method("receiveOffsetTable", receiveTag.c_str());
    if (f.failed()) return;
    WriteStaticInts(env, L.logInfo, kLogTypes, std::size(kLogTypes), "");
    WriteStaticInts(env, L.constants, kValidationCodes, std::size(kValidationCodes), "");
    g_lookedUp = true;
    g_lookupMessage = "nativeInitDKW() successfully completed.";
}

// The early texts and the lookup result go to the log at the first log call after the start.
void FlushEarlyLog() {
    std::vector<std::string> early;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_earlyLogFlushed) return;
        g_earlyLogFlushed = true;
        early.swap(g_earlyLog);
    }
    DKlog_Function("J", DKLOG_INFO, "%s", g_lookupMessage.c_str());
    for (const std::string& text : early) DKlog_Function("J", DKLOG_ERROR, "-->%s", text.c_str());
}

void LogBridge(DKlogInfo* info) {
    // The bridge's own failure lines come back through the toolkit log: never into Java again.
    if (t_inBridge || !info) return;
    t_inBridge = true;
    struct Leave {
        ~Leave() { t_inBridge = false; }
    } leave;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_logHandler || !g_lookedUp) return;
    }
    JNIEnv* env = ThisThreadsEnv();
    if (!env) return;
    // a Java exception on its way to a caller (a callback that threw) must not be touched
    if (env->ExceptionCheck()) return;
    if (env->PushLocalFrame(16) != 0) {
        env->ExceptionClear();
        return;
    }
    jobject handler;
    {
        // a local reference: the handler may be replaced while this line is delivered
        std::lock_guard<std::mutex> hold(g_lock);
        handler = g_logHandler ? env->NewLocalRef(g_logHandler) : nullptr;
    }
    if (!handler) {
        env->PopLocalFrame(nullptr);
        return;
    }
    auto failed = [&](const char* what) {
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
            DKlog_Function("jniLogHandler", DKLOG_ERROR, "%s threw %s", what, "an exception (see System.out.err)");
        } else {
            DKlog_Function("jniLogHandler", DKLOG_ERROR, "%s threw %s", what, "an exception(No description available)");
        }
        env->PopLocalFrame(nullptr);
    };
    jobject record = env->NewObject(L.logInfo, L.logInfoInit);
    if (!record) return failed("NewObject for DKlogInfo");
    jobject time = env->NewObject(L.logTime, L.logTimeInit);
    if (!time) return failed("NewObject for DKlogTime");
    env->SetIntField(time, L.ltHour, info->hour);
    env->SetIntField(time, L.ltMin, info->min);
    env->SetIntField(time, L.ltSec, info->sec);
    env->SetIntField(time, L.ltHun, info->hun);
    env->SetIntField(time, L.ltDay, info->day);
    env->SetIntField(time, L.ltMon, info->mon);
    env->SetIntField(time, L.ltYear, info->year);
    env->SetIntField(record, L.liTypeCode, info->typeCode);
    const std::pair<jfieldID, const char*> texts[] = {{L.liType, info->type},         {L.liPrefix, info->prefix},
                                                      {L.liProcessID, info->processID}, {L.liTimeStamp, info->timeStamp},
                                                      {L.liMethod, info->method},     {L.liMessage, info->message}};
    for (const auto& [field, text] : texts) {
        jstring value = env->NewStringUTF(text ? text : "");
        if (!value) return failed("NewStringUTF");
        env->SetObjectField(record, field, value);
    }
    env->SetObjectField(record, L.liLogTime, time);
    env->CallVoidMethod(handler, L.logReceive, record);
    if (env->ExceptionCheck()) env->ExceptionClear();  // a failing handler must not break the toolkit's caller
    env->PopLocalFrame(nullptr);
}

void WriteDestinations(JNIEnv* env) {
    static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "T1", "T2", "T3",
                                         "T4",    "T5",      "T6",   "T7", "T8", "T9"};
    for (int i = 0; i < 12; ++i) {
        std::string name = std::string(kNames[i]) + "_DESTINATIONS";
        jfieldID field = env->GetStaticFieldID(L.c, name.c_str(), "I");
        if (!field) {
            env->ExceptionClear();
            continue;
        }
        env->SetStaticIntField(L.c, field, i);
    }
}

}  // namespace

JNIEnv* ThisThreadsEnv() {
    JNIEnv* env = nullptr;
    jint rc = g_vm ? g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) : JNI_ERR;
    if (rc != JNI_OK) {
        DKlog_Function("getThisThreadsEnv", DKLOG_ERROR, "GetEnv() returned %d", static_cast<int>(rc));
        return nullptr;
    }
    return env;
}

Guard::Guard(JNIEnv* env, const char* method, Kind kind) : kind_(kind) {
    std::unique_lock<std::mutex> hold(g_lock);
    if (kind == Exclusive) {
        if (g_calls == 0) {
            g_calls = 1;
            g_exclusive = true;
            entered_ = true;
        }
        return;
    }
    // the natives reach Java through the looked-up members: without them they stay refused
    if (kind == Light || (g_toolkitStarted && !g_exclusive && g_lookedUp)) {
        ++g_calls;
        entered_ = true;
        return;
    }
    // the class lookup may run Java code: not under our lock
    hold.unlock();
    ThrowNamed(env, "DKnotInitializedError", method, "C library not initialized");
}

Guard::~Guard() {
    if (!entered_) return;
    std::lock_guard<std::mutex> hold(g_lock);
    --g_calls;
    if (kind_ == Exclusive) g_exclusive = false;
}

std::string Printf(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string JavaText(JNIEnv* env, jstring text, size_t size) {
    if (!text) return {};
    jsize length = env->GetStringLength(text);
    jsize bytes = env->GetStringUTFLength(text);
    std::string out(static_cast<size_t>(bytes), '\0');
    env->GetStringUTFRegion(text, 0, length, out.data());
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        DKlog_Function("J", DKLOG_ERROR, "Exception thrown by jnu_getStringUTFRegion");
        return {};
    }
    if (size > 0 && out.size() > size - 1) {
        out.resize(size - 1);
        DKlog_Function("J", DKLOG_ERROR, "JNI Truncating Java String.to \"%s\"", out.c_str());
    }
    return out;
}

jstring NewText(JNIEnv* env, const char* text) { return env->NewStringUTF(text ? text : ""); }

void ThrowNamed(JNIEnv* env, const char* cls, const char* method, const std::string& text) {
    if (env->ExceptionCheck()) return;
    std::string path = std::string("com/quenwick/dkw/") + cls;
    jclass found = env->FindClass(path.c_str());
    if (!found) return;  // FindClass left its own exception pending
    env->ThrowNew(found, Printf("%s: %s.", method, text.c_str()).c_str());
    env->DeleteLocalRef(found);
}

void ThrowJava(JNIEnv* env, const char* cls, const char* method, const std::string& text) {
    if (env->ExceptionCheck()) return;
    jclass found = env->FindClass(cls);
    if (!found) return;
    env->ThrowNew(found, Printf("%s: %s", method, text.c_str()).c_str());
    env->DeleteLocalRef(found);
}

void ThrowStatus(JNIEnv* env, const char* method, int status) {
    if (env->ExceptionCheck()) return;
    jclass found = env->FindClass("java/lang/IllegalStateException");
    if (!found) return;
    env->ThrowNew(found,
                  Printf("%s: (%d) %s", method, status, DK_Error_Message(static_cast<DK_STATUS>(status))).c_str());
    env->DeleteLocalRef(found);
}

void ThrowNull(JNIEnv* env, const char* method) { ThrowJava(env, "java/lang/NullPointerException", method, "Null Pointer"); }

bool IsPrivateGroup(uint16_t group) {
    return (group & 1) && group != 0x0001 && group != 0x0003 && group != 0x0005 && group != 0x0007 && group != 0xFFFF;
}

Attr::Attr(JNIEnv* env, jint t, jstring code, jshort g, jbyte e)
    : tag(static_cast<uint32_t>(t)), group(static_cast<uint16_t>(g)), element(static_cast<uint8_t>(e)) {
    if (code && IsPrivateGroup(group)) {
        isPrivate = true;
        creator = JavaText(env, code, 256);
        tag = (static_cast<uint32_t>(group) << 16) | element;
    }
}

jobject VrObject(JNIEnv* env, int code) {
    if (!DKI_ValidVRCode(code)) code = DK_VR_UN;
    return env->GetStaticObjectField(L.constants, L.vrField[code]);
}

jobject DataSetObject(JNIEnv* env, int id, bool item) {
    return env->CallStaticObjectMethod(L.c, item ? L.getItem : L.getDataSet, id);
}

}  // namespace dicora::jni

using namespace dicora;
using namespace dicora::jni;

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    g_vm = vm;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return -1;
    return JNI_VERSION_1_2;
}

DKW_NATIVE(jstring, nativeInitDKW)(JNIEnv* env, jclass) {
    RunLookups(env);
    return NewText(env, g_lookupMessage.c_str());
}

DKW_NATIVE(void, nativeGetValCodes)(JNIEnv* env, jclass cls) {
    Guard guard(env, "nativeGetValCodes", Guard::Light);
    WriteStaticInts(env, cls, kValidationCodes, std::size(kValidationCodes), "DK_");
}

DKW_NATIVE(void, nativeDKlog)(JNIEnv* env, jclass, jint level, jstring text) {
    Guard guard(env, "nativeDKlog", Guard::Light);
    std::string line = JavaText(env, text, 256);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_toolkitStarted) {
            if (g_earlyLog.size() < kEarlyLogLimit) g_earlyLog.push_back(line);
            return;
        }
    }
    FlushEarlyLog();
    DKlog_Function("J", static_cast<unsigned short>(level), "%s", line.c_str());
}

DKW_NATIVE(void, nativeDK_1Register_1Enhanced_1MemoryLog_1Function)(JNIEnv* env, jclass, jobject handler) {
    Guard guard(env, "nativeDK_Register_Enhanced_MemoryLog_Function", Guard::Light);
    jobject old;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        old = g_logHandler;
        g_logHandler = handler ? env->NewGlobalRef(handler) : nullptr;
    }
    if (old) env->DeleteGlobalRef(old);
    DK_Register_Enhanced_MemoryLog_Function(handler ? LogBridge : nullptr);
}

DKW_NATIVE(jstring, nativeDKI_1LogPrefix)(JNIEnv* env, jclass, jstring prefix, jboolean set) {
    Guard guard(env, "nativeDKI_LogPrefix", Guard::Light);
    if (set) {
        std::string text = JavaText(env, prefix, 12);  // 11 characters
        DK_Set_Log_Prefix(text.c_str());
        size_t skip = text.find_first_not_of(" \t\r\n");
        g_prefix = skip == std::string::npos ? std::string() : text.substr(skip, 10);
    }
    return NewText(env, g_prefix.c_str());
}

DKW_NATIVE(jboolean, nativeDK_1Set_1Log_1Destination)(JNIEnv* env, jclass, jint level, jint destination) {
    Guard guard(env, "nativeDK_Set_Log_Destination");
    if (!guard.ok()) return JNI_TRUE;
    return DK_Set_Log_Destination(level, destination) == DK_NORMAL_COMPLETION ? JNI_FALSE : JNI_TRUE;
}

DKW_NATIVE(void, nativeDK_1Set_1QuenwickINI)(JNIEnv* env, jclass, jstring path) {
    const char* method = "nativeDK_Set_QuenwickINI";
    Guard guard(env, method, Guard::Light);
    if (!path) return ThrowNull(env, method);
    int status = DK_Set_QuenwickINI(JavaText(env, path, 1024).c_str());
    if (status == DK_LIBRARY_ALREADY_INITIALIZED) return ThrowNamed(env, "DKalreadyInitializedException", method,
                                                                    "C library already initialized");
    if (status != DK_NORMAL_COMPLETION) ThrowStatus(env, method, status);
}

DKW_NATIVE(jboolean, nativeDK_1Library_1Initialization)(JNIEnv* env, jclass) {
    const char* method = "nativeDK_Library_Initialization";
    Guard guard(env, method, Guard::Exclusive);
    if (!guard.ok()) return JNI_TRUE;
    if (!g_destinationsWritten && g_lookedUp) {
        WriteDestinations(env);
        g_destinationsWritten = true;
    }
    int status = DK_Library_Initialization(nullptr, nullptr, nullptr);
    switch (status) {
        case DK_NORMAL_COMPLETION: {
            std::lock_guard<std::mutex> hold(g_lock);
            g_toolkitStarted = true;
            g_earlyLogFlushed = false;
            if (g_logHandler) DK_Register_Enhanced_MemoryLog_Function(LogBridge);
            break;
        }
        case 4013: ThrowNamed(env, "DKconfigurationError", method, "Error initializing config files"); break;
        case 4015: ThrowNamed(env, "DKdataDictionaryAccessException", method, "Data Dictionary access problem"); break;
        case 4051: ThrowNamed(env, "DKdataDictionaryAccessException", method, "Data Dictionary name not configured"); break;
        case 4061: ThrowJava(env, "java/io/FileNotFoundException", method, "quenwick ini file not found"); break;
        case 4095: ThrowNamed(env, "DKalreadyInitializedException", method, "C library already initialized"); break;
        default: ThrowStatus(env, method, status);
    }
    return JNI_FALSE;
}

DKW_NATIVE(jint, nativeDK_1Library_1Release)(JNIEnv* env, jclass) {
    Guard guard(env, "nativeDK_Library_Release", Guard::Exclusive);
    if (!guard.ok()) return 1;
    DK_Library_Release();
    std::lock_guard<std::mutex> hold(g_lock);
    g_toolkitStarted = false;
    return 0;
}

// ---- configuration by key name ----

namespace {

// kind codes of DKI_GetConfigParmByName: 0 text, 1 boolean, 2 int, 3 long
int JavaTypeOfKind(int kind) {
    switch (kind) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 0;
    }
}

bool WholeNumber(const std::string& text, long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

DKW_NATIVE(void, nativeSetConfigValue)(JNIEnv* env, jclass, jstring key, jstring value, jint type) {
    const char* method = "nativeSetConfigValue";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!key || !value) return ThrowNull(env, method);
    std::string name = JavaText(env, key, 80), text = JavaText(env, value, 80);
    int kind = 4;
    void* location = nullptr;
    int number = DKI_GetConfigParmByName(name.c_str(), &kind, &location);
    auto notFound = [&] { ThrowNamed(env, "DKnotFoundException", method, "No such parameter: " + name); };
    auto incompatible = [&] { ThrowNamed(env, "DKincompatibleValueException", method, "Incompatible value: " + text); };
    if (number < 0 || JavaTypeOfKind(kind) != type) return notFound();
    int status;
    long n = 0;
    switch (type) {
        case 1: status = DK_Set_String_Config_Value(static_cast<DkStringParm>(number), text.c_str()); break;
        case 2:
            if (text != "True" && text != "False") return incompatible();
            status = DK_Set_Bool_Config_Value(static_cast<DkBoolParm>(number), text == "True" ? 1 : 0);
            break;
        case 3:
            if (!WholeNumber(text, &n) || n < INT32_MIN || n > INT32_MAX) return incompatible();
            status = DK_Set_Int_Config_Value(static_cast<DkIntParm>(number), static_cast<int>(n));
            break;
        default:
            if (!WholeNumber(text, &n)) return incompatible();
            status = DK_Set_Long_Config_Value(static_cast<DkLongParm>(number), n);
    }
    switch (status) {
        case DK_NORMAL_COMPLETION: return;
        case 4023:
        case 4092: return incompatible();
        case 4053: return ThrowNamed(env, "DKincompatibleValueException", method, "Value not positive: " + text);
        case 4039: return notFound();
        default: ThrowStatus(env, method, status);
    }
}

namespace {

// The parameter number of a key of the wanted kind, or -1 with the not-found exception thrown.
int ConfigNumber(JNIEnv* env, const char* method, jstring key, int wantedKind, const char* text) {
    if (!key) {
        ThrowNull(env, method);
        return -1;
    }
    std::string name = JavaText(env, key, 80);
    int kind = 4;
    void* location = nullptr;
    int number = DKI_GetConfigParmByName(name.c_str(), &kind, &location);
    if (number < 0 || kind != wantedKind) {
        ThrowNamed(env, "DKnotFoundException", method, Printf(text, name.c_str()));
        return -1;
    }
    return number;
}

}  // namespace

DKW_NATIVE(jstring, nativeGetConfigStringValue)(JNIEnv* env, jclass, jstring key) {
    const char* method = "nativeGetConfigStringValue";
    Guard guard(env, method);
    if (!guard.ok()) return nullptr;
    int number = ConfigNumber(env, method, key, 0, "Invalid string type parameter: %s");
    if (number < 0) return nullptr;
    char buffer[1024] = {};
    int status = DK_Get_String_Config_Value(static_cast<DkStringParm>(number), sizeof buffer, buffer);
    if (status != DK_NORMAL_COMPLETION) {
        ThrowStatus(env, method, status);
        return nullptr;
    }
    return NewText(env, buffer);
}

DKW_NATIVE(jboolean, nativeGetConfigBooleanValue)(JNIEnv* env, jclass, jstring key) {
    const char* method = "nativeGetConfigBooleanValue";
    Guard guard(env, method);
    if (!guard.ok()) return JNI_FALSE;
    int number = ConfigNumber(env, method, key, 1, "Invalid boolean type parameter: %s");
    if (number < 0) return JNI_FALSE;
    int value = 0;
    int status = DK_Get_Bool_Config_Value(static_cast<DkBoolParm>(number), &value);
    if (status != DK_NORMAL_COMPLETION) ThrowStatus(env, method, status);
    return value ? JNI_TRUE : JNI_FALSE;
}

DKW_NATIVE(jint, nativeGetConfigIntValue)(JNIEnv* env, jclass, jstring key) {
    const char* method = "nativeGetConfigIntValue";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int number = ConfigNumber(env, method, key, 2, "Invalid int type parameter: %s");
    if (number < 0) return 0;
    int value = 0;
    int status = DK_Get_Int_Config_Value(static_cast<DkIntParm>(number), &value);
    if (status != DK_NORMAL_COMPLETION) ThrowStatus(env, method, status);
    return value;
}

DKW_NATIVE(jlong, nativeGetConfigLongValue)(JNIEnv* env, jclass, jstring key) {
    const char* method = "nativeGetConfigLongValue";
    Guard guard(env, method);
    if (!guard.ok()) return 0;
    int number = ConfigNumber(env, method, key, 3, "Invalid string type parameter: %s");
    if (number < 0) return 0;
    long value = 0;
    int status = DK_Get_Long_Config_Value(static_cast<DkLongParm>(number), &value);
    if (status != DK_NORMAL_COMPLETION) ThrowStatus(env, method, status);
    return value;
}
