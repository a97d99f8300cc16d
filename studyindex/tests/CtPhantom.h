// A CT series made in code for the viewer's window tests and benches: axial slices of a water
// body with a bone disc whose column moves from slice to slice (so a picture shows which way up
// and round it lies), the slice's number written across the middle in ten bone blocks (so a
// picture, or one row of it, tells exactly which slice is shown) and a step wedge of eight flat
// bands (so grey levels can be checked at band centres, away from any smoothing of edges). Files are numbered out of slice order, so a
// viewer that keeps file order shows the slices shuffled.
#pragma once

#include <cmath>
#include <numeric>

#include "IndexSupport.h"

namespace korvia::studyindex::test {

struct CtPhantom {
    int slices = 40, rows = 128, columns = 128;
    double spacing = 0.7;    // mm between rows and between columns
    double thickness = 2.5;  // mm between slices
    int center = 40, width = 400;
    std::string study = "1.2.826.0.1.3680043.9.75";
    std::string patientName = "Phantom^Scenario", patientId = "PH75";

    static constexpr int kBody = 0, kDisc = 1000;
    static constexpr int kWedge[8] = {-150, -60, 0, 50, 110, 180, 260, 400};

    std::string Series() const { return study + ".1"; }
    // Slice k's file number: a stride prime to the slice count runs through every number once;
    // the first slice is not the first file by name.
    std::string Sop(int slice) const {
        int stride = 7;
        while (std::gcd(stride, slices) != 1) ++stride;
        return Series() + "." + std::to_string(1 + (slice * stride + 3) % slices);
    }
    // Where the disc lies on `slice`, in pixels of the image (column, row), and its radius.
    double DiscColumn(int slice) const { return columns * (0.15 + 0.7 * slice / std::max(1, slices - 1)); }
    double DiscRow() const { return rows * 0.3; }
    double DiscRadius() const { return columns * 0.09; }
    // The wedge: band b covers columns [0.1 + 0.1 b, 0.2 + 0.1 b) of the width, rows [0.6, 0.85).
    static double BandColumn(int band) { return 0.15 + 0.1 * band; }  // its centre, of the width
    static constexpr double kBandRow = 0.725;                          // of the height
    // The number: bit b is a bone block over columns [0.1 + 0.08 b, 0.18 + 0.08 b), rows [0.44, 0.52).
    static double BitColumn(int bit) { return 0.14 + 0.08 * bit; }  // its centre, of the width
    static constexpr double kCodeRow = 0.48;                        // of the height
    static constexpr int kBits = 10;

    int Hu(int slice, int x, int y) const {
        const double u = (x + 0.5) / columns, v = (y + 0.5) / rows;
        if (v >= 0.6 && v < 0.85 && u >= 0.1 && u < 0.9) return kWedge[std::min(7, static_cast<int>((u - 0.1) / 0.1))];
        if (v >= 0.44 && v < 0.52 && u >= 0.1 && u < 0.9)
            return (slice >> std::min(kBits - 1, static_cast<int>((u - 0.1) / 0.08))) & 1 ? kDisc : kBody;
        const double dx = x + 0.5 - DiscColumn(slice), dy = y + 0.5 - DiscRow();
        return dx * dx + dy * dy <= DiscRadius() * DiscRadius() ? kDisc : kBody;
    }

    Attributes SliceAttributes(int slice) const {
        auto number = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.4g", v);
            return std::string(text);
        };
        const std::string s = number(spacing);
        return {
            {0x00100010, patientName}, {0x00100020, patientId}, {0x00100030, "19700101"}, {0x00100040, "O"},
            {0x0020000D, study}, {0x0020000E, Series()}, {0x00080018, Sop(slice)},
            {0x00080020, "20240305"}, {0x00080030, "101500"}, {0x00081030, "Phantom study"}, {0x0008103E, "Axial"},
            {0x00080050, "A75"}, {0x00200010, "75"}, {0x00200011, "1"}, {0x00200013, std::to_string(slice + 1)},
            {0x00200032, "-" + number(columns * spacing / 2) + "\\-" + number(rows * spacing / 2) + "\\" + number(slice * thickness)},
            {0x00200037, "1\\0\\0\\0\\1\\0"}, {0x00201041, number(slice * thickness)},
            {0x00280030, s + "\\" + s}, {0x00180050, number(thickness)},
            {0x00280010, std::to_string(rows)}, {0x00280011, std::to_string(columns)},
            {0x00281050, std::to_string(center)}, {0x00281051, std::to_string(width)},
            {0x00281052, "-1024"}, {0x00281053, "1"}, {0x00181210, "BONE"}, {0x00181151, "200"},
        };
    }

    // The slice's stored pixels: 16-bit little-endian, HU + 1024.
    std::vector<unsigned char> Pixels(int slice) const {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(rows) * columns * 2);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const int stored = Hu(slice, x, y) + 1024;
                const std::size_t at = (static_cast<std::size_t>(y) * columns + x) * 2;
                bytes[at] = static_cast<unsigned char>(stored & 0xFF);
                bytes[at + 1] = static_cast<unsigned char>(stored >> 8);
            }
        return bytes;
    }

    // Writes every slice into the store's study/series folder (the toolkit must be started);
    // returns the files in slice order.
    std::vector<fs::path> Write(const fs::path& store) const {
        const fs::path folder = store / study / Series();
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (int k = 0; k < slices; ++k) {
            files.push_back(folder / (Sop(k) + ".dcm"));
            MakeFile(files.back(), SliceAttributes(k), Pixels(k));
        }
        return files;
    }
};

}  // namespace korvia::studyindex::test
