// The package's DICOM and KeyImages folder trees and the packager's node tree.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Packager.h"

namespace korvia::disc {

namespace fs = std::filesystem;

namespace {

// Copies the export's patients, studies, series and images into the package folder. Each level
// makes its folder, fills a node at the same index as its source and hands both to the level
// below, until PackageSeries converts the image files. With anonymize_ set, values are replaced or
// cleared in the node on the way. The first failure returns false up through all levels. The
// used-ID sets, the image counter and the progress record are shared across patients, and the
// finished nodes are what the DICOMDIR records are filled from.
std::string Six(const char* prefix, std::size_t n) {
    char text[32];
    // Pads to at least six digits: "IM" and 7 give IM000007. That is eight characters, the most
    // DICOM allows in one file ID component; from 1000000 on the name gets longer.
    std::snprintf(text, sizeof text, "%s%06zu", prefix, n);
    return text;
}

// A new folder; an existing one is a failure, so a package folder is filled only once.
bool MakeNewFolder(const std::string& path) {
    std::error_code ec;
    // create_directory returns false without an error for an existing folder, so both results
    // count. It makes no parents, so callers must go from the top down.
    return fs::create_directory(path, ec) && !ec;
}

const char* kCreateFailed = "DICOMDIR Packager: Unable to create required directory: ";

}  // namespace

std::string CDICOMDIRCDPackager::MakeUniquePatientID(const std::string& id, int index) {
    // A given ID is kept even if another patient has it, since the directory tells patients apart
    // by ID and name together.
    if (!id.empty()) return id;
    // Up to 99 generated IDs per thousand block, then any free number below 10^8: a patient
    // without an ID always gets one, so its images can be recorded.
    for (long n = (index + 1) * 1000L; n < 100000000L; n += 1000) {
        // Index 0 tries 1000, 2000, 3000 and so on, and index 1 starts at 2000. If none is taken,
        // these two patients get PI1000 and PI2000, each behind six spaces.
        std::string candidate = "      PI" + std::to_string(n);
        if (!usedPatientIDs_.count(candidate)) return candidate;
    }
    return {};
}

std::string CDICOMDIRCDPackager::MakeUniqueStudyID(const std::string& id, int patientIndex, int studyIndex) {
    // A given ID is kept only for the first study that has it; a later one gets a generated ID.
    if (!id.empty() && !usedStudyIDs_.count(id)) return id;
    for (int k = studyIndex + 1; k <= 999; ++k) {
        // Patient 2 with study 0 gives SI2001, then SI2002 if that is taken. As k stays below
        // 1000, the numbers of two patients never overlap.
        std::string candidate = "      SI" + std::to_string(patientIndex * 1000L + k);
        if (!usedStudyIDs_.count(candidate)) return candidate;
    }
    // No number was free, or the study index is 999 or more. The study record can't be filled with
    // an empty ID.
    return {};
}

std::string CDICOMDIRCDPackager::RelativeFileID(const std::string& path) const {
    // A file at DICOM/PA000000/ST000000/SE000000/IM000000 in the package becomes the same path
    // with backslashes, which SetFileNameAttribute later splits into its components.
    std::string relative = fs::path(path).lexically_relative(packageFolder_).generic_string();
    for (auto& c : relative)
        if (c == '/') c = '\\';
    return relative;
}

bool CDICOMDIRCDPackager::PackagePatients(PatientNodes& patients) {
    usedPatientIDs_.clear();
    usedStudyIDs_.clear();
    std::string dicom = packageFolder_ + "/DICOM";
    if (!MakeNewFolder(dicom)) {
        ReportAndCloseProgress(kCreateFailed + dicom);
        return false;
    }
    auto& source = exportFile_->vPatients;
    // Sized up front, so a node's index matches its source and its folder number; entries stay
    // null until they are reached.
    patients.resize(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        std::string folder = dicom + "/" + Six("PA", i);
        std::string keyFolder;
        if (exportFile_->bIncludeKeyImages) {
            // keyImagesFolder_ must exist by now, as only the patient's own folder is made here.
            keyFolder = keyImagesFolder_ + "/" + Six("PA", i);
            if (!MakeNewFolder(keyFolder)) {
                ReportAndCloseProgress(kCreateFailed + keyFolder);
                return false;
            }
        }
        if (!MakeNewFolder(folder)) {
            ReportAndCloseProgress(kCreateFailed + folder);
            return false;
        }
        auto node = std::make_unique<DICOMDIRPATIENTNODE>();
        const PATIENTNODE& p = source[i];
        node->strPatientName = p.strPatientName;
        node->strBirthDate = p.strBirthDate;
        node->strComments = p.strComments;
        node->strSex = p.strSex;
        node->strSpecificCharacterSet = p.strSpecificCharacterSet;
        if (anonymize_) {
            // The replacement name doubles as the Patient ID; the rest is not carried.
            node->strPatientName = AnonymousName(static_cast<int>(i));
            node->strPatientId = node->strPatientName;
            node->strBirthDate.clear();
            node->strComments.clear();
            node->strSex.clear();
        } else {
            // Checks only the IDs of patients handled so far, so each ID must be inserted right
            // after it is chosen.
            node->strPatientId = MakeUniquePatientID(p.strPatientId, static_cast<int>(i));
        }
        usedPatientIDs_.insert(node->strPatientId);
        // Stored before the studies are packaged, because the next level fills the node in place.
        patients[i] = std::move(node);
        if (!PackagePatient(source[i], *patients[i], folder, static_cast<int>(i), keyFolder)) {
            ReportAndCloseProgress("DICOMDIR: Unable to copy patient" + p.strPatientId);
            return false;
        }
        if (!keyFolder.empty()) {
            std::error_code ec;
            // remove does not delete a folder with content; that error lands in ec and is ignored
            // on purpose.
            fs::remove(keyFolder, ec);  // only when it stayed empty
        }
    }
    return true;
}

bool CDICOMDIRCDPackager::PackagePatient(PATIENTNODE& source, DICOMDIRPATIENTNODE& node, const std::string& folder,
                                         int index, const std::string& keyFolder) {
    node.studies.resize(source.vStudies.size());
    for (std::size_t i = 0; i < source.vStudies.size(); ++i) {
        STUDYNODE& study = source.vStudies[i];
        std::string studyFolder = folder + "/" + Six("ST", i);
        if (!keyFolder.empty()) {
            std::string keyStudy = keyFolder + "/" + Six("ST", i);
            if (!MakeNewFolder(keyStudy)) {
                ReportAndCloseProgress(kCreateFailed + keyStudy);
                return false;
            }
            std::error_code ec;
            // Only a study with a key image document keeps its folder. Removing the others lets
            // PackagePatients drop the patient's key folder when no study had one.
            if (!study.strKeyImageDocument.empty())
                std::ofstream(keyStudy + "/KI000000.xml", std::ios::binary | std::ios::trunc)
                    << study.strKeyImageDocument;
            else
                fs::remove(keyStudy, ec);
        }
        if (!MakeNewFolder(studyFolder)) {
            ReportAndCloseProgress(kCreateFailed + studyFolder);
            return false;
        }
        auto s = std::make_unique<DICOMDIRSTUDYNODE>();
        s->strAccessionNumber = study.strAccessionNumber;
        s->strStudyDate = study.strStudyDate;
        s->strStudyDescription = study.strStudyDescription;
        s->strStudyTime = study.strStudyTime;
        s->strStudyInstanceUID = study.strStudyInstanceUID;
        std::string studyID = study.strStudyID;
        if (anonymize_) {
            // Both are type 2 in the study record, so they are written there zero-length.
            s->strAccessionNumber.clear();
            s->strStudyDescription.clear();
            // Dummy values for the directory's type 1 date and time.
            s->strStudyDate = "19000101";
            s->strStudyTime = "000000";
            s->strStudyInstanceUID = deidentifier_.MapUID(study.strStudyInstanceUID);
            // Cleared so that MakeUniqueStudyID generates an ID instead of keeping the original.
            studyID.clear();
        }
        s->strStudyID = MakeUniqueStudyID(studyID, index, static_cast<int>(i));
        usedStudyIDs_.insert(s->strStudyID);
        node.studies[i] = std::move(s);
        if (!PackageStudy(study, *node.studies[i], studyFolder, index)) {
            ReportAndCloseProgress("DICOMDIR Packager: Unable to copy study: " + study.strStudyInstanceUID);
            return false;
        }
    }
    return true;
}

bool CDICOMDIRCDPackager::PackageStudy(STUDYNODE& source, DICOMDIRSTUDYNODE& node, const std::string& folder,
                                       int patientIndex) {
    node.series.resize(source.vSeries.size());
    for (std::size_t i = 0; i < source.vSeries.size(); ++i) {
        SERIESNODE& series = source.vSeries[i];
        std::string seriesFolder = folder + "/" + Six("SE", i);
        if (!MakeNewFolder(seriesFolder)) {
            ReportAndCloseProgress(kCreateFailed + seriesFolder);
            return false;
        }
        auto s = std::make_unique<DICOMDIRSERIESNODE>();
        s->strModality = series.strModality;
        s->strSeriesDate = series.strSeriesDate;
        s->strSeriesDescription = series.strSeriesDescription;
        s->strSeriesTime = series.strSeriesTime;
        s->strSeriesInstanceUID = series.strSeriesInstanceUID;
        // Numbered by position and not taken from the source: the first series is 000000. This
        // also keeps the type 1 Series Number from being empty.
        s->strSeriesNumber = Six("", i);
        if (anonymize_) {
            s->strSeriesDate.clear();
            s->strSeriesDescription.clear();
            s->strSeriesTime.clear();
            // Study, series and image UIDs all go through the same deidentifier_.
            s->strSeriesInstanceUID = deidentifier_.MapUID(series.strSeriesInstanceUID);
        }
        node.series[i] = std::move(s);
        if (!PackageSeries(series, *node.series[i], seriesFolder, patientIndex)) {
            ReportAndCloseProgress("DICOMDIR Packager: Unable to copy series - " + seriesFolder);
            return false;
        }
    }
    return true;
}

bool CDICOMDIRCDPackager::PackageSeries(SERIESNODE& source, DICOMDIRSERIESNODE& node, const std::string& folder,
                                        int patientIndex) {
    node.images.resize(source.vImages.size());
    for (std::size_t i = 0; i < source.vImages.size(); ++i) {
        IMAGENODE& image = source.vImages[i];
        record_.strCommand = kProgressUpdate;
        record_.strMessage = PackagerText(203);
        // The counter is not reset here, so the position keeps rising across series, studies and
        // patients.
        record_.nPosition = imageCounter_++;
        Send();
        std::string destination = folder + "/" + Six("IM", i);
        auto n = std::make_unique<DICOMDIRIMAGENODE>();
        n->strContentDate = image.strContentDate;
        n->strSecondText = image.strSecondText;
        n->strStoragePath = image.strStoragePath;
        n->strContentTime = image.strContentTime;
        n->strImageType = image.strImageType;
        n->strSOPClassUID = image.strSOPClassUID;
        n->strSOPInstanceUID = image.strSOPInstanceUID;
        n->strInstanceNumber = Six("", i);
        if (anonymize_) {
            n->strContentDate.clear();
            n->strContentTime.clear();
            n->strSOPInstanceUID = deidentifier_.MapUID(image.strSOPInstanceUID);
        }
        // Moving the unique_ptr hands over ownership but leaves the node where it is, so raw stays
        // valid while node.images holds it.
        DICOMDIRIMAGENODE* raw = n.get();
        node.images[i] = std::move(n);
        // Only PackagerError becomes a reported failure; any other exception passes on to the
        // caller.
        try {
            Convert_Anonymize_andSave_DICOMFile(image.strStoragePath, destination, patientIndex,
                                                raw->strTransferSyntaxUID, raw);
        } catch (const PackagerError& e) {
            ReportAndCloseProgress("DICOMDIR Packager: " + e.message);
            return false;
        }
        // Set only after the conversion succeeded. FillImage also needs strTransferSyntaxUID, to
        // which nothing else in this function gives a value than the call above.
        raw->strReferencedFileID = RelativeFileID(destination);
    }
    return true;
}

}  // namespace korvia::disc
