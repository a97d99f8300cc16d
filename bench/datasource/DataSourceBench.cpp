// The local store through the data-source plug-in: opening one study's headers out of a large
// index, and frames per second per transfer syntax beside dcmtk decoding the same files.
//
//   datasource_bench [index images] [study images] [frames per file]
//
// Writes a table: what was measured, ours, dcmtk's (the tool's whole run over the file, so its
// start-up is spread over the file's frames).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DSXDICOMFile.h"
#include "DSXModule.h"
#include "IndexSupport.h"
#include "StudyHeaderCache.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/ToolkitFiles.h"
#include "BenchOptions.h"

using namespace korvia;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 512 x 512 frames of 12 bits in 16 (or 8 bits), a smooth pattern that codes like an image.
void WriteFrames(const fs::path& path, int frames, int bits) {
    int id = -1;
    DK_Create_Empty_File(&id, path.c_str());
    // Samples deeper than 8 bits take two bytes: 12 bits are stored in 16 allocated, 8 bits in 8.
    // The pixel buffer's size and the high-byte write below both depend on this value.
    const int rows = 512, columns = 512, allocated = bits > 8 ? 16 : 8;
    // The file is explicit VR little endian, the native form that the encoders in main start from.
    // The instance UID stands in both the meta header (0002,0003) and the data set (0008,0018),
    // and the two must agree.
    studyindex::test::Attributes all = {
        {0x00020002, "1.2.840.10008.5.1.4.1.1.7"},
        {0x00020010, "1.2.840.10008.1.2.1"},
        {0x00020003, "1.2.3.4"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.7"},
        {0x00080018, "1.2.3.4"},
        {0x00280002, "1"},
        {0x00280004, "MONOCHROME2"},
        {0x00280008, std::to_string(frames)},
        {0x00280010, std::to_string(rows)},
        {0x00280011, std::to_string(columns)},
        {0x00280100, std::to_string(allocated)},
        {0x00280101, std::to_string(bits)},
        {0x00280102, std::to_string(bits - 1)},
        {0x00280103, "0"},
    };
    for (const auto& [tag, value] : all) {
        DK_Add_Standard_Attribute(id, tag);
        DK_Set_Value_From_String(id, tag, value.c_str());
    }
    // The meta information version is two raw bytes, not text, so it goes in through a buffer
    // instead of the string loop above.
    const unsigned char version[2] = {0, 1};
    DK_Add_Standard_Attribute(id, 0x00020001);
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * columns * frames * (allocated / 8));
    // The largest sample the stored bits can hold, used as a mask: 4095 for 12 bits, 255 for 8.
    // Without it a value could spill into bits above High Bit.
    unsigned max = (1u << bits) - 1;
    std::size_t i = 0;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                // For x=100, y=10, f=1 the sum is 1428 + 30 + 17 + 6 = 1481 (0x5C9). At 12 bits it
                // is kept and written as C9 05, low byte first as little endian asks; at 8 bits
                // the mask leaves 201. The f term shifts the pattern, so successive frames differ.
                unsigned v = static_cast<unsigned>((x * x / 7 + y * 3 + f * 17 + (x ^ y) % 13)) & max;
                pixels[i++] = static_cast<unsigned char>(v);
                if (allocated == 16) pixels[i++] = static_cast<unsigned char>(v >> 8);
            }
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), static_cast<int>(pixels.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_Write_File(id, 0, &out, studyindex::test::WriteToStream);
    DK_Free_File(&id);
}

// A peer value of zero or less means there is nothing to compare with, and prints as "-". The
// widths match the heading line printed in main.
void Row(const char* what, double ours, double theirs, const char* unit) {
    if (theirs > 0)
        std::printf("%-44s %12.1f %12.1f  %s\n", what, ours, theirs, unit);
    else
        std::printf("%-44s %12.1f %12s  %s\n", what, ours, "-", unit);
}

}  // namespace

// The index is filled first, then the header load and the frame decoding are timed on it. Exit
// code 1 means the library did not initialize, 2 that a study came back with the wrong number of
// headers, 3 that a frame could not be loaded.
int main(int argc, char** argv) {
    int indexImages = 50000, studyImages = 2000, frames = 20;
    korvia::bench::ReadCounts(argc, argv, "usage: datasource_bench [INDEX_IMAGES [STUDY_IMAGES [FRAMES]]]",
                              {&indexImages, &studyImages, &frames}, 1);
    studyindex::test::IndexRoot index;
    fs::path work = index.root.path() / "work";
    korvia::test::CopyToolkitFiles(work);
    objects::CDICOMLibrary library;
    if (!library.Initialize(work.c_str(), "KORVIA")) return 1;
    dsxnet::CDSXApp& app = dsxnet::CDSXApp::Instance();
    // The application object is shared and gets plain pointers to the locals `index.db` and
    // `library`, so both must outlive all use of the cache and the files below.
    app.settings.database = index.db.get();
    app.settings.library = &library;

    // ---- the index: one study of `studyImages`, the rest spread over studies of 500 -------------
    auto started = Clock::now();
    // All rows go in as one transaction, which spares a commit for each of the many inserts.
    sitebase::odbc::Begin(*index.db);
    sitebase::odbc::Statement insert(*index.db);
    for (int n = 0; n < indexImages; ++n) {
        // With the defaults, images 0 to 1999 belong to study 0, 2000 to 2499 to study 1, and the
        // last, 49999, to 1 + 47999 / 500 = study 96.
        int study = n < studyImages ? 0 : 1 + (n - studyImages) / 500;
        std::string s = "1.2.826.0.1.3680043.9." + std::to_string(study);
        insert.Execute(
            "INSERT INTO \"Image\" (SOPInstanceUID, SeriesInstanceUID, StudyInstanceUID, Modality, Rows, "
            "Columns, BitsAllocated, BitsStored, InstanceNumber, ImagePositionPatient) VALUES "
            "(?, ?, ?, 'CT', '512', '512', '16', '12', ?, '0\\0\\0')",
            {s + ".1." + std::to_string(n), s + ".1", s, std::to_string(n)});
    }
    sitebase::odbc::Commit(*index.db);
    std::printf("index of %d images written in %.1f s\n\n", indexImages, Seconds(started));
    std::printf("%-44s %12s %12s\n", "", "kvDSXNet", "dcmtk");

    // Study 0 of the loop above, the one that holds `studyImages` rows.
    const std::string study = "1.2.826.0.1.3680043.9.0";
    const int rounds = 5;
    started = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        // A new cache each round, so no round finds the headers that an earlier one loaded into
        // its own cache.
        dsxnet::StudyHeaderCache cache;
        cache.AddStudyOwner(study, 1);
        cache.LoadStudyHeaders(study, "", "");
        // Guards the timing against a partial load. The index must hold at least `studyImages`
        // images: with 1000 and 2000 as arguments, study 0 gets 1000 rows and the run ends here.
        if (cache.Headers(study).size() != static_cast<std::size_t>(studyImages)) return 2;
    }
    Row(("open a study's headers (" + std::to_string(studyImages) + " of " + std::to_string(indexImages) + ")").c_str(),
        Seconds(started) / rounds * 1000.0, 0, "ms");

    // ---- frames per syntax ------------------------------------------------------------------
    struct Syntax {
        const char* name;
        int bits;
        const char* encode;  // makes the file from the native one ("" keeps it)
        const char* decode;  // the dcmtk tool that decodes it
    };
    const Syntax syntaxes[] = {
        {"explicit little endian", 12, "", "dcmconv +te"},
        {"implicit little endian", 12, "dcmconv +ti", "dcmconv +te"},
        {"RLE", 12, "dcmcrle", "dcmdrle"},
        {"JPEG lossless SV1 (12 bit)", 12, "dcmcjpeg +e1", "dcmdjpeg"},
        {"JPEG extended (12 bit)", 12, "dcmcjpeg +ee", "dcmdjpeg"},
        {"JPEG baseline (8 bit)", 8, "dcmcjpeg +eb", "dcmdjpeg"},
    };
    for (const Syntax& s : syntaxes) {
        fs::path native = work / ("native" + std::to_string(s.bits) + ".dcm");
        // One native file serves every syntax of its bit depth, so the five 12-bit entries share
        // native12.dcm and it is written once.
        if (!fs::exists(native)) WriteFrames(native, frames, s.bits);
        fs::path file = native;
        if (*s.encode) {
            std::string name = s.name;
            // The tools are run by a command line without quotes, where blanks and parentheses
            // would break the file name: "JPEG extended (12 bit)" becomes
            // "JPEG_extended__12_bit_".
            for (char& c : name)
                if (c == ' ' || c == '(' || c == ')') c = '_';
            file = work / (name + ".dcm");
            // When the encoder fails or is absent, the syntax is left out of the table and the run
            // goes on.
            if (korvia::test::RunTool(std::string(s.encode) + " " + native.string() + " " + file.string()) != 0)
                continue;
        }
        dsxnet::DSXDICOMFile dicom(library.GetApplicationID());
        // Opened before the clock starts, so our figure covers loading the frames and not opening
        // the file.
        if (dicom.Open(file.c_str(), false) != 0) continue;
        started = Clock::now();
        for (int f = 0; f < frames; ++f) {
            void* pixels = nullptr;
            int planar = 0;
            double ratio = 0;
            bool lossy = false;
            if (dicom.LoadPixelData(&pixels, f, planar, ratio, lossy) != 0) return 3;
            // LoadPixelData hands over a buffer that the caller releases with delete[]. Doing so
            // inside the loop keeps one frame in memory at a time.
            delete[] static_cast<unsigned char*>(pixels);
        }
        double ours = frames / Seconds(started);
        fs::path decoded = work / "decoded.dcm";
        started = Clock::now();
        int rc = korvia::test::RunTool(std::string(s.decode) + " " + file.string() + " " + decoded.string());
        // A failed tool run gives 0, which Row prints as "-". Otherwise 20 frames in 0.5 s give 40
        // frames/s.
        double theirs = rc == 0 ? frames / Seconds(started) : 0;
        Row((std::string("frames/s, ") + s.name).c_str(), ours, theirs, "frames/s");
    }
    DK_Library_Release();
    return 0;
}
