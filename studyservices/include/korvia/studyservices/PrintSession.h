// The print client (Basic Grayscale Print Management, user side): the film session that opens
// the print association and creates, prints and deletes the session on the printer, and the
// one-call printer query. The film boxes and image boxes of PrintFilmBox.h work on the
// session's association. N-operations throw CDICOMPrintException pointers (the catcher deletes
// them); Open and CPrinter::Client report by their result, the log and the user message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dicora/dicora.h"
#include "korvia/studyservices/DICOMException.h"
#include "korvia/studyservices/FindRoot.h"

namespace korvia::studyservices {

// How the print client's messages (a failed association, a printer status) reach the user: the
// viewer installs its modal OK box; without one they go to the log only.
using PrintUserMessage = std::function<void(const std::string& text)>;
void SetPrintUserMessage(PrintUserMessage show);

class CBasicFilmSession {
public:
    CBasicFilmSession() = default;
    virtual ~CBasicFilmSession() = default;

    void SetApplicationID(int id) { m_applicationID = id; }
    int GetApplicationID() const { return m_applicationID; }
    int GetAssociationID() const { return m_associationID; }

    void SetNumberOfCopies(const std::string& text);
    void SetPrintPriority(const std::string& text);
    void SetMediumType(const std::string& text);
    void SetFilmDestination(const std::string& text);
    void SetFilmSessionLabel(const std::string& text);
    void SetMemoryAllocation(const std::string& text);
    const std::string& GetNumberOfCopies() const { return m_numberOfCopies; }
    const std::string& GetPrintPriority() const { return m_printPriority; }
    const std::string& GetMediumType() const { return m_mediumType; }
    const std::string& GetFilmDestination() const { return m_filmDestination; }
    const std::string& GetFilmSessionLabel() const { return m_filmSessionLabel; }
    const std::string& GetMemoryAllocation() const { return m_memoryAllocation; }
    const std::string& GetSOPInstanceUID() const { return m_sopInstanceUID; }
    const std::string& GetAffectedSOPClassUID() const { return m_affectedSOPClassUID; }
    const std::string& GetErrorMessage() const { return m_lastError; }

    static int GetUID(std::string& uid);
    void SetExceptionOnWarning() { m_exceptionLevel = 1; }
    void SetExceptionOnFailure() { m_exceptionLevel = 2; }

    // Opens the print association; the third text is not used. 1 when a print service was
    // accepted; 0 otherwise (the association, when one was opened, stays for Close).
    int Open(const std::string& host, const std::string& port, const std::string& unused, const std::string& calledAE);
    int Close();

    int NCreate();
    int NSet() { return 1; }
    int NAction();
    int NDelete();

    // The next message the caller has to see: responses and other requests are handed over as
    // read; event reports of the print services are answered with success and skipped.
    static DK_STATUS ReadResponseMessage(int applicationID, int associationID, int timeout, int* messageID,
                                         char** serviceName, unsigned short* command);

private:
    std::string m_sopInstanceUID;
    std::string m_affectedSOPClassUID;
    std::string m_numberOfCopies = "1";
    std::string m_printPriority;
    std::string m_mediumType;
    std::string m_filmDestination;
    std::string m_filmSessionLabel;
    std::string m_memoryAllocation;
    std::string m_lastError;
    int m_exceptionLevel = 1;
    int m_applicationID = -1;
    int m_associationID = -1;
};

class CPrinter {
public:
    explicit CPrinter(int applicationID) : m_applicationID(applicationID) {}
    virtual ~CPrinter() = default;

    // Opens an association, queries the printer and releases it; 1 when the query succeeded.
    // The status argument is not written.
    int Client(const std::string& host, const std::string& port, const std::string& unused,
               const std::string& calledAE, DCMDLL_STATUS* status = nullptr);
    int NGet();
    void ProcessCode(std::uint16_t status);
    static int GetUID(std::string& uid);

    std::string GetPrinterStatus() const { return m_printerStatus; }
    std::string GetPrinterStatusInfo() const { return m_printerStatusInfo; }
    std::string GetPrinterName() const { return m_printerName; }
    std::string GetManufacturer() const { return m_manufacturer; }
    std::string GetManufacturerModelName() const { return m_manufacturerModelName; }
    std::string GetDeviceSerialNumber() const { return m_deviceSerialNumber; }
    std::string GetSoftwareVersions() const { return m_softwareVersions; }
    std::string GetDateOfLastCalibration() const { return m_dateOfLastCalibration; }
    std::string GetTimeOfLastCalibration() const { return m_timeOfLastCalibration; }

private:
    std::string m_printerStatus;
    std::string m_printerStatusInfo;
    std::string m_printerName;
    std::string m_manufacturer;
    std::string m_manufacturerModelName;
    std::string m_deviceSerialNumber;
    std::string m_softwareVersions;
    std::string m_dateOfLastCalibration;
    std::string m_timeOfLastCalibration;
    int m_applicationID;
    int m_associationID = -1;
};

}  // namespace korvia::studyservices
