#include "korvia/codec/Jpeg2000.h"

#include "J2kBlocks.h"
#include "Samples.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <openjpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvia::codec {
namespace {

using detail::SampleMode;

struct MemoryStream {
    const uint8_t* input = nullptr;
    std::vector<uint8_t>* output = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->at >= s->size) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::size_t n = std::min<std::size_t>(bytes, s->size - s->at);
    std::memcpy(buffer, s->input + s->at, n);
    s->at += n;
    return n;
}

OPJ_SIZE_T WriteStream(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->output->size() < s->at + bytes) {
        s->output->resize(s->at + bytes);
    }
    std::memcpy(s->output->data() + s->at, buffer, bytes);
    s->at += bytes;
    return bytes;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T bytes, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (bytes < 0) {
        std::size_t back = static_cast<std::size_t>(-bytes);
        if (back > s->at) {
            return -1;
        }
        s->at -= back;
        return bytes;
    }
    if (s->output == nullptr && s->at + static_cast<std::size_t>(bytes) > s->size) {
        std::size_t n = s->size - std::min(s->at, s->size);
        s->at = s->size;
        return static_cast<OPJ_OFF_T>(n);
    }
    s->at += static_cast<std::size_t>(bytes);
    return bytes;
}

OPJ_BOOL SeekStream(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (to < 0 || (s->output == nullptr && static_cast<std::size_t>(to) > s->size)) {
        return OPJ_FALSE;
    }
    s->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

void KeepError(const char* text, void* user) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) {
        *message = text;
        while (!message->empty() && message->back() == '\n') {
            message->pop_back();
        }
    }
}

void Ignore(const char*, void*) {}

struct CodecFree {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamFree {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageFree {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecFree>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamFree>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageFree>;

StreamPtr MakeStream(MemoryStream& memory, bool input) {
    StreamPtr stream(opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream) {
        return stream;
    }
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    if (input) {
        opj_stream_set_user_data_length(stream.get(), memory.size);
        opj_stream_set_read_function(stream.get(), ReadStream);
    } else {
        opj_stream_set_write_function(stream.get(), WriteStream);
    }
    opj_stream_set_skip_function(stream.get(), SkipStream);
    opj_stream_set_seek_function(stream.get(), SeekStream);
    return stream;
}

// Threads for one frame: as asked, else one for every 32 Ki samples (eight 64x64 code-blocks),
// at most as many as the process may run on and at most 8. OpenJPEG starts its threads anew for
// each frame, and each takes its own coding buffers: on a small frame more of them cost more than
// they share out.
int FrameThreads(unsigned asked, const ImageInfo& info) {
    if (!opj_has_thread_support()) {
        return 1;
    }
    if (asked == 0) {
        uint64_t samples = uint64_t(info.rows) * info.columns * info.samplesPerPixel;
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                               : int(std::thread::hardware_concurrency());
        asked = unsigned(std::min<uint64_t>(std::max(1, cpus), std::max<uint64_t>(1, samples >> 15)));
    }
    return int(std::min(asked, 8u));
}

// OpenJPEG runs the code-blocks of a frame on this many threads; the codestream and the samples
// are the same whatever the count.
bool SetThreads(opj_codec_t* codec, int threads) {
    return threads <= 1 || opj_codec_set_threads(codec, threads);
}

void Listen(opj_codec_t* codec, std::string& message) {
    opj_set_error_handler(codec, KeepError, &message);
    opj_set_warning_handler(codec, Ignore, nullptr);
    opj_set_info_handler(codec, Ignore, nullptr);
}

Outcome Failed(const char* step, const std::string& message) {
    return Outcome::Fail(Status::InternalError,
                         std::string("JPEG 2000: ") + step + (message.empty() ? "" : ": " + message));
}

// Three decoded planes into interleaved 8-bit samples (8 bits stored), each value clamped to the
// sample's range: the common colour frame, in one pass instead of one per component.
void InterleaveBytes(const int32_t* r, const int32_t* g, const int32_t* b, std::size_t n, bool isSigned, uint8_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Saturating packs clamp exactly to 0..255 (or -128..127); four-byte pixels are then packed
    // two to a 64-bit store of which 6 bytes count. The last store of a block runs 2 bytes into
    // the next pixel, so the loop leaves at least one pixel for the plain loop below.
    auto pack = [isSigned](const int32_t* s) {
        __m128i low = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)));
        __m128i high = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)));
        return isSigned ? _mm_packs_epi16(low, high) : _mm_packus_epi16(low, high);
    };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 < n; i += 16) {
        __m128i red = pack(r + i), green = pack(g + i), blue = pack(b + i);
        __m128i rg0 = _mm_unpacklo_epi8(red, green), rg1 = _mm_unpackhi_epi8(red, green);
        __m128i b0 = _mm_unpacklo_epi8(blue, zero), b1 = _mm_unpackhi_epi8(blue, zero);
        alignas(16) uint32_t pixels[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi16(rg0, b0));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 4), _mm_unpackhi_epi16(rg0, b0));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 8), _mm_unpacklo_epi16(rg1, b1));
        _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 12), _mm_unpackhi_epi16(rg1, b1));
        uint8_t* at = out + 3 * i;
        for (int k = 0; k < 16; k += 2) {
            uint64_t two = uint64_t{pixels[k]} | uint64_t{pixels[k + 1]} << 24;
            std::memcpy(at + 3 * k, &two, sizeof two);
        }
    }
#endif
    const int32_t low = isSigned ? -128 : 0, high = isSigned ? 127 : 255;
    for (; i < n; ++i) {
        out[3 * i] = static_cast<uint8_t>(std::clamp(r[i], low, high));
        out[3 * i + 1] = static_cast<uint8_t>(std::clamp(g[i], low, high));
        out[3 * i + 2] = static_cast<uint8_t>(std::clamp(b[i], low, high));
    }
}

// The file format begins with its signature box; everything else is taken for a bare codestream.
bool IsFileFormat(std::span<const uint8_t> stream) {
    static const uint8_t kSignature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    return stream.size() >= sizeof kSignature && std::memcmp(stream.data(), kSignature, sizeof kSignature) == 0;
}

// Opens a codestream and reads its header.
Outcome OpenInput(std::span<const uint8_t> stream, MemoryStream& memory, CodecPtr& codec, StreamPtr& input,
                  ImagePtr& image, std::string& message, int threads = 1) {
    if (stream.size() < 2 || (!IsFileFormat(stream) && (stream[0] != 0xFF || stream[1] != 0x4F))) {
        return Outcome::Fail(Status::Malformed, "JPEG 2000: no start-of-codestream marker");
    }
    memory.input = stream.data();
    memory.size = stream.size();
    codec.reset(opj_create_decompress(IsFileFormat(stream) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    input = MakeStream(memory, true);
    if (!codec || !input) {
        return Failed("cannot start the decoder", message);
    }
    Listen(codec.get(), message);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) {
        return Failed("cannot set up the decoder", message);
    }
    if (!SetThreads(codec.get(), threads)) {
        return Failed("cannot start the decoding threads", message);
    }
    opj_image_t* raw = nullptr;
    bool ok = opj_read_header(input.get(), codec.get(), &raw);
    image.reset(raw);
    if (!ok || !image) {
        return Outcome::Fail(Status::Malformed,
                             "JPEG 2000: bad codestream header" + (message.empty() ? "" : ": " + message));
    }
    return {};
}

// The frame's samples as the encoder's image, one plane of integers for each component.
Outcome MakeImage(const ImageInfo& info, std::span<const uint8_t> frame, ImagePtr& image) {
    int count = info.samplesPerPixel;
    std::vector<opj_image_cmptparm_t> parts(count);
    for (opj_image_cmptparm_t& part : parts) {
        std::memset(&part, 0, sizeof part);
        part.dx = part.dy = 1;
        part.w = info.columns;
        part.h = info.rows;
        part.prec = info.bitsStored;
        part.sgnd = info.isSigned ? 1 : 0;
    }
    // planes left unset: every sample is written just below
    image.reset(opj_image_tile_create(static_cast<OPJ_UINT32>(count), parts.data(),
                                      count >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image) {
        return Failed("cannot make the image", {});
    }
    image->x0 = image->y0 = 0;
    image->x1 = info.columns;
    image->y1 = info.rows;
    std::size_t plane = std::size_t{info.rows} * info.columns;
    for (int c = 0; c < count; ++c) {
        image->comps[c].data = static_cast<OPJ_INT32*>(opj_image_data_alloc(plane * sizeof(OPJ_INT32)));
        if (image->comps[c].data == nullptr) {
            return Outcome::Fail(Status::TooLarge, "JPEG 2000: no memory for the frame's planes");
        }
        detail::ReadPlane(info, frame.data(), c, SampleMode::Value, image->comps[c].data);
    }
    return {};
}

// One coding of the image's planes into `out`; the planes are changed on the way.
Outcome CodeImage(opj_image_t& image, opj_cparameters_t& parameters, int threads, std::vector<uint8_t>& out) {
    std::string message;
    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    std::vector<uint8_t> coded;
    MemoryStream memory;
    memory.output = &coded;
    StreamPtr output = MakeStream(memory, false);
    if (!codec || !output) {
        return Failed("cannot start the encoder", message);
    }
    Listen(codec.get(), message);
    if (!opj_setup_encoder(codec.get(), &parameters, &image)) {
        return Failed("cannot set up the encoder", message);
    }
    if (!SetThreads(codec.get(), threads)) {
        return Failed("cannot start the coding threads", message);
    }
    if (!opj_start_compress(codec.get(), &image, output.get()) || !opj_encode(codec.get(), output.get()) ||
        !opj_end_compress(codec.get(), output.get())) {
        return Failed("coding failed", message);
    }
    output.reset();
    out = std::move(coded);
    return {};
}

}  // namespace

Outcome EncodeJ2k(const ImageInfo& info, std::span<const uint8_t> frame, const J2kOptions& options,
                  std::vector<uint8_t>& out) {
    out.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (info.layout == Layout::Ybr422) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG 2000 does not code 4:2:2 frames");
    }
    if (info.bitsStored > 16 || info.samplesPerPixel > 4) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG 2000 codes up to 4 samples of at most 16 bits");
    }
    if (Outcome size = detail::CheckFrameSize(info, frame); !size.ok()) {
        return size;
    }
    int count = info.samplesPerPixel;
    // Lossless frames coded at more than 8 bits (CT, MR, radiographs, and colour through the
    // reversible transform, whose chroma takes 9): their low bit-planes, mostly noise, go out raw
    // instead of through the arithmetic coder (selective bypass), less coding time for about 1 %
    // more bytes or none, and every decoder reads it. 8-bit grey has too few such planes to gain
    // time and would lose more bytes.
    const bool colour = count == 3 && options.colourTransform;
    const bool wide = info.bitsStored > 8 || colour;
    if (options.reversible && detail::EncodeReversibleJ2k(info, frame.data(), colour, wide,
                                                          FrameThreads(options.threads, info), out)) {
        return {};
    }
    ImagePtr image;
    if (Outcome made = MakeImage(info, frame, image); !made.ok()) {
        return made;
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = options.reversible ? 0 : 1;
    parameters.tcp_rates[0] = 0;  // every bit the transform keeps
    if (!options.reversible && options.targetBytes != 0) {
        double bits = double(count) * info.rows * info.columns * info.bitsStored;
        double rate = bits / (8.0 * double(options.targetBytes));
        parameters.tcp_rates[0] = rate > 1 ? static_cast<float>(rate) : 0;
    }
    parameters.tcp_mct = colour ? 1 : 0;
    if (options.reversible && wide) parameters.mode = 1;
    uint32_t side = std::min(info.rows, info.columns);
    while (parameters.numresolution > 1 && (side >> (parameters.numresolution - 1)) == 0) {
        --parameters.numresolution;  // every resolution must keep at least one pixel
    }

    int threads = FrameThreads(options.threads, info);
    Outcome coded = CodeImage(*image, parameters, threads, out);
    if (!coded.ok() && parameters.mode != 0) {
        // This OpenJPEG sizes its output for arithmetic-coded passes: a small frame of noise with
        // raw passes can outgrow it. Such a frame is coded again without them, from planes read
        // anew: the encoder transforms them in place and lets them go when it fails.
        if (Outcome made = MakeImage(info, frame, image); !made.ok()) {
            return made;
        }
        parameters.mode = 0;
        coded = CodeImage(*image, parameters, threads, out);
    }
    return coded;
}

Outcome ReadJ2kHeader(std::span<const uint8_t> stream, J2kHeader& header) {
    header = J2kHeader();
    MemoryStream memory;
    CodecPtr codec;
    StreamPtr input;
    ImagePtr image;
    std::string message;
    if (Outcome open = OpenInput(stream, memory, codec, input, image, message); !open.ok()) {
        return open;
    }
    header.columns = image->x1 - image->x0;
    header.rows = image->y1 - image->y0;
    header.components = static_cast<int>(image->numcomps);
    if (image->numcomps > 0) {
        header.precision = static_cast<int>(image->comps[0].prec);
        header.isSigned = image->comps[0].sgnd != 0;
    }
    return {};
}

Outcome DecodeJ2k(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                  unsigned threads) {
    out.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (info.layout == Layout::Ybr422) {
        return Outcome::Fail(Status::InvalidArgument, "JPEG 2000 does not decode into 4:2:2 frames");
    }
    MemoryStream memory;
    CodecPtr codec;
    StreamPtr input;
    ImagePtr image;
    std::string message;
    if (Outcome open = OpenInput(stream, memory, codec, input, image, message, FrameThreads(threads, info));
        !open.ok()) {
        return open;
    }
    if (image->x1 - image->x0 != info.columns || image->y1 - image->y0 != info.rows) {
        return Outcome::Fail(Status::Mismatch, "JPEG 2000: image size differs from the frame");
    }
    if (image->numcomps != info.samplesPerPixel) {
        return Outcome::Fail(Status::Mismatch, "JPEG 2000: component count differs from the frame");
    }
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1) {
            return Outcome::Fail(Status::Unsupported, "JPEG 2000: subsampled components");
        }
        if (comp.prec == 0 || comp.prec > 8 * BytesPerSample(info) || comp.prec > 16) {
            return Outcome::Fail(Status::Mismatch, "JPEG 2000: precision exceeds the bits allocated");
        }
    }
    if (!opj_decode(codec.get(), input.get(), image.get()) || !opj_end_decompress(codec.get(), input.get())) {
        return Outcome::Fail(Status::Malformed, "JPEG 2000: decoding failed" + (message.empty() ? "" : ": " + message));
    }
    int count = info.samplesPerPixel;
    for (int c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.data == nullptr || comp.w != info.columns || comp.h != info.rows) {
            return Outcome::Fail(Status::Malformed, "JPEG 2000: component not decoded");
        }
    }
    // each component straight from the decoder's samples into its places in the frame
    std::size_t n = std::size_t{info.rows} * info.columns;
    std::size_t bytes = BytesPerSample(info);
    bool planar = info.layout == Layout::Planar;
    out.assign(FrameSize(info), 0);
    // A codestream that calls its samples unsigned where the header says signed (or the other way)
    // holds the header's bit patterns: they are delivered as they stand, not clamped to the range.
    bool mismatch = false;
    for (int c = 0; c < count; ++c) {
        mismatch = mismatch || (image->comps[c].sgnd != 0) != info.isSigned;
    }
    SampleMode mode = mismatch ? SampleMode::Bits : SampleMode::Value;
    if (!mismatch && !planar && count == 3 && bytes == 1 && info.bitsStored == 8) {
        InterleaveBytes(image->comps[0].data, image->comps[1].data, image->comps[2].data, n, info.isSigned, out.data());
        return {};
    }
    for (int c = 0; c < count; ++c) {
        uint8_t* at = out.data() + (planar ? c * n * bytes : c * bytes);
        detail::WriteRow(info, image->comps[c].data, n, 0, mode, at, planar ? bytes : bytes * count);
    }
    return {};
}

}  // namespace korvia::codec
