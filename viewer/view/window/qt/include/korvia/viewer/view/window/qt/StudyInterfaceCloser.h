// The study manager's HIS/RIS library as the series window tells it of closed studies.
#pragma once

#include "korvia/viewer/studies/StudyManagerHost.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window::qt {

// Adapts the study manager's HIS/RIS library to the interface through which the series window
// reports closed studies. Both calls go through Info, which copies a close record field by field
// into the library's own struct, so a new field has to be carried over there by hand. The library
// is held by reference and must outlive this object.
class StudyInterfaceCloser : public StudyCloseLibrary {
public:
    explicit StudyInterfaceCloser(studies::StudyInterfaceLibrary& library) : library_(library) {}
    bool OffersSetStudyStatus() const override { return true; }
    void SetStudyStatus(const std::vector<StudyCloseRecord>& records) override {
        // The converted records go over in a single call and in the order given; an empty list is
        // passed on too.
        std::vector<studies::StudyInfo> infos;
        for (const StudyCloseRecord& r : records) infos.push_back(Info(r));
        library_.SetStudyStatus(infos);
    }
    void OnStudyClose(const StudyCloseRecord& record) override { library_.OnStudyClose(Info(record)); }

private:
    static studies::StudyInfo Info(const StudyCloseRecord& r) {
        studies::StudyInfo i;
        i.window = r.window;
        i.patientID = r.patientID, i.patientName = r.patientName, i.patientSex = r.patientSex;
        i.accessionNumber = r.accessionNumber, i.modality = r.modality, i.studyDate = r.studyDate;
        i.studyTime = r.studyTime, i.studyDescription = r.studyDescription;
        i.referringPhysician = r.referringPhysician, i.readingPhysician = r.readingPhysician;
        i.studyUID = r.studyUID, i.username = r.userName;  // the password stays empty
        return i;
    }
    studies::StudyInterfaceLibrary& library_;
};

}  // namespace korvia::viewer::view::window::qt
