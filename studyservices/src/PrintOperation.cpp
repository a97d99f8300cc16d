#include "PrintOperation.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::studyservices {

namespace {
std::mutex g_userLock;
PrintUserMessage& UserMessage() {
    static PrintUserMessage show;
    return show;
}
}  // namespace

void SetPrintUserMessage(PrintUserMessage show) {
    std::lock_guard<std::mutex> hold(g_userLock);
    UserMessage() = std::move(show);
}

namespace print {

std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

int LeadingNumber(const std::string& text, bool signAllowed) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (signAllowed && at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;  // saturate rather than wrap
    }
    return static_cast<int>(negative ? -value : value);
}

void Fail(std::string& lastError, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    lastError = line;
    sitebase::Log(line, sitebase::DICOM);
}

void ShowUser(const std::string& text) {
    sitebase::Log(text.c_str(), sitebase::DICOM);
    PrintUserMessage show;
    {
        std::lock_guard<std::mutex> hold(g_userLock);
        show = UserMessage();
    }
    if (show) show(text);
}

void Raise(const std::string& message, DK_STATUS status, int object, int operation) {
    auto* e = new CDICOMPrintException(message, DK_Error_Message(status));
    e->InterpretStatus(object, operation);
    throw e;
}

namespace {

void FreeAll(int& message, std::vector<int>& items) {
    for (int& item : items)
        if (item > 0) DK_Free_Item(&item);
    items.clear();
    if (message > 0) DK_Free_Message(&message);
}

}  // namespace

int Run(const Operation& op) {
    const Texts& t = op.texts;
    std::string& last = *op.lastError;
    int message = -1;
    std::vector<int> items;
    DK_STATUS s = DK_Open_Empty_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.open, op.name, DK_Error_Message(s));
        Raise("Unable to open an empty message", s, op.object, op.operation);
    }
    s = DK_Set_Service_Command(message, op.service, op.command);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.setCommand, op.name, DK_Error_Message(s));
        FreeAll(message, items);
        Raise("Unable to set service and command", s, op.object, op.operation);
    }
    try {
        if (op.fill) op.fill(message, items);
    } catch (CDICOMException*) {
        FreeAll(message, items);
        throw;
    }
    const int sentID = message;
    s = DK_Send_Request_Message(op.associationID, message);
    // the request's items are not needed once it went out (or failed to)
    for (int& item : items)
        if (item > 0) DK_Free_Item(&item);
    items.clear();
    if (s != DK_NORMAL_COMPLETION) {
        if (t.sendWithIDs) Fail(last, t.send, op.name, op.associationID, sentID, DK_Error_Message(s));
        else Fail(last, t.send, op.name, DK_Error_Message(s));
        FreeAll(message, items);
        Raise(t.sendThrow, s, op.object, op.operation);
    }
    try {
        if (op.sent) op.sent(message);
    } catch (CDICOMException*) {
        FreeAll(message, items);
        throw;
    }
    s = DK_Free_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.freeRequest, op.name, DK_Error_Message(s));
        Raise(t.freeRequestThrow, s, op.object, op.operation);
    }

    int response = -1;
    char* service = nullptr;
    unsigned short command = 0;
    s = CBasicFilmSession::ReadResponseMessage(-1, op.associationID, kResponseTimeout, &response, &service, &command);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.read ? t.read : "%s: %s", op.name, DK_Error_Message(s));
        Raise(t.readThrow, s, op.object, op.operation);
    }
    unsigned int status = 0;
    s = DK_Get_Value_To_UInt(response, 0x00000900, &status);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.status, op.name, DK_Error_Message(s));
        DK_Free_Message(&response);
        if (op.missingStatusReturnsZero) return 0;
        Raise(t.statusThrow, s, op.object, op.operation);
    }
    const auto value = static_cast<std::uint16_t>(status);
    if (value != 0 && GetStatusCategory(value) >= op.exceptionLevel) {
        if (t.raised) Fail(last, t.raised, op.name, static_cast<int>(value), op.exceptionLevel);
        auto* e = new CDICOMPrintException(response);
        e->InterpretStatus(op.object, op.operation);
        DK_Free_Message(&response);
        throw e;
    }
    try {
        if (op.keep) op.keep(response);
    } catch (CDICOMException*) {
        if (response > 0) DK_Free_Message(&response);
        throw;
    }
    s = DK_Free_Message(&response);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(last, t.freeResponse, op.name, DK_Error_Message(s));
        if (op.failedResponseFreeReturnsZero) return 0;
        Raise(t.freeResponseThrow, s, op.object, op.operation);
    }
    return 1;
}

std::function<void(int, std::vector<int>&)> PrintActionFill(const char* name, const std::string& sopInstanceUID,
                                                            std::string& lastError) {
    return [name, &sopInstanceUID, &lastError](int message, std::vector<int>&) {
        DK_STATUS s = SetTagFromString(message, 0x00001001, sopInstanceUID.c_str(), static_cast<int>(sopInstanceUID.size()));
        if (s != DK_NORMAL_COMPLETION)
            Fail(lastError, "%s: Unable to DK_Set_Value_From_String for Requested SOP Instance UID : %s", name,
                 DK_Error_Message(s));
        s = DK_Set_Value_From_Int(message, 0x00001008, 1);
        if (s != DK_NORMAL_COMPLETION)
            Fail(lastError, "%s: Unable to DK_Set_Value_From_Int for Action Type ID : %s", name, DK_Error_Message(s));
    };
}

}  // namespace print
}  // namespace korvia::studyservices
