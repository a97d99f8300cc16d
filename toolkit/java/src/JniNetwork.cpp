// Natives for associations, the transport listener and the syntax and service lists.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Association.h"
#include "JniSupport.h"
#include "Negotiation.h"
#include "Transport.h"
#include "UpperLayer.h"

using namespace dicora;
using namespace dicora::jni;

namespace {

// The secure transport of an association object's secLib, when it has one.
struct Security {
    DK_SecureSocketFunctions functions{};
    std::string context;
    bool present = false;
    Security(JNIEnv* env, jobject association) {
        jobject lib = association ? env->GetObjectField(association, L.asSecLib) : nullptr;
        if (!lib) return;
        present = true;
        functions.start = reinterpret_cast<decltype(functions.start)>(env->GetLongField(lib, L.slStart));
        functions.read = reinterpret_cast<decltype(functions.read)>(env->GetLongField(lib, L.slRead));
        functions.write = reinterpret_cast<decltype(functions.write)>(env->GetLongField(lib, L.slWrite));
        functions.close = reinterpret_cast<decltype(functions.close)>(env->GetLongField(lib, L.slShutdown));
        context = JavaText(env, static_cast<jstring>(env->GetObjectField(lib, L.slContext)), 1024);
        env->DeleteLocalRef(lib);
    }
    DK_SecureSocketFunctions* get() { return present ? &functions : nullptr; }
    void* parm() { return present ? context.data() : nullptr; }
};

// Fills the association object from the toolkit; false when a text could not be made.
bool FillAssociation(JNIEnv* env, jobject a, int assoc, int app) {
    DK_Assoc_Info info{};
    if (DK_Get_Association_Info(assoc, &info) != DK_NORMAL_COMPLETION) return false;
    char icUid[80] = "", version[40] = "";
    DK_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof icUid, icUid);
    DK_Get_String_Config_Value(IMPLEMENTATION_VERSION, sizeof version, version);
    const std::pair<jfieldID, const char*> texts[] = {
        {L.asLocalIcUid, icUid},
        {L.asLocalVersion, version},
        {L.asLocalAe, info.LocalApplicationTitle},
        {L.asApplicAE, info.LocalApplicationTitle},
        {L.asLocalPCA, TL_Get_Local_Host_Name()},
        {L.asRemoteAe, info.RemoteApplicationTitle},
        {L.asRemoteHost, info.RemoteHostName},
        {L.asRemotePCA, info.RemoteIPAddress},
        {L.asRemoteIcUid, info.RemoteImplementationClassUID},
        {L.asRemoteVersion, info.RemoteImplementationVersion}};
    for (const auto& [field, text] : texts) {
        jstring value = NewText(env, text);
        if (!value) return false;
        env->SetObjectField(a, field, value);
        env->DeleteLocalRef(value);
    }
    env->SetLongField(a, L.asLocalMaxPdu, info.LocalMaxPDULength);
    env->SetLongField(a, L.asRemoteMaxPdu, info.RemoteMaxPDULength);
    env->SetShortField(a, L.asMaxInvoked, static_cast<jshort>(info.MaxOperationsInvoked));
    env->SetShortField(a, L.asMaxPerformed, static_cast<jshort>(info.MaxOperationsPerformed));
    env->SetIntField(a, L.asProposed, info.NumberOfProposedServices);
    env->SetIntField(a, L.asAcceptable, info.NumberOfAcceptableServices);
    env->SetIntField(a, L.asTcp, info.Tcp_socket);
    env->SetIntField(a, L.asId, assoc);
    env->SetIntField(a, L.asApplicID, app);
    return true;
}

void SetMessage(JNIEnv* env, jobject a, const std::string& text) {
    jstring value = NewText(env, text.c_str());
    if (value) env->SetObjectField(a, L.asExceptionMsg, value);
}

}  // namespace

DKW_NATIVE(jint, nativeDK_1Open_1Association)(JNIEnv* env, jclass, jobject association, jint app, jstring remoteAe,
                                             jint port, jstring host, jstring serviceList) {
    const char* method = "nativeDK_Open_Association";
    Guard guard(env, method);
    if (!guard.ok()) return 20;
    if (!association) {
        ThrowNull(env, method);
        return 0;
    }
    std::string title = JavaText(env, remoteAe, 256), hostName = JavaText(env, host, 256);
    std::string list = JavaText(env, serviceList, 256);
    if (serviceList && !DKI_GetServiceNumbers(list.c_str(), 0, nullptr)) {
        ThrowNamed(env, "DKnotFoundException", method, "Service List Not Found Indication");
        return 0;
    }
    Security security(env, association);
    int assoc = -1;
    int remotePort = port;
    int* portArgument = port < 1 ? nullptr : &remotePort;
    const char* hostArgument = host ? hostName.c_str() : nullptr;
    const char* listArgument = serviceList ? list.c_str() : nullptr;
    int status = security.present
                     ? DK_Open_Secure_Association(app, &assoc, title.c_str(), portArgument, hostArgument, listArgument,
                                                  security.get(), security.parm())
                     : DK_Open_Association(app, &assoc, title.c_str(), portArgument, hostArgument, listArgument);
    struct Failure {
        int status, code;
        const char* text;
    };
    static const Failure kFailures[] = {{4003, 12, "Association was rejected"},
                                        {4115, 14, "Association Negotiation Request was aborted"},
                                        {4014, 15, "Parameter not configured (see msg above)"},
                                        {4025, 16, "Remote Application Title not 1-16 bytes long"},
                                        {4040, 17, "Invalid value for remote port number"},
                                        {4032, 18, "Remote Host Name not 1-39 bytes long"},
                                        {4112, 19, "Unable to connect to remote port"}};
    if (status != DK_NORMAL_COMPLETION) {
        if (status == 4113) {
            SetMessage(env, association, Printf("Remote host \"%s\" is unknown to local system",
                                                host ? hostName.c_str() : "Unspecified"));
            return 13;
        }
        for (const Failure& f : kFailures) {
            if (f.status == status) {
                SetMessage(env, association, f.text);
                return f.code;
            }
        }
        SetMessage(env, association, Printf("%s: (%d) %s", method, status, DK_Error_Message(static_cast<DK_STATUS>(status))));
        return 20;
    }
    if (!DKI_FindAssociation(assoc)) {
        SetMessage(env, association, "Association Negotiation Request was aborted");
        return 14;
    }
    if (!FillAssociation(env, association, assoc, app)) return 0;
    env->SetIntField(association, L.asRemotePort, remotePort);
    return assoc;
}

DKW_NATIVE(jint, nativeDK_1Process_1Association_1Request)(JNIEnv* env, jclass, jobject association,
                                                         jstring serviceList) {
    const char* method = "nativeDK_Process_Association_Request";
    Guard guard(env, method);
    if (!guard.ok()) return 4096;
    if (!association) {
        ThrowNull(env, method);
        return 4078;
    }
    std::string list = JavaText(env, serviceList, 256);
    Security security(env, association);
    int socket = env->GetIntField(association, L.asTcp);
    int app = -1, assoc = -1;
    const char* listArgument = serviceList ? list.c_str() : nullptr;
    int status = security.present ? DK_Process_Secure_Association_Request(socket, listArgument, &app, &assoc,
                                                                          security.get(), security.parm())
                                  : DK_Process_Association_Request(socket, listArgument, &app, &assoc);
    switch (status) {
        case DK_NORMAL_COMPLETION: break;
        case 4003: return 0;
        case 4081: return 2;
        case 4014: return 3;
        case 4115: return 4;
        case 4077: return 5;
        case 4042: return 6;
        default: return status;
    }
    if (!DKI_applicationPtr(app)) return 7;
    if (!FillAssociation(env, association, assoc, app)) return 4078;
    return 1;
}

DKW_NATIVE(jint, nativeDK_1Accept_1Association)(JNIEnv* env, jclass, jint assoc) {
    Guard guard(env, "nativeDK_Accept_Association");
    if (!guard.ok()) return 4096;
    int status = DK_Accept_Association(assoc);
    return status == DK_NORMAL_COMPLETION ? 0 : status == 4001 ? -1 : status;
}

DKW_NATIVE(jint, nativeDK_1Reject_1Association)(JNIEnv* env, jclass, jint assoc, jboolean permanent, jint reason) {
    Guard guard(env, "nativeDK_Reject_Association");
    if (!guard.ok()) return 4096;
    struct Reason {
        int source, reason;
        const char* text;
    };
    static const Reason kReasons[] = {{1, 1, "No Reason Given"},
                                      {1, 1, "No Reason Given"},
                                      {1, 2, "Application Context Not Recognized"},
                                      {1, 3, "Calling AE Title Not Recognized"},
                                      {1, 7, "Called AE Title Not Supported"},
                                      {3, 1, "Temporary Congestion"},
                                      {3, 2, "Limit Exceeded"}};
    const Reason& r = kReasons[reason >= 2 && reason <= 6 ? reason : 0];
    int result = permanent ? 1 : 2;
    DKI_Association* a = DKI_FindAssociation(assoc);
    if (!a) return 4026;
    if (!a->params || !a->pending) return DK_NO_REQUEST_PENDING;
    DKlog(DKLOG_INFO, "User rejecting association: %s", Printf("Permanent rejection: %.100s", r.text).c_str());
    int rc = DUL_associate_reject(a->handle, result, r.reason, r.source);
    if (rc != UL_NORMAL_COMPLETION) DKlog(DKLOG_ERROR, "DUL_associate_reject error %s", DUL_status_text(rc));
    DUL_drop_association(a->handle);
    DKI_FreeAssociation(a);
    return rc == UL_NORMAL_COMPLETION ? 0 : DK_NETWORK_SHUT_DOWN;
}

DKW_NATIVE(void, nativeDK_1Abort_1Association)(JNIEnv* env, jclass, jint assoc) {
    Guard guard(env, "nativeDK_Abort_Association");
    if (!guard.ok()) return;
    int id = assoc;
    DK_Abort_Association(&id);
}

DKW_NATIVE(void, nativeDK_1Close_1Association)(JNIEnv* env, jclass, jint assoc) {
    const char* method = "nativeDK_Close_Association";
    Guard guard(env, method);
    if (!guard.ok()) return;
    int id = assoc;
    int status = DK_Close_Association(&id);
    if (status == DK_NORMAL_COMPLETION || status == 4001 || status == 4026) return;
    ThrowStatus(env, method, status);
}

DKW_NATIVE(jint, nativeDK_1Read_1Message)(JNIEnv* env, jclass, jobject info, jint assoc, jint timeout) {
    const char* method = "nativeDK_Read_Message";
    Guard guard(env, method);
    if (!guard.ok()) return 8;
    if (!info) {
        ThrowNull(env, method);
        return 8;
    }
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    int status = DK_Read_Message(assoc, timeout, &msg, &service, &command);
    switch (status) {
        case DK_NORMAL_COMPLETION: break;
        case 4081: return 1;
        case 4002: return 2;
        case 4054: return 3;
        case 4001: return 4;
        case 4108: return 5;
        case 4013: return 6;
        case 4038: return 7;
        default:
            DKlog_Function("J", DKLOG_ERROR, "Read returned %d (%s)", status, DK_Error_Message(static_cast<DK_STATUS>(status)));
            return 8;
    }
    TRANSFER_SYNTAX syntax = IMPLICIT_LITTLE_ENDIAN;
    if (DK_Get_Message_Transfer_Syntax(msg, &syntax) != DK_NORMAL_COMPLETION) syntax = SyntaxArg(0);
    jstring name = NewText(env, service);
    if (!name) {
        env->ExceptionClear();
        DKlog_Function("J", DKLOG_ERROR, "NewStringUTF threw exception");
        return 8;
    }
    env->SetObjectField(info, L.rmServiceName, name);
    env->SetShortField(info, L.rmCommand, static_cast<jshort>(command));
    env->SetIntField(info, L.rmMsgID, msg);
    env->SetShortField(info, L.rmTransferSyntax, static_cast<jshort>(syntax));
    return 0;
}

namespace {

void SendStatus(JNIEnv* env, const char* method, int status, int msg) {
    if (status == 4038 || (status != DK_NORMAL_COMPLETION && !DKI_msgObjPtr(msg))) return ThrowStatus(env, method, 4038);
    ThrowFor(env, method, status);
}

}  // namespace

DKW_NATIVE(void, nativeDK_1Send_1Request_1Message)(JNIEnv* env, jclass, jint assoc, jint msg, jstring service) {
    const char* method = "nativeDK_Send_Request_Message";
    Guard guard(env, method);
    if (!guard.ok()) return;
    int status = service ? DK_Send_Request_Message_For_Service(assoc, msg, JavaText(env, service, 256).c_str())
                         : DK_Send_Request_Message(assoc, msg);
    SendStatus(env, method, status, msg);
}

DKW_NATIVE(void, nativeDK_1Send_1Response_1Message)(JNIEnv* env, jclass, jint assoc, jint msg, jint responseStatus) {
    const char* method = "nativeDK_Send_Response_Message";
    Guard guard(env, method);
    if (!guard.ok()) return;
    SendStatus(env, method, DK_Send_Response_Message(assoc, static_cast<unsigned short>(responseStatus), msg), msg);
}

namespace {

jboolean AcceptableService(JNIEnv* env, const char* method, bool first, jobject association, jint assoc, jobject out) {
    Guard guard(env, method);
    if (!guard.ok()) return JNI_FALSE;
    if (!out) {
        ThrowNull(env, method);
        return JNI_FALSE;
    }
    DK_Service_Info info{};
    int status = first ? DK_Get_First_Acceptable_Service(assoc, &info) : DK_Get_Next_Acceptable_Service(assoc, &info);
    if (status == DK_END_OF_LIST) return JNI_FALSE;
    if (status != DK_NORMAL_COMPLETION) {
        ThrowFor(env, method, status);
        return JNI_FALSE;
    }
    env->SetObjectField(out, L.rcServiceName, NewText(env, info.ServiceName));
    env->SetByteField(out, L.rcRole, static_cast<jbyte>(info.Role == 0 ? 'U' : info.Role == 1 ? 'P' : 'B'));
    env->SetByteField(out, L.rcContextId, static_cast<jbyte>(info.PresentationContextID));
    unsigned char* bytes = nullptr;
    unsigned short length = 0;
    if (DK_Get_Negotiation_Info(assoc, info.ServiceName, &bytes, &length) == DK_NORMAL_COMPLETION && bytes) {
        jbyteArray array = env->NewByteArray(length);
        if (array) {
            env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
            env->SetObjectField(out, L.rcNegotiation, array);
        }
    }
    if (association) env->SetShortField(association, L.asSyntax, static_cast<jshort>(info.SyntaxType));
    return JNI_TRUE;
}

}  // namespace

DKW_NATIVE(jboolean, nativeDK_1Get_1First_1Acceptable_1Service)(JNIEnv* env, jclass, jobject a, jint assoc, jobject out) {
    return AcceptableService(env, "nativeDK_Get_First_Acceptable_Service", true, a, assoc, out);
}
DKW_NATIVE(jboolean, nativeDK_1Get_1Next_1Acceptable_1Service)(JNIEnv* env, jclass, jobject a, jint assoc, jobject out) {
    return AcceptableService(env, "nativeDK_Get_Next_Acceptable_Service", false, a, assoc, out);
}

DKW_NATIVE(void, nativeDK_1Set_1Negotiation_1Info)(JNIEnv* env, jclass, jint app, jstring service, jbyteArray info) {
    const char* method = "nativeDK_Set_Negotiation_Info";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!service || !info) return ThrowNull(env, method);
    std::string name = JavaText(env, service, 256);
    jbyte* bytes = env->GetByteArrayElements(info, nullptr);
    if (!bytes) {
        env->ExceptionClear();
        DKlog_Function("J", DKLOG_ERROR, "Exception thrown by GetByteArrayElements");
        return;
    }
    jsize length = env->GetArrayLength(info);
    int status = DK_Set_Negotiation_Info(app, name.c_str(), reinterpret_cast<const unsigned char*>(bytes),
                                         static_cast<unsigned short>(length));
    env->ReleaseByteArrayElements(info, bytes, JNI_ABORT);
    ThrowFor(env, method, status, 0, name.c_str());
}

DKW_NATIVE(void, nativeDK_1Clear_1Negotiation_1Info)(JNIEnv* env, jclass, jint app, jstring service) {
    const char* method = "nativeDK_Clear_Negotiation_Info";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!service) return ThrowNull(env, method);
    std::string name = JavaText(env, service, 256);
    ThrowFor(env, method, DK_Clear_Negotiation_Info(app, name.c_str()), 0, name.c_str());
}

// ---- the transport listener ----

namespace {

int StartListener(int port) {
    TL_Listener listener{};
    listener.socket = -1;
    listener.port = port;
    return TL_Start_Transport_Listener(port, &listener) == TL_SUCCESS ? listener.socket : -1;
}

}  // namespace

DKW_NATIVE(jint, nativeTL_1Start_1Transport_1Listener)(JNIEnv* env, jclass, jint port) {
    Guard guard(env, "nativeTL_Start_Transport_Listener");
    if (!guard.ok()) return -1;
    return StartListener(port);
}

DKW_NATIVE(void, nativeTL_1Stop_1Transport_1Listener)(JNIEnv* env, jclass, jint socket) {
    Guard guard(env, "nativeTL_Stop_Transport_Listener");
    if (guard.ok() && socket != -1) ::close(socket);
}

DKW_NATIVE(jint, nativeWaitForConnection)(JNIEnv* env, jclass, jobject listener, jint timeout, jint port) {
    const char* method = "nativeWaitForConnection";
    Guard guard(env, method);
    if (!guard.ok()) return 4;
    if (!listener) {
        ThrowNull(env, method);
        return 4;
    }
    int socket = env->GetIntField(listener, L.plListen);
    if (socket < 0) socket = StartListener(port);
    env->SetIntField(listener, L.plListen, socket);
    if (socket < 0) return 2;
    // 0 polls, a negative time waits without limit
    int wait = timeout == 0 ? 0 : timeout < 0 ? -1 : timeout * 1000;
    for (;;) {
        pollfd p{socket, POLLIN, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return 4;
        if (rc == 0) return 1;
        int accepted = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return 4;
        }
        env->SetIntField(listener, L.plTcp, accepted);
        return 0;
    }
}

// ---- syntax and service lists ----

DKW_NATIVE(jboolean, nativeServiceListExists)(JNIEnv* env, jclass, jstring name) {
    Guard guard(env, "nativeServiceListExists");
    if (!guard.ok() || !name) return JNI_FALSE;
    return DKI_GetServiceNumbers(JavaText(env, name, 130).c_str(), 0, nullptr) ? JNI_TRUE : JNI_FALSE;
}

DKW_NATIVE(void, nativeDK_1FreeServiceList)(JNIEnv* env, jclass, jstring name) {
    const char* method = "nativeDK_FreeServiceList";
    Guard guard(env, method);
    if (!guard.ok()) return;
    if (!name) return ThrowNull(env, method);
    ThrowFor(env, method, DK_FreeServiceList(JavaText(env, name, 130).c_str()));
}

DKW_NATIVE(jshortArray, nativeGetSyntaxList)(JNIEnv* env, jclass, jstring name) {
    Guard guard(env, "nativeGetSyntaxList");
    if (!guard.ok() || !name) return nullptr;
    const DKI_SyntaxList* list = DKI_GetSyntaxList(JavaText(env, name, 34).c_str());
    if (!list) {
        DKlog_Function("J", DKLOG_ERROR, "Syntax List was not loaded");
        return nullptr;
    }
    jshortArray out = env->NewShortArray(list->count);
    for (jsize i = 0; out && i < list->count; ++i) {
        jshort code = static_cast<jshort>(list->syntaxes[i]);
        env->SetShortArrayRegion(out, i, 1, &code);
    }
    return out;
}

DKW_NATIVE(void, nativePutSyntaxList)(JNIEnv* env, jclass, jstring name, jshortArray codes) {
    Guard guard(env, "nativePutSyntaxList");
    if (!guard.ok()) return;
    std::string text = JavaText(env, name, 34);
    if (!name || text.empty()) return (void)DKlog_Function("J", DKLOG_ERROR, "Java provided bad syntax list name");
    jsize n = codes ? env->GetArrayLength(codes) : 0;
    if (n == 0) return (void)DKlog_Function("J", DKLOG_ERROR, "Java provided empty syntax list");
    std::vector<jshort> values(static_cast<size_t>(n));
    env->GetShortArrayRegion(codes, 0, n, values.data());
    std::vector<TRANSFER_SYNTAX> syntaxes;
    for (jshort v : values)
        if (v > 0 && v <= 255) syntaxes.push_back(SyntaxArg(v));
    syntaxes.push_back(SyntaxArg(0));
    if (DK_NewSyntaxList(text.c_str(), syntaxes.data()) != DK_NORMAL_COMPLETION)
        DKlog_Function("J", DKLOG_ERROR, "Could not add new transfer syntax list");
}

DKW_NATIVE(jobjectArray, nativeGetContextList)(JNIEnv* env, jclass, jstring name) {
    Guard guard(env, "nativeGetContextList");
    if (!guard.ok() || !name) return nullptr;
    int count = 0;
    const DKI_ServiceList* list = DKI_GetServiceNumbers(JavaText(env, name, 130).c_str(), 0, &count);
    if (!list) return nullptr;
    jobjectArray out = env->NewObjectArray(list->count, L.contextInfo, nullptr);
    for (jsize i = 0; out && i < list->count; ++i) {
        const DKI_ServiceEntry& entry = list->entries[i];
        jobject info = env->NewObject(L.contextInfo, L.contextInfoInit);
        if (!info) {
            env->ExceptionClear();
            DKlog_Function("J", DKLOG_ERROR, "Exception thrown from JNIcontextInfo constructor");
            return nullptr;
        }
        env->SetIntField(info, L.ciSopNumber, entry.service ? entry.service->number : 0);
        env->SetByteField(info, L.ciScu, static_cast<jbyte>(entry.scuRole));
        env->SetByteField(info, L.ciScp, static_cast<jbyte>(entry.scpRole));
        if (entry.syntaxList) {
            env->SetObjectField(info, L.ciListName, NewText(env, entry.syntaxList->name));
            jshortArray syntaxes = env->NewShortArray(entry.syntaxList->count);
            for (jsize k = 0; syntaxes && k < entry.syntaxList->count; ++k) {
                jshort code = static_cast<jshort>(entry.syntaxList->syntaxes[k]);
                env->SetShortArrayRegion(syntaxes, k, 1, &code);
            }
            env->SetObjectField(info, L.ciSyntaxes, syntaxes);
        }
        env->SetObjectArrayElement(out, i, info);
        env->DeleteLocalRef(info);
    }
    return out;
}

DKW_NATIVE(void, nativePutContextList)(JNIEnv* env, jclass, jstring name, jobjectArray contexts) {
    Guard guard(env, "nativePutContextList");
    if (!guard.ok()) return;
    std::string listName = JavaText(env, name, 130);
    if (!name || listName.empty()) return (void)DKlog_Function("J", DKLOG_ERROR, "Java provided bad service list name");
    jsize n = contexts ? env->GetArrayLength(contexts) : 0;
    if (n == 0) return (void)DKlog_Function("J", DKLOG_ERROR, "Java provided empty service list");
    std::vector<std::string> names;
    for (jsize i = 0; i < n; ++i) {
        jobject info = env->GetObjectArrayElement(contexts, i);
        if (!info) continue;
        int number = env->GetIntField(info, L.ciSopNumber);
        const DKI_SOPEntry* entry = DKI_GetSOPEntryByNumber(number);
        if (!entry) {
            DKlog_Function("J", DKLOG_ERROR, "%d is an unknown service number", number);
            return;
        }
        std::string syntaxList = JavaText(env, static_cast<jstring>(env->GetObjectField(info, L.ciListName)), 34);
        auto syntaxes = static_cast<jshortArray>(env->GetObjectField(info, L.ciSyntaxes));
        if (syntaxes && env->GetArrayLength(syntaxes) > 0) {
            syntaxList = listName.substr(0, 20) + "_TS" + std::to_string(i);
            jsize k = env->GetArrayLength(syntaxes);
            std::vector<jshort> values(static_cast<size_t>(k));
            env->GetShortArrayRegion(syntaxes, 0, k, values.data());
            std::vector<TRANSFER_SYNTAX> list;
            for (jshort v : values)
                if (v > 0 && v <= 255) list.push_back(SyntaxArg(v));
            list.push_back(SyntaxArg(0));
            DK_FreeSyntaxList(syntaxList.c_str());
            if (DK_NewSyntaxList(syntaxList.c_str(), list.data()) != DK_NORMAL_COMPLETION) {
                DKlog_Function("J", DKLOG_ERROR, "No memory for transfer syntaxes");
                return;
            }
        } else if (syntaxList.empty()) {
            if (std::strcmp(entry->name, "STANDARD_ECHO") != 0) {
                DKlog_Function("J", DKLOG_ERROR, "Java provided empty syntax list");
                return;
            }
            syntaxList = "SRW_SYNTAX_LIST";
        }
        std::string serviceName = listName.substr(0, 20) + "_S" + std::to_string(i);
        DK_FreeService(serviceName.c_str());
        if (DK_NewServiceFromName(serviceName.c_str(), entry->name, syntaxList.c_str(),
                                  static_cast<unsigned char>(env->GetByteField(info, L.ciScu)),
                                  static_cast<unsigned char>(env->GetByteField(info, L.ciScp))) != DK_NORMAL_COMPLETION) {
            DKlog_Function("J", DKLOG_ERROR, "No memory for service node");
            return;
        }
        names.push_back(serviceName);
        env->DeleteLocalRef(info);
    }
    std::vector<const char*> pointers;
    for (const std::string& s : names) pointers.push_back(s.c_str());
    pointers.push_back(nullptr);
    if (DK_NewProposedServiceList(listName.c_str(), pointers.data()) != DK_NORMAL_COMPLETION)
        DKlog_Function("J", DKLOG_ERROR, "Unable to add service list to system service list");
}
