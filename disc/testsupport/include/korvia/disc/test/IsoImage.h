// Reading back what a disc test wrote: an ISO image on a "stdio:" recorder, with xorriso, and the
// DICOMDIR of a package or of a disc's files, with dcmdump and pydicom.
// Header-only, beside korvia_testsupport.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "korvia/test/Tools.h"

namespace korvia::disc::test {

inline bool CanReadIso() { return korvia::test::HaveTool("xorriso"); }

// Every file and folder of the image, as absolute paths ("/DICOM/PA000000/IM000000").
inline std::set<std::string> IsoPaths(const std::filesystem::path& iso) {
    std::set<std::string> paths;
    std::istringstream lines(korvia::test::ToolOutput("xorriso -indev '" + iso.string() + "' -find / 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (line.size() >= 3 && line.front() == '\'' && line.back() == '\'') paths.insert(line.substr(1, line.size() - 2));
    return paths;
}

// The primary volume descriptor's fields as xorriso shows them ("Volume Id    : ...").
inline std::string IsoVolumeInfo(const std::filesystem::path& iso) {
    return korvia::test::ToolOutput("xorriso -indev '" + iso.string() + "' -pvd_info 2>&1");
}

// The image's files below `into`, with their Rock Ridge modes; true when xorriso succeeded.
inline bool ExtractIso(const std::filesystem::path& iso, const std::filesystem::path& into) {
    return korvia::test::RunTool("xorriso -osirrox on -indev '" + iso.string() + "' -extract / '" + into.string() +
                                 "' 2>/dev/null") == 0;
}

// For a failure message: the paths one per line.
inline std::string Listing(const std::set<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += p + "\n";
    return text;
}

// The DICOMDIR of `folder` as dcmdump shows it, with the items of its records (+sd).
inline std::string DumpDicomdir(const std::filesystem::path& folder) {
    return korvia::test::ToolOutput("dcmdump +sd '" + (folder / "DICOMDIR").string() + "' 2>&1");
}

inline bool HavePydicom() { return korvia::test::RunTool("/usr/bin/python3 -c 'import pydicom' 2>/dev/null") == 0; }

// pydicom's reading of the DICOMDIR of `folder` as a file-set, every referenced file opened: a line
// an instance, in the records' order, of its patient ID, whether the file's study and SOP instance
// UIDs are the record's, the file's path in the folder, the file's and the record's transfer syntax,
// the rows and columns, and the first and last sample of native pixel data ("-" when encapsulated).
// The script is written into `scratch`.
inline std::string ReadFileSet(const std::filesystem::path& folder, const std::filesystem::path& scratch) {
    const std::filesystem::path script = scratch / "fileset.py";
    std::ofstream(script) << R"(import sys, os
from pydicom import dcmread
from pydicom.fileset import FileSet
root = sys.argv[1]
for inst in FileSet(dcmread(os.path.join(root, 'DICOMDIR'))):
    ds = inst.load()
    samples = '-'
    if 'PixelData' in ds and not ds.file_meta.TransferSyntaxUID.is_compressed:
        px, size = ds.PixelData, ds.BitsAllocated // 8
        value = lambda at: int.from_bytes(px[at:at + size], 'little')
        samples = '%d %d' % (value(0), value(ds.Rows * ds.Columns * ds.get('SamplesPerPixel', 1) * size - size))
    print(inst.PatientID.strip(), inst.StudyInstanceUID == ds.StudyInstanceUID, inst.SOPInstanceUID == ds.SOPInstanceUID,
          os.path.relpath(inst.path, root), ds.file_meta.TransferSyntaxUID, inst.ReferencedTransferSyntaxUIDInFile,
          '%sx%s' % (ds.get('Rows', '-'), ds.get('Columns', '-')), samples)
)";
    std::string out;
    korvia::test::RunTool("/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "'", &out);
    return out;
}

}  // namespace korvia::disc::test
