// A fake data source with studies built in code, and a tree to open them into.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::test {

// Short form for a tag from its group and element numbers.
constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// Member order matters: factory refers to source, and tree is destroyed first, while the factory
// its studies were given still exists.
struct ModelFixture : ::testing::Test {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    CTree tree;

    // The profile is shared by the whole process, so it is emptied before and after each test to
    // keep preferences from leaking into the next.
    void SetUp() override { prefs::TheUserProfile().RemoveAll(); }
    void TearDown() override { prefs::TheUserProfile().RemoveAll(); }

    StudyRootTags Record(const std::string& studyUID, const std::string& patientID = "P1") {
        StudyRootTags srt;
        srt.StudyInstanceUID = studyUID;
        srt.PatientID = patientID;
        srt.Factory = &factory;
        return srt;
    }
    // Adds a 2 by 2, 16-bit image, always to study 1.9. The returned header lets a test set
    // further tags.
    dsx::FakeDSXHeader& Image(const std::string& series, const std::string& sop, const std::string& modality,
                              int instance) {
        dsx::FakeDSXHeader& h = source.AddImage("1.9", series, sop, modality);
        h.SetText(T(0x0020, 0x0013), std::to_string(instance));
        h.SetText(T(0x0028, 0x0010), "2");
        h.SetText(T(0x0028, 0x0011), "2");
        h.SetText(T(0x0028, 0x0100), "16");
        return h;
    }
    // Loads the series at once, so fill the source first. A second call for the same UID gives
    // null.
    CStudyNode* Open(const std::string& studyUID = "1.9") {
        StudyRootTags srt = Record(studyUID);
        return tree.AddNewStudy(&srt, &factory, false, true, false);
    }
    static std::vector<int> Kinds(const CStudyNode* study) {
        std::vector<int> kinds;
        for (int i = 0; i < study->GetSeriesCount(); ++i) kinds.push_back(study->GetSeries(i)->GetSeriesType());
        return kinds;
    }
};

// The text id a call throws with, or 0.
template <typename F>
unsigned ThrownText(F&& f) {
    try {
        f();
    } catch (const KorviaException& e) {
        // An exception without a text id is reported as 1, since 0 means that nothing was thrown.
        return e.GetTextId() ? e.GetTextId() : 1;
    }
    return 0;
}

}  // namespace korvia::viewer::test
