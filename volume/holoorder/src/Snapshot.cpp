#include "korvia/holoorder/OrderPackage.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace korvia::holoorder {

namespace {

struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }

}  // namespace

bool WriteSnapshotJpeg(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
                       int bitsPerPixel, int stride) {
    if (!pixels || width <= 0 || height <= 0 || (bitsPerPixel != 32 && bitsPerPixel != 8)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // The rows are turned over (bottom-up capture) and the colours taken from bytes 2, 1 and 0.
    const int channels = bitsPerPixel == 32 ? 3 : 1;
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * channels);
    jpeg_compress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = OnError;
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        std::remove(path.c_str());
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = pixels + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            if (channels == 3) {
                row[3 * x] = src[4 * x + 2];
                row[3 * x + 1] = src[4 * x + 1];
                row[3 * x + 2] = src[4 * x];
            } else {
                row[x] = src[x];
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

}  // namespace korvia::holoorder
