// A CT series made in code for the viewer's window tests and benches: axial slices of a water
// body with a bone disc whose column moves from slice to slice (so a picture shows which way up
// and round it lies), the slice's number written across the middle in ten bone blocks (so a
// picture, or one row of it, tells exactly which slice is shown) and a step wedge of eight flat
// bands (so grey levels can be checked at band centres, away from any smoothing of edges). Files are numbered out of slice order, so a
// viewer that keeps file order shows the slices shuffled.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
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
    std::string characterSet;  // (0008,0005) the name is written in; empty: none
    std::string seriesDescription = "Axial";  // in that set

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
        Attributes all = {
            {0x00100010, patientName}, {0x00100020, patientId}, {0x00100030, "19700101"}, {0x00100040, "O"},
            {0x0020000D, study}, {0x0020000E, Series()}, {0x00080018, Sop(slice)},
            {0x00080020, "20240305"}, {0x00080030, "101500"}, {0x00081030, "Phantom study"}, {0x0008103E, seriesDescription},
            {0x00080050, "A75"}, {0x00200010, "75"}, {0x00200011, "1"}, {0x00200013, std::to_string(slice + 1)},
            {0x00200032, "-" + number(columns * spacing / 2) + "\\-" + number(rows * spacing / 2) + "\\" + number(slice * thickness)},
            {0x00200037, "1\\0\\0\\0\\1\\0"}, {0x00201041, number(slice * thickness)},
            {0x00280030, s + "\\" + s}, {0x00180050, number(thickness)},
            {0x00280010, std::to_string(rows)}, {0x00280011, std::to_string(columns)},
            {0x00281050, std::to_string(center)}, {0x00281051, std::to_string(width)},
            {0x00281052, "-1024"}, {0x00281053, "1"}, {0x00181210, "BONE"}, {0x00181151, "200"},
        };
        if (!characterSet.empty()) all[0x00080005] = characterSet;
        return all;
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


// The realistic studies every image feature is tried on, one patient and study: the same CT
// volume stored signed and stored unsigned with an intercept, a PT on the CT's frame of reference
// and extent, an MR written in shuffled file order, a large MONOCHROME1 CR, a multi-frame RGB
// US, and any series again in the compressed forms the toolkit writes. Each series says what
// every pixel holds (the model), so a picture or a written file is checked against it.
struct StudySet {
    std::string study = "1.2.826.0.1.3680043.9.101";
    std::string patientName = "Set^Study", patientId = "SS101", accession = "ACC101";
    std::string frameOfReference = "1.2.826.0.1.3680043.9.101.99";

    // The CT volume: air around an elliptic body of soft tissue with a bone sphere in it and a
    // bone rod through every slice, 1 mm pixels, 2 mm slices.
    static constexpr int kAir = -1000, kTissue = 40, kBone = 700;
    int size = 128, slices = 40;
    double spacing = 1.0, thickness = 2.0;
    int center = 40, width = 400;
    // in pixels of the CT and slices
    double SphereColumn() const { return size * 0.34; }
    double SphereRow() const { return size * 0.5; }
    double SphereSlice() const { return slices / 2.0; }
    double SphereRadius() const { return 12.0; }  // mm
    double RodColumn() const { return size * 0.7; }
    double RodRow() const { return size * 0.5; }
    double RodRadius() const { return 5.0; }  // mm
    // The body, the sphere and the rod at a point of the volume (mm from the first slice's first pixel's corner).
    int HuAt(double xmm, double ymm, double zmm) const {
        const double cx = size * spacing / 2, cy = size * spacing / 2;
        const double ex = (xmm - cx) / (size * spacing * 0.42), ey = (ymm - cy) / (size * spacing * 0.32);
        if (ex * ex + ey * ey > 1) return kAir;
        const double sx = xmm - SphereColumn() * spacing, sy = ymm - SphereRow() * spacing, sz = zmm - SphereSlice() * thickness;
        if (sx * sx + sy * sy + sz * sz <= SphereRadius() * SphereRadius()) return kBone;
        const double rx = xmm - RodColumn() * spacing, ry = ymm - RodRow() * spacing;
        if (rx * rx + ry * ry <= RodRadius() * RodRadius()) return kBone;
        return kTissue;
    }
    int Hu(int slice, int x, int y) const { return HuAt((x + 0.5) * spacing, (y + 0.5) * spacing, slice * thickness); }

    enum class CtForm { Signed, UnsignedIntercept };
    std::string CtSeries(CtForm form) const { return study + (form == CtForm::Signed ? ".1" : ".2"); }

    // The PT: half the CT's matrix over the same extent, signed with a slope of 2 (Bq/ml), hot
    // where the CT has its sphere.
    static constexpr double kPtSlope = 2.0, kPtBody = 2000, kPtHot = 20000;
    int PtSize() const { return size / 2; }
    double PtValue(int slice, int x, int y) const {
        const double xmm = (x + 0.5) * spacing * 2, ymm = (y + 0.5) * spacing * 2, zmm = slice * thickness;
        const double sx = xmm - SphereColumn() * spacing, sy = ymm - SphereRow() * spacing, sz = zmm - SphereSlice() * thickness;
        if (sx * sx + sy * sy + sz * sz <= SphereRadius() * SphereRadius()) return kPtHot;
        return HuAt(xmm, ymm, zmm) == kAir ? 0 : kPtBody;
    }
    std::string PtSeries() const { return study + ".3"; }

    // The MR: unsigned 12 bits, a body of 800 with a disc of 1600 that moves across as the slices go.
    int mrSize = 96, mrSlices = 20;
    int MrValue(int slice, int x, int y) const {
        const double u = (x + 0.5) / mrSize - 0.5, v = (y + 0.5) / mrSize - 0.5;
        if (u * u / 0.16 + v * v / 0.09 > 1) return 0;
        const double dx = (x + 0.5) / mrSize - (0.2 + 0.6 * slice / std::max(1, mrSlices - 1)), dy = v;
        return dx * dx + dy * dy <= 0.01 ? 1600 : 800;
    }
    std::string MrSeries() const { return study + ".4"; }

    // The CR: MONOCHROME1 12 bits, 3000 rows of 2500 columns at 0.15 mm, an exposure ramp down
    // the rows with a bright (low-valued) bone block in the middle.
    int crRows = 3000, crColumns = 2500;
    int CrValue(int x, int y) const {
        if (x >= crColumns * 2 / 5 && x < crColumns * 3 / 5 && y >= crRows * 2 / 5 && y < crRows * 3 / 5) return 300;
        return 1500 + 2000 * y / crRows;
    }
    std::string CrSeries() const { return study + ".5"; }

    // The US: 8 frames of 120 x 160 RGB; frame k has a red bar at column 10 + 16 k on a blue ground.
    int usRows = 120, usColumns = 160, usFrames = 8;
    std::array<int, 3> UsValue(int frame, int x, int) const {
        if (x >= 10 + 16 * frame && x < 18 + 16 * frame) return {230, 20, 20};
        return {10, 30, 120};
    }
    std::string UsSeries() const { return study + ".6"; }

    // The forms the toolkit compresses to, each as its own series of the CT (".7" ".8" ".9").
    static constexpr TRANSFER_SYNTAX kCompressed[3] = {RLE, JPEG_LOSSLESS_HIER_14, JPEG_2000_LOSSLESS_ONLY};

    // ---- writing (the toolkit must be started); each returns the files in slice (frame) order

    std::vector<fs::path> WriteCt(const fs::path& store, CtForm form) const {
        std::vector<fs::path> files;
        for (int k = 0; k < slices; ++k) {
            Attributes a = Common(CtSeries(form), "CT", "1.2.840.10008.5.1.4.1.1.2", form == CtForm::Signed ? 1 : 2, k);
            a[0x0008103E] = form == CtForm::Signed ? "CT signed" : "CT unsigned";
            Plane(a, size, spacing, k);
            a[0x00281050] = std::to_string(center), a[0x00281051] = std::to_string(width);
            a[0x00180060] = "120", a[0x00181151] = "250", a[0x00181150] = "750";
            std::vector<std::int32_t> values(static_cast<std::size_t>(size) * size);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) values[static_cast<std::size_t>(y) * size + x] = Hu(k, x, y);
            if (form == CtForm::Signed) {
                Grey(a, 16, 1, "0", "1");
            } else {
                Grey(a, 12, 0, "-1024", "1");
                for (auto& v : values) v += 1024;
            }
            files.push_back(Write(store, a, Words(values)));
        }
        return files;
    }

    std::vector<fs::path> WritePt(const fs::path& store) const {
        std::vector<fs::path> files;
        for (int k = 0; k < slices; ++k) {
            Attributes a = Common(PtSeries(), "PT", "1.2.840.10008.5.1.4.1.1.128", 3, k);
            a[0x0008103E] = "PT signed";
            Plane(a, PtSize(), spacing * 2, k);
            a[0x00281050] = "10000", a[0x00281051] = "20000", a[0x00541001] = "BQML";
            Grey(a, 16, 1, "0", "2");
            std::vector<std::int32_t> values(static_cast<std::size_t>(PtSize()) * PtSize());
            for (int y = 0; y < PtSize(); ++y)
                for (int x = 0; x < PtSize(); ++x)
                    values[static_cast<std::size_t>(y) * PtSize() + x] = static_cast<std::int32_t>(PtValue(k, x, y) / kPtSlope);
            files.push_back(Write(store, a, Words(values)));
        }
        return files;
    }

    // Written (and named) in an order that is not the slices'.
    std::vector<fs::path> WriteMr(const fs::path& store) const {
        std::vector<fs::path> files(static_cast<std::size_t>(mrSlices));
        for (int n = 0; n < mrSlices; ++n) {
            const int k = (n * 7 + 3) % mrSlices;  // 7 is prime to 20
            Attributes a = Common(MrSeries(), "MR", "1.2.840.10008.5.1.4.1.1.4", 4, k);
            a[0x00080018] = MrSeries() + "." + std::to_string(1 + n);
            a[0x0008103E] = "MR shuffled";
            Plane(a, mrSize, 2.0, k, 4.0);
            a[0x00281050] = "800", a[0x00281051] = "1600", a[0x00180080] = "500", a[0x00180081] = "15";
            Grey(a, 12, 0, "<absent>", "<absent>");
            std::vector<std::int32_t> values(static_cast<std::size_t>(mrSize) * mrSize);
            for (int y = 0; y < mrSize; ++y)
                for (int x = 0; x < mrSize; ++x) values[static_cast<std::size_t>(y) * mrSize + x] = MrValue(k, x, y);
            files[static_cast<std::size_t>(k)] = Write(store, a, Words(values));
        }
        return files;
    }

    fs::path WriteCr(const fs::path& store) const {
        Attributes a = Common(CrSeries(), "CR", "1.2.840.10008.5.1.4.1.1.1", 5, 0);
        a[0x0008103E] = "CR chest";
        a[0x00280010] = std::to_string(crRows), a[0x00280011] = std::to_string(crColumns);
        a[0x00280030] = "0.15\\0.15", a[0x00181164] = "0.15\\0.15";
        a[0x00280004] = "MONOCHROME1";
        a[0x00281050] = "2000", a[0x00281051] = "4000";
        Grey(a, 12, 0, "<absent>", "<absent>");
        a[0x00280004] = "MONOCHROME1";
        std::vector<std::int32_t> values(static_cast<std::size_t>(crRows) * crColumns);
        for (int y = 0; y < crRows; ++y)
            for (int x = 0; x < crColumns; ++x) values[static_cast<std::size_t>(y) * crColumns + x] = CrValue(x, y);
        return Write(store, a, Words(values));
    }

    fs::path WriteUs(const fs::path& store) const {
        Attributes a = Common(UsSeries(), "US", "1.2.840.10008.5.1.4.1.1.3.1", 6, 0);
        a[0x0008103E] = "US cine";
        a[0x00280002] = "3", a[0x00280004] = "RGB", a[0x00280006] = "0";
        a[0x00280008] = std::to_string(usFrames), a[0x00181063] = "40";
        a[0x00280010] = std::to_string(usRows), a[0x00280011] = std::to_string(usColumns);
        a[0x00280100] = "8", a[0x00280101] = "8", a[0x00280102] = "7", a[0x00280103] = "0";
        std::vector<unsigned char> bytes;
        bytes.reserve(static_cast<std::size_t>(usFrames) * usRows * usColumns * 3);
        for (int f = 0; f < usFrames; ++f)
            for (int y = 0; y < usRows; ++y)
                for (int x = 0; x < usColumns; ++x)
                    for (int c : UsValue(f, x, y)) bytes.push_back(static_cast<unsigned char>(c));
        return Write(store, a, bytes);
    }

    // `files` written again as series `suffix` of the study (".7" …) in `syntax`, by the
    // toolkit's own compressors (`application`: the toolkit's, Toolkit::app); returns the new files.
    std::vector<fs::path> WriteCompressed(int application, const fs::path& store, const std::vector<fs::path>& files,
                                          TRANSFER_SYNTAX syntax, const std::string& suffix) const {
        std::vector<fs::path> out;
        char uid[65] = {};
        if (DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid) != DK_NORMAL_COMPLETION) throw std::runtime_error("syntax");
        for (const fs::path& file : files) {
            int id = -1;
            if (DK_Create_Empty_File(&id, file.c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("no file object");
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Reading reading{bytes, 0};
            if (DK_Open_File(application, id, &reading, ReadBlock) != DK_NORMAL_COMPLETION)
                throw std::runtime_error("read " + file.string());
            const std::string series = study + suffix;
            char sop[65] = {};
            DK_Get_Value_To_String(id, 0x00080018, sizeof sop, sop);
            const std::string newSop = series + std::string(sop).substr(std::string(sop).rfind('.'));
            if (DK_File_To_Message(id) != DK_NORMAL_COMPLETION) throw std::runtime_error("to message");
            DK_Set_Value_From_String(id, 0x0020000E, series.c_str());
            DK_Set_Value_From_String(id, 0x00080018, newSop.c_str());
            const std::string description = "CT " + std::string(uid);
            DK_Set_Value_From_String(id, 0x0008103E, description.c_str());
            DK_Set_Message_Transfer_Syntax(id, EXPLICIT_LITTLE_ENDIAN);
            const bool rle = syntax == RLE;
            int copy = -1;
            const DK_STATUS status = DK_Duplicate_Message(id, &copy, syntax, rle ? DK_RLE_Compressor : DK_Standard_Compressor,
                                                          rle ? DK_RLE_Decompressor : DK_Standard_Decompressor);
            DK_Free_Message(&id);
            if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("compress: ") + DK_Error_Message(status));
            const fs::path folder = store / study / series;
            fs::create_directories(folder);
            out.push_back(folder / (newSop + ".dcm"));
            if (DK_Message_To_File(copy, out.back().c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("to file");
            DK_Set_Value_From_String(copy, 0x00020010, uid);
            DK_Set_Value_From_String(copy, 0x00020002, "1.2.840.10008.5.1.4.1.1.2");
            DK_Set_Value_From_String(copy, 0x00020003, newSop.c_str());
            const unsigned char version[2] = {0, 1};
            DK_Add_Standard_Attribute(copy, 0x00020001);
            DK_Set_Value_From_Buffer(copy, 0x00020001, version, 2);
            std::ofstream o(out.back(), std::ios::binary | std::ios::trunc);
            const DK_STATUS written = DK_Write_File(copy, 0, &o, WriteToStream);
            DK_Free_File(&copy);
            if (written != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(written));
        }
        return out;
    }

private:
    struct Reading {
        const std::vector<char>& bytes;
        std::size_t at;
    };
    static DK_STATUS ReadBlock(const char*, void* user, int* size, void** block, int, int* last) {
        auto* r = static_cast<Reading*>(user);
        const std::size_t n = std::min<std::size_t>(65536, r->bytes.size() - r->at);
        *block = const_cast<char*>(r->bytes.data() + r->at);
        *size = static_cast<int>(n);
        r->at += n;
        *last = r->at >= r->bytes.size() ? 1 : 0;
        return DK_NORMAL_COMPLETION;
    }
    // Patient, study and series texts; the instance numbered `slice + 1`.
    Attributes Common(const std::string& series, const std::string& modality, const std::string& sopClass, int number,
                      int slice) const {
        return {
            {0x00100010, patientName}, {0x00100020, patientId}, {0x00100030, "19600101"}, {0x00100040, "F"},
            {0x0020000D, study}, {0x0020000E, series}, {0x00080018, series + "." + std::to_string(slice + 1)},
            {0x00020002, sopClass}, {0x00080016, sopClass}, {0x00080060, modality},
            {0x00080020, "20240305"}, {0x00080030, "101500"}, {0x00081030, "Study set"},
            {0x00080050, accession}, {0x00200010, "101"}, {0x00200011, std::to_string(number)},
            {0x00200013, std::to_string(slice + 1)}, {0x00200052, frameOfReference},
        };
    }
    // Axial plane `slice` of a square matrix of `n` pixels of `pixel` mm over the CT's extent.
    void Plane(Attributes& a, int n, double pixel, int slice, double between = 0) const {
        auto number = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6g", v);
            return std::string(text);
        };
        const double step = between > 0 ? between : thickness;
        a[0x00280010] = a[0x00280011] = std::to_string(n);
        a[0x00280030] = number(pixel) + "\\" + number(pixel);
        a[0x00200032] = "0\\0\\" + number(slice * step);
        a[0x00200037] = "1\\0\\0\\0\\1\\0";
        a[0x00201041] = number(slice * step);
        a[0x00180050] = number(step);
    }
    static void Grey(Attributes& a, int bits, int representation, const std::string& intercept, const std::string& slope) {
        a[0x00280002] = "1", a[0x00280004] = "MONOCHROME2";
        a[0x00280100] = "16", a[0x00280101] = std::to_string(bits), a[0x00280102] = std::to_string(bits - 1);
        a[0x00280103] = std::to_string(representation);
        a[0x00281052] = intercept, a[0x00281053] = slope;
    }
    // Little-endian 16-bit words (two's complement for negative values).
    static std::vector<unsigned char> Words(const std::vector<std::int32_t>& values) {
        std::vector<unsigned char> bytes(values.size() * 2);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(values[i]));
            bytes[2 * i] = static_cast<unsigned char>(w & 0xFF), bytes[2 * i + 1] = static_cast<unsigned char>(w >> 8);
        }
        return bytes;
    }
    fs::path Write(const fs::path& store, const Attributes& a, const std::vector<unsigned char>& pixels) const {
        const fs::path folder = store / study / a.at(0x0020000E);
        fs::create_directories(folder);
        const fs::path file = folder / (a.at(0x00080018) + ".dcm");
        MakeFile(file, a, pixels);
        return file;
    }
};

}  // namespace korvia::studyindex::test
