/*
 * Presents a study the same way whether it is loaded as a node or known only from a record. Each
 * getter asks the node when there is one and the record otherwise, so a reference to a node
 * follows later changes of its tags.
 */
#include "korvia/viewer/StudyReference.h"

#include <cstdlib>

#include "korvia/viewer/StudyNode.h"

namespace korvia::viewer {

StudyReference::StudyReference(const StudyRootTags& record, CPatientNode* patient)
    : record_(record), patient_(patient) {}

// A null study is accepted: the patient is then null too and the getters read the record.
StudyReference::StudyReference(CStudyNode* study) : study_(study), patient_(study ? study->GetPatient() : nullptr) {}

std::string StudyReference::GetPatientID() const { return study_ ? study_->GetPatientID() : record_.PatientID; }
std::string StudyReference::GetPatientsName() const { return study_ ? study_->GetPatientsName() : record_.PatientsName; }
std::string StudyReference::GetAccessionNumber() const {
    return study_ ? study_->GetAccessionNumber() : record_.AccessionNumber;
}
std::string StudyReference::GetStudyDescription() const {
    return study_ ? study_->GetStudyDescription() : record_.StudyDescription;
}
std::string StudyReference::GetStudyDate() const { return study_ ? study_->GetStudyDate() : record_.StudyDate; }
std::string StudyReference::GetStudyTime() const { return study_ ? study_->GetStudyTime() : record_.StudyTime; }
std::string StudyReference::GetStudyID() const { return study_ ? study_->GetStudyID() : record_.StudyID; }
std::string StudyReference::GetModality() const { return study_ ? study_->GetModality() : record_.Modality; }
std::string StudyReference::GetStudyInstanceUID() const {
    return study_ ? study_->GetStudyUID() : record_.StudyInstanceUID;
}

bool StudyReference::IsEarlierThan(const StudyReference& other) const {
    // Dates written as YYYYMMDD compare correctly as numbers: 20240131 is less than 20240201.
    // Empty text counts as 0 and so as earliest. Times lose their fraction, and equal moments give
    // false both ways.
    int a = std::atoi(GetStudyDate().c_str()), b = std::atoi(other.GetStudyDate().c_str());
    if (a != b) return a < b;
    return std::atoi(GetStudyTime().c_str()) < std::atoi(other.GetStudyTime().c_str());
}

}  // namespace korvia::viewer
