// Row-by-row baseline coding through libjpeg. Its errors unwind with longjmp, so each entry sets its
// own jump point and the functions that call setjmp hold only plain data.
#include "korvia/codec/JpegRows.h"

#include "JpegCodecs.h"
#include "Samples.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace korvia::codec {
namespace {

constexpr std::size_t kSpill = 16384;

// `manager` has to stay the first member: libjpeg knows only its address, and OnError casts that
// back to the whole Bridge.
struct Bridge {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect this handler to return. The message is formatted before the jump, while
// the error details are at hand, and is read from the Bridge afterwards.
[[noreturn]] void OnError(j_common_ptr info) {
    auto* bridge = reinterpret_cast<Bridge*>(info->err);
    (*info->err->format_message)(info, bridge->message);
    std::longjmp(bridge->jump, 1);
}

// Drops warnings and trace messages, which would otherwise go to stderr.
void Quiet(j_common_ptr, int) {}

}  // namespace

// The compressor and its destination: codestream bytes gather in `spill` until the caller takes them.
struct JpegRowEncoder::State {
    // cinfo holds pointers to the bridge, the destination and this State itself, so the object
    // must not move once set up; that is why it lives on the heap.
    jpeg_compress_struct cinfo;
    Bridge bridge;
    jpeg_destination_mgr destination;
    unsigned char spill[kSpill];
    std::vector<uint8_t>* sink = nullptr;  // where a full spill buffer goes, during a call
    bool created = false;
    bool started = false;

    // Moves the used part of the buffer to the sink between library calls: with 16000 bytes free,
    // the first 384 are taken. The sink must be set.
    void Take() {
        std::size_t n = kSpill - destination.free_in_buffer;
        sink->insert(sink->end(), spill, spill + n);
        destination.next_output_byte = spill;
        destination.free_in_buffer = kSpill;
    }
    static void Init(j_compress_ptr c) {
        auto* s = reinterpret_cast<State*>(c->client_data);
        s->destination.next_output_byte = s->spill;
        s->destination.free_in_buffer = kSpill;
    }
    // libjpeg calls this when the buffer is full, and the whole buffer counts as used whatever
    // free_in_buffer says. Returning TRUE lets coding go on. No sink is set during Start, so the
    // bytes written there wait in the buffer until the first rows are put.
    static boolean Empty(j_compress_ptr c) {
        auto* s = reinterpret_cast<State*>(c->client_data);
        s->sink->insert(s->sink->end(), s->spill, s->spill + kSpill);
        s->destination.next_output_byte = s->spill;
        s->destination.free_in_buffer = kSpill;
        return TRUE;
    }
    // Nothing to do, because Finish takes the remaining bytes itself.
    static void Term(j_compress_ptr) {}
};

namespace {

struct StartJob {
    unsigned width;
    unsigned height;
    int components;
    bool ycc;
    bool ycbcrIn;
    // Widened to unsigned, the element type jpeg_add_quant_table reads.
    unsigned luminance[64];
    unsigned chrominance[64];
};

bool RunStart(jpeg_compress_struct* cinfo, Bridge* bridge, const StartJob* job) {
    if (setjmp(bridge->jump)) {
        return false;
    }
    cinfo->image_width = job->width;
    cinfo->image_height = job->height;
    cinfo->input_components = job->components;
    cinfo->in_color_space = job->components == 1 ? JCS_GRAYSCALE : job->ycbcrIn ? JCS_YCbCr : JCS_RGB;
    // The order matters: the defaults depend on in_color_space, and jpeg_set_colorspace resets the
    // sampling factors, so those are changed last.
    jpeg_set_defaults(cinfo);
    if (job->components == 3) {
        jpeg_set_colorspace(cinfo, job->ycc || job->ycbcrIn ? JCS_YCbCr : JCS_RGB);
        if (job->ycc || job->ycbcrIn) {
            cinfo->comp_info[0].h_samp_factor = 2;  // chroma halved across, kept down
            cinfo->comp_info[0].v_samp_factor = 1;
        }
    }
    // A scale of 100 takes the values as they are, and TRUE limits them to the 1 to 255 that
    // baseline allows.
    jpeg_add_quant_table(cinfo, 0, job->luminance, 100, TRUE);
    jpeg_add_quant_table(cinfo, 1, job->chrominance, 100, TRUE);
    // Optimised tables would need the whole image before any data came out; the standard ones let
    // bytes leave as rows arrive.
    cinfo->optimize_coding = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

// `rows` counts scanlines and `stride` is in bytes. Empty never suspends the coder, so each call
// consumes its one line and the returned count is not needed.
bool RunRows(jpeg_compress_struct* cinfo, Bridge* bridge, unsigned char* pixels, std::size_t stride, std::size_t rows) {
    if (setjmp(bridge->jump)) {
        return false;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        JSAMPROW row = pixels + r * stride;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    return true;
}

bool RunFinish(jpeg_compress_struct* cinfo, Bridge* bridge) {
    if (setjmp(bridge->jump)) {
        return false;
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

JpegRowEncoder::JpegRowEncoder() = default;

// Before `created` is set, cinfo has not been initialised and must not be destroyed.
JpegRowEncoder::~JpegRowEncoder() {
    if (state_ && state_->created) {
        jpeg_destroy_compress(&state_->cinfo);
    }
}

// May be called again for another frame. The checks come first, so refused arguments leave a frame
// in progress untouched; past them the old one is dropped.
Outcome JpegRowEncoder::Start(const ImageInfo& info, const JpegLossyOptions& options) {
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (info.bitsStored > 8 || options.luminanceFactor < 0 || options.luminanceFactor > 255 ||
        options.chrominanceFactor < 0 || options.chrominanceFactor > 255) {
        return Outcome::Fail(Status::InvalidArgument, "row coding is baseline: 8 bits stored, factors 0 to 255");
    }
    // Ybr422 shares chroma between pixels but is still coded as three components.
    int components = info.layout == Layout::Ybr422 ? 3 : info.samplesPerPixel;
    if (components != 1 && components != 3) {
        return Outcome::Fail(Status::InvalidArgument, "baseline JPEG codes grey or three-sample colour frames");
    }
    if (info.samplesPerPixel == 3 && info.layout == Layout::Planar) {
        return Outcome::Fail(Status::InvalidArgument, "row coding takes interleaved colour");
    }
    if (info.rows > 65535 || info.columns > 65535) {
        return Outcome::Fail(Status::TooLarge, "JPEG frames are at most 65535 pixels a side");
    }
    if (state_ && state_->created) {
        jpeg_destroy_compress(&state_->cinfo);
    }
    state_ = std::make_unique<State>();
    info_ = info;
    // The size of a one-row image gives the bytes per row for any accepted layout.
    ImageInfo one = info;
    one.rows = 1;
    rowBytes_ = FrameSize(one);
    rowsDone_ = 0;

    State& s = *state_;
    jpeg_std_error(&s.bridge.manager);
    s.bridge.manager.error_exit = OnError;
    s.bridge.manager.emit_message = Quiet;
    s.bridge.message[0] = 0;
    // jpeg_create_compress keeps err but clears dest, so err is set before it and dest after.
    s.cinfo.err = &s.bridge.manager;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    s.destination.init_destination = State::Init;
    s.destination.empty_output_buffer = State::Empty;
    s.destination.term_destination = State::Term;
    s.cinfo.dest = &s.destination;

    StartJob job{};
    job.width = info.columns;
    job.height = info.rows;
    job.components = components;
    job.ycc = options.rgbAsYcc;
    job.ycbcrIn = info.layout == Layout::Ybr422;
    std::array<uint16_t, 64> lum = detail::ScaledQuant(false, options.luminanceFactor, 255);
    std::array<uint16_t, 64> chrom = detail::ScaledQuant(true, options.chrominanceFactor, 255);
    std::copy(lum.begin(), lum.end(), job.luminance);
    std::copy(chrom.begin(), chrom.end(), job.chrominance);
    // After a failure `started` stays false, so PutRows and Finish refuse, while `created` still
    // lets the library's memory be freed.
    if (!RunStart(&s.cinfo, &s.bridge, &job)) {
        return Outcome::Fail(Status::InternalError, std::string("JPEG coding failed: ") + s.bridge.message);
    }
    s.started = true;
    return {};
}

// Takes any number of whole rows and appends whatever codestream bytes are ready, which may be
// none.
Outcome JpegRowEncoder::PutRows(std::span<const uint8_t> rows, std::vector<uint8_t>& out) {
    // The test for 0 guards the remainder that follows it.
    if (!state_ || !state_->started || rowBytes_ == 0 || rows.size() % rowBytes_ != 0) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG rows: not started, or not whole rows");
    }
    std::size_t count = rows.size() / rowBytes_;
    // rowsDone_ never exceeds the frame's rows, so the subtraction cannot wrap: with 500 of 512
    // done, 12 more are accepted and 13 refused.
    if (count > info_.rows - rowsDone_) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG rows: more rows than the frame holds");
    }
    if (count == 0) {
        return {};
    }
    State& s = *state_;
    // unsigned 8-bit samples side by side are already what the library takes
    bool asTheyAre = info_.bitsAllocated == 8 && info_.bitsStored == 8 && !info_.isSigned &&
                     (info_.layout == Layout::Interleaved || info_.samplesPerPixel == 1);
    if (asTheyAre) {
        s.sink = &out;
        // The library's row type is not const, but the compressor only reads the samples.
        bool ok = RunRows(&s.cinfo, &s.bridge, const_cast<uint8_t*>(rows.data()), rowBytes_, count);
        return Ran(ok, count);
    }
    // the rows as the library takes them: 8-bit samples, signed ones moved up by half their range
    ImageInfo part = info_;
    part.rows = static_cast<uint32_t>(count);
    detail::Planes planes;
    if (Outcome read = detail::ReadPlanes(part, rows, detail::SampleMode::Level, planes); !read.ok()) {
        return read;
    }
    std::size_t n = planes.PlaneSize();
    std::vector<uint8_t> pixels(n * planes.count);
    for (int c = 0; c < planes.count; ++c) {
        const int32_t* src = planes.Plane(c);
        for (std::size_t i = 0; i < n; ++i) {
            // Clamping keeps a value outside 8 bits from wrapping in the cast: 300 becomes 255,
            // not 44.
            pixels[i * planes.count + c] = static_cast<uint8_t>(std::clamp(src[i], 0, 255));
        }
    }
    s.sink = &out;
    // The stride is that of the converted pixels, one byte a sample, and not rowBytes_.
    bool ok = RunRows(&s.cinfo, &s.bridge, pixels.data(), std::size_t{info_.columns} * planes.count, count);
    return Ran(ok, count);
}

// Closes each run of rows. The sink is cleared either way, because `out` belongs to the caller
// only for that call. After an error coding cannot resume without a new Start, and `out` may
// already hold bytes from full buffers.
Outcome JpegRowEncoder::Ran(bool ok, std::size_t count) {
    State& s = *state_;
    if (ok) {
        s.Take();  // bytes in the spill buffer are complete: the coder keeps its partial bits itself
    }
    s.sink = nullptr;
    if (!ok) {
        s.started = false;
        return Outcome::Fail(Status::InternalError, std::string("JPEG coding failed: ") + s.bridge.message);
    }
    rowsDone_ += static_cast<uint32_t>(count);
    return {};
}

// Every row must have been put. Success or failure ends the frame, so a second call is refused.
Outcome JpegRowEncoder::Finish(std::vector<uint8_t>& out) {
    if (!state_ || !state_->started || rowsDone_ != info_.rows) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG rows: the frame is not complete");
    }
    State& s = *state_;
    s.sink = &out;
    bool ok = RunFinish(&s.cinfo, &s.bridge);
    if (ok) {
        // Picks up the last coded bytes and the end-of-image marker.
        s.Take();
    }
    s.sink = nullptr;
    s.started = false;
    if (!ok) {
        return Outcome::Fail(Status::InternalError, std::string("JPEG coding failed: ") + s.bridge.message);
    }
    return {};
}

}  // namespace korvia::codec
