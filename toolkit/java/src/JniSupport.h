// What the natives of the Java binding share: the looked-up classes and members, the guard around
// every call, Java texts in fixed buffers and the exceptions the toolkit statuses become.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "dicora/dicora.h"

// Exported name of a native of com.quenwick.dkw.C ("_1" stands for each underscore of the name).
#define DKW_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_quenwick_dkw_C_##name

namespace dicora::jni {

// Classes (global references) and members found by nativeInitDKW.
struct Lookups {
    jshort shortMax = 32767;
    jclass constants, logTime, logInfo, c, readMessageInfo, validationError, transferSyntax, sopClass,
        doesNotValidate, item, vr, tag, contextInfoArray, contextInfo, portListener, association, securityLibrary,
        resultContext, mediaStorage, dataElement, attribute, attributeSet, data, writeFileCallback, streamOutCallback,
        streamInCallback, readFileCallback, setValueCallback, getValueCallback, logHandler, throwable, container;
    jfieldID vrField[28];
    jmethodID logTimeInit;
    jfieldID ltHour, ltMin, ltSec, ltHun, ltDay, ltMon, ltYear;
    jmethodID logInfoInit;
    jfieldID liLogTime, liTypeCode, liType, liPrefix, liProcessID, liTimeStamp, liMethod, liMessage;
    jmethodID getDataSet, getItem;
    jfieldID rmServiceName, rmCommand, rmMsgID, rmTransferSyntax;
    jfieldID veTag, veDataset, veId, veIsItem, veValueNumber, veDescription, veNumber;
    jfieldID tsId, tsUid, tsName, tsExplicit, tsBigEndian, tsEncapsulated;
    jfieldID scMetaList, scServiceName, scType, scUid, scNumber;
    jmethodID doesNotValidateInit, itemInit, vrInit, tagInit, tagPrivateInit;
    jfieldID tagNumber, tagPrivateCode;
    jmethodID contextInfoInit;
    jfieldID ciSopNumber, ciListName, ciSyntaxes, ciScu, ciScp;
    jfieldID plListen, plTcp;
    jfieldID asSyntax, asLocalIcUid, asLocalVersion, asLocalMaxPdu, asRemoteMaxPdu, asMaxInvoked, asMaxPerformed,
        asLocalPCA, asRemotePort, asProposed, asAcceptable, asLocalAe, asRemoteAe, asRemoteHost, asSocket, asRemotePCA,
        asRemoteIcUid, asRemoteVersion, asListen, asTcp, asId, asExceptionMsg, asServiceListName, asApplicAE, asApplicID,
        asSecLib;
    jfieldID slStart, slRead, slWrite, slShutdown, slContext;
    jfieldID rcNegotiation, rcRole, rcServiceName, rcSyntax, rcContextId, rcResult;
    jfieldID msItemName, msIsLast, msEntityId, msItemId, msRootEntityId;
    jfieldID deName, deTag, deVmLow, deVmHigh, deVr, deStandard;
    jfieldID atNumValues, atElement;
    jmethodID releaseItemUse;
    jfieldID setValueType, setBytes, setFloat, setDouble, setInt, setVrCode;
    jmethodID dataInit;
    jfieldID dataBytes, dataSize, dataIsLast;
    jmethodID writeFileReceive, streamOutReceive, streamInProvide, readFileProvide, setValueProvide, getValueReceive,
        logReceive, throwableToString;
    jmethodID containerProvide, containerProvideLength, containerReceive, containerReceiveLength,
        containerReceiveMediaLength, containerReceiveOffsetTable;
};
extern Lookups L;
extern bool g_lookedUp;

JNIEnv* ThisThreadsEnv();

// Guard of a native: entered when the toolkit is started and no start or release runs; otherwise
// DKnotInitializedError is thrown. Light guards only count themselves (usable before the start).
class Guard {
public:
    enum Kind { Started, Light, Exclusive };
    Guard(JNIEnv* env, const char* method, Kind kind = Started);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool ok() const { return entered_; }

private:
    bool entered_ = false;
    Kind kind_;
};

// A Java text in a native buffer of `size` bytes with its terminating zero; a cut text is logged.
std::string JavaText(JNIEnv* env, jstring text, size_t size = 256);
jstring NewText(JNIEnv* env, const char* text);

// Exceptions: a class of the package ("method: text."), the status exception, a java class
// ("method: text").
void ThrowNamed(JNIEnv* env, const char* cls, const char* method, const std::string& text);
void ThrowStatus(JNIEnv* env, const char* method, int status);
void ThrowJava(JNIEnv* env, const char* cls, const char* method, const std::string& text);
void ThrowNull(JNIEnv* env, const char* method);
// The status table shared by the wrapping natives; status 1 throws nothing. The tag names the
// attribute in the not-found texts (0: none given).
// `detail`, when given, follows the exception's text (what was wrong with the data read).
void ThrowFor(JNIEnv* env, const char* method, int status, uint32_t tag = 0, const char* creator = nullptr,
              const std::string& detail = {});
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An attribute named by tag, or by creator code, group and element for a private one.
struct Attr {
    uint32_t tag = 0;
    std::string creator;
    uint16_t group = 0;
    uint8_t element = 0;
    bool isPrivate = false;
    Attr(JNIEnv* env, jint t, jstring code, jshort g, jbyte e);
    const char* code() const { return isPrivate ? creator.c_str() : nullptr; }
};

// Tag of a private attribute: an odd group other than 1, 3, 5, 7 and FFFF.
bool IsPrivateGroup(uint16_t group);
// The DKvr object of a VR code (vrUN for codes the toolkit does not accept).
jobject VrObject(JNIEnv* env, int code);
jobject DataSetObject(JNIEnv* env, int id, bool item);

// Java numbers as toolkit enumerations: a number outside the enumeration's range becomes one the
// toolkit refuses (0 for a syntax, 31 for a VR), never a value the type cannot hold.
inline TRANSFER_SYNTAX SyntaxArg(int value) {
    return static_cast<TRANSFER_SYNTAX>(value >= 0 && value <= 255 ? value : 0);
}
inline DK_VR_CODE VrArg(int value) { return static_cast<DK_VR_CODE>(value >= 0 && value <= 31 ? value : 31); }

}  // namespace dicora::jni
