// Which marked images go to a disc, and the export file made of them.
#include <gtest/gtest.h>

#include "korvia/viewer/app/BurnSelection.h"

using namespace korvia::viewer::app;

namespace {

// All candidates belong to one patient and one study, with one series per modality. The file path
// comes from the SOP UID alone, so frames of the same object share one path.
BurnCandidate Frame(const std::string& modality, const std::string& sop, int frame, bool marked = true) {
    BurnCandidate c;
    c.marked = marked;
    c.image.modality = modality;
    c.image.sopInstanceUID = sop;
    c.image.frameNumber = frame;
    c.image.patientID = "P1";
    c.image.patientsName = "Doe^Jane";
    c.image.studyInstanceUID = "1.2.1";
    c.image.seriesInstanceUID = "1.2.1." + modality;
    c.image.file = "/store/" + sop + ".dcm";
    return c;
}

}  // namespace

TEST(BurnSelection, OneRecordForAWholeUltrasoundObjectAndOneForEachCtFrame) {
    std::vector<BurnCandidate> all;
    for (int f = 0; f < 3; ++f) all.push_back(Frame("US", "1.2.1.9.1", f));
    for (int f = 0; f < 3; ++f) all.push_back(Frame("CT", "1.2.1.9.2", f));
    all.push_back(Frame("CT", "1.2.1.9.3", 0, false));  // not marked
    // Of seven candidates the three US frames become one record, the three CT frames stay three
    // and the unmarked one drops out: 1 + 3 = 4.
    BurnSelection s = SelectBurnImages(all);
    ASSERT_EQ(s.outcome, BurnOutcome::Ready);
    ASSERT_EQ(s.images.size(), 4u);
    EXPECT_EQ(s.images[0].modality, "US");
    // the CT frames share their object's file: it goes on the disc once
    korvia::disc::CCDExportFile file = BuildExportFile(s.images);
    ASSERT_EQ(file.vPatients.size(), 1u);
    ASSERT_EQ(file.vPatients[0].vStudies.size(), 1u);
    ASSERT_EQ(file.vPatients[0].vStudies[0].vSeries.size(), 2u);
    // Three CT records went in, but they name the same file, so the series holds a single image.
    // The CT series comes second, as it did among the candidates.
    EXPECT_EQ(file.vPatients[0].vStudies[0].vSeries[1].vImages.size(), 1u);
    EXPECT_EQ(file.vPatients[0].vStudies[0].vSeries[1].vImages[0].strStoragePath, "/store/1.2.1.9.2.dcm");
}

TEST(BurnSelection, AnImageMarkedInTwoDisplayStatesIsBurnedOnce) {
    // The two candidates agree in both SOP UID and frame number. The CT frames of the test above
    // differ in frame number and are therefore kept apart.
    BurnSelection s = SelectBurnImages({Frame("CT", "1.2.1.9.2", 0), Frame("CT", "1.2.1.9.2", 0)});
    ASSERT_EQ(s.outcome, BurnOutcome::Ready);
    EXPECT_EQ(s.images.size(), 1u);
}

TEST(BurnSelection, StopsAndRefusals) {
    BurnCandidate mpr = Frame("CT", "1.2.1.9.7", 0);
    mpr.mprSeries = true;
    BurnCandidate unburnable = Frame("CT", "1.2.1.9.8", 0);
    unburnable.burnable = false;
    // Copied after mprSeries was set, so that this one differs from mpr in its mark only.
    BurnCandidate unmarkedMpr = mpr;
    unmarkedMpr.marked = false;
    BurnCandidate remote = Frame("CT", "1.2.1.9.9", 0);
    // Still marked and burnable, but with no path: this has to end as NoFiles and not as
    // NothingMarked.
    remote.image.file.clear();
    struct Case {
        const char* what;
        std::vector<BurnCandidate> candidates;
        BurnOutcome outcome;
        std::size_t images;
    } cases[] = {
        {"one MPR image among many", {Frame("CT", "a", 0), mpr, Frame("CT", "b", 0)}, BurnOutcome::MprSeries, 0},
        {"an MPR series that is not marked", {Frame("CT", "a", 0), unmarkedMpr}, BurnOutcome::Ready, 1},
        {"a source whose images may not be burned", {unburnable}, BurnOutcome::NothingMarked, 0},
        {"nothing marked", {Frame("CT", "a", 0, false)}, BurnOutcome::NothingMarked, 0},
        {"only images without a file here", {remote}, BurnOutcome::NoFiles, 0},
        {"no window contents", {}, BurnOutcome::NothingMarked, 0},
    };
    // A marked MPR image stops the whole selection, so the two ordinary images beside it are not
    // returned either. Without its mark it is passed over and the one CT image remains.
    for (const Case& c : cases) {
        BurnSelection s = SelectBurnImages(c.candidates);
        EXPECT_EQ(s.outcome, c.outcome) << c.what;
        EXPECT_EQ(s.images.size(), c.images) << c.what;
    }
}

// Studies chosen in the Study Manager that the marked images do not come from are named as left
// off: the disc gets the window's marked images only.
TEST(BurnSelection, StudiesChosenInTheStudyManagerButNotMarkedAreToldAsLeftOff) {
    // Two different objects of study 1.2.1, which gives the "2 images" and "1 study" in the note
    // below.
    BurnSelection s = SelectBurnImages({Frame("CT", "1.2.1.9.1", 0), Frame("CT", "1.2.1.9.2", 0)});
    ASSERT_EQ(s.images.size(), 2u);
    EXPECT_EQ(BurnScopeNote(s.images, {}), "");
    EXPECT_EQ(BurnScopeNote(s.images, {"1.2.1"}), "") << "the chosen study is the one burned";
    // The explicit length 6 keeps the trailing NUL in the string. The note must match this UID to
    // the burned study 1.2.1 in spite of it.
    EXPECT_EQ(BurnScopeNote(s.images, {std::string("1.2.1\0", 6)}), "") << "a UID with its pad";
    // Three studies are chosen and one of them is burned, which leaves 2 to be named as others.
    EXPECT_EQ(BurnScopeNote(s.images, {"1.2.1", "1.2.2", "1.2.3"}),
              "The disc gets the 2 images marked in the viewer's window, of 1 study (Doe^Jane). The 2 other studies "
              "chosen in the Study Manager are not burned: open them in the viewer and mark the images to put on a "
              "disc.");
    // Here the burned study is not among the chosen ones, and a single study left off changes the
    // wording to "study", "is" and "it".
    EXPECT_NE(BurnScopeNote(s.images, {"1.2.2"}).find("The 1 other study chosen in the Study Manager is not burned: open it"),
              std::string::npos);
}
