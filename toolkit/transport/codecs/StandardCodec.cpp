// The JPEG and JPEG 2000 compression callbacks over the project's codec layer. Baseline coding
// streams: whole rows go to the coder as they arrive and, with COMPRESSION_ALLOW_FRAGS on, the
// codestream bytes that exist go back at once, each piece becoming one fragment. The other coders
// (lossless, 12-bit, JPEG 2000) need the whole frame, and the decompressor gathers the codestream.
#include "ImageDescription.h"
#include "DkTags.h"
#include "Library.h"
#include "Values.h"
#include "VrSyntax.h"
#include "dicora/dk_codecs.h"

#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/JpegRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dicora {
namespace {

constexpr const char* kCompressor = "DK_Standard_Compressor";
constexpr const char* kDecompressor = "DK_Standard_Decompressor";

// Chooses the coder and the checks that apply. None stands for a syntax without a coder here;
// startFrame refuses it before any checking or coding is done.
enum class Family { JpegLossy, JpegLossless, J2k, None };

Family familyOf(int syntax) {
    switch (syntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4: return Family::JpegLossy;
    case JPEG_LOSSLESS_HIER_14: return Family::JpegLossless;
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000: return Family::J2k;
    default: return Family::None;
    }
}

// One context serves one frame: a first call deletes the old one and makes another. After a
// failure it stays allocated with error set, so that release can still free it but writes no
// attributes. Pointers given to the caller lead into output, unlike pending, which may still grow.
struct CodecContext {
    DKI_ImageDescription image;
    Family family = Family::None;
    bool lossyJ2k = false;
    std::vector<uint8_t> input;  // whole-frame coders: the frame; row coding: the part of a row
    std::vector<uint8_t> output; // handed back by the last call
    size_t compressedSize = 0;
    bool error = false;
    bool handedBack = false;
    bool toRgb = false; // decompressor: a 4:2:2 frame decoded to RGB, as its new label will say
    // compressor only
    std::unique_ptr<korvia::codec::JpegRowEncoder> rows; // set when the frame is coded row by row
    size_t consumed = 0;          // frame bytes taken (pad bytes beyond the frame are not counted)
    std::vector<uint8_t> pending; // codestream bytes not yet handed back
};

bool isMonochrome(const DKI_ImageDescription& d) { return d.startsWith("MONOCHROME"); }
// Tells whether RGB is coded as YCbCr. The coder options, the new photometric label, the
// relabelled decoding and the guess about unmarked streams all ask here, so they agree as long as
// the setting does not change between them. A setting that is not there counts as no.
bool rgbAsYcc() {
    return Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT &&
           std::strcmp(Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422") == 0;
}

// Accepts a null context, because compress() also refuses calls that have none.
DK_STATUS refuse(const char* label, CodecContext* c, const char* text) {
    if (c) c->error = true;
    DKlog_Function(label, DKLOG_ERROR, "%s", text);
    return DK_CALLBACK_CANNOT_COMPLY;
}

DK_STATUS unsupportedSyntax(const char* label, int syntax) {
    DKlog_Function(label, DKLOG_ERROR, "Transfer syntax unsupported by %s: %s ", label, DKI_GetNameForSyntax(syntax));
    return DK_CALLBACK_CANNOT_COMPLY;
}

// The refusals of the compressor for this image in this syntax.
DK_STATUS checkCompressible(CodecContext* c) {
    // A refusal must set error as well as return a status, since the release call looks only at
    // error when it decides whether to update the message.
    const DKI_ImageDescription& d = c->image;
    bool ybr422 = d.startsWith("YBR_FULL_422");
    switch (c->family) {
    case Family::JpegLossy:
        // For lossy JPEG the bits stored also choose the way of coding later: 8 goes row by row,
        // while 10 and 12 need the whole frame.
        if (d.syntax == JPEG_BASELINE && d.bitsStored != 8)
            return refuse(kCompressor, c, "BASELINE requires bits stored = 8");
        if (d.syntax == JPEG_EXTENDED_2_4 && d.bitsStored != 8 && d.bitsStored != 10 && d.bitsStored != 12)
            return refuse(kCompressor, c, "EXTENDED_2_4 requires bits stored = 8,10,or 12");
        if (isMonochrome(d) && d.bitsStored == 8 && d.bitsAllocated == 16)
            return refuse(kCompressor, c, "No support for LOSSY bits allocated=16, bits stored=8. DK_Standard_Compressor");
        return DK_NORMAL_COMPLETION;
    case Family::JpegLossless:
        if (d.bitsStored < 2 || d.bitsStored > 16)
            return refuse(kCompressor, c, "LOSSLESS requires bits stored between 2 and 16. DK_Standard_Compressor");
        if (ybr422) return refuse(kCompressor, c, "LOSSLESS YBR_FULL_422 not supported");
        return DK_NORMAL_COMPLETION;
    case Family::J2k:
        if (ybr422) return refuse(kCompressor, c, "J2K YBR_FULL_422 not supported");
        if (d.startsWith("RGB")) {
            if (d.samples != 3 || d.bitsAllocated != 8 || d.bitsStored != 8)
                return refuse(kCompressor, c,
                              "JPEG_2000 RGB requires 3 samples per pixel, 8 bits allocated and 8 bits stored. "
                              "DK_Standard_Compressor");
        } else if (isMonochrome(d)) {
            // Any depth that fits its allocation is accepted, for example 12 bits stored in 16,
            // but not 12 in 8.
            if (d.bitsAllocated < d.bitsStored)
                return refuse(kCompressor, c,
                              "JPEG_2000 grayscale requires bits allocated to be >= bits stored. DK_Standard_Compressor");
        } else {
            c->error = true;
            DKlog_Function(kCompressor, DKLOG_ERROR, "Unsupported photometric interpretation %s. DK_Standard_Compressor",
                           d.photometric);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        return DK_NORMAL_COMPLETION;
    case Family::None: break;
    }
    return DK_CALLBACK_CANNOT_COMPLY;
}

// Close to the compressor's rules but not the same: 8 bits stored in 16 allocated is accepted for
// monochrome lossy JPEG, and JPEG 2000 also takes the labels YBR_ICT and YBR_RCT, which the
// compressor itself writes for RGB images.
DK_STATUS checkDecompressible(CodecContext* c) {
    const DKI_ImageDescription& d = c->image;
    bool ybr422 = d.startsWith("YBR_FULL_422");
    switch (c->family) {
    case Family::JpegLossy:
        if (d.syntax == JPEG_BASELINE && d.bitsStored != 8)
            return refuse(kDecompressor, c, "BASELINE must be 8 bits stored. DK_Standard_Decompressor");
        if (d.syntax == JPEG_EXTENDED_2_4 && d.bitsStored != 8 && d.bitsStored != 10 && d.bitsStored != 12)
            return refuse(kDecompressor, c, "EXTENDED_2_4 must be 8,10, or 12 bits stored. DK_Standard_Decompressor");
        return DK_NORMAL_COMPLETION;
    case Family::JpegLossless:
        if (d.bitsStored < 2 || d.bitsStored > 16)
            return refuse(kDecompressor, c, "LOSSLESS requires bits stored between 2 and 16. DK_Standard_Decompressor");
        if (ybr422) return refuse(kDecompressor, c, "LOSSLESS YBR_FULL_422 not supported. DK_Standard_Decompressor");
        return DK_NORMAL_COMPLETION;
    case Family::J2k:
        if (ybr422) return refuse(kDecompressor, c, "JPEG_2000 YBR_FULL_422 not supported. DK_Standard_Decompressor");
        // The three labels share one rule because the two YBR forms are the transforms JPEG 2000
        // applies to RGB; the image has three 8-bit samples either way.
        if (d.startsWith("RGB") || d.startsWith("YBR_ICT") || d.startsWith("YBR_RCT")) {
            if (d.samples != 3 || d.bitsAllocated != 8 || d.bitsStored != 8)
                return refuse(kDecompressor, c,
                              "JPEG_2000 RGB requires 3 samples per pixel, 8 bits allocated and 8 bits stored. "
                              "DK_Standard_Decompressor");
        } else if (isMonochrome(d)) {
            if (d.bitsAllocated < d.bitsStored)
                return refuse(kDecompressor, c,
                              "JPEG_2000 grayscale requires bits allocated to be >= bits stored. "
                              "DK_Standard_Decompressor");
        } else {
            c->error = true;
            DKlog_Function(kDecompressor, DKLOG_ERROR,
                           "Unsupported photometric interpretation %s. DK_Standard_Decompressor", d.photometric);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        return DK_NORMAL_COMPLETION;
    case Family::None: break;
    }
    return DK_CALLBACK_CANNOT_COMPLY;
}

// Bytes the irreversible coder may take; a ratio of 0 (which the settings allow) takes the default.
size_t j2kTargetBytes(const DKI_ImageDescription& d) {
    // With the quality setting on, no size is worked out from the ratio and the target stays 0.
    if (Cfg->COMPRESSION_J2K_LOSSY_USE_QUALITY) return 0;
    long ratio = Cfg->COMPRESSION_J2K_LOSSY_RATIO > 0 ? Cfg->COMPRESSION_J2K_LOSSY_RATIO : 10;
    // A 512 x 512 frame with one sample of 16 bits has 4194304 bits, or 524288 bytes; at a ratio
    // of 10 the target is 52428 bytes. The product is formed in size_t so that it is not limited
    // to the range of int.
    size_t bits = static_cast<size_t>(d.bitsAllocated) * static_cast<size_t>(d.rows) * static_cast<size_t>(d.columns) *
                  static_cast<size_t>(d.samples);
    return bits / 8 / static_cast<size_t>(ratio);
}

DK_STATUS codingFailed(CodecContext* c, const korvia::codec::Outcome& done) {
    c->error = true;
    DKlog_Function(kCompressor, DKLOG_ERROR, "Pegasus responded RES_ERR when compressing.  Status = %s",
                   done.message.c_str());
    return DK_CALLBACK_CANNOT_COMPLY;
}

// Shared by the row coder and the whole-frame coder, so that both use the same factors and the
// same colour choice.
korvia::codec::JpegLossyOptions lossyOptions(const CodecContext* c) {
    korvia::codec::JpegLossyOptions options;
    options.luminanceFactor = Cfg->COMPRESSION_LUM_FACTOR;
    options.chrominanceFactor = Cfg->COMPRESSION_CHROM_FACTOR;
    options.rgbAsYcc = c->image.startsWith("RGB") && rgbAsYcc();
    return options;
}

// Frames of 8 bits stored go through the baseline coder, which codes row by row.
bool codesByRows(const CodecContext* c) { return c->family == Family::JpegLossy && c->image.bitsStored <= 8; }

DK_STATUS encodeFrame(CodecContext* c) {
    korvia::codec::ImageInfo info = c->image.info();
    // compress() has already checked that every byte of the frame has come in, so input holds
    // frameSize bytes. A pad byte is not among them.
    std::span<const uint8_t> frame(c->input.data(), c->image.frameSize);
    korvia::codec::Outcome done;
    c->output.clear();
    switch (c->family) {
    case Family::JpegLossy: done = korvia::codec::EncodeJpegLossy(info, frame, lossyOptions(c), c->output); break;
    case Family::JpegLossless: done = korvia::codec::EncodeJpegLossless(info, frame, {}, c->output); break;
    case Family::J2k: {
        korvia::codec::J2kOptions options;
        options.reversible = !c->lossyJ2k;
        if (c->lossyJ2k) options.targetBytes = j2kTargetBytes(c->image);
        done = korvia::codec::EncodeJ2k(info, frame, options, c->output);
        break;
    }
    case Family::None: break;
    }
    if (!done.ok()) return codingFailed(c, done);
    c->compressedSize = c->output.size();
    // The result moves to pending so that handBack can treat both ways of coding alike. The swap
    // avoids copying the codestream when nothing is waiting there.
    if (c->pending.empty()) c->pending.swap(c->output);
    else c->pending.insert(c->pending.end(), c->output.begin(), c->output.end());
    c->output.clear();
    return DK_NORMAL_COMPLETION;
}

// Common start for both directions. The context is stored for the caller before anything can be
// refused, so every failure after the allocation leaves it to the release call or the next first
// call to delete.
DK_STATUS startFrame(const char* label, int msgID, void** context, bool compressing) {
    auto* c = new (std::nothrow) CodecContext();
    if (!c) {
        DKlog_Function(label, DKLOG_ERROR, compressing ? "malloc failure for Context"
                                                       : "malloc failure for Context. DK_Standard_Decompressor");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    *context = c;
    DK_STATUS status = DKI_ReadImageDescription(msgID, &c->image);
    if (status != DK_NORMAL_COMPLETION) {
        c->error = true;
        return status;
    }
    c->family = familyOf(c->image.syntax);
    if (c->family == Family::None) {
        c->error = true;
        return unsupportedSyntax(label, c->image.syntax);
    }
    // Lossy coding needs both the JPEG_2000 syntax and the setting; JPEG_2000_LOSSLESS_ONLY stays
    // reversible whatever the setting says. When decompressing the flag is false.
    c->lossyJ2k = compressing && c->image.syntax == JPEG_2000 && Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY;
    status = compressing ? checkCompressible(c) : checkDecompressible(c);
    if (status != DK_NORMAL_COMPLETION) return status;
    // rows or columns of 0 leave nothing to code
    if (c->image.frameSize == 0) return refuse(label, c, "Image has no pixels to code");
    if (compressing && codesByRows(c)) {
        // No room for the whole frame is reserved here: for row coding, input holds at most the
        // part of one row.
        c->rows = std::make_unique<korvia::codec::JpegRowEncoder>();
        korvia::codec::Outcome started = c->rows->Start(c->image.info(), lossyOptions(c));
        if (!started.ok()) {
            c->error = true;
            DKlog_Function(label, DKLOG_ERROR, "Pegasus responded RES_ERR when trying to init.  Status = %s",
                           started.message.c_str());
            return DK_CALLBACK_CANNOT_COMPLY;
        }
    } else if (compressing) {
        try {
            // takeInput adds no more than frameSize bytes, so after this the input can grow piece
            // by piece without being moved.
            c->input.reserve(c->image.frameSize + 1);
        } catch (const std::bad_alloc&) {
            return refuse(label, c, "malloc failure for inbuffer");
        }
    } else {
        g_standardDecompressorUsed = true;
        // With group 0028 updated, a YBR_FULL_422 frame of this toolkit's RGB coding is relabelled
        // RGB after decoding: the bytes must then be RGB too, not the 4:2:2 samples
        c->toRgb = c->family == Family::JpegLossy && std::strcmp(c->image.photometric, "YBR_FULL_422") == 0 &&
                   c->image.samples == 3 && rgbAsYcc() && Cfg->UPDATE_GROUP_0028_ON_DUPLICATE;
        // The size read from the message was for 4:2:2, two bytes per pixel, but RGB needs three:
        // 100 x 100 pixels go from 20000 to 30000 bytes. decodeFrame compares its output with this
        // value and would refuse the frame otherwise.
        if (c->toRgb) c->image.frameSize = size_t(c->image.rows) * size_t(c->image.columns) * 3;
    }
    return DK_NORMAL_COMPLETION;
}

// Attribute updates are done as far as they go: a failure is logged as a warning and the next
// attribute is still tried. The text needs one %s.
void warnSet(const char* text, DK_STATUS status) {
    if (status != DK_NORMAL_COMPLETION) DKlog_Function(kCompressor, DKLOG_WARNING, text, DK_Error_Message(status));
}

// Marks Image Type as derived, keeping its other values (NULL ones as NULL).
void markDerived(int msgID) {
    int count = 0;
    if (DK_Get_Value_Count(msgID, DK_TAG_ImageType, &count) != DK_NORMAL_COMPLETION || count < 1) return;
    std::vector<std::string> values;
    std::vector<bool> empty;
    for (int i = 1; i <= count; ++i) {
        unsigned long length = 0;
        DK_STATUS s = DK_Get_Value_Length(msgID, DK_TAG_ImageType, i, &length);
        if (s != DK_NORMAL_COMPLETION) {
            DKlog_Function(kCompressor, DKLOG_WARNING, "Unable to get Image Type value lengthafter compression: %s",
                           DK_Error_Message(s));
            return;
        }
        std::string text(length + 2, '\0');
        // The first value is read only to start the sequence that the "next" calls continue; its
        // text is not written back.
        s = i == 1 ? DK_Get_Value_To_String(msgID, DK_TAG_ImageType, static_cast<int>(text.size()), text.data())
                   : DK_Get_Next_Value_To_String(msgID, DK_TAG_ImageType, static_cast<int>(text.size()), text.data());
        if (s != DK_NORMAL_COMPLETION && s != DK_NULL_VALUE) {
            DKlog_Function(kCompressor, DKLOG_WARNING, "Unable to get Image Type after compression: %s",
                           DK_Error_Message(s));
            return;
        }
        text.resize(std::strlen(text.c_str()));
        values.push_back(text);
        // The two cases are kept apart so that an empty value goes back as NULL and the values
        // after it keep their positions.
        empty.push_back(s == DK_NULL_VALUE || length == 0);
    }
    DK_STATUS s = DK_Set_Value_From_String(msgID, DK_TAG_ImageType, "DERIVED");
    if (s != DK_NORMAL_COMPLETION) {
        DKlog_Function(kCompressor, DKLOG_WARNING, "Unable to set Image Type after compression: %s", DK_Error_Message(s));
        return;
    }
    // Starts at 1 because DERIVED has taken the place of value 0.
    for (size_t i = 1; i < values.size(); ++i) {
        if (empty[i]) {
            s = DK_Set_Next_Value_To_NULL(msgID, DK_TAG_ImageType);
            warnSet("Unable to set Image Type to null after compression: %s", s);
        } else {
            s = DK_Set_Next_Value_From_String(msgID, DK_TAG_ImageType, values[i].c_str());
            warnSet("Unable to set Image Type after compression: %s", s);
        }
    }
}

// The attributes that describe the compressed form, after a frame has been coded.
void updateAttributes(int msgID, const CodecContext* c) {
    // the ratio is this frame's, not that of all the pixel data of a multi-frame image
    if (c->compressedSize == 0) return;
    // Called at release, when both sizes are known. A frame of 524288 bytes coded into 65536 gives
    // 8.00.
    double ratio = static_cast<double>(c->image.frameSize) / static_cast<double>(c->compressedSize);
    bool rgb = c->image.startsWith("RGB");
    const char* photometric = nullptr;
    const char* method = nullptr;
    char description[128] = "";
    bool lossy = false;
    if (c->family == Family::JpegLossy) {
        lossy = true;
        method = "ISO_10918_1";
        // The label must say what the coder did: RGB becomes YBR_FULL_422 only under the same
        // setting that made lossyOptions ask for YCbCr. Without it the message keeps RGB.
        if (rgb && rgbAsYcc()) photometric = "YBR_FULL_422";
        std::snprintf(description, sizeof description,
                      c->image.syntax == JPEG_BASELINE
                          ? "JPEG Baseline (Process 1): Luminance Factor: %d, Chrominance Factor: %d"
                          : "JPEG Extended (Process 2 & 4): Luminance Factor: %d, Chrominance Factor: %d",
                      static_cast<int>(Cfg->COMPRESSION_LUM_FACTOR), static_cast<int>(Cfg->COMPRESSION_CHROM_FACTOR));
    } else if (c->family == Family::J2k && c->lossyJ2k) {
        lossy = true;
        method = "ISO_15444_1";
        // The irreversible JPEG 2000 colour transform is labelled YBR_ICT, the reversible one
        // further down YBR_RCT. Monochrome images keep their label.
        if (rgb) photometric = "YBR_ICT";
        if (Cfg->COMPRESSION_J2K_LOSSY_USE_QUALITY)
            std::snprintf(description, sizeof description, "JPEG 2000 Lossy: Compression Quality parameter: %d",
                          static_cast<int>(Cfg->COMPRESSION_J2K_LOSSY_QUALITY));
        else
            std::snprintf(description, sizeof description, "JPEG 2000 Lossy: Compression Ratio: %5.2f:1", ratio);
    } else if (c->family == Family::J2k) {
        if (rgb) photometric = "YBR_RCT";
    }
    if (photometric)
        warnSet("Unable to set Photometric Interpretation after compression: %s",
                DK_Set_Value_From_String(msgID, DK_TAG_PhotometricInterpretation, photometric));
    // Lossless frames stop here: at most their photometric interpretation changes, and they are
    // not marked as lossy or derived.
    if (!lossy) return;
    warnSet("Unable to set Lossy Image Compression after compression: %s",
            DK_Set_Value_From_String(msgID, DK_TAG_LossyImageCompression, "01"));
    warnSet("Unable to set Lossy Image Compression after compression: %s",
            DK_Set_Value_From_String(msgID, DK_TAG_LossyImageCompressionMethod, method));
    if (description[0])
        warnSet("Unable to set Derivation Description after compression: %s",
                DK_Set_Value_From_String(msgID, DK_TAG_DerivationDescription, description));
    char ratioText[32];
    // The width of 5 puts a blank before small ratios: 8.5 becomes " 8.50" and is stored as
    // "8.50", while 12.5 fills the width as "12.50".
    std::snprintf(ratioText, sizeof ratioText, "%5.2f", ratio);
    // a DS value carries no leading blanks
    const char* r = ratioText;
    while (*r == ' ') ++r;
    warnSet("Unable to set Lossy Compression Ratio after compression: %s",
            DK_Set_Value_From_String(msgID, DK_TAG_LossyImageCompressionRatio, r));
    markDerived(msgID);
}

// Takes one piece of the frame: the row coder gets the rows it completes, the rest waits for the
// next piece; a whole-frame coder keeps the bytes. A pad byte beyond the frame is dropped.
DK_STATUS takeInput(CodecContext* c, unsigned int length, const uint8_t* data) {
    if (!data || length == 0) return DK_NORMAL_COMPLETION;
    // For a frame of 15 bytes and a piece of 16, take is 15 and the pad byte is left out. As
    // consumed never goes beyond frameSize, the subtraction cannot wrap.
    size_t take = std::min<size_t>(length, c->image.frameSize - c->consumed);
    c->consumed += take;
    if (!c->rows) {
        c->input.insert(c->input.end(), data, data + take);
        return DK_NORMAL_COMPLETION;
    }
    // With rows of 1536 bytes and pieces of 4000, the first piece gives two whole rows (3072) and
    // leaves 928 bytes in input. The second first adds 608 to finish that row, then gives two more
    // and leaves 320.
    size_t row = c->rows->RowBytes();
    const uint8_t* at = data;
    const uint8_t* end = data + take;
    size_t before = c->pending.size();
    korvia::codec::Outcome done;
    // The unfinished row must go first, or the rows would reach the coder out of order. If the
    // piece is too short to finish it, nothing is left for the steps below.
    if (!c->input.empty()) {
        size_t fill = std::min<size_t>(row - c->input.size(), static_cast<size_t>(end - at));
        c->input.insert(c->input.end(), at, at + fill);
        at += fill;
        if (c->input.size() == row) {
            done = c->rows->PutRows(c->input, c->pending);
            c->input.clear();
        }
    }
    // Whole rows go to the coder straight from the caller's buffer; only the rest is copied.
    size_t whole = static_cast<size_t>(end - at) / row * row;
    if (done.ok() && whole) done = c->rows->PutRows({at, whole}, c->pending);
    if (!done.ok()) return codingFailed(c, done);
    at += whole;
    c->input.insert(c->input.end(), at, end);
    // Counts only what this piece added, because pending may still hold bytes from earlier calls,
    // and bytes already handed back have left it.
    c->compressedSize += c->pending.size() - before;
    return DK_NORMAL_COMPLETION;
}

// Hands back what is due: with COMPRESSION_ALLOW_FRAGS on, the codestream so far on every call,
// else all of it on the last. Pieces are even: an odd byte waits for the next call, and the
// last piece ends with a 0 byte when odd.
void handBack(CodecContext* c, bool last, unsigned int* outLength, void** outData) {
    if (!last && !Cfg->COMPRESSION_ALLOW_FRAGS) return;
    size_t n = c->pending.size();
    // With 7 bytes waiting, 6 go back and 1 stays. Fragments must have an even length, and a pad
    // byte in the middle would become part of the codestream.
    if (!last) n -= n % 2;
    if (n == 0 && !last) return;
    if (n == c->pending.size()) {
        c->output.swap(c->pending);  // all of it: handed over, not copied
        // After the swap pending holds what the previous call handed out, which must not be sent
        // again.
        c->pending.clear();
    } else {
        c->output.assign(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(n));
        c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (last && c->output.size() % 2) c->output.push_back(0);
    if (outLength) *outLength = static_cast<unsigned int>(c->output.size());
    // The pointer stays good until a later call hands back more or the context is deleted, so the
    // caller has to use the bytes before calling again.
    if (outData) *outData = c->output.empty() ? nullptr : c->output.data();
}

DK_STATUS compress(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                   void** outData, int first, int last, int release) {
    if (release) {
        auto* c = static_cast<CodecContext*>(*context);
        if (!c) return DK_CALLBACK_CANNOT_COMPLY;
        // The message is changed only now, after the coding, and only if no step failed. It must
        // happen before the delete, since the sizes and the family come from the context.
        if (!c->error && Cfg->UPDATE_GROUP_0028_ON_DUPLICATE) updateAttributes(msgID, c);
        delete c;
        *context = nullptr;
        return DK_NORMAL_COMPLETION;
    }
    if (outLength) *outLength = 0;
    if (outData) *outData = nullptr;
    if (first) {
        // A first call without a release before it drops the old context without updating the
        // message for that frame.
        delete static_cast<CodecContext*>(*context);
        *context = nullptr;
        DK_STATUS status = startFrame(kCompressor, msgID, context, true);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    auto* c = static_cast<CodecContext*>(*context);
    // Once the frame is finished the row coder cannot take more, so a further call without first
    // is an error. It also sets error, and the release then leaves the attributes alone.
    if (!c || c->handedBack) return refuse(kCompressor, c, "Compressor called after the end of the frame");
    size_t frameSize = c->image.frameSize;
    // One byte above the frame size is allowed when that size is odd, as its pad byte; an even
    // frame has none.
    if (c->consumed + inLength > frameSize + (frameSize % 2))
        return refuse(kCompressor, c, "Pegasus returned RES_DONE before consuming entire image.");
    DK_STATUS status = takeInput(c, inLength, static_cast<const uint8_t*>(inData));
    if (status != DK_NORMAL_COMPLETION) return status;
    if (last) {
        // Unlike the RLE callback, which fills a short frame with 0, this one refuses it.
        if (c->consumed < frameSize) {
            c->error = true;
            DKlog_Function(kCompressor, DKLOG_ERROR, "Pegasus returned RES_DONE before consuming entire image.");
            DKlog_Function(kCompressor, DKLOG_ERROR, "Frame size: %ld, bytes processed: %ld",
                           static_cast<long>(frameSize), static_cast<long>(c->consumed));
            return DK_CALLBACK_CANNOT_COMPLY;
        }
        if (c->rows) {
            size_t before = c->pending.size();
            // Finish can still add bytes to the codestream, so it has to run before the final
            // handBack, and its bytes count towards the compression ratio.
            korvia::codec::Outcome done = c->rows->Finish(c->pending);
            if (!done.ok()) return codingFailed(c, done);
            c->compressedSize += c->pending.size() - before;
        } else if ((status = encodeFrame(c)) != DK_NORMAL_COMPLETION) {
            return status;
        }
        // Set before handBack because the call below returns everything that remains.
        c->handedBack = true;
    }
    handBack(c, last != 0, outLength, outData);
    return DK_NORMAL_COMPLETION;
}

// Whether a three-component JPEG frame header gives its chroma fewer samples than its first
// component: such samples are YCbCr whatever the image says.
bool chromaSubsampled(std::span<const uint8_t> stream) {
    // Starts after the two bytes of the start-of-image marker and goes from segment to segment.
    // Anything that does not look like a segment ends the search with false, so the image's own
    // label then decides.
    for (size_t at = 2; at + 4 <= stream.size();) {
        if (stream[at] != 0xFF) return false;
        uint8_t marker = stream[at + 1];
        // A marker may be preceded by extra 0xFF bytes, so one is skipped at a time until the real
        // code follows.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        size_t length = size_t{stream[at + 2]} << 8 | stream[at + 3];
        // C0 to CF are frame headers except for C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditioning).
        bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // A header for three components is 17 bytes long: 8 fixed and 3 for each. The test
            // against the stream's end covers the reads below, the furthest of which is at + 17.
            if (length < 17 || at + 2 + length > stream.size() || stream[at + 9] != 3) return false;
            uint8_t first = stream[at + 11];
            // Each of these bytes packs the horizontal and vertical sampling factors. 0x21
            // followed by 0x11 and 0x11 means halved chroma and gives true; three times 0x11 gives
            // false.
            return stream[at + 14] != first || stream[at + 17] != first;
        }
        // Compressed data follows a start of scan, so no frame header is looked for beyond it. A
        // length counts its own two bytes, so less than 2 is malformed.
        if (marker == 0xDA || length < 2) return false;
        at += 2 + length;
    }
    return false;
}

DK_STATUS decodeFrame(CodecContext* c, std::span<const uint8_t> stream) {
    korvia::codec::ImageInfo info = c->image.info();
    korvia::codec::Outcome done;
    if (c->family == Family::J2k) {
        // Colour options and the 10-bit handling belong to the JPEG branch; JPEG 2000 is decoded
        // from the image description alone.
        done = korvia::codec::DecodeJ2k(info, stream, c->output);
    } else {
        korvia::codec::JpegDecodeOptions options;
        if (c->toRgb) {
            // info() has set the 4:2:2 layout from the label, which would give two bytes per
            // pixel. The output has to be interleaved RGB, as startFrame assumed in its frame
            // size.
            info.layout = korvia::codec::Layout::Interleaved;
            options.colour = korvia::codec::JpegColour::Ycc;
        }
        // An RGB image's stream that no marker explains is taken as RGB, as the image says, unless
        // its sampling shows YCbCr (what this toolkit codes RGB into under YBR_FULL_422).
        if (c->image.startsWith("RGB") && rgbAsYcc() && chromaSubsampled(stream))
            options.colour = korvia::codec::JpegColour::Ycc;
        // 10-bit images travel at 12-bit precision; values above 1023 are clamped
        bool tenBits = c->family == Family::JpegLossy && c->image.bitsStored == 10;
        if (tenBits) info.bitsStored = 12;
        done = korvia::codec::DecodeJpeg(info, stream, options, c->output);
        if (done.ok() && tenBits && c->image.bitsAllocated == 16) {
            // Samples are two bytes, low byte first. The bytes 05 04 are 1029, above the 10-bit
            // limit, and become FF 03, which is 1023.
            for (size_t i = 0; i + 1 < c->output.size(); i += 2) {
                unsigned v = c->output[i] | c->output[i + 1] << 8;
                if (v > 1023) {
                    c->output[i] = 0xFF;
                    c->output[i + 1] = 0x03;
                }
            }
        }
    }
    if (!done.ok()) {
        c->error = true;
        DKlog_Function(kDecompressor, DKLOG_ERROR, "Pegasus responded RES_ERR when decompressing.  Status = %s",
                       done.message.c_str());
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    if (!done.warning.empty())
        DKlog_Function(kDecompressor, DKLOG_WARNING, "Pegasus had error status with RES_DONE: %s", done.warning.c_str());
    // Compared before padding, as an odd frame would otherwise be one byte too long. For a frame
    // decoded to RGB, frameSize is already the RGB size.
    if (c->output.size() != c->image.frameSize) {
        c->error = true;
        DKlog_Function(kDecompressor, DKLOG_ERROR,
                       "Pegasus returned prematurely, still waiting on frame data.(%d of %d received) ",
                       static_cast<int>(c->output.size()), static_cast<int>(c->image.frameSize));
        return DK_CANNOT_COMPLY;
    }
    if (c->output.size() % 2) c->output.push_back(0);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS decompress(int msgID, void** context, unsigned int inLength, void* inData, unsigned int* outLength,
                     void** outData, int first, int last, int release) {
    if (release) {
        auto* c = static_cast<CodecContext*>(*context);
        if (!c) return DK_CALLBACK_CANNOT_COMPLY;
        // Decompression leaves the message as it is, so release has nothing to do but free the
        // context.
        delete c;
        *context = nullptr;
        return DK_NORMAL_COMPLETION;
    }
    if (outLength) *outLength = 0;
    if (outData) *outData = nullptr;
    if (first) {
        delete static_cast<CodecContext*>(*context);
        *context = nullptr;
        DK_STATUS status = startFrame(kDecompressor, msgID, context, false);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    auto* c = static_cast<CodecContext*>(*context);
    if (!c) return DK_CALLBACK_CANNOT_COMPLY;
    // Calls after the frame has gone back succeed with a length of 0; the compressor refuses them
    // instead.
    if (c->handedBack) return DK_NORMAL_COMPLETION;
    std::span<const uint8_t> given(static_cast<const uint8_t*>(inData), inData ? inLength : 0);
    // a frame that comes whole in its last call is decoded where it lies
    bool whole = last && c->input.empty() && !given.empty();
    // Pieces are gathered in order until the last call. If that call brings no bytes, the frame is
    // decoded from what was gathered.
    if (!whole) c->input.insert(c->input.end(), given.begin(), given.end());
    if (!last) return DK_NORMAL_COMPLETION;
    // No codestream came at all. This is logged as a warning only, and the caller sees success
    // with a length of 0.
    if (c->input.empty() && !whole) {
        DKlog_Function(kDecompressor, DKLOG_WARNING, "Decompressor did not return data on AisLast call. DK_Standard_Decompressor");
        return DK_NORMAL_COMPLETION;
    }
    DK_STATUS status = decodeFrame(c, whole ? given : std::span<const uint8_t>(c->input));
    if (status != DK_NORMAL_COMPLETION) return status;
    // Set only after success. The decoded frame stays in the context, so the caller must be done
    // with it before release or the next first call.
    c->handedBack = true;
    if (outLength) *outLength = static_cast<unsigned int>(c->output.size());
    if (outData) *outData = c->output.data();
    return DK_NORMAL_COMPLETION;
}

} // namespace
} // namespace dicora

extern "C" {

DK_STATUS DK_Standard_Compressor(int msgID, void** context, unsigned int inLength, void* inData,
                                 unsigned int* outLength, void** outData, int first, int last, int release) {
    // The callback body reads *context at once, also on release, so a null pointer has to be
    // refused before it.
    if (!context) return DK_NULL_POINTER_PARM;
    return dicora::DKI_Boundary(dicora::kCompressor, [&] {
        return dicora::compress(msgID, context, inLength, inData, outLength, outData, first, last, release);
    });
}

DK_STATUS DK_Standard_Decompressor(int msgID, void** context, unsigned int inLength, void* inData,
                                   unsigned int* outLength, void** outData, int first, int last, int release) {
    if (!context) return DK_NULL_POINTER_PARM;
    return dicora::DKI_Boundary(dicora::kDecompressor, [&] {
        return dicora::decompress(msgID, context, inLength, inData, outLength, outData, first, last, release);
    });
}

// The codec layer keeps no per-thread state.
DK_STATUS DK_Thread_Release(void) {
    // The only thing checked is that the library has been started; there is nothing to free.
    if (!dicora::DKI_LibraryStarted()) return DK_LIBRARY_NOT_INITIALIZED;
    return DK_NORMAL_COMPLETION;
}

} // extern "C"
