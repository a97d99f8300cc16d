// The status codes the image readers of the data source and of the collaboration process answer
// with, their texts, and the frame reader's results in these codes.
#pragma once

#include <string>

#include "korvia/frames/FrameReader.h"

namespace korvia::frames {

enum DSX_STATUS : int {
    DSX_STATUS_SUCCESS = 0,
    DSX_STATUS_ERROR = 1,
    DSX_STATUS_FILE_NOT_OPEN = 2,
    DSX_STATUS_INVALID_IMAGE_PARAMS = 3,
    DSX_STATUS_NULL_PARAM = 4,
    DSX_STATUS_BAD_PIXEL_DATA = 5,
    DSX_STATUS_INVALID_FRAME = 6,
    DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED = 7,
    DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED = 8,
    DSX_STATUS_BUFFER_TOO_SMALL = 9,
    DSX_STATUS_DK_NULL_POINTER_PARM = 10,
    DSX_STATUS_DK_INCOMPATIBLE_VR = 11,
    DSX_STATUS_DK_INVALID_TAG = 12,
    DSX_STATUS_DK_INVALID_MESSAGE_ID = 13,
    DSX_STATUS_DK_NULL_VALUE = 14,
    DSX_STATUS_DK_EMPTY_VALUE = 15,
    DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED = 16,
    DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED = 17,
    DSX_STATUS_DK_GET_VALUE_COUNT_FAILED = 18,
    DSX_STATUS_DK_GET_VALUE_TO_STRING_FAILED = 19,
    DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED = 20,
    DSX_STATUS_DK_GET_VALUE_LENGTH_FAILED = 21,
    DSX_STATUS_DK_BAD_COMPRESSED_DATA = 25,
};

// The thrown text of a status ("DSX_STATUS_ERROR=%d" for codes without a name).
std::string DsxStatusText(int status);

int DsxStatusOf(ReadStatus status);

}  // namespace korvia::frames
