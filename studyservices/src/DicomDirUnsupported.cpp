// After a load: image references of SOP classes the workstation cannot show and every other
// record below a series leave the tree, grouped by patient and study for the user's report.
#include <string>
#include <string_view>

#include "korvia/studyservices/DicomDirectory.h"

namespace korvia::studyservices {

namespace {

// The list that decides what stays in the tree. IsSOPClassSupported compares the whole UID, so a
// class is not covered by a shorter entry: "1.2.840.10008.5.1.4.1.1.4" (MR) is listed and passes,
// while "1.2.840.10008.5.1.4.1.1.4.1" (enhanced MR) is not and its images go to the report. A UID
// added here needs no other change to be kept.
constexpr std::string_view kSupported[] = {
    "1.2.840.10008.5.1.4.1.1.1",      "1.2.840.10008.5.1.4.1.1.2",      "1.2.840.10008.5.1.4.1.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.1.1",  "1.2.840.10008.5.1.4.1.1.1.2",    "1.2.840.10008.5.1.4.1.1.1.2.1",
    "1.2.840.10008.5.1.4.1.1.4",      "1.2.840.10008.5.1.4.1.1.6",      "1.2.840.10008.5.1.4.1.1.6.1",
    "1.2.840.10008.5.1.4.1.1.7",      "1.2.840.10008.5.1.4.1.1.12.1",   "1.2.840.10008.5.1.4.1.1.12.2",
    "1.2.840.10008.5.1.4.1.1.12.3",   "1.2.840.10008.5.1.4.1.1.5",      "1.2.840.10008.5.1.4.1.1.20",
    "1.2.840.10008.5.1.4.1.1.3",      "1.2.840.10008.5.1.4.1.1.3.1",    "1.2.840.10008.5.1.4.1.1.128",
    "1.2.840.10008.5.1.4.1.1.481.1",
};

// Both views point at string literals, which live as long as the program, so the table can be
// constexpr and never dangles.
struct Description {
    std::string_view uid, text;
};

// Wording for the report only; an entry here does not make a class viewable. Supported classes are
// listed too, because a record that is not an image is reported with its class whatever that class
// is: a PRIVATE record that references the CT class appears as "CT Image".
constexpr Description kDescriptions[] = {
    {"1.2.840.10008.5.1.4.1.1.1", "CR Image"},
    {"1.2.840.10008.5.1.4.1.1.2", "CT Image"},
    {"1.2.840.10008.5.1.1.30", "Hardcopy Color Image"},
    {"1.2.840.10008.5.1.1.29", "Hardcopy Grayscale Image"},
    {"1.2.840.10008.5.1.4.1.1.4", "MR Image"},
    {"1.2.840.10008.5.1.4.1.1.4.1", "Enhanced MR Image"},
    {"1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy"},
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data"},
    {"1.2.840.10008.5.1.4.1.1.20", "NM Image"},
    {"1.2.840.10008.5.1.4.1.1.128", "PET Image"},
    {"1.2.840.10008.5.1.4.1.1.481.2", "RT Dose"},
    {"1.2.840.10008.5.1.4.1.1.481.1", "RT Image"},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RT Plan"},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RT Structure Set"},
    {"1.2.840.10008.5.1.4.1.1.481.4", "RT Beams Treatment Record"},
    {"1.2.840.10008.5.1.4.1.1.481.6", "RT Brachy Treatment Record"},
    {"1.2.840.10008.5.1.4.1.1.481.7", "RT Treatment Summary Record"},
    {"1.2.840.10008.5.1.4.1.1.7", "SC Image"},
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit SC Image"},
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte SC Image"},
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word SC Image"},
    {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color SC Image"},
    {"1.2.840.10008.5.1.4.1.1.9", "Standalone Curve"},
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform"},
    {"1.2.840.10008.5.1.4.1.1.9.1.2", "General ECG Waveform"},
    {"1.2.840.10008.5.1.4.1.1.9.1.3", "Ambulatory ECG Waveform"},
    {"1.2.840.10008.5.1.4.1.1.9.2.1", "Hemodynamic Waveform"},
    {"1.2.840.10008.5.1.4.1.1.9.3.1", "Cardiac Electrophysiology Waveform"},
    {"1.2.840.10008.5.1.4.1.1.9.4.1", "Basic Voice Audio Waveform"},
    {"1.2.840.10008.5.1.4.1.1.10", "Stand-alone Modality LUT"},
    {"1.2.840.10008.5.1.4.1.1.8", "Stand-alone Overlay"},
    {"1.2.840.10008.5.1.4.1.1.11", "Stand-alone VOI Lut"},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State (PR)"},
    {"1.2.840.10008.5.1.4.1.1.129", "PET Curve Storage"},
    {"1.2.840.10008.5.1.1.27", "Stored Print"},
    {"1.2.840.10008.5.1.4.1.1.6.1", "US Image"},
    {"1.2.840.10008.5.1.4.1.1.3.1", "US Multi-frame Image"},
    {"1.2.840.10008.5.1.4.1.1.12.1", "XA Image"},
    {"1.2.840.10008.5.1.4.1.1.12.2", "RF Image"},
    {"1.2.840.10008.5.1.4.1.1.1.1", "DX (For Presentation) Image"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "DX (For Processing) Image"},
    {"1.2.840.10008.5.1.4.1.1.1.2", "MG (For Presentation) Image"},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "MG (For Processing) Image"},
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-Oral X-Ray (For Presentation)"},
    {"1.2.840.10008.5.1.4.1.1.1.3.1", "Digital Intra-Oral X-Ray (For Processing)"},
    {"1.2.840.10008.5.1.4.1.1.77.1.1", "VL Endoscopic Image"},
    {"1.2.840.10008.5.1.4.1.1.77.1.2", "VL Microscopic Image"},
    {"1.2.840.10008.5.1.4.1.1.77.1.3", "VL Slide Coordinates Microscopic Image"},
    {"1.2.840.10008.5.1.4.1.1.77.1.4", "VL Photographic Image"},
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text SR"},
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced SR"},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive SR"},
    {"1.2.840.10008.5.1.4.1.1.88.50", "Mammography CAD SR"},
    {"1.2.840.10008.5.1.4.1.1.88.65", "Chest CAD SR"},
    {"1.2.840.10008.5.1.4.1.1.88.59", "Key Object Selection"},
    {"1.2.840.10008.5.1.4.1.1.5", "NM (retired)"},
    {"1.2.840.10008.5.1.4.1.1.6", "US (retired)"},
    {"1.2.840.10008.5.1.4.1.1.3", "US Multi-frame (retired)"},
    {"1.2.840.10008.5.1.4.1.1.12.3", "XA Bi-plane Image (retired)"},
};

}  // namespace

bool CDicomDirectory::IsSOPClassSupported(std::string uid) {
    // a record that names no SOP class is shown
    if (uid.empty()) return true;
    for (std::string_view supported : kSupported)
        if (uid == supported) return true;
    return false;
}

// A linear search by exact UID, with a fallback that keeps the UID readable for the user: "1.2.3"
// gives "Unknown(1.2.3)". GetUnsupportedMessage filters out empty UIDs first, as one would come
// back as "Unknown()".
std::string CDicomDirectory::GetSOPClassDescription(std::string uid) {
    for (const Description& d : kDescriptions)
        if (uid == d.uid) return std::string(d.text);
    return "Unknown(" + uid + ")";
}

// Files one removed record under its patient and study in m_unsupported, which
// GetUnsupportedMessage later turns into text. Patients are keyed by patient ID alone, so two
// PATIENT records with the same ID, or both without one, share an entry.
bool CDicomDirectory::UpdateUnsupportedObjects(std::string patientID, std::string patientsName, std::string studyUID,
                                               std::string studyDescription, std::string studyID,
                                               std::string studyDate, std::string modality, std::string sopClassUID,
                                               std::string recordType) {
    try {
        // the first values given for a patient or a study stay
        auto [patient, newPatient] = m_unsupported.try_emplace(patientID);
        // The ID is copied and not moved into try_emplace because it is stored once more here. As
        // the cleanup walks backwards, the name that stays is that of the last matching patient in
        // the tree that has something to report.
        if (newPatient) {
            patient->second.patientID = patientID;
            patient->second.patientsName = std::move(patientsName);
        }
        auto [study, newStudy] = patient->second.studies.try_emplace(std::move(studyUID));
        if (newStudy) {
            study->second.studyDescription = std::move(studyDescription);
            study->second.studyID = std::move(studyID);
            study->second.studyDate = std::move(studyDate);
        }
        // Modality, record type and class are added on each call, not just for a new study, so one
        // study gathers the values of all its removed records. Empty values go in as well and are
        // left out when the message is built.
        study->second.modalities.insert(std::move(modality));
        study->second.recordTypes.insert(std::move(recordType));
        study->second.sopClassUIDs.insert(std::move(sopClassUID));
        return true;
    } catch (...) {
        // An exception, such as a failed allocation, ends here as false and does not break off the
        // cleanup halfway through the tree.
        return false;
    }
}

// Runs once at the end of a successful Load, on the finished tree. It works from the inside out:
// records are removed first, then series without images, then studies without series, then
// patients without studies. Each emptiness test relies on the level below being done. A series
// that had no images from the start goes too, but leaves no line in the report because no record
// was removed from it.
void CDicomDirectory::CleanupUnsupportedSOPClassesAndEmptySeries() {
    // The four nested levels count down because erase moves the later elements forward: going
    // down, those have been visited already and no element is passed over. The test "p-- > 0" also
    // ends correctly for an unsigned index and an empty vector.
    for (std::size_t p = m_patients.size(); p-- > 0;) {
        CPatient& patient = *m_patients[p];
        for (std::size_t s = patient.m_studies.size(); s-- > 0;) {
            CStudy& study = *patient.m_studies[s];
            for (std::size_t r = study.m_series.size(); r-- > 0;) {
                CSeries& series = *study.m_series[r];
                // Holds references to the current patient, study and series, so it may be called
                // only before the series is erased further down.
                auto record = [&](const CImages& object, const std::string& type) {
                    UpdateUnsupportedObjects(patient.m_patientID, patient.m_patientsName, study.m_studyInstanceUID,
                                             study.m_studyDescription, study.m_studyID, study.m_studyDate,
                                             series.m_modality, object.m_referencedSOPClassUID, type);
                };
                // With images [CT, enhanced MR], index 1 is recorded and erased, then index 0 is
                // supported and stays, so the series survives with one image. The record call has
                // to come before the erase, which drops the object it reads from.
                for (std::size_t i = series.m_images.size(); i-- > 0;) {
                    if (IsSOPClassSupported(series.m_images[i]->m_referencedSOPClassUID)) continue;
                    record(*series.m_images[i], "IMAGE");
                    series.m_images.erase(series.m_images.begin() + static_cast<std::ptrdiff_t>(i));
                }
                // No class test here: a record that is not an image is removed even when its SOP
                // class is supported. After a successful Load m_otherObjects is therefore empty in
                // each series left.
                for (std::size_t i = series.m_otherObjects.size(); i-- > 0;) {
                    record(*series.m_otherObjects[i], series.m_otherObjects[i]->m_directoryRecordType);
                    series.m_otherObjects.erase(series.m_otherObjects.begin() + static_cast<std::ptrdiff_t>(i));
                }
                // Only images count, and the other objects are gone by now. The series reference
                // is dead after this erase, so nothing may use it below.
                if (series.m_images.empty()) study.m_series.erase(study.m_series.begin() + static_cast<std::ptrdiff_t>(r));
            }
            if (study.m_series.empty()) patient.m_studies.erase(patient.m_studies.begin() + static_cast<std::ptrdiff_t>(s));
        }
        if (patient.m_studies.empty()) m_patients.erase(m_patients.begin() + static_cast<std::ptrdiff_t>(p));
    }
}

// Replaces the text passed in; it stays empty when nothing was removed, which a caller can use as
// the sign that there is nothing to report.
void CDicomDirectory::GetUnsupportedMessage(std::string& message) const {
    message.clear();
    bool firstPatient = true;
    for (const auto& [id, patient] : m_unsupported) {
        // The previous block already ends its last line, so these two line ends give two blank
        // lines between patients. Between studies a single one gives one blank line.
        if (!firstPatient) message += "\r\n\r\n";
        firstPatient = false;
        std::string block = "Patient ID: " + patient.patientID + "\r\nPatient Name: " + patient.patientsName + "\r\n";
        bool firstStudy = true;
        for (const auto& [uid, study] : patient.studies) {
            std::string part = firstStudy ? "" : "\r\n";
            firstStudy = false;
            part += "\t- Study ID: " + study.studyID + "\r\n\t- Study Description: " + study.studyDescription +
                    "\r\n\t- Study Date: " + study.studyDate + "\r\n";
            std::string modalities;
            for (const std::string& modality : study.modalities) {
                // Skipped before the separator is chosen, so an empty value leaves no stray comma:
                // "", "CT" and "MR" give "CT, MR". When nothing but empty values is there, the
                // whole line is left out.
                if (modality.empty()) continue;
                modalities += (modalities.empty() ? "" : ", ") + modality;
            }
            if (!modalities.empty()) part += "\t\t- Affected Modalities in Study: " + modalities + "\r\n";
            std::string classes;
            for (const std::string& sopClass : study.sopClassUIDs) {
                if (sopClass.empty()) continue;
                classes += (classes.empty() ? "" : ", ") + GetSOPClassDescription(sopClass);
            }
            if (!classes.empty()) part += "\t\t- Unsupported SOP Classes: " + classes + "\r\n";
            // A private record may name no SOP class and would then not show in the class line, so
            // it gets a line of its own.
            if (study.recordTypes.count("PRIVATE"))
                part += "\t\t- At least one directory record of type PRIVATE was encountered\r\n";
            block += part;
        }
        message += block;
    }
}

}  // namespace korvia::studyservices
