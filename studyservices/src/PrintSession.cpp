// The film session and the printer query of the print client.
#include "korvia/studyservices/PrintSession.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "PrintOperation.h"
#include "korvia/studyservices/DimseStatus.h"

namespace korvia::studyservices {

using print::Fail;
using print::Trim;

namespace {

constexpr const char* kFilmSessionUID = "1.2.840.10008.5.1.1.1";
constexpr const char* kPrinterUID = "1.2.840.10008.5.1.1.16";
constexpr const char* kPrinterInstanceUID = "1.2.840.10008.5.1.1.17";
constexpr unsigned short kNGetRq = 0x0110;
constexpr unsigned short kNActionRq = 0x0130;
constexpr unsigned short kNCreateRq = 0x0140;
constexpr unsigned short kNDeleteRq = 0x0150;
constexpr unsigned short kNEventReportRq = 0x0100;
constexpr unsigned short kNEventReportRsp = 0x8100;

bool IsResponse(unsigned short command) {
    switch (command) {
    case 0x8001: case 0x8010: case 0x8020: case 0x8021: case 0x8030: case 0x8100:
    case 0x8110: case 0x8120: case 0x8130: case 0x8140: case 0x8150: return true;
    default: return false;
    }
}

// Opens the association of Print_Service_List and looks for an accepted print service. The
// result of the open; `printService` tells whether one was accepted.
DK_STATUS OpenPrintAssociation(int applicationID, int& associationID, const std::string& host,
                               const std::string& portText, const std::string& calledAE, std::string& lastError,
                               bool& printService) {
    lastError.clear();
    printService = false;
    int port = print::LeadingNumber(portText, false);
    DK_STATUS s = DK_Open_Association(applicationID, &associationID, calledAE.c_str(), &port, host.c_str(),
                                      "Print_Service_List");
    if (s != DK_NORMAL_COMPLETION) {
        char text[1024];
        if (s == DK_NEGOTIATION_FAILED)
            std::snprintf(text, sizeof text, "Unable to open association, rejected by remote AE: %s %s(%d)",
                          calledAE.c_str(), host.c_str(), port);
        else
            std::snprintf(text, sizeof text,
                          "Unable to open association, could not be negotiated with remote AE '%s' on %s(%d): %s",
                          calledAE.c_str(), host.c_str(), port, DK_Error_Message(s));
        lastError = text;
        print::ShowUser(lastError);
        return s;
    }
    DK_Assoc_Info info{};
    DK_STATUS infoStatus = DK_Get_Association_Info(associationID, &info);
    if (infoStatus != DK_NORMAL_COMPLETION)
        KV_LOG("Warning: Unable to get association infomation: %s", DK_Error_Message(infoStatus));
    DK_Service_Info service{};
    DK_STATUS walk = DK_Get_First_Acceptable_Service(associationID, &service);
    while (walk == DK_NORMAL_COMPLETION) {
        if (std::strcmp(service.ServiceName, "PRINT_JOB") == 0 ||
            std::strcmp(service.ServiceName, "BASIC_GRAYSCALE_PRINT_MANAGEMENT") == 0)
            printService = true;
        walk = DK_Get_Next_Acceptable_Service(associationID, &service);
    }
    if (walk != DK_END_OF_LIST)
        lastError = std::string("Warning: Unable to get service infomation: ") + DK_Error_Message(walk);
    return DK_NORMAL_COMPLETION;
}

void NoPrintService(std::string& lastError) {
    lastError += "\nNo service is for DICOM Print";
    print::ShowUser(lastError);
}

}  // namespace

// ---- film session ----

void CBasicFilmSession::SetNumberOfCopies(const std::string& text) { m_numberOfCopies = Trim(text); }
void CBasicFilmSession::SetPrintPriority(const std::string& text) { m_printPriority = Trim(text); }
void CBasicFilmSession::SetMediumType(const std::string& text) { m_mediumType = Trim(text); }
void CBasicFilmSession::SetFilmDestination(const std::string& text) { m_filmDestination = Trim(text); }
void CBasicFilmSession::SetFilmSessionLabel(const std::string& text) { m_filmSessionLabel = Trim(text); }
void CBasicFilmSession::SetMemoryAllocation(const std::string& text) { m_memoryAllocation = Trim(text); }

int CBasicFilmSession::GetUID(std::string& uid) {
    uid = kFilmSessionUID;
    return 1;
}

int CBasicFilmSession::Open(const std::string& host, const std::string& port, const std::string&,
                            const std::string& calledAE) {
    bool printService = false;
    if (OpenPrintAssociation(m_applicationID, m_associationID, host, port, calledAE, m_lastError, printService) !=
        DK_NORMAL_COMPLETION)
        return 0;
    if (!printService) {
        NoPrintService(m_lastError);
        return 0;
    }
    return 1;
}

int CBasicFilmSession::Close() {
    DK_STATUS s = DK_Close_Association(&m_associationID);
    if (s != DK_NORMAL_COMPLETION) {
        Fail(m_lastError, "Unable to close an association for DICOM print: %s", DK_Error_Message(s));
        return 0;
    }
    return 1;
}

DK_STATUS CBasicFilmSession::ReadResponseMessage(int, int associationID, int timeout, int* messageID,
                                                 char** serviceName, unsigned short* command) {
    static const char* const kName = "ReadResponseMessage";
    for (;;) {
        DK_STATUS s = DK_Read_Message(associationID, timeout, messageID, serviceName, command);
        if (s != DK_NORMAL_COMPLETION) return s;
        if (IsResponse(*command)) return s;
        const char* service = *serviceName ? *serviceName : "";
        const bool printer = std::strcmp(service, "PRINTER") == 0;
        if (*command != kNEventReportRq ||
            !(printer || std::strcmp(service, "PRINT_JOB") == 0 ||
              std::strcmp(service, "BASIC_GRAYSCALE_PRINT_MANAGEMENT") == 0))
            return s;
        if (printer) {
            char instance[65] = {};
            DK_STATUS r = DK_Get_Value_To_String(*messageID, 0x00001000, sizeof instance, instance);
            if (r != DK_NORMAL_COMPLETION)
                KV_LOG("%s :Unable to DK_Get_Value_To_String for printer SOP Instance UID. Error Message = %s", kName,
                       DK_Error_Message(r));
        }
        // the service name belongs to the request: keep a copy for the reply
        const std::string name = service;
        int reply = -1;
        auto fail = [&](const char* format, bool withService, DK_STATUS status) {
            if (withService) KV_LOG(format, kName, name.c_str(), DK_Error_Message(status));
            else KV_LOG(format, kName, DK_Error_Message(status));
            if (reply > 0) DK_Free_Message(&reply);
            DK_Free_Message(messageID);
            return DK_SYSTEM_ERROR;
        };
        DK_STATUS r = DK_Open_Empty_Message(&reply);
        if (r != DK_NORMAL_COMPLETION)
            return fail("%s :Unable to DK_Open_Empty_Message for %s and N_EVENT_REPORT_RSP. Error Message = %s", true, r);
        r = DK_Set_Service_Command(reply, name.c_str(), kNEventReportRsp);
        if (r != DK_NORMAL_COMPLETION)
            return fail("%s :Unable to DK_Set_Service_Command for %s and N_EVENT_REPORT_RSP. Error Message = %s", true,
                        r);
        r = DK_Send_Response_Message(associationID, kStatusSuccess, reply);
        if (r != DK_NORMAL_COMPLETION)
            return fail(printer ? "%s :Unable to DK_Send_Response_Message for N_EVENT_REPORT_RSP. Error Message = %s"
                                : "%s :Unable to DK_Send_Response_Message or N_EVENT_SUCCESS. Error Message = %s",
                        false, r);
        r = DK_Free_Message(messageID);
        if (r != DK_NORMAL_COMPLETION) {
            KV_LOG(printer ? "%s :Unable to DK_Free_Message of PRINTER,N_EVENT_REPORT_RQ. Error Message = %s"
                           : "%s :Unable to DK_Free_Message of PRINT_JOB,N_EVENT_REPORT_RQ. Error Message = %s",
                   kName, DK_Error_Message(r));
            DK_Free_Message(&reply);
            return DK_SYSTEM_ERROR;
        }
        r = DK_Free_Message(&reply);
        if (r != DK_NORMAL_COMPLETION) {
            KV_LOG(printer ? "%s :Unable to DK_Free_Message of PRINTER,N_EVENT_REPORT_RSP. Error Message = %s"
                           : "%s :Unable to DK_Free_Message of PRINT_JOB,N_EVENT_REPORT_RSP. Error Message = %s",
                   kName, DK_Error_Message(r));
            return DK_SYSTEM_ERROR;
        }
    }
}

int CBasicFilmSession::NCreate() {
    print::Operation op{
        "CBasicFilmSession::NCreate", "BASIC_FILM_SESSION", kNCreateRq, kBasicFilmSession, kNCreate,
        m_associationID, m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for BASIC_FILM_SESSION and N_CREATE_RQ : %s",
         "%s: Unable to DK_Set_Service_Command for BASIC_FILM_SESSION and N_CREATE_RQ: %s",
         "%s: Unable to DK_Send_Request_Message(AssocID = %d, MessageID = %d) for BASIC_FILM_SESSION, N_CREATE_RQ: %s\n",
         true, "Unable to send a N_CREATE_RQ message",
         "%s: Unable to DK_Free_Message of FILM_SESSION,N_CREATE_RQ: %s", "Unable to free a N_CREATE_RQ message",
         "%s: Unable to ReadResponseMessage for FILM_SESSION,N-CREATE-RSP: %s", "Unable to read a N_CREATE_RSP message",
         "%s: Unable to DK_Get_Value_To_UInt for FILM_SESSION,N-CREATE-RS: %s",
         "Unable to get Status from a N_CREATE_RSP message",
         "%s: Unable to DK_Free_Message for Film Session response message: %s",
         "Unable to free a N_CREATE_RSP message"},
        {}, {}, {}};
    const char* name = op.name;
    op.fill = [&](int message, std::vector<int>&) {
        DK_STATUS s = DK_Set_Value_From_Int(message, 0x20000010, print::LeadingNumber(m_numberOfCopies, true));
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_Int for the Number of Copies: %s", name,
                 DK_Error_Message(s));
        struct Text {
            std::uint32_t tag;
            const std::string* value;
            const char* failure;
        };
        const Text texts[] = {
            {0x20000020, &m_printPriority, "%s: Unable to DK_Set_Value_From_String for Print Priority: %s"},
            {0x20000030, &m_mediumType, "%s: Unable to DK_Set_Value_From_String for Print Medium Type: %s"},
            {0x20000040, &m_filmDestination, "%s: Unable to DK_Set_Value_From_String for Print Destination: %s"},
            {0x20000050, &m_filmSessionLabel, "%s: Unable to DK_Set_Value_From_String for Print Session Label: %s"},
            {0x20000060, &m_memoryAllocation, "%s: Unable to DK_Set_Value_From_String forMmemory Allocation: %s"},
        };
        for (const Text& t : texts) {
            if (t.value->empty()) continue;
            s = SetTagFromString(message, t.tag, t.value->c_str(), static_cast<int>(t.value->size()));
            if (s != DK_NORMAL_COMPLETION) Fail(m_lastError, t.failure, name, DK_Error_Message(s));
        }
        m_affectedSOPClassUID = kFilmSessionUID;
        s = SetTagFromString(message, 0x00000002, kFilmSessionUID, static_cast<int>(std::strlen(kFilmSessionUID)));
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for affected SOP_CLASS_UID: %s", name,
                 DK_Error_Message(s));
    };
    op.sent = [&](int message) {
        char uid[65] = {};
        DK_STATUS s = DK_Get_Value_To_String(message, 0x00000002, sizeof uid, uid);
        if (s != DK_NORMAL_COMPLETION) {
            Fail(m_lastError, "%s: Unable to DK_Get_Value_To_String of SOP class UID for Film Session: %s", name,
                 DK_Error_Message(s));
            print::Raise("Unable to get Affected SOP Class UID from a N_CREATE_RQ message", s, kBasicFilmSession,
                         kNCreate);
        }
        m_affectedSOPClassUID = Trim(uid);
    };
    op.keep = [&](int response) {
        char uid[65] = {};
        DK_STATUS s = DK_Get_Value_To_String(response, 0x00001000, sizeof uid, uid);
        if (s != DK_NORMAL_COMPLETION) {
            Fail(m_lastError, "%s: Unable to DK_Get_Value_To_String of SOP Instance for Film Session: %s", name,
                 DK_Error_Message(s));
            print::Raise("Unable to get Affected SOP Instance UID from a N_CREATE_RSP message", s, kBasicFilmSession,
                         kNCreate);
        }
        m_sopInstanceUID = Trim(uid);
    };
    return print::Run(op);
}

int CBasicFilmSession::NAction() {
    print::Operation op{
        "CBasicFilmSession::NAction", "BASIC_FILM_SESSION", kNActionRq, kBasicFilmSession, kNAction,
        m_associationID, m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Film Session and N_ACTION_RQ: %s",
         "%s: Unable to DK_Set_Service_Command for Basic Film Session and N_ACTION_RQ: %s",
         "%s: Unable to DK_Send_Request_Message for BASIC_FILM_SESSION, N_ACTION_RQ: %s", false,
         "Unable to send a N_ACTION_RQ message",
         "%s: Unable to DK_Free_Message of N_ACTION_RQ for BASIC_FILM_SESSION : %s",
         "Unable to free a N_ACTION_RQ message",
         "%s: Unable to ReadResponseMessage for BASIC_FILM_SESSION, N_ACTION_RSP: %s",
         "Unable to read a N_ACTION_RSP message",
         "%s: Unable to DK_Get_Value_To_Int for BASIC_FILM_SESSION,N_ACTION_RSP Status: %s",
         "Unable to get STATUS from a N_ACTION_RSP message",
         "%s: Unable to DK_Free_Message of N_ACTION_RSP for BASIC_FILM_SEEION: %s",
         "Unable to free a N_ACTION_RSP message"},
        {}, {}, {}};
    op.fill = print::PrintActionFill(op.name, m_sopInstanceUID, m_lastError);
    return print::Run(op);
}

int CBasicFilmSession::NDelete() {
    print::Operation op{
        "CBasicFilmSession::NDelete", "BASIC_FILM_SESSION", kNDeleteRq, kBasicFilmSession, kNDelete,
        m_associationID, m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Film Session and N_DELETE_RQ: %s",
         "%s: Unable to DK_Set_Service_Command for Basic Film Session and N_DELETE_RQ: %s",
         "%s: Unable to DK_Send_Request_Message(AssocID = %d, MessageID = %d) for BASIC_FILM_SESSION, N_DELETE_RQ : %s",
         true, "Unable to send a N_DELETE_RQ message",
         "%s: Unable to DK_Free_Message of N_DELETE_RQ for BASIC_FILM_SESSION : %s",
         "Unable to free a N_DELETE_RQ message",
         "%s: Unable to ReadResponseMessage for BASIC_FILM_SESSION, N_DELETE_RSP: %s",
         "Unable to read a N_DELETE_RSP message",
         "%s: Unable to DK_Get_Value_To_Int for BASIC_FILM_SESSION,N_DELETE_RSP Status: %s",
         "Unable to get Status from a N_DELETE_RSP message",
         "%s: Unable to DK_Free_Message of N_DELETE_RSP for BASIC_FILM_SESSION: %s",
         "Unable to free in a N_DELETE_RSP message"},
        {}, {}, {}};
    const char* name = op.name;
    op.fill = [&](int message, std::vector<int>&) {
        DK_STATUS s = SetTagFromString(message, 0x00001001, m_sopInstanceUID.c_str(),
                                       static_cast<int>(m_sopInstanceUID.size()));
        if (s != DK_NORMAL_COMPLETION) {
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for Requested SOP Instance UID : %s", name,
                 DK_Error_Message(s));
            print::Raise("Unable to set Requested SOP Intstance UID(" + m_sopInstanceUID + ") in a N_DELETE_RQ message",
                         s, kBasicFilmSession, kNDelete);
        }
    };
    return print::Run(op);
}

// ---- printer ----

int CPrinter::GetUID(std::string& uid) {
    uid = kPrinterUID;
    return 1;
}

int CPrinter::Client(const std::string& host, const std::string& port, const std::string&,
                     const std::string& calledAE, DCMDLL_STATUS*) {
    std::string lastError;
    bool printService = false;
    if (OpenPrintAssociation(m_applicationID, m_associationID, host, port, calledAE, lastError, printService) !=
        DK_NORMAL_COMPLETION)
        return 0;
    int result = 0;
    if (printService) result = NGet();
    else NoPrintService(lastError);
    DK_STATUS s = DK_Close_Association(&m_associationID);
    if (s != DK_NORMAL_COMPLETION) KV_LOG("Unable to close an association for DICOM print: %s", DK_Error_Message(s));
    return result;
}

namespace {

// One N-GET of the printer for `tags`: the response and its status, or 0 (logged, freed).
int RequestPrinterAttributes(int applicationID, int associationID, const std::vector<std::uint32_t>& tags,
                             int& response, unsigned short& status) {
    static const char* const kName = "CPrinter::NGet";
    int message = -1;
    DK_STATUS s = DK_Open_Empty_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Open_Empty_Message of N_GET_RQ for Printer: %s", kName, DK_Error_Message(s));
        return 0;
    }
    auto failRequest = [&](DK_STATUS status, const char* format) {
        KV_LOG(format, kName, DK_Error_Message(status));
        DK_Free_Message(&message);
        return 0;
    };
    s = DK_Set_Service_Command(message, "PRINTER", kNGetRq);
    if (s != DK_NORMAL_COMPLETION) return failRequest(s, "%s: Unable to DK_Set_Service_Command for Printer and N_GET_RQ: %s");
    s = DK_Set_Value_From_String(message, 0x00000003, kPrinterUID);
    if (s != DK_NORMAL_COMPLETION)
        return failRequest(s, "%s: Unable to DK_Set_Value_From_String for Requested SOP Class UID : %s");
    s = DK_Set_Value_From_String(message, 0x00001001, kPrinterInstanceUID);
    if (s != DK_NORMAL_COMPLETION)
        return failRequest(s, "%s: Unable to DK_Set_Value_From_String for Requested SOP Instance UID : %s");
    for (std::uint32_t tag : tags) {
        s = DK_Set_Next_Value_From_ULongInt(message, 0x00001005, tag);
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unable to DK_Set_Value_From_ULongInt for Tag(0x%08x) : %s", kName, tag, DK_Error_Message(s));
            DK_Free_Message(&message);
            return 0;
        }
    }
    s = DK_Send_Request_Message(associationID, message);
    if (s != DK_NORMAL_COMPLETION) return failRequest(s, "%s: Unable to DK_Send_Request_Message for Printer, N_GET_RQ: %s");
    s = DK_Free_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Free_Message of N_GET_RQ for Printer: %s", kName, DK_Error_Message(s));
        return 0;
    }
    response = -1;
    char* service = nullptr;
    unsigned short command = 0;
    s = CBasicFilmSession::ReadResponseMessage(applicationID, associationID, print::kResponseTimeout, &response,
                                               &service, &command);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to ReadResponseMessage for Printer, N_GET_RSP: %s", kName, DK_Error_Message(s));
        return 0;
    }
    status = 0;
    s = DK_Get_Value_To_UShortInt(response, 0x00000900, &status);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Get_Value_To_Int for Printer, N_GET_RSP Status: %s", kName, DK_Error_Message(s));
        DK_Free_Message(&response);
        return 0;
    }
    return 1;
}

}  // namespace

int CPrinter::NGet() {
    static const char* const kName = "CPrinter::NGet";
    constexpr unsigned short kNoSuchAttribute = 0x0105, kAttributeListError = 0x0107;
    int response = -1;
    unsigned short status = 0;
    if (!RequestPrinterAttributes(m_applicationID, m_associationID,
                                  {0x21100010, 0x21100020, 0x21100030, 0x00080070, 0x00081090, 0x00181000, 0x00181020,
                                   0x00181200, 0x00181201},
                                  response, status))
        return 0;
    if (status == kNoSuchAttribute) {
        // A printer that lacks one of the optional attributes refuses the whole list: ask
        // again for the status and its information, which every printer gives.
        KV_LOG("%s: the printer has not every attribute asked for (0x%x): asking for its status only", kName, status);
        DK_Free_Message(&response);
        if (!RequestPrinterAttributes(m_applicationID, m_associationID, {0x21100010, 0x21100020}, response, status))
            return 0;
    }
    // attributes the printer has not are shown empty, not as a fault
    if (status == kNoSuchAttribute || status == kAttributeListError)
        KV_LOG("%s: the printer has not every attribute asked for (0x%x)", kName, status);
    else
        ProcessCode(status);
    struct Field {
        std::uint32_t tag;
        std::string* value;
        const char* what;
    };
    const Field fields[] = {
        {0x21100010, &m_printerStatus, "Printer Status"},
        {0x21100020, &m_printerStatusInfo, "Printer Status Information"},
        {0x21100030, &m_printerName, "Printer Name"},
        {0x00080070, &m_manufacturer, "Printer Manufacturer"},
        {0x00081090, &m_manufacturerModelName, "Printer Manufacturer Model Name"},
        {0x00181000, &m_deviceSerialNumber, "Printer Device Serial Number"},
        {0x00181020, &m_softwareVersions, "Printer Software Versions"},
        {0x00181200, &m_dateOfLastCalibration, "Printer Date Of Last Calibration"},
        {0x00181201, &m_timeOfLastCalibration, "Printer Time Of Last Calibration"},
    };
    for (const Field& f : fields) {
        std::string value;
        DK_STATUS r = GetTagToString(response, f.tag, value);
        if (r != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: (Warning)Unable to DK_Get_Value_To_String for %s: %s", kName, f.what, DK_Error_Message(r));
            value.clear();
        }
        *f.value = value;
    }
    const DK_STATUS s = DK_Free_Message(&response);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Free_Message for Film Session response message: %s", kName, DK_Error_Message(s));
        return 0;
    }
    return 1;
}

void CPrinter::ProcessCode(std::uint16_t status) {
    struct Code {
        std::uint16_t status;
        const char* kind;
        const char* detail;
    };
    static const Code kCodes[] = {
        {0x0106, "Failure", "Invalid attribute value"},
        {0x0107, "Warning", "Attribute list error"},
        {0x0110, "Failure", "Processing failure"},
        {0x0112, "Failure", "No such object instance"},
        {0x0115, "Failure", "Invalid argument value"},
        {0x0116, "Warning", "Attribute value out of range"},
        {0x0117, "Failure", "Invalid object instance"},
        {0x0119, "Failure", "Class-instance conflict"},
        {0x0120, "Failure", "Missing attribute"},
        {0x0213, "Failure", "Resource limitation"},
        {0xA700, "Failure", "No resources"},
        {0xB600, "Warning", "Memory allocation not supported."},
        {0xB602, "Warning", "Film Session SOP instance hierarchy does not contain Image Box SOP instances (empty page)."},
    };
    if (status == 0) return;
    const char* kind = "Unknown";
    const char* detail = "Status code not recognized";
    for (const Code& c : kCodes)
        if (c.status == status) {
            kind = c.kind;
            detail = c.detail;
        }
    char text[512];
    std::snprintf(text, sizeof text, "%s: %s 0x%x", kind, detail, status);
    print::ShowUser(text);
}

}  // namespace korvia::studyservices
