// The outcome of a failed DIMSE-N exchange of the print client: built from the response message
// (its status and identifying attributes) or from two texts when a toolkit call failed before a
// response came. Thrown by pointer; the catcher deletes it.
#pragma once

#include <cstdint>
#include <string>

namespace korvia::studyservices {

// 0 success, 1 warning, 2 failure, 3 cancel, 4 unrecognised.
int GetStatusCategory(std::uint16_t status);

class CDICOMException {
public:
    // Reads the fields from the response; -1 reads nothing. The message stays the caller's.
    explicit CDICOMException(int messageID);
    virtual ~CDICOMException() = default;

    virtual int GetInterpretation(std::string& text) = 0;
    virtual bool InterpretStatus(int object, int operation) = 0;
    virtual int GetStatusText(std::string& text);

    int GetMessageID() const { return m_messageID; }
    std::uint16_t GetStatus() const { return m_status; }
    std::string GetErrorComment() const { return m_errorComment; }
    std::string GetAffectedSOPClassUID() const { return m_affectedSOPClassUID; }
    std::string GetAffectedSOPInstanceUID() const { return m_affectedSOPInstanceUID; }
    std::string GetRequestedSOPClassUID() const { return m_requestedSOPClassUID; }
    std::string GetRequestedSOPInstanceUID() const { return m_requestedSOPInstanceUID; }
    std::uint16_t GetEventTypeID() const { return m_eventTypeID; }
    std::uint16_t GetActionTypeID() const { return m_actionTypeID; }
    std::string GetAttributeIdentifierList() const { return m_attributeIdentifierList; }
    std::string GetOffendingElement() const { return m_offendingElement; }
    std::string GetContext() const { return m_context; }

protected:
    int m_messageID = -1;
    std::uint16_t m_status = 0;
    std::string m_errorComment;
    std::string m_affectedSOPClassUID;
    std::string m_affectedSOPInstanceUID;
    std::string m_requestedSOPClassUID;
    std::string m_requestedSOPInstanceUID;
    std::uint16_t m_eventTypeID = 65535;
    std::uint16_t m_actionTypeID = 65535;
    std::string m_attributeIdentifierList;
    std::string m_offendingElement;
    std::string m_statusText;
    std::string m_interpretation;
    std::string m_context;
};

// Print object kinds and operation kinds, the arguments of InterpretStatus.
enum PrintObjectKind {
    kBasicFilmSession = 0,
    kBasicFilmBox,
    kBasicGrayscaleImageBox,
    kBasicColorImageBox,
    kPrinter,
    kPresentationLUT,
    kPullPrintRequest,
    kBasicPrintImageOverlayBox,
    kUnknownObject,
};
enum PrintOperationKind { kNCreate = 0, kNSet, kNAction, kNGet, kNEventReport, kNDelete, kUnknownOperation };

class CDICOMPrintException : public CDICOMException {
public:
    explicit CDICOMPrintException(int messageID) : CDICOMException(messageID) {}
    // `message`: the failed step; `detail`: the toolkit's text for the failing call.
    CDICOMPrintException(const std::string& message, const std::string& detail);
    ~CDICOMPrintException() override = default;

    int GetInterpretation(std::string& text) override;
    bool InterpretStatus(int object, int operation) override;
    int GetStatusText(std::string& text) override;
};

}  // namespace korvia::studyservices
