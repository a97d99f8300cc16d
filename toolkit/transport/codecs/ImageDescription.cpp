/*
 * Reads from a message what is needed to code or decode one frame, checks it against the transfer
 * syntax and works out the frame's size in bytes. DKI_ReadImageDescription fills the caller's
 * structure step by step and stops at the first failure, so after a status other than
 * DK_NORMAL_COMPLETION the structure is only partly filled. The order matters: the syntax must be
 * known before planar configuration and photometric interpretation can be judged. info() then
 * turns the filled structure into the form the codec calls take.
 */
#include "ImageDescription.h"

#include "DkTags.h"
#include "Message.h"

#include <cstring>

namespace dicora {
namespace {

constexpr const char* kLabel = "getAttributes";

// The toolkit's own status goes only into the log; the caller gets DK_CALLBACK_CANNOT_COMPLY
// whatever it was. The format must hold exactly one %s.
DK_STATUS fail(const char* format, DK_STATUS status) {
    DKlog_Function(kLabel, DKLOG_ERROR, format, DK_Error_Message(status));
    return DK_CALLBACK_CANNOT_COMPLY;
}

} // namespace

bool DKI_ImageDescription::startsWith(const char* prefix) const {
    return std::strncmp(photometric, prefix, std::strlen(prefix)) == 0;
}

korvia::codec::ImageInfo DKI_ImageDescription::info() const {
    korvia::codec::ImageInfo i;
    i.rows = static_cast<uint32_t>(rows);
    i.columns = static_cast<uint32_t>(columns);
    i.samplesPerPixel = static_cast<uint16_t>(samples);
    i.bitsAllocated = static_cast<uint16_t>(bitsAllocated);
    i.bitsStored = static_cast<uint16_t>(bitsStored);
    i.isSigned = pixelRepresentation == 1;
    // The planar layout can only come up for RLE, because the reader refuses a planar
    // configuration other than 0 in the other syntaxes.
    if (startsWith("YBR_FULL_422")) i.layout = korvia::codec::Layout::Ybr422;
    else if (samples > 1 && planar == 1) i.layout = korvia::codec::Layout::Planar;
    return i;
}

DK_STATUS DKI_ReadImageDescription(int msgID, DKI_ImageDescription* d) {
    DK_STATUS s;
    if ((s = DK_Get_Value_To_Int(msgID, DK_TAG_BitsStored, &d->bitsStored)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_BITS_STORED: %s", s);
    if (DK_Get_Value_To_Int(msgID, DK_TAG_BitsAllocated, &d->bitsAllocated) != DK_NORMAL_COMPLETION ||
        (d->bitsAllocated != 8 && d->bitsAllocated != 16)) {
        DKlog_Function(kLabel, DKLOG_ERROR, "Message must contain DK_ATT_BITS_ALLOCATED, and must be 8 or 16");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    if ((s = DK_Get_Value_To_Int(msgID, DK_TAG_Rows, &d->rows)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_ROWS: %s", s);
    if ((s = DK_Get_Value_To_Int(msgID, DK_TAG_Columns, &d->columns)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_COLUMNS: %s", s);
    if ((s = DK_Get_Value_To_String(msgID, DK_TAG_PhotometricInterpretation, sizeof d->photometric, d->photometric)) !=
        DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_PHOTOMETRIC_INTERPRETATION: %s", s);
    // DICOM pads text to an even length, so "RGB" may arrive as "RGB ". The blanks must go because
    // the value is also compared whole, not just by prefix.
    for (size_t n = std::strlen(d->photometric); n > 0 && d->photometric[n - 1] == ' ';) d->photometric[--n] = '\0';
    if ((s = DK_Get_Value_To_Int(msgID, DK_TAG_SamplesPerPixel, &d->samples)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_SAMPLES_PER_PIXEL: %s", s);
    if ((s = DK_Get_Value_To_Int(msgID, DK_TAG_PixelRepresentation, &d->pixelRepresentation)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain DK_ATT_PIXEL_REPRESENTATION: %s", s);
    DK_VR_CODE vr;
    int count;
    // Only the status counts here: pixel data must be present, but its VR and value count are not
    // used.
    if ((s = DK_Get_Attribute_Info(msgID, DK_TAG_PixelData, &vr, &count)) != DK_NORMAL_COMPLETION)
        return fail("Message must contain pixel data VR: %s", s);

    DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
    // A syntax already set on the message object wins; the Transfer Syntax UID attribute is read
    // only without one. A UID has at most 64 characters, hence the 65 bytes below.
    if (msg && msg->syntaxSet) {
        d->syntax = msg->syntax;
    } else {
        char uid[65] = "";
        if ((s = DK_Get_Value_To_String(msgID, DK_TAG_TransferSyntaxUID, sizeof uid, uid)) != DK_NORMAL_COMPLETION) {
            DKlog_Function(kLabel, DKLOG_ERROR, "error getting tag 0x00020010: %s", DK_Error_Message(s));
            return s;
        }
        size_t n = std::strlen(uid);
        while (n > 0 && uid[n - 1] == ' ') uid[--n] = '\0';
        TRANSFER_SYNTAX syntax;
        if ((s = DK_Get_Enum_From_Transfer_Syntax(uid, &syntax)) != DK_NORMAL_COMPLETION) {
            DKlog_Function(kLabel, DKLOG_ERROR, "Unable to convert transfer syntax string: %s", DK_Error_Message(s));
            return s;
        }
        d->syntax = syntax;
    }
    d->planar = 0;
    if (d->samples >= 2) {
        bool readable = DK_Get_Value_To_Int(msgID, DK_TAG_PlanarConfiguration, &d->planar) == DK_NORMAL_COMPLETION;
        // RLE takes either planar configuration, and a missing one counts as 0. The other syntaxes
        // need it present and 0, with 8 bits allocated, once there are two or more samples.
        if (d->syntax != RLE && (!readable || d->planar != 0 || d->bitsAllocated != 8)) {
            DKlog_Function(kLabel, DKLOG_ERROR,
                           "Message must contain DK_ATT_PLANAR_CONFIGURATION (equal to 0) with 8 bits allocated per "
                           "sample");
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        if (!readable) d->planar = 0;
    }
    if (d->syntax == RLE) {
        // YBR_FULL is compared whole because a prefix test would let YBR_FULL_422 through as well.
        if (!d->startsWith("MONOCHROME") && !d->startsWith("RGB") && !d->startsWith("PALETTE COLOR") &&
            std::strcmp(d->photometric, "YBR_FULL") != 0) {
            DKlog_Function(kLabel, DKLOG_ERROR,
                           "Message must be MONOCHROME, RGB, YBR_FULL or PALETTE COLOR for RLE compression");
            return DK_CALLBACK_CANNOT_COMPLY;
        }
    } else if (!d->startsWith("MONOCHROME") && !d->startsWith("RGB") && !d->startsWith("YBR_ICT") &&
               !d->startsWith("YBR_RCT") && !d->startsWith("YBR_FULL_422")) {
        DKlog_Function(kLabel, DKLOG_ERROR, "Message must be MONOCHROME, RGB, YBR_ICT, YBR_RCT, or YBR_FULL_422");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    size_t bytes = d->bitsAllocated <= 8 ? 1 : static_cast<size_t>(d->bitsAllocated / 8);
    // 4:2:2 data averages two samples per pixel: Y for each pixel, and one Cb and one Cr per pair.
    // A 256 x 256 frame of 8 bits thus takes 131072 bytes, against 196608 for RGB. Negative
    // dimensions count as 0 and give a frame size of 0.
    size_t last = d->startsWith("YBR_FULL_422") ? 2 : static_cast<size_t>(d->samples < 0 ? 0 : d->samples);
    d->frameSize = static_cast<size_t>(d->columns < 0 ? 0 : d->columns) * static_cast<size_t>(d->rows < 0 ? 0 : d->rows) *
                   bytes * last;
    return DK_NORMAL_COMPLETION;
}

} // namespace dicora
