// disc_bench [--images N] [--conversions N] [--iso-mb N]
// Three speeds of the disc export: the DICOMDIR of N images (default 10000: 10 patients of 10
// studies of 4 series of 25 images), JPEG baseline to explicit VR little endian conversion of a
// 512 x 512 image beside dcmdjpeg on the same file (one dcmdjpeg run per file, its start included),
// and the ISO image of a package folder of N megabytes written to an image file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Burner.h"
#include "Packager.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

using namespace korvia::disc;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct BenchPackager : CDICOMDIRCDPackagerLt {
    void Prepare(const std::string& folder) {
        packageFolder_ = resultFolder_ = folder;
        StartToolkit();
    }
};

std::string Uid(const char* base, int a, int b = -1, int c = -1, int d = -1) {
    std::string u = std::string(base) + "." + std::to_string(a);
    for (int v : {b, c, d})
        if (v >= 0) u += "." + std::to_string(v);
    return u;
}

void DicomdirBench(const fs::path& root, int images) {
    BenchPackager packager;
    fs::path folder = root / "dicomdir";
    fs::create_directories(folder);
    packager.Prepare(folder.string());
    int perSeries = 25, seriesPerStudy = 4, studiesPerPatient = 10;
    int patients = std::max(1, images / (perSeries * seriesPerStudy * studiesPerPatient));
    PatientNodes nodes;
    for (int p = 0; p < patients; ++p) {
        auto patient = std::make_unique<DICOMDIRPATIENTNODE>();
        patient->strPatientId = "PID" + std::to_string(p);
        patient->strPatientName = "PATIENT^" + std::to_string(p);
        for (int s = 0; s < studiesPerPatient; ++s) {
            auto study = std::make_unique<DICOMDIRSTUDYNODE>();
            study->strStudyInstanceUID = Uid("1.2.826.0.1.3680043.2", p, s);
            study->strStudyDate = "20240111";
            study->strStudyTime = "101010";
            study->strStudyID = "S" + std::to_string(s);
            for (int r = 0; r < seriesPerStudy; ++r) {
                auto series = std::make_unique<DICOMDIRSERIESNODE>();
                series->strSeriesInstanceUID = Uid("1.2.826.0.1.3680043.2", p, s, r);
                series->strModality = "CT";
                char number[8];
                std::snprintf(number, sizeof number, "%06d", r);
                series->strSeriesNumber = number;
                for (int i = 0; i < perSeries; ++i) {
                    auto image = std::make_unique<DICOMDIRIMAGENODE>();
                    image->strSOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
                    image->strSOPInstanceUID = Uid("1.2.826.0.1.3680043.2", p, s, r, i);
                    std::snprintf(number, sizeof number, "%06d", i);
                    image->strInstanceNumber = number;
                    char id[64];
                    std::snprintf(id, sizeof id, "DICOM\\PA%06d\\ST%06d\\SE%06d\\IM%06d", p, s, r, i);
                    image->strReferencedFileID = id;
                    image->strTransferSyntaxUID = "1.2.840.10008.1.2.1";
                    series->images.push_back(std::move(image));
                }
                study->series.push_back(std::move(series));
            }
            patient->studies.push_back(std::move(study));
        }
        nodes.push_back(std::move(patient));
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = packager.CreateDICOMDIRFile(nodes);
    double seconds = Seconds(start);
    std::printf("DICOMDIR of %d images: %.3f s (%s, %ju bytes)\n", patients * studiesPerPatient * seriesPerStudy * perSeries,
                seconds, ok ? "written" : "FAILED", static_cast<uintmax_t>(fs::file_size(folder / "DICOMDIR")));
}

void ConversionBench(const fs::path& root, int count) {
    if (!korvia::test::HaveTool("dump2dcm") || !korvia::test::HaveTool("dcmcjpeg") || !korvia::test::HaveTool("dcmdjpeg")) {
        std::printf("conversion: dcmtk is not installed, skipped\n");
        return;
    }
    fs::path dump = root / "big.dump", plain = root / "big.dcm", jpeg = root / "big.jpg.dcm";
    {
        std::ofstream out(dump);
        out << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
               "(0008,0018) UI [1.2.3.4.5.6]\n(0010,0010) PN [BENCH]\n(0010,0020) LO [B1]\n(0020,000d) UI [1.2.3]\n"
               "(0020,000e) UI [1.2.3.4]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 512\n"
               "(0028,0011) US 512\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB ";
        char b[4];
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                std::snprintf(b, sizeof b, "%02x", (x * 3 + y * 5 + (x * y) % 17) % 256);
                if (x || y) out << '\\';
                out << b;
            }
        out << "\n";
    }
    korvia::test::RunTool("dump2dcm --line 2000000 +te '" + dump.string() + "' '" + plain.string() + "'");
    korvia::test::RunTool("dcmcjpeg +eb +un '" + plain.string() + "' '" + jpeg.string() + "'");
    BenchPackager packager;
    fs::path folder = root / "convert";
    fs::create_directories(folder);
    packager.Prepare(folder.string());
    std::string syntax;
    auto start = std::chrono::steady_clock::now();
    try {
        for (int i = 0; i < count; ++i)
            packager.Convert_Anonymize_andSave_DICOMFile(jpeg.string(), (folder / ("IM" + std::to_string(i))).string(), 0,
                                                     syntax, nullptr);
    } catch (const PackagerError& e) {
        std::printf("conversion failed: %s\n", e.message.c_str());
        return;
    }
    double ours = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        korvia::test::RunTool("dcmdjpeg '" + jpeg.string() + "' '" + (folder / ("DJ" + std::to_string(i))).string() + "'");
    double theirs = Seconds(start);
    // dcmdjpeg on the uncompressed file decodes nothing: its start-up and file handling alone.
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        korvia::test::RunTool("dcmdjpeg '" + plain.string() + "' '" + (folder / ("DP" + std::to_string(i))).string() + "'");
    double startup = Seconds(start);
    std::printf("JPEG baseline 512x512 -> explicit LE, %d files: packager %.1f ms/file, dcmdjpeg %.1f ms/file "
                "(%.1f ms/file without its start-up)\n",
                count, 1000 * ours / count, 1000 * theirs / count, 1000 * (theirs - startup) / count);
}

void IsoBench(const fs::path& root, int megabytes) {
    fs::path package = root / "package";
    fs::create_directories(package / "DICOM");
    std::string block(1 << 20, 'x');
    for (int i = 0; i < megabytes; ++i) {
        std::ofstream out(package / "DICOM" / ("IM" + std::to_string(i)), std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::path iso = root / "bench.iso";
    CCDRecordBurner::SetDevices({"stdio:" + iso.string()});
    CDBURNERINIT init;
    init.strDiscName = "BENCH";
    init.bTestWrite = false;
    init.bEjectAfter = false;
    init.bBeepAfter = false;
    init.vPackages.push_back({package.string(), "bench", "bench"});
    CCDRecordBurner burner;
    burner.Initialize(&init);
    auto start = std::chrono::steady_clock::now();
    int result = burner.Burn();
    double seconds = Seconds(start);
    std::error_code ec;
    double mb = static_cast<double>(fs::file_size(iso, ec)) / (1 << 20);
    std::printf("ISO image of %d MB: %.2f s, %.0f MB/s (%s)\n", megabytes, seconds, mb / seconds,
                result == 0 ? "written" : burner.LastMessage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int images = 10000, conversions = 50, isoMB = 400;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--images")) images = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--conversions")) conversions = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--iso-mb")) isoMB = std::atoi(argv[i + 1]);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    korvia::test::TempRoot root;
    DicomdirBench(root.path(), images);
    ConversionBench(root.path(), conversions);
    IsoBench(root.path(), isoMB);
    return 0;
}
