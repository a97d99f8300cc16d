// One study as a data source reports it, also the key of a study query. The record crosses the
// plug-in boundary as the interface's StudyRootTags; the names here give its texts their meaning.
#pragma once

#include <string>

#include "korvia/dsx/DSXRecords.h"

namespace korvia::viewer::studies {

using DSXStudyRecord = StudyRootTags;

// The texts the interface keeps by position.
inline std::string& InstitutionalDepartmentName(DSXStudyRecord& r) { return r.SourceTexts[0]; }
inline std::string& InstitutionName(DSXStudyRecord& r) { return r.SourceTexts[1]; }
inline std::string& ReservedText(DSXStudyRecord& r) { return r.SourceTexts[2]; }
inline std::string& Status(DSXStudyRecord& r) { return r.FurtherTexts[0]; }
inline std::string& ReadStatus(DSXStudyRecord& r) { return r.FurtherTexts[1]; }
inline std::string& User(DSXStudyRecord& r) { return r.FurtherTexts[2]; }
inline const std::string& InstitutionalDepartmentName(const DSXStudyRecord& r) { return r.SourceTexts[0]; }
inline const std::string& InstitutionName(const DSXStudyRecord& r) { return r.SourceTexts[1]; }
inline const std::string& ReservedText(const DSXStudyRecord& r) { return r.SourceTexts[2]; }
inline const std::string& Status(const DSXStudyRecord& r) { return r.FurtherTexts[0]; }
inline const std::string& ReadStatus(const DSXStudyRecord& r) { return r.FurtherTexts[1]; }
inline const std::string& User(const DSXStudyRecord& r) { return r.FurtherTexts[2]; }

// Empties the texts, the device and the source, so a fetch record can be used again; the texts
// keep their room for the next record.
inline void Clear(DSXStudyRecord& r) {
    r.DeviceID = 0;
    r.Reserved = 0;
    r.Factory = nullptr;
    for (std::string* text : {&r.SourceText, &r.PatientID, &r.PatientsName, &r.PatientsSex, &r.PatientsBirthDate,
                              &r.AccessionNumber, &r.StudyDescription, &r.StudyDate, &r.StudyTime, &r.StudyID,
                              &r.Modality, &r.NameOfPhysicianReadingStudy, &r.ReferringPhysiciansName,
                              &r.StudyInstanceUID, &r.InstanceAvailability})
        text->clear();
    for (std::string& text : r.SourceTexts) text.clear();
    for (std::string& text : r.FurtherTexts) text.clear();
}

// The patient ID a study without one is opened under: its Study Instance UID with the first
// character replaced by "U".
inline std::string SubstitutePatientID(const std::string& studyUID) {
    if (studyUID.empty()) return {};
    return "U" + studyUID.substr(1);
}

}  // namespace korvia::viewer::studies
