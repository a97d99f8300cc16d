/*
 * Draws a work image in grey with an optional shape and marker over it and saves it as an 8-bit
 * RGB PNG. The picture is composed completely in a Canvas in memory, whose lines and circles all
 * go through Plot, and only then is the file opened and written. A failed write or close removes
 * the file, so true means that a complete picture was handed to the system.
 */
#include "DumpImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace korvia::chestgauge {
namespace {

struct Canvas {
    int width, height;
    std::vector<unsigned char> rgb;

    // Drops points outside the picture, so Line and Circle may be given shapes that cross the
    // border.
    void Plot(int x, int y, const unsigned char* colour) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::copy(colour, colour + 3, &rgb[(static_cast<std::size_t>(y) * width + x) * 3]);
    }
    void Line(double x0, double y0, double x1, double y1, const unsigned char* colour) {
        // One step per pixel along the longer axis leaves no gaps: (0, 0) to (5, 2) takes 5 steps
        // and plots 6 points. The minimum of 1 avoids dividing by zero when both ends coincide.
        const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
        for (int i = 0; i <= steps; ++i) {
            const double t = double(i) / steps;
            Plot(static_cast<int>(std::lround(x0 + (x1 - x0) * t)), static_cast<int>(std::lround(y0 + (y1 - y0) * t)),
                 colour);
        }
    }
    void Circle(double cx, double cy, double radius, const unsigned char* colour) {
        // About one point per pixel of circumference plus four spare: radius 4 gives 26 + 4 = 30.
        const int steps = static_cast<int>(std::ceil(2 * M_PI * radius)) + 4;
        for (int i = 0; i < steps; ++i) {
            const double a = 2 * M_PI * i / steps;
            Plot(static_cast<int>(std::lround(cx + radius * std::cos(a))),
                 static_cast<int>(std::lround(cy + radius * std::sin(a))), colour);
        }
    }
};

constexpr unsigned char kContourColours[][3] = {
    {255, 64, 64}, {64, 255, 64}, {64, 128, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
constexpr unsigned char kPointColour[3] = {255, 160, 0};
constexpr unsigned char kMarkerColour[3] = {255, 255, 255};

bool WritePng(FILE* file, const Canvas& canvas) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this setjmp, which then returns nonzero and cleans
    // up. The jump runs no destructors, so objects that need one must not be created below it.
    if (!info || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width), static_cast<png_uint_32>(canvas.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height; ++y) {
        png_write_row(png, &canvas.rgb[static_cast<std::size_t>(y) * canvas.width * 3]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WriteDiagnosticPng(const std::string& path, const WorkImage& image, const Shape* shape, const Point* marker,
                        double /*value*/) {
    if (image.width <= 0 || image.height <= 0) return false;
    Canvas canvas{image.width, image.height, std::vector<unsigned char>(std::size_t(image.width) * image.height * 3)};
    // The brightest sample becomes white. The minimum of 1 avoids a division by zero for an
    // all-black image.
    const std::uint16_t top = std::max<std::uint16_t>(1, *std::max_element(image.samples.begin(), image.samples.end()));
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        // With top = 1000, a sample of 500 gives 127. The product stays within 32 bits even for
        // 65535.
        const auto grey = static_cast<unsigned char>(image.samples[i] * 255u / top);
        canvas.rgb[3 * i] = canvas.rgb[3 * i + 1] = canvas.rgb[3 * i + 2] = grey;
    }
    if (shape) {
        std::size_t colour = 0;
        const int n = static_cast<int>(shape->PointCount());
        for (const Contour& c : shape->contours) {
            // The colours repeat after six contours.
            const unsigned char* rgb = kContourColours[colour++ % std::size(kContourColours)];
            // The end index is exclusive and both limits are cut to the existing points: 0 to 40
            // with 30 points draws points 0 to 29.
            const int first = std::max(c.start, 0), last = std::min(c.end, n) - 1;
            for (int i = first; i < last; ++i) {
                canvas.Line(shape->X(std::size_t(i)), shape->Y(std::size_t(i)), shape->X(std::size_t(i + 1)),
                            shape->Y(std::size_t(i + 1)), rgb);
            }
            // Closed contours get the segment from the last point back to the first; a single
            // point has none.
            if (!c.isOpen && last > first) {
                canvas.Line(shape->X(std::size_t(last)), shape->Y(std::size_t(last)), shape->X(std::size_t(first)),
                            shape->Y(std::size_t(first)), rgb);
            }
        }
        for (const NamedPoint& p : shape->namedPoints) {
            if (p.index >= 0 && p.index < n) {
                canvas.Circle(shape->X(std::size_t(p.index)), shape->Y(std::size_t(p.index)), 4, kPointColour);
            }
        }
    }
    if (marker && marker->x != 0 && marker->y != 0) canvas.Circle(marker->x, marker->y, 6, kMarkerColour);

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = WritePng(file, canvas);
    // Buffered data may only reach the disk on closing, so a full disk can first show up here.
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) std::remove(path.c_str());  // no half-written picture
    return ok && closed;
}

}  // namespace korvia::chestgauge
