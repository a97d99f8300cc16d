/*
 * Turns one frame of a DICOM file into a PNG in memory. CreatePngFromDicomImage loads the frame,
 * settles the window and the output size, and hands over to PrepareAndEncodePng, which scales
 * through CDIMPLRenderer, applies the window to grey samples and puts the bytes in the layout that
 * PngEncoder expects. The DICOM library is a shared object set up on the first load, under a lock.
 * Errors raised by libpng while writing jump back into WritePng and come out as a false return.
 */
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/relay/Image.h"
#include "korvia/relay/Log.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::relay {
namespace {

// Weights of one output position over the source positions it covers.
struct Taps {
    // Index of the first source position; weights[k] belongs to position first + k. The weights
    // add up to 1, so flat areas keep their value.
    int first = 0;
    std::vector<float> weights;
};

// Area weights when shrinking, linear ones when growing: `count` outputs over `length` inputs
// starting at source coordinate `origin` with `step` source pixels per output pixel.
std::vector<Taps> MakeTaps(int count, int length, double step) {
    std::vector<Taps> taps(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Taps& t = taps[static_cast<std::size_t>(i)];
        // Each source pixel counts by the length of it that the output pixel covers. For 3 inputs
        // and 2 outputs the step is 1.5: output 0 covers 0 to 1.5, giving lengths 1 and 0.5 and
        // weights 2/3 and 1/3; output 1 starts at pixel 1 with 1/3 and 2/3.
        if (step > 1.0) {
            double a = i * step, b = (i + 1) * step;
            int lo = std::max(0, static_cast<int>(std::floor(a))), hi = std::min(length, static_cast<int>(std::ceil(b)));
            t.first = lo;
            double sum = 0;
            for (int s = lo; s < hi; ++s) {
                double w = std::min<double>(b, s + 1) - std::max<double>(a, s);
                t.weights.push_back(static_cast<float>(w));
                sum += w;
            }
            for (float& w : t.weights) w = static_cast<float>(w / sum);
        } else {
            // Positions are compared at pixel centres, hence the halves. Growing 2 to 4 gives step
            // 0.5: output 1 lies at 0.25 and mixes pixels 0 and 1 by 0.75 and 0.25. Output 0 lies
            // at -0.25, where both neighbours clamp to pixel 0 and one weight of 1 is left. At
            // step 1 the fraction is 0, so samples pass unchanged.
            double c = (i + 0.5) * step - 0.5;
            int lo = static_cast<int>(std::floor(c));
            double f = c - lo;
            int a = std::clamp(lo, 0, length - 1), b = std::clamp(lo + 1, 0, length - 1);
            t.first = a;
            if (a == b) {
                t.weights = {1.0f};
            } else {
                t.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
            }
        }
    }
    return taps;
}

// Scales the source into the width by height rectangle at left, top of the output and leaves the
// pixels around it as they were. T is the sample type of both images, and the horizontal and
// vertical passes are separate.
template <typename T>
void Resample(const structImageInfo& src, int channels, const std::uint8_t* lut, std::uint8_t* out, int outStride,
              int left, int top, int width, int height) {
    const int sw = src.width, sh = src.height;
    auto sample = [&](int x, int y, int c) -> float {
        const auto* base = static_cast<const std::uint8_t*>(src.pixels);
        T v;
        // With three planes, each channel is a block of stride * sh bytes. Otherwise channels are
        // interleaved: with 8-bit RGB, x = 2 and c = 1 is byte 7 of the row. Reading through
        // memcpy keeps 16-bit samples valid at odd addresses.
        if (src.planes == 3) {
            std::memcpy(&v, base + static_cast<std::size_t>(c) * src.stride * sh + static_cast<std::size_t>(y) * src.stride +
                                static_cast<std::size_t>(x) * sizeof(T), sizeof(T));
        } else {
            std::memcpy(&v, base + static_cast<std::size_t>(y) * src.stride + (static_cast<std::size_t>(x) * channels + c) * sizeof(T),
                        sizeof(T));
        }
        // The table is indexed by the raw sample, before any weighting, and is used only for 8-bit
        // data because its 256 entries would not cover 16-bit values.
        if (lut && sizeof(T) == 1) return lut[v];
        return static_cast<float>(v);
    };
    std::vector<Taps> xs = MakeTaps(width, sw, static_cast<double>(sw) / width);
    std::vector<Taps> ys = MakeTaps(height, sh, static_cast<double>(sh) / height);
    // Rows first, then columns, one source row band at a time.
    std::vector<float> rows(static_cast<std::size_t>(sh) * width * channels);
    // The intermediate keeps all source rows at the output width, as floats, so that rounding
    // happens just once, after the second pass.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const Taps& t = xs[static_cast<std::size_t>(x)];
                float acc = 0;
                for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * sample(t.first + static_cast<int>(k), y, c);
                rows[(static_cast<std::size_t>(y) * width + x) * channels + c] = acc;
            }
    const float top_value = sizeof(T) == 1 ? 255.0f : 65535.0f;
    for (int y = 0; y < height; ++y) {
        const Taps& t = ys[static_cast<std::size_t>(y)];
        // outStride counts bytes and is applied before the cast; left counts pixels and is applied
        // after it, in samples.
        T* line = reinterpret_cast<T*>(out + static_cast<std::size_t>(top + y) * outStride) + static_cast<std::size_t>(left) * channels;
        for (int x = 0; x < width * channels; ++x) {
            float acc = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                acc += t.weights[k] * rows[(static_cast<std::size_t>(t.first) + k) * width * channels + static_cast<std::size_t>(x)];
            // The clamp comes before the cast, so a sum that float error pushes past the range of
            // T cannot wrap around.
            line[x] = static_cast<T>(std::clamp(std::lround(acc), 0L, static_cast<long>(top_value)));
        }
    }
}

// Passed to the write callback through libpng's io pointer. The vector is borrowed from the caller
// of EncodePng and must outlive the write.
struct PngSink {
    std::vector<std::uint8_t>* out;
    bool overflow = false;
};

constexpr std::size_t kMaxPng = 134217728;

void PNG_Write_Data(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // Tested before the append, so the output never grows past kMaxPng. png_error does not return,
    // and the insert below is then skipped.
    if (sink->out->size() + length > kMaxPng) {
        Log::Do(kError, "PngEncoder::PNG_Write_Data", "MAX PNG BUFFER SIZE EXCEEDED");
        sink->overflow = true;
        png_error(png, "output too large");
    }
    sink->out->insert(sink->out->end(), data, data + length);
}
// Nothing to flush: the bytes are already in the vector.
void PNG_Flush_Data(png_structp) {}
void PNG_Error(png_structp png, png_const_charp message) {
    Log::Do(kError, "PngEncoder", "PngEncoder, user_error_fn: %s", message);
    // libpng requires that an error handler does not return. The jump lands at the setjmp in
    // WritePng.
    png_longjmp(png, 1);
}
void PNG_Warning(png_structp, png_const_charp message) {
    Log::Do(kWarning, "PngEncoder", "PngEncoder, user_warning_fn: %s", message);
}

// Guards the two variables below, which LoadFile reads and sets while holding it.
std::mutex g_libraryLock;
std::unique_ptr<objects::CDICOMLibrary> g_library;
bool g_libraryTried = false;

}  // namespace

template <typename T>
void FindMaxMin(int& max, int& min, const T* samples, std::size_t count, double slope, double intercept,
                bool applyRescale) {
    // Seeded the wrong way round so that the first sample replaces both. With a count of 0 they
    // stay like that, with max below min.
    max = std::numeric_limits<int>::min();
    min = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < count; ++i) {
        double v = samples[i];
        // A slope of 0 is treated as 1; multiplying by it would turn all samples into the
        // intercept.
        if (applyRescale) v = slope == 0 ? v + intercept : slope * v + intercept;
        int n = static_cast<int>(v);
        max = std::max(max, n);
        min = std::min(min, n);
    }
}
// The template body is in this source file, so these two instantiations are what other sources can
// link against.
template void FindMaxMin<unsigned char>(int&, int&, const unsigned char*, std::size_t, double, double, bool);
template void FindMaxMin<unsigned short>(int&, int&, const unsigned short*, std::size_t, double, double, bool);

// Keeps only the pointer to the pixels, so the buffer must live until CalculateWindowAndLevel has
// run. The two unnamed parameters are ignored.
CAutoWL::CAutoWL(int rows, int columns, bool, int highBit, std::string photometric, double slope, double intercept,
                 std::string, const void* pixels)
    : rows_(rows), columns_(columns), highBit_(highBit), photometric_(std::move(photometric)), slope_(slope),
      intercept_(intercept), pixels_(pixels) {}

void CAutoWL::CalculateWindowAndLevel(int& width, int& centre, int) {
    if (photometric_.find("RGB") != std::string::npos || photometric_.find("YBR") != std::string::npos) {
        width = 255;
        centre = 127;
        return;
    }
    int max = 0, min = 0;
    std::size_t count = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    // The high bit decides how the buffer is read: up to 7 as bytes, above that as 16-bit samples.
    // The buffer must hold rows * columns samples of that size.
    if (highBit_ <= 7)
        FindMaxMin(max, min, static_cast<const unsigned char*>(pixels_), count, slope_, intercept_, true);
    else
        FindMaxMin(max, min, static_cast<const unsigned short*>(pixels_), count, slope_, intercept_, true);
    // The window spans the whole range of rescaled values. Samples from 0 to 4095 with slope 1 and
    // intercept -1024 run from -1024 to 3071, giving width 4095 and centre 1023, cut down from
    // 1023.5.
    width = max - min;
    centre = static_cast<int>((static_cast<double>(min) + max) * 0.5);
}

bool CDIMPLRenderer::Render(const structImageInfo& source, const structImageInfo& output, bool pixelForPixel,
                            const std::uint8_t* lookupTable) {
    if (!output.pixels || !source.pixels || source.width <= 0 || source.height <= 0 || output.width <= 0 ||
        output.height <= 0)
        return false;
    if (source.bits != 8 && source.bits != 16) return false;
    int channels = source.colourModel == 1 ? 3 : 1;
    auto* out = static_cast<std::uint8_t*>(output.pixels);
    // Colour and 16-bit sources ignore the table.
    const std::uint8_t* lut = source.colourModel == 0 && source.bits == 8 ? lookupTable : nullptr;
    int left = 0, top = 0, width = output.width, height = output.height;
    if (!pixelForPixel) {
        // Non-square pixels are corrected by stretching one axis and never by shrinking the other:
        // a ratio of 2 doubles the height, and 0.5 doubles the width.
        double vf = std::max(source.aspectRatio, 1.0), hf = std::max(1.0 / source.aspectRatio, 1.0);
        double sw = source.width * hf, sh = source.height * vf;
        // The smaller scale makes the whole image fit, centred. A square 512 by 512 source in a
        // 300 by 200 output becomes 200 by 200 with left = 50 and top = 0. The borders are not
        // written, so the caller's fill shows there.
        double scale = std::min(output.width / sw, output.height / sh);
        width = std::max(1, static_cast<int>(std::lround(sw * scale)));
        height = std::max(1, static_cast<int>(std::lround(sh * scale)));
        width = std::min(width, output.width);
        height = std::min(height, output.height);
        left = (output.width - width) / 2;
        top = (output.height - height) / 2;
    } else if (source.width != output.width || source.height != output.height) {
        return false;
    }
    if (source.bits == 8)
        Resample<std::uint8_t>(source, channels, lut, out, output.stride, left, top, width, height);
    else
        Resample<std::uint16_t>(source, channels, nullptr, out, output.stride, left, top, width, height);
    return true;
}

void PngEncoder::Initialize() {}

namespace {

// Only this frame sees the longjmp of libpng's error handler.
bool WritePng(png_structp writer, png_infop info, png_bytepp rows, PngSink* sink, png_uint_32 width, png_uint_32 height,
              int bitDepth, int colourType) {
    // Must come before the libpng calls below, which may jump here. The jump skips destructors, so
    // this function holds no objects that have one, and the caller destroys writer and info.
    if (setjmp(png_jmpbuf(writer))) return false;
    png_set_IHDR(writer, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(writer, info, rows);
    png_set_write_fn(writer, sink, PNG_Write_Data, PNG_Flush_Data);
    // The fastest deflate without row filters: a twelfth of the time of the library's defaults
    // for a few percent more bytes, where a series otherwise goes at the speed of its encoding.
    png_set_compression_level(writer, 1);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // The identity transform swaps no bytes, so 16-bit samples must already be stored high byte
    // first.
    png_write_png(writer, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace

// Expects rows packed without padding. On failure png is left empty, with no partial file in it.
bool PngEncoder::EncodePng(const std::uint8_t* pixels, std::vector<std::uint8_t>& png, int width, int height,
                           int bitDepth, int colourType) {
    png.clear();
    if (width <= 0 || height <= 0 || (bitDepth != 8 && bitDepth != 16)) return false;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Warning);
    if (!writer) return false;
    png_infop info = png_create_info_struct(writer);
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        return false;
    }
    // Colour type 2 is written as type 6, so callers that pass 2 must supply four samples per
    // pixel. A row 100 pixels wide at 8 bits is then 400 bytes.
    const int type = colourType == 2 ? 6 : colourType;
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    std::size_t rowBytes = static_cast<std::size_t>(bitDepth / 8) * (type == 6 ? 4u : 1u) * static_cast<std::size_t>(width);
    for (int i = 0; i < height; ++i)
        rows[static_cast<std::size_t>(i)] = const_cast<png_bytep>(pixels + rowBytes * static_cast<std::size_t>(i));
    PngSink sink{&png};
    // Reserving up front saves repeated regrowth while libpng delivers its output in pieces;
    // shrink_to_fit gives back the rest.
    png.reserve(4194304);
    Log::Do(kDebug, "PngEncoder::EncodePng", "Writing PNG...");
    bool ok = WritePng(writer, info, rows.data(), &sink, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                       bitDepth, type);
    png_destroy_write_struct(&writer, &info);
    if (!ok) {
        png.clear();
        return false;
    }
    png.shrink_to_fit();
    return true;
}

bool DicomFile::InitLibrary() {
    // The dictionary and the library's tables are installed with the shared data, where the
    // image receiver reads them too; the install folder serves only a site that put them there.
    std::string folder = (platform::ShareDir() / "dicora").string();
    std::error_code error;
    // The overload with an error code does not throw; a folder that cannot be checked counts as
    // one without the dictionary.
    if (!std::filesystem::exists(std::filesystem::path(folder) / "dicora3.dct", error)) {
        folder = sitebase::GetRegLocalMachineStr("Install Dir", 1);
        if (folder.empty()) folder = platform::InstallDir().string();
    }
    std::string ae = sitebase::GetRegLocalMachineStr("AE Title", 1);
    std::string dictionary = (std::filesystem::path(folder) / "dicora3.dct").string();
    g_library = std::make_unique<objects::CDICOMLibrary>(dictionary.c_str());
    if (!g_library->Initialize(folder.c_str(), ae.c_str())) {
        Log::Do(kError, "DicomFile::InitLibrary", "Failed to initialize DICOM library!");
        return false;
    }
    return true;
}

// There are three outcomes: null when there is no library object, a reader with empty pixels when
// opening or decoding failed, and a reader with pixels. Callers have to test both.
std::unique_ptr<DSXDICOMFile> DicomFile::LoadFile(const std::string& path, int frame,
                                                  std::unique_ptr<std::uint8_t[]>& pixels) {
    pixels.reset();
    int application = -1;
    {
        std::lock_guard guard(g_libraryLock);
        if (!g_libraryTried) {
            // Set before the attempt, so setup runs once per process and a failure is not repeated
            // for each file.
            g_libraryTried = true;
            InitLibrary();
        }
        if (!g_library) return nullptr;
        // Only the id is fetched under the lock; the file is opened and decoded after it is
        // released, so loads do not wait for each other here.
        application = g_library->GetApplicationID();
    }
    auto reader = std::make_unique<DSXDICOMFile>(application);
    Log::Do(kDebug, "DicomFile::LoadFile", "Opening file");
    if (reader->Open(path.c_str(), false) != 0) return reader;
    Log::Do(kDebug, "DicomFile::LoadFile", "Loading pixel data");
    void* data = nullptr;
    int planar = 0;
    double ratio = 1.0;
    bool lossy = false;
    // From here pixels owns the buffer and will free it with delete[].
    if (reader->LoadPixelData(&data, frame, planar, ratio, lossy) == 0) pixels.reset(static_cast<std::uint8_t*>(data));
    return reader;
}

void DicomFile::OutputSize(int columns, int rows, int& width, int& height, int maxPixels) {
    if (width <= 0 && height <= 0) {
        width = columns;
        height = rows;
    } else if (width <= 0) {
        // A missing side follows the shape of the image, rounded down: 512 columns by 256 rows
        // with height 128 gives width 256. An empty image gives 0, which CreatePngFromDicomImage
        // rejects.
        width = rows > 0 ? columns * height / rows : 0;
    } else if (height <= 0) {
        height = columns > 0 ? rows * width / columns : 0;
    }
    // The product is taken as long long because it can exceed an int. Both sides shrink by the
    // same factor: 2048 by 1024 with a limit of 524288 becomes 1024 by 512.
    if (maxPixels > 0 && static_cast<long long>(width) * height > maxPixels && width > 0 && height > 0) {
        int w = width, h = height;
        width = static_cast<int>(std::sqrt(static_cast<float>(static_cast<float>(w) * static_cast<float>(maxPixels) / static_cast<float>(h))));
        height = static_cast<int>(std::sqrt(static_cast<float>(static_cast<float>(maxPixels) * static_cast<float>(h) / static_cast<float>(w))));
    }
}

bool DicomFile::CreatePngFromDicomImage(const std::string& path, PngImage& out, int frame, bool applyWindowLevel,
                                        int width, int height, int maxPixels) {
    out = PngImage{};
    std::unique_ptr<std::uint8_t[]> pixels;
    std::unique_ptr<DSXDICOMFile> reader = LoadFile(path, frame, pixels);
    if (!reader) {
        Log::Do(kError, "PngEncoder::CreatePng", "Unable to open dcm at: %s", path.c_str());
        return false;
    }
    if (!pixels) {
        Log::Do(kError, "PngEncoder::CreatePngThumbnail", "Unable to load pixel data from dcm at: %s", path.c_str());
        return false;
    }
    out.xWidth = reader->AspectHorizontal();
    out.yWidth = reader->AspectVertical();
    out.slope = reader->RescaleSlope();
    out.intercept = reader->RescaleIntercept();
    if (reader->HasWindow() && reader->WindowWidth() > 0) {
        out.windowWidth = reader->WindowWidth();
        out.windowCentre = reader->WindowCenter();
        // The samples were made unsigned: the window moves with them.
        if (reader->PixelRepresentation() == 1 && reader->SamplesPerPixel() == 1) {
            // The shift is half the stored range, scaled by a positive slope because the centre is
            // in rescaled units. With 12 bits stored it is 2048, so a centre of 40 becomes 2088 at
            // slope 1 and 4136 at slope 2.
            double shift = std::ldexp(1.0, reader->BitsStored() - 1);
            out.windowCentre = static_cast<float>(out.windowCentre + (out.slope > 0 ? shift * out.slope : shift));
        }
    } else {
        // No usable window in the file, so one is computed from the full-size frame, before any
        // scaling.
        CAutoWL autoWl(reader->Rows(), reader->Columns(), reader->PixelRepresentation() == 1, reader->HighBit(),
                       reader->Photometric(), out.slope, out.intercept, reader->Modality(), pixels.get());
        int w = 0, c = 0;
        autoWl.CalculateWindowAndLevel(w, c, 16);
        out.windowWidth = static_cast<float>(w);
        out.windowCentre = static_cast<float>(c);
    }
    OutputSize(reader->Columns(), reader->Rows(), width, height, maxPixels);
    if (width <= 0 || height <= 0) return false;
    out.width = width;
    out.height = height;
    // An unscaled image is rendered pixel for pixel, which also skips the aspect correction in
    // Render.
    out.scaled = width != reader->Columns() || height != reader->Rows();
    return PrepareAndEncodePng(*reader, pixels.get(), out.png, !out.scaled, applyWindowLevel, width, height,
                               out.windowWidth, out.windowCentre);
}

bool DicomFile::PrepareAndEncodePng(DSXDICOMFile& reader, const std::uint8_t* frame, std::vector<std::uint8_t>& png,
                                    bool pixelForPixel, bool applyWindowLevel, int width, int height,
                                    float windowWidth, float windowCentre) {
    Log::Do(kDebug, "DicomFile::PrepareAndEncodePng", "Creating DIML renderer");
    const int bitsAllocated = reader.BitsAllocated(), bitsStored = reader.BitsStored();
    const int spp = reader.SamplesPerPixel();
    const std::string& photometric = reader.Photometric();
    bool mono = photometric.find("MONOCHROME") != std::string::npos;
    if ((bitsAllocated != 8 && bitsAllocated != 16) || bitsStored < 1 || bitsStored > bitsAllocated) return false;
    structImageInfo source;
    source.height = reader.Rows();
    source.width = reader.Columns();
    source.bits = bitsAllocated;
    source.bitsStored = bitsStored;
    source.aspectRatio = reader.AspectRatio();
    source.pixels = const_cast<std::uint8_t*>(frame);
    source.photometric = photometric;
    // In planar data the stride covers one row of one channel; in interleaved data it covers all
    // samples of a pixel row.
    if (reader.PlanarConfiguration() != 0 && !mono) {
        source.planes = 3;
        source.stride = bitsAllocated / 8 * source.width;
    } else {
        source.planes = 1;
        source.stride = bitsAllocated / 8 * source.width * (mono ? 1 : spp);
    }
    source.colourModel = spp == 1 || mono ? 0 : (photometric == "YBR_FULL" ? 3 : 1);
    // Colour frames are described to the encoder as 8-bit RGB.
    if (source.colourModel != 0 && bitsAllocated != 8) return false;
    const int channels = source.colourModel == 1 ? 3 : 1;
    if (source.colourModel == 3) source.colourModel = 0, source.planes = 1, source.stride = source.width * spp;
    structImageInfo output = source;
    output.width = width;
    output.height = height;
    output.stride = bitsAllocated / 8 * channels * width;
    // The fill becomes the border when the image does not cover the output. MONOCHROME1 is
    // inverted further down, which turns a fill of all ones into 0, so grey borders enter the
    // window step as stored 0 either way.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(output.stride) * static_cast<std::size_t>(height),
                                     photometric.find("MONOCHROME1") != std::string::npos ? 255 : 0);
    output.pixels = buffer.data();
    std::vector<std::uint8_t> lut;
    if (bitsAllocated == 8) {
        lut.resize(256);
        // An identity table: 8-bit samples come through the renderer with their values unchanged.
        for (int i = 0; i < 256; ++i) lut[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    if (!CDIMPLRenderer().Render(source, output, pixelForPixel, lut.empty() ? nullptr : lut.data())) {
        Log::Do(kError, "DicomFile::PrepareAndEncodePng", "The frame could not be rendered.");
        return false;
    }
    std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    int colourType = 0;
    if (channels == 1) {
        const unsigned storedMax = (1u << bitsStored) - 1;
        const double outMax = std::ldexp(1.0, bitsAllocated) - 1;
        const bool invert = photometric.find("MONOCHROME1") != std::string::npos;
        const float slope = static_cast<float>(reader.RescaleSlope()), intercept = static_cast<float>(reader.RescaleIntercept());
        // The half and the one place the window edges between whole values. Width 400 and centre
        // 40 give c = 39.5 and w = 399: values up to -160 become 0, those above 239 become the
        // maximum, and 40 in 16-bit output becomes 32849. A width of 1 makes w 0, but then one of
        // the first two branches takes each finite value, so the division is not reached.
        const float c = windowCentre - 0.5f, w = windowWidth - 1.0f;
        for (std::size_t i = 0; i < count; ++i) {
            unsigned s;
            if (bitsAllocated == 16) {
                std::uint16_t v;
                std::memcpy(&v, &buffer[i * 2], 2);
                s = v;
            } else {
                s = buffer[i];
            }
            // The mask drops bits above the stored ones, so the subtraction cannot go below 0.
            // With 12 bits stored, 100 becomes 3995. This precedes the window, which therefore
            // works on inverted samples.
            if (invert) s = storedMax - (s & storedMax);
            if (applyWindowLevel) {
                float x = slope * static_cast<float>(s) + intercept;
                if (x <= c - w / 2) s = 0;
                else if (x > c + w / 2) s = static_cast<unsigned>(outMax);
                else s = static_cast<unsigned>(((x - c) / w + 0.5f) * static_cast<float>(outMax));
            }
            if (bitsAllocated == 16) {
                // PNG wants the high byte first, whatever the byte order of the machine. The
                // sample was read into s beforehand, so it can be overwritten in place.
                buffer[i * 2] = static_cast<std::uint8_t>(s >> 8);
                buffer[i * 2 + 1] = static_cast<std::uint8_t>(s);
            } else {
                buffer[i] = static_cast<std::uint8_t>(s);
            }
        }
    } else {
        // EncodePng reads four samples per pixel for colour type 2, so an opaque alpha is added:
        // pixel 2 moves from bytes 6 to 8 to bytes 8 to 10, with 255 in byte 11. Colour frames get
        // no window, and only 8-bit ones come this far.
        std::vector<std::uint8_t> rgba(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&rgba[i * 4], &buffer[i * 3], 3);
            rgba[i * 4 + 3] = 255;
        }
        buffer.swap(rgba);
        colourType = 2;
    }
    Log::Do(kDebug, "DicomFile::PrepareAndEncodePng", "Encoding to BASE64 PNG");
    // What lands in png is the binary image itself.
    return PngEncoder::EncodePng(buffer.data(), png, width, height, bitsAllocated, colourType);
}

}  // namespace korvia::relay
