// The study-list side of automation: the search parameter text, the STUDYROOTRESULTS text, the
// server list of oleSelectServers and the files of the bitmap export.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

// The study-level texts that a search fills and its results report, in result order.
struct StudyRootFields {
    std::string PatientID, PatientsName, PatientsSex, PatientsBirthDate, AccessionNumber, StudyDescription, StudyDate,
        StudyTime, StudyID, Modality, NameOfPhysicianReadingStudy, ReferringPhysiciansName, StudyInstanceUID;
};

// The quoted values in order: patient ID, name, (ignored), birth date, accession number, study
// UID. Name and accession number get a trailing "*" when given, the patient ID only with
// wildcards on.
StudyRootFields ParseSearchParam(const std::string& text, bool dicomWildcards);
// Starts the text with "<STUDYROOTRESULTS>" when empty, then adds the study's line.
void AppendStudyRootResult(const StudyRootFields& study, std::string& text);
inline constexpr const char* kStudyRootResultsEnd = "</STUDYROOTRESULTS>\n";

// The names of a backslash-separated server list, empty pieces dropped.
std::vector<std::string> SplitServerList(const std::string& list);

// One marked image of the export walk: its UID, its place in the series and where it was found.
struct MarkedImage {
    std::string sopInstanceUid;
    int imageIndex = 0;
    std::size_t item = 0;  // the host's own number for the image, handed back with its file
};
struct BitmapFile {
    std::filesystem::path path;
    int imageIndex = 0;  // the number the picture's overlay shows
    std::size_t item = 0;
};
// The files of the marked images: the folder, the UID and the format's extension (1 ".jpg",
// 2 ".bmp", 3 ".tif"). An image marked in several display states is written once; a UID that
// is no plain UID (digits and dots) is skipped, so no name can leave the folder.
std::vector<BitmapFile> PlanBitmapExport(const std::filesystem::path& folder, int format,
                                         const std::vector<MarkedImage>& marked);
bool IsPlainUid(const std::string& uid);
const char* BitmapExtension(int format);  // null for any other format

}  // namespace korvia::viewer::app
