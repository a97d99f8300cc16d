// The renderer's file reading and writing: TIFF through libtiff, JPEG through libjpeg, JPEG 2000
// (codestream or JP2) through OpenJPEG. Files are told apart by their first bytes.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>
#include <tiffio.h>

#include "korvia/platform/LateLibrary.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/DIMPLRenderer.h"

namespace korvia::viewer {

namespace {

// Counts on libjpeg's scale, where 100 loses the least.
constexpr int kJpegQuality = 90;

// Reads up to 12 bytes into a zeroed buffer, so a file of 4 to 11 bytes can still match the short
// signatures, while JP2 needs all 12. A file that cannot be opened, is shorter than 4 bytes or
// starts with anything else gives an empty string, which LoadImageFile turns into false. TIFF is
// taken in either byte order, but only with version 42; BigTIFF carries 43 and does not match.
std::string FileType(const std::string& path) {
    unsigned char b[12] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b), sizeof b);
    if (in.gcount() < 4) return {};
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))
        return "TIFF";
    if (b[0] == 0xFF && b[1] == 0xD8) return "JPEG";
    if (b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51) return "J2K";
    static const unsigned char jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    if (in.gcount() == 12 && std::memcmp(b, jp2, 12) == 0) return "JP2";
    return {};
}

// Decoded samples, interleaved, `bands` per pixel.
struct Decoded {
    int width = 0, height = 0, bands = 0;
    // Sample b of pixel (x, y) is at (y * width + x) * bands + b, top row first, with no padding
    // between rows.
    std::vector<unsigned char> samples;
};

// libtiff is opened at the first TIFF read or write: linked, it and its codecs' libraries were
// loaded by every start of the viewer.
struct TiffCalls {
    // The types are taken from tiffio.h by decltype, which needs the header but no linked library.
    decltype(&TIFFSetWarningHandler) setWarningHandler;
    decltype(&TIFFOpen) open;
    decltype(&TIFFGetField) getField;
    decltype(&TIFFGetFieldDefaulted) getFieldDefaulted;
    decltype(&TIFFReadRGBAImageOriented) readRGBAImageOriented;
    decltype(&TIFFSetField) setField;
    decltype(&TIFFWriteScanline) writeScanline;
    decltype(&TIFFClose) close;
};

// nullptr when libtiff cannot be loaded (logged once).
const TiffCalls* Tiff() {
    // A function-local static is set up once, even with several threads, so a failed load is
    // remembered too and later calls get nullptr without another try. The table is static as well,
    // because the returned pointer has to outlive the lambda.
    static const TiffCalls* const calls = []() -> const TiffCalls* {
        static TiffCalls c{};
        platform::LateLibrary library("libtiff.so.6");
        // The chain stops at the first name not found, so the table is handed out only with every
        // entry set.
        const bool ok = library.Find("TIFFSetWarningHandler", c.setWarningHandler) &&
                        library.Find("TIFFOpen", c.open) && library.Find("TIFFGetField", c.getField) &&
                        library.Find("TIFFGetFieldDefaulted", c.getFieldDefaulted) &&
                        library.Find("TIFFReadRGBAImageOriented", c.readRGBAImageOriented) &&
                        library.Find("TIFFSetField", c.setField) &&
                        library.Find("TIFFWriteScanline", c.writeScanline) && library.Find("TIFFClose", c.close);
        if (!ok) sitebase::Log("TIFF files cannot be read or written: " + library.Error(), sitebase::PROCESS);
        return ok ? &c : nullptr;
    }();
    return calls;
}

bool ReadTiff(const std::string& path, Decoded& d) {
    const TiffCalls* tiff = Tiff();
    if (!tiff) return false;
    // Silences libtiff's warnings for the whole process, not just for this file.
    tiff->setWarningHandler(nullptr);
    TIFF* tif = tiff->open(path.c_str(), "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    uint16_t spp = 1;
    tiff->getField(tif, TIFFTAG_IMAGEWIDTH, &w);
    tiff->getField(tif, TIFFTAG_IMAGELENGTH, &h);
    tiff->getFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    std::vector<uint32_t> rgba(static_cast<std::size_t>(w) * h);
    // A missing size tag leaves w or h at 0, and the file is refused. libtiff converts the file's
    // own layout to packed 8-bit RGBA, so the loop below needs no cases for bit depth or
    // compression.
    const bool ok = w > 0 && h > 0 && tiff->readRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
    tiff->close(tif);
    if (!ok) return false;
    d.width = static_cast<int>(w);
    d.height = static_cast<int>(h);
    // One or two samples per pixel give one band, three or more give three, so alpha is dropped.
    // For grey pixels libtiff sets red, green and blue alike, and red alone holds the value.
    d.bands = spp >= 3 ? 3 : 1;
    d.samples.resize(rgba.size() * static_cast<std::size_t>(d.bands));
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (d.bands == 1) {
            d.samples[i] = static_cast<unsigned char>(TIFFGetR(rgba[i]));
        } else {
            d.samples[3 * i] = static_cast<unsigned char>(TIFFGetR(rgba[i]));
            d.samples[3 * i + 1] = static_cast<unsigned char>(TIFFGetG(rgba[i]));
            d.samples[3 * i + 2] = static_cast<unsigned char>(TIFFGetB(rgba[i]));
        }
    }
    return true;
}

// base has to stay the first member: libjpeg knows only the jpeg_error_mgr, and JpegFail casts its
// address back to reach jump.
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg must not return from its error exit: back to the call's set-up point instead.
[[noreturn]] void JpegFail(j_common_ptr info) {
    // setjmp then returns 1 instead of 0, which sends ReadJpeg or WriteJpeg into its clean-up
    // branch. Destructors on the way are not run, so neither may declare an object that needs one
    // after its setjmp.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// When decoding fails, d may already be partly filled, so its content counts only if the result is
// true.
bool ReadJpeg(const std::string& path, Decoded& d) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    jpeg_decompress_struct info{};
    JpegError err;
    // Set before jpeg_create_decompress, which clears the rest of info but keeps this pointer.
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegFail;
    jpeg_create_decompress(&info);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    {
        // libjpeg reads straight from this memory without copying it, so bytes has to live until
        // decompression ends.
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        // Has to stand between reading the header, which puts a default here, and the start, which
        // picks the colour conversion from it. Four-component CMYK to RGB is a conversion libjpeg
        // does not have, so such a file ends in the error branch.
        info.out_color_space = info.num_components >= 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_start_decompress(&info);
        // The output sizes are settled by jpeg_start_decompress, so the buffer cannot be sized
        // from them earlier.
        d.width = static_cast<int>(info.output_width);
        d.height = static_cast<int>(info.output_height);
        d.bands = info.output_components;
        d.samples.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * static_cast<std::size_t>(d.bands));
        // jpeg_read_scanlines moves output_scanline on by itself. With 100 pixels of 3 bands,
        // scanline 2 is written at offset 2 * 300 = 600.
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = d.samples.data() + static_cast<std::size_t>(info.output_scanline) * static_cast<std::size_t>(d.width * d.bands);
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return d.bands > 0;
}

bool ReadJ2k(const std::string& path, bool jp2, Decoded& d) {
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    // Each step needs the one before it, and the chain stops at the first failure. The image may
    // already exist when a later step fails, so the clean-up at the end runs on every path and
    // tests each pointer by itself.
    bool ok = codec && stream && opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) &&
              opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    if (ok && image->numcomps > 0) {
        d.width = static_cast<int>(image->comps[0].w);
        d.height = static_cast<int>(image->comps[0].h);
        d.bands = image->numcomps >= 3 ? 3 : 1;
        d.samples.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * static_cast<std::size_t>(d.bands));
        for (int b = 0; b < d.bands; ++b) {
            const opj_image_comp_t& c = image->comps[b];
            // Samples deeper than 8 bits keep their top 8: 12 bits give a shift of 4, and 4095
            // becomes 255.
            const int shift = static_cast<int>(c.prec) > 8 ? static_cast<int>(c.prec) - 8 : 0;
            // One index i serves all components, so a component of another size, such as
            // subsampled chroma, would be read at the wrong place or past its end. Such a file is
            // refused.
            if (static_cast<int>(c.w) != d.width || static_cast<int>(c.h) != d.height) {
                ok = false;
                break;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height); ++i) {
                // Signed samples are moved up by half their range before the shift: at 12 bits
                // -2048 becomes 0 and 2047 becomes 4095.
                int v = c.data[i] + (c.sgnd ? 1 << (c.prec - 1) : 0);
                v >>= shift;
                d.samples[i * static_cast<std::size_t>(d.bands) + static_cast<std::size_t>(b)] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    } else {
        ok = false;
    }
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    return ok;
}

// interleaved has to hold w * h * bands bytes, top row first and without row padding, with bands 1
// or 3. Once the file is open, a failure deletes it; fopen with "wb" has by then emptied whatever
// was at path.
bool WriteJpeg(const std::string& path, const std::vector<unsigned char>& interleaved, int w, int h, int bands) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct info{};
    JpegError err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = JpegFail;
    jpeg_create_compress(&info);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(out);
        std::remove(path.c_str());
        return false;
    }
    {
        jpeg_stdio_dest(&info, out);
        info.image_width = static_cast<JDIMENSION>(w);
        info.image_height = static_cast<JDIMENSION>(h);
        info.input_components = bands;
        // jpeg_set_defaults picks the file's colour space from this and sets a quality of its own,
        // so the colour space goes before it and the quality after.
        info.in_color_space = bands == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, kJpegQuality, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            auto* row = const_cast<JSAMPROW>(interleaved.data() + static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(w * bands));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
    }
    jpeg_destroy_compress(&info);
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here.
    if (std::fclose(out) != 0) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// Takes the same layout as WriteJpeg and stores it uncompressed.
bool WriteTiff(const std::string& path, const std::vector<unsigned char>& interleaved, int w, int h, int bands) {
    const TiffCalls* tiff = Tiff();
    if (!tiff) return false;
    TIFF* tif = tiff->open(path.c_str(), "w");
    if (!tif) return false;
    // TIFFSetField is variadic, so no parameter type converts the values; the casts give them the
    // types libtiff reads for these tags.
    tiff->setField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    tiff->setField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    tiff->setField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(bands));
    tiff->setField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
    tiff->setField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff->setField(tif, TIFFTAG_PHOTOMETRIC, bands == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    tiff->setField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tiff->setField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // As many rows per strip as the image has puts the whole image in one strip.
    tiff->setField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(h));
    bool ok = true;
    for (int y = 0; y < h && ok; ++y)
        ok = tiff->writeScanline(tif, const_cast<unsigned char*>(interleaved.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w * bands)),
                               static_cast<uint32_t>(y), 0) == 1;
    // Closing finishes the file and lets go of it, so it comes before the removal.
    tiff->close(tif);
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace

// Goes by the file's content, not its extension. On false, description is left untouched.
bool CDIMPLRenderer::LoadImageFile(const std::string& path, PixelBufferDesc& description) {
    const std::string type = FileType(path);
    Decoded d;
    bool ok = false;
    if (type == "TIFF") ok = ReadTiff(path, d);
    else if (type == "JPEG") ok = ReadJpeg(path, d);
    else if (type == "J2K" || type == "JP2") ok = ReadJ2k(path, type == "JP2", d);
    if (!ok || d.width <= 0 || d.height <= 0) return false;
    // Rounds a row up to a multiple of 4 bytes: width 5 gives 8, width 8 stays 8. The buffer is
    // zeroed, so the padding bytes are 0.
    const int stride = (d.width + 3) / 4 * 4;
    auto* buffer = new unsigned char[static_cast<std::size_t>(stride) * static_cast<std::size_t>(d.bands) * static_cast<std::size_t>(d.height)]();
    // Turns interleaved samples into one plane after another. For 5 by 2 pixels in 3 bands, band 2
    // of pixel (1, 1) moves from sample (1 * 5 + 1) * 3 + 2 = 20 to byte (2 * 2 + 1) * 8 + 1 = 41.
    for (int b = 0; b < d.bands; ++b)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                buffer[(static_cast<std::size_t>(b) * static_cast<std::size_t>(d.height) + static_cast<std::size_t>(y)) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x)] =
                    d.samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(d.bands) + static_cast<std::size_t>(b)];
    description.bitsAllocated = description.bitsStored = 8;
    description.rows = d.height;
    description.columns = d.width;
    description.rowStride = stride;
    description.colourKind = d.bands == 3 ? 1 : 0;
    description.planes = d.bands;
    description.photometric = d.bands == 3 ? "RGB" : "MONOCHROME2";
    // The array comes from new[] and is not freed here; it passes to the holder of the
    // description.
    description.pixels = buffer;
    return true;
}

// Returns 1 when the file was written and 0 otherwise. fileType 2 writes JPEG and 3 writes TIFF.
int CDIMPLRenderer::SaveImage(const PixelBufferDesc& s, const std::string& path, int fileType) {
    if (!s.pixels || s.rows <= 0 || s.columns <= 0 || s.rowStride <= 0 || s.bitsAllocated != 8) return 0;
    if (fileType != 2 && fileType != 3) return 0;
    const int bands = s.colourKind == 1 ? 3 : 1;
    const int w = s.columns, h = s.rows;
    // The description is bottom-up; files are written top-down.
    std::vector<unsigned char> interleaved(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(bands));
    for (int y = 0; y < h; ++y) {
        // With 4 rows, output row 0 is taken from row 3 and output row 3 from row 0.
        const int from = h - 1 - y;
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b) {
                // With three planes, rowStride is the length of one plane's row, and plane b
                // starts b * rowStride * h bytes in: at 0, 16 and 32 for a stride of 8 and 2 rows.
                // Otherwise rowStride spans whole pixels, and the bands lie side by side.
                const unsigned char* plane = s.planes == 3 ? s.pixels + static_cast<std::ptrdiff_t>(b) * s.rowStride * h : s.pixels;
                const unsigned char v = s.planes == 3 ? plane[static_cast<std::ptrdiff_t>(from) * s.rowStride + x]
                                                      : plane[static_cast<std::ptrdiff_t>(from) * s.rowStride + x * bands + b];
                interleaved[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * static_cast<std::size_t>(bands) + static_cast<std::size_t>(b)] = v;
            }
    }
    const bool ok = fileType == 2 ? WriteJpeg(path, interleaved, w, h, bands) : WriteTiff(path, interleaved, w, h, bands);
    return ok ? 1 : 0;
}

}  // namespace korvia::viewer
