// A study as the series window's lists show it: a live study node or only a study-root record of
// the patient, answering the same texts either way. Must not outlive the tree entries it names.
#pragma once

#include <string>

#include "korvia/dsx/DSXRecords.h"

namespace korvia::viewer {

class CPatientNode;
class CStudyNode;

class StudyReference {
public:
    StudyReference(const StudyRootTags& record, CPatientNode* patient);
    explicit StudyReference(CStudyNode* study);

    CStudyNode* GetStudyNode() const { return study_; }
    CPatientNode* GetPatient() const { return patient_; }
    std::string GetPatientID() const;
    std::string GetPatientsName() const;
    std::string GetAccessionNumber() const;
    std::string GetStudyDescription() const;
    std::string GetStudyDate() const;
    std::string GetStudyTime() const;
    std::string GetStudyID() const;
    std::string GetModality() const;
    std::string GetStudyInstanceUID() const;
    // By study date, then study time, as numbers.
    bool IsEarlierThan(const StudyReference& other) const;

private:
    CStudyNode* study_ = nullptr;
    StudyRootTags record_;
    CPatientNode* patient_ = nullptr;
};

}  // namespace korvia::viewer
