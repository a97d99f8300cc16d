// The film box, the grayscale image box and the preformatted grayscale image of the print client.
#include "korvia/studyservices/PrintFilmBox.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "PrintOperation.h"
#include "korvia/studyservices/PrintSession.h"

namespace korvia::studyservices {

using print::Fail;
using print::Trim;

namespace {

constexpr unsigned short kNSetRq = 0x0120;
constexpr unsigned short kNActionRq = 0x0130;
constexpr unsigned short kNCreateRq = 0x0140;
constexpr unsigned short kNDeleteRq = 0x0150;
constexpr std::uint32_t kPiece = 131072;

// The caller data of the pixel data supplier: the caller's buffer, handed out in pieces.
struct PixelDataRecord {
    const unsigned char* address = nullptr;
    std::uint32_t length = 0;
    std::uint32_t position = 0;
    unsigned char piece[kPiece + 1];
};

// Supplies pixel data in pieces of at most 131072 bytes; an odd last piece gets one zero byte.
DK_STATUS PixelDataSupplier(int, std::uint32_t, int first, void* userData, int* length, void** data, int* last) {
    auto* record = static_cast<PixelDataRecord*>(userData);
    if (!record || !record->address) return DK_CANNOT_COMPLY;
    if (first) record->position = 0;
    std::uint32_t count = std::min(kPiece, record->length - record->position);
    std::memcpy(record->piece, record->address + record->position, count);
    record->position += count;
    *data = record->piece;
    *last = 0;
    if (record->position >= record->length) {
        if (count % 2) record->piece[count++] = 0;
        record->address = nullptr;
        record->length = 0;
        record->position = 0;
        *last = 1;
    }
    *length = static_cast<int>(count);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS SetText(int id, std::uint32_t tag, const std::string& text) {
    return SetTagFromString(id, tag, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

// ---- film box ----

int CBasicFilmBox::GetUID(std::string& uid) {
    uid = "1.2.840.10008.5.1.1.2";
    return 1;
}

void CBasicFilmBox::SetBasicFilmSessionSOPInstanceUID(const std::string& uid) { m_filmSessionUID = Trim(uid); }
void CBasicFilmBox::SetImageDisplayFormat(const std::string& text) { m_imageDisplayFormat = Trim(text); }
void CBasicFilmBox::SetAnnotationDisplayFormatID(const std::string& text) { m_annotationDisplayFormatID = Trim(text); }
void CBasicFilmBox::SetFilmOrientation(const std::string& text) { m_filmOrientation = Trim(text); }
void CBasicFilmBox::SetFilmSizeID(const std::string& text) { m_filmSizeID = Trim(text); }
void CBasicFilmBox::SetMagnificationType(const std::string& text) { m_magnificationType = Trim(text); }
void CBasicFilmBox::SetSmoothingType(const std::string& text) { m_smoothingType = Trim(text); }
void CBasicFilmBox::SetBorderDensity(const std::string& text) { m_borderDensity = Trim(text); }
void CBasicFilmBox::SetEmptyImageDensity(const std::string& text) { m_emptyImageDensity = Trim(text); }
void CBasicFilmBox::SetTrim(const std::string& text) { m_trim = Trim(text); }
void CBasicFilmBox::SetConfigurationInformation(const std::string& text) { m_configurationInformation = Trim(text); }

int CBasicFilmBox::NCreate() {
    print::Operation op{
        "CBasicFilmBox::NCreate", "BASIC_FILM_BOX", kNCreateRq, kBasicFilmBox, kNCreate, m_associationID,
        m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Film Box and N_CREATE_RQ: %s",
         "%s: Unable to DK_Set_Service_Command for Basic Film Box and N_CREATE_RQ: %s",
         "%s: Unable to DK_Send_Request_Message for BASIC_FILM_BOX, N_CREATE_RQ: %s", false,
         "Unable to send a N_CREATE_RQ message", "%s: Unable to DK_Free_Message of FILM_BOX,N_CREATE_RQ: %s",
         "Unable to free a N_CREATE_RQ message", nullptr, "Unable to read a N_CREATE_RSP message",
         "%s: Unable to DK_Get_Value_To_UInt for FILM_BOX, N-CREATE-RSP Status: %s",
         "Unable to get Status from a N_CREATE_RSP message", "%s: Unable to DK_Free_Message of FILM_BOX,N_CREATE_RSP: %s",
         "Unable to free a N_CREATE_RSP message", "%s: Get exception when (FILM_BOX, N-CREATE-RSP). Status: %d, Level: %d, "},
        {}, {}, {}};
    const char* name = op.name;
    op.fill = [&](int message, std::vector<int>& items) {
        struct Text {
            std::uint32_t tag;
            const std::string* value;
            const char* failure;
        };
        const Text before[] = {
            {0x20100010, &m_imageDisplayFormat, "%s: Unable to DK_Set_Value_From_String for image display format: %s"},
            {0x20100030, &m_annotationDisplayFormatID,
             "%s: Unable to DK_Set_Value_From_String for Annotation Display Format ID: %s"},
            {0x20100040, &m_filmOrientation, "%s: Unable to DK_Set_Value_From_String for Film Orientation: %s"},
            {0x20100050, &m_filmSizeID, "%s: Unable to DK_Set_Value_From_String for Film Size ID: %s"},
            {0x20100060, &m_magnificationType, "%s: Unable to DK_Set_Value_From_String for Magnification Type: %s"},
            {0x20100080, &m_smoothingType, "%s: Unable to DK_Set_Value_From_String for Smoothing Type: %s"},
            {0x20100100, &m_borderDensity, "%s: Unable to DK_Set_Value_From_String for Border Density: %s"},
            {0x20100110, &m_emptyImageDensity, "%s: Unable to DK_Set_Value_From_String for Empty Image Density: %s"},
        };
        const Text after[] = {
            {0x20100140, &m_trim, "%s: Unable to DK_Set_Value_From_String for Trim: %s"},
            {0x20100150, &m_configurationInformation,
             "%s: Unable to DK_Set_Value_From_String for Configuration Information: %s"},
        };
        auto texts = [&](const auto& list) {
            for (const Text& t : list) {
                if (t.value->empty()) continue;
                DK_STATUS s = SetText(message, t.tag, *t.value);
                if (s != DK_NORMAL_COMPLETION) Fail(m_lastError, t.failure, name, DK_Error_Message(s));
            }
        };
        texts(before);
        if (m_minDensity != 65535) {
            DK_STATUS s = DK_Set_Value_From_UInt(message, 0x20100120, m_minDensity);
            if (s != DK_NORMAL_COMPLETION)
                Fail(m_lastError, "%s: Unable to DK_Set_Value_From_UInt for Min Density: %s", name, DK_Error_Message(s));
        }
        if (m_maxDensity != 65535) {
            DK_STATUS s = DK_Set_Value_From_UInt(message, 0x20100130, m_maxDensity);
            if (s != DK_NORMAL_COMPLETION)
                Fail(m_lastError, "%s: Unable to DK_Set_Value_From_UInt for max Density: %s", name, DK_Error_Message(s));
        }
        texts(after);

        int item = -1;
        DK_STATUS s = DK_Open_Empty_Item(&item);
        if (s != DK_NORMAL_COMPLETION) {
            Fail(m_lastError, "%s: Unable to DK_Open_Empty_Item for REF_FILM_SESSION: %s", name, DK_Error_Message(s));
            return;
        }
        items.push_back(item);
        s = DK_Set_Value_From_Int(message, 0x20100500, item);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_Int for the Referenced Film Session Sequence: %s", name,
                 DK_Error_Message(s));
        std::string sessionClass;
        CBasicFilmSession::GetUID(sessionClass);
        s = SetText(item, 0x00081150, sessionClass);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for referenced SOP Class UID: %s", name,
                 DK_Error_Message(s));
        s = SetText(item, 0x00081155, m_filmSessionUID);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for referenced SOP Instance UID: %s", name,
                 DK_Error_Message(s));
    };
    op.keep = [&](int response) {
        char uid[129] = {};
        DK_STATUS s = DK_Get_Value_To_String(response, 0x00001000, 128, uid);
        if (s == DK_NORMAL_COMPLETION) {
            m_sopInstanceUID = uid;
        } else {
            m_sopInstanceUID.clear();
            Fail(m_lastError, "%s: Unable to DK_Get_Value_To_String of SOP instance of FILM BOX: %s", name,
                 DK_Error_Message(s));
        }
        int item = -1;
        while (DK_Get_Next_Value_To_Int(response, 0x20100510, &item) == DK_NORMAL_COMPLETION) {
            char referenced[129] = {};
            s = DK_Get_Value_To_String(item, 0x00081155, 128, referenced);
            if (s != DK_NORMAL_COMPLETION) {
                Fail(m_lastError,
                     "%s: Unable to DK_Get_Value_To_String of Referenced SOP Instance of Image Box sequence of FILM "
                     "BOX: %s",
                     name, DK_Error_Message(s));
                break;
            }
            ImageBoxSOPInstanceUIDs.emplace_back(referenced);
        }
    };
    return print::Run(op);
}

int CBasicFilmBox::NAction() {
    print::Operation op{
        "CBasicFilmBox::NAction", "BASIC_FILM_BOX", kNActionRq, kBasicFilmBox, kNAction, m_associationID,
        m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Film Box and N_ACTION_RQ: %s",
         "%s: Unable to DK_Set_Service_Command for Basic Film Box and N_ACTION_RQ: %s",
         "%s: Unable to DK_Send_Request_Message for BASIC_FILM_BOX, N_ACTION_RQ: %s", false,
         "Unable to send a N_ACTION_RQ message", "%s: Unable to DK_Free_Message of N_ACTION_RQ for BASIC_FILM_BOX : %s",
         "Unable to free a N_ACTION_RQ message", "%s: Unable to ReadResponseMessage for BASIC_FILM_BOX, N_ACTION_RSP: %s",
         "Unable to read a N_ACTION_RSP message",
         "%s: Unable to DK_Get_Value_To_Int for BASIC_FILM_BOX,N_ACTION_RSP Status: %s",
         "Unable to get Status in a N_ACTION_RSP message",
         "%s: Unable to DK_Free_Message of N_ACTION_RSP for BASIC_FILM_BOX: %s", "Unable to free a N_ACTION_RSP message"},
        {}, {}, {}};
    op.fill = print::PrintActionFill(op.name, m_sopInstanceUID, m_lastError);
    return print::Run(op);
}

int CBasicFilmBox::NDelete() {
    print::Operation op{
        "CBasicFilmBox::NDelete", "BASIC_FILM_BOX", kNDeleteRq, kBasicFilmBox, kNDelete, m_associationID,
        m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Film Box and N_DELETE_RQ : %s",
         "%s: Unable to DK_Set_Service_Command for Basic Film Box and N_DELETE_RQ: %s",
         "%s: Unable to DK_Send_Request_Message for BASIC_FILM_BOX, N_DELETE_RQ : %s", false,
         "Unable to send a N_DELETE_RQ message", "%s: Unable to DK_Free_Message of N_DELETE_RQ for BASIC_FILM_BOX : %s",
         "Unable to free a N_DELETE_RQ message", "%s: Unable to ReadResponseMessage for BASIC_FILM_BOX, N_DELETE_RSP: %s",
         "Unable to read a N_DELETE_RSP message",
         "%s: Unable to DK_Get_Value_To_Int for BASIC_FILM_BOX,N_DELETE_RSP Status: %s", "",
         "%s: Unable to DK_Free_Message of N_DELETE_RSP for BASIC_FILM_BOX: %s", ""},
        {}, {}, {}, true, true};
    const char* name = op.name;
    op.fill = [&](int message, std::vector<int>&) {
        DK_STATUS s = SetText(message, 0x00001001, m_sopInstanceUID);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for Requested SOP Instance UID : %s", name,
                 DK_Error_Message(s));
    };
    return print::Run(op);
}

// ---- preformatted grayscale image ----

DK_STATUS CPreformattedGrayscaleImage::BuildMessage(int itemID) {
    static const char* const kName = "CPreformattedGrayscaleImage::BuildMessage";
    std::string unused;
    auto number = [&](std::uint32_t tag, std::uint16_t value, const char* failure) {
        DK_STATUS s = DK_Set_Value_From_UInt(itemID, tag, value);
        if (s != DK_NORMAL_COMPLETION) KV_LOG(failure, kName, DK_Error_Message(s));
        return s;
    };
    auto text = [&](std::uint32_t tag, const std::string& value, bool split, const char* failure) {
        DK_STATUS s = split ? SetText(itemID, tag, value) : DK_Set_Value_From_String(itemID, tag, value.c_str());
        if (s != DK_NORMAL_COMPLETION) KV_LOG(failure, kName, DK_Error_Message(s));
        return s;
    };
    number(0x00280002, m_samplesPerPixel, "%s: Unable to DK_Set_Value_From_UInt for Samples per Pixel: %s");
    text(0x00280004, m_photometricInterpretation, false,
         "%s: Unable to DK_Set_Value_From_String for Photometric Interpretation: %s");
    number(0x00280010, m_rows, "%s: Unable to DK_Set_Value_From_UInt for Rows: %s");
    number(0x00280011, m_columns, "%s: Unable to DK_Set_Value_From_UInt for Columns: %s");
    text(0x00280034, m_pixelAspectRatio, true, "%s: Unable to DK_Set_Value_From_String for Pixel Aspect Ratio: %s");
    number(0x00280100, m_bitsAllocated, "%s: Unable to DK_Set_Value_From_UInt for Bits Allocated: %s");
    number(0x00280101, m_bitsStored, "%s: Unable to DK_Set_Value_From_UInt for Bits Stored: %s");
    number(0x00280102, m_highBit, "%s: Unable to DK_Set_Value_From_UInt for Hight Bit: %s");
    DK_STATUS status =
        number(0x00280103, m_pixelRepresentation, "%s: Unable to DK_Set_Value_From_UInt for Pixel Presentation: %s");
    if (m_pixelData && m_pixelDataLength) {
        auto record = std::make_unique<PixelDataRecord>();
        record->address = m_pixelData;
        record->length = m_pixelDataLength;
        status = DK_Set_Value_From_Function(itemID, 0x7FE00010, record.get(), PixelDataSupplier);
        if (status != DK_NORMAL_COMPLETION)
            KV_LOG("%s: Failed to load pixel data to message: %s.", kName, DK_Error_Message(status));
    }
    return status;
}

// ---- grayscale image box ----

int CBasicGrayscaleImageBox::GetUID(std::string& uid) {
    uid = "1.2.840.10008.5.1.1.4";
    return 1;
}

void CBasicGrayscaleImageBox::SetPreformattedGrayscaleImageSequence(
    std::uint16_t samplesPerPixel, const std::string& photometric, std::uint16_t rows, std::uint16_t columns,
    const std::string& pixelAspectRatio, std::uint16_t bitsAllocated, std::uint16_t bitsStored, std::uint16_t highBit,
    std::uint16_t pixelRepresentation, const unsigned char* pixelData, std::uint32_t length) {
    m_image.SetSamplesPerPixel(samplesPerPixel);
    m_image.SetPhotometricInterpretation(photometric);
    m_image.SetRows(rows);
    m_image.SetColumns(columns);
    m_image.SetPixelAspectRatio(pixelAspectRatio);
    m_image.SetBitsAllocated(bitsAllocated);
    m_image.SetBitsStored(bitsStored);
    m_image.SetHighBit(highBit);
    m_image.SetPixelRepresentation(pixelRepresentation);
    m_image.SetPixelData(pixelData, length);
}

void CBasicGrayscaleImageBox::SetSOPInstanceUID(const std::string& uid) { m_sopInstanceUID = Trim(uid); }
void CBasicGrayscaleImageBox::SetPolarity(const std::string& text) { m_polarity = Trim(text); }
void CBasicGrayscaleImageBox::SetMagnificationType(const std::string& text) { m_magnificationType = Trim(text); }
void CBasicGrayscaleImageBox::SetSmoothingType(const std::string& text) { m_smoothingType = Trim(text); }
void CBasicGrayscaleImageBox::SetRequestedImageSize(const std::string& text) { m_requestedImageSize = Trim(text); }
void CBasicGrayscaleImageBox::SetRequestedDecimateCropBehaviour(const std::string& text) {
    m_requestedDecimateCropBehaviour = Trim(text);
}

int CBasicGrayscaleImageBox::NSet() {
    print::Operation op{
        "CBasicGrayscaleImageBox::NSet", "BASIC_GRAYSCALE_IMAGE_BOX", kNSetRq, kBasicGrayscaleImageBox, kNSet,
        m_associationID, m_exceptionLevel, &m_lastError,
        {"%s: Unable to DK_Open_Empty_Message for Basic Grayscale Image Box and N_SET_RQ: %s",
         "%s: Unable to DK_Set_Service_Command for Basic Grayscale Image Box and N_SET_RQ : %s",
         "%s: Unable to DK_Send_Request_Message for N_SET_RQ of BASIC_GRAYSCALE_IMAGE_BOX: %s", false,
         "Unable to send a N_SET_RQ message", "%s: Unable to DK_Free_Message for N_SET_RQ of BASIC_GRAYSCALE_IMAGE_BOX: %s",
         "Unable to free a N_SET_RQ message", nullptr, "Unable to read a N_SET_RSP message",
         "%s: Unable to DK_Get_Value_To_UInt for IMAGE_BOX, N_SET_RSP: %s", "Unable to get Status in a N_SET_RSP message",
         "%s: Unable to DK_Free_Message of N_SET_RSP for BASIC_GRAYSCALE_IMAGE_BOX: %s",
         "Unable to free a N_SET_RSP message"},
        {}, {}, {}};
    const char* name = op.name;
    op.fill = [&](int message, std::vector<int>& items) {
        int item = -1;
        DK_STATUS s = DK_Open_Empty_Item(&item);
        if (s != DK_NORMAL_COMPLETION) {
            Fail(m_lastError, "%s: Unable to DK_Open_Item for Prefomatted Grayscal Image : %s", name, DK_Error_Message(s));
            print::Raise("Unable to open an empty item for Prefomatted Grayscale Image Sequence", s,
                         kBasicGrayscaleImageBox, kNSet);
        }
        items.push_back(item);
        s = DK_Set_Value_From_Int(message, 0x20200110, item);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_Int for Basic Grayscale Image Sequence : %s", name,
                 DK_Error_Message(s));
        s = m_image.BuildMessage(item);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to build message for Basic Grayscale Image Sequence : %s", name,
                 DK_Error_Message(s));
        s = DK_Set_Value_From_UInt(message, 0x20200010, m_imagePosition);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_UInt for Image Position : %s", name, DK_Error_Message(s));
        struct Text {
            std::uint32_t tag;
            const std::string* value;
            const char* failure;
        };
        const Text texts[] = {
            {0x20200020, &m_polarity, "%s: Unable to DK_Set_Value_From_String for Polarity: %s"},
            {0x20100060, &m_magnificationType, "%s: Unable to DK_Set_Value_From_String for Magnification Type: %s"},
            {0x20100080, &m_smoothingType, "%s: Unable to DK_Set_Value_From_String for Smoothing Type: %s"},
            {0x20200030, &m_requestedImageSize, "%s: Unable to DK_Set_Value_From_String for Requested Image Size: %s"},
            {0x20200040, &m_requestedDecimateCropBehaviour,
             "%s: Unable to DK_Set_Value_From_String for Requested Decimate Crop Behaviour: %s"},
        };
        for (const Text& t : texts) {
            if (t.value->empty()) continue;
            s = SetText(message, t.tag, *t.value);
            if (s != DK_NORMAL_COMPLETION) Fail(m_lastError, t.failure, name, DK_Error_Message(s));
        }
        s = SetText(message, 0x00001001, m_sopInstanceUID);
        if (s != DK_NORMAL_COMPLETION)
            Fail(m_lastError, "%s: Unable to DK_Set_Value_From_String for Image Box Requested SOP Instance UID: %s", name,
                 DK_Error_Message(s));
    };
    return print::Run(op);
}

}  // namespace korvia::studyservices
