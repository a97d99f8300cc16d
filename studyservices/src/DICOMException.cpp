#include "korvia/studyservices/DICOMException.h"

#include <array>

#include "DicomHelpers.h"
#include "dicora/dicora.h"

namespace korvia::studyservices {

namespace {

struct StatusText {
    std::uint16_t status;
    const char* text;
    int category;
};

constexpr StatusText kStatusTexts[] = {
    {0x0000, "Success", 0},
    {0x0001, "Optional attributes not supported", 1},
    {0x0105, "No such attribute", 2},
    {0x0106, "Invalid attribute value", 2},
    {0x0107, "Attribute list error", 1},
    {0x0110, "Processing failure", 2},
    {0x0111, "Duplicate SOP instance", 2},
    {0x0112, "No such object instance", 2},
    {0x0113, "No such event type", 2},
    {0x0114, "No such argument", 2},
    {0x0115, "Invalid argument type", 2},
    {0x0116, "Attribute value out of range", 1},
    {0x0117, "Invalid object instance", 2},
    {0x0118, "No such SOP class", 2},
    {0x0119, "Class-instance conflict", 2},
    {0x0120, "Missing attribute", 2},
    {0x0121, "Missing attribute value", 2},
    {0x0122, "Refused: SOP class not supported", 2},
    {0x0123, "No such action type", 2},
    {0x0210, "Duplicate invocation", 2},
    {0x0211, "Unrecognized operation", 2},
    {0x0212, "Mistyped argument", 2},
    {0x0213, "Resource limitation", 2},
    {0xA700, "No resources", 2},
    {0xB600, "Memory allocation not supported", 1},
    {0xB601, "No collation support", 1},
    {0xB602, "Film session empty page", 1},
    {0xB603, "Film box empty page", 1},
    {0xB604, "Annotation not supported", 1},
    {0xB605, "Min ot max density outside of range", 1},
    {0xB606, "Presentation LUT not supported", 1},
    {0xB608, "Image box presentation LUT not supported", 1},
    {0xB609, "Image cropped to fit", 1},
    {0xB60A, "Image decimated to fit", 1},
    {0xC600, "No film SOP instances", 2},
    {0xC601, "Film session print queue full", 2},
    {0xC602, "Film box print queue full", 2},
    {0xC603, "Image larger than box", 2},
    {0xC604, "Image position collision", 2},
    {0xC605, "Insufficent printer memory", 2},
    {0xC606, "More than one void LUT box", 2},
    {0xC607, "No stored print storage SOP instance from AE", 2},
    {0xC608, "No image SOP instance from AE", 2},
    {0xC609, "Retrieving stored print storage SOP instance failure", 2},
    {0xC60A, "Retrieving image SOP instance failure", 2},
    {0xC60B, "Unknown retrieve AE title", 2},
    {0xC60C, "Print not accept color image", 2},
    {0xC60D, "Empty page", 2},
    {0xC60E, "Annotation box not supported", 2},
    {0xC60F, "Image overlay box not supported", 2},
    {0xC610, "Presentation LUT not supported", 2},
    {0xC613, "Combined image larger than box", 2},
    {0xC614, "Image box presentation LUT not supported", 2},
    {0xC615, "Establising an association failure", 2},
    {0xC651, "Print queue halted", 2},
    {0xC652, "Mismatch of owner IDs", 2},
    {0xC653, "Job in process failure", 2},
    {0xFE00, "Request cancelled", 3},
};

const StatusText* FindStatus(std::uint16_t status) {
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status) return &entry;
    return nullptr;
}

constexpr const char* kObjectNames[] = {"BasicFilmSession", "BasicFilmBox", "BasicGrayscaleImageBox",
                                        "BasicColorImageBox", "Printer", "PresentationLUT", "PullPrintRequest",
                                        "BasicPrintImageOverlayBox", "Unknown"};
constexpr const char* kOperationNames[] = {"NCreate", "NSet", "NAction", "NGet", "NEventReport", "NDelete", "Unknown"};

constexpr const char* kTextC = "Image size is larger than the Image Box size, the image has been cropped to fit";
constexpr const char* kTextD = "Image size is larger than Image Box size, the image has been demagnified";
constexpr const char* kTextK = "Combined Print Image size is larger than the Image Box size";
constexpr const char* kTextL = "Image size is larger than image box size";
constexpr const char* kTextM =
    "Requested Min Density or Max Density outside of printer's operating range.  The printer will use its respective "
    "minimum or maximum density value instead";
constexpr const char* kTextQ = "Unable to create Print Job SOP Instance; print queue is full";
constexpr const char* kTextX =
    "Image size or Combined Print Image size is larger than the Image Box size.  Image or combined image has been "
    "decimated to fit";

struct Interpretation {
    int object;
    int operation;
    std::uint16_t status;
    const char* text;
};

constexpr Interpretation kInterpretations[] = {
    {kBasicFilmSession, kNCreate, 0x0106, "The requested memory allocation could not be provided"},
    {kBasicFilmSession, kNCreate, 0x0213, "The requested memory allocation can temporarily not be provided right now"},
    {kBasicFilmSession, kNCreate, 0xB600, "Memory allocation not supported"},
    {kBasicFilmSession, kNAction, 0xB601, "Film session printing (collation) is not supported"},
    {kBasicFilmSession, kNAction, 0xB602,
     "Film Session SOP Instance hierarchy does not contain Image Box SOP instances (empty page)"},
    {kBasicFilmSession, kNAction, 0xB604, kTextD},
    {kBasicFilmSession, kNAction, 0xB609, kTextC},
    {kBasicFilmSession, kNAction, 0xB60A, kTextX},
    {kBasicFilmSession, kNAction, 0xC600, "Film Session SOP Instance hierarchy does not contain Film Box SOP Instances"},
    {kBasicFilmSession, kNAction, 0xC601, kTextQ},
    {kBasicFilmSession, kNAction, 0xC603, kTextL},
    {kBasicFilmSession, kNAction, 0xC613, kTextK},
    {kBasicFilmBox, kNCreate, 0xB605, kTextM},
    {kBasicFilmBox, kNCreate, 0xC616, "Ambiguous failure.  See interpretation for more information"},
    {kBasicFilmBox, kNAction, 0xB603,
     "Film Box SOP Instance heirarchy does not contain Image Box SOP Instances (empty page)"},
    {kBasicFilmBox, kNAction, 0xB604, kTextD},
    {kBasicFilmBox, kNAction, 0xB609, kTextC},
    {kBasicFilmBox, kNAction, 0xB60A, kTextX},
    {kBasicFilmBox, kNAction, 0xC602, kTextQ},
    {kBasicFilmBox, kNAction, 0xC603, kTextL},
    {kBasicFilmBox, kNAction, 0xC613, kTextK},
    {kBasicGrayscaleImageBox, kNSet, 0xB604, kTextD},
    {kBasicGrayscaleImageBox, kNSet, 0xB605, kTextM},
    {kBasicGrayscaleImageBox, kNSet, 0xB609, kTextC},
    {kBasicGrayscaleImageBox, kNSet, 0xB60A, kTextX},
    {kBasicGrayscaleImageBox, kNSet, 0xC603, kTextL},
    {kBasicGrayscaleImageBox, kNSet, 0xC605, "Insufficient memory in printer to store the image"},
    {kBasicGrayscaleImageBox, kNSet, 0xC613, kTextK},
    {kBasicColorImageBox, kNSet, 0xB604, kTextD},
    {kBasicColorImageBox, kNSet, 0xB609, kTextC},
    {kBasicColorImageBox, kNSet, 0xB60A, kTextX},
    {kBasicColorImageBox, kNSet, 0xC603, kTextL},
    {kBasicColorImageBox, kNSet, 0xC605, "Insufficient memory in printer to store the image"},
    {kBasicColorImageBox, kNSet, 0xC613, kTextK},
    {kPresentationLUT, kNCreate, 0xB605, kTextM},
    {kPullPrintRequest, kNCreate, 0x0106, "The requested memory allocation could not be provied"},
    {kPullPrintRequest, kNCreate, 0x0213, "The requested memory allocation can temporarily not be provided right now"},
    {kPullPrintRequest, kNCreate, 0xB600, "Memory allocation not supported"},
    {kPullPrintRequest, kNAction, 0xB600, "Memory allocation not supported"},
    {kPullPrintRequest, kNAction, 0xB601, "Film session printing (collation) is not supported"},
    {kPullPrintRequest, kNAction, 0xB602,
     "Film Session SOP Instance hierarchy does not contain Image Box SOP instances (empty page)"},
    {kPullPrintRequest, kNAction, 0xB603, "Film Box does not contain Image Boxes"},
    {kPullPrintRequest, kNAction, 0xB604, "Annotation Box not supported, image printed without annotation"},
    {kPullPrintRequest, kNAction, 0xB605, "Image Overlay Box not supported, image printed without overlay"},
    {kPullPrintRequest, kNAction, 0xB606,
     "Presentation LUT not supported, image printed without applying any Presentation LUT"},
    {kPullPrintRequest, kNAction, 0xB608,
     "Presentation LUT not supported at Image Box level, image printed with Film Box Presentation LUT"},
    {kPullPrintRequest, kNAction, 0xB609, kTextC},
    {kPullPrintRequest, kNAction, 0xB60A, kTextX},
    {kPullPrintRequest, kNAction, 0xC600, "Stored Print Storage SOP Instance does not contain Film Boxes"},
    {kPullPrintRequest, kNAction, 0xC601, kTextQ},
    {kPullPrintRequest, kNAction, 0xC602, "Print queue is full"},
    {kPullPrintRequest, kNAction, 0xC603,
     "Image Size is larger than image box size (by using the specified magnification value)"},
    {kPullPrintRequest, kNAction, 0xC605, "Insufficient memory to store image"},
    {kPullPrintRequest, kNAction, 0xC607, "Stored Print Storage SOP Instance not available from Retrieve AE"},
    {kPullPrintRequest, kNAction, 0xC608, "Image SOP Instance not available from Retrieve AE"},
    {kPullPrintRequest, kNAction, 0xC609, "Failure in retrieving Stored Print Storage SOP Instance"},
    {kPullPrintRequest, kNAction, 0xC60A, "Failure in retrieving Image SOP Instance"},
    {kPullPrintRequest, kNAction, 0xC60B, "Unknown Retrieve AE title"},
    {kPullPrintRequest, kNAction, 0xC60C, "Print request rejected because printer cannot handle color images"},
    {kPullPrintRequest, kNAction, 0xC60D, "Stored Print Storage SOP Instance does not contain Image Boxes (empty page)"},
    {kPullPrintRequest, kNAction, 0xC60E, "Annotation Box not supported"},
    {kPullPrintRequest, kNAction, 0xC60F, "Image Overlay Box not supported"},
    {kPullPrintRequest, kNAction, 0xC610, "Presentation LUT not supported"},
    {kPullPrintRequest, kNAction, 0xC613, kTextK},
    {kPullPrintRequest, kNAction, 0xC614, "Presentation LUT not supported at Image Box level"},
    {kPullPrintRequest, kNAction, 0xC615, "Unable to establish an Association with the Retrieve AE"},
    {kBasicPrintImageOverlayBox, kNCreate, 0xC616,
     "Combined Print Image requires cropping to fit Image Box.  This is not supported in this SOP Class"},
};

std::uint16_t ReadUShort(int messageID, std::uint32_t tag, std::uint16_t fallback) {
    unsigned short value = 0;
    return DK_Get_Value_To_UShortInt(messageID, tag, &value) == DK_NORMAL_COMPLETION ? value : fallback;
}

}  // namespace

int GetStatusCategory(std::uint16_t status) {
    const StatusText* entry = FindStatus(status);
    return entry ? entry->category : 4;
}

CDICOMException::CDICOMException(int messageID) : m_messageID(messageID) {
    if (messageID == -1) return;
    m_status = ReadUShort(messageID, 0x00000900, 0);
    GetTagToString(messageID, 0x00000901, m_offendingElement);
    GetTagToString(messageID, 0x00000902, m_errorComment);
    GetTagToString(messageID, 0x00000002, m_affectedSOPClassUID);
    GetTagToString(messageID, 0x00001000, m_affectedSOPInstanceUID);
    GetTagToString(messageID, 0x00001005, m_attributeIdentifierList);
    GetTagToString(messageID, 0x00000003, m_requestedSOPClassUID);
    GetTagToString(messageID, 0x00001001, m_requestedSOPInstanceUID);
    m_eventTypeID = ReadUShort(messageID, 0x00001002, 65535);
    m_actionTypeID = ReadUShort(messageID, 0x00001008, 65535);
}

int CDICOMException::GetStatusText(std::string& text) {
    if (m_messageID == -1) {
        text = m_statusText;
        return 2;
    }
    const StatusText* entry = FindStatus(m_status);
    if (!entry) {
        text = "Unknown response; see service-specific interpretation";
        return 4;
    }
    text = entry->text;
    return entry->category;
}

CDICOMPrintException::CDICOMPrintException(const std::string& message, const std::string& detail)
    : CDICOMException(-1) {
    m_statusText = message;
    m_interpretation = detail;
}

int CDICOMPrintException::GetStatusText(std::string& text) {
    int result = CDICOMException::GetStatusText(text);
    if (result != 4) return result;
    switch (m_status & 0xF000) {
    case 0xB000:
        text = "A DICOM Print-specific warning has been be received.  Consult the interpretation for more information";
        return 1;
    case 0xC000:
        text = "A DICOM Print-specific failure has been be received.  Consult the interpretation for more information";
        return 2;
    default:
        text = "Unable to determine status received.  Consult the interpretation for more information";
        return 4;
    }
}

int CDICOMPrintException::GetInterpretation(std::string& text) {
    text = m_interpretation;
    return m_messageID == -1 ? 2 : GetStatusCategory(m_status);
}

bool CDICOMPrintException::InterpretStatus(int object, int operation) {
    // indexes outside the tables name the unknown kinds
    int o = object >= 0 && object < 9 ? object : kUnknownObject;
    int p = operation >= 0 && operation < 7 ? operation : kUnknownOperation;
    m_context = std::string(kObjectNames[o]) + ":" + kOperationNames[p];
    if (m_messageID == -1) return true;
    for (const Interpretation& row : kInterpretations) {
        if (row.object == o && row.operation == p && row.status == m_status) {
            m_interpretation = row.text;
            return true;
        }
    }
    m_interpretation = "Unable to interpret the error, or no additional interpretation applies";
    return false;
}

}  // namespace korvia::studyservices
