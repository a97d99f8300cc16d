// File > Import > Other Images: the patient and study the user describes, the pictures chosen
// made into the images of one series of one new study (each through ImportPicture), filed in
// the image store and the study index.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/app/PictureImport.h"

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer::app {

struct ImportFields {
    std::string accessionNumber, patientsName, patientID, referringPhysician, studyDescription, studyTime;
    int birthDay = 1, birthMonth = 1, birthYear = 1900;
    int studyDay = 1, studyMonth = 1, studyYear = 1900;
    int sex = 0;  // 0 male, 1 female, -1 none chosen
};

// The dialog's boxes.
enum ImportControl : int {
    kImportAccession = 1019,
    kImportBirthDay = 1010,
    kImportBirthMonth = 1027,
    kImportBirthYear = 1011,
    kImportPatientsName = 1026,
    kImportPatientID = 1024,
    kImportStudyMonth = 1013,
    kImportStudyDay = 1014,
    kImportStudyYear = 1015,
};
// Texts of the viewer's table.
enum ImportTexts : unsigned {
    kTextEnterPatientsName = 177,
    kTextEnterPatientID = 178,
    kTextEnterAccession = 179,
    kTextPictureUnreadable = 59503,
    kTextImagesImported = 59504,
};

struct ImportRefusal {
    std::string message;
    int control = 0;  // the box that gets the focus
};

// Today's date and the time "%H%M%S" in the study fields, the sex male (the dialog's start).
ImportFields DefaultImportFields(const std::tm& now);
// The range of every number, then the patient ID, the patient's name and the accession number
// (the three trimmed in place) must not be empty. nullopt: the fields may be written.
std::optional<ImportRefusal> CheckImportFields(ImportFields& fields);
// The patient of the typed ID as the study index knows it: name, sex and birth date taken over.
// False (the fields as they were) when the index has no such patient.
bool LookUpImportPatient(sitebase::CDatabase& database, ImportFields& fields);

struct ImportPicturesRun {
    std::string studyUID, seriesUID;
    std::vector<PictureImportResult> images;  // the pictures written, in order
    std::vector<std::string> unreadable;      // not pictures that could be read
    std::vector<std::string> notFiled;        // read, but not stored or not indexed
    int imported() const { return static_cast<int>(images.size()); }
};

// The chosen pictures, in order, as the images .1, .2, ... of the series <study UID>.1 of a new
// study, under <storageDir>/<study UID>/<series UID>. `failed` is told of each picture not
// written (its path, and whether it could be read at all) and the run goes on.
ImportPicturesRun ImportPictureStudy(const PictureImportContext& context, const ImportFields& fields,
                                     const std::vector<std::string>& pictures, const std::string& storageDir,
                                     const std::function<void(const std::string& path, bool readable)>& failed = {});

}  // namespace korvia::viewer::app
