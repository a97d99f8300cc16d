// 8-bit DCT coding through libjpeg. Its errors unwind with longjmp, so every C++ object lives in the
// outer functions and the inner ones that call setjmp hold only plain data.
#include "JpegCodecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace korvia::codec::detail {
namespace {

// The manager has to stay the first member: libjpeg hands back only a pointer to jpeg_error_mgr,
// and the callbacks cast that pointer to the whole bridge. The texts live here as plain arrays, so
// they survive the longjmp and the outer functions can read them afterwards.
struct ErrorBridge {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    int warnings;
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump because
// it is built from the library's own state, which the landing point then destroys.
[[noreturn]] void OnError(j_common_ptr info) {
    auto* bridge = reinterpret_cast<ErrorBridge*>(info->err);
    (*info->err->format_message)(info, bridge->message);
    std::longjmp(bridge->jump, 1);
}

// Negative levels are warnings about damaged data and the others are trace messages, which are
// dropped. Only the first warning's text is kept while the count goes on: after three warnings,
// warnings is 3 and the text is that of the first.
void OnMessage(j_common_ptr info, int level) {
    auto* bridge = reinterpret_cast<ErrorBridge*>(info->err);
    if (level < 0 && bridge->warnings++ == 0) {
        (*info->err->format_message)(info, bridge->warning);
    }
}

// jpeg_std_error fills in the whole manager, so the two callbacks must be set after it. It must
// run before the manager is attached to a codec object.
void InitBridge(ErrorBridge* bridge) {
    jpeg_std_error(&bridge->manager);
    bridge->manager.error_exit = OnError;
    bridge->manager.emit_message = OnMessage;
    bridge->message[0] = 0;
    bridge->warning[0] = 0;
    bridge->warnings = 0;
}

// Progressive data of a few kilobytes can hold thousands of scans, each a pass over the image.
constexpr int kMaxScans = 500;

// Called by libjpeg as its progress monitor while it works through the data. Scan 501 trips the
// limit, and the jump lands in RunDecompress just as a library error would, so the caller sees
// Failed with this message.
void WatchScans(j_common_ptr info) {
    if (info->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (d->input_scan_number > kMaxScans) {
            std::snprintf(reinterpret_cast<ErrorBridge*>(info->err)->message, JMSG_LENGTH_MAX, "more than %d scans",
                          kMaxScans);
            std::longjmp(reinterpret_cast<ErrorBridge*>(info->err)->jump, 1);
        }
    }
}

// Input and result of RunCompress, held as raw pointers and numbers because longjmp runs no
// destructors. The pixels remain the caller's; buffer and size are set by libjpeg.
struct CompressJob {
    const uint8_t* pixels;
    unsigned width;
    unsigned height;
    int components;
    bool ycc;      // RGB input coded as YCbCr
    bool ycbcrIn;  // the input already is YCbCr
    unsigned luminance[64];
    unsigned chrominance[64];
    unsigned char* buffer;
    unsigned long size;
};

bool RunCompress(CompressJob* job, ErrorBridge* bridge) {
    jpeg_compress_struct cinfo;
    cinfo.err = &bridge->manager;
    // A later error in any libjpeg call below comes back here with a nonzero value, so this must
    // be set before the first of them.
    if (setjmp(bridge->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->buffer, &job->size);
    cinfo.image_width = job->width;
    cinfo.image_height = job->height;
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->components == 1 ? JCS_GRAYSCALE : job->ycbcrIn ? JCS_YCbCr : JCS_RGB;
    // The defaults are chosen from in_color_space, so that field has to be set before this call.
    jpeg_set_defaults(&cinfo);
    if (job->components == 3) {
        // This call resets the component table, sampling factors included, so the factors below
        // have to follow it. With YCbCr on both sides no colour conversion takes place; RGB input
        // with ycc set is converted.
        jpeg_set_colorspace(&cinfo, job->ycc || job->ycbcrIn ? JCS_YCbCr : JCS_RGB);
        if (job->ycc || job->ycbcrIn) {
            cinfo.comp_info[0].h_samp_factor = 2;  // chroma halved across, kept down
            cinfo.comp_info[0].v_samp_factor = 1;
        }
    }
    // A scale of 100 takes the entries as given, and TRUE limits them to 255 as baseline requires.
    // Table 1 serves the chroma components; grey and RGB-coded frames refer to table 0 alone.
    jpeg_add_quant_table(&cinfo, 0, job->luminance, 100, TRUE);
    jpeg_add_quant_table(&cinfo, 1, job->chrominance, 100, TRUE);
    // Huffman tables are fitted to the image, which makes libjpeg gather statistics before it
    // writes the entropy-coded data.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::size_t stride = std::size_t{job->width} * job->components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing flushes the last bytes and stores the final address and length in job->buffer and
    // job->size.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

enum class DecodeEnd { Done, Failed, Size, Components, Precision };

// The pixel buffer belongs to the caller and must hold width x height x components bytes.
// RunDecompress compares the stream's header with these numbers before it writes a row.
struct DecompressJob {
    const uint8_t* data;
    std::size_t size;
    uint8_t* pixels;
    unsigned width;
    unsigned height;
    int components;
    JpegColour colour;
    bool ycbcrOut;
};

// Checks the header, settles the colour spaces, then reads row by row. Pixels may be partly
// written when it returns Failed.
DecodeEnd RunDecompress(DecompressJob* job, ErrorBridge* bridge) {
    jpeg_decompress_struct dinfo;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = WatchScans;
    dinfo.err = &bridge->manager;
    if (setjmp(bridge->jump)) {
        jpeg_destroy_decompress(&dinfo);
        return DecodeEnd::Failed;
    }
    jpeg_create_decompress(&dinfo);
    dinfo.progress = &progress;
    jpeg_mem_src(&dinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(&dinfo, TRUE);
    DecodeEnd check = DecodeEnd::Done;
    // The first difference found decides the result: a stream with both the wrong size and the
    // wrong component count reports Size. Rows are written at a stride taken from the job, so a
    // mismatch must end here.
    if (dinfo.image_width != job->width || dinfo.image_height != job->height) {
        check = DecodeEnd::Size;
    } else if (dinfo.num_components != job->components) {
        check = DecodeEnd::Components;
    } else if (dinfo.data_precision != 8) {
        check = DecodeEnd::Precision;
    }
    if (check != DecodeEnd::Done) {
        jpeg_destroy_decompress(&dinfo);
        return check;
    }
    if (job->components == 3) {
        // What the samples are: the stream's markers say first (JFIF: YCbCr; Adobe: by its transform;
        // components named R, G, B: RGB); a stream without them holds what the image's Photometric
        // Interpretation says (YBR_FULL_422: YCbCr, RGB: RGB) unless the caller knows better.
        bool rgb;
        // An explicit Rgb from the caller overrides even the markers in the stream.
        if (job->colour == JpegColour::Rgb) {
            rgb = true;
        } else if (dinfo.saw_JFIF_marker) {
            rgb = false;
        } else if (dinfo.saw_Adobe_marker) {
            rgb = dinfo.Adobe_transform == 0;
        } else if (dinfo.comp_info[0].component_id == 'R' && dinfo.comp_info[1].component_id == 'G' &&
                   dinfo.comp_info[2].component_id == 'B') {
            rgb = true;
        } else {
            // Without any hint, Auto with RGB output means the samples are RGB, while 4:2:2 output
            // or another colour setting means YCbCr.
            rgb = job->colour == JpegColour::Auto && !job->ycbcrOut;
        }
        // This replaces the library's own guess and has to stand between reading the header and
        // starting decompression, when the conversion is chosen.
        dinfo.jpeg_color_space = rgb ? JCS_RGB : JCS_YCbCr;
        dinfo.out_color_space = job->ycbcrOut ? JCS_YCbCr : JCS_RGB;
        if (job->ycbcrOut) {
            dinfo.do_fancy_upsampling = FALSE;  // chroma pairs come back equal
        }
    } else {
        dinfo.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&dinfo);
    std::size_t stride = std::size_t{job->width} * job->components;
    // Truncated data does not stop this loop: libjpeg supplies an end marker, fills the remaining
    // rows and reports a warning through OnMessage.
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = job->pixels + dinfo.output_scanline * stride;
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    return DecodeEnd::Done;
}

}  // namespace

// Packs the planes into interleaved bytes and hands them to RunCompress. The vectors stay in this
// function, outside the reach of the jump, and out is left empty on failure.
Outcome EncodeDct8(const ImageInfo& info, const Planes& planes, const JpegLossyOptions& options,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (planes.count != 1 && planes.count != 3) {
        return Outcome::Fail(Status::InvalidArgument, "baseline JPEG codes grey or three-sample colour frames");
    }
    if (planes.rows > 65535 || planes.columns > 65535) {
        return Outcome::Fail(Status::TooLarge, "JPEG frames are at most 65535 pixels a side");
    }
    std::size_t n = planes.PlaneSize();
    std::vector<uint8_t> pixels(n * planes.count);
    for (int c = 0; c < planes.count; ++c) {
        const int32_t* src = planes.Plane(c);
        for (std::size_t i = 0; i < n; ++i) {
            // Sample i of plane c goes to i * count + c: sample 2 of plane 1 in a colour frame is
            // byte 7. Clamping keeps 300 at 255, where the bare cast would wrap it to 44.
            pixels[i * planes.count + c] = static_cast<uint8_t>(std::clamp(src[i], 0, 255));
        }
    }
    // Zeroing leaves buffer null and size 0, which tells jpeg_mem_dest to allocate the output
    // itself.
    CompressJob job{};
    job.pixels = pixels.data();
    job.width = planes.columns;
    job.height = planes.rows;
    job.components = planes.count;
    job.ycc = options.rgbAsYcc;
    job.ycbcrIn = info.layout == Layout::Ybr422;
    std::array<uint16_t, 64> lum = ScaledQuant(false, options.luminanceFactor, 255);
    std::array<uint16_t, 64> chrom = ScaledQuant(true, options.chrominanceFactor, 255);
    std::copy(lum.begin(), lum.end(), job.luminance);
    std::copy(chrom.begin(), chrom.end(), job.chrominance);
    ErrorBridge bridge;
    InitBridge(&bridge);
    bool ok = RunCompress(&job, &bridge);
    if (ok) {
        out.assign(job.buffer, job.buffer + job.size);
    }
    std::free(job.buffer);
    if (!ok) {
        return Outcome::Fail(Status::InternalError, std::string("JPEG coding failed: ") + bridge.message);
    }
    return {};
}

namespace {

// Decodes into pixels (rows x columns x components bytes, interleaved).
Outcome DecodeDct8Pixels(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                         int components, uint8_t* pixels) {
    DecompressJob job{};
    job.data = stream.data();
    job.size = stream.size();
    job.pixels = pixels;
    job.width = info.columns;
    job.height = info.rows;
    job.components = components;
    job.colour = options.colour;
    job.ycbcrOut = info.layout == Layout::Ybr422;
    ErrorBridge bridge;
    InitBridge(&bridge);
    // An error inside the library counts as malformed data, while a readable header that disagrees
    // with the image description is a mismatch.
    switch (RunDecompress(&job, &bridge)) {
    case DecodeEnd::Done: break;
    case DecodeEnd::Failed: return Outcome::Fail(Status::Malformed, std::string("JPEG: ") + bridge.message);
    case DecodeEnd::Size: return Outcome::Fail(Status::Mismatch, "JPEG: frame size differs from the image");
    case DecodeEnd::Components: return Outcome::Fail(Status::Mismatch, "JPEG: component count differs from the image");
    case DecodeEnd::Precision: return Outcome::Fail(Status::Unsupported, "JPEG: precision is not 8 bits");
    }
    Outcome outcome;
    // Warnings leave the outcome successful: the pixels are there, though parts may be filled in.
    if (bridge.warnings > 0) {
        outcome.warning = std::string("JPEG: ") + bridge.warning;
    }
    return outcome;
}

}  // namespace

// True when the interleaved bytes RunDecompress writes are already the frame's layout. Wider
// cells, signed samples, separate colour planes and 4:2:2 pairs need the way through DecodeDct8
// and its planes.
bool Dct8DecodesInPlace(const ImageInfo& info) {
    return info.bitsAllocated <= 8 && info.bitsStored == 8 && !info.isSigned &&
           (info.samplesPerPixel == 1 || (info.samplesPerPixel == 3 && info.layout == Layout::Interleaved));
}

// Meant for images that pass Dct8DecodesInPlace, since libjpeg writes straight into out without
// any conversion. A failed decode may have written some rows, so out is emptied.
Outcome DecodeDct8Frame(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                        std::vector<uint8_t>& out) {
    out.resize(FrameSize(info));
    Outcome outcome = DecodeDct8Pixels(info, stream, options, info.samplesPerPixel, out.data());
    if (!outcome.ok()) {
        out.clear();
    }
    return outcome;
}

// The caller must have set the planes' dimensions, count and storage to match info. They are
// written only after a successful decode, and a warning is passed on with the result.
Outcome DecodeDct8(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                   Planes& planes) {
    std::size_t n = planes.PlaneSize();
    std::vector<uint8_t> pixels(n * planes.count);
    Outcome outcome = DecodeDct8Pixels(info, stream, options, planes.count, pixels.data());
    if (!outcome.ok()) {
        return outcome;
    }
    for (int c = 0; c < planes.count; ++c) {
        int32_t* dst = planes.Plane(c);
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = pixels[i * planes.count + c];
        }
    }
    return outcome;
}

}  // namespace korvia::codec::detail
