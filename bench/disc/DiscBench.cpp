// disc_bench [--images N] [--conversions N] [--iso-mb N]
// Three speeds of the disc export, each with its peer beside it in the same run: the DICOMDIR of
// N images (default 10000: 10 patients of 10 studies of 4 series of 25 images) from their records,
// and from N files of the same tree read by the toolkit beside dcmmkdir making the DICOMDIR of
// those files; the JPEG baseline to explicit VR little endian
// conversion of a 512 x 512 image beside dcmtk doing dcmdjpeg's work on the same file in this
// process (load, decode, save: no process start on either side), with a dcmdjpeg run per file
// printed apart; and the ISO image of a package folder of N megabytes written to an image file.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include "Burner.h"
#include "Packager.h"
#include "dicora/dicora.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "BenchOptions.h"

using namespace korvia::disc;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Deriving from the packager gives the benches its folder members, its toolkit start and its
// application id, so single steps can be timed without a whole export. Prepare must run before
// Application() or any conversion or DICOMDIR call.
struct BenchPackager : CDICOMDIRCDPackagerLt {
    void Prepare(const std::string& folder) {
        // Both folders are the same one, so the finished DICOMDIR is found directly in `folder`,
        // where DicomdirBench reads its size.
        packageFolder_ = resultFolder_ = folder;
        StartToolkit();
    }
    int Application() const { return application_; }
};

std::string Uid(const char* base, int a, int b = -1, int c = -1, int d = -1) {
    std::string u = std::string(base) + "." + std::to_string(a);
    for (int v : {b, c, d})
        if (v >= 0) u += "." + std::to_string(v);
    return u;
}

// A small explicit VR little endian file of one image of the tree (no pixel data), written byte by
// byte: what dcmmkdir reads for its records.
void WriteImageFile(const fs::path& path, int p, int s, int r, int i) {
    std::string data;
    // Appends one element to `data`, whichever part of the file that string holds at the moment.
    // The 8-byte header with a 16-bit length fits the short VRs used here; VRs such as OB or SQ
    // need a longer header and cannot go through it.
    auto element = [&](std::uint16_t group, std::uint16_t elementNumber, const char* vr, std::string value) {
        // DICOM values have even length: UIDs are padded with a NUL, other text with a blank.
        // "PID12" becomes six bytes, and an empty value stays empty.
        if (value.size() % 2) value += std::string(vr) == "UI" ? '\0' : ' ';
        // Group, element and length are written low byte first whatever the machine's byte order:
        // group 0x0008 becomes 08 00.
        char header[8] = {char(group & 0xFF), char(group >> 8), char(elementNumber & 0xFF), char(elementNumber >> 8),
                          vr[0], vr[1], char(value.size() & 0xFF), char(value.size() >> 8)};
        data.append(header, 8);
        data += value;
    };
    const std::string instance = Uid("1.2.826.0.1.3680043.2", p, s, r, i);
    std::string meta;
    std::swap(data, meta);
    element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
    element(0x0002, 0x0003, "UI", instance);
    element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    element(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.2.1");
    // Puts the finished meta elements aside in `meta` and leaves `data` empty for the data set, so
    // `element` can serve both. The meta header has to be kept apart because its length is written
    // before it.
    std::swap(data, meta);
    char number[8];
    element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    element(0x0008, 0x0018, "UI", instance);
    element(0x0008, 0x0020, "DA", "20240111");
    element(0x0008, 0x0030, "TM", "101010");
    element(0x0008, 0x0050, "SH", "");
    element(0x0008, 0x0060, "CS", "CT");
    element(0x0010, 0x0010, "PN", "PATIENT^" + std::to_string(p));
    element(0x0010, 0x0020, "LO", "PID" + std::to_string(p));
    element(0x0020, 0x000D, "UI", Uid("1.2.826.0.1.3680043.2", p, s));
    element(0x0020, 0x000E, "UI", Uid("1.2.826.0.1.3680043.2", p, s, r));
    element(0x0020, 0x0010, "SH", "S" + std::to_string(s));
    std::snprintf(number, sizeof number, "%d", r);
    element(0x0020, 0x0011, "IS", number);
    std::snprintf(number, sizeof number, "%d", i);
    element(0x0020, 0x0013, "IS", number);
    // A DICOM file starts with a 128-byte preamble, zero here, and then the letters DICM.
    std::string file(128, '\0');
    file += "DICM";
    // The group length counts the bytes after its own element, up to the end of the meta header.
    // For the image with all indices 0 the four elements take 34 + 38 + 28 + 32 = 132 bytes,
    // padding included.
    const std::uint32_t metaLength = static_cast<std::uint32_t>(meta.size());
    // Element (0002,0000) by hand, because its value is a binary 32-bit number: four bytes of tag,
    // two of VR, a length of 4, then the value low byte first.
    const char groupLength[12] = {0x02, 0, 0, 0, 'U', 'L', 4, 0, char(metaLength & 0xFF), char((metaLength >> 8) & 0xFF),
                                  char((metaLength >> 16) & 0xFF), char(metaLength >> 24)};
    file.append(groupLength, 12);
    file += meta;
    file += data;
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}

// The files of the tree, in the package's folder layout below `folder`.
void WriteTree(const fs::path& folder, int patients, int studies, int seriesPerStudy, int perSeries) {
    // The folder and file names must stay the same as the ids NodesFromFiles builds, since it
    // opens the files by name and does not search. Each part is two letters and six digits, the
    // eight characters a DICOM file ID component may have.
    for (int p = 0; p < patients; ++p)
        for (int s = 0; s < studies; ++s)
            for (int r = 0; r < seriesPerStudy; ++r) {
                char dir[64];
                std::snprintf(dir, sizeof dir, "DICOM/PA%06d/ST%06d/SE%06d", p, s, r);
                // Once for each series, before its images, because an output stream does not
                // create missing folders.
                fs::create_directories(folder / dir);
                for (int i = 0; i < perSeries; ++i) {
                    char name[16];
                    std::snprintf(name, sizeof name, "IM%06d", i);
                    WriteImageFile(folder / dir / name, p, s, r, i);
                }
            }
}

// dcmmkdir on the files of the tree: its seconds, negative when it is not installed or fails.
double DcmmkdirSeconds(const fs::path& folder) {
    // The negative result tells the caller there is no time to compare, and DicomdirBench then
    // prints a ratio of 0.
    if (!korvia::test::HaveTool("dcmmkdir")) return -1;
    auto start = std::chrono::steady_clock::now();
    std::string out;
    // Run from inside the folder, so the file IDs come out relative to it and the DICOMDIR lands
    // beside the files. The time includes starting the shell and the tool.
    int rc = korvia::test::RunTool("cd '" + folder.string() + "' && dcmmkdir +r +id . -q", &out);
    double seconds = Seconds(start);
    if (rc != 0) {
        std::printf("dcmmkdir failed: %s\n", out.c_str());
        return -1;
    }
    return seconds;
}

// A whole small file as one block for DK_Open_File.
DK_STATUS ReadWhole(const char* name, void* user, int* size, void** block, int, int* last) {
    // `user` is the caller's string, and the block handed back points into it, so the string must
    // live as long as the toolkit may read the block. With the whole file in one block `last` is
    // set at once, and the first-call flag is not needed.
    auto* bytes = static_cast<std::string*>(user);
    std::ifstream in(name, std::ios::binary);
    if (!in) return DK_CANNOT_COMPLY;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    *size = static_cast<int>(bytes->size());
    *block = bytes->data();
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

std::string FileText(int file, uint32_t tag) {
    // Room for 64 characters and the closing NUL, the longest a UID can be. A value that cannot be
    // read gives an empty string, not an error.
    char buffer[65] = {0};
    return DK_Get_Value_To_String(file, tag, sizeof buffer, buffer) == DK_NORMAL_COMPLETION ? buffer : "";
}

// The records of the tree read from its files by the toolkit, as dcmmkdir reads them: each file's
// header gives its image record, the first file of a series, study or patient that one's record.
bool NodesFromFiles(int application, const fs::path& folder, int patients, int studies, int seriesPerStudy,
                    int perSeries, PatientNodes& nodes) {
    // The loops follow WriteTree's order and counts, so a file's place in the tree comes from its
    // indices and not from comparing UIDs. Each node is moved into its parent once its own
    // children are complete; on a failure the patient in progress is dropped and earlier ones stay
    // in `nodes`.
    for (int p = 0; p < patients; ++p) {
        auto patient = std::make_unique<DICOMDIRPATIENTNODE>();
        for (int s = 0; s < studies; ++s) {
            auto study = std::make_unique<DICOMDIRSTUDYNODE>();
            for (int r = 0; r < seriesPerStudy; ++r) {
                auto series = std::make_unique<DICOMDIRSERIESNODE>();
                for (int i = 0; i < perSeries; ++i) {
                    char id[64];
                    std::snprintf(id, sizeof id, "DICOM/PA%06d/ST%06d/SE%06d/IM%06d", p, s, r, i);
                    int file = -1;
                    // Backs the block that ReadWhole returns. It is declared in this iteration so
                    // that it outlives the file object, which is freed before the iteration ends.
                    std::string bytes;
                    if (DK_Create_Empty_File(&file, (folder / id).c_str()) != DK_NORMAL_COMPLETION) return false;
                    if (DK_Open_File(application, file, &bytes, ReadWhole) != DK_NORMAL_COMPLETION) {
                        // The object exists once DK_Create_Empty_File has succeeded, so a failed
                        // open must still free it.
                        DK_Free_File(&file);
                        return false;
                    }
                    // The first image of the first series of the first study speaks for the
                    // patient. With 10000 images, 10 files fill patient records, 100 study records
                    // and 400 series records, while each file gives its own image record.
                    if (i == 0 && r == 0 && s == 0) {
                        patient->strPatientId = FileText(file, 0x00100020);
                        patient->strPatientName = FileText(file, 0x00100010);
                    }
                    if (i == 0 && r == 0) {
                        study->strStudyInstanceUID = FileText(file, 0x0020000D);
                        study->strStudyDate = FileText(file, 0x00080020);
                        study->strStudyTime = FileText(file, 0x00080030);
                        study->strStudyID = FileText(file, 0x00200010);
                    }
                    if (i == 0) {
                        series->strSeriesInstanceUID = FileText(file, 0x0020000E);
                        series->strModality = FileText(file, 0x00080060);
                        series->strSeriesNumber = FileText(file, 0x00200011);
                    }
                    auto image = std::make_unique<DICOMDIRIMAGENODE>();
                    image->strSOPClassUID = FileText(file, 0x00080016);
                    image->strSOPInstanceUID = FileText(file, 0x00080018);
                    image->strInstanceNumber = FileText(file, 0x00200013);
                    image->strTransferSyntaxUID = FileText(file, 0x00020010);
                    std::string fileID = id;
                    // File IDs in a DICOMDIR separate their components by backslashes, while the
                    // path used to open the file has slashes: DICOM/PA000001/... becomes
                    // DICOM\PA000001\...
                    std::replace(fileID.begin(), fileID.end(), '/', '\\');
                    image->strReferencedFileID = fileID;
                    // After the last FileText call, which needs the open object, and before the
                    // next file, so one toolkit file is open at a time here.
                    DK_Free_File(&file);
                    series->images.push_back(std::move(image));
                }
                study->series.push_back(std::move(series));
            }
            patient->studies.push_back(std::move(study));
        }
        nodes.push_back(std::move(patient));
    }
    return true;
}

void DicomdirBench(const fs::path& root, int images) {
    BenchPackager packager;
    fs::path folder = root / "dicomdir";
    fs::create_directories(folder);
    packager.Prepare(folder.string());
    int perSeries = 25, seriesPerStudy = 4, studiesPerPatient = 10;
    // One patient holds 25 * 4 * 10 = 1000 images, and the division drops the rest: 2500 images
    // give 2 patients, 300 are raised to 1. The number made is therefore a multiple of 1000, and
    // `count` below reports that number.
    int patients = std::max(1, images / (perSeries * seriesPerStudy * studiesPerPatient));
    PatientNodes nodes;
    // Builds in memory the same tree that WriteTree puts on disk, before the clock starts, so the
    // first figure is the cost of writing the DICOMDIR alone.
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
                    // Each doubled backslash is one character in the id, so this is the form
                    // NodesFromFiles reaches by replacing slashes.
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
    // like for like: the same tree as files, read by the toolkit for our DICOMDIR and by dcmmkdir
    // for its own (a fresh package folder each, the files in the page cache for both)
    const fs::path ours = root / "fromfiles", theirsFolder = root / "dcmmkdir";
    // Both trees are written before either side is timed. They need separate folders because each
    // side leaves a DICOMDIR in its own, and dcmmkdir searches its folder for files.
    WriteTree(ours, patients, studiesPerPatient, seriesPerStudy, perSeries);
    WriteTree(theirsFolder, patients, studiesPerPatient, seriesPerStudy, perSeries);
    BenchPackager fromFiles;
    fromFiles.Prepare(ours.string());
    // Reading the headers is inside this time, unlike in the first measurement, because dcmmkdir's
    // run includes it too.
    start = std::chrono::steady_clock::now();
    PatientNodes read;
    // Prepare has to come first, as the files are opened under the application it started. If
    // reading fails, no DICOMDIR is made and the line says FAILED.
    bool readOk = NodesFromFiles(fromFiles.Application(), ours, patients, studiesPerPatient, seriesPerStudy, perSeries, read) &&
                  fromFiles.CreateDICOMDIRFile(read);
    const double fromFilesSeconds = Seconds(start);
    const double theirs = DcmmkdirSeconds(theirsFolder);
    const int count = patients * studiesPerPatient * seriesPerStudy * perSeries;
    std::printf("DICOMDIR of %d images from their records: packager %.3f s (%s, %ju bytes)\n", count, seconds,
                ok ? "written" : "FAILED", static_cast<uintmax_t>(fs::file_size(folder / "DICOMDIR")));
    // The ratio is dcmmkdir's time over ours, so above 1 means the packager was faster: 3 s
    // against 1.5 s prints 2.00x. It is 0 when either side has no valid time.
    std::printf("DICOMDIR of the same %d images as files: packager reading them %.3f s (%s), dcmmkdir %.3f s (%.2fx)\n",
                count, fromFilesSeconds, readOk ? "written" : "FAILED", theirs,
                theirs > 0 && readOk ? theirs / fromFilesSeconds : 0.0);
}

void ConversionBench(const fs::path& root, int count) {
    // Each tool has its part: dump2dcm makes the plain image, dcmcjpeg compresses it, and dcmdjpeg
    // is the peer run as a process. Without one of them the whole comparison is skipped.
    if (!korvia::test::HaveTool("dump2dcm") || !korvia::test::HaveTool("dcmcjpeg") || !korvia::test::HaveTool("dcmdjpeg")) {
        std::printf("conversion: dcmtk is not installed, skipped\n");
        return;
    }
    fs::path dump = root / "big.dump", plain = root / "big.dcm", jpeg = root / "big.jpg.dcm";
    {
        // The block around the stream closes the dump, and so flushes it, before dump2dcm reads
        // it.
        std::ofstream out(dump);
        out << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
               "(0008,0018) UI [1.2.3.4.5.6]\n(0010,0010) PN [BENCH]\n(0010,0020) LO [B1]\n(0020,000d) UI [1.2.3]\n"
               "(0020,000e) UI [1.2.3.4]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 512\n"
               "(0028,0011) US 512\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB ";
        char b[4];
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                // Two hex digits for each pixel: x=10, y=20 gives 30 + 100 + 200 % 17 = 143,
                // written as 8f. The product term keeps the image from being a plain ramp.
                std::snprintf(b, sizeof b, "%02x", (x * 3 + y * 5 + (x * y) % 17) % 256);
                // Backslashes stand between values, so the first pixel has none before it.
                if (x || y) out << '\\';
                out << b;
            }
        out << "\n";
    }
    // The pixels form one line of more than 786000 characters (262144 values of two digits and
    // their separators), so the tool's line limit has to be raised.
    korvia::test::RunTool("dump2dcm --line 2000000 +te '" + dump.string() + "' '" + plain.string() + "'");
    // +eb selects JPEG baseline, and +un keeps the instance UID although the compression is lossy.
    korvia::test::RunTool("dcmcjpeg +eb +un '" + plain.string() + "' '" + jpeg.string() + "'");
    BenchPackager packager;
    fs::path folder = root / "convert";
    fs::create_directories(folder);
    packager.Prepare(folder.string());
    std::string syntax;
    auto start = std::chrono::steady_clock::now();
    // The first conversion that fails ends this bench before dcmtk's side is timed, as there would
    // be nothing to compare.
    try {
        for (int i = 0; i < count; ++i)
            packager.Convert_Anonymize_andSave_DICOMFile(jpeg.string(), (folder / ("IM" + std::to_string(i))).string(), 0,
                                                     syntax, nullptr);
    } catch (const PackagerError& e) {
        std::printf("conversion failed: %s\n", e.message.c_str());
        return;
    }
    double ours = Seconds(start);
    // dcmdjpeg's work in this process: load, decode to explicit VR little endian, save
    DJDecoderRegistration::registerCodecs();
    start = std::chrono::steady_clock::now();
    bool peerOk = true;
    for (int i = 0; i < count && peerOk; ++i) {
        // A new object for each file, so every round loads and decodes again and does not reuse a
        // decoded representation.
        DcmFileFormat file;
        // The steps run in order and stop at the first that fails, which also ends the loop; the
        // result line then carries FAILED.
        peerOk = file.loadFile(jpeg.c_str()).good() &&
                 file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
                 file.saveFile((folder / ("DT" + std::to_string(i))).c_str(), EXS_LittleEndianExplicit).good();
    }
    double inProcess = Seconds(start);
    DJDecoderRegistration::cleanup();
    start = std::chrono::steady_clock::now();
    // The outputs are named IM, DT and DJ for the three ways of converting, so none overwrites
    // another's files in the shared folder.
    for (int i = 0; i < count; ++i)
        korvia::test::RunTool("dcmdjpeg '" + jpeg.string() + "' '" + (folder / ("DJ" + std::to_string(i))).string() + "'");
    double process = Seconds(start);
    // Times are totals divided by the number of files: 50 files in 0.25 s are 5.00 ms each. The
    // ratio compares the two in-process sides, and above 1 the packager was faster.
    std::printf("JPEG baseline 512x512 -> explicit LE, %d files: packager %.2f ms/file, dcmtk in this process %.2f "
                "ms/file%s (%.2fx); a dcmdjpeg run per file, its start included, %.1f ms/file\n",
                count, 1000 * ours / count, 1000 * inProcess / count, peerOk ? "" : " (FAILED)", inProcess / ours,
                1000 * process / count);
}

void IsoBench(const fs::path& root, int megabytes) {
    fs::path package = root / "package";
    fs::create_directories(package / "DICOM");
    // One mebibyte, written once for each megabyte asked for, so 400 gives the files IM0 to IM399.
    std::string block(1 << 20, 'x');
    for (int i = 0; i < megabytes; ++i) {
        std::ofstream out(package / "DICOM" / ("IM" + std::to_string(i)), std::ios::binary);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::path iso = root / "bench.iso";
    // The "stdio:" address makes a plain file the target, so no drive or disc is needed. It is set
    // before the burner below is created and initialized.
    CCDRecordBurner::SetDevices({"stdio:" + iso.string()});
    CDBURNERINIT init;
    init.strDiscName = "BENCH";
    init.bTestWrite = false;
    init.bEjectAfter = false;
    init.bBeepAfter = false;
    init.vPackages.push_back({package.string(), "bench", "bench"});
    CCDRecordBurner burner;
    // The burner gets a pointer to `init`, which stays alive in this function until after Burn.
    burner.Initialize(&init);
    // Making the package and initializing the burner are left out of the time.
    auto start = std::chrono::steady_clock::now();
    int result = burner.Burn();
    double seconds = Seconds(start);
    std::error_code ec;
    // The rate is based on the size of the image itself, file system structures included, and not
    // on the megabytes asked for.
    double mb = static_cast<double>(fs::file_size(iso, ec)) / (1 << 20);
    std::printf("ISO image of %d MB: %.2f s, %.0f MB/s (%s)\n", megabytes, seconds, mb / seconds,
                result == 0 ? "written" : burner.LastMessage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int images = 10000, conversions = 50, isoMB = 400;
    // Each argument is offered to the three options in turn, and the first that takes it ends the
    // test. One that none takes is refused.
    for (korvia::bench::Options o(argc, argv, "usage: disc_bench [--images N] [--conversions N] [--iso-mb N]"); o.Next();)
        if (!o.Number("--images", images) && !o.Number("--conversions", conversions) && !o.Number("--iso-mb", isoMB))
            o.Refuse();
    // Without buffering, each result shows as soon as it is printed and is not lost if a later
    // bench ends the process early.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Keeps dcmtk's warnings and errors out of the results, as its library runs inside this
    // process.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    korvia::test::TempRoot root;
    // Each bench works under names of its own below the one temporary root. A bench that fails or
    // is skipped says so in its output, and the next still runs after it returns.
    DicomdirBench(root.path(), images);
    ConversionBench(root.path(), conversions);
    IsoBench(root.path(), isoMB);
    return 0;
}
