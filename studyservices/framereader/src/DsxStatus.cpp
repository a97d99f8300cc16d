/*
 * Turns the frame reader's results into the status codes of the image readers, and those codes
 * into text. A caller passes a ReadStatus through DsxStatusOf and can hand the number it gets to
 * DsxStatusText. Both are plain switches without shared state, so a new code needs an entry in
 * each.
 */
#include "korvia/frames/DsxStatus.h"

namespace korvia::frames {

// Takes an int rather than the enum, so a number from elsewhere can be given as well; one without
// a case still gets a text.
std::string DsxStatusText(int status) {
    switch (status) {
    case 2: return "DSX_STATUS_FILE_NOT_OPEN";
    case 3: return "DSX_STATUS_INVALID_IMAGE_PARAMS";
    case 4: return "DSX_STATUS_NULL_PARAM";
    case 5: return "DSX_STATUS_BAD_PIXEL_DATA";
    case 6: return "DSX_STATUS_INVALID_FRAME";
    case 7: return "DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED";
    case 8: return "DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED";
    case 10: return "DSX_STATUS_DK_NULL_POINTER_PARM";
    case 11: return "DSX_STATUS_DK_INCOMPATIBLE_VR";
    case 12: return "DSX_STATUS_DK_INVALID_TAG";
    case 13: return "DSX_STATUS_DK_INVALID_MESSAGE_ID";
    case 14: return "DSX_STATUS_DK_NULL_VALUE";
    case 15: return "DSX_STATUS_DK_EMPTY_VALUE";
    case 16: return "DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED";
    case 17: return "DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED";
    case 18: return "DSX_STATUS_DK_GET_VALUE_COUNT_FAILED";
    case 19: return "DSX_STATUS_DK_GET_VALUE_TO_STRING_FAILED";
    case 20: return "DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED";
    case 21: return "DSX_STATUS_DK_GET_VALUE_LENGTH_FAILED";
    case 25: return "DSX_STATUS_DK_BAD_COMPRESSED_DATA";
    // The number is kept in the text: CannotOpen becomes 1 and reads "DSX_STATUS_ERROR=1".
    default: return "DSX_STATUS_ERROR=" + std::to_string(status);
    }
}

int DsxStatusOf(ReadStatus status) {
    using S = ReadStatus;
    // Every enumerator has a case and there is no default, so a compiler that warns about
    // unhandled enumerators can point out a new one.
    switch (status) {
    case S::Ok: return DSX_STATUS_SUCCESS;
    case S::CannotOpen: return DSX_STATUS_ERROR;
    case S::FileNotOpen: return DSX_STATUS_FILE_NOT_OPEN;
    case S::InvalidImageParams: return DSX_STATUS_INVALID_IMAGE_PARAMS;
    case S::NullOutput: return DSX_STATUS_NULL_PARAM;
    case S::BadPixelData: return DSX_STATUS_BAD_PIXEL_DATA;
    case S::InvalidFrame: return DSX_STATUS_INVALID_FRAME;
    case S::SyntaxNotSupported: return DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED;
    case S::PhotometricNotSupported: return DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED;
    case S::BufferTooSmall: return DSX_STATUS_BUFFER_TOO_SMALL;
    case S::NullPointer: return DSX_STATUS_DK_NULL_POINTER_PARM;
    case S::IncompatibleVr: return DSX_STATUS_DK_INCOMPATIBLE_VR;
    case S::InvalidTag: return DSX_STATUS_DK_INVALID_TAG;
    case S::InvalidMessageId: return DSX_STATUS_DK_INVALID_MESSAGE_ID;
    case S::NullValue: return DSX_STATUS_DK_NULL_VALUE;
    case S::EmptyValue: return DSX_STATUS_DK_EMPTY_VALUE;
    case S::CreateFileFailed: return DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED;
    case S::HeaderParseFailed: return DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED;
    case S::UnknownSyntax: return DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED;
    case S::BadCompressedData: return DSX_STATUS_DK_BAD_COMPRESSED_DATA;
    }
    // Reached only by a value outside the enumerators, such as a cast number, which is answered as
    // a general error.
    return DSX_STATUS_ERROR;
}

}  // namespace korvia::frames
