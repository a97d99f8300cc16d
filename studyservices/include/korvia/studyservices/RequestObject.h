// CRequestObjectInfo: one job for the image receiver, a send request (push stored images to a
// remote entity) or a retrieve request (ask a remote entity to move images here), and its XML
// form, the text that crosses the send pipe. CSendingInfo: one file a retrieve root is to send.
#pragma once

#include <string>

namespace korvia::studyservices {

class CSendingInfo {
public:
    CSendingInfo() = default;
    virtual ~CSendingInfo() = default;
    CSendingInfo(const CSendingInfo&) = default;
    CSendingInfo& operator=(const CSendingInfo&) = default;

    std::string m_strFilePath;
    std::string m_strStudyInstanceUID;
    std::string m_strSOPClassUID;
    std::string m_strTransferSyntaxUID;
    std::string m_strPhotometricInterpretation;
    bool m_bPlanarConfiguration = false;  // RGB stored colour by plane
};

class CRequestObjectInfo {
public:
    // A send request with every member at its default.
    CRequestObjectInfo();
    // A send request.
    CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port, std::string encrypt,
                       std::string level, std::string priority, std::string patientsName, std::string patientID,
                       std::string studyUID, std::string seriesUID, std::string sopUID, std::string sendTempFile);
    // A retrieve request: `localAETitle` is the move destination.
    CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port, std::string localAETitle,
                       std::string level, std::string studyUID, std::string seriesUID, std::string sopUID);
    // Copies the request; the receiver's bookkeeping and the error text start afresh.
    CRequestObjectInfo(const CRequestObjectInfo& other);
    void operator=(const CRequestObjectInfo& other);
    ~CRequestObjectInfo() = default;

    // The request as XML into `xml`; on failure `xml` is kept and the error text set.
    bool PackageSendingObject(std::string& xml);
    // Reads a request from its XML text; false with the error text set on failure.
    bool ParseSendingObject(const std::string& xml);
    // All texts equal byte for byte and the same kind of request.
    bool operator==(const CRequestObjectInfo& other) const;
    std::string GetErrorMessage() const { return m_strErrorMessage; }

    // The digit form of a patient's name: three characters per byte, appended to `digits`.
    static void ConvertString2DigitalString(const std::string& text, std::string& digits);
    static void ConvertDigitalString2String(const std::string& digits, std::string& text);

    std::string m_strRemoteAETitle;
    std::string m_strLocalAETitle;
    std::string m_strHostName;
    std::string m_strPort;
    std::string m_strEncrypt = "NO";
    std::string m_strLevel = "STUDY";
    std::string m_strPriority = "MEDIUM";
    std::string m_strPatientsName;
    std::string m_strPatientID;
    std::string m_strStudyUID;
    std::string m_strSeriesUID;
    std::string m_strSOPUID;
    std::string m_strSendTempFile = "NO";
    long m_nStartTime = -1;  // clock ticks; the receiver's
    unsigned char m_bTaken = 0;  // the receiver's
    int m_nRetrieving = 0;  // 0 send request, else retrieve request
    std::string m_strErrorMessage;

private:
    void CopyTexts(const CRequestObjectInfo& other);
};

}  // namespace korvia::studyservices
